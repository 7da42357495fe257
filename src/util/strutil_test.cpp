// Tests of the string and path routines: extension changes with both separators and the
// PATH_MAX bound, ASCII-only case folding, "\r" as white space, list items and path splits.
#include "util/strutil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

// Turns null into a visible text, so a table row can expect null and a failure can print it
// without building a std::string from a null pointer.
std::string Str(const char* p) {
  return p ? std::string(p) : std::string("<null>");
}

TEST(ChangeExtTest, Table) {
  struct Case {
    const char* path;
    const char* ext;
    int mode;
    const char* expected;
  };
  // The rows cross the three modes with paths that have an extension, have none, or have a dot
  // only in a directory, which must not count.
  const Case cases[] = {
      {"a.txt", "sql", UT_EXT_REMOVE, "a"},
      {"a.txt", "sql", UT_EXT_REPLACE, "a.sql"},
      {"a.txt", "sql", UT_EXT_ADD, "a.txt"},
      {"a", "sql", UT_EXT_ADD, "a.sql"},
      {"a", "sql", UT_EXT_REPLACE, "a.sql"},
      {"a", "sql", UT_EXT_REMOVE, "a"},
      {"x.y.z", "q", UT_EXT_REPLACE, "x.y.q"},
      {"/etc/a.d/x", "sql", UT_EXT_ADD, "/etc/a.d/x.sql"},  // dot only in the directory
      {"/etc/a.d/x", "sql", UT_EXT_REMOVE, "/etc/a.d/x"},
      {"/etc/a.d/x.ini", "sql", UT_EXT_REPLACE, "/etc/a.d/x.sql"},
      {"C:\\dir.d\\x", "sql", UT_EXT_ADD, "C:\\dir.d\\x.sql"},
      {"mixed.d\\sub.e/x", "sql", UT_EXT_ADD, "mixed.d\\sub.e/x.sql"},
      {"init.", "sql", UT_EXT_ADD, "init."},  // an empty extension is an extension
      {"", "sql", UT_EXT_ADD, ".sql"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(ut_ChangeExt(c.path, c.ext, c.mode)), c.expected) << c.path << " mode " << c.mode;
}

TEST(ChangeExtTest, BoundsAndBadArguments) {
  EXPECT_EQ(ut_ChangeExt(nullptr, "x", UT_EXT_ADD), nullptr);
  EXPECT_EQ(ut_ChangeExt("a", nullptr, UT_EXT_ADD), nullptr);
  // Remove mode does not use the extension, so null is accepted here though add mode refuses it
  // one line above.
  EXPECT_EQ(Str(ut_ChangeExt("a.b", nullptr, UT_EXT_REMOVE)), "a");
  EXPECT_EQ(ut_ChangeExt("a", "x", 3), nullptr);
  std::string fits(PATH_MAX - 5, 'p');  // + ".sql" = PATH_MAX - 1
  EXPECT_EQ(Str(ut_ChangeExt(fits.c_str(), "sql", UT_EXT_ADD)), fits + ".sql");
  // One character more than the case above makes the total exactly PATH_MAX, which leaves no byte
  // for the NUL.
  std::string tooLong(PATH_MAX - 4, 'p');
  EXPECT_EQ(ut_ChangeExt(tooLong.c_str(), "sql", UT_EXT_ADD), nullptr);
  // There is no dot to cut at, so all PATH_MAX characters would be kept and the bound must hold
  // without an added extension too.
  std::string whole(PATH_MAX, 'p');
  EXPECT_EQ(ut_ChangeExt(whole.c_str(), "", UT_EXT_REMOVE), nullptr);
  // One buffer, overwritten by the next call.
  char* first = ut_ChangeExt("one.a", "b", UT_EXT_REPLACE);
  char* second = ut_ChangeExt("two.a", "c", UT_EXT_REPLACE);
  // Equal pointers show that the first answer was overwritten; a caller that needs it longer has
  // to copy it before the next call.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "two.c");
}

TEST(StrCaseStrTest, Table) {
  struct Case {
    const char* text;
    const char* word;
    int at;  // -1: absent
  };
  const Case cases[] = {
      {"select * FROM t", "from", 9},
      {"abc", "ABC", 0},
      {"abc", "", 0},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"aaab", "AAB", 1},
      {"\xC4x", "\xE4x", -1},  // bytes outside ASCII are never folded
      {"[x]", "{X}", -1},      // '[' and '{' differ by the case bit but are not letters
  };
  for (const Case& c : cases) {
    // The pointer is turned into an offset so that the table can hold plain numbers, with -1 for
    // null.
    const char* r = ut_StrCaseStr(c.text, c.word);
    EXPECT_EQ(r ? int(r - c.text) : -1, c.at) << c.text << " / " << c.word;
  }
  // The cast picks the const overload; a bare nullptr would fit both overloads equally and not
  // compile.
  EXPECT_EQ(ut_StrCaseStr(static_cast<const char*>(nullptr), "a"), nullptr);
}

