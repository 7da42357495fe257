// odbc_app.cpp - a small ODBC application for the system tests: it runs one scenario through
// the unixODBC driver manager against a connect string and prints what it saw, one fact a
// line ("name value"), for the test to compare. The scenarios are the calls real programs
// make and where this driver once went wrong: long values fetched whole and in pieces,
// long zero-terminated parameters, options set before the connect, output parameters,
// warnings of the data source, the width of statement options, column attributes and the
// state of a cut value; asynchronous execution polled to its end, cancelled from another
// thread, and threads on separate connections side by side; scrollable cursors moved in
// every direction and changed by position, bound column-wise with buffer length 0, and over
// statements no keyset can be built for; the diagnostics of the exports' error paths; a call
// after a fetch on the same statement, the SQL types bound for parameters, and markers never
// bound; a cancel of a running statement, the asynchronous option without the helper
// thread, a process that exits connected, and the data source's own error records.
//
// Usage: odbc_app SCENARIO CONNECT-STRING {sqlite|pg}. Exit status 0 when the scenario ran
// to its end (what it printed tells whether it was right), 2 on a failure it cannot go on
// from (the diagnostics are printed).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "odbc_app_cases.h"
#include "odbc_app_session.h"

namespace {

std::string g_db;  // "sqlite" or "pg"

// A text of n copies of c, as SQL of the data source.
std::string Repeat(char c, long n) {
  if (g_db == "pg") return "repeat('" + std::string(1, c) + "', " + std::to_string(n) + ")";
  // SQLite: hex() of n/2 zero bytes is n zeros.
  return "replace(hex(zeroblob(" + std::to_string(n / 2) + ")), '0', '" + std::string(1, c) + "')";
}

bool AllOf(const char* p, size_t n, char c) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != c) return false;
  return true;
}

// Values of 1000 and 100,000 characters in a column described as VARCHAR(255) (SQLite) or
// TEXT, and one of 17 MiB: SQLFetch into a large buffer, SQLGetData in pieces, and the cut
// at the long-cell bound with its warning.
void LongValues(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table lv");
  db.Exec(g_db == "pg" ? "create table lv (id integer, t text)"
                       : "create table lv (id integer, t varchar(255))");
  db.Exec("insert into lv values (1, " + Repeat('a', 1000) + ")");
  db.Exec("insert into lv values (2, " + Repeat('b', 100000) + ")");
  db.Exec("insert into lv values (3, " + Repeat('c', 17825792) + ")");

  const size_t big = 18u << 20;
  std::vector<char> buffer(big + 1);
  SQLLEN ind = 0;
  // The two that fit the long-cell bound, then the one beyond it on its own.
  for (const char* sql : {"select id, t from lv where id < 3 order by id",
                          "select id, t from lv where id = 3"}) {
    SQLHSTMT s = db.Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, "select");
    SQLINTEGER id = 0;
    SQLLEN idInd = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idInd);
    SQLBindCol(s, 2, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind);
    for (;;) {
      SQLRETURN rc = SQLFetch(s);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Must(rc, SQL_HANDLE_STMT, s, "SQLFetch");
      char c = id == 1 ? 'a' : id == 2 ? 'b' : 'c';
      size_t got = std::strlen(buffer.data());
      std::printf("fetch %d rc=%d length=%ld whole=%d\n", static_cast<int>(id),
                  static_cast<int>(rc), static_cast<long>(ind),
                  got == static_cast<size_t>(ind) && AllOf(buffer.data(), got, c));
      if (rc == SQL_SUCCESS_WITH_INFO) PrintDiag(SQL_HANDLE_STMT, s);
    }
    SQLFreeStmt(s, SQL_DROP);
  }

  // The same values by SQLGetData in pieces of 4096 bytes.
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select t from lv where id < 3 order by id", SQL_NTS),
       SQL_HANDLE_STMT, s, "select");
  for (int row = 1; SQLFetch(s) == SQL_SUCCESS; ++row) {
    char piece[4096];
    size_t total = 0;
    int pieces = 0;
    bool same = true;
    SQLRETURN rc;
    long first = 0;
    while ((rc = SQLGetData(s, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) Must(rc, SQL_HANDLE_STMT, s, "SQLGetData");
      if (pieces == 0) first = static_cast<long>(ind);
      size_t n = std::strlen(piece);
      same = same && AllOf(piece, n, row == 1 ? 'a' : 'b');
      total += n;
      ++pieces;
      if (rc == SQL_SUCCESS) break;
    }
    std::printf("getdata %d total=%zu pieces=%d first=%ld same=%d\n", row, total, pieces, first,
                same);
  }
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table lv");
}

// A 23-digit number bound as a zero-terminated text with buffer length 0 and a column size
// of 20, and a long text bound the same way.
void LongParams(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table lp");
  db.Exec(g_db == "pg" ? "create table lp (n numeric(30), t text)"
                       : "create table lp (n varchar(20), t varchar(10))");
  SQLHSTMT s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"insert into lp values (?, ?)", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare");
  char number[] = "12345678901234567890123";
  std::string text(5000, 'z');
  SQLLEN nts1 = SQL_NTS, nts2 = SQL_NTS;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 20, 0, number, 0, &nts1),
       SQL_HANDLE_STMT, s, "bind 1");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text.data(), 0,
                        &nts2),
       SQL_HANDLE_STMT, s, "bind 2");
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select n, t from lp", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  char n[64] = {};
  std::vector<char> t(8000);
  SQLLEN ind = 0;
  SQLGetData(s, 1, SQL_C_CHAR, n, sizeof n, &ind);
  std::printf("number %s\n", n);
  SQLGetData(s, 2, SQL_C_CHAR, t.data(), static_cast<SQLLEN>(t.size()), &ind);
  std::printf("text length=%ld\n", static_cast<long>(ind));
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table lp");
}

// Autocommit switched off before SQLDriverConnect: a rollback undoes the insert.
void AutocommitBeforeConnect(const char* connect) {
  {
    Session setup(connect, 2);
    setup.Try("drop table ac");
    setup.Exec("create table ac (x integer)");
  }
  {
    Session db(connect, 2, true);
    SQLUINTEGER on = 99;
    SQLGetConnectOption(db.dbc, SQL_AUTOCOMMIT, &on);
    std::printf("autocommit %u\n", static_cast<unsigned>(on));
    db.Exec("insert into ac values (1)");
    Must(SQLTransact(db.env, db.dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, db.dbc, "rollback");
  }
  Session check(connect, 2);
  SQLHSTMT s = check.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select count(*) from ac", SQL_NTS), SQL_HANDLE_STMT, s,
       "count");
  SQLINTEGER count = -1;
  SQLLEN ind = 0;
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  SQLGetData(s, 1, SQL_C_SLONG, &count, 0, &ind);
  std::printf("rows after rollback %d\n", static_cast<int>(count));
  SQLFreeStmt(s, SQL_DROP);
  check.Exec("drop table ac");
}

// {? = call f(?)} with an output and an input parameter (PostgreSQL), and an input-output
// parameter whose value reaches the database and comes back.
void OutputParams(const char* connect) {
  Session db(connect, 2);
  if (g_db == "pg") {
    db.Exec("create or replace function vtr_twice(x integer) returns integer as "
            "'select 2 * x' language sql");
    SQLHSTMT s = db.Stmt();
    SQLINTEGER result = -1, in = 21;
    SQLLEN resultInd = 0, inInd = 0;
    Must(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0,
                          &resultInd),
         SQL_HANDLE_STMT, s, "bind result");
    Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd),
         SQL_HANDLE_STMT, s, "bind input");
    Must(SQLExecDirect(s, (SQLCHAR*)"{? = call vtr_twice(?)}", SQL_NTS), SQL_HANDLE_STMT, s,
         "call");
    std::printf("result %d indicator %ld\n", static_cast<int>(result),
                static_cast<long>(resultInd));
    // A text result into a character buffer.
    SQLFreeStmt(s, SQL_DROP);
    db.Exec("create or replace function vtr_hello(x varchar) returns varchar as "
            "'select ''hello '' || x' language sql");
    s = db.Stmt();
    char text[32] = "unchanged";
    char name[] = "world";
    SQLLEN textInd = 0, nameInd = SQL_NTS;
    SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text, sizeof text,
                     &textInd);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, name, 0, &nameInd);
    Must(SQLExecDirect(s, (SQLCHAR*)"{? = call vtr_hello(?)}", SQL_NTS), SQL_HANDLE_STMT, s,
         "call text");
    std::printf("text [%s] indicator %ld\n", text, static_cast<long>(textInd));
    SQLFreeStmt(s, SQL_DROP);
    db.Exec("drop function vtr_twice(integer)");
    db.Exec("drop function vtr_hello(varchar)");
  }
  // Input-output: the value goes in; the buffer holds the value the data source leaves.
  db.Try("drop table io");
  db.Exec("create table io (x integer)");
  SQLHSTMT s = db.Stmt();
  SQLINTEGER v = 77;
  SQLLEN vInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0,
                        &vInd),
       SQL_HANDLE_STMT, s, "bind in-out");
  Must(SQLExecDirect(s, (SQLCHAR*)"insert into io values (?)", SQL_NTS), SQL_HANDLE_STMT, s,
       "insert");
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select x from io", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  SQLINTEGER x = 0;
  SQLLEN ind = 0;
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  SQLGetData(s, 1, SQL_C_SLONG, &x, 0, &ind);
  std::printf("inout stored %d buffer %d\n", static_cast<int>(x), static_cast<int>(v));
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table io");
}

// A PostgreSQL NOTICE: the execute answers 1 and the notice is a diagnostic.
void Notice(const char* connect) {
  Session db(connect, 3);
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = SQLExecDirect(
      s, (SQLCHAR*)"do $$ begin raise notice 'vtr notice %', 42; end $$", SQL_NTS);
  std::printf("execute rc=%d\n", static_cast<int>(rc));
  PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
}

// Statement options read by an ODBC 3 application into 4-byte variables, and by an ODBC 2
// one into 8-byte ones where the option is a size.
void OptionWidths(const char* connect) {
  {
    Session db(connect, 3);
    SQLHSTMT s = db.Stmt();
    struct {
      SQLUINTEGER value;
      SQLUINTEGER guard;
    } out;
    const SQLINTEGER attrs[] = {SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY, SQL_ATTR_NOSCAN,
                                SQL_ATTR_QUERY_TIMEOUT, SQL_ATTR_RETRIEVE_DATA};
    for (SQLINTEGER a : attrs) {
      out.value = 0xA5A5A5A5u;
      out.guard = 0x5A5A5A5Au;
      SQLRETURN rc = SQLGetStmtAttr(s, a, &out.value, 0, nullptr);
      std::printf("attr %d rc=%d value=%u guard=%s\n", static_cast<int>(a), static_cast<int>(rc),
                  static_cast<unsigned>(out.value), out.guard == 0x5A5A5A5Au ? "kept" : "overwritten");
    }
    SQLFreeStmt(s, SQL_DROP);
  }
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3);
  SQLULEN size = ~SQLULEN{0};
  SQLGetStmtOption(s, SQL_ROWSET_SIZE, &size);
  std::printf("rowset size %llu\n", static_cast<unsigned long long>(size));
  SQLFreeStmt(s, SQL_DROP);
}

