// sybc_conn.cpp - the Sybase driver's library context, connections, the transaction routine,
// the message callbacks and the connection options (sybc_AllocEnv ... sybc_GetErrors).
//
// The context is allocated by the first DRV_AllocEnv and dropped by the last DRV_FreeEnv;
// connections still open keep it (22). A connect stores its record as the connection's user
// data before anything is sent, so that the server's answer to "use" reaches the connect's
// messages; a refused "use" fails the connect (53) instead of leaving the client in the
// login's default database.
#include <cstring>
#include <string>

#include "driver/sqlbuild.h"
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_conn.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// Passed to both cs_ctx_alloc and ct_init, so the CS-Library and Client-Library layers of one
// context are set up for the same version.
constexpr CS_INT kVersion = 112;

// The list a message belongs to: the running statement's on its connection, else the
// connection's (its user data), else the environment's.
ErrorList* TargetOf(CS_CONNECTION* con) {
  SybcState& st = sybc_State();
  if (con == nullptr) return &st.envMessages;
  void* record = nullptr;
  // The user data is a pointer, so the address of a pointer and its size are passed, and the
  // library writes the stored SybcConn address into record.
  if (ct_con_props(con, CS_GET, CS_USERDATA, &record, sizeof record, nullptr) != CS_SUCCEED) {
    LOGMSG(LOG_ERROR, "ct_con_props( ,CS_USERDATA, ) failed");
    return nullptr;
  }
  auto* conn = static_cast<SybcConn*>(record);
  // No record is stored yet between ct_con_alloc and the property call in sybc_Connect; a message
  // raised there goes to the environment.
  if (conn == nullptr) return &st.envMessages;
  // The running statement gets the message when it runs on this same connection. A message for
  // another connection stays with that connection, even while a statement is active.
  if (st.active != nullptr && st.active->conn == conn) return &st.active->prefix.messages;
  return &conn->messages;
}

// Returns CS_SUCCEED on every path, because Client-Library treats another answer from this
// callback as a reason to give up the connection. Client-Library packs layer, origin, severity and
// number into msgnumber, and the mask keeps the number byte: 0x01010102 is posted as 2.
CS_RETCODE OnClientMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_CLIENTMSG* m) {
  if (m == nullptr) return CS_SUCCEED;
  if (sybc_State().settings.debug)
    LOGMSG(LOG_DEBUG, " *%2d: %s (%d)", static_cast<int>(m->severity), m->msgstring,
           static_cast<int>(m->msgnumber & 0xFF));
  if (m->osnumber != 0)
    LOGMSG(LOG_ERROR, "operating system error %d (%s)", static_cast<int>(m->osnumber),
           m->osstring);
  // The list is null when the connection's user data could not be read; the message is then left
  // out of the lists, and TargetOf has logged why.
  if (ErrorList* list = TargetOf(con))
    syb_PostServerMessage(list, nullptr, m->msgnumber & 0xFF, m->severity, m->msgstring);
  return CS_SUCCEED;
}

// Works like OnClientMessage but posts the number unmasked, since a server number is a plain
// integer: 2601 masked with 0xFF would turn into 41.
CS_RETCODE OnServerMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_SERVERMSG* m) {
  if (m == nullptr) return CS_SUCCEED;
  if (sybc_State().settings.debug)
    LOGMSG(LOG_DEBUG, " *%2d: %s (%d)", static_cast<int>(m->severity), m->text,
           static_cast<int>(m->msgnumber));
  if (ErrorList* list = TargetOf(con))
    syb_PostServerMessage(list, nullptr, m->msgnumber, m->severity, m->text);
  return CS_SUCCEED;
}

// CS-Library passes no connection here, so its messages have no narrower owner than the
// environment.
CS_RETCODE OnLibraryMessage(CS_CONTEXT*, CS_CLIENTMSG* m) {
  if (m == nullptr) return CS_SUCCEED;
  if (sybc_State().settings.debug)
    LOGMSG(LOG_DEBUG, " *%2d: %s (%d)", static_cast<int>(m->severity), m->msgstring,
           static_cast<int>(m->msgnumber & 0xFF));
  syb_PostServerMessage(&sybc_State().envMessages, nullptr, m->msgnumber & 0xFF, m->severity,
                        m->msgstring);
  return CS_SUCCEED;
}

