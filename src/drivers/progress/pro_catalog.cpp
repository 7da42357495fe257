// pro_catalog.cpp - the Progress driver's ten catalog operations: SELECTs over the schema
// tables _File, _Field, _Index and _Index-Field of the connection's database, each with a row
// callback that corrects the fetched rows, and five empty results of the right shape.
//
// Owner and table texts enter the queries only inside quoted literals with their quotes
// doubled; an owner used as a schema prefix must be a name of letters, digits, "_" and "-"
// that starts with a letter or "_" and holds no "--" (which would end the query's text as a
// comment), else the result is empty (the query runs with a false condition on the
// connection's own schema tables). The slots are rows of one catalog table (kRows) that the
// skeleton's runner runs (CAT_Run); the queries are the driver's own to run.
#include <strings.h>

#include <cstring>
#include <string>

#include "drivers/progress/pro_internal.h"

namespace vtr {
namespace {

// Copies s with each single quote doubled, so O'Neil becomes O''Neil. The surrounding quotes are
// left to the caller, and a null pointer gives an empty text.
std::string Lit(const char* s) {
  std::string out;
  for (const char* p = s ? s : ""; *p; ++p) {
    out += *p;
    if (*p == '\'') out += '\'';
  }
  return out;
}

// Guards the text that CatalogOwner puts unquoted in front of the schema table names, where
// doubling quotes would be no protection.
bool NameText(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  if (s.find("--") != std::string::npos) return false;
  // The cast matters because the ctype functions are undefined for negative values, which a plain
  // char above 127 may be.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// The owner text and the schema prefix of the queries.
struct Owner {
  std::string text;    // for the TABLE_OWNER literal
  std::string prefix;  // "<owner>." or ""
  bool valid = true;
};
// A non-empty qualifier wins over the owner, and the connection's runtimeName stands in when both
// are missing. A text that is no valid name stays in text for the output literal, while prefix
// falls back to runtimeName so that the query still parses. Callers must test valid and add a
// false condition themselves.
Owner CatalogOwner(const ProConn* conn, const char* qualifier, const char* owner) {
  Owner o;
  if (qualifier != nullptr && qualifier[0] != '\0')
    o.text = qualifier;
  else if (owner != nullptr && owner[0] != '\0')
    o.text = owner;
  else
    o.text = conn->runtimeName;
  // Reached only when runtimeName is empty as well. The prefix then stays empty, without a lone
  // dot, and the queries name the schema tables unqualified.
  if (o.text.empty()) return o;
  o.valid = NameText(o.text);
  o.prefix = (o.valid ? o.text : conn->runtimeName) + ".";
  return o;
}

// An exact name is compared directly and is not limited by _File-Number, so it can find a table
// that the pattern and list forms leave out.
std::string TableCondition(const char* table) {
  std::string p;
  switch (pro_CanDoPattern(table, p)) {
    case 0: return "_File-name = '" + Lit(p.c_str()) + "'";
    case 1: return "_File-Number > 0 and can-do('" + Lit(p.c_str()) + "', _File-Name)";
    default: return "_File-Number > 0";
  }
}

// Array fields (_Extent above 0) are left out of lists and patterns but are still found when asked
// for by exact name.
std::string ColumnCondition(const char* column) {
  std::string p;
  switch (pro_CanDoPattern(column, p)) {
    case 0: return "_Field-Name = '" + Lit(p.c_str()) + "'";
    case 1: return "_Extent = 0 and can-do('" + Lit(p.c_str()) + "', _Field-Name)";
    default: return "_Extent = 0";
  }
}

// Reads a cell as a number, with 0 for NULL or for a value that cannot be read, so callbacks need
// no separate test. Columns count from 0 here, whereas the retyping entries in kRows count from 1.
int64_t Int(RowSet* rs, uint16_t row, uint16_t col) {
  int64_t v = 0;
  if (RS_IsNull(rs, row, col) || !RS_GetInt(rs, row, col, &v)) return 0;
  return v;
}
// The indicator is reset along with the value, otherwise a cell fetched as NULL would go on
// counting as NULL. The value is narrowed to 32 bits.
void SetInt(RowSet* rs, uint16_t row, uint16_t col, int64_t v) {
  RS_SetInt(rs, row, col, static_cast<int32_t>(v));
  rs->columns[col].indicators[row] = 0;
}
std::string Text(RowSet* rs, uint16_t row, uint16_t col) {
  if (RS_IsNull(rs, row, col)) return "";
  const RowSetColumn& c = rs->columns[col];
  const char* p = reinterpret_cast<const char*>(RS_Cell(rs, row, col));
  // The length is bounded by the column width because a value that fills its cell need not have a
  // terminator.
  return std::string(p, strnlen(p, c.width));
}

// The queries select ' ' for the qualifier only to give the column a character type; the value
// reported is NULL.
bool QualifierNull(ProCursor*, RowSet* rs, uint16_t row) {
  RS_SetNull(rs, row, 0);
  return true;
}

bool ColumnsRow(ProCursor*, RowSet* rs, uint16_t row) {
  RS_SetNull(rs, row, 0);
  // _Decimals can be NULL, and the scale is then reported as 0.
  if (RS_IsNull(rs, row, 8)) SetInt(rs, row, 8, 0);
  SetInt(rs, row, 10, Int(rs, row, 10) != 0 ? 1 : 0);
  // Trailing blanks go first because pro_FormatWidth counts every ordinary character as one
  // position.
  std::string format = Text(rs, row, 12);
  while (!format.empty() && format.back() == ' ') format.pop_back();
  // The type code must be read before set() runs, since set() overwrites the same column 4 with
  // the reported type.
  int32_t type = static_cast<int32_t>(Int(rs, row, 4));
  ProFormatWidth w = pro_FormatWidth(format, type);
  auto set = [&](int dataType, int64_t length, int64_t precision) {
    SetInt(rs, row, 4, dataType);
    SetInt(rs, row, 7, length);
    SetInt(rs, row, 6, precision);
  };
  // Type 1 with format x(30) becomes data type 12 with length and precision 30. Type 4 with format
  // >>>,>>9 becomes data type 4 with length 4 and precision 6. A code not listed keeps its own
  // number and the query's constants, 0 for precision and 32 for length.
  switch (type) {
    case 1: set(12, w.width, w.width); break;
    case 2: set(9, 6, 10); break;
    case 3: set(-7, 1, 1); break;
    case 4: case 7: set(4, 4, w.digits); break;
    case 5: set(8, 8, w.digits); break;
    default: break;
  }
  return true;
}

// Keeps only the columns of the first unique index. Rows come ordered index by index, so the index
// sequence equals the running row count only within the first one. With a first index of two
// fields the sequences 1, 2 match counts 1, 2; the next index starts with sequence 1 at count 3,
// and its rows stay two behind. This needs callbackRows to start at 0 and the query's order to
// stay as it is.
bool SpecialRow(ProCursor* c, RowSet* rs, uint16_t row) {
  ++c->callbackRows;
  if (Int(rs, row, 8) != c->callbackRows) return false;
  auto set = [&](int dataType, int64_t length, int64_t precision) {
    SetInt(rs, row, 2, dataType);
    SetInt(rs, row, 5, length);
    SetInt(rs, row, 4, precision);
  };
  // This query fetches no display format, so precision and length are fixed per type instead of
  // being computed by pro_FormatWidth. The column positions also differ from those in ColumnsRow.
  switch (Int(rs, row, 2)) {
    case 2: set(9, 6, 10); break;
    case 3: set(-7, 1, 1); break;
    case 4: case 7: set(4, 4, 10); break;
    case 5: set(8, 8, 15); break;
    case 1: set(12, 32, 32); break;
    default: break;
  }
  return true;
}

bool StatisticsRow(ProCursor*, RowSet* rs, uint16_t row) {
  RS_SetNull(rs, row, 0);
  RS_SetNull(rs, row, 4);
  RS_SetNull(rs, row, 11);
  // The query delivers _Unique but the column is reported as NON_UNIQUE, hence the inversion. A
  // NULL reads as 0 and so becomes 1.
  SetInt(rs, row, 3, Int(rs, row, 3) != 0 ? 0 : 1);
  // An empty or NULL cell counts as descending. The text has to be read before the cell's first
  // byte is overwritten with the letter; kRows then declares the column as one character wide.
  bool ascending = !Text(rs, row, 9).empty();
  *RS_Cell(rs, row, 9) = ascending ? 'A' : 'D';
  rs->columns[9].indicators[row] = 0;
  return true;
}

}  // namespace

// Derives the display width from a format text and, for types 4, 5 and 7, the number of digits.
// For other types digits stays 0.
ProFormatWidth pro_FormatWidth(std::string_view f, int32_t type) {
  ProFormatWidth w{0, 0};
  if (type == 3) {
    // Type 3 has a format of two alternatives, and the longer one decides: yes/no gives max(3, 2)
    // = 3. Without a slash the whole text counts.
    size_t slash = f.find('/');
    w.width = static_cast<int32_t>(slash == std::string_view::npos
                                       ? f.size()
                                       : std::max(slash, f.size() - slash - 1));
  } else {
    int32_t n = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
      bool repeatable = ch == '!' || ch == '9' || ch == 'A' || ch == 'N' || ch == 'X';
      // A repeat count such as x(30) adds 30 positions rather than the five characters written.
      if (repeatable && i + 1 < f.size() && f[i + 1] == '(') {
        size_t j = i + 2;
        int64_t count = 0;
        // The limit on count keeps the arithmetic from overflowing. For x(1000000) reading stops
        // after 100000 with a digit still next, so the test for the closing bracket fails and the
        // width becomes 0.
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j])) && count < 100000)
          count = count * 10 + (f[j++] - '0');
        if (j > i + 2) {
          if (j >= f.size() || f[j] != ')') {
            n = 0;
            break;
          }
          n += static_cast<int32_t>(count);
          // Moves to the closing bracket, and the loop's own increment then steps past it.
          i = j;
          continue;
        }
        // A bracket without digits after it is no repeat count: the letter counts as one position
        // and the bracket is handled in the next round.
        ++n;
        continue;
      }
      // The bracket or tilde and the character after it together take one position, so the second
      // one is skipped.
      if (ch == '(' || ch == '~') {
        ++n;
        ++i;
        continue;
      }
      ++n;
    }
    w.width = n;
  }
  // Applied after either way of counting, so x(1000) is reported as 255.
  if (w.width > 255) w.width = 255;
  if (type == 4 || type == 5 || type == 7) {
    // After the last dot every character counts as a digit, before it only the digit placeholders
    // do. The format ->>,>>9.99 has five before and two after, which gives 7 digits, while its
    // width is 10.
    size_t dot = f.rfind('.');
    size_t end = dot == std::string_view::npos ? f.size() : dot;
    int32_t d = dot == std::string_view::npos ? 0 : static_cast<int32_t>(f.size() - dot - 1);
    for (size_t i = 0; i < end; ++i) {
      char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
      if (ch == '>' || ch == '<' || ch == '9' || ch == 'Z') ++d;
    }
    w.digits = d;
  }
  return w;
}

