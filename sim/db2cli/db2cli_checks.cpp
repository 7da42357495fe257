// db2cli_checks.cpp - what a typed column of the DB2 interface takes. The data source behind
// the interface keeps any value in any column (SQLite's affinity) and would hand back a text
// longer than its column, a number beyond its type or a day that is no date, where DB2 refuses
// each at the write. So the CREATE TABLE statements the interface passes on carry a CHECK per
// typed column, named "_db2_<SQLSTATE>_<column>", and a statement one of them stops answers
// that SQLSTATE (RefusedByCheck) with nothing of it stored.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "db2cli/db2cli.h"
#include "engine/error.h"
#include "engine/keys.h"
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

// One column definition's name, type word(s) and the type's arguments ((n) or (p, s); -1
// where absent); false for a table constraint.
struct ColumnDef {
  std::string column, type;
  int64_t a1 = -1, a2 = -1;
};
bool ReadColumnDef(const std::vector<Token>& t, size_t from, size_t to, ColumnDef& d) {
  if (to - from < 2 || (t[from].type != TokType::Word && t[from].type != TokType::QuotedName))
    return false;
  const Token& first = t[from];
  if (first.Is("CONSTRAINT") || first.Is("PRIMARY") || first.Is("UNIQUE") || first.Is("FOREIGN") ||
      first.Is("CHECK"))
    return false;
  d.column = NameOf(first);
  size_t at = from + 1;
  d.type = UpperAscii(t[at].text);
  if (at + 1 < to && t[at + 1].type == TokType::Word &&
      (t[at + 1].Is("VARYING") || (d.type == "LONG" && t[at + 1].Is("VARCHAR")))) {
    d.type += " " + UpperAscii(t[++at].text);
  }
  if (at + 2 < to && t[at + 1].IsPunct("(")) {
    d.a1 = NumberOf(t[at + 2], -1);
    if (at + 4 < to && t[at + 3].IsPunct(",")) d.a2 = NumberOf(t[at + 4], -1);
  }
  return true;
}

bool IsDecimal(const std::string& type) {
  return type == "DECIMAL" || type == "DEC" || type == "NUMERIC" || type == "NUM";
}
bool IsInteger(const std::string& type) {
  return type == "SMALLINT" || type == "INTEGER" || type == "INT" || type == "BIGINT";
}
// DB2's precision and scale of a DECIMAL column (DECIMAL alone is DECIMAL(5,0)); an integer
// column's scale is 0.
std::pair<int64_t, int64_t> DecimalShape(const ColumnDef& d) {
  if (IsInteger(d.type)) return {19, 0};
  const int64_t precision = d.a1 > 0 && d.a1 <= 31 ? d.a1 : 5;
  return {precision, d.a2 >= 0 && d.a2 <= precision ? d.a2 : 0};
}

