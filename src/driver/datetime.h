// datetime.h - parsers of the date, time and timestamp literals of ODBC escapes and of
// parameter texts (prefix ut_Parse).
//
// Texts look like '1997-03-04', 13:05:09 or '1997-03-04 05:06:07.25': an optional leading
// single quote is skipped, each number is read as a decimal integer up to the first
// character that is not a digit, and the parts that are missing read as 0. Besides the
// value, each parser answers whether the text names a real date or time (month 1-12, day
// within its month, hour 0-23, minute 0-59, second 0-61), so that a driver can refuse a bad
// literal with "22008" instead of handing a made-up value to the database.
//
// Timestamp fractions are nanoseconds: the digits after the point are a decimal fraction
// of a second, cut or padded to nine digits ('.5' is 500,000,000, '.05' is 50,000,000).
#pragma once
#include <cstdint>

namespace vtr {

struct SqlDate {
  uint16_t year, month, day;
};

struct SqlTime {
  uint16_t hour, minute, second;
};

struct SqlTimestamp {
  uint16_t year, month, day, hour, minute, second;
  uint32_t fraction;  // nanoseconds
};

// Each fills *out (never left partly undefined; a null text gives all zeros) and answers
// true when the text is a valid date, time or timestamp. A null out is allowed for a pure
// validity check.
bool ut_ParseDate(SqlDate* out, const char* text);
bool ut_ParseTime(SqlTime* out, const char* text);
bool ut_ParseTimestamp(SqlTimestamp* out, const char* text);

// Whether the fields name a real date (year up to 9999) or time of day, by the rules above:
// a date or timestamp parameter that does not is refused (22008), never sent.
bool ut_ValidDate(unsigned year, unsigned month, unsigned day);
bool ut_ValidTime(unsigned hour, unsigned minute, unsigned second);

// Days of month (1-12) in year under the Gregorian rules; 0 for a month out of range.
int ut_DaysInMonth(unsigned year, unsigned month);

}  // namespace vtr
