// tds_values.cpp - exact codecs of the T-SQL stand-in's money, numeric and datetime values.
#include "tds/tds_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/root.h"

namespace vtr::sim::tds {

namespace {

using i128 = __int128;

// A datetime counts 1/300 second ticks, 25,920,000 to the day. Ticks of a valid time of day run
// from 0 to kTicksPerDay - 1; a time that rounds up to this value belongs to midnight of the next
// day.
constexpr int32_t kTicksPerDay = 300 * 86400;
constexpr int64_t kSmallMoneyMax = INT32_MAX;  // 214748.3647 in 1/10,000
// Both limits are in the scaled unit, so the lowest SMALLMONEY is -214748.3648.
constexpr int64_t kSmallMoneyMin = INT32_MIN;

// The result fits int64_t up to n = 18; StoreDecimal calls this only after precisions above 18
// have taken another branch. An n of 0 or less gives 1.
int64_t TenTo(int n) {
  int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end of a year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, with March 1 as 0. The 153/5 slope reproduces the 31 and 30 day
  // months: April is month 1 and gives (153 + 2) / 5 = 31 days before it, May gives 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1900-01-01 era is 4 and doe is 109513, which gives -25567.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: it undoes the same steps in reverse, from era to year of era to
// March-based day to month, so the constants of the two must stay in step.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365; without these corrections the
  // last days of a leap cycle would land in the following year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the March-based year before them, so they get the
  // calendar year back here.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of datetime and smalldatetime, -25567 on the 1970 count. Stored day numbers are relative
// to it, so 1753-01-01 is day -53690.
const int64_t kDay1900 = DaysFromCivil(1900, 1, 1);

bool Leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int MonthDays(int y, int m) {
  static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed without a check, so m must be 1 to 12; ParseStamp tests the month before
  // it calls this.
  return m == 2 && Leap(y) ? 29 : n[m - 1];
}

// Reads up to maxDigits digits at s[i]; false when none.
bool Digits(std::string_view s, size_t& i, int maxDigits, int& out, int* count = nullptr) {
  int n = 0, v = 0;
  // Stops at the limit without looking further and leaves i on the first character not taken. With
  // a limit of 2, "123" yields 12 and leaves the "3" for the caller's next check to refuse. The
  // limits used here, 2 and 4, keep v far from overflow.
  while (i < s.size() && n < maxDigits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (count) *count = n;
  out = v;
  return n > 0;
}

// The time of day at s[i] ("hh:mm[:ss[.fff]]", the fraction also after a ":"), to the end of s.
bool ParseTimeOfDay(std::string_view s, size_t i, int& h, int& mi, int& se, int64_t& micro) {
  // Hours and minutes are required. Seconds and micro are written only when the text has them, so
  // the caller must set both to zero first.
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, i, 2, mi)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, se)) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
      ++i;
      int64_t frac = 0;
      int n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the sixth are counted but dropped, not rounded: .1234567 gives 123456
        // microseconds.
        if (n < 6) frac = frac * 10 + (s[i] - '0');
        ++n;
        ++i;
      }
      if (n == 0) return false;
      // Scales a short fraction up to microseconds, so .5 becomes 500000 and .003 becomes 3000.
      for (int k = n; k < 6; ++k) frac *= 10;
      micro = frac;
    }
  }
  // The ranges are checked last, together with the demand that nothing is left over, so trailing
  // characters fail the whole text.
  return i == s.size() && h < 24 && mi < 60 && se < 60;
}

// Parses a date and time; micro holds the fraction in microseconds. A time of day alone is on
// 1900-01-01, the servers' first day.
bool ParseStamp(std::string_view s, int& y, int& mo, int& d, int& h, int& mi, int& se,
                int64_t& micro) {
  // The stored forms 'YYYY-MM-DD HH:MM:SS' and 'YYYY-MM-DD HH:MM:SS.fff' at their fixed
  // places: what the reading below gives for them, with the same checks.
  if ((s.size() == 19 || (s.size() == 23 && s[19] == '.')) && s[4] == '-' && s[7] == '-' &&
      s[10] == ' ' && s[13] == ':' && s[16] == ':') {
    bool digits = true;
    // Reads two digits at k. The unsigned subtraction turns characters below '0' into large
    // numbers, so one comparison catches both sides; a bad character only clears the flag and the
    // reading goes on.
    auto two = [&](size_t k) {
      const unsigned a = static_cast<unsigned>(s[k] - '0'), b = static_cast<unsigned>(s[k + 1] - '0');
      digits = digits && a <= 9 && b <= 9;
      return static_cast<int>(a * 10 + b);
    };
    y = two(0) * 100 + two(2), mo = two(5), d = two(8), h = two(11), mi = two(14), se = two(17);
    // The three fraction digits become microseconds: "123" gives 12 * 10000 + 3 * 1000 = 123000.
    micro = s.size() == 23 ? int64_t{two(20)} * 10000 + (s[22] - '0') * 1000 : 0;
    if (s.size() == 23 && static_cast<unsigned>(s[22] - '0') > 9) digits = false;
    // With a character that is no digit the text falls through to the general reading, which sets
    // the results anew; with digits only, the range checks decide here.
    if (digits)
      return mo >= 1 && mo <= 12 && d >= 1 && d <= MonthDays(y, mo) && h < 24 && mi < 60 &&
             se < 60;
  }
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  size_t i = 0;
  // A date alone means midnight, and ParseTimeOfDay relies on se and micro being zero already.
  h = mi = se = 0;
  micro = 0;
  // A colon after one or two characters means the text opens with the hour, as in "9:30" or
  // "09:30"; a date has four year digits ahead of its first separator.
  const size_t colon = s.find(':');
  if (colon == 1 || colon == 2) {
    y = 1900, mo = 1, d = 1;
    return ParseTimeOfDay(s, 0, h, mi, se, micro);
  }
  // The i != 4 test makes the year exactly four digits long, so "99-01-01" is refused instead of
  // being read as the year 99.
  if (!Digits(s, i, 4, y) || i != 4 || i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  // Whichever of '-' and '/' follows the year must also follow the month; "2024-01/05" fails.
  char sep = s[i++];
  if (!Digits(s, i, 2, mo) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!Digits(s, i, 2, d)) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > MonthDays(y, mo)) return false;
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  return ParseTimeOfDay(s, i + 1, h, mi, se, micro);
}

