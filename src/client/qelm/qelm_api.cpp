// qelm_api.cpp - the 44 functions of the QELM function table over the client library's
// handlers; see qelm_api.h. Each is a descriptor (name, argument trace format, handle
// class) and a body run through qelm_Call.
#include "client/qelm/qelm_api.h"

#include "client/catalog.h"
#include "client/connect.h"
#include "client/diag.h"
#include "client/exec.h"
#include "client/extended_fetch.h"
#include "client/fetch.h"
#include "client/info.h"
#include "client/params.h"
#include "client/qelm/qelm_call.h"
#include "client/qelm/qelm_lib.h"
#include "client/results.h"
#include "client/trace.h"

namespace vtr {
namespace {

constexpr QelmClass kNone = QelmClass::kNone;
constexpr QelmClass kEnv = QelmClass::kEnv;
constexpr QelmClass kDbc = QelmClass::kDbc;
constexpr QelmClass kStmt = QelmClass::kStmt;

const char* T(const SQLCHAR* s) {
  return reinterpret_cast<const char*>(s);
}

// Allocation outputs: the handle into the caller's pointer-sized handle.
int16_t PutHandle(int16_t rc, Handle h, SQLHANDLE* out) {
  if (out) *out = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? qelm_ToOdbc(h) : nullptr;
  return rc;
}

constexpr const char* kCatalog4 = "sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld sz3=%p cb3=%lld";
constexpr const char* kCatalog3 = "sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld";

// --- environments and connections ---------------------------------------------------------

SQLRETURN SQL_API AllocEnv(SQLHENV* phenv) {
  static constexpr QelmCallDesc d{"AllocEnv", "phenv=%p", kNone};
  ClientSettingsScope settings;
  const bool first = !cli_Environments();
  if (first && !ClientLibInit()) {
    if (phenv) *phenv = nullptr;
    return SQL_ERROR;
  }
  SQLRETURN rc = qelm_Call<void>(
      d, nullptr,
      [&](void*) -> int16_t {
        if (!phenv) return SQL_ERROR;
        Handle h = 0;
        int16_t rc = AllocEnvHandler(&h);
        return PutHandle(rc, h, phenv);
      },
      phenv);
  if (!cli_Environments()) ClientLibTerm();  // the first one failed: nothing stays started
  return rc;
}

SQLRETURN SQL_API AllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  static constexpr QelmCallDesc d{"AllocConnect", "phdbc=%p", kEnv};
  return qelm_Call<Envr>(
      d, henv,
      [&](Envr* e) -> int16_t {
        Handle h = 0;
        int16_t rc = AllocConnectHandler(e, phdbc ? &h : nullptr);
        return PutHandle(rc, h, phdbc);
      },
      phdbc);
}

SQLRETURN SQL_API FreeEnv(SQLHENV henv) {
  static constexpr QelmCallDesc d{"FreeEnv", nullptr, kEnv};
  ClientSettingsScope settings;
  SQLRETURN rc = qelm_Call<Envr>(d, henv, [](Envr* e) -> int16_t { return FreeEnvHandler(e); });
  if (rc == SQL_SUCCESS && !cli_Environments()) ClientLibTerm();
  return rc;
}

SQLRETURN SQL_API AllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  static constexpr QelmCallDesc d{"AllocStmt", "phstmt=%p", kDbc};
  return qelm_Call<Conn>(
      d, hdbc,
      [&](Conn* c) -> int16_t {
        Handle h = 0;
        int16_t rc = AllocStmtHandler(c, phstmt ? &h : nullptr);
        return PutHandle(rc, h, phstmt);
      },
      phstmt);
}

SQLRETURN SQL_API DriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* in, SQLSMALLINT cbIn,
                                SQLCHAR* out, SQLSMALLINT cbOutMax, SQLSMALLINT* pcbOut,
                                SQLUSMALLINT completion) {
  static constexpr QelmCallDesc d{"DriverConnect",
                                  "HWND=%p szConnStrIn=%p cbConnStrIn=%lld szConnStrOut=%p "
                                  "cbConnStrOutMax=%lld pcbConnStrOut=%p fDriverCompletion=%llu",
                                  kDbc};
  return qelm_Call<Conn>(
      d, hdbc,
      [&](Conn* c) -> int16_t {
        return DriverConnectHandler(c, hwnd, T(in), cbIn, reinterpret_cast<char*>(out), cbOutMax,
                                    pcbOut, completion);
      },
      hwnd, in, cbIn, out, cbOutMax, pcbOut, completion);
}

