// sybc_internal.h - the Sybase driver's records, handle tables and the routines its modules
// share (prefix sybc_). Not for use outside src/drivers/sybase.
//
// Records are zero-filled plain structs (ut_TryCalloc). A cursor record begins with the
// CursorPrefix the cursor layer reads, then the skeleton's SkelCursor. The Client-Library
// user data of the context, each connection and each command is the driver's record, given
// with a pointer's full length.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/sybase/sybc_driver.h"
#include "drivers/tsql/tsql_driver.h"
#include "tds/ctlib.h"

namespace vtr {

struct SybcConn {
  ErrorList messages;  // first, as in every record
  EnvRecord* env;
  int32_t readOnly;    // from the connect parameters, fixed
  int32_t accessMode;  // option 0x22030001
  int32_t autocommit;
  int32_t txnOpen;
  char* user;
  char* database;  // checked identifier or empty
  char* server;    // from -S, or null: the library's default server
  CS_CONNECTION* con;
  CS_COMMAND* cmd;  // the connection's own command
  bool connected;
};

// Cursor flags.
enum : uint32_t {
  SYBC_PREPARED = 0x1,
  SYBC_ROWS = 0x2,      // a result with rows (or the output values) is ready to fetch
  SYBC_EXECUTED = 0x4,  // the command was sent and may hold results
  SYBC_END = 0x8,       // end of data, or no rows
  SYBC_STATUS_IN = 0x20,    // a call's return status arrived (or none is awaited)
  SYBC_PARAMS_IN = 0x40,    // a call's output parameters arrived (or none are expected)
  SYBC_OUTPUTS = 0x80,      // output values wait for the caller's zero-row fetch
};
// Server objects of a statement.
enum : uint16_t {
  SYBC_OBJ_DYNAMIC = 1,   // dynamic statement prepared
  SYBC_OBJ_DECLARED = 2,  // cursor declared on it
  SYBC_OBJ_OPEN = 4,      // cursor open
};
// How a prepared statement travels to the server.
enum class SybcRoute : uint8_t {
  Language,  // a language command with the values written in as literals
  Cursor,    // a SELECT: a cursor declared on its dynamic statement, opened with the values
  Dynamic,   // the dynamic statement executed with the values bound
  Rpc,       // a procedure call whose arguments are all markers
  Exec,      // a procedure call with literal arguments: "exec" as a language command
};

struct SybcCursor;
// A row hook of the catalog operations: rewrites a fetched block.
using SybcRowHook = void (*)(SybcCursor* c, RowSet* rows);

struct SybcCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;
  SybcConn* conn;
  CS_COMMAND* cmd;
  uint32_t flags;
  uint16_t objects;  // SYBC_OBJ_*
  SybcRoute route;
  int32_t cursorMode;  // 1: the result comes through the server cursor in blocks
  SybBindings bindings;
  int32_t rowsAffected;
  uint32_t maxRows;
  uint32_t delivered;
  int32_t noScan;
  uint32_t maxLength;
  SybcRowHook hook;
  int16_t hookArgument;  // first column the hook rewrites
  int32_t hookIndex;     // the index the special-columns hook keeps, 0 none yet
  char* procName;        // a remote procedure call's name
  char* dynamicId;       // the dynamic statement's id: the statement's name at its prepare
  CS_DATAFMT* inputs;    // the server's description of each marker (SELECTs), or null
  uint16_t inputCount;
  int32_t status;        // return status of the last call
  RowSet* statusRows;    // one column, one row: the status
  RowSet* outputs;       // output values of a call waiting for the caller
};

struct SybcState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine sybc_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  CS_CONTEXT* context = nullptr;
  ErrorList envMessages{};  // messages without a connection
  SybcCursor* active = nullptr;  // the statement whose call runs now
  uint32_t cursorSerial = 0;
  EngineSettings settings{};
};
SybcState& sybc_State();
const DriverTraits& sybc_Traits();
// Marks a statement as the one whose messages the callbacks collect while it lives.
struct SybcActive {
  explicit SybcActive(SybcCursor* c) : saved(sybc_State().active) { sybc_State().active = c; }
  ~SybcActive() { sybc_State().active = saved; }
  SybcCursor* saved;
};
SybcConn* sybc_LookupConn(Handle h);
SybcCursor* sybc_LookupCursor(Handle h);

