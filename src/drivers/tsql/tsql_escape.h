// tsql_escape.h - Transact-SQL rewriting of ODBC escapes, statement classification and the
// read-only check of the Transact-SQL drivers (prefix syb_).
//
// The SQL Server and Sybase drivers send statements as text, so before a statement is
// prepared ESC_Translate(record, sql, syb_RewriteEscapes, syb_Classify) turns its ODBC
// escapes into Transact-SQL on the shared walk (driver/escape_walk.h): scalar functions
// through kSybScalarFunctions, {fn CONVERT(v, SQL_type)} through kSybConversions, {d}, {t}
// and {ts} into quoted literals, {oj ...} into the *= / =* form with a WHERE of the statement
// joined to its condition, {call ...} and {?= call ...} into the procedure-call form, and
// {escape 'c'} into ESCAPE 'c'. Each "?" marker outside literals and comments becomes the
// byte 1, and its offset is recorded in the StmtText: the parameter-text builder replaces
// the bytes at those offsets and no other.
//
// Invariants:
// - Literals, [names] and comments (-- and nested /* */) are copied unchanged, also inside
//   escapes; bytes from 128 are copied as they are (the server judges them).
// - An unknown or incomplete escape, an escape, literal or comment still open at the end,
//   more than kEscMaxDepth open escapes or re-rewrite passes and more than kMaxParamMarkers
//   markers fail the whole text with 68 ("37000"): nothing is dropped silently. A function
//   name that is not in the map is passed through for the server to judge (WARNING).
// - Keywords and both map lookups fold ASCII only; both maps are sorted under that fold.
// - Date and time parts are read with overflow checks; a fraction of a second is a decimal
//   fraction, written as milliseconds. A {d}, {t} or {ts} that names no real date or time
//   (month 13, 30 February, hour 25, a five-digit year) answers 60 ("22008").
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/escape.h"

namespace vtr {

// StmtText flags of these drivers beside STMT_MARKERS (2) and STMT_CALL (4).
enum : uint16_t { SYB_RETURNS_VALUE = 8 };

extern const std::span<const NameMapRow> kSybScalarFunctions;  // 68 rows
extern const std::span<const NameMapRow> kSybConversions;      // 19 rows

// State of one text's rewrite that passes from clause to clause.
struct SybEscState {
  uint32_t join = 0;         // SYB_JOIN_* bits
  int whereDepth = 0;        // parentheses open where the statement's WHERE was joined
  uint16_t flags = 0;        // STMT_CALL, SYB_RETURNS_VALUE
  uint32_t resultMarkers = 0;  // "?=" markers counted as parameters but not in the text
};
enum : uint32_t { SYB_JOIN_WHERE = 1, SYB_JOIN_OPEN = 2 };

// The rewriter ESC_Translate calls (EscRewriteFn): the walk with this dialect; sets
// paramCount (markers of the text, plus the result marker of {?= call}), the marker offsets
// and flags. A call's result marker is dropped from the text: with SYB_RETURNS_VALUE it is
// parameter 1, and markerOffsets[k] is then parameter k + 2. 0, 68 as above, 16 on no memory.
ErrorCode syb_RewriteEscapes(MemPool* pool, const char* text, StmtText* record);

// Rewrites one complete escape clause (nested escapes rewritten already, markers as
// kEscMarker) into out; a clause rebuilt for another pass goes to again with walkAgain set.
ErrorCode syb_RewriteEscapeClause(std::string_view clause, SybEscState& state, std::string& out,
                                  std::string& again, bool& walkAgain);

// The three literal forms from the escape's argument ('...' or bare): 0, or 68 when a part
// is not a number or overflows, or text follows the literal.
ErrorCode syb_TimeLiteral(std::string& out, std::string_view arg);       // 'hh:mm:ss'
ErrorCode syb_DateLiteral(std::string& out, std::string_view arg);       // 'yyyy/mm/dd'
ErrorCode syb_TimestampLiteral(std::string& out, std::string_view arg);  // '... hh:mm:ss:mmm'

// The classifier ESC_Translate calls (EscClassifyFn): kind 1 for SELECT, 2 for INSERT,
// DELETE or UPDATE at the start, else 3; selectCount 0. The column definitions of CREATE
// TABLE and ALTER TABLE ... ADD get " null" where they say nothing of it, the marker offsets
// moved along. 0, or 16 on no memory.
ErrorCode syb_Classify(StmtText* record);

// For a read-only connection: 0 when the translated text is one query and nothing else under
// the batch rule of ROQ_CheckBatch, else 95 (IM916).
ErrorCode syb_CheckReadOnly(const StmtText* record);

// A catalog argument matched by LIKE: the ODBC-escaped wildcards "\_" and "\%" in the
// bracket form "[_]" and "[%]", "\\" a backslash, "[" as "[[]".
std::string syb_LikePattern(std::string_view pattern);

}  // namespace vtr
