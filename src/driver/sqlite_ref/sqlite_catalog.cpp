// sqlite_catalog.cpp - the SQLite reference driver's catalog operations (slots 25 to 34) as
// SQL templates over sqlite_master and the pragma table functions, rows of one catalog table
// (kCatalogRows) that the skeleton's runner runs.
//
// Every client argument stands inside a '...' literal of its template, where TPL_Expand
// doubles its quotes, so it can only ever be compared with, never become SQL. The one
// exception is the table-type list of DDTables, which the driver builds itself from quoted
// items (sqr_TypeListSql) and marks pre-built. The SQL is SQLite's own (prepared without
// escape translation, so a backslash stays a backslash), one statement per template.
//
// Matching: table and column names given as patterns (an unescaped "_" or "%") are compared
// with LIKE ... ESCAPE '\', other names with = under NOCASE (SQLite's names ignore case). The
// only qualifier is "main"; tables have no owner, so a non-empty owner pattern must match the
// empty owner.
#include <array>
#include <iterator>
#include <span>
#include <string>

#include "driver/sqlbuild.h"
#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// --- template fragments (readable form: <@a b c@> is 0xFF a b c) ---

std::string Num(int n) {
  return std::to_string(n);
}
// Argument n.
std::string Arg(int n) {
  return "<@1 " + Num(n) + "@>";
}
// Section L taken when argument n is not empty.
std::string IfGiven(int label, int n, const std::string& body) {
  return "<@2 " + Num(label) + " 2 " + Num(n) + "@>" + body + "<@5 " + Num(label) + "@>";
}
// The qualifier, when given, is "main" (or "%").
std::string Qualifier(int label, int n) {
  return IfGiven(label, n, " AND lower('" + Arg(n) + "') IN ('main', '%')");
}
// Tables have no owner: a given owner pattern must match the empty owner.
std::string Owner(int label, int n) {
  return IfGiven(label, n, " AND '' LIKE '" + Arg(n) + "' ESCAPE '\\'");
}
// A name that may be a pattern: LIKE for a pattern, = for a plain name, nothing when empty.
std::string NamePattern(int label, int n, const char* column) {
  return "<@2 " + Num(label) + " 3 " + Num(n) + "@> AND " + column + " LIKE '" + Arg(n) +
         "' ESCAPE '\\'<@3 " + Num(label) + " 2 " + Num(n) + "@> AND " + column + " = '" + Arg(n) +
         "' COLLATE NOCASE<@5 " + Num(label) + "@>";
}
// A name that is never a pattern (an empty one matches nothing).
std::string NameEquals(int n, const char* column) {
  return std::string(" AND ") + column + " = '" + Arg(n) + "' COLLATE NOCASE";
}

const char* const kTableType =
    "CASE WHEN m.name LIKE 'sqlite\\_%' ESCAPE '\\' THEN 'SYSTEM TABLE' WHEN m.type = 'view' "
    "THEN 'VIEW' ELSE 'TABLE' END";
const char* const kTypeColumns =
    "sqr_type(p.type, 1) AS DATA_TYPE, sqr_type(p.type, 2) AS TYPE_NAME, "
    "sqr_type(p.type, 3) AS PRECISION, sqr_type(p.type, 4) AS LENGTH, "
    "sqr_type(p.type, 5) AS SCALE";
const char* const kRuleCases =
    " WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' "
    "THEN 4 ELSE 3 END";

// Tables: arguments 1 qualifier, 2 owner, 3 name pattern, 4 type list (pre-built).
std::string TablesTemplate() {
  return std::string(
             "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS "
             "TABLE_NAME, ") +
         kTableType +
         " AS TABLE_TYPE, NULL AS REMARKS FROM sqlite_master AS m WHERE "
         "m.type IN ('table', 'view')" +
         Qualifier(1, 1) + Owner(2, 2) + NamePattern(3, 3, "m.name") +
         IfGiven(4, 4, std::string(" AND ") + kTableType + " IN (" + Arg(4) + ")") +
         " ORDER BY 4, 3";
}

