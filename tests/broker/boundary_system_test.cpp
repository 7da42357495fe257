// boundary_system_test.cpp - the trust boundaries of the broker and its agents, attacked
// through the real processes: handles of another client on a shared agent, the broker's
// own agent procedures from another user's socket, ShutdownBy from a local caller that
// names someone else, listeners and the configured address, and peers that trickle,
// idle or crowd a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"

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
  Broker broker_;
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
  EXPECT_EQ(broker_.WaitExit(10000), 0) << broker_.Log();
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
  EXPECT_TRUE(ClosedByPeer(toBroker, 10000)) << broker_.Log();
  EXPECT_TRUE(ClosedByPeer(toAgent, 10000));
  ::close(toBroker);
  ::close(toAgent);
  // Connections that hold a session outlive several idle times.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(session.Query(ca.agentConnection, "SELECT A, B FROM T", &code, &rows), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows, 2);
  int32_t status = -1;
  ASSERT_TRUE(a.Release(ca.connectionId, &status));
  EXPECT_EQ(status, 0);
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

TEST_F(Boundary, TricklingAndThousandsOfIdlePeersLeaveAClientServedAtOnce) {
  os_RaiseFileLimit();  // this process holds 2000 connections
  Rulebook book;
  book.communications = "IdleTimeout = 600\n";  // the idle peers stay for the whole test
  ASSERT_TRUE(Start(book)) << broker_.Output();  // 35 s for a whole call -> 1.75 s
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
  // One peer of each server trickles a call, a byte every 100 ms: each byte well within any
  // per-read wait, the call never complete.
  const int trickleBroker = RawConnect(a.TcpPort());
  const int trickleAgent = RawConnect(ca.port);
  ASSERT_GE(trickleBroker, 0);
  ASSERT_GE(trickleAgent, 0);
  std::atomic<bool> stop{false};
  struct Joined {  // ends the trickle however the test leaves
    std::atomic<bool>& stop;
    std::thread thread;
    ~Joined() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } trickler{stop, std::thread([&] {
    const unsigned char mark[4] = {0x80, 0, 0, 200};
    size_t sent = 0;
    while (!stop.load()) {
      for (int s : {trickleBroker, trickleAgent})
        ::send(s, sent < 4 ? &mark[sent] : mark, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  })};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the trickle has begun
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
    EXPECT_LT(took, 1000) << "connect, three queries and release";
  }
  std::printf("[ figures  ] connect + 3 queries + release beside %d idle peers and 2 tricklers: "
              "mean %lld ms, worst %lld ms\n",
              2 * kIdle, static_cast<long long>(total / kRounds), static_cast<long long>(worst));
  // The tricklers are dropped once their call is not whole in time (1.75 s), not later.
  EXPECT_TRUE(ClosedByPeer(trickleBroker, 8000)) << broker_.Log();
  EXPECT_TRUE(ClosedByPeer(trickleAgent, 8000));
  for (int s : idle) ::close(s);
  ::close(trickleBroker);
  ::close(trickleAgent);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
