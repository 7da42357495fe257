// callout.h - the broker's interval timers (prefix Callout): periodic work without a thread
// of its own, run by task monitor 1 as the time-out of its wait.
//
// - Five slots, each {interval, remaining seconds, function, argument}. A function answers 0
//   to stay armed, anything else to free its slot; a slot without a function is freed.
// - CalloutRun counts the whole seconds of the monotonic clock since its previous run (0 on
//   the first), takes them from every armed slot, calls the functions whose remaining time
//   dropped below 1 (once each, however late: the time missed is not made up), and answers
//   the smallest remaining time, or -1 with no timer armed.
// - The functions run with no lock of this module held (nor any other the monitor holds);
//   the table itself is guarded, so CalloutInstall may be called from any thread.
// - Times never leave the process: the clock is the seam's monotonic one (os_NowUs), immune
//   to the wall clock being set, which a test may advance; tests may also replace it here.
#pragma once
#include <cstdint>

namespace vtr {

constexpr int kCalloutSlots = 5;

using CalloutFunction = int (*)(void* argument);

// The slot index, or -1 ("unable to install interval timer", DEBUG) when all five are in
// use or the interval is below one second (it would make monitor 1 spin).
int CalloutInstall(CalloutFunction function, int32_t intervalSeconds, void* argument);
int32_t CalloutRun();

// The wait of task monitor 1 for CalloutRun's answer: -1 (no limit) for -1, else the
// seconds in milliseconds, at most INT_MAX.
int64_t CalloutWaitMs(int32_t seconds);

// Whole seconds of the monotonic clock (or of the test clock).
int64_t CalloutNow();
using CalloutClock = int64_t (*)();
void SetCalloutClock(CalloutClock clock);  // null: os_NowUs in seconds
void CalloutReset();                       // frees every slot and forgets the previous run

}  // namespace vtr
