// argv_test.cpp - splitting command texts (quotes, backslashes, long words), response files
// (word rules, cuts at 499 characters, CRLF, position), wildcard arguments over a temporary
// folder, and the own-console note.
#include "util/argv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/options.h"
#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

// Copies the words into strings, so that a test can compare them in one step and still free the
// vector. It goes by count and does not look for the null entry; the callers check that vec[count]
// is null themselves. The splitting tests and the expansion helper both read their results through
// it.
std::vector<std::string> Words(int count, char** vec) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(vec[i]);
  return out;
}

TEST(BuildArgv, Splitting) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // The literals hide one level of backslashes: the row "a\\\\b" is the text a, two backslashes,
  // b, and the first backslash makes the second ordinary. Quotes may open inside a word, so x"y
  // z"w stays one word, xy zw. An empty pair of quotes begins a word without adding a character,
  // which gives an empty word, and an unclosed quote runs to the end of the text.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"  a b\tc  ", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"'say \"hi\"' x", {"say \"hi\"", "x"}},
      {"\"it's\"", {"it's"}},
      {"a\\ b", {"a b"}},
      {"a\\\\b", {"a\\b"}},
      {"\\\"quoted\\\"", {"\"quoted\""}},
      {"\"a\\b\"", {"a\\b"}},  // inside quotes a backslash is ordinary
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"a '' b", {"a", "", "b"}},
      {"trailing\\", {"trailing"}},
      {"\"unclosed word", {"unclosed word"}},
      {"-u scott +initsql \"/tmp/my init.sql\"", {"-u", "scott", "+initsql", "/tmp/my init.sql"}},
  };
  for (const Case& c : cases) {
    int count = -1;
    char** vec = nullptr;
    ASSERT_EQ(ut_BuildArgv(c.text, &count, &vec), 0) << c.text;
    EXPECT_EQ(Words(count, vec), c.words) << c.text;
    // Text without words still gives a vector, one that holds just the null entry.
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec[count], nullptr) << "vector must end with a null entry";
    ut_FreeArgv(vec);
  }
}

TEST(BuildArgv, NoFixedLimits) {
  const std::string longWord(5000, 'w');
  // Three words here and the hundred from w0 to w99 below make 103, so w99 is at index 102 and the
  // closing null at 103.
  std::string text = "a \"" + longWord + "\" " + longWord + "x";
  for (int i = 0; i < 100; ++i) text += " w" + std::to_string(i);
  int count = 0;
  char** vec = nullptr;
  ASSERT_EQ(ut_BuildArgv(text.c_str(), &count, &vec), 0);
  ASSERT_EQ(count, 103);
  EXPECT_EQ(vec[1], longWord);
  EXPECT_EQ(vec[2], longWord + "x");
  EXPECT_STREQ(vec[102], "w99");
  EXPECT_EQ(vec[103], nullptr);
  ut_FreeArgv(vec);
}

TEST(BuildArgv, NullArguments) {
  int count = 7;
  // A marker that is never followed: each call below has one null argument and returns before it
  // writes an output.
  char** vec = reinterpret_cast<char**>(0x1);
  EXPECT_EQ(ut_BuildArgv(nullptr, &count, &vec), -1);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(ut_BuildArgv("a", nullptr, &vec), -1);
  EXPECT_EQ(ut_BuildArgv("a", &count, nullptr), -1);
  ut_FreeArgv(nullptr);
}

// ---- ut_ExpandArgv -------------------------------------------------------------------------

class ExpandTest : public test::TempDirTest {
 protected:
  // Runs the expansion over `args` and answers the new vector's words.
  static std::vector<std::string> Expand(std::vector<std::string> args, uint32_t flags) {
    // The pointers lead into the strings of args, which is taken by value and so lives until the
    // expansion has copied them. The null at the end gives the array the shape of a real argv.
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** argv = ptrs.data();
    ut_ExpandArgv(&argc, &argv, flags);
    // The result must be a new vector even when no argument changes, since ut_FreeArgv would
    // otherwise free words that belong to the strings in args.
    EXPECT_NE(argv, ptrs.data());
    EXPECT_EQ(argv[argc], nullptr);
    std::vector<std::string> out = Words(argc, argv);
    ut_FreeArgv(argv);
    return out;
  }
};

