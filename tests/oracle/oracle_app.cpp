// oracle_app.cpp - a small ODBC application for the Oracle system tests: it runs one
// scenario through the unixODBC driver manager against a connect string and prints what it
// saw, one fact a line ("name value"), for the test to compare. The scenarios are what isql
// cannot do: procedure calls with output and input-output parameters, parameter arrays,
// SQLProcedures and SQLSpecialColumns, the keyword list whole, SQLGetTypeInfo.
//
// Usage: oracle_app SCENARIO CONNECT-STRING. Exit status 0 when the scenario ran to its end
// (what it printed tells whether it was right), 2 on a failure it cannot go on from.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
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

void Calls(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  // IN and OUT.
  SQLINTEGER empno = 7499;
  char name[32] = "unchanged";
  SQLLEN empnoInd = 0, nameInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &empno, 0,
                        &empnoInd),
       SQL_HANDLE_STMT, s, "bind empno");
  Must(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name,
                        sizeof name, &nameInd),
       SQL_HANDLE_STMT, s, "bind name");
  Must(SQLExecDirect(s, (SQLCHAR*)"{call GET_NAME(?, ?)}", SQL_NTS), SQL_HANDLE_STMT, s,
       "call GET_NAME");
  std::printf("name %s %ld\n", name, static_cast<long>(nameInd));
  SQLFreeStmt(s, SQL_DROP);

  // A function's result.
  s = db.Stmt();
  SQLINTEGER result = -1, in = 21;
  SQLLEN resultInd = 0, inInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0,
                        &resultInd),
       SQL_HANDLE_STMT, s, "bind result");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd),
       SQL_HANDLE_STMT, s, "bind input");
  Must(SQLExecDirect(s, (SQLCHAR*)"{?= call DOUBLE_IT(?)}", SQL_NTS), SQL_HANDLE_STMT, s,
       "call DOUBLE_IT");
  std::printf("double %d\n", static_cast<int>(result));
  SQLFreeStmt(s, SQL_DROP);

  // Input-output.
  s = db.Stmt();
  SQLINTEGER sal = 1250;
  SQLLEN salInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &empno, 0,
                        &empnoInd),
       SQL_HANDLE_STMT, s, "bind empno");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &sal, 0,
                        &salInd),
       SQL_HANDLE_STMT, s, "bind sal");
  Must(SQLExecDirect(s, (SQLCHAR*)"{call RAISE_SAL(?, ?)}", SQL_NTS), SQL_HANDLE_STMT, s,
       "call RAISE_SAL");
  std::printf("raised %d\n", static_cast<int>(sal));
  SQLFreeStmt(s, SQL_DROP);
}

void Arrays(const char* connect) {
  Session db(connect, 2);
  db.Exec("DELETE FROM NUMS WHERE N > 100");
  SQLHSTMT s = db.Stmt();
  SQLINTEGER values[3] = {101, 102, 103};
  SQLLEN inds[3] = {0, 0, 0};
  SQLULEN done = 0;
  Must(SQLParamOptions(s, 3, &done), SQL_HANDLE_STMT, s, "SQLParamOptions");
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, inds),
       SQL_HANDLE_STMT, s, "bind array");
  Must(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO NUMS VALUES (?)", SQL_NTS), SQL_HANDLE_STMT, s,
       "insert array");
  SQLLEN rows = 0;
  SQLRowCount(s, &rows);
  std::printf("inserted %ld\n", static_cast<long>(rows));
  SQLFreeStmt(s, SQL_DROP);
  s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT SUM(N) FROM NUMS WHERE N > 100", SQL_NTS),
       SQL_HANDLE_STMT, s, "sum");
  Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch sum");
  std::printf("sum %s\n", Text(s, 1).c_str());
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("DELETE FROM NUMS WHERE N > 100");
}

void Catalog(const char* connect) {
  Session db(connect, 2);
  SQLHSTMT s = db.Stmt();
  Must(SQLProcedures(s, nullptr, 0, (SQLCHAR*)"SCOTT", SQL_NTS, (SQLCHAR*)"GET%", SQL_NTS),
       SQL_HANDLE_STMT, s, "SQLProcedures");
  while (SQL_SUCCEEDED(SQLFetch(s)))
    std::printf("procedure %s %s\n", Text(s, 2).c_str(), Text(s, 3).c_str());
  SQLFreeStmt(s, SQL_DROP);

  s = db.Stmt();
  Must(SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, (SQLCHAR*)"SCOTT", SQL_NTS,
                         (SQLCHAR*)"EMP", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE),
       SQL_HANDLE_STMT, s, "SQLSpecialColumns");
  while (SQL_SUCCEEDED(SQLFetch(s)))
    std::printf("special %s %s %s\n", Text(s, 1).c_str(), Text(s, 2).c_str(), Text(s, 3).c_str());
  SQLFreeStmt(s, SQL_DROP);

  char keywords[4096] = {};
  SQLSMALLINT length = 0;
  Must(SQLGetInfo(db.dbc, SQL_KEYWORDS, keywords, sizeof keywords, &length), SQL_HANDLE_DBC,
       db.dbc, "SQL_KEYWORDS");
  std::string k = keywords;
  std::printf("keywords %zu %d %s\n", k.size(), static_cast<int>(length),
              k.size() > 11 ? k.substr(k.size() - 11).c_str() : k.c_str());

  s = db.Stmt();
  Must(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_HANDLE_STMT, s, "SQLGetTypeInfo");
  std::string types;
  while (SQL_SUCCEEDED(SQLFetch(s))) types += " " + Text(s, 1);
  std::printf("types%s\n", types.c_str());
  SQLFreeStmt(s, SQL_DROP);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: oracle_app SCENARIO CONNECT-STRING\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string scenario = argv[1];
  struct {
    const char* name;
    void (*run)(const char*);
  } const scenarios[] = {{"calls", Calls}, {"arrays", Arrays}, {"catalog", Catalog}};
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
