// escape_walk.h - the walk every driver's escape rewriter runs on (prefix ESC_).
//
// ESC_Walk copies a client's statement text into the database's dialect. It knows the parts
// of a text that every dialect shares: quoted literals ('...' and "...", a doubled quote
// stays inside; optionally \' for a doubled quote; optionally [names]), comments ("--" to the end of the line and
// /* ... */, copied unchanged), parameter markers ("?" outside literals and comments) and
// ODBC escapes, in braces or in the comment form --(*vendor(...),product(...) ... *)--,
// nested up to kEscMaxDepth. What an escape becomes is the driver's: the walk hands each
// complete escape clause (its nested escapes rewritten already) to the dialect's Clause hook.
//
// Invariants:
// - The walk is iterative over the nesting of escapes; only a clause that a hook rebuilds and
//   asks to be walked once more starts a walk of its own, at most kEscMaxDepth deep. More
//   open escapes or passes, an escape, literal or block comment still open at the end, or
//   more than kMaxParamMarkers markers answer 68 ("37000"); nothing is read past the end.
// - While a text is rewritten each marker is the byte kEscMarker (a zero byte, which no
//   client text can hold); at the end each becomes the dialect's marker text, and the
//   offset of that text in the result is recorded in record->markerOffsets (ascending), so
//   builders substitute values there and nowhere else.
// - Bytes are tested as unsigned char; bytes from 128 are copied unchanged and count as
//   word characters; keywords fold ASCII only.
// - Outside literals and comments a line feed or carriage return becomes a line feed, any
//   other control character a blank.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/escape.h"

namespace vtr {

inline constexpr int kEscMaxDepth = 32;  // open escapes, and re-walk passes of one clause
inline constexpr char kEscMarker = '\0';

// A driver's part of the walk. One object serves one text (it may keep state across the
// clauses of that text, such as an outer join's open condition).
class EscDialect {
 public:
  virtual ~EscDialect() = default;

  // Rewrites one complete escape clause (the text between its delimiters, vendor(...) and
  // product(...) of the comment form skipped) into out. To have a rebuilt clause walked and
  // rewritten once more (it holds escapes again), store it in again and set walkAgain.
  // Answers 0 or the ErrorCode that fails the whole text.
  virtual ErrorCode Clause(std::string_view clause, bool longForm, std::string& out,
                           std::string& again, bool& walkAgain) = 0;
  // After an escape closed, at `at` of the text being walked: where the walk goes on. It may
  // consume what follows and write its replacement into out. parenDepth counts the
  // parentheses open there when the escape stood in the top-level text outside escapes,
  // else it is -1.
  virtual size_t AfterEscape(std::string_view text, size_t at, int parenDepth,
                             std::string& out) {
    (void)text;
    (void)parenDepth;
    (void)out;
    return at;
  }
  // At the start of a word of the top-level text, outside escapes, literals and comments;
  // parenDepth counts the parentheses open there. May write into out before the word.
  virtual void WordStart(std::string_view text, size_t at, int parenDepth, std::string& out) {
    (void)text;
    (void)at;
    (void)parenDepth;
    (void)out;
  }
  // At the end of the top-level text.
  virtual void End(std::string& out) { (void)out; }
  // The dialect's text of marker number n (1-based).
  virtual void Marker(uint32_t n, std::string& out) = 0;

  bool backslashQuote = false;  // inside a literal, \ and its quote stand for a doubled quote
  bool nestedComments = false;  // /* /* */ */ is one comment
  bool bracketNames = false;    // [name] is a quoted name ("]]" inside stands for "]")
};

// Walks text (a C string) into the pool's object (no terminating zero) with the dialect's
// hooks. With a record: paramCount and markerCount = the markers of the result, their
// offsets in markerOffsets (previous offsets freed), STMT_MARKERS set when there are any.
// Answers 0, 68 as above, 16 when memory runs out, or a hook's failure.
ErrorCode ESC_Walk(MemPool* pool, const char* text, StmtText* record, EscDialect& dialect);

// The same into a string, markers left as kEscMarker bytes (count in *markers when given).
ErrorCode ESC_WalkText(std::string_view text, std::string& out, EscDialect& dialect,
                       uint32_t* markers = nullptr);

// A byte that belongs to a word: ASCII letters and digits, "_", "$", "#", bytes from 128.
bool ESC_IsWordByte(char c);
// True when text[at] begins a word: a word byte whose predecessor is none.
bool ESC_IsWordStart(std::string_view text, size_t at);
// True when text at `at` holds word (ASCII case folding) as a whole word; *after receives
// the position behind it.
bool ESC_WordAt(std::string_view text, size_t at, std::string_view word, size_t* after = nullptr);
// The parts of text between the commas that stand outside quoted literals and outside
// parentheses (the argument list of a call without its own parentheses).
std::vector<std::string_view> ESC_SplitTopLevel(std::string_view text);
// The position of the ")" that closes the "(" at open, outside literals; npos when none.
size_t ESC_MatchParen(std::string_view text, size_t open);

}  // namespace vtr
