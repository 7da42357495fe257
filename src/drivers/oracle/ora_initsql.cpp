// ora_initsql.cpp - the initial SQL file run on every new connection (ora_RunInitialSql).
//
// The whole file is one statement: it is read whole (regular files only, at most
// kOraInitSqlMax bytes), translated as a client text, parsed and executed on a cursor of the
// new connection, and committed. A name whose last component (after the last "/" or "\") has
// no "." gets ".sql". Every failure is logged at ERROR and ends the run; the connection stays
// open. SQL and Oracle texts are log arguments, never formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct CursorCloser {
  Cda_Def* cda;
  ~CursorCloser() { oclose(cda); }
};

// The path to open: ".sql" added when the last component has no extension.
std::string InitSqlPath(const char* path) {
  std::string p = path;
  size_t slash = p.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (p.find('.', nameStart) == std::string::npos) p += ".sql";
  return p;
}

bool ReadWhole(const std::string& path, std::string* text) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    LOGMSG(LOG_ERROR, "unable to read from initial SQL file %s (%m)", path.c_str());
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    LOGMSG(LOG_ERROR, "stat failed on %s (%m)", path.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kOraInitSqlMax) {
    LOGMSG(LOG_ERROR, "initial SQL file %s is not a regular file of at most %zu bytes",
           path.c_str(), kOraInitSqlMax);
    return false;
  }
  text->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = ::read(file.fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < text->size()) {
    LOGMSG(LOG_ERROR, "read error on %s (%m)", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

void ora_RunInitialSql(OraConn* conn, const char* name) {
  if (conn == nullptr || name == nullptr) return;
  Cda_Def cda{};
  if (oopen(&cda, &conn->lda, nullptr, -1, -1, nullptr, -1) != 0) {
    LOGMSG(LOG_ERROR, "unable to create cursor for initial SQL request");
    return;
  }
  CursorCloser closer{&cda};
  std::string path = InitSqlPath(name);
  std::string text;
  if (!ReadWhole(path, &text)) return;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    LOGMSG(LOG_ERROR, "preparation of %s failed", path.c_str());
    return;
  }
  StmtText stmt{};
  ErrorCode rc = SKL_Translate(ora_Traits(), &stmt, text.c_str());
  if (rc != ERR_SUCCESS || stmt.nativeText == nullptr) {
    ESC_FreeText(&stmt);
    LOGMSG(LOG_ERROR, "preparation of %s failed", path.c_str());
    return;
  }
  sword orc = oparse(&cda, stmt.nativeText, -1, 1, 1);
  if (orc == 0) orc = oexec(&cda);
  ESC_FreeText(&stmt);
  if (orc != 0) {
    ErrorRecord* record = ora_NewError(&conn->lda, cda.rc != 0 ? cda.rc : orc);
    LOGMSG(LOG_ERROR, "%s: %s", path.c_str(), record != nullptr ? record->text : "");
    ut_Free(record);
    return;
  }
  LOGMSG(LOG_DEBUG, "executed %s", path.c_str());
  conn->lda.rc = 0;
  if (ocom(&conn->lda) != 0)
    LOGMSG(LOG_ERROR, "commit after %s failed (ORA-%05d)", path.c_str(),
           static_cast<int>(conn->lda.rc));
}

}  // namespace vtr
