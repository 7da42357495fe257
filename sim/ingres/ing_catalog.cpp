// ing_catalog.cpp - the standard catalogs the driver reads: iitables, iicolumns, iiindexes,
// iiindex_columns, iiprocedures and iipermits as TEMP tables filled by the core's catalog
// walker and the face's side tables. Names are blank padded to 32 characters in columns
// declared COLLATE RTRIM, as the product's fixed-width names are: "=" ignores the padding and
// LIKE 'name\[ \]%' ESCAPE '\' matches it. The primary key is the table's storage key
// (key_sequence); a nullable column's column_ingdatatype is negative.
#include <iterator>
#include <string>

#include "engine/catalog.h"
#include "engine/root.h"
#include "ingres/ing.h"
#include "ingres/ing_admin.h"
#include "ingres/ing_internal.h"

namespace vtr::sim::ing {
namespace {

// Matches the CHAR(32) name columns in kCreate; change both together.
constexpr size_t kPad = 32;

// Pads only, never cuts: "road" gains 28 blanks, and a name of 32 or more characters is returned
// as it is.
std::string Pad(std::string s) {
  if (s.size() < kPad) s.append(kPad - s.size(), ' ');
  return s;
}

// Entry i here is the table that entry i of kCreate makes, so a new catalog goes into both lists
// at the same place. NamesCatalog searches for these names too, in lowered text, so they must stay
// in lower case.
const char* const kTables[] = {"iitables", "iicolumns", "iiindexes", "iiindex_columns",
                               "iiprocedures", "iipermits"};
const char* const kCreate[] = {
    "CREATE TEMP TABLE iitables (table_name CHAR(32) COLLATE RTRIM, table_owner CHAR(32) "
    "COLLATE RTRIM, table_type CHAR(1) COLLATE RTRIM, system_use CHAR(1) COLLATE RTRIM)",
    "CREATE TEMP TABLE iicolumns (table_name CHAR(32) COLLATE RTRIM, table_owner CHAR(32) "
    "COLLATE RTRIM, column_name CHAR(32) COLLATE RTRIM, column_datatype CHAR(32) COLLATE RTRIM, "
    "column_ingdatatype INTEGER2, column_length INTEGER, column_scale INTEGER2, column_nulls "
    "CHAR(1) COLLATE RTRIM, column_sequence INTEGER, key_sequence INTEGER2, sort_direction "
    "CHAR(1) COLLATE RTRIM)",
    "CREATE TEMP TABLE iiindexes (index_name CHAR(32) COLLATE RTRIM, index_owner CHAR(32) "
    "COLLATE RTRIM, base_name CHAR(32) COLLATE RTRIM, base_owner CHAR(32) COLLATE RTRIM, "
    "unique_rule CHAR(1) COLLATE RTRIM, storage_structure CHAR(16) COLLATE RTRIM)",
    "CREATE TEMP TABLE iiindex_columns (index_name CHAR(32) COLLATE RTRIM, index_owner "
    "CHAR(32) COLLATE RTRIM, column_name CHAR(32) COLLATE RTRIM, key_sequence INTEGER2, "
    "sort_direction CHAR(1) COLLATE RTRIM)",
    "CREATE TEMP TABLE iiprocedures (procedure_name CHAR(32) COLLATE RTRIM, procedure_owner "
    "CHAR(32) COLLATE RTRIM, text_sequence INTEGER, text_segment VARCHAR(240))",
    "CREATE TEMP TABLE iipermits (object_name CHAR(32) COLLATE RTRIM, object_owner CHAR(32) "
    "COLLATE RTRIM, object_type CHAR(1) COLLATE RTRIM, permit_grantor CHAR(32) COLLATE RTRIM, "
    "permit_user CHAR(32) COLLATE RTRIM, text_sequence INTEGER, text_segment VARCHAR(240))",
};

// What the object callback learns about a table and the column callback needs for its
// key_sequence.
struct PkCols {
  std::string table;
  std::vector<std::string> cols;  // in key order
};

// Keeps TEMP objects out, among them the catalog tables themselves, which live in SQLite's temp
// schema.
bool Visible(const CatalogObject& o) { return o.schema == "main"; }

}  // namespace

// A plain substring search, not a parse: letter case does not matter, and a name inside a literal
// or a longer identifier such as "my_iitables" also answers true.
bool NamesCatalog(std::string_view sql) {
  std::string low = LowerAscii(sql);
  for (const char* t : kTables) {
    if (low.find(t) != std::string::npos) return true;
  }
  return false;
}

bool EnsureIngCatalog(Session& s, Error& err) {
  CatalogSpec spec;
  spec.tables.assign(std::begin(kTables), std::end(kTables));
  spec.creates.assign(std::begin(kCreate), std::end(kCreate));
  // The two tables the side callback reads. Their rows change with a GRANT or a new procedure
  // while the schema of the user's tables stays the same.
  spec.stampTables = {{"main", "_sa_permits"}, {"main", "_sa_procedures"}};
  // Both the object and the column callback hold this pointer, so they share one PkCols. It
  // describes a single object at a time, so an object's columns must be visited after its own
  // object call and before the next one.
  auto pk = std::make_shared<PkCols>();
  spec.object = [pk](CatalogWriter& w, const CatalogObject& o) {
    // True means "go on": the object is skipped without failing the walk. False is returned only
    // when a query or an insert fails.
    if (!Visible(o)) return true;
    pk->table = o.name;
    pk->cols.clear();
    // The primary key's columns first, so that each column's key_sequence is known.
    Rows rows;
    if (!w.Query("SELECT name, pk FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk",
                 {Value::Text(o.name)}, rows)) {
      return false;
    }
    for (auto& r : rows) pk->cols.push_back(r[0].s);
    return w.Insert("iitables", {Value::Text(Pad(o.name)), Value::Text(Pad(kOwner)),
                                 Value::Text(o.table ? "T" : "V"), Value::Text("U")});
  };
  spec.column = [pk](CatalogWriter& w, const CatalogObject& o, const CatalogColumn& c) {
    if (!Visible(o)) return true;
    IngType t = TypeOfDecl(c.declType, c.notNull);
    // Stays 0 for a column outside the key. With the key (b, a), column b gets 1 and a gets 2,
    // whatever their order in the table.
    int64_t key = 0;
    for (size_t i = 0; i < pk->cols.size(); ++i) {
      if (UpperAscii(pk->cols[i]) == UpperAscii(c.name)) key = static_cast<int64_t>(i) + 1;
    }
    // TypeOfDecl packs a DECIMAL's length as precision * 256 + scale: DECIMAL(10,2) is 2562, and
    // 2562 >> 8 gives back the precision 10. The scale 2 goes into its own column.
    int length = t.type == ING_DECIMAL ? t.length >> 8 : t.length;
    // SQLite's cid counts from 0 and column_sequence from 1, hence the + 1. A nullable INTEGER is
    // written with type -30, one declared NOT NULL with 30.
    return w.Insert("iicolumns",
                    {Value::Text(Pad(o.name)), Value::Text(Pad(kOwner)), Value::Text(Pad(c.name)),
                     Value::Text(Pad(t.name)), Value::Int(t.nullable ? -t.type : t.type),
                     Value::Int(length), Value::Int(t.scale), Value::Text(t.nullable ? "Y" : "N"),
                     Value::Int(c.cid + 1), Value::Int(key), Value::Text("A")});
  };
  spec.index = [](CatalogWriter& w, const CatalogObject& o, const CatalogIndex& x) {
    if (!Visible(o) || x.origin == "pk") return true;  // the storage key is the table's own
    std::string name = x.name;
    // SQLite names the index behind a UNIQUE constraint itself; "sqlite_autoindex_road_2" on table
    // road is listed as "$road_u2". The new name is used for iiindexes and iiindex_columns alike,
    // so that the two still join.
    if (name.rfind("sqlite_autoindex_", 0) == 0) name = "$" + o.name + "_u" + name.substr(name.size() - 1);
    if (!w.Insert("iiindexes", {Value::Text(Pad(name)), Value::Text(Pad(kOwner)),
                                Value::Text(Pad(o.name)), Value::Text(Pad(kOwner)),
                                Value::Text(x.unique ? "U" : "D"), Value::Text("BTREE")})) {
      return false;
    }
    // key_sequence follows the order of x.columns, counted from 1.
    for (size_t i = 0; i < x.columns.size(); ++i) {
      if (!w.Insert("iiindex_columns", {Value::Text(Pad(name)), Value::Text(Pad(kOwner)),
                                        Value::Text(Pad(x.columns[i].second)),
                                        Value::Int(static_cast<int64_t>(i) + 1), Value::Text("A")})) {
        return false;
      }
    }
    return true;
  };
  // Fills the two catalogs that come from rows of the face's own tables and not from schema
  // objects. Both tables must exist in main, or the query fails and the callback with it.
  spec.side = [](CatalogWriter& w) {
    Rows rows;
    if (!w.Query("SELECT owner, name FROM main._sa_procedures ORDER BY owner, name", {}, rows)) {
      return false;
    }
    for (auto& r : rows) {
      // Each procedure gets a single text row, number 1, holding only "create procedure" and its
      // name; the body is not listed. The owner is shown as stored, the name lowered from the
      // upper case AddProcedure gave it.
      if (!w.Insert("iiprocedures", {Value::Text(Pad(LowerAscii(r[1].s))), Value::Text(Pad(r[0].s)),
                                     Value::Int(1), Value::Text("create procedure " + LowerAscii(r[1].s))})) {
        return false;
      }
    }
    rows.clear();
    // Ordering by rowid lists the permits in the order the table holds them, normally that of the
    // GRANTs.
    if (!w.Query("SELECT object, grantor, grantee, text FROM main._sa_permits ORDER BY rowid", {},
                 rows)) {
      return false;
    }
    for (auto& r : rows) {
      // RunGrant stores a grant to public with an empty grantee. It is written here as a NULL
      // permit_user; padding it would give 32 blanks instead.
      if (!w.Insert("iipermits", {Value::Text(Pad(r[0].s)), Value::Text(Pad(kOwner)),
                                  Value::Text("T"), Value::Text(Pad(r[1].s)),
                                  r[2].s.empty() ? Value::Null() : Value::Text(Pad(r[2].s)),
                                  Value::Int(1), Value::Text(r[3].s)})) {
        return false;
      }
    }
    return true;
  };
  return EnsureCatalog(s, spec, err);
}

}  // namespace vtr::sim::ing
