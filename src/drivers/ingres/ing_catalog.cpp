// ing_catalog.cpp - the OpenIngres driver's catalog operations over the standard catalogs
// (iitables, iicolumns, iiindexes, iiindex_columns, iiprocedures, iipermits) through the
// shared template routine, their column fixes and row hooks, and the search for a table's
// unique index (the runtime cursors C1 to C6, client names passed as bound values).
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

#define ING_CMP(X, N)                                                                     \
  "<@2 1 2 " #N "@> <@2 2 3 " #N "@> " X " like '<@1 " #N "@>\\[ \\]%' escape '\\' and " \
  "<@4 2@> " X " = '<@1 " #N "@>' and <@5 2@> <@5 1@> "
#define ING_CMP_CAPS(X, N)                                                                \
  "<@2 1 2 " #N "@> <@2 2 3 " #N "@> " X " LIKE '<@1 " #N "@>\\[ \\]%' ESCAPE '\\' AND " \
  "<@4 2@> " X " = '<@1 " #N "@>' AND <@5 2@> <@5 1@> "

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
const char kSpecialEmpty[] =
    " select 0 as scope, ' ' as column_name, 0 as data_type, ' ' as type_name, 0 as precision, 0 "
    "as length, 0 as scale from iitables where table_name = '$$' ";
const char kColumns[] =
    " SELECT NULL as table_qualifier, table_owner as table_owner, table_name as table_name, "
    "column_name as column_name, column_ingdatatype as data_type, column_datatype as type_name, "
    "column_length as precision, column_length as length, int2(column_scale) as scale, 10 as "
    "radix, 0 as nullable, NULL as remarks, column_sequence as position FROM iicolumns col WHERE " ING_CMP_CAPS(
        "table_owner", 1) ING_CMP_CAPS("table_name", 2) ING_CMP_CAPS("column_name", 3) "1 = 1 order by 2, 3, 13 ";
const char kPrimaryKeys[] =
    " select null as table_qualifier, table_owner, table_name, column_name, key_sequence as "
    "key_seq from iicolumns where " ING_CMP("table_owner", 2) ING_CMP("table_name", 3)
    "key_sequence > 0 order by 2, 3, 5 ";
const char kProcedures[] =
    " select null as procedure_qualifier, procedure_owner as procedure_owner, procedure_name as "
    "procedure_name, -1 as num_input_params, -1 as num_output_params, -1 as num_result_sets, "
    "null as remarks from iiprocedures p where " ING_CMP("p.procedure_owner", 2)
        ING_CMP("p.procedure_name", 3) "text_sequence = 1 order by 2, 3 ";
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
const char kTablePrivileges[] =
    " SELECT NULL as table_qualifier, object_owner as table_owner, object_name as table_name, "
    "permit_grantor as grantor, ifnull(permit_user,'') as grantee, text_segment as privilege, "
    "NULL as is_grantable from iipermits where " ING_CMP("object_owner", 2) ING_CMP("object_name", 3)
    "object_type = 'T' ";
const char kTables[] =
    " select null as table_qualifier, table_owner as table_owner, table_name as table_name, "
    "system_use + table_type as table_type, null as remarks from iitables where " ING_CMP(
        "table_owner", 2) ING_CMP("table_name", 3)
    "<@2 1 2 4@> <@2 2 4 4@> system_use + table_type in (<@1 4@>) AND <@5 2@> <@5 1@> table_type "
    "in ('T', 'V') order by 2,3,4 ";
const char kQualifiers[] =
    " select distinct null as table_qualifier, null as table_owner, null as table_name, null as "
    "table_type, null as remarks from iitables where 0=1 ";
const char kOwners[] =
    " select distinct null as table_qualifier, table_owner as table_owner, null as table_name, "
    "null as table_type, null as remarks from iitables where table_type in ('T', 'V') order by 2 ";
const char kTableTypes[] =
    " select distinct null as table_qualifier, null as table_owner, null as table_name, "
    "system_use + table_type as table_type, null as remarks from iitables where table_type in "
    "('T','V') order by 4  ";
