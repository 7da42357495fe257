// calls.h - the one table of the ODBC calls (X-macro VTR_CALLS, rows VTR_CALL) and its
// constant form kCalls (prefix CALL_).
//
// One row per ODBC call the driver exports (libvtrodbc.so) and the QELM build offers
// (cli_QelmApi). Every layer that restates a call takes what it needs from here: the
// exports and the QELM table their descriptors and trace lines, the client's catalog
// handlers, the remote driver and the agent the slot and the procedure number. A row
// without its ODBC export fails the shared object's link (the table of exports in
// odbcshell/exports_conn.cpp), one without its exports.map entry odbcshell's ExportsTest,
// one without its QELM function the QELM table's static checks.
//
// VTR_CALL(G, N, C, A, F, S, SN, P, PN, params, args, odbcFormat, qelmFormat):
// - G the group: CAT for the 11 catalog operations (driver slots 25 to 35), CALL for the
//   others; an includer that wants one group maps VTR_CALL onto VTR_CALL_##G.
// - N the ODBC name without "SQL"; C the handle class of the first argument (NONE, ENV,
//   DBC, STMT; with NONE every argument is an argument proper); A 1 when the call may run
//   asynchronously (the ODBC front end's helper thread may take it), else 0.
// - F who offers it: BOTH (the exports and the QELM table) or ODBC (the exports only).
// - S the driver-table slot the call's handler makes its work through (DriverSlot of
//   driver/ops.h), -1 when there is no one such slot; SN its enumerator, NoSlot for none.
// - P the agent procedure that serves that slot (AgentProc of wire/agent_records.h), 0 for
//   none; PN its enumerator without AGENT_, NOPROC for none.
// - params the parameter list of the driver manager's prototype, args its names.
// - odbcFormat the argument line the exports trace (printf, one conversion per argument
//   after the handle: %p, %d, %u, %ld, %lu, %lld, %llu; each value is converted to what its
//   conversion reads), null for none or for a call that writes its own lines (Error,
//   Transact, Cancel); qelmFormat the QELM build's (%p for pointers, %lld for signed and
//   %llu for unsigned values), null for none or where the call is not offered. A format
//   takes the arguments in order, all of them (SQLError's QELM line only its handles).
// Rows of one shape are written through VTR_CALL_CATALOG_ROW3, VTR_CALL_CATALOG_ROW4 and
// VTR_CALL_COLUMN_BUFFER_ROW, which expand to VTR_CALL rows.
// The two formats differ on purpose (catalog texts are "szTableQualifier=%p
// cbTableQualifier=%d" in one and "sz0=%p cb0=%lld" in the other): each front end keeps
// its trace as it is.
//
// Checked here at compile time: names unique, slot numbers against DriverSlot, one slot
// one procedure, conversions of each format against the argument count. The procedure
// numbers are checked against AgentProc where that enum is in reach (CALL_CHECK_PROCEDURES,
// for an includer of wire/agent_records.h).
#pragma once
#include <cstdint>

#include "driver/ops.h"

// clang-format off
#define VTR_CALL_CATALOG4(Q, O, N, X)                                                          \
  "sz" Q "=%p cb" Q "=%d sz" O "=%p cb" O "=%d sz" N "=%p cb" N "=%d sz" X "=%p cb" X "=%d"
#define VTR_CALL_CATALOG3(Q, O, N) \
  "sz" Q "=%p cb" Q "=%d sz" O "=%p cb" O "=%d sz" N "=%p cb" N "=%d"
// A catalog text and its length as parameters (szX, cbX) and as names.
#define VTR_CALL_TEXT(X) SQLCHAR* sz##X, SQLSMALLINT cb##X
#define VTR_CALL_NAME(X) sz##X, cb##X
#define VTR_CALL_TEXTS3(Q, O, N) VTR_CALL_TEXT(Q), VTR_CALL_TEXT(O), VTR_CALL_TEXT(N)
#define VTR_CALL_NAMES3(Q, O, N) VTR_CALL_NAME(Q), VTR_CALL_NAME(O), VTR_CALL_NAME(N)
// The row of a call on a column and the application's buffer for its value (BindCol,
// GetData), A its async flag.
#define VTR_CALL_COLUMN_BUFFER_ROW(N, A)                                                      \
  VTR_CALL(CALL, N, STMT, A, BOTH, -1, NoSlot, 0, NOPROC,                                     \
           (SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,        \
            SQLLEN cbValueMax, SQLLEN* pcbValue),                                              \
           (hstmt, icol, fCType, rgbValue, cbValueMax, pcbValue),                              \
           "icol=%u fCType=%d rgbValue=%p cbValueMax=%ld pcbValue=%p",                         \
           "icol=%llu fCType=%lld rgbValue=%p cbValueMax=%lld pcbValue=%p")
