// broker_system_test.cpp - vtrbroker end to end: the real broker in the foreground with a
// fixture rulebook, real agent processes, clients of its program over UDP and TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"
#include "platform/spawn.h"
#include "platform/testing/test_clock.h"
#include "util/env.h"

namespace vtr {
namespace bt {
namespace {

// Whether a process sleeps (state S) with no signal pending for it or its threads.
bool SleepsWithNothingPending(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  bool sleeping = false;
  int pendingFields = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("State:\t", 0) == 0) sleeping = line.size() > 7 && line[7] == 'S';
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::strtoull(line.c_str() + 7, nullptr, 16) != 0) return false;
      ++pendingFields;
    }
  }
  return sleeping && pendingFields == 2;
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ProgramPath("vtrbroker").empty());
    ASSERT_FALSE(broker_.Dir().empty());
  }
  // The body of the stopped agent's case, on a test clock or (null) the real one.
  void StoppedAgentDelaysNoOtherClient(test::TestClock* clock);
  Broker broker_;
};

// ---- the main road -----------------------------------------------------------------------

TEST_F(BrokerTest, ConnectCallReleaseStopsTheTestAgent) {
  Rulebook book;
  book.mappings = "test = accept Test Agent\n";
  book.sections =
      "[Test Agent]\nProgram = " + ProgramPath("test_agent") + "\nReUse = ifsame user\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output() << broker_.Log();

  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectOutcome c = client.Connect(ConnectRequest{});
  ASSERT_TRUE(c.called);
  ASSERT_EQ(c.status, 0) << c.message << "\n" << broker_.Log();
  EXPECT_FALSE(c.hasMessage);
  EXPECT_NE(c.port, 0);
  EXPECT_NE(c.connectionId, 0u);

  // The client talks to its agent directly.
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(AgentQuery(c.port, c.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows, 2);

  ControlOutcome info = client.GetInfo(2 | 4);
  ASSERT_TRUE(info.called);
  ASSERT_EQ(info.agents.size(), 1u);
  const pid_t agentPid = info.agents[0].pid;
  EXPECT_EQ(info.agents[0].section, "Test Agent");
  EXPECT_EQ(info.agents[0].tcp, c.port);
  ASSERT_EQ(info.agents[0].users.size(), 1u);
  EXPECT_EQ(info.agents[0].users[0], "alice");
  // The machine is the caller's own (confirmed) name, never what the client sent.
  EXPECT_NE(info.agents[0].machines[0], "forged-name");
  EXPECT_TRUE(ProcessAlive(agentPid));

  int32_t status = -1;
  ASSERT_TRUE(client.Release(c.connectionId, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(agentPid); }, 10000)) << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("ended (exit 0)")) << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("unmap alice@"));
  // A second release of the same id is unknown.
  ASSERT_TRUE(client.Release(c.connectionId, &status));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(broker_.Log().find("s3cr3t-Pw"), std::string::npos) << "a password reached the log";
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
}

// ---- fixtures of the scripted agent ------------------------------------------------------

class FakeAgentTest : public BrokerTest {
 protected:
  // One section "Fake" for domain "test" with the given extra keys and environment lines.
  bool StartWith(const std::string& extra, const std::string& env,
                 const std::string& requestBroker = "", int scale = 5,
                 const std::string& communications = "") {
    Rulebook book;
    book.requestBroker = requestBroker;
    book.communications = communications;
    book.mappings = "test = accept Fake\n";
    book.sections = FakeSection("Fake", extra, env, broker_.Marker());
    bool ok = broker_.Start(book, scale);
    if (ok) ok = client_.Open(broker_.UdpPort());
    return ok;
  }
  std::vector<pid_t> Started() const { return PidsInMarker(broker_.Marker(), "started"); }
  std::vector<pid_t> Stopped() const { return PidsInMarker(broker_.Marker(), "stopped"); }
  ConnectOutcome ConnectAs(const std::string& user, bool readonly = false) {
    ConnectRequest rq;
    rq.user = user;
    rq.readonly = readonly;
    return client_.Connect(rq);
  }
  Client client_;
};

TEST_F(FakeAgentTest, ReuseIfSameUserSharesOnlyBetweenTheSameUser) {
  ASSERT_TRUE(StartWith("ReUse = ifsame user", "")) << broker_.Output();
  ConnectOutcome a1 = ConnectAs("alice");
  ConnectOutcome a2 = ConnectAs("alice");
  ConnectOutcome b1 = ConnectAs("bob");
  ASSERT_EQ(a1.status, 0) << a1.message;
  ASSERT_EQ(a2.status, 0) << a2.message;
  ASSERT_EQ(b1.status, 0) << b1.message;
  EXPECT_EQ(a1.port, a2.port);
  EXPECT_NE(a1.port, b1.port);
  EXPECT_EQ(Started().size(), 2u);
  EXPECT_TRUE(broker_.WaitLog("found reuse pid="));
  ControlOutcome info = client_.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 2u);
  // Newest first: bob's agent, then alice's with two connections; no connections listed.
  EXPECT_EQ(info.agents[0].connections, 1);
  EXPECT_EQ(info.agents[1].connections, 2);
  EXPECT_TRUE(info.agents[0].users.empty());
}

TEST_F(FakeAgentTest, UptoTwoStartsAnotherAgentForTheThird) {
  ASSERT_TRUE(StartWith("ReUse = always upto 2", "")) << broker_.Output();
  std::vector<uint16_t> ports;
  for (const char* user : {"a", "b", "c"}) {
    ConnectOutcome c = ConnectAs(user);
    ASSERT_EQ(c.status, 0) << c.message;
    ports.push_back(c.port);
  }
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
  EXPECT_EQ(Started().size(), 2u);
}

TEST_F(FakeAgentTest, MaxAgentsRefusesTheSecondAgent) {
  ASSERT_TRUE(StartWith("ReUse = never", "", "MaxAgents = 1")) << broker_.Output();
  ConnectOutcome c1 = ConnectAs("alice");
  ASSERT_EQ(c1.status, 0) << c1.message;
  ConnectOutcome c2 = ConnectAs("alice");
  EXPECT_EQ(c2.status, 53);
  EXPECT_EQ(c2.message, "exceeded maximum number of agent processes");
  EXPECT_EQ(Started().size(), 1u);
  // When the agent has gone, the slot is free again.
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(c1.connectionId, &status));
  ASSERT_TRUE(
      WaitFor([&] { return broker_.Log().find("agent gone") != std::string::npos; }, 10000));
  ConnectOutcome c3 = ConnectAs("alice");
  EXPECT_EQ(c3.status, 0) << c3.message;
}

TEST_F(FakeAgentTest, MaxConnectionsRefuses) {
  ASSERT_TRUE(StartWith("ReUse = always", "", "MaxConnections = 2\nMaxConnectionsPerPeer = 3"))
      << broker_.Output();
  EXPECT_EQ(ConnectAs("a").status, 0);
  EXPECT_EQ(ConnectAs("b").status, 0);
  ConnectOutcome c = ConnectAs("c");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "exceeded maximum number of allowed connections");
}

