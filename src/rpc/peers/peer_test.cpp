// peer_test.cpp - this system's RPC runtime against real peers: libtirpc and rpcinfo.
//
// Each case starts a peer program on 127.0.0.1 (ports chosen by the system), talks to it and
// stops it again by its process id. Every wait is bounded by a named time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/peers/testprog.h"
#include "rpc/peers/testprog_xdr.h"
#include "util/netconfig.h"
#include "util/timeout.h"

// Runs the RPC client and server of this system against separate processes over loopback. Spawn
// starts a peer with its standard output on a pipe and records it in a Child, whose destructor
// stops a process that is still recorded. Servers print their ports as the first line, which
// StartServer must read before a client can be made; command-line clients run to their end in
// RunPeer, which answers their output and exit status. ExerciseTestProgram holds the calls shared
// by the cases in which our client is the caller.
extern char** environ;

namespace vtr {
namespace {

constexpr int64_t kStartMs = 10000;       // a peer prints its ports
constexpr int64_t kRunMs = 30000;         // a peer command runs to its end
constexpr int64_t kExitMs = 5000;         // a stopped peer exits
constexpr int64_t kCallMs = 10000;        // one call of our client
constexpr int32_t kScrambledWaitSec = 2;  // libtirpc waits for a fragment it cannot read

// Owns a running process; pid is -1 when there is none to stop. Pass it by pointer, because the
// destructor of a copy would stop the same process.
struct Child {
  pid_t pid = -1;
  int out = -1;

  ~Child() { Stop(SIGTERM); }

