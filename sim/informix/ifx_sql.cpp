// ifx_sql.cpp - the runtime face's rewriter: statement kinds, the OUTER join pass, the token
// rewrite into SQLite text, the DDL type rewrite and the select-list description.
//
// Invariant: every refusal is a number with an offset inside the client's text; no form is
// rewritten by guesswork (an OUTER shape the conjunct rule cannot carry exactly is -201).
#include "informix/ifx_sql.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/typed.h"
#include "engine/value.h"
#include "informix/ifx.h"
#include "informix/ifx_errors.h"

namespace vtr::sim::ifx {

namespace {

LexOptions Options() {
  LexOptions o;
  o.doubleQuoteString = true;
  o.braceComments = true;
  return o;
}

using Toks = std::vector<Token>;

bool Fail(SqlError& err, size_t at, int number = -201, std::string detail = {}) {
  err.number = number;
  err.offset = at;
  err.detail = std::move(detail);
  return false;
}

// match[i] = the index of the partner of a parenthesis, or -1.
bool Match(const Toks& t, std::vector<int>& m, SqlError& err) {
  m.assign(t.size(), -1);
  std::vector<int> open;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) open.push_back(static_cast<int>(i));
    if (t[i].IsPunct(")")) {
      if (open.empty()) return Fail(err, t[i].pos);
      m[i] = open.back();
      m[static_cast<size_t>(open.back())] = static_cast<int>(i);
      open.pop_back();
    }
  }
  if (!open.empty()) return Fail(err, t[static_cast<size_t>(open.back())].pos);
  return true;
}

bool IsName(const Token& k) {
  return k.type == TokType::Word || k.type == TokType::QuotedName ||
         (k.type == TokType::String && !k.text.empty() && k.text[0] == '"');
}

std::string NameText(const Token& k) {
  if (k.type == TokType::String) return LowerAscii(StringValue(k));
  if (k.type == TokType::QuotedName) return NameOf(k);
  return LowerAscii(k.text);
}

bool IsCatalogName(const std::string& n) {
  static const char* const kNames[] = {"systables",     "syscolumns", "sysindexes",    "sysconstraints",
                                       "sysreferences", "systabauth", "sysprocedures", "sysusers"};
  for (const char* k : kNames) {
    if (n == k) return true;
  }
  return false;
}

bool ClauseEnd(const Token& k) {
  return k.Is("WHERE") || k.Is("GROUP") || k.Is("ORDER") || k.Is("HAVING") || k.Is("UNION") ||
         k.Is("FOR") || k.Is("INTO") || k.IsPunct(";");
}

// ---- OUTER ------------------------------------------------------------------------------

// The statement around its one OUTER: each token's parenthesis depth, the FROM list that holds
// OUTER, the outer table and its WHERE.
struct OuterQuery {
  std::string_view src;
  const Toks& t;
  std::vector<int> depthAt;
  size_t o = 0;                                      // the OUTER token
  size_t from = 0, listEnd = 0;                      // the FROM list's tokens
  std::vector<std::pair<size_t, size_t>> items;      // its items split at depth-0 commas
  size_t which = 0;                                  // the item OUTER begins
  size_t tabBegin = 0, tabEnd = 0;                   // the outer table and its alias
  std::string table, alias;
  bool right = false;                                // written as a RIGHT JOIN
  size_t whereB = 0, whereE = 0;                     // the WHERE's condition, if any

  // The client's text of tokens [pb, pe).
  std::string Text(size_t pb, size_t pe) const {
    size_t at = t[pb].pos, to = pe < t.size() ? t[pe].pos : src.size();
    if (pe > pb) to = t[pe - 1].pos + t[pe - 1].len;
    return std::string(src.substr(at, to - at));
  }
  // Tokens [pb, pe) name a column of the outer table (by its alias or name).
  bool NamesOuter(size_t pb, size_t pe) const {
    for (size_t k = pb; k + 1 < pe; ++k) {
      if (IsName(t[k]) && t[k + 1].IsPunct(".") && (NameText(t[k]) == alias || NameText(t[k]) == table)) {
        return true;
      }
    }
    return false;
  }
};

// Each token's depth, and the OUTER keyword (not of LEFT/RIGHT OUTER): found -1 when none; a
// second one, or one inside parentheses, is refused.
bool FindOuter(OuterQuery& q, int& found, SqlError& err) {
  const Toks& t = q.t;
  found = -1;
  int depth = 0;
  q.depthAt.assign(t.size(), 0);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].IsPunct(")")) --depth;
    q.depthAt[i] = depth;
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].Is("OUTER") && !(i > 0 && (t[i - 1].Is("LEFT") || t[i - 1].Is("RIGHT")))) {
      if (found >= 0 || depth != 0) return Fail(err, t[i].pos);
      found = static_cast<int>(i);
    }
  }
  return true;
}

// The FROM list holding OUTER: its items split at depth-0 commas, up to WHERE or a clause end.
bool ReadFromList(OuterQuery& q, SqlError& err) {
  const Toks& t = q.t;
  q.from = q.o;
  while (q.from > 0 && !(t[q.from - 1].Is("FROM") && q.depthAt[q.from - 1] == 0)) --q.from;
  if (q.from == 0) return Fail(err, t[q.o].pos);
  q.listEnd = q.from;
  while (q.listEnd < t.size() && !(q.depthAt[q.listEnd] == 0 && ClauseEnd(t[q.listEnd]))) ++q.listEnd;
  for (size_t k = q.from, b0 = q.from; k <= q.listEnd; ++k) {
    if (k < q.listEnd && !(t[k].IsPunct(",") && q.depthAt[k] == 0)) continue;
    if (b0 >= k) return Fail(err, t[q.o].pos);
    q.items.push_back({b0, k});
    b0 = k + 1;
  }
  while (q.which < q.items.size() && q.items[q.which].first != q.o) ++q.which;
  if (q.which == q.items.size() || q.items.size() < 2) return Fail(err, t[q.o].pos);
  return true;
}

// OUTER [owner.]table [[AS] alias], the whole of its item; and whether SELECT * allows the move.
bool ReadOuterTable(OuterQuery& q, SqlError& err) {
  const Toks& t = q.t;
  size_t i = q.o + 1;
  if (i >= q.listEnd || !IsName(t[i])) return Fail(err, t[q.o].pos);  // OUTER (b, c) too
  q.tabBegin = i;
  q.table = NameText(t[i]);
  ++i;
  if (i + 1 < q.listEnd && t[i].IsPunct(".") && IsName(t[i + 1])) {
    q.table = NameText(t[i + 1]);
    i += 2;
  }
  q.alias = q.table;
  if (i < q.listEnd && t[i].Is("AS")) ++i;
  if (i < q.listEnd && t[i].type == TokType::Word) q.alias = NameText(t[i++]);
  q.tabEnd = i;
  if (q.tabEnd != q.items[q.which].second) return Fail(err, t[q.o].pos);
  // SELECT *: the outer table's columns keep their place only when it is last, or first of two
  // (a RIGHT JOIN); elsewhere moving it would reorder the columns.
  bool star = false;
  for (size_t k = 0; k < q.from; ++k) star = star || (q.depthAt[k] == 0 && t[k].IsPunct("*"));
  q.right = q.which == 0 && q.items.size() == 2 && star;
  if (star && q.which + 1 != q.items.size() && !q.right) return Fail(err, t[q.o].pos);
  return true;
}

void FindWhere(OuterQuery& q) {
  const Toks& t = q.t;
  q.whereB = t.size();
  q.whereE = t.size();
  if (q.listEnd < t.size() && t[q.listEnd].Is("WHERE")) {
    q.whereB = q.listEnd + 1;
    q.whereE = q.whereB;
    while (q.whereE < t.size() &&
           !(q.depthAt[q.whereE] == 0 && (ClauseEnd(t[q.whereE]) && !t[q.whereE].Is("INTO")))) {
      ++q.whereE;
    }
  }
}

// The WHERE's conjuncts at depth 0 (the AND of a BETWEEN belongs to it): those naming the outer
// table go to on, the rest stay. A top-level OR keeps the condition whole, and is refused when
// it names the outer table.
bool SplitWhere(const OuterQuery& q, std::string& on, std::string& rest, SqlError& err) {
  const Toks& t = q.t;
  std::vector<std::pair<size_t, size_t>> parts;
  bool orTop = false;
  size_t b = q.whereB;
  int between = 0;
  for (size_t k = q.whereB; k < q.whereE; ++k) {
    if (q.depthAt[k] != 0) continue;
    if (t[k].Is("BETWEEN")) ++between;
    if (t[k].Is("OR")) orTop = true;
    if (t[k].Is("AND")) {
      if (between > 0) {
        --between;
        continue;
      }
      parts.push_back({b, k});
      b = k + 1;
    }
  }
  if (q.whereB < q.whereE) parts.push_back({b, q.whereE});
  if (orTop && q.whereB < q.whereE && q.NamesOuter(q.whereB, q.whereE)) return Fail(err, t[q.o].pos);
  for (const auto& [pb, pe] : parts) {
    if (pb >= pe) return Fail(err, t[q.o].pos);
    bool forB = !orTop && q.NamesOuter(pb, pe);
    std::string& into = forB ? on : rest;
    if (!into.empty()) into += " AND ";
    into += orTop ? q.Text(pb, pe) : "(" + q.Text(pb, pe) + ")";
  }
  return true;
}

