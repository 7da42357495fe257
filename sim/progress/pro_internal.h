// pro_internal.h - what the runtime face's files share: the schema tables, the SQL functions
// and the file of a database (namespace vtr::sim::pro).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/root.h"
#include "engine/session.h"

namespace vtr::sim::pro {

// The schema tables of a database file, created by the loader.
const std::vector<std::string>& SchemaTableSql();
// Names of the schema tables (client read-only).
const std::vector<std::string>& SchemaTableNames();
// Rebuilds the schema tables of the attached schema from SQLite's catalog and _sa_fieldext.
bool RefreshSchema(Session& s, const std::string& schema, Error& err);

// Registers the dialect's functions on s. user and dbname answer userid() and dbname().
bool AddFunctions(Session& s, const std::string* user, const std::string* dbname, Error& err);

struct Rewritten;
// The DATE columns' write normalisers of a DDL statement: those of a column it drops go before
// it runs (DropNormalisers), those of the columns it adds after (AddNormalisers).
bool DropNormalisers(Session& s, const Rewritten& rw, Error& err);
bool AddNormalisers(Session& s, const Rewritten& rw, Error& err);

// A declared column type as the rewriter writes them, in capitals ("DECIMAL(10,2)"), and the
// one or two numbers of its parentheses from at ("CHARACTER(" ends at 10); 0 for a missing one.
std::string DeclaredType(std::string_view declared);
void DeclaredArgs(const std::string& d, size_t at, int& a, int& b);

// <root>/pro/<DB>/<DB>.db, empty for a name outside [A-Za-z0-9_]{1,30}.
std::string DatabaseFile(const Root& root, const std::string& db);
bool ValidDbName(std::string_view name);

}  // namespace vtr::sim::pro
