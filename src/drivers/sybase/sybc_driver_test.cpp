// sybc_driver_test.cpp - the Sybase driver against the Client-Library face of the stand-in
// (a copy of the ROAD fixture template per test) and the face's command log: its row of the
// road suite (driver/fake/road.h), then the checked database at connect, the transaction
// routine, messages, the row limit at fetch, values of every kind, the catalog over the
// system tables, type information and information items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/fake/conformance.h"
#include "driver/fake/road.h"
#include "driver/fake/drv_testing.h"
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_testing.h"
#include "engine/faults.h"
#include "engine/trace.h"
#include "platform/testing/log_capture.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

using sim::Faults;
using sim::Trace;

using Road = TsqlRoad<sybc_Reset, sybc_InitEngine, sybc_Ops>;
// The shared transaction script: the connection holds one transaction.
const RoadTarget kSybaseRoad = Road::Target("Sybase");
INSTANTIATE_TEST_SUITE_P(Sybase, DriverRoad, ::testing::Values(&kSybaseRoad), RoadName);

using Table = std::vector<std::vector<std::string>>;

class Sybc : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = simtest::FreshRoot("road_tds");
    ASSERT_FALSE(root_.empty());
    ut_SetEnv("VTR_SIM_ROOT", root_.c_str());
    ut_SetEnv("DSQUERY", "ROAD");
    sybc_Reset();
    static DbEngine engine{};  // kept by the driver: it outlives every test
    sybc_InitEngine(&engine);
    ops_ = sybc_Ops();
    ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
  }
  void TearDown() override {
    Faults::Clear();
    sybc_Reset();
    ::unsetenv("VTR_SIM_ROOT");
  }

  ErrorCode Connect(ConnHandle* out, const char* database = "ROAD", bool readOnly = false,
                    const char* password = "SADDLE") {
    std::string user = "RIDER", pw = password, db = database;
    ConnectParams p{};
    p.user = user.data();
    p.password = pw.data();
    p.database = db.data();
    p.readOnly = readOnly ? 1 : 0;
    return ops_->Connect(env_, &p, out);
  }
  ConnHandle Conn(bool readOnly = false) {
    ConnHandle c = 0;
    EXPECT_EQ(Connect(&c, "ROAD", readOnly), ERR_SUCCESS) << Errors(env_);
    return c;
  }
  CursorHandle Stmt(ConnHandle conn) {
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn, &c), ERR_SUCCESS);
    return c;
  }
  ErrorCode Exec(CursorHandle c, const char* sql) {
    ErrorCode rc = ops_->Prepare(c, sql);
    return rc == ERR_SUCCESS ? ops_->Execute(c) : rc;
  }
  Table Rows(CursorHandle c, uint16_t block = 100) {
    Table t;
    for (;;) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, block, &rs);
      EXPECT_EQ(rc, ERR_SUCCESS) << Errors(c);
      const uint16_t n = rs.rowCount;
      for (uint16_t i = 0; i < n; ++i) {
        std::vector<std::string> row;
        for (uint16_t k = 0; k < rs.columnCount; ++k) row.push_back(RoadCellText(rs, i, k));
        t.push_back(row);
      }
      RS_Free(&rs);
      if (rc != ERR_SUCCESS || n == 0) return t;
    }
  }
  Table Query(ConnHandle conn, const char* sql) {
    CursorHandle c = Stmt(conn);
    EXPECT_EQ(Exec(c, sql), ERR_SUCCESS) << sql << Errors(c);
    Table t = Rows(c);
    ops_->FreeCursor(c);
    return t;
  }
  std::string Errors(Handle h) {
    MessageList m{};
    if (ops_->GetErrors(h, &m) != ERR_SUCCESS) return "";
    std::string out;
    for (int32_t i = 0; i < m.count; ++i) out += (m.texts[i] ? m.texts[i] : "") + std::string("\n");
    ERR_FreeMessageList(&m);
    return out;
  }
  // The language texts the face was sent since the last call.
  static std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& line : Trace::Recent()) {
      const size_t at = line.find("ct_send(language ");
      if (at != std::string::npos) out.push_back(line.substr(at + 17));
    }
    Trace::ClearRecent();
    return out;
  }
  static bool SentText(const std::vector<std::string>& sent, const char* text) {
    return std::any_of(sent.begin(), sent.end(),
                       [text](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  static int Count(const std::vector<std::string>& sent, const char* text) {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [text](const std::string& s) {
      return s.find(text) != std::string::npos;
    }));
  }

  std::string root_;
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
};

TEST_F(Sybc, TheDatabaseIsACheckedIdentifierAndARefusedUseFailsTheConnect) {
  struct Case {
    const char* database;
    ErrorCode rc;
    bool useSent;
    const char* message;  // in the environment's messages, or null
  };
  const Case cases[] = {
      {"ROAD", ERR_SUCCESS, true, nullptr},
      {"", ERR_SUCCESS, false, nullptr},
      {"ROAD delete from ROAD", ERR_08004, false, "not a plain identifier"},
      {"NOSUCH", ERR_08004, true, "[Sybase Server]"},
  };
  for (const Case& c : cases) {
    Trace::ClearRecent();
    ConnHandle conn = 0;
    EXPECT_EQ(Connect(&conn, c.database), c.rc) << c.database;
    const auto sent = Sent();
    EXPECT_EQ(SentText(sent, "use "), c.useSent) << c.database;
    if (c.message != nullptr) {
      EXPECT_NE(Errors(env_).find(c.message), std::string::npos) << c.database;
    }
    if (conn != 0) ops_->Disconnect(conn);
  }
  ConnHandle conn = Conn();
  EXPECT_EQ(Query(conn, "SELECT COUNT(*) FROM ROAD"), (Table{{"10"}}));
}

