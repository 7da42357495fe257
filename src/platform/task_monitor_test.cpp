// task_monitor_test.cpp - a full monitor of 63 processes, each death reported once, the
// 64th refused, hard stops reported as 1, the timer hook.
#include "platform/task_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/testing/testkit.h"
#include "util/mutex.h"
#include "util/timeout.h"

namespace vtr {
namespace {

constexpr int64_t kDeathWaitMs = 20000;  // all deaths of a test are reported within this
constexpr int64_t kTickMs = 20;          // the timer hook's wait

// Children that run until their shared stdin pipe is closed: /bin/cat reading it.
class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    in_ = UniqueFd(fds[0]);
    release_ = UniqueFd(fds[1]);
    TaskMonitorCallbacks cb;
    cb.died = [this](const MonitorDeath& d) {
      MutexLock hold(mutex_);
      deaths_.push_back(d);
      seenCount_ = monitor_->Count();  // the monitor may be asked from its callback
      cv_.notify_all();
    };
    monitor_ = std::make_unique<TaskMonitor>(7, std::move(cb));
    ASSERT_EQ(monitor_->Start(), 0);
  }
  void TearDown() override {
    release_.Reset();
    monitor_->KillAll();
    WaitDeaths(expected_);
    monitor_.reset();
  }

  ChildProcess SpawnCat() {
    SpawnRequest req;
    req.program = "/bin/cat";
    req.stdinFd = in_.Get();
    req.stdoutFd = kSpawnNull;
    ChildProcess child;
    EXPECT_EQ(proc_Spawn(req, &child), 0);
    return child;
  }
  // Adds a new child; answers its pid (0 when refused: the child is then ended here).
  pid_t AddCat(int* rc = nullptr) {
    ChildProcess c = SpawnCat();
    pid_t pid = c.pid;
    int fd = ::dup(c.pidfd.Get());
    int r = monitor_->Add(std::move(c), reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
    if (rc) *rc = r;
    if (r != 0) {
      ProcessExit e;
      proc_Signal(fd, SIGKILL);
      proc_Wait(fd, ut_TimeoutMs(kDeathWaitMs), true, &e);
      pid = 0;
    } else {
      ++expected_;
    }
    ::close(fd);
    return pid;
  }
  bool WaitDeaths(size_t n) {
    MutexLock hold(mutex_);
    return cv_.wait_for(mutex_, std::chrono::milliseconds(ut_TimeoutMs(kDeathWaitMs)),
                        [&]() VTR_REQUIRES(mutex_) { return deaths_.size() >= n; });
  }

  UniqueFd in_, release_;
  std::unique_ptr<TaskMonitor> monitor_;
  Mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<MonitorDeath> deaths_ VTR_GUARDED_BY(mutex_);
  int seenCount_ VTR_GUARDED_BY(mutex_) = -1;
  size_t expected_ = 0;
};

TEST_F(MonitorFixture, WatchesSixtyThreeRefusesTheNextReportsEachDeathOnce) {
  std::set<pid_t> pids;
  for (int i = 0; i < kMonitorMaxProcesses; ++i) {
    pid_t pid = AddCat();
    ASSERT_NE(pid, 0) << i;
    pids.insert(pid);
  }
  EXPECT_EQ(monitor_->Count(), kMonitorMaxProcesses);
  EXPECT_TRUE(monitor_->Full());
  int rc = 0;
  EXPECT_EQ(AddCat(&rc), 0);
  EXPECT_EQ(rc, ENOSPC);  // the caller makes a second monitor for the 64th
  EXPECT_EQ(monitor_->Count(), kMonitorMaxProcesses);
  for (pid_t pid : pids) EXPECT_TRUE(monitor_->IsRunning(pid));

  release_.Reset();  // every cat sees end of input and exits 0
  ASSERT_TRUE(WaitDeaths(pids.size()));
  // A last child, added once every death was reported (its input is closed, so it ends at
  // once): its report comes from a later pass of the monitor than a repeat of theirs would,
  // so when it has arrived nothing else is due. It is taken off before the checks.
  const pid_t last = AddCat();
  ASSERT_NE(last, 0);
  ASSERT_TRUE(WaitDeaths(pids.size() + 1));
  MutexLock hold(mutex_);
  std::erase_if(deaths_, [&](const MonitorDeath& d) { return d.exit.pid == last; });
  ASSERT_EQ(deaths_.size(), pids.size());  // no death twice
  std::set<pid_t> reported;
  for (const auto& d : deaths_) {
    EXPECT_TRUE(reported.insert(d.exit.pid).second) << d.exit.pid;
    EXPECT_EQ(d.exit.exitCode, 0);
    EXPECT_EQ(d.monitorId, 7u);
    EXPECT_EQ(reinterpret_cast<intptr_t>(d.user), d.exit.pid);
  }
  EXPECT_EQ(reported, pids);
  EXPECT_EQ(monitor_->Count(), 0);
  EXPECT_EQ(seenCount_, 0);
  expected_ = 0;
}

TEST_F(MonitorFixture, ExitCodesOfStops) {
  pid_t hard = AddCat();
  pid_t soft = AddCat();
  pid_t other = AddCat();
  ASSERT_NE(hard, 0);
  ASSERT_NE(soft, 0);
  ASSERT_NE(other, 0);
  EXPECT_EQ(monitor_->Kill(hard), 0);             // our hard stop: 1
  EXPECT_EQ(monitor_->Signal(soft, SIGUSR1), 0);  // the orderly stop, unhandled by cat
  ASSERT_EQ(::kill(other, SIGKILL), 0);           // killed by someone else: 128 + 9
  ASSERT_TRUE(WaitDeaths(3));
  std::map<pid_t, int> codes;
  {
    MutexLock hold(mutex_);
    for (const auto& d : deaths_) codes[d.exit.pid] = d.exit.exitCode;
  }
  EXPECT_EQ(codes[hard], 1);
  EXPECT_EQ(codes[soft], 128 + SIGUSR1);
  EXPECT_EQ(codes[other], 128 + SIGKILL);
  expected_ = 3;
}

TEST_F(MonitorFixture, UnknownProcessAndBadAdd) {
  EXPECT_EQ(monitor_->Signal(::getpid(), 0), ESRCH);
  EXPECT_EQ(monitor_->Kill(::getpid()), ESRCH);
  EXPECT_FALSE(monitor_->Contains(::getpid()));
  EXPECT_FALSE(monitor_->IsRunning(::getpid()));
  EXPECT_EQ(monitor_->Add(ChildProcess{}), EINVAL);
  EXPECT_EQ(monitor_->Start(), EBUSY);
}

TEST(TaskMonitorTest, TimerHookRunsBeforeEveryWait) {
  std::atomic<int> ticks{0};
  std::atomic<pid_t> thread{0};
  TaskMonitorCallbacks cb;
  cb.beforeWait = [&]() -> int64_t {
    thread = test::ThisThread();
    ++ticks;
    return ut_TimeoutMs(kTickMs);
  };
  TaskMonitor monitor(1, std::move(cb));
  ASSERT_EQ(monitor.Start(), 0);
  auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ut_TimeoutMs(kDeathWaitMs));
  while (ticks < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(ut_TimeoutMs(kTickMs)));
  EXPECT_GE(ticks.load(), 3);
  monitor.Stop();
  const int after = ticks;
  // Stop has joined the monitor's thread: once the kernel has released it too, nothing can
  // tick any more.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const std::vector<pid_t> left = test::OtherThreads();
        return std::find(left.begin(), left.end(), thread.load()) == left.end();
      },
      int(ut_TimeoutMs(kDeathWaitMs))));
  EXPECT_EQ(ticks.load(), after);
}

