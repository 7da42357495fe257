// iniedit_test.cpp - INI changes as one replacement: lines kept as they stand, names and
// values that could forge a line refused, a failed write leaving the file as it was.
#include "util/iniedit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vtr {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(IniEditTest, SetKeepsOtherLinesAndAddsWhereTheSectionEnds) {
  IniText t("; comment\n[A]\nx = 1 ; note\n\n[B]\ny=2\n");
  std::string v;
  // Names match without regard to case, and the value ends before the inline "; note".
  EXPECT_TRUE(t.Get("a", "X", &v));
  EXPECT_EQ(v, "1");
  // The new key goes right after the last key of [A], before the blank line that separates it from
  // [B].
  t.Set("A", "z", "3");
  t.Set("B", "y", "22");
  // A missing section is made at the end after a blank line, and an empty value still writes "w=".
  t.Set("C", "w", "");
  EXPECT_EQ(t.Text(), "; comment\n[A]\nx = 1 ; note\nz=3\n\n[B]\ny=22\n\n[C]\nw=\n");
  EXPECT_EQ(t.Keys("A"), (std::vector<std::string>{"x", "z"}));
  EXPECT_TRUE(t.HasSection("c"));
  EXPECT_FALSE(t.Get("B", "x", &v));
}

TEST(IniEditTest, NamesAndValuesThatCouldForgeLinesAreRefused) {
  struct Case {
    const char* text;
    bool name, value;
  } const cases[] = {
      {"Informix 7", true, true}, {"a\nb", false, false}, {"a\r[x]", false, false},
      {"a=b", false, true},       {"[x]", false, true},   {"a;b", false, true},
      {"", false, true},          {"tab\there", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini_SafeName(c.text), c.name) << c.text;
    EXPECT_EQ(ini_SafeValue(c.text), c.value) << c.text;
  }
}

TEST(IniEditTest, UpdateReplacesTheFileWholeOrNotAtAll) {
  char tmpl[] = "/tmp/vtr-iniedit-XXXXXX";
  // mkdtemp fills in the X's of tmpl in place, so dir is copied from it only afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, path = dir + "/s.ini";
  std::ofstream(path) << "[A]\nx=1\n";
  chmod(path.c_str(), 0640);
  auto add = [](IniText& t) {
    t.Set("A", "y", "2");
    return true;
  };
  // The hook is global: it stays set until cleared with nullptr, which must happen before the
  // update expected to succeed.
  ini_SetCommitHook([](const std::string&) { return false; });
  std::string why;
  EXPECT_EQ(ini_Update(path, add, &why), -1);
  EXPECT_NE(why.find(path), std::string::npos);
  EXPECT_EQ(ReadFile(path), "[A]\nx=1\n");
  ini_SetCommitHook(nullptr);
  EXPECT_EQ(ini_Update(path, [](IniText&) { return false; }), 1);  // nothing to change
  EXPECT_EQ(ini_Update(path, add), 0);
  EXPECT_EQ(ReadFile(path), "[A]\nx=1\ny=2\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its mode
  // The two entries are s.ini and the s.ini.lock beside it.
  EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 2").c_str()), 0);  // no temp left
  // A missing file counts as empty, but a missing folder is a failure.
  EXPECT_EQ(ini_Update(dir + "/missing/s.ini", add), -1);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace vtr