// Gives the value as a 64-bit integer and drops a fraction toward zero, so a real of -3.9 becomes
// -3. Null, bytes and texts that are no number give false, as does a real out of range;
// StoreInteger tells these cases apart afterwards.
bool Integral(const Value& v, int64_t& out) {
  if (v.type == ValueType::Integer) {
    out = v.i;
    return true;
  }
  if (v.type == ValueType::Real) {
    // The bound is 2^63 as a double. The upper test excludes it while the lower one admits -2^63,
    // which int64_t can hold; converting a double outside that range is undefined in C++.
    if (!std::isfinite(v.r) || v.r >= 9.2233720368547758e18 || v.r < -9.2233720368547758e18)
      return false;
    out = static_cast<int64_t>(v.r);  // conversion to an integer type truncates
    return true;
  }
  Value n;
  if (v.type == ValueType::Text && ParseNumber(v.s, n)) return Integral(n, out);
  return false;
}

// The decimal text of a numeric value (integers and texts as written, doubles shortest).
bool DecimalText(const Value& v, std::string& out) {
  switch (v.type) {
    case ValueType::Integer:
      out = IntegerText(v.i);
      return true;
    case ValueType::Real:
      // NaN and the infinities have no decimal digits to give.
      if (!std::isfinite(v.r)) return false;
      out = NumberText(v.r);
      return true;
    case ValueType::Text:
      // The text is passed on unchecked; whether it is a number is decided later by SplitDecimal.
      out = v.s;
      return true;
    default:
      return false;
  }
}

// Digits of a decimal text with its sign, integer part and fraction (exponent applied).
bool SplitDecimal(std::string_view t, bool& neg, std::string& whole, std::string& frac) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  std::string digits;
  // The number of digits before the decimal point, or -1 while no point has been seen. Digits are
  // gathered without the point, so an exponent only has to move this number.
  int point = -1;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digits += t[i];
    } else if (t[i] == '.' && point < 0) {
      point = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  // At least one digit is needed, so "", "-" and "." are no numbers, while "5." and ".5" are.
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<int>(digits.size());
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) eneg = t[i++] == '-';
    int e = 0;
    size_t b = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && e < 100000) e = e * 10 + (t[i++] - '0');
    // The exponent needs a digit of its own and may not pass 400, which bounds the zeros added
    // below.
    if (i == b || e > 400) return false;
    // For "1.5e3" the digits are "15" and the point moves from 1 to 4, giving whole "1500" and an
    // empty fraction. For "1.5e-3" it moves to -2, two zeros go in front, and the result is whole
    // "0" with fraction "0015".
    point += eneg ? -e : e;
  }
  if (i != t.size()) return false;
  while (point < 0) {
    digits.insert(digits.begin(), '0');
    ++point;
  }
  while (static_cast<int>(digits.size()) < point) digits += '0';
  whole = digits.substr(0, static_cast<size_t>(point));
  frac = digits.substr(static_cast<size_t>(point));
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  // whole is never empty on success and has no spare leading zeros, which lets CanonicalDecimal
  // count its digits. The sign is kept even for "-0", so callers that write a sign test for zero
  // themselves.
  if (whole.empty()) whole = "0";
  return true;
}

// Rounds whole.frac to scale digits (half away from zero).
void RoundTo(std::string& whole, std::string& frac, int scale) {
  // A fraction that is short enough is only padded; afterwards frac has exactly scale digits in
  // every case. scale must not be negative.
  if (static_cast<int>(frac.size()) <= scale) {
    frac.append(static_cast<size_t>(scale) - frac.size(), '0');
    return;
  }
  // The first dropped digit alone decides. The digits carry no sign, so rounding them up moves
  // negative values away from zero as well.
  bool up = frac[static_cast<size_t>(scale)] >= '5';
  frac.resize(static_cast<size_t>(scale));
  if (!up) return;
  // The carry may run from the fraction into the whole part, so both are joined. Rounding 9.995 to
  // 2 digits takes "999" to "000", puts a "1" in front and splits "1000" into "10" and "00".
  std::string all = whole + frac;
  int k = static_cast<int>(all.size()) - 1;
  for (; k >= 0; --k) {
    if (all[static_cast<size_t>(k)] == '9') {
      all[static_cast<size_t>(k)] = '0';
    } else {
      ++all[static_cast<size_t>(k)];
      break;
    }
  }
  if (k < 0) all.insert(all.begin(), '1');
  // Splitting from the right keeps the fraction at its length, so a digit gained by the carry goes
  // to the whole part.
  whole = all.substr(0, all.size() - frac.size());
  frac = all.substr(all.size() - frac.size());
}

}  // namespace

// Gives the number times 10^scale: "12.345" at scale 2 is 1235 with round set, and fails without
// it because a digit other than 0 would be lost. out is written only on success.
bool ScaledFromText(std::string_view text, int scale, bool round, int64_t& out) {
  bool neg;
  std::string whole, frac;
  if (scale < 0 || scale > 18 || !SplitDecimal(text, neg, whole, frac)) return false;
  if (!round) {
    for (size_t k = static_cast<size_t>(scale); k < frac.size(); ++k) {
      if (frac[k] != '0') return false;
    }
  }
  RoundTo(whole, frac, scale);
  std::string all = whole + frac;
  while (all.size() > 1 && all[0] == '0') all.erase(0, 1);
  // INT64_MAX has 19 digits, so anything longer is too large, and 19 digits gather in 128 bits
  // without overflow. The exact range is checked after the sign is applied, which lets INT64_MIN
  // through.
  if (all.size() > 19) return false;
  i128 v = 0;
  for (char c : all) v = v * 10 + (c - '0');
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// Inverse of ScaledFromText, for a scale of 0 or more. The digits are padded to one more than the
// scale, so a digit always stands before the point: -5 at scale 2 is padded to "005" and gives
// "-0.05".
std::string TextFromScaled(int64_t v, int scale) {
  bool neg = v < 0;
  // Negated in 128 bits because INT64_MIN has no positive counterpart in int64_t.
  i128 m = v;
  if (neg) m = -m;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m > 0);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  std::string out = neg ? "-" : "";
  out += digits.substr(0, digits.size() - static_cast<size_t>(scale));
  if (scale > 0) out += "." + digits.substr(digits.size() - static_cast<size_t>(scale));
  return out;
}

