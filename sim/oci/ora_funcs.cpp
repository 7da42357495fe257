// ora_funcs.cpp - Oracle SQL functions over SQLite's function interface.
#include "oci/ora_funcs.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/root.h"
#include "engine/routines.h"

namespace vtr::sim::ora {

namespace {

// Implements Oracle's SQL functions as SQLite callbacks and registers them on a session. A
// callback typically turns its arguments into Values with Arg, computes, and answers through
// Result or FuncFail. Dates travel as text: they are parsed into a DateTime, changed or checked,
// and written back in one stored form. Error texts start with "ORA-" and five digits, because
// MapError reads the number out of the message. The ORA_STORE functions yield the value a column
// keeps, with StoreNumber also callable from outside. RegisterFunctions adds the table of
// callbacks first and then ORA_USER, which carries its own copy of the user name.
Value Arg(sqlite3_value* v) { return RoutineArg(v); }

// Oracle has no empty text: '' is NULL.
void Result(sqlite3_context* c, const Value& v) { RoutineResult(c, v, true); }

// SQLite copies the message, with -1 meaning up to the terminating zero, so callers may pass the
// c_str() of a local string.
void FuncFail(sqlite3_context* c, const char* text) { sqlite3_result_error(c, text, -1); }

// Numbers come out in Oracle's spelling, so 0.5 becomes ".5" before any text function sees it.
std::string TextOf(const Value& v) {
  if (v.type == ValueType::Integer || v.type == ValueType::Real) return OraNumberText(v);
  return v.s;
}

// Number from a value; false with ORA-01722 set on c when it is not one.
bool NumberOf(sqlite3_context* c, const Value& v, double& out) {
  if (vtr::sim::NumberOf(v, out)) return true;
  FuncFail(c, "ORA-01722: invalid number");
  return false;
}

// Looks only at SQLite's type tag and converts nothing. An empty text is tagged TEXT, not NULL,
// and passes this test, which is why some callers check for empty strings as well.
bool AnyNull(int n, sqlite3_value** a) {
  for (int i = 0; i < n; ++i) {
    if (sqlite3_value_type(a[i]) == SQLITE_NULL) return true;
  }
  return false;
}

// Compares for DECODE and GREATEST: numbers as numbers, else as texts.
int Compare(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    double x = a.type == ValueType::Integer ? static_cast<double>(a.i) : a.r;
    double y = b.type == ValueType::Integer ? static_cast<double>(b.i) : b.r;
    // Two integers are compared as integers because doubles cannot tell neighbours apart above
    // 2^53: 9007199254740993 and 9007199254740992 would come out equal.
    if (a.type == ValueType::Integer && b.type == ValueType::Integer) {
      return a.i < b.i ? -1 : a.i > b.i;
    }
    return x < y ? -1 : x > y;
  }
  // A number against a text is compared byte by byte as text, so 10 sorts before '9'.
  std::string x = TextOf(a), y = TextOf(b);
  return x < y ? -1 : x > y;
}

// ---- dates ----------------------------------------------------------------------------

const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                               "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
// Indexed by DayOfWeek minus one, so Sunday, as day 1, has to stay first.
const char* const kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY",
                             "SATURDAY"};

// The first letter follows the case of fmt[0] and all others that of fmt[1]. Letters are only ever
// lowered, so word must arrive in capitals, as kMonths and kDays hold it.
std::string Cased(std::string word, std::string_view fmt) {
  // "DAY" -> MONDAY, "Day" -> Monday, "day" -> monday.
  bool up0 = !fmt.empty() && fmt[0] >= 'A' && fmt[0] <= 'Z';
  bool up1 = fmt.size() > 1 && fmt[1] >= 'A' && fmt[1] <= 'Z';
  for (size_t i = 0; i < word.size(); ++i) {
    bool up = i == 0 ? up0 : up1;
    if (!up && word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] - 'A' + 'a');
  }
  return word;
}