// Translates a search argument with % and _ into the can-do wildcards * and a dot. Returns 0 for
// an exact name, 1 for a pattern and 2 when everything matches; TableCondition and ColumnCondition
// choose their comparison by this number. For example Cust\_% gives Cust_* and 1.
int pro_CanDoPattern(const char* argument, std::string& pattern) {
  pattern.clear();
  if (argument == nullptr || argument[0] == '\0') {
    pattern = "*";
    return 2;
  }
  int kind = 0;
  size_t len = std::strlen(argument);
  for (size_t i = 0; i < len; ++i) {
    char c = argument[i];
    // An escaped wildcard is taken literally and leaves the kind alone, so a\_b is still the exact
    // name a_b. A backslash before any other character, or at the end, is kept as it is.
    if (c == '\\' && i + 1 < len && (argument[i + 1] == '%' || argument[i + 1] == '_')) {
      pattern += argument[++i];
    } else if (c == '_') {
      pattern += '.';
      kind = kind == 2 ? 2 : 1;
    } else if (c == '%') {
      pattern += '*';
      // Only a lone % means everything. A longer text such as %% is still run as a pattern.
      kind = len == 1 ? 2 : 1;
    } else {
      // A comma forces the pattern form, because can-do reads its first argument as a
      // comma-separated list: a,b matches either name.
      if (c == ',') kind = 1;
      pattern += c;
    }
  }
  return kind;
}

