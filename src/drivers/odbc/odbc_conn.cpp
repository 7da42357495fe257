// odbc_conn.cpp - environments, connections, transactions, the capability probe and the
// shutdown hook of the ODBC back end (prefix odbc_).
//
// A connection owns its own ODBC environment (HENV) and connection (HDBC). Closing one at the
// data source is the same routine at disconnect and at shutdown: with work pending in
// manual-commit mode a data source refuses SQLDisconnect (25000), so the routine rolls back
// and tries once more; whatever still fails is logged, and the back end's records go anyway.
#include <cstring>

#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// The data source name used when the caller passes no parameters, or a database that is null or
// empty. An empty name therefore never reaches SQLConnect.
constexpr const char* kDefaultDataSource = "default";
// Probe compares it without regard to case with the driver's reported name. A match sets
// ODBC_CAP_JET, which makes odbc_CloseDataSource leave out SQLDisconnect.
constexpr const char* kJetDriverName = "odbcjt32.dll";

// Function numbers probed, with the capability index each sets.
struct ProbeRow {
  SQLUSMALLINT function;
  int index;
};
// One SQLGetFunctions call per row. A capability without a row keeps the zero of its calloc'd
// record, so a new catalog guard needs a row here as well as its index. SQLTables and SQLColumns
// have none because their catalog rows ask for no capability.
constexpr ProbeRow kProbe[] = {
    {SQL_API_SQLEXTENDEDFETCH, ODBC_CAP_EXTENDED_FETCH},
    {SQL_API_SQLDESCRIBEPARAM, ODBC_CAP_DESCRIBE_PARAM},
    {SQL_API_SQLSTATISTICS, ODBC_CAP_STATISTICS},
    {SQL_API_SQLPRIMARYKEYS, ODBC_CAP_PRIMARY_KEYS},
    {SQL_API_SQLFOREIGNKEYS, ODBC_CAP_FOREIGN_KEYS},
    {SQL_API_SQLTABLEPRIVILEGES, ODBC_CAP_TABLE_PRIVILEGES},
    {SQL_API_SQLCOLUMNPRIVILEGES, ODBC_CAP_COLUMN_PRIVILEGES},
    {SQL_API_SQLSPECIALCOLUMNS, ODBC_CAP_SPECIAL_COLUMNS},
    {SQL_API_SQLPROCEDURES, ODBC_CAP_PROCEDURES},
    {SQL_API_SQLPROCEDURECOLUMNS, ODBC_CAP_PROCEDURE_COLUMNS},
};

bool EmptyText(const char* text) {
  return text == nullptr || *text == '\0';
}

// Tells DRV_FreeConnectionCursors which statements belong to a connection by comparing record
// addresses, so it must run while the connection's record still exists.
bool StmtOfConn(const void* stmtRecord, const void* connRecord) {
  return static_cast<const OdbcStmt*>(stmtRecord)->conn == connRecord;
}

// Moves the connection's messages to the environment (whose old ones go first).
void MoveMessagesToEnv(OdbcConn* conn, OdbcEnv* env) {
  // The list changes owner: the environment takes the chain, and the connection's head is set to
  // null so that the ERR_Clear in FreeConnRecord does not free the records just moved. A failed
  // connect leaves no connection handle, so the environment is where its messages remain.
  ERR_Clear(&env->messages);
  env->messages.first = conn->messages.first;
  conn->messages.first = nullptr;
}

// Releases the ODBC handles of a connection that never finished connecting.
void FreeHandles(OdbcConn* conn) {
  // Connection before environment, since the HDBC was allocated on the HENV. Either may still be
  // null when an allocation failed, and resetting both keeps a second call harmless.
  const OdbcApi& api = odbc_A();
  if (conn->hdbc != SQL_NULL_HDBC) api.FreeConnect(conn->hdbc);
  if (conn->henv != SQL_NULL_HENV) api.FreeEnv(conn->henv);
  conn->hdbc = SQL_NULL_HDBC;
  conn->henv = SQL_NULL_HENV;
}