SQLRETURN SQL_API Disconnect(SQLHDBC hdbc) {
  static constexpr QelmCallDesc d{"Disconnect", nullptr, kDbc};
  return qelm_Call<Conn>(d, hdbc, [](Conn* c) -> int16_t { return DisconnectHandler(c); });
}

SQLRETURN SQL_API FreeConnect(SQLHDBC hdbc) {
  static constexpr QelmCallDesc d{"FreeConnect", nullptr, kDbc};
  return qelm_Call<Conn>(d, hdbc, [](Conn* c) -> int16_t { return FreeConnectHandler(c); });
}

SQLRETURN SQL_API GetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER value) {
  static constexpr QelmCallDesc d{"GetConnectOption", "fOption=%llu pvParam=%p", kDbc};
  return qelm_Call<Conn>(
      d, hdbc, [&](Conn* c) -> int16_t { return GetConnectOptionHandler(c, option, value); },
      option, value);
}

SQLRETURN SQL_API SetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  static constexpr QelmCallDesc d{"SetConnectOption", "fOption=%llu vParam=%llu", kDbc};
  return qelm_Call<Conn>(
      d, hdbc, [&](Conn* c) -> int16_t { return SetConnectOptionHandler(c, option, value); },
      option, value);
}

SQLRETURN SQL_API NativeSql(SQLHDBC hdbc, SQLCHAR* in, SQLINTEGER cbIn, SQLCHAR* out,
                            SQLINTEGER cbOutMax, SQLINTEGER* pcbOut) {
  static constexpr QelmCallDesc d{
      "NativeSql", "szSqlStrIn=%p cbSqlStrIn=%lld szSqlStr=%p cbSqlStrMax=%lld pcbSqlStr=%p",
      kDbc};
  return qelm_Call<Conn>(
      d, hdbc,
      [&](Conn* c) -> int16_t {
        return NativeSqlHandler(c, T(in), cbIn, reinterpret_cast<char*>(out), cbOutMax, pcbOut);
      },
      in, cbIn, out, cbOutMax, pcbOut);
}

SQLRETURN SQL_API GetInfo(SQLHDBC hdbc, SQLUSMALLINT item, SQLPOINTER buffer,
                          SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  static constexpr QelmCallDesc d{
      "GetInfo", "fInfoType=%llu rgbInfoValue=%p cbInfoValueMax=%lld pcbInfoValue=%p", kDbc};
  return qelm_Call<Conn>(
      d, hdbc,
      [&](Conn* c) -> int16_t { return GetInfoHandler(c, item, buffer, bufferLength, length); },
      item, buffer, bufferLength, length);
}

// SQLTransact takes an environment or a connection: a non-null hdbc wins. A connection
// with a call running is refused like any other call on it.
SQLRETURN SQL_API Transact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  static constexpr QelmCallDesc d{"Transact", "hEnv=%p hDbc=%p fType=%llu", kNone};
  return qelm_Call<void>(
      d, nullptr,
      [&](void*) -> int16_t {
        Handle e = 0, c = 0;
        if ((henv && !qelm_FromOdbc(henv, &e)) || (hdbc && !qelm_FromOdbc(hdbc, &c)))
          return SQL_INVALID_HANDLE;
        if (Conn* conn = c ? ConnFromHandle(c) : nullptr; conn && qelm_BusyWith(conn)) {
          conn->error = ERR_S1010;
          return SQL_ERROR;
        }
        return cli_Transact(e, c, type);
      },
      henv, hdbc, type);
}

SQLRETURN SQL_API Error(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state,
                        SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT textMax,
                        SQLSMALLINT* textLength) {
  static constexpr QelmCallDesc d{"Error", "hEnv=%p hDbc=%p hStmt=%p", kNone};
  return qelm_Call<void>(
      d, nullptr,
      [&](void*) -> int16_t {
        Handle e = 0, c = 0, s = 0;
        if ((henv && !qelm_FromOdbc(henv, &e)) || (hdbc && !qelm_FromOdbc(hdbc, &c)) ||
            (hstmt && !qelm_FromOdbc(hstmt, &s)))
          return SQL_INVALID_HANDLE;
        return cli_Error(e, c, s, state, native, text, textMax, textLength);
      },
      henv, hdbc, hstmt);
}

