// ifx_runtime.cpp - the runtime's calls over the engine: the database open and close, the
// transaction rules of the three database kinds, lock modes, named statements and cursors,
// descriptor areas, host values, locators, messages, and the two builds' facades.
//
// Invariants: every call runs under the face's lock (FaceLock, re-entrant); statements and
// cursors are found by name in maps, never by a pointer the caller holds, so a name whose
// object was freed (or closed with the database) answers -481 / -400 and touches nothing;
// caller buffers are written only within sqllen (loc_bufsize for a caller-sized locator).
// sqlbreak takes only the small lock that publishes the open session, never the face's.
//
// A cursor over a query steps its statement as it is fetched (its first row is read at the
// open, so the open answers what running the query answers), and so holds one row whatever
// the result's length. Before the session changes anything, ends its transaction, or runs
// the statement another way, each such cursor reads the rest of its rows into memory and
// resets its statement: a cursor shows the rows as they were when it began and holds no read
// snapshot while the session writes. The rest is held to kMaxResultBytes; past it (or when
// reading fails) the cursor ends there and its next fetch answers why (-208 for the bound).
#include "informix/ifx.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/calls.h"
#include "engine/decimal.h"
#include "engine/facelock.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/trace.h"
#include "engine/users.h"
#include "informix/ifx_admin.h"
#include "informix/ifx_errors.h"
#include "informix/ifx_internal.h"
#include "informix/ifx_sql.h"
#include "informix/ifx_types.h"