// SQLColAttributes with a descriptor type the driver does not know.
void ColumnAttributes(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select 1", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  SQLLEN number = 0;
  SQLRETURN rc = SQLColAttributes(s, 1, 1234, nullptr, 0, nullptr, &number);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[256];
  SQLSMALLINT length = 0;
  SQLError(db.env, db.dbc, s, state, &native, text, sizeof text, &length);
  std::printf("colattributes 1234 rc=%d state=%s\n", static_cast<int>(rc), state);
  rc = SQLColAttributes(s, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number);
  std::printf("colattributes type rc=%d\n", static_cast<int>(rc));
  SQLFreeStmt(s, SQL_DROP);
}

// A value cut to the application's buffer: the state an ODBC 3 and an ODBC 2 application see.
void CutState(const char* connect) {
  for (int version : {3, 2}) {
    Session db(connect, version);
    SQLHSTMT s = db.Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)"select 'a text longer than ten'", SQL_NTS), SQL_HANDLE_STMT,
         s, "select");
    char small[10];
    SQLLEN ind = 0;
    SQLBindCol(s, 1, SQL_C_CHAR, small, sizeof small, &ind);
    SQLRETURN rc = SQLFetch(s);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[256];
    SQLSMALLINT length = 0;
    if (version == 3)
      SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length);
    else
      SQLError(db.env, db.dbc, s, state, &native, text, sizeof text, &length);
    std::printf("odbc%d cut rc=%d state=%s length=%ld\n", version, static_cast<int>(rc), state,
                static_cast<long>(ind));
    SQLFreeStmt(s, SQL_DROP);
  }
}

// A large-object parameter (PostgreSQL: a column of the type "lo") inserted as bytes.
void LargeObjectParam(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table lob");
  db.Exec("create table lob (id integer, data lo)");
  SQLHSTMT s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"insert into lob values (1, ?)", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare");
  unsigned char bytes[300];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i);
  SQLLEN n = sizeof bytes;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, sizeof bytes, 0,
                        bytes, sizeof bytes, &n),
       SQL_HANDLE_STMT, s, "bind");
  SQLRETURN rc = SQLExecute(s);
  std::printf("insert lo rc=%d\n", static_cast<int>(rc));
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select data from lob", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  unsigned char back[400];
  SQLLEN ind = 0;
  if (SQLFetch(s) == SQL_SUCCESS) {
    SQLGetData(s, 1, SQL_C_BINARY, back, sizeof back, &ind);
    std::printf("lo length=%ld same=%d\n", static_cast<long>(ind),
                ind == n && std::memcmp(back, bytes, sizeof bytes) == 0);
  }
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table lob");
}

constexpr int kPollLimit = 30000;  // polls of one call (1 ms apart), so no loop is endless
// How long a wait for an event of another thread lasts at most before the scenario gives up
// (it prints what did not come and ends with status 3).
constexpr auto kEventWait = std::chrono::seconds(20);

// The statements the scenarios hold in PostgreSQL: each waits for an advisory lock that a
// direct connection (the PostgreSQL driver without the tiers) holds until the scenario lets
// it go, so nothing depends on how long a statement takes.
constexpr const char* kHeldStatement = "select 42 from (select pg_advisory_xact_lock(5901)) held";
constexpr const char* kHeldCancelled = "select 5 from (select pg_advisory_xact_lock(5902)) held";

// The data source behind the tiers' PostgreSQL one, reached through its own driver.
std::string DirectConnect(const char* connect) {
  std::string direct = connect;
  size_t at = direct.find("DSN=vtrpg");
  if (at != std::string::npos) direct.replace(at, 9, "DSN=pgsrc");
  return direct;
}

// The advisory lock a statement waits for, held on a direct connection.
struct LockHolder {
  Session db;
  int key;
  LockHolder(const char* connect, int k) : db(DirectConnect(connect).c_str(), 3), key(k) {
    db.Exec("select pg_advisory_lock(" + std::to_string(key) + ")");
  }
  void Release() { db.Exec("select pg_advisory_unlock(" + std::to_string(key) + ")"); }
  // Waits until a statement of another session waits for the lock in the database.
  bool Waited() {
    const std::string sql =
        "select count(*) from pg_locks where locktype = 'advisory' and not granted and objid = " +
        std::to_string(key);
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < until) {
      SQLHSTMT s = db.Stmt();
      long n = -1;
      if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
          SQL_SUCCEEDED(SQLFetch(s))) {
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind);
        n = v;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      if (n > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// Waits until done() holds, at most kEventWait; on a time-out prints what is missing and
// ends the program (a call that should have answered is still blocked).
template <class F>
void AwaitOrQuit(F done, const char* missing) {
  const auto until = std::chrono::steady_clock::now() + kEventWait;
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (done()) return;
  std::printf("missing: %s\n", missing);
  std::fflush(stdout);
  std::_Exit(3);
}

// SQLCancel of s on a thread of its own: its answer, once it came (the program ends when it
// does not come within kEventWait: the cancel waits for the call it is to cancel).
int CancelFromAnotherThread(SQLHSTMT s) {
  std::atomic<int> rc{-99};
  std::atomic<bool> answered{false};
  std::thread canceller([&] {
    rc = SQLCancel(s);
    answered = true;
  });
  AwaitOrQuit([&] { return answered.load(); }, "cancel answered while the statement runs");
  canceller.join();
  return rc;
}

// Calls f until it stops answering SQL_STILL_EXECUTING; *polls counts the calls that did.
template <class F>
SQLRETURN Poll(F f, int* polls) {
  SQLRETURN rc = f();
  *polls = 0;
  while (rc == SQL_STILL_EXECUTING && *polls < kPollLimit) {
    ++*polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = f();
  }
  return rc;
}

// The first column of the statement's single row as a number (-1 when there is none).
long FetchNumber(SQLHSTMT s) {
  int polls = 0;
  SQLRETURN rc = Poll([&] { return SQLFetch(s); }, &polls);
  if (!SQL_SUCCEEDED(rc)) return -1;
  SQLINTEGER value = -1;
  SQLLEN ind = 0;
  rc = Poll([&] { return SQLGetData(s, 1, SQL_C_SLONG, &value, 0, &ind); }, &polls);
  return SQL_SUCCEEDED(rc) ? value : -1;
}

// Several threads, each on its own connection, run numbered queries and check every answer;
// connected (when given) counts the threads that have connected.
void SideBySide(const char* connect, int threads, int rounds,
                std::atomic<int>* connected = nullptr) {
  std::vector<std::thread> pool;
  std::vector<int> right(threads, 0);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Session db(connect, 2);
      SQLHSTMT s = db.Stmt();
      if (connected) ++*connected;
      for (int i = 0; i < rounds; ++i) {
        const long want = 1000L * (t + 1) + i;
        std::string sql = "select " + std::to_string(want);
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) break;
        if (FetchNumber(s) == want) ++right[t];
        SQLFreeStmt(s, SQL_CLOSE);
      }
      SQLFreeStmt(s, SQL_DROP);
    });
  }
  for (std::thread& t : pool) t.join();
  for (int t = 0; t < threads; ++t) std::printf("thread %d right %d\n", t, right[t]);
}

// SQL_ASYNC_ENABLE: a statement held in the database (PostgreSQL) polled while another
// thread queries its own connection; what the same connection's other handles get
// meanwhile; a running statement cancelled from another thread, whose poll then ends with
// S1008, and the connection goes on.
void Async(const char* connect) {
  const bool pg = g_db == "pg";
  std::unique_ptr<LockHolder> holder;
  if (pg) holder = std::make_unique<LockHolder>(connect, 5901);
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLHSTMT other = db.Stmt();
  SQLRETURN rc = SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  std::printf("async option %d\n", static_cast<int>(rc));
  const char* slow = pg ? kHeldStatement : "select 42";

  // Polled while a second thread runs queries on a connection of its own. It connects
  // first: the driver manager holds its process-wide lock through a connect (a connection's
  // threading level is not known before it), which would wait for the driver while the held
  // request runs, and the lock holder's calls with it.
  std::atomic<int> connected{0};
  std::thread beside([&] { SideBySide(connect, 1, 20, &connected); });
  AwaitOrQuit([&] { return connected > 0; }, "the second thread connected");
  SQLRETURN first = SQLExecDirect(s, (SQLCHAR*)slow, SQL_NTS);
  std::printf("first %d\n", static_cast<int>(first));
  int polls = 0;
  rc = first;
  SQLRETURN otherRc = SQL_SUCCESS;
  if (pg && rc == SQL_STILL_EXECUTING) {
    // Held: the poll answers that it still runs. Then the lock goes, and another statement
    // of the connection is refused until the request has been polled (the driver manager
    // reads a refusal's diagnostic at once, and SQLError waits for the driver's lock, which
    // the running request holds: so not while it is held).
    rc = SQLExecDirect(s, (SQLCHAR*)slow, SQL_NTS);
    std::printf("polled %s\n", rc == SQL_STILL_EXECUTING ? "yes" : "no");
    holder->Release();
    otherRc = SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS);
  }
  if (rc == SQL_STILL_EXECUTING)
    rc = Poll([&] { return SQLExecDirect(s, (SQLCHAR*)slow, SQL_NTS); }, &polls);
  std::printf("final %d\n", static_cast<int>(rc));
  if (pg)
    std::printf("other statement %d %s\n", static_cast<int>(otherRc),
                FirstState(SQL_HANDLE_STMT, other).c_str());
  std::printf("value %ld\n", FetchNumber(s));
  SQLFreeStmt(s, SQL_CLOSE);
  beside.join();

  if (!pg) return;
  // Cancelled from another thread while it waits in the database; the lock is let go once
  // the cancel has answered, and the poll then answers the cancel.
  LockHolder second(connect, 5902);
  rc = SQLExecDirect(s, (SQLCHAR*)kHeldCancelled, SQL_NTS);
  std::printf("held %d\n", static_cast<int>(rc));
  std::printf("waits in the database %s\n", second.Waited() ? "yes" : "no");
  const int cancelRc = CancelFromAnotherThread(s);
  std::printf("cancel returned %d\n", cancelRc);
  second.Release();
  if (rc == SQL_STILL_EXECUTING)
    rc = Poll([&] { return SQLExecDirect(s, (SQLCHAR*)kHeldCancelled, SQL_NTS); }, &polls);
  std::printf("cancelled %d %s\n", static_cast<int>(rc), FirstState(SQL_HANDLE_STMT, s).c_str());
  // The same statement and connection go on.
  Must(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF), SQL_HANDLE_STMT, s,
       "SQLSetStmtOption(ASYNC_ENABLE off)");
  SQLFreeStmt(s, SQL_CLOSE);
  Must(SQLExecDirect(s, (SQLCHAR*)"select 7", SQL_NTS), SQL_HANDLE_STMT, s, "select 7");
  std::printf("after cancel %ld\n", FetchNumber(s));
  SQLFreeStmt(s, SQL_DROP);
  SQLFreeStmt(other, SQL_DROP);
}

