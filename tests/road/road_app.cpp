// road_app.cpp - the road test's ODBC application: one scenario through the unixODBC driver
// manager against a connect string, on the ROAD fixture every agent's row holds (K 1..10,
// NAME 'r<K>', QTY 10*K; procedures ROAD_NAME and ROAD_TWICE where the database has them).
// It prints what it saw, one fact a line ("name value"), for the test to compare. The
// scenarios are what isql cannot do: a keyset-driven cursor scrolled, updated and deleted
// through by position, procedure calls with an output and an input-output parameter,
// parameter arrays, the end of the results of a statement with one result, the two results
// of a batch, a server's message as a diagnostic, the client library's own answers
// (odbc_app_cases.h), one statement handle run again after a failure, a close and a
// prepare never executed, calls with outputs filled or refused, the SQLSTATE class,
// native number and text of each kind of refused statement, of a lock wait and of a lost
// connection, the records of a refused connect, a joining connection's autocommit option,
// unsigned C values at their limits (the largest unsigned long into an INTEGER column too),
// the empty text, and the reads a block read ahead must leave as they are (a failure
// mid-result, a close, a re-execute, a scroll, a commit); positioning within a forward-only
// rowset and SQLGetData there, block fetches as an ODBC 3 and as an ODBC 2 application asks
// for them, SQLTables' lists of catalogs, owners and table types, positioned updates under
// values concurrency on a table with a timestamp, and keysets on names the data source folds.
//
// Usage: road_app SCENARIO CONNECT-STRING. Exit status 0 when the scenario ran to its end
// (what it printed tells whether it was right), 2 on a failure it cannot go on from.
#include <sql.h>
#include <sqlext.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc_app_cases.h"
#include "odbc_app_session.h"

namespace {

// The first cell of a query's first row.
std::string First(Session& db, const char* sql) {
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, sql);
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  std::string t = Text(s, 1);
  SQLFreeStmt(s, SQL_DROP);
  return t;
}

// Keyset-driven, rowsets of four: moved in each direction, key 5 changed and key 7 deleted by
// position, the table read back.
void Scroll(const char* connect) {
  Session db(connect, 2);
  KeysetScrollAndChange(db, "SELECT K, NAME FROM ROAD ORDER BY K");
  PrintPairs(db, "table", "SELECT K, NAME FROM ROAD WHERE K BETWEEN 5 AND 8 ORDER BY K");
}

// {call ROAD_NAME(?, ?)}: an input and an output; {call ROAD_TWICE(?, ?)}: an input-output.
void Calls(const char* connect) {
  Session db(connect, 2);
  CallTextOut(db, "name", "{call ROAD_NAME(?, ?)}", 4);
  CallInOut(db, "twice", "{call ROAD_TWICE(?, ?)}", 4, 21);
}

// Three rows of parameters in one execute: each inserted, counted, and gone again; or the
// driver's refusal of parameter arrays.
void Arrays(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLINTEGER keys[3] = {101, 102, 103};
  char names[3][8] = {"a101", "a102", "a103"};
  SQLLEN keyInds[3] = {0, 0, 0}, nameInds[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
  SQLULEN done = 0;
  SQLRETURN rc = SQLParamOptions(s, 3, &done);
  if (!SQL_SUCCEEDED(rc)) {
    // A driver without parameter arrays refuses them here, before anything runs.
    std::string states;
    EachDiag(SQL_HANDLE_STMT, s, [&](const char* state, const char*) { states += state; });
    std::printf("paramoptions refused rc=%d %s\n", static_cast<int>(rc), states.c_str());
    SQLFreeStmt(s, SQL_DROP);
    return;
  }
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyInds),
       SQL_HANDLE_STMT, s, "bind keys");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, names,
                        sizeof names[0], nameInds),
       SQL_HANDLE_STMT, s, "bind names");
  Must(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO ROAD (K, NAME) VALUES (?, ?)", SQL_NTS),
       SQL_HANDLE_STMT, s, "insert array");
  SQLLEN rows = 0;
  SQLRowCount(s, &rows);
  std::printf("inserted %ld processed %lu\n", static_cast<long>(rows),
              static_cast<unsigned long>(done));
  SQLFreeStmt(s, SQL_DROP);
  std::printf("sum %s\n", First(db, "SELECT SUM(K) FROM ROAD WHERE K > 100").c_str());
  std::printf("nulls %s\n",
              First(db, "SELECT COUNT(*) FROM ROAD WHERE K > 100 AND NAME IS NULL").c_str());
  db.Exec("DELETE FROM ROAD WHERE K > 100");
  std::printf("left %s\n", First(db, "SELECT COUNT(*) FROM ROAD WHERE K > 100").c_str());
}

// A statement with one result: SQLMoreResults answers that there is no other.
void Results(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD WHERE K = 1", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  std::printf("more rc=%d\n", static_cast<int>(SQLMoreResults(s)));
  SQLFreeStmt(s, SQL_DROP);
}