namespace vtr::sim::ifx {

namespace {

constexpr size_t kMaxNameBytes = 18;
constexpr size_t kMaxSqlBytes = size_t{16} << 20;

struct NamedStmt {
  Rewritten rw;
  Statement st;
  Procedure proc;
  std::vector<IfxType> types;
  std::vector<bool> notNull;
  std::vector<std::string> names;
  std::vector<sqlvar_struct> vars;
  sqlda desc{};
};

struct Cursor {
  std::string stmt;
  Rows rows;
  size_t next = 0;
  bool open = false;
  bool streaming = false;       // the statement is stepped as rows are fetched
  bool havePending = false;     // pending: the row read ahead (at the open)
  std::vector<Value> pending;
  std::vector<Value> last;      // the row of the last fetch
  int failed = 0;               // what the next fetch answers after the rows read
  std::string failedParam;
  std::vector<std::unique_ptr<char[]>> owned;  // locator buffers of the last fetch
};

struct Runtime {
  FaceLock lock;
  std::mutex liveMu;
  std::shared_ptr<Session> live;  // published for sqlbreak
  std::atomic<bool> exited{false};
  int depth = 0;
  std::unique_ptr<Db> db;
  std::map<std::string, std::unique_ptr<NamedStmt>> stmts;
  std::map<std::string, std::unique_ptr<Cursor>> cursors;
  sqlca_s ca{};
  ifx_login login7{}, login5{};
  bool connected5 = false;
  std::atomic<bool> messagesUsable{true};
  std::atomic<bool> orderByRule{false};
  std::string rootDir;
};

Runtime& R() {
  static Runtime r;
  return r;
}

void ClearCa() {
  sqlca_s& ca = R().ca;
  std::memset(&ca, 0, sizeof ca);
  std::memset(&ca.sqlwarn, ' ', sizeof ca.sqlwarn);
}

int Err(int code, std::string_view param = {}) {
  sqlca_s& ca = R().ca;
  ca.sqlcode = code;
  CopyOut(param, ca.sqlerrm, sizeof ca.sqlerrm);
  return code;
}

int ErrOf(const Error& e) {
  std::string param;
  int code = MapError(e, param);
  return Err(code, param);
}

void Warn(int flag) {
  auto& w = R().ca.sqlwarn;
  w.sqlwarn0 = 'W';
  char* flags[] = {nullptr, &w.sqlwarn1, &w.sqlwarn2, &w.sqlwarn3, &w.sqlwarn4,
                   &w.sqlwarn5, &w.sqlwarn6, &w.sqlwarn7};
  if (flag > 0 && flag < 8) *flags[flag] = 'W';
}

// A stepping cursor's statement: reset, so that it holds no read snapshot.
void StopStreaming(Cursor& c) {
  if (!c.streaming) return;
  c.streaming = false;
  auto it = R().stmts.find(c.stmt);
  if (it != R().stmts.end()) it->second->st.Start();
}

void FreeCursorData(Cursor& c) {
  StopStreaming(c);
  Rows().swap(c.rows);
  c.havePending = false;
  std::vector<Value>().swap(c.pending);
  std::vector<Value>().swap(c.last);
  c.failed = 0;
  c.failedParam.clear();
  c.owned.clear();
  c.next = 0;
  c.open = false;
}

// Every stepping cursor (of statement only, when given) reads the rest of its rows into
// memory and resets its statement; all of them together within kMaxResultBytes.
void SettleCursors(const std::string* only = nullptr) {
  size_t bytes = 0;
  for (auto& [name, cur] : R().cursors) {
    Cursor& c = *cur;
    if (!c.streaming || (only != nullptr && c.stmt != *only)) continue;
    auto it = R().stmts.find(c.stmt);
    if (it == R().stmts.end()) {
      c.streaming = false;
      continue;
    }
    Statement& st = it->second->st;
    for (;;) {
      std::vector<Value> row;
      Error err;
      bool done = false;
      if (!st.Step(row, done, err)) {
        if (!done) c.failed = MapError(err, c.failedParam);
        break;
      }
      for (const Value& v : row) bytes += v.Bytes();
      if (bytes > kMaxResultBytes) {
        c.failed = -208;
        break;
      }
      c.rows.push_back(std::move(row));
    }
    StopStreaming(c);
  }
}

// The cursor's next row into c.last: 0, 100 at the end, or the number of a failure.
int NextRow(Cursor& c) {
  if (c.havePending) {
    c.last = std::move(c.pending);
    c.havePending = false;
    return 0;
  }
  if (c.streaming) {
    auto it = R().stmts.find(c.stmt);
    if (it == R().stmts.end()) return Err(-400, c.stmt);
    Error err;
    bool done = false;
    if (it->second->st.Step(c.last, done, err)) return 0;
    c.streaming = false;
    return done ? 100 : ErrOf(err);
  }
  if (c.next < c.rows.size()) {
    c.last = std::move(c.rows[c.next++]);
    if (c.next == c.rows.size()) {
      Rows().swap(c.rows);
      c.next = 0;
    }
    return 0;
  }
  if (c.failed) {
    int failed = c.failed;
    c.failed = 0;
    return Err(failed, c.failedParam);
  }
  return 100;
}

void CloseCursors() {
  for (auto& [name, c] : R().cursors) FreeCursorData(*c);
}

// Closes the database: every named object goes first, so no later call reaches its handle.
void CloseDb() {
  Runtime& r = R();
  r.cursors.clear();
  r.stmts.clear();
  if (!r.db) return;
  Error ignored;
  if (r.db->s->InTransaction()) r.db->s->Rollback(ignored);  // work not committed is not kept
  std::shared_ptr<Session> s = r.db->s;
  {
    std::lock_guard<std::mutex> lock(r.liveMu);
    r.live.reset();
  }
  s->Close();
  r.db.reset();
}

// One runtime call: the face's lock, a fresh sqlca at the outermost level, and the close that
// an sqlexit from another thread asked for while the call ran.
class Call {
 public:
  Call() : lk_(R().lock) {
    if (R().depth++ == 0) ClearCa();
  }
  ~Call() {
    if (--R().depth == 0 && R().exited.load()) CloseDb();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::unique_lock<FaceLock> lk_;
};

// The fault armed for call: warnings are added, a kill loses the connection; the number the
// call answers instead, or 0.
int Fault(const char* call) {
  CallFault f = FaultFor(call);
  for (int b = 0; b < 7; ++b) {
    if (f.warning & (1u << b)) Warn(b + 1);
  }
  if (f.kill && R().db) R().db->s->MarkDead();
  if (f.fail) return Err(f.fail, f.text);
  return 0;
}

std::string Name(const char* p) {
  if (!p) return {};
  return std::string(p, strnlen(p, kMaxNameBytes + 1));
}

bool ValidObjectName(const std::string& n) { return !n.empty() && n.size() <= kMaxNameBytes; }

int NeedDb() {
  if (!R().db) return Err(-349);
  if (R().db->s->dead()) return Err(-25582);
  return 0;
}

// ---- host values ------------------------------------------------------------------------

// A host scalar as the caller's buffer holds it (not necessarily aligned).
template <class T>
T Scalar(const char* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

int ReadHost(const sqlvar_struct& v, Value& out) {
  if (v.sqlind && *v.sqlind == -1) {
    out = Value::Null();
    return 0;
  }
  int type = v.sqltype & 0xff;
  if (!v.sqldata) return -1260;
  switch (type) {
    case IFX_CCHAR:
    case IFX_CFIXCHAR:
      out = Value::Text(std::string(v.sqldata, strnlen(v.sqldata, v.sqllen > 0 ? static_cast<size_t>(v.sqllen) : 0)));
      return 0;
    case IFX_CSTRING:
      out = Value::Text(std::string(v.sqldata, strnlen(v.sqldata, kMaxSqlBytes)));
      return 0;
    case IFX_CSHORT: out = Value::Int(Scalar<int16_t>(v.sqldata)); return 0;
    case IFX_CINT:
    case IFX_CLONG: out = Value::Int(Scalar<int32_t>(v.sqldata)); return 0;
    case IFX_CFLOAT: out = Value::Real(Scalar<float>(v.sqldata)); return 0;
    case IFX_CDOUBLE: out = Value::Real(Scalar<double>(v.sqldata)); return 0;
    case IFX_CDATE: {
      int32_t n;
      std::memcpy(&n, v.sqldata, sizeof n);
      int y, m, d;
      FromDayNumber(n, y, m, d);
      if (y < 1 || y > 9999) return -1204;
      DtFields f;
      f.year = y;
      f.month = m;
      f.day = d;
      out = Value::Text(FormatDateTime(f, MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY)));
      return 0;
    }
    case IFX_CDTIME: {
      dtime_t dt;
      std::memcpy(&dt, v.sqldata, sizeof dt);
      DtFields f;
      size_t n = strnlen(dt.dt_text, sizeof dt.dt_text);
      int rc = ParseDateTime(std::string_view(dt.dt_text, n), dt.dt_qual, f);
      if (rc) return rc;
      out = Value::Text(FormatDateTime(f, dt.dt_qual));
      return 0;
    }
    case IFX_CLOCATOR: {
      loc_t loc;
      std::memcpy(&loc, v.sqldata, sizeof loc);
      if (loc.loc_indicator == -1) {
        out = Value::Null();
        return 0;
      }
      if (loc.loc_size < 0 || (loc.loc_size > 0 && !loc.loc_buffer)) return -1260;
      std::string bytes(loc.loc_buffer ? loc.loc_buffer : "", static_cast<size_t>(loc.loc_size));
      out = loc.loc_type == IFX_SQLBYTES ? Value::Blob(std::move(bytes)) : Value::Text(std::move(bytes));
      return 0;
    }
    default:
      return -1260;
  }
}

int ReadInputs(const sqlda* in, int needed, std::vector<Value>& out) {
  out.clear();
  int given = in ? in->sqld : 0;
  if (given < needed || (given > 0 && !in->sqlvar)) return Err(-254);
  for (int i = 0; i < needed; ++i) {
    Value v;
    int rc = ReadHost(in->sqlvar[i], v);
    if (rc) return Err(rc);
    out.push_back(std::move(v));
  }
  return 0;
}

// The value's text as a fetch into a character type gives it.
std::string TextOf(const Value& v, const IfxType& t) {
  int coltype = t.coltype & 0x1f;
  int scale = t.collength & 0xff;
  if (v.IsNumber() && (coltype == IFX_SQLDECIMAL || coltype == IFX_SQLMONEY) && scale != 255) {
    // A fixed-point column shows its scale.
    char buf[400];
    double d = v.type == ValueType::Integer ? static_cast<double>(v.i) : v.r;
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, scale);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  if (v.type == ValueType::Integer) return IntegerText(v.i);
  if (v.type == ValueType::Real) return NumberText(v.r);
  std::string s = v.s;
  DtFields f;
  if (coltype == IFX_SQLDATE && s.size() == 10 &&
      ParseDateTime(s, MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f) == 0) {
    // A date as text is mm/dd/yyyy, the product's default form.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", f.month, f.day, f.year);
    return buf;
  }
  if ((coltype == IFX_SQLCHAR || coltype == IFX_SQLNCHAR) && s.size() < static_cast<size_t>(t.collength)) {
    s.append(static_cast<size_t>(t.collength) - s.size(), ' ');  // CHAR is blank-padded
  }
  return s;
}

int NumberOf(const Value& v, Value& out) {
  if (v.IsNumber()) {
    out = v;
    return 0;
  }
  if (!ParseNumber(v.s, out)) return -1213;
  return 0;
}

// A null into the host variable: the indicator, an empty C string, a null locator.
void WriteHostNull(sqlvar_struct& v, int type) {
  if (v.sqlind) *v.sqlind = -1;
  if (type == IFX_CSTRING && v.sqllen > 0) v.sqldata[0] = 0;
  if (type == IFX_CLOCATOR) {
    loc_t loc;
    std::memcpy(&loc, v.sqldata, sizeof loc);
    loc.loc_indicator = -1;
    loc.loc_size = 0;
    std::memcpy(v.sqldata, &loc, sizeof loc);
  }
}

// s was cut after n bytes: a warning and the full length in the indicator, unless all that
// was cut is blanks (padding).
void NoteCutText(sqlvar_struct& v, const std::string& s, size_t n) {
  if (s.find_first_not_of(' ', n) == std::string::npos) return;
  Warn(1);
  if (v.sqlind) *v.sqlind = static_cast<int16_t>(std::min<size_t>(s.size(), INT16_MAX));
}

// Text into a char buffer: a C string ends with a zero, a fixed char is blank-padded.
int WriteHostText(sqlvar_struct& v, int type, const Value& val, const IfxType& t) {
  std::string s = TextOf(val, t);
  size_t room = v.sqllen > 0 ? static_cast<size_t>(v.sqllen) : 0;
  size_t n;
  if (type == IFX_CSTRING) {
    if (room == 0) return -1260;
    n = std::min(s.size(), room - 1);
    std::memcpy(v.sqldata, s.data(), n);
    v.sqldata[n] = 0;
  } else {
    n = std::min(s.size(), room);
    std::memcpy(v.sqldata, s.data(), n);
    std::memset(v.sqldata + n, ' ', room - n);
  }
  NoteCutText(v, s, n);
  return 0;
}

// A number into a short, int, long, float or double host variable.
int WriteHostNumber(sqlvar_struct& v, int type, const Value& val) {
  Value n;
  if (int rc = NumberOf(val, n)) return rc;
  double d = n.type == ValueType::Integer ? static_cast<double>(n.i) : n.r;
  if (type == IFX_CFLOAT) {
    float f = static_cast<float>(d);
    std::memcpy(v.sqldata, &f, sizeof f);
  } else if (type == IFX_CDOUBLE) {
    std::memcpy(v.sqldata, &d, sizeof d);
  } else {
    int64_t i = n.type == ValueType::Integer ? n.i : static_cast<int64_t>(d);
    if (n.type == ValueType::Real && (d >= 9.3e18 || d <= -9.3e18)) return -1215;
    if (type == IFX_CSHORT) {
      if (i < INT16_MIN || i > INT16_MAX) return -1214;
      int16_t x = static_cast<int16_t>(i);
      std::memcpy(v.sqldata, &x, sizeof x);
    } else {
      if (i < INT32_MIN || i > INT32_MAX) return -1215;
      int32_t x = static_cast<int32_t>(i);
      std::memcpy(v.sqldata, &x, sizeof x);
    }
  }
  return 0;
}

// A date as its day number: from a day number as it is, from text by its first ten bytes.
int WriteHostDate(sqlvar_struct& v, const Value& val) {
  int32_t n;
  if (val.type == ValueType::Integer) {
    if (val.i < INT32_MIN || val.i > INT32_MAX) return -1215;
    n = static_cast<int32_t>(val.i);
  } else {
    DtFields f;
    if (val.type != ValueType::Text || val.s.size() < 10 ||
        ParseDateTime(std::string_view(val.s).substr(0, 10), MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f)) {
      return -1218;
    }
    DayNumber(f.year, f.month, f.day, n);
  }
  std::memcpy(v.sqldata, &n, sizeof n);
  return 0;
}

// A datetime in the qualifier the caller's dtime_t asks for (year to fraction(5) when none).
int WriteHostDateTime(sqlvar_struct& v, const Value& val, const IfxType& t) {
  dtime_t dt;
  std::memcpy(&dt, v.sqldata, sizeof dt);
  int want = dt.dt_qual ? dt.dt_qual : MakeQualifier(IFX_TU_YEAR, IFX_TU_F5);
  if (!QualDigits(want)) return -1260;
  int have = (t.coltype & 0x1f) == IFX_SQLDTIME ? t.collength : MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY);
  DtFields f;
  std::string s = TextOf(val, t);
  if (ParseDateTime(s, have, f) != 0 && ParseDateTime(s, MakeQualifier(IFX_TU_YEAR, IFX_TU_F5), f) != 0 &&
      (s.size() < 10 || ParseDateTime(s.substr(0, 10), MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f) != 0)) {
    return -1262;
  }
  std::string out = FormatDateTime(f, want);
  dt.dt_qual = static_cast<int16_t>(want);
  std::memset(dt.dt_text, 0, sizeof dt.dt_text);
  std::memcpy(dt.dt_text, out.data(), std::min(out.size(), sizeof dt.dt_text - 1));
  std::memcpy(v.sqldata, &dt, sizeof dt);
  return 0;
}

// Bytes or text into a locator: the runtime's buffer (loc_bufsize -1), else the caller's.
int WriteHostLocator(sqlvar_struct& v, const Value& val, const IfxType& t, Cursor& c) {
  loc_t loc;
  std::memcpy(&loc, v.sqldata, sizeof loc);
  std::string bytes = val.IsNumber() ? TextOf(val, t) : val.s;
  if (bytes.size() > INT32_MAX) return -208;
  loc.loc_indicator = 0;
  loc.loc_size = static_cast<int32_t>(bytes.size());
  loc.loc_type = (t.coltype & 0x1f) == IFX_SQLBYTES ? IFX_SQLBYTES : IFX_SQLTEXT;
  if (loc.loc_bufsize == -1) {
    // The runtime's buffer: the cursor owns it until its next fetch, close or free;
    // loc_bufsize stays -1, so a locator not reset is never taken as the caller's.
    auto buf = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(buf.get(), bytes.data(), bytes.size());
    buf[bytes.size()] = 0;
    loc.loc_buffer = buf.get();
    c.owned.push_back(std::move(buf));
  } else {
    size_t room = loc.loc_bufsize > 0 ? static_cast<size_t>(loc.loc_bufsize) : 0;
    size_t n = std::min(room, bytes.size());
    if (n && !loc.loc_buffer) return -1260;
    if (n) std::memcpy(loc.loc_buffer, bytes.data(), n);
    if (n < bytes.size()) Warn(1);
  }
  std::memcpy(v.sqldata, &loc, sizeof loc);
  return 0;
}

int WriteHost(sqlvar_struct& v, const Value& val, const IfxType& t, Cursor& c) {
  int type = v.sqltype & 0xff;
  if (!v.sqldata) return -1260;
  if (val.IsNull()) {
    WriteHostNull(v, type);
    return 0;
  }
  if (v.sqlind) *v.sqlind = 0;
  switch (type) {
    case IFX_CCHAR:
    case IFX_CFIXCHAR:
    case IFX_CSTRING: return WriteHostText(v, type, val, t);
    case IFX_CSHORT:
    case IFX_CINT:
    case IFX_CLONG:
    case IFX_CFLOAT:
    case IFX_CDOUBLE: return WriteHostNumber(v, type, val);
    case IFX_CDATE: return WriteHostDate(v, val);
    case IFX_CDTIME: return WriteHostDateTime(v, val, t);
    case IFX_CLOCATOR: return WriteHostLocator(v, val, t, c);
    default: return -1260;
  }
}

// ---- prepare, execute -------------------------------------------------------------------

// The type the product gives an aggregate of a column of one of the query's tables: MIN and
// MAX the column's own, SUM of an exact number an exact DECIMAL(32) (MONEY stays MONEY) of the
// column's scale, AVG of one a floating DECIMAL(32), of a float a FLOAT; false when the column
// is not found (the expression's inferred type stays).
bool AggregateType(Db& db, const Rewritten& rw, const SelectItem& it, IfxType& out) {
  if (it.aggregate.empty()) return false;
  for (const std::string& table : rw.fromTables) {
    Rows r;
    Error err;
    IfxType c;
    if (!db.s->Query("SELECT type FROM pragma_table_info(?1) WHERE lower(name) = ?2",
                     {Value::Text(table), Value::Text(it.argument)}, r, err) ||
        r.empty() || !TypeFromDecl(r[0][0].s, c)) {
      continue;
    }
    const int kind = c.coltype & 0x1f;
    const bool integral = kind == IFX_SQLSMINT || kind == IFX_SQLINT || kind == IFX_SQLSERIAL;
    const bool exact = integral || kind == IFX_SQLDECIMAL || kind == IFX_SQLMONEY;
    if (it.aggregate == "MIN" || it.aggregate == "MAX") {
      out = {kind, c.collength};
    } else if (!exact) {
      out = {IFX_SQLFLOAT, 8};
    } else if (it.aggregate == "AVG") {
      out = {IFX_SQLDECIMAL, 32 * 256 + 255};
    } else {
      const int scale = integral ? 0 : c.collength & 0xff;
      out = {kind == IFX_SQLMONEY ? IFX_SQLMONEY : IFX_SQLDECIMAL, 32 * 256 + scale};
    }
    return true;
  }
  return false;
}

// rw: the statement's select list (a procedure's last step, else the statement's own).
void Describe(Db& db, NamedStmt& ns, const Statement& st, const Rewritten& rw) {
  int n = st.ColumnCount();
  bool aligned = !rw.star && static_cast<int>(rw.items.size()) == n;
  ns.types.clear();
  ns.notNull.clear();
  ns.names.clear();
  for (int i = 0; i < n; ++i) {
    ColumnInfo ci = st.Column(i);
    // A column by its declared type, an expression by its operands, else a text of 255.
    IfxType t;
    const SelectItem* it = aligned ? &rw.items[static_cast<size_t>(i)] : nullptr;
    if (!ci.declType.empty() && TypeFromDecl(ci.declType, t)) {
    } else if (it && AggregateType(db, rw, *it, t)) {
    } else if (it && it->hasType) {
      t = it->type;
    } else {
      t = {IFX_SQLVCHAR, 255};
    }
    ns.types.push_back(t);
    ns.notNull.push_back(ci.notNull);
    ns.names.push_back(it ? it->name : LowerAscii(ci.name));
  }
}

int PrepareSql(Db& db, NamedStmt& ns, Statement& st, const std::string& sql) {
  Error err;
  if (ns.rw.catalog && !EnsureSystemCatalog(db, err)) return ErrOf(err);
  if (!st.Prepare(*db.s, sql, true, err)) {
    int code = ErrOf(err);
    if (err.offset >= 0) R().ca.sqlerrd[4] = static_cast<int32_t>(SourceOffset(ns.rw.map, err.offset));
    return code;
  }
  return 0;
}

// The transaction a change needs: ANSI begins one implicitly; inside one the write lock is
// taken before the first change (BEGIN IMMEDIATE).
int BeforeChange(Db& db) {
  SettleCursors();
  if (db.flags.ansi) db.inTxn = true;
  Error err;
  if (db.inTxn && !db.s->InTransaction() && !db.s->BeginWrite(err)) return ErrOf(err);
  return 0;
}

// The driver's tests read what it sent: one line per transaction statement the runtime is given
// (its own call, also when a fault fails it; a prepared statement executed; EXECUTE IMMEDIATE),
// whatever it answers.
void TraceSent(Kind k) {
  Trace::Line(k == Kind::Begin ? "BEGIN WORK sent" : k == Kind::Commit ? "COMMIT WORK sent" : "ROLLBACK WORK sent");
}

int TxnBegin(Db& db) {
  if (!db.flags.log) return Err(-256);
  if (db.inTxn) return Err(-535);
  db.inTxn = true;
  return 0;
}

int TxnEnd(Db& db, bool commit) {
  if (!db.flags.log) return Err(-256);
  if (!db.inTxn && !db.flags.ansi) return Err(-255);
  Error err;
  bool ok = true;
  if (db.s->InTransaction() || db.s->TransactionLost())
    ok = commit ? db.s->Commit(err) : db.s->Rollback(err);
  db.inTxn = false;
  return ok ? 0 : ErrOf(err);
}

// A step's text is the product's SQL, rewritten as a client's is.
int StepSql(const std::string& text, std::string& sql, Rewritten* step = nullptr) {
  Rewritten own;
  Rewritten& rw = step ? *step : own;
  SqlError serr;
  if (!Rewrite(text, RewriteOptions{}, rw, serr)) return Err(serr.number, serr.detail);
  if (rw.kind != Kind::Query && rw.kind != Kind::Insert && rw.kind != Kind::Update && rw.kind != Kind::Delete) {
    return Err(-201);
  }
  sql = rw.sql;
  return 0;
}

int RunSteps(Db& db, NamedStmt& ns, const std::vector<Value>& actual, Rows* rows) {
  // Each step's markers take the arguments in their order.
  for (size_t k = 0; k < ns.proc.steps.size(); ++k) {
    Statement st;
    Error err;
    std::string sql;
    if (int rc = StepSql(ns.proc.steps[k].text, sql)) return rc;
    if (!st.Prepare(*db.s, sql, true, err)) return ErrOf(err);
    int n = st.ParamCount();
    for (int i = 1; i <= n; ++i) {
      Value v = static_cast<size_t>(i) <= actual.size() ? actual[static_cast<size_t>(i - 1)] : Value::Null();
      if (!st.Bind(i, v, err)) return ErrOf(err);
    }
    if (!st.ReadOnly()) {
      if (int rc = BeforeChange(db)) return rc;
    }
    if (!st.Run(err)) return ErrOf(err);
    if (rows && k + 1 == ns.proc.steps.size()) *rows = st.TakeRows();
  }
  return 0;
}

int ProcActuals(const NamedStmt& ns, const std::vector<Value>& markers, std::vector<Value>& out) {
  out.clear();
  size_t m = 0;
  for (const auto& a : ns.rw.args) {
    if (a.marker) {
      out.push_back(m < markers.size() ? markers[m] : Value::Null());
      ++m;
    } else if (a.literal == std::string("\0", 1)) {
      out.push_back(Value::Null());
    } else if (a.number) {
      Value v;
      if (!ParseNumber(a.literal, v)) return Err(-1213);
      out.push_back(v);
    } else {
      out.push_back(Value::Text(a.literal));
    }
  }
  return 0;
}

int RoundDecimalLiterals(Db& db, NamedStmt& ns, const std::string& text, bool immediate);

int Prepare(Db& db, NamedStmt& ns, const std::string& text, bool immediate) {
  SqlError serr;
  RewriteOptions opt;
  opt.immediate = immediate;
  if (!Rewrite(text, opt, ns.rw, serr)) {
    R().ca.sqlerrd[4] = static_cast<int32_t>(serr.offset);
    return Err(serr.number, serr.detail);
  }
  switch (ns.rw.kind) {
    case Kind::Query: {
      if (R().orderByRule.load() && !ns.rw.star) {
        for (const auto& col : ns.rw.orderColumns) {
          bool listed = false;
          for (const auto& it : ns.rw.items) listed = listed || it.name == col;
          if (!listed) return Err(-309, col);
        }
      }
      if (int rc = PrepareSql(db, ns, ns.st, ns.rw.sql)) return rc;
      Describe(db, ns, ns.st, ns.rw);
      return 0;
    }
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete:
      if (int rc = RoundDecimalLiterals(db, ns, text, immediate)) return rc;
      return PrepareSql(db, ns, ns.st, ns.rw.sql);
    case Kind::ExecProc: {
      Error err;
      bool found = false;
      if (!Procedures().Load(*db.s, "main", db.owner, ns.rw.proc, ns.proc, found, err)) return ErrOf(err);
      if (!found) {
        // Procedures of other owners are found by name too (names are unique in a database).
        Rows r;
        if (!db.s->Query("SELECT owner FROM _sa_procedures WHERE name = ?1 ORDER BY owner LIMIT 1",
                         {Value::Text(ns.rw.proc)}, r, err)) {
          return ErrOf(err);
        }
        if (!r.empty() && !Procedures().Load(*db.s, "main", r[0][0].s, ns.rw.proc, ns.proc, found, err)) {
          return ErrOf(err);
        }
      }
      if (!found || ns.proc.args.size() != ns.rw.args.size() || ns.proc.steps.empty()) {
        return Err(-674, ns.rw.proc);
      }
      // A procedure whose last step is a query answers values: describe them by that query's
      // select list (its count(*) an integer; they used to be texts of 255).
      Statement last;
      std::string sql;
      Rewritten step;
      if (int rc = StepSql(ns.proc.steps.back().text, sql, &step)) return rc;
      if (int rc = PrepareSql(db, ns, last, sql)) return rc;
      if (last.ReadOnly() && last.ColumnCount() > 0) Describe(db, ns, last, step);
      return 0;
    }
    case Kind::CreateDatabase:
      return immediate ? 0 : Err(-201);
    default:
      return 0;  // DDL is prepared when it runs; the rest never reaches SQLite
  }
}

// The DECIMAL or MONEY columns of one table, read once per statement.
class DecimalColumns {
 public:
  DecimalColumns(Db& db, const std::string& table) : db_(db), table_(table) {}
  // col is a name or "#n" (the n-th column); false with 0 when it is no DECIMAL or MONEY column,
  // or with the error code when the table's columns cannot be read.
  // exact: the column keeps an exact text (engine/decimal.h).
  bool Find(const std::string& col, IfxType& t, std::string& name, int& rc, bool& exact) {
    rc = 0;
    Error err;
    if (!loaded_ && !db_.s->Query("SELECT cid, lower(name), type FROM pragma_table_info(?1)",
                                  {Value::Text(table_)}, cols_, err)) {
      rc = ErrOf(err);
      return false;
    }
    loaded_ = true;
    for (const auto& r : cols_) {
      if (!(col[0] == '#' ? IntegerText(r[0].i) == col.substr(1) : r[1].s == col)) continue;
      if (!TypeFromDecl(r[2].s, t) || (t.coltype != IFX_SQLDECIMAL && t.coltype != IFX_SQLMONEY)) return false;
      name = r[1].s;
      exact = UpperAscii(r[2].s).rfind(kExactDecimalType, 0) == 0;
      return true;
    }
    return false;
  }

