// template.cpp - expansion of SQL templates (see template.h).
//
// The expander copies the template byte by byte into a std::string and follows, over the
// bytes it writes, a small quote state: outside, inside a '...' literal, inside a "..."
// identifier. A doubled quote leaves and re-enters its literal, so the state stays right for
// the doubled quotes it writes itself. The pool sees the text only when the whole expansion
// succeeded.
#include "driver/template.h"

#include <cstring>

#include "util/check.h"
#include "util/strutil.h"

namespace vtr {
namespace {

enum class Quote { None, Literal, Ident };

Quote Advance(Quote q, char c) {
  switch (q) {
    case Quote::None:
      if (c == '\'') return Quote::Literal;
      if (c == '"') return Quote::Ident;
      return q;
    case Quote::Literal:
      return c == '\'' ? Quote::None : q;
    case Quote::Ident:
      return c == '"' ? Quote::None : q;
  }
  return q;
}

// Length of the escape starting at pos (tpl[pos] is 0xFF), or 0 when it is cut off by the
// end of the template.
size_t EscapeLength(std::string_view tpl, size_t pos) {
  if (pos + 1 >= tpl.size()) return 0;
  size_t len = 2;
  switch (static_cast<unsigned char>(tpl[pos + 1])) {
    case TPL_ARG:
      len = 3;
      break;
    case TPL_IF:
    case TPL_ELSEIF:
      len = 5;
      break;
    case TPL_ELSE:
    case TPL_END:
      len = 3;
      break;
    default:
      len = 2;
      break;
  }
  return pos + len <= tpl.size() ? len : 0;
}

bool IsEscape(std::string_view tpl, size_t pos) {
  return static_cast<unsigned char>(tpl[pos]) == TPL_ESC;
}

class Expander {
 public:
  Expander(std::string_view tpl, std::span<TplArg> args, std::string* out)
      : tpl_(tpl), args_(args), out_(out) {}

  ErrorCode Run() {
    size_t pos = 0;
    while (pos < tpl_.size()) {
      if (!IsEscape(tpl_, pos)) {
        Emit(tpl_[pos++]);
        continue;
      }
      size_t len = EscapeLength(tpl_, pos);
      if (len == 0) break;  // truncated escape at the end: nothing more to copy
      unsigned char code = static_cast<unsigned char>(tpl_[pos + 1]);
      switch (code) {
        case TPL_ARG: {
          ErrorCode rc = Insert(static_cast<unsigned char>(tpl_[pos + 2]));
          if (rc != ERR_SUCCESS) return rc;
          pos += len;
          break;
        }
        case TPL_IF: {
          unsigned char label = static_cast<unsigned char>(tpl_[pos + 2]);
          bool holds = Holds(tpl_[pos + 3], tpl_[pos + 4]);
          pos += len;
          if (!holds) pos = NextBranch(pos, label);
          break;
        }
        case TPL_ELSEIF:
        case TPL_ELSE:
          // The end of a branch that was taken: the rest of the section is skipped.
          pos = AfterEnd(pos + len, static_cast<unsigned char>(tpl_[pos + 2]));
          break;
        case TPL_END:
        default:
          pos += len;
          break;
      }
    }
    return ERR_SUCCESS;
  }

 private:
  void Emit(char c) {
    out_->push_back(c);
    quote_ = Advance(quote_, c);
  }

  // Argument n for conditions: null for n outside 1..count.
  TplArg* Arg(unsigned n) { return (n >= 1 && n <= args_.size()) ? &args_[n - 1] : nullptr; }

  ErrorCode Insert(unsigned n) {
    TplArg* arg = Arg(n);
    if (arg == nullptr) {
      for (char c : std::string_view("NULL")) Emit(c);
      return ERR_SUCCESS;
    }
    if (arg->present && std::memchr(arg->text.data(), '\0', arg->text.size()) != nullptr)
      return ERR_S1009;
    if (quote_ == Quote::Literal) {
      if (!arg->present) return ERR_SUCCESS;
      for (char c : arg->text) {
        Emit(c);
        if (c == '\'') Emit(c);
      }
      VTR_DCHECK_OR(quote_ == Quote::Literal, "an argument inside a literal never ends it",
                    return ERR_S1009);
      return ERR_SUCCESS;
    }
    // Outside a literal only SQL the driver built itself may stand, and it must close every
    // quote it opens.
    if (quote_ != Quote::None || !arg->prebuilt) return ERR_S1009;
    if (!arg->present) return ERR_SUCCESS;
    for (char c : arg->text) Emit(c);
    return quote_ == Quote::None ? ERR_SUCCESS : ERR_S1009;
  }

  bool Holds(char condition, char argNumber) {
    TplArg* arg = Arg(static_cast<unsigned char>(argNumber));
    switch (static_cast<unsigned char>(condition)) {
      case TPL_EMPTY:
      case TPL_NOT_EMPTY: {
        bool empty = true;
        if (arg != nullptr && arg->present) {
          for (char c : arg->text) {
            if (!ut_IsSpace(c)) {
              empty = false;
              break;
            }
          }
        }
        return static_cast<unsigned char>(condition) == TPL_EMPTY ? empty : !empty;
      }
      case TPL_PATTERN:
      case TPL_NOT_PATTERN: {
        int wild = (arg != nullptr && arg->present) ? TPL_HasWildcard(&arg->text) : 0;
        return static_cast<unsigned char>(condition) == TPL_PATTERN ? wild == 1 : wild == 0;
      }
      default:
        return false;
    }
  }

