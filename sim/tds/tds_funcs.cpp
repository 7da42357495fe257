// tds_funcs.cpp - the Transact-SQL functions of the T-SQL core as SQLite functions: the typed
// store of INSERT and UPDATE values, @@globals, getdate (through the clock hook), db_name,
// user_name, index_col and the string and date functions of the escape maps.
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/dates.h"
#include "engine/routines.h"
#include "tds/tds_conn.h"

namespace vtr::sim::tds {

namespace {

// Implements the Transact-SQL functions as SQLite callbacks, listed in kRoutines and bound to a
// session by RegisterFunctions, with the Connection as the user data that Conn reads back. A
// callback that refuses its arguments raises a "TDS:" text, which MapError later turns into the
// server message. Money and numeric values travel through expressions as tagged doubles: FnUnscale
// makes them, and FnPlus and FnCalc compute on them through ExactArith. The date functions share
// DateArg and PartOf. This clock serves all connections and is atomic because threads may read it
// while it is set; 0 means real time.
std::atomic<std::time_t> g_clock{0};

constexpr int64_t kMaxBuiltText = 65535;  // replicate() and space() make at most this

Connection* Conn(sqlite3_context* c) {
  return static_cast<Connection*>(sqlite3_user_data(c));
}

void RefuseCall(sqlite3_context* c, int number, const std::string& text) {
  std::string m = FunctionError(number, text);
  sqlite3_result_error(c, m.c_str(), static_cast<int>(m.size()));
}

std::string ArgText(sqlite3_value* v) {
  // The byte count is asked only after the text, because the conversion to text can change it.
  // NULL comes back as an empty string, so callers for whom the two differ test Null first.
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_value_bytes(v)))
           : std::string();
}

bool Null(sqlite3_value* v) {
  return sqlite3_value_type(v) == SQLITE_NULL;
}

// The value a client sees for a stored value of type t (money and numeric as exact text).
Value Visible(const TdsType& t, const Value& stored) {
  if (stored.IsNull()) return stored;
  // Money is stored as an integer of ten-thousandths, so 125000 stands for 12.5.
  if ((t.code == kMoney || t.code == kSmallMoney) && stored.type == ValueType::Integer) {
    return Value::Text(TextFromScaled(stored.i, 4));
  }
  if ((t.code == kNumeric || t.code == kDecimal) && stored.type == ValueType::Integer &&
      t.precision <= 18) {
    return Value::Text(TextFromScaled(stored.i, t.scale));
  }
  return stored;
}

void FnStore(sqlite3_context* c, int, sqlite3_value** a) {
  TdsType t;
  // An unknown declaration is no error: the value passes through as it came.
  if (!TypeFromDecl(ArgText(a[0]), t)) {
    RoutineResult(c, RoutineArg(a[1]));
    return;
  }
  Value out;
  const Value in = RoutineArg(a[1]);
  const bool scaleErrors = Conn(c) != nullptr && Conn(c)->dialect().sybase;
  if (int rc = StoreValue(t, in, out, scaleErrors)) {
    // 241 has two meanings. For numeric and decimal it is a loss of scale with its own text, which
    // MapCause recognises by its beginning; for other types the argument is the type name.
    const bool scale = rc == 241 && (t.code == kNumeric || t.code == kDecimal);
    RefuseCall(c, rc, scale ? ScaleErrorText(in) : TypeName(t.code));
    return;
  }
  RoutineResult(c, out);
}

void FnGlobal(sqlite3_context* c, int, sqlite3_value** a) {
  bool known = false;
  std::string name = ArgText(a[0]);
  std::string v = Conn(c)->Global(name, known);
  if (!known) {
    RefuseCall(c, 137, "@@" + name);
    return;
  }
  Value n;
  // Numeric globals go back as numbers so that arithmetic and comparisons work on them; the server
  // name and version stay text even when they look like numbers.
  RoutineResult(
      c, ParseNumber(v, n) && name != "SERVERNAME" && name != "VERSION" ? n : Value::Text(v));
}

std::string NowText() {
  std::time_t t = g_clock.load();
  if (t == 0) t = std::time(nullptr);
  return FormatDateText(ClockDateTime(t)) + ".000";
}

void FnGetdate(sqlite3_context* c, int, sqlite3_value**) {
  RoutineResult(c, Value::Text(NowText()));
}

