// sqlbuild.cpp - safe SQL and connect-string pieces (see sqlbuild.h).
#include "driver/sqlbuild.h"

#include <cstring>

namespace vtr {
namespace {

// Turns outside values into pieces that fit into SQL text or an ODBC connect string, and checks
// names and numbers that go in unquoted. The routines share no state and report a refusal by
// returning false, so the result must be tested before the output is used. SB_ConnectPair gets its
// value quoted by SB_BraceValue. Characters are compared by ASCII range, so the locale has no
// effect.
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool HasZero(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

bool SB_QuoteLiteral(std::string_view text, std::string* out) {
  if (out == nullptr) return false;
  // Clearing happens before text is read, so text must not view into *out.
  out->clear();
  if (HasZero(text)) return false;
  out->reserve(text.size() + 2);
  out->push_back('\'');
  // A run at a time up to each quote, which is doubled (a value may be megabytes long).
  for (size_t i = 0;;) {
    size_t at = text.find('\'', i);
    if (at == std::string_view::npos) {
      out->append(text.substr(i));
      break;
    }
    // The run includes the quote itself: for O'BRIEN the first pass appends O' and then a second
    // quote, and the next starts at index 2.
    out->append(text.substr(i, at + 1 - i));
    out->push_back('\'');
    i = at + 1;
  }
  out->push_back('\'');
  return true;
}

bool SB_IsIdentifier(const char* text, size_t maxLength) {
  if (text == nullptr || *text == '\0') return false;
  if (!IsAsciiLetter(text[0]) && text[0] != '_') return false;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    if (n >= maxLength) return false;
    char c = *p;
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != '$' && c != '#') return false;
  }
  return true;
}

bool SB_IsNumber(const char* text) {
  if (text == nullptr) return false;
  // The scan stops after 65 characters, so an overlong text is refused without being read to its
  // end.
  size_t len = strnlen(text, kMaxNumberLength + 1);
  if (len == 0 || len > kMaxNumberLength) return false;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (IsDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p, ++digits;
  }
  // One counter serves both sides of the point, so "5." and ".5" pass while "." and "-" stop here.
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
  }
  return *p == '\0';
}

bool SB_BraceValue(std::string_view value, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  if (HasZero(value)) return false;
  bool plain = value.find_first_of(";{}=") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) {
    out->assign(value);
    return true;
  }
  out->push_back('{');
  for (char c : value) {
    out->push_back(c);
    // Only the closing brace is doubled, because a single one would end the quoted value.
    if (c == '}') out->push_back('}');
  }
  out->push_back('}');
  return true;
}

bool SB_ConnectPair(std::string_view key, std::string_view value, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  if (key.empty()) return false;
  for (char c : key) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != ' ' && c != '_' && c != '-') return false;
  }
  std::string quoted;
  if (!SB_BraceValue(value, &quoted)) return false;
  out->assign(key);
  out->push_back('=');
  out->append(quoted);
  return true;
}

bool SB_Splice(std::string_view text, std::string_view marker, std::string_view insert,
               std::string* out) {
  if (out == nullptr || marker.empty()) return false;
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return false;
  // The result is built apart and swapped in last, so text and insert may view into *out.
  std::string result;
  result.reserve(text.size() - marker.size() + insert.size());
  result.append(text.substr(0, at));
  result.append(insert);
  result.append(text.substr(at + marker.size()));
  out->swap(result);
  return true;
}

}  // namespace vtr
