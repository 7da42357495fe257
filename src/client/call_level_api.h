// call_level_api.h - one table of the 44 ODBC 2.x functions a call-level caller uses
// (CallLevelApi), typed with the driver manager's own prototypes.
//
// A caller that must not bind ODBC names at link time (a library loaded beside the driver
// manager or beside another copy of itself, where an exported SQL* name would be bound by
// ELF interposition to the wrong one) reaches its back end only through such a table: the
// QELM build of the client library fills one (cli_QelmApi), a driver-manager back end
// another. Member names are the ODBC names without "SQL"; SQLLEN/SQLULEN are 8 bytes wide
// as the driver manager's headers say.
#pragma once
#include <sql.h>
#include <sqlext.h>

namespace vtr {

struct CallLevelApi {
  decltype(&::SQLAllocConnect) AllocConnect;
  decltype(&::SQLAllocEnv) AllocEnv;
  decltype(&::SQLAllocStmt) AllocStmt;
  decltype(&::SQLBindCol) BindCol;
  decltype(&::SQLCancel) Cancel;
  decltype(&::SQLColAttributes) ColAttributes;
  decltype(&::SQLDescribeCol) DescribeCol;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLError) Error;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLExecute) Execute;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLFreeConnect) FreeConnect;
  decltype(&::SQLFreeEnv) FreeEnv;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLGetCursorName) GetCursorName;
  decltype(&::SQLNumResultCols) NumResultCols;
  decltype(&::SQLPrepare) Prepare;
  decltype(&::SQLRowCount) RowCount;
  decltype(&::SQLSetCursorName) SetCursorName;
  decltype(&::SQLTransact) Transact;
  decltype(&::SQLColumns) Columns;
  decltype(&::SQLDriverConnect) DriverConnect;
  decltype(&::SQLGetConnectOption) GetConnectOption;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLGetInfo) GetInfo;
  decltype(&::SQLGetStmtOption) GetStmtOption;
  decltype(&::SQLGetTypeInfo) GetTypeInfo;
  decltype(&::SQLSetConnectOption) SetConnectOption;
  decltype(&::SQLSetStmtOption) SetStmtOption;
  decltype(&::SQLSpecialColumns) SpecialColumns;
  decltype(&::SQLStatistics) Statistics;
  decltype(&::SQLTables) Tables;
  decltype(&::SQLColumnPrivileges) ColumnPrivileges;
  decltype(&::SQLExtendedFetch) ExtendedFetch;
  decltype(&::SQLForeignKeys) ForeignKeys;
  decltype(&::SQLMoreResults) MoreResults;
  decltype(&::SQLNativeSql) NativeSql;
  decltype(&::SQLPrimaryKeys) PrimaryKeys;
  decltype(&::SQLProcedureColumns) ProcedureColumns;
  decltype(&::SQLProcedures) Procedures;
  decltype(&::SQLSetPos) SetPos;
  decltype(&::SQLTablePrivileges) TablePrivileges;
  decltype(&::SQLBindParameter) BindParameter;
};

inline constexpr int kCallLevelApiFunctions = 44;
static_assert(sizeof(CallLevelApi) == kCallLevelApiFunctions * sizeof(void (*)()));

}  // namespace vtr
