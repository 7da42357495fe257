// pro_sql.cpp - the runtime face's statement rewriter (pro_sql.h).
#include "progress/pro_sql.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstring>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/typed.h"
#include "progress/pro.h"

namespace vtr::sim::pro {

namespace {

// A plain range test, so a negative char is simply no digit and needs no cast.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The cast comes first because isalnum takes no negative char. Bytes from 128 up count as word
// characters, so a digit that follows a UTF-8 letter is part of a name and starts no date.
bool IsWordChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || c == '#' || u >= 128;
}

// Digits at i (at most max of them) into v; the count read.
size_t ReadDigits(std::string_view t, size_t i, size_t max, int& v) {
  // The bound on the count also bounds v: with at most 4 digits it stays within 9999. With no
  // digit at i both v and the count are 0.
  size_t n = 0;
  v = 0;
  while (i + n < t.size() && n < max && IsDigit(t[i + n])) v = v * 10 + (t[i + n++] - '0');
  return n;
}

// Dates mm\/dd\/yyyy outside literals become 'yyyy-mm-dd'.
bool Dates(std::string_view in, std::string& out, SqlError& err) {
  // The quote that opened the literal being copied, or 0 outside one. A literal that is never
  // closed is copied as it stands to the end of the text.
  char quote = 0;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    if (quote) {
      out += c;
      if (c == quote) {
        // A doubled quote is a quote within the literal, as in 'it''s': both characters are copied
        // in one step and the literal stays open.
        if (i + 1 < in.size() && in[i + 1] == quote) {
          out += in[i + 1];
          i += 2;
          continue;
        }
        quote = 0;
      }
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      ++i;
      continue;
    }
    // A date may start only where no word character stands before it. In 108\/06\/1997 the two
    // digits read first are 10, with no \/ after them, and the later digits each follow a digit,
    // so the text is copied unchanged.
    if (IsDigit(c) && (i == 0 || !IsWordChar(in[i - 1]))) {
      int m = 0, d = 0, y = 0;
      size_t a = ReadDigits(in, i, 2, m);
      size_t j = i + a;
      if (a > 0 && in.substr(j, 2) == "\\/") {
        size_t b = ReadDigits(in, j + 2, 2, d);
        size_t k = j + 2 + b;
        if (b > 0 && in.substr(k, 2) == "\\/") {
          size_t e = ReadDigits(in, k + 2, 4, y);
          size_t end = k + 2 + e;
          // The year must end the word too. Of 19971 four digits are read and the fifth stops the
          // match, so that text is no date.
          if (e > 0 && (end >= in.size() || !IsWordChar(in[end]))) {
            // Two-digit years fall in 1950 to 2049: 49 becomes 2049 and 98 becomes 1998.
            if (e <= 2) y += y < 50 ? 2000 : 1900;
            DateTime dt;
            dt.year = y;
            dt.month = m;
            dt.day = d;
            // Text with the shape of a date but no such day refuses the whole statement, as
            // 13\/40\/2000 does. Copied on, it would reach the lexer as numbers and slashes.
            if (!ValidDateTime(dt)) {
              err = {85, "** Invalid date input. (85)"};
              return false;
            }
            std::string iso = FormatDateText(dt).substr(0, 10);
            out += "'" + iso + "'";
            // Goes on after the year, so the quoted result is not scanned again.
            i = end;
            continue;
          }
        }
      }
    }
    out += c;
    ++i;
  }
  return true;
}

// Pairs a function of the dialect with the text put in its place. A bare entry brings its own
// "()", because the statement has none; for the others the "(" of the statement follows as the
// next token.
struct FnMap {
  const char* progress;
  const char* sqlite;
  bool bare;  // written without parentheses
};
// The keys are in upper case because FindFn compares them exactly with a folded name. UPPER,
// LOWER, LTRIM and RTRIM are SQLite's own; the PRO_ names are not, so the connection that runs the
// text has to define them.
const FnMap kFunctions[] = {
    {"ASC", "PRO_ASC", false},       {"CAN-DO", "PRO_CAN_DO", false},
    {"CAPS", "UPPER", false},        {"CHR", "PRO_CHR", false},
    {"DAY", "PRO_DAY", false},       {"DBNAME", "PRO_DBNAME()", true},
    {"DECIMAL", "PRO_DECIMAL", false}, {"EXP", "PRO_EXP", false},
    {"FILL", "PRO_FILL", false},     {"INDEX", "PRO_INDEX", false},
    {"INTEGER", "PRO_INTEGER", false}, {"LC", "LOWER", false},
    {"LEFT", "PRO_LEFT", false},     {"LEFT-TRIM", "LTRIM", false},
    {"LOG", "PRO_LOG", false},       {"MOD", "PRO_MOD", false},
    {"MONTH", "PRO_MONTH", false},   {"RANDOM", "PRO_RANDOM()", true},
    {"RIGHT-TRIM", "RTRIM", false},  {"SQRT", "PRO_SQRT", false},
    {"STRING", "PRO_STRING", false}, {"TODAY", "PRO_TODAY()", true},
    {"USERID", "PRO_USERID", false}, {"WEEK", "PRO_WEEK", false},
    {"YEAR", "PRO_YEAR", false},
};