// A batch of two SELECTs: the first result read, SQLMoreResults to the second, then the end.
void Batch(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD WHERE K = 1 SELECT NAME FROM ROAD WHERE K = 2",
                     SQL_NTS),
       SQL_HANDLE_STMT, s, "batch");
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch first");
  std::printf("first %s\n", Text(s, 1).c_str());
  std::printf("more rc=%d\n", static_cast<int>(SQLMoreResults(s)));
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch second");
  std::printf("second %s\n", Text(s, 1).c_str());
  std::printf("more rc=%d\n", static_cast<int>(SQLMoreResults(s)));
  SQLFreeStmt(s, SQL_DROP);
}

// A statement the server refuses: its message reaches the application as a diagnostic.
void Message(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"SELECT NOSUCH FROM ROAD", SQL_NTS);
  std::printf("message rc=%d\n", static_cast<int>(rc));
  PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
}

// What the client library does for every agent: a table-type list with blanks after its
// commas, the tiny-integer C types, SQLGetData on a deleted rowset row, two positioned
// updates of one row without a fetch between, and the cursor-name limit.
void Client(const char* connect) {
  Session db(connect, 2);
  for (const char* types : {"VIEW, TABLE", " 'TABLE' ", "TABLE"})
    TablesOfTypes(db, nullptr, "ROAD", types);
  TinyIntegers(db, "SELECT K + 4, K - 8, QTY * 20 FROM ROAD WHERE K = 1");
  DeletedRowData(db, "SELECT K, NAME FROM ROAD ORDER BY K");
  UpdateTwice(db, "SELECT K, NAME FROM ROAD ORDER BY K", 4, "SELECT NAME FROM ROAD WHERE K = ");
  CursorNameLimit(db);
}

// One statement handle: a failed execute, a result closed half read, a prepare never
// executed, a value the column cannot take and a parameter too many, each followed by the
// next statement on the same handle.
void Reuse(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  auto next = [&](const char* label, const char* sql) {
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(s);
    std::printf("%s rc=%d %s\n", label, static_cast<int>(rc),
                SQL_SUCCEEDED(rc) ? Text(s, 1).c_str() : "");
    if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
  };
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"SELECT * FROM NO_SUCH_TABLE", SQL_NTS);
  std::printf("failed rc=%d\n", static_cast<int>(rc));
  next("after failure", "SELECT NAME FROM ROAD WHERE K = 1");
  SQLFreeStmt(s, SQL_CLOSE);
  next("after close", "SELECT NAME FROM ROAD WHERE K = 2");
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT NAME FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT,
       s, "select");
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
  SQLFreeStmt(s, SQL_CLOSE);
  next("after half read", "SELECT NAME FROM ROAD WHERE K = 3");
  Must(SQLPrepare(s, (SQLCHAR*)"SELECT NAME FROM ROAD WHERE K = 5", SQL_NTS), SQL_HANDLE_STMT, s,
       "prepare");
  next("after prepare", "SELECT NAME FROM ROAD WHERE K = 4");
  // A value the column cannot take (refused where the database types its columns).
  SQLRETURN bad = SQLExecDirect(s, (SQLCHAR*)"UPDATE ROAD SET QTY = 'abc' WHERE K = 9", SQL_NTS);
  std::printf("bad value rc=%d\n", static_cast<int>(bad));
  SQLFreeStmt(s, SQL_CLOSE);
  next("after bad value", "SELECT NAME FROM ROAD WHERE K = 5");
  // A parameter more than the statement's columns.
  SQLINTEGER keys[2] = {60, 70};
  for (SQLUSMALLINT i = 0; i < 2; ++i)
    Must(SQLBindParameter(s, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &keys[i], 0,
                          nullptr),
         SQL_HANDLE_STMT, s, "bind");
  SQLRETURN extra = SQLExecDirect(s, (SQLCHAR*)"INSERT INTO ROAD (K) VALUES (?, ?)", SQL_NTS);
  std::printf("extra parameter rc=%d\n", static_cast<int>(extra));
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  next("after extra parameter", "SELECT NAME FROM ROAD WHERE K = 8");
  SQLFreeStmt(s, SQL_DROP);
}

// Calls with an output parameter of ROAD_NAME and a return value of NAME_OF (where the
// database has procedures with outputs), and of QTY_OF (where a procedure answers a row):
// "<label> rc=N STATES value" with the value the output buffer holds after it ("unchanged"
// when the call was refused), the diagnostics after it.
void Outputs(const char* connect) {
  Session db(connect, 2);
  const struct {
    const char* label;
    const char* call;
    SQLUSMALLINT out;  // the output marker's number
  } calls[] = {{"output", "{call ROAD_NAME(?, ?)}", 2},
               {"return", "{? = call NAME_OF(?)}", 1},
               {"row output", "{call QTY_OF(?)}", 1},  // where a procedure answers a row
               {"row return", "{? = call QTY_OF(?)}", 1}};
  for (const auto& c : calls) {
    SQLHSTMT s = db.Stmt();
    SQLINTEGER in = 4;
    char text[32] = "unchanged";
    SQLLEN inInd = 0, textInd = SQL_NTS;
    if (std::strchr(c.call, ',') != nullptr || std::strstr(c.call, "? =") != nullptr)
      Must(SQLBindParameter(s, c.out == 1 ? 2 : 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                            0, &in, 0, &inInd),
           SQL_HANDLE_STMT, s, "bind input");
    Must(SQLBindParameter(s, c.out, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text,
                          sizeof text, &textInd),
         SQL_HANDLE_STMT, s, "bind output");
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)c.call, SQL_NTS);
    std::string states;
    EachDiag(SQL_HANDLE_STMT, s, [&](const char* state, const char*) { states += state; });
    std::printf("%s rc=%d %s %s\n", c.label, static_cast<int>(rc), states.c_str(), text);
    if (rc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_DROP);
  }
}

