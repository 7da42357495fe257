// decimal.cpp - the exact decimal texts of DECIMAL columns, their collation, and the markers
// that write them.
#include "engine/decimal.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "engine/root.h"

namespace vtr::sim {

namespace {

// A number's digits without leading or trailing zeros: value = 0.digits * 10^exp.
struct Digits {
  // Parse clears this for a zero, so "-0" and "0" end up alike in every field.
  bool neg = false;
  std::string digits;  // empty for zero
  // "12.5" gives digits 125 and exp 2; "0.005" gives digits 5 and exp -2.
  long exp = 0;
};

// Strips spaces and tabs; a newline stays and makes Parse refuse the text. The result is a view
// into the caller's buffer.
std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Reads the whole text or fails, into the one form that "9.5", "9.50" and "95e-1" share. The sign
// is written to d before the rest is checked, so d must come in fresh and means nothing after a
// false.
bool Parse(std::string_view s, Digits& d, const DecimalTextBounds& bounds = {}) {
  s = Trim(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.neg = s[i++] == '-';
  long intLen = 0;
  bool point = false, any = false;
  std::string digits;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros count towards this limit too, as they are dropped only after the loop.
      if (digits.size() > bounds.maxDigits) return false;
      digits += c;
      any = true;
      if (!point) ++intLen;
    } else {
      break;
    }
  }
  // A sign, a point or an exponent without a digit before it ("-", ".", "e5") is no number.
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) eneg = s[i++] == '-';
    long e = 0;
    size_t b = i;
    // Stopping once e has passed the bound keeps it from overflowing: with 4000 it reaches 40009
    // at most, however many digits follow.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && e <= bounds.maxExponent) {
      e = e * 10 + (s[i++] - '0');
    }
    // i == b catches an exponent without digits, as in "1e" or "1e+".
    if (i == b || e > bounds.maxExponent) return false;
    // The exponent moves the point and leaves the digits alone: "1.5e3" has digits 15 and a length
    // of 1 + 3 = 4, so 0.15 * 10^4 = 1500.
    intLen += eneg ? -e : e;
  }
  // Whatever stopped the loops, such as a second point or a letter, is refused here: "12abc" is no
  // number rather than 12.
  if (i != s.size()) return false;
  // For digits that are all zeros the search gives npos, and min turns that into the full length,
  // so nothing remains.
  size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, lead);
  intLen -= static_cast<long>(lead);
  // Trailing zeros go without a change to intLen, since they stand at the right end of 0.digits.
  // On an empty string npos + 1 wraps to 0, which erases nothing.
  digits.erase(std::min(digits.find_last_not_of('0') + 1, digits.size()));
  d.digits = digits;
  d.exp = digits.empty() ? 0 : intLen;
  if (digits.empty()) d.neg = false;
  return true;
}