TEST_F(Sybc, TheTransactionRoutineKeepsOrUndoesWhatTheClientAsked) {
  ConnHandle a = Conn();
  ConnHandle b = Conn();
  CursorHandle s = Stmt(a);
  const InfoId autocommit = INFO_OPT_AUTOCOMMIT;
  int32_t off = 0, on = 1;

  // Autocommit: begin, the change, commit; a rollback answers 0 and sends nothing.
  Trace::ClearRecent();
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET NAME = 'a1' WHERE K = 1"), ERR_SUCCESS);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find("begin transaction"), std::string::npos);
  EXPECT_NE(sent[2].find("commit transaction"), std::string::npos);
  EXPECT_EQ(ops_->Rollback(a), ERR_SUCCESS);
  EXPECT_TRUE(Sent().empty());

  // A refused change under autocommit is rolled back at once: no lock stays behind.
  EXPECT_EQ(Exec(s, "UPDATE ROAD SET NOSUCH = 1 WHERE K = 2"), ERR_37000);
  sent = Sent();
  EXPECT_TRUE(SentText(sent, "rollback transaction"));
  EXPECT_FALSE(SentText(sent, "commit transaction"));
  EXPECT_NE(Errors(s).find("[Sybase Server]Invalid column name 'NOSUCH'.[SQLSTATE:S0022]"),
            std::string::npos);
  CursorHandle other = Stmt(b);
  EXPECT_EQ(Exec(other, "UPDATE ROAD SET NAME = 'b2' WHERE K = 2"), ERR_SUCCESS) << Errors(other);
  Sent();

  // Manual commit: one begin for two changes; the other connection sees them after commit.
  ASSERT_EQ(ops_->SetOption(a, autocommit, &off), ERR_SUCCESS);
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET NAME = 'm3' WHERE K = 3"), ERR_SUCCESS);
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET NAME = 'm4' WHERE K = 4"), ERR_SUCCESS);
  sent = Sent();
  EXPECT_EQ(Count(sent, "begin transaction"), 1);
  EXPECT_EQ(ops_->Commit(a), ERR_SUCCESS);
  EXPECT_EQ(Query(b, "SELECT NAME FROM ROAD WHERE K IN (3, 4) ORDER BY K"), (Table{{"m3"}, {"m4"}}));

  // Switching autocommit on with work open commits it: nothing is lost at close.
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET NAME = 'k5' WHERE K = 5"), ERR_SUCCESS);
  Sent();
  ASSERT_EQ(ops_->SetOption(a, autocommit, &on), ERR_SUCCESS);
  EXPECT_TRUE(SentText(Sent(), "commit transaction"));
  EXPECT_EQ(Query(b, "SELECT NAME FROM ROAD WHERE K = 5"), (Table{{"k5"}}));

  // A disconnect rolls back what is open.
  ASSERT_EQ(ops_->SetOption(a, autocommit, &off), ERR_SUCCESS);
  ASSERT_EQ(Exec(s, "DELETE FROM ROAD WHERE K = 6"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Rollback(a), ERR_SUCCESS);
  EXPECT_EQ(Query(b, "SELECT COUNT(*) FROM ROAD WHERE K = 6"), (Table{{"1"}}));
  ASSERT_EQ(Exec(s, "DELETE FROM ROAD WHERE K = 7"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  EXPECT_EQ(Query(b, "SELECT COUNT(*) FROM ROAD WHERE K = 7"), (Table{{"1"}}));
}

TEST_F(Sybc, AReadOnlyConnectionRefusesChangesAndSendsNoTransactions) {
  ConnHandle ro = Conn(true);
  CursorHandle s = Stmt(ro);
  for (const char* sql : {"INSERT INTO ROAD (K) VALUES (99)", "SELECT 1 DELETE FROM ROAD",
                          "SELECT K INTO NEWT FROM ROAD"}) {
    EXPECT_EQ(ops_->Prepare(s, sql), ERR_IM916) << sql;
    EXPECT_NE(Errors(s).find("IM916"), std::string::npos) << sql;
  }
  int32_t writable = 0;
  ASSERT_EQ(ops_->SetOption(ro, INFO_OPT_ACCESS_MODE, &writable), ERR_SUCCESS);
  Trace::ClearRecent();
  EXPECT_EQ(ops_->Commit(ro), ERR_SUCCESS);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Query(ro, "SELECT COUNT(*) FROM ROAD"), (Table{{"10"}}));
}

TEST_F(Sybc, AReadOnlyConnectionAnswersAutocommitOffWhateverItIsAsked) {
  TsqlCheckReadOnlyAutocommit(
      ops_, [this](bool readOnly) { return Conn(readOnly); },
      [] { return !Sent().empty(); });
}

TEST_F(Sybc, AContextWithoutItsUserDataRefusesTheEnvironment) {
  ASSERT_EQ(ops_->FreeEnv(env_), ERR_SUCCESS);
  env_ = 0;
  // The first cs_config of a new context registers the library's message callback, the
  // second stores the environment record.
  ASSERT_TRUE(Faults::Parse("cs_config#2=1"));
  {
    LogCapture log(LOG_ERROR);
    EnvHandle env = 0;
    EXPECT_EQ(ops_->AllocEnv(nullptr, &env), ERR_S1000);
    EXPECT_EQ(env, 0u);
    EXPECT_TRUE(log.Has("cs_config( ,CS_USERDATA, ) failed")) << log.Text();
  }
  // Nothing of the refused environment is left: the next one starts a context of its own.
  ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
  ConnHandle conn = Conn();
  EXPECT_EQ(Query(conn, "SELECT COUNT(*) FROM ROAD"), (Table{{"10"}}));
}

TEST_F(Sybc, FetchAndExecuteOutOfTheirOrderOrWithAFailedCancel) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  // An execute that failed leaves no result: a fetch then is out of order.
  ASSERT_EQ(ops_->Prepare(s, "SELECT K FROM ROAD"), ERR_SUCCESS);
  ASSERT_TRUE(Faults::Parse("ct_send=1"));
  EXPECT_NE(ops_->Execute(s), ERR_SUCCESS);
  RowSet rs{};
  EXPECT_EQ(ops_->Fetch(s, 5, &rs), ERR_S1010);
  EXPECT_EQ(rs.rowCount, 0);
  EXPECT_NE(Errors(s).find("S1010"), std::string::npos);
  // A statement without rows, and one past its end, answer an empty block.
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET QTY = QTY WHERE K = 1"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Fetch(s, 5, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  // Executing again cancels what the last execute left; a cancel that fails is the answer.
  ASSERT_TRUE(Faults::Parse("ct_cancel=1"));
  {
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(ops_->Execute(s), ERR_S1000);
    EXPECT_TRUE(log.Has("DRV_Execute: ct_cancel() failed.")) << log.Text();
  }
  EXPECT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  ASSERT_EQ(Exec(s, "SELECT K FROM ROAD WHERE K < 3"), ERR_SUCCESS);
  EXPECT_EQ(Rows(s), (Table{{"1"}, {"2"}}));
  // With the server cursor open, a cancel or a close that fails is the answer, and the
  // cursor stays to be closed by the next execute.
  for (const char* fault : {"ct_cancel=1", "ct_send=1"}) {
    ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
    RowSet first{};
    ASSERT_EQ(ops_->Fetch(s, 1, &first), ERR_SUCCESS) << Errors(s);
    RS_Free(&first);
    ASSERT_TRUE(Faults::Parse(fault));
    EXPECT_NE(ops_->Execute(s), ERR_SUCCESS) << fault;
    EXPECT_EQ(ops_->Fetch(s, 5, &rs), ERR_S1010) << fault;
    ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << fault << Errors(s);
    EXPECT_EQ(Rows(s), (Table{{"1"}, {"2"}})) << fault;
  }
  EXPECT_EQ(ops_->MoreResults(s), ERR_IM901);
  EXPECT_EQ(ops_->Fetch(s, 5, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
}

TEST_F(Sybc, MessagesOfSeverityZeroAreDroppedAndOthersKeepTheirText) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  EXPECT_EQ(Exec(s, "print 'just a notice'"), ERR_SUCCESS);
  EXPECT_EQ(Errors(s), "");
  EXPECT_EQ(Exec(s, "SELECT NOSUCH FROM ROAD"), ERR_37000);
  EXPECT_EQ(Errors(s), "[Sybase Server]Invalid column name 'NOSUCH'.[SQLSTATE:S0022]\n");
  // The agent option debug logs each message the handlers get; without it they log none.
  for (bool debug : {false, true}) {
    EngineSettings settings;
    settings.debug = debug;
    sybc_SetSettings(settings);
    LogCapture log;
    EXPECT_EQ(Exec(s, "SELECT NOSUCH FROM ROAD"), ERR_37000);
    EXPECT_EQ(log.Text().find("Invalid column name 'NOSUCH'. (207)") != std::string::npos, debug)
        << log.Text();
  }
  sybc_SetSettings(EngineSettings{});
}

TEST_F(Sybc, TheRowLimitCutsResultsButNeverChanges) {
  EngineSettings settings;
  settings.maxRows = 3;
  sybc_SetSettings(settings);
  ConnHandle conn = Conn();
  EXPECT_EQ(Query(conn, "SELECT K FROM ROAD ORDER BY K").size(), 3u);
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(Exec(s, "UPDATE ROAD SET QTY = 0"), ERR_SUCCESS);
  int32_t count = 0;
  uint16_t len = 0;
  ASSERT_EQ(ops_->GetInfo(s, INFO_ROW_COUNT, &count, 4, &len), ERR_SUCCESS);
  EXPECT_EQ(count, 10);
  sybc_SetSettings(EngineSettings{});
}

TEST_F(Sybc, ValuesOfEveryKindArriveWhole) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(Exec(s, "create table V (t tinyint null, n numeric(38,0) null, m money null, "
                    "sd smalldatetime null, d datetime null, b bit not null, x text null, "
                    "r real null)"),
            ERR_SUCCESS)
      << Errors(s);
  ASSERT_EQ(Exec(s, "insert into V values (200, -12345678901234567890123456789012345678, "
                    "12.34, '2001-02-03 04:05', '2001-02-03 04:05:06.123', 1, 'long text', 0.5)"),
            ERR_SUCCESS)
      << Errors(s);
  const Table t = Query(conn, "select t, n, m, sd, d, b, x, r from V");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0][0], "200");  // unsigned, never -56
  EXPECT_EQ(t[0][1], "-12345678901234567890123456789012345678");
  EXPECT_NE(t[0][2].find("12.34"), std::string::npos) << t[0][2];
  EXPECT_EQ(t[0][3], "2001-02-03 04:05:00");
  EXPECT_EQ(t[0][4], "2001-02-03 04:05:06.123000000");
  EXPECT_EQ(t[0][5], "1");
  EXPECT_EQ(t[0][6], "long text");
  EXPECT_EQ(t[0][7], "0.5");
  // A text column with rowset size 1 gives one row per fetch.
  ASSERT_EQ(Exec(s, "insert into V (b, x) values (0, 'second')"), ERR_SUCCESS);
  ASSERT_EQ(Exec(s, "select x from V"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(s, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 1);
  RS_Free(&rs);
}

// Every datatype's description, from the library's data format alone. Nullable is unknown
// (2) whatever the format says, but for bit; money, numeric and decimal travel as text with
// its length; text and image as long cells of unbounded size.
TEST(SybcDescribe, EachDatatypeHasItsRow) {
  constexpr uint32_t kLong = 0x7FFFFFFF;
  struct Case {
    CS_INT datatype, maxlength, precision, scale, status;
    int32_t sqlType;
    uint32_t precisionOut;
    uint16_t scaleOut;
    uint32_t display;
    int32_t storage;
    uint32_t width;
    int32_t nullable;
  } const cases[] = {
      {CS_CHAR_TYPE, 20, 0, 0, CS_CANBENULL, 12, 20, 0, 20, CT_VARCHAR2, 21, 2},
      {CS_LONGCHAR_TYPE, 300, 0, 0, 0, 12, 300, 0, 300, CT_VARCHAR2, 301, 2},
      {CS_BINARY_TYPE, 8, 0, 0, 0, -3, 8, 0, 16, CT_VARBIN2, 8, 2},
      {CS_LONGBINARY_TYPE, 400, 0, 0, 0, -3, 400, 0, 800, CT_VARBIN2, 400, 2},
      {CS_TEXT_TYPE, 32768, 0, 0, CS_CANBENULL, -1, kLong, 0, kLong, CT_LONGTEXT, 0, 2},
      {CS_IMAGE_TYPE, 32768, 0, 0, 0, -4, kLong, 0, 0xFFFFFFFEu, CT_LONGBINARY, 0, 2},
      {CS_TINYINT_TYPE, 1, 0, 0, 0, -6, 3, 0, 4, CT_BIT, 1, 2},  // unsigned: 0-255
      {CS_SMALLINT_TYPE, 2, 0, 0, CS_CANBENULL, 5, 5, 0, 6, CT_SMALLINT, 2, 2},
      {CS_INT_TYPE, 4, 0, 0, 0, 4, 10, 0, 11, CT_INTEGER, 4, 2},
      {CS_REAL_TYPE, 4, 0, 0, 0, 7, 7, 0, 13, CT_REAL, 4, 2},
      {CS_FLOAT_TYPE, 8, 0, 0, 0, 6, 15, 0, 22, CT_DOUBLE, 8, 2},
      {CS_BIT_TYPE, 1, 0, 0, CS_CANBENULL, -7, 1, 0, 1, CT_UTINYINT, 1, 0},
      // 23: the whole text yyyy-mm-dd hh:mm:ss.fff; smalldatetime holds minutes only.
      {CS_DATETIME_TYPE, 8, 0, 0, 0, 11, 23, 3, 23, CT_TIMESTAMP, 16, 2},
      {CS_DATETIME4_TYPE, 4, 0, 0, 0, 11, 16, 0, 22, CT_TIMESTAMP, 16, 2},
      {CS_MONEY_TYPE, 8, 19, 4, CS_CANBENULL, 3, 19, 4, 22, CT_VARCHAR2, 31, 2},
      {CS_MONEY4_TYPE, 4, 10, 4, 0, 3, 10, 4, 13, CT_VARCHAR2, 31, 2},
      // Room for sign, a leading zero and the point: -0.12345 of a numeric(5,5).
      {CS_NUMERIC_TYPE, 35, 5, 5, 0, 2, 5, 5, 7, CT_VARCHAR2, 8, 2},
      {CS_NUMERIC_TYPE, 35, 38, 0, 0, 2, 38, 0, 40, CT_VARCHAR2, 41, 2},
      {CS_DECIMAL_TYPE, 35, 12, 2, 0, 3, 12, 2, 14, CT_VARCHAR2, 15, 2},
  };
  for (const Case& c : cases) {
    CS_DATAFMT f{};
    std::strcpy(f.name, "COL");
    f.namelen = 3;
    f.datatype = c.datatype;
    f.maxlength = c.maxlength;
    f.precision = c.precision;
    f.scale = c.scale;
    f.status = c.status;
    ColumnDescriptor d{};
    ASSERT_TRUE(sybc_DescribeColumn(f, 1, &d)) << c.datatype;
    EXPECT_STREQ(d.name, "COL");
    EXPECT_EQ(d.nativeType, c.datatype);
    EXPECT_EQ(d.sqlType, c.sqlType) << c.datatype;
    EXPECT_EQ(d.precision, c.precisionOut) << c.datatype;
    EXPECT_EQ(d.scale, c.scaleOut) << c.datatype;
    EXPECT_EQ(d.displaySize, c.display) << c.datatype;
    EXPECT_EQ(d.storageType, c.storage) << c.datatype;
    EXPECT_EQ(d.storageWidth, c.width) << c.datatype;
    EXPECT_EQ(d.nullable, c.nullable) << c.datatype;
  }
  // Without a name: the column's number; the library's other datatypes are refused.
  CS_DATAFMT f{};
  f.datatype = CS_INT_TYPE;
  f.maxlength = 4;
  ColumnDescriptor d{};
  ASSERT_TRUE(sybc_DescribeColumn(f, 3, &d));
  EXPECT_STREQ(d.name, "EXPR_3");
  for (CS_INT datatype : {18, 30, -1}) {
    LogCapture log(LOG_ERROR);
    f.datatype = datatype;
    EXPECT_FALSE(sybc_DescribeColumn(f, 1, &d));
    EXPECT_TRUE(log.Has("unsupported database type " + std::to_string(datatype))) << log.Text();
  }
}

TEST_F(Sybc, NativeSqlAnswersTheTextThePrepareMakes) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  EXPECT_EQ(DrvTestNativeSqlMismatches(sybc_Traits(), ops_, conn, s,
                                       {"CREATE TABLE N1 (a int, b char(5) not null, c bit)",
                                        "ALTER TABLE ROAD ADD z int",
                                        "SELECT {fn ucase(NAME)}, {fn length(NAME)} FROM ROAD",
                                        "UPDATE ROAD SET NAME = {fn lcase('X')} WHERE K = ?"}),
            "");
}

