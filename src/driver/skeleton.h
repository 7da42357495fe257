// skeleton.h - the driver operations every driver shares, catalog templates and the contract
// each driver meets so that the shared code can call it (prefixes DRV_, CAT_, SKL_).
//
// A driver describes itself once in a DriverTraits object: its product name, its two hooks
// (closeResult, resetStatement), its own prepare and execute, its three handle
// tables, its type information, OpTable, option map, escape rewriter and name maps. The
// shared operations are ordinary functions over the traits; SkeletonOps<traits> turns them
// into DriverOps slots, so one program (or one test) can hold several drivers.
//
// Invariants:
// - Every operation first looks its handle up and answers 21 when it is absent.
// - The environment is one record per engine with a use count (DriverTraits::env); it is
//   freed by the last DRV_FreeEnv, and never while connections are open (22, "S1010").
// - Catalog SQL is expanded by TPL_Expand (arguments stay inside their literals) and
//   prepared without escape translation (SKL_PREPARE_NATIVE), in the database's own dialect.
// - A driver's cursor record begins with CursorPrefix; the skeleton's per-cursor state
//   (SkelCursor: result and parameter descriptions, type-information position, cursor
//   name, parameter values) lives in the record where the driver's cursorState hook finds
//   it. The record is zero-filled when made and SKL_FreeCursorState frees what the state
//   holds when the cursor goes.
// - Descriptions leave the skeleton only as deep copies (RS_CopyColDescs): the caller owns
//   the copy, the cursor keeps its own.
// - DRV_SetParams takes the RowSet it is handed on every return path, refusals included
//   (driver/ops.h): the cursor keeps it, never a copy.
// - A cursor registered by SKL_RegisterCursor carries the engine the driver was installed
//   with (*DriverTraits::engine) in its ScrollOptions.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/escape.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/options.h"
#include "driver/rowset.h"
#include "driver/template.h"
#include "driver/typeinfo.h"

