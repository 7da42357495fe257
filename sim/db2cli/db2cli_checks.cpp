// db2cli_checks.cpp - what a typed column of the DB2 interface takes. The data source behind
// the interface keeps any value in any column (SQLite's affinity) and would hand back a text
// longer than its column, a number beyond its type or a day that is no date, where DB2 refuses
// each at the write. So the CREATE TABLE statements the interface passes on carry a CHECK per
// typed column, named "_db2_<SQLSTATE>_<column>", and a statement one of them stops answers
// that SQLSTATE (RefusedByCheck) with nothing of it stored.
#include <charconv>
#include <cstring>
#include <vector>

#include "db2cli/db2cli.h"
#include "engine/lexer.h"
#include "engine/root.h"

namespace vtr::sim::db2cli {
namespace {

constexpr char kPrefix[] = "_db2_";

struct Rule {
  const char* state;
  SQLINTEGER native;
  const char* text;  // then the column's name
};
constexpr Rule kRules[] = {
    {"22001", -302, "a value is too long for column "},
    {"22003", -413, "a number is out of the range of column "},
    {"22018", -420, "a value that is no number was given for column "},
    {"22008", -181, "a value that is no valid date, time or timestamp was given for column "},
};

std::string Constraint(const char* state, const std::string& column, const std::string& check) {
  return " CONSTRAINT " + QuoteName(std::string(kPrefix) + state + "_" + column) + " CHECK (" +
         check + ")";
}

// The checks of a number column: nothing but a number, within range when range is not empty
// ("c BETWEEN ...", "abs(c) < 1e8"), and for an integral one no fraction. A numeral too large
// for the type is out of its range (SQLite keeps it as a double), not "no number".
std::string NumberChecks(const std::string& column, bool integral, const std::string& range) {
  const std::string c = QuoteName(column);
  std::string s = Constraint("22018", column, "typeof(" + c + ") IN ('integer', 'real', 'null')");
  if (!range.empty()) s += Constraint("22003", column, range);
  if (integral)
    s += Constraint("22018", column, "typeof(" + c + ") <> 'real' OR " + c + " = round(" + c + ")");
  return s;
}

int64_t NumberOf(const Token& t, int64_t fallback) {
  if (t.type != TokType::Number) return fallback;
  int64_t v = 0;
  auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  return r.ec == std::errc() && r.ptr == t.text.data() + t.text.size() ? v : fallback;
}

// The CHECKs of one column definition, tokens t[from, to): its name, then its type.
std::string ColumnChecks(const std::vector<Token>& t, size_t from, size_t to) {
  if (to - from < 2 || (t[from].type != TokType::Word && t[from].type != TokType::QuotedName))
    return {};
  const Token& first = t[from];
  if (first.Is("CONSTRAINT") || first.Is("PRIMARY") || first.Is("UNIQUE") || first.Is("FOREIGN") ||
      first.Is("CHECK"))
    return {};
  const std::string column = NameOf(first);
  const std::string c = QuoteName(column);
  size_t at = from + 1;
  std::string type = UpperAscii(t[at].text);
  if (at + 1 < to && t[at + 1].type == TokType::Word &&
      (t[at + 1].Is("VARYING") || (type == "LONG" && t[at + 1].Is("VARCHAR")))) {
    type += " " + UpperAscii(t[++at].text);
  }
  // The arguments of the type: (n) or (p, s).
  int64_t a1 = -1, a2 = -1;
  if (at + 2 < to && t[at + 1].IsPunct("(")) {
    a1 = NumberOf(t[at + 2], -1);
    if (at + 4 < to && t[at + 3].IsPunct(",")) a2 = NumberOf(t[at + 4], -1);
  }
  if (type == "SMALLINT") return NumberChecks(column, true, c + " BETWEEN -32768 AND 32767");
  if (type == "INTEGER" || type == "INT")
    return NumberChecks(column, true, c + " BETWEEN -2147483648 AND 2147483647");
  if (type == "BIGINT")
    return NumberChecks(column, true, c + " BETWEEN -9223372036854775808 AND 9223372036854775807");
  if (type == "REAL" || type == "FLOAT" || type == "DOUBLE") return NumberChecks(column, false, "");
  if (type == "DECIMAL" || type == "DEC" || type == "NUMERIC" || type == "NUM") {
    const int64_t precision = a1 > 0 && a1 <= 31 ? a1 : 5;
    const int64_t scale = a2 >= 0 && a2 <= precision ? a2 : 0;
    return NumberChecks(column, false, "abs(" + c + ") < 1e" + std::to_string(precision - scale));
  }
  const bool text = type == "CHAR" || type == "CHARACTER" || type == "VARCHAR" ||
                    type == "CHAR VARYING" || type == "CHARACTER VARYING";
  if (text) {
    const int64_t size = a1 > 0 ? a1 : (type == "CHAR" || type == "CHARACTER" ? 1 : -1);
    if (size < 0) return {};
    return Constraint("22001", column,
                      "length(CAST(" + c + " AS BLOB)) <= " + std::to_string(size));
  }
  // A date is stored as 'YYYY-MM-DD', a time as 'HH:MM:SS', a timestamp as the two with a
  // space between (and a fraction): each compared with what the calendar makes of it, so a
  // 30th of February, a 13th month or a year of five digits is no date.
  if (type == "DATE") return Constraint("22008", column, "date(" + c + ", '+0 days') IS " + c);
  if (type == "TIME")
    return Constraint("22008", column, "time(" + c + ") IS substr(" + c + ", 1, 8)");
  if (type == "TIMESTAMP") {
    return Constraint("22008", column,
                      c + " IS NULL OR (date(" + c + ", '+0 days') IS substr(" + c +
                          ", 1, 10) AND time(" + c + ") IS NOT NULL)");
  }
  return {};
}

}  // namespace

std::string WithColumnChecks(const std::string& sql) {
  std::vector<Token> t;
  Error err;
  if (!Lex(sql, LexOptions{}, t, err) || t.size() < 4 || !t[0].Is("CREATE") || !t[1].Is("TABLE"))
    return sql;
  size_t open = 2;
  while (open < t.size() && !t[open].IsPunct("(")) {
    if (t[open].Is("AS")) return sql;  // CREATE TABLE ... AS SELECT: no definitions
    ++open;
  }
  if (open >= t.size()) return sql;
  // The end of each definition at depth 1 gets its column's CHECKs in front of it.
  std::vector<std::pair<size_t, std::string>> inserts;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    const bool end = (depth == 1 && t[i].IsPunct(",")) || (depth == 0 && t[i].IsPunct(")"));
    if (!end) continue;
    std::string checks = ColumnChecks(t, start, i);
    if (!checks.empty()) inserts.emplace_back(t[i].pos, std::move(checks));
    start = i + 1;
    if (depth == 0) break;
  }
  std::string out = sql;
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) out.insert(it->first, it->second);
  return out;
}

bool RefusedByCheck(const std::string& message, std::string* state, SQLINTEGER* native,
                    std::string* text) {
  const size_t at = message.find(kPrefix);
  if (at == std::string::npos) return false;
  const std::string rest = message.substr(at + std::strlen(kPrefix));
  for (const Rule& r : kRules) {
    const size_t n = std::strlen(r.state);
    if (rest.compare(0, n, r.state) != 0 || rest.size() <= n || rest[n] != '_') continue;
    std::string column = rest.substr(n + 1);
    const size_t stop = column.find_first_of(" \t\r\n(");
    if (stop != std::string::npos) column.resize(stop);
    *state = r.state;
    *native = r.native;
    *text = std::string("[db2cli] ") + r.text + column;
    return true;
  }
  return false;
}

}  // namespace vtr::sim::db2cli
