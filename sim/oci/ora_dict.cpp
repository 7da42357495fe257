// ora_dict.cpp - the data dictionary views of the Oracle face.
//
// The eleven ALL_* views are typed tables in the session's TEMP schema, built from the
// schemas' own catalog and the side tables of SYS, and rebuilt when a statement mentions one
// of them and anything changed since: the "built at" stamp is kept in TEMP as well, so a
// rollback that undoes a rebuild also undoes its stamp. Side tables never show.
#include <sqlite3.h>

#include "engine/lexer.h"
#include "engine/root.h"
#include "oci/ora_internal.h"
#include "oci/ora_sql.h"

namespace vtr::sim::ora {

namespace {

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

Value Text(const std::string& s) { return s.empty() ? Value::Null() : Value::Text(s); }

struct Builder {
  OraSession& s;
  Error& err;
  std::string sys;

  bool Insert(const char* table, std::vector<Value> v) {
    std::string sql = std::string("INSERT INTO temp.") + table + " VALUES (";
    for (size_t i = 0; i < v.size(); ++i) sql += (i ? ", ?" : "?") + IntegerText(static_cast<int64_t>(i + 1));
    sql += ")";
    return s.db->Exec(sql, v, err);
  }

  bool Comment(const std::string& owner, const std::string& table, const Value& column,
               std::string& out) {
    Rows r;
    if (!s.db->Query("SELECT comments FROM " + sys + "._sa_comments WHERE owner = ?1 AND "
                     "table_name = ?2 AND column_name IS ?3",
                     {Value::Text(owner), Value::Text(table), column}, r, err)) {
      return false;
    }
    out = r.empty() || r[0][0].IsNull() ? std::string() : r[0][0].s;
    return true;
  }

  bool Schema(const std::string& schema) {
    std::string owner = schema == "main" ? s.user : schema;
    std::string q = QuoteName(schema);
    Rows objs;
    if (!s.db->Query("SELECT type, name FROM " + q + ".sqlite_schema WHERE type IN ('table', "
                     "'view') AND substr(name, 1, 7) <> 'sqlite_' AND substr(name, 1, 4) <> '_sa_' "
                     "ORDER BY name",
                     {}, objs, err)) {
      return false;
    }
    for (const auto& o : objs) {
      const std::string& name = o[1].s;
      bool table = o[0].s == "table";
      std::string kind = table ? "TABLE" : "VIEW";
      std::string remark;
      if (!Insert("ALL_OBJECTS", {Value::Text(owner), Value::Text(name), Value::Text(kind),
                                  Value::Text("VALID")}) ||
          (table && !Insert("ALL_TABLES", {Value::Text(owner), Value::Text(name), Value::Text("USERS")})) ||
          !Comment(owner, name, Value::Null(), remark) ||
          !Insert("ALL_TAB_COMMENTS", {Value::Text(owner), Value::Text(name), Value::Text(kind),
                                       Text(remark)})) {
        return false;
      }
      Rows cols;
      if (!s.db->Query("SELECT cid, name, type, \"notnull\" FROM pragma_table_info(?1, ?2)",
                       {Value::Text(name), Value::Text(schema)}, cols, err)) {
        return false;
      }
      for (const auto& c : cols) {
        OraType t;
        if (!TypeFromDecl(c[2].s, t)) t = {kVarchar2, 2000, 2000, 0, 0};
        Value prec = Value::Null(), scale = Value::Null();
        if (t.code == kNumber && t.prec != 0) {
          prec = Value::Int(t.prec);
          if (t.scale != -127) scale = Value::Int(t.scale);
        }
        std::string colRemark;
        if (!Insert("ALL_TAB_COLUMNS",
                    {Value::Text(owner), Value::Text(name), Value::Text(c[1].s),
                     Value::Text(TypeName(t)), Value::Int(t.size), prec, scale,
                     Value::Text(c[3].i ? "N" : "Y"), Value::Int(c[0].i + 1)}) ||
            !Comment(owner, name, Value::Text(c[1].s), colRemark) ||
            !Insert("ALL_COL_COMMENTS", {Value::Text(owner), Value::Text(name),
                                         Value::Text(c[1].s), Text(colRemark)})) {
          return false;
        }
      }
      if (table && !Indexes(schema, owner, name)) return false;
    }
    return true;
  }

