// objects.h - the client objects behind the ODBC handles: environments (Envr), connections
// (Conn) and statements (Stmt), their handle tables, message queues, column and parameter
// bindings, opening and closing connections, transactions and freeing. Names follow the
// objects (Envr*, Conn*, Stmt*, ColBind*, ParamBind*); library-wide hooks use cli_.
//
// Invariants:
// - Each object kind has its own HandleTable (environments, connections, statements); a
//   handle is valid only in the table of its kind and never 0. A freed object's signature
//   is -1 and its handle is removed before its memory is released, so a stale handle reads
//   as invalid.
// - A connection reaches its database only through the DriverOps of its own DbEngine and
//   its session (session.h: the exchanges made as one), which ConnOpen takes from the
//   installed driver initialiser (cli_SetDriverInit: the remote driver and its session in
//   the product, a local table and LocalSession in tests). Server-side objects are handles
//   of that driver: 0 when none.
// - Message queues are FIFO (appended at the tail, read from the head) and never fail a
//   call: a text that cannot be copied is dropped.
// - Connect strings are separately allocated copies or null; freeing them wipes the
//   password before the memory goes back.
// - Every allocation here comes from the non-exiting allocator (ut_TryCalloc), so "no
//   memory" is answered with 16 (S1001) and can be injected in tests.
// - The objects carry no locks: one call at a time per process (the ODBC driver's lock).
//
// Handlers answer 0, 1, 99, 100 or -1 (with the object's error set); -2 (invalid handle)
// comes from the dispatcher and cli_Transact.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "client/session.h"
#include "driver/engine.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/sqlstate.h"