// The shipped sample rulebook bounds what peers can make the broker start: its MaxAgents and
// MaxConnections lines, as they stand, hold in the real broker (each request from another
// user would start an agent of its own). This test is one peer: the shares of one peer are
// raised to the totals here (the next test holds them).
TEST_F(FakeAgentTest, SampleRulebookBoundsAgentsAndConnections) {
  std::istringstream sample(ReadFile(VTR_SAMPLE_RULEBOOK));
  std::string limits;
  long maxAgents = 0, maxConnections = 0;
  for (std::string line; std::getline(sample, line);) {
    if (line.rfind("MaxAgents", 0) == 0 || line.rfind("MaxConnections", 0) == 0) {
      limits += line + "\n";
      long* into = line[3] == 'A' ? &maxAgents : &maxConnections;
      *into = std::strtol(line.c_str() + line.find('=') + 1, nullptr, 10);
    }
  }
  ASSERT_GT(maxAgents, 0) << "the sample leaves MaxAgents unlimited";
  ASSERT_GT(maxConnections, 0) << "the sample leaves MaxConnections unlimited";
  ASSERT_LE(maxAgents, 64);
  limits += "MaxAgentsPerPeer = " + std::to_string(maxAgents) +
            "\nMaxConnectionsPerPeer = " + std::to_string(maxConnections) + "\n";
  ASSERT_TRUE(StartWith("ReUse = ifsame user", "", limits)) << broker_.Output();
  for (long i = 0; i < maxAgents; ++i) {
    ConnectOutcome c = ConnectAs("user" + std::to_string(i));
    ASSERT_EQ(c.status, 0) << i << ": " << c.message;
  }
  ConnectOutcome over = ConnectAs("one-more");
  EXPECT_EQ(over.status, 53);
  EXPECT_EQ(over.message, "exceeded maximum number of agent processes");
  EXPECT_EQ(Started().size(), static_cast<size_t>(maxAgents));
  // The agents' own users fill the connections up to their bound, and no further.
  for (long i = maxAgents; i < maxConnections; ++i) {
    ConnectOutcome c = ConnectAs("user" + std::to_string(i % maxAgents));
    ASSERT_EQ(c.status, 0) << i << ": " << c.message;
  }
  over = ConnectAs("user0");
  EXPECT_EQ(over.status, 53);
  EXPECT_EQ(over.message, "exceeded maximum number of allowed connections");
}

// No peer holds what everyone shares: one local user (the test's) that opens connections
// and starts agents without end gets its share of the sample's MaxConnections and MaxAgents
// (a quarter each, no key set), each refusal naming the key; another user's client is served
// at once beside it, and so is a fresh client of the first user once it gave some back.
TEST_F(FakeAgentTest, OnePeerGetsItsShareOfConnectionsAndAgents) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's client needs root to be made";
  ASSERT_TRUE(StartWith("ReUse = ifsame user", "", "MaxAgents = 16\nMaxConnections = 64"))
      << broker_.Output();
  std::vector<ConnectOutcome> held;
  ConnectOutcome refused;
  for (int i = 0; i < 64 && refused.status != 53; ++i) {
    ConnectOutcome c = ConnectAs("user" + std::to_string(i));  // a new agent each
    if (c.status == 0) held.push_back(c); else refused = c;
  }
  EXPECT_EQ(held.size(), 4u) << broker_.Log();
  EXPECT_EQ(refused.message,
            "exceeded this peer's share of agent processes (MaxAgentsPerPeer = 4)");
  for (int i = 0; i < 64 && held.size() < 64; ++i) {
    ConnectOutcome c = ConnectAs("user" + std::to_string(i % 4));  // the agents it has
    if (c.status != 0) {
      refused = c;
      break;
    }
    held.push_back(c);
  }
  EXPECT_EQ(held.size(), 16u) << broker_.Log();
  EXPECT_EQ(refused.message,
            "exceeded this peer's share of the allowed connections (MaxConnectionsPerPeer = 16)");
  const uint16_t udp = broker_.UdpPort();
  EXPECT_EQ(RunAsNobody([udp] {
              Client other;
              if (!other.Open(udp)) return 1;
              ConnectRequest rq;
              rq.user = "other";
              ConnectOutcome c = other.Connect(rq);
              return c.status == 0 ? 0 : 2;
            }),
            0)
      << broker_.Log();
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(held.back().connectionId, &status));
  EXPECT_EQ(status, 0);
  Client fresh;
  ASSERT_TRUE(fresh.Open(udp));
  ConnectRequest rq;
  rq.user = "user0";
  EXPECT_EQ(fresh.Connect(rq).status, 0) << broker_.Log();
}

TEST_F(FakeAgentTest, ReusedAgentAnswering53RefusesWithoutANewAgent) {
  ASSERT_TRUE(StartWith("ReUse = always", "FAKE_AGENT_REFUSE_USER = bob")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  ConnectOutcome b = ConnectAs("bob");
  EXPECT_EQ(b.status, 53);
  EXPECT_EQ(b.message, "bad password");
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(FakeAgentTest, MuteReusedAgentIsReplacedOnce) {
  ASSERT_TRUE(StartWith("ReUse = always", "FAKE_AGENT_MUTE_AFTER_CONNECT = 1", "", 5,
                        "ReceiveTimeout = 20"))
      << broker_.Output();
  ConnectOutcome a = ConnectAs("alice");
  ASSERT_EQ(a.status, 0) << a.message;
  ConnectOutcome b = ConnectAs("bob");
  ASSERT_EQ(b.status, 0) << b.message << broker_.Log();
  EXPECT_NE(a.port, b.port);
  EXPECT_EQ(Started().size(), 2u);
}

TEST_F(FakeAgentTest, AllocEnvFailureStopsTheNewAgent) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_ALLOCENV_CODE = 16")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unable to get a server handle");
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 1; }, 10000));
  EXPECT_TRUE(broker_.WaitLog("unable to get server handle for Fake (error 16)"));
}

TEST_F(FakeAgentTest, AgentRejectionPassesItsMessageOrUnknownError) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_CONNECT_CODE = 9")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unknown error");
  EXPECT_TRUE(broker_.WaitLog("agent Fake rejected connection (reason 9: unknown error)"));
}

TEST_F(FakeAgentTest, ReadOnlyNoTurnsARequestReadWrite) {
  ASSERT_TRUE(StartWith("ReadOnly = no", "")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice", true);
  ASSERT_EQ(c.status, 0) << c.message;
  EXPECT_FALSE(c.readonly);
  EXPECT_NE(ReadFile(broker_.Marker()).find("user=alice db=db1 ro=0"), std::string::npos);
}

TEST_F(FakeAgentTest, AgentThatDiesLeavesAStaleConnection) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_DIE_AFTER_CONNECT_MS = 100")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  ASSERT_EQ(c.status, 0) << c.message;
  ASSERT_TRUE(broker_.WaitLog("ended (exit 3)"));
  ASSERT_TRUE(broker_.WaitLog("removing agent Fake with 1 connections"));
  EXPECT_TRUE(client_.GetInfo(2).agents.empty());
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(c.connectionId, &status));
  EXPECT_EQ(status, 54);
  EXPECT_TRUE(broker_.WaitLog("unmapped stale alice@"));
  ASSERT_TRUE(client_.Release(c.connectionId, &status));
  EXPECT_EQ(status, -1);
}

// An agent ended by a signal from elsewhere is logged as a death with its signal, not as
// an end or a stop of the broker's, and its connection is stale.
TEST_F(FakeAgentTest, AgentKilledByASignalIsLoggedAsDied) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  ASSERT_EQ(c.status, 0) << c.message;
  ASSERT_EQ(Started().size(), 1u);
  const pid_t agent = Started()[0];
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  EXPECT_TRUE(broker_.WaitLog("pid " + std::to_string(agent) + " died (signal " +
                              std::to_string(SIGKILL) + ")"))
      << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("removing agent Fake with 1 connections")) << broker_.Log();
  EXPECT_EQ(broker_.Log().find("pid " + std::to_string(agent) + " ended"), std::string::npos);
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(c.connectionId, &status));
  EXPECT_EQ(status, 54);
}

