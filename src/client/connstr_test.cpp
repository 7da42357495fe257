// connstr_test.cpp - connect strings: key lookup with braces, quoting that cannot inject
// a key, the password-free trace form, and the QELM key table from a string and a small
// qelm.ini.
#include "client/connstr.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/ini.h"

namespace vtr {
namespace {

TEST(ConnStrTest, GetValueTable) {
  struct {
    const char* connStr;
    const char* key;
    bool found;
    const char* value;
  } const cases[] = {
      {"DSN=x;UID=u", "uid", true, "u"},
      {"dsn=x;uid=u", "UID", true, "u"},
      {";;DSN=x;;", "DSN", true, "x"},
      {"DSN=x;DSN=y", "DSN", true, "x"},  // the first item wins
      {"DSN=x", "UID", false, ""},
      {"DSN=", "DSN", true, ""},
      {"DSN", "DSN", false, ""},
      {" DSN = x;", "DSN", true, " x"},  // the key without blanks, the value as written
      {"PWD=a=b", "PWD", true, "a=b"},
      {"PWD={a;b=c};UID=u", "PWD", true, "a;b=c"},
      {"PWD={a;UID=evil};UID=u", "UID", true, "u"},  // braced text is not an item
      {"PWD={x}}y};UID=u", "PWD", true, "x}y"},
      {"PWD={x}junk;UID=u", "PWD", true, "x"},
      {"PWD={unterminated;UID=u", "UID", false, ""},  // the rest belongs to the value
      {"PWD={unterminated;UID=u", "PWD", true, "unterminated;UID=u"},
      {"", "DSN", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.connStr) + " / " + c.key);
    std::string value = "stale";
    EXPECT_EQ(ConnStrGetValue(c.connStr, c.key, &value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ConnStrTest, AppendedValuesReadBackWholeAndAddNoKey) {
  const char* values[] = {"plain", "", "a;HOST=evil", "p=w;d", "{braced}", "}}", "{", " edge "};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    std::string s;
    ASSERT_TRUE(ConnStrAppend(&s, "DSN", "x"));
    ASSERT_TRUE(ConnStrAppend(&s, "UID", v));
    ASSERT_TRUE(ConnStrAppend(&s, "PWD", "p"));
    std::string got;
    EXPECT_TRUE(ConnStrGetValue(s, "UID", &got));
    EXPECT_EQ(got, v);
    EXPECT_FALSE(ConnStrGetValue(s, "HOST", &got)) << s;
    EXPECT_TRUE(ConnStrGetValue(s, "PWD", &got));
    EXPECT_EQ(got, "p");
  }
  std::string s = "DSN=x";
  EXPECT_FALSE(ConnStrAppend(&s, "UID", std::string_view("a\0b", 3)));
  EXPECT_EQ(s, "DSN=x");
}

TEST(ConnStrTest, MaskedFormHasNoPassword) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"DSN=a;PWD=secret;UID=b", "DSN=a;PWD=*;UID=b"},
      {"DSN=a;pwd={se;cret};UID=b", "DSN=a;pwd=*;UID=b"},
      {"Password=secret", "Password=*"},
      {"DSN=a;;UID=b;", "DSN=a;;UID=b;"},
      {"PWD", "PWD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnStrMaskPassword(c.in), c.out) << c.in;
}

// A qelm.ini in a temporary file.
class QelmIniTest : public ::testing::Test {
 protected:
  std::string path;
  void SetUp() override {
    char name[] = "/tmp/qelminiXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    std::string longName(60, 'n');
    Write(
        "[Default]\n"
        "Database = defaultdb\n"
        "UserName = guest\n"
        "Password = fromfile\n"
        "Host =\n"
        "FetchBufferSize = 25\n"
        "\n"
        "[sales]\n"
        "Database = salesdb\n"
        "UserName = " +
        longName +
        "\n"
        "ServerOptions = -x\n"
        "ServerType = oracle\n");
  }
  void TearDown() override {
    ConnStrParse(nullptr);
    std::remove(path.c_str());
  }
  void Write(const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  static const char* Value(QelmKey k) { return cli_QelmConnKeys()[k].value; }
  static bool Supplied(QelmKey k) { return cli_QelmConnKeys()[k].supplied; }
};

TEST_F(QelmIniTest, DefaultSectionFillsWhatTheStringLacks) {
  ASSERT_EQ(ConnStrParse("UID=scott;PWD=tiger;", path.c_str()), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_UID), "scott");
  EXPECT_TRUE(Supplied(QK_UID));
  EXPECT_STREQ(Value(QK_PWD), "tiger");
  EXPECT_STREQ(Value(QK_DATABASE), "defaultdb");
  EXPECT_FALSE(Supplied(QK_DATABASE));
  EXPECT_STREQ(Value(QK_HOST), "");  // an empty value is a value
  EXPECT_STREQ(Value(QK_FBS), "25");
  EXPECT_STREQ(Value(QK_OPTIONS), "");  // in neither source: the empty text
  EXPECT_EQ(Value(QK_DSN), nullptr);
}

TEST_F(QelmIniTest, NamedSectionAndOverLongValues) {
  std::string longHost(100, 'h');
  ASSERT_EQ(ConnStrParse(("dsn=sales;HOST=" + longHost).c_str(), path.c_str()), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_DATABASE), "salesdb");
  EXPECT_STREQ(Value(QK_SERVEROPTIONS), "-x");
  EXPECT_STREQ(Value(QK_SVT), "oracle");
  EXPECT_STREQ(Value(QK_PWD), "");  // not in [sales]; [Default] is not a fallback
  EXPECT_EQ(std::strlen(Value(QK_HOST)), cli_QelmConnKeys()[QK_HOST].longest);
  EXPECT_EQ(std::strlen(Value(QK_UID)), cli_QelmConnKeys()[QK_UID].longest);
}

TEST_F(QelmIniTest, PasswordFromTheFileIsReadButNeverTraced) {
  ASSERT_EQ(ConnStrParse("", path.c_str()), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_PWD), "fromfile");
  EXPECT_FALSE(cli_QelmConnKeys()[QK_PWD].traced);
  EXPECT_FALSE(cli_QelmConnKeys()[QK_SERVEROPTIONS].traced);
}

