// ing_catalog.cpp - the OpenIngres driver's catalog operations over the standard catalogs
// (iitables, iicolumns, iiindexes, iiindex_columns, iiprocedures, iipermits) as rows of one
// catalog table (kRows) that the skeleton's runner runs, their column fixes and row hooks,
// and the search for a table's unique index (the runtime cursors C1 to C6, client names
// passed as bound values).
//
// Changes from the product's old code, each for a fault it had: names are held whole
// (32-character table and index names were cut, so the unique index was never found); a
// runtime error while counting tables or looking for the unique index is posted and answers
// 68, never "nothing found" (which named the storage key as the row identifier).
#include <cstring>
#include <string>
#include <vector>

#include "drivers/ingres/ing_internal.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Builds one optional filter on column X from argument N: a pattern goes to the like arm, where a
// set holding one blank and a % are added so that the blanks padding the stored name match too; a
// plain name is compared with =. The trailing "and" is inside the optional part, so a filter that
// is left out leaves no loose "and", but a statement using this must put a further condition after
// it. X must be a string literal, since the pieces are joined by the compiler; N is turned into
// text.
#define ING_CMP(X, N)                                                                     \
  "<@2 1 2 " #N "@> <@2 2 3 " #N "@> " X " like '<@1 " #N "@>\\[ \\]%' escape '\\' and " \
  "<@4 2@> " X " = '<@1 " #N "@>' and <@5 2@> <@5 1@> "
// The same filter with its keywords in capitals, for kColumns; a change to the template marks of
// one belongs in the other.
#define ING_CMP_CAPS(X, N)                                                                \
  "<@2 1 2 " #N "@> <@2 2 3 " #N "@> " X " LIKE '<@1 " #N "@>\\[ \\]%' ESCAPE '\\' AND " \
  "<@4 2@> " X " = '<@1 " #N "@>' AND <@5 2@> <@5 1@> "

// The literals only give the empty answer its column names and types; the condition on '$$' is
// there to match no table.
const char kColumnPrivileges[] =
    " select ' ' as table_qualifier, ' ' as table_owner, ' ' as table_name, ' ' as column_name, "
    "' ' as grantor, ' ' as grantee, ' ' as privilege, ' ' as isgrantable from iitables where "
    "table_name = '$$' ";
const char kForeignKeys[] =
    " select ' ' as pktable_qualifier, ' ' as pktable_owner, ' ' as pktable_name, ' ' as "
    "pkcolumn_name, ' ' as pktable_qualifier, ' ' as fktable_owner, ' ' as fktable_name, ' ' as "
    "fkcolumn_name, 1 as key_seq, ' ' as update_rule, ' ' as delete_rule from iitables where "
    "table_name = '$$' ";
const char kProcColumns[] =
    " SELECT ' ' as procedure_qual, ' ' as procedure_owner, ' ' as procedure_name, ' ' as "
    "column_name, ' ' as column_type, 0 as data_type, ' ' as type_name, ' ' as precision, 0 as "
    "length, 0 as scale, 0 as radix, 0 as nullable, ' ' as remarks from iitables where "
    "table_name = '$$' ";
// Has the same first seven columns as kSpecialByKey and kSpecialByIndex, so the answer keeps one
// shape whichever of the three runs. Those two add an eighth, the key position, to sort by.
const char kSpecialEmpty[] =
    " select 0 as scope, ' ' as column_name, 0 as data_type, ' ' as type_name, 0 as precision, 0 "
    "as length, 0 as scale from iitables where table_name = '$$' ";
// The closing "1 = 1" gives the last optional filter's AND something to join when rows are limited
// by nothing else. Type, name, precision, length, scale and nullable leave here as raw catalog
// values (nullable as a plain 0) and are rewritten for each row by ColumnsHook, which relies on
// this column order. Sorting by 13 puts a table's columns in their declared order.
const char kColumns[] =
    " SELECT NULL as table_qualifier, table_owner as table_owner, table_name as table_name, "
    "column_name as column_name, column_ingdatatype as data_type, column_datatype as type_name, "
    "column_length as precision, column_length as length, int2(column_scale) as scale, 10 as "
    "radix, 0 as nullable, NULL as remarks, column_sequence as position FROM iicolumns col WHERE " ING_CMP_CAPS(
        "table_owner", 1) ING_CMP_CAPS("table_name", 2) ING_CMP_CAPS("column_name", 3) "1 = 1 order by 2, 3, 13 ";
