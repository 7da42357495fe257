// tsql_batch.cpp - lexing, splitting and rewriting Transact-SQL batches for SQLite.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <span>

#include "engine/like.h"
#include "engine/root.h"
#include "tds/tds_values.h"
#include "tds/tsql.h"

namespace vtr::sim::tds {

namespace {

const std::vector<Wrap> kNoWraps;

const char* const kStartWords[] = {
    "SELECT",
    "INSERT",
    "UPDATE",
    "DELETE",
    "CREATE",
    "DROP",
    "ALTER",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SAVE",
    "SET",
    "USE",
    "EXEC",
    "EXECUTE",
    "PRINT",
    "GRANT",
    "REVOKE",
    "TRUNCATE",
    // begin a statement, and are refused: the stand-in offers no control flow or variables
    "DECLARE",
    "IF",
    "WHILE",
    "RETURN",
    "RAISERROR",
    "GOTO",
    "WAITFOR",
    "READTEXT",
    "WRITETEXT",
    "UPDATETEXT",
    "DUMP",
    "LOAD",
    "KILL",
    "SHUTDOWN",
    "CHECKPOINT",
    "DBCC",
    "DISK",
    "RECONFIGURE",
};
const char* const kRefusedStarts[] = {"DECLARE", "IF",      "WHILE",      "RETURN",    "RAISERROR",
                                      "GOTO",    "WAITFOR", "READTEXT",   "WRITETEXT", "UPDATETEXT",
                                      "DUMP",    "LOAD",    "KILL",       "SHUTDOWN",  "CHECKPOINT",
                                      "DBCC",    "DISK",    "RECONFIGURE"};

bool StartWord(const Token& t) {
  for (const char* w : kStartWords) {
    if (t.Is(w)) return true;
  }
  return false;
}

bool Refused(const Token& t) {
  for (const char* w : kRefusedStarts) {
    if (t.Is(w)) return true;
  }
  return false;
}

TsqlError Near(int number, const Token* t, int line) {
  TsqlError e;
  e.number = number;
  e.line = line;
  std::string what = t ? std::string(t->text.substr(0, 60)) : std::string();
  if (number == 156) {
    e.text = "Incorrect syntax near the keyword '" + what + "'.";
  } else {
    e.text = "Incorrect syntax near '" + what + "'.";
  }
  return e;
}

int LineAt(std::string_view s, size_t pos) {
  return 1 + static_cast<int>(std::count(
                 s.begin(), s.begin() + static_cast<long>(std::min(pos, s.size())), '\n'));
}

// Does tok (at depth 0) go on the current statement rather than begin a new one?
struct SplitState {
  Kind kind = Kind::Select;
  bool sawSet = false;   // UPDATE's own SET
  bool sawBody = false;  // INSERT's VALUES or SELECT
  bool sawOn = false;    // GRANT's ON: its privilege words are behind it
};

bool Continues(const SplitState& st, const Token& prev, const Token& t) {
  if (st.kind == Kind::Grant || st.kind == Kind::Revoke) {
    return !st.sawOn && (t.Is("SELECT") || t.Is("INSERT") || t.Is("UPDATE") || t.Is("DELETE"));
  }
  if (t.Is("SELECT")) {
    if (prev.Is("UNION") || prev.Is("ALL") || prev.Is("EXCEPT") || prev.Is("INTERSECT"))
      return true;
    if (st.kind == Kind::Insert && !st.sawBody) return true;
    if (st.kind == Kind::CreateView && prev.Is("AS")) return true;
    return false;
  }
  if (t.Is("SET")) return st.kind == Kind::Update && !st.sawSet;
  if (t.Is("DROP")) return st.kind == Kind::Alter;
  return false;
}

// The statements named by their first word alone.
struct FirstWord {
  const char* word;
  Kind kind;
};
constexpr FirstWord kFirstWords[] = {
    {"SELECT", Kind::Select}, {"INSERT", Kind::Insert},     {"UPDATE", Kind::Update},
    {"DELETE", Kind::Delete}, {"DROP", Kind::Drop},         {"ALTER", Kind::Alter},
    {"COMMIT", Kind::Commit}, {"ROLLBACK", Kind::Rollback}, {"SAVE", Kind::Save},
    {"SET", Kind::Set},       {"USE", Kind::Use},           {"EXEC", Kind::Exec},
    {"EXECUTE", Kind::Exec},  {"PRINT", Kind::Print},       {"GRANT", Kind::Grant},
    {"REVOKE", Kind::Revoke}, {"TRUNCATE", Kind::Truncate},
};

bool Classify(std::span<const Token> toks, bool first, Kind& kind, TsqlError& err, int line) {
  const Token& t = toks[0];
  auto second = [&](const char* w) { return toks.size() > 1 && toks[1].Is(w); };
  for (const FirstWord& w : kFirstWords) {
    if (t.Is(w.word)) {
      kind = w.kind;
      return true;
    }
  }
  if (t.Is("CREATE")) {
    size_t k = 1;
    while (k < toks.size() &&
           (toks[k].Is("UNIQUE") || toks[k].Is("CLUSTERED") || toks[k].Is("NONCLUSTERED")))
      ++k;
    if (k < toks.size() && toks[k].Is("TABLE"))
      kind = Kind::CreateTable;
    else if (k < toks.size() && toks[k].Is("INDEX"))
      kind = Kind::CreateIndex;
    else if (k < toks.size() && toks[k].Is("VIEW"))
      kind = Kind::CreateView;
    else {
      err = Near(156, k < toks.size() ? &toks[k] : &t, line);
      return false;
    }
  } else if (t.Is("BEGIN")) {
    if (!second("TRAN") && !second("TRANSACTION")) {
      err = Near(156, &t, line);
      return false;
    }
    kind = Kind::Begin;
  } else if (first && (t.type == TokType::Word || t.type == TokType::QuotedName) && !Refused(t) &&
             t.text[0] != '@') {
    kind = Kind::Exec;  // the first statement of a batch may leave out EXECUTE
  } else {
    err = Near(Refused(t) ? 156 : 102, &t, line);
    return false;
  }
  return true;
}

std::string HexBlob(std::string_view t) {
  std::string h(t.substr(2));
  if (h.size() % 2) h.insert(h.begin(), '0');
  return "X'" + h + "'";
}

bool Comparison(const Token& t) {
  return t.type == TokType::Punct &&
         (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" ||
          t.text == "<=" || t.text == ">=");
}

// Functions whose first argument is a date part word, written as a string for the SA_ form.
bool DatePartFunction(const Token& t) {
  return t.Is("DATEPART") || t.Is("DATENAME") || t.Is("DATEADD") || t.Is("DATEDIFF");
}

struct FnMap {
  const char* tsql;
  const char* sqlite;
};
const FnMap kFunctions[] = {
    {"GETDATE", "SA_GETDATE"},
    {"DB_NAME", "SA_DB_NAME"},
    {"USER_NAME", "SA_USER_NAME"},
    {"SUSER_NAME", "SA_USER_NAME"},
    {"INDEX_COL", "SA_INDEX_COL"},
    {"ISNULL", "IFNULL"},
    {"LEN", "SA_LEN"},
    {"CHAR_LENGTH", "LENGTH"},
    {"DATALENGTH", "SA_DATALENGTH"},
    {"CHARINDEX", "SA_CHARINDEX"},
    {"REPLICATE", "SA_REPLICATE"},
    {"SPACE", "SA_SPACE"},
    {"STUFF", "SA_STUFF"},
    {"RIGHT", "SA_RIGHT"},
    {"LEFT", "SA_LEFT"},
    {"DATEPART", "SA_DATEPART"},
    {"DATENAME", "SA_DATENAME"},
    {"DATEADD", "SA_DATEADD"},
    {"DATEDIFF", "SA_DATEDIFF"},
    {"CONVERT", "SA_CONVERT"},
    {"SUBSTRB", "SUBSTRING"},
    {"SQUARE", "SA_SQUARE"},
    {"ASCII", "UNICODE"},
    {"LOG", "LN"},
};

const char* MapFunction(const Token& t) {
  for (const auto& f : kFunctions) {
    if (t.Is(f.tsql)) return f.sqlite;
  }
  return nullptr;
}

// The output of one statement's tokens [b, e), with collations where the query compares.
// A binary "+" at token at, its left operand from token left, its right operand up to right.
struct Plus {
  size_t at, left, right;
  char op = '+';  // '+' (SA_PLUS), or '-' and '*' (SA_CALC: exact decimal arithmetic)
};

bool OperandEnd(const Token& t) {
  if (t.type == TokType::Number || t.type == TokType::String || t.type == TokType::QuotedName)
    return true;
  if (t.IsPunct(")")) return true;
  if (t.type != TokType::Word) return false;
  static const char* const keywords[] = {
      "SELECT", "WHERE", "AND",      "OR",      "NOT",    "THEN",   "ELSE",  "WHEN", "CASE",
      "IS",     "IN",    "LIKE",     "BETWEEN", "SET",    "VALUES", "ON",    "BY",   "AS",
      "HAVING", "FROM",  "DISTINCT", "ALL",     "RETURN", "PRINT",  "EXISTS"};
  for (const char* k : keywords) {
    if (t.Is(k)) return false;
  }
  return true;
}

// The start of the operand unit that ends at token i (a name, a call, a parenthesised group).
size_t UnitStart(const std::vector<Token>& t, size_t b, size_t i) {
  if (t[i].IsPunct(")")) {
    int depth = 0;
    size_t j = i;
    for (;; --j) {
      if (t[j].IsPunct(")")) ++depth;
      if (t[j].IsPunct("(") && --depth == 0) break;
      if (j == b) return b;
    }
    if (j > b && t[j - 1].type == TokType::Word && OperandEnd(t[j - 1])) --j;  // a function call
    i = j;
  }
  while (i >= b + 2 && t[i - 1].IsPunct(".") &&
         (t[i - 2].type == TokType::Word || t[i - 2].type == TokType::QuotedName))
    i -= 2;
  return i;
}

// The end of the operand unit that starts at token i.
size_t UnitEnd(const std::vector<Token>& t, size_t i, size_t e) {
  while (i + 1 < e && (t[i].IsPunct("-") || t[i].IsPunct("+") || t[i].IsPunct("~"))) ++i;  // signs
  if (i + 1 < e && t[i].type == TokType::Word && t[i + 1].IsPunct("(")) ++i;
  if (t[i].IsPunct("(")) {
    int depth = 0;
    for (; i < e; ++i) {
      if (t[i].IsPunct("(")) ++depth;
      if (t[i].IsPunct(")") && --depth == 0) break;
    }
    return std::min(i, e - 1);
  }
  while (i + 2 < e && t[i + 1].IsPunct(".") &&
         (t[i + 2].type == TokType::Word || t[i + 2].type == TokType::QuotedName))
    i += 2;
  return i;
}

bool Multiplicative(const Token& t) {
  return t.IsPunct("*") || t.IsPunct("/") || t.IsPunct("%");
}

// Every binary "+" of tokens [b, e) with its operands: the left one takes in the chain of
// "+", "-", "*", "/" and "%" before it (left to right), the right one the "*", "/", "%" after it.
// With exact, also every binary "-" (as "+") and "*" (its left operand the chain of "*", "/"
// and "%" before it, its right one the unit after it).
std::vector<Plus> Pluses(const std::vector<Token>& t, size_t b, size_t e, bool exact) {
  std::vector<Plus> out;
  for (size_t i = b + 1; i + 1 < e; ++i) {
    char op = t[i].IsPunct("+") ? '+' : !exact ? 0 : t[i].IsPunct("-") ? '-' : t[i].IsPunct("*") ? '*' : 0;
    if (!op || !OperandEnd(t[i - 1])) continue;
    size_t l = UnitStart(t, b, i - 1);
    while (l >= b + 2 &&
           (Multiplicative(t[l - 1]) ||
            (op != '*' && (t[l - 1].IsPunct("+") || t[l - 1].IsPunct("-")))) &&
           OperandEnd(t[l - 2])) {
      l = UnitStart(t, b, l - 2);
    }
    // a sign in front belongs to the operand: -a + 2 is (-a) + 2
    while (l > b && (t[l - 1].IsPunct("-") || t[l - 1].IsPunct("+") || t[l - 1].IsPunct("~")) &&
           (l - 1 == b || !OperandEnd(t[l - 2]))) {
      --l;
    }
    size_t r = UnitEnd(t, i + 1, e);
    while (op != '*' && r + 2 < e && Multiplicative(t[r + 1])) r = UnitEnd(t, r + 2, e);
    out.push_back({i, l, r, op});
  }
  return out;
}

// The column token of a select item [b, e) that is MIN or MAX (or, with sum, SUM) of a column
// alone ("max(n)", "min(t.n) AS low", "sum(n)"); 0 for any other item.
size_t ExtremeColumn(const std::vector<Token>& t, size_t b, size_t e, bool sum = false) {
  auto named = [&](size_t k) {
    return k < e && (t[k].type == TokType::Word || t[k].type == TokType::QuotedName);
  };
  if (e < b + 4 || !(t[b].Is("MIN") || t[b].Is("MAX") || (sum && t[b].Is("SUM"))) ||
      !t[b + 1].IsPunct("("))
    return 0;
  size_t col = b + 2;
  if (named(col) && col + 2 < e && t[col + 1].IsPunct(".") && named(col + 2)) col += 2;
  if (!named(col) || col + 1 >= e || !t[col + 1].IsPunct(")")) return 0;
  const size_t rest = e - (col + 2);
  const bool alias = rest == 0 || (rest == 1 && named(col + 2)) ||
                     (rest == 2 && t[col + 2].Is("AS") && named(col + 3));
  return alias ? col : 0;
}

class Writer {
 public:
  Writer(const Piece& p, const Dialect& d, const std::vector<Wrap>& wraps, bool collate,
         const ScaledColumns* scaled = nullptr, const DateColumns* dates = nullptr)
      : p_(p), d_(d), wraps_(wraps), collate_(collate), scaled_(scaled), dates_(dates) {}

