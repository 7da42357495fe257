// trace.h - the stand-in's call trace (namespace vtr::sim).
//
// Every face call writes one line: the call, its arguments and its answer. The lines go to
// the file named by VTR_SIM_TRACE (opened once, O_NOFOLLOW, regular files only, mode 0600)
// and into a small in-memory ring that tests read. Outside text has its control characters
// escaped; passwords are written as "***" by the callers and never reach this module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vtr::sim {

class Trace {
 public:
  static void Line(std::string_view text);
  // Lines kept in memory, oldest first (at most kRingLines).
  static std::vector<std::string> Recent();
  static void ClearRecent();
  // Opens path as the trace file (null or empty closes it); false when refused.
  static bool SetFile(const char* path);
  // Control characters and backslashes escaped, cut at kMaxField bytes.
  static std::string Quote(std::string_view text);

  static constexpr size_t kRingLines = 512;
  static constexpr size_t kMaxField = 200;
};

}  // namespace vtr::sim