// SQLCancel from a second thread while a synchronous SQLExecDirect waits in the database
// (PostgreSQL): the cancel answers at once, and the running call ends with S1008 when the
// statement ends; the statement goes on.
void SyncCancel(const char* connect) {
  LockHolder holder(connect, 5902);
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  std::atomic<int> runRc{-99};
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    runRc = SQLExecDirect(s, (SQLCHAR*)kHeldCancelled, SQL_NTS);
    ended = true;
  });
  std::printf("waits in the database %s\n", holder.Waited() ? "yes" : "no");
  const int cancelRc = CancelFromAnotherThread(s);
  std::printf("cancel returned %d while running %s\n", cancelRc, ended ? "no" : "yes");
  if (cancelRc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
  holder.Release();
  runner.join();
  std::printf("cancelled %d %s\n", runRc.load(), FirstState(SQL_HANDLE_STMT, s).c_str());
  SQLRETURN rc = SQLFetch(s);
  std::printf("fetch after cancel %d %s\n", static_cast<int>(rc),
              FirstState(SQL_HANDLE_STMT, s).c_str());
  SQLFreeStmt(s, SQL_CLOSE);
  Must(SQLExecDirect(s, (SQLCHAR*)"select 7", SQL_NTS), SQL_HANDLE_STMT, s, "select 7");
  std::printf("after cancel %ld\n", FetchNumber(s));
  SQLFreeStmt(s, SQL_DROP);
}

// SQL_ASYNC_ENABLE asked on, on a statement and on a connection: what the set answers and
// what the option then reads.
void AsyncOption(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  std::string state = rc == SQL_SUCCESS ? "-" : FirstState(SQL_HANDLE_STMT, s);
  SQLULEN value = 99;
  SQLGetStmtOption(s, SQL_ASYNC_ENABLE, &value);
  std::printf("statement async rc=%d %s reads %lu\n", static_cast<int>(rc), state.c_str(),
              static_cast<unsigned long>(value));
  rc = SQLSetConnectOption(db.dbc, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  state = rc == SQL_SUCCESS ? "-" : FirstState(SQL_HANDLE_DBC, db.dbc);
  value = 99;
  SQLGetConnectOption(db.dbc, SQL_ASYNC_ENABLE, &value);
  std::printf("connection async rc=%d %s reads %lu\n", static_cast<int>(rc), state.c_str(),
              static_cast<unsigned long>(value));
  // The statement runs and answers (polled, when the driver took the option).
  int polls = 0;
  Must(Poll([&] { return SQLExecDirect(s, (SQLCHAR*)"select 42", SQL_NTS); }, &polls),
       SQL_HANDLE_STMT, s, "select 42");
  std::printf("value %ld\n", FetchNumber(s));
  SQLFreeStmt(s, SQL_DROP);
}

// The process ends by exit() while connected: with nothing pending ("connected"), and with
// an asynchronous fetch the helper thread is running ("pending", not polled).
void ExitConnected(const char* connect, bool pending) {
  // Not a Session: nothing is freed or disconnected before exit().
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  Must(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect, SQL_NTS, nullptr, 0, nullptr,
                        SQL_DRIVER_NOPROMPT),
       SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  SQLHSTMT s = SQL_NULL_HSTMT;
  Must(SQLAllocStmt(dbc, &s), SQL_HANDLE_DBC, dbc, "SQLAllocStmt");
  if (pending) {
    Must(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_HANDLE_STMT, s,
         "SQLSetStmtOption(ASYNC_ENABLE)");
    const std::string sql = g_db == "pg" ? "select g from generate_series(1, 20000) g"
                                         : "with recursive g(n) as (select 1 union all select "
                                           "n + 1 from g where n < 20000) select n from g";
    int polls = 0;
    Must(Poll([&] { return SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS); }, &polls),
         SQL_HANDLE_STMT, s, "select");
    // Bound for the helper thread's fetch, which may still be writing while exit() runs:
    // the buffer lives as long as the process.
    static SQLINTEGER rows[500];
    SQLBindCol(s, 1, SQL_C_SLONG, rows, sizeof rows[0], nullptr);
    SQLSetStmtOption(s, SQL_ROWSET_SIZE, 500);
    SQLRETURN rc = SQLFetch(s);
    std::printf("fetch %s\n", rc == SQL_STILL_EXECUTING || SQL_SUCCEEDED(rc) ? "handed" : "failed");
  } else {
    Must(SQLExecDirect(s, (SQLCHAR*)"select 1", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  }
  std::printf("exiting\n");
  std::fflush(stdout);
  std::exit(0);
}
void ExitIdle(const char* connect) {
  ExitConnected(connect, false);
}
void ExitPending(const char* connect) {
  ExitConnected(connect, true);
}

// The diagnostic records of a failed call, "STATE STATE ..." ("-" when none).
std::string States(SQLSMALLINT type, SQLHANDLE h) {
  std::string states;
  EachDiag(type, h, [&](const char* state, const char*) {
    states += (states.empty() ? "" : " ") + std::string(state);
  });
  return states.empty() ? "-" : states;
}

// The data source's errors as the application reads them: a syntax error and a missing
// table (each with its records alone), and on PostgreSQL a prepared statement whose
// connection the server ends while SQLExecute runs.
void ServerRecords(const char* connect) {
  Session db(connect, 3);
  for (const char* sql : {"selec 1", "select * from no_such_table"}) {
    SQLHSTMT s = db.Stmt();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
    std::printf("records [%s] rc=%d %s\n", sql, static_cast<int>(rc),
                States(SQL_HANDLE_STMT, s).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  if (g_db != "pg") return;
  // The server ends the connection while the statement waits in it for a lock.
  LockHolder holder(connect, 5903);
  SQLHSTMT s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"select 1 from (select pg_advisory_xact_lock(5903)) held", SQL_NTS),
       SQL_HANDLE_STMT, s, "prepare");
  std::thread terminator([&] {
    if (holder.Waited())
      holder.db.Exec("select pg_terminate_backend(pid, 20000) from pg_locks where locktype = "
                     "'advisory' and not granted and objid = 5903");
  });
  SQLRETURN rc = SQLExecute(s);
  terminator.join();
  std::printf("lost link rc=%d %s\n", static_cast<int>(rc), States(SQL_HANDLE_STMT, s).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void Threads(const char* connect) {
  SideBySide(connect, 4, 25);
}

// The state of the last diagnostic of a statement ("-" when none).
std::string LastState(SQLHSTMT s) {
  std::string state = "-";
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR st[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, st, &native, text, sizeof text, &length)))
      break;
    state = reinterpret_cast<char*>(st);
  }
  return state;
}

// A keyset-driven cursor scrolled in every direction with SQLExtendedFetch, bound
// column-wise with sentinels after the arrays, then row-wise with the bookmark column;
// SQLSetPos positions, updates, deletes, refreshes and adds; the table is read back; what
// the driver must refuse is printed with its SQLSTATE; SQLFetchScroll of an ODBC 3
// application arrives as a block fetch too.
void Scroll(const char* connect) {
  constexpr int kRows = 5;
  Session db(connect, 2);
  db.Try("drop table sc");
  db.Exec("create table sc (k integer primary key, a varchar(20))");
  for (int k = 1; k <= 12; ++k)
    db.Exec("insert into sc values (" + std::to_string(k) + ", 'r" + std::to_string(k) + "')");
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s, "concurrency");
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, kRows), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)"select k, a from sc order by k", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  SQLINTEGER keys[kRows + 1];
  SQLLEN keyLengths[kRows + 1];
  char texts[kRows + 1][21];
  SQLLEN textLengths[kRows + 1];
  SQLUSMALLINT statuses[kRows + 1];
  keyLengths[kRows] = textLengths[kRows] = 0x5EE7;
  statuses[kRows] = 0x5EE7;
  keys[kRows] = 0x5EE7;
  SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
  SQLBindCol(s, 2, SQL_C_CHAR, texts, sizeof texts[0], textLengths);
  auto show = [&](const char* name, SQLRETURN rc, SQLULEN n) {
    std::string line = std::string(name) + " rc=" + std::to_string(rc);
    if (SQL_SUCCEEDED(rc)) {
      line += " n=" + std::to_string(n) + " k=";
      for (SQLULEN i = 0; i < n; ++i) line += (i ? "," : "") + std::to_string(keys[i]);
      line += " st=";
      for (int i = 0; i < kRows; ++i) line += std::to_string(statuses[i]);
    } else if (rc == SQL_ERROR) {
      line += " " + LastState(s);
    }
    std::printf("%s\n", line.c_str());
  };
  struct Step {
    const char* name;
    SQLUSMALLINT type;
    SQLLEN row;
  };
  const Step steps[] = {
      {"next", SQL_FETCH_NEXT, 0},        {"next", SQL_FETCH_NEXT, 0},
      {"next", SQL_FETCH_NEXT, 0},        {"next-end", SQL_FETCH_NEXT, 0},
      {"prior", SQL_FETCH_PRIOR, 0},      {"first", SQL_FETCH_FIRST, 0},
      {"last", SQL_FETCH_LAST, 0},        {"absolute3", SQL_FETCH_ABSOLUTE, 3},
      {"relative-2", SQL_FETCH_RELATIVE, -2}, {"absolute-2", SQL_FETCH_ABSOLUTE, -2},
      {"absolute-big", SQL_FETCH_ABSOLUTE, (SQLLEN{1} << 32) + 2},
      {"absolute2", SQL_FETCH_ABSOLUTE, 2},
  };
  for (const Step& step : steps) {
    SQLULEN n = 0;
    SQLRETURN rc = SQLExtendedFetch(s, step.type, step.row, &n, statuses);
    show(step.name, rc, n);
  }
  std::printf("sentinels %s\n", keys[kRows] == 0x5EE7 && keyLengths[kRows] == 0x5EE7 &&
                                        textLengths[kRows] == 0x5EE7 && statuses[kRows] == 0x5EE7
                                    ? "kept"
                                    : "overwritten");
  // Rowset 2..6: position on row 2 (key 3) and read it with SQLGetData.
  SQLRETURN rc = SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  char got[21] = {};
  SQLLEN gotLength = 0;
  if (SQL_SUCCEEDED(rc)) rc = SQLGetData(s, 2, SQL_C_CHAR, got, sizeof got, &gotLength);
  std::printf("position rc=%d getdata %s\n", rc, got);
  // Update row 1 (key 2), delete row 3 (key 4).
  std::strcpy(texts[0], "changed");
  textLengths[0] = SQL_NTS;
  rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  std::printf("update rc=%d %s status %u\n", rc, LastState(s).c_str(), statuses[0]);
  rc = SQLSetPos(s, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  std::printf("delete rc=%d status %u\n", rc, statuses[2]);
  rc = SQLSetPos(s, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  std::printf("update-deleted rc=%d %s\n", rc, LastState(s).c_str());
  rc = SQLSetPos(s, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE);  // a deleted row among them
  std::printf("refresh-all rc=%d %s\n", rc, LastState(s).c_str());
  std::strcpy(texts[0], "scribbled");
  rc = SQLSetPos(s, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
  std::printf("refresh rc=%d text %s status %u\n", rc, texts[0], statuses[0]);
  keys[0] = 99;
  keyLengths[0] = sizeof keys[0];
  std::strcpy(texts[0], "added");
  textLengths[0] = SQL_NTS;
  rc = SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
  std::printf("add rc=%d status %u\n", rc, statuses[0]);
  rc = SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE);
  std::printf("lock rc=%d %s\n", rc, LastState(s).c_str());
  rc = SQLSetPos(s, kRows + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  std::printf("row-beyond rc=%d %s\n", rc, LastState(s).c_str());
  SQLFreeStmt(s, SQL_DROP);

  // Row-wise binding with the bookmark column (32 and 64 bits).
  struct Row {
    SQLUINTEGER bookmark;
    SQLLEN bookmarkLength;
    SQLINTEGER key;
    SQLLEN keyLength;
    SQLUBIGINT wide;
    SQLLEN wideLength;
  };
  Row rows[3 + 1];
  std::memset(rows, 0x5E, sizeof rows);
  SQLUSMALLINT rowStatus[3 + 1];
  rowStatus[3] = 0x5EE7;
  s = db.Stmt();
  SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3);
  SQLSetStmtOption(s, SQL_BIND_TYPE, sizeof(Row));
  SQLSetStmtOption(s, SQL_USE_BOOKMARKS, SQL_UB_ON);
  Must(SQLExecDirect(s, (SQLCHAR*)"select k from sc order by k", SQL_NTS), SQL_HANDLE_STMT, s,
       "select row-wise");
  SQLBindCol(s, 0, SQL_C_ULONG, &rows[0].bookmark, 4, &rows[0].bookmarkLength);
  SQLBindCol(s, 1, SQL_C_SLONG, &rows[0].key, 4, &rows[0].keyLength);
  SQLULEN n = 0;
  rc = SQLExtendedFetch(s, SQL_FETCH_ABSOLUTE, 4, &n, rowStatus);
  std::printf("rowwise rc=%d n=%lu k=%d,%d,%d bm=%u,%u,%u\n", rc, static_cast<unsigned long>(n),
              rows[0].key, rows[1].key, rows[2].key, rows[0].bookmark, rows[1].bookmark,
              rows[2].bookmark);
  SQLBindCol(s, 0, SQL_C_UBIGINT, &rows[0].wide, 8, &rows[0].wideLength);
  rc = SQLExtendedFetch(s, SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(rows[2].bookmark), &n, rowStatus);
  std::printf("bookmark rc=%d k=%d wide=%llu rowend %s\n", rc, rows[0].key,
              static_cast<unsigned long long>(rows[0].wide),
              rowStatus[3] == 0x5EE7 ? "kept" : "overwritten");
  SQLFreeStmt(s, SQL_DROP);

  // A forward-only cursor scrolls only forward.
  s = db.Stmt();
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 4);
  Must(SQLExecDirect(s, (SQLCHAR*)"select k from sc order by k", SQL_NTS), SQL_HANDLE_STMT, s,
       "select forward");
  SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
  rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, statuses);
  std::printf("forward rc=%d n=%lu first=%d\n", rc, static_cast<unsigned long>(n), keys[0]);
  rc = SQLExtendedFetch(s, SQL_FETCH_PRIOR, 0, &n, statuses);
  std::printf("forward-prior rc=%d %s\n", rc, LastState(s).c_str());
  SQLFreeStmt(s, SQL_DROP);

  // The table holds the changes.
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select k, a from sc where k in (2, 4, 99) order by k", SQL_NTS),
       SQL_HANDLE_STMT, s, "read back");
  std::string table;
  SQLINTEGER k = 0;
  char a[21] = {};
  SQLBindCol(s, 1, SQL_C_SLONG, &k, 4, nullptr);
  SQLBindCol(s, 2, SQL_C_CHAR, a, sizeof a, nullptr);
  while (SQL_SUCCEEDED(SQLFetch(s))) table += std::to_string(k) + "=" + a + " ";
  std::printf("table %s\n", table.c_str());
  SQLFreeStmt(s, SQL_DROP);
}

