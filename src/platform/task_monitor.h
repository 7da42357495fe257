// task_monitor.h - one thread watching up to 63 child processes (class TaskMonitor, prefix
// tm_).
//
// Contract:
// - A TaskMonitor owns a wake-up event (an auto-reset eventfd, slot 0) and up to
//   kMonitorMaxProcesses pidfds (slots 1 to 63); its thread waits on all of them under
//   poll(). Add answers ENOSPC for the 64th process: the caller then makes another monitor.
// - When a watched process ends, the thread reaps it (waitid on its pidfd), removes it from
//   the monitor, closes the pidfd and calls `died` exactly once, with the process's exit
//   code: its exit status, 1 when it was ended by Kill, 128 + signal otherwise. The
//   callback runs on the monitor thread without the monitor's lock held, so it may take
//   other locks (and may call this monitor's Count/Contains/Signal/Kill, not Stop).
// - `beforeWait`, when set, runs on the monitor thread before every wait and answers how long
//   that wait may last in milliseconds (negative: no limit); this is where interval timers
//   run. Without it the wait has no time-out; the event wakes it for every change.
// - A poll failure other than EINTR ends the thread and calls `waitFailed` with the errno;
//   the processes left are then not reported.
// - Every member is safe to call from any thread. Stop wakes the thread and joins it; the
//   destructor stops it and closes the pidfds left (the processes themselves go on).
// - Errors are errno values, 0 is success.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "platform/sync.h"
#include "util/mutex.h"

namespace vtr {

constexpr int kMonitorMaxProcesses = 63;  // 64 wait slots, one of them the wake-up event

struct MonitorDeath {
  uint32_t monitorId = 0;
  ProcessExit exit;      // pid, exit code, signal
  void* user = nullptr;  // what the caller gave Add
};

struct TaskMonitorCallbacks {
  std::function<void(const MonitorDeath& death)> died;
  std::function<int64_t()> beforeWait;
  std::function<void(int error)> waitFailed;
};

class TaskMonitor {
 public:
  TaskMonitor(uint32_t id, TaskMonitorCallbacks callbacks);
  ~TaskMonitor();
  TaskMonitor(const TaskMonitor&) = delete;
  TaskMonitor& operator=(const TaskMonitor&) = delete;

  int Start();  // creates the event and starts the thread: 0 or errno
  void Stop();

  // Takes over the process's pidfd. 0; ENOSPC when 63 are watched; EINVAL for no pidfd.
  int Add(ChildProcess process, void* user = nullptr);

  uint32_t Id() const { return id_; }
  int Count() const;  // processes watched
  bool Full() const { return Count() >= kMonitorMaxProcesses; }
  bool Contains(pid_t pid) const;
  bool IsRunning(pid_t pid) const;  // false when not watched or already ended
  // Sends `signo` to a watched process: 0, ESRCH when not watched, or errno.
  int Signal(pid_t pid, int signo);
  // Hard stop (SIGKILL); its death is then reported with exit code 1.
  int Kill(pid_t pid);
  void KillAll();

 private:
  struct Slot {
    pid_t pid;
    UniqueFd pidfd;
    void* user;
    bool killed;
  };

  void ThreadMain();
  Slot* FindLocked(pid_t pid) VTR_REQUIRES(mutex_);
  const Slot* FindLocked(pid_t pid) const VTR_REQUIRES(mutex_);

  const uint32_t id_;
  TaskMonitorCallbacks callbacks_;
  Event wake_;
  mutable Mutex mutex_;
  std::vector<Slot> slots_ VTR_GUARDED_BY(mutex_);  // slot n of the wait is slots_[n - 1]
  bool stopping_ VTR_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace vtr
