// qelm_api.cpp - the 44 functions of the QELM function table over the client library's
// handlers; see qelm_api.h. Each is a row of the call table (its name, argument trace
// format and handle class) and a body run through qelm_Call.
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

// --- environments and connections ---------------------------------------------------------

SQLRETURN SQL_API AllocEnv(SQLHENV* phenv) {
  // qelm_Call opens a settings scope of its own, but ClientLibInit and ClientLibTerm are called
  // outside it, so this one has to cover them.
  ClientSettingsScope settings;
  // Read before the handler runs, since an environment it allocates would itself be counted.
  const bool first = !cli_Environments();
  if (first && !ClientLibInit()) {
    // The start failed before any call was dispatched, so there is no object to hold an error; the
    // output is nulled so the caller is not left with a stale handle.
    if (phenv) *phenv = nullptr;
    return SQL_ERROR;
  }
  // No handle exists yet to look up, so null is passed. The body reaches phenv by capture; the
  // trailing phenv is there for the argument line of the trace.
  SQLRETURN rc = qelm_Call<CallId::AllocEnv>(
      nullptr,
      [&](void*) -> int16_t {
        // By now the library may have been started for this call; the check after qelm_Call stops
        // it again when this refusal leaves no environment.
        if (!phenv) return SQL_ERROR;
        Handle h = 0;
        // The handler fills a local Handle, which call_ToOdbc turns into the pointer-sized
        // SQLHENV. Any answer but the two successes stores null.
        const int16_t answer = AllocEnvHandler(&h);
        *phenv = answer == SQL_SUCCESS || answer == SQL_SUCCESS_WITH_INFO ? call_ToOdbc(h) : nullptr;
        return answer;
      },
      phenv);
  // Testing the count rather than the first flag also covers a later failure: with one environment
  // live and a second allocation failing, the count is still non-zero and the library keeps
  // running.
  if (!cli_Environments()) ClientLibTerm();  // the first one failed: nothing stays started
  return rc;
}

// The new handle goes out through an ODBC pointer, so the handler is wrapped in call_Allocate,
// typed with the parent object Envr, instead of being named directly.
SQLRETURN SQL_API AllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  return qelm_Plain<CallId::AllocConnect, &call_Allocate<&AllocConnectHandler, Envr>>(henv, phdbc);
}

SQLRETURN SQL_API FreeEnv(SQLHENV henv) {
  // Covers ClientLibTerm below, which runs after the scope inside qelm_Call has closed.
  ClientSettingsScope settings;
  SQLRETURN rc = qelm_Plain<CallId::FreeEnv, &FreeEnvHandler>(henv);
  // Both tests are needed. With two environments, freeing one must leave the library running for
  // the other; and a bad handle given while no environment is live finds a zero count too, but has
  // freed nothing. The stop also waits until the dispatcher has finished with the call.
  if (rc == SQL_SUCCESS && !cli_Environments()) ClientLibTerm();
  return rc;
}

SQLRETURN SQL_API AllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  return qelm_Plain<CallId::AllocStmt, &call_Allocate<&AllocStmtHandler, Conn>>(hdbc, phstmt);
}

// Pointers are formatted with %p in the argument line, so that line shows where the connect string
// lies and not its text.
SQLRETURN SQL_API DriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* in, SQLSMALLINT cbIn,
                                SQLCHAR* out, SQLSMALLINT cbOutMax, SQLSMALLINT* pcbOut,
                                SQLUSMALLINT completion) {
  return qelm_Plain<CallId::DriverConnect, &DriverConnectHandler>(hdbc, hwnd, in, cbIn, out,
                                                                  cbOutMax, pcbOut, completion);
}

SQLRETURN SQL_API Disconnect(SQLHDBC hdbc) {
  return qelm_Plain<CallId::Disconnect, &DisconnectHandler>(hdbc);
}

// The handler may destroy the Conn that the call is marked on. qelm_Unmark only compares the saved
// address with its list and does not dereference it, so the mark can still be cleared afterwards;
// keep it that way.
SQLRETURN SQL_API FreeConnect(SQLHDBC hdbc) {
  return qelm_Plain<CallId::FreeConnect, &FreeConnectHandler>(hdbc);
}

// No buffer size accompanies value, so the caller must provide room for whatever the chosen option
// returns.
SQLRETURN SQL_API GetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER value) {
  return qelm_Plain<CallId::GetConnectOption, &GetConnectOptionHandler>(hdbc, option, value);
}

// In ODBC 2.x the same argument carries a number for some options and a string's address for
// others, hence an integer as wide as a pointer.
SQLRETURN SQL_API SetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  return qelm_Plain<CallId::SetConnectOption, &SetConnectOptionHandler>(hdbc, option, value);
}

SQLRETURN SQL_API NativeSql(SQLHDBC hdbc, SQLCHAR* in, SQLINTEGER cbIn, SQLCHAR* out,
                            SQLINTEGER cbOutMax, SQLINTEGER* pcbOut) {
  return qelm_Plain<CallId::NativeSql, &NativeSqlHandler>(hdbc, in, cbIn, out, cbOutMax, pcbOut);
}

