// ing_sql.cpp - the OpenIngres face's statement rewriter: token edits over the core's lexer,
// the text between tokens copied as written (see ing_sql.h).
#include "ingres/ing_sql.h"

#include <charconv>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/typed.h"
#include "ingres/ing.h"

namespace vtr::sim::ing {
namespace {

struct Edit {
  bool drop = false;
  std::string replace;  // used when not empty
};

// Index of the token closing the "(" at i (depth counted), or npos.
size_t Close(const std::vector<Token>& t, size_t i) {
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].IsPunct("(")) ++depth;
    if (t[j].IsPunct(")") && --depth == 0) return j;
  }
  return std::string::npos;
}

// The column at t[name] of a CREATE TABLE, of type DECIMAL [(p[, s])]: written as an exact text
// column (engine/decimal.h) whose normaliser RunCreateTable adds; false (err set) for a
// precision or scale the product does not offer.
bool DecimalColumn(const std::vector<Token>& t, size_t name, std::vector<Edit>& edit, Rewritten& out,
                   SqlError& err) {
  const size_t ty = name + 1;
  int64_t p = 5, sc = 0;
  size_t last = ty;
  auto num = [&](size_t at, int64_t& v) {
    const std::string_view x = t[at].text;
    auto r = std::from_chars(x.data(), x.data() + x.size(), v);
    return t[at].type == TokType::Number && r.ec == std::errc() && r.ptr == x.data() + x.size();
  };
  if (ty + 1 < t.size() && t[ty + 1].IsPunct("(")) {
    bool two = ty + 5 < t.size() && t[ty + 3].IsPunct(",");
    last = two ? ty + 5 : ty + 3;
    if (last >= t.size() || !t[last].IsPunct(")") || !num(ty + 2, p) || (two && !num(ty + 4, sc))) {
      err.offset = t[ty].pos;
      err.text = "a DECIMAL's precision and scale are numbers";
      return false;
    }
  }
  if (p < 1 || p > 31 || sc < 0 || sc > p) {
    err.offset = t[ty].pos;
    err.text = "DECIMAL(" + std::to_string(p) + "," + std::to_string(sc) +
               ") is not offered: the precision is 1 to 31, the scale 0 to the precision";
    return false;
  }
  for (size_t k = ty; k < last; ++k) edit[k].drop = true;
  edit[last].replace = ExactDecimalColumn(static_cast<int>(p), static_cast<int>(sc));
  out.decimalColumns.emplace_back(NameOf(t[name]), std::to_string(p) + ", " + std::to_string(sc));
  return true;
}

// A number literal of more digits than a double keeps is written as a text (its unary minus
// inside), so that an exact DECIMAL column stores and compares all of them (engine/decimal.h).
void LongLiteralsAsText(const std::vector<Token>& t, std::vector<Edit>& edit) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].type != TokType::Number || edit[i].drop || !edit[i].replace.empty() || !LiteralNeedsText(t[i].text)) {
      continue;
    }
    std::string text(t[i].text);
    if (i > 0 && t[i - 1].IsPunct("-") && !edit[i - 1].drop && edit[i - 1].replace.empty() &&
        UnaryAfter(i > 1 ? &t[i - 2] : nullptr)) {
      edit[i - 1].drop = true;
      text.insert(0, "-");
    }
    edit[i].replace = QuoteString(text);
  }
}

