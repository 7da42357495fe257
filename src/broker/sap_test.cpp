// sap_test.cpp - the SAP packet byte by byte, the query check and the service name.
#include "broker/sap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "broker/callout.h"
#include "broker/openconf.h"
#include "platform/testing/ipx_fixture.h"
#include "rpc/svc.h"
#include "platform/testing/log_capture.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

TEST(SapPacket, GoldenBytesWithAFullNameAndTheGoingDownHops) {
  NetAddr spx;
  net_AddrInit(&spx, NET_SPX);
  const uint8_t net[4] = {0x00, 0x00, 0x00, 0x01};
  const uint8_t node[6] = {0x00, 0xA0, 0xC9, 0x00, 0x0A, 0x01};
  std::memcpy(spx.net, net, 4);
  std::memcpy(spx.node, node, 6);
  spx.port = htons(0xEA61);
  const std::string name48(48, 'N');
  uint8_t p[kSapPacketSize];
  SapBuildPacket(p, name48, 0x321F, spx, kSapHopsDown);
  uint8_t want[kSapPacketSize] = {0x00, 0x02, 0x32, 0x1F};
  std::memset(want + 4, 'N', 48);  // a full name has no terminating zero
  std::memcpy(want + 52, net, 4);
  std::memcpy(want + 56, node, 6);
  want[62] = 0xEA;
  want[63] = 0x61;
  want[64] = 0x00;
  want[65] = 0x10;
  EXPECT_EQ(std::memcmp(p, want, sizeof want), 0);

  // A longer name travels as its first 48 characters; a short one is zero-padded.
  SapBuildPacket(p, std::string(60, 'L'), 0x321F, spx, kSapHopsUp);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 4), 48), std::string(48, 'L'));
  EXPECT_EQ(p[52], 0x00);
  EXPECT_EQ(p[65], 0x01);
  SapBuildPacket(p, "DB1", 0x1234, spx, kSapHopsUp);
  EXPECT_EQ(std::memcmp(p + 4, "DB1\0\0", 5), 0);
  EXPECT_EQ(p[2], 0x12);
  EXPECT_EQ(p[3], 0x34);
}

TEST(SapPacket, OnlyGeneralQueriesForTheTypeOrAllTypesAreAnswered) {
  struct Case {
    std::string bytes;
    bool answered;
  };
  const Case cases[] = {
      {std::string("\x00\x01\x32\x1F", 4), true},
      {std::string("\x00\x01\xFF\xFF", 4), true},
      {std::string("\x00\x01\x32\x1F" "extra", 9), true},
      {std::string("\x00\x01\x32\x20", 4), false},
      {std::string("\x00\x02\x32\x1F", 4), false},
      {std::string("\x01\x01\x32\x1F", 4), false},
      {std::string("\x00\x03\x32\x1F", 4), false},
      {std::string("\x00\x01", 2), false},
      {std::string("\x00\x01\x32", 3), false},
      {std::string(), false},
  };
  for (const Case& c : cases) {
    // The bytes live in a buffer of exactly their size: a read past it is the sanitizer's.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(SapIsQueryFor(exact.data(), exact.size(), 0x321F), c.answered) << exact.size();
  }
  EXPECT_FALSE(SapIsQueryFor(nullptr, 4, 0x321F));
}

TEST(SapName, ConfiguredNameOrTheHostsFirstLabelInUpperCase) {
  char path[] = "/tmp/vtr-sap-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "[Protocol SPX]\nSAPServiceName = db1.example.org\nSAPServiceType = 0x0401\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  net_ConfigReset();
  net_ConfigRead(path);
  SapHostName();
  EXPECT_EQ(SapServiceName(), "DB1.EXAMPLE.ORG");  // a configured name is kept whole
  EXPECT_TRUE(SapBroadcasting());                  // SAPBroadcast defaults to Yes
  net_ConfigReset();
  SapReset();
  ::unlink(path);

  SapHostName();
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string want(host);
  want = want.substr(0, want.find('.'));
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(SapServiceName(), want);
  SapReset();
}

TEST(SapName, AddressText) {
  NetAddr a;
  net_AddrInit(&a, NET_IPX);
  const uint8_t node[6] = {0x00, 0xA0, 0xC9, 0x00, 0x0B, 0x02};
  a.net[3] = 0x2A;
  std::memcpy(a.node, node, 6);
  EXPECT_STREQ(SapAddressText(a), "0000002A:00A0C9000B02");
}


