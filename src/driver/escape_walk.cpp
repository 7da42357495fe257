// escape_walk.cpp - the shared walk of escape rewriters (see escape_walk.h).
#include "driver/escape_walk.h"

#include <array>
#include <new>

#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

constexpr size_t npos = std::string_view::npos;

unsigned char U(char c) {
  return static_cast<unsigned char>(c);
}
char Upper(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}
bool Has(std::string_view text, size_t at, std::string_view what) {
  return at <= text.size() && text.size() - at >= what.size() &&
         text.compare(at, what.size(), what) == 0;
}
constexpr auto HasCase = ESC_HasCase;
constexpr auto SkipBlanks = ESC_SkipBlanks;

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

// What the walk does where a rule's opener stands.
enum class Step : uint8_t {
  kLiteral,       // '...' or "...", copied whole
  kBracketName,   // [name], copied whole
  kOpenBrace,     // {   an escape opens
  kOpenLong,      // --(*vendor(...),product(...)   an escape opens in the comment form
  kCloseBrace,    // }   the innermost escape closes
  kCloseLong,     // *)--   the innermost escape of the comment form closes
  kLineComment,   // -- to the end of the line, copied with its line end
  kBlockComment,  // /* ... */, copied whole
};

// When a rule applies, besides its opener standing at the position.
enum class When : uint8_t {
  kAlways,
  kBracketNames,  // the dialect quotes names in brackets
  kInBrace,       // the innermost open escape is in braces
  kInLong,        // the innermost open escape is in the comment form
};

struct Rule {
  std::string_view opener;
  When when;
  Step step;
};

// The rules of the walk, tried in this order at each position outside literals and comments:
// the first whose opener stands there and whose condition holds decides. A byte that opens
// none is copied by CopyByte. The dialect's switches (EscDialect) choose the bracket rule and
// how literals and block comments end.
constexpr Rule kRules[] = {
    {"'", When::kAlways, Step::kLiteral},
    {"\"", When::kAlways, Step::kLiteral},
    {"[", When::kBracketNames, Step::kBracketName},
    {"{", When::kAlways, Step::kOpenBrace},
    {"--(*", When::kAlways, Step::kOpenLong},
    {"}", When::kInBrace, Step::kCloseBrace},
    {"*)--", When::kInLong, Step::kCloseLong},
    {"--", When::kAlways, Step::kLineComment},
    {"/*", When::kAlways, Step::kBlockComment},
};

// The bytes that begin an opener of kRules; every other byte goes straight to CopyByte.
constexpr std::array<bool, 256> kOpenerBytes = [] {
  std::array<bool, 256> bytes{};
  for (const Rule& rule : kRules) bytes[static_cast<unsigned char>(rule.opener[0])] = true;
  return bytes;
}();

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

// One walk of one text: the escapes open in it and the parentheses open at its top level.
class Walker {
 public:
  Walker(EscDialect& d, std::string_view text, std::string& out, bool top, int level)
      : d_(d), text_(text), out_(out), top_(top), level_(level) {}

  ErrorCode Run() {
    size_t i = 0;
    while (i < text_.size()) {
      const Rule* rule = RuleAt(i);
      if (rule == nullptr) {
        CopyByte(i++);
        continue;
      }
      ErrorCode rc = Apply(rule->step, i);
      if (rc != ERR_SUCCESS) return rc;
    }
    if (!open_.empty()) return ERR_37000;  // an escape left open would lose its text
    if (top_) d_.End(out_);
    return ERR_SUCCESS;
  }

 private:
  std::string& Sink() { return open_.empty() ? out_ : open_.back().clause; }

  bool Holds(When when) const {
    switch (when) {
      case When::kAlways:
        return true;
      case When::kBracketNames:
        return d_.bracketNames;
      case When::kInBrace:
        return !open_.empty() && !open_.back().longForm;
      case When::kInLong:
        return !open_.empty() && open_.back().longForm;
    }
    return false;
  }

  const Rule* RuleAt(size_t i) const {
    if (!kOpenerBytes[U(text_[i])]) return nullptr;
    for (const Rule& rule : kRules) {
      if (Has(text_, i, rule.opener) && Holds(rule.when)) return &rule;
    }
    return nullptr;
  }

