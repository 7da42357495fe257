// exports_exec.cpp - the exported entry points of statement execution and parameters
// (SQLPrepare ... SQLPutData) and SQLCancel. Each is a row of the call table run through
// CallODBC with the statement object. SQLCancel of a statement whose call runs on
// another thread, or whose asynchronous request runs on the helper thread, only tells that
// call (it answers S1008 when it ends); otherwise it takes back a request that has not
// started or is done and goes straight to the client library (cli_Cancel takes the driver
// lock itself and writes its own trace lines).
#include "client/exec.h"
#include "client/params.h"
#include "client/trace.h"
#include "odbcshell/exports.h"
#include "odbcshell/helper.h"

using namespace vtr;

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                             SQLINTEGER cbSqlStr) {
  return shell_Plain<CallId::Prepare, &PrepareHandler>(hstmt, szSqlStr, cbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                                SQLINTEGER cbSqlStr) {
  return shell_Plain<CallId::ExecDirect, &ExecDirectHandler>(hstmt, szSqlStr, cbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return shell_Plain<CallId::Execute, &ExecuteHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursor) {
  return shell_Plain<CallId::SetCursorName, &SetCursorNameHandler>(hstmt, szCursor, cbCursor);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursorMax,
                                                   SQLSMALLINT* pcbCursor) {
  return shell_Plain<CallId::GetCursorName, &GetCursorNameHandler>(hstmt, szCursor, cbCursorMax,
                                                                   pcbCursor);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* pcrow) {
  return shell_Plain<CallId::RowCount, &RowCountHandler>(hstmt, pcrow);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return shell_Plain<CallId::MoreResults, &MoreResultsHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
  return shell_Plain<CallId::FreeStmt, &FreeStmtHandler>(hstmt, fOption);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLULEN vParam) {
  return shell_Plain<CallId::SetStmtOption, &hlp_SetOption<&SetStmtOptionHandler, Stmt>>(
      hstmt, fOption, vParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLPOINTER pvParam) {
  return shell_Plain<CallId::GetStmtOption, &GetStmtOptionHandler>(hstmt, fOption, pvParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType,
                                              SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                              SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                              SQLLEN* pcbValue) {
  return shell_Plain<CallId::SetParam, &SetParamHandler>(hstmt, ipar, fCType, fSqlType, cbColDef,
                                                         ibScale, rgbValue, pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                                   SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                                   SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                                   SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return shell_Plain<CallId::BindParameter, &BindParameterHandler>(
      hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  return shell_Plain<CallId::ParamOptions, &ParamOptionsHandler>(hstmt, crow, pirow);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  return shell_Plain<CallId::NumParams, &NumParamsHandler>(hstmt, pcpar);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                                   SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return shell_Plain<CallId::DescribeParam, &DescribeParamHandler>(hstmt, ipar, pfSqlType,
                                                                   pcbColDef, pibScale, pfNullable);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* prgbValue) {
  return shell_Plain<CallId::ParamData, &ParamDataHandler>(hstmt, prgbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
  return shell_Plain<CallId::PutData, &PutDataHandler>(hstmt, rgbValue, cbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  return shell_NoThrow("Cancel", [&]() -> SQLRETURN {
    Handle h = 0;
    if (!call_FromOdbc(hstmt, &h)) {
      DriverLock lock;
      TraceMessage("\nSQLCancel hStmt=%lX",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hstmt)));
      TraceMessage("SQLCancel: returning SQL_INVALID_HANDLE");
      return SQL_INVALID_HANDLE;
    }
    // A call of the statement running on another thread, or its pending asynchronous
    // request running on the helper thread, is told and answers S1008 when it ends; the
    // cancel does not wait for it.
    // (Nothing is traced here: the trace is written under the driver lock, which the
    // running call holds.)
    if (shell_CancelRunning(h) || HelperCancel(hstmt) != 0) return SQL_SUCCESS;
    SQLRETURN rc = cli_Cancel(h);
    // The driver manager reads an information answer of SQLCancel through the ODBC 3
    // diagnostic functions, which an ODBC 2 driver has not got: the close is answered as
    // a plain success.
    if (rc == SQL_SUCCESS_WITH_INFO) {
      DriverLock lock;
      if (Stmt* stmt = StmtFromHandle(h)) stmt->error = ERR_SUCCESS;
      rc = SQL_SUCCESS;
    }
    return rc;
  });
}
