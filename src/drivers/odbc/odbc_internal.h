// odbc_internal.h - the ODBC back end's records, handle tables and the routines its modules
// share (prefix odbc_). Not for use outside src/drivers/odbc.
//
// Records are zero-filled plain structs (ut_TryCalloc), each beginning with its ErrorList so
// the generic DRV_GetErrors finds it; a statement record begins with the CursorPrefix the
// cursor layer reads. A statement points at its connection record; a connection's
// statements are freed before the connection is (DRV_FreeConnectionCursors).
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/odbc/odbc_api.h"
#include "drivers/odbc/odbc_driver.h"

namespace vtr {

struct OdbcEnv {
  ErrorList messages;
};

inline constexpr size_t kOdbcDriverNameSize = 100;

struct OdbcConn {
  ErrorList messages;
  OdbcEnv* env;  // owning environment record (not kept alive by the connection)
  EnvHandle envHandle;
  SQLHENV henv;
  SQLHDBC hdbc;
  int32_t readOnly;     // the broker made the connection read-only
  bool accessReadOnly;  // the client set SQL_ACCESS_MODE read-only
  bool connected;       // SQLConnect succeeded (the data source must be closed)
  bool closed;          // closed at the data source (shutdown hook)
  int8_t caps[kOdbcCapabilities];
  char driverName[kOdbcDriverNameSize + 1];
  ConnHandle handle;
};

struct OdbcStmt {
  CursorPrefix prefix;  // messages, flags, statement text, scroll state
  SkelCursor skel;      // descriptions, parameter values, the kept cursor name (skeleton's)
  OdbcConn* conn;
  SQLHENV henv;
  SQLHDBC hdbc;
  SQLHSTMT hstmt;
  SQLLEN* paramLengths;  // one per parameter
  uint16_t paramLengthCapacity;
  ParamBinding* bindings;  // copy of the last DRV_BindParams rows
  uint16_t bindingCount;
  uint16_t rowsFetched;    // by the latest DRV_Fetch
  uint32_t rowsDelivered;  // since the result was opened
  int32_t maxRows;         // the statement's own row limit, 0 none
  uint64_t maxLength;      // SQL_MAX_LENGTH of the data source, 0 none
  bool prepared;
  bool resultOpen;
  bool endOfData;
  bool dsCursorOpen;
  bool paramsToBind;
  bool columnsDescribed;
  bool warned;  // warnings of the running operation wait in the messages
  uint16_t boundMarkers;    // markers bound at the data source since the last reset
  uint16_t blockRows;       // the rowset size the block fetch last set on hstmt, 0 none
  RowSet* outputs;          // output and input-output values: one row, one column each
  uint16_t* outputMarkers;  // the marker (0-based) of each output column
  uint16_t outputCount;
  // What the data source took each marker for: direction and SQL type (odbc_PreparedType),
  // one per marker; the described types until an execute with other bindings.
  uint32_t* preparedTypes;
  uint16_t preparedTypeCount;
  bool runsDirect;  // executes run the text with the bindings in place (SQLExecDirect)
  bool catalogResult;  // the open result is a catalog function's (typed by the driver)
};

// A marker's direction and SQL type in one word (OdbcStmt::preparedTypes).
inline uint32_t odbc_PreparedType(int16_t direction, int32_t sqlType) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(direction)) << 16) |
         static_cast<uint16_t>(static_cast<int16_t>(sqlType));
}

// Process-wide state of the back end.
struct OdbcState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine odbc_InitEngine was given: slot 8 at a disconnect
  const OdbcApi* api = nullptr;
  OdbcVariant variant{};
  EngineSettings settings{};  // from the agent's command line (odbc_SetSettings)
  SkeletonEnv skeletonEnv{};  // unused by this back end; the traits need one
};
OdbcState& odbc_State();
inline const OdbcApi& odbc_A() {
  return *odbc_State().api;
}
// The back end's traits record: slots 14, 15, 16 and 20 are the skeleton's over it, and
// the cursor-name and parameter slots end in the skeleton's (odbc_catalog.cpp).
extern const DriverTraits kOdbcTraits;
const DriverTraits& odbc_Traits();

OdbcEnv* odbc_LookupEnv(Handle h);
OdbcConn* odbc_LookupConn(Handle h);
OdbcStmt* odbc_LookupStmt(Handle h);

// --- diagnostics (odbc_diag.cpp) ---
// Turn an ODBC return code into an ErrorCode: SUCCESS and NO_DATA 0; SUCCESS_WITH_INFO 0
// (diagnostics fetched and dropped); ERROR the code of the first known SQLSTATE, else 15,
// with the diagnostics in the handle's list; anything else 15 (with a message naming the
// call). call only labels the call.
ErrorCode odbc_CheckConn(OdbcConn* conn, const char* call, SQLRETURN rc);
ErrorCode odbc_CheckStmt(OdbcStmt* stmt, const char* call, SQLRETURN rc);
// As odbc_CheckStmt, but SUCCESS_WITH_INFO keeps the data source's warnings: they are
// appended to the statement's messages (a state without a row shows as 01000 under code 74)
// and the statement is marked warned.
ErrorCode odbc_CheckStmtInfo(OdbcStmt* stmt, const char* call, SQLRETURN rc);
// The answer of a statement operation that ends with rc: 74 (IM902, completed with warning)
// for 0 when the operation was warned, else rc. Clears the mark.
ErrorCode odbc_Warned(OdbcStmt* stmt, ErrorCode rc);
// Starts an operation that reports warnings: earlier messages and the mark go.
void odbc_BeginWarnings(OdbcStmt* stmt);
// The same over explicit handles and target list (target null: fetch and drop).
ErrorCode odbc_Check(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target,
                     const char* call, SQLRETURN rc);
