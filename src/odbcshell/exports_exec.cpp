// exports_exec.cpp - the exported entry points of statement execution and parameters
// (SQLPrepare ... SQLPutData) and SQLCancel. Each builds its typed argument record and runs
// through CallODBC with the statement object. SQLCancel of a statement whose call runs on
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

namespace {

constexpr CallDesc kPrepare{"Prepare", 1, HandleClass::kStmt};
constexpr CallDesc kExecDirect{"ExecDirect", 1, HandleClass::kStmt};
constexpr CallDesc kExecute{"Execute", 1, HandleClass::kStmt};
constexpr CallDesc kSetCursorName{"SetCursorName", 0, HandleClass::kStmt};
constexpr CallDesc kGetCursorName{"GetCursorName", 0, HandleClass::kStmt};
constexpr CallDesc kRowCount{"RowCount", 0, HandleClass::kStmt};
constexpr CallDesc kMoreResults{"MoreResults", 1, HandleClass::kStmt};
constexpr CallDesc kFreeStmt{"FreeStmt", 0, HandleClass::kStmt};
constexpr CallDesc kSetStmtOption{"SetStmtOption", 0, HandleClass::kStmt};
constexpr CallDesc kGetStmtOption{"GetStmtOption", 0, HandleClass::kStmt};
constexpr CallDesc kSetParam{"SetParam", 0, HandleClass::kStmt};
constexpr CallDesc kBindParameter{"BindParameter", 0, HandleClass::kStmt};
constexpr CallDesc kParamOptions{"ParamOptions", 0, HandleClass::kStmt};
constexpr CallDesc kNumParams{"NumParams", 1, HandleClass::kStmt};
constexpr CallDesc kDescribeParam{"DescribeParam", 1, HandleClass::kStmt};
constexpr CallDesc kParamData{"ParamData", 1, HandleClass::kStmt};
constexpr CallDesc kPutData{"PutData", 1, HandleClass::kStmt};

char* Text(SQLCHAR* s) {
  return reinterpret_cast<char*>(s);
}

struct SqlText {
  SQLCHAR* text;
  SQLINTEGER length;
};
void TraceSqlText(const SqlText& x, char* line, size_t n) {
  std::snprintf(line, n, "szSqlStr=%p cbSqlStr=%ld", shell_Ptr(x.text), static_cast<long>(x.length));
}

struct NoArgs {};

}  // namespace

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                             SQLINTEGER cbSqlStr) {
  return shell_Dispatch<Stmt>(
      kPrepare, hstmt, SqlText{szSqlStr, cbSqlStr},
      [](Stmt* s, const SqlText& x) -> int16_t {
        return PrepareHandler(s, Text(x.text), x.length);
      },
      [](const SqlText& x, char* line, size_t n) { TraceSqlText(x, line, n); });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                                SQLINTEGER cbSqlStr) {
  return shell_Dispatch<Stmt>(
      kExecDirect, hstmt, SqlText{szSqlStr, cbSqlStr},
      [](Stmt* s, const SqlText& x) -> int16_t {
        return ExecDirectHandler(s, Text(x.text), x.length);
      },
      [](const SqlText& x, char* line, size_t n) { TraceSqlText(x, line, n); });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return shell_Dispatch<Stmt>(
      kExecute, hstmt, NoArgs{},
      [](Stmt* s, const NoArgs&) -> int16_t { return ExecuteHandler(s); }, NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursor) {
  struct A {
    SQLCHAR* name;
    SQLSMALLINT length;
  } a{szCursor, cbCursor};
  return shell_Dispatch<Stmt>(
      kSetCursorName, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return SetCursorNameHandler(s, Text(x.name), x.length);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "szCursor=%p cbCursor=%d", shell_Ptr(x.name), x.length);
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursorMax,
                                                   SQLSMALLINT* pcbCursor) {
  struct A {
    SQLCHAR* buffer;
    SQLSMALLINT size;
    SQLSMALLINT* length;
  } a{szCursor, cbCursorMax, pcbCursor};
  return shell_Dispatch<Stmt>(
      kGetCursorName, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return GetCursorNameHandler(s, Text(x.buffer), x.size, x.length);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "szCursor=%p cbCursorMax=%d pcbCursor=%p", shell_Ptr(x.buffer), x.size,
                      shell_Ptr(x.length));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* pcrow) {
  struct A {
    SQLLEN* rows;
  } a{pcrow};
  return shell_Dispatch<Stmt>(
      kRowCount, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return RowCountHandler(s, x.rows); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "pcrow=%p", shell_Ptr(x.rows));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return shell_Dispatch<Stmt>(
      kMoreResults, hstmt, NoArgs{},
      [](Stmt* s, const NoArgs&) -> int16_t { return MoreResultsHandler(s); }, NoArgTrace{});
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
  struct A {
    SQLUSMALLINT option;
  } a{fOption};
  return shell_Dispatch<Stmt>(
      kFreeStmt, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return FreeStmtHandler(s, x.option); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fOption=%u", static_cast<unsigned>(x.option));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLULEN vParam) {
  struct A {
    SQLUSMALLINT option;
    SQLULEN value;
  } a{fOption, vParam};
  return shell_Dispatch<Stmt>(
      kSetStmtOption, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        SQLULEN value = x.value;
        if (hlp_AsyncRefused(x.option, &value))
          return hlp_ValueChanged(SetStmtOptionHandler(s, x.option, value), &s->error);
        return SetStmtOptionHandler(s, x.option, value);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fOption=%u vParam=%lu", static_cast<unsigned>(x.option),
                      static_cast<unsigned long>(x.value));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLPOINTER pvParam) {
  struct A {
    SQLUSMALLINT option;
    SQLPOINTER value;
  } a{fOption, pvParam};
  return shell_Dispatch<Stmt>(
      kGetStmtOption, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return GetStmtOptionHandler(s, x.option, x.value); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "fOption=%u pvParam=%p", static_cast<unsigned>(x.option),
                      shell_Ptr(x.value));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType,
                                              SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                              SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                              SQLLEN* pcbValue) {
  struct A {
    SQLUSMALLINT number;
    SQLSMALLINT cType, sqlType;
    SQLULEN precision;
    SQLSMALLINT scale;
    SQLPOINTER value;
    SQLLEN* indicator;
  } a{ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue, pcbValue};
  return shell_Dispatch<Stmt>(
      kSetParam, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return SetParamHandler(s, x.number, x.cType, x.sqlType, x.precision, x.scale, x.value,
                               x.indicator);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%p "
                      "pcbValue=%p",
                      static_cast<unsigned>(x.number), x.cType, x.sqlType,
                      static_cast<unsigned long>(x.precision), x.scale, shell_Ptr(x.value),
                      shell_Ptr(x.indicator));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                                   SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                                   SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                                   SQLLEN cbValueMax, SQLLEN* pcbValue) {
  struct A {
    SQLUSMALLINT number;
    SQLSMALLINT direction, cType, sqlType;
    SQLULEN precision;
    SQLSMALLINT scale;
    SQLPOINTER value;
    SQLLEN bufferLength;
    SQLLEN* indicator;
  } a{ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue};
  return shell_Dispatch<Stmt>(
      kBindParameter, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return BindParameterHandler(s, x.number, x.direction, x.cType, x.sqlType, x.precision,
                                    x.scale, x.value, x.bufferLength, x.indicator);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n,
                      "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d "
                      "rgbValue=%p cbValueMax=%ld pcbValue=%p",
                      static_cast<unsigned>(x.number), x.direction, x.cType, x.sqlType,
                      static_cast<unsigned long>(x.precision), x.scale, shell_Ptr(x.value),
                      static_cast<long>(x.bufferLength), shell_Ptr(x.indicator));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  struct A {
    SQLULEN rows;
    SQLULEN* processed;
  } a{crow, pirow};
  return shell_Dispatch<Stmt>(
      kParamOptions, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return ParamOptionsHandler(s, x.rows, x.processed); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "crow=%lu pirow=%p", static_cast<unsigned long>(x.rows),
                      shell_Ptr(x.processed));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  struct A {
    SQLSMALLINT* count;
  } a{pcpar};
  return shell_Dispatch<Stmt>(
      kNumParams, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return NumParamsHandler(s, x.count); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "pcpar=%p", shell_Ptr(x.count));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                                   SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  struct A {
    SQLUSMALLINT number;
    SQLSMALLINT* sqlType;
    SQLULEN* precision;
    SQLSMALLINT* scale;
    SQLSMALLINT* nullable;
  } a{ipar, pfSqlType, pcbColDef, pibScale, pfNullable};
  return shell_Dispatch<Stmt>(
      kDescribeParam, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t {
        return DescribeParamHandler(s, x.number, x.sqlType, x.precision, x.scale, x.nullable);
      },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "ipar=%u pfSqlType=%p pcbColDef=%p pibScale=%p pfNullable=%p",
                      static_cast<unsigned>(x.number), shell_Ptr(x.sqlType), shell_Ptr(x.precision),
                      shell_Ptr(x.scale), shell_Ptr(x.nullable));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* prgbValue) {
  struct A {
    SQLPOINTER* token;
  } a{prgbValue};
  return shell_Dispatch<Stmt>(
      kParamData, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return ParamDataHandler(s, x.token); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "prgbValue=%p", shell_Ptr(x.token));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
  struct A {
    SQLPOINTER data;
    SQLLEN length;
  } a{rgbValue, cbValue};
  return shell_Dispatch<Stmt>(
      kPutData, hstmt, a,
      [](Stmt* s, const A& x) -> int16_t { return PutDataHandler(s, x.data, x.length); },
      [](const A& x, char* line, size_t n) {
        std::snprintf(line, n, "rgbValue=%p cbValue=%ld", shell_Ptr(x.data),
                      static_cast<long>(x.length));
      });
}

VTR_ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  return shell_NoThrow("Cancel", [&]() -> SQLRETURN {
    Handle h = 0;
    if (!shell_FromOdbc(hstmt, &h)) {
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
