// log_test.cpp - logmsg over in-memory and file sinks with a fixed clock: line prefixes, the
// date line, level filters, "%F"/"%L"/"%m" substitution, literal "%" in outside text, cuts,
// whole lines under two writing threads, and the safe log-file opener.
#include "util/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/options.h"
#include "util/testing/temp_dir.h"

// Formats here use the logger's own "%F" and "%L", which the printf checker does not know.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace vtr {
namespace {

int64_t g_now = 1709647629;  // Tue Mar 05 2024 14:07:09 UTC
int64_t FixedClock() {
  return g_now;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = 1709647629;
    logmsg_ResetSinks();
    logmsg_SetClock(&FixedClock);
    opt_SetProgramName("tester");
    stream_ = open_memstream(&buf_, &len_);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    logmsg_ResetSinks();
    logmsg_SetClock(nullptr);
    opt_SetProgramName(nullptr);
    std::fclose(stream_);
    std::free(buf_);
  }
  // What was written since the last Clear.
  std::string Text() {
    std::fflush(stream_);
    return std::string(buf_ + mark_, len_ - mark_);
  }
  void Clear() {
    std::fflush(stream_);
    mark_ = len_;
  }

  FILE* stream_ = nullptr;
  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t mark_ = 0;
};

TEST_F(LogTest, NoSinkDropsTheMessage) {
  EXPECT_EQ(logmsg(LOG_ERROR, "f.cpp", 1, "nobody hears %d", 1), 0);
}

TEST_F(LogTest, PrefixFlags) {
  struct Case {
    uint32_t flags;
    int level;
    const char* expected;
  };
  const Case cases[] = {
      {0, LOG_ERROR, "msg 7\n"},
      {LOGF_TIME, LOG_ERROR, "03/05/2024 14:07:09 msg 7\n"},
      {LOGF_LEVEL, LOG_WARNING, "WARNING: msg 7\n"},
      {LOGF_LEVEL, 9, "DEBUG: msg 7\n"},   // above 7 is DEBUG
      {LOGF_LEVEL, -4, "EMERG: msg 7\n"},  // below 0 is EMERG
      {LOGF_PROGRAM, LOG_ERROR, "tester: msg 7\n"},
      {LOGF_SOURCE, LOG_ERROR, "(src/x.cpp:42): msg 7\n"},
      {LOGF_TIME | LOGF_LEVEL, LOG_INFO, "03/05/2024 14:07:09 INFO: msg 7\n"},
      {LOGF_LEVEL | LOGF_PROGRAM | LOGF_SOURCE, LOG_ERROR, "ERROR tester (src/x.cpp:42): msg 7\n"},
  };
  for (const Case& c : cases) {
    logmsg_ResetSinks();
    Clear();
    ASSERT_NE(logmsg_AddFile(stream_, LOG_DEBUG, 1, c.flags), nullptr);
    logmsg(c.level, "src/x.cpp", 42, "msg %d", 7);
    EXPECT_EQ(Text(), c.expected) << "flags " << c.flags << " level " << c.level;
  }
}

TEST_F(LogTest, DateLineOncePerDayThenTimeOnly) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, LOGF_DATELINE | LOGF_TIME);
  logmsg(LOG_INFO, "a.cpp", 1, "first");
  logmsg(LOG_INFO, "a.cpp", 2, "second");
  g_now = 1709683201;  // Wed Mar 06 2024 00:00:01
  logmsg(LOG_INFO, "a.cpp", 3, "third");
  EXPECT_EQ(Text(),
            "\n\t\tTue Mar 05 2024\n14:07:09 first\n14:07:09 second\n"
            "\n\t\tWed Mar 06 2024\n00:00:01 third\n");
}

TEST_F(LogTest, DateLineStaysEnglishUnderAnotherLocale) {
  // The date line is made in the C locale whatever the process locale is.
  if (!setlocale(LC_ALL, "de_DE.UTF-8") && !setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no other locale installed";
  }
  logmsg_AddFile(stream_, LOG_DEBUG, 1, LOGF_DATELINE);
  logmsg(LOG_INFO, "a.cpp", 1, "x");
  setlocale(LC_ALL, "C");
  EXPECT_EQ(Text(), "\n\t\tTue Mar 05 2024\nx\n");
}

TEST_F(LogTest, AllFlagsTogether) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, 0x1F);
  logmsg(LOG_ERROR, "f.cpp", 7, "boom");
  EXPECT_EQ(Text(), "\n\t\tTue Mar 05 2024\n14:07:09 ERROR tester (f.cpp:7): boom\n");
}

TEST_F(LogTest, SinkLevelFilters) {
  logmsg_AddFile(stream_, LOG_ERROR, 1, LOGF_LEVEL);
  for (int level = 0; level < 8; ++level) logmsg(level, "f.cpp", 1, "m");
  EXPECT_EQ(Text(), "EMERG: m\nALERT: m\nCRIT: m\nERROR: m\n");
}

