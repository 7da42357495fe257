// mss_driver.h - the SQL Server driver: the driver of sqlserver_agent (prefix mss_).
//
// The driver fills slots 0 to 35 of DriverOps over DB-Library (here the Transact-SQL
// stand-in's DB-Library face, tds/dblib.h, linked in statically). DB-Library serves one
// command stream per connection, so a "connection" of the agent is a checked login record, and
// every statement opens a DB-Library connection of its own with it; transactions are texts
// sent on each statement's connection. Statements go as text: escapes rewritten
// (syb_RewriteEscapes), parameter values written into the text as literals
// (syb_BuildParamText).
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in the table of
//   its kind.
// - Server messages of severity above 0 and library errors (but 10007) reach the statement's
//   list, or the global list of connections and environments when no statement is the
//   target; only severities above 10 make a statement that ran answer 15.
// - Only a checked identifier is switched to as the database ("use" is never sent with more).
// - Transaction texts that fail answer 15; a disconnect rolls each statement's open
//   transaction back before the statement is freed, and never commits.
// - Each statement connection has a query time-out (kMssDefaultQueryTimeout until the
//   statement's option 0 sets another), so a lock wait between two statements of one agent
//   ends with an error instead of holding the agent.
// Single-threaded, as the agent's request loop is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

const DriverOps* mss_Ops();
// The agent's registration: the stand-in's environment lookup through the own environment
// list (ut_GetEnv), then DRV_InitEngine with mss_Ops();
// the driver keeps engine (a disconnect frees the connection's cursors through its slot 8).
ErrorCode mss_InitEngine(DbEngine* engine);
// The agent's command-line settings (row limit, initial SQL file, autocommit off).
void mss_SetSettings(const EngineSettings& settings);
EngineSettings& mss_Settings();
// The query time-out in seconds a new statement connection gets (0: none); tests shorten it.
void mss_SetDefaultQueryTimeout(int32_t seconds);
// Frees every record and the library's state (tests).
void mss_Reset();
// Live environments, connections and cursors (tests).
uint32_t mss_LiveObjects();

inline constexpr int32_t kMssDefaultQueryTimeout = 120;   // seconds
inline constexpr size_t kMssInitSqlMax = size_t{16} << 20;  // initial SQL file
inline constexpr uint16_t kMssPacketSize = 8192;

}  // namespace vtr
