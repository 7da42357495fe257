// session_test.cpp - the session options every face builds on: busy policy and deadline,
// Interrupt from another thread, the in-memory main with Detach, internal savepoints, the face
// lock, client-read-only tables, the client guards during a run, a killed session, and a
// database the system refuses this process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/facelock.h"
#include "engine/root.h"
#include "engine/session.h"
#include "engine/statement.h"

namespace vtr::sim {
namespace {

using Clock = std::chrono::steady_clock;
// Generous bound for "does not hang": far above any wait a passing run takes, far below the
// real cap a broken shortening would wait.
constexpr auto kNoHang = std::chrono::seconds(25);

// A folder of its own for each test, removed at the end.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/vtrsim_session_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

std::unique_ptr<Session> MakeFile(const std::string& path, const char* ddl) {
  Error err;
  auto s = Session::Open(path, true, err);
  if (s && ddl && !s->Exec(ddl, err)) return nullptr;
  return s;
}

Error RunClient(Session& s, const std::string& sql, Rows* rows = nullptr) {
  Statement st;
  Error err;
  if (st.Prepare(s, sql, true, err) && st.Run(err) && rows) *rows = st.TakeRows();
  return err;
}

// A SQL function for tests: calls fn with its session each time a row passes it; answers 1.
using Hook = std::function<void()>;
void RegisterHook(Session& s, const char* name, Hook* hook) {
  sqlite3_create_function_v2(
      s.db(), name, -1, SQLITE_UTF8, hook,
      [](sqlite3_context* c, int, sqlite3_value**) {
        (*static_cast<Hook*>(sqlite3_user_data(c)))();
        sqlite3_result_int(c, 1);
      },
      nullptr, nullptr, nullptr);
  s.AllowFunction(name);
}

const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT count(*) FROM c WHERE hook(x)";

class TwoSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    a_ = MakeFile(dir_.path + "/main.db", "CREATE TABLE emp (n INTEGER)");
    ASSERT_TRUE(a_);
    Error err;
    b_ = Session::Open(dir_.path + "/main.db", false, err);
    ASSERT_TRUE(b_) << err.message;
    ASSERT_TRUE(a_->BeginWrite(err));  // a holds the write lock; b is the one that waits
  }
  void TearDown() override { SetBusyTimeoutForTests(0); }
  TempDir dir_;
  std::unique_ptr<Session> a_, b_;
};

TEST_F(TwoSessions, BusyPolicyEndsEveryWait) {
  struct Case {
    const char* what;
    int testMs;   // SetBusyTimeoutForTests
    int wait;     // SetBusyWait
    int atLeastMs;
  } cases[] = {
      // The cap first: a policy that forgot 0 would now wait the whole real cap.
      {"no wait after the cap", 0, 0, 0},
      {"shortened wait", 0, 300, 300},
      {"the cap, shortened for tests", 250, kBusyWaitNoLimit, 250},
      {"a long wait, shortened for tests", 250, 10 * kBusyWaitCapMs, 250},
  };
  for (const auto& c : cases) {
    SetBusyTimeoutForTests(c.testMs);
    b_->SetBusyWait(kBusyWaitNoLimit);
    b_->SetBusyWait(c.wait);
    Error err;
    auto t0 = Clock::now();
    EXPECT_FALSE(b_->BeginWrite(err)) << c.what;
    auto took = Clock::now() - t0;
    EXPECT_EQ(err.kind, ErrorKind::Busy) << c.what;
    EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs)) << c.what;
    EXPECT_LT(took, kNoHang) << c.what;
    EXPECT_FALSE(b_->InTransaction()) << c.what;
  }
}

TEST_F(TwoSessions, BusyCallbackIsCountedAndItsZeroEndsTheWait) {
  std::vector<int> counts;
  b_->SetBusyCallback([&](int count) {
    counts.push_back(count);
    return count < 4 ? 1 : 0;
  });
  Error err;
  EXPECT_FALSE(b_->BeginWrite(err));
  EXPECT_EQ(err.kind, ErrorKind::Busy);
  EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 4}));

  // The lock given up while the callback waits: the next retry gets it.
  counts.clear();
  b_->SetBusyCallback([&](int count) {
    counts.push_back(count);
    Error e;
    if (count == 2) {
      EXPECT_TRUE(a_->Commit(e)) << e.message;
    }
    return 1;
  });
  EXPECT_TRUE(b_->BeginWrite(err)) << err.message;
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_TRUE(b_->Rollback(err));
}

