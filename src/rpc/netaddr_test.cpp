// netaddr_test.cpp - addresses, error numbers, HostFile and the port range.
#include "rpc/netaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rpc/transport.h"
#include "util/netconfig.h"
#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

// Checks the address, error number, HostFile and port range functions by comparing their results
// with tables of expected values or by binding real sockets. The HostFile cases write a hosts file
// and a settings file that names it, then look names up in both directions; the reader is
// process-wide, so each of these cases closes it at the end. The port cases change the bounds in
// g_netRuntime, reset the range and bind loopback listeners. They share that global state with the
// rest of the process, so it is saved before and put back after each case.
TEST(NetError, WinSockNumbersAndTexts) {
  struct Case {
    int errnum;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EWOULDBLOCK, 10035, "Operation would block"},
      {EAGAIN, 10035, "Operation would block"},
      {EINPROGRESS, 10036, "Operation now in progress"},
      {EAFNOSUPPORT, 10047, "Address family not supported by protocol family"},
      {EADDRINUSE, 10048, "Address already in use"},
      {ECONNRESET, 10054, "Connection reset by peer"},
      {ETIMEDOUT, 10060, "Connection timed out"},
      {ECONNREFUSED, 10061, "Connection refused"},
      {EHOSTUNREACH, 10065, "Host is unreachable"},
      {EINTR, 10004, "Interrupted system call"},
      {EBADF, 10009, "Bad file number"},
      {EACCES, 10013, "Permission denied"},
      {EFAULT, 10014, "Bad address"},
      {EINVAL, 10022, "Invalid argument"},
      {EMFILE, 10024, "Too many open files"},
      {EPIPE, EPIPE, "Broken pipe"},  // no WinSock number: passes through, C library text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(net_ErrnoToCode(c.errnum), c.code);
    EXPECT_STREQ(net_StrError(c.code), c.text);
    // errno is set directly before net_LastError reads it, because the checks above may call
    // library functions that change it.
    errno = c.errnum;
    EXPECT_EQ(net_LastError(), c.code);
  }
  EXPECT_STREQ(net_StrError(99999), "Error 99999");
  // Only one code is mapped back. A full round trip is not possible in general, since 10035 stands
  // for both EWOULDBLOCK and EAGAIN.
  EXPECT_EQ(net_CodeToErrno(10061), ECONNREFUSED);
}