// Fills conn->caps and conn->driverName. An error from any call makes odbc_Connect give the
// connection up; a function merely reported as missing just leaves its capability at 0.
ErrorCode Probe(OdbcConn* conn) {
  const OdbcApi& api = odbc_A();
  if (!odbc_State().variant.probeCapabilities) {
    for (int i = 0; i < kOdbcCapabilities; ++i) conn->caps[i] = 1;
    // Jet marks a driver rather than a function, so it is taken back after the loop has set every
    // index. driverName stays empty on this path, and odbc_IsSqliteDriver then answers false.
    conn->caps[ODBC_CAP_JET] = 0;
    return ERR_SUCCESS;
  }
  // One byte longer than the size told to SQLGetInfo, so a terminator fits even after a name that
  // fills the buffer. The memcpy below copies this whole array, so conn->driverName must be at
  // least as large.
  char name[kOdbcDriverNameSize + 1] = {};
  SQLSMALLINT length = 0;
  ErrorCode rc =
      odbc_CheckConn(conn, "SQLGetInfo(SQL_DRIVER_NAME)",
                     api.GetInfo(conn->hdbc, SQL_DRIVER_NAME, name, kOdbcDriverNameSize, &length));
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "SQLGetInfo failed");
    ERR_Clear(&conn->messages);
    return rc;
  }
  name[kOdbcDriverNameSize] = '\0';
  std::memcpy(conn->driverName, name, sizeof name);
  conn->caps[ODBC_CAP_JET] = ut_StrCaseCmp(name, kJetDriverName) == 0 ? 1 : 0;
  for (const ProbeRow& row : kProbe) {
    SQLUSMALLINT supported = 0;
    rc = odbc_CheckConn(conn, "SQLGetFunctions",
                        api.GetFunctions(conn->hdbc, row.function, &supported));
    if (rc != ERR_SUCCESS) {
      LOGMSG(LOG_ERROR, "SQLGetFunctions failed");
      ERR_Clear(&conn->messages);
      return rc;
    }
    conn->caps[row.index] = supported != 0 ? 1 : 0;
  }
  return ERR_SUCCESS;
}

void FreeConnRecord(OdbcConn* conn) {
  ERR_Clear(&conn->messages);
  ut_Free(conn);
}

ErrorCode FreeCursorFallback(CursorHandle cursor) {
  return odbc_FreeCursor(cursor);
}

// The SQLite ODBC driver's names (SQL_DRIVER_NAME, compared without case and before any
// version suffix).
constexpr const char* kSqliteDriverNames[] = {"libsqlite3odbc", "sqlite3odbc", "libsqliteodbc",
                                              "sqliteodbc"};

}  // namespace

// A known name counts only when the text ends there or goes on with '.' or '-'.
// "libsqlite3odbc.so" matches because '.' follows the 14 letters of the first name, while
// "sqlite3odbcw.dll" does not because 'w' follows. Reading driverName[n] stays inside the text: n
// equal characters mean the terminator lies at n or later.
bool odbc_IsSqliteDriver(const char* driverName) {
  for (const char* prefix : kSqliteDriverNames) {
    size_t n = std::strlen(prefix);
    if (ut_StrNCaseCmp(driverName, prefix, n) == 0) {
      char next = driverName[n];
      if (next == '\0' || next == '.' || next == '-') return true;
    }
  }
  return false;
}

// A function-local static is built at first use, so the initializer of kOdbcTraits in another
// source file can take addresses inside it whatever the order of static initialization. The
// library's table is filled in when none has been set.
OdbcState& odbc_State() {
  static OdbcState state;
  if (state.api == nullptr) state.api = odbc_LibApi();
  return state;
}

OdbcEnv* odbc_LookupEnv(Handle h) {
  return static_cast<OdbcEnv*>(HT_Lookup(&odbc_State().envs, h));
}
OdbcConn* odbc_LookupConn(Handle h) {
  return static_cast<OdbcConn*>(HT_Lookup(&odbc_State().conns, h));
}
OdbcStmt* odbc_LookupStmt(Handle h) {
  return static_cast<OdbcStmt*>(HT_Lookup(&odbc_State().cursors, h));
}