TEST_F(TwoSessions, DeadlineEndsWaitsAndLongStatementsWithTimeout) {
  SetBusyTimeoutForTests(0);  // real cap: only the deadline can end these waits in time
  b_->SetBusyWait(kBusyWaitNoLimit);
  b_->SetStatementTimeout(200);
  Hook none = [] {};
  RegisterHook(*b_, "hook", &none);
  struct Case { const char* what; std::function<Error()> run; } cases[] = {
      {"client write waiting for the lock", [&] { return RunClient(*b_, "INSERT INTO emp VALUES (2)"); }},
      {"BeginWrite of a session with a deadline", [&] {
         Error e;
         b_->BeginWrite(e);
         return e;
       }},
      {"endless query", [&] { return RunClient(*b_, kEndless); }},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    Error err = c.run();
    auto took = Clock::now() - t0;
    EXPECT_EQ(err.kind, ErrorKind::Timeout) << c.what << ": " << err.message;
    EXPECT_GE(took, std::chrono::milliseconds(200)) << c.what;
    EXPECT_LT(took, kNoHang) << c.what;
  }
  // Internal SQL has no deadline, and the next client statement starts a fresh one.
  Rows rows;
  EXPECT_EQ(RunClient(*b_, "SELECT count(*) FROM emp", &rows).kind, ErrorKind::None);
  b_->SetStatementTimeout(0);
  Error err;
  ASSERT_TRUE(a_->Commit(err));
  EXPECT_EQ(RunClient(*b_, "INSERT INTO emp VALUES (3)").kind, ErrorKind::None);
}

TEST_F(TwoSessions, InterruptEndsALockWait) {
  SetBusyTimeoutForTests(0);  // real cap: only the interrupt ends this wait in time
  b_->SetBusyWait(kBusyWaitNoLimit);
  std::atomic<bool> waiting{false};
  b_->SetBusyCallback([&](int) {
    waiting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the callback's own pause
    return 1;
  });
  std::thread other([&] {
    auto until = Clock::now() + kNoHang;
    while (!waiting.load() && Clock::now() < until) std::this_thread::yield();
    b_->Interrupt();
  });
  auto t0 = Clock::now();
  Error err = RunClient(*b_, "INSERT INTO emp VALUES (2)");
  other.join();
  EXPECT_EQ(err.kind, ErrorKind::Interrupted) << err.message;
  EXPECT_LT(Clock::now() - t0, kNoHang);
}

// Waits (bounded) for flag, set by a hook inside a running statement.
bool WaitFor(std::mutex& mu, std::condition_variable& cv, bool& flag) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, kNoHang, [&] { return flag; });
}

TEST(SimInterrupt, SecondThreadStopsARunningStatementWithoutTheFaceLock) {
  Error err;
  auto s = Session::OpenMemory(err);
  ASSERT_TRUE(s) << err.message;
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  Hook started = [&] {
    std::lock_guard<std::mutex> lock(mu);
    if (!running) {
      running = true;
      cv.notify_all();
    }
  };
  RegisterHook(*s, "hook", &started);

  // Nothing runs: an interrupt does nothing, and the next statement is not hit by it.
  s->Interrupt();
  Rows rows;
  EXPECT_EQ(RunClient(*s, "SELECT 1", &rows).kind, ErrorKind::None);

  FaceLock face;
  std::atomic<bool> lockWasHeld{false};
  std::thread other([&] {
    if (!WaitFor(mu, cv, running)) return;
    lockWasHeld = !face.try_lock();
    if (!lockWasHeld) face.unlock();
    s->Interrupt();
  });
  Error run;
  {
    std::lock_guard<FaceLock> call(face);  // the call holds the face lock while it runs
    run = RunClient(*s, kEndless);
  }
  other.join();
  EXPECT_EQ(run.kind, ErrorKind::Interrupted) << run.message;
  EXPECT_TRUE(lockWasHeld);
  EXPECT_EQ(RunClient(*s, "SELECT 2", &rows).kind, ErrorKind::None);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].i, 2);
}

