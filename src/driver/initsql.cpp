// initsql.cpp - reading a driver's initial SQL file (see initsql.h).
#include "driver/initsql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "util/log.h"

namespace vtr {
namespace {

// Loads a file of SQL into memory under a size bound and, for callers that want it, cuts the text
// into statements. DRV_RunInitialSql gets the text from DRV_ReadInitialSql, which completes the
// name with DRV_InitSqlPath, opens and checks the descriptor, and leaves the copying to ReadToEnd.
// FdCloser closes the descriptor on each way out. The first statement is handed out after the
// whole file has been read and searched for NUL bytes, so a read that fails halfway runs nothing.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) os_Close(fd);
  }
};

// Reads fd to its end into *text, refusing more than bound bytes. 0 on success, else the
// errno of the failed read, or EFBIG when the file holds more than bound.
int ReadToEnd(int fd, size_t bound, size_t hint, std::string* text) {
  text->clear();
  text->reserve(hint < bound ? hint : bound);
  char chunk[65536];
  for (;;) {
    ssize_t n = os_Read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The text never exceeds bound, so the subtraction cannot wrap. With bound 10 and 8 bytes
    // held, a read of 3 exceeds the 2 left and nothing of it is appended.
    if (static_cast<size_t>(n) > bound - text->size()) return EFBIG;
    text->append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

std::string DRV_InitSqlPath(std::string_view name) {
  std::string p(name);
  size_t slash = p.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (p.find('.', nameStart) == std::string::npos) p += ".sql";
  return p;
}

bool DRV_ReadInitialSql(const char* name, size_t bound, std::string* path, std::string* text) {
  if (name == nullptr || path == nullptr || text == nullptr) return false;
  try {
    *path = DRV_InitSqlPath(name);
    FdCloser file{os_Open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
      int err = errno;
      LOGMSG(LOG_ERROR, "unable to read from initial SQL file %s (%s)", path->c_str(),
             std::strerror(err));
      return false;
    }
    struct stat st {};
    if (os_Fstat(file.fd, &st) != 0) {
      int err = errno;
      LOGMSG(LOG_ERROR, "stat failed on %s (%s)", path->c_str(), std::strerror(err));
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      LOGMSG(LOG_ERROR, "initial SQL file %s is not a regular file", path->c_str());
      return false;
    }
    // Not waiting was meant for the open; past the regular-file check the flag is taken off again.
    // If the flags cannot be fetched, the read goes on with it set.
    int flags = os_Fcntl(file.fd, F_GETFL);
    if (flags >= 0) os_Fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    // st_size merely sizes the reservation. The end is found by reading, so growth after the fstat
    // is still measured against bound.
    int err = ReadToEnd(file.fd, bound, static_cast<size_t>(st.st_size), text);
    if (err == EFBIG) {
      LOGMSG(LOG_ERROR, "initial SQL file %s holds more than %zu bytes", path->c_str(), bound);
      text->clear();
      return false;
    }
    if (err != 0) {
      LOGMSG(LOG_ERROR, "read error on %s (%s)", path->c_str(), std::strerror(err));
      text->clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    LOGMSG(LOG_ERROR, "no memory to read initial SQL file %s", name);
    text->clear();
    return false;
  }
}

void DRV_RunInitialSql(
    const char* name, size_t bound,
    const std::function<void(const std::string& path, const std::string& statement)>& run) {
  std::string path, text;
  if (!DRV_ReadInitialSql(name, bound, &path, &text)) return;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    LOGMSG(LOG_ERROR, "preparation of %s failed", path.c_str());
    return;
  }
  std::string statement;
  bool pending = false;
  unsigned lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // A "\r" is dropped when a "\n" followed it; one at the very end of the file stays in the
    // line.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    ++lines;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t last = line.find_last_not_of(" \t");
    std::string taken = line.substr(first, last - first + 1);
    // taken holds at least one character, as blank lines were skipped above, so back() is valid.
    // Just the ";" is removed: "b c ;" leaves "b c " with its blank.
    bool complete = taken.back() == ';';
    if (complete) taken.pop_back();
    if (pending) statement += ' ';
    statement += taken;
    pending = true;
    if (!complete) continue;
    run(path, statement);
    statement.clear();
    pending = false;
  }
  if (pending) LOGMSG(LOG_ERROR, "Unterminated SQL request (line %u)", lines);
}

}  // namespace vtr
