// initsql_test.cpp - the initial SQL file reader: the name's extension rule, what is read
// (long lines, the bound), the files refused without blocking or cutting, a file whose
// system calls fail or are cut, and the split of a file into its statements.
#include "driver/initsql.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/log_capture.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"

namespace vtr {
namespace {

// Exercises the initial SQL reader against real files in a temporary directory made anew for each
// fixture test. Tables of cases compare the completed path, the text read, the statements handed
// out and the error logged. InitSqlRead supplies the directory and Write, which puts a case's text
// in place before the reader is called with the name less its ".sql". System call failures come
// from test::OsFaults, armed around a single DRV_RunInitialSql call.
TEST(InitSqlPath, ExtensionRuleOnTheLastComponent) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"start", "start.sql"},
      {"start.txt", "start.txt"},
      {"/a.d/start", "/a.d/start.sql"},
      {"C:\\a.d\\start", "C:\\a.d\\start.sql"},
      {"dir.x/sub\\start", "dir.x/sub\\start.sql"},
      {"/a/b.", "/a/b."},
      {"/a/", "/a/.sql"},
  };
  for (const auto& c : cases) EXPECT_EQ(DRV_InitSqlPath(c.name), c.path) << c.name;
}

class InitSqlRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char dir[] = "/tmp/vtr_initsql.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the link to /dev/zero
  // made by one test goes without touching the device.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before the path is returned to a test that reads it.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(InitSqlRead, ReadsWholeUpToTheBound) {
  const std::string longLine(300000, 'x');  // one line, longer than any read chunk
  const struct {
    std::string text;
    size_t bound;
    bool ok;
  } cases[] = {
      {"UPDATE t SET a = 1\n", 1000, true},
      {"", 1000, true},
      {longLine, longLine.size(), true},
      {longLine + "\n" + longLine, 2 * longLine.size() + 1, true},
      {std::string("a\0b", 3), 3, true},  // bytes as they are; the driver judges them
      {longLine, longLine.size() - 1, false},  // one byte over: refused, not cut
      {"ab", 1, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    std::string name = "f" + std::to_string(i++);
    Write(name + ".sql", c.text);
    LogCapture log;
    // text starts out non-empty so that an empty file must replace it with nothing and a refused
    // file must leave it cleared.
    std::string path, text = "old";
    EXPECT_EQ(DRV_ReadInitialSql((dir_ + "/" + name).c_str(), c.bound, &path, &text), c.ok);
    EXPECT_EQ(path, dir_ + "/" + name + ".sql");
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_TRUE(text.empty());
      EXPECT_TRUE(log.Has("holds more than " + std::to_string(c.bound) + " bytes")) << log.Text();
    }
  }
}

