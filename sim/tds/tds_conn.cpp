// tds_conn.cpp - logins, databases, batches, transactions, set options and procedures of
// the T-SQL core.
#include "tds/tds_conn.h"

#include <algorithm>
#include <set>

#include "engine/lexer.h"
#include "engine/procedures.h"
#include "engine/statement.h"
#include "engine/users.h"

namespace vtr::sim::tds {

// Runs T-SQL batches and procedure calls for one connection, with each server database kept as an
// SQLite file behind a Session. Open checks the login in the master database and then opens the
// working database through OpenDatabase. Run splits a batch into pieces and checks them all, and
// RunPiece sends each to its handler; SQL goes through RunSql, Rewrite and Materialise, which
// turns rows into native cells with StoreRow. EXEC pieces and Rpc meet in Call, whose stored steps
// use the same Rewrite and Materialise. The handlers share the transaction count, the savepoints,
// the bound values used so far and the declared_ map, which each Rewrite fills afresh.
bool RegisterFunctions(Session& s, Connection* c, Error& err);  // tds_funcs.cpp

namespace {

// The declared type of the SUM of a column of type decl, where the server types it apart from
// the sum's first value: of a decimal or numeric of scale s, the same of precision 38 and
// scale s; empty for any other type (the sum has the type of its value).
std::string SumType(const std::string& decl) {
  // For example "DECIMAL(10,2)" gives "DECIMAL(38,2)". RunSql hands the answer to Materialise as
  // the type of that result column.
  TdsType t;
  if (!TypeFromDecl(decl, t) || (t.code != kDecimal && t.code != kNumeric)) return std::string();
  return std::string(t.code == kDecimal ? "DECIMAL" : "NUMERIC") + "(38," + std::to_string(t.scale) + ")";
}

// On entry i must be at a token of the piece; on return it is at the first token after the name. A
// dot with nothing after it is left unread, so the caller meets it and reports the syntax error
// there.
std::string NameOfPiece(const Piece& p, size_t& i) {
  std::string n = Ident(p.toks[i]);
  ++i;
  while (i + 1 < p.toks.size() && p.toks[i].IsPunct(".")) {
    n = Ident(p.toks[i + 1]);  // db.owner.name: the last part is the object
    i += 2;
  }
  return n;
}

bool Named(const Token& t) {
  return t.type == TokType::Word || t.type == TokType::QuotedName;
}

// A literal argument of EXECUTE: a string, a number (with its sign), 0x..., NULL.
bool Literal(const Piece& p, size_t& i, Value& out) {
  // On success i is past the literal. On failure out must not be used, and i shows the caller
  // which token to name in its message.
  const auto& t = p.toks;
  if (i >= t.size()) return false;
  bool neg = false;
  // A sign is taken only when a number follows it, so a sign before a string or a NULL is no
  // literal.
  if ((t[i].IsPunct("-") || t[i].IsPunct("+")) && i + 1 < t.size() &&
      t[i + 1].type == TokType::Number) {
    neg = t[i].IsPunct("-");
    ++i;
  }
  const Token& k = t[i];
  if (k.type == TokType::String) {
    out = Value::Text(StringValue(k));
  } else if (k.type == TokType::Number && k.text.size() >= 2 &&
             (k.text[1] == 'x' || k.text[1] == 'X')) {
    std::string bytes, h(k.text.substr(2));
    // An odd count of digits gets a leading zero: 0xABC is read as 0ABC and gives the two bytes 0A
    // and BC.
    if (h.size() % 2) h.insert(h.begin(), '0');
    for (size_t j = 0; j + 1 < h.size(); j += 2)
      bytes += static_cast<char>(std::stoi(h.substr(j, 2), nullptr, 16));
    out = Value::Blob(bytes);
  } else if (k.type == TokType::Number) {
    // The sign is joined to the digits before they are parsed, so the value is read whole and not
    // negated afterwards.
    if (!ParseNumber(std::string(neg ? "-" : "") + std::string(k.text), out)) return false;
  } else if (k.Is("NULL")) {
    out = Value::Null();
  } else {
    return false;
  }
  ++i;
  return true;
}

struct ExecArgs {
  std::string name;
  struct Arg {
    std::string name;  // "@P" upper case, or empty (by position)
    Value value;
    bool marker = false;  // a "?": the batch's next bound value
  };
  std::vector<Arg> args;
};

// Reads a procedure name and its arguments, parted by commas. Run calls this for every EXEC piece
// before the batch starts, and Exec calls it again to get the values, so a syntax error here keeps
// the whole batch from running.
bool ParseExec(const Piece& p, ExecArgs& out, TsqlError& err) {
  const auto& t = p.toks;
  // The word EXEC may be left out: the piece then starts with the procedure's name at index 0.
  size_t i = t[0].Is("EXEC") || t[0].Is("EXECUTE") ? 1 : 0;
  // Names the token at which reading stopped, or the last one when the text ran out. It returns
  // false so that a caller can return its result directly.
  auto bad = [&](size_t at) {
    err.number = 102;
    err.line = p.line;
    err.text =
        "Incorrect syntax near '" + std::string(at < t.size() ? t[at].text : t.back().text) + "'.";
    return false;
  };
  if (i >= t.size() || !Named(t[i])) return bad(i);
  out.name = NameOfPiece(p, i);
  while (i < t.size()) {
    ExecArgs::Arg a;
    // Only "@P =" makes a named argument. An "@x" without the equals sign is a variable, which
    // Literal refuses and the branch below reports as 137. The name goes to upper case because
    // BindArguments compares it exactly.
    if (t[i].type == TokType::Word && t[i].text[0] == '@' && i + 1 < t.size() &&
        t[i + 1].IsPunct("=")) {
      a.name = UpperAscii(t[i].text);
      i += 2;
    }
    if (i < t.size() && t[i].type == TokType::Marker) {
      a.marker = true;
      ++i;
    } else if (!Literal(p, i, a.value)) {
      if (i < t.size() && t[i].type == TokType::Word && t[i].text[0] == '@') {
        err.number = 137;
        err.line = p.line;
        err.text = "Must declare variable '" + std::string(t[i].text) + "'.";
        return false;
      }
      return bad(i);
    }
    if (i < t.size() && (t[i].Is("OUTPUT") || t[i].Is("OUT"))) ++i;  // no variable to receive it
    out.args.push_back(std::move(a));
    if (i < t.size()) {
      if (!t[i].IsPunct(",")) return bad(i);
      ++i;
      // A comma must be followed by another argument, so "p 1," is refused near the comma.
      if (i >= t.size()) return bad(i);
    }
  }
  return true;
}

// The kinds whose text Run tries to rewrite before the batch starts. A kind left out here still
// reaches RunSql through the default case of RunPiece, but its errors then show only when its turn
// comes.
bool IsSqlKind(Kind k) {
  switch (k) {
    case Kind::Select:
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete:
    case Kind::CreateTable:
    case Kind::CreateIndex:
    case Kind::CreateView:
    case Kind::Drop:
    case Kind::Alter:
    case Kind::Truncate:
      return true;
    default:
      return false;
  }
}

// MakeMessage gives the fields that go with the number; the text and the line found by the parser
// then replace its own.
Message FromTsql(const TsqlError& e) {
  Message m = MakeMessage(e.number);
  m.text = e.text;
  m.line = e.line;
  return m;
}

bool SameName(const std::string& a, const std::string& b) {
  return UpperAscii(a) == UpperAscii(b);
}

// A heading that SQLite made from an expression: the server gives such a column no name.
bool ExpressionHeading(const ColumnInfo& c) {
  // A column with an origin comes from a table and keeps its name whatever characters it holds.
  if (!c.origin.empty()) return false;
  for (char ch : c.name) {
    unsigned char u = static_cast<unsigned char>(ch);
    // One character outside this set is enough: the parenthesis in count(*) marks an expression,
    // while total keeps its heading. Bytes from 0x80 up pass, so names in UTF-8 are kept. The
    // unsigned copy is needed because isalnum must not be given a negative char.
    if (!(std::isalnum(u) || u == '_' || u == '$' || u == '#' || u == '@' || u >= 0x80))
      return true;
  }
  return false;
}

}  // namespace

// Narrower than ValidName: the first character must be a letter or an underscore, so a name
// starting with a digit is refused. Server, login and database names pass through here before a
// path is built or a login looked up.
bool ValidTdsName(std::string_view name) {
  if (!ValidName(name)) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  return std::isalpha(c) || c == '_';
}

// Built once, on the first call. The four words are the step kinds that Call acts on, so a new
// kind has to be added both here and in the loop of Call.
const ProcedureRegistry& Procedures() {
  static const ProcedureRegistry r({"rows", "set", "return", "raise"});
  return r;
}

// Work left open is undone when the connection goes. The error is dropped because nobody is left
// to receive it, and db_ is still null when Open gave up before a database was opened.
Connection::~Connection() {
  if (db_) {
    Error ignored;
    db_->Rollback(ignored);
  }
}

// Answers 0 and sets out on success. -1 means that the server could not be reached and no message
// tells why; any other number is that of the last message added to msgs. On failure out is left
// alone.
int Connection::Open(const Root& root, const std::string& server, const std::string& user,
                     const std::string* password, const std::string& database, const Dialect& d,
                     std::unique_ptr<Connection>& out, std::vector<Message>& msgs) {
  std::string srv = server;
  // An empty server name falls back to DSQUERY and then to the default. A variable that is set but
  // empty counts as not set.
  if (srv.empty()) {
    const char* env = GetEnv("DSQUERY");
    srv = env && *env ? env : kDefaultServer;
  }
  if (!ValidTdsName(srv)) return -1;
  srv = UpperAscii(srv);
  std::string master = root.Path(kFace, {srv, "MASTER"}, ".db");
  // An empty path leaves access without an error and is caught by the test further down. NoAccess
  // is looked at first so that a server which is there but cannot be read gives its message and
  // not a bare -1.
  Error access = master.empty() ? Error{} : CheckDatabaseFile(master);
  if (access.kind == ErrorKind::NoAccess) {
    msgs.push_back(MapError(access));
    return msgs.back().number;
  }
  if (master.empty() || !IsRealDirectory(root.Path(kFace, {srv})) || !access.ok()) return -1;
  auto c = std::unique_ptr<Connection>(new Connection());
  c->root_ = root;
  c->dialect_ = d;
  c->server_ = srv;
  Error err;
  std::string login = UpperAscii(user);
  std::string defdb;
  {
    // The block closes the session on the master database before OpenDatabase opens its own, which
    // may be on the same file.
    auto m = Session::Open(master, false, err);
    if (!m) return -1;
    const bool named = ValidTdsName(user);
    if (!named || !CheckUser(*m, "main", login, password, err)) {
      // A refused login is 4002; anything else that failed (a full disk) says what it was.
      msgs.push_back(!named || err.kind == ErrorKind::Login ? MakeMessage(4002) : MapError(err));
      return msgs.back().number;
    }
    Rows r;
    // A query that fails or finds no text is no error: defdb stays empty and the login goes to
    // MASTER.
    if (m->Query("SELECT defdb FROM _sa_logins WHERE name = ?1", {Value::Text(login)}, r, err) &&
        !r.empty() && r[0][0].type == ValueType::Text) {
      defdb = r[0][0].s;
    }
  }
  // The user must be set before OpenDatabase runs, as must root_, server_ and dialect_: it works
  // out mayCreate_ and the paths from them.
  c->user_ = login;
  // The database asked for wins, then the login's default, then MASTER.
  std::string db = !database.empty() ? database : !defdb.empty() ? defdb : "MASTER";
  if (!c->OpenDatabase(db, msgs)) return msgs.empty() ? -1 : msgs.back().number;
  out = std::move(c);
  return 0;
}

// Prepares a new session completely and changes the members only at the end, so a failure on the
// way leaves the connection's own state as it was. A failure adds a message and answers false.
bool Connection::OpenDatabase(const std::string& name, std::vector<Message>& msgs) {
  std::string path = ValidTdsName(name) ? root_.Path(kFace, {server_, name}, ".db") : std::string();
  Error err = path.empty() ? Error{} : CheckDatabaseFile(path);
  if (err.kind == ErrorKind::NoAccess) {
    msgs.push_back(MapError(err));
    return false;
  }
  if (path.empty() || !err.ok()) {
    Message m = MakeMessage(911, name.substr(0, 60));
    msgs.push_back(m);
    return false;
  }
  auto s = Session::Open(path, false, err);
  if (!s) {
    msgs.push_back(err.kind == ErrorKind::NoAccess ? MapError(err) : MakeMessage(911, name));
    return false;
  }
  LikeOptions like;
  // The session's LIKE follows T-SQL here: [a-f] is a set of characters, which SQLite's own LIKE
  // does not know, and case counts unless the dialect ignores it.
  like.caseSensitive = !dialect_.caseInsensitive;
  like.brackets = true;
  like.ignoreTrailingBlanks = true;
  s->SetLike(like);
  // Without a timeout the wait for a lock still has a bound, the default one.
  s->SetBusyWait(timeoutMs_ > 0 ? timeoutMs_ : kDefaultLockWaitMs);
  s->SetAutocommit(true);
  if (!RegisterFunctions(*s, this, err)) {
    msgs.push_back(MapError(err));
    return false;
  }
  // Filled by MakeSysDatabases with the owner of each database, and read below to decide who may
  // create objects.
  std::map<std::string, std::string> owners;
  if (!MakeSysDatabases(*s, root_.Path(kFace, {server_, "MASTER"}, ".db"), err, &owners)) {
    msgs.push_back(MapError(err));
    return false;
  }
  db_ = std::move(s);
  database_ = UpperAscii(name);
  auto owner = owners.find(database_);
  // SA may create in every database, another login only in one it owns. RunPiece refuses the
  // CREATE statements with 262 on this flag.
  mayCreate_ = user_ == "SA" || (owner != owners.end() && owner->second == user_);
  trancount_ = 0;
  savepoints_.clear();
  return true;
}

// Changes the database by opening a new session. Inside a transaction it is refused with 226,
// since the open work belongs to the session that would be replaced.
bool Connection::Use(const std::string& database, std::vector<Message>& msgs) {
  if (trancount_ > 0) {
    msgs.push_back(MakeMessage(226));
    return false;
  }
  // The old session is set aside, not closed, so that a failed USE can put it back and the
  // connection stays usable. On success it closes when keep goes out of scope.
  std::unique_ptr<Session> keep = std::move(db_);
  std::string keptName = database_;
  if (!OpenDatabase(database, msgs)) {
    db_ = std::move(keep);
    database_ = keptName;
    return false;
  }
  // Success adds a message too, so a caller has to go by the answer and not by whether msgs is
  // empty.
  msgs.push_back(MakeMessage(5701, database_));
  return true;
}

// Zero or less means no timeout. The statement timeout is then set to 0, while the lock wait goes
// back to its default.
void Connection::SetTimeoutMs(int ms) {
  timeoutMs_ = ms > 0 ? ms : 0;
  if (db_) {
    db_->SetBusyWait(timeoutMs_ > 0 ? timeoutMs_ : kDefaultLockWaitMs);
    db_->SetStatementTimeout(timeoutMs_);
  }
}

void Connection::MarkDead() {
  if (db_) db_->MarkDead();
  trancount_ = 0;
}

// Zero in either setting means no limit from it. With ROWCOUNT 10 and a face limit of 5 the answer
// is 5; with ROWCOUNT 0 it is also 5. Callers apply the answer only when it is above 0.
int32_t Connection::RowLimit() const {
  if (rowcount_ > 0 && faceRowLimit_ > 0) return std::min(rowcount_, faceRowLimit_);
  return rowcount_ > 0 ? rowcount_ : faceRowLimit_;
}

// The name comes in upper case and without its "@@". The known flag is what tells an unknown name
// from one whose value is empty.
std::string Connection::Global(const std::string& name, bool& known) const {
  known = true;
  if (name == "TRANCOUNT") return std::to_string(trancount_);
  if (name == "ROWCOUNT") return std::to_string(lastCount_);
  if (name == "ERROR") return std::to_string(lastError_);
  if (name == "SERVERNAME") return server_;
  if (name == "VERSION") return "Vantorel Transact-SQL stand-in 1.0";
  if (name == "TEXTSIZE") return std::to_string(textSize_);
  known = false;
  return {};
}

// A duplicate key needs the session to word its message, so it goes the plain way when there is
// none.
Message Connection::Mapped(const Error& e) {
  if (e.kind == ErrorKind::Unique && db_) return DuplicateKeyMessage(*db_, e, dialect_.sybase);
  return MapError(e);
}

// Adds a message with its line. Only a severity above 10 marks the result as failed and sets
// @@ERROR, so notices can pass through here without harm to the statement.
void Connection::Fail(Result& r, Message m, int line) {
  m.line = line;
  if (m.severity > 10) {
    r.failed = true;
    lastError_ = m.number;
  }
  r.messages.push_back(std::move(m));
}

// The batch really runs, with its changes; the flag only makes Materialise have the rows
// discarded. The destructor clears it on every way out.
bool Connection::Describe(std::string_view batch, std::vector<Result>& results,
                          const std::vector<Value>* params) {
  struct Restore {
    bool& flag;
    ~Restore() { flag = false; }
  } restore{discardRows_};
  discardRows_ = true;
  return Run(batch, results, params);
}

// Also stops reading each result once its column types are known. @@ROWCOUNT and @@ERROR are saved
// first and put back afterwards, so a later statement does not see the values left by the
// describing run.
bool Connection::DescribeColumns(std::string_view batch, std::vector<Result>& results,
                                 const std::vector<Value>* params) {
  struct Restore {
    Connection& c;
    int32_t count;
    int error;
    ~Restore() {
      c.columnsOnly_ = false;
      c.lastCount_ = count;
      c.lastError_ = error;
    }
  } restore{*this, lastCount_, lastError_};
  columnsOnly_ = true;
  return Describe(batch, results, params);
}

// False means that the batch was refused before any of it ran, and results then holds one result
// with the reason. True says only that it was started: a statement that failed is marked in its
// own result, and the pieces after it may still have run.
bool Connection::Run(std::string_view batch, std::vector<Result>& results,
                     const std::vector<Value>* params) {
  // The markers are this run's only: the dialect and the values go back as they were.
  struct Restore {
    Connection& c;
    ~Restore() {
      c.dialect_.markers = false;
      c.params_ = nullptr;
      c.paramsUsed_ = 0;
    }
  } restore{*this};
  // A "?" counts as a marker only when the caller passed values, even if the list is empty.
  dialect_.markers = params != nullptr;
  params_ = params;
  paramsUsed_ = 0;
  results.clear();
  lastError_ = 0;
  if (batch.size() > kMaxBatchBytes) {
    Result r;
    Fail(r, MakeMessage(701), 1);
    results.push_back(std::move(r));
    return false;
  }
  std::string text(batch);
  std::vector<Piece> pieces;
  TsqlError err;
  auto refuse = [&](const TsqlError& e) {
    Result r;
    Fail(r, FromTsql(e), e.line);
    results.clear();
    results.push_back(std::move(r));
    return false;
  };
  if (!SplitBatch(text, quotedIdentifier_, pieces, err, params != nullptr)) return refuse(err);
  // The whole batch is checked before any of it runs.
  for (const auto& p : pieces) {
    std::string sql;
    ExecArgs ea;
    // The rewritten text is thrown away. RunSql rewrites again when the piece's turn comes,
    // because the tables may have been changed by earlier pieces of the same batch.
    if (IsSqlKind(p.kind) && !RewritePiece(p, dialect_, {}, sql, err)) return refuse(err);
    if (p.kind == Kind::Exec && !ParseExec(p, ea, err)) return refuse(err);
  }
  bool stop = false;
  for (const auto& p : pieces) {
    // The connection may have been marked dead by the piece before, and the rest must then not
    // run.
    if (dead()) break;
    // Materialise and StoreRow are given no piece, so they take the line for their messages from
    // here.
    line_ = p.line;
    RunPiece(p, results, stop);
    if (stop) break;
  }
  return true;
}

// Each piece adds one result at the end of this function. EXEC is the exception: it adds its own
// results and returns early. Setting stop keeps Run from going on to the next piece.
void Connection::RunPiece(const Piece& p, std::vector<Result>& out, bool& stop) {
  Result r;
  bool ok = true;
  switch (p.kind) {
    case Kind::Begin:
    case Kind::Commit:
    case Kind::Rollback:
    case Kind::Save:
      ok = Transaction(p, r);
      break;
    case Kind::Set:
      ok = SetOption(p, r);
      break;
    case Kind::Use: {
      if (p.toks.size() != 2 || !Named(p.toks[1])) {
        Fail(r, MakeMessage(102, std::string(p.toks.back().text)), p.line);
        break;
      }
      std::vector<Message> msgs;
      Use(Ident(p.toks[1]), msgs);
      // The messages of a USE that worked come through here as well; Fail marks the result as
      // failed only for severities above 10.
      for (auto& m : msgs) Fail(r, m, p.line);
      break;
    }
    case Kind::Print: {
      Message m;
      // Printed text is added directly and not through Fail, with number and severity 0, so it
      // never touches @@ERROR.
      m.number = 0;
      m.severity = 0;
      m.line = p.line;
      if (p.toks.size() == 2 && p.toks[1].type == TokType::String) {
        m.text = StringValue(p.toks[1]);
        r.messages.push_back(m);
      } else {
        Fail(r, MakeMessage(102, std::string(p.toks.back().text)), p.line);
      }
      break;
    }
    case Kind::Exec:
      // A procedure that fails does not end the batch; only a dead connection does.
      if (!Exec(p, out)) stop = dead();
      return;
    case Kind::Grant:
    case Kind::Revoke:
      ok = Grant(p, r);
      break;
    case Kind::CreateTable:
    case Kind::CreateIndex:
    case Kind::CreateView:
      if (!mayCreate_) {
        const char* what = p.kind == Kind::CreateTable   ? "CREATE TABLE"
                           : p.kind == Kind::CreateIndex ? "CREATE INDEX"
                                                         : "CREATE VIEW";
        Fail(r, MakeMessage(262, what, database_), p.line);
        break;
      }
      ok = RunSql(p, r);
      break;
    default:
      ok = RunSql(p, r);
      break;
  }
  // A library error, such as a lock that was waited for too long, ends the batch. An ordinary
  // server error lets the next piece run.
  if (r.libError) stop = true;
  (void)ok;
  // A failed statement, or one whose count is negative, leaves @@ROWCOUNT as it was.
  if (!r.failed && r.count >= 0) lastCount_ = r.count;
  out.push_back(std::move(r));
}

// Runs one SQL piece in a fixed order: system tables, conversions for stored values, rewriting,
// write lock, preparing, binding, running. A step that fails has put its error in r before this
// answers false.
bool Connection::RunSql(const Piece& p, Result& r) {
  // The piece's share of the bound values is taken before anything can fail, so the pieces after
  // it still get the right ones. If the first piece has two markers, the second starts at base 2
  // even when the first was refused.
  size_t markers = MarkerCount(p);
  size_t base = paramsUsed_;
  paramsUsed_ += markers;
  if (!SystemTables(p, r)) return false;
  // Each wrap ties a value of the INSERT or UPDATE to the declared type of the column it goes to,
  // for RewritePiece to use. When the targets or the columns cannot be read, the statement goes on
  // without wraps.
  std::vector<Wrap> wraps;
  if (p.kind == Kind::Insert || p.kind == Kind::Update) {
    Targets tg;
    Rows cols;
    Error e;
    if (FindTargets(p, tg) && !tg.table.empty() &&
        db_->Query("SELECT name, type FROM pragma_table_info(?1)", {Value::Text(tg.table)}, cols,
                   e)) {
      for (const auto& it : tg.items) {
        std::string decl;
        // UPDATE names its column directly. INSERT goes by position: in "INSERT t (b, a) VALUES
        // (1, 2)" ordinal 0 means b from the list, and without a list it means the table's first
        // column.
        if (p.kind == Kind::Update) {
          for (const auto& c : cols) {
            if (SameName(c[0].s, it.column)) decl = c[1].s;
          }
        } else if (!tg.columns.empty()) {
          if (it.ordinal < tg.columns.size()) {
            for (const auto& c : cols) {
              if (SameName(c[0].s, tg.columns[it.ordinal])) decl = c[1].s;
            }
          }
        } else if (it.ordinal < cols.size()) {
          decl = cols[it.ordinal][1].s;
        }
        TdsType t;
        if (!decl.empty() && TypeFromDecl(decl, t)) wraps.push_back({it.first, it.last, decl});
      }
    }
  }
  std::string sql;
  TsqlError terr;
  // This call also refills declared_, which the SELECT branch below reads; no other Rewrite may
  // come between them.
  if (!Rewrite(p, wraps, sql, terr)) {
    Fail(r, FromTsql(terr), p.line);
    return false;
  }
  // ROWCOUNT limits changes through the SQL text, which SQLite accepts only when built with the
  // LIMIT option for UPDATE and DELETE. A SELECT gets its limit in Materialise, by counting rows.
  int32_t limit = RowLimit();
  if ((p.kind == Kind::Update || p.kind == Kind::Delete) && limit > 0)
    sql += " LIMIT " + std::to_string(limit);
  Statement st;
  Error e;
  // Lock waits, timeouts and interrupts become a library error without a server message, and
  // RunPiece then stops the batch. Everything else becomes a message with the piece's line.
  auto failWith = [&](const Error& x) {
    if (x.kind == ErrorKind::Busy || x.kind == ErrorKind::Timeout ||
        x.kind == ErrorKind::Interrupted) {
      r.libError = kLockTimeoutError;
      r.failed = true;
    } else {
      Fail(r, Mapped(x), p.line);
    }
    return false;
  };
  // The lock must be held before the change runs. A SELECT skips this, and outside a transaction
  // the autocommit mode set by OpenDatabase covers the statement.
  if (trancount_ > 0 && p.kind != Kind::Select && !db_->BeginWrite(e)) return failWith(e);
  if (!st.Prepare(*db_, sql, true, e)) return failWith(e);
  for (int k = 1; k <= st.ParamCount(); ++k) {
    // only the "?n" of the piece's own markers are bound; any other name is undeclared
    std::string n = st.ParamName(k);
    Value num;
    size_t at = 0;
    bool ours = params_ && n.size() > 1 && n[0] == '?' && ParseNumber(n.substr(1), num) &&
                num.type == ValueType::Integer && num.i >= 1 &&
                static_cast<size_t>(num.i) <= markers;
    // The markers count from 1 within each piece: "?2" with base 3 takes params_[4]. Running past
    // the values given is reported as 137, like an undeclared name.
    if (ours) at = base + static_cast<size_t>(num.i) - 1;
    if (!ours || at >= params_->size()) {
      Fail(r, MakeMessage(137, n.empty() ? "?" : n), p.line);
      return false;
    }
    if (!st.Bind(k, (*params_)[at], e)) return failWith(e);
  }
  if (p.kind == Kind::Select) {
    // SQLite gives an expression no declared type, so an item that ExtremeItems ties to a column
    // borrows that column's type from declared_, and a sum widens it. The list runs parallel to
    // the result columns; an empty entry leaves the type to the first value.
    std::vector<std::string> itemTypes;
    for (const ExtremeItem& item : ExtremeItems(p)) {
      auto it = item.column.empty() ? declared_.end() : declared_.find(item.column);
      std::string type = it == declared_.end() ? std::string() : it->second;
      if (item.sum) type = SumType(type);
      itemTypes.push_back(type);
    }
    return Materialise(st, r, limit, itemTypes);
  }
  if (!st.Run(e, 0)) return failWith(e);
  if (p.kind == Kind::Insert || p.kind == Kind::Update || p.kind == Kind::Delete ||
      p.kind == Kind::Truncate) {
    r.count = static_cast<int32_t>(st.changes());
  }
  if (p.kind == Kind::CreateIndex) {
    // The clustered mark has no SQLite form: a side table keeps it for sp_statistics.
    bool clustered = false;
    // The words are compared whole, so NONCLUSTERED does not match CLUSTERED.
    size_t nameAt = 0;
    for (size_t i = 0; i < p.toks.size(); ++i) {
      if (p.toks[i].Is("CLUSTERED")) clustered = true;
      if (p.toks[i].Is("INDEX")) nameAt = i + 1;
    }
    if (clustered && nameAt < p.toks.size()) {
      // The index has already been made at this point. If the mark cannot be kept, only that is
      // lost and the statement still succeeds.
      Error ignored;
      db_->Exec("INSERT OR REPLACE INTO _sa_clustered VALUES (?1)",
                {Value::Text(Ident(p.toks[nameAt]))}, ignored);
    }
  }
  return true;
}

// Answers true when the piece may go on. It looks at each name in the piece, and the catalog is
// built only when one of them is a system table's, so other statements do not pay for it.
bool Connection::SystemTables(const Piece& p, Result& r) {
  bool names = false;
  for (const auto& t : p.toks) {
    if ((t.type == TokType::Word || t.type == TokType::QuotedName) && SystemTable(Ident(t)))
      names = true;
  }
  if (!names) return true;
  // System tables can only be read through SQL; any other statement that names one gets 259.
  if (p.kind != Kind::Select) {
    Fail(r, MakeMessage(259), p.line);
    return false;
  }
  Error e;
  if (!EnsureTdsCatalog(*db_, e)) {
    Fail(r, Mapped(e), p.line);
    return false;
  }
  return true;
}

// Looks up the columns of the tables that the piece names and gives their scales and date types to
// RewritePiece. Columns are known here by bare name, without their table, so a name whose types
// disagree between two tables has to be dropped.
bool Connection::Rewrite(const Piece& p, const std::vector<Wrap>& wraps, std::string& sql,
                         TsqlError& err) {
  // Keywords and column names get in as well; that does no harm, as the set is only asked about
  // names of existing tables and views.
  std::set<std::string> named;
  for (const auto& t : p.toks) {
    if (t.type == TokType::Word || t.type == TokType::QuotedName)
      named.insert(UpperAscii(Ident(t)));
  }
  ScaledColumns scaled;
  DateColumns dates;
  std::map<std::string, std::string> dateOrNot;  // "" : a column of another type
  std::set<std::string> ambiguous, mixedDates;
  // The map describes the latest statement only.
  declared_.clear();
  Rows tables;
  Error e;
  if (db_->Query(
          "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'view')",
          {}, tables, e)) {
    for (const auto& tab : tables) {
      if (!named.count(UpperAscii(tab[0].s))) continue;
      Rows cols;
      if (!db_->Query("SELECT name, type FROM pragma_table_info(?1)", {tab[0]}, cols, e)) continue;
      for (const auto& c : cols) {
        std::string key = UpperAscii(c[0].s);
        // If ID is INT in one table and CHAR(5) in another, its entry is emptied and not removed.
        // It then differs from every later type as well, so a third table cannot bring one back.
        auto [was, fresh] = declared_.emplace(key, c[1].s);
        if (!fresh && UpperAscii(was->second) != UpperAscii(c[1].s)) was->second.clear();
        TdsType t;
        bool typed = TypeFromDecl(c[1].s, t);
        std::string date = !typed                      ? ""
                           : t.code == kDateTime      ? "DATETIME"
                           : t.code == kSmallDateTime ? "SMALLDATETIME"
                                                      : "";
        auto d = dateOrNot.find(key);
        // Columns of other types are recorded too, as an empty string, so a name that is DATETIME
        // in one table and INT in another is seen to be mixed.
        if (d != dateOrNot.end() && d->second != date) mixedDates.insert(key);
        dateOrNot[key] = date;
        if (!typed) continue;
        // DECIMAL(10,2) gives 2 and MONEY gives 4. DECIMAL(20,2) gives -1 because its precision is
        // above 18, and the column is then left out of the map.
        int sc = t.code == kMoney || t.code == kSmallMoney                         ? 4
                 : (t.code == kNumeric || t.code == kDecimal) && t.precision <= 18 ? t.scale
                                                                                   : -1;
        if (sc < 0) continue;
        auto it = scaled.find(key);
        if (it != scaled.end() && it->second != sc) ambiguous.insert(key);
        scaled[key] = sc;
      }
    }
  }
  for (const auto& [key, date] : dateOrNot) {
    if (!date.empty() && !mixedDates.count(key)) dates[key] = date;
  }
  // Taken out only after the loop, since a further table with the same name would put the entry
  // back.
  for (const auto& a : ambiguous) scaled.erase(a);
  return RewritePiece(p, dialect_, wraps, sql, err, &scaled, &dates);
}

namespace {

// The columns of a result as the statement describes them: a column without a declared type
// is untyped (varchar(1) until its first value). Answers how many are untyped.
size_t DescribeResultColumns(const std::vector<ColumnInfo>& infos,
                             const std::vector<std::string>& itemTypes, Result& r,
                             std::vector<bool>& typed) {
  r.cols.resize(infos.size());
  typed.assign(infos.size(), true);
  size_t untyped = 0;
  for (size_t i = 0; i < infos.size(); ++i) {
    Column& c = r.cols[i];
    const ColumnInfo& ci = infos[i];
    c.name = ExpressionHeading(ci) ? std::string() : ci.name;
    c.nullable = !ci.notNull;
    // The type that the statement itself declares comes first; the one worked out by RunSql fills
    // in only where there is none.
    const std::string& decl =
        ci.declType.empty() && i < itemTypes.size() ? itemTypes[i] : ci.declType;
    if (!TypeFromDecl(decl, c.type)) {
      c.type = TdsType{kVarChar, 1};
      typed[i] = false;
      ++untyped;
    }
  }
  return untyped;
}

}  // namespace

// Converts one row to native cells and appends it. Every column must have its final type by now,
// which is why Materialise holds rows back. On false the error is already in r, and the caller
// clears the rows.
bool Connection::StoreRow(Result& r, const std::vector<Value>& row) {
  std::vector<Cell>& cells = rowCells_;  // their storage serves the next row
  cells.resize(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    Cell& cell = cells[i];
    if (row[i].IsNull()) {
      cell.reset();
      continue;
    }
    if (!cell) cell.emplace();
    std::string& b = *cell;
    // A result other than 0 is the number of the server message, which is worded with the type's
    // name.
    if (int rc = NativeOf(r.cols[i].type, row[i], b)) {
      Fail(r, MakeMessage(rc, TypeName(r.cols[i].type.code)), line_);
      return false;
    }
    // Text and image values are cut to TEXTSIZE without a message, and no other type is.
    if ((r.cols[i].type.code == kText || r.cols[i].type.code == kImage) &&
        b.size() > static_cast<size_t>(textSize_)) {
      b.resize(static_cast<size_t>(textSize_));
    }
  }
  // The result, in memory and in its file, is held to the per-statement bound.
  if (!r.rows.Append(cells) || r.rows.bytes() > kMaxResultBytes) {
    Fail(r, MakeMessage(701), line_);
    return false;
  }
  return true;
}

bool Connection::Materialise(Statement& st, Result& r, int32_t limit,
                             const std::vector<std::string>& itemTypes) {
  if (discardRows_) r.rows.Discard();
  int n = st.ColumnCount();
  std::vector<ColumnInfo> infos;
  for (int i = 0; i < n; ++i) infos.push_back(st.Column(i));
  // A column without a declared type takes the type of its first value that is not NULL:
  // rows wait as values until every such column has one (or the rows end).
  std::vector<bool> typed;
  size_t untyped = DescribeResultColumns(infos, itemTypes, r, typed);
  Rows waiting;
  // Stores the rows held back, in their order, and frees their memory. With nothing waiting it
  // does nothing, so calling it again after the loop is harmless.
  auto drain = [&] {
    for (const auto& row : waiting) {
      if (!StoreRow(r, row)) return false;
    }
    Rows().swap(waiting);
    return true;
  };
  size_t bytes = 0, taken = 0;  // bytes: of the rows waiting
  st.Start();
  std::vector<Value> row;  // each step refills it
  for (;;) {
    // Tested before the step, so no row beyond the limit is computed.
    if (limit > 0 && taken >= static_cast<size_t>(limit)) break;
    bool done = false;
    Error e;
    // A false answer has two meanings: with done set the rows have ended, without it the step
    // failed.
    if (!st.Step(row, done, e)) {
      if (done) break;
      if (e.kind == ErrorKind::Busy || e.kind == ErrorKind::Timeout ||
          e.kind == ErrorKind::Interrupted) {
        r.libError = kLockTimeoutError;
        r.failed = true;
      } else {
        Fail(r, Mapped(e), line_);
      }
      r.rows.clear();
      return false;
    }
    ++taken;
    // If a column gives NULL, NULL and then 5, the first two rows wait, the third settles its
    // type, and then all three are stored in order. Once untyped reaches 0 this loop costs
    // nothing.
    for (size_t i = 0; untyped > 0 && i < row.size(); ++i) {
      if (!typed[i] && !row[i].IsNull()) {
        r.cols[i].type = TypeOfValue(row[i]);
        typed[i] = true;
        --untyped;
      }
    }
    if (columnsOnly_ && untyped == 0) break;  // the description is whole
    if (untyped > 0) {
      // The bound on a result has to hold here as well, because rows that wait have not yet gone
      // through the check in StoreRow.
      for (const auto& v : row) bytes += v.Bytes();  // rows waiting in memory
      if (bytes > kMaxResultBytes) {
        Fail(r, MakeMessage(701), line_);
        r.rows.clear();
        return false;
      }
      waiting.push_back(std::move(row));
      continue;
    }
    if ((!waiting.empty() && !drain()) || !StoreRow(r, row)) {
      r.rows.clear();
      return false;
    }
  }
  // Rows still wait here when a column had only NULLs to the end, and it then stays varchar(1).
  if (!drain()) {
    r.rows.clear();
    return false;
  }
  r.count = static_cast<int32_t>(r.rows.size());
  return true;
}

// Handles BEGIN, COMMIT, ROLLBACK and SAVE. T-SQL counts nested transactions while SQLite has one,
// so trancount_ keeps the depth and the session is told only of the outermost end.
bool Connection::Transaction(const Piece& p, Result& r) {
  const auto& t = p.toks;
  size_t i = 1;
  if (i < t.size() && (t[i].Is("TRAN") || t[i].Is("TRANSACTION") || t[i].Is("WORK"))) ++i;
  std::string name;
  if (i < t.size() && Named(t[i])) name = Ident(t[i++]);
  // Nothing may follow the optional name. SAVE needs both the word TRAN and a name, hence at least
  // three tokens.
  if (i != t.size() || (p.kind == Kind::Save && (name.empty() || t.size() < 3))) {
    Fail(r, MakeMessage(102, std::string(t.back().text)), p.line);
    return false;
  }
  Error e;
  auto lib = [&](const Error& x) {
    if (x.rolledBack) {  // the server's transaction is over, whatever the count said
      trancount_ = 0;
      savepoints_.clear();
    }
    if (x.kind == ErrorKind::Busy || x.kind == ErrorKind::Timeout) {
      r.libError = kLockTimeoutError;
      r.failed = true;
    } else {
      Fail(r, Mapped(x), p.line);
    }
    return false;
  };
  switch (p.kind) {
    case Kind::Begin:
      // No lock yet: the first change of the transaction takes the write lock (RunSql), so
      // a transaction that only reads holds nothing another connection waits for.
      ++trancount_;
      return true;
    case Kind::Commit:
      if (trancount_ == 0) {
        Fail(r, MakeMessage(3902), p.line);
        return false;
      }
      // An inner COMMIT only lowers the count. After two BEGIN TRAN the first COMMIT goes from 2
      // to 1 and writes nothing; the second commits the work of both.
      if (trancount_ > 1) {
        --trancount_;
        return true;
      }
      if (!db_->Commit(e)) return lib(e);
      trancount_ = 0;
      savepoints_.clear();
      return true;
    case Kind::Rollback: {
      // Only names given by SAVE are found here, and going back to one leaves the count alone.
      // With no name, or one that is not a savepoint, the whole transaction is undone: a depth of
      // 3 goes straight to 0.
      auto sp = name.empty() ? savepoints_.end() : savepoints_.find(UpperAscii(name));
      if (sp != savepoints_.end() && trancount_ > 0) {
        if (!db_->RollbackTo(sp->second, e)) return lib(e);
        return true;
      }
      if (trancount_ == 0) {
        Fail(r, MakeMessage(3903), p.line);
        return false;
      }
      if (!db_->Rollback(e)) return lib(e);
      trancount_ = 0;
      savepoints_.clear();
      return true;
    }
    default: {  // save
      if (trancount_ == 0) {
        Message m = MakeMessage(628);
        m.text = "Cannot issue SAVE TRANSACTION when there is no active transaction.";
        Fail(r, m, p.line);
        return false;
      }
      // The session picks the savepoint's real name and the map ties it to the one in the batch.
      // Saving again under the same name replaces the entry, so a later ROLLBACK goes to the
      // newest.
      std::string core;
      if (!db_->Savepoint(core, e)) return lib(e);
      savepoints_[UpperAscii(name)] = core;
      return true;
    }
  }
}

// Takes the form "SET option value" only. An assignment to a variable has a different shape and is
// answered with 137, as no variable is declared.
bool Connection::SetOption(const Piece& p, Result& r) {
  const auto& t = p.toks;
  auto bad = [&]() {
    Fail(r, MakeMessage(195, t.size() > 1 ? std::string(t[1].text) : std::string("SET")), p.line);
    return false;
  };
  if (t.size() != 3 || t[1].type != TokType::Word) {
    if (t.size() > 1 && t[1].text[0] == '@') {
      Fail(r, MakeMessage(137, std::string(t[1].text)), p.line);
      return false;
    }
    return bad();
  }
  std::string opt = UpperAscii(t[1].text);
  if (opt == "ROWCOUNT" || opt == "TEXTSIZE") {
    Value v;
    // The range is checked before the cast to 32 bits, so a negative or larger number is refused
    // and the old setting stays.
    if (t[2].type != TokType::Number || !ParseNumber(t[2].text, v) ||
        v.type != ValueType::Integer || v.i < 0 || v.i > INT32_MAX) {
      return bad();
    }
    // Zero means different things: for ROWCOUNT it lifts the limit, for TEXTSIZE it brings back
    // the default.
    if (opt == "ROWCOUNT")
      rowcount_ = static_cast<int32_t>(v.i);
    else
      textSize_ = v.i == 0 ? kDefaultTextSize : static_cast<int32_t>(v.i);
    return true;
  }
  bool on = t[2].Is("ON");
  if (!on && !t[2].Is("OFF")) return bad();
  if (opt == "QUOTED_IDENTIFIER") {
    // Run splits the whole batch before its first piece runs, so the new setting changes how
    // quotes are read from the next batch on.
    quotedIdentifier_ = on;
    return true;
  }
  static const char* const accepted[] = {"NOCOUNT",     "ANSI_NULLS",  "ANSI_WARNINGS",
                                         "ARITHABORT",  "ARITHIGNORE", "CONCAT_NULL_YIELDS_NULL",
                                         "ANSI_PADDING"};
  for (const char* a : accepted) {
    if (opt == a) return true;  // accepted: the stand-in behaves one way only
  }
  return bad();
}

// Reads "privileges ON table (columns) TO names" and keeps one row in _sa_grants for each grantee,
// privilege and column. Granting SELECT, INSERT to two names without a column list makes 2 x 2 = 4
// rows.
bool Connection::Grant(const Piece& p, Result& r) {
  const auto& t = p.toks;
  std::vector<std::string> privs, grantees, cols;
  size_t i = 1;
  for (; i < t.size() && !t[i].Is("ON"); ++i) {
    if (t[i].IsPunct(",")) continue;
    std::string w = UpperAscii(t[i].text);
    if (w == "ALL") {
      // ALL replaces what was listed before it, and REFERENCES is not part of it.
      privs = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    } else if (w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" ||
               w == "REFERENCES") {
      privs.push_back(w);
    } else if (!t[i].Is("PRIVILEGES")) {
      // Leaving the loop here keeps i on the word that does not belong, and the test below names
      // it in the message.
      break;
    }
  }
  std::string table;
  if (i + 1 >= t.size() || !t[i].Is("ON") || !Named(t[i + 1]) || privs.empty()) {
    Fail(r, MakeMessage(102, std::string(t[std::min(i, t.size() - 1)].text)), p.line);
    return false;
  }
  i += 1;
  table = NameOfPiece(p, i);
  if (i < t.size() && t[i].IsPunct("(")) {
    for (++i; i < t.size() && !t[i].IsPunct(")"); ++i) {
      if (!t[i].IsPunct(",")) cols.push_back(Ident(t[i]));
    }
    ++i;
  }
  bool to = i < t.size() && (t[i].Is("TO") || t[i].Is("FROM"));
  for (++i; to && i < t.size(); ++i) {
    if (!t[i].IsPunct(",")) grantees.push_back(UpperAscii(NameOf(t[i])));
  }
  if (!to || grantees.empty()) {
    Fail(r, MakeMessage(102, std::string(t.back().text)), p.line);
    return false;
  }
  Rows exists;
  Error e;
  if (!db_->Query("SELECT 1 FROM pragma_table_list WHERE schema = 'main' AND name = ?1",
                  {Value::Text(table)}, exists, e) ||
      exists.empty()) {
    Fail(r, MakeMessage(208, table), p.line);
    return false;
  }
  // The empty name stands for the whole table. It gives the inner loop one turn and is stored as a
  // NULL column.
  if (cols.empty()) cols.push_back(std::string());
  for (const auto& g : grantees) {
    for (const auto& pr : privs) {
      for (const auto& c : cols) {
        Value col = c.empty() ? Value::Null() : Value::Text(c);
        // The DELETE compares the column with IS because "=" is never true for NULL, and a grant
        // on the whole table would then not be found.
        bool ok = p.kind == Kind::Grant
                      ? db_->Exec("INSERT INTO _sa_grants VALUES ('DBO', ?1, ?2, ?3, ?4)",
                                  {Value::Text(g), Value::Text(table), col, Value::Text(pr)}, e)
                      : db_->Exec(
                            "DELETE FROM _sa_grants WHERE grantee = ?1 AND table_name = ?2 AND "
                            "column_name IS ?3 AND privilege = ?4",
                            {Value::Text(g), Value::Text(table), col, Value::Text(pr)}, e);
        if (!ok) {
          Fail(r, Mapped(e), p.line);
          return false;
        }
      }
    }
  }
  return true;
}

// Turns an EXEC piece into a Call. Markers take their values from the same running position as
// RunSql does, so the statements of a batch use the bound values in the order they are written.
bool Connection::Exec(const Piece& p, std::vector<Result>& out) {
  ExecArgs ea;
  TsqlError terr;
  Result r;
  if (!ParseExec(p, ea, terr)) {
    Fail(r, FromTsql(terr), p.line);
    out.push_back(std::move(r));
    return false;
  }
  std::vector<RpcParam> args;
  for (const auto& a : ea.args) {
    if (!a.marker) {
      args.push_back({a.name, a.value, false});
      continue;
    }
    // A marker takes the batch's next bound value, as in any other statement.
    if (!params_ || paramsUsed_ >= params_->size()) {
      Fail(r, MakeMessage(137, "?"), p.line);
      out.push_back(std::move(r));
      return false;
    }
    args.push_back({a.name, (*params_)[paramsUsed_++], false});
  }
  // No outputs are asked for, since a batch has no variable that could receive them.
  return Call(ea.name, args, false, p.line, out);
}

// The direct call of a procedure, without a batch. It sets the line and the last error itself, as
// Run does for a batch, and on a dead connection it leaves results empty.
void Connection::Rpc(const std::string& name, const std::vector<RpcParam>& params,
                     std::vector<Result>& results) {
  results.clear();
  lastError_ = 0;
  line_ = 1;
  std::vector<RpcParam> args = params;
  for (auto& a : args) a.name = UpperAscii(a.name);
  if (!dead()) Call(name, args, true, 1, results);
}

// The run of one stored procedure's call (Connection::Call): its arguments bound by
// position and by name, its steps, and the output values asked for.
struct ProcAccess {
  Connection& conn;
  const Procedure& proc;
  int line;
  std::vector<Value> params;  // by the procedure's declaration