// The connect options reach the connection: -S names the server (an unknown one fails the
// connect), -H, -L and -C are taken, another letter is skipped with a warning.
TEST_F(Sybc, ConnectOptionsNameTheServerAndOthersAreWarnedAbout) {
  const struct {
    const char* options;
    bool connects;
    bool warned;
  } cases[] = {
      {"-S ROAD", true, false},
      {"-S ROAD -H client1 -L us_english -C iso_1", true, false},
      {"-S NOSUCH", false, false},
      {"-Z -S ROAD", true, true},
  };
  for (const auto& c : cases) {
    LogCapture log(LOG_WARNING);
    std::string user = "RIDER", pw = "SADDLE", db = "ROAD", options = c.options;
    ConnectParams p{};
    p.user = user.data();
    p.password = pw.data();
    p.database = db.data();
    p.options = options.data();
    ConnHandle conn = 0;
    const ErrorCode rc = ops_->Connect(env_, &p, &conn);
    EXPECT_EQ(rc == ERR_SUCCESS, c.connects) << c.options << Errors(env_);
    EXPECT_EQ(log.Has("invalid connect option specified"), c.warned) << c.options;
    if (rc == ERR_SUCCESS) {
      EXPECT_EQ(Query(conn, "select count(*) from ROAD where K = 1"), (Table{{"1"}})) << c.options;
      EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
    }
  }
}

