// qelm_lib.cpp - start and stop of the QELM build, its settings file and its own settings
// set; see qelm_lib.h.
#include "client/qelm/qelm_lib.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "client/build_config.h"
#include "client/call_dispatch.h"
#include "client/connstr.h"
#include "client/objects.h"
#include "client/remote_driver.h"
#include "client/trace.h"
#include "platform/os_calls.h"
#include "util/alloc.h"
#include "util/ini.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/strutil.h"

namespace vtr {
namespace {

struct QelmLibrary {
  bool started = false;
  std::string iniPath;
  IniReader* ini = nullptr;
  NetSettings settings{{}, NetRuntime{}, true};  // the library's own set (QELM table)
  int scopeDepth = 0;
};
QelmLibrary g;

// Settings-file problems worth a WARNING; empty when there are none. *readable: the file
// is a regular file that can be opened (else every setting keeps its default); also set when
// the reader found no memory, so that the read that follows answers the failure.
std::vector<std::string> CheckSettingsFile(const std::string& path, bool* readable) {
  std::vector<std::string> warnings;
  *readable = false;
  struct stat st {};
  if (os_Stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      warnings.push_back("settings file " + path + ": " + std::strerror(errno) +
                         "; the defaults are used");
    return warnings;  // a missing file is the usual case: the defaults
  }
  if (!S_ISREG(st.st_mode)) {
    warnings.push_back("settings file " + path + ": " + std::strerror(EISDIR) +
                       " or not a regular file; the defaults are used");
    return warnings;
  }
  IniReader* reader = nullptr;
  const int opened = ini_Open(&reader, path.c_str());
  if (opened == INI_OUT_OF_MEMORY) {
    *readable = true;
    return warnings;
  }
  if (opened != 0) {
    warnings.push_back("settings file " + path + ": " + std::strerror(errno) +
                       "; the defaults are used");
    return warnings;
  }
  *readable = true;
  if (st.st_mode & (S_IRGRP | S_IROTH)) {
    bool password = false;
    while (!password && ini_Next(reader) == 0) {
      password = (reader->state & INI_KIND_MASK) == INI_KEYVALUE && reader->key &&
                 ut_StrCaseCmp(reader->key, "Password") == 0;
    }
    if (password)
      warnings.push_back("settings file " + path +
                         " holds a Password and can be read by group or others");
  }
  ini_Close(reader);
  return warnings;
}

void WriteTraceHeader() {
  call_TraceHeader("QELM", RemoteProgramName());
}

}  // namespace

ClientSettingsScope::ClientSettingsScope() {
  if (g.scopeDepth++ == 0) net_ConfigSwap(&g.settings);
}

ClientSettingsScope::~ClientSettingsScope() {
  if (--g.scopeDepth == 0) net_ConfigSwap(&g.settings);
}

bool cli_QelmStarted() {
  return g.started;
}

const std::string& cli_QelmIniPath() {
  return g.iniPath;
}

int ClientLibInit() {
  if (g.started) return 1;
  ClientSettingsScope scope;
  // The path: $QELMINI, else INIFile of [QELM] as it stands (its default at each start).
  const char* env = std::getenv(kQelmIniEnvName);
  if (env && *env) {
    g.iniPath = env;
  } else {
    char* setting = nullptr;
    net_ConfigGet(NC_INIFile, &setting, NCF_ALLOC, 0);
    g.iniPath = setting && *setting ? setting : kQelmIniFileName;
    ut_Free(setting);
  }
  bool readable = false;
  std::vector<std::string> warnings = CheckSettingsFile(g.iniPath, &readable);
  for (const std::string& w : warnings) logmsg(LOG_WARNING, __FILE__, __LINE__, "%s", w.c_str());
  net_ConfigReset();
  if (readable) {
    if (net_ConfigRead(g.iniPath.c_str()) != 0) {
      logmsg(LOG_ERROR, __FILE__, __LINE__, "settings file %s: out of memory", g.iniPath.c_str());
      return 0;
    }
    const int opened = ini_Open(&g.ini, g.iniPath.c_str());
    if (opened == INI_OUT_OF_MEMORY) {
      logmsg(LOG_ERROR, __FILE__, __LINE__, "settings file %s: out of memory", g.iniPath.c_str());
      net_ConfigReset();
      return 0;
    }
    if (opened != 0) g.ini = nullptr;
  }
  cli_SetClientIni(g.ini);
  net_Init();
  cli_SetDriverInit(&RemoteClientInit);
  char* debugFile = nullptr;
  net_ConfigGet(NC_DebugFile, &debugFile, NCF_ALLOC, 0);
  if (debugFile && *debugFile) {
    std::string why;
    if (cli_TraceOpen(debugFile, &why))
      WriteTraceHeader();
    else
      logmsg(LOG_WARNING, __FILE__, __LINE__, "trace off: %s", why.c_str());
  }
  ut_Free(debugFile);
  for (const std::string& w : warnings) TraceMessage("WARNING: %s", w.c_str());
  g.started = true;
  return 1;
}

int ClientLibTerm() {
  if (!g.started) return 1;
  ClientSettingsScope scope;
  ClientShutdown();
  RemoteDriverShutdown();
  cli_SetDriverInit(nullptr);
  TraceEnd();
  cli_TraceClose();
  cli_SetClientIni(nullptr);
  ini_Close(g.ini);
  g.ini = nullptr;
  ConnStrParse(nullptr);
  net_ConfigReset();  // the library's set: the host's own is not in force here
  g_netRuntime = NetRuntime{};
  g.iniPath.clear();
  g.started = false;
  return 1;
}

}  // namespace vtr
