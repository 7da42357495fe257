// session.h - one stand-in session over SQLite (namespace vtr::sim).
//
// A Session owns one SQLite connection: the main file (or an in-memory main), the attached files
// of the other schemas, the guards for client statements and the transaction manager.
//
// Guards: DEFENSIVE on; extensions, the FTS3 tokenizer and trusted schema off; while a client
// statement is prepared and while it runs (SQLite prepares again inside a run after a schema
// change, and VACUUM prepares its own statements there) an authorizer refuses ATTACH, DETACH,
// PRAGMA, virtual tables, transaction and savepoint statements, writes to the TEMP schema, the
// side tables "_sa_*", writes to the schemas marked read-only (SetSchemaReadOnly) and to the
// tables marked read-only (SetTableReadOnly), reads of the columns marked hidden
// (SetColumnHidden), and every function not on the session's
// allow-list. Internal SQL that a face runs from inside a client run (a function's lookup) is
// prepared and run with the guards off again, and the guards come back when it ends. A client
// statement whose first keyword is VACUUM is refused before SQLite sees it. Internal SQL binds
// its values or quotes its names; client text never reaches sqlite3_exec.
//
// Transactions: COMMIT, ROLLBACK and BEGIN only go through Commit/Rollback/BeginWrite, so
// the session always knows whether a transaction is open. With autocommit off the first write
// begins one (BEGIN IMMEDIATE: the write lock is taken there, and a second writer gets Busy
// after the busy time instead of hanging). Savepoints are opened only through Savepoint, which
// begins the transaction first and names the savepoint itself.
//
// A transaction the database ends itself: SQLite rolls back the whole transaction, not only the
// failed statement, on some failures (a full disk, an I/O error, an interrupted write). The
// session sees it when a statement fails (SQLite is back in autocommit while BeginWrite's
// transaction was open): the failure's Error says so (rolledBack), the transaction is lost
// (TransactionLost), and the next Commit rolls back whatever ran since and answers RolledBack
// with the cause, never success; Rollback ends the lost transaction quietly. So a face learns
// of it whether it asks or not, and its application never sees a COMMIT keep half its work.
//
// Busy policy: a session waits for another session's lock as SetBusyWait says (kBusyTimeoutMs
// unless changed), or asks its busy callback; no wait outlasts kBusyWaitCapMs or the statement
// deadline. The deadline (SetStatementTimeout) bounds each run of a client statement, and the
// BeginWrite that opens its transaction, and answers Timeout. Interrupt, called from any thread,
// stops the running statement with Interrupted.
//
// An in-memory main (OpenMemory) with attached files commits atomically per file, not across
// files: SQLite writes one transaction's changes to each attached WAL file separately, so a crash
// in the middle of a commit can leave one file changed and another not.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/like.h"
#include "engine/value.h"

struct sqlite3;

namespace vtr::sim {

// How long a session waits for another session's lock before Busy, unless its face says.
constexpr int kBusyTimeoutMs = 1500;
// The longest any wait lasts: a face's "wait without limit" (kBusyWaitNoLimit) ends here, so a
// single-threaded agent is never stuck behind a lock that is never given up.
constexpr int kBusyWaitCapMs = 60000;
constexpr int kBusyWaitNoLimit = -1;
// Attached files a session may have beside its main.
constexpr size_t kMaxAttached = 10;
// Tests shorten every busy wait here, and only here: no wait lasts longer than ms, the default,
// a face's own wait and the cap alike (0 restores the real times).
void SetBusyTimeoutForTests(int ms);
// The default busy wait as shortened for tests.
int BusyTimeoutMs();
// The loader's writes: every file a session of this process opens or attaches from now on is
// written with synchronous=OFF (no fsync per commit). Only for files that are remade from
// their scripts when lost, never repaired (fixture templates, stand-in databases made by
// vtrsimload); a session that serves clients keeps SQLite's default.
void SetUnsyncedWritesForLoader();
// A busy callback is asked at every retry of one wait (count 0 at the first); 0 ends the wait
// with Busy, anything else retries at once (the callback does its own waiting).
using BusyCallback = std::function<int(int count)>;

using Rows = std::vector<std::vector<Value>>;

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens path as main. create: make the file when missing (loader only); the file is opened
  // without following a symbolic link either way.
  static std::unique_ptr<Session> Open(const std::string& path, bool create, Error& err);
  // An empty in-memory main with the same guards; files are attached to it.
  static std::unique_ptr<Session> OpenMemory(Error& err);
  // Closes the connection; every later call answers Dead. Safe against Interrupt from another
  // thread; the owning thread must not be inside a call of this session.
  void Close();
  // Attaches path under schema (a validated name); the file must exist. At most kMaxAttached.
  bool Attach(const std::string& path, const std::string& schema, Error& err);
  // Detaches schema: Invalid while a transaction is open or a statement reading it is open;
  // the schema list changes only when SQLite's DETACH succeeded.
  bool Detach(const std::string& schema, Error& err);
  const std::vector<std::string>& schemas() const { return schemas_; }

  sqlite3* db() const { return db_; }

  // Internal SQL with bound arguments (one statement).
  bool Exec(const std::string& sql, const std::vector<Value>& args, Error& err);
  bool Exec(const std::string& sql, Error& err) { return Exec(sql, {}, err); }
  bool Query(const std::string& sql, const std::vector<Value>& args, Rows& rows, Error& err);

