// pl_cserver_test.cpp - the clipboard listener over real loopback connections: the words in
// any case, split and short notifications, a silent connection that the time-out ends,
// starting and stopping (also while accept waits), the private copies of the hand-over
// files, refused files (missing, symbolic link, another user's), notifications of another
// user, and connections to another address.
#include "meeting/parlando/pl_cserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/testing/testkit.h"

namespace vtr::parlando {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kShortTimeoutMs = 300;

std::string TempDir() {
  char tmpl[] = "/tmp/parlando_cserver_test_XXXXXX";
  return ::mkdtemp(tmpl) ? tmpl : "";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A connection to addr:port, or -1.
int ConnectTo(uint32_t addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = addr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the clipboard tool does: one connection, the pieces sent one by one, its sending
// side shut down, then (waitForClose) the listener's close awaited before closing.
bool Notify(int port, std::vector<std::string> pieces, bool waitForClose = true) {
  int fd = ConnectTo(htonl(INADDR_LOOPBACK), port);
  if (fd < 0) return false;
  for (auto& p : pieces) {
    if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) return false;
    // The clipboard tool's own pace: each piece its own segment, as a slow sender's are.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waitForClose) {
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char c;
    while (::poll(&p, 1, kWaitMs) == 1 && ::recv(fd, &c, 1, 0) > 0) {
    }
  }
  ::close(fd);
  return true;
}

class CServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    ASSERT_FALSE(dir_.empty());
    server_ = std::make_unique<CServer>(&window_, dir_);
    server_->setReceiveTimeoutMs(kShortTimeoutMs);
    std::string error;
    ASSERT_TRUE(server_->startServer(0, &error)) << error;
    port_ = server_->port();
  }
  void TearDown() override {
    server_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  RecordingClipboardWindow window_;
  std::unique_ptr<CServer> server_;
  std::string dir_;
  int port_ = 0;
};

TEST_F(CServerTest, WordsInAnyCaseSplitShortAndDoubled) {
  WriteFile(dir_ + "/file.txt", "some text");
  WriteFile(dir_ + "/file.gif", "GIF89a...");
  struct Case {
    std::vector<std::string> pieces;
    int flag;  // 0: nothing added
  } cases[] = {
      {{"txt"}, 1},       {{"TXT"}, 1},   {{"gIf"}, 2},     {{"gi"}, 0},  {{}, 0},
      {{"t", "xt"}, 1},   {{"GIFGIF"}, 2}, {{"doc"}, 0},    {{"tx\n"}, 0},
      {{"g", "i", "f"}, 2},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(Notify(port_, c.pieces));
    if (c.flag) ++expected;
    // A marker notification after each case: the listener has served the case when the
    // marker's part arrives.
    ASSERT_TRUE(Notify(port_, {"txt"}));
    ++expected;
    auto calls = window_.WaitCalls(expected, kWaitMs);
    ASSERT_EQ(calls.size(), expected);
    if (c.flag) {
      const auto& call = calls[expected - 2];
      EXPECT_EQ(call.cfile, "file");
      EXPECT_EQ(call.flag, c.flag);
      EXPECT_EQ(call.ext, c.flag == 1 ? "txt" : "gif");
      EXPECT_EQ(call.content, c.flag == 1 ? "some text" : "GIF89a...");
    }
  }
  EXPECT_TRUE(window_.Refusals().empty());
}

TEST_F(CServerTest, SilentConnectionIsEndedByTheTimeOut) {
  WriteFile(dir_ + "/file.txt", "x");
  int silent = ConnectTo(htonl(INADDR_LOOPBACK), port_);
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(Notify(port_, {"txt"}));  // waits in the backlog behind the silent one
  auto calls = window_.WaitCalls(1, kWaitMs);
  EXPECT_EQ(calls.size(), 1u);
  ::close(silent);
}

TEST_F(CServerTest, SenderGoneBeforeTheLookupIsRefused) {
  // The first sender writes its word and closes before the listener looks it up: by then
  // its socket has no owner left, whoever it was.
  std::atomic<int> lookups{0};
  std::atomic<bool> senderClosed{false};
  server_->stopServer();
  server_->setBeforeLookup([&](int) {
    if (lookups++ > 0) return;
    test::WaitFor([&] { return senderClosed.load(); }, kWaitMs);
  });
  std::string error;
  ASSERT_TRUE(server_->startServer(0, &error)) << error;
  port_ = server_->port();
  WriteFile(dir_ + "/file.txt", "x");
  ASSERT_TRUE(Notify(port_, {"txt"}, false));
  senderClosed = true;
  ASSERT_TRUE(Notify(port_, {"txt"}));  // a sender that waits is served
  ASSERT_EQ(window_.WaitCalls(1, kWaitMs).size(), 1u);
  // A marker after them: once it is served, the first sender's connection has been decided.
  ASSERT_TRUE(Notify(port_, {"txt"}));
  EXPECT_EQ(window_.WaitCalls(2, kWaitMs).size(), 2u);
  EXPECT_EQ(window_.Calls().size(), 2u);
  EXPECT_EQ(lookups, 3);
}

TEST_F(CServerTest, SilentConnectionsDelayNobody) {
  // Each connection has its own bound: with a long one, silent connections of this user
  // are still open when a notification behind them has been served.
  server_->setReceiveTimeoutMs(10 * kWaitMs);
  WriteFile(dir_ + "/file.txt", "x");
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(ConnectTo(htonl(INADDR_LOOPBACK), port_));
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_TRUE(Notify(port_, {"txt"}));
  EXPECT_EQ(window_.WaitCalls(1, kWaitMs).size(), 1u);
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a silent connection was closed before the notification";
    ::close(fd);
  }
}

