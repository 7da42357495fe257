// odbc_app_session.h - what the small ODBC applications of the system tests share: the
// diagnostics printed as "diag STATE text" lines, Must (a failure it cannot go on from ends
// the program with status 2), and a session (environment and connection through the unixODBC
// driver manager, ODBC 2 or 3 style) with statement helpers, and the memory of the agents
// that serve the application.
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
long AgentMemoryKiB(const char* field) {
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

}  // namespace