// Writes a decimal in one fixed form: rounded to scale, no leading zeros, no plus sign. At
// precision 5 and scale 2, "+0123.456" gives "123.46". It works on digit strings throughout, so
// precisions beyond 64 bits lose nothing.
bool CanonicalDecimal(std::string_view text, int precision, int scale, std::string& out) {
  bool neg;
  std::string whole, frac;
  if (!SplitDecimal(text, neg, whole, frac)) return false;
  RoundTo(whole, frac, scale);
  // A lone zero takes up no whole digit; otherwise 0.25 would not fit precision 2 with scale 2,
  // which leaves no whole digits.
  if (whole == "0") whole.clear();
  if (static_cast<int>(whole.size()) > precision - scale) return false;
  // Tested after rounding, so "-0.001" at scale 2 becomes "0.00" without a sign.
  bool zero = whole.find_first_not_of('0') == std::string::npos &&
              frac.find_first_not_of('0') == std::string::npos;
  out = (neg && !zero ? "-" : "") + (whole.empty() ? std::string("0") : whole);
  if (scale > 0) out += "." + frac;
  return true;
}

// Splits the 64-bit amount into its signed upper and unsigned lower half. An amount of 1.0000 is
// 10000 and gives high 0, low 10000; -1 gives high -1 and low 0xFFFFFFFF.
Money MoneyFromScaled(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return Money{static_cast<int32_t>(static_cast<uint32_t>(u >> 32)), static_cast<uint32_t>(u)};
}

// Inverse of MoneyFromScaled. The halves are joined unsigned, so the sign of high is moved as a
// plain bit.
int64_t ScaledFromMoney(const Money& m) {
  uint64_t u = (static_cast<uint64_t>(static_cast<uint32_t>(m.high)) << 32) | m.low;
  return static_cast<int64_t>(u);
}

bool DateTimeFromText(std::string_view text, DateTime8& out) {
  int y, mo, d, h, mi, se;
  int64_t micro;
  if (!ParseStamp(text, y, mo, d, h, mi, se, micro) || y < 1753 || y > 9999) return false;
  int64_t days = DaysFromCivil(y, mo, d) - kDay1900;
  // Microseconds become ticks rounded to the nearest: .997 gives 2996000 / 10000 = 299, while .999
  // gives 3002000 / 10000 = 300, a full second.
  int64_t ticks =
      (static_cast<int64_t>(h) * 3600 + mi * 60 + se) * 300 + (micro * 3 + 5000) / 10000;
  // 23:59:59.999 rounds to a full day of ticks and becomes midnight of the next day.
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    ++days;
  }
  // Checked after the carry, since rounding can push the last moment of 9999-12-31 past the range.
  if (days > DaysFromCivil(9999, 12, 31) - kDay1900) return false;
  out.days = static_cast<int32_t>(days);
  out.ticks = static_cast<int32_t>(ticks);
  return true;
}

bool SmallDateTimeFromText(std::string_view text, DateTime4& out) {
  int y, mo, d, h, mi, se;
  int64_t micro;
  // The lower year limit keeps days from going negative, which the unsigned field could not hold.
  if (!ParseStamp(text, y, mo, d, h, mi, se, micro) || y < 1900) return false;
  int64_t days = DaysFromCivil(y, mo, d) - kDay1900;
  // Rounds to the minute, with the step at 29.999 seconds: 12:00:29.998 stays 12:00 and
  // 12:00:29.999 becomes 12:01.
  int64_t minutes = h * 60 + mi + (se * 1000000 + micro >= 29999000 ? 1 : 0);
  // From 23:59:29.999 on, the minute count reaches 1440 and the value moves to midnight of the
  // next day.
  if (minutes >= 1440) {
    minutes -= 1440;
    ++days;
  }
  if (days > UINT16_MAX) return false;  // after 2079-06-06
  out.days = static_cast<uint16_t>(days);
  out.minutes = static_cast<uint16_t>(minutes);
  return true;
}

namespace {

// Writes v (0 <= v < 10^width) as width digits at p; answers the end.
char* PutDigits(char* p, int v, int width) {
  // Filled from the right, so leading zeros come by themselves. Digits beyond width would be
  // dropped silently, hence the bound on v.
  for (int k = width - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// "YYYY-MM-DD HH:MM:SS" at b (20 bytes with the NUL); false for a year outside 0-9999, which
// the caller prints the long way.
bool PutStamp(char* b, int y, int m, int d, int h, int mi, int se) {
  // Tested before anything is written, because PutDigits would cut a longer year down to its last
  // four digits.
  if (y < 0 || y > 9999) return false;
  char* p = PutDigits(b, y, 4);
  *p++ = '-';
  p = PutDigits(p, m, 2);
  *p++ = '-';
  p = PutDigits(p, d, 2);
  *p++ = ' ';
  p = PutDigits(p, h, 2);
  *p++ = ':';
  p = PutDigits(p, mi, 2);
  *p++ = ':';
  PutDigits(p, se, 2);
  return true;
}

}  // namespace

std::string TextFromDateTime(const DateTime8& dt) {
  int y, m, d;
  CivilFromDays(kDay1900 + dt.days, y, m, d);
  // Negative ticks read as midnight, and ticks of a day or more wrap around without changing the
  // date, so odd stored bytes still print a valid time.
  int32_t t = dt.ticks < 0 ? 0 : dt.ticks % kTicksPerDay;
  int secs = t / 300;
  // Ticks within the second become milliseconds, rounded: 1 gives 11 / 3 = 3, 2 gives 21 / 3 = 7
  // and 299 gives 997. DateTimeFromText turns these back into the same ticks, so a stored text
  // survives being read again.
  int ms = ((t % 300) * 10 + 1) / 3;
  char b[40];
  if (PutStamp(b, y, m, d, secs / 3600, secs / 60 % 60, secs % 60)) {
    // The fraction goes directly behind the 19 characters of the stamp, and the string is then
    // taken by its length of 23.
    b[19] = '.';
    PutDigits(b + 20, ms, 3);
    return std::string(b, 23);
  }
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, secs / 3600,
                secs / 60 % 60, secs % 60, ms);
  return b;
}

std::string TextFromSmallDateTime(const DateTime4& s) {
  int y, m, d;
  CivilFromDays(kDay1900 + s.days, y, m, d);
  char b[40];
  // Hours wrap at 24, so a minute count of 1440 or more still gives a valid time on the same date.
  if (PutStamp(b, y, m, d, s.minutes / 60 % 24, s.minutes % 60, 0)) return std::string(b, 19);
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:00", y, m, d, s.minutes / 60 % 24,
                s.minutes % 60);
  return b;
}

