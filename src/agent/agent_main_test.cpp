// agent_main_test.cpp - the agent program: in-process checks of the hand-shake pieces, then
// system tests that start the real test_agent (agent main + fake driver) with proc_Spawn and
// play the broker over the hand-shake channel, then call the agent over UDP and TCP with the
// project's client and with rpcinfo. Everything runs on 127.0.0.1 with bounded waits; the
// agent's time-outs are shortened through VTR_TIMEOUT_SCALE except in the one real-time run.
#include "agent/agent_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/dispatch.h"
#include "agent/procs.h"
#include "driver/fake/fake_driver.h"
#include "platform/deadline.h"
#include "platform/handshake_channel.h"
#include "platform/spawn.h"
#include "platform/testing/ipx_fixture.h"
#include "platform/testing/testkit.h"
#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/testing/private_rpcbind.h"
#include "util/alloc.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

// An install that fails answers this value, and the hand-shake reply prints it as 4294967295. It
// must stay distinct from real ports, which fit in 16 bits.
constexpr uint32_t kNoPort = 0xFFFFFFFFu;

// --- in process -----------------------------------------------------------------------------

// The agent serves the cursor layer over its driver's table: the layer's copy (slots 36 and
// 37 filled) when the driver offers a cursor table, the driver's own table otherwise; a
// refused registration serves nothing.
HandleTable g_composedCursors{};
// The ErrorCode of DRV_InitEngine goes back unchanged, so agent_ComposeEngine sees the same answer
// a real driver's initEngine would give it.
ErrorCode InitWithCursorTable(DbEngine* engine) {
  return DRV_InitEngine(engine, fake_Ops(), &g_composedCursors);
}
// The failure has to be armed before the registration runs. The loop below calls fake_Reset ahead
// of each case, so this arming is not meant to reach the next one.
ErrorCode InitRefused(DbEngine* engine) {
  fake_FailInitEngine(ERR_S1000);
  return fake_InitEngine(engine);
}

TEST(AgentPieces, ComposesTheCursorLayerOverTheDriversTable) {
  const struct {
    const char* name;
    ErrorCode (*initEngine)(DbEngine*);
    ErrorCode answer;
    bool layered;
  } cases[] = {
      {"a driver with a cursor table", &InitWithCursorTable, ERR_SUCCESS, true},
      {"a driver without one", &fake_InitEngine, ERR_SUCCESS, false},
      {"the table alone", nullptr, ERR_SUCCESS, false},
      {"a refused registration", &InitRefused, ERR_S1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_Reset();
    // The engine of the previous case lived on that round's stack. Clearing the pointer first also
    // gives the refused case its meaning: a null agent_Engine() afterwards shows that nothing was
    // installed, not that an older engine was left in place.
    agent_SetEngine(nullptr);
    // A null initEngine, as in the third case, sends agent_ComposeEngine down its other path,
    // where it registers the table from the ops function itself. The members not named here keep
    // their null defaults.
    AgentDriver driver{"test", &fake_Ops, c.initEngine};
    DbEngine engine{};
    ASSERT_EQ(agent_ComposeEngine(driver, &engine), c.answer);
    if (c.answer != ERR_SUCCESS) {
      EXPECT_EQ(agent_Engine(), nullptr);
      continue;
    }
    EXPECT_EQ(agent_Engine(), &engine);
    // The table's address tells the two outcomes apart. With the layer in place the engine points
    // to a copy; without it, the engine points to the very table fake_Ops returns.
    EXPECT_EQ(engine.ops != fake_Ops(), c.layered);
    EXPECT_EQ(engine.ops->ExtendedFetch != nullptr, c.layered);
    EXPECT_EQ(engine.ops->Commit, fake_Ops()->Commit) << "a slot the layer leaves";
  }
  // The last engine was a local of the loop body, so the server functions must not keep pointing
  // to it once the loop is over.
  agent_SetEngine(nullptr);
  fake_Reset();
}

TEST(AgentPieces, BrokerRuleTakesAPidOnlyWhenTheValueIsOne) {
  struct Case {
    const char* internal;
    pid_t pid;
  } cases[] = {
      {"1234", 1234}, {"1", 1},   {"0", 0},     {"-5", 0},
      {"12x", 0},     {"", 0},    {nullptr, 0}, {"99999999999", 0},
      {" 12", 0},     {"+12", 0}, {"abc", 0},   {"2147483647", 2147483647},
  };
  // A pid of 0 means that any process may call. It is the answer whenever the whole text is not a
  // decimal number from 1 to 2147483647: "12x" has a tail, "+12" a sign, and 99999999999 is too
  // large. The uid rule holds in every case, so a value that is no process id still leaves a check
  // on the user.
  for (const Case& c : cases) {
    PipePeerRule rule = agent_BrokerRule(c.internal);
    EXPECT_EQ(rule.pid, c.pid) << (c.internal ? c.internal : "(null)");
    EXPECT_EQ(rule.uid, ::geteuid());
  }
}

TEST(AgentPieces, TransportWordsAreExact) {
  EXPECT_EQ(agent_TransportKind("udp"), NET_UDP);
  EXPECT_EQ(agent_TransportKind("tcp"), NET_TCP);
  EXPECT_EQ(agent_TransportKind("spx"), NET_SPX);
  for (const char* w : {"UDP", "Tcp", "udp ", "", "ipx", "udpx"})
    EXPECT_EQ(agent_TransportKind(w), NET_NONE) << w;
  EXPECT_EQ(agent_TransportKind(nullptr), NET_NONE);
}

TEST(AgentPieces, DefaultLogNameHoldsLongProgramNames) {
  EXPECT_EQ(agent_DefaultLogName("oracle_agent", 4711), "/tmp/oracle_agent.4711.log");
  // The expected name is 5 + 200 + 1 + 10 + 4 = 220 characters long, with the largest 32-bit pid,
  // so a result cut to a fixed small buffer would fail the comparison.
  std::string longName(200, 'x');  // far beyond what a 60-byte buffer held
  EXPECT_EQ(agent_DefaultLogName(longName.c_str(), 4294967295u),
            "/tmp/" + longName + ".4294967295.log");
}

TEST(AgentPieces, HandshakeReplyStaysWithinItsBound) {
  // 30 unknown words fill the 60 request bytes; their ports would need 330 bytes.
  std::string request;
  // One "a" and 29 times ",a" make 59 characters, 60 with the terminating zero. The check below
  // has the form x < max + 1, which is x <= max, so the zero must fit as well.
  for (int i = 0; i < 30; ++i) request += i ? ",a" : "a";
  ASSERT_LT(request.size() + 1, kPipeRequestMax + 1);
  std::string reply;
  // The request itself is acceptable; it is the answer that grows too long. Each unknown word
  // costs a comma and ten digits, and the function must stop before the number that would pass the
  // bound.
  EXPECT_FALSE(agent_HandshakeReply(request, 4294967295u, &agent_Dispatch, &reply));
  EXPECT_LT(reply.size() + 1, kPipeReplyMax + 1);

  // Words that fit: every unknown word answers 4294967295, in order.
  EXPECT_TRUE(agent_HandshakeReply("x, y ,,z", 7, &agent_Dispatch, &reply));
  // The request has four items: "x", "y" after trimming, an empty one between the two commas, and
  // "z". The empty item counts as an unknown word and keeps its place, so the caller can match
  // ports to words by position.
  EXPECT_EQ(reply, "7,4294967295,4294967295,4294967295,4294967295");
  EXPECT_TRUE(agent_HandshakeReply("", 7, &agent_Dispatch, &reply));
  EXPECT_EQ(reply, "7");
}

TEST(AgentPieces, InstallTransportGivesARealPortAndRegistersTheProgram) {
  uint32_t udp = agent_InstallTransport("udp", &agent_Dispatch);
  uint32_t tcp = agent_InstallTransport("tcp", &agent_Dispatch);
  EXPECT_NE(udp, kNoPort);
  EXPECT_NE(tcp, kNoPort);
  EXPECT_GT(udp, 0u);
  EXPECT_GT(tcp, 0u);
  EXPECT_EQ(agent_InstallTransport("nope", &agent_Dispatch), kNoPort);
  {
    ScopedIpxEnv keep;  // SPX on a private emulated segment
    // mkdtemp writes the chosen name into this array, so it has to be a writable array and not a
    // literal.
    char folder[] = "/tmp/vtr-ipxa-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ut_SetEnv("VTR_IPX_DIR", folder);
    uint32_t spx = agent_InstallTransport("spx", &agent_Dispatch);
    EXPECT_NE(spx, kNoPort);
    EXPECT_GE(spx, IPX_DYNAMIC_LOW);  // a socket number the emulation picked
    // The SPX listener is closed while its folder still exists; the folder goes afterwards.
    svc_DestroyAll();
    std::filesystem::remove_all(folder);
  }
  svc_DestroyAll();
}

// The listening socket of this process bound to a TCP port of 127.0.0.1; -1 when none.
int ListenerOf(uint16_t port) {
  // Descriptors that are closed or no sockets make getsockopt fail and are passed over.
  // SO_ACCEPTCONN is what singles out the listener, because an accepted connection has the same
  // local port.
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in in{};
    socklen_t inLen = sizeof in;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &inLen) == 0 &&
        in.sin_family == AF_INET && ntohs(in.sin_port) == port)
      return fd;
  }
  return -1;
}