TEST(NetAddr, InetAtonForms) {
  struct Case {
    const char* text;
    int ok;
    const char* dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", 1, "127.0.0.1"},
      {"0x7f000001", 1, "127.0.0.1"},    // one hex part: 127 * 2^24 + 1
      {"2130706433", 1, "127.0.0.1"},    // one decimal part
      {"017700000001", 1, "127.0.0.1"},  // one octal part
      {"127.1", 1, "127.0.0.1"},         // 8 + 24 bits
      {"127.0.1", 1, "127.0.0.1"},       // 8 + 8 + 16 bits
      {"0177.0.0.01", 1, "127.0.0.1"},   // octal parts
      {"0X7F.0x0.0.0x1", 1, "127.0.0.1"},
      {"1.2.3.4 trailing", 1, "1.2.3.4"},  // white space ends the address
      {"1.2.3.4\t", 1, "1.2.3.4"},
      {"255.255.255.255", 1, "255.255.255.255"},
      {"256.0.0.1", 0, nullptr},
      {"1.2.3.256", 0, nullptr},
      {"1.16777216", 0, nullptr},  // 24-bit part too large
      {"1.2.65536", 0, nullptr},   // 16-bit part too large
      {"4294967296", 0, nullptr},  // beyond 32 bits
      {"99999999999999999999999", 0, nullptr},
      {"0x100000000", 0, nullptr},
      {"1.2.3.4x", 0, nullptr},
      {"1.2.3.4.5", 0, nullptr},
      {"1..2", 0, nullptr},
      {"08", 0, nullptr},  // 8 is not an octal digit
      {"0x", 0, nullptr},
      {"", 0, nullptr},
      {".1", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    in_addr a{};
    EXPECT_EQ(net_InetAton(c.text, &a), c.ok);
    if (c.ok) {
      char buf[INET_ADDRSTRLEN];
      // inet_ntop reads the bytes in network order, so this also proves the byte order of the
      // parsed value, not just its number.
      EXPECT_STREQ(inet_ntop(AF_INET, &a, buf, sizeof buf), c.dotted);
      EXPECT_EQ(net_InetAddr(c.text), a.s_addr);
    } else {
      EXPECT_EQ(net_InetAddr(c.text), 0xFFFFFFFFu);
    }
  }
}

// Builds an IPv4 address for the cases below. The port is given in host order and converted here;
// net_InetAddr already answers network order, so it must not be converted again.
NetAddr Ip(int32_t kind, const char* dotted, uint16_t port) {
  NetAddr a;
  net_AddrInit(&a, kind);
  net_AddrSetIp(&a, net_InetAddr(dotted), htons(port));
  return a;
}

TEST(NetAddr, TextForms) {
  EXPECT_STREQ(net_AddrToText(Ip(NET_TCP, "127.0.0.1", 60001), 1), "127.0.0.1.60001");
  EXPECT_STREQ(net_AddrToText(Ip(NET_UDP, "10.1.2.3", 0), 1), "10.1.2.3.0");
  NetAddr ipx;
  net_ParseIpxAddr("0000ABCD.0123456789AB", &ipx);
  ipx.port = htons(0x452);
  // An IPX port is written as four hex digits, so 0x452 becomes "0452", while the IP forms above
  // end in a decimal port.
  EXPECT_STREQ(net_AddrToText(ipx, 1), "0000ABCD.0123456789AB.0452");
  NetAddr none;
  EXPECT_STREQ(net_AddrToText(none, 1), "unknown");
  EXPECT_STREQ(net_AddrToText(none, 0), "unknown");
  char buf[4];
  // Cutting the name is not an error: the call still answers 0. Only the length is checked,
  // because the text depends on whether the resolver knows a name for this address.
  EXPECT_EQ(net_AddrToHostName(Ip(NET_UDP, "192.0.2.7", 0), buf, sizeof buf), 0);
  EXPECT_EQ(std::strlen(buf), 3u);  // cut to size - 1
}

TEST(NetAddr, ParseIpx) {
  struct Case {
    const char* text;
    uint8_t net[4];
    uint8_t node[6];
    size_t stop;
  };
  // `stop` is the offset of the returned pointer, the first character not parsed: 8 + 1 + 12 = 21
  // for the full form, 11 + 1 + 17 = 29 with colons. An offset of 0 means that no address was
  // found, which is how net_HostFileLookup recognises a line to skip.
  const Case cases[] = {
      {"0000ABCD.0123456789AB", {0, 0, 0xAB, 0xCD}, {1, 0x23, 0x45, 0x67, 0x89, 0xAB}, 21},
      {"01.02 name", {0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, 5},  // right-aligned parts
      {"aa:bb:cc:dd.ee:ff:00:11:22:33",
       {0xAA, 0xBB, 0xCC, 0xDD},
       {0xEE, 0xFF, 0, 0x11, 0x22, 0x33},
       29},
      {"0a0b0c0d0e0f", {0, 0, 0, 0}, {10, 11, 12, 13, 14, 15}, 12},  // no '.': the node
      {"xyz", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NetAddr a;
    const char* end = net_ParseIpxAddr(c.text, &a);
    // Holds for "xyz" too: the kind is set and the bytes are zero even when nothing could be
    // parsed.
    EXPECT_EQ(a.kind, NET_IPX);
    EXPECT_EQ(std::memcmp(a.net, c.net, 4), 0);
    EXPECT_EQ(std::memcmp(a.node, c.node, 6), 0);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop);
  }
}

TEST(NetAddr, SockaddrConversionsByFamily) {
  EXPECT_EQ(net_SockaddrLen(NET_UDP), 16);
  EXPECT_EQ(net_SockaddrLen(NET_TCP), 16);
  EXPECT_EQ(net_SockaddrLen(NET_IPX), 14);
  EXPECT_EQ(net_SockaddrLen(NET_SPX), 14);
  // A kind that is none of the four has length 0 instead of a default size.
  EXPECT_EQ(net_SockaddrLen(5), 0);

  NetAddr ip = Ip(NET_TCP, "127.0.0.9", 4242), back;
  sockaddr_storage ss;
  socklen_t len = 0;
  ASSERT_EQ(net_AddrToSockaddr(ip, &ss, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(ss.ss_family, AF_INET);
  ASSERT_EQ(net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_TCP, &back), 0);
  EXPECT_EQ(net_AddrIp(back), net_AddrIp(ip));
  EXPECT_EQ(back.port, ip.port);
  // An IPv4 socket address does not make an IPX address, whatever its length.
  EXPECT_EQ(net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_SPX, &back), -1);

  NetAddr ipx;
  net_ParseIpxAddr("00000001.020304050607", &ipx);
  // The parser sets NET_IPX, so the kind is changed by hand to test the SPX path. Both kinds share
  // one socket address layout of 14 bytes.
  ipx.kind = NET_SPX;
  ipx.port = htons(0x8060);
  ASSERT_EQ(net_AddrToSockaddr(ipx, &ss, &len), 0);
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(ss.ss_family, NET_AF_IPX);
  ASSERT_EQ(net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_SPX, &back), 0);
  EXPECT_EQ(std::memcmp(back.node, ipx.node, 6), 0);
  EXPECT_EQ(back.port, ipx.port);
  NetAddr bad;
  bad.kind = 7;
  EXPECT_EQ(net_AddrToSockaddr(bad, &ss, &len), -1);
}

TEST(NetAddr, LocalAddresses) {
  EXPECT_TRUE(net_IsLocalAddress(Ip(NET_UDP, "127.0.0.1", 0)));
  EXPECT_TRUE(net_IsLocalAddress(Ip(NET_UDP, "127.200.3.4", 0)));
  EXPECT_FALSE(net_IsLocalAddress(Ip(NET_UDP, "192.0.2.1", 0)));  // documentation network
  NetAddr ipx;
  net_AddrInit(&ipx, NET_IPX);
  EXPECT_FALSE(net_IsLocalAddress(ipx));
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // getifaddrs may list an interface without an address, so the null check has to come before
    // the family is read.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in in;
    // Copied instead of cast, which avoids reading a sockaddr_in through a pointer of another
    // type.
    std::memcpy(&in, p->ifa_addr, sizeof in);
    NetAddr a;
    net_AddrInit(&a, NET_UDP);
    net_AddrSetIp(&a, in.sin_addr.s_addr, 0);
    EXPECT_TRUE(net_IsLocalAddress(a)) << p->ifa_name;
  }
  // The list is freed after the loop because the failure message reads p->ifa_name from it.
  freeifaddrs(list);
}

