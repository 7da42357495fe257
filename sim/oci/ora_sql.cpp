// ora_sql.cpp - Oracle statement and DDL rewrites onto SQLite, select-list headings.
#include "oci/ora_sql.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>

#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/messages.h"
#include "engine/rewrite.h"
#include "engine/root.h"
#include "engine/value.h"
#include "oci/ora_errors.h"

namespace vtr::sim::ora {

namespace {

using Out = RewriteOut;

using Toks = std::vector<Token>;

bool Fail(SqlError& err, int number, size_t offset, std::string detail = {}) {
  err.number = number;
  err.offset = offset;
  err.detail = std::move(detail);
  return false;
}

bool IsName(const Token& t) { return t.type == TokType::Word || t.type == TokType::QuotedName; }

bool PunctAt(const Toks& t, size_t i, const char* p) { return i < t.size() && t[i].IsPunct(p); }
bool WordAt(const Toks& t, size_t i, const char* w) { return i < t.size() && t[i].Is(w); }

bool ParseSmall(std::string_view s, int& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads "( n [, m] )" at i; answers the count of numbers read (0 when no parenthesis).
int ReadArgs(const Toks& t, size_t& i, int& a, int& b, bool& starA, SqlError& err, bool& ok) {
  ok = true;
  starA = false;
  if (!PunctAt(t, i, "(")) return 0;
  size_t at = t[i].pos;
  ++i;
  int n = 0;
  auto number = [&](int& v) -> bool {
    bool neg = false;
    if (PunctAt(t, i, "-")) {
      neg = true;
      ++i;
    }
    if (i >= t.size() || t[i].type != TokType::Number || !ParseSmall(t[i].text, v)) return false;
    if (neg) v = -v;
    ++i;
    return true;
  };
  if (PunctAt(t, i, "*")) {
    starA = true;
    ++i;
  } else if (!number(a)) {
    ok = Fail(err, 910, at);
    return 0;
  }
  n = 1;
  if (PunctAt(t, i, ",")) {
    ++i;
    if (!number(b)) {
      ok = Fail(err, 910, at);
      return 0;
    }
    n = 2;
  }
  if (!PunctAt(t, i, ")")) {
    ok = Fail(err, 907, i < t.size() ? t[i].pos : at);
    return 0;
  }
  ++i;
  return n;
}

std::string Num(int v) { return IntegerText(v); }

constexpr const char* kStoreNumber = "ORA_STORE_NUMBER";
// A double keeps every number of up to 15 digits; a NUMBER(p,s) of more is an exact text.
constexpr int kDoubleDigits = 15;

// A NUMBER(p,s) column of more digits than a double keeps: an exact decimal text
// (engine/decimal.h) written "NUMBER TEXT(p,s)", which the describe reads as NUMBER(p,s), and
// stored by ORA_STORE_EXACT(value, p, s): rounded to s, refused past p (ORA-01438), never in
// exponent form.
bool ExactNumber(const std::string& col, int p, int s, std::string& type, Normaliser& store) {
  type = "NUMBER TEXT(" + Num(p) + "," + Num(s) + ") COLLATE " + kExactDecimal;
  store = {col, "ORA_STORE_EXACT", Num(p) + ", " + Num(s)};
  return true;
}

// Maps the type starting at t[i]; i moves past it. A number column's values are stored by
// ORA_STORE_NUMBER (store: its scale, or NULL where the type keeps every digit), a DATE's by
// ORA_STORE_DATE (no arguments); store.function stays empty for any other type.
bool MapType(const Toks& t, size_t& i, const std::string& col, std::string& type,
             std::vector<std::string>& checks, Normaliser& store, SqlError& err) {
  if (i >= t.size() || t[i].type != TokType::Word) {
    return Fail(err, 902, i < t.size() ? t[i].pos : 0);
  }
  size_t at = t[i].pos;
  std::string w = UpperAscii(t[i].text);
  ++i;
  std::string q = QuoteName(col);
  auto lengthCheck = [&](int n) {
    checks.push_back("CONSTRAINT " + CheckName(kCheckPrefix, 1401) + " CHECK (length(CAST(" + q + " AS BLOB)) <= " + Num(n) +
                     ")");
  };
  auto numberCheck = [&]() {
    checks.push_back("CONSTRAINT " + CheckName(kCheckPrefix, 1722) + " CHECK (typeof(" + q +
                     ") IN ('integer', 'real', 'null'))");
  };
  int a = 0, b = 0;
  bool star = false, ok = true;
  if (w == "VARCHAR2" || w == "VARCHAR" || w == "NVARCHAR2") {
    int n = ReadArgs(t, i, a, b, star, err, ok);
    if (!ok) return false;
    if (n == 0) return Fail(err, 906, i < t.size() ? t[i].pos : at);
    if (n != 1 || star || a < 1 || a > 4000) return Fail(err, 910, at);
    type = "VARCHAR2(" + Num(a) + ")";
    lengthCheck(a);
  } else if (w == "CHAR" || w == "CHARACTER") {
    int n = ReadArgs(t, i, a, b, star, err, ok);
    if (!ok) return false;
    if (n == 0) a = 1;
    if (n > 1 || star || a < 1 || a > 2000) return Fail(err, 910, at);
    type = "CHAR(" + Num(a) + ") COLLATE RTRIM";
    lengthCheck(a);
  } else if (w == "NUMBER" || w == "DECIMAL" || w == "NUMERIC" || w == "DEC") {
    int n = ReadArgs(t, i, a, b, star, err, ok);
    if (!ok) return false;
    if (n == 0 && w != "NUMBER") {
      n = 1;
      a = 38;
    }
    if (n == 2 && star) a = 38;
    if (n >= 1 && a > kDoubleDigits && a <= 38) {
      // More digits than a double keeps: an exact text every digit of which is kept.
      if (n == 2 && (b < -84 || b > 127)) return Fail(err, 1728, at);
      return ExactNumber(col, a, n == 2 ? b : 0, type, store);
    }
    numberCheck();
    store = {col, kStoreNumber, n == 0 ? "NULL" : Num(n == 2 ? b : 0)};
    if (n == 0 || (n == 2 && star)) {
      type = n == 0 ? "NUMBER" : "NUMBER(38," + Num(b) + ")";
    } else {
      if (star || a < 1 || a > 38) return Fail(err, 1727, at);
      if (n == 2 && (b < -84 || b > 127)) return Fail(err, 1728, at);
      type = n == 1 ? "NUMBER(" + Num(a) + ")" : "NUMBER(" + Num(a) + "," + Num(b) + ")";
      int digits = a - (n == 2 ? b : 0);
      if (digits >= 0 && digits < 38) {
        checks.push_back("CONSTRAINT " + CheckName(kCheckPrefix, 1438) + " CHECK (abs(" + q + ") < 1e" + Num(digits) + ")");
      }
    }
  } else if (w == "INTEGER" || w == "INT" || w == "SMALLINT") {
    return ExactNumber(col, 38, 0, type, store);  // NUMBER(38)
  } else if (w == "FLOAT") {
    int n = ReadArgs(t, i, a, b, star, err, ok);
    if (!ok) return false;
    if (n == 0) a = 126;
    if (n > 1 || star || a < 1 || a > 126) return Fail(err, 1724, at);
    type = "FLOAT(" + Num(a) + ")";
    numberCheck();
    store = {col, kStoreNumber, "NULL"};
  } else if (w == "REAL") {
    type = "FLOAT(63)";
    numberCheck();
    store = {col, kStoreNumber, "NULL"};
  } else if (w == "DOUBLE") {
    if (!WordAt(t, i, "PRECISION")) return Fail(err, 902, at);
    ++i;
    type = "FLOAT(126)";
    numberCheck();
    store = {col, kStoreNumber, "NULL"};
  } else if (w == "DATE") {
    type = "DATE";
    store = {col, "ORA_STORE_DATE", ""};
  } else if (w == "LONG") {
    if (WordAt(t, i, "RAW")) {
      ++i;
      type = "LONG RAW";
    } else {
      if (WordAt(t, i, "VARCHAR")) ++i;
      type = "LONG VARCHAR";
    }
  } else if (w == "RAW") {
    int n = ReadArgs(t, i, a, b, star, err, ok);
    if (!ok) return false;
    if (n == 0) return Fail(err, 906, at);
    if (n != 1 || star || a < 1 || a > 2000) return Fail(err, 910, at);
    type = "RAW(" + Num(a) + ")";
    lengthCheck(a);
  } else {
    return Fail(err, 902, at);
  }
  return true;
}

bool StartsConstraint(const Token& t) {
  return t.Is("CONSTRAINT") || t.Is("PRIMARY") || t.Is("UNIQUE") || t.Is("CHECK") ||
         t.Is("FOREIGN");
}

// Emits one token in the generic way (markers, SYSDATE, USER, owner and package names...).
struct Emitter {
  const Toks& t;
  const std::string& user;
  Rewritten& r;
  Out& out;
  bool upperWords = false;
  bool ddl = false;
};

// The end of the operand that starts at i: unary signs, then a parenthesised group, a
// (qualified) name with its argument list, or one token.
size_t DivisorEnd(const Toks& t, size_t i, size_t to) {
  while (i < to && (t[i].IsPunct("-") || t[i].IsPunct("+"))) ++i;
  auto group = [&](size_t open) {
    int depth = 0;
    for (size_t j = open; j < to; ++j) {
      if (t[j].IsPunct("(")) ++depth;
      if (t[j].IsPunct(")") && --depth == 0) return j + 1;
    }
    return to;
  };
  if (i >= to) return to;
  if (t[i].IsPunct("(")) return group(i);
  if (t[i].type == TokType::Word || t[i].type == TokType::QuotedName) {
    while (i + 2 < to && t[i + 1].IsPunct(".") &&
           (t[i + 2].type == TokType::Word || t[i + 2].type == TokType::QuotedName))
      i += 2;
    if (i + 1 < to && t[i + 1].IsPunct("(")) return group(i + 1);
  }
  return i + 1;
}

// A word or quoted name that is one of the dictionary's views marks the statement as reading
// the dictionary.
void NoteDictionary(Emitter& e, const std::string& name) {
  for (const auto& v : DictionaryViews()) {
    if (name == v) e.r.dictionary = true;
  }
}

// Where a range's walk stands: its parenthesis depth and, at each depth, whether the query
// there has had its GROUP BY.
struct RangeWalk {
  size_t from, to;
  bool topLevel;
  std::vector<bool> sawGroup = std::vector<bool>(1, false);
  int depth = 0;
};

bool EmitRange(Emitter& e, size_t from, size_t to, SqlError& err, bool topLevel);

// Punctuation at i: the depth, a divisor wrapped in ORA_DIVISOR, = ANY ( as IN (.
bool EmitPunct(Emitter& e, RangeWalk& w, size_t& i, SqlError& err) {
  const Toks& t = e.t;
  const Token& k = t[i];
  if (k.IsPunct("(")) {
    ++w.depth;
    if (w.sawGroup.size() <= static_cast<size_t>(w.depth)) w.sawGroup.resize(w.depth + 1, false);
    w.sawGroup[w.depth] = false;
  } else if (k.IsPunct(")")) {
    if (w.depth > 0) --w.depth;
  } else if (k.IsPunct("/") && i + 1 < w.to) {
    // Oracle refuses a zero divisor (ORA-01476) and divides exactly: the divisor, one
    // operand, is checked and made a real number.
    size_t end = DivisorEnd(t, i + 1, w.to);
    e.out.Add("/ ORA_DIVISOR(", k.pos);
    if (!EmitRange(e, i + 1, end, err, false)) return false;
    e.out.Add(")", k.pos);
    i = end - 1;
    return true;
  } else if (k.IsPunct("=") && WordAt(t, i + 1, "ANY") && PunctAt(t, i + 2, "(")) {
    e.out.Add("IN", k.pos);
    ++i;
    return true;
  }
  e.out.Add(k.text, k.pos);
  return true;
}

// FOR UPDATE [OF col, ...] [NOWAIT] at i ends the statement: anything after it is 933.
bool EndForUpdate(Emitter& e, const RangeWalk& w, size_t i, SqlError& err) {
  const Toks& t = e.t;
  e.r.forUpdate = true;
  size_t j = i + 2;
  if (WordAt(t, j, "OF")) {
    ++j;
    while (j < w.to && !t[j].Is("NOWAIT")) ++j;
  }
  if (WordAt(t, j, "NOWAIT")) ++j;
  if (j < w.to) return Fail(err, 933, t[j].pos);
  return true;
}

// A word at i: pkg.fn(, the session's own schema, SYSDATE, USER, MINUS, HAVING without GROUP
// BY, FOR UPDATE. ended is set when the statement ends at this word (FOR UPDATE).
bool EmitWord(Emitter& e, RangeWalk& w, size_t& i, SqlError& err, bool& ended) {
  const Toks& t = e.t;
  const Token& k = t[i];
  bool prevDot = i > w.from && t[i - 1].IsPunct(".");
  bool nextDot = PunctAt(t, i + 1, ".");
  std::string word = UpperAscii(k.text);
  NoteDictionary(e, word);
  if (!prevDot && nextDot && i + 2 < w.to && IsName(t[i + 2]) && PunctAt(t, i + 3, "(")) {
    // pkg.fn( -> PKG_FN(
    e.out.Add(word + "_" + NameOf(t[i + 2]), k.pos);
    i += 2;
    return true;
  }
  if (!prevDot && nextDot && word == e.user) {
    e.out.Add("main", k.pos);
    return true;
  }
  if (!prevDot && !nextDot && !PunctAt(t, i + 1, "(")) {
    if (word == "SYSDATE") {
      e.out.Add(e.ddl ? "CURRENT_TIMESTAMP" : "ORA_SYSDATE()", k.pos);
      return true;
    }
    if (word == "USER" && !e.ddl) {
      e.out.Add("ORA_USER()", k.pos);
      return true;
    }
  }
  if (!prevDot) {
    if (word == "MINUS") {
      e.out.Add("EXCEPT", k.pos);
      return true;
    }
    if (word == "SELECT") w.sawGroup[w.depth] = false;
    if (word == "GROUP") w.sawGroup[w.depth] = true;
    if (word == "HAVING" && !w.sawGroup[w.depth]) {
      e.out.Add("GROUP BY NULL", k.pos);
      w.sawGroup[w.depth] = true;
    }
    if (w.topLevel && w.depth == 0 && word == "FOR" && WordAt(t, i + 1, "UPDATE")) {
      ended = true;
      return EndForUpdate(e, w, i, err);
    }
  }
  e.out.Add(e.upperWords ? std::string_view(word) : k.text, k.pos);
  return true;
}

bool EmitRange(Emitter& e, size_t from, size_t to, SqlError& err, bool topLevel) {
  const Toks& t = e.t;
  RangeWalk w{from, to, topLevel};
  for (size_t i = from; i < to; ++i) {
    const Token& k = t[i];
    switch (k.type) {
      case TokType::Marker:
        if (k.text == "?") return Fail(err, 911, k.pos);
        e.out.Add(":" + UpperAscii(k.text.substr(1)), k.pos);
        break;
      case TokType::String:
        e.out.Add(k.text == "''" ? std::string_view("NULL") : k.text, k.pos);
        break;
      case TokType::QuotedName:
        NoteDictionary(e, NameOf(k));
        e.out.Add(k.text, k.pos);
        break;
      case TokType::Number:
        // A number of more digits than a double keeps goes as its text, which an exact
        // NUMBER column stores whole and arithmetic reads as the number.
        e.out.Add(LiteralNeedsText(k.text) ? std::string_view(QuoteString(k.text)) : k.text, k.pos);
        break;
      case TokType::Punct:
        if (k.IsPunct("-") && i + 1 < to && t[i + 1].type == TokType::Number &&
            LiteralNeedsText(t[i + 1].text) && UnaryAfter(i > from ? &t[i - 1] : nullptr)) {
          e.out.Add(QuoteString("-" + std::string(t[i + 1].text)), k.pos);
          ++i;
          break;
        }
        if (!EmitPunct(e, w, i, err)) return false;
        break;
      case TokType::Word: {
        bool ended = false;
        bool ok = EmitWord(e, w, i, err, ended);
        if (!ok || ended) return ok;
        break;
      }
    }
  }
  return true;
}

// The items of the first select list, as token ranges (empty when there is no SELECT).
std::vector<std::pair<size_t, size_t>> SelectItems(const Toks& t) {
  std::vector<std::pair<size_t, size_t>> items;
  size_t s = 0;
  int depth = 0, sdepth = -1;
  for (; s < t.size(); ++s) {
    if (t[s].IsPunct("(")) ++depth;
    if (t[s].IsPunct(")")) --depth;
    if (t[s].Is("SELECT")) {
      sdepth = depth;
      break;
    }
  }
  if (sdepth < 0) return items;
  size_t i = s + 1;
  if (WordAt(t, i, "DISTINCT") || WordAt(t, i, "ALL") || WordAt(t, i, "UNIQUE")) ++i;
  size_t b = i;
  depth = sdepth;
  for (; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    else if (t[i].IsPunct(")")) {
      if (depth == sdepth) break;
      --depth;
    } else if (depth == sdepth && t[i].IsPunct(",")) {
      items.emplace_back(b, i);
      b = i + 1;
    } else if (depth == sdepth && (t[i].Is("FROM") || t[i].Is("INTO"))) {
      break;
    }
  }
  items.emplace_back(b, i);
  return items;
}

// The alias closing item [a, e), with or without AS: answers it (or null), end where the
// expression ends.
const Token* ItemAlias(const Toks& t, size_t a, size_t e, size_t& end) {
  end = e;
  if (e - a < 2 || !IsName(t[e - 1])) return nullptr;
  const Token& prev = t[e - 2];
  if (prev.Is("AS")) {
    end = e - 2;
    return &t[e - 1];
  }
  if (!prev.IsPunct(".") && (prev.type != TokType::Punct || prev.IsPunct(")")) && !t[e - 1].Is("END")) {
    end = e - 1;
    return &t[e - 1];
  }
  return nullptr;
}

// A column reference: its last name is the heading; SYSDATE, USER and NULL alone are typed
// expressions.
void ColumnItem(const Toks& t, size_t a, size_t end, SelectItem& it) {
  std::string last = NameOf(t[end - 1]);
  it.column = true;
  it.rowid = t[end - 1].type == TokType::Word && last == "ROWID";
  it.heading = last;
  bool special = end - a == 1 && (last == "SYSDATE" || last == "USER" || last == "NULL");
  if (!special) return;
  it.column = false;
  it.hasType = true;
  if (last == "SYSDATE") it.type = {kDate, 7, 19, 0, 0};
  else if (last == "USER") it.type = {kVarchar2, 30, 30, 0, 0};
  else it.type = {kVarchar2, 0, 0, 0, 0};
}

// Whether the parenthesis at open closes at close.
bool ClosesAt(const Toks& t, size_t open, size_t close) {
  int depth = 0;
  for (size_t j = open; j <= close; ++j) {
    if (t[j].IsPunct("(")) ++depth;
    if (t[j].IsPunct(")") && --depth == 0) return j == close;
  }
  return false;
}

// An expression's type as the describe gives it: a literal's own, concatenation text, a
// function's result, arithmetic a number, else text.
OraType ExpressionType(const Toks& t, size_t a, size_t end) {
  static const std::set<std::string> numeric = {
      "COUNT", "SUM", "AVG", "LENGTH", "INSTR", "TO_NUMBER", "ABS", "ROUND", "TRUNC", "MOD",
      "SIGN", "CEIL", "FLOOR", "POWER", "SQRT", "EXP", "LN", "LOG", "SIN", "COS", "TAN",
      "ASCII", "STDDEV", "VARIANCE", "DIZIZO7_COT", "DIZIZO7_DEGREES", "DIZIZO7_RADIANS",
      "DIZIZO7_LOCATE"};
  bool concat = false, arith = false;
  int d = 0;
  for (size_t j = a; j < end; ++j) {
    if (t[j].IsPunct("(")) ++d;
    else if (t[j].IsPunct(")")) --d;
    else if (t[j].IsPunct("||")) concat = true;
    else if (d == 0 && (t[j].IsPunct("+") || t[j].IsPunct("-") || t[j].IsPunct("*") ||
                        t[j].IsPunct("/"))) {
      arith = true;
    }
  }
  if (end - a == 1 && t[a].type == TokType::String) {
    auto n = static_cast<int32_t>(StringValue(t[a]).size());
    return {kChar, n, n, 0, 0};
  }
  if (end - a == 1 && t[a].type == TokType::Number) return {kNumber, 22, 40, 0, 0};
  if (concat) return {kVarchar2, 2000, 2000, 0, 0};
  if (t[a].type == TokType::Word && PunctAt(t, a + 1, "(")) {
    std::string f = UpperAscii(t[a].text);
    if (PunctAt(t, a + 1, "(") && a + 2 < end && t[a].type == TokType::Word &&
        t[a + 1].IsPunct(".")) {
      f += "_" + NameOf(t[a + 2]);
    }
    if (arith || numeric.count(f)) return {kNumber, 22, 40, 0, 0};
    if (f == "TO_DATE") return {kDate, 7, 19, 0, 0};
    // MIN and MAX have their argument's type (a column's is read by the item's type query).
    if ((f == "MIN" || f == "MAX") && end - a > 3 && ClosesAt(t, a + 1, end - 1))
      return ExpressionType(t, a + 2, end - 1);
    return {kVarchar2, 2000, 2000, 0, 0};
  }
  if (arith) return {kNumber, 22, 40, 0, 0};
  return {kVarchar2, 2000, 2000, 0, 0};
}

// The source text of tokens [a, e).
std::string_view Span(const Toks& t, size_t a, size_t e) {
  return {t[a].text.data(), static_cast<size_t>(t[e - 1].text.data() + t[e - 1].text.size() - t[a].text.data())};
}

// Whether tokens [a, end) are a (qualified) column name.
bool IsColumnRef(const Toks& t, size_t a, size_t end) {
  bool ref = a < end && IsName(t[a]);
  for (size_t j = a + 1; ref && j < end; j += 2) {
    ref = t[j].IsPunct(".") && j + 1 < end && IsName(t[j + 1]);
  }
  return ref;
}

// One select item [a, e): a star, a column, or an expression headed by its text. MIN and MAX
// of a column get the query that types them over from, the query's FROM clause.
SelectItem ReadSelectItem(const Toks& t, size_t a, size_t e, const std::string& from) {
  SelectItem it;
  if (a >= e) return it;
  size_t end;
  const Token* alias = ItemAlias(t, a, e, end);
  if (end - a == 1 && t[a].IsPunct("*")) {
    it.star = true;
  } else if (end - a == 3 && IsName(t[a]) && t[a + 1].IsPunct(".") && t[end - 1].IsPunct("*")) {
    it.star = true;
  } else if (IsColumnRef(t, a, end)) {
    ColumnItem(t, a, end, it);
  } else {
    std::string h;
    for (size_t j = a; j < end; ++j) {
      h += t[j].type == TokType::Word ? UpperAscii(t[j].text) : std::string(t[j].text);
    }
    it.heading = h;
    it.hasType = true;
    it.type = ExpressionType(t, a, end);
    if (!from.empty() && end - a >= 4 && (t[a].Is("MIN") || t[a].Is("MAX")) && t[a + 1].IsPunct("(") &&
        ClosesAt(t, a + 1, end - 1) && IsColumnRef(t, a + 2, end - 1)) {
      it.typeQuery = "SELECT " + std::string(Span(t, a + 2, end - 1)) + " FROM " + from;
    }
  }
  if (alias) it.heading = NameOf(*alias);
  return it;
}

// The FROM clause's tables after the select list that ends at i: up to the query's WHERE,
// GROUP, HAVING, ORDER, set operator or end; empty when there is none.
std::string FromClause(const Toks& t, size_t i) {
  if (!WordAt(t, i, "FROM")) return {};
  size_t b = ++i;
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    else if (t[i].IsPunct(")") && --depth < 0) break;
    else if (depth == 0 && (t[i].Is("WHERE") || t[i].Is("GROUP") || t[i].Is("HAVING") ||
                            t[i].Is("ORDER") || t[i].Is("UNION") || t[i].Is("MINUS") ||
                            t[i].Is("INTERSECT") || t[i].Is("CONNECT") || t[i].Is("START") ||
                            t[i].Is("FOR")))
      break;
  }
  return i > b ? std::string(Span(t, b, i)) : std::string();
}

// Headings and expression types of the first select list.
void ReadSelectList(const Toks& t, Rewritten& r) {
  auto items = SelectItems(t);
  std::string from = items.empty() ? std::string() : FromClause(t, items.back().second);
  for (auto [a, e] : items) r.items.push_back(ReadSelectItem(t, a, e, from));
}

// [owner .] name at i: answers the name, owner in owner (empty when absent).
bool ReadObject(const Toks& t, size_t& i, std::string& owner, std::string& name) {
  if (i >= t.size() || !IsName(t[i])) return false;
  name = NameOf(t[i++]);
  owner.clear();
  if (PunctAt(t, i, ".") && i + 1 < t.size() && IsName(t[i + 1])) {
    owner = name;
    name = NameOf(t[i + 1]);
    i += 2;
  }
  return true;
}

// The definition of column col named at t[at], its type and clauses up to end: the SQLite type,
// the column's write normaliser and its checks.
bool EmitColumn(const Toks& t, Emitter& e, size_t at, size_t end, const std::string& col,
                SqlError& err) {
  size_t j = at + 1;
  std::string type;
  Normaliser store;
  std::vector<std::string> checks;
  if (!MapType(t, j, col, type, checks, store, err)) return false;
  if (!store.function.empty()) e.r.normalisers.push_back(store);
  e.out.Add(QuoteName(col), t[at].pos);
  e.out.Add(type, t[at + 1].pos);
  if (!EmitRange(e, j, end, err, false)) return false;
  for (const auto& c : checks) e.out.Add(c, t[at].pos);
  return true;
}

bool RewriteCreateTable(const Toks& t, Emitter& e, SqlError& err) {
  // CREATE TABLE name ( items ) [storage clauses]   or   CREATE TABLE name AS SELECT ...
  size_t i = 2;
  size_t nameStart = i;
  std::string owner, name;
  if (!ReadObject(t, i, owner, name)) return Fail(err, 903, i < t.size() ? t[i].pos : 0);
  if (WordAt(t, i, "AS")) {
    e.upperWords = true;
    return EmitRange(e, 0, t.size(), err, true);
  }
  if (!PunctAt(t, i, "(")) return Fail(err, 906, i < t.size() ? t[i].pos : t.back().pos);
  e.r.tableOwner = owner;
  e.r.tableName = name;
  e.upperWords = true;
  e.out.Add("CREATE TABLE", t[0].pos);
  if (!EmitRange(e, nameStart, i, err, false)) return false;
  e.out.Add("(", t[i].pos);
  ++i;
  bool first = true;
  for (;;) {
    if (i >= t.size()) return Fail(err, 907, t.back().pos);
    size_t b = i;
    int depth = 0;
    while (i < t.size() && !(depth == 0 && (t[i].IsPunct(",") || t[i].IsPunct(")")))) {
      if (t[i].IsPunct("(")) ++depth;
      if (t[i].IsPunct(")")) --depth;
      ++i;
    }
    if (i >= t.size()) return Fail(err, 907, t.back().pos);
    if (b == i) return Fail(err, 904, t[i].pos);
    if (!first) e.out.Add(",", t[b].pos);
    first = false;
    if (StartsConstraint(t[b])) {
      if (!EmitRange(e, b, i, err, false)) return false;
    } else {
      if (!IsName(t[b])) return Fail(err, 904, t[b].pos);
      std::string col = NameOf(t[b]);
      if (col == "ROWID") return Fail(err, 904, t[b].pos);
      if (!EmitColumn(t, e, b, i, col, err)) return false;
    }
    if (t[i].IsPunct(")")) {
      e.out.Add(")", t[i].pos);
      ++i;
      break;
    }
    ++i;  // ","
  }
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Is("WITHOUT") || t[j].Is("AS")) return Fail(err, 922, t[j].pos);
  }
  return true;  // storage clauses after the list have no meaning here
}