const char kSpecialByKey[] =
    " select 0 as scope, c.column_name, c.column_ingdatatype as data_type, c.column_datatype as "
    "type_name, c.column_length as precision, c.column_length as length, 0 as scale, "
    "c.key_sequence as pos from iicolumns c where <@2 1 2 1@> c.table_owner = '<@1 1@>' and <@5 "
    "1@> c.table_name = '<@1 2@>' and c.key_sequence > 0 order by 8 ";
const char kSpecialByIndex[] =
    " select 0 as scope, c.column_name, c.column_ingdatatype as data_type, c.column_datatype as "
    "type_name, c.column_length as precision, c.column_length as length, 0 as scale, "
    "ic.key_sequence as pos from iicolumns c, iiindex_columns ic where c.column_name = "
    "ic.column_name and c.table_owner = '<@1 1@>' and c.table_name = '<@1 2@>' and "
    "ic.index_owner = '<@1 3@>' and ic.index_name = '<@1 4@>' order by 8 ";

std::string Built(const char* readable) {
  std::string t;
  if (!TPL_Build(readable, &t)) t.clear();
  return t;
}

// The column fix of result column col (from 1).
void SetResult(IngCursor* c, uint16_t col, int32_t sqlType, uint32_t width) {
  if (col == 0 || col > c->skel.resultCount) return;
  ColumnDescriptor* d = &c->skel.results[col - 1];
  d->sqlType = sqlType;
  d->scale = 0;
  d->nullable = 2;
  switch (sqlType) {
    case 1: d->storageType = CT_CSTRING; d->precision = d->displaySize = d->storageWidth = width; break;
    case 12: d->storageType = CT_VARCHAR2; d->precision = d->displaySize = d->storageWidth = width; break;
    case 4: d->storageType = CT_INTEGER; d->storageWidth = 4; d->precision = 10; d->displaySize = 11; break;
    case 5: d->storageType = CT_SMALLINT; d->storageWidth = 2; d->precision = 5; d->displaySize = 6; break;
    default: break;
  }
}
enum : int32_t { kChar = 1, kVarchar = 12, kInt = 4, kSmall = 5 };

ErrorCode Run(CursorHandle h, const char* readable, std::vector<TplArg> args) {
  std::string t = Built(readable);
  return CAT_ExecTemplate(ing_Traits(), h, t, args);
}

std::string Text(const RowSet* rows, uint16_t row, uint16_t col) {
  if (RS_IsNull(rows, row, col)) return {};
  const RowSetColumn& k = rows->columns[col];
  const uint8_t* cell = RS_Cell(rows, row, col);
  if (k.type == CT_VARCHAR2) {
    uint32_t n = std::min(RS_ReadPrefix(cell, 2), k.width - 2);
    return std::string(reinterpret_cast<const char*>(cell) + 2, n);
  }
  if (k.type == CT_CSTRING || k.type == CT_CHAR) {
    return std::string(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), k.width));
  }
  int64_t v = 0;
  if (RS_GetInt(rows, row, col, &v)) return std::to_string(v);
  return {};
}

int64_t Int(const RowSet* rows, uint16_t row, uint16_t col) {
  int64_t v = 0;
  if (RS_GetInt(rows, row, col, &v)) return v;
  return std::strtoll(Text(rows, row, col).c_str(), nullptr, 10);
}

void SetNumber(RowSet* rows, uint16_t row, uint16_t col, int32_t v) {
  RS_SetInt(rows, row, col, v);
}

std::string TypeName(const std::string& code) {
  bool jet = ing_State().settings.jetFix;
  bool sv = ing_State().settings.systemViewsAsTables;
  std::string out;
  if (!code.empty() && code[0] == 'S') out = "SYSTEM ";
  bool view = code.size() > 1 && code[1] == 'V' && !(sv && out.size());
  if (view || (jet && out.empty())) out += "VIEW"; else out += "TABLE";
  return out;
}

bool TypeHook(IngCursor* c, RowSet* rows, uint16_t r) {
  if (c->catalogFlags & 1) {  // qualifiers, owners or types: the other columns NULL
    for (uint16_t col : {uint16_t{0}, uint16_t{4}}) RS_SetNull(rows, r, col);
    if (c->catalogFlags & 2) RS_SetNull(rows, r, 2), RS_SetNull(rows, r, 3);
    if (c->catalogFlags & 4) RS_SetNull(rows, r, 1), RS_SetNull(rows, r, 2);
  }
  if (!RS_IsNull(rows, r, 3)) RS_SetString(rows, r, 3, TypeName(Text(rows, r, 3)).c_str());
  return true;
}

