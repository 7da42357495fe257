// drvcfg.cpp - settings file, driver options and program name; see drvcfg.h.
#include "odbcshell/drvcfg.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/remote_driver.h"
#include "util/alloc.h"
#include "util/netconfig.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// The settings file and the program's name as the settings know it: one object for the
// library.
struct ConfigState {
  std::string settingsFile = kSettingsDefaultPath;
  std::string programName;
  bool programNameSet = false;
};
ConfigState g_state;

// A yes/no driver option; a value ut_ParseYesNo does not read keeps the default, and the
// application's standard error says so (as for the network settings).
bool YesNoOption(const char* section, const char* name, bool defval) {
  char text[16];
  const size_t n = ReadDriverOption(section, name, "", text, sizeof text);
  bool yes = defval;
  if (n > 1 && !ut_ParseYesNo(text, &yes)) {
    std::fprintf(stderr, "vtrodbc: %s = %s in [%s] takes %s; the default %s is kept\n", name,
                 text, section, kYesNoValues, defval ? "Yes" : "No");
    yes = defval;
  }
  return yes;
}

}  // namespace

std::string shell_SettingsPath(bool* fromEnvironment) {
  if (fromEnvironment) *fromEnvironment = false;
  const char* env = std::getenv(kSettingsEnvName);
  if (env && *env) {
    if (fromEnvironment) *fromEnvironment = true;
    return env;
  }
  char buffer[1024] = {};
  int n = SQLGetPrivateProfileString(kDriverSection, kDriverConfigKey, "", buffer,
                                     static_cast<int>(sizeof buffer), "odbcinst.ini");
  if (n > 0 && buffer[0] == '/') return buffer;  // only an absolute path is taken
  return kSettingsDefaultPath;
}

std::string shell_LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&shell_LibraryFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string shell_WritableSettingsPath() {
  bool fromEnvironment = false;
  std::string path = shell_SettingsPath(&fromEnvironment);
  if (fromEnvironment) return path;
  if (access(path.c_str(), W_OK) == 0) return path;
  std::string folder = path.substr(0, path.rfind('/') + 1);
  if (access(path.c_str(), F_OK) != 0 && !folder.empty() && access(folder.c_str(), W_OK) == 0)
    return path;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  std::string user = std::string(home) + "/" + kUserSettingsPath;
  for (size_t slash = std::strlen(home) + 1; (slash = user.find('/', slash)) != std::string::npos;
       ++slash)
    mkdir(user.substr(0, slash).c_str(), 0700);
  return user;
}

void shell_SetSettingsFile(const std::string& path) {
  g_state.settingsFile = path;
}
const std::string& shell_SettingsFile() {
  return g_state.settingsFile;
}

int regcfg_Open(RegCfg* cfg, const char* path) {
  cfg->reader = nullptr;
  if (path && *path && ini_Open(&cfg->reader, path) != 0) cfg->reader = nullptr;
  return 0;
}

int regcfg_Find(RegCfg* cfg, const char* section, const char* key, std::string* value) {
  value->clear();
  if (!cfg->reader || ini_Find(cfg->reader, section, key) != 0) return -1;
  const char* v = cfg->reader->value ? cfg->reader->value : "";
  if (std::strlen(v) > kRegcfgValueMax) return -1;
  value->assign(v);
  return 0;
}

void regcfg_Close(RegCfg* cfg) {
  if (cfg->reader) ini_Close(cfg->reader);
  cfg->reader = nullptr;
}

size_t ReadDriverOption(const char* section, const char* name, const char* defval, char* buffer,
                        size_t size) {
  if (!buffer || size == 0) return 0;
  RegCfg cfg;
  regcfg_Open(&cfg, g_state.settingsFile.c_str());
  std::string value;
  bool found = regcfg_Find(&cfg, section, name, &value) == 0;
  regcfg_Close(&cfg);
  if (found && size >= 2 && value.size() + 1 <= size - 1) {
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return value.size() + 1;
  }
  const char* d = defval ? defval : "";
  size_t n = std::strlen(d);
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, d, n);
  buffer[n] = '\0';
  return n;
}

int shell_ReadNetConfig(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) return -1;
  }
  if (net_ConfigRead(path.c_str()) != 0) return -1;  // out of memory: nothing half read
  for (NetConfig* row = net_ConfigTable(); row->id != 0; ++row) {
    if (row->value && std::strlen(row->value) > kRegcfgValueMax) {
      ut_Free(row->value);
      row->value = nullptr;
    }
  }
  // A number out of its range (or no number) would be cut or read as 0 without a word: the
  // default holds instead, and the application's standard error says so (the driver has no
  // other channel before a connection exists).
  for (const std::string& problem : net_ConfigProblems(true))
    std::fprintf(stderr, "vtrodbc: %s: %s\n", path.c_str(), problem.c_str());
  return 0;
}

DriverSettings shell_ReadSettings(const std::string& programName) {
  DriverSettings s;
  s.blocking = YesNoOption(kBlockingSection, kBlockingDefaultKey, true);
  if (!programName.empty())
    s.blocking = YesNoOption(kBlockingSection, programName.c_str(), s.blocking);
  s.helperThread = YesNoOption(kBlockingSection, kHelperThreadKey, false);
  s.showLoadUnload = YesNoOption("ODBC", "ShowLoadUnload", false);
  char large[200];
  ReadDriverOption("ODBC", "DebugFile", "", large, sizeof large);
  s.debugFile = large;
  return s;
}

const std::string& GetProgramName() {
  if (!g_state.programNameSet) {
    g_state.programName = RemoteProgramName();
    g_state.programNameSet = true;
  }
  return g_state.programName;
}

}  // namespace vtr