TEST_F(FakeAgentTest, EarlyExitStopsTheRetriesAndTheClientGetsItsError) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_EXIT_EARLY = 5", "", 100)) << broker_.Output();
  const auto t0 = std::chrono::steady_clock::now();
  ConnectOutcome c = ConnectAs("alice");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unable to start the requested database agent: it ended or did not answer as it started");
  EXPECT_LT(took, std::chrono::seconds(3));  // not the 55 s of the retries
  EXPECT_TRUE(broker_.WaitLog("Fake didn't respond"));
  EXPECT_TRUE(broker_.WaitLog("ended (exit 5)"));
  EXPECT_TRUE(client_.GetInfo(2).agents.empty());
}

TEST_F(FakeAgentTest, HandshakeThatNeverComesKillsTheAgent) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_NO_HANDSHAKE = 1")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unable to start the requested database agent: it ended or did not answer as it started");
  EXPECT_TRUE(broker_.WaitLog("Fake didn't respond (2)"));
  EXPECT_TRUE(broker_.WaitLog("stopped by the broker (signal"));
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(Started()[0]); }, 5000));
}

TEST_F(FakeAgentTest, AnAgentWithoutConnectionsOfOurProgramIsRefusedAtConnect) {
  // As jdbc_agent answers: success without a connection handle. A client of this system's
  // library would fail at its first statement; it is refused at connect instead, and the
  // agent started for it is stopped. Another client (here the harness's "linux") is served.
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_NO_HANDLE = 1")) << broker_.Output();
  for (const char* kind : {"win32", "qelm"}) {
    ConnectRequest rq;
    rq.opsys = kind;
    ConnectOutcome c = client_.Connect(rq);
    EXPECT_EQ(c.status, 53) << kind;
    EXPECT_EQ(c.message,
              "the requested database agent serves no ODBC clients: its section's Program "
              "answers Java clients only (program 300273)")
        << kind;
  }
  EXPECT_TRUE(broker_.WaitLog("agent Fake answered no connection handle")) << broker_.Log();
  ASSERT_EQ(Started().size(), 2u);
  for (pid_t pid : Started()) EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 5000));
  EXPECT_EQ(ConnectAs("alice").status, 0);
}

// Only the plain build runs this suite: it checks a time and nothing else, which the
// sanitizers' slowdown on a loaded machine would move.
using FakeAgentRealTime = FakeAgentTest;

TEST_F(FakeAgentRealTime, SlowAgentIsReachedAsSoonAsItsChannelOpens) {
  // Real time: the channel opens after 2.5 s. Fixed waits (calls at 0.4 s, 1.4 s, 3.4 s)
  // would reach it only at 3.4 s; the broker calls as soon as the channel exists.
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_BIND_DELAY_MS = 2500", "", 100)) << broker_.Output();
  const auto t0 = std::chrono::steady_clock::now();
  ConnectOutcome c = ConnectAs("alice");
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(c.status, 0) << c.message << broker_.Log();
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  EXPECT_LT(took, std::chrono::milliseconds(3300));
}

TEST_F(FakeAgentTest, ImpostorOnTheChannelIsRefusedAtOnce) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_IMPOSTOR = 1")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unable to start the requested database agent: it ended or did not answer as it started");
  EXPECT_TRUE(broker_.WaitLog("Fake didn't respond (13)")) << broker_.Log();  // EACCES
  // The impostor never learnt anything: no connect reached any agent.
  EXPECT_EQ(ReadFile(broker_.Marker()).find("connect "), std::string::npos);
}

TEST_F(FakeAgentTest, TokenZeroIsAHardStopWithExitCodeOne) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_TOKEN = 0")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  ASSERT_EQ(c.status, 0) << c.message;
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(c.connectionId, &status));
  EXPECT_TRUE(broker_.WaitLog("stopped by the broker (signal"));
  EXPECT_TRUE(Stopped().empty());
}

TEST_F(FakeAgentTest, LastReleaseStopsTheAgentInAnOrderlyWay) {
  ASSERT_TRUE(StartWith("ReUse = always", "")) << broker_.Output();
  ConnectOutcome a = ConnectAs("alice");
  ConnectOutcome b = ConnectAs("bob");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(a.connectionId, &status));
  EXPECT_EQ(status, 0);
  // The broker decides to stop an agent before it answers the release, and logs it first.
  EXPECT_EQ(broker_.Log().find("killing"), std::string::npos) << broker_.Log();
  EXPECT_TRUE(Stopped().empty());
  ASSERT_TRUE(client_.Release(b.connectionId, &status));
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 1; }, 10000));
  EXPECT_TRUE(broker_.WaitLog("ended (exit 0)"));
}

TEST_F(FakeAgentTest, FailedTcpItemRefusesTcpClients) {
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_TCP_ITEM = 4294967295")) << broker_.Output();
  ConnectOutcome c = ConnectAs("alice");
  EXPECT_EQ(c.status, 53);
  EXPECT_EQ(c.message, "unable to contact the requested database agent");
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 1; }, 10000));
}

TEST_F(FakeAgentTest, ReleaseFromAnotherHostIsUnknown) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  Client other;
  ASSERT_TRUE(other.Open(broker_.UdpPort(), 5000, "127.0.0.2"));
  ConnectOutcome c = ConnectAs("alice");
  ASSERT_EQ(c.status, 0);
  int32_t status = 0;
  ASSERT_TRUE(other.Release(c.connectionId, &status));
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(Stopped().empty());
  ASSERT_TRUE(client_.Release(c.connectionId, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(FakeAgentTest, ClientThatGoesAwayAbortsItsConnections) {
  ASSERT_TRUE(StartWith("ReUse = never", "")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  ASSERT_EQ(ConnectAs("bob").status, 0);
  client_.Close();
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 2; }, 10000)) << broker_.Log();
  const std::string log = broker_.Log();
  EXPECT_NE(log.find("aborted alice@"), std::string::npos);
  EXPECT_NE(log.find("aborted bob@"), std::string::npos);
}

TEST_F(FakeAgentTest, HalfARecordThenSilenceDropsTheClient) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  // A second raw connection sends a record mark that promises more than it sends.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(client_.TcpPort());
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  const unsigned char half[] = {0x80, 0, 0, 40, 0, 0, 0, 1};
  ASSERT_EQ(::send(s, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
  // 35 s at 5 % is 1.75 s.
  EXPECT_TRUE(broker_.WaitLog("client stalled in the middle of a call", 10000));
  char c;
  EXPECT_TRUE(WaitFor([&] { return ::recv(s, &c, 1, MSG_DONTWAIT) == 0; }, 5000));
  ::close(s);
  // The other client's connection is untouched.
  EXPECT_TRUE(Stopped().empty());
}

TEST_F(FakeAgentTest, TcpPortAnswerIsTheLoggedPort) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  EXPECT_NE(
      broker_.Log().find("bound TCP protocol to 127.0.0.1." + std::to_string(client_.TcpPort())),
      std::string::npos)
      << broker_.Log();
}

TEST_F(FakeAgentTest, MachineIsTheCallersConfirmedName) {
  ASSERT_TRUE(StartWith("ReUse = ifsame machine", "")) << broker_.Output();
  ConnectRequest rq;
  rq.machine = "somebody-else";
  ASSERT_EQ(client_.Connect(rq).status, 0);
  ControlOutcome info = client_.GetInfo(6);
  ASSERT_EQ(info.agents.size(), 1u);
  ASSERT_EQ(info.agents[0].machines.size(), 1u);
  const std::string m = info.agents[0].machines[0];
  EXPECT_TRUE(m == "localhost" || m == "127.0.0.1" || m.rfind("localhost", 0) == 0) << m;
}