bool DateTimeFromSmall(const DateTime4& s, DateTime8& out) {
  out.days = s.days;
  // A minute is 60 * 300 = 18000 ticks. The wrap at 1440 minutes keeps the result below
  // kTicksPerDay.
  out.ticks = s.minutes % 1440 * 60 * 300;
  return true;
}

DateParts Crack(const DateTime8& dt) {
  DateParts p;
  CivilFromDays(kDay1900 + dt.days, p.year, p.month, p.day);
  p.quarter = (p.month - 1) / 3 + 1;
  p.dayofyear =
      static_cast<int>(DaysFromCivil(p.year, p.month, p.day) - DaysFromCivil(p.year, 1, 1)) + 1;
  int64_t z = kDay1900 + dt.days;  // 1970-01-01 was a Thursday (weekday 5)
  // Sunday is 1 and Saturday is 7. The remainder of a negative day number is negative, so 7 is
  // added before the shift. For 1900-01-01, -25567 % 7 is -3, then (-3 + 7 + 4) % 7 = 1, which
  // gives 2, a Monday.
  p.weekday = static_cast<int>(((z % 7) + 7 + 4) % 7) + 1;
  int jan1 = static_cast<int>(((DaysFromCivil(p.year, 1, 1) % 7) + 7 + 4) % 7);  // 0 = Sunday
  // Weeks start on Sunday, and week 1 is the one holding January 1, however short. When January 1
  // is a Saturday, jan1 is 6, so that day is in week 1 and January 2 gives (2 + 6 - 1) / 7 + 1 =
  // 2.
  p.week = (p.dayofyear + jan1 - 1) / 7 + 1;
  // The same treatment of odd ticks and the same millisecond rounding as in TextFromDateTime, so
  // the parts agree with the printed text.
  int32_t t = dt.ticks < 0 ? 0 : dt.ticks % kTicksPerDay;
  p.hour = t / 300 / 3600;
  p.minute = t / 300 / 60 % 60;
  p.second = t / 300 % 60;
  p.millisecond = ((t % 300) * 10 + 1) / 3;
  return p;
}

bool TypeFromDecl(std::string_view decl, TdsType& t) {
  std::string u = UpperAscii(decl);
  std::string name = u.substr(0, u.find('('));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // -1 marks a number that was not given, and the defaults below depend on it.
  int a = -1, b = -1;
  auto open = u.find('(');
  if (open != std::string::npos) {
    const char* p = u.data() + open + 1;
    const char* end = u.data() + u.size();
    // from_chars skips no blanks, so a number must follow the parenthesis directly, and the second
    // one the comma.
    auto r = std::from_chars(p, end, a);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    if (p < end && *p == ',') {
      r = std::from_chars(p + 1, end, b);
      if (r.ec != std::errc()) return false;
    }
  }
  // From here on t is overwritten even if the answer turns out to be false, so callers should read
  // it only after true.
  t = TdsType{};
  struct Fixed {
    const char* name;
    int code;
    int32_t len;
  };
  static const Fixed fixed[] = {
      {"INT", kInt, 4},
      {"INTEGER", kInt, 4},
      {"SMALLINT", kSmallInt, 2},
      {"TINYINT", kTinyInt, 1},
      {"BIT", kBit, 1},
      {"MONEY", kMoney, 8},
      {"SMALLMONEY", kSmallMoney, 4},
      {"DATETIME", kDateTime, 8},
      {"SMALLDATETIME", kSmallDateTime, 4},
      {"FLOAT", kFloat, 8},
      {"REAL", kReal, 4},
      {"TEXT", kText, INT32_MAX},
      {"IMAGE", kImage, INT32_MAX},
  };
  // These types have one fixed length; a number in parentheses is parsed but has no effect on
  // them.
  for (const auto& f : fixed) {
    if (name == f.name) {
      t.code = f.code;
      t.length = f.len;
      return true;
    }
  }
  if (name == "CHAR" || name == "VARCHAR" || name == "BINARY" || name == "VARBINARY") {
    t.code = name == "CHAR"      ? kChar
             : name == "VARCHAR" ? kVarChar
             : name == "BINARY"  ? kBinary
                                 : kVarBinary;
    // A missing length means 1. The limit of 255 is tested after t is filled.
    t.length = a > 0 ? a : 1;
    return a <= 255;
  }
  if (name == "NUMERIC" || name == "DECIMAL" || name == "NUMERIC_TEXT" || name == "DECIMAL_TEXT") {
    t.code = name[0] == 'N' ? kNumeric : kDecimal;
    // Without numbers the type is precision 18 and scale 0. The length is that of the whole
    // Numeric struct, whatever the precision.
    t.precision = a > 0 ? a : 18;
    t.scale = b >= 0 ? b : 0;
    t.length = static_cast<int32_t>(sizeof(Numeric));
    return t.precision <= 38 && t.scale <= t.precision;
  }
  return false;
}

