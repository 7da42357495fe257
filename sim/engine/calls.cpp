// calls.cpp - trace line and armed fault of a face call.
#include "engine/calls.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "engine/faults.h"
#include "engine/trace.h"

namespace vtr::sim {

// Frames a face call: FaultFor turns the rule that fires into plain fields at the start, and
// Answer writes the trace line at the end and passes rc through, so it can stand in a return
// statement. The other two helpers build argument text and fill a caller's buffer.
int32_t Answer(std::string_view call, std::string_view args, int32_t rc) {
  thread_local std::string line;  // its storage serves the thread's next calls
  char number[16];
  auto end = std::to_chars(number, number + sizeof number, rc).ptr;
  line.clear();
  line.append(call).append("(").append(args).append(") = ").append(number, end);
  Trace::Line(line);
  return rc;
}

std::string NumberArgs(std::initializer_list<int64_t> numbers) {
  std::string out;  // a few short numbers stay within the string's own storage
  // Room for ", " and the 20 characters of the longest int64_t.
  char b[24];
  for (int64_t v : numbers) {
    char* p = b;
    if (!out.empty()) {
      *p++ = ',';
      *p++ = ' ';
    }
    out.append(b, std::to_chars(p, b + sizeof b, v).ptr);
  }
  return out;
}

CallFault FaultFor(std::string_view call) {
  CallFault out;
  auto f = Faults::Hit(call);
  if (!f) return out;
  switch (f->action) {
    case FaultAction::Fail: out.fail = f->value; break;
    case FaultAction::Warning: out.warning = static_cast<uint32_t>(f->value); break;
    case FaultAction::ColumnCode:
      out.column = true;
      out.columnCode = f->value;
      break;
    // The wait happens here and the result stays all zero, so the call then proceeds as if no rule
    // had fired.
    case FaultAction::Delay: Faults::Pause(*f); break;
    case FaultAction::Kill: out.kill = true; break;
    case FaultAction::Message:
      out.fail = f->value;
      out.severity = f->severity;
      out.text = f->text;
      break;
  }
  return out;
}

size_t CopyOut(std::string_view text, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  // One byte is kept for the NUL: "hello" into 4 bytes stores "hel" and answers 3.
  size_t n = std::min(text.size(), size - 1);
  if (n) std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return n;
}

}  // namespace vtr::sim
