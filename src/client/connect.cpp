// connect.cpp - environment and connection call handlers; see connect.h.
#include "client/connect.h"

#include <cstring>
#include <vector>

#include "client/build_config.h"
#include "client/connstr.h"
#include "client/textarg.h"
#include "client/trace.h"
#include "util/alloc.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Answers 0 (done) with the input itself as the completed string, so without an installed resolver
// a connect works on exactly what the caller passed.
int IdentityResolver(void*, const std::string& in, uint16_t, std::string* completed) {
  *completed = in;
  return 0;
}

// Shared by every connection. It is never null, because cli_SetDataSourceResolver swaps a null for
// IdentityResolver; DriverConnectHandler therefore calls it without a check.
DataSourceResolver g_resolver = IdentityResolver;

// Records the code and gives back the error answer, so a handler can leave with one return
// statement. It dereferences conn, which is why handlers test for a null connection first.
int16_t Fail(Conn* conn, ErrorCode code) {
  conn->error = code;
  return kRcError;
}

// Stands in for a connect string that is not set: neither a %s in a trace nor a string_view may be
// given a null pointer.
const char* Shown(const char* text) {
  return text ? text : "";
}

// Replaces a connect string of the connection with a copy of value.
bool SetField(char** field, std::string_view value) {
  // One byte more than the value. That last byte is not written below, so the terminator is the
  // zero the allocation came with.
  auto* copy = static_cast<char*>(ut_TryCalloc(value.size() + 1, 1));
  if (!copy) return false;
  std::memcpy(copy, value.data(), value.size());
  // Freed only once the copy exists: a failed allocation leaves the old text in place, and value
  // may even point into the old text.
  ut_Free(*field);
  *field = copy;
  return true;
}

