// ora_dict.cpp - the data dictionary views of the Oracle face.
//
// The eleven ALL_* views are typed tables in the session's TEMP schema, filled by the catalog
// walker (engine/catalog.h) from the schemas' own catalog and the side tables of SYS, and
// rebuilt when a statement mentions one of them and anything changed since. Side tables
// never show.
#include <iterator>
#include <memory>

#include "engine/catalog.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "oci/ora_internal.h"
#include "oci/ora_sql.h"

namespace vtr::sim::ora {

namespace {

// Fills the Oracle dictionary views as temp tables, and names the unique constraint over a given
// list of columns. EnsureDictionary hands EnsureCatalog a spec with the CREATE texts below and
// callbacks that turn the walked objects, columns, indexes and foreign keys into rows. The
// callbacks share one DictWalk, whose unique counter DictObject resets and DictIndex advances, so
// a table must be walked before its indexes, and those before the next table. UniqueConstraintName
// queries the catalog directly but shares IndexName, so both give the same names. Inserts pass
// values by position, so a column changed here must change in its Insert calls too.
const char* const kCreate[] = {
    "CREATE TEMP TABLE ALL_OBJECTS (OWNER VARCHAR2(30), OBJECT_NAME VARCHAR2(30), "
    "OBJECT_TYPE VARCHAR2(13), STATUS VARCHAR2(7))",
    "CREATE TEMP TABLE ALL_TABLES (OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), "
    "TABLESPACE_NAME VARCHAR2(30))",
    "CREATE TEMP TABLE ALL_TAB_COLUMNS (OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), "
    "COLUMN_NAME VARCHAR2(30), DATA_TYPE VARCHAR2(9), DATA_LENGTH NUMBER, DATA_PRECISION NUMBER, "
    "DATA_SCALE NUMBER, NULLABLE VARCHAR2(1), COLUMN_ID NUMBER)",
    "CREATE TEMP TABLE ALL_COL_COMMENTS (OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), "
    "COLUMN_NAME VARCHAR2(30), COMMENTS VARCHAR2(2000))",
    "CREATE TEMP TABLE ALL_TAB_COMMENTS (OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), "
    "TABLE_TYPE VARCHAR2(11), COMMENTS VARCHAR2(2000))",
    "CREATE TEMP TABLE ALL_CONSTRAINTS (OWNER VARCHAR2(30), CONSTRAINT_NAME VARCHAR2(30), "
    "CONSTRAINT_TYPE VARCHAR2(1), TABLE_NAME VARCHAR2(30), R_OWNER VARCHAR2(30), "
    "R_CONSTRAINT_NAME VARCHAR2(30))",
    "CREATE TEMP TABLE ALL_CONS_COLUMNS (OWNER VARCHAR2(30), CONSTRAINT_NAME VARCHAR2(30), "
    "TABLE_NAME VARCHAR2(30), COLUMN_NAME VARCHAR2(30), POSITION NUMBER)",
    "CREATE TEMP TABLE ALL_INDEXES (OWNER VARCHAR2(30), INDEX_NAME VARCHAR2(30), "
    "TABLE_OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), TABLE_TYPE VARCHAR2(11), "
    "UNIQUENESS VARCHAR2(9))",
    "CREATE TEMP TABLE ALL_IND_COLUMNS (INDEX_OWNER VARCHAR2(30), INDEX_NAME VARCHAR2(30), "
    "TABLE_OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), COLUMN_NAME VARCHAR2(30), "
    "COLUMN_POSITION NUMBER, COLUMN_LENGTH NUMBER)",
    "CREATE TEMP TABLE ALL_TAB_PRIVS (GRANTOR VARCHAR2(30), GRANTEE VARCHAR2(30), "
    "TABLE_SCHEMA VARCHAR2(30), TABLE_NAME VARCHAR2(30), PRIVILEGE VARCHAR2(40), "
    "GRANTABLE VARCHAR2(3))",
    "CREATE TEMP TABLE ALL_COL_PRIVS_RECD (GRANTOR VARCHAR2(30), GRANTEE VARCHAR2(30), "
    "OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), COLUMN_NAME VARCHAR2(30), "
    "PRIVILEGE VARCHAR2(40), GRANTABLE VARCHAR2(3))",
};

// A scale of -127 marks a NUMBER that is shown as FLOAT; codes without a case of their own fall to
// VARCHAR2.
const char* TypeName(const OraType& t) {
  switch (t.code) {
    case kChar: return "CHAR";
    case kNumber: return t.scale == -127 ? "FLOAT" : "NUMBER";
    case kDate: return "DATE";
    case kLong: return "LONG";
    case kRaw: return "RAW";
    case kLongRaw: return "LONG RAW";
    default: return "VARCHAR2";
  }
}

// Oracle does not tell an empty string from null, so a missing comment is stored as null.
Value Text(const std::string& s) { return s.empty() ? Value::Null() : Value::Text(s); }

// What the dictionary's rows are written with: the session (its user owns schema main), the
// schema of SYS's side tables, and the unique constraints of the table being walked so far.
struct DictWalk {
  OraSession& s;
  std::string sys;
  int unique = 0;