// Statements each database refuses, one for each class of error: "<label> rc=N STATE NATIVE
// text" of the first diagnostic, the work rolled back after each.
void States(const char* connect) {
  Session db(connect, 2);
  const struct {
    const char* label;
    const char* sql;
  } cases[] = {
      {"syntax", "SELEC K FROM ROAD"},
      {"table", "SELECT K FROM NO_SUCH_TABLE"},
      {"column", "SELECT NOSUCH FROM ROAD"},
      {"duplicate", "INSERT INTO ROAD (K, NAME) VALUES (1, 'dup')"},
      {"conversion", "UPDATE ROAD SET QTY = 'abc' WHERE K = 1"},
      {"range", "UPDATE ROAD SET QTY = 3000000000 WHERE K = 1"},
      {"length", "UPDATE ROAD SET NAME = 'a name far longer than twenty' WHERE K = 1"},
      {"date", "UPDATE ROAD SET DAY = '2001-13-45' WHERE K = 1"},
  };
  for (const auto& c : cases) {
    SQLHSTMT s = db.Stmt();
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)c.sql, SQL_NTS);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (rc != SQL_SUCCESS)
      SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, s, state, &native, text, sizeof text, &length);
    std::printf("%s rc=%d %s %d %s\n", c.label, static_cast<int>(rc),
                reinterpret_cast<char*>(state), static_cast<int>(native),
                reinterpret_cast<char*>(text));
    SQLFreeStmt(s, SQL_DROP);
  }
  // Cursor names that are not plain identifiers: "cursor N rc=R STATE".
  const char* names[] = {"", "it's", "c;drop table ROAD", "\"quoted\""};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    SQLHSTMT s = db.Stmt();
    const SQLRETURN rc = SQLSetCursorName(s, (SQLCHAR*)names[i], SQL_NTS);
    std::string states;
    EachDiag(SQL_HANDLE_STMT, s, [&](const char* state, const char*) { states += state; });
    std::printf("cursor %zu rc=%d %s\n", i, static_cast<int>(rc), states.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
}

