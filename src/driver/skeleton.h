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
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The type a type-information request asks for: ODBC 3's date, time and timestamp codes (91,
// 92, 93), which the driver manager hands an ODBC 2 driver unchanged, are SQL_DATE, SQL_TIME
// and SQL_TIMESTAMP (9, 10, 11); any other code is itself.
int16_t SKL_TypeInfoRequest(int16_t sqlType);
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
// The catalog runner's last step (CAT_Run below runs a table's rows): expands tpl with args
// (TPL_Expand into a memory pool), prepares the text with the driver's prepare
// (SKL_PREPARE_NATIVE) and, when that succeeds, executes it; answers the first failure or 0.
// A refused argument answers 21 and posts it on the cursor.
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

// --- catalog tables: a driver's catalog operations (slots 25 to 34) as data ---
//
// A driver writes its catalog as one constexpr CatTable<Hook> and lets CatalogOps fill the
// slots from it (slot 35, type information, stays DRV_DDTypeInfo of SkeletonOps):
//
//   constexpr CatRow<MyHook> kRows[] = {
//       {.slot = DriverSlot::DDPrimaryKeys,
//        .queries = {{.sql = CAT_Sql(kPrimaryKeys),           // a readable template
//                     .args = {CAT_Field(2, Upper), CAT_Field(3, Upper)},
//                     .columns = {CAT_Smallint(5)},
//                     .hook = KeysFixup}}},
//       {.slot = DriverSlot::DDTables,
//        .queries = {{...tables...}, {...qualifiers...}, {...owners...}, {...types...}},
//        .plan = CAT_PlanTableLists},                         // picks one of the queries
//   };
//   constexpr CatTable<MyHook> kCatalog{.traits = my_Traits, .rows = kRows, .stage = Stage};
//   static_assert(CAT_TableValid(kCatalog));
//   void my_FillCatalog(DriverOps* ops) { CatalogOps<kCatalog>::Fill(ops); }
//
// (or the table is declared extern in the driver's header, defined constexpr beside its
// rows, and the driver's ops file calls CatalogOps<kMyCatalog>::Fill itself.)
//
// One call of a slot runs its row (CAT_Run):
// 1. the cursor is looked up (21, not posted, when absent); a null argument record answers
//    21 (posted on the cursor when the table says postNullRecord) unless the row is
//    recordOptional, where its fields read as null;
// 2. the row's plan, when it has one, picks the query (CatCall::query, else the first) and
//    may build the template arguments itself (CatCall::args with argsBuilt); a code it
//    answers is the call's answer, posted or not as the plan chose (CAT_Refuse posts);
// 3. otherwise the query's args build the arguments: template argument n is args[n-1];
//    fields are numbered in the record's order (CatalogArgs3 qualifier 1, owner 2, name 3;
//    CatalogArgs4 pattern 4; CatalogArgs6 pk qualifier, owner, table 1-3, fk 4-6;
//    SpecialColumnsArgs and StatisticsArgs texts 1-3 and numbers identifierType, scope,
//    nullable / unique, accuracy 1-3);
// 4. the table's stage hook sees CatStage::Before; the row's run function, when it has
//    one, answers the call in place of SQL, else the table's runQuery, when it has one,
//    answers it from the chosen query; else the query's template (readable, built
//    once by the driver, or composed per call) is expanded and run by CAT_ExecTemplate
//    (an empty or malformed template answers 15, "S1000", with nothing prepared);
// 5. on success the query's columns get their types (a column past the result, or past
//    the table's columnLimit, is left alone) and the stage hook sees CatStage::Ran with
//    the query (its hook and hookState are the driver's to install); on failure it sees
//    CatStage::Failed and the code is answered.
// What a row cannot say goes into a named function: a plan (a choice among templates, work
// before the SQL), an argument's map or make function, a composed template, a run
// function. Keep those to what the driver truly needs.
inline constexpr int kCatArgs = 8;      // template arguments of one query
inline constexpr int kCatColumns = 16;  // result columns one query retypes
inline constexpr int kCatQueries = 6;   // queries of one row
inline constexpr int kCatTexts = 6;     // text fields of the largest record
inline constexpr int kCatNumbers = 3;   // number fields of the largest record

// A catalog record's fields by position (step 3 above); present false for a null record.
struct CatRecord {
  bool present = false;
  const char* text[kCatTexts] = {};
  uint16_t number[kCatNumbers] = {};
};
CatRecord CAT_Record(const CatalogArgs3* a);
CatRecord CAT_Record(const CatalogArgs4* a);
CatRecord CAT_Record(const CatalogArgs6* a);
CatRecord CAT_Record(const SpecialColumnsArgs* a);
CatRecord CAT_Record(const StatisticsArgs* a);

