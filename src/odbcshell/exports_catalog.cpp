// exports_catalog.cpp - the exported entry points of the catalog calls, SQLGetInfo,
// SQLFetch and SQLGetData (rows of the call table run through CallODBC), and SQLError, which
// finds its objects itself (cli_Error takes the driver lock and answers -1 for a handle that
// is not valid for its kind; a value that cannot be a handle of ours answers -2 here).
#include "client/catalog.h"
#include "client/diag.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/trace.h"
#include "odbcshell/exports.h"

using namespace vtr;

// The 11 catalog calls, the CAT rows of the call table: each is its client handler
// N##Handler over the row's arguments.
#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
#define VTR_CALL_CALL(...)
#define VTR_CALL_CAT(N, C, A, F, S, SN, P, PN, params, args, ...) \
  VTR_ODBC_EXPORT SQLRETURN SQL_API SQL##N params {               \
    return shell_Plain<CallId::N, &N##Handler> args;              \
  }
VTR_CALLS
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                             SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                             SQLSMALLINT* pcbInfoValue) {
  return shell_Plain<CallId::GetInfo, &GetInfoHandler>(hdbc, fInfoType, rgbInfoValue,
                                                       cbInfoValueMax, pcbInfoValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  return shell_Plain<CallId::Fetch, &FetchHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  return shell_Plain<CallId::GetData, &GetDataHandler>(hstmt, icol, fCType, rgbValue, cbValueMax,
                                                       pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                           SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                           SQLSMALLINT* pcbErrorMsg) {
  return shell_NoThrow("Error", [&]() -> SQLRETURN {
    Handle e = 0, c = 0, s = 0;
    if ((henv && !call_FromOdbc(henv, &e)) || (hdbc && !call_FromOdbc(hdbc, &c)) ||
        (hstmt && !call_FromOdbc(hstmt, &s))) {
      DriverLock lock;
      TraceMessage("\nSQLError: returning SQL_INVALID_HANDLE");
      return SQL_INVALID_HANDLE;
    }
    return cli_Error(e, c, s, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
  });
}