TEST(SimInterrupt, InterruptAgainstAClosingSession) {
  // Two threads interrupt all through a session's life: its statements may stop, its Close and
  // the calls after it must not reach a freed handle (ASan watches the core's side).
  for (int round = 0; round < 200; ++round) {
    Error err;
    auto s = Session::OpenMemory(err);
    ASSERT_TRUE(s) << err.message;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    auto spin = [&] {
      ready.fetch_add(1);
      for (int i = 0; i < 1000000 && !stop.load(); ++i) s->Interrupt();
    };
    std::thread t1(spin), t2(spin);
    while (ready.load() < 2) std::this_thread::yield();
    Error e = RunClient(*s, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                            "LIMIT 2000) SELECT sum(x) FROM c");
    EXPECT_TRUE(e.kind == ErrorKind::None || e.kind == ErrorKind::Interrupted) << e.message;
    s->Close();
    EXPECT_EQ(RunClient(*s, "SELECT 1").kind, ErrorKind::Dead);
    stop = true;
    t1.join();
    t2.join();
  }
}

TEST(SimMemory, TenAttachedFilesAndDetachOnlyWhenNothingUsesTheSchema) {
  TempDir dir;
  for (int i = 0; i <= 10; ++i) {
    ASSERT_TRUE(MakeFile(dir.path + "/f" + std::to_string(i) + ".db",
                         "CREATE TABLE t (n INTEGER)"));
  }
  Error err;
  auto s = Session::OpenMemory(err);
  ASSERT_TRUE(s) << err.message;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s->Attach(dir.path + "/f" + std::to_string(i) + ".db", "S" + std::to_string(i), err))
        << i << ": " << err.message;
  }
  EXPECT_FALSE(s->Attach(dir.path + "/f10.db", "S10", err));
  EXPECT_EQ(err.kind, ErrorKind::Invalid);
  EXPECT_EQ(s->schemas().size(), 11u);
  ASSERT_TRUE(s->Exec("INSERT INTO S3.t VALUES (1), (2)", err)) << err.message;
  // The main is in memory: nothing was written beside the attached files.
  EXPECT_EQ(RunClient(*s, "CREATE TABLE m (a)").kind, ErrorKind::None);

  struct Case { const char* what; std::string schema; ErrorKind kind; } refused[] = {
      {"main", "main", ErrorKind::Invalid},
      {"temp", "temp", ErrorKind::Invalid},
      {"unknown", "S99", ErrorKind::Invalid},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(s->Detach(c.schema, err)) << c.what;
    EXPECT_EQ(err.kind, c.kind) << c.what;
  }
  // A statement reading the schema is open.
  Statement st;
  ASSERT_TRUE(st.Prepare(*s, "SELECT n FROM S3.t", true, err));
  st.Start();
  std::vector<Value> row;
  bool done = false;
  ASSERT_TRUE(st.Step(row, done, err));
  EXPECT_FALSE(s->Detach("S3", err));
  EXPECT_EQ(err.kind, ErrorKind::Invalid);
  EXPECT_EQ(s->schemas().size(), 11u);
  ASSERT_TRUE(st.Step(row, done, err));
  EXPECT_FALSE(st.Step(row, done, err));
  EXPECT_TRUE(done);
  // A transaction is open.
  ASSERT_TRUE(s->BeginWrite(err));
  EXPECT_FALSE(s->Detach("S3", err));
  EXPECT_EQ(err.kind, ErrorKind::Invalid);
  ASSERT_TRUE(s->Rollback(err));
  // Nothing open: detached, and its place is free for the eleventh file.
  EXPECT_TRUE(s->Detach("s3", err)) << err.message;
  EXPECT_EQ(s->schemas().size(), 10u);
  EXPECT_EQ(RunClient(*s, "SELECT n FROM S3.t").kind, ErrorKind::NoSuchTable);
  EXPECT_TRUE(s->Attach(dir.path + "/f10.db", "S10", err)) << err.message;
}

