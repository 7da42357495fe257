// textarg.h - text arguments that come with a length (cli_TextArg).
//
// The ODBC entry points pass texts with a length: SQL_NTS (-3) means the text runs to its
// terminating zero; a length of 0 or more counts bytes, and the text also ends at a zero
// byte inside them (a C string cannot carry one further). A null text is empty. SQLINTEGER
// lengths (SQLPrepare, SQLExecDirect, SQLNativeSql) are taken whole, never cut to 16 bits,
// so a long statement can never run shortened; texts beyond kMaxTextArgBytes and negative
// lengths other than SQL_NTS answer 25 (S1090). SQLSMALLINT lengths pass through the same
// routine, their type bounds them.
#pragma once
#include <sql.h>

#include <cstdint>
#include <string>

#include "driver/sqlstate.h"

namespace vtr {

inline constexpr int64_t kMaxTextArgBytes = int64_t{16} << 20;  // 16 MiB

// 0 with the text in out, or 25 (out empty).
ErrorCode cli_TextArg(const char* text, SQLINTEGER length, std::string* out);

}  // namespace vtr
