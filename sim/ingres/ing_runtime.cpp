// ing_runtime.cpp - the embedded-SQL runtime calls of the OpenIngres face (see ing.h): the
// open database, named statements and cursors, the staged calls (a statement or cursor is
// named, its input written, then run by IIsyncup / IIcsQuery / IIretinit), host values in
// both directions, the handlers, long values in segments, and the transaction rule (begun by
// the first change, ended by COMMIT or ROLLBACK, which close cursors and forget statements).
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/facelock.h"
#include "engine/faults.h"
#include "engine/lexer.h"
#include "engine/messages.h"
#include "engine/procedures.h"
#include "engine/root.h"
#include "engine/statement.h"
#include "engine/trace.h"
#include "ingres/ing.h"
#include "ingres/ing_admin.h"
#include "ingres/ing_internal.h"
#include "ingres/ing_sql.h"

namespace vtr::sim::ing {
namespace {

// The bound applies before the caller's own length, so even a larger buffer receives at most 499
// characters of a text.
constexpr size_t kMaxInquire = 499;  // error and message texts handed out by INQUIRE_SQL

// One output column as Describe fills it: the name goes to IIsqDescribe, and the type also steers
// WriteHost when a date or a decimal is turned into text.
struct ColDesc {
  std::string name;
  IngType type;
};

// A prepared statement is kept as its rewriting, not as a compiled engine statement: a later
// execute or open prepares the SQL again. The columns are filled for queries and changes and serve
// IIsqDescribe.
struct Named {
  Rewritten rw;
  std::vector<ColDesc> cols;
};

// The cursor owns the engine statement it steps through and a copy of the current row. Erasing the
// map entry therefore closes it, and haveRow guards the calls that read columns.
struct Cursor {
  std::unique_ptr<Statement> st;
  std::vector<ColDesc> cols;
  std::vector<Value> row;
  bool haveRow = false;
  size_t getCol = 0;  // next column of IIcsGetio
};

// None also stands for a staged call whose host value could not be read: IIwritio drops the stage
// so that the run is refused.
enum class Stage { None, Exec, Immed, Open, Singleton };

// One instance serves the whole process. Program handlers run while the lock is held and may call
// back into the runtime, so the lock has to admit the thread that already owns it.
struct Runtime {
  FaceLock lock;
  IISQLCA own{};
  // Points at the program's area after IIsqInit, which must outlive the calls that follow, or at
  // own when none was given.
  IISQLCA* ca = &own;
  std::unique_ptr<Session> s;
  std::string dbName;
  std::string rootForTests;
  std::map<std::string, Named> stmts;
  std::map<std::string, Cursor> cursors;
  // The staged call.
  Stage stage = Stage::None;
  std::string stageName, stageText, stageCursor;
  // A borrowed pointer, read when the statement runs and not when it is staged, so the program's
  // descriptor must still be alive and filled at that point.
  IISQLDA* stageIn = nullptr;
  // These stand behind the descriptor's values when both are present, so the order of markers in
  // the text has to match.
  std::vector<Value> written;  // host values of IIwritio
  // The singleton's rows.
  Rows single;
  // singleRow counts the rows already handed out, so the current row is at singleRow - 1.
  size_t singleRow = 0, singleCol = 0;
  bool singleHave = false;
  // Handlers, errors and messages.
  int (*onError)(void) = nullptr;
  int (*onMessage)(void) = nullptr;
  std::string errorText, messageText;
  int32_t errorNo = 0, messageNo = 0, rowCount = 0;
  // Long values: the one being read by a fetch's handler, the one being written.
  const std::string* longOut = nullptr;
  // Bytes of *longOut already handed to the handler; the next segment starts here.
  size_t longOutAt = 0;
  std::string longIn;
  bool longInFailed = false;
  bool longInBinary = false;  // sent in segments of a byte type
};

// Built at first use and not deleted, so no destructor closes the session at program exit in an
// order that other static objects could upset.
Runtime& R() {
  static Runtime* r = new Runtime;
  return *r;
}

std::string Quote(const std::string& s) { return Trace::Quote(s); }

// Cuts the text to leave room for the closing zero, and sqlerrml counts the bytes without it. Row
// counts are left alone, which lets a caller use Ok first and then set code 100.
void SetCa(int32_t code, const std::string& text) {
  Runtime& r = R();
  r.ca->sqlcode = code;
  size_t n = std::min(text.size(), sizeof r.ca->sqlerrm - 1);
  std::memcpy(r.ca->sqlerrm, text.data(), n);
  r.ca->sqlerrm[n] = '\0';
  r.ca->sqlerrml = static_cast<int16_t>(n);
}

// Sets the error and runs the error handler (which may inquire); answers code.
int32_t Raise(int32_t code, std::string text) {
  Runtime& r = R();
  if (text.empty()) text = "Error " + std::to_string(code) + ".";
  // Error codes are negative and the text shows them without the sign: -49900 becomes "E_VT49900
  // ...".
  std::string full = "E_VT" + std::to_string(-code) + " " + text;
  r.errorText = full;
  r.errorNo = code;
  SetCa(code, full);
  // The handler comes last because it may call IILQisInqSqlio, which must already find this
  // error's text and number.
  if (r.onError != nullptr) r.onError();
  return code;
}

// Starts from the engine's message and replaces it case by case. Later tests override earlier
// ones, so the rollback texts at the end win: the program must learn that its transaction is gone.
int32_t RaiseOf(const Error& e) {
  int n = NumberOf(e);
  std::string text = e.message;
  std::string what = e.detail.empty() ? e.message : e.detail;
  if (n == ING_E_NO_TABLE) text = "Table or view '" + what + "' not found. Check the name.";
  if (n == ING_E_NO_COLUMN) text = "Column '" + what + "' not found. Check the name.";
  if (n == ING_E_DUPLICATE) {
    std::string table, columns;
    // UniqueKeyNames fills table and columns when it can read them from the error; otherwise the
    // message names neither.
    text = UniqueKeyNames(e, ", ", table, columns)
               ? "Duplicate key on INSERT or UPDATE into table '" + table + "' (" + columns + ")."
               : "Duplicate key on INSERT or UPDATE detected.";
  }
  if (n == ING_E_NOT_NULL && !e.detail.empty()) {
    // "T.C": the column and its table, in the product's words.
    const size_t dot = e.detail.rfind('.');
    // The last dot separates the two: "emp.salary" gives column salary of table emp, while
    // "salary" alone gives a message without a table.
    const std::string column = dot == std::string::npos ? e.detail : e.detail.substr(dot + 1);
    text = "Cannot INSERT or UPDATE a NULL into column '" + column + "'" +
           (dot == std::string::npos ? "" : " of table '" + e.detail.substr(0, dot) + "'") +
           ", which does not allow NULLs.";
  }
  // The length test keeps a message of 11 characters or fewer whole, so the cut cannot leave an
  // empty text.
  if (e.kind == ErrorKind::Function && text.size() > 11) text = text.substr(11);
  // A check for which CheckNumber finds a number gets a fixed text chosen by n; other failed
  // checks keep the engine's message.
  if (e.kind == ErrorKind::Check && CheckNumber(e, kCheckPrefix) != 0) {
    if (n == ING_E_CONVERT) text = "A value not of its column's type was refused.";
    else if (n == ING_E_RANGE) text = "A number out of its column's range was refused.";
    else if (n == ING_E_LENGTH) text = "A text longer than its column was refused.";
    else text = "A value its column cannot hold was refused.";
  }
  if (n == ING_E_DEADLOCK) text = "Deadlock or lock time-out: " + e.message + ".";
  if (e.kind == ErrorKind::RolledBack) text = "The transaction was aborted: " + e.message + ".";
  else if (e.rolledBack) text = e.message + ": the transaction is rolled back.";
  return Raise(n, text);
}

// Success clears the message and puts the count both in sqlerrd[2] and where INQUIRE_SQL reads it.
// For "no row", call this first and SetCa(100, "") after it, since Ok sets the code back to 0.
void Ok(int32_t rows = 0) {
  Runtime& r = R();
  SetCa(0, "");
  r.ca->sqlerrd[2] = rows;
  r.rowCount = rows;
}

// A kill marks the session dead without an error of its own; the NeedDb that usually follows then
// reports the lost connection. A non-zero answer means that an error was raised and the call must
// stop.
int32_t Fault(const char* call) {
  CallFault f = FaultFor(call);
  if (f.kill && R().s) R().s->MarkDead();
  if (f.fail != 0) {
    return Raise(f.fail, f.text.empty() ? std::string(call) + " failed (injected)." : f.text);
  }
  return 0;
}

// Call this before touching the session: a missing or dead one is raised here, and callers pass on
// the code that is then in the SQLCA.
int32_t NeedDb() {
  Runtime& r = R();
  if (!r.s) return Raise(ING_E_NOT_CONNECTED, "No connection to a database is open.");
  if (r.s->dead()) return Raise(ING_E_NOT_CONNECTED, "The connection to the database was lost.");
  return 0;
}

std::string Name(const char* p) { return p ? std::string(p) : std::string(); }

// ---- host values ----

// Reads one input entry into v; 0 or an error number.
int32_t ReadHost(int16_t type, int16_t len, const void* data, const int16_t* ind, Value& v) {
  Runtime& r = R();
  // A negative type marks a nullable host variable. Its indicator is consulted for such types
  // alone, so a positive type is read as a value whatever the indicator holds.
  if (type < 0 && ind != nullptr && *ind == -1) {
    v = Value::Null();
    return 0;
  }
  int t = type < 0 ? -type : type;
  // A handler is let through because its own case below checks both the structure and the function
  // pointer.
  if (data == nullptr && t != ING_HDLR) return Raise(ING_E_ARGUMENT, "A host value has no data.");
  const auto* p = static_cast<const char*>(data);
  switch (t) {
    // Text, and bytes (BYTE, BYTE VARYING), of a fixed length or a 2-byte length first.
    case ING_CHAR:
    case ING_BYTE: {
      const bool bytes = t == ING_BYTE;
      if (len < 0)
        return Raise(ING_E_ARGUMENT, std::string("A ") + (bytes ? "BYTE" : "CHAR") + " host value has a negative length.");
      // Exactly len bytes are taken, trailing blanks included, and no terminating zero is looked
      // for.
      std::string s(p, static_cast<size_t>(len));
      v = bytes ? Value::Blob(std::move(s)) : Value::Text(std::move(s));
      return 0;
    }
    case ING_VARCHAR:
    case ING_VBYTE: {
      const bool bytes = t == ING_VBYTE;
      int16_t n;
      // The length is copied out with memcpy because the host buffer need not be aligned for a
      // 16-bit read.
      std::memcpy(&n, p, sizeof n);
      // A len of 0 means that no upper bound is known: a stored length of 12 is refused with len
      // 10 but accepted with len 0.
      if (n < 0 || (len > 0 && n > len))
        return Raise(ING_E_ARGUMENT, std::string("A ") + (bytes ? "BYTE VARYING" : "VARCHAR") +
                                         " host value's length is out of range.");
      std::string s(p + 2, static_cast<size_t>(n));
      v = bytes ? Value::Blob(std::move(s)) : Value::Text(std::move(s));
      return 0;
    }
    case ING_STRING:
      // With a positive len the search for the terminating zero stops there, so an unterminated
      // buffer is not read past its end. With len 0 or less the string must be terminated.
      v = Value::Text(len > 0 ? std::string(p, strnlen(p, static_cast<size_t>(len))) : std::string(p));
      return 0;
    case ING_INT: {
      if (len == 1) { int8_t x; std::memcpy(&x, p, 1); v = Value::Int(x); }
      else if (len == 2) { int16_t x; std::memcpy(&x, p, 2); v = Value::Int(x); }
      else if (len == 4) { int32_t x; std::memcpy(&x, p, 4); v = Value::Int(x); }
      else if (len == 8) { int64_t x; std::memcpy(&x, p, 8); v = Value::Int(x); }
      else return Raise(ING_E_ARGUMENT, "An integer host value has length " + std::to_string(len) + ".");
      return 0;
    }
    case ING_FLOAT: {
      if (len == 4) { float x; std::memcpy(&x, p, 4); v = Value::Real(x); }
      else if (len == 8) { double x; std::memcpy(&x, p, 8); v = Value::Real(x); }
      else return Raise(ING_E_ARGUMENT, "A float host value has length " + std::to_string(len) + ".");
      return 0;
    }
    case ING_HDLR: {
      const auto* h = static_cast<const IISQLHDLR*>(data);
      if (h == nullptr || h->sqlhdlr == nullptr) return Raise(ING_E_ARGUMENT, "A data handler is missing.");
      // The program's handler runs inside this call and its IILQlpd_LoPutData calls fill longIn,
      // so text and flags left by an earlier value must be reset first.
      r.longIn.clear();
      r.longInFailed = false;
      r.longInBinary = false;
      h->sqlhdlr(h->sqlarg);
      // IILQlpd_LoPutData only notes a failure, as the program's handler is still running then;
      // the error is raised here once it has returned.
      if (r.longInFailed) {
        r.longIn.clear();
        return Raise(ING_E_LONG, "A long value is longer than " + std::to_string(ING_LONG_MAX) + " bytes.");
      }
      v = r.longInBinary ? Value::Blob(std::move(r.longIn)) : Value::Text(std::move(r.longIn));
      // A moved-from string has unspecified contents, so it is emptied explicitly for the next
      // value.
      r.longIn.clear();
      return 0;
    }
    default:
      return Raise(ING_E_ARGUMENT, "Host type " + std::to_string(type) + " is not offered.");
  }
}

// The driver's date form 'yyyy_mm_dd[ hh:mm:ss]' sent as a host value is the stored date
// text, so that it compares with a DATE column as it is stored.
void DateHost(Value& v) {
  std::string iso;
  // The underscore at index 4 selects the driver's form: "2024_03_05" is tried, "2024-03-05" is
  // left alone. Text that does not normalise also goes through unchanged.
  if (v.type == ValueType::Text && v.s.size() >= 10 && v.s[4] == '_' && NormaliseDateText(v.s, iso)) {
    v.s = iso;
  }
}

// Appends the descriptor's values in order, and a null descriptor adds nothing. It stops at the
// first bad entry, leaving out partly filled, so a caller must not use it after an error.
int32_t ReadArea(const IISQLDA* da, std::vector<Value>& out) {
  if (da == nullptr) return 0;
  // sqln is the number of entries the program allocated; a larger sqld would send the loop past
  // the array.
  if (da->sqld < 0 || da->sqld > da->sqln) return Raise(ING_E_ARGUMENT, "The descriptor's sqld is out of range.");
  for (int i = 0; i < da->sqld; ++i) {
    const IISQLVAR& e = da->sqlvar[i];
    Value v;
    if (int32_t rc = ReadHost(e.sqltype, e.sqllen, e.sqldata, e.sqlind, v)) return rc;
    DateHost(v);
    out.push_back(std::move(v));
  }
  return 0;
}


// The date layout of II_DATE_FORMAT, 25 characters (blanks for the empty date).
std::string DateOut(const std::string& stored) {
  DateTime d;
  // A stored text that does not parse as a date comes out as blanks too, not as an error.
  if (stored.empty() || !ParseDateText(stored, d)) return std::string(25, ' ');
  // The date part takes 10 characters, so anything longer carries a time, which is added after the
  // date in whichever layout is chosen.
  bool hasTime = stored.size() > 10;
  const char* env = GetEnv("II_DATE_FORMAT");
  // The name is compared without regard to case. An unset variable or a name not listed below
  // takes the last branch: 5 March 2024 becomes "05-mar-2024".
  std::string f = env ? UpperAscii(env) : std::string("US");
  char b[64];
  static const char* const kMon[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  if (f == "MULTINATIONAL") {
    std::snprintf(b, sizeof b, "%02d/%02d/%02d", d.day, d.month, d.year % 100);
  } else if (f == "MULTINATIONAL4") {
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.day, d.month, d.year);
  } else if (f == "GERMAN") {
    std::snprintf(b, sizeof b, "%02d.%02d.%04d", d.day, d.month, d.year);
  } else if (f == "YMD") {
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  } else if (f == "ISO") {
    std::snprintf(b, sizeof b, "%02d%02d%02d", d.year % 100, d.month, d.day);
  } else {
    std::snprintf(b, sizeof b, "%02d-%s-%04d", d.day, kMon[d.month - 1], d.year);
  }
  std::string out = b;
  if (hasTime) {
    std::snprintf(b, sizeof b, " %02d:%02d:%02d", d.hour, d.minute, d.second);
    out += b;
  }
  // Brings each layout to the same width: "05-mar-2024 10:20:30" has 20 characters and gets 5
  // blanks.
  out.resize(25, ' ');
  return out;
}

// Runs a data handler over s: its calls to get the long value read s from the start.
void FeedHandler(const IISQLHDLR& h, const std::string& s) {
  // longOut borrows s only while the handler runs, so s must live that long. Setting it back to
  // null makes a later IILQlgd_LoGetData outside a handler fail.
  Runtime& r = R();
  r.longOut = &s;
  r.longOutAt = 0;
  h.sqlhdlr(h.sqlarg);
  r.longOut = nullptr;
}

// A null into an entry: it needs a nullable host variable with an indicator; a data handler
// still runs, for an empty value.
int32_t WriteHostNull(int16_t type, void* data, int16_t* ind) {
  int t = type < 0 ? -type : type;
  // Both are needed: the sign of the type says that the variable may be null, and the indicator is
  // the place where the null is reported.
  if (type >= 0 || ind == nullptr) return Raise(ING_E_ARGUMENT, "A NULL value needs a nullable host variable with an indicator.");
  *ind = -1;
  if (t == ING_HDLR) {
    const auto* h = static_cast<const IISQLHDLR*>(data);
    static const std::string kEmpty;
    // The first segment the handler asks for has length 0 and is marked as the end, so its read
    // loop finishes normally.
    if (h && h->sqlhdlr) FeedHandler(*h, kEmpty);
  }
  return 0;
}

// Text into a CHAR (blank-padded), a C string or a VARCHAR (2-byte length first). A text
// longer than its host variable is cut to it, and its indicator says how long it was (blanks
// past the room are padding, not a cut).
int32_t WriteHostText(int t, int16_t len, char* p, int16_t* ind, const std::string& s) {
  // Changes only the indicator, and only if something other than blanks is lost: "abcdef" into 4
  // bytes reports 6, while "ab" with four trailing blanks into 2 reports nothing. Lengths beyond
  // 32767 are reported as 32767.
  auto cut = [&](size_t room) {
    if (s.size() > room && ind != nullptr && s.find_first_not_of(' ', room) != std::string::npos) {
      *ind = static_cast<int16_t>(std::min<size_t>(s.size(), INT16_MAX));
    }
  };
  switch (t) {
    case ING_CHAR: {
      if (len < 0) return Raise(ING_E_ARGUMENT, "A CHAR host variable has a negative length.");
      cut(static_cast<size_t>(len));
      size_t n = std::min(s.size(), static_cast<size_t>(len));
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', static_cast<size_t>(len) - n);
      return 0;
    }
    case ING_STRING: {
      if (len <= 0) return Raise(ING_E_ARGUMENT, "A string host variable has no room.");
      // One byte is kept for the terminating zero: a buffer of 10 holds 9 characters.
      cut(static_cast<size_t>(len) - 1);
      size_t n = std::min(s.size(), static_cast<size_t>(len) - 1);
      std::memcpy(p, s.data(), n);
      p[n] = '\0';
      return 0;
    }
    default: {  // ING_VARCHAR
      if (len < 0) return Raise(ING_E_ARGUMENT, "A VARCHAR host variable has a negative length.");
      cut(static_cast<size_t>(len));
      // len counts the characters alone, so the program's buffer must have len + 2 bytes to take
      // the length in front of them.
      auto n = static_cast<int16_t>(std::min(s.size(), static_cast<size_t>(len)));
      std::memcpy(p, &n, 2);
      std::memcpy(p + 2, s.data(), static_cast<size_t>(n));
      return 0;
    }
  }
}

// Bytes into a BYTE (zero padded) or a BYTE VARYING (2-byte length first); cut to a host
// variable too short for them, the indicator then saying how long they were.
int32_t WriteHostBytes(int t, int16_t len, char* p, int16_t* ind, const std::string& s) {
  if (len < 0) return Raise(ING_E_ARGUMENT, "A byte host variable has a negative length.");
  const size_t n = std::min(s.size(), static_cast<size_t>(len));
  // Unlike text, whose trailing blanks do not count as a cut, any byte left out is reported here,
  // zeros included.
  if (s.size() > n && ind != nullptr) *ind = static_cast<int16_t>(std::min<size_t>(s.size(), INT16_MAX));
  if (t == ING_BYTE) {
    std::memcpy(p, s.data(), n);
    std::memset(p + n, 0, static_cast<size_t>(len) - n);
  } else {
    auto k = static_cast<int16_t>(n);
    std::memcpy(p, &k, 2);
    std::memcpy(p + 2, s.data(), n);
  }
  return 0;
}

// A number into an integer of 1, 2, 4 or 8 bytes, or a float of 4 or 8.
int32_t WriteHostNumber(int t, int16_t len, char* p, const Value& v) {
  // Text and bytes are parsed as a number first, so a numeric string can be fetched into an
  // integer or a float; other text is an error.
  Value num = v;
  if (v.type == ValueType::Text || v.type == ValueType::Blob) {
    if (!ParseNumber(v.s, num)) return Raise(ING_E_ARGUMENT, "The value '" + v.s + "' is not a number.");
  }
  if (t == ING_INT) {
    int64_t x = num.type == ValueType::Integer ? num.i : static_cast<int64_t>(num.r);
    if (num.type == ValueType::Real && !(num.r >= -9.2e18 && num.r <= 9.2e18)) {
      return Raise(ING_E_ARGUMENT, "Integer overflow.");
    }
    // A value too large for a narrow integer is refused and not wrapped: 300 into 1 byte raises
    // the overflow error. A length other than 1, 2, 4 or 8 ends in the same error.
    auto fits = [&](int64_t lo, int64_t hi) { return x >= lo && x <= hi; };
    if (len == 1 && fits(INT8_MIN, INT8_MAX)) { auto y = static_cast<int8_t>(x); std::memcpy(p, &y, 1); }
    else if (len == 2 && fits(INT16_MIN, INT16_MAX)) { auto y = static_cast<int16_t>(x); std::memcpy(p, &y, 2); }
    else if (len == 4 && fits(INT32_MIN, INT32_MAX)) { auto y = static_cast<int32_t>(x); std::memcpy(p, &y, 4); }
    else if (len == 8) std::memcpy(p, &x, 8);
    else return Raise(ING_E_ARGUMENT, "Integer overflow.");
  } else {
    double x = num.type == ValueType::Integer ? static_cast<double>(num.i) : num.r;
    if (len == 4) { auto y = static_cast<float>(x); std::memcpy(p, &y, 4); }
    else if (len == 8) std::memcpy(p, &x, 8);
    else return Raise(ING_E_ARGUMENT, "A float host variable has length " + std::to_string(len) + ".");
  }
  return 0;
}

// Writes v into one output entry; 0 or an error number.
int32_t WriteHost(int16_t type, int16_t len, void* data, int16_t* ind, const Value& v0,
                  const IngType& col) {
  int t = type < 0 ? -type : type;
  if (v0.IsNull()) return WriteHostNull(type, data, ind);
  // Set before the value is written, because the text and byte writers may replace it with the
  // full length of a value they cut.
  if (ind != nullptr) *ind = 0;
  Value v = v0;
  bool text = t == ING_CHAR || t == ING_STRING || t == ING_VARCHAR;
  // A date is laid out for text host variables only; other host types work on the text as it is
  // stored.
  if (col.type == ING_DATE && text) v = Value::Text(DateOut(ValueText(v0)));
  // A DECIMAL travels as its exact text with the column's scale.
  std::string exact;
  // The scale is the low byte of the length: DECIMAL(10,2) has length 10 * 256 + 2 = 2562, and
  // 2562 & 0xFF is 2. A value that cannot be rounded as a decimal goes out as its ordinary text.
  if (col.type == ING_DECIMAL && text && RoundDecimalText(ValueText(v0), col.length & 0xFF, exact)) {
    v = Value::Text(exact);
  }
  auto* p = static_cast<char*>(data);
  if (p == nullptr) return Raise(ING_E_ARGUMENT, "An output host variable has no data.");
  switch (t) {
    case ING_CHAR:
    case ING_STRING:
    case ING_VARCHAR: return WriteHostText(t, len, p, ind, ValueText(v));
    case ING_INT:
    case ING_FLOAT: return WriteHostNumber(t, len, p, v);
    case ING_BYTE:
    case ING_VBYTE: return WriteHostBytes(t, len, p, ind, ValueText(v));
    case ING_HDLR: {
      const auto* h = static_cast<const IISQLHDLR*>(data);
      if (h->sqlhdlr == nullptr) return Raise(ING_E_ARGUMENT, "A data handler is missing.");
      FeedHandler(*h, ValueText(v));
      return 0;
    }
    default:
      return Raise(ING_E_ARGUMENT, "Host type " + std::to_string(type) + " is not offered.");
  }
}

// ---- statements ----

// The type the product gives an aggregate of a column of the query's tables: MIN and MAX the
// column's own, SUM an integer column's INTEGER, a decimal's DECIMAL(31) of its scale,
// a float's FLOAT, AVG a FLOAT; false when the column is not found.
bool AggregateType(const Rewritten& rw, const std::pair<std::string, std::string>& agg, IngType& out) {
  // agg holds the function and then the column; an empty function means that this item is not an
  // aggregate.
  if (agg.first.empty()) return false;
  // The tables are tried in order and the first one having the column decides, with names compared
  // without regard to case. A failed lookup counts as not found.
  for (const std::string& table : rw.fromTables) {
    Rows r;
    Error err;
    if (!R().s->Query("SELECT type FROM pragma_table_info(?1) WHERE lower(name) = lower(?2)",
                      {Value::Text(table), Value::Text(agg.second)}, r, err) ||
        r.empty()) {
      continue;
    }
    const IngType c = TypeOfDecl(r[0][0].s, false);
    if (agg.first == "MIN" || agg.first == "MAX") {
      out = c;
    } else if (agg.first == "AVG" || c.type == ING_FLOAT) {
      // The function is tested together with the column type, so AVG of an integer or a decimal is
      // also a FLOAT and does not reach the branches below.
      out = {ING_FLOAT, 8, true, "FLOAT", 0};
    } else if (c.type == ING_INT) {
      out = {ING_INT, 4, true, "INTEGER", 0};
    } else if (c.type == ING_DECIMAL) {
      // The length packs precision and scale: for a column of scale 2 it is 31 * 256 + 2 = 7938.
      out = {ING_DECIMAL, 31 * 256 + c.scale, true, "DECIMAL", c.scale};
    } else if (c.type == ING_MONEY) {
      out = c;
    } else {
      return false;
    }
    // An aggregate over no rows is NULL, so the result is nullable even over a NOT NULL column.
    out.nullable = true;
    return true;
  }
  return false;
}

// Builds the column list from the compiled statement and fills its gaps from the rewriter's
// findings, which are matched to the columns by position.
std::vector<ColDesc> Describe(const Statement& st, const Rewritten& rw) {
  std::vector<ColDesc> out;
  for (int i = 0; i < st.ColumnCount(); ++i) {
    ColumnInfo c = st.Column(i);
    ColDesc d;
    d.name = c.name;
    d.type = TypeOfDecl(c.declType, c.notNull);
    // An expression has no declared type, so the type the rewriter gave the item is used. Without
    // one, the answer of TypeOfDecl for an empty declaration stays.
    if (c.declType.empty() && static_cast<size_t>(i) < rw.items.size()) {
      switch (rw.items[static_cast<size_t>(i)]) {
        case ItemType::Integer1: d.type = {ING_INT, 1, true, "INTEGER", 0}; break;
        case ItemType::Integer2: d.type = {ING_INT, 2, true, "INTEGER", 0}; break;
        case ItemType::Integer4: d.type = {ING_INT, 4, true, "INTEGER", 0}; break;
        case ItemType::Integer8: d.type = {ING_INT, 8, true, "INTEGER", 0}; break;
        case ItemType::Float8: d.type = {ING_FLOAT, 8, true, "FLOAT", 0}; break;
        default: break;
      }
      // Runs after the switch and so overrides it when the aggregate's column is found; otherwise
      // d.type is left as it was.
      if (static_cast<size_t>(i) < rw.aggregates.size()) AggregateType(rw, rw.aggregates[static_cast<size_t>(i)], d.type);
    }
    out.push_back(std::move(d));
  }
  return out;
}

// A statement the face's rewriter refused: a syntax error, or a column type not offered.
int32_t RaiseRewrite(const SqlError& se) {
  return Raise(se.number, (se.number == ING_E_SYNTAX ? "Syntax error: " : "") + se.text + ".");
}

// A statement the server's parser cannot read, in its words: the line and the last symbol
// read (the token the engine stopped at), never the engine's own sentence.
int32_t RaiseSyntax(const std::string& sql, const Error& err) {
  // A negative offset means that the engine gave no position, and the end of the text is taken.
  // The bound keeps the count below inside the string.
  const size_t at = err.offset < 0 ? sql.size() : std::min(sql.size(), static_cast<size_t>(err.offset));
  const auto line = 1 + std::count(sql.begin(), sql.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  std::string token;
  const std::string where = "line " + std::to_string(line) + ", Syntax error on ";
  // A token is named only for a syntax error whose message yields one; an incomplete statement is
  // reported as stopping at its end.
  if (err.kind == ErrorKind::Syntax && SyntaxToken(err.message, token)) return Raise(ING_E_SYNTAX, where + "'" + token + "'.");
  return Raise(ING_E_SYNTAX, where + "the end of the statement.");
}

// Compiles one statement for later binding and running. Parser failures are reworded by
// RaiseSyntax, the others go through RaiseOf, and in both cases the error has been raised when
// this returns non-zero.
int32_t PrepareSql(const std::string& sql, const Rewritten& rw, Statement& st) {
  Runtime& r = R();
  Error err;
  // The catalog tables must be in place before the statement is compiled, or their names would not
  // resolve.
  if (NamesCatalog(sql) && !EnsureIngCatalog(*r.s, err)) return RaiseOf(err);
  if (!st.Prepare(*r.s, sql, true, err)) {
    if (err.kind == ErrorKind::Syntax || err.kind == ErrorKind::Incomplete) return RaiseSyntax(sql, err);
    return RaiseOf(err);
  }
  (void)rw;
  return 0;
}

// Close every cursor, forget every statement (the end of a transaction).
void EndOfTransaction() {
  Runtime& r = R();
  // Cursors hold live engine statements, so they are destroyed before the commit, the rollback or
  // the closing of the session that follows.
  r.cursors.clear();
  r.stmts.clear();
}

// Ends the transaction for the COMMIT and ROLLBACK calls and for the same words sent as
// statements. Cursors and prepared statements are gone afterwards even if the engine then refuses.
int32_t TxnEnd(bool commit) {
  Runtime& r = R();
  EndOfTransaction();
  Error err;
  Trace::Line(commit ? "COMMIT sent" : "ROLLBACK sent");
  // With no transaction begun there is nothing to send, and the call succeeds. A lost transaction
  // is still passed on, so that the session's answer about it reaches the program.
  if (r.s->InTransaction() || r.s->TransactionLost()) {
    bool ok = commit ? r.s->Commit(err) : r.s->Rollback(err);
    if (!ok) return RaiseOf(err);
  }
  Ok();
  return 0;
}

// Too few values are an error while surplus ones are ignored. RunProc relies on this, giving its
// full argument list to steps that may use fewer. Markers count from 1, the vector from 0.
int32_t BindAll(Statement& st, const std::vector<Value>& vals) {
  Error err;
  if (static_cast<int>(vals.size()) < st.ParamCount()) {
    return Raise(ING_E_ARGUMENT, "The statement has " + std::to_string(st.ParamCount()) +
                                     " markers and " + std::to_string(vals.size()) + " values.");
  }
  for (int i = 0; i < st.ParamCount(); ++i) {
    if (!st.Bind(i + 1, vals[static_cast<size_t>(i)], err)) return RaiseOf(err);
  }
  return 0;
}

// Runs a stored procedure as its list of SQL steps: arguments are collected first, then bound to
// each step in turn. Nothing here undoes earlier steps when one fails; that is left to the
// program's ROLLBACK.
int32_t RunProc(const Rewritten& rw, const std::vector<Value>& markers) {
  Runtime& r = R();
  Procedure p;
  bool found = false;
  Error err;
  if (!Procedures().Load(*r.s, "main", kOwner, UpperAscii(rw.proc), p, found, err)) return RaiseOf(err);
  if (!found) return Raise(ING_E_NO_TABLE, "Procedure '" + rw.proc + "' not found.");
  std::vector<Value> actual;
  size_t m = 0;
  for (const ProcArg& a : rw.args) {
    // Only marker arguments use up a host value: for (?, 5, ?) the first value goes to argument 1
    // and the second to argument 3.
    if (a.marker) {
      if (m >= markers.size()) return Raise(ING_E_ARGUMENT, "A procedure argument has no value.");
      actual.push_back(markers[m++]);
    } else {
      Value v;
      // A quoted literal is read again by the lexer to get its value without the quotes; anything
      // but a single token becomes NULL.
      if (a.literal.size() >= 2 && a.literal.front() == '\'') {
        std::vector<Token> t;
        Lex(a.literal, LexOptions{}, t, err);
        v = t.size() == 1 ? Value::Text(StringValue(t[0])) : Value::Null();
      } else if (UpperAscii(a.literal) != "NULL" && !ParseNumber(a.literal, v)) {
        return Raise(ING_E_ARGUMENT, "Bad procedure argument " + a.literal + ".");
      }
      actual.push_back(v);
    }
  }
  if (actual.size() != p.args.size()) {
    return Raise(ING_E_ARGUMENT, "Procedure '" + rw.proc + "' takes " + std::to_string(p.args.size()) + " arguments.");
  }
  int64_t rows = 0;
  for (const ProcStep& step : p.steps) {
    // Tested at each step but begun at most while no transaction is open, so the steps share one
    // transaction with the program's earlier changes, and it stays open afterwards.
    if (!r.s->InTransaction() && !r.s->BeginWrite(err)) return RaiseOf(err);
    Statement st;
    if (!st.Prepare(*r.s, step.text, true, err)) return RaiseOf(err);
    if (int32_t rc = BindAll(st, actual)) return rc;
    if (!st.Run(err)) return RaiseOf(err);
    // The row count the program sees is the sum over the steps.
    rows += st.changes();
  }
  Ok(static_cast<int32_t>(rows));
  return 0;
}

// Runs a rewritten statement that is not a query; params for its markers.
int32_t RunStatement(const Rewritten& rw, const std::vector<Value>& params) {
  Runtime& r = R();
  Error err;
  std::string msg;
  // The kinds handled here need more than one engine statement or end the transaction; the rest
  // fall through to the general path of prepare, begin, bind and run.
  switch (rw.kind) {
    case Kind::Commit: return TxnEnd(true);
    case Kind::Rollback: return TxnEnd(false);
    case Kind::ExecProc: return RunProc(rw, params);
    case Kind::Grant:
    case Kind::CreateTable: {
      // Begun first, so that a later ROLLBACK also takes back the new table or the permission.
      if (!r.s->InTransaction() && !r.s->BeginWrite(err)) return RaiseOf(err);
      int rc = rw.kind == Kind::Grant ? RunGrant(*r.s, rw, msg) : RunCreateTable(*r.s, rw, msg);
      if (rc) return Raise(rc, msg);
      Ok();
      return 0;
    }
    default: break;
  }
  Statement st;
  if (int32_t rc = PrepareSql(rw.sql, rw, st)) return rc;
  // Whether a statement writes is known only once it is compiled, hence the begin after the
  // prepare. A read-only statement starts no transaction.
  if (!st.ReadOnly() && !r.s->InTransaction() && !r.s->BeginWrite(err)) return RaiseOf(err);
  if (int32_t rc = BindAll(st, params)) return rc;
  if (!st.Run(err)) return RaiseOf(err);
  Ok(static_cast<int32_t>(st.changes()));
  // A change that touched no row answers 100, "not found", instead of 0. It follows Ok, which has
  // already set the row count to 0.
  if (rw.kind == Kind::Change && st.changes() == 0) SetCa(100, "");
  return 0;
}

// Compiles, binds and starts the query without fetching; IIcsRetrieve makes the steps. Host values
// are taken here, so changing a variable after the open does not affect the rows.
int32_t OpenCursor(const std::string& name, const std::string& sql, const Rewritten& rw,
                   const std::vector<Value>& params) {
  Runtime& r = R();
  if (rw.kind != Kind::Query) return Raise(ING_E_SYNTAX, "A cursor is opened over a SELECT only.");
  Cursor c;
  c.st = std::make_unique<Statement>();
  if (int32_t rc = PrepareSql(sql, rw, *c.st)) return rc;
  if (int32_t rc = BindAll(*c.st, params)) return rc;
  c.cols = Describe(*c.st, rw);
  c.st->Start();
  // Stored only after the steps above succeeded, so a failed open leaves no half-made cursor
  // behind.
  r.cursors[name] = std::move(c);
  Ok();
  return 0;
}

// Forgets the staged call but not the SQLCA or the singleton's rows. A call that runs a stage must
// copy what it needs before this.
void ClearStage() {
  Runtime& r = R();
  r.stage = Stage::None;
  r.stageName.clear();
  r.stageText.clear();
  r.stageCursor.clear();
  r.stageIn = nullptr;
  r.written.clear();
}

// Stages the run that IIsyncup makes: its kind, and the statement's name or text into field.
void StageRun(Stage kind, std::string Runtime::*field, const char* text) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  ClearStage();
  r.stage = kind;
  r.*field = Name(text);
}

// The root folder, or empty with err saying why.
std::string RootDir(Error& err) {
  Runtime& r = R();
  // A root set for tests comes before the environment, which is then not read at all.
  if (!r.rootForTests.empty()) return r.rootForTests;
  Root root;
  if (!Root::FromEnvironment(root, err)) return {};
  return root.dir();
}

// Flags are compared whole and with regard to case; one that is not in this list makes IIsqConnect
// fail before a database is looked for.
const char* const kAllowedFlags[] = {"-l", "+w", "-w", "+Y", "-Y", "-numeric_overflow=ignore",
                                     "-numeric_overflow=warn", "-numeric_overflow=fail"};

}  // namespace

// ---- admin ----

void SetRootForTests(const std::string& dir) { R().rootForTests = dir; }

void ResetForTests() {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  ClearStage();
  // Cursors go before the session because their statements belong to it. The root set for tests is
  // kept.
  r.cursors.clear();
  r.stmts.clear();
  if (r.s) {
    Error err;
    if (r.s->InTransaction()) r.s->Rollback(err);
  }
  r.s.reset();
  r.dbName.clear();
  r.onError = r.onMessage = nullptr;
  r.errorText.clear();
  r.messageText.clear();
  r.errorNo = r.messageNo = 0;
  // Drops the pointer to a program's area, which may not outlive the test that passed it.
  r.ca = &r.own;
  r.own = IISQLCA{};
}

}  // namespace vtr::sim::ing

