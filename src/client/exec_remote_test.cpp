// exec_remote_test.cpp - the statement, result, catalog, information and diagnostic
// handlers through the real remote driver: the in-process peers (a broker and agents over
// the agent dispatcher and the fake driver) on 127.0.0.1, so every call crosses the wire.
// Covers parameters with NULLs, long values and data at execution as the agent receives
// them, bound columns and SQLGetData, a catalog call, a long information text, a server
// error and a dead agent as the application reads them through SQLError.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/catalog.h"
#include "client/diag.h"
#include "client/exec.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/params.h"
#include "client/remote_driver_testfixture.h"
#include "client/results.h"
#include "client/test_fixture.h"

namespace vtr {
namespace {

class ExecRemoteTest : public test::RemotePeersTest {
 protected:
  void SetUp() override {
    RemotePeersTest::SetUp();
    if (HasFatalFailure()) return;
    cli_SetDriverInit(&RemoteClientInit);
    cli_SetDataSourceResolver(nullptr);
    Handle h = 0;
    ASSERT_EQ(AllocEnvHandler(&h), kRcSuccess);
    envr_ = EnvrFromHandle(h);
    ASSERT_EQ(AllocConnectHandler(envr_, &h), kRcSuccess);
    conn_ = ConnFromHandle(h);
    const char* in = "DSN=x;HOST=127.0.0.1;SERVERTYPE=fake;DATABASE=db1;UID=u;PWD=p";
    ASSERT_EQ(
        DriverConnectHandler(conn_, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        kRcSuccess);
    ASSERT_EQ(conn_->state, kConnConnected);
    ASSERT_EQ(AllocStmtHandler(conn_, &h), kRcSuccess);
    stmt_ = StmtFromHandle(h);
    ASSERT_NE(stmt_, nullptr);
  }
  void TearDown() override {
    ClientShutdown();
    cli_SetDriverInit(nullptr);
    RemotePeersTest::TearDown();
  }
  Stmt* Begin() { return StmtFromHandle(stmt_->handle); }
  std::vector<std::pair<std::string, std::string>> Diags() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 20; ++i) {
      SQLCHAR state[6] = {}, text[512] = {};
      if (cli_Error(0, 0, stmt_->handle, state, nullptr, text, sizeof text, nullptr) == kRcNoData)
        break;
      out.emplace_back(reinterpret_cast<char*>(state), reinterpret_cast<char*>(text));
    }
    return out;
  }
  // The parameter row set the fake driver behind the agent received last.
  static const RowSet* AgentParams() {
    Handle cursor = 0;
    for (const FakeCall& c : fake_Calls())
      if (c.slot == DriverSlot::SetParams) cursor = c.handle;
    return cursor ? fake_CursorParams(cursor) : nullptr;
  }

  Envr* envr_ = nullptr;
  Conn* conn_ = nullptr;
  Stmt* stmt_ = nullptr;
};

TEST_F(ExecRemoteTest, ParametersArriveAtTheAgent) {
  ASSERT_EQ(PrepareHandler(stmt_, "INSERT INTO t VALUES (?, ?, ?, ?)", SQL_NTS), kRcSuccess);
  std::string longValue(100000, 'L');
  SQLLEN longInd = static_cast<SQLLEN>(longValue.size());
  int32_t n = 42;
  SQLLEN nInd = 0, nullInd = SQL_NULL_DATA, daeInd = SQL_DATA_AT_EXEC;
  char dae[4];
  ASSERT_EQ(
      BindParameterHandler(stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &nInd),
      kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                 longValue.data(), 0, &longInd),
            kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, dae, 0,
                                 &nullInd),
            kRcSuccess);
  ASSERT_EQ(BindParameterHandler(stmt_, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, dae, 0,
                                 &daeInd),
            kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin()), kRcNeedData);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamDataHandler(Begin(), &token), kRcNeedData);
  EXPECT_EQ(token, dae);
  ASSERT_EQ(PutDataHandler(Begin(), "abc", 3), kRcSuccess);
  ASSERT_EQ(PutDataHandler(Begin(), "defg", 4), kRcSuccess);
  ASSERT_EQ(ParamDataHandler(Begin(), &token), kRcSuccess)
      << (Diags().empty() ? "" : Diags()[0].second);

  const RowSet* rs = AgentParams();
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->columnCount, 4);
  int64_t v = 0;
  ASSERT_TRUE(RS_GetInt(rs, 0, 0, &v));
  EXPECT_EQ(v, 42);
  ASSERT_GE(rs->columns[1].width, longValue.size());
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 1), longValue.data(), longValue.size()), 0);
  EXPECT_TRUE(RS_IsNull(rs, 0, 2));
  EXPECT_EQ(std::memcmp(RS_Cell(rs, 0, 3), "abcdefg", 7), 0);
}