TEST(NetSocket, IpxKindsAreEmulatedAndOtherKindsRefused) {
  for (int32_t kind : {int32_t{NET_IPX}, int32_t{NET_SPX}}) {
    int s = -1;
    ASSERT_EQ(net_Socket(&s, kind), 0);
    EXPECT_EQ(ipx_protocol(s), kind == NET_IPX ? IPX_PROTO_IPX : IPX_PROTO_SPXII);
    net_Close(s);
  }
  // Starts with a value other than -1, so that the last check proves that a refused kind
  // overwrites the descriptor.
  int s = 123;
  EXPECT_EQ(net_Socket(&s, 9), -1);
  EXPECT_EQ(s, -1);
}

// --- HostFile -----------------------------------------------------------------------------

class HostFileTest : public test::TempDirTest {
 protected:
  void TearDown() override {
    // net_HostFileOpen does nothing while a file is open. Without this close the next case would
    // go on reading the hosts file of this one.
    net_HostFileClose();
    net_ConfigReset();
    TempDirTest::TearDown();
  }
  // The hosts file, and the settings that name it read.
  void Write(const std::string& hosts) {
    // The base class has to be named: this Write hides the inherited one, which takes a file name
    // and the contents.
    const std::string path = TempDirTest::Write("hosts", hosts);
    const std::string settings = "[Protocol SPX]\nHostFile=" + path + "\n";
    net_ConfigRead(TempDirTest::Write("cfg.ini", settings).c_str());
  }
};