using namespace vtr::sim;
using namespace vtr::sim::ing;

extern "C" {

struct IISQLCA* IIsqlca(void) { return &R().own; }

// Keeps the pointer for later calls and clears the whole area, so a code or message from before is
// lost.
void IIsqInit(struct IISQLCA* ca) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  r.ca = ca ? ca : &r.own;
  *r.ca = IISQLCA{};
  // Exactly the eight bytes of the marker, with its three blanks, are copied and no terminating
  // zero.
  std::memcpy(r.ca->sqlcaid, "SQLCA   ", 8);
}

// Checks from cheap to costly: an open connection, the flags, the root, the name, the file, and
// then the session itself. Each refusal leaves the runtime without a new connection.
void IIsqConnect(const char* database, int32_t nflags, const char* const* flags) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string given = Name(database);
  std::string args = Quote(given);
  auto done = [&](int32_t rc) { Answer("IIsqConnect", args, rc); };
  if (Fault("IIsqConnect")) return done(r.ca->sqlcode);
  if (r.s) return done(Raise(ING_E_ARGUMENT, "A connection is open already."));
  for (int32_t i = 0; i < nflags && flags != nullptr; ++i) {
    std::string f = Name(flags[i]);
    args += " " + Quote(f);
    // An empty or null flag is skipped, so a program may pass unused slots.
    if (f.empty()) continue;
    bool ok = false;
    for (const char* a : kAllowedFlags) ok = ok || f == a;
    if (!ok) return done(Raise(ING_E_FLAG, "The connect flag '" + f + "' is not allowed."));
  }
  std::string db;
  Error err;
  std::string root = RootDir(err);
  auto refused = [&](const Error& e) {
    return done(
        Raise(ING_E_NO_DATABASE, "Database '" + given + "' cannot be opened: " + e.message + "."));
  };
  // Tested before the empty root, so that a denied access is reported with its reason and not as a
  // missing root.
  if (err.kind == ErrorKind::NoAccess) return refused(err);
  if (root.empty()) return done(Raise(ING_E_NO_DATABASE, "No database root is set."));
  std::string path = DatabasePath(Root(root), given);
  if (!IngName(given, db) || path.empty()) {
    return done(Raise(ING_E_NO_DATABASE, "Database '" + given + "' is not a valid name."));
  }
  err = CheckDatabaseFile(path);
  if (err.kind == ErrorKind::NoAccess) return refused(err);
  if (!err.ok()) return done(Raise(ING_E_NO_DATABASE, "Database '" + db + "' does not exist."));
  std::unique_ptr<Session> s = Session::Open(path, false, err);
  // The session stays in a local pointer until it is fully set up; a failure here destroys it and
  // the runtime remains unconnected.
  if (!s || !SetupSession(*s, db, err) || !EnsureSideTables(*s, err)) {
    return done(Raise(ING_E_NO_DATABASE, "Database '" + db + "' cannot be opened: " + err.message + "."));
  }
  // The runtime begins write transactions itself, before the first change, so the session must not
  // commit each statement alone.
  s->SetAutocommit(false);
  s->SetBusyWait(kBusyWaitNoLimit);  // lock waits end at the core's cap, then -49900
  r.s = std::move(s);
  r.dbName = db;
  Ok();
  done(0);
}