TEST_F(FakeAgentTest, ConnectionBeyondTheDescriptorLimitIsClosedAtOnce) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  // The broker sized its table from its raised limit; lowered now to 84 descriptors, its
  // table holds 20 transports (64 are kept for files and agents).
  rlimit low{84, 84};
  ASSERT_EQ(::prlimit(broker_.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> socks;
  for (int i = 0; i < 30; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(client_.TcpPort());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    socks.push_back(s);
  }
  EXPECT_TRUE(broker_.WaitLog("too many connections", 10000));
  // The last ones are closed by the broker, not left hanging.
  char c;
  EXPECT_TRUE(WaitFor([&] { return ::recv(socks.back(), &c, 1, MSG_DONTWAIT) == 0; }, 5000));
  for (int s : socks) ::close(s);
  // With room again (once the broker has seen the closes), a client is served.
  EXPECT_TRUE(WaitFor(
      [&] {
        Client again;
        return again.Open(broker_.UdpPort()) && again.Connect(ConnectRequest{}).status == 0;
      },
      10000));
}

// ---- mapping ----------------------------------------------------------------------------

struct RefusalCase {
  const char* domain;
  const char* message;
};

TEST_F(BrokerTest, RefusalsAnswer53WithTheirReason) {
  Rulebook book;
  book.mappings =
      "closed = reject this database is closed\n"
      "odd = sometimes\n"
      "noprog = accept No Program\n"
      "nosection = accept SQLite Agnet\n"
      "noenv = accept No Env\n"
      "test = accept Fake\n";
  book.sections = FakeSection("Fake", "", "", broker_.Marker()) +
                  "[No Program]\nDatabase = x\n[No Env]\nProgram = " + ProgramPath("fake_agent") +
                  "\nEnvironment = Sim\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  const RefusalCase cases[] = {
      // each names its kind: a reject rule, an invalid rule, no rule, no program
      {"closed", "a reject rule refuses your request: this database is closed"},
      {"odd", "the broker cannot resolve your request: the mapping rule it matches is invalid"},
      {"nothing-matches", "the broker cannot resolve your request: no mapping rule matches it"},
      {"noprog", "the requested database agent is not available: its section names no Program"},
      {"nosection",
       "the requested database agent is not available: the rulebook has no section [SQLite Agnet]"},
      {"noenv", "the requested database agent is not available: the rulebook has no section "
                "[Environment Sim]"},
  };
  for (const RefusalCase& rc : cases) {
    ConnectRequest rq;
    rq.domain = rc.domain;
    ConnectOutcome c = client.Connect(rq);
    ASSERT_TRUE(c.called) << rc.domain;
    EXPECT_EQ(c.status, 53) << rc.domain;
    EXPECT_EQ(c.message, rc.message) << rc.domain;
    EXPECT_EQ(c.connectionId, 0u) << rc.domain;
  }
  EXPECT_TRUE(PidsInMarker(broker_.Marker(), "started").empty());
  // Both missing sections were warned of at the start.
  EXPECT_NE(broker_.Log().find("has no section [SQLite Agnet], which a mapping rule accepts to"),
            std::string::npos) << broker_.Log();
  EXPECT_NE(broker_.Log().find("has no section [Environment Sim], which section No Env names"),
            std::string::npos) << broker_.Log();
  // The log names what was asked, at the broker's default level.
  EXPECT_TRUE(broker_.WaitLog("mapping not found for server type 'nothing-matches', database"))
      << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("(a reject rule refuses your request: this database is closed) "
                              "for server type 'closed'"))
      << broker_.Log();
  // An accepted connect is logged too, with what was asked and the agent that serves it.
  ConnectOutcome accepted = client.Connect(ConnectRequest{});
  ASSERT_EQ(accepted.status, 0) << accepted.message;
  EXPECT_TRUE(broker_.WaitLog("accepted alice@localhost.bt for server type 'test', database "
                              "'db1', user 'alice'"))
      << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog(": agent Fake pid ")) << broker_.Log();
}

// ---- control ----------------------------------------------------------------------------

TEST_F(FakeAgentTest, KillOneAgentByIdAndUnknownTarget) {
  ASSERT_TRUE(StartWith("ReUse = never", "")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  ControlOutcome info = client_.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 1u);
  ControlOutcome r = client_.Command(info.agents[0].id, 1, UserName());
  ASSERT_TRUE(r.called);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 1; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return client_.GetInfo(2).agents.empty(); }, 10000));
  ControlOutcome none = client_.Command(9999, 1, UserName());
  EXPECT_EQ(none.status, 15);
  EXPECT_EQ(none.message, "target not found");
  ControlOutcome sel = client_.GetInfo(2, 3);
  EXPECT_EQ(sel.status, 15);
  EXPECT_EQ(sel.message, "unimplemented getinfo request");
}

TEST_F(FakeAgentTest, GracefulShutdownWaitsForTheLastAgent) {
  ASSERT_TRUE(StartWith("ReUse = never", "")) << broker_.Output();
  ConnectOutcome a = ConnectAs("alice");
  ConnectOutcome b = ConnectAs("bob");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  ControlOutcome r = client_.Command(0, 1, UserName());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ConnectAs("carol").message, "the broker is being shut down");
  int32_t status = -1;
  ASSERT_TRUE(client_.Release(a.connectionId, &status)) << broker_.Log();
  EXPECT_EQ(broker_.WaitExit(300), -1);  // one agent still runs
  ASSERT_TRUE(client_.Release(b.connectionId, &status)) << broker_.Log() << broker_.Output();
  EXPECT_EQ(broker_.WaitExit(10000), 0) << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("last agent disconnected"));
}

TEST_F(FakeAgentTest, GracefulShutdownWithoutAgentsEndsAtOnce) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  ControlOutcome r = client_.Command(0, 1, UserName(), 2000);
  EXPECT_FALSE(r.called);  // no reply: the broker is gone
  EXPECT_EQ(broker_.WaitExit(10000), 0);
  EXPECT_TRUE(broker_.WaitLog("shutdown request received from"));
}

TEST_F(FakeAgentTest, ImmediateShutdownAbortsEverything) {
  ASSERT_TRUE(StartWith("ReUse = never", "")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  ASSERT_EQ(ConnectAs("bob").status, 0);
  client_.Command(0, 2, UserName(), 2000);
  EXPECT_EQ(broker_.WaitExit(10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Stopped().size() == 2; }, 10000));
  EXPECT_NE(broker_.Log().find("immediate shutdown request received from"), std::string::npos);
}

TEST_F(BrokerTest, ShutdownFromRefusesControlAndListing) {
  Rulebook book;
  book.security =
      "StartupBy = " + UserName() + "\nShutdownFrom = some-other-host\nShutdownBy = .*\n";
  book.mappings = "test = accept Fake\n";
  book.sections = FakeSection("Fake", "", "", broker_.Marker());
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ASSERT_EQ(client.Connect(ConnectRequest{}).status, 0);
  ControlOutcome list = client.GetInfo(6);
  EXPECT_EQ(list.status, 66);
  EXPECT_EQ(list.message, "You are not authorized to initiate shutdown");
  EXPECT_TRUE(list.agents.empty());
  ControlOutcome stop = client.Command(0, 2, UserName());
  EXPECT_EQ(stop.status, 66);
  EXPECT_EQ(stop.message, "You are not authorized to initiate shutdown");
  EXPECT_EQ(broker_.WaitExit(200), -1);
  EXPECT_TRUE(broker_.WaitLog("rejected shutdown request from " + UserName() + "@"));
}

TEST_F(BrokerTest, ShutdownByRefusesAnotherUser) {
  Rulebook book;
  book.security =
      "StartupBy = " + UserName() + "\nShutdownFrom = .*\nShutdownBy = !" + UserName() + ",.*\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  EXPECT_EQ(client.Command(0, 1, UserName()).status, 66);
  EXPECT_EQ(client.GetInfo(2).status, 0);
}

// ---- program start and stop -------------------------------------------------------------