// A process id that no process has: a child that ended and was reaped.
pid_t EndedProcess() {
  pid_t child = ::fork();
  // _exit keeps the child from running the test program's exit handlers and from flushing stream
  // buffers it inherited, which would print the parent's pending output twice.
  if (child == 0) ::_exit(0);
  // Reaping matters here: until waitpid has collected it, an ended child remains as a zombie and
  // its id still counts as an existing process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The last check before an agent without a broker ends: a client that connected while the
// broker lived but still waits in the listen queue (the serving pass timed out just before
// it came) keeps the agent serving; only when it leaves is the agent without clients.
TEST(AgentPieces, AClientWaitingToBeAcceptedKeepsAnAgentWithoutItsBroker) {
  ASSERT_NE(agent_InstallTransport("udp", &agent_Dispatch), kNoPort);
  const uint32_t tcp = agent_InstallTransport("tcp", &agent_Dispatch);
  ASSERT_NE(tcp, kNoPort);
  // Taken after both installs, so that it counts the agent's own listeners; any transport beyond
  // this number is a client connection.
  const int listeners = svc_TransportCount();
  // Neither broker id used below is this parent, so the check decides by whether the process
  // exists and not by a changed parent.
  const pid_t parent = ::getppid();
  const pid_t gone = EndedProcess();
  EXPECT_FALSE(agent_BrokerGoneAndNoClient(::getpid(), parent, listeners));  // a broker lives
  EXPECT_TRUE(agent_BrokerGoneAndNoClient(gone, parent, listeners));

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(tcp));
  // The kernel completes a TCP connection to a listening socket by itself, so connect returns
  // although no code of this process has accepted anything yet.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Nothing has served the listener since: the connection waits in its queue.
  pollfd queued{ListenerOf(static_cast<uint16_t>(tcp)), POLLIN, 0};
  ASSERT_GE(queued.fd, 0);
  // Waiting until the listener is readable makes sure the connection really is in the queue before
  // the check runs. The transport count after it shows that polling alone accepted nothing.
  ASSERT_EQ(::poll(&queued, 1, 20000), 1);
  ASSERT_EQ(svc_TransportCount(), listeners);
  // The broker is gone and the count equals the listeners when the call begins, so a check that
  // looked at the count alone would answer true. The serving pass inside it accepts the waiting
  // client first.
  EXPECT_FALSE(agent_BrokerGoneAndNoClient(gone, parent, listeners));
  EXPECT_EQ(svc_TransportCount(), listeners + 1);  // the client was accepted

  ::close(client);
  // A closed connection is noticed only when the transports are served, so the condition itself
  // runs svc_RunOnce until the client's transport has gone, for at most 20 seconds.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        svc_RunOnce(20);
        return svc_TransportCount() <= listeners;
      },
      20000));
  EXPECT_TRUE(agent_BrokerGoneAndNoClient(gone, parent, listeners));
  svc_DestroyAll();
}