bool RewriteAlter(const Toks& t, Emitter& e, SqlError& err) {
  // ALTER TABLE name ADD ( col type ... ) | ADD col type ...
  size_t i = 2;
  std::string owner, name;
  if (!WordAt(t, 1, "TABLE") || !ReadObject(t, i, owner, name)) {
    return Fail(err, 940, t.size() > 1 ? t[1].pos : 0);
  }
  if (!WordAt(t, i, "ADD")) return Fail(err, 1735, i < t.size() ? t[i].pos : t.back().pos);
  e.r.tableOwner = owner;
  e.r.tableName = name;
  size_t nameEnd = i;
  ++i;
  bool paren = PunctAt(t, i, "(");
  size_t end = t.size();
  if (paren) {
    ++i;
    if (!t.back().IsPunct(")")) return Fail(err, 907, t.back().pos);
    end = t.size() - 1;
    int depth = 0;
    for (size_t j = i; j < end; ++j) {
      if (t[j].IsPunct("(")) ++depth;
      if (t[j].IsPunct(")")) --depth;
      if (depth == 0 && t[j].IsPunct(",")) return Fail(err, 1735, t[j].pos);  // one at a time
    }
  }
  if (i >= end || !IsName(t[i])) return Fail(err, 904, i < t.size() ? t[i].pos : 0);
  std::string col = NameOf(t[i]);
  if (col == "ROWID") return Fail(err, 904, t[i].pos);
  e.upperWords = true;
  e.out.Add("ALTER TABLE", t[0].pos);
  if (!EmitRange(e, 2, nameEnd, err, false)) return false;
  e.out.Add("ADD COLUMN", t[nameEnd].pos);
  return EmitColumn(t, e, i, end, col, err);
}

}  // namespace

