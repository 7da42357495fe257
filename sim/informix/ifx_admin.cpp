// ifx_admin.cpp - database files, users, procedures, the DDL and GRANT bookkeeping and the
// loader script of the runtime face.
#include "informix/ifx_admin.h"

#include <algorithm>
#include <cstring>

#include "engine/lexer.h"
#include "engine/session.h"
#include "engine/typed.h"
#include "engine/users.h"
#include "informix/ifx_errors.h"
#include "informix/ifx_internal.h"
#include "load/loader.h"

namespace vtr::sim::ifx {

namespace {

// Makes and changes database files, each opened as a Session over SQLite, and keeps the side
// tables that hold tabids, owners, grants and the database modes. Server and database names pass
// one rule in DatabasePath before a file is touched. RunDdl and RunGrant work on a Db that is
// already open and change the side tables in the same transaction as their other steps, answering
// 0 or the product's number. LoadScript drives these pieces one statement at a time over a single
// connection, which CREATE DATABASE or the first other statement opens.
NameRule Rule() {
  NameRule r;
  r.maxLength = 18;
  r.fold = NameRule::Fold::Lower;
  r.chars = "_";
  return r;
}

// Built once on the first call, then shared. IF NOT EXISTS in the tables spelled out here lets
// CreateDatabase run the list over a file that already has them without losing their rows.
const std::vector<std::string>& SideSchema() {
  static const std::vector<std::string> sql = [] {
    std::vector<std::string> v = {
        "CREATE TABLE IF NOT EXISTS _sa_dbinfo (log INTEGER, ansi INTEGER, online INTEGER)",
        kUsersTableSql,
        "CREATE TABLE IF NOT EXISTS _sa_tables (tabname TEXT PRIMARY KEY, tabid INTEGER UNIQUE, "
        "owner TEXT)",
        "CREATE TABLE IF NOT EXISTS _sa_grants (tabname TEXT, grantor TEXT, grantee TEXT, tabauth TEXT)",
    };
    for (const auto& t : ProcedureRegistry::TableSql()) v.push_back(t);
    return v;
  }();
  return sql;
}

// DatabasePath shows a refused name as an empty path; it becomes an Invalid error here and never
// reaches Session::Open. The result is null on failure with the reason in err, so callers test the
// pointer before they use it.
std::unique_ptr<Session> OpenFile(const Root& root, const std::string& server, const std::string& db,
                                  Error& err) {
  std::string path = DatabasePath(root, server, db);
  if (path.empty()) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return nullptr;
  }
  return Session::Open(path, false, err);
}

// The end of a change that began its own transaction (own): committed when ok, else rolled
// back; inside the client's transaction nothing ends. 0 or the product's number.
int EndOwn(Session& s, bool own, bool ok, Error& err, std::string& param) {
  // Inside the client's transaction a failure is only reported: steps that already ran stay until
  // the client commits or rolls back.
  if (!own) return ok ? 0 : MapError(err, param);
  Error end;
  if (!ok) {
    // The rollback reports into its own Error, so that err still holds the failure that caused it
    // when MapError reads it.
    s.Rollback(end);
    return MapError(err, param);
  }
  return s.Commit(err) ? 0 : MapError(err, param);
}

// The rights of a tabauth text: s u * i d x a r, '-' where absent, upper case when grantable.
constexpr const char* kRightOrder = "su*idxar";

}  // namespace

const ProcedureRegistry& Procedures() {
  static const ProcedureRegistry r({kSqlStep});
  return r;
}

bool IfxName(std::string_view given, std::string& out) { return ApplyNameRule(Rule(), given, out); }

// The name rule is set on a copy, so the caller's Root keeps its own. An empty server means one
// path part fewer, not a name to be checked.
std::string DatabasePath(const Root& root, std::string_view server, std::string_view db) {
  Root r = root;
  r.SetNameRule(Rule());
  if (server.empty()) return r.Path("ifx", {db}, ".db");
  return r.Path("ifx", {server, db}, ".db");
}

// Only the first slash splits: "srv1/Stores" gives "srv1" and "stores", while "a/b/c" leaves "b/c"
// as the database name, which the rule refuses for its slash. Without a slash the server comes
// back empty, and that counts as valid.
bool SplitServerDb(std::string_view given, std::string& server, std::string& db) {
  auto slash = given.find('/');
  std::string_view s = slash == std::string_view::npos ? std::string_view() : given.substr(0, slash);
  std::string_view d = slash == std::string_view::npos ? given : given.substr(slash + 1);
  server.clear();
  if (slash != std::string_view::npos && !IfxName(s, server)) return false;
  return IfxName(d, db);
}