// SQLFetchScroll of an ODBC 3 application, with the row array size: the driver manager
// hands it on as SQLExtendedFetch.
void FetchScroll(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table fs");
  db.Exec("create table fs (k integer primary key)");
  for (int k = 1; k <= 7; ++k) db.Exec("insert into fs values (" + std::to_string(k) + ")");
  SQLHSTMT s = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
  SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLULEN fetched = 0;
  SQLUSMALLINT status[3 + 1];
  status[3] = 0x5EE7;
  SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  Must(SQLExecDirect(s, (SQLCHAR*)"select k from fs order by k", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  SQLINTEGER keys[3 + 1];
  SQLLEN lengths[3 + 1];
  keys[3] = 0x5EE7;
  SQLBindCol(s, 1, SQL_C_SLONG, keys, 4, lengths);
  SQLRETURN rc = SQLFetchScroll(s, SQL_FETCH_LAST, 0);
  std::printf("fetchscroll-last rc=%d n=%lu k=%d,%d,%d\n", rc, static_cast<unsigned long>(fetched),
              keys[0], keys[1], keys[2]);
  rc = SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 7);
  std::printf("fetchscroll-abs7 rc=%d n=%lu k=%d st=%u%u%u end %s\n", rc,
              static_cast<unsigned long>(fetched), keys[0], status[0], status[1], status[2],
              keys[3] == 0x5EE7 && status[3] == 0x5EE7 ? "kept" : "overwritten");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}


// Prints a fetched value as hex with its indicator.
std::string Hex(const unsigned char* p, SQLLEN n) {
  std::string out;
  char b[4];
  for (SQLLEN i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// A result fetched into bound columns, then a call whose output parameter the data source
// fills on the same statement: the bindings of the fetch must be gone by then.
void StaleBindings(const char* connect) {
  Session db(connect, 3);
  SQLHSTMT s = db.Stmt();
  for (int round = 0; round < 3; ++round) {
    Must(SQLExecDirect(s, (SQLCHAR*)"SELECT 'some text'", SQL_NTS), SQL_HANDLE_STMT, s, "select");
    char text[32] = {};
    SQLLEN ind = 0;
    Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
    SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind);
    SQLFreeStmt(s, SQL_CLOSE);
    Must(SQLPrepare(s, (SQLCHAR*)"{ ? = call length('foo') }", SQL_NTS), SQL_HANDLE_STMT, s,
         "prepare call");
    SQLINTEGER length = -1;
    SQLLEN lengthInd = 0;
    Must(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &length, 0,
                          &lengthInd),
         SQL_HANDLE_STMT, s, "bind output");
    Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute call");
    std::printf("round %d text [%s] length %d\n", round, text, static_cast<int>(length));
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_RESET_PARAMS);
  }
  SQLFreeStmt(s, SQL_DROP);
  // The agent still answers.
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT 42", SQL_NTS), SQL_HANDLE_STMT, s, "select after");
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch after");
  SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind);
  std::printf("after %d\n", static_cast<int>(v));
  SQLFreeStmt(s, SQL_DROP);
}

// The SQL types an application binds are those the data source sees: a text bound as
// INTEGER compares as a number, bytes bound as BINARY come back as bytes, and a call whose
// value goes to a bound output has no result columns.
void BoundTypes(const char* connect) {
  Session db(connect, 3);
  // Bound before SQLExecDirect, and bound between SQLPrepare and SQLExecute.
  for (bool prepared : {false, true}) {
    SQLHSTMT s = db.Stmt();
    char six[] = "6";
    SQLLEN sixInd = SQL_NTS;
    const char* sql = "SELECT '555' > ?";
    if (prepared) Must(SQLPrepare(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, "prepare");
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, six, 0, &sixInd),
         SQL_HANDLE_STMT, s, "bind compare");
    Must(prepared ? SQLExecute(s) : SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s,
         "execute compare");
    char answer[16] = {};
    SQLLEN ind = 0;
    Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch compare");
    SQLGetData(s, 1, SQL_C_CHAR, answer, sizeof answer, &ind);
    std::printf("compare %s [%s]\n", prepared ? "prepared" : "direct", answer);
    SQLFreeStmt(s, SQL_DROP);
  }

  SQLHSTMT s = db.Stmt();
  unsigned char bytes[] = {0x01, 0x00, 0xff};
  SQLLEN bytesInd = sizeof bytes;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, sizeof bytes, 0, bytes,
                        sizeof bytes, &bytesInd),
       SQL_HANDLE_STMT, s, "bind binary");
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"SELECT ?", SQL_NTS);
  std::printf("binary execute rc=%d\n", static_cast<int>(rc));
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  unsigned char back[16] = {};
  SQLLEN ind = 0;
  if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) {
    SQLGetData(s, 1, SQL_C_BINARY, back, sizeof back, &ind);
    std::printf("binary [%s] length %ld\n", Hex(back, ind > 0 ? ind : 0).c_str(),
                static_cast<long>(ind));
  }
  SQLFreeStmt(s, SQL_DROP);

  if (g_db != "pg") return;  // SQLite has no call escape
  s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"{ ? = call length('foo') }", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare call");
  SQLINTEGER length = -1;
  SQLLEN lengthInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &length, 0,
                        &lengthInd),
       SQL_HANDLE_STMT, s, "bind output");
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute call");
  SQLSMALLINT columns = -1;
  SQLNumResultCols(s, &columns);
  std::printf("call columns %d value %d\n", static_cast<int>(columns), static_cast<int>(length));
  SQLFreeStmt(s, SQL_DROP);
}

// A prepared statement described before and after its execute, executed twice: what
// SQLDescribeCol reports at each step for a column the data source computes.
void DescribedAroundExecute(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table dx");
  db.Exec("create table dx (id integer)");
  db.Exec("insert into dx values (1)");
  SQLHSTMT s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"select count(*), max(id) from dx", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare");
  auto describe = [&](const char* when) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    Must(SQLDescribeCol(s, 1, name, sizeof name, &nameLength, &type, &size, &scale, &nullable),
         SQL_HANDLE_STMT, s, "describe");
    std::printf("%s type %d\n", when, static_cast<int>(type));
  };
  describe("prepared");
  for (int round = 1; round <= 2; ++round) {
    Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
    describe(round == 1 ? "executed" : "again");
    SQLINTEGER count = -1;
    SQLLEN ind = 0;
    Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
    SQLGetData(s, 1, SQL_C_SLONG, &count, 0, &ind);
    std::printf("round %d count %d\n", round, static_cast<int>(count));
    SQLFreeStmt(s, SQL_CLOSE);
  }
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table dx");
}

// A marker never bound: the execute is refused with 07001 and nothing runs; bound and
// executed once, the statement runs again as before.
void UnboundMarker(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table um");
  db.Exec("create table um (a integer, b integer)");
  SQLHSTMT s = db.Stmt();
  Must(SQLPrepare(s, (SQLCHAR*)"insert into um values (?, ?)", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare");
  SQLINTEGER a = 7, b = 8;
  SQLLEN aInd = 0, bInd = 0;
  SQLRETURN rc = SQLExecute(s);
  std::printf("none bound rc=%d\n", static_cast<int>(rc));
  PrintDiag(SQL_HANDLE_STMT, s);
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aInd),
       SQL_HANDLE_STMT, s, "bind 1");
  rc = SQLExecute(s);
  std::printf("one bound rc=%d\n", static_cast<int>(rc));
  PrintDiag(SQL_HANDLE_STMT, s);
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &bInd),
       SQL_HANDLE_STMT, s, "bind 2");
  rc = SQLExecute(s);
  std::printf("both bound rc=%d\n", static_cast<int>(rc));
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select count(*) from um", SQL_NTS), SQL_HANDLE_STMT, s, "count");
  SQLINTEGER count = -1;
  SQLLEN ind = 0;
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  SQLGetData(s, 1, SQL_C_SLONG, &count, 0, &ind);
  std::printf("rows %d\n", static_cast<int>(count));
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table um");
}

