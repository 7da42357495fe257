// tools_system_test.cpp - vtrshut and rulecheck against a real vtrbroker on 127.0.0.1 with
// real odbc_agent processes on SQLite: listing, killing and shutting down through the tool
// with the broker's state checked after each step, the broker's refusals of hosts and users,
// attacks on the broker's control procedure over its TCP listener, and rulecheck passing the
// rulebooks these tests run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "rpc/svc_testutil.h"
#include "tools/tools_testutil.h"
#include "wire/broker_records.h"

namespace vtr {
namespace bt {
namespace {

// The [Security] lines of a broker that this user may start, with the given control lists.
std::string Security(const std::string& shutdownFrom, const std::string& shutdownBy) {
  return "StartupBy = " + UserName() + "\nShutdownFrom = " + shutdownFrom +
         "\nShutdownBy = " + shutdownBy + "\n";
}

class ToolsSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(broker_.Dir().empty());
    work_ = tt::TempDir();
    ASSERT_FALSE(work_.empty());
    ::chmod(work_.c_str(), 0755);
  }
  void TearDown() override { tt::RemoveTree(work_); }

  // A rulebook whose server type "sqlite" starts one odbc_agent per connection.
  Rulebook SqliteBook(const std::string& security = "") {
    const std::string agent = ProgramPath("odbc_agent");
    const std::string driver = odbcini_SqliteDriverPath();
    EXPECT_FALSE(agent.empty()) << "odbc_agent is not built";
    EXPECT_FALSE(driver.empty()) << "the SQLite ODBC driver is not installed";
    const std::string dir = broker_.Dir();
    WriteFile(dir + "/odbcinst.ini", "[SQLite3]\nDriver = " + driver + "\n");
    WriteFile(dir + "/odbc.ini", "[vtrtest]\nDriver = SQLite3\nDatabase = " + dir + "/test.db\n");
    Rulebook book;
    book.security = security;
    book.communications = "BrokerTimeout = 20\n";
    book.mappings = "sqlite = accept ODBC SQLite\n";
    book.sections = "[ODBC SQLite]\nProgram = " + agent +
                    "\nEnvironment = odbc\nDatabase = vtrtest\nReUse = never\n\n"
                    "[Environment odbc]\nODBCSYSINI = " + dir + "\nODBCINI = " + dir +
                    "/odbc.ini\n";
    return book;
  }
  ConnectOutcome ConnectAs(Client& client, const std::string& user) {
    ConnectRequest rq;
    rq.domain = "sqlite";
    rq.database = "ignored";
    rq.user = user;
    rq.password = "";
    rq.application = "isql";
    return client.Connect(rq);
  }
  // vtrshut on the broker's rulebook (a readable copy, for runs as another user).
  tt::RunOutcome Vtrshut(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    const std::string book = work_ + "/vtrbroker.ini";
    tt::WriteText(book, ReadFile(broker_.RulebookPath()));
    ::chmod(book.c_str(), 0644);
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {VTR_VTRSHUT_EXE, "-c", book});
    argv.insert(argv.end(), args.begin(), args.end());
    return tt::RunProgram(argv, work_, {"LC_ALL=C", "TZ=UTC"});
  }

  Broker broker_;
  std::string work_;
};

TEST_F(ToolsSystemTest, ListKillAndShutDownARunningBroker) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectOutcome a = ConnectAs(client, "alice");
  ConnectOutcome b = ConnectAs(client, "bob");
  ASSERT_EQ(a.status, 0) << a.message << broker_.Log();
  ASSERT_EQ(b.status, 0) << b.message << broker_.Log();
  ControlOutcome info = client.GetInfo(2 | 4);
  ASSERT_EQ(info.agents.size(), 2u);
  const pid_t first = info.agents[0].pid, second = info.agents[1].pid;

  // The listing names both agents and their users.
  tt::RunOutcome list = Vtrshut({"-s"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.rfind("SVPID SVTYPE  MACHINE", 0), 0u) << list.out;
  for (pid_t pid : {first, second}) {
    char start[16];
    std::snprintf(start, sizeof start, "\n%5d sqlite ", static_cast<int>(pid));
    EXPECT_NE(list.out.find(start), std::string::npos) << list.out;
  }
  EXPECT_NE(list.out.find(" isql     ignored  alice "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" isql     ignored  bob "), std::string::npos) << list.out;

  // One agent stopped; the other and the broker go on.
  tt::RunOutcome kill = Vtrshut({"-k", std::to_string(first), "999999"});
  EXPECT_EQ(kill.status, 2) << kill.err;
  EXPECT_NE(kill.err.find("There is no database agent with svid 999999 running."),
            std::string::npos)
      << kill.err;
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(first); }, 15000)) << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("agent gone (pid=" + std::to_string(first) + ")"));
  EXPECT_TRUE(WaitFor([&] { return client.GetInfo(2).agents.size() == 1; }, 10000));
  EXPECT_TRUE(ProcessAlive(second));
  ControlOutcome left = client.GetInfo(2);
  ASSERT_EQ(left.agents.size(), 1u);
  EXPECT_EQ(left.agents[0].pid, second);

  // The immediate shutdown ends the broker and its last agent.
  tt::RunOutcome stop = Vtrshut({"-fy"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_NE(stop.err.find("Shutdown begun: the broker stops its agents and ends"),
            std::string::npos)
      << stop.err;
  EXPECT_EQ(broker_.WaitExit(15000), 0) << broker_.Log();
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(second); }, 15000));
  EXPECT_TRUE(broker_.WaitLog("immediate shutdown request received from " + UserName() + "@"));
}

