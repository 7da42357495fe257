// odbc_catalog.cpp - catalog operations, native SQL and the operator table of the ODBC back
// end (prefix odbc_).
//
// Each catalog operation resets the statement, answers 43 without a call when the connection
// lacks the ODBC function, passes the arguments that its table names as null when they are
// absent or empty (the others as they are, an absent one as ""), and opens the data source's
// result like an executed statement. SQLNativeSql is not called for the drivers of
// kNativeSqlDenied, which end the calling process.
#include <cstring>

#include "drivers/odbc/odbc_internal.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

bool Empty(const char* t) {
  return t == nullptr || *t == '\0';
}
// A nullable argument: null when absent or empty.
SQLCHAR* Opt(const char* t) {
  return Empty(t) ? nullptr : odbc_Text(t);
}
SQLSMALLINT OptLen(const char* t) {
  return Empty(t) ? 0 : SQL_NTS;
}
// An argument passed as it is (absent becomes "").
SQLCHAR* Req(const char* t) {
  return odbc_Text(t ? t : "");
}

// Looks the statement up, resets it and checks the capability (-1: none needed).
ErrorCode Begin(CursorHandle handle, int capability, OdbcStmt** out) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  odbc_ResetStatement(stmt);
  if (capability >= 0 && !odbc_HasCapability(stmt->conn->handle, capability)) {
    odbc_Post(&stmt->prefix.messages, ERR_S1C00);
    return ERR_S1C00;
  }
  *out = stmt;
  return ERR_SUCCESS;
}

ErrorCode Finish(OdbcStmt* stmt, const char* call, SQLRETURN r) {
  ErrorCode rc = odbc_CheckStmt(stmt, call, r);
  if (rc != ERR_SUCCESS) return rc;
  stmt->dsCursorOpen = true;
  return odbc_OpenResult(stmt);
}

// Driver names (SQL_DRIVER_NAME, compared without case and before any version suffix)
// whose SQLNativeSql crashes its caller.
constexpr const char* kNativeSqlDenied[] = {"libsqlite3odbc", "sqlite3odbc", "libsqliteodbc",
                                            "sqliteodbc"};

bool NativeSqlDenied(const char* driverName) {
  for (const char* prefix : kNativeSqlDenied) {
    size_t n = std::strlen(prefix);
    if (ut_StrNCaseCmp(driverName, prefix, n) == 0) {
      char next = driverName[n];
      if (next == '\0' || next == '.' || next == '-') return true;
    }
  }
  return false;
}

// The conversion rows of kind 1: {SQL type, length value, conversion mask}.
constexpr OpTableEntry kOpRows[] = {
    {SQL_CHAR, 32767, 0x002A31EC},  {SQL_SMALLINT, 0, 0x002821EC},   {SQL_INTEGER, 0, 0x002821EC},
    {SQL_REAL, 0, 0x002821EC},      {SQL_DOUBLE, 0, 0x002821EC},     {SQL_DATE, 0, 0x00282200},
    {SQL_TIMESTAMP, 0, 0x00282800}, {SQL_BINARY, 65533, 0x002A3000},
};

ErrorCode NoPrepare(CursorHandle, const char*, uint32_t) {
  return ERR_S1C00;
}
ErrorCode NoExecute(CursorHandle) {
  return ERR_S1C00;
}
SkelCursor* StateOf(void* record) {
  return &static_cast<OdbcStmt*>(record)->skel;
}

}  // namespace

const DriverTraits kOdbcTraits = [] {
  OdbcState& s = odbc_State();
  DriverTraits t{};
  t.product = "ODBC";
  t.environments = &s.envs;
  t.connections = &s.conns;
  t.cursors = &s.cursors;
  t.env = &s.skeletonEnv;
  t.closeResult = &odbc_CloseResult;
  t.resetStatement = &odbc_ResetStatement;
  t.prepare = &NoPrepare;
  t.execute = &NoExecute;
  t.cursorState = &StateOf;
  t.opTable = kOpRows;
  return t;
}();

const DriverTraits& odbc_Traits() {
  return kOdbcTraits;
}

ErrorCode odbc_GetOpTable(ConnHandle conn, OpTable* table) {
  return DRV_GetOpTable(odbc_Traits(), conn, table);
}