// Relies on Parse's form: the first digit is not zero, so a larger exp alone means a larger
// number. Zero has no digits and is settled first, because its exp of 0 would otherwise rank it
// above 0.05, whose exp is -1.
int CompareMagnitude(const Digits& a, const Digits& b) {
  if (a.digits.empty() || b.digits.empty()) {
    return a.digits.empty() == b.digits.empty() ? 0 : a.digits.empty() ? -1 : 1;
  }
  if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
  // With equal exp the digits are fractions, so byte order is number order: 95 stands above 125 as
  // 0.95 does above 0.125, and a prefix such as 12 stands below 125.
  int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// SQLite hands over lengths and not terminated strings, so the views are built from na and nb.
int Collate(void*, int na, const void* a, int nb, const void* b) {
  return CompareDecimalTexts(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                             std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

}  // namespace

// (20, 2) gives "DECIMAL TEXT(20,2) COLLATE SA_DECIMAL". The word TEXT in the type is what gives
// the column its text affinity in SQLite.
std::string ExactDecimalColumn(int precision, int scale) {
  return std::string(kExactDecimalType) + std::to_string(precision) + "," + std::to_string(scale) +
         ") COLLATE " + kExactDecimal;
}

std::string PlainDecimalType(std::string upperDecl) {
  // Removes the 13 - 8 = 5 characters of " TEXT" after "DECIMAL", so "DECIMAL TEXT(20,2)" becomes
  // "DECIMAL(20,2)". Both numbers depend on the spelling of kExactDecimalType.
  if (upperDecl.rfind(kExactDecimalType, 0) == 0) upperDecl.erase(7, kExactDecimalType.size() - 8);
  return upperDecl;
}

// Works on the decimal digits alone, without a double in between, so no digit is lost. On false,
// out is left as it was.
bool RoundDecimalText(std::string_view number, int scale, std::string& out,
                      const DecimalTextBounds& bounds) {
  Digits d;
  if (scale < 0 || scale > 255 || !Parse(number, d, bounds)) return false;
  // The digits before the point and the kept decimals, then rounded on the first dropped one.
  long intLen = d.exp;
  std::string digits = d.digits;
  // A negative exp stands for zeros right after the point: 0.005 has digits 5 and exp -2 and
  // becomes 005 with no digit before the point.
  if (intLen < 0) {
    digits.insert(0, static_cast<size_t>(-intLen), '0');
    intLen = 0;
  }
  size_t keep = static_cast<size_t>(intLen) + static_cast<size_t>(scale);
  // Fills up to the wanted length: 1500 at scale 2 has digits 15 and keep 6, so it becomes 150000
  // and is later split into 1500 and 00.
  if (digits.size() < keep) digits.append(keep - digits.size(), '0');
  // One dropped digit decides, and the sign plays no part, which makes a half go away from zero on
  // both sides. 12.345 at scale 2 keeps 1234, sees the 5 and ends as 12.35.
  bool up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  // Carries leftwards while the digits are 9 and stops at the first that is not. With keep 0 the
  // body does not run and up stays true.
  for (size_t k = keep; up && k-- > 0;) {
    up = digits[k] == '9';
    digits[k] = up ? '0' : static_cast<char>(digits[k] + 1);
  }
  // The carry ran past the first digit: 99.995 at scale 2 turns 9999 into 0000, then 10000 with
  // three digits before the point, "100.00". Likewise 0.5 at scale 0 has no kept digit and becomes
  // "1".
  if (up) {
    digits.insert(0, 1, '1');
    ++intLen;
  }
  std::string whole = digits.substr(0, static_cast<size_t>(intLen));
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  // A value below one has no digits before the point, yet its text needs a zero there.
  if (whole.empty()) whole = "0";
  // The sign is decided after rounding, so -0.004 at scale 2 gives "0.00" and not "-0.00".
  out = (d.neg && digits.find_first_not_of('0') != std::string::npos) ? "-" : "";
  out += whole;
  if (scale > 0) out += "." + digits.substr(static_cast<size_t>(intLen));
  return true;
}

// Measures the width after rounding, since a carry can add a digit: 99999.995 in (7,2) becomes
// 100000.00, six digits where five fit. On TooWide, out still holds the rounded text.
DecimalFit StoredDecimal(std::string_view number, int precision, int scale, std::string& out,
                         const DecimalTextBounds& bounds) {
  if (!RoundDecimalText(number, scale, out, bounds)) return DecimalFit::NotANumber;
  size_t start = out[0] == '-' ? 1 : 0;
  size_t point = out.find('.');
  size_t whole = (point == std::string::npos ? out.size() : point) - start;
  // The lone zero before the point takes no place of the precision, so 0.50 fits (2,2).
  if (out.compare(start, whole, "0") == 0) whole = 0;
  return static_cast<int>(whole) > precision - scale ? DecimalFit::TooWide : DecimalFit::Fits;
}

// Answers 0 for different spellings of one number, so "9.5" equals "9.50" in every comparison
// under the collation. Parse runs with its default bounds here, so a text beyond them is ordered
// as a text that is no number.
int CompareDecimalTexts(std::string_view a, std::string_view b) {
  Digits x, y;
  bool nx = Parse(a, x), ny = Parse(b, y);
  if (!nx || !ny) {
    if (nx != ny) return nx ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Zero carries no sign after Parse, so "-0" and "0" do not part here.
  if (x.neg != y.neg) return x.neg ? -1 : 1;
  int m = CompareMagnitude(x, y);
  // Among negatives the larger magnitude is the smaller number: -10 comes before -9.5.
  return x.neg ? -m : m;
}

bool LiteralNeedsText(std::string_view number) {
  Digits d;
  // The count leaves out leading and trailing zeros, so a 1 followed by thirty zeros has one
  // significant digit and needs no text.
  if (!Parse(number, d) || d.digits.size() <= 15) return false;
  bool integral = number.find_first_of(".eE") == std::string_view::npos;
  // 18 characters hold at most 999999999999999999, which is below 2^63, so the length settles it
  // without a range check. A longer integer with more than 15 significant digits is written as a
  // text.
  return !(integral && number.size() <= 18);
}

bool UnaryAfter(const Token* prev) {
  // After a name, a number or ")" the minus subtracts. A keyword is no punctuation either, so it
  // answers false too.
  return prev == nullptr || (prev->type == TokType::Punct && !prev->IsPunct(")"));
}

namespace {

// Without a format, to_chars writes the shortest text that reads back as the same double.
// Infinities take the error branch and, like integers, texts and NULL, are passed on as they came.
void ExactReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) == SQLITE_FLOAT) {
    double x = sqlite3_value_double(v);
    char buf[64];
    auto r = std::isfinite(x) ? std::to_chars(buf, buf + sizeof buf, x)
                              : std::to_chars_result{buf, std::errc::invalid_argument};
    if (r.ec == std::errc()) {
      // buf lives on this function's stack, so SQLite has to take its own copy.
      sqlite3_result_text(ctx, buf, static_cast<int>(r.ptr - buf), SQLITE_TRANSIENT);
      return;
    }
  }
  sqlite3_result_value(ctx, v);
}

bool IsName(const Token& t) { return t.type == TokType::Word || t.type == TokType::QuotedName; }

// The index of the ")" closing the "(" at open; toks.size() when it is not closed.
size_t Closing(const std::vector<Token>& toks, size_t open) {
  // The token at open is counted as well, so depth is 1 after the first step and 0 again at its
  // partner.
  int depth = 0;
  for (size_t k = open; k < toks.size(); ++k) {
    if (toks[k].IsPunct("(")) ++depth;
    if (toks[k].IsPunct(")") && --depth == 0) return k;
  }
  return toks.size();
}

// The comma-separated items from begin on, at the depth begin is at, up to a ")" closing that
// depth, a word of stops outside parentheses, or the end; end is where the list stopped.
std::vector<std::pair<size_t, size_t>> Items(const std::vector<Token>& toks, size_t begin,
                                             std::initializer_list<const char*> stops,
                                             size_t& end) {
  std::vector<std::pair<size_t, size_t>> items;
  size_t start = begin, k = begin;
  int depth = 0;
  for (; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.IsPunct("(")) {
      ++depth;
    } else if (t.IsPunct(")")) {
      // A ")" at depth 0 belongs to the parenthesis around the list, so it ends the list and is
      // not part of an item.
      if (depth-- == 0) break;
    } else if (depth == 0 && t.IsPunct(",")) {
      items.emplace_back(start, k);
      start = k + 1;
    } else if (depth == 0 && t.IsPunct(";")) {
      break;
    } else if (depth == 0 && t.type == TokType::Word &&
               std::any_of(stops.begin(), stops.end(), [&](const char* w) { return t.Is(w); })) {
      break;
    }
  }
  // The last item has no comma after it. An empty list thus gives one empty item (start == k),
  // which LoneMarker turns down.
  items.emplace_back(start, k);
  end = k;
  return items;
}

