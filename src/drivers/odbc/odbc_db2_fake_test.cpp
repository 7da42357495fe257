// odbc_db2_fake_test.cpp - the ODBC back end's DB2 variant (kDb2Variant) over the scripted
// fake: catalog arguments upper-cased, no probe and no parameter description, block fetch
// only, the graphic and LOB type rows with the long-cell and row-set bounds, and the
// variant's information items and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/odbc/odbc_internal.h"
#include "drivers/odbc/odbc_test_util.h"
#include "drivers/odbc/testing/fake_odbc.h"

namespace vtr {
namespace {

class Db2Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_Reset();
    fakeodbc_Reset();
    ASSERT_EQ(odbc_Configure(fakeodbc_Api(), kDb2Variant), ERR_SUCCESS);
    s_.Init();
    ASSERT_EQ(s_.Connect("SAMPLE"), ERR_SUCCESS);
  }
  void TearDown() override {
    s_.Close();
    odbc_Reset();
    fakeodbc_Reset();
  }
  const DriverOps* ops() { return s_.ops_; }
  // Names of the recorded calls in order, only those named in `keep`.
  static std::vector<std::string> CallsOf(std::initializer_list<const char*> keep) {
    std::vector<std::string> out;
    for (const FakeOdbcCall& c : fakeodbc_Calls()) {
      for (const char* k : keep) {
        if (c.name == k) out.push_back(c.name);
      }
    }
    return out;
  }

  OdbcSession s_;
};

char* T(const char* v) {
  return const_cast<char*>(v);
}

TEST_F(Db2Fake, CatalogArgumentsAreUpperCasedInTheCLocaleAndPassedAsTheyStand) {
  // A function the data source would not report is still called: no capability guards.
  fakeodbc_SetSupported(SQL_API_SQLPRIMARYKEYS, false);
  CursorHandle c = s_.Cursor();
  struct Case {
    const char* call;
    std::function<ErrorCode(const DriverOps*, CursorHandle)> run;
    const char* expected;
  };
  char owner[] = "rider";  // the client's record keeps its own text
  const Case cases[] = {
      // Empty qualifier stays empty, names upper-cased, no column name -> "%".
      {"SQLColumns",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{T(""), owner, T("road"), nullptr};
         return o->DDColumns(h, &a);
       },
       "''|'RIDER'|'ROAD'|'%'"},
      {"SQLColumns",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{nullptr, nullptr, T("t"), T("")};
         return o->DDColumns(h, &a);
       },
       "<null>|<null>|'T'|'%'"},
      // A column of every table: the absent table name is every table, as an absent column.
      {"SQLColumns",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{T(""), T(""), T(""), T("k")};
         return o->DDColumns(h, &a);
       },
       "''|''|'%'|'K'"},
      // Every table of one owner.
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{T(""), T("rider"), T(""), T("")};
         return o->DDTables(h, &a);
       },
       "''|'RIDER'|'%'|''"},
      // Every table of every owner; the table type is upper-cased as given.
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{T(""), T(""), T(""), T("table")};
         return o->DDTables(h, &a);
       },
       "''|'%'|'%'|'TABLE'"},
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{nullptr, nullptr, nullptr, nullptr};
         return o->DDTables(h, &a);
       },
       "<null>|'%'|'%'|<null>"},
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{T(""), T(""), T("r%"), T("")};
         return o->DDTables(h, &a);
       },
       "''|''|'R%'|''"},
      // ASCII letters only: UTF-8 bytes of a name stay what they were.
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs4 a{nullptr, nullptr, T("stra\xc3\x9f" "e_\xc3\xa4"), nullptr};
         return o->DDTables(h, &a);
       },
       "<null>|<null>|'STRA\xc3\x9f" "E_\xc3\xa4'|<null>"},
      // Procedures go as they came.
      {"SQLProcedures",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs3 a{T(""), T("rider"), T("road%")};
         return o->DDProcedures(h, &a);
       },
       "''|'rider'|'road%'"},
      {"SQLPrimaryKeys",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs3 a{nullptr, T(""), T("road")};
         return o->DDPrimaryKeys(h, &a);
       },
       "<null>|''|'ROAD'"},
      {"SQLForeignKeys",
       [&](const DriverOps* o, CursorHandle h) {
         CatalogArgs6 a{T("q"), T(""), T("p"), nullptr, T("o"), T("f")};
         return o->DDForeignKeys(h, &a);
       },
       "'Q'|''|'P'|<null>|'O'|'F'"},
      {"SQLStatistics",
       [&](const DriverOps* o, CursorHandle h) {
         StatisticsArgs a{};
         a.table = T("road");
         a.unique = SQL_INDEX_ALL;
         return o->DDStatistics(h, &a);
       },
       "<null>|<null>|'ROAD'|1|0"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.expected);
    fakeodbc_ClearCalls();
    EXPECT_EQ(tc.run(ops(), c), ERR_SUCCESS);
    ASSERT_EQ(fakeodbc_CallCount(tc.call), 1u);
    EXPECT_EQ(fakeodbc_LastCall(tc.call).args, tc.expected);
  }
  EXPECT_STREQ(owner, "rider");
}

