// boundary_system_test.cpp - the trust boundaries of the broker and its agents, attacked
// through the real processes: handles of another client on a shared agent, the broker's
// own agent procedures from another user's socket, ShutdownBy from a local caller that
// names someone else, listeners and the configured address, and peers that trickle,
// idle, crowd a server or do not read their replies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"
#include "platform/os.h"
#include "platform/testing/test_clock.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "wire/agent_records.h"
#include "wire/broker_records.h"

namespace vtr {
namespace bt {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A raw TCP connection to ip:port, or -1.
int RawConnect(uint16_t port, const char* ip = "127.0.0.1") {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, ip, &in.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// True once the server closed the connection (within ms).
bool ClosedByPeer(int s, int ms) {
  char c;
  return WaitFor([&] { return ::recv(s, &c, 1, MSG_DONTWAIT) == 0; }, ms);
}

// True while the server keeps the connection open (nothing to read, no end of stream).
bool StillOpen(int s) {
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether a socket of the kind can be bound to ip:port, i.e. no listener holds the port on
// every interface.
bool CanBind(int type, const char* ip, uint16_t port) {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, ip, &in.sin_addr);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(s);
  return ok;
}

// The local IPv4 addresses ("127.0.0.2") of the sockets of process `pid` of the given type
// that are bound to `port`: read from the process's descriptors and /proc/net, so what other
// processes hold on the same port number does not count.
std::vector<std::string> BoundAddresses(pid_t pid, int type, uint16_t port) {
  std::vector<std::string> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(
           fdDir, std::filesystem::directory_options::skip_permission_denied)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0)
      inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> out;
  std::ifstream table(type == SOCK_STREAM ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

// A number of the process's /proc/PID/status line `key` ("VmRSS": kB), or -1.
int64_t StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// How many times `word` appears in `text`.
size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// How many descriptors the process holds open.
size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class Boundary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ProgramPath("vtrbroker").empty()); }
  // The test agent for domain "test", shared by connections of the same user.
  bool Start(Rulebook book = {}, int scale = 5) {
    book.mappings = "test = accept Test Agent\n";
    book.sections =
        "[Test Agent]\nProgram = " + ProgramPath("test_agent") + "\nReUse = ifsame user\n";
    return broker_.Start(book, scale);
  }
  // A clock that this test advances, for the broker and its agents started after this: their
  // time-outs pass when the test says so, without waiting them out.
  test::TestClock& UseTestClock() {
    clock_ = std::make_unique<test::TestClock>(broker_.Dir());
    EXPECT_TRUE(clock_->Ok()) << broker_.Dir();
    broker_.UseClock(clock_->Path());
    return *clock_;
  }
  // The body of the datagram connections' case, on a test clock or (null) the real one.
  void DatagramConnectionsAreBoundedAndTakenBack(test::TestClock* clock);
  Broker broker_;
  std::unique_ptr<test::TestClock> clock_;
};

TEST_F(Boundary, HandlesOfAnotherClientOnASharedAgentAreInvalid) {
  ASSERT_TRUE(Start()) << broker_.Output();
  Client a, b;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ASSERT_TRUE(b.Open(broker_.UdpPort()));
  ConnectOutcome ca = a.Connect(ConnectRequest{});
  ConnectOutcome cb = b.Connect(ConnectRequest{});
  ASSERT_EQ(ca.status, 0) << ca.message << broker_.Log();
  ASSERT_EQ(cb.status, 0) << cb.message;
  ASSERT_EQ(ca.port, cb.port) << "one agent serves both";
  AgentSession sa(ca.port), sb(cb.port);
  int32_t code = -1;
  int rows = 0;
  uint32_t cursorA = 0;
  ASSERT_EQ(sa.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows, &cursorA), 0);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(sb.Query(cb.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  ASSERT_EQ(code, 0);
  // B names A's connection and A's cursor: "invalid handle" (21), nothing served.
  ASSERT_EQ(sb.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 21);
  EXPECT_EQ(rows, 0);
  ASSERT_EQ(sb.Commit(cursorA, &code), 0);
  EXPECT_EQ(code, 21);
  ASSERT_EQ(sb.Commit(ca.agentConnection, &code), 0);
  EXPECT_EQ(code, 21);
  // A new TCP connection is another client too; A's own is still served.
  AgentSession other(ca.port);
  ASSERT_EQ(other.Commit(ca.agentConnection, &code), 0);
  EXPECT_EQ(code, 21);
  ASSERT_EQ(sa.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows, 2);
  EXPECT_NE(ca.agentConnection, cb.agentConnection);
}

TEST_F(Boundary, BrokerProceduresFromAnotherUsersSocketAreRefused) {
  ASSERT_TRUE(Start()) << broker_.Output();
  Client a;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ASSERT_EQ(a.Connect(ConnectRequest{}).status, 0);
  ControlOutcome info = a.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 1u);
  const uint16_t udp = info.agents[0].udp;
  ASSERT_NE(udp, 0);
  // Another account on this host asks the agent for an environment (and could then
  // connect to any data source, read-only off, past the rulebook).
  const int outcome = RunAsNobody([udp] {
    int32_t code = -1;
    int st = AgentAllocEnvOverUdp(udp, &code);
    return st == 0 ? 100 : st;
  });
  EXPECT_EQ(outcome, RPC_PROCUNAVAIL) << "100: the agent served another user";
  // A socket of the broker's own user is still served.
  int32_t code = -1;
  EXPECT_EQ(AgentAllocEnvOverUdp(udp, &code), 0);
  EXPECT_EQ(code, 0);
}

TEST_F(Boundary, ShutdownByIsTheLocalCallersOwnUser) {
  Rulebook book;
  book.security = "StartupBy = " + UserName() + "\nShutdownFrom = .*\nShutdownBy = " + UserName() +
                  "\n";
  ASSERT_TRUE(Start(book)) << broker_.Output();
  const uint16_t port = broker_.UdpPort();
  // Another account names the admitted user.
  const int outcome = RunAsNobody([port] {
    Client c;
    if (!c.Open(port)) return 1;
    ControlOutcome o = c.Command(0, 1, UserName());
    return o.called ? o.status : 2;
  });
  EXPECT_EQ(outcome, 66);
  EXPECT_EQ(broker_.WaitExit(300), -1) << "the broker went down for another user";
  // The admitted user is refused under another name, and admitted under its own.
  Client me;
  ASSERT_TRUE(me.Open(port));
  EXPECT_EQ(me.Command(0, 1, "somebody-else").status, 66);
  EXPECT_EQ(broker_.WaitExit(300), -1) << "the broker went down for a name its caller is not";
  EXPECT_TRUE(broker_.WaitLog("rejected shutdown request from somebody-else@"));
  me.Command(0, 1, UserName(), 2000);
  EXPECT_EQ(broker_.WaitExit(30000 * kSanitizerSlowdown), 0) << broker_.Log();
}

TEST_F(Boundary, ListenersBindTheConfiguredAddressOnly) {
  Rulebook book;
  book.ipAddress = "127.0.0.2";
  book.security = "StartupBy = " + UserName() + "\nShutdownFrom = .*\nShutdownBy = " + UserName() +
                  "\n";
  ASSERT_TRUE(Start(book)) << broker_.Output() << broker_.Log();
  Client c;
  c.UseHost("127.0.0.2");
  ASSERT_TRUE(c.Open(broker_.UdpPort())) << broker_.Log();
  ConnectOutcome co = c.Connect(ConnectRequest{});
  ASSERT_EQ(co.status, 0) << co.message << broker_.Log();
  ControlOutcome info = c.GetInfo(2);
  ASSERT_EQ(info.agents.size(), 1u);
  struct Listener {
    const char* what;
    pid_t pid;
    int type;
    uint16_t port;
  };
  const pid_t agent = info.agents[0].pid;
  const Listener listeners[] = {{"broker udp", broker_.Pid(), SOCK_DGRAM, broker_.UdpPort()},
                                {"broker tcp", broker_.Pid(), SOCK_STREAM, c.TcpPort()},
                                {"agent udp", agent, SOCK_DGRAM, info.agents[0].udp},
                                {"agent tcp", agent, SOCK_STREAM, info.agents[0].tcp}};
  for (const Listener& l : listeners) {
    SCOPED_TRACE(l.what);
    ASSERT_NE(l.port, 0);
    // Every socket of the process on that port is bound to the configured address (none to
    // every interface, none to 127.0.0.1).
    const std::vector<std::string> bound = BoundAddresses(l.pid, l.type, l.port);
    EXPECT_FALSE(bound.empty());
    for (const std::string& address : bound) EXPECT_EQ(address, "127.0.0.2");
    EXPECT_FALSE(CanBind(l.type, "127.0.0.2", l.port));
  }
  EXPECT_EQ(RawConnect(c.TcpPort(), "127.0.0.1"), -1);
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(AgentQuery(co.port, co.agentConnection, "SELECT A, B FROM T", &code, &rows), -1)
      << "the agent answered on 127.0.0.1";
}

TEST_F(Boundary, IdleConnectionsWithoutASessionAreClosed) {
  Rulebook book;
  book.communications = "IdleTimeout = 20\n";  // 1 s at 5 %
  ASSERT_TRUE(Start(book)) << broker_.Output();
  // A bound for a close that is due after 1 s, however slow the host: a server that never
  // closes an idle connection fails it all the same.
  constexpr int kCloseMs = 30000 * kSanitizerSlowdown;
  Client a;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ConnectOutcome ca = a.Connect(ConnectRequest{});
  ASSERT_EQ(ca.status, 0);
  AgentSession session(ca.port);
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(session.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  ASSERT_EQ(code, 0);
  const int toBroker = RawConnect(a.TcpPort());
  const int toAgent = RawConnect(ca.port);
  ASSERT_GE(toBroker, 0);
  ASSERT_GE(toAgent, 0);
  EXPECT_TRUE(ClosedByPeer(toBroker, kCloseMs)) << broker_.Log();
  EXPECT_TRUE(ClosedByPeer(toAgent, kCloseMs));
  ::close(toBroker);
  ::close(toAgent);
  // Connections that hold a session outlive several idle times: two more idle connections
  // to each side are closed in turn, each after an idle time of its own.
  for (int round = 0; round < 2; ++round) {
    const int idleBroker = RawConnect(a.TcpPort());
    const int idleAgent = RawConnect(ca.port);
    ASSERT_GE(idleBroker, 0);
    ASSERT_GE(idleAgent, 0);
    EXPECT_TRUE(ClosedByPeer(idleBroker, kCloseMs));
    EXPECT_TRUE(ClosedByPeer(idleAgent, kCloseMs));
    ::close(idleBroker);
    ::close(idleAgent);
  }
  ASSERT_EQ(session.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows, 2);
  int32_t status = -1;
  ASSERT_TRUE(a.Release(ca.connectionId, &status));
  EXPECT_EQ(status, 0);
}

// Thousands of peers that never connected through the broker, each opening the agent's port,
// sending one Execute of a handle it does not hold (a failed pipelined leader) and leaving,
// leave no note behind in the agent (the notes count is 0 at the next commit of a client), and
// a fresh client is served at once after it.
TEST_F(Boundary, PeersWithAFailedLeaderAndNoConnectionLeaveNothingBehind) {
  const std::string agentLog = broker_.Dir() + "/agent.log";
  Rulebook book;
  book.sections = "[Test Agent]\nProgram = " + ProgramPath("test_agent") +
                  "\nReUse = ifsame user\nCommandLine = +loglevel 7 +logfile " + agentLog +
                  "\nEnvironment = notes\n\n[Environment notes]\nVTR_TEST_AGENT_NOTES = 1\n";
  book.mappings = "test = accept Test Agent\n";
  ASSERT_TRUE(broker_.Start(book, 5)) << broker_.Output();
  Client a;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ConnectOutcome ca = a.Connect(ConnectRequest{});
  ASSERT_EQ(ca.status, 0) << ca.message << broker_.Log();
  constexpr int kPeers = 3000;
  for (int i = 0; i < kPeers; ++i) {
    AgentSession stranger(ca.port);
    ASSERT_TRUE(stranger.Valid()) << i;
    int32_t code = -1;
    ASSERT_EQ(stranger.HandleCall(AGENT_EXECUTE, 0x40000000u + static_cast<uint32_t>(i), &code),
              0)
        << i;
    EXPECT_EQ(code, 21) << i;  // an invalid handle
  }
  AgentSession own(ca.port);
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(own.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(own.Commit(ca.agentConnection, &code), 0);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(agentLog).find("refused-leader notes") !=
                                   std::string::npos; }, 30000 * kSanitizerSlowdown))
      << ReadFile(agentLog);
  EXPECT_NE(ReadFile(agentLog).find("refused-leader notes 0"), std::string::npos)
      << ReadFile(agentLog).substr(0, 2000);
  // Health: a fresh client of the agent is served at once.
  Client b;
  ASSERT_TRUE(b.Open(broker_.UdpPort()));
  ConnectOutcome cb = b.Connect(ConnectRequest{});
  ASSERT_EQ(cb.status, 0) << cb.message;
  AgentSession fresh(cb.port);
  ASSERT_EQ(fresh.Query(cb.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows, 2);
}

TEST_F(Boundary, HundredClientsOfOneReusedAgentAreAllServed) {
  ASSERT_TRUE(Start()) << broker_.Output();
  constexpr int kClients = 100;
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::unique_ptr<AgentSession>> sessions;
  uint16_t agentPort = 0;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->Open(broker_.UdpPort()));
    ConnectOutcome c = clients.back()->Connect(ConnectRequest{});
    ASSERT_EQ(c.status, 0) << c.message;
    if (agentPort == 0) agentPort = c.port;
    ASSERT_EQ(c.port, agentPort);
    sessions.push_back(std::make_unique<AgentSession>(c.port));
    int32_t code = -1;
    int rows = 0;
    ASSERT_EQ(sessions.back()->Query(c.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rows, 2);
  }
}

