// exec.h - statement execution handlers: SQLPrepare, SQLExecDirect, SQLExecute,
// SQLSetCursorName, SQLGetCursorName, SQLRowCount, SQLMoreResults, SQLFreeStmt, SQLCancel,
// SQLSetStmtOption and SQLGetStmtOption, with the statement bodies StmtPrepare and
// StmtExecute (prefixes Stmt*, cli_ for the direct exports).
//
// Every handler takes the statement object the dispatcher found (null answers -2) and
// answers 0, 1, 99, 100 or -1 with the statement's ErrorCode set; server messages of a
// failing operation are queued on the statement. All work goes through the connection's
// DriverOps, so a local table (tests) and the remote driver are served alike.
//
// Invariants:
// - Statement texts are taken with their whole SQLINTEGER length (cli_TextArg): a long
//   text is never cut to 16 bits, so no other statement than the one given can run.
// - cli_Cancel and cli_Error find their objects themselves; the front end runs them under
//   its call lock as any other call, so SQLCancel waits for a call running on another
//   thread before it closes the cursor under it.
// - Integer statement options are written to the application as 8-byte SQLULEN values.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client/objects.h"

namespace vtr {

// Sets code on the statement and answers -1.
int16_t StmtFail(Stmt* stmt, ErrorCode code);
// Queues the server messages of a failed operation and sets code; answers -1.
int16_t StmtFailServer(Stmt* stmt, ErrorCode code);
// Drops the current result on the client side (fetch block, column descriptors, the
// SQLGetData leftover, the cursor position); the parameter descriptors stay, and so do the
// column descriptors when keepDescriptors is set.
void StmtDropResult(Stmt* stmt, bool keepDescriptors = false);

// --- prepare and execute ---
int16_t PrepareHandler(Stmt* stmt, const char* text, SQLINTEGER length);
int16_t ExecDirectHandler(Stmt* stmt, const char* text, SQLINTEGER length);
int16_t ExecuteHandler(Stmt* stmt);
// Closes what the statement held, prepares text and describes its parameters; state 2.
int16_t StmtPrepare(Stmt* stmt, const char* text);
// Sends the parameter values and executes; reads output parameters when there are any.
int16_t StmtExecute(Stmt* stmt);
// Whether the statement's result is read by SQLFetch alone with answers that do not depend
// on when the agent reads its blocks: forward-only and read-only without bookmarks, data
// retrieved, no output parameters, no asynchronous execution, autocommit (no transaction
// end between two blocks). Its blocks may then come with the execute and ahead of SQLFetch.
bool StmtReadsByFetchAlone(const Stmt* stmt);

// --- cursor names, row count, more results, free ---
int16_t SetCursorNameHandler(Stmt* stmt, const char* name, SQLSMALLINT length);
// The name cut to size - 1 bytes with 19 (answer 1) when it does not fit; *length always
// gets the whole length. A transport or handle failure answers -1.
int16_t GetCursorNameHandler(Stmt* stmt, char* buffer, SQLSMALLINT size, SQLSMALLINT* length);
int16_t RowCountHandler(Stmt* stmt, SQLLEN* rows);
int16_t MoreResultsHandler(Stmt* stmt);
// SQL_DROP frees the statement: the object is gone when this answers.
int16_t FreeStmtHandler(Stmt* stmt, SQLUSMALLINT option);

// SQLCancel never stops work on the agent: no call of program 300272 asks it to. The ODBC
// front end (CallODBC in src/odbcshell/helper.cpp) first looks for work of the statement in
// this process: a call running on another thread, or its asynchronous request on the helper
// thread, is only told (it answers S1008 when it ends) and the export answers success at
// once; otherwise it comes here under the front end's call lock (a call on another thread
// ends first). cli_Cancel answers -2 for an invalid handle, clears the statement's messages,
// drops its data-at-execution state, closes its cursor (the close goes to the agent
// without waiting for its answer, DRV_CloseCursorUnheeded) and its result, leaves 79
// (01S05) on it and answers 1, which the export turns into a plain success.
int16_t cli_Cancel(Handle hstmt);
// What a cancel takes from the statement: data-at-execution state, cursor and result (the
// caller holds the front end's call lock and sets the statement's code).
void StmtDropForCancel(Stmt* stmt);

// --- statement options ---
int16_t SetStmtOptionHandler(Stmt* stmt, SQLUSMALLINT option, SQLULEN value);
// value: an SQLULEN the option is written into; null answers 0 without writing.
int16_t GetStmtOptionHandler(Stmt* stmt, SQLUSMALLINT option, void* value);

}  // namespace vtr
