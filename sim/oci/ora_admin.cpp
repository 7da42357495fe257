// ora_admin.cpp - databases, users, procedures and the loader script of the Oracle face.
#include "oci/ora_admin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/digest.h"
#include "engine/lexer.h"
#include "engine/session.h"
#include "oci/oci.h"
#include "oci/ora_errors.h"
#include "oci/ora_sql.h"

namespace vtr::sim::ora {

namespace {

const char* const kSysSchema[] = {
    "CREATE TABLE IF NOT EXISTS DUAL (DUMMY VARCHAR2(1))",
    "INSERT INTO DUAL SELECT 'X' WHERE NOT EXISTS (SELECT 1 FROM DUAL)",
    "CREATE TABLE IF NOT EXISTS _sa_users (name TEXT PRIMARY KEY, digest TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _sa_procedures (owner TEXT, name TEXT, kind TEXT, body TEXT, "
    "PRIMARY KEY (owner, name))",
    "CREATE TABLE IF NOT EXISTS _sa_arguments (owner TEXT, name TEXT, seq INTEGER, overload "
    "INTEGER, position INTEGER, level INTEGER, argument_name TEXT, datatype INTEGER, defsup "
    "INTEGER, mode INTEGER, length INTEGER, precision INTEGER, scale INTEGER, radix INTEGER)",
    "CREATE TABLE IF NOT EXISTS _sa_grants (grantor TEXT, grantee TEXT, owner TEXT, table_name "
    "TEXT, column_name TEXT, privilege TEXT, grantable TEXT)",
    "CREATE TABLE IF NOT EXISTS _sa_comments (owner TEXT, table_name TEXT, column_name TEXT, "
    "comments TEXT)",
};

// Makes an empty private file (0600) unless one is there.
bool MakePrivateFile(const std::string& path, Error& err) {
  if (IsRegularFile(path)) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = Error::Of(ErrorKind::NoDatabase, "cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

std::unique_ptr<Session> OpenFile(const std::string& path, Error& err) {
  if (!MakePrivateFile(path, err)) return nullptr;
  return Session::Open(path, true, err);
}

std::unique_ptr<Session> OpenSys(const Root& root, const std::string& sid, Error& err) {
  if (!ValidName(sid)) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return nullptr;
  }
  std::string path = root.Path("ora", {sid, "SYS"}, ".db");
  if (!IsRegularFile(path)) {
    err = Error::Of(ErrorKind::NoDatabase, "no database " + sid);
    return nullptr;
  }
  return Session::Open(path, false, err);
}

// Oracle type text of an argument -> datatype, length, precision, scale.
bool ArgType(const std::vector<Token>& t, size_t& i, size_t end, ArgRow& a) {
  if (i >= end || t[i].type != TokType::Word) return false;
  std::string w = UpperAscii(t[i].text);
  ++i;
  int n1 = 0, n2 = 0;
  if (i < end && t[i].IsPunct("(")) {
    ++i;
    if (i < end && t[i].type == TokType::Number) n1 = std::atoi(std::string(t[i++].text).c_str());
    if (i < end && t[i].IsPunct(",")) {
      ++i;
      if (i < end && t[i].type == TokType::Number) n2 = std::atoi(std::string(t[i++].text).c_str());
    }
    if (i >= end || !t[i].IsPunct(")")) return false;
    ++i;
  }
  if (w == "VARCHAR2" || w == "VARCHAR") { a.datatype = 1; a.length = n1; }
  else if (w == "CHAR") { a.datatype = 96; a.length = n1; }
  else if (w == "NUMBER" || w == "INTEGER") { a.datatype = 2; a.precision = n1; a.scale = n2; a.length = 22; a.radix = 10; }
  else if (w == "DATE") { a.datatype = 12; a.length = 7; }
  else if (w == "LONG") { a.datatype = 8; }
  else if (w == "RAW") { a.datatype = 23; a.length = n1; }
  else if (w == "ROWID") { a.datatype = 11; a.length = 18; }
  else return false;
  return true;
}

bool ParseProcedure(const std::vector<Token>& t, const std::string& text, const std::string& owner,
                    ProcDef& p) {
  // CREATE PROCEDURE|FUNCTION name [(args)] [RETURN type] [AS body]
  bool function = t[1].Is("FUNCTION");
  p = ProcDef();
  p.owner = owner;
  p.kind = function ? "FUNCTION" : "PROCEDURE";
  size_t i = 2, end = t.size();
  if (i >= end || t[i].type != TokType::Word) return false;
  p.name = UpperAscii(t[i++].text);
  std::vector<ArgRow> args;
  if (i < end && t[i].IsPunct("(")) {
    ++i;
    int pos = 1;
    while (i < end && !t[i].IsPunct(")")) {
      ArgRow a;
      if (t[i].type != TokType::Word) return false;
      a.name = UpperAscii(t[i++].text);
      a.position = pos++;
      if (i < end && t[i].Is("IN")) {
        ++i;
        if (i < end && t[i].Is("OUT")) {
          ++i;
          a.mode = 2;
        }
      } else if (i < end && t[i].Is("OUT")) {
        ++i;
        a.mode = 1;
      }
      if (!ArgType(t, i, end, a)) return false;
      args.push_back(a);
      if (i < end && t[i].IsPunct(",")) ++i;
    }
    if (i >= end) return false;
    ++i;
  }
  if (function) {
    if (i >= end || !t[i].Is("RETURN")) return false;
    ++i;
    ArgRow r;
    r.position = 0;
    if (!ArgType(t, i, end, r)) return false;
    r.mode = 1;
    p.args.push_back(r);
  }
  for (auto& a : args) p.args.push_back(a);
  if (i < end) {
    if (!t[i].Is("AS") || i + 1 >= end) return false;
    p.body = text.substr(t[i + 1].pos);
  }
  return true;
}

// Splits a script at ";" outside quotes and comments.
bool SplitScript(const std::string& text, std::vector<std::string>& out, Error& err) {
  std::vector<Token> t;
  if (!Lex(text, LexOptions{}, t, err)) return false;
  size_t b = 0;
  for (const auto& k : t) {
    if (k.IsPunct(";")) {
      std::string s = text.substr(b, k.pos - b);
      if (!OnlyBlanks(s, 0)) out.push_back(s);
      b = k.pos + 1;
    }
  }
  if (!OnlyBlanks(text, b)) out.push_back(text.substr(b));
  return true;
}

}  // namespace

bool CreateDatabase(const Root& root, const std::string& sid, Error& err) {
  std::string dir = root.Path("ora", {sid});
  if (dir.empty()) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return false;
  }
  if (!MakeDirectories(dir)) {
    err = Error::Of(ErrorKind::NoDatabase, "cannot make " + dir);
    return false;
  }
  auto s = OpenFile(root.Path("ora", {sid, "SYS"}, ".db"), err);
  if (!s) return false;
  for (const char* sql : kSysSchema) {
    if (!s->Exec(sql, err)) return false;
  }
  Rows r;
  if (!s->Query("SELECT 1 FROM _sa_users WHERE name = 'SYS'", {}, r, err)) return false;
  if (r.empty()) {
    // SYS gets a random password: it is reached through the loader, never with a known one.
    std::string pw;
    unsigned char rnd[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, rnd, sizeof rnd) != static_cast<ssize_t>(sizeof rnd)) {
      if (fd >= 0) close(fd);
      err = Error::Of(ErrorKind::Internal, "no random source");
      return false;
    }
    close(fd);
    for (unsigned char c : rnd) pw += static_cast<char>('a' + c % 26);
    if (!s->Exec("INSERT INTO _sa_users VALUES ('SYS', ?1)", {Value::Text(MakeDigest(pw))}, err)) {
      return false;
    }
  }
  return true;
}