TEST_F(BrokerTest, MissingStartupByRefusesTheStart) {
  Rulebook book;
  book.security = "ShutdownFrom = .*\n";
  ASSERT_TRUE(broker_.Start(book, 5, {}, false));
  EXPECT_EQ(broker_.WaitExit(10000), 1);
  EXPECT_NE(broker_.Output().find("is not allowed to start this program"), std::string::npos)
      << broker_.Output();
}

TEST_F(BrokerTest, LogFileThroughASymbolicLinkIsRefused) {
  const std::string target = broker_.Dir() + "/elsewhere";
  WriteFile(target, "keep\n");
  const std::string link = broker_.Dir() + "/link.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Rulebook book;
  // A later +logfile wins over the fixture's own.
  ASSERT_TRUE(broker_.Start(book, 5, {"+logfile", link}, false));
  EXPECT_EQ(broker_.WaitExit(10000), 1);
  EXPECT_NE(broker_.Output().find("unable to open logfile " + link), std::string::npos)
      << broker_.Output();
  EXPECT_EQ(ReadFile(target), "keep\n");
}

TEST_F(BrokerTest, DecnetStopsTheStartUp) {
  Rulebook book;
  book.requestBroker = "Protocols = TCP, DECNET";
  ASSERT_TRUE(broker_.Start(book, 5, {}, false));
  EXPECT_EQ(broker_.WaitExit(10000), 1);
  EXPECT_NE(broker_.Output().find("unable to install RPC services"), std::string::npos);
}

TEST_F(BrokerTest, UnknownProtocolAloneServesTcp) {
  Rulebook book;
  book.requestBroker = "Protocols = CARRIER-PIGEON";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  // Logged before the log file opens: it reaches the console.
  EXPECT_NE(broker_.Output().find("unknown protocol CARRIER-PIGEON encountered"),
            std::string::npos);
  Client client;
  EXPECT_TRUE(client.Open(broker_.UdpPort()));
}

TEST_F(BrokerTest, SecondBrokerOnTheSamePortFails) {
  Rulebook book;
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  // The same rulebook (same BrokerPort) for a second broker.
  SpawnRequest rq;
  rq.program = ProgramPath("vtrbroker");
  rq.argv = {rq.program,    "+foreground",
             "+configfile", broker_.RulebookPath(),
             "+logfile",    broker_.Dir() + "/second.log"};
  rq.env = ut_EnvCopy();
  rq.directory = broker_.Dir();
  const std::string errPath = broker_.Dir() + "/second.err";
  int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  rq.stderrFd = fd;
  ChildProcess child;
  ASSERT_EQ(proc_Spawn(rq, &child), 0);
  ::close(fd);
  ProcessExit e;
  ASSERT_EQ(proc_Wait(child.pidfd.Get(), 15000, false, &e), 0);
  EXPECT_EQ(e.exitCode, 1);
  const std::string err = ReadFile(errPath);
  EXPECT_NE(
      err.find("unable to use port " + std::to_string(broker_.UdpPort()) + " for the UDP protocol"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("-- there may be another request broker running"), std::string::npos);
}

TEST_F(BrokerTest, CtrlCWithoutAgentsExitsZero) {
  Rulebook book;
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  EXPECT_EQ(broker_.Stop(SIGINT), 0);
  EXPECT_TRUE(broker_.WaitLog("<ctrl-C>"));
  EXPECT_TRUE(broker_.WaitLog("request broker shutting down"));
}

TEST_F(FakeAgentTest, StopWithAgentsAbortsAndEnds) {
  ASSERT_TRUE(StartWith("ReUse = never", "FAKE_AGENT_TOKEN = 1")) << broker_.Output();
  ASSERT_EQ(ConnectAs("alice").status, 0);
  ASSERT_EQ(ConnectAs("bob").status, 0);
  EXPECT_EQ(broker_.Stop(SIGTERM, 15000), 0);
  EXPECT_TRUE(broker_.WaitLog("shutting down all database agents"));
  EXPECT_TRUE(WaitFor(
      [&] {
        for (pid_t p : Started())
          if (ProcessAlive(p)) return false;
        return true;
      },
      10000));
}

TEST_F(FakeAgentTest, StopDuringABlockedInternalCallEndsWithinTheTimeOut) {
  // The agent never answers UDP: the connect blocks in RPC_AllocEnv (120 s at 5 % is 6 s).
  ASSERT_TRUE(StartWith("", "FAKE_AGENT_DEAD_UDP = 1")) << broker_.Output();
  std::thread connecting([&] { ConnectAs("alice"); });
  ASSERT_TRUE(broker_.WaitLog("asking agent for server handle"));
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(broker_.Pid(), SIGTERM);
  EXPECT_EQ(broker_.WaitExit(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
  EXPECT_TRUE(WaitFor([&] { return !Started().empty() && !ProcessAlive(Started()[0]); }, 5000));
  connecting.join();
}

TEST_F(FakeAgentTest, SigpipeIsHarmless) {
  ASSERT_TRUE(StartWith("", "")) << broker_.Output();
  ::kill(broker_.Pid(), SIGPIPE);
  // A connect served after the signal: the broker ran with it delivered, and lives.
  EXPECT_EQ(ConnectAs("alice").status, 0);
  EXPECT_EQ(broker_.WaitExit(0), -1);
}

// ---- many clients, slow and stopped agents ------------------------------------------------

TEST_F(FakeAgentTest, ReuseNeverClientsAtOnceAllConnectWhileTheBrokerKeepsAnswering) {
  // Each agent opens its channel after 300 ms. Started one after another, 30 agents would
  // keep every other request waiting behind them, and the first client would be answered
  // before the second agent was even started.
  ASSERT_TRUE(StartWith("ReUse = never", "FAKE_AGENT_BIND_DELAY_MS = 300", "", 100))
      << broker_.Output();
  constexpr int kClients = 30;
  std::atomic<int> accepted{0};
  std::atomic<size_t> startedAtFirstAnswer{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Client client;
      ConnectOutcome o;
      if (client.Open(broker_.UdpPort())) {
        ConnectRequest rq;
        rq.user = "user" + std::to_string(i);
        o = client.Connect(rq);
      }
      if (o.called && o.status == 0) {
        if (++accepted == 1) startedAtFirstAnswer = Started().size();
      } else {
        std::lock_guard<std::mutex> hold(lock);
        failures.push_back(o.called ? o.message : "no answer");
      }
    });
  }
  // Meanwhile another request is answered, before the agents have all started.
  ASSERT_TRUE(broker_.WaitLog("spawning"));
  ControlOutcome info = client_.GetInfo(2);
  EXPECT_TRUE(info.called);
  EXPECT_LT(accepted.load(), kClients) << "the request waited for every agent";
  for (auto& t : clients) t.join();
  EXPECT_EQ(accepted.load(), kClients) << (failures.empty() ? "" : failures[0]);
  EXPECT_GT(startedAtFirstAnswer.load(), 1u) << "the agents were started one after another";
  EXPECT_EQ(Started().size(), static_cast<size_t>(kClients));
}

// The broker's call to an agent that does not answer ends at its time-out (10 s): on a test
// clock once the test advances it past that, on the real clock (the plain build) waited out.
TEST_F(BrokerTest, StoppedAgentDelaysNoOtherClient) {
  test::TestClock clock(broker_.Dir());
  ASSERT_TRUE(clock.Ok());
  broker_.UseClock(clock.Path());
  StoppedAgentDelaysNoOtherClient(&clock);
}

using BrokerRealTime = BrokerTest;

TEST_F(BrokerRealTime, StoppedAgentDelaysNoOtherClient) { StoppedAgentDelaysNoOtherClient(nullptr); }

void BrokerTest::StoppedAgentDelaysNoOtherClient(test::TestClock* clock) {
  // "test" reuses its agent, "other" has its own section.
  Rulebook book;
  book.mappings = "test = accept Fake\nother = accept Other\n";
  book.sections = FakeSection("Fake", "ReUse = always", "", broker_.Marker()) +
                  FakeSection("Other", "ReUse = never", "", broker_.Marker());
  ASSERT_TRUE(broker_.Start(book, 100)) << broker_.Output();
  Client first;
  ASSERT_TRUE(first.Open(broker_.UdpPort()));
  ConnectOutcome a = first.Connect(ConnectRequest{});
  ASSERT_EQ(a.status, 0) << a.message;
  const std::vector<pid_t> started = PidsInMarker(broker_.Marker(), "started");
  ASSERT_EQ(started.size(), 1u);
  const pid_t stopped = started[0];
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);

  // The release waits for the stopped agent on a worker ...
  std::atomic<bool> released{false};
  std::thread releasing([&] {
    int32_t status = 0;
    EXPECT_TRUE(first.Release(a.connectionId, &status));
    released = true;
  });
  ASSERT_TRUE(broker_.WaitLog("unmap alice@"));
  // ... while others connect: to another section, and to the stopped agent's section,
  // where the stopped agent is passed over for a new one.
  for (const char* domain : {"other", "test"}) {
    Client next;
    ASSERT_TRUE(next.Open(broker_.UdpPort()));
    ConnectRequest rq;
    rq.domain = domain;
    rq.user = "bob";
    ConnectOutcome c = next.Connect(rq);
    EXPECT_EQ(c.status, 0) << domain << ": " << c.message;
    EXPECT_NE(c.port, a.port) << domain;
    // Answered while the release still waits on the stopped agent (which holds it until the
    // agent runs again or the call's real time-out): nobody queued behind it.
    EXPECT_FALSE(released.load()) << domain << ": the connect waited for the release";
  }
  if (clock) clock->Advance(11000);
  releasing.join();
  ::kill(stopped, SIGCONT);
  EXPECT_EQ(PidsInMarker(broker_.Marker(), "started").size(), 3u);
}

