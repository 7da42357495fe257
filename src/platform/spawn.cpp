// spawn.cpp - vfork/execve with an exec-failure pipe, pidfd handles, reaping.
//
// Everything the child needs (argument and environment pointer arrays, the descriptors it
// will install) is prepared before the child exists, so the child touches no allocator and
// no lock: it only makes system calls, reports the first failure as {stage, errno} on the
// pipe and ends with kSpawnFailStatus. The pipe's write end is close-on-exec, so the caller
// reads end-of-file exactly when execve succeeded.
//
// The child shares the caller's memory until its execve (vfork: no copy of the caller's
// page tables, the calling thread waits meanwhile). So it writes nothing but its own stack,
// changes its identity with the kernel calls themselves (the C library's set*id wrappers
// would change the identity of every thread of the caller), and runs with every signal
// blocked until each disposition is back at the default, so no handler of the caller ever
// runs in it.
#include "platform/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>

#include "platform/deadline.h"
#include "platform/os_calls.h"

namespace vtr {
namespace {

struct ChildReport {
  int32_t stage;
  int32_t error;
};

struct StageName {
  SpawnStage stage;
  const char* name;
};
constexpr StageName kStageNames[] = {
    {SpawnStage::kNone, "none"},
    {SpawnStage::kPrepare, "prepare"},
    {SpawnStage::kFork, "fork"},
    {SpawnStage::kSignals, "signals"},
    {SpawnStage::kGroup, "process group"},
    {SpawnStage::kStdio, "standard descriptors"},
    {SpawnStage::kDirectory, "directory"},
    {SpawnStage::kIdentity, "identity"},
    {SpawnStage::kCloseFds, "close descriptors"},
    {SpawnStage::kExec, "exec"},
    {SpawnStage::kHandle, "process handle"},
};

// A close-on-exec copy of fd numbered 3 or above, so that installing the standard
// descriptors in the child can never overwrite it.
// A close-on-exec copy of fd above the descriptors the child sets itself (0 to 2 and the
// passed one), so that no dup2 in the child overwrites a source it still needs.
int CopyHigh(int fd, UniqueFd* out) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kSpawnPassedFd + 1);
  if (copy < 0) return errno;
  out->Reset(copy);
  return 0;
}

int StdioSource(int requested, UniqueFd* out) {
  if (requested == kSpawnInherit) return 0;
  if (requested == kSpawnNull) {
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.Valid()) return errno;
    return CopyHigh(null.Get(), out);
  }
  if (requested < 0) return EBADF;
  return CopyHigh(requested, out);
}

bool HasNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

[[noreturn]] void ChildFail(int pipeFd, SpawnStage stage) {
  ChildReport report{static_cast<int32_t>(stage), errno};
  ssize_t ignored = ::write(pipeFd, &report, sizeof report);
  (void)ignored;
  ::_exit(kSpawnFailStatus);
}

