// results_test.cpp - result description, column binding and fetching on the fake driver:
// blocks of rows served locally, the end of a result, SQLGetData in pieces, truncation of
// bound columns and of names, the column attributes, the bookmark column and the 8-byte
// outputs.
#include "client/results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/exec.h"
#include "client/exec_testkit.h"
#include "client/fetch.h"

namespace vtr {
namespace {

class ResultsTest : public StmtFixture {
 protected:
  // A statement holding the result of "SELECT ..." with these columns and rows, on a
  // connection made with connStr.
  Stmt* WithResult(FakeResult result, const char* connStr = "DSN=x;UID=u;PWD=p") {
    fake_ScriptResult("SELECT * FROM t", std::move(result));
    conn_ = Connected(connStr);
    Stmt* stmt = NewStmt(conn_);
    EXPECT_EQ(ExecDirectHandler(stmt, "SELECT * FROM t", SQL_NTS), kRcSuccess);
    return stmt;
  }
  static FakeCall LastCall(DriverSlot slot) {
    FakeCall found{};
    for (const FakeCall& c : fake_Calls())
      if (c.slot == slot) found = c;
    return found;
  }
  static FakeResult Numbers(int rows) {
    FakeResult r;
    r.columns = {fake_Column("N", CT_INTEGER, 0, SQL_INTEGER)};
    for (int i = 1; i <= rows; ++i) r.rows.push_back({std::to_string(i)});
    return r;
  }
};

TEST_F(ResultsTest, ABlockOfFiftyRowsServesFiftyFetches) {
  Stmt* stmt = WithResult(Numbers(130), "DSN=x;UID=u;PWD=p;FetchBufferSize=50");
  int32_t n = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(BindColHandler(Begin(stmt), 1, SQL_C_LONG, &n, 0, &ind), kRcSuccess);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
    EXPECT_EQ(n, i);
  }
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 1u);
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);  // the 51st asks for the next block
  EXPECT_EQ(n, 51);
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 2u);
  for (int i = 52; i <= 130; ++i) ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  EXPECT_EQ(n, 130);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FetchHandler(Begin(stmt)), kRcNoData);
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 6u);
}

// At the default FetchBufferSize (60), the block of a result of integers holds
// every one of 130 rows: one Fetch of the driver for them, one more that meets the end.
TEST_F(ResultsTest, TheDefaultBlockIsSizedByBytes) {
  Stmt* stmt = WithResult(Numbers(130));
  int32_t n = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(BindColHandler(Begin(stmt), 1, SQL_C_LONG, &n, 0, &ind), kRcSuccess);
  for (int i = 1; i <= 130; ++i) {
    ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
    EXPECT_EQ(n, i);
  }
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 1u);
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcNoData);
  EXPECT_EQ(LastCall(DriverSlot::Fetch).value, 10922);
}

TEST_F(ResultsTest, RowNumberFollowsTheBlocks) {
  Stmt* stmt = WithResult(Numbers(70));
  for (int i = 0; i < 65; ++i) ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  uint64_t row = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_ROW_NUMBER, &row), kRcSuccess);
  EXPECT_EQ(row, 65u);
}

TEST_F(ResultsTest, FetchWithoutAResultIsASequenceError) {
  Stmt* stmt = Ready();
  EXPECT_EQ(FetchHandler(stmt), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
  ASSERT_EQ(ExecDirectHandler(Begin(stmt), "DELETE FROM t", SQL_NTS), kRcSuccess);
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcError);  // no result columns
  EXPECT_EQ(LastState(stmt), "24000");
}

TEST_F(ResultsTest, AFailingFetchQueuesTheServerMessage) {
  Stmt* stmt = WithResult(Numbers(3));
  fake_ScriptAnswer(DriverSlot::Fetch, ERR_08S01, "agent died", 10054);
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcError);
  auto d = Diags(stmt);
  ASSERT_EQ(d.size(), 1u);  // the server's message stands for the failure alone
  EXPECT_EQ(d[0].state, "08S01");
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Fake Server]agent died");
  EXPECT_EQ(d[0].native, 10054);
}

