// ifx_types.cpp - declared types, qualifiers, day numbers, date-time texts and the runtime's
// conversion calls (rdefmtdate, rtoday, rjulmdy, rmdyjul, dtcvasc, dtcurrent, dttoasc,
// rtypwidth). Numbers are read digit by digit, never through the C locale; no value wraps.
#include "informix/ifx_types.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/root.h"
#include "informix/ifx.h"

namespace vtr::sim::ifx {

namespace {

// Turns declared type texts into coltype and collength pairs, and moves dates and date-times
// between text, fields and day numbers. The qualifier int packed by MakeQualifier links the parts:
// it tells ParseDateTime which units to expect, FormatDateTime which to write and TypeWidth how
// wide they are. The C calls at the end that take pointers refuse null ones, then work through
// these helpers with DtFields or a day number as the middle form, answering 0 or a negative error
// number. A dtime_t needs its dt_qual set before dtcvasc or dttoasc can use it.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "(a[,b])" at i; missing numbers stay -1.
bool ReadParens(std::string_view s, size_t& i, int& a, int& b) {
  a = b = -1;
  while (i < s.size() && s[i] == ' ') ++i;
  // No parenthesis is still a success: the caller sees a == -1 and applies its own default.
  if (i >= s.size() || s[i] != '(') return true;
  ++i;
  auto num = [&](int& v) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    v = 0;
    while (i < s.size() && IsDigit(s[i])) {
      // Checked before the multiplication, so v peaks at 1000009 and cannot overflow an int
      // however many digits follow.
      if (v > 100000) return false;
      v = v * 10 + (s[i++] - '0');
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return true;
  };
  if (!num(a)) return false;
  if (i < s.size() && s[i] == ',') {
    ++i;
    if (!num(b)) return false;
  }
  if (i >= s.size() || s[i] != ')') return false;
  ++i;
  return true;
}

int UnitDigits(int unit) {
  if (unit == IFX_TU_YEAR) return 4;
  if (unit > IFX_TU_SECOND) return 1;  // each fraction unit adds one digit
  return 2;
}

// Gives the unit number of word w, or -1. Only FRACTION looks into rest; used is then the length
// of its "(n)" with any spaces skipped, which the caller must step over. A bare FRACTION counts as
// FRACTION(3).
int UnitOf(std::string_view w, std::string_view rest, size_t& used) {
  used = 0;
  if (w == "YEAR") return IFX_TU_YEAR;
  if (w == "MONTH") return IFX_TU_MONTH;
  if (w == "DAY") return IFX_TU_DAY;
  if (w == "HOUR") return IFX_TU_HOUR;
  if (w == "MINUTE") return IFX_TU_MINUTE;
  if (w == "SECOND") return IFX_TU_SECOND;
  if (w == "FRACTION") {
    size_t i = 0;
    int a, b;
    if (!ReadParens(rest, i, a, b) || b != -1) return -1;
    used = i;
    if (a == -1) return IFX_TU_SECOND + 3;
    if (a < 1 || a > 5) return -1;
    return IFX_TU_SECOND + a;
  }
  return -1;
}

}  // namespace

// A qualifier holds the total digit count in bits 8 to 15, the first unit in bits 4 to 7 and the
// last unit in bits 0 to 3.
int QualDigits(int q) { return (q >> 8) & 0xff; }
int QualFirst(int q) { return (q >> 4) & 0x0f; }
int QualLast(int q) { return q & 0x0f; }

// Answers 0 for an impossible range, so callers can test the result as a flag. Whole units are two
// apart and fractions follow SECOND one by one, hence the step of 2 and the separate addition.
// YEAR TO DAY has 4+2+2 = 8 digits and gives 8*256 + 0*16 + 4 = 2052.
int MakeQualifier(int first, int last) {
  if (first < 0 || last < first || last > IFX_TU_F5 || first > IFX_TU_SECOND) return 0;
  int digits = 0;
  for (int u = first; u <= std::min(last, int{IFX_TU_SECOND}); u += 2) digits += UnitDigits(u);
  if (last > IFX_TU_SECOND) digits += last - IFX_TU_SECOND;
  return digits * 256 + first * 16 + last;
}

int QualifierFromText(std::string_view text) {
  std::string t = UpperAscii(text);
  // A view into t, which must stay alive and unchanged while the words are compared.
  std::string_view s = t;
  size_t i = 0;
  auto word = [&]() {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t b = i;
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') ++i;
    return s.substr(b, i - b);
  };
  size_t used;
  std::string_view w1 = word();
  int first = UnitOf(w1, s.substr(i), used);
  // UnitOf clears used on entry, so this step is harmless even when the word was no unit.
  i += used;
  if (first < 0 || word() != "TO") return 0;
  std::string_view w2 = word();
  int last = UnitOf(w2, s.substr(i), used);
  i += used;
  while (i < s.size() && s[i] == ' ') ++i;
  // Anything left after the last unit refuses the whole text.
  if (last < 0 || i != s.size()) return 0;
  return MakeQualifier(first, last);
}

bool TypeFromDecl(std::string_view decl, IfxType& t) {
  std::string d = PlainDecimalType(UpperAscii(decl));
  if (d.rfind("DATETIME_", 0) == 0 || d.rfind("INTERVAL_", 0) == 0) {
    for (char& c : d) {
      if (c == '_') c = ' ';  // the stored form of "DATETIME YEAR TO DAY"
    }
  }
  std::string_view s = d;
  size_t i = 0;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') ++i;
  std::string_view w = s.substr(0, i);
  std::string_view rest = s.substr(i);
  int a = -1, b = -1;
  size_t j = 0;
  auto plain = [&]() {
    while (j < rest.size() && rest[j] == ' ') ++j;
    return j == rest.size();
  };
  // Set before any check can fail, so each false return leaves CHAR(255) in t.
  t = IfxType{IFX_SQLCHAR, 255};
  if (w == "DATETIME" || w == "INTERVAL") {
    int q = QualifierFromText(rest);
    if (!q) return false;
    t = {w == "DATETIME" ? IFX_SQLDTIME : IFX_SQLINTERVAL, q};
    return true;
  }
  // Returns ahead of the parenthesis check, because a second word such as PRECISION would fail it.
  if (w == "DOUBLE") {
    t = {IFX_SQLFLOAT, 8};
    return true;
  }
  if (!ReadParens(rest, j, a, b) || !plain()) return false;
  if (w == "CHAR" || w == "CHARACTER" || w == "NCHAR") {
    if (b != -1 || a == 0 || a > 32767) return false;
    t = {w == "NCHAR" ? IFX_SQLNCHAR : IFX_SQLCHAR, a == -1 ? 1 : a};
  } else if (w == "VARCHAR" || w == "NVARCHAR") {
    if (a < 1 || a > 255 || b > a) return false;
    // The minimum goes in the high byte and the maximum in the low one: VARCHAR(20,4) becomes
    // 4*256 + 20 = 1044. The limit of 255 keeps the maximum within its byte.
    t = {w == "VARCHAR" ? IFX_SQLVCHAR : IFX_SQLNVCHAR, (b == -1 ? 0 : b) * 256 + a};
  } else if (w == "SMALLINT") {
    t = {IFX_SQLSMINT, 2};
  } else if (w == "INTEGER" || w == "INT") {
    t = {IFX_SQLINT, 4};
  } else if (w == "SERIAL") {
    t = {IFX_SQLSERIAL, 4};
  } else if (w == "FLOAT") {
    t = {IFX_SQLFLOAT, 8};
  } else if (w == "SMALLFLOAT" || w == "REAL") {
    t = {IFX_SQLSMFLOAT, 4};
  } else if (w == "DECIMAL" || w == "DEC" || w == "NUMERIC" || w == "MONEY") {
    bool money = w == "MONEY";
    int p = a == -1 ? 16 : a;
    if (p < 1 || p > 32 || b > p) return false;
    // Scale 255 marks a floating decimal. DECIMAL(10) gives 10*256 + 255 = 2815, NUMERIC(10) has
    // scale 0 and gives 2560, and MONEY without a scale takes 2.
    int sc = b != -1 ? b : (money ? 2 : (w == "NUMERIC" && a != -1 ? 0 : 255));
    t = {money ? IFX_SQLMONEY : IFX_SQLDECIMAL, p * 256 + sc};
  } else if (w == "DATE") {
    t = {IFX_SQLDATE, 4};
  } else if (w == "BYTE") {
    t = {IFX_SQLBYTES, 56};
  } else if (w == "TEXT") {
    t = {IFX_SQLTEXT, 56};
  } else {
    return false;
  }
  return true;
}

int TypeWidth(int coltype, int32_t len) {
  int p = (len >> 8) & 0xff, sc = len & 0xff;
  // The mask drops flag bits above the type number, so a coltype carrying them gets the same
  // width.
  switch (coltype & 0x1f) {
    case IFX_SQLCHAR:
    case IFX_SQLNCHAR: return len;
    case IFX_SQLSMINT: return 6;
    case IFX_SQLINT:
    case IFX_SQLSERIAL: return 11;
    case IFX_SQLFLOAT: return 24;
    case IFX_SQLSMFLOAT: return 14;
    case IFX_SQLDECIMAL:
    case IFX_SQLMONEY: return sc == 255 ? p + 8 : p + 3;
    case IFX_SQLDATE: return 10;
    case IFX_SQLDTIME:
    case IFX_SQLINTERVAL: {
      int first = QualFirst(len), last = QualLast(len);
      int w = 0, units = 0;
      for (int u = first; u <= std::min(last, int{IFX_TU_SECOND}); u += 2) {
        w += UnitDigits(u);
        ++units;
      }
      // One separator stands between neighbouring units: YEAR TO DAY is 4+2+2 digits and 2
      // separators, 10 in all. A fraction then adds its point and its digits.
      w += units - 1;  // separators
      if (last > IFX_TU_SECOND) w += 1 + last - IFX_TU_SECOND;
      return w;
    }
    case IFX_SQLVCHAR:
    case IFX_SQLNVCHAR: return len & 0xff;
    case IFX_SQLBYTES:
    case IFX_SQLTEXT: return 56;
    default: return 0;
  }
}

// Days from 0001-01-01 style civil computation (proleptic Gregorian).
namespace {
// Counts days from 1970-01-01. The year is taken to start in March, so a leap day falls at its end
// and month lengths follow one formula; January and February therefore belong to the year before.
// Eras are 400 years of 146097 days, with the division adjusted to round down for negative years.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
// Works out to -25568; subtracting it makes 1899-12-31 day 0 and 1900-01-01 day 1.
const int64_t kDay0 = DaysFromCivil(1899, 12, 31);
}  // namespace

// Leaves out untouched when the date is refused.
bool DayNumber(int year, int month, int day, int32_t& out) {
  DateTime dt;
  dt.year = year;
  dt.month = month;
  dt.day = day;
  if (!ValidDateTime(dt)) return false;
  out = static_cast<int32_t>(DaysFromCivil(year, month, day) - kDay0);
  return true;
}

// Inverse of DayNumber, undoing the March-based count in 64 bits so that no int32_t input
// overflows. It does not check the year range; rjulmdy does that. Day 0 gives z = 693900, era 4,
// year 299 of the era and day 305 counted from March 1, which is 1899-12-31.
void FromDayNumber(int32_t n, int& year, int& month, int& day) {
  int64_t z = n + kDay0 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Walks the units from first to last, then the fraction, and checks ranges after the whole text is
// read, so a malformed text is reported as such before a bad value. Errors are -1260 for the
// qualifier, -1262 for a wanted digit or separator, -1264 for extra characters and -1263 for a
// value out of range. On failure f may be partly filled.
int ParseDateTime(std::string_view s, int q, DtFields& f) {
  int first = QualFirst(q), last = QualLast(q);
  if (!q || first > IFX_TU_SECOND || last < first || last > IFX_TU_F5) return -1260;
  f = DtFields{};
  f.year = 1;  // a value without a year still names a valid day
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  static const char kSep[] = {'-', '-', ' ', ':', ':', '.'};  // before month, day, hour, ...
  int* field[] = {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second};
  for (int u = first; u <= std::min(last, int{IFX_TU_SECOND}); u += 2) {
    // Units are two apart, so half the unit number indexes field, and kSep[k - 1] is the mark
    // before that field.
    int k = u / 2;
    if (u != first) {
      if (i >= s.size() || s[i] != kSep[k - 1]) return -1262;
      ++i;
      if (kSep[k - 1] == ' ') {
        while (i < s.size() && s[i] == ' ') ++i;
      }
    }
    int maxDigits = u == IFX_TU_YEAR ? 4 : 2;
    int v = 0, n = 0;
    while (i < s.size() && IsDigit(s[i]) && n < maxDigits) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    // The year needs exactly four digits; other units take one or two, so "1997-2-1" is read.
    if (n == 0 || (u == IFX_TU_YEAR && n != 4)) return -1262;
    *field[k] = v;
  }
  if (last > IFX_TU_SECOND) {
    // The fraction may be left out and stays 0. Digits beyond the qualifier are not rounded away:
    // they remain unread and end in -1264.
    if (i < s.size() && s[i] == '.') {
      ++i;
      int digits = last - IFX_TU_SECOND, n = 0, v = 0;
      while (i < s.size() && IsDigit(s[i]) && n < digits) {
        v = v * 10 + (s[i++] - '0');
        ++n;
      }
      if (n == 0) return -1262;
      // Scales to units of 10^-5 s: ".5" gives 5, then 50000.
      for (int k = n; k < 5; ++k) v *= 10;
      f.fraction = v;
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return -1264;
  // A year is one of the calendar's, 1 to 9999, as a DATE's is.
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 ||
      f.second > 59) {
    return -1263;
  }
  // Must follow the month check, as DaysInMonth is asked about the month just accepted.
  if (f.day > DaysInMonth(f.year, f.month)) return -1263;
  return 0;
}

// Zero-pads each unit, which lets the texts sort in time order. It checks no ranges; a number too
// large for its unit keeps just its low digits.
std::string FormatDateTime(const DtFields& f, int q) {
  int first = QualFirst(q), last = QualLast(q);
  static const char kSep[] = {'-', '-', ' ', ':', ':'};
  const int field[] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
  std::string out;
  char buf[8];
  for (int u = first; u <= std::min(last, int{IFX_TU_SECOND}); u += 2) {
    int k = u / 2;
    if (u != first) out += kSep[k - 1];
    int digits = u == IFX_TU_YEAR ? 4 : 2;
    int v = field[k];
    for (int d = digits - 1; d >= 0; --d) {
      buf[d] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.append(buf, static_cast<size_t>(digits));
  }
  if (last > IFX_TU_SECOND) {
    int digits = last - IFX_TU_SECOND;
    int v = f.fraction;
    // Writes all five digits so the leading ones can be taken: 50000 under FRACTION(3) gives
    // ".500". Finer digits are cut, not rounded.
    for (int d = 4; d >= 0; --d) {
      buf[d] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out += '.';
    out.append(buf, static_cast<size_t>(digits));
  }
  return out;
}

}  // namespace vtr::sim::ifx

using namespace vtr::sim::ifx;

namespace {

// The date fields and the fraction come from one clock reading, so they describe the same instant.
// Microseconds within the second are divided by 10 for the 10^-5 unit: 234567 becomes 23456.
void Now(DtFields& f) {
  auto now = std::chrono::system_clock::now();
  vtr::sim::DateTime d = vtr::sim::ClockDateTime(std::chrono::system_clock::to_time_t(now));
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  f = {d.year, d.month, d.day, d.hour, d.minute, d.second, static_cast<int>((us % 1000000) / 10)};
}

}  // namespace

extern "C" {

// Walks format and text side by side, and writes out only after the full date has proved valid.
// Error numbers tell the parts apart: -1204 year, -1205 month, -1206 day or a date not in the
// calendar, -1218 a null pointer or a mismatch of form.
int32_t rdefmtdate(ifx_date* out, const char* format, const char* text) {
  if (!out || !format || !text) return -1218;
  std::string_view fmt(format), s(text);
  int year = -1, month = -1, day = -1;
  size_t i = 0, k = 0;
  auto read = [&](size_t digits, int& v) {
    v = 0;
    size_t n = 0;
    while (i < s.size() && IsDigit(s[i]) && n < digits) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    return n;
  };
  while (k < fmt.size()) {
    char c = static_cast<char>(fmt[k] | 0x20);
    // Tested before "yy", which would otherwise match the first half of a four-digit year.
    if (c == 'y' && fmt.substr(k, 4) == "yyyy") {
      if (read(4, year) != 4) return -1204;
      k += 4;
    } else if (c == 'y' && fmt.substr(k, 2) == "yy") {
      if (read(2, year) != 2) return -1204;
      // Two digits always mean the 1900s: "97" is 1997 and "05" is 1905.
      year += 1900;
      k += 2;
    } else if (c == 'm' && fmt.substr(k, 2) == "mm") {
      if (read(2, month) == 0) return -1205;
      k += 2;
    } else if (c == 'd' && fmt.substr(k, 2) == "dd") {
      if (read(2, day) == 0) return -1206;
      k += 2;
    } else {
      // Any other format character stands for one non-digit of the text, which need not be the
      // same character.
      if (i >= s.size() || IsDigit(s[i])) return -1218;
      ++i;
      ++k;
    }
  }
  // A part still at -1 was not named by the format.
  if (i != s.size() || year < 0 || month < 0 || day < 0) return -1218;
  if (month < 1 || month > 12) return -1205;
  int32_t n;
  if (!DayNumber(year, month, day, n)) return -1206;
  *out = n;
  return 0;
}

int32_t rtoday(ifx_date* out) {
  if (!out) return -1218;
  DtFields f;
  Now(f);
  int32_t n = 0;
  DayNumber(f.year, f.month, f.day, n);
  *out = n;
  return 0;
}

int32_t rjulmdy(ifx_date d, int16_t mdy[3]) {
  if (!mdy) return -1218;
  int y, m, dd;
  FromDayNumber(d, y, m, dd);
  // The range check also guarantees that the year fits an int16_t; mdy is not written on failure.
  if (y < 1 || y > 9999) return -1204;
  mdy[0] = static_cast<int16_t>(m);
  mdy[1] = static_cast<int16_t>(dd);
  mdy[2] = static_cast<int16_t>(y);
  return 0;
}

int32_t rmdyjul(const int16_t mdy[3], ifx_date* out) {
  if (!mdy || !out) return -1218;
  // Checked apart from DayNumber so that a bad month gets its own error number.
  if (mdy[0] < 1 || mdy[0] > 12) return -1205;
  int32_t n;
  if (!DayNumber(mdy[2], mdy[0], mdy[1], n)) return -1206;
  *out = n;
  return 0;
}

int32_t dtcvasc(const char* text, dtime_t* value) {
  if (!text || !value) return -1262;
  DtFields f;
  int rc = ParseDateTime(text, value->dt_qual, f);
  if (rc) return rc;
  // The text is stored in its regular form, not as given: "1997-2-1" under YEAR TO DAY is kept as
  // "1997-02-01". The longest form, YEAR TO FRACTION(5), takes 25 characters and a terminator.
  std::string t = FormatDateTime(f, value->dt_qual);
  std::memcpy(value->dt_text, t.c_str(), t.size() + 1);
  return 0;
}

int32_t dtcurrent(dtime_t* value) {
  if (!value) return -1262;
  DtFields f;
  Now(f);
  // Keeps the caller's qualifier if it is set and starts at SECOND or a larger unit; otherwise
  // YEAR TO FRACTION(5), 19*256 + 15 = 4879, is used and written back so that dt_qual matches the
  // text.
  int q = QualFirst(value->dt_qual) <= IFX_TU_SECOND && value->dt_qual ? value->dt_qual
                                                                      : MakeQualifier(0, IFX_TU_F5);
  value->dt_qual = static_cast<int16_t>(q);
  std::string t = FormatDateTime(f, q);
  std::memcpy(value->dt_text, t.c_str(), t.size() + 1);
  return 0;
}

int32_t dttoasc(const dtime_t* value, char* out) {
  if (!value || !out) return -1262;
  DtFields f;
  // Bounds the read to the array in case dt_text has no terminator. The text is then parsed again,
  // so out is written only for a value that fits its qualifier.
  size_t n = strnlen(value->dt_text, sizeof value->dt_text);
  int rc = ParseDateTime(std::string_view(value->dt_text, n), value->dt_qual, f);
  if (rc) return rc;
  std::string t = FormatDateTime(f, value->dt_qual);
  std::memcpy(out, t.c_str(), t.size() + 1);
  return 0;
}

int32_t rtypwidth(int32_t sqltype, int32_t sqllen) { return TypeWidth(sqltype, sqllen); }

}  // extern "C"