  // Functions client statements may call (upper-case names); faces add theirs.
  void AllowFunction(const std::string& name);
  void SetClientMode(bool on) { clientMode_ = on; }
  bool clientMode() const { return clientMode_; }
  bool FunctionAllowed(const char* name) const;
  // Client statements may read the schema's tables but not change them or its schema.
  void SetSchemaReadOnly(const std::string& schema);
  bool SchemaReadOnly(const char* schema) const;
  // Client statements may read the table but not write, alter, drop or index it.
  void SetTableReadOnly(const std::string& schema, const std::string& table);
  bool TableReadOnly(const char* schema, const char* table) const;
  // Client statements may not read the column at all (a select list, a condition, a view
  // over it): the statement is refused. The face's own SQL still reads it.
  void SetColumnHidden(const std::string& schema, const std::string& table,
                       const std::string& column);
  bool ColumnHidden(const char* schema, const char* table, const char* column) const;
  // LIKE of this connection follows opt from now on (the core registers its like()).
  void SetLike(const LikeOptions& opt);

  // Transactions.
  void SetAutocommit(bool on) { autocommit_ = on; }
  bool autocommit() const { return autocommit_; }
  // Whether SQLite holds a transaction open now (a lost one is not open).
  bool InTransaction() const;
  // The database rolled the transaction back on a failure; the next Commit or Rollback ends it.
  bool TransactionLost() const { return lost_; }
  bool BeginWrite(Error& err);  // BEGIN IMMEDIATE unless a transaction is open
  bool Commit(Error& err);
  bool Rollback(Error& err);
  // Savepoints inside the transaction (begun first when none is open); the session names them.
  bool Savepoint(std::string& name, Error& err);
  // Ends the savepoint and those opened after it, keeping their changes.
  bool Release(const std::string& name, Error& err);
  // Undoes the changes since the savepoint, which stays open; later ones end.
  bool RollbackTo(const std::string& name, Error& err);
  // A number that changes whenever any schema of the session changes.
  bool SchemaStamp(std::string& stamp, Error& err);

  // Busy policy: 0 = Busy at once, ms (at most kBusyWaitCapMs), kBusyWaitNoLimit = the cap.
  void SetBusyWait(int ms);
  // Replaces the wait by the callback (empty: back to the wait).
  void SetBusyCallback(BusyCallback cb);
  // Each client statement's run may last ms (0 = no deadline); past it, Timeout.
  void SetStatementTimeout(int ms) { timeoutMs_ = ms > 0 ? ms : 0; }
  // Stops the statement running now, from any thread; nothing happens when none runs.
  void Interrupt();
  // Whether a statement runs now (from any thread): an Interrupt from now on stops it.
  bool Running() const { return running_.load() > 0; }
  // The connection is lost (a kill fault): the open transaction is rolled back and every later
  // call answers Dead. No signal, no end of the process.
  void MarkDead();
  bool dead() const { return dead_ || !db_; }

  // The error of SQLite's answer rc, with Interrupted and Timeout told apart; when the failure
  // ended the open transaction, the error says so and the transaction is lost.
  Error ErrorOf(int rc);

  // Held by Statement around each run: client mode, the running count and the deadline.
  class RunScope {
   public:
    RunScope(Session& s, bool client);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    Session& s_;
    bool wasClient_;
    bool armed_ = false;
  };

 private:
  friend int SessionBusy(void*, int);
  friend int SessionProgress(void*);
  Session() = default;
  static std::unique_ptr<Session> Setup(std::unique_ptr<Session> s, bool wal, Error& err);
  int OnBusy(int count);
  bool EndSavepoint(const std::string& name, bool undo, Error& err);
  int WaitLimitMs() const;
  bool DeadlinePassed(std::chrono::steady_clock::time_point now);

  sqlite3* db_ = nullptr;
  bool clientMode_ = false;
  bool autocommit_ = false;
  bool dead_ = false;
  bool begun_ = false;     // BeginWrite's transaction is open
  bool lost_ = false;      // ... and SQLite rolled it back on a failure
  std::string lostCause_;  // that failure's text
  std::set<std::string> allowed_;
  std::set<std::string> readOnly_;        // upper case
  std::set<std::string> readOnlyTables_;  // "SCHEMA.TABLE", upper case
  std::set<std::string> hiddenColumns_;   // "SCHEMA.TABLE.COLUMN", upper case
  std::vector<std::string> schemas_;
  std::vector<std::string> savepoints_;   // open ones, oldest first
  uint64_t savepointSerial_ = 0;
  std::unique_ptr<LikeOptions> like_;

  // Busy policy and deadline.
  int busyWaitMs_ = kBusyTimeoutMs;
  BusyCallback busyCb_;
  std::chrono::steady_clock::time_point busyStart_;
  int timeoutMs_ = 0;
  int forceDeadline_ = 0;  // BeginWrite of a statement with a deadline
  bool deadlineArmed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> timedOut_{false};

  // Interrupt: the handle is published here under handleMu_, which Close takes too.
  std::mutex handleMu_;
  std::atomic<sqlite3*> live_{nullptr};
  std::atomic<int> running_{0};
  std::atomic<bool> interrupted_{false};
};

// Ends an engine-written savepoint name (opened by "SAVEPOINT name" on s): released when ok
// keeping its changes, else rolled back to and released. False when !ok or the release fails.
bool EndOwnSavepoint(Session& s, const std::string& name, bool ok, Error& err);

}  // namespace vtr::sim
