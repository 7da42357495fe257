// proxy_system_test.cpp - the proxy agent through the real tiers on two "machines" of
// loopback: isql (and pyodbc, and this test as a client of the remote driver) -> near
// vtrbroker on 127.0.0.1 -> proxy_agent -> far vtrbroker on 127.0.0.2 -> odbc_agent ->
// SQLite. Results are compared with the direct road (near broker -> odbc_agent on the same
// database); refusals and failures of the far side must reach the client with their text,
// in bounded time, without taking the proxy or another client's connection down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <regex>

#include "client/remote_driver.h"
#include "driver/errors.h"
#include "driver/rowset.h"
#include "drivers/proxy/proxy_driver.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "two_brokers.h"
#include "util/env.h"
#include "util/netconfig.h"
#include "wire/agent_records.h"
#include "wire/fetchblock.h"

namespace vtr {
namespace {

constexpr int kCommandSeconds = 90;
constexpr int kSanitizerExit = 86;
constexpr const char* kPython = "/usr/bin/python3";
// Far refusal and far failure texts, as the far broker and the proxy make them.
constexpr const char* kPassword = "Pw-9f3e-secret";  // looked for in every log
constexpr const char* kFarRejectText = "the far broker does not serve this database";

struct Outcome {
  int status = -1;
  std::string output;
  double seconds = 0;
};

class ProxySystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) GTEST_SKIP() << "no isql";
    if (VTR_SANITIZED) {
      ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    }
  }
  void TearDown() override {
    RemoteDriverShutdown();
    net_ConfigReset();
  }

  void StartAll(bt::TwoBrokersSetup setup = {}) {
    setup.nearMappings +=
        "nohost = accept Proxy Without Host\n"
        "down = accept Proxy To Nowhere\n";
    setup.nearSections +=
        "[Proxy Without Host]\nProgram = " VTR_PROXY_AGENT_EXE "\nServerType = sqlite\n\n"
        "[Proxy To Nowhere]\nProgram = " VTR_PROXY_AGENT_EXE
        "\nHost = 127.0.0.3\nServerType = sqlite\n\n";
    setup.farMappings += std::string("sqlite:refused = reject ") + kFarRejectText + "\n";
    std::string why;
    ASSERT_TRUE(brokers_.Start(setup, &why)) << why;
    dir_ = brokers_.Dir();
  }

  // In the sanitizer build: the runtime preloaded and a report ending the application.
  static std::string ApplicationEnv(const std::string& command) {
    if (!VTR_SANITIZED) return "";
    bool leaks = command.rfind(kPython, 0) != 0;
    return std::string("env LD_PRELOAD=") + VTR_ASAN_RUNTIME +
           " ASAN_OPTIONS=detect_leaks=" + (leaks ? "1" : "0") +
           ":exitcode=" + std::to_string(kSanitizerExit) +
           " LSAN_OPTIONS=exitcode=" + std::to_string(kSanitizerExit) +
           ":suppressions=" VTR_LSAN_SUPPRESSIONS ":print_suppressions=0 ";
  }

  Outcome Run(const std::string& command, const std::string& input = "") {
    bt::WriteFile(dir_ + "/in.txt", input);
    const std::string line = "timeout " + std::to_string(kCommandSeconds) + " " +
                             ApplicationEnv(command) + command + " < " + dir_ + "/in.txt > " +
                             dir_ + "/out.txt 2>&1";
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    int rc = std::system(line.c_str());
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.output = bt::ReadFile(dir_ + "/out.txt");
    return o;
  }

  // isql in batch mode on a data source ("vtrfar" through the proxy, "vtrdirect").
  Outcome Isql(const std::string& dsn, const std::string& input, const std::string& extra = "") {
    return Run("isql -b -v -k 'DSN=" + dsn + ";UID=alice;PWD=" + kPassword + extra + "'", input);
  }

  std::string Logs() {
    return "\n--- near ---\n" + brokers_.near_.Log() + brokers_.near_.Output() +
           "\n--- far ---\n" + brokers_.far_.Log() + "\n--- proxy ---\n" + brokers_.ProxyLog();
  }

  pid_t OnlyProxy() {
    std::vector<pid_t> p = bt::TwoBrokers::Children(brokers_.near_, "proxy_agent");
    return p.size() == 1 ? p[0] : 0;
  }

  // The TCP port the proxy gave its broker in its last hand-shake, or 0.
  uint16_t ProxyTcpPort() {
    const std::string log = brokers_.ProxyLog();
    static const std::regex shake(R"re(-> "[0-9]+,[0-9]+,([0-9]+)")re");
    uint16_t port = 0;
    for (std::sregex_iterator m(log.begin(), log.end(), shake), end; m != end; ++m)
      port = static_cast<uint16_t>(std::stoul((*m)[1].str()));
    return port;
  }

  bt::TwoBrokers brokers_;
  std::string dir_;
};

