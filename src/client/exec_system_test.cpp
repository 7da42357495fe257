// exec_system_test.cpp - end to end: the statement, result, catalog, information and
// diagnostic handlers over the remote driver, through the real vtrbroker (foreground, on
// 127.0.0.1, its own rulebook) and odbc_agent on SQLite and on a private PostgreSQL server.
// A table is created, rows go in with bound parameters (a NULL, a long value, a value at
// execution time), come back through bound columns and SQLGetData, every catalog function's
// result set is read, and a syntax error, a constraint violation and a dead agent come back
// with their SQLSTATEs and texts. Through the connection handlers alone, connection options
// are set and read back (before and after the connect), a manual-commit transaction is rolled
// back and another committed as a second connection sees them, and after the disconnect the
// agent is released and ends. Skips, saying why, when vtrbroker or odbc_agent is not
// built, an ODBC driver is missing, or PostgreSQL cannot start. The test-owned
// odbc.ini/odbcinst.ini and the private PostgreSQL server are the ODBC back end's test
// fixtures.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/catalog.h"
#include "client/connect.h"
#include "client/diag.h"
#include "client/exec.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/params.h"
#include "client/remote_driver.h"
#include "client/results.h"
#include "client/extended_fetch.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "platform/spawn.h"
#include "platform/testing/testkit.h"
#include "rpc/netaddr.h"
#include "util/env.h"
#include "util/netconfig.h"
#include "util/timeout.h"

namespace vtr::e2e {
namespace {

constexpr int kBrokerStartMs = 15000;
constexpr int kBrokerStopMs = 20000;

std::string ProgramAt(const char* relative) {
  std::string path = std::string(VTR_TEST_BINDIR) + "/" + relative;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A bounded wait, its bound stretched by the test time-out scale.
bool Await(const std::function<bool()>& done, int ms) {
  return test::WaitFor(done, ut_TimeoutMs(ms));
}

// The states of a duplicate key and of a syntax error as this ODBC 2.x system reports them.
// PostgreSQL reports 23505 and 42601, which are 23000 and 37000 here; the SQLite driver
// reports a general error (S1000) with its own text for both, which stands.
struct Backend {
  const char* name;
  bool pg;
  const char* database;
  const char* user;
  const char* password;
  const char* duplicateKeyState;
  const char* syntaxErrorState;
};
const Backend kSqlite{"SQLite", false, "default", "", "", "S1000", "S1000"};
const Backend kPostgres{"PostgreSQL", true, "pg", "postgres", kPgFixturePassword, "23000", "37000"};

struct Diag {
  std::string state, text;
  SQLINTEGER native;
};

class EndToEnd : public ::testing::TestWithParam<const Backend*> {
 protected:
  void SetUp() override {
    b_ = GetParam();
    broker_ = ProgramAt("../broker/vtrbroker");
    agent_ = ProgramAt("../drivers/odbc/odbc_agent");
    if (broker_.empty() || agent_.empty())
      GTEST_SKIP() << "end-to-end test not run: vtrbroker or odbc_agent is not built";
    std::string reason;
    if (!odbcini_ProcessConfig(b_->pg, &reason))
      GTEST_SKIP() << "end-to-end test on " << b_->name << " not run: " << reason;
    char pattern[] = "/tmp/vtr_exec_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    port_ = test::FreeUdpPort();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(StartBroker()) << Log();
    net_ConfigReset();
    net_ConfigRead((dir_ + "/client.ini").c_str());
    cli_SetDriverInit(&RemoteClientInit);
    cli_SetDataSourceResolver(nullptr);
    SetNetErrorSink([](const char*) {});
  }
  void TearDown() override {
    ClientShutdown();
    RemoteDriverShutdown();
    cli_SetDriverInit(nullptr);
    SetNetErrorSink(nullptr);
    net_ConfigReset();
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      ProcessExit e;
      proc_Wait(child_.pidfd.Get(), ut_TimeoutMs(kBrokerStopMs), false, &e);
    }
    if (!dir_.empty()) odbcini_RemoveTree(dir_);
  }

  bool StartBroker() {
    passwd* pw = getpwuid(geteuid());
    const std::string user = pw && pw->pw_name ? pw->pw_name : "unknown";
    std::ostringstream rb;
    rb << "[Request Broker]\n\n[Protocol TCP]\nIPAddress = 127.0.0.1\nBrokerPort = " << port_
       << "\n\n[Communications]\n\n[Security]\nStartupBy = " << user
       << "\n\n[Mapping Rules]\nodbc = accept ODBC Agent\nodbcplain = accept Plain Agent\n\n"
       << "[ODBC Agent]\nProgram = " << agent_ << "\nReUse = ifsame user\n\n"
       << "[Plain Agent]\nProgram = " << agent_ << "\nCommandLine = +noreadahead\n";
    const std::string rulebook = dir_ + "/vtrbroker.ini";
    std::ofstream(rulebook) << rb.str();
    std::ofstream(dir_ + "/client.ini") << "[Protocol TCP]\nBrokerPort = " << port_ << "\n";
    SpawnRequest rq;
    rq.program = broker_;
    rq.argv = {broker_,    "+foreground",        "+configfile", rulebook,
               "+logfile", dir_ + "/broker.log", "+loglevel",   "7"};
    rq.env = ut_EnvCopy();
    // The ODBC configuration reaches the agent through the broker's environment (the
    // copy above is the library's own list, which the fixture's setenv does not update).
    for (const char* name : {"ODBCSYSINI", "ODBCINI"}) ut_EnvSet(rq.env, name, std::getenv(name));
    ut_EnvSet(rq.env, "VTR_SERVICE_NAME", nullptr);
    ut_EnvSet(rq.env, "VTR_SERVICE_DIR", (dir_ + "/services").c_str());
    rq.directory = dir_;
    rq.stdoutFd = kSpawnNull;
    rq.stderrFd = kSpawnNull;
    if (proc_Spawn(rq, &child_) != 0) return false;
    return Await([&] { return Log().find("request broker started by") != std::string::npos; },
                 kBrokerStartMs);
  }
  std::string Log() const { return dir_.empty() ? std::string() : ReadAll(dir_ + "/broker.log"); }

  // Connects and allocates a statement; false with the diagnostics in the failure. The
  // server type "odbcplain" maps to an agent that reads nothing ahead.
  void Connect(const char* serverType = "odbc", const char* more = "",
               const char* database = nullptr) {
    Handle h = 0;
    ASSERT_EQ(AllocEnvHandler(&h), kRcSuccess);
    envr_ = EnvrFromHandle(h);
    ASSERT_EQ(AllocConnectHandler(envr_, &h), kRcSuccess);
    conn_ = ConnFromHandle(h);
    std::string in = std::string("DSN=e2e;HOST=127.0.0.1;PROTOCOL=TCP/IP;SERVERTYPE=") +
                     serverType + ";DATABASE=" + (database ? database : b_->database) +
                     ";UID=" + b_->user + ";PWD={" + b_->password + "}" + more;
    int16_t rc = DriverConnectHandler(conn_, nullptr, in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT);
    ASSERT_EQ(rc, kRcSuccess) << Text(Diags(0, conn_->handle, 0)) << Log();
    ASSERT_EQ(AllocStmtHandler(conn_, &h), kRcSuccess);
    stmt_ = StmtFromHandle(h);
  }
  Stmt* S() { return StmtFromHandle(stmt_->handle); }
  // What the dispatcher does before a call on a connection: its error starts at 0.
  static Conn* C(const Conn* conn) { return ConnFromHandle(conn->handle); }
  // A new connection of the environment, not yet connected.
  Conn* NewConn() {
    Handle h = 0;
    if (AllocConnectHandler(EnvrFromHandle(envr_->handle), &h) != kRcSuccess) return nullptr;
    return ConnFromHandle(h);
  }
  // Connects conn to the backend's data source through SQLDriverConnect.
  void Open(Conn* conn) {
    std::string in =
        std::string("DSN=e2e;HOST=127.0.0.1;PROTOCOL=TCP/IP;SERVERTYPE=odbc;DATABASE=") +
        b_->database + ";UID=" + b_->user + ";PWD={" + b_->password + "}";
    int16_t rc = DriverConnectHandler(C(conn), nullptr, in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT);
    ASSERT_EQ(rc, kRcSuccess) << Text(Diags(0, conn->handle, 0)) << Log();
  }
  // The integer of the first row of a query on the statement, or -1.
  int Count(const char* sql) {
    int n = -1;
    if (ExecDirectHandler(S(), sql, SQL_NTS) == kRcSuccess && FetchHandler(S()) == kRcSuccess) {
      int32_t v = 0;
      SQLLEN ind = 0;
      if (GetDataHandler(S(), 1, SQL_C_LONG, &v, 0, &ind) == kRcSuccess) n = v;
    }
    if (n < 0) ADD_FAILURE() << sql << "\n" << Text(StmtDiags());
    FreeStmtHandler(S(), SQL_CLOSE);
    return n;
  }

  static std::vector<Diag> Diags(Handle henv, Handle hdbc, Handle hstmt) {
    std::vector<Diag> out;
    for (int i = 0; i < 20; ++i) {
      SQLCHAR state[6] = {}, text[1024] = {};
      SQLINTEGER native = 0;
      if (cli_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, nullptr) != kRcSuccess)
        break;
      out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(text), native});
    }
    return out;
  }
  std::vector<Diag> StmtDiags() { return Diags(0, 0, stmt_->handle); }
  static std::string Text(const std::vector<Diag>& d) {
    std::string s;
    for (const Diag& x : d) s += x.state + " " + x.text + "\n";
    return s;
  }
  void Exec(const std::string& sql) {
    ASSERT_EQ(ExecDirectHandler(S(), sql.c_str(), SQL_NTS), kRcSuccess) << sql << "\n"
                                                                        << Text(StmtDiags());
    FreeStmtHandler(S(), SQL_CLOSE);
  }
  // Fetches a result to its end; the number of rows.
  int Drain() {
    int rows = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int16_t rc = FetchHandler(S());
      if (rc == kRcNoData) break;
      EXPECT_TRUE(rc == kRcSuccess || rc == kRcSuccessInfo) << Text(StmtDiags());
      if (rc != kRcSuccess && rc != kRcSuccessInfo) break;
      ++rows;
    }
    FreeStmtHandler(S(), SQL_CLOSE);
    return rows;
  }
  // The whole text of column col of the current row, read in pieces of 1000 bytes.
  std::string ReadText(SQLUSMALLINT col, bool* isNull) {
    std::string out;
    *isNull = false;
    char piece[1000];
    for (int guard = 0; guard < 10000; ++guard) {
      SQLLEN ind = 0;
      int16_t rc = GetDataHandler(S(), col, SQL_C_CHAR, piece, sizeof piece, &ind);
      if (rc == kRcNoData) break;
      EXPECT_TRUE(rc == kRcSuccess || rc == kRcSuccessInfo) << Text(StmtDiags());
      if (ind == SQL_NULL_DATA) {
        *isNull = true;
        break;
      }
      out += piece;
      if (rc == kRcSuccess) break;
    }
    return out;
  }

  const Backend* b_ = nullptr;
  std::string broker_, agent_, dir_;
  uint16_t port_ = 0;
  ChildProcess child_;
  Envr* envr_ = nullptr;
  Conn* conn_ = nullptr;
  Stmt* stmt_ = nullptr;
};

