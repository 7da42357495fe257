// convert.h - conversion of RowSet cells to ODBC C types (GetColumn, GetResultColumn,
// BoundTarget, CharToNumber, CharToDecimal, CopyToBuffer, DefaultCType, CTypeName).
//
// Every read path (bound columns at SQLFetch and in the rows of SQLExtendedFetch,
// SQLGetData whole and in pieces, output parameters) converts a cell by GetColumn, which
// follows ODBC 2.x's conversion table (convert.cpp, kConversions): the cell's source kind
// (character, binary, numeric, date, time, timestamp) and the class of the C type decide
// whether the conversion exists (07006 when not) and how a text or bytes that do not fit
// are answered: cut with 01004 (texts, bytes; the fraction of a number's text; a
// timestamp's fraction from 20 bytes on), or 22003 (the whole digits of a number, a date's
// text below 11 bytes, a time's below 9, a timestamp's below 20, the binary form of a
// number, date or time longer than the buffer). A fixed cell's kind is its own; a text
// cell's is its column's SQL type where the text is a value of that kind (a numeric
// literal or an infinity for a number, the literal of its kind for a date), else character;
// bytes are binary.
//
// GetColumn writes one cell into an application buffer as the requested C type with the
// length indicator and the ODBC answers: 0; 1 with 19 (01004) when a text or bytes were
// cut (the indicator holds the full length), or a number's fraction or a time's part was
// dropped; -1 with 58 (22003) when a value does not fit its target, 59 (22005) for a text
// that is not a number, 60 (22008) for a text that is no date, time or timestamp literal
// (blanks around it allowed, every field of its full width), 49 (07006) for a conversion
// that does not exist; 100 when SQLGetData has nothing more of the cell. Texts and bytes
// can be read in pieces: each call continues where the previous one stopped, and one that
// has room for a character delivers one (a byte read as text may come in single
// hexadecimal digits).
//
// Invariants:
// - Nothing is written past the buffer length for texts and bytes, and fixed-size targets
//   get exactly their size (4, 2, 1, 8, 6 or 16 bytes; the bookmark 4 or 8). Indicators
//   are SQLLEN and written whole.
// - Every integer target has a full range check (unsigned targets refuse negatives);
//   floating values are compared in double, NaN never converts to an integer, and a
//   finite double beyond the float range never becomes a float.
// - A double's text is the shortest that reads back as the same double, a REAL's the
//   shortest that reads back as the same float.
// - Numbers are formatted and read without the C library's locale.
// - Trace lines pass arguments of the width their format names.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "client/objects.h"
#include "driver/rowset.h"
#include "driver/sqlstate.h"

namespace vtr {

// C type 99: the default C type of the column's SQL type.
inline constexpr int16_t kCTypeDefault = SQL_C_DEFAULT;
// The bookmark as an ODBC 3 application on 64 bits asks for it (SQL_C_UBIGINT).
inline constexpr int16_t kCTypeBookmark64 = SQL_C_UBIGINT;
// Timestamp fractions are nanoseconds; a scale above 9 prints 9 digits.
inline constexpr int kMaxFractionDigits = 9;

// What GetColumn writes one cell into.
struct ColumnTarget {
  uint16_t column;  // 1-based; 0 is the bookmark
  int16_t cType;    // 99: DefaultCType of the SQL type
  int16_t sqlType;  // used without a descriptor (output parameters)
  int16_t scale;    // used without a descriptor (output parameters)
  void* value;
  SQLLEN bufferLength;
  SQLLEN* indicator;  // may be null
};

// One cell of rows (row from 0) into target. descriptor: the result column's description
// (its SQL type and scale), or null for an output parameter (the target's). The answer as
// in the file comment; errors are set on stmt.
int16_t GetColumn(Stmt* stmt, uint16_t row, const ColumnTarget& target, const RowSet* rows,
                  const ColumnDescriptor* descriptor);

// The description of result column `column` (1-based), or null (the bookmark, a column
// beyond the result).
const ColumnDescriptor* ResultColumnOf(const Stmt* stmt, uint16_t column);
// Row r of a bound column: its value and indicator at the binding's stride (row-wise by
// the statement's bind type, else column-wise: a fixed-length C type steps by its own
// size, character and binary data by the buffer length).
ColumnTarget BoundTarget(const Stmt* stmt, const ColBind& b, uint32_t r);
// One cell of the statement's held rows (stmt->fetchBlock) for a result column: GetColumn
// with the column's description.
int16_t GetResultColumn(Stmt* stmt, uint16_t row, const ColumnTarget& target);

// Where a converter writes; error is set when the answer is not 0.
struct ConvTarget {
  void* value;
  SQLLEN bufferLength;
  SQLLEN* indicator;
  ErrorCode error;
};

// Copies length bytes (and a zero when addTerminator); the indicator gets length. When
// they do not fit: not truncationAllowed -> 58, -1; otherwise as many as fit (the
// terminator kept), 19, 1 (a buffer length of 0 writes nothing). A negative buffer length
// is 21. *copied (optional) gets the source bytes written.
int16_t CopyToBuffer(const void* source, size_t length, bool addTerminator, bool truncationAllowed,
                     ConvTarget& out, size_t* copied = nullptr);

// A numeric literal in text[0..length) (ending early at a zero byte): blanks, one sign,
// digits with at most one point, an exponent, blanks. Its whole part: 0 with *value, 59
// when it is not such a number, 58 outside lowest..highest. A fraction that is not zero is
// dropped with *truncated set; without truncated such a text is 59.
ErrorCode CharToNumber(const char* text, size_t length, int64_t lowest, int64_t highest,
                       int64_t* value, bool* truncated = nullptr);
// A decimal floating-point number of any length, a leading '$' skipped, blanks around it
// allowed; 58 for a value beyond double (one below its smallest magnitude is 0), 59 for
// anything else.
ErrorCode CharToDecimal(const char* text, size_t length, double* value);

int16_t DefaultCType(int16_t sqlType);
const char* CTypeName(int16_t cType);  // "SQL_C_CHAR" ... "{unknown type}"

}  // namespace vtr