TEST_F(ExecRemoteTest, BoundColumnsAndGetDataAcrossBlocks) {
  FakeResult r;
  r.columns = {fake_Column("ID", CT_INTEGER, 0, SQL_INTEGER),
               fake_Column("NAME", CT_CSTRING, 20, SQL_VARCHAR)};
  for (int i = 1; i <= 75; ++i)
    r.rows.push_back(
        {std::to_string(i), i % 10 == 0 ? std::nullopt : FakeCell("name" + std::to_string(i))});
  fake_ScriptResult("SELECT id, name FROM t", r);
  ASSERT_EQ(ExecDirectHandler(stmt_, "SELECT id, name FROM t", SQL_NTS), kRcSuccess);
  SQLSMALLINT cols = 0;
  ASSERT_EQ(NumResultColsHandler(Begin(), &cols), kRcSuccess);
  EXPECT_EQ(cols, 2);
  int32_t id = 0;
  SQLLEN idInd = 0;
  ASSERT_EQ(BindColHandler(Begin(), 1, SQL_C_LONG, &id, 0, &idInd), kRcSuccess);
  int rows = 0;
  for (;;) {
    int16_t rc = FetchHandler(Begin());
    if (rc == kRcNoData) break;
    ASSERT_EQ(rc, kRcSuccess);
    ++rows;
    EXPECT_EQ(id, rows);
    char name[4];
    SQLLEN ind = 0;
    rc = GetDataHandler(Begin(), 2, SQL_C_CHAR, name, sizeof name, &ind);
    if (rows % 10 == 0) {
      EXPECT_EQ(rc, kRcSuccess);
      EXPECT_EQ(ind, SQL_NULL_DATA);
    } else {
      EXPECT_EQ(rc, kRcSuccessInfo);  // cut: the rest comes with the next call
      EXPECT_STREQ(name, "nam");
    }
  }
  EXPECT_EQ(rows, 75);
}

