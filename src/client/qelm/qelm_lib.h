// qelm_lib.h - start and stop of the QELM build of the client library, and the client
// settings it keeps beside its host's (ClientLibInit, ClientLibTerm, ClientSettingsScope;
// prefix cli_Qelm).
//
// The QELM build runs inside the JDBC agent and the client-library bridges. It starts at
// the first environment and stops at the release of the last one:
// - Start: the settings file is $QELMINI, else the INIFile setting of [QELM] (default
//   "qelm.ini", relative to the current folder). Its network settings are read into the
//   library's own settings set, the file stays open for the connect-key table
//   (ClientIniGetString), the network runtime values are taken, the trace named by [QELM]
//   DebugFile is opened (private-file opener) and the remote driver is installed. A file
//   that exists but cannot be read leaves the defaults with one WARNING naming the path
//   and the error; a file that holds a Password and is readable by group or others gets a
//   WARNING too (the log, and the trace when one is open).
// - Stop: every client object is closed and freed, the trace ends with "** normal end **",
//   the library's settings are freed and the file is closed.
// The library's settings are in force only inside a ClientSettingsScope, which every call
// of the function table opens: the host's own settings (the JDBC agent's, read from
// VTRCONFIG) are never replaced or freed by the library, and every transport takes the
// settings in force when it is made.
//
// Single caller: one call at a time per process (the JDBC agent's one service thread, the
// bridges' process lock). Nothing here locks.
#pragma once
#include <string>

namespace vtr {

// Both answer 1, as their callers expect; ClientLibInit answers 0 when memory ran out while
// it read the settings (nothing is then started).
int ClientLibInit();
int ClientLibTerm();
bool cli_QelmStarted();
// The settings file the library started with (empty while stopped).
const std::string& cli_QelmIniPath();

// Puts the library's settings in force for its lifetime (nested scopes: the outermost one
// switches).
class ClientSettingsScope {
 public:
  ClientSettingsScope();
  ~ClientSettingsScope();
  ClientSettingsScope(const ClientSettingsScope&) = delete;
  ClientSettingsScope& operator=(const ClientSettingsScope&) = delete;
};

}  // namespace vtr
