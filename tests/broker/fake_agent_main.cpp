// fake_agent_main.cpp - broker_fake_agent: a scripted stand-in agent for the broker's system
// tests.
//
// It takes the broker's command line ("<section> [+debug] +internal <pid> ..."), answers the
// hand-shake as an agent does and serves RPC_AllocEnv (4), RPC_Connect (6) and
// RPC_Disconnect (7) of program 300272 version 2 over UDP (a TCP listener exists too, so its
// port is real). Environment variables script it (the rulebook's [Environment x] sets them
// per agent section):
// - FAKE_AGENT_MARKER=path: lines "started <pid>", "connect <pid> user=<u> db=<d> ro=<r>",
//   "disconnect <pid>", "stopped <pid>" (SIGUSR1) are appended there.
// - FAKE_AGENT_BIND_DELAY_MS=n: the hand-shake channel opens after n ms.
// - FAKE_AGENT_EXIT_EARLY=n: exits with status n before the hand-shake.
// - FAKE_AGENT_NO_HANDSHAKE=1: never opens the channel (sleeps until killed).
// - FAKE_AGENT_IMPOSTOR=1: a forked child binds this process's channel name and answers;
//   this process never does.
// - FAKE_AGENT_TOKEN=n: the shutdown token reported (default 1; 0 = none).
// - FAKE_AGENT_TCP_ITEM=text: reported in place of the TCP port.
// - FAKE_AGENT_DEAD_UDP=1: reports a UDP port that nobody serves.
// - FAKE_AGENT_ALLOCENV_CODE=n, FAKE_AGENT_CONNECT_CODE=n, FAKE_AGENT_CONNECT_MESSAGE=text.
// - FAKE_AGENT_REFUSE_USER=name: RPC_Connect for that user answers 53 "bad password".
// - FAKE_AGENT_NO_HANDLE=1: RPC_Connect answers success with connection handle 0, as an agent
//   that serves no program 300272 connections does (jdbc_agent).
// - FAKE_AGENT_DIE_AFTER_CONNECT_MS=n: exits with status 3 n ms after its first connect.
// - FAKE_AGENT_MUTE_AFTER_CONNECT=1: after its first connect it answers no UDP call more.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/handshake_channel.h"
#include "rpc/svc.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace {

using namespace vtr;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

