// options_test.cpp - the per-face options of the core: LIKE rules, the RTRIM+NOCASE collation,
// lexer options, fault actions and name rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/faults.h"
#include "engine/lexer.h"
#include "engine/like.h"
#include "engine/root.h"
#include "engine/session.h"
#include "engine/statement.h"

namespace vtr::sim {
namespace {

// Checks the core's options with tables of cases. The LIKE and collation tests go through
// RunClient, which prepares the SQL, binds the arguments, runs the statement and returns its
// Error; rows is filled only when the run succeeds, so callers look at the error first. The lexer
// test renders token lists as text and compares them with an option on and off. The fault test
// arms rules in state that Faults holds for the whole process, so it clears them before and after.
// The name test builds paths as plain text and needs no folder on disk.
Error RunClient(Session& s, const std::string& sql, const std::vector<Value>& args, Rows& rows) {
  Statement st;
  Error err;
  if (!st.Prepare(s, sql, true, err)) return err;
  // SQLite numbers its parameters from 1, so args[0] goes to ?1.
  for (size_t i = 0; i < args.size(); ++i) st.Bind(static_cast<int>(i + 1), args[i], err);
  if (st.Run(err)) rows = st.TakeRows();
  return err;
}

// Each row opens its own memory database, so options set for one row cannot reach the next. A null
// opt leaves SetLike uncalled, which tests the session as it opens.
TEST(SimLike, FaceRulesThroughTheConnection) {
  LikeOptions sensitive;  // the default rules, as the core's own like() reads them
  LikeOptions blind;
  blind.caseSensitive = false;
  LikeOptions backslash;
  backslash.escape = '\\';
  LikeOptions ranges;
  ranges.brackets = true;
  // With escapedBrackets a set is written between escaped brackets. Against "T\[ \]%" the value
  // "T" and two blanks matches: the set takes one blank and % the other. Plain "T" fails because
  // the set must take one character.
  LikeOptions escRanges;
  escRanges.escapedBrackets = true;
  escRanges.escape = '\\';
  // Trailing blanks are ignored on either side: "abc   " matches "ABC" and "abc" matches "abc  ".
  // "abc d" still fails against "abc", because its blank is not at the end.
  LikeOptions padded;
  padded.ignoreTrailingBlanks = true;
  padded.caseSensitive = false;
  struct Case {
    const LikeOptions* opt;  // null: no SetLike (SQLite's LIKE, case-sensitive)
    const char* value;
    const char* pattern;
    const char* escape;  // null: no ESCAPE clause
    int want;            // -1: NULL
  } cases[] = {
      {nullptr, "Abc", "a%", nullptr, 0},
      {nullptr, "abc", "a%", nullptr, 1},
      {&sensitive, "Abc", "a%", nullptr, 0},
      {&blind, "Abc", "a%", nullptr, 1},
      {&blind, "ABC", "_b_", nullptr, 1},
      {&sensitive, "a%b", "a\\%b", nullptr, 0},  // no default escape: "\" is a character
      {&backslash, "a%b", "a\\%b", nullptr, 1},
      {&backslash, "axb", "a\\%b", nullptr, 0},
      {&backslash, "a_", "a\\_", nullptr, 1},
      {&backslash, "a\\b", "a\\\\b", nullptr, 1},
      {&backslash, "a", "a\\", nullptr, 0},  // ends in its escape: matches nothing
      {&backslash, "a%b", "a!%b", "!", 1},   // an explicit ESCAPE replaces the default
      {&backslash, "a\\xb", "a\\%", "!", 1},
      {&ranges, "b", "[a-c]", nullptr, 1},
      {&ranges, "d", "[a-c]", nullptr, 0},
      {&ranges, "d", "[^a-c]", nullptr, 1},
      {&ranges, "x9", "x[0-9]", nullptr, 1},
      {&ranges, "q", "[xyq]", nullptr, 1},
      {&ranges, "[", "[", nullptr, 1},  // no closing bracket: a character
      {&ranges, "[a]", "![a]", "!", 1},
      {&sensitive, "b", "[a-c]", nullptr, 0},
      // Sets between escaped brackets; plain brackets stay characters.
      {&escRanges, "T  ", "T\\[ \\]%", nullptr, 1},
      {&escRanges, "T", "T\\[ \\]%", nullptr, 0},
      {&escRanges, "Tx", "T\\[ \\]%", nullptr, 0},
      {&escRanges, "b", "\\[a-c\\]", nullptr, 1},
      {&escRanges, "d", "\\[a-c\\]", nullptr, 0},
      {&escRanges, "T  ", "T![ !]%", "!", 1},
      {&escRanges, "[", "\\[", nullptr, 1},  // no escaped "]": the bracket itself
      {&escRanges, "[a]", "[a]", nullptr, 1},
      {&escRanges, "t  ", "T\\[ \\]%", nullptr, 0},  // case-sensitive
      {&sensitive, "[a-c]", "[a-c]", nullptr, 1},
      {&padded, "abc   ", "ABC", nullptr, 1},
      {&padded, "abc", "abc  ", nullptr, 1},
      {&padded, "abc d", "abc", nullptr, 0},
      {&sensitive, "abc   ", "abc", nullptr, 0},
      {&sensitive, "\xc3\xa9", "_", nullptr, 1},  // one character, two bytes
      {&sensitive, "aXbXc", "%b%c", nullptr, 1},
      {&sensitive, "abab", "%ab", nullptr, 1},
      {&sensitive, "aa", "a%a%a", nullptr, 0},
      {&sensitive, nullptr, "a", nullptr, -1},
  };
  Error err;
  for (const auto& c : cases) {
    auto s = Session::OpenMemory(err);
    ASSERT_TRUE(s) << err.message;
    if (c.opt) s->SetLike(*c.opt);
    // Value, pattern and escape are bound, so backslashes, quotes and percent signs reach the
    // matcher as written in the table, with no SQL quoting in between.
    std::string sql = c.escape ? "SELECT ?1 LIKE ?2 ESCAPE ?3" : "SELECT ?1 LIKE ?2";
    // A null value must become an empty Value, which binds as NULL; building text from a null
    // pointer would be undefined. The label below guards against the same thing.
    std::vector<Value> args{c.value ? Value::Text(c.value) : Value(), Value::Text(c.pattern)};
    if (c.escape) args.push_back(Value::Text(c.escape));
    Rows rows;
    Error e = RunClient(*s, sql, args, rows);
    std::string label = std::string(c.value ? c.value : "NULL") + " LIKE " + c.pattern;
    // The assertion ends the whole test on an error, since rows[0][0] does not exist when the
    // statement failed.
    ASSERT_TRUE(e.ok()) << label << ": " << e.message;
    if (c.want < 0) {
      EXPECT_TRUE(rows[0][0].IsNull()) << label;
    } else {
      EXPECT_EQ(rows[0][0].i, c.want) << label;
    }
  }
  // An ESCAPE of two characters has to fail the statement, even though the session already has a
  // default escape to fall back on.
  auto s = Session::OpenMemory(err);
  s->SetLike(backslash);
  Rows rows;
  EXPECT_FALSE(RunClient(*s, "SELECT 'a' LIKE 'a' ESCAPE '!!'", {}, rows).ok());
}

// The collation may be used by a query but is refused inside a definition that the database would
// store. The setup runs through Exec and the checked statements through RunClient.
TEST(SimCollation, RtrimNocaseInQueriesNeverInStoredDefinitions) {
  Error err;
  auto s = Session::OpenMemory(err);
  ASSERT_TRUE(s) << err.message;
  ASSERT_TRUE(s->Exec("CREATE TABLE n (v TEXT)", err));
  ASSERT_TRUE(s->Exec("INSERT INTO n VALUES ('abc  '), ('ABC'), ('abd'), ('Ab')", err));
  // Under the collation 'abc  ' equals 'ABC', so the count is 2 and the four rows form 3 groups.
  // In the ordered list those two tie, and the second key v settles it by bytes: 'A' (0x41) comes
  // before 'a' (0x61).
  struct Case { const char* sql; std::string want; } cases[] = {
      {"SELECT count(*) FROM n WHERE v = 'abc' COLLATE SA_RTRIM_NOCASE", "2"},
      {"SELECT count(*) FROM n WHERE v = 'abc'", "0"},
      {"SELECT count(*) FROM (SELECT v FROM n GROUP BY v COLLATE SA_RTRIM_NOCASE)", "3"},
      {"SELECT group_concat(v, '|') FROM (SELECT v FROM n ORDER BY v COLLATE SA_RTRIM_NOCASE, v)",
       "Ab|ABC|abc  |abd"},
  };
  for (const auto& c : cases) {
    Rows rows;
    Error e = RunClient(*s, c.sql, {}, rows);
    ASSERT_TRUE(e.ok()) << c.sql << ": " << e.message;
    // count(*) answers an integer and group_concat a text, so integers are turned into text to
    // share one want column.
    EXPECT_EQ(rows[0][0].type == ValueType::Text ? rows[0][0].s : IntegerText(rows[0][0].i), c.want)
        << c.sql;
  }
  // SQLite accepts a collation name bare or in any of three quotings, and in any case. The refusal
  // must hold for each spelling, and for views, indexes and added columns as well as new tables.
  for (const char* ddl : {"CREATE TABLE x (v TEXT COLLATE SA_RTRIM_NOCASE)",
                          "CREATE TABLE x (v TEXT COLLATE \"sa_rtrim_nocase\")",
                          "CREATE TABLE x (v TEXT COLLATE 'Sa_Rtrim_Nocase')",
                          "CREATE TABLE x (v TEXT COLLATE [SA_RTRIM_NOCASE])",
                          "CREATE VIEW w AS SELECT v FROM n ORDER BY v COLLATE SA_RTRIM_NOCASE",
                          "CREATE INDEX i ON n (v COLLATE SA_RTRIM_NOCASE)",
                          "ALTER TABLE n ADD COLUMN w TEXT COLLATE SA_RTRIM_NOCASE"}) {
    Rows rows;
    EXPECT_EQ(RunClient(*s, ddl, {}, rows).kind, ErrorKind::Denied) << ddl;
  }
  // The comparison is also called directly: trailing blanks and case do not count, a shorter
  // prefix sorts first, and letters decide before blanks do.
  EXPECT_EQ(CompareRtrimNocase("ab ", "AB"), 0);
  EXPECT_LT(CompareRtrimNocase("ab", "abc"), 0);
  EXPECT_GT(CompareRtrimNocase("b", "A  "), 0);
}

// Tokens as "type:text" words, for comparing whole token lists.
std::string Render(std::string_view sql, const LexOptions& opt) {
  std::vector<Token> toks;
  Error err;
  // A lexer failure becomes text too, so failing inputs fit the same table: "x [ab" gives
  // "error@2", the offset of the bracket that is never closed.
  if (!Lex(sql, opt, toks, err)) return "error@" + std::to_string(err.offset);
  std::string out;
  for (const Token& t : toks) {
    // The letter is picked by the numeric value of the token type, so this string must keep the
    // order of the enum; a type added there needs a letter here.
    static const char* kTypes = "WQSNMP";
    out += (out.empty() ? "" : " ") + std::string(1, kTypes[static_cast<int>(t.type)]) + ":" +
           std::string(t.text);
  }
  return out;
}

// Each row lexes one text twice, with a single option on and with the defaults. It fails if the
// option has no effect or if its effect shows up without it.
TEST(SimLexer, EachOptionOnAndOff) {
  // Takes a plain function pointer, so the lambdas passed in must not capture. The result differs
  // from the defaults only in what the setter changes.
  auto with = [](void (*set)(LexOptions&)) {
    LexOptions o;
    set(o);
    return o;
  };
  struct Case {
    const char* what;
    LexOptions on;
    const char* sql;
    const char* whenOn;
    const char* whenOff;
  } cases[] = {
      {"double quotes", with([](LexOptions& o) { o.doubleQuoteString = true; }), "\"a\"\"b\" = 'c'",
       "S:\"a\"\"b\" P:= S:'c'", "Q:\"a\"\"b\" P:= S:'c'"},
      {"brackets", with([](LexOptions& o) { o.bracketNames = true; }), "SELECT ']', [my col] FROM [a]]b]",
       "W:SELECT S:']' P:, Q:[my col] W:FROM Q:[a]]b]",
       "W:SELECT S:']' P:, P:[ W:my W:col P:] W:FROM P:[ W:a P:] P:] W:b P:]"},
      {"unterminated bracket", with([](LexOptions& o) { o.bracketNames = true; }), "x [ab",
       "error@2", "W:x P:[ W:ab"},
      {"at words", with([](LexOptions& o) { o.atWords = true; }), "@x = @@rowcount @",
       "W:@x P:= W:@@rowcount P:@", "P:@ W:x P:= P:@ P:@ W:rowcount P:@"},
      {"hex", with([](LexOptions& o) { o.hexLiterals = true; }), "0x1F 0x 10",
       "N:0x1F N:0x N:10", "N:0 W:x1F N:0 W:x N:10"},
      {"dashes", with([](LexOptions& o) { o.dashNames = true; }), "cust-num cust\\-num a - b x-1 c--d",
       "W:cust-num W:cust\\-num W:a P:- W:b W:x-1 W:c",
       "W:cust P:- W:num W:cust P:\\ P:- W:num W:a P:- W:b W:x P:- N:1 W:c"},
      {"lone escaped dash", with([](LexOptions& o) { o.dashNames = true; }), "a \\- 1",
       "W:a P:\\- N:1", "W:a P:\\ P:- N:1"},
      {"braces", with([](LexOptions& o) { o.braceComments = true; }), "a {c '} b",
       "W:a W:b", "error@5"},
      {"unterminated brace", with([](LexOptions& o) { o.braceComments = true; }), "a {c",
       "error@2", "W:a P:{ W:c"},
      {"nested", with([](LexOptions& o) { o.nestedComments = true; }), "a /* x /* y */ z */ b",
       "W:a W:b", "W:a W:z P:* P:/ W:b"},
      {"unterminated nested", with([](LexOptions& o) { o.nestedComments = true; }), "a /* x /* y */ b",
       "error@2", "W:a W:b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.sql, c.on), c.whenOn) << c.what;
    EXPECT_EQ(Render(c.sql, LexOptions{}), c.whenOff) << c.what;
  }
  std::vector<Token> t;
  Error err;
  LexOptions all;
  // Three options are on together here, and the decoded values are checked, not the raw token
  // text.
  all.doubleQuoteString = all.bracketNames = all.dashNames = true;
  ASSERT_TRUE(Lex("\"it\"\"s\" [a]]b] cust\\-num", all, t, err));
  // Decoding undoes each quoting: a doubled quote becomes one, "]]" becomes "]", and "\-" becomes
  // "-". The bracketed name keeps its case while the bare word is folded to upper case.
  EXPECT_EQ(StringValue(t[0]), "it\"s");
  EXPECT_EQ(NameOf(t[1]), "a]b");
  EXPECT_EQ(NameOf(t[2]), "CUST-NUM");
}

// Each Hit may use up a count, as "drop#2" shows, so the order and number of the calls matter.
TEST(SimFaults, NewActionsAndMalformedRules) {
  Faults::Clear();
  // One spec holds several rules split by semicolons: a bare number fails with that value, d
  // delays, k kills, and m gives number/severity/text.
  ASSERT_TRUE(Faults::Parse("sqexec=-244;slow=d150;long=d999999;drop#2=k;"
                            "raise=m50000/16/Deadlock victim;bare=m-2/0"));
  auto f = Faults::Hit("sqexec");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, FaultAction::Fail);
  EXPECT_EQ(f->value, -244);
  f = Faults::Hit("slow");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, FaultAction::Delay);
  EXPECT_EQ(f->value, 150);
  f = Faults::Hit("long");
  ASSERT_TRUE(f);
  // 999999 is cut to the maximum delay instead of being refused, whereas the eleven-digit delay in
  // the list below makes the whole spec malformed.
  EXPECT_EQ(f->value, kMaxFaultDelayMs);
  // "#2" arms the second hit: the first one finds nothing and the next one kills.
  EXPECT_FALSE(Faults::Hit("drop"));
  f = Faults::Hit("drop");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, FaultAction::Kill);
  f = Faults::Hit("raise");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, FaultAction::Message);
  EXPECT_EQ(f->value, 50000);
  EXPECT_EQ(f->severity, 16);
  EXPECT_EQ(f->text, "Deadlock victim");
  f = Faults::Hit("bare");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value, -2);
  // The text part may be left out and is then empty; the severity may not, as "m1" and "m1/" below
  // show.
  EXPECT_EQ(f->text, "");

  std::string longText(kMaxFaultTextBytes + 1, 'x');
  for (const std::string& bad : std::vector<std::string>{"x=-100000", "x=d", "x=dabc", "x=d-1", "x=d12345678901", "x=k1",
                          "x=kill", "x=m1", "x=m1/", "x=m1/26", "x=m1/x", "x=m/1",
                          "x=m1/1/a\tb", "x=m1/1/" + longText}) {
    // The valid rule stands first, so a parser that armed rules as it read them would leave "good"
    // behind and fail the next check.
    EXPECT_FALSE(Faults::Parse("good=1;" + bad)) << bad;
    EXPECT_FALSE(Faults::Hit("good")) << bad << ": a malformed spec arms nothing";
  }
  // A text of exactly the maximum length is accepted, which together with the one-byte-longer case
  // above fixes the limit.
  EXPECT_TRUE(Faults::Parse("x=m1/1/" + std::string(kMaxFaultTextBytes, 'x')));
  // The spec just accepted armed x, and it would otherwise stay armed for later tests in the same
  // process.
  Faults::Clear();
}

