// params_test.cpp - statement parameters on the fake driver: the parameter RowSet checked
// byte by byte per C type, NULLs, long values, data at execution in pieces, parameter
// arrays with per-row indicators, the size limits, output parameters, and the argument
// checks of SQLBindParameter, SQLParamOptions, SQLNumParams and SQLDescribeParam.
#include "client/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/exec.h"
#include "client/exec_testkit.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

class ParamsTest : public StmtFixture {
 protected:
  // Binds one input parameter and executes an INSERT; the row set the server got.
  const RowSet* SendOne(Stmt* stmt, SQLSMALLINT cType, SQLSMALLINT sqlType, void* value,
                        SQLLEN bufferLength, SQLLEN* ind) {
    EXPECT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
    EXPECT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, cType, sqlType, 10, 0, value,
                                   bufferLength, ind),
              kRcSuccess);
    EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
    return fake_CursorParams(stmt->cursor);
  }
  static std::vector<uint8_t> Cell(const RowSet* rs, uint16_t row, uint16_t col) {
    const uint8_t* p = RS_Cell(rs, row, col);
    if (!p) return {};
    return std::vector<uint8_t>(p, p + rs->columns[col].width);
  }
  template <class T>
  static std::vector<uint8_t> Bytes(const T& v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  }
};

TEST_F(ParamsTest, TheParameterRowSetByCType) {
  int32_t l = 0x11223344;
  int16_t s = 0x1234;
  float f = 1.5f;
  double d = -2.25;
  RsDate date{1997, 3, 4};
  RsTime time{23, 59, 58};
  RsTimestamp ts{2001, 2, 3, 4, 5, 6, 500000000};
  uint8_t bit = 1;
  int8_t tiny = -3;
  uint32_t ulong = 3000000000u;
  uint16_t ushort = 65535;
  uint8_t utiny = 255;
  uint8_t bin[] = {0x01, 0xAB, 0x02};
  char text[] = "abc";
  char longer[] = "abcdef";
  char empty[] = "";
  char digits[] = "12345678901234567890123";
  struct Case {
    const char* what;
    SQLSMALLINT cType;
    void* value;
    SQLLEN ind;
    int32_t kind;
    uint32_t width;
    std::vector<uint8_t> cell;
  } const cases[] = {
      {"long", SQL_C_LONG, &l, 0, CT_INTEGER, 4, Bytes(l)},
      // Unsigned C types travel in the unsigned cell that holds every value of theirs.
      {"ulong", SQL_C_ULONG, &ulong, 0, CT_UINTEGER, 4, Bytes(ulong)},
      {"short", SQL_C_SHORT, &s, 0, CT_SMALLINT, 2, Bytes(s)},
      {"ushort", SQL_C_USHORT, &ushort, 0, CT_USMALLINT, 2, Bytes(ushort)},
      {"utiny", SQL_C_UTINYINT, &utiny, 0, CT_USMALLINT, 2, Bytes(uint16_t{255})},
      {"float", SQL_C_FLOAT, &f, 0, CT_REAL, 4, Bytes(f)},
      {"double", SQL_C_DOUBLE, &d, 0, CT_DOUBLE, 8, Bytes(d)},
      {"date", SQL_C_DATE, &date, 0, CT_DATE, 6, Bytes(date)},
      {"time", SQL_C_TIME, &time, 0, CT_TIME, 6, Bytes(time)},
      {"timestamp", SQL_C_TIMESTAMP, &ts, 0, CT_TIMESTAMP, 16, Bytes(ts)},
      {"bit", SQL_C_BIT, &bit, 0, CT_UTINYINT, 1, {1}},
      {"tiny", SQL_C_TINYINT, &tiny, 0, CT_TINYINT, 1, {0xFD}},
      // Bytes bound for a character type are the text they are.
      {"binary", SQL_C_BINARY, bin, 3, CT_CHAR, 3, {0x01, 0xAB, 0x02}},
      {"text nts", SQL_C_CHAR, text, SQL_NTS, CT_CHAR, 3, {'a', 'b', 'c'}},
      {"text length", SQL_C_CHAR, longer, 4, CT_CHAR, 4, {'a', 'b', 'c', 'd'}},
      {"empty text", SQL_C_CHAR, empty, 0, CT_CHAR, 1, {0}},
      // Zero-terminated, no buffer length: whole, though the column size says 10.
      {"nts beyond the column size", SQL_C_CHAR, digits, SQL_NTS, CT_CHAR, 23,
       std::vector<uint8_t>(digits, digits + 23)},
  };
  Stmt* stmt = Ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLLEN ind = c.ind;
    const RowSet* rs = SendOne(stmt, c.cType, SQL_VARCHAR, c.value, 0, &ind);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->columnCount, 1);
    ASSERT_EQ(rs->rowCount, 1);
    EXPECT_EQ(rs->columns[0].type, c.kind);
    EXPECT_EQ(rs->columns[0].width, c.width);
    EXPECT_FALSE(RS_IsNull(rs, 0, 0));
    EXPECT_EQ(Cell(rs, 0, 0), c.cell);
  }
}

