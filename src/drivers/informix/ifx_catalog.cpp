// ifx_catalog.cpp - the Informix catalog operations (slots 25-34), rows of one catalog table
// (kRows) that the skeleton's runner runs: each expands a template over the system catalog
// ("informix".SYSTABLES and its neighbours) with the call's arguments, changes the
// descriptions of some result columns and installs a row hook that corrects every fetched
// row.
//
// Arguments: an owner loses one pair of enclosing single quotes (only a text of at least
// two characters that begins and ends with one), names are lower-cased where the catalog
// keeps them so (not for foreign keys), a table-type list is upper-cased; every argument
// stands inside a literal of its template, where TPL_Expand doubles its quotes. In an ANSI
// database owners are handed out between single quotes, so the client can give them back.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/informix/ifx_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

constexpr const char* kTables = "\"informix\".SYSTABLES";

// Builders of readable templates (TPL_Build): <@1 n@> argument n; sections with labels.
struct Tpl {
  std::string text;
  int label = 1;
  Tpl& operator<<(const std::string& s) {
    text += s;
    return *this;
  }
  static std::string Arg(int n) { return "<@1 " + std::to_string(n) + "@>"; }
  // Nothing for an empty argument n; a LIKE for a pattern, else an equality; then AND.
  Tpl& Pattern(const std::string& column, int n) {
    std::string l = std::to_string(label++);
    text += "<@2 " + l + " 3 " + std::to_string(n) + "@>" + column + " LIKE '" + Arg(n) +
            "' AND <@3 " + l + " 2 " + std::to_string(n) + "@>" + column + " = '" + Arg(n) +
            "' AND <@5 " + l + "@>";
    return *this;
  }
  Tpl& Equal(const std::string& column, int n, const char* andWord = "AND") {
    std::string l = std::to_string(label++);
    text += "<@2 " + l + " 2 " + std::to_string(n) + "@>" + column + " = '" + Arg(n) + "' " +
            andWord + " <@5 " + l + "@>";
    return *this;
  }
  Tpl& If(int n, const std::string& inner, int condition = 2) {
    std::string l = std::to_string(label++);
    text += "<@2 " + l + " " + std::to_string(condition) + " " + std::to_string(n) + "@>" +
            inner + "<@5 " + l + "@>";
    return *this;
  }
  std::string Built() const {
    std::string out;
    return TPL_Build(text, &out) ? out : std::string();
  }
};

std::string Text(const char* s) {
  return s != nullptr ? s : "";
}
std::string Lower(const char* s) {
  std::string t = Text(s);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}
// One pair of enclosing quotes off an owner.
std::string Owner(const char* s) {
  std::string t = Text(s);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  return t;
}

std::string CellText(const RowSet* rows, uint16_t r, uint16_t k) {
  if (k >= rows->columnsAllocated || RS_IsNull(rows, r, k)) return "";
  const RowSetColumn& col = rows->columns[k];
  if (col.type != CT_CSTRING) return "";
  const char* cell = reinterpret_cast<const char*>(RS_Cell(rows, r, k));
  return std::string(cell, strnlen(cell, col.width));
}
int64_t CellInt(const RowSet* rows, uint16_t r, uint16_t k) {
  int64_t v = 0;
  return RS_GetInt(rows, r, k, &v) ? v : 0;
}
void SetNull(RowSet* rows, uint16_t r, uint16_t k) {
  if (k < rows->columnsAllocated) RS_SetNull(rows, r, k);
}
// Owner display: in an ANSI database the owner between single quotes.
void OwnerDisplay(RowSet* rows, uint16_t r, uint16_t k) {
  if (!inf_State().ansiMode || RS_IsNull(rows, r, k)) return;
  std::string quoted = "'" + CellText(rows, r, k) + "'";
  RS_SetString(rows, r, k, quoted.c_str());
}

