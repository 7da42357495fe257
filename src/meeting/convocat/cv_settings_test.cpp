// cv_settings_test.cpp - server.ini's line rules, the key counter of received files (restart
// after a lost or damaged key.ini, names already taken, many threads at once) and the
// extensions that may name a file.
#include "meeting/convocat/cv_settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "meeting/convocat/cv_testing.h"

namespace vtr {
namespace {

// Runs IniFile and KeyCounter against real files in a temporary folder made afresh for each test
// and removed afterwards. The key tests write key.ini beside the files folder, ask for keys or
// files, then compare the answers and, in most of them, the counter left on disk. The date check
// at the end needs no folder and stands outside the fixture.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cvt_TempDir();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // folders.
    ASSERT_FALSE(dir_.empty());
    files_ = dir_ + "/files";
    ASSERT_EQ(::mkdir(files_.c_str(), 0700), 0);
  }
  void TearDown() override { cvt_RemoveTree(dir_); }
  std::string dir_, files_;
};

TEST_F(SettingsTest, ServerIniLines) {
  // Values start at the sixth character whatever stands before them: "db = meetings" and "dir
  // /var/files" both have five characters ahead of the value.
  cvt_WriteFile(dir_ + "/server.ini",
                "host=dbhost.example\n"
                "pwd  s3cret \n"
                "db = meetings\n"
                "user=ann\n"
                "dir  /var/files\n"
                "noise line\n");
  IniFile ini;
  ini.readIniFile(dir_ + "/server.ini");
  EXPECT_EQ(ini.getHost(), "dbhost.example");
  EXPECT_EQ(ini.getPwd(), "s3cret");
  EXPECT_EQ(ini.getDb(), "meetings");
  EXPECT_EQ(ini.getUser(), "ann");
  EXPECT_EQ(ini.getDir(), "/var/files");
  // "db=x" is too short for a value; "host" is tried before "db"; later lines win.
  cvt_WriteFile(dir_ + "/more.ini", "db=x\ndbhost=abc\nuser=bob\n");
  ini.readIniFile(dir_ + "/more.ini");
  EXPECT_EQ(ini.getDb(), "");
  // In "dbhost=abc" the key "host" is found first, and cutting five characters leaves "t=abc".
  EXPECT_EQ(ini.getHost(), "t=abc");
  EXPECT_EQ(ini.getUser(), "bob");
  // A missing file changes nothing; an empty name does nothing.
  cvt_Console console;
  EXPECT_FALSE(ini.readIniFile(dir_ + "/absent.ini"));
  EXPECT_TRUE(console.Has("cannot read the settings file " + dir_ + "/absent.ini"));
  EXPECT_TRUE(ini.readIniFile(""));
  EXPECT_EQ(ini.getUser(), "bob");
}

TEST_F(SettingsTest, KeysFollowKeyIniAndSkipTakenNames) {
  cvt_WriteFile(dir_ + "/key.ini", " 41");
  cvt_WriteFile(files_ + "/42.txt", "older file");
  KeyCounter keys(dir_ + "/key.ini", files_);
  std::string path, error;
  int fd = keys.CreateReceivedFile("txt", &path, &error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  EXPECT_EQ(path, files_ + "/41.txt");
  fd = keys.CreateReceivedFile("txt", &path, &error);  // 42.txt is taken: not replaced
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  // Key 42 was drawn and found taken; by then the counter stood at 43, already past the highest
  // name, so the second try took 43 and stored 44.
  EXPECT_EQ(path, files_ + "/43.txt");
  EXPECT_EQ(cvt_ReadFile(files_ + "/42.txt"), "older file");
  EXPECT_EQ(cvt_ReadFile(dir_ + "/key.ini"), "44");
  EXPECT_EQ(keys.getKey(), "44");
}

TEST_F(SettingsTest, LostOrDamagedKeyIniRestartsAfterTheHighestName) {
  cvt_WriteFile(files_ + "/7.gif", "x");
  cvt_WriteFile(files_ + "/12", "x");
  cvt_WriteFile(files_ + "/notes.txt", "x");
  // getKey makes no file, so the folder's highest number stays 12 and each pass must lead to 13.
  // The last entry has only digits but does not fit in 64 bits.
  for (const char* content : {"", "garbage", "-5", "99999999999999999999999"}) {
    if (*content) {
      cvt_WriteFile(dir_ + "/key.ini", content);
    } else {
      ::unlink((dir_ + "/key.ini").c_str());
    }
    KeyCounter keys(dir_ + "/key.ini", files_);
    cvt_Console console;
    EXPECT_EQ(keys.getKey(), "13") << "key.ini: " << content;
    EXPECT_EQ(cvt_ReadFile(dir_ + "/key.ini"), "14");
  }
}

TEST_F(SettingsTest, ThreadsNeverShareAKey) {
  cvt_WriteFile(dir_ + "/key.ini", "1");
  KeyCounter keys(dir_ + "/key.ini", files_);
  constexpr int kThreads = 8, kEach = 100;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(keys.getKey().value_or("none"));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  // The set drops duplicates, so 800 entries mean that no key was given out twice.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  // A single failed call would add "none" and still leave 800 entries, so it is ruled out
  // separately.
  EXPECT_EQ(all.count("none"), 0u);
  EXPECT_EQ(cvt_ReadFile(dir_ + "/key.ini"), std::to_string(kThreads * kEach + 1));
}

TEST_F(SettingsTest, OnlyPlainExtensionsNameAFile) {
  struct Case {
    std::string ext;
    bool plain;
  } cases[] = {{"txt", true},  {"tar-gz_1+x", true}, {"../x", false}, {"a/b", false},
               {"", false},    {std::string(300, 'e'), false},      {"a.b", false},
               {std::string(16, 'e'), true},        {"x\ny", false}};
  cvt_WriteFile(dir_ + "/key.ini", "5");
  KeyCounter keys(dir_ + "/key.ini", files_);
  // A refused extension still uses up a key, so the nine cases get the numbers 5 to 13 without a
  // gap.
  int n = 5;
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCounter::PlainExtension(c.ext), c.plain) << c.ext;
    std::string path, error;
    int fd = keys.CreateReceivedFile(c.ext, &path, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(path, files_ + "/" + std::to_string(n++) + (c.plain ? "." + c.ext : ""));
  }
  // Nothing was made outside the folder.
  EXPECT_NE(::access((dir_ + "/x").c_str(), F_OK), 0);
}

TEST(ActualDate, IsTheMediumDateAndTime) {
  std::string date = Actual::getDate();
  // The exact text depends on the locale, so only its length and the colon of the time are
  // checked.
  EXPECT_GE(date.size(), 10u);
  EXPECT_NE(date.find(':'), std::string::npos) << date;
}

}  // namespace
}  // namespace vtr
