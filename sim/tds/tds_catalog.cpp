// tds_catalog.cpp - the ten catalog procedures (sp_tables ... sp_column_privileges) of the
// T-SQL core, in their ODBC 2 layouts, and the system tables (sysobjects, sysusers,
// syscolumns, syskeys, sysindexes, sysprotects, sysdatabases) that catalog queries read.
//
// The system tables are TEMP tables of the session, built in the same rebuild as the catalog
// tables (one stamp, so a rollback undoes both): object ids 1-7 are the system tables
// themselves (type 'S'), tables 'U' and views 'V' follow, procedures 'P' with their parameters
// in syscolumns; nullable fixed-size columns have the "n" server types (38, 109, 110, 111); an
// index's id is its place among its table's indexes by name, as index_col counts them.
//
// The rows come from TEMP tables that the core's catalog walker fills from sqlite_schema and
// the pragmas (rebuilt after any DDL, and after a rollback that undid a rebuild, since the
// stamp lives in TEMP beside them) and from the side tables of procedures, grants and
// clustered indexes; side tables never show. Every object's owner is "dbo". An argument NULL
// matches anything; any other is a LIKE pattern under the face's LIKE rules, matched here,
// never pasted into SQL.
#include <algorithm>
#include <iterator>

#include "engine/catalog.h"
#include "engine/like.h"
#include "engine/procedures.h"
#include "tds/tds_conn.h"

