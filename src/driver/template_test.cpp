// Tests of SQL template expansion: sections, conditions, argument quoting and the scan's
// behaviour at the template's end.
#include "driver/template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

// Each test writes its template in the readable form, turns it into escape bytes here with
// TPL_Build, expands it and compares the answer code and the text. The bulk of the cases run
// through one parameterized table; separate tests cover what the table cannot show, such as edited
// arguments, pre-built SQL and the pool form. The catalog templates serve twice: once for the
// check without arguments and once expanded with quote-laden texts. Argument lists are built anew
// for each expansion, because a pattern test may edit them.
std::string Tpl(std::string_view readable) {
  std::string out;
  EXPECT_TRUE(TPL_Build(readable, &out)) << readable;
  return out;
}

// An argument list given as optional texts (nullopt: a null argument).
std::vector<TplArg> Args(std::initializer_list<std::optional<std::string>> texts) {
  // TplArg::Of always gives an argument that is not pre-built, so lists made here may stand only
  // inside literals. An empty text stays a present argument, distinct from nullopt.
  std::vector<TplArg> args;
  for (const auto& t : texts) args.push_back(t ? TplArg::Of(*t) : TplArg::Null());
  return args;
}

struct ExpandCase {
  const char* name;
  std::string tpl;  // readable form
  std::vector<TplArg> args;
  ErrorCode rc;
  // Empty when rc is 21, since a refused expansion clears its output.
  std::string expected;
};

class ExpandTable : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, Expands) {
  // A copy, because the parameter is const while expansion needs writable arguments: a pattern
  // test may strip backslashes from them.
  ExpandCase c = GetParam();
  // Starting from a filled string shows that success replaces the old content and that refusal
  // clears it.
  std::string out = "junk";
  EXPECT_EQ(TPL_ExpandToString(Tpl(c.tpl), c.args, &out), c.rc);
  EXPECT_EQ(out, c.expected);
}

// Argument 1 is never read, so the cases pass null there. With a one-argument list, number 2 lies
// beyond the count, reads as empty and drops the section.
const std::string kOwner = "<@2 1 2 2@>OWNER = '<@1 2@>' AND <@5 1@>";
// The test runs before either insertion. For A\_B it answers "no pattern" and strips the
// backslash, so the else branch inserts A_B.
const std::string kPattern = "<@2 1 3 1@>N LIKE '<@1 1@>'<@4 1@>N = '<@1 1@>'<@5 1@>";
// Section 2 closes before C, so C depends on the outer condition alone: a null second argument
// gives ACD, a null first one only D.
const std::string kNested = "<@2 1 2 1@>A<@2 2 2 2@>B<@5 2@>C<@5 1@>D";
// Order decides here: A% satisfies both the pattern test and "not empty", and the first branch
// that holds wins, giving P. A single blank already stops at E.
const std::string kChain = "<@2 1 1 1@>E<@3 1 3 1@>P<@3 1 2 1@>N<@5 1@>.";