SQLRETURN SQL_API GetInfo(SQLHDBC hdbc, SQLUSMALLINT item, SQLPOINTER buffer,
                          SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  return qelm_Plain<CallId::GetInfo, &GetInfoHandler>(hdbc, item, buffer, bufferLength, length);
}

// SQLTransact takes an environment or a connection: a non-null hdbc wins. A connection
// with a call running is refused like any other call on it.
SQLRETURN SQL_API Transact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  // With null as the handle the dispatcher has no object to look up or mark busy, so the body
  // converts both handles and makes the busy check itself.
  return qelm_Call<CallId::Transact>(
      nullptr,
      [&](void*) -> int16_t {
        Handle e = 0, c = 0;
        // A null handle is allowed and stays 0, but a non-null one must convert even if it would
        // not be used: a bad henv next to a good hdbc still answers SQL_INVALID_HANDLE.
        if ((henv && !call_FromOdbc(henv, &e)) || (hdbc && !call_FromOdbc(hdbc, &c)))
          return SQL_INVALID_HANDLE;
        // ConnFromHandle can yield null; the call then goes on to cli_Transact, which receives the
        // handle as it is.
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
  // Run without an object on purpose. An ordinary call first drops the messages left on its
  // object, which here are the very ones to be read, and it would be refused while the connection
  // is busy.
  return qelm_Call<CallId::Error>(
      nullptr,
      [&](void*) -> int16_t {
        Handle e = 0, c = 0, s = 0;
        // Each handle is optional and stays 0 when null, but one bad non-null handle refuses the
        // call. Which of several good handles is used is left to cli_Error.
        if ((henv && !call_FromOdbc(henv, &e)) || (hdbc && !call_FromOdbc(hdbc, &c)) ||
            (hstmt && !call_FromOdbc(hstmt, &s)))
          return SQL_INVALID_HANDLE;
        return cli_Error(e, c, s, state, native, text, textMax, textLength);
      },
      henv, hdbc, hstmt, state, native, text, textMax, textLength);
}

// --- statements ---------------------------------------------------------------------------

SQLRETURN SQL_API Prepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return qelm_Plain<CallId::Prepare, &PrepareHandler>(hstmt, text, length);
}

SQLRETURN SQL_API ExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return qelm_Plain<CallId::ExecDirect, &ExecDirectHandler>(hstmt, text, length);
}

SQLRETURN SQL_API Execute(SQLHSTMT hstmt) {
  return qelm_Plain<CallId::Execute, &ExecuteHandler>(hstmt);
}

SQLRETURN SQL_API SetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT length) {
  return qelm_Plain<CallId::SetCursorName, &SetCursorNameHandler>(hstmt, name, length);
}

SQLRETURN SQL_API GetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT size,
                                SQLSMALLINT* length) {
  return qelm_Plain<CallId::GetCursorName, &GetCursorNameHandler>(hstmt, name, size, length);
}

SQLRETURN SQL_API RowCount(SQLHSTMT hstmt, SQLLEN* rows) {
  return qelm_Plain<CallId::RowCount, &RowCountHandler>(hstmt, rows);
}

SQLRETURN SQL_API MoreResults(SQLHSTMT hstmt) {
  return qelm_Plain<CallId::MoreResults, &MoreResultsHandler>(hstmt);
}

// SQL_DROP ends the statement inside its own call. That is why the busy mark is cleared through
// the connection, and why qelm_ExceptionAnswer looks the handle up again before storing a code.
SQLRETURN SQL_API FreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  return qelm_Plain<CallId::FreeStmt, &FreeStmtHandler>(hstmt, option);
}

SQLRETURN SQL_API SetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
  return qelm_Plain<CallId::SetStmtOption, &SetStmtOptionHandler>(hstmt, option, value);
}

SQLRETURN SQL_API GetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLPOINTER value) {
  return qelm_Plain<CallId::GetStmtOption, &GetStmtOptionHandler>(hstmt, option, value);
}

// ODBC defers value and indicator: the addresses must stay valid until the statement is executed,
// not just for this call.
SQLRETURN SQL_API BindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT direction,
                                SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                                SQLSMALLINT scale, SQLPOINTER value, SQLLEN bufferLength,
                                SQLLEN* indicator) {
  return qelm_Plain<CallId::BindParameter, &BindParameterHandler>(
      hstmt, number, direction, cType, sqlType, precision, scale, value, bufferLength, indicator);
}

