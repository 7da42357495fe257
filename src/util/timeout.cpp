// timeout.cpp - scaling of the named time-outs by VTR_TIMEOUT_SCALE (prefix ut_).
//
// The percentage is read at every call, so a test may set it at any point before the
// time-out is taken. A value that is not a whole number counts as 100; below 1 counts as 1.
// Only positive time-outs are scaled: 0 ("do not wait") and negative values ("wait for
// ever") pass unchanged. Results saturate instead of overflowing.
#include "util/timeout.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vtr {
namespace {

constexpr long kDefaultPercent = 100;

long ScalePercent() {
  const char* text = std::getenv("VTR_TIMEOUT_SCALE");
  if (!text || !*text) return kDefaultPercent;
  char* end = nullptr;
  errno = 0;
  long percent = std::strtol(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (end == text || *end != '\0') return kDefaultPercent;
  if (errno == ERANGE && percent == LONG_MIN) return 1;
  return percent < 1 ? 1 : percent;
}

__int128 Scale(int64_t nominal) {
  __int128 scaled = static_cast<__int128>(nominal) * ScalePercent() / 100;
  return scaled < 1 ? 1 : scaled;
}

}  // namespace

int64_t ut_TimeoutMs(int64_t nominalMs) {
  if (nominalMs <= 0) return nominalMs;
  __int128 scaled = Scale(nominalMs);
  return scaled > INT64_MAX ? INT64_MAX : static_cast<int64_t>(scaled);
}

int32_t ut_TimeoutSec(int32_t nominalSec) {
  if (nominalSec <= 0) return nominalSec;
  __int128 scaled = Scale(nominalSec);
  return scaled > INT32_MAX ? INT32_MAX : static_cast<int32_t>(scaled);
}

}  // namespace vtr
