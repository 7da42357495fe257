// tds_catalog.cpp - the ten catalog procedures (sp_tables ... sp_column_privileges) of the
// T-SQL core, in their ODBC 2 layouts.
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

const char* const kCreates[] = {
    "CREATE TEMP TABLE tds_objects (name TEXT, type TEXT)",
    "CREATE TEMP TABLE tds_columns (tname TEXT, cname TEXT, cid INTEGER, decl TEXT, nn INTEGER)",
    "CREATE TEMP TABLE tds_indexes (tname TEXT, iname TEXT, isunique INTEGER, origin TEXT, seq "
    "INTEGER, cname TEXT)",
    "CREATE TEMP TABLE tds_fkeys (tname TEXT, id INTEGER, seq INTEGER, parent TEXT, fromcol TEXT, "
    "tocol TEXT)",
};

const CatalogSpec& Spec() {
  static const CatalogSpec spec = [] {
    CatalogSpec s;
    s.tables = {"tds_objects", "tds_columns", "tds_indexes", "tds_fkeys"};
    s.creates.assign(std::begin(kCreates), std::end(kCreates));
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
      for (const auto& [pos, col] : i.columns) {
        if (!w.Insert("tds_indexes",
                      {Value::Text(o.name), Value::Text(i.name), Value::Int(i.unique),
                       Value::Text(i.origin), Value::Int(pos), Value::Text(col)})) {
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

bool Match(const Value& pattern, const std::string& v) {
  if (pattern.IsNull()) return true;
  return LikeMatch(v, pattern.s, Patterns(), 0);
}

// ODBC SQL type, precision, length, scale (-1 none), radix (0 none) of a column type.
struct OdbcType {
  int sqlType, precision, length, scale, radix;
};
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
  Result& r;
  void Text(const char* name, int len = 32) {
    r.cols.push_back({name, TdsType{kVarChar, len}, true});
  }
  void Small(const char* name) { r.cols.push_back({name, TdsType{kSmallInt, 2}, true}); }
  void Int(const char* name) { r.cols.push_back({name, TdsType{kInt, 4}, true}); }
  void Row(const std::vector<Value>& values) {
    std::vector<Cell> cells;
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

Value Arg(const std::vector<Value>& a, size_t i) {
  if (i >= a.size() || a[i].IsNull()) return Value::Null();
  if (a[i].type != ValueType::Text)
    return Value::Text(a[i].type == ValueType::Integer ? IntegerText(a[i].i) : a[i].s);
  return a[i].s.empty() ? Value::Null() : a[i];
}

struct Ctx {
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
Rows Objects(Ctx& c, const std::vector<Value>& a, size_t n = 0, size_t o = 1, size_t q = 2) {
  Rows out;
  if (!Match(Arg(a, q), c.db) || !Match(Arg(a, o), "dbo")) return out;
  for (auto& row : c.Q("SELECT name, type FROM temp.tds_objects ORDER BY type, name")) {
    if (Match(Arg(a, n), row[0].s)) out.push_back(row);
  }
  return out;
}

bool SpTables(Ctx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE"}) b.Text(n);
  b.Text("REMARKS", 254);
  Value types = Arg(a, 3);
  for (const auto& row : Objects(c, a)) {
    if (!types.IsNull()) {
      std::string want = UpperAscii(types.s);
      bool hit = false;
      // "'TABLE','VIEW'" or TABLE: each listed type, quotes or not
      std::string cur;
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

bool SpColumns(Ctx& c, const std::vector<Value>& a, Builder& b) {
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
      row.push_back(Value::Int(col[2].i ? 0 : 1));
      row.push_back(Value::Null());
      b.Row(row);
    }
  }
  return true;
}

// The primary key's columns of a table in key order (an index of origin "pk").
Rows PrimaryKey(Ctx& c, const std::string& table) {
  return c.Q(
      "SELECT cname, iname FROM temp.tds_indexes WHERE tname = ?1 AND origin = 'pk' ORDER BY seq",
      {Str(table)});
}

bool SpPkeys(Ctx& c, const std::vector<Value>& a, Builder& b) {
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

bool SpFkeys(Ctx& c, const std::vector<Value>& a, Builder& b) {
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
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db) || !Match(Arg(a, 4), "dbo") ||
      !Match(Arg(a, 5), c.db))
    return true;
  for (const auto& f : c.Q("SELECT tname, id, seq, parent, fromcol, tocol FROM temp.tds_fkeys "
                           "ORDER BY parent, tname, id, seq")) {
    if (!Match(pk, f[3].s) || !Match(fk, f[0].s)) continue;
    std::string to = f[5].s;
    Rows key = PrimaryKey(c, f[3].s);
    if (to.empty() && static_cast<size_t>(f[2].i) < key.size())
      to = key[static_cast<size_t>(f[2].i)][0].s;
    std::string fkName = "FK_" + f[0].s + "_" + IntegerText(f[1].i);
    b.Row({Str(c.db), Str("dbo"), f[3], Str(to), Str(c.db), Str("dbo"), f[0], f[4],
           Value::Int(f[2].i + 1), Value::Int(1), Value::Int(1), Str(fkName),
           key.empty() ? Value::Null() : key[0][1]});
  }
  return true;
}

bool SpStatistics(Ctx& c, const std::vector<Value>& a, Builder& b) {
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
  bool uniqueOnly = !Arg(a, 4).IsNull() && UpperAscii(Arg(a, 4).s) == "Y";
  std::vector<Value> tableArgs(a.begin(),
                               a.begin() + static_cast<long>(std::min<size_t>(a.size(), 3)));
  for (const auto& obj : Objects(c, tableArgs)) {
    if (obj[1].s != "TABLE") continue;
    Rows count = c.Q("SELECT count(*) FROM main." + QuoteName(obj[0].s));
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
      b.Row({Str(c.db), Str("dbo"), obj[0], Value::Int(i[1].i ? 0 : 1), obj[0], i[0],
             Value::Int(i[4].i ? 1 : 3), Value::Int(i[2].i + 1), i[3], Str("A"), Value::Null(),
             Value::Null(), Value::Null()});
    }
  }
  return true;
}

bool SpSpecialColumns(Ctx& c, const std::vector<Value>& a, Builder& b) {
  b.Small("SCOPE");
  b.Text("COLUMN_NAME");
  TypeColumns(b);
  b.r.cols.pop_back();  // no RADIX in this layout
  b.Small("PSEUDO_COLUMN");
  Value kind = Arg(a, 3);
  if (!kind.IsNull() && UpperAscii(kind.s) == "V") return true;  // no row-version columns
  if (Arg(a, 0).IsNull()) return true;
  std::vector<Value> exact = {Arg(a, 0), Arg(a, 1), Arg(a, 2)};
  for (const auto& obj : Objects(c, exact)) {
    if (obj[0].s != Arg(a, 0).s && UpperAscii(obj[0].s) != UpperAscii(Arg(a, 0).s)) continue;
    Rows key = PrimaryKey(c, obj[0].s);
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
Rows Grants(Ctx& c, const std::string& table, const Value& column) {
  Rows out;
  for (const char* p : {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}) {
    out.push_back({Str("dbo"), Str("dbo"), Str(p), Str("YES")});
  }
  for (auto& g :
       c.Q("SELECT grantor, grantee, privilege FROM main._sa_grants WHERE upper(table_name) = "
           "upper(?1) AND "
           "(column_name IS NULL OR upper(column_name) = upper(?2)) ORDER BY grantee, privilege",
           {Str(table), column})) {
    g[0] = Str("dbo");
    std::transform(g[1].s.begin(), g[1].s.end(), g[1].s.begin(), [](char ch) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    });
    out.push_back({g[0], g[1], g[2], Str("NO")});
  }
  return out;
}

bool SpTablePrivileges(Ctx& c, const std::vector<Value>& a, Builder& b) {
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

bool SpColumnPrivileges(Ctx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "GRANTOR",
                        "GRANTEE", "PRIVILEGE"}) {
    b.Text(n);
  }
  b.Text("IS_GRANTABLE", 3);
  for (const auto& obj : Objects(c, a)) {
    for (const auto& col :
         c.Q("SELECT cname FROM temp.tds_columns WHERE tname = ?1 ORDER BY cname", {obj[0]})) {
      if (!Match(Arg(a, 3), col[0].s)) continue;
      for (const auto& g : Grants(c, obj[0].s, col[0])) {
        b.Row({Str(c.db), Str("dbo"), obj[0], col[0], g[0], g[1], g[2], g[3]});
      }
    }
  }
  return true;
}

bool SpStoredProcedures(Ctx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME"}) b.Text(n);
  b.Int("NUM_INPUT_PARAMS");
  b.Int("NUM_OUTPUT_PARAMS");
  b.Int("NUM_RESULT_SETS");
  b.Text("REMARKS", 254);
  b.Small("PROCEDURE_TYPE");
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db)) return true;
  for (const auto& p :
       c.Q("SELECT p.name, (SELECT count(*) FROM main._sa_arguments g WHERE g.owner = p.owner AND "
           "g.name = p.name AND g.mode = 0), (SELECT count(*) FROM main._sa_arguments g WHERE "
           "g.owner = p.owner AND g.name = p.name AND g.mode <> 0) FROM main._sa_procedures p "
           "ORDER BY p.name")) {
    if (!Match(Arg(a, 0), p[0].s)) continue;
    b.Row({Str(c.db), Str("dbo"), p[0], p[1], p[2], Value::Int(-1), Value::Null(), Value::Int(2)});
  }
  return true;
}

bool SpSprocColumns(Ctx& c, const std::vector<Value>& a, Builder& b) {
  for (const char* n : {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "COLUMN_NAME"})
    b.Text(n);
  b.Small("COLUMN_TYPE");
  TypeColumns(b);
  b.Small("NULLABLE");
  b.Text("REMARKS", 254);
  if (!Match(Arg(a, 1), "dbo") || !Match(Arg(a, 2), c.db)) return true;
  for (const auto& p : c.Q("SELECT name FROM main._sa_procedures ORDER BY name")) {
    if (!Match(Arg(a, 0), p[0].s)) continue;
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

struct Proc {
  const char* name;
  size_t maxArgs;
  bool (*fn)(Ctx&, const std::vector<Value>&, Builder&);
};
const Proc kProcs[] = {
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
    Ctx c{s, database, {}};
    Builder b{out};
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
