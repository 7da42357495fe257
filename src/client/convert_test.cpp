// convert_test.cpp - conversion of RowSet cells to C types: one table of
// (cell, C type, buffer length) -> (answer, error, bytes written, indicator), reading in
// pieces, bookmarks, and the range checks of GetColumn.
#include "client/convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <ctime>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/objects.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Output buffers are filled with this byte before a read, so a byte past the expected ones that no
// longer holds it must have been written by the call.
constexpr unsigned char kSentinel = 0xDE;
// Starting value of an indicator before a read. It differs from SQL_NULL_DATA and from any length
// expected here, so finding it afterwards means the call left the indicator alone.
constexpr SQLLEN kIndicatorSentinel = static_cast<SQLLEN>(0xDEADBEEFDEADBEEFull);

// Copies the object's own bytes in host order, so an expected value can be compared with a raw
// buffer. The deduced type sets the length: B(int32_t{5}) is 4 bytes and B(1.5) is 8, which is why
// table rows spell out the integer type.
template <class T>
std::string B(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// The added zero counts in the string's size, so comparing with Z("hel") checks four bytes,
// terminator included. Z("") is a single zero byte, not an empty expectation.
std::string Z(const char* text) {
  return std::string(text) + '\0';
}  // text and its zero

// One cell of a one-row, one-column row set.
struct Cell {
  // Decides how OneCell stores raw: as a plain copy for fixed types, through RS_SetBytes for texts
  // and byte strings.
  int32_t type;
  uint32_t width;   // declared width for text and byte types
  std::string raw;  // the value: fixed types as their bytes, texts and bytes as content
  // When set, raw is not read at all; OneCell only marks the row's indicator.
  bool null = false;
};

// The parameter type of these helpers must match the column type, because B turns it directly into
// the cell's bytes. The width stays 0, as only text and byte types declare one.
Cell Int32(int32_t v) {
  return {CT_INTEGER, 0, B(v)};
}
Cell UInt32(uint32_t v) {
  return {CT_UINTEGER, 0, B(v)};
}
Cell Int16(int16_t v) {
  return {CT_SMALLINT, 0, B(v)};
}
Cell Int8(int8_t v) {
  return {CT_TINYINT, 0, B(v)};
}
Cell UInt8(uint8_t v) {
  return {CT_UTINYINT, 0, B(v)};
}
Cell Real(float v) {
  return {CT_REAL, 0, B(v)};
}
Cell Dbl(double v) {
  return {CT_DOUBLE, 0, B(v)};
}
// The default width of 32 has to hold the content; the longest texts given without a width here
// have 30 characters. Longer ones, such as the 603-character number, are passed as CT_LONGTEXT
// with width 0.
Cell Text(const std::string& v, int32_t type = CT_CSTRING, uint32_t width = 32) {
  return {type, width, v};
}
// Declares exactly the content's length as the width. A literal converted to std::string ends at
// its first zero byte, so content with a zero in it must be passed as a std::string built with an
// explicit length, as in the "long binary" row.
Cell Bytes(const std::string& v, int32_t type = CT_BINARY) {
  return {type, static_cast<uint32_t>(v.size()), v};
}
// The fields are stored unchecked, which lets the "date fields clamped" row build a month of 100
// and see it printed as 99.
Cell Date(int16_t y, uint16_t m, uint16_t d) {
  return {CT_DATE, 0, B(RsDate{y, m, d})};
}
Cell Time(uint16_t h, uint16_t m, uint16_t s) {
  return {CT_TIME, 0, B(RsTime{h, m, s})};
}
// A fixed moment, 2001-02-03 04:05:06, whose fields all differ, so two swapped fields would show
// in the result. The fraction counts billionths of a second: 500000000 is half a second and 1
// prints as .000000001.
Cell Stamp(uint32_t fraction) {
  return {CT_TIMESTAMP, 0, B(RsTimestamp{2001, 2, 3, 4, 5, 6, fraction})};
}

// Owns a row set holding one cell.
struct OneCell {
  // Zeroed first, then set up by RS_Init in the constructor and released by RS_Free in the
  // destructor.
  RowSet rows{};
  // Builds the row set by hand: the column's type and width are filled in before RS_AllocColumn
  // gets the column, and the value is stored only after that, because it needs the allocated data
  // and indicators. The EXPECT checks report a failed step but do not stop the constructor.
  explicit OneCell(const Cell& cell) {
    EXPECT_EQ(RS_Init(&rows, 1), ERR_SUCCESS);
    RowSetColumn& col = rows.columns[0];
    col.type = cell.type;
    uint32_t width = 0;
    // The width stored in the column is the one RS_CellWidth computes, not the declared one, since
    // a cell may need room beyond its content.
    EXPECT_TRUE(RS_CellWidth(cell.type, cell.width, &width));
    col.width = width;
    EXPECT_EQ(RS_AllocColumn(&col, 1), ERR_SUCCESS);
    rows.columnCount = 1;
    rows.rowsAllocated = 1;
    rows.rowCount = 1;
    if (cell.null) {
      // -1 marks the value as NULL. The data bytes are left as allocated, since a reader must look
      // at the indicator first.
      col.indicators[0] = -1;
    } else if (RS_TypeInfo(cell.type).width != 0 && cell.type != CT_LONGTEXT &&
               cell.type != CT_LONGBINARY) {
      // Fixed types lie in the cell as their plain bytes, so raw must be exactly one value of the
      // column's type; the helpers ensure this by building it with B.
      std::memcpy(col.data, cell.raw.data(), cell.raw.size());
      // A fixed value that is not NULL has 0 here rather than a length, as its type already gives
      // the size.
      col.indicators[0] = 0;
    } else {
      // Texts and byte strings are stored by RS_SetBytes, which gets content and length
      // separately. The two long types are named in the condition above, so they come here
      // whatever width RS_TypeInfo reports for them.
      EXPECT_EQ(RS_SetBytes(&rows, 0, 0, cell.raw.data(), cell.raw.size()), ERR_SUCCESS);
    }
  }
  // Also runs when an ASSERT leaves the test early, so a failed row does not leak its row set.
  ~OneCell() { RS_Free(&rows); }
};

// One row of the table: the cell and request that go into GetColumn, then everything the call must
// leave behind. Rows are filled by position, so a new field belongs at the end with a default, as
// scale and sqlType have.
struct ConvCase {
  // Shown through SCOPED_TRACE when a check fails. Nothing looks a row up by it, so it need not be
  // unique.
  const char* name;
  Cell cell;
  int16_t cType;
  // The length told to GetColumn, not the size of the real buffer, which is 64 bytes in each case.
  // It may therefore be 0 or negative, and a write past it is still caught by the fill bytes.
  SQLLEN bufferLength;
  // 0 when the whole value was delivered, 1 when something was delivered or measured but part was
  // lost, -1 when the conversion was refused.
  int16_t answer;
  ErrorCode error;      // on the statement when the answer is not 0
  std::string written;  // exact bytes written at the start of the buffer
  SQLLEN indicator;     // kIndicatorSentinel: not written
  // Fraction digits of a timestamp column: a fraction of 500000000 prints as .500 with scale 3 and
  // as .5 with scale 0. An int here, narrowed to uint16_t for the descriptor, so 65535 is the
  // largest usable value.
  int scale = 0;
  int16_t sqlType = 0;  // the column's described type
};

constexpr int16_t kUnknownCType = SQL_C_GUID;  // not one this library converts
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The name the piecewise tests use to say that a call must leave the indicator as it was.
const SQLLEN kUntouched = kIndicatorSentinel;

// Rows that answer -1 expect no byte written. Their indicator is -1, or the full length when only
// the buffer was too small. Numbers differ from text here: 12345 into 3 bytes is refused with
// indicator 5, because cut digits would read as another number. 2.75 into 3 bytes gives "2." and a
// zero with answer 1 and indicator 4, since only fraction digits are lost. Range limits come in
// pairs, one value just inside and one just outside, so a changed comparison fails a row.
const ConvCase kCases[] = {
    // text to numbers
    {"text 12x to long", Text("12x"), SQL_C_LONG, 4, -1, ERR_22005, "", -1},
    {"text ' 42 ' to long", Text(" 42 "), SQL_C_LONG, 4, 0, 0, B(int32_t{42}), 4},
    {"text INT_MIN to long", Text("-2147483648"), SQL_C_LONG, 4, 0, 0, B(INT32_MIN), 4},
    {"text 2^31 to long", Text("2147483648"), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    // the 64-bit types (a PostgreSQL count(*) arrives as text)
    {"text 2^40 to sbigint", Text("1099511627776"), SQL_C_SBIGINT, 8, 0, 0,
     B(int64_t{1099511627776}), 8},
    {"text INT64_MIN to sbigint", Text("-9223372036854775808"), SQL_C_SBIGINT, 8, 0, 0,
     B(INT64_MIN), 8},
    {"text 2^63 to sbigint", Text("9223372036854775808"), SQL_C_SBIGINT, 8, -1, ERR_22003, "",
     -1},
    {"text -1 to ubigint", Text("-1"), SQL_C_UBIGINT, 8, -1, ERR_22003, "", -1},
    {"int -5 to sbigint", Int32(-5), SQL_C_SBIGINT, 8, 0, 0, B(int64_t{-5}), 8},
    {"int 7 to ubigint", Int32(7), SQL_C_UBIGINT, 8, 0, 0, B(uint64_t{7}), 8},
    {"double 2^62 to sbigint", Dbl(4611686018427387904.0), SQL_C_SBIGINT, 8, 0, 0,
     B(int64_t{4611686018427387904}), 8},
    {"double 2^63 to sbigint", Dbl(9223372036854775808.0), SQL_C_SBIGINT, 8, -1, ERR_22003, "",
     -1},
    {"null to sbigint", Cell{CT_INTEGER, 0, "", true}, SQL_C_SBIGINT, 8, 0, 0,
     std::string(8, '\0'), -1},
    {"text ULONG max", Text("4294967295"), SQL_C_ULONG, 4, 0, 0, B(UINT32_MAX), 4},
    {"text -1 to ulong", Text("-1"), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"text 32768 to short", Text("32768"), SQL_C_SHORT, 2, -1, ERR_22003, "", -1},
    {"text 65535 to ushort", Text("65535"), SQL_C_USHORT, 2, 0, 0, B(uint16_t{65535}), 2},
    {"text -129 to tinyint", Text("-129"), SQL_C_TINYINT, 1, -1, ERR_22003, "", -1},
    {"text -128 to tinyint", Text("-128"), SQL_C_TINYINT, 1, 0, 0, B(int8_t{-128}), 1},
    {"text 2 to bit", Text("2"), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"text x to bit", Text("x"), SQL_C_BIT, 1, -1, ERR_22005, "", -1},
    {"text 1 to bit", Text("1"), SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"text empty to long", Text(""), SQL_C_LONG, 4, -1, ERR_22005, "", -1},
    {"text 3.5 to double", Text("3.5"), SQL_C_DOUBLE, 8, 0, 0, B(3.5), 8},
    {"text $1.25 to double", Text("$1.25"), SQL_C_DOUBLE, 8, 0, 0, B(1.25), 8},
    {"text -2e3 padded", Text(" -2e3  "), SQL_C_DOUBLE, 8, 0, 0, B(-2000.0), 8},
    {"text 1e999 to double", Text("1e999"), SQL_C_DOUBLE, 8, -1, ERR_22003, "", -1},
    {"text nan to double", Text("nan"), SQL_C_DOUBLE, 8, -1, ERR_22005, "", -1},
    {"text 1e39 to float", Text("1e39"), SQL_C_FLOAT, 4, -1, ERR_22003, "", -1},
    {"text 0.5 to float", Text("0.5"), SQL_C_FLOAT, 4, 0, 0, B(0.5f), 4},
    {"text abc to float", Text("abc"), SQL_C_FLOAT, 4, -1, ERR_22005, "", -1},
    {"text to date", Text("1997-03-04"), SQL_C_DATE, 6, 0, 0, B(RsDate{1997, 3, 4}), 6},
    {"text to unknown", Text("1"), kUnknownCType, 8, -1, ERR_07006, "", -1},
    // text to text and bytes
    {"text fits", Text("hello"), SQL_C_CHAR, 10, 0, 0, Z("hello"), 5},
    {"text cut", Text("hello"), SQL_C_CHAR, 4, 1, ERR_S1004, Z("hel"), 5},
    {"text into 1 byte", Text("hello"), SQL_C_CHAR, 1, 1, ERR_S1004, Z(""), 5},
    {"text length only", Text("hello"), SQL_C_CHAR, 0, 1, ERR_S1004, "", 5},
    {"text negative buffer", Text("hello"), SQL_C_CHAR, -1, -1, ERR_S1009, "", -1},
    {"text to binary cut", Text("hello"), SQL_C_BINARY, 3, 1, ERR_S1004, "hel", 5},
    {"fixed char", Text("ab", CT_CHAR, 8), SQL_C_CHAR, 10, 0, 0, Z("ab"), 2},
    {"long text cut", Text("abcdef", CT_LONGTEXT, 0), SQL_C_CHAR, 4, 1, ERR_S1004, Z("abc"), 6},
    {"varchar2", Text("xyz", CT_VARCHAR2, 10), SQL_C_CHAR, 10, 0, 0, Z("xyz"), 3},
    // bytes
    {"binary to char", Bytes("\x01\xAB"), SQL_C_CHAR, 10, 0, 0, Z("01AB"), 4},
    {"binary to char cut", Bytes("\x01\xAB"), SQL_C_CHAR, 4, 1, ERR_S1004, Z("01A"), 4},
    {"binary to char 2 bytes", Bytes("\x01\xAB"), SQL_C_CHAR, 2, 1, ERR_S1004, Z("0"), 4},
    {"binary to char odd", Bytes("\x01\xAB"), SQL_C_CHAR, 5, 0, 0, Z("01AB"), 4},
    {"binary to char negative", Bytes("\x01\xAB"), SQL_C_CHAR, -2, -1, ERR_S1009, "", -1},
    {"binary fits", Bytes("\x01\xAB"), SQL_C_BINARY, 2, 0, 0, "\x01\xAB", 2},
    {"binary cut", Bytes("\x01\xAB"), SQL_C_BINARY, 1, 1, ERR_S1004, "\x01", 2},
    {"binary to long", Bytes("\x01\xAB"), SQL_C_LONG, 4, -1, ERR_07006, "", -1},
    {"varbin1 to char", Bytes("\xFF", CT_VARBIN1), SQL_C_CHAR, 8, 0, 0, Z("FF"), 2},
    {"long binary", Bytes(std::string("\x00\x10", 2), CT_LONGBINARY), SQL_C_CHAR, 8, 0, 0,
     Z("0010"), 4},
    // integers
    {"int max to char", Int32(INT32_MAX), SQL_C_CHAR, 20, 0, 0, Z("2147483647"), 10},
    // a number's whole digits that do not fit are 22003, never cut
    {"int to char cut", Int32(12345), SQL_C_CHAR, 3, -1, ERR_22003, "", 5},
    {"int to char of its length", Int32(12345), SQL_C_CHAR, 5, -1, ERR_22003, "", 5},
    {"double fraction cut", Dbl(2.75), SQL_C_CHAR, 3, 1, ERR_S1004, Z("2."), 4},
    {"double whole digits", Dbl(-2.75), SQL_C_CHAR, 2, -1, ERR_22003, "", 5},
    {"double exponent", Dbl(1e300), SQL_C_CHAR, 5, -1, ERR_22003, "", 6},
    {"int -1 to ulong", Int32(-1), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"int -1 to ushort", Int32(-1), SQL_C_USHORT, 2, -1, ERR_22003, "", -1},
    {"int 300 to tinyint", Int32(300), SQL_C_TINYINT, 1, -1, ERR_22003, "", -1},
    {"int 300 to short", Int32(300), SQL_C_SHORT, 2, 0, 0, B(int16_t{300}), 2},
    {"int 70000 to short", Int32(70000), SQL_C_SHORT, 2, -1, ERR_22003, "", -1},
    {"int 70000 to ushort", Int32(70000), SQL_C_USHORT, 2, -1, ERR_22003, "", -1},
    {"int 2 to bit", Int32(2), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"int to binary", Int32(7), SQL_C_BINARY, 4, 0, 0, B(int32_t{7}), 4},
    {"int to short binary", Int32(7), SQL_C_BINARY, 3, -1, ERR_22003, "", 4},
    {"int to date", Int32(1), SQL_C_DATE, 6, -1, ERR_07006, "", -1},
    {"int to double", Int32(-7), SQL_C_DOUBLE, 8, 0, 0, B(-7.0), 8},
    {"uint max to long", UInt32(UINT32_MAX), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"uint max to ulong", UInt32(UINT32_MAX), SQL_C_ULONG, 4, 0, 0, B(UINT32_MAX), 4},
    {"uint max to char", UInt32(UINT32_MAX), SQL_C_CHAR, 11, 0, 0, Z("4294967295"), 10},
    {"short -5 to ulong", Int16(-5), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"short -5 to long", Int16(-5), SQL_C_LONG, 4, 0, 0, B(int32_t{-5}), 4},
    {"tinyint -1 to char", Int8(-1), SQL_C_CHAR, 4, 0, 0, Z("-1"), 2},
    {"utinyint 255 to tinyint", UInt8(255), SQL_C_TINYINT, 1, -1, ERR_22003, "", -1},
    // The ODBC 2 signed and unsigned tiny integers: as SQL_C_TINYINT, each in its own range.
    {"short -7 to stinyint", Int16(-7), SQL_C_STINYINT, 1, 0, 0, B(int8_t{-7}), 1},
    {"short 200 to stinyint", Int16(200), SQL_C_STINYINT, 1, -1, ERR_22003, "", -1},
    {"short 200 to utinyint", Int16(200), SQL_C_UTINYINT, 1, 0, 0, B(uint8_t{200}), 1},
    {"short -7 to utinyint", Int16(-7), SQL_C_UTINYINT, 1, -1, ERR_22003, "", -1},
    {"int 256 to utinyint", Int32(256), SQL_C_UTINYINT, 1, -1, ERR_22003, "", -1},
    {"text 255 to utinyint", Text("255"), SQL_C_UTINYINT, 1, 0, 0, B(uint8_t{255}), 1},
    {"double 127.9 to stinyint", Dbl(127.9), SQL_C_STINYINT, 1, 1, ERR_01004, B(int8_t{127}), 1},
    {"utinyint 255 to short", UInt8(255), SQL_C_SHORT, 2, 0, 0, B(int16_t{255}), 2},
    {"bit 1 to bit", Cell{CT_BIT, 0, B(uint8_t{1})}, SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"ushort to raw", Cell{CT_USMALLINT, 0, B(uint16_t{0xBEEF})}, SQL_C_BINARY, 2, 0, 0,
     B(uint16_t{0xBEEF}), 2},
    // floating point
    {"double 1.0 to char", Dbl(1.0), SQL_C_CHAR, 8, 0, 0, Z("1"), 1},
    {"double 0.1 to char", Dbl(0.1), SQL_C_CHAR, 8, 0, 0, Z("0.1"), 3},
    {"double big to char", Dbl(123456789012345678.0), SQL_C_CHAR, 32, 0, 0,
     Z("123456789012345680"), 18},
    {"double 1e300 to char", Dbl(1e300), SQL_C_CHAR, 32, 0, 0, Z("1e+300"), 6},
    {"double 0.5 to bit", Dbl(0.5), SQL_C_BIT, 1, 1, ERR_01004, B(uint8_t{0}), 1},
    {"double 1.5 to bit", Dbl(1.5), SQL_C_BIT, 1, 1, ERR_01004, B(uint8_t{1}), 1},
    {"double 2 to bit", Dbl(2.0), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"double -0.5 to bit", Dbl(-0.5), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"double NaN to bit", Dbl(kNaN), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"double 1.0 to bit", Dbl(1.0), SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"float 2^31 to long", Real(2147483648.0f), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"float below 2^31 to long", Real(2147483520.0f), SQL_C_LONG, 4, 0, 0, B(int32_t{2147483520}),
     4},
    {"double 2^31-0.1 to long", Dbl(2147483647.9), SQL_C_LONG, 4, 1, ERR_01004, B(INT32_MAX), 4},
    {"double -2^31-0.5 to long", Dbl(-2147483648.5), SQL_C_LONG, 4, 1, ERR_01004, B(INT32_MIN), 4},
    {"real 2.75 to long", Real(2.75f), SQL_C_LONG, 4, 1, ERR_01004, B(int32_t{2}), 4},
    {"double 3 to long", Dbl(3.0), SQL_C_LONG, 4, 0, 0, B(int32_t{3}), 4},
    {"double -2^31-1 to long", Dbl(-2147483649.0), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"double 2^32-1 to ulong", Dbl(4294967295.0), SQL_C_ULONG, 4, 0, 0, B(UINT32_MAX), 4},
    {"double 2^32 to ulong", Dbl(4294967296.0), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"double -1 to ulong", Dbl(-1.0), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"double -1 to ushort", Dbl(-1.0), SQL_C_USHORT, 2, -1, ERR_22003, "", -1},
    {"double 300.7 to tinyint", Dbl(300.7), SQL_C_TINYINT, 1, -1, ERR_22003, "", -1},
    {"double 127.9 to tinyint", Dbl(127.9), SQL_C_TINYINT, 1, 1, ERR_01004, B(int8_t{127}), 1},
    {"double 40000 to short", Dbl(40000.0), SQL_C_SHORT, 2, -1, ERR_22003, "", -1},
    {"double NaN to long", Dbl(kNaN), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"double NaN to float", Dbl(kNaN), SQL_C_FLOAT, 4, -1, ERR_22003, "", -1},
    {"double 1e39 to float", Dbl(1e39), SQL_C_FLOAT, 4, -1, ERR_22003, "", -1},
    {"double 3.25 to float", Dbl(3.25), SQL_C_FLOAT, 4, 0, 0, B(3.25f), 4},
    {"float to double", Real(0.5f), SQL_C_DOUBLE, 8, 0, 0, B(0.5), 8},
    {"double raw", Dbl(1.5), SQL_C_BINARY, 8, 0, 0, B(1.5), 8},
    {"double raw short", Dbl(1.5), SQL_C_BINARY, 4, -1, ERR_22003, "", 8},
    {"double to time", Dbl(1.5), SQL_C_TIME, 6, -1, ERR_07006, "", -1},
    // dates and times
    {"date to char", Date(1997, 3, 4), SQL_C_CHAR, 11, 0, 0, Z("1997-03-04"), 10},
    {"date to char 10", Date(1997, 3, 4), SQL_C_CHAR, 10, -1, ERR_22003, "", 10},
    {"date fields clamped", Date(1997, 100, 4), SQL_C_CHAR, 11, 0, 0, Z("1997-99-04"), 10},
    {"date to date", Date(1997, 3, 4), SQL_C_DATE, 6, 0, 0, B(RsDate{1997, 3, 4}), 6},
    {"date to timestamp", Date(1997, 3, 4), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{1997, 3, 4, 0, 0, 0, 0}), 16},
    {"date to time", Date(1997, 3, 4), SQL_C_TIME, 6, -1, ERR_07006, "", -1},
    {"date raw cut", Date(1997, 3, 4), SQL_C_BINARY, 4, -1, ERR_22003, "", 6},
    {"time to char", Time(13, 5, 9), SQL_C_CHAR, 9, 0, 0, Z("13:05:09"), 8},
    {"time to date", Time(13, 5, 9), SQL_C_DATE, 6, -1, ERR_07006, "", -1},
    {"timestamp scale 3", Stamp(500000000), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06.500"), 23,
     3},
    {"timestamp scale 0", Stamp(0), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06"), 19, 0},
    // a fraction the scale does not show is written all the same, and cut with a warning
    {"timestamp scale 0 fraction", Stamp(500000000), SQL_C_CHAR, 32, 0, 0,
     Z("2001-02-03 04:05:06.5"), 21, 0},
    {"timestamp scale 0 fraction 6", Stamp(398758000), SQL_C_CHAR, 32, 0, 0,
     Z("2001-02-03 04:05:06.398758"), 26, 0},
    {"timestamp scale 3 fraction 9", Stamp(123456789), SQL_C_CHAR, 32, 0, 0,
     Z("2001-02-03 04:05:06.123456789"), 29, 3},
    {"timestamp fraction cut", Stamp(500000000), SQL_C_CHAR, 20, 1, ERR_01004,
     Z("2001-02-03 04:05:06"), 21, 0},
    {"timestamp scale 9", Stamp(1), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06.000000001"), 29,
     9},
    {"timestamp scale capped", Stamp(123456789), SQL_C_CHAR, 40, 0, 0,
     Z("2001-02-03 04:05:06.123456789"), 29, 65535},
    // a timestamp's text needs 20 bytes; from there on its fraction is cut with 01004
    {"timestamp cut", Stamp(0), SQL_C_CHAR, 5, -1, ERR_22003, "", 19},
    {"timestamp into 19", Stamp(7), SQL_C_CHAR, 19, -1, ERR_22003, "", 29},
    {"timestamp fraction cut", Stamp(7), SQL_C_CHAR, 22, 1, ERR_S1004,
     Z("2001-02-03 04:05:06.0"), 29},
    {"timestamp to date", Stamp(7), SQL_C_DATE, 6, 1, ERR_01004, B(RsDate{2001, 2, 3}), 6},
    {"timestamp to time", Stamp(7), SQL_C_TIME, 6, 1, ERR_01004, B(RsTime{4, 5, 6}), 6},
    {"timestamp to time at a whole second", Stamp(0), SQL_C_TIME, 6, 0, 0, B(RsTime{4, 5, 6}),
     6},
    // text cells by their column's SQL type: the kind of value they hold
    {"numeric text to date", Text("12.5"), SQL_C_DATE, 6, -1, ERR_07006, "", -1, 0, SQL_NUMERIC},
    {"bigint text to timestamp", Text("20200102"), SQL_C_TIMESTAMP, 16, -1, ERR_07006, "", -1, 0,
     SQL_BIGINT},
    {"numeric text whole digits", Text("123456.78"), SQL_C_CHAR, 5, -1, ERR_22003, "", 9, 0,
     SQL_NUMERIC},
    {"numeric text fraction cut", Text("123456.78"), SQL_C_CHAR, 8, 1, ERR_S1004, Z("123456."), 9,
     0, SQL_NUMERIC},
    {"numeric text to binary", Text("123.45"), SQL_C_BINARY, 3, -1, ERR_22003, "", 6, 0,
     SQL_NUMERIC},
    {"text in an integer column cut", Text("abc"), SQL_C_CHAR, 2, 1, ERR_S1004, Z("a"), 3, 0,
     SQL_INTEGER},
    {"infinity text to double", Text("Inf"), SQL_C_DOUBLE, 8, 0, 0, B(HUGE_VAL), 8, 0, SQL_REAL},
    {"minus infinity text to float", Text("-Inf"), SQL_C_FLOAT, 4, 0, 0, B(-HUGE_VALF), 4, 0,
     SQL_DOUBLE},
    {"infinity text to long", Text("Inf"), SQL_C_LONG, 4, -1, ERR_22003, "", -1, 0, SQL_REAL},
    // a floating column's text gives the whole part of the binary value it stands for
    {"double text to sbigint", Text("-5.1403110763133798e+17"), SQL_C_SBIGINT, 8, 0, 0,
     B(int64_t{-514031107631337984}), 8, 0, SQL_DOUBLE},
    {"infinity text in a text column", Text("Inf"), SQL_C_DOUBLE, 8, -1, ERR_22005, "", -1, 0,
     SQL_VARCHAR},
    {"date text to time", Text("2020-01-02"), SQL_C_TIME, 6, -1, ERR_07006, "", -1, 0, SQL_DATE},
    {"date text with blanks", Text(" 2020-01-02 "), SQL_C_DATE, 6, 0, 0, B(RsDate{2020, 1, 2}), 6,
     0, SQL_DATE},
    {"time text of short fields", Text("1:2:3"), SQL_C_TIME, 6, -1, ERR_22008, "", -1, 0, SQL_TIME},
    {"date text of short fields", Text("2020-1-2"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"timestamp text of two blanks", Text("2020-01-02  03:04:05"), SQL_C_TIMESTAMP, 16, -1,
     ERR_22008, "", -1},
    {"timestamp to timestamp", Stamp(7), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{2001, 2, 3, 4, 5, 6, 7}), 16},
    {"timestamp to long", Stamp(7), SQL_C_LONG, 4, -1, ERR_07006, "", -1},
    // a number's text into an integer: the whole part, 01004 for a fraction dropped
    {"text 1.5 to long", Text("1.5"), SQL_C_LONG, 4, 1, ERR_01004, B(int32_t{1}), 4},
    {"text 1e5 to long", Text("1e5"), SQL_C_LONG, 4, 0, 0, B(int32_t{100000}), 4},
    {"text 1.5E1 to long", Text("1.5E1"), SQL_C_LONG, 4, 0, 0, B(int32_t{15}), 4},
    {"text 12345e-2 to long", Text("12345e-2"), SQL_C_LONG, 4, 1, ERR_01004, B(int32_t{123}), 4},
    {"text -2.75 to short", Text(" -2.75 "), SQL_C_SHORT, 2, 1, ERR_01004, B(int16_t{-2}), 2},
    {"text 1.000 to long", Text("1.000"), SQL_C_LONG, 4, 0, 0, B(int32_t{1}), 4},
    {"text 5. to long", Text("5."), SQL_C_LONG, 4, 0, 0, B(int32_t{5}), 4},
    {"text .5 to long", Text(".5"), SQL_C_LONG, 4, 1, ERR_01004, B(int32_t{0}), 4},
    {"text 1e-400 to long", Text("1e-400"), SQL_C_LONG, 4, 1, ERR_01004, B(int32_t{0}), 4},
    {"text INT_MAX.9 to long", Text("2147483647.9"), SQL_C_LONG, 4, 1, ERR_01004, B(INT32_MAX), 4},
    {"text 2^31.5 to long", Text("2147483648.5"), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"text 1e10 to long", Text("1e10"), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"text 1e999999999999 to sbigint", Text("1e999999999999"), SQL_C_SBIGINT, 8, -1, ERR_22003,
     "", -1},
    {"text 0e99999 to long", Text("0e99999"), SQL_C_LONG, 4, 0, 0, B(int32_t{0}), 4},
    {"text -0.5 to ulong", Text("-0.5"), SQL_C_ULONG, 4, 1, ERR_01004, B(uint32_t{0}), 4},
    {"text INT64_MIN.0 to sbigint", Text("-9223372036854775808.0"), SQL_C_SBIGINT, 8, 0, 0,
     B(INT64_MIN), 8},
    {"text 1.5.2 to long", Text("1.5.2"), SQL_C_LONG, 4, -1, ERR_22005, "", -1},
    {"text 1e to long", Text("1e"), SQL_C_LONG, 4, -1, ERR_22005, "", -1},
    {"text . to long", Text("."), SQL_C_LONG, 4, -1, ERR_22005, "", -1},
    {"text 1e+ to double", Text("1e+"), SQL_C_DOUBLE, 8, -1, ERR_22005, "", -1},
    // a bit takes 0 to 2 (exclusive)
    {"text 0.5 to bit", Text("0.5"), SQL_C_BIT, 1, 1, ERR_01004, B(uint8_t{0}), 1},
    {"text 1.5 to bit", Text("1.5"), SQL_C_BIT, 1, 1, ERR_01004, B(uint8_t{1}), 1},
    {"text zero with scale to bit", Text("0.0000000000"), SQL_C_BIT, 1, 0, 0, B(uint8_t{0}), 1},
    {"text 1e0 to bit", Text("1e0"), SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"text -0.5 to bit", Text("-0.5"), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"text 2.0 to bit", Text("2.0"), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    // floating targets: below the smallest magnitude is zero, a text of any length reads
    {"text 1E-400 to double", Text("1E-400"), SQL_C_DOUBLE, 8, 0, 0, B(0.0), 8},
    {"text 1E-400 to float", Text("1E-400"), SQL_C_FLOAT, 4, 0, 0, B(0.0f), 4},
    {"text abc to double", Text("abc"), SQL_C_DOUBLE, 8, -1, ERR_22005, "", -1},
    {"long number text to double", Text(std::string(600, '0') + "1.5", CT_LONGTEXT, 0),
     SQL_C_DOUBLE, 8, 0, 0, B(1.5), 8},
    {"long number text to long", Text(std::string(600, '0') + "1.5", CT_LONGTEXT, 0), SQL_C_LONG,
     4, 1, ERR_01004, B(int32_t{1}), 4},
    {"long text not a number to double", Text(std::string(600, '1') + "x", CT_LONGTEXT, 0),
     SQL_C_DOUBLE, 8, -1, ERR_22005, "", -1},
    {"double inf to float", Dbl(HUGE_VAL), SQL_C_FLOAT, 4, 0, 0, B(HUGE_VALF), 4},
    {"double -inf to float", Dbl(-HUGE_VAL), SQL_C_FLOAT, 4, 0, 0, B(-HUGE_VALF), 4},
    {"real inf to float", Real(HUGE_VALF), SQL_C_FLOAT, 4, 0, 0, B(HUGE_VALF), 4},
    // the shortest text that reads back as the same value
    {"double 17 digits to char", Dbl(-0.5317586770103255), SQL_C_CHAR, 32, 0, 0,
     Z("-0.5317586770103255"), 19},
    {"double 0.1+0.2 to char", Dbl(0.1 + 0.2), SQL_C_CHAR, 32, 0, 0, Z("0.30000000000000004"),
     19},
    {"double max to char", Dbl(DBL_MAX), SQL_C_CHAR, 32, 0, 0, Z("1.7976931348623157e+308"), 23},
    {"real 0.1 to char", Real(0.1f), SQL_C_CHAR, 32, 0, 0, Z("0.1"), 3},
    // character values as dates, times and timestamps: a valid literal, else 22008
    {"text timestamp to timestamp", Text("1999-12-31 00:00:01.398758"), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{1999, 12, 31, 0, 0, 1, 398758000}), 16},
    {"text escape ts to timestamp", Text(" {ts '2000-02-29 23:59:59.5'} "), SQL_C_TIMESTAMP, 16,
     0, 0, B(RsTimestamp{2000, 2, 29, 23, 59, 59, 500000000}), 16},
    {"text date to timestamp", Text("1997-03-04"), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{1997, 3, 4, 0, 0, 0, 0}), 16},
    {"text escape d to date", Text("{d '1997-03-04'}"), SQL_C_DATE, 6, 0, 0,
     B(RsDate{1997, 3, 4}), 6},
    {"text timestamp to date", Text("1997-03-04 10:00:00"), SQL_C_DATE, 6, 1, ERR_01004,
     B(RsDate{1997, 3, 4}), 6},
    {"text midnight to date", Text("1997-03-04 00:00:00"), SQL_C_DATE, 6, 0, 0,
     B(RsDate{1997, 3, 4}), 6},
    {"text time to time", Text("12:34:56"), SQL_C_TIME, 6, 0, 0, B(RsTime{12, 34, 56}), 6},
    {"text timestamp to time", Text("1997-03-04 12:34:56"), SQL_C_TIME, 6, 0, 0,
     B(RsTime{12, 34, 56}), 6},
    {"text timestamp fraction to time", Text("1997-03-04 12:34:56.25"), SQL_C_TIME, 6, 1,
     ERR_01004, B(RsTime{12, 34, 56}), 6},
    {"text ten fraction digits", Text("1997-03-04 12:34:56.1234567891"), SQL_C_TIMESTAMP, 16, 1,
     ERR_01004, B(RsTimestamp{1997, 3, 4, 12, 34, 56, 123456789}), 16},
    {"text date to time", Text("1997-03-04"), SQL_C_TIME, 6, -1, ERR_22008, "", -1},
    {"text time to date", Text("12:34:56"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text 1997-02-29 to date", Text("1997-02-29"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text 1900-02-29 to date", Text("1900-02-29"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text 2000-13-01 to date", Text("2000-13-01"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text 24:00:00 to time", Text("24:00:00"), SQL_C_TIME, 6, -1, ERR_22008, "", -1},
    {"text abc to timestamp", Text("abc"), SQL_C_TIMESTAMP, 16, -1, ERR_22008, "", -1},
    {"text date and junk", Text("1997-03-04x"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text escape of another kind", Text("{t '1997-03-04'}"), SQL_C_DATE, 6, -1, ERR_22008, "",
     -1},
    {"text unclosed escape", Text("{d '1997-03-04'"), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    {"text empty to date", Text(""), SQL_C_DATE, 6, -1, ERR_22008, "", -1},
    // an integer's binary form is as wide as its SQL type: a TINYINT in a two-byte cell
    {"tinyint cell of 2 to binary", Int16(-7), SQL_C_BINARY, 1, 0, 0, "\xF9", 1, 0, SQL_TINYINT},
    {"smallint to 1-byte binary", Int16(-7), SQL_C_BINARY, 1, -1, ERR_22003, "", 2, 0,
     SQL_SMALLINT},
    {"tinyint in an int cell", Int32(5), SQL_C_BINARY, 4, 0, 0, "\x05", 1, 0, SQL_TINYINT},
    // NULL cells clear the target and answer 0
    {"null to long", Cell{CT_INTEGER, 0, "", true}, SQL_C_LONG, 4, 0, 0, B(int32_t{0}), -1},
    {"null to char", Cell{CT_CSTRING, 8, "", true}, SQL_C_CHAR, 5, 0, 0, std::string(1, '\0'), -1},
    {"null to timestamp", Cell{CT_TIMESTAMP, 0, "", true}, SQL_C_TIMESTAMP, 16, 0, 0,
     std::string(16, '\0'), -1},
};

// Gives each test its own statement. GetColumn reports errors on it and keeps there how far a cell
// has been read, so calls within one test influence each other unless the test resets that state.
class ConvertTest : public ::testing::Test {
 protected:
  // Zeroed, so there is no error, bookmarks are off and no read is in progress when a test begins.
  Stmt stmt{};
  // The signature is the one member a zeroed statement lacks for these tests.
  void SetUp() override { stmt.signature = kStmtSignature; }
};

// Runs every row against a fresh one-cell row set and a fresh 64-byte buffer, then checks the
// answer, the error, the indicator, the bytes written and the bytes that must not be written.
TEST_F(ConvertTest, CellToCTypeTable) {
  // The counters may already hold counts from earlier tests in the same process, so the check at
  // the end compares against these starting values instead of zero.
  const uint64_t textCuts = ut_BoundCount("convert.text_cut");
  const uint64_t digitCuts = ut_BoundCount("convert.digits_cut");
  for (const ConvCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OneCell one(c.cell);
    ColumnDescriptor desc{};
    desc.scale = static_cast<uint16_t>(c.scale);
    desc.sqlType = c.sqlType;
    // Larger than any bufferLength in the table, the highest being 40, so a conversion that
    // ignores its limit usually lands in fill bytes where the loop below sees it.
    std::vector<unsigned char> buffer(64, kSentinel);
    SQLLEN indicator = kIndicatorSentinel;
    // One statement serves all rows, so the error of the row before must be wiped; otherwise a
    // call that sets none would appear to have failed.
    stmt.error = 0;
    // A row that cuts its value leaves a read in progress on column 1. Without this call the next
    // row would be taken as a request for the rest of that value, or for a cell already finished.
    StmtClearLeftover(&stmt);
    // Columns count from 1 here, while the row passed to GetColumn below counts from 0.
    ColumnTarget target{1, c.cType, 0, 0, buffer.data(), c.bufferLength, &indicator};
    int16_t rc = GetColumn(&stmt, 0, target, &one.rows, &desc);
    EXPECT_EQ(rc, c.answer);
    // A warning is reported in the same place as an error, so rows answering 1 compare their code
    // too. A row answering 0 must leave no code, whatever its error field says.
    EXPECT_EQ(stmt.error, c.answer == 0 ? ERR_SUCCESS : c.error);
    EXPECT_EQ(indicator, c.indicator);
    // Guards the comparison below from reading past the buffer if a row expects more than 64
    // bytes.
    ASSERT_LE(c.written.size(), buffer.size());
    // Built with an explicit length, so zero bytes inside numbers and after texts are compared as
    // well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), c.written.size()), c.written);
    // nothing beyond what was expected: no 4-byte target gets 8 bytes, no text overruns
    for (size_t i = c.written.size(); i < buffer.size(); ++i) {
      // ASSERT ends the whole test at the first overwritten byte, which avoids up to 64 failures
      // for one overrun. The rows after it are then not run.
      ASSERT_EQ(buffer[i], kSentinel) << "byte " << i << " overwritten";
    }
  }
  // The table reaches both cuts to the application's buffer: a text's, a number's digits.
  EXPECT_EQ(ut_BoundCount("convert.text_cut") > textCuts, ut_ChecksOn());
  // Comparing with ut_ChecksOn() covers both settings: with checks on the count must have grown,
  // with checks off it must not have.
  EXPECT_EQ(ut_BoundCount("convert.digits_cut") > digitCuts, ut_ChecksOn());
}

// First reads an integer with the default C type, then checks the mapping function alone.
TEST_F(ConvertTest, DefaultCTypeFollowsTheSqlType) {
  OneCell one(Int32(42));
  int32_t value = 0;
  SQLLEN indicator = 0;
  ColumnDescriptor desc{};
  // With kCTypeDefault the descriptor is what tells GetColumn the type: SQL_INTEGER leads to a
  // 4-byte integer, as the indicator confirms.
  desc.sqlType = SQL_INTEGER;
  // The buffer length is 0 although four bytes are expected. A fixed-size target has its size from
  // its type, so the length given for it is not consulted.
  ColumnTarget target{1, kCTypeDefault, 0, 0, &value, 0, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, target, &one.rows, &desc), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(indicator, 4);

  struct {
    int16_t sql, c;
  } const map[] = {{SQL_CHAR, SQL_C_CHAR},           {SQL_DECIMAL, SQL_C_CHAR},
                   {SQL_BIGINT, SQL_C_CHAR},         {SQL_SMALLINT, SQL_C_SHORT},
                   {SQL_FLOAT, SQL_C_DOUBLE},        {SQL_REAL, SQL_C_FLOAT},
                   {SQL_TIMESTAMP, SQL_C_TIMESTAMP}, {SQL_BIT, SQL_C_BIT},
                   {SQL_VARBINARY, SQL_C_BINARY},    {1234, 1234}};
  // DECIMAL and BIGINT default to text, and a type that has no mapping, such as 1234, comes back
  // unchanged instead of giving an error.
  for (auto m : map) EXPECT_EQ(DefaultCType(m.sql), m.c) << m.sql;
}

// A sequence of SQLGetData calls on one cell.
struct Piece {
  // May change from one call to the next, which is how the tests check that a different type ends
  // the cell.
  int16_t cType;
  int16_t answer;
  std::string written;
  // The length left before this call, not the length delivered by it. Ten characters read three at
  // a time give 10, 7, 4, 1.
  SQLLEN indicator;
};

// Plays a list of calls against one cell. The row set is built and the leftover cleared only once,
// before the loop, so the position reached by one call is what the next one starts from.
// bufferLength applies to every call and must not exceed the 16 bytes of the local buffer.
void ReadPieces(Stmt* stmt, const Cell& cell, SQLLEN bufferLength,
                const std::vector<Piece>& pieces) {
  OneCell one(cell);
  StmtClearLeftover(stmt);
  int n = 0;
  for (const Piece& p : pieces) {
    SCOPED_TRACE("call " + std::to_string(++n));
    // A new buffer for each call, so bytes from the piece before cannot pass for newly delivered
    // ones.
    std::vector<char> buffer(16, static_cast<char>(kSentinel));
    SQLLEN indicator = kIndicatorSentinel;
    ColumnTarget target{1, p.cType, 0, 0, buffer.data(), bufferLength, &indicator};
    // No descriptor is passed, so these reads must work from the cell's own type and the requested
    // C type.
    EXPECT_EQ(GetColumn(stmt, 0, target, &one.rows, nullptr), p.answer);
    EXPECT_EQ(std::string(buffer.data(), p.written.size()), p.written);
    EXPECT_EQ(indicator, p.indicator);
  }
}

// A buffer of 4 holds three characters and the terminator, so ten characters take four calls: 3 +
// 3 + 3 + 1. The last piece answers 0, and only the call after it answers 100, leaving buffer and
// indicator alone.
TEST_F(ConvertTest, TextInPieces) {
  ReadPieces(&stmt, Text("abcdefghij"), 4,
             {{SQL_C_CHAR, 1, Z("abc"), 10},
              {SQL_C_CHAR, 1, Z("def"), 7},
              {SQL_C_CHAR, 1, Z("ghi"), 4},
              {SQL_C_CHAR, 0, Z("j"), 1},
              {SQL_C_CHAR, 100, "", kUntouched}});
}

// Each byte becomes two hex digits, and a piece may end between them. With a buffer of 4, the
// bytes 01 AB give "01A" first; the "B" must come from the second half of the byte already begun,
// so the position has to count digits and not bytes.
TEST_F(ConvertTest, BinaryAsTextInPiecesKeepsTheRest) {
  ReadPieces(&stmt, Bytes("\x01\xAB"), 4,
             {{SQL_C_CHAR, 1, Z("01A"), 4},
              {SQL_C_CHAR, 0, Z("B"), 1},
              {SQL_C_CHAR, 100, "", kUntouched}});
  // a buffer of two holds one digit: each call delivers one
  ReadPieces(&stmt, Bytes("\x01\xAB"), 2,
             {{SQL_C_CHAR, 1, Z("0"), 4},
              {SQL_C_CHAR, 1, Z("1"), 3},
              {SQL_C_CHAR, 1, Z("A"), 2},
              {SQL_C_CHAR, 0, Z("B"), 1},
              {SQL_C_CHAR, 100, "", kUntouched}});
}

// Every value read with SQLGetData in pieces of every buffer size, from the smallest that
// holds one unit (a byte, or a character and its terminator) up to the whole: each call
// advances, the indicators count down what is left, and the pieces make the whole value.
TEST_F(ConvertTest, PiecewiseReadsAdvanceAtEveryBufferSize) {
  // Has a zero byte, both sides of 0x80 and 0xFF, so a reader that stops at a zero or treats bytes
  // as signed would fail. The explicit length keeps the leading zero from ending the string.
  const std::string bytes("\x00\x01\x7F\x80\xAB\xFF\x10", 7);
  const Cell cells[] = {Text("abcdefghij"), Text("xyz", CT_VARCHAR2, 10),
                        Text("0123456789", CT_LONGTEXT, 0), Bytes(bytes),
                        Bytes(bytes, CT_LONGBINARY), Bytes(std::string(1, '\x5A'))};
  for (const Cell& cell : cells) {
    for (const int16_t cType : {SQL_C_CHAR, SQL_C_BINARY}) {
      OneCell one(cell);
      // Only byte cells read as characters turn into hex digits. A text cell keeps its bytes in
      // both C types, the difference there being the terminator.
      const bool hex = cType == SQL_C_CHAR && (cell.type == CT_BINARY || cell.type == CT_LONGBINARY);
      std::string whole;
      // The unsigned type matters for the shift below: 0xAB >> 4 is 10, while a negative char
      // would give an index before the digit string.
      for (unsigned char b : cell.raw) {
        if (!hex) {
          whole += static_cast<char>(b);
          continue;
        }
        // High half first: 0xAB adds 'A' and then 'B'.
        whole += "0123456789ABCDEF"[b >> 4];
        whole += "0123456789ABCDEF"[b & 15];
      }
      // Character pieces give up one byte of the buffer to the terminator, binary pieces use all
      // of it.
      const SQLLEN term = cType == SQL_C_CHAR ? 1 : 0;
      // For "abcdefghij" this runs from 2 to 11 as characters and from 1 to 10 as binary. The
      // largest size takes the whole value in one call, the smallest takes one unit per call.
      for (SQLLEN size = 1 + term; size <= static_cast<SQLLEN>(whole.size()) + term; ++size) {
        SCOPED_TRACE(std::string(CTypeName(cType)) + " " + cell.raw + " buffer " +
                     std::to_string(size));
        // The round before has read this same cell to its end, so without clearing, the first call
        // would answer no data.
        StmtClearLeftover(&stmt);
        std::string read;
        // Starts as "more to come" so that the loop makes its first call.
        int16_t rc = 1;
        for (int calls = 0; rc == 1; ++calls) {
          // Each call must deliver at least one unit, so more calls than units means the position
          // is stuck. Without this limit such a read would loop forever.
          ASSERT_LE(calls, static_cast<int>(whole.size())) << "the read does not advance";
          // Allocated at exactly the size announced, so a byte too many falls outside the vector,
          // where a memory checker can notice it.
          std::vector<char> buffer(static_cast<size_t>(size));
          SQLLEN indicator = kIndicatorSentinel;
          ColumnTarget target{1, cType, 0, 0, buffer.data(), size, &indicator};
          rc = GetColumn(&stmt, 0, target, &one.rows, nullptr);
          ASSERT_TRUE(rc == 0 || rc == 1) << rc;
          // read still holds only the earlier pieces at this point, so the difference is what was
          // left when the call began.
          EXPECT_EQ(indicator, static_cast<SQLLEN>(whole.size() - read.size()));
          // The indicator says how much was left, not how much arrived. With 7 left and a
          // character buffer of 4, min(7, 3) gives the 3 characters to append, without the
          // terminator.
          const size_t got = std::min(static_cast<size_t>(indicator),
                                      static_cast<size_t>(size - term));
          EXPECT_GT(got, 0u);
          read.append(buffer.data(), got);
        }
        EXPECT_EQ(read, whole);
        char tail[4];
        ColumnTarget after{1, cType, 0, 0, tail, sizeof tail, nullptr};
        // Once the last piece is delivered the cell stays finished, and asking again is no error.
        // A null indicator pointer is accepted here.
        EXPECT_EQ(GetColumn(&stmt, 0, after, &one.rows, nullptr), kRcNoData);
      }
    }
  }
}

// A time read as a timestamp gets the current date.
TEST_F(ConvertTest, TimeAsTimestampGetsTheCurrentDate) {
  // Builds the expected timestamp: today's local date with the time of the cells below. tm_year
  // counts from 1900 and tm_mon from 0, hence the two additions.
  auto today = [] {
    const time_t now = std::time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    return RsTimestamp{static_cast<int16_t>(local.tm_year + 1900),
                       static_cast<uint16_t>(local.tm_mon + 1),
                       static_cast<uint16_t>(local.tm_mday), 13, 5, 9, 0};
  };
  // The same time as a TIME value, as plain text and as an ODBC escape; all three must give the
  // same timestamp.
  for (const Cell& cell : {Time(13, 5, 9), Text("13:05:09"), Text("{t '13:05:09'}")}) {
    SCOPED_TRACE(cell.raw);
    OneCell one(cell);
    StmtClearLeftover(&stmt);
    const RsTimestamp before = today();
    RsTimestamp got{};
    SQLLEN indicator = 0;
    ColumnTarget target{1, SQL_C_TIMESTAMP, 0, 0, &got, sizeof got, &indicator};
    EXPECT_EQ(GetColumn(&stmt, 0, target, &one.rows, nullptr), 0);
    const RsTimestamp after = today();  // the date may turn between the two
    // Accepts either date, so the test does not fail when midnight passes during the call.
    // Comparing bytes works because the 16 bytes of RsTimestamp are all taken by its fields.
    EXPECT_TRUE(B(got) == B(before) || B(got) == B(after));
    EXPECT_EQ(indicator, 16);
  }
}

// Binary pieces have no terminator: the buffer of 4 takes four characters, where a character read
// would take three.
TEST_F(ConvertTest, TextAsBinaryInPieces) {
  ReadPieces(&stmt, Text("abcdef"), 4,
             {{SQL_C_BINARY, 1, "abcd", 6},
              {SQL_C_BINARY, 0, "ef", 2},
              {SQL_C_BINARY, 100, "", kUntouched}});
}

// There is no descriptor here, so the default type in the second call cannot come from the column.
// It has to come from the read already in progress.
TEST_F(ConvertTest, LongBinaryInPiecesWithDefaultCType) {
  ReadPieces(&stmt, Bytes(std::string("\x10\x20\x30", 3), CT_LONGBINARY), 2,
             {{SQL_C_BINARY, 1, "\x10\x20", 3},
              {kCTypeDefault, 0, "\x30", 1},  // 99 continues with the first call's type
              {SQL_C_BINARY, 100, "", kUntouched}});
}

TEST_F(ConvertTest, AnotherCTypeOrAFixedValueEndsTheCell) {
  // "def" is still unread when the type changes. The request for another C type does not start the
  // value over and does not deliver the rest; it answers 100.
  ReadPieces(&stmt, Text("abcdef"), 4,
             {{SQL_C_CHAR, 1, Z("abc"), 6}, {SQL_C_BINARY, 100, "", kUntouched}});
  // A fixed value is delivered whole by the first call, so a second call for it has nothing left
  // to give.
  ReadPieces(&stmt, Int32(5), 4,
             {{SQL_C_LONG, 0, B(int32_t{5}), 4}, {SQL_C_LONG, 100, "", kUntouched}});
}

TEST_F(ConvertTest, RangeChecksOfColumnAndRow) {
  OneCell one(Int32(1));
  int32_t value = 0;
  SQLLEN indicator = kIndicatorSentinel;
  // The row set has one column, so column 2 is the first number out of range.
  ColumnTarget beyond{2, SQL_C_LONG, 0, 0, &value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, beyond, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1002);

  ColumnTarget first{1, SQL_C_LONG, 0, 0, &value, 4, &indicator};
  // Row 1 is the second row of a row set that has one. Apart from the error, the indicator is set
  // to SQL_NULL_DATA, so a caller who only looks at it does not take old data for a value.
  EXPECT_EQ(GetColumn(&stmt, 1, first, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_24000);
  EXPECT_EQ(indicator, SQL_NULL_DATA);

  // Column and row are valid here, leaving the missing value pointer as the only reason to refuse.
  ColumnTarget noValue{1, SQL_C_LONG, 0, 0, nullptr, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, noValue, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1009);
}

TEST_F(ConvertTest, Bookmarks) {
  OneCell one(Int32(1));
  // Both members start with all bits set, so a write wider than requested changes either the upper
  // half of value or the member after it.
  struct Out {
    uint64_t value;
    uint64_t after;
  } out{~0ull, ~0ull};
  SQLLEN indicator = kIndicatorSentinel;
  // Column 0 asks for the row's bookmark instead of a cell. It is refused with the same error as a
  // column out of range as long as the statement has bookmarks off.
  ColumnTarget b32{0, SQL_C_ULONG, 0, 0, &out.value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, b32, &one.rows, nullptr), -1);  // bookmarks off
  EXPECT_EQ(stmt.error, ERR_S1002);

  stmt.cursorState.useBookmarks = 1;
  // For row 0 the bookmark is this start position itself, so 41 is what both reads below must
  // return.
  stmt.cursorState.rowsetStart = 41;
  EXPECT_EQ(GetColumn(&stmt, 0, b32, &one.rows, nullptr), 0);
  uint32_t low;
  // Copies just the four bytes a SQL_C_ULONG covers, which keeps them apart from the half that
  // must not change.
  std::memcpy(&low, &out.value, 4);
  EXPECT_EQ(low, 41u);
  EXPECT_EQ(out.value >> 32, 0xFFFFFFFFull);  // 4 bytes, no more
  EXPECT_EQ(indicator, 4);

  // Reads the same bookmark again with no StmtClearLeftover in between: unlike a cell, it is not
  // used up by the first read.
  ColumnTarget b64{0, kCTypeBookmark64, 0, 0, &out.value, 8, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, b64, &one.rows, nullptr), 0);
  EXPECT_EQ(out.value, 41u);
  EXPECT_EQ(out.after, ~0ull);
  EXPECT_EQ(indicator, 8);

  // A signed long is as wide as the accepted unsigned one, but the bookmark takes only its own C
  // types and answers with ERR_S1003.
  ColumnTarget wrong{0, SQL_C_LONG, 0, 0, &out.value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, wrong, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1003);
}

TEST_F(ConvertTest, CorruptLengthWordIsAnErrorNotARead) {
  OneCell one(Text("abc", CT_VARCHAR1, 4));
  // Overwritten after OneCell has stored a valid length. The first byte of this cell is its
  // length, so GetColumn must compare it with the cell's width before copying; otherwise it would
  // read far beyond the three characters stored.
  one.rows.columns[0].data[0] = 200;  // claims 200 bytes in a 5-byte cell
  char buffer[8] = {};
  SQLLEN indicator = 0;
  ColumnTarget target{1, SQL_C_CHAR, 0, 0, buffer, sizeof buffer, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, target, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1000);
}

// Whole numbers against a range whose two ends both belong to it: with -10 to 10, "10" passes and
// "11" gives ERR_22003. Text that is no number gives ERR_22005 instead.
TEST(CharToNumberTest, LimitsAndSyntax) {
  struct {
    const char* text;
    // INT64_MIN has no positive counterpart in int64_t, so a reader that collects digits first and
    // negates afterwards must treat it specially. The 23-digit text does not fit 64 bits at all
    // and must be seen as out of range, not wrap round into it.
    int64_t lowest, highest;
    ErrorCode rc;
    int64_t value;
  } const cases[] = {
      {"0", 0, 1, 0, 0},
      {"-0", 0, 1, 0, 0},
      {"+7", -10, 10, 0, 7},
      {"10", -10, 10, 0, 10},
      {"11", -10, 10, ERR_22003, 0},
      {"-10", -10, 10, 0, -10},
      {"-11", -10, 10, ERR_22003, 0},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, 0, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, ERR_22003, 0},
      {"99999999999999999999999", INT32_MIN, INT32_MAX, ERR_22003, 0},
      {"1 2", -10, 10, ERR_22005, 0},
      {"--1", -10, 10, ERR_22005, 0},
      {"  ", -10, 10, ERR_22005, 0},
      {"\t5\r\n", -10, 10, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set to a value no case expects, so a call that returns 0 without storing its result fails
    // the comparison.
    int64_t v = 12345;
    EXPECT_EQ(CharToNumber(c.text, std::strlen(c.text), c.lowest, c.highest, &v), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
  // the length bounds the text: "12" of "123"
  int64_t v = 0;
  EXPECT_EQ(CharToNumber("123", 2, 0, 1000, &v), 0);
  EXPECT_EQ(v, 12);
}

// All cases use the range -1000 to 999. The limit applies to the number after its exponent is
// worked out: "9.99e2" is 999 and passes, "1e3" is 1000 and does not. Fractions drop toward zero,
// so "-1.5" gives -1, and "25e-1" is 2.5 and gives 2 with truncated set.
TEST(CharToNumberTest, FractionsAndExponents) {
  struct {
    const char* text;
    ErrorCode rc;
    int64_t value;
    bool truncated;
  } const cases[] = {
      {"1.5", 0, 1, true},          {"-1.5", 0, -1, true},        {"1e2", 0, 100, false},
      {"1.25e1", 0, 12, true},      {"25e-1", 0, 2, true},        {"0.000", 0, 0, false},
      {"00012.000", 0, 12, false},  {"1e-9", 0, 0, true},         {"9.99e2", 0, 999, false},
      {"1000.5", ERR_22003, 0, false}, {"1e3", ERR_22003, 0, false}, {"1.e1", 0, 10, false},
      {"e1", ERR_22005, 0, false},  {"1e1.5", ERR_22005, 0, false}, {"1 .5", ERR_22005, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = 12345;
    // Starts as the opposite of the expected flag, so the function has to store it in both
    // directions, false included.
    bool truncated = !c.truncated;
    EXPECT_EQ(CharToNumber(c.text, std::strlen(c.text), -1000, 999, &v, &truncated), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(truncated, c.truncated);
    }
  }
  // without a place to say so, a fraction that would be dropped is no integer
  int64_t v = 0;
  // The fifth argument is the last one here, so the loss could not be reported and the text is
  // refused. "1.0" still passes, as dropping a zero fraction loses nothing.
  EXPECT_EQ(CharToNumber("1.5", 3, 0, 10, &v), ERR_22005);
  EXPECT_EQ(CharToNumber("1.0", 3, 0, 10, &v), 0);
  EXPECT_EQ(v, 1);
}

TEST(CharToDecimalTest, LengthsAndForms) {
  double d = 0;
  // a text of any length reads: a number of 513 digits is beyond double, zeros are zero
  std::string longText(513, '1');
  // 513 ones are about 1.1e512, far above the largest double of about 1.8e308. It is the value
  // that is refused, not the length, as the 2000 zeros after it show.
  EXPECT_EQ(CharToDecimal(longText.data(), longText.size(), &d), ERR_22003);
  std::string zeros(2000, '0');
  EXPECT_EQ(CharToDecimal(zeros.data(), zeros.size(), &d), 0);
  EXPECT_EQ(d, 0.0);
  // 1403 characters that mean 2.5: neither the leading nor the trailing zeros may use up a limited
  // digit buffer or change the result.
  std::string padded = std::string(700, '0') + "2.5" + std::string(700, '0');
  EXPECT_EQ(CharToDecimal(padded.data(), padded.size(), &d), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(CharToDecimal(".5", 2, &d), 0);
  EXPECT_EQ(d, 0.5);
  // Too small for a double counts as zero and not as an error, while too large is refused two
  // checks later. The comparison accepts zero of either sign.
  EXPECT_EQ(CharToDecimal("-1e-400", 7, &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(CharToDecimal("-1e400", 6, &d), ERR_22003);
  // Hexadecimal numbers and "inf" are forms the C function strtod accepts, so the syntax has to be
  // checked separately from the conversion.
  EXPECT_EQ(CharToDecimal("0x10", 4, &d), ERR_22005);
  EXPECT_EQ(CharToDecimal("inf", 3, &d), ERR_22005);
  EXPECT_EQ(CharToDecimal("1.5e", 4, &d), ERR_22005);
  // A currency sign may come first, followed by the number's own sign.
  EXPECT_EQ(CharToDecimal("$-3", 3, &d), 0);
  EXPECT_EQ(d, -3.0);
}

}  // namespace
}  // namespace vtr
