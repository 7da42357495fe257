// openconf.cpp - finding and opening the rulebook (see openconf.h).
#include "broker/openconf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"
#include "platform/os_calls.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {

namespace {

// Locates the rulebook, opens it and keeps the one program-wide reader. FindConfigFile picks a
// candidate name and resolves it to a full path; OpenConfigFile gives that path to net_ConfigRead
// and ini_Open and only then replaces g_reader. ConfigReader hands out the bare pointer, so it
// must not be kept across CloseConfigFile or a second OpenConfigFile. No function here takes
// ConfigReaderLock itself; that is left to the callers.
IniReader* g_reader = nullptr;

// The folder of a path, with its trailing '/' ("" when it has none).
std::string FolderOf(const std::string& path) {
  // The slash stays, so a file name can be appended directly, and InstalledRulebook can compare
  // the end with "/sbin/".
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return os_Stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first PATH directory holding `name`, or "".
std::string SearchPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string list = path;
  size_t start = 0;
  // `<=` also visits an empty last item: for "a:" start becomes 2, the list's size, and the item
  // is read as ".".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsRegularFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The installed rulebook for a program in <prefix>/sbin, or "" for a program elsewhere.
std::string InstalledRulebook(const std::string& folder) {
  const std::string sbin = "/sbin/";
  // The size is tested first because the subtraction would wrap for a folder shorter than
  // "/sbin/".
  if (folder.size() < sbin.size() || folder.compare(folder.size() - sbin.size(), sbin.size(), sbin) != 0)
    return std::string();
  // "/opt/v/sbin/" leaves "/opt/v" and so /opt/v/etc/vantorel; plain "/sbin/" leaves "" and so
  // /etc/vantorel.
  std::string prefix = folder.substr(0, folder.size() - sbin.size());
  if (prefix == "/usr") prefix.clear();
  return prefix + "/etc/vantorel/" + kRulebookFileName;
}

}  // namespace

int FindConfigFile(const char* argv0, const char* path, std::string* fullPath, std::string* error,
                   const char* exePath) {
  std::string name;
  if (path != nullptr && *path != '\0') {
    name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
  } else {
    std::string exe = exePath ? std::string(exePath) : os_SelfExePath();
    std::string folder = FolderOf(exe);
    if (folder.empty() && argv0 != nullptr) {
      std::string a = argv0;
      std::replace(a.begin(), a.end(), '\\', '/');
      folder = FolderOf(a);
    }
    if (!folder.empty()) {
      name = folder + kRulebookFileName;
      // An installed program (<prefix>/sbin) finds the installed rulebook when none lies
      // beside it: <prefix>/etc/vantorel, /etc/vantorel for the prefix /usr.
      const std::string installed = InstalledRulebook(folder);
      // With no installed candidate, name stays the missing file beside the program and realpath
      // below reports it; PATH is not tried once a folder is known.
      if (!IsRegularFile(name) && !installed.empty()) {
        if (IsRegularFile(installed)) {
          name = installed;
        } else {
          *error = "unable to find the configuration file " + name + " nor " + installed;
          return -1;
        }
      }
    } else {
      name = SearchPath(kRulebookFileName);
      if (name.empty()) {
        *error =
            std::string("unable to find the configuration file ") + kRulebookFileName + " in PATH";
        return -1;
      }
    }
  }
  char resolved[PATH_MAX];
  // realpath fails for a missing file, so this is also the existence check for a path given by the
  // caller. Symbolic links are resolved, so the answer may lie in another folder than the name.
  if (::realpath(name.c_str(), resolved) == nullptr) {
    *error = "unable to find the configuration file " + name;
    return -1;
  }
  *fullPath = resolved;
  return 0;
}

std::string OpenConfigFile(const char* argv0, const char* path) {
  std::string full, error;
  if (FindConfigFile(argv0, path, &full, &error) != 0) {
    LOGMSG(LOG_ERROR, "%s", error.c_str());
    ProgramExit(1);
  }
  LOGMSG(LOG_INFO, "using configuration file %s", full.c_str());
  IniReader* reader = nullptr;
  if (net_ConfigRead(full.c_str()) != 0 || ini_Open(&reader, full.c_str()) != 0) {
    LOGMSG(LOG_ERROR, "unable to use the configuration file %s (%m)", full.c_str());
    ProgramExit(1);
  }
  // The former reader is closed only after the new one has opened; a failure above leaves it in
  // place.
  CloseConfigFile();
  g_reader = reader;
  return full;
}

IniReader* ConfigReader() {
  return g_reader;
}

// A function-local static is built on first use, even when several threads arrive at once.
std::mutex& ConfigReaderLock() {
  static std::mutex lock;
  return lock;
}

void CloseConfigFile() {
  if (g_reader) ini_Close(g_reader);
  g_reader = nullptr;
}

std::string ServiceDefaultConfigPath() {
  return os_SelfExePath() + ".ini";
}

}  // namespace vtr