// Fills up with zeros but never cuts: 7 at width 2 gives "07", while a value wider than width
// stays whole.
std::string Pad(int v, int width) {
  std::string s = IntegerText(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// Folds only f to capitals, so e must already be in capitals. A position too near the end, or past
// it, is a plain mismatch. ParseWithFormat also uses this on the input text to find month names
// and PM.
bool MatchAt(std::string_view f, size_t i, const char* e) {
  size_t n = std::strlen(e);
  if (i + n > f.size()) return false;
  for (size_t k = 0; k < n; ++k) {
    char c = f[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != e[k]) return false;
  }
  return true;
}

// The format elements, longest first.
const char* const kElements[] = {"MONTH", "YYYY", "HH24", "HH12", "DDD", "DAY", "MON", "YY",
                                 "MM",    "DD",   "DY",   "HH",   "MI",  "SS",  "WW",  "AM",
                                 "PM",    "D",    "Q"};

// The format element at f[i], in any case; null when none starts there.
const char* ElementAt(std::string_view f, size_t i) {
  // The first hit wins, which is why the order of kElements matters: if MON came before MONTH, the
  // "TH" left over would be rejected as an unknown element.
  for (const char* e : kElements) {
    if (MatchAt(f, i, e)) return e;
  }
  return nullptr;
}

// Appends to out while walking the format from left to right. On failure bad holds the message and
// out may already hold part of the result, so the caller must drop it. The month has to be 1 to
// 12, as it indexes kMonths.
bool FormatDate(const DateTime& d, std::string_view f, std::string& out, std::string& bad) {
  for (size_t i = 0; i < f.size();) {
    if (f[i] == '"') {
      // Quoted text is copied without its quotes. When the closing quote is absent the rest of the
      // format is taken as literal, and i then lies past the end, which stops the loop.
      auto end = f.find('"', i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    const char* el = ElementAt(f, i);
    if (!el) {
      unsigned char c = static_cast<unsigned char>(f[i]);
      // Punctuation and blanks are copied as they stand; a letter or digit that starts no element
      // is an error.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        bad = "ORA-01821: date format not recognized";
        return false;
      }
      out += f[i++];
      continue;
    }
    std::string_view e(el);
    std::string_view as = f.substr(i, e.size());
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int h12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
    // An element added to kElements needs a branch in this chain, or it would vanish from the
    // output without an error. AM and PM both print the half of day the hour falls in, whichever
    // of them the format names. WW counts in sevens from January 1: day 7 is week 1, day 8 is week
    // 2.
    if (e == "YYYY") out += Pad(d.year, 4);
    else if (e == "YY") out += Pad(d.year % 100, 2);
    else if (e == "MM") out += Pad(d.month, 2);
    else if (e == "MONTH") {
      std::string m = Cased(kMonths[d.month - 1], as);
      // Full names are padded to nine characters, the length of SEPTEMBER and WEDNESDAY, so the
      // columns line up.
      m.resize(9, ' ');
      out += m;
    } else if (e == "MON") out += Cased(std::string(kMonths[d.month - 1], 3), as);
    else if (e == "DDD") out += Pad(DayOfYear(d), 3);
    else if (e == "DD") out += Pad(d.day, 2);
    else if (e == "DAY") {
      std::string w = Cased(kDays[DayOfWeek(d) - 1], as);
      w.resize(9, ' ');
      out += w;
    } else if (e == "DY") out += Cased(std::string(kDays[DayOfWeek(d) - 1], 3), as);
    else if (e == "D") out += IntegerText(DayOfWeek(d));
    else if (e == "HH24") out += Pad(d.hour, 2);
    else if (e == "HH" || e == "HH12") out += Pad(h12, 2);
    else if (e == "MI") out += Pad(d.minute, 2);
    else if (e == "SS") out += Pad(d.second, 2);
    else if (e == "Q") out += IntegerText((d.month - 1) / 3 + 1);
    else if (e == "WW") out += Pad((DayOfYear(d) - 1) / 7 + 1, 2);
    else if (e == "AM" || e == "PM") out += d.hour < 12 ? "AM" : "PM";
    i += e.size();
  }
  return true;
}

// Walks the format with i and the input with p. Ranges are checked only after the whole format is
// read, so the elements may come in any order. The caller must pass bad empty, since the final
// result is simply whether it still is.
bool ParseWithFormat(std::string_view s, std::string_view f, DateTime& d, std::string& bad) {
  d = DateTime();
  size_t p = 0;
  bool pm = false, ampm = false;
  // Takes at least one and at most maxn digits. The upper limit is what splits undelimited input:
  // "19980315" under YYYYMMDD reads as 1998, 03 and 15.
  auto digits = [&](size_t maxn, int& v) -> bool {
    size_t n = 0;
    v = 0;
    while (p < s.size() && n < maxn && s[p] >= '0' && s[p] <= '9') {
      v = v * 10 + (s[p++] - '0');
      ++n;
    }
    return n > 0;
  };
  for (size_t i = 0; i < f.size();) {
    const char* el = ElementAt(f, i);
    if (!el) {
      // A digit in the input is left for the next element when the format has a separator there,
      // so "19980315" also matches YYYY-MM-DD.
      if (p < s.size() && s[p] == f[i]) ++p;
      else if (p < s.size() && !(s[p] >= '0' && s[p] <= '9')) ++p;  // lenient separators
      ++i;
      continue;
    }
    std::string_view e(el);
    int v = 0;
    bool ok = true;
    // YY counts from 2000, so 98 is the year 2098.
    if (e == "YYYY") ok = digits(4, d.year);
    else if (e == "YY") { ok = digits(2, v); d.year = 2000 + v; }
    else if (e == "MM") ok = digits(2, d.month);
    else if (e == "DD") ok = digits(2, d.day);
    else if (e == "HH24") ok = digits(2, d.hour);
    else if (e == "HH" || e == "HH12") ok = digits(2, d.hour);
    else if (e == "MI") ok = digits(2, d.minute);
    else if (e == "SS") ok = digits(2, d.second);
    else if (e == "MON" || e == "MONTH") {
      // A name has to match before ok turns true again. MON compares three letters, MONTH the full
      // name, both in any case.
      ok = false;
      for (int m = 0; m < 12; ++m) {
        size_t n = e == "MON" ? 3 : std::strlen(kMonths[m]);
        if (MatchAt(s, p, std::string(kMonths[m], n).c_str())) {
          d.month = m + 1;
          p += n;
          ok = true;
          break;
        }
      }
    } else if (e == "AM" || e == "PM") {
      // The half of day is only noted here, because the hour may come later in the format; it is
      // applied after the loop.
      ampm = true;
      pm = MatchAt(s, p, "PM");
      p += 2;
    } else {
      // Elements that FormatDate can print but that cannot be read back end here: DDD, DAY, DY, D,
      // WW and Q.
      bad = "ORA-01821: date format not recognized";
      return false;
    }
    if (!ok) {
      bad = "ORA-01858: a non-numeric character was found where a numeric was expected";
      return false;
    }
    i += e.size();
  }
  while (p < s.size() && s[p] == ' ') ++p;
  if (p != s.size()) {
    bad = "ORA-01830: date format picture ends before converting entire input string";
    return false;
  }
  if (ampm) {
    if (d.hour < 1 || d.hour > 12) {
      bad = "ORA-01849: hour must be between 1 and 12";
      return false;
    }
    // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15. The range test above has to see the
    // hour as written, before this changes it.
    d.hour = d.hour % 12 + (pm ? 12 : 0);
  }
  // The order of the tests matters: DaysInMonth is asked only once the month is known to be valid.
  // February 30 passes the general limit of 31 and is then caught as ORA-01839.
  if (d.month < 1 || d.month > 12) bad = "ORA-01843: not a valid month";
  else if (d.day < 1 || d.day > 31) bad = "ORA-01847: day of month must be between 1 and last day of month";
  else if (d.day > DaysInMonth(d.year, d.month)) bad = "ORA-01839: date not valid for month specified";
  else if (d.hour > 23) bad = "ORA-01850: hour must be between 0 and 23";
  else if (d.minute > 59) bad = "ORA-01851: minutes must be between 0 and 59";
  else if (d.second > 59) bad = "ORA-01852: seconds must be between 0 and 59";
  else if (d.year < 1) bad = "ORA-01841: (full) year must be between -4713 and +9999, and not be 0";
  return bad.empty();
}

// ---- the functions --------------------------------------------------------------------

void FnNvl(sqlite3_context* c, int, sqlite3_value** a) {
  // Passes on the argument itself, so it keeps its SQLite type.
  sqlite3_result_value(c, sqlite3_value_type(a[0]) == SQLITE_NULL ? a[1] : a[0]);
}

void FnDecode(sqlite3_context* c, int n, sqlite3_value** a) {
  if (n < 3) return FuncFail(c, "ORA-00938: not enough arguments for function");
  Value e = Arg(a[0]);
  int i = 1;
  // Steps over pairs of search value and result. With four arguments the loop stops at i = 3, and
  // the one left over is the default; with five nothing is left and the answer is NULL.
  for (; i + 1 < n; i += 2) {
    Value s = Arg(a[i]);
    // Unlike SQL's "=", DECODE treats two NULLs as equal, so NULL can be searched for.
    bool eq = (e.IsNull() && s.IsNull()) || (!e.IsNull() && !s.IsNull() && Compare(e, s) == 0);
    if (eq) return sqlite3_result_value(c, a[i + 1]);
  }
  if (i < n) return sqlite3_result_value(c, a[i]);
  sqlite3_result_null(c);
}

void FnToNumber(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  // A number is returned as it is. The format of the two-argument TO_NUMBER is accepted but not
  // read.
  if (v.IsNull() || v.IsNumber()) return Result(c, v);
  Value out;
  if (!ParseNumber(v.s, out)) return FuncFail(c, "ORA-01722: invalid number");
  Result(c, out);
}

void FnToChar(sqlite3_context* c, int n, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  if (n < 2 || sqlite3_value_type(a[1]) == SQLITE_NULL) return Result(c, Value::Text(TextOf(v)));
  std::string fmt = TextOf(Arg(a[1]));
  DateTime d;
  // Dates arrive as text, so any text that parses as a stored date is formatted as one; other
  // values ignore the format.
  if (v.type == ValueType::Text && ParseDateText(v.s, d)) {
    std::string out, bad;
    if (!FormatDate(d, fmt, out, bad)) return FuncFail(c, bad.c_str());
    return Result(c, Value::Text(out));
  }
  // Number formats are not offered: the plain text of the number.
  Result(c, Value::Text(TextOf(v)));
}

void FnToDate(sqlite3_context* c, int n, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  std::string s = TextOf(v);
  DateTime d;
  if (n < 2) {
    if (!ParseDateText(s, d)) return FuncFail(c, "ORA-01861: literal does not match format string");
  } else {
    std::string bad;
    if (!ParseWithFormat(s, TextOf(Arg(a[1])), d, bad)) return FuncFail(c, bad.c_str());
  }
  Result(c, Value::Text(FormatDateText(d)));
}

void FnTranslate(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(3, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0])), from = TextOf(Arg(a[1])), to = TextOf(Arg(a[2]));
  std::string out;
  for (char ch : s) {
    // A character found in from at a position beyond the end of to is dropped: TRANSLATE('abc',
    // 'abc', 'x') gives 'x'. If from repeats a character, its first position counts.
    auto at = from.find(ch);
    if (at == std::string::npos) out += ch;
    else if (at < to.size()) out += to[at];
  }
  Result(c, Value::Text(out));
}

void FnSubstr(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0]));
  double p = 0, l = 0;
  if (!NumberOf(c, Arg(a[1]), p)) return;
  int64_t pos = static_cast<int64_t>(std::trunc(p));
  int64_t len = static_cast<int64_t>(s.size());
  if (n > 2) {
    if (!NumberOf(c, Arg(a[2]), l)) return;
    if (l < 1) return sqlite3_result_null(c);
    len = static_cast<int64_t>(std::trunc(l));
  }
  int64_t size = static_cast<int64_t>(s.size());
  // Positions 0 and 1 both mean the first byte, and negative ones count from the end: -2 in a text
  // of five bytes starts at offset 3. A start outside the text gives NULL, while a length that is
  // too large is clipped by substr.
  int64_t start = pos == 0 ? 0 : pos > 0 ? pos - 1 : size + pos;
  if (start < 0 || start >= size) return sqlite3_result_null(c);
  Result(c, Value::Text(s.substr(static_cast<size_t>(start), static_cast<size_t>(len))));
}