ItemType ItemOf(const std::vector<Token>& t, size_t from, size_t to) {
  if (from >= to) return ItemType::Unknown;
  const Token& h = t[from];
  bool single = to - from == 1 || (to - from == 3 && t[from + 1].Is("AS"));
  if (h.type == TokType::Number && single) {
    return h.text.find_first_of(".eE") == std::string_view::npos ? ItemType::Integer4
                                                                 : ItemType::Float8;
  }
  if (h.IsPunct("-") && to - from >= 2 && t[from + 1].type == TokType::Number &&
      (to - from == 2 || (to - from == 4 && t[from + 2].Is("AS")))) {
    return t[from + 1].text.find_first_of(".eE") == std::string_view::npos ? ItemType::Integer4
                                                                           : ItemType::Float8;
  }
  if (h.type == TokType::String && single) return ItemType::Text;
  if (h.Is("NULL") && single) return ItemType::Null;
  if (h.type == TokType::Word && from + 1 < to && t[from + 1].IsPunct("(")) {
    size_t c = Close(t, from + 1);
    bool whole = c != std::string::npos && (c + 1 == to || (c + 3 == to && t[c + 1].Is("AS")));
    if (whole) {
      if (h.Is("COUNT") || h.Is("INT4") || h.Is("DOW") || h.Is("DATE_PART") || h.Is("LENGTH") ||
          h.Is("LOCATE") || h.Is("ASCII")) {
        return ItemType::Integer4;
      }
      if (h.Is("INT2")) return ItemType::Integer2;
      if (h.Is("INT1")) return ItemType::Integer1;
      if (h.Is("FLOAT8")) return ItemType::Float8;
      if (h.Is("VARCHAR") || h.Is("CHAR") || h.Is("TRIM") || h.Is("UPPERCASE") ||
          h.Is("LOWERCASE") || h.Is("DBMSINFO") || h.Is("CONCAT") || h.Is("LEFT") ||
          h.Is("RIGHT") || h.Is("ING_LEFT") || h.Is("ING_RIGHT")) {
        return ItemType::Text;
      }
    }
  }
  return ItemType::Unknown;
}

// COMMIT [WORK] or ROLLBACK [WORK], nothing after.
bool RewriteTransaction(const std::vector<Token>& t, Rewritten& out, SqlError& err) {
  if (t.size() > 2 || (t.size() == 2 && !t[1].Is("WORK"))) {
    err.offset = t.size() > 1 ? t[1].pos : 0;
    err.text = "unexpected text after the transaction statement";
    return false;
  }
  out.kind = t[0].Is("COMMIT") ? Kind::Commit : Kind::Rollback;
  return true;
}

// One argument of EXECUTE PROCEDURE at t[j] (name = value is read as value: the registry knows
// the order); j is left on the argument's last token.
bool ProcArgument(const std::vector<Token>& t, size_t& j, size_t c, Rewritten& out, SqlError& err) {
  if (t[j].type == TokType::Word && j + 1 < c && t[j + 1].IsPunct("=")) j += 2;
  ProcArg a;
  if (t[j].type == TokType::Marker) {
    a.marker = true;
  } else if (t[j].type == TokType::String || t[j].type == TokType::Number || t[j].Is("NULL")) {
    a.literal = std::string(t[j].text);
  } else if (t[j].IsPunct("-") && j + 1 < c && t[j + 1].type == TokType::Number) {
    a.literal = "-" + std::string(t[++j].text);
  } else {
    err.offset = t[j].pos;
    err.text = "procedure arguments are literals or markers";
    return false;
  }
  out.args.push_back(std::move(a));
  return true;
}

// EXECUTE PROCEDURE name [(arguments)].
bool RewriteExecProc(const std::vector<Token>& t, Rewritten& out, SqlError& err) {
  out.kind = Kind::ExecProc;
  out.proc = NameOf(t[2]);
  size_t i = 3;
  if (i < t.size() && t[i].IsPunct("(")) {
    size_t c = Close(t, i);
    if (c == std::string::npos || c + 1 != t.size()) {
      err.offset = t[i].pos;
      err.text = "bad argument list";
      return false;
    }
    for (size_t j = i + 1; j < c; ++j) {
      if (!ProcArgument(t, j, c, out, err)) return false;
      if (j + 1 < c && !t[++j].IsPunct(",")) {
        err.offset = t[j].pos;
        err.text = "bad argument list";
        return false;
      }
    }
  } else if (i != t.size()) {
    err.offset = t[i].pos;
    err.text = "bad procedure call";
    return false;
  }
  return true;
}

