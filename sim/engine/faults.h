// faults.h - fault injection for tests of the code above a face (namespace vtr::sim).
//
// A rule names a call ("oexec"), the occurrence that fires (1 = the next call), and what
// happens: the call fails with a face error number, answers with a warning flag, or sets a
// column code on a fetch. A rule fires once. Rules are armed from tests directly or, for
// tests that run a program, from the setting VTR_SIM_FAULTS read at the first call:
//   "oexec#2=1476;ocom=1;oexec=w20;ofen=c1406"
// (call[#n]=number, =w<hex flags> for a warning, =c<code> for a column return code).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::sim {

enum class FaultAction : uint8_t { Fail, Warning, ColumnCode };

struct FaultRule {
  std::string call;
  uint32_t nth = 1;
  FaultAction action = FaultAction::Fail;
  int32_t value = 0;  // error number, warning flags or column code
};

class Faults {
 public:
  static void Arm(FaultRule rule);
  static void Clear();
  // Adds the rules of a spec text; false (nothing armed) on a malformed spec.
  static bool Parse(std::string_view spec);
  // Counts one call of name; answers the rule that fires on it, if any.
  static std::optional<FaultRule> Hit(std::string_view name);
};

}  // namespace vtr::sim
