// pro_escape.cpp - the Progress driver's SQL translation: ODBC escapes on the shared walk
// (dates as mm\/dd\/yyyy, outer joins with their WHERE kept a WHERE, scalar functions and
// CONVERT through the maps), then the character rules of the runtime's dialect outside
// literals and comments ("-" written "\-", "@n" as "[n]", "@@" as "@"), the ALTER TABLE
// forms, and the logical-literal retry (pro_FixLogicals).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/datetime.h"
#include "driver/escape_walk.h"
#include "drivers/progress/pro_internal.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"
#include "util/mpl.h"

namespace vtr {
namespace {

// Sorted by name (ESC_Lookup halves the table). locate is rewritten by hand (its first two
// arguments change places), pi is the double nearest the constant.
const NameMapRow kFunctionRows[] = {
    {"abs", "abs%"},         {"ascii", "asc%"},         {"char", "chr%"},
    {"curdate", "today"},    {"dayofmonth", "day%"},    {"dayofweek", "week%"},
    {"dbname", "dbname"},    {"exp", "exp%"},           {"lcase", "lc%"},
    {"left", "left%"},       {"length", "length%"},     {"locate", "index%"},
    {"log", "log%"},         {"ltrim", "left-trim%"},   {"mod", "mod%"},
    {"month", "month%"},     {"now", "today"},          {"pi", "3.14159265358979"},
    {"rand", "random"},      {"repeat", "fill%"},       {"rtrim", "right-trim%"},
    {"sqrt", "sqrt%"},       {"substring", "substring%"}, {"ucase", "caps%"},
    {"username", "userid('dictdb')"}, {"year", "year%"},
};
const NameMapRow kConversionRows[] = {
    {"SQL_BIGINT", "integer(%)"},   {"SQL_BINARY", nullptr},         {"SQL_BIT", nullptr},
    {"SQL_CHAR", "string(%)"},      {"SQL_DATE", nullptr},           {"SQL_DECIMAL", "decimal(%)"},
    {"SQL_DOUBLE", "decimal(%)"},   {"SQL_FLOAT", "decimal(%)"},     {"SQL_INTEGER", "integer(%)"},
    {"SQL_LONGVARBINARY", nullptr}, {"SQL_LONGVARCHAR", "string(%)"}, {"SQL_NUMERIC", "decimal(%)"},
    {"SQL_REAL", "decimal(%)"},     {"SQL_SMALLINT", "integer(%)"},  {"SQL_TIME", nullptr},
    {"SQL_TIMESTAMP", nullptr},     {"SQL_TINYINT", "integer(%)"},   {"SQL_VARBINARY", nullptr},
    {"SQL_VARCHAR", "string(%)"},
};

bool IsAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The character rules outside literals and comments.
void DialectCharacters(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      out += c;
      if (c == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          out += text[++i];
        } else {
          quote = 0;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      out.append(text, i, end - i);
      i = end - 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? text.size() : end + 2;
      out.append(text, i, end - i);
      i = end - 1;
    } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '/')) {
      out.append(text, i, 2);  // already escaped (a date, a name written with "\-")
      ++i;
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '@' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += '[';
      while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) out += text[++i];
      out += ']';
    } else if (c == '@' && i + 1 < text.size() && text[i + 1] == '@') {
      out += '@';
      ++i;
    } else {
      out += c;
    }
  }
  text.swap(out);
}

struct Dialect final : EscDialect {
  ErrorCode Clause(std::string_view clause, bool longForm, std::string& out, std::string& again,
                   bool& walkAgain) override {
    (void)longForm;
    (void)again;
    walkAgain = false;
    std::string_view body = ESC_Trim(clause);
    size_t k = 0;
    while (k < body.size() && IsAlnum(body[k])) ++k;
    std::string_view keyword = body.substr(0, k);
    std::string_view value = ESC_Trim(body.substr(k));
    auto is = [&](const char* w) { return ESC_HasCase(keyword, 0, w); };
    // The database has no procedures: a call, with or without a return value marker, is
    // refused before anything runs (it used to be dropped as an unknown escape, leaving an
    // empty statement, or the rest of the text, to run).
    if (keyword.size() == 4 && is("call")) return ERR_S1C00;
    if (!body.empty() && (body[0] == '?' || body[0] == kEscMarker)) {
      const size_t at = ESC_SkipBlanks(body, 1);
      if (at < body.size() && body[at] == '=' && ESC_HasCase(body, ESC_SkipBlanks(body, at + 1), "call"))
        return ERR_S1C00;
    }
    if (keyword.size() == 1 && is("d")) return Date(value, false, out);
    // No time of day to write one into: a {t} that names no real time is refused all the
    // same, as every date escape that names none is.
    if (keyword.size() == 1 && is("t") && !ut_ParseTime(nullptr, std::string(value).c_str())) return ERR_22008;
    if (is("dt") || is("ts")) return Date(value, true, out);
    if (keyword.size() == 2 && is("oj") && OuterJoin(value, out)) return ERR_SUCCESS;
    if (keyword.size() == 2 && is("fn")) {
      ErrorCode refused = ERR_SUCCESS;
      if (Function(value, out, refused)) return refused;
    }
    LOGMSG(LOG_WARNING, "unknown escape sequence %.*s", static_cast<int>(body.size()), body.data());
    return ERR_SUCCESS;
  }
  void End(std::string& out) override { DialectCharacters(out); }
  void Marker(uint32_t, std::string& out) override { out += '?'; }