// GRANT ... ON [TABLE] object TO user[, user] [WITH ...].
bool RewriteGrant(std::string_view sql, const std::vector<Token>& t, Rewritten& out, SqlError& err) {
  out.kind = Kind::Grant;
  size_t on = 0, to = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i].Is("ON") && !on) on = i;
    if (t[i].Is("TO") && on && !to) to = i;
  }
  if (!on || !to || to + 1 >= t.size()) {
    err.offset = t[0].pos;
    err.text = "GRANT ... ON object TO user";
    return false;
  }
  size_t obj = on + 1;
  if (t[obj].Is("TABLE")) ++obj;
  if (obj >= to) {
    err.offset = t[on].pos;
    err.text = "GRANT names no object";
    return false;
  }
  out.object = NameOf(t[to - 1]);
  for (size_t i = to + 1; i < t.size(); ++i) {
    if (t[i].IsPunct(",")) continue;
    if (t[i].Is("WITH")) break;
    out.grantees.push_back(LowerAscii(NameOf(t[i])));
  }
  out.grantText = std::string(sql.substr(t[0].pos));
  return true;
}

// The kind of a statement the rewriter edits (head: its first token after opening parentheses).
void KindOf(const std::vector<Token>& t, const Token& head, Rewritten& out) {
  if (head.Is("SELECT")) {
    out.kind = Kind::Query;
  } else if (t[0].Is("INSERT") || t[0].Is("UPDATE") || t[0].Is("DELETE")) {
    out.kind = Kind::Change;
  } else if (t[0].Is("CREATE") && t.size() > 2 && t[1].Is("TABLE")) {
    out.kind = Kind::CreateTable;
    out.table = NameOf(t[2]);
  } else {
    out.kind = Kind::Ddl;
  }
}

// A closing FOR READONLY or FOR UPDATE [OF ...] at the top level is dropped.
void DropLockingTail(const std::vector<Token>& t, std::vector<Edit>& edit) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    if (depth != 0 || !t[i].Is("FOR") || i + 1 >= t.size() ||
        (!t[i + 1].Is("READONLY") && !t[i + 1].Is("UPDATE"))) {
      continue;
    }
    bool tail = t[i + 1].Is("READONLY") ? i + 2 == t.size() : true;
    if (t[i + 1].Is("UPDATE")) {
      size_t j = i + 2;
      if (j < t.size() && t[j].Is("OF")) {
        ++j;
        while (j < t.size() && (t[j].type == TokType::Word || t[j].type == TokType::QuotedName)) {
          ++j;
          if (j < t.size() && t[j].IsPunct(",")) ++j;
        }
      }
      tail = j == t.size();
    }
    if (tail) {
      for (size_t j = i; j < t.size(); ++j) edit[j].drop = true;
      return;
    }
  }
}

// The parentheses around members of a UNION are dropped.
void DropUnionParentheses(const std::vector<Token>& t, std::vector<Edit>& edit) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].IsPunct("(") || edit[i].drop) continue;
    bool opens = i == 0 || t[i - 1].Is("UNION") || t[i - 1].Is("ALL");
    if (!opens || i + 1 >= t.size() || !t[i + 1].Is("SELECT")) continue;
    size_t c = Close(t, i);
    if (c == std::string::npos) continue;
    bool member = c + 1 == t.size() || edit[c + 1].drop || t[c + 1].Is("UNION") ||
                  t[c + 1].Is("ORDER");
    bool unionSeen = (i > 0) || (c + 1 < t.size() && t[c + 1].Is("UNION"));
    if (member && unionSeen) {
      edit[i].drop = true;
      edit[c].drop = true;
    }
  }
}