// Columns: arguments 1 qualifier, 2 owner, 3 table pattern, 4 column pattern.
std::string ColumnsTemplate() {
  return std::string(
             "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS "
             "TABLE_NAME, p.name AS COLUMN_NAME, ") +
         kTypeColumns +
         ", sqr_type(p.type, 6) AS RADIX, CASE WHEN p.\"notnull\" <> 0 THEN 0 ELSE 1 END "
         "AS NULLABLE, NULL AS REMARKS FROM sqlite_master AS m JOIN "
         "pragma_table_info(m.name) AS p WHERE m.type IN ('table', 'view')" +
         Qualifier(1, 1) + Owner(2, 2) + NamePattern(3, 3, "m.name") + NamePattern(4, 4, "p.name") +
         " ORDER BY m.name, p.cid";
}

// Statistics: arguments 1 qualifier, 2 owner, 3 table, 4 "1" all indexes / "0".
std::string StatisticsTemplate() {
  return "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS TABLE_NAME, NULL "
         "AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, NULL AS INDEX_NAME, 0 AS TYPE, NULL AS "
         "SEQ_IN_INDEX, NULL AS COLUMN_NAME, NULL AS COLLATION, NULL AS CARDINALITY, NULL "
         "AS PAGES, NULL AS FILTER_CONDITION FROM sqlite_master AS m WHERE m.type = 'table'" +
         NameEquals(3, "m.name") + Qualifier(1, 1) + Owner(2, 2) +
         " UNION ALL SELECT 'main', NULL, m.name, CASE WHEN il.\"unique\" <> 0 THEN 0 ELSE 1 "
         "END, NULL, il.name, 3, ii.seqno + 1, ii.name, 'A', NULL, NULL, NULL FROM "
         "sqlite_master AS m JOIN pragma_index_list(m.name) AS il JOIN "
         "pragma_index_info(il.name) AS ii WHERE m.type = 'table'" +
         NameEquals(3, "m.name") + Qualifier(3, 1) + Owner(4, 2) + " AND ('" + Arg(4) +
         "' = '1' OR il.\"unique\" <> 0) ORDER BY 4, 7, 6, 8";
}

// PrimaryKeys: arguments 1 qualifier, 2 owner, 3 table.
std::string PrimaryKeysTemplate() {
  return "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS TABLE_NAME, "
         "p.name AS COLUMN_NAME, p.pk AS KEY_SEQ, NULL AS PK_NAME FROM sqlite_master AS m "
         "JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table' AND p.pk > 0" +
         NameEquals(3, "m.name") + Qualifier(1, 1) + Owner(2, 2) + " ORDER BY 3, 5";
}

// ForeignKeys: arguments 1-3 primary-key table, 4-6 foreign-key table.
std::string ForeignKeysTemplate() {
  return std::string(
             "SELECT 'main' AS PKTABLE_QUALIFIER, NULL AS PKTABLE_OWNER, f.\"table\" AS "
             "PKTABLE_NAME, COALESCE(f.\"to\", (SELECT k.name FROM "
             "pragma_table_info(f.\"table\") AS k WHERE k.pk = f.seq + 1)) AS "
             "PKCOLUMN_NAME, 'main' AS FKTABLE_QUALIFIER, NULL AS FKTABLE_OWNER, m.name AS "
             "FKTABLE_NAME, f.\"from\" AS FKCOLUMN_NAME, f.seq + 1 AS KEY_SEQ, CASE "
             "f.on_update") +
         kRuleCases + " AS UPDATE_RULE, CASE f.on_delete" + kRuleCases +
         " AS DELETE_RULE, NULL AS FK_NAME, NULL AS PK_NAME FROM sqlite_master AS m JOIN "
         "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table'" +
         Qualifier(1, 1) + Owner(2, 2) +
         IfGiven(3, 3, " AND f.\"table\" = '" + Arg(3) + "' COLLATE NOCASE") + Qualifier(4, 4) +
         Owner(5, 5) + IfGiven(6, 6, " AND m.name = '" + Arg(6) + "' COLLATE NOCASE") +
         " ORDER BY 3, 7, 9";
}

