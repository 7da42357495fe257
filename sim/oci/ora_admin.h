// ora_admin.h - administration of the Oracle face's databases (namespace vtr::sim::ora).
//
// A database (SID) is the folder <root>/ora/<SID>/: SYS.db holds DUAL and the side tables
// (_sa_users with salted password digests, the registry's _sa_procedures, _sa_arguments
// and _sa_steps, _sa_grants, _sa_comments); every user is one more file <USER>.db. Folders are made 0700, files 0600.
// The loader script (vtrsimload --face ora, see load/loader.h) is Oracle SQL, statements ended by ";", plus:
//   CREATE USER name IDENTIFIED BY password
//   CONNECT name                       -- later statements run as that user
//   CREATE PROCEDURE name [(arg [IN | OUT | IN OUT] type, ...)] [AS statement]
//   CREATE FUNCTION name [(args)] RETURN type [AS statement]
// A procedure body is one SQL statement over :ARGNAME markers (see ora_plsql.cpp): a step of
// kind "SQL" in the procedure registry (engine/procedures.h), the only step kind of the face.
#pragma once
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/procedures.h"
#include "engine/root.h"

struct Lda_Def;

namespace vtr::sim::ora {

using ArgRow = ProcArgument;  // in DBMS_DESCRIBE order; a function's result at position 0
using ProcDef = Procedure;    // kind "PROCEDURE" or "FUNCTION"

// The step kind of the face: one Oracle SQL statement over :ARGNAME markers; a query fills
// the function result and the OUT and IN OUT arguments from its first row, DML just runs.
inline constexpr const char* kSqlStep = "SQL";
const ProcedureRegistry& Procedures();

bool CreateDatabase(const Root& root, const std::string& sid, Error& err);
bool CreateUser(const Root& root, const std::string& sid, const std::string& user,
                const std::string& password, Error& err);
bool AddProcedure(const Root& root, const std::string& sid, const ProcDef& proc, Error& err);
// Runs a loader script; on failure err says which statement (1-based) and why.
bool LoadScript(const Root& root, const std::string& sid, const std::string& text, Error& err);

// A login without password check, for the loader and tests (answers an Oracle number).
int AdminLogin(const Root& root, const std::string& sid, const std::string& user, Lda_Def* lda);

}  // namespace vtr::sim::ora