// Bytes bound for a binary type travel as bytes, a zero byte among them; for a character type
// they are its text, where a zero byte is refused (22005) and nothing is sent.
TEST_F(ParamsTest, BytesForACharacterTypeAreItsText) {
  Stmt* stmt = Ready();
  uint8_t bytes[] = {0x41, 0x00, 0x42};
  SQLLEN n = 3;
  const RowSet* rs = SendOne(stmt, SQL_C_BINARY, SQL_VARBINARY, bytes, 3, &n);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].type, CT_BINARY);
  EXPECT_EQ(Cell(rs, 0, 0), (std::vector<uint8_t>{0x41, 0x00, 0x42}));
  ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 10, 0, bytes, 3, &n),
            kRcSuccess);
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "22005");
}

// A character value with a NUL anywhere in its given length would end at the NUL in every
// agent's text cell: it is refused (22005) and nothing is sent, the last byte as any other.
TEST(ParamsText, ANulAnywhereInATextIsRefused) {
  const struct {
    const char* bytes;
    int64_t length;
    bool refused;
  } cases[] = {
      {"ab\0cd", 5, true}, {"\0zz", 3, true}, {"abc\0", 4, true}, {"abc\0\0", 5, true},
      {"abc", 3, false},    {"", 0, false},     {"\0", 1, true},    {"abc\0", 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamTextHoldsNul(c.bytes, c.length), c.refused) << c.length;
}

// A character value bound for a binary SQL type travels as the bytes its hexadecimal digits
// stand for; an odd count or a character that is no digit is refused (22005), nothing sent.
TEST_F(ParamsTest, HexadecimalDigitsForABinaryTypeTravelAsBytes) {
  Stmt* stmt = Ready();
  struct {
    const char* text;
    SQLSMALLINT sqlType;
    int32_t kind;
    std::vector<uint8_t> cell;  // empty: refused
  } const cases[] = {
      {"00FF41", SQL_VARBINARY, CT_BINARY, {0x00, 0xFF, 0x41}},
      {"abCD", SQL_BINARY, CT_BINARY, {0xAB, 0xCD}},
      {"0a", SQL_LONGVARBINARY, CT_BINARY, {0x0A}},
      {"", SQL_VARBINARY, CT_VARBIN4, {0, 0, 0, 0}},
      {"00FF4", SQL_VARBINARY, 0, {}},
      {"0G", SQL_VARBINARY, 0, {}},
      {"00 F", SQL_BINARY, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> value(c.text, c.text + std::strlen(c.text) + 1);
    SQLLEN ind = SQL_NTS;
    ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
    ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 10, 0,
                                   value.data(), 0, &ind),
              kRcSuccess);
    if (c.cell.empty()) {
      EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
      EXPECT_EQ(stmt->error, ERR_22005);
      continue;
    }
    ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
    const RowSet* rs = fake_CursorParams(stmt->cursor);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->columns[0].type, c.kind);
    std::vector<uint8_t> cell = Cell(rs, 0, 0);
    ASSERT_GE(cell.size(), c.cell.size());
    cell.resize(c.cell.size());
    EXPECT_EQ(cell, c.cell);
  }
  // in a parameter array each row's digits become its bytes behind their length
  fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, 1);  // a server with parameter arrays
  stmt = Ready();
  char rows[2][5] = {"0102", "FF"};
  SQLLEN inds[2] = {SQL_NTS, SQL_NTS};
  ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  ASSERT_EQ(ParamOptionsHandler(stmt, 2, nullptr), kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 4, 0, rows,
                                 5, inds),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].type, CT_VARBIN4);
  std::vector<uint8_t> first = Cell(rs, 0, 0), second = Cell(rs, 1, 0);
  ASSERT_GE(first.size(), 6u);
  ASSERT_GE(second.size(), 5u);
  first.resize(6);
  second.resize(5);
  EXPECT_EQ(first, (std::vector<uint8_t>{2, 0, 0, 0, 0x01, 0x02}));
  EXPECT_EQ(second, (std::vector<uint8_t>{1, 0, 0, 0, 0xFF}));
}