// Every diagnostic record of a handle as "STATE text" lines joined by " | " (ODBC 2 SQLError).
std::string AllDiags(SQLHENV env, SQLHDBC dbc, SQLHSTMT s) {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLError(env, dbc, s, state, &native, text, sizeof text, &length))) break;
    out += std::string(out.empty() ? "" : " | ") + reinterpret_cast<char*>(state) + " " +
           reinterpret_cast<char*>(text);
  }
  return out;
}

// Scrollable cursors over statements no keyset can be built for: each runs forward-only, its
// execute warns with 01S02 and the cursor type then reads forward-only; one line per case.
// Then a statement with a keyset on the same handle is keyset-driven again.
void Fallback(const char* connect) {
  Session db(connect, 2);
  const bool pg = g_db == "pg";
  db.Try("drop table fb");
  db.Exec("create table fb (k integer primary key, a varchar(10))");
  for (int k = 1; k <= 4; ++k) db.Exec("insert into fb values (" + std::to_string(k) + ", 'x')");
  db.Try("drop table tmptable");
  db.Exec(pg ? "create temporary table tmptable(id int4 primary key)"
             : "create temporary table tmptable(id integer primary key)");
  db.Exec("insert into tmptable values (1)");
  db.Exec("insert into tmptable values (2)");
  struct Case {
    const char* name;
    SQLULEN cursorType;
    SQLULEN concurrency;
    const char* sql;
  };
  std::vector<Case> cases = {
      {"no-from", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "select 1"},
      {"subquery", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "select k from (select k from fb) s"},
      {"group-by", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY,
       "select a, count(*) from fb group by a"},
      {"temp-keyset", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "select id from tmptable"},
      {"temp-values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "select id from tmptable"},
  };
  if (pg) {
    cases.push_back({"table-function", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY,
                     "SELECT 'foo' || g FROM generate_series(1, 3210) g"});
    cases.push_back({"cast", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY,
                     "select k::text from fb"});
  } else {
    cases.push_back({"table-function", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY,
                     "select 'foo' || value from json_each('[1, 2, 3]')"});
  }
  SQLHSTMT s = db.Stmt();
  for (const Case& c : cases) {
    SQLFreeStmt(s, SQL_CLOSE);
    SQLSetStmtOption(s, SQL_CURSOR_TYPE, c.cursorType);
    SQLSetStmtOption(s, SQL_CONCURRENCY, c.concurrency);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)c.sql, SQL_NTS);
    const std::string diags = AllDiags(db.env, db.dbc, s);
    SQLULEN type = 99;
    SQLGetStmtOption(s, SQL_CURSOR_TYPE, &type);
    long rows = 0;
    char last[64] = {};
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(s)) && rows < 100000) {
      SQLGetData(s, 1, SQL_C_CHAR, last, sizeof last, &ind);
      ++rows;
    }
    // The note of the fall-back among the records (the driver manager orders them).
    const size_t at = diags.find("01S02 ");
    const bool noted = at != std::string::npos &&
                       diags.find("Cursor type changed to forward only", at) != std::string::npos;
    std::printf("fallback %s rc=%d note=%s type=%lu rows=%ld last=%s\n", c.name,
                static_cast<int>(rc), noted ? "01S02" : "-", static_cast<unsigned long>(type),
                rows, last);
    std::printf("fallback %s diag %s\n", c.name, diags.c_str());
  }
  // The same handle, a statement with a keyset: keyset-driven, scrolled to its end.
  SQLFreeStmt(s, SQL_CLOSE);
  SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"select k from fb order by k", SQL_NTS);
  SQLULEN type = 99;
  SQLGetStmtOption(s, SQL_CURSOR_TYPE, &type);
  SQLINTEGER key = 0;
  SQLLEN ind = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &key, 0, &ind);
  SQLULEN n = 0;
  SQLUSMALLINT status[1];
  SQLRETURN last = SQLExtendedFetch(s, SQL_FETCH_LAST, 0, &n, status);
  std::printf("keyset again rc=%d type=%lu last rc=%d k=%d\n", static_cast<int>(rc),
              static_cast<unsigned long>(type), static_cast<int>(last), static_cast<int>(key));
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table fb");
  db.Exec("drop table tmptable");
}

// Column-wise binding of fixed-length C types with buffer length 0 over a rowset of 3: each
// row's value lands in its own element, and SQLSetPos(SQL_UPDATE) of row 2 writes row 2's.
void Stride(const char* connect) {
  Session db(connect, 2);
  db.Try("drop table st");
  db.Exec(g_db == "pg"
              ? "create table st (k integer primary key, name varchar(20), qty integer, "
                "price float8, n smallint)"
              : "create table st (k integer primary key, name varchar(20), qty integer, "
                "price double, n smallint)");
  db.Exec("insert into st values (1, 'one', 10, 1.5, 100)");
  db.Exec("insert into st values (2, 'two', 20, 2.5, 200)");
  db.Exec("insert into st values (3, 'three', 30, 3.5, 300)");
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s, "concurrency");
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)"select k, name, qty, price, n from st order by k", SQL_NTS),
       SQL_HANDLE_STMT, s, "select");
  SQLINTEGER keys[4] = {0, 0, 0, 0x5EE7}, qty[4] = {0, 0, 0, 0x5EE7};
  double price[4] = {0, 0, 0, 0};
  SQLSMALLINT small[4] = {0, 0, 0, 0x5EE};
  char names[3][21] = {};
  SQLLEN keyInd[3], nameInd[3], qtyInd[3], priceInd[3], smallInd[3];
  SQLBindCol(s, 1, SQL_C_SLONG, keys, 0, keyInd);
  SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
  SQLBindCol(s, 3, SQL_C_SLONG, qty, 0, qtyInd);
  SQLBindCol(s, 4, SQL_C_DOUBLE, price, 0, priceInd);
  SQLBindCol(s, 5, SQL_C_SSHORT, small, 0, smallInd);
  SQLULEN n = 0;
  SQLUSMALLINT status[3];
  SQLRETURN rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, status);
  std::printf("stride fetch rc=%d n=%lu k=%d,%d,%d qty=%d,%d,%d price=%g,%g,%g n=%d,%d,%d "
              "end %s\n",
              static_cast<int>(rc), static_cast<unsigned long>(n), keys[0], keys[1], keys[2],
              qty[0], qty[1], qty[2], price[0], price[1], price[2], small[0], small[1], small[2],
              keys[3] == 0x5EE7 && qty[3] == 0x5EE7 && small[3] == 0x5EE ? "kept" : "overwritten");
  std::strcpy(names[1], "changed");
  nameInd[1] = SQL_NTS;
  rc = SQLSetPos(s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  std::printf("stride update rc=%d\n", static_cast<int>(rc));
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"select k, name, qty, price, n from st order by k", SQL_NTS),
       SQL_HANDLE_STMT, s, "read back");
  std::string table;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    char k[16] = {}, name[21] = {}, q[16] = {}, p[16] = {}, sm[16] = {};
    SQLLEN ind = 0;
    SQLGetData(s, 1, SQL_C_CHAR, k, sizeof k, &ind);
    SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &ind);
    SQLGetData(s, 3, SQL_C_CHAR, q, sizeof q, &ind);
    SQLGetData(s, 4, SQL_C_CHAR, p, sizeof p, &ind);
    SQLGetData(s, 5, SQL_C_CHAR, sm, sizeof sm, &ind);
    table += std::string(k) + "=" + name + "/" + q + "/" + p + "/" + sm + " ";
  }
  std::printf("stride table %s\n", table.c_str());
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table st");
}

// A keyset cursor over more keys than the agent's keyset bound: the execute answers the
// bound's text (not a bare general error); a forward-only cursor then reads the whole result
// on the same connection, and so does a second connection. Lines "keyset rc=R state=S
// bound=B", "forward rows=N", "other rows=N".
void KeysetBound(const char* connect) {
  Session db(connect, 2);
  db.Try("drop table kb");
  db.Exec("create table kb (k integer primary key)");
  db.Exec(g_db == "pg" ? "insert into kb select g from generate_series(1, 200000) g"
                       : "with recursive n(k) as (select 1 union all select k + 1 from n "
                         "where k < 200000) insert into kb select k from n");
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"select k from kb", SQL_NTS);
  std::string state = "none";
  bool bound = false;
  EachDiag(SQL_HANDLE_STMT, s, [&](const char* st, const char* text) {
    if (state == "none") state = st;
    if (std::strstr(text, "the keys pass its bound of 1 MiB (+keysetmb)")) bound = true;
  });
  std::printf("keyset rc=%d state=%s bound=%d\n", static_cast<int>(rc), state.c_str(),
              bound ? 1 : 0);
  SQLFreeStmt(s, SQL_DROP);
  auto count = [](Session& on) {
    SQLHSTMT f = on.Stmt();
    long rows = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(f, (SQLCHAR*)"select k from kb", SQL_NTS)))
      while (SQL_SUCCEEDED(SQLFetch(f))) ++rows;
    SQLFreeStmt(f, SQL_DROP);
    return rows;
  };
  std::printf("forward rows=%ld\n", count(db));
  Session other(connect, 2);
  std::printf("other rows=%ld\n", count(other));
  db.Exec("drop table kb");
}

// SQLSetPos(SQL_UPDATE) of a text column with values around the 16 MiB bound: each is stored
// whole or refused 22001, never taken for a communication failure. One line per size: "size
// N rc=R state=S stored=L".
void SetPosBound(const char* connect) {
  Session db(connect, 2);
  db.Try("drop table spb");
  db.Exec(g_db == "pg" ? "create table spb (k integer primary key, t text)"
                       : "create table spb (k integer primary key, t text)");
  db.Exec("insert into spb values (1, 'x')");
  constexpr SQLLEN kBound = SQLLEN{1} << 24;
  std::vector<char> value(static_cast<size_t>(kBound) + 2, 'q');
  for (SQLLEN size : {kBound - 1, kBound, kBound + 1}) {
    SQLHSTMT s = db.Stmt();
    Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
         "cursor type");
    Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s,
         "concurrency");
    Must(SQLExecDirect(s, (SQLCHAR*)"select k, t from spb", SQL_NTS), SQL_HANDLE_STMT, s,
         "select");
    SQLINTEGER key = 0;
    SQLLEN keyInd = 0, textInd = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &key, 0, &keyInd);
    SQLBindCol(s, 2, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &textInd);
    SQLULEN n = 0;
    SQLUSMALLINT status[1];
    SQLRETURN rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, status);
    if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
    std::fill(value.begin(), value.end(), 'q');
    value[static_cast<size_t>(size) - 1] = 'Z';
    textInd = size;
    rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    std::string state = "none";
    EachDiag(SQL_HANDLE_STMT, s, [&](const char* st, const char*) {
      if (state == "none") state = st;
    });
    SQLFreeStmt(s, SQL_DROP);
    s = db.Stmt();
    std::string stored = "none";
    if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select length(t) from spb", SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(s)))
      stored = Text(s, 1);
    SQLFreeStmt(s, SQL_DROP);
    std::printf("size %ld rc=%d state=%s stored=%s\n", static_cast<long>(size),
                static_cast<int>(rc), state.c_str(), stored.c_str());
  }
  db.Exec("drop table spb");
}