// Answers nullptr for a name without an entry, which Emit then writes as an ordinary word.
const FnMap* FindFn(const std::string& name) {
  for (const auto& f : kFunctions)
    if (name == f.progress) return &f;
  return nullptr;
}

// Turns tokens into SQLite text, collected in out. It keeps references to the token list and the
// aliases, so both must outlive it and the list must not change meanwhile. StatementRewriter
// writes the start of some statements through the same object, and the loop in Rewrite appends the
// rest.
class Writer {
 public:
  Writer(const std::vector<Token>& toks, const std::map<std::string, std::string>& aliases)
      : t_(toks), aliases_(aliases) {}

  // The bounds test lets callers look several tokens ahead without checking the size first; past
  // the end the answer is false.
  bool PunctAt(size_t i, const char* p) const { return i < t_.size() && t_[i].IsPunct(p); }
  bool WordAt(size_t i, const char* w) const { return i < t_.size() && t_[i].Is(w); }

  // The name as written, "\-" read as "-".
  static std::string Spelling(const Token& t) {
    std::string s;
    for (size_t i = 0; i < t.text.size(); ++i) {
      // Drops just the backslash; the "-" is added on the next turn, so a\-b gives a-b. Letter
      // case is kept, unlike in NameOf.
      if (t.text[i] == '\\' && i + 1 < t.text.size() && t.text[i + 1] == '-') continue;
      s += t.text[i];
    }
    return s;
  }

  // Puts one space between pieces, which keeps two words from running together. Code that needs a
  // piece joined without a space, such as a name after "f1"., appends to out directly.
  void Put(std::string_view s) {
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += s;
  }

  // Emits token i (and what it consumes); answers the next index.
  size_t Emit(size_t i, bool functions) {
    // The index must be below the token count, as it is not checked here. Each return is greater
    // than i, which is what ends the loops that call this.
    const Token& k = t_[i];
    switch (k.type) {
      case TokType::String:
        // Both kinds of string leave in the same single-quoted form, since SQLite takes double
        // quotes for names: "x" becomes 'x'.
        Put(QuoteString(StringValue(k)));
        return i + 1;
      case TokType::QuotedName:
        Put(QuoteName(NameOf(k)));
        return i + 1;
      case TokType::Punct:
        // A unary minus before a number of more digits than a double keeps goes into its text.
        if ((k.text == "-" || k.text == "\\-") && i + 1 < t_.size() && t_[i + 1].type == TokType::Number &&
            LiteralNeedsText(t_[i + 1].text) && UnaryAfter(i > 0 ? &t_[i - 1] : nullptr)) {
          // Both tokens go into one literal and are consumed together. A minus left outside would
          // make SQLite compute on the text and lose digits to a double. UnaryAfter looks at the
          // token before, so the minus of a subtraction is not drawn in.
          Put(QuoteString("-" + std::string(t_[i + 1].text)));
          return i + 2;
        }
        Put(k.text == "\\-" ? std::string_view("-") : k.text);
        return i + 1;
      case TokType::Number:
        // Written as a text, all its digits reach an exact DECIMAL column (engine/decimal.h).
        if (LiteralNeedsText(k.text)) Put(QuoteString(k.text)); else Put(k.text);
        return i + 1;
      case TokType::Marker:
        Put(k.text);
        return i + 1;
      case TokType::Word:
        break;
    }
    // The folded name serves for comparing; what is written comes from the token's own text, so
    // the statement keeps its letter case.
    std::string name = NameOf(k);
    bool call = PunctAt(i + 1, "(");
    // A qualifier that is a logical name becomes its schema: with PRO1 standing for f1, pro1._File
    // starts with "f1". Only the qualifier is consumed here. Other qualifiers, such as table
    // names, go on to the rules below.
    if (PunctAt(i + 1, ".")) {
      auto a = aliases_.find(name);
      if (a != aliases_.end()) {
        Put(QuoteName(a->second));
        return i + 1;
      }
    }
    // Takes the four tokens of recid(name) together, so recid(_File) becomes "_File".rowid, the
    // key SQLite gives the rows of an ordinary table.
    if (functions && name == "RECID" && call && i + 3 < t_.size() &&
        t_[i + 2].type == TokType::Word && PunctAt(i + 3, ")")) {
      Put(QuoteName(Spelling(t_[i + 2])) + ".rowid");
      return i + 4;
    }
    // Applies with functions off as well, so the sort words also work in the column list of a
    // CREATE INDEX.
    if (name == "DESCENDING" || name == "ASCENDING") {
      Put(name == "DESCENDING" ? "DESC" : "ASC");
      return i + 1;
    }
    // The parentheses decide whether a word is a function: day(x) is a call, while day alone stays
    // a column name, and today is replaced only without a "(". A word after "." is a column in
    // either case.
    if (functions && !(i > 0 && PunctAt(i - 1, "."))) {
      const FnMap* f = FindFn(name);
      if (f && (f->bare ? !call : call)) {
        Put(f->sqlite);
        return i + 1;
      }
    }
    // Unquoted, cust-num would be read by SQLite as a subtraction, and # cannot stand in a plain
    // name.
    if (name.find('-') != std::string::npos || name.find('#') != std::string::npos) {
      Put(QuoteName(Spelling(k)));
    } else {
      Put(k.text);
    }
    return i + 1;
  }

