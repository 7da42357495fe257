// ing_conn.cpp - the OpenIngres driver's connections and transactions: the runtime's error
// and message handlers, the driver's error records, connect (open or join the one
// database), disconnect, commit, rollback, the transaction machine with its autocommit delay,
// and the initial SQL file run statement by statement.
//
// The handlers write to standard error (the agent's log or /dev/null), the message always an
// argument. The connect flags come from the client's options text: only the words of an
// allow-list pass (none selects a user, role or group or names a file); another word answers
// 53 naming it. A joining connect presents the opening one's user (the join rule); the
// password is never used, as the runtime connects under the agent's own identity.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/initsql.h"
#include "drivers/ingres/ing_internal.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

IISQLCA gConnCa;

const char* const kAllowedFlags[] = {"-l", "+w", "-w", "+Y", "-Y", "-numeric_overflow=ignore",
                                     "-numeric_overflow=warn", "-numeric_overflow=fail"};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c > 0 && c < 32); }

// The runtime's error text made into the driver's message: its first sentence with every run
// of blanks and control characters folded to one blank, then ". (code)"; a text of code
// -41300 stays whole (trailing blanks and control characters off), then " (code)". A sentence
// ends at a "." followed by a blank, a control character or the end of the text: the point of
// a number inside the text ("The value 1000000.5 does not fit DECIMAL(8,2).") ends none.
std::string MessageOf(const std::string& text, int32_t code) {
  std::string m;
  if (code == ING_E_WHOLE) {
    m = text;
    while (!m.empty() && (Blank(m.back()) || static_cast<unsigned char>(m.back()) < 32)) m.pop_back();
    m += " (" + std::to_string(code) + ")";
    return m;
  }
  size_t dot = text.find('.');
  while (dot != std::string::npos && dot + 1 < text.size() && !Blank(text[dot + 1])) dot = text.find('.', dot + 1);
  std::string first = text.substr(0, dot);
  bool inBlank = false;
  for (char c : first) {
    if (Blank(c)) {
      if (!inBlank) m += ' ';
      inBlank = true;
    } else {
      m += c;
      inBlank = false;
    }
  }
  while (!m.empty() && m.back() == ' ') m.pop_back();
  m += ". (" + std::to_string(code) + ")";
  return m;
}

int ErrorHandler() {
  char text[kIngInquireMax + 1] = {};
  int32_t code = 0;
  IILQisInqSqlio(nullptr, 1, ING_STRING, sizeof text, text, ING_INQ_ERRORTEXT);
  IILQisInqSqlio(nullptr, 1, ING_INT, 4, &code, ING_INQ_ERRORNO);
  IngState& s = ing_State();
  s.lastErrorText = MessageOf(text, code);
  s.lastErrorCode = code;
  std::fprintf(stderr, "** %s\n", s.lastErrorText.c_str());
  return 0;
}

int MessageHandler() {
  char text[kIngInquireMax + 1] = {};
  int32_t number = 0;
  IILQisInqSqlio(nullptr, 1, ING_STRING, sizeof text, text, ING_INQ_MESSAGETEXT);
  IILQisInqSqlio(nullptr, 1, ING_INT, 4, &number, ING_INQ_MESSAGENUMBER);
  std::fprintf(stderr, "*  %s (%ld)\n", text, static_cast<long>(number));
  return 0;
}

// Splits the options text into at most 12 words (two blanks in a row give an empty word;
// the twelfth keeps the rest).
std::vector<std::string> Words(const char* options) {
  std::vector<std::string> out;
  if (options == nullptr) return out;
  std::string_view t(options);
  size_t at = 0;
  while (at <= t.size() && static_cast<int>(out.size()) < kIngMaxFlags - 1) {
    size_t end = at;
    while (end < t.size() && !Blank(t[end])) ++end;
    if (end >= t.size()) {
      if (at < t.size()) out.emplace_back(t.substr(at));
      return out;
    }
    out.emplace_back(t.substr(at, end - at));
    at = end + 1;
  }
  if (at < t.size()) out.emplace_back(t.substr(at));
  return out;
}

bool AllowedFlag(const std::string& w) {
  if (w.empty()) return true;
  for (const char* a : kAllowedFlags) {
    if (w == a) return true;
  }
  return false;
}

