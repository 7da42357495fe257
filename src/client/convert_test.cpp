// convert_test.cpp - conversion of RowSet cells to C types: one table of
// (cell, C type, buffer length) -> (answer, error, bytes written, indicator), reading in
// pieces, bookmarks, and the range checks of GetColumn.
#include "client/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/objects.h"
#include "util/alloc.h"

namespace vtr {
namespace {

constexpr unsigned char kSentinel = 0xDE;
constexpr SQLLEN kIndicatorSentinel = static_cast<SQLLEN>(0xDEADBEEFDEADBEEFull);

template <class T>
std::string B(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string Z(const char* text) {
  return std::string(text) + '\0';
}  // text and its zero

// One cell of a one-row, one-column row set.
struct Cell {
  int32_t type;
  uint32_t width;   // declared width for text and byte types
  std::string raw;  // the value: fixed types as their bytes, texts and bytes as content
  bool null = false;
};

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
Cell Text(const std::string& v, int32_t type = CT_CSTRING, uint32_t width = 32) {
  return {type, width, v};
}
Cell Bytes(const std::string& v, int32_t type = CT_BINARY) {
  return {type, static_cast<uint32_t>(v.size()), v};
}
Cell Date(int16_t y, uint16_t m, uint16_t d) {
  return {CT_DATE, 0, B(RsDate{y, m, d})};
}
Cell Time(uint16_t h, uint16_t m, uint16_t s) {
  return {CT_TIME, 0, B(RsTime{h, m, s})};
}
Cell Stamp(uint32_t fraction) {
  return {CT_TIMESTAMP, 0, B(RsTimestamp{2001, 2, 3, 4, 5, 6, fraction})};
}

// Owns a row set holding one cell.
struct OneCell {
  RowSet rows{};
  explicit OneCell(const Cell& cell) {
    EXPECT_EQ(RS_Init(&rows, 1), ERR_SUCCESS);
    RowSetColumn& col = rows.columns[0];
    col.type = cell.type;
    uint32_t width = 0;
    EXPECT_TRUE(RS_CellWidth(cell.type, cell.width, &width));
    col.width = width;
    EXPECT_EQ(RS_AllocColumn(&col, 1), ERR_SUCCESS);
    rows.columnCount = 1;
    rows.rowsAllocated = 1;
    rows.rowCount = 1;
    if (cell.null) {
      col.indicators[0] = -1;
    } else if (RS_TypeInfo(cell.type).width != 0 && cell.type != CT_LONGTEXT &&
               cell.type != CT_LONGBINARY) {
      std::memcpy(col.data, cell.raw.data(), cell.raw.size());
      col.indicators[0] = 0;
    } else {
      EXPECT_EQ(RS_SetBytes(&rows, 0, 0, cell.raw.data(), cell.raw.size()), ERR_SUCCESS);
    }
  }
  ~OneCell() { RS_Free(&rows); }
};

struct ConvCase {
  const char* name;
  Cell cell;
  int16_t cType;
  SQLLEN bufferLength;
  int16_t answer;
  ErrorCode error;      // on the statement when the answer is not 0
  std::string written;  // exact bytes written at the start of the buffer
  SQLLEN indicator;     // kIndicatorSentinel: not written
  int scale = 0;
};

constexpr int16_t kUnknownCType = SQL_C_GUID;  // not one this library converts
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const SQLLEN kUntouched = kIndicatorSentinel;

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
    {"text x to bit", Text("x"), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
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
    {"text to date", Text("1997-03-04"), SQL_C_DATE, 6, -1, ERR_S1C00, "", -1},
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
    {"binary to char cut", Bytes("\x01\xAB"), SQL_C_CHAR, 4, 1, ERR_S1004, Z("01"), 4},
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
    {"int to char cut", Int32(12345), SQL_C_CHAR, 3, 1, ERR_S1004, Z("12"), 5},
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
    {"double 127.9 to stinyint", Dbl(127.9), SQL_C_STINYINT, 1, 0, 0, B(int8_t{127}), 1},
    {"utinyint 255 to short", UInt8(255), SQL_C_SHORT, 2, 0, 0, B(int16_t{255}), 2},
    {"bit 1 to bit", Cell{CT_BIT, 0, B(uint8_t{1})}, SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"ushort to raw", Cell{CT_USMALLINT, 0, B(uint16_t{0xBEEF})}, SQL_C_BINARY, 2, 0, 0,
     B(uint16_t{0xBEEF}), 2},
    // floating point
    {"double 1.0 to char", Dbl(1.0), SQL_C_CHAR, 8, 0, 0, Z("1"), 1},
    {"double 0.1 to char", Dbl(0.1), SQL_C_CHAR, 8, 0, 0, Z("0.1"), 3},
    {"double big to char", Dbl(123456789012345678.0), SQL_C_CHAR, 32, 0, 0,
     Z("1.23456789012346e+17"), 20},
    {"double 0.5 to bit", Dbl(0.5), SQL_C_BIT, 1, -1, ERR_22003, "", -1},
    {"double 1.0 to bit", Dbl(1.0), SQL_C_BIT, 1, 0, 0, B(uint8_t{1}), 1},
    {"float 2^31 to long", Real(2147483648.0f), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"float below 2^31 to long", Real(2147483520.0f), SQL_C_LONG, 4, 0, 0, B(int32_t{2147483520}),
     4},
    {"double 2^31-0.1 to long", Dbl(2147483647.9), SQL_C_LONG, 4, 0, 0, B(INT32_MAX), 4},
    {"double -2^31-0.5 to long", Dbl(-2147483648.5), SQL_C_LONG, 4, 0, 0, B(INT32_MIN), 4},
    {"double -2^31-1 to long", Dbl(-2147483649.0), SQL_C_LONG, 4, -1, ERR_22003, "", -1},
    {"double 2^32-1 to ulong", Dbl(4294967295.0), SQL_C_ULONG, 4, 0, 0, B(UINT32_MAX), 4},
    {"double 2^32 to ulong", Dbl(4294967296.0), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"double -1 to ulong", Dbl(-1.0), SQL_C_ULONG, 4, -1, ERR_22003, "", -1},
    {"double -1 to ushort", Dbl(-1.0), SQL_C_USHORT, 2, -1, ERR_22003, "", -1},
    {"double 300.7 to tinyint", Dbl(300.7), SQL_C_TINYINT, 1, -1, ERR_22003, "", -1},
    {"double 127.9 to tinyint", Dbl(127.9), SQL_C_TINYINT, 1, 0, 0, B(int8_t{127}), 1},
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
    {"date raw cut", Date(1997, 3, 4), SQL_C_BINARY, 4, 1, ERR_S1004,
     B(RsDate{1997, 3, 4}).substr(0, 4), 6},
    {"time to char", Time(13, 5, 9), SQL_C_CHAR, 9, 0, 0, Z("13:05:09"), 8},
    {"time to date", Time(13, 5, 9), SQL_C_DATE, 6, -1, ERR_07006, "", -1},
    {"time to timestamp", Time(13, 5, 9), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{0, 0, 0, 13, 5, 9, 0}), 16},
    {"timestamp scale 3", Stamp(500000000), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06.500"), 23,
     3},
    {"timestamp scale 0", Stamp(500000000), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06"), 19, 0},
    {"timestamp scale 9", Stamp(1), SQL_C_CHAR, 32, 0, 0, Z("2001-02-03 04:05:06.000000001"), 29,
     9},
    {"timestamp scale capped", Stamp(123456789), SQL_C_CHAR, 40, 0, 0,
     Z("2001-02-03 04:05:06.123456789"), 29, 65535},
    {"timestamp cut", Stamp(0), SQL_C_CHAR, 5, 1, ERR_S1004, Z("2001"), 19},
    {"timestamp to date", Stamp(7), SQL_C_DATE, 6, 0, 0, B(RsDate{2001, 2, 3}), 6},
    {"timestamp to time", Stamp(7), SQL_C_TIME, 6, 0, 0, B(RsTime{4, 5, 6}), 6},
    {"timestamp to timestamp", Stamp(7), SQL_C_TIMESTAMP, 16, 0, 0,
     B(RsTimestamp{2001, 2, 3, 4, 5, 6, 7}), 16},
    {"timestamp to long", Stamp(7), SQL_C_LONG, 4, -1, ERR_07006, "", -1},
    // NULL cells clear the target and answer 0
    {"null to long", Cell{CT_INTEGER, 0, "", true}, SQL_C_LONG, 4, 0, 0, B(int32_t{0}), -1},
    {"null to char", Cell{CT_CSTRING, 8, "", true}, SQL_C_CHAR, 5, 0, 0, std::string(1, '\0'), -1},
    {"null to timestamp", Cell{CT_TIMESTAMP, 0, "", true}, SQL_C_TIMESTAMP, 16, 0, 0,
     std::string(16, '\0'), -1},
};

class ConvertTest : public ::testing::Test {
 protected:
  Stmt stmt{};
  void SetUp() override { stmt.signature = kStmtSignature; }
};

TEST_F(ConvertTest, CellToCTypeTable) {
  for (const ConvCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OneCell one(c.cell);
    ColumnDescriptor desc{};
    desc.scale = static_cast<uint16_t>(c.scale);
    std::vector<unsigned char> buffer(64, kSentinel);
    SQLLEN indicator = kIndicatorSentinel;
    stmt.error = 0;
    StmtClearLeftover(&stmt);
    ColumnTarget target{1, c.cType, 0, 0, buffer.data(), c.bufferLength, &indicator};
    int16_t rc = GetColumn(&stmt, 0, target, &one.rows, &desc);
    EXPECT_EQ(rc, c.answer);
    EXPECT_EQ(stmt.error, c.answer == 0 ? ERR_SUCCESS : c.error);
    EXPECT_EQ(indicator, c.indicator);
    ASSERT_LE(c.written.size(), buffer.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), c.written.size()), c.written);
    // nothing beyond what was expected: no 4-byte target gets 8 bytes, no text overruns
    for (size_t i = c.written.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kSentinel) << "byte " << i << " overwritten";
    }
  }
}