TEST_P(EndToEnd, RowsCatalogAndErrors) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ExecDirectHandler(S(), "DROP TABLE e2e_t", SQL_NTS);  // a left-over of an earlier run
  StmtDiags();  // read, so they do not precede the diagnostics below
  FreeStmtHandler(S(), SQL_CLOSE);
  ASSERT_NO_FATAL_FAILURE(
      Exec("CREATE TABLE e2e_t (id INTEGER PRIMARY KEY, name VARCHAR(20), memo VARCHAR(8000))"));

  // Rows with bound parameters: a long value, a NULL, a value at execution time.
  ASSERT_EQ(PrepareHandler(S(), "INSERT INTO e2e_t (id, name, memo) VALUES (?, ?, ?)", SQL_NTS),
            kRcSuccess)
      << Text(StmtDiags());
  int32_t id = 0;
  char name[21] = {};
  std::string memo;
  SQLLEN idInd = 0, nameInd = SQL_NTS, memoInd = 0;
  ASSERT_EQ(
      BindParameterHandler(S(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &idInd),
      kRcSuccess);
  ASSERT_EQ(BindParameterHandler(S(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name,
                                 sizeof name, &nameInd),
            kRcSuccess);
  std::vector<char> memoBuffer(8001);
  ASSERT_EQ(BindParameterHandler(S(), 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8000, 0,
                                 memoBuffer.data(), 8001, &memoInd),
            kRcSuccess);
  const std::string longMemo = std::string(5000, 'm') + "END";
  // Row 1.
  id = 1;
  std::snprintf(name, sizeof name, "alpha");
  std::memcpy(memoBuffer.data(), longMemo.data(), longMemo.size());
  memoInd = static_cast<SQLLEN>(longMemo.size());
  ASSERT_EQ(ExecuteHandler(S()), kRcSuccess) << Text(StmtDiags());
  SQLLEN count = 0;
  ASSERT_EQ(RowCountHandler(S(), &count), kRcSuccess);
  EXPECT_EQ(count, 1);
  // Row 2: no name, the memo at execution time in two pieces.
  id = 2;
  nameInd = SQL_NULL_DATA;
  memoInd = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(ExecuteHandler(S()), kRcNeedData) << Text(StmtDiags());
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamDataHandler(S(), &token), kRcNeedData);
  EXPECT_EQ(token, memoBuffer.data());
  ASSERT_EQ(PutDataHandler(S(), "piece-one/", SQL_NTS), kRcSuccess);
  ASSERT_EQ(PutDataHandler(S(), "piece-two", 9), kRcSuccess);
  ASSERT_EQ(ParamDataHandler(S(), &token), kRcSuccess) << Text(StmtDiags());
  // Row 3: a NULL memo.
  id = 3;
  nameInd = SQL_NTS;
  std::snprintf(name, sizeof name, "gamma");
  memoInd = SQL_NULL_DATA;
  ASSERT_EQ(ExecuteHandler(S()), kRcSuccess) << Text(StmtDiags());

  // A constraint violation: the same key again.
  id = 1;
  memoInd = SQL_NULL_DATA;
  EXPECT_EQ(ExecuteHandler(S()), kRcError);
  auto d = StmtDiags();
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d[0].text.find(b_->pg ? "duplicate key" : "UNIQUE constraint failed"),
            std::string::npos)
      << Text(d);
  EXPECT_EQ(d[0].state, b_->duplicateKeyState) << Text(d);
  EXPECT_EQ(d[0].text.rfind("[Vantorel][ODBC]", 0), 0u) << Text(d);
  EXPECT_EQ(d[0].text.find("[SQLSTATE:"), std::string::npos) << Text(d);
  std::printf("[ %s ] constraint violation: %s", b_->name, Text(d).c_str());
  FreeStmtHandler(S(), SQL_RESET_PARAMS);
  FreeStmtHandler(S(), SQL_CLOSE);

  // The rows back: bound columns, the memo through SQLGetData in pieces.
  ASSERT_EQ(ExecDirectHandler(S(), "SELECT id, name, memo FROM e2e_t ORDER BY id", SQL_NTS),
            kRcSuccess)
      << Text(StmtDiags());
  SQLSMALLINT cols = 0;
  ASSERT_EQ(NumResultColsHandler(S(), &cols), kRcSuccess);
  EXPECT_EQ(cols, 3);
  int32_t gotId = 0;
  char gotName[21];
  SQLLEN gotIdInd = 0, gotNameInd = 0;
  ASSERT_EQ(BindColHandler(S(), 1, SQL_C_LONG, &gotId, 0, &gotIdInd), kRcSuccess);
  ASSERT_EQ(BindColHandler(S(), 2, SQL_C_CHAR, gotName, sizeof gotName, &gotNameInd), kRcSuccess);
  struct Row {
    int32_t id;
    const char* name;  // null: NULL
    std::string memo;
    bool memoNull;
  } const want[] = {{1, "alpha", longMemo, false},
                    {2, nullptr, "piece-one/piece-two", false},
                    {3, "gamma", "", true}};
  for (const Row& w : want) {
    ASSERT_EQ(FetchHandler(S()), kRcSuccess) << Text(StmtDiags());
    EXPECT_EQ(gotId, w.id);
    if (w.name) {
      EXPECT_STREQ(gotName, w.name);
    } else {
      EXPECT_EQ(gotNameInd, SQL_NULL_DATA);
    }
    bool isNull = false;
    std::string text = ReadText(3, &isNull);
    EXPECT_EQ(isNull, w.memoNull) << w.id;
    EXPECT_EQ(text, w.memo) << w.id;
  }
  EXPECT_EQ(FetchHandler(S()), kRcNoData);
  FreeStmtHandler(S(), SQL_UNBIND);
  FreeStmtHandler(S(), SQL_CLOSE);

  // Every catalog function's result set.
  // Neither driver offers SQLColumnPrivileges (SQLGetFunctions says so): the agent answers
  // S1C00 without calling it.
  struct Catalog {
    const char* what;
    std::function<int16_t(Stmt*)> call;
    int minRows;
    const char* refusedWith = nullptr;  // the state when the data source lacks the function
  } const catalogs[] = {
      {"SQLTables",
       [](Stmt* s) {
         return TablesHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS, "TABLE", SQL_NTS);
       },
       1},
      {"SQLColumns",
       [](Stmt* s) {
         return ColumnsHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS, nullptr, 0);
       },
       3},
      {"SQLPrimaryKeys",
       [](Stmt* s) { return PrimaryKeysHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS); }, 0},
      {"SQLStatistics",
       [](Stmt* s) {
         return StatisticsHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS, SQL_INDEX_ALL,
                                  SQL_QUICK);
       },
       0},
      {"SQLSpecialColumns",
       [](Stmt* s) {
         return SpecialColumnsHandler(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       0},
      {"SQLForeignKeys",
       [](Stmt* s) {
         return ForeignKeysHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS, nullptr, 0, nullptr,
                                   0, nullptr, 0);
       },
       0},
      {"SQLTablePrivileges",
       [](Stmt* s) { return TablePrivilegesHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS); },
       0},
      {"SQLColumnPrivileges",
       [](Stmt* s) {
         return ColumnPrivilegesHandler(s, nullptr, 0, nullptr, 0, "e2e_t", SQL_NTS, "%", SQL_NTS);
       },
       0, "S1C00"},
      {"SQLProcedures",
       [](Stmt* s) { return ProceduresHandler(s, nullptr, 0, nullptr, 0, "%", SQL_NTS); }, 0},
      {"SQLProcedureColumns",
       [](Stmt* s) {
         return ProcedureColumnsHandler(s, nullptr, 0, nullptr, 0, "%", SQL_NTS, "%", SQL_NTS);
       },
       0},
      {"SQLGetTypeInfo", [](Stmt* s) { return GetTypeInfoHandler(s, SQL_ALL_TYPES); }, 1},
  };
  for (const Catalog& c : catalogs) {
    int16_t rc = c.call(S());
    if (c.refusedWith) {
      EXPECT_EQ(rc, kRcError) << c.what;
    }
    if (rc != kRcSuccess) {
      // A data source may not offer a catalog function; it must say so as a server message.
      auto cd = StmtDiags();
      ASSERT_FALSE(cd.empty()) << c.what;
      EXPECT_NE(cd[0].state, "08S01") << c.what << "\n" << Text(cd);
      if (c.refusedWith) {
        EXPECT_EQ(cd[0].state, c.refusedWith) << c.what << "\n" << Text(cd);
      }
      std::printf("[ %s ] %s: %s", b_->name, c.what, Text(cd).c_str());
      continue;
    }
    SQLSMALLINT n = 0;
    ASSERT_EQ(NumResultColsHandler(S(), &n), kRcSuccess) << c.what;
    EXPECT_GT(n, 0) << c.what;
    int rows = Drain();
    EXPECT_GE(rows, c.minRows) << c.what;
    std::printf("[ %s ] %s: %d columns, %d rows\n", b_->name, c.what, n, rows);
  }

  // A syntax error.
  EXPECT_EQ(ExecDirectHandler(S(), "SELEC id FROM e2e_t", SQL_NTS), kRcError);
  d = StmtDiags();
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d[0].text.find("syntax error"), std::string::npos) << Text(d);
  EXPECT_EQ(d[0].state, b_->syntaxErrorState) << Text(d);
  EXPECT_EQ(d[0].text.rfind("[Vantorel][ODBC]", 0), 0u) << Text(d);
  EXPECT_EQ(d[0].text.find("[SQLSTATE:"), std::string::npos) << Text(d);
  std::printf("[ %s ] syntax error: %s", b_->name, Text(d).c_str());

  // SQL_KEYWORDS: taken whole from the agent, cut for a short buffer with the full length.
  char small[10];
  SQLSMALLINT length = 0;
  int16_t rc =
      GetInfoHandler(ConnFromHandle(conn_->handle), SQL_KEYWORDS, small, sizeof small, &length);
  std::printf("[ %s ] SQL_KEYWORDS: %d characters\n", b_->name, length);
  auto info = Diags(0, conn_->handle, 0);
  if (!b_->pg) {
    EXPECT_GT(length, 9) << Text(info);  // the SQLite driver lists its keywords
  }
  if (length > 9) {
    EXPECT_EQ(rc, kRcSuccessInfo) << Text(info);
    std::vector<char> whole(static_cast<size_t>(length) + 1);
    SQLSMALLINT again = 0;
    EXPECT_EQ(GetInfoHandler(ConnFromHandle(conn_->handle), SQL_KEYWORDS, whole.data(),
                             static_cast<SQLSMALLINT>(whole.size()), &again),
              kRcSuccess);
    EXPECT_EQ(again, length);
    EXPECT_EQ(std::strlen(whole.data()), static_cast<size_t>(length));
  } else {
    // A data source without keywords (psqlODBC answers "").
    EXPECT_EQ(rc, kRcSuccess) << Text(info);
  }
  ExecDirectHandler(S(), "DROP TABLE e2e_t", SQL_NTS);
}

