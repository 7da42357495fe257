// odbc_fake_test.cpp - the ODBC back end over the scripted fake driver manager: what real
// drivers do only rarely (Jet names, missing functions, odd types and row statuses, diagnostic
// chains, refused disconnects), and every length the back end computes or checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "agent/agent_main.h"
#include "agent/dispatch.h"
#include "drivers/odbc/odbc_internal.h"
#include "drivers/odbc/odbc_test_util.h"
#include "drivers/odbc/testing/fake_odbc.h"
#include "util/log.h"

namespace vtr {
namespace {

class OdbcFake : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_Reset();
    fakeodbc_Reset();
    ASSERT_EQ(odbc_Configure(fakeodbc_Api()), ERR_SUCCESS);
    s_.Init();
  }
  void TearDown() override {
    s_.Close();
    odbc_Reset();
    fakeodbc_Reset();
  }
  void ConnectDefault() { ASSERT_EQ(s_.Connect(nullptr), ERR_SUCCESS); }
  // The calls of two executes of a statement whose marker the data source described as VARCHAR,
  // bound as INTEGER and as VARCHAR: other types are reset and bound afresh, and run with the
  // bindings in place (SQLExecDirect) unless the driver takes the types from the bindings at
  // each execute (SQLite's), where the prepared statement runs as it is.
  void ExpectRebindingRoute(bool typesAtExecute) {
    FakeOdbcResult r{{{"X", SQL_INTEGER, 10}}, {{"7"}}};
    r.params.assign(1, FakeOdbcColumn{"", SQL_VARCHAR, 255});
    fakeodbc_ScriptResult("SELECT ? + 1", r);
    struct Case {
      int16_t sqlType;
      int16_t cType;
      bool direct;
    } cases[] = {{SQL_INTEGER, SQL_C_LONG, true}, {SQL_VARCHAR, SQL_C_CHAR, false}};
    for (const Case& k : cases) {
      SCOPED_TRACE(k.sqlType);
      CursorHandle c = s_.Cursor();
      ASSERT_EQ(ops()->Prepare(c, "SELECT ? + 1"), ERR_SUCCESS);
      const ParamBinding b[1] = {{k.sqlType, k.cType, 10, 0, PB_INPUT}};
      ASSERT_EQ(ops()->BindParams(c, 1, b), ERR_SUCCESS);
      for (int round = 0; round < 2; ++round) {
        RowSet* p = MakeParams({{k.cType == SQL_C_LONG ? CT_INTEGER : CT_CSTRING, 4}});
        int32_t v = 6;
        if (k.cType == SQL_C_LONG)
          SetCell(p, 0, &v, 4);
        else
          SetCell(p, 0, "6", 2);
        ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
        fakeodbc_ClearCalls();
        ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
        std::vector<std::string> seen;
        for (const FakeOdbcCall& call : fakeodbc_Calls()) {
          if (call.name == "SQLFreeStmt" && call.args == std::to_string(SQL_RESET_PARAMS))
            seen.push_back("reset");
          if (call.name == "SQLBindParameter") seen.push_back("bind");
          if (call.name == "SQLExecDirect") seen.push_back("direct " + call.args);
          if (call.name == "SQLExecute") seen.push_back("execute");
        }
        std::vector<std::string> want;
        if (k.direct && round == 0) want.push_back("reset");
        want.push_back("bind");
        want.push_back(k.direct && !typesAtExecute ? "direct 'SELECT ? + 1'" : "execute");
        EXPECT_EQ(seen, want) << "round " << round;
        std::vector<std::vector<std::string>> rows;
        ASSERT_EQ(s_.FetchAll(c, &rows), ERR_SUCCESS);
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"7"}}));
      }
      ASSERT_EQ(ops()->FreeCursor(c), ERR_SUCCESS);
    }
  }
  // A cursor with "INSERT INTO t VALUES (?,...)" of that many VARCHAR markers prepared.
  CursorHandle PreparedInsert(int markers) {
    std::string sql = "INSERT INTO t VALUES (";
    for (int m = 0; m < markers; ++m) sql += m ? ",?" : "?";
    sql += ")";
    FakeOdbcResult r{{}, {}};
    r.params.assign(markers, FakeOdbcColumn{"", SQL_VARCHAR, 255});
    fakeodbc_ScriptResult(sql, r);
    CursorHandle c = s_.Cursor();
    EXPECT_EQ(ops()->Prepare(c, sql.c_str()), ERR_SUCCESS);
    return c;
  }
  const DriverOps* ops() { return s_.ops_; }

  OdbcSession s_;
};

TEST_F(OdbcFake, ConnectWithoutDatabaseOpensDefaultAndProbes) {
  fakeodbc_SetSupported(SQL_API_SQLPRIMARYKEYS, false);
  ConnectDefault();
  EXPECT_EQ(fakeodbc_LastCall("SQLConnect").args, "'default'|''");
  EXPECT_EQ(fakeodbc_CallCount("SQLGetFunctions"), 10u);
  EXPECT_EQ(odbc_HasCapability(s_.conn_, ODBC_CAP_EXTENDED_FETCH), 1);
  EXPECT_EQ(odbc_HasCapability(s_.conn_, ODBC_CAP_PRIMARY_KEYS), 0);
  EXPECT_EQ(odbc_HasCapability(s_.conn_, ODBC_CAP_JET), 0);
  EXPECT_EQ(odbc_HasCapability(s_.conn_, 11), 0);
  EXPECT_EQ(odbc_HasCapability(12345, 0), 0);
  // A missing function answers 43 without reaching the data source.
  CursorHandle c = s_.Cursor();
  CatalogArgs3 args{nullptr, nullptr, const_cast<char*>("T")};
  fakeodbc_ClearCalls();
  EXPECT_EQ(ops()->DDPrimaryKeys(c, &args), ERR_S1C00);
  EXPECT_EQ(fakeodbc_CallCount("SQLPrimaryKeys"), 0u);
}

TEST_F(OdbcFake, JetDriverInCapitalsIsNeverSentDisconnect) {
  fakeodbc_SetDriverName("ODBCJT32.DLL");
  ConnectDefault();
  EXPECT_EQ(odbc_HasCapability(s_.conn_, ODBC_CAP_JET), 1);
  ConnHandle second = 0;
  ASSERT_EQ(s_.Connect("other", nullptr, nullptr, false, &second), ERR_SUCCESS);
  EXPECT_EQ(ops()->Disconnect(second), ERR_SUCCESS);
  odbc_ShutdownHook();
  EXPECT_EQ(fakeodbc_CallCount("SQLDisconnect"), 0u);
  // The Jet flag keeps the disconnect away, so the fake still holds its connection handles;
  // the back end has freed its records all the same.
  EXPECT_EQ(odbc_ConnHdbc(second), nullptr);
}

struct ConnectFailureCase {
  const char* call;
  std::vector<FakeOdbcLevelDiag> diags;
  ErrorCode expected;
};

