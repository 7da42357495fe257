// charnumber_fuzz.cpp - fuzz target for the text-to-number routines CharToNumber and
// CharToDecimal, which read texts that arrive from the agent (and from applications).
// The first input byte picks the integer range; the rest is the text. Each answer must be
// 0, 58 or 59, and a value reported must lie in its range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/convert.h"

using namespace vtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr struct {
    int64_t lowest, highest;
  } kRanges[] = {{INT32_MIN, INT32_MAX}, {0, UINT32_MAX}, {INT16_MIN, INT16_MAX}, {0, UINT16_MAX},
                 {INT8_MIN, INT8_MAX},   {0, 1},          {INT64_MIN, INT64_MAX}, {0, 0}};
  const auto& range = kRanges[data[0] % (sizeof kRanges / sizeof kRanges[0])];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  int64_t value = 0;
  ErrorCode rc = CharToNumber(text, length, range.lowest, range.highest, &value);
  if (rc != ERR_SUCCESS && rc != ERR_22003 && rc != ERR_22005) std::abort();
  if (rc == ERR_SUCCESS && (value < range.lowest || value > range.highest)) std::abort();

  double d = 0;
  rc = CharToDecimal(text, length, &d);
  if (rc != ERR_SUCCESS && rc != ERR_22003 && rc != ERR_22005) std::abort();
  return 0;
}
