// road_app.cpp - the road test's ODBC application: one scenario through the unixODBC driver
// manager against a connect string, on the ROAD fixture every agent's row holds (K 1..10,
// NAME 'r<K>', QTY 10*K; procedures ROAD_NAME and ROAD_TWICE where the database has them).
// It prints what it saw, one fact a line ("name value"), for the test to compare. The
// scenarios are what isql cannot do: a keyset-driven cursor scrolled, updated and deleted
// through by position, procedure calls with an output and an input-output parameter,
// parameter arrays, the end of the results of a statement with one result, the two results
// of a batch, and a server's message as a diagnostic.
//
// Usage: road_app SCENARIO CONNECT-STRING. Exit status 0 when the scenario ran to its end
// (what it printed tells whether it was right), 2 on a failure it cannot go on from.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  const Scenario scenarios[] = {
      {"scroll", Scroll}, {"calls", Calls}, {"arrays", Arrays}, {"results", Results},
      {"batch", Batch},   {"message", Message}};
  return RunScenario("road_app SCENARIO CONNECT-STRING", 2, argc, argv, scenarios);
}