TEST_F(InitSqlRead, RefusesWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.sql").c_str(), 0600), 0);  // no writer: an open would wait
  ::mkdir((dir_ + "/sub.d").c_str(), 0700);
  // The open follows the link, so the type check sees the character device behind it. The device
  // has no end, and a reader that skipped the check would run on to the bound.
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero.sql").c_str()), 0);
  const struct {
    std::string name;
    const char* logged;
  } cases[] = {
      {dir_ + "/pipe", "is not a regular file"},
      {dir_ + "/sub.d", "is not a regular file"},
      {dir_ + "/zero", "is not a regular file"},  // endless: never read
      {dir_ + "/missing", "unable to read from initial SQL file"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::string path, text;
    EXPECT_FALSE(DRV_ReadInitialSql(c.name.c_str(), 1 << 20, &path, &text)) << c.name;
    EXPECT_TRUE(log.Has(c.logged)) << c.name << "\n" << log.Text();
    EXPECT_TRUE(text.empty());
  }
  LogCapture log;
  std::string path, text;
  EXPECT_FALSE(DRV_ReadInitialSql((dir_ + "/missing").c_str(), 10, &path, &text));
  EXPECT_TRUE(log.Has("(No such file or directory)")) << "the system's reason: " << log.Text();
  EXPECT_FALSE(DRV_ReadInitialSql(nullptr, 10, &path, &text));
}

// The file's system calls failing, interrupted or cut: a failure is an error naming the file
// and the system's reason, and none of the statements read before it runs; an interrupted or
// short read is made good.
TEST_F(InitSqlRead, AFailedReadRunsNothingAndAnInterruptedOneIsMadeGood) {
  std::string text;
  // Past 200000 bytes, a reader taking 65536 at a time needs four reads for the data, since three
  // reach 196608. The fault on the third read therefore comes with text already collected.
  for (int i = 0; text.size() < 200000; ++i)  // several reads of the reader's chunk
    text += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  const std::string path = Write("faults.sql", text);
  using test::OsCall;
  const struct {
    const char* name;
    OsCall call;
    int error;
    size_t maxBytes;
    uint32_t nth;
    const char* logged;  // nullptr: the file is read whole
  } cases[] = {
      {"open fails", OsCall::kOpen, EMFILE, 0, 1, "unable to read from initial SQL file"},
      {"stat fails", OsCall::kFstat, EIO, 0, 1, "stat failed on"},
      {"first read fails", OsCall::kRead, EIO, 0, 1, "read error on"},
      {"a later read fails", OsCall::kRead, EIO, 0, 3, "read error on"},
      {"reads interrupted", OsCall::kRead, EINTR, 0, 2, nullptr},
      {"reads cut short", OsCall::kRead, 0, 1000, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(LOG_ERROR);
    size_t statements = 0;
    size_t bytes = 0;
    uint64_t fired = 0;
    {
      test::OsFaults faults;
      test::OsFaultRule rule;
      rule.call = c.call;
      rule.error = c.error;
      rule.maxBytes = c.maxBytes;
      rule.nth = c.nth;
      rule.times = c.maxBytes ? 0 : (c.error == EINTR ? 3 : 1);
      rule.thread = test::ThisThread();
      faults.Arm(rule);
      DRV_RunInitialSql((dir_ + "/faults").c_str(), 1 << 20,
                        [&](const std::string&, const std::string& statement) {
                          ++statements;
                          // Adding back the two characters that splitting removes makes the sum
                          // over the statements equal the file's size, so a lost or doubled line
                          // would show.
                          bytes += statement.size() + 2;  // its ";\n"
                        });
      fired = faults.Fired(c.call);
    }
    // Without this, the cases that expect a whole file would pass even if no fault had been
    // injected.
    EXPECT_GT(fired, 0u) << "the fault never came";
    if (c.logged) {
      EXPECT_EQ(statements, 0u) << "statements of a file that could not be read ran";
      EXPECT_TRUE(log.Has(std::string(c.logged) + " " + path)) << log.Text();
      EXPECT_TRUE(log.Has(std::strerror(c.error))) << log.Text();
    } else {
      EXPECT_EQ(bytes, text.size()) << "not every statement ran";
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// In the second case the "#" line and the blank line drop out, "\tA\r\n" gives "A" and "  b c ;  "
// gives "b c ", joined as "A b c ". With "A\n;\n" the second line adds an empty piece after the
// joining blank, hence "A ".
TEST_F(InitSqlRead, StatementsEndWithASemicolonAtTheEndOfALine) {
  using List = std::vector<std::string>;
  // Longer than the reader's 65536-byte chunk, so the line has to be put together from more than
  // one read.
  const std::string longValue(70000, 'v');
  const struct {
    // The case with a NUL gives its length, 7, because building a string from the plain literal
    // would stop at the NUL and lose the ";\n" after it.
    std::string text;
    List statements;
    const char* logged;  // nullptr: nothing at ERROR
  } cases[] = {
      {"A;\nB;", {"A", "B"}, nullptr},
      {"# one; two\n  \n\tA\r\n  b c ;  \n", {"A b c "}, nullptr},
      {"SET x = 'a;b'; SET y = 1;\n", {"SET x = 'a;b'; SET y = 1"}, nullptr},
      {"A;\n#B;\n", {"A"}, nullptr},
      {"A\n;\n", {"A "}, nullptr},
      {"V = '" + longValue + "';\n", {"V = '" + longValue + "'"}, nullptr},
      {"A;\nB\nC\n", {"A"}, "Unterminated SQL request (line 3)"},
      {"A;\nB", {"A"}, "Unterminated SQL request (line 2)"},
      {std::string("A;\nB\0;\n", 7), {}, "preparation of"},
      {"", {}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = Write("init.sql", c.text);
    LogCapture log(LOG_ERROR);
    List got;
    std::string seen;
    DRV_RunInitialSql((dir_ + "/init").c_str(), 1 << 20,
                      [&](const std::string& p, const std::string& statement) {
                        seen = p;
                        got.push_back(statement);
                      });
    EXPECT_EQ(got, c.statements) << c.text.substr(0, 60);
    if (!got.empty()) EXPECT_EQ(seen, path);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Has(c.logged)) << c.text.substr(0, 60) << "\n" << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "") << c.text.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace vtr
