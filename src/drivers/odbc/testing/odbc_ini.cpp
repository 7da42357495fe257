// odbc_ini.cpp - test-owned unixODBC configuration files (see odbc_ini.h).
#include "drivers/odbc/testing/odbc_ini.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "drivers/odbc/testing/pg_fixture.h"

namespace vtr {
namespace {

// Writes a private unixODBC setup into a temporary folder and points the process environment at
// it. Fixed lists of paths are searched for the driver libraries, whose locations go into
// odbcinst.ini, while the data sources go into two files that differ only by a [default] section.
// Tests either own a configuration through odbcini_Create and odbcini_Remove, or share the one
// that odbcini_ProcessConfig creates on demand and a static object removes at exit. The
// environment variables belong to the whole process, so switching files affects code outside the
// caller too.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    if (::access(p, R_OK) == 0) return p;
  }
  return "";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Callback for nftw. A nonzero return ends the walk, so the first entry that cannot be removed
// leaves the rest in place.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

}  // namespace

std::string odbcini_SqliteDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/odbc/libsqlite3odbc.so", "/usr/local/lib/libsqlite3odbc.so"});
}

std::string odbcini_PostgresDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/psqlodbca.so",
                        "/usr/lib/odbc/psqlodbca.so", "/usr/local/lib/psqlodbca.so"});
}

bool odbcini_Create(OdbcIniConfig* config, const std::string& pgSocketDir, int pgPort,
                    const std::string& pgDatabase) {
  // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // real folder name.
  char pattern[] = "/tmp/vtr-odbc-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  config->folder = pattern;
  config->sqliteFile = config->folder + "/default.db";
  config->withDefault = config->folder + "/odbc.user.ini";
  config->withoutDefault = config->folder + "/odbc.nodefault.ini";
  std::string inst =
      "[SQLite3]\nDescription=SQLite 3\nDriver=" + odbcini_SqliteDriverPath() +
      "\nThreading=2\nDontDLClose=1\n\n[PostgreSQL]\nDescription=PostgreSQL\nDriver=" +
      odbcini_PostgresDriverPath() + "\nDontDLClose=1\n";
  std::string sqlite = "Driver=SQLite3\nDatabase=" + config->sqliteFile + "\nTimeout=2000\n";
  std::string pg;
  if (!pgSocketDir.empty()) {
    const std::string server = "Driver=PostgreSQL\nServername=" + pgSocketDir +
                               "\nPort=" + std::to_string(pgPort) + "\nDatabase=" + pgDatabase +
                               "\n";
    pg = "[pg]\n" + server + "\n[pg_stepped]\n" + server + "UseDeclareFetch=1\nFetch=10\n\n";
  }
  // Both data source files get this same text, so a test that switches between them loses or gains
  // [default] and nothing else.
  std::string other = "[sqlite_ro]\n" + sqlite + "\n[sqlite_stepped]\n" + sqlite + "StepAPI=1\n\n" + pg;
  // The empty odbc.ini is the system-wide list that unixODBC looks for under ODBCSYSINI. The
  // variables are set only once all four files are written.
  bool ok = WriteFile(config->folder + "/odbcinst.ini", inst) &&
            WriteFile(config->folder + "/odbc.ini", "") &&
            WriteFile(config->withDefault, "[default]\n" + sqlite + "\n" + other) &&
            WriteFile(config->withoutDefault, other);
  if (!ok) return false;
  ::setenv("ODBCSYSINI", config->folder.c_str(), 1);
  odbcini_UseDefault(*config);
  return true;
}

void odbcini_UseDefault(const OdbcIniConfig& config) {
  ::setenv("ODBCINI", config.withDefault.c_str(), 1);
}

void odbcini_UseNoDefault(const OdbcIniConfig& config) {
  ::setenv("ODBCINI", config.withoutDefault.c_str(), 1);
}

// Depth-first order removes a folder's contents before the folder itself, and links are removed
// rather than followed. An empty path is ignored, which makes a second odbcini_Remove harmless.
void odbcini_RemoveTree(const std::string& path) {
  if (path.empty()) return;
  ::nftw(path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {
struct ProcessConfig {
  OdbcIniConfig ini;
  bool written = false;
  ~ProcessConfig() {
    if (written) odbcini_Remove(&ini);
  }
};
ProcessConfig& Process() {
  static ProcessConfig config;
  return config;
}
}  // namespace

OdbcIniConfig& odbcini_Process() {
  return Process().ini;
}

bool odbcini_ProcessConfig(bool withPg, std::string* reason) {
  ProcessConfig& p = Process();
  if (odbcini_SqliteDriverPath().empty()) {
    *reason = "the SQLite ODBC driver is not installed";
    return false;
  }
  if (!p.written) {
    // Needs only the server's folder name, not a running server, so a later call with withPg can
    // reuse these files. The port must equal the one pgfix_Start sets.
    p.written = odbcini_Create(&p.ini, pgfix_SharedFolder(), 5432);
    if (!p.written) {
      *reason = "cannot write the ODBC configuration";
      return false;
    }
  }
  if (withPg) {
    if (odbcini_PostgresDriverPath().empty()) {
      *reason = "the PostgreSQL ODBC driver is not installed";
      return false;
    }
    PgServer* pg = pgfix_Shared();
    if (!pg->running) {
      *reason = "PostgreSQL could not start: " + pg->reason;
      return false;
    }
  }
  return true;
}

void odbcini_Remove(OdbcIniConfig* config) {
  odbcini_RemoveTree(config->folder);
  config->folder.clear();
}

}  // namespace vtr