// SpecialColumns: arguments 1 qualifier, 2 owner, 3 table, 4 identifier type.
std::string SpecialColumnsTemplate() {
  return std::string("SELECT 2 AS SCOPE, p.name AS COLUMN_NAME, ") + kTypeColumns +
         ", 1 AS PSEUDO_COLUMN FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
         "WHERE m.type = 'table' AND p.pk > 0 AND '" +
         Arg(4) + "' = '1'" + NameEquals(3, "m.name") + Qualifier(1, 1) + Owner(2, 2) +
         " UNION ALL SELECT 2, 'rowid', 4, 'INTEGER', 10, 4, 0, 2 FROM sqlite_master AS m "
         "WHERE m.type = 'table' AND '" +
         Arg(4) + "' = '1'" + NameEquals(3, "m.name") + Qualifier(3, 1) + Owner(4, 2) +
         " AND NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name) AS k WHERE k.pk > 0)";
}

// Procedures: arguments 1 qualifier, 2 owner, 3 name pattern: SQLite has none.
std::string ProceduresTemplate() {
  return "SELECT NULL AS PROCEDURE_QUALIFIER, NULL AS PROCEDURE_OWNER, NULL AS "
         "PROCEDURE_NAME, NULL AS NUM_INPUT_PARAMS, NULL AS NUM_OUTPUT_PARAMS, NULL AS "
         "NUM_RESULT_SETS, NULL AS REMARKS, NULL AS PROCEDURE_TYPE FROM sqlite_master AS m "
         "WHERE 0" +
         Qualifier(1, 1) + Owner(2, 2) + NamePattern(3, 3, "m.name");
}

// ProcedureColumns: arguments 1-3 as Procedures, 4 column pattern: none.
std::string ProcedureColumnsTemplate() {
  return "SELECT NULL AS PROCEDURE_QUALIFIER, NULL AS PROCEDURE_OWNER, NULL AS "
         "PROCEDURE_NAME, NULL AS COLUMN_NAME, NULL AS COLUMN_TYPE, NULL AS DATA_TYPE, NULL "
         "AS TYPE_NAME, NULL AS PRECISION, NULL AS LENGTH, NULL AS SCALE, NULL AS RADIX, "
         "NULL AS NULLABLE, NULL AS REMARKS FROM sqlite_master AS m WHERE 0" +
         Qualifier(1, 1) + Owner(2, 2) + NamePattern(3, 3, "m.name") + NamePattern(4, 4, "m.name");
}

// TablePrivileges: arguments 1 qualifier, 2 owner, 3 table pattern.
std::string TablePrivilegesTemplate() {
  return "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS TABLE_NAME, NULL "
         "AS GRANTOR, 'PUBLIC' AS GRANTEE, v.column1 AS PRIVILEGE, 'NO' AS IS_GRANTABLE FROM "
         "sqlite_master AS m JOIN (VALUES ('DELETE'), ('INSERT'), ('SELECT'), ('UPDATE')) AS "
         "v WHERE m.type IN ('table', 'view')" +
         Qualifier(1, 1) + Owner(2, 2) + NamePattern(3, 3, "m.name") + " ORDER BY 3, 6";
}

// ColumnPrivileges: arguments 1 qualifier, 2 owner, 3 table, 4 column pattern.
std::string ColumnPrivilegesTemplate() {
  return "SELECT 'main' AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, m.name AS TABLE_NAME, "
         "p.name AS COLUMN_NAME, NULL AS GRANTOR, 'PUBLIC' AS GRANTEE, v.column1 AS "
         "PRIVILEGE, 'NO' AS IS_GRANTABLE FROM sqlite_master AS m JOIN "
         "pragma_table_info(m.name) AS p JOIN (VALUES ('INSERT'), ('REFERENCES'), "
         "('SELECT'), ('UPDATE')) AS v WHERE m.type IN ('table', 'view')" +
         NameEquals(3, "m.name") + Qualifier(1, 1) + Owner(2, 2) + NamePattern(4, 4, "p.name") +
         " ORDER BY 4, 7";
}

// --- result shapes (ODBC 2.x catalog result columns) ---
constexpr int32_t kVarchar = 12, kSmallint = 5, kInteger = 4;
constexpr uint32_t kNameWidth = 256, kTypeWidth = 128, kRemarksWidth = 254;

