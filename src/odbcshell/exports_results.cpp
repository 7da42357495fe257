// exports_results.cpp - the exported entry points that describe and bind result columns
// (SQLNumResultCols, SQLDescribeCol, SQLColAttributes, SQLBindCol), each a typed argument
// record run through CallODBC with the statement object.
#include "client/results.h"
#include "odbcshell/exports.h"

using namespace vtr;

namespace {

constexpr CallDesc kNumResultCols{"NumResultCols", 1, HandleClass::kStmt};
constexpr CallDesc kDescribeCol{"DescribeCol", 1, HandleClass::kStmt};
constexpr CallDesc kColAttributes{"ColAttributes", 1, HandleClass::kStmt};
constexpr CallDesc kBindCol{"BindCol", 0, HandleClass::kStmt};

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  struct A {
    SQLSMALLINT* count;
  } a{pccol};
  return shell_Dispatch<Stmt>(
      kNumResultCols, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return NumResultColsHandler(s, x.count); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "pccol=%p", shell_Ptr(x.count));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                 SQLCHAR* szColName, SQLSMALLINT cbColNameMax,
                                                 SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                                 SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                                 SQLSMALLINT* pfNullable) {
  struct A {
    SQLUSMALLINT column;
    SQLCHAR* name;
    SQLSMALLINT nameMax;
    SQLSMALLINT* nameLength;
    SQLSMALLINT* sqlType;
    SQLULEN* precision;
    SQLSMALLINT* scale;
    SQLSMALLINT* nullable;
  } a{icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable};
  return shell_Dispatch<Stmt>(
      kDescribeCol, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return DescribeColHandler(s, x.column, reinterpret_cast<char*>(x.name), x.nameMax,
                                  x.nameLength, x.sqlType, x.precision, x.scale, x.nullable);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "icol=%u szColName=%p cbColNameMax=%d pcbColName=%p pfSqlType=%p "
                      "pcbColDef=%p pibScale=%p pfNullable=%p",
                      static_cast<unsigned>(x.column), shell_Ptr(x.name), x.nameMax,
                      shell_Ptr(x.nameLength), shell_Ptr(x.sqlType), shell_Ptr(x.precision),
                      shell_Ptr(x.scale), shell_Ptr(x.nullable));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                   SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                   SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                   SQLLEN* pfDesc) {
  struct A {
    SQLUSMALLINT column, attribute;
    SQLPOINTER text;
    SQLSMALLINT textMax;
    SQLSMALLINT* textLength;
    SQLLEN* number;
  } a{icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc};
  return shell_Dispatch<Stmt>(
      kColAttributes, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return ColAttributesHandler(s, x.column, x.attribute, x.text, x.textMax, x.textLength,
                                    x.number);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "icol=%u fDescType=%u rgbDesc=%p cbDescMax=%d pcbDesc=%p pfDesc=%p",
                      static_cast<unsigned>(x.column), static_cast<unsigned>(x.attribute),
                      shell_Ptr(x.text), x.textMax, shell_Ptr(x.textLength), shell_Ptr(x.number));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  const ColumnBufferArgs a{icol, fCType, rgbValue, cbValueMax, pcbValue};
  return shell_Dispatch<Stmt>(
      kBindCol, hstmt, a,
      [](Stmt* s, const ColumnBufferArgs& x) -> int16_t {
        return BindColHandler(s, x.column, x.cType, x.value, x.bufferLength, x.indicator);
      },
      ColumnBufferTrace{});
}