bool LoneMarker(const std::vector<Token>& toks, std::pair<size_t, size_t> item) {
  // Exactly one token: "? + 1" and "(?)" are not lone.
  return item.second == item.first + 1 && toks[item.first].type == TokType::Marker;
}

// The columns of one table as an INSERT without a column list fills them, and which are exact.
class TargetTable {
 public:
  TargetTable(const ExactCatalog& catalog, std::string schema, std::string table)
      : catalog_(catalog), schema_(std::move(schema)), table_(std::move(table)) {}
  bool Exact(const std::string& column) {
    // Each column is asked for once, however many rows of VALUES write it; later markers read the
    // stored answer.
    auto [at, added] = exact_.try_emplace(UpperAscii(column), false);
    if (added) at->second = catalog_.exact && catalog_.exact(schema_, table_, column);
    return at->second;
  }
  // The name of the position-th column an INSERT without a column list writes; empty past them.
  std::string Ordinal(size_t position) {
    if (!read_ && catalog_.columns) order_ = catalog_.columns(schema_, table_);
    // Set even when the answer was empty, so an unknown table is not looked up again for each
    // marker.
    read_ = true;
    return position < order_.size() ? order_[position] : std::string();
  }

 private:
  // Held by reference, so the catalog must outlive this object.
  const ExactCatalog& catalog_;
  std::string schema_, table_;
  bool read_ = false;
  std::vector<std::string> order_;
  std::map<std::string, bool> exact_;  // by the column's name in capitals
};

