// vtrshut_test.cpp - vtrshut against a control server of its own: the project's server
// runtime serves the broker's port query and control procedure on 127.0.0.1 with canned
// replies and records every control request, and the real vtrshut program runs against it
// (listings, kills, shutdowns, refusals, usage errors, broken replies, the prompt).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "broker/security.h"
#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/transport.h"
#include "tools/shutctl.h"
#include "tools/tools_testutil.h"
#include "util/mutex.h"
#include "wire/broker_records.h"

namespace vtr {
namespace {

// What the control server answers.
enum class InfoMode { kList, kRefused, kClose, kHuge };
enum class MessageMode { kDone, kRefused, kNotFound, kClose };

struct FakeConnection {
  const char *domain, *machine, *opsys, *application, *database, *user;
  int64_t connectTime;
};
struct FakeAgent {
  int32_t id, pid;
  std::vector<FakeConnection> connections;
};

struct Script {
  InfoMode info = InfoMode::kList;
  MessageMode message = MessageMode::kDone;
  std::vector<FakeAgent> agents;
  bool tcpServed = true;  // the port query answers 0 otherwise
};

// Words of a reply too large for any decoder: an agent count above the array bound.
bool_t xdr_HugeInfoReply(XDR* xdrs, void*) {
  int32_t kind = CONTROL_GETINFO, status = 0;
  uint32_t count = 70000;
  return xdr_int(xdrs, &kind) && xdr_int(xdrs, &status) && xdr_u_int(xdrs, &count);
}

class ControlServer {
 public:
  explicit ControlServer(Script script) : script_(std::move(script)) {
    current_ = this;
    udpSock_ = Bound(SOCK_DGRAM);
    tcpSock_ = Bound(SOCK_STREAM);
    udpPort_ = PortOf(udpSock_);
    tcpPort_ = PortOf(tcpSock_);
    SvcTransport* udp = svcudp_create(udpSock_);
    SvcTransport* tcp = svctcp_create(tcpSock_, 0, 0);
    ok_ = udp && tcp && svc_register(udp, VTR_PROGRAM, BROKER_VERSION, &Dispatch, 0) &&
          svc_register(tcp, VTR_PROGRAM, BROKER_VERSION, &Dispatch, 0);
    loop_ = std::thread([] { svc_run(); });
  }
  ~ControlServer() {
    svc_Stop();
    loop_.join();
    svc_DestroyAll();
    svc_ResetServices();
    current_ = nullptr;
  }
  bool Ok() const { return ok_; }
  uint16_t UdpPort() const { return udpPort_; }
  std::vector<std::string> Requests() {
    MutexLock lock(mutex_);
    return requests_;
  }

 private:
  static int Bound(int type) {
    int s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }
  static uint16_t PortOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  static void Dispatch(SvcRequest* rq, SvcTransport* xprt) {
    ControlServer* self = current_;
    if (rq->rq_proc == RPC_BrokerGetTcpPort) {
      uint16_t port = self->script_.tcpServed ? self->tcpPort_ : 0;
      svc_sendreply(xprt, XdrProc<xdr_u_short>, &port);
      return;
    }
    if (rq->rq_proc != RPC_BrokerControl) {
      svcerr_noproc(xprt);
      return;
    }
    ControlRequest request;
    if (!svc_getargs(xprt, XdrProc<xdr_ControlRequest>, &request)) {
      svcerr_decode(xprt);
      return;
    }
    self->Serve(request, xprt);
    svc_freeargs(xprt, XdrProc<xdr_ControlRequest>, &request);
  }