// --- statements ---------------------------------------------------------------------------

SQLRETURN SQL_API Prepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  static constexpr QelmCallDesc d{"Prepare", "szSqlStr=%p cbSqlStr=%lld", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return PrepareHandler(s, T(text), length); }, text,
      length);
}

SQLRETURN SQL_API ExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  static constexpr QelmCallDesc d{"ExecDirect", "szSqlStr=%p cbSqlStr=%lld", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return ExecDirectHandler(s, T(text), length); },
      text, length);
}

SQLRETURN SQL_API Execute(SQLHSTMT hstmt) {
  static constexpr QelmCallDesc d{"Execute", nullptr, kStmt};
  return qelm_Call<Stmt>(d, hstmt, [](Stmt* s) -> int16_t { return ExecuteHandler(s); });
}

SQLRETURN SQL_API SetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT length) {
  static constexpr QelmCallDesc d{"SetCursorName", "szCursor=%p cbCursor=%lld", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return SetCursorNameHandler(s, T(name), length); },
      name, length);
}

SQLRETURN SQL_API GetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT size,
                                SQLSMALLINT* length) {
  static constexpr QelmCallDesc d{"GetCursorName", "szCursor=%p cbCursorMax=%lld pcbCursor=%p",
                                  kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return GetCursorNameHandler(s, reinterpret_cast<char*>(name), size, length);
      },
      name, size, length);
}

SQLRETURN SQL_API RowCount(SQLHSTMT hstmt, SQLLEN* rows) {
  static constexpr QelmCallDesc d{"RowCount", "pcrow=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return RowCountHandler(s, rows); }, rows);
}

SQLRETURN SQL_API MoreResults(SQLHSTMT hstmt) {
  static constexpr QelmCallDesc d{"MoreResults", nullptr, kStmt};
  return qelm_Call<Stmt>(d, hstmt, [](Stmt* s) -> int16_t { return MoreResultsHandler(s); });
}

SQLRETURN SQL_API FreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  static constexpr QelmCallDesc d{"FreeStmt", "fOption=%llu", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return FreeStmtHandler(s, option); }, option);
}

SQLRETURN SQL_API SetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
  static constexpr QelmCallDesc d{"SetStmtOption", "fOption=%llu vParam=%llu", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return SetStmtOptionHandler(s, option, value); },
      option, value);
}

SQLRETURN SQL_API GetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLPOINTER value) {
  static constexpr QelmCallDesc d{"GetStmtOption", "fOption=%llu pvParam=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return GetStmtOptionHandler(s, option, value); },
      option, value);
}

SQLRETURN SQL_API BindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT direction,
                                SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                                SQLSMALLINT scale, SQLPOINTER value, SQLLEN bufferLength,
                                SQLLEN* indicator) {
  static constexpr QelmCallDesc d{"BindParameter",
                                  "ipar=%llu fParamType=%lld fCType=%lld fSqlType=%lld "
                                  "cbColDef=%llu ibScale=%lld rgbValue=%p cbValueMax=%lld "
                                  "pcbValue=%p",
                                  kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return BindParameterHandler(s, number, direction, cType, sqlType, precision, scale,
                                    value, bufferLength, indicator);
      },
      number, direction, cType, sqlType, precision, scale, value, bufferLength, indicator);
}

// Nothing is interrupted (the call that runs is the caller's own): a cancel on a
// connection with a call running would free what that call works on, so it is refused
// like any other call there, and otherwise closes the cursor.
SQLRETURN SQL_API Cancel(SQLHSTMT hstmt) {
  static constexpr QelmCallDesc d{"Cancel", nullptr, kStmt};
  SQLRETURN rc = qelm_Call<Stmt>(d, hstmt, [&](Stmt* s) -> int16_t {
    int16_t answer = cli_Cancel(s->handle);
    if (answer == SQL_SUCCESS_WITH_INFO) {  // the close itself: a plain success
      if (Stmt* live = StmtFromHandle(s->handle)) live->error = ERR_SUCCESS;
      answer = SQL_SUCCESS;
    }
    return answer;
  });
  if (rc == SQL_STILL_EXECUTING) {  // its own call runs: refused, nothing touched
    TraceMessage("SQLCancel: a call runs on the statement: returning SQL_ERROR");
    rc = SQL_ERROR;
  }
  return rc;
}

// --- results ------------------------------------------------------------------------------

