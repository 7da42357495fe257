// exports_conn.cpp - the exported entry points of environments and connections, and
// LoadByOrdinal. Each is a row of the call table run through CallODBC; the work is the
// client library's handler. SQLTransact finds its objects itself (it takes an
// environment or a connection) under the same lock and writes its own trace lines.
//
// SQLAllocEnv loads the driver on first use (a refused load answers -1, which the driver
// manager reports as IM004); SQLFreeEnv of the last environment unloads it.
#include "client/connect.h"
#include "client/trace.h"
#include "odbcshell/exports.h"
#include "odbcshell/helper.h"

using namespace vtr;

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* phenv) {
  return shell_NoThrow("AllocEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    if (shell_Attach() != 0) {
      if (phenv) *phenv = SQL_NULL_HENV;
      return SQL_ERROR;
    }
    return shell_Call<CallId::AllocEnv>(
        nullptr,
        [](void*, SQLHENV* out) -> int16_t {
          if (!out) return SQL_ERROR;
          Handle h = 0;
          const int16_t rc = AllocEnvHandler(&h);
          *out = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? call_ToOdbc(h) : SQL_NULL_HENV;
          return rc;
        },
        phenv);
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  return shell_Plain<CallId::AllocConnect, &call_Allocate<&AllocConnectHandler, Envr>>(henv, phdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) {
  return shell_NoThrow("FreeEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    SQLRETURN rc = shell_Plain<CallId::FreeEnv, &FreeEnvHandler>(henv);
    if (rc == SQL_SUCCESS && !cli_Environments()) shell_Detach();
    return rc;
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  return shell_Plain<CallId::AllocStmt, &call_Allocate<&AllocStmtHandler, Conn>>(hdbc, phstmt);
}

namespace {

// A connect handler, with the connection whose data source it resolves made known.
template <auto Handler>
struct Resolving {
  template <class... Args>
  int16_t operator()(Conn* c, const Args&... args) const {
    shell_SetResolvingConn(c);
    const int16_t rc = Handler(c, call_Pass(args)...);
    shell_SetResolvingConn(nullptr);
    return rc;
  }
};

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN,
                                             SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szPWD,
                                             SQLSMALLINT cbPWD) {
  return shell_Call<CallId::Connect>(hdbc, Resolving<&ConnectHandler>{}, szDSN, cbDSN, szUID, cbUID,
                                     szPWD, cbPWD);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                   SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                   SQLSMALLINT cbConnStrOutMax,
                                                   SQLSMALLINT* pcbConnStrOut,
                                                   SQLUSMALLINT fDriverCompletion) {
  return shell_Call<CallId::DriverConnect>(hdbc, Resolving<&DriverConnectHandler>{}, hwnd,
                                           szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                           pcbConnStrOut, fDriverCompletion);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return shell_Plain<CallId::Disconnect, &DisconnectHandler>(hdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) {
  return shell_Plain<CallId::FreeConnect, &FreeConnectHandler>(hdbc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLPOINTER pvParam) {
  return shell_Plain<CallId::GetConnectOption, &GetConnectOptionHandler>(hdbc, fOption, pvParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLULEN vParam) {
  return shell_Plain<CallId::SetConnectOption, &hlp_SetOption<&SetConnectOptionHandler, Conn>>(
      hdbc, fOption, vParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn,
                                               SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,
                                               SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  return shell_Plain<CallId::NativeSql, &NativeSqlHandler>(hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr,
                                                           cbSqlStrMax, pcbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  return shell_NoThrow("Transact", [&]() -> SQLRETURN {
    DriverLock lock;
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
  });
}

// The driver manager may bind the entry points by these names.
VTR_ODBC_EXPORT int LoadByOrdinal(void) {
  return 1;
}