// Two connections of one user sharing one agent: A (manual commit) changes key 2 and reads a
// result half; B connects and sets autocommit on explicitly, off and on again; A's result
// still reads on, and A's rollback undoes A's change.
void Joined(const char* connect) {
  Session a(connect, 2, true);
  a.Exec("UPDATE ROAD SET QTY = 555 WHERE K = 2");
  SQLHSTMT r = a.Stmt();
  Must(SQLExecDirect(r, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, r,
       "select");
  Must(SQLFetch(r), SQL_HANDLE_STMT, r, "fetch");
  {
    Session b(connect, 2);
    std::printf("autocommit on rc=%d\n",
                static_cast<int>(SQLSetConnectOption(b.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON)));
    std::printf("joined sees %s\n", First(b, "SELECT QTY FROM ROAD WHERE K = 1").c_str());
    SQLRETURN off = SQLSetConnectOption(b.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
    SQLRETURN on = SQLSetConnectOption(b.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    std::printf("autocommit off rc=%d on rc=%d\n", static_cast<int>(off), static_cast<int>(on));
  }
  SQLRETURN rc = SQLFetch(r);
  std::printf("still reading rc=%d %s\n", static_cast<int>(rc),
              SQL_SUCCEEDED(rc) ? Text(r, 1).c_str() : "");
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, r);
  SQLFreeStmt(r, SQL_DROP);
  Must(SQLTransact(SQL_NULL_HENV, a.dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, a.dbc, "rollback");
  std::printf("rolled back %s\n", First(a, "SELECT QTY FROM ROAD WHERE K = 2").c_str());
}

// "<label> rc=N STATE NATIVE text" of the first diagnostic of sql run on a new statement
// of db (with a query time-out of timeout seconds when it is not 0, where the driver takes
// one).
void PrintRefusal(Session& db, const char* label, const char* sql, SQLULEN timeout = 0) {
  SQLHSTMT s = db.Stmt();
  if (timeout != 0) SQLSetStmtOption(s, SQL_QUERY_TIMEOUT, timeout);
  const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  if (rc != SQL_SUCCESS)
    SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, s, state, &native, text, sizeof text, &length);
  std::printf("%s rc=%d %s %d %s\n", label, static_cast<int>(rc), reinterpret_cast<char*>(state),
              static_cast<int>(native), reinterpret_cast<char*>(text));
  SQLFreeStmt(s, SQL_DROP);
}

// A lock held: A (manual commit) changes key 1; B's change of it waits for A's lock as long
// as B's database lets it (a query time-out of one second where the driver takes one) and is
// refused; A rolls back.
void Locked(const char* connect) {
  Session a(connect, 2, true);
  // The statement stays until the rollback (sqlserver_agent ends a statement's work with it).
  SQLHSTMT s = a.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"UPDATE ROAD SET QTY = 11 WHERE K = 1", SQL_NTS),
       SQL_HANDLE_STMT, s, "update");
  {
    Session b(connect, 2);
    PrintRefusal(b, "locked", "UPDATE ROAD SET QTY = 12 WHERE K = 1", 1);
  }
  Must(SQLTransact(SQL_NULL_HENV, a.dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, a.dbc, "rollback");
  SQLFreeStmt(s, SQL_DROP);
  std::printf("after the lock %s\n", First(a, "SELECT QTY FROM ROAD WHERE K = 1").c_str());
}

// A connection lost: the agents of the broker whose process id VTR_TEST_BROKER_PID holds are
// killed (when it is set; else the database is to lose the session), and the connection runs
// a change.
void Lost(const char* connect) {
  Session a(connect, 2);
  std::printf("before %s\n", First(a, "SELECT QTY FROM ROAD WHERE K = 1").c_str());
  const char* broker = std::getenv("VTR_TEST_BROKER_PID");
  if (broker != nullptr) {
    for (pid_t pid : vtr::test::ProcChildren(static_cast<pid_t>(std::strtol(broker, nullptr, 10))))
      kill(pid, SIGKILL);
  }
  // The statement's allocation is the first call that reaches the agent.
  SQLHSTMT s = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocStmt(a.dbc, &s);
  SQLHANDLE failed = a.dbc;
  SQLSMALLINT type = SQL_HANDLE_DBC;
  if (SQL_SUCCEEDED(rc)) {
    rc = SQLExecDirect(s, (SQLCHAR*)"UPDATE ROAD SET QTY = QTY WHERE K = 1", SQL_NTS);
    failed = s;
    type = SQL_HANDLE_STMT;
  }
  std::string states;
  EachDiag(type, failed, [&](const char* state, const char*) { states += state; });
  std::printf("lost rc=%d %s\n", static_cast<int>(rc), states.substr(0, 5).c_str());
  PrintDiag(type, failed);
  if (s != SQL_NULL_HSTMT) SQLFreeStmt(s, SQL_DROP);
}

// Unsigned C values at their limits bound into VALS.F (the road values table) by key, then
// read back as doubles.
void Unsigned(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  unsigned char tiny = 255;
  SQLUSMALLINT small = 65535;
  SQLUINTEGER wide = 3000000000u;
  const struct {
    SQLINTEGER key;
    SQLSMALLINT cType;
    void* value;
  } cases[] = {{901, SQL_C_UTINYINT, &tiny}, {902, SQL_C_USHORT, &small}, {903, SQL_C_ULONG, &wide}};
  for (const auto& c : cases) {
    SQLINTEGER key = c.key;
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
         SQL_HANDLE_STMT, s, "bind key");
    Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.cType, SQL_DOUBLE, 15, 0, c.value, 0, nullptr),
         SQL_HANDLE_STMT, s, "bind value");
    Must(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO VALS (K, F) VALUES (?, ?)", SQL_NTS),
         SQL_HANDLE_STMT, s, "insert unsigned");
    SQLFreeStmt(s, SQL_RESET_PARAMS);
  }
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT F FROM VALS WHERE K > 900 ORDER BY K", SQL_NTS),
       SQL_HANDLE_STMT, s, "select unsigned");
  std::string seen;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    double v = 0;
    SQLLEN ind = 0;
    Must(SQLGetData(s, 1, SQL_C_DOUBLE, &v, 0, &ind), SQL_HANDLE_STMT, s, "get unsigned");
    char text[32];
    std::snprintf(text, sizeof text, " %.0f", v);
    seen += ind == SQL_NULL_DATA ? std::string(" null") : std::string(text);
  }
  std::printf("unsigned%s\n", seen.c_str());
  SQLFreeStmt(s, SQL_CLOSE);
  // The largest unsigned long into an INTEGER column: refused (its SQLSTATE), never wrapped.
  SQLINTEGER key = 904;
  SQLUINTEGER largest = 4294967295u;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
       SQL_HANDLE_STMT, s, "bind key");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 10, 0, &largest, 0,
                        nullptr),
       SQL_HANDLE_STMT, s, "bind largest");
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"INSERT INTO VALS (K, I) VALUES (?, ?)", SQL_NTS);
  std::string states;
  if (!SQL_SUCCEEDED(rc))
    EachDiag(SQL_HANDLE_STMT, s, [&](const char* state, const char*) { states += state; });
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  std::printf("unsigned long into integer %s stored %s\n",
              SQL_SUCCEEDED(rc) ? "accepted" : states.c_str(),
              First(db, "SELECT COUNT(*) FROM VALS WHERE K = 904").c_str());
  SQLFreeStmt(s, SQL_DROP);
}

