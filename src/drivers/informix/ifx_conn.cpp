// ifx_conn.cpp - Informix connections and the process's transaction state (inf_Connect,
// inf_Disconnect, inf_Commit, inf_Rollback, inf_Txn), the database open and close, and the
// initial SQL file run after each connect.
//
// The first connect opens the database and leaves its name, user and a salted digest of its
// password (the join rule, driver/join.h); a later connect joins only with the same database
// (any case), the same user and a matching password, else 53. The last disconnect commits
// pending work, closes the database and forgets it with its login, so a later connect opens
// afresh.
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "driver/initsql.h"
#include "drivers/informix/ifx_internal.h"
#include "util/alloc.h"
#include "util/secret.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

std::string AgentUserName() {
  char buffer[4096];
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == '\0' ||
      std::strlen(found->pw_name) > kInfUserName) {
    return "Unknown";
  }
  return found->pw_name;
}

ErrorCode PostWorkFailure(ErrorList* list, const char* what) {
  LOGMSG(LOG_ERROR, "%s failed", what);
  return inf_PostError(list, ERR_S1000);
}

ErrorCode BeginWork(ErrorList* list) {
  InfState& st = inf_State();
  if (st.ansiMode || (st.txn & (INF_WORK_BEGUN | INF_AUTOCOMMIT_ON)) != 0) return ERR_SUCCESS;
  ErrorCode rc = ERR_SUCCESS;
  if (inf_Runtime().begin() != 0) rc = PostWorkFailure(list, "begin work");
  st.txn &= static_cast<uint16_t>(~INF_WORK_PENDING);
  if (rc == ERR_SUCCESS) st.txn |= INF_WORK_BEGUN;
  return rc;
}

ErrorCode EndWork(ErrorList* list, bool commit) {
  InfState& st = inf_State();
  if ((st.txn & INF_WORK_PENDING) == 0) return ERR_SUCCESS;
  ErrorCode rc = ERR_SUCCESS;
  if (st.ansiMode || (st.txn & INF_WORK_BEGUN) != 0) {
    int32_t code = commit ? inf_Runtime().commit() : inf_Runtime().rollback();
    // A failed end leaves the transaction as it was: its work is still there to end.
    if (code != 0) return PostWorkFailure(list, commit ? "commit work" : "rollback work");
    st.txn &= static_cast<uint16_t>(~INF_WORK_BEGUN);
  }
  st.txn &= static_cast<uint16_t>(~INF_WORK_PENDING);
  return rc;
}

void FreeConnRecord(InfConn* conn) {
  ERR_Clear(&conn->messages);
  ut_Free(conn->database);
  ut_Free(conn);
}

ErrorCode FreeCursorFallback(CursorHandle handle) {
  return inf_FreeCursor(handle);
}

bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const InfCursor*>(cursor)->conn == conn;
}

}  // namespace

ErrorCode inf_Txn(int event, ErrorList* list) {
  InfState& st = inf_State();
  if (!st.hasLog) return ERR_SUCCESS;
  ErrorCode rc = ERR_SUCCESS;
  switch (event) {
    case 1:
      rc = EndWork(list, true);
      st.txn |= INF_AUTOCOMMIT_ON;
      return rc;
    case 2:
      st.txn &= static_cast<uint16_t>(~INF_AUTOCOMMIT_ON);
      return ERR_SUCCESS;
    case 3:
      st.txn |= INF_WORK_PENDING;
      return (st.txn & INF_AUTOCOMMIT_ON) != 0 ? EndWork(list, true) : ERR_SUCCESS;
    case 4:
      return BeginWork(list);
    case 5:
      return EndWork(list, true);
    case 6:
      rc = EndWork(list, true);
      return rc != ERR_SUCCESS ? rc : BeginWork(list);
    case 7:
      rc = EndWork(list, false);
      return rc != ERR_SUCCESS ? rc : BeginWork(list);
    default:
      return ERR_S1000;
  }
}

void inf_TxnUse(const InfConn* conn) {
  InfState& st = inf_State();
  if (conn->autocommit == 1 && (st.txn & INF_APP_WORK) == 0)
    st.txn |= INF_AUTOCOMMIT_ON;
  else
    st.txn &= static_cast<uint16_t>(~INF_AUTOCOMMIT_ON);
}

bool inf_OtherInManualCommit(const InfConn* conn) {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&inf_State().conns, &index, &handle, &object)) {
    const auto* other = static_cast<const InfConn*>(object);
    if (other != conn && other->autocommit == 0) return true;
  }
  return false;
}

int32_t inf_OpenDatabase(const char* name) {
  InfState& st = inf_State();
  sqlca_s& ca = inf_Ca();
  std::memset(&ca.sqlwarn, 0, sizeof ca.sqlwarn);
  inf_PutLoginPassword(st.password);
  int32_t rc = inf_Runtime().dbase(name, 0);
  inf_PutLoginPassword(nullptr);
  ut_ScrubStack();  // the open's calls left the password in their frames
  if (rc != 0) return rc != 0 ? rc : -1;
  const sqlca_s& after = inf_Ca();
  st.hasLog = after.sqlwarn.sqlwarn1 == 'W';
  st.ansiMode = after.sqlwarn.sqlwarn2 == 'W';
  st.onLine = after.sqlwarn.sqlwarn3 == 'W';
  st.openDatabase = name;
  st.userName = AgentUserName();
  st.everOpened = true;
  st.txn = 0;
  return 0;
}

void inf_ForgetLogin() {
  InfState& st = inf_State();
  DRV_JoinClear(&st.login);
  ut_SecretDrop(st.password);
  st.password = nullptr;
}