// A connection through the connection handlers alone: options set before the connect and
// on the open connection read back as set; read-only mode refuses a write at the agent and
// read-write lets it through again; a manual-commit transaction rolled back and one committed,
// seen from a second connection; both connections disconnected, the agent is released and
// ends.
TEST_P(EndToEnd, ConnectionOptionsTransactionsAndRelease) {
  // Before the connect: the login time-out is kept, an unknown option is refused.
  Handle h = 0;
  ASSERT_EQ(AllocEnvHandler(&h), kRcSuccess);
  envr_ = EnvrFromHandle(h);
  Conn* a = NewConn();
  ASSERT_NE(a, nullptr);
  SQLUINTEGER got = 0;
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_LOGIN_TIMEOUT, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(kDefaultLoginTimeout));
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_LOGIN_TIMEOUT, 7), kRcSuccess);
  struct Unknown {
    bool set;
    SQLUSMALLINT option;
  } const unknown[] = {
      {true, 9999}, {false, 9999}, {true, SQL_ODBC_CURSORS}, {false, SQL_BIND_TYPE}};
  for (const Unknown& u : unknown) {
    SQLULEN wide = 0;
    int16_t rc = u.set ? SetConnectOptionHandler(C(a), u.option, 1)
                       : GetConnectOptionHandler(C(a), u.option, &wide);
    EXPECT_EQ(rc, kRcError) << u.option;
    auto d = Diags(0, a->handle, 0);
    ASSERT_FALSE(d.empty()) << u.option;
    EXPECT_EQ(d[0].state, "S1092") << u.option << "\n" << Text(d);
  }
  ASSERT_NO_FATAL_FAILURE(Open(a));
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_LOGIN_TIMEOUT, &got), kRcSuccess);
  EXPECT_EQ(got, 7u);
  ASSERT_EQ(AllocStmtHandler(C(a), &h), kRcSuccess);
  stmt_ = StmtFromHandle(h);
  ExecDirectHandler(S(), "DROP TABLE e2e_opt", SQL_NTS);  // a left-over of an earlier run
  StmtDiags();
  FreeStmtHandler(S(), SQL_CLOSE);
  ASSERT_NO_FATAL_FAILURE(Exec("CREATE TABLE e2e_opt (k INTEGER PRIMARY KEY)"));

  // Access mode: read-only refuses a write at the agent, read-write lets it through again.
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_ACCESS_MODE, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_ACCESS_MODE, SQL_MODE_READ_ONLY), kRcSuccess)
      << Text(Diags(0, a->handle, 0));
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_ACCESS_MODE, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
  EXPECT_EQ(ExecDirectHandler(S(), "INSERT INTO e2e_opt VALUES (1)", SQL_NTS), kRcError);
  auto d = StmtDiags();
  ASSERT_FALSE(d.empty()) << "a write ran on a read-only connection";
  EXPECT_EQ(d[0].state, "IM916") << Text(d);
  EXPECT_NE(d[0].text.find("Only SELECT statements are allowed during a read-only connection."),
            std::string::npos)
      << Text(d);
  FreeStmtHandler(S(), SQL_CLOSE);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM e2e_opt"), 0);  // queries still run
  EXPECT_EQ(SetConnectOptionHandler(C(a), SQL_ACCESS_MODE, 7), kRcError);
  EXPECT_EQ(Diags(0, a->handle, 0).at(0).state, "S1009");
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_ACCESS_MODE, SQL_MODE_READ_WRITE), kRcSuccess)
      << Text(Diags(0, a->handle, 0));
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_ACCESS_MODE, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO e2e_opt VALUES (1)"));

  // Transaction isolation: kept by the library and read back.
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), kRcSuccess);
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_TXN_ISOLATION, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));

  // The current qualifier: the data source either takes it or says why not, as a server
  // message; the connection goes on either way.
  char qualifier[SQL_MAX_OPTION_STRING_LENGTH] = {};
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_CURRENT_QUALIFIER, qualifier), kRcSuccess)
      << Text(Diags(0, a->handle, 0));
  std::printf("[ %s ] current qualifier: [%s]\n", b_->name, qualifier);
  const std::string before = qualifier;
  int16_t rc = SetConnectOptionHandler(C(a), SQL_CURRENT_QUALIFIER,
                                       reinterpret_cast<SQLULEN>(before.c_str()));
  if (rc == kRcSuccess) {
    ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_CURRENT_QUALIFIER, qualifier), kRcSuccess);
    EXPECT_EQ(before, qualifier);
  } else {
    EXPECT_EQ(rc, kRcError);
    d = Diags(0, a->handle, 0);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0].state, "08S01") << Text(d);
    std::printf("[ %s ] SQL_CURRENT_QUALIFIER refused: %s", b_->name, Text(d).c_str());
  }
  // With a result open the qualifier cannot change.
  ASSERT_EQ(ExecDirectHandler(S(), "SELECT k FROM e2e_opt", SQL_NTS), kRcSuccess);
  EXPECT_EQ(SetConnectOptionHandler(C(a), SQL_CURRENT_QUALIFIER,
                                    reinterpret_cast<SQLULEN>(before.c_str())),
            kRcError);
  EXPECT_EQ(Diags(0, a->handle, 0).at(0).state, "24000");
  FreeStmtHandler(S(), SQL_CLOSE);

  // Manual commit: a rolled-back row never shows on a second connection, a committed one
  // does.
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_AUTOCOMMIT, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), kRcSuccess)
      << Text(Diags(0, a->handle, 0));
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_AUTOCOMMIT, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  Conn* b = NewConn();
  ASSERT_NE(b, nullptr);
  ASSERT_NO_FATAL_FAILURE(Open(b));
  ASSERT_EQ(AllocStmtHandler(C(b), &h), kRcSuccess);
  const Handle other = h;
  auto countOnB = [&] {
    Stmt* s = StmtFromHandle(other);
    int n = -1;
    if (ExecDirectHandler(s, "SELECT COUNT(*) FROM e2e_opt", SQL_NTS) == kRcSuccess &&
        FetchHandler(StmtFromHandle(other)) == kRcSuccess) {
      int32_t v = 0;
      SQLLEN ind = 0;
      if (GetDataHandler(StmtFromHandle(other), 1, SQL_C_LONG, &v, 0, &ind) == kRcSuccess) n = v;
    }
    if (n < 0) ADD_FAILURE() << Text(Diags(0, 0, other));
    FreeStmtHandler(StmtFromHandle(other), SQL_CLOSE);
    return n;
  };
  EXPECT_EQ(countOnB(), 1);
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO e2e_opt VALUES (2)"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM e2e_opt"), 2);  // this connection sees its own row
  ASSERT_EQ(cli_Transact(0, a->handle, SQL_ROLLBACK), kRcSuccess) << Text(Diags(0, a->handle, 0));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM e2e_opt"), 1);
  EXPECT_EQ(countOnB(), 1);
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO e2e_opt VALUES (3)"));
  ASSERT_EQ(cli_Transact(0, a->handle, SQL_COMMIT), kRcSuccess) << Text(Diags(0, a->handle, 0));
  EXPECT_EQ(countOnB(), 2);
  ASSERT_EQ(SetConnectOptionHandler(C(a), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), kRcSuccess);
  ASSERT_EQ(GetConnectOptionHandler(C(a), SQL_AUTOCOMMIT, &got), kRcSuccess);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  ASSERT_NO_FATAL_FAILURE(Exec("DROP TABLE e2e_opt"));

  // Disconnect: both connections are released and the agent that served them ends.
  ASSERT_EQ(test::ProcChildren(child_.pid).size(), 1u) << Log();
  const pid_t agent = test::ProcChildren(child_.pid)[0];
  FreeStmtHandler(S(), SQL_DROP);
  stmt_ = nullptr;
  ASSERT_EQ(DisconnectHandler(C(b)), kRcSuccess) << Text(Diags(0, b->handle, 0));
  ASSERT_EQ(DisconnectHandler(C(a)), kRcSuccess) << Text(Diags(0, a->handle, 0));
  EXPECT_EQ(DisconnectHandler(C(a)), kRcError);  // not connected any more
  EXPECT_EQ(Diags(0, a->handle, 0).at(0).state, "08003");
  EXPECT_TRUE(Await([&] { return test::ProcChildren(child_.pid).empty() && ::kill(agent, 0) != 0; }, 10000))
      << Log();
  EXPECT_TRUE(
      Await([&] { return Log().find("ended (exit 0)") != std::string::npos; }, 10000))
      << Log();
  EXPECT_EQ(FreeConnectHandler(C(b)), kRcSuccess);
  EXPECT_EQ(FreeConnectHandler(C(a)), kRcSuccess);
  if (b_->password[0]) {
    EXPECT_EQ(Log().find(b_->password), std::string::npos) << "a password reached the log";
  }
}

