// mss_info.cpp - the SQL Server driver's catalog operations (the server's catalog procedures
// run as statements: a row per slot in its catalog table, run by the skeleton's runner) and
// the information and option slots (mss_GetInfo, mss_SetOption); its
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

// --- the catalog: one procedure call per slot ---

// A catalog argument as the call's literal (quotes doubled), NULL when absent or empty; one
// the procedure matches with LIKE in the bracket form of its escaped wildcards.
TplArg Quoted(const std::string& text) {
  std::string literal;
  SB_QuoteLiteral(text, &literal);
  return TplArg::Prebuilt(literal);
}
bool Absent(const char* value) {
  return value == nullptr || value[0] == '\0';
}
TplArg Literal(const char* value) {
  return Absent(value) ? TplArg::Prebuilt("NULL") : Quoted(value);
}
TplArg LikeLiteral(const char* value) {
  return Absent(value) ? TplArg::Prebuilt("NULL") : Quoted(syb_LikePattern(value));
}

// The letters of sp_special_columns and sp_statistics come from the record's numbers.
constexpr CatRow<int> kRows[] = {
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql("sp_column_privileges <@1 1@>,<@1 2@>,<@1 3@>,<@1 4@>"),
                  .args = {CAT_Field(3, Literal), CAT_Field(2, Literal), CAT_Field(1, Literal),
                           CAT_Field(4, LikeLiteral)}}}},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql("sp_columns <@1 1@>,<@1 2@>,<@1 3@>,<@1 4@>"),
                  .args = {CAT_Field(3, LikeLiteral), CAT_Field(2, LikeLiteral),
                           CAT_Field(1, Literal), CAT_Field(4, LikeLiteral)}}}},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Sql("sp_fkeys <@1 1@>,<@1 2@>,<@1 3@>,<@1 4@>,<@1 5@>,<@1 6@>"),
                  .args = {CAT_Field(3, Literal), CAT_Field(2, Literal), CAT_Field(1, Literal),
                           CAT_Field(6, Literal), CAT_Field(5, Literal), CAT_Field(4, Literal)}}}},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql("sp_pkeys <@1 1@>,<@1 2@>,<@1 3@>"),
                  .args = {CAT_Field(3, Literal), CAT_Field(2, Literal), CAT_Field(1, Literal)}}}},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql("sp_sproc_columns <@1 1@>,<@1 2@>,<@1 3@>,<@1 4@>"),
                  .args = {CAT_Field(3, LikeLiteral), CAT_Field(2, LikeLiteral),
                           CAT_Field(1, Literal), CAT_Field(4, LikeLiteral)}}}},
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Sql("sp_stored_procedures <@1 1@>,<@1 2@>,<@1 3@>"),
                  .args = {CAT_Field(3, LikeLiteral), CAT_Field(2, LikeLiteral),
                           CAT_Field(1, Literal)}}}},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Sql("sp_special_columns <@1 1@>,<@1 2@>,<@1 3@>,'<@1 4@>','<@1 5@>',"
                                 "'<@1 6@>'"),
                  .args = {CAT_Field(3, Literal), CAT_Field(2, Literal), CAT_Field(1, Literal),
                           CAT_NumberIs(1, 2, "V", "R"), CAT_NumberIs(2, 0, "C", "T"),
                           CAT_NumberIs(3, 1, "U", "O")}}}},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Sql("sp_statistics <@1 1@>,<@1 2@>,<@1 3@>,'%','<@1 4@>','<@1 5@>'"),
                  .args = {CAT_Field(3, Literal), CAT_Field(2, Literal), CAT_Field(1, Literal),
                           CAT_NumberIs(1, 1, "N", "Y"), CAT_NumberIs(2, 0, "Q", "E")}}}},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql("sp_table_privileges <@1 1@>,<@1 2@>,<@1 3@>"),
                  .args = {CAT_Field(3, LikeLiteral), CAT_Field(2, LikeLiteral),
                           CAT_Field(1, Literal)}}}},
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql("sp_tables <@1 1@>,<@1 2@>,<@1 3@>,<@1 4@>"),
                  .args = {CAT_Field(3, LikeLiteral), CAT_Field(2, LikeLiteral),
                           CAT_Field(1, Literal), CAT_Field(4, Literal)}}}},
};

constexpr CatTable<int> kCatalog{.traits = mss_Traits, .rows = kRows};
static_assert(CAT_TableValid(kCatalog));

}  // namespace

ErrorCode mss_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  return syb_GetInfo(kLevels, h, id, buffer, length, outLength);
}

ErrorCode mss_SetOption(Handle h, InfoId id, const void* value) {
  return syb_SetOption(kLevels, h, id, value);
}

void mss_FillCatalog(DriverOps* ops) {
  CatalogOps<kCatalog>::Fill(ops);
}

}  // namespace vtr