// The dominant tables in their order, then the outer one joined to them.
void WriteJoin(const OuterQuery& q, const std::string& on, const std::string& rest, std::string& out) {
  const Toks& t = q.t;
  out.append(q.src.substr(0, t[q.from].pos));
  std::string others;
  for (size_t k = 0; k < q.items.size(); ++k) {
    if (k == q.which) continue;
    others += (others.empty() ? "" : ", ") + q.Text(q.items[k].first, q.items[k].second);
  }
  if (q.right) {
    out += q.Text(q.tabBegin, q.tabEnd) + " RIGHT JOIN " + others;
  } else {
    out += others + " LEFT JOIN " + q.Text(q.tabBegin, q.tabEnd);
  }
  out += " ON ";
  out += on.empty() ? "1=1" : on;
  if (!rest.empty()) out += " WHERE " + rest;
  size_t after = q.whereB < t.size() ? q.whereE : q.listEnd;
  if (after < t.size()) out += " " + std::string(q.src.substr(t[after].pos));
}

// FROM a, OUTER b [WHERE c] -> FROM a LEFT JOIN b ON (conjuncts naming b) [WHERE the rest], the
// OUTER table anywhere in the list (moved behind the others; SELECT * only when that keeps the
// columns' order: OUTER last, or OUTER a, b as a RIGHT JOIN).
bool OuterPass(std::string_view src, const Toks& t, const std::vector<int>& m, std::string& out,
               SqlError& err) {
  out.clear();
  OuterQuery q{src, t};
  int found;
  if (!FindOuter(q, found, err)) return false;
  if (found < 0) return true;
  q.o = static_cast<size_t>(found);
  if (!ReadFromList(q, err) || !ReadOuterTable(q, err)) return false;
  FindWhere(q);
  std::string on, rest;
  if (!SplitWhere(q, on, rest, err)) return false;
  (void)m;
  WriteJoin(q, on, rest, out);
  return true;
}

// ---- DATETIME literals ------------------------------------------------------------------

// Reads "q TO q" qualifier words from i (FRACTION(n) included); answers the qualifier or 0.
int ReadQualifier(std::string_view src, const Toks& t, size_t& i) {
  size_t b = i;
  size_t k = i;
  auto unit = [&](size_t& j) {
    if (j >= t.size() || t[j].type != TokType::Word) return false;
    std::string w = UpperAscii(t[j].text);
    if (w != "YEAR" && w != "MONTH" && w != "DAY" && w != "HOUR" && w != "MINUTE" &&
        w != "SECOND" && w != "FRACTION") {
      return false;
    }
    ++j;
    if (w == "FRACTION" && j + 2 < t.size() && t[j].IsPunct("(") && t[j + 1].type == TokType::Number &&
        t[j + 2].IsPunct(")")) {
      j += 3;
    }
    return true;
  };
  if (!unit(k) || k >= t.size() || !t[k].Is("TO")) return 0;
  ++k;
  if (!unit(k)) return 0;
  size_t end = t[k - 1].pos + t[k - 1].len;
  int q = QualifierFromText(src.substr(t[b].pos, end - t[b].pos));
  if (q) i = k;
  return q;
}

// ---- the select list --------------------------------------------------------------------

bool Infer(const Toks& t, const std::vector<int>& m, size_t b, size_t e, SelectItem& it) {
  if (e - b == 1) {
    const Token& k = t[b];
    if (k.type == TokType::String) {
      // A literal is described as a VARCHAR of its length: never padded on fetch.
      size_t n = StringValue(k).size();
      it.type = {IFX_SQLVCHAR, static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(n, 255)))};
      return true;
    }
    if (k.type == TokType::Number) {
      bool integral = k.text.find_first_of(".eE") == std::string_view::npos;
      int64_t v = 0;
      if (integral && std::from_chars(k.text.data(), k.text.data() + k.text.size(), v).ec == std::errc() &&
          v <= INT32_MAX) {
        it.type = {IFX_SQLINT, 4};
      } else {
        it.type = {IFX_SQLDECIMAL, 32 * 256 + 255};
      }
      return true;
    }
    if (k.Is("TODAY")) {
      it.type = {IFX_SQLDATE, 4};
      return true;
    }
    if (k.Is("USER")) {
      it.type = {IFX_SQLVCHAR, 32};
      return true;
    }
    if (k.Is("CURRENT")) {
      it.type = {IFX_SQLDTIME, MakeQualifier(IFX_TU_YEAR, IFX_TU_F1 + 2)};
      return true;
    }
    return false;
  }
  // a || b || ...: the sum of the operands' lengths when every one is known.
  bool concat = false;
  for (size_t k = b; k < e; ++k) {
    if (t[k].IsPunct("||")) concat = true;
  }
  if (concat) {
    int32_t total = 0;
    size_t pb = b;
    for (size_t k = b; k <= e; ++k) {
      if (k == e || t[k].IsPunct("||")) {
        SelectItem part;
        if (pb >= k || !Infer(t, m, pb, k, part)) return false;
        total += TypeWidth(part.type.coltype, part.type.collength);
        pb = k + 1;
      }
    }
    it.type = {IFX_SQLVCHAR, std::clamp<int32_t>(total, 1, 255)};
    return true;
  }
  // x[a,b]
  if (e - b >= 6 && t[e - 1].IsPunct("]") && t[e - 5].IsPunct("[") && t[e - 2].type == TokType::Number &&
      t[e - 4].type == TokType::Number) {
    int x = 0, y = 0;
    std::from_chars(t[e - 4].text.data(), t[e - 4].text.data() + t[e - 4].len, x);
    std::from_chars(t[e - 2].text.data(), t[e - 2].text.data() + t[e - 2].len, y);
    if (y >= x && x >= 1) {
      it.type = {IFX_SQLCHAR, y - x + 1};
      return true;
    }
  }
  // f(...) spanning the whole item.
  if (t[b].type == TokType::Word && t[b + 1].IsPunct("(") && m[b + 1] == static_cast<int>(e - 1)) {
    std::string f = UpperAscii(t[b].text);
    if (f == "COUNT" || f == "LENGTH" || f == "CHAR_LENGTH") {
      it.type = {IFX_SQLINT, 4};
    } else if (f == "YEAR" || f == "MONTH" || f == "DAY" || f == "WEEKDAY") {
      it.type = {IFX_SQLSMINT, 2};
    } else if (f == "ROUND" || f == "TRUNC" || f == "MOD" || f == "POW" || f == "LOGN" ||
               f == "LOG10" || f == "ABS" || f == "SUM" || f == "AVG" || f == "SQRT" || f == "EXP") {
      it.type = {IFX_SQLFLOAT, 8};
    } else {
      return false;
    }
    return true;
  }
  if (t[b].Is("DATETIME") && t[b + 1].IsPunct("(")) {
    return false;  // described from the value's column, else as text
  }
  return false;
}

void DescribeList(const Toks& t, const std::vector<int>& m, size_t b, size_t e, Rewritten& out) {
  size_t ib = b;
  for (size_t k = b; k <= e; ++k) {
    if (k < e && t[k].IsPunct("(")) {
      k = static_cast<size_t>(m[k]);
      continue;
    }
    if (k < e && t[k].IsPunct("[")) {
      while (k < e && !t[k].IsPunct("]")) ++k;
      continue;
    }
    if (k < e && !t[k].IsPunct(",")) {
      if (t[k].IsPunct("*")) out.star = true;
      continue;
    }
    if (ib >= k) break;
    SelectItem it;
    size_t xe = k;
    if (xe - ib >= 2 && t[xe - 1].type == TokType::Word) {
      const Token& prev = t[xe - 2];
      if (prev.Is("TO")) {
        // the qualifier of CURRENT or EXTEND, not an alias
      } else if (prev.Is("AS")) {
        it.name = LowerAscii(t[xe - 1].text);
        xe -= 2;
      } else if (prev.type == TokType::Word || prev.type == TokType::String ||
                 prev.type == TokType::Number || prev.IsPunct(")") || prev.IsPunct("]")) {
        it.name = LowerAscii(t[xe - 1].text);
        xe -= 1;
      }
    }
    bool col = (xe - ib == 1 && t[ib].type == TokType::Word && !t[ib].Is("TODAY") &&
                !t[ib].Is("USER") && !t[ib].Is("CURRENT")) ||
               (xe - ib == 3 && IsName(t[ib]) && t[ib + 1].IsPunct(".") && t[ib + 2].type == TokType::Word);
    it.column = col;
    if (it.name.empty()) {
      if (col) {
        it.name = LowerAscii(t[xe - 1].text);
      } else if (t[ib].Is("COUNT")) {
        it.name = "(count(*))";
      } else {
        it.name = "(expression)";
      }
    }
    if (!col && xe > ib) it.hasType = Infer(t, m, ib, xe, it);
    const bool qualified = xe - ib == 6 && IsName(t[ib + 2]) && t[ib + 3].IsPunct(".");
    if ((xe - ib == 4 || qualified) && t[ib].type == TokType::Word && t[ib + 1].IsPunct("(") &&
        t[xe - 2].type == TokType::Word && t[xe - 1].IsPunct(")") &&
        (t[ib].Is("MIN") || t[ib].Is("MAX") || t[ib].Is("SUM") || t[ib].Is("AVG"))) {
      it.aggregate = UpperAscii(t[ib].text);
      it.argument = LowerAscii(t[xe - 2].text);
    }
    out.items.push_back(std::move(it));
    ib = k + 1;
  }
}

