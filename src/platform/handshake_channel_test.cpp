// handshake_channel_test.cpp - the hand-shake between two processes, peer checks on both
// ends, message bounds and time-outs.
#include "platform/handshake_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/timeout.h"

namespace vtr {
namespace {

constexpr int64_t kStepMs = 5000;        // one hand-shake step that is expected to succeed
constexpr int64_t kShortMs = 200;        // a step that is expected to run out
constexpr int64_t kRetryMs = 20;         // pause between calls while the agent is not there
constexpr int kMaxRetries = 250;         // bounded: kMaxRetries * kRetryMs in all
constexpr int64_t kChildExitMs = 10000;  // a forked child ends within this
constexpr uid_t kNobody = 65534;

// Waits for a forked child with a bound; answers its exit status or -1.
int WaitChild(pid_t pid) {
  auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ut_TimeoutMs(kChildExitMs));
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The broker's loop: call again while the agent has not opened its channel yet.
int CallWithRetries(uint32_t pid, const std::string& request, const PipePeerRule& rule,
                    std::string* answer, PipePeer* peer) {
  int rc = kPipeNotThere;
  for (int i = 0; i < kMaxRetries && rc == kPipeNotThere; ++i) {
    rc = pipe_Call(pid, request, rule, ut_TimeoutMs(kStepMs), answer, peer);
    if (rc == kPipeNotThere) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
  return rc;
}

// A raw client for messages the broker side would never send.
int RawConnect(uint32_t pid) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = pipe_Name(pid);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PipeNameTest, NameCarriesThePid) {
  EXPECT_EQ(pipe_Name(0), "vtragent0");
  EXPECT_EQ(pipe_Name(4294967295u), "vtragent4294967295");
}

TEST(PipeNameTest, PeerRuleTable) {
  struct Row {
    PipePeer peer;
    PipePeerRule rule;
    bool allowed;
  } rows[] = {
      {{100, 1000, 1000}, {100, 1000}, true},
      {{100, 0, 0}, {100, 1000}, true},  // root is always allowed
      {{101, 1000, 1000}, {100, 1000}, false},
      {{100, 1001, 1001}, {100, 1000}, false},
      {{100, 1001, 1001}, {100, kPipeAnyUid}, true},
      {{555, 1000, 1000}, {0, 1000}, true},  // any pid
  };
  for (const auto& r : rows)
    EXPECT_EQ(pipe_PeerAllowed(r.peer, r.rule), r.allowed) << r.peer.pid << "/" << r.peer.uid;
}

TEST(PipeReplyTest, AppendStopsBeforeTheBound) {
  std::string reply;
  ASSERT_TRUE(pipe_AppendNumber(&reply, 1));
  EXPECT_EQ(reply, "1");
  ASSERT_TRUE(pipe_AppendNumber(&reply, 4294967295u));
  EXPECT_EQ(reply, "1,4294967295");
  // A request of 30 unknown words asks for 30 such items; the reply must stop in bounds.
  int appended = 1;
  while (appended < 31 && pipe_AppendNumber(&reply, 4294967295u)) ++appended;
  EXPECT_LT(appended, 31);
  EXPECT_LE(reply.size() + 1, kPipeReplyMax);
  std::string before = reply;
  EXPECT_FALSE(pipe_AppendNumber(&reply, 4294967295u));
  EXPECT_EQ(reply, before);  // unchanged on refusal
  // Exactly at the bound: 119 characters and the NUL.
  std::string full(kPipeReplyMax - 3, '9');
  EXPECT_TRUE(pipe_AppendNumber(&full, 7));  // "," + "7" -> 119
  EXPECT_EQ(full.size(), kPipeReplyMax - 1);
  EXPECT_FALSE(pipe_AppendNumber(&full, 7));
}

// The agent in a forked child, the broker here: the real two-process hand-shake.
TEST(PipeHandshakeTest, AgentChildAnswersBrokerParent) {
  const pid_t broker = ::getpid();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PipePeer seen;
    int rc = pipe_Serve(
        static_cast<uint32_t>(::getpid()), PipePeerRule{broker, ::geteuid()}, ut_TimeoutMs(kStepMs),
        [](const std::string& request) {
          std::string reply;
          pipe_AppendNumber(&reply, 77);
          uint32_t port = 5000;
          for (size_t pos = 0; pos <= request.size();) {
            size_t comma = request.find(',', pos);
            if (comma == std::string::npos) comma = request.size();
            pipe_AppendNumber(&reply, port++);
            pos = comma + 1;
          }
          return reply;
        },
        &seen);
    ::_exit(rc == 0 && seen.pid == broker ? 0 : 10 + (rc & 0x3f));
  }
  std::string answer;
  PipePeer peer;
  int rc = CallWithRetries(static_cast<uint32_t>(child), "udp,tcp",
                           PipePeerRule{child, ::geteuid()}, &answer, &peer);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  EXPECT_EQ(answer, "77,5000,5001");
  EXPECT_EQ(peer.pid, child);
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_EQ(WaitChild(child), 0);
}

TEST(PipeHandshakeTest, NobodyListeningIsNotThere) {
  std::string answer;
  EXPECT_EQ(pipe_Call(static_cast<uint32_t>(::getpid()), "udp", PipePeerRule{},
                      ut_TimeoutMs(kStepMs), &answer),
            kPipeNotThere);
}

TEST(PipeHandshakeTest, SecondListenerOnTheSameNameFails) {
  PipeListener a, b;
  ASSERT_EQ(a.Open(static_cast<uint32_t>(::getpid())), 0);
  EXPECT_EQ(b.Open(static_cast<uint32_t>(::getpid())), EADDRINUSE);
}

// The agent reads the caller's pid and uid and drops a caller that is not the broker.
TEST(PipeHandshakeTest, AgentRefusesPeerWithOtherPid) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  PipeListener listener;
  ASSERT_EQ(listener.Open(me), 0);
  int callRc = -1;
  std::thread caller([&] {
    std::string answer;
    callRc = pipe_Call(me, "udp", PipePeerRule{}, ut_TimeoutMs(kStepMs), &answer);
  });
  PipeConn conn;
  PipePeer refused;
  int rc = listener.Accept(PipePeerRule{::getpid() + 1, ::geteuid()}, ut_TimeoutMs(kShortMs) * 3,
                           &conn, nullptr, [&](const PipePeer& p) { refused = p; });
  caller.join();
  EXPECT_EQ(rc, ETIMEDOUT);
  EXPECT_FALSE(conn.Valid());
  EXPECT_EQ(listener.RefusedCount(), 1);
  EXPECT_EQ(refused.pid, ::getpid());
  EXPECT_EQ(refused.uid, ::geteuid());
  EXPECT_EQ(callRc, ECONNRESET);  // the broker side hears the drop, not a reply
}

