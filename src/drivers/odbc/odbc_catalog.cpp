// odbc_catalog.cpp - catalog operations, native SQL and the operator table of the ODBC back
// end (prefix odbc_).
//
// Each catalog operation resets the statement, answers 43 without a call when the connection
// lacks the ODBC function, passes every argument as it came (an absent one as none, an empty
// one as an empty text: the data source reads them apart, an empty pattern matching nothing)
// and opens the data source's result like an executed statement. SQLNativeSql is not called
// for the SQLite ODBC driver (odbc_IsSqliteDriver), whose SQLNativeSql ends the calling
// process.
//
// The DB2 variant guards nothing by capability and passes every text argument upper-cased
// (ASCII letters only, the C locale's rule, so UTF-8 names keep their bytes; owned copies,
// the client's record stays as it came), also when empty; an absent one stays absent.
// Procedure arguments go as they came.
#include <cstring>
#include <string>

#include "drivers/odbc/odbc_internal.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

bool Empty(const char* t) {
  return t == nullptr || *t == '\0';
}

// One argument as passed: text and length.
struct Arg {
  SQLCHAR* text;
  SQLSMALLINT length;
};

// The arguments of one catalog call in the variant's form; upper-cased copies live as long
// as the object.
class Args {
 public:
  Args() : upper_(odbc_State().variant.upperCaseCatalogArgs) {}
  // As it came (upper-cased as it stands in the DB2 variant).
  Arg Opt(const char* t) { return upper_ ? Upper(t) : Raw(t); }
  // The DB2 variant's "%" in place of an absent or empty text; otherwise Opt.
  Arg OptOrAll(const char* t) { return upper_ && Empty(t) ? All() : Opt(t); }
  // Procedure arguments: as they came in either variant.
  Arg RawOpt(const char* t) { return Raw(t); }
  bool upper() const { return upper_; }
  static Arg All() { return {odbc_Text("%"), SQL_NTS}; }

 private:
  static Arg Raw(const char* t) {
    return t == nullptr ? Arg{nullptr, 0} : Arg{odbc_Text(t), SQL_NTS};
  }
  Arg Upper(const char* t) {
    if (t == nullptr) return {nullptr, 0};
    std::string& copy = held_[used_++];
    copy = t;
    for (char& c : copy) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return {odbc_Text(copy.c_str()), SQL_NTS};
  }
  bool upper_;
  std::string held_[6];
  int used_ = 0;
};

// Looks the statement up, resets it and checks the capability (-1: none needed).
ErrorCode Begin(CursorHandle handle, int capability, OdbcStmt** out) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  odbc_ResetStatement(stmt);
  if (capability >= 0 && !odbc_State().variant.upperCaseCatalogArgs &&
      !odbc_HasCapability(stmt->conn->handle, capability)) {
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
  stmt->catalogResult = true;
  stmt->columnsDescribed = false;  // a new result: described now, whatever the reset kept
  return odbc_OpenResult(stmt);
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
  if (odbc_IsSqliteDriver(conn->driverName)) {  // its SQLNativeSql ends the caller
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
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->name), col = x.Opt(a->pattern);
  return Finish(s, "SQLColumnPrivileges",
                odbc_A().ColumnPrivileges(s->hstmt, q.text, q.length, o.text, o.length, t.text,
                                          t.length, col.text, col.length));
}

ErrorCode odbc_DDColumns(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  // The table name is a pattern as the column name is: an absent one means every table (in
  // the DB2 variant it used to go as '', which names none).
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.OptOrAll(a->name);
  Arg col = x.OptOrAll(a->pattern);
  return Finish(s, "SQLColumns",
                odbc_A().Columns(s->hstmt, q.text, q.length, o.text, o.length, t.text, t.length,
                                 col.text, col.length));
}