TEST_F(ParamsTest, CharacterParametersAreOneByteWiderWithParameterArrays) {
  fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, 1);
  Stmt* stmt = Ready();
  char text[] = "abc";
  SQLLEN ind = SQL_NTS;
  const RowSet* rs = SendOne(stmt, SQL_C_CHAR, SQL_CHAR, text, 0, &ind);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].width, 4u);
  EXPECT_EQ(Cell(rs, 0, 0), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
}

// A marker never bound is refused with 07001 and nothing reaches the server; one bound for
// an earlier execute and reset since travels as a NULL cell, as a NULL indicator does.
TEST_F(ParamsTest, AMarkerNeverBoundIs07001AndOneResetSinceTravelsAsNull) {
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "INSERT INTO t VALUES (?, ?, ?)", SQL_NTS), kRcSuccess);
  int32_t v = 9;
  SQLLEN nullInd = SQL_NULL_DATA;
  SQLLEN ok = 0;
  auto bind = [&](SQLUSMALLINT n, SQLLEN* ind) {
    ASSERT_EQ(
        BindParameterHandler(stmt, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, ind),
        kRcSuccess);
  };
  bind(1, &nullInd);
  bind(2, &ok);
  const size_t executes = fake_CallCount(DriverSlot::Execute);
  // Parameter 3 is described but never bound.
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "07001");
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), executes);
  bind(3, &ok);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
  ASSERT_EQ(FreeStmtHandler(stmt, SQL_RESET_PARAMS), kRcSuccess);
  bind(1, &nullInd);
  bind(2, &ok);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->columnCount, 3);
  EXPECT_TRUE(RS_IsNull(rs, 0, 0));
  EXPECT_FALSE(RS_IsNull(rs, 0, 1));
  EXPECT_TRUE(RS_IsNull(rs, 0, 2));
  EXPECT_EQ(rs->columns[2].type, CT_CHAR);
  EXPECT_EQ(rs->columns[2].width, 1u);
}

// Empty bytes travel with their length 0 (a fixed cell would be one byte wide); an empty text
// is an empty zero-terminated cell. Neither is NULL.
TEST_F(ParamsTest, EmptyBytesAndAnEmptyTextStayEmpty) {
  Stmt* stmt = Ready();
  uint8_t bytes[1] = {0x7F};
  SQLLEN zero = 0;
  const RowSet* rs = SendOne(stmt, SQL_C_BINARY, SQL_VARBINARY, bytes, 1, &zero);
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(RS_IsNull(rs, 0, 0));
  ASSERT_EQ(rs->columns[0].type, CT_VARBIN4);
  uint32_t n = 99;
  std::memcpy(&n, RS_Cell(rs, 0, 0), 4);
  EXPECT_EQ(n, 0u);
  char text[] = "unused";
  rs = SendOne(stmt, SQL_C_CHAR, SQL_VARCHAR, text, sizeof text, &zero);
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(RS_IsNull(rs, 0, 0));
  EXPECT_EQ(rs->columns[0].type, CT_CHAR);
  EXPECT_EQ(RS_Cell(rs, 0, 0)[0], 0);
}