namespace vtr {

// The environment record: its messages first, then the number of open connections, which
// the driver's connect and disconnect keep (SKL_ConnectionOpened / SKL_ConnectionClosed).
struct EnvRecord {
  ErrorList messages;
  int32_t connectionCount;
};

// The process-wide environment of one engine.
struct SkeletonEnv {
  EnvRecord* record;
  EnvHandle handle;
  int32_t useCount;
};

// Shared per-cursor state, inside every driver's cursor record.
struct SkelCursor {
  uint16_t resultCount;          // result column descriptions
  ColumnDescriptor* results;     // owned (RS_FreeColDescs)
  uint16_t paramDescCount;       // parameter descriptions
  ColumnDescriptor* paramDescs;  // owned
  TypeInfoCursor typeInfo;       // type-information mode and position
  char* cursorName;              // owned (ut_TryStrDup); null reads as ""
  RowSet* params;                // values of the last DRV_SetParams, owned (RS_Destroy)
};

// What DRV_DescribeColumns answers for a statement without result columns.
enum class SkelDescribe : uint8_t {
  ResultsOnly,          // count 0 and room for one zeroed descriptor
  ParamsWithoutResult,  // the parameter descriptions; nothing allocated when both are empty
};

// Flags of DriverTraits::prepare.
enum : uint32_t {
  SKL_PREPARE_NATIVE = 1,  // the text is in the database's dialect: no escape translation
};

struct DriverTraits {
  const char* product;  // "Oracle" (messages "[Oracle Server]...")
  HandleTable* environments;
  HandleTable* connections;
  HandleTable* cursors;
  SkeletonEnv* env;  // this engine's environment
  // closeResult: no open result, counts 0, type-information mode left.
  void (*closeResult)(void* cursorRecord);
  // resetStatement: closeResult, then the prepared state, descriptions, pending output
  // values and statement texts go; the parameter values stay.
  void (*resetStatement)(void* cursorRecord);
  // The driver's prepare (flags SKL_PREPARE_*) and execute.
  ErrorCode (*prepare)(CursorHandle cursor, const char* sql, uint32_t flags);
  ErrorCode (*execute)(CursorHandle cursor);
  SkelCursor* (*cursorState)(void* cursorRecord);
  TypeInfoTable typeInfo;
  std::span<const OpTableEntry> opTable;
  std::span<const OptionValueMap> options;
  EscRewriteFn rewrite;  // null: texts pass unchanged
  std::span<const NameMapRow> scalarFunctions;
  std::span<const NameMapRow> conversions;
  SkelDescribe describe = SkelDescribe::ResultsOnly;
  // The cursor record's message list; null: the one in its CursorPrefix.
  ErrorList* (*cursorMessages)(void* cursorRecord) = nullptr;
  // The driver's classification after the rewrite (null: ESC_Classify); the prepare and
  // DRV_NativeSql both translate through SKL_Translate, so they give the same text.
  EscClassifyFn classify = nullptr;
  // Where the driver keeps the engine it was installed with (its xxx_InitEngine stores
  // it); null, or a null engine there: none (a cursor's options are then taken as asked).
  DbEngine* const* engine = nullptr;
};

// --- shared operations (slots 3, 4, 9, 10, 12, 14, 15, 16, 17, 18, 20, 23, 24, 35) ---
ErrorCode DRV_AllocEnv(const DriverTraits& t, const AllocEnvArgs* args, EnvHandle* out);
ErrorCode DRV_FreeEnv(const DriverTraits& t, EnvHandle env);
ErrorCode DRV_CloseCursor(const DriverTraits& t, CursorHandle cursor);
ErrorCode DRV_Reserved(const DriverTraits& t, CursorHandle cursor, uint16_t first, uint16_t second,
                       uint16_t* value);
ErrorCode DRV_MoreResults(const DriverTraits& t, CursorHandle cursor);
ErrorCode DRV_BindParams(const DriverTraits& t, CursorHandle cursor, uint16_t count,
                         const ParamBinding* bindings);
ErrorCode DRV_GetOpTable(const DriverTraits& t, ConnHandle conn, OpTable* table);
ErrorCode DRV_NativeSql(const DriverTraits& t, ConnHandle conn, const char* sql, char* buffer,
                        uint16_t length, uint16_t* outLength);
ErrorCode DRV_DDTypeInfo(const DriverTraits& t, CursorHandle cursor, int16_t sqlType);
// Slot 9: the cursor name through ut_StrCopyOut, never past size; 19 (posted) when cut,
// 21 for a null buffer.
ErrorCode DRV_GetCursorName(const DriverTraits& t, CursorHandle cursor, char* buffer,
                            uint16_t size, uint16_t* outLength);
// Whether name may be a cursor name (a plain identifier): 34000 (posted) when not, 21 for a
// null name or an unknown cursor. DRV_SetCursorName checks with it; a driver that hands the
// name on to a data source checks with it first.
ErrorCode DRV_CheckCursorName(const DriverTraits& t, CursorHandle cursor, const char* name);
// Slot 10: the cursor keeps a copy of name and frees the one it held; 16 (posted) when the
// copy cannot be made (the old name stays), 21 for a null name.
ErrorCode DRV_SetCursorName(const DriverTraits& t, CursorHandle cursor, const char* name);
// Slot 12: the cursor's previous values are freed and values (null: none) kept; 21 (values
// freed) for an unknown cursor.
ErrorCode DRV_SetParams(const DriverTraits& t, CursorHandle cursor, RowSet* values);
// Slots 15 and 16: count and descriptors are cleared first (either may be null); with
// descriptors a deep copy of the result (15) or parameter (16) descriptions, room for at
// least one, 16 (posted) on no memory; then the count. Slot 15 follows t.describe.
ErrorCode DRV_DescribeColumns(const DriverTraits& t, CursorHandle cursor, uint16_t* count,
                              ColumnDescriptor** descriptors);
ErrorCode DRV_DescribeParams(const DriverTraits& t, CursorHandle cursor, uint16_t* count,
                             ColumnDescriptor** descriptors);

// The driver's DRV_Fetch in type-information mode: TI_BuildRowSet over the driver's rows.
ErrorCode SKL_FetchTypeInfo(const DriverTraits& t, void* cursorRecord, uint16_t maximum,
                            RowSet* rows);
// Frees the result and parameter descriptions of a cursor (for the traits' resetStatement).
void SKL_FreeDescriptions(SkelCursor* state);
// Frees everything the state holds (descriptions, cursor name, parameter values) and
// leaves it zero; the driver calls it when the cursor goes.
void SKL_FreeCursorState(SkelCursor* state);
// Registers a new cursor record of conn: names it "CN" and serial in upper-case
// hexadecimal, enters it in t.cursors and sets up its scroll state (CPX_InitScroll with
// the registered engine); *out is its handle. 16 ("S1001") when the name cannot be copied,
// HT_Alloc's code when the table refuses, 21 for a null record or out; on any failure *out
// is 0, nothing is registered or posted, and the record, without a name, stays the
// caller's to free.
ErrorCode SKL_RegisterCursor(const DriverTraits& t, ConnHandle conn, void* cursorRecord,
                             uint32_t serial, CursorHandle* out);
// Connection bookkeeping of the environment record (connect and disconnect call these).
EnvRecord* SKL_EnvRecord(const DriverTraits& t, EnvHandle env);
void SKL_ConnectionOpened(EnvRecord* env);
void SKL_ConnectionClosed(EnvRecord* env);
// Frees this engine's environment whatever its use count (tests, shutdown).
void SKL_ResetEnv(const DriverTraits& t);

// --- information answers and the scroll options every driver keeps alike ---
// An integer answer: its four bytes and outLength 4; 21 for a buffer under four bytes.
ErrorCode SKL_AnswerInt(void* buffer, uint16_t length, uint16_t* outLength, int32_t value);
// A text answer through ut_StrCopyOut; a cut text answers 19 ("S1004"), posted on list.
ErrorCode SKL_AnswerText(void* buffer, uint16_t length, uint16_t* outLength, const char* text,
                         ErrorList* list);
// The statement options the cursor layer keeps in the ScrollOptions (6 cursor type, 7
// concurrency, 8 keyset size, 9 rowset size, 10 simulate cursor, 11 retrieve data, 12 use
// bookmarks; 13 and 14 read 0): false for another option.
bool SKL_GetScrollOption(const ScrollOptions& scroll, uint32_t option, int32_t* value);
// Sets one of them: 6 and 7 negotiated through map (75 with the substitute stored), 8 kept
// 0 (75 for another value), 9 at most maxRowset (75 when cut; the rowset-size bits set); a
// refusal is posted on list. *handled false for another option (nothing done).
ErrorCode SKL_SetScrollOption(ScrollOptions& scroll, std::span<const OptionValueMap> map,
                              uint32_t option, int32_t value, int32_t maxRowset, ErrorList* list,
                              bool* handled);

// --- catalog routines ---
// Expands tpl with args (TPL_Expand into a memory pool), prepares the text with the driver's
// prepare (SKL_PREPARE_NATIVE) and, when that succeeds, executes it; answers the first
// failure or 0. A refused argument answers 21 and posts it on the cursor.
ErrorCode CAT_ExecTemplate(const DriverTraits& t, CursorHandle cursor, std::string_view tpl,
                           std::span<TplArg> args);
// DDTables: bit 0 qualifier is exactly "%", bit 1 owner, bit 2 name, bit 3 type list; then
// bit 0 stands only with owner and name empty, bit 1 only with qualifier and name empty, bit
// 3 only with qualifier, owner and name empty; a failed rule clears the whole mask.
enum : uint32_t { CAT_QUALIFIERS = 1, CAT_OWNERS = 2, CAT_NAMES = 4, CAT_TYPES = 8 };
uint32_t CAT_PatternMask(const char* qualifier, const char* owner, const char* name,
                         const char* typeList);
// True when the comma-separated table-type list names type (ASCII case ignored): each item
// is trimmed of blanks and of one pair of enclosing single quotes (and of the blanks inside
// them), so 'TABLE', TABLE and ' TABLE' all name TABLE. False for a null list.
bool CAT_TypeListed(const char* typeList, const char* type);
// One parameter description per marker of the prepared text (none when none): empty name,
// native -9999, SQL type 12, nullable 2, precision 255, scale 0, display size 255, storage
// type 17, width 0. 16 on no memory.
ErrorCode CAT_DefaultColDescs(const DriverTraits& t, void* cursorRecord);

// Escape translation with the driver's rewriter and classification.
inline ErrorCode SKL_Translate(const DriverTraits& t, StmtText* record, const char* sql) {
  return ESC_Translate(record, sql, t.rewrite, t.classify);
}

// --- the shared operations as DriverOps slots of one driver ---
template <const DriverTraits& T>
struct SkeletonOps {
  static ErrorCode AllocEnv(const AllocEnvArgs* a, EnvHandle* out) {
    return DRV_AllocEnv(T, a, out);
  }
  static ErrorCode FreeEnv(EnvHandle env) { return DRV_FreeEnv(T, env); }
  static ErrorCode Reserved(CursorHandle c, uint16_t f, uint16_t s, uint16_t* v) {
    return DRV_Reserved(T, c, f, s, v);
  }
  static ErrorCode NativeSql(ConnHandle c, const char* sql, char* b, uint16_t n, uint16_t* o) {
    return DRV_NativeSql(T, c, sql, b, n, o);
  }
  static ErrorCode BindParams(CursorHandle c, uint16_t n, const ParamBinding* b) {
    return DRV_BindParams(T, c, n, b);
  }
  static ErrorCode CloseCursor(CursorHandle c) { return DRV_CloseCursor(T, c); }
  static ErrorCode GetOpTable(ConnHandle c, OpTable* table) { return DRV_GetOpTable(T, c, table); }
  static ErrorCode MoreResults(CursorHandle c) { return DRV_MoreResults(T, c); }
  static ErrorCode DDTypeInfo(CursorHandle c, int16_t type) { return DRV_DDTypeInfo(T, c, type); }
  static ErrorCode GetCursorName(CursorHandle c, char* b, uint16_t n, uint16_t* o) {
    return DRV_GetCursorName(T, c, b, n, o);
  }
  static ErrorCode SetCursorName(CursorHandle c, const char* name) {
    return DRV_SetCursorName(T, c, name);
  }
  static ErrorCode SetParams(CursorHandle c, RowSet* values) { return DRV_SetParams(T, c, values); }
  static ErrorCode DescribeColumns(CursorHandle c, uint16_t* n, ColumnDescriptor** d) {
    return DRV_DescribeColumns(T, c, n, d);
  }
  static ErrorCode DescribeParams(CursorHandle c, uint16_t* n, ColumnDescriptor** d) {
    return DRV_DescribeParams(T, c, n, d);
  }

  // Puts the shared operations into ops; the driver fills the rest.
  static void Fill(DriverOps* ops) {
    ops->AllocEnv = AllocEnv;
    ops->FreeEnv = FreeEnv;
    ops->Reserved = Reserved;
    ops->NativeSql = NativeSql;
    ops->BindParams = BindParams;
    ops->CloseCursor = CloseCursor;
    ops->GetOpTable = GetOpTable;
    ops->MoreResults = MoreResults;
    ops->DDTypeInfo = DDTypeInfo;
    ops->GetCursorName = GetCursorName;
    ops->SetCursorName = SetCursorName;
    ops->SetParams = SetParams;
    ops->DescribeColumns = DescribeColumns;
    ops->DescribeParams = DescribeParams;
  }
};

}  // namespace vtr
