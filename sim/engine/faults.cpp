// faults.cpp - armed fault rules, counted per call name.
#include "engine/faults.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/root.h"

namespace vtr::sim {

namespace {

// Keeps one process-wide list of armed fault rules and decides, call by call, which of them fires.
// Rules arrive from Arm, from a spec text given to Parse, or from the environment, which is read
// once, at the first Arm, Parse or Hit unless Clear came earlier. Hit counts a call against the
// rules of its name and removes the one it returns; acting on that rule is left to the caller,
// with Pause for delays. One mutex guards list, counters and flag.
struct Armed {
  FaultRule rule;
  uint32_t seen = 0;
};

struct FaultState {
  std::mutex mu;
  std::vector<Armed> rules;
  bool envRead = false;
};

FaultState& State() {
  static FaultState s;
  return s;
}

// The whole text must be a number: "12x", "+5", an empty text or an overflow gives false.
bool ParseInt(std::string_view t, int base, int64_t& out) {
  if (t.empty()) return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out, base);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Rules found before a malformed item stay in out, so callers pass a scratch list and drop it on
// false.
bool ParseRules(std::string_view spec, std::vector<FaultRule>& out) {
  while (!spec.empty()) {
    // The split at ';' comes first, so a message text cannot contain one; it may contain '=',
    // since only the first '=' of an item divides it.
    auto end = spec.find(';');
    std::string_view item = spec.substr(0, end);
    spec = end == std::string_view::npos ? std::string_view() : spec.substr(end + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    FaultRule r;
    std::string_view name = item.substr(0, eq), what = item.substr(eq + 1);
    auto hash = name.find('#');
    if (hash != std::string_view::npos) {
      int64_t n = 0;
      if (!ParseInt(name.substr(hash + 1), 10, n) || n < 1 || n > 1000000) return false;
      r.nth = static_cast<uint32_t>(n);
      name = name.substr(0, hash);
    }
    if (name.empty() || name.size() > 32) return false;
    r.call = std::string(name);
    int64_t v = 0;
    if (!what.empty() && what[0] == 'w') {
      r.action = FaultAction::Warning;
      // Hexadecimal without a 0x prefix: "w20" gives 32.
      if (!ParseInt(what.substr(1), 16, v) || v < 0 || v > 255) return false;
    } else if (!what.empty() && what[0] == 'c') {
      r.action = FaultAction::ColumnCode;
      if (!ParseInt(what.substr(1), 10, v) || v < 0 || v > 65535) return false;
    } else if (!what.empty() && what[0] == 'd') {
      r.action = FaultAction::Delay;
      // At most nine digits are accepted; a longer delay is malformed, while one like "d5000" is
      // cut to 2000.
      if (what.size() > 10 || !ParseInt(what.substr(1), 10, v) || v < 0) return false;
      v = std::min<int64_t>(v, kMaxFaultDelayMs);
    } else if (what == "k") {
      r.action = FaultAction::Kill;
    } else if (!what.empty() && what[0] == 'm') {
      r.action = FaultAction::Message;
      std::string_view rest = what.substr(1);
      auto slash = rest.find('/');
      if (slash == std::string_view::npos) return false;
      // "m50000/16/disk/log" gives number 50000, severity 16 and text "disk/log": only the first
      // two slashes divide.
      std::string_view num = rest.substr(0, slash), sev = rest.substr(slash + 1), text;
      auto slash2 = sev.find('/');
      if (slash2 != std::string_view::npos) {
        text = sev.substr(slash2 + 1);
        sev = sev.substr(0, slash2);
      }
      int64_t severity = 0;
      if (!ParseInt(num, 10, v) || v < -999999999 || v > 999999999) return false;
      if (!ParseInt(sev, 10, severity) || severity < 0 || severity > kMaxFaultSeverity) return false;
      if (text.size() > kMaxFaultTextBytes) return false;
      // Unsigned, so that bytes from 0x80 up pass and only control characters are refused.
      for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
      }
      r.severity = static_cast<int32_t>(severity);
      r.text = std::string(text);
    } else if (!ParseInt(what, 10, v) || v < -99999 || v > 99999) {
      return false;
    }
    r.value = static_cast<int32_t>(v);
    out.push_back(std::move(r));
  }
  return true;
}

// The caller holds s.mu. The flag is set before parsing, so a malformed setting is not tried
// again.
void ReadEnvLocked(FaultState& s) {
  if (s.envRead) return;
  s.envRead = true;
  const char* spec = GetEnv("VTR_SIM_FAULTS");
  std::vector<FaultRule> rules;
  if (spec && ParseRules(spec, rules)) {
    for (auto& r : rules) s.rules.push_back({std::move(r), 0});
  }
}

}  // namespace

void Faults::Arm(FaultRule rule) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Read first, so that rules from the environment stand ahead of this one and win when both fall
  // due on the same call.
  ReadEnvLocked(s);
  s.rules.push_back({std::move(rule), 0});
}

void Faults::Clear() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Marks the environment as read even if it never was, or the next Hit would bring its rules
  // back.
  s.envRead = true;
  s.rules.clear();
}

bool Faults::Parse(std::string_view spec) {
  std::vector<FaultRule> rules;
  // Parsed in full before the lock is taken, so the shared list gets all the rules or none.
  if (!ParseRules(spec, rules)) return false;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  ReadEnvLocked(s);
  for (auto& r : rules) s.rules.push_back({std::move(r), 0});
  return true;
}

std::optional<FaultRule> Faults::Hit(std::string_view name) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  ReadEnvLocked(s);
  // Every rule of this name counts the call; the first one whose turn it is fires.
  std::optional<FaultRule> fired;
  size_t at = 0;
  for (size_t i = 0; i < s.rules.size(); ++i) {
    auto& a = s.rules[i];
    if (a.rule.call != name) continue;
    // With "ocom=1;ocom=2" both rules are due on the first call: the first fires, the second steps
    // back to 0 and fires on the next call.
    if (++a.seen == a.rule.nth && !fired) {
      fired = a.rule;
      at = i;
    } else if (a.seen == a.rule.nth) {
      --a.seen;  // its turn came with another rule's: it fires on the next call
    }
  }
  // Erased after the loop, which would otherwise skip the rule that moves into the gap; fired is a
  // copy and outlives it.
  if (fired) s.rules.erase(s.rules.begin() + static_cast<std::ptrdiff_t>(at));
  return fired;
}

void Faults::Pause(const FaultRule& rule) {
  if (rule.action != FaultAction::Delay || rule.value <= 0) return;
  // Capped again because rules given to Arm do not pass the parser's limit. No lock is held here,
  // so other threads' calls go on being counted during the sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(rule.value, kMaxFaultDelayMs)));
}

}  // namespace vtr::sim