void FnCase(sqlite3_context* c, sqlite3_value** a, bool upper) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  std::string s = TextOf(v);
  // Only the ASCII letters change; all other bytes, including those of multibyte characters, stay
  // as they are.
  for (auto& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  Result(c, Value::Text(s));
}
void FnUpper(sqlite3_context* c, int, sqlite3_value** a) { FnCase(c, a, true); }
void FnLower(sqlite3_context* c, int, sqlite3_value** a) { FnCase(c, a, false); }

void FnInitcap(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  std::string s = TextOf(v);
  bool start = true;
  for (auto& ch : s) {
    // Any byte that is no ASCII letter or digit ends a word, so "o'neil" becomes "O'Neil". Digits
    // belong to the word, which keeps "2nd" unchanged.
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!start && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    start = !alnum;
  }
  Result(c, Value::Text(s));
}

void FnMod(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(2, a)) return sqlite3_result_null(c);
  Value m = Arg(a[0]), n = Arg(a[1]);
  if (m.type == ValueType::Integer && n.type == ValueType::Integer) {
    // Oracle returns the dividend for a zero divisor instead of raising an error.
    if (n.i == 0) return Result(c, m);
    // Handled apart because the smallest 64-bit integer % -1 overflows in C++; the remainder is 0
    // for every dividend anyway.
    if (n.i == -1) return Result(c, Value::Int(0));
    return Result(c, Value::Int(m.i % n.i));
  }
  double x = 0, y = 0;
  if (!NumberOf(c, m, x) || !NumberOf(c, n, y)) return;
  if (y == 0) return Result(c, Value::Real(x));
  // Cutting the quotient toward zero gives the result the dividend's sign: MOD(-7.5, 2) is -7.5 +
  // 6 = -1.5.
  Result(c, Value::Real(x - y * std::trunc(x / y)));
}