// The CHECKs of one column definition, tokens t[from, to): its name, then its type.
std::string ColumnChecks(const std::vector<Token>& t, size_t from, size_t to) {
  ColumnDef d;
  if (!ReadColumnDef(t, from, to, d)) return {};
  const std::string& column = d.column;
  const std::string c = QuoteName(column);
  const std::string& type = d.type;
  const int64_t a1 = d.a1;
  // An integer column takes a number with a fraction, which ScaleTriggers cuts toward zero as
  // DB2's assignment does; within the range of the whole part.
  if (type == "SMALLINT") return NumberChecks(column, false, c + " > -32769 AND " + c + " < 32768");
  if (type == "INTEGER" || type == "INT")
    return NumberChecks(column, false, c + " > -2147483649 AND " + c + " < 2147483648");
  if (type == "BIGINT")
    return NumberChecks(column, false, c + " BETWEEN -9223372036854775808 AND 9223372036854775807");
  if (type == "REAL") return NumberChecks(column, false, "");
  // The driver behind reads a double through its text of 15 digits, which for a magnitude
  // past 1.79769313486231e308 is past a double's range: such a value could not be read back.
  if (type == "FLOAT" || type == "DOUBLE")
    return NumberChecks(column, false, "abs(" + c + ") <= 1.79769313486231e308");
  if (IsDecimal(type)) {
    const auto [precision, scale] = DecimalShape(d);
    return NumberChecks(column, false, "abs(" + c + ") < 1e" + std::to_string(precision - scale));
  }
  // LONG VARCHAR holds at most 32,700 bytes.
  if (type == "LONG VARCHAR")
    return Constraint("22001", column, "length(CAST(" + c + " AS BLOB)) <= 32700");
  const bool text = type == "CHAR" || type == "CHARACTER" || type == "VARCHAR" ||
                    type == "CHAR VARYING" || type == "CHARACTER VARYING";
  if (text) {
    const int64_t size = a1 > 0 ? a1 : (type == "CHAR" || type == "CHARACTER" ? 1 : -1);
    if (size < 0) return {};
    return Constraint("22001", column,
                      "length(CAST(" + c + " AS BLOB)) <= " + std::to_string(size));
  }
  // A large object holds at most its length (1 MiB when the type gives none), in bytes.
  if (type == "CLOB" || type == "BLOB") {
    const bool sized = from + 2 < to && t[from + 2].IsPunct("(");
    const int64_t size = a1 > 0 ? a1 : (sized ? -1 : int64_t{1} << 20);
    if (size < 0) return {};
    return Constraint("22001", column,
                      "length(CAST(" + c + " AS BLOB)) <= " + std::to_string(size));
  }
  // A date is stored as 'YYYY-MM-DD', a time as 'HH:MM:SS', a timestamp as the two with a
  // space between (and a fraction): each compared with what the calendar makes of it, so a
  // 30th of February, a 13th month or a year of five digits is no date, and the year 0 of
  // SQLite's calendar is none of DB2's (0001 to 9999). A time of 24:00:00, DB2's end of the
  // day, is refused: the data source's driver reads it back as NULL. A timestamp has at most
  // six fraction digits.
  if (type == "DATE")
    return Constraint("22008", column,
                      "date(" + c + ", '+0 days') IS " + c + " AND substr(" + c + ", 1, 10) >= '0001-01-01'");
  if (type == "TIME")
    return Constraint("22008", column,
                      "time(" + c + ") IS substr(" + c + ", 1, 8) AND substr(" + c + ", 1, 2) < '24'");
  if (type == "TIMESTAMP") {
    // The day and the time are checked apart: SQLite's date() of 23:59:59.9995 is the next day.
    // A time of 24:00:00 is refused here too.
    const std::string day = "substr(" + c + ", 1, 10)", clock = "substr(" + c + ", 12, 8)";
    return Constraint("22008", column,
                      c + " IS NULL OR (date(" + day + ", '+0 days') IS " + day + " AND " + day +
                          " >= '0001-01-01' AND length(" + c + ") <= 26 AND (length(" + c +
                          ") = 10 OR (substr(" + c + ", 11, 1) = ' ' AND time(" + clock + ") IS " +
                          clock + " AND " + clock + " < '24' AND time(substr(" + c + ", 12)) IS NOT NULL)))");
  }
  return {};
}

// The body of a CREATE TABLE text (no CREATE TABLE ... AS SELECT): the table's name, and each
// definition's tokens [from, to) with to the "," or ")" that ends it; false for any other text.
template <typename F>
bool EachDefinition(const std::vector<Token>& t, std::string* table, F&& definition) {
  if (t.size() < 4 || !t[0].Is("CREATE") || !t[1].Is("TABLE")) return false;
  size_t open = 2;
  while (open < t.size() && !t[open].IsPunct("(")) {
    if (t[open].Is("AS")) return false;  // no definitions
    ++open;
  }
  if (open >= t.size() || open == 2) return false;
  *table = NameOf(t[open - 1]);
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    const bool end = (depth == 1 && t[i].IsPunct(",")) || (depth == 0 && t[i].IsPunct(")"));
    if (!end) continue;
    definition(start, i);
    start = i + 1;
    if (depth == 0) break;
  }
  return true;
}

}  // namespace