// ---- the token rewrite ------------------------------------------------------------------

struct Emitter {
  std::string_view src;
  const Toks& t;
  const std::vector<int>& m;
  RewriteOut& o;
  Rewritten& rw;
  SqlError& err;
  bool ddl = false;

  void Add(std::string_view text, size_t src) { o.Add(text, src); }
  void Tok(size_t i) {
    const Token& k = t[i];
    if (k.type == TokType::String && k.text[0] == '"') {
      Add(QuoteString(StringValue(k)), k.pos);
    } else if (k.type == TokType::Word && i > 0 && t[i - 1].IsPunct(".")) {
      Add(QuoteName(LowerAscii(k.text)), k.pos);  // a column after its table: r.primary too
    } else if (ddl && k.type == TokType::Word) {
      Add(LowerAscii(k.text), k.pos);
    } else {
      Add(k.text, k.pos);
    }
  }

  // Rewrites tokens [b, e): each token through the first case that takes it (Punctuation,
  // Word, TableName, Subscript), else as it is.
  bool Run(size_t b, size_t e);

 private:
  // What a parenthesised level has seen.
  struct Level {
    bool sawWhere = false, sawGroup = false, fromList = false, expectTable = false;
    bool afterSelect = false;
  };
  // What a case did with token i: not taken, written (i at its last token), the end of the
  // statement, or an error set.
  enum class Step { Next, Done, Stop, Failed };
  Step Failed(size_t at, int number = -201) {
    Fail(err, at, number);
    return Step::Failed;
  }
  Step Punctuation(size_t b, size_t e, size_t& i, std::vector<Level>& lv);
  Step Word(size_t b, size_t e, size_t& i, std::vector<Level>& lv);
  Step ForUpdate(size_t e, size_t& i);
  Step DateTimeLiteral(size_t& i);
  Step Extend(size_t& i);
  Step TableName(size_t e, size_t& i, Level& L);
  Step Subscript(size_t e, size_t& i);
};

bool IsFunctionWord(const Token& k, std::string& mapped) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"WEEKDAY", "ifx_weekday"}, {"DAY", "ifx_day"},     {"MONTH", "ifx_month"},
      {"YEAR", "ifx_year"},       {"LOGN", "ln"},         {"LOG10", "log10"},
      {"POW", "pow"},             {"TRUNC", "ifx_trunc"}, {"ROUND", "ifx_round"},
      {"MOD", "ifx_mod"},         {"LENGTH", "ifx_length"}, {"SUBSTR", "substring"},
      {"MDY", "ifx_mdy"},         {"DATE", "ifx_date"},
  };
  for (const auto& [name, to] : kMap) {
    if (k.Is(name)) {
      mapped = to;
      return true;
    }
  }
  return false;
}

bool Emitter::Run(size_t b, size_t e) {
  std::vector<Level> lv(1);
  for (size_t i = b; i < e; ++i) {
    Step step = Punctuation(b, e, i, lv);
    if (step == Step::Next && t[i].type == TokType::Word) step = Word(b, e, i, lv);
    if (step == Step::Next) step = TableName(e, i, lv.back());
    if (step == Step::Next) step = Subscript(e, i);
    if (step == Step::Failed) return false;
    if (step == Step::Stop) break;
    if (step == Step::Next) Tok(i);
  }
  return true;
}

// Parentheses (a level each; the members of (SELECT ...) UNION (SELECT ...) are rewritten
// on their own), ";", markers, brackets; a "," of a FROM list expects a table next.
Emitter::Step Emitter::Punctuation(size_t b, size_t e, size_t& i, std::vector<Level>& lv) {
  const Token& k = t[i];
  if (k.IsPunct("(")) {
    bool member = i + 1 < e && t[i + 1].Is("SELECT") &&
                  (i == b || t[i - 1].Is("UNION") || t[i - 1].Is("ALL")) && lv.size() == 1;
    if (member) {
      size_t close = static_cast<size_t>(m[i]);
      if (!Run(i + 1, close)) return Step::Failed;
      i = close;
      return Step::Done;
    }
    Add("(", k.pos);
    lv.emplace_back();
    return Step::Done;
  }
  if (k.IsPunct(")")) {
    if (lv.size() > 1) lv.pop_back();
    Add(")", k.pos);
    return Step::Done;
  }
  if (k.IsPunct(";")) return i + 1 < t.size() ? Failed(t[i + 1].pos) : Step::Stop;
  if (k.type == TokType::Marker) {
    if (k.text != "?") return Failed(k.pos);
    ++rw.markers;
    Add("?", k.pos);
    return Step::Done;
  }
  if (k.IsPunct("[") || k.IsPunct("]")) return Failed(k.pos);
  if (k.IsPunct(",") && lv.back().fromList) lv.back().expectTable = true;
  return Step::Next;
}

// The words with a meaning of their own: clause keywords (the table after FROM, JOIN, INTO
// ...; HAVING without GROUP BY or WHERE), SELECT UNIQUE, FOR UPDATE, DATETIME literals,
// TODAY, USER, CURRENT, EXTEND and the mapped functions; OUTER is refused.
Emitter::Step Emitter::Word(size_t b, size_t e, size_t& i, std::vector<Level>& lv) {
  const Token& k = t[i];
  Level& L = lv.back();
  if (k.Is("SELECT")) {
    L.sawWhere = L.sawGroup = false;
    L.afterSelect = true;
    Tok(i);
    if (i + 1 < e && t[i + 1].Is("UNIQUE")) {
      Add("DISTINCT", t[i + 1].pos);
      ++i;
    }
    return Step::Done;
  }
  if (k.Is("UNION")) L.sawWhere = L.sawGroup = L.fromList = false;
  if (k.Is("FROM") || k.Is("JOIN") || k.Is("INTO") || k.Is("REFERENCES") ||
      (k.Is("UPDATE") && i == b) || (k.Is("TABLE") && i > b) ||
      (k.Is("ON") && rw.stmtType == kStCreateIndex)) {
    L.expectTable = true;
    if (k.Is("FROM")) L.fromList = true;
    Tok(i);
    return Step::Done;
  }
  if (k.Is("WHERE")) L.sawWhere = true;
  if (k.Is("GROUP")) L.sawGroup = true;
  if (k.Is("WHERE") || k.Is("GROUP") || k.Is("ORDER") || k.Is("HAVING")) {
    L.fromList = false;
    L.expectTable = false;
  }
  if (k.Is("HAVING") && !L.sawGroup && !L.sawWhere) {
    L.sawWhere = true;
    Add("WHERE", k.pos);
    return Step::Done;
  }
  if (k.Is("FOR") && lv.size() == 1 && i + 1 < e && t[i + 1].Is("UPDATE")) return ForUpdate(e, i);
  if (k.Is("DATETIME") && i + 1 < e && t[i + 1].IsPunct("(")) return DateTimeLiteral(i);
  bool qualified = i > b && t[i - 1].IsPunct(".");
  bool call = i + 1 < e && t[i + 1].IsPunct("(");
  if (!qualified && !call && (k.Is("TODAY") || k.Is("USER") || k.Is("CURRENT"))) {
    if (k.Is("CURRENT")) {
      size_t j = i + 1;
      int q = ReadQualifier(src, t, j);
      if (!q) q = MakeQualifier(IFX_TU_YEAR, IFX_TU_F1 + 2);
      Add("ifx_current(" + IntegerText(q) + ")", k.pos);
      i = j - 1;
    } else {
      Add(k.Is("TODAY") ? "ifx_today()" : "ifx_user()", k.pos);
    }
    return Step::Done;
  }
  if (!qualified && call && k.Is("EXTEND")) return Extend(i);
  std::string mapped;
  if (!qualified && call && IsFunctionWord(k, mapped)) {
    Add(mapped, k.pos);
    return Step::Done;
  }
  if (!qualified && k.Is("OUTER")) return Failed(k.pos);
  return Step::Next;
}

// A closing FOR UPDATE [OF a, b]: nothing may follow but its column list.
Emitter::Step Emitter::ForUpdate(size_t e, size_t& i) {
  size_t j = i + 2;
  if (j < e && t[j].Is("OF")) {
    ++j;
    while (j < e && (t[j].type == TokType::Word || t[j].IsPunct(",") || t[j].IsPunct("."))) ++j;
  }
  if (j < e && !t[j].IsPunct(";")) return Failed(t[j].pos);
  i = j - 1;
  return Step::Done;
}