// Runs in the child between fork and execve: system calls only.
[[noreturn]] void ChildMain(const SpawnRequest& req, char* const* argv, char* const* envp,
                            const int stdio[3], int passFd, const gid_t* groups,
                            size_t groupCount, int pipeFd) {
  // Every disposition back to the default while every signal is still blocked. The C
  // library's sigaction refuses the numbers it reserves for itself, so one ignored by our
  // own parent would pass through exec; the kernel call takes every number. An all-zero
  // action is SIG_DFL, no flags, empty mask.
  alignas(8) unsigned char dflAction[32] = {};
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP)
      ::syscall(SYS_rt_sigaction, s, dflAction, nullptr, sizeof(uint64_t));
  sigset_t none;
  sigemptyset(&none);
  if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t)) != 0)
    ChildFail(pipeFd, SpawnStage::kSignals);

  if (req.group == SpawnGroup::kSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
    ChildFail(pipeFd, SpawnStage::kGroup);

  for (int i = 0; i < 3; ++i)
    if (stdio[i] >= 0 && ::dup2(stdio[i], i) < 0) ChildFail(pipeFd, SpawnStage::kStdio);
  // dup2 onto another number clears close-on-exec: the copy survives execve.
  if (passFd >= 0 && ::dup2(passFd, kSpawnPassedFd) < 0) ChildFail(pipeFd, SpawnStage::kStdio);

  if (req.identity) {
    if (::syscall(SYS_setgroups, groupCount, groups) != 0) ChildFail(pipeFd, SpawnStage::kIdentity);
    if (::syscall(SYS_setgid, req.identity->gid) != 0) ChildFail(pipeFd, SpawnStage::kIdentity);
    if (::syscall(SYS_setuid, req.identity->uid) != 0) ChildFail(pipeFd, SpawnStage::kIdentity);
    // A parent that is no root but holds CAP_SETUID and CAP_SETGID keeps them through the
    // change (the kernel drops them only when a uid leaves 0): every capability goes here.
    if (req.identity->uid != 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct noCaps[_LINUX_CAPABILITY_U32S_3] = {};
      if (::syscall(SYS_capset, &header, noCaps) != 0) ChildFail(pipeFd, SpawnStage::kIdentity);
    }
    // A dropped identity must not be able to come back.
    if (req.identity->uid != 0 && ::syscall(SYS_setuid, 0) == 0) {
      errno = EPERM;
      ChildFail(pipeFd, SpawnStage::kIdentity);
    }
  }

  // After the identity change: the folder must be open to the user the program runs as.
  if (!req.directory.empty() && ::chdir(req.directory.c_str()) != 0)
    ChildFail(pipeFd, SpawnStage::kDirectory);

  // Every descriptor above 2 goes, except the passed one and the report pipe, which execve
  // closes itself (the pipe lies above kSpawnPassedFd).
  const unsigned firstClosed = passFd >= 0 ? kSpawnPassedFd + 1 : 3;
  if (static_cast<unsigned>(pipeFd) > firstClosed &&
      ::close_range(firstClosed, static_cast<unsigned>(pipeFd) - 1, 0) != 0)
    ChildFail(pipeFd, SpawnStage::kCloseFds);
  if (::close_range(static_cast<unsigned>(pipeFd) + 1, ~0U, 0) != 0)
    ChildFail(pipeFd, SpawnStage::kCloseFds);

  ::execve(req.program.c_str(), argv, envp);
  ChildFail(pipeFd, SpawnStage::kExec);
}

int Fail(SpawnError* error, SpawnStage stage, int err, int exitStatus = -1) {
  if (error) *error = SpawnError{stage, err, exitStatus};
  return err;
}

}  // namespace

const char* proc_StageName(SpawnStage stage) {
  for (const auto& row : kStageNames)
    if (row.stage == stage) return row.name;
  return "unknown";
}

namespace {

// The child's pointer arrays into the request's strings, built before the child exists.
// EINVAL for a text with a NUL or an environment entry without a name.
int BuildVectors(const SpawnRequest& req, std::vector<char*>* argv, std::vector<char*>* envp) {
  if (req.argv.empty()) {
    argv->push_back(const_cast<char*>(req.program.c_str()));
  } else {
    for (const auto& a : req.argv) {
      if (HasNul(a)) return EINVAL;
      argv->push_back(const_cast<char*>(a.c_str()));
    }
  }
  argv->push_back(nullptr);
  for (const auto& e : req.env) {
    if (HasNul(e) || e.find('=') == std::string::npos || e.front() == '=') return EINVAL;
    envp->push_back(const_cast<char*>(e.c_str()));
  }
  envp->push_back(nullptr);
  return 0;
}

// What ChildMain is given, through os_VforkRun.
struct ChildArgs {
  const SpawnRequest* req;
  char* const* argv;
  char* const* envp;
  const int* stdio;
  int passFd;
  const gid_t* groups;
  size_t groupCount;
  int pipeFd;
};

[[noreturn]] void RunChild(void* p) {
  const ChildArgs& a = *static_cast<const ChildArgs*>(p);
  ChildMain(*a.req, a.argv, a.envp, a.stdio, a.passFd, a.groups, a.groupCount, a.pipeFd);
}

// The report pipe: both ends close-on-exec, the write end above the descriptors the child
// sets itself.
int ReportPipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
  int fds[2];
  if (os_Pipe2(fds, O_CLOEXEC) != 0) return errno;
  readEnd->Reset(fds[0]);
  writeEnd->Reset(fds[1]);
  if (writeEnd->Get() <= kSpawnPassedFd) {
    UniqueFd high;
    if (int rc = CopyHigh(writeEnd->Get(), &high)) return rc;
    *writeEnd = std::move(high);
  }
  return 0;
}

