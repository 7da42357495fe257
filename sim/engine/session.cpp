// session.cpp - SQLite connection set-up, client guards, busy policy, interrupt and the
// transaction manager.
#include "engine/session.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/statement.h"

namespace vtr::sim {

namespace {

// Opens and guards one SQLite connection and keeps the transaction state that spans its
// statements. Both ways of opening end in Setup, which sets limits and installs the busy, progress
// and authorizer hooks with the Session as their argument. A RunScope brackets a run: it picks the
// client mode that the authorizer reads and arms the deadline that the other two hooks read.
// ErrorOf turns a result code into an Error and notices when SQLite has ended a transaction by
// itself, after which Commit refuses and rolls back what followed.
std::atomic<int> g_busyMs{0};
// Read when a connection is set up or a file attached, so connections already open keep their
// synchronous setting.
std::atomic<bool> g_unsynced{false};

// SQLite's own functions that client statements may use: none of them touches files,
// extensions or the connection.
const char* const kBuiltinFunctions[] = {
    "ABS", "AVG", "CEIL", "CEILING", "CHAR", "COALESCE", "COS", "COUNT", "EXP", "FLOOR",
    "GLOB", "GROUP_CONCAT", "HEX", "IFNULL", "INSTR", "LENGTH", "LIKE", "LN", "LOG",
    "LOG10", "LOWER", "LTRIM", "MAX", "MIN", "NULLIF", "PI", "POW", "POWER", "PRINTF",
    "QUOTE", "REPLACE", "ROUND", "RTRIM", "SIGN", "SIN", "SOUNDEX", "SQRT", "SUM", "TAN",
    "TOTAL", "TRIM", "TYPEOF", "UNICODE", "UPPER", "ACOS", "ASIN", "ATAN", "ATAN2", "COSH",
    "SINH", "TANH", "DEGREES", "RADIANS", "IIF", "SUBSTRING", "ZEROBLOB", "UNHEX"};

int Authorize(void* arg, int action, const char* a1, const char* a2, const char* dbName,
              const char*) {
  auto* s = static_cast<Session*>(arg);
  if (!s->clientMode()) return SQLITE_OK;
  auto sideTable = [](const char* t) { return t && std::strncmp(t, "_sa_", 4) == 0; };
  bool temp = dbName && std::strcmp(dbName, "temp") == 0;
  // Schemas shared by every user (a face's dictionary owner) are read-only to clients.
  auto shared = [s](const char* schema) { return schema && s->SchemaReadOnly(schema); };
  auto fixed = [s](const char* schema, const char* table) { return s->TableReadOnly(schema, table); };
  switch (action) {
    case SQLITE_PRAGMA:
      // ALTER TABLE ... ADD of a column with a CHECK or NOT NULL has SQLite read the table's
      // rows against it with quick_check on that table, which changes nothing.
      return a1 && sqlite3_stricmp(a1, "quick_check") == 0 && a2 && !sideTable(a2) && !temp
                 ? SQLITE_OK
                 : SQLITE_DENY;
    // Transactions and savepoints are denied as SQL text because begun_ and savepoints_ follow
    // only the Session's own methods; a client's COMMIT run as text would leave them out of step
    // with SQLite.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return s->FunctionAllowed(a2) ? SQLITE_OK : SQLITE_DENY;
    // SQLite reports a column wherever it is read, so a hidden one is refused in a WHERE clause as
    // well as in a select list.
    case SQLITE_READ:
      return sideTable(a1) || s->ColumnHidden(dbName, a1, a2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
      // ALTER TABLE passes the schema in a1 and the table in a2, so it cannot share the checks
      // below, which take the schema from dbName.
      if (action == SQLITE_ALTER_TABLE) {
        return sideTable(a2) || shared(a1) || fixed(a1, a2) ? SQLITE_DENY : SQLITE_OK;
      }
      // For an index a1 is the index's own name and a2 its table; the read-only rule is about the
      // table.
      if (action == SQLITE_CREATE_INDEX || action == SQLITE_DROP_INDEX) {
        if (fixed(dbName, a2)) return SQLITE_DENY;
      } else if (action != SQLITE_CREATE_TABLE && action != SQLITE_CREATE_VIEW &&
                 action != SQLITE_DROP_VIEW && fixed(dbName, a1)) {
        return SQLITE_DENY;
      }
      return temp || sideTable(a1) || shared(dbName) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void SetBusyTimeoutForTests(int ms) { g_busyMs = ms; }
void SetUnsyncedWritesForLoader() { g_unsynced = true; }
// A test value can only shorten the time-out: 0 or less leaves kBusyTimeoutMs, and a larger value
// is cut down to it.
int BusyTimeoutMs() {
  int v = g_busyMs.load();
  return v > 0 ? std::min(v, kBusyTimeoutMs) : kBusyTimeoutMs;
}

int SessionBusy(void* arg, int count) { return static_cast<Session*>(arg)->OnBusy(count); }

// A nonzero answer makes SQLite stop the statement with SQLITE_INTERRUPT. DeadlinePassed also sets
// timedOut_, by which ErrorOf later tells a time-out from an interrupt.
int SessionProgress(void* arg) {
  auto* s = static_cast<Session*>(arg);
  if (s->interrupted_.load()) return 1;
  return s->deadlineArmed_ && s->DeadlinePassed(std::chrono::steady_clock::now()) ? 1 : 0;
}

Session::~Session() { Close(); }

// live_ is cleared under the lock before the handle is closed, so an Interrupt from another thread
// either finishes first or finds null. A second call does nothing.
void Session::Close() {
  {
    std::lock_guard<std::mutex> lock(handleMu_);
    live_.store(nullptr);
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The lock is held across sqlite3_interrupt so that Close cannot free the handle in between. With
// nothing running the request is dropped and does not carry over to the next statement.
void Session::Interrupt() {
  std::lock_guard<std::mutex> lock(handleMu_);
  sqlite3* db = live_.load();
  if (!db || running_.load() == 0) return;
  interrupted_.store(true);
  sqlite3_interrupt(db);
}

std::unique_ptr<Session> Session::Open(const std::string& path, bool create, Error& err) {
  if (!create) {
    err = CheckDatabaseFile(path);
    if (!err.ok()) return nullptr;
  }
  std::unique_ptr<Session> s(new Session());
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not run
  // statements on it at once. EXRESCODE makes result codes extended, which ErrorOf has to reduce.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle that holds the message, so the error is read before
    // the Session's destructor closes it.
    err = ErrorFromSqlite(s->db_, rc);
    err.kind = ErrorKind::NoDatabase;
    return nullptr;
  }
  return Setup(std::move(s), create, err);
}

std::unique_ptr<Session> Session::OpenMemory(Error& err) {
  std::unique_ptr<Session> s(new Session());
  // ATTACH opens its files with the main's flags: no MEMORY (it would make every attached file
  // an empty in-memory one), no CREATE (a missing file is never made), NOFOLLOW as for Open.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(":memory:", &s->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    err = ErrorFromSqlite(s->db_, rc);
    err.kind = ErrorKind::NoDatabase;
    return nullptr;
  }
  return Setup(std::move(s), false, err);
}

// The hooks get the raw Session pointer, which stays valid because moving the unique_ptr does not
// move the object. On failure the Session is destroyed here and its connection closed with it.
std::unique_ptr<Session> Session::Setup(std::unique_ptr<Session> s, bool wal, Error& err) {
  sqlite3* db = s->db_;
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &ignored);
  // Views, triggers and CHECK constraints stored in a file may then call only functions marked
  // innocuous.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &ignored);
  // With both double-quoted string settings off, a misspelt "name" is an error and not silently a
  // string literal.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, &ignored);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, static_cast<int>(kMaxAttached));
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 64 * 1024 * 1024);
  sqlite3_busy_handler(db, SessionBusy, s.get());
  // Every 1000 steps: a pending interrupt or a passed deadline stops the statement.
  sqlite3_progress_handler(db, 1000, SessionProgress, s.get());
  sqlite3_set_authorizer(db, Authorize, s.get());
  if (!RegisterRtrimNocase(db) || !RegisterExactDecimal(db)) {
    err = Error::Of(ErrorKind::Internal, "collation not registered");
    return nullptr;
  }
  for (const char* f : kBuiltinFunctions) s->allowed_.insert(f);
  s->allowed_.insert(kExactReal);  // what Statement::Prepare wraps a marker in
  s->schemas_.push_back("main");
  // From here on Interrupt can reach the connection; before this it finds null and returns.
  s->live_.store(db);
  if (!s->Exec("PRAGMA foreign_keys = ON", err) || !s->Exec("PRAGMA case_sensitive_like = ON", err)) {
    return nullptr;
  }
  // Before the switch to WAL, which writes the file header.
  if (g_unsynced.load() && !s->Exec("PRAGMA main.synchronous = OFF", err)) return nullptr;
  // WAL mode is recorded in the database file, so it is set only on creation and later opens find
  // it there.
  if (wal && !s->Exec("PRAGMA journal_mode = WAL", err)) return nullptr;
  return s;
}

// No limit still means kBusyWaitCapMs, and a negative wait becomes 0, which gives up at the first
// busy answer.
void Session::SetBusyWait(int ms) {
  busyWaitMs_ = ms == kBusyWaitNoLimit ? kBusyWaitCapMs : std::clamp(ms, 0, kBusyWaitCapMs);
}

void Session::SetBusyCallback(BusyCallback cb) { busyCb_ = std::move(cb); }

// A callback decides for itself when to stop, so busyWaitMs_ is left out and only the cap bounds
// it.
int Session::WaitLimitMs() const {
  int cap = g_busyMs.load() > 0 ? std::min(g_busyMs.load(), kBusyWaitCapMs) : kBusyWaitCapMs;
  return busyCb_ ? cap : std::min(busyWaitMs_, cap);
}

// The deadline itself counts as passed. Besides answering, this records the time-out for ErrorOf.
bool Session::DeadlinePassed(std::chrono::steady_clock::time_point now) {
  if (!deadlineArmed_ || now < deadline_) return false;
  timedOut_.store(true);
  return true;
}

// Returning 0 makes SQLite give up with SQLITE_BUSY, and 1 makes it try the lock again. A count of
// 0 marks a new wait, so the clock restarts there. Interrupt, deadline and limit are checked
// before the callback, which therefore cannot extend them.
int Session::OnBusy(int count) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  if (count == 0) busyStart_ = now;
  if (interrupted_.load() || DeadlinePassed(now)) return 0;
  auto elapsed = duration_cast<milliseconds>(now - busyStart_).count();
  int limit = WaitLimitMs();
  if (elapsed >= limit) return 0;
  if (busyCb_) return busyCb_(count) != 0 ? 1 : 0;
  // Short sleeps first, as SQLite's own handler does, then 20 ms steps.
  static const int kSteps[] = {1, 2, 5, 10, 15, 20};
  steady_clock::duration step = milliseconds(count < 6 ? kSteps[count] : 20);
  // The sleep is cut to what remains. With a limit of 50 ms, the first five sleeps take at least
  // 1+2+5+10+15 = 33 ms, so the sixth lasts at most 17 ms, not 20.
  steady_clock::duration left = milliseconds(limit) - (now - busyStart_);
  if (deadlineArmed_) left = std::min(left, steady_clock::duration(deadline_ - now));
  std::this_thread::sleep_for(std::min(step, left));
  return 1;
}

// Only the outermost scope clears the flags; a nested one must not wipe out an interrupt or
// time-out meant for the whole run.
Session::RunScope::RunScope(Session& s, bool client) : s_(s), wasClient_(s.clientMode_) {
  if (s.running_.load() == 0) {
    s.interrupted_.store(false);
    s.timedOut_.store(false);
  }
  s.running_.fetch_add(1);
  s.clientMode_ = client;
  // A nested scope finds the deadline armed and leaves it, so inner statements share the outer
  // one's time. armed_ makes only the scope that set it disarm it.
  if ((client || s.forceDeadline_ > 0) && s.timeoutMs_ > 0 && !s.deadlineArmed_) {
    s.deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs_);
    s.deadlineArmed_ = armed_ = true;
  }
}

Session::RunScope::~RunScope() {
  if (armed_) s_.deadlineArmed_ = false;
  s_.clientMode_ = wasClient_;
  s_.running_.fetch_sub(1);
}

Error Session::ErrorOf(int rc) {
  Error e = ErrorFromSqlite(db_, rc);
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  int primary = rc & 0xff;
  if (timedOut_.load() && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY)) {
    e = Error::Of(ErrorKind::Timeout, "statement time-out");
  } else if (interrupted_.load() && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY)) {
    e = Error::Of(ErrorKind::Interrupted, "interrupted");
  }
  // Autocommit back on while begun_ is set means that SQLite rolled the transaction back itself.
  // lost_ remembers this, so that a later Commit does not report success for work that is gone.
  if (begun_ && db_ && sqlite3_get_autocommit(db_) != 0) {
    begun_ = false;
    lost_ = true;
    lostCause_ = e.message;
    savepoints_.clear();
    e.rolledBack = true;
  }
  return e;
}

