// exports_scroll.cpp - the exported entry points of scrollable fetch and positioned
// operations (SQLExtendedFetch, SQLSetPos), each a typed argument record run through
// CallODBC with the statement object.
#include "client/extended_fetch.h"
#include "odbcshell/exports.h"

using namespace vtr;

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType,
                                                   SQLLEN irow, SQLULEN* pcrow,
                                                   SQLUSMALLINT* rgfRowStatus) {
  static constexpr CallDesc desc{"ExtendedFetch", 1, HandleClass::kStmt};
  struct A {
    SQLUSMALLINT type;
    SQLLEN row;
    SQLULEN* rowsFetched;
    SQLUSMALLINT* rowStatus;
  } a{fFetchType, irow, pcrow, rgfRowStatus};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return ExtendedFetchHandler(s, x.type, x.row, x.rowsFetched, x.rowStatus);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fFetchType=%u irow=%lld pcrow=%p rgfRowStatus=%p",
                      static_cast<unsigned>(x.type), static_cast<long long>(x.row),
                      shell_Ptr(x.rowsFetched), shell_Ptr(x.rowStatus));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow,
                                            SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  static constexpr CallDesc desc{"SetPos", 1, HandleClass::kStmt};
  struct A {
    SQLSETPOSIROW row;
    SQLUSMALLINT option, lock;
  } a{irow, fOption, fLock};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return SetPosHandler(s, x.row, x.option, x.lock); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "irow=%llu fOption=%u fLock=%u",
                      static_cast<unsigned long long>(x.row), static_cast<unsigned>(x.option),
                      static_cast<unsigned>(x.lock));
      });
}