TEST_F(Sybc, TheCatalogReadsTheSystemTables) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  for (const char* ddl :
       {"create table A_B1 (a int not null, b int not null, c int not null, n int null, "
        "primary key (a, b, c))",
        "create table AXB2 (k int not null)", "create view RV as select K from ROAD",
        "create clustered index AX on AXB2 (k)"}) {
    ASSERT_EQ(Exec(s, ddl), ERR_SUCCESS) << ddl << Errors(s);
  }
  auto tables = [&](const char* owner, const char* name, const char* types) {
    std::string o = owner, n = name, t = types;
    CatalogArgs4 a{nullptr, o.data(), n.data(), t.data()};
    EXPECT_EQ(ops_->DDTables(s, &a), ERR_SUCCESS) << Errors(s);
    Table out;
    for (auto& row : Rows(s)) out.push_back({row[2], row[3]});
    return out;
  };
  struct Case {
    const char* name;
    const char* types;
    Table want;
  };
  const Case cases[] = {
      {"A\\_B%", "", {{"A_B1", "TABLE"}}},
      {"A_B%", "", {{"AXB2", "TABLE"}, {"A_B1", "TABLE"}}},
      {"R%", "'TABLE'", {{"ROAD", "TABLE"}}},
      {"R%", "'VIEW'", {{"RV", "VIEW"}}},
      {"sysobj%", "'SYSTEM TABLE'", {{"sysobjects", "SYSTEM TABLE"}}},
      // Items are read with or without their quotes, in any case, blanks around them.
      {"R%", "TABLE", {{"ROAD", "TABLE"}}},
      {"R%", "view", {{"RV", "VIEW"}}},
      {"R%", " VIEW , 'TABLE'", {{"ROAD", "TABLE"}, {"RV", "VIEW"}}},
      {"sysobj%", "SYSTEM TABLE", {{"sysobjects", "SYSTEM TABLE"}}},
      {"R%", "SYNONYM", {}},
      {"it's", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tables("", c.name, c.types), c.want) << c.name;

  std::string tableName = "A_B1";
  CatalogArgs3 pk{nullptr, nullptr, tableName.data()};
  ASSERT_EQ(ops_->DDPrimaryKeys(s, &pk), ERR_SUCCESS) << Errors(s);
  Table keys = Rows(s);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0][0], "ROAD");
  EXPECT_EQ(keys[1][0], "<null>");
  EXPECT_EQ((std::vector<std::string>{keys[0][4], keys[1][4], keys[2][4]}),
            (std::vector<std::string>{"1", "2", "3"}));

  CatalogArgs4 cols{nullptr, nullptr, tableName.data(), nullptr};
  ASSERT_EQ(ops_->DDColumns(s, &cols), ERR_SUCCESS) << Errors(s);
  Table columns = Rows(s);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{columns[3][3], columns[3][4], columns[3][5], columns[3][6],
                                      columns[3][10]}),
            (std::vector<std::string>{"n", "4", "int", "10", "1"}));
  EXPECT_EQ(columns[0][10], "0");

  std::string axb = "AXB2";
  StatisticsArgs st{nullptr, nullptr, axb.data(), 1, 0};
  ASSERT_EQ(ops_->DDStatistics(s, &st), ERR_SUCCESS) << Errors(s);
  Table stats = Rows(s);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0][3], "1");  // clustered, not unique
  EXPECT_EQ(stats[0][5], "AX");

  CatalogArgs4 none{};
  ASSERT_EQ(ops_->DDColumnPrivileges(s, &none), ERR_SUCCESS);
  EXPECT_TRUE(Rows(s).empty());
}

