// db2_api.cpp - the OdbcApi table over the DB2 call-level interface, and the DB2 driver's
// registration.
#include "drivers/db2/db2_api.h"

#include "db2cli/db2cli.h"
#include "drivers/odbc/odbc_driver.h"

namespace vtr {

// Hands out the address of one function-local static table, built on the first call, so each call
// returns the same pointer and the caller must not free it.
const OdbcApi* db2_Api() {
  namespace cli = ::vtr::sim::db2cli;
  // Entries are matched to OdbcApi's members by position alone, so their order must follow the
  // struct's declaration; swapping two entries of the same signature would still compile and route
  // calls to the wrong function.
  static const OdbcApi api = {
      cli::SQLAllocEnv,       cli::SQLAllocConnect,    cli::SQLConnect,
      cli::SQLDisconnect,     cli::SQLFreeConnect,     cli::SQLFreeEnv,
      cli::SQLSetConnectOption, cli::SQLGetConnectOption, cli::SQLGetInfo,
      cli::SQLGetFunctions,   cli::SQLTransact,        cli::SQLError,
      cli::SQLNativeSql,      cli::SQLAllocStmt,       cli::SQLFreeStmt,
      cli::SQLGetStmtOption,  cli::SQLSetStmtOption,   cli::SQLGetCursorName,
      cli::SQLSetCursorName,  cli::SQLPrepare,         cli::SQLExecute,
      cli::SQLExecDirect,     cli::SQLNumResultCols,   cli::SQLDescribeCol,
      cli::SQLNumParams,      cli::SQLDescribeParam,   cli::SQLBindParameter,
      cli::SQLBindCol,        cli::SQLFetch,           cli::SQLExtendedFetch,
      cli::SQLRowCount,       cli::SQLTables,          cli::SQLColumns,
      cli::SQLColumnPrivileges, cli::SQLForeignKeys,   cli::SQLPrimaryKeys,
      cli::SQLProcedureColumns, cli::SQLProcedures,    cli::SQLSpecialColumns,
      cli::SQLStatistics,     cli::SQLTablePrivileges, cli::SQLGetTypeInfo,
      cli::SQLGetData,        cli::SQLSetPos,
  };
  return &api;
}

ErrorCode db2_InitEngine(DbEngine* engine) {
  // The table and variant are set before the back end is registered; if that fails, its code goes
  // back unchanged and engine is never passed on.
  ErrorCode rc = odbc_Configure(db2_Api(), kDb2Variant);
  if (rc != ERR_SUCCESS) return rc;
  return odbc_InitEngine(engine);
}

}  // namespace vtr