void FnDbName(sqlite3_context* c, int, sqlite3_value**) {
  RoutineResult(c, Value::Text(Conn(c)->database()));
}

void FnUserName(sqlite3_context* c, int, sqlite3_value**) {
  const std::string& u = Conn(c)->user();
  RoutineResult(c, Value::Text(u == "SA" ? "dbo" : u));
}

// index_col(table, index id, key number): the key's column of the table's n-th index.
void FnIndexCol(sqlite3_context* c, int, sqlite3_value** a) {
  Session& s = Conn(c)->session();
  Rows idx, cols;
  Error e;
  int64_t id = sqlite3_value_int64(a[1]), key = sqlite3_value_int64(a[2]);
  // Index ids are positions, from 1, in the list sorted by name, so creating or dropping an index
  // can shift the ids of others. With indexes IX1 and IX2, id 2 and key 1 give the first column of
  // IX2. The name is bound as a value, never put into the SQL.
  if (!s.Query("SELECT name FROM pragma_index_list(?1) ORDER BY name", {Value::Text(ArgText(a[0]))},
               idx, e) ||
      id < 1 || id > static_cast<int64_t>(idx.size())) {
    sqlite3_result_null(c);
    return;
  }
  if (!s.Query("SELECT name FROM pragma_index_info(?1) ORDER BY seqno",
               {idx[static_cast<size_t>(id - 1)][0]}, cols, e) ||
      key < 1 || key > static_cast<int64_t>(cols.size())) {
    sqlite3_result_null(c);
    return;
  }
  RoutineResult(c, cols[static_cast<size_t>(key - 1)][0]);
}

void FnLen(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0])) return sqlite3_result_null(c);
  std::string s = ArgText(a[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  int64_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
  // letter adds 1.
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  sqlite3_result_int64(c, n);
}

void FnDatalength(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0])) return sqlite3_result_null(c);
  // Bytes are counted and trailing spaces kept: 'ab' with two spaces behind it gives 4, where
  // FnLen gives 2.
  if (sqlite3_value_type(a[0]) == SQLITE_BLOB) {
    sqlite3_result_int64(c, sqlite3_value_bytes(a[0]));
  } else {
    sqlite3_result_int64(c, static_cast<int64_t>(ArgText(a[0]).size()));
  }
}

void FnCharindex(sqlite3_context* c, int n, sqlite3_value** a) {
  if (Null(a[0]) || Null(a[1])) return sqlite3_result_null(c);
  std::string needle = ArgText(a[0]), hay = ArgText(a[1]);
  int64_t start = n > 2 ? sqlite3_value_int64(a[2]) : 1;
  if (start < 1) start = 1;
  // A start one past the end is still allowed and finds nothing. Searching 'abcb' for 'b' from 3
  // begins at offset 2, finds offset 3 and answers 4.
  if (needle.empty() || static_cast<size_t>(start - 1) > hay.size())
    return sqlite3_result_int64(c, 0);
  auto at = hay.find(needle, static_cast<size_t>(start - 1));
  sqlite3_result_int64(c, at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1);
}

void FnReplicate(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0]) || Null(a[1])) return sqlite3_result_null(c);
  std::string s = ArgText(a[0]);
  int64_t n = sqlite3_value_int64(a[1]);
  // Too long a result is NULL rather than cut: 'ab' 32767 times is 65534 bytes and passes, 32768
  // times is 65536 and does not.
  if (n < 0 || (s.size() && static_cast<int64_t>(s.size()) * n > kMaxBuiltText))
    return sqlite3_result_null(c);
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += s;
  RoutineResult(c, Value::Text(out));
}

void FnSpace(sqlite3_context* c, int, sqlite3_value** a) {
  int64_t n = sqlite3_value_int64(a[0]);
  // SQLite reads NULL as 0, so without the Null test space(NULL) would be an empty text.
  if (Null(a[0]) || n < 0 || n > kMaxBuiltText) return sqlite3_result_null(c);
  RoutineResult(c, Value::Text(std::string(static_cast<size_t>(n), ' ')));
}

