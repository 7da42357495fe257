// signal_thread_test.cpp - each signal becomes its console event or the stop, on the
// signal-wait thread; SIGPIPE is ignored.
#include "platform/signal_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "util/mutex.h"
#include "util/timeout.h"

namespace vtr {
namespace {

constexpr int64_t kEventWaitMs = 5000;  // a sent signal reaches its handler within this
constexpr int64_t kSignalQuietMs = 100;       // how long "nothing more arrives" is watched

// Blocked before main, as a program does, so that no thread of the test binary (GoogleTest,
// monitors, ...) ever takes these signals by their default action.
const int g_blocked = sig_BlockSignals();

struct Seen {
  bool stop;
  int event;
  pid_t sender;
  std::thread::id thread;
};

class SignalThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g_blocked, 0);
    SignalHandlers h;
    h.console = [this](ConsoleEvent e) { Push({false, static_cast<int>(e), 0, Self()}); };
    h.stop = [this](pid_t sender) { Push({true, -1, sender, Self()}); };
    ASSERT_EQ(sig_Start(std::move(h)), 0);
  }
  void TearDown() override { sig_StopThread(); }

  static std::thread::id Self() { return std::this_thread::get_id(); }
  void Push(Seen s) {
    MutexLock hold(mutex_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  bool Next(int64_t waitMs, Seen* out) {
    MutexLock hold(mutex_);
    if (!cv_.wait_for(mutex_, std::chrono::milliseconds(waitMs),
                      [&]() VTR_REQUIRES(mutex_) { return !seen_.empty(); }))
      return false;
    *out = seen_.front();
    seen_.pop_front();
    return true;
  }

  Mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Seen> seen_ VTR_GUARDED_BY(mutex_);
};

TEST_F(SignalThreadTest, EachSignalBecomesItsEventOnTheSignalThread) {
  struct Row {
    int signo;
    bool stop;
    int event;
  } rows[] = {
      {SIGINT, false, 0},  {SIGQUIT, false, 1}, {SIGHUP, false, 2},
      {SIGTERM, false, 6}, {SIGUSR1, true, -1},
  };
  for (const auto& r : rows) {
    // Process-directed, as the broker and the console send them.
    ASSERT_EQ(::kill(::getpid(), r.signo), 0);
    Seen s{};
    ASSERT_TRUE(Next(ut_TimeoutMs(kEventWaitMs), &s)) << strsignal(r.signo);
    EXPECT_EQ(s.stop, r.stop) << strsignal(r.signo);
    EXPECT_EQ(s.event, r.event) << strsignal(r.signo);
    if (r.stop) {
      EXPECT_EQ(s.sender, ::getpid());
    }
    EXPECT_NE(s.thread, Self());  // never on the thread that was running
  }
  Seen extra{};
  EXPECT_FALSE(Next(ut_TimeoutMs(kSignalQuietMs), &extra));  // one event per signal
}

TEST_F(SignalThreadTest, SecondStartIsRefusedAndRestartWorks) {
  EXPECT_EQ(sig_Start(SignalHandlers{}), EBUSY);
  sig_StopThread();
  EXPECT_FALSE(sig_Running());
  SignalHandlers h;
  h.console = [this](ConsoleEvent e) { Push({false, static_cast<int>(e), 0, Self()}); };
  ASSERT_EQ(sig_Start(std::move(h)), 0);
  EXPECT_TRUE(sig_Running());
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  Seen s{};
  ASSERT_TRUE(Next(ut_TimeoutMs(kEventWaitMs), &s));
  EXPECT_EQ(s.event, static_cast<int>(ConsoleEvent::kClose));
}

// The thread's own end request must not look like the broker's stop.
TEST_F(SignalThreadTest, StoppingTheThreadRaisesNoStop) {
  sig_StopThread();
  Seen s{};
  EXPECT_FALSE(Next(ut_TimeoutMs(kSignalQuietMs), &s));
}

TEST(SignalMapTest, ConsoleEventTable) {
  EXPECT_EQ(sig_ConsoleEventOf(SIGINT), 0);
  EXPECT_EQ(sig_ConsoleEventOf(SIGQUIT), 1);
  EXPECT_EQ(sig_ConsoleEventOf(SIGHUP), 2);
  EXPECT_EQ(sig_ConsoleEventOf(SIGTERM), 6);
  EXPECT_EQ(sig_ConsoleEventOf(SIGUSR1), -1);  // the stop, not a console event
  EXPECT_EQ(sig_ConsoleEventOf(SIGPIPE), -1);
}

void SomeRoutine() {}

TEST(SignalMapTest, StopTokenIsNeverZero) {
  EXPECT_NE(sig_StopToken(&SomeRoutine), 0u);
  auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&SomeRoutine));
  EXPECT_EQ(sig_StopToken(&SomeRoutine), low != 0 ? low : 1u);
  EXPECT_EQ(sig_StopToken(nullptr), 1u);
}

TEST(SignalMapTest, BrokenPipeDoesNotEndTheProcess) {
  ASSERT_EQ(g_blocked, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vtr
