// lexer.cpp - SQL tokens with their offsets.
#include "engine/lexer.h"

#include "engine/root.h"

namespace vtr::sim {

namespace {

// Splits SQL text into tokens: Lex alternates SkipBlanks with one decision on the next byte, then
// pushes a Token whose text is a view into the caller's string, so that string must outlive the
// tokens. The branches are tried in order and the last one takes whatever is left as punctuation.
// NameOf and StringValue undo the quoting of a token, QuoteName and QuoteString put it on. A byte
// from 0x80 up counts as a letter, which keeps a UTF-8 name in one word.
bool WordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// Digits, "$" and "#" continue a word but cannot start one: "a$b" is one word, while "$a" gives
// the punctuation "$" and then the word "a".
bool WordChar(unsigned char c, const LexOptions& o) {
  return WordStart(c) || (c >= '0' && c <= '9') || (o.nameChars$ && (c == '$' || c == '#'));
}

bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Skips blanks and comments from i; answers false on an unterminated comment (i at its start).
bool SkipBlanks(std::string_view s, size_t& i, const LexOptions& o) {
  // Each comment skipped leads back to the top, since more blanks or another comment may follow
  // it.
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v')) {
      ++i;
    }
    // The newline is left for the blank loop; a text that ends inside this comment is no error.
    if (i + 1 < s.size() && s[i] == '-' && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
      if (!o.nestedComments) {
        auto end = s.find("*/", i + 2);
        if (end == std::string_view::npos) return false;
        i = end + 2;
        continue;
      }
      size_t j = i + 2;
      int depth = 1;
      while (depth > 0) {
        if (j + 1 >= s.size()) return false;
        if (s[j] == '/' && s[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (s[j] == '*' && s[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      i = j;
      continue;
    }
    if (o.braceComments && i < s.size() && s[i] == '{') {
      auto end = s.find('}', i + 1);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      continue;
    }
    return true;
  }
}

bool HexDigit(unsigned char c) {
  return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the quoted text that opens at b and closes with close (a doubled
// close stands for itself); npos when it does not end.
size_t QuotedEnd(std::string_view s, size_t b, char close) {
  // For 'it''s' with b = 0, the pair at 3 and 4 is stepped over and the quote at 6 ends the text,
  // so the answer is 7, one past it.
  size_t i = b + 1;
  for (;;) {
    if (i >= s.size()) return std::string_view::npos;
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
}

}  // namespace

// Only the token's letters are folded, so w must be given in upper case. The final length test
// keeps KEYS from passing for KEY.
bool Token::Is(const char* w) const {
  if (type != TokType::Word) return false;
  size_t i = 0;
  for (; w[i]; ++i) {
    if (i >= text.size()) return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(w[i])) return false;
  }
  return i == text.size();
}

// Uses the default options, so brace comments count as text here. An unterminated comment answers
// false.
bool OnlyBlanks(std::string_view sql, size_t pos) {
  size_t i = pos;
  return SkipBlanks(sql, i, LexOptions{}) && i >= sql.size();
}

// Clears out first; after a failure it still holds the tokens read before the fault.
bool Lex(std::string_view s, const LexOptions& opt, std::vector<Token>& out, Error& err) {
  out.clear();
  size_t i = 0;
  auto fail = [&](size_t at, const char* what) {
    err = Error::Of(ErrorKind::Syntax, what);
    err.offset = static_cast<int>(at);
    return false;
  };
  // A word goes on over its word characters and, with dashNames, over "-" or "\-" that
  // stand between two of them.
  auto wordEnd = [&](size_t j) {
    for (;;) {
      while (j < s.size() && WordChar(static_cast<unsigned char>(s[j]), opt)) ++j;
      if (!opt.dashNames) return j;
      size_t k = j < s.size() && s[j] == '-' ? j + 1
                 : j + 1 < s.size() && s[j] == '\\' && s[j + 1] == '-' ? j + 2 : j;
      // A second "-" stops the word, so in "a--b" the comment is still seen. "a-1" is one word, "a
      // - b" is three tokens.
      if (k == j || k >= s.size() || s[k] == '-' || !WordChar(static_cast<unsigned char>(s[k]), opt)) {
        return j;
      }
      j = k;
    }
  };
  for (;;) {
    if (!SkipBlanks(s, i, opt)) return fail(i, "unterminated comment");
    if (i >= s.size()) return true;
    size_t b = i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    TokType type = TokType::Punct;
    if (WordStart(c)) {
      i = wordEnd(i);
      type = TokType::Word;
    } else if (opt.atWords && c == '@' && i + 1 < s.size() &&
               (s[i + 1] == '@' || WordStart(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && s[i] == '@') ++i;
      i = wordEnd(i);
      type = TokType::Word;
    } else if (c == '\'' || c == '"' || (opt.bracketNames && c == '[')) {
      size_t end = QuotedEnd(s, b, c == '[' ? ']' : static_cast<char>(c));
      if (end == std::string_view::npos) {
        return fail(b, c == '\'' || (c == '"' && opt.doubleQuoteString)
                           ? "quoted string not properly terminated"
                           : "quoted name not properly terminated");
      }
      i = end;
      type = c == '\'' || (c == '"' && opt.doubleQuoteString) ? TokType::String : TokType::QuotedName;
    } else if (opt.hexLiterals && c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
               (i + 2 == s.size() || HexDigit(static_cast<unsigned char>(s[i + 2])) ||
                !WordChar(static_cast<unsigned char>(s[i + 2]), opt))) {
      // 0x alone is the empty binary.
      i += 2;
      while (i < s.size() && HexDigit(static_cast<unsigned char>(s[i]))) ++i;
      // "0xZZ" does not get here: it becomes the number "0" and the word "xZZ".
      type = TokType::Number;
    } else if (opt.dashNames && c == '\\' && i + 1 < s.size() && s[i + 1] == '-') {
      i += 2;
    } else if (Digit(c) || (c == '.' && i + 1 < s.size() && Digit(s[i + 1]))) {
      while (i < s.size() && Digit(s[i])) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && Digit(s[i])) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is tried on j and taken only if a digit follows; "1e+x" gives the number
        // "1" and leaves "e" to start a word.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && Digit(s[j])) {
          i = j;
          while (i < s.size() && Digit(s[i])) ++i;
        }
      }
      type = TokType::Number;
    } else if (c == ':' && i + 1 < s.size() &&
               (WordChar(static_cast<unsigned char>(s[i + 1]), opt))) {
      // ":=" does not reach this branch, as "=" is no word character; it is matched as an operator
      // below.
      ++i;
      while (i < s.size() && WordChar(static_cast<unsigned char>(s[i]), opt)) ++i;
      type = TokType::Marker;
    } else if (c == '?') {
      ++i;
      type = TokType::Marker;
    } else {
      static const char* two[] = {"<=", ">=", "<>", "!=", "||", ":=", "=>", "**", ".."};
      ++i;
      // At the last byte of the text substr yields one character, which equals none of the pairs,
      // so the token stays one byte long.
      for (const char* t : two) {
        if (s.substr(b, 2) == t) {
          i = b + 2;
          break;
        }
      }
    }
    out.push_back(Token{type, b, i - b, s.substr(b, i - b)});
  }
}

std::string NameOf(const Token& t) {
  if (t.type == TokType::QuotedName) {
    char close = t.text[0] == '[' ? ']' : '"';
    std::string out;
    // Copies one of each doubled closing character and jumps over its twin. The inside keeps its
    // case, unlike a plain word, so a caller that compares names regardless of case must fold the
    // result itself.
    for (size_t i = 1; i + 1 < t.text.size(); ++i) {
      out += t.text[i];
      if (t.text[i] == close) ++i;
    }
    return out;
  }
  std::string out = UpperAscii(t.text);
  // Erases just the backslash: cust\-num becomes CUST-NUM.
  for (size_t at = out.find("\\-"); at != std::string::npos; at = out.find("\\-", at)) out.erase(at, 1);
  return out;
}

std::string StringValue(const Token& t) {
  std::string out;
  // The quote is read from the token itself, so a single quote inside a double-quoted string is
  // kept as it is.
  char q = t.text.empty() ? '\'' : t.text[0];
  for (size_t i = 1; i + 1 < t.text.size(); ++i) {
    out += t.text[i];
    if (t.text[i] == q) ++i;
  }
  return out;
}

std::string QuoteString(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string QuoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace vtr::sim
