// oracle_app.cpp - a small ODBC application for the Oracle system tests: it runs one
// scenario through the unixODBC driver manager against a connect string and prints what it
// saw, one fact a line ("name value"), for the test to compare. The scenarios are what isql
// cannot do: procedure calls with output and input-output parameters, parameter arrays,
// SQLProcedures and SQLSpecialColumns, the keyword list whole, SQLGetTypeInfo, and a
// keyset-driven cursor scrolled, updated and deleted through by position, and a LONG value
// beyond the long-cell bound, and four cursors over a million rows each.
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

void Calls(const char* connect) {
  Session db(connect, 2);
  CallTextOut(db, "name", "{call GET_NAME(?, ?)}", 7499);

  // A function's result.
  SQLHSTMT s = db.Stmt();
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
  CallInOut(db, "raised", "{call RAISE_SAL(?, ?)}", 7499, 1250);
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

// A keyset-driven cursor over a table whose rows the stand-in names by ROWID: scrolled with
// SQLExtendedFetch, a row changed and one deleted with SQLSetPos, the table read back.
void Scroll(const char* connect) {
  constexpr int kRows = 4;
  Session db(connect, 2);
  db.Try("DROP TABLE SCR");
  db.Exec("CREATE TABLE SCR (K NUMBER(5), A VARCHAR2(20))");
  for (int k = 1; k <= 10; ++k)
    db.Exec("INSERT INTO SCR VALUES (" + std::to_string(k) + ", 'r" + std::to_string(k) + "')");
  KeysetScrollAndChange(db, "SELECT K, A FROM SCR ORDER BY K");
  // Locking concurrency: the rows of each rowset are read FOR UPDATE.
  SQLHSTMT s = db.Stmt();
  SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_LOCK);
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, kRows);
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT K FROM SCR ORDER BY K", SQL_NTS), SQL_HANDLE_STMT, s,
       "select for lock");
  SQLINTEGER keys[kRows];
  SQLLEN keyLengths[kRows];
  SQLUSMALLINT statuses[kRows];
  SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
  SQLULEN n = 0;
  SQLRETURN rc = SQLExtendedFetch(s, SQL_FETCH_ABSOLUTE, 2, &n, statuses);
  std::printf("locked rc=%d n=%lu first=%d\n", rc, static_cast<unsigned long>(n), keys[0]);
  if (rc == SQL_ERROR) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  PrintPairs(db, "table", "SELECT K, A FROM SCR WHERE K BETWEEN 5 AND 8 ORDER BY K");
  db.Exec("DROP TABLE SCR");
}

// A LONG value beyond the 16 MiB long-cell bound between two that fit: it comes cut to the
// bound with SQL_SUCCESS_WITH_INFO, 01004 and its true length, and no row is lost.
void LongCut(const char* connect) {
  Session db(connect, 3);
  db.Exec("DELETE FROM LONGS");
  db.Exec("INSERT INTO LONGS VALUES (1, 'before')");
  // 17 KiB doubled ten times: 17 MiB.
  db.Exec("INSERT INTO LONGS VALUES (2, RPAD('c', 17408, 'c'))");
  for (int i = 0; i < 10; ++i) db.Exec("UPDATE LONGS SET L = L || L WHERE ID = 2");
  db.Exec("INSERT INTO LONGS VALUES (3, 'after')");
  std::string buffer(18u << 20, '\0');
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT ID, L FROM LONGS ORDER BY ID", SQL_NTS),
       SQL_HANDLE_STMT, s, "select");
  SQLINTEGER id = 0;
  SQLLEN idInd = 0, ind = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idInd);
  SQLBindCol(s, 2, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind);
  for (;;) {
    SQLRETURN rc = SQLFetch(s);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Must(rc, SQL_HANDLE_STMT, s, "SQLFetch");
    size_t got = std::strlen(buffer.data());
    bool whole = got == static_cast<size_t>(ind) &&
                 (id != 2 || buffer.find_first_not_of('c', 0) == got);
    std::printf("fetch %d rc=%d length=%ld whole=%d\n", static_cast<int>(id),
                static_cast<int>(rc), static_cast<long>(ind), whole ? 1 : 0);
    if (rc == SQL_SUCCESS_WITH_INFO) PrintDiag(SQL_HANDLE_STMT, s);
  }
  SQLFreeStmt(s, SQL_DROP);
  db.Exec("DELETE FROM LONGS");
}

