// callout.cpp - interval timers on task monitor 1 (see callout.h).
#include "broker/callout.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/os_calls.h"
#include "util/log.h"
#include "util/mutex.h"

namespace vtr {

namespace {

// Keeps a small table of periodic functions and runs those that have come due. CalloutInstall
// fills a free slot; CalloutRun ages the armed slots by the time since its previous run, calls the
// due functions from a local list with the lock released, then locks again to re-arm or free their
// slots. CalloutWaitMs turns its answer into the caller's next wait, so a timer is only as
// punctual as the next call of CalloutRun.
struct CalloutSlot {
  bool inUse = false;
  int32_t interval = 0;
  int64_t remaining = 0;
  CalloutFunction function = nullptr;
  void* argument = nullptr;
};

Mutex g_calloutLock;  // guards the table and the previous run
CalloutSlot g_slots[kCalloutSlots] VTR_GUARDED_BY(g_calloutLock);
bool g_ranBefore VTR_GUARDED_BY(g_calloutLock) = false;
int64_t g_previousRun VTR_GUARDED_BY(g_calloutLock) = 0;
CalloutClock g_clock = nullptr;

int64_t MonotonicSeconds() { return os_NowUs() / 1000000; }

}  // namespace

int64_t CalloutNow() {
  CalloutClock clock = g_clock;
  return clock ? clock() : MonotonicSeconds();
}

void SetCalloutClock(CalloutClock clock) {
  g_clock = clock;
}

int CalloutInstall(CalloutFunction function, int32_t intervalSeconds, void* argument) {
  if (intervalSeconds >= 1) {
    MutexLock hold(g_calloutLock);
    for (int n = 0; n < kCalloutSlots; ++n) {
      CalloutSlot& s = g_slots[n];
      if (s.inUse) continue;
      s = CalloutSlot{true, intervalSeconds, intervalSeconds, function, argument};
      return n;
    }
  }
  LOGMSG(LOG_DEBUG, "unable to install interval timer");
  return -1;
}

int32_t CalloutRun() {
  struct Due {
    int slot;
    CalloutFunction function;
    void* argument;
  };
  Due due[kCalloutSlots];
  int dueCount = 0;
  {
    MutexLock hold(g_calloutLock);
    const int64_t now = CalloutNow();
    // Clamped at 0 so that a clock that goes back cannot lengthen a timer. With interval 60, a
    // first run at 100 leaves 60 and a run at 130 leaves 30.
    const int64_t elapsed = g_ranBefore ? std::max<int64_t>(now - g_previousRun, 0) : 0;
    g_ranBefore = true;
    g_previousRun = now;
    for (int n = 0; n < kCalloutSlots; ++n) {
      CalloutSlot& s = g_slots[n];
      if (!s.inUse) continue;
      s.remaining -= elapsed;
      if (s.remaining < 1) due[dueCount++] = Due{n, s.function, s.argument};
    }
  }
  // The functions run without the table's lock: they may take others, or install timers.
  int answers[kCalloutSlots];
  for (int i = 0; i < dueCount; ++i)
    answers[i] = due[i].function ? due[i].function(due[i].argument) : -1;
  MutexLock hold(g_calloutLock);
  for (int i = 0; i < dueCount; ++i) {
    CalloutSlot& s = g_slots[due[i].slot];
    if (!s.inUse || s.function != due[i].function) continue;  // reset meanwhile
    if (answers[i] == 0) {
      // Counts afresh from this run: a 10 second timer found at -3 goes back to 10, not 7.
      s.remaining = s.interval;
    } else {
      s = CalloutSlot{};
    }
  }
  // What is still armed has at least 1 second left by now, so -1 can only mean an empty table.
  int64_t next = -1;
  for (const CalloutSlot& s : g_slots) {
    if (!s.inUse) continue;
    if (next < 0 || s.remaining < next) next = s.remaining;
  }
  return static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
}

int64_t CalloutWaitMs(int32_t seconds) {
  if (seconds < 0) return -1;
  // Multiplied in 64 bits before the cap: 3000000 seconds would be 3000000000 ms, which an int
  // cannot hold, and becomes INT_MAX.
  return std::min<int64_t>(int64_t{seconds} * 1000, INT_MAX);
}

void CalloutReset() {
  MutexLock hold(g_calloutLock);
  for (CalloutSlot& s : g_slots) s = CalloutSlot{};
  g_ranBefore = false;
  g_previousRun = 0;
}

}  // namespace vtr
