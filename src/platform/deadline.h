// deadline.h - a point on the monotonic clock after a bounded wait (class Deadline).
//
// A Deadline is made from a time-out in milliseconds (negative: no limit) and answers the
// milliseconds left in the form poll() takes: -1 for no limit, else 0 .. INT_MAX, so that
// a loop over poll() never waits longer in total than the time-out it started with. The
// clock is the system-call seam's (os_NowUs), which a test can advance.
#pragma once
#include <climits>
#include <cstdint>

#include "platform/os_calls.h"

namespace vtr {

class Deadline {
 public:
  explicit Deadline(int64_t timeoutMs)
      : infinite_(timeoutMs < 0),
        endUs_(os_NowUs() + (timeoutMs < 0 ? 0 : Clamp(timeoutMs) * 1000)) {}

  bool Infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && os_NowUs() >= endUs_; }

  // Milliseconds left for poll(): -1 without a limit, rounded up so that a wait that ends
  // early by rounding is followed by one more short wait, never by a busy loop.
  int PollMs() const {
    if (infinite_) return -1;
    const int64_t left = endUs_ - os_NowUs();
    if (left <= 0) return 0;
    const int64_t ms = (left + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  // Far beyond any wait (about 290 years), so the end never overflows.
  static int64_t Clamp(int64_t ms) { return ms > (INT64_C(1) << 43) ? INT64_C(1) << 43 : ms; }

  bool infinite_;
  int64_t endUs_;
};

}  // namespace vtr