// Four cursors open on a million rows each in one session, read a row at a time by the
// stand-in: the agent's peak memory with them open, one read to its end, a write of the
// session while the others are open (they go on from where they were), and the agent's memory
// once they are closed.
void Cursors(const char* connect) {
  // Blocks of 1,000 rows: the million rows of the read to the end in a thousand round trips.
  const std::string blocks = std::string(connect) + ";FetchBufferSize=1000";
  Session db(blocks.c_str(), 3);
  // A million rows; a tenth of that when the test says so (the sanitizer build).
  const char* tenth = std::getenv("VTR_TEST_TENTH");
  const bool small = tenth != nullptr && std::strcmp(tenth, "1") == 0;
  db.Exec("DELETE FROM BIG");
  db.Exec(std::string("INSERT INTO BIG SELECT A.N + 10 * (B.N - 1) + 100 * (C.N - 1) + "
                      "1000 * (D.N - 1) + 10000 * (E.N - 1)") +
          (small ? "" : " + 100000 * (F.N - 1)") +
          " FROM NUMS A, NUMS B, NUMS C, NUMS D, NUMS E" + (small ? "" : ", NUMS F"));
  SQLHSTMT s[4];
  SQLINTEGER n[4] = {};
  SQLLEN ind[4] = {};
  for (int i = 0; i < 4; ++i) {
    s[i] = db.Stmt();
    Must(SQLExecDirect(s[i], (SQLCHAR*)"SELECT N FROM BIG ORDER BY N", SQL_NTS), SQL_HANDLE_STMT,
         s[i], "select");
    SQLBindCol(s[i], 1, SQL_C_SLONG, &n[i], 0, &ind[i]);
    Must(SQLFetch(s[i]), SQL_HANDLE_STMT, s[i], "first fetch");
  }
  std::printf("first %d %d %d %d\n", static_cast<int>(n[0]), static_cast<int>(n[1]),
              static_cast<int>(n[2]), static_cast<int>(n[3]));
  std::printf("open peak %ld KiB\n", AgentMemoryKiB("VmHWM"));
  long rows = 1;
  while (SQLFetch(s[0]) == SQL_SUCCESS) ++rows;
  std::printf("read %ld last %d\n", rows, static_cast<int>(n[0]));
  db.Exec("INSERT INTO DEPT VALUES (90, 'WHILE OPEN')");
  db.Exec("DELETE FROM DEPT WHERE DEPTNO = 90");
  Must(SQLFetch(s[1]), SQL_HANDLE_STMT, s[1], "fetch after the write");
  std::printf("after write %d\n", static_cast<int>(n[1]));
  {
    // Another session commits: this one's open cursors began before that, and its next write
    // still goes through.
    Session other(connect, 3);
    other.Exec("INSERT INTO DEPT VALUES (91, 'OTHER')");
  }
  db.Exec("DELETE FROM DEPT WHERE DEPTNO = 91");
  SQLHSTMT check = db.Stmt();
  Must(SQLExecDirect(check, (SQLCHAR*)"SELECT COUNT(*) FROM DEPT WHERE DEPTNO = 91", SQL_NTS),
       SQL_HANDLE_STMT, check, "count");
  SQLINTEGER left = -1;
  SQLBindCol(check, 1, SQL_C_SLONG, &left, 0, nullptr);
  Must(SQLFetch(check), SQL_HANDLE_STMT, check, "count fetch");
  SQLFreeStmt(check, SQL_DROP);
  Must(SQLFetch(s[2]), SQL_HANDLE_STMT, s[2], "fetch after the other's commit");
  std::printf("after the other's commit %d left %d\n", static_cast<int>(n[2]),
              static_cast<int>(left));
  for (int i = 0; i < 4; ++i) SQLFreeStmt(s[i], SQL_CLOSE);
  for (int i = 0; i < 4; ++i) SQLFreeStmt(s[i], SQL_DROP);
  std::printf("dropped now %ld KiB\n", AgentMemoryKiB("VmRSS"));
  db.Exec("DELETE FROM BIG");
}

}  // namespace

int main(int argc, char** argv) {
  const Scenario scenarios[] = {{"calls", Calls},   {"arrays", Arrays}, {"catalog", Catalog},
                                {"scroll", Scroll}, {"longcut", LongCut}, {"cursors", Cursors}};
  return RunScenario("oracle_app SCENARIO CONNECT-STRING", 2, argc, argv, scenarios);
}