TEST_F(ConvertTest, DefaultCTypeFollowsTheSqlType) {
  OneCell one(Int32(42));
  int32_t value = 0;
  SQLLEN indicator = 0;
  ColumnDescriptor desc{};
  desc.sqlType = SQL_INTEGER;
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
  for (auto m : map) EXPECT_EQ(DefaultCType(m.sql), m.c) << m.sql;
}

// A sequence of SQLGetData calls on one cell.
struct Piece {
  int16_t cType;
  int16_t answer;
  std::string written;
  SQLLEN indicator;
};

void ReadPieces(Stmt* stmt, const Cell& cell, SQLLEN bufferLength,
                const std::vector<Piece>& pieces) {
  OneCell one(cell);
  StmtClearLeftover(stmt);
  int n = 0;
  for (const Piece& p : pieces) {
    SCOPED_TRACE("call " + std::to_string(++n));
    std::vector<char> buffer(16, static_cast<char>(kSentinel));
    SQLLEN indicator = kIndicatorSentinel;
    ColumnTarget target{1, p.cType, 0, 0, buffer.data(), bufferLength, &indicator};
    EXPECT_EQ(GetColumn(stmt, 0, target, &one.rows, nullptr), p.answer);
    EXPECT_EQ(std::string(buffer.data(), p.written.size()), p.written);
    EXPECT_EQ(indicator, p.indicator);
  }
}