TEST(SimSavepoint, NestedRolledBackToReleasedAndOpenedOutsideATransaction) {
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE t (n INTEGER)");
  ASSERT_TRUE(s);
  Error err;
  auto count = [&] {
    Rows rows;
    return s->Query("SELECT group_concat(n) FROM (SELECT n FROM t ORDER BY n)", {}, rows, err)
               ? rows[0][0].s
               : std::string("?");
  };
  std::string a, b;
  ASSERT_FALSE(s->InTransaction());
  ASSERT_TRUE(s->Savepoint(a, err)) << err.message;
  EXPECT_TRUE(s->InTransaction());  // begun through BeginWrite, so the session knows
  ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (1)", err));
  ASSERT_TRUE(s->Savepoint(b, err));
  EXPECT_NE(a, b);
  ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (2)", err));
  ASSERT_TRUE(s->RollbackTo(b, err)) << err.message;
  EXPECT_EQ(count(), "1");
  ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (3)", err));
  ASSERT_TRUE(s->RollbackTo(b, err)) << "still open after a rollback to it";
  ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (4)", err));
  ASSERT_TRUE(s->Release(a, err));  // ends b with it
  EXPECT_FALSE(s->Release(b, err));
  EXPECT_EQ(err.kind, ErrorKind::Invalid);
  EXPECT_FALSE(s->RollbackTo("sp_from_a_client", err));
  EXPECT_TRUE(s->InTransaction());
  ASSERT_TRUE(s->Commit(err));
  EXPECT_EQ(count(), "1,4");
  // After a rollback no savepoint is left.
  ASSERT_TRUE(s->Savepoint(a, err));
  ASSERT_TRUE(s->Rollback(err));
  EXPECT_FALSE(s->Release(a, err));
  // Client text never opens one.
  EXPECT_EQ(RunClient(*s, "SAVEPOINT x").kind, ErrorKind::Denied);
  EXPECT_EQ(RunClient(*s, "RELEASE x").kind, ErrorKind::Denied);
}

TEST(SimFaceLock, ReentrantForItsOwnerOthersWait) {
  FaceLock lock;
  std::function<int(int)> handler = [&](int depth) {
    std::lock_guard<FaceLock> again(lock);  // a handler calling back into the face
    EXPECT_TRUE(lock.HeldByThisThread());
    return depth == 0 ? 0 : 1 + handler(depth - 1);
  };
  std::atomic<int> otherGot{0};
  {
    std::lock_guard<FaceLock> call(lock);
    EXPECT_EQ(handler(3), 3);
    std::thread other([&] {
      EXPECT_FALSE(lock.HeldByThisThread());
      otherGot = lock.try_lock() ? 1 : -1;
      if (otherGot == 1) lock.unlock();
    });
    other.join();
    EXPECT_TRUE(lock.HeldByThisThread());
  }
  EXPECT_EQ(otherGot.load(), -1);
  EXPECT_FALSE(lock.HeldByThisThread());
  std::thread after([&] {
    std::lock_guard<FaceLock> call(lock);
    otherGot = 2;
  });
  after.join();
  EXPECT_EQ(otherGot.load(), 2);
}