// The service in this process on a private segment: listener, broadcasts, reply thread.
class SapService : public IpxFolderFixture {
 protected:
  void SetUp() override {
    IpxFolderFixture::SetUp();
    svc_ResetServices();
    CalloutReset();
    SapReset();
    net_ConfigReset();
  }
  void TearDown() override {
    SapReset();
    CalloutReset();
    svc_DestroyAll();
    svc_ResetServices();
    net_ConfigReset();
    IpxFolderFixture::TearDown();
  }
};

TEST_F(SapService, FailedBroadcastLogsOnceStopsForGoodAndFreesTheTimer) {
  LogCapture log;
  SapHostName();
  uint16_t port = 0;
  ASSERT_EQ(SpxListen(&port), 0) << log.Text();
  EXPECT_EQ(port, 60001);
  EXPECT_TRUE(log.Has("bound SPX protocol to 00000001.00A0C9000A01.EA61")) << log.Text();
  EXPECT_EQ(CalloutRun(), kSapIntervalDefault);  // the timer is armed
  EXPECT_EQ(SapBroadcast(0), 0);
  EXPECT_TRUE(log.Has("started advertising SAP service"));

  // The segment turns unusable: the next broadcast fails, and no later one is tried.
  const std::string open = Dir() + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ut_SetEnv("VTR_IPX_DIR", open.c_str());
  EXPECT_EQ(SapBroadcastCallout(nullptr), -1);  // -1 frees its timer slot
  EXPECT_EQ(SapBroadcast(0), 0);
  EXPECT_EQ(SapBroadcast(1), 0);
  EXPECT_FALSE(SapBroadcasting());
  EXPECT_EQ(log.CountOf("SAP packet broadcast failed."), 1u);
  EXPECT_EQ(log.CountOf("No further broadcasting will be attempted."), 1u);
}

TEST_F(SapService, ReplyThreadAnswersQueriesAndEndsTheBroadcasts) {
  LogCapture log;
  const std::string book = Dir() + "/rulebook.ini";
  FILE* f = std::fopen(book.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[Protocol SPX]\nSAPServiceName = BrokerA\nSAPReplyService = yes\n", f);
  std::fclose(f);
  ASSERT_FALSE(OpenConfigFile("vtrbroker", book.c_str()).empty());  // also the settings
  SapHostName();
  uint16_t port = 0;
  ASSERT_EQ(SpxListen(&port), 0) << log.Text();

  UseNode(kNodeB);  // another machine listens on its SAP socket, and asks
  int other = -1, asker = -1;
  NetAddr sapB, any;
  net_AddrInit(&sapB, NET_IPX);
  sapB.port = htons(kSapSocketNumber);
  net_AddrInit(&any, NET_IPX);
  ASSERT_EQ(net_Bind(&other, &sapB, 0), 0);
  ASSERT_EQ(net_Bind(&asker, &any, 0), 0);
  UseNode(kNodeA);
  EXPECT_EQ(StartSapReplyService(), 0);
  EXPECT_TRUE(log.Has("started SAP reply service"));
  NetAddr sapA;
  net_AddrInit(&sapA, NET_IPX);
  sapA.port = htons(kSapSocketNumber);  // network and node 0: this machine (A)
  std::vector<uint8_t> reply;
  for (int i = 0; i < 100 && reply.empty(); ++i) {  // until the thread has bound its socket
    net_SendTo(sapA, asker, "\x00\x01\xFF\xFF", 4);
    pollfd p{asker, POLLIN, 0};
    if (::poll(&p, 1, 50) == 1) {
      reply.resize(kSapReceiveSize);
      NetAddr from;
      reply.resize(static_cast<size_t>(net_RecvFrom(asker, reply.data(), reply.size(), 0, &from)));
    }
  }
  ASSERT_EQ(reply.size(), kSapPacketSize) << log.Text();
  uint8_t want[kSapPacketSize];
  SapBuildPacket(want, "BROKERA", 0x321F, SapSpxAddress(), kSapHopsUp);
  EXPECT_EQ(std::memcmp(reply.data(), want, kSapPacketSize), 0);
  EXPECT_FALSE(SapBroadcasting());  // answered now, never broadcast
  // Going down sends nothing: the other machine's SAP socket stays empty.
  while (true) {
    pollfd p{other, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) break;
    char b[128];
    NetAddr from;
    net_RecvFrom(other, b, sizeof b, 0, &from);
  }
  EXPECT_EQ(SapBroadcast(1), 0);
  pollfd p{other, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0);
  net_Close(other);
  net_Close(asker);
  CloseConfigFile();
}

}  // namespace
}  // namespace vtr