// The divisor of "/": ORA-01476 for zero, else the value as a real number (Oracle's
// division is exact: 7 / 2 is 3.5).
void FnDivisor(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  double y = 0;
  if (!NumberOf(c, v, y)) return;
  if (y == 0) return FuncFail(c, "ORA-01476: divisor is equal to zero");
  Result(c, Value::Real(y));
}

// The value a NUMBER column stores (ORA_STORE_NUMBER(value, scale)).
void FnStoreNumber(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  Value scale = Arg(a[1]);
  Value out;
  // A NULL scale becomes a null pointer, meaning a column without a scale. StoreNumber returns
  // false only for values out of range, so overflow is the one error to report.
  if (!StoreNumber(v, scale.IsNull() ? nullptr : &scale.i, out))
    return FuncFail(c, "ORA-01426: numeric overflow");
  Result(c, out);
}

// The value an exact NUMBER(p,s) column stores (ORA_STORE_EXACT(value, p, s)): the number's
// every digit as a text rounded half away from zero to s (a negative s rounds to tens,
// hundreds...), without trailing zeros of the fraction and without exponent; a text that is no
// number is refused (ORA-01722), more whole digits than p - s too (ORA-01438).
void FnStoreExact(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  const int p = static_cast<int>(Arg(a[1]).i), s = static_cast<int>(Arg(a[2]).i);
  // Integers go straight to text without passing through a double, which keeps all their digits.
  std::string text = v.type == ValueType::Integer ? IntegerText(v.i)
                     : v.type == ValueType::Real   ? NumberText(v.r)
                                                   : v.s;
  if (v.type == ValueType::Blob) return FuncFail(c, "ORA-01722: invalid number");
  if (v.type == ValueType::Real && !std::isfinite(v.r)) return FuncFail(c, "ORA-01426: numeric overflow");
  std::string out;
  // A negative scale: the number shifted by it (its plain digits first), rounded whole, its
  // zeros put back after.
  if (s < 0) {
    std::string plain;
    // For 1250 with s = -2 the text becomes "1250e-2", that is 12.5, which rounds to 13; the two
    // zeros appended further down make it 1300. The precision p is therefore checked against the
    // 13.
    if (!RoundDecimalText(text, 130, plain)) return FuncFail(c, "ORA-01722: invalid number");
    text = plain + "e" + std::to_string(s);
  }
  DecimalFit fit = StoredDecimal(text, p, std::max(s, 0), out);
  if (fit == DecimalFit::NotANumber) return FuncFail(c, "ORA-01722: invalid number");
  if (fit == DecimalFit::TooWide) {
    return FuncFail(c, "ORA-01438: value larger than specified precision allows for this column");
  }
  if (s < 0 && out != "0") out += std::string(static_cast<size_t>(-s), '0');
  // Zeros are stripped only behind a decimal point, otherwise 100 would shrink to 1. "2.50"
  // becomes "2.5", and "3.00" loses its point too.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";  // there is no negative zero
  // The answer stays text because a double could not hold all the digits of a wide NUMBER.
  // SQLITE_TRANSIENT makes SQLite copy it before out goes away.
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The value a DATE column stores (ORA_STORE_DATE(value)): a date's text, in the stored form
// or Oracle's 15-MAR-1998; anything else is refused, as the column could not give it back.
void FnStoreDate(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.type != ValueType::Text) return FuncFail(c, "ORA-00932: inconsistent datatypes");
  DateTime d;
  bool hasTime = false;
  // Tries the stored form first and the month-name form second. Either way the result is written
  // in the stored form.
  if (!ParseDateText(v.s, d) && !ParseMonthNameDate(v.s, d, hasTime))
    return FuncFail(c, "ORA-01861: literal does not match format string");
  Result(c, Value::Text(FormatDateText(d)));
}