TEST(SimGuards, ClientReadOnlyTablesAreReadNotWritten) {
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE cat (n INTEGER)");
  ASSERT_TRUE(s);
  Error err;
  ASSERT_TRUE(s->Exec("CREATE TABLE own (n INTEGER)", err));
  s->SetTableReadOnly("main", "CAT");
  struct Case { const char* sql; ErrorKind kind; } cases[] = {
      {"SELECT count(*) FROM cat", ErrorKind::None},
      {"SELECT count(*) FROM main.Cat", ErrorKind::None},
      {"INSERT INTO cat VALUES (1)", ErrorKind::Denied},
      {"UPDATE cat SET n = 2", ErrorKind::Denied},
      {"DELETE FROM main.cat", ErrorKind::Denied},
      {"ALTER TABLE cat ADD COLUMN m", ErrorKind::Denied},
      {"ALTER TABLE cat RENAME TO dog", ErrorKind::Denied},
      {"CREATE INDEX ci ON cat (n)", ErrorKind::Denied},
      {"DROP TABLE cat", ErrorKind::Denied},
      {"INSERT INTO own SELECT n FROM cat", ErrorKind::None},
      {"UPDATE own SET n = (SELECT max(n) FROM cat)", ErrorKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(RunClient(*s, c.sql).kind, c.kind) << c.sql;
  EXPECT_TRUE(s->Exec("INSERT INTO cat VALUES (1)", err)) << "the face's own SQL still writes";
}

// A client's key column, in the column and in the table constraint form, INTEGER included:
// NULL given or left out is refused (a NotNull error that names a key column), nothing is
// stored, and no key appears that the client did not send. The face's own tables keep
// SQLite's rule.
TEST(SimKeys, ClientKeyColumnsAreNotNullAndNeverARowidAlias) {
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", nullptr);
  ASSERT_TRUE(s);
  const char* tables[] = {
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v INT)",
      "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INT)",
      "CREATE TABLE t (id NUMERIC(6) CONSTRAINT pk PRIMARY KEY, v INT)",
      "CREATE TABLE t (id INTEGER, v INT, PRIMARY KEY (id))",
      "CREATE TABLE IF NOT EXISTS main.t (\"Id\" integer, v INT, CONSTRAINT k PRIMARY KEY (\"ID\" ASC))",
      "CREATE TABLE t (a TEXT, id INTEGER CHECK (id > 0), v INT, PRIMARY KEY (a, id))",
  };
  for (const char* ddl : tables) {
    SCOPED_TRACE(ddl);
    ASSERT_EQ(RunClient(*s, ddl).kind, ErrorKind::None);
    const bool pair = std::string(ddl).find("(a, id)") != std::string::npos;
    const std::string cols = pair ? "(a, id, v)" : "(id, v)", one = pair ? "'x', " : "";
    for (const std::string& bad : {"INSERT INTO t " + cols + " VALUES (" + one + "NULL, 1)",
                                   std::string("INSERT INTO t (v) VALUES (2)")}) {
      Error e = RunClient(*s, bad);
      EXPECT_EQ(e.kind, ErrorKind::NotNull) << bad << ": " << e.message;
      EXPECT_TRUE(e.key) << bad;
    }
    EXPECT_EQ(RunClient(*s, "INSERT INTO t " + cols + " VALUES (" + one + "7, 3)").kind,
              ErrorKind::None);
    Rows r;
    ASSERT_EQ(RunClient(*s, "SELECT id, v FROM t", &r).kind, ErrorKind::None);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0].i, 7);
    ASSERT_EQ(RunClient(*s, "DROP TABLE t").kind, ErrorKind::None);
  }
  // A syntax error after a key column points into the client's text.
  const std::string broken = "CREATE TABLE u (id INTEGER PRIMARY KEY, v INT,, w INT)";
  Error e = RunClient(*s, broken);
  EXPECT_EQ(e.kind, ErrorKind::Syntax);
  EXPECT_EQ(e.offset, static_cast<int>(broken.find(",,") + 1)) << e.message;
  // A NULL into a NOT NULL column outside the key is no key's.
  ASSERT_EQ(RunClient(*s, "CREATE TABLE n (id INT PRIMARY KEY, v INT NOT NULL)").kind, ErrorKind::None);
  e = RunClient(*s, "INSERT INTO n VALUES (1, NULL)");
  EXPECT_EQ(e.kind, ErrorKind::NotNull);
  EXPECT_FALSE(e.key);
  // The face's own table: SQLite's rowid alias as before.
  Error err;
  ASSERT_TRUE(s->Exec("CREATE TABLE own (id INTEGER PRIMARY KEY, v INT)", err));
  ASSERT_TRUE(s->Exec("INSERT INTO own (v) VALUES (1)", err)) << err.message;
}

TEST(SimGuards, ClientStatementsCannotReadAHiddenColumn) {
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE users (id TEXT, secret TEXT)");
  ASSERT_TRUE(s);
  Error err;
  ASSERT_TRUE(s->Exec("INSERT INTO users VALUES ('ann', 'digest')", err));
  ASSERT_TRUE(s->Exec("CREATE TABLE own (t TEXT)", err));
  s->SetColumnHidden("main", "Users", "SECRET");
  struct Case { const char* sql; ErrorKind kind; } cases[] = {
      {"SELECT id FROM users", ErrorKind::None},
      {"SELECT count(*) FROM main.users", ErrorKind::None},
      {"SELECT * FROM users", ErrorKind::Denied},
      {"SELECT secret FROM users", ErrorKind::Denied},
      {"SELECT id FROM users WHERE secret LIKE 'd%'", ErrorKind::Denied},
      {"SELECT id FROM users ORDER BY secret", ErrorKind::Denied},
      {"SELECT (SELECT max(secret) FROM users)", ErrorKind::Denied},
      {"INSERT INTO own SELECT secret FROM users", ErrorKind::Denied},
      {"CREATE VIEW peek AS SELECT secret AS s FROM users", ErrorKind::None},
      {"SELECT s FROM peek", ErrorKind::Denied},
  };
  for (const auto& c : cases) EXPECT_EQ(RunClient(*s, c.sql).kind, c.kind) << c.sql;
  Rows rows;
  ASSERT_TRUE(s->Query("SELECT secret FROM users", {}, rows, err)) << "the face's own SQL reads it";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].s, "digest");
}