 private:
  Db& db_;
  std::string table_;
  Rows cols_;
  bool loaded_ = false;
};

// A value stored into a DECIMAL or MONEY column keeps its digits or is refused (-1226), and is
// rounded to the column's scale; SQLite would round a longer one silently.
int CheckDecimals(Db& db, const NamedStmt& ns, std::vector<Value>& params) {
  if (ns.rw.table.empty()) return 0;
  DecimalColumns cols(db, ns.rw.table);
  for (size_t k = 0; k < params.size() && k < ns.rw.markerColumns.size(); ++k) {
    const std::string& col = ns.rw.markerColumns[k];
    Value& v = params[k];
    if (col.empty() || v.IsNull() || v.type == ValueType::Blob) continue;
    IfxType t;
    std::string name, text;
    int rc = 0;
    bool exact = false;
    if (!cols.Find(col, t, name, rc, exact)) {
      if (rc) return rc;
      continue;
    }
    std::string given = ValueText(v);
    Value n;
    rc = DecimalToStore(given, t, text, n, exact);
    if (rc < 0) return Err(rc, name);
    if (rc == 0) v = n;  // not a number: the column's check refuses it
  }
  return 0;
}

// A number literal stored into a DECIMAL or MONEY column is what a parameter would store: the
// client's text is prepared again with each such literal rounded to its column's scale.
int RoundDecimalLiterals(Db& db, NamedStmt& ns, const std::string& text, bool immediate) {
  if (ns.rw.table.empty() || ns.rw.literalColumns.empty()) return 0;
  DecimalColumns cols(db, ns.rw.table);
  std::string changed = text;
  bool any = false;
  for (auto it = ns.rw.literalColumns.rbegin(); it != ns.rw.literalColumns.rend(); ++it) {
    IfxType t;
    std::string name, rounded;
    int rc = 0;
    bool exact = false;
    if (!cols.Find(it->column, t, name, rc, exact)) {
      if (rc) return rc;
      continue;
    }
    std::string given = text.substr(it->pos, it->len);
    given.erase(std::remove(given.begin(), given.end(), ' '), given.end());  // "- 1.5"
    Value n;
    rc = DecimalToStore(given, t, rounded, n, exact);
    if (rc < 0) {
      R().ca.sqlerrd[4] = static_cast<int32_t>(it->pos);
      return Err(rc, name);
    }
    // An exact column's value of more digits than SQLite's number keeps goes as its text,
    // which the column stores whole.
    if (rc == 0 && exact && SignificantDigits(rounded) > kMaxExactDigits) rounded = QuoteString(rounded);
    if (rc == 0 && rounded != given) {
      changed.replace(it->pos, it->len, rounded);
      any = true;
    }
  }
  if (!any) return 0;
  SqlError serr;
  RewriteOptions opt;
  opt.immediate = immediate;
  if (!Rewrite(changed, opt, ns.rw, serr)) return Err(serr.number, serr.detail);
  return 0;
}

// The column a failed check of number (a rule of the product, kCheckPrefix) stands for in the
// statement's table: the one column of the table that carries it, else the one of those the
// statement stores into, else the table. The message then names it.
std::string CheckedColumn(Db& db, const Rewritten& rw, int number) {
  Rows r;
  Error err;
  if (rw.table.empty() ||
      !db.s->Query("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", {Value::Text(rw.table)}, r,
                   err) ||
      r.empty() || r[0][0].type != ValueType::Text) {
    return {};
  }
  const std::string& sql = r[0][0].s;
  const std::string mark = "CONSTRAINT " + std::string(kCheckPrefix) + IntegerText(-number) + " CHECK (";
  std::vector<std::string> carrying, stored;
  for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + mark.size())) {
    // The check's expression names its column first, quoted.
    size_t open = sql.find('"', at + mark.size());
    size_t close = open == std::string::npos ? open : sql.find('"', open + 1);
    if (close == std::string::npos) break;
    carrying.push_back(sql.substr(open + 1, close - open - 1));
  }
  if (carrying.size() == 1) return carrying[0];
  for (const std::string& c : carrying) {
    bool named = std::find(rw.markerColumns.begin(), rw.markerColumns.end(), c) != rw.markerColumns.end();
    for (const auto& l : rw.literalColumns) named = named || l.column == c;
    if (named) stored.push_back(c);
  }
  return stored.size() == 1 ? stored[0] : rw.table;
}

