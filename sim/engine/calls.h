// calls.h - what every call of a face does at its end and start (namespace vtr::sim).
//
// Each face call writes one trace line, "call(args) = answer", and answers through Answer;
// before it does its work it asks FaultFor for the rule armed for its name (faults.h), which
// says whether the call fails with a face number (or a message with a severity), adds warning
// flags, sets a column code, or marks the session dead; a delay rule has already slept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vtr::sim {

// Writes "call(args) = rc" to the trace and answers rc.
int32_t Answer(std::string_view call, std::string_view args, int32_t rc);
// The trace arguments of numbers, "1, 2, 3" (for calls made once a row).
std::string NumberArgs(std::initializer_list<int64_t> numbers);

// What the rule armed for one call asks for; all zero when none fires.
struct CallFault {
  int32_t fail = 0;        // the face number the call answers
  uint32_t warning = 0;    // warning flags to add
  bool column = false;     // a fetch sets its column return code to columnCode
  int32_t columnCode = 0;
  bool kill = false;       // the face marks the session dead (later calls: its dead-link error)
  int32_t severity = 0;    // of a message rule (fail holds its number)
  std::string text;        // of a message rule; empty: the face's own text for the number
};

// Counts one call of name and answers the fault that fires on it.
CallFault FaultFor(std::string_view call);

// Copies text into a caller's buffer of size bytes: at most size - 1 bytes and a NUL (nothing
// when size is 0); answers the bytes copied.
size_t CopyOut(std::string_view text, char* buf, size_t size);

}  // namespace vtr::sim
