// icmp_echo_test.cpp - the Internet checksum, the reply parser's table of packets, and real
// echoes on loopback: a raw socket here, a ping socket and the fall-back to a raw socket in
// a private network namespace, and a host that does not answer.
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/icmp_echo_fake.h"
#include "platform/testing/private_net.h"

namespace vtr {
namespace {

constexpr int64_t kEchoWaitMs = 1000;
constexpr int64_t kChildWaitMs = 30000;

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(InetChecksumTest, KnownSumsOddLengthsAndSelfCheck) {
  // RFC 1071's example: the words sum to 0xddf2, the checksum is its complement.
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(ntohs(InetChecksum(rfc, sizeof rfc)), 0x220d);
  // An odd length pads the last byte with zero.
  const uint8_t odd[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7, 0xab};
  EXPECT_EQ(ntohs(InetChecksum(odd, sizeof odd)), 0x770c);  // 0xddf2 + 0xab00 folds to 0x88f3
  EXPECT_EQ(InetChecksum(nullptr, 0), 0xFFFF);
  // Carries of a long run of 0xFF bytes fold back in.
  std::vector<uint8_t> ones(4097, 0xFF);
  EXPECT_EQ(InetChecksum(ones.data(), ones.size()), htons(0x00FF));
  // A packet with its checksum in place sums to zero.
  uint8_t packet[64] = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
  std::memcpy(packet + 12, "some data", 10);
  const uint16_t sum = InetChecksum(packet, sizeof packet);
  std::memcpy(packet + 2, &sum, 2);
  EXPECT_EQ(InetChecksum(packet, sizeof packet), 0);
}

// An echo reply as a raw socket receives it: IP header (IHL 5) + ICMP header + data.
std::vector<uint8_t> RawReply(uint8_t type, uint16_t id, uint16_t seq, size_t dataSize,
                              uint8_t ihl = 5, uint8_t ttl = 61) {
  std::vector<uint8_t> p(ihl * 4u + kIcmpHeaderSize + dataSize, 0xA5);
  std::memset(p.data(), 0, ihl * 4u);
  p[0] = static_cast<uint8_t>(0x40 | ihl);
  p[8] = ttl;
  p[9] = IPPROTO_ICMP;
  uint8_t* icmp = p.data() + ihl * 4u;
  icmp[0] = type;
  icmp[1] = 0;
  std::memcpy(icmp + 4, &id, 2);
  std::memcpy(icmp + 6, &seq, 2);
  return p;
}

TEST(IcmpParseTest, OnlyTheExpectedReplyIsAccepted) {
  const uint16_t id = htons(0x1234), seq = htons(7);
  IcmpExpect raw;
  raw.ipHeader = true;
  raw.from = Ip("127.0.0.2");
  raw.id = id;
  raw.sequence = seq;
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    uint32_t source;
    bool accepted;
    size_t dataSize;
  };
  std::vector<Case> cases = {
      {"good reply", RawReply(0, id, seq, 64), raw.from, true, 64},
      {"no data", RawReply(0, id, seq, 0), raw.from, true, 0},
      {"IP options (IHL 6)", RawReply(0, id, seq, 30, 6), raw.from, true, 30},
      {"from another host", RawReply(0, id, seq, 64), Ip("127.0.0.3"), false, 0},
      {"foreign id", RawReply(0, htons(0x4321), seq, 64), raw.from, false, 0},
      {"other sequence", RawReply(0, id, htons(8), 64), raw.from, false, 0},
      {"echo request", RawReply(8, id, seq, 64), raw.from, false, 0},
      {"unreachable quoting the request", RawReply(3, id, seq, 28), raw.from, false, 0},
      {"time exceeded", RawReply(11, id, seq, 28), raw.from, false, 0},
      {"IHL below 5", RawReply(0, id, seq, 64, 4), raw.from, false, 0},
  };
  {
    auto shortIcmp = RawReply(0, id, seq, 0);
    shortIcmp.resize(20 + 7);  // ICMP header cut short
    cases.push_back({"short ICMP header", shortIcmp, raw.from, false, 0});
    cases.push_back({"short IP header", std::vector<uint8_t>(shortIcmp.begin(), shortIcmp.begin() + 19),
                     raw.from, false, 0});
    auto bigIhl = RawReply(0, id, seq, 0);
    bigIhl[0] = 0x4F;  // 60 bytes of header claimed, 28 received
    cases.push_back({"IHL beyond the packet", bigIhl, raw.from, false, 0});
    auto v6 = RawReply(0, id, seq, 8);
    v6[0] = 0x65;
    cases.push_back({"not IPv4", v6, raw.from, false, 0});
    auto udp = RawReply(0, id, seq, 8);
    udp[9] = IPPROTO_UDP;
    cases.push_back({"not ICMP", udp, raw.from, false, 0});
  }
  for (const Case& c : cases) {
    IcmpParsed out;
    const bool ok = icmp_ParseReply(c.packet.data(), c.packet.size(), c.source, raw, &out);
    EXPECT_EQ(ok, c.accepted) << c.name;
    if (!ok) continue;
    EXPECT_EQ(out.size, c.dataSize) << c.name;
    EXPECT_EQ(out.ttl, 61) << c.name;
    EXPECT_EQ(out.data + out.size, c.packet.data() + c.packet.size()) << c.name;
  }