namespace vtr {

struct Envr;
struct Conn;
struct Stmt;

// Type tags.
inline constexpr int32_t kEnvrSignature = 0x3144;
inline constexpr int32_t kConnSignature = 0x3244;
inline constexpr int32_t kStmtSignature = 0x3344;
inline constexpr int32_t kFreedSignature = -1;

// Handler answers (the ODBC return codes).
inline constexpr int16_t kRcSuccess = 0;
inline constexpr int16_t kRcSuccessInfo = 1;
inline constexpr int16_t kRcNeedData = 99;
inline constexpr int16_t kRcNoData = 100;
inline constexpr int16_t kRcError = -1;
inline constexpr int16_t kRcInvalidHandle = -2;

// Object states.
enum : int32_t { kStateFreed = 0, kStateAllocated = 1, kStateReady = 2 };
inline constexpr int32_t kConnConnected = 2;
inline constexpr int32_t kStmtActive = 2;  // prepared or holding a result

struct MsgNode {
  MsgNode* next;
  char* text;      // own copy
  int32_t native;  // native error code
};
struct MsgQueue {
  MsgNode* head;  // oldest
  MsgNode* tail;  // newest
  // The texts came from the agent (DRV_GetErrors of a statement, or of a transaction's end)
  // with the failure: they stand for the object's error code, which SQLError then does not
  // add as a record of its own (a warning code still comes after them). A connect keeps its
  // own code after them: it says which step failed. Cleared with the queue.
  bool fromSource;
};

struct Envr {
  int32_t signature;
  Handle handle;
  ErrorCode error;
  int32_t state;    // 1 allocated, 2 ready, 0 freed
  Envr* next;       // library list, most recent first
  Conn* firstConn;  // most recent first
  MsgQueue messages;
  uint32_t sequence;  // library counter at opening
  uint32_t connCounter;
};

// Conn flag bits.
inline constexpr uint16_t CN_READONLY = 1u << 1;
inline constexpr uint16_t CN_AUTOCOMMIT = 1u << 2;
inline constexpr uint16_t CN_ASYNC = 1u << 3;

inline constexpr int32_t kDefaultLoginTimeout = 120;  // seconds
inline constexpr int32_t kDefaultFetchSize = 60;      // rows per fetch, FETCHBUFFERSIZE
inline constexpr int32_t kMaxFetchSize = 65535;       // rows per fetch travel in 16 bits

struct Conn {
  int32_t signature;
  Handle handle;
  ErrorCode error;
  int32_t state;  // 1 allocated, 2 connected
  Conn* next;
  Stmt* firstStmt;
  MsgQueue messages;
  Envr* envr;
  // connect strings (copies or null)
  char* cn_dsn;
  char* cn_uid;
  char* cn_pwd;
  char* cn_dbpath;  // DATABASE, also the current qualifier
  char* cn_dbopts;
  char* cn_dbhost;
  char* cn_svtype;
  char* cn_svopts;
  char* cn_protocol;
  uint16_t flags;           // CN_*
  int32_t loginTimeout;     // seconds
  char* translateLib;       // option 106 (copy or null)
  int32_t translateOption;  // option 107
  int32_t txnIsolation;     // option 108
  int32_t cn_fetchSize;     // rows, 1..65535
  DbEngine engine;
  const SessionOps* session;  // the driver initialiser's; null (before a connect): LocalSession
  EnvHandle serverEnv;
  ConnHandle serverConn;
  uint32_t sequence;  // environment's connection counter at allocation
  uint32_t stmtCounter;
  // conversion rows of DRV_GetOpTable (type 1), an own copy
  int32_t opTableValid;
  uint32_t opTableCount;
  OpTableEntry* opTableRows;
  void* asyncRequest;  // set by the call dispatcher, null when none
  // capability probes after connecting (0 or 1)
  int32_t cn_declareParams;
  int32_t cn_moreResults;
  int32_t cn_paramArrays;
  int32_t cn_outputOnDemand;
  int32_t cn_scrollable;
  // SQL_MAX_CURSOR_NAME_LEN as the agent answered it the first time a name was set (0: no
  // limit); -1 until then
  int32_t cn_cursorNameMax;
};

struct ColBind {
  ColBind* next;
  uint16_t column;  // 0 is the bookmark column
  int16_t cType;
  void* data;
  SQLLEN bufferLength;
  SQLLEN* indicator;
  uint32_t rowEntries;  // entries of the two per-row arrays
  void** rowValues;     // per-row value buffers (owned)
  SQLLEN* rowLengths;
};

struct ParamBind {
  uint16_t number;  // parameter number; 0 in an unused entry
  int16_t cType;
  int32_t valueSize;  // -3 (length from the indicator), 1, 2, 4, 6, 8, 16
  int16_t sqlType;
  uint32_t precision;
  int16_t scale;
  void* data;
  SQLLEN* indicator;
  SQLLEN bufferLength;  // 0 for SQLSetParam
  uint32_t rowEntries;
  void** rowValues;  // per-row data-at-execution buffers (owned)
  SQLLEN* rowLengths;
  int16_t direction;  // 1 input, 2 input-output, 4 output
};
inline constexpr uint16_t kMaxParams = 255;

// Stmt flag bits.
inline constexpr uint16_t ST_PREPARED = 1u << 0;
inline constexpr uint16_t ST_RESULT_OPEN = 1u << 1;
inline constexpr uint16_t ST_DECLARE_PARAMS = 1u << 2;
inline constexpr uint16_t ST_PARAMS_DECLARED = 1u << 3;
// The column descriptors held are those of a later result (SQLMoreResults), not the first
// result of the prepared statement, which a new execute gives again.
inline constexpr uint16_t ST_LATER_RESULT = 1u << 4;
// The column descriptors held were read while a result was open (after an execute): those
// read after the prepare alone are read again after the first execute, since a data source
// may know a column's type only from its values.
inline constexpr uint16_t ST_EXECUTED_DESCS = 1u << 5;

// Client cursor state: initialised for every statement (rowset size 1, concurrency 1,
// retrieve data on, everything else 0, row count unknown).
struct ClientCursorState {
  uint32_t rowsetSize;
  uint32_t keysetSize;
  uint32_t cursorType;     // the current result's: forward-only where the agent fell back
  uint32_t cursorTypeSet;  // as the application set it (each execute starts from it)
  uint32_t concurrency;
  uint32_t simulateCursor;
  uint32_t useBookmarks;
  uint32_t retrieveData;
  int64_t rowsetStart;  // absolute number (from 1) of the current block's first row
  uint16_t* rowStatus;  // owned; rowStatusCount entries
  uint32_t rowStatusCount;
  int64_t rowCount;         // -1 unknown
  uint32_t positionedRows;  // rows of the pending positioned operation
  CursorHandle cursor;
  ConnHandle serverConn;
  const DbEngine* engine;
  // scrollable fetch (client/extended_fetch.h)
  int32_t currentRow;            // 0 before the start, -1 after the end, -2 all, else from 1
  int32_t lastRowsFetched;       // rows of the last SQLExtendedFetch
  uint32_t fetchDirections;      // the server's SQL_FETCH_DIRECTION mask
  int32_t fetchDirectionsKnown;  // 1 once asked
  SQLUSMALLINT* appRowStatus;    // the application's row-status array, or null
  bool streamed;  // rows taken from the fetch blocks: by SQLFetch, or forward-only rowsets of
                  // one row (extended_fetch.cpp)
};

// What is left of a cell read in pieces by SQLGetData.
struct GetDataLeftover {
  uint16_t column;
  uint32_t rowPlusOne;  // row + 1; 0: no leftover
  const uint8_t* data;  // into the fetch block
  size_t remaining;
  int16_t cType;
  bool binary;     // the cell is bytes (else text)
  bool halfDigit;  // bytes read as text: the first one's high digit was delivered
};

struct Stmt {
  int32_t signature;
  Handle handle;
  ErrorCode error;
  int32_t state;  // 1 allocated or closed, 2 prepared or holding a result
  MsgQueue messages;
  Stmt* next;
  Conn* conn;
  uint32_t sequence;
  const DbEngine* engine;  // the connection's
  CursorHandle cursor;
  // statement options
  uint32_t queryTimeout;  // 0
  uint16_t maxRows;       // 1
  uint32_t noScan;        // 2
  uint32_t maxLength;     // 3
  uint32_t asyncEnable;   // 4
  uint32_t bindType;      // 5
  uint16_t flags;         // ST_*
  uint16_t paramCount;
  ColumnDescriptor* paramDescs;
  uint16_t colCount;
  ColumnDescriptor* colDescs;
  RowSet* fetchBlock;
  uint16_t rowsPerFetch;
  uint16_t nextRow;
  ColBind* colBinds;
  ParamBind* paramBinds;
  uint32_t paramBindCount;
  ParamBinding* paramWire;  // paramBindCount entries, what DRV_BindParams sends
  // Bit n-1 set: parameter n was bound at some time since the statement was allocated (a
  // reset of the parameters keeps it: such a marker runs as NULL, one never bound is 07001).
  uint8_t paramsBoundOnce[(kMaxParams + 7) / 8];
  // data at execution
  uint16_t dataAtExec;  // 0 none, 1 params pending, 2 complete, 3 row data pending, 4 complete
  uint16_t dataAtExecPos;
  uint16_t dataAtExecLast;
  uint32_t paramRows;  // SQLParamOptions, default 1
  uint32_t currentParamRow;
  SQLULEN* processedRows;  // application's counter, or null
  uint32_t scanParamRow;
  GetDataLeftover leftover;
  void* asyncRequest;
  uint16_t inParams, outParams, inOutParams;
  int32_t unknownDirection;
  ClientCursorState cursorState;
};

// --- library-wide ---

// Fills a connection's DbEngine (its table) and, for a driver that has one, names its
// session (*session comes in as &LocalSession); nonzero fails the connect.
using ClientDriverInit = ErrorCode (*)(DbEngine* engine, const SessionOps** session);
// Installs the driver initialiser ConnOpen uses; null: none (every connect fails 08004).
void cli_SetDriverInit(ClientDriverInit init);
ClientDriverInit cli_DriverInit();

// The quiet-mode value (connection option 111), library-wide; false while never set.
void cli_SetQuietMode(SQLULEN value);
bool cli_QuietMode(SQLULEN* value);

Envr* cli_Environments();  // the library list, most recent first
// Closes and frees every environment with everything under it and empties the three
// handle tables (library unload; tests between cases).
void ClientShutdown();

// --- environments ---
Envr* EnvrOpen();  // state 1, entered in the environment table; null on no memory
Envr* EnvrFromHandle(Handle handle);  // null unless live with its tag; resets its error
Conn* ConnFromHandle(Handle handle);
Stmt* StmtFromHandle(Handle handle);
void EnvrCloseAll(Envr* envr);
void EnvrFree(Envr* envr);

// --- connections ---
Conn* ConnAlloc(Envr* envr);  // null with the environment's error 16 on no memory
// Opens the connection; the result is not relied on, callers test state == 2. On failure
// the error is 53 (08004) and the driver's messages are queued on the connection.
ErrorCode ConnOpen(Conn* conn);
// The connection's session: LocalSession for a null connection or one never opened.
const SessionOps* ConnSession(const Conn* conn);
void ConnClose(Conn* conn);
void ConnFree(Conn* conn);
void ConnFreeStrings(Conn* conn);

void ConnAddMessage(Envr* envr, const char* text, int32_t native);
void ConnAddMessage(Conn* conn, const char* text, int32_t native);
// The oldest message (the caller frees it with ut_Free) and its native code; null when none.
char* ConnPopMessage(Envr* envr, int32_t* native);
char* ConnPopMessage(Conn* conn, int32_t* native);
// DRV_GetErrors on the server connection into the queue; the number queued.
int ConnFetchMessages(Conn* conn);
// Drop every queued message of the object: each call on a handle (SQLError aside) starts
// without the diagnostics that earlier calls left unread, as the dispatcher, SQLTransact
// and SQLCancel do before their work. Null is ignored.
void EnvrClearMessages(Envr* envr);
void ConnClearMessages(Conn* conn);
void StmtClearMessages(Stmt* stmt);

// Commit (0) or rollback (1); 0 or -1 with the error on the connection or environment.
int16_t ConnTransact(Conn* conn, uint16_t type);
// SQLTransact: a non-null hdbc is used (and must be valid); the environment only when hdbc
// is null, its connected connections in list order, stopping at the first failure. The
// messages queued on the handle used are dropped first.
// 0, -1, or -2 for an invalid handle (both null included).
int16_t cli_Transact(Handle henv, Handle hdbc, uint16_t type);

void GetOpTableProbe(Conn* conn);
// True when the kept conversion rows hold a row for sqlType whose mask covers mask.
bool ConnCanConvert(const Conn* conn, int32_t sqlType, uint32_t mask);

// --- statements ---
Stmt* StmtAlloc(Conn* conn);  // null with the connection's error set
void StmtCloseCursor(Stmt* stmt);
void StmtFree(Stmt* stmt);
void StmtAddMessage(Stmt* stmt, const char* text, int32_t native);
char* StmtPopMessage(Stmt* stmt, int32_t* native);
int StmtFetchMessages(Stmt* stmt);

ErrorCode ColBindSet(Stmt* stmt, const ColBind& binding);
void ColBindRemove(Stmt* stmt, uint16_t column);
const ColBind* ColBindFind(const Stmt* stmt, uint16_t column);
ErrorCode ParamBindSet(Stmt* stmt, const ParamBind& binding);
void StmtUnbindColumns(Stmt* stmt);
void StmtResetParams(Stmt* stmt);
void StmtFreeResult(Stmt* stmt);
// The result column descriptors (fetched once per result), or null with the error set.
const ColumnDescriptor* StmtGetColDescs(Stmt* stmt);
const ColumnDescriptor* StmtGetColDesc(Stmt* stmt, uint16_t n);  // 1-based; 17 outside
ErrorCode ParamArraysAlloc(Stmt* stmt);
ErrorCode ColArraysAlloc(Stmt* stmt);
void FreeValueArrays(ColBind* binding);
void FreeValueArrays(ParamBind* binding);
// Forgets a partial SQLGetData (every new fetch block).
void StmtClearLeftover(Stmt* stmt);

// Whether a live statement's state and flags agree, as the handlers rely on them: its tag,
// state 1 or 2; a result open (ST_RESULT_OPEN) and a fetch block only in state 2; parameters
// declared only on a statement that declares them; data at execution 0..4; the row-status
// array there for its entries; a current row of -2 or more. Checked at the entries of the
// handlers that read them (VTR_DCHECK_OR: the plain build answers S1000).
bool StmtStateHolds(const Stmt* stmt);

// Rows of one fetch for these result columns: 65535 / bytes per row, at least 1; 0 when
// there are no columns.
uint16_t RowsPerFetch(const ColumnDescriptor* descriptors, uint16_t count);
// The rows of a block at the default fetch buffer size (kDefaultFetchSize, named or not):
// as many as the cells and indicators of a block fit in 65535 bytes, at least
// kDefaultFetchSize (never more than RowsPerFetch); kDefaultFetchSize for a result with a
// long column, whose values are not bounded by their cells.
uint16_t DefaultBlockRows(const ColumnDescriptor* descriptors, uint16_t count);

}  // namespace vtr
