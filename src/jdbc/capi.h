// capi.h - the call-interface core shared by the JDBC agent and the Java bridges: its
// back-end seam, allocation seam, lock-policy hook, owner tags, and the 40 calls of the
// Java-side call interface (prefix CAPI_): connections, statements and options; execution
// with text parameters, result descriptions (ColDesc), fetching and reading values as
// text, output parameters and row-set updates; catalog results with the JDBC metadata
// column names, information texts and messages.
//
// Every call takes and answers plain values (32-bit numbers and texts); the handles handed
// out are those of the core's two handle tables (independent random 32-bit values, never 0),
// while the records keep the back end's own pointer-sized handles. The back end is one
// CallLevelApi table: the QELM build of the client library (cli_QelmApi), an ODBC driver
// manager (CAPI_UnixOdbcApi), or a test's fake. An unknown handle is answered with the
// call's failure value (0, -1, absent, or nothing) and no message; failures of the back
// end leave their messages on its connection or statement.
//
// Sound forms kept here (each named where it is built):
// - connection options: only integer options reach the back end; the text and pointer
//   options 105, 106, 109 and 111 are dropped on the set side and answer -1 on the get
//   side, which reads into a zeroed, 8-aligned area of 1 KiB + 8;
// - statement options: only 0 to 12 pass (5, row-wise binding, only with 0); integers are
//   read into a zeroed SQLULEN and clamped to 32 bits; the row-set size is 1 to 65535 and
//   the value in force is read back after it is set (the driver may change it, 01S02);
// - closing a connection drops its statements first, and a failed disconnect is followed
//   by a rollback and a second disconnect;
// - a translated text that the back end had to cut answers absent.
//
// Threads: the core keeps process-wide state without locks of its own; the lock-policy hook
// (a no-op in the JDBC agent, whose one service thread makes every call) surrounds every
// call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "client/call_level_api.h"