TEST(MatchKeywordTest, Table) {
  struct Case {
    const char* keyword;
    const char* text;
    const char* rest;  // null: no match
  };
  // An empty rest and null differ: "select" alone matches with nothing after it, while "select("
  // is no match because "(" is not white space.
  const Case cases[] = {
      {"SELECT", "  select * from t", "* from t"},
      {"SELECT", "select", ""},
      {"SELECT", "\r\n\tSELECT\r\n  x", "x"},
      {"SELECT", "selected", nullptr},
      {"SELECT", "sel", nullptr},
      {"SELECT", "select(", nullptr},
      {"SELECT", "", nullptr},
      {"", "x", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(ut_MatchKeyword(c.keyword, c.text)), Str(c.rest)) << c.text;
  EXPECT_EQ(ut_MatchKeyword("x", static_cast<const char*>(nullptr)), nullptr);
}

TEST(TrimTest, TrimRightAndSkipBlanks) {
  // The tail holds all six white space characters, and the expected a + 2 is the "c", not the new
  // NUL.
  char a[] = "abc \t\r\n\v\f";
  EXPECT_EQ(ut_TrimRight(a), a + 2);
  EXPECT_STREQ(a, "abc");
  // With only blanks the answer is null, yet the text must still have been cut to empty.
  char b[] = " \r\n ";
  EXPECT_EQ(ut_TrimRight(b), nullptr);
  EXPECT_STREQ(b, "");
  char c[] = "";
  EXPECT_EQ(ut_TrimRight(c), nullptr);
  EXPECT_EQ(ut_TrimRight(nullptr), nullptr);
  char d[] = "x\xA0";  // a non-ASCII byte is not white space
  EXPECT_EQ(ut_TrimRight(d), d + 1);

  EXPECT_STREQ(ut_SkipBlanks(" \t\r\n x y"), "x y");
  EXPECT_STREQ(ut_SkipBlanks(""), "");
}

TEST(StpCpyTest, ChainsCopies) {
  char buf[32];
  char* p = ut_StpCpy(buf, "abc");
  EXPECT_EQ(p, buf + 3);
  // Copying an empty text returns the same position, so it can stand in the middle of a chain.
  p = ut_StpCpy(p, "");
  p = ut_StpCpy(p, "de");
  EXPECT_EQ(*p, '\0');
  EXPECT_STREQ(buf, "abcde");
}

TEST(ListItemTest, Table) {
  struct Case {
    const char* list;
    size_t n;
    const char* item;  // null: none
  };
  // The rows keep an empty item apart from a missing one: item 2 of "a," is "", item 4 of "a, b
  // ,c" is null.
  const Case cases[] = {
      {"a, b ,c", 1, "a"},     {"a, b ,c", 2, "b"},
      {"a, b ,c", 3, "c"},     {"a, b ,c", 4, nullptr},
      {"a, b ,c", 0, nullptr}, {"", 1, nullptr},
      {nullptr, 1, nullptr},   {" , x", 1, ""},
      {"a,,b", 2, ""},         {"\tone two\r\n", 1, "one two"},
      {"a,", 2, ""},
  };
  for (const Case& c : cases) {
    char* item = ut_ListItem(c.list, c.n);
    EXPECT_EQ(Str(item), Str(c.item)) << Str(c.list) << " #" << c.n;
    ut_Free(item);
  }
  ut_FailAllocAfter(1);
  // The list does have a second item, so null here can come only from the failed allocation.
  EXPECT_EQ(ut_ListItem("a,b", 2), nullptr);
  ut_FailAllocAfter(0);
}

TEST(ListTest, ListFindWholeItems) {
  // An empty word is findable as an empty item, as in "a,,b", and of two equal items the first
  // position is given.
  const struct {
    const char* list;
    const char* word;
    size_t position;
  } cases[] = {
      {"'TABLE', 'VIEW'", "'VIEW'", 2},
      {"'TABLE','VIEWS'", "'VIEW'", 0},     // a longer item
      {"'VIEW' ,'TABLE'", "'VIEW'", 0},     // a blank before the comma
      {"'TABLE',\t'VIEW'", "'VIEW'", 2},    // leading blanks skipped
      {"'view','VIEW'", "'VIEW'", 2},       // case counts
      {"a,a", "a", 1},
      {"a,,b", "", 2},
      {"x'VIEW'", "'VIEW'", 0},
      {"", "a", 0},
      {nullptr, "a", 0},
      {"a", nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ut_ListFind(c.list, c.word), c.position) << Str(c.list) << " / " << Str(c.word);
  }
}

// Every yes/no setting reads through this one function: each word in any case, and nothing
// else (a refusal, never a silent no).
TEST(ParseYesNoTest, EveryWordAnyCaseAndNothingElse) {
  const char* yes[] = {"1", "on", "true", "yes", "y"};
  const char* no[] = {"0", "off", "false", "no", "n"};
  for (bool want : {true, false}) {
    // Both arrays need the same length: the conditional then yields an array the loop can walk,
    // where unequal sizes would decay to a pointer and not compile.
    for (const char* word : want ? yes : no) {
      std::string upper = word, mixed = word;
      // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
      // char.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      mixed[0] = upper[0];
      for (const std::string& form : {std::string(word), upper, mixed, " " + upper + "\t"}) {
        // Starting from the opposite answer makes the check below fail if the function returns
        // true without storing a value.
        bool got = !want;
        EXPECT_TRUE(ut_ParseYesNo(form.c_str(), &got)) << form;
        EXPECT_EQ(got, want) << form;
      }
    }
  }
  // Mostly near misses: words cut short or one character too long, an inner blank, and numbers
  // other than a plain 1 or 0.
  for (const char* bad : {"", " ", "maybe", "2", "01", "ye", "yess", "tru", "o", "of", "y es",
                          "yes;", "none", "-1"}) {
    bool got = false;
    EXPECT_FALSE(ut_ParseYesNo(bad, &got)) << bad;
  }
  EXPECT_FALSE(ut_ParseYesNo(nullptr, nullptr));
}

TEST(SlashTest, SlashToBackslash) {
  char p[] = "/a/b\\c/";
  ut_SlashToBackslash(p);
  EXPECT_STREQ(p, "\\a\\b\\c\\");
  ut_SlashToBackslash(nullptr);
}

TEST(SplitPathTest, Table) {
  struct Case {
    const char* path;
    int flags;
    const char *drive, *dir, *name, *ext;
  };
  // Flags are written as numbers: 0x10 drive, 8 directory, 4 name, 2 extension, 1 wildcard. The
  // first row sums to 0x1e.
  const Case cases[] = {
      {"C:\\dir\\name.ext", 0x10 | 8 | 4 | 2, "C:", "\\dir\\", "name", ".ext"},
      {"  /usr/lib/*.so", 8 | 4 | 2 | 1, "", "/usr/lib/", "*", ".so"},
      {"/opt/v.d/bin/oracle_agent", 8 | 4, "", "/opt/v.d/bin/", "oracle_agent", ""},
      {"file", 4, "", "", "file", ""},
      {"a.b.c", 4 | 2, "", "", "a.b", ".c"},
      {"x?y", 4 | 1, "", "", "x?y", ""},
      {"lib.*", 4 | 2 | 1, "", "", "lib", ".*"},
      {"dir/..", 8, "", "dir/..", "", ""},
      {".", 8, "", ".", "", ""},
      {"dir/", 8, "", "dir/", "", ""},
      {"d:", 0x10, "d:", "", "", ""},
      {"1:x", 4, "", "", "1:x", ""},  // not a drive letter
      {"", 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[UT_SPLIT_DRIVE], dir[UT_SPLIT_PART], name[UT_SPLIT_PART], ext[UT_SPLIT_PART];
    EXPECT_EQ(ut_SplitPath(c.path, drive, dir, name, ext), c.flags) << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  // With every out null the flags are still worked out, so a caller can ask only which parts a
  // path has.
  EXPECT_EQ(ut_SplitPath("a/b.c", nullptr, nullptr, nullptr, nullptr), 8 | 4 | 2);
}

TEST(SplitPathTest, LongPathsAreRefusedNotCut) {
  char dir[UT_SPLIT_PART], name[UT_SPLIT_PART];
  // 260 characters pass the input limit, so it is the limit on the name that refuses this path.
  std::string longest(UT_SPLIT_INPUT, 'n');  // a 260-character name cannot fit 255
  EXPECT_EQ(ut_SplitPath(longest.c_str(), nullptr, dir, name, nullptr), -1);
  // The array was never initialised, so an empty text here shows that the refused call cleared it.
  EXPECT_STREQ(name, "");
  // 200 + 1 + 59 is exactly the input limit; the directory takes 201 characters with its separator
  // and the name 59, so both fit.
  std::string ok = std::string(200, 'd') + "/" + std::string(59, 'n');  // 260 characters
  EXPECT_EQ(ut_SplitPath(ok.c_str(), nullptr, dir, name, nullptr), 8 | 4);
  EXPECT_EQ(std::string(name), std::string(59, 'n'));
  // At 261 characters the input limit refuses it, though each part alone would still fit.
  std::string over = ok + "n";
  EXPECT_EQ(ut_SplitPath(over.c_str(), nullptr, dir, name, nullptr), -1);
  // The whole path has only 258 characters, so the refusal comes from the directory part.
  std::string deep = std::string(256, 'd') + "/x";  // directory part of 257 characters
  EXPECT_EQ(ut_SplitPath(deep.c_str(), nullptr, dir, name, nullptr), -1);
  EXPECT_EQ(ut_SplitPath(nullptr, nullptr, dir, name, nullptr), -1);
}

TEST(CaseCmpTest, AsciiOnly) {
  EXPECT_EQ(ut_StrCaseCmp("General", "gENERAL"), 0);
  // Folding decides the sign here: unfolded, "a" (97) would sort after "B" (66).
  EXPECT_LT(ut_StrCaseCmp("a", "B"), 0);
  EXPECT_GT(ut_StrCaseCmp("ab", "A"), 0);
  EXPECT_NE(ut_StrCaseCmp("\xC4", "\xE4"), 0);
  // The texts differ at the fourth character, which a limit of 3 never reaches.
  EXPECT_EQ(ut_StrNCaseCmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(ut_StrCaseCmp("a", "AB"), 0);  // the shorter text first
  EXPECT_GT(ut_StrCaseCmp("\xE9", "\xC9"), 0);  // Latin-1 bytes compare unsigned, unfolded
  // As unsigned char 0xE9 is 233, above the 97 of "a"; compared as signed char it would be
  // negative and sort first.
  EXPECT_GT(ut_StrCaseCmp("\xE9", "a"), 0);
  EXPECT_EQ(ut_StrNCaseCmp("x", "y", 0), 0);
}

}  // namespace
}  // namespace vtr