  void Serve(const ControlRequest& request, SvcTransport* xprt) {
    ControlReply reply;
    reply.kind = request.kind;
    bool close = false;
    std::vector<AgentInfo> agents;
    std::vector<std::vector<ConnectionInfo>> connections;
    if (request.kind == CONTROL_GETINFO) {
      Record("getinfo " + std::to_string(request.u.getinfo.selector) + " " +
             std::to_string(request.u.getinfo.flags));
      switch (script_.info) {
        case InfoMode::kHuge:
          svc_sendreply(xprt, &xdr_HugeInfoReply, nullptr);
          return;
        case InfoMode::kClose:
          close = true;
          break;
        case InfoMode::kRefused:
          reply.u.info.status = 66;
          reply.u.info.message = const_cast<char*>("You are not authorized to initiate shutdown");
          break;
        case InfoMode::kList:
          for (const FakeAgent& a : script_.agents) {
            std::vector<ConnectionInfo> list;
            for (const FakeConnection& c : a.connections) {
              ConnectionInfo ci{};
              ci.domain = const_cast<char*>(c.domain);
              ci.machine = const_cast<char*>(c.machine);
              ci.opsys = const_cast<char*>(c.opsys);
              ci.application = const_cast<char*>(c.application);
              ci.database = const_cast<char*>(c.database);
              ci.user = const_cast<char*>(c.user);
              ci.connectTime = c.connectTime;
              list.push_back(ci);
            }
            connections.push_back(list);
          }
          for (size_t i = 0; i < script_.agents.size(); ++i) {
            AgentInfo ai{};
            ai.id = script_.agents[i].id;
            ai.section = const_cast<char*>("Section");
            ai.processid = script_.agents[i].pid;
            ai.connectionCount = static_cast<uint16_t>(connections[i].size());
            ai.connectionsLen = static_cast<uint32_t>(connections[i].size());
            ai.connections = connections[i].data();
            agents.push_back(ai);
          }
          reply.u.info.agentsLen = static_cast<uint32_t>(agents.size());
          reply.u.info.agents = agents.data();
          break;
      }
    } else {
      const ControlMessage& m = request.u.message;
      Record("message " + std::to_string(m.target) + " " + std::to_string(m.opcode) + " " +
             (m.user ? m.user : "(null)"));
      switch (script_.message) {
        case MessageMode::kClose:
          close = true;
          break;
        case MessageMode::kRefused:
          reply.u.result.status = 66;
          reply.u.result.message = const_cast<char*>("You are not authorized to initiate shutdown");
          break;
        case MessageMode::kNotFound:
          reply.u.result.status = 15;
          reply.u.result.message = const_cast<char*>("target not found");
          break;
        case MessageMode::kDone:
          break;
      }
    }
    if (close) {
      ::shutdown(xprt->xp_sock, SHUT_RDWR);  // gone without an answer
      return;
    }
    svc_sendreply(xprt, XdrProc<xdr_ControlReply>, &reply);
  }

  void Record(const std::string& what) {
    MutexLock lock(mutex_);
    requests_.push_back(what);
  }

  static inline ControlServer* current_ = nullptr;
  Script script_;
  int udpSock_ = -1, tcpSock_ = -1;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
  bool ok_ = false;
  std::thread loop_;
  Mutex mutex_;
  std::vector<std::string> requests_;
};

constexpr const char* kHeader =
    "SVPID SVTYPE  MACHINE         OPSYS APPLIC   DATABASE USERNAME     CONNECT\n"
    "--------------------------------------------------------------------------------\n";

// Two agents: 93 with two connections, 120 without any.
std::vector<FakeAgent> TwoAgents() {
  return {
      {12, 93,
       {{"sqlite", "host1", "linux", "isql", "db1", "alice", 0},
        {"postgresql", "a-very-long-machine-name", "windows", "application", "database",
         "a-long-user-name", 86400 + 3600 + 60}}},
      {13, 120, {}},
  };
}

class VtrshutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tt::TempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { tt::RemoveTree(dir_); }

