// sync.h - recursive lock and events (classes RecursiveLock, Event).
//
// Contract:
// - RecursiveLock is the critical section: the thread that holds it may take it again, and
//   must release it as often as it took it. TryLockFor waits at most the given milliseconds,
//   so that a thread that must not hang (the signal-wait thread) can give up on it.
//   RecursiveLock::Guard holds it for one scope.
// - Event is a kernel event on an eventfd, so it can be waited on alone (Wait) or among
//   other descriptors under poll() (Fd, then Consume). A manual-reset event stays set until
//   Reset; an auto-reset event is cleared by the one waiter that wins it. Set on a set event
//   changes nothing. Open must succeed (0) before any other call; errors are errno values.
// - Wait answers 0 when the event was (and, for auto-reset, is now taken), ETIMEDOUT after
//   the time-out (negative: no limit), or the errno of a failed poll. Time-outs are the
//   caller's named constants, already scaled.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/unique_fd.h"

namespace vtr {

class RecursiveLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }
  bool TryLockFor(int64_t timeoutMs);

  class Guard {
   public:
    explicit Guard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~Guard() { lock_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    RecursiveLock& lock_;
  };

 private:
  std::recursive_timed_mutex mutex_;
};

enum class EventReset { kManual, kAuto };

class Event {
 public:
  int Open(EventReset mode, bool initiallySet = false);  // 0 or errno
  bool Valid() const { return fd_.Valid(); }

  int Set();
  int Reset();
  int Wait(int64_t timeoutMs);
  bool IsSet() const;  // looks without taking an auto-reset event

  // For poll(): readable while the event is set. After poll reports it, Consume takes an
  // auto-reset event (true when this caller won it); on a manual-reset event it only
  // answers true.
  int Fd() const { return fd_.Get(); }
  bool Consume();

 private:
  UniqueFd fd_;
  EventReset mode_ = EventReset::kManual;
};

}  // namespace vtr