  // Stops the child; answers its exit status (-1 when it had to be killed).
  int Stop(int sig) {
    // Also protects kill: a pid of -1 would signal every process this user may signal, and 0 the
    // whole process group of the test.
    if (pid <= 0) return -1;
    ::kill(pid, sig);
    int status = 0;
    const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(kExitMs);
    int rc = 0;
    while ((rc = ::waitpid(pid, &status, WNOHANG)) == 0 && clnt_NowMs() < deadline) usleep(10000);
    // 0 means that the child was still running at the deadline. After SIGKILL the wait may block,
    // since the signal cannot be ignored, and it reaps the process so that no zombie stays.
    if (rc == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
    }
    pid = -1;
    if (out >= 0) ::close(out);
    out = -1;
    // A death by signal is given the way a shell does it: SIGTERM, number 15, answers 143. A
    // caller can thus tell it from a normal exit with 0.
    return status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

bool Spawn(Child* c, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of this child and later ones. A stray copy of the write
  // end would hold the pipe open, and the reader would never see its end. The duplicate on
  // descriptor 1 does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.push_back(*e);
  for (const std::string& e : env) envStore.push_back(e);
  // The pointers are taken only once envStore is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&c->pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn need not leave a usable value here on failure, so it is reset before the
    // destructor could act on it.
    c->pid = -1;
    return false;
  }
  c->out = fds[0];
  return true;
}

// Reads until a newline (or end of output) within the time-out.
std::string ReadOutput(int fd, int64_t timeoutMs, bool lineOnly) {
  std::string text;
  const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(timeoutMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A time-out and an error both end the loop, so the caller gets the text read so far, perhaps
    // none.
    if (::poll(&p, 1, clnt_PollMs(deadline)) <= 0) break;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // 0 is the end of output, seen once every write end is closed. That is why Spawn closes its
    // own copy right after the start.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The text may go on beyond the newline, since a read takes whatever is there, up to 512
    // bytes.
    if (lineOnly && text.find('\n') != std::string::npos) break;
  }
  return text;
}

// A status of -1 covers a peer that did not start, did not exit in time or died by a signal; `out`
// may still hold text in the last two cases.
struct RunResult {
  int status = -1;
  std::string out;
};

RunResult RunPeer(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  RunResult r;
  Child c;
  if (!Spawn(&c, args, env)) return r;
  // Output is read before the wait: a peer that fills the pipe blocks until someone reads, and
  // would never exit.
  r.out = ReadOutput(c.out, kRunMs, false);
  int status = 0;
  const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(kExitMs);
  int rc;
  while ((rc = ::waitpid(c.pid, &status, WNOHANG)) == 0 && clnt_NowMs() < deadline) usleep(10000);
  if (rc == c.pid) {
    // The process is reaped and its id may be reused, so the destructor must not signal it. If the
    // wait ran out, pid stays set and the destructor stops the peer.
    c.pid = -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

struct Ports {
  unsigned udp = 0;
  unsigned tcp = 0;
};

bool StartServer(Child* c, const char* path, Ports* ports, std::vector<std::string> env = {}) {
  if (!Spawn(c, {path}, env)) return false;
  std::string line = ReadOutput(c->out, kStartMs, true);
  // A missing or partial line gives fewer than two matches, and a port of 0 is refused too, so
  // true means that both ports can be called.
  return std::sscanf(line.c_str(), "udp=%u tcp=%u", &ports->udp, &ports->tcp) == 2 && ports->udp &&
         ports->tcp;
}

NetAddr Loopback(int32_t kind, unsigned port) {
  NetAddr a;
  net_AddrInit(&a, kind);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(port)));
  return a;
}

using testprog::Blob;
using testprog::Pair;
using testprog::xdr_blob;
using testprog::xdr_pair;

const timeval kCallTimeout = clnt_MsTimeval(ut_TimeoutMs(kCallMs));

// The calls every server of the test program answers alike, through one client.
void ExerciseTestProgram(RpcClient* cl, uint32_t blobBytes) {
  EXPECT_EQ(clnt_call(cl, TESTPROC_NULL, xdr_void, nullptr, xdr_void, nullptr, kCallTimeout),
            RPC_SUCCESS);
  char text[] = "hello, peer";
  char* in = text;
  // A null pointer makes the decoder allocate the string, which is why clnt_freeres has to release
  // it after the check.
  char* out = nullptr;
  ASSERT_EQ(clnt_call(cl, TESTPROC_ECHO, XdrProc<xdr_wrapstring>, &in, XdrProc<xdr_wrapstring>,
                      &out, kCallTimeout),
            RPC_SUCCESS);
  EXPECT_STREQ(out, "hello, peer");
  clnt_freeres(cl, XdrProc<xdr_wrapstring>, &out);
  Pair p{40, 2};
  int32_t sum = 0;
  ASSERT_EQ(
      clnt_call(cl, TESTPROC_ADD, XdrProc<xdr_pair>, &p, XdrProc<xdr_int>, &sum, kCallTimeout),
      RPC_SUCCESS);
  EXPECT_EQ(sum, 42);
  Blob b;
  ASSERT_EQ(clnt_call(cl, TESTPROC_BLOB, XdrProc<xdr_u_int>, &blobBytes, XdrProc<xdr_blob>, &b,
                      kCallTimeout),
            RPC_SUCCESS);
  ASSERT_EQ(b.len, blobBytes);
  uint32_t wrong = 0;
  // The expected byte at i is i * 7 % 251: 0, 7, 14 and so on, with 252 % 251 = 1 at i = 36. The
  // pattern repeats every 251 bytes, which does not line up with power-of-two buffer sizes, so
  // shifted or repeated blocks show up. Mismatches are counted to give one failure instead of
  // thousands.
  for (uint32_t i = 0; i < b.len; ++i) wrong += b.data[i] != static_cast<char>(i * 7 % 251);
  EXPECT_EQ(wrong, 0u);
  clnt_freeres(cl, XdrProc<xdr_blob>, &b);
  // An unknown procedure must get an answer, not silence until the time-out.
  EXPECT_EQ(clnt_call(cl, 99, xdr_void, nullptr, xdr_void, nullptr, kCallTimeout), RPC_PROCUNAVAIL);
}

// --- our client against the libtirpc server ------------------------------------------------

class TirpcServer : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test framework skip the test body, so no case runs with
  // ports of 0.
  void SetUp() override { ASSERT_TRUE(StartServer(&server_, TIRPC_SERVER, &ports_)); }
  Child server_;
  Ports ports_;
};

TEST_F(TirpcServer, OurClientsCallOverUdpAndTcp) {
  struct Case {
    int32_t kind;
    uint32_t blob;
  };
  // The UDP size has to fit in one datagram; the TCP size is far beyond the 64 KB that a datagram
  // can hold.
  for (Case c : {Case{NET_UDP, 6000}, Case{NET_TCP, 300000}}) {
    SCOPED_TRACE(c.kind);
    NetAddr a = Loopback(c.kind, c.kind == NET_UDP ? ports_.udp : ports_.tcp);
    int sock = -1;
    RpcClient* cl = clnt_CreateForAddr(&a, TESTPROG, TESTVERS_LOW, &sock);
    ASSERT_NE(cl, nullptr) << clnt_spcreateerror("create");
    ExerciseTestProgram(cl, c.blob);
    clnt_destroy(cl);
  }
}

TEST_F(TirpcServer, VersionMismatchCarriesTheServedVersions) {
  for (int32_t kind : {NET_UDP, NET_TCP}) {
    NetAddr a = Loopback(kind, kind == NET_UDP ? ports_.udp : ports_.tcp);
    int sock = -1;
    RpcClient* cl = clnt_CreateForAddr(&a, TESTPROG, 7, &sock);
    // Creating the client succeeds although version 7 is not served; the mismatch only shows in
    // the result of the first call.
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(clnt_call(cl, TESTPROC_NULL, xdr_void, nullptr, xdr_void, nullptr, kCallTimeout),
              RPC_PROGVERSMISMATCH);
    rpc_err e;
    // The version range belongs to the last call of this client, so it is fetched before the
    // client is destroyed.
    clnt_geterr(cl, &e);
    EXPECT_EQ(e.re_vers.low, TESTVERS_LOW);
    EXPECT_EQ(e.re_vers.high, TESTVERS_LOW);
    clnt_destroy(cl);
  }
}

// --- libtirpc client and rpcinfo against our server ------------------------------------------

class OurServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(&server_, VTR_TESTSVC, &ports_)); }
  // Runs the libtirpc client once. Unused arguments are passed as empty strings, which keeps
  // `auth` in its position.
  RunResult Client(const char* proto, unsigned vers, const char* proc, const char* arg = "",
                   const char* auth = "") {
    unsigned port = std::strcmp(proto, "udp") == 0 ? ports_.udp : ports_.tcp;
    return RunPeer(
        {TIRPC_CLIENT, proto, std::to_string(port), std::to_string(vers), proc, arg, auth});
  }
  Child server_;
  Ports ports_;
};

