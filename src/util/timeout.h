// timeout.h - the one place where named time-outs are scaled for tests.
//
// Every time-out of the system is a named constant or a setting; before use it passes
// through ut_Timeout, which applies the environment variable VTR_TIMEOUT_SCALE (a
// percentage, default 100, at least 1), so that tests shorten every time-out at once.
#pragma once
#include <cstdint>

namespace vtr {

int64_t ut_TimeoutMs(int64_t nominalMs);   // scaled milliseconds, at least 1 when nominal > 0
int32_t ut_TimeoutSec(int32_t nominalSec); // scaled seconds, at least 1 when nominal > 0

}  // namespace vtr