// Chooses a column type wide enough for a bare value that has no declaration.
TdsType TypeOfValue(const Value& v) {
  TdsType t;
  switch (v.type) {
    case ValueType::Integer:
      if (v.i >= INT32_MIN && v.i <= INT32_MAX) {
        t.code = kInt;
        t.length = 4;
      } else {
        t.code = kNumeric;
        // 19 digits hold any 64-bit integer, so values outside the INT range still fit.
        t.precision = 19;
        t.length = static_cast<int32_t>(sizeof(Numeric));
      }
      break;
    case ValueType::Real:
      t.code = kFloat;
      t.length = 8;
      break;
    case ValueType::Blob:
      t.code = v.s.size() > 255 ? kImage : kVarBinary;
      t.length = v.s.size() > 255 ? INT32_MAX : 255;
      break;
    // Null lands here with text. Up to 255 bytes the variable-length type is enough; beyond that
    // it becomes TEXT, as longer bytes become IMAGE above.
    default:
      t.code = v.s.size() > 255 ? kText : kVarChar;
      t.length = v.s.size() > 255 ? INT32_MAX : 255;
      break;
  }
  return t;
}

const char* TypeName(int code) {
  switch (code) {
    case kImage:
      return "image";
    case kText:
      return "text";
    case kVarBinary:
      return "varbinary";
    case kVarChar:
      return "varchar";
    case kBinary:
      return "binary";
    case kChar:
      return "char";
    case kTinyInt:
      return "tinyint";
    case kBit:
      return "bit";
    case kSmallInt:
      return "smallint";
    case kInt:
      return "int";
    case kSmallDateTime:
      return "smalldatetime";
    case kReal:
      return "real";
    case kMoney:
      return "money";
    case kDateTime:
      return "datetime";
    case kFloat:
      return "float";
    case kDecimal:
      return "decimal";
    case kNumeric:
      return "numeric";
    case kSmallMoney:
      return "smallmoney";
    default:
      // An unknown code gets the name of the plain text type, so the result is never a null
      // pointer.
      return "varchar";
  }
}

namespace {

// An integer column of [lo, hi]: a value past it is over; text that is no number, or bytes,
// is 8114.
int StoreInteger(const Value& in, int64_t lo, int64_t hi, int over, Value& out) {
  int64_t v;
  Value number;
  // A text that is a number too large for any integer overflows as the number does.
  const bool numeral = in.type == ValueType::Text && ParseNumber(in.s, number);
  // The order tells the errors apart: text that is no number and bytes are a conversion error,
  // while a number Integral could not take is an overflow. A real of 3.9 is stored as 3, and 256
  // for TINYINT answers 220.
  if (!Integral(in, v))
    return (in.type == ValueType::Text && !numeral) || in.type == ValueType::Blob ? 8114 : over;
  if (v < lo || v > hi) return over;
  out = Value::Int(v);
  return 0;
}

// FLOAT, or REAL rounded to single precision.
int StoreFloat(const TdsType& t, const Value& in, Value& out) {
  Value n = in;
  if (in.type == ValueType::Text && !ParseNumber(in.s, n)) return 8114;
  if (in.type == ValueType::Blob) return 8114;
  double d = n.type == ValueType::Integer ? static_cast<double>(n.i) : n.r;
  if (!std::isfinite(d)) return 8115;
  // Tested before the conversion to float, which is undefined in C++ for values outside its range.
  if (t.code == kReal && std::fabs(d) > 3.40282347e38) return 8115;
  // A REAL is held as a double but already rounded to single precision, so it equals what its four
  // bytes will give back.
  out = Value::Real(t.code == kReal ? static_cast<double>(static_cast<float>(d)) : d);
  return 0;
}

// Whether the decimal text has a digit other than 0 past scale fraction digits.
bool LosesScale(std::string_view text, int scale) {
  bool neg;
  std::string whole, frac;
  // Text that is no number answers false here and is left for StoreDecimal to report as 8114.
  if (!SplitDecimal(text, neg, whole, frac) || static_cast<int>(frac.size()) <= scale) return false;
  return frac.find_first_not_of('0', static_cast<size_t>(scale)) != std::string::npos;
}

// MONEY, SMALLMONEY, NUMERIC, DECIMAL: a scaled integer, or canonical text past 18 digits.
int StoreDecimal(const TdsType& t, const Value& in, Value& out, bool scaleErrors) {
  std::string text;
  if (!DecimalText(in, text)) return 8114;
  bool money = t.code == kMoney || t.code == kSmallMoney;
  int scale = money ? 4 : t.scale;
  // Must run before the rounding below, which would hide the lost digits. With scaleErrors set,
  // 1.25 into scale 1 answers 241 while 1.20 passes; money types round in either case.
  if (!money && scaleErrors && LosesScale(text, scale)) return 241;
  // A precision above 18 does not fit a scaled 64-bit integer, so such columns store text.
  // SplitDecimal is called on its own only to tell malformed text, 8114, from a number too large,
  // 8115.
  if (!money && t.precision > 18) {
    std::string canon;
    bool neg;
    std::string w, f;
    if (!SplitDecimal(text, neg, w, f)) return 8114;
    if (!CanonicalDecimal(text, t.precision, t.scale, canon)) return 8115;
    out = Value::Text(canon);
    return 0;
  }
  int64_t v;
  if (!ScaledFromText(text, scale, true, v)) {
    bool neg;
    std::string w, f;
    return SplitDecimal(text, neg, w, f) ? 8115 : 8114;
  }
  if (t.code == kSmallMoney && (v < kSmallMoneyMin || v > kSmallMoneyMax)) return 8115;
  if (!money) {
    // The limit is tested on the rounded value: for precision 5 and scale 2 it is 100000, so
    // 999.99 passes as 99999 while 999.995 rounds up to 100000 and answers 8115.
    int64_t lim = TenTo(t.precision);
    if (v >= lim || v <= -lim) return 8115;
  }
  // What is stored is the scaled integer, not the number itself: 12.5 in a MONEY column is 125000.
  // It can be read only together with its column type.
  out = Value::Int(v);
  return 0;
}

// CHAR, VARCHAR, TEXT: a number by its decimal text; too long for the column is 8152.
int StoreText(const TdsType& t, const Value& in, Value& out) {
  std::string s;
  if (in.type == ValueType::Blob) {
    s = in.s;
  } else if (!DecimalText(in, s)) {
    s = in.s;
  }
  // TEXT has no length limit. The check comes before the padding, so resize can only lengthen a
  // CHAR value and never cuts it.
  if (t.code != kText && s.size() > static_cast<size_t>(t.length)) return 8152;
  if (t.code == kChar) s.resize(static_cast<size_t>(t.length), ' ');  // char(n) is blank-padded
  out = Value::Text(s);
  return 0;
}

}  // namespace