bool ColumnsHook(IngCursor*, RowSet* rows, uint16_t r) {
  ing_ColumnType(rows, r, 4, 5, 6, 7, 8, 10);
  return true;
}
bool SpecialHook(IngCursor*, RowSet* rows, uint16_t r) {
  ing_ColumnType(rows, r, 2, 3, 4, 5, 6, -1);
  return true;
}
bool StatisticsHook(IngCursor*, RowSet* rows, uint16_t r) {
  RS_SetNull(rows, r, 0);
  std::string rule = Text(rows, r, 12);
  if (!rule.empty() && rule[0] == 'U') SetNumber(rows, r, 3, 0);
  return true;
}
bool PrivilegeHook(IngCursor*, RowSet* rows, uint16_t r) {
  RS_SetNull(rows, r, 0);
  RS_SetNull(rows, r, 6);
  std::string t = Text(rows, r, 5);
  size_t a = t.find_first_not_of(' ');
  std::string priv;
  if (a != std::string::npos && ut_StrNCaseCmp(t.c_str() + a, "grant", 5) == 0) {
    size_t b = t.find_first_not_of(' ', a + 5);
    size_t e = b == std::string::npos ? b : t.find(' ', b);
    if (b != std::string::npos) priv = t.substr(b, e == std::string::npos ? std::string::npos : e - b);
    for (char& ch : priv) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  if (priv.empty()) RS_SetNull(rows, r, 5); else RS_SetString(rows, r, 5, priv.c_str());
  return true;
}

TplArg Arg(const char* s) { return TplArg::Of(s); }

// A table's count by name (and owner); -1 for exactly one with the owner given. false on a
// runtime error (posted).
bool CountTables(IngCursor* c, std::string table, std::string& owner, int64_t* count) {
  bool pattern = TPL_HasWildcard(&table) == 1;
  if (pattern) table += "\\[ \\]%";
  std::vector<std::string> pieces, values;
  bool withOwner = !owner.empty() && owner != "%";
  if (withOwner) {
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
  if (!ing_QueryFirstRow(withOwner ? (pattern ? "C1" : "C2") : (pattern ? "C3" : "C4"), pieces, values,
                         out, &found, &c->prefix.messages)) {
    return false;
  }
  *count = found ? std::strtoll(out[0].c_str(), nullptr, 10) : 0;
  if (withOwner) {
    if (*count == 1) *count = -1;
  } else if (*count != 1) {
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
  if (count == 0) {
    indexOwner = indexName = "$$";
    return true;
  }
  bool found = false;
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
      owner = out[0];
      indexOwner = out[1];
      indexName = out[2];
      *keys = std::strtoll(out[3].c_str(), nullptr, 10);
    }
    return true;
  }
  std::string out[3];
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
  if (found) {
    indexOwner = out[0];
    indexName = out[1];
    *keys = std::strtoll(out[2].c_str(), nullptr, 10);
  }
  return true;
}

IngCursor* Lookup(CursorHandle h) { return ing_LookupCursor(h); }

}  // namespace

