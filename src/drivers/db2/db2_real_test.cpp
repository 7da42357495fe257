// db2_real_test.cpp - the DB2 driver over the DB2 interface stand-in in front of unixODBC and
// the SQLite ODBC driver (the process's test-owned data sources, the DB2 row's ROAD
// fixture): graphic and LOB columns fetched in blocks byte for byte, uncut LOB precisions,
// parameters as VARCHAR(255), read-only connections, a disconnect with work pending, aliases
// that name no data source, and the local SQLNativeSql.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/db2/db2_api.h"
#include "drivers/odbc/odbc_fixture_testutil.h"
#include "drivers/odbc/odbc_lsan_testutil.h"
#include "drivers/odbc/odbc_test_util.h"
#include "engine/trace.h"

namespace vtr {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Db2Real : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_CopyRoadFixture("road_db2");
    if (HasFatalFailure()) return;
    odbc_Reset();
    ASSERT_EQ(odbc_Configure(db2_Api(), kDb2Variant), ERR_SUCCESS);
    s_.Init();
  }
  void TearDown() override {
    s_.Close();
    odbc_Reset();
  }
  const DriverOps* ops() { return s_.ops_; }
  void Exec(CursorHandle c, const std::string& sql) {
    ErrorCode rc = ops()->Prepare(c, sql.c_str());
    if (rc == ERR_SUCCESS) rc = ops()->Execute(c);
    EXPECT_EQ(rc, ERR_SUCCESS) << sql << ": "
                               << (s_.Messages(c).empty() ? "" : s_.Messages(c)[0]);
  }

  OdbcSession s_;
};

TEST_F(Db2Real, GraphicAndLobColumnsComeInBlocksByteForByte) {
  ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT G, VG, LVG, DBC, BL, CL, TI FROM LOBS ORDER BY K"),
            ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 7);
  // Each with the ODBC 2 type of the form its values travel in (the DB2 numbers -95 ... -99
  // and -350 mean nothing to an ODBC 2 application).
  const int16_t types[] = {SQL_BINARY,        SQL_VARBINARY,  SQL_LONGVARBINARY, SQL_LONGVARBINARY,
                           SQL_LONGVARBINARY, SQL_LONGVARCHAR, SQL_TINYINT};
  for (uint16_t i = 0; i < n; ++i) EXPECT_EQ(d[i].sqlType, types[i]) << d[i].name;
  EXPECT_EQ(d[2].precision, 2147483647u);  // LONG VARGRAPHIC has no declared length
  EXPECT_EQ(d[5].precision, 100000u);
  RS_FreeColDescs(d, n);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  Rows rows;
  ASSERT_EQ(s_.FetchAll(c, &rows, 3), ERR_SUCCESS);
  // GRAPHIC(4) is fixed: 2 x 4 + 2 bytes, the value and zeros behind it.
  const std::string pad(6, '\0');
  const Rows want = {
      {"abcd" + pad, "", "l1", "", "", "c", "-5"},
      {"wxyz" + pad, "vg2", "long two", "db two", std::string("\x00\xff\x7f\x01", 4), "", "7"},
      {"<null>", "vargraphic three", "<null>", "d3", "A", "clob three", "<null>"},
      {"efgh" + pad, "v4", "l4", "dbclob four", "\xde\xad\xbe\xef", "clob four", "0"},
      {"ijkl" + pad, "v5", "l5", "d5", std::string(2, '\0'), "c5", "1"},
  };
  EXPECT_EQ(rows, want);
  bool fetchedRowByRow = false;
  for (const std::string& line : sim::Trace::Recent())
    fetchedRowByRow = fetchedRowByRow || line.rfind("SQLFetch(", 0) == 0;
  EXPECT_FALSE(fetchedRowByRow);
}

TEST_F(Db2Real, AMegabyteClobGoesAndComesBackWhole) {
  ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  Exec(c, "CREATE TABLE BIG (K INTEGER, CL CLOB(2097152))");
  std::string value(1 << 20, 'x');
  for (size_t i = 0; i < value.size(); i += 997) value[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(ops()->Prepare(c, "INSERT INTO BIG VALUES (1, ?)"), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_VARCHAR4, static_cast<uint32_t>(value.size())}});
  uint32_t length = static_cast<uint32_t>(value.size());
  std::string cell(reinterpret_cast<const char*>(&length), 4);
  cell += value;
  SetCell(p, 0, cell.data(), cell.size());
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);  // the statement's now
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS) << s_.Messages(c)[0];
  Rows rows;
  ASSERT_EQ(s_.Query(c, "SELECT CL FROM BIG", &rows, 3), ERR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][0] == value) << rows[0][0].size();
}

