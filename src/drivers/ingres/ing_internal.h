// ing_internal.h - the OpenIngres driver's records, process state and the routines its
// modules share (prefix ing_). Not for use outside src/drivers/ingres.
//
// Records are zero-filled plain structs (ut_TryCalloc), each beginning with its ErrorList;
// a cursor record begins with the CursorPrefix the cursor layer reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/join.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/ingres/ing_driver.h"
#include "ingres/ing.h"

namespace vtr {

struct IngConn {
  ErrorList messages;  // first
  EnvRecord* env;
  int32_t readOnly;
  int32_t accessMode;
  int32_t autocommit;
  uint16_t sequence;
  char* database;  // the requested name when this connection opened the database
};

// Statement flags (CursorPrefix::stmtFlags; bit 0 is CPX_PREPARED).
enum : uint32_t {
  ING_EXECUTED = 0x2,
  ING_END = 0x4,
  ING_CURSOR_OPEN = 0x8,
  ING_PREPARE_AGAIN = 0x10,
  ING_NUMERIC_PARAMS = 0x20,
  ING_CLOSED_BY_TXN = 0x40,  // the result was being read when a transaction ended
  ING_NATIVE_TEXT = 0x80,    // prepared as written: its markers are not counted
};

struct IngCursor;
// Runs after each fetched row (catalog operations): answers false to end the result before
// the row (it is not delivered, nor any after it).
using IngRowHook = bool (*)(IngCursor* c, RowSet* rows, uint16_t row);

struct IngCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;
  IngConn* conn;
  char statementName[24];
  uint32_t number;  // of the names: back to IngState::freeNumbers when the cursor is freed
  IISQLDA* outputArea;
  ParamBinding* bindings;
  uint16_t bindingCount;
  IngRowHook rowHook;
  uint32_t rowCount;   // rows of the last fetch, or changed by the last non-query
  uint32_t totalRows;  // rows delivered since the last execute
  uint32_t maxRows;
  uint32_t maxLength;
  int32_t noScan;
  ErrorCode pendingError;  // a fetch failure kept for the next fetch
  char* longBuffer;
  size_t longBufferSize;
  int32_t catalogFlags;  // the catalog operation's own switches for its row hook
};

struct IngState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine ing_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  uint32_t serial = 0;
  // Numbers of freed cursors, taken again before a new one: the runtime keeps a prepared
  // statement under its name until that name is prepared again, so a name used once and
  // never again would hold its statement for the agent's life.
  std::vector<uint32_t> freeNumbers;
  EngineSettings settings{};
  // The open database, shared by every connection.
  bool dbOpen = false;
  std::string openDatabase, userName;
  std::string lastErrorText;
  int32_t lastErrorCode = 0;
  SharedLogin login{};
  // The transaction machine.
  bool workPending = false, autocommitOn = false;
  uint32_t statementCounter = 0;
  int32_t autocommitDelay = 0;
  bool delayRead = false;
};
IngState& ing_State();
const DriverTraits& ing_Traits();
IngConn* ing_LookupConn(Handle h);
IngCursor* ing_LookupCursor(Handle h);

// --- errors and the transaction machine (ing_conn.cpp) ---
ErrorCode ing_SqlcodeToError(int32_t code, ErrorCode fallback);
// Posts the runtime's last error on list (cleared first unless keep is set).
void ing_PostError(ErrorList* list);
ErrorCode ing_Post(ErrorList* list, ErrorCode code);
ErrorCode ing_PostText(ErrorList* list, ErrorCode code, const char* text);
// Events 1 autocommit on, 2 off, 3 a statement changed data, 4 about to run, 5 last
// disconnect, 6 commit, 7 rollback. 0, or 15 with the runtime's error on list (when given)
// when a commit or rollback failed.
ErrorCode ing_Txn(int event, ErrorList* list);
// Before a change: the shared transaction's autocommit is that of the connection that makes it.
void ing_TxnUse(const IngConn* conn);
// Whether a connection other than conn is in manual commit (its work open in the shared
// transaction).
bool ing_OtherInManualCommit(const IngConn* conn);
// Marks every statement at the end of a transaction (closed, prepared again next time).
void ing_MarkTxnEnd();
// The runtime's sqlca after a call: its code.
int32_t ing_Code();
// Reads AUTOCOMMITDELAY once.
void ing_ReadDelay();
// Runs the initial SQL file on a new connection, statement by statement.
void ing_RunInitialSql(IngConn* conn, const char* path);

// --- statements (ing_exec.cpp) ---
void ing_CloseResult(void* record);
void ing_ResetStatement(void* record);
ErrorCode ing_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode ing_Execute(CursorHandle cursor);
ErrorCode ing_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode ing_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode ing_FreeCursor(CursorHandle cursor);
ErrorCode ing_BindParams(CursorHandle cursor, uint16_t count, const ParamBinding* bindings);
// Converts a fetched date text (25 characters) as the server writes it; false: empty date.
bool ing_DateText(const char* text, RsTimestamp* out);
// Runs text with EXECUTE IMMEDIATE; 0 or the runtime's code.
int32_t ing_ExecuteImmediate(const char* text);
// A runtime cursor over text pieces and values (the catalog's C1-C6): runs a query whose
// values are bound, answers the first row's columns as texts (count); false on an error
// (posted on list).
bool ing_QueryFirstRow(const char* cursor, std::span<const std::string> pieces,
                       std::span<const std::string> values, std::span<std::string> out,
                       bool* found, ErrorList* list);

// --- escapes (ing_escape.cpp) ---
extern const std::span<const NameMapRow> kIngScalarFunctions;
extern const std::span<const NameMapRow> kIngConversions;
ErrorCode ing_Classify(StmtText* record);
// The regroup of a row-by-key SELECT's OR terms into UNION ALL blocks of at most 10 markers.
bool ing_RegroupOrTerms(std::string& text, uint32_t paramCount);

// --- information, options, type information (ing_info.cpp) ---
ErrorCode ing_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode ing_SetOption(Handle h, InfoId id, const void* value);
extern const TypeInfoTable kIngTypeInfo;
extern const std::span<const OpTableEntry> kIngOpTable;
extern const std::span<const OptionValueMap> kIngOptionMap;

// --- connections (ing_conn.cpp) ---
ErrorCode ing_AllocEnv(const AllocEnvArgs* args, EnvHandle* out);
ErrorCode ing_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode ing_Disconnect(ConnHandle conn);
ErrorCode ing_Commit(ConnHandle conn);
ErrorCode ing_Rollback(ConnHandle conn);

// --- catalog (ing_catalog.cpp) ---
// The catalog slots 25 to 34 as a table (CatalogOps fills them from it).
extern const CatTable<IngRowHook> kIngCatalog;
// The type fix of a catalog row (data type, type name, precision, length, scale columns
// from 0, nullable column or -1).
void ing_ColumnType(RowSet* rows, uint16_t row, uint16_t dataType, uint16_t typeName,
                    uint16_t precision, uint16_t length, uint16_t scale, int nullable);

}  // namespace vtr