TEST_F(ToolsSystemTest, GracefulShutdownWithoutAgentsEndsTheBroker) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  tt::RunOutcome stop = Vtrshut({});  // no terminal: no question
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "There are no database agents running.\n");
  EXPECT_NE(stop.err.find("Shutdown begun: the broker ends when its last agent ends"),
            std::string::npos)
      << stop.err;
  EXPECT_EQ(stop.err.find("Waiting"), std::string::npos) << "no terminal, no wait: " << stop.err;
  EXPECT_EQ(broker_.WaitExit(15000), 0) << broker_.Log();
}

// On a terminal vtrshut waits for the broker that a graceful shutdown leaves running until
// its last agent ends: up to its bound, saying that the broker still runs, and, when the
// agent ends within it, saying that the broker has ended.
TEST_F(ToolsSystemTest, GracefulShutdownOnATerminalWaitsForTheEnd) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectOutcome a = ConnectAs(client, "alice");
  ASSERT_EQ(a.status, 0) << a.message << broker_.Log();
  const pid_t agent = client.GetInfo(2).agents.at(0).pid;
  const std::string book = work_ + "/vtrbroker.ini";
  tt::WriteText(book, ReadFile(broker_.RulebookPath()));
  const std::vector<std::string> argv = {VTR_VTRSHUT_EXE, "-c", book, "-y"};

  // The agent stays: the wait (its bound cut to a quarter) ends with the broker running.
  tt::RunOutcome bounded = tt::RunOnTerminal(argv, work_, {"LC_ALL=C", "VTR_TIMEOUT_SCALE=25"},
                                             "", "", false);
  EXPECT_EQ(bounded.status, 0) << bounded.out;
  const size_t begun = bounded.out.find("Shutdown begun: the broker ends when its last agent ends");
  const size_t runs =
      bounded.out.find("The broker still runs with 1 agent(s); it ends when its last agent ends");
  EXPECT_NE(begun, std::string::npos) << bounded.out;
  EXPECT_NE(runs, std::string::npos) << bounded.out;
  EXPECT_LT(begun, runs) << bounded.out;
  EXPECT_TRUE(broker_.WaitLog("shutdown mode initiated by " + UserName() + "@"));
  EXPECT_EQ(broker_.WaitExit(0), -1) << "the broker ended with an agent left";

  // Asked again, and the agent ends while vtrshut waits: it says the broker has ended.
  std::thread end([&] {
    // Once the second request is in the log (the first one's line is there already).
    WaitFor([&] {
      const std::string log = broker_.Log();
      const std::string line = "shutdown mode initiated by";
      const size_t first = log.find(line);
      return first != std::string::npos && log.find(line, first + 1) != std::string::npos;
    }, 30000);
    ::kill(agent, SIGKILL);
  });
  tt::RunOutcome waited = tt::RunOnTerminal(argv, work_, {"LC_ALL=C"}, "", "", false);
  end.join();
  EXPECT_EQ(waited.status, 0) << waited.out;
  const size_t waiting = waited.out.find("Waiting up to 30 s for the broker to end");
  const size_t ended = waited.out.find("The broker has ended");
  EXPECT_NE(waiting, std::string::npos) << waited.out;
  EXPECT_NE(ended, std::string::npos) << waited.out << broker_.Log();
  EXPECT_LT(waiting, ended) << waited.out;
  EXPECT_EQ(broker_.WaitExit(15000), 0) << broker_.Log();
}

