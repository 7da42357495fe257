// ping_system_test.cpp - the broker's ping watchdog end to end: the real broker pings its
// clients' hosts on loopback with real ICMP echoes (a raw socket as root here; a ping socket
// in a private network namespace), credits the answers, and stops the agents of a host that
// falls silent, also while another process forges answers in its place.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"
#include "platform/icmp_echo.h"
#include "platform/testing/private_net.h"
#include "platform/testing/test_clock.h"

namespace vtr {
namespace bt {
namespace {

constexpr int kPingIntervalSeconds = 2;
// Long enough for several ping rounds, also in the sanitizer build.
constexpr int kRoundsMs = 20000 * kSanitizerSlowdown;

class BrokerPingTest : public ::testing::Test {
 protected:
  bool StartBroker() {
    Rulebook book;
    book.protocolTcp =
        "PingWatchdog = yes\nPingInterval = " + std::to_string(kPingIntervalSeconds) + "\n";
    book.mappings = "test = accept Fake\n";
    book.sections = FakeSection("Fake", "", "", broker_.Marker());
    if (clock_) broker_.UseClock(clock_->Path());
    return broker_.Start(book);
  }
  Broker broker_;
  std::unique_ptr<test::TestClock> clock_;  // the broker's, when the test advances it
};

TEST_F(BrokerPingTest, LoopbackClientsAreAnsweredAnd127001IsNotPinged) {
  if (::geteuid() != 0) GTEST_SKIP() << "the broker's raw ICMP socket needs root";
  ASSERT_TRUE(StartBroker()) << broker_.Output() << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("created icmp socket for connection monitoring")) << broker_.Log();
  Client local, remote;
  ASSERT_TRUE(local.Open(broker_.UdpPort()));
  ASSERT_TRUE(remote.Open(broker_.UdpPort(), 5000, "127.0.0.2"));
  ConnectOutcome a = local.Connect(ConnectRequest{});
  ConnectOutcome b = remote.Connect(ConnectRequest{});
  ASSERT_EQ(a.status, 0) << a.message << broker_.Log();
  ASSERT_EQ(b.status, 0) << b.message << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("watching host 127.0.0.2"));
  // Two rounds credited: the echo is the broker's own, with its sequence counting up.
  EXPECT_TRUE(broker_.WaitLog("64 bytes from 127.0.0.2: icmp_seq=0 ttl=", kRoundsMs))
      << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("64 bytes from 127.0.0.2: icmp_seq=1 ttl=", kRoundsMs))
      << broker_.Log();
  const std::string log = broker_.Log();
  EXPECT_EQ(log.find("bytes from 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("watching host 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("watchdog timed out"), std::string::npos) << log;
  int32_t status = -1;
  ASSERT_TRUE(remote.Release(b.connectionId, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(broker_.WaitLog("host 127.0.0.2 no longer watched")) << broker_.Log();
  ASSERT_TRUE(local.Release(a.connectionId, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(broker_.Log().find("watchdog timed out"), std::string::npos) << broker_.Log();
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
}

// Forges answers for a silent host: it watches the broker's echo requests to 127.0.0.2 on a
// raw socket of its own and answers each at once with what would pass a check that looks at
// less than everything: the request's identifier, sequence and data from 127.0.0.3; the same
// from 127.0.0.2 with the next sequence number; and from 127.0.0.2 with the right sequence
// and another identifier. None of it may keep the host alive.
class ReplyForger {
 public:
  ReplyForger() : thread_([this] { Run(); }) {}
  ~ReplyForger() {
    stop_ = true;
    thread_.join();
  }
  int Requests() const { return requests_.load(); }
  int Forged() const { return forged_.load(); }
  bool Failed() const { return failed_.load(); }

 private:
  static int RawFrom(const char* source) {
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &a.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void Send(int fd, std::vector<uint8_t> icmp, uint16_t id, uint16_t seq) {
    icmp[0] = kIcmpEchoReply;
    std::memcpy(&icmp[4], &id, 2);
    std::memcpy(&icmp[6], &seq, 2);
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = InetChecksum(icmp.data(), icmp.size());
    std::memcpy(&icmp[2], &sum, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
      ++forged_;
  }
  void Run() {
    const int sniff = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int other = RawFrom("127.0.0.3"), host = RawFrom("127.0.0.2");
    if (sniff < 0 || other < 0 || host < 0) failed_ = true;
    in_addr target{};
    ::inet_pton(AF_INET, "127.0.0.2", &target);
    std::vector<uint8_t> packet(65536);
    while (!stop_ && !failed_) {
      pollfd p{sniff, POLLIN, 0};
      if (::poll(&p, 1, kForgerPollMs) <= 0) continue;
      ssize_t n = ::recv(sniff, packet.data(), packet.size(), 0);
      if (n < 28) continue;
      const size_t ihl = (packet[0] & 0x0F) * 4u;
      if (static_cast<size_t>(n) < ihl + kIcmpHeaderSize || packet[ihl] != kIcmpEchoRequest ||
          std::memcmp(&packet[16], &target, 4) != 0)
        continue;
      ++requests_;
      std::vector<uint8_t> icmp(packet.begin() + ihl, packet.begin() + n);
      uint16_t id, seq;
      std::memcpy(&id, &icmp[4], 2);
      std::memcpy(&seq, &icmp[6], 2);
      Send(other, icmp, id, seq);
      Send(host, icmp, id, htons(static_cast<uint16_t>(ntohs(seq) + 1)));
      Send(host, icmp, static_cast<uint16_t>(id ^ 0x5A5A), seq);
    }
    for (int fd : {sniff, other, host})
      if (fd >= 0) ::close(fd);
  }

  static constexpr int kForgerPollMs = 50;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<int> requests_{0}, forged_{0};
  std::thread thread_;
};

// Each of these runs in a private network namespace (the test process moves there; every
// test runs in a process of its own), where ping sockets can be opened to every group or to
// none, and where the host's echo answers can be switched off.
class SilentHostTest : public BrokerPingTest {
 protected:
  // A client from 127.0.0.2 connects, is answered, then its host falls silent (and `forge`
  // answers in its place): the agent gets the orderly stop, the host is no longer watched
  // and the client's later release answers 54.
  void SilenceStopsTheAgent(const char* pingGroups, const char* socketKind, bool forge) {
    if (::geteuid() != 0) GTEST_SKIP() << "private network namespaces need root";
    const int rc = plat_EnterPrivateNetwork();
    if (rc == EPERM) GTEST_SKIP() << "no private network namespace here: " << std::strerror(rc);
    ASSERT_EQ(rc, 0) << std::strerror(rc);
    ASSERT_EQ(plat_SetNetSysctl("ipv4/ping_group_range", pingGroups), 0);
    clock_ = std::make_unique<test::TestClock>(broker_.Dir());
    ASSERT_TRUE(clock_->Ok());
    ASSERT_TRUE(StartBroker()) << broker_.Output() << broker_.Log();
    ASSERT_TRUE(broker_.WaitLog(std::string("icmp echo over a ") + socketKind + " socket"))
        << broker_.Log();
    Client client;
    ASSERT_TRUE(client.Open(broker_.UdpPort(), 5000, "127.0.0.2"));
    ConnectOutcome c = client.Connect(ConnectRequest{});
    ASSERT_EQ(c.status, 0) << c.message << broker_.Log();
    ASSERT_TRUE(broker_.WaitLog("64 bytes from 127.0.0.2: icmp_seq=0", kRoundsMs))
        << broker_.Log();
    const std::vector<pid_t> started = PidsInMarker(broker_.Marker(), "started");
    ASSERT_EQ(started.size(), 1u);

    ASSERT_EQ(plat_SetNetSysctl("ipv4/icmp_echo_ignore_all", "1"), 0);
    std::unique_ptr<ReplyForger> forger;
    if (forge) forger = std::make_unique<ReplyForger>();
    const size_t credited = CountOf(broker_.Log(), "bytes from 127.0.0.2");
    // The silent rounds come as the clock passes their interval: the test advances it an
    // interval at a time until the watchdog gives up (every round from here on is silent,
    // so an advance that cuts an echo's wait short changes nothing). With a forger, each
    // advance after the first waits until the forger has answered the last round's request.
    int seen = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
          if (broker_.Log().find("watchdog timed out") != std::string::npos) return true;
          if (forger && seen >= 0 && forger->Requests() == seen) return false;
          if (forger) seen = forger->Requests();
          clock_->Advance(kPingIntervalSeconds * 1000);
          return false;
        },
        kRoundsMs))
        << broker_.Log();
    EXPECT_TRUE(WaitFor([&] { return PidsInMarker(broker_.Marker(), "stopped") == started; },
                        kRoundsMs))
        << broker_.Log();
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(started[0]); }, kRoundsMs));
    EXPECT_TRUE(broker_.WaitLog("host 127.0.0.2 no longer watched", kRoundsMs)) << broker_.Log();
    if (forger) {
      EXPECT_FALSE(forger->Failed());
      EXPECT_GE(forger->Requests(), 2) << "the forger saw no pings";
      EXPECT_EQ(forger->Forged(), 3 * forger->Requests());
      forger.reset();
    }
    // Nothing was credited after the silence began (at most a round already under way).
    EXPECT_LE(CountOf(broker_.Log(), "bytes from 127.0.0.2"), credited + 1) << broker_.Log();
    EXPECT_EQ(broker_.Log().find("bytes from 127.0.0.3"), std::string::npos);
    int32_t status = -1;
    ASSERT_TRUE(client.Release(c.connectionId, &status));
    EXPECT_EQ(status, 54);
    EXPECT_EQ(broker_.Stop(SIGTERM), 0);
    plat_SetNetSysctl("ipv4/icmp_echo_ignore_all", "0");
  }
  static size_t CountOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
};

TEST_F(SilentHostTest, ItsAgentIsStoppedOverAPingSocket) {
  SilenceStopsTheAgent("0 2147483647", "ping", false);
}

// The broker's raw socket sees every echo reply on the host: forged ones must not count.
TEST_F(SilentHostTest, ForgedRepliesDoNotKeepItAliveOverARawSocket) {
  SilenceStopsTheAgent("1 0", "raw", true);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