// ing_Connect of the embedded-SQL layer: CONNECT with the flags and the identity query.
int32_t OpenDatabase(const char* database, const std::vector<std::string>& words) {
  IILQshSetHandler(1, ErrorHandler);
  IILQshSetHandler(5, MessageHandler);
  std::vector<const char*> flags;
  for (const std::string& w : words) flags.push_back(w.c_str());
  IIsqInit(&gConnCa);
  IIsqConnect(database, static_cast<int32_t>(flags.size()), flags.data());
  if (gConnCa.sqlcode != 0) return gConnCa.sqlcode;
  char db[kIngIdentityBuffer] = {}, user[kIngIdentityBuffer] = {};
  IIsqInit(&gConnCa);
  IIsqMods(1);
  IIwritio(0, nullptr, 0, 0, "select dbmsinfo('database'), dbmsinfo('username')");
  if (IIretinit() == 1 && gConnCa.sqlcode >= 0) {
    while (IInextget() == 1) {
      IIgetdomio(nullptr, 1, ING_STRING, sizeof db, db);
      IIgetdomio(nullptr, 1, ING_STRING, sizeof user, user);
    }
  }
  IIsqFlush();
  if (gConnCa.sqlcode < 0) {
    int32_t code = gConnCa.sqlcode;
    IIsqInit(&gConnCa);
    IIsqDisconnect();
    return code;
  }
  IngState& s = ing_State();
  s.dbOpen = true;
  s.openDatabase = db;
  s.userName = user;
  return 0;
}

ErrorCode TxnEnd(bool commit, ErrorList* list) {
  IngState& s = ing_State();
  ing_MarkTxnEnd();
  IIsqInit(&gConnCa);
  if (commit) IIsqCommit(); else IIsqRollback();
  s.workPending = false;
  s.statementCounter = 0;
  if (gConnCa.sqlcode < 0) {
    LOGMSG(LOG_ERROR, "%s", commit ? "commit work failed" : "rollback work failed");
    if (list != nullptr) ing_PostError(list);
    return ERR_S1000;
  }
  return ERR_SUCCESS;
}

void CloseDatabase() {
  IngState& s = ing_State();
  IIsqInit(&gConnCa);
  IIsqDisconnect();
  if (gConnCa.sqlcode < 0) LOGMSG(LOG_ERROR, "%s", "disconnect failed");
  s.dbOpen = false;
  s.openDatabase.clear();
  s.userName.clear();
  DRV_JoinClear(&s.login);
}

bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const IngCursor*>(cursor)->conn == conn;
}

}  // namespace

int32_t ing_Code() { return gConnCa.sqlcode; }

// The classes of the runtime's error numbers (compared by their low 16 bits); any other
// answers the caller's fallback.
constexpr NativeState kIngStates[] = {
    {static_cast<int16_t>(ING_E_SYNTAX & 0xFFFF), ERR_37000},
    {static_cast<int16_t>(ING_E_DATATYPE & 0xFFFF), ERR_37000},
    {static_cast<int16_t>(ING_E_NO_TABLE & 0xFFFF), ERR_S0002},
    {static_cast<int16_t>(ING_E_NO_COLUMN & 0xFFFF), ERR_S0022},
    {static_cast<int16_t>(ING_E_DUPLICATE & 0xFFFF), ERR_23000},
    {static_cast<int16_t>(ING_E_NOT_NULL & 0xFFFF), ERR_23000},
    {static_cast<int16_t>(ING_E_CONVERT & 0xFFFF), ERR_22005},
    {static_cast<int16_t>(ING_E_RANGE & 0xFFFF), ERR_22003},
    {static_cast<int16_t>(ING_E_LENGTH & 0xFFFF), ERR_22001},
    {static_cast<int16_t>(ING_E_DATE & 0xFFFF), ERR_22008},
    {static_cast<int16_t>(ING_E_DEADLOCK & 0xFFFF), ERR_40001},
    {static_cast<int16_t>(ING_E_NOT_CONNECTED & 0xFFFF), ERR_08S01},
};

ErrorCode ing_SqlcodeToError(int32_t code, ErrorCode fallback) {
  auto low = static_cast<int16_t>(code & 0xFFFF);
  if (low == 0) return ERR_SUCCESS;
  return ERR_StateOf(kIngStates, low, fallback);
}

void ing_PostError(ErrorList* list) {
  IngState& s = ing_State();
  std::string text = s.lastErrorText.substr(0, kIngErrorTextMax);
  ErrorCode code = ing_SqlcodeToError(s.lastErrorCode, ERR_S1000);
  if (code == ERR_SUCCESS) code = ERR_S1000;
  ERR_PostText(list, code, s.lastErrorCode, text.c_str());
}

