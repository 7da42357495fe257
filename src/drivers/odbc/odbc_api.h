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
  // Optional (null when the interface has none): a statement then has one result.
  decltype(&::SQLMoreResults) MoreResults;
  // Optional (null when the interface has none): a result column's own type name, which
  // then travels in its description (ColumnDescriptor text1); without it the client names
  // the column from the data source's type list.
  decltype(&::SQLColAttributes) ColAttributes;
};

// The table over the unixODBC driver manager (libodbc), linked by name.
const OdbcApi* odbc_LibApi();

// True when every entry of api is set, the optional MoreResults and ColAttributes aside.
bool odbc_ApiComplete(const OdbcApi* api);

// How a variant of the back end differs. The ODBC agent uses the defaults.
struct OdbcVariant {
  const char* product = "ODBC";   // messages "[ODBC Server]...[SQLSTATE:...]"
  bool probeCapabilities = true;  // false: no probe at connect, every capability set
  bool queryMaxLength = true;     // false: a statement's maximum length stays 0
  bool cutLongColumns = true;     // false: long and binary widths are not cut to 60000
  bool alwaysBlockFetch = false;  // true: SQLExtendedFetch whatever the probe found
  bool describeParams = true;     // false: every parameter VARCHAR(255), no SQLDescribeParam
  bool describeAfterExecute = true;          // false: the description made at prepare stands
  bool resetKeepsColumnsDescribed = false;   // true: a reset clears only the prepared mark
  bool upperCaseCatalogArgs = false;  // true: catalog texts upper-cased, no capability guards
  bool db2Types = false;              // true: the graphic and LOB type codes are described
  bool lockByUpdate = false;          // true: agent attribute 0x22010007 answers 1
  int32_t scrollConcurrency = 9;      // the answer to SQL_SCROLL_CONCURRENCY (item 43)
  bool concurrencyAtSource = false;   // true: a negotiated concurrency sets 2 at the source
};

// The DB2 variant: the back end over a DB2 call-level interface, which has every function
// (no probe, no Jet flag), keeps no maximum length, describes long precisions uncut (up to
// the long-cell bound, rows of a block to the row-set bound) and fetches in blocks only.
inline constexpr OdbcVariant kDb2Variant = {
    .product = "DB2",
    .probeCapabilities = false,
    .queryMaxLength = false,
    .cutLongColumns = false,
    .alwaysBlockFetch = true,
    .describeParams = false,
    .describeAfterExecute = false,
    .resetKeepsColumnsDescribed = true,
    .upperCaseCatalogArgs = true,
    .db2Types = true,
    .lockByUpdate = true,
    .scrollConcurrency = 11,
    .concurrencyAtSource = true,
};

// The DB2 type codes of graphic and LOB columns.
inline constexpr SQLSMALLINT kDb2Graphic = -95;
inline constexpr SQLSMALLINT kDb2VarGraphic = -96;
inline constexpr SQLSMALLINT kDb2LongVarGraphic = -97;
inline constexpr SQLSMALLINT kDb2Blob = -98;
inline constexpr SQLSMALLINT kDb2Clob = -99;
inline constexpr SQLSMALLINT kDb2DbClob = -350;

}  // namespace vtr
