// ora_initsql.cpp - the initial SQL file run on every new connection (ora_RunInitialSql).
//
// The whole file is one statement: it is read by the shared reader (driver/initsql.h: the
// name's ".sql", regular files only, at most kOraInitSqlMax bytes), translated as a client
// text, parsed and executed on a cursor of the new connection, and committed. Every failure
// is logged at ERROR and ends the run; the connection stays open. SQL and Oracle texts are
// log arguments, never formats.
#include <cstring>
#include <string>

#include "driver/initsql.h"
#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

struct CursorCloser {
  Cda_Def* cda;
  ~CursorCloser() { oclose(cda); }
};

}  // namespace

void ora_RunInitialSql(OraConn* conn, const char* name) {
  if (conn == nullptr || name == nullptr) return;
  Cda_Def cda{};
  if (oopen(&cda, &conn->lda, nullptr, -1, -1, nullptr, -1) != 0) {
    LOGMSG(LOG_ERROR, "unable to create cursor for initial SQL request");
    return;
  }
  CursorCloser closer{&cda};
  std::string path;
  std::string text;
  if (!DRV_ReadInitialSql(name, kOraInitSqlMax, &path, &text)) return;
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