TEST_F(Db2Real, ParametersAreVarchar255AndReadOnlyRefusesWrites) {
  ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops()->Prepare(c, "SELECT NAME FROM ROAD WHERE K = ? AND QTY > ?"), ERR_SUCCESS);
  const std::vector<int64_t> varchar255 = {SQL_VARCHAR, 255, 0, SQL_NULLABLE_UNKNOWN};
  EXPECT_EQ(ParamShapes(ops(), c), (std::vector<std::vector<int64_t>>{varchar255, varchar255}));
  for (const std::string& line : sim::Trace::Recent())
    EXPECT_NE(line.rfind("SQLDescribeParam", 0), 0u) << line;

  ConnHandle ro = 0;
  ASSERT_EQ(s_.Connect(nullptr, nullptr, nullptr, true, &ro), ERR_SUCCESS);
  CursorHandle rc = s_.Cursor(ro);
  EXPECT_EQ(ops()->Prepare(rc, "INSERT INTO ROAD (K, NAME) VALUES (99, 'x')"), ERR_IM916);
  Rows rows;
  ASSERT_EQ(s_.Query(rc, "SELECT COUNT(*) FROM ROAD", &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, (Rows{{"10"}}));
  ops()->Disconnect(ro);
}

TEST_F(Db2Real, DisconnectWithPendingWorkLetsTheNextConnectionWrite) {
  odbc_Settings().noAutoCommit = true;
  ConnHandle first = 0;
  ASSERT_EQ(s_.Connect(nullptr, nullptr, nullptr, false, &first), ERR_SUCCESS);
  CursorHandle c = s_.Cursor(first);
  Exec(c, "INSERT INTO ROAD (K, NAME) VALUES (301, 'pending')");
  EXPECT_EQ(ops()->Disconnect(first), ERR_SUCCESS);
  odbc_Settings().noAutoCommit = false;

  ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  c = s_.Cursor();
  Exec(c, "INSERT INTO ROAD (K, NAME) VALUES (302, 'second')");
  Rows rows;
  ASSERT_EQ(s_.Query(c, "SELECT K FROM ROAD WHERE K > 300", &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, (Rows{{"302"}})) << "the pending insert was rolled back";
}

TEST_F(Db2Real, AnAliasThatNamesNoDataSourceIsRefusedWhileDefaultExists) {
  EXPECT_NE(s_.Connect("NOSUCHDB"), ERR_SUCCESS);
  std::vector<std::string> texts = s_.Messages(s_.env_);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].find("is not a data source"), std::string::npos) << texts[0];
  // Any case of a listed name reaches it.
  ASSERT_EQ(s_.Connect("DEFAULT"), ERR_SUCCESS);
  char out[64] = {};
  uint16_t length = 0;
  ASSERT_EQ(ops()->NativeSql(s_.conn_, "SELECT {fn UCASE(NAME)} FROM ROAD", out, sizeof out,
                             &length),
            ERR_SUCCESS);
  EXPECT_STREQ(out, "SELECT {fn UCASE(NAME)} FROM ROAD");
}

// A LOB whose declaration has no length is described at 2,147,483,647: its cells take the
// long-cell bound, a block holds what fits the row-set bound, and every value arrives.
class Db2RealLarge : public Db2Real {};

TEST_F(Db2RealLarge, AnUncutClobTakesTheLongCellBound) {
  ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  Exec(c, "CREATE TABLE HUGE (K INTEGER, CL CLOB)");
  for (int k = 1; k <= 9; ++k)
    Exec(c, "INSERT INTO HUGE VALUES (" + std::to_string(k) + ", '" + std::string(k * 10, 'h') +
                "')");
  ASSERT_EQ(ops()->Prepare(c, "SELECT K, CL FROM HUGE ORDER BY K"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  EXPECT_EQ(d[1].precision, 2147483647u);
  EXPECT_EQ(d[1].storageWidth, kRsLongCellMax);
  RS_FreeColDescs(d, n);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  Rows rows;
  ASSERT_EQ(s_.FetchAll(c, &rows, 60), ERR_SUCCESS);
  ASSERT_EQ(rows.size(), 9u);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(rows[k - 1][1], std::string(k * 10, 'h'));
}

}  // namespace
}  // namespace vtr