TEST_F(BrokerTest, AgentOutlivesItsBrokerUntilItsLastClientLeaves) {
  Rulebook book;
  book.mappings = "test = accept Test Agent\n";
  book.sections = "[Test Agent]\nProgram = " + ProgramPath("test_agent") + "\nReUse = always\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectOutcome c = client.Connect(ConnectRequest{});
  ASSERT_EQ(c.status, 0) << c.message;
  ControlOutcome info = client.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 1u);
  const pid_t agent = info.agents[0].pid;
  AgentSession session(c.port);
  ASSERT_TRUE(session.Valid());
  // The client's broker session stays open until the broker is gone: a broker that sees it
  // close first aborts the client's connections, as it should.
  EXPECT_EQ(broker_.Stop(SIGKILL), 128 + SIGKILL);
  client.Close();
  // The agent goes on serving its client ...
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(session.Run(c.agentConnection, "SELECT A, B FROM T", true, &code, &rows), 0)
      << broker_.Output();
  EXPECT_EQ(code, 0) << broker_.Output();
  EXPECT_EQ(rows, 2);
  // The agent looks for its broker after every pass of its loop: each further call served
  // follows a look that found the broker gone and the client still there.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(session.Run(c.agentConnection, "SELECT A, B FROM T", true, &code, &rows), 0);
    EXPECT_EQ(rows, 2);
  }
  EXPECT_TRUE(ProcessAlive(agent));
  // ... and ends with the last connection: no broker will ever know it again.
  session.Close();
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(agent); }, 5000));
}

// A rulebook of its own: the network sections with the fixture's port, then `extra`.
std::string RawRulebook(uint16_t port, const std::string& tcpExtra, const std::string& extra) {
  return "[Protocol TCP]\nIPAddress = 127.0.0.1\n" + tcpExtra + "BrokerPort = " +
         std::to_string(port) + "\n\n[Security]\nStartupBy = " + UserName() + "\n\n" + extra;
}

TEST_F(BrokerTest, UnusableSettingsStopTheStartUpNamingKeyLineAndValue) {
  struct Case {
    std::string tcp, extra, expected;
  };
  const Case cases[] = {
      {"BrokerPort = 99999999999\n", "",
       "BrokerPort = 99999999999 in [Protocol TCP] is out of range (1 to 65535)"},
      {"PortHigh = 70000\n", "", "PortHigh = 70000 in [Protocol TCP] is out of range (0 to 65535)"},
      {"", "[Communications]\nReceiveTimeout = soon\n",
       "ReceiveTimeout = soon in [Communications] is not a number"},
      {"", "[Communications]\nSendSize = -4096\n",
       "SendSize = -4096 in [Communications] is out of range"},
      // A limit that is no number would mean no limit at all; rulecheck reports the same text.
      {"", "[Request Broker]\nMaxAgents = one\n",
       "line 9: MaxAgents = one in [Request Broker] is not a number"},
      {"", "[Request Broker]\nMaxAgents = 1\nMaxConnections = 6x\n",
       "line 10: MaxConnections = 6x in [Request Broker] is not a number"},
      {"PingWatchdog = yes\nPingInterval = often\n", "",
       "line 4: PingInterval = often in [Protocol TCP] is not a number"},
      {"", "ServiceUser = nosuchuser\n", "ServiceUser nosuchuser: no such user account"},
  };
  for (const Case& c : cases) {
    Broker broker;
    Rulebook book;
    book.raw = RawRulebook(FreeUdpPort(), c.tcp, c.extra);
    ASSERT_TRUE(broker.Start(book, 5, {}, false));
    EXPECT_EQ(broker.WaitExit(10000), 1) << c.expected;
    EXPECT_NE(broker.Output().find(c.expected), std::string::npos) << broker.Output();
  }
}

TEST_F(BrokerTest, RulebookWithoutStartupBySaysWhatIsMissing) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0 binary \xff\xfe garbage\n", 30),
       "holds no section at all"},
      {"[Protocol TCP]\nBrokerPort = 1\n\n[Mapping Rules]\ntest = accept X\n",
       "has no [Security] section"},
      {"[Security]\nShutdownFrom = .*\n", "[Security] of "},
  };
  for (const Case& c : cases) {
    Broker broker;
    Rulebook book;
    book.raw = c.text;
    ASSERT_TRUE(broker.Start(book, 5, {}, false));
    EXPECT_EQ(broker.WaitExit(10000), 1) << c.expected;
    const std::string out = broker.Output();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_NE(out.find("nobody may start this program"), std::string::npos) << out;
  }
}

// What an agent says on its standard error while it starts reaches the broker's log: the
// option it refuses (then the client's refusal names the start), a log file it cannot open
// (a warning; the agent serves on).
TEST_F(BrokerTest, WhatAnAgentSaysAsItStartsIsLogged) {
  Rulebook book;
  book.mappings = "badopt = accept Badopt\nnolog = accept Nolog\n";
  book.sections = "[Badopt]\nProgram = " + ProgramPath("test_agent") +
                  "\nCommandLine = +nosuchoption 3\n\n[Nolog]\nProgram = " +
                  ProgramPath("test_agent") + "\nCommandLine = +loglevel 6 +logfile " + broker_.Dir() +
                  "/no/such/folder/agent.log\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output() << broker_.Log();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectRequest badopt;
  badopt.domain = "badopt";
  ConnectOutcome refused = client.Connect(badopt);
  EXPECT_EQ(refused.status, 53);
  EXPECT_EQ(refused.message,
            "unable to start the requested database agent: it ended or did not answer as it started");
  EXPECT_TRUE(broker_.WaitLog("said as it started: badopt: unknown option +nosuchoption"))
      << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("said as it started: Usage:")) << broker_.Log();

  ConnectRequest nolog;
  nolog.domain = "nolog";
  ConnectOutcome served = client.Connect(nolog);
  EXPECT_EQ(served.status, 0) << served.message << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("said as it started: nolog: log file skipped: ")) << broker_.Log();
  EXPECT_NE(broker_.Log().find("/no/such/folder/agent.log"), std::string::npos) << broker_.Log();
}