  // Writes the rulebook that points vtrshut at the server's port.
  void Book(uint16_t port) {
    tt::WriteText(dir_ + "/vtrbroker.ini", "[Protocol TCP]\nBrokerPort = " + std::to_string(port) +
                                               "\n\n[Communications]\nBrokerTimeout = 10\n");
  }
  std::vector<std::string> Command(std::vector<std::string> args) {
    std::vector<std::string> argv = {VTR_VTRSHUT_EXE, "-c", dir_ + "/vtrbroker.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  tt::RunOutcome Run(std::vector<std::string> args) {
    return tt::RunProgram(Command(std::move(args)), dir_, kEnv);
  }

  const std::vector<std::string> kEnv = {"TZ=UTC", "LC_ALL=C"};
  std::string dir_;
};

std::string User() {
  return CurrentUserName();
}

std::string Text(int32_t status) {
  return clnt_sperrno(status);
}

TEST_F(VtrshutTest, CommandLinesAgainstCannedReplies) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Script script;
    std::string out;                 // the whole standard output
    std::vector<std::string> err;    // lines standard error must hold
    std::vector<std::string> sent;   // requests the server got, in order
    int status;
  };
  const std::string u = User();
  Script two;
  two.agents = TwoAgents();
  auto with = [&](InfoMode info, MessageMode message) {
    Script s = two;
    s.info = info;
    s.message = message;
    return s;
  };
  Script idle;
  idle.agents = {{5, 77, {}}};
  Script hostile;
  hostile.agents = {{9, 300,
                     {{"sql\x1b]0;x", "evil\x1b[2Jhost", "li\rnux", "app\x7f", "d\nb", "u\tser",
                       int64_t{0xFFFFFFF0}}}}};
  const std::string twoListing =
      std::string(kHeader) +
      "   93 sqlite  host1           linux isql     db1      alice        Jan 01 00:00\n"
      "   93 postgre a-very-long-mac windo applicat database a-long-user- Jan 02 01:01\n";
  const std::vector<std::string> list = {"getinfo 0 7"};
  const std::vector<Case> cases = {
      {"listing", {"-s"}, two, twoListing, {}, list, 0},
      {"agents without connections", {"+show"}, idle, kHeader, {}, list, 0},
      {"no agents", {"-s"}, Script{}, "There are no database agents running.\n", {}, list, 0},
      {"outside text is printable", {"-s"}, hostile,
       std::string(kHeader) +
           "  300 sql?]0; evil?[2Jhost    li?nu app?     d?b      u?ser        Feb 07 06:28\n",
       {}, list, 0},
      {"kill one of two", {"-k", "81", "93"}, two, "",
       {"There is no database agent with svid 81 running.",
        "Database agent with svpid 93 (Section, 2 connections) asked to end"},
       {"getinfo 0 7", "message 12 1 " + u}, 2},
      {"kill at once", {"-fk", "93"}, two, "",
       {"Database agent with svpid 93 (Section, 2 connections) stopped at once"},
       {"getinfo 0 7", "message 12 2 " + u}, 0},
      {"kill refused", {"-k", "93"}, with(InfoMode::kList, MessageMode::kRefused), "",
       {"Unable to terminate the agent (You are not authorized to initiate shutdown)"},
       {"getinfo 0 7", "message 12 1 " + u}, 2},
      {"kill of a vanished agent", {"-k", "120"}, with(InfoMode::kList, MessageMode::kNotFound),
       "", {"Unable to terminate the agent (target not found)"},
       {"getinfo 0 7", "message 13 1 " + u}, 2},
      {"kill unanswered", {"-k", "93"}, with(InfoMode::kList, MessageMode::kClose), "",
       {"Unable to terminate the agent (" + Text(RPC_CANTRECV) + ")"},
       {"getinfo 0 7", "message 12 1 " + u}, 2},
      {"not a number", {"-k", "abc"}, two, "", {"Invalid number 'abc'"}, list, 2},
      {"wraps past 32 bits", {"-k", "4294967389"}, two, "", {"Invalid number '4294967389'"}, list,
       2},
      {"zero", {"-k", "0"}, two, "", {"Invalid number '0'"}, list, 2},
      {"hexadecimal", {"-k", "0x5d"}, two, "", {"Invalid number '0x5d'"}, list, 2},
      {"immediate shutdown", {"-fy"}, two, "",
       {"Initiating shutdown ...", "Shutdown begun: the broker stops its agents and ends"},
       {"message 0 2 " + u}, 0},
      {"shutdown unanswered", {"-y"}, with(InfoMode::kList, MessageMode::kClose), "",
       {"Shutdown begun: the broker ends when its last agent ends"}, {"message 0 1 " + u}, 0},
      {"shutdown refused", {"-y"}, with(InfoMode::kList, MessageMode::kRefused), "",
       {"Unable to perform a shutdown (You are not authorized to initiate shutdown)"},
       {"message 0 1 " + u}, 2},
      {"no terminal: no question", {"-f"}, two, twoListing,
       {"Shutdown begun: the broker stops its agents and ends"},
       {"getinfo 0 7", "message 0 2 " + u}, 0},
      {"listing refused", {"-s"}, with(InfoMode::kRefused, MessageMode::kDone), "",
       {"Unable to get connection information (You are not authorized to initiate shutdown)"},
       list, 1},
      {"refused listing stops the shutdown", {}, with(InfoMode::kRefused, MessageMode::kDone), "",
       {"Unable to get connection information ("}, list, 1},
      {"listing unanswered", {"-s"}, with(InfoMode::kClose, MessageMode::kDone), "",
       {"Unable to get connection information (" + Text(RPC_CANTRECV) + ")"}, list, 1},
      {"listing too large", {"-k", "93"}, with(InfoMode::kHuge, MessageMode::kDone), "",
       {"Communication problem: " + Text(RPC_CANTDECODERES)}, list, 1},
  };
  for (const Case& c : cases) {
    ControlServer server(c.script);
    ASSERT_TRUE(server.Ok());
    Book(server.UdpPort());
    tt::RunOutcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.what;
    for (const std::string& line : c.err)
      EXPECT_NE(o.err.find(line), std::string::npos) << c.what << ": no \"" << line << "\" in\n"
                                                     << o.err;
    EXPECT_EQ(server.Requests(), c.sent) << c.what;
  }
}