// A failed rollback is ignored, since the session is marked dead either way.
void Session::MarkDead() {
  if (dead()) return;
  Error ignored;
  Rollback(ignored);
  dead_ = true;
}

bool Session::Attach(const std::string& path, const std::string& schema, Error& err) {
  if (!ValidName(schema)) {
    err = Error::Of(ErrorKind::Invalid, "bad schema name");
    return false;
  }
  // schemas_ also holds main, so its size is one more than the attached files. With a limit of 2,
  // main and two files give 3 > 2 and the next is refused.
  if (schemas_.size() > kMaxAttached) {
    err = Error::Of(ErrorKind::Invalid, "too many attached files");
    return false;
  }
  err = CheckDatabaseFile(path);
  if (!err.ok()) return false;
  // The path is bound; URI parameters cannot ride in on it (no "file:" prefix).
  if (!Exec("ATTACH DATABASE ?1 AS " + QuoteName(schema), {Value::Text(path)}, err)) return false;
  schemas_.push_back(schema);
  if (g_unsynced.load() && !Exec("PRAGMA " + QuoteName(schema) + ".synchronous = OFF", err)) {
    return false;
  }
  return true;
}

bool Session::Detach(const std::string& schema, Error& err) {
  // The search starts after main, which Setup puts first and which cannot be detached.
  auto it = std::find_if(schemas_.begin() + 1, schemas_.end(), [&](const std::string& n) {
    return UpperAscii(n) == UpperAscii(schema);
  });
  if (dead() || it == schemas_.end()) {
    err = Error::Of(ErrorKind::Invalid, "no such attached schema");
    return false;
  }
  // The second test catches a read still open on this schema outside an explicit transaction.
  if (InTransaction() || sqlite3_txn_state(db_, it->c_str()) != SQLITE_TXN_NONE) {
    err = Error::Of(ErrorKind::Invalid, "the schema is in use");
    return false;
  }
  if (!Exec("DETACH DATABASE " + QuoteName(*it), err)) return false;
  schemas_.erase(it);
  return true;
}