void FnTrunc(sqlite3_context* c, int n, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  DateTime d;
  if (v.type == ValueType::Text && ParseDateText(v.s, d)) {  // TRUNC(date): midnight
    d.hour = d.minute = d.second = 0;
    return Result(c, Value::Text(FormatDateText(d)));
  }
  // Returned untouched, since the way through a double below could change a large integer.
  if (v.type == ValueType::Integer && n < 2) return Result(c, v);
  double x = 0, places = 0;
  if (!NumberOf(c, v, x)) return;
  if (n > 1 && sqlite3_value_type(a[1]) != SQLITE_NULL && !NumberOf(c, Arg(a[1]), places)) return;
  // Shifts, cuts and shifts back: for 12.345 and 2 places f is 100, and 1234.5 is cut to 1234 and
  // gives 12.34. Negative places cut to tens or hundreds.
  double f = std::pow(10.0, std::trunc(places));
  double r = std::trunc(x * f) / f;
  // Whole results go back as integers. The limit of 9e18 lies just under the 64-bit maximum, so
  // the cast is defined.
  if (r == std::trunc(r) && std::fabs(r) < 9e18) return Result(c, Value::Int(static_cast<int64_t>(r)));
  Result(c, Value::Real(r));
}

void FnChr(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(1, a)) return sqlite3_result_null(c);
  double x = 0;
  if (!NumberOf(c, Arg(a[0]), x)) return;
  int64_t v = static_cast<int64_t>(x);
  if (v < 0 || v > 255) return FuncFail(c, "ORA-01722: invalid number");
  Result(c, Value::Text(std::string(1, static_cast<char>(v))));
}