TEST_F(VtrshutTest, UsageErrorsAndFailuresBeforeTheWork) {
  ControlServer server(Script{});
  ASSERT_TRUE(server.Ok());
  Book(server.UdpPort());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // a line standard error must hold; empty: a usage error
  };
  const std::vector<Case> cases = {
      {"show with yes", {"-sy"}, ""},
      {"show with force", {"-s", "-f"}, ""},
      {"pids without kill", {"93"}, ""},
      {"kill without pids", {"-k"}, ""},
      {"unknown option", {"-x"}, ""},
      {"unknown protocol", {"-s", "-p", "DECNET"}, "Invalid or unsupported protocol 'DECNET'"},
      {"missing rulebook", {"-s", "-c", "/nonexistent/vtrbroker.ini"},
       "unable to find the configuration file /nonexistent/vtrbroker.ini"},
      {"unknown host", {"-s", "-h", "no-such-host.invalid"},
       "Unable to contact the request broker on no-such-host.invalid ("},
  };
  for (const Case& c : cases) {
    tt::RunOutcome o = Run(c.args);
    EXPECT_EQ(o.status, 1) << c.what << "\n" << o.err;
    if (c.err.empty()) {
      EXPECT_NE(o.out.find("\nExamples:\n  vtrshut            Shutdown broker on local machine\n"),
                std::string::npos)
          << c.what << "\n" << o.out;
      EXPECT_NE(o.err.find("Usage:"), std::string::npos) << c.what << "\n" << o.err;
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << c.what << "\n" << o.err;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  // SPX, where the runtime has no SPX transport, is refused before anything is sent.
  if (!shut_ProtocolAvailable(4)) {
    tt::RunOutcome spx = Run({"-s", "-p", "SPX"});
    EXPECT_EQ(spx.status, 1);
    EXPECT_NE(spx.err.find("The SPX protocol is not available on this system"), std::string::npos)
        << spx.err;
    EXPECT_TRUE(server.Requests().empty());
  }
  // The protocol's long name, in any case.
  tt::RunOutcome longName = Run({"-s", "-p", "tcp/ip"});
  EXPECT_EQ(longName.status, 0) << longName.err;
}

TEST_F(VtrshutTest, BrokerWithoutTcpListenerIsNotReached) {
  Script noTcp;
  noTcp.tcpServed = false;
  ControlServer server(noTcp);
  ASSERT_TRUE(server.Ok());
  Book(server.UdpPort());
  tt::RunOutcome o = Run({"-s"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Unable to contact the request broker on localhost ("), std::string::npos)
      << o.err;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(VtrshutTest, ConfirmationOnATerminal) {
  struct Case {
    const char* what;
    std::string typed;
    bool endInput;
    bool shutdown;
    int retries;  // "Please answer" lines expected
  };
  const std::vector<Case> cases = {
      {"yes", "y\n", false, true, 0},
      {"yes, in capitals and blanks", "  YES\n", false, true, 0},
      {"no", "n\n", false, false, 0},
      {"unclear, then no", "maybe\nn\n", false, false, 1},
      {"end of input", "", true, false, 0},
      {"the rest of a long line is no answer", "maybe yes\n", true, false, 1},
  };
  const std::string u = User();
  for (const Case& c : cases) {
    Script script;
    script.message = MessageMode::kClose;  // as a broker without agents: it ends at once
    ControlServer server(script);
    ASSERT_TRUE(server.Ok());
    Book(server.UdpPort());
    tt::RunOutcome o = tt::RunOnTerminal(Command({}), dir_, kEnv, "(y/n)? ", c.typed, c.endInput);
    EXPECT_EQ(o.status, 0) << c.what << "\n" << o.out;
    EXPECT_NE(o.out.find("There are no database agents running."), std::string::npos) << c.what;
    EXPECT_NE(o.out.find("This will shutdown the Vantorel Request Broker."), std::string::npos)
        << c.what;
    size_t retries = 0;
    for (size_t at = o.out.find("Please answer 'y' or 'n'."); at != std::string::npos;
         at = o.out.find("Please answer 'y' or 'n'.", at + 1))
      ++retries;
    EXPECT_EQ(retries, static_cast<size_t>(c.retries)) << c.what << "\n" << o.out;
    std::vector<std::string> sent = {"getinfo 0 7"};
    if (c.shutdown) sent.push_back("message 0 1 " + u);
    EXPECT_EQ(server.Requests(), sent) << c.what << "\n" << o.out;
    // On a terminal a shutdown is followed to the broker's end.
    EXPECT_EQ(o.out.find("The broker has ended") != std::string::npos, c.shutdown)
        << c.what << "\n" << o.out;
  }
}

TEST(ShutPieces, ProcessIdsAreWholeDecimalNumbersOfThirtyTwoBits) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t pid;
  };
  const Case cases[] = {
      {"1", true, 1},           {"4294967295", true, 4294967295u}, {"4294967296", false, 0},
      {"4294967377", false, 0}, {"0", false, 0},                   {"", false, 0},
      {"12a", false, 0},        {" 12", false, 0},                 {"+12", false, 0},
      {"-1", false, 0},         {"0012", true, 12},
  };
  for (const Case& c : cases) {
    uint32_t pid = 0;
    EXPECT_EQ(shut_ParsePid(c.text, &pid), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.text;
    }
  }
  EXPECT_FALSE(shut_ParsePid(nullptr, nullptr));
}

}  // namespace
}  // namespace vtr