// DATETIME (literal) qualifier: the value in its stored spelling.
Emitter::Step Emitter::DateTimeLiteral(size_t& i) {
  const Token& k = t[i];
  size_t close = static_cast<size_t>(m[i + 1]);
  size_t j = close + 1;
  int q = ReadQualifier(src, t, j);
  if (!q) return Failed(k.pos, -1262);
  std::string_view lit = src.substr(t[i + 1].pos + 1, t[close].pos - t[i + 1].pos - 1);
  DtFields f;
  int rc = ParseDateTime(lit, q, f);
  if (rc) return Failed(k.pos, rc);
  Add(QuoteString(FormatDateTime(f, q)), k.pos);
  i = j - 1;
  return Step::Done;
}

// extend(x, q TO q): the qualifier becomes a number argument.
Emitter::Step Emitter::Extend(size_t& i) {
  const Token& k = t[i];
  size_t close = static_cast<size_t>(m[i + 1]);
  size_t comma = close;
  for (size_t j = i + 2; j < close; ++j) {
    if (t[j].IsPunct("("))
      j = static_cast<size_t>(m[j]);
    else if (t[j].IsPunct(","))
      comma = j;
  }
  int q = 0;
  if (comma < close) {
    size_t j = comma + 1;
    q = ReadQualifier(src, t, j);
    if (!q || j != close) return Failed(t[comma].pos);
  } else {
    q = MakeQualifier(IFX_TU_YEAR, IFX_TU_F1 + 2);
  }
  Add("ifx_extend(", k.pos);
  if (!Run(i + 2, comma)) return Step::Failed;
  Add(", " + IntegerText(q) + ")", t[close].pos);
  i = close;
  return Step::Done;
}

// A table name: an owner prefix is dropped.
Emitter::Step Emitter::TableName(size_t e, size_t& i, Level& L) {
  if (!L.expectTable || !IsName(t[i])) return Step::Next;
  L.expectTable = false;
  if (i + 2 < e && t[i + 1].IsPunct(".") && IsName(t[i + 2])) {
    Tok(i + 2);
    i += 2;
  } else {
    Tok(i);
  }
  return Step::Done;
}

// x[a,b] and t.x[a,b]: the substring of characters a to b.
Emitter::Step Emitter::Subscript(size_t e, size_t& i) {
  const Token& k = t[i];
  if (!((k.type == TokType::Word) || (IsName(k) && i + 2 < e && t[i + 1].IsPunct("."))))
    return Step::Next;
  size_t j = i;
  if (j + 2 < e && t[j + 1].IsPunct(".") && t[j + 2].type == TokType::Word) j += 2;
  if (j + 5 < e + 0 && t[j + 1].IsPunct("[")) {
    if (!(t[j + 2].type == TokType::Number && t[j + 3].IsPunct(",") &&
          t[j + 4].type == TokType::Number && t[j + 5].IsPunct("]"))) {
      return Failed(t[j + 1].pos);
    }
    int x = 0, y = 0;
    auto r1 = std::from_chars(t[j + 2].text.data(), t[j + 2].text.data() + t[j + 2].len, x);
    auto r2 = std::from_chars(t[j + 4].text.data(), t[j + 4].text.data() + t[j + 4].len, y);
    if (r1.ec != std::errc() || r2.ec != std::errc() || x < 1 || y < x || y > 32767) {
      return Failed(t[j + 2].pos);
    }
    Add("substring(", k.pos);
    for (size_t n = i; n <= j; ++n) Tok(n);
    Add(", " + IntegerText(x) + ", " + IntegerText(y - x + 1) + ")", t[j + 1].pos);
    i = j + 5;
    return Step::Done;
  }
  if (j + 1 < e && t[j + 1].IsPunct("[")) return Failed(t[j + 1].pos);
  return Step::Next;
}

// ---- CREATE TABLE -----------------------------------------------------------------------

// Tokens of a constraint, names lower-cased, the trailing "CONSTRAINT name" form dropped.
void EmitConstraint(const Toks& t, size_t pb, size_t pe, RewriteOut& o) {
  for (size_t k = pb; k < pe; ++k) {
    if (t[k].Is("CONSTRAINT") && k > pb && k + 1 < pe) {
      ++k;
      continue;
    }
    if (t[k].type == TokType::String && t[k].text[0] == '"') o.Add(QuoteString(StringValue(t[k])), t[k].pos);
    else if (t[k].type == TokType::Word) o.Add(LowerAscii(t[k].text), t[k].pos);
    else o.Add(t[k].text, t[k].pos);
  }
}

// One column definition, tokens [pb, pe): name type [(...)] [qualifier] constraints..., the type
// written as the face stores it (CHAR COLLATE RTRIM, the DECIMAL check, INT for INTEGER, one
// name for DATETIME and INTERVAL qualifiers); a SERIAL column is recorded in rw.serialColumn.
bool ColumnDef(std::string_view src, const Toks& t, const std::vector<int>& m, size_t pb, size_t pe,
               Rewritten& rw, RewriteOut& o, SqlError& err, size_t* typeEnd = nullptr) {
  const Token& h = t[pb];
  // name type [(...)] [qualifier] constraints...
  if (!IsName(h) || pb + 1 >= pe || t[pb + 1].type != TokType::Word) return Fail(err, h.pos);
  std::string col = NameText(h);
  size_t ty = pb + 1, te = ty + 1;
  std::string typeText = UpperAscii(t[ty].text);
  if (typeText == "DOUBLE" && te < pe && t[te].Is("PRECISION")) {
    ++te;
    typeText = "FLOAT";
  }
  if (te < pe && t[te].IsPunct("(")) {
    size_t pc = static_cast<size_t>(m[te]);
    if (pc >= pe) return Fail(err, t[te].pos);
    std::string inner;
    for (size_t n = te + 1; n < pc; ++n) inner += t[n].text;
    typeText += "(" + inner + ")";
    te = pc + 1;
  }
  if (typeText == "DATETIME" || typeText == "INTERVAL") {
    size_t j = te;
    int q = ReadQualifier(src, t, j);
    if (!q) return Fail(err, t[ty].pos);
    std::string qtext;
    for (size_t n = te; n < j; ++n) {
      qtext += (n > te && !t[n].IsPunct("(") && !t[n].IsPunct(")") && !t[n - 1].IsPunct("(")) ? " " : "";
      qtext += UpperAscii(t[n].text);
    }
    // Stored as one name ("DATETIME_YEAR_TO_FRACTION(5)"): TO is a keyword to SQLite.
    typeText += " " + qtext;
    for (char& ch : typeText) {
      if (ch == ' ') ch = '_';
    }
    te = j;
  }
  if (typeText.rfind("SERIAL", 0) == 0) {
    if (!rw.serialColumn.empty()) return Fail(err, t[ty].pos);
    rw.serialColumn = col;
    typeText = "SERIAL";
  }
  IfxType it;
  if (!TypeFromDecl(typeText, it)) return Fail(err, t[ty].pos);
  if (it.coltype == IFX_SQLINT) typeText = "INT";  // never a rowid alias
  o.Add(QuoteName(col), h.pos);
  const int scale = it.collength & 0xff, precision = (it.collength >> 8) & 0xff;
  if (it.coltype == IFX_SQLDECIMAL && scale != 255) {
    // A fixed-point DECIMAL keeps all its digits as an exact text (engine/decimal.h), which its
    // normaliser rounds to the scale; it used to be a double, which keeps 15 of them.
    o.Add(ExactDecimalColumn(precision, scale), t[ty].pos);
    rw.decimalColumns.emplace_back(col, IntegerText(precision) + ", " + IntegerText(scale));
  } else {
    o.Add(typeText, t[ty].pos);
  }
  // A SERIAL left out is 0, which takes the next number: a key SERIAL is NOT NULL as any key.
  if (it.coltype == IFX_SQLSERIAL) o.Add("DEFAULT 0", t[ty].pos);
  if (it.coltype == IFX_SQLCHAR || it.coltype == IFX_SQLNCHAR) o.Add("COLLATE RTRIM", t[ty].pos);
  if ((it.coltype == IFX_SQLDECIMAL && scale == 255) || it.coltype == IFX_SQLMONEY) {
    int p = (it.collength >> 8) & 0xff, s = it.collength & 0xff;
    std::string q = QuoteName(col);
    // A text is no number (-1213); a number past the column's digits exceeds it (-1226).
    std::string check = NumberColumnCheck(kCheckPrefix, 1213, col, false);
    if (s != 255) {
      check += " CONSTRAINT " + std::string(kCheckPrefix) + "1226" + " CHECK (" + q + " IS NULL OR abs(" + q +
               ") < 1e" + IntegerText(p - s) + ")";
    }
    o.Add(check, t[ty].pos);
  }
  // Numbers only in a numeric column, integers within their width (-1213 for text, -1214 and
  // -1215 for a value past SMALLINT and INTEGER).
  std::string number;
  switch (it.coltype & 0x1f) {
    case IFX_SQLSMINT:
      number = IntegerColumnCheck(kCheckPrefix, 1213, col) +
               RangeColumnCheck(kCheckPrefix, 1214, col, -32767, 32767);
      break;
    case IFX_SQLINT:
    case IFX_SQLSERIAL:
      number = IntegerColumnCheck(kCheckPrefix, 1213, col) +
               RangeColumnCheck(kCheckPrefix, 1215, col, -2147483647.0, 2147483647.0);
      break;
    case IFX_SQLFLOAT: number = NumberColumnCheck(kCheckPrefix, 1213, col, false); break;
    case IFX_SQLDATE: rw.dateColumns.push_back(col); break;
    // A DATETIME keeps the fields of its qualifier, written in them (or in a full date-time,
    // as the client's host variable is): anything else is refused, never read as another.
    case IFX_SQLDTIME: rw.dateTimeColumns.emplace_back(col, IntegerText(it.collength)); break;
    // A SMALLFLOAT holds a float's range: a larger number would read back as an infinity.
    case IFX_SQLSMFLOAT:
      number = NumberColumnCheck(kCheckPrefix, 1213, col, false) +
               RangeColumnCheck(kCheckPrefix, 1226, col, -3.4028234663852886e38, 3.4028234663852886e38);
      break;
    // A text longer than its column is refused, in every database mode: never cut.
    case IFX_SQLCHAR:
    case IFX_SQLNCHAR: number = LengthColumnCheck(kCheckPrefix, 1279, col, it.collength); break;
    case IFX_SQLVCHAR:
    case IFX_SQLNVCHAR: number = LengthColumnCheck(kCheckPrefix, 1279, col, it.collength & 0xff); break;
    default: break;
  }
  if (!number.empty()) o.Add(number, t[ty].pos);
  EmitConstraint(t, te, pe, o);
  if (typeEnd) *typeEnd = te;
  return true;
}

