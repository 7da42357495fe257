// privfile_test.cpp - the private-file opener against the files a hostile local user can
// plant in a shared folder: links, FIFOs, files of another owner, wide modes.
#include "util/privfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

constexpr uid_t kOtherUid = 65534;  // nobody

class PrivateFileTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the macro stops here
    // too, before dir_ is used.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);  // a shared folder such as /tmp
  }
  // A file that another user made in the shared folder, readable and writable by all.
  std::string Planted(const char* name) {
    const std::string path = Write(name, "planted\n");
    EXPECT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    return path;
  }
};

// The planted file has mode 0666, so opening it succeeds and the owner check has to refuse it.
// kCreateNew is not in the loop because an existing file already makes its open fail.
TEST_F(PrivateFileTest, FileOfAnotherUserIsRefusedInEveryModeAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  const std::string path = Planted("trace.log");
  for (PrivateMode mode : {PrivateMode::kAppend, PrivateMode::kTruncate}) {
    std::string why;
    errno = 0;
    EXPECT_EQ(ut_OpenPrivate(path.c_str(), mode, &why), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(why.find(path), std::string::npos) << why;
    EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
  }
  EXPECT_EQ(Slurp(path), "planted\n");  // not truncated, not written
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The owner is checked before the mode is narrowed, so the refused file still has 0666.
  EXPECT_EQ(st.st_mode & 0777, 0666u);  // not touched either
}

TEST_F(PrivateFileTest, OwnFileGetsMode0600AndKeepsOrLosesItsTextByMode) {
  const std::string path = dir_ + "/own.log";
  struct Case {
    PrivateMode mode;
    const char* left;
  };
  for (const Case& c :
       {Case{PrivateMode::kAppend, "old\nnew\n"}, Case{PrivateMode::kTruncate, "new\n"}}) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the opener runs. It also empties the file, giving the second case the same start as the
    // first; the chmod below likewise undoes the 0600 left by the first.
    std::ofstream(path) << "old\n";
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    int fd = ut_OpenPrivate(path.c_str(), c.mode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(fd, "new\n", 4), 4);
    close(fd);
    EXPECT_EQ(Slurp(path), c.left);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The reasons come from different stages: the empty name is caught before the open, the link and
// the existing file by the open itself, and the FIFO by the type check afterwards.
TEST_F(PrivateFileTest, LinksFifosAndExistingFilesForCreateNewAreRefused) {
  const std::string target = Write("target", "keep\n");
  const std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // Without a reader, a non-blocking open for writing fails at once and the type check is never
  // reached. O_NONBLOCK here keeps this open from waiting for a writer.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // an open FIFO is still refused
  ASSERT_GE(reader, 0);
  struct Case {
    std::string path;
    PrivateMode mode;
    const char* reason;
  };
  const Case cases[] = {
      {link, PrivateMode::kTruncate, "symbolic link"},
      {fifo, PrivateMode::kAppend, "not a regular file"},
      {target, PrivateMode::kCreateNew, "exists"},
      {"", PrivateMode::kAppend, "no file name"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ut_OpenPrivate(c.path.c_str(), c.mode, &why), -1) << c.path;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  close(reader);
  // Neither truncating through the link nor kCreateNew on the file itself may have changed the
  // target.
  EXPECT_EQ(Slurp(target), "keep\n");
  EXPECT_EQ(ut_OpenPrivateStream(link.c_str(), PrivateMode::kAppend), nullptr);
}

}  // namespace
}  // namespace vtr