namespace vtr::sim::tds {

namespace {

// Turns the schema of a SQLite database into T-SQL system tables and catalog procedure results.
// EnsureCatalog, given Spec, calls back to fill the four tds_ tables, and SystemRows then derives
// the sys tables from them and from the side tables; sysobjects goes first because the later steps
// join on its ids. CatalogProcedure brings the same tables up to date, picks a function from
// kProcs and lets it write columns and rows into a Result. The sysdatabases table is made apart
// from this, from MASTER.
const char* const kCreates[] = {
    "CREATE TEMP TABLE tds_objects (name TEXT, type TEXT)",
    "CREATE TEMP TABLE tds_columns (tname TEXT, cname TEXT, cid INTEGER, decl TEXT, nn INTEGER)",
    // iname: the index's name as the server shows it; sname: SQLite's, which orders them.
    "CREATE TEMP TABLE tds_indexes (tname TEXT, iname TEXT, isunique INTEGER, origin TEXT, seq "
    "INTEGER, cname TEXT, sname TEXT)",
    "CREATE TEMP TABLE tds_fkeys (tname TEXT, id INTEGER, seq INTEGER, parent TEXT, fromcol TEXT, "
    "tocol TEXT)",
    // The system tables, in the declared types the rewriter writes (so results describe as the
    // server's would); sysdatabases is made once per session (MakeSysDatabases).
    "CREATE TEMP TABLE sysobjects (id INT, name VARCHAR(30), uid SMALLINT, type CHAR(2), "
    "sysstat SMALLINT)",
    "CREATE TEMP TABLE sysusers (suid SMALLINT, uid SMALLINT, gid SMALLINT, name VARCHAR(30))",
    "CREATE TEMP TABLE syscolumns (id INT, number SMALLINT, colid SMALLINT, status TINYINT, "
    "type TINYINT, length INT, prec TINYINT, scale TINYINT, usertype SMALLINT, name VARCHAR(30))",
    "CREATE TEMP TABLE syskeys (id INT, type SMALLINT, depid INT, keycnt SMALLINT, key1 SMALLINT, "
    "key2 SMALLINT, key3 SMALLINT, key4 SMALLINT, key5 SMALLINT, key6 SMALLINT, key7 SMALLINT, "
    "key8 SMALLINT, depkey1 SMALLINT, depkey2 SMALLINT, depkey3 SMALLINT, depkey4 SMALLINT, "
    "depkey5 SMALLINT, depkey6 SMALLINT, depkey7 SMALLINT, depkey8 SMALLINT)",
    "CREATE TEMP TABLE sysindexes (name VARCHAR(30), id INT, indid SMALLINT, status SMALLINT, "
    "keycnt SMALLINT)",
    "CREATE TEMP TABLE sysprotects (id INT, uid SMALLINT, action TINYINT, protecttype TINYINT)",
};

// The order is the object id: sysobjects is 1 and sysdatabases 7. SysObjectsAndUsers and
// SysColumns both count along this list, so the two must keep walking it in the same order or
// columns land on the wrong table.
const char* const kSysTables[] = {"sysobjects", "sysusers",    "syscolumns",  "syskeys",
                                  "sysindexes", "sysprotects", "sysdatabases"};
constexpr int64_t kFirstUserId = 1000;  // object ids of the system tables are 1 to 7

// A column's server type in the system tables: nullable fixed-size types are the "n" types.
struct SysType {
  int type, length, prec, scale;
};
// With the nullable codes the length alone tells the sizes apart: a nullable SMALLINT and a
// nullable INT share kIntN, with lengths 2 and 4.
SysType SysTypeOf(const TdsType& t, bool nullable) {
  switch (t.code) {
    case kTinyInt:
    case kSmallInt:
    case kInt:
      return {nullable ? kIntN : t.code, t.length, 0, 0};
    case kReal:
    case kFloat:
      return {nullable ? 109 : t.code, t.length, 0, 0};
    case kMoney:
    case kSmallMoney:
      return {nullable ? 110 : t.code, t.length, 0, 0};
    case kDateTime:
    case kSmallDateTime:
      return {nullable ? 111 : t.code, t.length, 0, 0};
    case kNumeric:
      // Here the nullable column keeps the plain code and the NOT NULL one gets the other number.
      // The length is 17 whatever the precision.
      return {nullable ? kNumeric : 63, 17, t.precision, t.scale};
    case kDecimal:
      return {nullable ? kDecimal : 55, 17, t.precision, t.scale};
    case kText:
    case kImage:
      return {t.code, 16, 0, 0};
    default:
      // Character and binary types have the same code either way; whether they take NULL shows in
      // the status that SysColumns writes.
      return {t.code, t.length, 0, 0};
  }
}

// An unknown privilege gives 0, which SysProtects takes as a sign to write no row.
int Action(const std::string& privilege) {
  std::string p = UpperAscii(privilege);
  return p == "SELECT"       ? 193
         : p == "INSERT"     ? 195
         : p == "DELETE"     ? 196
         : p == "UPDATE"     ? 197
         : p == "REFERENCES" ? 151
         : p == "EXECUTE"    ? 224
                             : 0;
}

// The error goes to the writer's own err, so the builders below need no more than a bool to stop
// the rebuild.
bool Exec(CatalogWriter& w, const std::string& sql, const std::vector<Value>& args = {}) {
  return w.session().Exec(sql, args, w.err());
}

// sysobjects (the system tables, the tables and views, the procedures) and sysusers.
bool SysObjectsAndUsers(CatalogWriter& w) {
  int64_t sysId = 0;
  for (const char* t : kSysTables) {
    if (!Exec(w, "INSERT INTO temp.sysobjects VALUES (?1, ?2, 1, 'S', 0)",
              {Value::Int(++sysId), Value::Text(t)}))
      return false;
  }
  // Ids are offsets from rowids: the table or view at rowid 1 gets 1001 and the procedure at rowid
  // 1 gets 101001, so the ranges stay apart below 100000 tables and views. Grantees are folded to
  // lower case before DISTINCT, so Ann and ANN are one user; after public (0) and dbo (1) the
  // first of them gets uid 3.
  return Exec(w,
              "INSERT INTO temp.sysobjects SELECT ?1 + rowid, name, 1, CASE type WHEN 'TABLE' "
              "THEN 'U' ELSE 'V' END, 0 FROM temp.tds_objects",
              {Value::Int(kFirstUserId)}) &&
         Exec(w,
              "INSERT INTO temp.sysobjects SELECT ?1 + 100000 + rowid, name, 1, 'P', 0 FROM "
              "main._sa_procedures WHERE owner = 'DBO'",
              {Value::Int(kFirstUserId)}) &&
         Exec(w, "INSERT INTO temp.sysusers VALUES (-2, 0, 0, 'public'), (1, 1, 0, 'dbo')") &&
         Exec(w,
              "INSERT INTO temp.sysusers SELECT 2 + row_number() OVER (ORDER BY g), 2 + "
              "row_number() OVER (ORDER BY g), 0, g FROM (SELECT DISTINCT lower(grantee) AS g "
              "FROM main._sa_grants WHERE upper(grantee) NOT IN ('DBO', 'PUBLIC'))");
}

// One syscolumns row.
bool SysColumn(CatalogWriter& w, const Value& id, int64_t colid, const Value& name,
               const TdsType& t, bool nullable, int64_t status) {
  // The type stored is the server's view of t, not t.code itself. The number and usertype columns
  // are 0 in each row written here.
  SysType st = SysTypeOf(t, nullable);
  return Exec(w, "INSERT INTO temp.syscolumns VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)",
              {id, Value::Int(colid), Value::Int(status), Value::Int(st.type),
               Value::Int(st.length), Value::Int(st.prec), Value::Int(st.scale), name});
}
// SQLite lets a column have no declared type, as with an expression in a view. Such a column, or
// one with an unknown type, is described as VARCHAR(255) instead of failing the rebuild.
TdsType DeclaredType(const std::string& decl) {
  TdsType t;
  if (!TypeFromDecl(decl, t)) t = TdsType{kVarChar, 255};
  return t;
}

// syscolumns: the columns of the tables and views, of the system tables, and the
// procedures' parameters.
bool SysColumns(CatalogWriter& w) {
  Rows rows;
  if (!w.Query("SELECT o.id, c.cid, c.cname, c.decl, c.nn FROM temp.tds_columns c JOIN "
               "temp.sysobjects o ON o.name = c.tname AND o.type IN ('U', 'V') ORDER BY o.id, c.cid",
               {}, rows)) {
    return false;
  }
  // SQLite counts columns from 0 and colid from 1, hence the + 1. Status 8 marks a column that
  // takes NULL, so nn = 0 gives 8 and nn = 1 gives 0.
  for (const auto& c : rows) {
    if (!SysColumn(w, c[0], c[1].i + 1, Value::Text(c[2].s), DeclaredType(c[3].s), !c[4].i,
                   c[4].i ? 0 : 8))
      return false;
  }
  int64_t sysId = 0;
  for (const char* t : kSysTables) {
    ++sysId;
    if (!w.Query("SELECT cid, name, type FROM pragma_table_info(?1, 'temp')", {Value::Text(t)},
                 rows))
      return false;
    for (const auto& c : rows) {
      if (!SysColumn(w, Value::Int(sysId), c[0].i + 1, Value::Text(c[1].s), DeclaredType(c[2].s),
                     false, 0))
        return false;
    }
  }
  if (!w.Query("SELECT o.id, a.seq, a.argument_name, a.datatype, a.length, a.precision, a.scale, "
               "a.mode FROM main._sa_arguments a JOIN temp.sysobjects o ON o.type = 'P' AND "
               "o.name = a.name WHERE a.owner = 'DBO' ORDER BY o.id, a.seq",
               {}, rows)) {
    return false;
  }
  // A parameter's type comes from the stored code and sizes, not from a declaration. Parameters
  // count as nullable; an output one has status 72 (8 + 64), an input one 8.
  for (const auto& a : rows) {
    TdsType t{static_cast<int>(a[3].i), static_cast<int32_t>(a[4].i), static_cast<int>(a[5].i),
              static_cast<int>(a[6].i)};
    if (!SysColumn(w, a[0], a[1].i + 1, a[2], t, true, a[7].i ? 8 | 64 : 8)) return false;
  }
  return true;
}

// sysindexes: the id is the place among the table's indexes by SQLite's name, as index_col counts
// them; status bit 2 unique, bit 16 clustered; a non-clustered index counts its row id as a
// key.
bool SysIndexes(CatalogWriter& w) {
  Rows rows;
  // The walk stores one row per index column, so grouping by the SQLite name gives one row per
  // index, and count(*) is its number of columns.
  if (!w.Query("SELECT o.id, i.tname, i.iname, max(i.isunique), count(*), (SELECT count(*) FROM "
               "main._sa_clustered k WHERE upper(k.name) = upper(i.iname)) FROM temp.tds_indexes i "
               "JOIN temp.sysobjects o ON o.name = i.tname AND o.type = 'U' GROUP BY i.tname, "
               "i.sname ORDER BY i.tname, i.sname",
               {}, rows)) {
    return false;
  }
  std::string table;
  int64_t indid = 0;
  for (const auto& x : rows) {
    // Relies on the rows being sorted by table: the count starts again at 1 whenever the table
    // name changes.
    indid = x[1].s == table ? indid + 1 : 1;
    table = x[1].s;
    bool clustered = x[5].i > 0;
    // A unique clustered index on two columns gets status 18 and keycnt 2; the same index without
    // the clustered mark gets status 2 and keycnt 3.
    int64_t status = (x[3].i ? 2 : 0) | (clustered ? 16 : 0);
    if (!Exec(w, "INSERT INTO temp.sysindexes VALUES (?1, ?2, ?3, ?4, ?5)",
              {x[2], x[0], Value::Int(indid), Value::Int(status),
               Value::Int(x[4].i + (clustered ? 0 : 1))}))
      return false;
  }
  return true;
}

// The column id of column c of table t, or NULL.
Value ColumnId(CatalogWriter& w, const std::string& t, const std::string& c) {
  // A column that is not found gives NULL rather than an error, so one unresolved name leaves a
  // gap in the key row and the rebuild goes on.
  Rows r;
  if (!w.Query("SELECT cid + 1 FROM temp.tds_columns WHERE tname = ?1 AND cname = ?2",
               {Value::Text(t), Value::Text(c)}, r) ||
      r.empty())
    return Value::Null();
  return r[0][0];
}

// One syskeys row: up to 8 key columns and 8 depending ones.
bool SysKey(CatalogWriter& w, int type, const Value& id, const Value& depid,
            const std::vector<Value>& keys, const std::vector<Value>& depkeys) {
  // The row has 20 values: 4 fixed ones, then two groups of 8 padded with NULL. The key count is
  // the full size of keys, so callers must not pass more than 8 or it would exceed what is stored.
  std::vector<Value> v = {id, Value::Int(type), depid, Value::Int(static_cast<int64_t>(keys.size()))};
  for (size_t k = 0; k < 8; ++k) v.push_back(k < keys.size() ? keys[k] : Value::Null());
  for (size_t k = 0; k < 8; ++k) v.push_back(k < depkeys.size() ? depkeys[k] : Value::Null());
  std::string sql = "INSERT INTO temp.syskeys VALUES (";
  // Builds the numbered placeholders "?1, ?2" up to "?20", in step with v.
  for (size_t k = 1; k <= v.size(); ++k) sql += (k > 1 ? ", ?" : "?") + std::to_string(k);
  return Exec(w, sql + ")", v);
}

// The foreign keys of table o (id, name): the key columns in the referencing table, the
// depending keys (the referenced columns, else the parent's primary key) in the other.
bool ForeignKeys(CatalogWriter& w, const std::vector<Value>& o) {
  Rows rows;
  // The join drops a foreign key whose parent is not a table of this database, since there would
  // be no id to point at.
  if (!w.Query("SELECT f.id, f.fromcol, f.tocol, f.parent, p.id, f.seq FROM temp.tds_fkeys f "
               "JOIN temp.sysobjects p ON p.name = f.parent AND p.type = 'U' WHERE f.tname = ?1 "
               "ORDER BY f.id, f.seq",
               {o[1]}, rows))
    return false;
  Rows parentPk;
  // One turn handles one foreign key. The rows are sorted by key id and then seq, so j runs over
  // the columns of the same key and i then jumps to the next: two rows with id 0 give from and to
  // two entries each, and i becomes 2.
  for (size_t i = 0; i < rows.size();) {
    std::vector<Value> from, to;
    size_t j = i;
    for (; j < rows.size() && rows[j][0].i == rows[i][0].i; ++j) {
      from.push_back(ColumnId(w, o[1].s, rows[j][1].s));
      std::string toCol = rows[j][2].s;
      // SQLite leaves the target column empty for a plain REFERENCES parent. The column at the
      // same place in the parent's primary key is then meant; if the parent has none there,
      // ColumnId gets an empty name.
      if (toCol.empty()) {
        if (!w.Query("SELECT cname FROM temp.tds_indexes WHERE tname = ?1 AND origin = 'pk' "
                     "ORDER BY seq",
                     {rows[j][3]}, parentPk))
          return false;
        size_t seq = static_cast<size_t>(rows[j][5].i);
        if (seq < parentPk.size()) toCol = parentPk[seq][0].s;
      }
      to.push_back(ColumnId(w, rows[j][3].s, toCol));
    }
    // A key of more than 8 columns does not fit the layout and is left out without failing the
    // rebuild.
    if (from.size() <= 8 && !SysKey(w, 2, o[0], rows[i][4], from, to)) return false;
    i = j;
  }
  return true;
}

// syskeys: type 1 the primary keys, type 2 the foreign keys, by column id.
bool SysKeys(CatalogWriter& w) {
  Rows objs, rows;
  if (!w.Query("SELECT id, name FROM temp.sysobjects WHERE type = 'U' ORDER BY id", {}, objs))
    return false;
  for (const auto& o : objs) {
    if (!w.Query("SELECT cname FROM temp.tds_indexes WHERE tname = ?1 AND origin = 'pk' ORDER BY "
                 "seq",
                 {o[1]}, rows))
      return false;
    std::vector<Value> pk;
    for (const auto& c : rows) pk.push_back(ColumnId(w, o[1].s, c[0].s));
    // A table without a primary key, or with one of more than 8 columns, gets no type 1 row; its
    // foreign keys are still written.
    if (!pk.empty() && pk.size() <= 8 && !SysKey(w, 1, o[0], Value::Null(), pk, {})) return false;
    if (!ForeignKeys(w, o)) return false;
  }
  return true;
}

// sysprotects: grants of whole tables (a column's grant is no table privilege).
bool SysProtects(CatalogWriter& w) {
  Rows rows;
  // The join with sysusers works on lower-case names because SysObjectsAndUsers stored them so.
  // Owning a table gives dbo no row here, unlike in Grants, which lists the owner's privileges.
  if (!w.Query("SELECT o.id, u.uid, g.privilege FROM main._sa_grants g JOIN temp.sysobjects o ON "
               "upper(o.name) = upper(g.table_name) AND o.type IN ('U', 'V') JOIN temp.sysusers u "
               "ON u.name = lower(g.grantee) WHERE g.column_name IS NULL ORDER BY o.id",
               {}, rows)) {
    return false;
  }
  for (const auto& g : rows) {
    int action = Action(g[2].s);
    if (action && !Exec(w, "INSERT INTO temp.sysprotects VALUES (?1, ?2, ?3, 205)",
                        {g[0], g[1], Value::Int(action)}))
      return false;
  }
  return true;
}

// The name the server gives an index: a key's is its constraint's, else PK__<table>__<n>
// (UQ__ for a unique key), n the key's place among the table's keys.
std::string IndexName(const CatalogObject& o, const CatalogIndex& i) {
  // Origin "c" is an index made by CREATE INDEX, which has a name of its own. An unnamed primary
  // key at place 1 of table T becomes PK__T__1. The catalog and DuplicateKeyMessage both call
  // this, so an error names an index as sysindexes does.
  if (i.origin == "c") return i.name;
  if (!i.given.empty()) return i.given;
  return std::string(i.origin == "pk" ? "PK__" : "UQ__") + o.name + "__" + std::to_string(i.place);
}

}  // namespace

// Falls back to the general mapping when the error cannot be traced to a unique index. Otherwise
// the origin picks the number: an index from CREATE INDEX gives 2601 and a key constraint 2627,
// while the sybase form uses 2601 for both.
Message DuplicateKeyMessage(Session& s, const Error& e, bool sybase) {
  CatalogObject table;
  CatalogIndex index;
  if (!UniqueIndexOf(s, e, table, index)) return MapError(e);
  const std::string name = IndexName(table, index);
  Message m = MakeMessage(sybase || index.origin == "c" ? 2601 : 2627);
  if (sybase) {
    m.text = "Attempt to insert duplicate key row in object '" + table.name +
             "' with unique index '" + name + "'";
  } else if (index.origin == "c") {
    m.text = "Cannot insert duplicate key row in object '" + table.name + "' with unique index '" +
             name + "'.";
  } else {
    m.text = std::string("Violation of ") + (index.origin == "pk" ? "PRIMARY KEY" : "UNIQUE KEY") +
             " constraint '" + name + "': Attempt to insert duplicate key in object '" +
             table.name + "'.";
  }
  if (e.rolledBack) m.text += " The transaction is rolled back.";
  return m;
}

namespace {

// The system tables from the catalog tables the walk filled and the side tables.
bool SystemRows(CatalogWriter& w) {
  // The order matters: sysobjects and sysusers supply the ids that the other four look up. The
  // first failure stops the chain.
  return SysObjectsAndUsers(w) && SysColumns(w) && SysIndexes(w) && SysKeys(w) && SysProtects(w);
}

const CatalogSpec& Spec() {
  // Built once, on the first call, and shared by later ones; the callbacks capture nothing and
  // work through the writer they are given.
  static const CatalogSpec spec = [] {
    CatalogSpec s;
    // The same ten names as in kCreates, so the two lists must change together. The sysdatabases
    // table is in neither, which keeps it out of the rebuild.
    s.tables = {"tds_objects", "tds_columns", "tds_indexes", "tds_fkeys",  "sysobjects",
                "sysusers",    "syscolumns",  "syskeys",     "sysindexes", "sysprotects"};
    s.side = SystemRows;
    s.creates.assign(std::begin(kCreates), std::end(kCreates));
    // Grants, procedures and clustered marks are rows, not schema, yet the system tables are built
    // from them; they are named here so that the stamp covers them too.
    s.stampTables = {{"main", "_sa_procedures"},
                     {"main", "_sa_arguments"},
                     {"main", "_sa_grants"},
                     {"main", "_sa_clustered"}};
    s.object = [](CatalogWriter& w, const CatalogObject& o) {
      return w.Insert("tds_objects",
                      {Value::Text(o.name), Value::Text(o.table ? "TABLE" : "VIEW")});
    };
    s.column = [](CatalogWriter& w, const CatalogObject& o, const CatalogColumn& c) {
      return w.Insert("tds_columns", {Value::Text(o.name), Value::Text(c.name), Value::Int(c.cid),
                                      Value::Text(c.declType), Value::Int(c.notNull)});
    };
    s.index = [](CatalogWriter& w, const CatalogObject& o, const CatalogIndex& i) {
      // A two-column index gives two rows that differ in seq and cname. The shown name and
      // SQLite's are both kept, because indid follows the second.
      for (const auto& [pos, col] : i.columns) {
        if (!w.Insert("tds_indexes",
                      {Value::Text(o.name), Value::Text(IndexName(o, i)), Value::Int(i.unique),
                       Value::Text(i.origin), Value::Int(pos), Value::Text(col),
                       Value::Text(i.name)})) {
          return false;
        }
      }
      return true;
    };
    s.foreignKey = [](CatalogWriter& w, const CatalogObject& o, const CatalogForeignKey& f) {
      return w.Insert("tds_fkeys", {Value::Text(o.name), Value::Int(f.id), Value::Int(f.seq),
                                    Value::Text(f.parent), Value::Text(f.from), Value::Text(f.to)});
    };
    return s;
  }();
  return spec;
}

LikeOptions Patterns() {
  LikeOptions o;
  o.caseSensitive = false;
  o.brackets = true;
  o.ignoreTrailingBlanks = true;
  return o;
}

// A NULL pattern means no restriction. Arguments come through Arg, which turns missing and empty
// ones into NULL.
bool Match(const Value& pattern, const std::string& v) {
  if (pattern.IsNull()) return true;
  return LikeMatch(v, pattern.s, Patterns(), 0);
}

// ODBC SQL type, precision, length, scale (-1 none), radix (0 none) of a column type.
struct OdbcType {
  int sqlType, precision, length, scale, radix;
};
// The markers -1 for scale and 0 for radix become NULL in TypeCells. An unknown code is described
// as a 255 character VARCHAR, in line with the fallback for declarations.
OdbcType Odbc(const TdsType& t) {
  switch (t.code) {
    case kChar:
      return {1, t.length, t.length, -1, 0};
    case kVarChar:
      return {12, t.length, t.length, -1, 0};
    case kText:
      return {-1, INT32_MAX, INT32_MAX, -1, 0};
    case kBinary:
      return {-2, t.length, t.length, -1, 0};
    case kVarBinary:
      return {-3, t.length, t.length, -1, 0};
    case kImage:
      return {-4, INT32_MAX, INT32_MAX, -1, 0};
    case kTinyInt:
      return {-6, 3, 1, 0, 10};
    case kBit:
      return {-7, 1, 1, 0, 0};
    case kSmallInt:
      return {5, 5, 2, 0, 10};
    case kInt:
      return {4, 10, 4, 0, 10};
    case kReal:
      return {7, 7, 4, -1, 10};
    case kFloat:
      return {6, 15, 8, -1, 10};
    case kMoney:
      return {3, 19, 21, 4, 10};
    case kSmallMoney:
      return {3, 10, 12, 4, 10};
    case kNumeric:
      // The length is two more than the precision, room for a sign and a decimal point:
      // NUMERIC(10,2) gives precision 10, length 12 and scale 2.
      return {2, t.precision, t.precision + 2, t.scale, 10};
    case kDecimal:
      return {3, t.precision, t.precision + 2, t.scale, 10};
    case kDateTime:
      return {11, 23, 16, 3, 0};
    case kSmallDateTime:
      return {11, 16, 16, 0, 0};
    default:
      return {12, 255, 255, -1, 0};
  }
}

// A result under construction: columns of the three kinds the layouts use.
struct Builder {
  // Columns have to be added before the first row, because Row converts each value by the type of
  // the column at the same place.
  Result& r;
  void Text(const char* name, int len = 32) {
    r.cols.push_back({name, TdsType{kVarChar, len}, true});
  }
  void Small(const char* name) { r.cols.push_back({name, TdsType{kSmallInt, 2}, true}); }
  void Int(const char* name) { r.cols.push_back({name, TdsType{kInt, 4}, true}); }
  void Row(const std::vector<Value>& values) {
    std::vector<Cell> cells;
    // Values beyond the last column are dropped. A value that NativeOf cannot convert becomes
    // NULL, so one odd value does not fail the result.
    for (size_t i = 0; i < values.size() && i < r.cols.size(); ++i) {
      std::string b;
      if (values[i].IsNull() || NativeOf(r.cols[i].type, values[i], b)) {
        cells.emplace_back(std::nullopt);
      } else {
        cells.emplace_back(std::move(b));
      }
    }
    r.rows.push_back(std::move(cells));
  }
};

Value Str(const std::string& s) {
  return Value::Text(s);
}
Value Opt(int v, bool none) {
  return none ? Value::Null() : Value::Int(v);
}

// Folds a missing, NULL or empty argument into NULL, so callers test one case. Numbers become text
// because the arguments are used as patterns: the integer 5 matches the name "5".
Value Arg(const std::vector<Value>& a, size_t i) {
  if (i >= a.size() || a[i].IsNull()) return Value::Null();
  if (a[i].type != ValueType::Text)
    return Value::Text(a[i].type == ValueType::Integer ? IntegerText(a[i].i) : a[i].s);
  return a[i].s.empty() ? Value::Null() : a[i];
}

// Q gives no rows on failure and leaves the reason in err, so the procedures can loop over it
// without a check; CatalogProcedure looks at err once they return.
struct CatalogCtx {
  Session& s;
  const std::string& db;
  Error err;
  Rows Q(const std::string& sql, const std::vector<Value>& args = {}) {
    Rows r;
    if (!s.Query(sql, args, r, err)) r.clear();
    return r;
  }
};

// Objects matching (name, owner, qualifier) patterns.
Rows Objects(CatalogCtx& c, const std::vector<Value>& a, size_t n = 0, size_t o = 1, size_t q = 2) {
  Rows out;
  // Owner and qualifier are the same for each object, so they are tested once, before the query.
  // The numbers n, o and q say where in the argument list each pattern stands.
  if (!Match(Arg(a, q), c.db) || !Match(Arg(a, o), "dbo")) return out;
  for (auto& row : c.Q("SELECT name, type FROM temp.tds_objects ORDER BY type, name")) {
    if (Match(Arg(a, n), row[0].s)) out.push_back(row);
  }
  return out;
}

bool SpTables(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE"}) b.Text(n);
  b.Text("REMARKS", 254);
  Value types = Arg(a, 3);
  for (const auto& row : Objects(c, a)) {
    if (!types.IsNull()) {
      std::string want = UpperAscii(types.s);
      bool hit = false;
      // "'TABLE','VIEW'" or TABLE: each listed type, quotes or not
      std::string cur;
      // The loop runs one step past the end so that the last type is tested like one followed by a
      // comma. For "'TABLE','VIEW'" it compares TABLE, then VIEW, with quotes and blanks removed.
      for (size_t i = 0; i <= want.size(); ++i) {
        if (i == want.size() || want[i] == ',') {
          std::string t;
          for (char ch : cur) {
            if (ch != '\'' && ch != ' ') t += ch;
          }
          if (t == row[1].s) hit = true;
          cur.clear();
        } else {
          cur += want[i];
        }
      }
      if (!hit) continue;
    }
    b.Row({Str(c.db), Str("dbo"), row[0], row[1], Value::Null()});
  }
  return true;
}

// These six columns and the six values of TypeCells must stay in the same order, since Row pairs
// them by place.
void TypeColumns(Builder& b) {
  b.Small("DATA_TYPE");
  b.Text("TYPE_NAME");
  b.Int("PRECISION");
  b.Int("LENGTH");
  b.Small("SCALE");
  b.Small("RADIX");
}

void TypeCells(std::vector<Value>& row, const TdsType& t) {
  OdbcType o = Odbc(t);
  row.push_back(Value::Int(o.sqlType));
  row.push_back(Str(TypeName(t.code)));
  row.push_back(Value::Int(o.precision));
  row.push_back(Value::Int(o.length));
  row.push_back(Opt(o.scale, o.scale < 0));
  row.push_back(Opt(o.radix, o.radix == 0));
}

bool SpColumns(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME"}) b.Text(n);
  TypeColumns(b);
  b.Small("NULLABLE");
  b.Text("REMARKS", 254);
  for (const auto& obj : Objects(c, a)) {
    for (const auto& col :
         c.Q("SELECT cname, decl, nn FROM temp.tds_columns WHERE tname = ?1 ORDER BY cid",
             {obj[0]})) {
      if (!Match(Arg(a, 3), col[0].s)) continue;
      TdsType t;
      if (!TypeFromDecl(col[1].s, t)) t = TdsType{kVarChar, 255};
      std::vector<Value> row = {Str(c.db), Str("dbo"), obj[0], col[0]};
      TypeCells(row, t);
      // The catalog stores NOT NULL while the layout asks for NULLABLE, so the flag is turned
      // round.
      row.push_back(Value::Int(col[2].i ? 0 : 1));
      row.push_back(Value::Null());
      b.Row(row);
    }
  }
  return true;
}

// The primary key's columns of a table in key order (an index of origin "pk").
Rows PrimaryKey(CatalogCtx& c, const std::string& table) {
  // The index name comes along with each column so that callers can fill PK_NAME. A table without
  // a primary key gives no rows.
  return c.Q(
      "SELECT cname, iname FROM temp.tds_indexes WHERE tname = ?1 AND origin = 'pk' ORDER BY seq",
      {Str(table)});
}

bool SpPkeys(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME"}) b.Text(n);
  b.Small("KEY_SEQ");
  b.Text("PK_NAME");
  for (const auto& obj : Objects(c, a)) {
    int seq = 0;
    for (const auto& k : PrimaryKey(c, obj[0].s)) {
      b.Row({Str(c.db), Str("dbo"), obj[0], k[0], Value::Int(++seq), k[1]});
    }
  }
  return true;
}

bool SpFkeys(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME",
                        "FKTABLE_QUALIFIER", "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME"}) {
    b.Text(n);
  }
  b.Small("KEY_SEQ");
  b.Small("UPDATE_RULE");
  b.Small("DELETE_RULE");
  b.Text("FK_NAME");
  b.Text("PK_NAME");
  Value pk = Arg(a, 0), fk = Arg(a, 3);
  // The columns are in place by now, so returning true here gives an empty result rather than an
  // error.
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db) || !Match(Arg(a, 4), "dbo") ||
      !Match(Arg(a, 5), c.db))
    return true;
  for (const auto& f : c.Q("SELECT tname, id, seq, parent, fromcol, tocol FROM temp.tds_fkeys "
                           "ORDER BY parent, tname, id, seq")) {
    if (!Match(pk, f[3].s) || !Match(fk, f[0].s)) continue;
    std::string to = f[5].s;
    Rows key = PrimaryKey(c, f[3].s);
    // The same rule as in ForeignKeys: an empty target column stands for the parent's primary key
    // column at the same place.
    if (to.empty() && static_cast<size_t>(f[2].i) < key.size())
      to = key[static_cast<size_t>(f[2].i)][0].s;
    // The name is made up from the referencing table and SQLite's key number, as in FK_ORDERS_0
    // for the key with id 0.
    std::string fkName = "FK_" + f[0].s + "_" + IntegerText(f[1].i);
    b.Row({Str(c.db), Str("dbo"), f[3], Str(to), Str(c.db), Str("dbo"), f[0], f[4],
           Value::Int(f[2].i + 1), Value::Int(1), Value::Int(1), Str(fkName),
           key.empty() ? Value::Null() : key[0][1]});
  }
  return true;
}