void IIsqDisconnect(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  if (Fault("IIsqDisconnect")) return;
  if (!r.s) {
    Answer("IIsqDisconnect", "", Raise(ING_E_NOT_CONNECTED, "No connection is open."));
    return;
  }
  // Must precede the reset of the session, which the cursors' statements still use.
  EndOfTransaction();
  Error err;
  // Uncommitted work is given up: a program that wants it kept has to commit before it
  // disconnects. The result is not looked at, since the session closes in any case.
  if (r.s->InTransaction()) r.s->Rollback(err);
  r.s.reset();
  r.dbName.clear();
  Ok();
  Answer("IIsqDisconnect", "", 0);
}

void IIsqCommit(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  if (Fault("IIsqCommit") || NeedDb()) return;
  Answer("IIsqCommit", "", TxnEnd(true));
}

void IIsqRollback(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  if (Fault("IIsqRollback") || NeedDb()) return;
  Answer("IIsqRollback", "", TxnEnd(false));
}

void IIsqPrepare(const char* name, const char* text) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string n = Name(name), sql = Name(text);
  std::string args = Quote(n) + ", " + Quote(sql);
  if (Fault("IIsqPrepare") || NeedDb()) return (void)Answer("IIsqPrepare", args, r.ca->sqlcode);
  if (n.empty() || text == nullptr) {
    return (void)Answer("IIsqPrepare", args, Raise(ING_E_ARGUMENT, "PREPARE needs a name and a text."));
  }
  // The old statement goes before the new text is checked, so a failed PREPARE leaves the name
  // unprepared and not bound to the earlier text.
  r.stmts.erase(n);
  Named ns;
  SqlError se;
  if (!Rewrite(sql, ns.rw, se)) {
    return (void)Answer("IIsqPrepare", args, RaiseRewrite(se));
  }
  // Compiled once here so that errors show at PREPARE and the columns are known; this copy is then
  // dropped. Other kinds, such as COMMIT or GRANT, are checked by the engine only when they run.
  if (ns.rw.kind == Kind::Query || ns.rw.kind == Kind::Change) {
    Statement st;
    if (int32_t rc = PrepareSql(ns.rw.sql, ns.rw, st)) return (void)Answer("IIsqPrepare", args, rc);
    ns.cols = Describe(st, ns.rw);
  }
  r.stmts[n] = std::move(ns);
  Ok();
  Answer("IIsqPrepare", args, 0);
}

