// sybc_driver.h - the Sybase driver: the driver of sybase_agent (prefix sybc_).
//
// The driver fills slots 0 to 35 of DriverOps over Client-Library and CS-Library (here the
// Transact-SQL stand-in's CT/CS-Lib face, tds/ctlib.h and tds/cslib.h, linked in
// statically). One library context serves the agent process; each connection has a command
// of its own for "use", transaction texts and the initial SQL file, and each statement a
// command of its own on that connection. Escapes are rewritten (syb_RewriteEscapes); a SELECT
// is a dynamic statement run through a server cursor with its values bound, another
// statement with markers a dynamic statement executed, INSERT, UPDATE, DELETE and statements
// without markers language commands with the values written in as literals
// (syb_BuildParamText), and a procedure call whose arguments are all markers a remote
// procedure call with its return status and output values (sybc_stmt.cpp says more).
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in its table.
// - Server messages of severity above 0 and client messages reach the list of the statement
//   whose call is running, else of the connection (through its user data, a whole pointer),
//   else of the environment; they never change an answer by themselves.
// - Only a checked identifier is sent in a "use"; a "use" the server refuses fails the
//   connect with 53 and the server's message.
// - Transaction texts whose results fail answer 15. Under autocommit a refused change is
//   rolled back at once; switching autocommit on commits an open transaction.
// Single-threaded, as the agent's request loop is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

const DriverOps* sybc_Ops();
// The agent's registration: the stand-in's environment lookup through the own environment
// list (ut_GetEnv), then DRV_InitEngine with sybc_Ops();
// the driver keeps engine (a disconnect frees the connection's cursors through its slot 8).
ErrorCode sybc_InitEngine(DbEngine* engine);
// The agent's command-line settings (row limit, initial SQL file, autocommit off, debug).
void sybc_SetSettings(const EngineSettings& settings);
// Frees every record and the library context (tests).
void sybc_Reset();
// Live environments, connections and cursors (tests).
uint32_t sybc_LiveObjects();

inline constexpr size_t kSybcInitSqlMax = size_t{16} << 20;  // initial SQL file

}  // namespace vtr