// One catalog call while it runs.
struct CatCall {
  const DriverTraits* traits = nullptr;
  CursorHandle cursor = 0;
  void* record = nullptr;  // the driver's cursor record
  DriverSlot slot = DriverSlot::DDTables;
  CatRecord fields;
  size_t query = 0;          // the query to run (a plan sets it)
  std::vector<TplArg> args;  // the template arguments
  bool argsBuilt = false;    // a plan built args: the query's mapping is skipped

  // Text field n (from 1); null outside 1..kCatTexts and for a null field.
  const char* Text(int n) const { return n >= 1 && n <= kCatTexts ? fields.text[n - 1] : nullptr; }
  // Number field n (from 1); 0 outside 1..kCatNumbers.
  uint16_t Number(int n) const { return n >= 1 && n <= kCatNumbers ? fields.number[n - 1] : 0; }
};

// How a query's template argument is made.
enum class CatArgKind : uint8_t {
  End,       // no argument: the list ends here
  Null,      // a null argument
  Text,      // the constant text
  Prebuilt,  // the constant text, pre-built SQL (may stand outside a literal)
  Field,     // text field n, through map (null: TplArg::Of)
  NumberIs,  // the text when number field n equals value, else otherwise (null: "")
  Make,      // make(call)
};
using CatMapFn = TplArg (*)(const char* text);
using CatMakeFn = TplArg (*)(const CatCall& call);
struct CatArg {
  CatArgKind kind = CatArgKind::End;
  uint8_t n = 0;
  uint16_t value = 0;
  const char* text = nullptr;
  CatMapFn map = nullptr;
  CatMakeFn make = nullptr;
  const char* otherwise = nullptr;  // NumberIs
};
constexpr CatArg CAT_Null() {
  return {CatArgKind::Null};
}
constexpr CatArg CAT_Text(const char* text) {
  return {CatArgKind::Text, 0, 0, text};
}
constexpr CatArg CAT_Prebuilt(const char* sql) {
  return {CatArgKind::Prebuilt, 0, 0, sql};
}
constexpr CatArg CAT_Field(uint8_t n, CatMapFn map = nullptr) {
  return {CatArgKind::Field, n, 0, nullptr, map};
}
constexpr CatArg CAT_NumberIs(uint8_t n, uint16_t value, const char* text,
                              const char* otherwise = nullptr) {
  return {CatArgKind::NumberIs, n, value, text, nullptr, nullptr, otherwise};
}
constexpr CatArg CAT_Make(CatMakeFn make) {
  return {CatArgKind::Make, 0, 0, nullptr, nullptr, make};
}

// The type a result column (from 1; 0 ends the list) is given: SQL type, storage type and,
// for the text forms, the width (also its precision and display size). Every retyped
// column reads nullable 2 (unknown) and scale 0.
struct CatColumn {
  uint16_t column = 0;
  int16_t sqlType = 0;
  uint8_t storage = 0;
  uint32_t width = 0;
};
constexpr CatColumn CAT_Integer(uint16_t column) {  // 4: precision 10, display size 11
  return {column, 4, CT_INTEGER, 4};
}
constexpr CatColumn CAT_Smallint(uint16_t column) {  // 5: precision 5, display size 6
  return {column, 5, CT_SMALLINT, 2};
}
constexpr CatColumn CAT_TextColumn(uint16_t column, int16_t sqlType, uint8_t storage,
                                   uint32_t width) {
  return {column, sqlType, storage, width};
}

// Where a query's template comes from: a readable text (TPL_Build at each call), a built
// template the driver keeps (built(), made once), or one composed for the call.
using CatComposeFn = ErrorCode (*)(CatCall& call, std::string* tpl);
// (made by CAT_Sql, CAT_Built or CAT_Compose: a function's address compared with null is not
// a constant expression in the sanitizer builds, so the table check reads given instead.)
struct CatSql {
  const char* readable = nullptr;
  std::string_view (*built)() = nullptr;
  CatComposeFn compose = nullptr;
  bool given = false;
  constexpr bool Given() const { return given || readable != nullptr; }
};
constexpr CatSql CAT_Sql(const char* readable) {
  return {readable, nullptr, nullptr, true};
}
constexpr CatSql CAT_Built(std::string_view (*built)()) {
  return {nullptr, built, nullptr, true};
}
constexpr CatSql CAT_Compose(CatComposeFn compose) {
  return {nullptr, nullptr, compose, true};
}