// Words SQLite reads otherwise: left( and right( are the functions (not join keywords), and the
// catalog's type code system_use + table_type is a text joined.
void ProductWords(const std::vector<Token>& t, std::vector<Edit>& edit) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if ((t[i].Is("LEFT") || t[i].Is("RIGHT")) && t[i + 1].IsPunct("(")) {
      edit[i].replace = t[i].Is("LEFT") ? "ING_LEFT" : "ING_RIGHT";
    }
  }
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].IsPunct("+") && t[i - 1].Is("SYSTEM_USE") && t[i + 1].Is("TABLE_TYPE")) {
      edit[i].replace = "||";
    }
  }
}

// Definition clauses: WITHOUT ROWID is refused, WITH NULL, WITH DEFAULT and NOT DEFAULT dropped.
bool DefinitionClauses(const std::vector<Token>& t, std::vector<Edit>& edit, SqlError& err) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].Is("WITHOUT") && t[i + 1].Is("ROWID")) {
      err.offset = t[i].pos;
      err.text = "WITHOUT ROWID is not offered";
      return false;
    }
    if ((t[i].Is("WITH") && (t[i + 1].Is("NULL") || t[i + 1].Is("DEFAULT"))) ||
        (t[i].Is("NOT") && t[i + 1].Is("DEFAULT"))) {
      edit[i].drop = edit[i + 1].drop = true;
    }
  }
  return true;
}

// A text column of a size at t[name] takes no longer text (never cut); false when its type is
// not a sized text.
bool TextColumn(const std::vector<Token>& t, size_t name, std::vector<Edit>& edit) {
  const Token& type = t[name + 1];
  const size_t i = name - 1;
  if (!(type.Is("CHAR") || type.Is("VARCHAR") || type.Is("C") || type.Is("TEXT") ||
        type.Is("CHARACTER")) ||
      i + 5 >= t.size() || !t[i + 3].IsPunct("(") || t[i + 4].type != TokType::Number ||
      !t[i + 5].IsPunct(")") || edit[i + 5].drop) {
    return false;
  }
  int64_t size = 0;
  auto r = std::from_chars(t[i + 4].text.data(), t[i + 4].text.data() + t[i + 4].text.size(), size);
  if (r.ec == std::errc() && r.ptr == t[i + 4].text.data() + t[i + 4].text.size()) {
    if (edit[i + 5].replace.empty()) edit[i + 5].replace = std::string(t[i + 5].text);
    edit[i + 5].replace += LengthColumnCheck(kCheckPrefix, -ING_E_LENGTH, NameOf(t[name]), size);
  }
  return true;
}

// A numeric column at t[name] takes numbers only, integers within their width.
void NumberColumn(const std::vector<Token>& t, size_t name, std::vector<Edit>& edit) {
  const Token& type = t[name + 1];
  double width = 0;
  bool integral = true;
  if (type.Is("INTEGER1")) width = 127;
  else if (type.Is("INTEGER2") || type.Is("SMALLINT")) width = 32767;
  else if (type.Is("INTEGER") || type.Is("INTEGER4") || type.Is("INT")) width = 2147483647.0;
  else if (type.Is("INTEGER8") || type.Is("BIGINT")) width = 0;
  else if (type.Is("FLOAT") || type.Is("FLOAT4") || type.Is("FLOAT8") || type.Is("REAL") ||
           type.Is("MONEY"))
    integral = false;
  else
    return;
  size_t last = name + 1;
  if (last + 1 < t.size() && t[last + 1].IsPunct("(")) last = Close(t, last + 1);
  if (last == std::string::npos || edit[last].drop) return;
  if (edit[last].replace.empty()) edit[last].replace = std::string(t[last].text);
  std::string col = NameOf(t[name]);
  edit[last].replace += integral && width > 0
                             ? IntegerColumnCheck(kCheckPrefix, -ING_E_CONVERT, col)
                             : NumberColumnCheck(kCheckPrefix, -ING_E_CONVERT, col, integral);
  if (width > 0) {
    edit[last].replace += RangeColumnCheck(kCheckPrefix, -ING_E_RANGE, col, -width - 1, width);
  }
  // A FLOAT4 holds a float's range: a larger number would read back as an infinity.
  if (type.Is("FLOAT4") || type.Is("REAL")) {
    edit[last].replace +=
        RangeColumnCheck(kCheckPrefix, -ING_E_RANGE, col, -3.4028234663852886e38, 3.4028234663852886e38);
  }
}

