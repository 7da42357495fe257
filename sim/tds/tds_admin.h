// tds_admin.h - administration of the T-SQL stand-in's servers (namespace vtr::sim::tds).
//
// A server is the folder <root>/tds/<SERVER>/ (0700): MASTER.db holds the logins (salted
// digests in _sa_users, default databases in _sa_logins) and the databases (_sa_databases);
// every database is one more file <DB>.db (0600) with its procedures (the core registry's
// side tables), grants (_sa_grants) and clustered-index marks (_sa_clustered). MASTER is a
// database too. The login SA exists with a random password: it is only reached by the loader.
//
// The loader script (vtrsimload --face tds <root> <SERVER> <file>) is Transact-SQL, statements
// ended by ";", run as SA through the same splitter and rewriter as client batches, plus:
//   CREATE LOGIN name PASSWORD 'password' [DEFAULT database]
//   CREATE DATABASE name [OWNER login]       -- owned by SA without OWNER
//   USE name                                 -- later statements run in that database
//   CREATE PROCEDURE name [(] [@arg type [OUTPUT], ...] [)] AS
//     <steps, each on a line of its own beginning with its kind>
// Procedure steps: "rows <select>" (a result), "set @arg = <expression>", "return <n>" (the
// status; the procedure ends), "raise <number> <severity> <text>" (a message).
#pragma once
#include <string>

#include "engine/error.h"
#include "engine/procedures.h"
#include "engine/root.h"

namespace vtr::sim::tds {

// Makes the server folder and MASTER.db when missing.
bool CreateServer(const Root& root, const std::string& server, Error& err);
bool CreateLogin(const Root& root, const std::string& server, const std::string& login,
                 const std::string& password, const std::string& defaultDb, Error& err);
// A database owned by owner (a login): only it and SA create objects in it.
bool CreateDatabase(const Root& root, const std::string& server, const std::string& db, Error& err,
                    const std::string& owner = "SA");
// Adds (or replaces) a procedure of owner dbo in database db.
bool AddProcedure(const Root& root, const std::string& server, const std::string& db,
                  const Procedure& proc, Error& err);
// Runs a loader script against server (made when missing); err names the failing statement.
bool LoadScript(const Root& root, const std::string& server, const std::string& text, Error& err);
// Parses the text of a CREATE PROCEDURE statement of the loader.
bool ParseProcedure(const std::string& text, Procedure& out, std::string& why);

}  // namespace vtr::sim::tds
