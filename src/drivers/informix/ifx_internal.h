// ifx_internal.h - the Informix driver's records, its runtime layer and the routines its
// modules share (prefix inf_). Not for use outside src/drivers/informix.
//
// Records are zero-filled plain structs (ut_TryCalloc), each beginning with its ErrorList; a
// cursor record begins with the CursorPrefix the cursor layer reads, then the skeleton's
// per-cursor state. A cursor points at its connection; the database, its login and the
// transaction word are the process's (InfState).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/join.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/informix/ifx_driver.h"
#include "informix/ifx.h"

namespace vtr {

// --- the runtime layer (ifx_runtime.cpp): one facade per build ---
struct InfRuntime {
  int32_t (*dbase)(const char*, int32_t);
  int32_t (*dbclose)();
  int32_t (*begin)();
  int32_t (*commit)();
  int32_t (*rollback)();
  int32_t (*prepare)(const char*, const char*);
  int32_t (*describe)(const char*, sqlda**);
  int32_t (*declare)(const char*, const char*, int32_t);
  int32_t (*open)(const char*, sqlda*);
  int32_t (*execute)(const char*, sqlda*);
  int32_t (*fetch)(const char*, sqlda*);
  int32_t (*close)(const char*);
  int32_t (*free)(const char*);
  int32_t (*immediate)(const char*);
  sqlca_s* (*ca)();
};
const InfRuntime& inf_Runtime();
sqlca_s& inf_Ca();
// Fills the runtime's login from a connect request (options -V, -P, -S, -H).
void inf_SetLogin(const ConnectParams& params);
// Sets the password of the runtime's login record ("" or null: zeroes the field); the
// record holds it only while a database is opened.
void inf_PutLoginPassword(const char* password);
// Forgets the open database's login: its join record and its kept password.
void inf_ForgetLogin();
// The runtime's message for code with its parameter put in as text, cut after its last full
// stop, then " (code)"; the bare parameter when the message file cannot be used. Logged at
// INFO.
std::string inf_ErrorText(int32_t code);
// Posts the runtime's current error (its code and text) on list; answers
// inf_SqlcodeToError(code, fallback).
ErrorCode inf_PostError(ErrorList* list, ErrorCode fallback);

// --- process state ---
enum : uint16_t {
  INF_WORK_PENDING = 1,
  INF_WORK_BEGUN = 2,
  INF_AUTOCOMMIT_ON = 4,
  INF_APP_WORK = 8,  // the application's own BEGIN WORK runs until its COMMIT or ROLLBACK WORK
};

struct InfState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine inf_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  EngineSettings settings{};
  SharedLogin login{};       // the open database's name, user and password digest
  char* password = nullptr;  // the login's password (ut_SecretKeep's block) for a reopen
  std::string openDatabase;  // empty: none open
  bool hasLog = false, ansiMode = false, onLine = false;
  std::atomic<bool> everOpened{false};  // the shutdown hook (another thread) has work to do
  std::string userName = "Unknown";
  uint16_t txn = 0;
  uint32_t serial = 0;  // names of cursors and statements
};
InfState& inf_State();
const DriverTraits& inf_Traits();

struct InfConn {
  ErrorList messages;  // first
  EnvRecord* env;
  int32_t readOnly;
  int32_t accessMode;
  int32_t autocommit;
  int32_t sequence;
  char* database;  // the name when this connection opened the database; null when it joined
};

// Statement flags (CursorPrefix::stmtFlags above CPX_PREPARED).
enum : uint32_t {
  INF_EXECUTED = 0x2,
  INF_AT_END = 0x4,
  INF_CURSOR_OPEN = 0x8,
  INF_LONG_PARAMS = 0x10,
  INF_DECLARED = 0x20,
  INF_DECIMAL_PARAMS = 0x40,
};

struct InfCursor;
struct InfInput;  // the parameter values of one execute, in the runtime's host forms
// Runs after each fetched row of a catalog result and corrects it; false ends the fetch
// without the row.
using InfRowHook = bool (*)(InfCursor* c, RowSet* rows, uint16_t row);