bool SpStatistics(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME"}) b.Text(n);
  b.Small("NON_UNIQUE");
  b.Text("INDEX_QUALIFIER");
  b.Text("INDEX_NAME");
  b.Small("TYPE");
  b.Small("SEQ_IN_INDEX");
  b.Text("COLUMN_NAME");
  b.Text("COLLATION", 1);
  b.Int("CARDINALITY");
  b.Int("PAGES");
  b.Text("FILTER_CONDITION", 128);
  // A fifth argument of Y, in either case, keeps the unique indexes alone; anything else lists
  // them all.
  bool uniqueOnly = !Arg(a, 4).IsNull() && UpperAscii(Arg(a, 4).s) == "Y";
  std::vector<Value> tableArgs(a.begin(),
                               a.begin() + static_cast<long>(std::min<size_t>(a.size(), 3)));
  for (const auto& obj : Objects(c, tableArgs)) {
    if (obj[1].s != "TABLE") continue;
    // A table name cannot be a bound parameter, so it is quoted. The main prefix matters because
    // SQLite looks in TEMP first, where a table of the same name would be counted instead.
    Rows count = c.Q("SELECT count(*) FROM main." + QuoteName(obj[0].s));
    // Type 0 is the ODBC row for the table itself. It comes before the index filters, so each
    // matching table has it even when no index does.
    b.Row({Str(c.db), Str("dbo"), obj[0], Value::Null(), Value::Null(), Value::Null(),
           Value::Int(0), Value::Null(), Value::Null(), Value::Null(),
           count.empty() ? Value::Null() : count[0][0], Value::Null(), Value::Null()});
    for (const auto& i :
         c.Q("SELECT i.iname, i.isunique, i.seq, i.cname, k.name IS NOT NULL FROM temp.tds_indexes "
             "i "
             "LEFT JOIN main._sa_clustered k ON k.name = i.iname WHERE i.tname = ?1 "
             "ORDER BY i.isunique DESC, i.iname, i.seq",
             {obj[0]})) {
      if (uniqueOnly && !i[1].i) continue;
      if (!Match(Arg(a, 3), i[0].s)) continue;
      // NON_UNIQUE is the stored flag turned round, type 1 is a clustered index and 3 another
      // kind, and the position is counted from 1.
      b.Row({Str(c.db), Str("dbo"), obj[0], Value::Int(i[1].i ? 0 : 1), obj[0], i[0],
             Value::Int(i[4].i ? 1 : 3), Value::Int(i[2].i + 1), i[3], Str("A"), Value::Null(),
             Value::Null(), Value::Null()});
    }
  }
  return true;
}