// The empty text into VALS.T (the road values table) bound with length 0, bound as SQL_NTS
// and written as '', each read back by SQLGetData: its length, or "null".
void Empty(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  char empty[1] = {0};
  const SQLLEN lengths[] = {0, SQL_NTS};
  SQLINTEGER key = 910;
  for (SQLLEN length : lengths) {
    SQLLEN given = length;
    ++key;
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
         SQL_HANDLE_STMT, s, "bind key");
    Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, empty, 1, &given),
         SQL_HANDLE_STMT, s, "bind empty");
    Must(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO VALS (K, T) VALUES (?, ?)", SQL_NTS),
         SQL_HANDLE_STMT, s, "insert empty");
    SQLFreeStmt(s, SQL_RESET_PARAMS);
  }
  Must(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO VALS (K, T) VALUES (913, '')", SQL_NTS),
       SQL_HANDLE_STMT, s, "insert empty literal");
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT T FROM VALS WHERE K > 910 ORDER BY K", SQL_NTS),
       SQL_HANDLE_STMT, s, "select empty");
  std::string seen;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    char v[16] = {};
    SQLLEN ind = 0;
    Must(SQLGetData(s, 1, SQL_C_CHAR, v, sizeof v, &ind), SQL_HANDLE_STMT, s, "get empty");
    seen += ind == SQL_NULL_DATA ? std::string(" null") : " " + std::to_string(ind);
  }
  std::printf("empty%s\n", seen.c_str());
  SQLFreeStmt(s, SQL_DROP);
}

// Reads that a block read ahead must not change (run with a small FetchBufferSize, so that
// the ten rows come in several blocks): each fetch of a result whose seventh row fails
// ("mid fetch N rc=R" and the key, or the first diagnostic); a result closed after three
// rows and its prepared statement executed again with another key; a result left after
// three rows for another statement on the same handle; a forward-only result read on with
// SQLExtendedFetch after three SQLFetch calls; a static cursor scrolled after forward
// reads on the same handle; a result read across a commit and across a rollback in manual
// commit mode.
void Ahead(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  auto keys = [&](const char* label, int most) {
    std::string seen;
    SQLRETURN rc = SQL_SUCCESS;
    for (int n = 0; n < most && SQL_SUCCEEDED(rc = SQLFetch(s)); ++n) seen += " " + Text(s, 1);
    std::printf("%s%s rc=%d\n", label, seen.c_str(), static_cast<int>(rc));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA_FOUND) PrintDiag(SQL_HANDLE_STMT, s);
  };
  // The seventh row's value overflows where it is computed (abs of the least integer).
  const char* failing =
      "SELECT K, abs(CASE WHEN K = 7 THEN -9223372036854775807 - 1 ELSE K END) FROM "
      "(SELECT K FROM ROAD ORDER BY K)";
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)failing, SQL_NTS);
  std::printf("mid execute rc=%d\n", static_cast<int>(rc));
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  for (int n = 1; SQL_SUCCEEDED(rc) && n <= 11; ++n) {
    rc = SQLFetch(s);
    if (SQL_SUCCEEDED(rc)) {
      std::printf("mid fetch %d rc=%d %s\n", n, static_cast<int>(rc), Text(s, 1).c_str());
    } else {
      std::printf("mid fetch %d rc=%d\n", n, static_cast<int>(rc));
      PrintDiag(SQL_HANDLE_STMT, s);
    }
  }
  SQLFreeStmt(s, SQL_CLOSE);

  SQLINTEGER from = 1;
  Must(SQLPrepare(s, (SQLCHAR*)"SELECT K FROM ROAD WHERE K >= ? ORDER BY K", SQL_NTS),
       SQL_HANDLE_STMT, s, "prepare");
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, nullptr),
       SQL_HANDLE_STMT, s, "bind");
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
  keys("closed first", 3);
  SQLFreeStmt(s, SQL_CLOSE);
  from = 5;
  Must(SQLExecute(s), SQL_HANDLE_STMT, s, "execute again");
  keys("closed again", 20);
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);

  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  keys("replaced first", 3);
  SQLFreeStmt(s, SQL_CLOSE);
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K DESC", SQL_NTS),
       SQL_HANDLE_STMT, s, "select descending");
  keys("replaced by", 20);
  SQLFreeStmt(s, SQL_CLOSE);

  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, s,
       "select");
  keys("static after forward", 3);
  SQLFreeStmt(s, SQL_CLOSE);
  SQLULEN got = 0;
  SQLUSMALLINT status[1] = {};
  rc = SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
  if (SQL_SUCCEEDED(rc)) rc = SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS);
  std::string scrolled;
  for (const auto& [how, row] : {std::pair{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0},
                                 {SQL_FETCH_ABSOLUTE, 8}, {SQL_FETCH_PRIOR, 0},
                                 {SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0}}) {
    if (!SQL_SUCCEEDED(rc)) break;
    rc = SQLExtendedFetch(s, static_cast<SQLUSMALLINT>(how), row, &got, status);
    scrolled += " " + (SQL_SUCCEEDED(rc) ? Text(s, 1) : std::to_string(rc));
  }
  std::printf("static scrolled%s rc=%d\n", scrolled.c_str(), static_cast<int>(rc));
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);

  Session manual(connect, 2, true);
  SQLHSTMT m = manual.Stmt();
  Must(SQLExecDirect(m, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, m,
       "select in a transaction");
  s = m;
  keys("manual first", 3);
  std::printf("commit rc=%d\n",
              static_cast<int>(SQLTransact(SQL_NULL_HENV, manual.dbc, SQL_COMMIT)));
  keys("manual after commit", 20);
  SQLFreeStmt(m, SQL_CLOSE);
  Must(SQLExecDirect(m, (SQLCHAR*)"SELECT K FROM ROAD ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, m,
       "select in the next transaction");
  keys("manual before rollback", 3);
  std::printf("rollback rc=%d\n",
              static_cast<int>(SQLTransact(SQL_NULL_HENV, manual.dbc, SQL_ROLLBACK)));
  keys("manual after rollback", 20);
  SQLFreeStmt(m, SQL_DROP);
}

// A connect the data source refuses, as an ODBC 2 application (SQLAllocEnv, SQLError) and
// as an ODBC 3 one (SQLGetDiagRec) sees it through the driver manager: "refused STYLE rc=N",
// then "record STYLE STATE TEXT" per diagnostic, in the order the application gets them.
void Refused(const char* connect) {
  for (const bool odbc3 : {false, true}) {
    const char* style = odbc3 ? "odbc3" : "odbc2";
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (odbc3) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    } else {
      SQLAllocEnv(&env);
    }
    SQLAllocConnect(env, &dbc);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect, SQL_NTS, out,
                                          sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    std::printf("refused %s rc=%d\n", style, static_cast<int>(rc));
    for (SQLSMALLINT i = 1; i < 10; ++i) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[1024] = {};
      SQLSMALLINT length = 0;
      const SQLRETURN got =
          odbc3 ? SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &length)
                : SQLError(env, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &length);
      if (!SQL_SUCCEEDED(got)) break;
      std::printf("record %s %s %s\n", style, reinterpret_cast<const char*>(state),
                  reinterpret_cast<const char*>(text));
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
}