// Most template cases with raw \xFF bytes are cut short on purpose and must keep the text before
// the cut. In ff_operand_is_not_an_escape the skipped section holds FF 01 FF, then 05 01. A skip
// that searched byte by byte would take the operand FF with 05 01 for the section's end and give
// "Zy"; stepping over whole escapes gives "y". In hostile_inside_literal the argument's one quote
// becomes two, so three quotes stand in a row: the opening one and a doubled pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTable,
    ::testing::Values(
        ExpandCase{"owner_given", kOwner, Args({std::nullopt, "SCOTT"}), 0, "OWNER = 'SCOTT' AND "},
        ExpandCase{"owner_null", kOwner, Args({std::nullopt, std::nullopt}), 0, ""},
        ExpandCase{"owner_empty", kOwner, Args({std::nullopt, ""}), 0, ""},
        ExpandCase{"owner_blanks", kOwner, Args({std::nullopt, "  \t "}), 0, ""},
        ExpandCase{"owner_missing_argument", kOwner, Args({"X"}), 0, ""},
        ExpandCase{"arg_zero_is_NULL", "x = <@1 0@>", Args({"a"}), 0, "x = NULL"},
        ExpandCase{"arg_beyond_count_is_NULL", "x = <@1 9@>", Args({"a"}), 0, "x = NULL"},
        ExpandCase{"null_arg_in_literal", "x = '<@1 1@>'", Args({std::nullopt}), 0, "x = ''"},
        ExpandCase{"nested_both", kNested, Args({"x", "y"}), 0, "ABCD"},
        ExpandCase{"nested_inner_false", kNested, Args({"x", std::nullopt}), 0, "ACD"},
        ExpandCase{"nested_outer_false", kNested, Args({std::nullopt, "y"}), 0, "D"},
        ExpandCase{"chain_first", kChain, Args({" "}), 0, "E."},
        ExpandCase{"chain_second", kChain, Args({"A%"}), 0, "P."},
        ExpandCase{"chain_third", kChain, Args({"AB"}), 0, "N."},
        ExpandCase{"else_after_false_chain", "<@2 1 9 1@>a<@3 1 0 1@>b<@4 1@>c<@5 1@>!",
                   Args({"x"}), 0, "c!"},
        ExpandCase{"escaped_underscore_no_pattern", kPattern, Args({"A\\_B"}), 0, "N = 'A_B'"},
        ExpandCase{"underscore_is_pattern", kPattern, Args({"A_B"}), 0, "N LIKE 'A_B'"},
        ExpandCase{"percent_at_start", kPattern, Args({"%B"}), 0, "N LIKE '%B'"},
        ExpandCase{"quote_doubled", "N = '<@1 1@>'", Args({"O'BRIEN"}), 0, "N = 'O''BRIEN'"},
        ExpandCase{"hostile_inside_literal", "N = '<@1 1@>' AND 1=1", Args({"' OR 1=1 --"}), 0,
                   "N = ''' OR 1=1 --' AND 1=1"},
        ExpandCase{"hostile_outside_literal", "N = <@1 1@>", Args({"' OR 1=1 --"}), 21, ""},
        ExpandCase{"plain_outside_literal", "N = <@1 1@>", Args({"5"}), 21, ""},
        ExpandCase{"null_outside_literal", "N = <@1 1@>", Args({std::nullopt}), 21, ""},
        ExpandCase{"inside_identifier", "\"<@1 1@>\"", Args({"T"}), 21, ""},
        ExpandCase{"after_doubled_quote_still_literal", "'it''s <@1 1@>'", Args({"x'"}), 0,
                   "'it''s x'''"},
        ExpandCase{"after_closed_literal", "'a' <@1 1@>", Args({"x"}), 21, ""},
        ExpandCase{"zero_byte_in_argument", "'<@1 1@>'",
                   std::vector<TplArg>{TplArg::Of(std::string("a\0b", 3))}, 21, ""},
        ExpandCase{"trailing_ff", "abc\xFF", {}, 0, "abc"},
        ExpandCase{"trailing_arg_code", "abc\xFF\x01", {}, 0, "abc"},
        ExpandCase{"truncated_if", "abc\xFF\x02\x01\x02", {}, 0, "abc"},
        ExpandCase{"unknown_code_dropped", "a\xFF\x09z", {}, 0, "az"},
        ExpandCase{"false_if_missing_label", "<@2 1 9 1@>abc<@5 2@>def", Args({"x"}), 0, ""},
        ExpandCase{"taken_branch_missing_end", "<@2 1 2 1@>A<@4 1@>B", Args({"x"}), 0, "A"},
        ExpandCase{"stray_end_skipped", "a<@5 7@>b", {}, 0, "ab"},
        ExpandCase{"ff_operand_is_not_an_escape", "<@2 1 9 1@><@1 255@>\x05\x01Z<@5 1@>y",
                   Args({"x"}), 0, "y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TplExpand, PrebuiltListOutsideLiteral) {
  std::vector<TplArg> args{TplArg::Prebuilt("'TABLE','VIEW'")};
  std::string out;
  // The four quotes of the argument open and close two literals, so the scan is outside a literal
  // again when it reaches the closing parenthesis.
  EXPECT_EQ(TPL_ExpandToString(Tpl("T IN (<@1 1@>)"), args, &out), 0);
  EXPECT_EQ(out, "T IN ('TABLE','VIEW')");
  // A pre-built text must close the quotes it opens.
  args = {TplArg::Prebuilt("'TABLE")};
  EXPECT_EQ(TPL_ExpandToString(Tpl("T IN (<@1 1@>)"), args, &out), 21);
  // The string still held the first expansion, so this also shows the clearing.
  EXPECT_EQ(out, "");
}

TEST(TplExpand, PrebuiltInsideLiteralIsStillDoubled) {
  // Being pre-built only permits a place outside literals; inside one the quote is doubled as for
  // other arguments.
  std::vector<TplArg> args{TplArg::Prebuilt("a'b")};
  std::string out;
  EXPECT_EQ(TPL_ExpandToString(Tpl("'<@1 1@>'"), args, &out), 0);
  EXPECT_EQ(out, "'a''b'");
}

TEST(TplExpand, PatternTestRemovesEscapesFromTheArgument) {
  // Condition 4 found no pattern: the argument is inserted without its backslashes.
  std::vector<TplArg> args = Args({"EMP\\_1"});
  std::string out;
  EXPECT_EQ(TPL_ExpandToString(Tpl("<@2 1 4 1@>N = '<@1 1@>'<@5 1@>"), args, &out), 0);
  EXPECT_EQ(out, "N = 'EMP_1'");
  // The edit reaches the caller's own argument, so a second expansion with the same list would see
  // EMP_1 and take it for a pattern.
  EXPECT_EQ(args[0].text, "EMP_1");
}

TEST(TplExpand, IntoPoolEndsWithZeroAndLeavesPoolAloneOnRefusal) {
  MemPool pool;
  mpl_Init(&pool);
  std::vector<TplArg> args = Args({"x"});
  const char* sql = nullptr;
  EXPECT_EQ(TPL_Expand(&pool, Tpl("A = '<@1 1@>'"), args, &sql), 0);
  ASSERT_NE(sql, nullptr);
  EXPECT_STREQ(sql, "A = 'x'");
  // A marker value: the refused call must not write through its last parameter.
  const char* refused = "unchanged";
  EXPECT_EQ(TPL_Expand(&pool, Tpl("A = <@1 1@>"), args, &refused), 21);
  EXPECT_STREQ(refused, "unchanged");
  // No partly built object may remain, or the next text added to the pool would be joined to it.
  EXPECT_EQ(mpl_Length(&pool), 0u);
  EXPECT_STREQ(sql, "A = 'x'");  // the finished object stays valid
  mpl_Free(&pool);
}

struct WildCase {
  const char* in;
  int answer;
  // The text after the call, which differs from the input only when the answer is 0 and escapes
  // were removed.
  const char* after;
};

TEST(TplHasWildcard, Table) {
  // A\_B_ shows that removal must wait until the whole text is checked: its last underscore is
  // bare, so the first backslash stays as well. In the last case, two backslashes and an
  // underscore, just the backslash directly before the underscore goes.
  const WildCase cases[] = {
      {"", 0, ""},         {"ABC", 0, "ABC"},   {"A_B", 1, "A_B"},       {"_A", 1, "_A"},
      {"%", 1, "%"},       {"A\\_B", 0, "A_B"}, {"A\\%B\\_", 0, "A%B_"}, {"A\\_B_", 1, "A\\_B_"},
      {"A\\B", 0, "A\\B"}, {"\\\\_", 0, "\\_"},
  };
  for (const WildCase& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(TPL_HasWildcard(&s), c.answer) << c.in;
    EXPECT_EQ(s, c.after) << c.in;
    // The char* form edits in place, so it gets a writable copy that includes the terminating
    // zero.
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    EXPECT_EQ(TPL_HasWildcard(buf.data()), c.answer) << c.in;
    EXPECT_STREQ(buf.data(), c.after) << c.in;
  }
  // The casts choose the overload; a plain nullptr would fit both.
  EXPECT_EQ(TPL_HasWildcard(static_cast<char*>(nullptr)), 0);
  EXPECT_EQ(TPL_HasWildcard(static_cast<std::string*>(nullptr)), 0);
}

TEST(TplBuild, ReadableForm) {
  std::string out;
  ASSERT_TRUE(TPL_Build("a<@1 2@>b<@2 1 3 4@>", &out));
  // The literal is split because a hex escape takes every hex digit that follows: \x02b would be
  // read as one escape.
  EXPECT_EQ(out, std::string("a\xFF\x01\x02"
                             "b\xFF\x02\x01\x03\x04"));
  ASSERT_TRUE(TPL_Build("<@1 0@>", &out));
  // The length is given because the operand is a zero byte, at which a C string would end.
  EXPECT_EQ(out, std::string("\xFF\x01\x00", 3));
  // In turn: no closing mark, no number, a value above 255, a character that is no digit, and a
  // number too large for a byte.
  for (const char* bad : {"<@1 2", "<@@>", "<@256@>", "<@1x@>", "<@1234@>"}) {
    EXPECT_FALSE(TPL_Build(bad, &out)) << bad;
    EXPECT_EQ(out, "");
  }
}

// Catalog templates in the form drivers write them; each argument stands inside a literal
// or is one the driver builds itself (listed).
struct CatalogTemplate {
  const char* name;
  const char* readable;
  // Argument numbers, counted from 1, that may stand outside a literal. The expansion test passes
  // pre-built SQL for exactly these.
  std::vector<int> prebuilt;
};

// The literal after ESCAPE holds one backslash. The quote scan must treat it as an ordinary
// character, or that literal would seem to stay open.
const CatalogTemplate kCatalogTemplates[] = {
    {"column_privileges",
     " SELECT NULL \"TABLE_QUALIFIER\", T1.OWNER \"TABLE_OWNER\", T1.TABLE_NAME, T1.COLUMN_NAME "
     "FROM ALL_COL_PRIVS_RECD T1 WHERE <@2 1 2 2@> <@2 2 3 2@> T1.OWNER LIKE '<@1 2@>' ESCAPE "
     "'\\' AND <@4 2@> T1.OWNER = '<@1 2@>' AND <@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> "
     "T1.TABLE_NAME LIKE '<@1 3@>' ESCAPE '\\' AND <@4 2@> T1.TABLE_NAME = '<@1 3@>' AND <@5 2@> "
     "<@5 1@> 1 = 1 ORDER BY 2, 3, 6 ",
     {}},
    {"columns_radix",
     " SELECT decode(<@1 5@>, 1,decode(T1.DATA_TYPE,'FLOAT',2,'NUMBER',10,NULL), 10) \"RADIX\" "
     "FROM ALL_TAB_COLUMNS T1 WHERE <@2 1 1 6@> NLS_UPPER(T1.TABLE_NAME) = T1.TABLE_NAME AND "
     "<@5 1@> 1 = 1 ",
     {5}},
    {"tables",
     " SELECT NULL TABLE_QUALIFIER, OWNER TABLE_OWNER FROM ALL_OBJECTS WHERE <@2 1 2 3@> "
     "<@2 2 3 3@> OBJECT_NAME LIKE '<@1 3@>' ESCAPE '\\' AND <@4 2@> OBJECT_NAME IN "
     "('<@1 3@>') AND <@5 2@> <@5 1@> <@2 1 2 4@> OBJECT_TYPE in (<@1 4@>) and <@5 1@> 1=1 ",
     {4}},
    {"special_columns",
     " SELECT * FROM VANTOREL$SQL_SPEC_COLUMNS WHERE <@2 1 1 4@> 1 = 0 <@4 1@> TABLE_NAME = "
     "'<@1 3@>' <@2 2 2 2@> AND TABLE_OWNER = '<@1 2@>' <@5 2@> <@5 1@> ORDER BY INT_ID ",
     {}},
};

TEST(TplCheckArgsQuoted, CatalogTemplatesAreSafe) {
  for (const CatalogTemplate& c : kCatalogTemplates) {
    size_t where = 0;
    EXPECT_TRUE(TPL_CheckArgsQuoted(Tpl(c.readable), c.prebuilt, &where))
        << c.name << " at " << where;
  }
}

TEST(TplCheckArgsQuoted, FindsUnquotedArguments) {
  // C++ has no arrays of length zero, so the spans below take zero elements of this one.
  const int none[] = {0};
  EXPECT_FALSE(TPL_CheckArgsQuoted(Tpl("A = <@1 1@>"), std::span<const int>(none, 0)));
  // A double-quoted identifier does not count as a literal, because only single quotes are
  // doubled.
  EXPECT_FALSE(TPL_CheckArgsQuoted(Tpl("A = \"<@1 1@>\""), std::span<const int>(none, 0)));
  // A section that leaves a literal open makes the walk unsound.
  EXPECT_FALSE(TPL_CheckArgsQuoted(Tpl("'<@2 1 2 1@>x'<@5 1@>"), std::span<const int>(none, 0)));
  EXPECT_FALSE(TPL_CheckArgsQuoted(Tpl("'open"), std::span<const int>(none, 0)));
  // Number 0 inserts the word NULL and no caller's text, so it needs no quotes.
  EXPECT_TRUE(TPL_CheckArgsQuoted(Tpl("A = <@1 0@>"), std::span<const int>(none, 0)));
}

// Every catalog template, expanded with hostile texts in every argument, keeps each argument
// inside its literal: the output's quote structure is the one of the template with benign
// arguments.
TEST(TplExpand, HostileArgumentsNeverLeaveTheirLiteral) {
  // The last text has a bare wildcard and so takes the LIKE branches; the others take the else
  // branches.
  const char* hostile[] = {"' OR 1=1 --", "x'; DROP TABLE t; --", "''", "'", "\\'", "A_%'\\"};
  for (const CatalogTemplate& c : kCatalogTemplates) {
    for (const char* h : hostile) {
      std::vector<TplArg> args;
      // Six is the highest argument number in the catalog templates.
      for (int i = 1; i <= 6; ++i) {
        bool pre = false;
        for (int p : c.prebuilt) pre = pre || p == i;
        // Pre-built positions get balanced SQL, since an unbalanced text there would be refused
        // with 21.
        args.push_back(pre ? TplArg::Prebuilt("'A'") : TplArg::Of(h));
      }
      std::string out;
      ASSERT_EQ(TPL_ExpandToString(Tpl(c.readable), args, &out), 0) << c.name;
      // Removing every doubled quote inside literals must leave no text of h outside one:
      // walk the output and collect what stands outside literals.
      std::string outside;
      bool in = false;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\'') {
          // A doubled quote is skipped as a pair. The argument ' expands to four quotes: one
          // opens, two form the pair, the last closes.
          if (in && i + 1 < out.size() && out[i + 1] == '\'') {
            ++i;
            continue;
          }
          in = !in;
          continue;
        }
        if (!in) outside.push_back(out[i]);
      }
      EXPECT_FALSE(in) << c.name << ": " << out;
      EXPECT_EQ(outside.find("DROP"), std::string::npos) << out;
      EXPECT_EQ(outside.find("OR 1=1"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace vtr