// One connection through the near broker, as the client library makes it.
class RemoteConn {
 public:
  explicit RemoteConn(const char* serverType) {
    AllocEnvArgs args{};
    EXPECT_EQ(RemoteOpTable.AllocEnv(&args, &env_), ERR_SUCCESS);
    ConnectParams p{};
    p.host = const_cast<char*>("127.0.0.1");
    p.serverType = const_cast<char*>(serverType);
    p.database = const_cast<char*>("lite");
    p.user = const_cast<char*>("carol");
    p.password = const_cast<char*>("pw");
    p.protocol = const_cast<char*>("TCP/IP");
    code_ = RemoteOpTable.Connect(env_, &p, &conn_);
  }
  ~RemoteConn() {
    if (conn_) RemoteOpTable.Disconnect(conn_);
    if (env_) RemoteOpTable.FreeEnv(env_);
  }
  ErrorCode code() const { return code_; }
  ConnHandle conn() const { return conn_; }
  void Disconnect() {
    EXPECT_EQ(RemoteOpTable.Disconnect(conn_), ERR_SUCCESS);
    conn_ = 0;
  }
  // A cursor with the statement executed, or 0.
  CursorHandle Execute(const char* sql) {
    CursorHandle c = 0;
    if (RemoteOpTable.Cursor(conn_, &c) != ERR_SUCCESS) return 0;
    if (RemoteOpTable.Prepare(c, sql) != ERR_SUCCESS || RemoteOpTable.Execute(c) != ERR_SUCCESS)
      return 0;
    return c;
  }
  // One block of at most `rows` rows: the code, the rows in *count.
  static ErrorCode Fetch(CursorHandle c, uint16_t rows, int* count) {
    RowSet set{};
    ErrorCode rc = RemoteOpTable.Fetch(c, rows, &set);
    *count = set.rowCount;
    RS_Free(&set);
    return rc;
  }
  static std::string Errors(Handle h) {
    MessageList list{};
    RemoteOpTable.GetErrors(h, &list);
    std::string out;
    for (int32_t i = 0; i < list.count; ++i) out += std::string(list.texts[i] ? list.texts[i] : "") + "\n";
    ERR_FreeMessageList(&list);
    return out;
  }

 private:
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
  ErrorCode code_ = -1;
};

