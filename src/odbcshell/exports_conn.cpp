// exports_conn.cpp - the exported entry points of environments and connections, and
// LoadByOrdinal. Each builds its typed argument record and runs through CallODBC; the
// work is the client library's handler. SQLTransact finds its objects itself (it takes an
// environment or a connection) under the same lock and writes its own trace lines.
//
// SQLAllocEnv loads the driver on first use (a refused load answers -1, which the driver
// manager reports as IM004); SQLFreeEnv of the last environment unloads it.
#include "client/connect.h"
#include "client/trace.h"
#include "odbcshell/exports.h"
#include "odbcshell/helper.h"

using namespace vtr;

namespace {

constexpr CallDesc kAllocEnv{"AllocEnv", 0, HandleClass::kNone};
constexpr CallDesc kAllocConnect{"AllocConnect", 0, HandleClass::kEnv};
constexpr CallDesc kFreeEnv{"FreeEnv", 0, HandleClass::kEnv};
constexpr CallDesc kAllocStmt{"AllocStmt", 0, HandleClass::kDbc};
constexpr CallDesc kConnect{"Connect", 1, HandleClass::kDbc};
constexpr CallDesc kDriverConnect{"DriverConnect", 1, HandleClass::kDbc};
constexpr CallDesc kDisconnect{"Disconnect", 0, HandleClass::kDbc};
constexpr CallDesc kFreeConnect{"FreeConnect", 0, HandleClass::kDbc};
constexpr CallDesc kGetConnectOption{"GetConnectOption", 0, HandleClass::kDbc};
constexpr CallDesc kSetConnectOption{"SetConnectOption", 0, HandleClass::kDbc};
constexpr CallDesc kNativeSql{"NativeSql", 0, HandleClass::kDbc};

// Allocation outputs: the handler's handle into the driver manager's pointer.
int16_t PutHandle(int16_t rc, Handle h, SQLHANDLE* out) {
  if (out)
    *out = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? shell_ToOdbc(h) : SQL_NULL_HANDLE;
  return rc;
}

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* phenv) {
  return shell_NoThrow("AllocEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    if (shell_Attach() != 0) {
      if (phenv) *phenv = SQL_NULL_HENV;
      return SQL_ERROR;
    }
    struct A {
      SQLHENV* phenv;
    } a{phenv};
    return shell_Dispatch<void>(
        kAllocEnv, nullptr, a,
        [](void*, const A& x) -> int16_t {
          if (!x.phenv) return SQL_ERROR;
          Handle h = 0;
          int16_t rc = AllocEnvHandler(&h);
          return PutHandle(rc, h, x.phenv);
        },
        [](const A& x, char* line, size_t n) {
          std::snprintf(line, n, "phenv=%p", shell_Ptr(x.phenv));
        });
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  struct A {
    SQLHDBC* phdbc;
  } a{phdbc};
  return shell_Dispatch<Envr>(
      kAllocConnect, henv, a,
      [](Envr* e, const A& x) -> int16_t {
        Handle h = 0;
        int16_t rc = AllocConnectHandler(e, x.phdbc ? &h : nullptr);
        return PutHandle(rc, h, x.phdbc);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "phdbc=%p", shell_Ptr(x.phdbc));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) {
  return shell_NoThrow("FreeEnv", [&]() -> SQLRETURN {
    DriverLock lock;
    struct A {
    } a;
    SQLRETURN rc = shell_Dispatch<Envr>(
        kFreeEnv, henv, a, [](Envr* e, const A&) -> int16_t { return FreeEnvHandler(e); },
        NoArgTrace{});
    if (rc == SQL_SUCCESS && !cli_Environments()) shell_Detach();
    return rc;
  });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  struct A {
    SQLHSTMT* phstmt;
  } a{phstmt};
  return shell_Dispatch<Conn>(
      kAllocStmt, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        Handle h = 0;
        int16_t rc = AllocStmtHandler(c, x.phstmt ? &h : nullptr);
        return PutHandle(rc, h, x.phstmt);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "phstmt=%p", shell_Ptr(x.phstmt));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN,
                                             SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szPWD,
                                             SQLSMALLINT cbPWD) {
  struct A {
    SQLCHAR* dsn;
    SQLSMALLINT cbDsn;
    SQLCHAR* uid;
    SQLSMALLINT cbUid;
    SQLCHAR* pwd;
    SQLSMALLINT cbPwd;
  } a{szDSN, cbDSN, szUID, cbUID, szPWD, cbPWD};
  return shell_Dispatch<Conn>(
      kConnect, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        shell_SetResolvingConn(c);
        int16_t rc = ConnectHandler(c, reinterpret_cast<const char*>(x.dsn), x.cbDsn,
                                    reinterpret_cast<const char*>(x.uid), x.cbUid,
                                    reinterpret_cast<const char*>(x.pwd), x.cbPwd);
        shell_SetResolvingConn(nullptr);
        return rc;
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "szDSN=%p cbDSN=%d szUID=%p cbUID=%d szPWD=%p cbPWD=%d",
                      shell_Ptr(x.dsn), x.cbDsn, shell_Ptr(x.uid), x.cbUid, shell_Ptr(x.pwd), x.cbPwd);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                   SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                   SQLSMALLINT cbConnStrOutMax,
                                                   SQLSMALLINT* pcbConnStrOut,
                                                   SQLUSMALLINT fDriverCompletion) {
  struct A {
    SQLHWND hwnd;
    SQLCHAR* in;
    SQLSMALLINT cbIn;
    SQLCHAR* out;
    SQLSMALLINT cbOutMax;
    SQLSMALLINT* pcbOut;
    SQLUSMALLINT completion;
  } a{hwnd,          szConnStrIn,      cbConnStrIn, szConnStrOut, cbConnStrOutMax,
      pcbConnStrOut, fDriverCompletion};
  return shell_Dispatch<Conn>(
      kDriverConnect, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        shell_SetResolvingConn(c);
        int16_t rc = DriverConnectHandler(c, x.hwnd, reinterpret_cast<const char*>(x.in), x.cbIn,
                                          reinterpret_cast<char*>(x.out), x.cbOutMax, x.pcbOut,
                                          x.completion);
        shell_SetResolvingConn(nullptr);
        return rc;
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "HWND=%p szConnStrIn=%p cbConnStrIn=%d szConnStrOut=%p "
                      "cbConnStrOutMax=%d pcbConnStrOutMax=%p fDriverCompletion=%u",
                      shell_Ptr(x.hwnd), shell_Ptr(x.in), x.cbIn, shell_Ptr(x.out), x.cbOutMax,
                      shell_Ptr(x.pcbOut), static_cast<unsigned>(x.completion));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  struct A {
  } a;
  return shell_Dispatch<Conn>(
      kDisconnect, hdbc, a, [](Conn* c, const A&) -> int16_t { return DisconnectHandler(c); },
      NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) {
  struct A {
  } a;
  return shell_Dispatch<Conn>(
      kFreeConnect, hdbc, a, [](Conn* c, const A&) -> int16_t { return FreeConnectHandler(c); },
      NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLPOINTER pvParam) {
  struct A {
    SQLUSMALLINT option;
    SQLPOINTER value;
  } a{fOption, pvParam};
  return shell_Dispatch<Conn>(
      kGetConnectOption, hdbc, a,
      [](Conn* c, const A& x) -> int16_t { return GetConnectOptionHandler(c, x.option, x.value); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fOption=%u pvParam=%p", static_cast<unsigned>(x.option),
                      shell_Ptr(x.value));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLULEN vParam) {
  struct A {
    SQLUSMALLINT option;
    SQLULEN value;
  } a{fOption, vParam};
  return shell_Dispatch<Conn>(
      kSetConnectOption, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        SQLULEN value = x.value;
        if (hlp_AsyncRefused(x.option, &value))
          return hlp_ValueChanged(SetConnectOptionHandler(c, x.option, value), &c->error);
        return SetConnectOptionHandler(c, x.option, value);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fOption=%u vParam=%lu", static_cast<unsigned>(x.option),
                      static_cast<unsigned long>(x.value));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn,
                                               SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,
                                               SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  struct A {
    SQLCHAR* in;
    SQLINTEGER cbIn;
    SQLCHAR* out;
    SQLINTEGER cbOutMax;
    SQLINTEGER* pcbOut;
  } a{szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr};
  return shell_Dispatch<Conn>(
      kNativeSql, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        return NativeSqlHandler(c, reinterpret_cast<const char*>(x.in), x.cbIn,
                                reinterpret_cast<char*>(x.out), x.cbOutMax, x.pcbOut);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "szSqlIn=%p cbSqlIn=%ld szSqlStr=%p cbSqlStrMax=%ld pcbSqlStr=%p",
                      shell_Ptr(x.in), static_cast<long>(x.cbIn), shell_Ptr(x.out),
                      static_cast<long>(x.cbOutMax), shell_Ptr(x.pcbOut));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  return shell_NoThrow("Transact", [&]() -> SQLRETURN {
    DriverLock lock;
    TraceMessage("\nSQLTransact hEnv=%lX hDbc=%lX fType=%u",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(henv)),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hdbc)),
                 static_cast<unsigned>(fType));
    Handle e = 0, c = 0;
    bool envOk = shell_FromOdbc(henv, &e), dbcOk = shell_FromOdbc(hdbc, &c);
    int16_t rc;
    if ((henv && !envOk) || (hdbc && !dbcOk))
      rc = SQL_INVALID_HANDLE;
    else
      rc = cli_Transact(e, c, fType);
    TraceMessage("SQLTransact: returning SQL_%s", shell_ReturnName(rc));
    return rc;
  });
}

// The driver manager may bind the entry points by these names.
VTR_ODBC_EXPORT int LoadByOrdinal(void) {
  return 1;
}