const std::vector<std::string>& DictionaryViews() {
  static const std::vector<std::string> v = {
      "ALL_OBJECTS",     "ALL_TABLES",       "ALL_TAB_COLUMNS", "ALL_COL_COMMENTS",
      "ALL_TAB_COMMENTS", "ALL_CONSTRAINTS", "ALL_CONS_COLUMNS", "ALL_INDEXES",
      "ALL_IND_COLUMNS", "ALL_TAB_PRIVS",    "ALL_COL_PRIVS_RECD"};
  return v;
}

bool TypeFromDecl(std::string_view decl, OraType& t) {
  std::string d = UpperAscii(decl);
  auto args = [&](size_t from, int& a, int& b) -> int {
    a = b = 0;
    auto open = d.find('(', from);
    if (open == std::string::npos) return 0;
    auto close = d.find(')', open);
    if (close == std::string::npos) return 0;
    std::string in = d.substr(open + 1, close - open - 1);
    auto comma = in.find(',');
    if (!ParseSmall(in.substr(0, comma), a)) return 0;
    if (comma == std::string::npos) return 1;
    return ParseSmall(in.substr(comma + 1), b) ? 2 : 1;
  };
  int a = 0, b = 0;
  t = OraType();
  if (d.rfind("VARCHAR2", 0) == 0) {
    args(0, a, b);
    t = {kVarchar2, a, a, 0, 0};
  } else if (d.rfind("CHAR", 0) == 0) {
    if (args(0, a, b) == 0) a = 1;
    t = {kChar, a, a, 0, 0};
  } else if (d.rfind("NUMBER", 0) == 0) {
    int n = args(0, a, b);
    t = {kNumber, 22, n ? a + 2 : 40, static_cast<int16_t>(n ? a : 0),
         static_cast<int16_t>(n == 2 ? b : 0)};
  } else if (d.rfind("FLOAT", 0) == 0) {
    if (args(0, a, b) == 0) a = 126;
    t = {kNumber, 22, 40, static_cast<int16_t>(a), -127};
  } else if (d == "DATE") {
    t = {kDate, 7, 19, 0, 0};
  } else if (d == "LONG VARCHAR") {
    t = {kLong, 0, 0, 0, 0};
  } else if (d == "LONG RAW") {
    t = {kLongRaw, 0, 0, 0, 0};
  } else if (d.rfind("RAW", 0) == 0) {
    args(0, a, b);
    t = {kRaw, a, 2 * a, 0, 0};
  } else {
    return false;
  }
  return true;
}