bool CreateDatabase(const Root& root, const std::string& server, const std::string& db,
                    const DbFlags& flags, Error& err) {
  std::string path = DatabasePath(root, server, db);
  if (path.empty()) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return false;
  }
  std::string dir = path.substr(0, path.rfind('/'));
  if (!MakeDirectories(dir) || !MakePrivateFile(path, err)) {
    // MakeDirectories takes no Error, so its failure leaves err empty and gets a message here; an
    // error set by MakePrivateFile is kept.
    if (err.ok()) err = Error::Of(ErrorKind::NoDatabase, "cannot make " + dir);
    return false;
  }
  auto s = Session::Open(path, true, err);
  if (!s) return false;
  for (const auto& sql : SideSchema()) {
    if (!s->Exec(sql, err)) return false;
  }
  // ANSI mode implies logging, so flags of log false and ansi true are stored as 1 and 1.
  bool log = flags.log || flags.ansi;
  // The DELETE keeps _sa_dbinfo at a single row even when the table was there before.
  return s->Exec("DELETE FROM _sa_dbinfo", err) &&
         s->Exec("INSERT INTO _sa_dbinfo (log, ansi, online) VALUES (?1, ?2, ?3)",
                 {Value::Int(log), Value::Int(flags.ansi), Value::Int(flags.online)}, err);
}

bool CreateUser(const Root& root, const std::string& server, const std::string& db,
                const std::string& user, const std::string& password, Error& err) {
  auto s = OpenFile(root, server, db, err);
  return s && vtr::sim::CreateUser(*s, "main", LowerAscii(user), password, err);
}

bool AddProcedure(const Root& root, const std::string& server, const std::string& db,
                  const Procedure& p, Error& err) {
  auto s = OpenFile(root, server, db, err);
  return s && Procedures().Add(*s, "main", p, err);
}

// All the SQL is gathered first and then run in order, followed by the side table changes. The
// first failure clears ok, which skips the rest, and EndOwn then undoes everything if the
// transaction was begun here.
int RunDdl(Db& db, const Rewritten& rw, std::string& param) {
  Session& s = *db.s;
  Error err;
  bool own = !s.InTransaction();
  if (own && !s.BeginWrite(err)) return MapError(err, param);
  bool ok = true;
  std::vector<std::string> steps;
  for (const std::string& col : rw.droppedColumns) {  // SQLite keeps a column a trigger names
    for (std::string& sql : DropWriteNormaliserSql("", rw.table, col)) steps.push_back(std::move(sql));
  }
  steps.insert(steps.end(), rw.alterSteps.begin(), rw.alterSteps.end());
  // The alter steps stand in for the rewritten statement; rw.sql runs only when there are none.
  if (rw.alterSteps.empty()) steps.push_back(rw.sql);
  // The normaliser triggers come after the main statement, since SQLite can create a trigger only
  // on a table that exists.
  for (const std::string& col : rw.dateColumns) {
    for (std::string& sql : WriteNormaliserSql("", rw.table, col, "SA_IFX_DATE")) steps.push_back(std::move(sql));
  }
  for (const auto& [col, args] : rw.decimalColumns) {
    for (std::string& sql : WriteNormaliserSql("", rw.table, col, "SA_IFX_DECIMAL", args)) steps.push_back(std::move(sql));
  }
  for (const auto& [col, qualifier] : rw.dateTimeColumns) {
    for (std::string& sql : WriteNormaliserSql("", rw.table, col, "SA_IFX_DATETIME", qualifier))
      steps.push_back(std::move(sql));
  }
  for (size_t k = 0; ok && k < steps.size(); ++k) {  // all or none
    Statement st;
    // ALTER TABLE steps are the face's own text over checked names and literals: SQLite's ALTER
    // reads and rewrites its schema as it works, which the client's authorizer would refuse.
    bool client = rw.alterSteps.empty() && steps[k] == rw.sql;
    ok = st.Prepare(s, steps[k], client, err) && st.Run(err);
    // Ended before the next step and the commit: SQLite refuses some schema changes, such as DROP
    // TABLE, while another statement on the connection is still active.
    st.Finalize();
  }
  if (ok && rw.kind == Kind::CreateTable) {
    // Tabids start at 100, above those of the system rows. In an empty _sa_tables max(tabid) is
    // NULL, so coalesce gives 99 and the new id is 100; with 104 as the highest it is 105. The
    // number of a dropped table is given out again if it was the highest.
    ok = s.Exec("INSERT INTO _sa_tables (tabname, tabid, owner) VALUES (?1, (SELECT max(100, "
                "coalesce(max(tabid), 99) + 1) FROM _sa_tables), ?2)",
                {Value::Text(rw.table), Value::Text(db.owner)}, err);
    if (ok && !rw.serialColumn.empty()) {
      // A SERIAL column takes the next number when 0 or NULL is inserted.
      std::string t = QuoteName(rw.table), c = QuoteName(rw.serialColumn);
      // The new row is already stored when the trigger runs, but its 0 or NULL cannot raise the
      // maximum: beside 1, 2 and 7 it becomes 8, and in an empty table it becomes 1. SQLite drops
      // the trigger together with its table.
      ok = s.Exec("CREATE TRIGGER " + QuoteName("_sa_serial_" + rw.table) + " AFTER INSERT ON " + t +
                      " WHEN NEW." + c + " IS NULL OR NEW." + c + " = 0 BEGIN UPDATE " + t + " SET " + c +
                      " = (SELECT coalesce(max(" + c + "), 0) + 1 FROM " + t + ") WHERE rowid = NEW.rowid; END",
                  err);
    }
  } else if (ok && rw.kind == Kind::DropTable) {
    // Both rows must go with the table. A leftover _sa_tables row would clash with the primary key
    // when the name is used again, and leftover grants would pass to the new table.
    ok = s.Exec("DELETE FROM _sa_tables WHERE tabname = ?1", {Value::Text(rw.table)}, err) &&
         s.Exec("DELETE FROM _sa_grants WHERE tabname = ?1", {Value::Text(rw.table)}, err);
  }
  return EndOwn(s, own, ok, err, param);
}

