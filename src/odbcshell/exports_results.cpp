// exports_results.cpp - the exported entry points that describe and bind result columns
// (SQLNumResultCols, SQLDescribeCol, SQLColAttributes, SQLBindCol), each a row of the call
// table run through CallODBC with the statement object.
#include "client/results.h"
#include "odbcshell/exports.h"

using namespace vtr;

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  return shell_Plain<CallId::NumResultCols, &NumResultColsHandler>(hstmt, pccol);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                 SQLCHAR* szColName, SQLSMALLINT cbColNameMax,
                                                 SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                                 SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                                 SQLSMALLINT* pfNullable) {
  return shell_Plain<CallId::DescribeCol, &DescribeColHandler>(
      hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                   SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                   SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                   SQLLEN* pfDesc) {
  return shell_Plain<CallId::ColAttributes, &ColAttributesHandler>(hstmt, icol, fDescType, rgbDesc,
                                                                   cbDescMax, pcbDesc, pfDesc);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  return shell_Plain<CallId::BindCol, &BindColHandler>(hstmt, icol, fCType, rgbValue, cbValueMax,
                                                       pcbValue);
}
