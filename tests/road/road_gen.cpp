// road_gen.cpp - the values of a type from a seed, and the oracle of what a product keeps
// (road_gen.h). Exact numbers are decimal texts all the way: no double ever stands in for a
// digit.
#include "road_gen.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vtr::roadgen {

// Advances the state by a fixed odd step and returns a scrambled copy of it, the SplitMix64
// scheme. The sequence depends on nothing but the starting state, so adding, dropping or
// reordering a draw in a generator below changes the values that a known seed gives from there on.
uint64_t Prng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// For n of 0 it returns 0 without calling Next, so the state stays where it was; otherwise the
// result lies in 0..n-1.
uint64_t Prng::Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
// Both ends are included: Range(1, 9) takes Below(9), which is 0..8, and adds 1. Callers must keep
// lo <= hi.
int Prng::Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo) + 1)); }
// Below(100) gives 0..99, so 0 percent is never true and 100 percent is true each time. One draw
// is spent whatever the percentage.
bool Prng::Chance(int percent) { return static_cast<int>(Below(100)) < percent; }

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Integer: return "integer";
    case Kind::Exact: return "exact";
    case Kind::Approx: return "approx";
    case Kind::Char: return "char";
    case Kind::VarChar: return "varchar";
    case Kind::LongChar: return "longchar";
    case Kind::Binary: return "binary";
    case Kind::VarBinary: return "varbinary";
    case Kind::LongBinary: return "longbinary";
    case Kind::Date: return "date";
    case Kind::Time: return "time";
    case Kind::Timestamp: return "timestamp";
  }
  return "?";
}

namespace {

// These four predicates split the kinds into groups of three with no overlap. Shrinks, Show and
// Parse choose their branch by them, so a new Kind has to be placed in one of them.
bool IsText(Kind k) { return k == Kind::Char || k == Kind::VarChar || k == Kind::LongChar; }
bool IsBinary(Kind k) { return k == Kind::Binary || k == Kind::VarBinary || k == Kind::LongBinary; }
bool IsNumber(Kind k) { return k == Kind::Integer || k == Kind::Exact || k == Kind::Approx; }
bool IsDatetime(Kind k) { return k == Kind::Date || k == Kind::Time || k == Kind::Timestamp; }

// A decimal number: whole digits without leading zeros, fraction digits as written.
struct Dec {
  // The sign is kept even for zero, so "-0" parses with neg set; Compare and DecText ask IsZero
  // before they trust it.
  bool neg = false;
  std::string whole;  // "" is zero
  std::string frac;
};

// Reads an optional sign, digits and an optional point with digits. "-007.50" becomes neg, whole
// "7", frac "50"; "5." and ".5" are taken too. An exponent, a blank or a lone sign gives false,
// and *d may then be partly filled.
bool ParseDec(const std::string& text, Dec* d) {
  *d = Dec{};
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d->neg = text[i++] == '-';
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Leading zeros are dropped but still counted in digits, so "0" is accepted with an empty
    // whole. Compare relies on this form, since it ranks whole parts by their length first.
    if (!(d->whole.empty() && text[i] == '0')) d->whole += text[i];
    ++i, ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') d->frac += text[i++], ++digits;
  }
  return digits > 0 && i == text.size();
}

bool IsZero(const Dec& d) {
  return d.whole.empty() && d.frac.find_first_not_of('0') == std::string::npos;
}

// Takes its argument by value because it strips the trailing zeros of the fraction. "-0.50" gives
// "-0.5", and a zero of either sign gives "0".
std::string DecText(Dec d) {
  while (!d.frac.empty() && d.frac.back() == '0') d.frac.pop_back();
  if (IsZero(d)) return "0";
  std::string t = d.neg ? "-" : "";
  t += d.whole.empty() ? "0" : d.whole;
  if (!d.frac.empty()) t += "." + d.frac;
  return t;
}

// Adds one unit of the last place of digits (a string of decimal digits); true on a carry out.
bool Increment(std::string& digits) {
  // Works from the last digit leftwards: "199" becomes "200" with no carry, "999" becomes "000"
  // with a carry. An empty string also reports a carry, so a caller that then puts "1" in front
  // turns zero into one.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// d to `scale` fraction digits under the rule; false when the rule refuses the lost digits.
bool ToScale(Dec& d, int scale, Past past) {
  if (static_cast<int>(d.frac.size()) <= scale) return true;
  const std::string lost = d.frac.substr(scale);
  d.frac.resize(scale);
  // Lost digits that are all zeros change nothing in the value, so even Past::Refuse lets them go:
  // 1.500 at scale 1 is 1.5.
  if (lost.find_first_not_of('0') == std::string::npos) return true;
  if (past == Past::Refuse) return false;
  if (past == Past::Keep) {
    d.frac += lost;
    return true;
  }
  // Rounds half away from zero, as the sign is left out of it. Whole and fraction are joined so
  // that a carry crosses the point: 1.995 at scale 2 is "199" with "5" lost, becomes "200" and
  // splits into 2 and 00. With 0.995 the string is "99", the carry makes it "100", and the whole
  // part becomes "1".
  if (past == Past::Round && lost[0] >= '5') {
    std::string all = d.whole + d.frac;
    if (Increment(all)) all = "1" + all;
    d.whole = all.substr(0, all.size() - d.frac.size());
    d.frac = all.substr(all.size() - d.frac.size());
  }
  return true;
}

// -1, 0, 1 as a < b.
int Compare(const Dec& a, const Dec& b) {
  // A negative zero counts as not negative here, so -0 and 0 compare equal.
  const bool an = a.neg && !IsZero(a), bn = b.neg && !IsZero(b);
  if (an != bn) return an ? -1 : 1;
  int mag = 0;
  // With no leading zeros, the longer whole part is the larger number, and at equal length the
  // order of the strings is the order of the numbers.
  if (a.whole.size() != b.whole.size()) {
    mag = a.whole.size() < b.whole.size() ? -1 : 1;
  } else if (a.whole != b.whole) {
    mag = a.whole < b.whole ? -1 : 1;
  } else {
    std::string fa = a.frac, fb = b.frac;
    // Fractions are padded with zeros to one length before they are compared as strings, so 1.5
    // equals 1.50 and 1.5 is above 1.45.
    fa.resize(std::max(fa.size(), fb.size()), '0');
    fb.resize(fa.size(), '0');
    if (fa != fb) mag = fa < fb ? -1 : 1;
  }
  return an ? -mag : mag;
}

std::string ShortestDouble(double x) {
  char buffer[40];
  // Tries one significant digit, then more, until the text reads back as the same double: 0.1
  // stops at "0.1". Seventeen digits are enough for any finite double, which bounds the loop.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buffer, sizeof buffer, "%.*g", p, x);
    if (std::strtod(buffer, nullptr) == x) break;
  }
  return buffer;
}

int DaysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Full leap-year rule: 2000 has 29 February, 1900 has not. A month outside 1..12 yields 0 days,
  // so no day can be valid in it.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return m >= 1 && m <= 12 ? days[m - 1] : 0;
}

// The year limits are those of the type, so the same date can be valid for one rule and refused
// under another.
bool ValidDate(const Value& v, const TypeRule& t) {
  return v.y >= t.yearLo && v.y <= t.yearHi && v.mo >= 1 && v.mo <= 12 && v.d >= 1 &&
         v.d <= DaysIn(v.y, v.mo);
}
// Hour 24 and second 60 fail here. Keep therefore has to deal with 24:00:00 before it calls this,
// for the types that allow it.
bool ValidTime(const Value& v) {
  return v.h >= 0 && v.h < 24 && v.mi >= 0 && v.mi < 60 && v.s >= 0 && v.s < 60 &&
         v.ns < 1000000000u;
}

// One second later, the date carried where the time passes midnight.
void NextSecond(Value& v) {
  // Each field that overflows is reset and passes one on to the next: 1999-12-31 23:59:59 becomes
  // 2000-01-01 00:00:00. On a time without a date the date fields change as well, and Matches
  // ignores them for that kind.
  if (++v.s < 60) return;
  v.s = 0;
  if (++v.mi < 60) return;
  v.mi = 0;
  if (++v.h < 24) return;
  v.h = 0;
  if (++v.d <= DaysIn(v.y, v.mo)) return;
  v.d = 1;
  if (++v.mo <= 12) return;
  v.mo = 1;
  ++v.y;
}

uint32_t Pow10(int n) {
  // Callers pass at most 9, and 10^9 still fits 32 bits. Zero or a negative n gives 1.
  uint32_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The fraction v keeps in `digits` under the rule; false when the rule refuses it.
bool FractionTo(Value& v, int digits, Past past) {
  if (past == Past::Ticks300) {
    // Rounds to the nearest 1/300 second and then to whole milliseconds; digits plays no part. 125
    // ms is 37.5 ticks, taken as 38, which reads as 127 ms. The product needs 64 bits, as
    // 999999999 * 300 is far past 32.
    const uint64_t ticks = (static_cast<uint64_t>(v.ns) * 300 + 500000000u) / 1000000000u;
    // From about .9984 of a second upwards the nearest tick is the 300th, which is a whole second,
    // so the carry goes through the time and, at midnight, the date.
    if (ticks == 300) {
      v.ns = 0;
      NextSecond(v);
    } else {
      v.ns = static_cast<uint32_t>((ticks * 1000 + 150) / 300) * 1000000u;
    }
    return true;
  }
  // unit is one step of the last digit kept, in nanoseconds: 3 digits give 1000000. A fraction
  // that is already a multiple of it passes under each of the remaining rules.
  const uint32_t unit = Pow10(9 - digits);
  const uint32_t lost = v.ns % unit;
  if (lost == 0 || past == Past::Keep) return true;
  if (past == Past::Refuse) return false;
  v.ns -= lost;
  // At 6 digits .999999999 loses 999, falls to 999999000, and rounding adds 1000, which makes a
  // whole second and is carried by NextSecond. The unit of 1 at 9 digits leaves nothing lost, so
  // unit / 2 is not reached with 0.
  if (past == Past::Round && lost >= unit / 2) {
    v.ns += unit;
    if (v.ns >= 1000000000u) {
      v.ns -= 1000000000u;
      NextSecond(v);
    }
  }
  return true;
}

// With leadingNonZero the text has exactly n significant digits, so the caller can steer the size
// of a number by n. An n of 0 gives "".
std::string Digits(Prng& p, int n, bool leadingNonZero) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += static_cast<char>('0' + (i == 0 && leadingNonZero ? p.Range(1, 9) : p.Range(0, 9)));
  return s;
}

// The characters a text may hold: Latin-1's bytes 1..255, or UTF-8's (ASCII, and characters
// of two and three bytes).
std::string Character(Prng& p, Charset cs) {
  // Byte 0 is left out in both character sets.
  if (cs == Charset::Latin1) return std::string(1, static_cast<char>(p.Range(1, 255)));
  // Six picks in ten are ASCII, three are of two bytes and one of three. The three-byte range
  // stops at U+D7FF, just below the surrogates, which have no valid UTF-8 form.
  const int pick = p.Range(0, 9);
  if (pick < 6) return std::string(1, static_cast<char>(p.Range(1, 127)));
  const unsigned code = pick < 9 ? static_cast<unsigned>(p.Range(0x80, 0x7FF))
                                 : static_cast<unsigned>(p.Range(0x800, 0xD7FF));
  std::string s;
  // The lead byte holds the top bits and each following byte six more; the last one is appended
  // after the branch for both lengths. U+20AC gives E2, 82 and AC.
  if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
  } else {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (code & 0x3F));
  return s;
}