TEST_F(Sybc, TypeInformationAndItemsAnswerInBothForms) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(ops_->DDTypeInfo(s, 0), ERR_SUCCESS);
  Table all = Rows(s);
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all[12][0], "smalldatetime");
  EXPECT_EQ(all[13][0], "datetime");
  EXPECT_EQ(all[17][0], "decimal");
  EXPECT_EQ(all[17][1], "3");
  struct One {
    int16_t type;
    const char* name;  // null: no row
  };
  for (const One& o : {One{9, "datetime"}, One{10, nullptr}, One{-5, "char"}, One{8, "double precision"}}) {
    ASSERT_EQ(ops_->DDTypeInfo(s, o.type), ERR_SUCCESS);
    Table t = Rows(s);
    if (o.name == nullptr) {
      EXPECT_TRUE(t.empty()) << o.type;
    } else {
      ASSERT_EQ(t.size(), 1u) << o.type;
      EXPECT_EQ(t[0][0], o.name);
    }
  }
  struct Item {
    uint16_t item;
    const char* text;
    int32_t number;
  };
  for (const Item& i : {Item{6, "sybase_agent.EXE", 0}, Item{13, "SYBASE", 0},
                        Item{16, "ROAD", 0}, Item{17, "SQL Server", 0}, Item{25, "N", 0},
                        Item{31, "", 32}, Item{101, "", 250}}) {
    char text[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(ops_->GetInfo(conn, INFO_OdbcText(i.item), text, sizeof text, &len), ERR_SUCCESS);
    EXPECT_STREQ(text, i.text) << i.item;
    int32_t n = -1;
    ASSERT_EQ(ops_->GetInfo(conn, INFO_OdbcInt(i.item), &n, 4, &len), ERR_SUCCESS);
    EXPECT_EQ(n, i.number) << i.item;
  }
  char small[4];
  uint16_t len = 0;
  EXPECT_EQ(ops_->GetInfo(conn, INFO_OdbcText(6), small, sizeof small, &len), ERR_S1004);
  // The agent attributes in both forms, 5 among them.
  TsqlCheckAgentAttributes(ops_, conn, true, true);
  // Without a database the item names the default server.
  ConnHandle bare = 0;
  ASSERT_EQ(Connect(&bare, ""), ERR_SUCCESS);
  char db[16] = {};
  ASSERT_EQ(ops_->GetInfo(bare, INFO_OdbcText(16), db, sizeof db, &len), ERR_SUCCESS);
  EXPECT_STREQ(db, "ROAD");
  OpTable table{kOpTableKindConversions, 0, nullptr};
  ASSERT_EQ(ops_->GetOpTable(conn, &table), ERR_SUCCESS);
  ASSERT_EQ(table.count, 9u);
  EXPECT_EQ(table.entries[8].cType, 11);
}

// The driver's own fixture: the ROAD database with procedures and a table with a text column.
class SybcMore : public Sybc {
 protected:
  void SetUp() override {
    Sybc::SetUp();
    sybc_Reset();
    root_ = simtest::FreshRoot("syb_driver");
    ASSERT_FALSE(root_.empty());
    ut_SetEnv("VTR_SIM_ROOT", root_.c_str());
    ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
  }
  // Integer parameter values, one column each (NULL for RS_NULL_INT).
  void SetInts(CursorHandle s, std::initializer_list<int32_t> ints) {
    RowSet* values = RS_New();
    ASSERT_NE(values, nullptr);
    std::vector<ColumnDescriptor> d(ints.size());
    for (auto& x : d) {
      x.storageType = CT_INTEGER;
      x.storageWidth = 4;
    }
    ASSERT_EQ(RS_FromColDescs(d.data(), static_cast<uint16_t>(d.size()), 1, values), ERR_SUCCESS);
    values->rowCount = 1;
    uint16_t k = 0;
    for (int32_t v : ints) ASSERT_EQ(RS_SetInt(values, 0, k++, v), ERR_SUCCESS);
    ASSERT_EQ(ops_->SetParams(s, values), ERR_SUCCESS);
  }
  // Bindings by direction (i input, b input-output, o output, c a text output, x none):
  // integers, a text for c.
  void Bind(CursorHandle s, const char* directions) {
    std::vector<ParamBinding> b;
    for (const char* p = directions; *p != '\0'; ++p) {
      int16_t dir = 3;  // no such direction
      switch (*p) {
        case 'i': dir = PB_INPUT; break;
        case 'b': dir = PB_INPUT_OUTPUT; break;
        case 'o':
        case 'c': dir = PB_OUTPUT; break;
      }
      b.push_back(*p == 'c' ? ParamBinding{12, 1, 20, 0, dir} : ParamBinding{4, 4, 10, 0, dir});
    }
    ASSERT_EQ(ops_->BindParams(s, static_cast<uint16_t>(b.size()), b.data()), ERR_SUCCESS);
  }
  // The output values of a zero-row fetch, as texts.
  std::vector<std::string> Outputs(CursorHandle s) {
    RowSet rs{};
    EXPECT_EQ(ops_->Fetch(s, 0, &rs), ERR_SUCCESS) << Errors(s);
    std::vector<std::string> out;
    for (uint16_t k = 0; k < rs.columnCount && rs.rowCount == 1; ++k)
      out.push_back(RoadCellText(rs, 0, k));
    RS_Free(&rs);
    return out;
  }
  // The trace lines of the face's calls named call since the last look.
  static int Calls(const std::vector<std::string>& lines, const char* call) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [call](const std::string& l) {
      return l.find(call) != std::string::npos;
    }));
  }
};

TEST_F(SybcMore, CallsHandOutTheirStatusAndOutputValuesAfterTheirRows) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  struct Case {
    const char* call;
    std::initializer_list<int32_t> inputs;
    const char* directions;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      // One output parameter, no return-value marker.
      {"{call ROAD_NAME(?, ?)}", {4}, "ic", {"r4"}},
      // The return value alone.
      {"{?= call ROAD_SEVEN}", {}, "o", {"7"}},
      // The status first, then both outputs in their order.
      {"{?= call ROAD_PAIR(?, ?, ?)}", {2}, "oico", {"3", "r2", "20"}},
  };
  for (const Case& c : cases) {
    Trace::ClearRecent();
    ASSERT_EQ(ops_->Prepare(s, c.call), ERR_SUCCESS) << c.call << Errors(s);
    if (c.inputs.size() > 0) SetInts(s, c.inputs);
    Bind(s, c.directions);
    ASSERT_EQ(ops_->Execute(s), ERR_IM906) << c.call << Errors(s);
    EXPECT_EQ(Outputs(s), c.outputs) << c.call;
    EXPECT_EQ(ops_->MoreResults(s), ERR_IM901) << c.call;
    const auto lines = Trace::Recent();
    EXPECT_EQ(Calls(lines, "ct_command(149"), 1) << c.call;  // a remote procedure call
    EXPECT_EQ(Calls(lines, "ct_send(language"), 0) << c.call;
  }
  // Rows first: the execute answers them, the status comes with the next result.
  ASSERT_EQ(ops_->Prepare(s, "{?= call ROAD_TWICE(?)}"), ERR_SUCCESS) << Errors(s);
  SetInts(s, {5});
  Bind(s, "oi");
  ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(Rows(s), (Table{{"r5"}}));
  ASSERT_EQ(ops_->MoreResults(s), ERR_IM906) << Errors(s);
  EXPECT_EQ(Outputs(s), (std::vector<std::string>{"0"}));
  EXPECT_EQ(ops_->MoreResults(s), ERR_IM901);
  // An input-output value goes and comes back.
  ASSERT_EQ(ops_->Prepare(s, "{call ROAD_NAME(?, ?)}"), ERR_SUCCESS);
  SetInts(s, {7});
  Bind(s, "ic");
  ASSERT_EQ(ops_->Execute(s), ERR_IM906) << Errors(s);
  EXPECT_EQ(Outputs(s), (std::vector<std::string>{"r7"}));
}

