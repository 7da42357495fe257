// pro_schema.cpp - the runtime face's schema tables (_File, _Field, _Index, _Index-Field,
// _User) and their rebuild from SQLite's catalog after each DDL statement.
#include <cstdlib>

#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "progress/pro_internal.h"

namespace vtr::sim::pro {

// Each statement is IF NOT EXISTS, so the list can be run again on a database that already has the
// tables. RefreshSchema inserts by position, without column lists, so a column added, dropped or
// moved here needs the same change in its INSERTs. The primary key of _sa_fieldext allows one row
// per table and field, which is why RefreshSchema reads only the first.
const std::vector<std::string>& SchemaTableSql() {
  static const std::vector<std::string> sql = {
      "CREATE TABLE IF NOT EXISTS \"_File\" (\"_File-Name\" CHARACTER(32) COLLATE NOCASE, \"_File-Number\" INT, "
      "\"_Desc\" CHARACTER(255), \"_Prime-Index\" INT, \"_Hidden\" LOGICAL)",
      "CREATE TABLE IF NOT EXISTS \"_Field\" (\"_Field-Name\" CHARACTER(32) COLLATE NOCASE, \"_File-Recid\" INT, "
      "\"_Dtype\" INT, \"_Data-Type\" CHARACTER(32), \"_Decimals\" INT, \"_Mandatory\" LOGICAL, "
      "\"_Desc\" CHARACTER(255), \"_Format\" CHARACTER(32), \"_Label\" CHARACTER(32), "
      "\"_Extent\" INT, \"_Order\" INT)",
      "CREATE TABLE IF NOT EXISTS \"_Index\" (\"_Index-Name\" CHARACTER(32) COLLATE NOCASE, \"_File-Recid\" INT, "
      "\"_Unique\" LOGICAL, \"_num-comp\" INT, \"_idx-num\" INT)",
      "CREATE TABLE IF NOT EXISTS \"_Index-Field\" (\"_Index-Recid\" INT, \"_Field-Recid\" INT, "
      "\"_Index-Seq\" INT, \"_Ascending\" LOGICAL)",
      "CREATE TABLE IF NOT EXISTS \"_User\" (\"_Userid\" CHARACTER(32), \"_Password\" "
      "CHARACTER(255))",
      "CREATE TABLE IF NOT EXISTS _sa_fieldext (tab TEXT, field TEXT, format TEXT, label TEXT, "
      "descr TEXT, extent INT, mandatory INT, PRIMARY KEY (tab, field))",
  };
  return sql;
}

// Leaves out _sa_fieldext, which holds field overrides and is not one of the tables RefreshSchema
// describes.
const std::vector<std::string>& SchemaTableNames() {
  static const std::vector<std::string> names = {"_File", "_Field", "_Index", "_Index-Field",
                                                 "_User"};
  return names;
}

// ASCII letters, digits and underscore only, whatever the locale, so a name that passes holds no
// dot or path separator.
bool ValidDbName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// An invalid name yields an empty string, which callers must check before opening anything. A
// valid name is handed to Path twice, as both components.
std::string DatabaseFile(const Root& root, const std::string& db) {
  if (!ValidDbName(db)) return {};
  return root.Path("pro", {db, db}, ".db");
}

namespace {

struct FieldType {
  int dtype;
  const char* name;
  int decimals;
  std::string format;
};

// The product's type of a declared SQLite column type (as the rewriter writes them).
FieldType TypeOf(const std::string& declared) {
  std::string d = DeclaredType(declared);
  int a = 0, b = 0;
  // rfind with position 0 is a prefix test, and 10 is the length of "CHARACTER(", where the digits
  // start: CHARACTER(32) gives format x(32).
  if (d.rfind("CHARACTER(", 0) == 0) {
    DeclaredArgs(d, 10, a, b);
    return {1, "character", 0, "x(" + std::to_string(a) + ")"};
  }
  if (d == "INT" || d == "INTEGER" || d == "SMALLINT") return {4, "integer", 0, "->,>>>,>>9"};
  if (d.rfind("DECIMAL(", 0) == 0) {
    DeclaredArgs(d, 8, a, b);
    return {5, "decimal", b, "->>,>>9.99"};
  }
  if (d == "FLOAT") return {5, "decimal", 10, "->>,>>9.99"};
  if (d == "LOGICAL") return {3, "logical", 0, "yes/no"};
  if (d == "DATE") return {2, "date", 0, "99/99/99"};
  if (d == "RECID") return {7, "recid", 0, ">>>>>>9"};
  // Unrecognised declarations become character fields rather than errors.
  return {1, "character", 0, "x(8)"};
}

}  // namespace

std::string DeclaredType(std::string_view declared) {
  return PlainDecimalType(UpperAscii(declared));
}

// The caller must have matched the prefix, so that at lies within d. For DECIMAL(10,2) and at = 8,
// atoi stops at the comma with a = 10, and b = 2; without a comma b is 0.
void DeclaredArgs(const std::string& d, size_t at, int& a, int& b) {
  a = std::atoi(d.c_str() + at);
  size_t comma = d.find(',', at);
  b = comma == std::string::npos ? 0 : std::atoi(d.c_str() + comma + 1);
}

// Rebuilds everything instead of patching, so record ids and numbers may change with each call. It
// opens no transaction itself: a false return can leave the tables partly filled, with the reason
// in err.
bool RefreshSchema(Session& s, const std::string& schema, Error& err) {
  const std::string q = QuoteName(schema) + ".";
  // _User is not cleared, since its rows cannot be derived from the catalog.
  for (const char* t : {"_Index-Field", "_Index", "_Field", "_File"})
    if (!s.Exec("DELETE FROM " + q + QuoteName(t), err)) return false;
  Rows tables;
  // substr is used because an underscore is a wildcard in LIKE. The schema tables pass this filter
  // and so describe themselves; the name order makes the numbering repeatable.
  if (!s.Query("SELECT name FROM " + q +
                   "sqlite_schema WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' "
                   "AND substr(name, 1, 4) <> '_sa_' ORDER BY name",
               {}, tables, err))
    return false;
  int positive = 0, negative = 0;
  Rows id;
  for (const auto& row : tables) {
    const std::string& table = row[0].s;
    // Two separate counters: names with a leading underscore get -1, -2 and so on, the others 1, 2
    // and so on.
    int64_t number = table.rfind('_', 0) == 0 ? --negative : ++positive;
    if (!s.Exec("INSERT INTO " + q + "\"_File\" VALUES (?, ?, '', 0, 0)",
                {Value::Text(table), Value::Int(number)}, err) ||
        !s.Query("SELECT last_insert_rowid()", {}, id, err))
      return false;
    int64_t file = id[0][0].i;
    Rows cols;
    if (!s.Query("SELECT cid, name, type, \"notnull\" FROM pragma_table_info(?, ?) ORDER BY cid",
                 {Value::Text(table), Value::Text(schema)}, cols, err))
      return false;
    std::vector<std::pair<std::string, int64_t>> fields;
    for (const auto& c : cols) {
      FieldType ft = TypeOf(c[2].s);
      Rows ext;
      // Stored overrides win over what the declaration implies; a NULL column keeps the default. A
      // stored mandatory of 0 therefore overrides even NOT NULL.
      if (!s.Query("SELECT format, label, descr, extent, mandatory FROM " + q +
                       "_sa_fieldext WHERE tab = ? AND field = ?",
                   {Value::Text(table), c[1]}, ext, err))
        return false;
      std::string format = ft.format, label = c[1].s, desc;
      int64_t extent = 0, mandatory = c[3].i != 0;
      if (!ext.empty()) {
        if (!ext[0][0].IsNull()) format = ext[0][0].s;
        if (!ext[0][1].IsNull()) label = ext[0][1].s;
        if (!ext[0][2].IsNull()) desc = ext[0][2].s;
        if (!ext[0][3].IsNull()) extent = ext[0][3].i;
        if (!ext[0][4].IsNull()) mandatory = ext[0][4].i;
      }
      // cid counts from 0, so _Order runs 10, 20, 30.
      if (!s.Exec("INSERT INTO " + q + "\"_Field\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {c[1], Value::Int(file), Value::Int(ft.dtype), Value::Text(ft.name),
                   Value::Int(ft.decimals), Value::Int(mandatory), Value::Text(desc),
                   Value::Text(format), Value::Text(label), Value::Int(extent),
                   Value::Int((c[0].i + 1) * 10)},
                  err) ||
          !s.Query("SELECT last_insert_rowid()", {}, id, err))
        return false;
      fields.emplace_back(UpperAscii(c[1].s), id[0][0].i);
    }
    Rows indexes;
    // SQLite normally lists the newest index first, so descending seq restores creation order.
    if (!s.Query("SELECT name, \"unique\", origin FROM pragma_index_list(?, ?) ORDER BY seq DESC",
                 {Value::Text(table), Value::Text(schema)}, indexes, err))
      return false;
    int64_t prime = 0, firstUnique = 0;
    int number2 = 0, uniques = 0;
    for (const auto& ix : indexes) {
      Rows keys;
      // key = 1 drops the rowid or primary key columns SQLite appends to an index.
      if (!s.Query("SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(?, ?) WHERE key = 1 "
                   "ORDER BY seqno",
                   {ix[0], Value::Text(schema)}, keys, err))
        return false;
      // Indexes made by constraints carry generated names in SQLite, so they are renamed: two
      // UNIQUE constraints become unique1 and unique2.
      std::string name = ix[2].s == "pk" ? "primary"
                         : ix[2].s == "u" ? "unique" + std::to_string(++uniques) : ix[0].s;
      if (!s.Exec("INSERT INTO " + q + "\"_Index\" VALUES (?, ?, ?, ?, ?)",
                  {Value::Text(name), Value::Int(file), Value::Int(ix[1].i != 0),
                   Value::Int(static_cast<int64_t>(keys.size())), Value::Int(++number2)},
                  err) ||
          !s.Query("SELECT last_insert_rowid()", {}, id, err))
        return false;
      int64_t index = id[0][0].i;
      if (ix[2].s == "pk") prime = index;
      if (ix[1].i != 0 && firstUnique == 0) firstUnique = index;
      for (const auto& k : keys) {
        // Stays 0 when the key matches no column, as with an indexed expression.
        int64_t field = 0;
        for (const auto& f : fields)
          if (f.first == UpperAscii(k[1].s)) field = f.second;
        if (!s.Exec("INSERT INTO " + q + "\"_Index-Field\" VALUES (?, ?, ?, ?)",
                    {Value::Int(index), Value::Int(field), Value::Int(k[0].i + 1),
                     Value::Int(k[2].i == 0)},
                    err))
          return false;
      }
    }
    // The primary key's index comes first, then the earliest unique one. An INTEGER PRIMARY KEY on
    // a rowid table has no index of its own and so takes this fallback too.
    if (prime == 0) prime = firstUnique;
    if (prime == 0) {
      // With no candidate, a non-unique "default" index with no components is added, so
      // _Prime-Index still points to a row.
      if (!s.Exec("INSERT INTO " + q + "\"_Index\" VALUES ('default', ?, 0, 0, ?)",
                  {Value::Int(file), Value::Int(++number2)}, err) ||
          !s.Query("SELECT last_insert_rowid()", {}, id, err))
        return false;
      prime = id[0][0].i;
    }
    // Set last because the index rows need the file's rowid, so _File was first inserted with 0
    // here.
    if (!s.Exec("UPDATE " + q + "\"_File\" SET \"_Prime-Index\" = ? WHERE rowid = ?",
                {Value::Int(prime), Value::Int(file)}, err))
      return false;
  }
  return true;
}

}  // namespace vtr::sim::pro
