// odbc_agent_test.cpp - odbc_agent end to end: the test plays the broker (start with
// +internal, the hand-shake, allocation and connect over UDP) and then drives the agent over
// TCP with the project's RPC client, against SQLite and PostgreSQL: prepare and execute with
// parameters, block fetch, transactions, catalog calls and errors, and the orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/testing/internal_agent.h"
#include "drivers/odbc/odbc_test_util.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "platform/spawn.h"
#include "rpc/clnt.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

// Runs the real agent program as a separate process and talks to it over RPC, once for each
// backend described here. Allocation and connect go over UDP as the broker would send them, and
// statements, fetches and options go over TCP. The fixture's helpers each make a call, copy what
// they need out of the decoded result and then free it, so tests hold only plain values and
// handles. One test walks a client's whole session; the other scrolls and changes rows through a
// keyset cursor. Both end with a disconnect and an orderly stop.
struct AgentBackend {
  const char* name;
  const char* database;
  const char* user;
  const char* password;
  bool pg;
};
// The null strings are sent as they are, so this backend also covers a connect that names no
// database, user or password.
const AgentBackend kAgentSqlite{"SQLite", nullptr, nullptr, nullptr, false};
const AgentBackend kAgentPg{"Pg", "pg", "postgres", kPgFixturePassword, true};

class OdbcAgent : public ::testing::TestWithParam<const AgentBackend*>, protected test::InternalAgent {
 protected:
  // Skips with the reason when the ODBC configuration for this backend cannot be set up. The agent
  // gets its environment from the list given here, and the backend's name in the log and error
  // file names keeps the two runs apart.
  void SetUp() override {
    b_ = GetParam();
    std::string reason;
    if (!odbcini_ProcessConfig(b_->pg, &reason)) GTEST_SKIP() << reason;
    const OdbcIniConfig& ini = odbcini_Process();
    StartAgent(VTR_ODBC_AGENT, "odbc_agent",
               {"PATH=/usr/bin:/bin", "VTR_TIMEOUT_SCALE=30", "ODBCSYSINI=" + ini.folder,
                "ODBCINI=" + ini.withDefault},
               ini.folder + "/agent-" + b_->name + ".log",
               ini.folder + "/agent-" + b_->name + ".err");
  }
  // GoogleTest calls this after a skip in SetUp too, and after a body that has already stopped the
  // agent, so StopAgent also has to cope with no agent running.
  void TearDown() override { StopAgent(); }

  // Answers the messages kept for a handle, with an empty string for a null text. Where it stands
  // after an assertion's << it runs only if that assertion fails, so on success it costs no call
  // and its [0] is not reached.
  std::vector<std::string> Errors(Handle h) {
    HandleArg a{h};
    MessagesResult r{};
    EXPECT_EQ((Call<xdr_HandleArg, xdr_MessagesResult>(tcp_, AGENT_GETERRORS, &a, &r)),
              RPC_SUCCESS);
    std::vector<std::string> out;
    for (int32_t i = 0; i < r.messages.count; ++i) {
      out.push_back(r.messages.texts[i] ? r.messages.texts[i] : "");
    }
    // The texts belong to the decoded result, so they are copied into strings before this frees
    // them.
    clnt_freeres(tcp_, XdrProc<xdr_MessagesResult>, &r);
    return out;
  }
  // Fetches everything in blocks of `block` rows; the number of rows of each block.
  std::vector<std::vector<std::string>> FetchAll(Handle c, uint16_t block,
                                                 std::vector<uint16_t>* sizes = nullptr) {
    std::vector<std::vector<std::string>> rows;
    // The bound stops a fetch that never reports its end from hanging the test. The loop normally
    // leaves on an empty block, whose size 0 is recorded in sizes as well.
    for (int guard = 0; guard < 1000; ++guard) {
      HandleShort a{c, block};
      FetchResult r{};
      EXPECT_EQ((Call<xdr_HandleShort, xdr_FetchResult>(tcp_, AGENT_FETCH, &a, &r)), RPC_SUCCESS);
      EXPECT_EQ(r.code, ERR_SUCCESS);
      // Rows and count are taken out before clnt_freeres releases the block they come from.
      auto got = RowsOf(r.rows);
      uint16_t n = r.rows.rowCount;
      clnt_freeres(tcp_, XdrProc<xdr_FetchResult>, &r);
      if (sizes) sizes->push_back(n);
      rows.insert(rows.end(), got.begin(), got.end());
      if (n == 0 || r.code != ERR_SUCCESS) break;
    }
    return rows;
  }