  std::string out;

 private:
  const std::vector<Token>& t_;
  const std::map<std::string, std::string>& aliases_;
};

// The limit is tested before each multiplication, so v never passes 1000009 and cannot overflow. A
// number with a point or an exponent is refused at that character, with v left half read.
bool ReadInt(const Token& t, int& v) {
  if (t.type != TokType::Number) return false;
  v = 0;
  for (char c : t.text) {
    if (!IsDigit(c) || v > 100000) return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// One column definition from tokens[i]; answers the index of its ending "," or ")".
bool ColumnDef(const std::vector<Token>& t, size_t& i, Writer& w, SqlError& err,
               bool strict = false, std::vector<std::string>* dates = nullptr,
               std::vector<std::pair<std::string, std::string>>* decimals = nullptr) {
  // Only a Word passes, so a name given as a string is refused like a missing one.
  if (i >= t.size() || t[i].type != TokType::Word) {
    err = {247, "** Unable to understand after -- column name. (247)"};
    return false;
  }
  std::string name = Writer::Spelling(t[i]);
  std::string col = QuoteName(name);
  w.Put(col);
  ++i;
  // A type is required, although SQLite itself would accept a column without one.
  std::string type = i < t.size() && t[i].type == TokType::Word ? NameOf(t[i]) : "";
  if (type.empty()) {
    err = {247, "** Column " + Writer::Spelling(t[i - 1]) + " has no data type. (247)"};
    return false;
  }
  ++i;
  if (type == "DOUBLE" && w.WordAt(i, "PRECISION")) ++i;
  // -1 marks a size that was not given. The scale needs the difference from 0, because
  // DECIMAL(10,0) does name a scale.
  int a = -1, b = -1;
  if (w.PunctAt(i, "(")) {
    if (i + 2 < t.size() && ReadInt(t[i + 1], a) && w.PunctAt(i + 2, ")")) {
      i += 3;
    } else if (i + 4 < t.size() && ReadInt(t[i + 1], a) && w.PunctAt(i + 2, ",") &&
               ReadInt(t[i + 3], b) && w.PunctAt(i + 4, ")")) {
      i += 5;
    } else {
      err = {247, "** Bad size of column " + col + ". (247)"};
      return false;
    }
  }
  if (type == "CHARACTER" || type == "CHAR" || type == "VARCHAR") {
    // A width of n is enforced by the CHECK, as SQLite does not enforce the one in the type name.
    // NOCASE belongs to the column, so comparisons and unique indexes on it take 'Ab' and 'ab' as
    // equal; it folds ASCII letters only.
    int n = a > 0 ? a : 8;
    if (b >= 0 || n > 32000) {
      err = {223, "** Bad width for a CHARACTER column. (223)"};
      return false;
    }
    // n bytes, as the fetch's buffer holds them (a count of characters let a longer UTF-8
    // text in, which no fetch could then read).
    w.Put("CHARACTER(" + std::to_string(n) + ") COLLATE NOCASE CHECK(length(CAST(" + col +
          " AS BLOB)) <= " + std::to_string(n) + ")");
  } else if (type == "INTEGER" || type == "INT") {
    // Numbers only, of the type's width; a text is refused as the product's compiler does, an
    // integer past 64 bits (which the engine keeps as a real) as out of range.
    w.Put("INT" + IntegerColumnCheck(kCheckPrefix, 223, name) +
          RangeColumnCheck(kCheckPrefix, 4004, name, -2147483648.0, 2147483647.0));
  } else if (type == "SMALLINT") {
    // The two checks report differently: '12abc' fails the first with 223, and 40000 is an integer
    // but fails the second with 4004.
    w.Put("SMALLINT" + IntegerColumnCheck(kCheckPrefix, 223, name) +
          RangeColumnCheck(kCheckPrefix, 4004, name, -32768, 32767));
  } else if (type == "DECIMAL" || type == "NUMERIC") {
    // Without a size the column is DECIMAL(15,2); with a precision alone the scale is 0, so
    // DECIMAL(10) is DECIMAL(10,0).
    int p = a > 0 ? a : 15, s = b >= 0 ? b : (a > 0 ? 0 : 2);
    if (p > 50 || s > 10 || s > p) {
      err = {223, "** Bad precision or scale for a DECIMAL column. (223)"};
      return false;
    }
    // Kept exact as a text of s decimals; its normaliser refuses what is no number or too wide.
    w.Put(ExactDecimalColumn(p, s));
    // Listed with the defaults filled in: DECIMAL(10,2) gives "10, 2" and a plain DECIMAL gives
    // "15, 2".
    if (decimals) decimals->emplace_back(name, std::to_string(p) + ", " + std::to_string(s));
  } else if (type == "FLOAT" || type == "REAL" || type == "DOUBLE") {
    // A double's range: SQLite would keep an overflow as an infinity that no fetch reads back.
    w.Put("FLOAT" + NumberColumnCheck(kCheckPrefix, 223, name, false) +
          RangeColumnCheck(kCheckPrefix, 4004, name, -DBL_MAX, DBL_MAX));
  } else if (type == "LOGICAL" || type == "BIT") {
    // NULL passes too, because a CHECK fails only when its result is false.
    w.Put("LOGICAL CHECK(" + col + " IN (0, 1))");
  } else if (type == "DATE") {
    w.Put("DATE");
    // The column text carries no check of its own, so a DATE column missing from this list would
    // take any text.
    if (dates) dates->push_back(name);
  } else if (type == "RECID") {
    w.Put("RECID");
  } else {
    err = {223, "** Unknown data type " + type + ". (223)"};
    return false;
  }
  // Copies what follows the type, such as NOT NULL or a CHECK. The depth keeps the commas inside
  // parentheses from ending the column, as in CHECK (x IN (1, 2)).
  int depth = 0;
  while (i < t.size()) {
    if (depth == 0 && (t[i].IsPunct(",") || t[i].IsPunct(")"))) return true;
    // An ALTER runs as the face's own text, past the client guards, so its tail is held to this
    // list of tokens. "(" is not on it, which keeps expressions out.
    if (strict && !(t[i].Is("NOT") || t[i].Is("NULL") || t[i].Is("DEFAULT") ||
                    t[i].type == TokType::String || t[i].type == TokType::Number ||
                    t[i].IsPunct("\\-"))) {
      err = {247, "** ALTER TABLE ADD takes NOT NULL and DEFAULT <literal> only. (247)"};
      return false;
    }
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    i = w.Emit(i, false);
  }
  // Running out of tokens is the normal end for an ALTER; for a CREATE TABLE the caller finds the
  // missing ")" itself.
  return true;
}

// TableBody tells a table constraint from a column by this first word, so none of these words can
// be a plain column name.
bool IsConstraintWord(const Token& t) {
  return t.Is("PRIMARY") || t.Is("UNIQUE") || t.Is("CHECK") || t.Is("FOREIGN") ||
         t.Is("CONSTRAINT");
}

// The index of the ")" that closes the "(" at t[open], or t.size().
size_t CloseOf(const std::vector<Token>& t, size_t open) {
  // Without a closing parenthesis the answer is past the last token, which can never equal the end
  // - 1 that HintOf compares it with.
  int depth = 0;
  for (size_t k = open; k < t.size(); ++k) {
    if (t[k].IsPunct("(")) ++depth;
    if (t[k].IsPunct(")") && --depth == 0) return k;
  }
  return t.size();
}

// Only a string literal counts, in any letter case. The bare word TRUE is a value a LOGICAL column
// may take.
bool TruthText(const Token& t) {
  if (t.type != TokType::String) return false;
  std::string v = UpperAscii(StringValue(t));
  return v == "TRUE" || v == "FALSE";
}

// The target of an INSERT or UPDATE and the columns it gives "TRUE" or "FALSE" as text.
void LogicalTexts(const std::vector<Token>& t, Rewritten& out) {
  size_t i = out.kind == StmtKind::Insert ? 2 : 1;  // INSERT INTO name / UPDATE name
  if (i >= t.size() || t[i].type != TokType::Word) return;
  out.target = NameOf(t[i]);
  ++i;
  // In a qualified name the last part is the table, so pro1.customer gives CUSTOMER.
  if (i + 1 < t.size() && t[i].IsPunct(".") && t[i + 1].type == TokType::Word) {
    out.target = NameOf(t[i + 1]);
    i += 2;
  }
  if (out.kind == StmtKind::Update) {
    // Looks for the three tokens name = literal and stops at WHERE, so a comparison with 'TRUE' in
    // the condition is not taken for an assignment.
    for (size_t j = i; j + 2 < t.size() && !t[j].Is("WHERE"); ++j)
      if (t[j].type == TokType::Word && t[j + 1].IsPunct("=") && TruthText(t[j + 2]))
        out.logicalTexts.push_back(NameOf(t[j]));
    return;
  }
  std::vector<std::string> cols;
  if (i < t.size() && t[i].IsPunct("(")) {
    for (++i; i < t.size() && !t[i].IsPunct(")"); ++i)
      if (t[i].type == TokType::Word) cols.push_back(NameOf(t[i]));
    ++i;
  }
  // An INSERT that takes its rows from a SELECT ends here, with only its target recorded.
  if (i >= t.size() || !t[i].Is("VALUES") || i + 1 >= t.size() || !t[i + 1].IsPunct("(")) return;
  int depth = 0;
  size_t n = 0;
  for (size_t j = i + 2; j < t.size(); ++j) {
    if (t[j].IsPunct("(")) ++depth;
    // At depth 0 this parenthesis closes the value list; deeper ones only lower the depth.
    if (t[j].IsPunct(")") && depth-- == 0) break;
    if (depth == 0 && t[j].IsPunct(",")) {
      ++n;
      continue;
    }
    // The literal must come right after "(" or ",", so the end of an expression such as x ||
    // 'TRUE' is not counted. Without a column list, VALUES (9, "TRUE", 0, "TRUE") records #1 and
    // #3, n being the commas passed so far.
    bool alone = depth == 0 && TruthText(t[j]) && (t[j - 1].IsPunct("(") || t[j - 1].IsPunct(","));
    if (alone) out.logicalTexts.push_back(n < cols.size() ? cols[n] : "#" + std::to_string(n));
  }
}

// The hint of the select item t[start, end): a text literal, a COUNT, an aggregate of a column,
// or a number literal; no hint for the rest.
ItemHint HintOf(const std::vector<Token>& t, const Writer& w, size_t start, size_t end) {
  // The token counts tested below demand an item of just that shape. An alias or an operator after
  // it leaves the type at 0, unknown.
  ItemHint h;
  if (end == start + 1 && t[start].type == TokType::String) {
    h.type = PRO_CHAR;
    // An empty literal gets length 1, since 0 is what an item without a hint has.
    h.length = static_cast<int32_t>(std::max<size_t>(1, StringValue(t[start]).size()));
  } else if (end >= start + 4 && t[start].Is("COUNT") && w.PunctAt(start + 1, "(") &&
             CloseOf(t, start + 1) == end - 1) {
    h.type = PRO_INTEGER;  // count(*), count(col): an integer, as the product types it
    h.length = 4;
  } else if (end == start + 4 &&
             (t[start].Is("MAX") || t[start].Is("MIN") || t[start].Is("SUM") || t[start].Is("AVG")) &&
             w.PunctAt(start + 1, "(") && t[start + 2].type == TokType::Word && w.PunctAt(start + 3, ")")) {
    h.aggregate = NameOf(t[start]);  // typed by its column's type (the runtime looks it up)
    h.column = NameOf(t[start + 2]);
  } else if (end == start + 1 && t[start].type == TokType::Number) {
    // 7 is an integer of length 4, while 7.5 and 1e3 are decimals.
    bool integral = t[start].text.find_first_of(".eE") == std::string_view::npos;
    h.type = integral ? PRO_INTEGER : PRO_DECIMAL;
    h.length = integral ? 4 : 0;
  }
  return h;
}

// The statement kinds of Rewrite over one lexed statement: each reads the tokens, writes through
// w and fills out. The statements that run on (SELECT, INSERT/UPDATE/DELETE, CREATE) leave at
// the index the rest is copied from.
class StatementRewriter {
 public:
  // Everything but nothing is copied here: all six members are references, the schema name
  // included, so the object must not outlive the call of Rewrite that builds it.
  StatementRewriter(const std::vector<Token>& t, const std::map<std::string, std::string>& aliases,
                    const std::string& defaultSchema, Writer& w, Rewritten& out, SqlError& err)
      : t_(t), aliases_(aliases), schema_(defaultSchema), w_(w), out_(out), err_(err) {}

  // The hints of the top-level select list and the first table after FROM.
  void Select() {
    // Reads only; nothing is written, so Rewrite copies the statement from its first token.
    out_.kind = StmtKind::Select;
    size_t j = 1;
    if (w_.WordAt(j, "DISTINCT") || w_.WordAt(j, "ALL")) ++j;
    int depth = 0;
    size_t start = j;
    // Runs one step past the last token so that the final item of a SELECT without FROM is closed
    // as well. The size is tested first, before that token would be read.
    for (; j <= t_.size(); ++j) {
      // At depth 0 only, so neither the comma in index(n, 'a') nor the FROM of a subselect ends an
      // item.
      bool end = j == t_.size() || (depth == 0 && (t_[j].Is("FROM") || t_[j].IsPunct(",")));
      if (!end) {
        if (t_[j].IsPunct("(")) ++depth;
        if (t_[j].IsPunct(")")) --depth;
        continue;
      }
      out_.items.push_back(HintOf(t_, w_, start, j));
      if (j < t_.size() && t_[j].Is("FROM") && j + 1 < t_.size() && t_[j + 1].type == TokType::Word) {
        // For pro1._File the table is _FILE and the schema the one behind PRO1. A plain name, or a
        // qualifier that is no logical name, gets the default schema.
        bool qualified = j + 3 < t_.size() && w_.PunctAt(j + 2, ".") && t_[j + 3].type == TokType::Word;
        out_.from = NameOf(t_[qualified ? j + 3 : j + 1]);
        auto at = qualified ? aliases_.find(NameOf(t_[j + 1])) : aliases_.end();
        out_.fromSchema = at != aliases_.end() ? at->second : schema_;
      }
      if (j == t_.size() || t_[j].Is("FROM")) break;
      start = j + 1;
    }
  }

  void Change() {
    const Token& first = t_[0];
    // Whatever is neither INSERT nor UPDATE is taken for a DELETE, so the caller must let no other
    // first word through.
    out_.kind = first.Is("INSERT") ? StmtKind::Insert
                : first.Is("UPDATE") ? StmtKind::Update : StmtKind::Delete;
    if (out_.kind == StmtKind::Insert) {
      for (size_t j = 1; j < t_.size(); ++j)
        if (t_[j].Is("SELECT")) out_.insertSelect = true;
    }
    LogicalTexts(t_, out_);
  }

  // CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE VIEW; i is left after what was written.
  bool Create(size_t& i) {
    out_.kind = StmtKind::Ddl;
    size_t j = 1;
    bool unique = w_.WordAt(j, "UNIQUE");
    if (unique) ++j;
    if (w_.WordAt(j, "TABLE") && !unique) {
      w_.Put("CREATE TABLE");
      i = j + 1;
      QualifyName(i);
      // Leaves i at the closing ")", which Rewrite then copies with whatever follows it.
      return TableBody(i);
    }
    if (w_.WordAt(j, "INDEX") || w_.WordAt(j, "VIEW")) {
      w_.Put(unique ? "CREATE UNIQUE" : "CREATE");
      w_.Put(t_[j].text);
      i = j + 1;
      QualifyName(i);
      return true;
    }
    err_ = {247, "** CREATE of this kind is not offered. (247)"};
    return false;
  }

  // ALTER TABLE name ADD [COLUMN] definition | DROP [COLUMN] name, written whole.
  bool Alter() {
    out_.kind = StmtKind::Ddl;
    // Four tokens are the least a change can have, and the test makes the reads of the name below
    // valid.
    if (!w_.WordAt(1, "TABLE") || t_.size() < 4) {
      err_ = {247, "** ALTER needs TABLE, a name and a change. (247)"};
      return false;
    }
    size_t j = 2;
    out_.schema = schema_;
    if (w_.PunctAt(j + 1, ".")) {
      auto at = aliases_.find(NameOf(t_[j]));
      out_.schema = at == aliases_.end() ? std::string() : at->second;
    }
    w_.Put("ALTER TABLE");
    size_t i = w_.Emit(j, false);
    if (w_.PunctAt(i, ".")) {
      i = w_.Emit(i, false);
      w_.out += QuoteName(Writer::Spelling(t_[i]));
      ++i;
    }
    out_.tables.push_back(NameOf(t_[i - 1]));
    // Names that start with "_" are the schema tables, such as _File, which no client may alter.
    if (t_[i - 1].type != TokType::Word || out_.tables.back().rfind('_', 0) == 0) {
      err_ = {247, "** ALTER TABLE takes the name of a table of the database. (247)"};
      return false;
    }
    // Set before the change itself is checked; a refusal below still leaves sql empty, as AlterAdd
    // and AlterDrop fill it last.
    out_.internal = true;
    if (w_.WordAt(i, "ADD")) return AlterAdd(i + 1);
    if (w_.WordAt(i, "DROP")) return AlterDrop(i + 1);
    err_ = {247, "** ALTER TABLE offers ADD and DROP of a column only. (247)"};
    return false;
  }

 private:
  // An object name after CREATE ... TABLE/INDEX/VIEW, given the default schema when it has none.
  void QualifyName(size_t& i) {
    if (i < t_.size() && t_[i].type == TokType::Word && !w_.PunctAt(i + 1, ".") && !schema_.empty()) {
      // CREATE TABLE item with default schema f1 gives "f1"."item": the name is appended directly
      // so that no space follows the dot.
      w_.Put(QuoteName(schema_) + ".");
      w_.out += QuoteName(Writer::Spelling(t_[i]));
      out_.tables.push_back(NameOf(t_[i]));
      out_.schema = schema_;
      ++i;
    } else if (i + 2 < t_.size() && w_.PunctAt(i + 1, ".")) {
      out_.tables.push_back(NameOf(t_[i + 2]));
      auto at = aliases_.find(NameOf(t_[i]));
      if (at != aliases_.end()) out_.schema = at->second;
    }
  }

  // The column list of a CREATE TABLE from its "(": column definitions and table constraints.
  bool TableBody(size_t& i) {
    if (!w_.PunctAt(i, "(")) {
      err_ = {247, "** CREATE TABLE needs a column list. (247)"};
      return false;
    }
    w_.Put("(");
    ++i;
    while (i < t_.size() && !w_.PunctAt(i, ")")) {
      if (IsConstraintWord(t_[i])) {
        // Copies the constraint up to its own end; the depth keeps PRIMARY KEY (a, b) in one
        // piece.
        int depth = 0;
        while (i < t_.size() && !(depth == 0 && (w_.PunctAt(i, ",") || w_.PunctAt(i, ")")))) {
          if (w_.PunctAt(i, "(")) ++depth;
          if (w_.PunctAt(i, ")")) --depth;
          i = w_.Emit(i, false);
        }
      } else if (!ColumnDef(t_, i, w_, err_, false, &out_.dateColumns, &out_.decimalColumns)) {
        return false;
      }
      if (w_.PunctAt(i, ",")) i = w_.Emit(i, false);
    }
    // Reached at the end of the text or at the ")", which is not written here but left for the
    // caller.
    if (i >= t_.size()) {
      err_ = {247, "** CREATE TABLE is not closed by ). (247)"};
      return false;
    }
    return true;
  }

  bool AlterAdd(size_t i) {
    w_.Put("ADD COLUMN");
    if (w_.WordAt(i, "COLUMN")) ++i;
    if (!ColumnDef(t_, i, w_, err_, true, &out_.dateColumns, &out_.decimalColumns)) return false;
    // ColumnDef also stops at a comma or a ")", so a token left over means more than one
    // definition.
    if (i < t_.size()) {
      err_ = {247, "** ALTER TABLE adds one column at a time. (247)"};
      return false;
    }
    // Filled in here because Rewrite returns the answer of Alter directly, without its copying
    // loop.
    out_.sql = w_.out;
    return true;
  }

  bool AlterDrop(size_t i) {
    w_.Put("DROP COLUMN");
    if (w_.WordAt(i, "COLUMN")) ++i;
    // Exactly one token may remain, which keeps any further clause out of a statement that runs as
    // internal.
    if (i + 1 != t_.size() || t_[i].type != TokType::Word) {
      err_ = {247, "** ALTER TABLE drops one column at a time. (247)"};
      return false;
    }
    out_.droppedColumn = Writer::Spelling(t_[i]);
    w_.Emit(i, false);
    out_.sql = w_.out;
    return true;
  }

  const std::vector<Token>& t_;
  const std::map<std::string, std::string>& aliases_;
  const std::string& schema_;
  Writer& w_;
  Rewritten& out_;
  SqlError& err_;
};

}  // namespace

bool Rewrite(std::string_view text, const std::map<std::string, std::string>& aliases,
             const std::string& defaultSchema, Rewritten& out, SqlError& err) {
  // Clears what an earlier statement left in out. On success err is not touched, so only the
  // answer tells whether it applies.
  out = Rewritten{};
  std::string pre;
  // Dates are turned before lexing, while each is still one run of characters; afterwards the
  // lexer meets an ordinary string literal.
  if (!Dates(text, pre, err)) return false;
  LexOptions opt;
  opt.dashNames = true;
  opt.doubleQuoteString = true;
  std::vector<Token> t;
  Error lexErr;
  if (!Lex(pre, opt, t, lexErr)) {
    err = {247, "** Unable to understand the statement: " + lexErr.message + ". (247)"};
    return false;
  }
  // A trailing FOR UPDATE (the cursor layer's row-by-key SELECTs) is the runtime's default.
  if (t.size() >= 2 && t[t.size() - 2].Is("FOR") && t.back().Is("UPDATE")) t.resize(t.size() - 2);
  // Tested after the cut above, so a text of FOR UPDATE alone is refused as empty and t[0] exists
  // below.
  if (t.empty()) {
    err = {247, "** The statement is empty. (247)"};
    return false;
  }
  Writer w(t, aliases);
  StatementRewriter s(t, aliases, defaultSchema, w, out, err);
  // Where copying starts: 0 for statements that are only read, past the part already written for a
  // CREATE.
  size_t i = 0;
  const Token& first = t[0];
  if (first.Is("SELECT")) {
    s.Select();
  } else if (first.Is("INSERT") || first.Is("UPDATE") || first.Is("DELETE")) {
    s.Change();
  } else if (first.Is("CREATE")) {
    if (!s.Create(i)) return false;
  } else if (first.Is("DROP")) {
    out.kind = StmtKind::Ddl;
    // The name is the last token, which also holds for a qualified one. The text itself is copied
    // unchanged apart from Emit's rules.
    if (t.size() > 2) out.tables.push_back(NameOf(t.back()));
  } else if (first.Is("ALTER")) {
    return s.Alter();
  } else {
    err = {247, "** Unable to understand after -- " + std::string(first.text) + ". (247)"};
    return false;
  }
  // In DDL the function names stay plain words, so a column may be called month or day there.
  bool functions = out.kind != StmtKind::Ddl;
  while (i < t.size()) i = w.Emit(i, functions);
  out.sql = w.out;
  return true;
}

bool FuzzRewrite(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> aliases = {{"PRO1", "f1"}};
  Rewritten r;
  SqlError err;
  if (Rewrite(text, aliases, "f1", r, err)) return true;
  // A refusal must carry a number and show a "(" in its text; an accepted text passes whatever it
  // became.
  return err.number != 0 && err.text.find('(') != std::string::npos;
}

}  // namespace vtr::sim::pro
