// fake_odbc.cpp - the scripted ODBC stand-in (see fake_odbc.h).
#include "drivers/odbc/testing/fake_odbc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "util/mutex.h"

namespace vtr {
namespace {

// Answers ODBC calls from scripted data in memory and records them, so that code working through
// an OdbcApi table can be tested without a real data source. Tests script results, failures and
// settings through the fakeodbc_ functions into one process-wide State, which the functions in
// kApi read. Except for SQLError, each of those looks its handle up with Live, passes through
// Enter (record, block, scripted failure) and only then does its own work. Prepare, ExecDirect or
// a catalog call picks a scripted result, the fetch calls walk its rows, and Convert writes cells
// into bound buffers. fakeodbc_Reset returns everything to the start.
struct Diags {
  std::vector<FakeOdbcDiag> pending;
};
struct FEnv {
  Diags d;
};
// A connection keeps a pointer to its environment so that Enter can file environment-level
// diagnostics from calls that are only given a connection or a statement.
struct FDbc {
  Diags d;
  FEnv* env;
  bool connected = false;
  // Set by every execute through RunWithParams, whatever the statement was, and cleared by
  // Transact. While it is set, Disconnect refuses with 25000.
  bool pending = false;
};
// Where a result column goes. The target and lengths are the caller's arrays, kept by pointer:
// they must stay valid, and hold a full rowset, until the column is unbound or bound again.
struct BoundCol {
  SQLSMALLINT cType;
  SQLPOINTER target;
  SQLLEN bufferLength;
  SQLLEN* lengths;
};
// A bound marker. Only the pointers are kept, so the value and length that count are those in the
// caller's memory at execute time, not at bind time.
struct BoundParam {
  SQLSMALLINT cType;
  SQLPOINTER value;
  SQLLEN* length;
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLLEN bufferLength = 0;
};
struct FStmt {
  Diags d;
  FDbc* dbc;
  // Points into State::results. Map nodes do not move when other keys are added, so it stays valid
  // until fakeodbc_Reset, which deletes the statements too. It is null when nothing was scripted
  // for the text.
  const FakeOdbcResult* result = nullptr;  // prepared or executed
  // Stands for an open cursor as well: the fetch calls need it, SQL_CLOSE clears it, and
  // ExecDirect refuses to run over it when the result has columns.
  bool executed = false;
  size_t next = 0;  // next row
  std::map<SQLUSMALLINT, BoundCol> cols;
  std::map<SQLUSMALLINT, BoundParam> params;
  SQLULEN rowsetSize = 1;
  std::string cursorName = "SQL_CUR1";
  size_t rowsetStart = 0;                    // result row of the rowset's first row
  size_t current = 0;                        // result row that SQLGetData reads
  // A missing entry means that nothing of the column has been read yet. The map has to be cleared
  // whenever the current row changes, or the next row would be read from the old row's offset.
  std::map<SQLUSMALLINT, size_t> gotOffset;  // bytes SQLGetData handed out per column
};

// A scripted failure, keyed by call name in State::failures. A positive times counts down and
// removes the entry at zero; zero or less makes it fail until it is replaced or the state is
// reset.
struct Failure {
  SQLRETURN rc;
  std::vector<FakeOdbcLevelDiag> diags;
  int times;
};

struct State {
  // The register of handles. The Alloc functions add to it, the Free functions and Disconnect take
  // away, and Live accepts no handle that is not in it.
  std::map<void*, int> live;  // handle -> kind (1 env, 2 dbc, 3 stmt)
  // Keyed by the SQL text for prepared and direct statements, and by the function name, such as
  // SQLTables, for catalog calls.
  std::map<std::string, FakeOdbcResult> results;
  std::map<std::string, Failure> failures;
  std::string driverName = "fakeodbc.so";
  std::set<SQLUSMALLINT> unsupported;
  std::map<SQLUSMALLINT, std::string> infoText;
  // The value, and the number of bytes of it that GetInfo writes to the caller.
  std::map<SQLUSMALLINT, std::pair<SQLULEN, int>> infoInt;
  // Held once for all statements: SetStmtOption on one statement, or fakeodbc_SetMaxLength,
  // changes what GetStmtOption reports on every other.
  SQLULEN maxLength = 0;
  bool pendingWork = false;
  std::vector<FakeOdbcCall> calls;
  std::vector<std::string> lastParams;
  std::map<SQLUSMALLINT, FakeOdbcValue> outputs;  // written to output markers at execute
  // The call name to stop in. Together with the two flags below it forms the handshake between the
  // calling thread and the test, and is read and written under BlockMutex.
  std::string blockIn;
  bool blocked = false;
  bool released = false;
};
// A function-local static, so the state is built on first use, whatever order other static objects
// are initialised in.
State& S() {
  static State s;
  return s;
}
Mutex& BlockMutex() {
  static Mutex m;
  return m;
}
// The _any variant is needed because it waits on the project's own Mutex type;
// std::condition_variable only accepts a std::unique_lock over std::mutex.
std::condition_variable_any& BlockCv() {
  static std::condition_variable_any cv;
  return cv;
}

// Formats a text argument for the call record. Quotes are added only to real texts, so a null
// pointer (<null>) and an empty text ('') can be told apart. With a length of 2, "abc" is recorded
// as 'ab'; SQL_NTS reads up to the NUL, and any other negative length gives ''.
std::string Text(const SQLCHAR* t, SQLSMALLINT n) {
  if (t == nullptr) return "<null>";
  if (n == SQL_NTS) return "'" + std::string(reinterpret_cast<const char*>(t)) + "'";
  return "'" + std::string(reinterpret_cast<const char*>(t), n < 0 ? 0 : n) + "'";
}
// The same for calls whose length argument is a SQLINTEGER, as in SQLPrepare; the overload follows
// from the type of the length passed.
std::string Text(const SQLCHAR* t, SQLINTEGER n) {
  if (t == nullptr) return "<null>";
  if (n == SQL_NTS) return "'" + std::string(reinterpret_cast<const char*>(t)) + "'";
  return "'" + std::string(reinterpret_cast<const char*>(t), n < 0 ? 0 : n) + "'";
}
// Reads up to the NUL and takes no length, so a text used as a result key must be NUL-terminated.
std::string Raw(const SQLCHAR* t) {
  return t ? reinterpret_cast<const char*>(t) : "";
}

// Stops the calling thread when its call is the one chosen by fakeodbc_BlockIn. It first raises
// blocked and wakes fakeodbc_WaitBlocked, then sleeps until fakeodbc_Release. The wait gives up
// the mutex while sleeping, which is what lets the test thread get in to release it.
void Block(const std::string& name) {
  MutexLock lock(BlockMutex());
  if (S().blockIn != name) return;
  S().blocked = true;
  BlockCv().notify_all();
  // The predicate guards against spurious wakeups. It also lets later calls of the same name
  // straight through after a release, because released stays true until the next fakeodbc_BlockIn.
  BlockCv().wait(BlockMutex(), [] { return S().released; });
}

// Records the call and answers a scripted failure (leaving its diagnostics), or 0 to go on.
SQLRETURN Enter(const std::string& name, const std::string& args, FEnv* env, FDbc* dbc, FStmt* stmt,
                bool* failed) {
  // Recorded before anything can block or fail, so a call shows up in the record even when it is
  // refused or its handle is invalid.
  S().calls.push_back({name, args});
  Block(name);
  *failed = false;
  auto it = S().failures.find(name);
  if (it == S().failures.end()) return SQL_SUCCESS;
  // A copy, because the next line may erase the entry while its diagnostics and return code are
  // still needed.
  Failure f = it->second;
  // With times 2 the first call leaves 1 and the second reaches 0 and erases the entry, so the
  // third succeeds. An entry that starts at 0 is never counted down.
  if (it->second.times > 0 && --it->second.times == 0) S().failures.erase(it);
  for (const FakeOdbcLevelDiag& d : f.diags) {
    // The diagnostic goes to the handle of its scripted level, where SQLError must be asked for
    // it. It is dropped when the call has no live handle of that level, such as a statement
    // diagnostic scripted for SQLConnect.
    Diags* target = d.level == FakeLevel::Stmt   ? (stmt ? &stmt->d : nullptr)
                    : d.level == FakeLevel::Conn ? (dbc ? &dbc->d : nullptr)
                                                 : (env ? &env->d : nullptr);
    if (target) target->pending.push_back(d.diag);
  }
  *failed = true;
  return f.rc;
}

// Only declared, so a type without a specialization below cannot be used with Live. The numbers
// must agree with those the Alloc functions store in State::live and those DeleteHandle tests.
template <typename T>
constexpr int KindOf();
template <>
constexpr int KindOf<FEnv>() {
  return 1;
}
template <>
constexpr int KindOf<FDbc>() {
  return 2;
}
template <>
constexpr int KindOf<FStmt>() {
  return 3;
}

// Turns a caller's handle into its object, or null if it is unknown or of another kind. Only the
// pointer's value is looked up before the cast, so a handle already freed is rejected without
// touching its memory.
template <typename T>
T* Live(void* h) {
  auto it = S().live.find(h);
  return it != S().live.end() && it->second == KindOf<T>() ? static_cast<T*>(h) : nullptr;
}

// Deletes through the real type, since deleting a void pointer would run no destructor. It leaves
// the entry in State::live, which the caller has to remove.
void DeleteHandle(void* h, int kind) {
  if (kind == 1) delete static_cast<FEnv*>(h);
  if (kind == 2) delete static_cast<FDbc*>(h);
  if (kind == 3) delete static_cast<FStmt*>(h);
}

// Writes a whole SQLULEN whatever the option, so the caller's buffer must have room for that many
// bytes. memcpy is used because the target need not be aligned.
void Put8(SQLPOINTER target, SQLULEN value) {
  std::memcpy(target, &value, sizeof value);
}

// Adds one of the fake's own diagnostics, with native code 0, behind those not yet read.
void PostDiag(Diags* d, const char* state, const char* text) {
  d->pending.push_back({state, 0, text});
}

// Writes value (text) as C type into target; *length receives the full length.
void Convert(const std::string& v, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
             SQLLEN* length) {
  // Stores a fixed-size value and its size. The buffer length is not consulted: as in ODBC, it has
  // no meaning for fixed-size C types.
  auto put = [&](const void* bytes, size_t n) {
    std::memcpy(target, bytes, n);
    *length = static_cast<SQLLEN>(n);
  };
  switch (cType) {
    case SQL_C_CHAR: {
      // One byte is kept back for the NUL. With a buffer of 4, "abcdef" is written as "abc" plus
      // the NUL while the length reports 6, which is how the caller learns of the cut.
      size_t n = bufferLength > 0 ? static_cast<size_t>(bufferLength - 1) : 0;
      if (n > v.size()) n = v.size();
      if (bufferLength > 0) {
        std::memcpy(target, v.data(), n);
        static_cast<char*>(target)[n] = '\0';
      }
      *length = static_cast<SQLLEN>(v.size());
      return;
    }
    // No terminator here, so the full buffer is used: 4 bytes of "abcdef" are "abcd", again with
    // length 6.
    case SQL_C_BINARY: {
      size_t n = bufferLength > 0 ? static_cast<size_t>(bufferLength) : 0;
      if (n > v.size()) n = v.size();
      std::memcpy(target, v.data(), n);
      *length = static_cast<SQLLEN>(v.size());
      return;
    }
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
      // Scripted numbers are decimal texts. A text without a leading number gives 0, and a value
      // outside the C type's range is narrowed by the cast.
      int16_t x = static_cast<int16_t>(std::strtol(v.c_str(), nullptr, 10));
      return put(&x, 2);
    }
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: {
      int8_t x = static_cast<int8_t>(std::strtol(v.c_str(), nullptr, 10));
      return put(&x, 1);
    }
    case SQL_C_BIT: {
      uint8_t x = std::strtol(v.c_str(), nullptr, 10) != 0;
      return put(&x, 1);
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
      int32_t x = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
      return put(&x, 4);
    }
    case SQL_C_DOUBLE: {
      double x = std::strtod(v.c_str(), nullptr);
      return put(&x, 8);
    }
    case SQL_C_FLOAT: {
      float x = std::strtof(v.c_str(), nullptr);
      return put(&x, 4);
    }
    case SQL_C_DATE: {
      // Starts from zeros, so parts that the text lacks stay 0.
      DATE_STRUCT d{};
      std::sscanf(v.c_str(), "%hd-%hu-%hu", &d.year, &d.month, &d.day);
      return put(&d, sizeof d);
    }
    case SQL_C_TIME: {
      TIME_STRUCT t{};
      std::sscanf(v.c_str(), "%hu:%hu:%hu", &t.hour, &t.minute, &t.second);
      return put(&t, sizeof t);
    }
    case SQL_C_TIMESTAMP: {
      TIMESTAMP_STRUCT t{};
      // The digits after the point are read as a plain integer: ".5" gives a fraction of 5, while
      // half a second in nanoseconds has to be scripted as ".500000000". A text with a date only
      // leaves the time at zero.
      std::sscanf(v.c_str(), "%hd-%hu-%hu %hu:%hu:%hu.%u", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &t.fraction);
      return put(&t, sizeof t);
    }
    // A C type not handled above is reported as NULL and the target is left untouched.
    default:
      *length = SQL_NULL_DATA;
      return;
  }
}

// Bytes a column-wise bound value of this C type takes.
SQLLEN Stride(SQLSMALLINT cType, SQLLEN bufferLength) {
  // For fixed-size types this must match what Convert writes, or rows after the first would land
  // in the wrong place. Texts and bytes are spaced by the bound buffer length, however short the
  // value is.
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      return bufferLength;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_BIT:
      return 1;
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
      return 16;
    default:
      return bufferLength;
  }
}