TEST_F(QelmIniTest, SecondCallReleasesEverything) {
  ASSERT_EQ(ConnStrParse("UID=a;PWD=b;DATABASE=c", path.c_str()), ERR_SUCCESS);
  ASSERT_EQ(ConnStrParse("UID=other", path.c_str()), ERR_SUCCESS);  // replaces, no leak
  EXPECT_STREQ(Value(QK_UID), "other");
  EXPECT_STREQ(Value(QK_PWD), "fromfile");
  ASSERT_EQ(ConnStrParse(nullptr), ERR_SUCCESS);
  for (int k = 0; k < kQelmKeyCount; ++k) {
    EXPECT_EQ(cli_QelmConnKeys()[k].value, nullptr) << k;
    EXPECT_FALSE(cli_QelmConnKeys()[k].supplied) << k;
  }
}

TEST_F(QelmIniTest, MissingFileUsesTheStringOnly) {
  ASSERT_EQ(ConnStrParse("UID=a", "/nonexistent/qelm.ini"), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_UID), "a");
  EXPECT_STREQ(Value(QK_DATABASE), "");
}

TEST_F(QelmIniTest, SettingsPathFromTheEnvironment) {
  setenv("QELMINI", path.c_str(), 1);
  EXPECT_EQ(cli_QelmSettingsPath(), path);
  ASSERT_EQ(ConnStrParse(""), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_DATABASE), "defaultdb");
  unsetenv("QELMINI");
  EXPECT_EQ(cli_QelmSettingsPath(), "qelm.ini");
}

