// oracle_agent_test.cpp - oracle_agent end to end: the test plays the broker (start with
// +internal, the hand-shake, allocation and connect over UDP) and then drives the agent over
// TCP with the project's RPC client against a copy of a stand-in database template: escapes,
// prepare and execute with parameters, block fetch with LONG and DATE values, transactions,
// Oracle errors with their SQLSTATEs, and the orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/testing/internal_agent.h"
#include "drivers/oracle/ora_driver.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "rpc/clnt.h"
#include "testing/fixture.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {

// A LONG value the driver hands out whole travels as one text of the wire.
static_assert(kOraLongMax == AGENT_MAX_TEXT, "the LONG bound is the wire's text bound");

namespace {

// Covers the types this test reads back; another type shows as "?" and its number, so a comparison
// fails visibly. The returned text is a copy and stays valid after the RPC result is freed.
std::string Cell(const RowSet& rs, uint16_t row, uint16_t col) {
  if (RS_IsNull(&rs, row, col)) return "<null>";
  const RowSetColumn& c = rs.columns[col];
  const uint8_t* cell = RS_Cell(&rs, row, col);
  if (c.type == CT_LONGTEXT || c.type == CT_LONGBINARY) {  // texts travel as long cells
    RsLongCell lc;
    std::memcpy(&lc, cell, sizeof lc);
    return lc.data ? std::string(lc.data, lc.length) : std::string();
  }
  if (c.type == CT_SMALLINT || c.type == CT_INTEGER) {
    // RS_GetInt widens both integer sizes to 64 bits, so one path serves them.
    int64_t v = 0;
    RS_GetInt(&rs, row, col, &v);
    return std::to_string(v);
  }
  if (c.type == CT_TIMESTAMP) {
    RsTimestamp t;
    std::memcpy(&t, cell, sizeof t);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return b;
  }
  if (c.type == CT_CHAR) return std::string(reinterpret_cast<const char*>(cell), c.width);
  return "?" + std::to_string(c.type);
}

// The test plays two roles over two channels: environments and logins go through udp_ as the
// broker's calls, while statements, parameters and fetches go through tcp_ as the client's.
// Handles obtained on one are used on the other.
class OracleAgent : public ::testing::Test, protected test::InternalAgent {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array. dir_ is set
    // only after it succeeds, which lets TearDown skip the removal when there is no directory.
    char dir[] = "/tmp/oracle_agent_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    // The agent is a separate process, so it learns the fixture root from the environment passed
    // at its start, not from a variable set in this one.
    std::string root = simtest::FreshRoot("ora_driver");
    ASSERT_FALSE(root.empty());
    StartAgent(VTR_ORACLE_AGENT, "oracle_agent",
               {"PATH=/usr/bin:/bin", "VTR_TIMEOUT_SCALE=30", "VTR_SIM_ROOT=" + root},
               dir_ + "/agent.log", dir_ + "/agent.err");
  }
  void TearDown() override {
    // The agent is stopped before its directory goes, because its log and error files are there.
    StopAgent();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  ErrorCode SetParams(Handle c, RowSet* p) {
    ParamsArgs pa{c, p};
    Int32Result r{};
    EXPECT_EQ((Call<xdr_ParamsArgs, xdr_Int32Result>(tcp_, AGENT_SETPARAMS, &pa, &r)),
              RPC_SUCCESS);
    // Ownership of the row set passes to this helper: it is destroyed after the call whatever the
    // result, so a caller must build a new one for each execute.
    RS_Destroy(p);
    return r.code;
  }
  std::string Errors(Handle h) {
    HandleArg a{h};
    MessagesResult r{};
    EXPECT_EQ((Call<xdr_HandleArg, xdr_MessagesResult>(tcp_, AGENT_GETERRORS, &a, &r)),
              RPC_SUCCESS);
    std::string out;
    for (int32_t i = 0; i < r.messages.count; ++i)
      out += std::string(r.messages.texts[i] ? r.messages.texts[i] : "") + "\n";
    // Frees what decoding allocated for the reply; the texts are already copied into out, so
    // nothing returned points into it.
    clnt_freeres(tcp_, XdrProc<xdr_MessagesResult>, &r);
    return out;
  }
  std::vector<std::vector<std::string>> FetchAll(Handle c, uint16_t block,
                                                 std::vector<uint16_t>* sizes = nullptr) {
    std::vector<std::vector<std::string>> rows;
    // The bound ends the loop even if the agent never answers with an empty block.
    for (int guard = 0; guard < 1000; ++guard) {
      HandleShort a{c, block};
      FetchResult r{};
      EXPECT_EQ((Call<xdr_HandleShort, xdr_FetchResult>(tcp_, AGENT_FETCH, &a, &r)), RPC_SUCCESS);
      EXPECT_EQ(r.code, ERR_SUCCESS);
      // The row count and the code are saved before clnt_freeres, because the loop still needs
      // them once the reply has been released.
      uint16_t n = r.rows.rowCount;
      for (uint16_t i = 0; i < n; ++i) {
        std::vector<std::string> row;
        for (uint16_t k = 0; k < r.rows.columnCount; ++k) row.push_back(Cell(r.rows, i, k));
        rows.push_back(row);
      }
      ErrorCode code = r.code;
      clnt_freeres(tcp_, XdrProc<xdr_FetchResult>, &r);
      if (sizes) sizes->push_back(n);
      if (n == 0 || code != ERR_SUCCESS) break;
    }
    return rows;
  }
  ConnectResult ConnectAs(EnvHandle env, const char* user, const char* password, const char* db) {
    ConnectParams params{};
    // The casts only satisfy the record's char* fields; the strings are encoded into the request.
    // The caller must release the returned result with clnt_freeres on udp_.
    params.user = const_cast<char*>(user);
    params.password = const_cast<char*>(password);
    params.database = const_cast<char*>(db);
    ConnectArgs args{env, &params};
    ConnectResult res{};
    EXPECT_EQ((Call<xdr_ConnectArgs, xdr_ConnectResult>(udp_, AGENT_CONNECT, &args, &res)),
              RPC_SUCCESS);
    return res;
  }

  std::string dir_;
};

// One long scenario on a single connection and a single cursor, so the steps depend on their
// order: each prepare replaces the cursor's previous statement, and switching autocommit off
// affects everything after it.
TEST_F(OracleAgent, ServesAClientThroughConnectStatementsLongsTransactionsErrorsAndStop) {
  AllocEnvArgs envArgs{nullptr, nullptr};
  HandleResult env{};
  ASSERT_EQ((Call<xdr_AllocEnvArgs, xdr_HandleResult>(udp_, AGENT_ALLOCENV, &envArgs, &env)),
            RPC_SUCCESS);
  ASSERT_EQ(env.code, ERR_SUCCESS);

  // Refused logins come back with the Oracle text.
  ConnectResult refused = ConnectAs(env.handle, "SCOTT", "TIGER", "NOSUCH");
  EXPECT_EQ(refused.code, ERR_08004);
  // This must be fatal, since the next line builds a string from the pointer.
  ASSERT_NE(refused.message, nullptr);
  EXPECT_NE(std::string(refused.message).find("ORA-01034"), std::string::npos) << refused.message;
  clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &refused);
  refused = ConnectAs(env.handle, "SCOTT", "wrong", "T1");
  EXPECT_EQ(refused.code, ERR_08004);
  clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &refused);

  ConnectResult conn = ConnectAs(env.handle, "SCOTT", "TIGER", "T1");
  ASSERT_EQ(conn.code, ERR_SUCCESS) << (conn.message ? conn.message : "");
  // The handle is copied out before the reply that carries it is freed.
  ConnHandle c = conn.handle;
  clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &conn);

  HandleArg connArg{c};
  HandleResult cur{};
  ASSERT_EQ((Call<xdr_HandleArg, xdr_HandleResult>(tcp_, AGENT_CURSOR, &connArg, &cur)),
            RPC_SUCCESS);
  ASSERT_EQ(cur.code, ERR_SUCCESS);
  Handle s = cur.handle;

  // Escapes and a parameter; a block of rows; a DATE column.
  ASSERT_EQ(Prepare(s, "SELECT {fn lcase(ENAME)}, HIREDATE FROM EMP WHERE EMPNO > ? "
                       "AND HIREDATE < {d '2001-01-01'} ORDER BY EMPNO"),
            ERR_SUCCESS)
      << Errors(s);
  // One column and one row bind the single marker. With 7400 the query keeps employees numbered
  // above it, and the date escape drops those hired from 2001 on.
  RowSet* p = RS_New();
  ColumnDescriptor d{};
  d.storageType = CT_INTEGER;
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, p), ERR_SUCCESS);
  p->rowCount = 1;
  RS_SetInt(p, 0, 0, 7400);
  ASSERT_EQ(SetParams(s, p), ERR_SUCCESS);
  ASSERT_EQ(Simple(AGENT_EXECUTE, s), ERR_SUCCESS) << Errors(s);
  std::vector<uint16_t> sizes;
  // With blocks of one row, two rows take three fetches, the last of them empty.
  auto rows = FetchAll(s, 1, &sizes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "allen");
  EXPECT_EQ(rows[0][1], "1997-03-05 13:05:09");
  EXPECT_EQ(rows[1][1], "2000-02-29 00:00:00");

  // A transaction with a LONG value longer than one piece: rolled back, then committed.
  int32_t off = 0;
  // With autocommit left on, the first insert would already be permanent and the rollback below
  // would have nothing to undo.
  SetOptionArgs opt{c, INFO_OPT_AUTOCOMMIT, {IV_INT, nullptr, off}};
  Int32Result optRes{};
  ASSERT_EQ((Call<xdr_SetOptionArgs, xdr_Int32Result>(tcp_, AGENT_SETOPTION, &opt, &optRes)),
            RPC_SUCCESS);
  ASSERT_EQ(optRes.code, ERR_SUCCESS);
  std::string big(40000, 'x');
  // Every 997th byte becomes a letter that varies with its position: 0 gives 'A', 997 gives 'J'
  // (997 % 26 is 9), 1994 gives 'S'. A piece lost or put in the wrong place therefore changes the
  // text, which a plain run of x would hide.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('A' + i % 26);
  // The first pass inserts ID 1 and rolls back, the second inserts ID 2 and commits, so the query
  // afterwards must find ID 2 alone.
  for (bool commit : {false, true}) {
    ASSERT_EQ(Prepare(s, "INSERT INTO LONGS VALUES (?, ?)"), ERR_SUCCESS) << Errors(s);
    RowSet* lp = RS_New();
    ColumnDescriptor ld[2]{};
    ld[0].storageType = CT_INTEGER;
    ld[1].storageType = CT_LONGTEXT;
    ASSERT_EQ(RS_FromColDescs(ld, 2, 1, lp), ERR_SUCCESS);
    lp->rowCount = 1;
    RS_SetInt(lp, 0, 0, commit ? 2 : 1);
    RS_SetBytes(lp, 0, 1, big.data(), big.size());
    ASSERT_EQ(SetParams(s, lp), ERR_SUCCESS);
    ASSERT_EQ(Simple(AGENT_EXECUTE, s), ERR_SUCCESS) << Errors(s);
    ASSERT_EQ(Simple(commit ? AGENT_COMMIT : AGENT_ROLLBACK, c), ERR_SUCCESS);
  }
  ASSERT_EQ(RunSql(s, "SELECT ID, L FROM LONGS"), ERR_SUCCESS) << Errors(s);
  // FetchAll appends to sizes, so the entries of the earlier fetch have to go first.
  sizes.clear();
  rows = FetchAll(s, 20, &sizes);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2");
  // Comparing inside EXPECT_TRUE makes a failure print just the length, not two texts of 40000
  // characters.
  EXPECT_TRUE(rows[0][1] == big) << rows[0][1].size();
  // A block of 20 was asked for, yet one row exists: the first fetch returns it and the second is
  // the empty end.
  EXPECT_EQ(sizes, (std::vector<uint16_t>{1, 0}));

  // Oracle errors: the mapped code, the ORA- text and its SQLSTATE.
  EXPECT_EQ(Prepare(s, "SELECT * FROM NOSUCH"), ERR_S0002);
  std::string errors = Errors(s);
  EXPECT_NE(errors.find("[Oracle Server]ORA-00942"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[SQLSTATE:S0002]"), std::string::npos) << errors;

  EXPECT_EQ(DisconnectAsBroker(c), ERR_SUCCESS);

  std::string log;
  // The agent must exit with 0, and its log is collected for the two checks that follow.
  EXPECT_EQ(StopOrderly(&log), 0);
  EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
  EXPECT_EQ(log.find("TIGER"), std::string::npos) << "a password in the log";
}

}  // namespace
}  // namespace vtr