int RunChange(Db& db, NamedStmt& ns, std::vector<Value> params) {
  Error err;
  if (int rc = CheckDecimals(db, ns, params)) return rc;
  sqlca_s& ca = R().ca;
  if (int rc = BeforeChange(db)) return rc;
  // An insert runs in a transaction of its own when none is open, so a serial or rowid that
  // does not fit the 32-bit words is undone instead of wrapping.
  bool own = ns.rw.kind == Kind::Insert && !db.s->InTransaction();
  if (own && !db.s->BeginWrite(err)) return ErrOf(err);
  auto fail = [&](int code, std::string_view param = {}) {
    Error ignored;
    if (own) db.s->Rollback(ignored);
    return param.empty() && code == ca.sqlcode ? code : Err(code, param);
  };
  ns.st.ClearBindings();
  for (size_t i = 0; i < params.size(); ++i) {
    if (!ns.st.Bind(static_cast<int>(i + 1), params[i], err)) return fail(ErrOf(err));
  }
  if (!ns.st.Run(err)) {
    const int code = ErrOf(err);
    if (err.kind == ErrorKind::Check && ca.sqlerrm[0] == '\0') {
      const std::string column = CheckedColumn(db, ns.rw, code);
      if (!column.empty()) Err(code, column);
    }
    return fail(code);
  }
  int64_t changes = ns.st.changes();
  int64_t rowid = ns.st.lastRowid();
  ca.sqlerrd[2] = static_cast<int32_t>(std::min<int64_t>(changes, INT32_MAX));
  if (ns.rw.kind == Kind::Insert && changes > 0) {
    if (rowid > INT32_MAX || rowid < INT32_MIN) return fail(-1215, "rowid");
    ca.sqlerrd[5] = static_cast<int32_t>(rowid);
    Rows cols;
    if (!ns.rw.table.empty() &&
        db.s->Query("SELECT name FROM pragma_table_info(?1) WHERE upper(type) = 'SERIAL'",
                    {Value::Text(ns.rw.table)}, cols, err) &&
        !cols.empty()) {
      Rows v;
      if (db.s->Query("SELECT " + QuoteName(cols[0][0].s) + " FROM main." + QuoteName(ns.rw.table) +
                          " WHERE rowid = ?1",
                      {Value::Int(rowid)}, v, err) &&
          !v.empty() && v[0][0].type == ValueType::Integer) {
        if (v[0][0].i > INT32_MAX) return fail(-1215, cols[0][0].s);
        ca.sqlerrd[1] = static_cast<int32_t>(v[0][0].i);
      }
    }
  }
  if (own && !db.s->Commit(err)) return ErrOf(err);
  return 0;
}