void FnStuff(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0]) || Null(a[1]) || Null(a[2])) return sqlite3_result_null(c);
  std::string s = ArgText(a[0]), ins = ArgText(a[3]);
  int64_t start = sqlite3_value_int64(a[1]), len = sqlite3_value_int64(a[2]);
  // A start outside the text must stop here, since replace would throw through SQLite's C code.
  // The length needs no upper check because replace stops at the end. stuff('abcdef', 2, 3, 'XY')
  // gives 'aXYef', and a NULL fourth argument inserts nothing.
  if (start < 1 || start > static_cast<int64_t>(s.size()) || len < 0) return sqlite3_result_null(c);
  s.replace(static_cast<size_t>(start - 1), static_cast<size_t>(len), ins);
  RoutineResult(c, Value::Text(s));
}

void FnRight(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0]) || Null(a[1])) return sqlite3_result_null(c);
  std::string s = ArgText(a[0]);
  int64_t n = sqlite3_value_int64(a[1]);
  if (n < 0) return sqlite3_result_null(c);
  // Without this test a count beyond the length would make the subtraction wrap. right('abcd', 2)
  // starts at offset 2 and gives 'cd'.
  RoutineResult(c, Value::Text(static_cast<size_t>(n) >= s.size()
                                   ? s
                                   : s.substr(s.size() - static_cast<size_t>(n))));
}

void FnLeft(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0]) || Null(a[1])) return sqlite3_result_null(c);
  std::string s = ArgText(a[0]);
  int64_t n = sqlite3_value_int64(a[1]);
  // The cast below would turn a negative count into a huge one and return the whole text.
  if (n < 0) return sqlite3_result_null(c);
  RoutineResult(c, Value::Text(s.substr(0, static_cast<size_t>(n))));
}

void FnSquare(sqlite3_context* c, int, sqlite3_value** a) {
  if (Null(a[0])) return sqlite3_result_null(c);
  double d = sqlite3_value_double(a[0]);
  sqlite3_result_double(c, d * d);
}

bool DateArg(sqlite3_value* v, DateTime8& out) {
  std::string s = ArgText(v);
  return DateTimeFromText(s, out);
}

// Date part names as the functions take them.
enum class Part {
  // kFields in PartValue is indexed by these values, so both orders must change together. None
  // must stay last, as its value is the number of real parts.
  Year,
  Quarter,
  Month,
  DayOfYear,
  Day,
  Week,
  Weekday,
  Hour,
  Minute,
  Second,
  Millisecond,
  None
};
Part PartOf(const std::string& w) {
  struct P {
    const char* a;
    const char* b;
    Part p;
  };
  static const P parts[] = {
      {"YEAR", "YY", Part::Year},
      {"QUARTER", "QQ", Part::Quarter},
      {"MONTH", "MM", Part::Month},
      {"DAYOFYEAR", "DY", Part::DayOfYear},
      {"DAY", "DD", Part::Day},
      {"WEEK", "WK", Part::Week},
      {"WEEKDAY", "DW", Part::Weekday},
      {"HOUR", "HH", Part::Hour},
      {"MINUTE", "MI", Part::Minute},
      {"SECOND", "SS", Part::Second},
      {"MILLISECOND", "MS", Part::Millisecond},
  };
  // The match is exact and in upper case; any other spelling ends as None, which the date
  // functions refuse with 155.
  for (const auto& p : parts) {
    if (w == p.a || w == p.b) return p.p;
  }
  return Part::None;
}

int PartValue(const DateParts& d, Part p) {
  // The field of each part, in the order of Part.
  static constexpr int DateParts::*kFields[] = {
      &DateParts::year, &DateParts::quarter, &DateParts::month,  &DateParts::dayofyear,
      &DateParts::day,  &DateParts::week,    &DateParts::weekday, &DateParts::hour,
      &DateParts::minute, &DateParts::second, &DateParts::millisecond};
  // Catches a part added without its field, but not two fields in the wrong order.
  static_assert(std::size(kFields) == static_cast<size_t>(Part::None));
  return p == Part::None ? 0 : d.*kFields[static_cast<size_t>(p)];
}

void FnDatepart(sqlite3_context* c, int, sqlite3_value** a) {
  Part p = PartOf(ArgText(a[0]));
  DateTime8 d;
  if (Null(a[1])) return sqlite3_result_null(c);
  // A NULL date has already answered NULL, even with an unknown part. An unknown part (155) goes
  // before an unreadable date (241).
  if (p == Part::None || !DateArg(a[1], d))
    return RefuseCall(c, p == Part::None ? 155 : 241, ArgText(a[0]));
  sqlite3_result_int64(c, PartValue(Crack(d), p));
}