// A COMMIT or ROLLBACK run as text on another statement of the connection drops the blocks
// the client and the agent read ahead of a result (the data source closes its cursors at
// either end): the next Fetch is the driver's, and the fake driver's cursor goes on, so it
// answers a row after the two the client had fetched ahead (5 and 6). A ROLLBACK TO a
// savepoint or a query ends nothing, and no row is lost.
TEST_F(ExecRemoteTest, ATransactionEndRunAsTextDropsTheBlocksReadAheadOfAResult) {
  FakeResult r;
  r.columns = {fake_Column("ID", CT_INTEGER, 0, SQL_INTEGER)};
  for (int i = 1; i <= 20; ++i) r.rows.push_back({std::to_string(i)});
  fake_ScriptResult("SELECT id FROM t", r);
  fake_SetInfo(INFO_OdbcInt(SQL_CURSOR_COMMIT_BEHAVIOR), SQL_CB_DELETE);
  fake_SetInfo(INFO_OdbcInt(SQL_CURSOR_ROLLBACK_BEHAVIOR), SQL_CB_CLOSE);
  conn_->cn_fetchSize = 2;  // blocks of two rows: four rows read are two whole blocks
  struct Case {
    const char* text;
    bool ends;
  } const cases[] = {{"ROLLBACK", true}, {"  commit work", true},
                     {"ROLLBACK TO SAVEPOINT s", false}, {"SELECT id FROM t", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(ExecDirectHandler(Begin(), "SELECT id FROM t", SQL_NTS), kRcSuccess);
    int32_t id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(BindColHandler(Begin(), 1, SQL_C_LONG, &id, 0, &ind), kRcSuccess);
    for (int n = 1; n <= 4; ++n) {
      ASSERT_EQ(FetchHandler(Begin()), kRcSuccess);
      ASSERT_EQ(id, n);
    }
    Handle h = 0;
    ASSERT_EQ(AllocStmtHandler(conn_, &h), kRcSuccess);
    ASSERT_EQ(ExecDirectHandler(StmtFromHandle(h), c.text, SQL_NTS), kRcSuccess);
    ASSERT_EQ(FreeStmtHandler(StmtFromHandle(h), SQL_DROP), kRcSuccess);
    ASSERT_EQ(FetchHandler(Begin()), kRcSuccess);
    if (c.ends) {
      EXPECT_GT(id, 6) << "a row fetched ahead before the end";
    } else {
      EXPECT_EQ(id, 5);
    }
    ASSERT_EQ(FreeStmtHandler(Begin(), SQL_CLOSE), kRcSuccess);
  }
}

TEST_F(ExecRemoteTest, CatalogCallThroughTheAgent) {
  fake_ScriptResult("DRV_DDTables",
                    {{fake_Column("TABLE_NAME", CT_CSTRING, 30, SQL_VARCHAR)}, {{"EMP"}}});
  ASSERT_EQ(TablesHandler(stmt_, nullptr, 0, nullptr, 0, "E%", SQL_NTS, "TABLE,VIEW", SQL_NTS),
            kRcSuccess);
  std::string seen;
  for (const FakeCall& c : fake_Calls())
    if (c.slot == DriverSlot::DDTables) seen = c.text;
  EXPECT_EQ(seen, "(null)|(null)|E%|'TABLE','VIEW'");  // absent arguments cross the wire absent
  char name[32];
  SQLLEN ind = 0;
  ASSERT_EQ(FetchHandler(Begin()), kRcSuccess);
  ASSERT_EQ(GetDataHandler(Begin(), 1, SQL_C_CHAR, name, sizeof name, &ind), kRcSuccess);
  EXPECT_STREQ(name, "EMP");
}

TEST_F(ExecRemoteTest, ALongInformationTextComesWhole) {
  std::string keywords;
  while (keywords.size() < 2000) keywords += "WORD" + std::to_string(keywords.size()) + ",";
  fake_SetInfoText(INFO_OdbcText(SQL_KEYWORDS), keywords);
  std::vector<char> whole(4096);
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetInfoHandler(conn_, SQL_KEYWORDS, whole.data(), 4096, &length), kRcSuccess);
  const SQLSMALLINT got = length;
  char small[10];
  ASSERT_EQ(
      GetInfoHandler(ConnFromHandle(conn_->handle), SQL_KEYWORDS, small, sizeof small, &length),
      kRcSuccessInfo);
  EXPECT_EQ(length, got);  // the full length of what the agent answered
  EXPECT_EQ(std::string(whole.data()), keywords);
  EXPECT_EQ(got, static_cast<SQLSMALLINT>(keywords.size()));
}

TEST_F(ExecRemoteTest, AServerErrorAsTheApplicationSeesIt) {
  fake_ScriptAnswer(DriverSlot::Prepare, ERR_37000, "near \"FROMM\": syntax error", 1);
  EXPECT_EQ(ExecDirectHandler(stmt_, "SELECT * FROMM t", SQL_NTS), kRcError);
  auto d = Diags();
  ASSERT_GE(d.size(), 1u);
  EXPECT_EQ(d[0].first, "37000");
  EXPECT_EQ(d[0].second, "[Vantorel][ODBC][Fake Server]near \"FROMM\": syntax error");
}

TEST_F(ExecRemoteTest, ADeadAgent) {
  ASSERT_EQ(PrepareHandler(stmt_, "SELECT 1", SQL_NTS), kRcSuccess);
  test::PeersKillAgentOnNextCall(0);
  EXPECT_EQ(ExecuteHandler(Begin()), kRcError);
  auto d = Diags();
  ASSERT_GE(d.size(), 1u);
  EXPECT_EQ(d[0].first, "08S01");
  EXPECT_EQ(d[0].second.rfind("[Vantorel][ODBC]", 0), 0u) << d[0].second;
  EXPECT_EQ(d[0].second.find("[SQLSTATE:"), std::string::npos);
  EXPECT_EQ(d.size(), 1u) << "the transport's record tells the failure alone";
}

}  // namespace
}  // namespace vtr
