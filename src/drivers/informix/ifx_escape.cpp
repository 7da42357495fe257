// ifx_escape.cpp - the Informix escape rewriter (inf_RewriteEscapes) and its name maps.
//
// Copies a client text into Informix SQL on the shared walk (driver/escape_walk.h: literals,
// comments, markers, nesting, the comment form with its vendor and product clauses):
// {fn name(args)} through the scalar-function map, {fn CONVERT(v, SQL_type)} through the
// conversion map (a type without a template keeps the value unconverted), {d}, {t} and {ts}
// into DATETIME literals (a fraction is a decimal fraction, five digits; a literal that names
// no real date, time or timestamp answers 22008), {call p(...)} into
// EXECUTE PROCEDURE, {escape 'c'} into ESCAPE 'c', and {oj a LEFT|RIGHT OUTER JOIN b ON c}
// into "a, OUTER b WHERE c". A WHERE of the statement right behind an outer join is joined to
// its condition as " AND (" ... ")", closed where that condition ends (GROUP BY, HAVING,
// ORDER BY, UNION, INTO, FOR at its depth, or the end), so an OR in it stays inside. Any
// other escape is logged and left out; a function the map does not know passes unchanged.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/datetime.h"
#include "driver/escape_walk.h"
#include "drivers/informix/ifx_internal.h"
#include "util/log.h"