TEST_F(LogTest, EverySinkInOrderWithItsOwnPrefix) {
  char* buf2 = nullptr;
  size_t len2 = 0;
  FILE* second = open_memstream(&buf2, &len2);
  logmsg_AddFile(stream_, LOG_DEBUG, 1, LOGF_LEVEL);
  logmsg_AddFile(second, LOG_WARNING, 1, LOGF_PROGRAM);
  logmsg(LOG_WARNING, "f.cpp", 1, "w");
  logmsg(LOG_INFO, "f.cpp", 1, "i");
  std::fflush(second);
  EXPECT_EQ(Text(), "WARNING: w\nINFO: i\n");
  EXPECT_EQ(std::string(buf2, len2), "tester: w\n");
  logmsg_ResetSinks();
  std::fclose(second);
  std::free(buf2);
}

TEST_F(LogTest, ChannelMaskNeedsBitOne) {
  logmsg_AddFile(stream_, LOG_DEBUG, 2, 0);  // only channel 2: logmsg's channel 1 misses it
  logmsg(LOG_ERROR, "f.cpp", 1, "m");
  EXPECT_EQ(Text(), "");
}

TEST_F(LogTest, SetLevels) {
  uint32_t masks[8];
  std::fill(std::begin(masks), std::end(masks), 0x4u);
  logmsg_SetLevels(masks, 3, 1);
  EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8),
            (std::vector<uint32_t>{5, 5, 5, 5, 4, 4, 4, 4}));
  logmsg_SetLevels(masks, 12, 3);
  EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8), std::vector<uint32_t>(8, 7));
  logmsg_SetLevels(masks, -1, 1);  // clamped to 0
  EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8),
            (std::vector<uint32_t>{7, 6, 6, 6, 6, 6, 6, 6}));
}

TEST_F(LogTest, FormatCutAtFirstNewline) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, 0);
  LOGMSG(LOG_ERROR, "%s\nmore words %d", "first", 5);
  logmsg(LOG_ERROR, "f.cpp", 1, "value %-\n%d", 3);  // a conversion cut by the newline
  EXPECT_EQ(Text(), "first\nvalue \n");
}

TEST_F(LogTest, FileLineAndErrorSubstitution) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, 0);
  logmsg(LOG_ERROR, "/a/b.cpp", 12, "at %F:%L");
  FILE* f = std::fopen("/nonexistent-dir-vtr/missing", "r");
  ASSERT_EQ(f, nullptr);
  logmsg(LOG_ERROR, "f.cpp", 1, "open: %m");
  errno = 4000;
  logmsg(LOG_ERROR, "f.cpp", 1, "odd: %m");
  EXPECT_EQ(Text(), std::string("at /a/b.cpp:12\nopen: ") + strerrordesc_np(ENOENT) +
                        "\nodd: error 4000\n");
}

TEST_F(LogTest, ErrnoIsKept) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, 0);
  errno = EACCES;
  logmsg(LOG_ERROR, "f.cpp", 1, "x %m");
  EXPECT_EQ(errno, EACCES);
}

TEST_F(LogTest, OutsideTextIsNeverAFormat) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, LOGF_SOURCE);
  // An argument holding conversions prints as it stands.
  logmsg(LOG_ERROR, "f.cpp", 1, "user %s", "%s%n%x");
  // A source path holding "%": substituted literally, the arguments still line up.
  logmsg(LOG_ERROR, "/tmp/100%s/x%n.cpp", 3, "in %F with %s", "arg");
  // "%%" is one unit: "%%F" prints "%F", not the path.
  logmsg(LOG_ERROR, "f.cpp", 4, "rate 100%%F %d", 9);
  EXPECT_EQ(Text(),
            "(f.cpp:1): user %s%n%x\n"
            "(/tmp/100%s/x%n.cpp:3): in /tmp/100%s/x%n.cpp with arg\n"
            "(f.cpp:4): rate 100%F 9\n");
}

TEST_F(LogTest, LongOutputIsCutToOneLine) {
  logmsg_AddFile(stream_, LOG_DEBUG, 1, 0);
  const std::string big(5000, 'a');
  logmsg(LOG_ERROR, "f.cpp", 1, "%s", big.c_str());
  std::string text = Text();
  ASSERT_EQ(text.size(), 2047u);
  EXPECT_EQ(text, std::string(2046, 'a') + "\n");

  // A conversion that no longer fits the work text is dropped whole, never left as a "%".
  Clear();
  const std::string fmt = std::string(2045, 'x') + "%d";
  logmsg(LOG_ERROR, "f.cpp", 1, fmt.c_str(), 12345);
  EXPECT_EQ(Text(), std::string(2045, 'x') + "\n");

  // A long source path substituted for "%F" is cut, never overflowing.
  Clear();
  const std::string path(3000, 'p');
  logmsg(LOG_ERROR, path.c_str(), 1, "%F");
  EXPECT_EQ(Text(), std::string(2046, 'p') + "\n");
}

// ---- file sinks ----------------------------------------------------------------------------

class LogFileTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    logmsg_ResetSinks();
    logmsg_SetClock(&FixedClock);
  }
  void TearDown() override {
    logmsg_ResetSinks();
    logmsg_SetClock(nullptr);
    TempDirTest::TearDown();
  }
};

