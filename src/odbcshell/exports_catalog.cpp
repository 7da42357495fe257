// exports_catalog.cpp - the exported entry points of the catalog calls, SQLGetInfo,
// SQLFetch and SQLGetData (typed argument records through CallODBC), and SQLError, which
// finds its objects itself (cli_Error takes the driver lock and answers -1 for a handle that
// is not valid for its kind; a value that cannot be a handle of ours answers -2 here).
#include <iterator>
#include <tuple>
#include <utility>

#include "client/catalog.h"
#include "client/diag.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/trace.h"
#include "odbcshell/exports.h"

using namespace vtr;

namespace {

const char* Text(const SQLCHAR* s) {
  return reinterpret_cast<const char*>(s);
}

// The common record of the catalog calls: up to six (text, length) arguments.
struct CatalogArgs {
  SQLCHAR* text[6];
  SQLSMALLINT length[6];
};

// What snprintf put into a line of n bytes, given what it answered.
size_t Written(int answered, size_t n) {
  if (answered < 0 || n == 0) return 0;
  return static_cast<size_t>(answered) < n ? static_cast<size_t>(answered) : n - 1;
}

// Writes "szName=%p cbName=%d" for each of the first `count` arguments into the trace line,
// one space apart (as far as the line holds); the length written.
size_t TraceTexts(const CatalogArgs& x, const char* const* names, size_t count, char* line,
                  size_t n) {
  size_t used = 0;
  for (size_t i = 0; i < count && used + 1 < n; ++i)
    used += Written(std::snprintf(line + used, n - used, "%ssz%s=%p cb%s=%d", i ? " " : "",
                                  names[i], shell_Ptr(x.text[i]), names[i], x.length[i]),
                    n - used);
  return used;
}

// The trace names of the text arguments of the catalog calls that take only texts.
constexpr const char* kColumnsArgs[] = {"TableQualifier", "TableOwner", "TableName", "ColumnName"};
constexpr const char* kTablesArgs[] = {"TableQualifier", "TableOwner", "TableName", "TableType"};
constexpr const char* kTableArgs[] = {"TableQualifier", "TableOwner", "TableName"};
constexpr const char* kProceduresArgs[] = {"ProcQualifier", "ProcOwner", "ProcName"};
constexpr const char* kProcedureColumnsArgs[] = {"ProcQualifier", "ProcOwner", "ProcName",
                                                 "ColumnName"};
constexpr const char* kForeignKeysArgs[] = {"PkTQual", "PkTOwn", "PkTName",
                                            "FkTQual", "FkTOwn", "FkTName"};

// A catalog call of texts only: Handler(stmt, text0, length0, text1, length1, ...) over the
// record, traced by the names of Names.
template <auto Handler, const auto& Names>
struct TextsCall {
  static constexpr size_t kCount = std::size(Names);