// The same statements, fetches and catalog calls give the same output on both roads.
TEST_F(ProxySystemTest, IsqlThroughTheProxyGivesTheResultsOfTheDirectRoad) {
  StartAll();
  Outcome made = Isql("vtrdirect",
                      "create table t (a integer primary key, b varchar(20))\n"
                      "insert into t values (1, 'one')\n"
                      "insert into t values (2, 'two')\n"
                      "create table big as with recursive n(i) as (select 1 union all "
                      "select i + 1 from n where i < 10000) select i, 'row ' || i as s from n\n");
  ASSERT_EQ(made.status, 0) << made.output << Logs();
  const std::string queries =
      "select a, b from t order by a\n"
      "select i, s from big order by i\n"
      "select count(*), sum(i) from big\n"
      "update t set b = 'uno' where a = 1\n"
      "select b from t where a = 1\n"
      "update t set b = 'one' where a = 1\n";
  Outcome far = Isql("vtrfar", queries);
  Outcome direct = Isql("vtrdirect", queries);
  EXPECT_EQ(far.status, 0) << far.output << Logs();
  EXPECT_EQ(far.output, direct.output);
  EXPECT_NE(far.output.find("| 10000"), std::string::npos) << far.output.substr(0, 2000);
  EXPECT_NE(far.output.find("| 50005000"), std::string::npos);
  EXPECT_NE(far.output.find("| uno"), std::string::npos);
  // Catalog calls: the table list (SQLTables) and the columns of a table (SQLColumns).
  Outcome farHelp = Run("isql -v -k 'DSN=vtrfar;UID=alice;PWD=pw'", "help\nhelp t\n");
  Outcome directHelp = Run("isql -v -k 'DSN=vtrdirect;UID=alice;PWD=pw'", "help\nhelp t\n");
  EXPECT_EQ(farHelp.output, directHelp.output);
  EXPECT_NE(farHelp.output.find("| big"), std::string::npos) << farHelp.output << Logs();
  EXPECT_NE(farHelp.output.find("| a "), std::string::npos) << farHelp.output;
  // The far broker served the proxy, and the password went on without being logged.
  EXPECT_NE(brokers_.far_.Log().find("application=PROXY"), std::string::npos) << Logs();
  for (const std::string& log : {brokers_.near_.Log(), brokers_.near_.Output(),
                                 brokers_.far_.Log(), brokers_.ProxyLog()})
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "a password reached a log";
}

// A far reject rule's text reaches the client; the proxy lives on and serves the next one.
TEST_F(ProxySystemTest, FarRefusalReachesTheClientAndTheProxySurvives) {
  StartAll();
  net_ConfigRead(brokers_.ClientSettings().c_str());
  RemoteConn held("far");  // keeps the proxy: an agent goes with its last connection
  ASSERT_EQ(held.code(), ERR_SUCCESS) << Logs();
  const pid_t proxy = OnlyProxy();
  ASSERT_NE(proxy, 0) << Logs();
  Outcome refused = Isql("vtrfar", "select 1\n", ";Database=refused");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find(kFarRejectText), std::string::npos) << refused.output << Logs();
  EXPECT_NE(refused.output.find("[08004]"), std::string::npos) << refused.output;
  EXPECT_TRUE(bt::ProcessAlive(proxy));
  Outcome again = Isql("vtrfar", "select 6 * 7\n");
  EXPECT_EQ(again.status, 0) << again.output << Logs();
  EXPECT_NE(again.output.find("42"), std::string::npos) << again.output;
  EXPECT_EQ(OnlyProxy(), proxy);
  CursorHandle c = held.Execute("select 1");
  ASSERT_NE(c, 0u) << Logs();
  int rows = 0;
  EXPECT_EQ(RemoteConn::Fetch(c, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, 1);
}

// A section without Host and a far broker that is not there: clear errors, in bounded time.
TEST_F(ProxySystemTest, MissingHostAndAbsentFarBrokerGiveClearErrorsInTime) {
  StartAll();
  Outcome noHost = Isql("vtrfar", "select 1\n", ";ServerType=nohost");
  EXPECT_NE(noHost.status, 0);
  EXPECT_NE(noHost.output.find(kProxyNoHostText), std::string::npos) << noHost.output << Logs();
  EXPECT_NE(noHost.output.find("[08004]"), std::string::npos) << noHost.output;

  Outcome down = Isql("vtrfar", "select 1\n", ";ServerType=down");
  EXPECT_NE(down.status, 0);
  EXPECT_NE(down.output.find("127.0.0.3"), std::string::npos) << down.output << Logs();
  // The proxy's port query (5 s nominal, scaled to 1 s here) and nothing more.
  EXPECT_LT(down.seconds, 20.0 * bt::kSanitizerSlowdown) << down.output;
}

