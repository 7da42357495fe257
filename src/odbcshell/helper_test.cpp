// helper_test.cpp - the helper thread through the exported entry points (linked
// statically) over the fake driver, whose execute and connect can be held on a latch:
// asynchronous polls and their results, the S1010 refusals while a request is pending, a
// finished result that waits for its poll, SQLCancel of a running and of a finished
// request, the helper thread off, non-blocking calls on the worker, and unloads with a
// request pending.
#include "odbcshell/helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "client/objects.h"
#include "driver/fake/fake_driver.h"
#include "odbcshell/dialog.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/test_folder.h"
#include "platform/testing/testkit.h"
#include "util/mutex.h"

namespace vtr {
namespace {

constexpr auto kLatchWait = std::chrono::seconds(20);  // bound of every wait on the latch
constexpr int kPollLimit = 20000;                      // polls 1 ms apart

// The latch that holds the fake driver's Execute and Connect while a test looks.
struct Latch {
  Mutex mu;
  std::condition_variable_any cv;
  bool hold VTR_GUARDED_BY(mu) = false;
  int entered VTR_GUARDED_BY(mu) = 0;
  std::thread::id connectThread VTR_GUARDED_BY(mu);
};
Latch g_latch;

std::thread::id ConnectThread() {
  MutexLock lock(g_latch.mu);
  return g_latch.connectThread;
}

void Wait() {
  MutexLock lock(g_latch.mu);
  ++g_latch.entered;
  g_latch.cv.notify_all();
  g_latch.cv.wait_for(g_latch.mu, kLatchWait,
                      []() VTR_REQUIRES(g_latch.mu) { return !g_latch.hold; });
}

ErrorCode LatchedExecute(CursorHandle cursor) {
  Wait();
  return fake_Ops()->Execute(cursor);
}
ErrorCode LatchedConnect(EnvHandle env, ConnectParams* params, ConnHandle* out) {
  {
    MutexLock lock(g_latch.mu);
    g_latch.connectThread = std::this_thread::get_id();
  }
  return fake_Ops()->Connect(env, params, out);
}

ErrorCode LatchedInit(DbEngine* engine, const SessionOps**) {
  static DriverOps ops = [] {
    DriverOps o = *fake_Ops();
    o.Execute = &LatchedExecute;
    o.Connect = &LatchedConnect;
    return o;
  }();
  engine->ops = &ops;
  return ERR_SUCCESS;
}

SQLCHAR* Sql(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    ASSERT_FALSE(dir_.empty());
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    setenv(kSettingsEnvName, (dir_ + "/vantorel.ini").c_str(), 1);
    std::ofstream(dir_ + "/odbc.ini")
        << "[src]\nDriver=Vantorel\nServerType=test\nHost=127.0.0.1\n";
    dlg_SetProvider(&boxes_);
    fake_Reset();
    fake_ScriptResult("SELECT A FROM T",
                      {{fake_Column("A", CT_INTEGER)}, {{"1"}, {"2"}, {"3"}}, -1});
    Release();
    MutexLock lock(g_latch.mu);
    g_latch.entered = 0;
    g_latch.connectThread = {};
  }
  void TearDown() override {
    Release();
    if (env_) SQLFreeEnv(env_);
    shell_Detach();
    dlg_SetProvider(nullptr);
    unsetenv(kSettingsEnvName);
    fake_Reset();
    std::system(("rm -rf " + dir_).c_str());
  }

