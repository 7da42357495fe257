// regexp_test.cpp - tests of the regular-expression compiler and matcher.
#include "util/regexp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/log.h"
#include "platform/testing/log_capture.h"

namespace vtr {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  int matches;
  int start;          // offset of the whole match (when it matches)
  const char* whole;  // the matched text
};

TEST(Regexp, MatchTable) {
  const MatchCase cases[] = {
      {"ab*c", "ac", 1, 0, "ac"},
      {"ab*c", "abbbc", 1, 0, "abbbc"},
      {"ab*c", "abd", 0, 0, ""},
      {"a+", "baaa", 1, 1, "aaa"},
      {"(a|ab)c", "abc", 1, 0, "abc"},
      {"\\<on", "on top", 1, 0, "on"},
      {"\\<on", "upon", 0, 0, ""},
      {"on\\>", "upon", 1, 2, "on"},
      {"on\\>", "once", 0, 0, ""},
      {"[]a]", "]", 1, 0, "]"},
      {"[]a]", "b", 0, 0, ""},
      {"[^0-9]", "5", 0, 0, ""},
      {"[^0-9]", "5x", 1, 1, "x"},
      {"^abc", "xabc", 0, 0, ""},
      {"^b", "ab", 0, 0, ""},
      {"^abc", "abcx", 1, 0, "abc"},
      {"abc$", "xabc", 1, 1, "abc"},
      {"abc$", "abcx", 0, 0, ""},
      {"a.c", "xabc", 1, 1, "abc"},
      {"a|b|c", "xxc", 1, 2, "c"},
      {"x?y", "y", 1, 0, "y"},
      {"colou?r", "my color", 1, 3, "color"},
      {"", "abc", 1, 0, ""},
      {"a*", "", 1, 0, ""},
      {"$", "abc", 1, 3, ""},
      {"foo\nbar", "xbar", 1, 1, "bar"},
      {"a\\.b", "a.b", 1, 0, "a.b"},
      {"a\\.b", "axb", 0, 0, ""},
      {"[-a]", "-", 1, 0, "-"},
      {"[a-]", "x-", 1, 1, "-"},
      {"[a-c]+", "xxbcaz", 1, 2, "bca"},
      {"abc*", "xabcccd", 1, 1, "abccc"},  // the star binds to the last character only
      {"(ab)*c", "ababc", 1, 0, "ababc"},
      {"(ab)+c", "c", 0, 0, ""},
      {"(ab)*c", "abab", 0, 0, ""},  // the must-occur literal c is missing
      {"a(b|c)+d", "xacbcbd", 1, 1, "acbcbd"},
      {".*x", "aaxbx", 1, 0, "aaxbx"},  // greedy
      {"ex\\>", "an ex-wife", 1, 3, "ex"},
      // bytes of 128 and up: ranges by unsigned code, never word characters
      {"[\x80-\xff]+", "caf\xe9s", 1, 3, "\xe9"},
      {"[a-\xff]", "\xe9", 1, 0, "\xe9"},
      {"[\xe0-\xef]", "A", 0, 0, ""},
      {"caf\\>", "caf\xe9", 1, 0, "caf"},
      {"\\<\xe9", "\xe9t\xe9", 0, 0, ""},
      {"[^\x80-\xff]", "\xe9\xe8z", 1, 2, "z"},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern '" << c.pattern << "' text '" << c.text << "'");
    auto re = regexp_Compile(c.pattern);
    ASSERT_NE(re, nullptr) << regexp_LastError();
    ASSERT_EQ(regexp_Exec(re.get(), c.text), c.matches);
    if (c.matches) {
      EXPECT_EQ(re->startp[0] - c.text, c.start);
      EXPECT_EQ(std::string(re->startp[0], re->endp[0]), c.whole);
    }
    EXPECT_EQ(regexp_LastError(), nullptr);
  }
}

TEST(Regexp, GroupsRecordTheirPositions) {
  auto re = regexp_Compile("(a|ab)(c|bcd)(d*)");
  ASSERT_NE(re, nullptr);
  const char* text = "xabcd";
  ASSERT_EQ(regexp_Exec(re.get(), text), 1);
  EXPECT_EQ(std::string(re->startp[0], re->endp[0]), "abcd");
  EXPECT_EQ(std::string(re->startp[1], re->endp[1]), "a");
  EXPECT_EQ(std::string(re->startp[2], re->endp[2]), "bcd");
  EXPECT_EQ(std::string(re->startp[3], re->endp[3]), "");
  EXPECT_EQ(re->startp[4], nullptr);

  // A group that took no part in the match stays unset, even after an earlier match set it.
  auto alt = regexp_Compile("(x)|y");
  ASSERT_NE(alt, nullptr);
  ASSERT_EQ(regexp_Exec(alt.get(), "x"), 1);
  EXPECT_NE(alt->startp[1], nullptr);
  ASSERT_EQ(regexp_Exec(alt.get(), "y"), 1);
  EXPECT_EQ(alt->startp[1], nullptr);
}