TEST_F(OdbcFake, ConnectFailuresMapToTheirCodesAndLeaveTextsOnTheEnvironment) {
  const ConnectFailureCase cases[] = {
      {"SQLConnect",
       {{FakeLevel::Conn, {"28000", 1, "[fake]password authentication failed  "}}},
       ERR_28000},
      {"SQLConnect", {{FakeLevel::Conn, {"99999", 2, "[fake]refused"}}}, ERR_08004},
      {"SQLAllocEnv", {}, ERR_IM004},
      {"SQLAllocConnect", {{FakeLevel::Env, {"99999", 3, "[fake]no connection"}}}, ERR_IM005},
      {"SQLGetInfo", {{FakeLevel::Conn, {"S1090", 4, "[fake]bad length"}}}, ERR_S1090},
      {"SQLGetFunctions", {{FakeLevel::Conn, {"IM001", 5, "[fake]no"}}}, ERR_IM001},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.call);
    fakeodbc_Fail(tc.call, SQL_ERROR, tc.diags);
    ConnHandle h = 0;
    EXPECT_EQ(s_.Connect("ds", "u", "secret", false, &h), tc.expected);
    EXPECT_EQ(h, 0u);
    auto messages = s_.Messages(s_.env_);
    bool probe = std::string(tc.call) == "SQLGetInfo" || std::string(tc.call) == "SQLGetFunctions";
    if (!tc.diags.empty() && !probe) {
      ASSERT_EQ(messages.size(), 1u);
      // Trailing blanks go; the text is the data source's own.
      EXPECT_NE(messages[0].find(tc.diags[0].diag.text.substr(0, 10)), std::string::npos);
      EXPECT_EQ(messages[0].find("  ["), std::string::npos) << messages[0];
    }
  }
  // Nothing leaked: every fake handle of the failed connects was freed.
  EXPECT_EQ(fakeodbc_LiveHandles(), 0u);
}

TEST_F(OdbcFake, DiagnosticsComeStatementConnectionEnvironmentAndFirstKnownStateWins) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  fakeodbc_Fail("SQLPrepare", SQL_ERROR,
                {{FakeLevel::Env, {"HY999", 30, "env text"}},
                 {FakeLevel::Conn, {"42S02", 20, "conn text"}},
                 {FakeLevel::Stmt, {"XX000", 10, "stmt text"}},
                 {FakeLevel::Stmt, {"S0002", 11, "stmt text 2"}}});
  // S0002 (row 10) is the first known state in reading order, so it is the call's code.
  EXPECT_EQ(ops()->Prepare(c, "SELECT x FROM missing"), ERR_S0002);
  auto m = s_.Messages(c);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_NE(m[0].find("stmt text["), std::string::npos) << m[0];
  EXPECT_NE(m[1].find("stmt text 2[SQLSTATE:S0002]"), std::string::npos) << m[1];
  EXPECT_NE(m[2].find("conn text"), std::string::npos);
  EXPECT_NE(m[3].find("env text"), std::string::npos);
  // A general failure of a prepare answers 68.
  fakeodbc_Fail("SQLPrepare", SQL_ERROR, {{FakeLevel::Stmt, {"XX000", 1, "odd"}}});
  EXPECT_EQ(ops()->Prepare(c, "SELECT 1"), ERR_37000);
}

// Data sources report ODBC 3 and SQL-standard states; this system's table is ODBC 2's.
TEST(OdbcSqlState, DataSourceStatesClassifyByTheirOdbc2Rows) {
  const struct {
    const char* state;
    ErrorCode code;  // 0: no row (the record is tagged S1000)
  } cases[] = {
      // Rows of the table, exactly.
      {"S0002", ERR_S0002},
      {"23000", ERR_23000},
      {"42000", ERR_42000},
      {"22012", ERR_22012},
      {"08001", ERR_08001},
      {"40001", ERR_40001},
      {"IM001", ERR_IM001},
      {"S1000", ERR_S1000},
      {"28000", ERR_28000},
      {"37000", ERR_37000},
      // ODBC 3 general and driver states.
      {"HY000", ERR_S1000},
      {"HY001", ERR_S1001},
      {"HY009", ERR_S1009},
      {"HY010", ERR_S1010},
      {"HYC00", ERR_S1C00},
      {"HYT00", ERR_S1T00},
      {"HY018", ERR_70100},
      {"HY019", ERR_22003},
      {"HY004", 0},  // not this system's truncation row
      {"01004", ERR_01004},  // truncation is row 19
      {"HY105", 0},  // no S1105 row
      // Class 42: named base-table and column states, else syntax error or access.
      {"42S01", ERR_S0001},
      {"42S02", ERR_S0002},
      {"42S11", ERR_S0011},
      {"42S12", ERR_S0012},
      {"42S21", ERR_S0021},
      {"42S22", ERR_S0022},
      {"42601", ERR_37000},
      {"42501", ERR_37000},
      {"42883", ERR_37000},
      // PostgreSQL's own subclasses of what ODBC 2 names.
      {"42P01", ERR_S0002},
      {"42P07", ERR_S0001},
      {"42703", ERR_S0022},
      {"42701", ERR_S0021},
      {"22P02", ERR_22005},
      {"08P01", ERR_08S01},
      {"57P01", ERR_08S01},
      {"40P01", ERR_40001},
      {"57014", ERR_S1008},
      {"53200", ERR_S1001},
      {"42P02", ERR_37000},
      // Other standard classes: the subclass-000 row, or the ODBC 2 name.
      {"23505", ERR_23000},
      {"23503", ERR_23000},
      {"25P02", ERR_25000},
      {"28P01", ERR_28000},
      {"22007", ERR_22008},
      {"22018", ERR_22005},
      {"08006", ERR_08S01},
      {"07005", ERR_24000},
      {"01000", 0},
      // States of the drivers' own classes, and what is no state at all.
      {"XX000", 0},
      {"S1234", 0},
      {"IM999", 0},
      {"P0001", 0},
      {"", 0},
      {"2350", 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(odbc_CodeOfSqlState(tc.state), tc.code) << "'" << tc.state << "'";
  }
  EXPECT_EQ(odbc_CodeOfSqlState(nullptr), 0);
  // Only the first five characters count.
  EXPECT_EQ(odbc_CodeOfSqlState("23505xyz"), ERR_23000);
}

TEST_F(OdbcFake, DataSourceStatesReachTheClientAsOdbc2StatesWithTheirOwnTexts) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  const struct {
    const char* state;
    const char* text;
    ErrorCode code;
    const char* tag;
  } cases[] = {
      {"23505", "ERROR: duplicate key value violates unique constraint \"t_pkey\"", ERR_23000,
       "[SQLSTATE:23000]"},
      {"42S02", "no such table: t", ERR_S0002, "[SQLSTATE:S0002]"},
      // A general failure of an execute answers 37000; its message keeps S1000.
      {"HY000", "[SQLite]disk I/O error", ERR_37000, "[SQLSTATE:S1000]"},
      {"XX000", "internal error", ERR_37000, "[SQLSTATE:S1000]"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.state);
    ASSERT_EQ(ops()->Prepare(c, "INSERT INTO t VALUES (1)"), ERR_SUCCESS);
    fakeodbc_Fail("SQLExecute", SQL_ERROR, {{FakeLevel::Stmt, {tc.state, 7, tc.text}}});
    EXPECT_EQ(ops()->Execute(c), tc.code);
    auto m = s_.Messages(c);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], std::string("[ODBC Server]") + tc.text + tc.tag);
  }
  // A syntax error found at prepare: class 42 is 37000.
  fakeodbc_Fail("SQLPrepare", SQL_ERROR,
                {{FakeLevel::Stmt, {"42601", 1, "ERROR: syntax error at or near \"SELEC\""}}});
  EXPECT_EQ(ops()->Prepare(c, "SELEC 1"), ERR_37000);
  auto m = s_.Messages(c);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "[ODBC Server]ERROR: syntax error at or near \"SELEC\"[SQLSTATE:37000]");
}

TEST_F(OdbcFake, StillExecutingAndWarningsAreNotSuccessOrFailureByAccident) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "UPDATE t SET a = 1"), ERR_SUCCESS);
  fakeodbc_Fail("SQLExecute", SQL_STILL_EXECUTING);
  EXPECT_EQ(ops()->Execute(c), ERR_37000);  // 15 from the check, 68 for an execute
  auto m = s_.Messages(c);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("SQL_STILL_EXECUTING"), std::string::npos) << m[0];
  // A warning is no failure: 74 (completed with warning), the data source's diagnostics
  // pending in order; a state without a row (a NOTICE) shows as the general warning.
  fakeodbc_Fail("SQLExecute", SQL_SUCCESS_WITH_INFO,
                {{FakeLevel::Stmt, {"01004", 0, "truncated"}},
                 {FakeLevel::Stmt, {"00000", 0, "NOTICE: hello"}}});
  EXPECT_EQ(ops()->Execute(c), ERR_IM902);
  m = s_.Messages(c);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "[ODBC Server]truncated[SQLSTATE:01004]");
  EXPECT_EQ(m[1], "[ODBC Server]NOTICE: hello[SQLSTATE:01000]");
  // The next execute starts afresh.
  EXPECT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_TRUE(s_.Messages(c).empty());
}