TEST_P(EndToEnd, ADeadAgent) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(Exec("SELECT 1"));
  std::vector<pid_t> agents = test::ProcChildren(child_.pid);
  ASSERT_EQ(agents.size(), 1u) << Log();
  ASSERT_EQ(::kill(agents[0], SIGKILL), 0);
  ASSERT_TRUE(Await([&] { return test::ProcChildren(child_.pid).empty(); }, 10000));
  EXPECT_EQ(ExecDirectHandler(S(), "SELECT 1", SQL_NTS), kRcError);
  auto d = StmtDiags();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].state, "08S01") << Text(d);
  EXPECT_EQ(d[0].text.rfind("[Vantorel][ODBC]", 0), 0u) << Text(d);
  EXPECT_EQ(d.size(), 1u) << "the transport's record tells the failure alone: " << Text(d);
  std::printf("[ %s ] dead agent: %s", b_->name, Text(d).c_str());
}

// The read-ahead of the agent and the first block fetched with an execute change no answer:
// the same calls on an agent that reads ahead and on one that does not (+noreadahead), with
// and without folding, give the same transcript - a result closed and one re-executed in
// the middle, an error met in the middle of a result (row 150 fails; the data sources read
// rows as they are fetched), a prepared statement executed again with its row count, an
// error in its first block or at its execute and a result closed unread, long columns read
// with SQLGetData in pieces, the blocks of a result read while another statement of the
// connection works, and scrolling and positioning after a fetch. The client's fetching
// ahead is off for the second transcript too.
TEST_P(EndToEnd, ReadAheadChangesNoAnswer) {
  const auto transcript = [&](const char* serverType) {
    std::ostringstream t;
    Connect(serverType, ";FETCHBUFFERSIZE=7", b_->pg ? "pg_stepped" : "sqlite_stepped");
    if (::testing::Test::HasFatalFailure()) return std::string();
    ExecDirectHandler(S(), "DROP TABLE e2e_ra", SQL_NTS);
    StmtDiags();
    FreeStmtHandler(S(), SQL_CLOSE);
    Exec(std::string("CREATE TABLE e2e_ra (id INTEGER PRIMARY KEY, name VARCHAR(20), memo ") +
         (b_->pg ? "TEXT" : "LONGVARCHAR") + ")");
    Exec(b_->pg ? "INSERT INTO e2e_ra SELECT g, 'n' || g, repeat('m', g * 7) FROM "
                  "generate_series(1, 300) g"
                : "INSERT INTO e2e_ra WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                  "FROM c WHERE x < 300) SELECT x, 'n' || x, substr(hex(zeroblob(x * 4)), 1, "
                  "x * 7) FROM c");
    const auto rc = [&](int16_t r) {
      t << " rc=" << r;
      if (r != kRcSuccess && r != kRcNoData) {
        for (const Diag& d : StmtDiags()) t << " [" << d.state << " " << d.text << "]";
      }
      return r;
    };
    int32_t id = 0;
    SQLLEN idInd = 0;
    // Closed in the middle, then a new result on the same statement.
    t << "\nclose:";
    rc(ExecDirectHandler(S(), "SELECT id, name FROM e2e_ra ORDER BY id", SQL_NTS));
    BindColHandler(S(), 1, SQL_C_LONG, &id, 0, &idInd);
    for (int i = 0; i < 20 && rc(FetchHandler(S())) == kRcSuccess; ++i) t << " " << id;
    FreeStmtHandler(S(), SQL_CLOSE);
    rc(ExecDirectHandler(S(), "SELECT id FROM e2e_ra WHERE id > 290 ORDER BY id", SQL_NTS));
    while (rc(FetchHandler(S())) == kRcSuccess) t << " " << id;
    FreeStmtHandler(S(), SQL_CLOSE);
    // A prepared statement executed again in the middle of its result.
    t << "\nre-execute:";
    int32_t from = 1;
    SQLLEN fromInd = 0;
    rc(PrepareHandler(S(), "SELECT id FROM e2e_ra WHERE id >= ? ORDER BY id", SQL_NTS));
    BindParameterHandler(S(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0,
                         &fromInd);
    rc(ExecuteHandler(S()));
    for (int i = 0; i < 15 && rc(FetchHandler(S())) == kRcSuccess; ++i) t << " " << id;
    from = 280;
    if (rc(ExecuteHandler(S())) != kRcSuccess) {
      FreeStmtHandler(S(), SQL_CLOSE);
      rc(ExecuteHandler(S()));
    }
    while (rc(FetchHandler(S())) == kRcSuccess) t << " " << id;
    FreeStmtHandler(S(), SQL_CLOSE);
    FreeStmtHandler(S(), SQL_RESET_PARAMS);
    // An error in the middle of a result stays with the fetch that meets it.
    t << "\nerror:";
    rc(ExecDirectHandler(S(),
                         b_->pg ? "SELECT id, 1 / (150 - id) FROM e2e_ra ORDER BY id"
                                : "SELECT id, CASE WHEN id < 150 THEN 1 ELSE json('x{') END "
                                  "FROM e2e_ra ORDER BY id",
                         SQL_NTS));
    for (int i = 0; i < 400; ++i) {
      int16_t r = rc(FetchHandler(S()));
      if (r != kRcSuccess) break;
      t << " " << id;
    }
    FreeStmtHandler(S(), SQL_CLOSE);
    // A prepared statement executed again and again (its first block comes with the
    // execute): the row count before the first fetch, a result closed before it is read,
    // an error in the first block, an execute that fails, and a long column in the block.
    t << "\nagain:";
    int32_t key = 1;
    SQLLEN keyInd = 0;
    rc(PrepareHandler(S(),
                      b_->pg ? "SELECT id, 10 / (id - ?), memo FROM e2e_ra WHERE id >= 1 ORDER BY id"
                             : "SELECT id, CASE WHEN id = ? THEN json('x{') ELSE 1 END, memo FROM "
                               "e2e_ra ORDER BY id",
                      SQL_NTS));
    BindParameterHandler(S(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd);
    for (int32_t k : {0, 0, 3, 0, 12, 400, 0}) {
      key = k;
      t << " key=" << k;
      if (rc(ExecuteHandler(S())) != kRcSuccess) continue;
      SQLLEN count = -2;
      RowCountHandler(S(), &count);
      t << " count=" << count;
      if (k == 400) {  // closed unread
        FreeStmtHandler(S(), SQL_CLOSE);
        continue;
      }
      for (int i = 0; i < 9; ++i) {
        int16_t r = rc(FetchHandler(S()));
        if (r != kRcSuccess && r != kRcSuccessInfo) break;
        bool isNull = false;
        t << " " << id << ":" << ReadText(3, &isNull).size();
      }
      FreeStmtHandler(S(), SQL_CLOSE);
    }
    FreeStmtHandler(S(), SQL_RESET_PARAMS);
    // Without values: the error met in the first block of every execute after the first.
    rc(PrepareHandler(S(),
                      b_->pg ? "SELECT id FROM e2e_ra WHERE 1 / (5 - id) < 100 ORDER BY id"
                             : "SELECT id, CASE WHEN id < 5 THEN 1 ELSE json('x{') END FROM "
                               "e2e_ra ORDER BY id",
                      SQL_NTS));
    for (int round = 0; round < 3; ++round) {
      t << " round=" << round;
      if (rc(ExecuteHandler(S())) != kRcSuccess) continue;
      for (int i = 0; i < 9 && rc(FetchHandler(S())) == kRcSuccess; ++i) t << " " << id;
      FreeStmtHandler(S(), SQL_CLOSE);
    }
    // Long columns through SQLGetData in pieces, and another statement's calls between
    // the blocks of the result.
    t << "\nlong:";
    Handle other = 0;
    AllocStmtHandler(conn_, &other);
    rc(ExecDirectHandler(S(), "SELECT id, memo FROM e2e_ra ORDER BY id", SQL_NTS));
    for (int i = 0; i < 300 && rc(FetchHandler(S())) == kRcSuccess; ++i) {
      bool isNull = false;
      std::string memo = ReadText(2, &isNull);
      t << " " << id << ":" << memo.size() << ":" << (memo.empty() ? '-' : memo.back());
      if (i % 50 == 0) {
        Stmt* o = StmtFromHandle(other);
        ExecDirectHandler(o, "SELECT count(*) FROM e2e_ra", SQL_NTS);
        int32_t n = 0;
        SQLLEN nInd = 0;
        if (FetchHandler(o) == kRcSuccess) GetDataHandler(o, 1, SQL_C_LONG, &n, 0, &nInd);
        FreeStmtHandler(o, SQL_CLOSE);
        t << " count=" << n;
      }
    }
    FreeStmtHandler(S(), SQL_CLOSE);
    FreeStmtHandler(S(), SQL_UNBIND);
    // Outside autocommit, over a data source whose cursors stay open at a transaction's end:
    // a result with a text column read across a commit and a rollback, another statement's
    // change between them, each row as read without blocks ahead.
    t << "\ntransaction:";
    rc(SetConnectOptionHandler(C(conn_), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    BindColHandler(S(), 1, SQL_C_LONG, &id, 0, &idInd);
    if (rc(ExecDirectHandler(S(), "SELECT id, name FROM e2e_ra ORDER BY id", SQL_NTS)) ==
        kRcSuccess) {
      const auto read = [&](int rows) {
        for (int i = 0; i < rows && rc(FetchHandler(S())) == kRcSuccess; ++i) {
          bool isNull = false;
          t << " " << id << ":" << ReadText(2, &isNull);
        }
      };
      read(12);
      t << " commit";
      rc(ConnTransact(C(conn_), SQL_COMMIT));
      read(9);
      Stmt* o = StmtFromHandle(other);
      rc(ExecDirectHandler(o, "UPDATE e2e_ra SET name = 'changed' WHERE id = 40", SQL_NTS));
      FreeStmtHandler(o, SQL_CLOSE);
      t << " rollback";
      rc(ConnTransact(C(conn_), SQL_ROLLBACK));
      read(30);
    }
    FreeStmtHandler(S(), SQL_CLOSE);
    FreeStmtHandler(S(), SQL_UNBIND);
    rc(SetConnectOptionHandler(C(conn_), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON));
    // Rows read by SQLFetch, then the row count, a larger rowset asked of the same result
    // (refused: its rows could only come from behind the blocks held and read ahead), a
    // position on the forward-only cursor (refused), and the rest of the result; then a
    // keyset cursor moved about and positioned, read with SQLGetData.
    t << "\nscroll:";
    int32_t ids[5] = {};
    SQLLEN idInds[5] = {};
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[5] = {};
    BindColHandler(S(), 1, SQL_C_LONG, ids, 0, idInds);
    rc(ExecDirectHandler(S(), "SELECT id FROM e2e_ra WHERE id <= 60 ORDER BY id", SQL_NTS));
    for (int i = 0; i < 10 && rc(FetchHandler(S())) == kRcSuccess; ++i) t << " " << ids[0];
    SQLLEN count = -2;
    rc(RowCountHandler(S(), &count));
    t << " count=" << count;
    SetStmtOptionHandler(S(), SQL_ROWSET_SIZE, 5);
    rc(ExtendedFetchHandler(S(), SQL_FETCH_NEXT, 0, &fetched, statuses));
    rc(SetPosHandler(S(), 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    SetStmtOptionHandler(S(), SQL_ROWSET_SIZE, 1);
    rc(ExtendedFetchHandler(S(), SQL_FETCH_NEXT, 0, &fetched, statuses));
    t << " " << ids[0];
    while (rc(FetchHandler(S())) == kRcSuccess) t << " " << ids[0];
    FreeStmtHandler(S(), SQL_CLOSE);
    SetStmtOptionHandler(S(), SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    SetStmtOptionHandler(S(), SQL_ROWSET_SIZE, 4);
    if (rc(ExecDirectHandler(S(), "SELECT id, name FROM e2e_ra WHERE id <= 40 ORDER BY id",
                             SQL_NTS)) == kRcSuccess) {
      const struct {
        SQLUSMALLINT type;
        SQLLEN row;
      } moves[] = {{SQL_FETCH_NEXT, 0},      {SQL_FETCH_NEXT, 0},  {SQL_FETCH_ABSOLUTE, 30},
                   {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_LAST, 0},  {SQL_FETCH_RELATIVE, -6},
                   {SQL_FETCH_ABSOLUTE, 50}, {SQL_FETCH_FIRST, 0}};
      for (const auto& m : moves) {
        if (rc(ExtendedFetchHandler(S(), m.type, m.row, &fetched, statuses)) != kRcSuccess)
          continue;
        t << " fetched=" << fetched << " " << ids[0] << ".." << ids[fetched - 1];
        if (rc(SetPosHandler(S(), 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) == kRcSuccess) {
          bool isNull = false;
          t << " at2=" << ReadText(2, &isNull);
        }
      }
    }
    FreeStmtHandler(S(), SQL_CLOSE);
    FreeStmtHandler(S(), SQL_UNBIND);
    SetStmtOptionHandler(S(), SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
    SetStmtOptionHandler(S(), SQL_ROWSET_SIZE, 1);
    FreeStmtHandler(StmtFromHandle(other), SQL_DROP);
    FreeStmtHandler(S(), SQL_DROP);
    EXPECT_EQ(DisconnectHandler(C(conn_)), kRcSuccess);
    FreeConnectHandler(C(conn_));
    FreeEnvHandler(EnvrFromHandle(envr_->handle));
    return t.str();
  };
  const std::string with = transcript("odbc");
  ASSERT_FALSE(HasFatalFailure());
  remote_SetFolding(false);  // and no first block with the execute, no block fetched ahead
  remote_SetPipelining(false);
  const std::string without = transcript("odbcplain");
  remote_SetFolding(true);
  remote_SetPipelining(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(with, without);
  // The transcripts say what they should: rows 1-20, 291-300, 1-15, 280-300, the error,
  // 300 long values of 7 bytes per id.
  EXPECT_NE(with.find("close: rc=0 rc=0 1 rc=0 2"), std::string::npos) << with;
  EXPECT_NE(with.find(" 20 rc=0 rc=0 291"), std::string::npos) << with;
  EXPECT_NE(with.find(" 15 rc="), std::string::npos) << with;
  EXPECT_NE(with.find(" 299 rc=0 300 rc=100\nerror:"), std::string::npos) << with;
  EXPECT_NE(with.find(" 300 rc=100\nerror:"), std::string::npos) << with;
  const size_t error = with.find("\nerror:");
  // The failure meets the fetch of the first row of the block that holds row 150: 148 in
  // blocks of 7; 141 on PostgreSQL, whose driver reads ten rows at a time.
  EXPECT_NE(with.find(b_->pg ? " 140 rc=-1 [" : " 147 rc=-1 [", error), std::string::npos) << with;
  EXPECT_NE(with.find(" 300:2100:"), std::string::npos) << with;
  // Ten rows, the larger rowset and the position refused, the rest from row 11 on; the
  // keyset cursor's moves.
  EXPECT_NE(with.find("scroll: rc=0 rc=0 1 rc=0 2"), std::string::npos) << with;
  EXPECT_NE(with.find(" 10 rc=0 count="), std::string::npos) << with;
  EXPECT_NE(with.find(" rc=-1 [S1010 "), std::string::npos) << with;
  EXPECT_NE(with.find(" rc=-1 [S1109 "), std::string::npos) << with;
  EXPECT_NE(with.find(" rc=0 11 rc=0 12"), std::string::npos) << with;
  EXPECT_NE(with.find(" 60 rc=100"), std::string::npos) << with;
  EXPECT_NE(with.find("fetched=4 30..33"), std::string::npos) << with;
  // The cursor stays open across the commit; across the rollback on SQLite (rows 1-51 in
  // turn), while PostgreSQL's stepped cursor ends with the rollback and its next fetch
  // fails, as it does straight on the data source, never with a block read before it.
  EXPECT_NE(with.find(" 12:n12 commit rc=0 rc=0 13:n13"), std::string::npos) << with;
  if (b_->pg) {
    EXPECT_NE(with.find(" 21:n21 rc=0 rollback rc=0 rc=-1 [S1010 "), std::string::npos) << with;
  } else {
    EXPECT_NE(with.find(" rollback rc=0 rc=0 22:n22"), std::string::npos) << with;
    EXPECT_NE(with.find(" 51:n51 rc=0\nscroll:"), std::string::npos) << with;
  }
  const size_t again = with.find("\nagain:");
  std::printf("[ %s ] %s\n", b_->name, with.substr(again, with.find("\nlong:") - again).c_str());
  std::printf("[ %s ] read-ahead transcript, %zu bytes\n", b_->name, with.size());
}

TEST_P(EndToEnd, AClosedLookupHoldsNothing) {
  // A keyed lookup prepared once and executed again after each close, as an application's
  // hot path does, while a second connection changes the rows between the executes: every
  // change goes through (a lookup closed after its end holds no lock at the agent, even
  // before the next call carries the close), and every execute answers what the last
  // change left, whether the application read the result to its end or only its row.
  ASSERT_NO_FATAL_FAILURE(Connect());
  ExecDirectHandler(S(), "DROP TABLE e2e_key", SQL_NTS);  // a left-over of an earlier run
  StmtDiags();
  FreeStmtHandler(S(), SQL_CLOSE);
  ASSERT_NO_FATAL_FAILURE(Exec("CREATE TABLE e2e_key (k INTEGER PRIMARY KEY, v INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO e2e_key VALUES (1, 0)"));
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO e2e_key VALUES (2, 0)"));
  Conn* other = NewConn();
  ASSERT_NE(other, nullptr);
  ASSERT_NO_FATAL_FAILURE(Open(other));
  Handle writer = 0;
  ASSERT_EQ(AllocStmtHandler(C(other), &writer), kRcSuccess);
  ASSERT_EQ(PrepareHandler(S(), "SELECT v FROM e2e_key WHERE k = ?", SQL_NTS), kRcSuccess)
      << Text(StmtDiags());
  int32_t key = 0, v = -1;
  SQLLEN keyInd = 0, vInd = 0;
  ASSERT_EQ(BindParameterHandler(S(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key,
                                 0, &keyInd),
            kRcSuccess);
  ASSERT_EQ(BindColHandler(S(), 1, SQL_C_LONG, &v, 0, &vInd), kRcSuccess);
  struct Step {
    int32_t key;
    bool toEnd;  // the application fetches until no data, else it closes after the row
  } const steps[] = {{1, false}, {1, true}, {2, false}, {1, false}, {2, true},
                     {2, false}, {1, true}, {1, false}, {2, false}, {1, true}};
  int32_t changes[3] = {0, 0, 0};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << step.key << (step.toEnd ? ", to the end" : ""));
    key = step.key;
    v = -1;
    ASSERT_EQ(ExecuteHandler(S()), kRcSuccess) << Text(StmtDiags());
    ASSERT_EQ(FetchHandler(S()), kRcSuccess) << Text(StmtDiags());
    EXPECT_EQ(v, changes[step.key]);
    if (step.toEnd) EXPECT_EQ(FetchHandler(S()), kRcNoData) << Text(StmtDiags());
    ASSERT_EQ(FreeStmtHandler(S(), SQL_CLOSE), kRcSuccess);
    const std::string change =
        "UPDATE e2e_key SET v = v + 1 WHERE k = " + std::to_string(step.key);
    Stmt* w = StmtFromHandle(writer);
    ASSERT_EQ(ExecDirectHandler(w, change.c_str(), SQL_NTS), kRcSuccess)
        << Text(Diags(0, 0, writer));
    FreeStmtHandler(StmtFromHandle(writer), SQL_CLOSE);
    ++changes[step.key];
  }
  ASSERT_NO_FATAL_FAILURE(Exec("DROP TABLE e2e_key"));
}

INSTANTIATE_TEST_SUITE_P(Backends, EndToEnd, ::testing::Values(&kSqlite, &kPostgres),
                         [](const ::testing::TestParamInfo<const Backend*>& p) {
                           return std::string(p.param->name);
                         });

}  // namespace
}  // namespace vtr::e2e