bool CreateTable(std::string_view src, const Toks& t, const std::vector<int>& m, size_t i,
                 Rewritten& rw, RewriteOut& o, SqlError& err) {
  // t[i] is TABLE.
  o.Add("CREATE TABLE", t[0].pos);
  ++i;
  if (i >= t.size() || !IsName(t[i])) return Fail(err, i < t.size() ? t[i].pos : src.size());
  if (i + 2 < t.size() && t[i + 1].IsPunct(".") && IsName(t[i + 2])) i += 2;  // owner
  rw.table = NameText(t[i]);
  o.Add(QuoteName(rw.table), t[i].pos);
  ++i;
  if (i >= t.size() || !t[i].IsPunct("(")) return Fail(err, i < t.size() ? t[i].pos : src.size());
  size_t close = static_cast<size_t>(m[i]);
  o.Add("(", t[i].pos);
  size_t b = i + 1;
  bool first = true;
  auto emitRange = [&](size_t pb, size_t pe) { EmitConstraint(t, pb, pe, o); };
  for (size_t k = b; k <= close; ++k) {
    if (k < close && t[k].IsPunct("(")) {
      k = static_cast<size_t>(m[k]);
      continue;
    }
    if (k < close && !t[k].IsPunct(",")) continue;
    size_t pb = b, pe = k;
    b = k + 1;
    if (pb >= pe) return Fail(err, t[k].pos);
    if (!first) o.Add(",", t[pb].pos);
    first = false;
    const Token& h = t[pb];
    if (h.Is("PRIMARY") || h.Is("UNIQUE") || h.Is("FOREIGN") || h.Is("CHECK") || h.Is("CONSTRAINT")) {
      if (h.Is("CONSTRAINT")) {  // the SQL form: CONSTRAINT name <constraint>
        if (pb + 2 >= pe) return Fail(err, h.pos);
        pb += 2;
      }
      emitRange(pb, pe);
      continue;
    }
    if (h.Is("DISTINCT")) {
      o.Add("UNIQUE", h.pos);
      emitRange(pb + 1, pe);
      continue;
    }
    if (!ColumnDef(src, t, m, pb, pe, rw, o, err)) return false;
  }
  o.Add(")", t[close].pos);
  // Storage clauses of the product are dropped; anything else is refused.
  for (size_t k = close + 1; k < t.size(); ++k) {
    if (t[k].IsPunct(";") && k + 1 == t.size()) break;
    if (t[k].Is("IN") && k + 1 < t.size() && IsName(t[k + 1])) {
      ++k;
    } else if ((t[k].Is("EXTENT") || t[k].Is("NEXT")) && k + 2 < t.size() && t[k + 1].Is("SIZE") &&
               t[k + 2].type == TokType::Number) {
      k += 2;
    } else if (t[k].Is("LOCK") && k + 2 < t.size() && t[k + 1].Is("MODE") && t[k + 2].type == TokType::Word) {
      k += 2;
    } else if (t[k].Is("LOCK") && k + 3 < t.size() && t[k + 1].Is("MODE") && t[k + 2].IsPunct("(") &&
               t[k + 3].type == TokType::Word && k + 4 < t.size() && t[k + 4].IsPunct(")")) {
      k += 4;
    } else {
      return Fail(err, t[k].pos);
    }
  }
  return true;
}

// ALTER TABLE t ADD coldef | ADD (coldef, ...) | DROP c | DROP (c, ...) [, ...]: one SQLite
// ALTER TABLE per column, each column type written as CREATE TABLE writes it. Anything else
// (MODIFY, BEFORE, constraints, storage clauses, a SERIAL column) is -201: SQLite cannot carry it.
bool AlterTable(std::string_view src, const Toks& t, const std::vector<int>& m, Rewritten& rw,
                SqlError& err) {
  size_t i = 2, end = t.size();
  if (end > 0 && t[end - 1].IsPunct(";")) --end;
  if (i >= end || !IsName(t[i])) return Fail(err, i < t.size() ? t[i].pos : src.size());
  if (i + 2 < end && t[i + 1].IsPunct(".") && IsName(t[i + 2])) i += 2;  // owner
  rw.table = NameText(t[i]);
  if (IsCatalogName(rw.table) || rw.table.rfind("_sa_", 0) == 0 || rw.table.rfind("sqlite_", 0) == 0) {
    return Fail(err, t[i].pos);
  }
  ++i;
  const std::string head = "ALTER TABLE main." + QuoteName(rw.table);
  auto step = [&](bool add, size_t pb, size_t pe) {
    if (pb >= pe) return Fail(err, t[std::min(pb, t.size() - 1)].pos);
    RewriteOut o;
    o.Add(head + (add ? " ADD COLUMN" : " DROP COLUMN"), t[pb].pos);
    if (add) {
      for (size_t k = pb; k < pe; ++k) {
        if (t[k].Is("BEFORE") || t[k].Is("SERIAL") || t[k].Is("SERIAL8")) return Fail(err, t[k].pos);
      }
      size_t k = pe;
      if (!ColumnDef(src, t, m, pb, pe, rw, o, err, &k)) return false;
      // Only NOT NULL, NULL and DEFAULT literal after the type: the steps run as the face's
      // own text (SQLite's ALTER reads its schema as it works), so no client expression is in it.
      while (k < pe) {
        if (t[k].Is("NOT") && k + 1 < pe && t[k + 1].Is("NULL")) {
          k += 2;
        } else if (t[k].Is("NULL")) {
          ++k;
        } else if (t[k].Is("DEFAULT") && k + 1 < pe &&
                   (t[k + 1].Is("NULL") || t[k + 1].type == TokType::Number || t[k + 1].type == TokType::String)) {
          k += 2;
        } else if (t[k].Is("DEFAULT") && k + 2 < pe && (t[k + 1].IsPunct("-") || t[k + 1].IsPunct("+")) &&
                   t[k + 2].type == TokType::Number) {
          k += 3;
        } else {
          return Fail(err, t[k].pos);
        }
      }
    } else {
      if (pe != pb + 1 || !IsName(t[pb])) return Fail(err, t[pb].pos);
      o.Add(QuoteName(NameText(t[pb])), t[pb].pos);
      rw.droppedColumns.push_back(NameText(t[pb]));
    }
    rw.alterSteps.push_back(std::move(o.sql));
    return true;
  };
  if (i >= end) return Fail(err, src.size());
  while (i < end) {
    bool add = t[i].Is("ADD");
    if (!add && !t[i].Is("DROP")) return Fail(err, t[i].pos);
    size_t b = i + 1;
    if (b < end && (t[b].Is("CONSTRAINT") || t[b].Is("PRIMARY") || t[b].Is("UNIQUE") ||
                    t[b].Is("FOREIGN") || t[b].Is("CHECK"))) {
      return Fail(err, t[b].pos);
    }
    if (b < end && t[b].IsPunct("(")) {
      size_t close = static_cast<size_t>(m[b]);
      size_t pb = b + 1;
      for (size_t k = pb; k <= close; ++k) {
        if (k < close && t[k].IsPunct("(")) {
          k = static_cast<size_t>(m[k]);
          continue;
        }
        if (k < close && !t[k].IsPunct(",")) continue;
        if (!step(add, pb, k)) return false;
        pb = k + 1;
      }
      i = close + 1;
    } else {
      size_t e = b;
      while (e < end && !t[e].IsPunct(",")) {
        if (t[e].IsPunct("(")) e = static_cast<size_t>(m[e]);
        ++e;
      }
      if (!step(add, b, e)) return false;
      i = e;
    }
    if (i < end && !t[i].IsPunct(",")) return Fail(err, t[i].pos);
    if (i < end) ++i;
    if (i >= end && t[i - 1].IsPunct(",")) return Fail(err, t[i - 1].pos);
  }
  rw.sql = rw.alterSteps.front();
  return true;
}