TEST_F(ConvertTest, TextInPieces) {
  ReadPieces(&stmt, Text("abcdefghij"), 4,
             {{SQL_C_CHAR, 1, Z("abc"), 10},
              {SQL_C_CHAR, 1, Z("def"), 7},
              {SQL_C_CHAR, 1, Z("ghi"), 4},
              {SQL_C_CHAR, 0, Z("j"), 1},
              {SQL_C_CHAR, 100, "", kUntouched}});
}

TEST_F(ConvertTest, BinaryAsTextInPiecesKeepsTheRest) {
  ReadPieces(&stmt, Bytes("\x01\xAB"), 4,
             {{SQL_C_CHAR, 1, Z("01"), 4},
              {SQL_C_CHAR, 0, Z("AB"), 2},
              {SQL_C_CHAR, 100, "", kUntouched}});
}

TEST_F(ConvertTest, TextAsBinaryInPieces) {
  ReadPieces(&stmt, Text("abcdef"), 4,
             {{SQL_C_BINARY, 1, "abcd", 6},
              {SQL_C_BINARY, 0, "ef", 2},
              {SQL_C_BINARY, 100, "", kUntouched}});
}

TEST_F(ConvertTest, LongBinaryInPiecesWithDefaultCType) {
  ReadPieces(&stmt, Bytes(std::string("\x10\x20\x30", 3), CT_LONGBINARY), 2,
             {{SQL_C_BINARY, 1, "\x10\x20", 3},
              {kCTypeDefault, 0, "\x30", 1},  // 99 continues with the first call's type
              {SQL_C_BINARY, 100, "", kUntouched}});
}

