// exports_catalog.cpp - the exported entry points of the catalog calls, SQLGetInfo,
// SQLFetch and SQLGetData (typed argument records through CallODBC), and SQLError, which
// finds its objects itself (cli_Error takes the driver lock and answers -1 for a handle that
// is not valid for its kind; a value that cannot be a handle of ours answers -2 here).
#include "client/catalog.h"
#include "client/diag.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/trace.h"
#include "odbc/exports.h"

using namespace vtr;

namespace {

// Turns the C calls an ODBC application makes into calls on the driver's typed handlers. Except
// for SQLError, each entry point packs its arguments into a record on the stack and gives
// drv_Dispatch that record, the raw handle, a static descriptor and two functions: one unpacks the
// record for the handler, the other formats it for the trace. The lambdas capture nothing, so the
// record is the only way an argument reaches them. SQLError takes up to three handles instead of
// one and converts them itself before handing over to cli_Error.
const char* Text(const SQLCHAR* s) {
  return reinterpret_cast<const char*>(s);
}

// The common record of the catalog calls: up to six (text, length) arguments.
struct CatalogArgs {
  // The slots hold the application's own pointers, not copies of the text, so they can be relied
  // on only while the call lasts.
  SQLCHAR* text[6];
  // length[i] belongs to text[i] and is carried as given, so SQL_NTS (-3), which marks a
  // zero-terminated name, is still -3 when the handler gets it.
  SQLSMALLINT length[6];
};

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                             SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                             SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3) {
  // Static storage keeps the descriptor alive beyond this call, and constexpr builds it at compile
  // time. Its handle class has to agree with the Stmt type given to drv_Dispatch below.
  static constexpr CallDesc desc{"Columns", 1, HandleClass::kStmt};
  // Pairs are stored in argument order: qualifier 0, owner 1, table 2, column 3. Both lambdas
  // index by these positions, and since all the text slots share one type, the compiler would
  // accept a swapped pair.
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        // Text only changes the pointer type from unsigned to plain char. A null name stays null
        // and an empty one stays a pointer to a zero byte, so the handler can tell an omitted
        // argument from an empty one.
        return ColumnsHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                              Text(x.text[2]), x.length[2], Text(x.text[3]), x.length[3]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        // The trace shows addresses and lengths, not the names themselves: table "EMP" passed with
        // SQL_NTS appears as its pointer and cbTableName=-3. snprintf stops at n, so a short
        // buffer cuts the line instead of being overrun.
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d szColumnName=%p cbColumnName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2], drv_Ptr(x.text[3]), x.length[3]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                      SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                      SQLSMALLINT cb2, SQLCHAR* sz3,
                                                      SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"ColumnPrivileges", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        // The slots mean the same as in SQLColumns. A change to their order has to be made in the
        // record and in both lambdas together.
        return ColumnPrivilegesHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]),
                                       x.length[1], Text(x.text[2]), x.length[2], Text(x.text[3]),
                                       x.length[3]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d szColumnName=%p cbColumnName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2], drv_Ptr(x.text[3]), x.length[3]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                            SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                            SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"Tables", 1, HandleClass::kStmt};
  // Slot 3 is the table type here, where SQLColumns keeps a column name; the trace labels below
  // differ for the same reason.
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        return TablesHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                             Text(x.text[2]), x.length[2], Text(x.text[3]), x.length[3]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d szTableType=%p cbTableType=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2], drv_Ptr(x.text[3]), x.length[3]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                     SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                     SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"TablePrivileges", 1, HandleClass::kStmt};
  // Three pairs for six slots: aggregate initialisation sets slots 3 to 5 to null and length 0.
  // Neither lambda reads past index 2.
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        return TablePrivilegesHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                                      Text(x.text[2]), x.length[2]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                 SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                 SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"PrimaryKeys", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        // No length is adjusted on the way. "EMPLOYEE" with length 3 arrives as the same pointer
        // and 3, which in ODBC means the name EMP, so the handler has to go by the length and not
        // look for a zero byte.
        return PrimaryKeysHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                                  Text(x.text[2]), x.length[2]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                SQLSMALLINT cb2) {
  static constexpr CallDesc desc{"Procedures", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2}, {cb0, cb1, cb2}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        return ProceduresHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                                 Text(x.text[2]), x.length[2]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        // The record has the same shape as for SQLPrimaryKeys, but slot 2 is a procedure name;
        // these labels are what tells a trace reader so.
        std::snprintf(line, n,
                      "szProcQualifier=%p cbProcQualifier=%d szProcOwner=%p cbProcOwner=%d "
                      "szProcName=%p cbProcName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                      SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                      SQLSMALLINT cb2, SQLCHAR* sz3,
                                                      SQLSMALLINT cb3) {
  static constexpr CallDesc desc{"ProcedureColumns", 1, HandleClass::kStmt};
  CatalogArgs a{{sz0, sz1, sz2, sz3}, {cb0, cb1, cb2, cb3}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        // Slot 2 is the procedure and slot 3 one of its columns, so the pair order matches
        // SQLColumns with the procedure in the table's place.
        return ProcedureColumnsHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]),
                                       x.length[1], Text(x.text[2]), x.length[2], Text(x.text[3]),
                                       x.length[3]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "szProcQualifier=%p cbProcQualifier=%d szProcOwner=%p cbProcOwner=%d "
                      "szProcName=%p cbProcName=%d szColumnName=%p cbColumnName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2], drv_Ptr(x.text[3]), x.length[3]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* sz0, SQLSMALLINT cb0,
                                                 SQLCHAR* sz1, SQLSMALLINT cb1, SQLCHAR* sz2,
                                                 SQLSMALLINT cb2, SQLCHAR* sz3, SQLSMALLINT cb3,
                                                 SQLCHAR* sz4, SQLSMALLINT cb4, SQLCHAR* sz5,
                                                 SQLSMALLINT cb5) {
  static constexpr CallDesc desc{"ForeignKeys", 1, HandleClass::kStmt};
  // This call fills all six slots and so sets the size of CatalogArgs. Slots 0 to 2 name the
  // primary key table and slots 3 to 5 the foreign key table; exchanging the two halves would
  // still compile but ask for the opposite relationship.
  CatalogArgs a{{sz0, sz1, sz2, sz3, sz4, sz5}, {cb0, cb1, cb2, cb3, cb4, cb5}};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const CatalogArgs& x) -> int16_t {
        return ForeignKeysHandler(s, Text(x.text[0]), x.length[0], Text(x.text[1]), x.length[1],
                                  Text(x.text[2]), x.length[2], Text(x.text[3]), x.length[3],
                                  Text(x.text[4]), x.length[4], Text(x.text[5]), x.length[5]);
      },
      [](const CatalogArgs& x, char* line, size_t n) {
        // Twelve fields make this the longest trace line of these calls, so it is the first to be
        // cut if the line buffer is small.
        std::snprintf(line, n,
                      "szPkTQual=%p cbPkTQual=%d szPkTOwn=%p cbPkTOwn=%d szPkTName=%p cbPkTName=%d "
                      "szFkTQual=%p cbFkTQual=%d szFkTOwn=%p cbFkTOwn=%d szFkTName=%p cbFkTName=%d",
                      drv_Ptr(x.text[0]), x.length[0], drv_Ptr(x.text[1]), x.length[1],
                      drv_Ptr(x.text[2]), x.length[2], drv_Ptr(x.text[3]), x.length[3],
                      drv_Ptr(x.text[4]), x.length[4], drv_Ptr(x.text[5]), x.length[5]);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                                    SQLCHAR* szTableQual, SQLSMALLINT cbTableQual,
                                                    SQLCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                    SQLCHAR* szTableName, SQLSMALLINT cbTableName,
                                                    SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  static constexpr CallDesc desc{"SpecialColumns", 1, HandleClass::kStmt};
  // Numbers surround the names here, so the shared record is nested in a local one. The members
  // keep the argument order, and the inner braces fill names.text first and names.length second.
  struct A {
    SQLUSMALLINT columnType;
    CatalogArgs names;
    SQLUSMALLINT scope, nullable;
  } a{fColType,
      {{szTableQual, szTableOwner, szTableName}, {cbTableQual, cbTableOwner, cbTableName}},
      fScope,
      fNullable};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        const CatalogArgs& c = x.names;
        // Column type, scope and nullable share one integer type, so exchanging two of them would
        // compile and quietly change the question asked.
        return SpecialColumnsHandler(s, x.columnType, Text(c.text[0]), c.length[0], Text(c.text[1]),
                                     c.length[1], Text(c.text[2]), c.length[2], x.scope,
                                     x.nullable);
      },
      [](const A& x, char* line, size_t n) {
        const CatalogArgs& c = x.names;
        // An unsigned 16-bit value is promoted to int in a variadic call, so the casts give %u the
        // unsigned int it expects. The signed lengths promote to int, which suits %d as it is.
        std::snprintf(line, n,
                      "fColType=%u szTableQual=%p cbTableQual=%d szTableOwner=%p "
                      "cbTableOwner=%d szTableName=%p cbTableName=%d fScope=%u fNullable=%u",
                      static_cast<unsigned>(x.columnType), drv_Ptr(c.text[0]), c.length[0],
                      drv_Ptr(c.text[1]), c.length[1], drv_Ptr(c.text[2]), c.length[2],
                      static_cast<unsigned>(x.scope), static_cast<unsigned>(x.nullable));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                                SQLSMALLINT cbTableQualifier, SQLCHAR* szTableOwner,
                                                SQLSMALLINT cbTableOwner, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                                SQLUSMALLINT fAccuracy) {
  static constexpr CallDesc desc{"Statistics", 1, HandleClass::kStmt};
  // The names come first in this record, so its initialiser opens with three braces: one for A,
  // one for names and one for names.text.
  struct A {
    CatalogArgs names;
    SQLUSMALLINT unique, accuracy;
  } a{{{szTableQualifier, szTableOwner, szTableName},
       {cbTableQualifier, cbTableOwner, cbTableName}},
      fUnique,
      fAccuracy};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        const CatalogArgs& c = x.names;
        // Both options travel as the application's raw numbers, for example 0 for SQL_INDEX_UNIQUE
        // and 1 for SQL_INDEX_ALL. Any other value reaches the handler too.
        return StatisticsHandler(s, Text(c.text[0]), c.length[0], Text(c.text[1]), c.length[1],
                                 Text(c.text[2]), c.length[2], x.unique, x.accuracy);
      },
      [](const A& x, char* line, size_t n) {
        const CatalogArgs& c = x.names;
        std::snprintf(line, n,
                      "szTableQualifier=%p cbTableQualifier=%d szTableOwner=%p cbTableOwner=%d "
                      "szTableName=%p cbTableName=%d fUnique=%u fAccuracy=%u",
                      drv_Ptr(c.text[0]), c.length[0], drv_Ptr(c.text[1]), c.length[1],
                      drv_Ptr(c.text[2]), c.length[2], static_cast<unsigned>(x.unique),
                      static_cast<unsigned>(x.accuracy));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT fSqlType) {
  static constexpr CallDesc desc{"GetTypeInfo", 1, HandleClass::kStmt};
  struct A {
    // The type code has to stay signed, because ODBC uses negative codes such as SQL_BIT (-7);
    // SQL_ALL_TYPES is 0.
    SQLSMALLINT sqlType;
  } a{fSqlType};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return GetTypeInfoHandler(s, x.sqlType); },
      [](const A& x, char* line, size_t n) { std::snprintf(line, n, "fSqlType=%d", x.sqlType); });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                             SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                             SQLSMALLINT* pcbInfoValue) {
  // This is a connection call: kDbc here goes with the Conn template argument and the lambda's
  // Conn parameter, and the three have to change together.
  static constexpr CallDesc desc{"GetInfo", 0, HandleClass::kDbc};
  struct A {
    SQLUSMALLINT item;
    // This and the length member below are addresses in the application's memory. The lambdas see
    // a const record, but that does not make the memory behind its pointers const, so the handler
    // can write its result through them.
    SQLPOINTER buffer;
    SQLSMALLINT bufferLength;
    SQLSMALLINT* length;
  } a{fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue};
  return drv_Dispatch<Conn>(
      desc, hdbc, a,
      [](Conn* c, const A& x) -> int16_t {
        return GetInfoHandler(c, x.item, x.buffer, x.bufferLength, x.length);
      },
      [](const A& x, char* line, size_t n) {
        // Only the addresses are formatted, so the line does not show the value stored at
        // rgbInfoValue or the length stored at pcbInfoValue.
        std::snprintf(line, n, "fInfoType=%u rgbInfoValue=%p cbInfoValueMax=%d pcbInfoValue=%p",
                      static_cast<unsigned>(x.item), drv_Ptr(x.buffer), x.bufferLength,
                      drv_Ptr(x.length));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  static constexpr CallDesc desc{"Fetch", 1, HandleClass::kStmt};
  // The empty record lets SQLFetch use the same dispatch path as the calls with arguments;
  // NoArgTrace takes the place of the formatter.
  struct A {
  } a;
  return drv_Dispatch<Stmt>(
      desc, hstmt, a, [](Stmt* s, const A&) -> int16_t { return FetchHandler(s); }, NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  static constexpr CallDesc desc{"GetData", 1, HandleClass::kStmt};
  struct A {
    SQLUSMALLINT column;
    // C type codes can be negative as well: SQL_C_SLONG is -16, which an unsigned 16-bit member
    // would turn into 65520.
    SQLSMALLINT cType;
    SQLPOINTER value;
    // SQLLEN is wider than the 16-bit lengths of the catalog names, so a buffer of more than
    // 32,767 bytes can be described.
    SQLLEN bufferLength;
    SQLLEN* indicator;
  } a{icol, fCType, rgbValue, cbValueMax, pcbValue};
  return drv_Dispatch<Stmt>(
      desc, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return GetDataHandler(s, x.column, x.cType, x.value, x.bufferLength, x.indicator);
      },
      [](const A& x, char* line, size_t n) {
        // The type behind SQLLEN depends on the platform, so it is cast to long to match %ld.
        std::snprintf(line, n, "icol=%u fCType=%d rgbValue=%p cbValueMax=%ld pcbValue=%p",
                      static_cast<unsigned>(x.column), x.cType, drv_Ptr(x.value),
                      static_cast<long>(x.bufferLength), drv_Ptr(x.indicator));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                           SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                           SQLSMALLINT* pcbErrorMsg) {
  // The body captures by reference, so the output pointers need no argument record.
  return drv_NoThrow("Error", [&]() -> SQLRETURN {
    // Zero stands for a handle the application did not give. A null argument skips the conversion,
    // so a call with only hstmt set hands cli_Error 0, 0 and the converted statement handle.
    Handle e = 0, c = 0, s = 0;
    // The tests stop at the first non-null value that cannot be converted. A convertible henv and
    // hdbc with an unusable hstmt therefore still give SQL_INVALID_HANDLE, and the output
    // arguments are left unwritten.
    if ((henv && !drv_FromOdbc(henv, &e)) || (hdbc && !drv_FromOdbc(hdbc, &c)) ||
        (hstmt && !drv_FromOdbc(hstmt, &s))) {
      // The lock covers only the trace message and is released on return. It is taken inside this
      // branch because cli_Error, on the other path, takes the driver lock itself.
      DriverLock lock;
      TraceMessage("\nSQLError: returning SQL_INVALID_HANDLE");
      return SQL_INVALID_HANDLE;
    }
    // All the converted handles go on together, so choosing whose error to report is left to
    // cli_Error.
    return cli_Error(e, c, s, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
  });
}