// A process added while the thread waits is watched from then on (the wake-up event).
TEST(TaskMonitorTest, ProcessAddedDuringWaitIsWatched) {
  Mutex m;
  std::condition_variable_any cv;
  std::vector<MonitorDeath> deaths;
  TaskMonitorCallbacks cb;
  cb.died = [&](const MonitorDeath& d) {
    MutexLock hold(m);
    deaths.push_back(d);
    cv.notify_all();
  };
  TaskMonitor monitor(2, std::move(cb));
  ASSERT_EQ(monitor.Start(), 0);  // waits with no time-out on the event alone
  ASSERT_TRUE(test::WaitFor(
      [] {
        for (pid_t t : test::OtherThreads())
          if (long call = test::BlockedIn(t); call == SYS_poll || call == SYS_ppoll) return true;
        return false;
      },
      int(ut_TimeoutMs(kDeathWaitMs))));
  SpawnRequest req;
  req.program = "/bin/sh";
  req.argv = {"sh", "-c", "exit 5"};
  ChildProcess child;
  ASSERT_EQ(proc_Spawn(req, &child), 0);
  pid_t pid = child.pid;
  ASSERT_EQ(monitor.Add(std::move(child)), 0);
  MutexLock hold(m);
  ASSERT_TRUE(cv.wait_for(m, std::chrono::milliseconds(ut_TimeoutMs(kDeathWaitMs)),
                          [&] { return !deaths.empty(); }));
  EXPECT_EQ(deaths[0].exit.pid, pid);
  EXPECT_EQ(deaths[0].exit.exitCode, 5);
}

}  // namespace
}  // namespace vtr
