// options_test.cpp - the option parser over the agents' option table (long names, prefixes,
// letters, values, permutation), option errors as exit status 1 of a child, the usage text
// against a golden file, the usage-exit hook, the program name, and the scanner's modes.
#include "util/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/argv.h"

namespace vtr {
namespace {

// The agents' option variables and table.
int32_t g_maxRows, g_logLevel, g_debug, g_noAutoCommit, g_jetFix, g_svast;
const char* g_initSql;
const char* g_logFile;
const char* g_internal;

// The letters in row order give the "[-milLdCjs]" group that the error test expects; "internal"
// has letter 0, so it is reachable only by its long name. "logfile" and "loglevel" share the
// prefix "log", which the ambiguity case relies on. The all-null row ends the table.
const OptionDef kAgentOptions[] = {
    {"maxrows", 'm', OPT_NUMBER, &g_maxRows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_TEXT, &g_initSql, "execute SQL from this file for every connection made"},
    {"loglevel", 'l', OPT_INT, &g_logLevel, "log level"},
    {"logfile", 'L', OPT_TEXT, &g_logFile, "log file"},
    {"debug", 'd', OPT_FLAG, &g_debug, "debug mode"},
    {"noautocommit", 'C', OPT_FLAG, &g_noAutoCommit, "turn autocommit off by default"},
    {"jetfix", 'j', OPT_FLAG, &g_jetFix, "Jet Engine Compatibility Features"},
    {"svast", 's', OPT_FLAG, &g_svast, "system views as system tables"},
    {"internal", 0, OPT_TEXT, &g_internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

const ProgramDesc kAgentDesc = {"Vantorel Oracle 7 Database Agent\nVersion 0.1.0 (test build)\n",
                                "", PD_RESPONSEFILE, kAgentOptions};

// A mutable argv over owned strings.
struct Args {
  // The pointers are taken only after store has its final size, since growing it could move the
  // strings. A copied Args would still point into the strings of its source, so each one stays
  // where it was built.
  explicit Args(std::vector<std::string> words) : store(std::move(words)) {
    for (auto& w : store) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
    argc = static_cast<int>(store.size());
    argv = ptrs.data();
  }
  // Starts at the global g_optind, so the result is meaningful only after a parse of this argv and
  // before the next scan changes the index.
  std::vector<std::string> Rest() const {  // the arguments behind the options
    std::vector<std::string> out;
    for (int i = g_optind; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  int argc;
  char** argv;
};

class OptionsTest : public ::testing::Test {
 protected:
  // g_logLevel starts at -1 so that "not given" differs from a given 0. AcceptedForms also calls
  // this by hand between its cases.
  void SetUp() override {
    g_maxRows = 0;
    g_logLevel = -1;
    g_debug = g_noAutoCommit = g_jetFix = g_svast = 0;
    g_initSql = g_logFile = g_internal = nullptr;
    // With a name already set, the parser does not derive one from argv[0], which is just "a" in
    // these tests; the usage texts can then expect "oracle_agent".
    opt_SetProgramName("oracle_agent");
    unsetenv("POSIXLY_CORRECT");
  }
  // The name and both hooks are global to the process, so a value left behind would reach later
  // tests. A null exit hook brings back plain std::exit.
  void TearDown() override {
    opt_SetProgramName(nullptr);
    opt_SetUsageExit(nullptr);
    ut_SetProgramExit(nullptr);
  }
  // Parses with the agents' table but without response-file expansion.
  static int Parse(Args& a) {
    static const ProgramDesc plain = {kAgentDesc.banner, "", 0, kAgentOptions};
    // The parser gets the addresses of argc and argv because it may put a new array in their
    // place, as the response file test shows.
    return opt_ParseArgs(&plain, &a.argc, &a.argv);
  }
};

// Every row checks all four variables, so it also proves that options not named stay untouched. In
// "-dl7", d sets debug to 1 and l takes the remaining "7" as its value. The eleven-digit numbers
// lie outside the int32_t range and are clamped to its ends.
TEST_F(OptionsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> argv;
    int32_t logLevel, maxRows, debug, noAutoCommit;
  };
  const Case cases[] = {
      {{"a", "+logl", "5"}, 5, 0, 0, 0},  // unique prefix
      {{"a", "+loglevel=5"}, 5, 0, 0, 0},
      {{"a", "-l5"}, 5, 0, 0, 0},
      {{"a", "-l", "5"}, 5, 0, 0, 0},
      {{"a", "--loglevel", "5"}, 5, 0, 0, 0},
      {{"a", "-dC"}, -1, 0, 1, 1},              // grouped flags
      {{"a", "-dl7"}, 7, 0, 1, 0},              // a value letter takes the rest of the group
      {{"a", "-m", "  42x"}, -1, 42, 0, 0},     // blanks, then digits to the first non-digit
      {{"a", "+maxrows", "-3"}, -1, -3, 0, 0},  // the value may look like an option
      {{"a", "+maxrows=abc"}, -1, 0, 0, 0},     // not a number reads 0
      {{"a", "+maxrows=99999999999"}, -1, INT32_MAX, 0, 0},
      {{"a", "+maxrows=-99999999999"}, -1, INT32_MIN, 0, 0},
      {{"a", "+noauto", "+d"}, -1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The variables outlive a case: without the reset, the noAutoCommit of 1 left by "-dC" would
    // fail the next row, "-dl7", which expects 0.
    SetUp();
    Args a(c.argv);
    // Here -1 means that the options are used up, not that something failed; a bad option ends the
    // program instead of returning.
    EXPECT_EQ(Parse(a), -1);
    std::string where = c.argv[1];
    EXPECT_EQ(g_logLevel, c.logLevel) << where;
    EXPECT_EQ(g_maxRows, c.maxRows) << where;
    EXPECT_EQ(g_debug, c.debug) << where;
    EXPECT_EQ(g_noAutoCommit, c.noAutoCommit) << where;
  }
}

// Comparing addresses, not text, proves that the parser stores a pointer into argv and makes no
// copy. The variables are therefore valid only as long as the argument strings.
TEST_F(OptionsTest, TextOptionsPointAtTheArgumentItself) {
  Args a({"a", "+internal", "1234", "-Lx.log", "+initsql=init.sql"});
  // Both pointers are taken before the parse, because the parser may reorder argv.
  char* internalArg = a.argv[2];
  char* logArg = a.argv[3];
  EXPECT_EQ(Parse(a), -1);
  EXPECT_EQ(g_internal, internalArg);
  // The value in "-Lx.log" starts behind the sign and the letter, hence the offset of 2.
  EXPECT_EQ(g_logFile, logArg + 2);
  EXPECT_STREQ(g_initSql, "init.sql");
}

// The words end up as a, -d, +logfile, x.log, file1, file2, file3, with g_optind at 4. A value
// moves together with its option, and the plain arguments keep their order.
TEST_F(OptionsTest, NonOptionsMoveBehindTheOptions) {
  Args a({"a", "file1", "-d", "file2", "+logfile", "x.log", "file3"});
  EXPECT_EQ(Parse(a), -1);
  EXPECT_EQ(g_debug, 1);
  EXPECT_STREQ(g_logFile, "x.log");
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"file1", "file2", "file3"}));
  EXPECT_STREQ(a.argv[0], "a");
}

// The "--" itself is swallowed and does not show up in Rest. The "x" in front of it is still moved
// back, while "-C" and "+jetfix" behind it stay plain words and set nothing.
TEST_F(OptionsTest, DoubleMinusEndsTheOptions) {
  Args a({"a", "x", "-d", "--", "-C", "+jetfix"});
  EXPECT_EQ(Parse(a), -1);
  EXPECT_EQ(g_debug, 1);
  EXPECT_EQ(g_noAutoCommit, 0);
  EXPECT_EQ(g_jetFix, 0);
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"x", "-C", "+jetfix"}));
}