SQLRETURN SQL_API NumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  static constexpr QelmCallDesc d{"NumResultCols", "pccol=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return NumResultColsHandler(s, count); }, count);
}

SQLRETURN SQL_API DescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name,
                              SQLSMALLINT nameMax, SQLSMALLINT* nameLength, SQLSMALLINT* sqlType,
                              SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  static constexpr QelmCallDesc d{"DescribeCol",
                                  "icol=%llu szColName=%p cbColNameMax=%lld pcbColName=%p "
                                  "pfSqlType=%p pcbColDef=%p pibScale=%p pfNullable=%p",
                                  kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return DescribeColHandler(s, column, reinterpret_cast<char*>(name), nameMax, nameLength,
                                  sqlType, precision, scale, nullable);
      },
      column, name, nameMax, nameLength, sqlType, precision, scale, nullable);
}

SQLRETURN SQL_API ColAttributes(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT attribute,
                                SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                SQLLEN* number) {
  static constexpr QelmCallDesc d{
      "ColAttributes", "icol=%llu fDescType=%llu rgbDesc=%p cbDescMax=%lld pcbDesc=%p pfDesc=%p",
      kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ColAttributesHandler(s, column, attribute, text, textMax, textLength, number);
      },
      column, attribute, text, textMax, textLength, number);
}

SQLRETURN SQL_API BindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  static constexpr QelmCallDesc d{
      "BindCol", "icol=%llu fCType=%lld rgbValue=%p cbValueMax=%lld pcbValue=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return BindColHandler(s, column, cType, value, bufferLength, indicator);
      },
      column, cType, value, bufferLength, indicator);
}

SQLRETURN SQL_API Fetch(SQLHSTMT hstmt) {
  static constexpr QelmCallDesc d{"Fetch", nullptr, kStmt};
  return qelm_Call<Stmt>(d, hstmt, [](Stmt* s) -> int16_t { return FetchHandler(s); });
}

SQLRETURN SQL_API GetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  static constexpr QelmCallDesc d{
      "GetData", "icol=%llu fCType=%lld rgbValue=%p cbValueMax=%lld pcbValue=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return GetDataHandler(s, column, cType, value, bufferLength, indicator);
      },
      column, cType, value, bufferLength, indicator);
}

SQLRETURN SQL_API ExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT orientation, SQLLEN offset,
                                SQLULEN* rows, SQLUSMALLINT* status) {
  static constexpr QelmCallDesc d{
      "ExtendedFetch", "fFetchType=%llu irow=%lld pcrow=%p rgfRowStatus=%p", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ExtendedFetchHandler(s, orientation, offset, rows, status);
      },
      orientation, offset, rows, status);
}

SQLRETURN SQL_API SetPos(SQLHSTMT hstmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                         SQLUSMALLINT lock) {
  static constexpr QelmCallDesc d{"SetPos", "irow=%llu fOption=%llu fLock=%llu", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return SetPosHandler(s, row, operation, lock); },
      row, operation, lock);
}

// --- catalog ------------------------------------------------------------------------------

SQLRETURN SQL_API Tables(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                         SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLCHAR* s3,
                         SQLSMALLINT c3) {
  static constexpr QelmCallDesc d{"Tables", kCatalog4, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return TablesHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, T(s3), c3);
      },
      s0, c0, s1, c1, s2, c2, s3, c3);
}

SQLRETURN SQL_API Columns(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                          SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLCHAR* s3,
                          SQLSMALLINT c3) {
  static constexpr QelmCallDesc d{"Columns", kCatalog4, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ColumnsHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, T(s3), c3);
      },
      s0, c0, s1, c1, s2, c2, s3, c3);
}

SQLRETURN SQL_API ColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                                   SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLCHAR* s3,
                                   SQLSMALLINT c3) {
  static constexpr QelmCallDesc d{"ColumnPrivileges", kCatalog4, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ColumnPrivilegesHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, T(s3), c3);
      },
      s0, c0, s1, c1, s2, c2, s3, c3);
}

SQLRETURN SQL_API ProcedureColumns(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                                   SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLCHAR* s3,
                                   SQLSMALLINT c3) {
  static constexpr QelmCallDesc d{"ProcedureColumns", kCatalog4, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ProcedureColumnsHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, T(s3), c3);
      },
      s0, c0, s1, c1, s2, c2, s3, c3);
}