TEST_F(OdbcFake, DisconnectWithPendingWorkRollsBackAndRetries) {
  ConnectDefault();
  CursorHandle a = s_.Cursor();
  CursorHandle b = s_.Cursor();
  fakeodbc_SetPendingWork(true);
  fakeodbc_ClearCalls();
  EXPECT_EQ(ops()->Disconnect(s_.conn_), ERR_SUCCESS);
  s_.conn_ = 0;
  std::vector<std::string> order;
  for (const FakeOdbcCall& call : fakeodbc_Calls()) {
    if (call.name == "SQLFreeStmt" || call.name == "SQLDisconnect" || call.name == "SQLTransact" ||
        call.name == "SQLFreeConnect") {
      order.push_back(call.name + (call.name == "SQLTransact" ? call.args : ""));
    }
  }
  // Statements first (both dropped), then the refused disconnect, rollback, the retry.
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(std::count(order.begin(), order.end(), "SQLDisconnect"), 2);
  auto rollback = std::find(order.begin(), order.end(), "SQLTransact1");
  ASSERT_NE(rollback, order.end());
  EXPECT_EQ(*(rollback + 1), "SQLDisconnect");
  EXPECT_EQ(order.back(), "SQLFreeConnect");
  EXPECT_EQ(ops()->FreeCursor(a), ERR_S1009);
  EXPECT_EQ(ops()->FreeCursor(b), ERR_S1009);
  EXPECT_EQ(fakeodbc_LiveHandles(), 0u);
}

TEST_F(OdbcFake, ResultDescriptionByType) {
  ConnectDefault();
  fakeodbc_ScriptResult("SELECT * FROM t",
                        {{{"C", SQL_CHAR, 10},
                          {"N", SQL_NUMERIC, 12, 2},
                          {"BIG", SQL_BIGINT, 19},
                          {"I", SQL_INTEGER, 10},
                          {"TI", SQL_TINYINT, 3},
                          {"B", SQL_BIT, 1},
                          {"LV", SQL_LONGVARCHAR, 100000},
                          {"VB0", SQL_VARBINARY, 0},
                          {"BIN", SQL_BINARY, 16},
                          {"W", -8, 20},
                          {"A_VERY_LONG_COLUMN_NAME_THAT_GOES_PAST_FORTY_CHARS", SQL_INTEGER, 10},
                          {"NT", SQL_LONGVARBINARY, static_cast<SQLULEN>(SQL_NO_TOTAL)}},
                         {}});
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT * FROM t"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 12);
  struct Want {
    uint32_t display;
    int32_t storage;
    uint32_t cell;
  } want[] = {
      // The fixed-size numbers have ODBC 2.x's display sizes (BIGINT 20, TINYINT 4, BIT 1).
      {10, 17, 11}, {14, 17, 15}, {20, 17, 21}, {11, 5, 4}, {4, 4, 2}, {1, 3, 1},
      // Long and binary columns keep the data source's size, an unknown one (0, NO_TOTAL)
      // the long-value bound, in cells cut to 60000.
      {100000, 20, 60004}, {2 * kRsLongCellMax, 23, 60004}, {32, 23, 20},
      // A type outside ODBC 2.x travels as a VARCHAR of its size.
      {20, 17, 21}, {11, 5, 4}, {2 * kRsLongCellMax, 23, 60004}};
  for (uint16_t i = 0; i < n; ++i) {
    SCOPED_TRACE(d[i].name);
    EXPECT_EQ(d[i].displaySize, want[i].display);
    EXPECT_EQ(d[i].storageType, want[i].storage);
    if (want[i].cell != 0) {
      uint32_t cell = 0;
      ASSERT_TRUE(RS_CellWidth(d[i].storageType, d[i].storageWidth, &cell));
      EXPECT_EQ(cell, want[i].cell);
    } else {
      EXPECT_EQ(d[i].storageWidth, 0u);
    }
  }
  EXPECT_STREQ(d[10].name, "A_VERY_LONG_COLUMN_NAME_THAT_GOES_PAST_FORTY_CHARS");  // whole
  // Precisions: ODBC 2.x's for the fixed-size numbers, the data source's size for the others.
  const uint32_t precisions[] = {10, 12, 19, 10, 3, 1, 100000, kRsLongCellMax, 16, 20};
  for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(d[i].precision, precisions[i]) << d[i].name;
  EXPECT_EQ(d[9].sqlType, SQL_VARCHAR);
  RS_FreeColDescs(d, n);
}

TEST_F(OdbcFake, StatementMaximumLengthCutsLongColumns) {
  fakeodbc_SetMaxLength(100);
  ConnectDefault();
  fakeodbc_ScriptResult("SELECT lv FROM t", {{{"LV", SQL_LONGVARCHAR, 100000}}, {}});
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT lv FROM t"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  EXPECT_EQ(d[0].displaySize, 100u);
  RS_FreeColDescs(d, n);
}

// Rows of a mixed result, fetched in blocks and row by row.
class OdbcFakeFetch : public OdbcFake, public ::testing::WithParamInterface<bool> {};

TEST_P(OdbcFakeFetch, TypeOutsideOdbc2ReadsAsItsTextWhileOtherColumnsArrive) {
  bool block = GetParam();
  fakeodbc_SetSupported(SQL_API_SQLEXTENDEDFETCH, block);
  ConnectDefault();
  FakeOdbcResult r{{{"TI", SQL_TINYINT, 3},
                    {"W", -8, 20},
                    {"LV", SQL_LONGVARCHAR, 20},
                    {"VB", SQL_VARBINARY, 8},
                    {"D", SQL_DOUBLE, 15}},
                   {}};
  const char* texts[] = {"a", "", "abcdefghij", "xyz", "0123456789abcdefghijKLMN"};
  for (int i = 0; i < 5; ++i) {
    r.rows.push_back({std::to_string(i % 2 ? -5 : 7), "wide", std::string(texts[i]),
                      std::string(static_cast<size_t>(i + 1), static_cast<char>('A' + i)),
                      i == 3 ? FakeOdbcValue{} : FakeOdbcValue{std::to_string(i) + ".5"}});
  }
  fakeodbc_ScriptResult("SELECT * FROM m", r);
  CursorHandle c = s_.Cursor();
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, "SELECT * FROM m", &rows, 3), ERR_SUCCESS);
  ASSERT_EQ(rows.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][0], i % 2 ? "-5" : "7");
    EXPECT_EQ(rows[i][1], "wide");
    // LONGVARCHAR(20): cell 24; the longer text is read again whole (SQLGetData).
    EXPECT_EQ(rows[i][2], texts[i]);
    EXPECT_EQ(rows[i][3], std::string(static_cast<size_t>(i + 1), static_cast<char>('A' + i)));
    EXPECT_EQ(rows[i][4], i == 3 ? "<null>" : std::to_string(i) + ".5");
  }
  // Texts that may outgrow their cells are fetched row by row, where SQLGetData reads them.
  EXPECT_EQ(fakeodbc_CallCount("SQLExtendedFetch"), 0u);
  EXPECT_EQ(fakeodbc_CallCount("SQLGetData"), 1u);
}