// Renders a bound value for fakeodbc_LastParams by reading the caller's memory now. Without a
// length pointer the value counts as NUL-terminated; C types not listed come out as "?".
std::string ParamText(const BoundParam& p) {
  SQLLEN len = p.length ? *p.length : SQL_NTS;
  if (len == SQL_NULL_DATA) return "<null>";
  const char* v = static_cast<const char*>(p.value);
  char buf[64];
  switch (p.cType) {
    case SQL_C_CHAR:
      return len == SQL_NTS ? std::string(v) : std::string(v, static_cast<size_t>(len));
    case SQL_C_BINARY: {
      std::string hex = "0x";
      for (SQLLEN i = 0; i < len; ++i) {
        // The cast to unsigned char stops sign extension, which would print a byte such as ff as
        // ffffffff. The bytes 0a ff come out as 0x0aff.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v[i]));
        hex += buf;
      }
      return hex;
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
      int16_t x;
      std::memcpy(&x, v, 2);
      return std::to_string(x);
    }
    case SQL_C_USHORT: {
      uint16_t x;
      std::memcpy(&x, v, 2);
      return std::to_string(x);
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      int32_t x;
      std::memcpy(&x, v, 4);
      return std::to_string(x);
    }
    case SQL_C_ULONG: {
      uint32_t x;
      std::memcpy(&x, v, 4);
      return std::to_string(x);
    }
    case SQL_C_DOUBLE: {
      double x;
      std::memcpy(&x, v, 8);
      std::snprintf(buf, sizeof buf, "%g", x);
      return buf;
    }
    case SQL_C_FLOAT: {
      float x;
      std::memcpy(&x, v, 4);
      std::snprintf(buf, sizeof buf, "%g", x);
      return buf;
    }
    default:
      return "?";
  }
}

