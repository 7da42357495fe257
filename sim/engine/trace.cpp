// trace.cpp - call trace lines to a private file and an in-memory ring.
#include "engine/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "engine/root.h"

namespace vtr::sim {

namespace {

struct TraceState {
  std::mutex mu;
  // The last lines, kRingLines slots used in turn: a slot keeps its storage for the line
  // after next, so a line costs no allocation once the ring has gone round.
  std::vector<std::string> ring = std::vector<std::string>(Trace::kRingLines);
  size_t next = 0;   // the slot the next line takes
  size_t count = 0;  // lines held
  int fd = -1;
  bool envRead = false;
};

TraceState& State() {
  static TraceState s;
  return s;
}

int OpenPrivate(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  fchmod(fd, 0600);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool Trace::SetFile(const char* path) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.envRead = true;
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  if (!path || !*path) return true;
  s.fd = OpenPrivate(path);
  return s.fd >= 0;
}

void Trace::Line(std::string_view text) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.envRead) {
    s.envRead = true;
    const char* p = GetEnv("VTR_SIM_TRACE");
    if (p && *p) s.fd = OpenPrivate(p);
  }
  s.ring[s.next].assign(text);
  s.next = (s.next + 1) % kRingLines;
  if (s.count < kRingLines) ++s.count;
  if (s.fd >= 0) {
    std::string line(text);
    line += '\n';
    ssize_t ignored = write(s.fd, line.data(), line.size());
    (void)ignored;
  }
}

std::vector<std::string> Trace::Recent() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> out;
  out.reserve(s.count);
  for (size_t k = 0; k < s.count; ++k)
    out.push_back(s.ring[(s.next + kRingLines - s.count + k) % kRingLines]);
  return out;
}

void Trace::ClearRecent() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.count = 0;
}

std::string Trace::Quote(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t n = text.size() > kMaxField ? kMaxField : text.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace vtr::sim
