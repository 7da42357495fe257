// ing_admin.cpp - databases of the OpenIngres face: the name rule, the file of a database,
// the side tables, the user the runtime runs as, and the loader.
#include "ingres/ing_admin.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "engine/lexer.h"
#include "engine/statement.h"
#include "ingres/ing_internal.h"
#include "ingres/ing_sql.h"
#include "load/loader.h"

namespace vtr::sim::ing {

// The registry is a function-local static: it is built on the first call, and later calls get the
// same object. It is given kSqlStep alone, the kind AddProcedure puts on its step.
const ProcedureRegistry& Procedures() {
  static const ProcedureRegistry r({kSqlStep});
  return r;
}

// The cut is made at the first "::": "here::Road" leaves "Road", which the rule folds to "road",
// while "a::b::c" leaves "b::c" for the rule to judge. The length limit therefore applies to the
// name without its node.
bool IngName(std::string_view given, std::string& out) {
  size_t node = given.find("::");
  if (node != std::string_view::npos) given = given.substr(node + 2);
  NameRule rule;
  rule.maxLength = kMaxDbName;
  rule.fold = NameRule::Fold::Lower;
  rule.chars = "_";
  return ApplyNameRule(rule, given, out);
}

std::string DatabasePath(const Root& root, std::string_view db) {
  std::string name;
  if (!IngName(db, name)) return {};
  return root.Path("ing", {name}, ".db");
}

std::string AgentUser() {
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the uid has no entry, leaving found null, so both are tested.
  // The name points into buf and is copied into the result before buf goes. Without an entry, uid
  // 1000 gives "uid1000".
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid" + std::to_string(geteuid());
}

bool EnsureSideTables(Session& s, Error& err) {
  // IF NOT EXISTS keeps the grants of earlier loads, since this runs on each load of a database.
  // The catalog's side callback reads this table and RunGrant inserts into it.
  if (!s.Exec("CREATE TABLE IF NOT EXISTS _sa_permits (object TEXT, grantor TEXT, grantee TEXT, "
              "text TEXT)",
              err)) {
    return false;
  }
  for (const std::string& sql : ProcedureRegistry::TableSql()) {
    if (!s.Exec(sql, err)) return false;
  }
  return true;
}

namespace {

// CREATE PROCEDURE name AS statement: one argument per marker of the statement.
bool AddProcedure(Session& s, const std::string& text, std::string& why) {
  std::vector<Token> t;
  Error err;
  // The size test comes before t[2], t[3] and, further down, t[4] are read; the short-circuit
  // order matters.
  if (!Lex(text, LexOptions{}, t, err) || t.size() < 5 || t[2].type != TokType::Word ||
      !t[3].Is("AS")) {
    why = "CREATE PROCEDURE name AS statement";
    return false;
  }
  Procedure p;
  p.owner = kOwner;
  // Stored in upper case; the iiprocedures catalog lowers it again when it lists the procedure.
  p.name = UpperAscii(t[2].text);
  p.kind = "PROCEDURE";
  // The body is cut from the original text at its first token, so literals and spacing reach
  // Rewrite unchanged: in "CREATE PROCEDURE p AS SELECT 1" it starts at offset 22.
  std::string body(text.substr(t[4].pos));
  Rewritten rw;
  SqlError se;
  if (!Rewrite(body, rw, se)) {
    why = se.text;
    return false;
  }
  p.steps.push_back({kSqlStep, rw.sql});
  // Positions count from 1: a body with two markers gets p1 and p2, one without markers no
  // arguments.
  for (int i = 0; i < rw.markers; ++i) {
    ProcArgument a;
    a.position = i + 1;
    a.name = "p" + std::to_string(i + 1);
    p.args.push_back(a);
  }
  if (!Procedures().Add(s, "main", p, err)) {
    why = err.message;
    return false;
  }
  return true;
}

bool LoadStatement(Session& s, const std::string& text, std::string& why) {
  std::vector<Token> t;
  Error err;
  if (Lex(text, LexOptions{}, t, err) && t.size() > 1 && t[0].Is("CREATE") &&
      t[1].Is("PROCEDURE")) {
    return AddProcedure(s, text, why);
  }
  Rewritten rw;
  SqlError se;
  if (!Rewrite(text, rw, se)) {
    why = se.text;
    return false;
  }
  int rc = 0;
  // CREATE TABLE cannot simply run rw.sql: RunCreateTable also adds the write normalisers of the
  // DATE, DECIMAL and byte columns. A GRANT becomes rows of _sa_permits. Both fill why when they
  // return a nonzero number.
  if (rw.kind == Kind::CreateTable) {
    rc = RunCreateTable(s, rw, why);
  } else if (rw.kind == Kind::Grant) {
    rc = RunGrant(s, rw, why);
  } else if (rw.kind == Kind::Commit || rw.kind == Kind::Rollback) {
    // LoadScript puts the session in autocommit, so these are accepted and do nothing; a ROLLBACK
    // in a script takes back no earlier statement.
    return true;
  } else {
    Statement st;
    if (!st.Prepare(s, rw.sql, true, err) || !st.Run(err)) {
      why = ErrorMessage(err);  // the product's text, as a program's statement gets it
      return false;
    }
  }
  return rc == 0;
}

}  // namespace

bool LoadScript(const Root& root, const std::string& db, const std::string& text, Error& err) {
  std::string name;
  std::string path = DatabasePath(root, db);
  if (!IngName(db, name) || path.empty()) {
    err = Error::Of(ErrorKind::Invalid, "bad database name " + db);
    return false;
  }
  if (!MakeDirectories(root.dir() + "/ing") || !MakePrivateFile(path, err)) {
    // MakeDirectories reports no Error, so err is still unset when it was the step that failed; an
    // error MakePrivateFile has set is kept.
    if (err.ok()) err = Error::Of(ErrorKind::NoDatabase, "cannot make " + path);
    return false;
  }
  std::unique_ptr<Session> s = Session::Open(path, true, err);
  // SetupSession must come before the script runs: it registers the SA_ING_ functions that the
  // normalisers of created tables call. It gets the folded name, which dbmsinfo('database')
  // returns.
  if (!s || !SetupSession(*s, name, err) || !EnsureSideTables(*s, err)) return false;
  s->SetAutocommit(true);
  return vtr::sim::LoadScript(
      text, [&](const std::string& stmt, std::string& why) { return LoadStatement(*s, stmt, why); },
      err);
}

}  // namespace vtr::sim::ing
