// ora_escape.cpp - the Oracle escape rewriter (ora_RewriteEscapes) and its name maps.
//
// Copies a client text into Oracle SQL: "?" markers outside quoted strings become :1, :2, ...;
// ODBC escapes, in braces or in the comment form --(*vendor(...),product(...) ... *)--,
// are rewritten: {fn name(args)} through the scalar-function map (the DIZIZO7 functions are a
// package of the database), {fn CONVERT(v, SQL_type)} through the conversion map, {d}, {t}
// and {ts} into TO_DATE calls (the fraction dropped; a literal that names no real date or
// time answers 60, "22008"), {oj ...} into Oracle's (+) form, {call ...} and {?= call ...}
// into the call form the procedure layer runs, {escape 'c'} into ESCAPE 'c'. Other escapes
// are dropped. The outermost escape is translated once it closes, its inner escapes first.
//
// Outer joins: "{oj a LEFT OUTER JOIN b ON a.x = b.y}" becomes "a, b WHERE ( a.x = b.y (+) )"
// and a WHERE of the statement right behind the escape is joined to it with " AND ( ",
// closed before GROUP BY, HAVING, ORDER BY or at the end. (+) goes on the operand qualified
// by the optional table (the right one of a LEFT join, the left one of a RIGHT join);
// unqualified operands take it on the right (LEFT) or left (RIGHT) side.
//
// Literals, comments, markers and the nesting of escapes are the shared walk's
// (driver/escape_walk.h); this file is the Oracle dialect of it. Invariants: bytes are tested
// as unsigned char and folded as ASCII only; more than kEscMaxDepth open escapes or
// re-translation passes, an escape, literal or block comment left open at the end, answer 68
// ("37000"); quoted strings and comments (also inside escapes) are copied unchanged.
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/datetime.h"
#include "driver/escape_walk.h"
#include "drivers/oracle/ora_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Sorted under ASCII case folding (a unit test checks it).
constexpr NameMapRow kScalarRows[] = {
    {"abs", "abs%"},
    {"ascii", "ascii%"},
    {"ceiling", "ceil%"},
    {"char", "chr%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"cot", "DIZIZO7.COT%"},
    {"curdate", "to_char(sysdate,'YYYY-MM-DD')"},
    {"curtime", "to_char(sysdate,'HH24:MI:SS')"},
    {"dayname", "to_char(%,'DAY')"},
    {"dayofmonth", "to_number(to_char(%,'DD'))"},
    {"dayofweek", "to_number(to_char(%,'D'))"},
    {"dayofyear", "to_number(to_char(%,'DDD'))"},
    {"degrees", "DIZIZO7.DEGREES%"},
    {"exp", "exp%"},
    {"floor", "floor%"},
    {"hour", "to_number(to_char(%,'HH24'))"},
    {"ifnull", "nvl%"},
    {"insert", "DIZIZO7.INSERT_STRING%"},
    {"lcase", "nls_lower%"},
    {"left", "DIZIZO7.LEFT%"},
    {"length", "length%"},
    {"locate", "DIZIZO7.LOCATE%"},
    {"log", "ln%"},
    {"log10", "log(10,%)"},
    {"ltrim", "ltrim%"},
    {"minute", "to_number(to_char(%,'MI'))"},
    {"mod", "mod%"},
    {"month", "to_number(to_char(%,'MM'))"},
    {"monthname", "to_char(%,'MONTH')"},
    {"now", "sysdate"},
    {"pi", "3.14159265358979"},
    {"power", "power%"},
    {"quarter", "to_number(to_char(%,'Q'))"},
    {"radians", "DIZIZO7.RADIANS%"},
    {"repeat", "DIZIZO7.REPEAT%"},
    {"replace", "replace%"},
    {"right", "DIZIZO7.RIGHT%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "to_number(to_char(%,'SS'))"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"soundex", "soundex%"},
    {"space", "DIZIZO7.REPEAT(' ',%)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"truncate", "trunc%"},
    {"ucase", "nls_upper%"},
    {"user", "user"},
    {"week", "to_number(to_char(%,'WW'))"},
    {"year", "to_number(to_char(%,'YYYY'))"},
};
static_assert(std::size(kScalarRows) == 53);

constexpr NameMapRow kConversionRows[] = {
    {"SQL_BIGINT", "to_number(%)"},
    {"SQL_BINARY", ""},
    {"SQL_BIT", ""},
    {"SQL_CHAR", "to_char(%)"},
    {"SQL_DATE", "to_date(%,'YYYY-MM-DD')"},
    {"SQL_DECIMAL", "to_number(%)"},
    {"SQL_DOUBLE", "to_number(%)"},
    {"SQL_FLOAT", "to_number(%)"},
    {"SQL_INTEGER", "trunc(to_number(%))"},
    {"SQL_LONGVARBINARY", ""},
    {"SQL_LONGVARCHAR", "to_char(%)"},
    {"SQL_NUMERIC", "to_number(%)"},
    {"SQL_REAL", "to_number(%)"},
    {"SQL_SMALLINT", "trunc(to_number(%))"},
    {"SQL_TIME", "to_date(%,'HH24:MI:SS')"},
    {"SQL_TIMESTAMP", "to_date(%,'YYYY-MM-DD HH24:MI:SS')"},
    {"SQL_TINYINT", "trunc(to_number(%))"},
    {"SQL_VARBINARY", ""},
    {"SQL_VARCHAR", "to_char(%)"},
};
static_assert(std::size(kConversionRows) == 19);

// Join flags.
enum : uint32_t { JOIN_WHERE = 1, JOIN_OPEN = 2, JOIN_AGAIN = 4 };

int gEscQuote = -1;  // HANDLE_ESC_QUOTE, read once

bool EscQuote() {
  if (gEscQuote < 0) gEscQuote = ora_EnvSwitch("HANDLE_ESC_QUOTE", "Y") ? 1 : 0;
  return gEscQuote == 1;
}

unsigned char U(char c) {
  return static_cast<unsigned char>(c);
}
constexpr auto IsBlank = ESC_IsBlank;
bool IsAlnum(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}
bool IsWord(char c) {
  return IsAlnum(c) || c == '_' || c == '$' || c == '#';
}
char Upper(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}
constexpr auto StartsWithCase = ESC_HasCase;
constexpr auto RFindCase = ESC_RFindCase;
constexpr auto SkipBlanks = ESC_SkipBlanks;
size_t FindCase(std::string_view text, std::string_view word, size_t from = 0) {
  return ESC_FindCase(text, word, from);
}
// A keyword standing at `at` as a whole word (its neighbours are no word characters).
bool KeywordAt(std::string_view text, size_t at, std::string_view word, size_t* after) {
  if (!StartsWithCase(text, at, word)) return false;
  if (at > 0 && IsWord(text[at - 1])) return false;
  size_t end = at + word.size();
  if (end < text.size() && IsWord(text[end])) return false;
  if (after != nullptr) *after = end;
  return true;
}
std::string TrimBlanks(std::string_view s) {
  return std::string(ESC_Trim(s));
}

struct Rewriter final : EscDialect {
  uint16_t stmtFlags = 0;
  uint32_t join = 0;

  ErrorCode Clause(std::string_view clause, bool longForm, std::string& out, std::string& again,
                   bool& walkAgain) override;
  size_t AfterEscape(std::string_view text, size_t at, int parenDepth,
                     std::string& out) override;
  void WordStart(std::string_view text, size_t at, int parenDepth, std::string& out) override;
  void End(std::string& out) override;
  void Marker(uint32_t n, std::string& out) override;

  ErrorCode Literal(char kind, std::string_view body, std::string& out);
  ErrorCode Function(std::string_view body, std::string& out);
  void OuterJoin(std::string& clause, std::string_view body, std::string& out);
};

// Where the statement goes on after an outer join: a WHERE right behind it becomes
// " AND ( "; the blanks before what follows are dropped.
size_t Rewriter::AfterEscape(std::string_view text, size_t at, int, std::string& out) {
  if ((join & (JOIN_WHERE | JOIN_OPEN)) == 0) return at;
  size_t p = SkipBlanks(text, at);
  size_t after = 0;
  if (KeywordAt(text, p, "WHERE", &after)) {
    out += " AND ( ";
    join &= ~JOIN_WHERE;
    join |= JOIN_OPEN;
    return after;
  }
  return p;
}

// An open outer-join condition closes before HAVING, GROUP BY or ORDER BY.
void Rewriter::WordStart(std::string_view text, size_t i, int, std::string& out) {
  if ((join & JOIN_OPEN) == 0) return;
  size_t after = 0;
  bool closes = KeywordAt(text, i, "HAVING", nullptr) ||
                (KeywordAt(text, i, "GROUP", &after) &&
                 KeywordAt(text, SkipBlanks(text, after), "BY", nullptr)) ||
                (KeywordAt(text, i, "ORDER", &after) &&
                 KeywordAt(text, SkipBlanks(text, after), "BY", nullptr));
  if (closes) {
    out += " ) ";
    join &= ~JOIN_OPEN;
  }
}

void Rewriter::End(std::string& out) {
  if (join == JOIN_OPEN) {
    out += " ) ";
    join = 0;
  }
}

void Rewriter::Marker(uint32_t n, std::string& out) {
  out += ':';
  out += std::to_string(n);
}

ErrorCode Rewriter::Literal(char kind, std::string_view body, std::string& out) {
  std::string literal(body);
  char buffer[96];
  if (kind == 'D') {
    SqlDate d;
    if (!ut_ParseDate(&d, literal.c_str())) return ERR_22008;
    std::snprintf(buffer, sizeof buffer, "TO_DATE('%02u%02u%04u','MMDDYYYY')", unsigned{d.month},
                  unsigned{d.day}, unsigned{d.year});
  } else if (kind == 'T') {
    SqlTime t;
    if (!ut_ParseTime(&t, literal.c_str()) || t.second > 59) return ERR_22008;
    std::snprintf(buffer, sizeof buffer, "TO_DATE('%02u%02u%02u','HH24MISS')", unsigned{t.hour},
                  unsigned{t.minute}, unsigned{t.second});
  } else {
    SqlTimestamp ts;
    if (!ut_ParseTimestamp(&ts, literal.c_str()) || ts.second > 59) return ERR_22008;
    std::snprintf(buffer, sizeof buffer,
                  "TO_DATE('%02u%02u%04u%02u%02u%02u','MMDDYYYYHH24MISS')", unsigned{ts.month},
                  unsigned{ts.day}, unsigned{ts.year}, unsigned{ts.hour}, unsigned{ts.minute},
                  unsigned{ts.second});
  }
  out += buffer;
  return ERR_SUCCESS;
}

ErrorCode Rewriter::Function(std::string_view body, std::string& out) {
  size_t nameEnd = 0;
  while (nameEnd < body.size() && IsAlnum(body[nameEnd])) ++nameEnd;
  std::string name(body.substr(0, nameEnd));
  std::string_view rest = body.substr(nameEnd);
  const char* tmpl = name.empty() ? nullptr
                                  : ESC_Lookup(kScalarRows, std::size(kScalarRows), name.c_str());
  if (tmpl != nullptr) {
    out += ' ';
    const char* mark = std::strchr(tmpl, '%');
    if (mark == nullptr) {
      out += tmpl;
      return ERR_SUCCESS;
    }
    out.append(tmpl, static_cast<size_t>(mark - tmpl));
    out.append(rest);
    out += mark + 1;
    return ERR_SUCCESS;
  }
  if (!name.empty() && ut_StrCaseCmp(name.c_str(), "CONVERT") != 0)
    return ESC_RefuseFunction(name);
  if (name.empty()) {
    out += ' ';
    out.append(body);
    return ERR_SUCCESS;
  }
  size_t open = SkipBlanks(rest, 0);
  std::string args = TrimBlanks(rest.substr(open));
  if (open >= rest.size() || rest[open] != '(' || args.size() < 2 || args.back() != ')')
    return ERR_SUCCESS;
  std::string_view inside(args);
  inside = inside.substr(1, inside.size() - 2);
  size_t comma = inside.rfind(',');
  if (comma == std::string_view::npos) return ERR_SUCCESS;
  std::string type;
  for (char c : inside.substr(comma + 1)) {
    if (!IsBlank(c)) type += c;
  }
  if (type.empty()) return ERR_SUCCESS;
  ESC_ConvertTo(out, inside.substr(0, comma), type.c_str(), kConversionRows,
                std::size(kConversionRows));
  return ERR_SUCCESS;
}

// One condition token: a quoted string, a run of < > =, or other characters up to a blank or
// one of those; a token followed by "." goes on after the point.
size_t NextToken(std::string_view text, size_t at, std::string* token) {
  token->clear();
  size_t p = SkipBlanks(text, at);
  for (;;) {
    if (p >= text.size()) break;
    char c = text[p];
    if (c == '\'' || c == '"') {
      size_t close = text.find(c, p + 1);
      size_t end = close == std::string_view::npos ? text.size() : close + 1;
      token->append(text.substr(p, end - p));
      p = end;
    } else if (c == '<' || c == '>' || c == '=') {
      while (p < text.size() && (text[p] == '<' || text[p] == '>' || text[p] == '=')) {
        *token += text[p++];
      }
      break;
    } else {
      while (p < text.size() && !IsBlank(text[p]) && text[p] != '<' && text[p] != '>' &&
             text[p] != '=' && text[p] != '\'' && text[p] != '"') {
        *token += text[p++];
      }
    }
    if (p < text.size() && text[p] == '.') {
      *token += '.';
      ++p;
      continue;
    }
    if (!token->empty() && (token->back() == '.') && p < text.size() &&
        (text[p] == '\'' || text[p] == '"'))
      continue;
    break;
  }
  return SkipBlanks(text, p);
}

// The table names that qualify a table's columns: the name (without owner) and the alias.
std::vector<std::string> TableNames(std::string_view table) {
  std::vector<std::string> names;
  std::string t = TrimBlanks(table);
  size_t blank = 0;
  while (blank < t.size() && !IsBlank(t[blank]) && t[blank] != ',') ++blank;
  std::string name = t.substr(0, blank);
  size_t dot = name.rfind('.');
  names.push_back(dot == std::string::npos ? name : name.substr(dot + 1));
  std::string alias = TrimBlanks(std::string_view(t).substr(blank));
  if (!alias.empty() && alias.find_first_of(" \t,") == std::string::npos) names.push_back(alias);
  return names;
}

// The qualifier of an operand: the table part of "b.y", "(b.y" or "owner.b.y", or empty.
std::string Qualifier(const std::string& token) {
  size_t b = 0;
  while (b < token.size() && token[b] == '(') ++b;
  size_t dot = token.rfind('.');
  if (dot == std::string::npos || dot < b) return {};
  std::string q = token.substr(b, dot - b);
  size_t owner = q.rfind('.');
  return owner == std::string::npos ? q : q.substr(owner + 1);
}

bool Qualifies(const std::string& token, const std::vector<std::string>& names) {
  std::string q = Qualifier(token);
  if (q.empty()) return false;
  std::string bare = q;
  if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"')
    bare = bare.substr(1, bare.size() - 2);
  for (const std::string& n : names) {
    if (ut_StrCaseCmp(bare.c_str(), n.c_str()) == 0) return true;
  }
  return false;
}

void Rewriter::OuterJoin(std::string& clause, std::string_view body, std::string& out) {
  size_t j = FindCase(body, " JOIN ");
  if (j == std::string_view::npos) return;
  enum { LEFT, RIGHT, INNER } kind;
  size_t k = 0;
  std::string_view keyword;
  if ((k = FindCase(body, "LEFT OUTER JOIN ")) != std::string_view::npos && k < j) {
    kind = LEFT;
    keyword = "LEFT OUTER JOIN ";
  } else if ((k = FindCase(body, "RIGHT OUTER JOIN ")) != std::string_view::npos && k < j) {
    kind = RIGHT;
    keyword = "RIGHT OUTER JOIN ";
  } else if ((k = FindCase(body, "INNER JOIN ")) != std::string_view::npos && k < j) {
    kind = INNER;
    keyword = "INNER JOIN ";
  } else {
    return;
  }
  std::string_view left = body.substr(0, k);
  std::string_view right = body.substr(SkipBlanks(body, k + keyword.size()));
  size_t inner = FindCase(right, " JOIN ");
  if (inner != std::string_view::npos) {
    size_t firstOn = FindCase(right, " ON ", inner);
    size_t lastOn = RFindCase(right, " ON ");
    if (firstOn != std::string_view::npos && lastOn != firstOn) {
      static constexpr const char* kWords[] = {" left outer join ", " right outer join ",
                                               " inner join "};
      std::string rebuilt = "OJ ";
      rebuilt.append(left);
      rebuilt += kWords[kind];
      rebuilt += "{oj ";
      rebuilt.append(right.substr(0, lastOn));
      rebuilt += " } ";
      rebuilt.append(right.substr(lastOn));
      clause = std::move(rebuilt);
      join |= JOIN_AGAIN;
      return;
    }
  }
  size_t on = FindCase(right, " ON ");
  if (on == std::string_view::npos) return;
  std::vector<std::string> optional =
      kind == LEFT ? TableNames(right.substr(0, on)) : TableNames(left);
  out.append(left);
  out += ", ";
  out.append(right.substr(0, on));
  out += (join & (JOIN_WHERE | JOIN_OPEN)) != 0 ? " AND ( " : " WHERE ( ";
  std::string_view condition = right.substr(on + 4);
  std::vector<std::string> tokens;
  size_t p = 0;
  std::string token;
  for (int guard = 0; guard < 100000; ++guard) {
    p = NextToken(condition, p, &token);
    if (token.empty()) break;
    tokens.push_back(token);
  }
  for (size_t t = 0; t < tokens.size(); ++t) {
    const std::string& tok = tokens[t];
    bool compare = tok == "=" && t > 0 && t + 1 < tokens.size() && kind != INNER;
    if (!compare) {
      out += tok;
      out += ' ';
      continue;
    }
    const std::string& lhs = tokens[t - 1];
    const std::string& rhs = tokens[t + 1];
    bool onLeft;  // (+) on the left operand
    if (Qualifies(lhs, optional) && !Qualifies(rhs, optional))
      onLeft = true;
    else if (Qualifies(rhs, optional) && !Qualifies(lhs, optional))
      onLeft = false;
    else
      onLeft = kind == RIGHT;
    if (onLeft) {
      out += "(+) = ";
      out += rhs;
      out += ' ';
    } else {
      size_t paren = rhs.find(')');
      out += "= ";
      out += rhs.substr(0, paren);
      out += " (+) ";
      if (paren != std::string::npos) out += rhs.substr(paren);
      out += ' ';
    }
    ++t;
  }
  out += " ) ";
  join &= ~JOIN_OPEN;
  join |= JOIN_WHERE;
}

ErrorCode Rewriter::Clause(std::string_view t, bool, std::string& out, std::string& again,
                           bool& walkAgain) {
  {
    size_t start = SkipBlanks(t, 0);
    size_t kwEnd = start;
    if (kwEnd < t.size() && t[kwEnd] != kEscMarker) {
      while (kwEnd < t.size() && IsAlnum(t[kwEnd])) ++kwEnd;
    }
    std::string keyword(t.substr(start, kwEnd - start));
    std::string_view body = t.substr(SkipBlanks(t, kwEnd));
    if (start >= t.size()) return ERR_SUCCESS;
    switch (Upper(t[start])) {
      case kEscMarker: {  // a result marker: ?= call
        size_t eq = t.find('=', start);
        if (eq == std::string_view::npos) return ERR_SUCCESS;
        out.append(t.substr(start, eq - start));
        out += ':';
        size_t call = FindCase(t, "CALL ", eq);
        if (call == std::string_view::npos) {
          stmtFlags |= STMT_CALL;
          return ERR_SUCCESS;
        }
        out.append(t.substr(eq, call - eq));
        out.append(t.substr(SkipBlanks(t, call + 5)));
        stmtFlags |= STMT_CALL;
        return ERR_SUCCESS;
      }
      case 'C':
        if (ut_StrCaseCmp(keyword.c_str(), "CALL") == 0) {
          out.append(body);
          stmtFlags |= STMT_CALL;
        }
        return ERR_SUCCESS;
      case 'D':
        if (keyword.size() == 2 && Upper(keyword[1]) == 'T') return Literal('S', body, out);
        if (keyword.size() == 1) return Literal('D', body, out);
        return ERR_SUCCESS;
      case 'T':
        if (keyword.size() == 2 && Upper(keyword[1]) == 'S') return Literal('S', body, out);
        if (keyword.size() == 1) return Literal('T', body, out);
        return ERR_SUCCESS;
      case 'F':
        if (ut_StrCaseCmp(keyword.c_str(), "FN") == 0) return Function(body, out);
        return ERR_SUCCESS;
      case 'E':
        if (ut_StrCaseCmp(keyword.c_str(), "ESCAPE") == 0) {
          out += " ESCAPE ";
          out.append(body);
        }
        return ERR_SUCCESS;
      case 'O':
        if (ut_StrCaseCmp(keyword.c_str(), "OJ") != 0) return ERR_SUCCESS;
        join &= ~JOIN_AGAIN;
        {
          std::string rebuilt(t);
          std::string piece;
          OuterJoin(rebuilt, body, piece);
          if ((join & JOIN_AGAIN) != 0) {
            join &= ~JOIN_AGAIN;
            again = std::move(rebuilt);
            walkAgain = true;  // the rebuilt clause is translated once more
            return ERR_SUCCESS;
          }
          out += piece;
        }
        return ERR_SUCCESS;
      default:
        return ERR_SUCCESS;
    }
  }
}

}  // namespace

const std::span<const NameMapRow> kOraScalarFunctions(kScalarRows);
const std::span<const NameMapRow> kOraConversions(kConversionRows);

void ora_SetEscQuote(int on) {
  gEscQuote = on < 0 ? -1 : (on != 0 ? 1 : 0);
}

ErrorCode ora_RewriteEscapes(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  Rewriter rw;
  rw.backslashQuote = EscQuote();
  if (record != nullptr) {
    record->selectCount = 0;
    record->kind = 0;
  }
  ErrorCode rc = ESC_Walk(pool, text, record, rw);
  if (rc != ERR_SUCCESS) return rc;
  if (record != nullptr) record->flags = static_cast<uint16_t>(record->flags | rw.stmtFlags);
  return ERR_SUCCESS;
}

}  // namespace vtr