TEST_F(ConvertTest, AnotherCTypeOrAFixedValueEndsTheCell) {
  ReadPieces(&stmt, Text("abcdef"), 4,
             {{SQL_C_CHAR, 1, Z("abc"), 6}, {SQL_C_BINARY, 100, "", kUntouched}});
  ReadPieces(&stmt, Int32(5), 4,
             {{SQL_C_LONG, 0, B(int32_t{5}), 4}, {SQL_C_LONG, 100, "", kUntouched}});
}

TEST_F(ConvertTest, RangeChecksOfColumnAndRow) {
  OneCell one(Int32(1));
  int32_t value = 0;
  SQLLEN indicator = kIndicatorSentinel;
  ColumnTarget beyond{2, SQL_C_LONG, 0, 0, &value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, beyond, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1002);

  ColumnTarget first{1, SQL_C_LONG, 0, 0, &value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 1, first, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_24000);
  EXPECT_EQ(indicator, SQL_NULL_DATA);

  ColumnTarget noValue{1, SQL_C_LONG, 0, 0, nullptr, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, noValue, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1009);
}

TEST_F(ConvertTest, Bookmarks) {
  OneCell one(Int32(1));
  struct Out {
    uint64_t value;
    uint64_t after;
  } out{~0ull, ~0ull};
  SQLLEN indicator = kIndicatorSentinel;
  ColumnTarget b32{0, SQL_C_ULONG, 0, 0, &out.value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, b32, &one.rows, nullptr), -1);  // bookmarks off
  EXPECT_EQ(stmt.error, ERR_S1002);

  stmt.cursorState.useBookmarks = 1;
  stmt.cursorState.rowsetStart = 41;
  EXPECT_EQ(GetColumn(&stmt, 0, b32, &one.rows, nullptr), 0);
  uint32_t low;
  std::memcpy(&low, &out.value, 4);
  EXPECT_EQ(low, 41u);
  EXPECT_EQ(out.value >> 32, 0xFFFFFFFFull);  // 4 bytes, no more
  EXPECT_EQ(indicator, 4);

  ColumnTarget b64{0, kCTypeBookmark64, 0, 0, &out.value, 8, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, b64, &one.rows, nullptr), 0);
  EXPECT_EQ(out.value, 41u);
  EXPECT_EQ(out.after, ~0ull);
  EXPECT_EQ(indicator, 8);

  ColumnTarget wrong{0, SQL_C_LONG, 0, 0, &out.value, 4, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, wrong, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1003);
}

TEST_F(ConvertTest, CorruptLengthWordIsAnErrorNotARead) {
  OneCell one(Text("abc", CT_VARCHAR1, 4));
  one.rows.columns[0].data[0] = 200;  // claims 200 bytes in a 5-byte cell
  char buffer[8] = {};
  SQLLEN indicator = 0;
  ColumnTarget target{1, SQL_C_CHAR, 0, 0, buffer, sizeof buffer, &indicator};
  EXPECT_EQ(GetColumn(&stmt, 0, target, &one.rows, nullptr), -1);
  EXPECT_EQ(stmt.error, ERR_S1000);
}

TEST(CharToNumberTest, LimitsAndSyntax) {
  struct {
    const char* text;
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

TEST(CharToDecimalTest, LengthLimitAndForms) {
  double d = 0;
  std::string longText(kDecimalTextLimit, '1');
  EXPECT_EQ(CharToDecimal(longText.data(), longText.size(), &d), ERR_22003);
  std::string justFits(kDecimalTextLimit - 1, '0');
  EXPECT_EQ(CharToDecimal(justFits.data(), justFits.size(), &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(CharToDecimal(".5", 2, &d), 0);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(CharToDecimal("0x10", 4, &d), ERR_22005);
  EXPECT_EQ(CharToDecimal("inf", 3, &d), ERR_22005);
  EXPECT_EQ(CharToDecimal("1.5e", 4, &d), ERR_22005);
}

}  // namespace
}  // namespace vtr