bool SpSpecialColumns(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  b.Small("SCOPE");
  b.Text("COLUMN_NAME");
  TypeColumns(b);
  // This drop and the pop_back on each row below belong together: without either, the values after
  // SCALE would move by one column.
  b.r.cols.pop_back();  // no RADIX in this layout
  b.Small("PSEUDO_COLUMN");
  Value kind = Arg(a, 3);
  if (!kind.IsNull() && UpperAscii(kind.s) == "V") return true;  // no row-version columns
  // A table name is required here; without one the result has its columns and no rows, instead of
  // covering each table.
  if (Arg(a, 0).IsNull()) return true;
  std::vector<Value> exact = {Arg(a, 0), Arg(a, 1), Arg(a, 2)};
  for (const auto& obj : Objects(c, exact)) {
    // Objects treats the name as a pattern, where "_" stands for any character, so A_B would also
    // find AXB. This test keeps the table whose name is the argument itself, apart from case.
    if (obj[0].s != Arg(a, 0).s && UpperAscii(obj[0].s) != UpperAscii(Arg(a, 0).s)) continue;
    Rows key = PrimaryKey(c, obj[0].s);
    // Without a primary key, the columns of the first unique index by shown name identify a row.
    // With neither, the table adds nothing.
    if (key.empty()) {
      Rows u =
          c.Q("SELECT iname FROM temp.tds_indexes WHERE tname = ?1 AND isunique = 1 ORDER BY iname "
              "LIMIT 1",
              {obj[0]});
      if (!u.empty())
        key = c.Q("SELECT cname FROM temp.tds_indexes WHERE iname = ?1 ORDER BY seq", {u[0][0]});
    }
    for (const auto& k : key) {
      Rows col =
          c.Q("SELECT decl FROM temp.tds_columns WHERE tname = ?1 AND cname = ?2", {obj[0], k[0]});
      TdsType t;
      if (col.empty() || !TypeFromDecl(col[0][0].s, t)) t = TdsType{kVarChar, 255};
      std::vector<Value> row = {Value::Int(0), k[0]};
      TypeCells(row, t);
      row.pop_back();
      row.push_back(Value::Int(1));
      b.Row(row);
    }
  }
  return true;
}