// Copies text into out (outMax bytes with the zero). 0 when it fits (or out is null:
// only the length is asked), 1 with 19 (S1004) when cut; *full gets the whole length.
int16_t CopyOut(std::string_view text, char* out, SQLLEN outMax, SQLLEN* full, ErrorCode* error) {
  *full = static_cast<SQLLEN>(text.size());
  // *full is already set at this point, so a caller that passes no buffer still learns the length.
  if (!out) return kRcSuccess;
  // Without room for even the zero nothing is written to out; this test also keeps the subtraction
  // below from wrapping round to a huge size.
  if (outMax <= 0) {
    *error = ERR_S1004;
    return kRcSuccessInfo;
  }
  // One byte is kept for the zero. With "SALES" and outMax 4, room is 3: out gets "SAL" and a
  // zero, *full is 5 and the answer is 1. With outMax 6 the text fits whole.
  size_t room = static_cast<size_t>(outMax) - 1;
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  if (n < text.size()) {
    *error = ERR_S1004;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

// Holds a length at what the caller's 16-bit field can carry: 40000 becomes 32767 instead of
// wrapping to a negative number. Only the upper side is checked, as lengths from CopyOut are not
// negative.
SQLSMALLINT ClampSmall(SQLLEN value) {
  return value > INT16_MAX ? INT16_MAX : static_cast<SQLSMALLINT>(value);
}

// The completed connect string into the caller's buffer after a successful connect.
int16_t CompletedOut(Conn* conn, const std::string& completed, char* out, SQLSMALLINT outMax,
                     SQLSMALLINT* outLength) {
  SQLLEN full = 0;
  ErrorCode error = ERR_SUCCESS;
  int16_t rc = CopyOut(completed, out, outMax, &full, &error);
  // Set before the truncation is looked at, so the caller gets the full length whether the text
  // was cut or not.
  if (outLength) *outLength = ClampSmall(full);
  if (rc == kRcSuccessInfo) conn->error = error;  // the connection stays connected
  return rc;
}

// Writes just the bytes of an SQLUINTEGER. memcpy makes no demand on the alignment of the caller's
// pointer.
void PutUInt(void* value, SQLUINTEGER v) {
  std::memcpy(value, &v, sizeof v);
}

// Copies an option text for GetConnectOptionHandler, which has no length argument: the caller's
// buffer must hold kOptionTextBytes. A null text is answered as an empty one, and a cut text gives
// answer 1 with the code on the connection.
int16_t PutText(Conn* conn, const char* text, void* value) {
  SQLLEN full = 0;
  ErrorCode error = ERR_SUCCESS;
  int16_t rc = CopyOut(Shown(text), static_cast<char*>(value), kOptionTextBytes, &full, &error);
  if (rc == kRcSuccessInfo) conn->error = error;
  return rc;
}

// Walks the connection's statement list and stops at the first one with an open result; a
// connection without statements answers false.
bool AnyResultOpen(const Conn* conn) {
  for (const Stmt* s = conn->firstStmt; s; s = s->next)
    if (s->flags & ST_RESULT_OPEN) return true;
  return false;
}

// Sets or clears one of the connection's flags.
void SetConnFlag(Conn* conn, uint16_t flag, bool on) {
  if (on)
    conn->flags |= flag;
  else
    conn->flags &= static_cast<uint16_t>(~flag);
}

// ReadOnly of the connect string: the connection's flag, or 08001 with a message naming the
// key and the values it takes.
ErrorCode TakeReadOnly(Conn* conn, const char* value) {
  bool yes = false;
  // A value that is not understood leaves the flag as it was and adds the message before the code
  // is returned, so the caller only has to record the code.
  if (!ConnStrYesNo(value, &yes)) {
    ConnAddMessage(conn, (std::string("ReadOnly takes ") + kYesNoValues + "[SQLSTATE:08001]").c_str(),
                   0);
    return ERR_08001;
  }
  SetConnFlag(conn, CN_READONLY, yes);
  return ERR_SUCCESS;
}

// The connect strings of a completed ODBC connect string.
bool ReadKeys(Conn* conn, const std::string& completed) {
  std::string v;
  struct {
    const char* key;
    char** field;
  } const keys[] = {
      {"DSN", &conn->cn_dsn},        {"UID", &conn->cn_uid},
      {"PWD", &conn->cn_pwd},        {"DATABASE", &conn->cn_dbpath},
      {"OPTIONS", &conn->cn_dbopts}, {"SERVERTYPE", &conn->cn_svtype},
      {"HOST", &conn->cn_dbhost},    {"PROTOCOL", &conn->cn_protocol},
  };
  // Each pass replaces one field, reusing v for the value. A failed copy ends the loop with the
  // earlier fields already replaced; DriverConnectHandler then frees all the strings.
  for (const auto& k : keys) {
    ConnStrGetValue(completed, k.key, &v);
    bool ok = SetField(k.field, v);
    // Done before ok is tested, so the password is wiped from v even when the copy failed.
    if (k.field == &conn->cn_pwd && !v.empty()) explicit_bzero(v.data(), v.size());
    if (!ok) return false;
  }
  // The second spelling is looked up only when the first is not found, so SVOPTIONS wins if a
  // string has both.
  if (!ConnStrGetValue(completed, "SVOPTIONS", &v)) ConnStrGetValue(completed, "ServerOptions", &v);
  if (!SetField(&conn->cn_svopts, v)) return false;
  ConnStrGetValue(completed, "FETCHBUFFERSIZE", &v);
  conn->cn_fetchSize = cli_FetchSizeFromText(v.c_str());
  return true;
}

// Shared by both connect paths. The user name and password fields are left out of these lines.
void TraceConnStrings(const Conn* conn) {
  TraceMessage("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", Shown(conn->cn_dbpath),
               Shown(conn->cn_dbopts), (conn->flags & CN_READONLY) ? 1 : 0);
  TraceMessage("cn_fetchSize=%d cn_dbhost=[%s] cn_svtype=[%s]",
               static_cast<int>(conn->cn_fetchSize), Shown(conn->cn_dbhost),
               Shown(conn->cn_svtype));
}

}  // namespace

void cli_SetDataSourceResolver(DataSourceResolver resolver) {
  // A null puts the default back, which keeps g_resolver callable.
  g_resolver = resolver ? resolver : IdentityResolver;
}

int32_t cli_FetchSizeFromText(const char* text) {
  if (!text) return kDefaultFetchSize;
  const char* p = text;
  while (ut_IsSpace(*p)) ++p;
  // At least one digit must follow the leading spaces, so "", "-5" and "+5" all give the default.
  if (*p < '0' || *p > '9') return kDefaultFetchSize;  // a sign or anything else
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits stop being added once value is above the maximum, so a number of any length cannot
    // overflow: "70000000" stays at 700000 or less and is then held at the maximum. The loop still
    // steps over the remaining digits so that the check for trailing text works.
    if (value <= kMaxFetchSize) value = value * 10 + (*p - '0');
    ++p;
  }
  while (ut_IsSpace(*p)) ++p;
  // Only spaces may follow the number: "12 " gives 12, while "12x" and "0" give the default.
  if (*p != '\0' || value < 1) return kDefaultFetchSize;
  return value > kMaxFetchSize ? kMaxFetchSize : static_cast<int32_t>(value);
}

