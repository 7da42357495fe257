// sybc_internal.h - the Sybase driver's records, handle tables and the routines its modules
// share (prefix sybc_). Not for use outside src/drivers/sybase.
//
// Records are zero-filled plain structs (ut_TryCalloc). A cursor record begins with the
// CursorPrefix the cursor layer reads, then the skeleton's SkelCursor. The Client-Library
// user data of the context, each connection and each command is the driver's record, given
// with a pointer's full length.
#pragma once
#include <cstdint>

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
  SYBC_ROWS = 0x2,      // a result with rows is ready to fetch
  SYBC_EXECUTED = 0x4,  // the command was sent and may hold results
  SYBC_END = 0x8,       // end of data, or no rows
  SYBC_EXEC_AT_PREPARE = 0x10,
  SYBC_RPC = 0x20,      // the prepared call goes as a remote procedure call
  SYBC_CURSOR_DECLARED = 0x100,  // server objects
  SYBC_CURSOR_OPEN = 0x200,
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
  int32_t commandFailed;  // a CS_CMD_FAIL result was read
  SybBindings bindings;
  int32_t rowsAffected;
  uint32_t maxRows;
  uint32_t delivered;
  int32_t noScan;
  uint32_t maxLength;
  SybcRowHook hook;
  int16_t hookArgument;  // first column the hook rewrites
  int32_t hookIndex;     // the index the special-columns hook keeps, 0 none yet
  char* procName;  // a remote procedure call's name
  RowSet* outputs;  // output values of a call waiting for the caller
};

struct SybcState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  SkeletonEnv skeletonEnv{};
  CS_CONTEXT* context = nullptr;
  ErrorList envMessages{};  // messages without a connection
  SybcCursor* active = nullptr;  // the statement whose call runs now
  uint32_t cursorSerial = 0;
  EngineSettings settings{};
  bool debug = false;
};
SybcState& sybc_State();
const DriverTraits& sybc_Traits();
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
ErrorCode sybc_BindParams(CursorHandle cursor, uint16_t count, const ParamBinding* rows);
ErrorCode sybc_SetStmtOption(SybcCursor* c, InfoId id, int32_t value);
void sybc_RunInitialSql(SybcConn* conn, const char* name);

// --- catalog and information (sybc_info.cpp, sybc_catalog.cpp) ---
ErrorCode sybc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode sybc_SetOption(Handle h, InfoId id, const void* value);
ErrorCode sybc_DDColumnPrivileges(CursorHandle cursor, CatalogArgs4* args);
ErrorCode sybc_DDColumns(CursorHandle cursor, CatalogArgs4* args);
ErrorCode sybc_DDForeignKeys(CursorHandle cursor, CatalogArgs6* args);
ErrorCode sybc_DDPrimaryKeys(CursorHandle cursor, CatalogArgs3* args);
ErrorCode sybc_DDProcedureColumns(CursorHandle cursor, CatalogArgs4* args);
ErrorCode sybc_DDProcedures(CursorHandle cursor, CatalogArgs3* args);
ErrorCode sybc_DDSpecialColumns(CursorHandle cursor, SpecialColumnsArgs* args);
ErrorCode sybc_DDStatistics(CursorHandle cursor, StatisticsArgs* args);
ErrorCode sybc_DDTablePrivileges(CursorHandle cursor, CatalogArgs3* args);
ErrorCode sybc_DDTables(CursorHandle cursor, CatalogArgs4* args);

}  // namespace vtr