// Grants of a table: the owner's four privileges, then those of _sa_grants.
Rows Grants(CatalogCtx& c, const std::string& table, const Value& column) {
  Rows out;
  for (const char* p : {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}) {
    out.push_back({Str("dbo"), Str("dbo"), Str(p), Str("YES")});
  }
  // With column NULL the second comparison is never true in SQL, so grants on whole tables remain.
  // With a column given, its own grants are added to those of the table.
  for (auto& g :
       c.Q("SELECT grantor, grantee, privilege FROM main._sa_grants WHERE upper(table_name) = "
           "upper(?1) AND "
           "(column_name IS NULL OR upper(column_name) = upper(?2)) ORDER BY grantee, privilege",
           {Str(table), column})) {
    // The grantor is shown as dbo whoever is recorded, and grantees in lower case as in sysusers.
    g[0] = Str("dbo");
    std::transform(g[1].s.begin(), g[1].s.end(), g[1].s.begin(), [](char ch) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    });
    out.push_back({g[0], g[1], g[2], Str("NO")});
  }
  return out;
}

bool SpTablePrivileges(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n :
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE"})
    b.Text(n);
  b.Text("IS_GRANTABLE", 3);
  for (const auto& obj : Objects(c, a)) {
    for (const auto& g : Grants(c, obj[0].s, Value::Null())) {
      b.Row({Str(c.db), Str("dbo"), obj[0], g[0], g[1], g[2], g[3]});
    }
  }
  return true;
}

