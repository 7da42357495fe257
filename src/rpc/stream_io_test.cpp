// stream_io_test.cpp - the stream routines' waits: what a connection's looks before sleeping
// learn, and a receive that looks first still sees bytes, a closed peer and its deadline.
#include "rpc/stream_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "rpc/clnt_internal.h"
#include "rpc/netaddr.h"

namespace vtr {
namespace {

constexpr int64_t kWaitMs = 5000;  // bytes that should come

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(SpinWait, ALookThatComesUpEmptyStopsTheLooksUntilTheProbeFindsAnAnswer) {
  Pair p;
  NetSpin spin;
  pollfd pfd{p.a, POLLIN, 0};
  EXPECT_EQ(net_PollLearnt(&spin, &pfd, 1), 0);  // nothing there: the look comes up empty
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  // The waits after it sleep at once (their own poll finds the byte), the probe looks.
  for (uint32_t i = 1; i < kNetSpinProbe; ++i)
    EXPECT_EQ(net_PollLearnt(&spin, &pfd, 1), 0) << "wait " << i;
  EXPECT_EQ(net_PollLearnt(&spin, &pfd, 1), 1);
  EXPECT_TRUE(pfd.revents & POLLIN);
  // A look that found its answer keeps the next waits looking.
  EXPECT_EQ(net_PollLearnt(&spin, &pfd, 1), 1);
  EXPECT_EQ(spin.waitsToProbe, 0u);
}

TEST(SpinWait, AReceiveThatLooksFirstSeesBytesTheEndOfThePeerAndItsDeadline) {
  struct Case {
    const char* name;
    bool learntEmpty;  // the looks before came up empty
    bool useSpin;
  };
  for (const Case& c : {Case{"no looks", false, false}, Case{"looks", false, true},
                        Case{"learnt to sleep", true, true}}) {
    SCOPED_TRACE(c.name);
    NetSpin spin;
    if (c.learntEmpty) spin.waitsToProbe = kNetSpinProbe - 1;
    NetSpin* s = c.useSpin ? &spin : nullptr;
    char buffer[16] = {};
    NetIoError error;
    {  // bytes written while the receive waits
      Pair p;
      std::thread writer([&] { EXPECT_EQ(::write(p.b, "abc", 3), 3); });
      EXPECT_EQ(net_RecvSome(p.a, buffer, sizeof buffer, clnt_NowMs() + kWaitMs, &error, s), 3);
      writer.join();
      EXPECT_EQ(std::string(buffer, 3), "abc");
    }
    {  // a peer that closes: an error at once, not the deadline
      Pair p;
      std::thread closer([&] {
        ::close(p.b);
        p.b = -1;
      });
      error = NetIoError{};
      EXPECT_EQ(net_RecvSome(p.a, buffer, sizeof buffer, clnt_NowMs() + kWaitMs * 10, &error, s),
                -1);
      closer.join();
      EXPECT_FALSE(error.timedOut);
      EXPECT_EQ(error.code, WSAECONNRESET);
    }
    {  // nothing comes: the deadline ends the wait
      Pair p;
      error = NetIoError{};
      EXPECT_EQ(net_RecvSome(p.a, buffer, sizeof buffer, clnt_NowMs() + 20, &error, s), -1);
      EXPECT_TRUE(error.timedOut);
    }
  }
}

}  // namespace
}  // namespace vtr
