// results.h - result description and column binding: SQLNumResultCols, SQLDescribeCol,
// SQLColAttributes and SQLBindCol (prefix *Handler, ResultCopyText).
//
// The column descriptors come from DRV_DescribeColumns once per result (StmtGetColDescs);
// SQLNumResultCols asks again on every call, so a statement whose result changed
// (SQLMoreResults) never shows stale columns.
//
// Invariants:
// - Texts (names, labels) are copied with the ODBC rule: cut to the buffer size - 1 with
//   a terminator, 19 (answer 1) when cut, and the whole length in the length output.
// - SQLULEN and SQLLEN outputs are written in all 8 bytes; 16-bit outputs in 2.
// - The bookmark column 0 binds as SQL_C_ULONG (4 bytes) or, for 64-bit applications of
//   ODBC 3, SQL_C_UBIGINT (8 bytes), and only when the driver keeps bookmarks.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string_view>

#include "client/objects.h"

namespace vtr {

// Column length answered for a long column whose descriptor says 0.
inline constexpr SQLLEN kLongColumnLength = 2147483646;

// Copies text with the ODBC truncation rule into buffer (size bytes with the zero); a
// null buffer only reports the length. 0, or 1 with 19 set on stmt when cut.
int16_t ResultCopyText(Stmt* stmt, std::string_view text, char* buffer, SQLLEN size,
                       SQLLEN* fullLength);

int16_t NumResultColsHandler(Stmt* stmt, SQLSMALLINT* count);
int16_t DescribeColHandler(Stmt* stmt, SQLUSMALLINT column, char* name, SQLSMALLINT nameMax,
                           SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
int16_t ColAttributesHandler(Stmt* stmt, SQLUSMALLINT column, SQLUSMALLINT attribute,
                             SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                             SQLLEN* number);
int16_t BindColHandler(Stmt* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* indicator);

}  // namespace vtr