ErrorCode ing_Post(ErrorList* list, ErrorCode code) {
  ERR_Post(list, code);
  return code;
}

ErrorCode ing_PostText(ErrorList* list, ErrorCode code, const char* text) {
  ERR_PostText(list, code, 0, text);
  return code;
}

void ing_ReadDelay() {
  IngState& s = ing_State();
  if (s.delayRead) return;
  s.delayRead = true;
  s.autocommitDelay = 0;
  const char* v = ut_GetEnv("AUTOCOMMITDELAY");
  if (v == nullptr || *v == '\0') return;
  int32_t n = 0;
  auto r = std::from_chars(v, v + std::strlen(v), n);
  if (r.ec != std::errc() || *r.ptr != '\0' || n < 0) {
    LOGMSG(LOG_WARNING, "AUTOCOMMITDELAY %s is not a count of statements; 0 is used", v);
    return;
  }
  s.autocommitDelay = n;
}

void ing_MarkTxnEnd() {
  IngState& s = ing_State();
  ++s.transactionEnds;
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&s.cursors, &index, &handle, &object)) {
    auto* c = static_cast<IngCursor*>(object);
    bool reading = (c->prefix.stmtFlags & ING_CURSOR_OPEN) != 0 &&
                   (c->prefix.stmtFlags & ING_END) == 0;
    uint32_t rowCount = c->rowCount, totalRows = c->totalRows;
    ing_CloseResult(c);
    c->rowCount = rowCount;  // what the statement did stays readable
    c->totalRows = totalRows;
    c->prefix.stmtFlags |= ING_END | ING_PREPARE_AGAIN;
    if (reading) c->prefix.stmtFlags |= ING_CLOSED_BY_TXN;
  }
}

void ing_TxnUse(const IngConn* conn) {
  ing_State().autocommitOn = conn->autocommit != 0;
}

bool ing_OtherInManualCommit(const IngConn* conn) {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&ing_State().conns, &index, &handle, &object)) {
    const auto* other = static_cast<const IngConn*>(object);
    if (other != conn && other->autocommit == 0) return true;
  }
  return false;
}

ErrorCode ing_Txn(int event, ErrorList* list) {
  IngState& s = ing_State();
  if (!s.dbOpen) return ERR_SUCCESS;
  switch (event) {
    case 1: {
      ErrorCode rc = TxnEnd(true, list);
      s.autocommitOn = true;
      return rc;
    }
    case 2: s.autocommitOn = false; return ERR_SUCCESS;
    case 3:
      if (!s.autocommitOn) {
        s.workPending = true;
        return ERR_SUCCESS;
      }
      if (s.autocommitDelay <= 0) return TxnEnd(true, list);
      if (++s.statementCounter < static_cast<uint32_t>(s.autocommitDelay)) {
        s.workPending = true;
        return ERR_SUCCESS;
      }
      return TxnEnd(true, list);
    case 4: return ERR_SUCCESS;
    case 5:
    case 6: return TxnEnd(true, list);
    case 7: return TxnEnd(false, list);
    default: return ERR_S1000;
  }
}

ErrorCode ing_AllocEnv(const AllocEnvArgs* args, EnvHandle* out) {
  ErrorCode rc = DRV_AllocEnv(ing_Traits(), args, out);
  if (rc == ERR_SUCCESS) ing_ReadDelay();
  return rc;
}

