// ora_conn.cpp - Oracle connections and the pool of shared logins (ora_Connect,
// ora_Disconnect, ora_Commit, ora_Rollback).
//
// The pool maps a group key to the group of logins of one user, password and database. The
// key is the MD5 digest of the three texts, each preceded by its 4-byte length, so that
// ("SCOT", "TTIGER") and ("SCOTT", "TIGER") differ; a group is reused only when its stored
// texts equal the connection's. Within a group the last login of the chain is reused while
// its use count is below the sharing limit; else a new one is appended.
//
// ORACLE_SID is set in the process's own environment list (ut_SetEnv), which the interface
// reads through the stand-in's environment hook: never with setenv once threads run.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/env.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/options.h"
#include "util/secret.h"
#include "util/strutil.h"

namespace vtr {
namespace {

HashTable* gPool = nullptr;
int32_t gSharingLimit = 0;  // 0: not read yet
uint32_t gLogins = 0;

void GroupKey(const char* user, const char* password, const char* database, uint8_t key[16]) {
  MD5Context context;
  MD5Init(&context);
  for (const char* s : {user, password, database}) {
    uint32_t n = static_cast<uint32_t>(std::strlen(s));
    uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    MD5Update(&context, length, sizeof length);
    MD5Update(&context, s, n);
  }
  MD5Final(key, &context);
  ut_Wipe(&context, sizeof context);  // it held the password's last bytes
}

void FreeGroup(OraGroup* group) {
  ut_SecretDrop(group->password);
  delete group;
}

// A new login to the database ORACLE_SID names; null with *rc the Oracle number on failure
// (its data area copied to *failed).
OraLogin* NewLogin(const char* user, const char* password, Lda_Def* failed) {
  auto* login = static_cast<OraLogin*>(ut_TryCalloc(1, sizeof(OraLogin)));
  if (login == nullptr) return nullptr;
  sword rc = orlon(&login->lda, login->hda, user, -1, password, -1, 0);
  if (rc != 0) {
    *failed = login->lda;
    if (failed->rc == 0) failed->rc = rc;
    ut_Free(login);
    return nullptr;
  }
  ++gLogins;
  return login;
}

// Finds or makes the login for a connection. 0, or 53 with the Oracle number in *failed, or
// 16.
ErrorCode GetLogin(const char* user, const char* password, const char* database, OraLogin** out,
                   Lda_Def* failed) {
  *out = nullptr;
  *failed = Lda_Def{};
  if (gPool == nullptr) gPool = hash_Create(kOraPoolBuckets, 16);
  int32_t limit = ora_SharingLimit();
  uint8_t key[16];
  GroupKey(user, password, database, key);
  auto* group = static_cast<OraGroup*>(hash_Get(gPool, key));
  if (group != nullptr &&
      (group->user != user || std::strcmp(group->password, password) != 0 ||
       group->database != database)) {
    // Another group holds this key: the connection gets a login of its own, outside the pool.
    OraLogin* own = NewLogin(user, password, failed);
    if (own == nullptr) return failed->rc != 0 ? ERR_08004 : ERR_S1001;
    own->useCount = 1;
    *out = own;
    return ERR_SUCCESS;
  }
  if (group != nullptr) {
    OraLogin* last = group->first;
    while (last != nullptr && last->next != nullptr) last = last->next;
    if (last != nullptr && last->useCount < limit) {
      ++last->useCount;
      *out = last;
      return ERR_SUCCESS;
    }
    OraLogin* login = NewLogin(user, password, failed);
    if (login == nullptr) return failed->rc != 0 ? ERR_08004 : ERR_S1001;
    login->group = group;
    OraLogin** tail = &group->first;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = login;
    login->backLink = tail;
    login->useCount = 1;
    *out = login;
    return ERR_SUCCESS;
  }
  OraLogin* login = NewLogin(user, password, failed);
  if (login == nullptr) return failed->rc != 0 ? ERR_08004 : ERR_S1001;
  group = new (std::nothrow) OraGroup{};
  // The group keeps its password (the next connect of the group is compared with it) in a
  // block of its own that a core file leaves out.
  if (group != nullptr) group->password = ut_SecretKeep(password, std::strlen(password));
  if (group == nullptr || group->password == nullptr || hash_Put(gPool, key, group) != 0) {
    if (group != nullptr) ut_SecretDrop(group->password);
    delete group;
    ologof(&login->lda);
    ut_Free(login);
    --gLogins;
    return ERR_S1001;
  }
  std::memcpy(group->key, key, sizeof key);
  group->user = user;
  group->database = database;
  group->first = login;
  login->group = group;
  login->backLink = &group->first;
  login->useCount = 1;
  *out = login;
  return ERR_SUCCESS;
}

// Reads the connect options text: -Q takes a value and is accepted; anything else is
// skipped with a WARNING.
void ReadConnectOptions(const char* text) {
  int count = 0;
  char** words = nullptr;
  std::string line = std::string("connect ") + text;
  if (ut_BuildArgv(line.c_str(), &count, &words) != 0) return;
  int savedErr = g_opterr;
  g_opterr = 0;
  g_optind = 0;
  int letter = 0;
  while ((letter = getopt(count, words, "Q:")) != -1) {
    if (letter != 'Q') LOGMSG(LOG_WARNING, "invalid connect option specified");
  }
  g_optind = 0;
  g_opterr = savedErr;
  ut_FreeArgv(words);
}

ErrorCode FreeCursorFallback(CursorHandle handle) {
  return ora_FreeCursor(handle);
}

bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const OraCursor*>(cursor)->conn == conn;
}

void FreeConnRecord(OraConn* conn) {
  ERR_Clear(&conn->messages);
  ut_Free(conn->userName);
  ut_Free(conn->database);
  ut_Free(conn);
}

ErrorCode EndTransaction(ConnHandle handle, sword (*call)(Lda_Def*), const char* name) {
  OraConn* conn = ora_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  conn->lda.rc = 0;
  if (call(&conn->lda) == 0) return ERR_SUCCESS;
  int32_t number = conn->lda.rc;
  LOGMSG(LOG_DEBUG, "%s failed (ORA-%05d)", name, static_cast<int>(number));
  if (number == 0) return ora_Post(&conn->messages, ERR_S1000);
  ora_PostError(&conn->messages, &conn->lda, number);
  return ora_MapError(number, ERR_S1000);
}

}  // namespace