TEST_F(OurServer, TirpcClientCallsOverUdpAndTcp) {
  struct Case {
    const char* proc;
    const char* arg;
    const char* auth;
    int status;
    const char* udpOut;
    const char* tcpOut;
  };
  // The expected status of a failed call is the RPC library's own status number, 10 for an
  // unavailable procedure. The "peer" row differs by transport: 1 * 10 + 1 = 11 over UDP and 2 *
  // 10 + 1 = 21 over TCP.
  const Case cases[] = {
      {"null", "", "", 0, "ok null\n", "ok null\n"},
      {"echo", "text with blanks", "", 0, "ok text with blanks\n", "ok text with blanks\n"},
      {"add", "-5 12", "", 0, "ok 7\n", "ok 7\n"},
      {"add", "1 2", "unix", 0, "ok 3\n", "ok 3\n"},  // AUTH_UNIX is accepted
      {"blob", "8000", "", 0, "ok 8000 bytes, 0 wrong\n", "ok 8000 bytes, 0 wrong\n"},
      {"peer", "", "", 0, "ok 11\n", "ok 21\n"},  // kind * 10 + local caller
      {"17", "", "", 10, "call: RPC: Procedure unavailable\n",
       "call: RPC: Procedure unavailable\n"},
  };
  for (const char* proto : {"udp", "tcp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(proto) + " " + c.proc + " " + c.arg);
      RunResult r = Client(proto, TESTVERS_LOW, c.proc, c.arg, c.auth);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_EQ(r.out, std::strcmp(proto, "udp") == 0 ? c.udpOut : c.tcpOut);
    }
  }
}

