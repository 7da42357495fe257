// exports_scroll.cpp - the exported entry points of scrollable fetch and positioned
// operations (SQLExtendedFetch, SQLSetPos), each a row of the call table run through
// CallODBC with the statement object.
#include "client/extended_fetch.h"
#include "odbcshell/exports.h"

using namespace vtr;

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType,
                                                   SQLLEN irow, SQLULEN* pcrow,
                                                   SQLUSMALLINT* rgfRowStatus) {
  return shell_Plain<CallId::ExtendedFetch, &ExtendedFetchHandler>(hstmt, fFetchType, irow, pcrow,
                                                                   rgfRowStatus);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow,
                                            SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  return shell_Plain<CallId::SetPos, &SetPosHandler>(hstmt, irow, fOption, fLock);
}
