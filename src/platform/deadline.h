// deadline.h - a point on the monotonic clock after a bounded wait (class Deadline).
//
// A Deadline is made from a time-out in milliseconds (negative: no limit) and answers the
// milliseconds left in the form poll() takes: -1 for no limit, else 0 .. INT_MAX, so that
// a loop over poll() never waits longer in total than the time-out it started with.
#pragma once
#include <chrono>
#include <climits>
#include <cstdint>

namespace vtr {

class Deadline {
 public:
  explicit Deadline(int64_t timeoutMs)
      : infinite_(timeoutMs < 0),
        end_(std::chrono::steady_clock::now() +
             std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}

  bool Infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }

  // Milliseconds left for poll(): -1 without a limit, rounded up so that a wait that ends
  // early by rounding is followed by one more short wait, never by a busy loop.
  int PollMs() const {
    if (infinite_) return -1;
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace vtr