// Runs a prepared statement that is not a cursor's.
int Execute(Db& db, NamedStmt& ns, const std::vector<Value>& params) {
  std::string param;
  if (ns.rw.kind == Kind::Commit || ns.rw.kind == Kind::Rollback) {
    if (&db == R().db.get()) CloseCursors();  // their statements reset before the end
  } else {
    SettleCursors();
  }
  switch (ns.rw.kind) {
    case Kind::Begin:
      TraceSent(Kind::Begin);
      return TxnBegin(db);
    case Kind::Commit:
    case Kind::Rollback: {
      TraceSent(ns.rw.kind);
      int rc = TxnEnd(db, ns.rw.kind == Kind::Commit);
      if (&db == R().db.get()) CloseCursors();  // cursors without hold end with the transaction
      return rc;
    }
    case Kind::LockMode:
      db.s->SetBusyWait(ns.rw.lockWait == -2 ? 0
                        : ns.rw.lockWait == -1 ? kBusyWaitNoLimit
                                               : static_cast<int>(std::min<int64_t>(int64_t{ns.rw.lockWait} * 1000, kBusyWaitCapMs)));
      return 0;
    case Kind::Isolation: return 0;
    case Kind::Grant:
    case Kind::CreateTable:
    case Kind::DropTable:
    case Kind::Ddl: {
      if (int rc = BeforeChange(db)) return rc;
      int rc = ns.rw.kind == Kind::Grant ? RunGrant(db, ns.rw, param) : RunDdl(db, ns.rw, param);
      return rc ? Err(rc, param) : 0;
    }
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete:
      return RunChange(db, ns, params);
    case Kind::Query: {
      Error err;
      ns.st.ClearBindings();
      for (size_t i = 0; i < params.size(); ++i) {
        if (!ns.st.Bind(static_cast<int>(i + 1), params[i], err)) return ErrOf(err);
      }
      if (!ns.st.Run(err)) return ErrOf(err);
      if (ns.st.rows().size() > 1) return Err(-284);
      return 0;
    }
    case Kind::ExecProc: {
      std::vector<Value> actual;
      if (int rc = ProcActuals(ns, params, actual)) return rc;
      return RunSteps(db, ns, actual, nullptr);
    }
    case Kind::CreateDatabase: return Err(-201);
  }
  return 0;
}

