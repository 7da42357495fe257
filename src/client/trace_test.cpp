// trace_test.cpp - the client trace file: what cli_TraceOpen takes and what it refuses
// (links, FIFOs, wide modes) without ever blocking the caller.
#include "client/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace vtr {
namespace {

class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vtr_trace_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    cli_TraceClose();
    for (const char* name : {"/trace.log", "/target.log", "/link.log", "/fifo.log"})
      ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }
  // cli_TraceOpen in a thread, so that an open that blocks fails the test instead of hanging
  // it; a blocked open is released by opening the FIFO for reading.
  bool OpenBounded(const std::string& path, bool* finished) {
    auto result = std::async(std::launch::async, [path] { return cli_TraceOpen(path.c_str()); });
    *finished = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!*finished) {
      int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      bool opened = result.get();
      if (reader >= 0) ::close(reader);
      return opened;
    }
    return result.get();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string dir_;
};

TEST_F(TraceFileTest, RegularFileIsCreatedPrivateAndWritten) {
  const std::string path = dir_ + "/trace.log";
  ASSERT_TRUE(cli_TraceOpen(path.c_str()));
  EXPECT_TRUE(cli_TraceOn());
  TraceMessage("line %d", 1);
  cli_TraceClose();
  EXPECT_FALSE(cli_TraceOn());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(path), "line 1\n");
}

TEST_F(TraceFileTest, ExistingFileIsAppendedAndNarrowed) {
  const std::string path = dir_ + "/trace.log";
  { std::ofstream(path) << "old\n"; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(cli_TraceOpen(path.c_str()));
  TraceMessage("new");
  cli_TraceClose();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(path), "old\nnew\n");
}

TEST_F(TraceFileTest, RefusesWhatIsNotARegularFile) {
  const std::string target = dir_ + "/target.log";
  const std::string link = dir_ + "/link.log";
  const std::string fifo = dir_ + "/fifo.log";
  { std::ofstream(target) << ""; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
  } const cases[] = {{"symbolic link", link}, {"FIFO", fifo}, {"directory", dir_}, {"empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool finished = false;
    EXPECT_FALSE(OpenBounded(c.path, &finished));
    EXPECT_TRUE(finished) << "cli_TraceOpen blocked";
    EXPECT_FALSE(cli_TraceOn());
  }
  EXPECT_EQ(Read(target), "");
}

// Texts from the application or the server cannot write trace lines of their own; the
// format's own line feeds stay.
TEST_F(TraceFileTest, ControlCharactersOfArgumentsAreEscaped) {
  const std::string path = dir_ + "/trace.log";
  ASSERT_TRUE(cli_TraceOpen(path.c_str()));
  TraceMessage("\nSQLPrepare szSqlStr=[%s]", "select 1\n** normal end **\x1b[2J");
  cli_TraceClose();
  EXPECT_EQ(Read(path), "\nSQLPrepare szSqlStr=[select 1\\n** normal end **\\x1b[2J]\n");
}

}  // namespace
}  // namespace vtr