// A stream whose writes fail with ENOSPC while `full` is set (a full disk), over a string.
struct FullDisk {
  bool full = false;
  std::string written;
  static ssize_t Write(void* self, const char* data, size_t size) {
    auto* disk = static_cast<FullDisk*>(self);
    if (disk->full) {
      errno = ENOSPC;
      return -1;
    }
    disk->written.append(data, size);
    return static_cast<ssize_t>(size);
  }
};

// Lines that cannot be written are counted, and the first line written again is preceded by
// one that says how many were lost and why; the date line comes again with them.
TEST_F(LogFileTest, LinesLostToAFullDiskAreCountedOnceTheLogWritesAgain) {
  FullDisk disk;
  cookie_io_functions_t io{nullptr, &FullDisk::Write, nullptr, nullptr};
  FILE* stream = fopencookie(&disk, "w", io);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  ASSERT_NE(logmsg_AddFile(stream, LOG_DEBUG, ~0u, LOGF_DATELINE | LOGF_TIME), nullptr);
  LOGMSG(LOG_ERROR, "before");
  disk.full = true;
  LOGMSG(LOG_ERROR, "lost one");
  LOGMSG(LOG_ERROR, "lost two");
  LOGMSG(LOG_ERROR, "lost three");
  disk.full = false;
  LOGMSG(LOG_ERROR, "after");
  LOGMSG(LOG_ERROR, "and on");
  const std::string& w = disk.written;
  EXPECT_EQ(w.find("lost"), std::string::npos) << w;
  const std::string noteText = "3 log lines could not be written (No space left on device)\n";
  const size_t note = w.find(noteText);
  ASSERT_NE(note, std::string::npos) << w;
  EXPECT_LT(w.find("before"), note);
  EXPECT_LT(note, w.find("after"));
  EXPECT_EQ(w.find("could not be written", note + noteText.size()), std::string::npos) << "one note only\n" << w;
  size_t dates = 0;
  for (size_t at = w.find("\n\t\t"); at != std::string::npos; at = w.find("\n\t\t", at + 1)) ++dates;
  EXPECT_EQ(dates, 2u) << w;
  logmsg_ResetSinks();
  std::fclose(stream);
}

TEST_F(LogFileTest, OpenFileAppendsUnbufferedWithMode0600) {
  const std::string path = dir_ + "/agent.log";
  {
    std::ofstream(path) << "old line\n";
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
  FILE* f = logmsg_OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new line\n", f);  // unbuffered: on disk without a flush
  EXPECT_EQ(Slurp(path), "old line\nnew line\n");
  int flags = fcntl(fileno(f), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  std::fclose(f);

  const std::string fresh = dir_ + "/fresh.log";
  mode_t old = umask(0);
  f = logmsg_OpenFile(fresh.c_str());
  umask(old);
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::fclose(f);
}

TEST_F(LogFileTest, OpenFileRefusesWhatIsNotARegularFile) {
  const std::string target = Write("target.log", "");
  const std::string link = Path("link.log");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {link, ELOOP},  // never follows a symbolic link
      {fifo, ENXIO},  // a FIFO without reader fails at once, no hang
      {dir_, EISDIR}, {"/dev/null", EINVAL}, {dir_ + "/no/such/dir.log", ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(logmsg_OpenFile(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  EXPECT_EQ(logmsg_OpenFile(nullptr), nullptr);

  // A FIFO with a reader opens but is still refused.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(logmsg_OpenFile(fifo.c_str()), nullptr);
  EXPECT_EQ(errno, EINVAL);
  close(reader);
  EXPECT_EQ(Slurp(target), "");
}

TEST_F(LogFileTest, TwoThreadsWriteWholeLinesOnly) {
  const std::string path = dir_ + "/threads.log";
  FILE* f = logmsg_OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  logmsg_AddFile(f, LOG_DEBUG, 1, LOGF_TIME | LOGF_LEVEL);
  constexpr int kLines = 10000;
  auto writer = [](char tag) {
    for (int i = 0; i < kLines; ++i) {
      logmsg(LOG_INFO, "t.cpp", i, "thread %c line %05d %s", tag, i,
             "padding padding padding padding padding padding");
    }
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  logmsg_ResetSinks();
  std::fclose(f);

  std::ifstream in(path);
  std::string line;
  int seen[2] = {0, 0};
  int next[2] = {0, 0};
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    char tag = 0;
    int n = -1;
    char pad[64] = {};
    int got = std::sscanf(line.c_str(), "03/05/2024 14:07:09 INFO: thread %c line %05d %63[a-z ]",
                          &tag, &n, pad);
    ASSERT_EQ(got, 3) << "mixed line: " << line;
    ASSERT_TRUE(tag == 'A' || tag == 'B') << line;
    const int t = tag - 'A';
    EXPECT_EQ(n, next[t]) << "lines of one thread out of order";
    next[t] = n + 1;
    ++seen[t];
    EXPECT_EQ(std::string(pad), "padding padding padding padding padding padding") << line;
  }
  EXPECT_EQ(count, 2 * kLines);
  EXPECT_EQ(seen[0], kLines);
  EXPECT_EQ(seen[1], kLines);
}

}  // namespace
}  // namespace vtr