// The table classification of a row: owner column o, name n, TABTYPE column t.
void TableType(RowSet* rows, uint16_t r, uint16_t o, uint16_t n, uint16_t t) {
  std::string type = CellText(rows, r, t);
  char letter = type.empty() ? ' ' : type[0];
  std::string owner = CellText(rows, r, o), name = CellText(rows, r, n);
  std::string out;
  if (name.compare(0, 3, "sys") == 0 && owner.compare(0, 8, "informix") == 0) {
    out = "SYSTEM ";
    if (inf_State().settings.systemViewsAsTables && letter == 'V') letter = 'T';
  }
  if (letter == 'P' || letter == 'S')
    out = "SYNONYM";
  else if (letter == 'T')
    out += "TABLE";
  else if (letter == 'V')
    out += "VIEW";
  else
    out = type;
  RS_SetString(rows, r, t, out.c_str());
}

// The eight (or k) SELECTs of a key or index query: body(k, first) joined by UNION.
template <class F>
std::string Union(int count, const char* unionWord, F body) {
  std::string out;
  for (int k = 1; k <= count; ++k) {
    if (k > 1) out += std::string(" ") + unionWord + " ";
    out += body(k, k == 1);
  }
  return out;
}

// --- hooks ---

bool TablesHook(InfCursor*, RowSet* rows, uint16_t r) {
  SetNull(rows, r, 0);
  TableType(rows, r, 1, 2, 3);
  OwnerDisplay(rows, r, 1);
  return true;
}
bool QualifierListHook(InfCursor*, RowSet* rows, uint16_t r) {
  for (uint16_t k = 1; k <= 4; ++k) SetNull(rows, r, k);
  return true;
}
bool OwnerListHook(InfCursor*, RowSet* rows, uint16_t r) {
  for (uint16_t k : {0, 2, 3, 4}) SetNull(rows, r, k);
  OwnerDisplay(rows, r, 1);
  return true;
}
bool TypeListHook(InfCursor*, RowSet* rows, uint16_t r) {
  TableType(rows, r, 1, 2, 3);
  for (uint16_t k : {0, 1, 2, 4}) SetNull(rows, r, k);
  return true;
}
bool OwnerHook(InfCursor*, RowSet* rows, uint16_t r) {
  SetNull(rows, r, 0);
  OwnerDisplay(rows, r, 1);
  return true;
}

// The column type table into columns dataType .. of a row (type code at precision, length).
void ApplyType(RowSet* rows, uint16_t r, uint16_t dataType, uint16_t typeName,
               uint16_t precision, uint16_t length, uint16_t scale, int radix, int nullable) {
  InfCatalogType t = inf_ColumnType(static_cast<int32_t>(CellInt(rows, r, precision)),
                                    static_cast<int32_t>(CellInt(rows, r, length)));
  if (!t.known) return;
  RS_SetInt(rows, r, dataType, t.sqlType);
  RS_SetString(rows, r, typeName, t.name);
  RS_SetInt(rows, r, precision, t.precision);
  RS_SetInt(rows, r, length, t.length);
  if (t.scale >= 0)
    RS_SetInt(rows, r, scale, t.scale);
  else
    SetNull(rows, r, scale);
  if (radix >= 0) {
    if (t.radix >= 0)
      RS_SetInt(rows, r, static_cast<uint16_t>(radix), t.radix);
    else
      SetNull(rows, r, static_cast<uint16_t>(radix));
  }
  if (nullable >= 0) RS_SetInt(rows, r, static_cast<uint16_t>(nullable), t.nullable ? 1 : 0);
}

