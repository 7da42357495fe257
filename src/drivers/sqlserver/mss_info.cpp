// mss_info.cpp - the SQL Server driver's catalog operations (the server's catalog procedures
// run as statements) and the information and option slots (mss_GetInfo, mss_SetOption); its
// type-information rows, OpTable and option map are the Transact-SQL drivers' shared ones.
//
// A catalog argument goes into the call as a quoted literal (quotes doubled), NULL when it is
// absent or empty; an argument the procedure matches with LIKE has the ODBC-escaped wildcards
// "\_" and "\%" in the bracket form (syb_LikePattern), so an escaped underscore matches only
// an underscore. The call is prepared as the driver's own text: no escape translation, no
// read-only refusal and no DDL rule.
#include <cstring>
#include <string>

#include "driver/sqlbuild.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "drivers/tsql/tsql_info.h"

namespace vtr {
namespace {

// One argument of a catalog call.
struct CatArg {
  const char* value;
  bool pattern;  // matched by LIKE
};

void AppendArg(std::string* call, const CatArg& a) {
  if (a.value == nullptr || a.value[0] == '\0') {
    call->append("NULL");
    return;
  }
  const std::string text = a.pattern ? syb_LikePattern(a.value) : std::string(a.value);
  std::string literal;
  SB_QuoteLiteral(text, &literal);
  call->append(literal);
}

// Runs "procedure arg,arg,..." (then the letters, each quoted) on the statement.
ErrorCode RunCall(CursorHandle cursor, const char* procedure, std::initializer_list<CatArg> args,
                  std::initializer_list<const char*> letters = {}) {
  if (mss_LookupCursor(cursor) == nullptr) return ERR_S1009;
  std::string call = std::string(procedure) + " ";
  bool first = true;
  for (const CatArg& a : args) {
    if (!first) call.push_back(',');
    first = false;
    AppendArg(&call, a);
  }
  for (const char* l : letters) call += std::string(",'") + l + "'";
  ErrorCode rc = mss_Prepare(cursor, call.c_str(), SKL_PREPARE_NATIVE);
  return rc == ERR_SUCCESS ? mss_Execute(cursor) : rc;
}

// What this server answers differently from the other Transact-SQL server: its attributes
// 2, 3 and 6 in the integer form only; its messages on the global list.
SybConnFacts Facts(MssConn* conn) {
  return SybConnFacts{&mss_State().global,
                      {"sqlserver_agent.EXE", "SQL Server", "06.01.0000", "\"", 131071,
                       conn->database, conn->user, conn->readOnly != 0},
                      conn->autocommit,
                      conn->accessMode ? 1 : 0,
                      (1u << 2) | (1u << 3) | (1u << 6),
                      true};
}

const SybLevels<MssConn, MssCursor> kLevels{
    mss_Traits,   mss_LookupConn,    mss_LookupCursor, Facts,
    mss_Settings, mss_SetConnOption, mss_SetStmtOption};

}  // namespace

ErrorCode mss_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  return syb_GetInfo(kLevels, h, id, buffer, length, outLength);
}

ErrorCode mss_SetOption(Handle h, InfoId id, const void* value) {
  return syb_SetOption(kLevels, h, id, value);
}

ErrorCode mss_DDColumnPrivileges(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_column_privileges",
                 {{a->name, false}, {a->owner, false}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDColumns(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_columns",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDForeignKeys(CursorHandle cursor, CatalogArgs6* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_fkeys",
                 {{a->pkTable, false}, {a->pkOwner, false}, {a->pkQualifier, false},
                  {a->fkTable, false}, {a->fkOwner, false}, {a->fkQualifier, false}});
}

ErrorCode mss_DDPrimaryKeys(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_pkeys", {{a->name, false}, {a->owner, false}, {a->qualifier, false}});
}

ErrorCode mss_DDProcedureColumns(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_sproc_columns",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDProcedures(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_stored_procedures",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}});
}

ErrorCode mss_DDSpecialColumns(CursorHandle cursor, SpecialColumnsArgs* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_special_columns",
                 {{a->table, false}, {a->owner, false}, {a->qualifier, false}},
                 {a->identifierType == 2 ? "V" : "R", a->scope == 0 ? "C" : "T",
                  a->nullable == 1 ? "U" : "O"});
}

ErrorCode mss_DDStatistics(CursorHandle cursor, StatisticsArgs* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_statistics",
                 {{a->table, false}, {a->owner, false}, {a->qualifier, false}},
                 {"%", a->unique == 1 ? "N" : "Y", a->accuracy != 0 ? "E" : "Q"});
}

ErrorCode mss_DDTablePrivileges(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_table_privileges",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}});
}

ErrorCode mss_DDTables(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_tables",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, false}});
}

}  // namespace vtr