  // A ping socket delivers the ICMP part alone; the kernel matched the identifier already.
  IcmpExpect ping = raw;
  ping.ipHeader = false;
  ping.checkId = false;
  std::vector<uint8_t> icmp = RawReply(0, htons(99), seq, 40);
  icmp.erase(icmp.begin(), icmp.begin() + 20);
  IcmpParsed out;
  ASSERT_TRUE(icmp_ParseReply(icmp.data(), icmp.size(), raw.from, ping, &out));
  EXPECT_EQ(out.size, 40u);
  EXPECT_EQ(out.ttl, -1);
  ping.checkId = true;
  EXPECT_FALSE(icmp_ParseReply(icmp.data(), icmp.size(), raw.from, ping, &out));
}

// One echo of 64 bytes; the replies and the time it took.
struct EchoResult {
  int count = 0;
  std::vector<IcmpEchoReply> replies;
  std::vector<uint8_t> sent, buffer;
  int64_t ms = 0;
};
EchoResult EchoOnce(IcmpEcho& echo, const char* to, size_t bufferSize = 8192,
                    int64_t waitMs = kEchoWaitMs) {
  EchoResult r;
  r.sent.resize(64);
  for (size_t i = 0; i < r.sent.size(); ++i) r.sent[i] = static_cast<uint8_t>(i * 7 + 1);
  r.buffer.resize(bufferSize);
  IcmpEchoRequest rq;
  rq.destination = Ip(to);
  rq.data = r.sent.data();
  rq.size = r.sent.size();
  rq.ttl = 32;
  rq.timeoutMs = waitMs;
  const auto start = std::chrono::steady_clock::now();
  r.count = echo.Echo(rq, r.buffer.data(), r.buffer.size(), &r.replies);
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
             .count();
  return r;
}

// Checks of one real echo that was answered; "" when all hold.
std::string AnsweredProblem(const EchoResult& r, const char* from) {
  if (r.count != 1 || r.replies.size() != 1) return "no reply";
  const IcmpEchoReply& reply = r.replies[0];
  if (reply.address != Ip(from)) return "reply from the wrong address";
  if (reply.status != 0) return "reply status";
  if (reply.ttl <= 0) return "no time to live";
  if (reply.size != r.sent.size() || std::memcmp(reply.data, r.sent.data(), reply.size) != 0)
    return "data not echoed";
  return "";
}

TEST(IcmpEchoTest, RawSocketEchoOnLoopback) {
  if (::geteuid() != 0) GTEST_SKIP() << "a raw socket needs root";
  int error = 0;
  std::unique_ptr<IcmpEcho> echo = icmp_Open(IcmpSocketKind::kRaw, &error);
  ASSERT_TRUE(echo) << std::strerror(error);
  EXPECT_EQ(echo->Kind(), IcmpSocketKind::kRaw);
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    EchoResult r = EchoOnce(*echo, host);
    EXPECT_EQ(AnsweredProblem(r, host), "") << host;
  }
  // A buffer smaller than the reply gets what fits, never more.
  EchoResult small = EchoOnce(*echo, "127.0.0.1", 16);
  ASSERT_EQ(small.count, 1);
  EXPECT_EQ(small.replies[0].size, 16u);
  EXPECT_EQ(std::memcmp(small.replies[0].data, small.sent.data(), 16), 0);
}

