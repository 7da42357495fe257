// faults.h - fault injection for tests of the code above a face (namespace vtr::sim).
//
// A rule names a call ("oexec"), the occurrence that fires (1 = the next call), and what
// happens: the call fails with a face error number (negative numbers too), answers with a
// warning flag, sets a column code on a fetch, is delayed, loses its connection, or answers a
// message with a number and a severity. A rule fires once. Rules are armed from tests directly
// or, for tests that run a program, from the setting VTR_SIM_FAULTS read at the first call:
//   "oexec#2=1476;ocom=1;oexec=w20;ofen=c1406;sqexec=-244;dbsqlexec=d500;ocom#3=k"
//   "dbsqlexec=m50000/16/text of the message"
// (call[#n]=number, =w<hex flags> for a warning, =c<code> for a column return code, =d<ms> for a
// delay of at most kMaxFaultDelayMs, =k for a killed connection (the face marks its session
// dead: Session::MarkDead), =m<number>/<severity>[/<text>] for a message, its text at most
// kMaxFaultTextBytes). A malformed spec arms nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::sim {

enum class FaultAction : uint8_t { Fail, Warning, ColumnCode, Delay, Kill, Message };

// A delay never outlasts this, so a rule cannot hold a call past the time an agent is given to
// end when it is stopped (3 s at the broker).
constexpr int kMaxFaultDelayMs = 2000;
constexpr size_t kMaxFaultTextBytes = 255;
constexpr int kMaxFaultSeverity = 25;

struct FaultRule {
  std::string call;
  uint32_t nth = 1;
  FaultAction action = FaultAction::Fail;
  int32_t value = 0;     // error or message number, warning flags, column code or delay (ms)
  int32_t severity = 0;  // of a message
  std::string text;      // of a message (may be empty: the face's own text for the number)
};

class Faults {
 public:
  static void Arm(FaultRule rule);
  static void Clear();
  // Adds the rules of a spec text; false (nothing armed) on a malformed spec.
  static bool Parse(std::string_view spec);
  // Counts one call of name; answers the rule that fires on it, if any.
  static std::optional<FaultRule> Hit(std::string_view name);
  // Sleeps the rule's delay (a Delay rule; other rules return at once).
  static void Pause(const FaultRule& rule);
};

}  // namespace vtr::sim
