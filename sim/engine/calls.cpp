// calls.cpp - trace line and armed fault of a face call.
#include "engine/calls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/faults.h"
#include "engine/trace.h"
#include "engine/value.h"

namespace vtr::sim {

int32_t Answer(std::string_view call, std::string_view args, int32_t rc) {
  std::string line;
  line.reserve(call.size() + args.size() + 16);
  line.append(call).append("(").append(args).append(") = ").append(IntegerText(rc));
  Trace::Line(line);
  return rc;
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
  size_t n = std::min(text.size(), size - 1);
  if (n) std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return n;
}

}  // namespace vtr::sim
