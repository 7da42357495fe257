// like.h - LIKE with a face's rules, and the blank- and case-blind collation (namespace vtr::sim).
//
// A session that sets LikeOptions registers its own like() on its connection, so that every
// "x LIKE p [ESCAPE e]" of that connection follows the face's rules: the case rule, a default
// escape character used when the statement names none, "[...]" character ranges ("[a-c]",
// "[^0-9]") and trailing blanks ignored on both sides. Characters are UTF-8 code points; case
// folding is ASCII (a set between escaped brackets: escapedBrackets). The core's own SQL never uses LIKE, so its names are compared with "=".
//
// kRtrimNocase names a collation that ignores trailing blanks and ASCII case. Faces name it only
// in rewritten client queries (comparisons, ORDER BY, GROUP BY); a client statement that would
// store it in DDL is refused, so every stored file stays readable by SQLite's own tools.
#pragma once
#include <string_view>

struct sqlite3;

namespace vtr::sim {

struct LikeOptions {
  bool caseSensitive = true;
  char32_t escape = 0;             // used when no ESCAPE clause is given; 0 = none
  bool brackets = false;           // "[...]" matches one character of a set or range
  // The set written between escaped brackets ("\[a-c\]" with the escape "\") matches one
  // character of it; an escaped "[" that no escaped "]" closes stands for itself.
  bool escapedBrackets = false;
  bool ignoreTrailingBlanks = false;
};

constexpr const char* kRtrimNocase = "SA_RTRIM_NOCASE";

// Whether value matches pattern; escape 0 = none. A pattern that ends in its escape character
// matches nothing.
bool LikeMatch(std::string_view value, std::string_view pattern, const LikeOptions& opt,
               char32_t escape);
// Registers like() of 2 and 3 arguments on db; opt must outlive the connection's use of it.
bool RegisterLike(sqlite3* db, const LikeOptions* opt);
// Registers the kRtrimNocase collation on db.
bool RegisterRtrimNocase(sqlite3* db);
// The collation's order of a and b (<0, 0, >0).
int CompareRtrimNocase(std::string_view a, std::string_view b);

}  // namespace vtr::sim