std::string ScaleErrorText(const Value& in) {
  std::string text;
  if (!DecimalText(in, text)) text = ValueText(in);
  return "Scale error during implicit conversion of NUMERIC value '" + text + "' to a NUMERIC field.";
}

// Converts a value to the form its column keeps. The answer is 0, or the server message number
// with out left as it was. Null passes for every type, as nothing here knows whether a column
// accepts it.
int StoreValue(const TdsType& t, const Value& in, Value& out, bool scaleErrors) {
  if (in.IsNull()) {
    out = Value::Null();
    return 0;
  }
  switch (t.code) {
    case kTinyInt: return StoreInteger(in, 0, 255, 220, out);
    case kSmallInt: return StoreInteger(in, INT16_MIN, INT16_MAX, 220, out);
    case kInt: return StoreInteger(in, INT32_MIN, INT32_MAX, 8115, out);
    case kBit: {
      int64_t v;
      if (!Integral(in, v)) return 8114;
      // Any number other than 0 becomes 1, so BIT has no overflow of its own.
      out = Value::Int(v != 0);
      return 0;
    }
    case kFloat:
    case kReal: return StoreFloat(t, in, out);
    case kMoney:
    case kSmallMoney:
    case kNumeric:
    case kDecimal: return StoreDecimal(t, in, out, scaleErrors);
    case kDateTime: {
      DateTime8 d;
      if (in.type != ValueType::Text || !DateTimeFromText(in.s, d)) return 241;
      // Stored as text again, but rounded to a tick that exists: a fraction of .005 is kept as
      // .007. Equal datetimes therefore get equal texts.
      out = Value::Text(TextFromDateTime(d));
      return 0;
    }
    case kSmallDateTime: {
      DateTime4 d;
      if (in.type != ValueType::Text || !SmallDateTimeFromText(in.s, d)) return 241;
      out = Value::Text(TextFromSmallDateTime(d));
      return 0;
    }
    case kChar:
    case kVarChar:
    case kText: return StoreText(t, in, out);
    case kBinary:
    case kVarBinary:
    case kImage:
      // Only bytes go into the binary types; text and numbers are refused with 257 instead of
      // being converted.
      if (in.type != ValueType::Blob) return 257;
      if (t.code != kImage && in.s.size() > static_cast<size_t>(t.length)) return 8152;
      out = in;
      return 0;
    default:
      out = in;
      return 0;
  }
}

namespace {

// Big-endian magnitude of a decimal digit string into 16 bytes.
bool Magnitude(const std::string& digits, uint8_t* out16) {
  std::memset(out16, 0, 16);
  for (char c : digits) {
    // Multiplies the whole 16-byte number by ten and adds the next digit, carrying from the last
    // byte upwards. With 25 held and a 6 arriving, the last byte computes 256, keeps 0 and carries
    // 1.
    int carry = c - '0';
    for (int k = 15; k >= 0; --k) {
      int v = out16[k] * 10 + carry;
      out16[k] = static_cast<uint8_t>(v & 0xff);
      carry = v >> 8;
    }
    // A carry out of the top byte means the number needs more than 128 bits. Any 38 digits fit.
    if (carry) return false;
  }
  return true;
}

// The decimal digits of a big-endian magnitude of 16 bytes (no leading zeros; "0" for zero).
std::string DigitsOfMagnitude(const uint8_t* m16) {
  unsigned __int128 n = 0;
  for (int k = 0; k < 16; ++k) n = n << 8 | m16[k];
  // The largest 128-bit number has 39 digits, so the buffer, filled from its end, cannot overflow.
  char b[40];
  char* end = b + sizeof b;
  char* p = end;
  // Nineteen digits at a time in 64-bit arithmetic, the last part without leading zeros.
  constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
  while (n >= kChunk) {
    uint64_t part = static_cast<uint64_t>(n % kChunk);
    n /= kChunk;
    // All nineteen digits are written, zeros included, because higher digits still follow to the
    // left; for 10^19 this writes nineteen zeros and the last part adds the "1".
    for (int k = 0; k < 19; ++k, part /= 10) *--p = static_cast<char>('0' + part % 10);
  }
  uint64_t top = static_cast<uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + top % 10);
    top /= 10;
  } while (top > 0);
  return std::string(p, end);
}

// The numeric form of a scaled integer v at scale (the sign byte, then the magnitude).
Numeric NumericOfScaled(int64_t v, const TdsType& t) {
  Numeric n;
  n.precision = static_cast<uint8_t>(t.precision);
  n.scale = static_cast<uint8_t>(t.scale);
  // The sign byte is 1 for zero and positive values, 0 for negative ones.
  n.array[0] = v < 0 ? 0 : 1;
  // Widened before it is negated, so INT64_MIN gets its proper magnitude.
  unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(static_cast<__int128>(v))
                              : static_cast<unsigned __int128>(v);
  for (int k = 16; k >= 1; --k, m >>= 8) n.array[k] = static_cast<uint8_t>(m & 0xff);
  return n;
}