// Characters of cs up to `bytes` bytes.
std::string TextOfLength(Prng& p, Charset cs, size_t bytes) {
  std::string s;
  while (s.size() < bytes) {
    std::string c = Character(p, cs);
    // A character that would overrun is replaced by one printable ASCII byte, so the result is
    // exactly `bytes` long and no UTF-8 character is cut in two.
    if (s.size() + c.size() > bytes) c = std::string(1, static_cast<char>(p.Range(32, 126)));
    s += c;
  }
  return s;
}

// Every character of the set once, in texts of at most `bytes` bytes each.
std::vector<std::string> EveryCharacter(Charset cs, size_t bytes) {
  std::vector<std::string> all;
  std::string cur;
  auto add = [&](const std::string& c) {
    // Starts a new text before the limit would be passed, so a character stays whole within one
    // text.
    if (cur.size() + c.size() > bytes) all.push_back(cur), cur.clear();
    cur += c;
  };
  if (cs == Charset::Latin1) {
    for (int b = 1; b < 256; ++b) add(std::string(1, static_cast<char>(b)));
  } else {
    // For UTF-8 the ASCII range is covered in full, and the longer characters are stood for by the
    // short list below.
    for (int b = 1; b < 128; ++b) add(std::string(1, static_cast<char>(b)));
    const char* more[] = {"\xC2\xA0", "\xC3\x84", "\xC3\xB6", "\xC3\x9F", "\xC3\xBF", "\xC5\x93",
                          "\xDF\xBF", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xED\x9F\xBF"};
    for (const char* c : more) add(c);
  }
  if (!cur.empty()) all.push_back(cur);
  return all;
}

Value Number(Kind k, std::string text) {
  Value v;
  v.kind = k;
  v.text = std::move(text);
  // Only Approx gets a double. Integers and exact numbers keep their text alone, so 38 digits
  // survive unrounded.
  if (k == Kind::Approx) v.real = std::strtod(v.text.c_str(), nullptr);
  return v;
}
Value Real(double x) {
  Value v;
  v.kind = Kind::Approx;
  v.real = x;
  // -0.0 compares equal to 0, so its sign has to be read with signbit.
  v.text = std::signbit(x) && x == 0 ? "-0" : ShortestDouble(x);
  return v;
}
Value Bytes(Kind k, std::string b) {
  Value v;
  v.kind = k;
  v.text = std::move(b);
  return v;
}
// Checks nothing, on purpose of its callers that need 30 February or hour 25. ns is in nanoseconds
// whatever fracDigits says: 125000000 with 3 is written as ".125".
Value When(Kind k, int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t ns = 0,
           int fracDigits = 0) {
  Value v;
  v.kind = k;
  v.y = y, v.mo = mo, v.d = d, v.h = h, v.mi = mi, v.s = s, v.ns = ns, v.fracDigits = fracDigits;
  return v;
}

// A fraction of `digits` digits at random, and the digit count.
void Fraction(Prng& p, Value& v, int digits) {
  v.fracDigits = digits;
  // Draws the digits as a whole number and scales it to nanoseconds: 45 drawn for 3 digits is
  // 45000000, written ".045".
  v.ns = static_cast<uint32_t>(p.Below(Pow10(digits))) * Pow10(9 - digits);
}

void IntegerValues(const TypeRule& t, Prng& p, int count, std::vector<Value>& out) {
  Dec lo, hi;
  ParseDec(t.lo, &lo);
  ParseDec(t.hi, &hi);
  auto past = [](std::string s) {  // one past, away from zero
    Dec d;
    ParseDec(s, &d);
    // Only the magnitude grows, so "-128" gives "-129" and "127" gives "128". For "999" the digits
    // turn to "000" and the carry puts the "1" in front.
    if (Increment(d.whole)) d.whole = "1" + d.whole;
    return DecText(d);
  };
  for (const std::string& s : {std::string(t.lo), std::string(t.hi), past(t.lo), past(t.hi),
                               std::string("0"), std::string("-0"), std::string("1"),
                               std::string("-1"), std::string("2.5"), std::string("-2.5")})
    out.push_back(Number(Kind::Integer, s));
  const int most = static_cast<int>(std::max(lo.whole.size(), hi.whole.size()));
  for (int i = 0; i < count; ++i) {
    // One number in ten may have up to 38 digits, which is mostly out of range; the others have no
    // more digits than the wider of the two limits, so they fall on both sides of it.
    const int n = p.Range(1, p.Chance(10) ? 38 : most);
    std::string s = (p.Chance(50) ? "-" : "") + Digits(p, n, true);
    if (p.Chance(15)) s += "." + Digits(p, p.Range(1, 3), false);
    out.push_back(Number(Kind::Integer, s));
  }
}

void ExactValues(const TypeRule& t, Prng& p, int count, std::vector<Value>& out) {
  // For size 5 and scale 2 there are 3 whole digits: nines is 999.99, the largest value that fits,
  // and onePast is 1000, the smallest whole number that does not.
  const int whole = t.size - t.scale;
  const std::string nines = std::string(whole, '9') + (t.scale ? "." + std::string(t.scale, '9') : "");
  const std::string onePast = "1" + std::string(whole, '0');
  // Half-way one digit past the scale, above and below.
  const std::string half = "1." + std::string(t.scale, '0') + "5";
  const std::string halfShort = t.scale ? "1." + std::string(t.scale - 1, '0') + "05" : "0.5";
  for (const std::string& s : {nines, "-" + nines, onePast, "-" + onePast, std::string("0"),
                               std::string("-0"), half, "-" + half, halfShort, "-" + halfShort})
    out.push_back(Number(Kind::Exact, s));
  for (int i = 0; i < count; ++i) {
    // One in five may run to 38 whole digits, past what the type holds. The max keeps the range
    // valid for a type whose size equals its scale.
    const int n = p.Range(1, p.Chance(20) ? 38 : std::max(1, whole));
    std::string s = (p.Chance(50) ? "-" : "") + (p.Chance(10) ? "0" : Digits(p, n, true));
    // Three in ten of the fractions may go up to two digits past the scale, so that the type's
    // rule for lost digits is put to use.
    const int frac = p.Chance(70) ? p.Range(0, t.scale + (p.Chance(30) ? 2 : 0)) : 0;
    if (frac > 0) s += "." + Digits(p, frac, false);
    out.push_back(Number(Kind::Exact, s));
  }
}

void ApproxValues(const TypeRule& t, Prng& p, int count, std::vector<Value>& out) {
  const double most = t.single ? FLT_MAX : DBL_MAX;
  // The list is the same for single and double types apart from `most`, and is not narrowed to
  // float: 1e126 lies past FLT_MAX, and Keep decides what becomes of it.
  for (double x : {0.0, -0.0, 1.0 / 3, -2.5, 0.1, 1e30, 1e-300, most, -most, 1e126, 5e-324})
    out.push_back(Real(x));
  for (int i = 0; i < count; ++i) {
    double x;
    if (p.Chance(30)) {
      // Whole numbers from -1000000000 to 1000000000, which a double holds exactly.
      x = static_cast<double>(static_cast<int64_t>(p.Below(2000000001)) - 1000000000);
    } else {
      // The top 53 bits over 2^53 give a fraction in 0..1, so m + 0.5 is below 1.5. The exponent
      // limits keep the result finite in the type: 1.5 * 2^120 is still under FLT_MAX.
      const double m = static_cast<double>(p.Next() >> 11) / 9007199254740992.0;
      x = std::ldexp(m + 0.5, p.Range(t.single ? -120 : -1000, t.single ? 120 : 1000));
      if (p.Chance(50)) x = -x;
    }
    // Narrowed before Real makes the text, so the text and the double name the same float.
    if (t.single) x = static_cast<float>(x);
    out.push_back(Real(x));
  }
}

void TextValues(const TypeRule& t, Prng& p, int count, Charset cs, std::vector<Value>& out) {
  // A long type has no declared size to go by, so its own `longest` is used, or 70000 when that is
  // 0.
  const size_t longest = t.kind == Kind::LongChar ? (t.longest ? t.longest : 70000) : t.size;
  const Kind k = t.kind;
  out.push_back(Bytes(k, ""));
  out.push_back(Bytes(k, " "));
  out.push_back(Bytes(k, "a"));
  // Holds a quote, a date escape, a parameter marker and a comment mark, all of which have to come
  // back as plain characters.
  out.push_back(Bytes(k, "O'Neil {d '1997-01-01'} ? --"));
  out.push_back(Bytes(k, "ab  "));
  out.push_back(Bytes(k, std::string(longest, 'x')));
  // One byte past the size makes the type refuse, cut or keep the excess. Long types are left out,
  // having no such limit.
  if (k != Kind::LongChar) out.push_back(Bytes(k, std::string(longest + 1, 'y')));
  for (const std::string& s : EveryCharacter(cs, std::min<size_t>(longest, 255)))
    out.push_back(Bytes(k, s));
  out.push_back(Bytes(k, TextOfLength(p, cs, longest)));
  for (int i = 0; i < count; ++i) {
    // Seven in ten are short, up to 40 bytes; the rest are spread over the full length.
    size_t n = p.Chance(70) ? p.Below(std::min<size_t>(longest, 40) + 1) : p.Below(longest + 1);
    if (p.Chance(5) && k != Kind::LongChar) n = longest + 1 + p.Below(3);
    out.push_back(Bytes(k, TextOfLength(p, cs, n)));
  }
}

void BinaryValues(const TypeRule& t, Prng& p, int count, std::vector<Value>& out) {
  const size_t longest = t.kind == Kind::LongBinary ? (t.longest ? t.longest : 70000) : t.size;
  const Kind k = t.kind;
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  out.push_back(Bytes(k, ""));
  out.push_back(Bytes(k, std::string(1, '\0')));
  out.push_back(Bytes(k, "\xFF"));
  // Covers the 256 byte values in slices: a size of 100 gives slices of 100, 100 and 56. The size
  // must be above 0, or `at` would not advance.
  for (size_t at = 0; at < every.size(); at += std::min<size_t>(longest, 256))
    out.push_back(Bytes(k, every.substr(at, std::min<size_t>(longest, 256))));
  if (longest >= 255) out.push_back(Bytes(k, every.substr(1, 255)));
  std::string full;
  while (full.size() < longest) full += static_cast<char>(p.Below(256));
  out.push_back(Bytes(k, full));
  if (k != Kind::LongBinary) out.push_back(Bytes(k, full + "\x01"));
  for (int i = 0; i < count; ++i) {
    size_t n = p.Chance(70) ? p.Below(std::min<size_t>(longest, 40) + 1) : p.Below(longest + 1);
    if (p.Chance(5) && k != Kind::LongBinary) n = longest + 1;
    std::string b;
    for (size_t j = 0; j < n; ++j) b += static_cast<char>(p.Below(256));
    out.push_back(Bytes(k, b));
  }
}

void DatetimeValues(const TypeRule& t, Prng& p, int count, std::vector<Value>& out) {
  const Kind k = t.kind;
  const bool date = k != Kind::Time, time = k != Kind::Date;
  // Fraction digits written, at most.
  const int frac = k == Kind::Date ? 0 : t.fractionWritten > 0 ? t.fractionWritten : 9;
  if (date) {
    out.push_back(When(k, t.yearLo, 1, 1));
    out.push_back(When(k, t.yearHi, 12, 31, time ? 23 : 0, time ? 59 : 0, time ? 59 : 0));
    // The years just outside the range, on both sides. Values drops the later one again when the
    // rule has noPastYears.
    out.push_back(When(k, t.yearLo > 1 ? t.yearLo - 1 : 0, 12, 31));
    out.push_back(When(k, t.yearHi + 1, 1, 1));
    out.push_back(When(k, 12345, 1, 2));
    out.push_back(When(k, 1997, 13, 1));
    out.push_back(When(k, 1997, 2, 30));
    out.push_back(When(k, 1997, 2, 101));
    out.push_back(When(k, 2000, 2, 29));
    out.push_back(When(k, 1900, 2, 29));
    out.push_back(When(k, 1997, 0, 10));
  }
  if (time) {
    // A plain time carries a zero date, which is why the date fields are not checked for that
    // kind.
    const int y = date ? 1997 : 0, m = date ? 2 : 0, d = date ? 1 : 0;
    out.push_back(When(k, y, m, d, 0, 0, 0));
    out.push_back(When(k, y, m, d, 23, 59, 59));
    out.push_back(When(k, y, m, d, 23, 59, 58));
    out.push_back(When(k, y, m, d, 24, 0, 0));
    out.push_back(When(k, y, m, d, 25, 0, 0));
    out.push_back(When(k, y, m, d, 10, 60, 0));
    out.push_back(When(k, y, m, d, 10, 105, 0));
    out.push_back(When(k, y, m, d, 10, 5, 100));
    if (k == Kind::Timestamp || t.scale > 0) {
      out.push_back(When(k, y, m, d, 10, 5, 0, 125000000, 3));
      // The last moment of a day: a type that keeps fewer digits and rounds has to carry it into
      // the next second and past midnight.
      out.push_back(frac == 9 ? When(k, y, m, d, 23, 59, 59, 999999999, 9)
                              : When(k, y, m, d, 23, 59, 59, 999999000, 6));
      out.push_back(When(k, y, m, d, 10, 5, 0, 5000000, 3));
      out.push_back(When(k, y, m, d, 10, 5, 0, 500000, 4));
      // One value for each count of fraction digits, so each length of text is tried at least
      // once.
      for (int n = 1; n <= frac; ++n) {
        Value v = When(k, y, m, d, 10, 5, 1);
        Fraction(p, v, n);
        out.push_back(v);
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    Value v = When(k, 0, 0, 0);
    if (date) {
      // The commas fix the order: the year and month must be drawn before DaysIn can give the
      // limit for the day.
      v.y = p.Range(t.yearLo, t.yearHi), v.mo = p.Range(1, 12), v.d = p.Range(1, DaysIn(v.y, v.mo));
      // One in twenty is a day past the end of its month, such as 31 April.
      if (p.Chance(5)) v.d = DaysIn(v.y, v.mo) + 1;
    }
    if (time) {
      v.h = p.Range(0, 23), v.mi = p.Range(0, 59), v.s = p.Range(0, 59);
      if (p.Chance(3)) v.h = 24 + p.Range(0, 5);
      if (frac && (k == Kind::Timestamp || t.scale > 0) && p.Chance(60)) Fraction(p, v, p.Range(1, frac));
    }
    out.push_back(v);
  }
}

// Declared ahead so that Values can call it; the body follows in the second unnamed namespace,
// which is the same one within this source.
std::vector<Value> ValuesOf(const TypeRule& t, Prng& prng, int count, Charset cs);

}  // namespace

std::vector<Value> Values(const TypeRule& t, Prng& prng, int count, Charset cs) {
  std::vector<Value> out = ValuesOf(t, prng, count, cs);
  // The filter works on the finished list, after the draws, so it leaves the random sequence for
  // the next type as it would be without it.
  if (t.noPastYears) {
    std::vector<Value> kept;
    for (Value& v : out) {
      if (v.y <= t.yearHi) kept.push_back(std::move(v));
    }
    out = std::move(kept);
  }
  return out;
}

namespace {

std::vector<Value> ValuesOf(const TypeRule& t, Prng& prng, int count, Charset cs) {
  std::vector<Value> out;
  switch (t.kind) {
    case Kind::Integer: IntegerValues(t, prng, count, out); break;
    case Kind::Exact: ExactValues(t, prng, count, out); break;
    case Kind::Approx: ApproxValues(t, prng, count, out); break;
    case Kind::Char:
    case Kind::VarChar:
    case Kind::LongChar: TextValues(t, prng, count, cs, out); break;
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::LongBinary: BinaryValues(t, prng, count, out); break;
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp: DatetimeValues(t, prng, count, out); break;
  }
  return out;
}

}  // namespace

// Offers simpler variants of a value: for text and bytes the two halves, then the value without
// its first and without its last character; for numbers fewer digits or no sign; for times no
// fraction. An empty list means there is nothing left to simplify, as for an empty text or an
// approximate number.
std::vector<Value> Shrinks(const Value& v) {
  std::vector<Value> out;
  if (IsText(v.kind) || IsBinary(v.kind)) {
    const size_t n = v.text.size();
    if (n == 0) return out;
    // A text is cut between characters (never inside a character of UTF-8).
    auto boundary = [&v](size_t at) {
      if (IsText(v.kind)) {
        while (at < v.text.size() && (static_cast<unsigned char>(v.text[at]) & 0xC0) == 0x80) ++at;
      }
      return at;
    };
    const size_t half = boundary(n / 2), second = boundary(1);
    // Moving on to a boundary can reach the end, as with a single character of several bytes. The
    // halves would then be the whole value and nothing, so they are skipped.
    if (n > 1 && half < n) {
      out.push_back(Bytes(v.kind, v.text.substr(0, half)));
      out.push_back(Bytes(v.kind, v.text.substr(half)));
    }
    out.push_back(Bytes(v.kind, v.text.substr(second)));
    // Steps back from the last byte to the lead byte of its character, so the cut takes the whole
    // character off.
    size_t last = n - 1;
    while (IsText(v.kind) && last > 0 && (static_cast<unsigned char>(v.text[last]) & 0xC0) == 0x80) --last;
    out.push_back(Bytes(v.kind, v.text.substr(0, last)));
    return out;
  }
  if (v.kind == Kind::Approx) return out;
  if (IsNumber(v.kind)) {
    Dec d;
    if (!ParseDec(v.text, &d)) return out;
    if (!d.frac.empty()) {
      Dec e = d;
      e.frac.pop_back();
      out.push_back(Number(v.kind, DecText(e) + (e.frac.empty() && !d.frac.empty() ? "" : "")));
      e = d;
      e.frac.clear();
      out.push_back(Number(v.kind, DecText(e)));
    }
    if (d.whole.size() > 1) {
      // Removes the first digit and turns a zero that comes to the front into 1: 5003 gives 103,
      // not 3. The number thus gets one digit shorter at a time.
      Dec e = d;
      e.whole.erase(0, 1);
      while (!e.whole.empty() && e.whole[0] == '0') e.whole[0] = '1';
      out.push_back(Number(v.kind, DecText(e)));
    }
    if (d.neg) {
      Dec e = d;
      e.neg = false;
      out.push_back(Number(v.kind, DecText(e)));
    }
    return out;
  }
  if (v.fracDigits > 0) {
    Value w = v;
    w.fracDigits = 0, w.ns = 0;
    out.push_back(w);
  }
  return out;
}

// Predicts what a column of type t holds after v is stored. It edits w, a copy, while the checks
// read v as given. It may change the kind too, and Matches goes by that new kind. When refused is
// set, the value beside it means nothing.
Kept Keep(const TypeRule& t, const Value& v) {
  Kept k;
  k.value = v;
  Value& w = k.value;
  auto refuse = [&k] {
    k.refused = true;
    return k;
  };
  switch (t.kind) {
    case Kind::Integer:
    case Kind::Exact: {
      Dec d;
      if (!ParseDec(v.text, &d)) return refuse();
      // Under affinity the declared size, scale and range are not consulted. Eighteen digits fit a
      // signed 64-bit integer whatever they are, as its maximum has nineteen.
      if (t.affinity) {
        // Whole numbers of 64 bits exactly, the rest as the nearest double.
        if (d.frac.find_first_not_of('0') == std::string::npos && d.whole.size() <= 18) {
          d.frac.clear();
          w.text = DecText(d);
        } else {
          w.real = std::strtod(v.text.c_str(), nullptr);
          w.kind = Kind::Approx;
          w.text = ShortestDouble(w.real);
        }
        return k;
      }
      // Scaling comes before the range check because rounding can leave the range: with a limit of
      // 127, 127.5 is refused when rounded to 128 but kept as 127 when cut. Likewise 999.995 at
      // size 5 and scale 2 becomes 1000.00, one whole digit too many.
      if (!ToScale(d, t.kind == Kind::Integer ? 0 : t.scale, t.past)) return refuse();
      if (t.kind == Kind::Integer) {
        Dec lo, hi;
        ParseDec(t.lo, &lo);
        ParseDec(t.hi, &hi);
        if (Compare(d, lo) < 0 || Compare(d, hi) > 0) return refuse();
      } else if (static_cast<int>(d.whole.size()) > t.size - t.scale) {
        return refuse();
      }
      w.text = DecText(d);
      return k;
    }
    case Kind::Approx: {
      double x = v.real;
      // An approxMax of 0 or less means no limit of the type's own; the FLT_MAX check still holds
      // for a single.
      if (t.approxMax > 0 && std::fabs(x) > t.approxMax) return refuse();
      if (t.single && std::fabs(x) > FLT_MAX) return refuse();
      // Numbers below approxTiny are either refused or become a plain zero, losing their sign.
      // Zero itself is not subject to this.
      if (x != 0 && std::fabs(x) < t.approxTiny) {
        if (t.tinyRefused) return refuse();
        x = 0;
      }
      if (t.single) x = static_cast<float>(x);
      w.real = x;
      w.text = ShortestDouble(x);
      return k;
    }
    case Kind::Char:
    case Kind::VarChar:
    case Kind::LongChar:
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::LongBinary: {
      const bool fixed = t.kind == Kind::Char || t.kind == Kind::Binary;
      const bool isLong = t.kind == Kind::LongChar || t.kind == Kind::LongBinary;
      size_t length = v.text.size();
      // Counts UTF-8 characters by leaving out the continuation bytes, those of the form 10xxxxxx.
      if (t.characters) {
        length = 0;
        for (unsigned char c : v.text) length += (c & 0xC0) != 0x80;
      }
      if (!isLong && !t.longerKept && length > static_cast<size_t>(t.size)) {
        if (t.past != Past::Truncate) return refuse();
        w.text.resize(t.size);
      }
      // Must come before the padding: an empty text kept as NULL returns here, whereas one kept as
      // empty or as a blank goes on and is filled up in a fixed-length column.
      if (v.text.empty()) {
        if (t.empty == Empty::Null) {
          w.null = true;
          return k;
        }
        if (t.empty == Empty::Space && IsText(t.kind)) w.text = " ";
      }
      if (t.trimsTrailing && IsText(t.kind)) {
        while (!w.text.empty() && w.text.back() == ' ') w.text.pop_back();
      }
      // Measured again, as the steps above may have shortened or replaced the text.
      size_t now = w.text.size();
      if (t.characters) {
        now = 0;
        for (unsigned char c : w.text) now += (c & 0xC0) != 0x80;
      }
      // Fixed-length types are filled to size, text with blanks and binary with zero bytes: "ab"
      // in a Char of 5 becomes "ab" and three blanks. A pad byte is one character, so the sum is
      // right when counting characters too.
      if (fixed && !t.trimsTrailing && now < static_cast<size_t>(t.size)) w.text.append(t.size - now, IsText(t.kind) ? ' ' : '\0');
      return k;
    }
    case Kind::Date:
      if (!ValidDate(v, t)) return refuse();
      return k;
    case Kind::Time: {
      // Exactly 24:00:00 is taken as it stands; any later time in hour 24 falls to ValidTime and
      // is refused.
      if (t.allows24 && v.h == 24 && v.mi == 0 && v.s == 0 && v.ns == 0) return k;
      if (!ValidTime(v)) return refuse();
      if (t.timeDate != nullptr) {
        // Kept on its date: a fraction rounded up past midnight is the next day.
        std::sscanf(t.timeDate, "%d-%d-%d", &w.y, &w.mo, &w.d);
        // Changing the kind makes Matches compare the date as well. The date must be set before
        // the rounding, so that a carry past midnight moves a real date.
        w.kind = Kind::Timestamp;
        if (!FractionTo(w, t.scale, t.past)) return refuse();
        return k;
      }
      // Rounding only moves the time forward, so an hour smaller than before means it passed
      // midnight; such a time is given as 24:00:00 instead of 00:00:00.
      const int hour = w.h;
      if (!FractionTo(w, t.scale, t.past)) return refuse();
      if (w.h < hour) w.h = 24, w.mi = 0, w.s = 0;  // rounded up to the end of the day
      return k;
    }
    case Kind::Timestamp:
      if (t.allows24 && v.h == 24 && v.mi == 0 && v.s == 0 && v.ns == 0 && ValidDate(v, t)) {
        // Midnight at the end of a day is the start of the next: set to 23:59:59 and moved on by a
        // second, 1997-02-28 24:00:00 becomes 1997-03-01 00:00:00.
        w.h = 23, w.mi = 59, w.s = 59;
        NextSecond(w);
        return k;
      }
      if (!ValidDate(v, t) || !ValidTime(v)) return refuse();
      // Comes after both checks, so an impossible time is refused even though the type would drop
      // it.
      if (t.dropsTime) {
        w.kind = Kind::Date;
        w.h = w.mi = w.s = 0, w.ns = 0, w.fracDigits = 0;
        return k;
      }
      if (!FractionTo(w, t.scale, t.past)) return refuse();
      // The first check saw the year before rounding. The last moment of yearHi can round up into
      // the year after it, which the type cannot hold.
      if (w.y > t.yearHi) return refuse();
      return k;
  }
  return k;
}

std::string TextOf(const Value& v) {
  char b[96];
  auto fraction = [&v]() -> std::string {
    if (v.fracDigits == 0) return "";
    char f[16];
    // Padded with zeros to fracDigits: 5000000 ns at 3 digits is 5, printed as ".005". With
    // fracDigits of 0 no point is written, whatever ns holds.
    std::snprintf(f, sizeof f, ".%0*u", v.fracDigits, v.ns / Pow10(9 - v.fracDigits));
    return f;
  };
  switch (v.kind) {
    case Kind::Date:
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", v.y, v.mo, v.d);
      return b;
    case Kind::Time:
      std::snprintf(b, sizeof b, "%02d:%02d:%02d", v.h, v.mi, v.s);
      return b + fraction();
    case Kind::Timestamp:
      std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", v.y, v.mo, v.d, v.h, v.mi, v.s);
      return b + fraction();
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::LongBinary: {
      std::string hex;
      for (unsigned char c : v.text) {
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
      }
      return hex;
    }
    default:
      return v.text;
  }
}

// Writes a value on one line, in the form Parse reads back. Long values are shown by their byte
// count alone, a form Parse refuses for text and binary.
std::string Show(const Value& v) {
  if (v.null) return "NULL";
  if (IsDatetime(v.kind) || IsNumber(v.kind) || IsBinary(v.kind)) {
    std::string t = TextOf(v);
    if (t.size() > 400) return "<" + std::to_string(v.text.size()) + " bytes>";
    return IsBinary(v.kind) ? "0x" + t : t;
  }
  if (v.text.size() > 300) return "<" + std::to_string(v.text.size()) + " bytes>";
  std::string s = "'";
  for (unsigned char c : v.text) {
    // The quote and the backslash are escaped as well, so a backslash in the output can only begin
    // an escape: a quote is shown as \x27.
    if (c < 32 || c > 126 || c == '\\' || c == '\'') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "'";
}

bool Parse(const TypeRule& t, const std::string& shown, Value* v) {
  *v = Value{};
  v->kind = t.kind;
  if (IsNumber(t.kind)) {
    // Only emptiness is checked here; a malformed number is found later, when Keep parses the
    // text.
    v->text = shown;
    v->real = std::strtod(shown.c_str(), nullptr);
    return !shown.empty();
  }
  if (IsBinary(t.kind)) {
    if (shown.rfind("0x", 0) != 0 || shown.size() % 2) return false;
    for (size_t i = 2; i < shown.size(); i += 2)
      v->text += static_cast<char>(std::strtol(shown.substr(i, 2).c_str(), nullptr, 16));
    return true;
  }
  if (IsText(t.kind)) {
    if (shown.size() < 2 || shown.front() != '\'' || shown.back() != '\'') return false;
    for (size_t i = 1; i + 1 < shown.size(); ++i) {
      // The bound leaves room for both hex digits. Adding 3, with the loop's own step, moves past
      // the four characters of the escape.
      if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
        v->text += static_cast<char>(std::strtol(shown.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
      } else {
        v->text += shown[i];
      }
    }
    return true;
  }
  const char* s = shown.c_str();
  int n = 0;
  if (t.kind != Kind::Time) {
    // %n stores how many characters were read and is not counted in the result, so 3 means that
    // the three numbers were found.
    if (std::sscanf(s, "%d-%d-%d%n", &v->y, &v->mo, &v->d, &n) != 3) return false;
    s += n;
    if (t.kind == Kind::Date) return *s == 0;
    if (*s == ' ') ++s;
  }
  if (std::sscanf(s, "%d:%d:%d%n", &v->h, &v->mi, &v->s, &n) != 3) return false;
  s += n;
  if (*s == '.') {
    ++s;
    // The count of digits is kept, so TextOf writes the same text again: ".005" gives 3 digits and
    // 5000000 ns.
    v->fracDigits = static_cast<int>(std::strlen(s));
    if (v->fracDigits > 9) return false;
    v->ns = static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) * Pow10(9 - v->fracDigits);
  }
  return true;
}

namespace {

// "yyyy-mm-dd[ hh:mm:ss[.f]]" or "hh:mm:ss[.f]" into v's fields; false when it is neither.
bool ReadWhen(const std::string& text, bool hasDate, Value* v) {
  const char* s = text.c_str();
  int n = 0;
  *v = Value{};
  if (hasDate) {
    if (std::sscanf(s, "%d-%d-%d%n", &v->y, &v->mo, &v->d, &n) != 3) return false;
    s += n;
    // A date alone is enough and leaves the time at its defaults, so a driver may leave out the
    // time of a Date.
    if (*s == 0) return true;
    if (*s != ' ') return false;
    ++s;
  }
  if (std::sscanf(s, "%d:%d:%d%n", &v->h, &v->mi, &v->s, &n) != 3) return false;
  s += n;
  if (*s == '.') {
    ++s;
    const size_t digits = std::strspn(s, "0123456789");
    if (digits == 0 || digits != std::strlen(s)) return false;
    // Padded on the right to nine digits: ".5" becomes 500000000. Digits past the ninth are
    // accepted only when they are zeros.
    std::string f(s, std::min<size_t>(digits, 9));
    f.resize(9, '0');
    v->ns = static_cast<uint32_t>(std::strtoul(f.c_str(), nullptr, 10));
    return std::string(s + std::min<size_t>(digits, 9)).find_first_not_of('0') == std::string::npos;
  }
  return *s == 0;
}

}  // namespace

bool Matches(const TypeRule& t, const Kept& want, bool gotNull, const std::string& got,
             std::string* why) {
  // Compares what was read back with Keep's prediction, and sets *why only when it returns false.
  // It does not look at want.refused, so the caller has to settle refusals first. The switch goes
  // by the kept value's kind, which can differ from the type's.
  const Value& w = want.value;
  if (w.null || gotNull) {
    if (w.null == gotNull) return true;
    *why = gotNull ? "NULL read back" : "a value read back where NULL is kept";
    return false;
  }
  switch (w.kind) {
    case Kind::Integer:
    case Kind::Exact: {
      Dec d, e;
      if (!ParseDec(got, &d)) {
        *why = "not a plain decimal text";
        return false;
      }
      ParseDec(w.text, &e);
      // Compared as numbers, digit by digit, so "1.50" matches 1.5 and no digit is lost to a
      // double.
      if (Compare(d, e) == 0) return true;
      *why = "another number";
      return false;
    }
    case Kind::Approx: {
      // A text of 15 digits may name a number past a double's range (DBL_MAX's): read wider.
      char* end = nullptr;
      const long double x = std::strtold(got.c_str(), &end);
      if (got.empty() || *end != 0) {
        *why = "not a number's text";
        return false;
      }
      const double xd = std::strtod(got.c_str(), nullptr);
      // A single is compared after both sides are narrowed to float, so extra digits in the
      // driver's text do no harm.
      if (t.single ? static_cast<float>(xd) == static_cast<float>(w.real) : xd == w.real) return true;
      if (want.neighbour && !t.single &&
          (xd == std::nextafter(w.real, HUGE_VAL) || xd == std::nextafter(w.real, -HUGE_VAL)))
        return true;
      // The slack is relative: 15 digits allow a difference of 1e-14 of the value, and for a kept
      // zero it is 0. A type of 17 digits or more gets none, as that many digits name a double
      // exactly.
      const int digits = t.affinity ? 15 : t.size;
      if (digits < 17 && std::fabs(x - static_cast<long double>(w.real)) <=
                             std::fabs(static_cast<long double>(w.real)) * std::pow(10.0L, 1 - digits))
        return true;
      *why = "another number";
      return false;
    }
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp: {
      Value r;
      if (!ReadWhen(got, w.kind != Kind::Time, &r)) {
        *why = "not a date or time's text";
        return false;
      }
      const bool same = r.y == w.y && r.mo == w.mo && r.d == w.d && r.h == w.h && r.mi == w.mi &&
                        r.s == w.s && r.ns == w.ns;
      // A Time ignores the date fields. A Date also passes with a time written after it, provided
      // that time is midnight. Fractions are compared in nanoseconds, so ".5" equals ".500".
      if (w.kind == Kind::Time) {
        if (r.h == w.h && r.mi == w.mi && r.s == w.s && r.ns == w.ns) return true;
      } else if (w.kind == Kind::Date) {
        if (r.y == w.y && r.mo == w.mo && r.d == w.d && r.h == 0 && r.mi == 0 && r.s == 0 && r.ns == 0)
          return true;
      } else if (same) {
        return true;
      }
      *why = "another date or time";
      return false;
    }
    default:
      // Text and binary must agree byte for byte, padding included, so a missing trailing blank is
      // a mismatch.
      if (got == w.text) return true;
      *why = got.size() != w.text.size()
                 ? "length " + std::to_string(got.size()) + " for " + std::to_string(w.text.size())
                 : "other bytes";
      return false;
  }
}

}  // namespace vtr::roadgen
