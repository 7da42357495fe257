// os_clock.cpp - the clock of os_calls.h: CLOCK_MONOTONIC, plus the offset of a test clock
// when one is in force (the clock file VTR_TEST_CLOCK names, or a cell a test installs).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os_calls.h"

namespace vtr {
namespace clock_detail {

std::atomic<bool> g_settled{false};
std::atomic<const int64_t*> g_offsetUs{nullptr};

namespace {

// The longest real wait under a test clock before the clock is read again: short enough that
// an advance ends a wait at once as a test sees it, long enough that the waiting processes
// of a test cost nothing measurable.
constexpr int64_t kTestSliceUs = 10 * 1000;

std::mutex g_settleLock;

void Refuse(const char* path, const char* why) {
  std::fprintf(stderr, "VTR_TEST_CLOCK=%s refused (%s): the real clock is kept\n", path, why);
}

// The mapped offset of the clock file the setting names, or null (no setting, or refused).
const int64_t* MapClockFile() {
  const char* path = std::getenv("VTR_TEST_CLOCK");
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    Refuse(path, std::strerror(errno));
    return nullptr;
  }
  struct stat st{};
  const char* why = nullptr;
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_uid != ::geteuid())
    why = "not owned by the process's user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "others may write it";
  else if (st.st_size < static_cast<off_t>(sizeof(int64_t)))
    why = "shorter than 8 bytes";
  void* map = MAP_FAILED;
  if (!why) {
    map = ::mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) why = std::strerror(errno);
  }
  ::close(fd);
  if (why) {
    Refuse(path, why);
    return nullptr;
  }
  return static_cast<const int64_t*>(map);  // mapped for the process's life
}

int64_t MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

void Settle() {
  std::lock_guard<std::mutex> hold(g_settleLock);
  if (g_settled.load(std::memory_order_acquire)) return;
  g_offsetUs.store(MapClockFile(), std::memory_order_release);
  g_settled.store(true, std::memory_order_release);
}

int64_t RealUs() { return MonotonicUs(); }

}  // namespace clock_detail

int64_t os_NowUs() {
  const int64_t* offset = clock_detail::Offset();
  const int64_t real = clock_detail::RealUs();
  return offset ? real + __atomic_load_n(offset, __ATOMIC_ACQUIRE) : real;
}

void os_SleepUs(int64_t us) {
  if (us <= 0) return;
  const int64_t end = os_NowUs() + us;
  for (int64_t left = us; left > 0; left = end - os_NowUs()) {
    if (os_TestClock()) left = std::min(left, clock_detail::kTestSliceUs);
    timespec pause{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    ::nanosleep(&pause, nullptr);  // interrupted: the loop sleeps what is left
  }
}

int os_PollOnTestClock(pollfd* fds, nfds_t count, int timeoutMs) {
  const int64_t end = os_NowUs() + static_cast<int64_t>(timeoutMs) * 1000;
  for (;;) {
    const int64_t left = end - os_NowUs();
    if (left <= 0) return 0;
    const int64_t sliceUs = std::min(left, clock_detail::kTestSliceUs);
    const int n = os_Calls().poll(fds, count, static_cast<int>((sliceUs + 999) / 1000));
    if (n != 0) return n;  // ready, or failed (EINTR as poll() answers it)
  }
}

const int64_t* os_InstallClockOffset(const int64_t* cell) {
  clock_detail::Settle();  // a setting read later must not replace the cell
  return clock_detail::g_offsetUs.exchange(cell, std::memory_order_acq_rel);
}

}  // namespace vtr