bool SpColumnPrivileges(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "GRANTOR",
                        "GRANTEE", "PRIVILEGE"}) {
    b.Text(n);
  }
  b.Text("IS_GRANTABLE", 3);
  for (const auto& obj : Objects(c, a)) {
    for (const auto& col :
         c.Q("SELECT cname FROM temp.tds_columns WHERE tname = ?1 ORDER BY cname", {obj[0]})) {
      if (!Match(Arg(a, 3), col[0].s)) continue;
      // A grant on the whole table comes back for each of its columns, since it covers them.
      for (const auto& g : Grants(c, obj[0].s, col[0])) {
        b.Row({Str(c.db), Str("dbo"), obj[0], col[0], g[0], g[1], g[2], g[3]});
      }
    }
  }
  return true;
}

bool SpStoredProcedures(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME"}) b.Text(n);
  b.Int("NUM_INPUT_PARAMS");
  b.Int("NUM_OUTPUT_PARAMS");
  b.Int("NUM_RESULT_SETS");
  b.Text("REMARKS", 254);
  b.Small("PROCEDURE_TYPE");
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db)) return true;
  // Inputs and outputs are counted by mode: a procedure with arguments of mode 0, 0 and 1 shows 2
  // and 1.
  for (const auto& p :
       c.Q("SELECT p.name, (SELECT count(*) FROM main._sa_arguments g WHERE g.owner = p.owner AND "
           "g.name = p.name AND g.mode = 0), (SELECT count(*) FROM main._sa_arguments g WHERE "
           "g.owner = p.owner AND g.name = p.name AND g.mode <> 0) FROM main._sa_procedures p "
           "ORDER BY p.name")) {
    if (!Match(Arg(a, 0), p[0].s)) continue;
    // The number of results is not worked out; -1 is written for each procedure.
    b.Row({Str(c.db), Str("dbo"), p[0], p[1], p[2], Value::Int(-1), Value::Null(), Value::Int(2)});
  }
  return true;
}