  // Writes tokens [b, e) as SQLite text: each token through its case (PieceOf), with the
  // calls that exact arithmetic, stored values and date operands put around it.
  bool Emit(size_t b, size_t e, std::string& out, TsqlError& err) {
    Walk w = Begin(b, e);
    for (size_t i = b; i < e; ++i) {
      if (OpenWraps(i, out)) continue;
      for (auto it = w.plus.rbegin(); it != w.plus.rend(); ++it) {
        if (it->left == i) out += it->op == '+' ? " SA_PLUS(" : " SA_CALC(";
      }
      if (OpenNegation(w, i, out)) continue;
      OpenUnscale(w, i, out);
      if (size_t skip = OwnerQualifier(p_.toks, i, e)) {
        i += skip - 1;  // the owner dbo (and a database before it) names no SQLite schema
        continue;
      }
      const Token& k = p_.toks[i];
      std::string piece;
      const Step step = PieceOf(w, i, out, piece, err);
      if (step == Step::Fail) return false;
      if (step == Step::Next) continue;
      out += " " + piece;
      Close(w, k, i, out);
    }
    return true;
  }

 private:
  // The state of one walk of Emit over tokens [b, e).
  struct Walk {
    size_t b = 0, e = 0;
    bool exact = false;  // "-" and "*" are done exactly too
    std::vector<Plus> plus;
    std::vector<bool> bare;    // tokens of the select items that are a column alone
    std::set<size_t> negated;  // last tokens of the values a sign negates
    size_t unscaleAt = SIZE_MAX;  // the last token of the scaled value being read
    int unscale = 0;
  };
  // What is left after a token's case: its piece to write, nothing (the case wrote it), or
  // the error set.
  enum class Step { Piece, Next, Fail };