bool ora_EnvSwitch(const char* name, const char* letters) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return false;
  char c = static_cast<char>(ut_ToLower(value[0]));
  for (const char* l = letters; *l != '\0'; ++l) {
    if (ut_ToLower(*l) == c) return true;
  }
  return false;
}

int32_t ora_SharingLimit() {
  if (gSharingLimit == 0) {
    const char* value = std::getenv("MULTIPLEX_LDA");
    long n = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    gSharingLimit = n < 1 ? 1 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
  }
  return gSharingLimit;
}

void ora_ReleaseLogin(OraLogin* login) {
  if (login == nullptr || --login->useCount > 0) return;
  if (ologof(&login->lda) != 0)
    LOGMSG(LOG_WARNING, "logoff failed (ORA-%05d)", static_cast<int>(login->lda.rc));
  OraGroup* group = login->group;
  if (group != nullptr) {
    *login->backLink = login->next;
    if (login->next != nullptr) login->next->backLink = login->backLink;
    if (group->first == nullptr) {
      hash_Delete(gPool, group->key);
      FreeGroup(group);
    }
  }
  explicit_bzero(login, sizeof *login);
  ut_Free(login);
  --gLogins;
}

uint32_t ora_LiveLogins() {
  return gLogins;
}

void ora_ResetPool() {
  if (gPool != nullptr) {
    for (size_t b = 0; b < gPool->bucketCount; ++b) {
      for (HashEntry* e = gPool->buckets[b]; e != nullptr; e = e->next) {
        auto* group = static_cast<OraGroup*>(e->value);
        while (group->first != nullptr) {
          OraLogin* login = group->first;
          group->first = login->next;
          ologof(&login->lda);
          ut_Free(login);
          --gLogins;
        }
        FreeGroup(group);
      }
    }
    hash_Destroy(gPool);
    gPool = nullptr;
  }
  gSharingLimit = 0;
}

