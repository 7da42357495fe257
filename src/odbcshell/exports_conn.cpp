// exports_conn.cpp - the exported entry points of environments and connections (the first
// group of the call table, SQLAllocEnv ... SQLError), and LoadByOrdinal. Each runs its
// work through shell_Call; the work is the client library's handler. SQLTransact and
// SQLError find their objects themselves (they take an environment, a connection or a
// statement) under the same lock and write their own trace lines.
//
// SQLAllocEnv loads the driver on first use (a refused load answers -1, which the driver
// manager reports as IM004); SQLFreeEnv of the last environment unloads it.
#include "odbcshell/exports.h"

#include "client/connect.h"
#include "client/diag.h"
#include "client/info.h"
#include "client/trace.h"

using namespace vtr;

namespace {

// The new environment's handle into the caller's pointer-sized handle.
int16_t AllocEnvWork(void*, SQLHENV* out) {
  if (!out) return SQL_ERROR;
  Handle h = 0;
  const int16_t rc = AllocEnvHandler(&h);
  *out = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? call_ToOdbc(h) : SQL_NULL_HENV;
  return rc;
}

// A connect handler, with the connection whose data source it resolves made known.
template <auto Handler>
struct Resolving {
  template <class... Args>
  int16_t operator()(Conn* c, const Args&... args) const {
    shell_SetResolvingConn(c);
    const int16_t rc = Handler(c, args...);
    shell_SetResolvingConn(nullptr);
    return rc;
  }
};

int16_t TransactWork(void*, SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  TraceMessage("\nSQLTransact hEnv=%lX hDbc=%lX fType=%u",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(henv)),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hdbc)),
               static_cast<unsigned>(fType));
  Handle e = 0, c = 0;
  bool envOk = call_FromOdbc(henv, &e), dbcOk = call_FromOdbc(hdbc, &c);
  int16_t rc;
  if ((henv && !envOk) || (hdbc && !dbcOk))
    rc = SQL_INVALID_HANDLE;
  else
    rc = cli_Transact(e, c, fType);
  TraceMessage("SQLTransact: returning SQL_%s", call_ReturnName(rc));
  return rc;
}

// A value that cannot be a handle of ours answers -2 here; cli_Error answers -1 for a
// handle that is not valid for its kind.
int16_t ErrorWork(void*, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* szSqlState,
                  SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                  SQLSMALLINT* pcbErrorMsg) {
  Handle e = 0, c = 0, s = 0;
  if ((henv && !call_FromOdbc(henv, &e)) || (hdbc && !call_FromOdbc(hdbc, &c)) ||
      (hstmt && !call_FromOdbc(hstmt, &s))) {
    TraceMessage("\nSQLError: returning SQL_INVALID_HANDLE");
    return SQL_INVALID_HANDLE;
  }
  return cli_Error(e, c, s, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* phenv) {
  return shell_NoThrow("AllocEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    if (shell_Attach() != 0) {
      if (phenv) *phenv = SQL_NULL_HENV;
      return SQL_ERROR;
    }
    return shell_Call<CallId::AllocEnv, &AllocEnvWork>(nullptr, phenv);
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  return shell_Call<CallId::AllocConnect, &call_Allocate<&AllocConnectHandler, Envr>>(henv, phdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) {
  return shell_NoThrow("FreeEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    SQLRETURN rc = shell_Call<CallId::FreeEnv, &FreeEnvHandler>(henv);
    if (rc == SQL_SUCCESS && !cli_Environments()) shell_Detach();
    return rc;
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  return shell_Call<CallId::AllocStmt, &call_Allocate<&AllocStmtHandler, Conn>>(hdbc, phstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN,
                                             SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szPWD,
                                             SQLSMALLINT cbPWD) {
  return shell_Call<CallId::Connect, Resolving<&ConnectHandler>{}>(hdbc, szDSN, cbDSN, szUID,
                                                                   cbUID, szPWD, cbPWD);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                   SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                   SQLSMALLINT cbConnStrOutMax,
                                                   SQLSMALLINT* pcbConnStrOut,
                                                   SQLUSMALLINT fDriverCompletion) {
  return shell_Call<CallId::DriverConnect, Resolving<&DriverConnectHandler>{}>(
      hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
      fDriverCompletion);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return shell_Call<CallId::Disconnect, &DisconnectHandler>(hdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) {
  return shell_Call<CallId::FreeConnect, &FreeConnectHandler>(hdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLPOINTER pvParam) {
  return shell_Call<CallId::GetConnectOption, &GetConnectOptionHandler>(hdbc, fOption, pvParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLULEN vParam) {
  return shell_Call<CallId::SetConnectOption, &hlp_SetOption<&SetConnectOptionHandler, Conn>>(
      hdbc, fOption, vParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn,
                                               SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,
                                               SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  return shell_Call<CallId::NativeSql, &NativeSqlHandler>(hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr,
                                                          cbSqlStrMax, pcbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                             SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                             SQLSMALLINT* pcbInfoValue) {
  return shell_Call<CallId::GetInfo, &GetInfoHandler>(hdbc, fInfoType, rgbInfoValue,
                                                      cbInfoValueMax, pcbInfoValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  return shell_Call<CallId::Transact, &TransactWork>(nullptr, henv, hdbc, fType);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                           SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                           SQLSMALLINT* pcbErrorMsg) {
  return shell_Call<CallId::Error, &ErrorWork>(nullptr, henv, hdbc, hstmt, szSqlState,
                                               pfNativeError, szErrorMsg, cbErrorMsgMax,
                                               pcbErrorMsg);
}

// The driver manager may bind the entry points by these names.
VTR_ODBC_EXPORT int LoadByOrdinal(void) {
  return 1;
}

namespace {

// Every row of the call table has its export: a row without one leaves an undefined
// reference here, which the links of the shared object and of the tests refuse.
#define VTR_CALL(G, N, ...) reinterpret_cast<void (*)()>(&::SQL##N),
[[gnu::used]] void (*const kTableExports[])() = {VTR_CALLS};
#undef VTR_CALL

}  // namespace
