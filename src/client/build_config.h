// build_config.h - the one place where the ODBC build and the QELM build of the client
// library differ (prefix kClient).
//
// The client library is compiled from one source twice: the ODBC build (inside the ODBC
// driver library) and the QELM build (inside the JDBC agent and the client-library
// bridges), the latter with VTR_CLIENT_QELM=1. Code never tests the macro itself; it reads
// kClientBuild, so both branches of every difference are compiled (and type-checked) in
// both builds and the compiler drops the one not taken.
//
// What differs:
// - settings: the registry stand-in of the ODBC driver, or the client settings file
//   "qelm.ini" (path from QELMINI, section [QELM]);
// - library start: at library load (ODBC) or at the first environment (QELM);
// - connect strings: data-source resolution and dialogs (ODBC), or ConnStrParse (QELM);
// - the client kind in the broker request: "win32" (rulebooks match on it) or "qelm";
// - network errors: the dialog provider (ODBC, headless: standard error with the ODBC
//   prefix), or the standard error stream with the QELM prefix;
// - connection options: the QELM build ignores quiet mode (111) on the set side and
//   answers 27 for 109 and 111 on the get side.
#pragma once

#ifndef VTR_CLIENT_QELM
#define VTR_CLIENT_QELM 0
#endif

namespace vtr {

struct ClientBuildConfig {
  bool qelm;                    // the QELM build
  const char* clientKind;       // client kind sent to the broker
  const char* netErrorPrefix;   // prefix of a network error text written to stderr
  const char* settingsSection;  // section of the client settings
};

inline constexpr ClientBuildConfig kClientOdbcBuild{false, "win32", "Vantorel ODBC: ", "ODBC"};
inline constexpr ClientBuildConfig kClientQelmBuild{true, "qelm", "Vantorel QELM: ", "QELM"};
inline constexpr const ClientBuildConfig& kClientBuild =
    VTR_CLIENT_QELM ? kClientQelmBuild : kClientOdbcBuild;

// The client settings file of the QELM build: $QELMINI, else the INIFile setting of
// [QELM], default "qelm.ini".
inline constexpr const char* kQelmIniEnvName = "QELMINI";
inline constexpr const char* kQelmIniFileName = "qelm.ini";

}  // namespace vtr
