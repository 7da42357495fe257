// ing_escape.cpp - the OpenIngres dialect of the escape walk (ing_RewriteEscape), the
// translation of a client text (ing_Translate: escapes, markers, the regroup of a row-by-key
// SELECT, the classification) and the function and conversion maps.
//
// Changes from the product's old rewriter, each for a fault it had: {escape '\'} writes
// " ESCAPE " and its character (the driver announces escape clauses); a CONVERT to a type
// without a template keeps the expression unconverted; date, time and timestamp literals are
// written in the one form every II_DATE_FORMAT setting reads, date('yyyy_mm_dd[ hh:mm:ss]');
// locate's two arguments change places (ODBC names the searched text second); pi has its
// right digits; the OR terms of a text are regrouped only when the cursor layer marks the
// prepare as its row-by-key SELECT (a client's own ORs are never touched).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/datetime.h"
#include "driver/escape_walk.h"
#include "drivers/ingres/ing_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

const NameMapRow kScalarRows[] = {
    {"abs", "abs%"},
    {"ascii", "ascii%"},
    {"atan", "atan%"},
    {"char", "char%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"curdate", "date('today')"},
    {"curtime", "_time(int4(dbmsinfo('_bintim')))"},
    {"database", "dbmsinfo('database')"},
    {"dayofmonth", "date_part('day',%)"},
    {"dayofweek", "dow%"},
    {"exp", "exp%"},
    {"hour", "date_part('hr',%)"},
    {"ifnull", "ifnull%"},
    {"lcase", "lowercase%"},
    {"left", "left%"},
    {"length", "length%"},
    {"locate", "locate%"},
    {"log", "log%"},
    {"minute", "date_part('min',%)"},
    {"mod", "mod%"},
    {"month", "date_part('mo',%)"},
    {"now", "date('now')"},
    {"pi", "3.14159265358979"},
    {"quarter", "date_part('qtr',%)"},
    {"right", "right%"},
    {"rtrim", "trim%"},
    {"second", "date_part('sec',%)"},
    {"sin", "sin%"},
    {"sqrt", "sqrt%"},
    {"ucase", "uppercase%"},
    {"username", "dbmsinfo('username')"},
    {"week", "date_part('wk',%)"},
    {"year", "date_part('yr',%)"},
};

// A type without a template of its own keeps the expression ("%").
const NameMapRow kConversionRows[] = {
    {"SQL_BIGINT", "int4(%)"},       {"SQL_BINARY", "%"},         {"SQL_BIT", "int1(%)"},
    {"SQL_CHAR", "char(%)"},         {"SQL_DATE", "date(%)"},     {"SQL_DECIMAL", "%"},
    {"SQL_DOUBLE", "float8(%)"},     {"SQL_FLOAT", "float8(%)"},  {"SQL_INTEGER", "int4(%)"},
    {"SQL_LONGVARBINARY", "%"},      {"SQL_LONGVARCHAR", "varchar(%)"},
    {"SQL_NUMERIC", "%"},            {"SQL_REAL", "float8(%)"},   {"SQL_SMALLINT", "int2(%)"},
    {"SQL_TIME", "%"},               {"SQL_TIMESTAMP", "date(%)"}, {"SQL_TINYINT", "int1(%)"},
    {"SQL_VARBINARY", "%"},          {"SQL_VARCHAR", "varchar(%)"},
};

// Numbers of a literal's value at any of the separators; missing ones are 0.
struct Dialect final : EscDialect {
  ErrorCode Clause(std::string_view clause, bool longForm, std::string& out, std::string& again,
                   bool& walkAgain) override;
  void Marker(uint32_t, std::string& out) override { out += '?'; }
};

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& ch : o) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return o;
}

void OuterJoin(std::string_view value, std::string& out, bool& ok) {
  ok = false;
  std::string v(value);
  for (size_t p; (p = ESC_FindCase(v, "OUTER JOIN ")) != std::string::npos;) v.erase(p, 6);
  const char* kinds[] = {"LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ", "INNER JOIN "};
  for (const char* k : kinds) {
    size_t at = ESC_FindCase(v, k);
    if (at == std::string::npos) continue;
    std::string left(ESC_Trim(std::string_view(v).substr(0, at)));
    std::string_view rest = ESC_Trim(std::string_view(v).substr(at + std::strlen(k)));
    size_t on = ESC_FindCase(rest, "ON ");
    if (on == std::string::npos) return;
    std::string right(ESC_Trim(rest.substr(0, on)));
    std::string cond(ESC_Trim(rest.substr(on + 3)));
    std::string kw(k);
    kw.pop_back();
    for (char& ch : kw) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    out += " (" + left + " " + kw + " " + right + " ON " + cond + ") ";
    ok = true;
    return;
  }
}