// A caller under another uid is dropped; the real broker that comes after it within the same
// wait is served. Changing uid needs root.
TEST(PipeHandshakeTest, AgentRefusesOtherUidThenServesBroker) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a caller under another uid";
  const uint32_t me = static_cast<uint32_t>(::getpid());
  PipeListener listener;
  ASSERT_EQ(listener.Open(me), 0);
  PipeConn conn;
  PipePeer accepted, refused;
  int acceptRc = -1;
  std::thread agent([&] {
    acceptRc = listener.Accept(PipePeerRule{0, ::geteuid()}, ut_TimeoutMs(kStepMs), &conn,
                               &accepted, [&](const PipePeer& p) { refused = p; });
  });
  pid_t intruder = ::fork();
  ASSERT_GE(intruder, 0);
  if (intruder == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    std::string answer;
    int rc = pipe_Call(me, "udp", PipePeerRule{}, ut_TimeoutMs(kStepMs), &answer);
    ::_exit(rc == ECONNRESET ? 0 : 1);
  }
  EXPECT_EQ(WaitChild(intruder), 0);
  pid_t broker = ::fork();
  ASSERT_GE(broker, 0);
  if (broker == 0) {
    int fd = RawConnect(me);
    ::_exit(fd >= 0 && ::send(fd, "udp", 4, 0) == 4 ? 0 : 1);
  }
  agent.join();
  EXPECT_EQ(WaitChild(broker), 0);
  ASSERT_EQ(acceptRc, 0);
  EXPECT_EQ(listener.RefusedCount(), 1);
  EXPECT_EQ(refused.uid, kNobody);
  EXPECT_EQ(refused.pid, intruder);
  EXPECT_EQ(accepted.pid, broker);
  std::string request;
  EXPECT_EQ(conn.Receive(kPipeRequestMax, ut_TimeoutMs(kStepMs), &request), 0);
  EXPECT_EQ(request, "udp");
}

