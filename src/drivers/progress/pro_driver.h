// pro_driver.h - the Progress driver: the driver of progress_agent (prefix pro_).
//
// The driver fills slots 0 to 35 of DriverOps over the Progress embedded-SQL runtime (here the
// stand-in's face, sim/progress/pro.h, linked in statically), using its dynamic SQL: prepare
// gives a request, open executes it, fetch reads one row at a time into output buffers the
// driver binds. Each connection is one database connected under a logical name "pro<n>", the
// lowest number not in use; commit and rollback are the runtime's, over every connection.
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in its table.
// - A runtime failure queues the runtime's message ("... (nnn)", native nnn) on the handle's
//   list; a failed commit or rollback answers 15 with its message, never 0.
// - Client texts never become runtime options: user, password and database with white space
//   or a leading "-" answer 53 before anything is connected; the connect line is built
//   dynamically and refused (53) past kProConnectLineMax characters.
// - Catalog queries put owner and table texts only inside quoted literals (quotes doubled);
//   an owner prefix that is not a name of letters, digits, "_" and "-" gives an empty result.
// - A lock wait that outlasts DEADLOCK_TIMEOUT ends the statement with 70 ("40001"), native
//   1205; the wait sleeps kProLockWaitStep per call of the runtime's callback.
// Single-threaded, as the agent's request loop is.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

const DriverOps* pro_Ops();
// The agent's registration: DRV_InitEngine with pro_Ops() (the stand-in reads its settings
// through the agent's environment list); the driver keeps engine (a disconnect frees the
// connection's cursors through its slot 8).
ErrorCode pro_InitEngine(DbEngine* engine);
void pro_SetSettings(const EngineSettings& settings);
EngineSettings& pro_Settings();
// Frees every record, stops the runtime and forgets the process switches (tests).
void pro_Reset();
uint32_t pro_LiveObjects();

// The SQLSTATE row of a runtime message number.
ErrorCode pro_SqlState(int32_t native);

// Named limits.
inline constexpr size_t kProConnectLineMax = 1023;   // the runtime's connect line
inline constexpr size_t kProMessageMax = 199;        // characters of a runtime message kept
inline constexpr int32_t kProLockTimeoutDefault = 3600;  // seconds; at or above: no time-out
inline constexpr int32_t kProLockTimeoutLow = 120;   // a DEADLOCK_TIMEOUT below 1
inline constexpr std::chrono::seconds kProLockWaitStep{1};
inline constexpr size_t kProTableViewMax = size_t{16} << 20;  // TableView file bytes
inline constexpr uint32_t kProTableViewEntries = 65535;       // tables or columns of one file
inline constexpr int kProMaxRowsetSize = 100;

}  // namespace vtr