bool Session::Exec(const std::string& sql, const std::vector<Value>& args, Error& err) {
  Rows rows;
  return Query(sql, args, rows, err);
}

// SQLite numbers parameters from 1, so args[0] binds to ?1. rows is replaced only when the whole
// run succeeds.
bool Session::Query(const std::string& sql, const std::vector<Value>& args, Rows& rows,
                    Error& err) {
  Statement st;
  if (!st.Prepare(*this, sql, false, err)) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!st.Bind(static_cast<int>(i + 1), args[i], err)) return false;
  }
  if (!st.Run(err)) return false;
  rows = st.TakeRows();
  return true;
}

void Session::SetSchemaReadOnly(const std::string& schema) {
  readOnly_.insert(UpperAscii(schema));
}

bool Session::SchemaReadOnly(const char* schema) const {
  return !readOnly_.empty() && readOnly_.count(UpperAscii(schema)) != 0;
}

void Session::SetTableReadOnly(const std::string& schema, const std::string& table) {
  readOnlyTables_.insert(UpperAscii(schema) + "." + UpperAscii(table));
}

// A null schema is taken as main, and names compare without regard to ASCII case: (null, "t")
// looks up "MAIN.T".
bool Session::TableReadOnly(const char* schema, const char* table) const {
  if (readOnlyTables_.empty() || !table) return false;
  return readOnlyTables_.count(UpperAscii(schema ? schema : "main") + "." + UpperAscii(table)) != 0;
}