// The first SQLSTATE of a statement's diagnostics, or "-".
std::string FirstState(SQLHSTMT s) {
  std::string state = "-";
  EachDiag(SQL_HANDLE_STMT, s, [&](const char* st, const char*) {
    if (state == "-") state = st;
  });
  return state;
}

// What the connection claims for SQLGetData in a block and for SQL_POSITION, and what a
// forward-only cursor does: rowsets of three rows of ROAD, SQLSetPos(SQL_POSITION) on rows
// of the rowset and past it, SQLGetData of the row positioned on. "claims block=B position=P",
// then "position ROW rc=N k=K" (or the state of a refusal).
void Positions(const char* connect) {
  Session db(connect, 2);
  SQLUINTEGER getData = 0, posOps = 0;
  Must(SQLGetInfo(db.dbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr),
       SQL_HANDLE_DBC, db.dbc, "SQL_GETDATA_EXTENSIONS");
  Must(SQLGetInfo(db.dbc, SQL_POS_OPERATIONS, &posOps, sizeof posOps, nullptr), SQL_HANDLE_DBC,
       db.dbc, "SQL_POS_OPERATIONS");
  std::printf("claims block=%d position=%d\n", (getData & SQL_GD_BLOCK) ? 1 : 0,
              (posOps & SQL_POS_POSITION) ? 1 : 0);
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K, NAME FROM ROAD ORDER BY K", SQL_NTS),
       SQL_HANDLE_STMT, s, "select");
  SQLULEN got = 0;
  SQLUSMALLINT statuses[3] = {};
  for (const int rowset : {1, 2}) {
    Must(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, statuses), SQL_HANDLE_STMT, s,
         "extended fetch");
    for (const SQLUSMALLINT row : {2, 3, 1, 4}) {
      const SQLRETURN rc = SQLSetPos(s, row, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      std::string seen;
      if (SQL_SUCCEEDED(rc)) {
        seen = "k=" + Text(s, 1) + " " + Text(s, 2);
      } else {
        seen = FirstState(s);
      }
      std::printf("position %d.%u rc=%d %s\n", rowset, static_cast<unsigned>(row),
                  static_cast<int>(rc), seen.c_str());
    }
  }
  SQLFreeStmt(s, SQL_DROP);
}

// Block fetches of the five rows K <= 5 as each kind of caller asks for them. Blocks3: an
// ODBC 3 application's SQLFetch with SQL_ATTR_ROW_ARRAY_SIZE 3 ("odbc3 n=ROWS k=KEY/STATUS,..."
// a call). Blocks2: an ODBC 2 application's SQLFetch with a rowset size of 3, one row a call
// into buffers for one row with a guard behind them ("odbc2 k=K ... guard intact"), then its
// SQLExtendedFetch of rowsets of three ("odbc2 extended n=ROWS k=...").
constexpr const char* kBlockSelect = "SELECT K FROM ROAD WHERE K <= 5 ORDER BY K";

