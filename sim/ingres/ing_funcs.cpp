// ing_funcs.cpp - the OpenIngres face's SQL functions (dbmsinfo, date, date_part, dow, _time,
// int1, int2, int4, float8, char, varchar, uppercase, lowercase, trim, left, right, locate,
// concat, ascii) over the stored date texts, its column types, its error numbers, and the DDL
// it carries out itself (CREATE TABLE with DATE normalisation, GRANT into _sa_permits).
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/like.h"
#include "engine/messages.h"
#include "engine/root.h"
#include "engine/routines.h"
#include "engine/statement.h"
#include "engine/typed.h"
#include "ingres/ing.h"
#include "ingres/ing_admin.h"
#include "ingres/ing_internal.h"
#include "ingres/ing_sql.h"

namespace vtr::sim::ing {
namespace {

void Text(sqlite3_context* c, const std::string& s) {
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
// A function's refusal in the form the core reads back as the face's own ("ING-nnnnn: text",
// the number without its sign).
void Fail(sqlite3_context* c, const char* m, int code = ING_E_ARGUMENT) {
  std::string text = "ING-" + std::to_string(-code) + ": " + std::string(m);
  sqlite3_result_error(c, text.c_str(), -1);
}
bool AnyNull(int n, sqlite3_value** a) {
  for (int i = 0; i < n; ++i) {
    if (sqlite3_value_type(a[i]) == SQLITE_NULL) return true;
  }
  return false;
}
std::string Str(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

DateTime Now(bool utc = false) { return ClockDateTime(std::time(nullptr), utc); }

// The date forms II_DATE_FORMAT adds to the ones every setting takes; two-digit years below
// 50 are 20yy.
std::vector<DateForm> SettingForms() {
  const char* env = GetEnv("II_DATE_FORMAT");
  std::string f = env ? UpperAscii(env) : std::string("US");
  if (f == "MULTINATIONAL" || f == "MULTINATIONAL4") return {{DateOrder::DMY, "/", 0}};
  if (f == "GERMAN") return {{DateOrder::DMY, ".", 0}};
  if (f == "ISO") return {{DateOrder::YMD, "", 2}, {DateOrder::YMD, "", 4}};
  if (f == "YMD") return {};
  return {{DateOrder::MDY, "/-", 0}};  // US, the default
}

// A date text in any form the face reads: the stored one, 'yyyy_mm_dd', 'dd-mmm-yyyy', the
// forms of II_DATE_FORMAT, each with an optional time; 'now', 'today'; a time alone.
bool ReadDate(std::string text, DateTime& d, bool& hasTime) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::string low = LowerAscii(text);
  if (low == "now" || low == "today") {
    d = Now();
    hasTime = low == "now";
    if (!hasTime) d.hour = d.minute = d.second = 0;
    return true;
  }
  std::string iso;
  if (NormaliseDateText(text, iso)) {
    hasTime = iso.size() > 10;
    return ParseDateText(iso, d);
  }
  if (ParseMonthNameDate(text, d, hasTime)) return true;
  for (const DateForm& form : SettingForms()) {
    if (ParseDateForm(text, form, d, hasTime)) return true;
  }
  // hh:mm:ss: today at that time
  if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
    DateTime t;
    std::string probe = "2000-01-01 " + text;
    if (ParseDateText(probe, t)) {
      d = Now();
      d.hour = t.hour;
      d.minute = t.minute;
      d.second = t.second;
      hasTime = true;
      return true;
    }
  }
  return false;
}

// Midnight is stored as the date alone (see NormaliseDateText).
std::string Stored(const DateTime& d, bool hasTime) {
  return StoredDateText(d, hasTime && (d.hour != 0 || d.minute != 0 || d.second != 0));
}

void DateFn(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  DateTime d;
  bool t = false;
  // A text that names no date is a value the column cannot hold, as a date written is.
  if (!ReadDate(Str(a[0]), d, t))
    return Fail(c, ("'" + Str(a[0]) + "' is not a valid date.").c_str(), ING_E_DATE);
  Text(c, Stored(d, t));
}

void DatePart(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  DateTime d;
  bool t = false;
  if (!ReadDate(Str(a[1]), d, t)) return Fail(c, "invalid date");
  std::string u = LowerAscii(Str(a[0]));
  int v;
  if (u == "yr" || u == "year") v = d.year;
  else if (u == "mo" || u == "month") v = d.month;
  else if (u == "day") v = d.day;
  else if (u == "hr" || u == "hour") v = d.hour;
  else if (u == "min" || u == "minute") v = d.minute;
  else if (u == "sec" || u == "second") v = d.second;
  else if (u == "qtr" || u == "quarter") v = (d.month - 1) / 3 + 1;
  else if (u == "wk" || u == "week") v = (DayOfYear(d) + 6) / 7;
  else return Fail(c, "invalid date_part unit");
  sqlite3_result_int(c, v);
}

void Dow(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  DateTime d;
  bool t = false;
  if (!ReadDate(Str(a[0]), d, t)) return Fail(c, "invalid date");
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  Text(c, kDays[DayOfWeek(d) - 1]);
}

void TimeFn(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  DateTime d = ClockDateTime(static_cast<std::time_t>(sqlite3_value_int64(a[0])));
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", d.hour, d.minute, d.second);
  Text(c, b);
}

void DbmsInfo(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  const auto* db = static_cast<const std::string*>(sqlite3_user_data(c));
  std::string what = LowerAscii(Str(a[0]));
  if (what == "database") return Text(c, *db);
  if (what == "username" || what == "session_user") return Text(c, AgentUser());
  if (what == "dba") return Text(c, kOwner);
  if (what == "_bintim") return sqlite3_result_int64(c, static_cast<int64_t>(std::time(nullptr)));
  if (what == "_version") return Text(c, "OI 1.2/01 (vtr.linux/00)");
  Text(c, "");
}

// The number a function's argument is or its text reads as; false with the refusal set on c.
bool NumberArg(sqlite3_context* c, sqlite3_value* a, Value& num) {
  Value v = RoutineArg(a);
  if (v.type != ValueType::Text && v.type != ValueType::Blob) {
    num = v;
    return true;
  }
  if (ParseNumber(v.s, num)) return true;
  Fail(c, "invalid number");
  return false;
}

// intN(x): x as an integer of that width; a value out of its range is an error, not a cut.
template <int64_t Lo, int64_t Hi>
void IntN(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Value num;
  if (!NumberArg(c, a[0], num)) return;
  double r = num.type == ValueType::Integer ? static_cast<double>(num.i) : std::trunc(num.r);
  if (!(r >= static_cast<double>(Lo) && r <= static_cast<double>(Hi))) {
    return Fail(c, "integer overflow");
  }
  sqlite3_result_int64(c, num.type == ValueType::Integer ? num.i : static_cast<int64_t>(r));
}

void Float8(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Value num;
  if (!NumberArg(c, a[0], num)) return;
  sqlite3_result_double(c, num.type == ValueType::Integer ? static_cast<double>(num.i) : num.r);
}

// char(x [, n]) and varchar(x [, n]): x as text (char pads to n).
template <bool Pad>
void CharFn(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = Str(a[0]);
  if (n > 1) {
    int64_t w = sqlite3_value_int64(a[1]);
    if (w < 0 || w > 32000) return Fail(c, "invalid length");
    if (s.size() > static_cast<size_t>(w)) s.resize(static_cast<size_t>(w));
    if (Pad && s.size() < static_cast<size_t>(w)) s.append(static_cast<size_t>(w) - s.size(), ' ');
  }
  Text(c, s);
}

void Upper(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Text(c, UpperAscii(Str(a[0])));
}
void Lower(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Text(c, LowerAscii(Str(a[0])));
}
// trim: the trailing blanks go.
void Trim(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = Str(a[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  Text(c, s);
}
template <bool FromLeft>
void Side(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = Str(a[0]);
  int64_t k = sqlite3_value_int64(a[1]);
  if (k < 0) k = 0;
  size_t m = std::min<size_t>(s.size(), static_cast<size_t>(k));
  Text(c, FromLeft ? s.substr(0, m) : s.substr(s.size() - m));
}
// locate(text, pattern): the position of pattern in text from 1, or the text's length + 1.
void Locate(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = Str(a[0]), p = Str(a[1]);
  size_t at = s.find(p);
  sqlite3_result_int64(c, at == std::string::npos ? static_cast<int64_t>(s.size()) + 1
                                                   : static_cast<int64_t>(at) + 1);
}
void Concat(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Text(c, Str(a[0]) + Str(a[1]));
}
// ascii(x): x as a character text.
void Ascii(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  Text(c, Str(a[0]));
}
// The DATE normalisation of the triggers: a text the face reads as a date becomes the stored
// form; any other value stays.
// The stored form of a value written into a DATE column; the empty date stays empty, anything
// that is no date is refused, so nothing is stored that a fetch could not read back.
void NormDate(sqlite3_context* c, int n, sqlite3_value** a) {
  if (n != 1 || sqlite3_value_type(a[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  std::string s = Str(a[0]);
  if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) {
    // A DATE column has SQLite's numeric affinity: an ISO 'yymmdd' text arrives as a number,
    // its leading zeros gone.
    if (s.size() < 6 && s[0] != '-') s.insert(0, 6 - s.size(), '0');
  } else if (sqlite3_value_type(a[0]) != SQLITE_TEXT) {
    return Fail(c, "Invalid date: a number is not a date.", ING_E_DATE);
  }
  DateTime d;
  bool t = false;
  if (s.find_first_not_of(' ') == std::string::npos) return Text(c, std::string());
  if (!ReadDate(s, d, t)) return Fail(c, ("'" + s + "' is not a valid date.").c_str(), ING_E_DATE);
  Text(c, Stored(d, t));
}

// SA_ING_DECIMAL(value, precision, scale): the exact text a DECIMAL column stores; a text that
// is no number or a value too wide for the column is refused.
void NormDecimal(sqlite3_context* c, int n, sqlite3_value** a) {
  if (n != 3 || sqlite3_value_type(a[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  int p = sqlite3_value_int(a[1]), sc = sqlite3_value_int(a[2]);
  std::string s = Str(a[0]), out;
  DecimalFit fit = sqlite3_value_type(a[0]) == SQLITE_BLOB ? DecimalFit::NotANumber : StoredDecimal(s, p, sc, out);
  if (fit == DecimalFit::NotANumber) {
    return Fail(c, ("'" + s.substr(0, 64) + "' is not a number.").c_str(), ING_E_CONVERT);
  }
  if (fit == DecimalFit::TooWide) {
    std::string m = "The value " + s.substr(0, 64) + " does not fit DECIMAL(" + std::to_string(p) + "," +
                    std::to_string(sc) + ").";
    return Fail(c, m.c_str(), ING_E_RANGE);
  }
  Text(c, out);
}

// SA_ING_BYTE(value, size, fixed): the bytes a BYTE(size) (fixed: zero padded to its size) or
// BYTE VARYING(size) column stores; a text is stored as its bytes, a number is no byte value,
// and more bytes than the size are refused (never cut).
void NormBytes(sqlite3_context* c, int n, sqlite3_value** a) {
  if (n != 3 || sqlite3_value_type(a[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  const int type = sqlite3_value_type(a[0]);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    return Fail(c, ("'" + Str(a[0]) + "' is not a byte value.").c_str(), ING_E_CONVERT);
  }
  const auto size = static_cast<size_t>(std::max(0, sqlite3_value_int(a[1])));
  const auto* p = static_cast<const char*>(sqlite3_value_blob(a[0]));
  std::string bytes(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(a[0])));
  if (bytes.size() > size) {
    std::string m = "A value of " + std::to_string(bytes.size()) + " bytes is longer than its column's " +
                    std::to_string(size) + ".";
    return Fail(c, m.c_str(), ING_E_LENGTH);
  }
  if (sqlite3_value_int(a[2]) != 0) bytes.resize(size, '\0');
  sqlite3_result_blob(c, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

const Routine kRoutines[] = {
    {"DATE", 1, DateFn, false},
    {"DATE_PART", 2, DatePart, false},
    {"DOW", 1, Dow, false},
    {"_TIME", 1, TimeFn, false},
    {"INT1", 1, IntN<-128, 127>, true},
    {"INT2", 1, IntN<-32768, 32767>, true},
    {"INT4", 1, IntN<INT32_MIN, INT32_MAX>, true},
    {"FLOAT8", 1, Float8, true},
    {"CHAR", 1, CharFn<true>, true},
    {"CHAR", 2, CharFn<true>, true},
    {"VARCHAR", 1, CharFn<false>, true},
    {"VARCHAR", 2, CharFn<false>, true},
    {"UPPERCASE", 1, Upper, true},
    {"LOWERCASE", 1, Lower, true},
    {"TRIM", 1, Trim, true},
    {"ING_LEFT", 2, Side<true>, true},
    {"ING_RIGHT", 2, Side<false>, true},
    {"LOCATE", 2, Locate, true},
    {"CONCAT", 2, Concat, true},
    {"ASCII", 1, Ascii, true},
    {"SA_ING_DATE", 1, NormDate, true},
    {"SA_ING_DECIMAL", 3, NormDecimal, true},
    {"SA_ING_BYTE", 3, NormBytes, true},
};

}  // namespace

IngType TypeOfDecl(std::string_view declType, bool notNull) {
  std::string d = PlainDecimalType(UpperAscii(declType));
  IngType t;
  t.nullable = !notNull;
  auto arg = [&](int dflt) {
    size_t p = d.find('(');
    if (p == std::string::npos) return dflt;
    int v = dflt;
    std::from_chars(d.data() + p + 1, d.data() + d.size(), v);
    return v;
  };
  auto starts = [&](const char* w) { return d.rfind(w, 0) == 0; };
  if (starts("LONG VARCHAR") || d == "TEXT" || d.empty()) {
    if (d.empty()) return t;  // an expression: VARCHAR(2000)
    t = {ING_LVCH, 0, !notNull, "LONG VARCHAR", 0};
  } else if (starts("LONG BYTE") || d == "BLOB") {
    t = {ING_LBYTE, 0, !notNull, "LONG BYTE", 0};
  } else if (starts("BYTE VARYING")) {
    t = {ING_VBYTE, arg(1), !notNull, "BYTE VARYING", 0};
  } else if (starts("BYTE")) {
    t = {ING_BYTE, arg(1), !notNull, "BYTE", 0};
  } else if (starts("VARCHAR") || starts("CHAR VARYING") || starts("TEXT(")) {
    t = {ING_VARCHAR, arg(1), !notNull, "VARCHAR", 0};
  } else if (starts("CHAR") || starts("C(")) {
    t = {ING_CHAR, arg(1), !notNull, "CHAR", 0};
  } else if (d == "DATE") {
    t = {ING_DATE, 12, !notNull, "DATE", 0};
  } else if (starts("INTEGER1") || d == "TINYINT") {
    t = {ING_INT, 1, !notNull, "INTEGER", 0};
  } else if (starts("SMALLINT") || starts("INTEGER2")) {
    t = {ING_INT, 2, !notNull, "INTEGER", 0};
  } else if (starts("BIGINT") || starts("INTEGER8")) {
    t = {ING_INT, 8, !notNull, "INTEGER", 0};
  } else if (starts("INT")) {
    t = {ING_INT, 4, !notNull, "INTEGER", 0};
  } else if (starts("FLOAT4") || starts("REAL")) {
    t = {ING_FLOAT, 4, !notNull, "FLOAT", 0};
  } else if (starts("FLOAT") || starts("DOUBLE")) {
    t = {ING_FLOAT, 8, !notNull, "FLOAT", 0};
  } else if (starts("MONEY")) {
    t = {ING_MONEY, 8, !notNull, "MONEY", 2};
  } else if (starts("DECIMAL") || starts("NUMERIC")) {
    int p = arg(5), s = 0;
    size_t comma = d.find(',');
    if (comma != std::string::npos) std::from_chars(d.data() + comma + 1, d.data() + d.size(), s);
    t = {ING_DECIMAL, p * 256 + s, !notNull, "DECIMAL", s};
  } else {
    t = {ING_VARCHAR, 2000, !notNull, "VARCHAR", 0};
  }
  return t;
}

bool SetupSession(Session& s, const std::string& dbName, Error& err) {
  LikeOptions like;
  like.caseSensitive = true;
  like.escapedBrackets = true;
  s.SetLike(like);
  // SQLite 3.40's automatic partial indexes compare a join's literal without the column's
  // RTRIM collation, so a join of two padded catalogs found nothing: they stay off.
  if (!s.Exec("PRAGMA automatic_index = OFF", err)) return false;
  auto* name = new std::string(dbName);
  if (!AddRoutine(s, {"DBMSINFO", 1, DbmsInfo, false}, err, name,
                  [](void* p) { delete static_cast<std::string*>(p); })) {
    return false;
  }
  return AddRoutines(s, kRoutines, err);
}

int NumberOf(const Error& e) {
  // The database rolled the whole transaction back, as after a deadlock.
  if (e.rolledBack || e.kind == ErrorKind::RolledBack) return ING_E_DEADLOCK;
  switch (e.kind) {
    case ErrorKind::None: return 0;
    case ErrorKind::NoSuchTable: return ING_E_NO_TABLE;
    case ErrorKind::NoSuchColumn: return ING_E_NO_COLUMN;
    case ErrorKind::AlreadyExists:
    case ErrorKind::DuplicateColumn: return ING_E_OBJECT_EXISTS;
    case ErrorKind::Unique: return ING_E_DUPLICATE;
    case ErrorKind::NotNull: return ING_E_NOT_NULL;
    case ErrorKind::Busy:
    case ErrorKind::Timeout: return ING_E_DEADLOCK;
    case ErrorKind::NoDatabase:
    case ErrorKind::NoAccess: return ING_E_NO_DATABASE;
    case ErrorKind::Dead: return ING_E_NOT_CONNECTED;
    case ErrorKind::Function:
      // "ING-nnnnn: text" from Fail: the number it names.
      if (e.message.size() > 10 && e.message.compare(0, 4, "ING-") == 0 && e.message[9] == ':') {
        int n = 0;
        auto r = std::from_chars(e.message.data() + 4, e.message.data() + 9, n);
        if (r.ec == std::errc() && r.ptr == e.message.data() + 9 && n > 0) return -n;
      }
      return ING_E_ARGUMENT;
    case ErrorKind::Check:
      if (int n = CheckNumber(e, kCheckPrefix); n != 0) return -n;
      return ING_E_ARGUMENT;
    case ErrorKind::Mismatch:
    case ErrorKind::ForeignKey: return ING_E_ARGUMENT;
    case ErrorKind::Face: return e.code;
    case ErrorKind::Syntax:
    case ErrorKind::Incomplete:
    case ErrorKind::BadKeyword:
    case ErrorKind::Tail:
    case ErrorKind::Denied:
    case ErrorKind::Invalid:
    case ErrorKind::BindMissing:
    case ErrorKind::BindName: return ING_E_SYNTAX;
    default: return ING_E_INTERNAL;
  }
}

int RunCreateTable(Session& s, const Rewritten& rw, std::string& msg) {
  Error err;
  Statement st;
  if (!st.Prepare(s, rw.sql, true, err) || !st.Run(err)) {
    msg = err.message;
    return NumberOf(err);
  }
  for (const std::string& col : rw.dateColumns) {
    if (!AddWriteNormaliser(s, "", rw.table, col, "SA_ING_DATE", err)) {
      msg = err.message;
      return NumberOf(err);
    }
  }
  for (const auto& [col, args] : rw.decimalColumns) {
    if (!AddWriteNormaliser(s, "", rw.table, col, "SA_ING_DECIMAL", err, args)) {
      msg = err.message;
      return NumberOf(err);
    }
  }
  for (const auto& [col, args] : rw.byteColumns) {
    if (!AddWriteNormaliser(s, "", rw.table, col, "SA_ING_BYTE", err, args)) {
      msg = err.message;
      return NumberOf(err);
    }
  }
  return 0;
}

int RunGrant(Session& s, const Rewritten& rw, std::string& msg) {
  Error err;
  Rows rows;
  if (!s.Query("SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ? "
               "COLLATE NOCASE",
               {Value::Text(rw.object)}, rows, err)) {
    msg = err.message;
    return NumberOf(err);
  }
  if (rows.empty()) {
    msg = "Table '" + rw.object + "' does not exist or is not owned by you.";
    return ING_E_NO_TABLE;
  }
  for (const std::string& who : rw.grantees) {
    std::string grantee = who == "public" ? std::string() : who;
    if (!s.Exec("INSERT INTO _sa_permits (object, grantor, grantee, text) VALUES (?, ?, ?, ?)",
                {rows[0][0], Value::Text(kOwner), Value::Text(grantee),
                 Value::Text(rw.grantText)},
                err)) {
      msg = err.message;
      return NumberOf(err);
    }
  }
  return 0;
}

}  // namespace vtr::sim::ing