void Session::SetColumnHidden(const std::string& schema, const std::string& table,
                              const std::string& column) {
  hiddenColumns_.insert(UpperAscii(schema) + "." + UpperAscii(table) + "." + UpperAscii(column));
}

bool Session::ColumnHidden(const char* schema, const char* table, const char* column) const {
  if (hiddenColumns_.empty() || !table || !column) return false;
  return hiddenColumns_.count(UpperAscii(schema ? schema : "main") + "." + UpperAscii(table) +
                              "." + UpperAscii(column)) != 0;
}

// SQLite is given the address of the options on the first call. Later calls overwrite them in
// place, since a new object would leave that address dangling.
void Session::SetLike(const LikeOptions& opt) {
  if (!like_) {
    like_ = std::make_unique<LikeOptions>(opt);
    if (db_) RegisterLike(db_, like_.get());
  } else {
    *like_ = opt;
  }
}

void Session::AllowFunction(const std::string& name) { allowed_.insert(UpperAscii(name)); }

bool Session::FunctionAllowed(const char* name) const {
  return name && allowed_.count(UpperAscii(name)) != 0;
}

bool Session::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// BEGIN IMMEDIATE takes the write lock at once, so waiting for it happens here and not at the
// first write. forceDeadline_ lets the statement deadline apply to that wait although this is not
// a client statement. An open transaction is simply joined.
bool Session::BeginWrite(Error& err) {
  if (InTransaction()) return true;
  ++forceDeadline_;
  bool ok = Exec("BEGIN IMMEDIATE", err);
  --forceDeadline_;
  begun_ = ok;
  return ok;
}