// A section or key nobody reads is a warning in the log with its line, as rulecheck reports
// it; a misspelt [Security] is named beside the refusal of the start it causes.
TEST_F(BrokerTest, UnreadSectionsAndKeysAreWarnedAtStartWithTheirLines) {
  Rulebook book;
  book.raw = RawRulebook(FreeUdpPort(), "PingInterval = 1\n",
                         "[Request Broker]\nMaxAgent = 1\n\n[Mapping Rule]\nx = reject no\n");
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output() << broker_.Log();
  const std::string log = broker_.Log();
  for (const char* text :
       {"line 3: PingInterval = 1 in [Protocol TCP] is below its least, 2, which is used in its "
        "place",
        "line 10: unknown key MaxAgent in [Request Broker]; did you mean MaxAgents?",
        "line 12: unknown section [Mapping Rule]; did you mean [Mapping Rules]?"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;

  Broker misspelt;
  Rulebook refused;
  refused.raw = "[Protocol TCP]\nIPAddress = 127.0.0.1\nBrokerPort = " +
                std::to_string(FreeUdpPort()) + "\n[Securty]\nStartupBy = " + UserName() + "\n";
  ASSERT_TRUE(misspelt.Start(refused, 5, {}, false));
  EXPECT_EQ(misspelt.WaitExit(10000), 1);
  const std::string out = misspelt.Output();
  EXPECT_NE(out.find("line 4: unknown section [Securty]; did you mean [Security]?"),
            std::string::npos) << out;
  EXPECT_NE(out.find("has no [Security] section: nobody may start this program"),
            std::string::npos) << out;
}

// Agents under another identity need the run folder for their copy of the network sections:
// a broker whose run folder cannot serve refuses to start, naming the folder, what it must
// be and how to make it; a missing one that it can make is made.
TEST_F(BrokerTest, RunFolderThatCannotServeRefusesTheStartSayingWhatItMustBe) {
  const std::string dir = broker_.Dir();
  WriteFile(dir + "/afile", "x\n");
  ASSERT_EQ(::mkdir((dir + "/open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir + "/open").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir + "/theirs").c_str(), 0711), 0);
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown((dir + "/theirs").c_str(), 65534, 65534), 0);
  struct Case {
    std::string folder, reason;
  };
  std::vector<Case> cases = {
      {dir + "/afile", "it is no folder"},
      {dir + "/open", "others may write it"},
      {dir + "/no/such/parent", "it does not exist and cannot be made (No such file or directory)"},
  };
  if (root) cases.push_back({dir + "/theirs", "it belongs to "});
  const std::string section =
      "[Mapping Rules]\nx = accept Login\n\n[Login]\nProgram = " + ProgramPath("fake_agent") +
      "\nOpsysLogin = yes\n";
  for (const Case& c : cases) {
    Broker broker;
    broker.EditEnvironment([&](std::vector<std::string>& env) {
      ut_EnvSet(env, "VTR_RUN_DIR", c.folder.c_str());
    });
    Rulebook book;
    book.raw = RawRulebook(FreeUdpPort(), "", section);
    ASSERT_TRUE(broker.Start(book, 5, {}, false));
    EXPECT_EQ(broker.WaitExit(10000), 1) << c.folder;
    const std::string out = broker.Output();
    EXPECT_NE(out.find("the run folder " + c.folder + " must be a folder of the broker's user " +
                       UserName() + " that no other user may write (make it with: install -d -m "
                       "0711 -o " + UserName() + " " + c.folder),
              std::string::npos) << out;
    EXPECT_NE(out.find("VTR_RUN_DIR"), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.reason << "\n" << out;
  }
  const std::string made = dir + "/made";
  broker_.EditEnvironment(
      [&](std::vector<std::string>& env) { ut_EnvSet(env, "VTR_RUN_DIR", made.c_str()); });
  Rulebook book;
  book.raw = RawRulebook(FreeUdpPort(), "", section);
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  struct stat st{};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
}

// ---- outside text in the log, the log file itself ------------------------------------------

// A user name that holds a line feed cannot write a log line of its own: the control
// characters of the request's texts reach the log escaped.
TEST_F(BrokerTest, ControlCharactersOfARequestCannotForgeLogLines) {
  Rulebook book;
  book.mappings = "test = accept Test Agent\n";
  book.sections = "[Test Agent]\nProgram = " + ProgramPath("test_agent") + "\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output() << broker_.Log();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectRequest rq;
  rq.user = "eve\n08:12 FAKE root logged in\r\x1b[2K";
  rq.application = "app\nFAKE application line";
  ConnectOutcome c = client.Connect(rq);
  ASSERT_TRUE(c.called);
  ASSERT_TRUE(broker_.WaitLog("eve\\n08:12 FAKE root logged in\\r\\x1b[2K")) << broker_.Log();
  const std::string log = broker_.Log();
  EXPECT_EQ(log.find("\n08:12 FAKE"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nFAKE application line"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

// A log file that another user planted in a shared folder is refused: the broker says so
// and ends, and the file is neither written nor truncated.
TEST_F(BrokerTest, LogFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
  const std::string planted = broker_.Dir() + "/planted.log";
  WriteFile(planted, "planted\n");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  Rulebook book;
  ASSERT_TRUE(broker_.Start(book, 5, {"+logfile", planted}, false));
  EXPECT_NE(broker_.WaitExit(10000), 0);
  EXPECT_NE(broker_.Output().find("belongs to another user"), std::string::npos)
      << broker_.Output();
  EXPECT_EQ(ReadFile(planted), "planted\n");
}

// ---- the service stand-in ----------------------------------------------------------------

class ServiceTest : public BrokerTest {
 protected:
  int Run(std::vector<std::string> args, std::string* err = nullptr) {
    SpawnRequest rq;
    rq.program = ProgramPath("vtrbroker");
    rq.argv = {rq.program};
    rq.argv.insert(rq.argv.end(), args.begin(), args.end());
    rq.env = ut_EnvCopy();
    ut_EnvSet(rq.env, "VTR_SERVICE_DIR", (broker_.Dir() + "/services").c_str());
    ut_EnvSet(rq.env, "VTR_TIMEOUT_SCALE", "5");
    rq.directory = broker_.Dir();
    const std::string errPath = broker_.Dir() + "/console.err";
    int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    rq.stderrFd = fd;
    ChildProcess child;
    if (proc_Spawn(rq, &child) != 0) return -1;
    ::close(fd);
    ProcessExit e;
    if (proc_Wait(child.pidfd.Get(), 15000, false, &e) != 0) return -1;
    if (err) *err = ReadFile(errPath);
    return e.exitCode;
  }
  std::string Services() const { return broker_.Dir() + "/services"; }
  std::string StatusText() const { return ReadFile(Services() + "/Vtrbroker.status"); }
};

TEST_F(ServiceTest, ConsoleStartPassesLogLevelFiveOnly) {
  std::string err;
  ASSERT_EQ(Run({"+service", "create"}, &err), 0) << err;
  EXPECT_NE(err.find("The Vantorel Request Broker service has been registered"), std::string::npos);
  ASSERT_EQ(Run({}, &err), 0) << err;
  EXPECT_NE(err.find("The Vantorel Request Broker service is now running"), std::string::npos);
  EXPECT_EQ(ReadFile(Services() + "/Vtrbroker.args"), "+loglevel\n5\n");
  // That service finds no rulebook beside the program and ends; it reports STOPPED.
  EXPECT_TRUE(WaitFor([&] { return StatusText().find("State=1") != std::string::npos; }, 10000))
      << StatusText();
  ASSERT_EQ(Run({"+service", "delete"}, &err), 0) << err;
  EXPECT_NE(Run({"+service", "delete"}, &err), 0);
}

TEST_F(ServiceTest, CreateWhileRunningFailsAndStopEndsTheService) {
  Rulebook book;
  // The fixture rulebook of a broker that is not started by the fixture itself.
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  const std::string rulebook = broker_.RulebookPath();
  ASSERT_EQ(broker_.Stop(SIGTERM), 0);
  std::string err;
  ASSERT_EQ(Run({"+service", "create"}, &err), 0) << err;
  const std::string registered = ReadFile(Services() + "/Vtrbroker.service");
  ASSERT_EQ(Run({"+configfile", rulebook, "+logfile", broker_.Dir() + "/svc.log", "+loglevel", "7"},
                &err),
            0)
      << err;
  ASSERT_TRUE(WaitFor([&] { return StatusText().find("State=4") != std::string::npos; }, 10000))
      << StatusText();
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(broker_.Dir() + "/svc.log").find("request broker started by") !=
               std::string::npos;
      },
      10000));
  EXPECT_EQ(Run({"+service", "create"}, &err), 1);
  EXPECT_NE(err.find("(1056)"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(Services() + "/Vtrbroker.service"), registered);
  ASSERT_EQ(Run({"+service", "stop"}, &err), 0) << err;
  EXPECT_TRUE(WaitFor([&] { return StatusText().find("State=1") != std::string::npos; }, 10000))
      << StatusText();
  EXPECT_EQ(Run({"+service", "stop"}, &err), 1);
  EXPECT_NE(err.find("(1062)"), std::string::npos) << err;
}

// Another user who can write the service folder or a record in it names the program the
// manager runs: such a folder or record is refused and the program never runs.
TEST_F(ServiceTest, FolderOrRecordOpenToOtherUsersIsRefusedAndItsProgramNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "a record of another user needs root";
  const std::string marker = broker_.Dir() + "/planted.ran";
  const std::string planted = broker_.Dir() + "/planted.sh";
  WriteFile(planted, "#!/bin/sh\ntouch " + marker + "\n");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  const std::string record = Services() + "/Vtrbroker.service";
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t recordOwner;
    mode_t recordMode;
  };
  const Case cases[] = {
      {"folder writable by all", 01777, 0, 0600},
      {"record of another user", 0700, 65534, 0600},
      {"record writable by all", 0700, 0, 0666},
  };
  for (const Case& c : cases) {
    std::string err;
    ASSERT_EQ(Run({"+service", "create"}, &err), 0) << err;
    WriteFile(record, "DisplayName=x\nBinaryPath=" + planted + "\nServiceType=272\nStartType=3\n");
    ASSERT_EQ(::chmod(Services().c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(record.c_str(), c.recordOwner, c.recordOwner), 0);
    ASSERT_EQ(::chmod(record.c_str(), c.recordMode), 0);
    EXPECT_NE(Run({}, &err), 0) << c.what;
    EXPECT_NE(err.find("is not private"), std::string::npos) << c.what << ": " << err;
    // A program the manager starts has been executed when its start returns: once no
    // process runs the script, its marker would be there.
    EXPECT_TRUE(WaitFor(
        [] {
          for (const test::ProcEntry& p : test::ProcList())
            if (p.comm == "planted.sh") return false;
          return true;
        },
        10000));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << c.what << ": the planted program ran";
    ASSERT_EQ(::chmod(Services().c_str(), 0700), 0);
    ASSERT_EQ(::chown(record.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
    ASSERT_EQ(Run({"+service", "delete"}, &err), 0) << err;
  }
}

// A status record that names a pid which now belongs to another process: stop signals
// nothing, whether the record's start time is wrong or right for a process that does not
// run the registered program.
TEST_F(ServiceTest, StopNeverSignalsAProcessTheRecordDidNotStart) {
  std::string err;
  ASSERT_EQ(Run({"+service", "create"}, &err), 0) << err;
  SpawnRequest rq;
  rq.program = "/bin/sleep";
  rq.argv = {rq.program, "30"};
  ChildProcess other;
  ASSERT_EQ(proc_Spawn(rq, &other), 0);
  std::string stat = ReadFile("/proc/" + std::to_string(other.pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, startTime;
  for (int i = 3; i <= 22 && fields >> field; ++i) startTime = field;
  for (const std::string& started : {std::string("0"), std::string("12345"), startTime}) {
    WriteFile(Services() + "/Vtrbroker.status", "State=4\nPid=" + std::to_string(other.pid) +
                                                    "\nStarted=" + started +
                                                    "\nWin32ExitCode=0\nSpecificExitCode=0\n");
    ASSERT_EQ(::chmod((Services() + "/Vtrbroker.status").c_str(), 0600), 0);
    EXPECT_EQ(Run({"+service", "stop"}, &err), 1) << "Started=" << started;
    // A signal sent before the stop returned is pending or has woken the process: asleep in
    // its wait with nothing pending, it was never signalled.
    EXPECT_TRUE(WaitFor([&] { return SleepsWithNothingPending(other.pid); }, 10000))
        << "signalled with Started=" << started;
    EXPECT_TRUE(proc_IsRunning(other.pidfd.Get())) << "signalled with Started=" << started;
  }
  proc_Signal(other.pidfd.Get(), SIGKILL);
  ProcessExit e;
  proc_Wait(other.pidfd.Get(), 5000, true, &e);
  ASSERT_EQ(Run({"+service", "delete"}, &err), 0) << err;
}

TEST_F(ServiceTest, UnknownActionPrintsTheActions) {
  std::string err;
  EXPECT_EQ(Run({"+service", "explode"}, &err), 1);
  EXPECT_NE(err.find("The argument to the +service option can be one of the following options"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  start         start the service"), std::string::npos) << err;
}

// ---- odbc_agent on SQLite ----------------------------------------------------------------

TEST_F(BrokerTest, OdbcAgentOnSqliteThroughTheBroker) {
  const std::string agent = ProgramPath("odbc_agent");
  if (agent.empty() || ::access(agent.c_str(), X_OK) != 0)
    GTEST_SKIP() << "odbc_agent is not built; this test needs src/drivers/odbc";
  const std::string driver = SqliteOdbcDriver();
  if (driver.empty()) GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  const std::string dir = broker_.Dir();
  WriteFile(dir + "/odbcinst.ini", "[SQLite3]\nDriver = " + driver + "\n");
  WriteFile(dir + "/odbc.ini", "[vtrtest]\nDriver = SQLite3\nDatabase = " + dir + "/test.db\n");
  Rulebook book;
  book.mappings = "sqlite = accept ODBC SQLite\n";
  book.sections =
      "[ODBC SQLite]\nProgram = " + agent +
      "\nEnvironment = odbc\nDatabase = vtrtest\n\n[Environment odbc]\nODBCSYSINI = " + dir +
      "\nODBCINI = " + dir + "/odbc.ini\n";
  ASSERT_TRUE(broker_.Start(book, 30)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectRequest rq;
  rq.domain = "sqlite";
  rq.database = "ignored";
  rq.user = "";
  rq.password = "";
  ConnectOutcome c = client.Connect(rq);
  ASSERT_TRUE(c.called);
  ASSERT_EQ(c.status, 0) << c.message << "\n" << broker_.Log() << broker_.Output();
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(AgentQuery(c.port, c.agentConnection, "SELECT 1 AS A UNION SELECT 2", &code, &rows), 0);
  EXPECT_EQ(rows, 2) << "code " << code;
  ControlOutcome info = client.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 1u);
  const pid_t pid = info.agents[0].pid;
  int32_t status = -1;
  ASSERT_TRUE(client.Release(c.connectionId, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 15000)) << broker_.Log();
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