// Reads the child's report until end-of-file. 0 when execve succeeded; otherwise reaps the
// child, which is ending with kSpawnFailStatus, and answers its failure.
int AwaitExec(int readFd, pid_t pid, SpawnError* error) {
  ChildReport report{};
  size_t got = 0;
  while (got < sizeof report) {
    ssize_t n = os_Read(readFd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return 0;
  int status = 0;
  while (os_WaitPid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  SpawnStage stage =
      got == sizeof report ? static_cast<SpawnStage>(report.stage) : SpawnStage::kExec;
  int err = got == sizeof report && report.error != 0 ? report.error : EIO;
  return Fail(error, stage, err, exitStatus);
}

// The process handle of a child that is ours and unreaped, so that its pid cannot have
// been reused before pidfd_open. A child without a handle is killed and reaped.
int OpenHandle(pid_t pid, ChildProcess* child, SpawnError* error) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(error, SpawnStage::kHandle, err);
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);  // pidfd_open sets it; say so anyway
  child->pid = pid;
  child->pidfd.Reset(pidfd);
  return 0;
}

}  // namespace

int proc_Spawn(const SpawnRequest& req, ChildProcess* child, SpawnError* error) {
  if (error) *error = SpawnError{};
  child->pid = 0;
  child->pidfd.Reset();
  if (req.program.empty() || HasNul(req.program) || HasNul(req.directory))
    return Fail(error, SpawnStage::kPrepare, EINVAL);
  std::vector<char*> argv, envp;
  if (int rc = BuildVectors(req, &argv, &envp)) return Fail(error, SpawnStage::kPrepare, rc);

  UniqueFd sources[3];
  const int requested[3] = {req.stdinFd, req.stdoutFd, req.stderrFd};
  int stdio[3];
  for (int i = 0; i < 3; ++i) {
    if (int rc = StdioSource(requested[i], &sources[i]))
      return Fail(error, SpawnStage::kPrepare, rc);
    stdio[i] = sources[i].Get();  // -1: inherit
  }
  UniqueFd passSource;
  if (req.passFd >= 0) {
    if (int rc = CopyHigh(req.passFd, &passSource)) return Fail(error, SpawnStage::kPrepare, rc);
  }
  UniqueFd readEnd, writeEnd;
  if (int rc = ReportPipe(&readEnd, &writeEnd)) return Fail(error, SpawnStage::kPrepare, rc);

  const std::vector<gid_t> noGroups;
  const std::vector<gid_t>& groups = req.identity ? req.identity->groups : noGroups;

  // The child starts with every signal blocked (see the top of the file); the caller's
  // thread gets its own mask back as soon as the child has left its memory.
  sigset_t all, callerMask;
  sigfillset(&all);
  if (int rc = ::pthread_sigmask(SIG_SETMASK, &all, &callerMask))
    return Fail(error, SpawnStage::kFork, rc);
  const int passFd = passSource.Get();
  const int reportFd = writeEnd.Get();
  ChildArgs args{&req,   argv.data(),   envp.data(),   stdio,
                 passFd, groups.data(), groups.size(), reportFd};
  pid_t pid = os_VforkRun(RunChild, &args);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (pid < 0) return Fail(error, SpawnStage::kFork, forkError);

  writeEnd.Reset();
  passSource.Reset();
  for (auto& s : sources) s.Reset();
  if (int rc = AwaitExec(readEnd.Get(), pid, error)) return rc;
  return OpenHandle(pid, child, error);
}

int proc_ExitCode(int siCode, int siStatus, bool killedByUs) {
  if (siCode == CLD_EXITED) return siStatus;
  return killedByUs ? 1 : 128 + siStatus;
}

int proc_Signal(int pidfd, int signo) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0) != 0) return errno;
  return 0;
}

bool proc_IsRunning(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n == 0;
}

int proc_Reap(int pidfd, bool killedByUs, ProcessExit* exit) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return errno;
  }
  if (info.si_pid == 0) return EAGAIN;  // still running
  exit->pid = info.si_pid;
  exit->signal = info.si_code == CLD_EXITED ? 0 : info.si_status;
  exit->exitCode = proc_ExitCode(info.si_code, info.si_status, killedByUs);
  return 0;
}

int proc_Wait(int pidfd, int64_t timeoutMs, bool killedByUs, ProcessExit* exit) {
  Deadline deadline(timeoutMs);
  for (;;) {
    pollfd p{pidfd, POLLIN, 0};
    int n = os_Poll(&p, 1, deadline.PollMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 1) {
      if (p.revents & POLLNVAL) return EBADF;
      int rc = proc_Reap(pidfd, killedByUs, exit);
      if (rc != EAGAIN) return rc;
    }
    if (deadline.Expired()) return ETIMEDOUT;
  }
}

}  // namespace vtr