// Two roots share a folder and differ only in the rule. The 18-letter name passes both, while the
// 19-letter one passes only the plain root, whose limit is 30.
TEST(SimRoot, FaceNameRuleComesFirst) {
  Root plain("/r");
  Root ifx("/r");
  NameRule rule;
  rule.maxLength = 18;
  rule.fold = NameRule::Fold::Lower;
  rule.chars = "_";
  ifx.SetNameRule(rule);
  struct Case { const char* name; bool plainOk; bool ifxOk; } cases[] = {
      {"stores", true, true},
      {"Stores_7", true, true},
      {"a$b", true, false},
      {"a#b", true, false},
      {"abcdefghijklmnopqr", true, true},
      {"abcdefghijklmnopqrs", true, false},
      {"a-b", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Path answers an empty string for a refused name, so emptiness is the verdict.
    EXPECT_EQ(!plain.Path("ifx", {c.name}, ".db").empty(), c.plainOk) << c.name;
    EXPECT_EQ(!ifx.Path("ifx", {c.name}, ".db").empty(), c.ifxOk) << c.name;
  }
  // One name is one file, whatever its case.
  EXPECT_EQ(ifx.Path("ifx", {"Stores"}), ifx.Path("ifx", {"STORES"}));
  std::string out;
  // The rule folds to lower case, yet Path upper-cases every part afterwards; the folded form is
  // visible only through ApplyNameRule.
  EXPECT_TRUE(ApplyNameRule(rule, "Stores", out));
  EXPECT_EQ(out, "stores");
  NameRule dashes;
  // Setting chars replaces the default set instead of adding to it, so "_" is refused here.
  dashes.chars = "-";
  EXPECT_TRUE(ApplyNameRule(dashes, "cust-num", out));
  EXPECT_FALSE(ApplyNameRule(dashes, "cust_num", out));
}

}  // namespace
}  // namespace vtr::sim
