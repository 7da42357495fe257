// remote_driver_peers_broker_test.cpp - the fake request broker of the remote driver's
// tests and the server thread of all peers (see remote_driver_testpeers.h). The broker is
// the broker's own dispatch routine with scripted server functions. Test code only (no
// tests here).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "agent/procs.h"
#include "broker/broker_dispatch.h"
#include "client/remote_driver_testpeers.h"
#include "driver/engine.h"
#include "driver/ops.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/mutex.h"
#include "util/netconfig.h"

namespace vtr::test {
namespace {

// Handles of the served engine's driver that stand behind one connection id. FakeConnect makes
// them as environment then connection, and FakeRelease undoes them in the reverse order.
struct OpenConnection {
  EnvHandle env;
  ConnHandle conn;
};

// Shared by the test thread and the server thread. The lock covers the scripts, the logs, the open
// connections, the id counter and the port count; started, failed, thread, silentSock and iniPath
// belong to the test side and are used without it.
struct State {
  Mutex lock;
  std::deque<BrokerScript> scripts;
  std::vector<SeenRequest> requests;
  std::vector<uint32_t> releases;
  std::map<uint32_t, OpenConnection> open;
  // Not put back by PeersReset, so ids go on counting across tests and a late release from an
  // earlier test does not hit a newer connection.
  uint32_t nextId = 100;
  int portQueries = 0;
  PeerPorts ports;
  bool started = false;
  bool failed = false;
  std::thread thread;
  // Bound but given no dispatch routine, so a datagram sent to its port gets no answer; -1 until
  // it is bound.
  int silentSock = -1;
  std::string iniPath;
};

State& S() {
  static State s;
  return s;
}

// Server-thread only: the connect just answered wants its connection cut.
bool g_dropCurrent = false;

std::string Text(const char* t) {
  return t ? t : "";
}

char* Dup(const char* t) {
  return t ? ut_TryStrDup(t) : nullptr;
}

// Takes the next script, logs the request, then plays the script: no reply, a scripted refusal, or
// a real connection opened on the served engine. The reply and its message are static because the
// caller reads them after the return.
BrokerConnectReply* FakeConnect(BrokerConnectRequest* request, SvcRequest*) {
  static BrokerConnectReply reply;
  static std::string message;
  BrokerScript script;
  {
    MutexLock guard(S().lock);
    // One script is used up per connect, in the order queued; with none queued the defaults of
    // BrokerScript apply.
    if (!S().scripts.empty()) {
      script = S().scripts.front();
      S().scripts.pop_front();
    }
    SeenRequest seen;
    seen.domain = Text(request->domain);
    seen.database = Text(request->database);
    seen.connectopts = Text(request->connectopts);
    seen.serveropts = Text(request->serveropts);
    seen.user = Text(request->user);
    seen.opsys = Text(request->opsys);
    seen.application = Text(request->application);
    seen.machineNull = request->machine == nullptr;
    // Records whether a non-empty password came, not its text.
    seen.passwordGiven = request->password && *request->password;
    seen.readonly = request->readonly != 0;
    seen.loginTimeout = request->loginTimeout;
    seen.processid = request->processid;
    S().requests.push_back(seen);
  }
  if (script.noReply) return nullptr;
  // The static reply still holds the last call's port and ids, so it is cleared first.
  reply = BrokerConnectReply{};
  if (script.status != 0) {
    // Copied out of the local script, which is gone once the function returns while reply.message
    // still points at the text.
    message = script.message;
    reply.status = script.status;
    reply.message = message.empty() ? nullptr : message.data();
    return &reply;
  }
  // The agent's side of the connection, on the engine the agents serve.
  const DriverOps* ops = agent_Engine() ? agent_Engine()->ops : nullptr;
  EnvHandle env = 0;
  ConnHandle conn = 0;
  AllocEnvArgs args{request->serveropts, request->domain};
  ConnectParams params{};
  params.database = Dup(request->database);
  params.user = Dup(request->user);
  params.password = Dup(request->password);
  params.serverType = Dup(request->domain);
  params.options = Dup(request->connectopts);
  params.readOnly = request->readonly;
  // Connect runs after a successful AllocEnv; with no engine served neither is called and the
  // result is ERR_S1000.
  ErrorCode rc = ops && ops->AllocEnv(&args, &env) == ERR_SUCCESS
                     ? ops->Connect(env, &params, &conn)
                     : ERR_S1000;
  for (char** t :
       {&params.database, &params.user, &params.password, &params.serverType, &params.options})
    ut_Free(*t);
  if (rc != ERR_SUCCESS) {
    // A non-zero env means AllocEnv was reached, so ops is not null here.
    if (env) ops->FreeEnv(env);
    message = "the agent refused the connection";
    reply.status = BROKER_REFUSED;
    reply.message = message.data();
    return &reply;
  }
  // Taken after the driver calls, so the lock is not held while the engine works.
  MutexLock guard(S().lock);
  const uint32_t id = S().nextId++;
  S().open[id] = OpenConnection{env, conn};
  reply.port = S().ports.agent[script.agent == 1 ? 1 : 0];
  // The client sends this handle in its agent calls; it is valid there because the agents serve
  // the same engine.
  reply.agentConnection = conn;
  reply.connectionId = id;
  g_dropCurrent = script.dropAfterReply;
  return &reply;
}

// Logs every release, known id or not. The entry leaves the map under the lock before the driver
// is called, so a second release of id 100 finds nothing and answers ERR_S1000.
int32_t* FakeRelease(uint32_t* connectionId, SvcRequest*) {
  static int32_t status;
  OpenConnection found{};
  bool known = false;
  {
    MutexLock guard(S().lock);
    S().releases.push_back(*connectionId);
    auto it = S().open.find(*connectionId);
    if (it != S().open.end()) {
      found = it->second;
      known = true;
      S().open.erase(it);
    }
  }
  status = known ? 0 : ERR_S1000;
  if (known) {
    const DriverOps* ops = agent_Engine() ? agent_Engine()->ops : nullptr;
    if (ops) {
      ops->Disconnect(found.conn);
      ops->FreeEnv(found.env);
    }
  }
  return &status;
}

uint16_t FakeTcpPort() {
  MutexLock guard(S().lock);
  ++S().portQueries;
  return S().ports.brokerTcp;
}

// Server-thread only: connections whose broker "went away". Data may still arrive on a
// socket after shutdown(); a broker that is gone must not act on it.
std::set<uint64_t> g_deadConnections;

// The drop flag is cleared before the dispatch so that it reflects this call alone, and is read
// after the dispatch has returned, so the cut follows the handling of the connect.
void BrokerDispatch(SvcRequest* request, SvcTransport* xprt) {
  if (g_deadConnections.count(xprt->xp_serial)) {
    ::shutdown(xprt->xp_sock, SHUT_RDWR);
    return;
  }
  g_dropCurrent = false;
  broker_Dispatch(request, xprt);
  if (g_dropCurrent) {
    g_deadConnections.insert(xprt->xp_serial);
    ::shutdown(xprt->xp_sock, SHUT_RDWR);  // the broker went away
  }
  g_dropCurrent = false;
}

// Port 0 lets the system choose a free loopback port, which is read back from address.
bool Listen(int32_t kind, uint32_t vers, SvcDispatch dispatch, uint16_t* port) {
  NetAddr address;
  net_AddrInit(&address, kind);
  net_AddrSetIp(&address, htonl(INADDR_LOOPBACK), 0);
  int sock = -1;
  if (!svc_CreateListener(&address, &sock, VTR_PROGRAM, vers, dispatch)) return false;
  *port = ntohs(address.port);
  return true;
}

class PeersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    State& s = S();
    if (!s.started) return;
    // The server loop must have ended and its thread been joined before the transports it uses are
    // destroyed.
    svc_Stop();
    if (s.thread.joinable()) s.thread.join();
    svc_DestroyAll();
    detail::ReleaseAgentResults();
    if (s.silentSock >= 0) net_Close(s.silentSock);
    if (!s.iniPath.empty()) std::remove(s.iniPath.c_str());
    s.started = false;
  }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

}  // namespace

