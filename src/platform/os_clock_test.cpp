// os_clock_test.cpp - the seam's clock: an advanced test clock passes deadlines and ends the
// waits on them (poll, pause, events, a child's exit) at once, a wait that is ready is not
// held, and the clock file is taken only when it is the user's own and nobody else may
// write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/deadline.h"
#include "platform/os_calls.h"
#include "platform/sync.h"
#include "platform/testing/test_clock.h"
#include "platform/testing/testkit.h"

namespace vtr::os_clock_test {
namespace {

using test::TestClock;
using test::ThisThread;
using test::WaitFor;
using test::WaitUntilBlocked;


// Runs `wait` on a thread of its own once the clock is in force, waits until the thread
// sleeps in the kernel, advances the clock by `advanceMs` and answers whether the thread
// ended within the test's bound (the wait's own time-out being far longer).
bool AdvanceEndsWait(TestClock& clock, int64_t advanceMs, const std::function<void()>& wait) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    tid.store(ThisThread());
    wait();
    done.store(true);
  });
  const bool blocked = WaitFor([&] { return tid.load() != 0; }, 10000) &&
                       WaitUntilBlocked(tid.load(), {}, 10000);
  clock.Advance(advanceMs);
  const bool ended = WaitFor([&] { return done.load(); }, 30000);
  if (!ended) clock.Advance(10 * advanceMs);  // let the thread go however the case went
  t.join();
  return blocked && ended;
}

TEST(OsClock, AnAdvancedClockPassesDeadlinesAndEndsTheWaitsOnThem) {
  test::ScratchDir scratch("vtr-clock");
  TestClock clock(scratch.path(), test::TestClockScope::kThisProcessToo);
  ASSERT_TRUE(clock.Ok());
  ASSERT_TRUE(os_TestClock());
  const int64_t before = os_NowUs();
  const Deadline hour(3600 * 1000);
  EXPECT_FALSE(hour.Expired());
  clock.Advance(3600 * 1000);
  EXPECT_GE(os_NowUs() - before, int64_t{3600} * 1000 * 1000);
  EXPECT_TRUE(hour.Expired());
  EXPECT_EQ(hour.PollMs(), 0);
  EXPECT_EQ(clock.OffsetMs(), 3600 * 1000);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    std::function<void()> wait;
  };
  int pollAnswer = -2, eventAnswer = -2;
  Event event;
  ASSERT_EQ(event.Open(EventReset::kAuto), 0);
  const std::vector<Case> cases = {
      {"a poll with a time-out of ten minutes",
       [&] {
         pollfd p{fds[0], POLLIN, 0};
         pollAnswer = os_Poll(&p, 1, 600 * 1000);
       }},
      {"a pause of ten minutes", [] { os_SleepUs(int64_t{600} * 1000 * 1000); }},
      {"an event waited for ten minutes", [&] { eventAnswer = event.Wait(600 * 1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(AdvanceEndsWait(clock, 600 * 1000, c.wait));
  }
  EXPECT_EQ(pollAnswer, 0) << "the time-out, not a failure";
  EXPECT_EQ(eventAnswer, ETIMEDOUT);

  // Ready descriptors are answered at once under the test clock, and a short time-out still
  // ends on real time alone.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(os_Poll(&p, 1, 600 * 1000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  p.revents = 0;
  EXPECT_EQ(os_Poll(&p, 1, 30), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(OsClock, TheRealClockComesBackWhenTheTestClockGoes) {
  test::ScratchDir scratch("vtr-clock");
  {
    TestClock clock(scratch.path(), test::TestClockScope::kThisProcessToo);
    ASSERT_TRUE(clock.Ok());
    clock.Advance(1000 * 1000);
  }
  EXPECT_FALSE(os_TestClock());
  const int64_t a = os_NowUs();
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t real = int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
  EXPECT_LT(a - real, 1000 * 1000) << "the offset stayed";
}

// What a process started with VTR_TEST_CLOCK=<path> makes of the file: the offset it reads
// (-1 when it kept the real clock) and its standard error. The child is a fork of this test
// that reads the setting afresh.
struct Reading {
  int64_t offsetSec = -1;
  std::string err;
};
Reading ReadInChild(const std::string& path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 2);
    ::setenv("VTR_TEST_CLOCK", path.c_str(), 1);
    clock_detail::g_offsetUs.store(nullptr);
    clock_detail::g_settled.store(false);
    int64_t answer = -1;
    if (os_TestClock()) {
      timespec ts{};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      answer = (os_NowUs() - (int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000)) / 1000000;
    }
    (void)!::write(out[1], "", 0);
    ::_exit(answer < 0 ? 255 : static_cast<int>(answer % 200));
  }
  ::close(out[1]);
  Reading r;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  r.offsetSec = code == 255 ? -1 : code;
  return r;
}

TEST(OsClock, TheClockFileIsTakenOnlyWhenItIsTheUsersOwnAndNobodyElseMayWriteIt) {
  test::ScratchDir scratch("vtr-clock");
  const std::string good = scratch.path() + "/good";
  auto writeFile = [](const std::string& path, int64_t offsetUs, size_t size, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &offsetUs, size, 0), ssize_t(size));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
  };
  writeFile(good, int64_t{42} * 1000 * 1000, 8, 0600);
  writeFile(scratch.path() + "/others-write", 0, 8, 0602);
  writeFile(scratch.path() + "/group-writes", 0, 8, 0620);
  writeFile(scratch.path() + "/short", 0, 4, 0600);
  ASSERT_EQ(::symlink(good.c_str(), (scratch.path() + "/link").c_str()), 0);
  struct Case {
    std::string name;
    int64_t offsetSec;  // -1: refused, the real clock kept
    const char* why;
  };
  std::vector<Case> cases = {
      {"good", 42, nullptr},
      {"others-write", -1, "others may write it"},
      {"group-writes", -1, "others may write it"},
      {"short", -1, "shorter than 8 bytes"},
      {"link", -1, "refused"},
      {"missing", -1, "No such file"},
      {".", -1, "not a regular file"},
  };
  if (::geteuid() == 0) {
    writeFile(scratch.path() + "/nobodys", 0, 8, 0600);
    ASSERT_EQ(::chown((scratch.path() + "/nobodys").c_str(), 65534, 65534), 0);
    cases.push_back({"nobodys", -1, "not owned by the process's user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = ReadInChild(c.name == "." ? scratch.path() : scratch.path() + "/" + c.name);
    EXPECT_EQ(r.offsetSec, c.offsetSec) << r.err;
    if (c.why) {
      EXPECT_NE(r.err.find("VTR_TEST_CLOCK="), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace vtr::os_clock_test
