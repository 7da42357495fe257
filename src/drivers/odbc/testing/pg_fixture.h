// pg_fixture.h - a private PostgreSQL server for tests (prefix pgfix_).
//
// pgfix_Start initialises a data folder in a new temporary folder (initdb, password
// authentication with the user "postgres" and kPgFixturePassword), and starts the server on
// a Unix socket in that folder only (listen_addresses ''), so it reaches nothing outside this
// machine and clashes with no other server. When the test runs as root the server's
// programs run as the "postgres" user, since the server refuses root. pgfix_Stop stops it
// (immediate mode) and removes the folder. Every wait is bounded.
//
// A test binary usually keeps one server for all its tests: pgfix_Shared() starts it on
// first use and stops it at exit; tests skip with pgfix_Shared()->reason when it could not
// start.
#pragma once
#include <string>

namespace vtr {

inline constexpr const char* kPgFixturePassword = "vtr-test-pw";
inline constexpr int kPgFixtureStartSec = 60;  // initdb and pg_ctl start, each

struct PgServer {
  bool running = false;
  std::string reason;     // why it is not running
  std::string folder;     // temporary folder
  std::string socketDir;  // where the server's socket is
  std::string binDir;     // the server programs
  int port = 5432;
};

// The folder of initdb / pg_ctl / psql, or empty.
std::string pgfix_BinDir();
// folder empty: a new temporary folder; else that folder, made afresh (its socket lives
// there, so a configuration can name it before the server starts).
bool pgfix_Start(PgServer* server, const std::string& folder = "");
void pgfix_Stop(PgServer* server);
// Runs one SQL text with psql on the server as postgres in database; true on success; output
// (optional) receives psql's unaligned, tuples-only output.
bool pgfix_Psql(const PgServer& server, const std::string& sql, std::string* output = nullptr,
                const std::string& database = "postgres");

// The server of this test binary (started on the first call, stopped at exit), in the folder
// pgfix_SharedFolder() names, which is known before it starts.
PgServer* pgfix_Shared();
std::string pgfix_SharedFolder();

}  // namespace vtr