// 64-bit integers travel as their decimal text: the wire has no 64-bit cell.
TEST_F(ParamsTest, SixtyFourBitIntegersTravelAsTheirText) {
  Stmt* stmt = Ready();
  const struct {
    SQLSMALLINT cType;
    uint64_t bits;
    const char* text;
  } cases[] = {
      {SQL_C_SBIGINT, static_cast<uint64_t>(INT64_MIN), "-9223372036854775808"},
      {SQL_C_SBIGINT, 1099511627776u, "1099511627776"},
      {SQL_C_UBIGINT, UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t value = c.bits;
    SQLLEN ind = 8;
    const RowSet* rs = SendOne(stmt, c.cType, SQL_BIGINT, &value, 0, &ind);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->columns[0].type, CT_CHAR);
    const std::string text(reinterpret_cast<const char*>(RS_Cell(rs, 0, 0)),
                           strnlen(reinterpret_cast<const char*>(RS_Cell(rs, 0, 0)),
                                   rs->columns[0].width));
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(ParamsTest, ALongValueTravelsWholeAndAnOversizedOneIsRefused) {
  Stmt* stmt = Ready();
  std::string big(200000, 'q');
  big[199999] = 'Z';
  SQLLEN ind = static_cast<SQLLEN>(big.size());
  const RowSet* rs = SendOne(stmt, SQL_C_CHAR, SQL_LONGVARCHAR, big.data(), 0, &ind);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].width, big.size());
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 0), big.data(), big.size()), 0);

  // A length above 16 MiB is refused as too long (22001) before anything is read or sent.
  fake_ClearCalls();
  const uint64_t marks = ut_BoundCount("params.value_too_long");
  ind = kMaxParamValueBytes + 1;
  ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                 big.data(), 0, &ind),
            kRcSuccess);
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "22001");
  EXPECT_EQ(ut_BoundCount("params.value_too_long") > marks, ut_ChecksOn());
  EXPECT_EQ(fake_CallCount(DriverSlot::SetParams), 0u);
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 0u);
}

// A text cell travels with its width, which the agent's decoder takes up to AGENT_MAX_TEXT:
// a value whose cell would be wider (the widened cell of a 16 MiB text) is refused as too
// long (22001) with nothing sent, never left for the agent to refuse as undecodable; one
// byte less, or the same value unwidened, is sent whole.
TEST_F(ParamsTest, ATextWiderThanTheWireTakesIsTooLongNotUndecodable) {
  struct Case {
    bool widened;
    int64_t length;
    const char* state;  // "" when it is sent
  };
  const Case cases[] = {
      {true, kMaxParamValueBytes, "22001"},
      {true, kMaxParamValueBytes - 1, ""},
      {false, kMaxParamValueBytes, ""},
  };
  std::string big(static_cast<size_t>(kMaxParamValueBytes), 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.widened ? " widened" : ""));
    fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, c.widened ? 1 : 0);
    Stmt* stmt = Ready();
    fake_ClearCalls();
    SQLLEN ind = static_cast<SQLLEN>(c.length);
    ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
    ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                   big.data(), 0, &ind),
              kRcSuccess);
    const auto rc = ExecuteHandler(Begin(stmt));
    fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, 0);
    if (*c.state) {
      EXPECT_EQ(rc, kRcError);
      EXPECT_EQ(LastState(stmt), c.state);
      EXPECT_EQ(fake_CallCount(DriverSlot::SetParams), 0u);
    } else {
      EXPECT_NE(rc, kRcError) << LastState(stmt);
      EXPECT_EQ(fake_CallCount(DriverSlot::SetParams), 1u);
      const RowSet* sent = fake_CursorParams(stmt->cursor);
      ASSERT_NE(sent, nullptr);
      EXPECT_LE(sent->columns[0].width, AGENT_MAX_TEXT);
    }
  }
}

