// odbc_api.h - the ODBC functions the back end calls, as one table of function pointers
// (OdbcApi), and the switches by which the back end's variants differ (OdbcVariant).
//
// Every entry has exactly the prototype of the unixODBC function of the same name (decltype of
// the declaration in sql.h / sqlext.h), so 64-bit lengths (SQLLEN, SQLULEN) are the driver
// manager's. odbc_LibApi() is the table filled from libodbc, the one the agent program uses;
// the unit tests fill a table from a scripted fake, and a call-level interface with the same
// calls (the DB2 stand-in) fills its own. The back end calls nothing else of ODBC.
//
// A table must be complete: odbc_ApiComplete tells whether every entry is set, and the back
// end refuses to register with an incomplete one.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace vtr {

struct OdbcApi {
  decltype(&::SQLAllocEnv) AllocEnv;
  decltype(&::SQLAllocConnect) AllocConnect;
  decltype(&::SQLConnect) Connect;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLFreeConnect) FreeConnect;
  decltype(&::SQLFreeEnv) FreeEnv;
  decltype(&::SQLSetConnectOption) SetConnectOption;
  decltype(&::SQLGetConnectOption) GetConnectOption;
  decltype(&::SQLGetInfo) GetInfo;
  decltype(&::SQLGetFunctions) GetFunctions;
  decltype(&::SQLTransact) Transact;
  decltype(&::SQLError) Error;
  decltype(&::SQLNativeSql) NativeSql;
  decltype(&::SQLAllocStmt) AllocStmt;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLGetStmtOption) GetStmtOption;
  decltype(&::SQLSetStmtOption) SetStmtOption;
  decltype(&::SQLGetCursorName) GetCursorName;
  decltype(&::SQLSetCursorName) SetCursorName;
  decltype(&::SQLPrepare) Prepare;
  decltype(&::SQLExecute) Execute;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLNumResultCols) NumResultCols;
  decltype(&::SQLDescribeCol) DescribeCol;
  decltype(&::SQLNumParams) NumParams;
  decltype(&::SQLDescribeParam) DescribeParam;
  decltype(&::SQLBindParameter) BindParameter;
  decltype(&::SQLBindCol) BindCol;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLExtendedFetch) ExtendedFetch;
  decltype(&::SQLRowCount) RowCount;
  decltype(&::SQLTables) Tables;
  decltype(&::SQLColumns) Columns;
  decltype(&::SQLColumnPrivileges) ColumnPrivileges;
  decltype(&::SQLForeignKeys) ForeignKeys;
  decltype(&::SQLPrimaryKeys) PrimaryKeys;
  decltype(&::SQLProcedureColumns) ProcedureColumns;
  decltype(&::SQLProcedures) Procedures;
  decltype(&::SQLSpecialColumns) SpecialColumns;
  decltype(&::SQLStatistics) Statistics;
  decltype(&::SQLTablePrivileges) TablePrivileges;
  decltype(&::SQLGetTypeInfo) GetTypeInfo;
  // Values longer than their bound cell are read whole after the fetch.
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLSetPos) SetPos;
};

// The table over the unixODBC driver manager (libodbc), linked by name.
const OdbcApi* odbc_LibApi();

// True when every entry of api is set.
bool odbc_ApiComplete(const OdbcApi* api);

// How a variant of the back end differs. The ODBC agent uses the defaults.
struct OdbcVariant {
  const char* product = "ODBC";   // messages "[ODBC Server]...[SQLSTATE:...]"
  bool probeCapabilities = true;  // false: no probe at connect, every capability set
  bool queryMaxLength = true;     // false: a statement's maximum length stays 0
  bool cutLongColumns = true;     // false: long and binary widths are not cut to 60000
  bool alwaysBlockFetch = false;  // true: SQLExtendedFetch whatever the probe found
};

}  // namespace vtr