bool ColumnsHook(InfCursor*, RowSet* rows, uint16_t r) {
  SetNull(rows, r, 0);
  OwnerDisplay(rows, r, 1);
  ApplyType(rows, r, 4, 5, 6, 7, 8, 9, 10);
  return true;
}
bool ForeignKeysHook(InfCursor*, RowSet* rows, uint16_t r) {
  for (uint16_t k : {0, 4, 9, 10}) SetNull(rows, r, k);
  OwnerDisplay(rows, r, 1);
  OwnerDisplay(rows, r, 5);
  return true;
}
bool SpecialColumnsHook(InfCursor* c, RowSet* rows, uint16_t r) {
  ApplyType(rows, r, 2, 3, 4, 5, 6, -1, -1);
  ++c->catalogRow;
  return CellInt(rows, r, 8) == c->catalogRow;
}
bool StatisticsHook(InfCursor*, RowSet* rows, uint16_t r) {
  SetNull(rows, r, 0);
  OwnerDisplay(rows, r, 1);
  std::string type = CellText(rows, r, 12);
  if (!type.empty() && type[0] == 'U') RS_SetInt(rows, r, 3, 0);
  return true;
}
bool ProceduresHook(InfCursor*, RowSet* rows, uint16_t r) {
  SetNull(rows, r, 0);
  SetNull(rows, r, 6);
  OwnerDisplay(rows, r, 1);
  return true;
}

std::string TablesSql() {
  Tpl t;
  const std::string from = std::string(" FROM ") + kTables + " WHERE ";
  const std::string common = "TABNAME <> \" VERSION\" and TABTYPE <> \" \" ";
  auto tests = [&t]() {
    t.Pattern("OWNER", 2).Pattern("TABNAME", 3);
  };
  int l5 = 200, l6 = 201, l4 = 202;
  t << "<@2 " << std::to_string(l5) << " 2 5@>";
  t << "SELECT \"\" AS TABLE_QUALIFIER, OWNER AS TABLE_OWNER, TABNAME AS TABLE_NAME, TABTYPE AS "
       "TABLE_TYPE, \"\" AS REMARKS" << from;
  tests();
  t << "TABTYPE = 'T' AND " << common << "AND OWNER = \"informix\" AND TABNAME[1,3] = \"sys\" UNION ";
  t << "<@5 " << std::to_string(l5) << "@>";
  t << "<@2 " << std::to_string(l6) << " 2 6@>";
  t << "SELECT \"\" , OWNER , TABNAME , TABTYPE , \"\"" << from;
  tests();
  t << "TABTYPE = 'V' AND " << common << "AND OWNER = \"informix\" AND TABNAME[1,3] = \"sys\" UNION ";
  t << "<@5 " << std::to_string(l6) << "@>";
  t << "SELECT \"\" , OWNER , TABNAME , TABTYPE , \"\"" << from;
  tests();
  t << "<@2 " << std::to_string(l4) << " 2 4@>TABTYPE IN (" << Tpl::Arg(4) << ") AND <@4 "
    << std::to_string(l4) << "@>1 = 0 AND <@5 " << std::to_string(l4) << "@>";
  t << common << "and TABNAME[1,3] <> \"sys\" ORDER BY 2, 3";
  return t.Built();
}

std::string ListSql(int which) {
  Tpl t;
  const std::string from = std::string(" FROM ") + kTables +
                           " WHERE TABNAME <> \" VERSION\" and TABTYPE <> \" \"";
  if (which == 0) {
    t << "SELECT distinct \"\" AS TABLE_QUALIFIER, \"\" AS TABLE_OWNER, \"\" AS TABLE_NAME, \"\" "
         "AS TABLE_TYPE, \"\" AS REMARKS" << from << " AND 0=1";
  } else if (which == 1) {
    t << "SELECT distinct \"\" AS TABLE_QUALIFIER, OWNER AS TABLE_OWNER, \"\" AS TABLE_NAME, \"\" "
         "AS TABLE_TYPE, \"\" AS REMARKS" << from << " ORDER BY 2";
  } else {
    t << "SELECT distinct \"\" AS TABLE_QUALIFIER, \"\" AS TABLE_OWNER, \"\" AS TABLE_NAME, "
         "tabtype AS TABLE_TYPE, \"\" AS REMARKS" << from << " UNION SELECT distinct \"\", owner, "
         "tabname[1,3], <@2 1 2 1@>\"T\"<@4 1@>tabtype<@5 1@>, \"\"" << from
      << " and owner=\"informix\" and tabname[1,3]=\"sys\" and (tabtype=\"T\" or tabtype=\"V\") "
         "ORDER BY 4";
  }
  return t.Built();
}

// --- the templates, each built once ---