  // After a false condition of section label: the position after the branch to copy
  // (else-if whose condition holds, else, or end), or the template's end.
  size_t NextBranch(size_t pos, unsigned char label) {
    while (pos < tpl_.size()) {
      if (!IsEscape(tpl_, pos)) {
        ++pos;
        continue;
      }
      size_t len = EscapeLength(tpl_, pos);
      if (len == 0) return tpl_.size();
      unsigned char code = static_cast<unsigned char>(tpl_[pos + 1]);
      bool mine = len >= 3 && static_cast<unsigned char>(tpl_[pos + 2]) == label;
      if (mine && code == TPL_ELSEIF) {
        if (Holds(tpl_[pos + 3], tpl_[pos + 4])) return pos + len;
      } else if (mine && (code == TPL_ELSE || code == TPL_END)) {
        return pos + len;
      }
      pos += len;
    }
    return tpl_.size();
  }

  // The position after the end escape of section label, or the template's end.
  size_t AfterEnd(size_t pos, unsigned char label) {
    while (pos < tpl_.size()) {
      if (!IsEscape(tpl_, pos)) {
        ++pos;
        continue;
      }
      size_t len = EscapeLength(tpl_, pos);
      if (len == 0) return tpl_.size();
      if (static_cast<unsigned char>(tpl_[pos + 1]) == TPL_END &&
          static_cast<unsigned char>(tpl_[pos + 2]) == label)
        return pos + len;
      pos += len;
    }
    return tpl_.size();
  }

  std::string_view tpl_;
  std::span<TplArg> args_;
  std::string* out_;
  Quote quote_ = Quote::None;
};

}  // namespace

ErrorCode TPL_ExpandToString(std::string_view tpl, std::span<TplArg> args, std::string* out) {
  if (out == nullptr) return ERR_S1009;
  out->clear();
  ErrorCode rc = Expander(tpl, args, out).Run();
  if (rc != ERR_SUCCESS) out->clear();
  return rc;
}

ErrorCode TPL_Expand(MemPool* pool, std::string_view tpl, std::span<TplArg> args,
                     const char** sql) {
  if (pool == nullptr) return ERR_S1009;
  std::string text;
  ErrorCode rc = TPL_ExpandToString(tpl, args, &text);
  if (rc != ERR_SUCCESS) return rc;
  mpl_Append(pool, text.data(), text.size());
  mpl_AppendChar(pool, '\0');
  char* start = mpl_Finish(pool);
  if (start == nullptr) return ERR_S1001;
  if (sql != nullptr) *sql = start;
  return ERR_SUCCESS;
}

int TPL_HasWildcard(char* text) {
  if (text == nullptr) return 0;
  bool any = false;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == '_' || text[i] == '%') {
      if (i == 0 || text[i - 1] != '\\') return 1;
      any = true;
    }
  }
  if (!any) return 0;
  char* w = text;
  for (char* r = text; *r != '\0'; ++r) {
    if (*r == '\\' && (r[1] == '_' || r[1] == '%')) continue;
    *w++ = *r;
  }
  *w = '\0';
  return 0;
}

int TPL_HasWildcard(std::string* text) {
  if (text == nullptr) return 0;
  std::string& s = *text;
  bool any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' || s[i] == '%') {
      if (i == 0 || s[i - 1] != '\\') return 1;
      any = true;
    }
  }
  if (!any) return 0;
  std::string kept;
  kept.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '_' || s[i + 1] == '%')) continue;
    kept.push_back(s[i]);
  }
  s.swap(kept);
  return 0;
}

bool TPL_Build(std::string_view readable, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  size_t pos = 0;
  while (pos < readable.size()) {
    if (readable.compare(pos, 2, "<@") != 0) {
      out->push_back(readable[pos++]);
      continue;
    }
    size_t close = readable.find("@>", pos + 2);
    if (close == std::string_view::npos) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<char>(TPL_ESC));
    size_t i = pos + 2;
    int bytes = 0;
    while (i < close) {
      while (i < close && readable[i] == ' ') ++i;
      if (i >= close) break;
      unsigned v = 0;
      int digits = 0;
      while (i < close && readable[i] >= '0' && readable[i] <= '9') {
        v = v * 10 + unsigned(readable[i] - '0');
        ++i;
        if (++digits > 3) break;
      }
      if (digits == 0 || digits > 3 || v > 255 || (i < close && readable[i] != ' ')) {
        out->clear();
        return false;
      }
      out->push_back(static_cast<char>(v));
      ++bytes;
    }
    if (bytes == 0) {
      out->clear();
      return false;
    }
    pos = close + 2;
  }
  return true;
}

bool TPL_CheckArgsQuoted(std::string_view tpl, std::span<const int> prebuiltArgs, size_t* where) {
  Quote q = Quote::None;
  size_t pos = 0;
  auto fail = [&](size_t at) {
    if (where != nullptr) *where = at;
    return false;
  };
  while (pos < tpl.size()) {
    if (!IsEscape(tpl, pos)) {
      q = Advance(q, tpl[pos++]);
      continue;
    }
    size_t len = EscapeLength(tpl, pos);
    if (len == 0) return fail(pos);
    unsigned char code = static_cast<unsigned char>(tpl[pos + 1]);
    if (code == TPL_ARG) {
      int n = static_cast<unsigned char>(tpl[pos + 2]);
      bool listed = false;
      for (int p : prebuiltArgs) listed = listed || p == n;
      // n = 0 inserts the word NULL, which is safe anywhere.
      if (n != 0 && q != Quote::Literal && !(listed && q == Quote::None)) return fail(pos);
    } else if (code >= TPL_IF && code <= TPL_END) {
      // Every branch must be quote-balanced so that any choice of branches keeps the state
      // this walk sees.
      if (q != Quote::None) return fail(pos);
    }
    pos += len;
  }
  if (q != Quote::None) return fail(tpl.size());
  return true;
}

}  // namespace vtr