// ---- GRANT / REVOKE, EXECUTE PROCEDURE, CREATE DATABASE --------------------------------

bool Grant(const Toks& t, Rewritten& rw, SqlError& err) {
  rw.kind = Kind::Grant;
  rw.revoke = t[0].Is("REVOKE");
  rw.stmtType = rw.revoke ? kStRevoke : kStGrant;
  size_t i = 1;
  std::string rights;
  bool onTable = false;
  for (size_t k = 1; k < t.size(); ++k) {
    if (t[k].Is("ON")) onTable = true;
  }
  if (!onTable) {  // CONNECT, RESOURCE, DBA: database rights, kept by no table
    return true;
  }
  while (i < t.size() && !t[i].Is("ON")) {
    const Token& k = t[i];
    if (k.Is("ALL")) rights += "suidxar";
    else if (k.Is("PRIVILEGES") || k.IsPunct(",")) {}
    else if (k.Is("SELECT")) rights += 's';
    else if (k.Is("UPDATE")) rights += 'u';
    else if (k.Is("INSERT")) rights += 'i';
    else if (k.Is("DELETE")) rights += 'd';
    else if (k.Is("INDEX")) rights += 'x';
    else if (k.Is("ALTER")) rights += 'a';
    else if (k.Is("REFERENCES")) rights += 'r';
    else return Fail(err, k.pos);
    ++i;
  }
  ++i;
  if (i >= t.size() || !IsName(t[i])) return Fail(err, i < t.size() ? t[i].pos : 0);
  if (i + 2 < t.size() && t[i + 1].IsPunct(".") && IsName(t[i + 2])) i += 2;
  rw.table = NameText(t[i++]);
  if (i >= t.size() || !(t[i].Is(rw.revoke ? "FROM" : "TO"))) return Fail(err, i < t.size() ? t[i].pos : 0);
  ++i;
  if (i >= t.size() || !(IsName(t[i]) || t[i].type == TokType::String)) return Fail(err, i < t.size() ? t[i].pos : 0);
  rw.grantee = t[i].type == TokType::String ? StringValue(t[i]) : LowerAscii(t[i].text);
  ++i;
  if (i + 2 < t.size() && t[i].Is("WITH") && t[i + 1].Is("GRANT") && t[i + 2].Is("OPTION")) {
    rw.grantable = true;
    i += 3;
  }
  if (i < t.size() && !(t[i].IsPunct(";") && i + 1 == t.size())) return Fail(err, t[i].pos);
  rw.rights = rights;
  return true;
}

bool ExecProc(const Toks& t, const std::vector<int>& m, Rewritten& rw, SqlError& err) {
  rw.kind = Kind::ExecProc;
  rw.stmtType = kStExecProc;
  size_t i = 2;
  if (i >= t.size() || t[i].type != TokType::Word) return Fail(err, i < t.size() ? t[i].pos : 0);
  rw.proc = LowerAscii(t[i].text);
  ++i;
  if (i < t.size() && t[i].IsPunct("(")) {
    size_t close = static_cast<size_t>(m[i]);
    for (size_t k = i + 1; k < close; ++k) {
      const Token& a = t[k];
      ProcArg arg;
      bool neg = a.IsPunct("-") && k + 1 < close && t[k + 1].type == TokType::Number;
      if (neg) {
        arg.number = true;
        arg.literal = "-" + std::string(t[++k].text);
      } else if (a.type == TokType::Marker && a.text == "?") {
        arg.marker = true;
        ++rw.markers;
      } else if (a.type == TokType::Number) {
        arg.number = true;
        arg.literal = std::string(a.text);
      } else if (a.type == TokType::String) {
        arg.literal = StringValue(a);
      } else if (a.Is("NULL")) {
        arg.literal.clear();
        arg.number = false;
        arg.marker = false;
        arg.literal = std::string("\0", 1);
      } else {
        return Fail(err, a.pos);
      }
      rw.args.push_back(std::move(arg));
      ++k;
      if (k < close && !t[k].IsPunct(",")) return Fail(err, t[k].pos);
    }
    i = close + 1;
  }
  if (i < t.size() && !(t[i].IsPunct(";") && i + 1 == t.size())) return Fail(err, t[i].pos);
  return true;
}

bool CreateDatabase(const Toks& t, Rewritten& rw, SqlError& err) {
  rw.kind = Kind::CreateDatabase;
  rw.stmtType = kStCreateDb;
  size_t i = 2;
  if (i >= t.size() || t[i].type != TokType::Word) return Fail(err, i < t.size() ? t[i].pos : 0);
  rw.database = LowerAscii(t[i++].text);
  if (i + 1 < t.size() && t[i].Is("IN") && IsName(t[i + 1])) i += 2;
  if (i < t.size() && t[i].Is("WITH")) {
    ++i;
    if (i < t.size() && t[i].Is("BUFFERED")) ++i;
    if (i >= t.size() || !t[i].Is("LOG")) return Fail(err, i < t.size() ? t[i].pos : 0);
    rw.withLog = true;
    ++i;
    if (i + 1 < t.size() && t[i].Is("MODE") && t[i + 1].Is("ANSI")) {
      rw.ansi = true;
      i += 2;
    }
  }
  if (i < t.size() && !(t[i].IsPunct(";") && i + 1 == t.size())) return Fail(err, t[i].pos);
  return true;
}

// Tokens [b, e) are one number literal, signed or not.
bool NumberLiteral(const Toks& t, size_t b, size_t e) {
  if (b < e && (t[b].IsPunct("-") || t[b].IsPunct("+"))) ++b;
  return e == b + 1 && t[b].type == TokType::Number;
}

// The statement's markers by token index; Ordinal answers a marker's place among them.
struct MarkerTokens {
  std::vector<size_t> at;
  size_t Ordinal(size_t tok) const {
    return static_cast<size_t>(std::find(at.begin(), at.end(), tok) - at.begin());
  }
};

// INSERT INTO t [(cols)] VALUES (...): the table, the column behind each marker, and the
// columns given a number literal.
void AnnotateInsert(const Toks& t, const std::vector<int>& m, const MarkerTokens& markers, Rewritten& out) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (!t[i].Is("INTO") || !IsName(t[i + 1])) continue;
    size_t n = i + 1;
    if (n + 2 < t.size() && t[n + 1].IsPunct(".") && IsName(t[n + 2])) n += 2;
    out.table = NameText(t[n]);
    break;
  }
  size_t i = 0;
  while (i < t.size() && !t[i].Is("INTO")) ++i;
  i += 2;
  if (i < t.size() && t[i].IsPunct(".")) i += 2;  // owner.table
  std::vector<std::string> cols;
  if (i < t.size() && t[i].IsPunct("(")) {
    size_t close = static_cast<size_t>(m[i]);
    for (size_t k = i + 1; k < close; ++k) {
      if (IsName(t[k])) cols.push_back(NameText(t[k]));
    }
    i = close + 1;
  }
  if (i + 1 >= t.size() || !t[i].Is("VALUES") || !t[i + 1].IsPunct("(")) return;
  size_t close = static_cast<size_t>(m[i + 1]);
  size_t pos = 0, b = i + 2;
  for (size_t k = i + 2; k <= close; ++k) {
    if (k < close && t[k].IsPunct("(")) {
      k = static_cast<size_t>(m[k]);
      continue;
    }
    if (k < close && !t[k].IsPunct(",")) continue;
    std::string col = pos < cols.size() ? cols[pos] : cols.empty() ? "#" + IntegerText(static_cast<int64_t>(pos)) : "";
    if (k == b + 1 && t[b].type == TokType::Marker && markers.Ordinal(b) < markers.at.size()) {
      out.markerColumns[markers.Ordinal(b)] = col;
    }
    if (NumberLiteral(t, b, k) && !col.empty()) {
      out.literalColumns.push_back({col, t[b].pos, t[k - 1].pos + t[k - 1].len - t[b].pos});
    }
    ++pos;
    b = k + 1;
  }
}

// UPDATE t SET c = ?, d = 1 ...: the table, the column behind each marker, and the columns
// given a number literal.
void AnnotateUpdate(const Toks& t, const MarkerTokens& markers, Rewritten& out) {
  size_t n = 1;
  if (n + 2 < t.size() && IsName(t[n]) && t[n + 1].IsPunct(".") && IsName(t[n + 2])) n += 2;
  if (n < t.size() && IsName(t[n])) out.table = NameText(t[n]);
  for (size_t i = 1; i + 2 < t.size(); ++i) {
    if (t[i].type == TokType::Word && t[i + 1].IsPunct("=") && t[i + 2].type == TokType::Marker &&
        (i + 3 >= t.size() || t[i + 3].IsPunct(",") || t[i + 3].Is("WHERE")) &&
        (t[i - 1].IsPunct(",") || t[i - 1].Is("SET"))) {
      out.markerColumns[markers.Ordinal(i + 2)] = LowerAscii(t[i].text);
    }
    if (t[i].type == TokType::Word && t[i + 1].IsPunct("=") && (t[i - 1].IsPunct(",") || t[i - 1].Is("SET"))) {
      size_t e = i + 2;
      while (e < t.size() && !t[e].IsPunct(",") && !t[e].Is("WHERE") && !t[e].IsPunct(";")) ++e;
      if (NumberLiteral(t, i + 2, e)) {
        out.literalColumns.push_back({LowerAscii(t[i].text), t[i + 2].pos, t[e - 1].pos + t[e - 1].len - t[i + 2].pos});
      }
    }
    if (t[i].Is("WHERE")) break;
  }
}

