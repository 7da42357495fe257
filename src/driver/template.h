// template.h - SQL templates: texts with 0xFF escapes, expanded with argument texts
// (prefix TPL_).
//
// Every driver's catalog queries are templates. The byte 0xFF starts an escape:
//   0xFF 0x01 n        the text of argument n (1-based); a null argument inserts nothing;
//                      n = 0 or n > count inserts NULL
//   0xFF 0x02 L c n    if: opens section L, copied when condition c holds for argument n
//   0xFF 0x03 L c n    else-if within section L
//   0xFF 0x04 L        else within section L
//   0xFF 0x05 L        end of section L
// Conditions: 1 empty (null or nothing but blanks), 2 not empty, 3 a LIKE pattern
// (TPL_HasWildcard answers 1), 4 not a pattern; any other condition is false. An argument
// number outside 1..count reads as an empty text. Nested sections use different labels.
// Templates are byte strings (std::string_view): an operand byte may be 0.
//
// Invariant: an argument never changes what the query does. TPL_Expand tracks, over the text
// it writes, whether the position stands inside a '...' literal (or a "..." identifier).
// Inside a literal every single quote of the argument is doubled, so the argument cannot end
// the literal. Outside a literal only an argument the driver marked pre-built (SQL it made
// itself, such as a list of quoted items) is inserted, and it must leave the literal state
// as it found it; any other argument there makes the call answer 21 with nothing written.
// The scan never reads past the template's end: a missing label or a truncated escape ends
// the expansion there.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/sqlstate.h"
#include "util/mpl.h"

namespace vtr {

inline constexpr unsigned char TPL_ESC = 0xFF;
enum : unsigned char {
  TPL_ARG = 0x01,
  TPL_IF = 0x02,
  TPL_ELSEIF = 0x03,
  TPL_ELSE = 0x04,
  TPL_END = 0x05,
};
enum : unsigned char {
  TPL_EMPTY = 1,
  TPL_NOT_EMPTY = 2,
  TPL_PATTERN = 3,
  TPL_NOT_PATTERN = 4,
};

// One argument: an owned, writable text (conditions 3 and 4 may remove pattern escapes from
// it in place), or null.
struct TplArg {
  bool present = false;   // false: a null argument
  bool prebuilt = false;  // SQL the driver built itself; may stand outside a literal
  std::string text;

  static TplArg Null() { return TplArg{}; }
  static TplArg Of(const char* text) {  // null text gives a null argument
    return text ? TplArg{true, false, std::string(text)} : TplArg{};
  }
  static TplArg Of(std::string text) { return TplArg{true, false, std::move(text)}; }
  static TplArg Prebuilt(std::string sql) { return TplArg{true, true, std::move(sql)}; }
};

// Expands tpl with args. On success appends the text and a terminating zero to the pool's
// object, finishes it, stores its start in *sql (when given) and answers 0. Answers 21 (the
// pool untouched) when an argument that is not pre-built stands outside a literal, when a
// pre-built argument unbalances the quotes, or when an argument holds a zero byte.
ErrorCode TPL_Expand(MemPool* pool, std::string_view tpl, std::span<TplArg> args,
                     const char** sql = nullptr);
// The same into a string (without the terminating zero); *out is cleared on failure.
ErrorCode TPL_ExpandToString(std::string_view tpl, std::span<TplArg> args, std::string* out);

// 0 for a null text. A "_" or "%" at the start or not preceded by a backslash answers 1,
// text unchanged. When every "_" and "%" is preceded by a backslash those backslashes are
// removed in place and 0 is answered; a text without either answers 0 unchanged. Other
// backslashes stay.
int TPL_HasWildcard(char* text);
int TPL_HasWildcard(std::string* text);

// Builds a template from a readable form in which <@a b c@> stands for 0xFF followed by the
// bytes a, b, c (decimal, 0-255), e.g. "OWNER = '<@1 2@>'" . Answers false (out cleared)
// for a malformed escape. For tests, fuzzers and drivers that keep their templates readable.
bool TPL_Build(std::string_view readable, std::string* out);

// Checks a template without arguments: every argument escape (n in 1..255) stands inside a
// literal, or n is in prebuiltArgs. Walks every branch (sections are not evaluated).
// Answers true when the template is safe; *where (optional) receives the offending offset.
bool TPL_CheckArgsQuoted(std::string_view tpl, std::span<const int> prebuiltArgs,
                         size_t* where = nullptr);

}  // namespace vtr
