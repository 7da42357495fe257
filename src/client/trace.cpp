// trace.cpp - the client library's trace file; see trace.h.
#include "client/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

namespace vtr {
namespace {

FILE* g_trace = nullptr;
bool g_owned = false;  // opened by cli_TraceOpen

}  // namespace

bool cli_TraceOpen(const char* path) {
  if (!path || !*path) return false;
  // Non-blocking so a FIFO planted at the path cannot hold the open; only a regular file is
  // taken.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
    ::close(fd);
    return false;
  }
  ::fchmod(fd, 0600);  // an existing file keeps no wider mode
  FILE* stream = ::fdopen(fd, "a");
  if (!stream) {
    ::close(fd);
    return false;
  }
  cli_TraceClose();
  g_trace = stream;
  g_owned = true;
  return true;
}

void cli_TraceAttach(FILE* stream) {
  cli_TraceClose();
  g_trace = stream;
  g_owned = false;
}

void cli_TraceClose() {
  if (g_trace && g_owned) std::fclose(g_trace);
  g_trace = nullptr;
  g_owned = false;
}

bool cli_TraceOn() {
  return g_trace != nullptr;
}

void TraceMessage(const char* format, ...) {
  if (!g_trace || !format) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(g_trace, format, args);
  va_end(args);
  std::fputc('\n', g_trace);
  std::fflush(g_trace);
}

void TraceEnd() {
  TraceMessage("** normal end **");
}

}  // namespace vtr