// Nothing is interrupted (the call that runs is the caller's own): a cancel on a
// connection with a call running would free what that call works on, so it is refused
// like any other call there, and otherwise closes the cursor.
SQLRETURN SQL_API Cancel(SQLHSTMT hstmt) {
  SQLRETURN rc = qelm_Call<CallId::Cancel>(hstmt, [&](Stmt* s) -> int16_t {
    int16_t answer = cli_Cancel(s->handle);
    // The code is reset together with the answer; otherwise SQLError would still report a message
    // for a call that returned plain success.
    if (answer == SQL_SUCCESS_WITH_INFO) {  // the close itself: a plain success
      if (Stmt* live = StmtFromHandle(s->handle)) live->error = ERR_SUCCESS;
      answer = SQL_SUCCESS;
    }
    return answer;
  });
  // qelm_Admit gives this answer when the connection is marked with this same statement, and the
  // body has not run. A connection busy with another object has already come back as SQL_ERROR.
  if (rc == SQL_STILL_EXECUTING) {  // its own call runs: refused, nothing touched
    // The dispatcher traced the answer before it was changed, so this line records what the caller
    // really gets.
    TraceMessage("SQLCancel: a call runs on the statement: returning SQL_ERROR");
    rc = SQL_ERROR;
  }
  return rc;
}

// --- results ------------------------------------------------------------------------------

SQLRETURN SQL_API NumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  return qelm_Plain<CallId::NumResultCols, &NumResultColsHandler>(hstmt, count);
}

SQLRETURN SQL_API DescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name,
                              SQLSMALLINT nameMax, SQLSMALLINT* nameLength, SQLSMALLINT* sqlType,
                              SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return qelm_Plain<CallId::DescribeCol, &DescribeColHandler>(
      hstmt, column, name, nameMax, nameLength, sqlType, precision, scale, nullable);
}

SQLRETURN SQL_API ColAttributes(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT attribute,
                                SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                SQLLEN* number) {
  return qelm_Plain<CallId::ColAttributes, &ColAttributesHandler>(hstmt, column, attribute, text,
                                                                  textMax, textLength, number);
}

// The column's addresses are given here and not to Fetch, which takes only the statement, so they
// must outlive this call.
SQLRETURN SQL_API BindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return qelm_Plain<CallId::BindCol, &BindColHandler>(hstmt, column, cType, value, bufferLength,
                                                      indicator);
}

SQLRETURN SQL_API Fetch(SQLHSTMT hstmt) {
  return qelm_Plain<CallId::Fetch, &FetchHandler>(hstmt);
}

SQLRETURN SQL_API GetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return qelm_Plain<CallId::GetData, &GetDataHandler>(hstmt, column, cType, value, bufferLength,
                                                      indicator);
}

SQLRETURN SQL_API ExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT orientation, SQLLEN offset,
                                SQLULEN* rows, SQLUSMALLINT* status) {
  return qelm_Plain<CallId::ExtendedFetch, &ExtendedFetchHandler>(hstmt, orientation, offset,
                                                                  rows, status);
}

SQLRETURN SQL_API SetPos(SQLHSTMT hstmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                         SQLUSMALLINT lock) {
  return qelm_Plain<CallId::SetPos, &SetPosHandler>(hstmt, row, operation, lock);
}

// --- catalog: the CAT rows of the call table, each its handler N##Handler -----------------

#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
// Rows of the CALL group expand to nothing here, because their functions are written out by hand
// above.
#define VTR_CALL_CALL(...)
// params and args are parenthesized lists, so they serve directly as the parameter list and the
// call's operands. The row for Tables, for instance, defines Tables with a body that runs
// TablesHandler through qelm_Plain.
#define VTR_CALL_CAT(N, C, A, F, S, SN, P, PN, params, args, ...) \
  SQLRETURN SQL_API N params {                                    \
    return qelm_Plain<CallId::N, &N##Handler> args;               \
  }
VTR_CALLS
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL

// Every function has the driver manager's prototype of its row, and the table offers every
// row of both front ends.
#define VTR_CALL(G, N, C, A, F, ...) VTR_CALL_##F(N)
#define VTR_CALL_ODBC(N)
#define VTR_CALL_BOTH(N)                                                                 \
  static_assert(std::is_same_v<decltype(CallLevelApi::N), CallPrototype<CallId::N>::type>, \
                #N);
VTR_CALLS
#undef VTR_CALL_BOTH
#undef VTR_CALL_ODBC
#undef VTR_CALL

constexpr int QelmRows() {
  // Counts the rows marked kBoth, each comparison adding 0 or 1; constexpr so that the assertion
  // below can use it.
  int n = 0;
  for (const CallRow& row : kCalls) n += row.fronts == CallFronts::kBoth;
  return n;
}
// The prototype checks above show that each kBoth row has a member of the right type; the equal
// count catches a function added on one side only.
static_assert(QelmRows() == kCallLevelApiFunctions);

// The entries are positional and must follow the member order of CallLevelApi. The compiler
// rejects a swap only if the types differ: Execute and Fetch share a signature, so exchanging them
// would compile and run the wrong handler. The 33 functions written out above and the 11 generated
// catalog ones make up the 44.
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

// The table is a constant with static storage, so the caller must not free it, and it can be
// fetched before the first AllocEnv has started the library.
const CallLevelApi* cli_QelmApi() {
  return &kQelmApi;
}

}  // namespace vtr
