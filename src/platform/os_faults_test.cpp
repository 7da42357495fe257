// os_faults_test.cpp - the rules of the system-call faults that the other folders' tests
// rely on: which calls a rule picks (the Nth matching one and how many after it, by
// descriptor, by thread), what it does to them (an error, a short transfer, an interrupted
// connect that still connects), and the table going back when the rules go.
#include "platform/testing/os_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_calls.h"
#include "platform/testing/testkit.h"

namespace vtr::os_faults_test {
namespace {

using test::OpenFdCount;
using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;
using test::ThisThread;

// A pipe whose read end holds bytes enough for every read of a case.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::vector<char> bytes(4096, 'p');
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Each read of up to 8 bytes: its answer, -errno for a failure.
  std::vector<long> Reads(int n) {
    std::vector<long> out;
    char buf[8];
    for (int i = 0; i < n; ++i) {
      ssize_t k = os_Read(fds[0], buf, sizeof buf);
      out.push_back(k < 0 ? -errno : long(k));
    }
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(OsFaults, ARulePicksItsCallsAndDoesWhatItSays) {
  struct Case {
    const char* name;
    uint32_t nth, times;
    int error;
    size_t maxBytes;
    std::vector<long> reads;  // six reads of 8 bytes
  } cases[] = {
      {"the next call fails", 1, 1, EIO, 0, {-EIO, 8, 8, 8, 8, 8}},
      {"the third and fourth are interrupted", 3, 2, EINTR, 0, {8, 8, -EINTR, -EINTR, 8, 8}},
      {"every call from the second on is cut", 2, 0, 0, 3, {8, 3, 3, 3, 3, 3}},
      {"a full buffer once", 6, 1, EAGAIN, 0, {8, 8, 8, 8, 8, -EAGAIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    OsFaults faults;
    OsFaultRule rule;
    rule.call = OsCall::kRead;
    rule.nth = c.nth;
    rule.times = c.times;
    rule.error = c.error;
    rule.maxBytes = c.maxBytes;
    faults.Arm(rule);
    EXPECT_EQ(p.Reads(6), c.reads);
    EXPECT_EQ(faults.Calls(OsCall::kRead), 6u);
  }
}

TEST(OsFaults, ADescriptorOrAThreadNarrowsTheCallsARuleCounts) {
  Pipe mine, other;
  OsFaults faults;
  OsFaultRule byFd;
  byFd.call = OsCall::kRead;
  byFd.nth = 2;
  byFd.error = ECONNRESET;
  const int fd = mine.fds[0];
  byFd.fd = [fd](int f) { return f == fd; };
  faults.Arm(byFd);
  EXPECT_EQ(other.Reads(3), (std::vector<long>{8, 8, 8}));  // not counted by the rule
  EXPECT_EQ(mine.Reads(3), (std::vector<long>{8, -ECONNRESET, 8}));

  OsFaultRule byThread;
  byThread.call = OsCall::kRead;
  byThread.error = EPIPE;
  byThread.times = 0;
  pid_t worker = 0;
  std::vector<long> workerReads;
  std::thread t([&] {
    worker = ThisThread();
    byThread.thread = worker;
    faults.Arm(byThread);
    workerReads = other.Reads(2);
  });
  t.join();
  EXPECT_EQ(workerReads, (std::vector<long>{-EPIPE, -EPIPE}));
  EXPECT_EQ(other.Reads(1), (std::vector<long>{8}));  // this thread is not the worker
  EXPECT_EQ(faults.Fired(OsCall::kRead), 3u);
}

TEST(OsFaults, AnInterruptedConnectStillConnectsAndTheTableGoesBack) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int before = OpenFdCount();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = OsCall::kConnect;
    rule.error = EINTR;
    faults.Arm(rule);
    EXPECT_EQ(os_Connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_NE(&os_Calls(), &os_LibcCalls());  // the rules' table, while they live
  }
  EXPECT_EQ(&os_Calls(), &os_LibcCalls());
  // The connection was begun all the same: the listener has it.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(conn, 0);
  EXPECT_EQ(OpenFdCount(), before + 2);
  ::close(conn);
  ::close(s);
  ::close(listener);
}

// Each wrapper of the descriptor, socket-option, file-system, mapping and signal calls
// reaches its own entry: a rule on that entry alone makes it fail, in the answer its kind has,
// and no other entry sees a call. (A wrapper on the wrong entry would make the real call,
// which fails otherwise here: no such path, no such descriptor.)
TEST(OsFaults, EachWrapperReachesItsOwnEntry) {
  const char* nowhere = "/nonexistent-vtr-os-faults/x";
  struct stat st{};
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int v = 1;
  char buf[64];
  using Failed = std::function<bool()>;  // true: the call answered the injected EIO
  auto minus1 = [](long rc) { return rc == -1 && errno == EIO; };
  const struct {
    OsCall call;
    Failed failed;
  } cases[] = {
      {OsCall::kFcntl, [&] { return minus1(os_Fcntl(-1, F_GETFL)); }},
      {OsCall::kDup, [&] { return minus1(os_Dup(-1)); }},
      {OsCall::kSetSockOpt,
       [&] { return minus1(os_SetSockOpt(-1, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v)); }},
      {OsCall::kGetSockOpt,
       [&] { return minus1(os_GetSockOpt(-1, SOL_SOCKET, SO_ERROR, &v, &len)); }},
      {OsCall::kGetSockName,
       [&] { return minus1(os_GetSockName(-1, reinterpret_cast<sockaddr*>(&a), &len)); }},
      {OsCall::kGetPeerName,
       [&] { return minus1(os_GetPeerName(-1, reinterpret_cast<sockaddr*>(&a), &len)); }},
      {OsCall::kShutdown, [&] { return minus1(os_Shutdown(-1, SHUT_RDWR)); }},
      {OsCall::kFstat, [&] { return minus1(os_Fstat(-1, &st)); }},
      {OsCall::kStat, [&] { return minus1(os_Stat(nowhere, &st)); }},
      {OsCall::kLstat, [&] { return minus1(os_Lstat(nowhere, &st)); }},
      {OsCall::kLseek, [&] { return minus1(os_Lseek(-1, 0, SEEK_SET)); }},
      {OsCall::kFsync, [&] { return minus1(os_Fsync(-1)); }},
      {OsCall::kFtruncate, [&] { return minus1(os_Ftruncate(-1, 0)); }},
      {OsCall::kFallocate, [&] { return os_Fallocate(-1, 0, 1) == EIO; }},
      {OsCall::kFchmod, [&] { return minus1(os_Fchmod(-1, 0600)); }},
      {OsCall::kFchown, [&] { return minus1(os_Fchown(-1, ::geteuid(), ::getegid())); }},
      {OsCall::kChmod, [&] { return minus1(os_Chmod(nowhere, 0600)); }},
      {OsCall::kMkdir, [&] { return minus1(os_Mkdir(nowhere, 0700)); }},
      {OsCall::kRmdir, [&] { return minus1(os_Rmdir(nowhere)); }},
      {OsCall::kUnlink, [&] { return minus1(os_Unlink(nowhere)); }},
      {OsCall::kUnlinkAt, [&] { return minus1(os_UnlinkAt(-1, nowhere, 0)); }},
      {OsCall::kRename, [&] { return minus1(os_Rename(nowhere, nowhere)); }},
      {OsCall::kChdir, [&] { return minus1(os_Chdir(nowhere)); }},
      {OsCall::kGetcwd, [&] { return os_Getcwd(buf, sizeof buf) == nullptr && errno == EIO; }},
      {OsCall::kMmap,
       [&] {
         return os_Mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, -1, 0) == MAP_FAILED &&
                errno == EIO;
       }},
      {OsCall::kMunmap, [&] { return minus1(os_Munmap(nullptr, 0)); }},
      {OsCall::kMsync, [&] { return minus1(os_Msync(nullptr, 0, MS_SYNC)); }},
      {OsCall::kKill, [&] { return minus1(os_Kill(-1, 0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    OsFaults faults;
    OsFaultRule rule;
    rule.call = c.call;
    rule.error = EIO;
    faults.Arm(rule);
    EXPECT_TRUE(c.failed());
    for (int k = 0; k < static_cast<int>(OsCall::kCount); ++k) {
      const auto other = static_cast<OsCall>(k);
      EXPECT_EQ(faults.Calls(other), other == c.call ? 1u : 0u) << "entry " << k;
    }
    EXPECT_EQ(faults.Fired(c.call), 1u);
  }
}

// The C library's table makes the call each wrapper names: what the call leaves behind (a
// folder, a mode, a link followed or not, a size, mapped bytes, a peer's address) shows it,
// so that two entries of one type that changed places would be seen.
TEST(OsCalls, TheCLibrarysTableMakesTheCallEachWrapperNames) {
  ASSERT_EQ(&os_Calls(), &os_LibcCalls());
  const test::ScratchDir scratch("vtr-os-calls");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path(), sub = dir + "/sub", file = dir + "/f", moved = dir + "/g",
                    link = dir + "/l";
  struct stat st{};
  // Folders and modes.
  ASSERT_EQ(os_Mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(os_Chmod(sub.c_str(), 0750), 0);
  ASSERT_EQ(os_Stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // A file: its size, its place, its mode, its mapping.
  const int fd = os_Open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(os_Ftruncate(fd, 100), 0);
  ASSERT_EQ(os_Fallocate(fd, 0, 4096), 0);
  ASSERT_EQ(os_Fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(os_Lseek(fd, 10, SEEK_SET), 10);
  EXPECT_EQ(os_Write(fd, "seam", 4), 4);
  EXPECT_EQ(os_Lseek(fd, 0, SEEK_CUR), 14);
  EXPECT_EQ(os_Fsync(fd), 0);
  EXPECT_EQ(os_Fchmod(fd, 0640), 0);
  EXPECT_EQ(os_Fchown(fd, ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(os_Stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  void* view = os_Mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(std::memcmp(static_cast<char*>(view) + 10, "seam", 4), 0);
  std::memcpy(view, "mapped", 6);
  EXPECT_EQ(os_Msync(view, 4096, MS_SYNC), 0);
  EXPECT_EQ(os_Munmap(view, 4096), 0);
  char back[6] = {};
  EXPECT_EQ(os_Lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(os_Read(fd, back, sizeof back), 6);
  EXPECT_EQ(std::string(back, 6), "mapped");
  // Descriptors: a copy, and its flags apart from the original's.
  const int copy = os_Dup(fd);
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, fd);
  EXPECT_EQ(os_Fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);  // a copy does not keep close-on-exec
  EXPECT_EQ(os_Fcntl(copy, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(os_Fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  os_Close(copy);
  os_Close(fd);
  // A link: lstat sees the link, stat what it names.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(os_Lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(os_Stat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The working folder.
  char cwd[4096];
  ASSERT_NE(os_Getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(os_Chdir(sub.c_str()), 0);
  char here[4096];
  ASSERT_NE(os_Getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), sub);
  ASSERT_EQ(os_Chdir(cwd), 0);
  // Away again: a rename, an unlink, one by the folder's descriptor, a folder removed.
  ASSERT_EQ(os_Rename(file.c_str(), moved.c_str()), 0);
  EXPECT_NE(os_Stat(file.c_str(), &st), 0);
  EXPECT_EQ(os_Stat(moved.c_str(), &st), 0);
  EXPECT_EQ(os_Unlink(link.c_str()), 0);
  const int dirFd = os_Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  EXPECT_EQ(os_UnlinkAt(dirFd, "g", 0), 0);
  os_Close(dirFd);
  EXPECT_EQ(os_Rmdir(sub.c_str()), 0);
  EXPECT_EQ(os_Rmdir(dir.c_str()), 0);
  // Sockets: options, the two ends' addresses, a shutdown the peer reads as the end.
  int listener = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(os_Bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(os_Listen(listener, 1), 0);
  ASSERT_EQ(os_GetSockName(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const int s = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(os_Connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int conn = os_Accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  sockaddr_in mine{}, peer{};
  len = sizeof mine;
  ASSERT_EQ(os_GetSockName(s, reinterpret_cast<sockaddr*>(&mine), &len), 0);
  len = sizeof peer;
  ASSERT_EQ(os_GetPeerName(conn, reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(peer.sin_port, mine.sin_port);  // the accepted end's peer is the client's end
  EXPECT_NE(peer.sin_port, at.sin_port);
  int on = 1, got = 0;
  len = sizeof got;
  ASSERT_EQ(os_SetSockOpt(conn, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
  ASSERT_EQ(os_GetSockOpt(conn, SOL_SOCKET, SO_KEEPALIVE, &got, &len), 0);
  EXPECT_EQ(got, 1);
  ASSERT_EQ(os_Shutdown(s, SHUT_WR), 0);
  char c;
  EXPECT_EQ(os_Recv(conn, &c, 1, 0), 0);
  os_Close(conn);
  os_Close(s);
  os_Close(listener);
  // A signal: 0 asks only whether the process is there.
  EXPECT_EQ(os_Kill(::getpid(), 0), 0);
}

}  // namespace
}  // namespace vtr::os_faults_test
