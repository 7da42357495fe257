// Tests of the INI reader over small fixture files: lookups (quotes, comments, "=" inside
// keys, blanks before keys, case), only the first section of a name, over-long lines
// whose tails look like sections or keys, CRLF files and allocation failures.
#include "util/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vtr-ini-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    log_ = open_memstream(&logText_, &logSize_);
    logmsg_AddFile(log_, LOG_DEBUG, 0xFFFFFFFFu, LOGF_LEVEL);
  }
  void TearDown() override {
    if (reader_) ini_Close(reader_);
    ut_FailAllocAfter(0);
    logmsg_ResetSinks();
    std::fclose(log_);
    std::free(logText_);
    unlink(path_.c_str());
  }
  void Open(const std::string& content) {
    std::ofstream(path_, std::ios::binary) << content;
    ASSERT_EQ(ini_Open(&reader_, path_.c_str()), 0);
  }
  std::string Log() {
    std::fflush(log_);
    return std::string(logText_, logSize_);
  }
  // Every meaningful line as "kind|section|key|value".
  std::vector<std::string> AllLines() {
    std::vector<std::string> out;
    while (ini_Next(reader_) == 0) {
      int kind = reader_->state & INI_KIND_MASK;
      out.push_back(std::to_string(kind) + "|" + (reader_->section ? reader_->section : "-") + "|" +
                    (reader_->key ? reader_->key : "-") + "|" +
                    (reader_->value ? reader_->value : "-"));
    }
    return out;
  }

  std::string path_;
  IniReader* reader_ = nullptr;
  FILE* log_ = nullptr;
  char* logText_ = nullptr;
  size_t logSize_ = 0;
};

const char kFixture[] =
    "; a comment line\n"
    "[General]\n"
    "Name = value\n"
    "  Port = 1234\n"
    "Quoted = \"x\"\n"
    "Single = 'y'\n"
    "Mismatched = \"z'\n"
    "a = b = c\n"
    "Comment = text   ; and a comment\n"
    "Semi = \"a;b\"    ; comment\n"
    "Eq = \"k=v\"\n"
    "Empty =\n"
    "bare line here\n"
    "= no key\n"
    "   ; only a comment\n"
    "[Second]\n"
    "Key = two\n"
    "[general]\n"
    "Only = in the second section of the name\n";

TEST_F(IniTest, FindTable) {
  Open(kFixture);
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // null: not found
  };
  const Case cases[] = {
      {"General", "Name", "value"},
      {"GENERAL", "name", "value"},  // names ignore ASCII case
      {"General", "Port", nullptr},  // the key is "  Port"
      {"General", "  Port", "1234"},
      {"General", "Quoted", "x"},
      {"General", "Single", "y"},
      {"General", "Mismatched", "\"z'"},  // quotes stay unless they match
      {"General", "a = b", "c"},          // the last "=" separates
      {"General", "a", nullptr},
      {"General", "Comment", "text"},
      {"General", "Semi", "a;b"},  // ";" in quotes is text
      {"General", "Eq", "k=v"},    // "=" in quotes does not separate
      {"General", "Empty", ""},
      {"General", "Key", nullptr},  // belongs to [Second]
      {"Second", "Key", "two"},
      {"General", "Only", nullptr},  // only the first [General] is searched
      {"Missing", "Name", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    int rc = ini_Find(reader_, c.section, c.key);
    if (!c.value) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_STREQ(reader_->value, c.value);
    }
  }
  EXPECT_EQ(ini_Find(reader_, "second", nullptr), 0);  // a null key: the section itself
  EXPECT_STREQ(reader_->section, "Second");
  EXPECT_EQ(ini_Find(reader_, "Missing", nullptr), -1);
}

TEST_F(IniTest, NextReadsMeaningfulLinesInOrder) {
  Open("[S]\nk = v\n\n; c\n  bare text  \n[T] ; c\nlast=1");  // no final newline
  EXPECT_EQ(AllLines(), (std::vector<std::string>{"1|S|-|-", "2|S|k|v", "3|S|-|bare text",
                                                  "1|T|-|-", "2|T|last|1"}));
  EXPECT_TRUE(reader_->state & INI_EOF);
  EXPECT_EQ(reader_->section, nullptr);  // released at the end
  EXPECT_EQ(ini_Next(reader_), -1);
  ASSERT_EQ(ini_Rewind(reader_), 0);
  ASSERT_EQ(ini_Next(reader_), 0);
  EXPECT_STREQ(reader_->section, "S");
  EXPECT_EQ(reader_->lineNumber, 1);
}

