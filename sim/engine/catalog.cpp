// catalog.cpp - the catalog walker and its stamped TEMP rebuild.
#include "engine/catalog.h"

#include <cstdlib>

#include "engine/keys.h"
#include "engine/lexer.h"
#include "engine/messages.h"

namespace vtr::sim {

// Keeps a face's TEMP catalog tables in step with the session's schemas. EnsureCatalog compares a
// fresh stamp with the stored one and, when they differ, rebuilds the tables by walking each
// schema and passing what it finds to the callbacks of the spec. Callbacks write through a
// CatalogWriter that shares the caller's session and Error, and a false answer from one ends the
// walk. UniqueIndexOf uses the same index reader to trace a unique failure back to its index.
bool CatalogWriter::Insert(const std::string& table, std::vector<Value> v) {
  std::string sql = "INSERT INTO temp." + QuoteName(table) + " VALUES (";
  // Builds numbered placeholders, "?1, ?2, ?3" for three values. No columns are named, so the
  // values must match the table's columns in number and order.
  for (size_t i = 0; i < v.size(); ++i) sql += (i ? ", ?" : "?") + IntegerText(static_cast<int64_t>(i + 1));
  sql += ")";
  return s_.Exec(sql, v, err_);
}

bool CatalogWriter::Query(const std::string& sql, const std::vector<Value>& args, Rows& rows) {
  return s_.Query(sql, args, rows, err_);
}

namespace {

// Appends one "count.highest rowid" pair for each side table to the schema stamp, joined by "/". A
// table of 3 rows with highest rowid 7 and an empty one add "3.7/0.0". Each side table must exist
// and have a rowid, or the query fails.
bool Stamp(Session& s, const CatalogSpec& spec, std::string& stamp, Error& err) {
  if (!s.SchemaStamp(stamp, err)) return false;
  if (spec.stampTables.empty()) return true;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < spec.stampTables.size(); ++i) {
    const auto& [schema, table] = spec.stampTables[i];
    if (i) sql += " || '/' || ";
    // max(rowid) is NULL for an empty table, and a NULL operand would turn the whole concatenated
    // stamp into NULL.
    sql += "(SELECT count(*) || '.' || ifnull(max(rowid), 0) FROM " + QuoteName(schema) + "." +
           QuoteName(table) + ")";
  }
  Rows r;
  if (!s.Query(sql, {}, r, err)) return false;
  stamp += r.empty() ? std::string() : r[0][0].s;
  return true;
}

// The indexes of table o, in the catalog walk's order.
bool ReadIndexes(Session& s, const CatalogObject& o, std::vector<CatalogIndex>& out, Error& err) {
  out.clear();
  Rows idx;
  if (!s.Query("SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) ORDER BY seq DESC",
               {Value::Text(o.name), Value::Text(o.schema)}, idx, err)) {
    return false;
  }
  std::vector<std::string> given;  // the names the table's CREATE gives its keys
  if (!idx.empty()) {
    Rows def;
    if (!s.Query("SELECT sql FROM " + QuoteName(o.schema) +
                     ".sqlite_schema WHERE type = 'table' AND name = ?1",
                 {Value::Text(o.name)}, def, err)) {
      return false;
    }
    if (!def.empty() && !def[0][0].IsNull()) given = KeyConstraintNames(def[0][0].s);
  }
  for (const auto& x : idx) {
    CatalogIndex ci;
    ci.name = x[0].s;
    ci.unique = x[1].i != 0;
    ci.origin = x[2].s;
    // The number after the last underscore is the 1-based place of the key, so
    // "sqlite_autoindex_T_2" takes given[1]. Text that is no number gives 0, which the range test
    // rejects.
    if (ci.origin != "c") {  // sqlite_autoindex_<table>_<n>
      ci.place = std::atoi(ci.name.c_str() + ci.name.rfind('_') + 1);
      if (ci.place >= 1 && static_cast<size_t>(ci.place) <= given.size()) {
        ci.given = given[static_cast<size_t>(ci.place) - 1];
      }
    }
    Rows cols;
    if (!s.Query("SELECT seqno, name FROM pragma_index_info(?1, ?2) ORDER BY seqno",
                 {Value::Text(ci.name), Value::Text(o.schema)}, cols, err)) {
      return false;
    }
    for (const auto& c : cols) ci.columns.emplace_back(c[0].i, c[1].s);
    out.push_back(std::move(ci));
  }
  return true;
}

bool Indexes(CatalogWriter& w, const CatalogSpec& spec, const CatalogObject& o) {
  Session& s = w.session();
  Error& err = w.err();
  std::vector<CatalogIndex> indexes;
  if (!ReadIndexes(s, o, indexes, err)) return false;
  for (const CatalogIndex& ci : indexes) {
    if (spec.index && !spec.index(w, o, ci)) return false;
  }
  Rows fks;
  // Ordering by id and then seq delivers the columns of a composite key together and in key order.
  if (!s.Query("SELECT id, seq, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1, ?2) "
               "ORDER BY id, seq",
               {Value::Text(o.name), Value::Text(o.schema)}, fks, err)) {
    return false;
  }
  for (const auto& f : fks) {
    CatalogForeignKey k;
    k.id = f[0].i;
    k.seq = f[1].i;
    k.parent = f[2].s;
    k.from = f[3].s;
    // NULL here means the foreign key names no parent column; it is passed on as an empty string.
    k.to = f[4].IsNull() ? std::string() : f[4].s;
    if (spec.foreignKey && !spec.foreignKey(w, o, k)) return false;
  }
  return true;
}

// Callbacks run in a fixed order for each object: the object itself, its columns, then for tables
// the indexes and foreign keys. A callback the spec leaves unset is skipped.
bool Walk(CatalogWriter& w, const CatalogSpec& spec, const std::string& schema) {
  Session& s = w.session();
  Error& err = w.err();
  Rows objs;
  // Prefixes are cut out with substr because "_" is a wildcard in LIKE: the pattern '_sa_%' would
  // also hide a table named "xsaz".
  if (!s.Query("SELECT type, name FROM pragma_table_list WHERE schema = ?1 AND type IN "
               "('table', 'view') AND substr(name, 1, 7) <> 'sqlite_' AND substr(name, 1, 4) "
               "<> '_sa_' ORDER BY name",
               {Value::Text(schema)}, objs, err)) {
    return false;
  }
  for (const auto& row : objs) {
    CatalogObject o{schema, row[1].s, row[0].s == "table"};
    if (spec.object && !spec.object(w, o)) return false;
    Rows cols;
    if (!s.Query("SELECT cid, name, type, \"notnull\" FROM pragma_table_info(?1, ?2)",
                 {Value::Text(o.name), Value::Text(schema)}, cols, err)) {
      return false;
    }
    for (const auto& c : cols) {
      CatalogColumn col{c[0].i, c[1].s, c[2].s, c[3].i != 0};
      if (spec.column && !spec.column(w, o, col)) return false;
    }
    if (o.table && !Indexes(w, spec, o)) return false;
  }
  return true;
}

}  // namespace