// Gives back the code it posted, so that a caller can record the error and return it in one
// statement.
ErrorCode PostEnv(ErrorCode code, const char* text = nullptr) {
  ERR_PostText(&sybc_State().envMessages, code, 0, text);
  return code;
}

// Moves the messages of list to the environment's (a failed connect reports there).
void MoveToEnv(ErrorList* list) {
  ErrorList& env = sybc_State().envMessages;
  // The caller's keep setting is saved, held at 1 while the records are appended, and put back
  // afterwards.
  const int32_t keep = env.keep;
  env.keep = 1;
  // The environment gets copies, which outlive both the clearing of list below and the connection
  // record that holds it. A record that cannot be copied is skipped and the rest still go over.
  for (const ErrorRecord* r = list->first; r != nullptr; r = r->next)
    if (ErrorRecord* copy = ERR_Copy(*r)) ERR_Append(&env, copy);
  env.keep = keep;
  ERR_Clear(list);
}

// Also takes a half-built record from a failed connect: the zeroed allocation leaves unset handles
// null and connected false. The order matters, as Client-Library wants the command dropped and the
// connection closed before ct_con_drop.
void FreeConnRecord(SybcConn* conn) {
  if (conn->cmd != nullptr) ct_cmd_drop(conn->cmd);
  if (conn->con != nullptr) {
    if (conn->connected) ct_close(conn->con, CS_FORCE_CLOSE);
    ct_con_drop(conn->con);
  }
  // Cleared after the close and the drop, because those calls can still raise messages that the
  // callbacks append here through the user data.
  ERR_Clear(&conn->messages);
  ut_Free(conn->user);
  ut_Free(conn->database);
  ut_Free(conn->server);
  ut_Free(conn);
}

// Applies the connect options (syb_ParseConnectOptions): -H host goes to the connection's
// properties, -S names the server, -L and -C change nothing. 16 on no memory.
ErrorCode ReadConnectOptions(SybcConn* conn, const char* text) {
  SybConnectOptions o;
  if (syb_ParseConnectOptions(text, &o) != ERR_SUCCESS) return ERR_S1001;
  if (o.hasHost) {
    std::string host = o.host;  // the library takes a writable text
    // The host name is part of the login, so it has to be set before ct_connect; conn->con must
    // already be allocated when this runs.
    ct_con_props(conn->con, CS_SET, CS_HOSTNAME, host.data(), CS_NULLTERM, nullptr);
  }
  return syb_TakeServer(o, &conn->server) ? ERR_SUCCESS : ERR_S1001;
}

// Passed to DRV_FreeConnectionCursors by sybc_Disconnect as its way to free a cursor by handle.
ErrorCode FreeCursorFallback(CursorHandle handle) {
  return sybc_FreeCursor(handle);
}

// Reduces the two failures of sybc_SendText, a refused text (ERR_37000) and a broken send
// (ERR_S1000), to ERR_S1000 for the transaction texts.
ErrorCode Send(SybcConn* conn, const char* text) {
  ErrorCode rc = sybc_SendText(conn->cmd, text);
  return rc == ERR_SUCCESS ? rc : ERR_S1000;
}

}  // namespace

// Posts with severity 16, since messages of severity 0 are dropped instead of listed.
void sybc_PostNative(ErrorList* list, int32_t native, const char* text) {
  syb_PostServerMessage(list, nullptr, native, 16, text);
}

// readOnly is fixed at connect, while accessMode follows the access mode option. Setting that
// option to 0 therefore does not make a connection writable that was opened read-only.
bool sybc_IsReadOnly(const SybcConn* conn) {
  return conn->readOnly != 0 || conn->accessMode != 0;
}

