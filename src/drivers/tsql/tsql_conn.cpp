// tsql_conn.cpp - the connect-option parse and the initial SQL preparation of the SQL Server
// and Sybase drivers (see tsql_conn.h).
#include "drivers/tsql/tsql_conn.h"

#include <cstring>

#include "driver/initsql.h"
#include "drivers/tsql/tsql_escape.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/log.h"
#include "util/options.h"

namespace vtr {

// Turns the text of a connect into settings and the initial SQL file into a statement ready to
// send. The options text is split into words and scanned by letter into a fresh record, whose has
// flags tell an absent option from an empty value. The server value can then replace the one a
// connection holds. The scanner keeps its position and error switch in globals, so both are set
// before the scan and put back on the way out.
ErrorCode syb_ParseConnectOptions(const char* text, SybConnectOptions* out) {
  *out = SybConnectOptions{};
  if (text == nullptr || text[0] == '\0') return ERR_SUCCESS;
  int count = 0;
  char** words = nullptr;
  const std::string line = std::string("connect ") + text;
  if (ut_BuildArgv(line.c_str(), &count, &words) != 0) return ERR_S1001;
  const int savedErr = g_opterr;
  g_opterr = 0;
  g_optind = 0;
  int letter = 0;
  while ((letter = getopt(count, words, "L:C:H:S:")) != -1) {
    // Copies the value into the record's own string, so nothing in it depends on words once that
    // is freed.
    auto take = [](bool* has, std::string* value) {
      *has = true;
      *value = g_optarg != nullptr ? g_optarg : "";
    };
    switch (letter) {
      case 'L': take(&out->hasLanguage, &out->language); break;
      case 'C': take(&out->hasCharset, &out->charset); break;
      case 'H': take(&out->hasHost, &out->host); break;
      case 'S': take(&out->hasServer, &out->server); break;
      default: LOGMSG(LOG_WARNING, "invalid connect option specified"); break;
    }
  }
  g_optind = 0;
  g_opterr = savedErr;
  ut_FreeArgv(words);
  return ERR_SUCCESS;
}

bool syb_TakeServer(const SybConnectOptions& o, char** server) {
  // The flag decides, not the text: an empty server value still replaces the old one.
  if (!o.hasServer) return true;
  ut_Free(*server);
  *server = ut_TryStrDup(o.server.c_str());
  return *server != nullptr;
}

bool syb_PrepareInitialSql(const char* name, size_t bound, std::string* path, StmtText* stmt) {
  std::string text;
  if (!DRV_ReadInitialSql(name, bound, path, &text)) return false;
  // The translator gets a C string, which would end at the first NUL and silently drop the rest of
  // the batch, so the whole length is searched first.
  ErrorCode rc = std::memchr(text.data(), '\0', text.size()) != nullptr
                     ? ERR_37000
                     : ESC_Translate(stmt, text.c_str(), syb_RewriteEscapes, syb_Classify);
  if (rc != ERR_SUCCESS || stmt->nativeText == nullptr) {
    // The NUL path gets here without the translator having touched stmt, so callers must pass it
    // zero-initialised.
    ESC_FreeText(stmt);
    LOGMSG(LOG_ERROR, "preparation of %s failed", path->c_str());
    return false;
  }
  return true;
}

}  // namespace vtr
