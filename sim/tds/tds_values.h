// tds_values.h - the Transact-SQL stand-in's value layouts and exact codecs (prefix tds;
// namespace vtr::sim::tds), shared by every face of the T-SQL core.
//
// Layouts (64-bit safe, no long): money is a 64-bit count of 1/10,000 split into a signed high
// and an unsigned low word; smallmoney one int32 of 1/10,000; datetime {days from 1900-01-01,
// ticks of 1/300 s since midnight}; smalldatetime {days, minutes} as two uint16; numeric
// {precision, scale, sign byte 1 = positive 0 = negative, then the magnitude big-endian}.
// Stored forms in SQLite: money and smallmoney an INTEGER of 1/10,000; numeric and decimal up
// to 18 digits an INTEGER scaled by 10^scale, above that the canonical text; datetime the text
// 'YYYY-MM-DD HH:MM:SS.mmm' (milliseconds that are whole ticks, rounded to 1/300 s),
// smalldatetime 'YYYY-MM-DD HH:MM:00'. Every codec checks its range: a value out of range is a
// conversion error, never a wrapped or rounded-away value.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace vtr::sim::tds {

// Server column types as the faces describe them.
enum : int {
  kImage = 34,
  kText = 35,
  kVarBinary = 37,
  kIntN = 38,
  kVarChar = 39,
  kBinary = 45,
  kChar = 47,
  kTinyInt = 48,
  kBit = 50,
  kSmallInt = 52,
  kInt = 56,
  kSmallDateTime = 58,
  kReal = 59,
  kMoney = 60,
  kDateTime = 61,
  kFloat = 62,
  kDecimal = 106,
  kNumeric = 108,
  kSmallMoney = 122,
};

struct Money {
  int32_t high = 0;
  uint32_t low = 0;
};
struct Money4 {
  int32_t value = 0;
};
struct DateTime8 {
  int32_t days = 0;
  int32_t ticks = 0;
};
struct DateTime4 {
  uint16_t days = 0;
  uint16_t minutes = 0;
};
constexpr int kMaxNumericBytes = 33;
struct Numeric {
  uint8_t precision = 18, scale = 0;
  uint8_t array[kMaxNumericBytes] = {};
};
static_assert(sizeof(Money) == 8 && sizeof(DateTime8) == 8 && sizeof(DateTime4) == 4);

// A column type as the T-SQL core reads a declared type (or infers one for an expression).
struct TdsType {
  int code = kVarChar;
  int32_t length = 0;  // bytes of the native form (characters for char types)
  int precision = 0, scale = 0;
};
// Reads a declared type written by the DDL rewrite ("INT", "CHAR(5)", "NUMERIC(38,10)", ...);
// false when it is not one of ours.
bool TypeFromDecl(std::string_view decl, TdsType& out);
// The type of an expression column from its first non-NULL value.
TdsType TypeOfValue(const Value& v);
const char* TypeName(int code);

// Exact decimal text <-> scaled integer: "12.3456" with scale 4 -> 123456. False on a bad text,
// more fraction digits than scale (unless round), or a value beyond 18 digits.
bool ScaledFromText(std::string_view text, int scale, bool round, int64_t& out);
std::string TextFromScaled(int64_t v, int scale);
// A canonical decimal text of at most precision digits with scale fraction digits.
bool CanonicalDecimal(std::string_view text, int precision, int scale, std::string& out);

Money MoneyFromScaled(int64_t v);
int64_t ScaledFromMoney(const Money& m);

// Datetime texts: accepted 'YYYY-MM-DD[ HH:MM[:SS[.fff]]]', '/' for '-', and ':fff' for the
// fraction; years 1753-9999 for datetime, 1900-2079-06-06 for smalldatetime.
bool DateTimeFromText(std::string_view text, DateTime8& out);
bool SmallDateTimeFromText(std::string_view text, DateTime4& out);
std::string TextFromDateTime(const DateTime8& d);
std::string TextFromSmallDateTime(const DateTime4& d);
bool DateTimeFromSmall(const DateTime4& s, DateTime8& out);

struct DateParts {
  int year = 1900, quarter = 1, month = 1, dayofyear = 1, day = 1, week = 1, weekday = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Months 1-12, weekday 1 = Sunday.
DateParts Crack(const DateTime8& d);

// The stored value for a column of type t from a client value; answers 0 or the server's
// conversion message number (241 datetime, 8114 other conversions, 220/8115 overflow). A text
// of a time of day alone is a DATETIME on 1900-01-01, as both servers store it. With
// scaleErrors (Sybase's arithabort numeric_truncation on) a NUMERIC or DECIMAL value with
// digits other than 0 past the column's scale answers 241 too (ScaleErrorText says it); without
// it they are rounded half away from zero.
int StoreValue(const TdsType& t, const Value& in, Value& out, bool scaleErrors = false);
// Sybase's text of that refusal for the value in.
std::string ScaleErrorText(const Value& in);
// The native bytes of a stored value for a column of type t (empty on NULL); answers 0 or a
// message number.
int NativeOf(const TdsType& t, const Value& stored, std::string& out);
// The text a face shows for native bytes of type code (dbconvert to a character type).
bool NativeToText(int code, const uint8_t* data, size_t len, int scale, std::string& out);
// Native bytes of type code back to a value (money and numeric as their exact decimal text,
// dates as their text); null data is NULL. False when the bytes hold no value of the type.
bool ValueOfNative(int code, const uint8_t* data, size_t len, Value& out);
// A value in the native form of t; false on a failed or overflowing conversion.
bool NativeOfValue(const Value& v, const TdsType& t, std::string& out);
// Native bytes of type code in the native form of t: what ValueOfNative and then NativeOfValue
// give (false when either fails), without the value between where the bytes are already that
// form. Null data is NULL: true with out empty.
bool NativeToNative(int code, const uint8_t* data, size_t len, const TdsType& t,
                    std::string& out);

}  // namespace vtr::sim::tds