TEST_P(OdbcFakeFetch, MaxRowsTenOverTwentyFiveInFourRowRequests) {
  fakeodbc_SetSupported(SQL_API_SQLEXTENDEDFETCH, GetParam());
  ConnectDefault();
  odbc_Settings().maxRows = 10;
  FakeOdbcResult r{{{"I", SQL_INTEGER, 10}}, {}};
  for (int i = 0; i < 25; ++i) r.rows.push_back({std::to_string(i)});
  fakeodbc_ScriptResult("SELECT i FROM t", r);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT i FROM t"), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  fakeodbc_ClearCalls();
  std::vector<uint16_t> counts;
  for (int k = 0; k < 4; ++k) {
    RowSet rs{};
    ASSERT_EQ(ops()->Fetch(c, 4, &rs), ERR_SUCCESS);
    counts.push_back(rs.rowCount);
    if (k == 3) {
      EXPECT_EQ(rs.columnCount, 0);
    }
    RS_Free(&rs);
  }
  EXPECT_EQ(counts, (std::vector<uint16_t>{4, 4, 2, 0}));
  // The block fetch sets the binding kind and rowset size again only when the block size
  // changes: for 4 rows and for 2.
  if (GetParam()) {
    EXPECT_EQ(fakeodbc_CallCount("SQLSetStmtOption"), 4u);
  }
  // The row count item falls back to the rows of the latest fetch.
  char buffer[8];
  ASSERT_EQ(ops()->GetInfo(c, INFO_ROW_COUNT, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
}

INSTANTIATE_TEST_SUITE_P(BlockAndRow, OdbcFakeFetch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Block" : "Row";
                         });

TEST_F(OdbcFake, RowStatusesSuccessWithInfoCountsNoRowEndsErrorRowsLeftOut) {
  ConnectDefault();
  FakeOdbcResult r{{{"I", SQL_INTEGER, 10}, {"T", SQL_DOUBLE, 15}}, {}};
  for (int i = 0; i < 6; ++i) r.rows.push_back({std::to_string(i), std::to_string(i) + ".5"});
  r.statuses = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO,
                SQL_ROW_ERROR,   SQL_ROW_SUCCESS,
                SQL_ROW_NOROW,   SQL_ROW_SUCCESS};
  fakeodbc_ScriptResult("SELECT i, t FROM s", r);
  CursorHandle c = s_.Cursor();
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, "SELECT i, t FROM s", &rows, 6), ERR_SUCCESS);
  // Row 1 (with info) is a value; row 2 (error) is left out and row 3 moves up; row 4 ends
  // the data.
  std::vector<std::vector<std::string>> want = {{"0", "0.5"}, {"1", "1.5"}, {"3", "3.5"}};
  EXPECT_EQ(rows, want);
  EXPECT_GT(fakeodbc_CallCount("SQLExtendedFetch"), 0u);
}

TEST_F(OdbcFake, FetchAbove256MiBAnswers16BeforeAllocating) {
  ConnectDefault();
  fakeodbc_ScriptResult("SELECT c FROM huge",
                        {{{"C", SQL_VARCHAR, static_cast<SQLULEN>(1) << 40}}, {{"a"}}});
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT c FROM huge"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  EXPECT_EQ(d[0].precision, static_cast<uint32_t>(INT32_MAX));  // clamped
  RS_FreeColDescs(d, n);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  RowSet rs{};
  EXPECT_EQ(ops()->Fetch(c, 2, &rs), ERR_S1001);
  EXPECT_EQ(rs.columns, nullptr);
  EXPECT_EQ(fakeodbc_CallCount("SQLBindCol"), 0u);
}

TEST_F(OdbcFake, DescribedAfterExecuteWhenUnknownAtPrepare) {
  ConnectDefault();
  FakeOdbcResult r{{{"X", SQL_INTEGER, 10}}, {{"42"}}};
  r.describedOnlyAfterExecute = true;
  fakeodbc_ScriptResult("CALL p()", r);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "CALL p()"), ERR_SUCCESS);
  uint16_t n = 9;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, nullptr), ERR_SUCCESS);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  ASSERT_EQ(ops()->DescribeColumns(c, &n, nullptr), ERR_SUCCESS);
  EXPECT_EQ(n, 1);
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.FetchAll(c, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"42"}}));
}

// The columns a fetch binds are unbound before it returns, in blocks and row by row: the
// next statement on the handle that writes bound columns finds none.
TEST_F(OdbcFake, AFetchLeavesNoColumnBoundWhenItReturns) {
  for (bool block : {true, false}) {
    SCOPED_TRACE(block ? "block" : "row by row");
    TearDown();
    SetUp();
    if (!block) fakeodbc_SetSupported(SQL_API_SQLEXTENDEDFETCH, false);
    ConnectDefault();
    fakeodbc_ScriptResult("SELECT a, b FROM t", {{{"A", SQL_INTEGER, 10}, {"B", SQL_VARCHAR, 20}},
                                                 {{"1", "one"}, {"2", "two"}, {"3", "three"}}});
    CursorHandle c = s_.Cursor();
    ASSERT_EQ(ops()->Prepare(c, "SELECT a, b FROM t"), ERR_SUCCESS);
    ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      fakeodbc_ClearCalls();
      RowSet rs{};
      ASSERT_EQ(ops()->Fetch(c, 2, &rs), ERR_SUCCESS);
      RS_Free(&rs);
      size_t lastBind = 0, lastUnbind = 0, k = 0;
      for (const FakeOdbcCall& call : fakeodbc_Calls()) {
        ++k;
        if (call.name == "SQLBindCol") lastBind = k;
        if (call.name == "SQLFreeStmt" && call.args == std::to_string(SQL_UNBIND)) lastUnbind = k;
      }
      EXPECT_TRUE(lastBind == 0 || lastUnbind > lastBind) << "fetch " << i;
      if (i == 0) EXPECT_GT(lastBind, 0u);
    }
  }
}

// Markers the client binds with other SQL types or directions than the data source described
// are reset, bound afresh and the text run with them in place; the same bindings again run
// it the same way without a reset, and bindings of the described types keep SQLExecute.
TEST_F(OdbcFake, BindingsOfOtherTypesThanTheDescribedOnesRunWithTheBindingsInPlace) {
  ConnectDefault();
  ExpectRebindingRoute(false);
}

TEST_F(OdbcFake, TheSqliteDriverRunsThePreparedStatementWithOtherBindings) {
  fakeodbc_SetDriverName("libsqlite3odbc-0.9998.so");
  ConnectDefault();
  ExpectRebindingRoute(true);
}

// --- parameters ---

TEST_F(OdbcFake, ParametersByStorageType) {
  ConnectDefault();
  CursorHandle c = PreparedInsert(6);
  RowSet* p = MakeParams({{CT_TINYINT, 0},
                          {CT_CHAR, 8},
                          {CT_CSTRING, 10},
                          {CT_VARCHAR2, 6},
                          {CT_UTINYINT, 0},
                          {CT_INTEGER, 0}});
  int8_t minusOne = -1;
  SetCell(p, 0, &minusOne, 1);
  SetCell(p, 1, "ab\0\0\0\0\0\0", 8);  // type 1: two characters, then zero bytes
  SetCell(p, 2, "hello", 6);
  uint16_t four = 4;
  SetCell(p, 3, &four, 2);
  std::memcpy(RS_Cell(p, 0, 3) + 2, "wxyz", 4);
  uint8_t byte = 200;
  SetCell(p, 4, &byte, 1);
  // column 5 stays NULL
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastParams(),
            (std::vector<std::string>{"-1", "ab", "hello", "wxyz", "200", "<null>"}));
  auto bind = fakeodbc_LastCall("SQLBindParameter");
  EXPECT_EQ(bind.args, "6|1|1|1|0|0|-1");  // NULL: C CHAR to CHAR, SQL_NULL_DATA
  // The widened byte column now holds 16-bit cells.
  EXPECT_EQ(p->columns[0].type, CT_SMALLINT);
  EXPECT_EQ(p->columns[0].width, 2u);
  // Re-executing without new values binds nothing again.
  size_t binds = fakeodbc_CallCount("SQLBindParameter");
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_CallCount("SQLBindParameter"), binds);
}