// The variable turns permutation off, so "-C" behind "file" is left alone, although the default
// mode would have parsed it. It has to be set before the scan starts.
TEST_F(OptionsTest, PosixlyCorrectStopsAtFirstNonOption) {
  setenv("POSIXLY_CORRECT", "1", 1);
  Args a({"a", "-d", "file", "-C"});
  EXPECT_EQ(Parse(a), -1);
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(g_debug, 1);
  EXPECT_EQ(g_noAutoCommit, 0);
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"file", "-C"}));
}

// A sign with nothing behind it carries neither a name nor a letter, so it is moved behind "-d"
// like a file name.
TEST_F(OptionsTest, LoneSignsAreNotOptions) {
  Args a({"a", "-", "+", "-d"});
  EXPECT_EQ(Parse(a), -1);
  EXPECT_EQ(g_debug, 1);
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"-", "+"}));
}

// EXPECT_EXIT runs its statement in a child process, so the parser's exit does not end the test
// run. The std::exit(0) after Parse is reached only if the parser accepted the words, and status 0
// then fails the expected 1. The pattern is matched against the child's stderr.
TEST_F(OptionsTest, ErrorsEndAChildWithStatusOne) {
  const std::vector<std::vector<std::string>> cases = {
      {"a", "+log", "5"},  // ambiguous: logfile and loglevel
      {"a", "+debug=1"},   // a flag takes no value
      {"a", "+nosuch"},    // no match
      {"a", "-x"},         // unknown letter
      {"a", "-dx"},        // unknown letter inside a group
      {"a", "-l"},         // value missing
      {"a", "+loglevel"},  // value missing
      {"a", "+internal"},  // value missing
      {"a", "--"},         // fine: exits 0 below, so the death test notices a wrong status
  };
  // The bound i + 1 leaves out the last row, which has to succeed and is checked separately below.
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    EXPECT_EXIT(
        {
          Args a(cases[i]);
          Parse(a);
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "Usage:\n  oracle_agent \\[-milLdCjs\\]")
        << cases[i][1];
  }
  EXPECT_EXIT(
      {
        Args a(cases.back());
        Parse(a);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Changing a row of the agents' table, the banner or the layout of the usage text means updating
// the golden file too. The text also contains the program name set in SetUp.
TEST_F(OptionsTest, UsageTextMatchesGoldenFile) {
  std::ifstream in(VTR_TEST_SRCDIR "/testdata/agent_usage.golden");
  ASSERT_TRUE(in) << "golden file missing";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(opt_UsageText(kAgentDesc), golden.str());
}

// No row has a letter, so there is no "[-...]" group and each option is listed by its long name,
// with "arg" only where it takes a value. The help column starts three blanks behind the longest
// name, "+foreground".
TEST_F(OptionsTest, UsageWithoutLettersAndWithSynopsis) {
  static int32_t flag;
  const OptionDef rows[] = {
      {"service", 0, OPT_TEXT, nullptr, "start, stop, create or delete"},
      {"foreground", 0, OPT_FLAG, &flag, "do not detach"},
      {nullptr, 0, 0, nullptr, nullptr},
  };
  const ProgramDesc desc = {"Broker\n", "file ...", 0, rows};
  opt_SetProgramName("vtrbroker");
  EXPECT_EQ(opt_UsageText(desc),
            "Broker\n\nUsage:\n  vtrbroker [+service arg] [+foreground] file ...\n"
            "  +service      start, stop, create or delete\n"
            "  +foreground   do not detach\n");

  // A synopsis that no longer fits the line goes to a new, indented one.
  const std::string longSyn(60, 's');
  const ProgramDesc wide = {"B\n", longSyn.c_str(), 0, rows};
  const std::string text = opt_UsageText(wide);
  // On one line the text would reach 101 columns: 40 up to "[+foreground]", a blank and the 60
  // letters. The eleven blanks are the indent of 2 plus the 9 letters of "vtrbroker", so with one
  // more blank the synopsis lines up under the first option.
  EXPECT_EQ(text.substr(0, text.find("\n  +service")),
            "B\n\nUsage:\n  vtrbroker [+service arg] [+foreground]\n" + std::string(11, ' ') + " " +
                longSyn);
}

// The hooks are plain functions without captures, so they can report only through static
// variables. These are set again at the start because they keep their values if the test is
// repeated in one process.
TEST_F(OptionsTest, UsageExitHookAndProgramExit) {
  static int usageCalls;
  static int exitStatus;
  struct Exited {};
  usageCalls = 0;
  exitStatus = -1;
  opt_SetUsageExit([] { ++usageCalls; });
  // ProgramExit calls std::exit if its hook returns, which would end the whole test program.
  // Throwing leaves it before that and carries control through the parser back to EXPECT_THROW.
  ut_SetProgramExit([](int status) {
    exitStatus = status;
    throw Exited{};
  });
  Args a({"a", "+bogus"});
  EXPECT_THROW(Parse(a), Exited);
  EXPECT_EQ(usageCalls, 1);
  EXPECT_EQ(exitStatus, 1);
}

// The callback gets the row as well as the value, so one function could serve several rows. In
// "-Dx=1" everything behind the letter is the value, which gives "define=x=1". The row with a null
// target still consumes its "7"; otherwise that word would be left over as a plain argument.
TEST_F(OptionsTest, CallbackAndTargetlessRows) {
  static std::vector<std::string> seen;
  seen.clear();
  const OptionDef rows[] = {
      {"define", 'D', OPT_CALLBACK, OptionCallback([](const OptionDef* row, const char* value) {
         seen.push_back(std::string(row->name) + "=" + value);
       }),
       "define a name"},
      {"ignored", 'I', OPT_INT, nullptr, "accepted and ignored"},
      {nullptr, 0, 0, nullptr, nullptr},
  };
  const ProgramDesc desc = {"", "", 0, rows};
  Args a({"a", "-Dx=1", "+ignored", "7", "+define", "y"});
  EXPECT_EQ(opt_ParseArgs(&desc, &a.argc, &a.argv), -1);
  EXPECT_EQ(seen, (std::vector<std::string>{"define=x=1", "define=y"}));
}

TEST_F(OptionsTest, ResponseFileThroughTheParser) {
  // This has to be a writable array, since mkstemp replaces the X characters in place with the
  // name it chose.
  char tmpl[] = "/tmp/vtr-opt-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // Blanks and line ends both separate words, and both kinds of quotes are removed. The quotes
  // around "my log.txt" keep its blank inside one argument.
  const char text[] = "+loglevel 6 -d\n'+logfile' \"my log.txt\"";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  Args a({"a", "-C", std::string("@") + tmpl});
  char** original = a.argv;
  EXPECT_EQ(opt_ParseArgs(&kAgentDesc, &a.argc, &a.argv), -1);
  // Removed before the checks, so that a fatal failure further down leaves no file behind.
  unlink(tmpl);
  EXPECT_EQ(g_logLevel, 6);
  EXPECT_EQ(g_debug, 1);
  EXPECT_EQ(g_noAutoCommit, 1);
  EXPECT_STREQ(g_logFile, "my log.txt");
  // Expansion allocates a new argv, which the caller has to free. The check is fatal because the
  // original array belongs to Args and must not reach ut_FreeArgv. The log file name is compared
  // before the release, since it points into the new arguments.
  ASSERT_NE(a.argv, original);
  ut_FreeArgv(a.argv);
}

// The directory is cut off first, at the last slash of either kind, so the dot in "v.d" does not
// count. Then the last extension goes, unless its dot is the first character: "proxy.agent.bin"
// becomes "proxy.agent", but ".hidden" stays. Capital letters are lowered at the end.
TEST(ProgramName, Derived) {
  struct Case {
    const char* argv0;
    const char* name;
  };
  const Case cases[] = {
      {"/opt/v.d/bin/Oracle_Agent.exe", "oracle_agent"},
      {"C:\\VTR\\BIN\\ODBC_AGENT.EXE", "odbc_agent"},
      {"./bin\\mixed/Informix7_Agent", "informix7_agent"},
      {"vtrbroker", "vtrbroker"},
      {"/usr/lib/vtr/proxy.agent.bin", "proxy.agent"},
      {"/home/u/.hidden", ".hidden"},
      {"/dir/", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opt_DeriveProgramName(c.argv0), c.name) << (c.argv0 ? c.argv0 : "(null)");
  }
}

// Setting null clears the name and also marks it as unset, which lets the first parse derive one
// from argv[0]. There is no fixture here, so the test resets the name itself when done.
TEST(ProgramName, SetByTheParserOnlyWhenUnset) {
  static const OptionDef none[] = {{nullptr, 0, 0, nullptr, nullptr}};
  static const ProgramDesc desc = {"", "", 0, none};
  opt_SetProgramName(nullptr);
  EXPECT_STREQ(opt_ProgramName(), "");
  Args a({"/opt/v.d/bin/Oracle_Agent.exe"});
  opt_ParseArgs(&desc, &a.argc, &a.argv);
  EXPECT_STREQ(opt_ProgramName(), "oracle_agent");
  opt_SetProgramName("kept");
  Args b({"/bin/Other.exe"});
  opt_ParseArgs(&desc, &b.argc, &b.argv);
  EXPECT_STREQ(opt_ProgramName(), "kept");
  opt_SetProgramName(nullptr);
}

// ---- the scanner on its own ----------------------------------------------------------------

TEST(Getopt, ExactLongNameWinsOverPrefix) {
  const LongOption longs[] = {{"log", LONGOPT_REQUIRED, nullptr, 'g'},
                              {"logfile", LONGOPT_REQUIRED, nullptr, 'f'},
                              {nullptr, 0, nullptr, 0}};
  Args a({"p", "+log", "v", "--logf=w"});
  // The scanner keeps its position in globals between calls; 0 makes it start afresh on this argv
  // instead of going on where an earlier test stopped.
  g_optind = 0;
  g_opterr = 0;
  int index = -1;
  EXPECT_EQ(getopt_long(a.argc, a.argv, "", longs, &index), 'g');
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(g_optarg, "v");
  EXPECT_EQ(getopt_long(a.argc, a.argv, "", longs, &index), 'f');
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(g_optarg, "w");
  EXPECT_EQ(getopt_long(a.argc, a.argv, "", longs, &index), -1);
}

// A row with a flag variable stores its value there (9) and the call returns 0; a row without one
// returns its value. The "x" behind "--color" is not taken as its value, so it remains as a plain
// argument. "a::" gives the letter the same inline-only rule, and "-ab" yields "b".
TEST(Getopt, FlagVariableAndOptionalValue) {
  int flag = 0;
  const LongOption longs[] = {{"verbose", LONGOPT_NONE, &flag, 9},
                              {"color", LONGOPT_OPTIONAL, nullptr, 'c'},
                              {nullptr, 0, nullptr, 0}};
  Args a({"p", "--verbose", "--color", "x", "--color=red", "-ab"});
  g_optind = 0;
  g_opterr = 0;
  EXPECT_EQ(getopt_long(a.argc, a.argv, "a::", longs, nullptr), 0);
  EXPECT_EQ(flag, 9);
  EXPECT_EQ(getopt_long(a.argc, a.argv, "a::", longs, nullptr), 'c');
  EXPECT_EQ(g_optarg, nullptr);  // optional value only inline
  EXPECT_EQ(getopt_long(a.argc, a.argv, "a::", longs, nullptr), 'c');
  EXPECT_STREQ(g_optarg, "red");
  EXPECT_EQ(getopt_long(a.argc, a.argv, "a::", longs, nullptr), 'a');
  EXPECT_STREQ(g_optarg, "b");
  EXPECT_EQ(getopt_long(a.argc, a.argv, "a::", longs, nullptr), -1);
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"x"}));
}