std::string WithColumnChecks(const std::string& sql) {
  std::vector<Token> t;
  Error err;
  std::string table;
  // The end of each definition gets its column's CHECKs in front of it.
  std::vector<std::pair<size_t, std::string>> inserts;
  if (!Lex(sql, LexOptions{}, t, err) ||
      !EachDefinition(t, &table, [&](size_t from, size_t to) {
        std::string checks = ColumnChecks(t, from, to);
        if (!checks.empty()) inserts.emplace_back(t[to].pos, std::move(checks));
      }))
    return sql;
  std::string out = sql;
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) out.insert(it->first, it->second);
  KeyedTable keyed = KeyColumnsNotNull(out);
  return keyed.sql.empty() ? out : std::move(keyed.sql);
}

std::string UndefinedColumnType(const std::string& sql) {
  static constexpr const char* kTypes[] = {
      "SMALLINT", "INTEGER", "INT",     "BIGINT",    "REAL",       "FLOAT",     "DOUBLE",
      "DECIMAL",  "DEC",     "NUMERIC", "NUM",       "CHAR",       "CHARACTER", "VARCHAR",
      "CLOB",     "BLOB",    "DBCLOB",  "GRAPHIC",   "VARGRAPHIC", "DATE",      "TIME",
      "TIMESTAMP", "LONG VARCHAR", "LONG", "CHAR VARYING", "CHARACTER VARYING"};  // LONG VARGRAPHIC
  std::vector<Token> t;
  Error err;
  std::string table, undefined;
  if (!Lex(sql, LexOptions{}, t, err)) return {};
  EachDefinition(t, &table, [&](size_t from, size_t to) {
    ColumnDef d;
    if (!undefined.empty() || !ReadColumnDef(t, from, to, d)) return;
    bool known = false;
    for (const char* k : kTypes) known = known || d.type == k;
    if (!known) undefined = d.type;
  });
  return undefined;
}

std::vector<std::string> ScaleTriggers(const std::string& sql) {
  std::vector<Token> t;
  Error err;
  std::string table;
  std::vector<ColumnDef> decimals;
  if (!Lex(sql, LexOptions{}, t, err) || !EachDefinition(t, &table, [&](size_t from, size_t to) {
        ColumnDef d;
        if (ReadColumnDef(t, from, to, d) && (IsDecimal(d.type) || IsInteger(d.type))) decimals.push_back(d);
      }))
    return {};
  std::vector<std::string> out;
  const std::string tq = QuoteName(table);
  for (const ColumnDef& d : decimals) {
    const auto [precision, scale] = DecimalShape(d);
    const std::string c = QuoteName(d.column), v = "NEW." + c;
    // The digits past the scale are cut, toward zero. The double's value is first rounded to
    // the 15 digits it holds (1.005 is 1.00499999...), so only digits the value has are cut;
    // one of more than 15 digits before the scale's end has none to cut.
    const std::string pow = "1e" + std::to_string(scale), x = v + " * " + pow;
    const std::string cut = "CAST(round(" + x + ", 15 - length(CAST(abs(" + x +
                            ") AS INTEGER))) AS INTEGER)" + (scale > 0 ? " / " + pow : "");
    for (const char* when : {"INSERT", "UPDATE"}) {
      const std::string on = std::string(when) == "UPDATE" ? "UPDATE OF " + c : "INSERT";
      out.push_back("CREATE TRIGGER " +
                    QuoteName("_db2_scale_" + table + "_" + d.column + "_" + when) + " AFTER " +
                    on + " ON " + tq + " WHEN typeof(" + v + ") = 'real' AND abs(" + x +
                    ") < 1e15 BEGIN UPDATE " + tq + " SET " + c + " = " + cut +
                    " WHERE rowid = NEW.rowid; END");
    }
  }
  return out;
}