int MarkerCount(const NamedStmt& ns) {
  if (ns.rw.kind == Kind::ExecProc) return ns.rw.markers;
  return ns.st.prepared() ? ns.st.ParamCount() : 0;
}

Root RuntimeRoot(bool& ok, Error& err) {
  Runtime& r = R();
  Root root;
  ok = true;
  if (!r.rootDir.empty()) return Root(r.rootDir);
  ok = Root::FromEnvironment(root, err);
  return root;
}

// DATABASE name[@server]: the face's name rule first; no file is made.
int OpenDatabase(const char* given, const ifx_login& login, bool build5) {
  Runtime& r = R();
  std::string text = given ? std::string(given, strnlen(given, 256)) : std::string();
  std::string dbPart = text, serverPart;
  auto at = text.find('@');
  if (at != std::string::npos) {
    dbPart = text.substr(0, at);
    serverPart = text.substr(at + 1);
    if (serverPart.empty()) return Err(-329, "");
  } else if (!build5) {
    serverPart = std::string(login.server, strnlen(login.server, sizeof login.server));
  }
  std::string db, server;
  if (!IfxName(dbPart, db) || (!serverPart.empty() && !IfxName(serverPart, server))) {
    return Err(-329, "");
  }
  bool rootOk = false;
  Error err;
  Root root = RuntimeRoot(rootOk, err);
  std::string path = rootOk ? DatabasePath(root, server, db) : std::string();
  if (!path.empty()) err = CheckDatabaseFile(path);
  if (err.kind == ErrorKind::NoAccess) return ErrOf(err);
  if (path.empty() || !err.ok()) return Err(-329, db);
  CloseDb();
  auto d = std::make_unique<Db>();
  int rc = OpenDb(path, *d, err);
  if (rc) return err.kind == ErrorKind::NoAccess ? ErrOf(err) : Err(rc, db);
  // A database that lists users checks both; one answer for an unknown user and a wrong password.
  Rows users;
  if (!d->s->Query("SELECT count(*) FROM _sa_users", {}, users, err)) return Err(-329, db);
  std::string user = LowerAscii(std::string(login.user, strnlen(login.user, 18)));
  std::string password(login.password, strnlen(login.password, 18));
  if (!users.empty() && users[0][0].i > 0) {
    if (user.empty() || !CheckUser(*d->s, "main", user, &password, err)) return Err(-951, user);
  }
  d->server = server;
  d->name = db;
  d->owner = user.empty() ? "informix" : user;
  {
    std::lock_guard<std::mutex> lock(r.liveMu);
    r.live = d->s;
  }
  r.db = std::move(d);
  r.exited = false;
  sqlca_s& ca = r.ca;
  if (r.db->flags.log) ca.sqlwarn.sqlwarn1 = 'W';
  if (r.db->flags.ansi) ca.sqlwarn.sqlwarn2 = 'W';
  if (r.db->flags.online) ca.sqlwarn.sqlwarn3 = 'W';
  if (r.db->flags.log || r.db->flags.online) ca.sqlwarn.sqlwarn0 = 'W';
  return 0;
}

int CreateAndOpen(const Rewritten& rw, const ifx_login& login, bool build5) {
  std::string server = build5 ? std::string() : std::string(login.server, strnlen(login.server, 18));
  std::string db, srv;
  if (!IfxName(rw.database, db) || (!server.empty() && !IfxName(server, srv))) return Err(-329);
  bool rootOk = false;
  Error err;
  Root root = RuntimeRoot(rootOk, err);
  if (err.kind == ErrorKind::NoAccess) return ErrOf(err);
  std::string path = rootOk ? DatabasePath(root, srv, db) : std::string();
  if (path.empty()) return Err(-329, db);
  if (IsRegularFile(path)) return Err(-330, db);
  DbFlags f;
  f.log = rw.withLog;
  f.ansi = rw.ansi;
  if (!CreateDatabase(root, srv, db, f, err)) return Err(-329, db);
  return OpenDatabase(rw.database.c_str(), login, build5);
}

std::string SqlArg(const char* text) {
  return text ? std::string(text, strnlen(text, kMaxSqlBytes)) : std::string();
}

}  // namespace

int OpenDb(const std::string& path, Db& db, Error& err) {
  std::unique_ptr<Session> s = Session::Open(path, false, err);
  if (!s) return -329;
  Rows r;
  if (!s->Query("SELECT log, ansi, online FROM _sa_dbinfo", {}, r, err) || r.empty()) return -329;
  db.flags.log = r[0][0].i != 0;
  db.flags.ansi = r[0][1].i != 0;
  db.flags.online = r[0][2].i != 0;
  if (db.flags.ansi) db.flags.log = true;
  db.s = std::shared_ptr<Session>(std::move(s));
  if (!RegisterFunctions(*db.s, &db, err)) return -208;
  LikeOptions like;
  like.caseSensitive = true;
  like.escape = U'\\';
  db.s->SetLike(like);
  db.s->SetBusyWait(0);  // lock mode NOT WAIT until the client says otherwise
  db.s->SetAutocommit(true);
  return 0;
}

int RunImmediate(Db& db, const std::string& text, std::string& param) {
  NamedStmt ns;
  int rc = Prepare(db, ns, text, true);
  if (rc == 0 && ns.rw.kind == Kind::CreateDatabase) rc = -201;
  if (rc == 0 && (ns.rw.kind == Kind::ExecProc ? ns.rw.markers : MarkerCount(ns)) > 0) rc = -254;
  if (rc == 0) {
    if (ns.rw.kind == Kind::CreateTable || ns.rw.kind == Kind::DropTable || ns.rw.kind == Kind::Ddl) {
      if ((rc = BeforeChange(db)) == 0) rc = RunDdl(db, ns.rw, param);
      return rc;
    }
    rc = Execute(db, ns, {});
  }
  if (rc) param = R().ca.sqlerrm;
  return rc;
}

void SetMessageFileUsable(bool usable) { R().messagesUsable = usable; }
void SetOrderByRule(bool on) { R().orderByRule = on; }
bool StatementRunningForTests() {
  std::lock_guard<std::mutex> lock(R().liveMu);
  return R().live && R().live->Running();
}
void SetRootForTests(const std::string& dir) {
  Call c;
  R().rootDir = dir;
}

}  // namespace vtr::sim::ifx

using namespace vtr::sim;
using namespace vtr::sim::ifx;

