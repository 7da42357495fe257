// procedures.cpp - the procedure registry over the side tables.
#include "engine/procedures.h"

#include <algorithm>

#include "engine/lexer.h"

namespace vtr::sim {

// Keeps procedures in three side tables and reads them back whole. Add checks a procedure, then
// replaces its rows inside one savepoint; Load collects the header row, the steps and the
// arguments and hands them over only when all were read. Both pass step kinds through KnownStep.
// Neither creates the tables, so the statements listed here must have run in the schema first. The
// seq column holds each step's or argument's index in its vector, and Load sorts by it to restore
// the order.
const std::vector<std::string>& ProcedureRegistry::TableSql() {
  static const std::vector<std::string> sql = {
      "CREATE TABLE IF NOT EXISTS _sa_procedures (owner TEXT, name TEXT, kind TEXT, body TEXT, "
      "PRIMARY KEY (owner, name))",
      "CREATE TABLE IF NOT EXISTS _sa_arguments (owner TEXT, name TEXT, seq INTEGER, overload "
      "INTEGER, position INTEGER, level INTEGER, argument_name TEXT, datatype INTEGER, defsup "
      "INTEGER, mode INTEGER, length INTEGER, precision INTEGER, scale INTEGER, radix INTEGER)",
      "CREATE TABLE IF NOT EXISTS _sa_steps (owner TEXT, name TEXT, seq INTEGER, kind TEXT, "
      "text TEXT)",
  };
  return sql;
}

// The match is exact, case included, and a registry made with no kinds knows none.
bool ProcedureRegistry::KnownStep(std::string_view kind) const {
  return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
}

bool ProcedureRegistry::Add(Session& s, std::string_view schema, const Procedure& p,
                            Error& err) const {
  if (p.owner.empty() || p.name.empty()) {
    err = Error::Of(ErrorKind::Invalid, "a procedure needs an owner and a name");
    return false;
  }
  // The steps are checked before any SQL runs, so a refused procedure leaves the stored one as it
  // was.
  for (const auto& st : p.steps) {
    if (!KnownStep(st.kind)) {
      err = Error::Of(ErrorKind::Invalid, "unknown step kind " + st.kind);
      return false;
    }
  }
  // A schema name cannot be a bound parameter, so it is quoted as an identifier and put into the
  // text.
  std::string q = QuoteName(schema) + ".";
  std::vector<Value> key = {Value::Text(p.owner), Value::Text(p.name)};
  // When this fails no savepoint is open, so the method returns without ending one.
  if (!s.Exec("SAVEPOINT sa_registry", err)) return false;
  // The argument and step tables have no key that would replace old rows, so those must be deleted
  // or they would mix with the new ones. The chain stops at the first failure, which keeps its
  // err.
  bool ok = s.Exec("DELETE FROM " + q + "_sa_procedures WHERE owner = ?1 AND name = ?2", key, err) &&
            s.Exec("DELETE FROM " + q + "_sa_arguments WHERE owner = ?1 AND name = ?2", key, err) &&
            s.Exec("DELETE FROM " + q + "_sa_steps WHERE owner = ?1 AND name = ?2", key, err) &&
            s.Exec("INSERT INTO " + q + "_sa_procedures VALUES (?1, ?2, ?3, NULL)",
                   {Value::Text(p.owner), Value::Text(p.name), Value::Text(p.kind)}, err);
  for (size_t i = 0; ok && i < p.args.size(); ++i) {
    const ProcArgument& a = p.args[i];
    ok = s.Exec("INSERT INTO " + q + "_sa_arguments VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                "?10, ?11, ?12, ?13, ?14)",
                {Value::Text(p.owner), Value::Text(p.name), Value::Int(static_cast<int64_t>(i)),
                 Value::Int(a.overload), Value::Int(a.position), Value::Int(a.level),
                 Value::Text(a.name), Value::Int(a.datatype), Value::Int(a.defsup),
                 Value::Int(a.mode), Value::Int(a.length), Value::Int(a.precision),
                 Value::Int(a.scale), Value::Int(a.radix)},
                err);
  }
  for (size_t i = 0; ok && i < p.steps.size(); ++i) {
    ok = s.Exec("INSERT INTO " + q + "_sa_steps VALUES (?1, ?2, ?3, ?4, ?5)",
                {Value::Text(p.owner), Value::Text(p.name), Value::Int(static_cast<int64_t>(i)),
                 Value::Text(p.steps[i].kind), Value::Text(p.steps[i].text)},
                err);
  }
  // Success and failure both end here, because the savepoint opened above has to be closed either
  // way; ok tells which it was.
  return EndOwnSavepoint(s, "sa_registry", ok, err);
}

// Returns false only for a failed query or an unknown step kind. out is assigned at the very end,
// so a failure leaves the caller's procedure untouched.
bool ProcedureRegistry::Load(Session& s, std::string_view schema, const std::string& owner,
                             const std::string& name, Procedure& out, bool& found,
                             Error& err) const {
  found = false;
  std::string q = QuoteName(schema) + ".";
  std::vector<Value> key = {Value::Text(owner), Value::Text(name)};
  Rows rows;
  if (!s.Query("SELECT owner, name, kind FROM " + q + "_sa_procedures WHERE owner = ?1 AND "
               "name = ?2",
               key, rows, err)) {
    return false;
  }
  // A missing procedure is not an error: the result is true with found still false.
  if (rows.empty()) return true;
  Procedure p;
  p.owner = rows[0][0].s;
  p.name = rows[0][1].s;
  p.kind = rows[0][2].s;
  Rows steps;
  if (!s.Query("SELECT kind, text FROM " + q + "_sa_steps WHERE owner = ?1 AND name = ?2 "
               "ORDER BY seq",
               key, steps, err)) {
    return false;
  }
  for (const auto& st : steps) {
    // The type is tested first, so a NULL or numeric kind is refused as well as an unknown word.
    if (st[0].type != ValueType::Text || !KnownStep(st[0].s)) {
      err = Error::Of(ErrorKind::Invalid, "procedure " + owner + "." + name +
                                              " has a step of an unknown kind");
      return false;
    }
    // A NULL text is read as an empty one.
    p.steps.push_back(ProcStep{st[0].s, st[1].type == ValueType::Null ? std::string() : st[1].s});
  }
  Rows args;
  if (!s.Query("SELECT overload, position, level, argument_name, datatype, defsup, mode, "
               "length, precision, scale, radix FROM " + q + "_sa_arguments "
               "WHERE owner = ?1 AND name = ?2 ORDER BY seq",
               key, args, err)) {
    return false;
  }
  // The indexes 0 to 10 follow the column order of the SELECT above, so a change to one needs the
  // same change in the other.
  for (const auto& a : args) {
    ProcArgument r;
    r.overload = static_cast<int>(a[0].i);
    r.position = static_cast<int>(a[1].i);
    r.level = static_cast<int>(a[2].i);
    r.name = a[3].s;
    r.datatype = static_cast<int>(a[4].i);
    r.defsup = static_cast<int>(a[5].i);
    r.mode = static_cast<int>(a[6].i);
    r.length = static_cast<int>(a[7].i);
    r.precision = static_cast<int>(a[8].i);
    r.scale = static_cast<int>(a[9].i);
    r.radix = static_cast<int>(a[10].i);
    p.args.push_back(std::move(r));
  }
  out = std::move(p);
  found = true;
  return true;
}

}  // namespace vtr::sim