  // Loads the driver with these [Blocking] settings and connects dbc_ (and dbc2_).
  void Load(const std::string& blocking = "HelperThread=Yes\n") {
    std::ofstream(dir_ + "/vantorel.ini") << "[Blocking]\n" << blocking;
    ASSERT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
    cli_SetDriverInit(&LatchedInit);
    for (SQLHDBC* dbc : {&dbc_, &dbc2_}) {
      ASSERT_EQ(SQLAllocConnect(env_, dbc), SQL_SUCCESS);
      ASSERT_EQ(SQLConnect(*dbc, Sql("src"), SQL_NTS, Sql("alice"), SQL_NTS, Sql("pw"), SQL_NTS),
                SQL_SUCCESS);
    }
  }
  SQLHSTMT NewStmt(SQLHDBC dbc, bool async) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocStmt(dbc, &s), SQL_SUCCESS);
    if (async) {
      EXPECT_EQ(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_SUCCESS);
    }
    return s;
  }

  static void Hold() {
    MutexLock lock(g_latch.mu);
    g_latch.hold = true;
  }
  static void Release() {
    MutexLock lock(g_latch.mu);
    g_latch.hold = false;
    g_latch.cv.notify_all();
  }
  // Waits until n calls have reached the latch.
  static bool Entered(int n) {
    MutexLock lock(g_latch.mu);
    return g_latch.cv.wait_for(g_latch.mu, kLatchWait,
                               [n]() VTR_REQUIRES(g_latch.mu) { return g_latch.entered >= n; });
  }

  // Calls f until it stops answering SQL_STILL_EXECUTING.
  template <class F>
  static SQLRETURN Poll(F f) {
    SQLRETURN rc = f();
    for (int i = 0; rc == SQL_STILL_EXECUTING && i < kPollLimit; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = f();
    }
    return rc;
  }
  static SQLRETURN ExecA(SQLHSTMT s) { return SQLExecDirect(s, Sql("SELECT A FROM T"), SQL_NTS); }

  // The first diagnostic record of a handle: "STATE text", or "" when there is none.
  static std::string Diag(SQLHDBC dbc, SQLHSTMT stmt) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(SQL_NULL_HENV, dbc, stmt, state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  static std::string State(SQLHDBC dbc, SQLHSTMT stmt) { return Diag(dbc, stmt).substr(0, 5); }

  std::string dir_;
  ScriptedDialogProvider boxes_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr, dbc2_ = nullptr;
};

