// lexer.cpp - SQL tokens with their offsets.
#include "engine/lexer.h"

#include "engine/root.h"

namespace vtr::sim {

namespace {

bool WordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool WordChar(unsigned char c, const LexOptions& o) {
  return WordStart(c) || (c >= '0' && c <= '9') || (o.nameChars$ && (c == '$' || c == '#'));
}

bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Skips blanks and comments from i; answers false on an unterminated comment.
bool SkipBlanks(std::string_view s, size_t& i) {
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v')) {
      ++i;
    }
    if (i + 1 < s.size() && s[i] == '-' && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
      continue;
    }
    return true;
  }
}

}  // namespace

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

bool OnlyBlanks(std::string_view sql, size_t pos) {
  size_t i = pos;
  return SkipBlanks(sql, i) && i >= sql.size();
}

bool Lex(std::string_view s, const LexOptions& opt, std::vector<Token>& out, Error& err) {
  out.clear();
  size_t i = 0;
  auto fail = [&](size_t at, const char* what) {
    err = Error::Of(ErrorKind::Syntax, what);
    err.offset = static_cast<int>(at);
    return false;
  };
  for (;;) {
    if (!SkipBlanks(s, i)) return fail(i, "unterminated comment");
    if (i >= s.size()) return true;
    size_t b = i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    TokType type = TokType::Punct;
    if (WordStart(c)) {
      while (i < s.size() && WordChar(static_cast<unsigned char>(s[i]), opt)) ++i;
      type = TokType::Word;
    } else if (c == '\'' || c == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) return fail(b, c == '\'' ? "quoted string not properly terminated"
                                                    : "quoted name not properly terminated");
        if (static_cast<unsigned char>(s[i]) == c) {
          if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      type = c == '\'' ? TokType::String : TokType::QuotedName;
    } else if (Digit(c) || (c == '.' && i + 1 < s.size() && Digit(s[i + 1]))) {
      while (i < s.size() && Digit(s[i])) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && Digit(s[i])) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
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
      ++i;
      while (i < s.size() && WordChar(static_cast<unsigned char>(s[i]), opt)) ++i;
      type = TokType::Marker;
    } else if (c == '?') {
      ++i;
      type = TokType::Marker;
    } else {
      static const char* two[] = {"<=", ">=", "<>", "!=", "||", ":=", "=>", "**", ".."};
      ++i;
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
    std::string out;
    for (size_t i = 1; i + 1 < t.text.size(); ++i) {
      out += t.text[i];
      if (t.text[i] == '"') ++i;
    }
    return out;
  }
  return UpperAscii(t.text);
}

std::string StringValue(const Token& t) {
  std::string out;
  for (size_t i = 1; i + 1 < t.text.size(); ++i) {
    out += t.text[i];
    if (t.text[i] == '\'') ++i;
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