// The row of a catalog call of three texts (and a fourth, X), each traced by its name.
#define VTR_CALL_CATALOG_ROW3(N, S, SN, P, PN, Q, O, T)                                   \
  VTR_CALL(CAT, N, STMT, 1, BOTH, S, SN, P, PN, (SQLHSTMT hstmt, VTR_CALL_TEXTS3(Q, O, T)), \
           (hstmt, VTR_CALL_NAMES3(Q, O, T)), VTR_CALL_CATALOG3(#Q, #O, #T),               \
           VTR_CALL_QELM_CATALOG3)
#define VTR_CALL_CATALOG_ROW4(N, S, SN, P, PN, Q, O, T, X)                                  \
  VTR_CALL(CAT, N, STMT, 1, BOTH, S, SN, P, PN,                                             \
           (SQLHSTMT hstmt, VTR_CALL_TEXTS3(Q, O, T), VTR_CALL_TEXT(X)),                   \
           (hstmt, VTR_CALL_NAMES3(Q, O, T), VTR_CALL_NAME(X)),                            \
           VTR_CALL_CATALOG4(#Q, #O, #T, #X), VTR_CALL_QELM_CATALOG4)
#define VTR_CALL_QELM_CATALOG3 "sz0=%p cb0=%lld sz1=%p cb1=%lld sz2=%p cb2=%lld"
#define VTR_CALL_QELM_CATALOG4 VTR_CALL_QELM_CATALOG3 " sz3=%p cb3=%lld"

#define VTR_CALLS                                                                              \
  /* --- environments and connections --- */                                                  \
  VTR_CALL(CALL, AllocEnv, NONE, 0, BOTH, -1, NoSlot, 0, NOPROC,                               \
           (SQLHENV* phenv), (phenv), "phenv=%p", "phenv=%p")                                  \
  VTR_CALL(CALL, AllocConnect, ENV, 0, BOTH, -1, NoSlot, 0, NOPROC,                            \
           (SQLHENV henv, SQLHDBC* phdbc), (henv, phdbc), "phdbc=%p", "phdbc=%p")              \
  VTR_CALL(CALL, FreeEnv, ENV, 0, BOTH, -1, NoSlot, 0, NOPROC,                                 \
           (SQLHENV henv), (henv), nullptr, nullptr)                                           \
  VTR_CALL(CALL, AllocStmt, DBC, 0, BOTH, 7, Cursor, 8, CURSOR,                                \
           (SQLHDBC hdbc, SQLHSTMT* phstmt), (hdbc, phstmt), "phstmt=%p", "phstmt=%p")         \
  VTR_CALL(CALL, Connect, DBC, 1, ODBC, 5, Connect, 6, CONNECT,                                \
           (SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID, SQLSMALLINT cbUID, \
            SQLCHAR* szPWD, SQLSMALLINT cbPWD),                                                \
           (hdbc, szDSN, cbDSN, szUID, cbUID, szPWD, cbPWD),                                   \
           "szDSN=%p cbDSN=%d szUID=%p cbUID=%d szPWD=%p cbPWD=%d", nullptr)                   \
  VTR_CALL(CALL, DriverConnect, DBC, 1, BOTH, 5, Connect, 6, CONNECT,                          \
           (SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,         \
            SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,    \
            SQLUSMALLINT fDriverCompletion),                                                   \
           (hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,               \
            pcbConnStrOut, fDriverCompletion),                                                 \
           "HWND=%p szConnStrIn=%p cbConnStrIn=%d szConnStrOut=%p "                            \
           "cbConnStrOutMax=%d pcbConnStrOutMax=%p fDriverCompletion=%u",                      \
           "HWND=%p szConnStrIn=%p cbConnStrIn=%lld szConnStrOut=%p "                          \
           "cbConnStrOutMax=%lld pcbConnStrOut=%p fDriverCompletion=%llu")                     \
  VTR_CALL(CALL, Disconnect, DBC, 0, BOTH, 6, Disconnect, 7, DISCONNECT,                       \
           (SQLHDBC hdbc), (hdbc), nullptr, nullptr)                                           \
  VTR_CALL(CALL, FreeConnect, DBC, 0, BOTH, -1, NoSlot, 0, NOPROC,                             \
           (SQLHDBC hdbc), (hdbc), nullptr, nullptr)                                           \
  VTR_CALL(CALL, GetConnectOption, DBC, 0, BOTH, -1, NoSlot, 0, NOPROC,                        \
           (SQLHDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam), (hdbc, fOption, pvParam), \
           "fOption=%u pvParam=%p", "fOption=%llu pvParam=%p")                                 \
  VTR_CALL(CALL, SetConnectOption, DBC, 0, BOTH, 1, SetOption, 2, SETOPTION,                   \
           (SQLHDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam), (hdbc, fOption, vParam),      \
           "fOption=%u vParam=%lu", "fOption=%llu vParam=%llu")                                \
  VTR_CALL(CALL, NativeSql, DBC, 0, BOTH, 17, NativeSql, 18, NATIVESQL,                        \
           (SQLHDBC hdbc, SQLCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,       \
            SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr),                                    \
           (hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr),                   \
           "szSqlIn=%p cbSqlIn=%ld szSqlStr=%p cbSqlStrMax=%ld pcbSqlStr=%p",                  \
           "szSqlStrIn=%p cbSqlStrIn=%lld szSqlStr=%p cbSqlStrMax=%lld pcbSqlStr=%p")          \
  VTR_CALL(CALL, GetInfo, DBC, 0, BOTH, 0, GetInfo, 1, GETINFO,                                \
           (SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,                     \
            SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue),                            \
           (hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue),                      \
           "fInfoType=%u rgbInfoValue=%p cbInfoValueMax=%d pcbInfoValue=%p",                   \
           "fInfoType=%llu rgbInfoValue=%p cbInfoValueMax=%lld pcbInfoValue=%p")               \
  VTR_CALL(CALL, Transact, NONE, 0, BOTH, -1, NoSlot, 0, NOPROC,                               \
           (SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType), (henv, hdbc, fType),              \
           nullptr, "hEnv=%p hDbc=%p fType=%llu")                                              \
  VTR_CALL(CALL, Error, NONE, 0, BOTH, 2, GetErrors, 3, GETERRORS,                             \
           (SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* szSqlState,                   \
            SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,         \
            SQLSMALLINT* pcbErrorMsg),                                                         \
           (henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,           \
            pcbErrorMsg),                                                                      \
           nullptr, "hEnv=%p hDbc=%p hStmt=%p")                                                \
  /* --- statements --- */                                                                    \
  VTR_CALL(CALL, Prepare, STMT, 1, BOTH, 11, Prepare, 12, PREPARE,                             \
           (SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr), (hstmt, szSqlStr, cbSqlStr), \
           "szSqlStr=%p cbSqlStr=%ld", "szSqlStr=%p cbSqlStr=%lld")                            \
  VTR_CALL(CALL, ExecDirect, STMT, 1, BOTH, -1, NoSlot, 0, NOPROC,                             \
           (SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr), (hstmt, szSqlStr, cbSqlStr), \
           "szSqlStr=%p cbSqlStr=%ld", "szSqlStr=%p cbSqlStr=%lld")                            \
  VTR_CALL(CALL, Execute, STMT, 1, BOTH, 13, Execute, 14, EXECUTE,                             \
           (SQLHSTMT hstmt), (hstmt), nullptr, nullptr)                                        \
  VTR_CALL(CALL, SetCursorName, STMT, 0, BOTH, 10, SetCursorName, 11, SETCURSORNAME,           \
           (SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursor), (hstmt, szCursor, cbCursor), \
           "szCursor=%p cbCursor=%d", "szCursor=%p cbCursor=%lld")                             \
  VTR_CALL(CALL, GetCursorName, STMT, 0, BOTH, 9, GetCursorName, 10, GETCURSORNAME,            \
           (SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursorMax, SQLSMALLINT* pcbCursor), \
           (hstmt, szCursor, cbCursorMax, pcbCursor),                                          \
           "szCursor=%p cbCursorMax=%d pcbCursor=%p",                                          \
           "szCursor=%p cbCursorMax=%lld pcbCursor=%p")                                        \
  VTR_CALL(CALL, RowCount, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                               \
           (SQLHSTMT hstmt, SQLLEN* pcrow), (hstmt, pcrow), "pcrow=%p", "pcrow=%p")            \
  VTR_CALL(CALL, MoreResults, STMT, 1, BOTH, 24, MoreResults, 25, MORERESULTS,                 \
           (SQLHSTMT hstmt), (hstmt), nullptr, nullptr)                                        \
  VTR_CALL(CALL, FreeStmt, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                               \
           (SQLHSTMT hstmt, SQLUSMALLINT fOption), (hstmt, fOption), "fOption=%u",             \
           "fOption=%llu")                                                                     \
  VTR_CALL(CALL, SetStmtOption, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                          \
           (SQLHSTMT hstmt, SQLUSMALLINT fOption, SQLULEN vParam), (hstmt, fOption, vParam),   \
           "fOption=%u vParam=%lu", "fOption=%llu vParam=%llu")                                \
  VTR_CALL(CALL, GetStmtOption, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                          \
           (SQLHSTMT hstmt, SQLUSMALLINT fOption, SQLPOINTER pvParam), (hstmt, fOption, pvParam), \
           "fOption=%u pvParam=%p", "fOption=%llu pvParam=%p")                                 \
  VTR_CALL(CALL, SetParam, STMT, 0, ODBC, -1, NoSlot, 0, NOPROC,                               \
           (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType, SQLSMALLINT fSqlType,       \
            SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN* pcbValue),     \
           (hstmt, ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue, pcbValue),             \
           "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%p pcbValue=%p",    \
           nullptr)                                                                            \
  VTR_CALL(CALL, BindParameter, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                          \
           (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,     \
            SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,  \
            SQLLEN cbValueMax, SQLLEN* pcbValue),                                              \
           (hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue,            \
            cbValueMax, pcbValue),                                                             \
           "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d "              \
           "rgbValue=%p cbValueMax=%ld pcbValue=%p",                                           \
           "ipar=%llu fParamType=%lld fCType=%lld fSqlType=%lld "                              \
           "cbColDef=%llu ibScale=%lld rgbValue=%p cbValueMax=%lld pcbValue=%p")               \
  VTR_CALL(CALL, ParamOptions, STMT, 0, ODBC, -1, NoSlot, 0, NOPROC,                           \
           (SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow), (hstmt, crow, pirow),               \
           "crow=%lu pirow=%p", nullptr)                                                       \
  VTR_CALL(CALL, NumParams, STMT, 1, ODBC, 16, DescribeParams, 17, DESCRIBEPARAMS,             \
           (SQLHSTMT hstmt, SQLSMALLINT* pcpar), (hstmt, pcpar), "pcpar=%p", nullptr)          \
  VTR_CALL(CALL, DescribeParam, STMT, 1, ODBC, 16, DescribeParams, 17, DESCRIBEPARAMS,         \
           (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,     \
            SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable),                                   \
           (hstmt, ipar, pfSqlType, pcbColDef, pibScale, pfNullable),                          \
           "ipar=%u pfSqlType=%p pcbColDef=%p pibScale=%p pfNullable=%p", nullptr)             \
  VTR_CALL(CALL, ParamData, STMT, 1, ODBC, -1, NoSlot, 0, NOPROC,                              \
           (SQLHSTMT hstmt, SQLPOINTER* prgbValue), (hstmt, prgbValue), "prgbValue=%p",        \
           nullptr)                                                                            \
  VTR_CALL(CALL, PutData, STMT, 1, ODBC, -1, NoSlot, 0, NOPROC,                                \
           (SQLHSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue), (hstmt, rgbValue, cbValue),  \
           "rgbValue=%p cbValue=%ld", nullptr)                                                 \
  VTR_CALL(CALL, Cancel, STMT, 0, BOTH, -1, NoSlot, 0, NOPROC,                                 \
           (SQLHSTMT hstmt), (hstmt), nullptr, nullptr)                                        \
  /* --- results --- */                                                                       \
  VTR_CALL(CALL, NumResultCols, STMT, 1, BOTH, -1, NoSlot, 0, NOPROC,                          \
           (SQLHSTMT hstmt, SQLSMALLINT* pccol), (hstmt, pccol), "pccol=%p", "pccol=%p")       \
  VTR_CALL(CALL, DescribeCol, STMT, 1, BOTH, -1, NoSlot, 0, NOPROC,                            \
           (SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR* szColName, SQLSMALLINT cbColNameMax,   \
            SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,               \
            SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable),                                   \
           (hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale,  \
            pfNullable),                                                                       \
           "icol=%u szColName=%p cbColNameMax=%d pcbColName=%p pfSqlType=%p "                  \
           "pcbColDef=%p pibScale=%p pfNullable=%p",                                           \
           "icol=%llu szColName=%p cbColNameMax=%lld pcbColName=%p "                           \
           "pfSqlType=%p pcbColDef=%p pibScale=%p pfNullable=%p")                              \
  VTR_CALL(CALL, ColAttributes, STMT, 1, BOTH, -1, NoSlot, 0, NOPROC,                          \
           (SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,     \
            SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc, SQLLEN* pfDesc),                      \
           (hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc),                      \
           "icol=%u fDescType=%u rgbDesc=%p cbDescMax=%d pcbDesc=%p pfDesc=%p",                \
           "icol=%llu fDescType=%llu rgbDesc=%p cbDescMax=%lld pcbDesc=%p pfDesc=%p")          \
  VTR_CALL_COLUMN_BUFFER_ROW(BindCol, 0)                                                     \
  VTR_CALL(CALL, Fetch, STMT, 1, BOTH, 19, Fetch, 20, FETCH,                                   \
           (SQLHSTMT hstmt), (hstmt), nullptr, nullptr)                                        \
  VTR_CALL_COLUMN_BUFFER_ROW(GetData, 1)                                                     \
  VTR_CALL(CALL, ExtendedFetch, STMT, 1, BOTH, 36, ExtendedFetch, 26, EXTENDEDFETCH,           \
           (SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN* pcrow,              \
            SQLUSMALLINT* rgfRowStatus),                                                       \
           (hstmt, fFetchType, irow, pcrow, rgfRowStatus),                                     \
           "fFetchType=%u irow=%lld pcrow=%p rgfRowStatus=%p",                                 \
           "fFetchType=%llu irow=%lld pcrow=%p rgfRowStatus=%p")                               \
  VTR_CALL(CALL, SetPos, STMT, 1, BOTH, 37, SetPos, 27, SETPOS,                                \
           (SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock),     \
           (hstmt, irow, fOption, fLock), "irow=%llu fOption=%u fLock=%u",                     \
           "irow=%llu fOption=%llu fLock=%llu")                                                \
  /* --- catalog --- */                                                                       \
  VTR_CALL_CATALOG_ROW4(ColumnPrivileges, 25, DDColumnPrivileges, 30, DDCOLUMNPRIVILEGES,      \
                        TableQualifier, TableOwner, TableName, ColumnName)                     \
  VTR_CALL_CATALOG_ROW4(Columns, 26, DDColumns, 31, DDCOLUMNS, TableQualifier, TableOwner,     \
                        TableName, ColumnName)                                                 \
  VTR_CALL(CAT, ForeignKeys, STMT, 1, BOTH, 27, DDForeignKeys, 32, DDFOREIGNKEYS,              \
           (SQLHSTMT hstmt, VTR_CALL_TEXTS3(PkTableQualifier, PkTableOwner, PkTableName),      \
            VTR_CALL_TEXTS3(FkTableQualifier, FkTableOwner, FkTableName)),                     \
           (hstmt, VTR_CALL_NAMES3(PkTableQualifier, PkTableOwner, PkTableName),               \
            VTR_CALL_NAMES3(FkTableQualifier, FkTableOwner, FkTableName)),                     \
           VTR_CALL_CATALOG3("PkTQual", "PkTOwn", "PkTName") " "                               \
               VTR_CALL_CATALOG3("FkTQual", "FkTOwn", "FkTName"),                              \
           VTR_CALL_QELM_CATALOG4 " sz4=%p cb4=%lld sz5=%p cb5=%lld")                          \
  VTR_CALL_CATALOG_ROW3(PrimaryKeys, 28, DDPrimaryKeys, 33, DDPRIMARYKEYS, TableQualifier,     \
                        TableOwner, TableName)                                                 \
  VTR_CALL_CATALOG_ROW4(ProcedureColumns, 29, DDProcedureColumns, 34, DDPROCEDURECOLUMNS,      \
                        ProcQualifier, ProcOwner, ProcName, ColumnName)                        \
  VTR_CALL_CATALOG_ROW3(Procedures, 30, DDProcedures, 35, DDPROCEDURES, ProcQualifier,         \
                        ProcOwner, ProcName)                                                   \
  VTR_CALL(CAT, SpecialColumns, STMT, 1, BOTH, 31, DDSpecialColumns, 36, DDSPECIALCOLUMNS,     \
           (SQLHSTMT hstmt, SQLUSMALLINT fColType,                                             \
            VTR_CALL_TEXTS3(TableQualifier, TableOwner, TableName), SQLUSMALLINT fScope,       \
            SQLUSMALLINT fNullable),                                                           \
           (hstmt, fColType, VTR_CALL_NAMES3(TableQualifier, TableOwner, TableName), fScope,   \
            fNullable),                                                                        \
           "fColType=%u " VTR_CALL_CATALOG3("TableQual", "TableOwner", "TableName")            \
               " fScope=%u fNullable=%u",                                                      \
           "fColType=%llu " VTR_CALL_QELM_CATALOG3 " fScope=%llu fNullable=%llu")              \
  VTR_CALL(CAT, Statistics, STMT, 1, BOTH, 32, DDStatistics, 37, DDSTATISTICS,                 \
           (SQLHSTMT hstmt, VTR_CALL_TEXTS3(TableQualifier, TableOwner, TableName),            \
            SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy),                                     \
           (hstmt, VTR_CALL_NAMES3(TableQualifier, TableOwner, TableName), fUnique, fAccuracy), \
           VTR_CALL_CATALOG3("TableQualifier", "TableOwner", "TableName")                      \
               " fUnique=%u fAccuracy=%u",                                                     \
           VTR_CALL_QELM_CATALOG3 " fUnique=%llu fAccuracy=%llu")                              \
  VTR_CALL_CATALOG_ROW3(TablePrivileges, 33, DDTablePrivileges, 38, DDTABLEPRIVILEGES,        \
                        TableQualifier, TableOwner, TableName)                                 \
  VTR_CALL_CATALOG_ROW4(Tables, 34, DDTables, 39, DDTABLES, TableQualifier, TableOwner,        \
                        TableName, TableType)                                                  \
  VTR_CALL(CAT, GetTypeInfo, STMT, 1, BOTH, 35, DDTypeInfo, 40, DDTYPEINFO,                    \
           (SQLHSTMT hstmt, SQLSMALLINT fSqlType), (hstmt, fSqlType), "fSqlType=%d",           \
           "fSqlType=%lld")
// clang-format on

#define VTR_CALL_EXPAND(...) __VA_ARGS__
// The text of a row's list with its macros expanded.
#define VTR_CALL_TEXT_OF(...) VTR_CALL_TEXT_OF_(__VA_ARGS__)
#define VTR_CALL_TEXT_OF_(...) #__VA_ARGS__

namespace vtr {

enum class CallClass : int32_t { kNone = 1, kEnv = 2, kDbc = 3, kStmt = 4 };
enum class CallFronts : int32_t { kBoth, kOdbc };

// One row of the table as constants.
struct CallRow {
  const char* name;  // without "SQL"
  CallClass handleClass;
  int32_t asyncCapable;  // 0 or 1
  CallFronts fronts;
  int32_t slot;        // DriverSlot, -1 none
  uint32_t procedure;  // AgentProc, 0 none
  const char* params;  // the prototype's parameter list, as written in the row
  const char* odbcFormat;
  const char* qelmFormat;
  bool catalog;  // group CAT
};

// The calls by name: CallId::Prepare ...
enum class CallId : int32_t {
#define VTR_CALL(G, N, ...) N,
  VTR_CALLS
#undef VTR_CALL
};

// The row's tokens as values.
namespace call_token {
inline constexpr CallClass NONE = CallClass::kNone;
inline constexpr CallClass ENV = CallClass::kEnv;
inline constexpr CallClass DBC = CallClass::kDbc;
inline constexpr CallClass STMT = CallClass::kStmt;
inline constexpr CallFronts BOTH = CallFronts::kBoth;
inline constexpr CallFronts ODBC = CallFronts::kOdbc;
inline constexpr bool CAT = true;
inline constexpr bool CALL = false;
}  // namespace call_token

inline constexpr CallRow kCalls[] = {
#define VTR_CALL(G, N, C, A, F, S, SN, P, PN, params, args, odbcFormat, qelmFormat)         \
  {#N, call_token::C, A, call_token::F, S, P, VTR_CALL_TEXT_OF(params), odbcFormat, qelmFormat, \
   call_token::G},
    VTR_CALLS
#undef VTR_CALL
};
inline constexpr int kCallCount = static_cast<int>(sizeof kCalls / sizeof kCalls[0]);

constexpr const CallRow& CALL_Row(CallId id) {
  return kCalls[static_cast<int>(id)];
}

// The number of conversions of a printf format (%% is none); 0 for null.
constexpr int CALL_Conversions(const char* format) {
  int n = 0;
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++n;
  }
  return n;
}

// The number of names of a row's argument list "(a, b, c)".
constexpr int CALL_ArgCount(const char* args) {
  int n = 1;
  for (const char* p = args; *p; ++p) n += *p == ',';
  return n;
}

namespace call_check {

constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool NamesUnique() {
  for (int i = 0; i < kCallCount; ++i)
    for (int j = i + 1; j < kCallCount; ++j)
      if (SameText(kCalls[i].name, kCalls[j].name)) return false;
  return true;
}

// Rows of one slot name one procedure; a row without a slot names none.
constexpr bool SlotsMatchProcedures() {
  for (int i = 0; i < kCallCount; ++i) {
    if ((kCalls[i].slot < 0) != (kCalls[i].procedure == 0)) return false;
    for (int j = 0; j < kCallCount; ++j)
      if (kCalls[i].slot == kCalls[j].slot && kCalls[i].procedure != kCalls[j].procedure)
        return false;
  }
  return true;
}

// A format takes the arguments after the handle (every argument for class NONE) from the
// first on, all of them but in SQLError's QELM line (its three handles only); a call the
// QELM build does not offer has no QELM format.
constexpr bool FormatsFit(const CallRow& row, int args) {
  const int traced = row.handleClass == CallClass::kNone ? args : args - 1;
  if (row.odbcFormat && CALL_Conversions(row.odbcFormat) != traced) return false;
  if (row.qelmFormat && CALL_Conversions(row.qelmFormat) != traced &&
      !(SameText(row.name, "Error") && CALL_Conversions(row.qelmFormat) == 3))
    return false;
  return row.fronts == CallFronts::kBoth || !row.qelmFormat;
}

using enum DriverSlot;
inline constexpr int NoSlot = -1;
constexpr int SlotNumber(DriverSlot s) {
  return static_cast<int>(s);
}
constexpr int SlotNumber(int none) {
  return none;
}

}  // namespace call_check

static_assert(call_check::NamesUnique(), "two rows of one name");
static_assert(call_check::SlotsMatchProcedures(), "one slot, one procedure");

#define VTR_CALL(G, N, C, A, F, S, SN, P, PN, params, args, odbcFormat, qelmFormat)    \
  static_assert(S == call_check::SlotNumber(call_check::SN), #N ": slot number");      \
  static_assert(call_check::FormatsFit(CALL_Row(CallId::N),                            \
                                       CALL_ArgCount(VTR_CALL_TEXT_OF(args))),         \
                #N ": a format's conversions against the arguments");
VTR_CALLS
#undef VTR_CALL

// For an includer of wire/agent_records.h: the procedure numbers of the rows against
// AgentProc (a row without one names NOPROC), as
//   namespace vtr::call_check {
//   #define VTR_CALL CALL_CHECK_PROCEDURE
//   VTR_CALLS
//   #undef VTR_CALL
//   }
namespace call_check {
inline constexpr uint32_t AGENT_NOPROC = 0;
}  // namespace call_check
#define CALL_CHECK_PROCEDURE(G, N, C, A, F, S, SN, P, PN, ...) \
  static_assert(P == AGENT_##PN, #N ": procedure number");

}  // namespace vtr