  Walk Begin(size_t b, size_t e) {
    const auto& t = p_.toks;
    Walk w;
    w.b = b;
    w.e = e;
    // A statement that reads a money or numeric column does its "-" and "*" exactly too.
    for (size_t i = b; scaled_ && i < e && !w.exact; ++i) {
      size_t last;
      int sc;
      w.exact = ScaledAt(t, i, e, last, sc);
    }
    w.plus = Pluses(t, b, e, w.exact);
    // In INSERT ... SELECT every item is stored through its column's type, so none is bare.
    w.bare = p_.kind == Kind::Insert ? std::vector<bool>(e, false) : BareItems(t, b, e);
    bodyStart_ = b;
    if (p_.kind == Kind::Insert) {
      // the target's column list names columns, it reads none
      bodyStart_ = e;
      for (size_t i = b; i < e; ++i) {
        if (t[i].Is("VALUES") || t[i].Is("SELECT")) {
          bodyStart_ = i;
          break;
        }
      }
    }
    DateOperands(t, b, e);
    return w;
  }
  // Opens the stored values that begin at i; true when one is a number alone, written whole
  // (i is then its last token).
  bool OpenWraps(size_t& i, std::string& out) {
    const auto& t = p_.toks;
    for (const auto& w : wraps_) {
      if (w.first != i) continue;
      out += " SA_STORE(" + QuoteString(w.decl) + ",";
      // A number alone goes in as its text: SQLite would read it as a double first.
      bool sign = w.last == i + 1 && (t[i].IsPunct("-") || t[i].IsPunct("+"));
      const Token& n = t[w.last];
      if ((w.last == i || sign) && n.type == TokType::Number &&
          !(n.text.size() > 1 && (n.text[1] == 'x' || n.text[1] == 'X'))) {
        out += " " + QuoteString((sign && t[i].IsPunct("-") ? "-" : "") + std::string(n.text)) + ")";
        i = w.last;
        return true;
      }
    }
    return false;
  }
  // A sign before a money or numeric value or a decimal literal keeps it exact: true when
  // i is such a sign (written as the start of the subtraction from 0).
  bool OpenNegation(Walk& w, size_t i, std::string& out) const {
    const auto& t = p_.toks;
    if (!w.exact || !t[i].IsPunct("-") || i + 1 >= w.e || (i != w.b && OperandEnd(t[i - 1])))
      return false;
    size_t last = i + 1;
    int sc;
    std::string lit;
    if ((t[i + 1].type == TokType::Number && DecimalLiteral(t[i + 1].text, lit)) ||
        ScaledAt(t, i + 1, w.e, last, sc)) {
      out += " SA_CALC( 0 ,";
      w.negated.insert(last);
      return true;
    }
    return false;
  }
  // A scaled column read at i (not a bare select item) is read through SA_UNSCALE.
  void OpenUnscale(Walk& w, size_t i, std::string& out) const {
    if (!scaled_ || w.unscaleAt != SIZE_MAX || w.bare[i]) return;
    size_t last = i;
    int sc = -1;
    if (ScaledAt(p_.toks, i, w.e, last, sc)) {
      out += " SA_UNSCALE(";
      w.unscaleAt = last;
      w.unscale = sc;
    }
  }
  // The piece of token i, one case per kind of token; a case that reads more tokens leaves
  // i at the last of them.
  Step PieceOf(Walk& w, size_t& i, std::string& out, std::string& piece, TsqlError& err) {
    const auto& t = p_.toks;
    const size_t e = w.e;
    const Token& k = t[i];
    size_t sumLast = 0;
    int sumScale = 0;
    if (k.type == TokType::QuotedName) {
      piece = QuoteName(Ident(k));
    } else if (dateOps_.count(i)) {
      piece = DateOperand(k, dateOps_[i]);
    } else if (k.type == TokType::String) {
      piece = QuoteString(StringValue(k));
    } else if (k.type == TokType::Number && k.text.size() >= 2 &&
               (k.text[1] == 'x' || k.text[1] == 'X')) {
      piece = HexBlob(k.text);
    } else if (k.type == TokType::Marker) {
      if (!d_.markers || k.text != "?") {
        err = Near(102, &k, p_.line);
        return Step::Fail;
      }
      size_t n = 1;
      for (size_t m = 0; m < i; ++m) n += t[m].type == TokType::Marker;
      piece = "?" + std::to_string(n);
      // Compared with a money or numeric column (read as its value), a parameter is compared
      // as a number: the text of one converted, one that is none refused.
      if (ComparedWithScaled(w, i)) piece = "SA_CONVERT('FLOAT', " + piece + ")";
    } else if (k.type == TokType::Word && k.text.size() > 2 && k.text[0] == '@' &&
               k.text[1] == '@') {
      piece = "SA_GLOBAL(" + QuoteString(UpperAscii(k.text.substr(2))) + ")";
    } else if (k.type == TokType::Word && k.text[0] == '@') {
      piece = std::string(k.text);  // a procedure parameter: SQLite's own @name marker
    } else if (k.type == TokType::Word && i + 1 < e && t[i + 1].IsPunct("(") && MapFunction(k)) {
      piece = MapFunction(k);
      if ((DatePartFunction(k) || k.Is("CONVERT")) && i + 2 < e)
        return PartArgument(i, e, piece, out, err);
    } else if (w.exact && k.type == TokType::Number && DecimalLiteral(k.text, piece)) {
      // a literal with a fraction is a decimal: exact in the arithmetic after it
    } else if (w.exact && k.Is("SUM") && i + 3 < e && t[i + 1].IsPunct("(") &&
               ScaledAt(t, i + 2, e, sumLast, sumScale) && sumLast + 1 < e &&
               t[sumLast + 1].IsPunct(")")) {
      // the sum of the stored scaled integers is exact; its value is read after it
      piece = "SA_UNSCALE( SUM (";
      for (size_t m = i + 2; m <= sumLast; ++m) {
        piece += " " + (t[m].type == TokType::QuotedName ? QuoteName(Ident(t[m]))
                                                         : std::string(t[m].text));
      }
      piece += " ) , " + std::to_string(sumScale) + ")";
      i = sumLast + 1;
    } else if (std::any_of(w.plus.begin(), w.plus.end(), [&](const Plus& x) { return x.at == i; })) {
      piece = ",";
    } else {
      piece = std::string(k.text);
    }
    return Step::Piece;
  }
  // True when the marker at i is one side of a comparison whose other side is a scaled
  // column ([q.]col = ?, ? = [q.]col).
  bool ComparedWithScaled(const Walk& w, size_t i) const {
    const auto& t = p_.toks;
    if (!scaled_) return false;
    size_t last;
    int sc;
    if (i >= w.b + 2 && Comparison(t[i - 1])) {
      size_t start = i - 2;
      if (start >= w.b + 2 && t[start - 1].IsPunct(".")) start -= 2;
      if (ScaledAt(t, start, w.e, last, sc) && last == i - 2) return true;
    }
    return i + 2 < w.e && Comparison(t[i + 1]) && ScaledAt(t, i + 2, w.e, last, sc);
  }
  // A date-part function or CONVERT at i: the part word (or the type with its length)
  // becomes a string argument of fn; i is left at the last token read.
  Step PartArgument(size_t& i, size_t e, const std::string& fn, std::string& out,
                    TsqlError& err) const {
    const auto& t = p_.toks;
    const Token& k = t[i];
    out += " " + fn + "(";
    size_t j = i + 2;
    if (t[j].type != TokType::Word && t[j].type != TokType::QuotedName) {
      err = Near(102, &t[j], p_.line);
      return Step::Fail;
    }
    std::string word = NameOf(t[j]);
    ++j;
    if (k.Is("CONVERT") && j + 2 < e && t[j].IsPunct("(")) {
      word += "(";
      ++j;
      while (j < e && !t[j].IsPunct(")")) word += std::string(t[j++].text);
      if (j >= e) {
        err = Near(102, &t[e - 1], p_.line);
        return Step::Fail;
      }
      word += ")";
      ++j;
    } else if (k.Is("CONVERT") && j < e && t[j].Is("PRECISION") && word == "DOUBLE") {
      word = "FLOAT";
      ++j;
    }
    out += QuoteString(word);
    i = j - 1;
    return Step::Next;
  }
  // What closes after the piece of token k (its last token i): the scaled read, the
  // negation, the sums and calculations, the stored values, and the collation of a
  // compared value.
  void Close(Walk& w, const Token& k, size_t i, std::string& out) {
    const auto& t = p_.toks;
    const size_t b = w.b, e = w.e;
    if (w.unscaleAt == i) {
      out += ", " + std::to_string(w.unscale) + ")";
      w.unscaleAt = SIZE_MAX;
    }
    if (w.negated.count(i)) out += ", '-')";
    for (const auto& x : w.plus) {
      if (x.right == i) out += x.op == '+' ? ")" : std::string(", '") + x.op + "')";
    }
    CloseWraps(i, out);
    bool plusNext = i + 1 < e && std::any_of(w.plus.begin(), w.plus.end(),
                                             [&](const Plus& x) { return x.at == i + 1; });
    // A marker compares as a literal does: "c = ?" with 'abc' finds the char(5) 'abc  '.
    if (collate_ && i > b && Comparison(t[i - 1]) &&
        (Primary(k) || k.type == TokType::Marker) && !plusNext &&
        !noCollate_.count(i) && !Assignment(t, b, i - 1) &&
        !(i + 1 < e &&
          (t[i + 1].IsPunct("(") || t[i + 1].IsPunct(".") || t[i + 1].IsPunct("-") ||
           t[i + 1].IsPunct("*") || t[i + 1].IsPunct("/") || t[i + 1].IsPunct("%")))) {
      out += d_.caseInsensitive ? std::string(" COLLATE ") + kRtrimNocase : " COLLATE RTRIM";
    }
  }
  // The tokens of "dbo." before a name, or of "db.dbo." before a system table's name (the
  // system tables are the connection's own, whatever database is named); 0 for any other.
  static size_t OwnerQualifier(const std::vector<Token>& t, size_t i, size_t e) {
    auto named = [&](size_t k) {
      return k < e && (t[k].type == TokType::Word || t[k].type == TokType::QuotedName);
    };
    auto dbo = [&](size_t k) { return named(k) && UpperAscii(Ident(t[k])) == "DBO"; };
    if (!named(i) || (i > 0 && t[i - 1].IsPunct("."))) return 0;
    if (dbo(i) && i + 2 < e && t[i + 1].IsPunct(".") && named(i + 2)) return 2;
    if (i + 4 < e && t[i + 1].IsPunct(".") && dbo(i + 2) && t[i + 3].IsPunct(".") &&
        named(i + 4) && SystemTable(Ident(t[i + 4])))
      return 4;
    return 0;
  }
  // A decimal literal (digits "." digits, at most 18 after the point) as SA_UNSCALE of its
  // scaled integer, so that no double rounds it before the arithmetic.
  static bool DecimalLiteral(std::string_view n, std::string& piece) {
    size_t dot = n.find('.');
    if (dot == std::string_view::npos || n.find_first_not_of("0123456789.") != n.npos) return false;
    int scale = static_cast<int>(n.size() - dot - 1);
    int64_t v;
    if (scale < 1 || scale > 18 || !ScaledFromText(n, scale, false, v)) return false;
    piece = "SA_UNSCALE(" + std::to_string(v) + ", " + std::to_string(scale) + ")";
    return true;
  }
  static bool Arithmetic(const Token& k) {
    return k.IsPunct("+") || k.IsPunct("-") || k.IsPunct(".") || Multiplicative(k);
  }
  // UPDATE's "SET [q.]col =" (and ", [q.]col ="): an assignment, not a comparison.
  bool Assignment(const std::vector<Token>& t, size_t b, size_t eq) const {
    if (p_.kind != Kind::Update || !t[eq].IsPunct("=")) return false;
    size_t n = eq >= b + 4 && t[eq - 2].IsPunct(".") ? eq - 3 : eq - 1;
    return n > b && (t[n - 1].Is("SET") || t[n - 1].IsPunct(","));
  }
  // Finds the strings and parameters of [b, e) compared with a datetime column (dateOps_,
  // with the column's type) and the tokens whose comparison collation they make unneeded.
  void DateOperands(const std::vector<Token>& t, size_t b, size_t e) {
    dateOps_.clear();
    noCollate_.clear();
    if (!dates_ || dates_->empty()) return;
    auto alone = [&](size_t i) {  // a string or a parameter that is a whole operand
      if (i < b || i >= e) return false;
      const Token& k = t[i];
      bool param = k.type == TokType::Word && k.text.size() > 1 && k.text[0] == '@' &&
                   k.text[1] != '@';
      if (k.type != TokType::String && !param) return false;
      return !(i > b && Arithmetic(t[i - 1])) && !(i + 1 < e && Arithmetic(t[i + 1]));
    };
    for (size_t i = b; i < e; ++i) {
      const Token& k = t[i];
      if (k.type != TokType::Word && k.type != TokType::QuotedName) continue;
      if (k.type == TokType::Word && k.text[0] == '@') continue;
      if ((i > b && Arithmetic(t[i - 1])) || i < bodyStart_) continue;
      size_t last = i;
      if (i + 2 < e && t[i + 1].IsPunct(".") &&
          (t[i + 2].type == TokType::Word || t[i + 2].type == TokType::QuotedName)) {
        last = i + 2;
      }
      auto it = dates_->find(UpperAscii(Ident(t[last])));
      if (it == dates_->end() || (last + 1 < e && (Arithmetic(t[last + 1]) ||
                                                   t[last + 1].IsPunct("(")))) {
        i = last;
        continue;
      }
      const std::string& decl = it->second;
      if (i >= b + 2 && Comparison(t[i - 1]) && alone(i - 2) && !Assignment(t, b, i - 1)) {
        dateOps_[i - 2] = decl;
        noCollate_.insert(last);
      }
      size_t j = last + 1;
      if (j < e && Comparison(t[j]) && alone(j + 1) && !Assignment(t, b, j)) {
        dateOps_[j + 1] = decl;
        noCollate_.insert(j + 1);
      }
      if (j < e && t[j].Is("NOT")) ++j;
      if (j + 3 < e && t[j].Is("BETWEEN") && alone(j + 1) && t[j + 2].Is("AND") && alone(j + 3)) {
        dateOps_[j + 1] = dateOps_[j + 3] = decl;
      }
      if (j + 1 < e && t[j].Is("IN") && t[j + 1].IsPunct("(")) {
        for (size_t m = j + 2; m < e && !t[m].IsPunct(")"); m += 2) {
          if (alone(m)) dateOps_[m] = decl;
          if (m + 1 >= e || !(t[m + 1].IsPunct(",") || t[m + 1].IsPunct(")"))) break;
        }
      }
      i = last;
    }
  }
  // A string in the column type's stored spelling (one that does not convert is converted at
  // run time, where it answers the conversion error); a parameter converted at run time.
  static std::string DateOperand(const Token& k, const std::string& decl) {
    if (k.type == TokType::String) {
      TdsType ty;
      Value v;
      if (TypeFromDecl(decl, ty) && StoreValue(ty, Value::Text(StringValue(k)), v) == 0 &&
          v.type == ValueType::Text) {
        return QuoteString(v.s);
      }
      return "SA_CONVERT(" + QuoteString(decl) + ", " + QuoteString(StringValue(k)) + ")";
    }
    return "SA_CONVERT(" + QuoteString(decl) + ", " + std::string(k.text) + ")";
  }
  void CloseWraps(size_t i, std::string& out) {
    for (const auto& w : wraps_) {
      if (w.last == i) out += ")";
    }
  }
  // A name at i that names a table (after FROM, JOIN, UPDATE or INTO, or after a "," of a
  // FROM list) or an alias (after AS, or after a table's name).
  static bool TableOrAliasAt(const std::vector<Token>& t, size_t i) {
    if (i == 0) return false;
    const Token& p = t[i - 1];
    if (TableAt(t, i) || p.Is("AS")) return true;
    return (p.type == TokType::Word || p.type == TokType::QuotedName) && TableAt(t, i - 1);
  }
  static bool TableAt(const std::vector<Token>& t, size_t i) {
    if (i == 0) return false;
    const Token& p = t[i - 1];
    if (p.Is("FROM") || p.Is("JOIN") || p.Is("UPDATE") || p.Is("INTO")) return true;
    if (!p.IsPunct(",")) return false;
    int depth = 0;  // a "," of a FROM list: FROM is the last clause word before it
    for (size_t k = i - 1; k-- > 0;) {
      if (t[k].IsPunct(")")) {
        ++depth;
      } else if (t[k].IsPunct("(")) {
        if (depth-- == 0) return false;
      } else if (depth == 0 && t[k].type == TokType::Word) {
        if (t[k].Is("FROM")) return true;
        if (t[k].Is("SELECT") || t[k].Is("WHERE") || t[k].Is("ON") || t[k].Is("SET") ||
            t[k].Is("VALUES") || t[k].Is("GROUP") || t[k].Is("ORDER") || t[k].Is("HAVING"))
          return false;
      }
    }
    return false;
  }
  // A column reference at i (name, or qualifier "." name) of a scaled column, not one that
  // is assigned (UPDATE's SET target) and not a call.
  bool ScaledAt(const std::vector<Token>& t, size_t i, size_t e, size_t& last, int& scale) const {
    const Token& k = t[i];
    if (k.type != TokType::Word && k.type != TokType::QuotedName) return false;
    if (k.type == TokType::Word && k.text[0] == '@') return false;
    if (i < bodyStart_) return false;
    if (i > 0 && t[i - 1].IsPunct(".")) return false;  // the qualifier began it
    if (TableOrAliasAt(t, i)) return false;              // a table of that name is no column
    last = i;
    if (i + 2 < e && t[i + 1].IsPunct(".") &&
        (t[i + 2].type == TokType::Word || t[i + 2].type == TokType::QuotedName)) {
      last = i + 2;
    }
    if (last + 1 < e && t[last + 1].IsPunct("(")) return false;
    if (last + 1 < e && t[last + 1].IsPunct("=") && i > 0 &&
        (t[i - 1].Is("SET") || t[i - 1].IsPunct(","))) {
      return false;
    }
    auto it = scaled_->find(UpperAscii(Ident(t[last])));
    if (it == scaled_->end()) return false;
    scale = it->second;
    return true;
  }
  // Tokens of the top-level select items that are a column alone ([q.]name [[AS] alias]).
  static std::vector<bool> BareItems(const std::vector<Token>& t, size_t b, size_t e) {
    std::vector<bool> bare(e, false);
    int depth = 0;
    bool inList = false;
    size_t start = 0;
    auto close = [&](size_t end) {
      size_t n = end - start;
      auto named = [&](size_t k) {
        return t[k].type == TokType::Word || t[k].type == TokType::QuotedName;
      };
      bool col1 = n >= 1 && named(start);
      bool col3 = n >= 3 && named(start) && t[start + 1].IsPunct(".") && named(start + 2);
      size_t colLen = col3 ? 3 : col1 ? 1 : 0;
      size_t rest = n - colLen;
      bool alias = rest == 0 || (rest == 1 && named(start + colLen)) ||
                   (rest == 2 && t[start + colLen].Is("AS") && named(start + colLen + 1));
      if (colLen && alias) {
        for (size_t k = start; k < start + colLen; ++k) bare[k] = true;
      }
      // MIN or MAX of a column alone reads its stored form too: it has the column's type.
      if (size_t col = ExtremeColumn(t, start, end)) {
        for (size_t k = start + 2; k <= col; ++k) bare[k] = true;
      }
    };
    for (size_t i = b; i < e; ++i) {
      if (t[i].IsPunct("(")) ++depth;
      if (t[i].IsPunct(")")) --depth;
      if (depth != 0) continue;
      if (t[i].Is("SELECT")) {
        inList = true;
        start = i + 1;
        while (start < e && (t[start].Is("DISTINCT") || t[start].Is("ALL"))) ++start;
        i = start - 1;
        continue;
      }
      if (!inList) continue;
      if (t[i].IsPunct(",") || t[i].Is("FROM")) {
        close(i);
        start = i + 1;
        if (t[i].Is("FROM")) inList = false;
      }
    }
    if (inList) close(e);
    return bare;
  }
  // A value that a collation may follow (CASE begins an expression: one after it is no syntax).
  static bool Primary(const Token& k) {
    return k.type == TokType::String || (k.type == TokType::Word && !k.Is("CASE")) ||
           k.type == TokType::QuotedName || k.type == TokType::Number;
  }
  const Piece& p_;
  const Dialect& d_;
  const std::vector<Wrap>& wraps_;
  bool collate_;
  const ScaledColumns* scaled_;
  const DateColumns* dates_;
  std::map<size_t, std::string> dateOps_;
  std::set<size_t> noCollate_;
  size_t bodyStart_ = 0;
};

struct TypeRule {
  std::string decl;
  std::string check;  // with %s for the column name
  int number = 0;
};

// The stored declared type and its CHECK for a Transact-SQL column type.
bool ColumnType(const std::string& type, int a, int b, bool sized, TypeRule& r) {
  std::string c = "%s";
  // typeof() of NULL is 'null': a NULL passes every CHECK (NOT NULL is its own rule)
  auto typed = [&](const char* types) { return "typeof(" + c + ") IN (" + types + ", 'null')"; };
  if (type == "INT" || type == "INTEGER" || type == "SMALLINT" || type == "TINYINT") {
    const char* lo = type == "SMALLINT" ? "-32768" : type == "TINYINT" ? "0" : "-2147483648";
    const char* hi = type == "SMALLINT" ? "32767" : type == "TINYINT" ? "255" : "2147483647";
    r.decl = type == "INTEGER" ? "INT" : type;
    r.check = typed("'integer'") + " AND " + c + " BETWEEN " + lo + " AND " + hi;
    r.number = type == "INT" || type == "INTEGER" ? 8115 : 220;
  } else if (type == "BIT") {
    r.decl = "BIT";
    r.check = c + " IN (0, 1)";
    r.number = 8114;
  } else if (type == "CHAR" || type == "VARCHAR" || type == "SYSNAME") {
    int n = type == "SYSNAME" ? 30 : sized ? a : 1;
    if (n < 1 || n > 255) return false;
    r.decl = (type == "CHAR" ? "CHAR(" : "VARCHAR(") + std::to_string(n) + ")";
    r.check = typed("'text'") + " AND length(" + c + ") <= " + std::to_string(n);
    r.number = 8152;
  } else if (type == "BINARY" || type == "VARBINARY") {
    int n = sized ? a : 1;
    if (n < 1 || n > 255) return false;
    r.decl = type + "(" + std::to_string(n) + ")";
    r.check = typed("'blob'") + " AND length(" + c + ") <= " + std::to_string(n);
    r.number = 8152;
  } else if (type == "TEXT") {
    r.decl = "TEXT";
    r.check = typed("'text'");
    r.number = 8114;
  } else if (type == "IMAGE") {
    r.decl = "IMAGE";
    r.check = typed("'blob'");
    r.number = 257;
  } else if (type == "MONEY") {
    r.decl = "MONEY";
    r.check = typed("'integer'");
    r.number = 8114;
  } else if (type == "SMALLMONEY") {
    r.decl = "SMALLMONEY";
    r.check = typed("'integer'") + " AND " + c + " BETWEEN -2147483648 AND 2147483647";
    r.number = 8115;
  } else if (type == "NUMERIC" || type == "DECIMAL" || type == "DEC") {
    int p = sized ? a : 18, s = b >= 0 ? b : 0;
    if (p < 1 || p > 38 || s < 0 || s > p) return false;
    std::string base = type == "NUMERIC" ? "NUMERIC" : "DECIMAL";
    if (p <= 18) {
      r.decl = base + "(" + std::to_string(p) + "," + std::to_string(s) + ")";
      std::string lim = "1" + std::string(static_cast<size_t>(p), '0');
      r.check = typed("'integer'") + " AND abs(" + c + ") < " + lim;
    } else {
      // Above 18 digits the canonical text; the _TEXT name gives the column text affinity.
      r.decl = base + "_TEXT(" + std::to_string(p) + "," + std::to_string(s) + ")";
      r.check = typed("'text'");
    }
    r.number = 8115;
  } else if (type == "DATETIME" || type == "SMALLDATETIME") {
    r.decl = type;
    r.check = typed("'text'");
    r.number = 241;
  } else if (type == "FLOAT" || type == "REAL" || type == "DOUBLE") {
    r.decl = type == "REAL" ? "REAL" : "FLOAT";
    r.check = typed("'real', 'integer'");
    r.number = 8114;
  } else {
    return false;
  }
  return true;
}

std::string Fill(const std::string& pattern, const std::string& name) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%s") == 0) {
      out += name;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// One column definition tokens [b, e): name, type, the rest; a NOT NULL unless NULL is said.
bool ColumnDef(const Piece& p, size_t b, size_t e, const Dialect& d, std::string& out,
               TsqlError& err) {
  const auto& t = p.toks;
  if (e - b < 2 || (t[b].type != TokType::Word && t[b].type != TokType::QuotedName) ||
      t[b + 1].type != TokType::Word) {
    err = Near(102, &t[std::min(b + 1, e - 1)], p.line);
    return false;
  }
  std::string name = QuoteName(Ident(t[b]));
  std::string type = NameOf(t[b + 1]);
  size_t i = b + 2;
  if (type == "DOUBLE" && i < e && t[i].Is("PRECISION")) ++i;
  int a = -1, bb = -1;
  bool sized = false;
  if (i < e && t[i].IsPunct("(")) {
    if (i + 2 >= e || t[i + 1].type != TokType::Number) {
      err = Near(102, &t[std::min(i + 1, e - 1)], p.line);
      return false;
    }
    a = std::atoi(std::string(t[i + 1].text).c_str());
    sized = true;
    i += 2;
    if (i + 1 < e && t[i].IsPunct(",") && t[i + 1].type == TokType::Number) {
      bb = std::atoi(std::string(t[i + 1].text).c_str());
      i += 2;
    }
    if (i >= e || !t[i].IsPunct(")")) {
      err = Near(102, &t[std::min(i, e - 1)], p.line);
      return false;
    }
    ++i;
  }
  TypeRule r;
  if (!ColumnType(type, a, bb, sized, r)) {
    err.number = 2715;
    err.line = p.line;
    err.text = "Column or parameter: cannot find data type " + std::string(t[b + 1].text) + ".";
    return false;
  }
  bool saysNull = false;  // NULL or NOT NULL; a DEFAULT NULL says neither
  for (size_t k = i; k < e; ++k) {
    if (t[k].Is("NULL") && !t[k - 1].Is("DEFAULT")) saysNull = true;
    if (t[k].Is("IDENTITY") || t[k].Is("COLLATE")) {
      err = Near(156, &t[k], p.line);
      return false;
    }
  }
  out += " " + name + " " + r.decl;
  Writer w(p, d, kNoWraps, false);
  if (!w.Emit(i, e, out, err)) return false;
  if (!saysNull) out += " NOT NULL";
  out += " CONSTRAINT " + QuoteName("TDS_" + std::to_string(r.number)) + " CHECK (" +
         Fill(r.check, name) + ")";
  return true;
}

bool TableConstraint(const Token& t) {
  return t.Is("CONSTRAINT") || t.Is("PRIMARY") || t.Is("UNIQUE") || t.Is("FOREIGN") ||
         t.Is("CHECK");
}

bool CreateTable(const Piece& p, const Dialect& d, std::string& out, TsqlError& err) {
  const auto& t = p.toks;
  size_t i = 0;
  while (i < t.size() && !t[i].IsPunct("(")) ++i;
  if (i >= t.size() || i < 3) {
    err = Near(102, &t.back(), p.line);
    return false;
  }
  Writer w(p, d, kNoWraps, false);
  if (!w.Emit(0, i, out, err)) return false;
  out += " (";
  size_t b = i + 1;
  int depth = 0;
  bool firstDef = true;
  for (size_t k = b; k < t.size(); ++k) {
    if (t[k].IsPunct("(")) ++depth;
    bool close = t[k].IsPunct(")");
    if ((t[k].IsPunct(",") && depth == 0) || (close && depth == 0)) {
      if (k == b) {
        err = Near(102, &t[k], p.line);
        return false;
      }
      if (!firstDef) out += ",";
      firstDef = false;
      bool ok = TableConstraint(t[b]) ? w.Emit(b, k, out, err) : ColumnDef(p, b, k, d, out, err);
      if (!ok) return false;
      b = k + 1;
      if (close) {
        out += " )";
        if (k + 1 != t.size()) {
          err = Near(102, &t[k + 1], p.line);
          return false;
        }
        return true;
      }
    } else if (close) {
      --depth;
    }
  }
  err = Near(102, &t.back(), p.line);
  return false;
}

}  // namespace

std::vector<ExtremeItem> ExtremeItems(const Piece& p) {
  const auto& t = p.toks;
  std::vector<ExtremeItem> items;
  if (p.kind != Kind::Select) return items;
  size_t i = 0;
  while (i < t.size() && !t[i].Is("SELECT")) ++i;
  if (++i < t.size() && (t[i].Is("DISTINCT") || t[i].Is("ALL"))) ++i;
  int depth = 0;
  for (size_t start = i; i <= t.size(); ++i) {
    const bool end = i == t.size();
    if (!end && t[i].IsPunct("(")) ++depth;
    if (!end && t[i].IsPunct(")")) --depth;
    if (!end && (depth != 0 || !(t[i].IsPunct(",") || t[i].Is("FROM")))) continue;
    const size_t col = ExtremeColumn(t, start, i, true);
    items.push_back({col ? UpperAscii(Ident(t[col])) : std::string(), col != 0 && t[start].Is("SUM")});
    start = i + 1;
    if (end || t[i].Is("FROM")) break;
  }
  return items;
}

LexOptions TsqlLexOptions(bool quotedIdentifier) {
  LexOptions o;
  o.nameChars$ = true;
  o.doubleQuoteString = !quotedIdentifier;
  o.bracketNames = true;
  o.atWords = true;
  o.hexLiterals = true;
  o.nestedComments = true;
  return o;
}

bool IsWord(const Token& t, const char* upper) {
  return t.Is(upper);
}

std::string Ident(const Token& t) {
  return t.type == TokType::Word ? std::string(t.text) : NameOf(t);
}

bool SystemTable(std::string_view name) {
  std::string n = UpperAscii(std::string(name));
  for (const char* s : {"SYSOBJECTS", "SYSUSERS", "SYSCOLUMNS", "SYSKEYS", "SYSINDEXES",
                        "SYSPROTECTS", "SYSDATABASES"}) {
    if (n == s) return true;
  }
  return false;
}

size_t MarkerCount(const Piece& p) {
  size_t n = 0;
  for (const auto& t : p.toks) n += t.type == TokType::Marker;
  return n;
}

bool SplitBatch(std::string_view batch, bool quotedIdentifier, std::vector<Piece>& out,
                TsqlError& err, bool markers) {
  out.clear();
  std::vector<Token> toks;
  Error lexErr;
  if (!Lex(batch, TsqlLexOptions(quotedIdentifier), toks, lexErr)) {
    size_t at = lexErr.offset < 0 ? 0 : static_cast<size_t>(lexErr.offset);
    err.line = LineAt(batch, at);
    if (lexErr.message.find("comment") != std::string::npos) {
      err.number = 113;
      err.text = "Missing end comment mark '*/'.";
    } else if (at < batch.size() && batch[at] == '[') {
      err.number = 102;
      err.text = "Incorrect syntax near '" + std::string(batch.substr(at, 60)) + "'.";
    } else {
      err.number = 105;
      err.text = "Unclosed quotation mark before the character string '" +
                 std::string(batch.substr(at, 60)) + "'.";
    }
    return false;
  }
  // "?" is not Transact-SQL: the driver writes its values into the text (a face's dynamic
  // statements and cursors bind them).
  for (const auto& t : toks) {
    if (t.type == TokType::Marker && !(markers && t.text == "?")) {
      err = Near(102, &t, LineAt(batch, t.pos));
      return false;
    }
  }
  size_t i = 0;
  while (i < toks.size()) {
    if (toks[i].IsPunct(";")) {
      ++i;
      continue;
    }
    Piece p;
    p.begin = toks[i].pos;
    p.line = LineAt(batch, p.begin);
    if (!Classify(std::span<const Token>(toks).subspan(i), out.empty(), p.kind, err, p.line))
      return false;
    SplitState st;
    st.kind = p.kind;
    int depth = 0;
    size_t j = i + 1;
    for (; j < toks.size(); ++j) {
      const Token& t = toks[j];
      if (t.IsPunct("(")) ++depth;
      if (t.IsPunct(")") && --depth < 0) {
        err = Near(102, &t, LineAt(batch, t.pos));
        return false;
      }
      if (depth > 0) continue;
      if (t.IsPunct(";")) break;
      if (StartWord(t) && !Continues(st, toks[j - 1], t)) break;
      if (st.kind == Kind::Update && t.Is("SET")) st.sawSet = true;
      if ((st.kind == Kind::Grant || st.kind == Kind::Revoke) && t.Is("ON")) st.sawOn = true;
      if (st.kind == Kind::Insert && (t.Is("VALUES") || t.Is("SELECT"))) st.sawBody = true;
      if (p.kind == Kind::Select && t.Is("INTO")) {
        err = Near(156, &t, LineAt(batch, t.pos));  // SELECT INTO is not offered
        return false;
      }
    }
    if (depth != 0) {
      err = Near(102, &toks[j - 1], LineAt(batch, toks[j - 1].pos));
      return false;
    }
    p.toks.assign(toks.begin() + static_cast<long>(i), toks.begin() + static_cast<long>(j));
    p.end = toks[j - 1].pos + toks[j - 1].len;
    out.push_back(std::move(p));
    i = j;
  }
  return true;
}

bool RewritePiece(const Piece& p, const Dialect& d, const std::vector<Wrap>& wraps,
                  std::string& sql, TsqlError& err, const ScaledColumns* scaled,
                  const DateColumns* dates) {
  sql.clear();
  const auto& t = p.toks;
  switch (p.kind) {
    case Kind::CreateTable:
      if (!CreateTable(p, d, sql, err)) return false;
      break;
    case Kind::CreateIndex: {
      // CLUSTERED and NONCLUSTERED are storage hints SQLite has no use for.
      Writer w(p, d, kNoWraps, false);
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].Is("CLUSTERED") || t[i].Is("NONCLUSTERED")) continue;
        if (!w.Emit(i, i + 1, sql, err)) return false;
      }
      break;
    }
    case Kind::Drop: {
      // DROP INDEX table.index names the index alone in SQLite.
      Writer w(p, d, kNoWraps, false);
      if (t.size() == 5 && t[1].Is("INDEX") && t[3].IsPunct(".")) {
        if (!w.Emit(0, 2, sql, err) || !w.Emit(4, 5, sql, err)) return false;
      } else if (!w.Emit(0, t.size(), sql, err)) {
        return false;
      }
      break;
    }
    case Kind::Alter: {
      // ALTER TABLE t ADD col type ...: the column as CREATE TABLE writes it.
      size_t add = 0;
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].Is("ADD")) {
          add = i;
          break;
        }
      }
      Writer w(p, d, kNoWraps, false);
      if (add && add + 1 < t.size() && !TableConstraint(t[add + 1])) {
        if (!w.Emit(0, add + 1, sql, err)) return false;
        sql += " COLUMN";
        std::string col;
        // A column added later cannot be NOT NULL without a default: it says NULL itself.
        if (!ColumnDef(p, add + 1 + (t[add + 1].Is("COLUMN") ? 1 : 0), t.size(), d, col, err))
          return false;
        sql += col;
      } else if (!w.Emit(0, t.size(), sql, err)) {
        return false;
      }
      break;
    }
    case Kind::Truncate: {
      if (t.size() < 3 || !t[1].Is("TABLE")) {
        err = Near(102, &t.back(), p.line);
        return false;
      }
      sql = " DELETE FROM";
      Writer w(p, d, kNoWraps, false);
      if (!w.Emit(2, t.size(), sql, err)) return false;
      break;
    }
    case Kind::CreateView: {
      Writer w(p, d, kNoWraps, false);
      if (!w.Emit(0, t.size(), sql, err)) return false;
      break;
    }
    case Kind::Select:
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete: {
      Writer w(p, d, wraps, true, scaled, dates);
      if (!w.Emit(0, t.size(), sql, err)) return false;
      break;
    }
    default:
      err = Near(102, &t[0], p.line);
      return false;
  }
  if (!sql.empty() && sql[0] == ' ') sql.erase(0, 1);
  std::string near;
  if (!SqliteSyntaxOk(sql, near)) {
    err.number = 102;
    err.line = p.line;
    err.text = "Incorrect syntax near '" + near + "'.";
    return false;
  }
  return true;
}