// Tells whether a comma-separated list of table types includes type. A null or blank list sets no
// limit and answers true. Items are trimmed, lose one pair of single quotes and are compared
// without regard to case, so 'view', 'table' includes TABLE.
bool pro_TypeListNames(const char* list, const std::string& type) {
  if (list == nullptr) return true;
  std::string items(list);
  if (items.find_first_not_of(" \t") == std::string::npos) return true;
  size_t start = 0;
  // Equality is allowed so that an empty item after a final comma is still looked at. The last
  // item moves start to size + 1, which ends the loop.
  while (start <= items.size()) {
    size_t comma = items.find(',', start);
    if (comma == std::string::npos) comma = items.size();
    std::string item = items.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
      item = item.substr(1, item.size() - 2);
    if (strcasecmp(item.c_str(), type.c_str()) == 0) return true;
    start = comma + 1;
  }
  return false;
}

// --- the table: one row per slot ---
namespace {

ProCursor* CursorOf(const CatCall& call) {
  return static_cast<ProCursor*>(call.record);
}
// Arguments 1 and 2 are the qualifier and the owner in every query composed here; argument 3 is
// the table.
Owner OwnerOf(const CatCall& call) {
  return CatalogOwner(CursorOf(call)->conn, call.Text(1), call.Text(2));
}

// A type list without TABLE, or an invalid owner, only changes the condition to 0 = 1, so the
// caller still gets a result with the usual five columns.
ErrorCode TablesSql(CatCall& call, std::string* sql) {
  // The schema tables list kind TABLE only.
  const bool tables = pro_TypeListNames(call.Text(4), "TABLE");
  Owner o = OwnerOf(call);
  *sql = "select ' ', '" + Lit(o.text.c_str()) + "', _File-Name, 'TABLE', _Desc from " + o.prefix +
         "_File where " +
         (o.valid && tables ? TableCondition(call.Text(3)) : std::string("0 = 1")) +
         " order by _File-Name";
  return ERR_SUCCESS;
}

// The constants 0 and 32 hold the places of precision and length until ColumnsRow fills them in.
// _Format is a thirteenth column beyond the twelve names in kColumnNames and is there for
// ColumnsRow to read.
ErrorCode ColumnsSql(CatCall& call, std::string* sql) {
  Owner o = OwnerOf(call);
  *sql = "select ' ', '" + Lit(o.text.c_str()) +
         "', _File-Name, _Field-Name, _Dtype, _Data-Type, 0, 32, _Decimals, 10, not _Mandatory, "
         "_Field._Desc, _Format from " +
         o.prefix + "_File, " + o.prefix + "_Field where _Field._File-Recid = recid(_File) and " +
         (o.valid ? TableCondition(call.Text(3)) + " and " + ColumnCondition(call.Text(4))
                  : std::string("0 = 1"));
  return ERR_SUCCESS;
}

// The table is matched as an exact name, so % and _ have no special meaning here. The join through
// _Prime-Index narrows the index fields to those of the table's primary index.
ErrorCode PrimaryKeysSql(CatCall& call, std::string* sql) {
  Owner o = OwnerOf(call);
  *sql = "SELECT ' ', '" + Lit(o.text.c_str()) + "', _File-Name, _Field-Name, _Index-Seq from " +
         o.prefix + "_File, " + o.prefix + "_Field, " + o.prefix + "_Index-Field where " +
         (o.valid ? "_File-name = '" + Lit(call.Text(3)) + "'" : std::string("0 = 1")) +
         " and _Field._File-Recid = recid(_File) and _Index-field._Index-Recid = "
         "_File._Prime-Index and _Index-field._Field-Recid = recid(_Field) order by "
         "_File-name, _Index-seq";
  return ERR_SUCCESS;
}

ErrorCode SpecialColumnsSql(CatCall& call, std::string* sql) {
  // Only request kind 1 is answered from the indexes. Any other kind gets an empty result that has
  // the same nine columns, so naming and retyping work unchanged.
  if (call.Number(1) != 1) {
    *sql = "select 1, ' ', 0, ' ', 0, 0, 0, 0, 0  from _User where 0 = 1";
    return ERR_SUCCESS;
  }
  Owner o = OwnerOf(call);
  const char* t = call.Text(3);
  // A missing table name becomes a single blank, so the literal in the condition is never empty.
  std::string table = t != nullptr && t[0] != '\0' ? t : " ";
  *sql = "select 1, _Field-name, _Dtype, _Data-Type, 0, 32, _Decimals, 1, _Index-seq from " +
         o.prefix + "_File, " + o.prefix + "_Field, " + o.prefix + "_Index, " + o.prefix +
         "_Index-Field where " +
         (o.valid ? "_File-name = '" + Lit(table.c_str()) + "'" : std::string("0 = 1")) +
         " and _Field._File-Recid = recid(_File) and _Index._File-Recid = recid(_File) and "
         "_Index-Field._Index-Recid = recid(_Index) and _Index-Field._Field-Recid = "
         "recid(_Field) and _Unique order by _num-comp, _idx-num, _index-seq";
  return ERR_SUCCESS;
}

// Unique indexes come first, then those with fewer fields. The index's field count _num-comp also
// fills the CARDINALITY column.
ErrorCode StatisticsSql(CatCall& call, std::string* sql) {
  Owner o = OwnerOf(call);
  *sql = "SELECT ' ', '" + Lit(o.text.c_str()) +
         "', _File-Name, _Unique, ' ', _Index-Name, 1, _Index-Seq, _Field-Name, _Ascending, "
         "_num-comp, 1 from " +
         o.prefix + "_File, " + o.prefix + "_Field, " + o.prefix + "_Index, " + o.prefix +
         "_Index-Field where " +
         (o.valid ? "_File._File-name = '" + Lit(call.Text(3)) + "'" : std::string("0 = 1")) +
         " and _Field._File-Recid = recid(_File) and _Index._File-Recid = recid(_File) and "
         "_Index-Field._Index-Recid = recid(_Index) and _Index-Field._Field-Recid = recid(_Field) "
         "and _Index._Unique = " +
         (call.Number(1) == 0 ? "true" : "_Index._Unique") +
         " order by _Unique descending, _num-comp, _idx-num, _index-seq";
  return ERR_SUCCESS;
}

// The table-view file answers DDTables and DDColumns when the connection names one.
ErrorCode PlanTableView(CatCall& call) {
  // The number is an index into the row's queries in kRows, so the table-view entry has to stay
  // second there.
  call.query = CursorOf(call)->conn->tableViewPath.empty() ? 0 : 1;
  return ERR_SUCCESS;
}

// What a query runs with: its row callback and column names, or the table-view answer.
struct ProQuery {
  ProRowCallback callback = nullptr;
  std::span<const char* const> names;
  // When set, RunQuery calls this alone and uses neither the SQL text nor the callback and names.
  ErrorCode (*tableView)(ProCursor* c, CatalogArgs4* args) = nullptr;
};

// Every query runs as the driver's own catalog query (pro_RunCatalogQuery, its text neither
// a template nor translated by the skeleton); its columns are named, then retyped by the
// runner.
ErrorCode RunQuery(CatCall& call, const CatQuery<ProQuery>& query) {
  ProCursor* c = CursorOf(call);
  if (query.hook.tableView != nullptr) {
    // The argument record has non-const members, hence the casts. Its pointers refer to the call's
    // own texts and are not copies.
    CatalogArgs4 args{const_cast<char*>(call.Text(1)), const_cast<char*>(call.Text(2)),
                      const_cast<char*>(call.Text(3)), const_cast<char*>(call.Text(4))};
    return query.hook.tableView(c, &args);
  }
  std::string sql;
  if (query.sql.compose != nullptr) {
    // A failed composition is returned before anything is run on the cursor.
    ErrorCode rc = query.sql.compose(call, &sql);
    if (rc != ERR_SUCCESS) return rc;
  } else if (query.sql.readable != nullptr) {
    sql = query.sql.readable;
  }
  ErrorCode rc = pro_RunCatalogQuery(c, sql, query.hook.callback);
  if (rc != ERR_SUCCESS) return rc;
  // Naming comes after a successful run, and names are given by position in the select list.
  pro_NameColumns(c, query.hook.names);
  return ERR_SUCCESS;
}

// Each name array follows the order of its query's select list, and the callbacks address the same
// positions by number. A column added or moved has to change in the query, the names, the callback
// and the retyping entries of kRows together.
constexpr const char* kTableNames[] = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE",
                                       "REMARKS"};