// A null api selects the libodbc table. The completeness check comes before anything is stored, so
// a refused table leaves the previous api and variant in force.
ErrorCode odbc_Configure(const OdbcApi* api, const OdbcVariant& variant) {
  if (api == nullptr) api = odbc_LibApi();
  if (!odbc_ApiComplete(api)) return ERR_S1009;
  OdbcState& s = odbc_State();
  s.api = api;
  s.variant = variant;
  if (s.variant.product == nullptr) s.variant.product = "ODBC";
  return ERR_SUCCESS;
}

const OdbcApi* odbc_Api() {
  return odbc_State().api;
}
const OdbcVariant& odbc_Variant() {
  return odbc_State().variant;
}

void odbc_SetSettings(const EngineSettings& settings) {
  odbc_State().settings = settings;
}
EngineSettings& odbc_Settings() {
  return odbc_State().settings;
}

ErrorCode odbc_InitEngine(DbEngine* engine) {
  if (!odbc_ApiComplete(odbc_State().api)) return ERR_S1000;
  ErrorCode rc = DRV_InitEngine(engine, odbc_Ops(), &odbc_State().cursors);
  // Kept only on success; odbc_Disconnect hands it to DRV_FreeConnectionCursors.
  if (rc == ERR_SUCCESS) odbc_State().engine = engine;
  return rc;
}

int odbc_HasCapability(ConnHandle handle, int index) {
  OdbcConn* conn = odbc_LookupConn(handle);
  // An unknown handle or an index out of range reads as "not supported", which the catalog
  // operations answer with ERR_S1C00.
  if (conn == nullptr || index < 0 || index >= kOdbcCapabilities) return 0;
  return conn->caps[index];
}

SQLHDBC odbc_ConnHdbc(ConnHandle handle) {
  OdbcConn* conn = odbc_LookupConn(handle);
  return conn ? conn->hdbc : SQL_NULL_HDBC;
}

SQLHSTMT odbc_CursorHstmt(CursorHandle handle) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  return stmt ? stmt->hstmt : SQL_NULL_HSTMT;
}

// --- environment ---

ErrorCode odbc_AllocEnv(const AllocEnvArgs* /*args*/, EnvHandle* out) {
  // Makes only the back end's record. No HENV is allocated here, since odbc_Connect allocates one
  // for each connection.
  if (out == nullptr) return ERR_S1009;
  auto* env = static_cast<OdbcEnv*>(ut_TryCalloc(1, sizeof(OdbcEnv)));
  if (env == nullptr) return ERR_S1001;
  ErrorCode rc = HT_Alloc(&odbc_State().envs, out, env);
  if (rc != ERR_SUCCESS) ut_Free(env);
  return rc;
}

ErrorCode odbc_FreeEnv(EnvHandle handle) {
  OdbcEnv* env = odbc_LookupEnv(handle);
  if (env == nullptr) return ERR_S1009;
  HT_Free(&odbc_State().envs, handle);
  // Connections made on it do not keep it alive; they forget it.
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  // Without this walk conn->env would point at freed memory once the record goes below.
  while (HT_Next(&odbc_State().conns, &index, &h, &object)) {
    auto* conn = static_cast<OdbcConn*>(object);
    if (conn->env == env) conn->env = nullptr;
  }
  ERR_Clear(&env->messages);
  ut_Free(env);
  return ERR_SUCCESS;
}

// --- connect ---