// Sends text as one language command and reads its results to the end, so that cmd can take the
// next command. Answers ERR_S1000 when sending or reading breaks off and ERR_37000 when the server
// refused a statement in the text.
ErrorCode sybc_SendText(CS_COMMAND* cmd, const char* text) {
  if (ct_command(cmd, CS_LANG_CMD, const_cast<char*>(text), CS_NULLTERM, CS_UNUSED) !=
          CS_SUCCEED ||
      ct_send(cmd) != CS_SUCCEED) {
    LOGMSG(LOG_DEBUG, "sending failed: %s", text);
    return ERR_S1000;
  }
  bool failed = false;
  CS_INT type = 0;
  CS_RETCODE r;
  while ((r = ct_results(cmd, &type)) == CS_SUCCEED) {
    // A failed statement does not end the loop, because the results that follow it must still be
    // read. With two statements of which the first fails, the second is still processed and the
    // answer is ERR_37000.
    if (type == CS_CMD_FAIL) failed = true;
    // These result types carry rows, which must be fetched or cancelled before ct_results can go
    // on. CS_CANCEL_CURRENT discards this one result and keeps those behind it.
    if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT || type == CS_PARAM_RESULT ||
        type == CS_STATUS_RESULT)
      ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
  }
  // CS_END_RESULTS is the regular end; after another code the rest of the command is cancelled
  // before the failure is reported.
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
    return ERR_S1000;
  }
  return failed ? ERR_37000 : ERR_SUCCESS;
}

// Sends a transaction text only when the state calls for it. Under manual commit, two changes that
// both request Begin send one "begin transaction": the first sets txnOpen and the second finds it
// set. Commit then clears it, and a second Commit sends nothing. The flags change before the text
// is sent, so they keep their new values even if the send fails.
ErrorCode sybc_Transact(SybcConn* conn, SybcTxn request) {
  // Returns before autocommit is touched, so the flag keeps the 0 of the zeroed record. The test
  // is on readOnly, not accessMode, so a connection switched to read access later still sends its
  // transaction texts.
  if (conn->readOnly) return ERR_SUCCESS;
  switch (request) {
    case SybcTxn::AutoOn:
      conn->autocommit = 1;
      // Work left open under manual commit is kept, never lost at close.
      if (!conn->txnOpen) return ERR_SUCCESS;
      conn->txnOpen = 0;
      return Send(conn, "commit transaction");
    case SybcTxn::AutoOff:
      // Repeating AutoOff under manual commit leaves the open work alone; the rollback below is
      // reached only when leaving autocommit.
      if (!conn->autocommit) return ERR_SUCCESS;
      conn->autocommit = 0;
      if (!conn->txnOpen) return ERR_SUCCESS;
      conn->txnOpen = 0;
      return Send(conn, "rollback transaction");
    case SybcTxn::Begin:
      if (conn->txnOpen) return ERR_SUCCESS;
      conn->txnOpen = 1;
      return Send(conn, "begin transaction");
    case SybcTxn::Commit:
      if (!conn->txnOpen) return ERR_SUCCESS;
      conn->txnOpen = 0;
      return Send(conn, "commit transaction");
    case SybcTxn::Rollback:
      // A distinct code, which sybc_Rollback turns into success for the client.
      if (conn->autocommit) return ERR_S1C00;
      if (!conn->txnOpen) return ERR_SUCCESS;
      conn->txnOpen = 0;
      return Send(conn, "rollback transaction");
  }
  return ERR_S1000;
}

