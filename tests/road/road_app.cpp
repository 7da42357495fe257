// road_app.cpp - the road test's ODBC application: one scenario through the unixODBC driver
// manager against a connect string, on the ROAD fixture every agent's row holds (K 1..10,
// NAME 'r<K>', QTY 10*K; procedures ROAD_NAME and ROAD_TWICE where the database has them).
// It prints what it saw, one fact a line ("name value"), for the test to compare. The
// scenarios are what isql cannot do: a keyset-driven cursor scrolled, updated and deleted
// through by position, procedure calls with an output and an input-output parameter,
// parameter arrays, and the end of the results of a statement with one result.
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

// The text of column c of the current row ("NULL" for a null).
std::string Text(SQLHSTMT s, SQLUSMALLINT c) {
  char buffer[512] = {};
  SQLLEN ind = 0;
  Must(SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &ind), SQL_HANDLE_STMT, s,
       "SQLGetData");
  return ind == SQL_NULL_DATA ? "NULL" : buffer;
}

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
  constexpr int kRows = 4;
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s, "concurrency");
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, kRows), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K, NAME FROM ROAD ORDER BY K", SQL_NTS),
       SQL_HANDLE_STMT, s, "select");
  SQLINTEGER keys[kRows];
  SQLLEN keyLengths[kRows];
  char names[kRows][21];
  SQLLEN nameLengths[kRows];
  SQLUSMALLINT statuses[kRows];
  SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
  SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths);
  struct Step {
    const char* name;
    SQLUSMALLINT type;
    SQLLEN row;
  };
  const Step steps[] = {{"next", SQL_FETCH_NEXT, 0},   {"last", SQL_FETCH_LAST, 0},
                        {"prior", SQL_FETCH_PRIOR, 0}, {"absolute3", SQL_FETCH_ABSOLUTE, 3},
                        {"relative2", SQL_FETCH_RELATIVE, 2}};
  for (const Step& step : steps) {
    SQLULEN n = 0;
    SQLRETURN rc = SQLExtendedFetch(s, step.type, step.row, &n, statuses);
    std::string line = std::string(step.name) + " rc=" + std::to_string(rc) + " k=";
    for (SQLULEN i = 0; SQL_SUCCEEDED(rc) && i < n; ++i)
      line += (i ? "," : "") + std::to_string(keys[i]);
    std::printf("%s\n", line.c_str());
    if (rc == SQL_ERROR) PrintDiag(SQL_HANDLE_STMT, s);
  }
  // The rowset holds keys 5..8.
  std::strcpy(names[0], "changed");
  nameLengths[0] = SQL_NTS;
  SQLRETURN rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  std::printf("update rc=%d status %u\n", rc, statuses[0]);
  if (rc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
  rc = SQLSetPos(s, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  std::printf("delete rc=%d status %u\n", rc, statuses[2]);
  if (rc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K, NAME FROM ROAD WHERE K BETWEEN 5 AND 8 ORDER BY K",
                     SQL_NTS),
       SQL_HANDLE_STMT, s, "read back");
  std::string rows;
  while (SQL_SUCCEEDED(SQLFetch(s))) rows += " " + Text(s, 1) + ":" + Text(s, 2);
  std::printf("table%s\n", rows.c_str());
  SQLFreeStmt(s, SQL_DROP);
}

// {call ROAD_NAME(?, ?)}: an input and an output; {call ROAD_TWICE(?, ?)}: an input-output.
void Calls(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  SQLINTEGER k = 4;
  char name[32] = "unchanged";
  SQLLEN kInd = 0, nameInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kInd),
       SQL_HANDLE_STMT, s, "bind k");
  Must(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name,
                        sizeof name, &nameInd),
       SQL_HANDLE_STMT, s, "bind name");
  Must(SQLExecDirect(s, (SQLCHAR*)"{call ROAD_NAME(?, ?)}", SQL_NTS), SQL_HANDLE_STMT, s,
       "call ROAD_NAME");
  std::printf("name %s %ld\n", name, static_cast<long>(nameInd));
  SQLFreeStmt(s, SQL_DROP);

  s = db.Stmt();
  SQLINTEGER qty = 21;
  SQLLEN qtyInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kInd),
       SQL_HANDLE_STMT, s, "bind k");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &qty, 0,
                        &qtyInd),
       SQL_HANDLE_STMT, s, "bind qty");
  Must(SQLExecDirect(s, (SQLCHAR*)"{call ROAD_TWICE(?, ?)}", SQL_NTS), SQL_HANDLE_STMT, s,
       "call ROAD_TWICE");
  std::printf("twice %d\n", static_cast<int>(qty));
  SQLFreeStmt(s, SQL_DROP);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: road_app SCENARIO CONNECT-STRING\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string scenario = argv[1];
  struct {
    const char* name;
    void (*run)(const char*);
  } const scenarios[] = {
      {"scroll", Scroll}, {"calls", Calls}, {"arrays", Arrays}, {"results", Results}};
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