void ing_ColumnType(RowSet* rows, uint16_t r, uint16_t dataType, uint16_t typeName,
                    uint16_t precision, uint16_t length, uint16_t scale, int nullable) {
  int64_t t = Int(rows, r, dataType);
  if (nullable >= 0) SetNumber(rows, r, static_cast<uint16_t>(nullable), t < 0 ? 1 : 0);
  if (t < 0) t = -t;
  int64_t len = Int(rows, r, length);
  auto set = [&](const char* name, int32_t dt, int64_t p, int64_t l, int64_t s) {
    if (name) RS_SetString(rows, r, typeName, name);
    SetNumber(rows, r, dataType, dt);
    if (p >= 0) SetNumber(rows, r, precision, static_cast<int32_t>(p));
    if (l >= 0) SetNumber(rows, r, length, static_cast<int32_t>(l));
    if (s >= 0) SetNumber(rows, r, scale, static_cast<int32_t>(s));
  };
  switch (t) {
    case 3: set("DATE", 11, 20, 16, -1); break;
    case 5: set("MONEY", 3, 12, 8, 2); break;
    case 10: set("DECIMAL", 3, -1, -1, -1); break;
    case 20: case 32: set(nullptr, len < 256 ? 1 : -1, -1, -1, -1); break;
    case 21: case 37: set(nullptr, len < 256 ? 12 : -1, -1, -1, -1); break;
    case 22: set("LONG VARCHAR", -1, -1, -1, -1); break;
    case 23: set("BYTE", -2, -1, -1, -1); break;
    case 24: set("BYTE VARYING", -3, -1, -1, -1); break;
    case 25: set("LONG BYTE", -4, -1, -1, -1); break;
    case 30:
      if (len == 1) set("INTEGER1", -6, 3, -1, -1);
      else if (len == 2) set("SMALLINT", 5, 5, -1, -1);
      else if (len == 4) set("INTEGER", 4, 10, -1, -1);
      break;
    case 31:
      if (len == 4) set("FLOAT4", 7, 7, -1, -1);
      else if (len == 8) set("FLOAT", 6, 15, -1, -1);
      break;
    case 52: set("CHAR", 1, -1, -1, -1); break;
    default: LOGMSG(LOG_ERROR, "Unhandled column type %d", static_cast<int>(t)); break;
  }
}

ErrorCode ing_DDColumnPrivileges(CursorHandle h, CatalogArgs4*) {
  if (!Lookup(h)) return ERR_S1009;
  return Run(h, kColumnPrivileges, {});
}

ErrorCode ing_DDForeignKeys(CursorHandle h, CatalogArgs6*) {
  IngCursor* c = Lookup(h);
  if (!c) return ERR_S1009;
  ErrorCode rc = Run(h, kForeignKeys, {});
  if (rc == ERR_SUCCESS) for (uint16_t k : {9, 10, 11}) SetResult(c, k, kSmall, 0);
  return rc;
}

ErrorCode ing_DDProcedureColumns(CursorHandle h, CatalogArgs4*) {
  IngCursor* c = Lookup(h);
  if (!c) return ERR_S1009;
  ErrorCode rc = Run(h, kProcColumns, {});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kChar, 2);
    for (uint16_t k : {5, 6, 10, 11, 12}) SetResult(c, k, kSmall, 0);
    for (uint16_t k : {8, 9}) SetResult(c, k, kInt, 0);
  }
  return rc;
}

ErrorCode ing_DDColumns(CursorHandle h, CatalogArgs4* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc = Run(h, kColumns, {Arg(a->owner), Arg(a->name), Arg(a->pattern)});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kVarchar, 2);
    SetResult(c, 5, kSmall, 0);
    SetResult(c, 6, kChar, 20);
    SetResult(c, 7, kInt, 0);
    SetResult(c, 8, kInt, 0);
    SetResult(c, 9, kSmall, 0);
    SetResult(c, 10, kSmall, 0);
    SetResult(c, 11, kSmall, 0);
    SetResult(c, 12, kVarchar, 2);
    c->rowHook = ColumnsHook;
  }
  return rc;
}

ErrorCode ing_DDPrimaryKeys(CursorHandle h, CatalogArgs3* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc = Run(h, kPrimaryKeys, {Arg(a->qualifier), Arg(a->owner), Arg(a->name)});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kChar, 2);
    SetResult(c, 5, kSmall, 0);
  }
  return rc;
}

ErrorCode ing_DDProcedures(CursorHandle h, CatalogArgs3* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc = Run(h, kProcedures, {Arg(a->qualifier), Arg(a->owner), Arg(a->name)});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kChar, 2);
    for (uint16_t k : {4, 5, 6}) SetResult(c, k, kSmall, 0);
    SetResult(c, 7, kChar, 2);
  }
  return rc;
}