TEST_F(Db2Fake, NoProbeNoParameterDescriptionNoRowByRowFetch) {
  // The connect asked nothing of the functions.
  EXPECT_EQ(fakeodbc_CallCount("SQLGetFunctions"), 0u);
  fakeodbc_ClearCalls();
  CursorHandle c = s_.Cursor();
  EXPECT_EQ(CallsOf({"SQLAllocStmt", "SQLGetStmtOption"}),
            std::vector<std::string>{"SQLAllocStmt"});

  // Parameters are VARCHAR(255) whatever the data source would say.
  FakeOdbcResult ins{{}, {}};
  ins.params = {{"", SQL_INTEGER, 10}, {"", SQL_TIMESTAMP, 23, 3, SQL_NO_NULLS}};
  fakeodbc_ScriptResult("INSERT INTO t VALUES (?, ?)", ins);
  ASSERT_EQ(ops()->Prepare(c, "INSERT INTO t VALUES (?, ?)"), ERR_SUCCESS);
  const std::vector<int64_t> varchar255 = {SQL_VARCHAR, 255, 0, SQL_NULLABLE_UNKNOWN};
  EXPECT_EQ(ParamShapes(ops(), c), (std::vector<std::vector<int64_t>>{varchar255, varchar255}));
  EXPECT_EQ(fakeodbc_CallCount("SQLDescribeParam"), 0u);
  EXPECT_EQ(fakeodbc_CallCount("SQLNumParams"), 1u);

  // Rows come in blocks: the bind type and rowset size are set before the first
  // SQLExtendedFetch; SQLFetch is never called. A result with a text column comes in blocks
  // of one row, so that a value longer than its cell is read again whole on its row, with
  // a data source that cannot position on a row of a block too.
  const std::string longName(100000, 'n');
  struct BlockCase {
    const char* sql;
    bool text;
    size_t extendedFetches;
    const char* rowsetSize;  // null: the rowset size set before stands
    bool refusesPositioning;  // (last: every SQLSetPos after it is refused)
  } blockCases[] = {
      {"SELECT K, Q FROM ROAD", false, 3, "9|3", false},     // 3 + 3 + 1 rows
      {"SELECT K, NAME FROM ROAD", true, 8, "9|1", false},  // 7 rows and the end
      {"SELECT K, NAME FROM LONGROAD", true, 8, nullptr, true},  // the size stands
  };
  for (const BlockCase& tc : blockCases) {
    SCOPED_TRACE(tc.sql);
    FakeOdbcResult r{{{"K", SQL_INTEGER, 10},
                      tc.text ? FakeOdbcColumn{"NAME", SQL_VARCHAR, 20}
                              : FakeOdbcColumn{"Q", SQL_INTEGER, 10}},
                     {}};
    for (int i = 1; i <= 7; ++i)
      r.rows.push_back({std::to_string(i), tc.text ? "r" + std::to_string(i) : std::to_string(10 * i)});
    if (tc.refusesPositioning) {
      r.rows[1][1] = longName;
      fakeodbc_Fail("SQLSetPos", SQL_ERROR, {{FakeLevel::Stmt, {"HY109", 0, "row out of range"}}}, -1);
    }
    fakeodbc_ScriptResult(tc.sql, r);
    fakeodbc_ClearCalls();
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(s_.Query(c, tc.sql, &rows, 3), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[6], (std::vector<std::string>{"7", tc.text ? "r7" : "70"}));
    if (tc.refusesPositioning) EXPECT_EQ(rows[1][1], longName);
    EXPECT_EQ(fakeodbc_CallCount("SQLFetch"), 0u);
    EXPECT_EQ(fakeodbc_CallCount("SQLExtendedFetch"), tc.extendedFetches);
    std::vector<std::string> sets;
    for (const FakeOdbcCall& call : fakeodbc_Calls()) {
      if (call.name == "SQLSetStmtOption") sets.push_back(call.args);
      if (call.name == "SQLExtendedFetch") break;
    }
    const std::vector<std::string> wanted =
        tc.rowsetSize ? std::vector<std::string>{"5|0", tc.rowsetSize} : std::vector<std::string>{};
    EXPECT_EQ(sets, wanted);
  }
  // The description made at prepare stands: execute describes nothing again.
  EXPECT_EQ(fakeodbc_CallCount("SQLDescribeCol"), 2u);
}