constexpr const char* kColumnNames[] = {
    "TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
    "PRECISION",       "LENGTH",      "SCALE",      "RADIX",       "NULLABLE",  "REMARKS"};
constexpr const char* kPrimaryKeyNames[] = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                            "COLUMN_NAME", "KEY_SEQ"};
constexpr const char* kSpecialNames[] = {"SCOPE",     "COLUMN_NAME",   "DATA_TYPE",
                                         "TYPE_NAME", "PRECISION",     "LENGTH",
                                         "SCALE",     "PSEUDO_COLUMN", "SEQ_IN_INDEX"};
constexpr const char* kStatisticsNames[] = {
    "TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",  "NON_UNIQUE",
    "INDEX_QUALIFIER", "INDEX_NAME",  "TYPE",        "SEQ_IN_INDEX",
    "COLUMN_NAME",     "COLLATION",   "CARDINALITY", "PAGES"};
constexpr const char* kColumnPrivilegeNames[] = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                                 "COLUMN_NAME",     "GRANTOR",     "GRANTEE",
                                                 "PRIVILEGE",       "IS_GRANTABLE"};
// Eight texts and three numbers, matching the eight blanks and three zeros of the slot's constant
// query; columns 9 to 11 are retyped to small integers.
constexpr const char* kForeignKeyNames[] = {
    "PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME",
    "FKTABLE_QUALIFIER", "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME",
    "KEY_SEQ",           "UPDATE_RULE",   "DELETE_RULE"};
