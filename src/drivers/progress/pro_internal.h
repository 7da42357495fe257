// pro_internal.h - the Progress driver's records, handle tables and the routines its modules
// share (prefix pro_). Not for use outside src/drivers/progress.
//
// Records begin with their ErrorList (a cursor with the CursorPrefix the cursor layer reads),
// are made zero-filled with new (std::nothrow) and point at their owner: a cursor at its
// connection, a connection at the environment record.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/progress/pro_driver.h"
#include "progress/pro.h"

namespace vtr {

struct ProTvTable {
  std::string owner, name, type, remarks;
};
struct ProTvColumn {
  std::string owner, table, column;
  int32_t dataType = 0;
  std::string typeName;
  int32_t precision = 0, length = 0;
  int16_t scale = 0, radix = 0;
  int32_t nullable = 0;
  std::string remarks;
};
struct ProTableView {
  std::vector<ProTvTable> tables;
  std::vector<ProTvColumn> columns;
};

struct ProConn {
  ErrorList messages;  // first
  EnvRecord* env;
  int32_t readOnly;
  int32_t accessMode;
  int32_t autocommit;
  uint32_t number;  // of the logical name "pro<number>"
  std::string user, logical, database;
  // The name the runtime knows the database by: the logical name, or without -ld (a
  // TableView connection) the database itself. Catalog queries qualify with it.
  std::string runtimeName;
  std::string tableViewPath;               // empty: none
  std::unique_ptr<ProTableView> tableView;  // loaded at the first need
};

// Statement flags (ProCursor::flags).
enum : uint16_t {
  PRO_PREPARED = 1,
  PRO_RESULT_OPEN = 4,
  PRO_AT_END = 8,
  PRO_BOUND = 32,
};
// Result kinds.
enum : int16_t { PRO_RESULT_DB = 0, PRO_RESULT_TYPEINFO = 2, PRO_RESULT_TV_TABLES = 3,
                 PRO_RESULT_TV_COLUMNS = 4 };

struct ProCursor;
// Called after each fetched row with the row set and the row; false ends the result there
// (the row is dropped).
using ProRowCallback = bool (*)(ProCursor* c, RowSet* rows, uint16_t row);

struct ProCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;
  ProConn* conn;
  uint16_t flags;
  sim::pro::Request* request;
  sim::pro::Descriptor* output;
  std::vector<uint8_t> block;        // output buffers, each at a multiple of 8
  std::vector<int32_t> indicators;
  ProRowCallback callback;
  int32_t callbackRows;  // rows the callback has seen
  int16_t resultKind;
  uint32_t nextRow;      // TableView results
  std::vector<uint32_t> selected;  // TableView entries of the result
  uint32_t rowCount;     // of the last fetch or change
  uint32_t rowsFetched;
  uint32_t maxLength;
  int32_t noScan;
  uint32_t maxRows;
  ErrorCode pendingError;  // a fetch error held for the next fetch
};

struct ProState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine pro_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  uint32_t cursorSerial = 0;
  int32_t lockTimeout = kProLockTimeoutDefault;
  int32_t waited = 0;
  int32_t statusWord = 0;  // the runtime's status location
  bool runtimeStarted = false;
  EngineSettings settings{};
};
ProState& pro_State();
const DriverTraits& pro_Traits();
ProConn* pro_LookupConn(Handle h);
ProCursor* pro_LookupCursor(Handle h);

// --- errors (pro_ops.cpp) ---
// Status 0 before a runtime call.
inline int32_t& pro_Status() {
  return pro_State().statusWord;
}
// The runtime's next message as a record for native: text (at most kProMessageMax), the
// number after its last "(", 1205 kept as 1205; null on no memory.
ErrorRecord* pro_NewError(int32_t native, void* context);
// The number after the last "(" of a message, 0 when there is none.
int32_t pro_NativeOf(const std::string& text);
// Posts the status (nothing for 0) on list through ERR_PostNative.
void pro_PostStatus(ErrorList* list, int32_t status);
void pro_DrainMessages();
ErrorCode pro_Post(ErrorList* list, ErrorCode code);
ErrorCode pro_PostText(ErrorList* list, ErrorCode code, const char* text);

// --- connections (pro_conn.cpp) ---
ErrorCode pro_AllocEnv(const AllocEnvArgs* args, EnvHandle* out);
ErrorCode pro_FreeEnv(EnvHandle env);
ErrorCode pro_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode pro_Disconnect(ConnHandle conn);
ErrorCode pro_Commit(ConnHandle conn);
ErrorCode pro_Rollback(ConnHandle conn);
int pro_LockWait(int event, const char* user, const char* place);
// The connect line of the runtime, or false (why) for texts that would become options.
bool pro_ConnectLine(const char* options, const char* database, const char* logical,
                     const char* user, const char* password, std::string& line);