TEST_F(HostFileTest, NamesAndAddresses) {
  Write(
      "# comment line\n"
      "\n"
      "   00000000.0000000000A1 anynet  alias\n"
      "0000000B.0000000000B2\tbee\n"
      "#0000000C.0000000000C3 commented\n");
  NetAddr a;
  ASSERT_EQ(net_HostNameToAddr("ANYNET", NET_SPX, &a), 0);  // case-insensitive
  // The file entry is parsed as NET_IPX; net_HostFileLookup puts the SPX kind of the caller's
  // address back after it has copied the entry.
  EXPECT_EQ(a.kind, NET_SPX);
  EXPECT_EQ(a.node[5], 0xA1);
  ASSERT_EQ(net_HostNameToAddr("alias", NET_IPX, &a), 0);
  EXPECT_EQ(a.node[5], 0xA1);
  ASSERT_EQ(net_HostNameToAddr("bee", NET_IPX, &a), 0);
  EXPECT_EQ(a.net[3], 0x0B);
  EXPECT_EQ(net_HostNameToAddr("commented", NET_IPX, &a), -1);
  EXPECT_EQ(net_HostNameToAddr("nobody", NET_IPX, &a), -1);

  // Network 0 matches an address of any network with the same node.
  NetAddr q;
  net_ParseIpxAddr("12345678.0000000000A1", &q);
  char name[64];
  ASSERT_EQ(net_AddrToHostName(q, name, sizeof name), 0);
  // Looking up by address answers only the first name of a line, so "alias" is never the result
  // here.
  EXPECT_STREQ(name, "anynet");
  // The node equals that of "bee", but network 0C differs from 0B, and only a network of 0 in the
  // file matches them all. The lookup then falls back to the node's hex digits and still answers
  // 0.
  net_ParseIpxAddr("0000000C.0000000000B2", &q);  // other network, not 0 in the file
  ASSERT_EQ(net_AddrToHostName(q, name, sizeof name), 0);
  EXPECT_STREQ(name, "0000000000B2");  // the node in hex
}

TEST_F(HostFileTest, OverLongLineIsNotReadAsTwo) {
  std::string longLine = "0000000A.000000000001 first";
  longLine += std::string(255 - longLine.size() - 3, ' ') + " cutname";  // crosses 255
  longLine += " 0000000A.000000000002 smuggled";                         // beyond 255
  Write(longLine + "\n0000000A.000000000003 after\n");
  NetAddr a;
  // Names that end before the limit stay usable in a line that is too long.
  EXPECT_EQ(net_HostNameToAddr("first", NET_IPX, &a), 0);
  EXPECT_EQ(net_HostNameToAddr("smuggled", NET_IPX, &a), -1);
  EXPECT_EQ(net_HostNameToAddr("cutname", NET_IPX, &a), -1);
  EXPECT_EQ(net_HostNameToAddr("cut", NET_IPX, &a), -1);
  // Found only if the reader has consumed the long line up to its newline, so that this entry
  // starts a line of its own.
  ASSERT_EQ(net_HostNameToAddr("after", NET_IPX, &a), 0);
  EXPECT_EQ(a.node[5], 3);
}

TEST_F(HostFileTest, MissingFile) {
  // With no settings there is no HostFile path, so net_HostFileOpen fails. A name then cannot be
  // resolved, while an address still gets its node digits as a name.
  net_ConfigReset();
  NetAddr a;
  EXPECT_EQ(net_HostNameToAddr("any", NET_IPX, &a), -1);
  net_ParseIpxAddr("01.0a0b0c0d0e0f", &a);
  char name[16];
  ASSERT_EQ(net_AddrToHostName(a, name, sizeof name), 0);
  EXPECT_STREQ(name, "0A0B0C0D0E0F");
}

// --- port range ---------------------------------------------------------------------------

class PortRange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole runtime block is copied, so TearDown also undoes changes a case makes to its other
    // fields.
    saved_ = g_netRuntime;
    net_ResetPortRange();
  }
  void TearDown() override {
    for (int s : socks_) close(s);
    g_netRuntime = saved_;
    net_ResetPortRange();
  }
  // Sets the bounds and restarts the search. The reset is needed because the position in the range
  // outlives a bind; after it the next bind tries `low` first.
  void Range(int32_t low, int32_t high) {
    g_netRuntime.portLow = low;
    g_netRuntime.portHigh = high;
    net_ResetPortRange();
  }
  // Binds a TCP listener through the range; its port, or -1.
  int Listen() {
    NetAddr a;
    net_AddrInit(&a, NET_TCP);
    net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), 0);
    int s = -1;
    // net_Bind creates the socket and writes the port it got into `a`, which is read below. On
    // failure the descriptor must stay -1.
    if (net_Bind(&s, &a, 8) != 0) {
      EXPECT_EQ(s, -1);
      return -1;
    }
    socks_.push_back(s);
    return ntohs(a.port);
  }
  // A port p with p and p + 1 free on loopback.
  int FreePair() {
    // Lets the system pick a port p, releases it, then binds twice through the range p to p + 1.
    // Only if the two binds give exactly p and p + 1 is the pair taken; otherwise the next round
    // starts from a new port. After 50 rounds the answer is -1.
    for (int tries = 0; tries < 50; ++tries) {
      Range(0, 60000);
      int p = Listen();
      if (p <= 0 || p >= 65534) continue;
      // The port has to be released first, or the bind through the range would find it busy.
      close(socks_.back());
      socks_.pop_back();
      Range(p, p + 1);
      int a = Listen(), b = Listen();
      for (int s : socks_) close(s);
      socks_.clear();
      if (a == p && b == p + 1) return p;
    }
    return -1;
  }
  NetRuntime saved_;
  std::vector<int> socks_;
};

