// tools_testutil.h - helpers of the tools' tests: running a program with given arguments,
// environment and input, bounded in time, and collecting its output and exit status; the
// same through a pseudo-terminal for the prompts. Test code only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "util/env.h"

namespace vtr::tt {

constexpr int kProgramWaitMs = 60000;  // bound of one program run

struct RunOutcome {
  int status = -1;  // exit status; -1 when it did not end in time
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string TempDir() {
  char pattern[] = "/tmp/vtr-tools-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  return dir ? dir : "";
}

inline void RemoveTree(const std::string& dir) {
  if (!dir.empty() && dir.rfind("/tmp/vtr-tools-", 0) == 0)
    std::system(("rm -rf '" + dir + "'").c_str());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs argv (argv[0] is the program) in `dir` with the test's environment plus `env`
// ("NAME=value"), `input` on standard input, standard output and error into files of `dir`.
inline RunOutcome RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                             const std::vector<std::string>& env = {},
                             const std::string& input = "", int ms = kProgramWaitMs) {
  RunOutcome o;
  const std::string in = dir + "/run.in", out = dir + "/run.out", err = dir + "/run.err";
  WriteText(in, input);
  SpawnRequest rq;
  rq.program = argv[0];
  rq.argv = argv;
  rq.env = ut_EnvCopy();
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    ut_EnvSet(rq.env, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
  }
  rq.directory = dir;
  const int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  rq.stdinFd = inFd;
  rq.stdoutFd = outFd;
  rq.stderrFd = errFd;
  ChildProcess child;
  const int rc = proc_Spawn(rq, &child);
  ::close(inFd);
  ::close(outFd);
  ::close(errFd);
  if (rc != 0) return o;
  ProcessExit exit;
  if (proc_Wait(child.pidfd.Get(), ms, false, &exit) == 0) {
    o.status = exit.exitCode;
  } else {
    proc_Signal(child.pidfd.Get(), SIGKILL);
    proc_Wait(child.pidfd.Get(), ms, true, &exit);
  }
  o.out = Slurp(out);
  o.err = Slurp(err);
  return o;
}

// Runs argv on a pseudo-terminal (standard input, output and error), typing `typed` once
// the program has written `waitFor` (empty: at once) and closing the input with an end of
// file (^D) when `endInput` is set. The whole screen output and the exit status.
inline RunOutcome RunOnTerminal(const std::vector<std::string>& argv, const std::string& dir,
                                const std::vector<std::string>& env, const std::string& waitFor,
                                const std::string& typed, bool endInput,
                                int ms = kProgramWaitMs) {
  RunOutcome o;
  std::vector<std::string> environment = ut_EnvCopy();
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    ut_EnvSet(environment, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return o;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool sent = false;
  for (;;) {
    if (!sent && (waitFor.empty() || o.out.find(waitFor) != std::string::npos)) {
      if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0) break;
      if (endInput && ::write(master, "\x04", 1) < 0) break;
      sent = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    o.out.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    ::usleep(20000);
  if (done != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(master);
    return o;
  }
  ::close(master);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace vtr::tt