void FnAscii(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  std::string s = TextOf(v);
  if (s.empty()) return sqlite3_result_null(c);
  // The cast to unsigned char makes bytes above 127 come out as 128 to 255 rather than negative.
  Result(c, Value::Int(static_cast<unsigned char>(s[0])));
}

// HEXTORAW(text): the bytes its hexadecimal digits name, NULL for an empty text (Oracle keeps
// no empty RAW); another character or an odd count is ORA-01465.
void FnHexToRaw(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = Arg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  if (v.type == ValueType::Blob) return Result(c, v);
  const std::string s = TextOf(v);
  if (s.empty()) return sqlite3_result_null(c);
  auto digit = [](char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    // With an odd count the last digit has no partner, lo becomes -1 and the text is refused. "1F"
    // gives 1 * 16 + 15 = 31.
    const int hi = digit(s[i]), lo = i + 1 < s.size() ? digit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) return FuncFail(c, "ORA-01465: invalid hex number");
    bytes += static_cast<char>(hi * 16 + lo);
  }
  Result(c, Value::Blob(std::move(bytes)));
}

void FnConcat(sqlite3_context* c, int, sqlite3_value** a) {
  Value x = Arg(a[0]), y = Arg(a[1]);
  // NULL counts as empty text, as with Oracle's "||". If both sides are NULL the joined text is
  // empty, and Result turns it into NULL.
  Result(c, Value::Text((x.IsNull() ? "" : TextOf(x)) + (y.IsNull() ? "" : TextOf(y))));
}

void FnPick(sqlite3_context* c, int n, sqlite3_value** a, int sign) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  int best = 0;
  for (int i = 1; i < n; ++i) {
    // A sign of -1 reverses the comparison and so turns GREATEST into LEAST. The strict test keeps
    // the earlier of two equal arguments.
    if (Compare(Arg(a[i]), Arg(a[best])) * sign > 0) best = i;
  }
  sqlite3_result_value(c, a[best]);
}
void FnGreatest(sqlite3_context* c, int n, sqlite3_value** a) { FnPick(c, n, a, 1); }
void FnLeast(sqlite3_context* c, int n, sqlite3_value** a) { FnPick(c, n, a, -1); }

constexpr int64_t kMaxBuiltText = 32767;  // PL/SQL's text limit bounds REPEAT and the pads

void FnPadSide(sqlite3_context* c, int n, sqlite3_value** a, bool left) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0]));
  double w = 0;
  if (!NumberOf(c, Arg(a[1]), w)) return;
  std::string fill = n > 2 ? TextOf(Arg(a[2])) : " ";
  // The fill must not be empty, or the loop that builds the pad would never end.
  if (w < 1 || fill.empty()) return sqlite3_result_null(c);
  if (w > kMaxBuiltText) return FuncFail(c, "ORA-06502: PL/SQL: numeric or value error");
  size_t width = static_cast<size_t>(w);
  // A text already too long is cut on the right for both pads: LPAD('abcdef', 3) gives 'abc'.
  if (s.size() >= width) return Result(c, Value::Text(s.substr(0, width)));
  std::string pad;
  while (pad.size() < width - s.size()) pad += fill;
  // The last repetition of fill is cut to fit: LPAD('7', 5, 'abc') collects "abcabc", keeps "abca"
  // and returns "abca7".
  pad.resize(width - s.size());
  Result(c, Value::Text(left ? pad + s : s + pad));
}
void FnLpad(sqlite3_context* c, int n, sqlite3_value** a) { FnPadSide(c, n, a, true); }
void FnRpad(sqlite3_context* c, int n, sqlite3_value** a) { FnPadSide(c, n, a, false); }

void FnSysdate(sqlite3_context* c, int, sqlite3_value**) {
  Result(c, Value::Text(FormatDateText(ClockDateTime(std::time(nullptr)))));
}

void FnUser(sqlite3_context* c, int, sqlite3_value**) {
  // The pointer is the string RegisterFunctions attached to ORA_USER, so this callback cannot be
  // registered without one.
  auto* user = static_cast<std::string*>(sqlite3_user_data(c));
  Result(c, Value::Text(*user));
}

// DIZIZO7 package.
void FnMath(sqlite3_context* c, sqlite3_value** a, double (*f)(double)) {
  if (AnyNull(1, a)) return sqlite3_result_null(c);
  double x = 0;
  if (!NumberOf(c, Arg(a[0]), x)) return;
  Result(c, Value::Real(f(x)));
}
void FnCot(sqlite3_context* c, int, sqlite3_value** a) {
  FnMath(c, a, [](double x) { return 1.0 / std::tan(x); });
}
void FnDegrees(sqlite3_context* c, int, sqlite3_value** a) {
  FnMath(c, a, [](double x) { return x * 180.0 / 3.14159265358979323846; });
}
void FnRadians(sqlite3_context* c, int, sqlite3_value** a) {
  FnMath(c, a, [](double x) { return x * 3.14159265358979323846 / 180.0; });
}

