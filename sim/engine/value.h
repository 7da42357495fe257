// value.h - one cell value of the stand-in engine (prefix none; namespace vtr::sim).
//
// A Value is what SQLite stores: NULL, a 64-bit integer, a double, a text or a blob. Number
// texts are written and read with std::to_chars / std::from_chars, never through the C
// locale, so a fixture reads the same on every machine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vtr::sim {

enum class ValueType : uint8_t { Null, Integer, Real, Text, Blob };

struct Value {
  ValueType type = ValueType::Null;
  int64_t i = 0;
  double r = 0;
  std::string s;  // text or blob bytes

  static Value Null() { return {}; }
  static Value Int(int64_t v) { Value x; x.type = ValueType::Integer; x.i = v; return x; }
  static Value Real(double v) { Value x; x.type = ValueType::Real; x.r = v; return x; }
  static Value Text(std::string v) { Value x; x.type = ValueType::Text; x.s = std::move(v); return x; }
  static Value Blob(std::string v) { Value x; x.type = ValueType::Blob; x.s = std::move(v); return x; }

  bool IsNull() const { return type == ValueType::Null; }
  bool IsNumber() const { return type == ValueType::Integer || type == ValueType::Real; }
  // Bytes this value holds in memory, for the bound on materialised results.
  size_t Bytes() const { return sizeof(Value) + s.size(); }
};

// Shortest text that reads back as the same double; fixed notation between 1e-10 and 1e20,
// else "d.dddE+nn". Integral values print without a point.
std::string NumberText(double v);
std::string IntegerText(int64_t v);
// Reads a whole number text (blanks around allowed): an integer when it fits int64 and has
// no point or exponent, else a double. False when the text is not a number.
bool ParseNumber(std::string_view text, Value& out);
// A value as text: a number's shortest text (NumberText, IntegerText), else its bytes (empty
// for NULL).
std::string ValueText(const Value& v);
// The number v is or its text reads as (ParseNumber), as a double; false when it is none.
bool NumberOf(const Value& v, double& out);

}  // namespace vtr::sim