// The text of a numeric: its digits, zeros before them up to one more than its scale, the
// point before the last scale of them.
void NumericText(const Numeric& n, std::string& out) {
  const std::string digits = DigitsOfMagnitude(n.array + 1);
  const size_t s = n.scale;
  // For digits "5" at scale 2, pad is 2 and whole is 1: one zero goes before the point and one
  // after it, giving "0.05". For "12345" pad is 0 and whole is 3, giving "123.45".
  const size_t pad = digits.size() <= s ? s + 1 - digits.size() : 0;
  const size_t whole = digits.size() + pad - s;  // digits before the point, at least 1
  out.clear();
  if (n.array[0] == 0) out += '-';
  out.append(std::min(pad, whole), '0');
  if (whole > pad) out.append(digits, 0, whole - pad);
  if (s > 0) {
    out += '.';
    if (pad > whole) out.append(pad - whole, '0');
    out.append(digits, whole > pad ? whole - pad : 0, std::string::npos);
  }
}

// The bytes of v into out, in the storage out already has.
template <class T>
void PutBytes(std::string& out, const T& v) {
  // Copies the object as it lies in memory, in the host's byte order, so T must be a plain struct
  // or number without pointers.
  out.assign(reinterpret_cast<const char*>(&v), sizeof v);
}

// The forms a column of its own type stores, straight to their bytes: true with rc the
// answer NativeOf's checks give for them (0 with out set, or the message number); false for
// any other value, which takes those checks.
bool OwnFormNative(const TdsType& t, const Value& stored, std::string& out, int& rc) {
  rc = 0;
  if (stored.type == ValueType::Integer) {
    const int64_t i = stored.i;
    switch (t.code) {
      case kTinyInt:
        if (i < 0 || i > 255) return rc = 220, true;
        return out.assign(1, static_cast<char>(static_cast<uint8_t>(i))), true;
      case kBit:
        return out.assign(1, static_cast<char>(i != 0)), true;
      case kSmallInt:
        if (i < INT16_MIN || i > INT16_MAX) return rc = 220, true;
        return PutBytes(out, static_cast<int16_t>(i)), true;
      case kInt:
        if (i < INT32_MIN || i > INT32_MAX) return rc = 8115, true;
        return PutBytes(out, static_cast<int32_t>(i)), true;
      case kNumeric:
      case kDecimal:
        // Up to 18 digits a stored integer is already scaled and can go straight into the
        // magnitude, with no detour through text.
        if (t.precision <= 18 && t.length == static_cast<int32_t>(sizeof(Numeric)) &&
            t.scale >= 0)
          return PutBytes(out, NumericOfScaled(i, t)), true;
        return false;
      default:
        return false;
    }
  }
  if (stored.type == ValueType::Text && (t.code == kVarChar || t.code == kText)) {
    // CHAR is absent here because it needs the blank padding that StoreText does.
    if (t.code == kVarChar && stored.s.size() > static_cast<size_t>(t.length))
      return rc = 8152, true;
    out = stored.s;
    return true;
  }
  return false;
}

}  // namespace

int NativeOf(const TdsType& t, const Value& stored, std::string& out) {
  // Null answers 0 with empty bytes, the same as an empty text, so a caller that must tell them
  // apart has to test the value itself.
  out.clear();
  if (stored.IsNull()) return 0;
  if (int rc = -1; OwnFormNative(t, stored, out, rc)) return rc;
  Value checked;  // the value the checks stored, for the types that take them here
  const Value* pv = &stored;
  switch (t.code) {
    case kTinyInt:
    case kBit:
    case kSmallInt:
    case kInt:
    case kFloat:
    case kReal:
    case kChar:
    case kVarChar:
    case kText:
    case kBinary:
    case kVarBinary:
    case kImage:
      // A value stored before the checks or made by an expression still passes them here.
      if (int rc = StoreValue(t, stored, checked)) return rc;
      pv = &checked;
      break;
    default:
      // Money and numeric values skip StoreValue because their integers are already scaled;
      // storing 125000 for 12.5 again would multiply it by 10,000 once more. The datetime types
      // are parsed below, which checks them anyway.
      break;
  }
  const Value& v = *pv;
  switch (t.code) {
    case kTinyInt:
    case kBit:
      out = std::string(1, static_cast<char>(static_cast<uint8_t>(v.i)));
      return 0;
    case kSmallInt:
      return PutBytes(out, static_cast<int16_t>(v.i)), 0;
    case kInt:
      return PutBytes(out, static_cast<int32_t>(v.i)), 0;
    case kFloat:
      return PutBytes(out, v.r), 0;
    case kReal:
      return PutBytes(out, static_cast<float>(v.r)), 0;
    case kMoney:
    case kSmallMoney: {
      int64_t s;
      // An integer here is the scaled amount itself, while any other form is a plain number that
      // still has to be scaled by 10,000.
      if (v.type != ValueType::Integer) {
        std::string text;
        if (!DecimalText(v, text) || !ScaledFromText(text, 4, true, s)) return 8114;
      } else {
        s = v.i;
      }
      if (t.code == kSmallMoney) {
        if (s < kSmallMoneyMin || s > kSmallMoneyMax) return 8115;
        return PutBytes(out, Money4{static_cast<int32_t>(s)}), 0;
      }
      return PutBytes(out, MoneyFromScaled(s)), 0;
    }
    case kNumeric:
    case kDecimal: {
      std::string text;
      // With this kind of type an integer is in scaled form and needs its point put back.
      // Otherwise DecimalText takes it as the plain number it shows.
      if (v.type == ValueType::Integer && t.precision <= 18 &&
          t.length == static_cast<int32_t>(sizeof(Numeric)) && t.scale >= 0) {
        text = TextFromScaled(v.i, t.scale);
      } else if (!DecimalText(v, text)) {
        return 8114;
      }
      bool neg;
      std::string w, f;
      if (!SplitDecimal(text, neg, w, f)) return 8114;
      RoundTo(w, f, t.scale);
      Numeric n;
      n.precision = static_cast<uint8_t>(t.precision);
      n.scale = static_cast<uint8_t>(t.scale);
      std::string all = w + f;
      bool zero = all.find_first_not_of('0') == std::string::npos;
      // A value that rounds to zero gets the positive sign byte, so zero has a single form.
      n.array[0] = neg && !zero ? 0 : 1;
      if (!Magnitude(all, n.array + 1)) return 8115;
      return PutBytes(out, n), 0;
    }
    case kDateTime: {
      DateTime8 d;
      if (v.type != ValueType::Text || !DateTimeFromText(v.s, d)) return 241;
      return PutBytes(out, d), 0;
    }
    case kSmallDateTime: {
      DateTime4 d;
      if (v.type != ValueType::Text || !SmallDateTimeFromText(v.s, d)) return 241;
      return PutBytes(out, d), 0;
    }
    default:
      out = v.s;
      return 0;
  }
}