// Whether the type at t[at] is one the server offers: its words (LONG VARCHAR, BYTE VARYING,
// DOUBLE PRECISION...); the size or precision after it is read by the type's own rule.
bool OfferedType(const std::vector<Token>& t, size_t at) {
  static constexpr const char* kTypes[] = {
      "CHAR",     "CHARACTER", "C",        "VARCHAR",  "TEXT",   "INTEGER",  "INT",
      "INTEGER1", "INTEGER2",  "INTEGER4", "INTEGER8", "SMALLINT", "TINYINT", "BIGINT",
      "FLOAT",    "FLOAT4",    "FLOAT8",   "REAL",     "MONEY",  "DECIMAL",  "NUMERIC",
      "DEC",      "DATE",      "BYTE",     "DOUBLE",   "LONG"};
  if (at >= t.size() || t[at].type != TokType::Word) return false;
  bool known = false;
  for (const char* w : kTypes) known = known || t[at].Is(w);
  if (!known) return false;
  auto next = [&](const char* w) { return at + 1 < t.size() && t[at + 1].Is(w); };
  if (t[at].Is("LONG")) return next("VARCHAR") || next("BYTE");
  return true;
}

// The BYTE [VARYING] [(n)] column at t[name]: bytes of at most n (1 when not given, 1 to
// 2000), stored with BLOB affinity as "BYTE [VARYING] BLOB(n)" and passed through the face's
// byte normaliser; false (err set) for a size the server does not offer.
bool ByteColumn(const std::vector<Token>& t, size_t name, std::vector<Edit>& edit, Rewritten& out,
                SqlError& err) {
  const size_t ty = name + 1;
  const bool varying = ty + 1 < t.size() && t[ty + 1].Is("VARYING");
  size_t last = varying ? ty + 1 : ty;
  int64_t n = 1;
  if (last + 1 < t.size() && t[last + 1].IsPunct("(")) {
    const std::string_view x = last + 2 < t.size() ? t[last + 2].text : std::string_view();
    auto r = std::from_chars(x.data(), x.data() + x.size(), n);
    if (last + 3 >= t.size() || t[last + 2].type != TokType::Number || r.ec != std::errc() ||
        r.ptr != x.data() + x.size() || !t[last + 3].IsPunct(")")) {
      err.number = ING_E_DATATYPE;
      err.offset = t[ty].pos;
      err.text = "a BYTE's size is a number";
      return false;
    }
    last += 3;
  }
  if (n < 1 || n > 2000) {
    err.number = ING_E_DATATYPE;
    err.offset = t[ty].pos;
    err.text = "BYTE(" + std::to_string(n) + ") is not offered: the size is 1 to 2000";
    return false;
  }
  for (size_t k = ty; k < last; ++k) edit[k].drop = true;
  edit[last].replace = std::string(varying ? "BYTE VARYING" : "BYTE") + " BLOB(" + std::to_string(n) + ")";
  out.byteColumns.emplace_back(NameOf(t[name]), std::to_string(n) + ", " + (varying ? "0" : "1"));
  return true;
}