bool EnsureCatalog(Session& s, const CatalogSpec& spec, Error& err) {
  std::string stamp;
  if (!Stamp(s, spec, stamp, err)) return false;
  Rows r;
  // Before the first build the stamp table does not exist. That error only means a rebuild is due,
  // so it is kept out of the caller's err.
  Error ignored;
  if (s.Query("SELECT stamp FROM temp._sa_catalog", {}, r, ignored) && !r.empty() &&
      r[0][0].s == stamp) {
    return true;
  }
  if (!s.Exec("SAVEPOINT sa_catalog", err)) return false;
  CatalogWriter w(s, err);
  bool ok = s.Exec("DROP TABLE IF EXISTS temp._sa_catalog", err) &&
            s.Exec("CREATE TEMP TABLE _sa_catalog (stamp TEXT)", err);
  // Every step from here on runs only while ok holds, so after a failure nothing more is built and
  // control drops through to the savepoint's end.
  for (const auto& t : spec.tables) {
    if (ok) ok = s.Exec("DROP TABLE IF EXISTS temp." + QuoteName(t), err);
  }
  for (const auto& c : spec.creates) {
    if (ok) ok = s.Exec(c, err);
  }
  for (const auto& schema : s.schemas()) {
    if (ok) ok = Walk(w, spec, schema);
  }
  if (ok && spec.side) ok = spec.side(w);
  // The stamp goes in last, so it is stored only once all tables have been filled.
  if (ok) ok = s.Exec("INSERT INTO temp._sa_catalog VALUES (?1)", {Value::Text(stamp)}, err);
  return EndOwnSavepoint(s, "sa_catalog", ok, err);
}

bool UniqueIndexOf(Session& s, const Error& e, CatalogObject& table, CatalogIndex& index) {
  std::string name, columns;
  if (!UniqueKeyNames(e, ",", name, columns)) return false;
  // main is searched first, so its table wins over one of the same name and key in another schema.
  std::vector<std::string> schemas = {"main"};
  for (const std::string& x : s.schemas()) {
    if (x != "main") schemas.push_back(x);
  }
  for (const std::string& schema : schemas) {
    CatalogObject o{schema, name, true};
    std::vector<CatalogIndex> indexes;
    Error err;
    // A schema that cannot be read is passed over, and its error stays in the local err.
    if (!ReadIndexes(s, o, indexes, err)) continue;
    for (CatalogIndex& ci : indexes) {
      std::string these;
      // Columns are joined with the same "," that was given to UniqueKeyNames. Order counts: an
      // index on B,A does not match "A,B".
      for (const auto& c : ci.columns) these += (these.empty() ? "" : ",") + c.second;
      if (!ci.unique || these != columns) continue;
      // The outputs are written only on a match, so a false answer leaves them as they were.
      table = o;
      index = std::move(ci);
      return true;
    }
  }
  return false;
}

}  // namespace vtr::sim