// Reads a count or position argument and cuts it toward zero, 2.9 to 2. When it returns false the
// error is already set on c, and the caller only has to return.
bool Count(sqlite3_context* c, sqlite3_value* v, int64_t& out) {
  double x = 0;
  if (!NumberOf(c, Arg(v), x)) return false;
  out = static_cast<int64_t>(std::trunc(x));
  return true;
}

void FnLeft(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(2, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0]));
  int64_t n = 0;
  if (!Count(c, a[1], n)) return;
  if (n < 0) n = 0;
  Result(c, Value::Text(s.substr(0, static_cast<size_t>(n))));
}

void FnRight(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(2, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0]));
  int64_t n = 0;
  if (!Count(c, a[1], n)) return;
  if (n < 0) n = 0;
  // Limiting k to the text's length keeps the subtraction in the next line from wrapping around.
  size_t k = static_cast<size_t>(n) > s.size() ? s.size() : static_cast<size_t>(n);
  Result(c, Value::Text(s.substr(s.size() - k)));
}

void FnRepeat(sqlite3_context* c, int, sqlite3_value** a) {
  if (AnyNull(2, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0]));
  int64_t n = 0;
  if (!Count(c, a[1], n)) return;
  if (n <= 0 || s.empty()) return sqlite3_result_null(c);
  // Testing n by itself first bounds the factor before the multiplication, so a huge count is
  // refused without computing the product.
  if (n > kMaxBuiltText || s.size() * static_cast<size_t>(n) > static_cast<size_t>(kMaxBuiltText)) {
    return FuncFail(c, "ORA-06502: PL/SQL: numeric or value error");
  }
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += s;
  Result(c, Value::Text(out));
}

void FnLocate(sqlite3_context* c, int n, sqlite3_value** a) {
  // LOCATE(find, in [, start]): 1-based position of find in in, 0 when absent.
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string find = TextOf(Arg(a[0])), in = TextOf(Arg(a[1]));
  int64_t start = 1;
  if (n > 2 && !Count(c, a[2], start)) return;
  if (start < 1) start = 1;
  if (static_cast<size_t>(start - 1) > in.size()) return Result(c, Value::Int(0));
  // The search begins at start, but the position is counted from the beginning of the text:
  // LOCATE('a', 'banana', 3) is 4.
  auto at = in.find(find, static_cast<size_t>(start - 1));
  Result(c, Value::Int(at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1));
}

void FnInsertString(sqlite3_context* c, int, sqlite3_value** a) {
  // INSERT_STRING(s, start, length, with): length bytes from start replaced by with.
  if (AnyNull(4, a)) return sqlite3_result_null(c);
  std::string s = TextOf(Arg(a[0])), with = TextOf(Arg(a[3]));
  int64_t start = 0, len = 0;
  if (!Count(c, a[1], start) || !Count(c, a[2], len)) return;
  if (start < 1) start = 1;
  if (len < 0) len = 0;
  // Both ends are clamped to the text, so a start past the end appends. INSERT_STRING('abcdef', 3,
  // 2, 'X') has b = 2 and e = 4 and gives 'abXef'.
  size_t b = static_cast<size_t>(start - 1) > s.size() ? s.size() : static_cast<size_t>(start - 1);
  size_t e = b + static_cast<size_t>(len) > s.size() ? s.size() : b + static_cast<size_t>(len);
  Result(c, Value::Text(s.substr(0, b) + with + s.substr(e)));
}