TEST(Regexp, ErrorTexts) {
  const struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"a**", "nested *?+"},
      {"a*?", "nested *?+"},
      {"(a*)*", "*+ operand could be empty"},
      {"(^)+", "*+ operand could be empty"},
      {"*a", "?+* follows nothing"},
      {"a|+b", "?+* follows nothing"},
      {"abc\\", "trailing \\"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
      {"((((((((((a))))))))))", "too many ()"},
      {"[abc", "unmatched []"},
      {"[]", "unmatched []"},
      {"[z-a]", "invalid [] range"},
      {"[b-a]", "invalid [] range"},
      {"(ab", "unmatched ()"},
      {"ab)", "unmatched ()"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(regexp_Compile(c.pattern), nullptr);
    ASSERT_NE(regexp_LastError(), nullptr);
    EXPECT_STREQ(regexp_LastError(), c.error);
    EXPECT_NE(log.Text().find(std::string("regexp: ") + c.error), std::string::npos);
  }
  // Nine groups are allowed; [a-a] is a valid one-member range.
  EXPECT_NE(regexp_Compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)"), nullptr);
  EXPECT_NE(regexp_Compile("[a-a]"), nullptr);

  EXPECT_EQ(regexp_Compile(nullptr), nullptr);
  EXPECT_STREQ(regexp_LastError(), "NULL argument");
  EXPECT_EQ(regexp_Compile(std::string(40000, 'a').c_str()), nullptr);
  EXPECT_STREQ(regexp_LastError(), "regexp too big");
}

TEST(Regexp, ExecRefusesNullAndDamagedPrograms) {
  auto re = regexp_Compile("abc");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(regexp_Exec(nullptr, "abc"), 0);
  EXPECT_STREQ(regexp_LastError(), "NULL parameter");
  EXPECT_EQ(regexp_Exec(re.get(), nullptr), 0);
  EXPECT_STREQ(regexp_LastError(), "NULL parameter");
  re->program[0] = 0;
  EXPECT_EQ(regexp_Exec(re.get(), "abc"), 0);
  EXPECT_STREQ(regexp_LastError(), "corrupted program");

  auto bad = regexp_Compile("a(b)c");
  ASSERT_NE(bad, nullptr);
  bad->firstChar = 0;
  bad->program[4] = 99;  // the first operation after the top-level branch
  EXPECT_EQ(regexp_Exec(bad.get(), "abc"), 0);
  EXPECT_STREQ(regexp_LastError(), "memory corruption");
}

TEST(Regexp, Hints) {
  auto lit = regexp_Compile("abc|abd");
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->firstChar, 0);  // two top-level alternatives: no hint
  auto one = regexp_Compile("abc");
  EXPECT_EQ(one->firstChar, 'a');
  EXPECT_FALSE(one->anchored);
  auto anch = regexp_Compile("^abc");
  EXPECT_TRUE(anch->anchored);
  auto must = regexp_Compile("x*ab(c)de");
  ASSERT_GE(must->mustOffset, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(must->program.data() + must->mustOffset),
                        must->mustLength),
            "de");  // the last among equals
  EXPECT_EQ(regexp_Exec(must.get(), "xxabcd"), 0);
  EXPECT_EQ(regexp_Exec(must.get(), "xxabcde"), 1);
}

// Patterns that backtrack exponentially or recurse once per repetition must come back
// quickly with "no match", not hang or overflow the stack.
TEST(Regexp, MatchingIsBounded) {
  struct Case {
    const char* pattern;
    std::string text;
    bool limited;  // the bound is reached (else an ordinary answer)
    int matches;
  };
  std::string abs;
  for (int i = 0; i < 32767; ++i) abs += "ab";  // 65534 characters
  const Case cases[] = {
      {"(a|aa)*b", std::string(40, 'a'), false, 0},        // the literal b is missing
      {"(a|aa)*c", std::string(40, 'a') + "bc", true, 0},  // exponential backtracking
      {"(a|aa)*b", std::string(40, 'a') + "cb", true, 0},
      {"(ab)*c", abs, false, 0},                        // the literal c is missing
      {"(ab)*c", abs.substr(0, 65533) + "c", true, 0},  // one frame per repetition
      {"(ab)*$", abs, true, 0},
      {".*b", std::string(65533, 'a') + "b", false, 1},    // linear: a real answer
      {"(x|y)*z", std::string(65534, 'y'), false, 0},      // the literal z is missing
      {"(x|y)*z", std::string(300, 'y') + "z", false, 1},  // within the depth bound
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = regexp_Compile(c.pattern);
    ASSERT_NE(re, nullptr);
    // The bound is the matcher's step and depth count, not the clock.
    EXPECT_EQ(regexp_Exec(re.get(), c.text.c_str()), c.matches);
    if (c.limited)
      EXPECT_STREQ(regexp_LastError(), "match limit exceeded");
    else
      EXPECT_EQ(regexp_LastError(), nullptr);
  }
  EXPECT_NE(log.Text().find("regexp: match limit exceeded"), std::string::npos);
}

// Within the bounds, a long subject still gets the leftmost-first answer.
TEST(Regexp, LongSubjectsWithinBounds) {
  std::string text(65000, 'a');
  text += "hello world";
  auto re = regexp_Compile("\\<wor(ld|k)\\>");
  ASSERT_NE(re, nullptr);
  ASSERT_EQ(regexp_Exec(re.get(), text.c_str()), 1);
  EXPECT_EQ(re->startp[0] - text.c_str(), 65006);
  auto grp = regexp_Compile("(ab)*");
  std::string abs;
  for (int i = 0; i < 200; ++i) abs += "ab";
  ASSERT_EQ(regexp_Exec(grp.get(), abs.c_str()), 1);
  EXPECT_EQ(grp->endp[0] - grp->startp[0], 400);
}

}  // namespace
}  // namespace vtr
