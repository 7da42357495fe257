// pl_console.cpp - the trace lines of the meeting client.
#include "meeting/parlando/pl_console.h"

#include <cstdio>

#include "util/mutex.h"

namespace vtr::parlando {

// Writes trace lines whole, under one lock and flushed at once, and turns control bytes into
// visible text; callers escape outside text themselves.
void pl_Print(std::string_view line) {
  static Mutex m;
  MutexLock lock(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string pl_Escape(std::string_view text) {
  std::string out;
  // As unsigned char, bytes from 0x80 up stay unescaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

}  // namespace vtr::parlando