long EnvLong(const char* name, long fallback) {
  const char* v = Env(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

void Mark(const std::string& line) {
  const char* path = Env("FAKE_AGENT_MARKER");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

char g_stopLine[64];
size_t g_stopLen = 0;
int g_markerFd = -1;

void OnStop(int) {
  if (g_markerFd >= 0) {
    ssize_t n = ::write(g_markerFd, g_stopLine, g_stopLen);
    (void)n;
  }
  _exit(0);
}

std::atomic<bool> g_connected{false};
uint32_t g_nextHandle = 100;

bool g_mute = false;

void Dispatch(SvcRequest* rq, SvcTransport* xprt) {
  if (g_mute) return;
  const std::string pid = std::to_string(::getpid());
  switch (rq->rq_proc) {
    case 0:
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    case AGENT_ALLOCENV: {
      AllocEnvArgs args{};
      if (!svc_getargs(xprt, XdrProc<xdr_AllocEnvArgs>, &args)) return svcerr_decode(xprt);
      static HandleResult res;
      res.code = static_cast<ErrorCode>(EnvLong("FAKE_AGENT_ALLOCENV_CODE", 0));
      res.handle = res.code == 0 ? 7 : 0;
      Mark("allocenv " + pid + " type=" + (args.serverType ? args.serverType : ""));
      svc_sendreply(xprt, XdrProc<xdr_HandleResult>, &res);
      svc_freeargs(xprt, XdrProc<xdr_AllocEnvArgs>, &args);
      return;
    }
    case AGENT_CONNECT: {
      ConnectArgs args{};
      if (!svc_getargs(xprt, XdrProc<xdr_ConnectArgs>, &args)) return svcerr_decode(xprt);
      static ConnectResult res;
      ut_Free(res.message);
      res = ConnectResult{};
      const char* user = args.params && args.params->user ? args.params->user : "";
      const char* db = args.params && args.params->database ? args.params->database : "";
      const int ro = args.params ? args.params->readOnly : -1;
      const char* refuse = Env("FAKE_AGENT_REFUSE_USER");
      long code = EnvLong("FAKE_AGENT_CONNECT_CODE", 0);
      const char* message = Env("FAKE_AGENT_CONNECT_MESSAGE");
      if (refuse && std::strcmp(refuse, user) == 0) {
        code = 53;
        message = "bad password";
      }
      res.code = static_cast<ErrorCode>(code);
      if (code == 0) {
        res.handle = Env("FAKE_AGENT_NO_HANDLE") ? 0 : g_nextHandle++;
      } else if (message) {
        res.message = ut_StrDup(message);
      }
      Mark("connect " + pid + " user=" + user + " db=" + db + " ro=" + std::to_string(ro) +
           " env=" + std::to_string(args.env));
      svc_sendreply(xprt, XdrProc<xdr_ConnectResult>, &res);
      svc_freeargs(xprt, XdrProc<xdr_ConnectArgs>, &args);
      if (code == 0 && Env("FAKE_AGENT_MUTE_AFTER_CONNECT")) g_mute = true;
      if (code == 0 && !g_connected.exchange(true)) {
        long dieMs = EnvLong("FAKE_AGENT_DIE_AFTER_CONNECT_MS", -1);
        if (dieMs >= 0) {
          std::thread([dieMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(dieMs));
            _exit(3);
          }).detach();
        }
      }
      return;
    }
    case AGENT_DISCONNECT: {
      HandleArg args{};
      if (!svc_getargs(xprt, XdrProc<xdr_HandleArg>, &args)) return svcerr_decode(xprt);
      static Int32Result res;
      res.code = 0;
      Mark("disconnect " + pid + " handle=" + std::to_string(args.handle));
      svc_sendreply(xprt, XdrProc<xdr_Int32Result>, &res);
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

uint16_t Listen(int32_t kind) {
  NetAddr address;
  net_AddrInit(&address, kind);
  int sock = -1;
  SvcTransport* x = svc_CreateListener(&address, &sock, VTR_PROGRAM, AGENT_VERSION, Dispatch);
  return x ? x->xp_port : 0;
}

uint16_t DeadUdpPort() {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &len);
  ::close(s);
  return ntohs(in.sin_port);
}

std::string Reply(const std::string& request, uint16_t udp, uint16_t tcp) {
  std::string reply = std::to_string(EnvLong("FAKE_AGENT_TOKEN", 1));
  const char* tcpItem = Env("FAKE_AGENT_TCP_ITEM");
  size_t pos = 0;
  while (pos <= request.size()) {
    size_t comma = request.find(',', pos);
    std::string word =
        request.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (word == "udp") reply += "," + std::to_string(udp);
    if (word == "tcp") reply += "," + (tcpItem ? std::string(tcpItem) : std::to_string(tcp));
    if (word == "spx") reply += ",0";
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t broker = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "+internal") == 0) broker = static_cast<pid_t>(std::atoi(argv[i + 1]));
  std::string started = "started " + std::to_string(::getpid());
  for (int i = 0; i < argc; ++i) started += std::string(" ") + argv[i];
  Mark(started);
  if (const char* early = Env("FAKE_AGENT_EXIT_EARLY")) return std::atoi(early);

  std::snprintf(g_stopLine, sizeof g_stopLine, "stopped %d\n", static_cast<int>(::getpid()));
  g_stopLen = std::strlen(g_stopLine);
  if (const char* path = Env("FAKE_AGENT_MARKER"))
    g_markerFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const uint16_t udp = Env("FAKE_AGENT_DEAD_UDP") ? DeadUdpPort() : Listen(NET_UDP);
  const uint16_t tcp = Listen(NET_TCP);

  if (Env("FAKE_AGENT_NO_HANDSHAKE")) {
    for (;;) ::pause();
  }
  const pid_t self = ::getpid();
  if (Env("FAKE_AGENT_IMPOSTOR")) {
    if (::fork() == 0) {
      PipePeerRule any;
      pipe_Serve(static_cast<uint32_t>(self), any, 10000,
                 [&](const std::string& rq) { return Reply(rq, udp, tcp); });
      _exit(0);
    }
    for (;;) ::pause();
  }
  long delay = EnvLong("FAKE_AGENT_BIND_DELAY_MS", 0);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  PipePeerRule rule;
  rule.pid = broker;
  rule.uid = ::geteuid();
  int rc = pipe_Serve(static_cast<uint32_t>(self), rule, 20000,
                      [&](const std::string& rq) { return Reply(rq, udp, tcp); });
  if (rc != 0) return 1;
  svc_run();
  return 1;
}