// The plain columns (c or t.c) of a query's closing ORDER BY.
void AnnotateOrderBy(const Toks& t, const std::vector<int>& m, Rewritten& out) {
  int depth = 0;
  size_t order = t.size();
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    if (depth == 0 && t[i].Is("ORDER") && t[i + 1].Is("BY")) order = i + 2;
  }
  size_t b = order;
  for (size_t k = order; k <= t.size() && order < t.size(); ++k) {
    if (k < t.size() && t[k].IsPunct("(")) {
      k = static_cast<size_t>(m[k]);
      continue;
    }
    if (k < t.size() && !t[k].IsPunct(",") && !t[k].Is("FOR") && !t[k].IsPunct(";")) continue;
    size_t e = k;
    if (e > b && (t[e - 1].Is("ASC") || t[e - 1].Is("DESC"))) --e;
    if (e == b + 1 && t[b].type == TokType::Word) out.orderColumns.push_back(LowerAscii(t[b].text));
    if (e == b + 3 && IsName(t[b]) && t[b + 1].IsPunct(".") && t[b + 2].type == TokType::Word) {
      out.orderColumns.push_back(LowerAscii(t[b + 2].text));
    }
    b = k + 1;
    if (k < t.size() && (t[k].Is("FOR") || t[k].IsPunct(";"))) break;
  }
}

// What the runtime needs besides the text: catalog tables named, the INSERT's table, the
// plain columns of the closing ORDER BY.
void Annotate(const Toks& t, const std::vector<int>& m, Rewritten& out) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (IsName(t[i]) && IsCatalogName(NameText(t[i]))) out.catalog = true;
  }
  // The column behind each marker of INSERT ... (cols) VALUES (...) and UPDATE ... SET c = ?.
  MarkerTokens markers;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].type == TokType::Marker) markers.at.push_back(i);
  }
  out.markerColumns.assign(markers.at.size(), "");
  if (out.kind == Kind::Insert) AnnotateInsert(t, m, markers, out);
  if (out.kind == Kind::Update) AnnotateUpdate(t, markers, out);
  if (out.kind == Kind::Query) AnnotateOrderBy(t, m, out);
}

}  // namespace

namespace {

bool WordAt(const Toks& t, size_t i, const char* kw) {
  return i < t.size() && t[i].Is(kw);
}
// Nothing from token n on, but a closing ";".
bool OnlyFrom(const Toks& t, size_t n) {
  return n >= t.size() || (t[n].IsPunct(";") && n + 1 == t.size());
}
// The position of token n, or of token w when there is none.
size_t PosAt(const Toks& t, size_t n, size_t w) {
  return n < t.size() ? t[n].pos : t[w].pos;
}

// Whether a case took the statement: no, yes (done), or with an error set.
enum class Taken { No, Yes, Failed };
Taken TakenBy(bool ok) {
  return ok ? Taken::Yes : Taken::Failed;
}

// BEGIN | COMMIT | ROLLBACK [WORK], at the head of the text.
bool Transaction(const Toks& t, size_t head, Rewritten& out, SqlError& err) {
  const Token& w = t[head];
  size_t n = head + 1;
  if (WordAt(t, n, "WORK")) ++n;
  if (head != 0 || !OnlyFrom(t, n)) return Fail(err, PosAt(t, n, head));
  out.kind = w.Is("BEGIN") ? Kind::Begin : w.Is("COMMIT") ? Kind::Commit : Kind::Rollback;
  out.stmtType = w.Is("BEGIN") ? kStBegin : w.Is("COMMIT") ? kStCommit : kStRollback;
  return true;
}

// SET LOCK MODE TO NOT WAIT | WAIT [seconds]; SET ISOLATION TO ...
bool SetStatement(const Toks& t, Rewritten& out, SqlError& err) {
  if (WordAt(t, 1, "ISOLATION") && WordAt(t, 2, "TO")) {
    out.kind = Kind::Isolation;
    out.stmtType = kStIsolation;
    return true;
  }
  if (!(WordAt(t, 1, "LOCK") && WordAt(t, 2, "MODE") && WordAt(t, 3, "TO")))
    return Fail(err, t[0].pos);
  out.kind = Kind::LockMode;
  out.stmtType = kStLockMode;
  size_t n = 4;
  if (WordAt(t, n, "NOT") && WordAt(t, n + 1, "WAIT") && OnlyFrom(t, n + 2)) {
    out.lockWait = -2;
    return true;
  }
  if (WordAt(t, n, "WAIT")) {
    if (OnlyFrom(t, n + 1)) {
      out.lockWait = -1;
      return true;
    }
    if (n + 1 < t.size() && t[n + 1].type == TokType::Number && OnlyFrom(t, n + 2)) {
      int v = 0;
      auto r = std::from_chars(t[n + 1].text.data(), t[n + 1].text.data() + t[n + 1].len, v);
      if (r.ec != std::errc() || r.ptr != t[n + 1].text.data() + t[n + 1].len || v < 0) {
        return Fail(err, t[n + 1].pos);
      }
      out.lockWait = std::min(v, 1000000);
      return true;
    }
  }
  return Fail(err, PosAt(t, n, 0));
}

// The statements the face carries out itself, and those it refuses.
Taken FaceStatement(const Toks& t, const std::vector<int>& m, size_t head,
                    const RewriteOptions& opt, Rewritten& out, SqlError& err) {
  const Token& w = t[head];
  if (w.Is("BEGIN") || w.Is("COMMIT") || w.Is("ROLLBACK"))
    return TakenBy(Transaction(t, head, out, err));
  if (w.Is("SET") && head == 0) return TakenBy(SetStatement(t, out, err));
  if (w.Is("UPDATE") && WordAt(t, 1, "STATISTICS") && head == 0) {
    out.kind = Kind::Isolation;  // nothing to do here: SQLite plans without statistics
    out.stmtType = kStOther;
    return Taken::Yes;
  }
  if (w.Is("EXECUTE") && WordAt(t, 1, "PROCEDURE") && head == 0)
    return TakenBy(ExecProc(t, m, out, err));
  if ((w.Is("GRANT") || w.Is("REVOKE")) && head == 0) return TakenBy(Grant(t, out, err));
  if (w.Is("CREATE") && WordAt(t, 1, "DATABASE") && head == 0) {
    if (!opt.immediate) return TakenBy(Fail(err, w.pos));
    return TakenBy(CreateDatabase(t, out, err));
  }
  if (w.Is("DATABASE") || w.Is("CLOSE") || (w.Is("DROP") && WordAt(t, 1, "DATABASE")) ||
      (w.Is("CREATE") &&
       (WordAt(t, 1, "PROCEDURE") || WordAt(t, 1, "FUNCTION") || WordAt(t, 1, "TRIGGER")))) {
    return TakenBy(Fail(err, w.pos));
  }
  return Taken::No;
}

// CREATE, DROP and ALTER of a table, an index or a view. ALTER TABLE, CREATE TABLE and
// CREATE [UNIQUE|DISTINCT] [CLUSTER] INDEX are written whole here; the others are left to
// the common rewrite (Taken::No).
Taken Ddl(std::string_view sql, const Toks& t, const std::vector<int>& m, Emitter& em,
          RewriteOut& o, Rewritten& out, SqlError& err) {
  const Token& w = t[0];
  out.kind = Kind::Ddl;
  size_t n = 1;
  if (w.Is("CREATE") && (WordAt(t, 1, "UNIQUE") || WordAt(t, 1, "DISTINCT"))) ++n;
  if (w.Is("CREATE") && WordAt(t, n, "CLUSTER")) ++n;
  if (WordAt(t, n, "TABLE")) {
    out.stmtType = w.Is("DROP") ? kStDropTable : w.Is("CREATE") ? kStCreateTable : kStOther;
  } else if (WordAt(t, n, "INDEX")) {
    out.stmtType = w.Is("DROP") ? kStDropIndex : kStCreateIndex;
  } else if (WordAt(t, n, "VIEW")) {
    out.stmtType = w.Is("DROP") ? kStDropView : kStCreateView;
  } else {
    return TakenBy(Fail(err, PosAt(t, n, 0)));
  }
  for (const auto& k : t) {
    if (k.Is("ROWID")) return TakenBy(Fail(err, k.pos));
  }
  if (w.Is("ALTER") && WordAt(t, 1, "TABLE")) {
    if (!AlterTable(sql, t, m, out, err)) return Taken::Failed;
    out.map = {{0, 0}};
    return Taken::Yes;
  }
  if (w.Is("CREATE") && WordAt(t, 1, "TABLE")) {
    out.kind = Kind::CreateTable;
    if (!CreateTable(sql, t, m, 1, out, o, err)) return Taken::Failed;
    out.sql = std::move(o.sql);
    out.map = std::move(o.map);
    return Taken::Yes;
  }
  if (w.Is("DROP") && WordAt(t, 1, "TABLE")) {
    out.kind = Kind::DropTable;
    size_t n2 = 2;
    if (n2 + 2 < t.size() && IsName(t[n2]) && t[n2 + 1].IsPunct(".")) n2 += 2;
    if (n2 >= t.size() || !IsName(t[n2])) return TakenBy(Fail(err, w.pos));
    out.table = NameText(t[n2]);
  }
  em.ddl = true;
  if (w.Is("CREATE") && n > 1) {
    // CREATE [UNIQUE|DISTINCT] [CLUSTER] INDEX: DISTINCT is UNIQUE, CLUSTER has no meaning here.
    em.Add("CREATE", w.pos);
    if (WordAt(t, 1, "UNIQUE") || WordAt(t, 1, "DISTINCT")) em.Add("UNIQUE", t[1].pos);
    if (!em.Run(n, t.size())) return Taken::Failed;
    out.sql = std::move(o.sql);
    out.map = std::move(o.map);
    return Taken::Yes;
  }
  return Taken::No;
}

}  // namespace