size_t SourceOffset(const Rewritten& r, int outOffset) { return vtr::sim::SourceOffset(r.map, outOffset); }

namespace {

// What a statement's case left: an error set, a text emitted into the statement's Out, or
// the statement read whole into its fields (no text).
enum class Outcome { Failed, Emitted, Read };

// A statement being rewritten: its tokens (first: the first word, after the opening
// parentheses), the emitter and its output, and what the rewrite hands back.
struct Statement {
  const Toks& t;
  const Token& first;
  Emitter& e;
  Out& out;
  Rewritten& r;
  SqlError& err;
};

Outcome Failed(SqlError& err, int number, size_t offset) {
  Fail(err, number, offset);
  return Outcome::Failed;
}
Outcome Emitted(bool ok) { return ok ? Outcome::Emitted : Outcome::Failed; }
// The position of token i, or of the first word when there is none.
size_t PosAt(const Statement& s, size_t i) { return i < s.t.size() ? s.t[i].pos : s.first.pos; }

Outcome Change(Statement& s) {
  s.r.kind = s.first.Is("INSERT") ? StmtKind::Insert
             : s.first.Is("UPDATE") ? StmtKind::Update
                                    : StmtKind::Delete;
  return Emitted(EmitRange(s.e, 0, s.t.size(), s.err, true));
}

// COMMIT [WORK], ROLLBACK [WORK]
Outcome EndTransaction(Statement& s) {
  s.r.kind = s.first.Is("COMMIT") ? StmtKind::Commit : StmtKind::Rollback;
  size_t j = 1;
  if (WordAt(s.t, j, "WORK")) ++j;
  if (j < s.t.size()) return Failed(s.err, s.first.Is("COMMIT") ? 933 : 900, s.t[j].pos);
  return Outcome::Emitted;
}

// CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE VIEW, CREATE OR REPLACE VIEW
Outcome Create(Statement& s) {
  const Toks& t = s.t;
  s.r.kind = StmtKind::Ddl;
  s.e.ddl = true;
  if (WordAt(t, 1, "TABLE")) return Emitted(RewriteCreateTable(t, s.e, s.err));
  if (WordAt(t, 1, "VIEW") || (WordAt(t, 1, "INDEX")) ||
      (WordAt(t, 1, "UNIQUE") && WordAt(t, 2, "INDEX"))) {
    s.e.upperWords = true;
    return Emitted(EmitRange(s.e, 0, t.size(), s.err, false));
  }
  if (WordAt(t, 1, "OR") && WordAt(t, 2, "REPLACE") && WordAt(t, 3, "VIEW")) {
    size_t j = 4;
    std::string owner, name;
    if (!ReadObject(t, j, owner, name)) return Failed(s.err, 903, t[3].pos);
    s.r.owner = owner;
    s.r.table = name;  // dropped first by the caller
    s.e.upperWords = true;
    s.out.Add("CREATE VIEW", t[0].pos);
    return Emitted(EmitRange(s.e, 4, t.size(), s.err, false));
  }
  return Failed(s.err, 901, PosAt(s, 1));
}

// DROP TABLE|VIEW|INDEX ... [CASCADE CONSTRAINTS]
Outcome Drop(Statement& s) {
  const Toks& t = s.t;
  s.r.kind = StmtKind::Ddl;
  s.e.ddl = true;
  s.e.upperWords = true;
  if (!(WordAt(t, 1, "TABLE") || WordAt(t, 1, "VIEW") || WordAt(t, 1, "INDEX")))
    return Failed(s.err, 950, PosAt(s, 1));
  size_t end = t.size();
  if (end >= 2 && t[end - 2].Is("CASCADE") && t[end - 1].Is("CONSTRAINTS")) end -= 2;
  return Emitted(EmitRange(s.e, 0, end, s.err, false));
}

Outcome Alter(Statement& s) {
  s.r.kind = StmtKind::Ddl;
  s.e.ddl = true;
  return Emitted(RewriteAlter(s.t, s.e, s.err));
}

// TRUNCATE TABLE [o.]t: a DELETE of every row.
Outcome Truncate(Statement& s) {
  const Toks& t = s.t;
  s.r.kind = StmtKind::Truncate;
  size_t j = 2;
  std::string owner, name;
  if (!WordAt(t, 1, "TABLE") || !ReadObject(t, j, owner, name) || j != t.size())
    return Failed(s.err, 903, PosAt(s, 1));
  s.out.Add("DELETE FROM", s.first.pos);
  return Emitted(EmitRange(s.e, 2, j, s.err, false));
}

// COMMENT ON TABLE [o.]t IS 'x' | COMMENT ON COLUMN [o.]t.c IS 'x'
Outcome Comment(Statement& s) {
  const Toks& t = s.t;
  Rewritten& r = s.r;
  r.kind = StmtKind::Comment;
  size_t j = 3;
  bool column = WordAt(t, 2, "COLUMN");
  if (!WordAt(t, 1, "ON") || !(column || WordAt(t, 2, "TABLE"))) return Failed(s.err, 900, s.first.pos);
  std::vector<std::string> parts;
  while (j < t.size() && IsName(t[j]) && !t[j].Is("IS")) {
    parts.push_back(NameOf(t[j]));
    ++j;
    if (PunctAt(t, j, ".")) ++j;
    else break;
  }
  if (!WordAt(t, j, "IS") || j + 2 != t.size() || t[j + 1].type != TokType::String)
    return Failed(s.err, 900, PosAt(s, j));
  size_t need = column ? 2 : 1;
  if (parts.size() != need && parts.size() != need + 1) return Failed(s.err, 900, t[3].pos);
  if (parts.size() == need + 1) {
    r.owner = parts[0];
    parts.erase(parts.begin());
  }
  r.table = parts[0];
  if (column) r.column = parts[1];
  r.text = StringValue(t[j + 1]);
  return Outcome::Read;
}

// GRANT p [, p] ON [o.]t TO u [WITH GRANT OPTION] | REVOKE p [, p] ON [o.]t FROM u
Outcome Grant(Statement& s) {
  const Toks& t = s.t;
  Rewritten& r = s.r;
  r.kind = StmtKind::Grant;
  r.revoke = s.first.Is("REVOKE");
  size_t j = 1;
  while (j < t.size() && !t[j].Is("ON")) {
    if (t[j].type == TokType::Word) {
      if (!r.privilege.empty()) r.privilege += ",";
      r.privilege += UpperAscii(t[j].text);
    } else if (!t[j].IsPunct(",")) {
      return Failed(s.err, 990, t[j].pos);
    }
    ++j;
  }
  ++j;
  if (r.privilege.empty() || !ReadObject(t, j, r.owner, r.table))
    return Failed(s.err, 903, PosAt(s, j));
  if (!WordAt(t, j, r.revoke ? "FROM" : "TO") || j + 1 >= t.size() || !IsName(t[j + 1]))
    return Failed(s.err, r.revoke ? 987 : 905, PosAt(s, j));
  r.grantee = NameOf(t[j + 1]);
  j += 2;
  if (!r.revoke && WordAt(t, j, "WITH") && WordAt(t, j + 1, "GRANT") && WordAt(t, j + 2, "OPTION")) {
    r.text = "YES";
    j += 3;
  }
  if (j != t.size()) return Failed(s.err, 933, t[j].pos);
  return Outcome::Read;
}

// The statements other than SELECT, by their first word.
struct StatementCase {
  const char* word;
  Outcome (*run)(Statement& s);
};
constexpr StatementCase kStatementCases[] = {
    {"INSERT", Change},
    {"UPDATE", Change},
    {"DELETE", Change},
    {"COMMIT", EndTransaction},
    {"ROLLBACK", EndTransaction},
    {"CREATE", Create},
    {"DROP", Drop},
    {"ALTER", Alter},
    {"TRUNCATE", Truncate},
    {"COMMENT", Comment},
    {"GRANT", Grant},
    {"REVOKE", Grant},
};

}  // namespace