bool FindTargets(const Piece& p, Targets& out) {
  out = Targets{};
  const auto& t = p.toks;
  size_t i = 1;
  auto name = [&](size_t& k, std::string& n) {
    if (k >= t.size() || (t[k].type != TokType::Word && t[k].type != TokType::QuotedName))
      return false;
    n = Ident(t[k]);
    ++k;
    // owner.table or db.owner.table: the last part names the table
    while (k + 1 < t.size() && t[k].IsPunct(".")) {
      n = Ident(t[k + 1]);
      k += 2;
    }
    return true;
  };
  if (p.kind == Kind::Insert) {
    if (i < t.size() && t[i].Is("INTO")) ++i;
    if (!name(i, out.table)) return false;
    if (i < t.size() && t[i].IsPunct("(")) {
      ++i;
      while (i < t.size() && !t[i].IsPunct(")")) {
        if (!t[i].IsPunct(",")) out.columns.push_back(Ident(t[i]));
        ++i;
      }
      ++i;
    }
    if (i < t.size() && t[i].Is("SELECT")) {
      // INSERT ... SELECT: each item of the first select list goes to its column in order
      // (the items of a later UNION branch are held by the CHECKs alone)
      ++i;
      while (i < t.size() && (t[i].Is("DISTINCT") || t[i].Is("ALL"))) ++i;
      size_t b = i, ordinal = 0;
      int depth = 0;
      for (; i <= t.size(); ++i) {
        bool end = i == t.size() ||
                   (depth == 0 && (t[i].IsPunct(",") || t[i].Is("FROM") || t[i].Is("UNION") ||
                                   t[i].Is("WHERE") || t[i].Is("GROUP") || t[i].Is("ORDER")));
        if (end) {
          if (i > b) out.items.push_back({b, i - 1, ordinal, {}});
          ++ordinal;
          b = i + 1;
          if (i == t.size() || !t[i].IsPunct(",")) break;
          continue;
        }
        if (t[i].IsPunct("(")) ++depth;
        if (t[i].IsPunct(")")) --depth;
      }
      return true;
    }
    if (i >= t.size() || !t[i].Is("VALUES")) return true;
    ++i;
    while (i < t.size() && t[i].IsPunct("(")) {
      size_t ordinal = 0, b = i + 1;
      int depth = 0;
      for (++i; i < t.size(); ++i) {
        if (t[i].IsPunct("(")) ++depth;
        bool end = depth == 0 && (t[i].IsPunct(",") || t[i].IsPunct(")"));
        if (t[i].IsPunct(")") && depth > 0 && !end) --depth;
        if (end) {
          if (i > b) out.items.push_back({b, i - 1, ordinal, {}});
          ++ordinal;
          b = i + 1;
          if (t[i].IsPunct(")")) break;
        }
      }
      ++i;
      if (i < t.size() && t[i].IsPunct(",")) ++i;
    }
    return true;
  }
  if (p.kind == Kind::Update) {
    if (!name(i, out.table)) return false;
    if (i >= t.size() || !t[i].Is("SET")) return false;
    ++i;
    while (i < t.size()) {
      std::string col;
      size_t k = i;
      if (!name(k, col) || k >= t.size() || !t[k].IsPunct("=")) return true;
      size_t b = k + 1, e = b;
      int depth = 0;
      for (; e < t.size(); ++e) {
        if (t[e].IsPunct("(")) ++depth;
        if (t[e].IsPunct(")")) --depth;
        if (depth == 0 && (t[e].IsPunct(",") || t[e].Is("WHERE") || t[e].Is("FROM"))) break;
      }
      if (e > b) out.items.push_back({b, e - 1, 0, col});
      if (e >= t.size() || !t[e].IsPunct(",")) return true;
      i = e + 1;
    }
  }
  return true;
}