void FnDatename(sqlite3_context* c, int, sqlite3_value** a) {
  static const char* const months[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
  static const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
  Part p = PartOf(ArgText(a[0]));
  DateTime8 d;
  if (Null(a[1])) return sqlite3_result_null(c);
  if (p == Part::None || !DateArg(a[1], d))
    return RefuseCall(c, p == Part::None ? 155 : 241, ArgText(a[0]));
  DateParts dp = Crack(d);
  if (p == Part::Month) return RoutineResult(c, Value::Text(months[dp.month - 1]));
  if (p == Part::Weekday) return RoutineResult(c, Value::Text(days[dp.weekday - 1]));
  RoutineResult(c, Value::Text(std::to_string(PartValue(dp, p))));
}

void FnDateadd(sqlite3_context* c, int, sqlite3_value** a) {
  Part p = PartOf(ArgText(a[0]));
  DateTime8 d;
  if (Null(a[1]) || Null(a[2])) return sqlite3_result_null(c);
  if (p == Part::None || !DateArg(a[2], d))
    return RefuseCall(c, p == Part::None ? 155 : 241, ArgText(a[0]));
  int64_t n = sqlite3_value_int64(a[1]);
  DateParts dp = Crack(d);
  int64_t ticks = d.ticks, days = d.days;
  auto months = [&](int64_t m) {
    // Counting months from year 0 carries over year ends. 1999-01-31 plus 1 gives 1999 * 12 + 0 +
    // 1 = 23989, which is year 1999, month 2; the day is then held to the month's last, giving
    // 1999-02-28. Only days changes, so the time of day stays.
    int64_t total = dp.year * 12LL + (dp.month - 1) + m;
    int y = static_cast<int>(total / 12), mo = static_cast<int>(total % 12) + 1;
    static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = md[mo - 1] + (mo == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, mo, std::min(dp.day, last));
    DateTime8 x;
    if (y < 1753 || y > 9999 || !DateTimeFromText(b, x)) return false;
    days = x.days;
    return true;
  };
  bool ok = true;
  switch (p) {
    case Part::Year:
      ok = months(n * 12);
      break;
    case Part::Quarter:
      ok = months(n * 3);
      break;
    case Part::Month:
      ok = months(n);
      break;
    case Part::Week:
      days += n * 7;
      break;
    case Part::Day:
    case Part::DayOfYear:
    case Part::Weekday:
      days += n;
      break;
    case Part::Hour:
      // A second has 300 ticks, so an hour is 1,080,000; a total past midnight is carried into
      // days below.
      ticks += n * 3600 * 300;
      break;
    case Part::Minute:
      ticks += n * 60 * 300;
      break;
    case Part::Second:
      ticks += n * 300;
      break;
    default:
      ticks += (n * 3 + 5) / 10;
      break;
  }
  const int64_t perDay = 300LL * 86400;
  // Rounds down, also below zero, and must come before ticks is reduced. One second before
  // midnight is -300 ticks: the day goes down by 1 and ticks become 25,920,000 - 300 = 25,919,700,
  // which is 23:59:59.
  days += ticks >= 0 ? ticks / perDay : -((-ticks + perDay - 1) / perDay);
  ticks = ((ticks % perDay) + perDay) % perDay;
  DateTime8 out{static_cast<int32_t>(days), static_cast<int32_t>(ticks)};
  std::string text = TextFromDateTime(out);
  DateTime8 check;
  // After a failed month step days still holds the starting date, so ok must be tested as well.
  // The result counts only if its own text reads back as a datetime.
  if (!ok || days < -53690 || !DateTimeFromText(text, check)) return RefuseCall(c, 517, "datetime");
  RoutineResult(c, Value::Text(text));
}

void FnDatediff(sqlite3_context* c, int, sqlite3_value** a) {
  Part p = PartOf(ArgText(a[0]));
  DateTime8 x, y;
  if (Null(a[1]) || Null(a[2])) return sqlite3_result_null(c);
  if (p == Part::None || !DateArg(a[1], x) || !DateArg(a[2], y))
    return RefuseCall(c, p == Part::None ? 155 : 241, ArgText(a[0]));
  DateParts px = Crack(x), py = Crack(y);
  // 300LL makes the products 64-bit; a day count times the ticks of a day would soon pass 32 bits.
  int64_t tx = x.days * 300LL * 86400 + x.ticks, ty = y.days * 300LL * 86400 + y.ticks, v = 0;
  switch (p) {
    case Part::Year:
      v = py.year - px.year;
      break;
    case Part::Quarter:
      // Boundaries are counted, not elapsed time: from 31 December 1999 to 1 January 2000 is 8001
      // - 8000 = 1 quarter.
      v = (py.year * 4LL + py.quarter) - (px.year * 4LL + px.quarter);
      break;
    case Part::Month:
      v = (py.year * 12LL + py.month) - (px.year * 12LL + px.month);
      break;
    case Part::Week:
      // Each date goes back to its Sunday, and the 1 makes Sundays multiples of 7, so the division
      // is exact. Saturday, day 5, gives (5 + 1 - 6) / 7 = 0 and Sunday, day 6, gives (6 + 1 - 0)
      // / 7 = 1: one week crossed.
      v = (y.days + 1 - (py.weekday - 1)) / 7 - (x.days + 1 - (px.weekday - 1)) / 7;
      break;
    case Part::Day:
    case Part::DayOfYear:
    case Part::Weekday:
      v = y.days - x.days;
      break;
    case Part::Hour:
      v = ty / (300LL * 3600) - tx / (300LL * 3600);
      break;
    case Part::Minute:
      v = ty / (300LL * 60) - tx / (300LL * 60);
      break;
    case Part::Second:
      v = ty / 300 - tx / 300;
      break;
    default:
      v = (ty - tx) * 10 / 3;
      break;
  }
  sqlite3_result_int64(c, v);
}

// convert(type, value): the value as a column of that type would hold it.
void FnConvert(sqlite3_context* c, int, sqlite3_value** a) {
  std::string ty = UpperAscii(ArgText(a[0]));
  // These types get a length of 30 when none is named, as in Transact-SQL's convert.
  if ((ty == "CHAR" || ty == "VARCHAR" || ty == "BINARY" || ty == "VARBINARY")) ty += "(30)";
  if (ty == "INTEGER") ty = "INT";
  if (ty == "DOUBLE") ty = "FLOAT";
  TdsType t;
  if (!TypeFromDecl(ty, t)) return RefuseCall(c, 243, ty);
  Value in = RoutineArg(a[1]), out;
  if ((t.code == kChar || t.code == kVarChar) && in.type == ValueType::Text &&
      in.s.size() > static_cast<size_t>(t.length)) {
    in.s.resize(static_cast<size_t>(t.length));  // convert cuts a text to the length it names
  }
  if (int rc = StoreValue(t, in, out)) return RefuseCall(c, rc, TypeName(t.code));
  // The stored form is undone again: '12.5' as MONEY is held as 125000 and leaves as a decimal
  // text.
  RoutineResult(c, Visible(t, out));
}

// Exact decimals inside expressions. SA_UNSCALE hands a scaled value on as the double
// nearest to it, tagged (the subtype, kDecimalTag + scale) so that the arithmetic after it
// recovers the exact digits and computes in 128-bit integers. A double gives back every
// decimal of 15 significant digits; a value or result with more is refused with 8115 rather
// than rounded. Division stays a double, as a float column's arithmetic does.
constexpr unsigned kDecimalTag = 0x40;
// 10^18 is the largest power of ten in a signed 64-bit integer, which the cast of Pow10 in
// DecimalResult needs.
constexpr int kMaxScale = 18;
constexpr __int128 kExactLimit = 1000000000000000;  // 10^15

// The value is v / 10^scale: 12.34 is v 1234 with scale 2. The 128 bits leave room for products
// and for aligning scales.
struct Decimal {
  __int128 v = 0;
  int scale = 0;
};

__int128 Pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The exact decimal of an integer or a tagged double; false for any other value.
bool DecimalArg(sqlite3_value* a, Decimal& out, bool& tagged) {
  tagged = false;
  if (sqlite3_value_type(a) == SQLITE_INTEGER) {
    out = {sqlite3_value_int64(a), 0};
    return true;
  }
  unsigned st = sqlite3_value_subtype(a);
  if (sqlite3_value_type(a) != SQLITE_FLOAT || st < kDecimalTag || st > kDecimalTag + kMaxScale)
    return false;
  out.scale = static_cast<int>(st - kDecimalTag);
  char b[64];
  // Printing with the tagged number of digits rounds away the binary error: the double nearest
  // 12.34, tagged 0x42, prints as "12.34" and reads back as 1234.
  std::snprintf(b, sizeof b, "%.*f", out.scale, sqlite3_value_double(a));
  int64_t v;
  if (!ScaledFromText(b, out.scale, false, v)) return false;
  out.v = v;
  tagged = true;
  return true;
}

// The tagged double of d (trailing zeros of the fraction dropped); false when a double
// cannot give it back exactly.
bool DecimalResult(sqlite3_context* c, Decimal d) {
  // Must run before the limit check: 10^15 at scale 4 would be refused, yet it shrinks to 10^11 at
  // scale 0. Zero also ends at scale 0.
  while (d.scale > 0 && d.v % 10 == 0) {
    d.v /= 10;
    --d.scale;
  }
  if (d.scale > kMaxScale || d.v <= -kExactLimit || d.v >= kExactLimit) return false;
  // Both operands are exact as doubles, so this one division gives the double nearest to the
  // decimal, which DecimalArg needs to recover the digits.
  sqlite3_result_double(c, static_cast<double>(static_cast<int64_t>(d.v)) /
                               static_cast<double>(static_cast<int64_t>(Pow10(d.scale))));
  sqlite3_result_subtype(c, kDecimalTag + static_cast<unsigned>(d.scale));
  return true;
}

// x op y for op '+', '-' or '*' when one of them is a tagged decimal and the other an
// integer or one too; false when they are not (the caller computes as SQLite does).
bool ExactArith(sqlite3_context* c, sqlite3_value* x, sqlite3_value* y, char op) {
  Decimal a, b;
  bool ta, tb;
  // Two plain integers are turned down too, as the callers compute those themselves with an
  // overflow check.
  if (!DecimalArg(x, a, ta) || !DecimalArg(y, b, tb) || !(ta || tb)) return false;
  Decimal r;
  if (op == '*') {
    r = {a.v * b.v, a.scale + b.scale};  // each below 2^63: the product fits
  } else {
    r.scale = std::max(a.scale, b.scale);
    // Both sides are brought to the larger scale: 1.5 + 2.25 becomes 150 + 225 = 375 at scale 2,
    // or 3.75.
    __int128 u = a.v * Pow10(r.scale - a.scale), w = b.v * Pow10(r.scale - b.scale);
    r.v = op == '+' ? u + w : u - w;
  }
  if (!DecimalResult(c, r)) RefuseCall(c, 8115, "numeric");
  // True even after a refusal, so that the caller does not overwrite the error with a result.
  return true;
}

// "+": a text operand concatenates (NULL stays NULL), numbers add as SQLite adds them.
void FnPlus(sqlite3_context* c, int, sqlite3_value** a) {
  int ta = sqlite3_value_type(a[0]), tb = sqlite3_value_type(a[1]);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) return sqlite3_result_null(c);
  bool text = ta == SQLITE_TEXT || tb == SQLITE_TEXT;
  // A blob joins only with a text or another blob; with a number it goes on to the arithmetic
  // below.
  if (text || (ta == SQLITE_BLOB && tb == SQLITE_BLOB)) {
    std::string s;
    for (int k = 0; k < 2; ++k) {
      const void* p = sqlite3_value_type(a[k]) == SQLITE_BLOB ? sqlite3_value_blob(a[k])
                                                              : sqlite3_value_text(a[k]);
      if (p) s.append(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(a[k])));
    }
    if (text) return RoutineResult(c, Value::Text(s));
    return RoutineResult(c, Value::Blob(s));
  }
  if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
    int64_t x = sqlite3_value_int64(a[0]), y = sqlite3_value_int64(a[1]), r;
    // SQLite's own + would go over to a double on overflow; here it is refused.
    if (!__builtin_add_overflow(x, y, &r)) return sqlite3_result_int64(c, r);
    return RefuseCall(c, 8115, "int");
  }
  if (ExactArith(c, a[0], a[1], '+')) return;
  sqlite3_result_double(c, sqlite3_value_double(a[0]) + sqlite3_value_double(a[1]));
}