// A process that bound the agent's name before the agent is not the process the broker
// spawned: the broker refuses it before sending anything.
TEST(PipeHandshakeTest, BrokerRefusesSquatter) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  PipeListener squatter;
  ASSERT_EQ(squatter.Open(me), 0);
  std::string answer;
  PipePeer peer;
  EXPECT_EQ(pipe_Call(me, "udp", PipePeerRule{::getpid() + 1, kPipeAnyUid}, ut_TimeoutMs(kStepMs),
                      &answer, &peer),
            EACCES);
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_TRUE(answer.empty());
}

// Request texts as the agent sees them: up to the NUL, or up to the bytes received; a
// request beyond the bound is refused, not cut.
TEST(PipeHandshakeTest, AgentReceiveBoundsAndText) {
  struct Row {
    std::string bytes;
    int rc;
    std::string text;
  } rows[] = {
      {std::string("udp,tcp\0", 8), 0, "udp,tcp"},
      {"udp,tcp", 0, "udp,tcp"},  // no NUL: the bytes received
      {std::string("udp\0junk", 8), 0, "udp"},
      {std::string(kPipeRequestMax, 'x'), 0, std::string(kPipeRequestMax, 'x')},
      {std::string(kPipeRequestMax + 1, 'x'), EMSGSIZE, ""},
  };
  const uint32_t me = static_cast<uint32_t>(::getpid());
  for (const auto& r : rows) {
    PipeListener listener;
    ASSERT_EQ(listener.Open(me), 0);
    int fd = RawConnect(me);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, r.bytes.data(), r.bytes.size(), 0), static_cast<ssize_t>(r.bytes.size()));
    PipeConn conn;
    ASSERT_EQ(listener.Accept(PipePeerRule{::getpid(), ::geteuid()}, ut_TimeoutMs(kStepMs), &conn,
                              nullptr),
              0);
    std::string text = "stale";
    EXPECT_EQ(conn.Receive(kPipeRequestMax, ut_TimeoutMs(kStepMs), &text), r.rc) << r.bytes.size();
    EXPECT_EQ(text, r.text);
    ::close(fd);
  }
}

TEST(PipeHandshakeTest, OversizedMessagesAreRefused) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  std::string answer;
  // The broker never sends a request the agent would refuse.
  EXPECT_EQ(pipe_Call(me, std::string(kPipeRequestMax, 'u'), PipePeerRule{}, ut_TimeoutMs(kStepMs),
                      &answer),
            EMSGSIZE);
  // The agent never sends a reply beyond its bound; the broker then hears the close.
  PipeListener listener;
  ASSERT_EQ(listener.Open(me), 0);
  int callRc = -1;
  std::thread broker([&] {
    callRc =
        pipe_Call(me, "udp", PipePeerRule{::getpid(), kPipeAnyUid}, ut_TimeoutMs(kStepMs), &answer);
  });
  PipeConn conn;
  ASSERT_EQ(
      listener.Accept(PipePeerRule{::getpid(), ::geteuid()}, ut_TimeoutMs(kStepMs), &conn, nullptr),
      0);
  std::string request;
  ASSERT_EQ(conn.Receive(kPipeRequestMax, ut_TimeoutMs(kStepMs), &request), 0);
  EXPECT_EQ(conn.Send(std::string(kPipeReplyMax, '1'), kPipeReplyMax, ut_TimeoutMs(kStepMs)),
            EMSGSIZE);
  // An answer longer than the broker reads is refused there too.
  EXPECT_EQ(conn.Send(std::string(kPipeAnswerMax, '1'), kPipeAnswerMax + 1, ut_TimeoutMs(kStepMs)),
            0);
  broker.join();
  EXPECT_EQ(callRc, EMSGSIZE);
  EXPECT_TRUE(answer.empty());
}

