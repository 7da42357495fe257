// os_test.cpp - the small system calls of os.h: random bytes, the wake-up event a poll loop
// waits on, and what the process reads of itself.
#include "platform/os.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vtr {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(OsTest, RandomBytesFillTheWholeBufferAndDiffer) {
  unsigned char a[300], b[300];
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  ASSERT_TRUE(os_RandomBytes(a, sizeof a));
  ASSERT_TRUE(os_RandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // The last bytes are filled too: 32 zero bytes at the end would be a short read.
  static const unsigned char zero[32] = {};
  EXPECT_NE(std::memcmp(a + sizeof a - sizeof zero, zero, sizeof zero), 0);
  EXPECT_TRUE(os_RandomBytes(a, 0));
}

TEST(OsTest, WakeEventIsReadableFromSignalUntilDrained) {
  int fd = os_WakeEventCreate();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  os_WakeEventSignal(fd);
  os_WakeEventSignal(fd);
  EXPECT_TRUE(Readable(fd));
  os_WakeEventDrain(fd);
  EXPECT_FALSE(Readable(fd));
  os_WakeEventDrain(fd);  // draining a clear event neither blocks nor fails
  EXPECT_FALSE(Readable(fd));
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

TEST(OsTest, ProcessKnowsItsProgramAndCommandLine) {
  const std::string exe = os_SelfExePath();
  ASSERT_FALSE(exe.empty());
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const std::string line = os_SelfCommandLine(4096);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\0');
  const std::string first(line.c_str());
  EXPECT_NE(first.find("platform"), std::string::npos) << first;  // this test program
  EXPECT_LE(os_SelfCommandLine(3).size(), 3u);
  EXPECT_GT(os_FileLimit(), 0);
}

}  // namespace
}  // namespace vtr
