// value.cpp - number texts of the stand-in engine, locale-free.
#include "engine/value.h"

#include <charconv>
#include <cmath>

namespace vtr::sim {

// Converts between numbers and their texts. NumberText passes integral doubles to IntegerText, and
// ValueText picks between the two by type. In the other direction NumberOf leans on ParseNumber
// for whatever is not already a number.
std::string IntegerText(int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string NumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "~" : "-~";
  // Also turns negative zero into a plain "0".
  if (v == 0) return "0";
  // The bound stays below 2^63, about 9.22e18, so the cast cannot overflow.
  if (v == std::trunc(v) && std::fabs(v) < 9.2e18) return IntegerText(static_cast<int64_t>(v));
  char buf[400];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a >= 1e-10 && a < 1e20) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  std::string s(buf, r.ptr);
  for (auto& c : s) {
    if (c == 'e') c = 'E';
  }
  return s;
}

bool ParseNumber(std::string_view text, Value& out) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  if (b == e) return false;
  std::string_view t = text.substr(b, e - b);
  if (t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  // A text without point or exponent is tried as int64 first, which keeps all its digits;
  // 9223372036854775808 overflows and falls through to the double.
  bool plain = t.find_first_of(".eE") == std::string_view::npos;
  if (plain) {
    int64_t iv = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), iv);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
      out = Value::Int(iv);
      return true;
    }
  }
  // from_chars does not take a leading "." or "-."; add the zero it needs.
  std::string tmp;
  if (t[0] == '.' || (t.size() > 1 && t[0] == '-' && t[1] == '.')) {
    tmp = t[0] == '-' ? "-0" + std::string(t.substr(1)) : "0" + std::string(t);
    // t now views tmp, so tmp has to outlive the parse below.
    t = tmp;
  }
  double dv = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), dv);
  // from_chars also reads "inf" and "nan", which isfinite turns away; the pointer test refuses
  // "12abc".
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(dv)) return false;
  out = Value::Real(dv);
  return true;
}

std::string ValueText(const Value& v) {
  if (v.type == ValueType::Integer) return IntegerText(v.i);
  if (v.type == ValueType::Real) return NumberText(v.r);
  return v.s;
}

// NULL has an empty s, so it ends as false. Integers past 2^53 may round: 9007199254740993 becomes
// 9007199254740992.
bool NumberOf(const Value& v, double& out) {
  if (v.type == ValueType::Integer) {
    out = static_cast<double>(v.i);
    return true;
  }
  if (v.type == ValueType::Real) {
    out = v.r;
    return true;
  }
  Value n;
  if (!ParseNumber(v.s, n)) return false;
  out = n.type == ValueType::Integer ? static_cast<double>(n.i) : n.r;
  return true;
}

}  // namespace vtr::sim
