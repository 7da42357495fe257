// os_faults_test.cpp - the rules of the system-call faults that the other folders' tests
// rely on: which calls a rule picks (the Nth matching one and how many after it, by
// descriptor, by thread), what it does to them (an error, a short transfer, an interrupted
// connect that still connects), and the table going back when the rules go.
#include "platform/testing/os_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/os_calls.h"
#include "platform/testing/testkit.h"

namespace vtr::os_faults_test {
namespace {

using test::OpenFdCount;
using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;
using test::ThisThread;

// A pipe whose read end holds bytes enough for every read of a case.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::vector<char> bytes(4096, 'p');
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Each read of up to 8 bytes: its answer, -errno for a failure.
  std::vector<long> Reads(int n) {
    std::vector<long> out;
    char buf[8];
    for (int i = 0; i < n; ++i) {
      ssize_t k = os_Read(fds[0], buf, sizeof buf);
      out.push_back(k < 0 ? -errno : long(k));
    }
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(OsFaults, ARulePicksItsCallsAndDoesWhatItSays) {
  struct Case {
    const char* name;
    uint32_t nth, times;
    int error;
    size_t maxBytes;
    std::vector<long> reads;  // six reads of 8 bytes
  } cases[] = {
      {"the next call fails", 1, 1, EIO, 0, {-EIO, 8, 8, 8, 8, 8}},
      {"the third and fourth are interrupted", 3, 2, EINTR, 0, {8, 8, -EINTR, -EINTR, 8, 8}},
      {"every call from the second on is cut", 2, 0, 0, 3, {8, 3, 3, 3, 3, 3}},
      {"a full buffer once", 6, 1, EAGAIN, 0, {8, 8, 8, 8, 8, -EAGAIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    OsFaults faults;
    OsFaultRule rule;
    rule.call = OsCall::kRead;
    rule.nth = c.nth;
    rule.times = c.times;
    rule.error = c.error;
    rule.maxBytes = c.maxBytes;
    faults.Arm(rule);
    EXPECT_EQ(p.Reads(6), c.reads);
    EXPECT_EQ(faults.Calls(OsCall::kRead), 6u);
  }
}

TEST(OsFaults, ADescriptorOrAThreadNarrowsTheCallsARuleCounts) {
  Pipe mine, other;
  OsFaults faults;
  OsFaultRule byFd;
  byFd.call = OsCall::kRead;
  byFd.nth = 2;
  byFd.error = ECONNRESET;
  const int fd = mine.fds[0];
  byFd.fd = [fd](int f) { return f == fd; };
  faults.Arm(byFd);
  EXPECT_EQ(other.Reads(3), (std::vector<long>{8, 8, 8}));  // not counted by the rule
  EXPECT_EQ(mine.Reads(3), (std::vector<long>{8, -ECONNRESET, 8}));

  OsFaultRule byThread;
  byThread.call = OsCall::kRead;
  byThread.error = EPIPE;
  byThread.times = 0;
  pid_t worker = 0;
  std::vector<long> workerReads;
  std::thread t([&] {
    worker = ThisThread();
    byThread.thread = worker;
    faults.Arm(byThread);
    workerReads = other.Reads(2);
  });
  t.join();
  EXPECT_EQ(workerReads, (std::vector<long>{-EPIPE, -EPIPE}));
  EXPECT_EQ(other.Reads(1), (std::vector<long>{8}));  // this thread is not the worker
  EXPECT_EQ(faults.Fired(OsCall::kRead), 3u);
}

TEST(OsFaults, AnInterruptedConnectStillConnectsAndTheTableGoesBack) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int before = OpenFdCount();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = OsCall::kConnect;
    rule.error = EINTR;
    faults.Arm(rule);
    EXPECT_EQ(os_Connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_NE(&os_Calls(), &os_LibcCalls());  // the rules' table, while they live
  }
  EXPECT_EQ(&os_Calls(), &os_LibcCalls());
  // The connection was begun all the same: the listener has it.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(conn, 0);
  EXPECT_EQ(OpenFdCount(), before + 2);
  ::close(conn);
  ::close(s);
  ::close(listener);
}

}  // namespace
}  // namespace vtr::os_faults_test