void IIsqDescribe(const char* name, struct IISQLDA* da) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string n = Name(name);
  if (Fault("IIsqDescribe") || NeedDb()) return (void)Answer("IIsqDescribe", Quote(n), r.ca->sqlcode);
  auto it = r.stmts.find(n);
  if (it == r.stmts.end()) {
    return (void)Answer("IIsqDescribe", Quote(n), Raise(ING_E_NOT_PREPARED, "Statement '" + n + "' is not prepared."));
  }
  if (da == nullptr || da->sqln < 0) {
    return (void)Answer("IIsqDescribe", Quote(n), Raise(ING_E_ARGUMENT, "DESCRIBE needs a descriptor area."));
  }
  const auto& cols = it->second.cols;
  // Gets the full number of columns even if the area is smaller: 12 columns with sqln 5 give sqld
  // 12 and five filled entries, which tells the program to allocate more. A statement without
  // result columns gives 0.
  da->sqld = static_cast<int16_t>(std::min<size_t>(cols.size(), INT16_MAX));
  for (size_t i = 0; i < cols.size() && i < static_cast<size_t>(da->sqln); ++i) {
    IISQLVAR& e = da->sqlvar[i];
    const IngType& t = cols[i].type;
    // The sign carries nullability, the same convention by which ReadHost and WriteHostNull
    // recognise a nullable variable.
    e.sqltype = static_cast<int16_t>(t.nullable ? -t.type : t.type);
    e.sqllen = static_cast<int16_t>(t.length);
    // A longer name is cut to the field, and no terminating zero is added, so the program must use
    // sqlnamel.
    size_t nl = std::min(cols[i].name.size(), sizeof e.sqlname.sqlnamec);
    std::memcpy(e.sqlname.sqlnamec, cols[i].name.data(), nl);
    e.sqlname.sqlnamel = static_cast<int16_t>(nl);
  }
  Ok();
  Answer("IIsqDescribe", Quote(n), 0);
}