// Without -h vtrshut asks the broker where the rulebook says it listens, not another
// broker of this host.
TEST_F(ToolsSystemTest, VtrshutAsksAtTheRulebooksAddress) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  const std::string book = work_ + "/elsewhere.ini";
  std::string text = ReadFile(broker_.RulebookPath());
  const std::string here = "IPAddress = 127.0.0.1";
  ASSERT_NE(text.find(here), std::string::npos) << text;
  text.replace(text.find(here), here.size(), "IPAddress = 127.0.0.2");
  tt::WriteText(book, text);
  tt::RunOutcome elsewhere =
      tt::RunProgram({VTR_VTRSHUT_EXE, "-c", book, "-s"}, work_, {"LC_ALL=C"});
  EXPECT_EQ(elsewhere.status, 1) << elsewhere.out << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("Unable to contact the request broker on 127.0.0.2"),
            std::string::npos)
      << elsewhere.err;
  EXPECT_EQ(elsewhere.out, "") << "another broker answered";
  // -h still names the host to ask.
  tt::RunOutcome named =
      tt::RunProgram({VTR_VTRSHUT_EXE, "-c", book, "-h", "127.0.0.1", "-s"}, work_, {"LC_ALL=C"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "There are no database agents running.\n");
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);

  // A broker on 127.0.0.2 is reached from its rulebook alone.
  Rulebook other = SqliteBook();
  other.ipAddress = "127.0.0.2";
  ASSERT_TRUE(broker_.Start(other, 30)) << broker_.Output();
  // In the foreground the broker said where it listens.
  EXPECT_TRUE(WaitFor([&] { return broker_.Output().find("\nvtrbroker: up on") != std::string::npos ||
                                  broker_.Output().rfind("vtrbroker: up on", 0) == 0; },
                      10000));
  EXPECT_NE(broker_.Output().find("vtrbroker: up on 127.0.0.2, UDP port " +
                                  std::to_string(broker_.UdpPort()) + ", TCP port "),
            std::string::npos)
      << broker_.Output();
  EXPECT_NE(broker_.Output().find(", log " + broker_.Dir() + "/broker.log\n"), std::string::npos)
      << broker_.Output();
  tt::RunOutcome there = Vtrshut({"-s"});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, "There are no database agents running.\n");
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
}

TEST_F(ToolsSystemTest, RefusedUserAndHostGetTheBrokersRefusal) {
  const std::string local = "localhost,127\\.0\\.0\\.1";
  ASSERT_TRUE(broker_.Start(SqliteBook(Security(local, "somebody-else")), 30))
      << broker_.Output();
  tt::RunOutcome stop = Vtrshut({"-fy"});
  EXPECT_EQ(stop.status, 2);
  EXPECT_NE(stop.err.find("Unable to perform a shutdown (You are not authorized to initiate "
                          "shutdown)"),
            std::string::npos)
      << stop.err;
  EXPECT_EQ(broker_.WaitExit(300), -1) << "the broker went down for a refused user";
  EXPECT_EQ(Vtrshut({"-s"}).status, 0) << "the host is admitted to the listing";
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);

  // The admitted user's name sent by another account is refused: the broker asks the
  // kernel whose socket it is.
  ASSERT_TRUE(broker_.Start(SqliteBook(Security(local, UserName())), 30))
      << broker_.Output();
  if (::geteuid() == 0) {
    tt::RunOutcome other = Vtrshut(
        {"-fy"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_NE(other.err.find("You are not authorized to initiate shutdown"), std::string::npos)
        << other.err;
    EXPECT_EQ(broker_.WaitExit(300), -1) << "the broker went down for another account";
  }
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);

  ASSERT_TRUE(broker_.Start(SqliteBook(Security("some-other-host", ".*")), 30))
      << broker_.Output();
  tt::RunOutcome list = Vtrshut({"-s"});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("Unable to get connection information (You are not authorized to "
                          "initiate shutdown)"),
            std::string::npos)
      << list.err;
  EXPECT_EQ(list.out, "");
  tt::RunOutcome kill = Vtrshut({"-k", "1"});
  EXPECT_EQ(kill.status, 1) << kill.err;
  tt::RunOutcome down = Vtrshut({"-y"});
  EXPECT_EQ(down.status, 2) << down.err;
  EXPECT_EQ(broker_.WaitExit(300), -1) << "the broker went down for a refused host";
  EXPECT_TRUE(broker_.WaitLog("rejected getinfo request from"));
}

// One raw call of procedure 6 over a new TCP connection: the reply record, or empty when
// the broker answered nothing within the wait.
std::vector<char> RawControlCall(uint16_t tcpPort, const test::Frame& body, int waitMs = 5000) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(tcpPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<char> reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::vector<char> record = body.Record();
    if (::send(s, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size()))
      reply = test::ReadRecord(s, waitMs);
  }
  ::close(s);
  return reply;
}