  // A date, or a timestamp written as its date (the database has no time of day): the whole
  // literal names a real date (and time), else 22008, never another date.
  static ErrorCode Date(std::string_view v, bool stamp, std::string& out) {
    const std::string literal(v);
    SqlDate d;
    SqlTimestamp ts;
    if (stamp) {
      if (!ut_ParseTimestamp(&ts, literal.c_str()) || ts.second > 59) return ERR_22008;
      d = SqlDate{ts.year, ts.month, ts.day};
    } else if (!ut_ParseDate(&d, literal.c_str())) {
      return ERR_22008;
    }
    char b[48];
    std::snprintf(b, sizeof b, "%02u\\/%02u\\/%04u", unsigned{d.month}, unsigned{d.day}, unsigned{d.year});
    out += b;
    return ERR_SUCCESS;
  }

  static bool OuterJoin(std::string_view value, std::string& out) {
    std::string v(value);
    for (size_t at; (at = ESC_FindCase(v, "OUTER JOIN ")) != std::string::npos;) v.erase(at, 6);
    static const char* const kJoins[] = {"LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ", "INNER JOIN "};
    for (const char* j : kJoins) {
      size_t at = ESC_FindCase(v, j);
      if (at == std::string::npos) continue;
      std::string_view left = ESC_Trim(std::string_view(v).substr(0, at));
      std::string_view rest = std::string_view(v).substr(at + std::strlen(j));
      rest = rest.substr(ESC_SkipBlanks(rest, 0));
      size_t on = ESC_FindCase(rest, "ON ");
      if (on == std::string::npos) return false;
      std::string_view right = ESC_Trim(rest.substr(0, on));
      std::string_view cond = ESC_Trim(rest.substr(on + 3));
      out.append(left);
      out += " ";
      out.append(j, std::strlen(j) - 1);
      out += " ";
      out.append(right);
      out += " ON ";
      out.append(cond);
      return true;
    }
    return false;
  }

  // False when the call does not have the function's form; a function without a row sets
  // refused.
  static bool Function(std::string_view value, std::string& out, ErrorCode& refused) {
    size_t n = 0;
    while (n < value.size() && IsAlnum(value[n])) ++n;
    std::string name(value.substr(0, n));
    std::string_view rest = value.substr(n);
    if (ESC_HasCase(name, 0, "locate") && name.size() == 6) {
      std::string_view r = ESC_Trim(rest);
      if (r.size() >= 2 && r.front() == '(' && ESC_MatchParen(r, 0) == r.size() - 1) {
        std::vector<std::string_view> args = ESC_SplitTopLevel(r.substr(1, r.size() - 2));
        if (args.size() >= 2) {
          out += " index(";
          out.append(ESC_Trim(args[1]));
          out += ", ";
          out.append(ESC_Trim(args[0]));
          for (size_t i = 2; i < args.size(); ++i) {
            out += ", ";
            out.append(ESC_Trim(args[i]));
          }
          out += ")";
          return true;
        }
      }
    }
    if (const char* tmpl = ESC_Lookup(kFunctionRows, std::size(kFunctionRows), name.c_str())) {
      out += " ";
      const char* pct = std::strchr(tmpl, '%');
      if (pct == nullptr) {
        out += tmpl;
      } else {
        out.append(tmpl, pct - tmpl);
        out.append(rest);
        out += pct + 1;
      }
      return true;
    }
    if (ESC_HasCase(name, 0, "convert") && name.size() == 7) {
      std::string_view r = ESC_Trim(rest);
      if (r.size() < 2 || r.front() != '(' || r.back() != ')') return false;
      std::string_view inner = r.substr(1, r.size() - 2);
      size_t comma = std::string_view::npos, depth = 0;
      char q = 0;
      for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (q) {
          if (c == q) q = 0;
        } else if (c == '\'' || c == '"') {
          q = c;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
          comma = i;
        }
      }
      if (comma == std::string_view::npos) return false;
      std::string type(ESC_Trim(inner.substr(comma + 1)));
      if (type.empty()) return false;
      ESC_ConvertTo(out, ESC_Trim(inner.substr(0, comma)), type.c_str(), kConversionRows,
                    std::size(kConversionRows));
      return true;
    }
    refused = ESC_RefuseFunction(name);
    return true;
  }
};