int16_t AllocEnvHandler(Handle* out) {
  if (!out) return kRcError;
  *out = 0;
  // No environment exists yet to hold an error code, so a failure shows only in the answer and in
  // the zero handle.
  Envr* envr = EnvrOpen();
  if (!envr) return kRcError;
  envr->state = kStateReady;
  *out = envr->handle;
  return kRcSuccess;
}

int16_t AllocConnectHandler(Envr* envr, Handle* out) {
  if (!envr) return kRcInvalidHandle;
  // Tested after envr, because the code for a missing out pointer is stored on the environment.
  if (!out) {
    envr->error = ERR_S1009;
    return kRcError;
  }
  *out = 0;
  Conn* conn = ConnAlloc(envr);
  if (!conn) return kRcError;
  *out = conn->handle;
  return kRcSuccess;
}

int16_t AllocStmtHandler(Conn* conn, Handle* out) {
  if (!conn) return kRcInvalidHandle;
  if (!out) return Fail(conn, ERR_S1009);
  *out = 0;
  // *out is zeroed before this test, so a caller refused here does not keep an old handle value.
  if (conn->state != kConnConnected) return Fail(conn, ERR_08003);
  Stmt* stmt = StmtAlloc(conn);
  if (!stmt) return kRcError;
  *out = stmt->handle;
  return kRcSuccess;
}

