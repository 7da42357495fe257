// odbc_app_session.h - what the small ODBC applications of the system tests share: the
// diagnostics printed as "diag STATE text" lines, Must (a failure it cannot go on from ends
// the program with status 2), and a session (environment and connection through the unixODBC
// driver manager, ODBC 2 or 3 style) with statement helpers, and the memory of the agents
// that serve the application; the keyset scenario oracle_app and road_app both run, and the
// table of scenarios a program runs one of.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/testkit.h"

namespace {

// Calls f(state, text) for each diagnostic record of the handle, first to last.
template <class F>
void EachDiag(SQLSMALLINT type, SQLHANDLE h, F f) {
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &length)))
      break;
    f(reinterpret_cast<const char*>(state), reinterpret_cast<const char*>(text));
  }
}

void PrintDiag(SQLSMALLINT type, SQLHANDLE h) {
  EachDiag(type, h, [](const char* state, const char* text) {
    std::printf("diag %s %s\n", state, text);
  });
}

void Must(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  std::printf("failed %s rc=%d\n", what, static_cast<int>(rc));
  PrintDiag(type, h);
  std::fflush(stdout);
  std::exit(2);
}

// The largest value of a /proc status field ("VmHWM", the peak resident set, or "VmRSS", the
// current one) in KiB over the agents the broker started: the children of the process whose id
// the test puts in VTR_TEST_BROKER_PID. -1 when there is none.
inline long AgentMemoryKiB(const char* field) {
  const char* broker = std::getenv("VTR_TEST_BROKER_PID");
  if (broker == nullptr) return -1;
  long most = -1;
  for (pid_t pid : vtr::test::ProcChildren(static_cast<pid_t>(std::strtol(broker, nullptr, 10)))) {
    const long kib = vtr::test::ProcStatusKiB(pid, field);
    if (kib > most) most = kib;
  }
  return most;
}

struct Session {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  // odbcVersion 3 (SQLAllocHandle and the ODBC 3 environment) or 2 (SQLAllocEnv).
  Session(const char* connect, int odbcVersion, bool autocommitOff = false) {
    if (odbcVersion == 3) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    } else {
      SQLAllocEnv(&env);
      SQLAllocConnect(env, &dbc);
    }
    if (autocommitOff)
      Must(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, dbc,
           "SQLSetConnectOption(AUTOCOMMIT) before the connect");
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    Must(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect, SQL_NTS, out, sizeof out, &outLength,
                          SQL_DRIVER_NOPROMPT),
         SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  }
  ~Session() {
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
  SQLHSTMT Stmt() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    Must(SQLAllocStmt(dbc, &s), SQL_HANDLE_DBC, dbc, "SQLAllocStmt");
    return s;
  }
  void Exec(const std::string& sql) {
    SQLHSTMT s = Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, s, sql.c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
  void Try(const std::string& sql) {  // may fail (a drop of what is not there)
    SQLHSTMT s = Stmt();
    SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeStmt(s, SQL_DROP);
  }
};

// The text of column c of the current row ("NULL" for a null).
inline std::string Text(SQLHSTMT s, SQLUSMALLINT c) {
  char buffer[512] = {};
  SQLLEN ind = 0;
  Must(SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &ind), SQL_HANDLE_STMT, s,
       "SQLGetData");
  return ind == SQL_NULL_DATA ? "NULL" : buffer;
}

// A keyset-driven cursor over `select` (an integer key and a text of at most 20 characters,
// ten rows keyed 1..10), rowsets of four: moved next, last, prior, absolute 3 and relative 2,
// then the row of key 5 changed to "changed" and that of key 7 deleted by position. One line
// a step ("next rc=0 k=1,2,3,4", "update rc=0 status 2"), diagnostics after each change that
// was not a plain success.
inline void KeysetScrollAndChange(Session& db, const char* select) {
  constexpr int kRows = 4;
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s, "concurrency");
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, kRows), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS), SQL_HANDLE_STMT, s, "select");
  SQLINTEGER keys[kRows];
  SQLLEN keyLengths[kRows];
  char texts[kRows][21];
  SQLLEN textLengths[kRows];
  SQLUSMALLINT statuses[kRows];
  SQLBindCol(s, 1, SQL_C_SLONG, keys, sizeof keys[0], keyLengths);
  SQLBindCol(s, 2, SQL_C_CHAR, texts, sizeof texts[0], textLengths);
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
  std::snprintf(texts[0], sizeof texts[0], "changed");
  textLengths[0] = SQL_NTS;
  SQLRETURN rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  std::printf("update rc=%d status %u\n", rc, statuses[0]);
  if (rc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
  rc = SQLSetPos(s, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  std::printf("delete rc=%d status %u\n", rc, statuses[2]);
  if (rc != SQL_SUCCESS) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
}

// Prints "<label> k:text k:text ..." for the rows of `sql` (two columns).
inline void PrintPairs(Session& db, const char* label, const char* sql) {
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, sql);
  std::string rows;
  while (SQL_SUCCEEDED(SQLFetch(s))) rows += " " + Text(s, 1) + ":" + Text(s, 2);
  std::printf("%s%s\n", label, rows.c_str());
  SQLFreeStmt(s, SQL_DROP);
}

// {call P(?, ?)} with an integer input and a text output (up to 30 characters): prints
// "<label> <text> <indicator>".
inline void CallTextOut(Session& db, const char* label, const char* call, SQLINTEGER in) {
  SQLHSTMT s = db.Stmt();
  char text[32] = "unchanged";
  SQLLEN inInd = 0, textInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd),
       SQL_HANDLE_STMT, s, "bind input");
  Must(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text,
                        sizeof text, &textInd),
       SQL_HANDLE_STMT, s, "bind output");
  Must(SQLExecDirect(s, (SQLCHAR*)call, SQL_NTS), SQL_HANDLE_STMT, s, call);
  std::printf("%s %s %ld\n", label, text, static_cast<long>(textInd));
  SQLFreeStmt(s, SQL_DROP);
}

// {call P(?, ?)} with an integer input and an integer input-output: prints "<label> <value>"
// with the value the call left.
inline void CallInOut(Session& db, const char* label, const char* call, SQLINTEGER in,
                      SQLINTEGER inout) {
  SQLHSTMT s = db.Stmt();
  SQLLEN inInd = 0, inoutInd = 0;
  Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd),
       SQL_HANDLE_STMT, s, "bind input");
  Must(SQLBindParameter(s, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &inout, 0,
                        &inoutInd),
       SQL_HANDLE_STMT, s, "bind input-output");
  Must(SQLExecDirect(s, (SQLCHAR*)call, SQL_NTS), SQL_HANDLE_STMT, s, call);
  std::printf("%s %d\n", label, static_cast<int>(inout));
  SQLFreeStmt(s, SQL_DROP);
}

struct Scenario {
  const char* name;
  void (*run)(const char* connect);
};

// main() of a program "NAME SCENARIO CONNECT-STRING ...": runs scenario argv[1] on argv[2] and
// prints "done" after it (status 0); 64 and the usage when argc is not `args` + 1 or the
// scenario is unknown.
template <size_t N>
int RunScenario(const char* usage, int args, int argc, char** argv,
                const Scenario (&scenarios)[N]) {
  if (argc != args + 1) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string scenario = argv[1];
  for (const Scenario& s : scenarios) {
    if (scenario == s.name) {
      s.run(argv[2]);
      std::printf("done\n");
      return 0;
    }
  }
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 64;
}

}  // namespace