TEST_F(ParamsTest, DataAtExecutionInPieces) {
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "INSERT INTO t VALUES (?, ?)", SQL_NTS), kRcSuccess);
  char token1[8];
  int32_t token2 = 0;
  SQLLEN ind1 = SQL_DATA_AT_EXEC;
  SQLLEN ind2 = SQL_LEN_DATA_AT_EXEC(0);  // -100 counts too
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token1,
                                 0, &ind1),
            kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &token2,
                                 0, &ind2),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcNeedData);
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 0u);
  EXPECT_EQ(PutDataHandler(Begin(stmt), "abc", 3), kRcError);  // nothing handed out yet
  EXPECT_EQ(LastState(stmt), "S1010");

  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcNeedData);
  EXPECT_EQ(token, token1);
  EXPECT_EQ(PutDataHandler(Begin(stmt), "abc", 3), kRcSuccess);
  EXPECT_EQ(PutDataHandler(Begin(stmt), "defg", 4), kRcSuccess);
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcNeedData);
  EXPECT_EQ(token, &token2);
  EXPECT_EQ(PutDataHandler(Begin(stmt), nullptr, SQL_NULL_DATA), kRcSuccess);
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 0u);
  // An execute while values are pending is a sequence error.
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");

  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcSuccess);  // the last one executes
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 1u);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].width, 7u);
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 0), "abcdefg", 7), 0);
  EXPECT_TRUE(RS_IsNull(rs, 0, 1));                            // SQLPutData(-1) sends NULL
  EXPECT_EQ(ParamDataHandler(Begin(stmt), &token), kRcError);  // nothing pending any more
  EXPECT_EQ(LastState(stmt), "S1010");
}

// A long value put in many small pieces grows its block geometrically: 100,000 pieces take a
// few dozen allocations (one per piece copied the whole value each time, minutes for 16 MiB
// where realloc cannot grow in place), and arrive whole.
TEST_F(ParamsTest, AValueInManyPiecesIsCopiedAFewTimesAndArrivesWhole) {
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  char token1[8];
  SQLLEN ind1 = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                 token1, 0, &ind1),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcNeedData);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcNeedData);
  constexpr int kPieces = 100000;
  ut_FailAllocAfter(64);  // the 64th allocation from here fails
  int failedAt = -1;
  for (int i = 0; i < kPieces && failedAt < 0; ++i) {
    const char piece = static_cast<char>('a' + i % 26);
    if (PutDataHandler(Begin(stmt), &piece, 1) != kRcSuccess) failedAt = i;
  }
  ut_FailAllocAfter(0);
  EXPECT_EQ(failedAt, -1) << "more than 63 allocations for " << kPieces << " pieces";
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcSuccess);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->columns[0].width, static_cast<uint32_t>(kPieces));
  const char* cell = reinterpret_cast<const char*>(RS_Cell(rs, 0, 0));
  bool whole = true;
  for (int i = 0; i < kPieces; ++i) whole = whole && cell[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(whole);
}

TEST_F(ParamsTest, PutDataArgumentChecks) {
  Stmt* stmt = Ready();
  EXPECT_EQ(PutDataHandler(stmt, "x", 1), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
  ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  int32_t value = 0;
  SQLLEN ind = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0,
                                 &ind),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcNeedData);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcNeedData);
  EXPECT_EQ(PutDataHandler(Begin(stmt), nullptr, 4), kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  EXPECT_EQ(PutDataHandler(Begin(stmt), &value, -7), kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  int32_t v = 0x01020304;
  EXPECT_EQ(PutDataHandler(Begin(stmt), &v, 99), kRcSuccess);  // a fixed value comes whole
  ASSERT_EQ(ParamDataHandler(Begin(stmt), &token), kRcSuccess);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columns[0].type, CT_INTEGER);
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 0), &v, 4), 0);
}

TEST_F(ParamsTest, ParameterOptions) {
  Stmt* stmt = Ready();
  SQLULEN done = 0;
  EXPECT_EQ(ParamOptionsHandler(stmt, 3, &done), kRcError);  // the server has no arrays
  EXPECT_EQ(LastState(stmt), "IM001");

  ClientShutdown();
  fake_Reset();
  fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, 1);
  stmt = Ready();
  for (SQLULEN rows : {SQLULEN{0}, SQLULEN{65536}, SQLULEN{70000}}) {
    EXPECT_EQ(ParamOptionsHandler(Begin(stmt), rows, &done), kRcError) << rows;
    EXPECT_EQ(LastState(stmt), "S1107");
  }
  EXPECT_EQ(ParamOptionsHandler(Begin(stmt), 65535, &done), kRcSuccess);
}