bool CreateUser(const Root& root, const std::string& sid, const std::string& user,
                const std::string& password, Error& err) {
  if (!ValidName(user)) {
    err = Error::Of(ErrorKind::Invalid, "bad user name");
    return false;
  }
  std::string u = UpperAscii(user);
  auto sys = OpenSys(root, sid, err);
  if (!sys) return false;
  std::string digest = MakeDigest(password);
  if (digest.empty()) {
    err = Error::Of(ErrorKind::Internal, "cannot make a password digest");
    return false;
  }
  if (!sys->Exec("INSERT OR REPLACE INTO _sa_users VALUES (?1, ?2)",
                 {Value::Text(u), Value::Text(digest)}, err)) {
    return false;
  }
  if (u == "SYS") return true;
  auto f = OpenFile(root.Path("ora", {sid, u}, ".db"), err);
  return f != nullptr;
}

bool AddProcedure(const Root& root, const std::string& sid, const ProcDef& p, Error& err) {
  auto sys = OpenSys(root, sid, err);
  if (!sys) return false;
  std::string owner = UpperAscii(p.owner), name = UpperAscii(p.name);
  if (!sys->Exec("BEGIN", err)) return false;
  bool ok = sys->Exec("DELETE FROM _sa_procedures WHERE owner = ?1 AND name = ?2",
                      {Value::Text(owner), Value::Text(name)}, err) &&
            sys->Exec("DELETE FROM _sa_arguments WHERE owner = ?1 AND name = ?2",
                      {Value::Text(owner), Value::Text(name)}, err) &&
            sys->Exec("INSERT INTO _sa_procedures VALUES (?1, ?2, ?3, ?4)",
                      {Value::Text(owner), Value::Text(name), Value::Text(p.kind),
                       Value::Text(p.body)},
                      err);
  for (size_t i = 0; ok && i < p.args.size(); ++i) {
    const ArgRow& a = p.args[i];
    ok = sys->Exec("INSERT INTO _sa_arguments VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                   "?11, ?12, ?13, ?14)",
                   {Value::Text(owner), Value::Text(name), Value::Int(static_cast<int64_t>(i)),
                    Value::Int(a.overload), Value::Int(a.position), Value::Int(a.level),
                    Value::Text(UpperAscii(a.name)), Value::Int(a.datatype), Value::Int(a.defsup),
                    Value::Int(a.mode), Value::Int(a.length), Value::Int(a.precision),
                    Value::Int(a.scale), Value::Int(a.radix)},
                   err);
  }
  Error e2;
  if (!ok) {
    sys->Exec("ROLLBACK", e2);
    return false;
  }
  return sys->Exec("COMMIT", err);
}