// key_sequence > 0 keeps only columns that are part of the storage key, and also completes the
// "and" left by the filters before it.
const char kPrimaryKeys[] =
    " select null as table_qualifier, table_owner, table_name, column_name, key_sequence as "
    "key_seq from iicolumns where " ING_CMP("table_owner", 2) ING_CMP("table_name", 3)
    "key_sequence > 0 order by 2, 3, 5 ";
// The text of a procedure can take several catalog rows; text_sequence = 1 keeps the first, so a
// procedure is listed once.
const char kProcedures[] =
    " select null as procedure_qualifier, procedure_owner as procedure_owner, procedure_name as "
    "procedure_name, -1 as num_input_params, -1 as num_output_params, -1 as num_result_sets, "
    "null as remarks from iiprocedures p where " ING_CMP("p.procedure_owner", 2)
        ING_CMP("p.procedure_name", 3) "text_sequence = 1 order by 2, 3 ";
// The first half lists the storage key as if it were an index named after the table, marked 'U'
// and non_unique 0. The second half lists the real indexes as non_unique 1, and StatisticsHook
// corrects that from column 13. Both halves must keep the same 13 columns in the same order,
// because the final sort and the hook go by position. Argument 3 is "U" when the client asks for
// unique indexes only, which adds the unique_rule condition.
const char kStatistics[] =
    " (select ' ' as table_qualifier, i.table_owner as table_owner, i.table_name as table_name, 0 "
    "as non_unique, i.table_owner as index_qualifier, i.table_name as index_name, 3 as type, "
    "i.key_sequence as seq_in_index, i.column_name as column_name, i.sort_direction as "
    "collation, 0 as cardinality, 0 as pages, 'U' from iicolumns i where " ING_CMP("i.table_owner", 1)
        ING_CMP("i.table_name", 2)
    "key_sequence > 0 ) union all ( select ' ' as table_qualifier, x.index_owner as table_owner, "
    "x.base_name as table_name, 1 as non_unique, x.index_owner as index_qualifier, x.index_name "
    "as index_name, 3 as type, i.key_sequence as seq_in_index, i.column_name as column_name, "
    "i.sort_direction as collation, 0 as cardinality, 0 as pages, x.unique_rule from iiindexes "
    "x, iiindex_columns i where " ING_CMP("x.base_owner", 1) ING_CMP("x.base_name", 2)
    "<@2 1 2 3@> x.unique_rule = 'U' and <@5 1@> i.index_name = x.index_name and i.index_owner "
    "= x.index_owner ) order by 13, 5, 6, 8 ";
// The privilege column carries the text of the permit statement; PrivilegeHook cuts the privilege
// word out of it.
const char kTablePrivileges[] =
    " SELECT NULL as table_qualifier, object_owner as table_owner, object_name as table_name, "
    "permit_grantor as grantor, ifnull(permit_user,'') as grantee, text_segment as privilege, "
    "NULL as is_grantable from iipermits where " ING_CMP("object_owner", 2) ING_CMP("object_name", 3)
    "object_type = 'T' ";
// system_use + table_type joins two one-letter codes, so a user table reads 'UT' and a system view
// 'SV'; TypesArg builds its list from the same pairs and TypeName turns them into words. The last
// condition keeps other kinds of object out even without a type list, and completes the "and"
// before it.
const char kTables[] =
    " select null as table_qualifier, table_owner as table_owner, table_name as table_name, "
    "system_use + table_type as table_type, null as remarks from iitables where " ING_CMP(
        "table_owner", 2) ING_CMP("table_name", 3)
    "<@2 1 2 4@> <@2 2 4 4@> system_use + table_type in (<@1 4@>) AND <@5 2@> <@5 1@> table_type "
    "in ('T', 'V') order by 2,3,4 ";