// One column of a SELECT list: its expression and the name the first SELECT of a UNION
// gives it (null: none).
struct Column {
  std::string expr;
  const char* name;
};
// "(SELECT e1 AS N1, e2 AS N2..." for the first SELECT of a UNION, "(SELECT e1, e2..." for
// the others; select and as in the template's own case.
std::string SelectList(bool first, const char* select, const char* as,
                       std::initializer_list<Column> columns) {
  std::string out = std::string("(") + select + " ";
  bool comma = false;
  for (const Column& c : columns) {
    if (comma) out += ", ";
    out += c.expr;
    if (first && c.name != nullptr) out += std::string(" ") + as + " " + c.name;
    comma = true;
  }
  return out;
}
// The count SELECTs of a key or index query joined by unionWord, then tail: part(sql, n,
// first) writes the SELECT of key column n; its sections are labelled from 1 + n * step.
template <class F>
std::string KeyUnion(int count, const char* unionWord, int step, const char* tail, F part) {
  Tpl t;
  t << Union(count, unionWord, [&](int k, bool first) {
    Tpl sql;
    sql.label = t.label + k * step;
    part(sql, std::to_string(k), first);
    return sql.text;
  });
  t << tail;
  return t.Built();
}

std::string ColumnsSql() {
  Tpl t;
  t << "SELECT \"\" AS TABLE_QUALIFIER, T.OWNER AS TABLE_OWNER, T.TABNAME AS TABLE_NAME, "
       "C.COLNAME AS COLUMN_NAME, 0 AS DATA_TYPE, \"\" AS TYPE_NAME, C.COLTYPE AS PRECISION, "
       "C.COLLENGTH AS LENGTH, 0 AS SCALE, 10 AS RADIX, 0 AS NULLABLE, \"\" AS REMARKS, "
       "C.COLNO AS POSITION FROM \"informix\".SYSTABLES T, \"informix\".SYSCOLUMNS C WHERE ";
  t.Pattern("T.OWNER", 2).Pattern("T.TABNAME", 3).Pattern("C.COLNAME", 4);
  t << "T.TABID = C.TABID ORDER BY 2, 3, 13";
  return t.Built();
}

std::string PrimaryKeysSql() {
  return KeyUnion(8, "UNION", 4, " ORDER BY 2,3,5", [](Tpl& p, const std::string& n, bool first) {
    p << SelectList(first, "SELECT", "AS",
                    {{"\"\"", "TABLE_QUALIFIER"}, {"T.OWNER", "TABLE_OWNER"},
                     {"T.TABNAME", "TABLE_NAME"}, {"C.COLNAME", "COLUMN_NAME"}, {n, "KEY_SEQ"}})
      << " FROM \"informix\".SYSTABLES T, \"informix\".SYSCOLUMNS C, \"informix\".SYSINDEXES "
         "I, \"informix\".SYSCONSTRAINTS O WHERE ";
    p.Equal("T.OWNER", 2).Equal("T.TABNAME", 3);
    p << "I.TABID = T.TABID AND I.IDXNAME = O.IDXNAME AND O.TABID = T.TABID AND "
         "O.CONSTRTYPE = 'P' AND C.TABID = T.TABID AND C.COLNO = I.PART" + n + ")";
  });
}

