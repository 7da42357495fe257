// pro_conn.cpp - the Progress driver's environment (the runtime's start and its record-lock
// wait), connections under logical names, and transactions.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/join.h"
#include "drivers/progress/pro_internal.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"

namespace vtr {
namespace {

// Compares addresses only, so the connection record must still exist, and not have been replaced,
// while its cursors are being freed.
bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const ProCursor*>(cursor)->conn == conn;
}

ErrorCode FreeCursorFallback(CursorHandle handle) {
  return pro_FreeCursor(handle);
}

// A text that would become a runtime option or split into words.
bool UnsafeWord(const char* text) {
  // A missing text is accepted, since pro_ConnectLine simply leaves it out. The cast keeps bytes
  // above 127 from turning negative and being taken for control characters.
  if (text == nullptr || text[0] == '\0') return false;
  if (text[0] == '-') return true;
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ') return true;
  return false;
}

// The handle selects where an error message goes, not what is ended: the runtime's transaction
// spans all connections.
ErrorCode EndTransaction(ConnHandle handle, bool commit) {
  ProConn* conn = pro_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Cleared first so that the test below sees the outcome of this call and not the status of an
  // earlier statement.
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  if (commit)
    sim::pro::Commit();
  else
    sim::pro::Rollback();
  int32_t status = pro_Status();
  // Only a negative status is a failure; a positive one is treated as success.
  if (status < 0) {
    pro_PostStatus(&conn->messages, status);
    return ERR_S1000;
  }
  pro_DrainMessages();
  return ERR_SUCCESS;
}

// A connection of this agent made by another user than user, or null.
const ProConn* OpenConnOfAnotherUser(const char* user) {
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  while (HT_Next(&pro_State().conns, &index, &h, &object)) {
    const auto* open = static_cast<const ProConn*>(object);
    if (open->user != user) return open;
  }
  return nullptr;
}

}  // namespace

// Logs the wait at its first second too, so that the log shows a wait as it begins.
int pro_LockWait(int event, const char* user, const char* place) {
  // Called again and again while a record is locked, sleeping one step each time, so waited counts
  // roughly seconds. The answer -1 goes on waiting and 0 gives up. With a limit of 5 the sixth
  // call gives up, and waited is left at -1 instead of a count.
  ProState& st = pro_State();
  if (event != 1) return -event;
  int answer = -1;
  if (++st.waited > st.lockTimeout) {
    LOGMSG(LOG_DEBUG, "User %s at %s has a record locked: Timeout occured.", user, place);
    st.waited = -1;
    answer = 0;
  } else if (st.waited % 10 == 0 || st.waited == 1) {
    LOGMSG(LOG_DEBUG, "User %s at %s has a record locked: Waiting ...", user, place);
  }
  std::this_thread::sleep_for(kProLockWaitStep);
  return answer;
}

ErrorCode pro_AllocEnv(const AllocEnvArgs* args, EnvHandle* out) {
  const DriverTraits& t = pro_Traits();
  ProState& st = pro_State();
  if (out == nullptr) return ERR_S1009;
  // The runtime is started once per process, so a later environment only goes through the
  // skeleton.
  if (st.skeletonEnv.record != nullptr) return DRV_AllocEnv(t, args, out);
  *out = 0;
  std::string line = args != nullptr && args->serverOptions != nullptr ? args->serverOptions : "";
  line += " -NL ";
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  // No environment handle exists yet to hold messages, so the runtime's texts go to the log.
  if (sim::pro::Start(line.c_str(), "OP") != 0) {
    std::string m;
    while (sim::pro::NextMessage(m)) LOGMSG(LOG_ERROR, "%s", m.c_str());
    return ERR_08004;
  }
  pro_DrainMessages();
  st.runtimeStarted = true;
  sim::pro::SetLockCallback(pro_LockWait);
  st.lockTimeout = kProLockTimeoutDefault;
  // A value of 45 is used as it is, 9999 is cut to 3600, and 0 or a text that is no number gives
  // 120.
  if (const char* v = ut_GetEnv("DEADLOCK_TIMEOUT"); v != nullptr) {
    long n = std::strtol(v, nullptr, 10);
    st.lockTimeout = n < 1 ? kProLockTimeoutLow : (n > kProLockTimeoutDefault ? kProLockTimeoutDefault
                                                                              : static_cast<int32_t>(n));
  }
  if (st.lockTimeout >= kProLockTimeoutDefault) {
    sim::pro::SetLockMode(2);
    LOGMSG(LOG_DEBUG, "Disabled timeout lock callback");
  } else {
    sim::pro::SetLockMode(1);
    LOGMSG(LOG_DEBUG, "Enabled lock callback with %d second timeout", st.lockTimeout);
  }
  // If the skeleton fails, the runtime is stopped again so that the next attempt starts from the
  // beginning.
  ErrorCode rc = DRV_AllocEnv(t, args, out);
  if (rc != ERR_SUCCESS) {
    sim::pro::Stop();
    st.runtimeStarted = false;
  }
  return rc;
}

ErrorCode pro_FreeEnv(EnvHandle env) {
  ProState& st = pro_State();
  // Must be worked out before DRV_FreeEnv, which changes the use count and the record it reads.
  bool last = st.skeletonEnv.record != nullptr && st.skeletonEnv.useCount == 1 &&
              HT_Lookup(&st.envs, env) == st.skeletonEnv.record;
  ErrorCode rc = DRV_FreeEnv(pro_Traits(), env);
  if (rc == ERR_SUCCESS && last && st.runtimeStarted) {
    sim::pro::Stop();
    pro_DrainMessages();
    st.runtimeStarted = false;
  }
  return rc;
}