struct InfCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;      // results (all columns, hidden ones included), names, parameters
  InfConn* conn;
  char statementName[24];
  char* declaredName;      // the cursor name the query was declared under (ut_TryStrDup)
  InfInput* input;         // the last execute's parameter values
  int32_t statementType;
  uint16_t columnCount;    // described columns, hidden ones included
  int32_t hiddenColumns;   // ORDER BY columns added at prepare (-309)
  int16_t* hostTypes;      // per column, the type the runtime described (ut_TryCalloc)
  InfRowHook rowHook;
  uint16_t catalogRow;
  uint32_t rowCount;       // rows of the last fetch, or of the last other statement
  uint32_t totalRows;      // rows delivered since the execute
  uint32_t maxRows;
  uint32_t maxLength;
  int32_t noScan;
  int32_t lastSerial;
  int32_t lastRowid;
  ParamBinding* bindings;  // copy of the last DRV_BindParams
  uint16_t bindingCount;
  uint16_t firstLongParam;
};

InfConn* inf_LookupConn(Handle h);
InfCursor* inf_LookupCursor(Handle h);

// --- transactions (ifx_conn.cpp) ---
// The transaction machine: events 1 autocommit on, 2 autocommit off, 3 a statement ran,
// 4 a statement is about to run, 5 commit, 6 commit and go on, 7 roll back and go on. A
// failed BEGIN, COMMIT or ROLLBACK WORK is posted on list and answered (15, or the mapped
// code); 0 otherwise, 15 for another event. Nothing without a log.
ErrorCode inf_Txn(int event, ErrorList* list);
// The connection whose statement runs next: its autocommit decides whether a statement
// commits and whether work is begun (the database's one transaction is shared, so a commit
// of one connection's statement commits what others left pending).
void inf_TxnUse(const InfConn* conn);
// Whether a connection other than conn is in manual commit (its work open in the shared
// transaction).
bool inf_OtherInManualCommit(const InfConn* conn);
// Opens name (closing the open one); fills the database state. The runtime code on failure.
int32_t inf_OpenDatabase(const char* name);
void inf_CloseDatabase();
void inf_RunInitialSql(const char* name);

// --- escapes (ifx_escape.cpp) ---
ErrorCode inf_RewriteEscapes(MemPool* pool, const char* text, StmtText* record);
extern const std::span<const NameMapRow> kInfScalarFunctions;
extern const std::span<const NameMapRow> kInfConversions;
// Where the FROM of a query's select list stands in text (depth 0, outside quotes); npos.
size_t inf_FindFrom(const char* text);

// --- statements (ifx_stmt.cpp) ---
void inf_CloseResult(void* record);
void inf_ResetStatement(void* record);
ErrorCode inf_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode inf_Execute(CursorHandle cursor);
ErrorCode inf_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode inf_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode inf_FreeCursor(CursorHandle cursor);
ErrorCode inf_BindParams(CursorHandle cursor, uint16_t count, const ParamBinding* bindings);

// --- column types (ifx_types.cpp) ---
// The description of a result column of Informix type `type` (flags masked off) and length.
void inf_DescribeColumn(ColumnDescriptor* d, int16_t type, int16_t length, uint32_t maxLength,
                        uint16_t index);
// The catalog's column type table: a type code and length into ODBC terms.
struct InfCatalogType {
  bool known = false;
  const char* name = "";
  int16_t sqlType = 0;
  int32_t precision = 0;
  int32_t length = 0;
  int16_t scale = -1;  // -1: leave
  int16_t radix = -1;  // -1: NULL
  bool nullable = false;
};
InfCatalogType inf_ColumnType(int32_t coltype, int32_t collength);

// --- catalog (ifx_catalog.cpp) ---
// The catalog slots 25 to 34 as a table (CatalogOps fills them from it).
extern const CatTable<InfRowHook> kInfCatalog;

// --- information and options (ifx_info.cpp) ---
ErrorCode inf_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode inf_SetOption(Handle h, InfoId id, const void* value);
ErrorCode inf_FetchTypeInfo(InfCursor* c, uint16_t maximum, RowSet* rows);
extern const TypeInfoTable kInfTypeInfo;
extern const std::span<const OpTableEntry> kInfOpTable;
extern const std::span<const OptionValueMap> kInfOptionMap;

// --- connections (ifx_conn.cpp) ---
ErrorCode inf_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode inf_Disconnect(ConnHandle conn);
ErrorCode inf_Commit(ConnHandle conn);
ErrorCode inf_Rollback(ConnHandle conn);

}  // namespace vtr
