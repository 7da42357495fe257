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
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "util/thread_annotations.h"

namespace vtr {

class VTR_CAPABILITY("mutex") RecursiveLock {
 public:
  void Lock() VTR_ACQUIRE() {
    mutex_.lock();
    NoteTaken();
  }
  void Unlock() VTR_RELEASE() {
    NoteReleased();
    mutex_.unlock();
  }
  bool TryLock() VTR_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    NoteTaken();
    return true;
  }
  bool TryLockFor(int64_t timeoutMs) VTR_TRY_ACQUIRE(true);

  // Debug build: fails unless the calling thread holds the lock (the "under the lock" of a
  // function's comment); tells the analysis that it does.
  void AssertHeld() const VTR_ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
           "the caller holds the lock");
#endif
  }

  class VTR_SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(RecursiveLock& lock) VTR_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
    ~Guard() VTR_RELEASE() { lock_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    RecursiveLock& lock_;
  };

 private:
#ifndef NDEBUG
  // Only the holder changes these.
  void NoteTaken() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void NoteReleased() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
#else
  void NoteTaken() {}
  void NoteReleased() {}
#endif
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