// The error paths of the exports that reach the driver, through the driver manager: every
// call answering SQL_ERROR or SQL_SUCCESS_WITH_INFO leaves a diagnostic that SQLError hands
// out. One line per call; the calls that left none are listed at the end.
void ErrorWalk(const char* connect) {
  Session db(connect, 2);
  db.Try("drop table ew");
  db.Exec("create table ew (k integer primary key, a varchar(10))");
  db.Exec("insert into ew values (1, 'one')");
  SQLHSTMT s = db.Stmt();
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  char buffer[64];
  SQLSMALLINT length = 0;
  SQLULEN n = 0;
  SQLUSMALLINT status[4];
  auto select = [&](SQLULEN cursorType) {
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtOption(s, SQL_CURSOR_TYPE, cursorType);
    SQLExecDirect(s, (SQLCHAR*)"select k, a from ew", SQL_NTS);
  };
  auto insert = [&] {
    SQLFreeStmt(s, SQL_CLOSE);
    SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
    SQLExecDirect(s, (SQLCHAR*)"update ew set a = 'one' where k = 1", SQL_NTS);
  };
  struct Step {
    const char* name;
    std::function<SQLRETURN()> call;
  };
  const Step steps[] = {
      {"execdirect-bad-sql", [&] { return SQLExecDirect(s, (SQLCHAR*)"selec nothing", SQL_NTS); }},
      {"prepare-missing-table",
       [&] { return SQLExecDirect(s, (SQLCHAR*)"select * from no_such_table", SQL_NTS); }},
      {"fetch-no-columns", [&] { insert(); return SQLFetch(s); }},
      {"extendedfetch-no-columns",
       [&] { insert(); return SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, status); }},
      {"extendedfetch-forward-prior",
       [&] { select(SQL_CURSOR_FORWARD_ONLY); return SQLExtendedFetch(s, SQL_FETCH_PRIOR, 0, &n, status); }},
      {"setpos-forward-only",
       [&] {
         select(SQL_CURSOR_FORWARD_ONLY);
         SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, status);
         return SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
       }},
      {"setpos-update-read-only",
       [&] {
         select(SQL_CURSOR_KEYSET_DRIVEN);
         SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, status);
         return SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
       }},
      {"setpos-lock", [&] { return SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE); }},
      {"getdata-before-fetch",
       [&] { select(SQL_CURSOR_FORWARD_ONLY); return SQLGetData(s, 1, SQL_C_SLONG, &value, 0, &ind); }},
      {"getdata-column-beyond",
       [&] { SQLFetch(s); return SQLGetData(s, 9, SQL_C_SLONG, &value, 0, &ind); }},
      {"getdata-cut", [&] { return SQLGetData(s, 2, SQL_C_CHAR, buffer, 2, &ind); }},
      {"bindcol-bad-type", [&] { return SQLBindCol(s, 1, 1234, &value, 0, &ind); }},
      {"describecol-beyond",
       [&] {
         return SQLDescribeCol(s, 9, (SQLCHAR*)buffer, sizeof buffer, &length, nullptr, nullptr,
                               nullptr, nullptr);
       }},
      {"colattributes-beyond",
       [&] { return SQLColAttributes(s, 9, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &ind); }},
      {"colattributes-unknown",
       [&] { return SQLColAttributes(s, 1, 1234, nullptr, 0, nullptr, &ind); }},
      {"fetch-cut",
       [&] {
         select(SQL_CURSOR_FORWARD_ONLY);
         SQLBindCol(s, 2, SQL_C_CHAR, buffer, 2, &ind);
         return SQLFetch(s);
       }},
      {"tables-result-open",
       [&] { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"setstmtoption-unknown", [&] { return SQLSetStmtOption(s, 9999, 1); }},
      {"getstmtoption-unknown", [&] { return SQLGetStmtOption(s, 9999, buffer); }},
      {"setstmtoption-dynamic",
       [&] { SQLFreeStmt(s, SQL_CLOSE); return SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC); }},
      {"getcursorname-cut", [&] { return SQLGetCursorName(s, (SQLCHAR*)buffer, 2, &length); }},
      {"freestmt-bad-option", [&] { return SQLFreeStmt(s, 99); }},
      {"setconnectoption-unknown", [&] { return SQLSetConnectOption(db.dbc, 9999, 1); }},
      {"getconnectoption-unknown", [&] { return SQLGetConnectOption(db.dbc, 9999, buffer); }},
      {"getinfo-unknown",
       [&] { return SQLGetInfo(db.dbc, 9999, buffer, sizeof buffer, &length); }},
      {"getinfo-cut",
       [&] { return SQLGetInfo(db.dbc, SQL_DRIVER_NAME, buffer, 2, &length); }},
      {"nativesql-cut",
       [&] {
         SQLINTEGER out = 0;
         return SQLNativeSql(db.dbc, (SQLCHAR*)"select k from ew", SQL_NTS, (SQLCHAR*)buffer, 2,
                             &out);
       }},
  };
  std::string silent;
  for (const Step& step : steps) {
    SQLRETURN rc = step.call();
    std::string state = "-";
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      const bool onConnection = std::strstr(step.name, "connect") != nullptr ||
                                std::strncmp(step.name, "getinfo", 7) == 0 ||
                                std::strncmp(step.name, "nativesql", 9) == 0;
      SQLCHAR st[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[1024] = {};
      SQLSMALLINT textLength = 0;
      SQLRETURN e = SQLError(db.env, db.dbc, onConnection ? SQL_NULL_HSTMT : s, st, &native,
                             text, sizeof text, &textLength);
      if (SQL_SUCCEEDED(e)) {
        state = reinterpret_cast<char*>(st);
      } else {
        state = "none";
        silent += std::string(silent.empty() ? "" : ",") + step.name;
      }
      // What is left of this call's diagnostics goes before the next call.
      while (SQL_SUCCEEDED(SQLError(db.env, db.dbc, onConnection ? SQL_NULL_HSTMT : s, st,
                                    &native, text, sizeof text, &textLength))) {
      }
    }
    std::printf("walk %s rc=%d state=%s\n", step.name, static_cast<int>(rc), state.c_str());
  }
  std::printf("walk silent: %s\n", silent.empty() ? "none" : silent.c_str());
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table ew");
}

}  // namespace

// A keyset-driven cursor over 6,000 rows keyed by a SQLite "text" column (described 60,000
// bytes wide): past the in-memory window, scrolled to both ends and back into the cache, then
// the agent's peak memory.
void WideKeys(const char* connect) {
  Session db(connect, 3);
  db.Try("drop table wk");
  db.Exec("create table wk (k text primary key, v integer)");
  db.Exec("insert into wk with recursive n(i) as (select 1 union all select i + 1 from n "
          "where i < 6000) select printf('key%06d', i), i from n");
  SQLHSTMT s = db.Stmt();
  SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 5);
  Must(SQLExecDirect(s, (SQLCHAR*)"select k, v from wk order by k", SQL_NTS), SQL_HANDLE_STMT, s,
       "keyset select");
  char keys[5][32] = {};
  SQLINTEGER values[5] = {};
  SQLLEN keyLengths[5] = {}, valueLengths[5] = {};
  SQLBindCol(s, 1, SQL_C_CHAR, keys, sizeof keys[0], keyLengths);
  SQLBindCol(s, 2, SQL_C_SLONG, values, sizeof values[0], valueLengths);
  const struct {
    const char* name;
    SQLUSMALLINT direction;
    SQLLEN row;
  } steps[] = {{"first", SQL_FETCH_FIRST, 0},
               {"abs5500", SQL_FETCH_ABSOLUTE, 5500},
               {"last", SQL_FETCH_LAST, 0},
               {"abs2", SQL_FETCH_ABSOLUTE, 2}};
  for (const auto& step : steps) {
    SQLULEN n = 0;
    SQLUSMALLINT statuses[5] = {};
    SQLRETURN rc = SQLExtendedFetch(s, step.direction, step.row, &n, statuses);
    std::printf("%s rc=%d n=%lu k=%s v=%d\n", step.name, static_cast<int>(rc),
                static_cast<unsigned long>(n), keys[0], static_cast<int>(values[0]));
    if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  }
  std::printf("agent peak %ld KiB\n", AgentMemoryKiB("VmHWM"));
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table wk");
}