// Merges the named rights into the one tabauth text the grantee has for the table, then replaces
// the stored row. A table or view that is not in the main schema answers -206 with its name as the
// parameter.
int RunGrant(Db& db, const Rewritten& rw, std::string& param) {
  if (rw.table.empty()) return 0;  // database rights: every user of the file has them here
  Session& s = *db.s;
  Error err;
  Rows r;
  if (!s.Query("SELECT 1 FROM pragma_table_list WHERE schema = 'main' AND name = ?1 AND type IN "
               "('table', 'view')",
               {Value::Text(rw.table)}, r, err)) {
    return MapError(err, param);
  }
  if (r.empty()) {
    param = rw.table;
    return -206;
  }
  Rows cur;
  if (!s.Query("SELECT tabauth FROM _sa_grants WHERE tabname = ?1 AND grantee = ?2",
               {Value::Text(rw.table), Value::Text(rw.grantee)}, cur, err)) {
    return MapError(err, param);
  }
  std::string auth = cur.empty() ? "--------" : cur[0][0].s;
  // Each right has a fixed position, so the text is brought to exactly eight characters before it
  // is indexed.
  auth.resize(8, '-');
  for (char right : rw.rights) {
    const char* at = std::strchr(kRightOrder, right);
    if (!at) continue;
    size_t pos = static_cast<size_t>(at - kRightOrder);
    // Granting s and i to a new grantee turns "--------" into "s--i----", or "S--I----" when
    // grantable; revoking i from the latter leaves "S-------".
    auth[pos] = rw.revoke ? '-' : static_cast<char>(rw.grantable ? right - 'a' + 'A' : right);
  }
  bool own = !s.InTransaction();
  if (own && !s.BeginWrite(err)) return MapError(err, param);
  bool ok = s.Exec("DELETE FROM _sa_grants WHERE tabname = ?1 AND grantee = ?2",
                   {Value::Text(rw.table), Value::Text(rw.grantee)}, err);
  // A grantee left with no rights gets no row at all. The DELETE before it keeps one row for each
  // table and grantee, which the table itself does not enforce.
  if (ok && auth.find_first_not_of('-') != std::string::npos) {
    ok = s.Exec("INSERT INTO _sa_grants (tabname, grantor, grantee, tabauth) VALUES (?1, ?2, ?3, ?4)",
                {Value::Text(rw.table), Value::Text(db.owner), Value::Text(rw.grantee), Value::Text(auth)},
                err);
  }
  return EndOwn(s, own, ok, err, param);
}

namespace {

// CREATE PROCEDURE name [(arg type, ...)] AS statement
bool ParseProcedure(const std::string& text, const std::vector<Token>& t, const std::string& owner,
                    Procedure& p, std::string& why) {
  p = Procedure();
  p.owner = owner;
  p.kind = "PROCEDURE";
  // LoadScript has already matched CREATE and PROCEDURE as tokens 0 and 1, so the name is token 2.
  size_t i = 2;
  if (i >= t.size() || t[i].type != TokType::Word) {
    why = "procedure name expected";
    return false;
  }
  p.name = LowerAscii(t[i++].text);
  int pos = 1;
  if (i < t.size() && t[i].IsPunct("(")) {
    ++i;
    while (i < t.size() && !t[i].IsPunct(")")) {
      if (t[i].IsPunct(",")) {
        ++i;
        continue;
      }
      if (t[i].type != TokType::Word || i + 1 >= t.size() || t[i + 1].type != TokType::Word) {
        why = "argument name and type expected";
        return false;
      }
      ProcArgument a;
      a.name = LowerAscii(t[i].text);
      a.position = pos++;
      // The type word must be there but is not kept; every argument is stored with datatype 0.
      a.datatype = 0;
      i += 2;
      // Steps over a length such as the (10,2) of decimal(10,2), whose comma and closing
      // parenthesis would otherwise be taken for those of the argument list.
      if (i < t.size() && t[i].IsPunct("(")) {
        while (i < t.size() && !t[i].IsPunct(")")) ++i;
        ++i;
      }
      p.args.push_back(a);
    }
    // If the list was never closed, this moves past the last token and the check for AS reports
    // the error.
    ++i;
  }
  if (i >= t.size() || !t[i].Is("AS") || i + 1 >= t.size()) {
    why = "AS and one statement expected";
    return false;
  }
  // The body is cut from the original text at the offset of the token after AS, so its spacing and
  // quotes survive. The tokens must therefore come from this same text.
  p.steps.push_back(ProcStep{kSqlStep, text.substr(t[i + 1].pos)});
  return true;
}

}  // namespace