TEST_F(ResultsTest, BoundColumnsNullsTruncationAndEightByteIndicators) {
  FakeResult r;
  r.columns = {fake_Column("ID", CT_INTEGER, 0, SQL_INTEGER),
               fake_Column("NAME", CT_CSTRING, 20, SQL_VARCHAR)};
  r.rows = {{"1", "abcdefghij"}, {std::nullopt, "x"}};
  Stmt* stmt = WithResult(r);
  int32_t id = 77;
  char name[5];
  uint64_t idInd = kSentinel, nameInd = kSentinel;
  ASSERT_EQ(BindColHandler(stmt, 1, SQL_C_LONG, &id, 0, reinterpret_cast<SQLLEN*>(&idInd)),
            kRcSuccess);
  ASSERT_EQ(
      BindColHandler(stmt, 2, SQL_C_CHAR, name, sizeof name, reinterpret_cast<SQLLEN*>(&nameInd)),
      kRcSuccess);
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcSuccessInfo);  // the name is cut
  EXPECT_EQ(id, 1);
  EXPECT_EQ(idInd, 4u);
  EXPECT_STREQ(name, "abcd");
  EXPECT_EQ(nameInd, 10u);
  EXPECT_EQ(LastState(stmt), "01004");
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  EXPECT_EQ(static_cast<SQLLEN>(idInd), SQL_NULL_DATA);  // all 8 bytes
  EXPECT_EQ(id, 0);
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcNoData);

  // Unbinding with a null pointer.
  ASSERT_EQ(BindColHandler(Begin(stmt), 2, SQL_C_CHAR, nullptr, 0, nullptr), kRcSuccess);
  EXPECT_EQ(ColBindFind(stmt, 2), nullptr);
  EXPECT_EQ(BindColHandler(Begin(stmt), 1, SQL_C_CHAR, name, -1, nullptr), kRcError);
  EXPECT_EQ(LastState(stmt), "S1090");
}

TEST_F(ResultsTest, GetDataReadsATextInPieces) {
  FakeResult r;
  r.columns = {fake_Column("T", CT_CSTRING, 20, SQL_VARCHAR)};
  r.rows = {{"0123456789"}};
  Stmt* stmt = WithResult(r);
  char buffer[4];
  SQLLEN ind = 0;
  EXPECT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, buffer, sizeof buffer, &ind), kRcError);
  EXPECT_EQ(LastState(stmt), "24000");  // no row yet
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  struct Piece {
    int16_t rc;
    SQLLEN ind;
    const char* text;
  } const pieces[] = {{1, 10, "012"}, {1, 7, "345"}, {1, 4, "678"}, {0, 1, "9"}};
  for (const Piece& p : pieces) {
    ASSERT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, buffer, sizeof buffer, &ind), p.rc);
    EXPECT_EQ(ind, p.ind);
    EXPECT_STREQ(buffer, p.text);
  }
  EXPECT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, buffer, sizeof buffer, &ind), kRcNoData);
  EXPECT_EQ(GetDataHandler(Begin(stmt), 2, SQL_C_CHAR, buffer, sizeof buffer, &ind), kRcError);
  EXPECT_EQ(LastState(stmt), "S1002");
  EXPECT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, buffer, -4, &ind), kRcError);
  EXPECT_EQ(LastState(stmt), "S1090");
}

TEST_F(ResultsTest, NumResultCols) {
  Stmt* stmt = Ready();
  SQLSMALLINT count = -1;
  EXPECT_EQ(NumResultColsHandler(stmt, &count), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
  EXPECT_EQ(NumResultColsHandler(Begin(stmt), nullptr), kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");

  fake_ScriptResult("SELECT a, b FROM t",
                    {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_INTEGER)}, {}});
  ASSERT_EQ(ExecDirectHandler(Begin(stmt), "SELECT a, b FROM t", SQL_NTS), kRcSuccess);
  for (int i = 0; i < 3; ++i) {  // every call describes afresh
    ASSERT_EQ(NumResultColsHandler(Begin(stmt), &count), kRcSuccess);
    EXPECT_EQ(count, 2);
  }
  EXPECT_EQ(fake_CallCount(DriverSlot::DescribeColumns), 3u);

  // A describe that fails (no result): 0 columns, success, nothing left to report.
  fake_ScriptAnswer(DriverSlot::DescribeColumns, ERR_24000, "no result");
  ASSERT_EQ(NumResultColsHandler(Begin(stmt), &count), kRcSuccess);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stmt->error, ERR_SUCCESS);
  EXPECT_TRUE(Diags(stmt).empty());
}