SelectShape ReadSelectShape(const std::string& sql) {
  SelectShape shape;
  std::vector<Token> t;
  Error err;
  if (!Lex(sql, LexOptions{}, t, err) || t.empty() || !t[0].Is("SELECT")) return shape;
  size_t i = 1;
  if (i < t.size() && (t[i].Is("DISTINCT") || t[i].Is("ALL"))) ++i;
  int depth = 0;
  size_t start = i;
  auto item = [&](size_t from, size_t to) {
    SelectShape::Item it;
    // fn ( [DISTINCT|ALL] [q .] column ) [[AS] alias], or COUNT ( * )
    if (to - from >= 3 && t[from].type == TokType::Word && t[from + 1].IsPunct("(") &&
        (t[from].Is("COUNT") || t[from].Is("SUM") || t[from].Is("MAX") || t[from].Is("MIN"))) {
      size_t a = from + 2;
      if (a < to && (t[a].Is("DISTINCT") || t[a].Is("ALL"))) ++a;
      if (a + 2 < to && t[a + 1].IsPunct(".")) a += 2;
      const bool star = a < to && t[a].IsPunct("*");
      if (a + 1 < to && t[a + 1].IsPunct(")") && (star || t[a].type == TokType::Word ||
                                                  t[a].type == TokType::QuotedName)) {
        it.function = UpperAscii(t[from].text);
        if (!star) it.column = NameOf(t[a]);
      }
    }
    shape.items.push_back(std::move(it));
  };
  for (; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    if (depth != 0) continue;
    if (t[i].IsPunct(",")) {
      item(start, i);
      start = i + 1;
    } else if (t[i].Is("FROM")) {
      item(start, i);
      // One table (a join's columns could be any table's).
      if (i + 1 < t.size() && (t[i + 1].type == TokType::Word || t[i + 1].type == TokType::QuotedName)) {
        size_t n = i + 1;
        if (n + 2 < t.size() && t[n + 1].IsPunct(".")) n += 2;
        bool more = false;
        for (size_t k = n + 1; k < t.size() && !more; ++k) {
          more = t[k].IsPunct(",") || t[k].Is("JOIN");
          if (t[k].Is("WHERE") || t[k].Is("GROUP") || t[k].Is("ORDER") || t[k].Is("HAVING")) break;
        }
        if (!more) shape.table = NameOf(t[n]);
      }
      return shape;
    }
  }
  shape.items.clear();  // no FROM: no table's columns
  return shape;
}

MarkerTargets ReadMarkerTargets(const std::string& sql) {
  MarkerTargets out;
  std::vector<Token> t;
  Error err;
  if (!Lex(sql, LexOptions{}, t, err) || t.size() < 4) return out;
  auto named = [&](size_t k) {
    return k < t.size() && (t[k].type == TokType::Word || t[k].type == TokType::QuotedName);
  };
  // The table's name after `at` (schema . table: the table); the token after it.
  auto table = [&](size_t at) {
    if (!named(at)) return size_t{0};
    if (at + 2 < t.size() && t[at + 1].IsPunct(".") && named(at + 2)) at += 2;
    out.table = NameOf(t[at]);
    return at + 1;
  };
  auto marker = [&](size_t k) { return t[k].type == TokType::Marker; };
  if (t[0].Is("INSERT") && t[1].Is("INTO")) {
    size_t i = table(2);
    if (i == 0 || i >= t.size()) return {};
    std::vector<std::string> columns;  // empty: the table's columns in order
    if (t[i].IsPunct("(")) {
      for (++i; i < t.size() && !t[i].IsPunct(")"); ++i) {
        if (named(i)) columns.push_back(NameOf(t[i]));
        else if (!t[i].IsPunct(",")) return {};
      }
      ++i;
    }
    if (i + 1 >= t.size() || !t[i].Is("VALUES") || !t[i + 1].IsPunct("(")) return {};
    // Each item of one VALUES row that is a marker alone writes its column.
    int depth = 0;
    size_t item = 0, start = i + 2;
    for (size_t k = i + 1; k < t.size(); ++k) {
      if (t[k].IsPunct("(")) ++depth;
      if (t[k].IsPunct(")")) --depth;
      if (marker(k)) {
        const bool alone = depth == 1 && k == start && k + 1 < t.size() &&
                           (t[k + 1].IsPunct(",") || t[k + 1].IsPunct(")"));
        MarkerTargets::Target target;
        if (alone) {
          if (columns.empty()) target.ordinal = static_cast<int>(item) + 1;
          else if (item < columns.size()) target.column = columns[item];
        }
        out.markers.push_back(std::move(target));
      }
      if (depth == 1 && t[k].IsPunct(",")) {
        ++item;
        start = k + 1;
      }
      if (depth == 0) break;
    }
  } else if (t[0].Is("UPDATE")) {
    size_t i = table(1);
    if (i == 0 || i >= t.size() || !t[i].Is("SET")) return {};
    // SET column = ? [, ...]: the markers written alone; any other marker writes no column.
    bool inSet = true;
    for (size_t k = i + 1; k < t.size(); ++k) {
      if (t[k].Is("WHERE")) inSet = false;
      if (!marker(k)) continue;
      MarkerTargets::Target target;
      if (inSet && k >= 2 && t[k - 1].IsPunct("=") && named(k - 2) &&
          (k - 2 == i + 1 || t[k - 3].IsPunct(",")) &&
          (k + 1 == t.size() || t[k + 1].IsPunct(",") || t[k + 1].Is("WHERE")))
        target.column = NameOf(t[k - 2]);
      out.markers.push_back(std::move(target));
    }
  } else {
    return out;
  }
  return out;
}