bool LoadScript(const Root& root, const std::string& given, const std::string& text, Error& err) {
  std::string server, dbName;
  if (!SplitServerDb(given, server, dbName)) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return false;
  }
  std::unique_ptr<Db> db;
  // Fills a local Db and hands it over only once it is complete, so db is either null or ready for
  // use. The owner is "informix" until a CONNECT statement changes it.
  auto open = [&](std::string& why) {
    auto d = std::make_unique<Db>();
    Error e;
    std::string path = DatabasePath(root, server, dbName);
    if (path.empty() || OpenDb(path, *d, e) != 0) {
      why = "no database " + dbName + " (the script begins with CREATE DATABASE)";
      return false;
    }
    d->server = server;
    d->name = dbName;
    d->owner = "informix";
    d->s->SetBusyWait(kBusyTimeoutMs);
    db = std::move(d);
    return true;
  };
  auto step = [&](const std::string& stmt, std::string& why) {
    std::vector<Token> t;
    Error lerr;
    LexOptions lo;
    lo.doubleQuoteString = true;
    if (!Lex(stmt, lo, t, lerr) || t.empty()) {
      why = "cannot read the statement";
      return false;
    }
    // The statement supplies only the log and ANSI modes; the file made is the one named to the
    // loader in given.
    if (t[0].Is("CREATE") && t.size() > 2 && t[1].Is("DATABASE")) {
      Rewritten rw;
      SqlError serr;
      RewriteOptions ro;
      ro.immediate = true;
      if (!Rewrite(stmt, ro, rw, serr)) {
        why = "bad CREATE DATABASE";
        return false;
      }
      DbFlags f;
      f.log = rw.withLog;
      f.ansi = rw.ansi;
      Error e;
      if (!CreateDatabase(root, server, dbName, f, e)) {
        why = e.message;
        return false;
      }
      // Any earlier connection is closed before the new file is opened, and the owner starts again
      // as "informix".
      db.reset();
      return open(why);
    }
    // A script without CREATE DATABASE can still run if the database file exists already.
    if (!db && !open(why)) return false;
    Error e;
    // The loader's own statements are matched by their exact shape; one with extra tokens falls
    // through to RunImmediate as product SQL.
    if (t[0].Is("SERVER") && t.size() == 2 && (t[1].Is("ONLINE") || t[1].Is("SE"))) {
      if (!db->s->Exec("UPDATE _sa_dbinfo SET online = ?1", {Value::Int(t[1].Is("ONLINE"))}, e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    if (t[0].Is("CREATE") && t.size() == 6 && t[1].Is("USER") && t[3].Is("IDENTIFIED") && t[4].Is("BY") &&
        t[5].type == TokType::String) {
      if (!vtr::sim::CreateUser(*db->s, "main", LowerAscii(t[2].text), StringValue(t[5]), e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    if (t[0].Is("CONNECT") && t.size() == 2 && t[1].type == TokType::Word) {
      // Only the owner recorded for later tables, grants and procedures changes; the connection
      // stays the same.
      db->owner = LowerAscii(t[1].text);
      return true;
    }
    if (t[0].Is("CREATE") && t.size() > 2 && t[1].Is("PROCEDURE")) {
      Procedure p;
      if (!ParseProcedure(stmt, t, db->owner, p, why)) return false;
      if (!Procedures().Add(*db->s, "main", p, e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    std::string param;
    int rc = RunImmediate(*db, stmt, param);
    if (rc != 0) {
      why = "error " + IntegerText(rc) + (param.empty() ? "" : " (" + param + ")");
      return false;
    }
    return true;
  };
  return vtr::sim::LoadScript(text, step, err, [&] {
    if (db) {
      Error ignored;
      if (db->s->InTransaction()) db->s->Commit(ignored);
    }
  });
}

}  // namespace vtr::sim::ifx
