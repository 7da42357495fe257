// mutex.h - the locks of the system's own code: the plain lock (class Mutex) and its scope
// guard (class MutexLock), the recursive lock (class RecursiveLock), all annotated for
// clang's thread-safety analysis.
//
// Contract:
// - Mutex is a std::mutex that the analysis knows: data it guards is VTR_GUARDED_BY it.
//   It also has the standard lock()/unlock() names, so std::unique_lock and
//   std::condition_variable_any can wait on it (wait(mutex) under a MutexLock; a predicate
//   the analysis cannot see into is a loop around the wait instead).
// - UniqueMutexLock is a MutexLock that may give the lock up within its scope and take it
//   again (Unlock, Lock); its end releases the lock only when it holds it.
// - RecursiveLock is the critical section: the thread that holds it may take it again, and
//   must release it as often as it took it. TryLockFor waits at most the given milliseconds,
//   so that a thread that must not hang (the signal-wait thread) can give up on it.
//   RecursiveLock::Guard holds it for one scope.
// - AssertHeld (both) checks in a debug build that the calling thread holds the lock (the
//   "caller holds the lock" of a comment) and tells the analysis so; AssertNotHeld checks
//   the opposite ("called without the lock").
#pragma once
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "util/thread_annotations.h"

namespace vtr {

// Which thread holds a lock, kept in debug builds only, for the locks' AssertHeld and
// AssertNotHeld. Only the holder changes it.
class LockOwner {
 public:
#ifndef NDEBUG
  void Note() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Clear() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  void CheckHeld() const {
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
           "the caller holds the lock");
  }
  void CheckNotHeld() const {
    assert(owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() &&
           "the caller does not hold the lock");
  }

 private:
  std::atomic<std::thread::id> owner_{};
#else
  void Note() {}
  void Clear() {}
  void CheckHeld() const {}
  void CheckNotHeld() const {}
#endif
};

class VTR_CAPABILITY("mutex") Mutex {
 public:
  void Lock() VTR_ACQUIRE() {
    mutex_.lock();
    NoteOwner();
  }
  void Unlock() VTR_RELEASE() {
    ClearOwner();
    mutex_.unlock();
  }
  bool TryLock() VTR_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    NoteOwner();
    return true;
  }
  void lock() VTR_ACQUIRE() { Lock(); }
  void unlock() VTR_RELEASE() { Unlock(); }
  bool try_lock() VTR_TRY_ACQUIRE(true) { return TryLock(); }

  void AssertHeld() const VTR_ASSERT_CAPABILITY(this) { owner_.CheckHeld(); }
  // Debug build: fails when the calling thread holds the lock ("called without the lock").
  void AssertNotHeld() const { owner_.CheckNotHeld(); }

 private:
  void NoteOwner() { owner_.Note(); }
  void ClearOwner() { owner_.Clear(); }
  LockOwner owner_;
  std::mutex mutex_;
};

class VTR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VTR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() VTR_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

class VTR_SCOPED_CAPABILITY UniqueMutexLock {
 public:
  explicit UniqueMutexLock(Mutex& mutex) VTR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~UniqueMutexLock() VTR_RELEASE() {
    if (held_) mutex_.Unlock();
  }
  void Unlock() VTR_RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }
  void Lock() VTR_ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }
  UniqueMutexLock(const UniqueMutexLock&) = delete;
  UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

 private:
  Mutex& mutex_;
  bool held_ = true;
};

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
  bool TryLockFor(int64_t timeoutMs) VTR_TRY_ACQUIRE(true) {
    const bool taken = timeoutMs <= 0 ? mutex_.try_lock()
                                      : mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    if (taken) NoteTaken();
    return taken;
  }

  // Debug build: fails unless the calling thread holds the lock (the "under the lock" of a
  // function's comment); tells the analysis that it does.
  void AssertHeld() const VTR_ASSERT_CAPABILITY(this) { owner_.CheckHeld(); }
  // Debug build: fails when the calling thread holds it (at any depth).
  void AssertNotHeld() const { owner_.CheckNotHeld(); }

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
    if (depth_++ == 0) owner_.Note();
  }
  void NoteReleased() {
    if (--depth_ == 0) owner_.Clear();
  }
  int depth_ = 0;
#else
  void NoteTaken() {}
  void NoteReleased() {}
#endif
  LockOwner owner_;
  std::recursive_timed_mutex mutex_;
};

}  // namespace vtr