// --- the functions ---

SQLRETURN AllocEnv(SQLHENV* out) {
  bool failed;
  SQLRETURN rc = Enter("SQLAllocEnv", "", nullptr, nullptr, nullptr, &failed);
  if (failed) return rc;
  auto* e = new FEnv;
  // Registering the handle is what makes it valid: Live finds it from here on, and
  // fakeodbc_LiveHandles counts it until it is freed.
  S().live[e] = 1;
  *out = e;
  return SQL_SUCCESS;
}
SQLRETURN AllocConnect(SQLHENV henv, SQLHDBC* out) {
  FEnv* e = Live<FEnv>(henv);
  bool failed;
  SQLRETURN rc = Enter("SQLAllocConnect", "", e, nullptr, nullptr, &failed);
  if (failed) return rc;
  // Tested after Enter, so that a scripted failure takes precedence and the call is recorded even
  // for a bad handle. The other functions keep the same order.
  if (!e) return SQL_INVALID_HANDLE;
  auto* d = new FDbc;
  d->env = e;
  S().live[d] = 2;
  *out = d;
  return SQL_SUCCESS;
}
SQLRETURN Connect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT n1, SQLCHAR* user, SQLSMALLINT n2, SQLCHAR*,
                  SQLSMALLINT) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  // The record holds the data source and the user. The password parameter is unnamed and is not
  // recorded.
  SQLRETURN rc = Enter("SQLConnect", Text(dsn, n1) + "|" + Text(user, n2), d ? d->env : nullptr, d,
                       nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  d->connected = true;
  return SQL_SUCCESS;
}
SQLRETURN Disconnect(SQLHDBC h) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLDisconnect", "", d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  // Work must be ended with SQLTransact before disconnecting. Either the connection's own flag,
  // set by an execute, or the one set with fakeodbc_SetPendingWork is enough to refuse, and the
  // connection then stays open with its statements.
  if (d->pending || S().pendingWork) {
    PostDiag(&d->d, "25000", "[fake]Invalid transaction state");
    return SQL_ERROR;
  }
  d->connected = false;
  // The statements of the connection go with it.
  for (auto it = S().live.begin(); it != S().live.end();) {
    if (it->second == 3 && static_cast<FStmt*>(it->first)->dbc == d) {
      DeleteHandle(it->first, 3);
      // erase returns the following entry, so the iterator is advanced only in the other branch;
      // advancing it here as well would skip a handle.
      it = S().live.erase(it);
    } else {
      ++it;
    }
  }
  return SQL_SUCCESS;
}
SQLRETURN FreeConnect(SQLHDBC h) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLFreeConnect", "", d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  // The order is SQLDisconnect, then SQLFreeConnect. A connection that was never connected can be
  // freed at once.
  if (d->connected) {
    PostDiag(&d->d, "S1010", "[fake]Function sequence error");
    return SQL_ERROR;
  }
  S().live.erase(d);
  delete d;
  return SQL_SUCCESS;
}
SQLRETURN FreeEnv(SQLHENV h) {
  FEnv* e = Live<FEnv>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLFreeEnv", "", e, nullptr, nullptr, &failed);
  if (failed) return rc;
  if (!e) return SQL_INVALID_HANDLE;
  S().live.erase(e);
  delete e;
  return SQL_SUCCESS;
}
// The option and value are only recorded; tests check them through the call record, and
// GetConnectOption does not give them back.
SQLRETURN SetConnectOption(SQLHDBC h, SQLUSMALLINT option, SQLULEN value) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLSetConnectOption", std::to_string(option) + "|" + std::to_string(value),
                       d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  return d ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