constexpr const char* kProcedureColumnNames[] = {"PROCEDURE_QUALIFIER",
                                                 "PROCEDURE_OWNER",
                                                 "PROCEDURE_NAME",
                                                 "COLUMN_NAME",
                                                 "COLUMN_TYPE",
                                                 "DATA_TYPE",
                                                 "TYPE_NAME",
                                                 "PRECISION",
                                                 "LENGTH",
                                                 "SCALE",
                                                 "RADIX",
                                                 "NULLABLE",
                                                 "REMARKS"};
// Positions 4 to 6 are the counts that kRows retypes to small integers, numbered from 1.
constexpr const char* kProcedureNames[] = {
    "PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "NUM_INPUT_PARAMS",
    "NUM_OUTPUT_PARAMS",   "NUM_RESULT_SETS", "REMARKS"};
constexpr const char* kTablePrivilegeNames[] = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                                "GRANTOR",         "GRANTEE",     "PRIVILEGE",
                                                "IS_GRANTABLE"};

// The last five slots have nothing in the schema tables: an empty result of the right
// shape, whatever was asked (a null argument record too).
constexpr CatRow<ProQuery> kRows[] = {
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Compose(TablesSql), .hook = {QualifierNull, kTableNames}},
                 {.sql = CAT_Sql(""), .hook = {.tableView = pro_TvTables}}},
     .plan = PlanTableView},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Compose(ColumnsSql),
                  .columns = {CAT_Smallint(5), CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11),
                              CAT_Integer(7), CAT_Integer(8)},
                  .hook = {ColumnsRow, kColumnNames}},
                 {.sql = CAT_Sql(""), .hook = {.tableView = pro_TvColumns}}},
     .plan = PlanTableView},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Compose(PrimaryKeysSql),
                  .columns = {CAT_Smallint(5)},
                  .hook = {QualifierNull, kPrimaryKeyNames}}}},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Compose(SpecialColumnsSql),
                  .columns = {CAT_Smallint(1), CAT_Smallint(3), CAT_Smallint(7), CAT_Smallint(8),
                              CAT_Smallint(9), CAT_Integer(5), CAT_Integer(6)},
                  .hook = {SpecialRow, kSpecialNames}}}},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Compose(StatisticsSql),
                  .columns = {CAT_Smallint(4), CAT_Smallint(7), CAT_Smallint(8), CAT_Smallint(11),
                              CAT_TextColumn(10, 12, CT_CHAR, 1)},
                  .hook = {StatisticsRow, kStatisticsNames}}}},
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql("select ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' from _User where "
                                 "false"),
                  .hook = {nullptr, kColumnPrivilegeNames}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Sql("select ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0 from "
                                 "_User where false"),
                  .columns = {CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11)},
                  .hook = {nullptr, kForeignKeyNames}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql("select ' ', ' ', ' ', ' ', 0, 0, ' ', 0, 0, 0, 0, 0, ' ' from "
                                 "_User where false"),
                  .columns = {CAT_Smallint(5), CAT_Smallint(6), CAT_Smallint(10), CAT_Smallint(11),
                              CAT_Smallint(12)},
                  .hook = {nullptr, kProcedureColumnNames}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Sql("select ' ', ' ', ' ', 0, 0, 0, ' ' from _User where false"),
                  .columns = {CAT_Smallint(4), CAT_Smallint(5), CAT_Smallint(6)},
                  .hook = {nullptr, kProcedureNames}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql("select ' ', ' ', ' ', ' ', ' ', ' ', ' ' from _User where false"),
                  .hook = {nullptr, kTablePrivilegeNames}}},
     .recordOptional = true},
};

constexpr CatTable<ProQuery> kCatalog{.traits = pro_Traits, .rows = kRows, .runQuery = RunQuery};
// Checks the table while compiling, so a row that breaks the skeleton's rules stops the build
// instead of failing at run time.
static_assert(CAT_TableValid(kCatalog));

}  // namespace

void pro_FillCatalog(DriverOps* ops) {
  CatalogOps<kCatalog>::Fill(ops);
}

}  // namespace vtr