// Reads [schema.]table at k; false when no name is there.
bool TableName(const std::vector<Token>& toks, size_t& k, std::string& schema, std::string& table) {
  if (k >= toks.size() || !IsName(toks[k])) return false;
  table = NameOf(toks[k++]);
  // The first name turns out to be the schema only when a point and another name follow; otherwise
  // schema stays as the caller passed it.
  if (k + 1 < toks.size() && toks[k].IsPunct(".") && IsName(toks[k + 1])) {
    schema = table;
    table = NameOf(toks[k + 1]);
    k += 2;
  }
  return true;
}

// The markers of a SET list from k on ("c = ?", "(a, b) = (?, ?)") with their columns.
void SetMarkers(const std::vector<Token>& toks, size_t k,
                std::vector<std::pair<size_t, std::string>>& out) {
  size_t end = 0;
  for (auto [a, b] : Items(toks, k, {"FROM", "WHERE", "RETURNING", "ORDER", "LIMIT", "ON", "DO"}, end)) {
    // Needs a name, "=" and at least one token of value, hence the distance of 3.
    if (b >= a + 3 && IsName(toks[a]) && toks[a + 1].IsPunct("=")) {
      if (LoneMarker(toks, {a + 2, b})) out.emplace_back(a + 2, NameOf(toks[a]));
    } else if (b > a && toks[a].IsPunct("(")) {
      size_t close = Closing(toks, a), stop = 0;
      // Both sides must be parenthesised to be paired; anything else is left unwrapped.
      if (close + 2 >= b || !toks[close + 1].IsPunct("=") || !toks[close + 2].IsPunct("(")) continue;
      auto names = Items(toks, a + 1, {}, stop);
      auto values = Items(toks, close + 3, {}, stop);
      // Names and values are paired by position, so their counts must agree, and the closing ")"
      // must be the assignment's last token.
      if (names.size() != values.size() || stop + 1 != b) continue;
      for (size_t n = 0; n < names.size(); ++n) {
        if (LoneMarker(toks, values[n]) && names[n].second == names[n].first + 1 &&
            IsName(toks[names[n].first])) {
          out.emplace_back(values[n].first, NameOf(toks[names[n].first]));
        }
      }
    }
  }
}

}  // namespace

bool IsExactDecimalColumn(std::string_view declType, std::string_view collation) {
  if (UpperAscii(collation) == kExactDecimal) return true;
  std::string u = UpperAscii(Trim(declType));
  // Each form ends in "(", so a type without parameters does not count, and neither does a plain
  // "DECIMAL(20,2)".
  for (const char* form : {"DECIMAL TEXT(", "DECIMAL_TEXT(", "NUMERIC TEXT(", "NUMERIC_TEXT(",
                           "NUMBER TEXT(", "NUMBER_TEXT("}) {
    if (u.rfind(form, 0) == 0) return true;
  }
  return false;
}