// The two rules are selected as 0, not as empty texts: their columns are small integers, and
// the database refuses to read an empty text as one (-1213); the hook makes them NULL.
std::string ForeignKeysSql() {
  return KeyUnion(4, "union", 8, " order by 2,3,9", [](Tpl& p, const std::string& n, bool first) {
    p << SelectList(first, "select", "as",
                    {{"\"\"", "PKTABLE_QUALIFIER"}, {"tp.owner", "PKTABLE_OWNER"},
                     {"tp.tabname", "PKTABLE_NAME"}, {"lp.colname", "PKCOLUMN_NAME"},
                     {"\"\"", "FKTABLE_QUALIFIER"}, {"tf.owner", "FKTABLE_OWNER"},
                     {"tf.tabname", "FKTABLE_NAME"}, {"lf.colname", "FKCOLUMN_NAME"},
                     {n, "KEY_SEQ"}, {"0", "UPDATE_RULE"}, {"0", "DELETE_RULE"}})
      << " from \"informix\".systables tp, \"informix\".systables tf, "
         "\"informix\".sysreferences r, \"informix\".sysconstraints cp, "
         "\"informix\".sysconstraints cf, \"informix\".sysindexes xp, \"informix\".sysindexes "
         "xf, \"informix\".syscolumns lp, \"informix\".syscolumns lf where ";
    p.Equal("tp.owner", 2, "and").Equal("tf.owner", 5, "and");
    p.Equal("tp.tabname", 3, "and").Equal("tf.tabname", 6, "and");
    p << "tp.tabid = r.ptabid and cf.constrid = r.constrid and cp.constrid = r.primary "
         "and tf.tabid = cf.tabid and xf.tabid = cf.tabid and xf.owner = cf.owner and "
         "xf.idxname = cf.idxname and xp.tabid = cp.tabid and xp.owner = cp.owner and "
         "xp.idxname = cp.idxname and lp.tabid = cp.tabid and lp.colno = xp.part" + n +
             " and lf.tabid = cf.tabid and lf.colno = xf.part" + n + ")";
  });
}

std::string BestRowSql() {
  return KeyUnion(8, "union", 4, " order by 8, 9", [](Tpl& p, const std::string& n, bool first) {
    p << SelectList(first, "select", "as",
                    {{"3", "SCOPE"}, {"c.colname", "COLUMN_NAME"}, {"0", "DATA_TYPE"},
                     {"\"\"", "TYPE_NAME"}, {"c.coltype", "PRECISION"},
                     {"c.collength", "LENGTH"}, {"0", "SCALE"}, {"i.idxname", "NAME"},
                     {n, "POSITION"}})
      << " from \"informix\".systables t, \"informix\".syscolumns c, \"informix\".sysindexes "
         "i where ";
    p.Equal("t.owner", 2, "and");
    p << "t.tabname = '" + Tpl::Arg(3) + "' and ";
    p.If(4, "c.coltype >= 256 and ");
    p << "t.tabid = c.tabid and t.tabid = i.tabid and i.idxtype = 'U' and c.colno = i.part" + n +
             ")";
  });
}

std::string NoSpecialColumnsSql() {
  Tpl t;
  t << "select 0 AS SCOPE, \"\" AS COLUMN_NAME, 0 AS DATA_TYPE, \"\" AS TYPE_NAME, 0 AS "
       "PRECISION, 0 AS LENGTH, 0 AS SCALE from \"informix\".SYSUSERS having 0=1";
  return t.Built();
}

std::string StatisticsSql() {
  auto part = [](Tpl& p, const std::string& n, bool first) {
    p << SelectList(first, "SELECT", "AS",
                    {{"\"\"", "TABLE_QUALIFIER"}, {"T.OWNER", "TABLE_OWNER"},
                     {"T.TABNAME", "TABLE_NAME"}, {"1", "NON_UNIQUE"},
                     {"I.OWNER", "INDEX_QUALIFIER"}, {"I.IDXNAME", "INDEX_NAME"}, {"3", "TYPE"},
                     {n, "SEQ_IN_INDEX"},
                     {"C.COLNAME", "COLUMN_NAME"}, {"\"A\"", "COLLATION"}, {"0", "CARDINALITY"},
                     {"0", "PAGES"}, {"I.IDXTYPE", "NON_UNIQUE"}})
      << " FROM \"informix\".SYSTABLES T, \"informix\".SYSCOLUMNS C, \"informix\".SYSINDEXES "
         "I WHERE ";
    p.Equal("T.OWNER", 2).Equal("T.TABNAME", 3);
    p.If(4, "I.IDXTYPE = 'U' AND ");
    p << "C.TABID = T.TABID AND I.TABID = T.TABID AND C.COLNO = I.PART" + n + ")";
  };
  return KeyUnion(8, "UNION", 4, " ORDER BY 13,5,6,8", part);
}