bool Session::Commit(Error& err) {
  if (lost_) {
    // What ran after the loss belongs to the same transaction for the application: it goes too.
    std::string cause = lostCause_;
    // Rollback clears lostCause_, hence the copy above.
    Error ignored;
    Rollback(ignored);
    err = Error::Of(ErrorKind::RolledBack, "the transaction was rolled back: " + cause);
    err.rolledBack = true;
    return false;
  }
  if (!InTransaction()) {
    begun_ = false;
    return true;
  }
  if (!Exec("COMMIT", err)) {
    lost_ = false;  // a commit that ended the transaction has said so (err.rolledBack)
    return false;
  }
  begun_ = false;
  savepoints_.clear();
  return true;
}

// The state is cleared before ROLLBACK runs, so ErrorOf cannot take the end of this transaction
// for a loss. With no transaction open it succeeds.
bool Session::Rollback(Error& err) {
  savepoints_.clear();
  begun_ = lost_ = false;
  lostCause_.clear();
  if (!InTransaction()) return true;
  return Exec("ROLLBACK", err);
}

// BeginWrite comes first because a SAVEPOINT outside a transaction would start one, and its
// RELEASE would commit. The serial grows with each call, so names do not repeat within a session.
bool Session::Savepoint(std::string& name, Error& err) {
  if (!BeginWrite(err)) return false;
  std::string n = "sa_sp" + std::to_string(++savepointSerial_);
  if (!Exec("SAVEPOINT " + QuoteName(n), err)) return false;
  savepoints_.push_back(n);
  name = n;
  return true;
}

bool Session::Release(const std::string& name, Error& err) { return EndSavepoint(name, false, err); }

bool Session::RollbackTo(const std::string& name, Error& err) { return EndSavepoint(name, true, err); }

bool Session::EndSavepoint(const std::string& name, bool undo, Error& err) {
  // Once the transaction has ended SQLite has dropped its savepoints, so the names kept here are
  // stale.
  if (!InTransaction()) savepoints_.clear();
  auto it = std::find(savepoints_.rbegin(), savepoints_.rend(), name);
  if (it == savepoints_.rend()) {
    err = Error::Of(ErrorKind::Invalid, "no such savepoint");
    return false;
  }
  // The index from the front. With A, B, C open and B named, it is 1: rolling back keeps A and B,
  // releasing keeps only A, and C goes in both cases, as in SQLite.
  size_t at = static_cast<size_t>(savepoints_.rend() - it) - 1;
  if (!Exec((undo ? "ROLLBACK TO SAVEPOINT " : "RELEASE SAVEPOINT ") + QuoteName(name), err)) {
    return false;
  }
  savepoints_.resize(undo ? at + 1 : at);  // a savepoint rolled back to stays open
  return true;
}

// Joins each schema's version, as in "main:12;aux:3;". SQLite raises the number when a schema
// changes, so two differing stamps show a change in a schema or in the set attached.
bool Session::SchemaStamp(std::string& stamp, Error& err) {
  stamp.clear();
  for (const auto& s : schemas_) {
    Rows rows;
    if (!Query("PRAGMA " + QuoteName(s) + ".schema_version", {}, rows, err)) return false;
    if (!rows.empty() && !rows[0].empty()) stamp += s + ":" + IntegerText(rows[0][0].i) + ";";
  }
  return true;
}

// ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow. When ok is
// false err is left alone, keeping the caller's error. The name goes in unquoted and must be a
// plain identifier.
bool EndOwnSavepoint(Session& s, const std::string& name, bool ok, Error& err) {
  if (!ok) {
    Error ignored;
    s.Exec("ROLLBACK TO " + name, ignored);
    s.Exec("RELEASE " + name, ignored);
    return false;
  }
  return s.Exec("RELEASE " + name, err);
}

}  // namespace vtr::sim
