// decimal.cpp - the exact decimal texts of DECIMAL columns and their collation.
#include "engine/decimal.h"

#include <sqlite3.h>

#include <algorithm>

namespace vtr::sim {

namespace {

// A number's digits without leading or trailing zeros: value = 0.digits * 10^exp.
struct Digits {
  bool neg = false;
  std::string digits;  // empty for zero
  long exp = 0;
};

std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool Parse(std::string_view s, Digits& d, const DecimalTextBounds& bounds = {}) {
  s = Trim(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.neg = s[i++] == '-';
  long intLen = 0;
  bool point = false, any = false;
  std::string digits;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (digits.size() > bounds.maxDigits) return false;
      digits += c;
      any = true;
      if (!point) ++intLen;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) eneg = s[i++] == '-';
    long e = 0;
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && e <= bounds.maxExponent) {
      e = e * 10 + (s[i++] - '0');
    }
    if (i == b || e > bounds.maxExponent) return false;
    intLen += eneg ? -e : e;
  }
  if (i != s.size()) return false;
  size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, lead);
  intLen -= static_cast<long>(lead);
  digits.erase(std::min(digits.find_last_not_of('0') + 1, digits.size()));
  d.digits = digits;
  d.exp = digits.empty() ? 0 : intLen;
  if (digits.empty()) d.neg = false;
  return true;
}

int CompareMagnitude(const Digits& a, const Digits& b) {
  if (a.digits.empty() || b.digits.empty()) {
    return a.digits.empty() == b.digits.empty() ? 0 : a.digits.empty() ? -1 : 1;
  }
  if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
  int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Collate(void*, int na, const void* a, int nb, const void* b) {
  return CompareDecimalTexts(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                             std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

}  // namespace

std::string ExactDecimalColumn(int precision, int scale) {
  return std::string(kExactDecimalType) + std::to_string(precision) + "," + std::to_string(scale) +
         ") COLLATE " + kExactDecimal;
}

std::string PlainDecimalType(std::string upperDecl) {
  if (upperDecl.rfind(kExactDecimalType, 0) == 0) upperDecl.erase(7, kExactDecimalType.size() - 8);
  return upperDecl;
}

bool RoundDecimalText(std::string_view number, int scale, std::string& out,
                      const DecimalTextBounds& bounds) {
  Digits d;
  if (scale < 0 || scale > 255 || !Parse(number, d, bounds)) return false;
  // The digits before the point and the kept decimals, then rounded on the first dropped one.
  long intLen = d.exp;
  std::string digits = d.digits;
  if (intLen < 0) {
    digits.insert(0, static_cast<size_t>(-intLen), '0');
    intLen = 0;
  }
  size_t keep = static_cast<size_t>(intLen) + static_cast<size_t>(scale);
  if (digits.size() < keep) digits.append(keep - digits.size(), '0');
  bool up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  for (size_t k = keep; up && k-- > 0;) {
    up = digits[k] == '9';
    digits[k] = up ? '0' : static_cast<char>(digits[k] + 1);
  }
  if (up) {
    digits.insert(0, 1, '1');
    ++intLen;
  }
  std::string whole = digits.substr(0, static_cast<size_t>(intLen));
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  out = (d.neg && digits.find_first_not_of('0') != std::string::npos) ? "-" : "";
  out += whole;
  if (scale > 0) out += "." + digits.substr(static_cast<size_t>(intLen));
  return true;
}

DecimalFit StoredDecimal(std::string_view number, int precision, int scale, std::string& out,
                         const DecimalTextBounds& bounds) {
  if (!RoundDecimalText(number, scale, out, bounds)) return DecimalFit::NotANumber;
  size_t start = out[0] == '-' ? 1 : 0;
  size_t point = out.find('.');
  size_t whole = (point == std::string::npos ? out.size() : point) - start;
  if (out.compare(start, whole, "0") == 0) whole = 0;
  return static_cast<int>(whole) > precision - scale ? DecimalFit::TooWide : DecimalFit::Fits;
}

int CompareDecimalTexts(std::string_view a, std::string_view b) {
  Digits x, y;
  bool nx = Parse(a, x), ny = Parse(b, y);
  if (!nx || !ny) {
    if (nx != ny) return nx ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (x.neg != y.neg) return x.neg ? -1 : 1;
  int m = CompareMagnitude(x, y);
  return x.neg ? -m : m;
}

bool LiteralNeedsText(std::string_view number) {
  Digits d;
  if (!Parse(number, d) || d.digits.size() <= 15) return false;
  bool integral = number.find_first_of(".eE") == std::string_view::npos;
  return !(integral && number.size() <= 18);
}

bool UnaryAfter(const Token* prev) {
  return prev == nullptr || (prev->type == TokType::Punct && !prev->IsPunct(")"));
}

bool RegisterExactDecimal(sqlite3* db) {
  return sqlite3_create_collation_v2(db, kExactDecimal, SQLITE_UTF8, nullptr, Collate, nullptr) ==
         SQLITE_OK;
}

}  // namespace vtr::sim