// The first character of the letter list selects how plain arguments and errors are reported. Each
// block sets g_optind to 0 because it scans a new argv.
TEST(Getopt, ModesOfTheLetterList) {
  {  // ":" first: a missing value answers ':', an unknown letter '?', with optopt set
    Args a({"p", "-z", "-v"});
    g_optind = 0;
    g_opterr = 1;  // ":" keeps the scanner quiet even so
    EXPECT_EQ(getopt(a.argc, a.argv, ":v:"), '?');
    EXPECT_EQ(g_optopt, 'z');
    EXPECT_EQ(getopt(a.argc, a.argv, ":v:"), ':');
    EXPECT_EQ(g_optopt, 'v');
    EXPECT_EQ(getopt(a.argc, a.argv, ":v:"), -1);
  }
  {  // "-" first: non-options come back in order as 1
    Args a({"p", "x", "-a", "y"});
    g_optind = 0;
    EXPECT_EQ(getopt(a.argc, a.argv, "-a"), 1);
    EXPECT_STREQ(g_optarg, "x");
    EXPECT_EQ(getopt(a.argc, a.argv, "-a"), 'a');
    EXPECT_EQ(getopt(a.argc, a.argv, "-a"), 1);
    EXPECT_STREQ(g_optarg, "y");
    EXPECT_EQ(getopt(a.argc, a.argv, "-a"), -1);
  }
  {  // "+" first: stop at the first non-option
    Args a({"p", "-a", "x", "-a"});
    g_optind = 0;
    EXPECT_EQ(getopt(a.argc, a.argv, "+a"), 'a');
    EXPECT_EQ(getopt(a.argc, a.argv, "+a"), -1);
    // Index 2 is the "x", so the second "-a" was never looked at.
    EXPECT_EQ(g_optind, 2);
  }
  {  // without long options "+x" is an ordinary argument
    Args a({"p", "+x", "-a"});
    g_optind = 0;
    EXPECT_EQ(getopt(a.argc, a.argv, "a"), 'a');
    EXPECT_EQ(getopt(a.argc, a.argv, "a"), -1);
    EXPECT_EQ(a.Rest(), (std::vector<std::string>{"+x"}));
  }
}

// The final argument 1 lets a single minus introduce long names. "-deb" is resolved as a prefix of
// "debug" and gives 'D'. "-d" would fit that name too, but a lone letter from the list is taken as
// the letter. "-dx" fits no name, so it takes two calls, one for each letter.
TEST(Getopt, LongOnlyTriesNamesFirst) {
  const LongOption longs[] = {{"debug", LONGOPT_NONE, nullptr, 'D'}, {nullptr, 0, nullptr, 0}};
  Args a({"p", "-deb", "-d", "-dx"});
  g_optind = 0;
  g_opterr = 0;
  EXPECT_EQ(getopt_internal(a.argc, a.argv, "dx", longs, nullptr, 1), 'D');
  EXPECT_EQ(getopt_internal(a.argc, a.argv, "dx", longs, nullptr, 1), 'd');  // a single letter
  EXPECT_EQ(getopt_internal(a.argc, a.argv, "dx", longs, nullptr, 1), 'd');  // no name: letters
  EXPECT_EQ(getopt_internal(a.argc, a.argv, "dx", longs, nullptr, 1), 'x');
  EXPECT_EQ(getopt_internal(a.argc, a.argv, "dx", longs, nullptr, 1), -1);
}

}  // namespace
}  // namespace vtr
