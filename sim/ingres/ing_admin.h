// ing_admin.h - databases of the OpenIngres face, its loader and its switches for tests
// (namespace vtr::sim::ing).
//
// A database is one file, <root>/ing/<DB>.db. Names pass the face's rule first: a "node::"
// prefix is dropped, then [a-z0-9_]{1,24} after ASCII lower-casing, so "Road", "road" and
// "here::road" are one file and "../x", "a/b" or an empty name never reach a path. Nothing
// but the loader creates a file.
// Side tables in the file: _sa_permits (the GRANTs, for iipermits) and the procedure
// registry's tables (step kind "SQL": one statement over "?" markers, one per argument).
// Every name and text reaches SQLite as a bound value.
//
// Loader scripts (vtrsimload --face ing <root> <db> file.sql) hold the product's SQL, each
// statement ended by ";", and one statement of the loader's own:
//   CREATE PROCEDURE name AS statement   -- one argument per "?" marker of the statement
#pragma once
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/procedures.h"
#include "engine/root.h"
#include "engine/session.h"

namespace vtr::sim::ing {

inline constexpr const char* kSqlStep = "SQL";
inline constexpr size_t kMaxDbName = 24;
// The owner of every table and procedure of a database.
inline constexpr const char* kOwner = "ingres";

const ProcedureRegistry& Procedures();

// The product's rule for database names (see above).
bool IngName(std::string_view given, std::string& out);
// The file of db under root; empty when the name is refused.
std::string DatabasePath(const Root& root, std::string_view db);
// The user the runtime runs as: the name of the process's effective user id.
std::string AgentUser();

// The side tables of a database file, created when missing.
bool EnsureSideTables(Session& s, Error& err);
// Runs a loader script on db (the file is made when missing).
bool LoadScript(const Root& root, const std::string& db, const std::string& text, Error& err);

// The root the runtime opens databases under (empty: VTR_SIM_ROOT).
void SetRootForTests(const std::string& dir);
// Ends the runtime's state (open database, statements, cursors, handlers) for the next test.
void ResetForTests();

}  // namespace vtr::sim::ing