namespace vtr {

// --- seams ------------------------------------------------------------------------------

// The back end in use (null: every call fails).
void CAPI_SetBackEnd(const CallLevelApi* api);
const CallLevelApi* CAPI_BackEnd();
// The driver manager's table: libodbc.so.2 loaded by name (once, never unloaded); null when
// it cannot be loaded or lacks a function, with the reason in *why.
const CallLevelApi* CAPI_UnixOdbcApi(const char** why = nullptr);

// Allocation: zeroed memory or null (the bridges' allocator signals and answers null); the
// default is the non-exiting allocator (ut_TryCalloc), as the core runs inside the bridges'
// host too. The JDBC agent installs the checked allocator, which ends that program when
// memory runs out. Every caller handles null.
using CapiAllocFn = void* (*)(size_t size);
void CAPI_SetAllocator(CapiAllocFn alloc);  // null: the non-exiting allocator
void* CAPI_Alloc(size_t size);
void CAPI_Free(void* block);
// A copy of text from CAPI_Alloc, or null.
char* CAPI_StrDup(const char* text, size_t length);

// Taken around every call (the bridges' process lock); null: none.
using CapiLockFn = void (*)();
void CAPI_SetLockHooks(CapiLockFn enter, CapiLockFn leave);

// Secure mode (the JDBC agent's +secure): a connection text is cut to its first item that
// begins with "DSN=" (exact case), or "DSN=Default" when it has none.
void CAPI_SetSecureMode(bool on);
// The owner tag given to every record made from now on (the JDBC agent's client; 0 in the
// bridges), and the closing of everything an owner holds: each connection is rolled back,
// its statements dropped and the connection closed.
void CAPI_SetOwner(uint32_t owner);
void CAPI_CloseOwner(uint32_t owner);

// --- connections and statements -----------------------------------------------------------

uint32_t CAPI_ConnDriverConnect(const char* text);  // connection handle, 0 on failure
void CAPI_ConnClose(uint32_t conn);
uint32_t CAPI_ConnCreateStatement(uint32_t conn);  // statement handle, 0 on failure
// The translated text (from CAPI_Alloc; the caller frees it with CAPI_Free), or null.
char* CAPI_ConnNativeSQL(uint32_t conn, const char* sql);
// Commits (commit non-zero) or rolls back. Nothing is answered (the wire carries no result):
// a failure leaves its message with the connection for CAPI_ErrorGetErrors(conn, 0).
void CAPI_ConnTransact(uint32_t conn, int32_t commit);
void CAPI_ConnSetOpt(uint32_t conn, int32_t option, int32_t value);
int32_t CAPI_ConnGetOpt(uint32_t conn, int32_t option);  // -1 on failure
void CAPI_StmtClose(uint32_t stmt);
int32_t CAPI_StmtGetInteger(uint32_t stmt, int32_t option);  // -1 on failure
// 0 or 1 (the back end's answer), -1 on failure or for an option that does not pass.
int32_t CAPI_StmtSetInteger(uint32_t stmt, int32_t option, int32_t value);

// --- records --------------------------------------------------------------------------

// One parameter value (execute) or one column value (add-update). The caller owns the
// record and its text; the core never keeps or changes either.
struct Parameter {
  char* value;       // the value as text; absent or empty: SQL NULL as input
  int32_t sqlType;   // JDBC type code
  int32_t scale;     // decimal digits
  int32_t isOutput;  // execute: an output (or input-output) parameter; add-update: set this
                     // column
};

// The description of one result column. Its six texts belong to the record (CAPI_Alloc);
// CAPI_FreeColDescArray releases records handed out.
struct ColDesc {
  char* label;
  char* catalogName;
  char* schemaName;
  char* tableName;
  char* columnName;
  char* typeName;
  int16_t sqlType;  // JDBC type code: -7 to 8 and 12 as ODBC, 91/92/93 dates, 1111 other
  int32_t precision;
  int16_t scale;
  int32_t displaySize;
  int16_t reserved1;  // always 0
  int32_t reserved2;  // always 0
  int16_t nullable;   // 0 no nulls, 1 nullable, 2 unknown
  int16_t updatable;  // 0 read only, 1 writable, 2 unknown
  int32_t autoIncrement;
  int32_t caseSensitive;
  int32_t searchable;  // the ODBC code 0 to 3 (the wire sends non-zero as 1)
  int32_t currency;
  int32_t isSigned;  // 1 when the column is not unsigned
};

// Releasing what the core hands out: an array of count texts (absent entries skipped),
// then the array; an array of count descriptions (each with its texts), then the array.
void CAPI_FreeTextArray(char** texts, int32_t count);
void CAPI_FreeColDescArray(ColDesc** descs, int32_t count);

// --- execution, results and fetching ---------------------------------------------------
//
// Texts and arrays handed out come from CAPI_Alloc and pass to the caller. Texts may be
// longer than 65534 characters (up to the 16 MiB value bound); a caller with a shorter
// limit checks.

// Runs sql at once and describes its result (a statement without a result set is
// described with no columns). 0 success, -1 failure. The statement's catalog kind goes
// back to a plain result.
int32_t CAPI_StmtExecimm(uint32_t stmt, const char* sql);
// Prepares sql (the description is dropped, the catalog kind goes back to plain). 0 or -1.
int32_t CAPI_StmtPrepare(uint32_t stmt, const char* sql);
// Runs the prepared statement with n parameters (params[i] absent: position i+1 is not
// bound). Values bind as character data: absent or "" is SQL NULL; with isOutput an absent
// value binds output only, a present one input-output; 91, 92, 93 bind as 9, 10, 11.
// Every binding is released before the call returns. Answers the row count (clamped to
// 32 bits), -1 on failure; output values are kept for CAPI_StmtFetchPar.
int32_t CAPI_StmtExecute(uint32_t stmt, int32_t n, Parameter* const* params);
// 1 a row was fetched, 0 no more rows (or no result described), -1 failure (the message
// stays with the statement).
int32_t CAPI_StmtFetch(uint32_t stmt);
// The kept output values (one text per parameter position, absent where none) with their
// count in *count; they are handed over, so a second call answers null and count 0.
char** CAPI_StmtFetchPar(uint32_t stmt, int32_t* count);
// The result's column names (every column the back end reports); null and 0 when none.
char** CAPI_StmtGetColNames(uint32_t stmt, int32_t* count);
// Full descriptions of the columns the Java side sees; null and 0 when none.
ColDesc** CAPI_StmtGetColDesc(uint32_t stmt, int32_t* count);
// 0 success, 1 success with information, -1 failure.
int32_t CAPI_StmtCancel(uint32_t stmt);
// The row count (clamped to 32 bits; -1 stays -1), -1 on failure.
int32_t CAPI_StmtRowcount(uint32_t stmt);
void CAPI_StmtSetCursorName(uint32_t stmt, const char* name);
char* CAPI_StmtGetCursorName(uint32_t stmt);  // absent on failure
// 1 another result follows (not described: the first result's description stays), 0 none,
// -1 failure.
int32_t CAPI_StmtGetMoreResults(uint32_t stmt);
// The value of column (from 1) of the current row as text; absent on failure. length <= 0:
// the whole value (SQL NULL answers absent), up to kCapiMaxValueBytes (a longer value
// answers absent); 0 < length <= 65536: one read of at most length - 1 characters (SQL NULL
// reads as the empty text); a larger length reads in pieces and cuts at length - 1. For a
// catalog result the value comes from the catalog layout (at most 1023 characters, SQL
// NULL as the empty text).
char* CAPI_StmtGetData(uint32_t stmt, int32_t column, int32_t length);
// SQLExtendedFetch over the statement's row-set size: 1 success, 0 no data, -1 failure.
int32_t CAPI_StmtExtendedFetch(uint32_t stmt, int32_t type, int32_t row);
// SQLSetPos on the current row set: 1 success, 0 failure.
int32_t CAPI_StmtSetPos(uint32_t stmt, int32_t row, int32_t option, int32_t lock);
// Sets row (1 to the row-set size) of the current row set from the n values whose isOutput
// is non-zero (column i+1 from params[i]), then SQLSetPos(row, option, lock). 1 success,
// 0 failure or nothing to do.
int32_t CAPI_StmtAddUpdate(uint32_t stmt, int32_t row, int32_t option, int32_t lock, int32_t n,
                           Parameter* const* params);

// --- catalog results -------------------------------------------------------------------
//
// Each drops the statement's description, makes the catalog call (absent names pass as
// null pointers) and describes the result with the JDBC metadata layout of its kind.
// 0 described, -1 failure (result state 2; the message stays with the statement).

// types: n table-type names, joined with commas (a joined list over 255 characters
// answers -1).
int32_t CAPI_CatGetTables(uint32_t stmt, const char* catalog, const char* schema,
                          const char* table, int32_t n, const char* const* types);
int32_t CAPI_CatGetTablePrivileges(uint32_t stmt, const char* catalog, const char* schema,
                                   const char* table);
int32_t CAPI_CatGetProcedures(uint32_t stmt, const char* catalog, const char* schema,
                              const char* procedure);
int32_t CAPI_CatGetProcedureColumns(uint32_t stmt, const char* catalog, const char* schema,
                                    const char* procedure, const char* column);
int32_t CAPI_CatGetColumns(uint32_t stmt, const char* catalog, const char* schema,
                           const char* table, const char* column);
int32_t CAPI_CatGetColumnPrivileges(uint32_t stmt, const char* catalog, const char* schema,
                                    const char* table, const char* column);
int32_t CAPI_CatGetTypeInfo(uint32_t stmt, int32_t type);  // the code passes unchanged
int32_t CAPI_CatGetSpecialColumns(uint32_t stmt, int32_t identifierType, const char* catalog,
                                  const char* schema, const char* table, int32_t scope,
                                  int32_t nullable);
int32_t CAPI_CatGetPrimaryKeys(uint32_t stmt, const char* catalog, const char* schema,
                               const char* table);
int32_t CAPI_CatGetCrossReference(uint32_t stmt, const char* pkCatalog, const char* pkSchema,
                                  const char* pkTable, const char* fkCatalog,
                                  const char* fkSchema, const char* fkTable);
// unique and approximate pass unchanged as SQLStatistics' index kind and accuracy.
int32_t CAPI_CatGetIndexInfo(uint32_t stmt, const char* catalog, const char* schema,
                             const char* table, int32_t unique, int32_t approximate);

// --- information and messages ----------------------------------------------------------

// An information item as text (types 48 to 52: the names of the functions the mask
// holds, joined by commas); absent on failure.
char* CAPI_InfoGetString(uint32_t conn, int32_t type);
// An information item as a number (clamped to 32 bits), -1 on failure.
int32_t CAPI_InfoGetInteger(uint32_t conn, int32_t type);
// The next message of the statement (stmt non-zero) or else of the connection and its
// environment, as "[state][native]text" (a long text comes back cut); absent when there is
// none. With both handles 0: the messages of the caller's (owner's) last connect when it
// failed (no handle keeps them; up to four), else absent. Each call consumes one message.
char* CAPI_ErrorGetErrors(uint32_t conn, uint32_t stmt);

// Records alive (tests).
uint32_t CAPI_LiveConnections();
uint32_t CAPI_LiveStatements();

// Java-side option codes of the connection.
inline constexpr int32_t kCapiOptAutoCommit = 0;
inline constexpr int32_t kCapiOptReadOnly = 1;
inline constexpr int32_t kCapiOptIsolation = 2;
// Largest row-set size: the Java side's arrays hold at most this many rows.
inline constexpr int32_t kCapiMaxRowsetSize = 65535;
// Work area of SQLNativeSql (its 16-bit length).
inline constexpr size_t kCapiNativeSqlBytes = 65535;
// Longest value text handed out (STMT_getData, output parameters).
inline constexpr size_t kCapiMaxValueBytes = size_t{16} << 20;

}  // namespace vtr