#define SQR_TEXT(name, width)         \
  SqrResultColumn {                   \
    name, kVarchar, CT_CSTRING, width \
  }
#define SQR_SHORT(name)             \
  SqrResultColumn {                 \
    name, kSmallint, CT_SMALLINT, 2 \
  }
#define SQR_LONG(name)            \
  SqrResultColumn {               \
    name, kInteger, CT_INTEGER, 4 \
  }

// The leading columns most results share, and the type description of a column.
#define SQR_NAMES(what)                                                                  \
  SQR_TEXT(what "_QUALIFIER", kNameWidth), SQR_TEXT(what "_OWNER", kNameWidth),          \
      SQR_TEXT(what "_NAME", kNameWidth)
#define SQR_TYPE                                                                         \
  SQR_SHORT("DATA_TYPE"), SQR_TEXT("TYPE_NAME", kTypeWidth), SQR_LONG("PRECISION"),      \
      SQR_LONG("LENGTH"), SQR_SHORT("SCALE")

constexpr SqrResultColumn kTablesShape[] = {SQR_NAMES("TABLE"), SQR_TEXT("TABLE_TYPE", kTypeWidth),
                                            SQR_TEXT("REMARKS", kRemarksWidth)};
constexpr SqrResultColumn kColumnsShape[] = {
    SQR_NAMES("TABLE"),  SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_TYPE,
    SQR_SHORT("RADIX"), SQR_SHORT("NULLABLE"),               SQR_TEXT("REMARKS", kRemarksWidth)};
constexpr SqrResultColumn kStatisticsShape[] = {
    SQR_NAMES("TABLE"),        SQR_SHORT("NON_UNIQUE"), SQR_TEXT("INDEX_QUALIFIER", kNameWidth),
    SQR_TEXT("INDEX_NAME", kNameWidth), SQR_SHORT("TYPE"), SQR_SHORT("SEQ_IN_INDEX"),
    SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_TEXT("COLLATION", 1), SQR_LONG("CARDINALITY"),
    SQR_LONG("PAGES"), SQR_TEXT("FILTER_CONDITION", kRemarksWidth)};
constexpr SqrResultColumn kPrimaryKeysShape[] = {
    SQR_NAMES("TABLE"), SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_SHORT("KEY_SEQ"),
    SQR_TEXT("PK_NAME", kNameWidth)};
constexpr SqrResultColumn kForeignKeysShape[] = {
    SQR_NAMES("PKTABLE"), SQR_TEXT("PKCOLUMN_NAME", kNameWidth), SQR_NAMES("FKTABLE"),
    SQR_TEXT("FKCOLUMN_NAME", kNameWidth), SQR_SHORT("KEY_SEQ"), SQR_SHORT("UPDATE_RULE"),
    SQR_SHORT("DELETE_RULE"), SQR_TEXT("FK_NAME", kNameWidth), SQR_TEXT("PK_NAME", kNameWidth)};
constexpr SqrResultColumn kSpecialColumnsShape[] = {
    SQR_SHORT("SCOPE"), SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_TYPE, SQR_SHORT("PSEUDO_COLUMN")};
constexpr SqrResultColumn kProceduresShape[] = {
    SQR_NAMES("PROCEDURE"), SQR_LONG("NUM_INPUT_PARAMS"), SQR_LONG("NUM_OUTPUT_PARAMS"),
    SQR_LONG("NUM_RESULT_SETS"), SQR_TEXT("REMARKS", kRemarksWidth), SQR_SHORT("PROCEDURE_TYPE")};
constexpr SqrResultColumn kProcedureColumnsShape[] = {
    SQR_NAMES("PROCEDURE"), SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_SHORT("COLUMN_TYPE"),
    SQR_TYPE, SQR_SHORT("RADIX"), SQR_SHORT("NULLABLE"), SQR_TEXT("REMARKS", kRemarksWidth)};
constexpr SqrResultColumn kTablePrivilegesShape[] = {
    SQR_NAMES("TABLE"), SQR_TEXT("GRANTOR", kNameWidth), SQR_TEXT("GRANTEE", kNameWidth),
    SQR_TEXT("PRIVILEGE", kTypeWidth), SQR_TEXT("IS_GRANTABLE", 3)};
