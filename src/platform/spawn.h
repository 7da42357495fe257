// spawn.h - starting and watching one child process (prefix proc_).
//
// Contract:
// - proc_Spawn runs `program` (a path, used as given: no search of PATH) with an explicit
//   argument vector and an explicit environment vector: the child sees exactly `env`, never
//   the caller's environment. It uses vfork and execve; no posix_spawn, since the child may
//   have to change its identity.
// - In the child, before execve and in this order: every signal disposition reset and then
//   the signal mask emptied (an ignored SIGPIPE or a blocked SIGTERM of the caller does not
//   leak into the program), a new process group (or session), the standard descriptors,
//   the working directory, the identity (setgroups, setgid, setuid), then every descriptor
//   above 2 is closed, except `passFd` when the request names one: the child gets that as
//   descriptor kSpawnPassedFd. The child only makes system calls, so the caller may have
//   threads; the calling thread waits until the child has called execve or ended.
// - A failure in the child before or at execve comes back at once through a close-on-exec
//   pipe as {stage, errno}; proc_Spawn then reaps the child and answers that errno, with the
//   stage and the child's exit status (kSpawnFailStatus) in SpawnError.
// - On success the caller gets the pid and a pidfd (the process handle). Only the holder of
//   the pidfd reaps the process (proc_Reap / proc_Wait, waitid on the pidfd); nothing here
//   calls wait(-1), and SIGCHLD must stay at its default.
// - SpawnIdentity is the seam of the operating-system logon: whatever logs the user on
//   (later PAM, in the parent) produces one, and the child takes it on before execve.
// - Errors are errno values, 0 is success. Time-outs are the caller's, already scaled.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vtr {

constexpr int kSpawnInherit = -1;      // the child keeps the caller's descriptor
constexpr int kSpawnNull = -2;         // the child gets /dev/null
constexpr int kSpawnFailStatus = 127;  // exit status of a child that could not exec
constexpr int kSpawnPassedFd = 3;      // where the child finds SpawnRequest::passFd

struct SpawnIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups; empty: none
};

enum class SpawnGroup : int32_t { kProcessGroup, kSession };

struct SpawnRequest {
  std::string program;
  std::vector<std::string> argv;  // argv[0] included; empty: { program }
  std::vector<std::string> env;   // "NAME=value" each; the child's whole environment
  std::string directory;          // empty: the caller's working directory
  SpawnGroup group = SpawnGroup::kProcessGroup;
  int stdinFd = kSpawnNull;
  int stdoutFd = kSpawnInherit;
  int stderrFd = kSpawnInherit;
  const SpawnIdentity* identity = nullptr;  // null: the caller's identity
  int passFd = -1;  // >= 0: handed to the child as kSpawnPassedFd (the caller keeps its own)
};

enum class SpawnStage : int32_t {
  kNone = 0,
  kPrepare,  // in the caller: bad request, descriptors, the pipe
  kFork,
  kSignals,
  kGroup,  // setpgid / setsid
  kStdio,
  kDirectory,
  kIdentity,  // setgroups / setgid / setuid
  kCloseFds,
  kExec,
  kHandle,  // pidfd_open in the caller
};
const char* proc_StageName(SpawnStage stage);

struct SpawnError {
  SpawnStage stage = SpawnStage::kNone;
  int error = 0;        // errno
  int exitStatus = -1;  // the failed child's exit status, -1 when no child ran
};

struct ChildProcess {
  pid_t pid = 0;
  UniqueFd pidfd;
};

int proc_Spawn(const SpawnRequest& request, ChildProcess* child, SpawnError* error = nullptr);

// How a reaped process ended.
struct ProcessExit {
  pid_t pid = 0;
  int exitCode = 0;  // exit status; 1 when killed by us (`killedByUs`); else 128 + signal
  int signal = 0;    // the ending signal, 0 after a normal exit
};

// The exit code rule for a waitid result (si_code, si_status).
int proc_ExitCode(int siCode, int siStatus, bool killedByUs);

int proc_Signal(int pidfd, int signo);  // pidfd_send_signal: 0 or errno
bool proc_IsRunning(int pidfd);         // poll with time-out 0
// Reaps the process if it has ended: 0 with *exit filled, EAGAIN while it runs, or errno.
int proc_Reap(int pidfd, bool killedByUs, ProcessExit* exit);
// Waits at most `timeoutMs` (negative: no limit) for the end, then reaps: 0, ETIMEDOUT, errno.
int proc_Wait(int pidfd, int64_t timeoutMs, bool killedByUs, ProcessExit* exit);

}  // namespace vtr