TEST_F(ExpandTest, ResponseFileWords) {
  const std::string w600(600, 'q');
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> words;
  };
  // The 600 characters are cut at kResponseWordMax: 499 in the first word and the other 101 in the
  // next. A line end closes an open quote here, while ut_BuildArgv would keep the line feed inside
  // the word. A word that begins with @ is not expanded again.
  const Case cases[] = {
      {"separators", "a b\n c\t\td\n", {"a", "b", "c", "d"}},
      {"quotes", "\"d e\" 'f g' \"it's\"", {"d e", "f g", "it's"}},
      {"no final newline", "+loglevel 5 last", {"+loglevel", "5", "last"}},
      {"600 characters", w600, {std::string(499, 'q'), std::string(101, 'q')}},
      {"CRLF lines", "a\r\nb c\r\n", {"a", "b", "c"}},
      {"quote runs to the line end", "\"abc\ndef", {"abc", "def"}},
      {"empty quoted word", "'' x", {"", "x"}},
      {"no nesting", "@other", {"@other"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    const std::string path = Write("resp", c.content);
    std::vector<std::string> expected = {"prog", "-d"};
    // The file's words take the place of the @ argument and those before it stay, so an empty file
    // leaves just prog and -d.
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Expand({"prog", "-d", "@" + path}, PD_RESPONSEFILE), expected) << c.what;
  }
}

TEST_F(ExpandTest, ResponseFileOnlyWhenLastAndAsked) {
  const std::string path = Write("resp", "x y");
  EXPECT_EQ(Expand({"prog", "@" + path, "z"}, PD_RESPONSEFILE),
            (std::vector<std::string>{"prog", "@" + path, "z"}));
  EXPECT_EQ(Expand({"prog", "@" + path}, PD_WILDCARDS),
            (std::vector<std::string>{"prog", "@" + path}));
  // The argument is the last one and the flag is set, but it is also argv[0], which is copied as
  // it is.
  EXPECT_EQ(Expand({"@" + path}, PD_RESPONSEFILE), (std::vector<std::string>{"@" + path}));
}

TEST_F(ExpandTest, MissingResponseFileEndsWithStatusOne) {
  const std::string missing = dir_ + "/none";
  // The log goes to standard error because EXPECT_EXIT matches its pattern against what the child
  // writes there. If the expansion returned, exit(0) would give the wrong status and fail the
  // test.
  EXPECT_EXIT(
      {
        logmsg_AddFile(stderr, LOG_DEBUG, 1, LOGF_LEVEL);
        Expand({"prog", "@" + missing}, PD_RESPONSEFILE);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "ERROR: unable to open response file " + missing);
}

TEST_F(ExpandTest, WildcardsGiveNormalFilesAsFound) {
  Write("b.txt", "");
  Write("Alpha.TXT.txt", "");
  Write(".hidden.txt", "");
  Write("c.log", "");
  // The folder, the pipe and the symbolic link all have names that fit *.txt but must be left out,
  // the link even though it leads to a normal file.
  ASSERT_EQ(mkdir((dir_ + "/sub.txt").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir_ + "/pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir_ + "/b.txt").c_str(), (dir_ + "/link.txt").c_str()), 0);

  // Matches take the place of their pattern, sorted, with plain still after them. The hidden file
  // is not matched, and the *.none pattern stays as written because nothing fits it.
  EXPECT_EQ(Expand({"prog", dir_ + "/*.txt", "plain", dir_ + "/*.none"}, PD_WILDCARDS),
            (std::vector<std::string>{"prog", dir_ + "/Alpha.TXT.txt", dir_ + "/b.txt", "plain",
                                      dir_ + "/*.none"}));
  EXPECT_EQ(Expand({"prog", dir_ + "/?.log"}, PD_WILDCARDS),
            (std::vector<std::string>{"prog", dir_ + "/c.log"}));
  // Without the flag the pattern stays as written.
  EXPECT_EQ(Expand({"prog", dir_ + "/*.log"}, 0),
            (std::vector<std::string>{"prog", dir_ + "/*.log"}));
}

TEST(OwnConsole, OnlyWhenAskedFor) {
  struct Case {
    const char* value;  // null: unset
    bool own;
  };
  // An unset variable and an empty one are separate rows, and only the exact text 1 turns the note
  // on.
  const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}, {"", false}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VTR_OWN_CONSOLE", c.value, 1);
    } else {
      unsetenv("VTR_OWN_CONSOLE");
    }
    // Detection reads the environment and stores the note; ut_HasOwnConsole only repeats it, so it
    // must come second.
    EXPECT_EQ(ut_DetectOwnConsole(), c.own) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(ut_HasOwnConsole(), c.own);
  }
  unsetenv("VTR_OWN_CONSOLE");
  // The note is shared by the whole process, so it is taken again with the variable unset, which
  // leaves it false for later tests.
  ut_DetectOwnConsole();
}

}  // namespace
}  // namespace vtr