  // Environment and connection over UDP, as from the broker; 0 on failure.
  ConnHandle ConnectAsBroker(EnvHandle* env = nullptr) {
    AllocEnvArgs envArgs{nullptr, nullptr};
    HandleResult e{};
    EXPECT_EQ((Call<xdr_AllocEnvArgs, xdr_HandleResult>(udp_, AGENT_ALLOCENV, &envArgs, &e)),
              RPC_SUCCESS);
    if (e.code != ERR_SUCCESS) return 0;
    if (env) *env = e.handle;
    ConnectParams params{};
    // The record wants char* although the call only encodes these strings; the cast also passes
    // SQLite's null pointers through.
    params.database = const_cast<char*>(b_->database);
    params.user = const_cast<char*>(b_->user);
    params.password = const_cast<char*>(b_->password);
    ConnectArgs connectArgs{e.handle, &params};
    ConnectResult conn{};
    EXPECT_EQ(
        (Call<xdr_ConnectArgs, xdr_ConnectResult>(udp_, AGENT_CONNECT, &connectArgs, &conn)),
        RPC_SUCCESS);
    EXPECT_EQ(conn.code, ERR_SUCCESS) << (conn.message ? conn.message : "");
    // Failure becomes 0, which the caller tests for, and the handle is read before the result is
    // freed.
    ConnHandle c = conn.code == ERR_SUCCESS ? conn.handle : 0;
    clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &conn);
    return c;
  }
  Handle NewCursor(ConnHandle c) {
    HandleArg connArg{c};
    HandleResult cur{};
    EXPECT_EQ((Call<xdr_HandleArg, xdr_HandleResult>(tcp_, AGENT_CURSOR, &connArg, &cur)),
              RPC_SUCCESS);
    return cur.code == ERR_SUCCESS ? cur.handle : 0;
  }
  ErrorCode Option(Handle h, InfoId id, int32_t value) {
    // The value travels as an integer, so only options with integer values can be set through this
    // helper.
    SetOptionArgs opt{h, id, {IV_INT, nullptr, value}};
    Int32Result r{};
    EXPECT_EQ((Call<xdr_SetOptionArgs, xdr_Int32Result>(tcp_, AGENT_SETOPTION, &opt, &r)),
              RPC_SUCCESS);
    return r.code;
  }
  // An owning copy of an extended fetch's answer, usable after the RPC result has been freed.
  struct Rowset {
    ErrorCode code;
    int32_t rowsFetched, rowCount;
    std::vector<std::vector<std::string>> rows;
    std::vector<int16_t> statuses;
  };
  Rowset ExtendedFetch(Handle s, int32_t position) {
    HandleLong a{s, position};
    ExtFetchResult r{};
    EXPECT_EQ((Call<xdr_HandleLong, xdr_ExtFetchResult>(tcp_, AGENT_EXTENDEDFETCH, &a, &r)),
              RPC_SUCCESS);
    Rowset out{r.code, r.rowsFetched, r.rowCount, {}, {}};
    // An answer may carry no block, or a block without rows; the vectors then stay empty, which is
    // what the refused positions in the scroll test expect as keys.
    if (r.block) {
      if (r.block->rows) out.rows = RowsOf(*r.block->rows);
      // Two counts differ here: the block's rowCount is the length of the status array, while the
      // result's own rowCount is the size of the whole keyset, or -1 for a forward-only statement.
      out.statuses.assign(r.block->statuses, r.block->statuses + r.block->rowCount);
    }
    clnt_freeres(tcp_, XdrProc<xdr_ExtFetchResult>, &r);
    return out;
  }
  // SetPos with one row of text values (CT_CSTRING, width 30) for the columns given.
  ErrorCode SetPos(Handle s, int32_t row, uint16_t operation,
                   const std::vector<std::vector<std::string>>& values = {},  // one row
                   std::vector<uint16_t> columns = {}, std::vector<uint16_t>* statuses = nullptr) {
    // Stays null when no values are given, as for a delete.
    RowSet* v = nullptr;
    if (!values.empty()) {
      v = MakeParams(std::vector<ParamSpec>(values[0].size(), ParamSpec{CT_CSTRING, 30}));
      for (size_t c = 0; c < values[0].size(); ++c) {
        RS_SetString(v, 0, static_cast<uint16_t>(c), values[0][c].c_str());
      }
    }
    // Columns are numbered from 1 in the result, and the n-th number says where the n-th value
    // goes: values {"changed"} with columns {2} sets the second column.
    SetPosArgs a{s, row, operation, 0, v, static_cast<uint32_t>(columns.size()),
                 columns.empty() ? nullptr : columns.data()};
    RowStatusResult r{};
    EXPECT_EQ((Call<xdr_SetPosArgs, xdr_RowStatusResult>(tcp_, AGENT_SETPOS, &a, &r)),
              RPC_SUCCESS);
    RS_Destroy(v);
    if (statuses) statuses->assign(r.statuses, r.statuses + r.count);
    clnt_freeres(tcp_, XdrProc<xdr_RowStatusResult>, &r);
    return r.code;
  }
  // The first column of each row, which is the key in the queries that use this.
  static std::vector<std::string> Keys(const Rowset& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row.empty() ? "" : row[0]);
    return out;
  }

  const AgentBackend* b_ = nullptr;
};

