// sync_test.cpp - recursive lock re-entry and bounded waits, events with time-outs.
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/testkit.h"
#include "util/timeout.h"

// The re-entry and the hand-over between threads below are what the thread-safety analysis
// cannot follow (it knows no recursive capability): it is off for this file.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace vtr {
namespace {

constexpr int64_t kShortWaitMs = 150;   // a wait that is expected to run out
constexpr int64_t kLongWaitMs = 10000;  // a wait that is expected to end early

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(RecursiveLockTest, OwnerReentersOtherThreadWaitsBounded) {
  RecursiveLock lock;
  lock.Lock();
  {
    RecursiveLock::Guard again(lock);  // the owner takes it a second time
    EXPECT_TRUE(lock.TryLock());       // and a third
    lock.Unlock();
  }
  // Still held once: another thread gives up after its bounded wait.
  bool got = true;
  int64_t waited = 0;
  std::thread other([&] {
    auto start = std::chrono::steady_clock::now();
    got = lock.TryLockFor(ut_TimeoutMs(kShortWaitMs));
    waited = ElapsedMs(start);
  });
  other.join();
  EXPECT_FALSE(got);
  EXPECT_GE(waited, ut_TimeoutMs(kShortWaitMs) - 1);
  lock.Unlock();
  // Free now: the other thread gets it.
  std::thread taker([&] {
    got = lock.TryLockFor(ut_TimeoutMs(kLongWaitMs));
    if (got) lock.Unlock();
  });
  taker.join();
  EXPECT_TRUE(got);
}

TEST(EventTest, WaitOnClearEventTimesOut) {
  for (EventReset mode : {EventReset::kManual, EventReset::kAuto}) {
    Event ev;
    ASSERT_EQ(ev.Open(mode), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ev.Wait(ut_TimeoutMs(kShortWaitMs)), ETIMEDOUT);
    EXPECT_GE(ElapsedMs(start), ut_TimeoutMs(kShortWaitMs) - 1);
    EXPECT_EQ(ev.Wait(0), ETIMEDOUT);
  }
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event ev;
  ASSERT_EQ(ev.Open(EventReset::kManual), 0);
  ASSERT_EQ(ev.Set(), 0);
  ASSERT_EQ(ev.Set(), 0);  // setting a set event changes nothing
  EXPECT_EQ(ev.Wait(ut_TimeoutMs(kShortWaitMs)), 0);
  EXPECT_EQ(ev.Wait(0), 0);
  EXPECT_TRUE(ev.IsSet());
  ASSERT_EQ(ev.Reset(), 0);
  EXPECT_FALSE(ev.IsSet());
  EXPECT_EQ(ev.Wait(0), ETIMEDOUT);
  EXPECT_EQ(ev.Reset(), 0);  // resetting a clear event is fine
}

TEST(EventTest, AutoResetIsTakenByOneWait) {
  Event ev;
  ASSERT_EQ(ev.Open(EventReset::kAuto, /*initiallySet=*/true), 0);
  ev.Set();  // twice set is still one wake-up
  EXPECT_EQ(ev.Wait(0), 0);
  EXPECT_EQ(ev.Wait(0), ETIMEDOUT);
  EXPECT_FALSE(ev.IsSet());
}

TEST(EventTest, SetFromAnotherThreadWakesWaiterEarly) {
  Event ev;
  ASSERT_EQ(ev.Open(EventReset::kAuto), 0);
  const pid_t waiter = test::ThisThread();
  std::thread setter([&] {
    // Set while the waiter sleeps in its poll.
    EXPECT_TRUE(test::WaitUntilBlocked(waiter, {SYS_poll, SYS_ppoll}, int(kLongWaitMs)));
    ev.Set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ev.Wait(ut_TimeoutMs(kLongWaitMs)), 0);
  EXPECT_LT(ElapsedMs(start), ut_TimeoutMs(kLongWaitMs));
  setter.join();
}

TEST(EventTest, AutoResetWakesExactlyOneOfTwoWaiters) {
  Event ev;
  ASSERT_EQ(ev.Open(EventReset::kAuto), 0);
  std::atomic<int> won{0}, first{-1};
  std::atomic<pid_t> tids[2] = {0, 0};
  auto waiter = [&](int i) {
    tids[i] = test::ThisThread();
    if (ev.Wait(ut_TimeoutMs(kLongWaitMs)) != 0) return;
    if (++won == 1) first = i;
  };
  std::thread a(waiter, 0), b(waiter, 1);
  // Both wait in their poll before the event is set.
  const std::vector<long> inPoll = {SYS_poll, SYS_ppoll};
  for (auto& tid : tids) {
    ASSERT_TRUE(test::WaitFor([&] { return tid != 0; }, int(kLongWaitMs)));
    ASSERT_TRUE(test::WaitUntilBlocked(tid, inPoll, int(kLongWaitMs)));
  }
  ev.Set();
  // One takes it; the other wakes, finds it taken and waits again.
  ASSERT_TRUE(test::WaitFor([&] { return first >= 0; }, int(kLongWaitMs)));
  const pid_t loser = tids[1 - first];
  EXPECT_TRUE(test::WaitUntilBlocked(loser, inPoll, int(kLongWaitMs)));
  EXPECT_EQ(won.load(), 1);
  ev.Set();  // the second set is the other's
  a.join();
  b.join();
  EXPECT_EQ(won.load(), 2);
}

TEST(EventTest, FdIsPollableAndConsumeTakesAutoEvent) {
  Event ev;
  ASSERT_EQ(ev.Open(EventReset::kAuto), 0);
  pollfd p{ev.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ev.Set();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(ev.Consume());
  EXPECT_FALSE(ev.Consume());
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(EventTest, UnopenedEventAnswersError) {
  Event ev;
  EXPECT_EQ(ev.Set(), EBADF);
  EXPECT_EQ(ev.Wait(0), EBADF);
  EXPECT_FALSE(ev.IsSet());
}

}  // namespace
}  // namespace vtr
