// sqlbuild.h - building SQL and connect strings from outside input (prefix SB_).
//
// Drivers never paste a client's text into SQL or a connect string as it is. These routines
// give the safe forms: a single-quoted literal with its quotes doubled, a check that a
// database name is a plain identifier before it goes into a "use" statement, a check that a
// parameter text is a number before it is written into SQL, ODBC brace quoting of connect-
// string values, and a splice that puts text the driver built into rebuilt client SQL at a
// marker (client text itself is never used as a template).
//
// Every routine refuses a zero byte inside its input: a C string would end there.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vtr {

// "'" + text with every ' doubled + "'". False (out cleared) when text holds a zero byte.
bool SB_QuoteLiteral(std::string_view text, std::string* out);

// A plain identifier: a letter or "_" first, then letters, digits, "_", "$" or "#" (ASCII
// only), at most maxLength characters (default 128). Null, empty or anything else: false.
inline constexpr size_t kMaxIdentifierLength = 128;
bool SB_IsIdentifier(const char* text, size_t maxLength = kMaxIdentifierLength);

// A decimal number as SQL writes it: optional sign, digits with at most one point (at least
// one digit), optional exponent (e or E, optional sign, digits). No blanks, at most 64
// characters. Null or anything else: false.
inline constexpr size_t kMaxNumberLength = 64;
bool SB_IsNumber(const char* text);

// A connect-string value: as it is when it holds none of ; { } = and no leading or trailing
// blank; otherwise "{" + value with every "}" doubled + "}". False (out cleared) when the
// value holds a zero byte.
bool SB_BraceValue(std::string_view value, std::string* out);
// "key=value" with the value quoted as above (key must be a plain keyword: letters, digits,
// blanks, "_" and "-"); false when either is refused.
bool SB_ConnectPair(std::string_view key, std::string_view value, std::string* out);

// Replaces the first occurrence of marker in text with insert; false (out untouched) when
// the marker is missing or empty.
bool SB_Splice(std::string_view text, std::string_view marker, std::string_view insert,
               std::string* out);

}  // namespace vtr
