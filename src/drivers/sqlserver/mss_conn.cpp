// mss_conn.cpp - SQL Server logins, connections, the transaction machine of the statement
// connections, the library's message and error handlers and the connection options
// (mss_Connect, mss_Disconnect, mss_Commit, mss_Rollback, mss_GetErrors).
//
// A connect checks the login with a trial connection that is closed again; the login record
// stays with the connection for its statements. The database name goes to the library's
// database switch only when it is a plain identifier (the switch sends it inside a "use"
// text). Connection and environment messages share the global list; the list is cleared when
// a connect starts, and a statement's list when one of its calls starts, so that the messages
// of one call are all kept.
#include <cstring>
#include <string>

#include "driver/sqlbuild.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_conn.h"
#include "util/alloc.h"
#include "util/secret.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr int32_t kNoOsError = -1;

// The list (and error mark) a message of proc belongs to: the statement whose record is the
// connection's user data, else the global list. A dead connection's messages (the death
// itself among them) stay with its statement too: the statement's call is the one that
// fails, and its list is where the application asks why; the global list is read only for
// connection and environment handles.
void TargetOf(DBPROCESS* proc, ErrorList** list, int32_t** mark) {
  auto* c = proc != nullptr ? static_cast<MssCursor*>(dbgetuserdata(proc)) : nullptr;
  if (c != nullptr) {
    *list = &c->prefix.messages;
    *mark = &c->serverError;
  } else {
    *list = &mss_State().global;
    *mark = nullptr;
  }
}

int OnMessage(DBPROCESS* proc, DBINT number, int /*state*/, int severity, char* text,
              char* /*server*/, char* /*procedure*/, int /*line*/) {
  if (mss_Settings().debug)
    LOGMSG(LOG_DEBUG, " *%2u: %s (%d)", static_cast<unsigned>(severity), text ? text : "",
           static_cast<int>(number));
  ErrorList* list = nullptr;
  int32_t* mark = nullptr;
  TargetOf(proc, &list, &mark);
  syb_PostServerMessage(list, mark, number, severity, text);
  return 0;
}

int OnError(DBPROCESS* proc, int severity, int number, int osError, char* text, char* osText) {
  if (mss_Settings().debug)
    LOGMSG(LOG_DEBUG, "**%2u: %s (%d)", static_cast<unsigned>(severity), text ? text : "", number);
  ErrorList* list = nullptr;
  int32_t* mark = nullptr;
  TargetOf(proc, &list, &mark);
  syb_PostLibraryError(list, number, text);
  if (osError != kNoOsError)
    LOGMSG(LOG_ERROR, "  operating system error %d (%s)", osError, osText ? osText : "");
  return INT_CANCEL;
}

ErrorCode ConnPost(ErrorCode code, const char* text = nullptr) {
  ERR_PostText(&mss_State().global, code, 0, text);
  return code;
}

void FreeConnRecord(MssConn* conn) {
  if (conn->login != nullptr) dbloginfree(conn->login);
  ut_SecretDrop(conn->password);
  ut_Free(conn->user);
  ut_Free(conn->database);
  ut_Free(conn->server);
  ut_Free(conn);
}

// Applies the connect options (syb_ParseConnectOptions): -L language and -H host go to the
// login, -S names the server, -C changes nothing. 16 on no memory.
ErrorCode ReadConnectOptions(MssConn* conn, const char* text) {
  SybConnectOptions o;
  if (syb_ParseConnectOptions(text, &o) != ERR_SUCCESS) return ERR_S1001;
  if (o.hasLanguage) dbsetlname(conn->login, o.language.c_str(), DBSETLANG);
  if (o.hasHost) dbsetlname(conn->login, o.host.c_str(), DBSETHOST);
  return syb_TakeServer(o, &conn->server) ? ERR_SUCCESS : ERR_S1001;
}

ErrorCode FreeCursorFallback(CursorHandle handle) {
  return mss_FreeCursor(handle);
}

// Runs fn on every statement of conn; 15 when one of them failed (the statement's messages
// copied to the global list), else 0.
template <typename Fn>
ErrorCode EachStatement(MssConn* conn, Fn fn) {
  ErrorCode result = ERR_SUCCESS;
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  HandleTable* cursors = &mss_State().cursors;
  while (HT_Next(cursors, &index, &handle, &object)) {
    auto* c = static_cast<MssCursor*>(object);
    if (c->conn != conn) continue;
    if (fn(c) != ERR_SUCCESS) {
      result = ERR_S1000;
      ErrorList& global = mss_State().global;
      const int32_t keep = global.keep;
      global.keep = 1;
      for (const ErrorRecord* r = c->prefix.messages.first; r != nullptr; r = r->next)
        if (ErrorRecord* copy = ERR_Copy(*r)) ERR_Append(&global, copy);
      global.keep = keep;
    }
  }
  return result;
}

