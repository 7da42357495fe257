// agents_test.cpp - the agent book: reuse test, deferred removal of dead agents, stale
// connections, the watchdog count, release rules.
#include "broker/agents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "broker/broker_dispatch.h"
#include "broker/broker_program_seams.h"
#include "broker/release.h"
#include "broker/rulebook.h"
#include "platform/testing/icmp_echo_fake.h"
#include "util/mutex.h"

namespace vtr {
namespace {

NetAddr Ip(uint8_t last) {
  NetAddr a;
  net_AddrInit(&a, NET_TCP);
  a.net[0] = 127;
  a.net[3] = last;
  return a;
}

bool g_endCalled = false;
bool EndOk(const AgentRecord&, uint32_t, int32_t* code) {
  g_endCalled = true;
  *code = 0;
  return true;
}

class AgentBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAgentBook();
    SetConnEndHook(&EndOk);
    g_endCalled = false;
  }
  void TearDown() override {
    ResetAgentBook();
    SetConnEndHook(nullptr);
  }
  ConnectionRecord* Connect(AgentRecord* agent, const char* user, uint8_t host = 1,
                            int32_t pid = 10, const char* db = "db") {
    ConnValues v;
    v.user = user;
    v.database = db;
    v.application = "app";
    v.machine = "m";
    v.processid = pid;
    v.agentConnection = 77;
    v.client = Ip(host);
    v.clientSocket = 10 + host;  // the client's stream connection (see From)
    v.clientSerial = 100 + host;
    uint32_t id = 0;
    ConnectionRecord* c = ConnCreate(agent, v, &id);
    ids_.push_back(id);
    return c;
  }
  // A release request over the stream connection that Connect(host) recorded, or over
  // another connection of the same host (otherConnection).
  static BrokerCall From(uint8_t host, bool otherConnection = false) {
    BrokerCall call;
    call.caller = Ip(host);
    call.socket = 10 + host;
    call.serial = 100 + host + (otherConnection ? 50 : 0);
    return call;
  }
  std::vector<uint32_t> ids_;
};

struct ReuseCase {
  const char* name;
  const char* reuse;  // ReUse value, or "" for none
  bool opsysLogin;
  const char* user;  // of the new request
  bool readonly;
  int32_t processid;
  bool reused;
};

TEST_F(AgentBookTest, ReuseRules) {
  const ReuseCase cases[] = {
      {"no rule", "", false, "alice", false, 10, false},
      {"never", "never", false, "alice", false, 10, false},
      {"always", "always", false, "bob", false, 99, true},
      {"ifsame user, same", "ifsame user", false, "alice", false, 99, true},
      {"ifsame user, other", "ifsame user", false, "bob", false, 10, false},
      {"ifsame process, other", "ifsame process", false, "alice", false, 11, false},
      {"ifreadonly, rw", "ifreadonly", false, "alice", false, 10, false},
      {"ifreadonly, ro", "ifreadonly", false, "alice", true, 10, true},
      // The client's identity decides with OpsysLogin, "always" included.
      {"always + OpsysLogin, other user", "always", true, "bob", false, 10, false},
      {"always + OpsysLogin, same user", "always", true, "alice", false, 10, true},
      {"upto 1 full", "always upto 1", false, "alice", false, 10, false},
  };
  for (const ReuseCase& c : cases) {
    ResetAgentBook();
    AgentSection section;
    section.name = "S";
    if (*c.reuse) {
      ASSERT_EQ(ParseReuseRule(section, c.reuse), 0) << c.name;
    }
    if (c.opsysLogin) section.flags |= AGENT_OPSYSLOGIN;
    AgentRecord* agent = AgentAdd("S", 1234, 5);
    Connect(agent, "alice");
    BrokerConnectRequest rq{};
    rq.user = const_cast<char*>(c.user);
    rq.database = const_cast<char*>("db");
    rq.readonly = c.readonly;
    rq.processid = c.processid;
    EXPECT_EQ(FindReusableAgent(section, rq) != nullptr, c.reused) << c.name;
  }
}

TEST_F(AgentBookTest, AgentWithoutConnectionsOrOfAnotherSectionIsNotReused) {
  AgentSection section;
  section.name = "S";
  ParseReuseRule(section, "always");
  AgentAdd("S", 1, 5);
  AgentRecord* other = AgentAdd("T", 2, 5);
  Connect(other, "alice");
  BrokerConnectRequest rq{};
  EXPECT_EQ(FindReusableAgent(section, rq), nullptr);
}

TEST_F(AgentBookTest, DeathDuringARequestIsRemovedAtItsEnd) {
  AgentRecord* agent = AgentAdd("S", 4321, 5);
  ConnectionRecord* c = Connect(agent, "alice");
  g_openConnections = 1;
  BeginRequest();
  AgentDied(4321);
  // The record the request may hold is still there.
  EXPECT_EQ(AgentCount(), 1u);
  EXPECT_EQ(c->agent, agent);
  EndRequest();
  EXPECT_EQ(AgentCount(), 0u);
  EXPECT_EQ(g_openConnections.load(), 0);
  // The connection went stale and keeps its id.
  EXPECT_EQ(ConnLookup(ids_[0]), c);
  EXPECT_TRUE(c->agent->stale);
}