TEST_F(SybcMore, CallsThatFailOrDoNotMatchTheirMarkers) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  // A negative status is the procedure's refusal; after rows it comes with the next result.
  EXPECT_EQ(Exec(s, "{call ROAD_BAD}"), ERR_37000);
  ASSERT_EQ(ops_->Prepare(s, "{call ROAD_ROWS_BAD(?)}"), ERR_SUCCESS);
  SetInts(s, {1});
  Bind(s, "i");
  ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(Rows(s), (Table{{"r1"}}));
  EXPECT_EQ(ops_->MoreResults(s), ERR_37000);
  struct Case {
    const char* call;
    const char* directions;
    ErrorCode prepare, execute;
  };
  const Case cases[] = {
      {"{call ROAD_PAIR(?, ?, ?)}", "ic", ERR_SUCCESS, ERR_07001},   // two bindings, three markers
      {"{call ROAD_NAME(?, ?)}", "ix", ERR_SUCCESS, ERR_S1000},      // no such direction
      {"{call ROAD_NAME(4, ?)}", "c", ERR_SUCCESS, ERR_S1C00},       // an output in an exec
      {"{?= call ROAD_TWICE(1)}", "o", ERR_S1C00, ERR_SUCCESS},       // a status from an exec
      {"{call NO_SUCH_PROC(?)}", "i", ERR_SUCCESS, ERR_37000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ops_->Prepare(s, c.call), c.prepare) << c.call;
    if (c.prepare != ERR_SUCCESS) continue;
    SetInts(s, {1});
    Bind(s, c.directions);
    EXPECT_EQ(ops_->Execute(s), c.execute) << c.call << Errors(s);
  }
  // Literal arguments without outputs run as an exec with the values written in.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(s, "{call ROAD_TWICE(?)}"), ERR_SUCCESS);
  EXPECT_EQ(Query(conn, "{call ROAD_TWICE(4)}"), (Table{{"r4"}}));
  EXPECT_TRUE(SentText(Sent(), "exec ROAD_TWICE 4"));
}

TEST_F(SybcMore, TheInitialSqlFileRunsAsOneBatchOnEachConnection) {
  const std::string dir = root_ + "/init";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  struct Case {
    const char* setting;  // the file as configured
    const char* file;     // written, or null
    const char* text;
    const char* logged;
    bool made;  // the batch made table T_<n>
  };
  const Case cases[] = {
      // No extension: ".sql" is added; two statements, one batch.
      {"init", "init.sql", "create table T_0 (a int null)\ninsert into T_0 values (1)\n",
       "executed", true},
      // Rows are no expected result: logged, the rest of the batch still ran.
      {"rows.sql", "rows.sql", "select K from ROAD\ncreate table T_1 (a int null)\n",
       "execution of", true},
      {"missing", nullptr, nullptr, "unable to read from initial SQL file", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.file != nullptr) {
      FILE* f = std::fopen((dir + "/" + c.file).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(c.text, f);
      std::fclose(f);
    }
    EngineSettings settings;
    settings.initSql = dir + "/" + c.setting;
    sybc_SetSettings(settings);
    LogCapture log;
    ConnHandle conn = 0;
    ASSERT_EQ(Connect(&conn), ERR_SUCCESS) << c.setting;  // never fails the connect
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.setting << "\n" << log.Text();
    sybc_SetSettings(EngineSettings{});
    const std::string table = "T_" + std::to_string(n++);
    CursorHandle s = Stmt(conn);
    EXPECT_EQ(Exec(s, ("select count(*) from " + table).c_str()) == ERR_SUCCESS, c.made)
        << c.setting;
    ops_->FreeCursor(s);
    ops_->Disconnect(conn);
  }
}

TEST_F(SybcMore, EachStatementTakesItsRoute) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  // A SELECT: prepared and described once, a cursor declared once and opened per execute.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(s, "SELECT NAME FROM ROAD WHERE K = ?"), ERR_SUCCESS) << Errors(s);
  // A name set after the prepare names the cursor; the prepared statement stays reachable.
  ASSERT_EQ(ops_->SetCursorName(s, "ROADCUR"), ERR_SUCCESS);
  for (int32_t k : {3, 6}) {
    SetInts(s, {k});
    ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
    EXPECT_EQ(Rows(s), (Table{{"r" + std::to_string(k)}}));
  }
  auto lines = Trace::Recent();
  EXPECT_EQ(Calls(lines, "ct_dynamic(717"), 1);  // prepare
  EXPECT_EQ(Calls(lines, "ct_dynamic(721"), 1);  // describe output
  EXPECT_EQ(Calls(lines, "ct_dynamic(720"), 1);  // describe input
  EXPECT_EQ(Calls(lines, "ct_dynamic(700"), 1);  // the cursor declared
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("ct_dynamic(700") != std::string::npos &&
                                   l.find("ROADCUR") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(Calls(lines, "ct_cursor(701"), 2);   // and opened twice
  EXPECT_EQ(Calls(lines, "ct_send(language"), 0);
  // The next prepare drops the statement's server objects.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(s, "SELECT K, BODY FROM NOTES ORDER BY K"), ERR_SUCCESS);
  lines = Trace::Recent();
  EXPECT_EQ(Calls(lines, "ct_cursor(707"), 1);
  EXPECT_EQ(Calls(lines, "ct_dynamic(711"), 1);
  // A text column: the dynamic statement executed, its rows read one by one.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(Rows(s, 5), (Table{{"1", "first note"}, {"2", "second note"}, {"3", "third note"}}));
  lines = Trace::Recent();
  EXPECT_EQ(Calls(lines, "ct_dynamic(718"), 1);
  EXPECT_EQ(Calls(lines, "ct_cursor(701"), 0);
  // A change: a language command with the values written in, inside begin and commit.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(s, "UPDATE ROAD SET QTY = ? WHERE K = 2"), ERR_SUCCESS);
  SetInts(s, {21});
  ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  auto sent = Sent();
  EXPECT_TRUE(SentText(sent, "UPDATE ROAD SET QTY = 21 WHERE K = 2")) << sent.size();
  EXPECT_TRUE(SentText(sent, "commit transaction"));
  // Another statement with markers: the dynamic statement executed with the value bound.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(s, "exec ROAD_TWICE ?"), ERR_SUCCESS) << Errors(s);
  SetInts(s, {2});
  ASSERT_EQ(ops_->Execute(s), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(Rows(s), (Table{{"r2"}}));
  lines = Trace::Recent();
  EXPECT_EQ(Calls(lines, "ct_dynamic(718"), 1);
  EXPECT_EQ(Calls(lines, "ct_send(language"), 0);
  // Without markers: a language command.
  Trace::ClearRecent();
  EXPECT_EQ(Exec(s, "create table R2 (a int null)"), ERR_SUCCESS) << Errors(s);
  EXPECT_TRUE(SentText(Sent(), "create table R2"));
}

TEST_F(SybcMore, BoundValuesKeepTheirRangeAndType) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(Exec(s, "create table P (t tinyint null, i int null, s smallint null, "
                    "d decimal(12,2) null)"),
            ERR_SUCCESS);
  ASSERT_EQ(Exec(s, "insert into P values (200, 5, 7, 12.34)"), ERR_SUCCESS);
  const std::string fifty(50, '1');
  struct Case {
    const char* sql;
    int32_t storage;
    int32_t cType;
    int64_t value;
    ErrorCode rc;
    size_t rows;
    const char* text = nullptr;  // the value of a text cell
    int32_t sqlType = 4;
  };
  const Case cases[] = {
      {"select i from P where t = ?", CT_TINYINT, -28, 200, ERR_SUCCESS, 1},  // unsigned byte
      {"select i from P where t = ?", CT_TINYINT, -26, -1, ERR_22003, 0},     // below tinyint
      {"select i from P where s = ?", CT_USMALLINT, 5, 40000, ERR_22003, 0},  // above smallint
      {"select i from P where i = ?", CT_UINTEGER, 4, 3000000000, ERR_22003, 0},
      {"select i from P where i = ?", CT_INTEGER, -18, 3000000000, ERR_22003, 0},  // unsigned long
      {"select i from P where i = ?", CT_UINTEGER, 4, 5, ERR_SUCCESS, 1},
      {"select i from P where s = ?", CT_USMALLINT, 5, 7, ERR_SUCCESS, 1},
      // A text bound as a decimal travels as a number, compared as one.
      {"select i from P where d = ?", CT_CSTRING, 1, 0, ERR_SUCCESS, 1, "12.34", 3},
      {"select i from P where d > ?", CT_CSTRING, 1, 0, ERR_SUCCESS, 1, "-5", 2},
      {"select i from P where d = ?", CT_CSTRING, 1, 0, ERR_22005, 0, "12.3x", 3},
      {"select i from P where d = ?", CT_CSTRING, 1, 0, ERR_22003, 0, fifty.c_str(), 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ops_->Prepare(s, c.sql), ERR_SUCCESS) << Errors(s);
    RowSet* values = RS_New();
    ASSERT_NE(values, nullptr);
    ColumnDescriptor d{};
    d.storageType = c.storage;
    if (c.text != nullptr) {
      d.storageWidth = 64;
    } else {
      RS_CellWidth(c.storage, 0, &d.storageWidth);
    }
    ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
    values->rowCount = 1;
    uint8_t* cell = RS_Cell(values, 0, 0);
    const uint32_t raw = static_cast<uint32_t>(c.value);
    if (c.text != nullptr) {
      std::memcpy(cell, c.text, std::strlen(c.text) + 1);
    } else {
      std::memcpy(cell, &raw, d.storageWidth);  // little-endian: the low bytes first
    }
    values->columns[0].indicators[0] = 0;
    ASSERT_EQ(ops_->SetParams(s, values), ERR_SUCCESS);
    ParamBinding b{c.sqlType, c.cType, 10, 0, PB_INPUT};
    ASSERT_EQ(ops_->BindParams(s, 1, &b), ERR_SUCCESS);
    ASSERT_EQ(ops_->Execute(s), c.rc) << c.sql << " " << c.value;
    if (c.rc == ERR_SUCCESS) {
      EXPECT_EQ(Rows(s).size(), c.rows) << c.sql << " " << c.value;
    } else {
      EXPECT_NE(Errors(s).find(c.rc == ERR_22005 ? "22005" : "22003"), std::string::npos)
          << Errors(s);
    }
  }
}