void IIsqExStmt(const char* name) { StageRun(Stage::Exec, &Runtime::stageName, name); }

void IIsqExImmed(const char* text) { StageRun(Stage::Immed, &Runtime::stageText, text); }

void IIsqDaIn(struct IISQLDA* da) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  // Must come after IIsqExStmt, IIsqExImmed or IIcsOpen, each of which clears the stage and with
  // it an earlier descriptor.
  r.stageIn = da;
}

// Runs what IIsqExStmt or IIsqExImmed staged. The stage is copied and cleared first, so whatever
// the outcome, a second call finds nothing to run.
void IIsyncup(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  Stage stage = r.stage;
  std::string name = r.stageName, text = r.stageText;
  IISQLDA* in = r.stageIn;
  std::vector<Value> written = std::move(r.written);
  ClearStage();
  const char* call = stage == Stage::Exec ? "IIsqExStmt" : "IIsqExImmed";
  std::string args = Quote(stage == Stage::Exec ? name : text);
  if (stage != Stage::Exec && stage != Stage::Immed) {
    return (void)Answer("IIsyncup", "", Raise(ING_E_ARGUMENT, "Nothing to execute."));
  }
  if (Fault(call) || NeedDb()) return (void)Answer(call, args, r.ca->sqlcode);
  Rewritten rw;
  if (stage == Stage::Exec) {
    auto it = r.stmts.find(name);
    if (it == r.stmts.end()) {
      return (void)Answer(call, args, Raise(ING_E_NOT_PREPARED, "Statement '" + name + "' is not prepared."));
    }
    // A copy is needed: if the statement is a COMMIT or ROLLBACK, running it clears stmts and
    // would destroy the entry it is being run from.
    rw = it->second.rw;
  } else {
    SqlError se;
    if (!Rewrite(text, rw, se)) return (void)Answer(call, args, RaiseRewrite(se));
  }
  std::vector<Value> params;
  if (int32_t rc = ReadArea(in, params)) return (void)Answer(call, args, rc);
  // Values from IIwritio follow those of the descriptor, and BindAll gives them to the markers in
  // that order.
  for (auto& v : written) params.push_back(std::move(v));
  Answer(call, args, RunStatement(rw, params));
}