bool SqliteSyntaxOk(const std::string& sql, std::string& near) {
  // One scratch connection per thread: nothing in it, nothing ever stepped.
  struct Scratch {
    sqlite3* db = nullptr;
    Scratch() {
      if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
          SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
        return;
      }
      int ignored;
      sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, &ignored);
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, &ignored);
      // Refused at once after the parse: the answer is only whether the text parses.
      sqlite3_set_authorizer(
          db,
          [](void*, int, const char*, const char*, const char*, const char*) {
            return SQLITE_DENY;
          },
          nullptr);
    }
    ~Scratch() { sqlite3_close(db); }
  };
  thread_local Scratch s;
  if (!s.db) return true;  // the real prepare still judges it
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(s.db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
  sqlite3_finalize(st);
  if (rc == SQLITE_OK) return true;
  std::string msg = sqlite3_errmsg(s.db);
  if (msg.find("syntax error") == std::string::npos &&
      msg.find("incomplete input") == std::string::npos &&
      msg.find("unrecognized token") == std::string::npos) {
    return true;
  }
  auto q1 = msg.find('"');
  auto q2 = q1 == std::string::npos ? q1 : msg.find('"', q1 + 1);
  near = q2 == std::string::npos ? std::string() : msg.substr(q1 + 1, q2 - q1 - 1);
  return false;
}