TEST_F(OdbcFake, ParameterBindingGivesSqlTypePrecisionAndScale) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT a FROM t WHERE a = ?"), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_CSTRING, 10}});
  SetCell(p, 0, "12", 3);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastCall("SQLBindParameter").args, "1|1|1|-1|0|0|2");
  ParamBinding b{SQL_INTEGER, SQL_C_CHAR, 10, 3, PB_INPUT};
  ASSERT_EQ(ops()->BindParams(c, 1, &b), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastCall("SQLBindParameter").args, "1|1|1|4|10|3|2");
}

// Output and input-output markers are bound as such: an output one by its SQL type, an
// input-output one by its input's C type in a cell that holds the input and the output.
// After the execute a fetch of 0 rows hands over the output row, one column per such marker.
TEST_F(OdbcFake, OutputParametersAreBoundAsOutputsAndComeBackAsTheOutputRow) {
  ConnectDefault();
  FakeOdbcResult r{{}, {}};
  r.params.assign(3, FakeOdbcColumn{"", SQL_INTEGER, 10});
  fakeodbc_ScriptResult("{? = call f(?, ?)}", r);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "{? = call f(?, ?)}"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeParams(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(d[0].name, "*U");  // the data source does not tell: the client's binding does
  RS_FreeColDescs(d, n);
  const ParamBinding b[3] = {{SQL_INTEGER, SQL_C_LONG, 10, 0, PB_OUTPUT},
                             {SQL_INTEGER, SQL_C_LONG, 10, 0, PB_INPUT},
                             {SQL_VARCHAR, SQL_C_CHAR, 12, 0, PB_INPUT_OUTPUT}};
  ASSERT_EQ(ops()->BindParams(c, 3, b), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_INTEGER, 0}, {CT_CSTRING, 10}});  // the two input values
  int32_t in = 21;
  SetCell(p, 0, &in, 4);
  SetCell(p, 1, "abc", 4);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  fakeodbc_SetOutput(1, "42");
  fakeodbc_SetOutput(3, "abcdef");
  fakeodbc_ClearCalls();
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  std::vector<std::string> binds;
  for (const FakeOdbcCall& call : fakeodbc_Calls())
    if (call.name == "SQLBindParameter") binds.push_back(call.args);
  // marker|direction|C type|SQL type|column size|scale|length
  EXPECT_EQ(binds, (std::vector<std::string>{"1|4|-16|4|10|0|0", "2|1|4|4|10|0|4",
                                             "3|2|1|12|12|0|3"}));
  EXPECT_EQ(fakeodbc_LastParams()[2], "abc");  // the input-output value went in
  RowSet out{};
  ASSERT_EQ(ops()->Fetch(c, 0, &out), ERR_SUCCESS);
  ASSERT_EQ(out.columnCount, 2);
  ASSERT_EQ(out.rowCount, 1);
  int32_t v = 0;
  std::memcpy(&v, RS_Cell(&out, 0, 0), 4);
  EXPECT_EQ(v, 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(RS_Cell(&out, 0, 1)), "abcdef");
  RS_Free(&out);
  // Handed over once; the next execute binds fresh cells.
  size_t count = fakeodbc_CallCount("SQLBindParameter");
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_CallCount("SQLBindParameter"), count + 3);
}

// What SQLDescribeParam found holds until the binding: no reset between the two. A marker
// that an earlier execute bound and this one does not give is bound as NULL.
TEST_F(OdbcFake, ParametersAreNotResetBetweenTheirDescriptionAndTheirBinding) {
  ConnectDefault();
  FakeOdbcResult r{{}, {}};
  r.params.assign(2, FakeOdbcColumn{"", SQL_LONGVARBINARY, 100});
  fakeodbc_ScriptResult("INSERT INTO b VALUES (?, ?)", r);
  CursorHandle c = s_.Cursor();
  fakeodbc_ClearCalls();
  ASSERT_EQ(ops()->Prepare(c, "INSERT INTO b VALUES (?, ?)"), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_INTEGER, 0}, {CT_INTEGER, 0}});
  int32_t v = 5;
  SetCell(p, 0, &v, 4);
  SetCell(p, 1, &v, 4);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  std::vector<std::string> order;
  for (const FakeOdbcCall& call : fakeodbc_Calls()) {
    if (call.name == "SQLDescribeParam" || call.name == "SQLBindParameter" ||
        (call.name == "SQLFreeStmt" && call.args == std::to_string(SQL_RESET_PARAMS)))
      order.push_back(call.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"SQLFreeStmt", "SQLDescribeParam", "SQLDescribeParam",
                                             "SQLBindParameter", "SQLBindParameter"}));
  p = MakeParams({{CT_INTEGER, 0}});
  SetCell(p, 0, &v, 4);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastParams(), (std::vector<std::string>{"5", "<null>"}));
}

TEST_F(OdbcFake, LengthsBeyondTheCellAnswer21AndReachNothing) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "UPDATE t SET a = ?"), ERR_SUCCESS);
  struct Case {
    int32_t type;
    uint32_t width;
    uint32_t length;
  } cases[] = {{CT_VARCHAR1, 4, 5},  {CT_VARCHAR2, 6, 7}, {CT_VARCHAR4, 8, 9},
               {CT_VARBIN1, 3, 200}, {CT_VARBIN2, 4, 5},  {CT_VARBIN4, 8, 0xFFFFFFFF}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.type);
    RowSet* p = MakeParams({{tc.type, tc.width}});
    uint32_t prefixBytes = (tc.type == CT_VARCHAR1 || tc.type == CT_VARBIN1)   ? 1
                           : (tc.type == CT_VARCHAR2 || tc.type == CT_VARBIN2) ? 2
                                                                               : 4;
    SetCell(p, 0, &tc.length, prefixBytes);
    ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
    fakeodbc_ClearCalls();
    EXPECT_EQ(ops()->Execute(c), ERR_S1009);
    EXPECT_EQ(fakeodbc_CallCount("SQLBindParameter"), 0u);
    EXPECT_EQ(fakeodbc_CallCount("SQLExecute"), 0u);
  }
  // A long cell with a length and no block.
  RowSet* p = MakeParams({{CT_LONGTEXT, 0}});
  RsLongCell lc{10, nullptr};
  SetCell(p, 0, &lc, sizeof lc);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  EXPECT_EQ(ops()->Execute(c), ERR_S1009);
}

TEST_F(OdbcFake, ExecuteWithoutPrepareAndFetchWithoutResultAreSequenceErrors) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  EXPECT_EQ(ops()->Execute(c), ERR_S1010);
  RowSet rs{};
  EXPECT_EQ(ops()->Fetch(c, 5, &rs), ERR_S1010);
  EXPECT_EQ(ops()->Fetch(0x1234, 5, &rs), ERR_S1009);
}

TEST_F(OdbcFake, ReadOnlyConnectionRefusesWritesBeforeTheDataSource) {
  ConnHandle ro = 0;
  ASSERT_EQ(s_.Connect("ds", nullptr, nullptr, true, &ro), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_LastCall("SQLSetConnectOption").args,
            std::to_string(SQL_ACCESS_MODE) + "|" + std::to_string(SQL_MODE_READ_ONLY));
  CursorHandle c = s_.Cursor(ro);
  fakeodbc_ClearCalls();
  for (const char* sql : {"INSERT INTO t VALUES (1)", "  update t set a=1", "DROP TABLE t",
                          "/* SELECT */ DELETE FROM t"}) {
    EXPECT_EQ(ops()->Prepare(c, sql), ERR_IM916) << sql;
  }
  EXPECT_EQ(fakeodbc_CallCount("SQLPrepare"), 0u);
  EXPECT_EQ(ops()->Prepare(c, " (SELECT 1)"), ERR_SUCCESS);
  EXPECT_EQ(ops()->Prepare(c, "select a from t"), ERR_SUCCESS);
  ops()->Disconnect(ro);
}

