// odbc_catalog.cpp - catalog operations, native SQL and the operator table of the ODBC back
// end (prefix odbc_).
//
// Each catalog operation (a row of the catalog table the skeleton's runner runs, naming the
// data source's function) resets the statement, answers 43 without a call when the connection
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

// The arguments in the variant's form, as the runner maps them from the record (owned
// copies: upper-cased ones live as long as the call).
bool Upper() {
  return odbc_State().variant.upperCaseCatalogArgs;
}
// As it came (upper-cased as it stands in the DB2 variant).
TplArg Opt(const char* t) {
  TplArg a = TplArg::Of(t);
  if (Upper()) {
    for (char& c : a.text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return a;
}
// The DB2 variant's "%" in place of an absent or empty text; otherwise Opt.
TplArg OptOrAll(const char* t) {
  return Upper() && Empty(t) ? TplArg::Of("%") : Opt(t);
}
// DDTables' owner: in the DB2 variant every table of every owner when qualifier, owner and
// name are all empty.
TplArg TablesOwner(const CatCall& call) {
  const bool all = Empty(call.Text(1)) && Empty(call.Text(2)) && Empty(call.Text(3));
  return Upper() && all ? TplArg::Of("%") : Opt(call.Text(2));
}
Arg ArgOf(const TplArg& t) {
  return t.present ? Arg{odbc_Text(t.text.c_str()), SQL_NTS} : Arg{nullptr, 0};
}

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

// --- catalog operations: one row per slot, naming the data source's function ---
namespace {

// What a row calls (its query's text names the function, for the diagnostics): the
// capability it needs (-1 none) and the call itself with the mapped arguments (a: the texts in the
// function's order) and the record's numbers.
struct OdbcCall {
  int capability = -1;
  SQLRETURN (*call)(SQLHSTMT h, const Arg* a, const CatCall& call) = nullptr;
};

// Every row resets the statement and checks the capability first, then refuses a null
// record (21), then calls and opens the result.
ErrorCode RunCall(CatCall& call, const CatQuery<OdbcCall>& query) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(call.cursor, query.hook.capability, &s);
  if (rc != ERR_SUCCESS) return rc;
  if (!call.fields.present) return ERR_S1009;
  Arg a[kCatTexts] = {};
  for (size_t i = 0; i < call.args.size() && i < kCatTexts; ++i) a[i] = ArgOf(call.args[i]);
  return Finish(s, query.sql.readable, query.hook.call(s->hstmt, a, call));
}

#define ODBC_TEXTS3(a) a[0].text, a[0].length, a[1].text, a[1].length, a[2].text, a[2].length
#define ODBC_TEXTS4(a) ODBC_TEXTS3(a), a[3].text, a[3].length
#define ODBC_OPT3 CAT_Field(1, Opt), CAT_Field(2, Opt), CAT_Field(3, Opt)

// A null record still resets the statement and meets the capability check: every row takes
// one, and the run refuses it.
constexpr CatRow<OdbcCall> kRows[] = {
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql("SQLColumnPrivileges"),
                  .args = {ODBC_OPT3, CAT_Field(4, Opt)},
                  .hook = {ODBC_CAP_COLUMN_PRIVILEGES,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().ColumnPrivileges(h, ODBC_TEXTS4(a));
                           }}}},
     .recordOptional = true},
    // The table name is a pattern as the column name is: an absent one means every table (in
    // the DB2 variant it used to go as '', which names none).
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql("SQLColumns"),
                  .args = {CAT_Field(1, Opt), CAT_Field(2, Opt), CAT_Field(3, OptOrAll),
                           CAT_Field(4, OptOrAll)},
                  .hook = {-1,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().Columns(h, ODBC_TEXTS4(a));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Sql("SQLForeignKeys"),
                  .args = {ODBC_OPT3, CAT_Field(4, Opt), CAT_Field(5, Opt), CAT_Field(6, Opt)},
                  .hook = {ODBC_CAP_FOREIGN_KEYS,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().ForeignKeys(h, ODBC_TEXTS3(a), ODBC_TEXTS3((a + 3)));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql("SQLPrimaryKeys"),
                  .args = {ODBC_OPT3},
                  .hook = {ODBC_CAP_PRIMARY_KEYS,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().PrimaryKeys(h, ODBC_TEXTS3(a));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql("SQLProcedureColumns"),
                  .args = {ODBC_OPT3, CAT_Field(4, Opt)},
                  .hook = {ODBC_CAP_PROCEDURE_COLUMNS,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().ProcedureColumns(h, ODBC_TEXTS4(a));
                           }}}},
     .recordOptional = true},
    // Procedure arguments go as they came in either variant.
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Sql("SQLProcedures"),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3)},
                  .hook = {ODBC_CAP_PROCEDURES,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().Procedures(h, ODBC_TEXTS3(a));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Sql("SQLSpecialColumns"),
                  .args = {ODBC_OPT3},
                  .hook = {ODBC_CAP_SPECIAL_COLUMNS,
                           [](SQLHSTMT h, const Arg* a, const CatCall& c) {
                             return odbc_A().SpecialColumns(h, c.Number(1), ODBC_TEXTS3(a),
                                                            c.Number(2), c.Number(3));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Sql("SQLStatistics"),
                  .args = {ODBC_OPT3},
                  .hook = {ODBC_CAP_STATISTICS,
                           [](SQLHSTMT h, const Arg* a, const CatCall& c) {
                             return odbc_A().Statistics(h, ODBC_TEXTS3(a), c.Number(1),
                                                        c.Number(2));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql("SQLTablePrivileges"),
                  .args = {ODBC_OPT3},
                  .hook = {ODBC_CAP_TABLE_PRIVILEGES,
                           [](SQLHSTMT h, const Arg* a, const CatCall&) {
                             return odbc_A().TablePrivileges(h, ODBC_TEXTS3(a));
                           }}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql("SQLTables"),
                  .args = {CAT_Field(1, Opt), CAT_Make(TablesOwner), CAT_Field(3, OptOrAll),
                           CAT_Field(4, Opt)},
                  .hook = {-1,
                           [](SQLHSTMT h, const Arg* a,
                              const CatCall&) { return odbc_A().Tables(h, ODBC_TEXTS4(a)); }}}},
     .recordOptional = true},
};

#undef ODBC_TEXTS3
#undef ODBC_TEXTS4
#undef ODBC_OPT3

constexpr CatTable<OdbcCall> kCatalog{.traits = odbc_Traits, .rows = kRows, .runQuery = RunCall};
static_assert(CAT_TableValid(kCatalog));

}  // namespace

void odbc_FillCatalog(DriverOps* ops) {
  CatalogOps<kCatalog>::Fill(ops);
}

ErrorCode odbc_DDTypeInfo(CursorHandle c, int16_t sqlType) {
  OdbcStmt* s = nullptr;
  ErrorCode rc = Begin(c, -1, &s);
  if (rc != ERR_SUCCESS) return rc;
  return Finish(s, "SQLGetTypeInfo", odbc_A().GetTypeInfo(s->hstmt, sqlType));
}

}  // namespace vtr