// 1,000 parameterised executes through the proxy: its resident set stays flat (a row set
// kept per execute would grow it by several MiB).
TEST_F(ProxySystemTest, ParameterisedExecutesLeaveTheProxyFlat) {
  if (access(kPython, X_OK) != 0 ||
      std::system((std::string(kPython) + " -c 'import pyodbc' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  // The sanitizer keeps freed memory in quarantine, which would grow the resident set of a
  // program that leaks nothing: the brokers and their agents run without one.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string saved = inherited ? inherited : "";
  if (VTR_SANITIZED) ut_SetEnv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0").c_str());
  StartAll();
  if (VTR_SANITIZED) ut_SetEnv("ASAN_OPTIONS", inherited ? saved.c_str() : nullptr);
  ASSERT_EQ(Isql("vtrdirect", "create table p (id integer, s varchar(5000))\n").status, 0);
  net_ConfigRead(brokers_.ClientSettings().c_str());
  RemoteConn held("far");  // keeps the proxy between the two runs
  ASSERT_EQ(held.code(), ERR_SUCCESS) << Logs();
  auto script = [&](int n) {
    bt::WriteFile(dir_ + "/p.py",
                  "import pyodbc\n"
                  "c = pyodbc.connect('DSN=vtrfar;UID=bob;PWD=pw', autocommit=True)\n"
                  "c.setencoding(encoding='utf-8')\n"
                  "cur = c.cursor()\n"
                  "for i in range(" + std::to_string(n) + "):\n"
                  "    cur.execute('insert into p values (?, ?)', i, 'x' * 4000)\n"
                  "cur.execute('select count(*) from p')\n"
                  "print('count', cur.fetchone()[0])\n"
                  "c.close()\n");
    return Run(std::string(kPython) + " " + dir_ + "/p.py");
  };
  Outcome warm = script(200);
  ASSERT_EQ(warm.status, 0) << warm.output << Logs();
  const pid_t proxy = OnlyProxy();
  ASSERT_NE(proxy, 0);
  const long before = bt::TwoBrokers::RssKiB(proxy);
  Outcome o = script(1000);
  ASSERT_EQ(o.status, 0) << o.output << Logs();
  EXPECT_NE(o.output.find("count 1200"), std::string::npos) << o.output;
  const long after = bt::TwoBrokers::RssKiB(proxy);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 1536) << "KiB before " << before << ", after " << after;
}

// The proxy's own listener: procedure 0 and the broker's procedures 4 to 7 over TCP are
// refused, from a client of this host too, and the proxy goes on serving its client.
TEST_F(ProxySystemTest, BrokerProceduresAreRefusedOverTcp) {
  StartAll();
  net_ConfigRead(brokers_.ClientSettings().c_str());
  RemoteConn held("far");
  ASSERT_EQ(held.code(), ERR_SUCCESS) << Logs();
  const uint16_t port = ProxyTcpPort();
  ASSERT_NE(port, 0) << brokers_.ProxyLog();
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(port);
  int sock = -1;
  RpcClient* cl = clnttcp_create(&in, VTR_PROGRAM, AGENT_VERSION, &sock, 0, 0);
  ASSERT_NE(cl, nullptr);
  for (uint32_t proc : {0u, uint32_t{AGENT_ALLOCENV}, uint32_t{AGENT_FREEENV}, uint32_t{AGENT_CONNECT},
                        uint32_t{AGENT_DISCONNECT}}) {
    int32_t st = clnt_call(cl, proc, xdr_void, nullptr, xdr_void, nullptr, timeval{10, 0});
    EXPECT_EQ(st, RPC_PROCUNAVAIL) << "procedure " << proc;
  }
  clnt_destroy(cl);
  EXPECT_NE(brokers_.ProxyLog().find("RPC_AllocEnv refused"), std::string::npos);
  CursorHandle c = held.Execute("select 2");
  ASSERT_NE(c, 0u) << Logs();
  int rows = 0;
  EXPECT_EQ(RemoteConn::Fetch(c, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, 1);
}

// --- this test as the client of the proxy: the remote driver in process -------------------

class ProxyClientTest : public ProxySystemTest, public ::testing::WithParamInterface<bool> {
 protected:
  void StartWithShowErrors(bool show) {
    bt::TwoBrokersSetup setup;
    setup.nearCommunications = show ? "ShowErrors = Yes\n" : "ShowErrors = No\n";
    StartAll(setup);
    ASSERT_EQ(Isql("vtrdirect",
                   "create table big as with recursive n(i) as (select 1 union all "
                   "select i + 1 from n where i < 2000) select i from n\n")
                  .status,
              0)
        << Logs();
    net_ConfigReset();
    net_ConfigRead(brokers_.ClientSettings().c_str());
  }
};

// The far agent killed in the middle of a fetch: 54 and 08S01 on that connection only; a
// second client of the same proxy goes on; the proxy's stderr line only with ShowErrors.
TEST_P(ProxyClientTest, FarAgentLostMidFetchFailsThatConnectionOnly) {
  const bool show = GetParam();
  StartWithShowErrors(show);
  RemoteConn first("far");
  ASSERT_EQ(first.code(), ERR_SUCCESS) << Logs();
  const std::vector<pid_t> firstAgents = bt::TwoBrokers::Children(brokers_.far_, "odbc_agent");
  ASSERT_EQ(firstAgents.size(), 1u) << Logs();
  RemoteConn second("far");
  ASSERT_EQ(second.code(), ERR_SUCCESS) << Logs();
  EXPECT_EQ(bt::TwoBrokers::Children(brokers_.near_, "proxy_agent").size(), 1u);

  CursorHandle c = first.Execute("select i from big order by i");
  ASSERT_NE(c, 0u) << Logs();
  int rows = 0;
  ASSERT_EQ(RemoteConn::Fetch(c, 100, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, 100);
  ASSERT_EQ(::kill(firstAgents[0], SIGKILL), 0);
  ASSERT_TRUE(bt::WaitFor([&] { return !bt::ProcessAlive(firstAgents[0]); }, 10000));

  const auto start = std::chrono::steady_clock::now();
  ErrorCode rc = ERR_SUCCESS;
  // Blocks the far agent had already sent may still be in transit: a bounded number.
  for (int i = 0; i < 50 && rc == ERR_SUCCESS; ++i) rc = RemoteConn::Fetch(c, 100, &rows);
  EXPECT_EQ(rc, ERR_08S01) << Logs();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::string errors = RemoteConn::Errors(c);
  EXPECT_NE(errors.find("[SQLSTATE:08S01]"), std::string::npos) << errors;

  CursorHandle other = second.Execute("select count(*) from big");
  ASSERT_NE(other, 0u) << RemoteConn::Errors(second.conn()) << Logs();
  EXPECT_EQ(RemoteConn::Fetch(other, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, 1);
  const bool shown = bt::WaitFor(
      [&] { return brokers_.near_.Output().find(kProxyNetErrorPrefix) != std::string::npos; },
      show ? 5000 : 500);
  EXPECT_EQ(shown, show) << brokers_.near_.Output();
}

INSTANTIATE_TEST_SUITE_P(ShowErrors, ProxyClientTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Yes" : "No";
                         });

// Scrolling is not the proxy's: slot 36 reaches the far agent, which answers as the direct
// road's agent does.
TEST_F(ProxySystemTest, ExtendedFetchIsAnsweredByTheFarAgent) {
  StartAll();
  ASSERT_EQ(Isql("vtrdirect", "create table s (k integer)\ninsert into s values (5)\n").status, 0);
  net_ConfigRead(brokers_.ClientSettings().c_str());
  ErrorCode codes[2] = {-1, -1};
  int32_t fetched[2] = {-1, -1};
  const char* roads[2] = {"far", "direct"};
  for (int r = 0; r < 2; ++r) {
    RemoteConn conn(roads[r]);
    ASSERT_EQ(conn.code(), ERR_SUCCESS) << Logs();
    CursorHandle c = conn.Execute("select k from s");
    ASSERT_NE(c, 0u);
    FetchBlock* block = nullptr;
    int32_t count = -1;
    codes[r] = RemoteOpTable.ExtendedFetch(c, &block, 1, &fetched[r], &count);
    FB_Free(&block);
  }
  EXPECT_EQ(codes[0], codes[1]);
  EXPECT_EQ(fetched[0], fetched[1]);
  EXPECT_EQ(brokers_.ProxyLog().find("select k from s"), std::string::npos)
      << "the proxy ran SQL of its own";
}

#ifdef VTR_ROAD_APP
// Positioned updates under values concurrency through the proxy answer as on the direct road:
// on a table with a timestamp holding a time of day, a change compares the columns the
// cursor read (the timestamp left out of the select is never compared).
TEST_F(ProxySystemTest, PositionedUpdatesUnderValuesConcurrencyAnswerAsTheDirectRoad) {
  StartAll();
  std::string outputs[2];
  const char* dsns[2] = {"vtrfar", "vtrdirect"};
  for (int r = 0; r < 2; ++r) {
    const Outcome o = Run(std::string(VTR_ROAD_APP) + " values 'DSN=" + dsns[r] +
                          ";UID=alice;PWD=" + kPassword + "'");
    EXPECT_EQ(o.status, 0) << o.output << Logs();
    outputs[r] = o.output;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  for (const char* line : {"values K, NAME update 1 rc=0 -", "values K, NAME update 2 rc=0 -",
                           "values K, NAME, TS update 1 rc=0 -"}) {
    EXPECT_NE(outputs[0].find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                           << outputs[0];
  }
}
#endif

// The ends of a far connection: the client's disconnect releases it at the far broker, which
// stops its agent; a proxy that is killed closes its TCP connection, which the far broker
// takes as the end of the connection; the near broker's stop ends the proxy's connections
// first, so the far agent goes too.
TEST_F(ProxySystemTest, NearEndsReachTheFarBroker) {
  StartAll();
  net_ConfigRead(brokers_.ClientSettings().c_str());
  auto farAgents = [&] { return bt::TwoBrokers::Children(brokers_.far_, "odbc_agent").size(); };
  auto farAgentsEnd = [&] {
    return bt::WaitFor([&] { return farAgents() == 0; }, bt::TwoBrokers::kAgentEndMs);
  };
  {
    RemoteConn conn("far");
    ASSERT_EQ(conn.code(), ERR_SUCCESS) << Logs();
    ASSERT_EQ(farAgents(), 1u);
    conn.Disconnect();
    EXPECT_TRUE(brokers_.far_.WaitLog("unmap carol@localhost.PROXY")) << Logs();
    EXPECT_TRUE(farAgentsEnd()) << Logs();
  }
  {
    RemoteConn held("far");
    ASSERT_EQ(held.code(), ERR_SUCCESS) << Logs();
    ASSERT_EQ(farAgents(), 1u);
    const pid_t proxy = OnlyProxy();
    ASSERT_NE(proxy, 0);
    ASSERT_EQ(::kill(proxy, SIGKILL), 0);
    EXPECT_TRUE(brokers_.far_.WaitLog("aborted carol@localhost.PROXY")) << Logs();
    EXPECT_TRUE(farAgentsEnd()) << Logs();
  }
  RemoteConn held("far");
  ASSERT_EQ(held.code(), ERR_SUCCESS) << Logs();
  ASSERT_EQ(farAgents(), 1u);
  const pid_t proxy = OnlyProxy();
  ASSERT_NE(proxy, 0);
  EXPECT_EQ(brokers_.near_.Stop(), 0) << Logs();
  EXPECT_TRUE(bt::WaitFor([&] { return !bt::ProcessAlive(proxy); }, bt::TwoBrokers::kAgentEndMs));
  EXPECT_TRUE(farAgentsEnd()) << Logs();
}

}  // namespace
}  // namespace vtr