TEST_F(PortRange, LowZeroLetsTheSystemPick) {
  Range(0, 60000);
  EXPECT_GT(Listen(), 0);
}

TEST_F(PortRange, RoundRobinAndBusy) {
  int p = FreePair();
  ASSERT_GT(p, 0);
  Range(p, p + 1);
  EXPECT_EQ(Listen(), p);
  EXPECT_EQ(Listen(), p + 1);
  EXPECT_EQ(Listen(), -1);  // both busy
  close(socks_[0]);
  // The closed descriptor must leave the list: its number may be given to the next socket, and
  // TearDown would then close it twice.
  socks_.erase(socks_.begin());
  EXPECT_EQ(Listen(), p);  // round robin comes back to the low end
}

TEST_F(PortRange, InvertedRangeFailsEveryTime) {
  Range(6000, 5000);
  NetAddr a;
  net_AddrInit(&a, NET_TCP);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), 0);
  // Run twice to show that a failed search leaves nothing behind that lets the next one succeed.
  for (int i = 0; i < 2; ++i) {
    int s = -1;
    EXPECT_EQ(svc_CreateListener(&a, &s, 0x20000001, 1, [](SvcRequest*, SvcTransport*) {}),
              nullptr);
    EXPECT_EQ(s, -1);
  }
}

TEST_F(PortRange, HighEndWrapsToLow) {
  Range(65534, 65535);
  int a = Listen(), b = Listen();
  // The wrap can be tested only when this process holds both ports, so a busy one skips the case
  // instead of failing it.
  if (a != 65534 || b != 65535) GTEST_SKIP() << "ports 65534/65535 are in use here";
  close(socks_[0]);
  socks_.erase(socks_.begin());
  // 65535 is the largest port; one more would be 0 in 16 bits, which asks the system to pick. The
  // search must go back to 65534 instead.
  EXPECT_EQ(Listen(), 65534);
}

TEST_F(PortRange, ListenFailureFailsTheBind) {
  Range(0, 60000);
  net_FailNextListen(EADDRINUSE);
  EXPECT_EQ(Listen(), -1);
  NetAddr a;
  net_AddrInit(&a, NET_TCP);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), 0);
  int s = -1;
  // Set again because the Listen call above was the first to meet the failure; this one is for
  // svc_CreateListener.
  net_FailNextListen(EADDRINUSE);
  EXPECT_EQ(svc_CreateListener(&a, &s, 0x20000001, 1, [](SvcRequest*, SvcTransport*) {}), nullptr);
  EXPECT_EQ(s, -1);
}

TEST(NetSocket, ReservedPorts) {
  int s = -1;
  ASSERT_EQ(net_Socket(&s, NET_UDP), 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The C library has a function of the same name for sockaddr_in, so the namespace is written out
  // to call the one under test.
  int rc = vtr::bindresvport(s, &in);
  // Ports below 1024 need privilege, so the expected result depends on the user who runs the test.
  // Root must get one from 600 to 1023.
  if (geteuid() == 0) {
    ASSERT_EQ(rc, 0);
    EXPECT_GE(ntohs(in.sin_port), 600);
    EXPECT_LE(ntohs(in.sin_port), 1023);
  } else {
    EXPECT_EQ(rc, -1);  // no privilege: stops at once
  }
  close(s);
  sockaddr_in other{};
  other.sin_family = AF_INET6;
  ASSERT_EQ(net_Socket(&s, NET_UDP), 0);
  EXPECT_EQ(vtr::bindresvport(s, &other), -1);
  // Read before close, which could change errno.
  EXPECT_EQ(net_LastError(), WSAEPFNOSUPPORT);
  close(s);
}

}  // namespace
}  // namespace vtr