TEST_F(IniTest, CrlfFileReadsLikeLf) {
  Open("[Sec]\r\nKey = v\r\nQ = \"x\"\r\nC = w ; c\r\n\r\n");
  EXPECT_EQ(AllLines(),
            (std::vector<std::string>{"1|Sec|-|-", "2|Sec|Key|v", "2|Sec|Q|x", "2|Sec|C|w"}));
}

// The tail of an over-long line must not come back as a line of its own.
TEST_F(IniTest, OverLongLineTailIsDiscardedWithAWarning) {
  struct Case {
    const char* name;
    std::string tail;  // starts at character 2047 of the line
  };
  const Case cases[] = {
      {"section", "[" + std::string(951, 'X') + "]"},
      {"key", "k=v" + std::string(950, ' ')},
      {"short section", "[X]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = "Long=" + std::string(2047 - 5, 'a');
    if (reader_) ini_Close(reader_);
    reader_ = nullptr;
    Open("[S]\n" + head + c.tail + "\nAfter = 1\n");
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"1|S|-|-", "2|S|Long|" + std::string(2042, 'a'),
                                                    "2|S|After|1"}));
    EXPECT_NE(Log().find("WARNING"), std::string::npos);
    EXPECT_NE(Log().find(path_ + " line 2 "), std::string::npos) << Log();
  }
  EXPECT_EQ(ini_Find(reader_, "X", nullptr), -1);
  EXPECT_EQ(ini_Find(reader_, "S", "k"), -1);
}

TEST_F(IniTest, LineOfExactly2047CharactersIsWhole) {
  std::string line = "K=" + std::string(2045, 'v');
  Open(line + "\nNext=2\n");
  EXPECT_EQ(AllLines(),
            (std::vector<std::string>{"2|-|K|" + std::string(2045, 'v'), "2|-|Next|2"}));
  EXPECT_EQ(Log(), "");
}

TEST_F(IniTest, EmptyFileAndMissingFile) {
  Open("");
  EXPECT_EQ(ini_Next(reader_), -1);
  EXPECT_EQ(ini_Find(reader_, "S", nullptr), -1);
  IniReader* other = reinterpret_cast<IniReader*>(1);
  EXPECT_EQ(ini_Open(&other, "/nonexistent/dir/x.ini"), -1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ini_Next(nullptr), -1);
  EXPECT_EQ(ini_Rewind(nullptr), -1);
  EXPECT_EQ(ini_Find(nullptr, "S", "k"), -1);
  ini_Close(nullptr);
}

// A section name whose copy finds no memory ends the read with INI_OUT_OF_MEMORY (never the
// program, never a key of the wrong section); a rewind reads again.
TEST_F(IniTest, SectionCopyOutOfMemoryEndsTheReadUntilARewind) {
  Open("[A]\nk = a\n[B]\nk = b\n");
  ut_FailAllocAfter(1);
  EXPECT_EQ(ini_Next(reader_), INI_OUT_OF_MEMORY);
  ut_FailAllocAfter(0);
  EXPECT_EQ(ini_Next(reader_), INI_OUT_OF_MEMORY);  // stays at its end
  EXPECT_EQ(reader_->section, nullptr);
  ut_FailAllocAfter(2);  // [A] is copied, [B] is not
  EXPECT_EQ(ini_Find(reader_, "B", "k"), INI_OUT_OF_MEMORY);
  ut_FailAllocAfter(0);
  EXPECT_EQ(ini_Find(reader_, "B", "k"), 0);
  EXPECT_STREQ(reader_->value, "b");
}

TEST_F(IniTest, OpenReportsOutOfMemory) {
  std::ofstream(path_) << "[S]\n";
  for (long n : {1L, 2L}) {  // the reader, then the file name copy
    ut_FailAllocAfter(n);
    IniReader* r = nullptr;
    EXPECT_EQ(ini_Open(&r, path_.c_str()), INI_OUT_OF_MEMORY) << n;
    EXPECT_EQ(r, nullptr);
  }
}

}  // namespace
}  // namespace vtr