bool SpSprocColumns(CatalogCtx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "COLUMN_NAME"})
    b.Text(n);
  b.Small("COLUMN_TYPE");
  TypeColumns(b);
  b.Small("NULLABLE");
  b.Text("REMARKS", 254);
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db)) return true;
  for (const auto& p : c.Q("SELECT name FROM main._sa_procedures ORDER BY name")) {
    if (!Match(Arg(a, 0), p[0].s)) continue;
    // The return status is listed like a parameter ahead of the real ones, as an INT that is not
    // nullable, and the column pattern can filter it out too.
    if (Match(Arg(a, 3), "@RETURN_VALUE")) {
      std::vector<Value> row = {Str(c.db), Str("dbo"), p[0], Str("@RETURN_VALUE"), Value::Int(5)};
      TypeCells(row, TdsType{kInt, 4});
      row.push_back(Value::Int(0));
      row.push_back(Value::Null());
      b.Row(row);
    }
    for (const auto& g : c.Q("SELECT argument_name, mode, datatype, length, precision, scale FROM "
                             "main._sa_arguments "
                             "WHERE owner = 'DBO' AND name = ?1 ORDER BY seq",
                             {p[0]})) {
      if (!Match(Arg(a, 3), g[0].s)) continue;
      std::vector<Value> row = {Str(c.db), Str("dbo"), p[0], g[0], Value::Int(g[1].i ? 2 : 1)};
      TypeCells(row, TdsType{static_cast<int>(g[2].i), static_cast<int32_t>(g[3].i),
                             static_cast<int>(g[4].i), static_cast<int>(g[5].i)});
      row.push_back(Value::Int(1));
      row.push_back(Value::Null());
      b.Row(row);
    }
  }
  return true;
}

