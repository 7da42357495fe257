// ops.h - the driver operation table DriverOps and the records its slots take (prefixes
// DRV_, INFO_).
//
// DriverOps is the seam through which every database call passes: 38 function pointers in
// a fixed order (DriverSlot gives the index). A driver fills slots 0 to 35 and leaves 36
// and 37 null; the cursor layer supplies them. A null slot means "not capable". Each slot
// answers an ErrorCode (0 success); 21 ("S1009") for a handle that is not in the driver's
// table of that kind, before anything else. Texts are zero-terminated; out arguments are
// written through; what a callee allocates and hands out is freed by the caller.
//
// Ownership rules that every driver keeps:
// - SetParams takes the heap RowSet it is handed (null: none): from the call on it is the
//   callee's on every return path, refusals included, and the callee frees it with
//   RS_Destroy when it is done with it (a driver keeps it as the statement's values until
//   the next SetParams or the cursor's free; the cursor layer keeps a copy of its own for a
//   keyset-driven statement and hands the RowSet on; the remote driver frees it once the
//   values are sent). The caller never touches it after the call, so a RowSet crosses each
//   tier without a copy.
// - Connect: the callee may rewrite text fields of params only with DRV_ReplaceText (a
//   fresh allocation of the record allocator, the old text freed), never with a static or
//   driver-owned pointer. The password is never logged or traced.
// - Disconnect frees the connection's remaining cursors first, through the engine the
//   driver was installed with (DRV_FreeConnectionCursors).
// - GetOpTable hands out the driver's static entries, not a copy.
//
// Kind-2 (integer) InfoId values are int32_t in the buffer's first four bytes, read and
// written with memcpy (INFO_GetInt / INFO_PutInt), never as long.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "driver/handles.h"
#include "driver/rowset.h"
#include "driver/sqlstate.h"