ErrorCode odbc_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  OdbcEnv* env = odbc_LookupEnv(envHandle);
  if (env == nullptr || out == nullptr) return ERR_S1009;
  const OdbcApi& api = odbc_A();
  const char* dataSource =
      (params == nullptr || EmptyText(params->database)) ? kDefaultDataSource : params->database;
  const char* user = params ? params->user : nullptr;
  const char* password = params ? params->password : nullptr;

  // Until HT_Alloc near the end no handle leads to this record, so each failure path before that
  // has to release the ODBC handles and the record itself.
  auto* conn = static_cast<OdbcConn*>(ut_TryCalloc(1, sizeof(OdbcConn)));
  if (conn == nullptr) return ERR_S1001;

  odbc_AwaitPreload();  // the driver manager is ours alone from here
  ErrorCode rc = odbc_CheckConn(conn, "SQLAllocEnv", api.AllocEnv(&conn->henv));
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "cannot allocate hEnv");
    conn->henv = SQL_NULL_HENV;
    MoveMessagesToEnv(conn, env);
    FreeConnRecord(conn);
    // Only the general ERR_S1000 is replaced by the code of the failed step; a more specific one
    // passes through. The later steps do the same with ERR_IM005 and ERR_08004.
    return rc == ERR_S1000 ? ERR_IM004 : rc;
  }
  rc = odbc_CheckConn(conn, "SQLAllocConnect", api.AllocConnect(conn->henv, &conn->hdbc));
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "cannot allocate hConn");
    conn->hdbc = SQL_NULL_HDBC;
    MoveMessagesToEnv(conn, env);
    FreeHandles(conn);
    FreeConnRecord(conn);
    return rc == ERR_S1000 ? ERR_IM005 : rc;
  }

  // Without a login time-out some drivers wait for an unreachable server indefinitely; the
  // outcome is not checked (not every driver takes the option).
  api.SetConnectOption(conn->hdbc, SQL_LOGIN_TIMEOUT,
                       static_cast<SQLULEN>(ut_TimeoutSec(kOdbcLoginTimeoutSec)));
  // A missing user or password goes as an empty text, not as a null pointer.
  rc = odbc_CheckConn(
      conn, "SQLConnect",
      api.Connect(conn->hdbc, odbc_Text(dataSource), SQL_NTS, odbc_Text(user ? user : ""), SQL_NTS,
                  odbc_Text(password ? password : ""), SQL_NTS));
  if (rc != ERR_SUCCESS) {
    MoveMessagesToEnv(conn, env);
    FreeHandles(conn);
    FreeConnRecord(conn);
    return rc == ERR_S1000 ? ERR_08004 : rc;
  }
  // From here a failure must go through odbc_CloseDataSource, which disconnects first; FreeHandles
  // is only for handles that never connected.
  conn->connected = true;
  conn->readOnly = (params != nullptr && params->readOnly) ? 1 : 0;

  // The data source's own guards, while each statement still commits by itself (a setting
  // made in a transaction would go with its rollback).
  rc = odbc_GuardConnection(conn);
  if (rc != ERR_SUCCESS) {
    // The messages move before the close and before FreeConnRecord, which would clear them.
    MoveMessagesToEnv(conn, env);
    odbc_CloseDataSource(conn);
    FreeConnRecord(conn);
    return rc;
  }
  if (odbc_Settings().noAutoCommit) {
    odbc_CheckConn(conn, "SQLSetConnectOption(SQL_AUTOCOMMIT)",
                   api.SetConnectOption(conn->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    // A refusal of the option does not fail the connect, and its messages must not show up with a
    // later call.
    ERR_Clear(&conn->messages);
  }
  if (conn->readOnly) {
    // The data source's own guard where it has one; the prepare refuses writes anyway.
    odbc_CheckConn(conn, "SQLSetConnectOption(SQL_ACCESS_MODE)",
                   api.SetConnectOption(conn->hdbc, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY));
    ERR_Clear(&conn->messages);
  }

  rc = Probe(conn);
  if (rc != ERR_SUCCESS) {
    odbc_CloseDataSource(conn);
    FreeConnRecord(conn);
    return rc;
  }

  conn->env = env;
  conn->envHandle = envHandle;
  // The connection can be looked up by handle from here on. The initial SQL runs after this, and
  // its outcome does not change the answer of the connect.
  rc = HT_Alloc(&odbc_State().conns, &conn->handle, conn);
  if (rc != ERR_SUCCESS) {
    odbc_CloseDataSource(conn);
    FreeConnRecord(conn);
    return rc;
  }
  if (const std::string& initSql = odbc_Settings().initSql; !initSql.empty())
    odbc_RunInitialSql(conn, initSql.c_str());
  *out = conn->handle;
  return ERR_SUCCESS;
}

// --- closing ---

void odbc_CloseDataSource(OdbcConn* conn) {
  // The closed mark makes a second call do nothing, so a disconnect after the shutdown hook only
  // frees the records.
  if (conn == nullptr || conn->closed) return;
  const OdbcApi& api = odbc_A();
  conn->closed = true;
  if (conn->connected && !conn->caps[ODBC_CAP_JET]) {
    SQLRETURN rc = api.Disconnect(conn->hdbc);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      // Work pending in manual-commit mode: give it up and try once more.
      odbc_Check(conn->henv, conn->hdbc, SQL_NULL_HSTMT, nullptr, nullptr, rc);
      api.Transact(conn->henv, conn->hdbc, SQL_ROLLBACK);
      rc = api.Disconnect(conn->hdbc);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        // The second failure's messages go to a local list, are logged and freed; the caller gets
        // no error.
        ErrorList left{};
        odbc_Check(conn->henv, conn->hdbc, SQL_NULL_HSTMT, &left, nullptr, rc);
        for (ErrorRecord* r = left.first; r != nullptr; r = r->next) {
          LOGMSG(LOG_WARNING, "SQLDisconnect: %s", r->text);
        }
        ERR_Clear(&left);
      }
    }
  }
  conn->connected = false;
  // Tried even when the disconnect failed; a refusal is logged, and the handles are forgotten
  // either way.
  if (conn->hdbc != SQL_NULL_HDBC) {
    SQLRETURN rc = api.FreeConnect(conn->hdbc);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LOGMSG(LOG_WARNING, "SQLFreeConnect failed (%d); the data source connection stays",
             static_cast<int>(rc));
    }
  }
  if (conn->henv != SQL_NULL_HENV) api.FreeEnv(conn->henv);
  conn->hdbc = SQL_NULL_HDBC;
  conn->henv = SQL_NULL_HENV;
}