  std::string Owner(const CatalogObject& o) const { return o.schema == "main" ? s.user : o.schema; }

  // The comment on a table (column null) or one of its columns; empty when none.
  bool Comment(CatalogWriter& w, const std::string& who, const std::string& table, const Value& column,
               std::string& out) const {
    // IS lets a null column match the table's own comment row, where = would match nothing. The
    // schema is quoted into the text because an identifier cannot be bound. False means the query
    // failed; a missing comment gives true with out empty.
    Rows r;
    if (!w.Query("SELECT comments FROM " + QuoteName(sys) + "._sa_comments WHERE owner = ?1 AND "
                 "table_name = ?2 AND column_name IS ?3",
                 {Value::Text(who), Value::Text(table), column}, r)) {
      return false;
    }
    out = r.empty() || r[0][0].IsNull() ? std::string() : r[0][0].s;
    return true;
  }
};

bool DictObject(DictWalk& d, CatalogWriter& w, const CatalogObject& o) {
  std::string own = d.Owner(o);
  std::string kind = o.table ? "TABLE" : "VIEW";
  std::string remark;
  d.unique = 0;
  return w.Insert("ALL_OBJECTS", {Value::Text(own), Value::Text(o.name), Value::Text(kind),
                                  Value::Text("VALID")}) &&
         (!o.table || w.Insert("ALL_TABLES", {Value::Text(own), Value::Text(o.name),
                                              Value::Text("USERS")})) &&
         d.Comment(w, own, o.name, Value::Null(), remark) &&
         w.Insert("ALL_TAB_COMMENTS", {Value::Text(own), Value::Text(o.name), Value::Text(kind),
                                       Text(remark)});
}

bool DictColumn(const DictWalk& d, CatalogWriter& w, const CatalogObject& o, const CatalogColumn& c) {
  std::string own = d.Owner(o);
  OraType t;
  if (!TypeFromDecl(c.declType, t)) t = {kVarchar2, 2000, 2000, 0, 0};
  Value prec = Value::Null(), scale = Value::Null();
  // A precision of 0 leaves both columns null, a FLOAT shows its precision with a null scale, and
  // precision 10 with scale 2 shows as 10 and 2.
  if (t.code == kNumber && t.prec != 0) {
    prec = Value::Int(t.prec);
    if (t.scale != -127) scale = Value::Int(t.scale);
  }
  std::string remark;
  return w.Insert("ALL_TAB_COLUMNS",
                  {Value::Text(own), Value::Text(o.name), Value::Text(c.name),
                   Value::Text(TypeName(t)), Value::Int(t.size), prec, scale,
                   Value::Text(c.notNull ? "N" : "Y"), Value::Int(c.cid + 1)}) &&
         d.Comment(w, own, o.name, Value::Text(c.name), remark) &&
         w.Insert("ALL_COL_COMMENTS", {Value::Text(own), Value::Text(o.name),
                                       Value::Text(c.name), Text(remark)});
}

// The dictionary's name of an index of table: a primary key PK_<table>, the n-th UNIQUE of
// the table's definition <table>_UK<n> (unique counts them in the catalog's order), any other
// its own.
std::string IndexName(const std::string& table, const std::string& index, const std::string& origin,
                      int& unique) {
  if (origin == "pk") return "PK_" + table;
  // Raised before use, so table T gets T_UK1, then T_UK2. The number depends on the order of
  // calls, so both callers must pass every UNIQUE index of a table through here in the same order.
  if (origin == "u") return table + "_UK" + IntegerText(++unique);
  return index;
}

// An index; a primary or unique key's is named for its table and is a constraint too.
bool DictIndex(DictWalk& d, CatalogWriter& w, const CatalogObject& o, const CatalogIndex& x) {
  std::string own = d.Owner(o);
  // Called once per index and kept, since a second call would raise the counter again and give the
  // rows below different names.
  std::string name = IndexName(o.name, x.name, x.origin, d.unique);
  // An index made by CREATE INDEX leaves ctype empty: even a unique one gets no constraint rows.
  std::string ctype = x.origin == "pk" ? "P" : x.origin == "u" ? "U" : "";
  if (!w.Insert("ALL_INDEXES", {Value::Text(own), Value::Text(name), Value::Text(own),
                                Value::Text(o.name), Value::Text("TABLE"),
                                Value::Text(x.unique ? "UNIQUE" : "NONUNIQUE")})) {
    return false;
  }
  if (!ctype.empty() && !w.Insert("ALL_CONSTRAINTS", {Value::Text(own), Value::Text(name),
                                                      Value::Text(ctype), Value::Text(o.name),
                                                      Value::Null(), Value::Null()})) {
    return false;
  }
  // Positions count from 0 in the catalog and from 1 in the views. A key's columns are written
  // twice under the same name, as index columns and as constraint columns.
  for (const auto& [pos, col] : x.columns) {
    if (!w.Insert("ALL_IND_COLUMNS", {Value::Text(own), Value::Text(name), Value::Text(own),
                                      Value::Text(o.name), Value::Text(col),
                                      Value::Int(pos + 1), Value::Int(0)}) ||
        (!ctype.empty() &&
         !w.Insert("ALL_CONS_COLUMNS", {Value::Text(own), Value::Text(name), Value::Text(o.name),
                                        Value::Text(col), Value::Int(pos + 1)}))) {
      return false;
    }
  }
  return true;
}

// One column of a foreign key; its first also makes the constraint.
bool DictForeignKey(const DictWalk& d, CatalogWriter& w, const CatalogObject& o, const CatalogForeignKey& f) {
  std::string own = d.Owner(o);
  // All columns of one key share f.id and so the name: id 0 of table T is FK_T_1.
  std::string name = "FK_" + o.name + "_" + IntegerText(f.id + 1);
  // Only seq 0 adds the constraint row, so a two-column key has one constraint row and two column
  // rows. The referenced name is built in the form IndexName gives a primary key, from the
  // upper-cased parent, without a lookup.
  return (f.seq != 0 ||
          w.Insert("ALL_CONSTRAINTS", {Value::Text(own), Value::Text(name), Value::Text("R"),
                                       Value::Text(o.name), Value::Text(own),
                                       Value::Text("PK_" + UpperAscii(f.parent))})) &&
         w.Insert("ALL_CONS_COLUMNS", {Value::Text(own), Value::Text(name), Value::Text(o.name),
                                       Value::Text(f.from), Value::Int(f.seq + 1)});
}

// After every schema: the stored procedures and the grants, from SYS's side tables.
bool DictSide(const DictWalk& d, CatalogWriter& w) {
  std::string q = QuoteName(d.sys);
  Rows procs;
  if (!w.Query("SELECT owner, name, kind FROM " + q + "._sa_procedures ORDER BY owner, name",
               {}, procs)) {
    return false;
  }
  for (const auto& p : procs) {
    if (!w.Insert("ALL_OBJECTS", {p[0], p[1], p[2], Value::Text("VALID")})) return false;
  }
  Rows grants;
  if (!w.Query("SELECT grantor, grantee, owner, table_name, column_name, privilege, grantable "
               "FROM " + q + "._sa_grants",
               {}, grants)) {
    return false;
  }
  for (const auto& g : grants) {
    // A null column name means a grant on the whole table, so each grant lands in exactly one of
    // the two views.
    bool column = !g[4].IsNull();
    if (!column && !w.Insert("ALL_TAB_PRIVS", {g[0], g[1], g[2], g[3], g[5], g[6]})) return false;
    if (column && !w.Insert("ALL_COL_PRIVS_RECD", {g[0], g[1], g[2], g[3], g[4], g[5], g[6]})) {
      return false;
    }
  }
  return true;
}

// The dictionary's rows from the catalog walk and the side tables of SYS (schema sys).
CatalogSpec Spec(OraSession& s, const std::string& sys) {
  CatalogSpec spec;
  spec.tables = DictionaryViews();
  spec.creates.assign(std::begin(kCreate), std::end(kCreate));
  // These are the side tables that DictSide and DictWalk::Comment read, so this list and those
  // queries should change together.
  spec.stampTables = {{sys, "_sa_procedures"}, {sys, "_sa_grants"}, {sys, "_sa_comments"}};
  // One shared object, not a copy in each callback: the reset in DictObject has to reach the
  // counter DictIndex raises.
  auto d = std::make_shared<DictWalk>(DictWalk{s, sys});
  spec.object = [d](CatalogWriter& w, const CatalogObject& o) { return DictObject(*d, w, o); };
  spec.column = [d](CatalogWriter& w, const CatalogObject& o, const CatalogColumn& c) {
    return DictColumn(*d, w, o, c);
  };
  spec.index = [d](CatalogWriter& w, const CatalogObject& o, const CatalogIndex& x) {
    return DictIndex(*d, w, o, x);
  };
  spec.foreignKey = [d](CatalogWriter& w, const CatalogObject& o, const CatalogForeignKey& f) {
    return DictForeignKey(*d, w, o, f);
  };
  spec.side = [d](CatalogWriter& w) { return DictSide(*d, w); };
  return spec;
}

}  // namespace

// Splits a list such as T.A, T.B into its table and columns, then looks for a unique index over
// exactly those columns. An empty result means the list could not be split that way or nothing
// matched.
std::string UniqueConstraintName(OraSession& s, const std::string& detail) {
  std::string table;
  std::vector<std::string> columns;
  for (size_t at = 0; at < detail.size();) {
    size_t end = detail.find(", ", at);
    std::string item = detail.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The last dot splits the item, so a dot in the table name stays with the table. Items of two
    // different tables end the search at once.
    size_t dot = item.rfind('.');
    if (dot == std::string::npos || (!table.empty() && item.substr(0, dot) != table)) return {};
    table = item.substr(0, dot);
    columns.push_back(item.substr(dot + 1));
    at = end == std::string::npos ? detail.size() : end + 2;
  }
  if (table.empty()) return {};
  // The first match wins, so the user's own schema is searched ahead of the others.
  std::vector<std::string> schemas = {"main"};
  for (const std::string& x : s.db->schemas()) {
    if (x != "main" && x != "temp") schemas.push_back(x);
  }
  for (const std::string& schema : schemas) {
    Error err;
    Rows idx;
    // In the catalog walk's order, so that the n-th UNIQUE is counted as the dictionary does.
    if (!s.db->Query("SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) ORDER BY seq DESC",
                     {Value::Text(table), Value::Text(schema)}, idx, err)) {
      continue;
    }
    int unique = 0;
    for (const auto& x : idx) {
      // Named before any test, because each UNIQUE has to be counted even when its columns turn
      // out not to match.
      std::string name = IndexName(table, x[0].s, x[2].s, unique);
      if (x[1].i == 0) continue;
      Rows cols;
      if (!s.db->Query("SELECT name FROM pragma_index_info(?1, ?2) ORDER BY seqno",
                       {Value::Text(x[0].s), Value::Text(schema)}, cols, err)) {
        continue;
      }
      // Order counts: an index on B, A does not match a list of A, B.
      bool same = cols.size() == columns.size();
      for (size_t i = 0; same && i < cols.size(); ++i) same = cols[i][0].s == columns[i];
      if (same) return (schema == "main" ? s.user : schema) + "." + name;
    }
  }
  return {};
}

bool EnsureDictionary(OraSession& s, Error& err) {
  // A SYS session has the side tables in its own main schema; other users reach them through
  // schema SYS.
  std::string sys = s.user == "SYS" ? "main" : "SYS";
  return EnsureCatalog(*s.db, Spec(s, sys), err);
}

}  // namespace vtr::sim::ora