TEST(SimGuards, ClientStatementsKeepTheGuardsWhileTheyRun) {
  Error err;
  auto s = Session::OpenMemory(err);
  ASSERT_TRUE(s) << err.message;
  std::vector<bool> seen;
  Hook probe = [&] { seen.push_back(s->clientMode()); };
  Hook inner = [&] {
    Rows rows;
    Error e;
    seen.push_back(s->clientMode());
    EXPECT_TRUE(s->Query("SELECT probe()", {}, rows, e)) << e.message;  // internal SQL in a run
    seen.push_back(s->clientMode());
  };
  RegisterHook(*s, "probe", &probe);
  RegisterHook(*s, "nest", &inner);
  EXPECT_EQ(RunClient(*s, "SELECT nest()").kind, ErrorKind::None);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(s->clientMode());
  // Streaming: each step of a client statement runs with the guards.
  seen.clear();
  Statement st;
  ASSERT_TRUE(st.Prepare(*s, "SELECT probe() FROM (SELECT 1 UNION ALL SELECT 2)", true, err));
  st.Start();
  std::vector<Value> row;
  bool done = false;
  while (st.Step(row, done, err)) {
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

TEST(SimKill, KilledSessionRollsBackAndAnswersDead) {
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE t (n INTEGER)");
  ASSERT_TRUE(s);
  Error err;
  ASSERT_TRUE(s->BeginWrite(err));
  ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (1)", err));
  Statement open;
  ASSERT_TRUE(open.Prepare(*s, "SELECT n FROM t", true, err));
  s->MarkDead();
  EXPECT_TRUE(s->dead());
  EXPECT_FALSE(open.Run(err));
  EXPECT_EQ(err.kind, ErrorKind::Dead);
  EXPECT_EQ(RunClient(*s, "SELECT 1").kind, ErrorKind::Dead);
  EXPECT_FALSE(s->Exec("SELECT 1", err));
  EXPECT_EQ(err.kind, ErrorKind::Dead);
  auto other = Session::Open(dir.path + "/m.db", false, err);
  ASSERT_TRUE(other);
  Rows rows;
  ASSERT_TRUE(other->Query("SELECT count(*) FROM t", {}, rows, err));
  EXPECT_EQ(rows[0][0].i, 0) << "the killed session's transaction was rolled back";
  EXPECT_TRUE(other->BeginWrite(err)) << "and its lock given up";
}

// A failure on which SQLite rolls back the whole transaction, not the statement alone (a full
// disk: here the file's page bound; a write stopped by the deadline): the failure says so, the
// transaction is lost, the next commit answers RolledBack with the cause and keeps nothing of
// what ran before or after it; the session then works as before. A failure that undoes only
// its statement (a unique key) leaves the transaction and its commit alone.
TEST(SimLostTransaction, ACommitAfterTheDatabaseRolledBackAnswersRolledBack) {
  struct Case {
    const char* what;
    const char* failing;  // the statement that fails
    ErrorKind kind;
    bool ends;  // SQLite rolls the transaction back
  };
  const Case cases[] = {
      {"full", "INSERT INTO t VALUES (10 + @, zeroblob(2000))", ErrorKind::Full, true},
      {"deadline",
       "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT x, NULL FROM c WHERE x < 0",
       ErrorKind::Timeout, true},
      {"unique", "INSERT INTO t VALUES (1, NULL)", ErrorKind::Unique, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB)");
    ASSERT_TRUE(s);
    Error err;
    ASSERT_TRUE(s->Exec("PRAGMA max_page_count = 40", err)) << err.message;
    auto count = [&] {
      Rows rows;
      return s->Query("SELECT count(*) FROM t", {}, rows, err) ? rows[0][0].i : -1;
    };
    ASSERT_TRUE(s->BeginWrite(err));
    ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (1, NULL)", err));
    s->SetStatementTimeout(200);
    Error failed;
    for (int i = 0; i < 1000 && failed.ok(); ++i) {
      std::string sql = c.failing;
      if (size_t at = sql.find('@'); at != std::string::npos) sql.replace(at, 1, std::to_string(i));
      failed = RunClient(*s, sql);
    }
    s->SetStatementTimeout(0);
    EXPECT_EQ(failed.kind, c.kind) << failed.message;
    EXPECT_EQ(failed.rolledBack, c.ends);
    EXPECT_EQ(s->TransactionLost(), c.ends);
    EXPECT_EQ(count(), c.ends ? 0 : 1);
    // More work after the loss: it begins anew, and the commit ends it too.
    ASSERT_TRUE(s->BeginWrite(err));
    ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (2, NULL)", err)) << err.message;
    Error commit;
    EXPECT_EQ(s->Commit(commit), !c.ends);
    EXPECT_EQ(commit.kind, c.ends ? ErrorKind::RolledBack : ErrorKind::None);
    if (c.ends) {
      EXPECT_TRUE(commit.rolledBack);
      EXPECT_NE(commit.message.find(failed.message), std::string::npos) << commit.message;
    }
    EXPECT_FALSE(s->TransactionLost());
    EXPECT_FALSE(s->InTransaction());
    EXPECT_EQ(count(), c.ends ? 0 : 2);
    // The next transaction commits as usual.
    ASSERT_TRUE(s->BeginWrite(err));
    ASSERT_TRUE(s->Exec("INSERT INTO t VALUES (3, NULL)", err));
    EXPECT_TRUE(s->Commit(err)) << err.message;
    EXPECT_EQ(count(), c.ends ? 1 : 3);
  }
  // A rollback ends a lost transaction without a word.
  TempDir dir;
  auto s = MakeFile(dir.path + "/m.db", "CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB)");
  ASSERT_TRUE(s);
  Error err;
  ASSERT_TRUE(s->Exec("PRAGMA max_page_count = 40", err));
  ASSERT_TRUE(s->BeginWrite(err));
  Error failed;
  for (int i = 0; i < 1000 && failed.ok(); ++i)
    failed = RunClient(*s, "INSERT INTO t VALUES (" + std::to_string(i) + ", zeroblob(2000))");
  EXPECT_TRUE(failed.rolledBack) << failed.message;
  EXPECT_TRUE(s->Rollback(err));
  EXPECT_FALSE(s->TransactionLost());
  EXPECT_TRUE(s->Commit(err));
}

// A folder or file the system refuses is named as refused, never as missing: the check every
// face opens its databases through, and Session::Open and Attach behind it. Run as root, the
// refusals are a root-owned 0700 folder or 0600 file seen by an unprivileged child (root's own
// lookups bypass the modes); run as another user, modes that refuse the owner.
TEST(SimAccess, ARefusedFolderOrFileIsNamedAndAMissingFileIsMissing) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const bool root = ::geteuid() == 0;
  const std::string face = dir.path + "/ora", file = face + "/SYS.db";
  {
    Error err;
    ASSERT_TRUE(MakeDirectories(face));
    ASSERT_TRUE(Session::Open(file, true, err)) << err.message;
  }
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t faceMode, fileMode;  // as root; another user's are the owner's refusals
    std::string path, refused;  // the path opened, and the place named (empty: missing)
  } const cases[] = {
      {"folder", 0700, 0600, file, face},
      {"file", 0755, 0600, file, file},
      {"missing", 0755, 0600, face + "/NONE.db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool folderRefused = c.refused == face;
    ASSERT_EQ(::chmod(face.c_str(), root ? c.faceMode : folderRefused ? 0 : 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), root ? c.fileMode : c.refused == file ? 0 : 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      std::string said;
      Error check = CheckDatabaseFile(c.path);
      Error open;
      bool opened = Session::Open(c.path, false, open) != nullptr;
      auto memory = Session::OpenMemory(open);
      Error attach;
      bool attached = memory && memory->Attach(c.path, "X", attach);
      for (const Error* e : {&check, &open, &attach}) {
        said +=
            std::to_string(static_cast<int>(e->kind)) + "|" + e->message + "|" + e->detail + "\n";
      }
      said += opened || attached ? "opened\n" : "";
      ssize_t ignored = ::write(fds[1], said.data(), said.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      said.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string want =
        c.refused.empty()
            ? std::to_string(static_cast<int>(ErrorKind::NoDatabase)) + "|database file missing|\n"
            : std::to_string(static_cast<int>(ErrorKind::NoAccess)) + "|permission denied: " +
                  c.refused + "|" + c.refused + "\n";
    EXPECT_EQ(said, want + want + want);
  }
  ASSERT_EQ(::chmod(face.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
}

}  // namespace
}  // namespace vtr::sim