// --- catalog ---

struct CatalogCase {
  const char* call;
  std::function<ErrorCode(const DriverOps*, CursorHandle, const char*)> run;
  const char* expected;  // the arguments, V for each varied one
};

// Every argument reaches the data source as it came: an absent one as none, an empty one as
// an empty text, which the data source reads otherwise (an empty pattern matches nothing).
TEST_F(OdbcFake, CatalogArgumentsAbsentOrEmptyPassAsTheyCame) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  auto t = [](const char* v) { return const_cast<char*>(v); };
  const CatalogCase cases[] = {
      {"SQLColumnPrivileges",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs4 a{t(v), t(v), t(v), t(v)};
         return o->DDColumnPrivileges(h, &a);
       },
       "V|V|V|V"},
      {"SQLColumns",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs4 a{t(v), t(v), t(v), t(v)};
         return o->DDColumns(h, &a);
       },
       "V|V|V|V"},
      {"SQLForeignKeys",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs6 a{t(v), t(v), t(v), t(v), t(v), t(v)};
         return o->DDForeignKeys(h, &a);
       },
       "V|V|V|V|V|V"},
      {"SQLPrimaryKeys",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs3 a{t(v), t(v), t(v)};
         return o->DDPrimaryKeys(h, &a);
       },
       "V|V|V"},
      {"SQLProcedureColumns",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs4 a{t(v), t(v), t(v), t(v)};
         return o->DDProcedureColumns(h, &a);
       },
       "V|V|V|V"},
      {"SQLProcedures",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs3 a{t(v), t(v), t(v)};
         return o->DDProcedures(h, &a);
       },
       "V|V|V"},
      {"SQLSpecialColumns",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         SpecialColumnsArgs a{t(v), t(v), t(v), 1, 2, 1};
         return o->DDSpecialColumns(h, &a);
       },
       "1|V|V|V|2|1"},
      {"SQLStatistics",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         StatisticsArgs a{t(v), t(v), t(v), 0, 1};
         return o->DDStatistics(h, &a);
       },
       "V|V|V|0|1"},
      {"SQLTablePrivileges",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs3 a{t(v), t(v), t(v)};
         return o->DDTablePrivileges(h, &a);
       },
       "V|V|V"},
      {"SQLTables",
       [&](const DriverOps* o, CursorHandle h, const char* v) {
         CatalogArgs4 a{t(v), t(v), t(v), t(v)};
         return o->DDTables(h, &a);
       },
       "V|V|V|V"},
      {"SQLGetTypeInfo",
       [&](const DriverOps* o, CursorHandle h, const char*) { return o->DDTypeInfo(h, 12); }, "12"},
  };
  for (const CatalogCase& tc : cases) {
    for (const char* v : {static_cast<const char*>(nullptr), ""}) {
      SCOPED_TRACE(std::string(tc.call) + (v ? " empty" : " absent"));
      ASSERT_EQ(tc.run(ops(), c, v), ERR_SUCCESS);
      std::string expected = tc.expected;
      for (size_t at; (at = expected.find('V')) != std::string::npos;)
        expected.replace(at, 1, v ? "''" : "<null>");
      EXPECT_EQ(fakeodbc_LastCall(tc.call).args, expected);
    }
  }
  // Given arguments pass as they are beside absent and empty ones; SQLTables' enumerations
  // ("%" as the qualifier, owner or type) reach the data source as the application wrote them.
  const struct {
    const char* qualifier;
    const char* owner;
    const char* name;
    const char* type;
    const char* expected;
  } tables[] = {
      {nullptr, "main", nullptr, "", "<null>|'main'|<null>|''"},
      {"%", "", "", nullptr, "'%'|''|''|<null>"},
      {nullptr, "%", nullptr, "", "<null>|'%'|<null>|''"},
      {"", "", "", "%", "''|''|''|'%'"},
      {"%", "", "t%", nullptr, "'%'|''|'t%'|<null>"},
  };
  for (const auto& e : tables) {
    CatalogArgs4 q{t(e.qualifier), t(e.owner), t(e.name), t(e.type)};
    ASSERT_EQ(ops()->DDTables(c, &q), ERR_SUCCESS);
    EXPECT_EQ(fakeodbc_LastCall("SQLTables").args, e.expected) << e.expected;
  }
  CatalogArgs4 a{nullptr, const_cast<char*>("main"), nullptr, const_cast<char*>("")};
  // A catalog result opens like an executed statement.
  fakeodbc_ScriptResult("SQLTables", {{{"TABLE_NAME", SQL_VARCHAR, 128}}, {{"t1"}, {"t2"}}});
  ASSERT_EQ(ops()->DDTables(c, &a), ERR_SUCCESS);
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.FetchAll(c, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(OdbcFake, ForeignKeysWithoutTheFunctionAnswers43AndLeavesTheStatementReset) {
  fakeodbc_SetSupported(SQL_API_SQLFOREIGNKEYS, false);
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "SELECT a FROM t"), ERR_SUCCESS);
  CatalogArgs6 a{};
  EXPECT_EQ(ops()->DDForeignKeys(c, &a), ERR_S1C00);
  EXPECT_EQ(ops()->Execute(c), ERR_S1010);  // the prepare went with the reset
}

// --- information items and options ---

// SQLGetInfo takes its buffer length as a SQLSMALLINT: a caller's buffer of up to 65535 bytes
// is asked for with at most 32767, cut texts are asked again with their length + 1.
TEST_F(OdbcFake, InformationTextsAskAtMostWhatSQLGetInfoTakes) {
  ConnectDefault();
  const struct {
    size_t textLength;
    uint16_t buffer;
    ErrorCode code;
    size_t handedOut;
    std::vector<std::string> sizesAsked;
  } cases[] = {
      {3000, 65535, ERR_SUCCESS, 3000, {"32767"}},
      {3000, 40000, ERR_SUCCESS, 3000, {"32767"}},
      {32766, 65535, ERR_SUCCESS, 32766, {"32767"}},
      {32767, 65535, ERR_S1004, 32766, {"32767"}},  // as long as a SQLSMALLINT counts: cut
      {40000, 65535, ERR_S1004, 32766, {"32767"}},
      {2000, 64, ERR_S1004, 63, {"1024", "2001"}},
      {2000, 4096, ERR_SUCCESS, 2000, {"4096"}},
      {40000, 2000, ERR_S1004, 1999, {"2000", "32767"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.textLength << " in " << tc.buffer);
    fakeodbc_SetInfoText(SQL_KEYWORDS, std::string(tc.textLength, 'k'));
    std::string buffer(tc.buffer, '\0');
    uint16_t length = 0;
    fakeodbc_ClearCalls();
    EXPECT_EQ(
        ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_KEYWORDS), buffer.data(), tc.buffer, &length),
        tc.code)
        << testing::PrintToString(s_.Messages(s_.conn_));
    EXPECT_EQ(std::strlen(buffer.c_str()), tc.handedOut);
    EXPECT_EQ(length, tc.handedOut);
    std::vector<std::string> asked;
    for (const FakeOdbcCall& call : fakeodbc_Calls()) {
      if (call.name == "SQLGetInfo") asked.push_back(call.args.substr(call.args.find('|') + 1));
    }
    EXPECT_EQ(asked, tc.sizesAsked);
    s_.Messages(s_.conn_);
  }
}