// 0=1 yields no rows, so the client gets an empty list of qualifiers with the usual five columns.
const char kQualifiers[] =
    " select distinct null as table_qualifier, null as table_owner, null as table_name, null as "
    "table_type, null as remarks from iitables where 0=1 ";
// Has the five columns of kTables, with owners in the second; distinct gives an owner once however
// many tables it has.
const char kOwners[] =
    " select distinct null as table_qualifier, table_owner as table_owner, null as table_name, "
    "null as table_type, null as remarks from iitables where table_type in ('T', 'V') order by 2 ";
const char kTableTypes[] =
    " select distinct null as table_qualifier, null as table_owner, null as table_name, "
    "system_use + table_type as table_type, null as remarks from iitables where table_type in "
    "('T','V') order by 4  ";
// The owner condition drops out when argument 1 is null, and then the key columns of tables with
// this name under any owner are returned.
const char kSpecialByKey[] =
    " select 0 as scope, c.column_name, c.column_ingdatatype as data_type, c.column_datatype as "
    "type_name, c.column_length as precision, c.column_length as length, 0 as scale, "
    "c.key_sequence as pos from iicolumns c where <@2 1 2 1@> c.table_owner = '<@1 1@>' and <@5 "
    "1@> c.table_name = '<@1 2@>' and c.key_sequence > 0 order by 8 ";
// iiindex_columns supplies which columns are in the index and their order, iicolumns their types;
// the two are joined on the column name. Arguments 1 and 2 name the table, 3 and 4 the index.
const char kSpecialByIndex[] =
    " select 0 as scope, c.column_name, c.column_ingdatatype as data_type, c.column_datatype as "
    "type_name, c.column_length as precision, c.column_length as length, 0 as scale, "
    "ic.key_sequence as pos from iicolumns c, iiindex_columns ic where c.column_name = "
    "ic.column_name and c.table_owner = '<@1 1@>' and c.table_name = '<@1 2@>' and "
    "ic.index_owner = '<@1 3@>' and ic.index_name = '<@1 4@>' order by 8 ";

// Reads a cell as text whatever its storage type. NULL and types that cannot be read give an empty
// string, so callers cannot tell those from an empty value.
std::string Text(const RowSet* rows, uint16_t row, uint16_t col) {
  if (RS_IsNull(rows, row, col)) return {};
  const RowSetColumn& k = rows->columns[col];
  const uint8_t* cell = RS_Cell(rows, row, col);
  if (k.type == CT_VARCHAR2) {
    // The cell begins with a two-byte length that counts towards the width, so the text is capped
    // at width - 2: a width of 34 gives at most 32 characters, even if the prefix says 40.
    uint32_t n = std::min(RS_ReadPrefix(cell, 2), k.width - 2);
    return std::string(reinterpret_cast<const char*>(cell) + 2, n);
  }
  if (k.type == CT_CSTRING || k.type == CT_CHAR) {
    // strnlen stops at the column width, as a full cell may have no terminating zero.
    return std::string(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), k.width));
  }
  int64_t v = 0;
  if (RS_GetInt(rows, row, col, &v)) return std::to_string(v);
  return {};
}

// Falls back to parsing the text when the cell is not stored as a number; text that does not start
// with digits gives 0.
int64_t Int(const RowSet* rows, uint16_t row, uint16_t col) {
  int64_t v = 0;
  if (RS_GetInt(rows, row, col, &v)) return v;
  return std::strtoll(Text(rows, row, col).c_str(), nullptr, 10);
}

void SetNumber(RowSet* rows, uint16_t row, uint16_t col, int32_t v) {
  RS_SetInt(rows, row, col, v);
}

// Turns a two-letter code into the client's word: "UT" gives TABLE, "UV" VIEW, "ST" SYSTEM TABLE
// and "SV" SYSTEM VIEW. With systemViewsAsTables "SV" gives SYSTEM TABLE instead, and with jetFix
// anything that is not a system object gives VIEW, so "UT" does too.
std::string TypeName(const std::string& code) {
  bool jet = ing_State().settings.jetFix;
  bool sv = ing_State().settings.systemViewsAsTables;
  std::string out;
  if (!code.empty() && code[0] == 'S') out = "SYSTEM ";
  // out is non-empty here only for system objects, so the setting leaves user views as views.
  bool view = code.size() > 1 && code[1] == 'V' && !(sv && out.size());
  if (view || (jet && out.empty())) out += "VIEW"; else out += "TABLE";
  return out;
}

