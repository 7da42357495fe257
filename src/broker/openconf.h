// openconf.h - finding and opening the rulebook (prefix none: OpenConfigFile and helpers).
//
// The rulebook is the file named by the caller (the `configfile` option or the service
// default), else "vtrbroker.ini" in the folder of the running program (for a program in
// <prefix>/sbin without one there: the installed <prefix>/etc/vantorel/vtrbroker.ini,
// /etc/vantorel/vtrbroker.ini for the prefix /usr), which is taken
// from the program file the system names (os_SelfExePath; never from argv[0], which
// rarely has a folder on this system, and never from a PATH search while the program's
// own folder is known: a PATH directory may be writable by others). Only when that cannot
// be read does argv[0]'s folder, and without one the PATH (split on ':'), serve. The full path is made with realpath();
// the process's current directory never changes. '\' in a given path counts as '/'.
#pragma once
#include <mutex>
#include <string>

#include "util/ini.h"

namespace vtr {

constexpr const char* kRulebookFileName = "vtrbroker.ini";

// Finds the rulebook: 0 and its full path, or -1 and the error text. `exePath` replaces
// the program file (tests; null asks the system, "" behaves as if it could not be read).
int FindConfigFile(const char* argv0, const char* path, std::string* fullPath, std::string* error,
                   const char* exePath = nullptr);

// Finds the rulebook, reads the network settings from it (net_ConfigRead) and opens it as
// the program-wide reader; answers its full path. Every failure is logged at ERROR and ends
// the program through ProgramExit(1).
std::string OpenConfigFile(const char* argv0, const char* path);

// The program-wide reader opened by OpenConfigFile (null before). The reader keeps a
// position: every use after the start-up holds ConfigReaderLock (the main thread reads the
// security section, workers read agents' environment sections).
IniReader* ConfigReader();
std::mutex& ConfigReaderLock();
void CloseConfigFile();

// The service's default rulebook: the program's own path with ".ini" added.
std::string ServiceDefaultConfigPath();

}  // namespace vtr