constexpr SqrResultColumn kColumnPrivilegesShape[] = {
    SQR_NAMES("TABLE"), SQR_TEXT("COLUMN_NAME", kNameWidth), SQR_TEXT("GRANTOR", kNameWidth),
    SQR_TEXT("GRANTEE", kNameWidth), SQR_TEXT("PRIVILEGE", kTypeWidth), SQR_TEXT("IS_GRANTABLE", 3)};

#undef SQR_NAMES
#undef SQR_TYPE

#undef SQR_TEXT
#undef SQR_SHORT
#undef SQR_LONG

// Each catalog's readable template (a fixed text, or made by make) and result shape, in the
// order of SqrCatalog.
struct CatalogEntry {
  const char* text;
  std::string (*make)();
  std::span<const SqrResultColumn> shape;
};
const CatalogEntry kCatalogs[] = {
    {nullptr, TablesTemplate, kTablesShape},
    {"SELECT d.name AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, NULL AS TABLE_NAME, NULL AS "
     "TABLE_TYPE, NULL AS REMARKS FROM pragma_database_list AS d ORDER BY 1",
     nullptr, kTablesShape},
    {"SELECT NULL AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, NULL AS TABLE_NAME, NULL AS "
     "TABLE_TYPE, NULL AS REMARKS FROM sqlite_master WHERE 0",
     nullptr, kTablesShape},
    {"SELECT NULL AS TABLE_QUALIFIER, NULL AS TABLE_OWNER, NULL AS TABLE_NAME, "
     "t.column1 AS TABLE_TYPE, NULL AS REMARKS FROM (VALUES ('SYSTEM TABLE'), "
     "('TABLE'), ('VIEW')) AS t ORDER BY 4",
     nullptr, kTablesShape},
    {nullptr, ColumnsTemplate, kColumnsShape},
    {nullptr, StatisticsTemplate, kStatisticsShape},
    {nullptr, PrimaryKeysTemplate, kPrimaryKeysShape},
    {nullptr, ForeignKeysTemplate, kForeignKeysShape},
    {nullptr, SpecialColumnsTemplate, kSpecialColumnsShape},
    {nullptr, ProceduresTemplate, kProceduresShape},
    {nullptr, ProcedureColumnsTemplate, kProcedureColumnsShape},
    {nullptr, TablePrivilegesTemplate, kTablePrivilegesShape},
    {nullptr, ColumnPrivilegesTemplate, kColumnPrivilegesShape},
};
static_assert(std::size(kCatalogs) == kSqrCatalogCount);

const std::array<std::string, kSqrCatalogCount>& Templates() {
  static const std::array<std::string, kSqrCatalogCount> built = [] {
    std::array<std::string, kSqrCatalogCount> out;
    for (int i = 0; i < kSqrCatalogCount; ++i) {
      const CatalogEntry& e = kCatalogs[i];
      if (!TPL_Build(e.make != nullptr ? e.make() : std::string(e.text), &out[i])) out[i].clear();
    }
    return out;
  }();
  return built;
}

constexpr int kTypeListArg[] = {4};

}  // namespace

std::string_view sqr_CatalogTemplate(SqrCatalog which) {
  int i = static_cast<int>(which);
  if (i < 0 || i >= kSqrCatalogCount) return {};
  return Templates()[static_cast<size_t>(i)];
}

std::span<const int> sqr_CatalogPrebuiltArgs(SqrCatalog which) {
  if (which == SqrCatalog::Tables) return kTypeListArg;
  return {};
}

std::span<const SqrResultColumn> sqr_CatalogShape(SqrCatalog which) {
  int i = static_cast<int>(which);
  if (i < 0 || i >= kSqrCatalogCount) return {};
  return kCatalogs[i].shape;
}

bool sqr_TypeListSql(const char* list, std::string* out) {
  out->clear();
  if (list == nullptr) return false;
  std::string_view rest(list);
  bool any = false;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!item.empty() && ut_IsSpace(item.front())) item.remove_prefix(1);
    while (!item.empty() && ut_IsSpace(item.back())) item.remove_suffix(1);
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
      item = item.substr(1, item.size() - 2);
    if (item.empty()) continue;
    std::string upper;
    for (char ch : item) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    std::string quoted;
    if (!SB_QuoteLiteral(upper, &quoted)) continue;
    if (any) out->push_back(',');
    out->append(quoted);
    any = true;
  }
  if (!any) out->clear();
  return any;
}

