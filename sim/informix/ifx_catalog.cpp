// ifx_catalog.cpp - the system catalog the driver reads: systables, syscolumns, sysindexes,
// sysconstraints, sysreferences, systabauth, sysprocedures and sysusers as typed TEMP tables,
// filled by the core's catalog walker (engine/catalog.h) and the face's side tables.
//
// Invariants: user tabids come from _sa_tables and never change while the table lives (the
// walk assigns one past the highest only to a table made behind the face's back); system rows
// have the owner "informix" and tabids below 100; the " VERSION" row is there as in the product;
// a NOT NULL column's coltype carries 256; an index of a constraint shares its name with it.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "engine/catalog.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "informix/ifx.h"
#include "informix/ifx_internal.h"
#include "informix/ifx_types.h"

namespace vtr::sim::ifx {

namespace {

const char* const kTables[] = {"systables",     "syscolumns",  "sysindexes",    "sysconstraints",
                               "sysreferences", "systabauth", "sysprocedures", "sysusers"};

const char* const kCreate[] = {
    "CREATE TEMP TABLE systables (tabname VARCHAR(128), owner VARCHAR(32), tabid INT, "
    "tabtype CHAR(1) COLLATE RTRIM, ncols SMALLINT, nrows INT)",
    "CREATE TEMP TABLE syscolumns (colname VARCHAR(128), tabid INT, colno SMALLINT, coltype SMALLINT, "
    "collength SMALLINT)",
    "CREATE TEMP TABLE sysindexes (idxname VARCHAR(128), owner VARCHAR(32), tabid INT, "
    "idxtype CHAR(1) COLLATE RTRIM, clustered CHAR(1) COLLATE RTRIM, part1 SMALLINT, part2 SMALLINT, "
    "part3 SMALLINT, part4 SMALLINT, part5 SMALLINT, part6 SMALLINT, part7 SMALLINT, part8 SMALLINT, "
    "part9 SMALLINT, part10 SMALLINT, part11 SMALLINT, part12 SMALLINT, part13 SMALLINT, "
    "part14 SMALLINT, part15 SMALLINT, part16 SMALLINT)",
    "CREATE TEMP TABLE sysconstraints (constrid INT, constrname VARCHAR(128), owner VARCHAR(32), tabid INT, constrtype CHAR(1) COLLATE RTRIM, idxname VARCHAR(128))",
    "CREATE TEMP TABLE sysreferences (constrid INT, \"primary\" INT, ptabid INT, updrule CHAR(1) "
    "COLLATE RTRIM, delrule CHAR(1) COLLATE RTRIM)",
    "CREATE TEMP TABLE systabauth (grantor VARCHAR(32), grantee VARCHAR(32), "
    "tabid INT, tabauth CHAR(8) COLLATE RTRIM)",
    "CREATE TEMP TABLE sysprocedures (procname VARCHAR(128), owner VARCHAR(32), procid INT, "
    "numargs INT, isproc CHAR(1) COLLATE RTRIM)",
    "CREATE TEMP TABLE sysusers (username VARCHAR(32), usertype CHAR(1) COLLATE RTRIM, "
    "priority SMALLINT, password CHAR(16) COLLATE RTRIM)",
};

struct Col {
  std::string name;
  IfxType type;
  bool notNull = false;
};
struct Idx {
  std::string name;
  bool unique = false;
  std::string origin;
  std::vector<std::string> cols;
};
struct Fk {
  std::string parent;
  std::vector<std::string> from, to;
};
struct Obj {
  std::string name;
  bool table = true;
  std::vector<Col> cols;
  std::vector<Idx> idx;
  std::map<int64_t, Fk> fks;
};

struct Walked {
  std::vector<Obj> objs;
};

int ColNo(const Obj& o, const std::string& name) {
  for (size_t i = 0; i < o.cols.size(); ++i) {
    if (UpperAscii(o.cols[i].name) == UpperAscii(name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The rows of the catalog's own tables, and the " VERSION" row.
bool WriteSystemTables(CatalogWriter& w) {
  int sysid = 1;
  for (const char* t : kTables) {
    if (!w.Insert("systables", {Value::Text(t), Value::Text("informix"), Value::Int(sysid++),
                                Value::Text("T"), Value::Int(0), Value::Int(0)})) {
      return false;
    }
  }
  return w.Insert("systables", {Value::Text(" VERSION"), Value::Text("informix"), Value::Int(99),
                                Value::Text("T"), Value::Int(0), Value::Int(0)});
}

// Each object's tabid and owner by its lower-case name: from _sa_tables, else (a table made
// behind the face's back) one past the highest, owned by "informix".
struct TableIds {
  std::map<std::string, std::pair<int64_t, std::string>> ids;
  std::map<std::string, int64_t> tabid;
};

bool NumberTables(CatalogWriter& w, const Walked& wk, TableIds& t) {
  Rows known;
  if (!w.Query("SELECT tabname, tabid, owner FROM main._sa_tables", {}, known)) return false;
  int64_t next = 100;
  for (const auto& r : known) {
    t.ids[r[0].s] = {r[1].i, r[2].s};
    next = std::max(next, r[1].i + 1);
  }
  for (const auto& o : wk.objs) {
    auto it = t.ids.find(LowerAscii(o.name));
    if (it == t.ids.end()) it = t.ids.emplace(LowerAscii(o.name), std::make_pair(next++, std::string("informix"))).first;
    t.tabid[LowerAscii(o.name)] = it->second.first;
  }
  return true;
}

// Constraint ids as they are handed out, each table's primary key, and the foreign keys whose
// sysreferences rows wait until every table has its tabid.
struct Constraints {
  struct Ref {
    int64_t constrid, tabid;
    const Obj* o;
    const Fk* fk;
    std::string owner;
  };
  int64_t next = 1;
  std::map<int64_t, int64_t> pkOf;  // tabid -> its primary key's constraint id
  std::vector<Ref> refs;
};

// One object as the catalog holds it.
struct ObjRows {
  CatalogWriter& w;
  const Obj& o;
  int64_t id;
  const std::string& owner;
  int n = 0;  // the generated index names given so far
};

bool WriteColumns(const ObjRows& r) {
  for (size_t c = 0; c < r.o.cols.size(); ++c) {
    const Col& col = r.o.cols[c];
    int coltype = col.type.coltype + (col.notNull ? IFX_NOTNULL : 0);
    if (!r.w.Insert("syscolumns", {Value::Text(LowerAscii(col.name)), Value::Int(r.id),
                                   Value::Int(static_cast<int64_t>(c + 1)), Value::Int(coltype),
                                   Value::Int(static_cast<int16_t>(col.type.collength))})) {
      return false;
    }
  }
  return true;
}

bool WriteIndex(const ObjRows& r, const std::string& name, const char* type, const std::vector<std::string>& cols) {
  std::vector<Value> row = {Value::Text(name), Value::Text(r.owner), Value::Int(r.id), Value::Text(type),
                            Value::Text("N")};
  for (size_t p = 0; p < 16; ++p) {
    row.push_back(Value::Int(p < cols.size() ? ColNo(r.o, cols[p]) : 0));
  }
  return r.w.Insert("sysindexes", std::move(row));
}

// The object's indexes, with the constraints of primary and unique keys.
bool WriteIndexes(ObjRows& r, Constraints& k) {
  for (const auto& x : r.o.idx) {
    // Indexes of constraints get the product's generated names; their constraint shares it.
    bool constraint = x.origin == "pk" || x.origin == "u";
    std::string name = constraint ? " " + IntegerText(r.id) + "_" + IntegerText(++r.n) : LowerAscii(x.name);
    if (!WriteIndex(r, name, x.unique ? "U" : "D", x.cols)) return false;
    if (constraint) {
      int64_t cid = k.next++;
      std::string cname = (x.origin == "pk" ? "p" : "u") + IntegerText(r.id) + "_" + IntegerText(cid);
      if (x.origin == "pk") k.pkOf[r.id] = cid;
      if (!r.w.Insert("sysconstraints", {Value::Int(cid), Value::Text(cname), Value::Text(r.owner), Value::Int(r.id),
                                         Value::Text(x.origin == "pk" ? "P" : "U"), Value::Text(name)})) {
        return false;
      }
    }
  }
  return true;
}

// The object's foreign keys: an index and a constraint each; the reference comes later.
bool WriteForeignKeys(ObjRows& r, Constraints& k) {
  for (const auto& [key, fk] : r.o.fks) {
    (void)key;
    std::string name = " " + IntegerText(r.id) + "_" + IntegerText(++r.n);
    if (!WriteIndex(r, name, "D", fk.from)) return false;
    int64_t cid = k.next++;
    if (!r.w.Insert("sysconstraints", {Value::Int(cid), Value::Text("r" + IntegerText(r.id) + "_" + IntegerText(cid)),
                                       Value::Text(r.owner), Value::Int(r.id), Value::Text("R"), Value::Text(name)})) {
      return false;
    }
    k.refs.push_back({cid, r.id, &r.o, &fk, r.owner});
  }
  return true;
}

bool WriteObject(CatalogWriter& w, const Obj& o, TableIds& t, Constraints& k) {
  std::string lname = LowerAscii(o.name);
  int64_t id = t.tabid[lname];
  const std::string& owner = t.ids[lname].second;
  if (!w.Insert("systables", {Value::Text(lname), Value::Text(owner), Value::Int(id),
                              Value::Text(o.table ? "T" : "V"),
                              Value::Int(static_cast<int64_t>(o.cols.size())), Value::Int(0)})) {
    return false;
  }
  ObjRows r{w, o, id, owner};
  if (!WriteColumns(r) || !WriteIndexes(r, k) || !WriteForeignKeys(r, k)) return false;
  // The owner holds every right on a table, and may grant it.
  return !o.table || w.Insert("systabauth", {Value::Text(owner), Value::Text(owner), Value::Int(id),
                                             Value::Text("SU-IDXAR")});
}

bool WriteReferences(CatalogWriter& w, const TableIds& t, const Constraints& k) {
  for (const auto& r : k.refs) {
    auto p = t.tabid.find(LowerAscii(r.fk->parent));
    if (p == t.tabid.end()) continue;  // a key into a table that is gone: no row
    auto pk = k.pkOf.find(p->second);
    if (!w.Insert("sysreferences", {Value::Int(r.constrid), pk == k.pkOf.end() ? Value::Null() : Value::Int(pk->second),
                                    Value::Int(p->second), Value::Text("R"), Value::Text("R")})) {
      return false;
    }
  }
  return true;
}

// The rights granted on tables that are still there.
bool WriteGrants(CatalogWriter& w, const TableIds& t) {
  Rows grants;
  if (!w.Query("SELECT tabname, grantor, grantee, tabauth FROM main._sa_grants", {}, grants)) return false;
  for (const auto& g : grants) {
    auto p = t.tabid.find(g[0].s);
    if (p == t.tabid.end()) continue;
    if (!w.Insert("systabauth", {g[1], g[2], Value::Int(p->second), g[3]})) return false;
  }
  return true;
}

bool WriteProcedures(CatalogWriter& w) {
  Rows procs;
  if (!w.Query("SELECT p.owner, p.name, (SELECT count(*) FROM main._sa_arguments a WHERE a.owner = p.owner "
               "AND a.name = p.name) FROM main._sa_procedures p ORDER BY p.owner, p.name",
               {}, procs)) {
    return false;
  }
  int64_t procid = 1;
  for (const auto& p : procs) {
    if (!w.Insert("sysprocedures", {p[1], p[0], Value::Int(procid++), p[2], Value::Text("t")})) return false;
  }
  return true;
}

bool WriteAll(CatalogWriter& w, const Walked& wk, const Db& db) {
  // System rows first.
  if (!WriteSystemTables(w)) return false;
  TableIds t;
  if (!NumberTables(w, wk, t)) return false;
  Constraints k;
  for (const auto& o : wk.objs) {
    if (!WriteObject(w, o, t, k)) return false;
  }
  if (!WriteReferences(w, t, k) || !WriteGrants(w, t) || !WriteProcedures(w)) return false;
  (void)db;
  return true;
}

}  // namespace

bool IsCatalogTable(std::string_view name) {
  return std::any_of(std::begin(kTables), std::end(kTables), [name](const char* t) { return name == t; });
}

bool EnsureSystemCatalog(Db& db, Error& err) {
  auto wk = std::make_shared<Walked>();
  CatalogSpec spec;
  spec.tables.assign(std::begin(kTables), std::end(kTables));
  spec.creates.assign(std::begin(kCreate), std::end(kCreate));
  spec.stampTables = {{"main", "_sa_tables"}, {"main", "_sa_grants"}, {"main", "_sa_procedures"}};
  spec.object = [wk](CatalogWriter&, const CatalogObject& o) {
    if (o.schema != "main") return true;
    wk->objs.push_back(Obj{o.name, o.table, {}, {}, {}});
    return true;
  };
  spec.column = [wk](CatalogWriter&, const CatalogObject& o, const CatalogColumn& c) {
    if (o.schema != "main" || wk->objs.empty()) return true;
    Col col;
    col.name = c.name;
    if (!TypeFromDecl(c.declType, col.type)) col.type = {IFX_SQLCHAR, 255};
    col.notNull = c.notNull;
    wk->objs.back().cols.push_back(std::move(col));
    return true;
  };
  spec.index = [wk](CatalogWriter&, const CatalogObject& o, const CatalogIndex& x) {
    if (o.schema != "main" || wk->objs.empty()) return true;
    Idx i{x.name, x.unique, x.origin, {}};
    auto cols = x.columns;
    std::sort(cols.begin(), cols.end());
    for (const auto& [pos, name] : cols) i.cols.push_back(name);
    wk->objs.back().idx.push_back(std::move(i));
    return true;
  };
  spec.foreignKey = [wk](CatalogWriter&, const CatalogObject& o, const CatalogForeignKey& f) {
    if (o.schema != "main" || wk->objs.empty()) return true;
    Fk& fk = wk->objs.back().fks[f.id];
    fk.parent = f.parent;
    fk.from.push_back(f.from);
    fk.to.push_back(f.to);
    return true;
  };
  spec.side = [wk, &db](CatalogWriter& w) {
    bool ok = WriteAll(w, *wk, db);
    wk->objs.clear();
    return ok;
  };
  return EnsureCatalog(*db.s, spec, err);
}

}  // namespace vtr::sim::ifx