// Only records the names. With no statement name, the query's text is expected in pieces through
// IIwritio, and IIcsQuery does the opening.
void IIcsOpen(const char* cursor, const char* statement) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  ClearStage();
  r.stage = Stage::Open;
  r.stageCursor = Name(cursor);
  r.stageName = Name(statement);
}

// Builds the staged statement piece by piece. Text is appended as it comes, while a host value
// adds a marker to the text and itself to written: "... WHERE b = " followed by the integer 7 ends
// in " ? " with 7 as its value.
void IIwritio(int32_t isvar, int16_t* ind, int32_t type, int32_t len, const void* addr) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  if (!isvar) {
    if (addr != nullptr) r.stageText += static_cast<const char*>(addr);
    return;
  }
  Value v;
  if (ReadHost(static_cast<int16_t>(type), static_cast<int16_t>(len), addr, ind, v) != 0) {
    r.stageText += " NULL ";  // the error is set; the run answers it
    r.written.push_back(Value::Null());
    // Dropping the stage makes IIcsQuery and IIretinit refuse the run and keep the error already
    // in the SQLCA.
    r.stage = Stage::None;
    return;
  }
  r.stageText += " ? ";
  DateHost(v);
  r.written.push_back(std::move(v));
}

void IIcsQuery(const char* cursor) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string cur = Name(cursor);
  std::string name = r.stageName, text = r.stageText;
  Stage stage = r.stage;
  IISQLDA* in = r.stageIn;
  std::vector<Value> written = std::move(r.written);
  ClearStage();
  std::string args = Quote(cur) + ", " + Quote(name.empty() ? text : name);
  if (stage != Stage::Open) {
    // An error from IIwritio is answered as it stands; a new one is raised only if the SQLCA shows
    // none.
    return (void)Answer("IIcsQuery", args, r.ca->sqlcode < 0 ? r.ca->sqlcode : Raise(ING_E_ARGUMENT, "No cursor is being opened."));
  }
  if (Fault("IIcsQuery") || NeedDb()) return (void)Answer("IIcsQuery", args, r.ca->sqlcode);
  if (cur.empty()) return (void)Answer("IIcsQuery", args, Raise(ING_E_ARGUMENT, "The cursor has no name."));
  // Opening a name again closes the earlier cursor of that name, even when the new open then
  // fails.
  r.cursors.erase(cur);
  std::vector<Value> params;
  if (int32_t rc = ReadArea(in, params)) return (void)Answer("IIcsQuery", args, rc);
  for (auto& v : written) params.push_back(std::move(v));
  Rewritten rw;
  // A prepared statement was rewritten at PREPARE; text collected from IIwritio is rewritten only
  // now.
  if (!name.empty()) {
    auto it = r.stmts.find(name);
    if (it == r.stmts.end()) {
      return (void)Answer("IIcsQuery", args, Raise(ING_E_NOT_PREPARED, "Statement '" + name + "' is not prepared."));
    }
    rw = it->second.rw;
  } else {
    SqlError se;
    if (!Rewrite(text, rw, se)) return (void)Answer("IIcsQuery", args, RaiseRewrite(se));
  }
  Answer("IIcsQuery", args, OpenCursor(cur, rw.sql, rw, params));
}