// Starts the peers once per process; later calls hand out the same ports, and a failed start is
// remembered and not tried again.
bool PeersStart(PeerPorts* ports) {
  State& s = S();
  if (s.started) {
    *ports = s.ports;
    return true;
  }
  if (s.failed) return false;
  BrokerServer server;
  server.connect = FakeConnect;
  server.release = FakeRelease;
  server.tcpPort = FakeTcpPort;
  broker_SetServer(server);
  PeerPorts p;
  bool ok = Listen(NET_UDP, BROKER_VERSION, BrokerDispatch, &p.brokerUdp) &&
            Listen(NET_TCP, BROKER_VERSION, BrokerDispatch, &p.brokerTcp) &&
            Listen(NET_TCP, AGENT_VERSION, detail::AgentDispatch, &p.agent[0]) &&
            Listen(NET_TCP, AGENT_VERSION, detail::AgentDispatch, &p.agent[1]);
  if (ok) {
    NetAddr silent;
    net_AddrInit(&silent, NET_UDP);
    net_AddrSetIp(&silent, htonl(INADDR_LOOPBACK), 0);
    ok = net_Bind(&s.silentSock, &silent, 0) == 0;
    p.silentUdp = ntohs(silent.port);
  }
  if (!ok) {
    s.failed = true;
    svc_DestroyAll();
    return false;
  }
  // Set before the server thread starts, since the agent dispatch tells the two agents apart by
  // local port.
  detail::SetAgentPorts(p.agent[0], p.agent[1]);
  {
    MutexLock guard(s.lock);
    s.ports = p;
  }
  svc_WakeFd();
  s.thread = std::thread([] { svc_run(); });
  s.started = true;
  *ports = p;
  return true;
}