TEST(PipeHandshakeTest, StepsAreBounded) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  PipeListener listener;
  ASSERT_EQ(listener.Open(me), 0);
  // No broker at all: the accept runs out.
  PipeConn conn;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener.Accept(PipePeerRule{}, ut_TimeoutMs(kShortMs), &conn, nullptr), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(ut_TimeoutMs(kShortMs) - 1));
  // A broker that connects and says nothing: the receive runs out.
  int fd = RawConnect(me);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(listener.Accept(PipePeerRule{}, ut_TimeoutMs(kStepMs), &conn, nullptr), 0);
  std::string request;
  EXPECT_EQ(conn.Receive(kPipeRequestMax, ut_TimeoutMs(kShortMs), &request), ETIMEDOUT);
  ::close(fd);
  conn.Close();
  // An agent that reads the request and never answers: the broker's call runs out.
  std::string answer;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_Call(me, "udp", PipePeerRule{}, ut_TimeoutMs(kShortMs), &answer), ETIMEDOUT);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(ut_TimeoutMs(kShortMs) - 1));
  EXPECT_LT(waited, std::chrono::milliseconds(ut_TimeoutMs(kStepMs)));
}

// The start-up notice: a forked "agent" with the broker's pipe end at descriptor 3 and the
// variable set writes the byte once and leaves no trace; a descriptor 3 that is not the write
// end of a pipe, or another value of the variable, gets nothing; the waiting side tells the
// notice, a time-out and a closed pipe apart.
TEST(PipeStartNoticeTest, AgentSaysItListensOnceAndOnlyThroughAPipe) {
  struct Case {
    const char* value;  // of the variable in the child; nullptr: unset
    bool pipeAtThree;   // else /dev/null opened for writing at 3
    int expected;       // pipe_AwaitNotice after the child ended
  };
  const Case cases[] = {
      {"3", true, 1},
      {"3", false, -1},  // not a pipe: nothing is written there
      {"4", true, -1},
      {nullptr, true, -1},
  };
  for (const Case& c : cases) {
    UniqueFd readEnd, writeEnd;
    ASSERT_EQ(pipe_StartNotice(&readEnd, &writeEnd), 0);
    EXPECT_EQ(pipe_AwaitNotice(readEnd.Get(), 0), 0);  // nothing yet
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int source = c.pipeAtThree ? writeEnd.Get() : ::open("/dev/null", O_WRONLY);
      if (::dup2(source, kPipeStartFd) < 0) ::_exit(2);
      if (c.pipeAtThree) ::close(writeEnd.Get());
      if (c.value) {
        ::setenv(kPipeStartEnv, c.value, 1);
      } else {
        ::unsetenv(kPipeStartEnv);
      }
      pipe_NotifyListening();
      if (std::getenv(kPipeStartEnv) != nullptr) ::_exit(3);  // the name must be gone
      pipe_NotifyListening();                                  // a second call writes nothing
      ::_exit(0);
    }
    writeEnd.Reset();
    EXPECT_EQ(WaitChild(child), 0) << (c.value ? c.value : "unset");
    EXPECT_EQ(pipe_AwaitNotice(readEnd.Get(), ut_TimeoutMs(kStepMs)), c.expected)
        << (c.value ? c.value : "unset") << " pipe " << c.pipeAtThree;
    if (c.expected == 1) {
      EXPECT_EQ(pipe_AwaitNotice(readEnd.Get(), ut_TimeoutMs(kStepMs)), -1);  // one byte only
    }
  }
}

}  // namespace
}  // namespace vtr