TEST_F(OdbcFake, InformationItems) {
  ConnectDefault();
  char buffer[64] = {};
  uint16_t length = 0;
  fakeodbc_ClearCalls();
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcInt(SQL_FETCH_DIRECTION), buffer, 4, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 191);
  EXPECT_EQ(fakeodbc_CallCount("SQLGetInfo"), 0u);
  // A 16-bit answer in a zeroed buffer reads right; an 8-byte one does not overrun.
  fakeodbc_SetInfoInt(SQL_MAX_COLUMN_NAME_LEN, 0x1234, 2);
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcInt(SQL_MAX_COLUMN_NAME_LEN), buffer, 4, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0x1234);
  fakeodbc_SetInfoInt(SQL_TXN_CAPABLE, 0x1122334455667788ull, 8);
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcInt(SQL_TXN_CAPABLE), buffer, 4, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0x55667788);
  EXPECT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcInt(SQL_DRIVER_HDBC), buffer, 4, &length), ERR_IM001);
  // Texts: whole when they fit the caller's buffer, cut with 19 otherwise.
  std::string keywords(3000, 'k');
  fakeodbc_SetInfoText(SQL_KEYWORDS, keywords);
  std::string big(4096, '\0');
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_KEYWORDS), big.data(), 4096, &length),
            ERR_SUCCESS);
  EXPECT_EQ(length, 3000);
  EXPECT_EQ(std::string(big.c_str()), keywords);
  EXPECT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_KEYWORDS), buffer, sizeof buffer, &length),
            ERR_S1004);
  EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
  // Agent attributes and levels.
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_ATTR_BIND_REQUIRED, buffer, 4, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_ATTR_MORE_RESULTS, buffer, 4, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  EXPECT_EQ(ops()->GetInfo(s_.conn_, INFO_ATTR_LOCK_BY_UPDATE, buffer, 4, &length), ERR_IM001);
  EXPECT_EQ(ops()->GetInfo(s_.env_, INFO_OdbcInt(8), buffer, 4, &length), ERR_S1009);
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OPT_AUTOCOMMIT, buffer, 4, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
}

