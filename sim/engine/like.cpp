// like.cpp - the face-configurable LIKE and the RTRIM+NOCASE collation.
#include "engine/like.h"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace vtr::sim {

namespace {

// The code point at s[i] (advancing i); a byte that starts no valid sequence stands for itself
// in the range 0xDC80-0xDCFF, which no valid UTF-8 text decodes to.
char32_t Next(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot lead, such
  // as a stray continuation byte.
  int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (more > 0 && i + static_cast<size_t>(more) < s.size()) {
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t c = b & (0x3F >> more);
    bool ok = true;
    for (int k = 1; k <= more; ++k) {
      auto n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (n & 0x3F);
    }
    if (ok) {
      i += static_cast<size_t>(more) + 1;
      return c;
    }
  }
  // A bad sequence uses up just its first byte, so the loops that call this always advance. A
  // stray 0xFF becomes 0xDCFF.
  ++i;
  return more == 0 ? b : 0xDC00 + b;
}

char32_t Fold(char32_t c, bool caseSensitive) {
  return !caseSensitive && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// One step of a parsed pattern: Any is "%", One is "_", Lit is a single character and Set a
// bracket list. The characters are already folded, and escaped marks a literal that the trimming
// of trailing blanks must keep.
struct PTok {
  enum Kind { Any, One, Lit, Set } kind;
  char32_t c = 0;
  bool escaped = false;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  // v must be folded by the same case rule as the pattern. LikeMatch handles Any itself and does
  // not ask here.
  bool Matches(char32_t v) const {
    if (kind == One) return true;
    if (kind == Lit) return v == c;
    bool in = false;
    for (const auto& r : ranges) in = in || (v >= r.first && v <= r.second);
    return in != negated;
  }
};

// The set at p[i] (just behind its "["); false leaves i alone when no "]" closes it.
bool ParseSet(std::string_view p, size_t& i, bool cs, PTok& out) {
  size_t j = i;
  out = PTok{PTok::Set};
  if (j < p.size() && p[j] == '^') {
    out.negated = true;
    ++j;
  }
  while (j < p.size()) {
    // A "]" closes the set only after a first member, so "[]a]" holds "]" and "a".
    if (p[j] == ']' && !out.ranges.empty()) {
      i = j + 1;
      return true;
    }
    char32_t a = Fold(Next(p, j), cs), b = a;
    // A "-" right before "]" is a member, not a range: "[a-]" holds "a" and "-".
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      ++j;
      b = Fold(Next(p, j), cs);
    }
    out.ranges.emplace_back(a, b);
  }
  return false;
}

// False when the pattern ends in its escape character.
bool ParsePattern(std::string_view p, const LikeOptions& opt, char32_t escape,
                  std::vector<PTok>& out) {
  bool cs = opt.caseSensitive;
  size_t i = 0;
  while (i < p.size()) {
    char32_t c = Next(p, i);
    if (escape && c == escape) {
      if (i >= p.size()) return false;
      if (opt.escapedBrackets && p[i] == '[') {
        // The set runs to the escape and "]" that close it: its inside read as "[...]" is.
        size_t j = i + 1;
        size_t close = std::string_view::npos;
        while (j < p.size()) {
          size_t at = j;
          char32_t d = Next(p, j);
          if (d == escape && j < p.size() && p[j] == ']') {
            close = at;
            break;
          }
        }
        if (close != std::string_view::npos) {
          std::string inside(p.substr(i + 1, close - (i + 1)));
          inside += ']';
          size_t k = 0;
          PTok set{PTok::Set};
          // The set counts only if it uses up all of inside. With the escape "\", "\[a]b\]" gives
          // "a]b]", whose set ends after 2 of 4 characters, so the "[" falls through to a literal.
          if (ParseSet(inside, k, cs, set) && k == inside.size()) {
            out.push_back(std::move(set));
            i = j + 1;
            continue;
          }
        }
      }
      PTok t{PTok::Lit};
      t.c = Fold(Next(p, i), cs);
      t.escaped = true;
      out.push_back(std::move(t));
    } else if (c == '%') {
      // A run of "%" is kept as one, since more would match nothing further.
      if (out.empty() || out.back().kind != PTok::Any) out.push_back(PTok{PTok::Any});
    } else if (c == '_') {
      out.push_back(PTok{PTok::One});
    } else {
      PTok set{PTok::Set};
      // A failed ParseSet leaves i alone, so an unclosed "[" goes on as a literal.
      if (opt.brackets && c == '[' && ParseSet(p, i, cs, set)) {
        out.push_back(std::move(set));
        continue;
      }
      PTok t{PTok::Lit};
      t.c = Fold(c, cs);
      out.push_back(std::move(t));
    }
  }
  if (opt.ignoreTrailingBlanks) {
    // Stops at an escaped blank or a wildcard: "a  " becomes "a", but the blank in "a %" stays.
    while (!out.empty() && out.back().kind == PTok::Lit && !out.back().escaped && out.back().c == ' ') {
      out.pop_back();
    }
  }
  return true;
}

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto* opt = static_cast<const LikeOptions*>(sqlite3_user_data(ctx));
  for (int i = 0; i < argc; ++i) {
    // A NULL in any argument, the escape included, makes the result NULL.
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  }
  auto text = [](sqlite3_value* v) {
    // The text is fetched before the byte count because the fetch may convert the value and change
    // its length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  // SQLite passes "x LIKE p" as like(p, x), so the pattern comes first.
  std::string_view pattern = text(argv[0]), value = text(argv[1]);
  // A limit of -1 reads the setting without changing it.
  int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (pattern.size() > static_cast<size_t>(limit)) {
    return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
  }
  char32_t escape = opt->escape;
  if (argc == 3) {
    std::string_view e = text(argv[2]);
    size_t i = 0;
    escape = e.empty() ? 0 : Next(e, i);
    // Counts characters, not bytes: a two-byte "é" is accepted, "ab" and an empty text are
    // refused.
    if (e.empty() || i != e.size()) {
      return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    }
  }
  sqlite3_result_int(ctx, LikeMatch(value, pattern, *opt, escape) ? 1 : 0);
}

int CollateRtrimNocase(void*, int na, const void* a, int nb, const void* b) {
  return CompareRtrimNocase(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                            std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

}  // namespace

bool LikeMatch(std::string_view value, std::string_view pattern, const LikeOptions& opt,
               char32_t escape) {
  std::vector<PTok> pat;
  if (!ParsePattern(pattern, opt, escape, pat)) return false;
  std::vector<char32_t> v;
  for (size_t i = 0; i < value.size();) v.push_back(Fold(Next(value, i), opt.caseSensitive));
  if (opt.ignoreTrailingBlanks) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
  }
  // Each token but % matches one character, so one backtrack point (the last %) is enough.
  size_t vi = 0, pi = 0, star = std::string::npos, mark = 0;
  // A mismatch after a "%" lets that "%" take one more character and retries. For "abcbd" against
  // "a%bd", the "b" at 1 fits but "c" is no "d"; the retry at 2 fails, and the one at 3 matches
  // "bd".
  while (vi < v.size()) {
    if (pi < pat.size() && pat[pi].kind != PTok::Any && pat[pi].Matches(v[vi])) {
      ++vi;
      ++pi;
    } else if (pi < pat.size() && pat[pi].kind == PTok::Any) {
      star = pi++;
      mark = vi;
    } else if (star != std::string::npos) {
      pi = star + 1;
      vi = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pat.size() && pat[pi].kind == PTok::Any) ++pi;
  return pi == pat.size();
}

bool RegisterLike(sqlite3* db, const LikeOptions* opt) {
  int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  void* data = const_cast<LikeOptions*>(opt);
  // A statement without ESCAPE calls the form with 2 arguments, one with it the form with 3, so
  // both must be replaced. No destructor is given: SQLite does not free opt.
  return sqlite3_create_function_v2(db, "like", 2, flags, data, LikeFunction, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "like", 3, flags, data, LikeFunction, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

bool RegisterRtrimNocase(sqlite3* db) {
  return sqlite3_create_collation_v2(db, kRtrimNocase, SQLITE_UTF8, nullptr, CollateRtrimNocase,
                                     nullptr) == SQLITE_OK;
}

int CompareRtrimNocase(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    // Bytes are compared unsigned, so non-ASCII characters sort after ASCII ones.
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text sorts first; "Ab  " and "aB" are equal because the
  // lengths are taken after trimming.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace vtr::sim