// --- environment, connections and transactions (sybc_conn.cpp) ---
ErrorCode sybc_AllocEnv(const AllocEnvArgs* args, EnvHandle* out);
ErrorCode sybc_FreeEnv(EnvHandle env);
ErrorCode sybc_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode sybc_Disconnect(ConnHandle conn);
ErrorCode sybc_Commit(ConnHandle conn);
ErrorCode sybc_Rollback(ConnHandle conn);
ErrorCode sybc_GetErrors(Handle h, MessageList* out);
enum class SybcTxn { AutoOn = 1, AutoOff = 2, Begin = 3, Commit = 4, Rollback = 5 };
// The transaction routine: 0; 43 for a rollback under autocommit; 15 when a text could not
// be sent or its results failed.
ErrorCode sybc_Transact(SybcConn* conn, SybcTxn request);
// Sends a language text on cmd and reads its results to their end: 0, 15 when it could not
// be sent or failed, 68 when the server answered a command failure.
ErrorCode sybc_SendText(CS_COMMAND* cmd, const char* text);
bool sybc_IsReadOnly(const SybcConn* conn);
ErrorCode sybc_SetConnOption(SybcConn* conn, InfoId id, const void* value);
// Posts a text (cut to 199 characters) with its native number, SQLSTATE S1000.
void sybc_PostNative(ErrorList* list, int32_t native, const char* text);

// --- statements (sybc_stmt.cpp) ---
ErrorCode sybc_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode sybc_FreeCursor(CursorHandle cursor);
void sybc_CloseResult(void* record);
void sybc_ResetStatement(void* record);
ErrorCode sybc_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode sybc_Execute(CursorHandle cursor);
ErrorCode sybc_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode sybc_MoreResults(CursorHandle cursor);
ErrorCode sybc_KeepParamBindings(CursorHandle cursor, uint16_t count, const ParamBinding* rows);
ErrorCode sybc_SetStmtOption(SybcCursor* c, InfoId id, int32_t value);
void sybc_RunInitialSql(SybcConn* conn, const char* name);
// Reads results on c's command, each through the result handler, until one leaves rows (or
// output values) ready, or their end (SYBC_END): 0; 68 for a command failure; 15 for a
// library failure; everything cancelled on an error.
ErrorCode sybc_ReadResults(SybcCursor* c);
// Posts code to the statement's messages and answers it.
ErrorCode sybc_Post(SybcCursor* c, ErrorCode code);
// The same when the failure left no message of the server's.
ErrorCode sybc_Fail(SybcCursor* c, ErrorCode code);

// --- results: description, binding and fetch (sybc_fetch.cpp) ---
// The description of the current result replaces the statement's result descriptions: 0,
// 15 for a datatype the driver does not handle or a library failure, 16 for memory.
ErrorCode sybc_DescribeResult(SybcCursor* c);
// A Client-Library description as a ColumnDescriptor (expr: the column's number, for a
// column without a name): false for a datatype the driver does not handle.
bool sybc_DescribeColumn(const CS_DATAFMT& f, uint16_t expr, ColumnDescriptor* d);
// Fetches up to n rows of the current result into rows, laid out from the result
// descriptions: 0, 19 when a long value was cut (the rows kept), 15 (rows freed).
ErrorCode sybc_FetchRows(SybcCursor* c, uint16_t n, bool longMode, RowSet* rows);
bool sybc_HasLongColumns(const SybcCursor* c);

// --- parameter values (sybc_params.cpp) ---
// What bound values need until the command is sent (converted bytes, texts).
struct SybcParamStore {
  std::vector<std::string> values;  // a value's bytes, stable once stored
};
// Binds the values of row 0 of the statement's parameter RowSet (and the outputs of a call)
// with ct_param on c's command: 0; 15 for a type without a datatype or a library failure;
// 58 for a value outside its datatype's range; 21 for a length beyond its cell; 16 memory.
ErrorCode sybc_BindParams(SybcCursor* c, SybcParamStore* store);

// --- procedure calls (sybc_proc.cpp) ---
// Runs a call prepared for the remote-procedure route: 0, or 80 (IM906) when output values
// wait for a zero-row fetch; 48, 15, 68 as the call's parameters and results give.
ErrorCode sybc_ExecProcedure(SybcCursor* c);
// The parameter and return-status results of a call (called by the result handler).
ErrorCode sybc_FetchOutParams(SybcCursor* c);
ErrorCode sybc_FetchStatus(SybcCursor* c);
// Builds the output values once both the status and the parameters are in.
ErrorCode sybc_FinishOutputs(SybcCursor* c);

// --- catalog and information (sybc_info.cpp, sybc_catalog.cpp) ---
ErrorCode sybc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode sybc_SetOption(Handle h, InfoId id, const void* value);
// The catalog slots 25 to 34, from the driver's catalog table.
void sybc_FillCatalog(DriverOps* ops);

}  // namespace vtr
