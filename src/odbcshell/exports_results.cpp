// exports_results.cpp - the exported entry points of results (the call table's third
// group): describing and binding result columns (SQLNumResultCols, SQLDescribeCol,
// SQLColAttributes, SQLBindCol), fetching (SQLFetch, SQLGetData) and scrollable fetch and
// positioned operations (SQLExtendedFetch, SQLSetPos). Each runs its handler through
// shell_Call with the statement object.
#include "odbcshell/exports.h"

#include "client/extended_fetch.h"
#include "client/fetch.h"
#include "client/results.h"

using namespace vtr;

// Each export here passes its arguments on unchanged and keeps no state of its own. The CallId
// picks the call's row and the second template argument the handler. The handle is not checked
// here: the dispatcher looks it up first, so a bad one answers SQL_INVALID_HANDLE before the
// handler runs. Columns bound through SQLBindCol are filled by later fetches, while SQLGetData
// delivers one column of a row already fetched.
VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  return shell_Call<CallId::NumResultCols, &NumResultColsHandler>(hstmt, pccol);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                 SQLCHAR* szColName, SQLSMALLINT cbColNameMax,
                                                 SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                                 SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                                 SQLSMALLINT* pfNullable) {
  // Neighbouring arguments share the type SQLSMALLINT*, so swapping two of them would still
  // compile; keep their order.
  return shell_Call<CallId::DescribeCol, &DescribeColHandler>(
      hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                   SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                   SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                   SQLLEN* pfDesc) {
  return shell_Call<CallId::ColAttributes, &ColAttributesHandler>(hstmt, icol, fDescType, rgbDesc,
                                                                  cbDescMax, pcbDesc, pfDesc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  // The two pointers outlive this call: later fetches write through them, so the application keeps
  // both valid while the column is bound.
  return shell_Call<CallId::BindCol, &BindColHandler>(hstmt, icol, fCType, rgbValue, cbValueMax,
                                                      pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  return shell_Call<CallId::Fetch, &FetchHandler>(hstmt);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  // Same argument list as SQLBindCol, but these buffers serve this request only. An asynchronous
  // request copies the pointers, not what they point to, so the buffers must last until its result
  // is collected.
  return shell_Call<CallId::GetData, &GetDataHandler>(hstmt, icol, fCType, rgbValue, cbValueMax,
                                                      pcbValue);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType,
                                                   SQLLEN irow, SQLULEN* pcrow,
                                                   SQLUSMALLINT* rgfRowStatus) {
  // irow is signed because a relative fetch may go backwards, such as -3.
  return shell_Call<CallId::ExtendedFetch, &ExtendedFetchHandler>(hstmt, fFetchType, irow, pcrow,
                                                                  rgfRowStatus);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow,
                                            SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  // irow counts from 1 within the current rowset: with a rowset starting at row 21, 3 means row
  // 23.
  return shell_Call<CallId::SetPos, &SetPosHandler>(hstmt, irow, fOption, fLock);
}