  // Arguments by position, then by name; every value bound, never written into SQL.
  bool BindArguments(const std::vector<RpcParam>& args, Result& r) {
    // Every parameter starts as NULL, and given records which were passed, since NULL may also be
    // passed on purpose.
    params.assign(proc.args.size(), Value());
    std::vector<bool> given(proc.args.size());
    size_t pos = 0;
    for (const auto& a : args) {
      // A named argument does not move the position: with "@B = 2, 1" the 1 goes to the first
      // parameter. An unknown name leaves k at the size of the list, so it meets the same 8144 as
      // one argument too many.
      size_t k = pos;
      if (!a.name.empty()) {
        k = proc.args.size();
        for (size_t j = 0; j < proc.args.size(); ++j) {
          if (proc.args[j].name == a.name) k = j;
        }
      } else {
        ++pos;
      }
      if (k >= proc.args.size()) {
        conn.Fail(r, MakeMessage(8144, proc.name), line);
        return false;
      }
      Value stored;
      // The conversion only tests that the value fits the declared type; params keeps the value as
      // it was passed.
      if (int rc = StoreValue(ArgType(k), a.value, stored)) {
        conn.Fail(r, MakeMessage(rc, TypeName(ArgType(k).code)), line);
        return false;
      }
      params[k] = a.value;
      given[k] = true;
    }
    for (size_t k = 0; k < proc.args.size(); ++k) {
      // A parameter left out is refused only when its mode and its defsup are both 0. Otherwise it
      // stays NULL.
      if (!given[k] && proc.args[k].mode == 0 && proc.args[k].defsup == 0) {
        conn.Fail(r, MakeMessage(201, proc.name, proc.args[k].name), line);
        return false;
      }
    }
    return true;
  }
  TdsType ArgType(size_t k) const {
    return TdsType{proc.args[k].datatype, proc.args[k].length, proc.args[k].precision,
                   proc.args[k].scale};
  }
  // The "@name" parameters of a step's statement, from the arguments' values.
  bool BindAll(Statement& st, Result& into) {
    for (int k = 1; k <= st.ParamCount(); ++k) {
      std::string n = UpperAscii(st.ParamName(k));
      size_t j = 0;
      while (j < proc.args.size() && proc.args[j].name != n) ++j;
      Error be;
      if (j == proc.args.size()) {
        conn.Fail(into, MakeMessage(137, n), line);
        return false;
      }
      if (!st.Bind(k, params[j], be)) {
        conn.Fail(into, conn.Mapped(be), line);
        return false;
      }
    }
    return true;
  }
  // One query of a step: its T-SQL text split, rewritten and bound.
  bool Query(const std::string& text, Result& into) {
    std::vector<Piece> ps;
    TsqlError te;
    std::string sql;
    if (!SplitBatch(text, conn.quotedIdentifier_, ps, te) || ps.size() != 1 ||
        ps[0].kind != Kind::Select || !conn.Rewrite(ps[0], {}, sql, te)) {
      // The number is still 0 when the text could be read but is not exactly one SELECT; the
      // parser then has no error of its own to pass on.
      if (te.number == 0) te = TsqlError{102, line, "Incorrect syntax in procedure " + proc.name + "."};
      conn.Fail(into, FromTsql(te), line);
      return false;
    }
    Statement st;
    Error qe;
    if (!st.Prepare(*conn.db_, sql, true, qe)) {
      conn.Fail(into, conn.Mapped(qe), line);
      return false;
    }
    return BindAll(st, into) && conn.Materialise(st, into, conn.RowLimit());
  }
  // "@P = <expr>": the argument takes the value; false (last failed) when it cannot.
  bool Set(const std::string& text, Result& last) {
    // Splits at the first equals sign: "@P = @P + 1" gives the target @P and the query "SELECT  @P
    // + 1", in which BindAll puts the present value. Without an equals sign the target is empty
    // and the step fails.
    auto eq = text.find('=');
    std::string target = UpperAscii(text.substr(0, eq == std::string::npos ? 0 : eq));
    target.erase(std::remove(target.begin(), target.end(), ' '), target.end());
    size_t j = 0;
    while (j < proc.args.size() && proc.args[j].name != target) ++j;
    Result v;
    if (eq == std::string::npos || j == proc.args.size() || !Query("SELECT " + text.substr(eq + 1), v)) {
      // The messages come over from the inner result, which is never sent, so the caller sees why
      // the step failed.
      for (auto& m : v.messages) last.messages.push_back(m);
      if (v.messages.empty()) conn.Fail(last, MakeMessage(137, target), line);
      last.failed = true;
      return false;
    }
    Value nv;
    // Only the first column of the first row counts. No row, or a NULL in it, sets the argument to
    // NULL.
    if (!v.rows.empty() && v.rows[0][0]) {
      // back from the native form to a value the next step binds
      std::string back;
      NativeToText(v.cols[0].type.code, reinterpret_cast<const uint8_t*>(v.rows[0][0]->data()),
                   v.rows[0][0]->size(), v.cols[0].type.scale, back);
      int code = v.cols[0].type.code;
      bool blob = code == kBinary || code == kVarBinary || code == kImage;
      bool chars = code == kChar || code == kVarChar || code == kText || code == kDateTime ||
                   code == kSmallDateTime;
      // Character values are never parsed as numbers, so '007' keeps its zeros. Dates also go on
      // as text, and a number that cannot be parsed falls back to its text.
      if (blob)
        nv = Value::Blob(*v.rows[0][0]);
      else if (chars || !ParseNumber(back, nv))
        nv = Value::Text(back);
    }
    params[j] = nv;
    return true;
  }
  // "<number>": the return status, when it is a 32-bit integer.
  static void Return(const std::string& text, Result& last) {
    Value n;
    // Anything else leaves the status as it was, without an error.
    if (ParseNumber(text, n) && n.type == ValueType::Integer && n.i >= INT32_MIN &&
        n.i <= INT32_MAX) {
      last.status = static_cast<int32_t>(n.i);
    }
  }
  // "<number> <severity> <text>": a message that does not end the procedure.
  void Raise(const std::string& rest, Result& last) {
    Message m;
    Value num, sev;
    auto sp1 = rest.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : rest.find(' ', sp1 + 1);
    // "50001 16 No such row" gives number 50001, severity 16 and the rest as text. The text may be
    // missing, but a step without two numbers is passed over in silence.
    if (sp1 == std::string::npos || !ParseNumber(rest.substr(0, sp1), num) ||
        !ParseNumber(
            rest.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1),
            sev)) {
      return;
    }
    m.number = static_cast<int>(num.i);
    m.severity = static_cast<int>(std::clamp<int64_t>(sev.i, 0, 25));
    m.text = sp2 == std::string::npos ? std::string() : rest.substr(sp2 + 1);
    m.proc = proc.name;
    conn.Fail(last, m, line);
    // Fail marks the result above severity 10. The mark is taken back so that the steps go on and
    // the outputs are still sent, while @@ERROR keeps the number.
    last.failed = false;
  }
  // The outputs asked for, in the procedure's order, typed as it declares them.
  void Outputs(const std::vector<RpcParam>& args, std::vector<Result>& out) const {
    Result po;
    po.params = true;
    std::vector<Cell> row;
    for (size_t k = 0; k < proc.args.size(); ++k) {
      bool asked = false;
      size_t place = 0;
      for (const auto& a : args) {
        // Unnamed arguments are counted just as BindArguments counts them, so both agree on which
        // parameter an argument belongs to. The count must move only for unnamed ones.
        if (a.name.empty() ? place++ == k : a.name == proc.args[k].name) asked = a.output;
      }
      if (!asked || proc.args[k].mode == 0) continue;
      const TdsType ty = ArgType(k);
      Value stored;
      std::string native;
      // A value that does not fit the declared type goes out as NULL and not as an error.
      if (params[k].IsNull() || StoreValue(ty, params[k], stored) != 0 ||
          NativeOf(ty, stored, native) != 0) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::move(native));
      }
      po.cols.push_back({proc.args[k].name, ty, true});
    }
    if (po.cols.empty()) return;
    po.rows.push_back(std::move(row));
    po.count = 1;
    out.push_back(std::move(po));
  }
};