// Answers 1 when a row is ready and 0 otherwise. The program tells the end of the rows from a
// failure by sqlcode, 100 against a negative number.
int32_t IIcsRetrieve(const char* cursor) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string cur = Name(cursor);
  ClearStage();
  // The calls that read the columns take no cursor name and find the cursor through this field, so
  // it is set after ClearStage, which would empty it.
  r.stageCursor = cur;
  if (Fault("IIcsRetrieve") || NeedDb()) return 0;
  auto it = r.cursors.find(cur);
  if (it == r.cursors.end()) {
    Raise(ING_E_NO_CURSOR, "Cursor '" + cur + "' is not open.");
    return 0;
  }
  Cursor& c = it->second;
  bool done = false;
  Error err;
  // The old row is dropped before the step, so after the end or an error no stale values can be
  // read.
  c.row.clear();
  c.getCol = 0;
  c.haveRow = c.st->Step(c.row, done, err);
  if (!c.haveRow) {
    if (done) {
      Ok();
      // Follows Ok, which resets the row count to 0 but also sets the code to 0.
      SetCa(100, "");
      return 0;
    }
    RaiseOf(err);
    return 0;
  }
  Ok(1);
  return 1;
}

void IIcsDaGet(struct IISQLDA* da) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  auto it = r.cursors.find(r.stageCursor);
  // Returns without an error of its own, so the code that IIcsRetrieve left in the SQLCA stays
  // visible.
  if (it == r.cursors.end() || !it->second.haveRow) return;
  Cursor& c = it->second;
  if (da == nullptr || da->sqld < 0 || da->sqld > da->sqln) {
    Raise(ING_E_ARGUMENT, "The descriptor's sqld is out of range.");
    return;
  }
  for (size_t i = 0; i < static_cast<size_t>(da->sqld) && i < c.row.size(); ++i) {
    IISQLVAR& e = da->sqlvar[i];
    // Stops at the first column that cannot be written; the host variables before it already have
    // their new values.
    if (WriteHost(e.sqltype, e.sqllen, e.sqldata, e.sqlind, c.row[i], c.cols[i].type)) return;
  }
}

int32_t IIcsGetio(int16_t* ind, int32_t type, int32_t len, void* addr) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  auto it = r.cursors.find(r.stageCursor);
  if (it == r.cursors.end() || !it->second.haveRow) return 0;
  Cursor& c = it->second;
  if (c.getCol >= c.row.size()) return Raise(ING_E_ARGUMENT, "The row has no more columns.");
  // The position moves on before the write, so a column that fails is not offered again and the
  // next call takes the one after it.
  size_t i = c.getCol++;
  return WriteHost(static_cast<int16_t>(type), static_cast<int16_t>(len), addr, ind, c.row[i],
                   c.cols[i].type) == 0;
}

void IIcsERetrieve(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  // Ends the reading of this row: until the next IIcsRetrieve the column calls find no cursor. The
  // cursor itself stays open.
  r.stageCursor.clear();
}

void IIcsClose(const char* cursor) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string cur = Name(cursor);
  // Erasing the entry destroys the engine statement. The name is unknown after a COMMIT or
  // ROLLBACK too, as these have already closed it.
  if (r.cursors.erase(cur) == 0) {
    Answer("IIcsClose", Quote(cur), Raise(ING_E_NO_CURSOR, "Cursor '" + cur + "' is not open."));
    return;
  }
  Ok();
  Answer("IIcsClose", Quote(cur), 0);
}

void IIsqMods(int32_t mode) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  (void)mode;
  ClearStage();
  // Opens the stage for a singleton select: IIwritio supplies its text and values next, and
  // IIretinit runs it.
  r.stage = Stage::Singleton;
}