TEST_F(Db2Fake, DisconnectAndShutdownCloseInOrderAndPendingWorkIsRolledBack) {
  ConnHandle second = 0;
  ASSERT_EQ(s_.Connect("OTHER", nullptr, nullptr, false, &second), ERR_SUCCESS);
  fakeodbc_ClearCalls();
  EXPECT_EQ(ops()->Disconnect(second), ERR_SUCCESS);
  const std::vector<std::string> order = {"SQLDisconnect", "SQLFreeConnect", "SQLFreeEnv"};
  EXPECT_EQ(CallsOf({"SQLDisconnect", "SQLFreeConnect", "SQLFreeEnv"}), order);
  // Work pending: rolled back, disconnected on the second try, then freed.
  s_.Cursor();
  fakeodbc_SetPendingWork(true);
  fakeodbc_ClearCalls();
  odbc_ShutdownHook();
  EXPECT_EQ(CallsOf({"SQLDisconnect", "SQLTransact", "SQLFreeConnect", "SQLFreeEnv"}),
            (std::vector<std::string>{"SQLDisconnect", "SQLTransact", "SQLDisconnect",
                                      "SQLFreeConnect", "SQLFreeEnv"}));
}

TEST_F(Db2Fake, ReadOnlyConnectionRefusesWritesAndSetsTheAccessMode) {
  ConnHandle ro = 0;
  fakeodbc_ClearCalls();
  ASSERT_EQ(s_.Connect("SAMPLE", nullptr, nullptr, true, &ro), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastCall("SQLSetConnectOption").args, "101|1");
  CursorHandle c = s_.Cursor(ro);
  EXPECT_EQ(ops()->Prepare(c, "INSERT INTO t VALUES (1)"), ERR_IM916);
  EXPECT_EQ(fakeodbc_CallCount("SQLPrepare"), 0u);
}

