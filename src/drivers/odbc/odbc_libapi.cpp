// odbc_libapi.cpp - the OdbcApi table over the unixODBC driver manager (odbc_LibApi), and
// the completeness check of any table (odbc_ApiComplete).
#include <cstddef>

#include "drivers/odbc/odbc_api.h"

namespace vtr {

const OdbcApi* odbc_LibApi() {
  static const OdbcApi api = {
      ::SQLAllocEnv,
      ::SQLAllocConnect,
      ::SQLConnect,
      ::SQLDisconnect,
      ::SQLFreeConnect,
      ::SQLFreeEnv,
      ::SQLSetConnectOption,
      ::SQLGetConnectOption,
      ::SQLGetInfo,
      ::SQLGetFunctions,
      ::SQLTransact,
      ::SQLError,
      ::SQLNativeSql,
      ::SQLAllocStmt,
      ::SQLFreeStmt,
      ::SQLGetStmtOption,
      ::SQLSetStmtOption,
      ::SQLGetCursorName,
      ::SQLSetCursorName,
      ::SQLPrepare,
      ::SQLExecute,
      ::SQLExecDirect,
      ::SQLNumResultCols,
      ::SQLDescribeCol,
      ::SQLNumParams,
      ::SQLDescribeParam,
      ::SQLBindParameter,
      ::SQLBindCol,
      ::SQLFetch,
      ::SQLExtendedFetch,
      ::SQLRowCount,
      ::SQLTables,
      ::SQLColumns,
      ::SQLColumnPrivileges,
      ::SQLForeignKeys,
      ::SQLPrimaryKeys,
      ::SQLProcedureColumns,
      ::SQLProcedures,
      ::SQLSpecialColumns,
      ::SQLStatistics,
      ::SQLTablePrivileges,
      ::SQLGetTypeInfo,
      ::SQLGetData,
      ::SQLSetPos,
      ::SQLMoreResults,
      ::SQLColAttributes,
  };
  return &api;
}

bool odbc_ApiComplete(const OdbcApi* api) {
  if (api == nullptr) return false;
  // Every member is a function pointer of the same size; none before MoreResults may be null.
  using Entry = void (*)();
  static_assert(sizeof(OdbcApi) % sizeof(Entry) == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(api);
  for (size_t offset = 0; offset < offsetof(OdbcApi, MoreResults); offset += sizeof(Entry)) {
    bool allZero = true;
    for (size_t i = 0; i < sizeof(Entry); ++i) allZero = allZero && bytes[offset + i] == 0;
    if (allZero) return false;
  }
  return true;
}

}  // namespace vtr