// The keyword table filled from a text and the file, case by case.
TEST_F(QelmIniTest, EdgeCasesOfTheKeywordTable) {
  Write(
      "[Default]\nDatabase = defaultdb\nHost = defaulthost\n"
      "[sales]\nDatabase = salesdb\nHost = saleshost\n"
      "[blank]\nDatabase = \n");
  struct Case {
    const char* text;
    QelmKey key;
    const char* value;  // null: absent
    bool supplied;
  } const cases[] = {
      {"DSN=sales;UID=scott", QK_UID, "scott", true},
      {"DSN=sales;UID=scott", QK_DATABASE, "salesdb", false},
      {"DSN=sales;UID=scott", QK_HOST, "saleshost", false},
      {"DSN=sales;UID=scott", QK_PWD, "", false},  // no Password in [sales]
      {"dsn=sales", QK_DATABASE, "salesdb", false},  // keywords ignore case
      {" DSN=sales", QK_DATABASE, "defaultdb", false},  // a blank is part of the keyword
      {" DSN=sales", QK_DSN, nullptr, false},
      {"DSN=;UID=u", QK_DATABASE, "defaultdb", false},  // an empty DSN reads [Default]
      {"UID=u", QK_HOST, "defaulthost", false},
      {"UID=a;UID=b", QK_UID, "b", true},  // a later item replaces an earlier one
      {"UID", QK_UID, "", false},  // an item without "=" is ignored
      {"DSN=blank", QK_DATABASE, "", false},
      {"PWD={a;b}", QK_PWD, "a;b", true},  // braces keep ';' and '='
      {"HOST={h}}x};UID=u", QK_HOST, "h}x", true},
      {"PWD={a;HOST=evil}", QK_HOST, "defaulthost", false},  // no key injected from a value
      {"DSN=sales;UnknownKey=1", QK_DATABASE, "salesdb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(ConnStrParse(c.text, path.c_str()), ERR_SUCCESS);
    if (c.value)
      EXPECT_STREQ(Value(c.key), c.value);
    else
      EXPECT_EQ(Value(c.key), nullptr);
    EXPECT_EQ(Supplied(c.key), c.supplied);
  }
}

TEST_F(QelmIniTest, DefaultOfOneBlankIsTheEmptyText) {
  IniReader* reader = nullptr;
  ASSERT_EQ(ini_Open(&reader, path.c_str()), 0);
  cli_SetClientIni(reader);
  char buffer[16];
  ClientIniGetString("Default", "Missing", " ", buffer, sizeof buffer, "ignored.ini");
  EXPECT_STREQ(buffer, "");
  ClientIniGetString("Default", "Missing", "  ", buffer, sizeof buffer, nullptr);
  EXPECT_STREQ(buffer, "  ");
  ClientIniGetStringDefault("Default", "Database", "x", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "defaultdb");
  ClientIniGetStringDefault("Default", "Database", "x", buffer, 4);  // cut, terminated
  EXPECT_STREQ(buffer, "def");
  // The connect-key table reads the library's open file when no path is given.
  ASSERT_EQ(ConnStrParse("UID=u"), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_DATABASE), "defaultdb");
  cli_SetClientIni(nullptr);
  ini_Close(reader);
}

// The text is only read: a literal in read-only memory parses.
TEST_F(QelmIniTest, TextInReadOnlyMemoryIsNeverWritten) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* mem = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::strcpy(static_cast<char*>(mem), "DSN=Default;UID=u;PWD={p;q}");
  ASSERT_EQ(::mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
  EXPECT_EQ(ConnStrParse(static_cast<const char*>(mem), path.c_str()), ERR_SUCCESS);
  EXPECT_STREQ(Value(QK_DSN), "Default");
  EXPECT_STREQ(Value(QK_PWD), "p;q");
  ::munmap(mem, static_cast<size_t>(page));
}

TEST_F(QelmIniTest, FailedCopyStopsTheFilling) {
  ut_FailAllocAfter(2);  // the second copy: the UID value
  EXPECT_EQ(ConnStrParse("DSN=sales;UID=u;PWD=p", path.c_str()), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_STREQ(Value(QK_DSN), "sales");
  EXPECT_EQ(Value(QK_UID), nullptr);
  EXPECT_EQ(Value(QK_PWD), nullptr);
  EXPECT_EQ(Value(QK_DATABASE), nullptr);
}

// Every allocation of the parse fails in turn, the settings file's section names included,
// and then some past the last: the answer is S1001 or the whole answer, never a value
// silently left out, and the process goes on (the reader never ends its host).
TEST_F(QelmIniTest, EachFailedAllocationAnswersS1001OrTheWholeResult) {
  ASSERT_EQ(ConnStrParse("DSN=sales;UID=u", path.c_str()), ERR_SUCCESS);
  ASSERT_STREQ(Value(QK_DATABASE), "salesdb");
  ASSERT_STREQ(Value(QK_SVT), "oracle");
  ASSERT_STREQ(Value(QK_SERVEROPTIONS), "-x");
  int failures = 0, answers = 0;
  for (long n = 1; n <= 60; ++n) {
    ut_FailAllocAfter(n);
    const ErrorCode rc = ConnStrParse("DSN=sales;UID=u", path.c_str());
    ut_FailAllocAfter(0);
    if (rc == ERR_S1001) {
      ++failures;
      continue;
    }
    ASSERT_EQ(rc, ERR_SUCCESS) << n;
    EXPECT_STREQ(Value(QK_DATABASE), "salesdb") << n;
    EXPECT_STREQ(Value(QK_SVT), "oracle") << n;
    EXPECT_STREQ(Value(QK_SERVEROPTIONS), "-x") << n;
    ++answers;
  }
  EXPECT_GT(failures, 4);
  EXPECT_GT(answers, 0);  // the last runs go past the last allocation  // the key copies, the reader, the buffers, the section names
}

}  // namespace
}  // namespace vtr
