// escape.h - the escape-clause translation core: statement text records, classification,
// and the two lookups every driver's rewriter uses (prefix ESC_).
//
// Before a driver prepares a statement (or answers DRV_NativeSql) the text passes through
// ESC_Translate: the client's text is kept, the driver's own rewriter writes the database's
// dialect, and ESC_Classify sorts the result into query / change / other with its select-list
// item count. What each escape becomes is the rewriter's business.
//
// Invariants:
// - Keywords (SELECT, FROM, INSERT, ...) and name-table entries compare with ASCII case
//   folding only, never through the locale; every name table is sorted under that fold.
// - Classification changes nothing inside a quoted string: the FROM it looks for is the first
//   one at parenthesis depth 0 outside quotes.
// - After a successful ESC_Translate, paramCount <= 65535 and selectCount <= 32767: longer
//   texts answer 68 ("37000"), so drivers can size arrays by them.
// - clientText, nativeText and markerOffsets come from the non-exiting allocator
//   (ut_TryStrDup, ut_TryCalloc / ut_Free); ESC_FreeText releases them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/sqlstate.h"
#include "util/mpl.h"

namespace vtr {

// StmtText kind.
enum : int16_t { STMT_QUERY = 1, STMT_CHANGE = 2, STMT_OTHER = 3 };
// StmtText flags.
enum : uint16_t { STMT_ASTERISK = 1, STMT_MARKERS = 2, STMT_CALL = 4 };

inline constexpr uint32_t kMaxParamMarkers = 65535;
inline constexpr int32_t kMaxSelectItems = 32767;

// A statement's text record, kept in every cursor record (the cursor prefix embeds it).
struct StmtText {
  char* clientText;     // the client's text without its leading white space
  char* nativeText;     // the text in the database's dialect
  int16_t selectCount;  // for a query: items in the select list
  uint16_t extraCount;  // the driver's own count
  uint32_t paramCount;  // parameter markers (the rewriter counts; at most kMaxParamMarkers)
  int16_t kind;         // STMT_QUERY, STMT_CHANGE, STMT_OTHER (0 before classification)
  uint16_t flags;       // STMT_ASTERISK, STMT_MARKERS, STMT_CALL
  // Where the rewriter's markers stand in nativeText (ascending byte offsets, from
  // ut_TryCalloc; null when there are none): builders put values there and nowhere else.
  uint32_t* markerOffsets;
  uint32_t markerCount;
};

// A driver's rewriter: writes the translation of text into the pool's object (no terminating
// zero needed) and sets record->paramCount and the STMT_MARKERS / STMT_CALL flags. Answers 0
// or an ErrorCode.
using EscRewriteFn = ErrorCode (*)(MemPool* pool, const char* text, StmtText* record);
// A driver's classification of nativeText (kind, counts, flag bit 0); ESC_Classify unless
// the driver brings its own. Answers 0 or an ErrorCode.
using EscClassifyFn = ErrorCode (*)(StmtText* record);

// One row of a driver's scalar-function map or conversion map. In a template the first "%"
// marks where the argument goes.
struct NameMapRow {
  const char* name;
  const char* tmpl;
};

// Frees the record's previous texts; clientText = a copy of sql after its leading white space;
// nativeText = the rewriter's output (a copy of clientText when rewrite is null); then
// ESC_Classify, whose answer is returned. 21 for a null record or sql, 16 on no memory (both
// texts then null), the rewriter's own failure (texts freed), 68 for more than 65535 markers.
// classify replaces ESC_Classify when given.
ErrorCode ESC_Translate(StmtText* record, const char* sql, EscRewriteFn rewrite,
                        EscClassifyFn classify = nullptr);
// The same without the rewriter (statement option no-scan, catalog SQL): nativeText is a
// second copy of clientText; paramCount 0 and flag bits 1 and 2 clear.
ErrorCode ESC_Keep(StmtText* record, const char* sql, EscClassifyFn classify = nullptr);
// On nativeText: sets kind, selectCount and flag bit 0. A query without a FROM at depth 0
// outside quotes answers 68, as does a select list of more than 32767 items; a null record or
// text 21. The blank or control character before that FROM becomes a blank.
ErrorCode ESC_Classify(StmtText* record);
// Frees both texts and the marker offsets and sets them to null (null record ignored).
void ESC_FreeText(StmtText* record);
// True when a marker of the rewriter's begins at offset of nativeText.
bool ESC_IsMarkerAt(const StmtText* record, size_t offset);

// Binary search of rows 0..rowCount-1 (sorted under ASCII case folding) for name; the row's
// template or null. Never reads outside the table.
const char* ESC_Lookup(const NameMapRow* table, size_t rowCount, const char* name);
// True when every name is strictly greater than the one before under ASCII case folding.
bool ESC_TableSorted(const NameMapRow* table, size_t rowCount);

// Writes to the pool's object the conversion of value to the SQL type typeName through the
// driver's conversion map: template before "%", value, rest of the template; a template
// without "%" alone; an unknown type writes value unchanged. Answers 1.
int ESC_Convert(MemPool* pool, const char* value, const char* typeName, const NameMapRow* map,
                size_t mapCount);
// The same into a string; value may hold any byte (the walk's markers among them).
void ESC_ConvertTo(std::string& out, std::string_view value, const char* typeName,
                   const NameMapRow* map, size_t mapCount);

// Refuses an escape function the driver's map does not hold: logs it, records the text
// "Unknown escape function NAME" as this thread's refusal and answers 68 ("37000").
// ESC_Translate clears the refusal when it starts.
ErrorCode ESC_RefuseFunction(std::string_view name);
// The text recorded by ESC_RefuseFunction during the last ESC_Translate on this thread, or
// null when that translation refused no function (for the driver to post with its 37000).
const char* ESC_Refusal();

// True when text begins with keyword (ASCII case folding) followed by a blank, a control
// character or the end; *after (optional) receives the position after the keyword.
bool ESC_MatchKeyword(const char* text, const char* keyword, const char** after = nullptr);

}  // namespace vtr
