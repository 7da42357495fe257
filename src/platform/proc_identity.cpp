// proc_identity.cpp - process start times and pidfds of processes that are not our children
// (see proc_identity.h).
#include "platform/proc_identity.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vtr {
namespace {

constexpr int kStartTimeField = 22;  // of /proc/<pid>/stat, counted from 1

// The text of /proc/<pid>/stat, "" when there is no such process.
std::string StatText(pid_t pid) {
  if (pid <= 0) return "";
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The fields of a stat text from the state on ("pid (name) state ppid ..."): the name may
// hold blanks and parentheses, so they start after the last ")"; null when there is none.
const char* FieldsFromState(const std::string& text) {
  size_t close = text.rfind(')');
  if (close == std::string::npos) return nullptr;
  const char* p = text.c_str() + close + 1;
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

uint64_t proc_StartTime(pid_t pid) {
  const std::string text = StatText(pid);
  const char* p = FieldsFromState(text);  // the state is field 3
  if (!p) return 0;
  for (int field = 3; field <= kStartTimeField; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    if (field == 3 && (*p == 'Z' || *p == 'X')) return 0;  // ended, not yet reaped
    if (field == kStartTimeField) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(p, &end, 10);
      return end != p ? static_cast<uint64_t>(v) : 0;
    }
    while (*p != '\0' && *p != ' ') ++p;
  }
  return 0;
}

bool proc_IsRunnable(pid_t pid) {
  const std::string text = StatText(pid);
  const char* p = FieldsFromState(text);
  return p && *p != '\0' && std::strchr("ZXxTt", *p) == nullptr;
}

std::string proc_Executable(pid_t pid) {
  if (pid <= 0) return "";
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

UniqueFd proc_OpenSame(pid_t pid, uint64_t startTime) {
  if (pid <= 0 || startTime == 0) return UniqueFd();
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.Valid()) return fd;
  // The pidfd holds whatever process had the pid when it was opened; checked after the open,
  // the start time proves that process is the one asked for.
  if (proc_StartTime(pid) != startTime) fd.Reset();
  return fd;
}

}  // namespace vtr
