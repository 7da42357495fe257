// setup.h - data-source setup: the installer entry ConfigDSN (exported), the writing of a
// data source into odbc.ini, and the driver's first-run settings (prefix Dsn / shell_).
//
// ConfigDSN reads the whole list of attributes ("key=value" entries, each ended by a NUL,
// the list by a second NUL) into the data source's record. With a parent window and a
// dialog to show, the setup dialog edits the record; with a null window, or where no dialog
// can be shown, the record is taken as it stands (an empty Host becomes "localhost") and
// must validate. Every installer call is checked: a refused name, a value that is too long
// or holds a control character, a missing setting or a failed write answers FALSE with the
// installer error posted, and nothing is written after the failure. The password and the
// user id are never written (the user id goes in as LastUser). An add, or a rename, onto a
// data source that exists already asks before replacing it when a dialog is up, and
// replaces it silently otherwise.
//
// The first-run settings are written into the settings file once, as one replacement of
// the file under its lock, with [Installation] InstalledVersion=7 last: a run that fails
// leaves the file as it was and the next call tries again. Values the file holds already are
// kept (it is also the administrator's file).
#pragma once
#include <string>

namespace vtr {

inline constexpr const char* kInstallSection = "Installation";
inline constexpr const char* kInstalledVersionKey = "InstalledVersion";
inline constexpr const char* kInstalledVersion = "7";
inline constexpr const char* kHostFileName = "HOSTS.IPX";

// The first-run text: "!" opens a section, then name=value; entries.
extern const char* const kDefaultSettingsText;

// 0 written or already there, -1 when the file cannot be written (why says).
int InstallDefaultSettings(std::string* why = nullptr);

}  // namespace vtr