// A result read in blocks of 7 rows (the driver asks for each next block as soon as one
// arrives, and the agent reads one ahead) and everything that meets those blocks: a result
// closed in the middle and another one on the statement, a prepared statement executed again
// in the middle of its result, an error met in the middle of a result, long values read with
// SQLGetData in pieces, the row count in the middle of a result, and a larger rowset and a
// position asked after SQLFetch (refused) with the rest of the result read on.
void Blocks(const char* connect) {
  const std::string withBlocks = std::string(connect) + ";FETCHBUFFERSIZE=7";
  Session db(withBlocks.c_str(), 3);
  db.Try("drop table pb");
  db.Exec(g_db == "pg" ? "create table pb (id integer primary key, memo text)"
                       : "create table pb (id integer primary key, memo longvarchar)");
  db.Exec(g_db == "pg" ? "insert into pb select g, repeat('m', g * 7) from generate_series(1, 200) g"
                       : "insert into pb with recursive c(x) as (select 1 union all select x + 1 "
                         "from c where x < 200) select x, replace(hex(zeroblob(x * 7)), '00', "
                         "'mm') from c");
  SQLHSTMT s = db.Stmt();
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  // Rows as "first..last n" of a run of SQLFetch calls, and how it ended.
  const auto fetchRun = [&](const char* label, int most) {
    int n = 0, first = 0, last = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (n < most && SQL_SUCCEEDED(rc = SQLFetch(s))) {
      if (n++ == 0) first = id;
      last = id;
    }
    std::printf("%s %d..%d n=%d end=%s\n", label, first, last, n,
                n == most ? "more" : rc == SQL_NO_DATA ? "no-data" : FirstState(SQL_HANDLE_STMT, s).c_str());
  };
  Must(SQLExecDirect(s, (SQLCHAR*)"select id from pb order by id", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind);
  fetchRun("closed", 20);
  SQLFreeStmt(s, SQL_CLOSE);
  Must(SQLExecDirect(s, (SQLCHAR*)"select id from pb where id > 190 order by id", SQL_NTS),
       SQL_HANDLE_STMT, s, "select after close");
  fetchRun("after-close", 100);
  SQLFreeStmt(s, SQL_CLOSE);

  SQLINTEGER from = 1;
  SQLLEN fromInd = 0;
  Must(SQLPrepare(s, (SQLCHAR*)"select id from pb where id >= ? order by id", SQL_NTS),
       SQL_HANDLE_STMT, s, "prepare");
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, &fromInd);
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
  fetchRun("reexecute-first", 15);
  from = 180;
  SQLFreeStmt(s, SQL_CLOSE);
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute again");
  fetchRun("reexecute-again", 100);
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);

  SQLRETURN rc = SQLExecDirect(
      s,
      (SQLCHAR*)(g_db == "pg" ? "select id, 1 / (150 - id) from pb order by id"
                              : "select id, case when id < 150 then 1 else json('x{') end from "
                                "pb order by id"),
      SQL_NTS);
  if (SQL_SUCCEEDED(rc)) fetchRun("error", 300);
  else std::printf("error at-execute %s\n", FirstState(SQL_HANDLE_STMT, s).c_str());
  SQLFreeStmt(s, SQL_CLOSE);

  Must(SQLExecDirect(s, (SQLCHAR*)"select id, memo from pb order by id", SQL_NTS),
       SQL_HANDLE_STMT, s, "select long");
  long rows = 0, bytes = 0, whole = 0;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    std::string value;
    char piece[50];
    SQLLEN got = 0;
    SQLRETURN g;
    while (SQL_SUCCEEDED(g = SQLGetData(s, 2, SQL_C_CHAR, piece, sizeof piece, &got))) {
      value += piece;
      if (g == SQL_SUCCESS) break;
    }
    ++rows;
    bytes += static_cast<long>(value.size());
    whole += value.size() == static_cast<size_t>(id) * 14 / (g_db == "pg" ? 2 : 1) &&
             value.find_first_not_of('m') == std::string::npos;
  }
  std::printf("long rows=%ld bytes=%ld whole=%ld\n", rows, bytes, whole);
  SQLFreeStmt(s, SQL_CLOSE);

  Must(SQLExecDirect(s, (SQLCHAR*)"select id from pb where id <= 60 order by id", SQL_NTS),
       SQL_HANDLE_STMT, s, "select scroll");
  fetchRun("scroll-first", 10);
  SQLLEN count = -2;
  SQLRowCount(s, &count);
  std::printf("scroll-count %ld\n", static_cast<long>(count));
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 5);
  SQLULEN fetched = 0;
  SQLUSMALLINT statuses[5] = {};
  rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &fetched, statuses);
  std::printf("scroll-rowset rc=%d %s\n", static_cast<int>(rc), FirstState(SQL_HANDLE_STMT, s).c_str());
  rc = SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  std::printf("scroll-position rc=%d %s\n", static_cast<int>(rc), FirstState(SQL_HANDLE_STMT, s).c_str());
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, 1);
  fetchRun("scroll-rest", 100);
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("drop table pb");
}

// The rows of a catalog call, or its failure ("rc=-1 S1000").
template <class F>
std::string CatalogRows(Session& db, F call) {
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = call(s);
  int rows = 0;
  while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) ++rows;
  // A refusal shows as the failure alone: the driver manager and the driver name a missing
  // function each in its own way.
  std::string out = SQL_SUCCEEDED(rc) ? "rows=" + std::to_string(rows) : "failed";
  SQLFreeStmt(s, SQL_DROP);
  return out;
}

// Column c of every row of SQLTables(q, o, t, types), sorted and joined by ",".
std::string TablesColumn(Session& db, const char* q, const char* o, const char* t,
                         const char* types, SQLUSMALLINT c) {
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = SQLTables(s, (SQLCHAR*)q, SQL_NTS, (SQLCHAR*)o, SQL_NTS, (SQLCHAR*)t, SQL_NTS,
                           (SQLCHAR*)types, SQL_NTS);
  std::vector<std::string> values;
  while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) values.push_back(Text(s, c));
  SQLFreeStmt(s, SQL_DROP);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string out = "rc=" + std::to_string(rc) + " ";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out;
}

// What real programs found different through the tiers, made the same way on the data
// source's own driver (the test runs it on both and compares): the second result of a batch,
// the catalog calls with absent (NULL) and empty arguments, table-type lists with blanks,
// SQLTables' enumerations of qualifiers, owners and table types, the tiny-integer C types,
// SQLGetData on a deleted rowset row, two positioned updates without a fetch between, and
// the cursor-name limit.
void MainRoad(const char* connect) {
  const bool pg = g_db == "pg";
  Session db(connect, 2);
  for (const char* drop : {"drop view testtab3", "drop table testtab1", "drop table testtab2",
                           "drop table fkchild", "drop table fkparent", "drop table kd"})
    db.Try(drop);
  db.Exec("create table testtab1 (a integer, b varchar(10))");
  db.Exec("create table testtab2 (c integer)");
  db.Exec("create view testtab3 as select a from testtab1");
  db.Exec("create table fkparent (id integer primary key)");
  db.Exec("create table fkchild (id integer primary key, pid integer references fkparent(id))");
  db.Exec("create table kd (k integer primary key, name varchar(20))");
  for (int k = 1; k <= 6; ++k)
    db.Exec("insert into kd values (" + std::to_string(k) + ", 'n" + std::to_string(k) + "')");
  if (pg) {
    db.Exec("create or replace function simple_add(a integer, b integer) returns integer as "
            "'select a + b' language sql");
  }

  // The batch's results, each in turn.
  {
    char mult[4] = {};
    SQLSMALLINT length = 0;
    SQLGetInfo(db.dbc, SQL_MULT_RESULT_SETS, mult, sizeof mult, &length);
    SQLHSTMT s = db.Stmt();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"select 1; select 2, 3", SQL_NTS);
    std::string line = "batch mult=" + std::string(mult) + " exec rc=" + std::to_string(rc);
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) line += " first=" + Text(s, 1);
    rc = SQLMoreResults(s);
    line += " more rc=" + std::to_string(rc);
    if (SQL_SUCCEEDED(rc)) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s, &columns);
      line += " columns=" + std::to_string(columns);
      if (SQL_SUCCEEDED(SQLFetch(s))) line += " second=" + Text(s, 1) + "," + Text(s, 2);
      line += " end rc=" + std::to_string(SQLMoreResults(s));
    }
    std::printf("%s\n", line.c_str());
    // A later result that changed rows: no columns, its row count.
    rc = SQLExecDirect(s, (SQLCHAR*)"select 1; update kd set name = name where k <= 2", SQL_NTS);
    line = "batch-count exec rc=" + std::to_string(rc);
    if (SQL_SUCCEEDED(rc)) {
      rc = SQLMoreResults(s);
      SQLSMALLINT columns = -1;
      SQLLEN count = -2;
      SQLNumResultCols(s, &columns);
      SQLRowCount(s, &count);
      line += " more rc=" + std::to_string(rc) + " columns=" + std::to_string(columns) +
              " count=" + std::to_string(count) + " end rc=" + std::to_string(SQLMoreResults(s));
    }
    std::printf("%s\n", line.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }

  // The catalog calls with each nullable argument absent, then empty.
  const char* owner = pg ? "public" : nullptr;
  for (const char* v : {static_cast<const char*>(nullptr), ""}) {
    const char* how = v ? "empty" : "null";
    auto n = [](const char* t) -> SQLSMALLINT { return t ? SQL_NTS : 0; };
    auto text = [](const char* t) { return (SQLCHAR*)t; };
    const struct {
      const char* name;
      std::function<SQLRETURN(SQLHSTMT)> call;
    } calls[] = {
        {"procedurecolumns", [&](SQLHSTMT s) {
           return SQLProcedureColumns(s, text(v), n(v), text(owner), n(owner),
                                      text("simple_add"), SQL_NTS, text(v), n(v));
         }},
        {"procedures", [&](SQLHSTMT s) {
           return SQLProcedures(s, text(v), n(v), text(owner), n(owner), text(v), n(v));
         }},
        {"columns", [&](SQLHSTMT s) {
           return SQLColumns(s, text(v), n(v), text(owner), n(owner), text("testtab1"), SQL_NTS,
                             text(v), n(v));
         }},
        {"columns-all-tables", [&](SQLHSTMT s) {
           return SQLColumns(s, text(v), n(v), text(owner), n(owner), text(v), n(v),
                             text("a"), SQL_NTS);
         }},
        {"columnprivileges", [&](SQLHSTMT s) {
           return SQLColumnPrivileges(s, text(v), n(v), text(owner), n(owner), text("testtab1"),
                                      SQL_NTS, text(v), n(v));
         }},
        {"tableprivileges", [&](SQLHSTMT s) {
           return SQLTablePrivileges(s, text(v), n(v), text(owner), n(owner), text("testtab%"),
                                     SQL_NTS);
         }},
        {"foreignkeys-of-parent", [&](SQLHSTMT s) {
           return SQLForeignKeys(s, text(v), n(v), text(owner), n(owner), text("fkparent"),
                                 SQL_NTS, text(v), n(v), text(v), n(v), text(v), n(v));
         }},
        {"foreignkeys-of-child", [&](SQLHSTMT s) {
           return SQLForeignKeys(s, text(v), n(v), text(v), n(v), text(v), n(v), text(v), n(v),
                                 text(owner), n(owner), text("fkchild"), SQL_NTS);
         }},
        {"tables", [&](SQLHSTMT s) {
           return SQLTables(s, text(v), n(v), text(owner), n(owner), text("testtab%"), SQL_NTS,
                            text(v), n(v));
         }},
        {"statistics", [&](SQLHSTMT s) {
           return SQLStatistics(s, text(v), n(v), text(owner), n(owner), text("fkchild"), SQL_NTS,
                                SQL_INDEX_ALL, SQL_QUICK);
         }},
        {"specialcolumns", [&](SQLHSTMT s) {
           return SQLSpecialColumns(s, SQL_BEST_ROWID, text(v), n(v), text(owner), n(owner),
                                    text("fkchild"), SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
         }},
        {"primarykeys", [&](SQLHSTMT s) {
           return SQLPrimaryKeys(s, text(v), n(v), text(owner), n(owner), text("fkchild"),
                                 SQL_NTS);
         }},
    };
    for (const auto& c : calls)
      std::printf("catalog %s %s %s\n", c.name, how, CatalogRows(db, c.call).c_str());
  }

  // Table types with blanks after the commas, quoted or not.
  for (const char* types : {"VIEW, TABLE", "'VIEW', 'TABLE'", " TABLE ,VIEW", "TABLE"})
    TablesOfTypes(db, owner, "testtab%", types);

  // The enumerations: qualifiers, owners, table types.
  std::printf("enumerate qualifiers %s\n", TablesColumn(db, "%", "", "", "", 1).c_str());
  std::printf("enumerate owners %s\n", TablesColumn(db, "", "%", "", "", 2).c_str());
  std::printf("enumerate types %s\n", TablesColumn(db, "", "", "", "%", 4).c_str());

  TinyIntegers(db, pg ? "select 5::int2, -7::int2, 200::int2" : "select 5, -7, 200");
  DeletedRowData(db, "select k, name from kd order by k");
  UpdateTwice(db, "select k, name from kd order by k", 4, "select name from kd where k = ");
  CursorNameLimit(db);
}