namespace {

std::string Quoted(const std::string& s) { return Trace::Quote(s); }

int32_t Done(const char* call, const std::string& args, int32_t rc) {
  R().ca.sqlcode = rc;
  return Answer(call, args, rc);
}

// The named statement, or null with -481 set.
NamedStmt* FindStmt(const std::string& name) {
  auto it = R().stmts.find(name);
  if (it == R().stmts.end()) {
    Err(-481, name);
    return nullptr;
  }
  return it->second.get();
}

// The prepared statement name that call works on, after the call's fault and the open
// database: 0 with ns set, else the error number (ns null).
int PreparedFor(const char* call, const std::string& name, NamedStmt*& ns) {
  int rc = Fault(call);
  if (!rc) rc = NeedDb();
  ns = rc ? nullptr : FindStmt(name);
  if (!rc && !ns) rc = R().ca.sqlcode;
  return rc;
}

int32_t DoDbase(const char* name, const ifx_login& login, bool build5) {
  Call c;
  std::string args = "name=" + Quoted(name ? std::string(name, strnlen(name, 64)) : "") +
                     ", user=" + Quoted(std::string(login.user, strnlen(login.user, 18))) + ", password=***";
  int rc = Fault("iqdbase");
  if (!rc) rc = OpenDatabase(name, login, build5);
  return Done("iqdbase", args, rc);
}

int32_t DoEximm(const char* text, const ifx_login& login, bool build5) {
  Call c;
  std::string sql = SqlArg(text);
  std::string args = "sql=" + Quoted(sql);
  int rc = Fault("iqeximm");
  if (rc) return Done("iqeximm", args, rc);
  Rewritten probe;
  SqlError serr;
  RewriteOptions opt;
  opt.immediate = true;
  if (Rewrite(sql, opt, probe, serr) && probe.kind == Kind::CreateDatabase) {
    return Done("iqeximm", args, CreateAndOpen(probe, login, build5));
  }
  if ((rc = NeedDb())) return Done("iqeximm", args, rc);
  NamedStmt ns;
  rc = Prepare(*R().db, ns, sql, true);
  if (!rc && MarkerCount(ns) > 0) rc = Err(-254);
  if (!rc) rc = Execute(*R().db, ns, {});
  return Done("iqeximm", args, rc);
}

}  // namespace

extern "C" {

struct sqlca_s wsqlca;

struct ifx_login* fninetlogin(void) { return &R().login7; }
struct sqlca_s* fnsqlca(void) { return &R().ca; }

int32_t iqdbase(const char* name, int32_t exclusive) {
  (void)exclusive;
  return DoDbase(name, R().login7, false);
}

int32_t iqdbclose(void) {
  Call c;
  int rc = Fault("iqdbclose");
  if (!rc) rc = NeedDb();
  if (!rc) CloseDb();
  return Done("iqdbclose", "", rc);
}

namespace {
int32_t Txn(const char* call, int what) {
  Call c;
  TraceSent(what == 0 ? Kind::Begin : what == 1 ? Kind::Commit : Kind::Rollback);
  int rc = Fault(call);
  if (!rc) rc = NeedDb();
  if (!rc) {
    Db& db = *R().db;
    if (what == 0) {
      rc = TxnBegin(db);
    } else {
      CloseCursors();  // cursors end with the transaction; their statements reset first
      rc = TxnEnd(db, what == 1);
    }
  }
  return Done(call, "", rc);
}
}  // namespace

int32_t iqbeginwork(void) { return Txn("iqbeginwork", 0); }
int32_t iqcommit(void) { return Txn("iqcommit", 1); }
int32_t iqrollback(void) { return Txn("iqrollback", 2); }

int32_t iqnprep(const char* statement, const char* text) {
  Call c;
  std::string name = Name(statement), sql = SqlArg(text);
  std::string args = "statement=" + Quoted(name) + ", sql=" + Quoted(sql);
  int rc = Fault("iqnprep");
  if (!rc) rc = NeedDb();
  if (!rc && (!ValidObjectName(name) || !text)) rc = Err(-404, name);
  if (rc) return Done("iqnprep", args, rc);
  Runtime& r = R();
  // A name prepared again: the cursors declared on it are closed.
  r.stmts.erase(name);
  for (auto& [cn, cur] : r.cursors) {
    if (cur->stmt == name) FreeCursorData(*cur);
  }
  auto ns = std::make_unique<NamedStmt>();
  rc = Prepare(*r.db, *ns, sql, false);
  if (!rc) r.stmts[name] = std::move(ns);
  return Done("iqnprep", args, rc);
}

int32_t iqdescribe(const char* statement, struct sqlda** out) {
  Call c;
  std::string name = Name(statement);
  std::string args = "statement=" + Quoted(name);
  NamedStmt* ns = nullptr;
  int rc = PreparedFor("iqdescribe", name, ns);
  if (rc) {
    if (out) *out = nullptr;
    return Done("iqdescribe", args, rc);
  }
  ns->vars.assign(ns->types.size(), sqlvar_struct{});
  for (size_t i = 0; i < ns->types.size(); ++i) {
    sqlvar_struct& v = ns->vars[i];
    const IfxType& t = ns->types[i];
    v.sqltype = static_cast<int16_t>(t.coltype | (ns->notNull[i] ? IFX_NOTNULL : 0));
    int32_t len = t.collength;
    if (t.coltype == IFX_SQLVCHAR || t.coltype == IFX_SQLNVCHAR) len &= 0xff;
    v.sqllen = static_cast<int16_t>(std::min<int32_t>(len, INT16_MAX));
    v.sqlname = ns->names[i].data();
  }
  ns->desc.sqld = static_cast<int16_t>(ns->vars.size());
  ns->desc.sqlvar = ns->vars.empty() ? nullptr : ns->vars.data();
  if (out) *out = &ns->desc;
  return Done("iqdescribe", args + ", columns=" + IntegerText(ns->desc.sqld), ns->rw.stmtType);
}

int32_t iqcddcl(const char* cursor, const char* statement, int32_t hold) {
  (void)hold;  // cursors end with their transaction either way here
  Call c;
  std::string cname = Name(cursor), sname = Name(statement);
  std::string args = "cursor=" + Quoted(cname) + ", statement=" + Quoted(sname);
  int rc = Fault("iqcddcl");
  if (!rc) rc = NeedDb();
  if (!rc && !ValidObjectName(cname)) rc = Err(-404, cname);
  NamedStmt* ns = rc ? nullptr : FindStmt(sname);
  if (!rc && !ns) rc = R().ca.sqlcode;
  if (!rc && ns->rw.kind != Kind::Query && !(ns->rw.kind == Kind::ExecProc && !ns->types.empty())) {
    rc = Err(-410, sname);
  }
  if (rc) return Done("iqcddcl", args, rc);
  auto cur = std::make_unique<Cursor>();
  cur->stmt = sname;
  R().cursors[cname] = std::move(cur);
  return Done("iqcddcl", args, 0);
}

int32_t iqdcopen(const char* cursor, struct sqlda* input) {
  Call c;
  std::string cname = Name(cursor);
  std::string args = "cursor=" + Quoted(cname);
  int rc = Fault("iqdcopen");
  if (!rc) rc = NeedDb();
  Runtime& r = R();
  auto it = rc ? r.cursors.end() : r.cursors.find(cname);
  if (!rc && it == r.cursors.end()) rc = Err(-404, cname);
  if (rc) return Done("iqdcopen", args, rc);
  Cursor& cur = *it->second;
  FreeCursorData(cur);
  NamedStmt* ns = FindStmt(cur.stmt);
  if (!ns) return Done("iqdcopen", args, R().ca.sqlcode);
  std::vector<Value> params;
  if ((rc = ReadInputs(input, MarkerCount(*ns), params))) return Done("iqdcopen", args, rc);
  Db& db = *r.db;
  Error err;
  if (ns->rw.kind == Kind::ExecProc) {
    std::vector<Value> actual;
    if (!(rc = ProcActuals(*ns, params, actual))) rc = RunSteps(db, *ns, actual, &cur.rows);
  } else {
    if (ns->rw.catalog) {
      SettleCursors();  // the catalog may be rebuilt
      if (!EnsureSystemCatalog(db, err)) rc = ErrOf(err);
    }
    SettleCursors(&cur.stmt);  // another cursor stepping the same statement
    ns->st.Start();
    ns->st.ClearBindings();
    for (size_t i = 0; !rc && i < params.size(); ++i) {
      if (!ns->st.Bind(static_cast<int>(i + 1), params[i], err)) rc = ErrOf(err);
    }
    // The first row is read now, so the open answers what running the query answers; the
    // others as they are fetched.
    bool done = false;
    if (!rc && ns->st.Step(cur.pending, done, err)) {
      cur.havePending = true;
      cur.streaming = true;
    } else if (!rc && !done) {
      rc = ErrOf(err);
    }
  }
  if (rc) {
    FreeCursorData(cur);
    return Done("iqdcopen", args, rc);
  }
  cur.open = true;
  if (cur.streaming) return Done("iqdcopen", args + ", stepped", 0);
  return Done("iqdcopen", args + ", rows=" + IntegerText(static_cast<int64_t>(cur.rows.size())), 0);
}

int32_t iqexecute(const char* statement, struct sqlda* input) {
  Call c;
  std::string name = Name(statement);
  std::string args = "statement=" + Quoted(name);
  NamedStmt* ns = nullptr;
  int rc = PreparedFor("iqexecute", name, ns);
  std::vector<Value> params;
  if (!rc) rc = ReadInputs(input, MarkerCount(*ns), params);
  if (!rc) rc = Execute(*R().db, *ns, params);
  return Done("iqexecute", args + ", rows=" + IntegerText(R().ca.sqlerrd[2]), rc);
}

int32_t iqcftch(const char* cursor, struct sqlda* output) {
  Call c;
  std::string cname = Name(cursor);
  std::string args = "cursor=" + Quoted(cname);
  Runtime& r = R();
  auto it = r.cursors.find(cname);
  int rc = 0;
  if (it == r.cursors.end() || !r.db) rc = Err(-400, cname);
  if (!rc && !it->second->open) rc = Err(-400, cname);
  if (rc) return Done("iqcftch", args, rc);
  Cursor& cur = *it->second;
  cur.owned.clear();  // the buffers of the last row are the runtime's no longer
  if ((rc = Fault("iqcftch"))) return Done("iqcftch", args, rc);
  if ((rc = NextRow(cur))) return Done("iqcftch", args, rc);
  NamedStmt* ns = FindStmt(cur.stmt);
  if (!ns) return Done("iqcftch", args, -400);
  const std::vector<Value>& row = cur.last;
  int n = output ? output->sqld : 0;
  if (n > 0 && !output->sqlvar) return Done("iqcftch", args, Err(-1260));
  for (int i = 0; i < n && static_cast<size_t>(i) < row.size(); ++i) {
    IfxType t = static_cast<size_t>(i) < ns->types.size() ? ns->types[static_cast<size_t>(i)] : IfxType{};
    if ((rc = WriteHost(output->sqlvar[i], row[static_cast<size_t>(i)], t, cur))) {
      return Done("iqcftch", args, Err(rc, ns->names.size() > static_cast<size_t>(i) ? ns->names[static_cast<size_t>(i)] : ""));
    }
  }
  r.ca.sqlerrd[2] = 1;
  return Done("iqcftch", args, 0);
}

int32_t iqclose(const char* cursor) {
  Call c;
  std::string cname = Name(cursor);
  int rc = Fault("iqclose");
  auto it = R().cursors.find(cname);
  if (!rc && it == R().cursors.end()) rc = Err(-404, cname);
  if (!rc) FreeCursorData(*it->second);
  return Done("iqclose", "cursor=" + Quoted(cname), rc);
}

int32_t iqfree(const char* name) {
  Call c;
  std::string n = Name(name);
  int rc = Fault("iqfree");
  if (!rc) {
    auto open = R().cursors.find(n);
    if (open != R().cursors.end()) FreeCursorData(*open->second);
    size_t gone = R().cursors.erase(n) + R().stmts.erase(n);
    if (!gone) rc = Err(-404, n);
  }
  return Done("iqfree", "name=" + Quoted(n), rc);
}

int32_t iqeximm(const char* text) { return DoEximm(text, R().login7, false); }

namespace {
int32_t CopyMessage(int32_t msgnum, char* buf, int32_t buflen, int32_t* msglen) {
  if (msglen) *msglen = 0;
  if (!R().messagesUsable.load()) return -1227;
  std::string t;
  if (!MessageTemplate(msgnum, t)) return -1228;
  if (!buf || buflen <= 0) return -1;
  size_t n = CopyOut(t, buf, static_cast<size_t>(buflen));
  if (msglen) *msglen = static_cast<int32_t>(n);
  return 0;
}
}  // namespace

int32_t rgetlmsg(int32_t msgnum, char* buf, int32_t buflen, int32_t* msglen) {
  int32_t rc = CopyMessage(msgnum, buf, buflen, msglen);
  return Answer("rgetlmsg", "msgnum=" + IntegerText(msgnum), rc);
}

int32_t rgetmsg(int16_t msgnum, char* buf, int16_t buflen) {
  int32_t rc = CopyMessage(msgnum, buf, buflen, nullptr);
  return Answer("rgetmsg", "msgnum=" + IntegerText(msgnum), rc);
}

int32_t sqlbreak(void) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(R().liveMu);
    s = R().live;
  }
  if (s) s->Interrupt();
  return Answer("sqlbreak", "", 0);
}