TEST_F(OurServer, ReplyTooLargeForADatagramIsASystemError) {
  RunResult r = Client("udp", TESTVERS_LOW, "blob", "20000");
  // The server must answer with an error when the result does not fit; a dropped reply would look
  // like a time-out to the client.
  EXPECT_EQ(r.status, 12) << r.out;
  EXPECT_EQ(r.out, "call: RPC: Remote system error\n");
  r = Client("tcp", TESTVERS_LOW, "blob", "200000");  // a stream takes it in fragments
  EXPECT_EQ(r.out, "ok 200000 bytes, 0 wrong\n");
}

TEST_F(OurServer, UnknownVersionAnswersTheServedRange) {
  for (const char* proto : {"udp", "tcp"}) {
    RunResult r = Client(proto, 9, "null");
    EXPECT_EQ(r.status, 9) << r.out;
    EXPECT_NE(r.out.find("low version = 1, high version = 2"), std::string::npos) << r.out;
  }
}

TEST_F(OurServer, OurClientsCallOurServer) {
  for (int32_t kind : {NET_UDP, NET_TCP}) {
    SCOPED_TRACE(kind);
    NetAddr a = Loopback(kind, kind == NET_UDP ? ports_.udp : ports_.tcp);
    int sock = -1;
    RpcClient* cl = clnt_CreateForAddr(&a, TESTPROG, TESTVERS_HIGH, &sock);
    ASSERT_NE(cl, nullptr) << clnt_spcreateerror("create");
    ExerciseTestProgram(cl, kind == NET_UDP ? 4000 : 100000);
    clnt_destroy(cl);
  }
}

TEST_F(OurServer, StopsOnSignalThroughItsWakeUpDescriptor) {
  // 0 proves an orderly exit: a server killed by the signal would give 143, and one that ignored
  // it -1.
  EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// Scrambled records in both directions between our own ends: the server scrambles what it
// writes, the client (scrambling in this process too) writes scrambled calls.
TEST(OurServerScrambled, RecordsRoundTrip) {
  // A writable array, because mkstemp replaces the X characters in place; the server then gets the
  // resulting name.
  char path[] = "/tmp/vtr-peer-cfg-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const char cfg[] = "[Communications]\nDataEncryption=Yes\n";
  ASSERT_EQ(::write(fd, cfg, sizeof cfg - 1), static_cast<ssize_t>(sizeof cfg - 1));
  ::close(fd);
  Child server;
  Ports ports;
  // The variable reaches only the child. The setting of this process is switched separately,
  // through g_netRuntime.
  ASSERT_TRUE(StartServer(&server, VTR_TESTSVC, &ports, {std::string("VTRCONFIG=") + path}));
  // With 0 our client sends plain calls, with 1 scrambled ones, while the server has scrambling on
  // both times. Each end must therefore read records that do not follow its own setting.
  for (int32_t scramble : {0, 1}) {
    SCOPED_TRACE(scramble);
    const int32_t saved = g_netRuntime.dataEncryption;
    g_netRuntime.dataEncryption = scramble;
    NetAddr a = Loopback(NET_TCP, ports.tcp);
    int sock = -1;
    RpcClient* cl = clnt_CreateForAddr(&a, TESTPROG, TESTVERS_LOW, &sock);
    ASSERT_NE(cl, nullptr);
    ExerciseTestProgram(cl, 50000);
    clnt_destroy(cl);
    g_netRuntime.dataEncryption = saved;
  }
  // The libtirpc client cannot read scrambled replies: the wire form really differs.
  RunResult r =
      RunPeer({TIRPC_CLIENT, "tcp", std::to_string(ports.tcp), "1", "echo", "x"},
              {"TIRPC_CLIENT_TIMEOUT=" + std::to_string(ut_TimeoutSec(kScrambledWaitSec))});
  // A plain reply would let the echo end with status 0, as it does in the table of
  // TirpcClientCallsOverUdpAndTcp.
  EXPECT_NE(r.status, 0) << r.out;
  ::unlink(path);
}

}  // namespace
}  // namespace vtr
