// os.cpp - the small operating-system facilities of os.h, done with Linux calls:
// getrandom, eventfd, getrlimit/setrlimit and the /proc/self links.
#include "platform/os.h"

#include <dirent.h>
#include <limits.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vtr {

// Each function turns one or two Linux calls into a plain answer and keeps no state between calls,
// so they can be used in any order. The exception is the wake event, whose descriptor the caller
// creates, passes to signal and drain, and closes itself.
bool os_RandomBytes(void* buf, size_t n) {
  char* into = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(into + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

int os_WakeEventCreate() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void os_WakeEventSignal(int fd) {
  // An eventfd takes writes of exactly 8 bytes and adds the value to its counter.
  uint64_t one = 1;
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;  // a counter at its ceiling is still signalled, which is all a waker needs
}

void os_WakeEventDrain(int fd) {
  uint64_t count;
  // One read takes the whole count and resets it; the next fails with EAGAIN and ends the loop. On
  // a blocking descriptor it would hang.
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

long os_RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // rl changes only when the raise succeeded, so a refusal answers the old limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(rl.rlim_cur);
}

long os_FileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  return static_cast<long>(rl.rlim_cur);
}

long os_OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  long entries = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++entries;
  ::closedir(dir);
  // With descriptors 0, 1 and 2 open, the scan counts 4 and answers 3.
  return entries - 1;  // the scan's own descriptor
}

std::string os_SelfExePath() {
  char buf[PATH_MAX];
  // readlink adds no closing zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string os_SelfCommandLine(size_t maxBytes) {
  std::string line(maxBytes, '\0');
  size_t n = 0;
  if (FILE* f = std::fopen("/proc/self/cmdline", "re")) {
    n = std::fread(line.data(), 1, maxBytes, f);
    std::fclose(f);
  }
  // Cuts by bytes read, keeping the zeros between arguments.
  line.resize(n);
  return line;
}

}  // namespace vtr