ErrorCode sybc_AllocEnv(const AllocEnvArgs* args, EnvHandle* out) {
  SybcState& st = sybc_State();
  const bool fresh = st.context == nullptr;
  if (fresh) {
    CS_CONTEXT* ctx = nullptr;
    if (cs_ctx_alloc(kVersion, &ctx) != CS_SUCCEED) {
      LOGMSG(LOG_ERROR, "cs_ctx_alloc() failed");
      return PostEnv(ERR_S1000);
    }
    const char* failed = nullptr;
    // The CS-Library callback goes in first, so that problems in the following steps can already
    // be reported. The chain stops at the first step that fails and keeps its text for the log.
    if (cs_config(ctx, CS_SET, CS_MESSAGE_CB, reinterpret_cast<CS_VOID*>(&OnLibraryMessage),
                  CS_UNUSED, nullptr) != CS_SUCCEED)
      failed = "cs_config( ,CS_MESSAGE_CB, ) failed";
    else if (ct_init(ctx, kVersion) != CS_SUCCEED)
      failed = "ct_init() failed";
    else if (ct_callback(ctx, nullptr, CS_SET, CS_CLIENTMSG_CB,
                         reinterpret_cast<CS_VOID*>(&OnClientMessage)) != CS_SUCCEED)
      failed = "ct_callback( CS_CLIENTMSG_CB ) failed";
    else if (ct_callback(ctx, nullptr, CS_SET, CS_SERVERMSG_CB,
                         reinterpret_cast<CS_VOID*>(&OnServerMessage)) != CS_SUCCEED)
      failed = "ct_callback( CS_SERVERMSG_CB ) failed";
    if (failed != nullptr) {
      LOGMSG(LOG_ERROR, "%s", failed);
      // Client-Library has to be shut down with ct_exit before its context can be dropped.
      ct_exit(ctx, CS_FORCE_EXIT);
      cs_ctx_drop(ctx);
      return PostEnv(ERR_S1000);
    }
    // Stored only after every step has succeeded; after a failure it stays null and the next call
    // builds a new context.
    st.context = ctx;
  }
  ErrorCode rc = DRV_AllocEnv(sybc_Traits(), args, out);
  if (rc == ERR_SUCCESS && fresh) {
    // The context's user data is the environment record (a whole pointer); a context
    // without it is shut down again and the environment refused.
    EnvRecord* env = SKL_EnvRecord(sybc_Traits(), *out);
    if (cs_config(st.context, CS_SET, CS_USERDATA, &env, sizeof env, nullptr) != CS_SUCCEED) {
      LOGMSG(LOG_ERROR, "cs_config( ,CS_USERDATA, ) failed");
      // Gives back the reference just taken and, with it, the context. It also clears the
      // environment's messages, which is why the error is posted after it.
      sybc_FreeEnv(*out);
      *out = 0;
      return PostEnv(ERR_S1000);
    }
  }
  return rc;
}

ErrorCode sybc_FreeEnv(EnvHandle env) {
  SybcState& st = sybc_State();
  ErrorCode rc = DRV_FreeEnv(sybc_Traits(), env);
  // The context goes with the last reference. After two allocations the first free succeeds but
  // leaves the record in place, so the context stays; the free that removes the record gets here.
  if (rc == ERR_SUCCESS && st.skeletonEnv.record == nullptr && st.context != nullptr) {
    // Both calls run and their results are judged afterwards, so a failed ct_exit does not skip
    // the drop.
    const bool ok = ct_exit(st.context, CS_FORCE_EXIT) == CS_SUCCEED;
    const bool dropped = cs_ctx_drop(st.context) == CS_SUCCEED;
    st.context = nullptr;
    ERR_Clear(&st.envMessages);
    if (!ok || !dropped) return ERR_S1000;
  }
  return rc;
}