// The lowest logical number no open connection uses.
uint32_t pro_FreeLogicalNumber();
void pro_ResetSwitches();

// --- translation (pro_escape.cpp) ---
ErrorCode pro_Translate(StmtText* record, const char* sql);
// The translation into a string (DRV_NativeSql, tests).
ErrorCode pro_TranslateText(const char* sql, std::string& out);
ErrorCode pro_RewriteEscapes(MemPool* pool, const char* text, StmtText* record);
// ESC_Classify (a query without FROM is the runtime's to judge), then the ALTER TABLE forms.
ErrorCode pro_Classify(StmtText* record);
// 0 when it changed text (quoted TRUE/FALSE bared), else 68.
ErrorCode pro_FixLogicals(std::string& text);
extern const std::span<const NameMapRow> kProScalarFunctions;
extern const std::span<const NameMapRow> kProConversions;

// --- statements (pro_stmt.cpp) ---
void pro_CloseResult(void* record);
void pro_ResetStatement(void* record);
ErrorCode pro_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode pro_Execute(CursorHandle cursor);
ErrorCode pro_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode pro_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode pro_FreeCursor(CursorHandle cursor);
// The description of one runtime descriptor entry.
void pro_BuildColDesc(ColumnDescriptor* d, const sim::pro::DescEntry& e);
// The runtime type code of a cell kind and its output buffer bytes; false for none.
bool pro_CellTypeCode(int32_t cellKind, uint32_t length, int16_t* code, uint32_t* bytes);
// The name corrections of a select list (array fields f@1, ...).
void pro_FixNames(const char* text, ColumnDescriptor* d, uint16_t count);
// Runs a catalog query on the cursor (translated, row callback set, opened).
ErrorCode pro_RunCatalogQuery(ProCursor* c, const std::string& sql, ProRowCallback callback);
// Retypes result column i: 4 integer, 5 small integer, 12 text of 1.
void pro_SetColType(ProCursor* c, uint16_t column, int32_t sqlType);
void pro_NameColumns(ProCursor* c, std::span<const char* const> names);

// --- information (pro_info.cpp) ---
ErrorCode pro_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode pro_SetOption(Handle h, InfoId id, const void* value);
extern const TypeInfoTable kProTypeInfo;
extern const std::span<const OpTableEntry> kProOpTable;
extern const std::span<const OptionValueMap> kProOptionMap;

// --- catalog (pro_catalog.cpp) ---
// The display width of a format and, for numbers, its digit count.
struct ProFormatWidth {
  int32_t width;
  int32_t digits;
};
ProFormatWidth pro_FormatWidth(std::string_view format, int32_t progressType);
// A catalog pattern in can-do form: kind 0 plain name, 1 pattern or list, 2 everything.
int pro_CanDoPattern(const char* argument, std::string& pattern);
// The catalog slots 25 to 34, from the driver's catalog table.
void pro_FillCatalog(DriverOps* ops);

// Whether a table-type list of SQLTables asks for kind type (TABLE, VIEW, ...): a null or
// blank list asks for every kind; otherwise an item equal to type, quoted or not, in any
// case. A list of kinds none of which is known lists nothing (pro_catalog.cpp).
bool pro_TypeListNames(const char* list, const std::string& type);

// --- TableView (pro_tableview.cpp) ---
// Parses the file's text; false (logged) on a parse error.
bool pro_ParseTableView(std::string_view text, ProTableView& out);
// Loads the connection's file when its data are absent; false when there are none.
bool pro_LoadTableView(ProConn* conn);
// The TableView's tables of the kinds the type list (args->pattern) names.
ErrorCode pro_TvTables(ProCursor* c, CatalogArgs4* args);
ErrorCode pro_TvColumns(ProCursor* c, CatalogArgs4* args);
ErrorCode pro_FetchTableView(ProCursor* c, uint16_t maximum, RowSet* rows);
// FROM-list names qualified by their TableView owners (TABLEVIEW_QUALIFIER).
std::string pro_QualifyTables(ProConn* conn, const std::string& text);
// Whether an argument matches an entry value (null or empty arguments match everything).
bool pro_TvMatch(const char* argument, const std::string& value);
void pro_ResetTableViewSwitch();

}  // namespace vtr