ErrorCode odbc_DDForeignKeys(CursorHandle c, CatalogArgs6* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_FOREIGN_KEYS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg pq = x.Opt(a->pkQualifier), po = x.Opt(a->pkOwner), pt = x.Opt(a->pkTable);
  Arg fq = x.Opt(a->fkQualifier), fo = x.Opt(a->fkOwner), ft = x.Opt(a->fkTable);
  return Finish(s, "SQLForeignKeys",
                odbc_A().ForeignKeys(s->hstmt, pq.text, pq.length, po.text, po.length, pt.text,
                                     pt.length, fq.text, fq.length, fo.text, fo.length, ft.text,
                                     ft.length));
}

ErrorCode odbc_DDPrimaryKeys(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PRIMARY_KEYS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->name);
  return Finish(s, "SQLPrimaryKeys",
                odbc_A().PrimaryKeys(s->hstmt, q.text, q.length, o.text, o.length, t.text,
                                     t.length));
}

ErrorCode odbc_DDProcedureColumns(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PROCEDURE_COLUMNS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), p = x.Opt(a->name), col = x.Opt(a->pattern);
  return Finish(s, "SQLProcedureColumns",
                odbc_A().ProcedureColumns(s->hstmt, q.text, q.length, o.text, o.length, p.text,
                                          p.length, col.text, col.length));
}

ErrorCode odbc_DDProcedures(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_PROCEDURES, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.RawOpt(a->qualifier), o = x.RawOpt(a->owner), p = x.RawOpt(a->name);
  return Finish(s, "SQLProcedures",
                odbc_A().Procedures(s->hstmt, q.text, q.length, o.text, o.length, p.text,
                                    p.length));
}

ErrorCode odbc_DDSpecialColumns(CursorHandle c, SpecialColumnsArgs* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_SPECIAL_COLUMNS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->table);
  return Finish(s, "SQLSpecialColumns",
                odbc_A().SpecialColumns(s->hstmt, a->identifierType, q.text, q.length, o.text,
                                        o.length, t.text, t.length, a->scope, a->nullable));
}

ErrorCode odbc_DDStatistics(CursorHandle c, StatisticsArgs* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_STATISTICS, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->table);
  return Finish(s, "SQLStatistics",
                odbc_A().Statistics(s->hstmt, q.text, q.length, o.text, o.length, t.text,
                                    t.length, a->unique, a->accuracy));
}

ErrorCode odbc_DDTablePrivileges(CursorHandle c, CatalogArgs3* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, ODBC_CAP_TABLE_PRIVILEGES, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->name);
  return Finish(s, "SQLTablePrivileges",
                odbc_A().TablePrivileges(s->hstmt, q.text, q.length, o.text, o.length, t.text,
                                         t.length));
}

ErrorCode odbc_DDTables(CursorHandle c, CatalogArgs4* a) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (a == nullptr) return ERR_S1009;
  Args x;
  if (x.upper()) {
    // Every table of every owner when qualifier, owner and name are all empty.
    const bool all = Empty(a->qualifier) && Empty(a->owner) && Empty(a->name);
    Arg q = x.Opt(a->qualifier), kind = x.Opt(a->pattern);
    Arg o = all ? Args::All() : x.Opt(a->owner), t = x.OptOrAll(a->name);
    return Finish(s, "SQLTables",
                  odbc_A().Tables(s->hstmt, q.text, q.length, o.text, o.length, t.text, t.length,
                                  kind.text, kind.length));
  }
  Arg q = x.Opt(a->qualifier), o = x.Opt(a->owner), t = x.Opt(a->name), kind = x.Opt(a->pattern);
  return Finish(s, "SQLTables",
                odbc_A().Tables(s->hstmt, q.text, q.length, o.text, o.length, t.text, t.length,
                                kind.text, kind.length));
}

ErrorCode odbc_DDTypeInfo(CursorHandle c, int16_t sqlType) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  return Finish(s, "SQLGetTypeInfo", odbc_A().GetTypeInfo(s->hstmt, sqlType));
}

}  // namespace vtr