// ALTER TABLE forms: ADD and DROP without COLUMN get it, UPDATE becomes ALTER COLUMN.
std::string AlterTable(const std::string& t) {
  if (t.size() < 12 || !ESC_HasCase(t, 0, "ALTER TABLE ")) return t;
  std::string out = t;
  auto column = [&](size_t after) {
    if (!ESC_HasCase(out, after, "COLUMN")) out.insert(after, "COLUMN ");
  };
  size_t at;
  if ((at = ESC_FindCase(out, " ADD ", 11)) != std::string::npos) {
    column(at + 5);
  } else if ((at = ESC_FindCase(out, " DROP ", 11)) != std::string::npos) {
    column(at + 6);
  } else if ((at = ESC_FindCase(out, " UPDATE ", 11)) != std::string::npos) {
    out.replace(at + 1, 6, "ALTER COLUMN");
  }
  return out;
}

}  // namespace

ErrorCode pro_Classify(StmtText* record) {
  ErrorCode rc = ESC_Classify(record);
  if (rc == ERR_37000 && record->kind == STMT_QUERY) rc = ERR_SUCCESS;  // the runtime judges
  // The ALTER TABLE forms take no markers (their offsets stay as the walk recorded them).
  if (rc != ERR_SUCCESS || record->kind != STMT_OTHER || record->nativeText == nullptr ||
      record->markerCount > 0)
    return rc;
  std::string altered = AlterTable(record->nativeText);
  if (altered == record->nativeText) return ERR_SUCCESS;
  char* copy = ut_TryStrDup(altered.c_str());
  if (copy == nullptr) return ERR_S1001;
  ut_Free(record->nativeText);
  record->nativeText = copy;
  return ERR_SUCCESS;
}

namespace {

int g_logicals = -1;  // the FixLogicals switch, read once

bool LogicalsOn() {
  if (g_logicals < 0) {
    g_logicals = 0;
    auto on = [](const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); };
    if (const char* v = ut_GetEnv("PB_INSERT_LOGICAL")) g_logicals = on(v);
    for (const char* name : {"INSERT_LOGICAL", "PB_UPDATE_LOGICAL", "UPDATE_LOGICAL"}) {
      if (const char* v = ut_GetEnv(name)) {
        g_logicals = on(v);
        break;
      }
    }
  }
  return g_logicals == 1;
}

}  // namespace

const std::span<const NameMapRow> kProScalarFunctions(kFunctionRows);
const std::span<const NameMapRow> kProConversions(kConversionRows);

ErrorCode pro_RewriteEscapes(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  Dialect d;
  return ESC_Walk(pool, text, record, d);
}

ErrorCode pro_Translate(StmtText* record, const char* sql) {
  return ESC_Translate(record, sql, pro_RewriteEscapes, pro_Classify);
}

ErrorCode pro_TranslateText(const char* sql, std::string& out) {
  StmtText t{};
  ErrorCode rc = pro_Translate(&t, sql);
  if (rc == ERR_SUCCESS) out = t.nativeText != nullptr ? t.nativeText : "";
  ESC_FreeText(&t);
  return rc;
}

ErrorCode pro_FixLogicals(std::string& text) {
  if (!LogicalsOn()) return ERR_37000;
  if (!ESC_HasCase(text, 0, "INSERT") && !ESC_HasCase(text, 0, "UPDATE")) return ERR_37000;
  bool changed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    for (const char* w : {"TRUE\"", "FALSE\""}) {
      size_t n = std::strlen(w);
      if (ESC_HasCase(text, i + 1, w)) {
        text[i] = ' ';
        text[i + n] = ' ';
        changed = true;
        i += n;
        break;
      }
    }
  }
  return changed ? ERR_SUCCESS : ERR_37000;
}

void pro_ResetSwitches() {
  g_logicals = -1;
  pro_ResetTableViewSwitch();
}

}  // namespace vtr