struct CatalogProc {
  const char* name;
  size_t maxArgs;
  bool (*fn)(CatalogCtx&, const std::vector<Value>&, Builder&);
};
// CatalogProcedure searches this table by exact name, so a new procedure needs an entry here. The
// number is the most arguments it takes; a call may pass fewer, and Arg reads the rest as NULL.
const CatalogProc kProcs[] = {
    {"sp_tables", 4, SpTables},
    {"sp_columns", 4, SpColumns},
    {"sp_fkeys", 6, SpFkeys},
    {"sp_pkeys", 3, SpPkeys},
    {"sp_statistics", 6, SpStatistics},
    {"sp_special_columns", 6, SpSpecialColumns},
    {"sp_table_privileges", 3, SpTablePrivileges},
    {"sp_column_privileges", 4, SpColumnPrivileges},
    {"sp_stored_procedures", 3, SpStoredProcedures},
    {"sp_sproc_columns", 4, SpSprocColumns},
};

}  // namespace

// For queries that read the system tables directly. It passes the same Spec as CatalogProcedure,
// so both share one set of tables.
bool EnsureTdsCatalog(Session& s, Error& err) {
  return EnsureCatalog(s, Spec(), err);
}

// Dropping the table first lets this run again in the same session. MASTER is read in a session of
// its own, closed before the TEMP table is written. The owners map is optional, and a database
// with no recorded owner is left out of it.
bool MakeSysDatabases(Session& s, const std::string& masterPath, Error& err,
                      std::map<std::string, std::string>* owners) {
  Rows names;
  {
    auto m = Session::Open(masterPath, false, err);
    if (!m || !m->Query("SELECT name, owner FROM _sa_databases ORDER BY name", {}, names, err))
      return false;
  }
  if (!s.Exec("DROP TABLE IF EXISTS temp.sysdatabases", err) ||
      !s.Exec("CREATE TEMP TABLE sysdatabases (name VARCHAR(30), dbid SMALLINT, suid SMALLINT, "
              "status SMALLINT)",
              err))
    return false;
  int64_t dbid = 0;
  for (const auto& n : names) {
    // MASTER is database 1; the others follow by name
    int64_t id = n[0].s == "MASTER" ? 1 : ++dbid + 1;
    if (owners != nullptr && n[1].type == ValueType::Text) (*owners)[n[0].s] = n[1].s;
    if (!s.Exec("INSERT INTO temp.sysdatabases VALUES (?1, ?2, 1, 0)", {n[0], Value::Int(id)},
                err))
      return false;
  }
  return true;
}

// The known flag separates two kinds of false: unset, the name is no catalog procedure and out is
// untouched; set, the call itself failed. Too many arguments return false with an empty out, so
// the caller has to word that error.
bool CatalogProcedure(Session& s, const std::string& database, const std::string& name,
                      const std::vector<Value>& args, Result& out, bool& known) {
  known = false;
  for (const auto& p : kProcs) {
    if (name != p.name) continue;
    known = true;
    out = Result{};
    if (args.size() > p.maxArgs) return false;
    Error err;
    if (!EnsureCatalog(s, Spec(), err)) {
      out.messages.push_back(MapError(err));
      out.failed = true;
      return false;
    }
    CatalogCtx c{s, database, {}};
    Builder b{out};
    // A query error may come after some rows were written, so the rows are cleared and the caller
    // gets the message instead of part of a result.
    if (!p.fn(c, args, b) || !c.err.ok()) {
      out.rows.clear();
      out.messages.push_back(MapError(c.err));
      out.failed = true;
      return false;
    }
    out.count = static_cast<int32_t>(out.rows.size());
    return true;
  }
  return false;
}

}  // namespace vtr::sim::tds
