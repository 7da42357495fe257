// escape_walk.cpp - the shared walk of escape rewriters (see escape_walk.h).
#include "driver/escape_walk.h"

#include <new>

#include "util/alloc.h"

namespace vtr {
namespace {

constexpr size_t npos = std::string_view::npos;

unsigned char U(char c) {
  return static_cast<unsigned char>(c);
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
char Upper(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}
bool Has(std::string_view text, size_t at, std::string_view what) {
  return at <= text.size() && text.size() - at >= what.size() && text.compare(at, what.size(), what) == 0;
}
bool HasCase(std::string_view text, size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}
size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Copies the quoted literal whose quote stands at `at` into out; answers the position behind
// its closing quote, npos when the text ends inside it.
size_t CopyLiteral(std::string_view text, size_t at, bool backslash, std::string& out) {
  const char quote = text[at];
  const size_t n = text.size();
  out += quote;
  size_t i = at + 1;
  while (i < n) {
    char c = text[i];
    if (backslash && c == '\\' && i + 1 < n && text[i + 1] == quote) {
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (c != quote) continue;
    if (i < n && text[i] == quote) {
      out += quote;
      ++i;
      continue;
    }
    return i;
  }
  return npos;
}

// Copies the [name] whose "[" stands at `at`; "]]" stays inside. Answers the position
// behind it, npos when the text ends inside it.
size_t CopyBracketName(std::string_view text, size_t at, std::string& out) {
  size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == ']') {
      if (i + 1 < text.size() && text[i + 1] == ']') {
        i += 2;
        continue;
      }
      out.append(text.substr(at, i + 1 - at));
      return i + 1;
    }
    ++i;
  }
  return npos;
}

// The position behind the block comment whose "/*" stands at `at` (nested ones counted when
// asked); npos when the text ends inside it.
size_t BlockCommentEnd(std::string_view text, size_t at, bool nested) {
  size_t depth = 1;
  size_t i = at + 2;
  while (i + 1 < text.size()) {
    if (text[i] == '*' && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else if (nested && text[i] == '/' && text[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  return npos;
}

// Skips the vendor(...) and product(...) words of the comment form and the blanks behind
// them; answers where the escape's own text begins.
size_t SkipVendorProduct(std::string_view text, size_t at) {
  for (std::string_view word : {std::string_view("vendor"), std::string_view("product")}) {
    size_t p = SkipBlanks(text, at);
    if (p < text.size() && text[p] == ',') p = SkipBlanks(text, p + 1);
    if (!HasCase(text, p, word)) return at;
    size_t q = SkipBlanks(text, p + word.size());
    if (q >= text.size() || text[q] != '(') return at;
    size_t close = text.find(')', q);
    if (close == npos) return at;
    at = close + 1;
  }
  return SkipBlanks(text, at);
}

struct Frame {
  bool longForm;
  std::string clause;
};

ErrorCode Walk(EscDialect& d, std::string_view text, std::string& out, bool top, int level);

// Rewrites a closed escape's clause into target, walking a rebuilt clause again as long as
// the dialect asks (at most kEscMaxDepth passes).
ErrorCode CloseEscape(EscDialect& d, Frame& f, std::string& target, int level) {
  std::string clause = std::move(f.clause);
  for (int pass = 1;; ++pass) {
    std::string piece, again;
    bool walkAgain = false;
    ErrorCode rc = d.Clause(clause, f.longForm, piece, again, walkAgain);
    if (rc != ERR_SUCCESS) return rc;
    if (!walkAgain) {
      target += piece;
      return ERR_SUCCESS;
    }
    if (pass >= kEscMaxDepth) return ERR_37000;
    clause.clear();
    rc = Walk(d, again, clause, false, level + 1);
    if (rc != ERR_SUCCESS) return rc;
  }
}

ErrorCode Walk(EscDialect& d, std::string_view text, std::string& out, bool top, int level) {
  if (level > kEscMaxDepth) return ERR_37000;
  std::vector<Frame> open;  // the escapes open here, innermost last
  int paren = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    std::string& sink = open.empty() ? out : open.back().clause;
    const char c = text[i];
    const bool twoHyphens = c == '-' && i + 1 < n && text[i + 1] == '-';
    if (c == '\'' || c == '"' || (c == '[' && d.bracketNames)) {
      size_t end = c == '[' ? CopyBracketName(text, i, sink)
                            : CopyLiteral(text, i, d.backslashQuote, sink);
      if (end == npos) return ERR_37000;
      i = end;
      continue;
    }
    if (c == '{' || (twoHyphens && Has(text, i, "--(*"))) {
      if (open.size() >= static_cast<size_t>(kEscMaxDepth)) return ERR_37000;
      bool longForm = c != '{';
      size_t after = longForm ? SkipVendorProduct(text, i + 4) : i + 1;
      open.push_back(Frame{longForm, {}});
      i = after;
      continue;
    }
    if (!open.empty() && ((c == '}' && !open.back().longForm) ||
                          (open.back().longForm && Has(text, i, "*)--")))) {
      size_t after = i + (c == '}' ? 1 : 4);
      Frame f = std::move(open.back());
      open.pop_back();
      std::string& target = open.empty() ? out : open.back().clause;
      ErrorCode rc = CloseEscape(d, f, target, level);
      if (rc != ERR_SUCCESS) return rc;
      size_t next = d.AfterEscape(text, after, top && open.empty() ? paren : -1, target);
      i = next < after || next > n ? after : next;
      continue;
    }
    if (twoHyphens) {  // a comment to the end of the line, copied with its line end
      size_t end = text.find('\n', i);
      end = end == npos ? n : end + 1;
      sink.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = BlockCommentEnd(text, i, d.nestedComments);
      if (end == npos) return ERR_37000;
      sink.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    if (c == '?' || c == kEscMarker) {
      sink += kEscMarker;
    } else if (c == '\n' || c == '\r') {
      sink += '\n';
    } else if (U(c) < 0x20) {
      sink += ' ';
    } else {
      if (top && open.empty()) {
        if (c == '(') {
          ++paren;
        } else if (c == ')') {
          --paren;
        } else if (ESC_IsWordStart(text, i - 1)) {
          d.WordStart(text, i - 1, paren, out);
        }
      }
      sink += c;
    }
  }
  if (!open.empty()) return ERR_37000;  // an escape left open would lose its text
  if (top) d.End(out);
  return ERR_SUCCESS;
}

}  // namespace

bool ESC_IsWordByte(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         u == '_' || u == '$' || u == '#' || u >= 128;
}

bool ESC_IsWordStart(std::string_view text, size_t at) {
  if (at >= text.size() || !ESC_IsWordByte(text[at])) return false;
  return at == 0 || !ESC_IsWordByte(text[at - 1]);
}

bool ESC_WordAt(std::string_view text, size_t at, std::string_view word, size_t* after) {
  if (!HasCase(text, at, word)) return false;
  if (at > 0 && ESC_IsWordByte(text[at - 1])) return false;
  size_t end = at + word.size();
  if (end < text.size() && ESC_IsWordByte(text[end])) return false;
  if (after != nullptr) *after = end;
  return true;
}

size_t ESC_MatchParen(std::string_view text, size_t open) {
  if (open >= text.size() || text[open] != '(') return npos;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      std::string scratch;
      size_t end = CopyLiteral(text, i, false, scratch);
      if (end == npos) return npos;
      i = end - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

std::vector<std::string_view> ESC_SplitTopLevel(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      size_t close = i + 1;
      // a doubled quote stays inside; a literal that does not end runs to the end
      while (close < text.size()) {
        if (text[close] == c) {
          if (close + 1 < text.size() && text[close + 1] == c) {
            close += 2;
            continue;
          }
          break;
        }
        ++close;
      }
      i = close < text.size() ? close : text.size() - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

ErrorCode ESC_WalkText(std::string_view text, std::string& out, EscDialect& dialect,
                       uint32_t* markers) {
  try {
    ErrorCode rc = Walk(dialect, text, out, true, 0);
    if (rc != ERR_SUCCESS) return rc;
    if (markers != nullptr) {
      uint32_t count = 0;
      for (char c : out) count += c == kEscMarker ? 1 : 0;
      *markers = count;
    }
    return ERR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

ErrorCode ESC_Walk(MemPool* pool, const char* text, StmtText* record, EscDialect& dialect) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  try {
    std::string out;
    uint32_t count = 0;
    ErrorCode rc = ESC_WalkText(text, out, dialect, &count);
    if (rc != ERR_SUCCESS) return rc;
    if (count > kMaxParamMarkers) return ERR_37000;
    uint32_t* offsets = nullptr;
    if (count > 0) {
      offsets = static_cast<uint32_t*>(ut_TryCalloc(count, sizeof(uint32_t)));
      if (offsets == nullptr) return ERR_S1001;
    }
    std::string result;
    result.reserve(out.size() + size_t{count} * 4);
    std::string marker;
    uint32_t k = 0;
    for (char c : out) {
      if (c != kEscMarker) {
        result += c;
        continue;
      }
      if (result.size() > UINT32_MAX) {
        ut_Free(offsets);
        return ERR_37000;
      }
      offsets[k] = static_cast<uint32_t>(result.size());
      marker.clear();
      dialect.Marker(++k, marker);
      result += marker;
    }
    mpl_Append(pool, result.data(), result.size());
    if (record == nullptr) {
      ut_Free(offsets);
      return ERR_SUCCESS;
    }
    ut_Free(record->markerOffsets);
    record->markerOffsets = offsets;
    record->markerCount = count;
    record->paramCount = count;
    if (count > 0) record->flags |= STMT_MARKERS;
    return ERR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

}  // namespace vtr
