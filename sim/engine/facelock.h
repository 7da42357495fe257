// facelock.h - the lock a face holds around each call of its interface (namespace vtr::sim).
//
// Re-entrant for the thread that holds it: a handler that calls back into the face inside a
// call (an inquiry made from an error handler) takes it again instead of deadlocking; other
// threads wait until the owner has left every level. Session::Interrupt needs no face lock, so a
// second thread can stop a call that holds this one.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

namespace vtr::sim {

class FaceLock {
 public:
  void lock() {
    mu_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id());
    mu_.unlock();
  }
  // True inside a call of this thread (at any depth).
  bool HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::recursive_mutex mu_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the owner
};

}  // namespace vtr::sim
