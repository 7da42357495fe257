// mss_internal.h - the SQL Server driver's records, handle tables and the routines its modules
// share (prefix mss_). Not for use outside src/drivers/sqlserver.
//
// Records are zero-filled plain structs (ut_TryCalloc). A cursor record begins with the
// CursorPrefix the cursor layer reads, then the skeleton's SkelCursor; its DB-Library
// connection's user data is the record, so the message handlers find the statement a message
// belongs to.
#pragma once
#include <cstdint>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/sqlserver/mss_driver.h"
#include "drivers/tsql/tsql_driver.h"
#include "tds/dblib.h"

namespace vtr {

struct MssConn {
  ErrorList unused;  // first, as in every record; messages go to the global list
  EnvRecord* env;
  int32_t readOnly;    // from the connect parameters
  int32_t accessMode;  // option 0x22030001
  int32_t autocommit;
  char* user;
  char* database;  // checked identifier or empty
  char* server;    // from -S, or null: the library's default server
  LOGINREC* login;  // holds no password between opens (mss_Open sets it for each)
  char* password;   // ut_SecretKeep's block: every statement opens a session of its own
};

// A new session of the connection's login (dbopen), its password in the login record only
// for the open; null on failure.
DBPROCESS* mss_Open(MssConn* conn);

// Cursor flags.
enum : uint32_t {
  MSS_PREPARED = 0x1,
  MSS_EXEC_AT_PREPARE = 0x2,
  MSS_RESULT_OPEN = 0x4,
  MSS_END = 0x8,
  MSS_TEXT_TO_QUEUE = 0x10,
  MSS_TXN_OPEN = 0x20,
  MSS_WORK_PENDING = 0x40,
  MSS_BEGIN_AFTER_DDL = 0x80,
  MSS_FETCH_FAILED = 0x100,    // rows were delivered; the next fetch answers 15
  MSS_RESULT_ENDED = 0x200,    // a transaction text ended the result: next fetch 24000
  MSS_REPLY_PENDING = 0x400,   // a text was executed: its results are cancelled before the next
};

struct MssCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;
  MssConn* conn;
  DBPROCESS* proc;
  uint32_t flags;
  int32_t serverError;  // set by a message above severity 10
  char* text;           // the statement text with its values (ut_TryStrDup)
  SybBindings bindings;
  int32_t rowsAffected;
  uint32_t maxRows;
  uint32_t delivered;  // rows of the current result handed out
  int32_t noScan;
  uint32_t maxLength;
};

struct MssState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine mss_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  ErrorList global{};  // messages of connections and environments
  bool libraryStarted = false;
  uint32_t cursorSerial = 0;
  int32_t defaultQueryTimeout = kMssDefaultQueryTimeout;
  EngineSettings settings{};
};
MssState& mss_State();
const DriverTraits& mss_Traits();
MssConn* mss_LookupConn(Handle h);
MssCursor* mss_LookupCursor(Handle h);

// --- connections and transactions (mss_conn.cpp) ---
void mss_InstallHandlers();
ErrorCode mss_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode mss_Disconnect(ConnHandle conn);
ErrorCode mss_Commit(ConnHandle conn);
ErrorCode mss_Rollback(ConnHandle conn);
ErrorCode mss_GetErrors(Handle h, MessageList* out);
enum class MssEvent { Begin, Commit, Rollback, End };
// The transaction machine of one statement: 0, or 15 when the text could not be sent or the
// server refused it (its messages on the statement).
ErrorCode mss_TransactionEvent(MssCursor* c, MssEvent event);
// Sends a text on the statement's connection and reads all its results; 15 on failure.
ErrorCode mss_SendText(MssCursor* c, const char* text);
bool mss_IsReadOnly(const MssConn* conn);
ErrorCode mss_SetConnOption(MssConn* conn, InfoId id, const void* value);

// --- statements (mss_stmt.cpp) ---
ErrorCode mss_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode mss_FreeCursor(CursorHandle cursor);
ErrorCode mss_CloseCursor(CursorHandle cursor);
void mss_CloseResult(void* record);
void mss_ResetStatement(void* record);
ErrorCode mss_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode mss_Execute(CursorHandle cursor);
ErrorCode mss_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode mss_MoreResults(CursorHandle cursor);
ErrorCode mss_BindParams(CursorHandle cursor, uint16_t count, const ParamBinding* rows);
ErrorCode mss_SetStmtOption(MssCursor* c, InfoId id, int32_t value);
// The description of one result column from the library's type (the type table).
void mss_DescribeColumn(DBPROCESS* proc, int column, uint16_t exprNumber, ColumnDescriptor* d);

// --- catalog and information (mss_info.cpp) ---
ErrorCode mss_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode mss_SetOption(Handle h, InfoId id, const void* value);
// The catalog slots 25 to 34, from the driver's catalog table.
void mss_FillCatalog(DriverOps* ops);

}  // namespace vtr