namespace {

// --- the table: one row per slot ---

const DriverTraits& Traits() {
  return kSqrTraits;
}

// A catalog template by its name, as the runner takes it.
template <SqrCatalog Which>
std::string_view Template() {
  return sqr_CatalogTemplate(Which);
}

// The table-type list, pre-built (null when it holds no item).
TplArg TypeListArg(const CatCall& call) {
  std::string types;
  return sqr_TypeListSql(call.Text(4), &types) ? TplArg::Prebuilt(types) : TplArg::Null();
}

// The previous statement goes first, also when the template refuses an argument; the
// query's result shape describes the prepared result and is dropped after the call (the
// cursor outlives it: catalog slots never free it).
void Stage(void* record, const CatQuery<SqrCatalog>& query, CatStage stage) {
  auto* c = static_cast<SqrCursor*>(record);
  if (stage == CatStage::Before) {
    kSqrTraits.resetStatement(c);
    std::span<const SqrResultColumn> shape = sqr_CatalogShape(query.hook);
    c->pendingShape = shape.data();
    c->pendingShapeCount = static_cast<uint16_t>(shape.size());
    return;
  }
  c->pendingShape = nullptr;
  c->pendingShapeCount = 0;
}

#define SQR_QUERY(Which, ...)                                                  \
  {                                                                            \
    .sql = CAT_Built(Template<SqrCatalog::Which>), .args = {__VA_ARGS__},      \
    .hook = SqrCatalog::Which                                                  \
  }
#define SQR_ARGS3 CAT_Field(1), CAT_Field(2), CAT_Field(3)
#define SQR_ARGS4 SQR_ARGS3, CAT_Field(4)

// Statistics: "1" lists every index (unique 1), "0" the unique ones; SpecialColumns: "1"
// for the best row identifier (identifier type 1), "0" finds nothing.
constexpr CatRow<SqrCatalog> kCatalogRows[] = {
    {.slot = DriverSlot::DDColumnPrivileges, .queries = {SQR_QUERY(ColumnPrivileges, SQR_ARGS4)}},
    {.slot = DriverSlot::DDColumns, .queries = {SQR_QUERY(Columns, SQR_ARGS4)}},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {SQR_QUERY(ForeignKeys, SQR_ARGS3, CAT_Field(4), CAT_Field(5), CAT_Field(6))}},
    {.slot = DriverSlot::DDPrimaryKeys, .queries = {SQR_QUERY(PrimaryKeys, SQR_ARGS3)}},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {SQR_QUERY(ProcedureColumns, SQR_ARGS4)}},
    {.slot = DriverSlot::DDProcedures, .queries = {SQR_QUERY(Procedures, SQR_ARGS3)}},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {SQR_QUERY(SpecialColumns, SQR_ARGS3, CAT_NumberIs(1, 1, "1", "0"))}},
    {.slot = DriverSlot::DDStatistics,
     .queries = {SQR_QUERY(Statistics, SQR_ARGS3, CAT_NumberIs(1, 1, "1", "0"))}},
    {.slot = DriverSlot::DDTablePrivileges, .queries = {SQR_QUERY(TablePrivileges, SQR_ARGS3)}},
    {.slot = DriverSlot::DDTables,
     .queries = {SQR_QUERY(Tables, SQR_ARGS3, CAT_Make(TypeListArg)), SQR_QUERY(TableQualifiers),
                 SQR_QUERY(TableOwners), SQR_QUERY(TableTypes)},
     .plan = CAT_PlanTableLists},
};

}  // namespace

// Null argument records are refused on the cursor, as any null argument is.
constexpr CatTable<SqrCatalog> kSqrCatalog{
    .traits = Traits, .rows = kCatalogRows, .stage = Stage, .postNullRecord = true};
static_assert(CAT_TableValid(kSqrCatalog));

}  // namespace vtr