// Values read back into C types as an ODBC 2.x application reads them: one line a case,
// "value LABEL rc=N STATE DATA" (DATA as text, or the number), so the tiers' line can be set
// beside the direct driver's. Then a binary value read as text in pieces of every buffer
// size, a rowset whose middle row does not convert, and character parameters for a binary
// column and with a NUL inside.
std::string ValueAs(SQLHSTMT s, SQLSMALLINT cType) {
  SQLLEN ind = 0;
  union {
    char text[1024];
    SQLINTEGER l;
    unsigned char bit;
    double d;
    float f;
    DATE_STRUCT date;
    TIMESTAMP_STRUCT ts;
  } v{};
  SQLRETURN rc = SQLGetData(s, 1, cType, &v, sizeof v, &ind);
  std::string out = "rc=" + std::to_string(rc) + " " + (rc == SQL_SUCCESS ? "-" : LastState(s));
  if (!SQL_SUCCEEDED(rc)) return out;
  char b[128];
  switch (cType) {
    case SQL_C_SLONG:
      std::snprintf(b, sizeof b, "%d", static_cast<int>(v.l));
      break;
    case SQL_C_BIT:
      std::snprintf(b, sizeof b, "%u", static_cast<unsigned>(v.bit));
      break;
    case SQL_C_DOUBLE:
      std::snprintf(b, sizeof b, "%.17g", v.d);
      break;
    case SQL_C_FLOAT:
      std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v.f));
      break;
    case SQL_C_DATE:
      std::snprintf(b, sizeof b, "%04d-%02u-%02u", v.date.year, v.date.month, v.date.day);
      break;
    case SQL_C_TIMESTAMP:
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%u", v.ts.year, v.ts.month,
                    v.ts.day, v.ts.hour, v.ts.minute, v.ts.second,
                    static_cast<unsigned>(v.ts.fraction));
      break;
    default:
      std::snprintf(b, sizeof b, "%.100s", v.text);
  }
  return out + " " + b;
}

void Values(const char* connect) {
  const bool pg = g_db == "pg";
  Session db(connect, 2);
  const std::string longNumber = std::string(600, '0') + "1.5";
  const struct {
    const char* label;
    std::string sql;  // a select of one value
    SQLSMALLINT cType;
  } cases[] = {
      {"text-1.5-long", "select '1.5'", SQL_C_SLONG},
      {"text-1e5-long", "select '1e5'", SQL_C_SLONG},
      {"text-1e10-long", "select '1e10'", SQL_C_SLONG},
      {"text-abc-long", "select 'abc'", SQL_C_SLONG},
      {"text-abc-double", "select 'abc'", SQL_C_DOUBLE},
      {"text-abc-bit", "select 'abc'", SQL_C_BIT},
      {"text-0.5-bit", "select '0.5'", SQL_C_BIT},
      {"text-zero-bit", "select '0.0000000000'", SQL_C_BIT},
      {"text-1e-400-double", "select '1E-400'", SQL_C_DOUBLE},
      {"text-long-number-double", "select '" + longNumber + "'", SQL_C_DOUBLE},
      {"text-date-date", "select '1997-03-04'", SQL_C_DATE},
      {"text-abc-date", "select 'abc'", SQL_C_DATE},
      {"text-stamp-timestamp", "select '1999-12-31 00:00:01.398758'", SQL_C_TIMESTAMP},
      {"numeric-1.5-long", pg ? "select 1.5::numeric(10,1)" : "select cast(1.5 as numeric)",
       SQL_C_SLONG},
      {"double-digits-char", pg ? "select -0.5317586770103255::float8" : "select -0.5317586770103255",
       SQL_C_CHAR},
      {"stamp-fraction-char",
       pg ? "select timestamp '1999-12-31 00:00:01.398758'" : "select '1999-12-31 00:00:01.398758'",
       SQL_C_CHAR},
  };
  for (const auto& c : cases) {
    SQLHSTMT s = db.Stmt();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)c.sql.c_str(), SQL_NTS);
    std::string line = std::string("value ") + c.label + " ";
    if (!SQL_SUCCEEDED(rc))
      line += "exec rc=" + std::to_string(rc) + " " + LastState(s);
    else if (!SQL_SUCCEEDED(rc = SQLFetch(s)))
      line += "fetch rc=" + std::to_string(rc) + " " + LastState(s);
    else
      line += ValueAs(s, c.cType);
    std::printf("%s\n", line.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }

  // A binary value read as text in pieces of every size from 2: the pieces make its digits.
  {
    const char* sql = pg ? "select '\\x00ff41'::bytea" : "select x'00ff41'";
    std::string sizes;
    for (SQLLEN size = 2; size <= 8; ++size) {
      SQLHSTMT s = db.Stmt();
      Must(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, "binary select");
      Must(SQLFetch(s), SQL_HANDLE_STMT, s, "binary fetch");
      std::string read;
      SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
      int calls = 0;
      for (; rc == SQL_SUCCESS_WITH_INFO && calls < 20; ++calls) {
        char buffer[16] = {};
        SQLLEN ind = 0;
        rc = SQLGetData(s, 1, SQL_C_CHAR, buffer, size, &ind);
        if (SQL_SUCCEEDED(rc)) read += buffer;
      }
      sizes += " " + std::to_string(size) + ":" + read + "/" + std::to_string(calls);
      SQLFreeStmt(s, SQL_DROP);
    }
    std::printf("binary pieces%s\n", sizes.c_str());
  }

  // A rowset of three bits over 1, 300 and 0: the middle row alone is in error.
  {
    db.Try("drop table bitrows");
    db.Exec("create table bitrows (k integer, v integer)");
    db.Exec("insert into bitrows values (1, 1)");
    db.Exec("insert into bitrows values (2, 300)");
    db.Exec("insert into bitrows values (3, 0)");
    SQLHSTMT s = db.Stmt();
    Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_HANDLE_STMT, s, "rowset size");
    Must(SQLExecDirect(s, (SQLCHAR*)"select v from bitrows order by k", SQL_NTS), SQL_HANDLE_STMT,
         s, "bit rows");
    unsigned char bits[3] = {9, 9, 9};
    SQLLEN inds[3] = {};
    SQLBindCol(s, 1, SQL_C_BIT, bits, 1, inds);
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    SQLRETURN rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &fetched, statuses);
    std::printf("bit rowset rc=%d %s fetched=%lu status=%u,%u,%u bits=%u,%u\n", rc,
                rc == SQL_SUCCESS ? "-" : LastState(s).c_str(), static_cast<unsigned long>(fetched),
                statuses[0], statuses[1], statuses[2], bits[0], bits[2]);
    SQLFreeStmt(s, SQL_DROP);
  }

  // The attributes of a character column, as the data source's type list says them.
  {
    db.Try("drop table attrs");
    db.Exec("create table attrs (v varchar(10), n integer)");
    SQLHSTMT s = db.Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)"select v, n from attrs", SQL_NTS), SQL_HANDLE_STMT, s,
         "attrs");
    std::string line = "colattr";
    for (SQLUSMALLINT column : {1, 2}) {
      char name[64] = {};
      SQLSMALLINT length = 0;
      SQLLEN unused = 0, caseSensitive = -1, isUnsigned = -1;
      SQLColAttributes(s, column, SQL_COLUMN_TYPE_NAME, name, sizeof name, &length, &unused);
      SQLColAttributes(s, column, SQL_COLUMN_CASE_SENSITIVE, nullptr, 0, nullptr, &caseSensitive);
      SQLColAttributes(s, column, SQL_COLUMN_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
      line += " " + std::string(name) + "/case=" + std::to_string(caseSensitive) +
              "/unsigned=" + std::to_string(isUnsigned);
    }
    std::printf("%s\n", line.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }

  // Character parameters: hexadecimal digits for a binary column, and texts with a NUL.
  {
    db.Try("drop table binpar");
    db.Exec(pg ? "create table binpar (k integer, v bytea, t varchar(10))"
               : "create table binpar (k integer, v blob, t varchar(10))");
    struct {
      const char* label;
      const char* bytes;
      SQLLEN length;
      SQLSMALLINT sqlType;
    } const params[] = {
        {"hex", "00FF41", SQL_NTS, SQL_VARBINARY}, {"hex-odd", "00FF4", SQL_NTS, SQL_VARBINARY},
        {"hex-bad", "00FG", SQL_NTS, SQL_VARBINARY}, {"nul-last", "ab\0", 3, SQL_VARCHAR},
        {"nul-inner", "a\0b", 3, SQL_VARCHAR},
    };
    int k = 0;
    for (const auto& p : params) {
      ++k;
      const bool binary = p.sqlType == SQL_VARBINARY;
      SQLHSTMT s = db.Stmt();
      const std::string sql = std::string("insert into binpar (k, ") + (binary ? "v" : "t") +
                              ") values (" + std::to_string(k) + ", ?)";
      SQLLEN ind = p.length;
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, p.sqlType, 10, 0, (SQLPOINTER)p.bytes,
                       0, &ind);
      SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
      std::string line = std::string("param ") + p.label + " rc=" + std::to_string(rc) + " " +
                         (rc == SQL_SUCCESS ? "-" : LastState(s));
      SQLFreeStmt(s, SQL_DROP);
      const std::string back =
          std::string("select ") +
          (binary ? (pg ? "encode(v, 'hex')" : "lower(hex(v))") : (pg ? "length(t)" : "length(t)")) +
          " from binpar where k = " + std::to_string(k);
      s = db.Stmt();
      if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)back.c_str(), SQL_NTS)))
        line += SQL_SUCCEEDED(SQLFetch(s)) ? " stored=" + Text(s, 1) : " stored=none";
      std::printf("%s\n", line.c_str());
      SQLFreeStmt(s, SQL_DROP);
    }
  }
}

int main(int argc, char** argv) {
  if (argc == 4) g_db = argv[3];
  const Scenario scenarios[] = {
      {"longvalues", LongValues},   {"longparams", LongParams},
      {"autocommit", AutocommitBeforeConnect}, {"outparams", OutputParams},
      {"notice", Notice},           {"optionwidths", OptionWidths},
      {"colattributes", ColumnAttributes},     {"cutstate", CutState},
      {"largeobject", LargeObjectParam}, {"async", Async},
      {"threads", Threads},         {"scroll", Scroll},
      {"fetchscroll", FetchScroll}, {"fallback", Fallback},
      {"stride", Stride},           {"errorwalk", ErrorWalk},
      {"stalebindings", StaleBindings}, {"boundtypes", BoundTypes},
      {"unboundmarker", UnboundMarker}, {"describedaround", DescribedAroundExecute},
      {"synccancel", SyncCancel},
      {"asyncoption", AsyncOption}, {"exitconnected", ExitIdle},
      {"exitpending", ExitPending}, {"serverrecords", ServerRecords},
      {"widekeys", WideKeys},       {"blocks", Blocks},
      {"mainroad", MainRoad},       {"values", Values},
      {"setposbound", SetPosBound}, {"keysetbound", KeysetBound},
  };
  return RunScenario("odbc_app SCENARIO CONNECT-STRING {sqlite|pg}", 3, argc, argv, scenarios);
}
