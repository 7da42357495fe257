// regexp.h - small regular expressions: compiler and backtracking matcher (prefix regexp_).
//
// The classic kind: ordinary characters, '.', sets "[...]" and "[^...]" with ranges by byte
// code, '^' and '$', groups "(...)" (at most 9), alternatives '|' (or a line end), the
// repetitions '*', '+', '?', "\<" and "\>" for word start and word end, and '\' quoting any
// other character. No named classes, no counted repetition, no back references.
//
// Users: the rulebook aliases (unanchored, case-sensitive), the access lists of the broker's
// security section (anchored "^(...)$", lower-cased by the caller), the rulebook checker
// and the Progress agent.
//
// Invariants:
// - Every byte is handled as unsigned char: ranges compare byte codes 0..255, word
//   characters are the ASCII letters, digits and '_' (bytes of 128 and up are not word
//   characters); nothing depends on the locale.
// - The program is a byte string that begins with REGEXP_MAGIC and holds nodes of three
//   bytes (operation, 16-bit offset to the next node, high byte first) followed by an
//   operand where the operation has one; it is shorter than REGEXP_MAX_PROGRAM bytes.
// - Matching is leftmost-first: alternatives in order, repetitions greedy and giving back
//   one character at a time. Its work is bounded: one regexp_Exec call takes at most
//   REGEXP_STEP_LIMIT steps and nests at most REGEXP_DEPTH_LIMIT backtracking frames. When
//   a bound is reached the answer is "no match" and "match limit exceeded" is reported, so
//   an outside text of any length can neither hang the caller nor overflow its stack.
// - Every error goes through regexp_Error, which logs "regexp: <text>" at NOTICE.
// - Re-entrant: the matcher keeps its state on the caller's stack; only the match positions
//   in the Regexp and the last-error note (per thread) are written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vtr {

constexpr int REGEXP_NSUB = 10;               // index 0 the whole match, 1..9 the groups
constexpr uint8_t REGEXP_MAGIC = 0234;        // first byte of every program
constexpr size_t REGEXP_MAX_PROGRAM = 32767;  // a program is shorter than this
constexpr long REGEXP_STEP_LIMIT = 2000000;   // matcher steps per regexp_Exec call
constexpr int REGEXP_DEPTH_LIMIT = 2000;      // nested backtracking frames per call

// Operations of the program.
enum RegexpOp : uint8_t {
  RE_END = 0,
  RE_BOL = 1,
  RE_EOL = 2,
  RE_ANY = 3,
  RE_ANYOF = 4,
  RE_ANYBUT = 5,
  RE_BRANCH = 6,
  RE_BACK = 7,
  RE_EXACTLY = 8,
  RE_NOTHING = 9,
  RE_STAR = 10,
  RE_PLUS = 11,
  RE_WORDA = 12,
  RE_WORDZ = 13,
  RE_OPEN = 20,
  RE_CLOSE = 30,  // OPEN+n, CLOSE+n, n = 1..9
};

// One compiled expression, owned by the caller.
struct Regexp {
  // Positions of the last successful regexp_Exec, pointers into its text (null when a
  // group took no part in the match).
  const char* startp[REGEXP_NSUB] = {};
  const char* endp[REGEXP_NSUB] = {};
  uint8_t firstChar = 0;    // first-character hint, 0 = none
  bool anchored = false;    // the expression begins with '^' (one attempt at the start)
  int32_t mustOffset = -1;  // must-occur literal: offset of its text in `program`, -1 none
  uint32_t mustLength = 0;
  std::vector<uint8_t> program;
};

// Compiles `pattern`; null (and the error reported through regexp_Error) when it is null,
// malformed or too big.
std::unique_ptr<Regexp> regexp_Compile(const char* pattern);

// 1 when the expression matches somewhere in `text` (the positions are recorded), else 0.
// A null argument, a damaged program or a reached bound answer 0 (after regexp_Error).
int regexp_Exec(Regexp* regexp, const char* text);

// Reports an error: logs "regexp: %s" at NOTICE and notes the text for regexp_LastError.
void regexp_Error(const char* message);

// The text of the last error reported on this thread (a static text), or null; cleared at
// the start of every regexp_Compile and regexp_Exec.
const char* regexp_LastError();

}  // namespace vtr