// One query: its template, arguments, column types and what the driver attaches to the
// cursor (Hook: a post-fetch function, a result shape... with hookState beside it).
template <class Hook>
struct CatQuery {
  CatSql sql;
  CatArg args[kCatArgs] = {};
  CatColumn columns[kCatColumns] = {};
  Hook hook{};
  int32_t hookState = 0;
};

// A plan picks the query and may build the arguments (see step 2); a run function answers
// the call without a template (its arguments, mapped, are in call.args).
using CatPlanFn = ErrorCode (*)(CatCall& call);
using CatRunFn = ErrorCode (*)(CatCall& call);

// One catalog slot. Its queries are the first one and every following one with a template.
template <class Hook>
struct CatRow {
  DriverSlot slot;
  CatQuery<Hook> queries[kCatQueries] = {};
  CatPlanFn plan = nullptr;
  CatRunFn run = nullptr;
  bool recordOptional = false;  // a null record runs, its fields null
};

enum class CatStage : uint8_t { Before, Ran, Failed };

template <class Hook>
struct CatTable {
  const DriverTraits& (*traits)();
  std::span<const CatRow<Hook>> rows;
  // The driver's part around a query (null: none): Before the template runs, Ran after it
  // succeeded and the columns were typed, Failed after it failed.
  void (*stage)(void* cursorRecord, const CatQuery<Hook>& query, CatStage stage) = nullptr;
  // How many result columns may be retyped (null: the skeleton's result count).
  uint16_t (*columnLimit)(void* cursorRecord) = nullptr;
  bool postNullRecord = false;  // a null argument record is posted as well as answered
  // The driver's own run of the query chosen, in place of its template, for every row
  // without a run function (null: none): for a driver whose catalog is not SQL through its
  // prepare and execute, or whose query texts are its own to run.
  ErrorCode (*runQuery)(CatCall& call, const CatQuery<Hook>& query) = nullptr;
};

// The text and number fields a slot's record has.
constexpr int CAT_TextFields(DriverSlot slot) {
  switch (slot) {
    case DriverSlot::DDForeignKeys:
      return 6;
    case DriverSlot::DDColumnPrivileges:
    case DriverSlot::DDColumns:
    case DriverSlot::DDProcedureColumns:
    case DriverSlot::DDTables:
      return 4;
    default:
      return 3;
  }
}
constexpr int CAT_NumberFields(DriverSlot slot) {
  return slot == DriverSlot::DDSpecialColumns ? 3 : slot == DriverSlot::DDStatistics ? 2 : 0;
}

template <class Hook>
constexpr size_t CAT_QueryCount(const CatRow<Hook>& row) {
  size_t n = 1;
  while (n < kCatQueries && row.queries[n].sql.Given()) ++n;
  return n;
}

// For static_assert: every row's slot is a catalog slot 25..34 and no slot comes twice; a
// query has a template unless the row or the table runs it; arguments and columns are
// contiguous lists, fields within the slot's record, columns from 1.
template <class Hook>
constexpr bool CAT_TableValid(const CatTable<Hook>& table) {
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const CatRow<Hook>& row = table.rows[i];
    const int slot = static_cast<int>(row.slot);
    if (slot < static_cast<int>(DriverSlot::DDColumnPrivileges) ||
        slot > static_cast<int>(DriverSlot::DDTables))
      return false;
    for (size_t j = 0; j < i; ++j)
      if (table.rows[j].slot == row.slot) return false;
    if (!row.queries[0].sql.Given() && row.run == nullptr && table.runQuery == nullptr)
      return false;
    for (size_t q = 0; q < CAT_QueryCount(row); ++q) {
      bool ended = false;
      for (const CatArg& a : row.queries[q].args) {
        if (a.kind == CatArgKind::End) {
          ended = true;
          continue;
        }
        if (ended) return false;
        if (a.kind == CatArgKind::Field && (a.n < 1 || a.n > CAT_TextFields(row.slot)))
          return false;
        if (a.kind == CatArgKind::NumberIs && (a.n < 1 || a.n > CAT_NumberFields(row.slot)))
          return false;
      }
      ended = false;
      for (const CatColumn& c : row.queries[q].columns) {
        if (c.column == 0) {
          ended = true;
        } else if (ended) {
          return false;
        }
      }
    }
  }
  return true;
}

// The runner's steps that do not depend on the hook type (CAT_Run calls them in turn).
// Step 1: fills call and answers 0, or the refusal.
ErrorCode CAT_Begin(const DriverTraits& t, CursorHandle cursor, const CatRecord& record,
                    DriverSlot slot, bool recordOptional, bool postNullRecord, CatCall* call);