TEST_F(ResultsTest, DescribeColCutsANameWithAWarning) {
  Stmt* stmt = WithResult({{fake_Column("CUSTOMER", CT_CSTRING, 30, SQL_VARCHAR)}, {}});
  char name[5];
  SQLSMALLINT length = 0, type = 0, scale = -1, nullable = -1;
  uint64_t precision = kSentinel;
  EXPECT_EQ(DescribeColHandler(Begin(stmt), 1, name, sizeof name, &length, &type,
                               reinterpret_cast<SQLULEN*>(&precision), &scale, &nullable),
            kRcSuccessInfo);
  EXPECT_STREQ(name, "CUST");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(precision, 30u);  // all 8 bytes
  EXPECT_EQ(nullable, 1);
  EXPECT_EQ(LastState(stmt), "01004");
  char whole[16];
  EXPECT_EQ(DescribeColHandler(Begin(stmt), 1, whole, sizeof whole, &length, nullptr, nullptr,
                               nullptr, nullptr),
            kRcSuccess);
  EXPECT_STREQ(whole, "CUSTOMER");
  for (SQLUSMALLINT col : {0, 2}) {
    EXPECT_EQ(DescribeColHandler(Begin(stmt), col, whole, sizeof whole, &length, nullptr, nullptr,
                                 nullptr, nullptr),
              kRcError);
    EXPECT_EQ(LastState(stmt), "S1002");
  }
}

TEST_F(ResultsTest, ColumnAttributes) {
  FakeResult r;
  r.columns = {fake_Column("MEMO", CT_LONGTEXT, 0, SQL_LONGVARCHAR),
               fake_Column("NAME", CT_CSTRING, 12, SQL_VARCHAR),
               fake_Column("BLOB", CT_LONGBINARY, 0, SQL_LONGVARBINARY),
               fake_Column("N", CT_INTEGER, 0, SQL_INTEGER),
               fake_Column("U", CT_UINTEGER, 0, SQL_INTEGER)};
  Stmt* stmt = WithResult(r);
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT attribute;
    SQLLEN number;
  } const cases[] = {
      {1, SQL_COLUMN_COUNT, 5},
      {1, SQL_COLUMN_LENGTH, 2147483646},
      {3, SQL_COLUMN_LENGTH, 2147483646},
      {2, SQL_COLUMN_LENGTH, 12},
      {2, SQL_COLUMN_TYPE, SQL_VARCHAR},
      {2, SQL_COLUMN_NULLABLE, 1},
      {2, SQL_COLUMN_UPDATABLE, 2},
      {2, SQL_COLUMN_MONEY, 0},
      {2, SQL_COLUMN_SEARCHABLE, SQL_SEARCHABLE},
      {1, SQL_COLUMN_SEARCHABLE, SQL_LIKE_ONLY},
      {3, SQL_COLUMN_SEARCHABLE, SQL_UNSEARCHABLE},
      {4, SQL_COLUMN_SEARCHABLE, SQL_ALL_EXCEPT_LIKE},
      // unsigned: a column that is no number, and a number in unsigned cells
      {2, SQL_COLUMN_UNSIGNED, SQL_TRUE},
      {3, SQL_COLUMN_UNSIGNED, SQL_TRUE},
      {4, SQL_COLUMN_UNSIGNED, SQL_FALSE},
      {5, SQL_COLUMN_UNSIGNED, SQL_TRUE},
  };
  for (const Case& c : cases) {
    uint64_t number = kSentinel;
    ASSERT_EQ(ColAttributesHandler(Begin(stmt), c.column, c.attribute, nullptr, 0, nullptr,
                                   reinterpret_cast<SQLLEN*>(&number)),
              kRcSuccess)
        << c.attribute;
    EXPECT_EQ(static_cast<SQLLEN>(number), c.number) << c.column << "/" << c.attribute;
  }
  char text[3];
  SQLSMALLINT length = 0;
  EXPECT_EQ(
      ColAttributesHandler(Begin(stmt), 2, SQL_COLUMN_LABEL, text, sizeof text, &length, nullptr),
      kRcSuccessInfo);
  EXPECT_STREQ(text, "NA");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(ColAttributesHandler(Begin(stmt), 2, SQL_COLUMN_TABLE_NAME, text, sizeof text, &length,
                                 nullptr),
            kRcSuccess);
  EXPECT_STREQ(text, "");

  struct Bad {
    SQLUSMALLINT column, attribute;
    bool text, number;
    const char* state;
  } const bad[] = {
      {6, SQL_COLUMN_TYPE, false, true, "S1002"},
      {1, SQL_COLUMN_TYPE, false, false, "S1009"},
      {1, SQL_COLUMN_NAME, false, false, "S1090"},
      {1, SQL_COLUMN_COUNT, false, false, "S1009"},
      {4, 1234, false, true, "S1091"},  // descriptor types this driver does not know
      {4, SQL_COLUMN_LABEL + 1, true, true, "S1091"},
  };
  for (const Bad& b : bad) {
    SQLLEN number = 0;
    EXPECT_EQ(ColAttributesHandler(Begin(stmt), b.column, b.attribute, b.text ? text : nullptr,
                                   sizeof text, nullptr, b.number ? &number : nullptr),
              kRcError);
    EXPECT_EQ(LastState(stmt), b.state) << b.attribute;
  }
}