TEST_F(OdbcFake, StatementOptions) {
  ConnectDefault();
  odbc_Settings().maxRows = 20;
  CursorHandle c = s_.Cursor();
  int32_t v = 500;
  EXPECT_EQ(ops()->SetOption(c, INFO_STMT_ROWSET_SIZE, &v), ERR_01S02);
  char buffer[8];
  ASSERT_EQ(ops()->GetInfo(c, INFO_STMT_ROWSET_SIZE, buffer, 8, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 100);
  v = 50;
  EXPECT_EQ(ops()->SetOption(c, INFO_STMT_MAX_ROWS, &v), ERR_01S02);
  ASSERT_EQ(ops()->GetInfo(c, INFO_STMT_MAX_ROWS, buffer, 8, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 20);
  v = 10;
  EXPECT_EQ(ops()->SetOption(c, INFO_STMT_MAX_ROWS, &v), ERR_SUCCESS);
  v = 50;
  ops()->SetOption(c, INFO_STMT_MAX_ROWS, &v);
  FakeOdbcResult r{{{"I", SQL_INTEGER, 10}}, {}};
  for (int i = 0; i < 75; ++i) r.rows.push_back({std::to_string(i)});
  fakeodbc_ScriptResult("SELECT i FROM t", r);
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, "SELECT i FROM t", &rows, 100), ERR_SUCCESS);
  EXPECT_EQ(rows.size(), 20u);
  v = 1;
  EXPECT_EQ(ops()->SetOption(c, INFO_StmtOption(SQL_ASYNC_ENABLE), &v), ERR_01S02);
  EXPECT_EQ(ops()->SetOption(c, INFO_StmtOption(SQL_BIND_TYPE), &v), ERR_S1C00);
  EXPECT_EQ(ops()->SetOption(c, INFO_StmtOption(SQL_KEYSET_SIZE), &v), ERR_01S02);
  EXPECT_EQ(ops()->GetInfo(c, INFO_STMT_GET_BOOKMARK, buffer, 8, nullptr), ERR_S1C00);
  v = 1234;
  ASSERT_EQ(ops()->SetOption(c, INFO_STMT_MAX_LENGTH, &v), ERR_SUCCESS);
  ASSERT_EQ(ops()->GetInfo(c, INFO_STMT_MAX_LENGTH, buffer, 8, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1234);
  EXPECT_EQ(ops()->SetOption(s_.env_, INFO_OPT_AUTOCOMMIT, &v), ERR_S1009);
  EXPECT_EQ(ops()->SetOption(s_.env_, INFO_Make(INFO_LEVEL_ENV, INFO_KIND_INT, 1, 1), &v),
            ERR_S1C00);
  EXPECT_EQ(ops()->SetOption(s_.conn_, INFO_ATTR_DRIVER, &v), ERR_S1C00);
}

TEST_F(OdbcFake, CursorTypeAndConcurrencyNegotiateAgainstFixedCapabilities) {
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  struct Case {
    InfoId id;
    int32_t asked;
    ErrorCode rc;
    int32_t kept;
  } cases[] = {
      {INFO_STMT_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, ERR_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN},
      {INFO_STMT_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, ERR_01S02, SQL_CURSOR_KEYSET_DRIVEN},
      {INFO_STMT_CONCURRENCY, SQL_CONCUR_VALUES, ERR_SUCCESS, SQL_CONCUR_VALUES},
      {INFO_STMT_CONCURRENCY, SQL_CONCUR_LOCK, ERR_01S02, SQL_CONCUR_VALUES},
  };
  for (const Case& tc : cases) {
    int32_t v = tc.asked;
    EXPECT_EQ(ops()->SetOption(c, tc.id, &v), tc.rc);
    char buffer[8];
    ASSERT_EQ(ops()->GetInfo(c, tc.id, buffer, 8, nullptr), ERR_SUCCESS);
    EXPECT_EQ(INFO_GetInt(buffer), tc.kept);
  }
}

TEST_F(OdbcFake, NativeSqlCursorNamesAndOperatorTable) {
  ConnectDefault();
  char buffer[16];
  uint16_t length = 0;
  ASSERT_EQ(ops()->NativeSql(s_.conn_, "SELECT 1", buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "native:SELECT 1");
  EXPECT_EQ(ops()->NativeSql(s_.conn_, "SELECT 1234", buffer, sizeof buffer, &length), ERR_S1004);
  EXPECT_EQ(length, 15);
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->SetCursorName(c, "C_LONG_ENOUGH_NAME"), ERR_SUCCESS);
  EXPECT_EQ(ops()->GetCursorName(c, buffer, 4, &length), ERR_S1004);
  EXPECT_STREQ(buffer, "C_L");
  // A name that is no plain identifier is refused before the data source, which takes any;
  // the name it holds stays.
  for (const char* bad : {"it's", "c;drop table t", "", "\"quoted\""})
    EXPECT_EQ(ops()->SetCursorName(c, bad), ERR_34000) << bad;
  EXPECT_EQ(ops()->GetCursorName(c, buffer, 4, &length), ERR_S1004);
  EXPECT_STREQ(buffer, "C_L");
  OpTable table{};
  table.kind = 2;
  EXPECT_EQ(ops()->GetOpTable(s_.conn_, &table), ERR_S1C00);
  table.kind = 1;
  ASSERT_EQ(ops()->GetOpTable(s_.conn_, &table), ERR_SUCCESS);
  ASSERT_EQ(table.count, 8u);
  EXPECT_EQ(table.entries[0].cType, SQL_CHAR);
  EXPECT_EQ(table.entries[0].value, 32767);
  EXPECT_EQ(table.entries[7].mask, 0x002A3000u);
}

// A data source without cursor names (IM001) leaves them to the statement: the name set
// comes back (cut at the buffer with 19, never past it), an unnamed statement answers one
// made from its handle, always the same, and the refusal leaves no message behind.
TEST_F(OdbcFake, CursorNamesOfADataSourceWithoutThem) {
  ConnectDefault();
  for (const char* call : {"SQLSetCursorName", "SQLGetCursorName"})
    fakeodbc_Fail(call, SQL_ERROR, {{FakeLevel::Stmt, {"IM001", 0, "[fake]no cursor names"}}}, -1);
  CursorHandle unnamed = s_.Cursor();
  char generated[32];
  std::snprintf(generated, sizeof generated, "SQL_CUR%08X", static_cast<unsigned>(unnamed));
  CursorHandle named = s_.Cursor();
  ASSERT_EQ(ops()->SetCursorName(named, "ORDERS_CURSOR"), ERR_SUCCESS);
  EXPECT_TRUE(s_.Messages(named).empty());
  const struct {
    CursorHandle cursor;
    uint16_t size;
    ErrorCode rc;
    std::string text;
  } cases[] = {
      {unnamed, 32, ERR_SUCCESS, generated}, {unnamed, 32, ERR_SUCCESS, generated},
      {unnamed, 8, ERR_S1004, std::string(generated, 7)},
      {named, 32, ERR_SUCCESS, "ORDERS_CURSOR"}, {named, 14, ERR_SUCCESS, "ORDERS_CURSOR"},
      {named, 4, ERR_S1004, "ORD"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    uint16_t length = 0;
    EXPECT_EQ(ops()->GetCursorName(k.cursor, buffer, k.size, &length), k.rc);
    EXPECT_EQ(std::string(buffer), k.text);
    EXPECT_EQ(buffer[k.size], 'x') << "written past the buffer";
    EXPECT_EQ(s_.Messages(k.cursor).size(), k.rc == ERR_SUCCESS ? 0u : 1u);
  }
}

TEST_F(OdbcFake, NativeSqlIsNeverCalledThroughTheSqliteDriver) {
  fakeodbc_SetDriverName("libsqlite3odbc-0.9998.so");
  ConnectDefault();
  char buffer[64];
  EXPECT_EQ(ops()->NativeSql(s_.conn_, "SELECT 1", buffer, sizeof buffer, nullptr), ERR_S1C00);
  EXPECT_EQ(fakeodbc_CallCount("SQLNativeSql"), 0u);
}

// --- initial SQL file ---

class OdbcFakeInitSql : public OdbcFake {
 protected:
  void TearDown() override {
    OdbcFake::TearDown();
    std::remove(path_.c_str());
  }
  std::vector<std::string> Run(const std::string& body, const std::string& name = "init.sql") {
    path_ = "/tmp/vtr-odbc-initsql-" + std::to_string(::getpid()) + "-" + name;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    std::string option = path_;
    if (option.size() > 4 && option.substr(option.size() - 4) == ".sql") {
      option.resize(option.size() - 4);  // named without its extension
    }
    odbc_Settings().initSql = option;
    fakeodbc_ClearCalls();
    EXPECT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
    odbc_Settings().initSql.clear();
    std::vector<std::string> texts;
    for (const FakeOdbcCall& c : fakeodbc_Calls()) {
      if (c.name == "SQLExecDirect") texts.push_back(c.args);
    }
    return texts;
  }
  std::string path_;
};

TEST_F(OdbcFakeInitSql, StatementsOverLinesCommentsAndLineEnds) {
  struct Case {
    const char* body;
    std::vector<std::string> executed;
  } cases[] = {
      {"SELECT a\nFROM t;\n", {"'SELECT a FROM t'"}},
      {"# comment\n\n   \nCREATE TABLE x (a INT);\n", {"'CREATE TABLE x (a INT)'"}},
      {"INSERT INTO x VALUES (1);", {"'INSERT INTO x VALUES (1)'"}},
      {"INSERT INTO x VALUES (1);\r\nINSERT INTO x VALUES (2);  \r\n",
       {"'INSERT INTO x VALUES (1)'", "'INSERT INTO x VALUES (2)'"}},
      {"UPDATE x SET a = 1;\nDELETE FROM x\n", {"'UPDATE x SET a = 1'"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.body);
    EXPECT_EQ(Run(tc.body), tc.executed);
    ops()->Disconnect(s_.conn_);
    s_.conn_ = 0;
  }
}

TEST_F(OdbcFakeInitSql, SelectThenInsertBothRunBecauseEachStatementIsClosed) {
  fakeodbc_ScriptResult("SELECT a FROM t", {{{"A", SQL_INTEGER, 10}}, {{"1"}}});
  auto texts = Run("SELECT a FROM t;\nINSERT INTO t VALUES (2);\n");
  ASSERT_EQ(texts.size(), 2u);
  size_t closes = 0;
  for (const FakeOdbcCall& c : fakeodbc_Calls()) {
    closes += c.name == "SQLFreeStmt" && c.args == std::to_string(SQL_CLOSE);
  }
  EXPECT_EQ(closes, 2u);
  // The fake answers 24000 to an ExecDirect on an open cursor; none was answered.
  for (const FakeOdbcCall& c : fakeodbc_Calls()) EXPECT_NE(c.name, "SQLError");
}

TEST_F(OdbcFakeInitSql, AMissingFileOrAFailingStatementNeverFailsTheConnect) {
  odbc_Settings().initSql = "/nonexistent/init";
  EXPECT_EQ(s_.Connect(nullptr), ERR_SUCCESS);
  ops()->Disconnect(s_.conn_);
  s_.conn_ = 0;
  fakeodbc_Fail("SQLExecDirect", SQL_ERROR, {{FakeLevel::Stmt, {"42000", 1, "syntax"}}}, -1);
  EXPECT_EQ(Run("BAD ONE;\nBAD TWO;\n").size(), 2u);
}

// --- the shutdown hook ---

TEST_F(OdbcFake, ShutdownHookClosesEveryConnectionAtItsDataSource) {
  ConnectDefault();
  ConnHandle second = 0;
  ASSERT_EQ(s_.Connect("two", nullptr, nullptr, false, &second), ERR_SUCCESS);
  for (ConnHandle conn : {s_.conn_, second}) {  // work pending on both
    CursorHandle c = s_.Cursor(conn);
    ASSERT_EQ(ops()->Prepare(c, "UPDATE t SET a = 1"), ERR_SUCCESS);
    ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  }
  fakeodbc_ClearCalls();
  odbc_ShutdownHook();
  EXPECT_EQ(fakeodbc_CallCount("SQLTransact"), 2u);    // one rollback per connection
  EXPECT_EQ(fakeodbc_CallCount("SQLDisconnect"), 4u);  // refused once, then done
  EXPECT_EQ(fakeodbc_CallCount("SQLFreeEnv"), 2u);
  // The records stay until the process ends; a later disconnect calls nothing more.
  fakeodbc_ClearCalls();
  EXPECT_EQ(ops()->Disconnect(second), ERR_SUCCESS);
  EXPECT_EQ(fakeodbc_Calls().size(), 0u);
}

using OdbcFakeDeathTest = OdbcFake;

TEST_F(OdbcFakeDeathTest, StopDuringABlockedCallEndsCleanlyWithoutTheHook) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ConnectDefault();
  CursorHandle c = s_.Cursor();
  ASSERT_EQ(ops()->Prepare(c, "UPDATE t SET a = 1"), ERR_SUCCESS);
  EXPECT_EXIT(
      {
        ::setenv("VTR_TIMEOUT_SCALE", "2", 1);  // the stop waits 100 ms for the lock
        logmsg_AddFile(stderr, LOG_DEBUG, ~0u, 0);
        fakeodbc_BlockIn("SQLExecute");
        std::thread call([&] {
          std::lock_guard<std::timed_mutex> lock(agent_DispatchLock());
          ops()->Execute(c);
        });
        call.detach();
        if (!fakeodbc_WaitBlocked(5000)) ::_exit(3);
        agent_SetShutdownHook(&odbc_ShutdownHook);
        agent_Shutdown();
      },
      ::testing::ExitedWithCode(0), "driver shutdown skipped");
}

}  // namespace
}  // namespace vtr