TEST_F(AgentBookTest, StaleReleaseAnswers54ThenUnknown) {
  AgentRecord* agent = AgentAdd("S", 4321, 5);
  Connect(agent, "alice");
  AgentDied(4321);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1)), kConnEndFailed);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1)), -1);
  EXPECT_FALSE(g_endCalled);
}

TEST_F(AgentBookTest, PingCountIsReleasedOncePerConnection) {
  SetPingEchoOpener([](int*) -> std::unique_ptr<IcmpEcho> { return std::make_unique<FakeIcmpEcho>(); });
  ASSERT_EQ(PingerStart(kPingIntervalMin), 0);
  AgentRecord* a = AgentAdd("S", 4321, 5);
  Connect(a, "alice", /*host=*/2);
  Connect(a, "bob", /*host=*/2);
  EXPECT_EQ(PingHostConnections(Ip(2)), 2);
  AgentDied(4321);  // both go to the stale holder: uncounted once each
  EXPECT_EQ(PingHostConnections(Ip(2)), -1);
  AbortConnections(0);  // frees the stale records: no second release
  EXPECT_EQ(PingHostCount(), 0);
  // A new connection of the host is counted afresh, not against a count gone negative.
  Connect(AgentAdd("S", 4322, 5), "carol", /*host=*/2);
  EXPECT_EQ(PingHostConnections(Ip(2)), 1);
  PingerReset();
  CalloutReset();
  SetPingEchoOpener(nullptr);
}

TEST_F(AgentBookTest, ReleaseOnlyFromTheConnectingClient) {
  AgentRecord* a = AgentAdd("S", 999999, 5);
  Connect(a, "alice", /*host=*/1);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(2)), -1);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1, /*otherConnection=*/true)), -1);
  BrokerCall datagram = From(1);  // the same host over UDP
  datagram.caller.kind = NET_UDP;
  EXPECT_EQ(BrokerReleaseProc(ids_[0], datagram), -1);
  EXPECT_FALSE(g_endCalled);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1)), 0);
  EXPECT_TRUE(g_endCalled);
  EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1)), -1);
  EXPECT_EQ(BrokerReleaseProc(0x12345678, From(1)), -1);
}

TEST_F(AgentBookTest, ConnEndOfADeadAgentAnswersZeroWithoutACall) {
  AgentRecord* a = AgentAdd("S", 4321, 5);
  ConnectionRecord* c = Connect(a, "alice");
  BeginRequest();
  AgentDied(4321);
  g_openConnections = 1;
  EXPECT_EQ(ConnEnd(c), 0);
  EXPECT_FALSE(g_endCalled);
  EndRequest();
}

// The end of one connection still on its way to the agent keeps the agent from being
// stopped by the release of its last other connection: the stop would drop that call.
Mutex g_endGate;
bool EndSlowForAlice(const AgentRecord&, uint32_t agentConnection, int32_t* code) {
  if (agentConnection == 1) MutexLock wait(g_endGate);
  *code = 0;
  return true;
}

TEST_F(AgentBookTest, AgentIsNotFreeWhileAConnectionsEndIsOnItsWay) {
  AgentRecord* a = AgentAdd("S", 999999, 5);
  const uint32_t id = a->id;
  Connect(a, "alice")->agentConnection = 1;
  Connect(a, "bob")->agentConnection = 2;
  SetConnEndHook(&EndSlowForAlice);
  UniqueMutexLock gate(g_endGate);
  std::thread alice([&] { EXPECT_EQ(BrokerReleaseProc(ids_[0], From(1)), 0); });
  auto endingOut = [&] {
    RecursiveLock::Guard guard(AgentListLock());
    AgentRecord* agent = FindAgentById(id);
    return agent && agent->endingCalls > 0;
  };
  for (int i = 0; i < 2000 && !endingOut(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(endingOut());
  EXPECT_EQ(BrokerReleaseProc(ids_[1], From(1)), 0);  // bob's end is answered at once
  {
    RecursiveLock::Guard guard(AgentListLock());
    AgentRecord* agent = FindAgentById(id);
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->conns.empty());
    EXPECT_FALSE(AgentServesNobody(*agent)) << "alice's end is still being told";
  }
  gate.Unlock();
  alice.join();
  RecursiveLock::Guard guard(AgentListLock());
  AgentRecord* agent = FindAgentById(id);
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(AgentServesNobody(*agent));
}

TEST(AccessListTest, MatchPatternList) {
  struct Case {
    const char* list;
    const char* value;
    int admitted;
  };
  const Case cases[] = {
      {"alice", "alice", 1},
      {"ALICE", "alice", 1},
      {"alice", "Alice", 1},
      {"host1", "host1.example.org", 0},  // anchored
      {"!mallory,.*", "mallory", 0},
      {"!mallory,.*", "alice", 1},
      {"bob, alice", "alice", 1},
      {"", "alice", 0},
      {"a(b", "a(b", 0},  // does not compile: skipped
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchPatternList(c.list, c.value), c.admitted) << c.list << " / " << c.value;
  EXPECT_EQ(SecurityAllows(nullptr, "StartupBy", "alice"), 0);
}

}  // namespace
}  // namespace vtr
