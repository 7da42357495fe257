// mutex_test.cpp - the locks of util/mutex.h: a UniqueMutexLock gives its lock up within its
// scope and takes it again, a condition wait on a Mutex under a MutexLock, and, in a debug
// build, the checks that the caller holds a lock, or does not.
#include "util/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace vtr {
namespace {

// Whether another thread can take the lock now (it lets it go at once).
bool OtherThreadTakes(Mutex& mu) {
  bool got = false;
  std::thread([&] {
    if (mu.TryLock()) {
      got = true;
      mu.Unlock();
    }
  }).join();
  return got;
}

TEST(UniqueMutexLockTest, GivesTheLockUpWithinItsScopeAndTakesItAgain) {
  Mutex mu;
  {
    UniqueMutexLock lock(mu);
    EXPECT_FALSE(OtherThreadTakes(mu));
    lock.Unlock();
    EXPECT_TRUE(OtherThreadTakes(mu));
    lock.Lock();
    EXPECT_FALSE(OtherThreadTakes(mu));
  }
  EXPECT_TRUE(OtherThreadTakes(mu));  // its end let it go
  {
    UniqueMutexLock lock(mu);
    lock.Unlock();
  }  // an end without the lock releases nothing (a second release would unlock another's)
  mu.Lock();
  EXPECT_FALSE(OtherThreadTakes(mu));
  mu.Unlock();
}

struct Flag {
  Mutex mu;
  std::condition_variable_any changed;  // waits on mu
  bool ready VTR_GUARDED_BY(mu) = false;
};

TEST(MutexTest, ConditionWaitOnTheMutexSeesTheChangeMadeUnderIt) {
  Flag flag;
  std::thread setter([&] {
    MutexLock lock(flag.mu);
    flag.ready = true;
    flag.changed.notify_all();
  });
  {
    MutexLock lock(flag.mu);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.ready && flag.changed.wait_until(flag.mu, until) != std::cv_status::timeout) {
    }
    EXPECT_TRUE(flag.ready);
    flag.mu.AssertHeld();  // the wait gave it back to this thread
  }
  setter.join();
}

#ifndef NDEBUG
// The analysis knows no recursive capability: a second hold by the owner is beyond it.
void TakeAgainAndLetGo(RecursiveLock& lock) VTR_NO_THREAD_SAFETY_ANALYSIS {
  RecursiveLock::Guard again(lock);
}

TEST(MutexDeathTest, AssertHeldAndAssertNotHeldStopADebugBuildThatBreaksThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mutex mu;
  EXPECT_DEATH(mu.AssertHeld(), "the caller holds the lock");
  mu.AssertNotHeld();
  mu.Lock();
  EXPECT_DEATH(mu.AssertNotHeld(), "the caller does not hold the lock");
  mu.Unlock();
  RecursiveLock recursive;
  EXPECT_DEATH(recursive.AssertHeld(), "the caller holds the lock");
  recursive.Lock();
  TakeAgainAndLetGo(recursive);
  recursive.AssertHeld();  // still held once
  recursive.Unlock();
  EXPECT_DEATH(recursive.AssertHeld(), "the caller holds the lock");
}
#endif

}  // namespace
}  // namespace vtr