SQLRETURN SQL_API TablePrivileges(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                                  SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2) {
  static constexpr QelmCallDesc d{"TablePrivileges", kCatalog3, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t { return TablePrivilegesHandler(s, T(s0), c0, T(s1), c1, T(s2), c2); },
      s0, c0, s1, c1, s2, c2);
}

SQLRETURN SQL_API PrimaryKeys(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                              SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2) {
  static constexpr QelmCallDesc d{"PrimaryKeys", kCatalog3, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t { return PrimaryKeysHandler(s, T(s0), c0, T(s1), c1, T(s2), c2); },
      s0, c0, s1, c1, s2, c2);
}

SQLRETURN SQL_API Procedures(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                             SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2) {
  static constexpr QelmCallDesc d{"Procedures", kCatalog3, kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t { return ProceduresHandler(s, T(s0), c0, T(s1), c1, T(s2), c2); },
      s0, c0, s1, c1, s2, c2);
}

SQLRETURN SQL_API ForeignKeys(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                              SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLCHAR* s3,
                              SQLSMALLINT c3, SQLCHAR* s4, SQLSMALLINT c4, SQLCHAR* s5,
                              SQLSMALLINT c5) {
  static constexpr QelmCallDesc d{
      "ForeignKeys",
      "sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld sz3=%p cb3=%lld sz4=%p cb4=%lld "
      "sz5=%p cb5=%lld",
      kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return ForeignKeysHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, T(s3), c3, T(s4), c4,
                                  T(s5), c5);
      },
      s0, c0, s1, c1, s2, c2, s3, c3, s4, c4, s5, c5);
}

SQLRETURN SQL_API SpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT columnType, SQLCHAR* s0,
                                 SQLSMALLINT c0, SQLCHAR* s1, SQLSMALLINT c1, SQLCHAR* s2,
                                 SQLSMALLINT c2, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  static constexpr QelmCallDesc d{
      "SpecialColumns",
      "fColType=%llu sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld fScope=%llu fNullable=%llu",
      kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return SpecialColumnsHandler(s, columnType, T(s0), c0, T(s1), c1, T(s2), c2, scope,
                                     nullable);
      },
      columnType, s0, c0, s1, c1, s2, c2, scope, nullable);
}

SQLRETURN SQL_API Statistics(SQLHSTMT hstmt, SQLCHAR* s0, SQLSMALLINT c0, SQLCHAR* s1,
                             SQLSMALLINT c1, SQLCHAR* s2, SQLSMALLINT c2, SQLUSMALLINT unique,
                             SQLUSMALLINT accuracy) {
  static constexpr QelmCallDesc d{
      "Statistics", "sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld fUnique=%llu fAccuracy=%llu",
      kStmt};
  return qelm_Call<Stmt>(
      d, hstmt,
      [&](Stmt* s) -> int16_t {
        return StatisticsHandler(s, T(s0), c0, T(s1), c1, T(s2), c2, unique, accuracy);
      },
      s0, c0, s1, c1, s2, c2, unique, accuracy);
}

SQLRETURN SQL_API GetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT sqlType) {
  static constexpr QelmCallDesc d{"GetTypeInfo", "fSqlType=%lld", kStmt};
  return qelm_Call<Stmt>(
      d, hstmt, [&](Stmt* s) -> int16_t { return GetTypeInfoHandler(s, sqlType); }, sqlType);
}

constexpr CallLevelApi kQelmApi{
    AllocConnect,    AllocEnv,       AllocStmt,        BindCol,        Cancel,
    ColAttributes,   DescribeCol,    Disconnect,       Error,          ExecDirect,
    Execute,         Fetch,          FreeConnect,      FreeEnv,        FreeStmt,
    GetCursorName,   NumResultCols,  Prepare,          RowCount,       SetCursorName,
    Transact,        Columns,        DriverConnect,    GetConnectOption, GetData,
    GetInfo,         GetStmtOption,  GetTypeInfo,      SetConnectOption, SetStmtOption,
    SpecialColumns,  Statistics,     Tables,           ColumnPrivileges, ExtendedFetch,
    ForeignKeys,     MoreResults,    NativeSql,        PrimaryKeys,    ProcedureColumns,
    Procedures,      SetPos,         TablePrivileges,  BindParameter,
};

}  // namespace

const CallLevelApi* cli_QelmApi() {
  return &kQelmApi;
}

}  // namespace vtr