// SA_CALC(x, y, op): "-" or "*" in a statement that reads money or numeric columns; exact for
// decimals, checked for integers, as SQLite computes for anything else.
void FnCalc(sqlite3_context* c, int, sqlite3_value** a) {
  std::string op = ArgText(a[2]);
  if (Null(a[0]) || Null(a[1])) return sqlite3_result_null(c);
  if (op != "-" && op != "*") return RefuseCall(c, 102, op);
  if (sqlite3_value_type(a[0]) == SQLITE_INTEGER && sqlite3_value_type(a[1]) == SQLITE_INTEGER) {
    int64_t x = sqlite3_value_int64(a[0]), y = sqlite3_value_int64(a[1]), r;
    bool over = op == "-" ? __builtin_sub_overflow(x, y, &r) : __builtin_mul_overflow(x, y, &r);
    if (over) return RefuseCall(c, 8115, "int");
    return sqlite3_result_int64(c, r);
  }
  if (ExactArith(c, a[0], a[1], op[0])) return;
  double x = sqlite3_value_double(a[0]), y = sqlite3_value_double(a[1]);
  sqlite3_result_double(c, op == "-" ? x - y : x * y);
}

// A scaled integer read as its value (money and numeric up to 18 digits inside expressions).
void FnUnscale(sqlite3_context* c, int, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) != SQLITE_INTEGER) return RoutineResult(c, RoutineArg(a[0]));
  int64_t scale = sqlite3_value_int64(a[1]);
  if (scale <= 0 || scale > kMaxScale) return sqlite3_result_int64(c, sqlite3_value_int64(a[0]));
  // 125000 at scale 4 leaves as 12.5 tagged 0x41. A value with more than 15 digits once its
  // trailing zeros are dropped is refused.
  if (!DecimalResult(c, {sqlite3_value_int64(a[0]), static_cast<int>(scale)})) {
    RefuseCall(c, 8115, "numeric");
  }
}