std::string TablePrivilegesSql() {
  const struct {
    const char* name;
    const char* no;
    const char* yes;
  } rows[] = {{"SELECT", "s%", "S%"},     {"INSERT", "%i%", "%I%"}, {"DELETE", "%d%", "%D%"},
              {"UPDATE", "%u%", "%U%"},   {"REFERENCES", "%r%", "%R%"},
              {"INDEX", "%x%", "%X%"},    {"ALTER", "%a%", "%A%"}};
  Tpl t;
  bool first = true;
  for (const auto& p : rows) {
    for (int grantable = 0; grantable < 2; ++grantable) {
      if (!first) t << " UNION ";
      t << SelectList(first, "SELECT", "AS",
                      {{"\"\"", "TABLE_QUALIFIER"}, {"T.OWNER", "TABLE_OWNER"},
                       {"T.TABNAME", "TABLE_NAME"}, {"A.GRANTOR", nullptr}, {"A.GRANTEE", nullptr},
                       {std::string("\"") + p.name + "\"", "PRIVILEGE"},
                       {grantable ? "\"YES\"" : "\"NO\"", "IS_GRANTABLE"}})
        << " FROM \"informix\".SYSTABAUTH A, \"informix\".SYSTABLES T WHERE ";
      t.Pattern("T.OWNER", 2).Pattern("T.TABNAME", 3);
      t << "A.TABID = T.TABID AND A.TABAUTH LIKE '" << (grantable ? p.yes : p.no) << "')";
      first = false;
    }
  }
  t << " ORDER BY 2,3,6";
  return t.Built();
}

std::string ProceduresSql() {
  Tpl t;
  t << "select \"\" as PROCEDURE_QUAL, p.owner as PROCEDURE_OWNER, p.procname as "
       "PROCEDURE_NAME, p.numargs as NUM_INPUT_PARAMS, -1 as NUM_OUTPUT_PARAMS, -1 as "
       "NUM_RESULT_SETS, \"\" as REMARKS from \"informix\".sysprocedures p where ";
  t.Pattern("p.owner", 2).Pattern("p.procname", 3);
  t << "1 = 1 order by 2, 3";
  return t.Built();
}

const char kColumnPrivilegesSql[] =
    "SELECT \"\" AS TABLE_QUALIFIER, \"\" AS TABLE_OWNER, \"\" AS TABLE_NAME, \"\" AS "
      "COLUMN_NAME, \"\" AS GRANTOR, \"\" AS GRANTEE, \"\" AS PRIVILEGE, \"\" AS IS_GRANTABLE "
      "FROM \"informix\".SYSUSERS HAVING 0=1";
const char kProcedureColumnsSql[] =
    "SELECT \"\" AS PROCEDURE_QUAL, \"\" AS PROCEDURE_OWNER, \"\" AS PROCEDURE_NAME, \"\" AS "
      "COLUMN_NAME, \"\" AS COLUMN_TYPE, 0 AS DATA_TYPE, \"\" AS TYPE_NAME, \"\" AS PRECISION, 0 "
      "AS LENGTH, 0 AS SCALE, 0 AS RADIX, \"\" AS NULLABLE, \"\" AS REMARKS FROM "
      "\"informix\".SYSUSERS HAVING 0=1";

std::string QualifierListSql() {
  return ListSql(0);
}
std::string OwnerListSql() {
  return ListSql(1);
}
std::string TypeListSql() {
  return ListSql(2);
}

// A template built once, as the runner takes it.
template <std::string (*Make)()>
std::string_view Once() {
  static const std::string built = Make();
  return built;
}

// --- arguments ---

TplArg TextArg(const char* s) {
  return TplArg::Of(Text(s));
}
TplArg OwnerArg(const char* s) {
  return TplArg::Of(Owner(s));
}
TplArg LowerArg(const char* s) {
  return TplArg::Of(Lower(s));
}

