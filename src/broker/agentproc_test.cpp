// agentproc_test.cpp - agent command line, program path, hand-shake request and answer, and
// the task monitors with real child processes.
#include "broker/agentproc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "broker/agents.h"
#include "broker/broker_program.h"
#include "broker/broker_program_seams.h"
#include "broker/rulebook.h"
#include "util/env.h"

namespace vtr {
namespace {

// Checks the agent helpers in two ways: the text functions by input and expected output, and the
// task monitors with real child processes. The monitor tests share one fixture, which starts from
// an empty agent book and running monitors, and at the end kills the children, waits until none is
// watched and only then joins the threads. A killed child's end is heard on another thread, so the
// tests poll for it with a limit.
TEST(HandshakeTest, RequestNamesTheServedTransports) {
  EXPECT_EQ(HandshakeRequest(0), "udp");
  EXPECT_EQ(HandshakeRequest(BROKER_PROTO_TCP), "udp,tcp");
  EXPECT_EQ(HandshakeRequest(BROKER_PROTO_SPX), "udp,spx");
  EXPECT_EQ(HandshakeRequest(BROKER_PROTO_TCP | BROKER_PROTO_SPX), "udp,tcp,spx");
}

// An answer holds the token, the UDP port and then one item for each stream transport asked for,
// so the same third item lands in tcp or spx depending on the protocol bits.
TEST(HandshakeTest, Answers) {
  struct Case {
    const char* answer;
    uint32_t protocols;
    bool ok;
    uint32_t token;
    uint16_t udp, tcp, spx;
  };
  const Case cases[] = {
      {"12345,4000,4001", BROKER_PROTO_TCP, true, 12345, 4000, 4001, 0},
      {"1, 4000 , 4001,4002", BROKER_PROTO_TCP | BROKER_PROTO_SPX, true, 1, 4000, 4001, 4002},
      {"1,4000,4002", BROKER_PROTO_SPX, true, 1, 4000, 0, 4002},  // SPX only: third is SPX
      {"0,4000,4001", BROKER_PROTO_TCP, true, 0, 4000, 4001, 0},
      // A failed transport is "4294967295": never stored as 65535.
      {"1,4000,4294967295", BROKER_PROTO_TCP, true, 1, 4000, 0, 0},
      {"1,4294967295,4001", BROKER_PROTO_TCP, false, 1, 0, 0, 0},  // failed UDP fails
      {"1,65536,4001", BROKER_PROTO_TCP, false, 1, 0, 0, 0},
      {"1,-5,4001", BROKER_PROTO_TCP, false, 1, 0, 0, 0},
      {"1,40x0,4001", BROKER_PROTO_TCP, false, 1, 0, 0, 0},
      {"1", BROKER_PROTO_TCP, false, 1, 0, 0, 0},
      {"", BROKER_PROTO_TCP, false, 0, 0, 0, 0},
      {"1,4000", BROKER_PROTO_TCP, true, 1, 4000, 0, 0},  // missing TCP item: 0
  };
  for (const Case& c : cases) {
    // 99 is a token no row expects, so a parse that succeeds without setting the token fails the
    // comparison below.
    uint32_t token = 99;
    AgentPorts ports;
    EXPECT_EQ(ParseHandshakeAnswer(c.answer, c.protocols, &token, &ports), c.ok) << c.answer;
    // For a refused answer only the return value is compared; the token and ports of those rows
    // are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(token, c.token) << c.answer;
    EXPECT_EQ(ports.udp, c.udp) << c.answer;
    EXPECT_EQ(ports.tcp, c.tcp) << c.answer;
    EXPECT_EQ(ports.spx, c.spx) << c.answer;
  }
}

TEST(AgentCommandTest, ArgvAndPath) {
  AgentSection s;
  s.name = "Oracle RO";
  s.program = std::string("bin\\oracle_agent");
  s.commandLine = std::string("+loglevel 7 'two words'");
  std::vector<std::string> argv;
  ASSERT_TRUE(AgentArgv(s, true, 321, &argv));
  EXPECT_EQ(argv, (std::vector<std::string>{"Oracle RO", "+debug", "+internal", "321", "+loglevel",
                                            "7", "two words"}));
  ASSERT_TRUE(AgentArgv(s, false, 321, &argv));
  // The second call reuses the vector of the first: were the words appended instead of replaced,
  // argv[1] would still be "+debug".
  EXPECT_EQ(argv[1], "+internal");
  EXPECT_EQ(AgentProgramPath(s, "/opt/vtr"), "/opt/vtr/bin/oracle_agent");
  s.program = std::string("/usr/lib/Vtr/Agent");
  EXPECT_EQ(AgentProgramPath(s, "/opt/vtr"), "/usr/lib/Vtr/Agent");  // case kept
  s.program = std::string(2000, 'x');
  EXPECT_EQ(AgentProgramPath(s, "/opt"), "");
  s.commandLine = std::string(1100, 'y');
  EXPECT_FALSE(AgentArgv(s, false, 1, &argv));
}

TEST(ProgramTest, ProtocolsAndCommandLine) {
  EXPECT_EQ(ParseProtocols("TCP"), BROKER_PROTO_TCP);
  EXPECT_EQ(ParseProtocols("spx"), BROKER_PROTO_SPX);
  EXPECT_EQ(ParseProtocols("tcp, Spx, DECNET"),
            BROKER_PROTO_TCP | BROKER_PROTO_SPX | BROKER_PROTO_DECNET);
  EXPECT_EQ(ParseProtocols("ipx"), 0u);
  // Only the text from the last semicolon on is dropped; the earlier semicolon and the blank
  // before the cut stay.
  EXPECT_EQ(CutAtLastSemicolon("+debug ; +loglevel 3 ; note"), "+debug ; +loglevel 3 ");
  EXPECT_EQ(CutAtLastSemicolon("+debug"), "+debug");
}

// Real processes: /bin/sleep stands in for agents.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAgentBook();
    ASSERT_EQ(InitTaskMonitors(), 0);
    InitStartupIdentity(&identity_);
  }
  // The order matters: the monitors' threads report deaths to the agent book, so they are joined
  // before the book is emptied for the next test.
  void TearDown() override {
    TerminateAllAgents();
    WaitEmpty();
    StopTaskMonitors();
    ResetAgentBook();
  }
  // Uses EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value;
  // after a failed spawn the caller sees the failure recorded here.
  pid_t Spawn() {
    pid_t pid = 0;
    EXPECT_EQ(
        SpawnProcess("/bin/sleep", {"sleep", "30"}, ut_EnvCopy(), nullptr, "t", identity_, &pid),
        0);
    return pid;
  }
  // Gives up after 500 rounds of 10 ms, about 5 seconds, so a death that is never reported fails
  // the test rather than hanging it.
  static bool WaitEmpty() {
    for (int i = 0; i < 500; ++i) {
      if (MonitoredProcessCount() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string ReadStatus(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  LogonIdentity identity_;
};

// One monitor holds 63 processes: the count stays at 1 up to there, and the 64th needs a second.
TEST_F(MonitorTest, SixtyFourthProcessStartsASecondMonitor) {
  for (int i = 0; i < 63; ++i) Spawn();
  EXPECT_EQ(MonitorCount(), 1);
  Spawn();
  EXPECT_EQ(MonitorCount(), 2);
  EXPECT_EQ(MonitoredProcessCount(), 64);
  TerminateAllAgents();
  EXPECT_TRUE(WaitEmpty());
}

TEST_F(MonitorTest, TokenZeroKillIsHardAndASecondKillDoesNothing) {
  pid_t pid = Spawn();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(IsProcessRunning(pid));
  EXPECT_EQ(KillAgent(pid), 0);  // token 0: the hard stop
  // Either half may be true: the child can already have ended and been forgotten by the time this
  // line runs.
  EXPECT_TRUE(StopRequested(pid) || !IsProcessRunning(pid));
  EXPECT_EQ(KillAgent(pid), 0);
  EXPECT_TRUE(WaitEmpty());
  EXPECT_EQ(KillAgent(pid), 0);  // no longer watched
  // Unlike KillAgent, the hard stop reports a process that is not watched as an error.
  EXPECT_EQ(TaskKill(pid), -1);
}

TEST_F(MonitorTest, LoggedOnIdentityIsTakenOrNothingRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
  LogonIdentity client;
  client.loggedOn = true;
  client.user = "client";
  client.uid = 4242;
  client.gid = 4242;
  client.token = SpawnIdentity{4242, 4242, {4242}};
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess("/bin/sleep", {"sleep", "30"}, {}, nullptr, "t", client, &pid), 0);
  const std::string status = ReadStatus(pid);
  // The four numbers are the real, effective, saved and file system uid; all must have changed, or
  // the child could switch back.
  EXPECT_NE(status.find("Uid:\t4242\t4242\t4242\t4242"), std::string::npos) << status;
  EXPECT_NE(status.find("Groups:\t4242"), std::string::npos) << status;
  TerminateAllAgents();
  ASSERT_TRUE(WaitEmpty());
  // A gid the kernel refuses: the child ends before exec, no process is left watched.
  client.token.gid = static_cast<gid_t>(-1);
  // Cleared so that the check below shows a failed spawn hands out no pid.
  pid = 0;
  EXPECT_EQ(SpawnProcess("/bin/sleep", {"sleep", "30"}, {}, nullptr, "t", client, &pid), -1);
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(MonitoredProcessCount(), 0);
}

TEST_F(MonitorTest, MissingProgramFailsAtOnce) {
  pid_t pid = 0;
  EXPECT_EQ(SpawnProcess("/nonexistent/agent", {"x"}, {}, nullptr, "t", identity_, &pid), -1);
  // No waiting here: the failed exec must be known, and nothing left watched, when SpawnProcess
  // returns.
  EXPECT_EQ(MonitoredProcessCount(), 0);
}

}  // namespace
}  // namespace vtr