  bool Indexes(const std::string& schema, const std::string& owner, const std::string& table) {
    Rows idx;
    if (!s.db->Query("SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) ORDER BY seq DESC",
                     {Value::Text(table), Value::Text(schema)}, idx, err)) {
      return false;
    }
    int unique = 0;
    for (const auto& x : idx) {
      std::string name = x[0].s;
      const std::string& origin = x[2].s;
      std::string ctype;
      if (origin == "pk") {
        name = "PK_" + table;
        ctype = "P";
      } else if (origin == "u") {
        name = table + "_UK" + IntegerText(++unique);
        ctype = "U";
      }
      Rows cols;
      if (!s.db->Query("SELECT seqno, name FROM pragma_index_info(?1, ?2) ORDER BY seqno",
                       {Value::Text(x[0].s), Value::Text(schema)}, cols, err)) {
        return false;
      }
      if (!Insert("ALL_INDEXES", {Value::Text(owner), Value::Text(name), Value::Text(owner),
                                  Value::Text(table), Value::Text("TABLE"),
                                  Value::Text(x[1].i ? "UNIQUE" : "NONUNIQUE")})) {
        return false;
      }
      if (!ctype.empty() && !Insert("ALL_CONSTRAINTS", {Value::Text(owner), Value::Text(name),
                                                        Value::Text(ctype), Value::Text(table),
                                                        Value::Null(), Value::Null()})) {
        return false;
      }
      for (const auto& c : cols) {
        if (!Insert("ALL_IND_COLUMNS", {Value::Text(owner), Value::Text(name), Value::Text(owner),
                                        Value::Text(table), Value::Text(c[1].s),
                                        Value::Int(c[0].i + 1), Value::Int(0)}) ||
            (!ctype.empty() &&
             !Insert("ALL_CONS_COLUMNS", {Value::Text(owner), Value::Text(name), Value::Text(table),
                                          Value::Text(c[1].s), Value::Int(c[0].i + 1)}))) {
          return false;
        }
      }
    }
    Rows fks;
    if (!s.db->Query("SELECT id, seq, \"table\", \"from\" FROM pragma_foreign_key_list(?1, ?2) "
                     "ORDER BY id, seq",
                     {Value::Text(table), Value::Text(schema)}, fks, err)) {
      return false;
    }
    for (const auto& f : fks) {
      std::string name = "FK_" + table + "_" + IntegerText(f[0].i + 1);
      if (f[1].i == 0 &&
          !Insert("ALL_CONSTRAINTS", {Value::Text(owner), Value::Text(name), Value::Text("R"),
                                      Value::Text(table), Value::Text(owner),
                                      Value::Text("PK_" + UpperAscii(f[2].s))})) {
        return false;
      }
      if (!Insert("ALL_CONS_COLUMNS", {Value::Text(owner), Value::Text(name), Value::Text(table),
                                       Value::Text(f[3].s), Value::Int(f[1].i + 1)})) {
        return false;
      }
    }
    return true;
  }

  bool Side() {
    Rows procs;
    if (!s.db->Query("SELECT owner, name, kind FROM " + sys + "._sa_procedures ORDER BY owner, name",
                     {}, procs, err)) {
      return false;
    }
    for (const auto& p : procs) {
      if (!Insert("ALL_OBJECTS", {p[0], p[1], p[2], Value::Text("VALID")})) return false;
    }
    Rows grants;
    if (!s.db->Query("SELECT grantor, grantee, owner, table_name, column_name, privilege, grantable "
                     "FROM " + sys + "._sa_grants",
                     {}, grants, err)) {
      return false;
    }
    for (const auto& g : grants) {
      bool column = !g[4].IsNull();
      if (!column && !Insert("ALL_TAB_PRIVS", {g[0], g[1], g[2], g[3], g[5], g[6]})) return false;
      if (column && !Insert("ALL_COL_PRIVS_RECD", {g[0], g[1], g[2], g[3], g[4], g[5], g[6]})) {
        return false;
      }
    }
    return true;
  }
};

bool Stamp(OraSession& s, const std::string& sys, std::string& stamp, Error& err) {
  if (!s.db->SchemaStamp(stamp, err)) return false;
  Rows r;
  if (!s.db->Query("SELECT (SELECT count(*) || '.' || ifnull(max(rowid), 0) FROM " + sys +
                       "._sa_procedures) || '/' || (SELECT count(*) || '.' || ifnull(max(rowid), 0) FROM " +
                       sys + "._sa_grants) || '/' || (SELECT count(*) || '.' || ifnull(max(rowid), 0) "
                       "FROM " + sys + "._sa_comments)",
                   {}, r, err)) {
    return false;
  }
  stamp += r.empty() ? std::string() : r[0][0].s;
  return true;
}

}  // namespace

bool EnsureDictionary(OraSession& s, Error& err) {
  std::string sys = s.user == "SYS" ? "main" : "SYS";
  std::string stamp;
  if (!Stamp(s, sys, stamp, err)) return false;
  Rows r;
  Error ignored;
  if (s.db->Query("SELECT stamp FROM temp._sa_dict", {}, r, ignored) && !r.empty() &&
      r[0][0].s == stamp) {
    return true;
  }
  if (!s.db->Exec("SAVEPOINT sa_dict", err)) return false;
  Builder b{s, err, sys};
  bool ok = s.db->Exec("DROP TABLE IF EXISTS temp._sa_dict", err) &&
            s.db->Exec("CREATE TEMP TABLE _sa_dict (stamp TEXT)", err);
  for (const auto& v : DictionaryViews()) {
    if (ok) ok = s.db->Exec("DROP TABLE IF EXISTS temp." + v, err);
  }
  for (const char* c : kCreate) {
    if (ok) ok = s.db->Exec(c, err);
  }
  for (const auto& schema : s.db->schemas()) {
    if (ok) ok = b.Schema(schema);
  }
  if (ok) ok = b.Side();
  if (ok) ok = s.db->Exec("INSERT INTO temp._sa_dict VALUES (?1)", {Value::Text(stamp)}, err);
  Error e2;
  if (!ok) {
    s.db->Exec("ROLLBACK TO sa_dict", e2);
    s.db->Exec("RELEASE sa_dict", e2);
    return false;
  }
  return s.db->Exec("RELEASE sa_dict", err);
}

}  // namespace vtr::sim::ora