// Runs the staged singleton and keeps its rows for IInextget and IIgetdomio. An answer of 1 means
// that the program may go on to ask for rows, and 0 that the call failed.
int32_t IIretinit(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  std::string text = r.stageText;
  std::vector<Value> written = std::move(r.written);
  Stage stage = r.stage;
  ClearStage();
  r.single.clear();
  r.singleRow = r.singleCol = 0;
  r.singleHave = false;
  std::string args = Quote(text);
  if (stage != Stage::Singleton) {
    // The comma expressions here and below raise the error but answer 0, because the raised code
    // itself is non-zero and would read as success.
    return Answer("IIretinit", args, r.ca->sqlcode < 0 ? 0 : (Raise(ING_E_ARGUMENT, "No singleton select is being made."), 0));
  }
  if (Fault("IIretinit") || NeedDb()) return Answer("IIretinit", args, 0);
  Rewritten rw;
  SqlError se;
  if (!Rewrite(text, rw, se)) return Answer("IIretinit", args, (RaiseRewrite(se), 0));
  if (rw.kind != Kind::Query) return Answer("IIretinit", args, (Raise(ING_E_SYNTAX, "A singleton is a SELECT."), 0));
  Statement st;
  if (PrepareSql(rw.sql, rw, st)) return Answer("IIretinit", args, 0);
  // A singleton takes its values from IIwritio alone; no descriptor is read.
  if (BindAll(st, written)) return Answer("IIretinit", args, 0);
  std::vector<ColDesc> cols = Describe(st, rw);
  Error err;
  if (!st.Run(err)) return Answer("IIretinit", args, (RaiseOf(err), 0));
  // The rows are held in memory, so the statement can end here while the program is still reading
  // them.
  r.single = st.TakeRows();
  r.stageName.clear();
  Ok(static_cast<int32_t>(r.single.size()));
  // Finding no row is not a failure: the call still answers 1, and IInextget then gives 0 at once.
  if (r.single.empty()) SetCa(100, "");
  return Answer("IIretinit", args, 1);
}

// Drives the program's read loop: with one row it answers 1 and then 0. With two rows the second
// call raises an error, by which time the first row may already be in the host variables.
int32_t IInextget(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  if (r.singleRow >= r.single.size()) {
    r.singleHave = false;
    return 0;
  }
  if (r.singleRow > 0) {
    Raise(ING_E_ARGUMENT, "A singleton select returned more than one row.");
    return 0;
  }
  r.singleHave = true;
  r.singleCol = 0;
  ++r.singleRow;
  return 1;
}

void IIgetdomio(int16_t* ind, int32_t isvar, int32_t type, int32_t len, void* addr) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  (void)isvar;
  if (!r.singleHave) return;
  // IInextget has already moved singleRow past the current row.
  const auto& row = r.single[r.singleRow - 1];
  if (r.singleCol >= row.size()) {
    Raise(ING_E_ARGUMENT, "The row has no more columns.");
    return;
  }
  IngType t;
  WriteHost(static_cast<int16_t>(type), static_cast<int16_t>(len), addr, ind, row[r.singleCol++], t);
}

void IIsqFlush(void) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  // Ends the singleton without touching the SQLCA, so the code that the select left is still there
  // for the program to test.
  r.single.clear();
  r.singleHave = false;
}

void IILQisInqSqlio(int16_t* ind, int32_t isvar, int32_t type, int32_t len, void* addr,
                    int32_t item) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  (void)isvar;
  if (ind != nullptr) *ind = 0;
  IngType none;
  // A host variable of another type, or one without an address or room, is left unchanged and no
  // error is raised. A CHAR goes through WriteHost to be blank-padded.
  auto text = [&](const std::string& s) {
    std::string cut = s.substr(0, std::min(s.size(), kMaxInquire));
    int t = type < 0 ? -type : type;
    if ((t == ING_STRING || t == ING_CHAR) && addr != nullptr && len > 0) {
      if (t == ING_STRING) {
        CopyOut(cut, static_cast<char*>(addr), static_cast<size_t>(len));
      } else {
        WriteHost(static_cast<int16_t>(t), static_cast<int16_t>(len), addr, nullptr, Value::Text(cut), none);
      }
    }
  };
  // Only integer variables receive a number; for another type nothing is written.
  auto number = [&](int64_t v) {
    int t = type < 0 ? -type : type;
    if (t == ING_INT && addr != nullptr) {
      WriteHost(static_cast<int16_t>(t), static_cast<int16_t>(len), addr, nullptr, Value::Int(v), none);
    }
  };
  switch (item) {
    case ING_INQ_ERRORTEXT: text(r.errorText); break;
    case ING_INQ_ERRORNO: number(r.errorNo); break;
    case ING_INQ_ROWCOUNT: number(r.rowCount); break;
    case ING_INQ_MESSAGETEXT: text(r.messageText); break;
    case ING_INQ_MESSAGENUMBER: number(r.messageNo); break;
    default: break;
  }
}

void IILQshSetHandler(int32_t kind, int (*handler)(void)) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  // A null handler switches the call off, since Raise tests the pointer. Kinds other than 1 and 5
  // are ignored.
  if (kind == 1) r.onError = handler;
  if (kind == 5) r.onMessage = handler;
}

void IILQlgd_LoGetData(int32_t flags, int32_t type, int32_t hostlen, char* addr, int32_t maxlen,
                       int32_t* seglen, int32_t* dataend) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  (void)flags;
  (void)type;
  (void)hostlen;
  // The outputs say "empty and finished" before the checks, so that a handler looping until
  // dataend also stops when the call is refused.
  if (seglen) *seglen = 0;
  if (dataend) *dataend = 1;
  if (r.longOut == nullptr || addr == nullptr || maxlen < 0) {
    Raise(ING_E_ARGUMENT, "No long value is being read.");
    return;
  }
  size_t left = r.longOut->size() - r.longOutAt;
  size_t n = std::min(left, static_cast<size_t>(maxlen));
  std::memcpy(addr, r.longOut->data() + r.longOutAt, n);
  // The zero goes after the segment, so the buffer needs maxlen + 1 bytes.
  addr[n] = '\0';
  r.longOutAt += n;
  if (seglen) *seglen = static_cast<int32_t>(n);
  // The last segment itself carries the end mark: 10 bytes read with maxlen 4 come as 4, 4 and 2,
  // with dataend 1 on the third.
  if (dataend) *dataend = r.longOutAt >= r.longOut->size() ? 1 : 0;
}

void IILQlpd_LoPutData(int32_t flags, int32_t type, int32_t hostlen, const char* addr,
                       int32_t seglen, int32_t dataend) {
  Runtime& r = R();
  std::lock_guard<FaceLock> g(r.lock);
  (void)flags;
  (void)hostlen;
  (void)dataend;
  if (seglen < 0 || (seglen > 0 && addr == nullptr)) {
    // Only noted, because the program's handler is still running; ReadHost raises the error after
    // it returns. Later segments of the same value are then ignored.
    r.longInFailed = true;
    return;
  }
  if (r.longInFailed) return;
  // One segment of a byte type makes the whole value binary, whatever type the others have.
  if (type == ING_BYTE || type == ING_VBYTE || type == ING_LBYTE) r.longInBinary = true;
  // Checked before appending, so memory stays bounded; a value of exactly ING_LONG_MAX bytes is
  // still accepted.
  if (r.longIn.size() + static_cast<size_t>(seglen) > ING_LONG_MAX) {
    r.longInFailed = true;
    // Sets the SQLCA alone and does not run the error handler, which ReadHost's Raise does once
    // the data handler is finished.
    SetCa(ING_E_LONG, "E_VT39100 A long value is longer than the runtime's bound.");
    r.longIn.clear();
    // Gives the memory back at once, as clear alone may keep the buffer of a very long value.
    r.longIn.shrink_to_fit();
    return;
  }
  // An empty segment may come with a null address, which is replaced because append must not be
  // given a null pointer.
  r.longIn.append(addr ? addr : "", static_cast<size_t>(seglen));
}

}  // extern "C"