TEST_F(CServerTest, HandOversKeepTheirOwnContent) {
  WriteFile(dir_ + "/file.txt", "first");
  ASSERT_TRUE(Notify(port_, {"txt"}));
  ASSERT_EQ(window_.WaitCalls(1, kWaitMs).size(), 1u);
  WriteFile(dir_ + "/file.txt", "second, longer");
  ASSERT_TRUE(Notify(port_, {"txt"}));
  auto calls = window_.WaitCalls(2, kWaitMs);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].file, calls[1].file);
  std::ifstream a(calls[0].file), b(calls[1].file);
  std::string ta((std::istreambuf_iterator<char>(a)), {}), tb((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(ta, "first");
  EXPECT_EQ(tb, "second, longer");
  // The copies live in a private folder of this run, removed with the listener.
  std::string folder = server_->copiesFolder();
  EXPECT_EQ(calls[0].file.rfind(folder + "/", 0), 0u);
  EXPECT_EQ(calls[0].file.substr(calls[0].file.size() - 4), ".txt");
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  server_.reset();
  EXPECT_NE(::stat(folder.c_str(), &st), 0);
}

TEST_F(CServerTest, RefusedFilesAddNoPart) {
  ASSERT_TRUE(Notify(port_, {"txt"}));  // no file.txt
  WriteFile(dir_ + "/secret", "not for the meeting");
  ASSERT_EQ(::symlink((dir_ + "/secret").c_str(), (dir_ + "/file.txt").c_str()), 0);
  ASSERT_TRUE(Notify(port_, {"txt"}));
  ASSERT_EQ(::mkdir((dir_ + "/file.gif").c_str(), 0700), 0);  // not a regular file
  ASSERT_TRUE(Notify(port_, {"gif"}));
  size_t refusals = 3;
  if (::geteuid() == 0) {  // a file of another user
    ::unlink((dir_ + "/file.txt").c_str());
    WriteFile(dir_ + "/file.txt", "theirs");
    ASSERT_EQ(::chown((dir_ + "/file.txt").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(Notify(port_, {"txt"}));
    ++refusals;
  }
  test::WaitFor([&] { return window_.Refusals().size() >= refusals; }, kWaitMs);
  auto why = window_.Refusals();
  ASSERT_EQ(why.size(), refusals);
  EXPECT_NE(why[1].find("symbolic link"), std::string::npos) << why[1];
  EXPECT_NE(why[2].find("not a regular file"), std::string::npos) << why[2];
  EXPECT_TRUE(window_.Calls().empty());
}

TEST_F(CServerTest, StartStopAndRestart) {
  std::string error;
  EXPECT_TRUE(server_->startServer(0, &error));  // running: nothing changes
  EXPECT_EQ(server_->port(), port_);
  // A second listener on the same port fails with the socket error and starts no thread.
  CServer other(&window_, dir_);
  EXPECT_FALSE(other.startServer(port_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(other.running());
  other.stopServer();  // idle: nothing
  // Stopping while the listener's thread waits in its poll for a connection.
  ASSERT_TRUE(test::WaitFor(
      [] {
        for (pid_t t : test::OtherThreads())
          if (long call = test::BlockedIn(t); call == SYS_poll || call == SYS_ppoll) return true;
        return false;
      },
      kWaitMs));
  server_->stopServer();
  EXPECT_FALSE(server_->running());
  EXPECT_LT(ConnectTo(htonl(INADDR_LOOPBACK), port_), 0);
  server_->stopServer();
  ASSERT_TRUE(server_->startServer(port_, &error)) << error;
  WriteFile(dir_ + "/file.txt", "again");
  ASSERT_TRUE(Notify(port_, {"txt"}));
  EXPECT_EQ(window_.WaitCalls(1, kWaitMs).size(), 1u);
}

TEST_F(CServerTest, OnlyLoopbackIsListenedTo) {
  // Bound to 127.0.0.1 alone: another loopback address and this host's other addresses are
  // refused by the kernel.
  EXPECT_LT(ConnectTo(htonl(0x7F000002), port_), 0);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      uint32_t a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      if ((ntohl(a) >> 24) == 127) continue;
      EXPECT_LT(ConnectTo(a, port_), 0) << "address " << inet_ntoa(in_addr{a});
    }
    ::freeifaddrs(list);
  }
}

TEST_F(CServerTest, NotificationOfAnotherUserIsIgnored) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user (CI runs as root)";
  }
  WriteFile(dir_ + "/file.txt", "ours");
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(Notify(port_, {"txt"}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(Notify(port_, {"txt"}));  // ours, after theirs
  ASSERT_EQ(window_.WaitCalls(1, kWaitMs).size(), 1u);
  // A marker of ours: served after everything that came before it, theirs included.
  ASSERT_TRUE(Notify(port_, {"txt"}));
  EXPECT_EQ(window_.WaitCalls(2, kWaitMs).size(), 2u);
  EXPECT_EQ(window_.Calls().size(), 2u);
}

// Another user floods the listener with connections that send the word and stay, new ones
// all the time; the owner's notification made during the flood is served, theirs add nothing.
TEST_F(CServerTest, OwnersNotificationIsServedDuringAFloodOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user (CI runs as root)";
  }
  WriteFile(dir_ + "/file.txt", "ours");
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    constexpr int kHeld = 3000, kTold = 500;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool told = false, stopped = false;
    // Bounded: at most 60 s, rounds of kHeld connections until the parent says stop.
    while (!stopped && std::chrono::steady_clock::now() < end) {
      std::vector<int> held;
      for (int i = 0; i < kHeld && !stopped; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        timeval t{0, 200 * 1000};  // a full queue makes connect wait: not for long
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
          ::send(fd, "txt", 3, MSG_NOSIGNAL);
        held.push_back(fd);
        if (!told && held.size() >= size_t(kTold)) told = ::write(ready[1], "r", 1) == 1;
        if (i % 100 == 0) {
          pollfd p{stop[0], POLLIN, 0};
          stopped = ::poll(&p, 1, 0) == 1;
        }
      }
      for (int fd : held) ::close(fd);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char c;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 6 * kWaitMs), 1) << "the flood did not start";
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The flood runs: our notification, with a bounded wait of its own.
  std::atomic<bool> sent{false};
  std::thread ours([&] { sent = Notify(port_, {"txt"}); });
  auto calls = window_.WaitCalls(1, 3 * kWaitMs);
  ::close(stop[1]);
  ours.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  EXPECT_TRUE(sent);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].content, "ours");
  // A marker of ours after the flood has ended: the flood's connections queued before it
  // are served first and add nothing.
  ASSERT_TRUE(Notify(port_, {"txt"}));
  EXPECT_EQ(window_.WaitCalls(2, kWaitMs).size(), 2u);
  EXPECT_EQ(window_.Calls().size(), 2u);
}

}  // namespace
}  // namespace vtr::parlando
