// test_clock.cpp - the clock file of a test (test_clock.h).
#include "platform/testing/test_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/os_calls.h"

namespace vtr::test {

// Keeps a clock offset in a small shared file mapping, so that one atomic add reaches every
// process that maps it. The zero is written before mapping because touching a page of an empty
// file raises SIGBUS. On failure the cell stays null and Advance does nothing.
TestClock::TestClock(const std::string& dir, TestClockScope scope) : path_(dir + "/test-clock") {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const int64_t zero = 0;
  void* map = MAP_FAILED;
  if (::pwrite(fd, &zero, sizeof zero, 0) == static_cast<ssize_t>(sizeof zero))
    map = ::mmap(nullptr, sizeof zero, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return;
  cell_ = static_cast<int64_t*>(map);
  if (scope == TestClockScope::kThisProcessToo) {
    replaced_ = os_InstallClockOffset(cell_);
    installed_ = true;
  }
}

TestClock::~TestClock() {
  if (installed_) os_InstallClockOffset(replaced_);
}

void TestClock::Advance(int64_t ms) {
  // The cell holds thousandths of a millisecond: 1500 ms adds 1500000.
  if (cell_ && ms > 0) __atomic_fetch_add(cell_, ms * 1000, __ATOMIC_ACQ_REL);
}

int64_t TestClock::OffsetMs() const {
  return cell_ ? __atomic_load_n(cell_, __ATOMIC_ACQUIRE) / 1000 : 0;
}

}  // namespace vtr::test