// With database sports, logical name pro1, user u1 and neither options nor password the line is "
// sports -ld pro1 -U u1 ". A password without a user is left out. The options are not checked and
// may hold several words.
bool pro_ConnectLine(const char* options, const char* database, const char* logical,
                     const char* user, const char* password, std::string& line) {
  if (UnsafeWord(user) || UnsafeWord(password) || UnsafeWord(database)) return false;
  // The whole line's room first: a growth would leave the password in a freed block.
  size_t room = 16;
  // Eight characters per part is more than any switch and blanks added around it, so the later
  // appends fit the reserved room.
  for (const char* part : {options, database, logical, user, password})
    room += part != nullptr ? std::strlen(part) + 8 : 0;
  line.reserve(room);
  line = options != nullptr ? options : "";
  line += " ";
  line += database != nullptr ? database : "";
  if (logical != nullptr) {
    line += " -ld ";
    line += logical;
  }
  line += " ";
  if (user != nullptr && user[0] != '\0') {
    line += "-U ";
    line += user;
    line += " ";
    if (password != nullptr && password[0] != '\0') {
      line += "-P ";
      line += password;
      line += " ";
    }
  }
  // A line that is too long is still in the caller's string, password included, so the caller has
  // to wipe it on failure too.
  return line.size() <= kProConnectLineMax;
}

// Tries 1, 2, 3 and so on against the open connections: with 1 and 3 in use it returns 2. The
// number counts as taken only once the connection is in the table.
uint32_t pro_FreeLogicalNumber() {
  for (uint32_t n = 1;; ++n) {
    bool used = false;
    uint32_t index = 0;
    Handle h = 0;
    void* object = nullptr;
    while (!used && HT_Next(&pro_State().conns, &index, &h, &object))
      used = static_cast<ProConn*>(object)->number == n;
    if (!used) return n;
  }
}

// Until the handle exists, errors are posted on the environment, and each failing path deletes the
// record and leaves *out at 0.
ErrorCode pro_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(pro_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  auto* conn = new (std::nothrow) ProConn{};
  if (conn == nullptr) return pro_Post(&env->messages, ERR_S1001);
  const char* user = params->user != nullptr ? params->user : "";
  const char* password = params->password != nullptr ? params->password : "";
  // The runtime holds one transaction for all its connections: a second connection works
  // inside the first one's, so it must be the same user.
  if (const ProConn* other = OpenConnOfAnotherUser(user)) {
    delete conn;
    return DRV_JoinRefuse(&env->messages, other->database.c_str(), "another user");
  }
  conn->user = user;
  conn->readOnly = conn->accessMode = params->readOnly;
  if (const char* tv = ut_GetEnv("TABLEVIEW"); tv != nullptr && tv[0] != '\0')
    conn->tableViewPath = tv;
  conn->number = pro_FreeLogicalNumber();
  conn->logical = "pro" + std::to_string(conn->number);
  conn->database = params->database != nullptr ? params->database : "";
  // The name the runtime knows the connection by, used for the disconnect and as the default
  // catalog owner. With a table view no logical name is passed, so it is the database's own.
  conn->runtimeName = conn->tableViewPath.empty() ? conn->logical : conn->database;
  std::string line;
  if (!pro_ConnectLine(params->options, conn->database.c_str(),
                       conn->tableViewPath.empty() ? conn->logical.c_str() : nullptr, user,
                       password, line)) {
    // The full capacity is wiped, not just the current length, so no part of the password stays
    // behind in the buffer.
    ut_Wipe(line.data(), line.capacity());
    delete conn;
    return pro_PostText(&env->messages, ERR_08004,
                        "user, password or database not accepted for the connect line");
  }
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  int rc = sim::pro::Connect(line.c_str());
  ut_Wipe(line.data(), line.capacity());
  if (rc != 0) {
    pro_PostStatus(&env->messages, rc);
    delete conn;
    return ERR_08004;
  }
  pro_DrainMessages();
  conn->autocommit = pro_Settings().noAutoCommit ? 0 : 1;
  conn->env = env;
  // Entered in the table only after the runtime has connected, so a failure here has to disconnect
  // again.
  ErrorCode hrc = HT_Alloc(&pro_State().conns, out, conn);
  if (hrc != ERR_SUCCESS) {
    sim::pro::Disconnect(conn->runtimeName.c_str());
    pro_DrainMessages();
    delete conn;
    *out = 0;
    return pro_Post(&env->messages, hrc);
  }
  // Counted only once nothing can fail any more; pro_Disconnect makes the matching
  // SKL_ConnectionClosed call.
  SKL_ConnectionOpened(env);
  // The agent's initial SQL file is accepted; this driver runs none.
  return ERR_SUCCESS;
}

ErrorCode pro_Disconnect(ConnHandle handle) {
  ProConn* conn = pro_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Cursors go first, while the connection they point to is still alive.
  DRV_FreeConnectionCursors(pro_State().engine, &pro_State().cursors, conn, &CursorOfConn,
                            &FreeCursorFallback);
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  // Pending work is committed, not rolled back, and because the transaction is shared this
  // includes the work of the other open connections.
  sim::pro::Commit();
  sim::pro::Disconnect(conn->runtimeName.c_str());
  pro_DrainMessages();
  SKL_ConnectionClosed(conn->env);
  ERR_Clear(&conn->messages);
  // The handle is removed before the record is deleted, so the table never holds a pointer to
  // freed memory.
  HT_Free(&pro_State().conns, handle);
  delete conn;
  return ERR_SUCCESS;
}

ErrorCode pro_Commit(ConnHandle conn) {
  return EndTransaction(conn, true);
}

ErrorCode pro_Rollback(ConnHandle conn) {
  return EndTransaction(conn, false);
}

}  // namespace vtr
