// odbc_app.cpp - a small ODBC application for the system tests: it runs one scenario through
// the unixODBC driver manager against a connect string and prints what it saw, one fact a
// line ("name value"), for the test to compare. The scenarios are the calls real programs
// make and where this driver once went wrong: long values fetched whole and in pieces,
// long zero-terminated parameters, options set before the connect, output parameters,
// warnings of the data source, the width of statement options, column attributes and the
// state of a cut value; asynchronous execution polled to its end, cancelled from another
// thread, and threads on separate connections side by side.
//
// Usage: odbc_app SCENARIO CONNECT-STRING {sqlite|pg}. Exit status 0 when the scenario ran
// to its end (what it printed tells whether it was right), 2 on a failure it cannot go on
// from (the diagnostics are printed).
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The SQLSTATE of the statement's first diagnostic record ("-" when there is none).
std::string FirstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "-";
  return reinterpret_cast<char*>(state);
}

constexpr int kPollLimit = 30000;  // polls of one call (1 ms apart), so no loop is endless
// How long the slow statement has run before another statement of its connection tries.
constexpr auto kOtherAfter = std::chrono::milliseconds(200);
constexpr const char* kSlowStatement = "select 42, pg_sleep(1)";
constexpr const char* kCancelledStatement = "select pg_sleep(2)";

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

// Several threads, each on its own connection, run numbered queries and check every answer.
void SideBySide(const char* connect, int threads, int rounds) {
  std::vector<std::thread> pool;
  std::vector<int> right(threads, 0);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Session db(connect, 2);
      SQLHSTMT s = db.Stmt();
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

// SQL_ASYNC_ENABLE: a slow statement polled to its end while another thread queries its own
// connection; what the same connection's other handles get meanwhile; a running statement
// cancelled from another thread, which ends with S1008 and leaves the connection usable.
void Async(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLHSTMT other = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_HANDLE_STMT, s,
       "SQLSetStmtOption(ASYNC_ENABLE)");
  const bool pg = g_db == "pg";
  const char* slow = pg ? kSlowStatement : "select 42";

  // Polled while a second thread runs queries on a connection of its own.
  std::thread beside([&] { SideBySide(connect, 1, 20); });
  SQLRETURN first = SQLExecDirect(s, (SQLCHAR*)slow, SQL_NTS);
  std::printf("first %d\n", static_cast<int>(first));
  // Polled; midway another statement of the connection tries to run.
  int polls = 0;
  bool otherTried = !pg;
  const auto started = std::chrono::steady_clock::now();
  SQLRETURN rc = first;
  if (rc == SQL_STILL_EXECUTING)
    rc = Poll(
        [&] {
          if (!otherTried && std::chrono::steady_clock::now() - started >= kOtherAfter) {
            otherTried = true;
            SQLRETURN o = SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS);
            std::printf("other statement %d %s\n", static_cast<int>(o),
                        FirstState(SQL_HANDLE_STMT, other).c_str());
          }
          return SQLExecDirect(s, (SQLCHAR*)slow, SQL_NTS);
        },
        &polls);
  std::printf("final %d\n", static_cast<int>(rc));
  std::printf("polled %s\n", polls > 0 || !pg ? "yes" : "no");
  std::printf("value %ld\n", FetchNumber(s));
  SQLFreeStmt(s, SQL_CLOSE);
  beside.join();

  if (!pg) return;
  // Cancelled from another thread while it runs.
  std::atomic<bool> running{false};
  std::atomic<int> cancelRc{-99};
  std::thread canceller([&] {
    for (int i = 0; i < kPollLimit && !running; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelRc = SQLCancel(s);
  });
  rc = SQLExecDirect(s, (SQLCHAR*)kCancelledStatement, SQL_NTS);
  running = true;
  if (rc == SQL_STILL_EXECUTING)
    rc = Poll([&] { return SQLExecDirect(s, (SQLCHAR*)kCancelledStatement, SQL_NTS); }, &polls);
  canceller.join();
  // (What the driver manager makes of SQLCancel's answer depends on its threading level.)
  std::printf("cancel returned %d\n", cancelRc.load());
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

void Threads(const char* connect) {
  SideBySide(connect, 4, 25);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: odbc_app SCENARIO CONNECT-STRING {sqlite|pg}\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string scenario = argv[1];
  g_db = argv[3];
  struct {
    const char* name;
    void (*run)(const char*);
  } const scenarios[] = {
      {"longvalues", LongValues},   {"longparams", LongParams},
      {"autocommit", AutocommitBeforeConnect}, {"outparams", OutputParams},
      {"notice", Notice},           {"optionwidths", OptionWidths},
      {"colattributes", ColumnAttributes},     {"cutstate", CutState},
      {"largeobject", LargeObjectParam}, {"async", Async},
      {"threads", Threads},
  };
  for (const auto& s : scenarios) {
    if (scenario == s.name) {
      s.run(argv[2]);
      std::printf("done\n");
      return 0;
    }
  }
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 64;
}
