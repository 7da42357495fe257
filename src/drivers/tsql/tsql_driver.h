// tsql_driver.h - what the SQL Server and Sybase drivers share beyond the escape rewriting:
// the parameter-text builder, the kept parameter bindings, the message rules, the
// type-information rows with zeros as NULL, the row limit counted at fetch, the text-size
// rule, the making of a result's descriptions and the description of the date types
// (prefix syb_).
//
// Both drivers send statements as text. A prepared text holds a marker byte at each offset the
// rewriter recorded (StmtText::markerOffsets); syb_BuildParamText replaces exactly those bytes
// by the values of row 0 of the parameter RowSet written as Transact-SQL literals, and no other
// byte of the text.
//
// Invariants:
// - No value changes the statement's shape: texts are quoted with apostrophes doubled unless
//   they are plain numbers; a number is never written in a form the server reads differently
//   (no fixed "%f" that turns 1e-7 into 0, no width from the client, no NaN or infinity).
// - A cell is read only inside its width: a length prefix beyond the cell answers 21.
// - Server and library messages are appended to the target list (never replacing the ones of
//   the same call); the operation that starts a new call clears the list.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "driver/errors.h"
#include "driver/escape.h"
#include "driver/ops.h"
#include "driver/options.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "driver/stmt_options.h"
#include "driver/typeinfo.h"
#include "drivers/tsql/tsql_escape.h"

