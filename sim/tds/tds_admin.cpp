// tds_admin.cpp - servers, logins, databases, procedures and loader scripts of the T-SQL
// stand-in.
#include "tds/tds_admin.h"

#include <memory>
#include <vector>

#include "engine/lexer.h"
#include "engine/session.h"
#include "engine/users.h"
#include "load/loader.h"
#include "tds/tds_conn.h"

namespace vtr::sim::tds {

namespace {

// Builds the on-disk side of a server: one SQLite file for MASTER and one per database, whose side
// tables hold users, default databases, owners, grants and procedures. CreateServer has to come
// first, because CreateLogin and CreateDatabase open MASTER and fail without it, and
// CreateDatabase also wants its owner to be a known user. LoadScript drives these functions from
// text, one statement at a time, and keeps the current database and one connection between
// statements. Failures come back as false with the reason in err or why.
std::vector<std::string> DatabaseSchema() {
  std::vector<std::string> sql = ProcedureRegistry::TableSql();
  sql.push_back(
      "CREATE TABLE IF NOT EXISTS _sa_grants (grantor TEXT, grantee TEXT, table_name TEXT, "
      "column_name TEXT, privilege TEXT)");
  sql.push_back("CREATE TABLE IF NOT EXISTS _sa_clustered (name TEXT PRIMARY KEY)");
  return sql;
}

// Starts from the ordinary database schema, so MASTER can hold procedures and grants like any
// other database, then adds the server-wide tables.
std::vector<std::string> MasterSchema() {
  std::vector<std::string> sql = DatabaseSchema();
  sql.push_back(kUsersTableSql);
  sql.push_back("CREATE TABLE IF NOT EXISTS _sa_logins (name TEXT PRIMARY KEY, defdb TEXT)");
  sql.push_back("CREATE TABLE IF NOT EXISTS _sa_databases (name TEXT PRIMARY KEY, owner TEXT)");
  return sql;
}

// The server name is checked before it becomes part of a file path. A null result means that err
// says why.
std::unique_ptr<Session> OpenMaster(const Root& root, const std::string& server, Error& err) {
  if (!ValidTdsName(server)) {
    err = Error::Of(ErrorKind::Invalid, "bad server name");
    return nullptr;
  }
  return Session::Open(root.Path(kFace, {server, "MASTER"}, ".db"), false, err);
}

bool ValidOrSay(const std::string& name, const char* what, Error& err) {
  if (ValidTdsName(name)) return true;
  err = Error::Of(ErrorKind::Invalid, std::string("bad ") + what + " name");
  return false;
}

}  // namespace

// May be run again on an existing server, as LoadScript does: INSERT OR IGNORE leaves a MASTER row
// that is already there. SA must be a user because CreateDatabase looks its owner up in _sa_users,
// and SA is the default owner.
bool CreateServer(const Root& root, const std::string& server, Error& err) {
  if (!ValidOrSay(server, "server", err)) return false;
  auto s = vtr::sim::CreateDatabase(root, kFace, UpperAscii(server), "MASTER", MasterSchema(), err);
  if (!s) return false;
  return EnsureUserWithRandomPassword(*s, "main", "SA", err) &&
         s->Exec("INSERT OR IGNORE INTO _sa_databases VALUES ('MASTER', 'SA')", err);
}

// The default database is checked for its form but not for its existence, so a script may name one
// that it creates later. Without one, defdb is stored as NULL. Names are upper-cased on the way
// in, which the lookup in CreateDatabase relies on.
bool CreateLogin(const Root& root, const std::string& server, const std::string& login,
                 const std::string& password, const std::string& defaultDb, Error& err) {
  if (!ValidOrSay(login, "login", err) ||
      (!defaultDb.empty() && !ValidOrSay(defaultDb, "database", err)))
    return false;
  auto m = OpenMaster(root, server, err);
  if (!m) return false;
  return CreateUser(*m, "main", UpperAscii(login), password, err) &&
         m->Exec("INSERT OR REPLACE INTO _sa_logins VALUES (?1, ?2)",
                 {Value::Text(UpperAscii(login)),
                  defaultDb.empty() ? Value::Null() : Value::Text(UpperAscii(defaultDb))},
                 err);
}

bool CreateDatabase(const Root& root, const std::string& server, const std::string& db,
                    Error& err, const std::string& owner) {
  if (!ValidOrSay(db, "database", err) || !ValidOrSay(server, "server", err) ||
      !ValidOrSay(owner, "login", err))
    return false;
  {
    // The block closes this MASTER session before the new file is made; MASTER is opened again at
    // the end to record the database.
    auto m = OpenMaster(root, server, err);
    Rows known;
    if (!m || !m->Query("SELECT 1 FROM _sa_users WHERE name = ?1",
                        {Value::Text(UpperAscii(owner))}, known, err))
      return false;
    if (known.empty()) {
      err = Error::Of(ErrorKind::Invalid, "no login " + owner);
      return false;
    }
  }
  std::string path = root.Path(kFace, {server, db}, ".db");
  // The file is made private before SQLite opens it, so the session works on a file that already
  // has its restricted mode.
  if (path.empty() || !MakePrivateFile(path, err)) return false;
  auto s = Session::Open(path, false, err);
  if (!s) return false;
  for (const auto& sql : DatabaseSchema()) {
    if (!s->Exec(sql, err)) return false;
  }
  // Recording comes last, so a database whose file or tables could not be made is not listed.
  // INSERT OR IGNORE keeps the first owner when the name is already recorded.
  auto m = OpenMaster(root, server, err);
  return m && m->Exec("INSERT OR IGNORE INTO _sa_databases VALUES (?1, ?2)",
                      {Value::Text(UpperAscii(db)), Value::Text(UpperAscii(owner))}, err);
}

bool AddProcedure(const Root& root, const std::string& server, const std::string& db,
                  const Procedure& proc, Error& err) {
  std::unique_ptr<Connection> c;
  std::vector<Message> msgs;
  // Goes through a connection as SA rather than opening the file directly, so an unknown server or
  // database is reported with the first message a client would get.
  if (Connection::Open(root, server, "SA", nullptr, db, Dialect{}, c, msgs) != 0) {
    err = Error::Of(ErrorKind::NoDatabase, msgs.empty() ? "unknown server" : msgs[0].text);
    return false;
  }
  return Procedures().Add(c->session(), "main", proc, err);
}

bool ParseProcedure(const std::string& text, Procedure& out, std::string& why) {
  out = Procedure{};
  out.owner = "DBO";
  out.kind = "PROCEDURE";
  // The head (up to the word AS) is lexed; the body is cut into lines.
  std::vector<Token> toks;
  Error err;
  // The whole text has to lex, body included, although the tokens after AS serve no further
  // purpose.
  if (!Lex(text, TsqlLexOptions(false), toks, err)) {
    why = err.message;
    return false;
  }
  size_t as = 0;
  while (as < toks.size() && !toks[as].Is("AS")) ++as;
  if (toks.size() < 3 || !toks[0].Is("CREATE") ||
      !(toks[1].Is("PROCEDURE") || toks[1].Is("PROC")) || as >= toks.size()) {
    why = "CREATE PROCEDURE name [args] AS steps";
    return false;
  }
  out.name = UpperAscii(NameOf(toks[2]));
  if (!ValidTdsName(out.name)) {
    why = "bad procedure name";
    return false;
  }
  // Parentheses round the arguments are optional: the loop stops at ")" or at AS, whichever comes
  // first. Each test of i against as keeps the parser inside the head.
  size_t i = 3;
  if (i < as && toks[i].IsPunct("(")) ++i;
  while (i < as && !toks[i].IsPunct(")")) {
    if (toks[i].type != TokType::Word || toks[i].text[0] != '@' || i + 1 >= as) {
      why = "an argument is @name type";
      return false;
    }
    ProcArgument a;
    a.name = UpperAscii(toks[i].text);
    std::string type = UpperAscii(toks[i + 1].text);
    i += 2;
    // The pieces are joined without blanks, so NUMERIC ( 10 , 2 ) becomes NUMERIC(10,2) before
    // TypeFromDecl sees it.
    if (i < as && toks[i].IsPunct("(")) {
      type += "(";
      for (++i; i < as && !toks[i].IsPunct(")"); ++i) type += std::string(toks[i].text);
      type += ")";
      ++i;
    }
    TdsType t;
    if (type == "INTEGER") type = "INT";
    if (!TypeFromDecl(type, t)) {
      why = "unknown type " + type;
      return false;
    }
    a.datatype = t.code;
    a.length = t.length;
    a.precision = t.precision;
    a.scale = t.scale;
    a.position = static_cast<int>(out.args.size()) + 1;
    // Mode 1 marks an output argument; the catalog counts mode 0 as input and anything else as
    // output.
    if (i < as && (toks[i].Is("OUTPUT") || toks[i].Is("OUT"))) {
      a.mode = 1;
      ++i;
    }
    // NULL is the one default accepted. With "= 5" the "=" stays unread, and the next turn of the
    // loop rejects it as a bad argument.
    if (i < as && toks[i].IsPunct("=") && i + 1 < as && toks[i + 1].Is("NULL")) {
      a.defsup = 1;
      i += 2;
    }
    out.args.push_back(a);
    if (i < as && toks[i].IsPunct(",")) ++i;
  }
  std::string body = text.substr(toks[as].pos + toks[as].len);
  size_t at = 0;
  // The end position is size + 1, not size, because a text ending in a newline still has one empty
  // line to visit. For "\nreturn 0" (9 characters) at goes 0, 1, 10 and the loop ends.
  while (at <= body.size()) {
    size_t nl = body.find('\n', at);
    std::string line = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? body.size() + 1 : nl + 1;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    line = line.substr(b);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
      line.pop_back();
    size_t sp = line.find(' ');
    std::string kind = line.substr(0, sp);
    for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    // "rows select a" followed by "from t" gives one rows step with the text "select a\nfrom t". A
    // continued line must therefore not begin with a step word, or it starts a step of its own.
    if (!Procedures().KnownStep(kind)) {
      // a line that begins with no step word goes on the step before it
      if (out.steps.empty()) {
        why = "a step begins with rows, set, return or raise";
        return false;
      }
      out.steps.back().text += "\n" + line;
      continue;
    }
    out.steps.push_back({kind, rest});
  }
  return true;
}

bool LoadScript(const Root& root, const std::string& server, const std::string& text, Error& err) {
  std::string srv = UpperAscii(server);
  if (!CreateServer(root, srv, err)) return false;
  std::unique_ptr<Connection> conn;
  std::string db = "MASTER";
  // Uses the current value of db, so USE changes db first and then calls this. The old connection
  // is dropped before the new one opens.
  auto open = [&](std::string& why) {
    std::vector<Message> msgs;
    conn.reset();
    if (Connection::Open(root, srv, "SA", nullptr, db, Dialect{}, conn, msgs) != 0) {
      why = msgs.empty() ? "cannot open the server" : msgs[0].text;
      return false;
    }
    return true;
  };
  // Login, database and USE statements are handled before a connection is needed; the rest run on
  // conn, which is opened on first need and kept for the statements after it.
  auto step = [&](const std::string& stmt, std::string& why) {
    std::vector<Token> toks;
    Error lexErr;
    if (!Lex(stmt, TsqlLexOptions(false), toks, lexErr) || toks.empty()) {
      why = lexErr.message;
      return false;
    }
    Error e;
    if (toks.size() >= 2 && toks[0].Is("CREATE") && toks[1].Is("LOGIN")) {
      // CREATE LOGIN name PASSWORD 'pw' [DEFAULT db]
      if (toks.size() < 5 || !toks[3].Is("PASSWORD") || toks[4].type != TokType::String ||
          (toks.size() != 5 && (toks.size() != 7 || !toks[5].Is("DEFAULT")))) {
        why = "CREATE LOGIN name PASSWORD 'password' [DEFAULT database]";
        return false;
      }
      if (!CreateLogin(root, srv, NameOf(toks[2]), StringValue(toks[4]),
                       toks.size() == 7 ? NameOf(toks[6]) : "", e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    if (toks.size() >= 2 && toks[0].Is("CREATE") && toks[1].Is("DATABASE")) {
      // CREATE DATABASE name [OWNER login]
      if (toks.size() != 3 && (toks.size() != 5 || !toks[3].Is("OWNER"))) {
        why = "CREATE DATABASE name [OWNER login]";
        return false;
      }
      if (!CreateDatabase(root, srv, NameOf(toks[2]), e,
                          toks.size() == 5 ? NameOf(toks[4]) : "SA")) {
        why = e.message;
        return false;
      }
      return true;
    }
    if (toks.size() == 2 && toks[0].Is("USE")) {
      // A failed USE puts the former name back, so a later open goes to the database that was
      // current before.
      std::string keep = db;
      db = NameOf(toks[1]);
      if (!open(why)) {
        db = keep;
        return false;
      }
      return true;
    }
    if (!conn && !open(why)) return false;
    if (toks.size() >= 2 && toks[0].Is("CREATE") &&
        (toks[1].Is("PROCEDURE") || toks[1].Is("PROC"))) {
      Procedure p;
      if (!ParseProcedure(stmt, p, why)) return false;
      if (!Procedures().Add(conn->session(), "main", p, e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    std::vector<Result> results;
    bool ok = conn->Run(stmt, results);
    // Messages of severity 10 or less are informational and let the script go on; a higher one
    // fails the statement even if Run returned true. Within a result the messages are looked at
    // first, so their text wins over the lock message.
    for (const auto& r : results) {
      for (const auto& m : r.messages) {
        if (m.severity > 10) {
          why = m.text;
          return false;
        }
      }
      if (r.libError) {
        why = "lock wait timed out";
        return false;
      }
    }
    if (!ok) why = "refused";
    return ok;
  };
  // The last argument gives the shared script runner a way to drop the connection held here.
  return vtr::sim::LoadScript(text, step, err, [&] { conn.reset(); });
}

}  // namespace vtr::sim::tds