ErrorCode ConnectionEvent(ConnHandle handle, MssEvent event) {
  MssConn* conn = mss_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  ERR_Clear(&mss_State().global);
  ErrorCode rc = EachStatement(conn, [event](MssCursor* c) {
    ERR_Clear(&c->prefix.messages);
    return mss_TransactionEvent(c, event);
  });
  if (rc != ERR_SUCCESS && ERR_Count(&mss_State().global) == 0) ConnPost(rc);
  return rc;
}

}  // namespace

void mss_InstallHandlers() {
  dbmsghandle(OnMessage);
  dberrhandle(OnError);
}

bool mss_IsReadOnly(const MssConn* conn) {
  return conn->readOnly != 0 || conn->accessMode != 0;
}

ErrorCode mss_SendText(MssCursor* c, const char* text) {
  if ((c->flags & MSS_RESULT_OPEN) != 0) {
    // The text ends the statement's result; its next fetch says so instead of ending quietly.
    mss_CloseResult(c);
    c->flags |= MSS_RESULT_ENDED;
  }
  c->flags |= MSS_TEXT_TO_QUEUE;
  const int32_t saved = c->serverError;
  c->serverError = 0;
  bool failed = dbcmd(c->proc, text) != SUCCEED || dbsqlexec(c->proc) != SUCCEED;
  if (!failed) {
    RETCODE r;
    while ((r = dbresults(c->proc)) == SUCCEED) dbcanquery(c->proc);
    failed = r != NO_MORE_RESULTS;
  }
  failed = failed || c->serverError != 0;
  if (failed) dbcancel(c->proc);  // nothing of the text is left to read
  c->serverError = saved;
  c->flags &= ~MSS_WORK_PENDING;
  if (failed) {
    LOGMSG(LOG_DEBUG, "transaction text failed: %s", text);
    if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, ERR_S1000);
    return ERR_S1000;
  }
  return ERR_SUCCESS;
}

ErrorCode mss_TransactionEvent(MssCursor* c, MssEvent event) {
  if (mss_IsReadOnly(c->conn)) {
    c->flags &= ~MSS_WORK_PENDING;
    return ERR_SUCCESS;
  }
  const bool open = (c->flags & MSS_TXN_OPEN) != 0;
  const bool work = (c->flags & MSS_WORK_PENDING) != 0;
  switch (event) {
    case MssEvent::Begin:
      if (open || c->conn->autocommit) return ERR_SUCCESS;
      c->flags |= MSS_TXN_OPEN;
      return mss_SendText(c, "begin transaction");
    case MssEvent::Commit:
    case MssEvent::Rollback:
      if (!work || !open) {
        c->flags &= ~MSS_WORK_PENDING;
        return ERR_SUCCESS;
      }
      return mss_SendText(c, event == MssEvent::Commit ? "commit transaction begin transaction"
                                                       : "rollback transaction begin transaction");
    case MssEvent::End:
      if (!open) return ERR_SUCCESS;
      c->flags &= ~MSS_TXN_OPEN;
      return mss_SendText(c, "commit transaction");
  }
  return ERR_SUCCESS;
}

ErrorCode mss_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(mss_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  MssState& st = mss_State();
  ERR_Clear(&st.global);
  auto* conn = static_cast<MssConn*>(ut_TryCalloc(1, sizeof(MssConn)));
  if (conn == nullptr) return ConnPost(ERR_S1001);
  const char* user = params->user != nullptr ? params->user : "";
  const char* password = params->password != nullptr ? params->password : "";
  const char* database = params->database != nullptr ? params->database : "";
  conn->user = ut_TryStrDup(user);
  conn->database = ut_TryStrDup(database);
  conn->login = dblogin();
  if (conn->user == nullptr || conn->database == nullptr || conn->login == nullptr) {
    FreeConnRecord(conn);
    return ConnPost(ERR_S1001);
  }
  if (database[0] != '\0' && !SB_IsIdentifier(database)) {
    FreeConnRecord(conn);
    return ConnPost(ERR_08004, "database name not accepted: not a plain identifier");
  }
  conn->readOnly = conn->accessMode = params->readOnly != 0;
  dbsetlname(conn->login, user, DBSETUSER);
  conn->password = ut_SecretKeep(password, std::strlen(password));
  if (conn->password == nullptr) {
    FreeConnRecord(conn);
    return ConnPost(ERR_S1001);
  }
  dbsetlname(conn->login, "Vantorel", DBSETAPP);
  dbsetlpacket(conn->login, kMssPacketSize);
  dbsetlname(conn->login, nullptr, DBSETCHARSET);  // no character set: the server's own
  if (params->options != nullptr && params->options[0] != '\0' &&
      ReadConnectOptions(conn, params->options) != ERR_SUCCESS) {
    FreeConnRecord(conn);
    return ConnPost(ERR_S1001);
  }
  // The trial connection: the login, the server and the database are checked once here.
  DBPROCESS* trial = mss_Open(conn);
  bool ok = trial != nullptr;
  if (ok && database[0] != '\0') ok = dbuse(trial, database) == SUCCEED;
  if (trial != nullptr) dbclose(trial);
  if (!ok) {
    FreeConnRecord(conn);
    if (ERR_Count(&st.global) == 0) ConnPost(ERR_08004);
    return ERR_08004;
  }
  // A read-only connection keeps its autocommit flag clear: it never sends a transaction.
  conn->autocommit = st.settings.noAutoCommit || conn->readOnly ? 0 : 1;
  conn->env = env;
  ErrorCode rc = HT_Alloc(&st.conns, out, conn);
  if (rc != ERR_SUCCESS) {
    FreeConnRecord(conn);
    *out = 0;
    return ConnPost(rc);
  }
  SKL_ConnectionOpened(env);
  return ERR_SUCCESS;
}