ErrorCode odbc_Disconnect(ConnHandle handle) {
  OdbcConn* conn = odbc_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Statements first: they hold HSTMTs of this HDBC and point at this record.
  DRV_FreeConnectionCursors(odbc_State().engine, &odbc_State().cursors, conn, &StmtOfConn,
                            &FreeCursorFallback);
  // The data source is closed before the handle and the record go, because the close still reads
  // the record.
  odbc_CloseDataSource(conn);
  HT_Free(&odbc_State().conns, handle);
  FreeConnRecord(conn);
  return ERR_SUCCESS;
}

void odbc_ShutdownHook() {
  // Closes at the data source only. Records and handles stay in the table, so the walk is not
  // disturbed, and a later commit or rollback meets the closed mark.
  OdbcState& s = odbc_State();
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  while (HT_Next(&s.conns, &index, &h, &object)) {
    odbc_CloseDataSource(static_cast<OdbcConn*>(object));
  }
}

// --- transactions ---

namespace {
ErrorCode Transact(ConnHandle handle, SQLUSMALLINT kind, const char* call) {
  OdbcConn* conn = odbc_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // After a close both ODBC handles are null, so the call is answered here with 08003 and does not
  // reach the driver manager.
  if (conn->closed) {
    odbc_Post(&conn->messages, ERR_08003);
    return ERR_08003;
  }
  return odbc_CheckConn(conn, call, odbc_A().Transact(conn->henv, conn->hdbc, kind));
}
}  // namespace

ErrorCode odbc_Commit(ConnHandle conn) {
  return Transact(conn, SQL_COMMIT, "SQLTransact(COMMIT)");
}
ErrorCode odbc_Rollback(ConnHandle conn) {
  return Transact(conn, SQL_ROLLBACK, "SQLTransact(ROLLBACK)");
}

// --- reset (tests) ---

void odbc_Reset() {
  // Connections go first and take their statements with them, then leftover statements, then
  // environments. Each free changes the table being walked, so the index returns to 0 and the walk
  // starts again until nothing is left.
  OdbcState& s = odbc_State();
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  while (HT_Next(&s.conns, &index, &h, &object)) odbc_Disconnect(h), index = 0;
  index = 0;
  while (HT_Next(&s.cursors, &index, &h, &object)) odbc_FreeCursor(h), index = 0;
  index = 0;
  while (HT_Next(&s.envs, &index, &h, &object)) odbc_FreeEnv(h), index = 0;
  HT_Reset(&s.envs);
  HT_Reset(&s.conns);
  HT_Reset(&s.cursors);
  // Back to the library's table and the ODBC defaults, so a fake set by odbc_Configure does not
  // outlive the reset. The settings from odbc_SetSettings are kept.
  s.api = odbc_LibApi();
  s.variant = OdbcVariant{};
  s.engine = nullptr;
}

}  // namespace vtr