ErrorCode ing_Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(ing_Traits(), envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  IngState& s = ing_State();
  auto* conn = static_cast<IngConn*>(ut_TryCalloc(1, sizeof(IngConn)));
  if (conn == nullptr) return ing_Post(&env->messages, ERR_S1001);
  const char* database = params->database != nullptr && *params->database ? params->database : "default";
  conn->readOnly = conn->accessMode = params->readOnly != 0;
  const char* user = params->user != nullptr ? params->user : "";
  if (s.dbOpen) {
    if (ut_StrCaseCmp(s.openDatabase.c_str(), database) != 0) {
      LOGMSG(LOG_ERROR, "%s", "mapping rule setup incorrect for ingres agent");
      LOGMSG(LOG_ERROR, "%s", "please specify 'ReUse = ifsame database, ifsame user'");
      ut_Free(conn);
      return DRV_JoinRefuse(&env->messages, s.openDatabase.c_str(),
                            "another database was asked for");
    }
    if (DRV_JoinCheck(&s.login, s.login.database, user, nullptr, &env->messages) != ERR_SUCCESS) {
      LOGMSG(LOG_ERROR, "%s", "mapping rule setup incorrect for ingres agent");
      LOGMSG(LOG_ERROR, "%s", "please specify 'ReUse = ifsame database, ifsame user'");
      ut_Free(conn);
      return ERR_08004;
    }
  } else {
    std::vector<std::string> words = Words(params->options);
    for (const std::string& w : words) {
      if (!AllowedFlag(w)) {
        std::string m = "the connect option '" + w + "' is not allowed";
        ERR_PostText(&env->messages, ERR_08004, 0, m.c_str());
        ut_Free(conn);
        return ERR_08004;
      }
    }
    if (OpenDatabase(database, words) != 0) {
      ing_PostError(&env->messages);
      ut_Free(conn);
      return ERR_08004;
    }
    if (DRV_JoinOpen(&s.login, s.openDatabase.c_str(), user, nullptr, false) != ERR_SUCCESS ||
        (conn->database = ut_TryStrDup(database)) == nullptr) {
      CloseDatabase();
      ut_Free(conn);
      return ing_Post(&env->messages, ERR_S1001);
    }
  }
  conn->autocommit = s.settings.noAutoCommit ? 0 : 1;
  // The first connection sets the database's mode; a connection joining ends nothing of the
  // work the others have open (each change picks the mode of its own connection).
  if (env->connectionCount == 0) ing_Txn(conn->autocommit ? 1 : 2, nullptr);
  conn->sequence = static_cast<uint16_t>(env->connectionCount);
  conn->env = env;
  ConnHandle handle = 0;
  if (HT_Alloc(&s.conns, &handle, conn) != ERR_SUCCESS) {
    ut_Free(conn->database);
    ut_Free(conn);
    if (HT_LiveCount(&s.conns) == 0) CloseDatabase();
    return ing_Post(&env->messages, ERR_S1001);
  }
  SKL_ConnectionOpened(env);
  *out = handle;
  if (!s.settings.initSql.empty()) ing_RunInitialSql(conn, s.settings.initSql.c_str());
  return ERR_SUCCESS;
}

ErrorCode ing_Disconnect(ConnHandle handle) {
  IngConn* conn = ing_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  IngState& s = ing_State();
  // The connection's statements go with it (through the cursor layer's slot when one is
  // registered, so its keysets go too).
  DRV_FreeConnectionCursors(s.engine, &s.cursors, conn, &CursorOfConn, &ing_FreeCursor);
  HT_Free(&s.conns, handle);
  SKL_ConnectionClosed(conn->env);
  if (HT_LiveCount(&s.conns) == 0) {
    ing_Txn(5, nullptr);  // a failure is logged; the disconnect goes on
    CloseDatabase();
  }
  ERR_Clear(&conn->messages);
  ut_Free(conn->database);
  ut_Free(conn);
  return ERR_SUCCESS;
}

ErrorCode ing_Commit(ConnHandle handle) {
  IngConn* conn = ing_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  return ing_Txn(6, &conn->messages);
}

ErrorCode ing_Rollback(ConnHandle handle) {
  IngConn* conn = ing_LookupConn(handle);
  if (conn == nullptr) return ERR_S1009;
  return ing_Txn(7, &conn->messages);
}

// The file's statements (split by DRV_RunInitialSql, as for the Informix driver) are translated
// as client texts and run one by one, each change committed; a failure is logged and the next
// one runs.
void ing_RunInitialSql(IngConn* conn, const char* name) {
  DRV_RunInitialSql(name, kIngInitSqlMax, [conn](const std::string& path, const std::string& one) {
    StmtText t{};
    if (ing_Translate(&t, one.c_str(), false) != ERR_SUCCESS || t.nativeText == nullptr) {
      LOGMSG(LOG_ERROR, "preparation of %s failed", path.c_str());
    } else if (ing_ExecuteImmediate(t.nativeText) < 0) {
      LOGMSG(LOG_ERROR, "%s: %s", path.c_str(), ing_State().lastErrorText.c_str());
    } else if (t.kind != STMT_QUERY) {
      ing_TxnUse(conn);
      ing_Txn(3, &conn->messages);
    }
    ESC_FreeText(&t);
  });
}

}  // namespace vtr