std::string WrapExactMarkers(sqlite3* db, std::string_view sql) {
  if (sql.find_first_of("?:@$") == std::string_view::npos) return {};
  ExactCatalog catalog;
  catalog.exact = [db](const std::string& schema, const std::string& table, const std::string& column) {
    const char* type = nullptr;
    const char* coll = nullptr;
    int notNull = 0, pk = 0, autoinc = 0;
    // A null schema lets SQLite search its databases as it does for an unqualified name. An
    // unknown table or column fails the call and counts as not exact.
    return sqlite3_table_column_metadata(db, schema.empty() ? nullptr : schema.c_str(), table.c_str(),
                                         column.c_str(), &type, &coll, &notNull, &pk, &autoinc) == SQLITE_OK &&
           IsExactDecimalColumn(type ? type : "", coll ? coll : "");
  };
  catalog.columns = [db](const std::string& schema, const std::string& table) {
    std::vector<std::string> names;
    std::string pragma = "PRAGMA " + (schema.empty() ? std::string() : QuoteName(schema) + ".") +
                         "table_xinfo(" + QuoteName(table) + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &st, nullptr) != SQLITE_OK) return names;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(st, 1);
      // Generated (hidden 2, 3) and hidden columns take no value of an INSERT.
      if (name && sqlite3_column_int(st, 6) == 0) names.emplace_back(reinterpret_cast<const char*>(name));
    }
    sqlite3_finalize(st);
    return names;
  };
  return WrapExactMarkers(sql, catalog);
}