bool LoadScript(const Root& root, const std::string& sid, const std::string& text, Error& err) {
  if (!CreateDatabase(root, sid, err)) return false;
  std::vector<std::string> stmts;
  if (!SplitScript(text, stmts, err)) return false;
  std::string user;
  Lda_Def lda{};
  bool in = false;
  auto logoff = [&]() {
    if (in) {
      ocom(&lda);
      ologof(&lda);
    }
    in = false;
  };
  auto fail = [&](size_t n, const std::string& why) {
    logoff();
    err = Error::Of(ErrorKind::Invalid, "statement " + std::to_string(n) + ": " + why);
    return false;
  };
  for (size_t n = 0; n < stmts.size(); ++n) {
    const std::string& s = stmts[n];
    std::vector<Token> t;
    Error lexErr;
    if (!Lex(s, LexOptions{}, t, lexErr) || t.empty()) return fail(n + 1, "cannot read");
    if (t[0].Is("CREATE") && t.size() >= 6 && t[1].Is("USER") && t[3].Is("IDENTIFIED") &&
        t[4].Is("BY")) {
      std::string pw = t[5].type == TokType::String ? StringValue(t[5])
                       : t[5].type == TokType::QuotedName ? NameOf(t[5])
                                                          : std::string(t[5].text);
      Error e;
      if (!CreateUser(root, sid, std::string(t[2].text), pw, e)) return fail(n + 1, e.message);
      continue;
    }
    if (t[0].Is("CONNECT") && t.size() == 2) {
      logoff();
      user = NameOf(t[1]);
      int rc = AdminLogin(root, sid, user, &lda);
      if (rc) return fail(n + 1, MessageText(rc));
      in = true;
      continue;
    }
    if (t[0].Is("CREATE") && t.size() > 2 && (t[1].Is("PROCEDURE") || t[1].Is("FUNCTION"))) {
      ProcDef p;
      if (user.empty()) return fail(n + 1, "no CONNECT before it");
      if (!ParseProcedure(t, s, user, p)) return fail(n + 1, "cannot read the procedure");
      Error e;
      if (!AddProcedure(root, sid, p, e)) return fail(n + 1, e.message);
      continue;
    }
    if (!in) return fail(n + 1, "no CONNECT before it");
    Cda_Def cda{};
    if (oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1) != 0) return fail(n + 1, MessageText(lda.rc));
    int rc = oparse(&cda, s.c_str(), -1, 0, 2);
    if (rc == 0) rc = oexec(&cda);
    int peo = cda.peo;
    oclose(&cda);
    if (rc) return fail(n + 1, MessageText(rc) + " at offset " + std::to_string(peo));
    if (ocom(&lda) != 0) return fail(n + 1, MessageText(lda.rc));
  }
  logoff();
  return true;
}

}  // namespace vtr::sim::ora