namespace vtr {

struct MessageList;

// --- InfoId: level (bits 28-31), kind (24-27), class (16-23), item (0-15) ---
using InfoId = uint32_t;
enum : uint32_t { INFO_LEVEL_ENV = 1, INFO_LEVEL_CONN = 2, INFO_LEVEL_STMT = 3 };
enum : uint32_t { INFO_KIND_TEXT = 1, INFO_KIND_INT = 2 };
enum : uint32_t { INFO_CLASS_AGENT = 1, INFO_CLASS_OPTION = 3, INFO_CLASS_ODBC = 4 };
constexpr InfoId INFO_Make(uint32_t level, uint32_t kind, uint32_t cls, uint32_t item) {
  return (level << 28) | ((kind & 0xF) << 24) | ((cls & 0xFF) << 16) | (item & 0xFFFF);
}
constexpr uint32_t INFO_Level(InfoId id) {
  return id >> 28;
}
constexpr uint32_t INFO_Kind(InfoId id) {
  return (id >> 24) & 0xF;
}
constexpr uint32_t INFO_Class(InfoId id) {
  return (id >> 16) & 0xFF;
}
constexpr uint32_t INFO_Item(InfoId id) {
  return id & 0xFFFF;
}

// Agent attributes (connection, integer), asked once per connection.
inline constexpr InfoId INFO_ATTR_DRIVER = 0x22010001;         // driver's own; nobody reads it
inline constexpr InfoId INFO_ATTR_BIND_REQUIRED = 0x22010002;  // DRV_BindParams before execute
inline constexpr InfoId INFO_ATTR_MORE_RESULTS = 0x22010003;
inline constexpr InfoId INFO_ATTR_WIDEN_CHAR_PARAMS = 0x22010004;  // fixed char params + 1
inline constexpr InfoId INFO_ATTR_OUTPUT_ON_DEMAND = 0x22010005;
inline constexpr InfoId INFO_ATTR_SCROLLABLE = 0x22010006;
inline constexpr InfoId INFO_ATTR_LOCK_BY_UPDATE = 0x22010007;  // lock by updating each row
// Where the agent's connections share one transaction: the number of its ends so far (any
// connection's commit, rollback or autocommit), so that a block read ahead on one connection
// is known to predate another's end. Drivers without a shared transaction do not answer it.
inline constexpr InfoId INFO_ATTR_TRANSACTION_ENDS = 0x22010008;
// Connection options.
inline constexpr InfoId INFO_OPT_AUTOCOMMIT = 0x22030000;   // 1 on, 0 off
inline constexpr InfoId INFO_OPT_ACCESS_MODE = 0x22030001;  // nonzero read only
inline constexpr InfoId INFO_CURRENT_QUALIFIER = 0x2103006D;
// ODBC SQLGetInfo item n as text or as integer.
constexpr InfoId INFO_OdbcText(uint16_t item) {
  return 0x21040000u | item;
}
constexpr InfoId INFO_OdbcInt(uint16_t item) {
  return 0x22040000u | item;
}
// Statement level.
inline constexpr InfoId INFO_ROW_COUNT = 0x32010000;
constexpr InfoId INFO_StmtOption(uint16_t option) {
  return 0x32030000u | option;
}
inline constexpr InfoId INFO_STMT_MAX_ROWS = 0x32030001;
inline constexpr InfoId INFO_STMT_NOSCAN = 0x32030002;
inline constexpr InfoId INFO_STMT_MAX_LENGTH = 0x32030003;
inline constexpr InfoId INFO_STMT_CURSOR_TYPE = 0x32030006;
inline constexpr InfoId INFO_STMT_CONCURRENCY = 0x32030007;
inline constexpr InfoId INFO_STMT_KEYSET_SIZE = 0x32030008;
inline constexpr InfoId INFO_STMT_ROWSET_SIZE = 0x32030009;
inline constexpr InfoId INFO_STMT_SIMULATE_CURSOR = 0x3203000A;
inline constexpr InfoId INFO_STMT_RETRIEVE_DATA = 0x3203000B;
inline constexpr InfoId INFO_STMT_USE_BOOKMARKS = 0x3203000C;
inline constexpr InfoId INFO_STMT_GET_BOOKMARK = 0x3203000D;
inline constexpr InfoId INFO_STMT_ROW_NUMBER = 0x3203000E;

// Size of the GetInfo buffer the dispatcher passes: the largest length a slot can be told
// (the length argument is 16 bits), so whole long answers (a keyword list) fit. With the
// NUL the dispatcher forces into the last byte, a text keeps at most 65534 characters,
// which is also the most one protocol text (xdr_cstring) carries.
inline constexpr uint16_t kInfoBufferSize = 65535;

int32_t INFO_GetInt(const void* buffer);        // first four bytes, memcpy
void INFO_PutInt(void* buffer, int32_t value);  // first four bytes, memcpy

// InfoValue: kind 0 none, 1 text, 2 integer.
enum : int16_t { IV_NONE = 0, IV_TEXT = 1, IV_INT = 2 };
struct InfoValue {
  int16_t kind;
  char* text;       // kind 1 (owned by whoever built the record)
  int32_t integer;  // kind 2
};
// The value the dispatcher builds from a GetInfo answer: kind 1 the text in the buffer
// (not copied: text points into buffer), kind 2 the integer of its first four bytes,
// any other kind bits of id give kind 0.
InfoValue INFO_FromBuffer(InfoId id, char* buffer);

// --- argument records ---
struct AllocEnvArgs {
  char* serverOptions;
  char* serverType;  // the agent's rulebook section text
};

struct ConnectParams {
  char* host;
  char* serverOptions;
  char* serverType;
  char* database;
  char* dataSource;  // "Default" when the client has none
  char* options;
  int32_t readOnly;  // boolean
  char* user;
  char* password;         // never logged or traced
  uint16_t loginTimeout;  // 99 when the client has a login time-out, else 0
  char* protocol;
  uint16_t reserved;  // sent as 0
};

// Replaces a text field of a record decoded from the wire: frees the old text and stores a
// fresh copy from the record allocator (null text stores null). 16 on no memory (the old
// text stays).
ErrorCode DRV_ReplaceText(char** field, const char* text);

struct CatalogArgs3 {
  char* qualifier;
  char* owner;
  char* name;  // table or procedure
};
struct CatalogArgs4 {
  char* qualifier;
  char* owner;
  char* name;
  char* pattern;  // column pattern, or the table-type list of DDTables
};
struct CatalogArgs6 {
  char* pkQualifier;
  char* pkOwner;
  char* pkTable;
  char* fkQualifier;
  char* fkOwner;
  char* fkTable;
};
struct SpecialColumnsArgs {
  char* qualifier;
  char* owner;
  char* table;
  uint16_t identifierType;
  uint16_t scope;
  uint16_t nullable;
};
struct StatisticsArgs {
  char* qualifier;
  char* owner;
  char* table;
  uint16_t unique;
  uint16_t accuracy;
};

// Conversion-capability entries: {ODBC C type, a second value, mask: bit k = SQL type k,
// k 1..12}.
struct OpTableEntry {
  int32_t cType;
  int32_t value;
  uint32_t mask;
};
struct OpTable {
  uint16_t kind;  // set by the caller; only kind 1 is answered
  uint32_t count;
  const OpTableEntry* entries;  // the driver's static entries, not to be freed
};
inline constexpr uint16_t kOpTableKindConversions = 1;

// --- the table ---
enum class DriverSlot : int {
  GetInfo = 0,
  SetOption,
  GetErrors,
  AllocEnv,
  FreeEnv,
  Connect,
  Disconnect,
  Cursor,
  FreeCursor,
  GetCursorName,
  SetCursorName,
  Prepare,
  SetParams,
  Execute,
  Reserved,
  DescribeColumns,
  DescribeParams,
  NativeSql,
  BindParams,
  Fetch,
  CloseCursor,
  Commit,
  Rollback,
  GetOpTable,
  MoreResults,
  DDColumnPrivileges,
  DDColumns,
  DDForeignKeys,
  DDPrimaryKeys,
  DDProcedureColumns,
  DDProcedures,
  DDSpecialColumns,
  DDStatistics,
  DDTablePrivileges,
  DDTables,
  DDTypeInfo,
  ExtendedFetch,
  SetPos,
};
inline constexpr int kDriverSlots = 38;
// Name of a slot ("DRV_GetInfo" ...), "?" outside 0..37.
const char* DRV_SlotName(int slot);

// Buffer sizes the dispatcher passes.
inline constexpr uint16_t kCursorNameBufferSize = 64;
inline constexpr uint16_t kNativeSqlBufferSize = 4096;

struct DriverOps {
  /*  0 */ ErrorCode (*GetInfo)(Handle handle, InfoId id, void* buffer, uint16_t length,
                                uint16_t* outLength);
  /*  1 */ ErrorCode (*SetOption)(Handle handle, InfoId id, const void* value);
  /*  2 */ ErrorCode (*GetErrors)(Handle handle, MessageList* out);
  /*  3 */ ErrorCode (*AllocEnv)(const AllocEnvArgs* args, EnvHandle* out);
  /*  4 */ ErrorCode (*FreeEnv)(EnvHandle env);
  /*  5 */ ErrorCode (*Connect)(EnvHandle env, ConnectParams* params, ConnHandle* out);
  /*  6 */ ErrorCode (*Disconnect)(ConnHandle conn);
  /*  7 */ ErrorCode (*Cursor)(ConnHandle conn, CursorHandle* out);
  /*  8 */ ErrorCode (*FreeCursor)(CursorHandle cursor);
  /*  9 */ ErrorCode (*GetCursorName)(CursorHandle cursor, char* buffer, uint16_t length,
                                      uint16_t* outLength);
  /* 10 */ ErrorCode (*SetCursorName)(CursorHandle cursor, const char* name);
  /* 11 */ ErrorCode (*Prepare)(CursorHandle cursor, const char* sql);
  /* 12 */ ErrorCode (*SetParams)(CursorHandle cursor, RowSet* values);
  /* 13 */ ErrorCode (*Execute)(CursorHandle cursor);
  /* 14 */ ErrorCode (*Reserved)(CursorHandle cursor, uint16_t first, uint16_t second,
                                 uint16_t* value);
  /* 15 */ ErrorCode (*DescribeColumns)(CursorHandle cursor, uint16_t* count,
                                        ColumnDescriptor** descriptors);
  /* 16 */ ErrorCode (*DescribeParams)(CursorHandle cursor, uint16_t* count,
                                       ColumnDescriptor** descriptors);
  /* 17 */ ErrorCode (*NativeSql)(ConnHandle conn, const char* sql, char* buffer, uint16_t length,
                                  uint16_t* outLength);
  /* 18 */ ErrorCode (*BindParams)(CursorHandle cursor, uint16_t count,
                                   const ParamBinding* bindings);
  /* 19 */ ErrorCode (*Fetch)(CursorHandle cursor, uint16_t maximum, RowSet* rows);
  /* 20 */ ErrorCode (*CloseCursor)(CursorHandle cursor);
  /* 21 */ ErrorCode (*Commit)(ConnHandle conn);
  /* 22 */ ErrorCode (*Rollback)(ConnHandle conn);
  /* 23 */ ErrorCode (*GetOpTable)(ConnHandle conn, OpTable* table);
  /* 24 */ ErrorCode (*MoreResults)(CursorHandle cursor);
  /* 25 */ ErrorCode (*DDColumnPrivileges)(CursorHandle cursor, CatalogArgs4* args);
  /* 26 */ ErrorCode (*DDColumns)(CursorHandle cursor, CatalogArgs4* args);
  /* 27 */ ErrorCode (*DDForeignKeys)(CursorHandle cursor, CatalogArgs6* args);
  /* 28 */ ErrorCode (*DDPrimaryKeys)(CursorHandle cursor, CatalogArgs3* args);
  /* 29 */ ErrorCode (*DDProcedureColumns)(CursorHandle cursor, CatalogArgs4* args);
  /* 30 */ ErrorCode (*DDProcedures)(CursorHandle cursor, CatalogArgs3* args);
  /* 31 */ ErrorCode (*DDSpecialColumns)(CursorHandle cursor, SpecialColumnsArgs* args);
  /* 32 */ ErrorCode (*DDStatistics)(CursorHandle cursor, StatisticsArgs* args);
  /* 33 */ ErrorCode (*DDTablePrivileges)(CursorHandle cursor, CatalogArgs3* args);
  /* 34 */ ErrorCode (*DDTables)(CursorHandle cursor, CatalogArgs4* args);
  /* 35 */ ErrorCode (*DDTypeInfo)(CursorHandle cursor, int16_t sqlType);
  /* 36 */ ErrorCode (*ExtendedFetch)(CursorHandle cursor, FetchBlock** block, int32_t position,
                                      int32_t* rowsFetched, int32_t* rowCount);
  /* 37 */ ErrorCode (*SetPos)(CursorHandle cursor, int32_t row, uint16_t operation, uint16_t lock,
                               uint16_t** statuses, uint16_t* statusCount, RowSet* values,
                               uint16_t* columns, uint16_t columnCount);
};
static_assert(std::is_standard_layout_v<DriverOps>);
static_assert(sizeof(DriverOps) == kDriverSlots * sizeof(void (*)()), "38 slots, no padding");

// Slot n of a table as an untyped pointer (null when empty); for checks and tests.
void (*DRV_SlotAt(const DriverOps* ops, int slot))();

}  // namespace vtr