// The steps build on each other: the rows committed here are those the block fetch counts, and the
// table must still exist when the catalog is read.
TEST_P(OdbcAgent, ServesAClientThroughConnectStatementsFetchTransactionsCatalogAndStop) {
  // Allocation and connect come over UDP, as from the broker.
  AllocEnvArgs envArgs{nullptr, nullptr};
  HandleResult env{};
  ASSERT_EQ((Call<xdr_AllocEnvArgs, xdr_HandleResult>(udp_, AGENT_ALLOCENV, &envArgs, &env)),
            RPC_SUCCESS);
  ASSERT_EQ(env.code, ERR_SUCCESS);
  ConnectParams params{};
  params.database = const_cast<char*>(b_->database);
  params.user = const_cast<char*>(b_->user);
  params.password = const_cast<char*>(b_->password);
  ConnectArgs connectArgs{env.handle, &params};
  ConnectResult conn{};
  ASSERT_EQ((Call<xdr_ConnectArgs, xdr_ConnectResult>(udp_, AGENT_CONNECT, &connectArgs, &conn)),
            RPC_SUCCESS);
  ASSERT_EQ(conn.code, ERR_SUCCESS) << (conn.message ? conn.message : "");
  ConnHandle c = conn.handle;
  clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &conn);

  // A wrong password: the code and the data source's text come back with the connect.
  if (b_->pg) {
    // Only the password differs from the good connect, so the refusal can come from nothing else.
    // The first connection stays open meanwhile and serves the rest of the test.
    ConnectParams bad = params;
    bad.password = const_cast<char*>("wrong");
    ConnectArgs badArgs{env.handle, &bad};
    ConnectResult refused{};
    ASSERT_EQ((Call<xdr_ConnectArgs, xdr_ConnectResult>(udp_, AGENT_CONNECT, &badArgs, &refused)),
              RPC_SUCCESS);
    EXPECT_NE(refused.code, ERR_SUCCESS);
    EXPECT_NE(refused.message, nullptr);
    clnt_freeres(udp_, XdrProc<xdr_ConnectResult>, &refused);
  }

  // The rest over TCP.
  HandleArg connArg{c};
  HandleResult cur{};
  ASSERT_EQ((Call<xdr_HandleArg, xdr_HandleResult>(tcp_, AGENT_CURSOR, &connArg, &cur)),
            RPC_SUCCESS);
  ASSERT_EQ(cur.code, ERR_SUCCESS);
  Handle s = cur.handle;
  // The process id keeps runs that share one PostgreSQL server from using the same table.
  std::string t = std::string("agent_t_") + std::to_string(::getpid());
  // The result is not checked, because the table normally does not exist yet; the call after it
  // reads the messages this leaves.
  RunSql(s, "DROP TABLE " + t);
  Errors(s);
  ASSERT_EQ(RunSql(s, "CREATE TABLE " + t + " (id INTEGER, ti SMALLINT, txt VARCHAR(30))"),
            ERR_SUCCESS)
      << Errors(s)[0];

  // Prepare once, execute with parameters eight times in a transaction, commit.
  ASSERT_EQ(RunSql(s, "INSERT INTO " + t + " VALUES (0, 0, 'zero')"), ERR_SUCCESS);
  // 0 turns autocommit off, so that the rollback below can take row 99 back.
  int32_t autocommit = 0;
  SetOptionArgs opt{c, INFO_OPT_AUTOCOMMIT, {IV_INT, nullptr, autocommit}};
  Int32Result optRes{};
  ASSERT_EQ((Call<xdr_SetOptionArgs, xdr_Int32Result>(tcp_, AGENT_SETOPTION, &opt, &optRes)),
            RPC_SUCCESS);
  ASSERT_EQ(optRes.code, ERR_SUCCESS);
  ASSERT_EQ(Prepare(s, ("INSERT INTO " + t + " VALUES (?, ?, ?)").c_str()), ERR_SUCCESS);
  for (int32_t i = 1; i <= 8; ++i) {
    RowSet* p = MakeParams({{CT_INTEGER, 0}, {CT_TINYINT, 0}, {CT_CSTRING, 30}});
    SetCell(p, 0, &i, 4);
    // Odd rows are negative (-1, 2, -3 and so on), which shows whether a one-byte value keeps its
    // sign on its way into a SMALLINT column and back.
    int8_t ti = static_cast<int8_t>(i % 2 ? -i : i);
    SetCell(p, 1, &ti, 1);
    RS_SetString(p, 0, 2, ("row " + std::to_string(i)).c_str());
    ParamsArgs pa{s, p};
    Int32Result pr{};
    ASSERT_EQ((Call<xdr_ParamsArgs, xdr_Int32Result>(tcp_, AGENT_SETPARAMS, &pa, &pr)),
              RPC_SUCCESS);
    // Freed ahead of the next assertion, which would leave the function on failure and leak it.
    RS_Destroy(p);
    ASSERT_EQ(pr.code, ERR_SUCCESS);
    ASSERT_EQ(Simple(AGENT_EXECUTE, s), ERR_SUCCESS) << Errors(s)[0];
  }
  // Fixes rows 1 to 8 before row 99 is inserted, so the rollback removes that row alone and ids 0
  // to 8 remain.
  ASSERT_EQ(Simple(AGENT_COMMIT, c), ERR_SUCCESS);
  ASSERT_EQ(RunSql(s, "INSERT INTO " + t + " VALUES (99, 0, 'rolled back')"), ERR_SUCCESS);
  ASSERT_EQ(Simple(AGENT_ROLLBACK, c), ERR_SUCCESS);

  // Block fetch of three rows at a time.
  ASSERT_EQ(RunSql(s, "SELECT id, ti, txt FROM " + t + " ORDER BY id"), ERR_SUCCESS);
  std::vector<uint16_t> sizes;
  auto rows = FetchAll(s, 3, &sizes);
  ASSERT_EQ(rows.size(), 9u);
  // Nine rows in blocks of three: the third block is full and does not show the end, so a fourth
  // fetch is needed and answers 0 rows.
  EXPECT_EQ(sizes, (std::vector<uint16_t>{3, 3, 3, 0}));
  // Starts at 1 because row 0 holds 'zero'; with ORDER BY id the index of a row equals its id.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], std::to_string(i % 2 ? -i : i));
    EXPECT_EQ(rows[i][2], "row " + std::to_string(i));
  }
  ASSERT_EQ(Simple(AGENT_CLOSECURSOR, s), ERR_SUCCESS);

  // Catalog: the table is listed.
  CatalogArgs4 all{nullptr, nullptr, nullptr, nullptr};
  // Null patterns put no restriction on the listing, so the table has to be searched for among
  // whatever else the database holds.
  Catalog4Args ca{s, &all};
  Int32Result cr{};
  ASSERT_EQ((Call<xdr_Catalog4Args, xdr_Int32Result>(tcp_, AGENT_DDTABLES, &ca, &cr)), RPC_SUCCESS);
  ASSERT_EQ(cr.code, ERR_SUCCESS);
  bool found = false;
  // The third column of the tables result is the table name. An exact comparison works because the
  // name is lower case, which is also what PostgreSQL makes of an unquoted name.
  for (const auto& r : FetchAll(s, 50)) found = found || (r.size() > 2 && r[2] == t);
  EXPECT_TRUE(found);

  // An error: the code and the data source's text.
  EXPECT_NE(RunSql(s, "SELECT missing_col FROM no_such_table_here"), ERR_SUCCESS);
  auto errors = Errors(s);
  ASSERT_FALSE(errors.empty());
  // The query names both a missing table and a missing column; the table is the one the data
  // source complains about.
  EXPECT_NE(errors[0].find("no_such_table_here"), std::string::npos) << errors[0];
  if (b_->pg) {
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so
    // without this the DROP below would fail.
    ASSERT_EQ(Simple(AGENT_ROLLBACK, c), ERR_SUCCESS);  // the failed statement ended it
  }

  ASSERT_EQ(RunSql(s, "DROP TABLE " + t), ERR_SUCCESS);
  // Autocommit is still off, so the drop has to be committed before the disconnect.
  ASSERT_EQ(Simple(AGENT_COMMIT, c), ERR_SUCCESS);
  EXPECT_EQ(DisconnectAsBroker(c), ERR_SUCCESS);

  // The broker's orderly stop.
  std::string log;
  EXPECT_EQ(StopOrderly(&log), 0);
  EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
  // Checked for both backends, though only the PostgreSQL run sends this password.
  EXPECT_EQ(log.find(kPgFixturePassword), std::string::npos) << "a password in the log";
}