// Turns the three arguments into a connect string and hands it to DriverConnectHandler, so both
// ways to connect share the resolver, the key reading and the open.
int16_t ConnectHandler(Conn* conn, const char* dsn, SQLSMALLINT dsnLength, const char* uid,
                       SQLSMALLINT uidLength, const char* pwd, SQLSMALLINT pwdLength) {
  if (!conn) return kRcInvalidHandle;
  if (conn->state == kConnConnected) return Fail(conn, ERR_08002);
  std::string d, u, p;
  ErrorCode rc = cli_TextArg(dsn, dsnLength, &d);
  // Each step runs only while the ones before succeeded, so rc holds the first failure.
  if (rc == ERR_SUCCESS) rc = cli_TextArg(uid, uidLength, &u);
  if (rc == ERR_SUCCESS) rc = cli_TextArg(pwd, pwdLength, &p);
  if (rc != ERR_SUCCESS) return Fail(conn, rc);
  std::string connStr;
  bool ok = ConnStrAppend(&connStr, "DSN", d) && ConnStrAppend(&connStr, "UID", u) &&
            ConnStrAppend(&connStr, "PWD", p);
  // The password is in connStr by now. The wipe comes before ok is tested so that a refused value
  // is cleared as well.
  explicit_bzero(p.data(), p.size());
  if (!ok) return Fail(conn, ERR_S1009);
  TraceMessage("SQLConnect: connStr=[%s]", ConnStrMaskPassword(connStr).c_str());
  // No out buffer is passed, as this call has nowhere to return a completed string;
  // SQL_DRIVER_NOPROMPT is what the resolver gets as completion.
  int16_t answer = DriverConnectHandler(conn, nullptr, connStr.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
  // The answer is held in a variable so that the string with the password can be wiped before
  // returning.
  explicit_bzero(connStr.data(), connStr.size());
  return answer;
}

int16_t DriverConnectHandler(Conn* conn, void* window, const char* in, SQLSMALLINT inLength,
                             char* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                             SQLUSMALLINT completion) {
  if (!conn) return kRcInvalidHandle;
  // In the QELM build the call ends here: window and completion play no part and the installed
  // resolver is not asked.
  if constexpr (kClientBuild.qelm) {
    (void)window;
    (void)completion;
    return DriverConnectQelm(conn, in, inLength, out, outMax, outLength);
  }
  if (conn->state == kConnConnected) return Fail(conn, ERR_08002);
  // Both refusals come before ConnFreeStrings, so they leave the connect strings alone. A negative
  // outMax matters only with a buffer to write to.
  if (out && outMax < 0) return Fail(conn, ERR_S1090);
  // Drops what an earlier connect attempt left, so old values cannot mix with the new string's.
  ConnFreeStrings(conn);
  std::string input;
  ErrorCode rc = cli_TextArg(in, inLength, &input);
  if (rc != ERR_SUCCESS) return Fail(conn, rc);

  std::string completed;
  int resolved = g_resolver(window, input, completion, &completed);
  // Wiped before the result is looked at, so a cancelled or failed resolution clears it too.
  explicit_bzero(input.data(), input.size());
  // A cancel is answered as "no data", not as an error, and no code is set for it.
  if (resolved == 1) return kRcNoData;
  if (resolved != 0) return Fail(conn, ERR_08001);

  if (!ReadKeys(conn, completed)) {
    ConnFreeStrings(conn);
    explicit_bzero(completed.data(), completed.size());
    return Fail(conn, ERR_S1001);
  }
  // Read apart from ReadKeys because a bad value here has its own code and message, while a false
  // from ReadKeys means memory ran out.
  std::string readOnly;
  ConnStrGetValue(completed, "READONLY", &readOnly);
  if (ErrorCode bad = TakeReadOnly(conn, readOnly.c_str()); bad != ERR_SUCCESS) {
    ConnFreeStrings(conn);
    explicit_bzero(completed.data(), completed.size());
    return Fail(conn, bad);
  }
  TraceMessage("connStr=[%s]", ConnStrMaskPassword(completed).c_str());
  TraceConnStrings(conn);

  // Success is read from the connection's state afterwards. If it is not connected the answer
  // stays kRcError, with no code set here.
  ConnOpen(conn);
  int16_t answer = kRcError;
  if (conn->state == kConnConnected) answer = CompletedOut(conn, completed, out, outMax, outLength);
  // Only now, since CompletedOut above still copies from the string.
  explicit_bzero(completed.data(), completed.size());
  return answer;
}

int16_t DriverConnectQelm(Conn* conn, const char* in, SQLSMALLINT inLength, char* out,
                          SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  if (!conn) return kRcInvalidHandle;
  if (conn->state == kConnConnected) return Fail(conn, ERR_08002);
  if (out && outMax < 0) return Fail(conn, ERR_S1090);
  ConnFreeStrings(conn);
  std::string input;
  ErrorCode rc = cli_TextArg(in, inLength, &input);
  if (rc != ERR_SUCCESS) return Fail(conn, rc);
  // Tests in and not input, so the trace tells a null argument from an empty string.
  TraceMessage("connStr=[%s]", in ? ConnStrMaskPassword(input).c_str() : "<null>");

  rc = ConnStrParse(input.c_str());
  explicit_bzero(input.data(), input.size());
  if (rc != ERR_SUCCESS) return Fail(conn, rc);
  // The table holds what ConnStrParse has just read. It stays usable until the
  // ConnStrParse(nullptr) call below, so everything taken from it must be copied before that.
  const ConnKey* keys = cli_QelmConnKeys();
  for (int i = 0; i < kQelmKeyCount; ++i) {
    const ConnKey& k = keys[i];
    // Keys not marked as traced are skipped, so this mark decides what of the string reaches the
    // trace.
    if (!k.traced) continue;
    TraceMessage("  key=[%s] data=[%s] supplied=%d", k.keyword ? k.keyword : k.iniKey,
                 Shown(k.value), k.supplied ? 1 : 0);
  }
  // The user name of a data source whose NoLoginBox is yes comes from its section's
  // UserName when the string gave none: ConnStrParse already read it from there.
  auto value = [&](QelmKey k) { return std::string_view(Shown(keys[k].value)); };
  std::string_view dsn = value(QK_DSN);
  // The chain stops at the first copy that fails, leaving ok false. A string without a data source
  // name is stored as "Default".
  bool ok = SetField(&conn->cn_dsn, dsn.empty() ? std::string_view("Default") : dsn) &&
            SetField(&conn->cn_uid, value(QK_UID)) && SetField(&conn->cn_pwd, value(QK_PWD)) &&
            SetField(&conn->cn_dbpath, value(QK_DATABASE)) &&
            SetField(&conn->cn_dbopts, value(QK_OPTIONS)) &&
            SetField(&conn->cn_dbhost, value(QK_HOST)) &&
            SetField(&conn->cn_svtype, value(QK_SVT)) &&
            SetField(&conn->cn_svopts, value(QK_SERVEROPTIONS)) &&
            SetField(&conn->cn_protocol, value(QK_PROTO));
  const ErrorCode readOnly = TakeReadOnly(conn, keys[QK_READONLY].value);
  conn->cn_fetchSize = cli_FetchSizeFromText(keys[QK_FBS].value);
  ConnStrParse(nullptr);  // the values are copied: release them (and the password)
  // Tested after the key table is released, so the failure path releases it too. If both went
  // wrong, the memory failure S1001 is the code reported.
  if (!ok || readOnly != ERR_SUCCESS) {
    ConnFreeStrings(conn);
    return Fail(conn, ok ? readOnly : ERR_S1001);
  }
  TraceConnStrings(conn);

  ConnOpen(conn);
  if (conn->state != kConnConnected) return kRcError;
  // Built from the connection's fields, not from the input, so the caller sees the values in
  // effect: an FBS of 70000 comes back as 65535.
  std::string result;
  ConnStrAppend(&result, "DSN", Shown(conn->cn_dsn));
  ConnStrAppend(&result, "UID", Shown(conn->cn_uid));
  ConnStrAppend(&result, "PWD", Shown(conn->cn_pwd));
  ConnStrAppend(&result, "DATABASE", Shown(conn->cn_dbpath));
  ConnStrAppend(&result, "HOST", Shown(conn->cn_dbhost));
  ConnStrAppend(&result, "FBS", std::to_string(conn->cn_fetchSize));
  int16_t answer = CompletedOut(conn, result, out, outMax, outLength);
  explicit_bzero(result.data(), result.size());
  return answer;
}

int16_t DisconnectHandler(Conn* conn) {
  if (!conn) return kRcInvalidHandle;
  if (conn->state != kConnConnected) return Fail(conn, ERR_08003);
  ConnClose(conn);
  // The outcome is read from the state: only a connection that is back to allocated counts as
  // disconnected.
  return conn->state == kStateAllocated ? kRcSuccess : kRcError;
}

int16_t FreeConnectHandler(Conn* conn) {
  if (!conn) return kRcInvalidHandle;
  // Closed without asking for the state, so a caller may free a connection it did not disconnect.
  // After ConnFree the pointer must not be used again.
  ConnClose(conn);
  ConnFree(conn);
  return kRcSuccess;
}

int16_t FreeEnvHandler(Envr* envr) {
  if (!envr) return kRcInvalidHandle;
  // The connections have to go before the environment that owns them is freed.
  EnvrCloseAll(envr);
  EnvrFree(envr);
  return kRcSuccess;
}

namespace {

// Hands a connection option to the open connection's server; on refusal the server's
// messages are fetched and its code answered.
ErrorCode SendServerOption(Conn* conn, InfoId id, const void* value) {
  const DriverOps* ops = conn->engine.ops;
  // A driver without the SetOption entry, or an engine without a table, gives S1C00 (not
  // supported) instead of a call through null.
  ErrorCode rc = ops && ops->SetOption ? ops->SetOption(conn->serverConn, id, value) : ERR_S1C00;
  if (rc != ERR_SUCCESS) ConnFetchMessages(conn);
  return rc;
}

// An integer connection option for the open connection's server (see SendServerOption).
ErrorCode SendServerInt(Conn* conn, InfoId id, int32_t value) {
  // The option call takes an untyped pointer, so the number travels as four bytes written by
  // INFO_PutInt; the buffer need only live for the call.
  unsigned char buffer[4];
  INFO_PutInt(buffer, value);
  return SendServerOption(conn, id, buffer);
}

// SQL_ACCESS_MODE. An open connection's server enforces the mode (the connect request
// carried it before): until it has taken the new one, the mode reported stays the old one,
// so a connection never reads as read-only while its server still runs writes.
int16_t SetAccessMode(Conn* conn, SQLULEN value) {
  if (value != SQL_MODE_READ_ONLY && value != SQL_MODE_READ_WRITE) return Fail(conn, ERR_S1009);
  const bool readOnly = value == SQL_MODE_READ_ONLY;
  if (conn->state == kConnConnected) {
    ErrorCode rc = SendServerInt(conn, INFO_OPT_ACCESS_MODE, readOnly ? 1 : 0);
    if (rc != ERR_SUCCESS) return Fail(conn, rc);
  }
  SetConnFlag(conn, CN_READONLY, readOnly);
  return kRcSuccess;
}

// SQL_AUTOCOMMIT: the open connection's server takes it first.
int16_t SetAutocommit(Conn* conn, SQLULEN value) {
  // Any nonzero value counts as on, and the server is sent exactly 0 or 1.
  const int32_t on = value ? 1 : 0;
  if (conn->state == kConnConnected) {
    ErrorCode rc = SendServerInt(conn, INFO_OPT_AUTOCOMMIT, on);
    if (rc != ERR_SUCCESS) return Fail(conn, rc);
  }
  SetConnFlag(conn, CN_AUTOCOMMIT, on != 0);
  return kRcSuccess;
}

// SQL_TRANSLATE_DLL: the translation library's name; a null name drops it.
int16_t SetTranslateLib(Conn* conn, SQLULEN value) {
  const char* name = reinterpret_cast<const char*>(value);
  if (!name) {
    ut_Free(conn->translateLib);
    // Cleared so that GetConnectOptionHandler answers "no data" for a dropped name and a later
    // SetField does not free it twice.
    conn->translateLib = nullptr;
    return kRcSuccess;
  }
  std::string text;
  if (cli_TextArg(name, SQL_NTS, &text) != ERR_SUCCESS) return Fail(conn, ERR_S1090);
  if (!SetField(&conn->translateLib, text)) return Fail(conn, ERR_S1001);
  return kRcSuccess;
}

// SQL_CURRENT_QUALIFIER: sent to the open connection's server while no result is open, then
// kept as the connection's database path; before the connect there is nothing to send.
int16_t SetCurrentQualifier(Conn* conn, SQLULEN value) {
  const char* name = reinterpret_cast<const char*>(value);
  if (!name) return Fail(conn, ERR_S1009);
  if (conn->state != kConnConnected) return kRcSuccess;
  if (AnyResultOpen(conn)) return Fail(conn, ERR_24000);
  std::string text;
  if (cli_TextArg(name, SQL_NTS, &text) != ERR_SUCCESS) return Fail(conn, ERR_S1090);
  ErrorCode rc = SendServerOption(conn, INFO_CURRENT_QUALIFIER, text.c_str());
  if (rc != ERR_SUCCESS) return Fail(conn, rc);
  if (!SetField(&conn->cn_dbpath, text)) return Fail(conn, ERR_S1001);
  return kRcSuccess;
}

// An integer option value, held at INT32_MAX.
int32_t ClampInt(SQLULEN v) {
  // SQLULEN may be 64 bits wide: 5000000000 becomes 2147483647, where a plain cast could give a
  // negative number.
  return v > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

int16_t SetConnectOptionHandler(Conn* conn, SQLUSMALLINT option, SQLULEN value) {
  if (!conn) return kRcInvalidHandle;
  switch (option) {
    case SQL_ASYNC_ENABLE:
      SetConnFlag(conn, CN_ASYNC, value != 0);
      return kRcSuccess;
    // These four are accepted and ignored: nothing is stored, and the get handler has fixed
    // answers for trace, trace file and packet size.
    case SQL_BIND_TYPE:
    case SQL_OPT_TRACE:
    case SQL_OPT_TRACEFILE:
    case SQL_PACKET_SIZE:
      return kRcSuccess;
    case SQL_ACCESS_MODE:
      return SetAccessMode(conn, value);
    case SQL_AUTOCOMMIT:
      return SetAutocommit(conn, value);
    // Kept on the connection only; like the translate option and the isolation level below, it is
    // not sent to an open server from here.
    case SQL_LOGIN_TIMEOUT:
      conn->loginTimeout = ClampInt(value);
      return kRcSuccess;
    case SQL_TRANSLATE_DLL:
      return SetTranslateLib(conn, value);
    case SQL_TRANSLATE_OPTION:
      conn->translateOption = ClampInt(value);
      return kRcSuccess;
    case SQL_TXN_ISOLATION:
      conn->txnIsolation = ClampInt(value);
      return kRcSuccess;
    case SQL_CURRENT_QUALIFIER:
      return SetCurrentQualifier(conn, value);
    case SQL_QUIET_MODE:
      // The call takes no connection, so the setting is not tied to conn.
      if constexpr (!kClientBuild.qelm) cli_SetQuietMode(value);
      return kRcSuccess;
    default:  // 110 (SQL_ODBC_CURSORS) and everything unknown
      return Fail(conn, ERR_S1092);
  }
}

int16_t GetConnectOptionHandler(Conn* conn, SQLUSMALLINT option, void* value) {
  if (!conn) return kRcInvalidHandle;
  if (!value) return Fail(conn, ERR_S1009);
  switch (option) {
    case SQL_ASYNC_ENABLE:
      PutUInt(value, (conn->flags & CN_ASYNC) ? 1 : 0);
      return kRcSuccess;
    case SQL_ACCESS_MODE:
      PutUInt(value, (conn->flags & CN_READONLY) ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
      return kRcSuccess;
    case SQL_AUTOCOMMIT:
      PutUInt(value, (conn->flags & CN_AUTOCOMMIT) ? 1 : 0);
      return kRcSuccess;
    case SQL_LOGIN_TIMEOUT:
      PutUInt(value, static_cast<SQLUINTEGER>(conn->loginTimeout));
      return kRcSuccess;
    case SQL_OPT_TRACE:
    // Always reads as 0, although setting this option is refused.
    case SQL_ODBC_CURSORS:
      PutUInt(value, 0);
      return kRcSuccess;
    case SQL_OPT_TRACEFILE:
      return PutText(conn, "", value);
    case SQL_TRANSLATE_DLL:
      // A name never set, or dropped since, is "no data", which differs from an empty name.
      if (!conn->translateLib) return kRcNoData;
      return PutText(conn, conn->translateLib, value);
    case SQL_TRANSLATE_OPTION:
      PutUInt(value, static_cast<SQLUINTEGER>(conn->translateOption));
      return kRcSuccess;
    case SQL_TXN_ISOLATION:
      PutUInt(value, static_cast<SQLUINTEGER>(conn->txnIsolation));
      return kRcSuccess;
    case SQL_CURRENT_QUALIFIER: {
      if constexpr (kClientBuild.qelm) return Fail(conn, ERR_S1092);
      // The server knows the qualifier best (a statement may have changed it); the one
      // kept from the connect string or the last set answers when it cannot tell.
      const DriverOps* ops = conn->engine.ops;
      if (conn->state == kConnConnected && ops && ops->GetInfo) {
        std::vector<char> buffer(kOptionTextBytes, '\0');
        uint16_t length = 0;
        if (ops->GetInfo(conn->serverConn, INFO_CURRENT_QUALIFIER, buffer.data(),
                         static_cast<uint16_t>(buffer.size()), &length) == ERR_SUCCESS) {
          // Guarantees an end for PutText whatever the driver wrote; the length it reports is not
          // used.
          buffer.back() = '\0';
          return PutText(conn, buffer.data(), value);
        }
      }
      // Reached when not connected, when the driver has no GetInfo, or when its call failed.
      return PutText(conn, conn->cn_dbpath, value);
    }
    case SQL_QUIET_MODE: {
      if constexpr (kClientBuild.qelm) return Fail(conn, ERR_S1092);
      // Copied whole, so the caller's buffer must hold a full SQLULEN, which is 8 bytes on a
      // 64-bit system against the 4 of the other number options.
      SQLULEN quiet = 0;
      cli_QuietMode(&quiet);
      std::memcpy(value, &quiet, sizeof quiet);  // a window handle: pointer-sized
      return kRcSuccess;
    }
    case SQL_PACKET_SIZE:
      PutUInt(value, kReportedPacketSize);
      return kRcSuccess;
    default:  // 5 (SQL_BIND_TYPE) and everything unknown
      return Fail(conn, ERR_S1092);
  }
}

int16_t NativeSqlHandler(Conn* conn, const char* in, SQLINTEGER inLength, char* out,
                         SQLINTEGER outMax, SQLINTEGER* outLength) {
  if (!conn) return kRcInvalidHandle;
  if (out && outMax < 0) return Fail(conn, ERR_S1090);
  std::string text;
  ErrorCode rc = cli_TextArg(in, inLength, &text);
  if (rc != ERR_SUCCESS) return Fail(conn, rc);
  if (conn->state != kConnConnected) return Fail(conn, ERR_08003);
  const DriverOps* ops = conn->engine.ops;
  if (!ops || !ops->NativeSql) return Fail(conn, ERR_S1C00);

  // 65535 is the largest size a uint16_t can state, so the cast in the call below loses nothing.
  std::vector<char> work(kNativeSqlWorkBytes, '\0');
  uint16_t workLength = 0;
  rc = ops->NativeSql(conn->serverConn, text.c_str(), work.data(),
                      static_cast<uint16_t>(work.size()), &workLength);
  conn->error = rc;
  // S1004 is let through: the driver cut its answer, but the part in work is still handed to the
  // caller.
  if (rc != ERR_SUCCESS && rc != ERR_S1004) {
    ConnFetchMessages(conn);
    return kRcError;
  }
  // The zero in the last byte ends the text even if the driver filled the whole buffer; the length
  // is then measured from the text and not taken from workLength.
  work.back() = '\0';
  std::string_view answer(work.data(), ::strnlen(work.data(), work.size()));
  SQLLEN full = 0;
  ErrorCode error = ERR_SUCCESS;
  int16_t copied = CopyOut(answer, out, outMax, &full, &error);
  if (outLength) *outLength = full > INT32_MAX ? INT32_MAX : static_cast<SQLINTEGER>(full);
  // The text may have been cut by the driver or by the copy into out; the caller gets the same
  // answer for both.
  if (rc == ERR_S1004 || copied == kRcSuccessInfo) {
    conn->error = ERR_S1004;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

}  // namespace vtr