bool FuzzBatch(std::string_view data) {
  // both quoted_identifier settings, with and without the faces' "?" markers
  for (int mode = 0; mode < 4; ++mode) {
    bool qi = (mode & 1) != 0, markers = (mode & 2) != 0;
    std::vector<Piece> pieces;
    TsqlError err;
    if (!SplitBatch(data, qi, pieces, err, markers)) {
      if (err.number == 0 || err.text.empty()) return false;
      continue;
    }
    Dialect d;
    d.markers = markers;
    ScaledColumns scaled = {{"A", 2}, {"SAL", 4}};
    DateColumns dates = {{"D", "DATETIME"}, {"HIRED", "SMALLDATETIME"}};
    for (const auto& p : pieces) {
      if (p.toks.empty() || p.begin > p.end || p.end > data.size()) return false;
      std::string sql;
      Targets tg;
      FindTargets(p, tg);
      std::vector<Wrap> wraps;
      for (const auto& it : tg.items) {
        if (it.first > it.last || it.last >= p.toks.size()) return false;
        wraps.push_back({it.first, it.last, "MONEY"});
      }
      TsqlError e;
      switch (p.kind) {
        case Kind::Begin:
        case Kind::Commit:
        case Kind::Rollback:
        case Kind::Save:
        case Kind::Set:
        case Kind::Use:
        case Kind::Exec:
        case Kind::Print:
        case Kind::Grant:
        case Kind::Revoke:
          continue;  // the executor reads these from their tokens
        default:
          break;
      }
      if (!RewritePiece(p, d, wraps, sql, e, &scaled, &dates) && e.number == 0) return false;
    }
  }
  return true;
}

}  // namespace vtr::sim::tds