ErrorCode sybc_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  SybcState& st = sybc_State();
  EnvRecord* env = SKL_EnvRecord(sybc_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr || st.context == nullptr)
    return ERR_S1009;
  // Old messages are removed so that the count taken in fail covers this attempt alone.
  ERR_Clear(&st.envMessages);
  // The zeroed record is what lets FreeConnRecord be called from any point below.
  auto* conn = static_cast<SybcConn*>(ut_TryCalloc(1, sizeof(SybcConn)));
  if (conn == nullptr) return PostEnv(ERR_S1001);
  const char* user = params->user != nullptr ? params->user : "";
  const char* password = params->password != nullptr ? params->password : "";
  const char* database = params->database != nullptr ? params->database : "";
  conn->user = ut_TryStrDup(user);
  conn->database = ut_TryStrDup(database);
  if (conn->user == nullptr || conn->database == nullptr) {
    FreeConnRecord(conn);
    return PostEnv(ERR_S1001);
  }
  // The name goes into a "use" text: only a plain identifier, never a second statement.
  if (database[0] != '\0' && !SB_IsIdentifier(database)) {
    FreeConnRecord(conn);
    return PostEnv(ERR_08004, "database name not accepted: not a plain identifier");
  }
  conn->readOnly = conn->accessMode = params->readOnly != 0;
  conn->env = env;
  if (ct_con_alloc(st.context, &conn->con) != CS_SUCCEED) {
    FreeConnRecord(conn);
    return PostEnv(ERR_S1001);
  }
  SybcConn* self = conn;
  if (ct_con_props(conn->con, CS_SET, CS_USERDATA, &self, sizeof self, nullptr) != CS_SUCCEED) {
    LOGMSG(LOG_ERROR, "ct_con_props( ,CS_USERDATA, ) failed");
    FreeConnRecord(conn);
    return PostEnv(ERR_S1000);
  }
  ct_con_props(conn->con, CS_SET, CS_USERNAME, const_cast<char*>(user), CS_NULLTERM, nullptr);
  ct_con_props(conn->con, CS_SET, CS_PASSWORD, const_cast<char*>(password), CS_NULLTERM, nullptr);
  ct_con_props(conn->con, CS_SET, CS_APPNAME, const_cast<char*>("Vantorel"), CS_NULLTERM,
               nullptr);
  if (params->options != nullptr && params->options[0] != '\0' &&
      ReadConnectOptions(conn, params->options) != ERR_SUCCESS) {
    FreeConnRecord(conn);
    return PostEnv(ERR_S1001);
  }
  // The one way out for failures from the login on. Messages are moved before the record holding
  // them is freed, and the driver's own code is posted only when neither library nor server left a
  // message. The caller gets the code either way.
  auto fail = [&](ErrorCode code) {
    MoveToEnv(&conn->messages);
    FreeConnRecord(conn);
    if (ERR_Count(&st.envMessages) == 0) PostEnv(code);
    return code;
  };
  // Without an -S option the server is null, and Client-Library falls back to the DSQUERY
  // environment variable.
  const CS_RETCODE connected =
      ct_connect(conn->con, conn->server, conn->server != nullptr ? CS_NULLTERM : 0);
  // The connection is made once: the library keeps no password past its login.
  ct_con_props(conn->con, CS_CLEAR, CS_PASSWORD, nullptr, CS_UNUSED, nullptr);
  // Tested after the password is cleared, so a refused login clears it too.
  if (connected != CS_SUCCEED) return fail(ERR_08004);
  conn->connected = true;
  if (ct_cmd_alloc(conn->con, &conn->cmd) != CS_SUCCEED) return fail(ERR_S1001);
  if (database[0] != '\0') {
    const std::string use = std::string("use ") + database;
    if (sybc_SendText(conn->cmd, use.c_str()) != ERR_SUCCESS) return fail(ERR_08004);
  }
  // A read-only connection keeps its autocommit flag clear: it never sends a transaction.
  ErrorCode rc = sybc_Transact(conn, st.settings.noAutoCommit ? SybcTxn::AutoOff : SybcTxn::AutoOn);
  if (rc != ERR_SUCCESS) return fail(rc);
  // Runs after "use" and the transaction mode are in place; its outcome does not decide the
  // connect.
  if (!st.settings.initSql.empty()) sybc_RunInitialSql(conn, st.settings.initSql.c_str());
  CS_INT on = 1;
  if (ct_options(conn->con, CS_SET, CS_OPT_QUOTED_IDENT, &on, CS_UNUSED, nullptr) != CS_SUCCEED)
    LOGMSG(LOG_WARNING, "Could not set quoted identifier on");
  // Long values whole up to what a cell carries; a longer one is seen and reported.
  if (sybc_SendText(conn->cmd, syb_TextSizeCommand().c_str()) != ERR_SUCCESS)
    LOGMSG(LOG_WARNING, "Could not set the text size");
  // Messages left by the set-up steps are dropped, so the client starts with an empty list.
  ERR_Clear(&conn->messages);
  // The handle is given out last, so a lookup cannot find a connection that is still being set up.
  rc = HT_Alloc(&st.conns, out, conn);
  if (rc != ERR_SUCCESS) {
    *out = 0;
    return fail(rc);
  }
  // Counts the connection on the environment; until it is closed, the last free is refused with
  // ERR_S1010.
  SKL_ConnectionOpened(env);
  return ERR_SUCCESS;
}