void PeersServe(const DbEngine* engine) {
  agent_SetEngine(engine);
}

// Leaves the server thread, the ports and the id counter as they are.
void PeersReset() {
  MutexLock guard(S().lock);
  S().scripts.clear();
  S().requests.clear();
  S().releases.clear();
  S().open.clear();  // the fake driver's records went with fake_Reset
  S().portQueries = 0;
}

void PeersScriptConnect(const BrokerScript& script) {
  MutexLock guard(S().lock);
  S().scripts.push_back(script);
}

void PeersKillAgentOnNextCall(int agent) {
  detail::KillAgentOnNextCall(agent);
}

int PeersPortQueries() {
  MutexLock guard(S().lock);
  return S().portQueries;
}

std::vector<SeenRequest> PeersRequests() {
  MutexLock guard(S().lock);
  return S().requests;
}

std::vector<uint32_t> PeersReleases() {
  MutexLock guard(S().lock);
  return S().releases;
}

int PeersOpenConnections() {
  MutexLock guard(S().lock);
  return static_cast<int>(S().open.size());
}

// Points the client's configuration at a broker port through a file named after the process id, so
// parallel test runs do not share it: process 4242 writes /tmp/vtr_remote_peers_4242.ini. Later
// calls overwrite the same file, and TearDown removes it.
void PeersUseBrokerPort(uint16_t port) {
  State& s = S();
  if (s.iniPath.empty()) s.iniPath = "/tmp/vtr_remote_peers_" + std::to_string(getpid()) + ".ini";
  if (FILE* f = std::fopen(s.iniPath.c_str(), "w")) {
    std::fprintf(f, "[Protocol TCP]\nBrokerPort=%u\n", static_cast<unsigned>(port));
    std::fclose(f);
  }
  net_ConfigReset();
  net_ConfigRead(s.iniPath.c_str());
}

}  // namespace vtr::test