// Option 4 on: the execute answers 2 at once; any async-capable function on the statement
// answers the poll (2 while it runs, then the execute's result, without fetching); the
// next fetch fetches. While it runs the connection and its other statements are refused
// with S1010, and functions that are not async-capable on the statement itself too, which
// leaves the statement in place.
TEST_F(HelperTest, AsynchronousExecuteIsPolledToItsResultAndRefusesTheRestOfItsConnection) {
  Load();
  SQLHSTMT s = NewStmt(dbc_, true);
  SQLHSTMT other = NewStmt(dbc_, false);
  SQLHSTMT elsewhere = NewStmt(dbc2_, false);
  Hold();
  EXPECT_EQ(ExecA(s), SQL_STILL_EXECUTING);
  ASSERT_TRUE(Entered(1));
  EXPECT_EQ(SQLFetch(s), SQL_STILL_EXECUTING);
  EXPECT_EQ(ExecA(other), SQL_ERROR);
  SQLCHAR name[64];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &length), SQL_ERROR);
  SQLHSTMT more = nullptr;
  EXPECT_EQ(SQLAllocStmt(dbc_, &more), SQL_ERROR);
  Release();
  EXPECT_EQ(State(nullptr, other), "S1010");
  EXPECT_EQ(State(dbc_, nullptr), "S1010");
  // The request is done but not collected: the statement still refuses the rest.
  SQLINTEGER a = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &ind), SQL_ERROR);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_ERROR);
  EXPECT_EQ(State(nullptr, s), "S1010");
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 0u);
  EXPECT_EQ(Poll([&] { return SQLFetch(s); }), SQL_SUCCESS);  // the execute's result
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 0u) << "the poll fetched";
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(Poll([&] { return SQLFetch(s); }), SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  // A statement of another connection ran beside it all along.
  EXPECT_EQ(SQLExecDirect(elsewhere, Sql("SELECT A FROM T"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(ExecA(other), SQL_SUCCESS);
}

// A failed asynchronous execute: the poll answers -1 and SQLError gives the driver's
// message alone (it stands for the statement's code); the result waits for its poll while
// a direct call runs on another connection.
TEST_F(HelperTest, FailedRequestKeepsItsDiagnosticsUntilThePollAcrossOtherCalls) {
  Load();
  SQLHSTMT s = NewStmt(dbc_, true);
  SQLHSTMT elsewhere = NewStmt(dbc2_, false);
  fake_ScriptAnswer(DriverSlot::Execute, ERR_37000, "table not found", 942);
  Hold();
  EXPECT_EQ(ExecA(s), SQL_STILL_EXECUTING);
  ASSERT_TRUE(Entered(1));
  Release();
  // Runs once the request's handler is done (it waits for the driver lock).
  SQLHSTMT probe = nullptr;
  EXPECT_EQ(SQLAllocStmt(dbc2_, &probe), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(elsewhere, Sql("SELECT A FROM T"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ExecA(s), SQL_ERROR);
  EXPECT_NE(Diag(nullptr, s).find("table not found"), std::string::npos);
  EXPECT_EQ(State(nullptr, s), "") << "no record of the driver's own after it";
  EXPECT_EQ(Poll([&] { return ExecA(s); }), SQL_SUCCESS) << "the statement is idle again";
}

// SQLCancel of a running request answers at once; the poll answers that it still runs
// until it ends, then S1008 once, its result gone, and the statement works again; of a
// finished one it takes the result back, and the next call answers S1008.
TEST_F(HelperTest, CancelTakesBackARunningOrFinishedRequest) {
  Load();
  SQLHSTMT s = NewStmt(dbc_, true);
  Hold();
  EXPECT_EQ(ExecA(s), SQL_STILL_EXECUTING);
  ASSERT_TRUE(Entered(1));
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << "while the request runs";
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << "a second cancel";
  EXPECT_EQ(SQLFetch(s), SQL_STILL_EXECUTING) << "a poll answers while the request runs";
  Release();
  EXPECT_EQ(Poll([&] { return ExecA(s); }), SQL_ERROR);
  EXPECT_EQ(State(nullptr, s), "S1008");
  EXPECT_EQ(Poll([&] { return SQLFetch(s); }), SQL_ERROR) << "the cancelled result is gone";
  EXPECT_EQ(Poll([&] { return ExecA(s); }), SQL_SUCCESS);

  // Finished, not yet collected: the cancel does not wait.
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  Hold();
  EXPECT_EQ(ExecA(s), SQL_STILL_EXECUTING);
  ASSERT_TRUE(Entered(3));
  Release();
  SQLHSTMT probe = nullptr;  // waits for the handler to be done
  EXPECT_EQ(SQLAllocStmt(dbc2_, &probe), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
  EXPECT_EQ(ExecA(s), SQL_ERROR);
  EXPECT_EQ(State(nullptr, s), "S1008");
  EXPECT_EQ(Poll([&] { return ExecA(s); }), SQL_SUCCESS);
}

// Without the helper thread option 4 is answered 01S02 and stays off, on a statement and
// on a connection; with Blocking Default = No, an async-capable connection call runs on
// the worker and returns its result.
TEST_F(HelperTest, HelperOffRunsDirectlyAndNonBlockingCallsRunOnTheWorker) {
  Load("HelperThread=No\n");
  EXPECT_FALSE(hlp_Active());
  SQLHSTMT s = NewStmt(dbc_, false);
  EXPECT_EQ(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(nullptr, s), "01S02");
  SQLULEN value = 9;
  EXPECT_EQ(SQLGetStmtOption(s, SQL_ASYNC_ENABLE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_ASYNC_ENABLE_OFF);
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON),
            SQL_SUCCESS_WITH_INFO);
  value = 9;
  EXPECT_EQ(SQLGetConnectOption(dbc_, SQL_ASYNC_ENABLE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_ASYNC_ENABLE_OFF);
  EXPECT_EQ(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF), SQL_SUCCESS);
  EXPECT_EQ(ExecA(s), SQL_SUCCESS);
  EXPECT_EQ(ConnectThread(), std::this_thread::get_id());
  EXPECT_EQ(SQLFreeEnv(env_), SQL_SUCCESS);
  env_ = nullptr;

  Load("HelperThread=Yes\nDefault=No\n");
  EXPECT_TRUE(hlp_Active());
  EXPECT_NE(ConnectThread(), std::this_thread::get_id());
  s = NewStmt(dbc_, false);
  EXPECT_EQ(ExecA(s), SQL_SUCCESS);
  SQLHDBC refused = nullptr;
  ASSERT_EQ(SQLAllocConnect(env_, &refused), SQL_SUCCESS);
  fake_ScriptAnswer(DriverSlot::Connect, ERR_08004, "bad password");
  EXPECT_EQ(SQLConnect(refused, Sql("src"), SQL_NTS, Sql("alice"), SQL_NTS, Sql("no"), SQL_NTS),
            SQL_ERROR);
}

// SQLCancel from another thread while a synchronous execute runs (helper thread off and on)
// answers at once; the running call drops its result and answers S1008 when it ends; the
// statement works again.
TEST_F(HelperTest, CancelOfARunningSynchronousCallAnswersS1008InThatCall) {
  for (const char* blocking : {"HelperThread=No\n", "HelperThread=Yes\n"}) {
    SCOPED_TRACE(blocking);
    {
      MutexLock lock(g_latch.mu);
      g_latch.entered = 0;
    }
    Load(blocking);
    SQLHSTMT s = NewStmt(dbc_, false);
    Hold();
    std::atomic<int> runRc{-99};
    std::thread runner([&] { runRc = ExecA(s); });
    ASSERT_TRUE(Entered(1));
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(runRc, -99) << "the call ended before its statement was let go";
    Release();
    runner.join();
    EXPECT_EQ(runRc, SQL_ERROR);
    EXPECT_EQ(State(nullptr, s), "S1008");
    EXPECT_EQ(SQLFetch(s), SQL_ERROR) << "the cancelled result is gone";
    EXPECT_EQ(ExecA(s), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLFreeStmt(s, SQL_DROP);
    SQLDisconnect(dbc_);
    SQLDisconnect(dbc2_);
    SQLFreeConnect(dbc_);
    SQLFreeConnect(dbc2_);
    EXPECT_EQ(SQLFreeEnv(env_), SQL_SUCCESS);
    env_ = nullptr;
  }
}

// SQLCancel of a statement while a call of another connection runs (helper thread off)
// waits for that call's lock before it closes the cursor, then closes it.
TEST_F(HelperTest, CancelWaitsForTheCallLockBeforeItClosesTheCursor) {
  Load("HelperThread=No\n");
  SQLHSTMT s = NewStmt(dbc_, false);
  ASSERT_EQ(ExecA(s), SQL_SUCCESS);  // a cursor to close
  SQLHSTMT other = NewStmt(dbc2_, false);
  Hold();
  std::atomic<int> runRc{-99};
  std::thread runner([&] { runRc = ExecA(other); });
  ASSERT_TRUE(Entered(2));  // the first execute passed the latch too
  std::atomic<pid_t> cancellerThread{0};
  std::atomic<int> cancelRc{-99};
  std::thread canceller([&] {
    cancellerThread = test::ThisThread();
    cancelRc = SQLCancel(s);
  });
  ASSERT_TRUE(test::WaitFor([&] { return cancellerThread != 0; }, 10000));
  EXPECT_TRUE(test::WaitUntilBlocked(cancellerThread, {SYS_futex}, 10000));
  EXPECT_EQ(cancelRc, -99) << "SQLCancel must not close a cursor under a running call";
  Release();
  runner.join();
  canceller.join();
  EXPECT_EQ(runRc, SQL_SUCCESS);
  EXPECT_EQ(cancelRc, SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_ERROR) << "the cursor is closed";
  EXPECT_EQ(SQLFetch(other), SQL_SUCCESS);
}

// The last SQLFreeEnv unloads with a request pending (running, then finished and not
// collected): the worker is joined and every record freed; three loads in a row.
TEST_F(HelperTest, UnloadWithARequestPendingStopsTheWorker) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      MutexLock lock(g_latch.mu);
      g_latch.entered = 0;
    }
    Load();
    SQLHSTMT s = NewStmt(dbc_, true);
    Hold();
    EXPECT_EQ(ExecA(s), SQL_STILL_EXECUTING);
    ASSERT_TRUE(Entered(1));
    // Released once this thread waits in SQLFreeEnv (on a lock or for the worker).
    const pid_t freeing = test::ThisThread();
    std::thread later([freeing] {
      EXPECT_TRUE(test::WaitUntilBlocked(freeing, {SYS_futex, SYS_poll, SYS_ppoll}, 10000));
      Release();
    });
    EXPECT_EQ(SQLFreeEnv(env_), SQL_SUCCESS);  // waits for the running handler
    env_ = nullptr;
    later.join();
    EXPECT_FALSE(shell_Attached());
    EXPECT_FALSE(hlp_Active());
  }
}

}  // namespace
}  // namespace vtr