int32_t sqlexit(void) {
  Runtime& r = R();
  r.exited = true;
  if (r.lock.try_lock()) {
    if (r.depth == 0) CloseDb();  // else the call of this thread closes it as it returns
    r.lock.unlock();
  } else {
    sqlbreak();  // the running call ends, and closes the database as it returns
  }
  return Answer("sqlexit", "", 0);
}

// ---- build 5 ----------------------------------------------------------------------------

struct ifx_login* wlogin(void) { return &R().login5; }

}  // extern "C"

namespace {

// The wrapper of the 5 build: connect first (answering that failure in place of the call),
// then the call, then the copy of sqlca into the program's wsqlca, all under the face's lock.
template <class F>
int32_t Wrap(F f) {
  std::unique_lock<FaceLock> lk(R().lock);
  int32_t rc = 0;
  if (!R().connected5) rc = wiqconnect();
  if (rc == 0) rc = f();
  wsqlca = R().ca;
  return rc;
}

}  // namespace

extern "C" {

int32_t wiqconnect(void) {
  Call c;
  int rc = Fault("wiqconnect");
  bool ok = false;
  if (!rc) {
    Error err;
    RuntimeRoot(ok, err);
    if (err.kind == ErrorKind::NoAccess) {
      rc = ErrOf(err);
    } else if (!ok) {
      rc = Err(-908, std::string(R().login5.host, strnlen(R().login5.host, 18)));
    }
  }
  if (!rc) R().connected5 = true;
  rc = Done("wiqconnect", "user=" + Quoted(std::string(R().login5.user, strnlen(R().login5.user, 18))) +
                              ", password=***",
            rc);
  wsqlca = R().ca;
  return rc;
}

int32_t wiqdbase(const char* name, int32_t exclusive) {
  return Wrap([&] {
    (void)exclusive;
    return DoDbase(name, R().login5, true);
  });
}
int32_t wiqdbclose(void) { return Wrap([] { return iqdbclose(); }); }
int32_t wiqbeginwork(void) { return Wrap([] { return iqbeginwork(); }); }
int32_t wiqcommit(void) { return Wrap([] { return iqcommit(); }); }
int32_t wiqrollback(void) { return Wrap([] { return iqrollback(); }); }
int32_t wiqnprep(const char* s, const char* t) { return Wrap([&] { return iqnprep(s, t); }); }
int32_t wiqdescribe(const char* s, struct sqlda** out) { return Wrap([&] { return iqdescribe(s, out); }); }
int32_t wiqcddcl(const char* c, const char* s, int32_t hold) { return Wrap([&] { return iqcddcl(c, s, hold); }); }
int32_t wiqdcopen(const char* c, struct sqlda* in) { return Wrap([&] { return iqdcopen(c, in); }); }
int32_t wiqexecute(const char* s, struct sqlda* in) { return Wrap([&] { return iqexecute(s, in); }); }
int32_t wiqcftch(const char* c, struct sqlda* out) { return Wrap([&] { return iqcftch(c, out); }); }
int32_t wiqclose(const char* c) { return Wrap([&] { return iqclose(c); }); }
int32_t wiqfree(const char* n) { return Wrap([&] { return iqfree(n); }); }
int32_t wiqeximm(const char* t) { return Wrap([&] { return DoEximm(t, R().login5, true); }); }

}  // extern "C"