// Columns are counted from 0 here: qualifier, owner, name, type, remarks. The owner list (flags 1
// and 2) keeps only column 1, the type list (flags 1 and 4) only column 3.
bool TypeHook(IngCursor* c, RowSet* rows, uint16_t r) {
  if (c->catalogFlags & 1) {  // qualifiers, owners or types: the other columns NULL
    for (uint16_t col : {uint16_t{0}, uint16_t{4}}) RS_SetNull(rows, r, col);
    if (c->catalogFlags & 2) RS_SetNull(rows, r, 2), RS_SetNull(rows, r, 3);
    if (c->catalogFlags & 4) RS_SetNull(rows, r, 1), RS_SetNull(rows, r, 2);
  }
  // Comes after the NULLs are set, so the owner list, whose type is NULL by now, does not get a
  // type word.
  if (!RS_IsNull(rows, r, 3)) RS_SetString(rows, r, 3, TypeName(Text(rows, r, 3)).c_str());
  return true;
}

// The positions count from 0 and follow the select list of kColumns; a column added there before
// nullable shifts them.
bool ColumnsHook(IngCursor*, RowSet* rows, uint16_t r) {
  ing_ColumnType(rows, r, 4, 5, 6, 7, 8, 10);
  return true;
}
// -1 says that these queries have no nullable column to fill.
bool SpecialHook(IngCursor*, RowSet* rows, uint16_t r) {
  ing_ColumnType(rows, r, 2, 3, 4, 5, 6, -1);
  return true;
}
bool StatisticsHook(IngCursor*, RowSet* rows, uint16_t r) {
  RS_SetNull(rows, r, 0);
  std::string rule = Text(rows, r, 12);
  // Turns the fixed 1 of the index half of kStatistics into 0 for unique indexes; storage key rows
  // are 0 already.
  if (!rule.empty() && rule[0] == 'U') SetNumber(rows, r, 3, 0);
  return true;
}
// Takes the first word after "grant" as the privilege, in capitals: "grant select on emp to bob"
// has a = 0, b = 6 and e = 12, which gives "SELECT". Text that does not start with grant, or has
// nothing after it, gives NULL.
bool PrivilegeHook(IngCursor*, RowSet* rows, uint16_t r) {
  RS_SetNull(rows, r, 0);
  RS_SetNull(rows, r, 6);
  std::string t = Text(rows, r, 5);
  size_t a = t.find_first_not_of(' ');
  std::string priv;
  if (a != std::string::npos && ut_StrNCaseCmp(t.c_str() + a, "grant", 5) == 0) {
    size_t b = t.find_first_not_of(' ', a + 5);
    // e stays npos when no word follows, and also when the word runs to the end of the text, in
    // which case the rest is taken whole.
    size_t e = b == std::string::npos ? b : t.find(' ', b);
    if (b != std::string::npos) priv = t.substr(b, e == std::string::npos ? std::string::npos : e - b);
    for (char& ch : priv) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  if (priv.empty()) RS_SetNull(rows, r, 5); else RS_SetString(rows, r, 5, priv.c_str());
  return true;
}

// A table's count by name (and owner); -1 for exactly one with the owner given. false on a
// runtime error (posted).
bool CountTables(IngCursor* c, std::string table, std::string& owner, int64_t* count) {
  // table is this function's own copy, so the pattern ending added here does not reach the
  // caller's later searches.
  bool pattern = TPL_HasWildcard(&table) == 1;
  if (pattern) table += "\\[ \\]%";
  std::vector<std::string> pieces, values;
  // An owner of "%" means any owner, so it is handled like no owner.
  bool withOwner = !owner.empty() && owner != "%";
  if (withOwner) {
    // The pieces are the statement text around the bound values, so there is one more piece than
    // values; the empty last one ends the statement after the final value.
    pieces = pattern ? std::vector<std::string>{"select count(*)from iitables where table_name like ",
                                                 "escape '\\' and table_owner=", ""}
                     : std::vector<std::string>{"select count(*)from iitables where table_name=",
                                                 "and table_owner=", ""};
    values = {table, owner};
  } else {
    pieces = pattern ? std::vector<std::string>{"select count(*)from iitables where table_name like ", "escape '\\'"}
                     : std::vector<std::string>{"select count(*)from iitables where table_name=", ""};
    values = {table};
  }
  std::string out[1];
  bool found = false;
  // The four statement texts have a runtime cursor name of their own, so a name stands for one
  // text only: C1 and C2 with an owner, C3 and C4 without, the odd ones for patterns.
  if (!ing_QueryFirstRow(withOwner ? (pattern ? "C1" : "C2") : (pattern ? "C3" : "C4"), pieces, values,
                         out, &found, &c->prefix.messages)) {
    return false;
  }
  *count = found ? std::strtoll(out[0].c_str(), nullptr, 10) : 0;
  // -1 keeps an exact hit with a known owner apart from 1, which tells FindUniqueIndex that the
  // owner still has to be found.
  if (withOwner) {
    if (*count == 1) *count = -1;
  } else if (*count != 1) {
    // Without an owner, the name is ambiguous or unknown unless exactly one table has it, so the
    // session's own user is taken as the owner.
    owner = ing_State().userName;
  }
  return true;
}

// The unique index with the fewest key columns: false on a runtime error (posted).
bool FindUniqueIndex(IngCursor* c, const std::string& table, std::string& owner, std::string& indexOwner,
                     std::string& indexName, int64_t* keys) {
  *keys = 0;
  int64_t count = 0;
  if (!CountTables(c, table, owner, &count)) return false;
  // keys is still 0, so PlanSpecialColumns goes on to the storage key query. No table found is an
  // answer, not an error.
  if (count == 0) {
    indexOwner = indexName = "$$";
    return true;
  }
  bool found = false;
  // One table has this name and no owner was given: the search goes by name alone and the owner
  // comes back with the index.
  if (count == 1) {
    std::string out[4];
    if (!ing_QueryFirstRow("C5",
                           std::vector<std::string>{
                               "select trim(x.base_owner), trim(x.index_owner), trim(x.index_name), "
                               "max(i.key_sequence)from iiindexes x, iiindex_columns i where "
                               "i.index_name=x.index_name and i.index_owner=x.index_owner and "
                               "x.unique_rule='U' and x.base_name=varchar(",
                               ")group by x.base_owner, x.index_owner, x.index_name order by 3"},
                           std::vector<std::string>{table}, out, &found, &c->prefix.messages)) {
      return false;
    }
    if (found) {
      // Replaces the caller's owner with the one found, which kSpecialByIndex needs, as its owner
      // condition is not optional.
      owner = out[0];
      indexOwner = out[1];
      indexName = out[2];
      *keys = std::strtoll(out[3].c_str(), nullptr, 10);
    }
    return true;
  }
  // Reached with -1 or with more than one match; the owner is set in both cases, by the client or
  // by CountTables.
  std::string out[3];
  // Column 3 is the highest key position, which is the number of key columns: an index over one
  // column sorts before one over three, and only the first row is read.
  if (!ing_QueryFirstRow("C6",
                         std::vector<std::string>{
                             "select trim(x.index_owner), trim(x.index_name), max(i.key_sequence)from "
                             "iiindexes x, iiindex_columns i where i.index_name=x.index_name and "
                             "i.index_owner=x.index_owner and x.unique_rule='U' and x.base_owner=varchar(",
                             ")and x.base_name=varchar(",
                             ")group by x.index_owner, x.index_name order by 3"},
                         std::vector<std::string>{owner, table}, out, &found, &c->prefix.messages)) {
    return false;
  }
  // With no row keys stays 0 and the result is still true: having no unique index is a normal
  // outcome.
  if (found) {
    indexOwner = out[0];
    indexName = out[1];
    *keys = std::strtoll(out[2].c_str(), nullptr, 10);
  }
  return true;
}

// --- the table: one row per slot ---

// DDSpecialColumns: no best row identifier but for identifier type 1; for it the unique
// index with the fewest key columns, else the storage key (the runtime cursors C1 to C6
// look them up first; their error is posted and answers 68).
ErrorCode PlanSpecialColumns(CatCall& call) {
  // Leaves the choice of query alone, so the first one of the row, kSpecialEmpty, answers.
  if (call.Number(1) != 1) return ERR_SUCCESS;
  auto* c = static_cast<IngCursor*>(call.record);
  // A missing name or owner becomes an empty string, since a std::string cannot be made from a
  // null pointer.
  std::string table = call.Text(3) ? call.Text(3) : "";
  std::string owner = call.Text(2) ? call.Text(2) : "";
  std::string indexOwner, indexName;
  int64_t keys = 0;
  if (!FindUniqueIndex(c, table, owner, indexOwner, indexName, &keys)) return ERR_37000;
  if (keys > 0) {
    // The numbers index the queries of the DDSpecialColumns row in kRows: 1 is kSpecialByIndex, 2
    // is kSpecialByKey. Reordering them there means changing them here.
    call.query = 1;
    call.args = {TplArg::Of(owner), TplArg::Of(table), TplArg::Of(indexOwner),
                 TplArg::Of(indexName)};
  } else {
    call.query = 2;
    // A null owner removes the owner condition from kSpecialByKey, where an empty one would be
    // compared as a name. This happens when one table has the name, no owner was given and no
    // unique index was found.
    call.args = {owner.empty() ? TplArg::Null() : TplArg::Of(owner), TplArg::Of(table)};
  }
  // The queries of this row declare no arguments of their own; this marks the list built here as
  // the one to use.
  call.argsBuilt = true;
  return ERR_SUCCESS;
}

// DDTables: the client's type list (items read with or without their quotes, as whole
// items) as system_use + table_type pairs; null without a list. A list that names no kind
// known here lists nothing, not everything.
TplArg TypesArg(const CatCall& call) {
  const char* list = call.Text(4);
  if (list == nullptr) return TplArg::Null();
  std::string types;
  // The codes carry a leading comma so they can simply be appended; the first comma is cut off at
  // the end. A list of TABLE and VIEW becomes ",'UV','UT'" and then "'UV','UT'", in the order of
  // this array, not the client's.
  const char* kinds[][2] = {{"VIEW", ",'UV'"}, {"TABLE", ",'UT'"}, {"SYSTEM VIEW", ",'SV'"},
                            {"SYSTEM TABLE", ",'ST'"}};
  for (auto& k : kinds) {
    if (!CAT_TypeListed(list, k[0])) continue;
    types += k[1];
    // With this setting TypeName reports system views as SYSTEM TABLE, so a request for that type
    // has to fetch them too. 'SV' may then be listed twice, which does not change what "in"
    // matches.
    if (std::strcmp(k[1], ",'ST'") == 0 && ing_State().settings.systemViewsAsTables)
      types += ",'SV'";
  }
  if (!types.empty())
    types.erase(0, 1);
  else if (std::string_view(list).find_first_not_of(" \t") != std::string_view::npos)
    types = "''";
  // The text contains only constants from this function, no client text, which is why it can go
  // into the statement with its quotes as they are. A list of only blanks counts as no list.
  return types.empty() ? TplArg::Null() : TplArg::Prebuilt(types);
}

// The row hook and its switches go on the cursor.
void Stage(void* record, const CatQuery<IngRowHook>& query, CatStage stage) {
  // Acts only after the query has run; both fields are then overwritten, so the hook and switches
  // of an earlier catalog query on this cursor do not stay behind.
  if (stage != CatStage::Ran) return;
  auto* c = static_cast<IngCursor*>(record);
  c->rowHook = query.hook;
  c->catalogFlags = query.hookState;
}

// Column numbers in these descriptions count from 1, as in the select lists, whereas the row hooks
// count from 0: data_type of kColumns is 5 here and 4 in ColumnsHook.
constexpr CatColumn Char(uint16_t column, uint32_t width) {
  return CAT_TextColumn(column, 1, CT_CSTRING, width);
}
constexpr CatColumn Varchar(uint16_t column, uint32_t width) {
  return CAT_TextColumn(column, 12, CT_VARCHAR2, width);
}

// Field 1 is passed though the statements using this macro do not mention it, so that their
// argument numbers equal the client's field numbers: 2 for the owner, 3 for the name, and the type
// list of DDTables comes fourth.
#define ING_ARGS3 CAT_Field(1), CAT_Field(2), CAT_Field(3)
// Shared by the three special column queries, so the client sees the same column types whichever
// of them PlanSpecialColumns picks.
#define ING_SPECIAL_COLUMNS                                                                  \
  {CAT_Smallint(1), CAT_Smallint(3), Char(4, 20), CAT_Integer(5), CAT_Integer(6),            \
   CAT_Smallint(7)}

// The lists of DDTables give TypeHook its switches as hookState (1 the other columns NULL,
// 2 the owner list, 4 the type list).
constexpr CatRow<IngRowHook> kRows[] = {
    // Nothing to find: the three queries that list nothing take no arguments, nor a record.
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql(kColumnPrivileges)}},
     .recordOptional = true},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql(kColumns),
                  .args = {CAT_Field(2), CAT_Field(3), CAT_Field(4)},
                  .columns = {Varchar(1, 2), CAT_Smallint(5), Char(6, 20), CAT_Integer(7),
                              CAT_Integer(8), CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11),
                              Varchar(12, 2)},
                  .hook = ColumnsHook}}},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Sql(kForeignKeys),
                  .columns = {CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11)}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql(kPrimaryKeys),
                  .args = {ING_ARGS3},
                  .columns = {Char(1, 2), CAT_Smallint(5)}}}},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql(kProcColumns),
                  .columns = {Char(1, 2), CAT_Smallint(5), CAT_Smallint(6), CAT_Smallint(10),
                              CAT_Smallint(11), CAT_Smallint(12), CAT_Integer(8),
                              CAT_Integer(9)}}},
     .recordOptional = true},
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Sql(kProcedures),
                  .args = {ING_ARGS3},
                  .columns = {Char(1, 2), CAT_Smallint(4), CAT_Smallint(5), CAT_Smallint(6),
                              Char(7, 2)}}}},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Sql(kSpecialEmpty), .columns = ING_SPECIAL_COLUMNS},
                 {.sql = CAT_Sql(kSpecialByIndex),
                  .columns = ING_SPECIAL_COLUMNS,
                  .hook = SpecialHook},
                 {.sql = CAT_Sql(kSpecialByKey),
                  .columns = ING_SPECIAL_COLUMNS,
                  .hook = SpecialHook}},
     .plan = PlanSpecialColumns},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Sql(kStatistics),
                  .args = {CAT_Field(2), CAT_Field(3), CAT_NumberIs(1, 0, "U")},
                  .columns = {Char(2, 32), CAT_Smallint(4), CAT_Smallint(7), CAT_Smallint(8),
                              CAT_Integer(12)},
                  .hook = StatisticsHook}}},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql(kTablePrivileges),
                  .args = {ING_ARGS3},
                  .columns = {Char(1, 1), Char(2, 32), Char(3, 32), Char(4, 32), Char(5, 32),
                              Char(6, 32), Char(7, 3)},
                  .hook = PrivilegeHook}}},
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql(kTables),
                  .args = {ING_ARGS3, CAT_Make(TypesArg)},
                  .columns = {Char(1, 2), Char(5, 2), Char(4, 24)},
                  .hook = TypeHook},
                 {.sql = CAT_Sql(kQualifiers),
                  .columns = {Char(1, 2), Char(5, 2), Char(4, 24), Char(2, 2), Char(3, 2)},
                  .hookState = 1},
                 {.sql = CAT_Sql(kOwners),
                  .columns = {Char(1, 2), Char(5, 2), Char(4, 24), Char(3, 2)},
                  .hook = TypeHook,
                  .hookState = 1 | 2},
                 {.sql = CAT_Sql(kTableTypes),
                  .columns = {Char(1, 2), Char(5, 2), Char(4, 24), Char(2, 2), Char(3, 2)},
                  .hook = TypeHook,
                  .hookState = 1 | 4}},
     .plan = CAT_PlanTableLists},
};

}  // namespace