bool NativeToText(int code, const uint8_t* data, size_t len, int scale, std::string& out) {
  // Refuses null and short data before anything is read; extra bytes after the value are ignored.
  auto need = [&](size_t n) { return data && len >= n; };
  // The native value of v's type at data, when the bytes hold one.
  auto read = [&](auto& v) {
    if (!need(sizeof v)) return false;
    // Copied instead of cast, since data may not be aligned for the type.
    std::memcpy(&v, data, sizeof v);
    return true;
  };
  int16_t i16;
  int32_t i32;
  double f64;
  float f32;
  Money money;
  Money4 money4;
  DateTime8 dt8;
  DateTime4 dt4;
  switch (code) {
    case kTinyInt:
    case kBit:
      if (!need(1)) return false;
      out = IntegerText(data[0]);
      return true;
    case kSmallInt: return read(i16) && (out = IntegerText(i16), true);
    case kInt: return read(i32) && (out = IntegerText(i32), true);
    case kFloat: return read(f64) && (out = NumberText(f64), true);
    case kReal: return read(f32) && (out = NumberText(f32), true);
    case kMoney: return read(money) && (out = TextFromScaled(ScaledFromMoney(money), 4), true);
    case kSmallMoney: return read(money4) && (out = TextFromScaled(money4.value, 4), true);
    case kDateTime: return read(dt8) && (out = TextFromDateTime(dt8), true);
    case kSmallDateTime: return read(dt4) && (out = TextFromSmallDateTime(dt4), true);
    case kNumeric:
    case kDecimal: {
      Numeric n;
      if (!need(sizeof n)) return false;
      std::memcpy(&n, data, sizeof n);
      (void)scale;
      // The scale is taken from the value's own header, so the scale argument has no influence on
      // the result.
      NumericText(n, out);
      return true;
    }
    case kBinary:
    case kVarBinary:
    case kImage: {
      // Two lowercase hex digits per byte, with no prefix.
      static const char* hex = "0123456789abcdef";
      out.clear();
      for (size_t k = 0; k < len; ++k) {
        out += hex[data[k] >> 4];
        out += hex[data[k] & 15];
      }
      return true;
    }
    default:
      out.assign(reinterpret_cast<const char*>(data), data ? len : 0);
      return true;
  }
}

bool ValueOfNative(int code, const uint8_t* data, size_t len, Value& out) {
  // A null pointer means SQL null, while a valid pointer with length 0 is an empty text or blob.
  if (!data) {
    out = Value::Null();
    return true;
  }
  std::string text;
  switch (code) {
    case kChar:
    case kVarChar:
    case kText:
      out = Value::Text(std::string(reinterpret_cast<const char*>(data), len));
      return true;
    case kBinary:
    case kVarBinary:
    case kImage:
      out = Value::Blob(std::string(reinterpret_cast<const char*>(data), len));
      return true;
    case kDateTime:
    case kSmallDateTime:
      if (!NativeToText(code, data, len, 0, text)) return false;
      out = Value::Text(text);
      return true;
    default:
      if (!NativeToText(code, data, len, 0, text)) return false;
      if (code == kMoney || code == kSmallMoney || code == kNumeric || code == kDecimal) {
        // Kept as text so that no digit is lost in a double. StoreValue later scales such a text
        // exactly.
        out = Value::Text(text);
        return true;
      }
      return ParseNumber(text, out);
  }
}

bool NativeOfValue(const Value& v, const TdsType& t, std::string& out) {
  Value stored;
  // NativeOf expects the column's stored form, so the value has to pass StoreValue first: a plain
  // 5 for MONEY becomes 50000 here. The message number is reduced to false.
  if (StoreValue(t, v, stored) != 0) return false;
  return NativeOf(t, stored, out) == 0;
}

bool NativeToNative(int code, const uint8_t* data, size_t len, const TdsType& t,
                    std::string& out) {
  // Bytes that already are the form the trip through a value gives: an integer into its own
  // type, a datetime whose text reads back to it.
  if (data && code == t.code) {
    switch (code) {
      case kTinyInt:
      case kSmallInt:
      case kInt: {
        const size_t n = code == kInt ? 4 : code == kSmallInt ? 2 : 1;
        // Too few bytes leave the shortcut, and the general way below then fails on the same
        // length.
        if (len < n) break;
        return out.assign(reinterpret_cast<const char*>(data), n), true;
      }
      case kBit:
        if (len < 1) break;
        // A BIT byte is copied as 0 or 1, as a trip through StoreValue would give it.
        return out.assign(1, static_cast<char>(data[0] != 0)), true;
      case kDateTime: {
        DateTime8 d;
        if (len < sizeof d) break;
        std::memcpy(&d, data, sizeof d);
        static const int64_t first = DaysFromCivil(1753, 1, 1) - kDay1900;
        static const int64_t last = DaysFromCivil(9999, 12, 31) - kDay1900;
        // Only datetimes that DateTimeFromText would accept are copied. Ticks outside a day go
        // through the text, which brings them into range, and days outside 1753 to 9999 fail
        // there.
        if (d.ticks < 0 || d.ticks >= kTicksPerDay || d.days < first || d.days > last) break;
        return PutBytes(out, d), true;
      }
      default:
        break;
    }
  }
  Value v;
  // Other pairs of types meet in a Value: the source bytes are decoded, converted by the rules of
  // the target type and encoded again.
  return ValueOfNative(code, data, len, v) && NativeOfValue(v, t, out);
}

}  // namespace vtr::sim::tds
