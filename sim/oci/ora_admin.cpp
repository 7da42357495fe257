// ora_admin.cpp - databases, users, procedures and the loader script of the Oracle face.
#include "oci/ora_admin.h"

#include "engine/lexer.h"
#include "engine/session.h"
#include "engine/users.h"
#include "load/loader.h"
#include "oci/oci.h"
#include "oci/ora_errors.h"
#include "oci/ora_sql.h"

namespace vtr::sim::ora {

namespace {

// The list is built on the first call and kept for the life of the process. The statements written
// out here can be run again on an existing SYS database: tables use IF NOT EXISTS, and the DUAL
// insert adds its row only while the table is empty, so DUAL keeps one row.
const std::vector<std::string>& SysSchema() {
  static const std::vector<std::string> sql = [] {
    std::vector<std::string> v = {
        "CREATE TABLE IF NOT EXISTS DUAL (DUMMY VARCHAR2(1))",
        "INSERT INTO DUAL SELECT 'X' WHERE NOT EXISTS (SELECT 1 FROM DUAL)",
        kUsersTableSql,
        "CREATE TABLE IF NOT EXISTS _sa_grants (grantor TEXT, grantee TEXT, owner TEXT, "
        "table_name TEXT, column_name TEXT, privilege TEXT, grantable TEXT)",
        "CREATE TABLE IF NOT EXISTS _sa_comments (owner TEXT, table_name TEXT, column_name TEXT, "
        "comments TEXT)",
    };
    for (const auto& t : ProcedureRegistry::TableSql()) v.push_back(t);
    return v;
  }();
  return sql;
}

// Returns null with err filled when the name is bad or the file is absent. The name is checked
// before it becomes part of a path, and the file is looked for first so that an unknown sid is
// reported as NoDatabase.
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
  // On success i stands just past the type, including any parenthesised numbers. On failure i and
  // a may be half changed, so the caller has to give up the whole statement.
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
  // NUMBER(7,2) arrives with n1 = 7 and n2 = 2 and gives precision 7, scale 2, length 22. A size
  // left out stays 0, so a bare VARCHAR2 has length 0. DATE, LONG and ROWID accept numbers but
  // ignore them.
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

// The caller must already have seen CREATE and PROCEDURE or FUNCTION in t[0] and t[1]. The text
// must be the very string t was lexed from, because the body is cut out of it by token position.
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
  // Held apart from p.args because RETURN comes after the list in the text, while the result must
  // be stored first. F(A NUMBER, B OUT DATE) RETURN NUMBER ends up as the result at position 0, A
  // at 1 and B at 2.
  std::vector<ArgRow> args;
  if (i < end && t[i].IsPunct("(")) {
    ++i;
    int pos = 1;
    while (i < end && !t[i].IsPunct(")")) {
      ArgRow a;
      if (t[i].type != TokType::Word) return false;
      a.name = UpperAscii(t[i++].text);
      a.position = pos++;
      // Mode 1 is OUT and 2 is IN OUT; a plain IN, or no word at all, leaves the default of
      // ArgRow.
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
    // The body is kept as source text from the first token after AS, not rebuilt from tokens, so
    // its spacing and literals survive unchanged.
    p.steps.push_back(ProcStep{kSqlStep, text.substr(t[i + 1].pos)});
  }
  return true;
}

}  // namespace

const ProcedureRegistry& Procedures() {
  static const ProcedureRegistry registry({kSqlStep});
  return registry;
}

bool CreateDatabase(const Root& root, const std::string& sid, Error& err) {
  auto s = vtr::sim::CreateDatabase(root, "ora", sid, "SYS", SysSchema(), err);
  // SYS gets a random password: it is reached through the loader, never with a known one.
  return s && EnsureUserWithRandomPassword(*s, "main", "SYS", err);
}

bool CreateUser(const Root& root, const std::string& sid, const std::string& user,
                const std::string& password, Error& err) {
  if (!ValidName(user)) {
    err = Error::Of(ErrorKind::Invalid, "bad user name");
    return false;
  }
  std::string u = UpperAscii(user);
  auto sys = OpenSys(root, sid, err);
  // Oracle 7 compares passwords without case: the digest is of the password in capitals.
  if (!sys || !vtr::sim::CreateUser(*sys, "main", u, UpperAscii(password), err)) return false;
  // SYS needs only its row in the user table: its file is the database file that OpenSys has just
  // opened.
  if (u == "SYS") return true;
  std::string path = root.Path("ora", {sid, u}, ".db");
  // The private file is made first, so the session opens a file that already has its restricted
  // mode. The session itself is dropped at once; only its success counts.
  return MakePrivateFile(path, err) && Session::Open(path, true, err) != nullptr;
}

bool AddProcedure(const Root& root, const std::string& sid, const ProcDef& p, Error& err) {
  auto sys = OpenSys(root, sid, err);
  if (!sys) return false;
  // Owner, procedure and argument names are stored in capitals, matching what CreateUser and
  // ParseProcedure produce. The step text is left as given.
  ProcDef q = p;
  q.owner = UpperAscii(p.owner);
  q.name = UpperAscii(p.name);
  for (auto& a : q.args) a.name = UpperAscii(a.name);
  return Procedures().Add(*sys, "main", q, err);
}

bool LoadScript(const Root& root, const std::string& sid, const std::string& text, Error& err) {
  if (!CreateDatabase(root, sid, err)) return false;
  std::string user;
  Lda_Def lda{};
  // True while lda holds an open logon; logoff and the SQL branch of step rely on it.
  bool in = false;
  // Commits before logging off, and does nothing when no one is connected, so it can be called at
  // any time.
  auto logoff = [&]() {
    if (in) {
      ocom(&lda);
      ologof(&lda);
    }
    in = false;
  };
  auto step = [&](const std::string& s, std::string& why) {
    std::vector<Token> t;
    Error lexErr;
    if (!Lex(s, LexOptions{}, t, lexErr) || t.empty()) {
      why = "cannot read";
      return false;
    }
    if (t[0].Is("CREATE") && t.size() >= 6 && t[1].Is("USER") && t[3].Is("IDENTIFIED") &&
        t[4].Is("BY")) {
      // The password may be a string literal, a quoted name or a bare word; the first two are
      // unwrapped from their quotes.
      std::string pw = t[5].type == TokType::String ? StringValue(t[5])
                       : t[5].type == TokType::QuotedName ? NameOf(t[5])
                                                          : std::string(t[5].text);
      Error e;
      if (!CreateUser(root, sid, std::string(t[2].text), pw, e)) {
        why = e.message;
        return false;
      }
      return true;
    }
    if (t[0].Is("CONNECT") && t.size() == 2) {
      // The previous logon must end first, since the same lda is reused for the next one.
      logoff();
      user = NameOf(t[1]);
      int rc = AdminLogin(root, sid, user, &lda);
      if (rc) {
        why = MessageText(rc);
        return false;
      }
      in = true;
      return true;
    }
    // Procedures go to the registry instead of through oparse, and belong to the user named by the
    // last CONNECT.
    if (t[0].Is("CREATE") && t.size() > 2 && (t[1].Is("PROCEDURE") || t[1].Is("FUNCTION"))) {
      ProcDef p;
      Error e;
      if (user.empty()) why = "no CONNECT before it";
      else if (!ParseProcedure(t, s, user, p)) why = "cannot read the procedure";
      else if (!AddProcedure(root, sid, p, e)) why = e.message;
      // Success is read from why, which therefore has to be empty when step is called.
      return why.empty();
    }
    if (!in) {
      why = "no CONNECT before it";
      return false;
    }
    Cda_Def cda{};
    if (oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1) != 0) {
      // With no cursor open, the error number is in the logon area rather than in cda.
      why = MessageText(lda.rc);
      return false;
    }
    // Length -1 means a null-terminated string, 0 asks for an immediate parse, and 2 selects
    // Oracle 7 behaviour. Rows of a query are never fetched here.
    int rc = oparse(&cda, s.c_str(), -1, 0, 2);
    if (rc == 0) rc = oexec(&cda);
    // Saved, like rc, before oclose so that closing the cursor cannot disturb the error being
    // reported.
    int peo = cda.peo;
    oclose(&cda);
    if (rc) {
      why = MessageText(rc) + " at offset " + std::to_string(peo);
      return false;
    }
    // Each statement is committed on its own: if the third one fails, the work of the first two
    // stays.
    if (ocom(&lda) != 0) {
      why = MessageText(lda.rc);
      return false;
    }
    return true;
  };
  return vtr::sim::LoadScript(text, step, err, logoff);
}

}  // namespace vtr::sim::ora