ErrorCode ing_DDSpecialColumns(CursorHandle h, SpecialColumnsArgs* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc;
  if (a->identifierType != 1) {
    rc = Run(h, kSpecialEmpty, {});
  } else {
    std::string table = a->table ? a->table : "";
    std::string owner = a->owner ? a->owner : "";
    std::string indexOwner, indexName;
    int64_t keys = 0;
    if (!FindUniqueIndex(c, table, owner, indexOwner, indexName, &keys)) return ERR_37000;
    if (keys > 0) {
      rc = Run(h, kSpecialByIndex, {TplArg::Of(owner), TplArg::Of(table), TplArg::Of(indexOwner),
                                    TplArg::Of(indexName)});
    } else {
      rc = Run(h, kSpecialByKey, {owner.empty() ? TplArg::Null() : TplArg::Of(owner), TplArg::Of(table)});
    }
    if (rc == ERR_SUCCESS) c->rowHook = SpecialHook;
  }
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kSmall, 0);
    SetResult(c, 3, kSmall, 0);
    SetResult(c, 4, kChar, 20);
    SetResult(c, 5, kInt, 0);
    SetResult(c, 6, kInt, 0);
    SetResult(c, 7, kSmall, 0);
  }
  return rc;
}

ErrorCode ing_DDStatistics(CursorHandle h, StatisticsArgs* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc = Run(h, kStatistics, {Arg(a->owner), Arg(a->table), Arg(a->unique == 0 ? "U" : "")});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 2, kChar, 32);
    SetResult(c, 4, kSmall, 0);
    SetResult(c, 7, kSmall, 0);
    SetResult(c, 8, kSmall, 0);
    SetResult(c, 12, kInt, 0);
    c->rowHook = StatisticsHook;
  }
  return rc;
}

ErrorCode ing_DDTablePrivileges(CursorHandle h, CatalogArgs3* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  ErrorCode rc = Run(h, kTablePrivileges, {Arg(a->qualifier), Arg(a->owner), Arg(a->name)});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kChar, 1);
    for (uint16_t k = 2; k <= 6; ++k) SetResult(c, k, kChar, 32);
    SetResult(c, 7, kChar, 3);
    c->rowHook = PrivilegeHook;
  }
  return rc;
}

ErrorCode ing_DDTables(CursorHandle h, CatalogArgs4* a) {
  IngCursor* c = Lookup(h);
  if (!c || !a) return ERR_S1009;
  uint32_t mask = CAT_PatternMask(a->qualifier, a->owner, a->name, a->pattern);
  ErrorCode rc;
  if (mask & (CAT_QUALIFIERS | CAT_OWNERS | CAT_TYPES)) {
    const char* t = (mask & CAT_QUALIFIERS) ? kQualifiers : (mask & CAT_OWNERS) ? kOwners : kTableTypes;
    rc = Run(h, t, {});
    if (rc == ERR_SUCCESS) {
      SetResult(c, 1, kChar, 2);
      SetResult(c, 5, kChar, 2);
      SetResult(c, 4, kChar, 24);
      if (!(mask & CAT_OWNERS)) SetResult(c, 2, kChar, 2);
      SetResult(c, 3, kChar, 2);
      c->catalogFlags = 1 | ((mask & CAT_OWNERS) ? 2 : 0) | ((mask & CAT_TYPES) ? 4 : 0);
      c->rowHook = (mask & CAT_QUALIFIERS) ? nullptr : TypeHook;
    }
    return rc;
  }
  std::string types;
  if (a->pattern != nullptr) {
    // Items are read with or without their quotes, as whole items of the list.
    const char* kinds[][2] = {{"VIEW", ",'UV'"}, {"TABLE", ",'UT'"}, {"SYSTEM VIEW", ",'SV'"},
                              {"SYSTEM TABLE", ",'ST'"}};
    for (auto& k : kinds) {
      if (!CAT_TypeListed(a->pattern, k[0])) continue;
      types += k[1];
      if (std::strcmp(k[1], ",'ST'") == 0 && ing_State().settings.systemViewsAsTables) types += ",'SV'";
    }
    if (!types.empty()) types.erase(0, 1);
    // A list that names no kind known here lists nothing, not everything.
    else if (std::string_view(a->pattern).find_first_not_of(" \t") != std::string_view::npos)
      types = "''";
  }
  rc = Run(h, kTables, {Arg(a->qualifier), Arg(a->owner), Arg(a->name),
                        types.empty() ? TplArg::Null() : TplArg::Prebuilt(types)});
  if (rc == ERR_SUCCESS) {
    SetResult(c, 1, kChar, 2);
    SetResult(c, 5, kChar, 2);
    SetResult(c, 4, kChar, 24);
    c->rowHook = TypeHook;
  }
  return rc;
}

}  // namespace vtr