void Blocks3(const char* connect) {
  Session db(connect, 3);
  SQLHSTMT s = SQL_NULL_HSTMT;
  Must(SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s), SQL_HANDLE_DBC, db.dbc, "statement");
  SQLINTEGER keys[3] = {};
  SQLLEN lengths[3] = {};
  SQLUSMALLINT statuses[3] = {};
  SQLULEN fetched = 0;
  Must(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
       SQL_HANDLE_STMT, s, "row array size");
  Must(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_HANDLE_STMT, s, "statuses");
  Must(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, s, "fetched");
  Must(SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], lengths), SQL_HANDLE_STMT, s, "bind");
  Must(SQLExecDirect(s, (SQLCHAR*)kBlockSelect, SQL_NTS), SQL_HANDLE_STMT, s, kBlockSelect);
  SQLRETURN rc;
  for (int guard = 0; guard < 10 && SQL_SUCCEEDED(rc = SQLFetch(s)); ++guard) {
    std::string line = "odbc3 n=" + std::to_string(fetched) + " k=";
    for (SQLULEN i = 0; i < fetched && i < 3; ++i)
      line += (i ? "," : "") + std::to_string(keys[i]) + "/" + std::to_string(statuses[i]);
    std::printf("%s\n", line.c_str());
  }
  std::printf("odbc3 end rc=%d\n", static_cast<int>(rc));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void Blocks2(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_HANDLE_STMT, s, "rowset size");
  struct {
    SQLINTEGER key;
    SQLINTEGER guard[8];
  } one = {0, {7, 7, 7, 7, 7, 7, 7, 7}};
  SQLLEN length[9] = {0, 7, 7, 7, 7, 7, 7, 7, 7};
  Must(SQLBindCol(s, 1, SQL_C_SLONG, &one.key, sizeof one.key, &length[0]), SQL_HANDLE_STMT, s,
       "bind one");
  Must(SQLExecDirect(s, (SQLCHAR*)kBlockSelect, SQL_NTS), SQL_HANDLE_STMT, s, kBlockSelect);
  std::string line = "odbc2";
  SQLRETURN rc;
  for (int guard = 0; guard < 10 && SQL_SUCCEEDED(rc = SQLFetch(s)); ++guard)
    line += " k=" + std::to_string(one.key);
  bool intact = true;
  for (int i = 0; i < 8; ++i) intact = intact && one.guard[i] == 7 && length[i + 1] == 7;
  std::printf("%s rc=%d guard %s\n", line.c_str(), static_cast<int>(rc),
              intact ? "intact" : "overwritten");
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_UNBIND);
  SQLINTEGER keys[3] = {};
  SQLLEN lengths[3] = {};
  SQLUSMALLINT statuses[3] = {};
  Must(SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], lengths), SQL_HANDLE_STMT, s, "bind");
  Must(SQLExecDirect(s, (SQLCHAR*)kBlockSelect, SQL_NTS), SQL_HANDLE_STMT, s, kBlockSelect);
  SQLULEN got = 0;
  for (int guard = 0;
       guard < 10 && SQL_SUCCEEDED(rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, statuses));
       ++guard) {
    line = "odbc2 extended n=" + std::to_string(got) + " k=";
    for (SQLULEN i = 0; i < got && i < 3; ++i) line += (i ? "," : "") + std::to_string(keys[i]);
    std::printf("%s\n", line.c_str());
  }
  std::printf("odbc2 extended end rc=%d\n", static_cast<int>(rc));
  SQLFreeStmt(s, SQL_DROP);
}

