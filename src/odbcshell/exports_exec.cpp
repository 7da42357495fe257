// exports_exec.cpp - the exported entry points of statements (the call table's second
// group: execution and parameters, SQLPrepare ... SQLPutData, and SQLCancel). Each runs its
// handler through shell_Call with the statement object. SQLCancel of a statement whose call
// runs on another thread, or whose asynchronous request runs on the helper thread, only
// tells that call (CallODBC; it answers S1008 when it ends); otherwise it takes back a
// request that has not started or is done and closes the statement's cursor under the call
// lock (cli_Cancel writes its own trace lines).
#include "odbcshell/exports.h"

#include "client/exec.h"
#include "client/params.h"
#include "client/trace.h"

using namespace vtr;

namespace {

int16_t CancelWork(void* hstmt) {
  Handle h = 0;
  if (!call_FromOdbc(hstmt, &h)) {
    TraceMessage("\nSQLCancel hStmt=%lX",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hstmt)));
    TraceMessage("SQLCancel: returning SQL_INVALID_HANDLE");
    return SQL_INVALID_HANDLE;
  }
  int16_t rc = cli_Cancel(h);
  // The driver manager reads an information answer of SQLCancel through the ODBC 3
  // diagnostic functions, which an ODBC 2 driver has not got: the close is answered as a
  // plain success.
  if (rc == SQL_SUCCESS_WITH_INFO) {
    if (Stmt* stmt = StmtFromHandle(h)) stmt->error = ERR_SUCCESS;
    rc = SQL_SUCCESS;
  }
  return rc;
}

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                             SQLINTEGER cbSqlStr) {
  return shell_Call<CallId::Prepare, &PrepareHandler>(hstmt, szSqlStr, cbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                                SQLINTEGER cbSqlStr) {
  return shell_Call<CallId::ExecDirect, &ExecDirectHandler>(hstmt, szSqlStr, cbSqlStr);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return shell_Call<CallId::Execute, &ExecuteHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursor) {
  return shell_Call<CallId::SetCursorName, &SetCursorNameHandler>(hstmt, szCursor, cbCursor);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursorMax,
                                                   SQLSMALLINT* pcbCursor) {
  return shell_Call<CallId::GetCursorName, &GetCursorNameHandler>(hstmt, szCursor, cbCursorMax,
                                                                   pcbCursor);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* pcrow) {
  return shell_Call<CallId::RowCount, &RowCountHandler>(hstmt, pcrow);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return shell_Call<CallId::MoreResults, &MoreResultsHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
  return shell_Call<CallId::FreeStmt, &FreeStmtHandler>(hstmt, fOption);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLULEN vParam) {
  return shell_Call<CallId::SetStmtOption, &hlp_SetOption<&SetStmtOptionHandler, Stmt>>(
      hstmt, fOption, vParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLPOINTER pvParam) {
  return shell_Call<CallId::GetStmtOption, &GetStmtOptionHandler>(hstmt, fOption, pvParam);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType,
                                              SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                              SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                              SQLLEN* pcbValue) {
  return shell_Call<CallId::SetParam, &SetParamHandler>(hstmt, ipar, fCType, fSqlType, cbColDef,
                                                         ibScale, rgbValue, pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                                   SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                                   SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                                   SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return shell_Call<CallId::BindParameter, &BindParameterHandler>(
      hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  return shell_Call<CallId::ParamOptions, &ParamOptionsHandler>(hstmt, crow, pirow);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  return shell_Call<CallId::NumParams, &NumParamsHandler>(hstmt, pcpar);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                                   SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return shell_Call<CallId::DescribeParam, &DescribeParamHandler>(hstmt, ipar, pfSqlType,
                                                                   pcbColDef, pibScale, pfNullable);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* prgbValue) {
  return shell_Call<CallId::ParamData, &ParamDataHandler>(hstmt, prgbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
  return shell_Call<CallId::PutData, &PutDataHandler>(hstmt, rgbValue, cbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  return shell_Call<CallId::Cancel, &CancelWork>(hstmt);
}
