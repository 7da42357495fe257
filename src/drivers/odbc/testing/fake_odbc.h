// fake_odbc.h - a scripted, recording stand-in for the ODBC driver manager (prefix fakeodbc_).
//
// fakeodbc_Api() is a complete OdbcApi over in-memory handles, so the ODBC back end can be
// tested without a data source, including what real drivers rarely do on demand: a Jet
// driver name, missing functions, SQL_STILL_EXECUTING, diagnostics at three levels, unknown
// SQL types, huge precisions, row statuses, refusing to disconnect with pending work, a call
// that blocks until released. It writes every output the way a 64-bit driver manager does
// (SQLLEN/SQLULEN outputs and SQLGetStmtOption values as 8 bytes, block-fetch strides of the
// C type's size), so a caller that passes a smaller variable fails under the sanitizer. Like
// the driver manager, SQLGetInfo refuses a negative buffer length (S1090) and counts a text
// longer than a SQLSMALLINT holds as 32767.
//
//   fakeodbc_Reset();  odbc_Configure(fakeodbc_Api());
//   fakeodbc_ScriptResult("SELECT a FROM t", {{{"A", SQL_INTEGER, 10}}, {{"1"}, {"2"}}});
//   fakeodbc_Fail("SQLExecute", SQL_ERROR, {{FakeLevel::Stmt, {"42S02", 7, "no table"}}});
//   ... drive the back end ...
//   fakeodbc_CallCount("SQLBindParameter"), fakeodbc_Calls()
//
// Values are scripted as text and converted to the C type the caller binds. Not thread-safe,
// except for the blocking call, which another thread may release.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

#include "drivers/odbc/odbc_api.h"

namespace vtr {

struct FakeOdbcColumn {
  std::string name;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN precision = 0;
  SQLSMALLINT scale = 0;
  SQLSMALLINT nullable = SQL_NULLABLE;
};
using FakeOdbcValue = std::optional<std::string>;  // nullopt: NULL
struct FakeOdbcResult {
  std::vector<FakeOdbcColumn> columns;
  std::vector<std::vector<FakeOdbcValue>> rows;
  std::vector<SQLUSMALLINT> statuses;  // per row (default SQL_ROW_SUCCESS)
  bool describedOnlyAfterExecute = false;
  std::vector<FakeOdbcColumn> params;  // SQLNumParams / SQLDescribeParam
};

enum class FakeLevel { Env, Conn, Stmt };
struct FakeOdbcDiag {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};
struct FakeOdbcLevelDiag {
  FakeLevel level;
  FakeOdbcDiag diag;
};

struct FakeOdbcCall {
  std::string name;  // "SQLTables" ...
  std::string args;  // arguments, texts as "<null>" or 'text', '|' separated
};

const OdbcApi* fakeodbc_Api();
void fakeodbc_Reset();

// The result of a statement text (SQLPrepare, SQLExecDirect) or a catalog call by its name
// ("SQLTables").
void fakeodbc_ScriptResult(const std::string& key, FakeOdbcResult result);
// The next `times` calls of the named function (-1: every call) answer rc with these
// diagnostics.
void fakeodbc_Fail(const std::string& call, SQLRETURN rc, std::vector<FakeOdbcLevelDiag> diags = {},
                   int times = 1);
void fakeodbc_SetDriverName(const std::string& name);
void fakeodbc_SetSupported(SQLUSMALLINT function, bool supported);
void fakeodbc_SetInfoText(SQLUSMALLINT item, const std::string& text);
// An integer item written in `bytes` bytes (2, 4 or 8).
void fakeodbc_SetInfoInt(SQLUSMALLINT item, SQLULEN value, int bytes);
void fakeodbc_SetMaxLength(SQLULEN value);
// While pending work is set, SQLDisconnect fails with 25000 until a rollback or commit.
void fakeodbc_SetPendingWork(bool pending);
// SQLExecute writes value (as the bound C type) to the output or input-output marker.
void fakeodbc_SetOutput(SQLUSMALLINT marker, FakeOdbcValue value);
// The named call blocks until fakeodbc_Release (for tests of a stop during a call).
void fakeodbc_BlockIn(const std::string& call);
bool fakeodbc_WaitBlocked(int timeoutMs);
void fakeodbc_Release();

std::vector<FakeOdbcCall> fakeodbc_Calls();
size_t fakeodbc_CallCount(const std::string& name);
void fakeodbc_ClearCalls();
// The last call of that name, or an empty call.
FakeOdbcCall fakeodbc_LastCall(const std::string& name);
// Live fake handles of every kind.
size_t fakeodbc_LiveHandles();
// Parameters bound at the last SQLExecute, as text (integers in decimal, NULL "<null>").
std::vector<std::string> fakeodbc_LastParams();

}  // namespace vtr
