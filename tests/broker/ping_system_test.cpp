// ping_system_test.cpp - the broker's ping watchdog end to end: the real broker pings its
// clients' hosts on loopback with real ICMP echoes (a raw socket as root here; a ping socket
// in a private network namespace), credits the answers, and stops the agents of a host that
// falls silent.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "broker_harness.h"
#include "platform/private_net.h"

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
    return broker_.Start(book);
  }
  Broker broker_;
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

// Runs in a private network namespace (the test process moves there; each test runs in a
// process of its own), where ping sockets are opened to every group and where the host's
// echo answers can be switched off.
TEST_F(BrokerPingTest, ASilentHostHasItsAgentStoppedOverAPingSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "private network namespaces need root";
  const int rc = plat_EnterPrivateNetwork();
  if (rc == EPERM) GTEST_SKIP() << "no private network namespace here: " << std::strerror(rc);
  ASSERT_EQ(rc, 0) << std::strerror(rc);
  ASSERT_EQ(plat_SetNetSysctl("ipv4/ping_group_range", "0 2147483647"), 0);
  ASSERT_TRUE(StartBroker()) << broker_.Output() << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("icmp echo over a ping socket")) << broker_.Log();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort(), 5000, "127.0.0.2"));
  ConnectOutcome c = client.Connect(ConnectRequest{});
  ASSERT_EQ(c.status, 0) << c.message << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("64 bytes from 127.0.0.2: icmp_seq=0", kRoundsMs)) << broker_.Log();
  const std::vector<pid_t> started = PidsInMarker(broker_.Marker(), "started");
  ASSERT_EQ(started.size(), 1u);

  // The host stops answering: after more than two intervals its agent gets the orderly stop.
  ASSERT_EQ(plat_SetNetSysctl("ipv4/icmp_echo_ignore_all", "1"), 0);
  EXPECT_TRUE(broker_.WaitLog("watchdog timed out", kRoundsMs)) << broker_.Log();
  EXPECT_TRUE(WaitFor([&] { return PidsInMarker(broker_.Marker(), "stopped") == started; },
                      kRoundsMs))
      << broker_.Log();
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(started[0]); }, kRoundsMs));
  // The dead agent's connection is no longer watched; the client's release answers 54.
  EXPECT_TRUE(broker_.WaitLog("host 127.0.0.2 no longer watched", kRoundsMs)) << broker_.Log();
  int32_t status = -1;
  ASSERT_TRUE(client.Release(c.connectionId, &status));
  EXPECT_EQ(status, 54);
  EXPECT_EQ(broker_.Stop(SIGTERM), 0);
  plat_SetNetSysctl("ipv4/icmp_echo_ignore_all", "0");
}

}  // namespace
}  // namespace bt
}  // namespace vtr