// SQLTables' three lists (catalogs, owners, table types), each argument as an empty text with
// SQL_NTS and with length 0, and a list of tables with absent arguments: "tables FORM ROWS"
// with the first four cells of each row, in order.
void Tables(const char* connect) {
  Session db(connect, 2);
  struct Form {
    const char* name;
    const char* q;
    const char* o;
    const char* t;
    const char* types;
    SQLSMALLINT length;  // of the empty texts
  };
  const Form forms[] = {
      {"catalogs-nts", "%", "", "", nullptr, SQL_NTS},
      {"catalogs-zero", "%", "", "", nullptr, 0},
      {"owners-nts", "", "%", "", nullptr, SQL_NTS},
      {"owners-zero", "", "%", "", nullptr, 0},
      {"types-nts", "", "", "", "%", SQL_NTS},
      {"types-zero", "", "", "", "%", 0},
      {"road-absent", nullptr, nullptr, "ROAD", nullptr, SQL_NTS},
  };
  for (const Form& f : forms) {
    SQLHSTMT s = db.Stmt();
    auto len = [&](const char* t) {
      return t == nullptr || *t != '\0' ? static_cast<SQLSMALLINT>(SQL_NTS) : f.length;
    };
    const SQLRETURN rc = SQLTables(s, (SQLCHAR*)f.q, len(f.q), (SQLCHAR*)f.o, len(f.o),
                                   (SQLCHAR*)f.t, len(f.t), (SQLCHAR*)f.types, len(f.types));
    std::string rows;
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) {
      rows += " [";
      for (SQLUSMALLINT c = 1; c <= 4; ++c) {
        std::string t = Text(s, c);
        for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        rows += (c > 1 ? "," : "") + t;
      }
      rows += "]";
    }
    std::printf("tables %s rc=%d%s\n", f.name, static_cast<int>(rc), rows.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
}

// Positioned updates under values concurrency on a table with a timestamp holding a time of
// day (TSV: K, NAME, TS), one row's written by a bound SQL_C_TIMESTAMP, the other's as a
// literal without a fraction, the timestamp left out of the select and then selected: "values
// SELECT-LIST ROW rc=N STATE", then the table read back.
void Values(const char* connect) {
  Session db(connect, 2);
  db.Try("DROP TABLE TSV");
  db.Exec("CREATE TABLE TSV (K INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), TS TIMESTAMP)");
  {
    SQLHSTMT s = db.Stmt();
    SQL_TIMESTAMP_STRUCT ts = {2004, 4, 1, 4, 30, 15, 0};
    SQLLEN tsLength = sizeof ts;
    Must(SQLPrepare(s, (SQLCHAR*)"INSERT INTO TSV (K, NAME, TS) VALUES (1, 'one', ?)", SQL_NTS),
         SQL_HANDLE_STMT, s, "prepare insert");
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 23, 3, &ts, 0,
                          &tsLength),
         SQL_HANDLE_STMT, s, "bind timestamp");
    Must(SQLExecute(s), SQL_HANDLE_STMT, s, "insert bound");
    SQLFreeStmt(s, SQL_DROP);
  }
  db.Exec("INSERT INTO TSV (K, NAME, TS) VALUES (2, 'two', {ts '2020-01-02 03:04:05'})");
  int round = 0;
  for (const char* list : {"K, NAME", "K, NAME, TS"}) {
    ++round;
    SQLHSTMT s = db.Stmt();
    Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
         "cursor type");
    Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s,
         "concurrency");
    Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 2), SQL_HANDLE_STMT, s, "rowset size");
    const std::string select = std::string("SELECT ") + list + " FROM TSV ORDER BY K";
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS);
    std::printf("values %s execute rc=%d %s\n", list, static_cast<int>(rc),
                rc == SQL_SUCCESS ? "-" : FirstState(s).c_str());
    SQLINTEGER keys[2] = {};
    SQLLEN keyLengths[2] = {};
    char names[2][21] = {};
    SQLLEN nameLengths[2] = {};
    SQLUSMALLINT statuses[2] = {};
    SQLULEN got = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
    SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths);
    Must(SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, statuses), SQL_HANDLE_STMT, s, "fetch");
    for (SQLUSMALLINT row = 1; row <= got; ++row) {
      std::snprintf(names[row - 1], sizeof names[0], "%s%d", row == 1 ? "one" : "two", round);
      nameLengths[row - 1] = SQL_NTS;
      rc = SQLSetPos(s, row, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      std::printf("values %s update %u rc=%d %s\n", list, static_cast<unsigned>(row),
                  static_cast<int>(rc), rc == SQL_SUCCESS ? "-" : FirstState(s).c_str());
    }
    SQLFreeStmt(s, SQL_DROP);
  }
  PrintPairs(db, "values table", "SELECT K, NAME FROM TSV ORDER BY K");
}

// A keyset-driven cursor on a table created with an unquoted name in capitals and selected in
// small letters, and on one whose quoted name keeps its case: "folded TABLE execute rc=N
// STATE type=T" with the cursor type the statement keeps, then the rowset at row 2.
void Folded(const char* connect) {
  Session db(connect, 2);
  db.Try("DROP TABLE SP1");
  db.Try("DROP TABLE \"Sp2\"");
  db.Exec("CREATE TABLE SP1 (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10))");
  db.Exec("CREATE TABLE \"Sp2\" (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10))");
  for (const char* t : {"SP1", "\"Sp2\""}) {
    for (int k = 1; k <= 3; ++k)
      db.Exec(std::string("INSERT INTO ") + t + " (ID, S) VALUES (" + std::to_string(k) + ", 's" +
              std::to_string(k) + "')");
  }
  for (const char* select : {"SELECT id, s FROM SP1 ORDER BY id", "SELECT id, s FROM sp1 ORDER BY id",
                             "SELECT ID, S FROM \"Sp2\" ORDER BY ID"}) {
    SQLHSTMT s = db.Stmt();
    Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
         "cursor type");
    Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s,
         "concurrency");
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS);
    SQLULEN type = 99;
    SQLGetStmtOption(s, SQL_CURSOR_TYPE, &type);
    std::printf("folded %s execute rc=%d %s type=%lu\n", select, static_cast<int>(rc),
                rc == SQL_SUCCESS ? "-" : FirstState(s).c_str(), static_cast<unsigned long>(type));
    SQLULEN got = 0;
    SQLUSMALLINT status[1] = {};
    rc = SQLExtendedFetch(s, SQL_FETCH_ABSOLUTE, 2, &got, status);
    std::printf("folded %s absolute 2 rc=%d %s\n", select, static_cast<int>(rc),
                SQL_SUCCEEDED(rc) ? Text(s, 2).c_str() : FirstState(s).c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Scenario scenarios[] = {
      {"scroll", Scroll}, {"calls", Calls}, {"arrays", Arrays}, {"results", Results},
      {"batch", Batch},   {"message", Message}, {"client", Client}, {"reuse", Reuse},
      {"outputs", Outputs}, {"states", States}, {"unsigned", Unsigned}, {"empty", Empty},
      {"joined", Joined}, {"locked", Locked}, {"lost", Lost}, {"ahead", Ahead},
      {"refused", Refused}, {"positions", Positions},
      {"blocks3", Blocks3}, {"blocks2", Blocks2}, {"tables", Tables}, {"values", Values}, {"folded", Folded}};
  return RunScenario("road_app SCENARIO CONNECT-STRING", 2, argc, argv, scenarios);
}