// DDTables: a "%" argument asks for a list (qualifiers, owners or table types) and must be
// the only argument given, never the name; else the tables query.
ErrorCode PlanTables(CatCall& call) {
  int given = 0, percent = 0, which = -1;
  for (int i = 0; i < 4; ++i) {
    const char* text = call.Text(i + 1);
    if (text != nullptr && text[0] != '\0') ++given;
    if (text != nullptr && std::strcmp(text, "%") == 0) {
      ++percent;
      which = i;
    }
  }
  if (percent == 0) return ERR_SUCCESS;
  if (given != 1 || which == 2) return CAT_Refuse(call, ERR_S1009);
  call.query = which == 0 ? 1 : which == 1 ? 2 : 3;
  return ERR_SUCCESS;
}

// The tables query's type list (items read with or without their quotes) as TABTYPE
// letters, and whether system tables and system views are asked for; no list asks for
// tables and views, system ones included.
struct TypeChoice {
  std::string types;
  bool systemTables = true;
  bool systemViews = true;
};
TypeChoice ChooseTypes(const char* list) {
  TypeChoice c;
  if (list == nullptr || list[0] == '\0') {
    c.types = "'T','V'";
    return c;
  }
  std::vector<std::string> parts;
  if (CAT_TypeListed(list, "TABLE")) parts.push_back("'T'");
  if (CAT_TypeListed(list, "VIEW")) parts.push_back("'V'");
  if (CAT_TypeListed(list, "SYNONYM")) parts.push_back("'P','S'");
  for (size_t i = 0; i < parts.size(); ++i) c.types += (i ? "," : "") + parts[i];
  c.systemTables = CAT_TypeListed(list, "SYSTEM TABLE");
  c.systemViews = CAT_TypeListed(list, "SYSTEM VIEW");
  return c;
}
TplArg TypesArg(const CatCall& call) {
  return TplArg::Prebuilt(ChooseTypes(call.Text(4)).types);
}
TplArg SystemTablesArg(const CatCall& call) {
  return TplArg::Of(ChooseTypes(call.Text(4)).systemTables ? "Y" : "");
}
TplArg SystemViewsArg(const CatCall& call) {
  return TplArg::Of(ChooseTypes(call.Text(4)).systemViews ? "Y" : "");
}
// The type list's system tables and views read as tables when SYSTEM_VIEWS_AS_TABLES is on.
TplArg ViewsAsTablesArg(const CatCall&) {
  return TplArg::Of(inf_State().settings.systemViewsAsTables ? "Y" : "");
}

// --- the table: one row per slot ---

// The row hook goes on the cursor with its row counter at 0.
void Stage(void* record, const CatQuery<InfRowHook>& query, CatStage stage) {
  if (stage != CatStage::Ran) return;
  auto* c = static_cast<InfCursor*>(record);
  c->rowHook = query.hook;
  c->catalogRow = 0;
}
// The hidden columns of a result may be retyped too.
uint16_t ColumnLimit(void* record) {
  return static_cast<InfCursor*>(record)->columnCount;
}

constexpr CatColumn Txt(uint16_t column, uint32_t width) {
  return CAT_TextColumn(column, 12, CT_CSTRING, width);
}

#define IFX_ARGS3 CAT_Field(1, TextArg), CAT_Field(2, OwnerArg), CAT_Field(3, LowerArg)
#define IFX_SPECIAL_COLUMNS                                                                    \
  {CAT_Smallint(1), CAT_Smallint(3), Txt(4, 16),      CAT_Integer(5),                          \
   CAT_Integer(6),  CAT_Smallint(7), CAT_Smallint(9)}
#define IFX_LIST_COLUMNS {Txt(1, 2), Txt(2, 32), Txt(3, 32), Txt(4, 32), Txt(5, 2)}

