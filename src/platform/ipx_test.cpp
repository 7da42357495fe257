// ipx_test.cpp - the IPX/SPX emulation: addresses, datagrams and broadcast between emulated
// machines (two node numbers in one folder), streams, address locks against stale files and
// racing binders, and the folder checks.
#include "platform/ipx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/testing/ipx_fixture.h"

namespace vtr {
namespace {

// The tests drive the emulation through real sockets, with one process playing several machines.
// UseNode and UseNetwork choose the machine that the next bind belongs to, so they must come
// before the bind, send or connect that gives a socket its address; sockets bound earlier keep
// theirs. Tests that need a dead or competing owner fork children, because an address lock has to
// outlive or lose its process to be tested. Receivers are polled before a read that could
// otherwise hang, and the name and setting tests at the end open no socket.
constexpr int kPollMs = 5000;  // a datagram or connection that is on its way arrives within
constexpr int kQuietMs = 200;  // nothing arrives within this when nothing was sent
// One round seldom hits the short window between taking the lock, removing the old file and
// binding, so the race is repeated.
constexpr int kRaceRounds = 1000;

// Builds an address from hex text, two digits to a byte: "0A0B0C0D" gives the bytes 0A, 0B, 0C,
// 0D. net must hold 8 digits and node 12. The socket number is given in host order and stored in
// network order, so tests read it back with ntohs.
IpxSockaddr Addr(const char* net, const char* node, uint16_t socket) {
  IpxSockaddr a{};
  a.family = IPX_AF;
  for (int i = 0; i < 4; ++i) a.net[i] = static_cast<uint8_t>(std::stoul(std::string(net + 2 * i, 2), nullptr, 16));
  for (int i = 0; i < 6; ++i) a.node[i] = static_cast<uint8_t>(std::stoul(std::string(node + 2 * i, 2), nullptr, 16));
  a.socket = htons(socket);
  return a;
}

// The address a program binds to mean this machine; socket 0 asks for a dynamic number.
IpxSockaddr Any(uint16_t socket = 0) {
  return Addr("00000000", "000000000000", socket);
}

// True when poll reports the descriptor, which includes a hang-up or an error as well as data; a
// time-out or a failed poll gives false. With ms 0 it looks without waiting.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Gives a datagram socket bound on the machine set at the time of the call, or -1. A socket that
// could not be bound is closed here, so the caller has nothing to free.
int BoundDatagram(uint16_t socket) {
  int fd = ipx_socket(IPX_PROTO_IPX);
  if (fd >= 0 && ipx_bind(fd, Any(socket)) != 0) {
    ipx_close(fd);
    return -1;
  }
  return fd;
}

class IpxTest : public IpxFolderFixture {};

TEST_F(IpxTest, BoundAddressIsThisMachineAndDynamicNumbersStayInRange) {
  UseNode(kNodeA);
  int fd = ipx_socket(IPX_PROTO_IPX);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ipx_bind(fd, Any()), 0);
  IpxSockaddr bound{};
  ASSERT_EQ(ipx_getsockname(fd, &bound), 0);
  // Only the network and node of this address are compared; the socket number is chosen by the
  // bind and checked by its range.
  IpxSockaddr want = Addr("00000001", kNodeA, 0);
  EXPECT_EQ(std::memcmp(bound.net, want.net, 4), 0);
  EXPECT_EQ(std::memcmp(bound.node, want.node, 6), 0);
  EXPECT_GE(ntohs(bound.socket), IPX_DYNAMIC_LOW);
  EXPECT_LE(ntohs(bound.socket), IPX_DYNAMIC_HIGH);
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + ipx_FileName(bound, IPX_PROTO_IPX)));
  struct stat st;
  ASSERT_EQ(::stat((Dir() + "/" + ipx_FileName(bound, IPX_PROTO_IPX)).c_str(), &st), 0);
  // On Linux, sending to a Unix socket needs write permission on its file, so processes of other
  // users depend on this mode.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(ipx_bind(fd, Any()), -1);  // bound once
  EXPECT_EQ(ipx_close(fd), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/" + ipx_FileName(bound, IPX_PROTO_IPX)));
  EXPECT_FALSE(
      std::filesystem::exists(Dir() + "/" + ipx_FileName(bound, IPX_PROTO_IPX) + ".lock"));

  // Another machine's network or node cannot be bound here.
  fd = ipx_socket(IPX_PROTO_IPX);
  // A refused bind leaves the socket unbound, so the same descriptor serves for the next attempt,
  // and that one too fails for its address and not for being bound already.
  EXPECT_EQ(ipx_bind(fd, Addr("00000001", kNodeB, 0x5000)), -1);
  EXPECT_EQ(errno, EADDRNOTAVAIL);
  EXPECT_EQ(ipx_bind(fd, Addr("00000002", "000000000000", 0x5000)), -1);
  EXPECT_EQ(errno, EADDRNOTAVAIL);
  ipx_close(fd);
  EXPECT_EQ(ipx_socket(17), -1);
  EXPECT_EQ(errno, EPROTONOSUPPORT);
}

