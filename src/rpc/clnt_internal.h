// clnt_internal.h - helpers shared by the client kinds (prefix clnt_). Not for other folders.
//
// Monotonic deadlines in milliseconds and the conversions of timeval time-outs.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "platform/os_calls.h"

namespace vtr {

// The seam's monotonic clock (os_calls.h), which a test can advance.
inline int64_t clnt_NowMs() { return os_NowMs(); }

// Negative fields count as 0; saturates far beyond any useful wait.
inline int64_t clnt_TimevalMs(const timeval& tv) {
  int64_t sec = tv.tv_sec < 0 ? 0 : static_cast<int64_t>(tv.tv_sec);
  int64_t usec = tv.tv_usec < 0 ? 0 : static_cast<int64_t>(tv.tv_usec);
  if (sec > INT64_C(1) << 40) sec = INT64_C(1) << 40;
  return sec * 1000 + (usec + 999) / 1000;
}

inline timeval clnt_MsTimeval(int64_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// poll() time-out for the time left until a deadline: 0 when passed, capped to int.
inline int clnt_PollMs(int64_t deadlineMs) {
  int64_t left = deadlineMs - clnt_NowMs();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Transaction ids start from process id and clock, as the classic clients do.
uint32_t clnt_StartXid(bool withMicroseconds);

}  // namespace vtr