// Lexes the statement, notes each lone marker with the column it is written to, then copies the
// text with the exact ones wrapped. A text that does not lex gives an empty answer like any other
// with nothing to wrap.
std::string WrapExactMarkers(std::string_view sql, const ExactCatalog& catalog) {
  if (sql.find_first_of("?:@$") == std::string_view::npos) return {};
  std::vector<Token> toks;
  Error err;
  if (!Lex(sql, {}, toks, err) || toks.empty()) return {};
  // "?NNN" is one marker to SQLite.
  for (size_t n = 0; n + 1 < toks.size(); ++n) {
    Token& t = toks[n];
    const Token& next = toks[n + 1];
    // Must run before the lists are read, because "?1" as two tokens would not pass for a lone
    // marker. The positions have to touch, so "? 1" stays two tokens.
    if (t.type == TokType::Marker && t.text == "?" && next.type == TokType::Number && next.pos == t.pos + 1 &&
        next.text.find_first_not_of("0123456789") == std::string_view::npos) {
      t.len += next.len;
      t.text = sql.substr(t.pos, t.len);
      toks.erase(toks.begin() + static_cast<std::ptrdiff_t>(n) + 1);
    }
  }
  size_t k = 0;
  if (toks[0].Is("WITH")) {
    // The common table expressions end where INSERT, REPLACE or UPDATE begins outside them.
    int depth = 0;
    for (k = 1; k < toks.size(); ++k) {
      if (toks[k].IsPunct("(")) ++depth;
      if (toks[k].IsPunct(")")) --depth;
      // Depth 0 is required so that a call such as replace(...) inside a table expression is not
      // taken for the statement.
      if (depth == 0 && (toks[k].Is("INSERT") || toks[k].Is("REPLACE") || toks[k].Is("UPDATE"))) break;
    }
    if (k == toks.size()) return {};
  }
  std::vector<std::pair<size_t, std::string>> targets;  // (marker token, column)
  std::string schema, table;
  std::vector<std::string> listed;  // an INSERT's column list
  bool insert = toks[k].Is("INSERT") || toks[k].Is("REPLACE");
  if (!insert && !toks[k].Is("UPDATE")) return {};
  ++k;
  // Skips OR and its conflict word, as in "INSERT OR REPLACE".
  if (k + 1 < toks.size() && toks[k].Is("OR")) k += 2;
  if (insert) {
    if (k >= toks.size() || !toks[k].Is("INTO")) return {};
    ++k;
  }
  if (!TableName(toks, k, schema, table)) return {};
  TargetTable target(catalog, schema, table);
  if (!insert) {
    while (k < toks.size() && !toks[k].Is("SET")) ++k;
    // Without a SET, k is at the end and SetMarkers finds nothing.
    SetMarkers(toks, k + 1, targets);
  } else {
    if (k + 1 < toks.size() && toks[k].Is("AS")) k += 2;
    if (k < toks.size() && toks[k].IsPunct("(")) {
      size_t end = 0;
      for (auto [a, b] : Items(toks, k + 1, {}, end)) {
        if (b != a + 1 || !IsName(toks[a])) return {};
        listed.push_back(NameOf(toks[a]));
      }
      k = end + 1;
    }
    // A column list decides by position when there is one; otherwise the table's own order does. A
    // position past either gives an empty name, which the last loop skips.
    auto column = [&](size_t n) { return listed.empty() ? target.Ordinal(n) : n < listed.size() ? listed[n] : std::string(); };
    auto row = [&](const std::vector<std::pair<size_t, size_t>>& items) {
      for (size_t n = 0; n < items.size(); ++n) {
        if (LoneMarker(toks, items[n])) targets.emplace_back(items[n].first, column(n));
      }
    };
    if (k < toks.size() && toks[k].Is("VALUES")) {
      for (++k; k < toks.size() && toks[k].IsPunct("(");) {
        size_t end = 0;
        row(Items(toks, k + 1, {}, end));
        k = end + 1;
        if (k >= toks.size() || !toks[k].IsPunct(",")) break;
        ++k;
      }
    } else {
      // Each SELECT of a compound: its result columns are the written values.
      while (k < toks.size() && toks[k].Is("SELECT")) {
        ++k;
        if (k < toks.size() && (toks[k].Is("DISTINCT") || toks[k].Is("ALL"))) ++k;
        size_t end = 0;
        row(Items(toks, k, {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT", "UNION",
                            "INTERSECT", "EXCEPT", "ON", "RETURNING"},
                  end));
        k = end;
        int depth = 0;
        // Skips the rest of this SELECT, FROM and WHERE included, to the next compound operator or
        // ON. Those inside parentheses belong to subqueries and are passed over.
        while (k < toks.size() && !(depth == 0 && (toks[k].Is("UNION") || toks[k].Is("INTERSECT") ||
                                                    toks[k].Is("EXCEPT") || toks[k].Is("ON")))) {
          if (toks[k].IsPunct("(")) ++depth;
          if (toks[k].IsPunct(")")) --depth;
          ++k;
        }
        if (k < toks.size() && !toks[k].Is("ON")) {
          ++k;
          if (k < toks.size() && toks[k].Is("ALL")) ++k;
        }
      }
    }
    // An upsert's DO UPDATE SET writes the same table.
    for (; k + 2 < toks.size(); ++k) {
      if (toks[k].Is("DO") && toks[k + 1].Is("UPDATE") && toks[k + 2].Is("SET")) SetMarkers(toks, k + 3, targets);
    }
  }
  std::string out;
  size_t from = 0;
  // The text is copied from left to right, so the markers must come in the order of their
  // positions.
  std::sort(targets.begin(), targets.end());
  for (const auto& [marker, col] : targets) {
    // A marker that starts before from has been copied already, so it is not wrapped twice.
    if (col.empty() || toks[marker].pos < from || !target.Exact(col)) continue;
    const Token& t = toks[marker];
    // The marker's own text is kept inside the call and the order does not change, so parameter
    // names and numbers stay the same for binding.
    out.append(sql.substr(from, t.pos - from)).append(kExactReal).append("(").append(t.text).append(")");
    from = t.pos + t.len;
  }
  // The statement begins with a word, so a wrapped marker ends past offset 0, and 0 means that
  // none was wrapped.
  if (from == 0) return {};
  out.append(sql.substr(from));
  return out;
}

// Both belong to one connection, so each connection that uses such columns has to be registered.
// The function is tried only after the collation has succeeded.
bool RegisterExactDecimal(sqlite3* db) {
  return sqlite3_create_collation_v2(db, kExactDecimal, SQLITE_UTF8, nullptr, Collate, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_function_v2(db, kExactReal, 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    ExactReal, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace vtr::sim
