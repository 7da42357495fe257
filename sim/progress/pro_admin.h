// pro_admin.h - the runtime face's loader entry and administration (namespace vtr::sim::pro).
//
// Loader scripts (vtrsimload --face pro <root> <db> file.sql) make <root>/pro/<DB>/<DB>.db with
// its schema tables and run the product's SQL (pro_sql.h), statements ended by ";", in one
// transaction, and these statements of the loader's own:
//   CREATE USER <name> PASSWORD '<password>'   a _User row with the salted digest
//   FIELD <table>.<field> FORMAT '<format>' [LABEL '<label>'] [DESC '<text>']
//                                              a field's display attributes
#pragma once
#include <string>

#include "engine/error.h"
#include "engine/root.h"

namespace vtr::sim::pro {

bool LoadScript(const Root& root, const std::string& db, const std::string& text, Error& err);
// The loader's rule for database names: [A-Za-z0-9_]{1,30}, upper-cased.
bool LoaderDbName(std::string_view given, std::string& out);

}  // namespace vtr::sim::pro