SQLRETURN GetConnectOption(SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLGetConnectOption", std::to_string(option), d ? d->env : nullptr, d,
                       nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  // The current qualifier is the one text option. The buffer's size is not passed to this call, so
  // it must hold at least 5 bytes for "main" and its NUL.
  if (option == SQL_CURRENT_QUALIFIER) {
    std::strcpy(static_cast<char*>(value), "main");
  } else {
    Put8(value, option == SQL_AUTOCOMMIT ? 1 : 0);
  }
  return SQL_SUCCESS;
}
// Looks for the item in a fixed order: the driver name, then scripted texts, then scripted
// integers. An item scripted both ways therefore answers with its text, and one not scripted at
// all with a 4-byte 0.
SQLRETURN GetInfo(SQLHDBC h, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT size,
                  SQLSMALLINT* length) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLGetInfo", std::to_string(item) + "|" + std::to_string(size),
                       d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  if (size < 0) {
    // The driver manager refuses a negative buffer length before the driver sees it.
    d->d.pending.push_back({"S1090", 0, "[fake][Driver Manager]Invalid string or buffer length"});
    return SQL_ERROR;
  }
  std::string text;
  if (item == SQL_DRIVER_NAME) {
    text = S().driverName;
  } else if (S().infoText.count(item)) {
    text = S().infoText[item];
  } else {
    auto it = S().infoInt.find(item);
    SQLULEN v = it != S().infoInt.end() ? it->second.first : 0;
    int bytes = it != S().infoInt.end() ? it->second.second : 4;
    // Copies the first bytes of the SQLULEN, which hold the low part of the value on a
    // little-endian machine. The scripted byte count must not exceed the size of a SQLULEN.
    std::memcpy(value, &v, static_cast<size_t>(bytes));
    if (length) *length = static_cast<SQLSMALLINT>(bytes);
    return SQL_SUCCESS;
  }
  // A text longer than a SQLSMALLINT can count reports the largest count.
  if (length) *length = static_cast<SQLSMALLINT>(text.size() < 32767 ? text.size() : 32767);
  // Size 0 is left here and only asks for the length. Leaving now also keeps size - 1 below from
  // going negative and turning into a huge size_t.
  if (size <= 0) return SQL_SUCCESS_WITH_INFO;
  // With size 5, "fakeodbc.so" is written as "fake" plus the NUL; the length is 11 and the result
  // is SQL_SUCCESS_WITH_INFO, so the caller can try again with 12 bytes.
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
  std::memcpy(value, text.data(), n);
  static_cast<char*>(value)[n] = '\0';
  return n < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
// Functions are reported as supported unless fakeodbc_SetSupported switched them off. This only
// changes the answer: the function itself still works when called.
SQLRETURN GetFunctions(SQLHDBC h, SQLUSMALLINT fn, SQLUSMALLINT* supported) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLGetFunctions", std::to_string(fn), d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  *supported = S().unsupported.count(fn) ? SQL_FALSE : SQL_TRUE;
  return SQL_SUCCESS;
}
// Commit and rollback act alike and differ only in the recorded kind. The call may name just an
// environment; then no connection's flag is cleared, but the shared pendingWork still is.
SQLRETURN Transact(SQLHENV henv, SQLHDBC h, SQLUSMALLINT kind) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLTransact", std::to_string(kind), Live<FEnv>(henv), d, nullptr, &failed);
  if (failed) return rc;
  if (d) d->pending = false;
  S().pendingWork = false;
  return SQL_SUCCESS;
}
SQLRETURN Error(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state, SQLINTEGER* native,
                SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* length) {
  // Recorded directly and not through Enter, so SQLError can be neither scripted to fail nor
  // blocked, and reading diagnostics never adds new ones.
  S().calls.push_back({"SQLError", hstmt ? "stmt" : hdbc ? "conn" : "env"});
  Diags* d = nullptr;
  // The most specific handle given decides whose diagnostics are read; the others are ignored even
  // if they have some pending.
  if (hstmt) {
    FStmt* s = Live<FStmt>(hstmt);
    d = s ? &s->d : nullptr;
  } else if (hdbc) {
    FDbc* c = Live<FDbc>(hdbc);
    d = c ? &c->d : nullptr;
  } else if (henv) {
    FEnv* e = Live<FEnv>(henv);
    d = e ? &e->d : nullptr;
  }
  if (!d) return SQL_INVALID_HANDLE;
  if (d->pending.empty()) return SQL_NO_DATA_FOUND;
  FakeOdbcDiag g = d->pending.front();
  // Each call hands out the oldest diagnostic and removes it, so callers loop until
  // SQL_NO_DATA_FOUND. Diagnostics left unread stay on the handle and precede those of later
  // calls.
  d->pending.erase(d->pending.begin());
  // Five characters of SQLSTATE and the NUL.
  std::snprintf(reinterpret_cast<char*>(state), 6, "%s", g.state.c_str());
  *native = g.native;
  std::snprintf(reinterpret_cast<char*>(text), static_cast<size_t>(size), "%s", g.text.c_str());
  if (length) *length = static_cast<SQLSMALLINT>(g.text.size());
  return SQL_SUCCESS;
}
SQLRETURN NativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER size,
                    SQLINTEGER* length) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLNativeSql", Text(in, inLength), d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  // The prefix lets a test see that a text really went through the translation: "SELECT 1" becomes
  // "native:SELECT 1", with a length of 15.
  std::string text = "native:" + Raw(in);
  *length = static_cast<SQLINTEGER>(text.size());
  if (size <= 0) return SQL_SUCCESS_WITH_INFO;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
