// Tests of the directory scan over a temporary folder holding a plain file, a hidden file,
// a subdirectory, a FIFO and a symbolic link: the attribute filter, the attributes
// themselves, size and DOS date/time, restarting a scan and running out of memory.
#include "util/dirscan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "util/alloc.h"
#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

// Each test works on its own set of entries in dir_, one of each kind the attribute filter tells
// apart, and on a single data_. Since scan states are keyed by address, all scans through data_
// share one state until TearDown frees it.
class DirScanTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function only returns from that function, so the wrapper is
    // what makes SetUp stop here too.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    Write("plain.txt", "hello");
    Write("other.dat", "");
    Write(".hidden", "h");
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("plain.txt", (dir_ + "/link").c_str()), 0);
  }
  void TearDown() override {
    // Must run while data_ still exists: the process-wide list would otherwise keep a state under
    // an address that a later object may occupy.
    ut_FindClose(&data_);
    ut_FailAllocAfter(0);
    TempDirTest::TearDown();
  }
  // Every entry of one scan: name -> attributes.
  std::map<std::string, uint32_t> Scan(const std::string& pattern, uint32_t mask) {
    std::map<std::string, uint32_t> out;
    int rc = ut_FindFirst(pattern.c_str(), &data_, mask);
    // The guard turns a scan that never ends into a failure: after 1000 entries rc is still 0, and
    // the check below reports it.
    for (int guard = 0; rc == 0 && guard < 1000; ++guard) {
      out[data_.name] = data_.attributes;
      rc = ut_FindNext(&data_);
    }
    EXPECT_EQ(rc, -1);
    return out;
  }
  std::set<std::string> Names(const std::map<std::string, uint32_t>& m) {
    std::set<std::string> s;
    for (auto& [name, attributes] : m) s.insert(name);
    return s;
  }

  FindData data_{};
};