// The columns of a CREATE TABLE: DATE columns noted, each typed column given the checks of its
// type, and a type the server does not offer refused.
bool CreateTableColumns(const std::vector<Token>& t, std::vector<Edit>& edit, Rewritten& out,
                        SqlError& err) {
  int d = 0;
  for (size_t i = 3; i + 1 < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++d;
    if (t[i].IsPunct(")")) --d;
    bool start = d == 1 && (t[i].IsPunct("(") || t[i].IsPunct(","));
    if (!start || i + 2 >= t.size() ||
        (t[i + 1].type != TokType::Word && t[i + 1].type != TokType::QuotedName)) {
      continue;
    }
    const Token& first = t[i + 1];
    if (first.type == TokType::Word && (first.Is("CONSTRAINT") || first.Is("PRIMARY") || first.Is("UNIQUE") ||
                                        first.Is("CHECK") || first.Is("FOREIGN"))) {
      continue;
    }
    if (!OfferedType(t, i + 2)) {
      const size_t at = std::min(i + 2, t.size() - 1);
      err.number = ING_E_DATATYPE;
      err.offset = t[at].pos;
      // Both names as the statement spells them.
      const std::string column = first.type == TokType::Word ? std::string(first.text) : NameOf(first);
      err.text = "CREATE TABLE: '" + std::string(t[at].text) + "' is not a valid datatype for column '" +
                 column + "'";
      return false;
    }
    const Token& type = t[i + 2];
    if (type.Is("BYTE")) {
      if (!ByteColumn(t, i + 1, edit, out, err)) return false;
      continue;
    }
    if (type.Is("DATE")) out.dateColumns.push_back(NameOf(t[i + 1]));
    if (TextColumn(t, i + 1, edit)) continue;
    // A DECIMAL keeps its digits: an exact text (engine/decimal.h) its normaliser checks.
    if (type.Is("DECIMAL") || type.Is("NUMERIC") || type.Is("DEC")) {
      if (!DecimalColumn(t, i + 1, edit, out, err)) return false;
      continue;
    }
    NumberColumn(t, i + 1, edit);
  }
  return true;
}

// The text, edits applied, gaps as written.
std::string ApplyEdits(std::string_view sql, const std::vector<Token>& t, const std::vector<Edit>& edit) {
  std::string text;
  size_t at = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    text.append(sql.substr(at, t[i].pos - at));
    if (!edit[i].drop) text.append(edit[i].replace.empty() ? std::string(t[i].text) : edit[i].replace);
    at = t[i].pos + t[i].len;
  }
  text.append(sql.substr(at));
  return text;
}

// The aggregate of a plain column that t[from, to) is ("SUM", "price"), else empty.
std::pair<std::string, std::string> AggregateOf(const std::vector<Token>& t, size_t from, size_t to) {
  if (to > from + 2 && t[to - 2].Is("AS")) to -= 2;
  const bool qualified = to - from == 6 && t[from + 2].type == TokType::Word && t[from + 3].IsPunct(".");
  if ((to - from == 4 || qualified) && t[from + 1].IsPunct("(") && t[to - 2].type == TokType::Word &&
      t[to - 1].IsPunct(")") &&
      (t[from].Is("MIN") || t[from].Is("MAX") || t[from].Is("SUM") || t[from].Is("AVG"))) {
    return {UpperAscii(t[from].text), NameOf(t[to - 2])};
  }
  return {};
}

// The tables of the FROM at t[i]: a name after FROM or a comma at its level.
void FromTables(const std::vector<Token>& t, size_t i, Rewritten& out) {
  for (size_t k = i + 1; k < t.size(); ++k) {
    if (t[k].IsPunct("(")) {
      size_t c = Close(t, k);
      if (c == std::string::npos) return;
      k = c;
      continue;
    }
    if (t[k].Is("WHERE") || t[k].Is("GROUP") || t[k].Is("ORDER") || t[k].Is("HAVING") || t[k].Is("UNION") ||
        t[k].IsPunct(")")) {
      return;
    }
    if (t[k].type != TokType::Word || !(t[k - 1].Is("FROM") || t[k - 1].IsPunct(","))) continue;
    size_t name = k + 2 < t.size() && t[k + 1].IsPunct(".") && t[k + 2].type == TokType::Word ? k + 2 : k;
    out.fromTables.push_back(NameOf(t[name]));
    k = name;
  }
}