TEST_F(Db2Fake, InformationItemsAndStatementOptions) {
  char buffer[8] = {};
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_ATTR_LOCK_BY_UPDATE, buffer, 4, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcInt(SQL_SCROLL_CONCURRENCY), buffer, 4, nullptr),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 11);

  // The maximum length goes to the data source only: long columns stay uncut.
  CursorHandle c = s_.Cursor();
  int32_t v = 100;
  fakeodbc_ClearCalls();
  ASSERT_EQ(ops()->SetOption(c, INFO_STMT_MAX_LENGTH, &v), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastCall("SQLSetStmtOption").args, "3|100");
  EXPECT_EQ(fakeodbc_CallCount("SQLGetStmtOption"), 0u);
  fakeodbc_ScriptResult("SELECT L FROM t", {{{"L", SQL_LONGVARCHAR, 100000}}, {}});
  ASSERT_EQ(ops()->Prepare(c, "SELECT L FROM t"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  EXPECT_EQ(d[0].storageWidth, 100000u);
  RS_FreeColDescs(d, n);

  // Concurrency: negotiated as before, then the data source's set to 2; its answer counts.
  struct Case {
    int32_t asked;
    SQLRETURN source;
    ErrorCode rc;
    int32_t kept;
  } cases[] = {
      {SQL_CONCUR_READ_ONLY, SQL_SUCCESS, ERR_SUCCESS, SQL_CONCUR_READ_ONLY},
      {SQL_CONCUR_VALUES, SQL_SUCCESS, ERR_SUCCESS, SQL_CONCUR_VALUES},
      {SQL_CONCUR_ROWVER, SQL_SUCCESS, ERR_SUCCESS, SQL_CONCUR_VALUES},
      {SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, ERR_SUCCESS, SQL_CONCUR_LOCK},
      {SQL_CONCUR_VALUES, SQL_ERROR, ERR_S1000, SQL_CONCUR_VALUES},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.asked);
    fakeodbc_ClearCalls();
    if (tc.source != SQL_SUCCESS) fakeodbc_Fail("SQLSetStmtOption", tc.source);
    v = tc.asked;
    EXPECT_EQ(ops()->SetOption(c, INFO_STMT_CONCURRENCY, &v), tc.rc);
    EXPECT_EQ(fakeodbc_LastCall("SQLSetStmtOption").args, "7|2");
    ASSERT_EQ(ops()->GetInfo(c, INFO_STMT_CONCURRENCY, buffer, 8, nullptr), ERR_SUCCESS);
    EXPECT_EQ(INFO_GetInt(buffer), tc.kept);
  }
}

constexpr uint32_t kBound = kRsLongCellMax;

TEST_F(Db2Fake, GraphicAndLobTypeRowsWithTheLongCellBound) {
  constexpr SQLULEN kMax = 2147483647;
  fakeodbc_ScriptResult("SELECT * FROM lobs",
                        {{{"G", kDb2Graphic, 10},
                          {"VG", kDb2VarGraphic, 100},
                          {"LVG", kDb2LongVarGraphic, 16350},
                          {"DBC", kDb2DbClob, kMax},
                          {"BL", kDb2Blob, 1000},
                          {"BLX", kDb2Blob, 0},
                          {"CL", kDb2Clob, kMax},
                          {"CLN", kDb2Clob, static_cast<SQLULEN>(SQL_NO_TOTAL)},
                          {"LV", SQL_LONGVARCHAR, 100000},
                          {"LB", SQL_LONGVARBINARY, SQLULEN{1} << 40}},
                         {}});
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT * FROM lobs"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 10);
  struct Want {
    uint32_t display;
    int32_t storage;
    uint64_t declared;  // the cell is this and the type's extra bytes, aligned
    uint32_t precision;
  } want[] = {
      {10, CT_BINARY, 22, 10},
      {100, CT_VARBIN4, 202, 100},
      {16350, CT_VARBIN4, 2 * 16350 + 2, 16350},
      {kBound, CT_VARBIN4, 2ull * kBound + 2, INT32_MAX},
      {2000, CT_VARBIN4, 1000, 1000},
      {2 * kBound, CT_VARBIN4, kBound, kBound},  // no size: the long-value bound
      {kBound, CT_VARCHAR4, kBound, INT32_MAX},
      {kBound, CT_VARCHAR4, kBound, kBound},  // no size: the long-value bound
      {100000, CT_VARCHAR4, 100000, 100000},
      {INT32_MAX, CT_VARBIN4, kBound, INT32_MAX},  // the data source's size, in a bounded cell
  };
  for (uint16_t i = 0; i < n; ++i) {
    SCOPED_TRACE(d[i].name);
    EXPECT_EQ(d[i].displaySize, want[i].display);
    EXPECT_EQ(d[i].storageType, want[i].storage);
    EXPECT_EQ(d[i].precision, want[i].precision);
    EXPECT_EQ(d[i].storageWidth, want[i].declared);
    uint32_t cell = 0;
    ASSERT_TRUE(RS_CellWidth(d[i].storageType, d[i].storageWidth, &cell));
  }
  RS_FreeColDescs(d, n);
}