  template <size_t... I>
  static int16_t Run(Stmt* s, const CatalogArgs& x, std::index_sequence<I...>) {
    return std::apply(Handler, std::tuple_cat(std::make_tuple(s),
                                              std::make_tuple(Text(x.text[I]), x.length[I])...));
  }
  struct Body {
    int16_t operator()(Stmt* s, const CatalogArgs& x) const {
      return Run(s, x, std::make_index_sequence<kCount>{});
    }
  };
  struct Trace {
    void operator()(const CatalogArgs& x, char* line, size_t n) const {
      TraceTexts(x, Names, kCount, line, n);
    }
  };
};

template <auto Handler, const auto& Names>
SQLRETURN CatalogTexts(const CallDesc& desc, SQLHSTMT hstmt, const CatalogArgs& a) {
  using Call = TextsCall<Handler, Names>;
  return shell_Dispatch<Stmt>(desc, hstmt, a, typename Call::Body{}, typename Call::Trace{});
}

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                             SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                             SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"Columns", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return CatalogTexts<ColumnsHandler, kColumnsArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                      SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                      SQLSMALLINT cb2, SQLCHAR* sz3,
                                                      SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"ColumnPrivileges", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return CatalogTexts<ColumnPrivilegesHandler, kColumnsArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                            SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                            SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"Tables", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return CatalogTexts<TablesHandler, kTablesArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                     SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                     SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"TablePrivileges", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return CatalogTexts<TablePrivilegesHandler, kTableArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                 SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                 SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"PrimaryKeys", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return CatalogTexts<PrimaryKeysHandler, kTableArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"Procedures", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return CatalogTexts<ProceduresHandler, kProceduresArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                      SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                      SQLSMALLINT cb2, SQLCHAR* sz3,
                                                      SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"ProcedureColumns", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return CatalogTexts<ProcedureColumnsHandler, kProcedureColumnsArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                 SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                 SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3,
                                                 SQLCHAR* sz4, SQLSMALLINT cb4, SQLCHAR* sz5,
                                                 SQLSMALLINT cb5) {
  static constexpr CallDesc desc{"ForeignKeys", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3, sz4, sz5}, {cb0, cb1, cb2, cb3, cb4, cb5}};
  return CatalogTexts<ForeignKeysHandler, kForeignKeysArgs>(desc, hstmt, a);
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                                    SQLCHAR* szTableQual, SQLSMALLINT cbTableQual,
                                                    SQLCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                    SQLCHAR* szTableName, SQLSMALLINT cbTableName,
                                                    SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  static constexpr CallDesc desc{"SpecialColumns", 1, HandleClass::kStmt};
  struct A {
    SQLUSMALLINT columnType;
    CatalogArgs names;
    SQLUSMALLINT scope, nullable;
  } a{fColType,
      {{szTableQual, szTableOwner, szTableName}, {cbTableQual, cbTableOwner, cbTableName}},
      fScope,
      fNullable};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        const CatalogArgs& c = x.names;
        return SpecialColumnsHandler(s, x.columnType, Text(c.text[0]), c.length[0], Text(c.text[1]),
                                     c.length[1], Text(c.text[2]), c.length[2], x.scope,
                                     x.nullable);
      },
      [](const A& x, char* line, size_t n) {
        static constexpr const char* kNames[] = {"TableQual", "TableOwner", "TableName"};
        size_t used =
            Written(std::snprintf(line, n, "fColType=%u ", static_cast<unsigned>(x.columnType)), n);
        used += TraceTexts(x.names, kNames, 3, line + used, n - used);
        std::snprintf(line + used, n - used, " fScope=%u fNullable=%u",
                      static_cast<unsigned>(x.scope), static_cast<unsigned>(x.nullable));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                                SQLSMALLINT cbTableQualifier, SQLCHAR* szTableOwner,
                                                SQLSMALLINT cbTableOwner, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                                SQLUSMALLINT fAccuracy) {
  static constexpr CallDesc desc{"Statistics", 1, HandleClass::kStmt};
  struct A {
    CatalogArgs names;
    SQLUSMALLINT unique, accuracy;
  } a{{{szTableQualifier, szTableOwner, szTableName},
       {cbTableQualifier, cbTableOwner, cbTableName}},
      fUnique,
      fAccuracy};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        const CatalogArgs& c = x.names;
        return StatisticsHandler(s, Text(c.text[0]), c.length[0], Text(c.text[1]), c.length[1],
                                 Text(c.text[2]), c.length[2], x.unique, x.accuracy);
      },
      [](const A& x, char* line, size_t n) {
        const size_t used = TraceTexts(x.names, kTableArgs, 3, line, n);
        std::snprintf(line + used, n - used, " fUnique=%u fAccuracy=%u",
                      static_cast<unsigned>(x.unique), static_cast<unsigned>(x.accuracy));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT fSqlType) {
  static constexpr CallDesc desc{"GetTypeInfo", 1, HandleClass::kStmt};
  struct A {
    SQLSMALLINT sqlType;
  } a{fSqlType};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return GetTypeInfoHandler(s, x.sqlType); },
      [](const A& x, char* line, size_t n) { std::snprintf(line, n, "fSqlType=%d", x.sqlType); });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                             SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                             SQLSMALLINT* pcbInfoValue) {
  static constexpr CallDesc desc{"GetInfo", 0, HandleClass::kDbc};
  struct A {
    SQLUSMALLINT item;
    SQLPOINTER buffer;
    SQLSMALLINT bufferLength;
    SQLSMALLINT* length;
  } a{fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue};
  return shell_Dispatch<Conn>(
      desc, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        return GetInfoHandler(c, x.item, x.buffer, x.bufferLength, x.length);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fInfoType=%u rgbInfoValue=%p cbInfoValueMax=%d pcbInfoValue=%p",
                      static_cast<unsigned>(x.item), shell_Ptr(x.buffer), x.bufferLength,
                      shell_Ptr(x.length));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  static constexpr CallDesc desc{"Fetch", 1, HandleClass::kStmt};
  struct A {
  } a;
  return shell_Dispatch<Stmt>(
      desc, hstmt, a, [](Stmt* s, const A&) -> int16_t { return FetchHandler(s); }, NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  static constexpr CallDesc desc{"GetData", 1, HandleClass::kStmt};
  const ColumnBufferArgs a{icol, fCType, rgbValue, cbValueMax, pcbValue};
  return shell_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const ColumnBufferArgs& x) -> int16_t {
        return GetDataHandler(s, x.column, x.cType, x.value, x.bufferLength, x.indicator);
      },
      ColumnBufferTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                           SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                           SQLSMALLINT* pcbErrorMsg) {
  return shell_NoThrow("Error", [&]() -> SQLRETURN {
    Handle e = 0, c = 0, s = 0;
    if ((henv && !shell_FromOdbc(henv, &e)) || (hdbc && !shell_FromOdbc(hdbc, &c)) ||
        (hstmt && !shell_FromOdbc(hstmt, &s))) {
      DriverLock lock;
      TraceMessage("\nSQLError: returning SQL_INVALID_HANDLE");
      return SQL_INVALID_HANDLE;
    }
    return cli_Error(e, c, s, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
  });
}