TEST_F(ParamsTest, ParameterArraysStepIndicatorsBySqlLen) {
  fake_SetInfo(INFO_ATTR_WIDEN_CHAR_PARAMS, 1);
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "INSERT INTO t VALUES (?, ?)", SQL_NTS), kRcSuccess);
  SQLULEN done = kSentinel;
  ASSERT_EQ(ParamOptionsHandler(Begin(stmt), 3, &done), kRcSuccess);
  char names[3][8] = {"ab", "xyz12", "q"};
  SQLLEN nameInd[3] = {2, SQL_NTS, SQL_NULL_DATA};
  uint8_t bins[3][4] = {{1, 2, 3, 4}, {5, 6, 0, 0}, {7, 0, 0, 0}};
  SQLLEN binInd[3] = {4, 2, 1};
  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, names, 8,
                                 nameInd),
            kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 4, 0, bins,
                                 4, binInd),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
  EXPECT_EQ(done, 3u);
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->rowCount, 3);
  EXPECT_EQ(rs->columns[0].type, CT_CHAR);
  EXPECT_EQ(rs->columns[0].width, 6u);  // "xyz12" and one byte more
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 0), "ab\0\0\0\0", 6), 0);
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 1, 0), "xyz12\0", 6), 0);
  EXPECT_TRUE(RS_IsNull(rs, 2, 0));
  // Binary with several rows: kind 23, a 4-byte length before the bytes.
  EXPECT_EQ(rs->columns[1].type, CT_VARBIN4);
  EXPECT_EQ(rs->columns[1].width, 12u);
  uint32_t n = 0;
  std::memcpy(&n, RS_Cell(rs, 1, 1), 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 1, 1) + 4, "\x05\x06", 2), 0);
  std::memcpy(&n, RS_Cell(rs, 2, 1), 4);
  EXPECT_EQ(n, 1u);

  // A row the server refuses: the rows processed are those it counts and the one refused.
  TestOps().GetInfo = [](Handle, InfoId id, void* buffer, uint16_t, uint16_t* length) {
    if (id != INFO_ROW_COUNT) return ERR_IM001;
    INFO_PutInt(buffer, 1);
    *length = 4;
    return ERR_SUCCESS;
  };
  fake_ScriptAnswer(DriverSlot::Execute, ERR_23000, "duplicate key", 19);
  done = kSentinel;
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "23000");
  EXPECT_EQ(done, 2u);
  TestOps().GetInfo = fake_Ops()->GetInfo;

  // A length reaching into the next row's buffer is refused, not cut.
  nameInd[0] = 9;
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(LastState(stmt), "S1090");
}

