// lexer.h - the SQL tokenizer that face rewriters work on (namespace vtr::sim).
//
// Splits a statement text into words, quoted names, string literals, numbers, markers and
// punctuation, keeping each token's byte offset so that errors point into the caller's text.
// Comments and blanks are skipped. Bytes are tested as unsigned char; case folding is ASCII.
// LexOptions turn on the forms a face's product writes beside SQLite's; with every option off
// (the default) the tokens are SQLite's own.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace vtr::sim {

enum class TokType { Word, QuotedName, String, Number, Marker, Punct };

struct Token {
  TokType type;
  size_t pos;  // byte offset in the text
  size_t len;
  std::string_view text;  // the token as written (quotes included)

  bool Is(const char* upperWord) const;  // a Word equal to upperWord, ASCII case ignored
  bool IsPunct(const char* p) const { return type == TokType::Punct && text == p; }
};

struct LexOptions {
  bool nameChars$ = true;        // '$' and '#' inside words
  bool doubleQuoteString = false;  // "..." is a String token, not a QuotedName
  bool bracketNames = false;     // [name] is a QuotedName ("]]" inside stands for "]")
  bool atWords = false;          // @name and @@name are Words
  bool hexLiterals = false;      // 0x1F is one Number token (its text begins "0x")
  bool dashNames = false;        // cust-num and cust\-num are one Word; a lone "\-" is Punct
  bool braceComments = false;    // { ... } is a comment
  bool nestedComments = false;   // /* /* */ */ ends at the matching "*/"
};

// False with an error (kind Syntax, offset set) on an unterminated string, name or comment.
bool Lex(std::string_view sql, const LexOptions& opt, std::vector<Token>& out, Error& err);
// The word's text upper-cased ("\-" read as "-"); a quoted name's inside with its doubled
// quotes (or "]]") undone.
std::string NameOf(const Token& t);
// A string literal's value ('it''s' -> it's, "say ""x""" -> say "x").
std::string StringValue(const Token& t);
// A single-quoted SQL literal of s.
std::string QuoteString(std::string_view s);
// A double-quoted SQL name of s.
std::string QuoteName(std::string_view s);
// True when the text from pos on holds only blanks and comments.
bool OnlyBlanks(std::string_view sql, size_t pos);

}  // namespace vtr::sim