// The type name, case sensitivity, searchability and money flag of a column come from the
// data source's type list for its SQL type; the statement's result stays as it was, and the
// look-up leaves nothing on the connection.
TEST_F(ResultsTest, ColumnAttributesFromTheTypeList) {
  FakeResult list;
  for (const char* name : {"TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX",
                           "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE",
                           "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT"})
    list.columns.push_back(fake_Column(name, CT_CSTRING, 32, SQL_VARCHAR));
  list.rows = {{"varchar", "12", "255", "'", "'", "max length", "1", "1", "3", std::nullopt,
                "0", std::nullopt}};
  fake_ScriptResult("DRV_DDTypeInfo", list);
  Stmt* stmt = WithResult(Numbers(2));
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  const auto live = fake_LiveObjects();
  char text[16] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(ColAttributesHandler(Begin(stmt), 1, SQL_COLUMN_TYPE_NAME, text, sizeof text, &length,
                                 nullptr),
            kRcSuccess);
  EXPECT_STREQ(text, "varchar");
  EXPECT_EQ(length, 7);
  const struct {
    SQLUSMALLINT attribute;
    SQLLEN number;
  } cases[] = {{SQL_COLUMN_CASE_SENSITIVE, 1}, {SQL_COLUMN_SEARCHABLE, 3}, {SQL_COLUMN_MONEY, 0}};
  for (const auto& c : cases) {
    SQLLEN number = -5;
    ASSERT_EQ(ColAttributesHandler(Begin(stmt), 1, c.attribute, nullptr, 0, nullptr, &number),
              kRcSuccess);
    EXPECT_EQ(number, c.number) << c.attribute;
  }
  EXPECT_EQ(LastCall(DriverSlot::DDTypeInfo).value, SQL_INTEGER);
  EXPECT_EQ(fake_LiveObjects(), live);  // the type list's statement is gone
  // the result goes on where it was
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  SQLINTEGER v = 0;
  ASSERT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_SLONG, &v, 0, nullptr), kRcSuccess);
  EXPECT_EQ(v, 2);
  // a type list that cannot be read leaves the answers of a driver that does not know
  fake_ScriptAnswer(DriverSlot::DDTypeInfo, ERR_S1000, "busy", 0);
  SQLLEN number = -5;
  ASSERT_EQ(ColAttributesHandler(Begin(stmt), 1, SQL_COLUMN_CASE_SENSITIVE, nullptr, 0, nullptr,
                                 &number),
            kRcSuccess);
  EXPECT_EQ(number, SQL_FALSE);
  EXPECT_EQ(stmt->conn->messages.head, nullptr);
  EXPECT_EQ(stmt->conn->error, ERR_SUCCESS);
}

TEST_F(ResultsTest, TheBookmarkColumn) {
  fake_SetInfo(INFO_OdbcInt(SQL_BOOKMARK_PERSISTENCE), 1);
  Stmt* stmt = WithResult(Numbers(2));
  uint64_t bookmark = kSentinel;
  SQLLEN ind = 0;
  EXPECT_EQ(BindColHandler(Begin(stmt), 0, SQL_C_LONG, &bookmark, 8, &ind), kRcError);
  EXPECT_EQ(LastState(stmt), "S1003");
  ASSERT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_USE_BOOKMARKS, SQL_UB_ON), kRcSuccess);
  ASSERT_EQ(BindColHandler(Begin(stmt), 0, SQL_C_UBIGINT, &bookmark, 0, &ind), kRcSuccess);
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  EXPECT_EQ(bookmark, 2u);  // written in 8 bytes
  EXPECT_EQ(ind, 8);
}

TEST_F(ResultsTest, NoBookmarksWithoutTheDriver) {
  fake_SetInfo(INFO_OdbcInt(SQL_BOOKMARK_PERSISTENCE), 0);
  Stmt* stmt = WithResult(Numbers(1));
  uint32_t bookmark = 0;
  EXPECT_EQ(BindColHandler(Begin(stmt), 0, SQL_C_ULONG, &bookmark, 4, nullptr), kRcError);
  EXPECT_EQ(LastState(stmt), "S1C00");
}

}  // namespace
}  // namespace vtr