ErrorCode ora_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(ora_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  auto* conn = static_cast<OraConn*>(ut_TryCalloc(1, sizeof(OraConn)));
  if (conn == nullptr) return ora_Post(&env->messages, ERR_S1001);
  // Defaults: no user is the empty name; no password, or an empty one, a single blank.
  if ((params->user == nullptr && DRV_ReplaceText(&params->user, "") != ERR_SUCCESS) ||
      ((params->password == nullptr || params->password[0] == '\0') &&
       DRV_ReplaceText(&params->password, " ") != ERR_SUCCESS) ||
      (conn->userName = ut_TryStrDup(params->user)) == nullptr) {
    FreeConnRecord(conn);
    return ora_Post(&env->messages, ERR_S1001);
  }
  if (params->database != nullptr && params->database[0] != '\0') {
    if (ut_SetEnv("ORACLE_SID", params->database) != 0) {
      FreeConnRecord(conn);
      return ora_PostText(&env->messages, ERR_08004, "database name not accepted");
    }
  } else {
    const char* sid = ut_GetEnv("ORACLE_SID");
    if (DRV_ReplaceText(&params->database, sid != nullptr ? sid : "") != ERR_SUCCESS) {
      FreeConnRecord(conn);
      return ora_Post(&env->messages, ERR_S1001);
    }
  }
  conn->database = ut_TryStrDup(params->database != nullptr ? params->database : "");
  if (conn->database == nullptr) {
    FreeConnRecord(conn);
    return ora_Post(&env->messages, ERR_S1001);
  }
  conn->readOnly = conn->accessMode = params->readOnly;
  if (params->options != nullptr && params->options[0] != '\0')
    ReadConnectOptions(params->options);

  Lda_Def failed{};
  ErrorCode rc =
      GetLogin(params->user, params->password, params->database, &conn->login, &failed);
  if (rc != ERR_SUCCESS) {
    if (failed.rc != 0)
      ora_PostError(&env->messages, &failed, failed.rc);
    else
      ERR_Post(&env->messages, rc);
    FreeConnRecord(conn);
    return rc;
  }
  conn->lda = conn->login->lda;
  conn->env = env;

  conn->autocommit = ora_Settings().noAutoCommit ? 0 : 1;
  conn->lda.rc = 0;
  if ((conn->autocommit ? ocon(&conn->lda) : ocof(&conn->lda)) != 0) {
    int32_t number = conn->lda.rc;
    rc = ora_MapError(number, ERR_S1000);
    ora_PostError(&env->messages, &conn->lda, number);
    if (ERR_Count(&env->messages) == 0) ERR_Post(&env->messages, rc);
    ora_ReleaseLogin(conn->login);
    FreeConnRecord(conn);
    return rc;
  }
  OraState& st = ora_State();
  st.quotedIdentifiers = ora_EnvSwitch("VTR_ORA_QUOTED_IDENTIFIERS", "YT");
  st.countProcParams = ora_EnvSwitch("VTR_ORA_COUNT_PROC_PARMS", "YT");

  rc = HT_Alloc(&st.conns, out, conn);
  if (rc != ERR_SUCCESS) {
    ora_ReleaseLogin(conn->login);
    FreeConnRecord(conn);
    *out = 0;
    return ora_Post(&env->messages, rc);
  }
  SKL_ConnectionOpened(env);
  if (const std::string& initSql = ora_Settings().initSql; !initSql.empty())
    ora_RunInitialSql(conn, initSql.c_str());
  return ERR_SUCCESS;
}

ErrorCode ora_Disconnect(ConnHandle handle) {
  OraConn* conn = ora_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Cursors the client left behind go first, while the login still stands.
  DRV_FreeConnectionCursors(ora_State().engine, &ora_State().cursors, conn, &CursorOfConn,
                            &FreeCursorFallback);
  conn->lda.rc = 0;
  if (orol(&conn->lda) != 0)
    LOGMSG(LOG_WARNING, "rollback at disconnect failed (ORA-%05d)",
           static_cast<int>(conn->lda.rc));
  ora_ReleaseLogin(conn->login);
  SKL_ConnectionClosed(conn->env);
  HT_Free(&ora_State().conns, handle);
  FreeConnRecord(conn);
  return ERR_SUCCESS;
}

ErrorCode ora_Commit(ConnHandle conn) {
  return EndTransaction(conn, ocom, "commit");
}

ErrorCode ora_Rollback(ConnHandle conn) {
  return EndTransaction(conn, orol, "rollback");
}

}  // namespace vtr