void inf_CloseDatabase() {
  if (inf_Runtime().dbclose() != 0) LOGMSG(LOG_WARNING, "closing the database failed");
}

ErrorCode inf_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(inf_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  auto* conn = static_cast<InfConn*>(ut_TryCalloc(1, sizeof(InfConn)));
  if (conn == nullptr) return ERR_Post(&env->messages, ERR_S1001), ERR_S1001;
  if ((params->database == nullptr || params->database[0] == '\0') &&
      DRV_ReplaceText(&params->database, "default") != ERR_SUCCESS) {
    FreeConnRecord(conn);
    ERR_Post(&env->messages, ERR_S1001);
    return ERR_S1001;
  }
  conn->readOnly = conn->accessMode = params->readOnly;
  InfState& st = inf_State();
  const char* user = params->user != nullptr ? params->user : "";
  const char* password = params->password != nullptr ? params->password : "";
  if (!st.openDatabase.empty()) {
    if (ut_StrCaseCmp(st.openDatabase.c_str(), params->database) != 0) {
      LOGMSG(LOG_ERROR, "mapping rule setup incorrect for informix agent");
      LOGMSG(LOG_ERROR, "please specify 'ReUse = ifsame database, ifsame user'");
      LOGMSG(LOG_ERROR, "attached to the wrong agent -- contact the administrator");
      FreeConnRecord(conn);
      return DRV_JoinRefuse(&env->messages, st.openDatabase.c_str(),
                            "another database was asked for");
    }
    ErrorCode rc = DRV_JoinCheck(&st.login, params->database, user, password, &env->messages);
    if (rc != ERR_SUCCESS) {
      FreeConnRecord(conn);
      return rc;
    }
  } else {
    inf_SetLogin(*params);
    // Kept for a reopen (a change of the current qualifier); joining connections are
    // checked on the login's digest.
    ut_SecretDrop(st.password);
    st.password = ut_SecretKeep(password, std::strlen(password));
    if (st.password == nullptr) {
      FreeConnRecord(conn);
      ERR_Post(&env->messages, ERR_S1001);
      return ERR_S1001;
    }
    if (inf_OpenDatabase(params->database) != 0) {
      inf_ForgetLogin();
      inf_PostError(&env->messages, ERR_08004);
      FreeConnRecord(conn);
      return ERR_08004;
    }
    ErrorCode rc = DRV_JoinOpen(&st.login, params->database, user, password, true);
    conn->database = ut_TryStrDup(params->database);
    if (rc != ERR_SUCCESS || conn->database == nullptr) {
      inf_CloseDatabase();
      st.openDatabase.clear();
      inf_ForgetLogin();
      FreeConnRecord(conn);
      ERR_Post(&env->messages, ERR_S1001);
      return ERR_S1001;
    }
  }
  conn->autocommit = st.settings.noAutoCommit && st.hasLog ? 0 : 1;  // no log: autocommit
  // The first connection sets the database's mode; a connection joining ends nothing of the
  // work the others have open (each statement's use picks the mode of its connection).
  if (env->connectionCount == 0) {
    const ErrorCode txn = inf_Txn(conn->autocommit ? 1 : 2, &env->messages);
    if (txn != ERR_SUCCESS) LOGMSG(LOG_WARNING, "pending work not committed at connect");
  }
  conn->sequence = env->connectionCount;
  conn->env = env;
  ErrorCode rc = HT_Alloc(&st.conns, out, conn);
  if (rc != ERR_SUCCESS) {
    *out = 0;
    if (conn->database != nullptr && env->connectionCount == 0) {
      inf_CloseDatabase();
      st.openDatabase.clear();
      inf_ForgetLogin();
    }
    FreeConnRecord(conn);
    ERR_Post(&env->messages, rc);
    return rc;
  }
  SKL_ConnectionOpened(env);
  if (!st.settings.initSql.empty()) inf_RunInitialSql(st.settings.initSql.c_str());
  return ERR_SUCCESS;
}

ErrorCode inf_Disconnect(ConnHandle handle) {
  InfConn* conn = inf_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  InfState& st = inf_State();
  DRV_FreeConnectionCursors(st.engine, &st.cursors, conn, &CursorOfConn, &FreeCursorFallback);
  SKL_ConnectionClosed(conn->env);
  if (conn->env->connectionCount <= 0) {
    ErrorList scratch{};
    if (inf_Txn(5, &scratch) != ERR_SUCCESS)
      LOGMSG(LOG_ERROR, "pending work not committed at the last disconnect");
    ERR_Clear(&scratch);
    inf_CloseDatabase();
    st.openDatabase.clear();
    inf_ForgetLogin();
    st.txn = 0;
  }
  HT_Free(&st.conns, handle);
  FreeConnRecord(conn);
  return ERR_SUCCESS;
}

ErrorCode inf_Commit(ConnHandle handle) {
  InfConn* conn = inf_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  inf_TxnUse(conn);
  return inf_Txn(6, &conn->messages);
}

ErrorCode inf_Rollback(ConnHandle handle) {
  InfConn* conn = inf_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  inf_TxnUse(conn);
  return inf_Txn(7, &conn->messages);
}

// The file's statements (split by DRV_RunInitialSql) run one by one; a failure is logged and
// the next one runs.
void inf_RunInitialSql(const char* name) {
  DRV_RunInitialSql(name, kInfInitSqlMax, [](const std::string&, const std::string& statement) {
    LOGMSG(LOG_DEBUG, "execute '%s'", statement.c_str());
    if (inf_Runtime().immediate(statement.c_str()) != 0) {
      std::string error = inf_ErrorText(inf_Ca().sqlcode);
      LOGMSG(LOG_ERROR, "initial SQL failed: %s", error.c_str());
    }
  });
}

}  // namespace vtr