// The ErrorCode of a data source's SQLSTATE (first five characters): the row that carries it,
// else the row of its ODBC 2 counterpart (HYxxx -> S1xxx, 42S0x/42S1x/42S2x -> S00xx, other
// class 42 -> 37000, other classes -> their xx000 row when the table has one), 0 when none.
ErrorCode odbc_CodeOfSqlState(const char* state);
// Posts a table message of code on the list (the back end's own refusals).
void odbc_Post(ErrorList* list, ErrorCode code);

// --- connections (odbc_conn.cpp) ---
// Closes conn at its data source: disconnect (unless Jet), with a rollback and one retry when
// refused; free the HDBC and the HENV. Failures are logged, never answered.
void odbc_CloseDataSource(OdbcConn* conn);
// The data source's own guards on a new connection (odbc_guard.cpp): extension loading off
// on SQLite, the database's read-only mode on a read-only connection. 0, or the connect's
// refusal with its message on conn.
ErrorCode odbc_GuardConnection(OdbcConn* conn);
// Runs the initial SQL file on a new connection (odbc_initsql.cpp).
void odbc_RunInitialSql(OdbcConn* conn, const char* fileName);

// --- statements (odbc_stmt.cpp) ---
void odbc_CloseResult(void* record);     // DriverTraits::closeResult
void odbc_ResetStatement(void* record);  // DriverTraits::resetStatement
ErrorCode odbc_DescribeResults(OdbcStmt* stmt);
// Marks a catalog or executed result open and describes it when not yet described.
ErrorCode odbc_OpenResult(OdbcStmt* stmt);
ErrorCode odbc_BindParameters(OdbcStmt* stmt);  // odbc_params.cpp
// Room for a length value per marker in the statement's length array (markers + 10 when it
// grows); 16 on no memory, nothing posted (odbc_params.cpp).
ErrorCode odbc_EnsureLengths(OdbcStmt* stmt, uint32_t markers);
// Whether the markers the client bound (its ParamBinding rows) differ in direction or SQL
// type from what the data source took them for (odbc_params.cpp).
bool odbc_BindingsDifferFromPrepared(const OdbcStmt* stmt);
// The connection's data source driver (OdbcConn::driverName) is the SQLite ODBC driver: its
// SQLNativeSql ends the caller, and its executes take each marker's SQL type from the
// binding in place at that execute (it fixes nothing when it prepares or describes).
bool odbc_IsSqliteDriver(const char* driverName);
// Notes the described types (fromBindings false) or the client's bindings as what the data
// source takes the markers for; false on no memory.
bool odbc_NotePreparedTypes(OdbcStmt* stmt, bool fromBindings);
// After a successful execute: the output RowSet's row from the returned lengths.
void odbc_FinishOutputs(OdbcStmt* stmt);
// Hands the output row over to rows (a fetch of 0 rows); nothing when there is none.
ErrorCode odbc_TakeOutputs(OdbcStmt* stmt, RowSet* rows);
void odbc_FreeOutputs(OdbcStmt* stmt);
// The C type a fetch binds a column of this storage type with; 0 for none (odbc_fetch.cpp).
SQLSMALLINT odbc_CTypeOf(int32_t storage);
// The description of one result column by its SQL type and precision (odbc_stmt.cpp).
void odbc_DescribeByType(const OdbcStmt* stmt, int32_t sqlType, uint64_t precision,
                         ColumnDescriptor* d);
// Whether the values of stmt's result travel as the data source's driver gives their text
// (the SQLite ODBC driver, whose columns keep any value; not a catalog result).
bool odbc_ValuesAsText(const OdbcStmt* stmt);
// Whether a column of this SQL type is bound at fetch (known types); others read as NULL.
bool odbc_BoundSqlType(int32_t sqlType);
// The row limit in effect for stmt (agent option and own limit), 0 none.
int32_t odbc_RowLimit(const OdbcStmt* stmt);

// The slot operations (odbc_*.cpp); odbc_ops.cpp puts them in the table.
ErrorCode odbc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode odbc_SetOption(Handle h, InfoId id, const void* value);
ErrorCode odbc_GetErrors(Handle h, MessageList* out);
ErrorCode odbc_AllocEnv(const AllocEnvArgs* args, EnvHandle* out);
ErrorCode odbc_FreeEnv(EnvHandle env);
ErrorCode odbc_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode odbc_Disconnect(ConnHandle conn);
ErrorCode odbc_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode odbc_FreeCursor(CursorHandle cursor);
ErrorCode odbc_GetCursorName(CursorHandle cursor, char* buffer, uint16_t length,
                             uint16_t* outLength);
ErrorCode odbc_SetCursorName(CursorHandle cursor, const char* name);
ErrorCode odbc_Prepare(CursorHandle cursor, const char* sql);
ErrorCode odbc_SetParams(CursorHandle cursor, RowSet* values);
ErrorCode odbc_Execute(CursorHandle cursor);
ErrorCode odbc_MoreResults(CursorHandle cursor);
ErrorCode odbc_NativeSql(ConnHandle conn, const char* sql, char* buffer, uint16_t length,
                         uint16_t* outLength);
ErrorCode odbc_BindParams(CursorHandle cursor, uint16_t count, const ParamBinding* bindings);
ErrorCode odbc_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode odbc_Commit(ConnHandle conn);
ErrorCode odbc_Rollback(ConnHandle conn);
ErrorCode odbc_GetOpTable(ConnHandle conn, OpTable* table);
// The catalog slots 25 to 34, from the back end's catalog table.
void odbc_FillCatalog(DriverOps* ops);
ErrorCode odbc_DDTypeInfo(CursorHandle c, int16_t sqlType);

// Text helpers.
inline SQLCHAR* odbc_Text(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

}  // namespace vtr
