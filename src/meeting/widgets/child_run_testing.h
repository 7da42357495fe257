// child_run_testing.h - for the meeting programs' window tests: runs one test of the calling
// test program again in a child process, with environment changes and under a wrapper
// program when given (xvfb-run), bounded by an alarm.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

// The child's exit status, or -1. `name` is the child's argv[0] when no wrapper is given.
inline int mt_RunChild(const char* filter,
                       const std::vector<std::pair<const char*, const char*>>& env,
                       const char* wrapper, const char* name, unsigned waitSeconds) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (auto& [key, value] : env) value ? ::setenv(key, value, 1) : ::unsetenv(key);
    ::alarm(waitSeconds);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string f = std::string("--gtest_filter=") + filter;
    if (wrapper) {
      ::execlp(wrapper, wrapper, "-a", self.c_str(), f.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(self.c_str(), name, f.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vtr