namespace vtr {

// --- parameter texts ---
// Writes text (the rewritten statement) with each marker replaced by the next parameter of
// row 0 of params, described by bindings[i] when i < bindingCount (else as without a
// binding). Without markers a copy. 48 (07001) when params is null or has fewer columns than
// the text has markers; 43 for a storage type that has no literal; 58 (22003) for a NaN or an
// infinite float; 60 (22008) for a fraction above 999,999,999; 21 for a length prefix beyond
// its cell; 68 when an offset does not hold a marker; 16 on no memory.
ErrorCode syb_BuildParamText(const StmtText& text, const RowSet* params,
                             const ParamBinding* bindings, uint16_t bindingCount,
                             std::string* out);

// ODBC C types of unsigned values: the client sends them in the signed cell of their size,
// so the binding's C type says how a cell is read.
enum : int32_t { kSybCUnsignedLong = -18, kSybCUnsignedShort = -17, kSybCUnsignedTinyint = -28 };
// A date (CT_DATE), time (CT_TIME) or timestamp (CT_TIMESTAMP) cell as the server reads it:
// "yyyy/mm/dd", "hh:mm:ss" (a time of day, which the server stores on 1900-01-01) and
// "yyyy/mm/dd hh:mm:ss:mmm" (the fraction in milliseconds). 60 (22008) for a fraction above
// 999,999,999 or fields that name no real date and time; 43 for another storage type.
ErrorCode syb_DateTimeText(int32_t colType, const uint8_t* cell, std::string* out);

// --- parameter bindings kept by DRV_BindParams ---
struct SybBindings {
  ParamBinding* rows;  // owned (ut_TryCalloc), null for none
  uint16_t count;
};
// Replaces the kept rows by a copy of count rows (none for 0 or null rows). 16 on no memory
// (the old rows stay).
ErrorCode syb_KeepBindings(SybBindings* kept, uint16_t count, const ParamBinding* rows);
void syb_FreeBindings(SybBindings* kept);

// --- messages ---
// The longest message text a record keeps.
inline constexpr size_t kSybMessageText = 199;
// A database message: severity 0 is dropped; any other is appended to list (text cut at
// kSybMessageText, the native number, SQLSTATE S1000; a number 0 posts nothing); severities
// above 10 set *errorMark (when given). Answers true when the message was posted.
bool syb_PostServerMessage(ErrorList* list, int32_t* errorMark, int32_t number, int severity,
                           const char* text);
// A library error: error 10007 (the echo of a server error) is not posted; any other is
// appended as above and leaves *errorMark as it was.
bool syb_PostLibraryError(ErrorList* list, int32_t number, const char* text);

// --- type information (13 columns) ---
inline constexpr uint16_t kSybTypeInfoColumns = 13;
// TYPE_NAME VARCHAR(16), DATA_TYPE SMALLINT, PRECISION INTEGER, LITERAL_PREFIX and
// LITERAL_SUFFIX VARCHAR(2), CREATE_PARAMS VARCHAR(32), six SMALLINT flags, LOCAL_TYPE_NAME
// VARCHAR(16); native type -9999, nullable 0.
std::span<const ColumnDescriptor> syb_TypeInfoColumns();
// The cell setters of the type rows: a text (TI_NULL_TEXT or null: NULL) and an integer,
// where 0 stores NULL.
ErrorCode syb_SetTypeInfoText(RowSet* rows, uint16_t row, uint16_t column, const char* text);
ErrorCode syb_SetTypeInfoInt(RowSet* rows, uint16_t row, uint16_t column, int32_t value);
// Fills rows with up to maximum type rows chosen by TI_NextRow (none when 0 are asked).
ErrorCode syb_FetchTypeInfo(const TypeInfoTable& table, TypeInfoCursor* cursor,
                            uint16_t maximum, RowSet* rows);

// The eighteen type rows both servers share (smalldatetime before datetime for all types;
// decimal is SQL type 3), the nine OpTable rows and the cursor-type and concurrency map.
const TypeInfoTable& syb_TypeInfo();
std::span<const OpTableEntry> syb_OpTable();
std::span<const OptionValueMap> syb_OptionMap();

// --- the skeleton's traits ---
// A Transact-SQL driver's traits: the handle tables, skeleton environment and engine slot of
// its state (fields envs, conns, cursors, skeletonEnv, engine), its own statement routines,
// and the shared type rows, OpTable, option map, escapes and classification. The statement
// record (Cursor) keeps the skeleton's state in its field skel.
template <class Cursor>
SkelCursor* syb_CursorSkel(void* record) {
  return &static_cast<Cursor*>(record)->skel;
}
template <class Cursor, class State>
DriverTraits syb_DriverTraits(const char* product, State& st, void (*closeResult)(void*),
                              void (*resetStatement)(void*),
                              ErrorCode (*prepare)(CursorHandle, const char*, uint32_t),
                              ErrorCode (*execute)(CursorHandle)) {
  return DriverTraits{product,
                      &st.envs,
                      &st.conns,
                      &st.cursors,
                      &st.skeletonEnv,
                      closeResult,
                      resetStatement,
                      prepare,
                      execute,
                      &syb_CursorSkel<Cursor>,
                      syb_TypeInfo(),
                      syb_OpTable(),
                      syb_OptionMap(),
                      syb_RewriteEscapes,
                      kSybScalarFunctions,
                      kSybConversions,
                      SkelDescribe::ResultsOnly,
                      nullptr,
                      syb_Classify,
                      &st.engine};
}
// The prepare slot (2): the driver's prepare without flags.
template <ErrorCode (*Prepare)(CursorHandle, const char*, uint32_t)>
ErrorCode syb_PrepareSlot(CursorHandle cursor, const char* sql) {
  return Prepare(cursor, sql, 0);
}

// --- row limit counted at fetch (the server's own limit would stop changes too) ---
// The limit in force is OPT_RowLimit (driver/stmt_options.h).
// How many of asked rows a fetch may still read after delivered rows under limit.
uint16_t syb_RowsAllowed(uint32_t limit, uint32_t delivered, uint16_t asked);

// --- text size ---
// Long values are handed out whole up to kRsLongCellMax bytes; the server is asked for one
// byte more so that a longer value is seen, never cut silently.
inline constexpr uint32_t kSybTextSize = kRsLongCellMax + 1;
// "set textsize <kSybTextSize>".
std::string syb_TextSizeCommand();
// 0 for a long value of length bytes that fits a long cell, 19 (S1004) for a longer one
// (handed out cut to kRsLongCellMax).
ErrorCode syb_CheckLongValue(size_t length);

// --- result descriptions ---
// Describes column k (from 0) of the current result into *d: false when it cannot be.
using SybDescribeColumnFn = bool (*)(void* context, uint16_t column, ColumnDescriptor* d);
// Replaces the result descriptions of state by count new ones, each made by describe: 0
// (none for count 0 or below); 15 for more than 65535 columns or a column describe refuses;
// 16 on no memory. On an error the state holds no result descriptions.
ErrorCode syb_DescribeResult(SkelCursor* state, int64_t count, SybDescribeColumnFn describe,
                             void* context);
// Frees the result descriptions of state (count 0).
void syb_FreeResults(SkelCursor* state);
// The description of a datetime (small: smalldatetime) column: SQL type 11 TIMESTAMP in a
// timestamp cell (storage type 13, width 16). datetime: precision and display size 23 (the
// text yyyy-mm-dd hh:mm:ss.fff), scale 3; smalldatetime: precision 16 (yyyy-mm-dd hh:mm,
// all it holds), scale 0, display size 22.
void syb_DescribeDateTime(bool small, ColumnDescriptor* d);

}  // namespace vtr