ErrorCode Dialect::Clause(std::string_view clause, bool, std::string& out, std::string&,
                          bool&) {
  std::string_view body = ESC_Trim(clause);
  size_t w = 0;
  while (w < body.size() && (ESC_IsWordByte(body[w]))) ++w;
  std::string keyword = Lower(body.substr(0, w));
  std::string_view value = ESC_Trim(body.substr(w));
  auto unknown = [&] { LOGMSG(LOG_WARNING, "unknown escape sequence %s", std::string(body).c_str()); };
  // {? = call p(...)}: the runtime hands no return value back, so the call is refused before
  // it runs (it used to be dropped as an unknown escape, leaving an empty statement).
  if (!body.empty() && (body[0] == '?' || body[0] == kEscMarker)) {
    const size_t at = ESC_SkipBlanks(body, 1);
    if (at < body.size() && body[at] == '=' &&
        ESC_HasCase(body, ESC_SkipBlanks(body, at + 1), "call"))
      return ERR_S1C00;
  }
  if (keyword == "call") {
    out += "execute procedure ";
    out.append(body.substr(w));
    return ERR_SUCCESS;
  }
  if (keyword == "d" || keyword == "t" || keyword == "ts") {
    // A literal that names no real date, time or timestamp is refused (22008), never written
    // as another one.
    const std::string literal(value);
    char b[64];
    if (keyword == "d") {
      SqlDate d;
      if (!ut_ParseDate(&d, literal.c_str())) return ERR_22008;
      std::snprintf(b, sizeof b, "date('%04u_%02u_%02u')", unsigned{d.year}, unsigned{d.month}, unsigned{d.day});
    } else if (keyword == "t") {
      SqlTime t;
      if (!ut_ParseTime(&t, literal.c_str()) || t.second > 59) return ERR_22008;
      std::snprintf(b, sizeof b, "date('%02u:%02u:%02u')", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    } else {
      SqlTimestamp t;
      if (!ut_ParseTimestamp(&t, literal.c_str()) || t.second > 59) return ERR_22008;
      std::snprintf(b, sizeof b, "date('%04u_%02u_%02u %02u:%02u:%02u')", unsigned{t.year}, unsigned{t.month},
                    unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    }
    out += b;
    return ERR_SUCCESS;
  }
  if (keyword == "escape") {
    out += " ESCAPE ";
    out.append(value);
    return ERR_SUCCESS;
  }
  if (keyword == "oj") {
    bool ok = false;
    OuterJoin(value, out, ok);
    if (!ok) unknown();
    return ERR_SUCCESS;
  }
  if (keyword != "fn") {
    unknown();
    return ERR_SUCCESS;
  }
  size_t n = 0;
  while (n < value.size() && ESC_IsWordByte(value[n])) ++n;
  std::string name(value.substr(0, n));
  std::string_view args = value.substr(n);
  if (ut_StrCaseCmp(name.c_str(), "convert") == 0) {
    std::string_view a = ESC_Trim(args);
    size_t close = a.empty() || a[0] != '(' ? std::string::npos : ESC_MatchParen(a, 0);
    std::vector<std::string_view> parts;
    if (close != std::string::npos) parts = ESC_SplitTopLevel(a.substr(1, close - 1));
    if (close == std::string::npos || close + 1 != a.size() || parts.size() != 2) {
      unknown();
      return ERR_SUCCESS;
    }
    std::string type(ESC_Trim(parts[1]));
    ESC_ConvertTo(out, ESC_Trim(parts[0]), type.c_str(), kConversionRows, std::size(kConversionRows));
    return ERR_SUCCESS;
  }
  const char* tmpl = ESC_Lookup(kScalarRows, std::size(kScalarRows), name.c_str());
  if (tmpl == nullptr) return ESC_RefuseFunction(name);
  std::string list(args);
  if (ut_StrCaseCmp(name.c_str(), "locate") == 0) {
    // locate(pattern, text[, start]) in ODBC; the database searches its first argument.
    std::string_view a = ESC_Trim(args);
    size_t close = a.empty() || a[0] != '(' ? std::string::npos : ESC_MatchParen(a, 0);
    if (close != std::string::npos) {
      auto parts = ESC_SplitTopLevel(a.substr(1, close - 1));
      if (parts.size() >= 2) {
        list = "(" + std::string(ESC_Trim(parts[1])) + ", " + std::string(ESC_Trim(parts[0]));
        for (size_t i = 2; i < parts.size(); ++i) list += ", " + std::string(ESC_Trim(parts[i]));
        list += ")" + std::string(a.substr(close + 1));
      }
    }
  }
  out += ' ';
  std::string_view t(tmpl);
  size_t pct = t.find('%');
  if (pct == std::string_view::npos) {
    out.append(t);
  } else {
    out.append(t.substr(0, pct));
    out += list;
    out.append(t.substr(pct + 1));
  }
  return ERR_SUCCESS;
}

}  // namespace

const std::span<const NameMapRow> kIngScalarFunctions(kScalarRows);
const std::span<const NameMapRow> kIngConversions(kConversionRows);

ErrorCode ing_RewriteEscape(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  Dialect d;
  return ESC_Walk(pool, text, record, d);
}

ErrorCode ing_Classify(StmtText* record) {
  if (record == nullptr || record->nativeText == nullptr) return ERR_S1009;
  std::string_view t(record->nativeText);
  size_t i = ESC_SkipBlanks(t, 0);
  while (i < t.size() && (t[i] == '(' || ESC_IsBlank(t[i]))) ++i;
  record->selectCount = 0;
  auto is = [&](const char* w) {
    size_t n = std::strlen(w);
    return ESC_HasCase(t, i, w) && (i + n == t.size() || ESC_IsBlank(t[i + n]));
  };
  size_t j = ESC_SkipBlanks(t, 0);
  auto atStart = [&](const char* w) {
    size_t n = std::strlen(w);
    return ESC_HasCase(t, j, w) && (j + n == t.size() || ESC_IsBlank(t[j + n]));
  };
  if (is("SELECT")) {
    record->kind = STMT_QUERY;
  } else if (atStart("INSERT") || atStart("DELETE") || atStart("UPDATE")) {
    record->kind = STMT_CHANGE;
  } else {
    record->kind = STMT_OTHER;
  }
  return ERR_SUCCESS;
}

bool ing_RegroupOrTerms(std::string& text, uint32_t paramCount) {
  size_t where = ESC_FindCase(text, " WHERE ");
  if (where == std::string::npos) return false;
  std::string head = text.substr(0, where + 6);
  std::string_view rest = std::string_view(text).substr(where + 7);
  std::vector<std::string> terms;
  size_t at = 0;
  while (terms.size() < 20) {
    size_t orAt = ESC_FindCase(rest, " OR ", at);
    std::string term(rest.substr(at, orAt == std::string::npos ? std::string::npos : orAt - at));
    while (!term.empty() && term.back() == ' ') term.pop_back();
    terms.push_back(term);
    if (orAt == std::string::npos) break;
    at = orAt + 4;
  }
  uint32_t perTerm = paramCount / 10;
  if (perTerm > 10 || perTerm == 0) return false;
  for (const std::string& t : terms) {
    if (t != terms[0]) return false;
  }
  std::string out = head + " ";
  uint32_t inQuery = 0;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) {
      if (inQuery + perTerm > 10) {
        out += " UNION ALL " + head + " ";
        inQuery = 0;
      } else {
        out += " OR ";
      }
    }
    out += terms[i];
    inQuery += perTerm;
  }
  text = out;
  return true;
}

ErrorCode ing_Translate(StmtText* record, const char* sql, bool rowByKey) {
  ErrorCode rc = ESC_Translate(record, sql, ing_RewriteEscape, ing_Classify);
  if (rc != ERR_SUCCESS) return rc;
  uint32_t n = record->paramCount;
  if (rowByKey && n > 10 && n % 10 == 0 && record->nativeText != nullptr) {
    std::string t = record->nativeText;
    if (ing_RegroupOrTerms(t, n)) {
      char* copy = ut_TryStrDup(t.c_str());
      if (copy == nullptr) return ERR_S1001;
      ut_Free(record->nativeText);
      record->nativeText = copy;
      // The markers stand elsewhere now; their count stays.
      ut_Free(record->markerOffsets);
      record->markerOffsets = nullptr;
      record->markerCount = 0;
    }
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
