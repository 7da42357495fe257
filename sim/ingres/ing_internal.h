// ing_internal.h - what the OpenIngres face's modules share (namespace vtr::sim::ing); not
// part of the face's interface.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/session.h"
#include "ingres/ing_sql.h"

namespace vtr::sim::ing {

// Column types as the face describes them.
struct IngType {
  int type = 21;      // ING_* (positive)
  int length = 2000;  // bytes (DECIMAL: precision * 256 + scale)
  bool nullable = true;
  std::string name = "VARCHAR";  // the catalog's column_datatype
  int scale = 0;
};
// The type of a table column from its declared type.
IngType TypeOfDecl(std::string_view declType, bool notNull);

// The face's functions, LIKE rules and DATE normalisation on a session; dbName answers
// dbmsinfo('database').
bool SetupSession(Session& s, const std::string& dbName, Error& err);
// The catalog's TEMP tables, current for s.
bool EnsureIngCatalog(Session& s, Error& err);
// True when the text names one of the catalog tables.
bool NamesCatalog(std::string_view sql);
// CREATE TABLE with its DATE triggers; GRANT into _sa_permits. 0 or an error number, msg set.
int RunCreateTable(Session& s, const Rewritten& rw, std::string& msg);
int RunGrant(Session& s, const Rewritten& rw, std::string& msg);
// The product's number for a core error.
int NumberOf(const Error& e);
// The product's text of an error, "E_VT<number> <text>", as the runtime raises it.
std::string ErrorMessage(const Error& e);

}  // namespace vtr::sim::ing