// The statement starts without a result, with a rowset of one row and the default cursor name.
SQLRETURN AllocStmt(SQLHDBC h, SQLHSTMT* out) {
  FDbc* d = Live<FDbc>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLAllocStmt", "", d ? d->env : nullptr, d, nullptr, &failed);
  if (failed) return rc;
  if (!d) return SQL_INVALID_HANDLE;
  auto* s = new FStmt;
  s->dbc = d;
  S().live[s] = 3;
  *out = s;
  return SQL_SUCCESS;
}
SQLRETURN FreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLFreeStmt", std::to_string(option), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Only SQL_DROP ends the handle. The other options each undo one thing and leave the rest, so
  // after SQL_CLOSE the statement is still prepared and bound and can be executed again.
  switch (option) {
    case SQL_DROP:
      S().live.erase(s);
      delete s;
      break;
    case SQL_CLOSE:
      s->executed = false;
      s->next = 0;
      break;
    case SQL_UNBIND:
      s->cols.clear();
      break;
    case SQL_RESET_PARAMS:
      s->params.clear();
      break;
  }
  return SQL_SUCCESS;
}
SQLRETURN GetStmtOption(SQLHSTMT h, SQLUSMALLINT option, SQLPOINTER value) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLGetStmtOption", std::to_string(option), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  Put8(value, option == SQL_MAX_LENGTH ? S().maxLength : 0);
  return SQL_SUCCESS;
}
SQLRETURN SetStmtOption(SQLHSTMT h, SQLUSMALLINT option, SQLULEN value) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLSetStmtOption", std::to_string(option) + "|" + std::to_string(value),
                       s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Read by ExtendedFetch. The bound arrays and the status array must have room for this many rows
  // by the next fetch.
  if (option == SQL_ROWSET_SIZE) s->rowsetSize = value;
  if (option == SQL_MAX_LENGTH) S().maxLength = value;
  return SQL_SUCCESS;
}
SQLRETURN GetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLGetCursorName", std::to_string(size), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  *length = static_cast<SQLSMALLINT>(s->cursorName.size());
  if (size <= 0) return SQL_SUCCESS_WITH_INFO;
  // Cut as in GetInfo: with size 5 the default name SQL_CUR1 is written as "SQL_" and its full
  // length 8 is reported.
  size_t n = s->cursorName.size() < static_cast<size_t>(size - 1) ? s->cursorName.size() : size - 1;
  std::memcpy(name, s->cursorName.data(), n);
  name[n] = '\0';
  return n < s->cursorName.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