DBPROCESS* mss_Open(MssConn* conn) {
  dbsetlname(conn->login, conn->password, DBSETPWD);
  DBPROCESS* proc = dbopen(conn->login, conn->server);
  dbsetlname(conn->login, "", DBSETPWD);
  ut_ScrubStack();  // the open's calls left the password in their frames
  return proc;
}

ErrorCode mss_Disconnect(ConnHandle handle) {
  MssConn* conn = mss_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // A disconnect never commits: each open transaction is rolled back before its statement
  // goes (freeing a statement would commit it).
  EachStatement(conn, [](MssCursor* c) {
    if ((c->flags & MSS_TXN_OPEN) == 0) return ERR_SUCCESS;
    c->flags &= ~MSS_TXN_OPEN;
    return mss_SendText(c, "rollback transaction");
  });
  DRV_FreeConnectionCursors(mss_State().engine, &mss_State().cursors, conn,
                            &syb_CursorOfConn<MssCursor>, &FreeCursorFallback);
  SKL_ConnectionClosed(conn->env);
  HT_Free(&mss_State().conns, handle);
  FreeConnRecord(conn);
  return ERR_SUCCESS;
}

ErrorCode mss_Commit(ConnHandle conn) {
  return ConnectionEvent(conn, MssEvent::Commit);
}

ErrorCode mss_Rollback(ConnHandle conn) {
  return ConnectionEvent(conn, MssEvent::Rollback);
}

ErrorCode mss_SetConnOption(MssConn* conn, InfoId id, const void* value) {
  MssState& st = mss_State();
  if (id == INFO_CURRENT_QUALIFIER) {
    const char* name = static_cast<const char*>(value);
    if (name[0] == '\0') return ERR_SUCCESS;
    if (!SB_IsIdentifier(name)) return ConnPost(ERR_S1009, "database name not accepted");
    char* copy = ut_TryStrDup(name);
    if (copy == nullptr) return ConnPost(ERR_S1001);
    ErrorCode rc = EachStatement(conn, [name](MssCursor* c) {
      return dbuse(c->proc, name) == SUCCEED ? ERR_SUCCESS : ERR_IM006;
    });
    ut_Free(conn->database);
    conn->database = copy;
    return rc == ERR_SUCCESS ? rc : ConnPost(ERR_IM006);
  }
  if (INFO_Kind(id) != INFO_KIND_INT) return ConnPost(ERR_S1C00);
  const int32_t v = INFO_GetInt(value);
  if (id == INFO_OPT_AUTOCOMMIT) {
    // A connection opened read-only ignores the switch. One made read-only later by the
    // access mode still records it, so that switching the access mode back keeps what the
    // application asked for; its transactions are held back by the access mode meanwhile.
    if (conn->readOnly) return ERR_SUCCESS;
    ERR_Clear(&st.global);
    conn->autocommit = v != 0 ? 1 : 0;
    const MssEvent event = v != 0 ? MssEvent::End : MssEvent::Begin;
    ErrorCode rc = EachStatement(conn, [event](MssCursor* c) {
      ERR_Clear(&c->prefix.messages);
      return mss_TransactionEvent(c, event);
    });
    return rc;
  }
  if (id == INFO_OPT_ACCESS_MODE) {
    conn->accessMode = v != 0;
    return ERR_SUCCESS;
  }
  return ConnPost(ERR_S1C00);
}

ErrorCode mss_GetErrors(Handle h, MessageList* out) {
  MssState& st = mss_State();
  DriverErrorSource source{"SQL",  // "[SQL Server]..."
                           &st.cursors, &st.conns, &st.envs,
                           [](HandleKind kind, void* object) -> ErrorList* {
                             if (kind == HandleKind::Cursor)
                               return &static_cast<MssCursor*>(object)->prefix.messages;
                             return &mss_State().global;
                           }};
  return DRV_GetErrors(source, h, out);
}

}  // namespace vtr
