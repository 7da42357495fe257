// readonly_sql.cpp - the read-only statement check: one scan per dialect (see
// readonly_sql.h).
#include "driver/readonly_sql.h"

#include <cstring>

namespace vtr {
namespace {

constexpr RoqDialect kDialects[] = {
    {.name = "standard"},
    {.name = "SQLite", .brackets = true, .backticks = true},
    {.name = "PostgreSQL", .nestedComments = true, .dollarQuotes = true, .escapeStrings = true},
    {.name = "PostgreSQL, old strings",
     .nestedComments = true,
     .dollarQuotes = true,
     .escapeStrings = true,
     .backslashSingle = true},
    {.name = "MySQL",
     .backslashSingle = true,
     .backslashDouble = true,
     .hashComments = true,
     .dashNeedsBlank = true,
     .bangIsCode = true,
     .backticks = true},
    {.name = "MySQL, two-byte character set",
     .backslashSingle = true,
     .backslashDouble = true,
     .multibyteLead = true,
     .hashComments = true,
     .dashNeedsBlank = true,
     .bangIsCode = true,
     .backticks = true},
    {.name = "Transact-SQL", .nestedComments = true, .brackets = true, .bracketDoubling = true},
    {.name = "Informix", .braceComments = true},
};

// Functions a read-only query may not name (see readonly_sql.h); kUnsafePrefixes: every
// name that begins so.
constexpr const char* kUnsafeNames[] = {
    "LOAD_EXTENSION", "SET_CONFIG", "QUERY_TO_XML", "QUERY_TO_XMLSCHEMA",
    "QUERY_TO_XML_AND_XMLSCHEMA", "TS_STAT", "TS_REWRITE",
    // Large objects: PostgreSQL makes and changes them in a read-only transaction too.
    "LO_CREATE", "LO_CREAT", "LO_IMPORT", "LO_EXPORT", "LO_UNLINK", "LO_PUT", "LO_FROM_BYTEA",
    "LO_TRUNCATE", "LO_TRUNCATE64", "LOWRITE", "LO_OPEN",
    // Acting on other sessions or on the server, which a read-only transaction allows:
    // ending or signalling sessions, notifying them, the server's configuration, log, write-
    // ahead log, backups, recovery and replication slots, files of the server.
    "PG_TERMINATE_BACKEND", "PG_CANCEL_BACKEND", "PG_SIGNAL_BACKEND", "PG_NOTIFY",
    "PG_RELOAD_CONF", "PG_ROTATE_LOGFILE", "PG_LOG_BACKEND_MEMORY_CONTEXTS", "PG_PROMOTE",
    "PG_SWITCH_WAL", "PG_SWITCH_XLOG", "PG_CREATE_RESTORE_POINT", "PG_START_BACKUP",
    "PG_STOP_BACKUP", "PG_BACKUP_START", "PG_BACKUP_STOP", "PG_WAL_REPLAY_PAUSE",
    "PG_WAL_REPLAY_RESUME", "PG_XLOG_REPLAY_PAUSE", "PG_XLOG_REPLAY_RESUME",
    "PG_LOG_STANDBY_SNAPSHOT", "PG_LOGICAL_EMIT_MESSAGE", "PG_LOGICAL_SLOT_GET_CHANGES",
    "PG_LOGICAL_SLOT_GET_BINARY_CHANGES", "PG_CREATE_PHYSICAL_REPLICATION_SLOT",
    "PG_CREATE_LOGICAL_REPLICATION_SLOT", "PG_DROP_REPLICATION_SLOT",
    "PG_REPLICATION_SLOT_ADVANCE", "PG_COPY_PHYSICAL_REPLICATION_SLOT",
    "PG_COPY_LOGICAL_REPLICATION_SLOT", "PG_IMPORT_SYSTEM_COLLATIONS", "PG_FILE_WRITE",
    "PG_FILE_RENAME", "PG_FILE_UNLINK", "PG_FILE_SYNC",
};
// Prefixes: a link to another session; advisory locks, which other sessions wait for (the
// session and transaction forms, the tries, the unlocks); resets of the server's statistics;
// replication origins.
constexpr const char* kUnsafePrefixes[] = {"DBLINK", "PG_ADVISORY", "PG_TRY_ADVISORY",
                                           "PG_STAT_RESET", "PG_REPLICATION_ORIGIN"};

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

bool IsBlank(unsigned char c) {
  return c <= ' ' || c == 0x7F;
}

bool SameWord(std::string_view word, const char* upper) {
  size_t n = std::strlen(upper);
  if (word.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Words that begin a statement of a batch without separators (ROQ_CheckBatch).
constexpr const char* kStatementWords[] = {
    "INSERT", "UPDATE",   "DELETE", "CREATE", "DROP",     "ALTER",   "TRUNCATE",
    "GRANT",  "REVOKE",   "EXEC",   "EXECUTE", "WRITETEXT", "UPDATETEXT", "DUMP",
    "LOAD",   "DBCC",     "KILL",   "SHUTDOWN", "DECLARE",  "SET",     "USE",
    "BEGIN",  "COMMIT",   "ROLLBACK", "SAVE", "WAITFOR",
};
// Keywords after which a parenthesis opens a subquery.
constexpr const char* kSubqueryWords[] = {
    "IN",   "EXISTS", "ANY", "SOME", "ALL",  "FROM", "JOIN", "APPLY",    "SELECT", "WHERE",
    "AND",  "OR",     "NOT", "ON",   "HAVING", "WHEN", "THEN", "ELSE",   "AS",     "CASE",
    "UNION", "DISTINCT", "TOP", "BY", "LIKE", "BETWEEN", "IS",
};

template <size_t N>
bool InList(std::string_view word, const char* const (&list)[N]) {
  for (const char* w : list)
    if (SameWord(word, w)) return true;
  return false;
}

bool StartsWithWord(std::string_view word, const char* upper) {
  size_t n = std::strlen(upper);
  return word.size() >= n && SameWord(word.substr(0, n), upper);
}

bool IsUnsafeName(std::string_view name) {
  for (const char* unsafe : kUnsafeNames)
    if (SameWord(name, unsafe)) return true;
  for (const char* prefix : kUnsafePrefixes)
    if (StartsWithWord(name, prefix)) return true;
  return false;
}

class Scanner {
 public:
  Scanner(std::string_view text, const RoqDialect& d, bool batch)
      : s_(text), d_(d), batch_(batch) {}

  RoqVerdict Run() {
    while (i_ < s_.size()) Step();
    EndStatement();
    if (unsafe_) return RoqVerdict::kUnsafeCall;
    if (into_) return RoqVerdict::kSelectInto;
    if (statements_ > 1) return RoqVerdict::kSeveral;
    if (statements_ == 0 || !firstIsSelect_) return RoqVerdict::kNotQuery;
    if (batchSeveral_) return RoqVerdict::kSeveral;
    return RoqVerdict::kQuery;
  }

 private:
  unsigned char At(size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }

  void Step() {
    const unsigned char c = At(i_);
    const unsigned char n = At(i_ + 1);
    if (IsBlank(c)) {
      ++i_;
    } else if (c == '-' && n == '-' &&
               (!d_.dashNeedsBlank || i_ + 2 >= s_.size() || IsBlank(At(i_ + 2)))) {
      SkipLine();
    } else if (c == '#' && d_.hashComments) {
      SkipLine();
    } else if (c == '/' && n == '*' && !(d_.bangIsCode && At(i_ + 2) == '!')) {
      SkipBlockComment();
    } else if (c == '{' && d_.braceComments) {
      SkipTo('}');
    } else if (c == ';') {
      EndStatement();
      ++i_;
    } else if (c == '\'') {
      Code(false);
      SkipQuoted('\'', d_.backslashSingle);
      last_ = Token::kValue;
    } else if (c == '"') {
      Code(false);
      QuotedName([&] { SkipQuoted('"', d_.backslashDouble); });
      last_ = Token::kValue;
    } else if (c == '`' && d_.backticks) {
      Code(false);
      QuotedName([&] { SkipQuoted('`', false); });
      last_ = Token::kValue;
    } else if (c == '[' && d_.brackets) {
      Code(false);
      QuotedName([&] { SkipBracketName(); });
      last_ = Token::kValue;
    } else if (c == '$' && d_.dollarQuotes && DollarTagLength() > 0) {
      Code(false);
      SkipDollarQuoted();
      last_ = Token::kValue;
    } else if (IsWordByte(c)) {
      Word();
    } else {
      if (c != '(' || seenCode_) Code(false);  // opening parentheses may stand before SELECT
      ++i_;
      if (c == '(') {
        // A subquery opens after an operator, a comma, a parenthesis or a keyword that takes
        // one; after a name, a value or a closing parenthesis a SELECT would start anew.
        openSubquery_ = last_ == Token::kNone || last_ == Token::kOpen ||
                        last_ == Token::kPunct || last_ == Token::kSubqueryWord ||
                        last_ == Token::kUnion || last_ == Token::kUnionAll;
        last_ = Token::kOpen;
      } else {
        last_ = c == ')' ? Token::kClose : Token::kPunct;
      }
    }
  }

  // A code token of the current statement; the first one decides whether it is a query.
  void Code(bool select) {
    if (!seenCode_ && statements_ == 0) firstIsSelect_ = select;
    seenCode_ = true;
  }

  void EndStatement() {
    if (seenCode_) ++statements_;
    seenCode_ = false;
  }

  void Word() {
    size_t start = i_;
    while (i_ < s_.size() && IsWordByte(At(i_))) ++i_;
    std::string_view word = s_.substr(start, i_ - start);
    if (d_.escapeStrings && word.size() == 1 && (word[0] == 'E' || word[0] == 'e') &&
        At(i_) == '\'') {
      Code(false);
      SkipQuoted('\'', true);
      return;
    }
    const bool select = SameWord(word, "SELECT");
    if (batch_) BatchWord(word, select);
    Code(select);
    if (SameWord(word, "INTO")) into_ = true;
    if (IsUnsafeName(word)) unsafe_ = true;
    // U&"..." : a name whose letters may be escapes.
    if (d_.escapeStrings && SameWord(word, "U") && At(i_) == '&' && At(i_ + 1) == '"')
      unsafe_ = true;
  }

  // The batch rule for one word (ROQ_CheckBatch).
  void BatchWord(std::string_view word, bool select) {
    if (InList(word, kStatementWords)) batchSeveral_ = true;
    if (select) {
      const bool allowed = (last_ == Token::kNone && !seenCode_) ||
                           (last_ == Token::kOpen && openSubquery_) || last_ == Token::kUnion ||
                           last_ == Token::kUnionAll;
      if (!allowed) batchSeveral_ = true;
    }
    const bool number = word[0] >= '0' && word[0] <= '9';
    if (SameWord(word, "UNION")) {
      last_ = Token::kUnion;
    } else if (SameWord(word, "ALL") && last_ == Token::kUnion) {
      last_ = Token::kUnionAll;
    } else if (!number && InList(word, kSubqueryWords)) {
      last_ = Token::kSubqueryWord;
    } else {
      last_ = Token::kValue;
    }
  }

  // A quoted name (or, in some dialects, a literal in the same quotes) skipped by skip; its
  // text between the quotes is held to the unsafe names. A doubled quote or an escape inside
  // leaves a text that matches none of them.
  template <typename Skip>
  void QuotedName(Skip skip) {
    const size_t open = i_;
    skip();
    if (i_ >= open + 2 && i_ <= s_.size()) {
      std::string_view inner = s_.substr(open + 1, i_ - open - 2);
      if (IsUnsafeName(inner)) unsafe_ = true;
    }
  }

  void SkipLine() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  void SkipTo(char end) {
    size_t k = s_.find(end, i_ + 1);
    i_ = k == std::string_view::npos ? s_.size() : k + 1;
  }

  void SkipBlockComment() {
    int depth = 0;
    while (i_ < s_.size()) {
      if (At(i_) == '/' && At(i_ + 1) == '*' && (depth == 0 || d_.nestedComments)) {
        ++depth;
        i_ += 2;
      } else if (At(i_) == '*' && At(i_ + 1) == '/') {
        i_ += 2;
        if (--depth == 0) return;
      } else {
        ++i_;
      }
    }
  }

  // A literal or quoted name from its opening quote: a doubled quote stands for itself.
  void SkipQuoted(char quote, bool backslash) {
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = At(i_);
      if (d_.multibyteLead && c >= 0x80) {
        i_ += 2;
      } else if (backslash && c == '\\') {
        i_ += 2;
      } else if (c == static_cast<unsigned char>(quote)) {
        if (At(i_ + 1) != static_cast<unsigned char>(quote) || i_ + 1 >= s_.size()) {
          ++i_;
          return;
        }
        i_ += 2;
      } else {
        ++i_;
      }
    }
  }

  void SkipBracketName() {
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == ']') {
        if (d_.bracketDoubling && At(i_ + 1) == ']' && i_ + 1 < s_.size()) {
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      ++i_;
    }
  }

  // Length of the "$tag$" opening at i_ ("$$" included), or 0: a tag is a name that does
  // not begin with a digit, and a "$" inside a word (a$b) opens nothing.
  size_t DollarTagLength() const {
    if (i_ > 0 && IsWordByte(At(i_ - 1))) return 0;
    size_t k = i_ + 1;
    if (k < s_.size() && At(k) >= '0' && At(k) <= '9') return 0;
    while (k < s_.size() && IsWordByte(At(k)) && At(k) != '$') ++k;
    if (k >= s_.size() || At(k) != '$') return 0;
    return k - i_ + 1;
  }

  void SkipDollarQuoted() {
    size_t len = DollarTagLength();
    std::string_view tag = s_.substr(i_, len);
    size_t end = s_.find(tag, i_ + len);
    i_ = end == std::string_view::npos ? s_.size() : end + len;
  }

  std::string_view s_;
  const RoqDialect& d_;
  size_t i_ = 0;
  int statements_ = 0;
  bool seenCode_ = false;
  bool firstIsSelect_ = false;
  bool into_ = false;
  bool unsafe_ = false;
  // The batch rule: the kind of the last code token and whether the last "(" opened a
  // subquery.
  enum class Token { kNone, kOpen, kClose, kPunct, kValue, kSubqueryWord, kUnion, kUnionAll };
  const bool batch_;
  Token last_ = Token::kNone;
  bool openSubquery_ = false;
  bool batchSeveral_ = false;
};

}  // namespace

std::span<const RoqDialect> ROQ_Dialects() {
  return kDialects;
}

RoqVerdict ROQ_Scan(std::string_view sql, const RoqDialect& dialect) {
  return Scanner(sql, dialect, false).Run();
}

namespace {
RoqVerdict CheckAll(std::string_view sql, bool batch) {
  for (const RoqDialect& d : kDialects) {
    RoqVerdict v = Scanner(sql, d, batch).Run();
    if (v != RoqVerdict::kQuery) return v;
  }
  return RoqVerdict::kQuery;
}
}  // namespace

RoqVerdict ROQ_Check(std::string_view sql) {
  return CheckAll(sql, false);
}

RoqVerdict ROQ_CheckBatch(std::string_view sql) {
  return CheckAll(sql, true);
}

const char* ROQ_Reason(RoqVerdict verdict) {
  switch (verdict) {
    case RoqVerdict::kQuery:
      return "a query";
    case RoqVerdict::kNotQuery:
      return "only a SELECT statement may run on a read-only connection";
    case RoqVerdict::kSeveral:
      return "a read-only connection runs one statement at a time";
    case RoqVerdict::kSelectInto:
      return "SELECT ... INTO writes and may not run on a read-only connection";
    case RoqVerdict::kUnsafeCall:
      return "a function that loads code, changes settings, runs a query text or acts on other "
             "sessions or the server may not run on a read-only connection";
  }
  return "refused";
}

}  // namespace vtr