// Only the plain build runs this suite: it measures the broker's resident memory, which the
// sanitizers' own bookkeeping would swamp, and reads processes' whole memory, which their
// reserved shadow and heap regions (terabytes) would make endless; and it keeps the datagram
// hold on the real clock, waited out.
using BoundaryRealTime = Boundary;

// A password is wiped as soon as the login is done with it: after a connect that was
// accepted and one that was refused, neither the broker nor the agent holds a copy of either
// password anywhere in its memory (the call's buffers, the decoded request, the broker's
// call to its agent), while the client's connections to both stay open.
TEST_F(BoundaryRealTime, PasswordsLeaveNoCopyInTheBrokerOrItsAgent) {
  Rulebook book;
  book.mappings = "closed = reject this database is closed\n";
  ASSERT_TRUE(Start(book)) << broker_.Output();
  Client c;
  ASSERT_TRUE(c.Open(broker_.UdpPort()));
  ConnectRequest accepted;
  accepted.password = "Pw-accepted-" + std::to_string(::getpid()) + "-7f3a9c";
  ConnectOutcome co = c.Connect(accepted);
  ASSERT_EQ(co.status, 0) << co.message << broker_.Log();
  ConnectRequest refused;
  refused.domain = "closed";
  refused.password = "Pw-refused-" + std::to_string(::getpid()) + "-c9a3f7";
  ConnectOutcome no = c.Connect(refused);
  ASSERT_TRUE(no.called);
  ASSERT_NE(no.status, 0);
  // Later calls answered by each: the connect's own work is behind them.
  ControlOutcome info = c.GetInfo(2);
  ASSERT_EQ(info.status, 0);
  ASSERT_EQ(info.agents.size(), 1u);
  AgentSession session(co.port);
  ASSERT_TRUE(session.Valid());
  int32_t code = -1;
  int rows = 0;
  ASSERT_EQ(session.Query(co.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  const pid_t agent = static_cast<pid_t>(info.agents[0].pid);
  for (const std::string* password : {&accepted.password, &refused.password}) {
    EXPECT_EQ(CopiesInMemory(broker_.Pid(), *password), "") << "broker, " << *password;
    EXPECT_EQ(CopiesInMemory(agent, *password), "") << "agent, " << *password;
  }
  // The needle is found where it is: the check can see a copy.
  EXPECT_NE(CopiesInMemory(::getpid(), accepted.password), "");
}


// What a peer costs the broker goes back when it closes: two waves of 1,000 idle peers, each
// wave accepted whole (the broker holds its descriptors) and then closed (they are gone),
// leave the broker's resident set within 32 MiB of where it was before the first.
TEST_F(BoundaryRealTime, WavesOfIdlePeersLeaveTheBrokersMemoryAsItWas) {
  os_RaiseFileLimit();  // this process holds 1,000 connections at once
  const std::string kReturned = "memory of closed peers returned";
  Rulebook book;
  book.communications = "IdleTimeout = 600\n";  // the idle peers stay until they close
  ASSERT_TRUE(Start(book, 100)) << broker_.Output();
  Client a;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ASSERT_EQ(a.GetInfo(2).status, 0);  // answered: the broker holds this client's connection
  const pid_t pid = broker_.Pid();
  const size_t baseFds = OpenDescriptors(pid);
  const int64_t before = StatusKb(pid, "VmRSS");
  ASSERT_GT(before, 0);
  constexpr size_t kPeers = 1000;
  int64_t peak = 0;
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    std::vector<int> peers;
    for (size_t i = 0; i < kPeers; ++i) {
      const int s = RawConnect(a.TcpPort());
      ASSERT_GE(s, 0) << i;
      peers.push_back(s);
    }
    ASSERT_TRUE(WaitFor([&] { return OpenDescriptors(pid) >= baseFds + kPeers; }, 60000))
        << OpenDescriptors(pid) << " descriptors";
    peak = std::max(peak, StatusKb(pid, "VmRSS"));
    const size_t returned = Count(broker_.Log(), kReturned);
    for (int s : peers) ::close(s);
    ASSERT_TRUE(WaitFor([&] { return OpenDescriptors(pid) <= baseFds; }, 60000))
        << OpenDescriptors(pid) << " descriptors, " << baseFds << " before";
    // Once the closes have settled, the broker gives their memory back.
    ASSERT_TRUE(WaitFor([&] { return Count(broker_.Log(), kReturned) > returned; }, 60000));
  }
  const int64_t after = StatusKb(pid, "VmRSS");
  std::printf("broker VmRSS: %lld kB before, %lld kB with %zu peers, %lld kB after two waves\n",
              static_cast<long long>(before), static_cast<long long>(peak), kPeers,
              static_cast<long long>(after));
  EXPECT_LE(after - before, 32 * 1024) << "kB kept after the peers closed";
  // The client of before is served as ever.
  ConnectOutcome co = a.Connect(ConnectRequest{});
  EXPECT_EQ(co.status, 0) << co.message;
}

TEST_F(Boundary, TricklingAndThousandsOfIdlePeersLeaveAClientServedAtOnce) {
  os_RaiseFileLimit();  // this process holds 2000 connections
  // The servers' bound for a whole call passes on a test clock once the rounds are done (the
  // bound itself is waited out on the real clock by the RPC server's own tests).
  test::TestClock& clock = UseTestClock();
  Rulebook book;
  book.communications = "IdleTimeout = 600\n";  // the idle peers stay for the whole test
  // Settings at ten times their scale: 350 s for a whole call, far longer than the rounds
  // below take even on a slow machine under the sanitizers, and than any wait of this test:
  // only the advanced clock ends the call.
  ASSERT_TRUE(Start(book, 1000)) << broker_.Output();
  Client a;
  ASSERT_TRUE(a.Open(broker_.UdpPort()));
  ConnectOutcome ca = a.Connect(ConnectRequest{});
  ASSERT_EQ(ca.status, 0);
  constexpr int kIdle = 1000;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    for (uint16_t port : {a.TcpPort(), ca.port}) {
      int s = RawConnect(port);
      ASSERT_GE(s, 0) << i;
      idle.push_back(s);
    }
  }
  // One peer of each server trickles a call of 1024 bytes, a byte every 100 ms: each byte
  // well within any per-read wait, the call not whole before its 350 s are up.
  const int trickleBroker = RawConnect(a.TcpPort());
  const int trickleAgent = RawConnect(ca.port);
  ASSERT_GE(trickleBroker, 0);
  ASSERT_GE(trickleAgent, 0);
  std::atomic<bool> stop{false};
  std::atomic<size_t> trickled{0};
  struct Joined {  // ends the trickle however the test leaves
    std::atomic<bool>& stop;
    std::thread thread;
    ~Joined() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } trickler{stop, std::thread([&] {
    const unsigned char mark[4] = {0x80, 0, 0x04, 0};
    size_t sent = 0;
    while (!stop.load()) {
      for (int s : {trickleBroker, trickleAgent})
        ::send(s, sent < 4 ? &mark[sent] : mark, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      trickled.store(++sent);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  })};
  // The trickle has begun: its record mark is out and its body under way.
  ASSERT_TRUE(WaitFor([&] { return trickled.load() > 4; }, 30000));
  int64_t worst = 0, total = 0;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto start = Clock::now();
    Client c;
    ASSERT_TRUE(c.Open(broker_.UdpPort()));
    ConnectRequest rq;
    rq.user = "alice";
    ConnectOutcome co = c.Connect(rq);
    ASSERT_EQ(co.status, 0) << co.message;
    AgentSession s(co.port);
    int32_t code = -1;
    int rows = 0;
    for (int q = 0; q < 3; ++q) {
      ASSERT_EQ(s.Query(co.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
      ASSERT_EQ(rows, 2);
    }
    int32_t status = -1;
    ASSERT_TRUE(c.Release(co.connectionId, &status));
    const int64_t took = MsSince(start);
    worst = std::max(worst, took);
    total += took;
    // Served while the attack holds: a server held up by a trickler would answer only once
    // it had dropped it.
    EXPECT_TRUE(StillOpen(trickleBroker) && StillOpen(trickleAgent))
        << "connect, three queries and release were answered only after the tricklers were "
           "dropped";
  }
  std::printf("[ figures  ] connect + 3 queries + release beside %d idle peers and 2 tricklers: "
              "mean %lld ms, worst %lld ms\n",
              2 * kIdle, static_cast<long long>(total / kRounds), static_cast<long long>(worst));
  // The tricklers are dropped once their call is not whole in time (350 s): not before.
  EXPECT_TRUE(StillOpen(trickleBroker) && StillOpen(trickleAgent));
  clock.Advance(351000);
  EXPECT_TRUE(ClosedByPeer(trickleBroker, 60000)) << broker_.Log();
  EXPECT_TRUE(ClosedByPeer(trickleAgent, 60000));
  for (int s : idle) ::close(s);
  ::close(trickleBroker);
  ::close(trickleAgent);
}

// Connection ids are guessable in bulk: a release is honoured only from the client that
// made the connection (its TCP connection), never from another connection of the same host
// nor from a bare datagram, and the refusals are logged with a bound.
TEST_F(Boundary, OnlyTheClientThatConnectedReleasesItsConnection) {
  // The log's bound counts per minute, here at ten times its scale: all the refusals below
  // fall in one window (10 minutes, longer than the test may run) however slow the host.
  ASSERT_TRUE(Start({}, 1000)) << broker_.Output();
  Client owner;
  ASSERT_TRUE(owner.Open(broker_.UdpPort()));
  ConnectOutcome co = owner.Connect(ConnectRequest{});
  ASSERT_EQ(co.status, 0) << co.message;
  Client other;
  ASSERT_TRUE(other.Open(broker_.UdpPort()));
  int32_t status = 0;
  ASSERT_TRUE(other.Release(co.connectionId, &status));
  EXPECT_EQ(status, -1);
  // The same request as one datagram to the broker's UDP port.
  const std::vector<char> record =
      CallRecord(VTR_PROGRAM, BROKER_VERSION, RPC_BrokerRelease, {co.connectionId});
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  timeval wait{20 * kSanitizerSlowdown, 0};
  ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(broker_.UdpPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(udp, record.data() + 4, record.size() - 4, 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(record.size() - 4));
  unsigned char reply[64];
  const ssize_t n = ::recv(udp, reply, sizeof reply, 0);
  ::close(udp);
  ASSERT_EQ(n, 28) << "the reply head and the status";
  EXPECT_EQ(std::vector<unsigned char>(reply + 24, reply + 28),
            (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
  // Guessed ids, as fast as one connection asks: all refused, a bounded number logged.
  for (uint32_t guess = 1; guess <= 300; ++guess) {
    ASSERT_TRUE(other.Release(co.connectionId ^ guess, &status));
    ASSERT_EQ(status, -1);
  }
  // The connection was not touched: its agent still serves it, its owner releases it.
  int32_t code = -1;
  int rows = 0;
  EXPECT_EQ(AgentQuery(co.port, co.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(rows, 2);
  ASSERT_TRUE(owner.Release(co.connectionId, &status));
  EXPECT_EQ(status, 0);
  const std::string log = broker_.Log();
  size_t lines = 0;
  for (size_t at = log.find("refused: "); at != std::string::npos;
       at = log.find("refused: ", at + 1))
    ++lines;
  EXPECT_GE(lines, 2u) << log;
  EXPECT_LE(lines, 10u) << log;
  EXPECT_NE(log.find("not the client connection that made it"), std::string::npos) << log;
}

// Connect requests over datagrams (the driver sends its own over TCP, whose end ends the
// connection) hold nothing for good and nothing a stream client needs: all hosts together
// get an eighth of MaxConnections that way (at least 2), one host half of that, apart from
// the places of stream clients; floods from several loopback addresses take no more, and
// once the hold has run out the broker ends those connections at their agent and frees
// their places. On the real clock (the plain build) the hold is 60 s scaled to 15 s and
// waited out: the flood's requests are answered well within it. On a test clock it is
// 600 s, longer than any wait of the test, and passes when the test advances the clock.
TEST_F(Boundary, ConnectionsMadeOverDatagramsAreBoundedAndTakenBack) {
  DatagramConnectionsAreBoundedAndTakenBack(&UseTestClock());
}

TEST_F(BoundaryRealTime, ConnectionsMadeOverDatagramsAreBoundedAndTakenBack) {
  DatagramConnectionsAreBoundedAndTakenBack(nullptr);
}

void Boundary::DatagramConnectionsAreBoundedAndTakenBack(test::TestClock* clock) {
  Rulebook book;
  book.requestBroker = "MaxConnections = 8\n";
  ASSERT_TRUE(Start(book, clock ? 1000 : 25)) << broker_.Output();
  auto flood = [&](const char* source, std::vector<ConnectOutcome>* held) {
    Client peer;
    ASSERT_TRUE(peer.OpenDatagram(broker_.UdpPort(), source)) << peer.OpenError();
    for (int i = 0; i < 8; ++i) {
      ConnectOutcome co = peer.Connect(ConnectRequest{});
      ASSERT_TRUE(co.called) << broker_.Log();
      if (co.status == 0)
        held->push_back(co);
      else
        EXPECT_EQ(co.message, "exceeded maximum number of allowed connections");
    }
  };  // the peer's socket closes: nothing of it is left to end its connections
  std::vector<ConnectOutcome> first, second, third;
  flood(nullptr, &first);
  flood("127.0.0.2", &second);
  flood("127.0.0.3", &third);
  ASSERT_EQ(broker_.Log().find("hold ended"), std::string::npos) << "the flood outlasted the hold";
  EXPECT_EQ(first.size(), 1u) << broker_.Log();
  EXPECT_EQ(second.size(), 1u) << broker_.Log();
  EXPECT_EQ(third.size(), 0u) << "past the datagrams' total\n" << broker_.Log();
  // Stream clients are served beside them up to their own share (a quarter of the 8: the
  // peer is this user), and their connections are not bound by the hold.
  Client stream;
  ASSERT_TRUE(stream.Open(broker_.UdpPort()));
  ConnectOutcome kept = stream.Connect(ConnectRequest{});
  ASSERT_EQ(kept.status, 0) << kept.message << broker_.Log();
  ConnectOutcome second_stream = stream.Connect(ConnectRequest{});
  ASSERT_EQ(second_stream.status, 0) << second_stream.message << broker_.Log();
  // The holds run out: the broker ends the four connections by itself, and not before.
  if (clock) {
    EXPECT_EQ(broker_.Log().find("hold ended"), std::string::npos) << broker_.Log();
    clock->Advance(601000);
  }
  auto ended = [&] {  // the sums of the broker's lines "N connections made over datagrams ended"
    const std::string log = broker_.Log();
    const std::string tail = " connections made over datagrams ended";
    size_t n = 0;
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
      size_t digits = at;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(log[digits - 1]))) --digits;
      n += std::stoul(log.substr(digits, at - digits));
    }
    return n;
  };
  ASSERT_TRUE(
      WaitFor([&] { return ended() >= first.size() + second.size(); }, 60000 * kSanitizerSlowdown))
      << broker_.Log();
  ControlOutcome info = stream.GetInfo(2);
  ASSERT_EQ(info.status, 0);
  ASSERT_EQ(info.agents.size(), 1u);
  EXPECT_EQ(info.agents[0].connections, 2) << "only the stream client's";
  for (const ConnectOutcome& co : first) {
    int32_t code = 0;
    uint32_t cursor = 0;
    ASSERT_EQ(AgentCursorCall(co.port, co.agentConnection, &code, &cursor), 0);
    EXPECT_NE(code, 0) << "the agent still serves a connection the broker ended";
  }
  // Their places are free again: a datagram peer of the first host gets its share anew.
  std::vector<ConnectOutcome> again;
  flood(nullptr, &again);
  EXPECT_EQ(again.size(), 1u) << broker_.Log();
  int32_t code = -1;
  int rows = 0;
  EXPECT_EQ(AgentQuery(kept.port, kept.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(rows, 2);
  int32_t status = -1;
  ASSERT_TRUE(stream.Release(kept.connectionId, &status));
  EXPECT_EQ(status, 0);
}

// Peers that pipeline short calls and never read the replies, with the least receive
// buffer, against the broker (an unserved procedure) and a shared odbc_agent (GetInfo on
// handle 0): neither needs credentials. While such a peer's replies wait, a good client's
// usual calls are answered, and the peer still gets every reply it is owed once it reads
// (so its connection was kept, not dropped, meanwhile). Peers that go on calling past the
// bound of waiting replies, several at once, are no longer read from (a WARNING each) until
// they read, and the good client goes on beside them. The servers run at ten times their
// full time-outs (350 s for a queue that does not move or a call not whole, longer than the
// test may run): none of them ends a peer however slow the host, so the peers are dropped
// by nothing but a fault, and a loop that waited for a peer would hold up the good client
// past any bound of its calls.
TEST_F(Boundary, PeersThatDoNotReadTheirRepliesHoldUpNobody) {
  const std::string agent = ProgramPath("odbc_agent");
  const std::string driver = SqliteOdbcDriver();
  if (agent.empty() || driver.empty()) GTEST_SKIP() << "odbc_agent or libsqliteodbc missing";
  const std::string dir = broker_.Dir();
  const std::string agentLog = dir + "/agent.log";
  WriteFile(dir + "/odbcinst.ini", "[SQLite3]\nDriver = " + driver + "\n");
  WriteFile(dir + "/odbc.ini", "[vtrtest]\nDriver = SQLite3\nDatabase = " + dir + "/test.db\n");
  Rulebook book;
  book.mappings = "sqlite = accept ODBC SQLite\n";
  book.sections = "[ODBC SQLite]\nProgram = " + agent + "\nCommandLine = +loglevel 7 +logfile " +
                  agentLog + "\nReUse = always\nEnvironment = odbc\nDatabase = vtrtest\n\n" +
                  "[Environment odbc]\nODBCSYSINI = " + dir + "\nODBCINI = " + dir +
                  "/odbc.ini\n";
  ASSERT_TRUE(broker_.Start(book, 1000)) << broker_.Output();
  ConnectRequest rq;
  rq.domain = "sqlite";
  rq.user = rq.password = "";
  Client good;
  ASSERT_TRUE(good.Open(broker_.UdpPort()));
  ConnectOutcome session = good.Connect(rq);
  ASSERT_EQ(session.status, 0) << session.message << broker_.Log();
  AgentSession agentSession(session.port);
  ASSERT_TRUE(agentSession.Valid());
  // The good client's usual calls: the port query, a connect and its release at the
  // broker, statements at the shared agent.
  // Each call is bounded generously for one call on loopback, below the servers' 350 s,
  // so a server that waits for a peer fails it.
  constexpr int kCallMs = 60000 * kSanitizerSlowdown;
  auto goodClientServed = [&] {
    Client c;
    if (!c.Open(broker_.UdpPort(), kCallMs)) return false;
    ConnectOutcome co = c.Connect(rq, kCallMs);
    int32_t status = -1;
    if (co.status != 0 || co.port != session.port ||
        !c.Release(co.connectionId, &status, kCallMs) || status != 0)
      return false;
    for (int q = 0; q < 3; ++q) {
      int32_t code = -1;
      int rows = 0;
      if (agentSession.Query(session.agentConnection, "SELECT 1 UNION SELECT 2", &code, &rows) !=
              0 ||
          rows != 2)
        return false;
    }
    return true;
  };
  // Replies well beyond the socket buffers and within the bound of waiting replies.
  EXPECT_EQ(CheckNonReadingPeers(good.TcpPort(), CallRecord(VTR_PROGRAM, BROKER_VERSION, 77, {}),
                                 dir + "/broker.log", goodClientServed),
            "")
      << "broker\n"
      << broker_.Log();
  EXPECT_EQ(CheckNonReadingPeers(session.port,
                                 CallRecord(VTR_PROGRAM, AGENT_VERSION, AGENT_GETINFO, {0, 0}),
                                 agentLog, goodClientServed),
            "")
      << "odbc_agent\n"
      << ReadFile(agentLog);
  int32_t status = -1;
  EXPECT_TRUE(good.Release(session.connectionId, &status));
}

}  // namespace
}  // namespace bt
}  // namespace vtr