TEST_F(ParamsTest, BindArgumentChecks) {
  Stmt* stmt = Ready();
  int32_t v = 0;
  SQLLEN ind = 0;
  struct Case {
    SQLUSMALLINT number;
    SQLSMALLINT cType;
    SQLSMALLINT scale;
    void* value;
    SQLLEN* ind;
    SQLLEN bufferLength;
    const char* state;
  } const cases[] = {
      {1, SQL_C_LONG, 0, nullptr, nullptr, 0, "S1009"},
      {1, SQL_C_LONG, -1, &v, &ind, 0, "S1094"},
      {1, 77, 0, &v, &ind, 0, "07006"},
      {0, SQL_C_LONG, 0, &v, &ind, 0, "S1093"},
      {1, SQL_C_CHAR, 0, &v, &ind, -2, "S1090"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BindParameterHandler(Begin(stmt), c.number, SQL_PARAM_INPUT, c.cType, SQL_INTEGER, 0,
                                   c.scale, c.value, c.bufferLength, c.ind),
              kRcError)
        << c.state;
    EXPECT_EQ(LastState(stmt), c.state);
  }
  EXPECT_EQ(SetParamHandler(Begin(stmt), 1, SQL_C_LONG, SQL_INTEGER, 0, 0, nullptr, nullptr),
            kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  // C type 99: the default C type of the SQL type.
  ASSERT_EQ(SetParamHandler(Begin(stmt), 2, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, &v, &ind),
            kRcSuccess);
  EXPECT_EQ(stmt->paramBinds[1].cType, SQL_C_LONG);
  EXPECT_EQ(stmt->paramBinds[1].bufferLength, 0);
  // A buffer length of -1 makes any direction input.
  ASSERT_EQ(BindParameterHandler(Begin(stmt), 3, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                                 &v, -1, &ind),
            kRcSuccess);
  EXPECT_EQ(stmt->paramBinds[2].direction, PB_INPUT);
}

TEST_F(ParamsTest, NumParamsAndDescribeParam) {
  Stmt* stmt = Ready();
  SQLSMALLINT count = -1;
  EXPECT_EQ(NumParamsHandler(stmt, &count), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
  EXPECT_EQ(NumParamsHandler(Begin(stmt), nullptr), kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  ASSERT_EQ(PrepareHandler(Begin(stmt), "SELECT ? FROM t WHERE a = ?", SQL_NTS), kRcSuccess);
  ASSERT_EQ(NumParamsHandler(Begin(stmt), &count), kRcSuccess);
  EXPECT_EQ(count, 2);

  SQLSMALLINT type = 0, scale = -1, nullable = -1;
  uint64_t precision = kSentinel;
  ASSERT_EQ(DescribeParamHandler(Begin(stmt), 2, &type, reinterpret_cast<SQLULEN*>(&precision),
                                 &scale, &nullable),
            kRcSuccess);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(precision, 254u);  // written in all 8 bytes
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(nullable, 1);
  for (SQLUSMALLINT n : {0, 3}) {
    EXPECT_EQ(DescribeParamHandler(Begin(stmt), n, &type, nullptr, nullptr, nullptr), kRcError);
    EXPECT_EQ(LastState(stmt), "S1093");
  }
}

// --- output parameters: a driver that names its parameters and answers 80 ---

ErrorCode g_executeAnswer = ERR_IM906;
ErrorCode OutDescribeParams(CursorHandle, uint16_t* count, ColumnDescriptor** d) {
  ColumnDescriptor descs[2] = {fake_Column("P1", CT_INTEGER, 0, SQL_INTEGER),
                               fake_Column("*OP2", CT_INTEGER, 0, SQL_INTEGER)};
  *count = 2;
  *d = RS_CopyColDescs(descs, 2);
  return *d ? ERR_SUCCESS : ERR_S1001;
}
ErrorCode OutExecute(CursorHandle) {
  return g_executeAnswer;
}
ErrorCode OutFetch(CursorHandle, uint16_t maximum, RowSet* rows) {
  if (maximum != 0) return ERR_S1010;
  ColumnDescriptor d = fake_Column("P2", CT_INTEGER);
  ErrorCode rc = RS_FromColDescs(&d, 1, 1, rows);
  if (rc != ERR_SUCCESS) return rc;
  int32_t value = 4711;
  std::memcpy(RS_Cell(rows, 0, 0), &value, 4);
  rows->columns[0].indicators[0] = 0;
  rows->rowCount = 1;
  return ERR_SUCCESS;
}

TEST_F(ParamsTest, OutputParametersAreReadWhenExecuteSaysSo) {
  TestOps().DescribeParams = OutDescribeParams;
  TestOps().Execute = OutExecute;
  TestOps().Fetch = OutFetch;
  fake_SetInfo(INFO_ATTR_OUTPUT_ON_DEMAND, 1);
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "{call p(?, ?)}", SQL_NTS), kRcSuccess);
  EXPECT_EQ(stmt->inParams, 1);
  EXPECT_EQ(stmt->outParams, 1);
  int32_t in = 1, out = 0;
  SQLLEN inInd = 0, outInd = static_cast<SQLLEN>(kSentinel);
  ASSERT_EQ(
      BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &in, 0, &inInd),
      kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &out, 4,
                                 &outInd),
            kRcSuccess);
  g_executeAnswer = ERR_IM906;
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess) << LastState(stmt);
  EXPECT_EQ(out, 4711);
  EXPECT_EQ(outInd, 4);
  // Only the input parameter travels.
  const RowSet* rs = fake_CursorParams(stmt->cursor);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->columnCount, 1);
  // The output row is no result row.
  EXPECT_EQ(stmt->fetchBlock, nullptr);

  // With output on demand, an answer of 0 leaves the buffers alone.
  out = 0;
  g_executeAnswer = ERR_SUCCESS;
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccess);
  EXPECT_EQ(out, 0);
}

}  // namespace
}  // namespace vtr