TEST_F(Sybc, TheEnvironmentOutlivesItsConnections) {
  EnvHandle second = 0;
  ASSERT_EQ(ops_->AllocEnv(nullptr, &second), ERR_SUCCESS);
  EXPECT_EQ(second, env_);
  ConnHandle conn = Conn();
  EXPECT_EQ(ops_->FreeEnv(env_), ERR_SUCCESS);
  EXPECT_EQ(ops_->FreeEnv(env_), ERR_S1010);  // a connection is open
  EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
  EXPECT_EQ(ops_->FreeEnv(env_), ERR_SUCCESS);
  EXPECT_EQ(sybc_LiveObjects(), 0u);
}


// The catalog calls no other test reaches, one case each over tables made for them: the
// foreign key, the best row identifier (the unique index with the fewest keys only), the
// procedure columns and the table privileges.
TEST_F(SybcMore, TheCatalogFindsKeysSpecialColumnsProcedureColumnsAndPrivileges) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  for (const char* ddl :
       {"create table FKP (a int not null primary key, n varchar(5) null)",
        "create table FKC (x int not null, a int null references FKP (a))",
        "create table SPC (a int not null, b int not null, c int not null)",
        "create unique index SPC2 on SPC (a, b)", "create unique index SPC1 on SPC (c)",
        "grant select on FKP to public"}) {
    ASSERT_EQ(Exec(s, ddl), ERR_SUCCESS) << ddl << Errors(s);
  }
  std::string fkp = "FKP", fkc = "FKC", spc = "SPC", proc = "ROAD_NAME";
  // Columns of interest of each result, by position.
  auto pick = [](const Table& rows, std::initializer_list<size_t> columns) {
    Table out;
    for (const auto& row : rows) {
      std::vector<std::string> kept;
      for (size_t k : columns) kept.push_back(k < row.size() ? row[k] : "<none>");
      out.push_back(kept);
    }
    return out;
  };
  CatalogArgs6 fk{nullptr, nullptr, fkp.data(), nullptr, nullptr, fkc.data()};
  ASSERT_EQ(ops_->DDForeignKeys(s, &fk), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(pick(Rows(s), {2, 3, 6, 7, 8}), (Table{{"FKP", "a", "FKC", "a", "1"}}));

  SpecialColumnsArgs special{nullptr, nullptr, spc.data(), 1, 0, 1};
  ASSERT_EQ(ops_->DDSpecialColumns(s, &special), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(pick(Rows(s), {0, 1, 2, 3}), (Table{{"3", "c", "4", "int"}}));

  CatalogArgs4 pc{nullptr, nullptr, proc.data(), nullptr};
  ASSERT_EQ(ops_->DDProcedureColumns(s, &pc), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(pick(Rows(s), {2, 3, 4, 5, 6}),
            (Table{{"ROAD_NAME", "@K", "0", "4", "int"}, {"ROAD_NAME", "@NAME", "0", "12", "varchar"}}));

  CatalogArgs3 tp{nullptr, nullptr, fkp.data()};
  ASSERT_EQ(ops_->DDTablePrivileges(s, &tp), ERR_SUCCESS) << Errors(s);
  EXPECT_EQ(pick(Rows(s), {2, 4, 5}), (Table{{"FKP", "public", "SELECT"}}));
}


// Result columns without a name are numbered expressions; a fetch of a result with a long
// column reads row by row, up to the rowset size when it is above one.
TEST_F(SybcMore, UnnamedColumnsAndLongColumnsByRowsetSize) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(ops_->Prepare(s, "select K, K + 1, NAME, QTY * 2 from ROAD"), ERR_SUCCESS) << Errors(s);
  uint16_t count = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(s, &count, &d), ERR_SUCCESS);
  std::vector<std::string> names;
  for (uint16_t k = 0; k < count; ++k) names.push_back(d[k].name);
  RS_FreeColDescs(d, count);
  EXPECT_EQ(names, (std::vector<std::string>{"K", "EXPR_2", "NAME", "EXPR_4"}));

  ASSERT_EQ(Exec(s, "insert into NOTES values (4, 'fourth note')"), ERR_SUCCESS) << Errors(s);
  ASSERT_EQ(Exec(s, "insert into NOTES values (5, 'fifth note')"), ERR_SUCCESS) << Errors(s);
  ASSERT_EQ(Exec(s, "insert into NOTES values (6, 'sixth note')"), ERR_SUCCESS) << Errors(s);
  struct Case {
    int32_t rowsetSize;
    std::vector<uint16_t> blocks;  // rows of each fetch of up to 5 rows
  } const cases[] = {{5, {5, 1, 0}}, {1, {1, 1, 1, 1, 1, 1, 0}}, {3, {5, 1, 0}}};
  for (const Case& c : cases) {
    ASSERT_EQ(ops_->SetOption(s, INFO_STMT_ROWSET_SIZE, &c.rowsetSize), ERR_SUCCESS);
    ASSERT_EQ(Exec(s, "select K, BODY from NOTES order by K"), ERR_SUCCESS) << Errors(s);
    std::vector<uint16_t> blocks;
    std::string bodies;
    for (int guard = 0; guard < 20; ++guard) {
      RowSet rs{};
      ASSERT_EQ(ops_->Fetch(s, 5, &rs), ERR_SUCCESS) << Errors(s);
      blocks.push_back(rs.rowCount);
      for (uint16_t i = 0; i < rs.rowCount; ++i) bodies += RoadCellText(rs, i, 1) + ";";
      const uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0) break;
    }
    EXPECT_EQ(blocks, c.blocks) << "rowset size " << c.rowsetSize;
    EXPECT_EQ(bodies,
              "first note;second note;third note;fourth note;fifth note;sixth note;")
        << "rowset size " << c.rowsetSize;
  }
}