// Step 3: template argument n from args[n-1] (up to the first End) into call->args.
void CAT_MapArgs(CatCall* call, std::span<const CatArg> args);
// Step 4: the template from sql expanded with call->args and run.
ErrorCode CAT_RunSql(CatCall* call, const CatSql& sql);
// Step 5: the column types; limit: how many columns may be retyped (UINT16_MAX: the
// skeleton's result count).
void CAT_SetColumns(const DriverTraits& t, void* cursorRecord, std::span<const CatColumn> columns,
                    uint16_t limit);
// Posts code on the call's cursor and answers it (for plans that refuse a call).
ErrorCode CAT_Refuse(const CatCall& call, ErrorCode code);
// A plan for DDTables rows whose queries are, in order, the tables, the qualifier list,
// the owner list and the table-type list: CAT_PatternMask chooses the list.
ErrorCode CAT_PlanTableLists(CatCall& call);

// Runs the table's row of slot (see above); 43 ("S1C00") when the table has none.
template <class Hook>
ErrorCode CAT_Run(const CatTable<Hook>& table, DriverSlot slot, CursorHandle cursor,
                  const CatRecord& record) {
  const CatRow<Hook>* row = nullptr;
  for (const CatRow<Hook>& r : table.rows)
    if (r.slot == slot) row = &r;
  const DriverTraits& t = table.traits();
  if (row == nullptr) return ERR_S1C00;
  CatCall call;
  ErrorCode rc =
      CAT_Begin(t, cursor, record, slot, row->recordOptional, table.postNullRecord, &call);
  if (rc != ERR_SUCCESS) return rc;
  if (row->plan != nullptr) {
    rc = row->plan(call);
    if (rc != ERR_SUCCESS) return rc;
  }
  if (call.query >= CAT_QueryCount(*row)) return ERR_S1000;
  const CatQuery<Hook>& query = row->queries[call.query];
  if (!call.argsBuilt) CAT_MapArgs(&call, query.args);
  if (table.stage != nullptr) table.stage(call.record, query, CatStage::Before);
  if (row->run != nullptr)
    rc = row->run(call);
  else if (table.runQuery != nullptr)
    rc = table.runQuery(call, query);
  else
    rc = CAT_RunSql(&call, query.sql);
  if (rc == ERR_SUCCESS) {
    void* again = HT_Lookup(t.cursors, cursor);
    if (again == nullptr) return ERR_S1009;
    CAT_SetColumns(t, again, query.columns,
                   table.columnLimit != nullptr ? table.columnLimit(again) : UINT16_MAX);
    if (table.stage != nullptr) table.stage(again, query, CatStage::Ran);
  } else if (table.stage != nullptr) {
    table.stage(call.record, query, CatStage::Failed);
  }
  return rc;
}

// The catalog slots of one driver from its table: Fill sets the slot of every row and
// leaves the others as they are.
template <const auto& T>
struct CatalogOps {
  // The slot of S: the record's fields and the table's row of S.
  template <DriverSlot S, class Args>
  static ErrorCode Slot(CursorHandle cursor, Args* args) {
    return CAT_Run(T, S, cursor, CAT_Record(args));
  }
  template <DriverSlot S, class Args>
  static void Put(ErrorCode (*&slot)(CursorHandle, Args*), DriverSlot row) {
    if (row == S) slot = Slot<S, Args>;
  }

  static void Fill(DriverOps* ops) {
    for (const auto& row : T.rows) {
      Put<DriverSlot::DDColumnPrivileges>(ops->DDColumnPrivileges, row.slot);
      Put<DriverSlot::DDColumns>(ops->DDColumns, row.slot);
      Put<DriverSlot::DDForeignKeys>(ops->DDForeignKeys, row.slot);
      Put<DriverSlot::DDPrimaryKeys>(ops->DDPrimaryKeys, row.slot);
      Put<DriverSlot::DDProcedureColumns>(ops->DDProcedureColumns, row.slot);
      Put<DriverSlot::DDProcedures>(ops->DDProcedures, row.slot);
      Put<DriverSlot::DDSpecialColumns>(ops->DDSpecialColumns, row.slot);
      Put<DriverSlot::DDStatistics>(ops->DDStatistics, row.slot);
      Put<DriverSlot::DDTablePrivileges>(ops->DDTablePrivileges, row.slot);
      Put<DriverSlot::DDTables>(ops->DDTables, row.slot);
    }
  }
};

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
