// ifx_admin.h - databases of the runtime face and their administration
// (namespace vtr::sim::ifx).
//
// A database is one file, <root>/ifx/<SERVER>/<DB>.db, or <root>/ifx/<DB>.db without a server
// (the core upper-cases each part); database and server names are checked first by the face's
// own rule, [a-z0-9_]{1,18} after ASCII lower-casing, so that "Stores" and "stores" are one file
// and "../x", "a/b" or a 19-character name never reach a path. Nothing here creates a file
// except CreateDatabase (the loader, CREATE DATABASE in EXECUTE IMMEDIATE).
// Side tables in the file: _sa_dbinfo (log, ansi, online), _sa_users (salted digests), _sa_tables
// (tabid and owner of each table and view), _sa_grants (table rights), and the procedure
// registry's tables. Every name and text reaches SQLite as a bound value.
//
// Loader scripts (vtrsimload --face ifx <root> [<server>/]<db> file.sql) hold the product's SQL,
// statements ended by ";", and these statements of the loader's own:
//   CREATE DATABASE name [WITH LOG [MODE ANSI]]   -- must come first; the modes of the database
//   SERVER ONLINE | SERVER SE                     -- the server kind the open reports
//   CREATE USER name IDENTIFIED BY 'password'     -- DATABASE then checks user and password
//   CONNECT name                                  -- later tables are owned by name
//   CREATE PROCEDURE name [(arg type, ...)] AS statement
// A procedure's body is one statement over "?" markers, one per argument in order: a step of
// kind "SQL" in the procedure registry, the only step kind of the face; a query answers the
// procedure's values.
#pragma once
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/procedures.h"
#include "engine/root.h"

namespace vtr::sim::ifx {

struct DbFlags {
  bool log = false;
  bool ansi = false;   // implies log
  bool online = true;  // false: an SE server
};

inline constexpr const char* kSqlStep = "SQL";
const ProcedureRegistry& Procedures();

// The product's rule for database and server names: lower-cased, [a-z0-9_]{1,18}.
bool IfxName(std::string_view given, std::string& out);
// The file of server/db under root (server may be empty); empty when a name is refused.
std::string DatabasePath(const Root& root, std::string_view server, std::string_view db);
// "server/db" or "db" as the loader is given it.
bool SplitServerDb(std::string_view given, std::string& server, std::string& db);

bool CreateDatabase(const Root& root, const std::string& server, const std::string& db,
                    const DbFlags& flags, Error& err);
bool CreateUser(const Root& root, const std::string& server, const std::string& db,
                const std::string& user, const std::string& password, Error& err);
bool AddProcedure(const Root& root, const std::string& server, const std::string& db,
                  const Procedure& p, Error& err);
// Runs a loader script on "[server/]db".
bool LoadScript(const Root& root, const std::string& db, const std::string& text, Error& err);

// Switches of the runtime for tests of the code above it.
// The message call answers -1227 (message file unusable) while off.
void SetMessageFileUsable(bool usable);
// An ORDER BY column that is not in the select list answers -309 (sqlerrm the column) while on.
void SetOrderByRule(bool on);
// Whether a statement of the open database runs now: a break or exit from another thread from
// then on stops it (a test's second thread waits for this).
bool StatementRunningForTests();
// The root the runtime opens databases under (empty: VTR_SIM_ROOT).
void SetRootForTests(const std::string& dir);

}  // namespace vtr::sim::ifx