// Numbers land in their cells, NULLs among them, in each way a block is fetched: through
// the server cursor in one block, and row by row when the result has a text column (the
// cells bound again at each row); money, smallmoney and numeric arrive as their whole text.
TEST_F(SybcMore, ValuesArriveInTheirCellsInEveryFetchMode) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(Exec(s, "create table W (k int, t tinyint null, s smallint null, i int null, "
                    "f float null, r real null, b bit not null, m money null, "
                    "sm smallmoney null, z numeric(5,5) null, x text null)"),
            ERR_SUCCESS)
      << Errors(s);
  for (const char* row :
       {"insert into W values (1, 200, -7, null, 1.5, 0.25, 1, 12.34, -214748.3648, -0.12345, 'a')",
        "insert into W values (2, null, null, 2147483647, null, null, 0, null, null, null, 'b')",
        "insert into W values (3, 0, 32767, -5, -25000000000, null, 1, -922337203685477.5808, 0, "
        "0.5, null)"}) {
    ASSERT_EQ(Exec(s, row), ERR_SUCCESS) << row << Errors(s);
  }
  const Table numbers = {
      {"1", "200", "-7", "<null>", "1.5", "0.25", "1", "12.3400", "-214748.3648", "-0.12345"},
      {"2", "<null>", "<null>", "2147483647", "<null>", "<null>", "0", "<null>", "<null>",
       "<null>"},
      {"3", "0", "32767", "-5", "-2.5e+10", "<null>", "1", "-922337203685477.5808", "0.0000",
       "0.50000"},
  };
  ASSERT_EQ(Exec(s, "select k, t, s, i, f, r, b, m, sm, z from W order by k"), ERR_SUCCESS)
      << Errors(s);
  EXPECT_EQ(Rows(s, 10), numbers);
  Table withText = numbers;
  const char* texts[] = {"a", "b", "<null>"};
  for (size_t i = 0; i < withText.size(); ++i) withText[i].push_back(texts[i]);
  for (int32_t rowsetSize : {1, 5}) {
    ASSERT_EQ(ops_->SetOption(s, INFO_STMT_ROWSET_SIZE, &rowsetSize), ERR_SUCCESS);
    ASSERT_EQ(Exec(s, "select k, t, s, i, f, r, b, m, sm, z, x from W order by k"), ERR_SUCCESS)
        << Errors(s);
    EXPECT_EQ(Rows(s, 5), withText) << "rowset size " << rowsetSize;
  }
}

// A text sent for a money or number the server described is converted to that type first
// (in each text form a value comes in); a text for a varchar goes as it is; a text that is
// no number is refused with the conversion's log line.
TEST_F(SybcMore, TextsForMoneyAndNumbersAreConvertedFirst) {
  ConnHandle conn = Conn();
  CursorHandle s = Stmt(conn);
  ASSERT_EQ(Exec(s, "create table MV (m money null, sm smallmoney null, n numeric(10,3) null, "
                    "d decimal(6,2) null, v varchar(10) null)"),
            ERR_SUCCESS)
      << Errors(s);
  ASSERT_EQ(Exec(s, "insert into MV values (12.34, -5.5, 1234.567, 99.95, '12.34')"), ERR_SUCCESS)
      << Errors(s);
  struct Case {
    const char* column;
    int32_t storage;
    const char* text;
    ErrorCode rc;
    const char* sent;  // the datatype and length the value was handed over with
  } const cases[] = {
      {"m", CT_CHAR, "12.34", ERR_SUCCESS, "ct_param(14, 8, 0)"},
      {"m", CT_VARCHAR2, "12.3400", ERR_SUCCESS, "ct_param(14, 8, 0)"},
      {"m", CT_CSTRING, "12.34", ERR_SUCCESS, "ct_param(14, 8, 0)"},
      {"sm", CT_VARCHAR2, "-5.5", ERR_SUCCESS, "ct_param(15, 4, 0)"},
      {"n", CT_VARCHAR2, "1234.567", ERR_SUCCESS, "ct_param(16, "},
      {"d", CT_CHAR, "99.95", ERR_SUCCESS, "ct_param(17, "},
      {"v", CT_VARCHAR2, "12.34", ERR_SUCCESS, "ct_param(0, 5, 0)"},
      {"m", CT_VARCHAR2, "twelve", ERR_22005, nullptr},
      {"n", CT_CHAR, "1e999", ERR_22005, nullptr},
  };
  for (const Case& c : cases) {
    const std::string sql = std::string("select count(*) from MV where ") + c.column + " = ?";
    ASSERT_EQ(ops_->Prepare(s, sql.c_str()), ERR_SUCCESS) << sql << Errors(s);
    RowSet* values = RS_New();
    ASSERT_NE(values, nullptr);
    ColumnDescriptor d{};
    d.storageType = c.storage;
    d.storageWidth = 12;
    ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
    values->rowCount = 1;
    ASSERT_EQ(RS_SetString(values, 0, 0, c.text), ERR_SUCCESS);
    ASSERT_EQ(ops_->SetParams(s, values), ERR_SUCCESS);
    Trace::ClearRecent();
    LogCapture log;
    ASSERT_EQ(ops_->Execute(s), c.rc) << sql << " " << c.text << Errors(s);
    if (c.rc != ERR_SUCCESS) {
      EXPECT_TRUE(log.Has("cti_convert: ct_convert() failed.")) << log.Text();
      continue;
    }
    const auto lines = Trace::Recent();
    EXPECT_EQ(Calls(lines, c.sent), 1) << sql << " " << c.text;
    EXPECT_EQ(Rows(s), (Table{{"1"}})) << sql << " " << c.text;
  }
}

// The conformance row runs on the road fixture, as the road row does.
const ConformanceTarget kConformance = {
    "Sybase", &Road::RoadOps, &Road::Make, &Road::Drop, &Road::Fill, true, "select K from ROAD"};
INSTANTIATE_TEST_SUITE_P(Sybase, DriverConformance, ::testing::Values(&kConformance),
                         ConformanceName);

}  // namespace
}  // namespace vtr