namespace vtr {
namespace {

// Sorted under ASCII case folding (a unit test checks it). "!" marks two arguments.
// ceiling and floor have no row: round and trunc, the nearest the database offers, give
// other numbers (ceiling(2.1) is 3, round(2.1) is 2; floor(-2.5) is -3, trunc(-2.5) is -2), so
// the numeric-functions item does not claim them and, like every function without a row,
// their escapes are refused with 37000 naming the function.
constexpr NameMapRow kScalarRows[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"concat", "!% || %"},
    {"cos", "cos%"},
    {"curdate", "today"},
    {"curtime", "current"},
    {"dayofmonth", "day%"},
    {"dayofweek", "(weekday%+1)"},
    {"exp", "exp%"},
    {"hour", "extend(%,hour to hour)"},
    {"lcase", "lower%"},
    {"length", "length%"},
    {"log", "logn%"},
    {"log10", "log10%"},
    {"minute", "extend(%,minute to minute)"},
    {"mod", "mod%"},
    {"month", "month%"},
    {"now", "current"},
    {"pi", "3.14159265358979"},
    {"power", "pow%"},
    {"round", "round%"},
    {"second", "extend(%,second to second)"},
    {"sin", "sin%"},
    {"sqrt", "sqrt%"},
    {"tan", "tan%"},
    {"truncate", "trunc%"},
    {"ucase", "upper%"},
    {"username", "user"},
    {"year", "year%"},
};

constexpr NameMapRow kConvertRows[] = {
    {"SQL_BIGINT", "%"},     {"SQL_BINARY", ""},        {"SQL_BIT", ""},
    {"SQL_CHAR", "%"},       {"SQL_DATE", ""},          {"SQL_DECIMAL", "%"},
    {"SQL_DOUBLE", "%"},     {"SQL_FLOAT", "%"},        {"SQL_INTEGER", "trunc(%)"},
    {"SQL_LONGVARBINARY", ""}, {"SQL_LONGVARCHAR", "%"}, {"SQL_NUMERIC", "%"},
    {"SQL_REAL", "%"},       {"SQL_SMALLINT", "trunc(%)"}, {"SQL_TIME", ""},
    {"SQL_TIMESTAMP", ""},   {"SQL_TINYINT", "trunc(%)"}, {"SQL_VARBINARY", ""},
    {"SQL_VARCHAR", "%"},
};

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The literal of a {d}, {t} or {ts} escape as a C string (its blanks and quote are the
// parsers' own to skip).
std::string LiteralText(std::string_view args) { return std::string(ESC_Trim(args)); }

enum : uint32_t { kJoinPending = 1, kJoinOpen = 2 };

struct InfDialect final : EscDialect {
  uint32_t join = 0;
  int whereDepth = 0;
  ErrorCode refused = ERR_SUCCESS;  // a function escape the map does not hold

  ErrorCode Clause(std::string_view clause, bool longForm, std::string& out, std::string&,
                   bool&) override {
    (void)longForm;
    size_t start = ESC_SkipBlanks(clause, 0);
    size_t end = start;
    while (end < clause.size() && !ESC_IsBlank(clause[end])) ++end;
    std::string_view keyword = clause.substr(start, end - start);
    std::string_view args = clause.substr(ESC_SkipBlanks(clause, end));
    bool fits = false;
    if (!keyword.empty() && (keyword[0] == '?' || keyword[0] == kEscMarker)) {
      // {? = call p(...)}: a procedure's values come back as its result row, so there is no
      // return value to fill; the call is refused before it runs.
      size_t at = ESC_SkipBlanks(clause, start + 1);
      if (at < clause.size() && clause[at] == '=') {
        at = ESC_SkipBlanks(clause, at + 1);
        if (ESC_HasCase(clause, at, "call")) return ERR_S1C00;
      }
    }
    if (ESC_HasCase(keyword, 0, "call") && keyword.size() == 4) {
      out += "execute procedure ";
      out.append(args);
      if (clause.find(')') == std::string_view::npos) out += "()";
      fits = true;
    } else if (keyword.size() == 1 && (keyword[0] == 'd' || keyword[0] == 'D')) {
      // A literal that names no real date, time or timestamp is refused (22008), never
      // written as another one.
      SqlDate d;
      if (!ut_ParseDate(&d, LiteralText(args).c_str())) return ERR_22008;
      char b[64];
      std::snprintf(b, sizeof b, "DATETIME(%04u-%02u-%02u) YEAR TO DAY", unsigned{d.year},
                    unsigned{d.month}, unsigned{d.day});
      out += b;
      fits = true;
    } else if (keyword.size() == 1 && (keyword[0] == 't' || keyword[0] == 'T')) {
      SqlTime t;
      if (!ut_ParseTime(&t, LiteralText(args).c_str()) || t.second > 59) return ERR_22008;
      char b[64];
      std::snprintf(b, sizeof b, "DATETIME(%02u:%02u:%02u) HOUR TO SECOND", unsigned{t.hour},
                    unsigned{t.minute}, unsigned{t.second});
      out += b;
      fits = true;
    } else if (keyword.size() == 2 && ESC_HasCase(keyword, 0, "ts")) {
      SqlTimestamp ts;
      if (!ut_ParseTimestamp(&ts, LiteralText(args).c_str()) || ts.second > 59) return ERR_22008;
      char b[96];
      // FRACTION(5): the first five digits of the fraction.
      std::snprintf(b, sizeof b, "DATETIME(%04u-%02u-%02u %02u:%02u:%02u.%05u) YEAR TO FRACTION(5)",
                    unsigned{ts.year}, unsigned{ts.month}, unsigned{ts.day}, unsigned{ts.hour},
                    unsigned{ts.minute}, unsigned{ts.second}, unsigned{ts.fraction / 10000u});
      out += b;
      fits = true;
    } else if (keyword.size() == 2 && ESC_HasCase(keyword, 0, "fn")) {
      fits = Function(args, out);
      if (refused != ERR_SUCCESS) return refused;
    } else if (keyword.size() == 2 && ESC_HasCase(keyword, 0, "oj")) {
      fits = OuterJoin(args, out);
    } else if (keyword.size() == 6 && ESC_HasCase(keyword, 0, "escape")) {
      out += " ESCAPE ";
      out.append(args);
      fits = true;
    }
    if (!fits) {
      std::string k(keyword);
      for (char& ch : k)
        if (ch == kEscMarker) ch = '?';
      LOGMSG(LOG_WARNING, "unknown escape sequence %s", k.c_str());
    }
    return ERR_SUCCESS;
  }

  bool Function(std::string_view call, std::string& out) {
    size_t nameEnd = 0;
    while (nameEnd < call.size() && IsAlnum(call[nameEnd])) ++nameEnd;
    std::string name(call.substr(0, nameEnd));
    if (name.empty()) return false;
    std::string_view rest = call.substr(nameEnd);
    const char* tpl = ESC_Lookup(kScalarRows, std::size(kScalarRows), name.c_str());
    if (tpl != nullptr && tpl[0] == '!') {
      size_t open = ESC_SkipBlanks(rest, 0);
      if (open >= rest.size() || rest[open] != '(') return false;
      size_t close = ESC_MatchParen(rest, open);
      if (close == std::string_view::npos) return false;
      std::string_view inner = rest.substr(open + 1, close - open - 1);
      std::vector<std::string_view> parts = ESC_SplitTopLevel(inner);
      if (parts.size() < 2) return false;
      std::string_view second = inner.substr(parts[0].size() + 1);
      std::string_view t(tpl + 1);
      size_t p1 = t.find('%');
      size_t p2 = t.find('%', p1 + 1);
      out += ' ';
      out.append(t.substr(0, p1));
      out.append(parts[0]);
      out.append(t.substr(p1 + 1, p2 - p1 - 1));
      out.append(second);
      out.append(t.substr(p2 + 1));
      out.append(rest.substr(close + 1));
      return true;
    }
    if (tpl != nullptr) {
      std::string_view t(tpl);
      size_t place = t.find('%');
      out += ' ';
      if (place == std::string_view::npos) {
        out.append(t);
      } else {
        out.append(t.substr(0, place));
        out.append(rest);
        out.append(t.substr(place + 1));
      }
      return true;
    }
    if (ESC_HasCase(name, 0, "convert") && name.size() == 7) {
      size_t open = ESC_SkipBlanks(rest, 0);
      std::string_view trimmed = ESC_Trim(rest);
      if (open >= rest.size() || rest[open] != '(' || trimmed.empty() || trimmed.back() != ')')
        return false;
      std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
      std::vector<std::string_view> parts = ESC_SplitTopLevel(inner);
      if (parts.size() < 2) return false;
      std::string type(ESC_Trim(parts.back()));
      if (type.empty()) return false;
      size_t valueLength = inner.size() - parts.back().size() - 1;
      std::string_view value = inner.substr(0, valueLength);
      const char* conv = ESC_Lookup(kConvertRows, std::size(kConvertRows), type.c_str());
      if (conv != nullptr && conv[0] == '\0') {
        out.append(value);  // no form of its own: the value stays as it is
      } else {
        ESC_ConvertTo(out, value, type.c_str(), kConvertRows, std::size(kConvertRows));
      }
      return true;
    }
    refused = ESC_RefuseFunction(name);
    return true;
  }

  // Finds word as a whole word (outside quotes); npos when none.
  static size_t FindWord(std::string_view text, std::string_view word, size_t from = 0) {
    for (size_t at = ESC_FindCase(text, word, from); at != std::string_view::npos;
         at = ESC_FindCase(text, word, at + 1)) {
      if (ESC_WordAt(text, at, word) && (at == 0 || !ESC_IsWordByte(text[at - 1]))) return at;
    }
    return std::string_view::npos;
  }

  bool OuterJoin(std::string_view body, std::string& out) {
    bool left = true;
    size_t at = ESC_FindCase(body, "LEFT OUTER JOIN ");
    size_t words = 16;
    if (at == std::string_view::npos) {
      at = ESC_FindCase(body, "RIGHT OUTER JOIN ");
      words = 17;
      left = false;
    }
    if (at == std::string_view::npos) return false;
    std::string_view leftTable = ESC_Trim(body.substr(0, at));
    std::string_view right = body.substr(at + words);
    size_t on = FindWord(right, "ON");
    if (on == std::string_view::npos) return false;
    std::string_view rightTable = ESC_Trim(right.substr(0, on));
    std::string_view condition = ESC_Trim(right.substr(on + 2));
    if (leftTable.empty() || rightTable.empty() || condition.empty()) return false;
    if (left) {
      out.append(leftTable);
      out += ", OUTER ";
      out.append(rightTable);
    } else {
      out += "OUTER ";
      out.append(leftTable);
      out += ", ";
      out.append(rightTable);
    }
    out += " WHERE ";
    out.append(condition);
    join |= kJoinPending;
    return true;
  }

  size_t AfterEscape(std::string_view text, size_t at, int parenDepth, std::string& out) override {
    if ((join & kJoinPending) == 0) return at;
    join &= ~kJoinPending;
    size_t p = ESC_SkipBlanks(text, at);
    size_t after = 0;
    if (parenDepth >= 0 && ESC_WordAt(text, p, "WHERE", &after) && (join & kJoinOpen) == 0) {
      out += " AND (";
      join |= kJoinOpen;
      whereDepth = parenDepth;
      return ESC_SkipBlanks(text, after);
    }
    if (p < text.size()) out += ' ';
    return p;
  }

  void WordStart(std::string_view text, size_t at, int parenDepth, std::string& out) override {
    if ((join & kJoinOpen) == 0 || parenDepth != whereDepth) return;
    size_t after = 0;
    bool closes = ESC_WordAt(text, at, "HAVING") || ESC_WordAt(text, at, "UNION") ||
                  ESC_WordAt(text, at, "INTO") || ESC_WordAt(text, at, "FOR") ||
                  (ESC_WordAt(text, at, "GROUP", &after) &&
                   ESC_WordAt(text, ESC_SkipBlanks(text, after), "BY")) ||
                  (ESC_WordAt(text, at, "ORDER", &after) &&
                   ESC_WordAt(text, ESC_SkipBlanks(text, after), "BY"));
    if (closes) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += ") ";
      join &= ~kJoinOpen;
    }
  }

  void End(std::string& out) override {
    if ((join & kJoinOpen) == 0) return;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    out += ")";
    join &= ~kJoinOpen;
  }

  void Marker(uint32_t, std::string& out) override { out += '?'; }
};

}  // namespace

const std::span<const NameMapRow> kInfScalarFunctions{kScalarRows};
const std::span<const NameMapRow> kInfConversions{kConvertRows};

ErrorCode inf_RewriteEscapes(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  InfDialect dialect;
  if (record != nullptr) {
    record->selectCount = 0;
    record->kind = 0;
  }
  return ESC_Walk(pool, text, record, dialect);
}

}  // namespace vtr
