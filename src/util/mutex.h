// mutex.h - the plain lock of the system's own code (class Mutex) and its scope guard
// (class MutexLock), both annotated for clang's thread-safety analysis.
//
// Contract:
// - Mutex is a std::mutex that the analysis knows: data it guards is VTR_GUARDED_BY it.
//   It also has the standard lock()/unlock() names, so std::unique_lock and
//   std::condition_variable_any can wait on it.
// - AssertHeld checks in a debug build that the calling thread holds it (the "caller holds
//   the lock" of a comment) and tells the analysis so.
#pragma once
#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "util/thread_annotations.h"

namespace vtr {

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

  void AssertHeld() const VTR_ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
           "the caller holds the lock");
#endif
  }

 private:
#ifndef NDEBUG
  void NoteOwner() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void ClearOwner() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  std::atomic<std::thread::id> owner_{};
#else
  void NoteOwner() {}
  void ClearOwner() {}
#endif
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

}  // namespace vtr