// The types of the top-level select list of the first SELECT (at t[first]).
void SelectItems(const std::vector<Token>& t, size_t first, Rewritten& out) {
  size_t i = first + 1;
  if (i < t.size() && (t[i].Is("DISTINCT") || t[i].Is("ALL"))) ++i;
  size_t from = i;
  int dd = 0;
  for (; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++dd;
    if (t[i].IsPunct(")")) {
      if (dd == 0) break;
      --dd;
    }
    if (dd == 0 && (t[i].IsPunct(",") || t[i].Is("FROM"))) {
      out.items.push_back(ItemOf(t, from, i));
      out.aggregates.push_back(AggregateOf(t, from, i));
      from = i + 1;
      if (t[i].Is("FROM")) break;
    }
  }
  if (i == t.size() || (i < t.size() && !t[i].Is("FROM"))) {
    out.items.push_back(ItemOf(t, from, i));
    out.aggregates.push_back(AggregateOf(t, from, i));
  } else {
    FromTables(t, i, out);
  }
}

}  // namespace

bool NormaliseDateText(std::string_view text, std::string& out) {
  auto num = [&](size_t at, size_t n, int& v) {
    if (at + n > text.size()) return false;
    auto r = std::from_chars(text.data() + at, text.data() + at + n, v);
    return r.ec == std::errc() && r.ptr == text.data() + at + n;
  };
  DateTime d;
  if (text.size() != 10 && text.size() != 19) return false;
  char sep = text[4];
  if ((sep != '_' && sep != '-' && sep != '/') || text[7] != sep) return false;
  if (!num(0, 4, d.year) || !num(5, 2, d.month) || !num(8, 2, d.day)) return false;
  if (text.size() == 19) {
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
    if (!num(11, 2, d.hour) || !num(14, 2, d.minute) || !num(17, 2, d.second)) return false;
  }
  if (!ValidDateTime(d)) return false;
  // Midnight is the date alone, so that a timestamp the driver read back from a DATE column
  // compares equal to it.
  out = StoredDateText(d, text.size() == 19 && (d.hour != 0 || d.minute != 0 || d.second != 0));
  return true;
}

bool Rewrite(std::string_view sql, Rewritten& out, SqlError& err) {
  out = Rewritten{};
  std::vector<Token> t;
  Error lexErr;
  if (!Lex(sql, LexOptions{}, t, lexErr)) {
    err.number = -30130;
    err.offset = lexErr.offset < 0 ? 0 : static_cast<size_t>(lexErr.offset);
    err.text = "unterminated text";
    return false;
  }
  if (t.empty()) {
    err.number = -30130;
    err.offset = 0;
    err.text = "empty statement";
    return false;
  }
  for (const Token& k : t) out.markers += k.type == TokType::Marker;
  if (t[0].Is("COMMIT") || t[0].Is("ROLLBACK")) return RewriteTransaction(t, out, err);
  if (t[0].Is("EXECUTE") && t.size() >= 3 && t[1].Is("PROCEDURE")) return RewriteExecProc(t, out, err);
  if (t[0].Is("GRANT")) return RewriteGrant(sql, t, out, err);

  size_t first = 0;
  while (first < t.size() && t[first].IsPunct("(")) ++first;
  KindOf(t, first < t.size() ? t[first] : t[0], out);
  std::vector<Edit> edit(t.size());
  DropLockingTail(t, edit);
  DropUnionParentheses(t, edit);
  ProductWords(t, edit);
  if ((out.kind == Kind::CreateTable || out.kind == Kind::Ddl) && !DefinitionClauses(t, edit, err)) {
    return false;
  }
  if (out.kind == Kind::CreateTable && !CreateTableColumns(t, edit, out, err)) return false;
  LongLiteralsAsText(t, edit);
  out.sql = ApplyEdits(sql, t, edit);
  if (out.kind == Kind::Query) SelectItems(t, first, out);
  return true;
}

bool FuzzRewrite(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Rewritten r;
  SqlError e;
  if (Rewrite(text, r, e)) return true;
  return e.number < 0 && e.offset <= size;
}

}  // namespace vtr::sim::ing
