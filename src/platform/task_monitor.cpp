// task_monitor.cpp - the task-monitor thread.
//
// The thread waits on a snapshot of the descriptors taken under the lock. Only the thread
// itself removes slots and closes pidfds, so every descriptor of a snapshot stays open
// for the wait; Add only appends and then sets the wake-up event, which makes the thread
// take a new snapshot. A process is removed in the same step that reaps it, so its death is
// reported once.
#include "platform/task_monitor.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/os_calls.h"
#include "util/mutex.h"

namespace vtr {

TaskMonitor::TaskMonitor(uint32_t id, TaskMonitorCallbacks callbacks)
    : id_(id), callbacks_(std::move(callbacks)) {}

TaskMonitor::~TaskMonitor() {
  Stop();
}

int TaskMonitor::Start() {
  MutexLock hold(mutex_);
  if (thread_.joinable()) return EBUSY;
  if (!wake_.Valid())
    if (int rc = wake_.Open(EventReset::kAuto)) return rc;
  stopping_ = false;
  try {
    thread_ = std::thread(&TaskMonitor::ThreadMain, this);
  } catch (const std::system_error& e) {
    return e.code().value() ? e.code().value() : EAGAIN;
  }
  return 0;
}

void TaskMonitor::Stop() {
  std::thread thread;
  {
    MutexLock hold(mutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.Set();
  thread.join();
}

int TaskMonitor::Add(ChildProcess process, void* user) {
  if (!process.pidfd.Valid() || process.pid <= 0) return EINVAL;
  {
    MutexLock hold(mutex_);
    if (static_cast<int>(slots_.size()) >= kMonitorMaxProcesses) return ENOSPC;
    slots_.push_back(Slot{process.pid, std::move(process.pidfd), user, false});
  }
  // Cannot fail: the counter of an eventfd only saturates, and a set event is enough.
  if (wake_.Valid()) wake_.Set();
  return 0;
}

TaskMonitor::Slot* TaskMonitor::FindLocked(pid_t pid) {
  for (auto& s : slots_)
    if (s.pid == pid) return &s;
  return nullptr;
}

const TaskMonitor::Slot* TaskMonitor::FindLocked(pid_t pid) const {
  for (const auto& s : slots_)
    if (s.pid == pid) return &s;
  return nullptr;
}

int TaskMonitor::Count() const {
  MutexLock hold(mutex_);
  return static_cast<int>(slots_.size());
}

bool TaskMonitor::Contains(pid_t pid) const {
  MutexLock hold(mutex_);
  return FindLocked(pid) != nullptr;
}

bool TaskMonitor::IsRunning(pid_t pid) const {
  MutexLock hold(mutex_);
  const Slot* s = FindLocked(pid);
  return s && proc_IsRunning(s->pidfd.Get());
}

int TaskMonitor::Signal(pid_t pid, int signo) {
  MutexLock hold(mutex_);
  Slot* s = FindLocked(pid);
  if (!s) return ESRCH;
  return proc_Signal(s->pidfd.Get(), signo);
}

int TaskMonitor::Kill(pid_t pid) {
  MutexLock hold(mutex_);
  Slot* s = FindLocked(pid);
  if (!s) return ESRCH;
  s->killed = true;
  int rc = proc_Signal(s->pidfd.Get(), SIGKILL);
  return rc == ESRCH ? 0 : rc;  // ended already: its death is on its way
}

void TaskMonitor::KillAll() {
  MutexLock hold(mutex_);
  for (auto& s : slots_) {
    s.killed = true;
    proc_Signal(s.pidfd.Get(), SIGKILL);
  }
}

void TaskMonitor::ThreadMain() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    {
      MutexLock hold(mutex_);
      if (stopping_) return;
      fds.push_back(pollfd{wake_.Fd(), POLLIN, 0});
      for (const auto& s : slots_) fds.push_back(pollfd{s.pidfd.Get(), POLLIN, 0});
    }
    int64_t waitMs = callbacks_.beforeWait ? callbacks_.beforeWait() : -1;
    int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(waitMs, INT_MAX));
    int n = os_Poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (callbacks_.waitFailed) callbacks_.waitFailed(err);
      return;
    }
    if (n == 0) continue;  // time-out: the timers run again in beforeWait
    if (fds[0].revents & POLLIN) wake_.Consume();

    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      MonitorDeath death;
      death.monitorId = id_;
      bool report = false;
      {
        MutexLock hold(mutex_);
        auto it = std::find_if(slots_.begin(), slots_.end(),
                               [&](const Slot& s) { return s.pidfd.Get() == fds[i].fd; });
        if (it == slots_.end()) continue;
        int rc = proc_Reap(it->pidfd.Get(), it->killed, &death.exit);
        if (rc == EAGAIN) continue;             // spurious: still running
        if (rc != 0) death.exit.exitCode = -1;  // reaped elsewhere: status unknown
        death.exit.pid = it->pid;
        death.user = it->user;
        slots_.erase(it);  // closes the pidfd; later slots move down
        report = true;
      }
      if (report && callbacks_.died) callbacks_.died(death);
    }
  }
}

}  // namespace vtr