TEST_F(DirScanTest, MaskSelectsTheSpecialEntries) {
  using Set = std::set<std::string>;
  struct Case {
    const char* pattern;
    uint32_t mask;
    Set names;
  };
  // An entry with special attributes needs one bit in common with the mask. "." and ".." carry
  // FA_HIDDEN and FA_DIRECTORY (0x12), so either mask admits them, while FA_SYSTEM (0x04) does
  // not.
  const Case cases[] = {
      {"*", 0, {"plain.txt", "other.dat"}},
      {"*.*", 0, {"plain.txt", "other.dat"}},
      {"*.txt", 0, {"plain.txt"}},
      {"plain.txt", 0, {"plain.txt"}},
      {"*", FA_HIDDEN, {"plain.txt", "other.dat", ".hidden", ".", ".."}},
      {"*", FA_DIRECTORY, {"plain.txt", "other.dat", "sub", ".", ".."}},
      {"*", FA_SYSTEM, {"plain.txt", "other.dat", "fifo", "link"}},
      {"*", FA_VOLUME, {"plain.txt", "other.dat"}},  // there are no volume labels
      {"s*", FA_DIRECTORY, {"sub"}},
      {"nomatch*", 0xFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(Names(Scan(dir_ + "/" + c.pattern, c.mask)), c.names);
  }
}

TEST_F(DirScanTest, AttributesOfEachKind) {
  auto all = Scan(dir_ + "/*", FA_HIDDEN | FA_SYSTEM | FA_DIRECTORY);
  EXPECT_EQ(all["plain.txt"], 0u);
  EXPECT_EQ(all[".hidden"], uint32_t(FA_HIDDEN));
  EXPECT_EQ(all["sub"], uint32_t(FA_DIRECTORY));
  EXPECT_EQ(all["fifo"], uint32_t(FA_SYSTEM));
  EXPECT_EQ(all["link"], uint32_t(FA_SYSTEM));  // the link itself, not its target
  EXPECT_EQ(all["."], uint32_t(FA_HIDDEN | FA_DIRECTORY));
}

TEST_F(DirScanTest, SizeAndDosDateTimeOfAFile) {
  struct tm tm = {};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 15;
  tm.tm_min = 26;
  tm.tm_sec = 55;
  // With -1, mktime itself decides about daylight saving time, so localtime_r in ut_DosDateTime
  // gives back the same 15:26:55.
  tm.tm_isdst = -1;
  time_t when = mktime(&tm);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/plain.txt").c_str(), times, 0), 0);
  ASSERT_EQ(ut_FindFirst((dir_ + "/plain.txt").c_str(), &data_, 0), 0);
  EXPECT_EQ(data_.size, 5u);
  // Years count from 1980, so 2021 is stored as 41. Seconds are halved: 55 / 2 = 27, which reads
  // back as 54.
  EXPECT_EQ(data_.date, (41 << 9) | (3 << 5) | 14);
  EXPECT_EQ(data_.time, (15 << 11) | (26 << 5) | 27);
}

TEST_F(DirScanTest, SizeIsTheLow32Bits) {
  std::string path = dir_ + "/big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 4294967303 bytes cut to 32 bits leave 7.
  int rc = ftruncate(fd, (off_t(1) << 32) + 7);  // sparse
  close(fd);
  if (rc != 0) GTEST_SKIP() << "no sparse 4 GiB file here";
  ASSERT_EQ(ut_FindFirst(path.c_str(), &data_, 0), 0);
  EXPECT_EQ(data_.size, 7u);
}

TEST_F(DirScanTest, NewScanOnTheSameDataRestarts) {
  ASSERT_EQ(ut_FindFirst((dir_ + "/*").c_str(), &data_, 0), 0);
  void* state = data_.scan;
  ASSERT_EQ(ut_FindFirst((dir_ + "/other.dat").c_str(), &data_, 0), 0);
  EXPECT_EQ(data_.scan, state);  // the state is reused
  EXPECT_STREQ(data_.name, "other.dat");
  // The pattern has one match, so this call reads to the end and closes the directory; the next
  // one finds no open directory and answers at once.
  EXPECT_EQ(ut_FindNext(&data_), -1);
  EXPECT_EQ(ut_FindNext(&data_), -1);  // and stays at the end
}

TEST_F(DirScanTest, MissingFolderAndBadArguments) {
  EXPECT_EQ(ut_FindFirst((dir_ + "/none/*").c_str(), &data_, 0), -1);
  // The pattern after the last "/" is empty, which is refused before any directory is opened.
  EXPECT_EQ(ut_FindFirst((dir_ + "/").c_str(), &data_, 0), -1);  // no name part
  EXPECT_EQ(ut_FindFirst(nullptr, &data_, 0), -1);
  FindData never{};
  EXPECT_EQ(ut_FindNext(&never), -1);
}

TEST_F(DirScanTest, NoScanStateAnswers8AndNotEnoughMemory) {
  // An address not yet in the list is needed, because a known one reuses its state and allocates
  // nothing.
  FindData fresh{};
  ut_FailAllocAfter(1);
  errno = 0;
  EXPECT_EQ(ut_FindFirst((dir_ + "/*").c_str(), &fresh, 0), 8);
  EXPECT_EQ(errno, ENOMEM);
  ut_FailAllocAfter(0);
  EXPECT_EQ(ut_FindFirst((dir_ + "/*").c_str(), &fresh, 0), 0);
  // TearDown closes only data_, so this local must release its own state before it goes out of
  // scope.
  ut_FindClose(&fresh);
}

TEST(DosDateTimeTest, ClampsOutsideTheDosRange) {
  uint16_t date, time;
  ut_DosDateTime(0, &date, &time);  // 1970
  EXPECT_EQ(date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(time, 0);
  // 2^40 seconds is about 34,800 years, so the upper clamp applies.
  ut_DosDateTime(int64_t(1) << 40, &date, &time);  // far beyond 2107
  EXPECT_EQ(date, (127 << 9) | (12 << 5) | 31);
}

}  // namespace
}  // namespace vtr