// Values of different lengths, byte-exact through blocks of three; TINYINT through its
// explicit C type.
TEST_F(Db2Fake, GraphicAndLobValuesInBlocks) {
  FakeOdbcResult r{{{"G", kDb2Graphic, 4},
                    {"VG", kDb2VarGraphic, 20},
                    {"BL", kDb2Blob, 64},
                    {"CL", kDb2Clob, 64},
                    {"TI", SQL_TINYINT, 3}},
                   {}};
  const std::string bytes("\x00\x01\xff\x7f", 4);
  r.rows = {{"abcd", "", "", "", "-5"},
            {"wxyz", "x", bytes, "a", "7"},
            {std::nullopt, std::string(40, 'v'), std::string(64, 'b'), std::string(64, 'c'), "0"},
            {"\xc3\xa4\xc3\xb6", "mid\xe2\x82\xac", "z", "line\nnext", std::nullopt}};
  fakeodbc_ScriptResult("SELECT * FROM lobs", r);
  CursorHandle c = s_.Cursor();
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, "SELECT * FROM lobs", &rows, 3), ERR_SUCCESS);
  ASSERT_EQ(rows.size(), 4u);
  // GRAPHIC is fixed width (2 x 4 + 2 bytes): the value and zeros behind it.
  const std::string pad(6, '\0');
  const std::vector<std::vector<std::string>> want = {
      {"abcd" + pad, "", "", "", "-5"},
      {"wxyz" + pad, "x", bytes, "a", "7"},
      {"<null>", std::string(40, 'v'), std::string(64, 'b'), std::string(64, 'c'), "0"},
      {"\xc3\xa4\xc3\xb6" + pad, "mid\xe2\x82\xac", "z", "line\nnext", "<null>"}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(fakeodbc_CallCount("SQLFetch"), 0u);
}

// Cells of the long-cell bound: a block holds what fits the row-set bound, the rest come
// with the next fetch; every row arrives. Large: it allocates some 250 MiB per block.
class Db2FakeLarge : public Db2Fake {};

TEST_F(Db2FakeLarge, BlocksOfUncutLobsHoldWhatFitsTheRowSetBound) {
  FakeOdbcResult r{{{"K", SQL_INTEGER, 10}, {"CL", kDb2Clob, 2147483647}}, {}};
  for (int i = 0; i < 10; ++i) r.rows.push_back({std::to_string(i), std::string(i * 100, 'c')});
  fakeodbc_ScriptResult("SELECT K, CL FROM lobs", r);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT K, CL FROM lobs"), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  std::vector<uint16_t> blocks;
  std::vector<std::vector<std::string>> rows;
  for (int guard = 0; guard < 20; ++guard) {
    RowSet rs{};
    ASSERT_EQ(ops()->Fetch(c, 60, &rs), ERR_SUCCESS);
    auto got = RowsOf(rs);
    uint16_t count = rs.rowCount;
    RS_Free(&rs);
    if (count == 0) break;
    blocks.push_back(count);
    rows.insert(rows.end(), got.begin(), got.end());
  }
  ASSERT_EQ(rows.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i][1], std::string(i * 100, 'c'));
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_GT(blocks[0], 1);
  EXPECT_LT(blocks[0], 10);
}

}  // namespace
}  // namespace vtr
