// Tests of the SQL and connect-string building routines.
#include "driver/sqlbuild.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

// Checks the quoting, validation and splice routines, mostly through tables that pair an input
// with its expected text or verdict. Separate checks after the tables cover what a row doesn't
// show: length limits, embedded zero bytes and what a refused call leaves in the output string.
// The tests are independent of each other, but within one the same output string may pass through
// several calls.
TEST(SbQuoteLiteral, DoublesQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"O'BRIEN", "'O''BRIEN'"},
      {"'", "''''"},
      {"' OR 1=1 --", "''' OR 1=1 --'"},
      {"\\'", "'\\'''"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(SB_QuoteLiteral(c.in, &out));
    EXPECT_EQ(out, c.out);
  }
  std::string out = "x";
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would end at "a" and be accepted.
  EXPECT_FALSE(SB_QuoteLiteral(std::string("a\0b", 3), &out));
  EXPECT_EQ(out, "");
}

TEST(SbIsIdentifier, Table) {
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"sales", true},  {"_tmp1", true}, {"db$x#2", true},       {"1db", false},
      {"", false},      {"a b", false},  {"a;drop", false},      {"a-b", false},
      {"\"q\"", false}, {"a.b", false},  {"caf\xC3\xA9", false}, {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SB_IsIdentifier(c.in), c.ok) << (c.in ? c.in : "null");
  // Exactly 128 characters pass, and one more is refused.
  std::string longest(kMaxIdentifierLength, 'a');
  EXPECT_TRUE(SB_IsIdentifier(longest.c_str()));
  longest.push_back('a');
  EXPECT_FALSE(SB_IsIdentifier(longest.c_str()));
}

TEST(SbIsNumber, Table) {
  // The refused rows include texts whose start is a valid number, such as "1;2" and "1--", since
  // the whole text must be consumed.
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"0", true},    {"-12", true},    {"+3.5", true},   {".5", true},   {"5.", true},
      {"1e10", true}, {"1.5E-3", true}, {"", false},      {".", false},   {"-", false},
      {"1e", false},  {"1 ", false},    {" 1", false},    {"1;2", false}, {"0x1F", false},
      {"1--", false}, {"1.2.3", false}, {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SB_IsNumber(c.in), c.ok) << (c.in ? c.in : "null");
  std::string big(kMaxNumberLength, '9');
  EXPECT_TRUE(SB_IsNumber(big.c_str()));
  big.push_back('9');
  EXPECT_FALSE(SB_IsNumber(big.c_str()));
}

TEST(SbBraceValue, QuotesSpecialCharacters) {
  // In "{x}" the opening brace stays single and the closing one is doubled, so with the outer pair
  // the result ends in three closing braces.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"scott", "scott"},   {"", ""},
      {"a;b", "{a;b}"},     {"x=1", "{x=1}"},
      {"{x}", "{{x}}}"},    {"p}w", "{p}}w}"},
      {" lead", "{ lead}"}, {"pw;UID=admin", "{pw;UID=admin}"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(SB_BraceValue(c.in, &out));
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_FALSE(SB_BraceValue(std::string("a\0", 2), &out));
  // The semicolon forces braces, which keep UID=root inside the PWD value instead of starting a
  // second pair.
  EXPECT_TRUE(SB_ConnectPair("PWD", "x;UID=root", &out));
  EXPECT_EQ(out, "PWD={x;UID=root}");
  EXPECT_FALSE(SB_ConnectPair("PWD;X", "x", &out));
  EXPECT_FALSE(SB_ConnectPair("", "x", &out));
}

TEST(SbSplice, ReplacesFirstMarker) {
  std::string out = "untouched";
  EXPECT_TRUE(SB_Splice("SELECT a FROM t @W@ ORDER BY 1", "@W@", "WHERE k = ?", &out));
  EXPECT_EQ(out, "SELECT a FROM t WHERE k = ? ORDER BY 1");
  // An empty insert just removes the marker, and the second "@@" stays because only the first
  // occurrence is replaced.
  EXPECT_TRUE(SB_Splice("@@x@@", "@@", "", &out));
  EXPECT_EQ(out, "x@@");
  // Reset so that the final comparison proves neither refused call wrote to out.
  out = "untouched";
  EXPECT_FALSE(SB_Splice("no marker", "@W@", "x", &out));
  EXPECT_FALSE(SB_Splice("text", "", "x", &out));
  EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace vtr
