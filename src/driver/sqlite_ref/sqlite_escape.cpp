// sqlite_escape.cpp - the SQLite reference driver's escape rewriter (sqr_RewriteEscapes) and
// its name maps.
//
// Writes the client's text in SQLite's dialect: {d '...'}, {t '...'}, {ts '...'} become
// literals in the canonical form SQLite's date functions read (an invalid date or time
// answers 60, "22008"); {fn NAME(args)} goes through the scalar-function map, {fn CONVERT(v,
// SQL_type)} through the conversion map (ESC_Convert); {oj ...} is SQLite's own outer-join
// syntax; {escape '\'} becomes ESCAPE '\'. A procedure call ({call ...}) answers 43 (SQLite
// has no procedures). Quoted strings, quoted identifiers and comments pass unchanged and are
// never searched for escapes or markers. The ? markers outside them are counted.
// Escapes nest up to kMaxEscapeDepth; an escape that is not closed answers 68.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/datetime.h"
#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

constexpr int kMaxEscapeDepth = 32;

// Sorted under ASCII case folding (a unit test checks it).
constexpr NameMapRow kScalarRows[] = {
    {"ABS", "abs%"},
    {"CEILING", "ceiling%"},
    {"CHAR", "char%"},
    {"CURDATE", "date('now')"},
    {"CURTIME", "time('now')"},
    {"FLOOR", "floor%"},
    {"IFNULL", "ifnull%"},
    {"LCASE", "lower%"},
    {"LENGTH", "length%"},
    {"LTRIM", "ltrim%"},
    {"MOD", "mod%"},
    {"NOW", "datetime('now')"},
    {"REPLACE", "replace%"},
    {"RTRIM", "rtrim%"},
    {"SUBSTRING", "substr%"},
    {"UCASE", "upper%"},
};

constexpr NameMapRow kConversionRows[] = {
    {"SQL_BIGINT", "CAST(% AS INTEGER)"},
    {"SQL_BINARY", "CAST(% AS BLOB)"},
    {"SQL_BIT", "CAST(% AS INTEGER)"},
    {"SQL_CHAR", "CAST(% AS TEXT)"},
    {"SQL_DATE", "date(%)"},
    {"SQL_DECIMAL", "CAST(% AS NUMERIC)"},
    {"SQL_DOUBLE", "CAST(% AS REAL)"},
    {"SQL_FLOAT", "CAST(% AS REAL)"},
    {"SQL_INTEGER", "CAST(% AS INTEGER)"},
    {"SQL_LONGVARBINARY", "CAST(% AS BLOB)"},
    {"SQL_LONGVARCHAR", "CAST(% AS TEXT)"},
    {"SQL_NUMERIC", "CAST(% AS NUMERIC)"},
    {"SQL_REAL", "CAST(% AS REAL)"},
    {"SQL_SMALLINT", "CAST(% AS INTEGER)"},
    {"SQL_TIME", "time(%)"},
    {"SQL_TIMESTAMP", "datetime(%)"},
    {"SQL_TINYINT", "CAST(% AS INTEGER)"},
    {"SQL_VARBINARY", "CAST(% AS BLOB)"},
    {"SQL_VARCHAR", "CAST(% AS TEXT)"},
};