// The count beside each name must cover the arguments its callback indexes; a name with two counts
// has two rows. The last flag is false for functions that read the clock, the globals, the schema
// or the current database and user.
const Routine kRoutines[] = {
    {"SA_UNSCALE", 2, FnUnscale, true},       {"SA_PLUS", 2, FnPlus, true},
    {"SA_CALC", 3, FnCalc, true},
    {"SA_STORE", 2, FnStore, true},           {"SA_GLOBAL", 1, FnGlobal, false},
    {"SA_GETDATE", 0, FnGetdate, false},      {"SA_DB_NAME", 0, FnDbName, false},
    {"SA_USER_NAME", 0, FnUserName, false},   {"SA_USER_NAME", 1, FnUserName, false},
    {"SA_INDEX_COL", 3, FnIndexCol, false},   {"SA_LEN", 1, FnLen, true},
    {"SA_DATALENGTH", 1, FnDatalength, true}, {"SA_CHARINDEX", 2, FnCharindex, true},
    {"SA_CHARINDEX", 3, FnCharindex, true},   {"SA_REPLICATE", 2, FnReplicate, true},
    {"SA_SPACE", 1, FnSpace, true},           {"SA_STUFF", 4, FnStuff, true},
    {"SA_RIGHT", 2, FnRight, true},           {"SA_LEFT", 2, FnLeft, true},
    {"SA_SQUARE", 1, FnSquare, true},         {"SA_DATEPART", 2, FnDatepart, true},
    {"SA_DATENAME", 2, FnDatename, true},     {"SA_DATEADD", 3, FnDateadd, true},
    {"SA_DATEDIFF", 3, FnDatediff, true},     {"SA_CONVERT", 2, FnConvert, true},
};

}  // namespace

void SetClockForTests(std::time_t t) {
  g_clock.store(t);
}

bool RegisterFunctions(Session& s, Connection* c, Error& err) {
  for (const auto& r : kRoutines) {
    // Stops at the first failure; functions added before it are not taken back.
    if (!AddRoutine(s, r, err, c)) return false;
  }
  return true;
}

}  // namespace vtr::sim::tds
