// odbc_ini.h - test-owned unixODBC configuration (prefix odbcini_): a temporary folder with
// odbcinst.ini (the SQLite and PostgreSQL drivers) and odbc.ini (the data sources), and the
// environment variables ODBCSYSINI / ODBCINI pointed at it, so nothing under /etc is read
// or changed.
//
// Data sources: "default" (a SQLite file in the folder), "sqlite_ro" (the same file),
// "pg" (a private PostgreSQL server, when one is given), and "sqlite_stepped" and
// "pg_stepped", the same databases with the drivers reading a result row by row (StepAPI)
// or ten rows at a time (UseDeclareFetch), so that a failure can meet a fetch. A second odbc.ini without
// [default] serves the tests of an unknown data source (IM002); odbcini_UseNoDefault and
// odbcini_UseDefault switch between the two.
#pragma once
#include <string>

namespace vtr {

// Where the drivers are; empty when not installed.
std::string odbcini_SqliteDriverPath();
std::string odbcini_PostgresDriverPath();

struct OdbcIniConfig {
  std::string folder;          // temporary folder (removed by odbcini_Remove)
  std::string sqliteFile;      // database file of [default] and [sqlite_ro]
  std::string withDefault;     // odbc.ini with [default]
  std::string withoutDefault;  // odbc.ini without [default]
};

// Writes the files and sets ODBCSYSINI and ODBCINI (to the file with [default]). pgSocketDir
// empty: no [pg] data source. false when the folder or a file cannot be written.
bool odbcini_Create(OdbcIniConfig* config, const std::string& pgSocketDir = "", int pgPort = 5432,
                    const std::string& pgDatabase = "postgres");
void odbcini_UseDefault(const OdbcIniConfig& config);
void odbcini_UseNoDefault(const OdbcIniConfig& config);
void odbcini_Remove(OdbcIniConfig* config);

// The configuration of this test process, written once (unixODBC keeps what it read of the
// files for the life of the process), [pg] included and pointing at pgfix_SharedFolder();
// with withPg the shared PostgreSQL server is started too. false with the reason when
// something needed is missing (a test then skips with it).
bool odbcini_ProcessConfig(bool withPg, std::string* reason);
OdbcIniConfig& odbcini_Process();

// Removes a folder and everything in it (tests' temporary folders).
void odbcini_RemoveTree(const std::string& path);

}  // namespace vtr