// --- the real program ---------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, so a missing log shows up as failed
  // searches in the tests and not as an error here.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is
// missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // For the last item comma is npos, and npos - start is still more than the text that is left,
    // so substr takes the rest. "7,,9" gives three items, the middle one empty, and an empty text
    // gives one empty item.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Parses a hand-shake answer into its numbers; false when any item is not a decimal u32.
bool Numbers(const std::string& answer, std::vector<uint32_t>* numbers) {
  // Since Split gives one empty item for an empty answer, that answer is refused too. On a false
  // return the vector holds the numbers parsed before the bad item.
  numbers->clear();
  for (const std::string& item : Split(answer)) {
    // Ten digits are the length of 4294967295. The limit keeps strtoull far from overflow, and the
    // comparison after it refuses ten-digit values above that, such as 4294967296.
    if (item.empty() || item.size() > 10 ||
        item.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long long v = std::strtoull(item.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    numbers->push_back(static_cast<uint32_t>(v));
  }
  return true;
}

constexpr timeval kCallTime{10, 0};

// Runs one agent process at a time, with a temporary folder for its log and its output. The usual
// order is Start or StartServing, then Handshake or Serve, then calls through Udp or Tcp, and
// StopWith or Wait at the end. The ports stay 0 until Serve has read them from the reply. A test
// may go through this cycle several times, because Start replaces child_ once the previous agent
// has ended.
class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/agent_main_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    logPath_ = dir_ + "/agent.log";
    errPath_ = dir_ + "/stderr.txt";
  }
  void TearDown() override {
    // Reached with a live agent when a test stopped early or the agent did not end in time.
    // SIGKILL cannot be caught, unlike the signals the agent turns into an orderly stop, and the
    // wait comes before the removal of the folder so that the agent no longer writes there.
    if (child_.pidfd.Valid() && proc_IsRunning(child_.pidfd.Get())) {
      proc_Signal(child_.pidfd.Get(), SIGKILL);
      ProcessExit e;
      proc_Wait(child_.pidfd.Get(), 10000, true, &e);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  // Starts test_agent with these arguments (after argv[0]) and environment additions.
  // Time-outs are scaled to `scale` percent.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             int scale = 30) {
    SpawnRequest request;
    request.program = VTR_TEST_AGENT;
    request.argv = {"test_agent"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    // The scale is a percentage of the nominal time-outs. At the default 30 a hand-shake step of
    // 10000 ms lasts 3000 ms, and the wait of 5000 ms for the dispatch lock lasts 1500 ms.
    request.env = {"PATH=/usr/bin:/bin", "VTR_TIMEOUT_SCALE=" + std::to_string(scale)};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      request.env.push_back(std::string("ASAN_OPTIONS=") + asan);
    request.env.insert(request.env.end(), env.begin(), env.end());
    // O_TRUNC drops the output of an earlier agent, so in tests that start several in a loop Err()
    // shows the current one alone.
    errFd_.Reset(::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(errFd_.Valid());
    // Both streams use one open file and therefore one file offset, so their output is interleaved
    // and neither overwrites the other.
    request.stdoutFd = errFd_.Get();
    request.stderrFd = errFd_.Get();
    SpawnError error;
    ASSERT_EQ(proc_Spawn(request, &child_, &error), 0)
        << proc_StageName(error.stage) << " " << std::strerror(error.error);
  }
  // The usual start: the broker is this process, a log at DEBUG.
  void StartServing(const std::vector<std::string>& more = {},
                    const std::vector<std::string>& env = {}) {
    // The process id of the test makes this process the one peer the agent accepts by pid. Level 7
    // includes the DEBUG lines, which the signal tests search for.
    std::vector<std::string> args = {
        "+internal", std::to_string(::getpid()), "+loglevel", "7", "+logfile", logPath_};
    args.insert(args.end(), more.begin(), more.end());
    Start(args, env);
  }

  // The broker's side of the hand-shake, retrying while the channel is not there yet.
  int Handshake(const std::string& request, std::string* answer, int64_t windowMs = 10000) {
    // The check is mutual: the agent tests its caller against +internal, and this rule makes the
    // test accept an answer only from the child it started, under the same user.
    PipePeerRule rule;
    rule.pid = child_.pid;
    rule.uid = ::geteuid();
    Deadline deadline(windowMs);
    for (;;) {
      int rc = pipe_Call(static_cast<uint32_t>(child_.pid), request, rule, kPipeCallMs, answer);
      // The agent opens its channel some time after it was spawned, so kPipeNotThere is the one
      // result worth another try. Success and every other failure go back at once; when the window
      // is over, the caller gets kPipeNotThere itself.
      if (rc != kPipeNotThere || deadline.Expired()) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Hand-shake for "udp,tcp"; fills the ports.
  void Serve() {
    std::string answer;
    // A failed ASSERT returns from the enclosing function, which therefore has to be void; the
    // ports go to the test through members.
    ASSERT_EQ(Handshake("udp,tcp", &answer), 0);
    std::vector<uint32_t> n;
    ASSERT_TRUE(Numbers(answer, &n)) << answer;
    // The token comes first, then one port per requested word in the order of the request, so n[1]
    // belongs to udp and n[2] to tcp.
    ASSERT_EQ(n.size(), 3u) << answer;
    ASSERT_NE(n[1], kNoPort);
    ASSERT_NE(n[2], kNoPort);
    // The narrowing to 16 bits comes after kNoPort is ruled out; otherwise 4294967295 would turn
    // into the plausible port 65535.
    udpPort_ = static_cast<uint16_t>(n[1]);
    tcpPort_ = static_cast<uint16_t>(n[2]);
  }

  ProcessExit Wait(int64_t timeoutMs = 20000) {
    ProcessExit e;
    // Set beforehand so that an agent that did not end in time is not taken for one that ended
    // with status 0.
    e.exitCode = -1;
    int rc = proc_Wait(child_.pidfd.Get(), timeoutMs, false, &e);
    EXPECT_EQ(rc, 0) << "the agent did not end in time";
    return e;
  }
  // Sends the signal once the agent is past the hand-shake and waits for its end.
  ProcessExit StopWith(int signo) {
    // Nothing here waits for the agent to be ready. The caller provides that by completing
    // Handshake or Serve first.
    EXPECT_EQ(proc_Signal(child_.pidfd.Get(), signo), 0);
    return Wait();
  }

  std::string Log() const { return ReadFile(logPath_); }
  std::string Err() const { return ReadFile(errPath_); }

  sockaddr_in Loopback(uint16_t port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  RpcClient* Udp(uint32_t vers = AGENT_VERSION) {
    sockaddr_in a = Loopback(udpPort_);
    // By the Sun RPC convention a socket of -1 asks the client to open its own. The address
    // already carries the port from the hand-shake, because the agent does not register with a
    // portmapper.
    int sock = -1;
    return clntudp_create(&a, VTR_PROGRAM, vers, timeval{1, 0}, &sock);
  }
  RpcClient* Tcp(uint32_t vers = AGENT_VERSION) {
    sockaddr_in a = Loopback(tcpPort_);
    int sock = -1;
    return clnttcp_create(&a, VTR_PROGRAM, vers, &sock, 0, 0);
  }
  int32_t Commit(RpcClient* client, timeval wait) {
    // No agent handed out this handle. The tests that use Commit look at the RPC status, which is
    // what this function returns; the code inside the result is dropped.
    HandleArg conn{0x5a5a};
    Int32Result r{};
    return clnt_call(client, AGENT_COMMIT, XdrProc<xdr_HandleArg>, &conn, XdrProc<xdr_Int32Result>,
                     &r, wait);
  }
  // The agent answers a call on the client (which this ends), still runs, and stops
  // cleanly.
  void ExpectStillServing(RpcClient* client) {
    // The handle is unknown to the agent, and the code in the result is not looked at. RPC_SUCCESS
    // alone proves the point: the request was dispatched and a reply came back.
    HandleLong args{0x5a5a, 0};
    InfoResult res{};
    EXPECT_EQ(clnt_call(client, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &args,
                        XdrProc<xdr_InfoResult>, &res, kCallTime),
              RPC_SUCCESS);
    // The result is released through the client, so this has to come before the client is
    // destroyed.
    clnt_freeres(client, XdrProc<xdr_InfoResult>, &res);
    clnt_destroy(client);
    EXPECT_TRUE(proc_IsRunning(child_.pidfd.Get()));
    EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
  }

  std::string dir_, logPath_, errPath_;
  UniqueFd errFd_;
  ChildProcess child_;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
};

// --- start-up -------------------------------------------------------------------------------

TEST_F(AgentProcess, WithoutInternalEndsWithOneAndWritesNothing) {
  // The log options and +debug are given on purpose: they show that the check for +internal comes
  // before any log sink is opened, on file or on standard error.
  Start({"+loglevel", "7", "+logfile", logPath_, "+debug"});
  ProcessExit e = Wait();
  EXPECT_EQ(e.exitCode, 1);
  EXPECT_EQ(e.signal, 0);
  EXPECT_FALSE(FileExists(logPath_));
  EXPECT_EQ(Err(), "");
  EXPECT_FALSE(FileExists(agent_DefaultLogName("test_agent", child_.pid)));
}

TEST_F(AgentProcess, UsageErrorsNameTheOptionPrintTheUsageAndEndWithOne) {
  // The last case has no +internal either, and still prints its error: a usage error is reported
  // while the options are parsed, ahead of the silent end for a missing +internal.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"+internal", "1", "+bogus"}, "test_agent: unknown option +bogus\n"},
      {{"+internal", "1", "-q"}, "test_agent: unknown option -q\n"},
      {{"+internal"}, "test_agent: option +internal needs a value\n"},
      {{"-l"}, "test_agent: option -l needs a value\n"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string>& args = c.args;
    Start(args);
    ProcessExit e = Wait();
    EXPECT_EQ(e.exitCode, 1) << args[0];
    std::string err = Err();
    // Position 0 means that the message opens the output, with the usage text and the banner after
    // it.
    EXPECT_EQ(err.find(c.named), 0u) << err;
    EXPECT_NE(err.find("Usage:"), std::string::npos) << err;
    EXPECT_NE(err.find("Vantorel Test Database Agent\nVersion "), std::string::npos) << err;
    EXPECT_EQ(err.find("Windows"), std::string::npos) << err;
  }
}

TEST_F(AgentProcess, DebugAloneLogsToStandardErrorWithTheProgramName) {
  Start({"+internal", std::to_string(::getpid()), "+debug"});
  std::string answer;
  ASSERT_EQ(Handshake("udp", &answer), 0);
  ProcessExit e = StopWith(SIGTERM);
  EXPECT_EQ(e.exitCode, 0);
  std::string err = Err();
  for (const char* line :
       {"test_agent: server started\n", "test_agent: received system shutdown request\n",
        "test_agent: server shutting down\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  // loglevel -1: no log file, not even the default one.
  EXPECT_FALSE(FileExists(agent_DefaultLogName("test_agent", child_.pid)));
}

TEST_F(AgentProcess, LoglevelWithoutLogfileWritesTheDefaultFileSafely) {
  Start({"+internal", std::to_string(::getpid()), "+loglevel", "6"});
  std::string path = agent_DefaultLogName("test_agent", child_.pid);
  std::string answer;
  // An empty request is a complete hand-shake. The reply is the token alone, no transport is
  // installed, and the agent runs until it is signalled.
  ASSERT_EQ(Handshake("", &answer), 0);
  EXPECT_EQ(StopWith(SIGINT).exitCode, 0);
  struct stat st;
  // lstat, so that a link in place of the file would fail the test for a regular file.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The default file lies in /tmp, outside dir_, where TearDown would not remove it. It is read
  // and then unlinked here, ahead of the checks on its text.
  std::string log = ReadFile(path);
  ::unlink(path.c_str());
  EXPECT_NE(log.find("server started"), std::string::npos) << log;
  EXPECT_EQ(log.find("<ctrl-C>"), std::string::npos) << "a DEBUG line at level 6";
  EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
}

TEST_F(AgentProcess, PlantedSymlinkAsLogFileIsNotFollowed) {
  std::string target = dir_ + "/target";
  { std::ofstream(target) << "keep\n"; }
  // The safe opener has to refuse the link. The unchanged content of the target at the end shows
  // that the agent neither truncated it nor appended to it.
  ASSERT_EQ(::symlink(target.c_str(), logPath_.c_str()), 0);
  StartServing();
  std::string answer;
  ASSERT_EQ(Handshake("udp", &answer), 0);  // the agent runs on without its log
  EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
  EXPECT_EQ(ReadFile(target), "keep\n");
}

TEST_F(AgentProcess, EngineFailureEndsWithTwo) {
  StartServing({}, {"VTR_TEST_AGENT_FAIL_ENGINE=1"});
  std::string answer;
  // The hand-shake succeeds even though the engine will fail, because the agent answers the broker
  // before it composes its engine. A broker can thus receive ports from an agent that ends right
  // after with status 2.
  ASSERT_EQ(Handshake("udp,tcp", &answer), 0);
  ProcessExit e = Wait();
  EXPECT_EQ(e.exitCode, 2);
  std::string log = Log();
  size_t a = log.find("unable to initialize database engine");
  size_t b = log.find("server shutting down");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
}

TEST_F(AgentProcess, SettingsFromVtrconfigBoundTheTcpPort) {
  std::string config = dir_ + "/vtr.ini";
  // A range of 40 ports picked from the pid, so parallel runs rarely meet.
  int low = 42000 + (::getpid() % 400) * 40;
  {
    // With pid 1234 the remainder is 34, so the range is 43360 to 43399. The largest remainder,
    // 399, gives 57960 to 57999, still a valid port range. The inner block closes the file, so its
    // text is written out before the agent reads it.
    std::ofstream out(config);
    out << "[Protocol TCP]\nPortLow=" << low << "\nPortHigh=" << low + 39 << "\n";
  }
  StartServing({}, {"VTRCONFIG=" + config});
  Serve();
  EXPECT_GE(tcpPort_, low);
  EXPECT_LE(tcpPort_, low + 39);
  EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
}

// --- hand-shake -----------------------------------------------------------------------------

TEST_F(AgentProcess, HandshakeRepliesPerRequest) {
  // A word that cannot be served does not fail the hand-shake. "udp,xyz" is answered with the
  // token, a real port and 4294967295, and the agent goes on with the transport it has. The last
  // case shows that case matters ("UDP") and that a later word is still installed after a refused
  // one.
  struct Case {
    const char* request;
    std::vector<bool> served;  // per item: a real port (true) or 4294967295 (false)
    const char* errorWord;     // a word the ERROR line must name, or null
  } cases[] = {
      {"udp,tcp", {true, true}, nullptr},
      {"udp,xyz", {true, false}, "unable to install xyz service"},
      {"", {}, nullptr},
      {" tcp ,\tudp ", {true, true}, nullptr},
      {"UDP,spx", {false, true}, "unable to install UDP service"},
  };
  const std::string ipx = dir_ + "/ipx";  // the agent's SPX listener on a private segment
  ASSERT_EQ(::mkdir(ipx.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ::unlink(logPath_.c_str());
    // The log of the previous agent has just been removed, so a message found, or found missing,
    // below belongs to this run.
    StartServing({}, {"VTR_IPX_DIR=" + ipx});
    std::string answer;
    ASSERT_EQ(Handshake(c.request, &answer), 0);
    std::vector<uint32_t> n;
    ASSERT_TRUE(Numbers(answer, &n)) << answer;
    ASSERT_EQ(n.size(), c.served.size() + 1) << answer;
    EXPECT_NE(n[0], 0u);  // the stop token is never 0
    for (size_t i = 0; i < c.served.size(); ++i) {
      if (c.served[i]) {
        EXPECT_NE(n[i + 1], kNoPort) << answer;
        EXPECT_NE(n[i + 1], 0u) << answer;
      } else {
        EXPECT_EQ(n[i + 1], kNoPort) << answer;
      }
    }
    EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
    std::string log = Log();
    if (c.errorWord)
      EXPECT_NE(log.find(c.errorWord), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("unable to install"), std::string::npos) << log;
  }
}

TEST_F(AgentProcess, ThirtyUnknownWordsFailTheHandshakeWithoutOverrun) {
  std::string request;
  // The request fits its own bound, but a reply of the token and 30 times ",4294967295" does not.
  // The agent then sends nothing, not even the part that fit, and ends with status 1.
  for (int i = 0; i < 30; ++i) request += i ? ",q" : "q";
  StartServing();
  std::string answer;
  EXPECT_NE(Handshake(request, &answer), 0);
  EXPECT_EQ(answer, "");
  ProcessExit e = Wait();
  EXPECT_EQ(e.exitCode, 1);
  EXPECT_NE(Log().find("unable to install RPC services"), std::string::npos) << Log();
}

TEST_F(AgentProcess, OversizedRequestFailsTheHandshake) {
  StartServing();
  // pipe_Call refuses to send it, so send it by hand: 100 bytes in one message.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = pipe_Name(static_cast<uint32_t>(child_.pid));
  // addr is zeroed and the name starts at index 1, so the first byte of sun_path stays 0. On Linux
  // this marks an abstract address, which has no file in the file system.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // The length ends with the last character of the name. In an abstract address every byte within
  // the length belongs to the name, so passing sizeof addr would name a different channel.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  UniqueFd fd;
  Deadline deadline(10000);
  for (;;) {
    fd.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd.Valid());
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
    ASSERT_FALSE(deadline.Expired()) << "agent channel never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string big(99, 'u');
  // A SOCK_SEQPACKET socket keeps message boundaries, so the 99 characters and the zero reach the
  // agent as one message of 100 bytes, above the limit for a request.
  ASSERT_EQ(::send(fd.Get(), big.c_str(), big.size() + 1, MSG_NOSIGNAL), 100);
  ProcessExit e = Wait();
  EXPECT_EQ(e.exitCode, 1);
  EXPECT_NE(Log().find("Broker communication failed (90)"), std::string::npos) << Log();
}

TEST_F(AgentProcess, PeersOtherThanTheBrokerAreRefused) {
  // Case 1: another process of the same user (not the +internal pid).
  // Case 2 (as root): +internal is no process id, and a peer under another uid tries.
  for (bool otherUid : {false, true}) {
    SCOPED_TRACE(otherUid ? "other uid" : "other pid");
    // Changing to another user needs root, so without it just the first case runs.
    if (otherUid && ::geteuid() != 0) continue;
    ::unlink(logPath_.c_str());
    if (otherUid) {
      // "broker" is no process id, so the agent's rule names no pid and the user alone decides.
      // That isolates the uid check: uid 65534 is neither root nor the agent's own user.
      Start({"+internal", "broker", "+loglevel", "7", "+logfile", logPath_});
    } else {
      StartServing();
    }
    pid_t agent = child_.pid;
    pid_t intruder = ::fork();
    ASSERT_GE(intruder, 0);
    if (intruder == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Status 9 marks a failed change, so it cannot pass for the expected refusal, which is
      // 3.
      if (otherUid && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
      // The intruder accepts any server, so a failed call comes from the agent's refusal and not
      // from a check on the intruder's own side.
      PipePeerRule any;
      std::string answer;
      Deadline d(10000);
      int rc;
      while ((rc = pipe_Call(static_cast<uint32_t>(agent), "udp", any, 5000, &answer)) ==
                 kPipeNotThere &&
             !d.Expired())
        ::usleep(10000);
      ::_exit(rc == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(intruder, &status, 0), intruder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the intruder got an answer";
    std::string answer;
    // A refused peer does not use up the hand-shake: the agent keeps accepting, and the real
    // broker is answered after the intruder.
    ASSERT_EQ(Handshake("udp", &answer), 0);  // the broker still gets through
    std::vector<uint32_t> n;
    EXPECT_TRUE(Numbers(answer, &n) && n.size() == 2) << answer;
    EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
    std::string refused = "hand-shake refused to process " + std::to_string(intruder);
    EXPECT_NE(Log().find(refused), std::string::npos) << Log();
  }
}

TEST_F(AgentProcess, NoBrokerWithinTheRealTimeoutEndsWithOne) {
  // The one run at the nominal 10 s.
  auto start = std::chrono::steady_clock::now();
  Start({"+internal", std::to_string(::getpid()), "+loglevel", "7", "+logfile", logPath_}, {}, 100);
  ProcessExit e = Wait(30000);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.exitCode, 1);
  // The lower bound leaves 500 ms of tolerance below the nominal 10 s. The upper one still tells a
  // single time-out from two in a row.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::milliseconds(20000));
  std::string log = Log();
  EXPECT_NE(log.find("Broker communication failed (110)"), std::string::npos) << log;
  EXPECT_NE(log.find("unable to install RPC services"), std::string::npos) << log;
  EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
}

TEST_F(AgentProcess, BrokerThatConnectsButNeverWritesIsBounded) {
  StartServing();  // scaled: 3 s per step
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = pipe_Name(static_cast<uint32_t>(child_.pid));
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // The descriptor stays open until the test returns, so the agent meets a silent peer and not an
  // end of file, and its receive step has to run into its own time-out.
  UniqueFd fd;
  Deadline deadline(10000);
  for (;;) {
    fd.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
    ASSERT_FALSE(deadline.Expired());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ProcessExit e = Wait();
  EXPECT_EQ(e.exitCode, 1);
  EXPECT_NE(Log().find("Broker communication failed (110)"), std::string::npos) << Log();
}

// --- signals --------------------------------------------------------------------------------

TEST_F(AgentProcess, EverySignalEndsWithZeroAndItsLogLines) {
  struct Case {
    int signo;
    const char* line;
  } cases[] = {
      {SIGINT, "<ctrl-C>"},
      {SIGQUIT, "<ctrl-Break>"},
      {SIGHUP, "foreground window closed"},
      {SIGTERM, "received system shutdown request"},
      {SIGUSR1, "stop requested by process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::unlink(logPath_.c_str());
    // The environment variable gives the test agent a shutdown hook that writes a log line, which
    // is how the order of the steps becomes visible.
    StartServing({}, {"VTR_TEST_AGENT_HOOK=1"});
    Serve();
    ProcessExit e = StopWith(c.signo);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.signal, 0);
    std::string log = Log();
    size_t event = log.find(c.line);
    size_t hook = log.find("driver shutdown hook");
    size_t end = log.find("server shutting down");
    ASSERT_NE(event, std::string::npos) << log;
    ASSERT_NE(hook, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    // The log is written in order, so positions in it stand for time: the event is noted first,
    // then the driver's hook runs, and the closing line comes last.
    EXPECT_LT(event, hook);
    EXPECT_LT(hook, end);
  }
}

TEST_F(AgentProcess, StopDoesNotWaitForADriverCallThatHangs) {
  // The commit sleeps 30 s; the stop waits 5 s x 30% for the dispatch lock, then ends
  // without the driver's hook, which must never run beside a driver call.
  StartServing({}, {"VTR_TEST_AGENT_HOOK=1", "VTR_TEST_AGENT_SLOW_COMMIT_MS=30000"});
  Serve();
  RpcClient* tcp = Tcp();
  ASSERT_NE(tcp, nullptr);
  // The one-second wait expires while the commit is still asleep in the agent, so the dispatch
  // lock is held when SIGTERM arrives.
  EXPECT_EQ(Commit(tcp, timeval{1, 0}), RPC_TIMEDOUT);
  auto start = std::chrono::steady_clock::now();
  ProcessExit e = StopWith(SIGTERM);
  auto took = std::chrono::steady_clock::now() - start;
  clnt_destroy(tcp);
  EXPECT_EQ(e.exitCode, 0);
  // The stop needs about 1.5 s for the lock. Ten seconds leave room for a slow machine and are
  // still far below the 30 s of the commit, so a stop that waited for it would fail here.
  EXPECT_LT(took, std::chrono::seconds(10));
  std::string log = Log();
  EXPECT_NE(log.find("driver shutdown skipped"), std::string::npos) << log;
  EXPECT_EQ(log.find("driver shutdown hook"), std::string::npos) << log;
  EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
}

// A driver call that throws (out of memory) is answered "system error" over the real RPC
// road, logged, and the agent serves the next call.
TEST_F(AgentProcess, DriverCallThatThrowsAnswersSystemErrorAndTheAgentServesOn) {
  StartServing({}, {"VTR_TEST_AGENT_THROW_COMMIT=1"});
  Serve();
  RpcClient* tcp = Tcp();
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(Commit(tcp, kCallTime), RPC_SYSTEMERROR);
  // The same client is used again, so this also shows that the exception did not cost the caller
  // its connection.
  ExpectStillServing(tcp);
  std::string log = Log();
  EXPECT_NE(log.find("failed: out of memory"), std::string::npos) << log;
}

TEST_F(AgentProcess, SigpipeDoesNotEndTheAgent) {
  StartServing();
  Serve();
  // The default action of SIGPIPE ends a process. The call that follows succeeds only if the agent
  // has changed that for itself.
  ASSERT_EQ(proc_Signal(child_.pidfd.Get(), SIGPIPE), 0);
  RpcClient* cl = Udp();
  ASSERT_NE(cl, nullptr);
  ExpectStillServing(cl);
}

// --- serving ----------------------------------------------------------------------------

TEST_F(AgentProcess, ServesOverUdpAndTcp) {
  StartServing();
  Serve();
  RpcClient* udp = Udp();
  RpcClient* tcp = Tcp();
  ASSERT_NE(udp, nullptr) << clnt_spcreateerror("udp");
  ASSERT_NE(tcp, nullptr) << clnt_spcreateerror("tcp");

  // The broker's procedures: over UDP from this host only.
  AllocEnvArgs envArgs{};
  HandleResult env{};
  ASSERT_EQ(clnt_call(udp, AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, &envArgs,
                      XdrProc<xdr_HandleResult>, &env, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(env.code, ERR_SUCCESS);
  EXPECT_NE(env.handle, 0u);
  // The same call over TCP is answered as if the procedure did not exist, since allocating an
  // environment belongs to the broker's road. The agent logs the refusal, which is checked once it
  // has stopped.
  HandleResult refused{};
  EXPECT_EQ(clnt_call(tcp, AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, &envArgs,
                      XdrProc<xdr_HandleResult>, &refused, kCallTime),
            RPC_PROCUNAVAIL);

  char user[] = "scott", db[] = "db1", empty[] = "";
  ConnectParams params{};
  params.user = user;
  params.database = db;
  params.dataSource = empty;
  ConnectArgs connArgs{env.handle, &params};
  ConnectResult conn{};
  ASSERT_EQ(clnt_call(udp, AGENT_CONNECT, XdrProc<xdr_ConnectArgs>, &connArgs,
                      XdrProc<xdr_ConnectResult>, &conn, kCallTime),
            RPC_SUCCESS);
  ASSERT_EQ(conn.code, ERR_SUCCESS) << (conn.message ? conn.message : "");
  // The handle is copied out before the decoded result is released. It was obtained over UDP and
  // is used over TCP below: handles belong to the agent, not to the transport they came through.
  ConnHandle connHandle = conn.handle;
  clnt_freeres(udp, XdrProc<xdr_ConnectResult>, &conn);

  // The client's procedures over TCP.
  HandleArg connArg{connHandle};
  HandleResult cursor{};
  ASSERT_EQ(clnt_call(tcp, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &connArg,
                      XdrProc<xdr_HandleResult>, &cursor, kCallTime),
            RPC_SUCCESS);
  ASSERT_EQ(cursor.code, ERR_SUCCESS);
  char sql[] = "SELECT A, B FROM T";
  HandleText prep{cursor.handle, sql};
  Int32Result r{};
  ASSERT_EQ(clnt_call(tcp, AGENT_PREPARE, XdrProc<xdr_HandleText>, &prep, XdrProc<xdr_Int32Result>,
                      &r, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  HandleArg cursorArg{cursor.handle};
  ASSERT_EQ(clnt_call(tcp, AGENT_EXECUTE, XdrProc<xdr_HandleArg>, &cursorArg,
                      XdrProc<xdr_Int32Result>, &r, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  // Ten rows are asked for and two exist; the short count still comes with ERR_SUCCESS.
  HandleShort fetchArgs{cursor.handle, 10};
  FetchResult rows{};
  ASSERT_EQ(clnt_call(tcp, AGENT_FETCH, XdrProc<xdr_HandleShort>, &fetchArgs,
                      XdrProc<xdr_FetchResult>, &rows, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(rows.code, ERR_SUCCESS);
  EXPECT_EQ(rows.rows.rowCount, 2);
  EXPECT_EQ(rows.rows.columnCount, 2);
  // The cells are read only when both rows are there, because a failed EXPECT does not stop the
  // test and would otherwise lead to reads past the rows.
  if (rows.rows.rowCount == 2) {
    int64_t a = 0;
    EXPECT_TRUE(RS_GetInt(&rows.rows, 0, 0, &a));
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(RS_IsNull(&rows.rows, 1, 1));
  }
  clnt_freeres(tcp, XdrProc<xdr_FetchResult>, &rows);

  // A handle of nobody's, procedures that are not served, arguments that do not decode.
  HandleLong info{0x5a5a, 0};
  InfoResult infoRes{};
  ASSERT_EQ(clnt_call(tcp, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &info, XdrProc<xdr_InfoResult>,
                      &infoRes, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(infoRes.code, ERR_S1009);
  clnt_freeres(tcp, XdrProc<xdr_InfoResult>, &infoRes);
  // Procedure 0 is by convention the empty call that RPC servers answer; this agent does not serve
  // it, and the rpcinfo test below relies on that.
  for (uint32_t proc : {0u, 28u, 29u, 41u}) {
    EXPECT_EQ(
        clnt_call(tcp, proc, XdrProc<xdr_void>, nullptr, XdrProc<xdr_void>, nullptr, kCallTime),
        RPC_PROCUNAVAIL)
        << proc;
    EXPECT_EQ(
        clnt_call(udp, proc, XdrProc<xdr_void>, nullptr, XdrProc<xdr_void>, nullptr, kCallTime),
        RPC_PROCUNAVAIL)
        << proc;
  }
  HandleArg shortArgs{cursor.handle};  // GetInfo needs two words
  EXPECT_EQ(clnt_call(tcp, AGENT_GETINFO, XdrProc<xdr_HandleArg>, &shortArgs,
                      XdrProc<xdr_InfoResult>, &infoRes, kCallTime),
            RPC_CANTDECODEARGS);

  // Orderly release over the connection that still works.
  ASSERT_EQ(clnt_call(tcp, AGENT_FREECURSOR, XdrProc<xdr_HandleArg>, &cursorArg,
                      XdrProc<xdr_Int32Result>, &r, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  ASSERT_EQ(clnt_call(udp, AGENT_DISCONNECT, XdrProc<xdr_HandleArg>, &connArg,
                      XdrProc<xdr_Int32Result>, &r, kCallTime),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  clnt_destroy(udp);
  clnt_destroy(tcp);

  // Another version: mismatch 2..2.
  for (bool overTcp : {false, true}) {
    // The version is checked before the procedure, so procedure 0 gives a version mismatch here
    // and not the "unavailable" answer it gets under version 2.
    RpcClient* v3 = overTcp ? Tcp(3) : Udp(3);
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(clnt_call(v3, 0, XdrProc<xdr_void>, nullptr, XdrProc<xdr_void>, nullptr, kCallTime),
              RPC_PROGVERSMISMATCH);
    // The supported range lies in the client's last error, so it has to be read before the client
    // is destroyed.
    rpc_err err;
    clnt_geterr(v3, &err);
    EXPECT_EQ(err.re_vers.low, 2u);
    EXPECT_EQ(err.re_vers.high, 2u);
    clnt_destroy(v3);
  }

  EXPECT_EQ(StopWith(SIGUSR1).exitCode, 0);
  std::string log = Log();
  EXPECT_NE(log.find("RPC_AllocEnv refused"), std::string::npos) << log;
}

// rpcinfo (libtirpc) against the agent's ports; its output and status, within a bound.
std::string RunRpcinfo(const std::string& args, int* status) {
  // Standard error is merged in because the messages searched for may be written there, and
  // timeout ends an rpcinfo that gets no answer within 20 seconds.
  std::string cmd = "timeout 20 rpcinfo " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose answers a wait status, which has to be unpacked. A command that ended by a signal is
  // reported as -1, as is a failed popen.
  int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// rpcinfo asks the portmapper even when given the port, so the test runs again beside a
// private rpcbind (rpc/testing/private_rpcbind.h); inside, the ports the agent reported are
// registered by hand (an agent itself never registers) and rpcinfo calls the agent.
struct PmapSetArgs {
  // The order is fixed by the portmapper protocol, and xdr_PmapSetArgs sends the four words in the
  // same order.
  uint32_t prog, vers, prot, port;
};
bool_t xdr_PmapSetArgs(XDR* x, PmapSetArgs* a) {
  return xdr_UInt32(x, &a->prog) && xdr_UInt32(x, &a->vers) && xdr_UInt32(x, &a->prot) &&
         xdr_UInt32(x, &a->port);
}

bool RegisterWithPortmapper(uint32_t prot, uint16_t port) {
  sockaddr_in pm{};
  pm.sin_family = AF_INET;
  pm.sin_port = htons(PMAP_PORT);
  pm.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = -1;
  RpcClient* cl = clntudp_create(&pm, PMAP_PROG, PMAP_VERS, timeval{1, 0}, &sock);
  if (!cl) return false;
  PmapSetArgs args{VTR_PROGRAM, AGENT_VERSION, prot, port};
  bool_t ok = 0;
  // Procedure 1 of the portmapper sets a mapping. Its boolean answer is separate from the RPC
  // status: the call can succeed while the mapping is refused, so both are checked.
  int32_t rc =
      clnt_call(cl, 1, XdrProc<xdr_PmapSetArgs>, &args, XdrProc<xdr_bool>, &ok, timeval{10, 0});
  clnt_destroy(cl);
  return rc == RPC_SUCCESS && ok;
}

TEST_F(AgentProcess, RpcinfoSeesTheProgram) {
  const char* rpcinfo = ::access("/usr/sbin/rpcinfo", X_OK) == 0 ? "/usr/sbin/rpcinfo" : nullptr;
  const char* rpcbind = ::access("/usr/sbin/rpcbind", X_OK) == 0 ? "/usr/sbin/rpcbind" : nullptr;
  if (!rpcinfo || !rpcbind) GTEST_SKIP() << "rpcinfo or rpcbind is not installed";
  // The test runs in two passes. The outer one finds the variable unset, starts this same test
  // again beside the private rpcbind, reports that result and returns without an agent of its own.
  // The name passed below must match this test's name, or the inner pass would not find it.
  if (!std::getenv("VTR_AGENT_IN_NS")) {
    const PrivateRpcbindRun run = rpc_RunWithPrivateRpcbind(
        "VTR_AGENT_IN_NS", "AgentProcess.RpcinfoSeesTheProgram", rpcbind, rpcinfo, dir_);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_TRUE(run.passed) << run.output;
    return;
  }
  StartServing();
  Serve();
  // 17 and 6 are the IP protocol numbers of UDP and TCP, which is how the portmapper tells the two
  // entries of one program apart.
  ASSERT_TRUE(RegisterWithPortmapper(17, udpPort_));
  ASSERT_TRUE(RegisterWithPortmapper(6, tcpPort_));
  for (bool overTcp : {false, true}) {
    std::string flag = overTcp ? "-t" : "-u";
    std::string port = std::to_string(overTcp ? tcpPort_ : udpPort_);
    int status = 0;
    // rpcinfo calls procedure 0, which the agent does not serve. A non-zero status with "Procedure
    // unavailable" is therefore the proof wanted here: the program was reached and knows version
    // 2. Version 3 brings the mismatch message instead.
    std::string out = RunRpcinfo("-n " + port + " " + flag + " 127.0.0.1 300272 2", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("Procedure unavailable"), std::string::npos) << out;
    out = RunRpcinfo("-n " + port + " " + flag + " 127.0.0.1 300272 3", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("low version = 2, high version = 2"), std::string::npos) << out;
  }
  EXPECT_EQ(StopWith(SIGTERM).exitCode, 0);
}

}  // namespace
}  // namespace vtr