// Runs a catalog procedure or a stored one and adds its results to out. The row sets come first,
// then the outputs if asked for, and last the result with the return status. True means the
// procedure was run; a step that failed is marked in the results.
bool Connection::Call(const std::string& name, const std::vector<RpcParam>& args, bool outputs,
                      int line, std::vector<Result>& out) {
  Result r;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (lower.rfind("sp_", 0) == 0) {
    std::vector<Value> values;
    for (const auto& a : args) values.push_back(a.value);
    bool known = false;
    // The catalog procedures take values by position only. With a named argument they are not
    // tried, and the name is looked up among the stored procedures.
    bool named = std::any_of(args.begin(), args.end(),
                             [](const RpcParam& a) { return !a.name.empty(); });
    if (!named && CatalogProcedure(*db_, database_, lower, values, r, known)) {
      r.hasStatus = true;
      out.push_back(std::move(r));
      return true;
    }
    // The name is a catalog procedure's but the call failed, so it must not fall through to a
    // stored one. An sp_ name that the catalog does not know does go on to the lookup below.
    if (known) {
      r.hasStatus = true;
      r.status = -6;
      if (r.messages.empty()) Fail(r, MakeMessage(8144, name), line);
      out.push_back(std::move(r));
      return false;
    }
  }
  Procedure proc;
  bool found = false;
  Error e;
  if (!Procedures().Load(*db_, "main", "DBO", UpperAscii(name), proc, found, e) || !found) {
    // Loading can fail after the procedure was found, which gives the error itself; otherwise 2812
    // says there is no such procedure.
    Fail(r, found ? Mapped(e) : MakeMessage(2812, name), line);
    out.push_back(std::move(r));
    return false;
  }
  ProcAccess run{*this, proc, line, {}};
  if (!run.BindArguments(args, r)) {
    out.push_back(std::move(r));
    return false;
  }
  // Collects the status and the messages of all steps that are not row sets, and is added once, at
  // the end.
  Result last;
  last.hasStatus = true;
  for (const auto& step : proc.steps) {
    if (step.kind == "rows") {
      Result rows;
      // A query that fails marks its own result and the next step still runs. A failed "set" ends
      // the procedure, since later steps may use the value.
      run.Query(step.text, rows);
      for (auto& m : rows.messages) m.proc = proc.name;
      out.push_back(std::move(rows));
    } else if (step.kind == "set") {
      if (!run.Set(step.text, last)) break;
    } else if (step.kind == "return") {
      ProcAccess::Return(step.text, last);
      break;
    } else if (step.kind == "raise") {
      run.Raise(step.text, last);
    }
  }
  if (outputs && !last.failed) run.Outputs(args, out);
  out.push_back(std::move(last));
  return true;
}

}  // namespace vtr::sim::tds