ErrorCode sybc_Disconnect(ConnHandle handle) {
  SybcConn* conn = sybc_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Must come before the cursors and the record are freed, as the text is sent on the connection's
  // own command.
  if (conn->txnOpen && !conn->readOnly) {
    conn->txnOpen = 0;
    Send(conn, "rollback transaction");
  }
  // Cursors go first, since each holds a command on this connection and must not outlive it.
  DRV_FreeConnectionCursors(sybc_State().engine, &sybc_State().cursors, conn,
                            &syb_CursorOfConn<SybcCursor>, &FreeCursorFallback);
  SKL_ConnectionClosed(conn->env);
  // The handle leaves the table before its record is freed, so that no lookup can return freed
  // memory.
  HT_Free(&sybc_State().conns, handle);
  FreeConnRecord(conn);
  return ERR_SUCCESS;
}

ErrorCode sybc_Commit(ConnHandle handle) {
  SybcConn* conn = sybc_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  ERR_Clear(&conn->messages);
  ErrorCode rc = sybc_Transact(conn, SybcTxn::Commit);
  // The bare code is posted only when the server gave no message of its own.
  if (rc != ERR_SUCCESS && ERR_Count(&conn->messages) == 0) ERR_Post(&conn->messages, rc);
  return rc;
}

ErrorCode sybc_Rollback(ConnHandle handle) {
  SybcConn* conn = sybc_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  ERR_Clear(&conn->messages);
  ErrorCode rc = sybc_Transact(conn, SybcTxn::Rollback);
  if (rc == ERR_S1C00) return ERR_SUCCESS;  // autocommit: nothing to roll back
  if (rc != ERR_SUCCESS && ERR_Count(&conn->messages) == 0) ERR_Post(&conn->messages, rc);
  return rc;
}

ErrorCode sybc_SetConnOption(SybcConn* conn, InfoId id, const void* value) {
  if (id == INFO_CURRENT_QUALIFIER) {
    const char* name = static_cast<const char*>(value);
    if (!SB_IsIdentifier(name)) {
      ERR_PostText(&conn->messages, ERR_S1009, 0, "database name not accepted");
      return ERR_S1009;
    }
    // Copied before anything is sent: if memory runs out, the server has not changed database and
    // conn->database still matches it.
    char* copy = ut_TryStrDup(name);
    if (copy == nullptr) return ERR_S1001;
    const std::string use = std::string("use ") + name;
    ErrorCode rc = sybc_SendText(conn->cmd, use.c_str());
    if (rc == ERR_S1000) {
      ut_Free(copy);
      ERR_Post(&conn->messages, ERR_IM006);
      return ERR_IM006;
    }
    // The stored name changes only once the server has accepted the "use".
    if (rc == ERR_SUCCESS) {
      ut_Free(conn->database);
      conn->database = copy;
    } else {
      ut_Free(copy);
    }
    return ERR_SUCCESS;
  }
  // The kind is checked before the value is read, because value points to an integer only for
  // items of that kind.
  if (INFO_Kind(id) != INFO_KIND_INT) return ERR_S1C00;
  const int32_t v = INFO_GetInt(value);
  if (id == INFO_OPT_AUTOCOMMIT) {
    ERR_Clear(&conn->messages);
    return sybc_Transact(conn, v != 0 ? SybcTxn::AutoOn : SybcTxn::AutoOff);
  }
  if (id == INFO_OPT_ACCESS_MODE) {
    conn->accessMode = v != 0;
    return ERR_SUCCESS;
  }
  return ERR_S1C00;
}

ErrorCode sybc_GetErrors(Handle h, MessageList* out) {
  SybcState& st = sybc_State();
  // DRV_GetErrors is given the three handle tables and a function that turns a found object into
  // its message list. The casts rely on kind matching the table the object came from; an
  // environment has its messages in the shared state, so its object is not used.
  DriverErrorSource source{"Sybase",  // "[Sybase Server]..."
                           &st.cursors, &st.conns, &st.envs,
                           [](HandleKind kind, void* object) -> ErrorList* {
                             if (kind == HandleKind::Cursor)
                               return &static_cast<SybcCursor*>(object)->prefix.messages;
                             if (kind == HandleKind::Connection)
                               return &static_cast<SybcConn*>(object)->messages;
                             return &sybc_State().envMessages;
                           }};
  return DRV_GetErrors(source, h, out);
}

}  // namespace vtr