bool Rewrite(std::string_view sql, const std::string& loginUser, Rewritten& r, SqlError& err) {
  r = Rewritten();
  Toks t;
  Error lexErr;
  if (!Lex(sql, LexOptions{}, t, lexErr)) {
    int n = lexErr.message.find("string") != std::string::npos ? 1756
            : lexErr.message.find("name") != std::string::npos ? 1740
                                                                : 1742;
    return Fail(err, n, static_cast<size_t>(lexErr.offset));
  }
  if (t.empty()) return Fail(err, 900, 0);
  size_t k = 0;
  while (k < t.size() && t[k].IsPunct("(")) ++k;
  if (k >= t.size()) return Fail(err, 900, 0);
  const Token& first = t[k];
  if (first.Is("BEGIN") || first.Is("DECLARE")) {
    r.kind = StmtKind::Plsql;
    r.sql = std::string(sql);
    return true;
  }
  for (const auto& tok : t) {
    if (tok.IsPunct(";")) return Fail(err, 911, tok.pos);
  }
  Out out;
  Emitter e{t, loginUser, r, out};
  Outcome done = Outcome::Failed;
  if (first.Is("SELECT")) {
    r.kind = StmtKind::Query;
    ReadSelectList(t, r);
    done = Emitted(EmitRange(e, 0, t.size(), err, true));
  } else if (k > 0) {
    return Fail(err, 928, first.pos);
  } else {
    const auto* c = std::find_if(std::begin(kStatementCases), std::end(kStatementCases),
                                 [&](const StatementCase& x) { return first.Is(x.word); });
    if (c == std::end(kStatementCases)) return Fail(err, 900, first.pos);
    Statement s{t, first, e, out, r, err};
    done = c->run(s);
  }
  if (done == Outcome::Failed) return false;
  if (done == Outcome::Emitted) {
    r.sql = std::move(out.sql);
    r.map = std::move(out.map);
  }
  return true;
}

}  // namespace vtr::sim::ora