bool IsWordChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && ut_IsSpace(text[b])) ++b;
  while (e > b && ut_IsSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Writes one template: its text before the first "%", the argument, the rest; a template
// without "%" alone.
void ApplyTemplate(std::string* out, const char* tmpl, const std::string& argument) {
  const char* mark = std::strchr(tmpl, '%');
  if (mark == nullptr) {
    out->append(tmpl);
    return;
  }
  out->append(tmpl, static_cast<size_t>(mark - tmpl));
  out->append(argument);
  out->append(mark + 1);
}

class Rewriter {
 public:
  explicit Rewriter(const char* text) : p_(text) {}

  ErrorCode Run(std::string* out) { return Text(out, false); }
  uint32_t markers() const { return markers_; }

 private:
  // Copies text to out until the end or, inside an escape, its closing brace (consumed).
  ErrorCode Text(std::string* out, bool inEscape) {
    while (*p_ != '\0') {
      char c = *p_;
      if (c == '\'' || c == '"' || c == '`') {
        CopyQuoted(out, c, c);
      } else if (c == '[') {
        CopyQuoted(out, '[', ']');
      } else if (c == '-' && p_[1] == '-') {
        while (*p_ != '\0' && *p_ != '\n') out->push_back(*p_++);
      } else if (c == '/' && p_[1] == '*') {
        out->append("/*");
        p_ += 2;
        while (*p_ != '\0' && !(p_[0] == '*' && p_[1] == '/')) out->push_back(*p_++);
        if (*p_ != '\0') {
          out->append("*/");
          p_ += 2;
        }
      } else if (c == '?') {
        ++markers_;
        out->push_back(*p_++);
      } else if (c == '{') {
        ++p_;
        ErrorCode rc = Escape(out);
        if (rc != ERR_SUCCESS) return rc;
      } else if (c == '}' && inEscape) {
        ++p_;
        return ERR_SUCCESS;
      } else {
        out->push_back(*p_++);
      }
    }
    return inEscape ? ERR_37000 : ERR_SUCCESS;  // an escape left open
  }

  // A quoted section from its opening character to its closing one (a doubled closing
  // character stays inside); an unclosed one runs to the end, for the database to refuse.
  void CopyQuoted(std::string* out, char open, char close) {
    out->push_back(*p_++);
    (void)open;
    while (*p_ != '\0') {
      char c = *p_++;
      out->push_back(c);
      if (c == close) {
        if (*p_ == close && close != ']') {
          out->push_back(*p_++);
          continue;
        }
        return;
      }
    }
  }

  void SkipSpace() {
    while (ut_IsSpace(*p_)) ++p_;
  }

  std::string Word() {
    std::string word;
    while (IsWordChar(*p_)) word.push_back(*p_++);
    return word;
  }

  // After "{": the escape up to and including its "}".
  ErrorCode Escape(std::string* out) {
    if (++depth_ > kMaxEscapeDepth) return ERR_37000;
    SkipSpace();
    ErrorCode rc = ERR_SUCCESS;
    if (*p_ == '?') {
      rc = ERR_S1C00;  // {?= call ...}
    } else {
      std::string keyword = Word();
      const char* k = keyword.c_str();
      if (ut_StrCaseCmp(k, "d") == 0 || ut_StrCaseCmp(k, "t") == 0 || ut_StrCaseCmp(k, "ts") == 0) {
        rc = DateTime(out, static_cast<char>(ut_ToLower(k[0])), keyword.size() == 2);
      } else if (ut_StrCaseCmp(k, "fn") == 0) {
        rc = Function(out);
      } else if (ut_StrCaseCmp(k, "oj") == 0) {
        rc = Text(out, true);
      } else if (ut_StrCaseCmp(k, "escape") == 0) {
        out->append("ESCAPE ");
        SkipSpace();
        rc = Text(out, true);
      } else if (ut_StrCaseCmp(k, "call") == 0) {
        rc = ERR_S1C00;
      } else {
        rc = ERR_37000;
      }
    }
    --depth_;
    return rc;
  }

  // {d 'yyyy-mm-dd'}, {t 'hh:mm:ss'}, {ts 'yyyy-mm-dd hh:mm:ss[.f]'}.
  ErrorCode DateTime(std::string* out, char kind, bool timestamp) {
    SkipSpace();
    if (*p_ != '\'') return ERR_37000;
    const char* start = ++p_;
    while (*p_ != '\0' && *p_ != '\'') ++p_;
    if (*p_ != '\'') return ERR_37000;
    std::string literal(start, static_cast<size_t>(p_ - start));
    ++p_;
    SkipSpace();
    if (*p_ != '}') return ERR_37000;
    ++p_;
    char text[64];
    if (timestamp) {
      SqlTimestamp s{};
      if (!ut_ParseTimestamp(&s, literal.c_str()) || s.year > 9999) return ERR_22008;
      int n = std::snprintf(text, sizeof text, "'%04u-%02u-%02u %02u:%02u:%02u", unsigned{s.year},
                            unsigned{s.month}, unsigned{s.day}, unsigned{s.hour},
                            unsigned{s.minute}, unsigned{s.second});
      out->append(text, static_cast<size_t>(n));
      if (s.fraction != 0) {
        std::snprintf(text, sizeof text, ".%09u", s.fraction);
        std::string f(text);
        while (f.size() > 2 && f.back() == '0') f.pop_back();
        out->append(f);
      }
      out->push_back('\'');
    } else if (kind == 'd') {
      SqlDate d{};
      if (!ut_ParseDate(&d, literal.c_str()) || d.year > 9999) return ERR_22008;
      int n = std::snprintf(text, sizeof text, "'%04u-%02u-%02u'", unsigned{d.year},
                            unsigned{d.month}, unsigned{d.day});
      out->append(text, static_cast<size_t>(n));
    } else {
      SqlTime t{};
      if (!ut_ParseTime(&t, literal.c_str())) return ERR_22008;
      int n = std::snprintf(text, sizeof text, "'%02u:%02u:%02u'", unsigned{t.hour},
                            unsigned{t.minute}, unsigned{t.second});
      out->append(text, static_cast<size_t>(n));
    }
    return ERR_SUCCESS;
  }

  // {fn NAME(args)}: the argument list is translated first (it may hold escapes itself).
  ErrorCode Function(std::string* out) {
    SkipSpace();
    std::string name = Word();
    if (name.empty()) return ERR_37000;
    std::string args;
    ErrorCode rc = Text(&args, true);
    if (rc != ERR_SUCCESS) return rc;
    if (ut_StrCaseCmp(name.c_str(), "CONVERT") == 0) return Convert(out, args);
    const char* tmpl = ESC_Lookup(kScalarRows, std::size(kScalarRows), name.c_str());
    if (tmpl == nullptr) {
      out->append(name);
      out->append(args);
    } else {
      ApplyTemplate(out, tmpl, Trim(args));
    }
    return ERR_SUCCESS;
  }

  // CONVERT(value, SQL_type): split at the last comma outside quotes and parentheses.
  ErrorCode Convert(std::string* out, const std::string& args) {
    std::string list = Trim(args);
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') return ERR_37000;
    std::string_view inner(list.data() + 1, list.size() - 2);
    int depth = 0;
    char quote = 0;
    size_t comma = std::string_view::npos;
    for (size_t i = 0; i < inner.size(); ++i) {
      char c = inner[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c == ',' && depth == 0) {
        comma = i;
      }
    }
    if (comma == std::string_view::npos) return ERR_37000;
    std::string value = Trim(inner.substr(0, comma));
    std::string type = Trim(inner.substr(comma + 1));
    MemPool pool;
    mpl_Init(&pool);
    ESC_Convert(&pool, value.c_str(), type.c_str(), kConversionRows, std::size(kConversionRows));
    size_t n = mpl_Length(&pool);
    char* text = mpl_Finish(&pool);
    if (text) out->append(text, n);
    mpl_Free(&pool);
    return text ? ERR_SUCCESS : ERR_S1001;
  }

  const char* p_;
  uint32_t markers_ = 0;
  int depth_ = 0;
};

}  // namespace

ErrorCode sqr_RewriteEscapes(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr || record == nullptr) return ERR_S1009;
  Rewriter rewriter(text);
  std::string out;
  ErrorCode rc = rewriter.Run(&out);
  if (rc != ERR_SUCCESS) return rc;
  mpl_Append(pool, out.data(), out.size());
  record->paramCount = rewriter.markers();
  if (record->paramCount > 0) record->flags |= STMT_MARKERS;
  return ERR_SUCCESS;
}

constinit const std::span<const NameMapRow> kSqrScalarFunctions{kScalarRows};
constinit const std::span<const NameMapRow> kSqrConversions{kConversionRows};

}  // namespace vtr