// Runs fn in a child process inside a private network namespace; fn answers "" on success
// or what went wrong. Answers "skip: ..." when the system refuses namespaces here (EPERM);
// any other failure to enter one is an error.
std::string InPrivateNetwork(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    int rc = plat_EnterPrivateNetwork();
    std::string answer = rc == 0       ? fn()
                         : rc == EPERM ? std::string("skip: ") + std::strerror(rc)
                                       : std::string("no private network: ") + std::strerror(rc);
    if (::write(fds[1], answer.data(), answer.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (std::chrono::steady_clock::now() > end) break;
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + answer;
  return answer;
}

TEST(IcmpEchoTest, PingSocketFallBackAndSilenceInAPrivateNetwork) {
  if (::geteuid() != 0) GTEST_SKIP() << "private network namespaces need root";
  std::string problem = InPrivateNetwork([]() -> std::string {
    int error = 0;
    // Ping sockets open for every group: the automatic choice takes one.
    if (plat_SetNetSysctl("ipv4/ping_group_range", "0 2147483647") != 0) return "sysctl";
    std::unique_ptr<IcmpEcho> ping = icmp_Open(IcmpSocketKind::kAuto, &error);
    if (!ping) return std::string("no ping socket: ") + std::strerror(error);
    if (ping->Kind() != IcmpSocketKind::kPing) return "the ping socket was not preferred";
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
      std::string p = AnsweredProblem(EchoOnce(*ping, host), host);
      if (!p.empty()) return std::string("ping socket to ") + host + ": " + p;
    }
    // Closed for every group: the automatic choice falls back to a raw socket.
    if (plat_SetNetSysctl("ipv4/ping_group_range", "1 0") != 0) return "sysctl";
    if (icmp_Open(IcmpSocketKind::kPing, &error)) return "ping socket despite the range";
    std::unique_ptr<IcmpEcho> raw = icmp_Open(IcmpSocketKind::kAuto, &error);
    if (!raw || raw->Kind() != IcmpSocketKind::kRaw) return "no fall-back to a raw socket";
    std::string p = AnsweredProblem(EchoOnce(*raw, "127.0.0.3"), "127.0.0.3");
    if (!p.empty()) return "raw socket: " + p;
    // Nobody answers: no reply, after one wait.
    if (plat_SetNetSysctl("ipv4/icmp_echo_ignore_all", "1") != 0) return "sysctl";
    for (IcmpEcho* echo : {ping.get(), raw.get()}) {
      EchoResult r = EchoOnce(*echo, "127.0.0.1", 8192, 300);
      if (r.count != 0 || !r.replies.empty()) return "a silent host answered";
      if (r.ms < 290 || r.ms > 3000) return "wait of " + std::to_string(r.ms) + " ms";
    }
    return "";
  });
  if (problem.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no private network namespace: " << problem;
  EXPECT_EQ(problem, "");
}

TEST(IcmpEchoTest, FakePutsItsReplyAtTheEndOfTheBuffer) {
  FakeIcmpEcho fake([](const FakeEchoCall& call) -> std::optional<FakeEchoReply> {
    if (call.destination == Ip("127.0.0.9")) return std::nullopt;
    return FakeEchoReply{call.destination, std::vector<uint8_t>(call.data.begin(), call.data.begin() + 5), 3};
  });
  EchoResult r = EchoOnce(fake, "127.0.0.2", 100);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.replies[0].data, r.buffer.data() + 95);
  EXPECT_EQ(r.replies[0].size, 5u);
  EXPECT_EQ(r.replies[0].ttl, 3);
  EXPECT_EQ(EchoOnce(fake, "127.0.0.9").count, 0);
  ASSERT_EQ(fake.Calls().size(), 2u);
  EXPECT_EQ(fake.Calls()[0].ttl, 32);
  EXPECT_EQ(fake.Calls()[0].data.size(), 64u);
}

}  // namespace
}  // namespace vtr