SQLRETURN SetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLSetCursorName", Text(name, length), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Takes the name up to its NUL; the length argument only affects how the call is recorded.
  s->cursorName = Raw(name);
  return SQL_SUCCESS;
}
// Null when nothing was scripted under the key. That is no error for Prepare or the executes: the
// statement then counts as one without result columns or markers.
const FakeOdbcResult* Find(const std::string& key) {
  auto it = S().results.find(key);
  return it == S().results.end() ? nullptr : &it->second;
}
SQLRETURN Prepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLPrepare", Text(text, length), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // The text must match a scripted key exactly, spaces and case included.
  s->result = Find(Raw(text));
  s->executed = false;
  return SQL_SUCCESS;
}
// An execute with the bound parameters: their values are noted, the outputs written.
void RunWithParams(FStmt* s) {
  // Noted in a pass of its own before any output is written, since an in/out marker shares one
  // buffer and its input would be overwritten. The map is ordered by marker number, so the values
  // come out in marker order whatever order they were bound in.
  S().lastParams.clear();
  for (auto& [n, p] : s->params) S().lastParams.push_back(ParamText(p));
  for (auto& [n, p] : s->params) {
    auto out = S().outputs.find(n);
    // Written only when the marker was bound as something other than input and an output was
    // scripted for it. Such a marker needs a length pointer.
    if (p.io == SQL_PARAM_INPUT || out == S().outputs.end()) continue;
    if (!out->second)
      *p.length = SQL_NULL_DATA;
    else
      Convert(*out->second, p.cType, p.value, p.bufferLength, p.length);
  }
  s->executed = true;
  s->next = 0;
  s->dbc->pending = true;
}
SQLRETURN Execute(SQLHSTMT h) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLExecute", "", s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  RunWithParams(s);
  return SQL_SUCCESS;
}
SQLRETURN ExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLExecDirect", Text(text, length), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // An open cursor must be closed with SQL_CLOSE before new text runs. Statements without result
  // columns open no cursor and can follow each other directly.
  if (s->executed && s->result && !s->result->columns.empty()) {
    PostDiag(&s->d, "24000", "[fake]Invalid cursor state");
    return SQL_ERROR;
  }
  s->result = Find(Raw(text));
  RunWithParams(s);
  return SQL_SUCCESS;
}
SQLRETURN NumResultCols(SQLHSTMT h, SQLSMALLINT* n) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLNumResultCols", "", s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  *n = 0;
  // A result marked describedOnlyAfterExecute shows 0 columns after Prepare and its real count
  // once executed, so code that describes early has to ask again.
  if (s->result && (s->executed || !s->result->describedOnlyAfterExecute)) {
    *n = static_cast<SQLSMALLINT>(s->result->columns.size());
  }
  return SQL_SUCCESS;
}
SQLRETURN DescribeCol(SQLHSTMT h, SQLUSMALLINT i, SQLCHAR* name, SQLSMALLINT size,
                      SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                      SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLDescribeCol", std::to_string(i), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  // Columns count from 1. An index out of range answers SQL_ERROR without leaving a diagnostic.
  if (!s || !s->result || i < 1 || i > s->result->columns.size()) return SQL_ERROR;
  const FakeOdbcColumn& c = s->result->columns[i - 1];
  std::snprintf(reinterpret_cast<char*>(name), static_cast<size_t>(size), "%s", c.name.c_str());
  *nameLength = static_cast<SQLSMALLINT>(c.name.size());
  *type = c.sqlType;
  *precision = c.precision;  // 8 bytes
  *scale = c.scale;
  *nullable = c.nullable;
  return SQL_SUCCESS;
}
SQLRETURN NumParams(SQLHSTMT h, SQLSMALLINT* n) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLNumParams", "", s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  *n = s && s->result ? static_cast<SQLSMALLINT>(s->result->params.size()) : 0;
  return SQL_SUCCESS;
}
SQLRETURN DescribeParam(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT* type, SQLULEN* precision,
                        SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLDescribeParam", std::to_string(i), s ? s->dbc->env : nullptr,
                       s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  // Markers count from 1, as columns do, and the description is that of the scripted result found
  // by Prepare or ExecDirect.
  if (!s || !s->result || i < 1 || i > s->result->params.size()) return SQL_ERROR;
  const FakeOdbcColumn& c = s->result->params[i - 1];
  *type = c.sqlType;
  *precision = c.precision;
  *scale = c.scale;
  *nullable = c.nullable;
  return SQL_SUCCESS;
}
SQLRETURN BindParameter(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT io, SQLSMALLINT cType,
                        SQLSMALLINT sqlType, SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value,
                        SQLLEN bufferLength, SQLLEN* length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  // The last recorded part is the length value as it stands at bind time, 0 without a pointer. The
  // caller may change it before the execute, and the execute uses the newer one.
  SQLRETURN rc = Enter("SQLBindParameter",
                       std::to_string(i) + "|" + std::to_string(io) + "|" + std::to_string(cType) +
                           "|" + std::to_string(sqlType) + "|" + std::to_string(precision) + "|" +
                           std::to_string(scale) + "|" + std::to_string(length ? *length : 0),
                       s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Binding a marker again replaces the earlier binding.
  s->params[i] = {cType, value, length, static_cast<SQLSMALLINT>(io), bufferLength};
  return SQL_SUCCESS;
}
SQLRETURN BindCol(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT cType, SQLPOINTER target,
                  SQLLEN bufferLength, SQLLEN* lengths) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLBindCol",
            std::to_string(i) + "|" + std::to_string(cType) + "|" + std::to_string(bufferLength),
            s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  s->cols[i] = {cType, target, bufferLength, lengths};
  return SQL_SUCCESS;
}
// Column n (from 1) of a result row, absent past its end. A reference: a conditional with
// a temporary on one side would copy the value, mebibytes for every piece read.
const FakeOdbcValue& Cell(const std::vector<FakeOdbcValue>& row, size_t n) {
  static const FakeOdbcValue kAbsent;
  // With n 0 the unsigned subtraction wraps to the largest size_t, so the one comparison rejects
  // both 0 and numbers past the end. A scripted row shorter than its columns reads as NULL there.
  return n - 1u < row.size() ? row[n - 1] : kAbsent;
}
// Writes row r of the result into row position k of the bound columns.
void PutRow(FStmt* s, size_t r, size_t k) {
  const auto& row = s->result->rows[r];
  for (auto& [n, b] : s->cols) {
    // Binding is column-wise: each column has its own array, and row k starts k strides in. A text
    // column bound with 10 bytes has its third row (k = 2) at byte 20, and its length in
    // lengths[2].
    SQLLEN stride = Stride(b.cType, b.bufferLength);
    auto* target = static_cast<char*>(b.target) + static_cast<size_t>(stride) * k;
    SQLLEN* length = b.lengths + k;
    const FakeOdbcValue& v = Cell(row, n);
    if (!v) {
      *length = SQL_NULL_DATA;
      continue;
    }
    Convert(*v, b.cType, target, b.bufferLength, length);
  }
}
SQLRETURN Fetch(SQLHSTMT h) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLFetch", "", s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Also refused when the statement was executed but nothing was scripted for its text. A scripted
  // result that merely has no rows gets SQL_NO_DATA_FOUND below.
  if (!s->executed || !s->result) {
    PostDiag(&s->d, "24000", "[fake]Invalid cursor state");
    return SQL_ERROR;
  }
  if (s->next >= s->result->rows.size()) return SQL_NO_DATA_FOUND;
  // Taken before next moves on, so SQLGetData reads the row just fetched.
  s->current = s->next;
  s->gotOffset.clear();
  // Fills position 0 only, whatever the rowset size.
  PutRow(s, s->next++, 0);
  return SQL_SUCCESS;
}
SQLRETURN ExtendedFetch(SQLHSTMT h, SQLUSMALLINT, SQLLEN, SQLULEN* rows, SQLUSMALLINT* statuses) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLExtendedFetch", std::to_string(s ? s->rowsetSize : 0),
                       s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  if (!s->executed || !s->result) {
    PostDiag(&s->d, "24000", "[fake]Invalid cursor state");
    return SQL_ERROR;
  }
  if (s->next >= s->result->rows.size()) return SQL_NO_DATA_FOUND;
  // SQLSetPos counts from rowsetStart; until it is called, SQLGetData reads the first row of the
  // rowset.
  s->rowsetStart = s->current = s->next;
  s->gotOffset.clear();
  size_t k = 0;
  // With 5 rows and a rowset of 3, the first call delivers 3 rows, the second 2 with the third
  // status set to SQL_ROW_NOROW, and the third call SQL_NO_DATA_FOUND.
  for (; k < s->rowsetSize && s->next < s->result->rows.size(); ++k, ++s->next) {
    PutRow(s, s->next, k);
    // Scripted statuses may be fewer than the rows; the rest count as successful. The row's data
    // is written whatever its status is.
    statuses[k] =
        s->next < s->result->statuses.size() ? s->result->statuses[s->next] : SQL_ROW_SUCCESS;
  }
  *rows = k;  // 8 bytes
  for (size_t i = k; i < s->rowsetSize; ++i) statuses[i] = SQL_ROW_NOROW;
  return SQL_SUCCESS;
}
// Texts and bytes of the current row in pieces (a text piece ends with a NUL); SQL_C_CHAR
// and SQL_C_BINARY only.
SQLRETURN GetData(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT cType, SQLPOINTER target,
                  SQLLEN bufferLength, SQLLEN* length) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLGetData",
                       std::to_string(n) + "|" + std::to_string(cType) + "|" +
                           std::to_string(bufferLength),
                       s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // A result must be open and the current row inside it, which also catches a row that SQLSetPos
  // placed past the end.
  if (!s->executed || !s->result || s->current >= s->result->rows.size() ||
      (cType != SQL_C_CHAR && cType != SQL_C_BINARY)) {
    PostDiag(&s->d, "HY000", "[fake]SQLGetData not served here");
    return SQL_ERROR;
  }
  const auto& row = s->result->rows[s->current];
  const FakeOdbcValue& v = Cell(row, n);
  // A NULL moves no offset, so asking again gives NULL again and not SQL_NO_DATA_FOUND.
  if (!v) {
    *length = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  // A reference into the map, so the changes below persist until the next call; a first read
  // creates the entry at 0.
  size_t& offset = s->gotOffset[n];
  // The whole value was handed out earlier. The test for a positive offset lets an empty value
  // through once, to be delivered as an empty piece.
  if (offset > 0 && offset >= v->size()) return SQL_NO_DATA_FOUND;
  // Only the part that fits is copied out of the value: a value of many mebibytes is read
  // in small pieces, and copying the whole rest each time made that quadratic.
  const size_t rest = offset < v->size() ? v->size() - offset : 0;
  size_t room = cType == SQL_C_CHAR ? (bufferLength > 0 ? bufferLength - 1 : 0) : bufferLength;
  // Convert sets the length to that of the piece; the next line replaces it with what was left
  // before this read. Read as text with a 4-byte buffer, "abcdef" gives "abc" with length 6 and
  // SQL_SUCCESS_WITH_INFO, then "def" with length 3 and SQL_SUCCESS, then SQL_NO_DATA_FOUND.
  Convert(v->substr(std::min(offset, v->size()), room), cType, target, bufferLength, length);
  *length = static_cast<SQLLEN>(rest);
  if (rest > room) {
    offset += room;
    PostDiag(&s->d, "01004", "[fake]String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  // An empty value is marked with 1, since an offset of 0 would look unread and the caller would
  // receive the empty piece for ever.
  offset = v->size() > 0 ? v->size() : 1;
  return SQL_SUCCESS;
}
SQLRETURN SetPos(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter("SQLSetPos", std::to_string(row) + "|" + std::to_string(op),
                       s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // Only positioning on one row is served. Row 0, which in ODBC means the whole rowset, is refused
  // like the other operations.
  if (op != SQL_POSITION || row == 0) {
    PostDiag(&s->d, "HYC00", "[fake]Optional feature not implemented");
    return SQL_ERROR;
  }
  // Rows count from 1 within the rowset: with rowsetStart 3, row 2 makes result row 4 current.
  s->current = s->rowsetStart + row - 1;
  // Reading starts at the first byte again, even when the same row is chosen twice.
  s->gotOffset.clear();
  return SQL_SUCCESS;
}
SQLRETURN RowCount(SQLHSTMT h, SQLLEN* count) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc =
      Enter("SQLRowCount", "", s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  *count = -1;
  return SQL_SUCCESS;
}

// Catalog calls share one body: record the arguments, open the scripted result.
SQLRETURN Catalog(const char* name, SQLHSTMT h, const std::string& args) {
  FStmt* s = Live<FStmt>(h);
  bool failed;
  SQLRETURN rc = Enter(name, args, s ? s->dbc->env : nullptr, s ? s->dbc : nullptr, s, &failed);
  if (failed) return rc;
  if (!s) return SQL_INVALID_HANDLE;
  // The key is the function name, so every call of one catalog function gets the same scripted
  // result, whatever its arguments; tests check those in the call record. Unlike an execute, this
  // leaves the connection's pending flag alone.
  s->result = Find(name);
  s->executed = true;
  s->next = 0;
  return SQL_SUCCESS;
}
// Pastes the number onto both names, so T(2) is Text(a2, n2). The catalog functions below depend
// on naming their parameters this way.
#define T(i) Text(a##i, n##i)
SQLRETURN Tables(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2, SQLCHAR* a3,
                 SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Catalog("SQLTables", h, T(1) + "|" + T(2) + "|" + T(3) + "|" + T(4));
}
SQLRETURN Columns(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2, SQLCHAR* a3,
                  SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Catalog("SQLColumns", h, T(1) + "|" + T(2) + "|" + T(3) + "|" + T(4));
}
SQLRETURN ColumnPrivileges(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                           SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Catalog("SQLColumnPrivileges", h, T(1) + "|" + T(2) + "|" + T(3) + "|" + T(4));
}
SQLRETURN ForeignKeys(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                      SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4, SQLCHAR* a5,
                      SQLSMALLINT n5, SQLCHAR* a6, SQLSMALLINT n6) {
  return Catalog("SQLForeignKeys", h,
                 T(1) + "|" + T(2) + "|" + T(3) + "|" + T(4) + "|" + T(5) + "|" + T(6));
}
SQLRETURN PrimaryKeys(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                      SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLPrimaryKeys", h, T(1) + "|" + T(2) + "|" + T(3));
}
SQLRETURN ProcedureColumns(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                           SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Catalog("SQLProcedureColumns", h, T(1) + "|" + T(2) + "|" + T(3) + "|" + T(4));
}
SQLRETURN Procedures(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                     SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLProcedures", h, T(1) + "|" + T(2) + "|" + T(3));
}
// The recorded parts follow the parameter order: the kind comes before the three names, scope and
// nullable after them.
SQLRETURN SpecialColumns(SQLHSTMT h, SQLUSMALLINT kind, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2,
                         SQLSMALLINT n2, SQLCHAR* a3, SQLSMALLINT n3, SQLUSMALLINT scope,
                         SQLUSMALLINT nullable) {
  return Catalog("SQLSpecialColumns", h,
                 std::to_string(kind) + "|" + T(1) + "|" + T(2) + "|" + T(3) + "|" +
                     std::to_string(scope) + "|" + std::to_string(nullable));
}
SQLRETURN Statistics(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                     SQLCHAR* a3, SQLSMALLINT n3, SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
  return Catalog("SQLStatistics", h,
                 T(1) + "|" + T(2) + "|" + T(3) + "|" + std::to_string(unique) + "|" +
                     std::to_string(accuracy));
}
SQLRETURN TablePrivileges(SQLHSTMT h, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                          SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLTablePrivileges", h, T(1) + "|" + T(2) + "|" + T(3));
}
#undef T
SQLRETURN GetTypeInfo(SQLHSTMT h, SQLSMALLINT type) {
  return Catalog("SQLGetTypeInfo", h, std::to_string(type));
}

// Filled by position, so the order must be that of OdbcApi's members. Several functions share a
// signature, such as Disconnect and FreeConnect, or PrimaryKeys and Procedures; swapping two of
// those would compile and call the wrong one.
const OdbcApi kApi = {
    AllocEnv,
    AllocConnect,
    Connect,
    Disconnect,
    FreeConnect,
    FreeEnv,
    SetConnectOption,
    GetConnectOption,
    GetInfo,
    GetFunctions,
    Transact,
    Error,
    NativeSql,
    AllocStmt,
    FreeStmt,
    GetStmtOption,
    SetStmtOption,
    GetCursorName,
    SetCursorName,
    Prepare,
    Execute,
    ExecDirect,
    NumResultCols,
    DescribeCol,
    NumParams,
    DescribeParam,
    BindParameter,
    BindCol,
    Fetch,
    ExtendedFetch,
    RowCount,
    Tables,
    Columns,
    ColumnPrivileges,
    ForeignKeys,
    PrimaryKeys,
    ProcedureColumns,
    Procedures,
    SpecialColumns,
    Statistics,
    TablePrivileges,
    GetTypeInfo,
    GetData,
    SetPos,
};

}  // namespace

const OdbcApi* fakeodbc_Api() {
  return &kApi;
}

// Frees the handles still registered before the state that lists them is replaced; the other way
// round they would be lost. Handles and scripts from before are void afterwards, so no driver call
// may be running or blocked at this point.
void fakeodbc_Reset() {
  State& s = S();
  for (auto& [h, kind] : s.live) DeleteHandle(h, kind);
  s = State{};
}

// Scripting a key again replaces the result in place, so statements already prepared with it see
// the new rows.
void fakeodbc_ScriptResult(const std::string& key, FakeOdbcResult result) {
  S().results[key] = std::move(result);
}
// Replaces any failure already scripted for the call, along with its remaining count. The name is
// the ODBC one, such as SQLExecute.
void fakeodbc_Fail(const std::string& call, SQLRETURN rc, std::vector<FakeOdbcLevelDiag> diags,
                   int times) {
  S().failures[call] = Failure{rc, std::move(diags), times};
}
void fakeodbc_SetDriverName(const std::string& name) {
  S().driverName = name;
}
void fakeodbc_SetSupported(SQLUSMALLINT fn, bool supported) {
  if (supported) {
    S().unsupported.erase(fn);
  } else {
    S().unsupported.insert(fn);
  }
}
void fakeodbc_SetInfoText(SQLUSMALLINT item, const std::string& text) {
  S().infoText[item] = text;
}
// Has no effect on an item that also has a scripted text, because GetInfo looks at the texts
// first.
void fakeodbc_SetInfoInt(SQLUSMALLINT item, SQLULEN value, int bytes) {
  S().infoInt[item] = {value, bytes};
}
void fakeodbc_SetMaxLength(SQLULEN value) {
  S().maxLength = value;
}
// Takes effect at the next execute for a marker not bound as plain input, and stays in force until
// it is changed or reset. An empty value writes NULL.
void fakeodbc_SetOutput(SQLUSMALLINT marker, FakeOdbcValue value) {
  S().outputs[marker] = std::move(value);
}
// Makes Disconnect refuse on every connection without any statement having run, until SQLTransact
// or another call here clears it.
void fakeodbc_SetPendingWork(bool pending) {
  S().pendingWork = pending;
}
// Must be called before the thread that is to be stopped makes its call. Clearing both flags
// re-arms the handshake after an earlier release.
void fakeodbc_BlockIn(const std::string& call) {
  MutexLock lock(BlockMutex());
  S().blockIn = call;
  S().blocked = false;
  S().released = false;
}
// Returns true once a thread has arrived in the chosen call, and false on timeout. A thread that
// arrived earlier counts too, since the flag stays set.
bool fakeodbc_WaitBlocked(int timeoutMs) {
  MutexLock lock(BlockMutex());
  return BlockCv().wait_for(BlockMutex(), std::chrono::milliseconds(timeoutMs),
                            [] { return S().blocked; });
}
// The flag is set under the mutex, so a thread just about to wait cannot miss it. A release that
// comes before the call lets it pass without stopping.
void fakeodbc_Release() {
  MutexLock lock(BlockMutex());
  S().released = true;
  BlockCv().notify_all();
}

// Returns a copy, which later calls or fakeodbc_ClearCalls do not change.
std::vector<FakeOdbcCall> fakeodbc_Calls() {
  return S().calls;
}
size_t fakeodbc_CallCount(const std::string& name) {
  size_t n = 0;
  for (const FakeOdbcCall& c : S().calls) n += c.name == name;
  return n;
}
void fakeodbc_ClearCalls() {
  S().calls.clear();
}
// Searches from the newest call back. Without a match it returns an empty record, so a test tells
// the two apart by the name.
FakeOdbcCall fakeodbc_LastCall(const std::string& name) {
  for (auto it = S().calls.rbegin(); it != S().calls.rend(); ++it) {
    if (it->name == name) return *it;
  }
  return {};
}
// Environments, connections and statements together, so a test that expects 0 after cleanup
// notices a handle the driver did not free.
size_t fakeodbc_LiveHandles() {
  return S().live.size();
}
// The values of the most recent execute on any statement, one per bound marker; markers that were
// not bound leave no gap.
std::vector<std::string> fakeodbc_LastParams() {
  return S().lastParams;
}

}  // namespace vtr