// The row hook and its switches are the cursor's, set once the query has run.
constexpr CatTable<IngRowHook> kIngCatalog{.traits = ing_Traits, .rows = kRows, .stage = Stage};
// Checked while compiling, so a row that breaks the skeleton's rules stops the build instead of
// failing at run time.
static_assert(CAT_TableValid(kIngCatalog));

// Rewrites one row from the runtime's type code to the ODBC type, name and sizes. The sign of the
// code carries nullability: -30 with length 4 gives nullable 1, INTEGER, type 4 and precision 10.
// Column positions count from 0, and a negative nullable means there is no such column.
void ing_ColumnType(RowSet* rows, uint16_t r, uint16_t dataType, uint16_t typeName,
                    uint16_t precision, uint16_t length, uint16_t scale, int nullable) {
  int64_t t = Int(rows, r, dataType);
  // Must come before the sign is dropped, as the sign is the only source of nullability here.
  if (nullable >= 0) SetNumber(rows, r, static_cast<uint16_t>(nullable), t < 0 ? 1 : 0);
  if (t < 0) t = -t;
  // Read before set runs, because set may replace the length, as it does for dates.
  int64_t len = Int(rows, r, length);
  // A null name or a negative precision, length or scale leaves the cell as the query gave it. The
  // type is written without such a test, since several ODBC type codes are negative themselves.
  auto set = [&](const char* name, int32_t dt, int64_t p, int64_t l, int64_t s) {
    if (name) RS_SetString(rows, r, typeName, name);
    SetNumber(rows, r, dataType, dt);
    if (p >= 0) SetNumber(rows, r, precision, static_cast<int32_t>(p));
    if (l >= 0) SetNumber(rows, r, length, static_cast<int32_t>(l));
    if (s >= 0) SetNumber(rows, r, scale, static_cast<int32_t>(s));
  };
  switch (t) {
    // 11 is the ODBC timestamp code, as a date here can hold a time of day as well.
    case 3: set("DATE", 11, 20, 16, -1); break;
    case 5: set("MONEY", 3, 12, 8, 2); break;
    case 10: set("DECIMAL", 3, -1, -1, -1); break;
    // The catalog's own type name is kept; from 256 bytes on the column is reported as long text,
    // so 255 gives type 1 and 256 gives -1.
    case 20: case 32: set(nullptr, len < 256 ? 1 : -1, -1, -1, -1); break;
    // The same limit for the varying types, with 12 as the short form.
    case 21: case 37: set(nullptr, len < 256 ? 12 : -1, -1, -1, -1); break;
    case 22: set("LONG VARCHAR", -1, -1, -1, -1); break;
    case 23: set("BYTE", -2, -1, -1, -1); break;
    case 24: set("BYTE VARYING", -3, -1, -1, -1); break;
    case 25: set("LONG BYTE", -4, -1, -1, -1); break;
    // One code covers all the integer sizes, so the length decides; the precision is the number of
    // digits of the largest value, such as 5 for 32767 and 10 for 2147483647.
    case 30:
      if (len == 1) set("INTEGER1", -6, 3, -1, -1);
      else if (len == 2) set("SMALLINT", 5, 5, -1, -1);
      else if (len == 4) set("INTEGER", 4, 10, -1, -1);
      break;
    // Floats are told apart by length as well: 4 bytes hold about 7 decimal digits, 8 bytes about
    // 15.
    case 31:
      if (len == 4) set("FLOAT4", 7, 7, -1, -1);
      else if (len == 8) set("FLOAT", 6, 15, -1, -1);
      break;
    case 52: set("CHAR", 1, -1, -1, -1); break;
    // An unknown code is logged without its sign and the row is still returned, with only nullable
    // changed.
    default: LOGMSG(LOG_ERROR, "Unhandled column type %d", static_cast<int>(t)); break;
  }
}

}  // namespace vtr
