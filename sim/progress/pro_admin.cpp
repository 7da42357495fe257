// pro_admin.cpp - the runtime face's loader scripts: database files with their schema tables,
// users with salted digests, field attributes and the product's SQL.
#include "progress/pro_admin.h"

#include "engine/digest.h"
#include "engine/lexer.h"
#include "engine/statement.h"
#include "load/loader.h"
#include "progress/pro_internal.h"
#include "progress/pro_sql.h"

namespace vtr::sim::pro {

namespace {

// CREATE USER and FIELD: true when the statement was one of them (ok tells how it went).
bool OwnStatement(Session& s, const std::string& text, bool& ok, std::string& why) {
  std::vector<Token> t;
  Error err;
  // Text that does not lex, or has fewer than two tokens, counts as not the loader's own, so
  // LoadScript hands it on to Rewrite.
  if (!Lex(text, LexOptions{}, t, err) || t.size() < 2) return false;
  // From here a return of true with ok still false means the statement was recognised but refused,
  // with the reason in why.
  ok = false;
  if (t[0].Is("CREATE") && t[1].Is("USER")) {
    if (t.size() != 5 || t[2].type != TokType::Word || !t[3].Is("PASSWORD") ||
        t[4].type != TokType::String) {
      why = "CREATE USER <name> PASSWORD '<password>'";
      return true;
    }
    std::string digest = MakeDigest(StringValue(t[4]));
    // An empty digest counts as a failure: the insert is then skipped and err stays empty, which
    // is why the message falls back to "no digest".
    ok = !digest.empty() &&
         s.Exec("INSERT INTO \"_User\" VALUES (?, ?)",
                {Value::Text(std::string(t[2].text)), Value::Text(digest)}, err);
    if (!ok) why = err.message.empty() ? "no digest" : err.message;
    return true;
  }
  if (t[0].Is("FIELD")) {
    // FIELD T . F makes four tokens and each attribute two more, so FORMAT and LABEL together give
    // 8, and (8 - 4) % 2 is 0. An attribute without its value leaves an odd count.
    if (t.size() < 6 || t[1].type != TokType::Word || !t[2].IsPunct(".") ||
        t[3].type != TokType::Word || (t.size() - 4) % 2 != 0) {
      why = "FIELD <table>.<field> FORMAT '<format>' [LABEL '<label>'] [DESC '<text>']";
      return true;
    }
    Value format, label, desc;
    for (size_t i = 4; i + 1 < t.size(); i += 2) {
      if (t[i + 1].type != TokType::String) {
        why = "attribute values are literals";
        return true;
      }
      Value v = Value::Text(StringValue(t[i + 1]));
      if (t[i].Is("FORMAT")) format = v;
      else if (t[i].Is("LABEL")) label = v;
      else if (t[i].Is("DESC")) desc = v;
      else {
        why = "unknown attribute " + std::string(t[i].text);
        return true;
      }
    }
    // RefreshSchema follows because the schema tables are built from _sa_fieldext; without it the
    // new attributes would not show there until the next DDL statement.
    ok = s.Exec("INSERT OR REPLACE INTO _sa_fieldext (tab, field, format, label, descr) "
                "VALUES (?, ?, ?, ?, ?)",
                {Value::Text(std::string(t[1].text)), Value::Text(std::string(t[3].text)), format,
                 label, desc},
                err) &&
         RefreshSchema(s, "main", err);
    if (!ok) why = err.message;
    return true;
  }
  return false;
}

}  // namespace

bool LoaderDbName(std::string_view given, std::string& out) {
  if (!ValidDbName(given)) return false;
  out = UpperAscii(given);
  return true;
}

bool LoadScript(const Root& root, const std::string& db, const std::string& text, Error& err) {
  std::string name;
  if (!LoaderDbName(db, name)) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return false;
  }
  auto s = CreateDatabase(root, "pro", name, name, SchemaTableSql(), err);
  // One write transaction spans the whole script, so a statement that fails undoes those before it
  // through the Rollback at the end.
  if (!s || !s->BeginWrite(err) || !RefreshSchema(*s, "main", err)) return false;
  Error fnErr;
  // The SQL functions read these two through pointers at call time, so they must live as long as
  // statements run; user stays empty in a script.
  std::string user, dbname = name;
  if (!AddFunctions(*s, &user, &dbname, fnErr)) {
    err = fnErr;
    return false;
  }
  auto step = [&](const std::string& statement, std::string& why) {
    bool ok = false;
    if (OwnStatement(*s, statement, ok, why)) return ok;
    Rewritten rw;
    SqlError se;
    if (!Rewrite(statement, {}, "main", rw, se)) {
      why = se.text;
      return false;
    }
    Statement st;
    Error e;
    if (!DropNormalisers(*s, rw, e) || !st.Prepare(*s, rw.sql, !rw.internal, e) || !st.Run(e) ||
        !AddNormalisers(*s, rw, e)) {
      why = e.message;
      return false;
    }
    st.Finalize();
    if (rw.kind == StmtKind::Ddl && !RefreshSchema(*s, "main", e)) {
      why = e.message;
      return false;
    }
    return true;
  };
  // This calls the three-argument overload, which is given step to run the single statements; it
  // is no recursion.
  bool ok = LoadScript(text, step, err);
  Error end;
  if (ok) return s->Commit(err);
  s->Rollback(end);
  return false;
}

}  // namespace vtr::sim::pro