TEST_F(IpxTest, DatagramCarriesTheExactSenderBetweenTwoNodes) {
  UseNode(kNodeA);
  int receiver = BoundDatagram(0x5001);
  ASSERT_GE(receiver, 0);
  UseNode(kNodeB);
  int sender = ipx_socket(IPX_PROTO_IPX);  // bound on its first send
  ASSERT_GE(sender, 0);
  const char text[] = "hello";
  // This send binds the sender, so node B must still be set here. The length counts the closing
  // zero byte, 6 in all, which lets the receiver's buffer be compared as a string.
  ASSERT_EQ(ipx_sendto(sender, text, sizeof text, Addr("00000000", kNodeA, 0x5001)),
            static_cast<ssize_t>(sizeof text));
  IpxSockaddr senderAddr{};
  ASSERT_EQ(ipx_getsockname(sender, &senderAddr), 0);

  ASSERT_TRUE(Readable(receiver, kPollMs));
  char buf[64];
  IpxSockaddr from{};
  ASSERT_EQ(ipx_recvfrom(receiver, buf, sizeof buf, 0, &from), static_cast<ssize_t>(sizeof text));
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(from.family, IPX_AF);
  // The whole structure can be compared byte by byte because its 14 bytes leave no room for
  // padding.
  EXPECT_EQ(std::memcmp(&from, &senderAddr, sizeof from), 0);
  EXPECT_EQ(std::memcmp(from.node, Addr("00000000", kNodeB, 0).node, 6), 0);

  // A datagram longer than the buffer goes whole; the next one is received.
  char big[100] = {};
  // 100 bytes do not fit the 10 offered below, so that one receive call drops this datagram and
  // goes on to the 3 bytes of the next.
  ASSERT_EQ(ipx_sendto(sender, big, sizeof big, Addr("00000000", kNodeA, 0x5001)), 100);
  ASSERT_EQ(ipx_sendto(sender, "ok", 3, Addr("00000000", kNodeA, 0x5001)), 3);
  ASSERT_EQ(ipx_recvfrom(receiver, buf, 10, 0, &from), 3);
  EXPECT_STREQ(buf, "ok");

  // A sender that is not an address of the folder is never reported as one.
  int plain = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  // This socket is never bound, so the kernel has no path to report for it, although its datagram
  // arrives at a valid address.
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::string path = Dir() + "/" + ipx_FileName(Addr("00000001", kNodeA, 0x5001), IPX_PROTO_IPX);
  std::strcpy(sun.sun_path, path.c_str());
  ASSERT_EQ(::sendto(plain, "x", 1, 0, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 1);
  ASSERT_EQ(ipx_recvfrom(receiver, buf, sizeof buf, 0, &from), 1);
  EXPECT_EQ(from.family, 0);
  ::close(plain);

  // A datagram to nobody is lost, as on a real network; it is no error.
  EXPECT_EQ(ipx_sendto(sender, "x", 1, Addr("00000000", kNodeA, 0x5999)), 1);
  ipx_close(sender);
  ipx_close(receiver);
}

TEST_F(IpxTest, BroadcastReachesEveryMatchOfTheNetworkOnlyWithTheFlag) {
  UseNode(kNodeA);
  // Four receivers separate the conditions: a and b share the socket number on two nodes, while
  // the other two differ from them in the socket number or the network alone.
  int a = BoundDatagram(0x0452);
  int otherSocket = BoundDatagram(0x0453);
  UseNode(kNodeB);
  int b = BoundDatagram(0x0452);
  UseNetwork("00000002");
  int otherNet = BoundDatagram(0x0452);
  // The network goes back before the sender is bound, because network 0 in the broadcast address
  // means the sender's own network.
  UseNetwork("00000001");
  ASSERT_TRUE(a >= 0 && b >= 0 && otherSocket >= 0 && otherNet >= 0);

  int sender = ipx_socket(IPX_PROTO_IPX);
  const IpxSockaddr everyone = Addr("00000000", "FFFFFFFFFFFF", 0x0452);
  EXPECT_EQ(ipx_sendto(sender, "q", 1, everyone), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(ipx_set_broadcast(sender, true), 0);
  ASSERT_EQ(ipx_sendto(sender, "q", 1, everyone), 1);
  char buf[8];
  IpxSockaddr from{};
  for (int fd : {a, b}) {
    ASSERT_TRUE(Readable(fd, kPollMs));
    EXPECT_EQ(ipx_recvfrom(fd, buf, sizeof buf, 0, &from), 1);
  }
  // Silence can only be shown by waiting, so each of these two checks takes the full quiet time.
  EXPECT_FALSE(Readable(otherSocket, kQuietMs));
  EXPECT_FALSE(Readable(otherNet, kQuietMs));

  // A receiver whose queue is full neither blocks the broadcast nor stops it reaching the
  // others.
  int sent = 0;
  // Nobody reads a during this loop, so its queue fills up; a send counts when it reports all 4
  // bytes, whether or not the datagram was kept.
  for (int i = 0; i < 5000; ++i) sent += ipx_sendto(sender, "fill", 4, Addr("00000000", kNodeA, 0x0452)) == 4;
  EXPECT_EQ(sent, 5000);
  while (Readable(b, 0)) ipx_recvfrom(b, buf, sizeof buf, MSG_DONTWAIT, &from);
  // b was emptied just before, so a readable b can only come from this broadcast, sent while a's
  // queue is still full.
  ASSERT_EQ(ipx_sendto(sender, "q", 1, everyone), 1);
  EXPECT_TRUE(Readable(b, kPollMs));
  for (int fd : {a, b, otherSocket, otherNet, sender}) ipx_close(fd);
}

TEST_F(IpxTest, StreamConnectsWithExactAddressesAndRefusesWhereNobodyListens) {
  UseNode(kNodeA);
  int listener = ipx_socket(IPX_PROTO_SPXII);
  ASSERT_EQ(ipx_bind(listener, Any(0x6001)), 0);
  ASSERT_EQ(ipx_listen(listener, 4), 0);
  UseNode(kNodeB);
  int client = ipx_socket(IPX_PROTO_SPXII);
  // The connection waits in the listener's backlog, so one thread can connect first and accept
  // afterwards. The client gets its own address on node B during this call.
  ASSERT_EQ(ipx_connect(client, Addr("00000000", kNodeA, 0x6001), kPollMs), 0);
  IpxSockaddr clientAddr{}, peerOfClient{};
  ASSERT_EQ(ipx_getsockname(client, &clientAddr), 0);
  ASSERT_EQ(ipx_getpeername(client, &peerOfClient), 0);
  EXPECT_EQ(std::memcmp(peerOfClient.node, Addr("00000000", kNodeA, 0).node, 6), 0);
  EXPECT_EQ(ntohs(peerOfClient.socket), 0x6001);

  IpxSockaddr peer{};
  int conn = ipx_accept(listener, &peer);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(std::memcmp(&peer, &clientAddr, sizeof peer), 0);
  IpxSockaddr local{};
  ASSERT_EQ(ipx_getsockname(conn, &local), 0);
  // An accepted socket reports the listener's number as its own local address.
  EXPECT_EQ(ntohs(local.socket), 0x6001);
  ASSERT_EQ(::send(client, "abc", 3, MSG_NOSIGNAL), 3);
  char buf[4] = {};
  // Three bytes go into a zeroed buffer of four, so the text stays terminated.
  ASSERT_EQ(::recv(conn, buf, sizeof buf, 0), 3);
  EXPECT_STREQ(buf, "abc");

  // A peer that closed: the sender sees EPIPE (no SIGPIPE) once the loss is known.
  ipx_close(conn);
  ssize_t n = 0;
  // The loop stops at the first failure, so errno still belongs to that send when it is checked.
  for (int i = 0; i < 3 && n >= 0; ++i) n = ::send(client, "x", 1, MSG_NOSIGNAL);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EPIPE);
  ipx_close(client);

  // A taken stream number falls back to a dynamic one; a taken datagram address is refused.
  int second = ipx_socket(IPX_PROTO_SPXII);
  // The node is read at the bind, not when the socket is made. With node B still set, 0x6001 would
  // be free and no fallback would take place.
  UseNode(kNodeA);
  ASSERT_EQ(ipx_bind(second, Any(0x6001)), 0);
  IpxSockaddr got{};
  ipx_getsockname(second, &got);
  EXPECT_NE(ntohs(got.socket), 0x6001);
  EXPECT_GE(ntohs(got.socket), IPX_DYNAMIC_LOW);
  int d1 = BoundDatagram(0x6002);
  ASSERT_GE(d1, 0);
  // Bound by hand rather than through BoundDatagram, whose close on failure would come between the
  // bind and the check of errno.
  int d2 = ipx_socket(IPX_PROTO_IPX);
  EXPECT_EQ(ipx_bind(d2, Any(0x6002)), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  int refused = ipx_socket(IPX_PROTO_SPXII);
  EXPECT_EQ(ipx_connect(refused, Addr("00000000", kNodeB, 0x6003), kPollMs), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  for (int fd : {listener, second, d1, d2, refused}) ipx_close(fd);
}

// A child binds the address and is killed: its files stay, its lock goes.
void LeaveStale(uint16_t socket) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ipx_socket(IPX_PROTO_IPX);
    // The child leaves by _exit so that it never runs the parent's test code or clean-up. After a
    // good bind it pauses until the kill; a failed bind ends it with 1.
    _exit(fd >= 0 && ipx_bind(fd, Any(socket)) == 0 ? (::pause(), 0) : 1);
  }
  // The child is killed once its file is there.
  for (int i = 0; i < 500; ++i) {
    // Looks every 10 ms, up to 500 times, so about 5 seconds at most. The path is spelled with
    // node A, so the caller must have set that node before the fork.
    if (std::filesystem::exists(
            IpxFolderFixture::DirOf() + "/" +
            ipx_FileName(Addr("00000001", IpxFolderFixture::kNodeA, socket), IPX_PROTO_IPX)))
      break;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  // Once the wait returns, the child's descriptors are closed and its lock is released, so the
  // caller can bind at once.
  int status;
  ::waitpid(pid, &status, 0);
}

TEST_F(IpxTest, KilledOwnersAddressIsReclaimedAndRacersNeverShareIt) {
  UseNode(kNodeA);
  LeaveStale(0x5100);
  const std::string file =
      Dir() + "/" + ipx_FileName(Addr("00000001", kNodeA, 0x5100), IPX_PROTO_IPX);
  ASSERT_TRUE(std::filesystem::exists(file));
  int fd = BoundDatagram(0x5100);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // The reclaimed address is live: a datagram reaches it.
  int sender = ipx_socket(IPX_PROTO_IPX);
  // Node 0 as a destination means this machine, here node A.
  ASSERT_EQ(ipx_sendto(sender, "x", 1, Addr("00000000", "000000000000", 0x5100)), 1);
  EXPECT_TRUE(Readable(fd, kPollMs));
  ipx_close(sender);
  ipx_close(fd);

  // Two processes race for one stale address, again and again: exactly one wins each time,
  // and the address the winner bound is the one that answers.
  for (int round = 0; round < kRaceRounds; ++round) {
    // results brings one letter from each child; go carries no data and only holds the children
    // until the parent closes it.
    int results[2], go[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = ::fork();
      if (kid == 0) {
        ::close(results[0]);
        ::close(go[1]);
        int s = ipx_socket(IPX_PROTO_IPX);
        // Any failure counts as lost, whether in making the socket or in binding it.
        char won = s >= 0 && ipx_bind(s, Any(0x5101)) == 0 ? 'W' : 'L';
        if (::write(results[1], &won, 1) != 1) _exit(2);
        // Both children closed their copies of the write end, so the parent's close ends this read
        // in both. A winner that left earlier would release its lock, and the slower child could
        // then rightly win too.
        char c;
        (void)::read(go[0], &c, 1);  // hold the address until both have tried
        // The winner's leftovers feed the next round: round 0 meets a free address, and later
        // rounds meet a stale one.
        _exit(0);                    // without closing: the files stay stale
      }
    }
    ::close(results[1]);
    ::close(go[0]);
    char got[2] = {};
    ASSERT_EQ(::read(results[0], &got[0], 1), 1);
    ASSERT_EQ(::read(results[0], &got[1], 1), 1);
    ::close(go[1]);
    ::close(results[0]);
    // Both must be gone before the next round, or a lock still held would make both new racers
    // lose.
    for (pid_t kid : kids) {
      int status;
      ::waitpid(kid, &status, 0);
    }
    // A sum of 2 means that both hold the address, 0 that neither could reclaim it.
    ASSERT_EQ((got[0] == 'W') + (got[1] == 'W'), 1) << "round " << round;
  }
}

TEST_F(IpxTest, UnsafeOrTooLongFoldersAreRefused) {
  // make builds one unusable folder under base and answers its path; err is the errno the bind
  // must give.
  struct Case {
    const char* what;
    std::string (*make)(const std::string& base);
    int err;
  };
  // In the last case the 100 letters, a slash and a 28-character socket name make 129 characters
  // before the base is counted, more than the 108 bytes of a Linux socket path.
  const Case cases[] = {
      {"symbolic link",
       [](const std::string& base) {
         std::filesystem::create_directory(base + "/real");
         std::filesystem::create_directory_symlink(base + "/real", base + "/link");
         return base + "/link";
       },
       ENETDOWN},
      {"world-writable, not sticky",
       [](const std::string& base) {
         std::filesystem::create_directory(base + "/open");
         ::chmod((base + "/open").c_str(), 0777);
         return base + "/open";
       },
       ENETDOWN},
      {"a plain file",
       [](const std::string& base) {
         FILE* f = std::fopen((base + "/file").c_str(), "w");
         std::fclose(f);
         return base + "/file";
       },
       ENETDOWN},
      {"too long for a socket address",
       [](const std::string& base) { return base + "/" + std::string(100, 'x'); }, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ut_SetEnv("VTR_IPX_DIR", c.make(Dir()).c_str());
    int fd = ipx_socket(IPX_PROTO_IPX);
    EXPECT_EQ(ipx_bind(fd, Any()), -1);
    EXPECT_EQ(errno, c.err);
    ipx_close(fd);
  }
  if (::geteuid() == 0) {  // only root can give a folder away
    // The caller is root here, so a folder given to another user belongs to neither root nor the
    // caller and must be refused.
    const std::string foreign = Dir() + "/foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ut_SetEnv("VTR_IPX_DIR", foreign.c_str());
    int fd = ipx_socket(IPX_PROTO_IPX);
    EXPECT_EQ(ipx_bind(fd, Any()), -1);
    EXPECT_EQ(errno, ENETDOWN);
    ipx_close(fd);
  }
  // A missing folder is made, shared and sticky.
  const std::string made = Dir() + "/made";
  ut_SetEnv("VTR_IPX_DIR", made.c_str());
  // The folder does not exist until this bind makes it.
  int fd = BoundDatagram(0);
  EXPECT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  // The mask keeps the sticky bit in the comparison, and the full 1777 must come out whatever the
  // umask is.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ipx_close(fd);
}

TEST(IpxNames, FileNamesAndTheirParse) {
  IpxSockaddr a = Addr("0A0B0C0D", "0102030405FF", 0x0452);
  EXPECT_EQ(ipx_FileName(a, IPX_PROTO_IPX), "0A0B0C0D.0102030405FF.0452.d");
  EXPECT_EQ(ipx_FileName(a, IPX_PROTO_SPXII), "0A0B0C0D.0102030405FF.0452.s");
  struct Case {
    const char* name;
    int protocol;
  };
  // The name with an 11-digit node and the ending "dd" is 28 characters long like a valid one, so
  // a check of the length alone would let it through.
  const Case cases[] = {
      {"0A0B0C0D.0102030405FF.0452.d", IPX_PROTO_IPX},
      {"0A0B0C0D.0102030405FF.0452.s", IPX_PROTO_SPXII},
      {"0a0b0c0d.0102030405ff.0452.d", 0},  // only the form the emulation writes
      {"0A0B0C0D.0102030405FF.0452.x", 0},
      {"0A0B0C0D.0102030405FF.0452.d.lock", 0},
      {"0A0B0C0D-0102030405FF.0452.d", 0},
      {"0A0B0C0D.0102030405F.0452.dd", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    IpxSockaddr parsed{};
    EXPECT_EQ(ipx_ParseFileName(c.name, std::strlen(c.name), &parsed), c.protocol) << c.name;
    // The address is compared only for accepted names; both of them differ from each other in the
    // protocol letter alone.
    if (c.protocol) {
      EXPECT_EQ(std::memcmp(&parsed, &a, sizeof a), 0);
    }
  }
}

TEST(IpxNames, LocalAddressSettings) {
  struct Case {
    const char* net;
    const char* node;
    int rc;
  };
  // Network 0 and node 0 mean this machine in an address and the all-F node means broadcast, so a
  // machine cannot have them as its own. "1" fails for lacking 8 digits, and "00A0C91122" has 10
  // digits where 12 are needed.
  const Case cases[] = {
      {"0000000A", "00A0C9112233", 0}, {"", "00A0C9112233", 0},  {"00000000", "00A0C9112233", -1},
      {"FFFFFFFF", "00A0C9112233", -1}, {"1", "00A0C9112233", -1}, {"0000000A", "000000000000", -1},
      {"0000000A", "FFFFFFFFFFFF", -1}, {"0000000A", "00A0C91122", -1}, {"0000000A", "zzA0C9112233", -1},
  };
  ScopedIpxEnv keep;
  for (const Case& c : cases) {
    ut_SetEnv("VTR_IPX_NET", c.net);
    ut_SetEnv("VTR_IPX_NODE", c.node);
    uint8_t net[4], node[6];
    EXPECT_EQ(ipx_local_address(net, node), c.rc) << c.net << " " << c.node;
  }
}

}  // namespace
}  // namespace vtr
