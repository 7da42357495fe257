// ora_driver.h - the Oracle driver: the driver of oracle_agent (prefix ora_).
//
// The driver fills slots 0 to 35 of DriverOps over the Oracle call interface (version 7
// calls, oci/oci.h). Connections share Oracle logins: connections with the same user,
// password and database share one login while its use count is below the sharing limit
// (MULTIPLEX_LDA, default 1: no sharing). Statement texts pass the Oracle escape rewriter
// (ora_RewriteEscapes) unless the statement option no-scan is on; results are fetched in
// blocks straight into the row set's columns, LONG results one row per fetch.
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in the table of
//   its kind.
// - An Oracle failure queues "ORA-nnnnn: text" with its native number on the handle's list
//   and answers the mapped ErrorCode (ora_MapError); commit, rollback and autocommit failures
//   are answered too, never dropped.
// - Disconnect frees the connection's cursors (through slot 8), rolls back and releases the
//   login; a login is logged off when its last connection ends.
// - The parameter values are never changed by an execute: conversions go to buffers of the
//   execute.
// Single-threaded, as the agent's request loop is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

// The driver's table (slots 0-35; 36 and 37 are the cursor layer's).
const DriverOps* ora_Ops();
// The agent's registration: the stand-in's environment lookup goes through the own
// environment list (ut_GetEnv), then DRV_InitEngine with ora_Ops();
// the driver keeps engine (a disconnect frees the connection's cursors through its slot 8).
ErrorCode ora_InitEngine(DbEngine* engine);
// The agent's command-line settings for the driver (row ceiling, initial SQL file,
// autocommit off, desktop-client types); the agent hands them over before ora_InitEngine.
// Tests change them in place through ora_Settings(); ora_Reset clears them.
void ora_SetSettings(const EngineSettings& settings);
EngineSettings& ora_Settings();
// Frees every record, the login pool and the process switches (tests).
void ora_Reset();
// Live environments, connections, cursors and logins (tests).
uint32_t ora_LiveObjects();
uint32_t ora_LiveLogins();

// Oracle error numbers to ErrorCodes: 0 -> 0; 903, 942 -> 10 (S0002); 904 -> 14 (S0022);
// 955 -> 9 (S0001); 1430 -> 13 (S0021); 1476 -> 61 (22012); any other -> fallback.
ErrorCode ora_MapError(int32_t number, ErrorCode fallback);
// The SQLSTATE row for a number: ora_MapError with fallback 15 (S1000).
ErrorCode ora_ErrorState(int32_t number);

// Named limits.
inline constexpr size_t kOraNameBuffer = 41;          // describe: 40 characters and a NUL
inline constexpr size_t kOraLongPiece = 16384;        // data bytes of one LONG piece
inline constexpr size_t kOraLongMax = kRsLongCellMax;  // a LONG value handed out whole
inline constexpr size_t kOraInitSqlMax = size_t{16} << 20;  // initial SQL file
inline constexpr size_t kOraMessageMax = 512;         // Oracle message texts read
inline constexpr uint32_t kOraPoolBuckets = 103;      // login pool

}  // namespace vtr