namespace {
bool RewriteStatement(std::string_view sql, const RewriteOptions& opt, Rewritten& out, SqlError& err);
}  // namespace

bool Rewrite(std::string_view sql, const RewriteOptions& opt, Rewritten& out, SqlError& err) {
  if (RewriteStatement(sql, opt, out, err)) return true;
  if (err.number == -201 && err.detail.empty()) {
    // The message names the token where the statement went wrong, as the product's does.
    size_t at = std::min(err.offset, sql.size());
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    // A word or a number whole, a quoted text up to a blank, else the one character.
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    size_t end = at;
    if (at < sql.size() && wordChar(sql[at])) {
      while (end < sql.size() && end - at < 64 && wordChar(sql[end])) ++end;
    } else if (at < sql.size() && (sql[at] == '\'' || sql[at] == '"')) {
      while (end < sql.size() && end - at < 64 && !std::isspace(static_cast<unsigned char>(sql[end]))) ++end;
    } else if (at < sql.size()) {
      end = at + 1;
    }
    err.detail = end > at ? std::string(sql.substr(at, end - at)) : std::string("the end of the statement");
  }
  return false;
}

namespace {
bool RewriteStatement(std::string_view sql, const RewriteOptions& opt, Rewritten& out, SqlError& err) {
  out = Rewritten();
  err = SqlError();
  Toks t;
  Error lerr;
  if (!Lex(sql, Options(), t, lerr)) return Fail(err, static_cast<size_t>(std::max(0, lerr.offset)));
  if (t.empty()) return Fail(err, 0);
  std::vector<int> m;
  if (!Match(t, m, err)) return false;
  // A tail after ";" is never run.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].IsPunct(";") && i + 1 < t.size()) return Fail(err, t[i + 1].pos);
  }
  size_t head = 0;
  while (head < t.size() && t[head].IsPunct("(")) ++head;
  if (head >= t.size() || t[head].type != TokType::Word) return Fail(err, t[std::min(head, t.size() - 1)].pos);
  const Token& w = t[head];
  if (Taken face = FaceStatement(t, m, head, opt, out, err); face != Taken::No)
    return face == Taken::Yes;
  RewriteOut o;
  std::string outerText;
  if (w.Is("SELECT") || w.Is("INSERT") || w.Is("UPDATE") || w.Is("DELETE")) {
    if (!OuterPass(sql, t, m, outerText, err)) return false;
  }
  if (!outerText.empty()) {
    // The join is written out; the rest of the rules run over the new text.
    Rewritten again;
    if (!Rewrite(outerText, opt, again, err)) {
      err.offset = std::min(err.offset, sql.size());
      return false;
    }
    again.map = {{0, 0}};
    out = std::move(again);
    return true;
  }
  Emitter em{sql, t, m, o, out, err};
  if (w.Is("SELECT")) {
    out.kind = Kind::Query;
    out.stmtType = kStQuery;
    // The select list of the first member: SELECT [DISTINCT|UNIQUE|ALL] items FROM.
    size_t b = head + 1;
    if (WordAt(t, b, "DISTINCT") || WordAt(t, b, "UNIQUE") || WordAt(t, b, "ALL")) ++b;
    size_t e = b;
    while (e < t.size() && !t[e].Is("FROM")) {
      if (t[e].IsPunct("(")) e = static_cast<size_t>(m[e]);
      ++e;
    }
    DescribeList(t, m, b, e, out);
    // The tables of the first FROM: a name after FROM, a comma or OUTER at its level.
    for (size_t k = e + 1; k < t.size(); ++k) {
      if (t[k].IsPunct("(")) {
        k = static_cast<size_t>(m[k]);
        continue;
      }
      if (t[k].Is("WHERE") || t[k].Is("GROUP") || t[k].Is("ORDER") || t[k].Is("HAVING") || t[k].Is("UNION") ||
          t[k].Is("INTO") || t[k].IsPunct(")")) {
        break;
      }
      const Token& before = t[k - 1];
      if (!IsName(t[k]) || !(before.Is("FROM") || before.IsPunct(",") || before.Is("OUTER"))) continue;
      if (t[k].Is("OUTER")) continue;
      size_t name = k + 2 < t.size() && t[k + 1].IsPunct(".") && IsName(t[k + 2]) ? k + 2 : k;  // owner.table
      out.fromTables.push_back(LowerAscii(NameText(t[name])));
      k = name;
    }
  } else if (w.Is("INSERT") || w.Is("UPDATE") || w.Is("DELETE")) {
    if (head != 0) return Fail(err, w.pos);
    out.kind = w.Is("INSERT") ? Kind::Insert : w.Is("UPDATE") ? Kind::Update : Kind::Delete;
    out.stmtType = w.Is("INSERT") ? kStInsert : w.Is("UPDATE") ? kStUpdate : kStDelete;
  } else if (w.Is("CREATE") || w.Is("DROP") || w.Is("ALTER")) {
    if (head != 0) return Fail(err, w.pos);
    if (Taken ddl = Ddl(sql, t, m, em, o, out, err); ddl != Taken::No) return ddl == Taken::Yes;
  } else {
    return Fail(err, w.pos);
  }
  if (!em.Run(0, t.size())) return false;
  out.sql = std::move(o.sql);
  out.map = std::move(o.map);
  Annotate(t, m, out);
  // A decimal literal SQLite would round is refused, unless it is a value stored into a
  // column, which the runtime stores as that column keeps it (RoundDecimalLiterals).
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].type != TokType::Number || t[i].text.find_first_of(".eE") == std::string_view::npos ||
        SignificantDigits(t[i].text) <= kMaxExactDigits) {
      continue;
    }
    bool stored = false;
    for (const auto& l : out.literalColumns) stored = stored || (t[i].pos >= l.pos && t[i].pos < l.pos + l.len);
    if (!stored) return Fail(err, t[i].pos, -1226);
  }
  return true;
}
}  // namespace

int SignificantDigits(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int first = -1, last = -1, n = 0;
  bool any = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    if (c != '0') {
      if (first < 0) first = n;
      last = n;
    }
    ++n;
  }
  if (!any) return 0;
  return first < 0 ? 1 : last - first + 1;
}

int DecimalToStore(std::string_view number, const IfxType& t, std::string& text, Value& out,
                   bool exact) {
  // Blanks around a number given as text (a right-aligned "%*.*f") are no digits.
  size_t first = number.find_first_not_of(" \t");
  size_t last = number.find_last_not_of(" \t");
  number = first == std::string_view::npos ? std::string_view() : number.substr(first, last - first + 1);
  Value n;
  if (!ParseNumber(number, n)) return 1;
  int p = (t.collength >> 8) & 0xff, scale = t.collength & 0xff;
  if (scale == 255) {
    // A floating decimal keeps p significant digits.
    int digits = SignificantDigits(number);
    if (digits > p || (n.type == ValueType::Real && digits > kMaxExactDigits)) return -1226;
    text = std::string(number);
    out = n;
    return 0;
  }
  if (StoredDecimal(number, p, scale, text, kDecimalTextBounds) != DecimalFit::Fits ||
      !ParseNumber(text, out)) {
    return -1226;
  }
  if (exact) {
    out = Value::Text(text);
    return 0;
  }
  if (out.type == ValueType::Real && SignificantDigits(text) > kMaxExactDigits) return -1226;
  return 0;
}

bool FuzzRewrite(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool immediate : {false, true}) {
    Rewritten r;
    SqlError err;
    RewriteOptions opt;
    opt.immediate = immediate;
    if (Rewrite(text, opt, r, err)) {
      if (SourceOffset(r.map, static_cast<int>(r.sql.size() / 2)) > size) return false;
    } else if (err.number >= 0 || err.offset > size) {
      return false;
    }
  }
  return true;
}

}  // namespace vtr::sim::ifx