// A function with optional arguments has one row for each count it accepts, and -1 stands for any
// count. The last field is true where the result depends on the arguments alone; ORA_SYSDATE reads
// the clock and has false.
constexpr Routine kFunctions[] = {
    {"NVL", 2, FnNvl, true},
    {"DECODE", -1, FnDecode, true},
    {"TO_NUMBER", 1, FnToNumber, true},
    {"TO_NUMBER", 2, FnToNumber, true},
    {"TO_CHAR", 1, FnToChar, true},
    {"TO_CHAR", 2, FnToChar, true},
    {"TO_DATE", 1, FnToDate, true},
    {"TO_DATE", 2, FnToDate, true},
    {"TRANSLATE", 3, FnTranslate, true},
    {"SUBSTR", 2, FnSubstr, true},
    {"SUBSTR", 3, FnSubstr, true},
    {"NLS_UPPER", 1, FnUpper, true},
    {"NLS_LOWER", 1, FnLower, true},
    {"INITCAP", 1, FnInitcap, true},
    {"MOD", 2, FnMod, true},
    {"ORA_DIVISOR", 1, FnDivisor, true},
    {"ORA_STORE_NUMBER", 2, FnStoreNumber, true},
    {"ORA_STORE_DATE", 1, FnStoreDate, true},
    {"ORA_STORE_EXACT", 3, FnStoreExact, true},
    {"TRUNC", 1, FnTrunc, true},
    {"TRUNC", 2, FnTrunc, true},
    {"CHR", 1, FnChr, true},
    {"ASCII", 1, FnAscii, true},
    {"HEXTORAW", 1, FnHexToRaw, true},
    {"CONCAT", 2, FnConcat, true},
    {"GREATEST", -1, FnGreatest, true},
    {"LEAST", -1, FnLeast, true},
    {"LPAD", 2, FnLpad, true},
    {"LPAD", 3, FnLpad, true},
    {"RPAD", 2, FnRpad, true},
    {"RPAD", 3, FnRpad, true},
    {"ORA_SYSDATE", 0, FnSysdate, false},
    {"DIZIZO7_COT", 1, FnCot, true},
    {"DIZIZO7_DEGREES", 1, FnDegrees, true},
    {"DIZIZO7_RADIANS", 1, FnRadians, true},
    {"DIZIZO7_LEFT", 2, FnLeft, true},
    {"DIZIZO7_RIGHT", 2, FnRight, true},
    {"DIZIZO7_REPEAT", 2, FnRepeat, true},
    {"DIZIZO7_LOCATE", 2, FnLocate, true},
    {"DIZIZO7_LOCATE", 3, FnLocate, true},
    {"DIZIZO7_INSERT_STRING", 4, FnInsertString, true},
};

}  // namespace

std::string OraNumberText(const Value& v) {
  std::string s = v.type == ValueType::Integer ? IntegerText(v.i) : NumberText(v.r);
  // Oracle writes no zero before the decimal point: "0.5" becomes ".5" and "-0.5" becomes "-.5". A
  // plain "0" has no point and stays.
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  return s;
}

// Returns false only for a value too large for NUMBER or not finite. Since out starts as a copy of
// v, every early return of true hands the value back unchanged.
bool StoreNumber(const Value& v, const int64_t* scale, Value& out) {
  out = v;
  // An integer has no fraction to round, and leaving here spares large ones the loss of digits in
  // a double.
  if (v.type == ValueType::Integer && (scale == nullptr || *scale >= 0)) return true;
  if (v.type != ValueType::Integer && v.type != ValueType::Real) return true;  // the CHECK refuses it
  double x = v.type == ValueType::Integer ? static_cast<double>(v.i) : v.r;
  if (!std::isfinite(x) || std::fabs(x) >= 1e126) return false;
  if (std::fabs(x) < 1e-130) {
    out = Value::Int(0);  // below the least NUMBER: zero, as Oracle stores it
    return true;
  }
  if (scale == nullptr) return true;
  // Rounded half away from zero on the decimal digits the value was written with (1.005 is
  // 1.01), not on the double's binary ones; a negative scale rounds to tens, hundreds...
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double, so
  // 1.005 is rounded from "1.005e+00" and not from its longer binary expansion.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string text(buf, r.ptr);
  size_t e = text.find('e');
  long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);
  long places = static_cast<long>(std::clamp<int64_t>(*scale, -84, 127));
  std::string rounded;
  if (places >= 0) {
    if (!RoundDecimalText(text, static_cast<int>(places), rounded)) return true;
  } else {
    // Lowering the exponent moves the rounding place to the units: 1250 at scale -2 is "1.25e+03",
    // becomes "1.25e1" or 12.5, rounds to 13, and "13e2" restores 1300.
    text = text.substr(0, e + 1) + std::to_string(exponent + places);
    if (!RoundDecimalText(text, 0, rounded)) return true;
    rounded += "e" + std::to_string(-places);
  }
  double y = std::strtod(rounded.c_str(), nullptr);
  // Rounding up can lift a value just below the limit onto it, so the range is tested again.
  if (std::fabs(y) >= 1e126) return false;
  // Below 9e15, which is under 2^53, a double holds every whole number exactly, so the change to
  // an integer loses nothing.
  if (y == std::trunc(y) && std::fabs(y) < 9e15) out = Value::Int(static_cast<int64_t>(y));
  else out = Value::Real(y);
  return true;
}

bool RegisterFunctions(Session& s, const std::string& user, Error& err) {
  if (!AddRoutines(s, kFunctions, err)) return false;
  // The name is copied to the heap because FnUser reads it long after this call, when the caller's
  // string may be gone. The deleter travels with the pointer, and the copy is made only once the
  // table has been added successfully.
  return AddRoutine(s, Routine{"ORA_USER", 0, FnUser, false}, err, new std::string(user),
                    [](void* p) { delete static_cast<std::string*>(p); });
}

}  // namespace vtr::sim::ora
