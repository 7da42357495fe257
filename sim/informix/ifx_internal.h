// ifx_internal.h - the runtime face's open database, shared by its modules
// (namespace vtr::sim::ifx). Not part of the face's interface.
#pragma once
#include <memory>
#include <string>

#include "engine/session.h"
#include "engine/statement.h"
#include "informix/ifx_admin.h"
#include "informix/ifx_sql.h"

namespace vtr::sim::ifx {

struct Db {
  std::shared_ptr<Session> s;
  std::string server, name;  // as the product names them (lower case)
  std::string owner;         // the user tables are created as ("informix" without a login)
  DbFlags flags;
  bool inTxn = false;        // BEGIN WORK given, or (ANSI) a change made since the last end
};

// Opens the file of an existing database with the face's functions, LIKE rules and lock mode
// NOT WAIT; no file is made. Answers 0 or the product's number.
int OpenDb(const std::string& path, Db& db, Error& err);
// The face's SQL functions on s (allowed for client statements).
bool RegisterFunctions(Session& s, Db* db, Error& err);
// The system catalog tables in TEMP, current for db.
bool EnsureSystemCatalog(Db& db, Error& err);
bool IsCatalogTable(std::string_view name);  // lower case
// DDL with its bookkeeping: tabids and owners, the SERIAL trigger, the drop of side rows; then
// GRANT / REVOKE into _sa_grants. Answer 0 or the product's number, param the error parameter.
int RunDdl(Db& db, const Rewritten& rw, std::string& param);
int RunGrant(Db& db, const Rewritten& rw, std::string& param);
// EXECUTE IMMEDIATE of one statement on db (not CREATE DATABASE); 0 or the product's number.
int RunImmediate(Db& db, const std::string& text, std::string& param);

}  // namespace vtr::sim::ifx