  // Carries out a rule's step at i and moves i behind what it consumed.
  ErrorCode Apply(Step step, size_t& i) {
    size_t end = npos;
    switch (step) {
      case Step::kLiteral:
        end = CopyLiteral(text_, i, d_.backslashQuote, Sink());
        break;
      case Step::kBracketName:
        end = CopyBracketName(text_, i, Sink());
        break;
      case Step::kOpenBrace:
      case Step::kOpenLong:
        return Open(step == Step::kOpenLong, i);
      case Step::kCloseBrace:
        return Close(i, i + 1);
      case Step::kCloseLong:
        return Close(i, i + 4);
      case Step::kLineComment:
        end = text_.find('\n', i);
        end = end == npos ? text_.size() : end + 1;
        break;
      case Step::kBlockComment:
        end = BlockCommentEnd(text_, i, d_.nestedComments);
        break;
    }
    if (end == npos) return ERR_37000;
    if (step == Step::kLineComment || step == Step::kBlockComment) {
      Sink().append(text_.substr(i, end - i));
    }
    i = end;
    return ERR_SUCCESS;
  }

  ErrorCode Open(bool longForm, size_t& i) {
    if (open_.size() >= static_cast<size_t>(kEscMaxDepth)) return ERR_37000;
    i = longForm ? SkipVendorProduct(text_, i + 4) : i + 1;
    open_.push_back(Frame{longForm, {}});
    return ERR_SUCCESS;
  }

  // Closes the innermost escape, whose closer ends at `after`.
  ErrorCode Close(size_t& i, size_t after) {
    Frame f = std::move(open_.back());
    open_.pop_back();
    std::string& target = Sink();
    ErrorCode rc = CloseEscape(d_, f, target, level_);
    if (rc != ERR_SUCCESS) return rc;
    size_t next = d_.AfterEscape(text_, after, top_ && open_.empty() ? paren_ : -1, target);
    i = next < after || next > text_.size() ? after : next;
    return ERR_SUCCESS;
  }

  // A byte outside literals, comments and escape delimiters: a marker, a line end, a blank
  // for a control character, else itself (the top level counts parentheses and tells the
  // dialect where words start).
  void CopyByte(size_t i) {
    const char c = text_[i];
    std::string& sink = Sink();
    if (c == '?' || c == kEscMarker) {
      sink += kEscMarker;
      return;
    }
    if (c == '\n' || c == '\r') {
      sink += '\n';
      return;
    }
    if (U(c) < 0x20) {
      sink += ' ';
      return;
    }
    if (top_ && open_.empty()) {
      if (c == '(') {
        ++paren_;
      } else if (c == ')') {
        --paren_;
      } else if (ESC_IsWordStart(text_, i)) {
        d_.WordStart(text_, i, paren_, out_);
      }
    }
    sink += c;
  }

  EscDialect& d_;
  const std::string_view text_;
  std::string& out_;
  const bool top_;
  const int level_;
  std::vector<Frame> open_;  // the escapes open here, innermost last
  int paren_ = 0;
};

ErrorCode Walk(EscDialect& d, std::string_view text, std::string& out, bool top, int level) {
  if (level > kEscMaxDepth) return ERR_37000;
  return Walker(d, text, out, top, level).Run();
}

}  // namespace

bool ESC_IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

size_t ESC_SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && ESC_IsBlank(text[at])) ++at;
  return at;
}

std::string_view ESC_Trim(std::string_view text) {
  size_t b = ESC_SkipBlanks(text, 0), e = text.size();
  while (e > b && ESC_IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool ESC_HasCase(std::string_view text, size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

size_t ESC_FindCase(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (ESC_HasCase(text, i, word)) return i;
  }
  return npos;
}

size_t ESC_RFindCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return npos;
  for (size_t i = text.size() - word.size() + 1; i-- > 0;) {
    if (ESC_HasCase(text, i, word)) return i;
  }
  return npos;
}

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
    VTR_DCHECK_OR(k == count, "every marker of the text has its offset", {
      ut_Free(offsets);
      return ERR_S1000;
    });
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