ErrorCode odbc_NativeSql(ConnHandle handle, const char* sql, char* buffer, uint16_t length,
                         uint16_t* outLength) {
  OdbcConn* conn = odbc_LookupConn(handle);
  if (conn == nullptr || sql == nullptr || buffer == nullptr) return ERR_S1009;
  if (outLength != nullptr) *outLength = 0;
  if (NativeSqlDenied(conn->driverName)) {
    odbc_Post(&conn->messages, ERR_S1C00);
    return ERR_S1C00;
  }
  SQLINTEGER got = 0;
  if (length > 0) buffer[0] = '\0';
  ErrorCode rc =
      odbc_CheckConn(conn, "SQLNativeSql",
                     odbc_A().NativeSql(conn->hdbc, odbc_Text(sql), SQL_NTS,
                                        reinterpret_cast<SQLCHAR*>(buffer), length, &got));
  if (rc != ERR_SUCCESS) return rc;
  if (got < 0) got = 0;
  if (length == 0 || got >= length) {
    if (length > 0) buffer[length - 1] = '\0';
    if (outLength != nullptr) *outLength = length > 0 ? length - 1 : 0;
    odbc_Post(&conn->messages, ERR_S1004);
    return ERR_S1004;
  }
  buffer[got] = '\0';
  if (outLength != nullptr) *outLength = static_cast<uint16_t>(got);
  return ERR_SUCCESS;
}

// --- catalog operations ---

ErrorCode odbc_DDColumnPrivileges(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_COLUMN_PRIVILEGES, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(
      s, "SQLColumnPrivileges",
      odbc_A().ColumnPrivileges(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier), Opt(a->owner),
                                OptLen(a->owner), Req(a->name), SQL_NTS, Req(a->pattern), SQL_NTS));
}

ErrorCode odbc_DDColumns(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLColumns",
                odbc_A().Columns(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier), Opt(a->owner),
                                 OptLen(a->owner), Req(a->name), SQL_NTS, Opt(a->pattern),
                                 OptLen(a->pattern)));
}

ErrorCode odbc_DDForeignKeys(CursorHandle c, CatalogArgs6* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_FOREIGN_KEYS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLForeignKeys",
                odbc_A().ForeignKeys(s->hstmt, Opt(a->pkQualifier), OptLen(a->pkQualifier),
                                     Opt(a->pkOwner), OptLen(a->pkOwner), Req(a->pkTable), SQL_NTS,
                                     Opt(a->fkQualifier), OptLen(a->fkQualifier), Opt(a->fkOwner),
                                     OptLen(a->fkOwner), Req(a->fkTable), SQL_NTS));
}

ErrorCode odbc_DDPrimaryKeys(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PRIMARY_KEYS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLPrimaryKeys",
                odbc_A().PrimaryKeys(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier),
                                     Opt(a->owner), OptLen(a->owner), Req(a->name), SQL_NTS));
}

ErrorCode odbc_DDProcedureColumns(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PROCEDURE_COLUMNS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(
      s, "SQLProcedureColumns",
      odbc_A().ProcedureColumns(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier), Opt(a->owner),
                                OptLen(a->owner), Req(a->name), SQL_NTS, Req(a->pattern), SQL_NTS));
}

ErrorCode odbc_DDProcedures(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PROCEDURES, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLProcedures",
                odbc_A().Procedures(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier),
                                    Opt(a->owner), OptLen(a->owner), Req(a->name), SQL_NTS));
}

ErrorCode odbc_DDSpecialColumns(CursorHandle c, SpecialColumnsArgs* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_SPECIAL_COLUMNS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLSpecialColumns",
                odbc_A().SpecialColumns(s->hstmt, a->identifierType, Opt(a->qualifier),
                                        OptLen(a->qualifier), Opt(a->owner), OptLen(a->owner),
                                        Req(a->table), SQL_NTS, a->scope, a->nullable));
}

ErrorCode odbc_DDStatistics(CursorHandle c, StatisticsArgs* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_STATISTICS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(
      s, "SQLStatistics",
      odbc_A().Statistics(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier), Opt(a->owner),
                          OptLen(a->owner), Req(a->table), SQL_NTS, a->unique, a->accuracy));
}

ErrorCode odbc_DDTablePrivileges(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_TABLE_PRIVILEGES, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  return Finish(s, "SQLTablePrivileges",
                odbc_A().TablePrivileges(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier),
                                         Opt(a->owner), OptLen(a->owner), Req(a->name), SQL_NTS));
}

ErrorCode odbc_DDTables(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  if (Empty(a->qualifier) && Empty(a->owner) && Empty(a->name) && Empty(a->pattern)) {
    return Finish(
        s, "SQLTables",
        odbc_A().Tables(s->hstmt, nullptr, 0, nullptr, 0, odbc_Text("%"), SQL_NTS, nullptr, 0));
  }
  return Finish(s, "SQLTables",
                odbc_A().Tables(s->hstmt, Opt(a->qualifier), OptLen(a->qualifier), Opt(a->owner),
                                OptLen(a->owner), Opt(a->name), OptLen(a->name), Opt(a->pattern),
                                OptLen(a->pattern)));
}

ErrorCode odbc_DDTypeInfo(CursorHandle c, int16_t sqlType) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  return Finish(s, "SQLGetTypeInfo", odbc_A().GetTypeInfo(s->hstmt, sqlType));
}

}  // namespace vtr