// A request of kind 9: the kind and its 512 characters, one word each.
test::Frame UnknownKind(test::Frame frame) {
  frame.Word(9);
  for (size_t i = 0; i < CONTROL_RAW_SIZE; ++i) frame.Word('A');
  return frame;
}

TEST_F(ToolsSystemTest, ControlListenerWithstandsHostileRequests) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ASSERT_EQ(ConnectAs(client, "alice").status, 0) << broker_.Log();
  const uint16_t tcp = client.TcpPort();
  auto call = [](uint32_t xid) { return test::Frame::Call(xid, 300272, 1, RPC_BrokerControl); };
  struct Case {
    const char* what;
    test::Frame frame;
    int32_t acceptStat;     // 0 success, 4 garbage arguments
    int32_t firstResult[2];  // kind and status of a successful reply (-1: not checked)
  };
  const std::string forged = "root\x1b[2J\nfake entry";
  const std::vector<Case> cases = {
      {"a user name longer than any record", call(1).Word(2).Word(0).Word(1).Word(0xFFFFFFF0u),
       4, {-1, -1}},
      {"a user name cut short", call(2).Word(2).Word(0).Word(1).Word(64).Word(0x41414141u), 4,
       {-1, -1}},
      {"a name that is not the caller's", call(3).Word(2).Word(0).Word(2).Opaque(forged + '\0'), 0,
       {2, 66}},
      {"an agent id nobody has", call(4).Word(2).Word(-7).Word(2).Opaque(UserName() + '\0'), 0,
       {2, 15}},
      {"an unknown kind", UnknownKind(call(5)), 0, {9, -1}},
      {"every flag of the listing", call(6).Word(1).Word(0).Word(0xFFFF), 0, {1, 0}},
      {"a selector the broker has not", call(7).Word(1).Word(5).Word(7), 0, {1, 15}},
      {"an unknown opcode for the broker", call(8).Word(2).Word(0).Word(77).Opaque(UserName() + '\0'),
       0, {2, 0}},
  };
  for (const Case& c : cases) {
    std::vector<char> record = RawControlCall(tcp, c.frame);
    ASSERT_FALSE(record.empty()) << c.what << "\n" << broker_.Log();
    test::Reply r = test::ParseReply(record.data(), record.size());
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.acceptStat, c.acceptStat) << c.what;
    if (c.firstResult[0] >= 0) {
      ASSERT_GE(r.results.size(), 4u) << c.what;
      uint32_t kind = 0;
      std::memcpy(&kind, r.results.data(), 4);
      EXPECT_EQ(static_cast<int32_t>(ntohl(kind)), c.firstResult[0]) << c.what;
    }
    if (c.firstResult[1] >= 0) {
      ASSERT_GE(r.results.size(), 8u) << c.what;
      uint32_t status = 0;
      std::memcpy(&status, r.results.data() + 4, 4);
      EXPECT_EQ(static_cast<int32_t>(ntohl(status)), c.firstResult[1]) << c.what;
    }
  }
  // A record that announces more than the broker takes is dropped with its connection.
  {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const uint32_t mark = htonl(0x7FFFFFF0u);
    ::send(s, &mark, 4, MSG_NOSIGNAL);
    EXPECT_TRUE(test::ReadRecord(s, 5000).empty());
    ::close(s);
  }
  // The forged name cannot write log lines of its own.
  EXPECT_TRUE(broker_.WaitLog("rejected shutdown request from root"));
  EXPECT_EQ(broker_.Log().find("\nfake entry"), std::string::npos) << broker_.Log();
  // The broker serves on: the tool still lists the agent, and the agent still runs.
  tt::RunOutcome list = Vtrshut({"-s"});
  EXPECT_EQ(list.status, 0) << list.err << broker_.Log();
  EXPECT_NE(list.out.find(" alice "), std::string::npos) << list.out;
  EXPECT_EQ(broker_.WaitExit(200), -1);
}

TEST_F(ToolsSystemTest, RulecheckPassesTheRulebooksTheseTestsRun) {
  ASSERT_TRUE(broker_.Start(SqliteBook(), 30)) << broker_.Output();
  tt::RunOutcome o =
      tt::RunProgram({VTR_RULECHECK_EXE, broker_.RulebookPath()}, work_, {"LC_ALL=C"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find(": 1 mapping rule and 1 agent section checked, nothing found\n"),
            std::string::npos)
      << o.out << ReadFile(broker_.RulebookPath());
  EXPECT_EQ(o.out.find("**"), std::string::npos) << o.out;
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