// The cursor layer over the driver: a keyset-driven SELECT scrolled in every direction over
// RPC, positioned update, delete and add found in the table, refusals with their SQLSTATE,
// hostile SetPos arguments, and a forward-only statement beside it.
TEST_P(OdbcAgent, ScrollsKeysetCursorsAndChangesRowsByPosition) {
  ConnHandle c = ConnectAsBroker();
  ASSERT_NE(c, 0u);
  Handle s = NewCursor(c);
  // A second cursor on the same connection prepares and inspects the table, so that the keyset
  // open on s is left undisturbed.
  Handle look = NewCursor(c);
  ASSERT_NE(s, 0u);
  ASSERT_NE(look, 0u);
  const std::string t = std::string("agent_k_") + std::to_string(::getpid());
  RunSql(look, "DROP TABLE " + t);
  Errors(look);
  ASSERT_EQ(RunSql(look, "CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, a VARCHAR(20))"),
            ERR_SUCCESS)
      << Errors(look)[0];
  // Seven rows do not divide by a rowset of three, so the last rowset can be a partly filled one.
  for (int k = 1; k <= 7; ++k) {
    ASSERT_EQ(RunSql(look, "INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", 'r" +
                               std::to_string(k) + "')"),
              ERR_SUCCESS);
  }
  // The options are set before the statement runs, since they decide what kind of cursor its
  // execute opens.
  ASSERT_EQ(Option(s, INFO_STMT_CURSOR_TYPE, 1), ERR_SUCCESS) << Errors(s)[0];
  ASSERT_EQ(Option(s, INFO_STMT_CONCURRENCY, 4), ERR_SUCCESS) << Errors(s)[0];
  ASSERT_EQ(Option(s, INFO_STMT_ROWSET_SIZE, 3), ERR_SUCCESS);
  // A statement the keyset cannot follow runs forward-only: its execute warns with 01S02.
  EXPECT_EQ(RunSql(s, "SELECT COUNT(*) FROM " + t), ERR_IM902);
  const std::vector<std::string> notes = Errors(s);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("01S02"), std::string::npos) << notes.back();
  ASSERT_EQ(RunSql(s, "SELECT k, a FROM " + t + " ORDER BY k"), ERR_SUCCESS) << Errors(s)[0];

  struct Step {
    int32_t position;
    ErrorCode code;
    std::vector<std::string> keys;
  };
  // With seven rows and a rowset of three, a positive position is the first row wanted. 0 gives
  // the last full rowset, which starts at 7 - 3 + 1 = 5. A negative one counts from the end, so -1
  // starts at 7 and -7 at 1. Position 8 lies past the end, and INT32_MIN is refused with a
  // different code. The last step must stay last: it leaves rowset 2 to 4 current for the SetPos
  // calls below.
  const Step steps[] = {
      {1, ERR_SUCCESS, {"1", "2", "3"}},  {4, ERR_SUCCESS, {"4", "5", "6"}},
      {7, ERR_SUCCESS, {"7"}},            {0, ERR_SUCCESS, {"5", "6", "7"}},
      {-1, ERR_SUCCESS, {"7"}},           {-7, ERR_SUCCESS, {"1", "2", "3"}},
      {8, ERR_IM911, {}},                 {INT32_MIN, ERR_IM910, {}},
      {2, ERR_SUCCESS, {"2", "3", "4"}},
  };
  for (const Step& step : steps) {
    Rowset r = ExtendedFetch(s, step.position);
    EXPECT_EQ(r.code, step.code) << step.position;
    EXPECT_EQ(Keys(r), step.keys) << step.position;
    // The keyset's size is reported even with a refused position, while rowsFetched counts only
    // the rows delivered.
    EXPECT_EQ(r.rowCount, 7);
    EXPECT_EQ(r.rowsFetched, static_cast<int32_t>(step.keys.size()));
    if (step.code == ERR_SUCCESS) {
      // The status array keeps the rowset's full length, and 3 marks a slot without a row.
      // Position 7 delivers one row, so its statuses are 0, 3, 3.
      std::vector<int16_t> expect(3, 3);
      for (size_t i = 0; i < step.keys.size(); ++i) expect[i] = 0;
      EXPECT_EQ(r.statuses, expect) << step.position;
    }
  }
  // The row count of a keyset-driven SELECT is the keyset's.
  HandleLong info{s, static_cast<int32_t>(INFO_ROW_COUNT)};
  InfoResult count{};
  ASSERT_EQ((Call<xdr_HandleLong, xdr_InfoResult>(tcp_, AGENT_GETINFO, &info, &count)),
            RPC_SUCCESS);
  EXPECT_EQ(count.code, ERR_SUCCESS);
  EXPECT_EQ(count.value.integer, 7);
  clnt_freeres(tcp_, XdrProc<xdr_InfoResult>, &count);

  // Hostile arguments run nothing and keep the agent serving.
  EXPECT_EQ(SetPos(s, 0, 2, {{"x"}}, {2}), ERR_S1107);
  // The row counts from 1 within the current rowset of three, not within the result, so 0,
  // INT32_MIN and 4 all fall outside it.
  EXPECT_EQ(SetPos(s, INT32_MIN, 2, {{"x"}}, {2}), ERR_S1107);
  EXPECT_EQ(SetPos(s, 4, 3), ERR_S1107);
  // The result has two columns, so column 3 does not exist; the valid column 1 beside it does not
  // rescue the call.
  EXPECT_EQ(SetPos(s, 1, 2, {{"x", "y"}}, {3, 1}), ERR_S1009);
  // Row and column are valid here, which leaves the unknown operation 9 as the reason for the
  // refusal.
  EXPECT_EQ(SetPos(s, 1, 9, {{"x"}}, {2}), ERR_S1C00);
  EXPECT_NE(Errors(s)[0].find("S1C00"), std::string::npos);

  // Rowset 2..4: update row 1 (key 2), delete row 2 (key 3), add a row.
  std::vector<uint16_t> statuses;
  EXPECT_EQ(SetPos(s, 1, 2, {{"changed"}}, {2}, &statuses), ERR_SUCCESS) << Errors(s)[0];
  // One row was addressed, so one status comes back: 2 after an update, 1 after a delete and 4
  // after an add.
  EXPECT_EQ(statuses, (std::vector<uint16_t>{2}));
  EXPECT_EQ(SetPos(s, 2, 3, {}, {}, &statuses), ERR_SUCCESS) << Errors(s)[0];
  EXPECT_EQ(statuses, (std::vector<uint16_t>{1}));
  // An add supplies both columns, since the new row needs its key as well.
  EXPECT_EQ(SetPos(s, 1, 4, {{"9", "added"}}, {1, 2}, &statuses), ERR_SUCCESS) << Errors(s)[0];
  EXPECT_EQ(statuses, (std::vector<uint16_t>{4}));
  Rowset again = ExtendedFetch(s, 2);
  // Fetching the same position again shows the changes in place: the deleted row keeps its slot
  // with status 1 and the rows after it do not move up.
  EXPECT_EQ(again.statuses, (std::vector<int16_t>{2, 1, 0}));
  ASSERT_EQ(again.rows.size(), 3u);
  EXPECT_EQ(again.rows[0][1], "changed");
  ASSERT_EQ(RunSql(look, "SELECT k, a FROM " + t + " WHERE k IN (2, 3, 9) ORDER BY k"),
            ERR_SUCCESS);
  // Key 3 is absent and key 9 present when read through the other cursor, so the changes reached
  // the table and not just the keyset.
  EXPECT_EQ(FetchAll(look, 10),
            (std::vector<std::vector<std::string>>{{"2", "changed"}, {"9", "added"}}));

  // A forward-only statement fetches blocks with statuses and cannot position.
  Handle f = NewCursor(c);
  // Only the rowset size is set on this cursor; without the type and concurrency options its
  // statement runs forward-only.
  ASSERT_EQ(Option(f, INFO_STMT_ROWSET_SIZE, 4), ERR_SUCCESS);
  ASSERT_EQ(RunSql(f, "SELECT k FROM " + t + " ORDER BY k"), ERR_SUCCESS);
  Rowset block = ExtendedFetch(f, 1);
  EXPECT_EQ(block.code, ERR_SUCCESS);
  // Key 3 was deleted above, so the first four rows are 1, 2, 4 and 5.
  EXPECT_EQ(Keys(block), (std::vector<std::string>{"1", "2", "4", "5"}));
  // A forward-only statement does not know its total in advance and reports -1.
  EXPECT_EQ(block.rowCount, -1);
  EXPECT_EQ(SetPos(f, 1, 3), ERR_S1C00);

  ASSERT_EQ(RunSql(look, "DROP TABLE " + t), ERR_SUCCESS);
  EXPECT_EQ(DisconnectAsBroker(c), ERR_SUCCESS);
  std::string log;
  EXPECT_EQ(StopOrderly(&log), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcAgent, ::testing::Values(&kAgentSqlite, &kAgentPg),
                         [](const ::testing::TestParamInfo<const AgentBackend*>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a backend's name has to keep to them.
                           return std::string(p.param->name);
                         });

}  // namespace
}  // namespace vtr