bool RefusedByCheck(const std::string& message, std::string* state, SQLINTEGER* native,
                    std::string* text) {
  static constexpr char kNotNull[] = "NOT NULL constraint failed: ";
  if (const size_t null = message.find(kNotNull); null != std::string::npos) {
    std::string column = message.substr(null + std::strlen(kNotNull));
    column.resize(std::min(column.size(), column.find_first_of(" \t\r\n(")));
    *state = "23000";
    *native = -407;
    *text = "[db2cli] SQL0407N Assignment of a NULL value to a NOT NULL column \"" + column +
            "\" is not allowed.";
    return true;
  }
  // A duplicate key and a table that is not there, in DB2's words.
  static constexpr char kUnique[] = "UNIQUE constraint failed: ";
  if (const size_t dup = message.find(kUnique); dup != std::string::npos) {
    std::string key = message.substr(dup + std::strlen(kUnique));
    key.resize(std::min(key.size(), key.find_first_of("\t\r\n(")));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    const std::string table = key.substr(0, key.find('.'));
    std::string columns;  // "T.A, T.B": A, B
    for (size_t from = 0; from < key.size();) {
      const size_t comma = std::min(key.find(", ", from), key.size());
      const std::string item = key.substr(from, comma - from);
      columns += (columns.empty() ? "" : ", ") + item.substr(item.find('.') + 1);
      from = comma + 2;
    }
    *state = "23000";
    *native = -803;
    *text = "[db2cli] SQL0803N One or more values in the INSERT statement or UPDATE statement are "
            "not valid because the primary key, unique constraint or unique index on (" + columns +
            ") constrains table \"" + table + "\" from having duplicate values for the index key.";
    return true;
  }
  // A statement the parser cannot read: the token it stopped at, as DB2 names it.
  if (message.find(": syntax error") != std::string::npos || message.find("incomplete input") != std::string::npos) {
    std::string token;
    if (!SyntaxToken(message, token)) token = "END-OF-STATEMENT";
    *state = "37000";
    *native = -104;
    *text = "[db2cli] SQL0104N An unexpected token \"" + token + "\" was found.";
    return true;
  }
  static constexpr char kNoTable[] = "no such table: ";
  if (const size_t none = message.find(kNoTable); none != std::string::npos) {
    std::string table = message.substr(none + std::strlen(kNoTable));
    table.resize(std::min(table.size(), table.find_first_of(" \t\r\n(")));
    *state = "S0002";
    *native = -204;
    *text = "[db2cli] SQL0204N \"" + table + "\" is an undefined name.";
    return true;
  }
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