constexpr CatRow<InfRowHook> kRows[] = {
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql(kColumnPrivilegesSql)}}},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Built(Once<ColumnsSql>),
                  .args = {IFX_ARGS3, CAT_Field(4, LowerArg)},
                  .columns = {Txt(2, 32), CAT_Smallint(5), Txt(6, 32), CAT_Integer(7),
                              CAT_Integer(8), CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11)},
                  .hook = ColumnsHook}}},
    // Foreign-key names are compared as given.
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Built(Once<ForeignKeysSql>),
                  .args = {CAT_Field(1, TextArg), CAT_Field(2, OwnerArg), CAT_Field(3, TextArg),
                           CAT_Field(4, TextArg), CAT_Field(5, OwnerArg), CAT_Field(6, TextArg)},
                  .columns = {Txt(1, 32), Txt(5, 32), CAT_Smallint(9), CAT_Smallint(10),
                              CAT_Smallint(11)},
                  .hook = ForeignKeysHook}}},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Built(Once<PrimaryKeysSql>),
                  .args = {IFX_ARGS3},
                  .columns = {Txt(2, 32), CAT_Smallint(5)},
                  .hook = OwnerHook}}},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql(kProcedureColumnsSql),
                  .columns = {CAT_Smallint(5), CAT_Smallint(6), CAT_Integer(8), CAT_Integer(9),
                              CAT_Smallint(10), CAT_Smallint(11), CAT_Smallint(12)}}}},
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Built(Once<ProceduresSql>),
                  .args = {IFX_ARGS3},
                  .columns = {Txt(2, 32), CAT_Smallint(4), CAT_Smallint(5), CAT_Smallint(6)},
                  .hook = ProceduresHook}}},
    // The best row identifier is a unique index's columns; other kinds find none.
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Built(Once<BestRowSql>),
                  .args = {IFX_ARGS3, CAT_NumberIs(3, 0, "N")},
                  .columns = IFX_SPECIAL_COLUMNS,
                  .hook = SpecialColumnsHook},
                 {.sql = CAT_Built(Once<NoSpecialColumnsSql>),
                  .args = {IFX_ARGS3, CAT_NumberIs(3, 0, "N")},
                  .columns = IFX_SPECIAL_COLUMNS}},
     .plan = [](CatCall& call) {
       call.query = call.Number(1) == 1 ? 0 : 1;
       return ERR_SUCCESS;
     }},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Built(Once<StatisticsSql>),
                  .args = {IFX_ARGS3, CAT_NumberIs(1, 0, "U")},
                  .columns = {Txt(2, 32), CAT_Smallint(4), CAT_Smallint(7), CAT_Smallint(8),
                              CAT_Smallint(11), CAT_Integer(12)},
                  .hook = StatisticsHook}}},
    // PRIVILEGE and IS_GRANTABLE are widened: the first select's "SELECT" would cut
    // REFERENCES to "REFEREN", its "NO" leave room for "YE" only.
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Built(Once<TablePrivilegesSql>),
                  .args = {IFX_ARGS3},
                  .columns = {Txt(2, 32), Txt(6, 10), Txt(7, 3)},
                  .hook = OwnerHook}}},
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Built(Once<TablesSql>),
                  .args = {IFX_ARGS3, CAT_Make(TypesArg), CAT_Make(SystemTablesArg),
                           CAT_Make(SystemViewsArg)},
                  .columns = {Txt(2, 32), Txt(4, 32)},
                  .hook = TablesHook},
                 {.sql = CAT_Built(Once<QualifierListSql>),
                  .columns = IFX_LIST_COLUMNS,
                  .hook = QualifierListHook},
                 {.sql = CAT_Built(Once<OwnerListSql>),
                  .columns = IFX_LIST_COLUMNS,
                  .hook = OwnerListHook},
                 {.sql = CAT_Built(Once<TypeListSql>),
                  .args = {CAT_Make(ViewsAsTablesArg)},
                  .columns = IFX_LIST_COLUMNS,
                  .hook = TypeListHook}},
     .plan = PlanTables},
};

}  // namespace

// A catalog query's hidden columns (POSITION and the like) may be retyped as well.
constexpr CatTable<InfRowHook> kInfCatalog{
    .traits = inf_Traits, .rows = kRows, .stage = Stage, .columnLimit = ColumnLimit};
static_assert(CAT_TableValid(kInfCatalog));

}  // namespace vtr
