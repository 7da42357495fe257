// drvcfg.h - the driver's own settings: the settings file "vantorel.ini", its back end for
// the network settings table, the driver options read at load, and the calling program's
// name (prefixes shell_, regcfg_).
//
// The settings file is found, in this order, through the environment variable
// kSettingsEnvName, the ConfigFile= key of the driver's section in odbcinst.ini (read
// through libodbcinst with the absolute installer file name, never a relative one), and
// kSettingsDefaultPath. A missing file leaves every setting at its default; a file named
// by the environment that exists but is not a readable regular file refuses the load.
//
// ReadDriverOption keeps the buffer rule of the settings table: a value fits when it and
// its terminator take at most size - 1 bytes; a longer or missing value gives the default.
// regcfg_Find answers 0 with the value (at most kRegcfgValueMax characters, an empty
// value is present) or -1 when the value is missing, too long or unreadable.
#pragma once
#include <cstddef>
#include <string>

#include "util/ini.h"

namespace vtr {

inline constexpr const char* kSettingsEnvName = "VANTORELINI";
inline constexpr const char* kSettingsDefaultPath = "/etc/vantorel.ini";
inline constexpr const char* kDriverSection = "Vantorel";  // the odbcinst.ini section
inline constexpr const char* kDriverConfigKey = "ConfigFile";
// The driver options of the settings file besides the network settings table: [Blocking]
// (and a key per program name there, which takes Default's values) and [ODBC].
inline constexpr const char* kBlockingSection = "Blocking";
inline constexpr const char* kBlockingDefaultKey = "Default";
inline constexpr const char* kHelperThreadKey = "HelperThread";
inline constexpr const char* kDriverOptionKeys[][2] = {
    {kBlockingSection, kBlockingDefaultKey},
    {kBlockingSection, kHelperThreadKey},
    {"ODBC", "ShowLoadUnload"},
    {"ODBC", "DebugFile"},
};
inline constexpr size_t kRegcfgBuffer = 256;
inline constexpr size_t kRegcfgValueMax = kRegcfgBuffer - 2;

// Where the settings file is (see above); *fromEnvironment tells whether the environment
// named it.
std::string shell_SettingsPath(bool* fromEnvironment = nullptr);

// Where the driver writes its settings (the first-run set, the dialogs' lists): the file
// shell_SettingsPath names when the environment named it, or when the caller may write it
// (or create it in its folder); otherwise the user's own kUserSettingsPath under $HOME,
// its folders made as needed. Empty when neither can be had.
inline constexpr const char* kUserSettingsPath = ".config/vantorel/vantorel.ini";
std::string shell_WritableSettingsPath();

// The folder of the library that holds the driver's code (no trailing '/'), or empty.
std::string shell_LibraryFolder();

// The file ReadDriverOption and regcfg_Open read (set at load; tests set it directly).
void shell_SetSettingsFile(const std::string& path);
const std::string& shell_SettingsFile();

// The back end of the settings file.
struct RegCfg {
  IniReader* reader = nullptr;  // null: no file (every value missing)
};
int regcfg_Open(RegCfg* cfg, const char* path);  // 0; a missing file opens empty
int regcfg_Find(RegCfg* cfg, const char* section, const char* key, std::string* value);
void regcfg_Close(RegCfg* cfg);

// Copies the value of section/name into buffer (size bytes) and answers the bytes read
// with the terminator, or copies the default (cut to size - 1) and answers its length.
size_t ReadDriverOption(const char* section, const char* name, const char* defval, char* buffer,
                        size_t size);

// The network settings table (NetConfig) filled from the settings file: values longer
// than kRegcfgValueMax count as missing. 0, or -1 when the file cannot be read or memory
// ran out.
int shell_ReadNetConfig(const std::string& path);

struct DriverSettings {
  bool blocking = true;
  bool helperThread = false;
  bool showLoadUnload = false;
  std::string debugFile;
};
// The settings of the Blocking and ODBC sections for that program name.
DriverSettings shell_ReadSettings(const std::string& programName);

// The calling program's name (the one the client library sends to the broker: from
// /proc/self/cmdline, after the last '/', upper case), computed once.
const std::string& GetProgramName();

}  // namespace vtr
