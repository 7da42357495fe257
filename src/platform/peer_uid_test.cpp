// peer_uid_test.cpp - the owner of a peer's socket: datagram and stream peers on loopback,
// a port nobody holds, and (as root) a peer of another user.
#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace vtr {
namespace {

sockaddr_in Loopback(uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = port;
  return a;
}

sockaddr_in BoundAddr(int sock) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

UniqueFd BoundUdp(const sockaddr_in& at) {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(s.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  return s;
}

// A TCP connection on loopback: the listener (at local), the client and the accepted end.
struct Connection {
  UniqueFd listener, client, accepted;
  sockaddr_in local{};
};
void Connect(Connection* c) {
  c->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at = Loopback();
  ASSERT_EQ(::bind(c->listener.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(c->listener.Get(), 4), 0);
  c->local = BoundAddr(c->listener.Get());
  c->client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(
      ::connect(c->client.Get(), reinterpret_cast<const sockaddr*>(&c->local), sizeof c->local), 0);
  c->accepted = UniqueFd(::accept4(c->listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(c->accepted.Valid());
}

TEST(PeerUid, DatagramSenderBoundToLoopbackOrAnyAddress) {
  UniqueFd server = BoundUdp(Loopback());
  const sockaddr_in local = BoundAddr(server.Get());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  for (const sockaddr_in& at : {Loopback(), any}) {
    UniqueFd sender = BoundUdp(at);
    sockaddr_in from = BoundAddr(sender.Get());
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // as the receiver sees it
    uid_t uid = 12345;
    ASSERT_EQ(plat_LocalPeerUid(IPPROTO_UDP, from, local, &uid), 0);
    EXPECT_EQ(uid, ::geteuid());
  }
}

TEST(PeerUid, StreamPeerIsTheConnectedSocket) {
  Connection c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c));
  const sockaddr_in local = c.local;
  uid_t uid = 12345;
  ASSERT_EQ(plat_LocalPeerUid(IPPROTO_TCP, BoundAddr(c.client.Get()), local, &uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  // A listener is no stream peer, nor a connection to another port.
  EXPECT_EQ(plat_LocalPeerUid(IPPROTO_TCP, local, Loopback(htons(1)), &uid), ENOENT);
}

TEST(PeerUid, PortNobodyHoldsIsNotFound) {
  UniqueFd server = BoundUdp(Loopback());
  sockaddr_in gone;
  {
    UniqueFd sender = BoundUdp(Loopback());
    gone = BoundAddr(sender.Get());
  }
  uid_t uid = 0;
  EXPECT_EQ(plat_LocalPeerUid(IPPROTO_UDP, gone, BoundAddr(server.Get()), &uid), ENOENT);
  EXPECT_EQ(plat_LocalPeerUid(IPPROTO_UDP, gone, BoundAddr(server.Get()), nullptr), EINVAL);
  EXPECT_EQ(plat_LocalPeerUid(IPPROTO_ICMP, gone, BoundAddr(server.Get()), &uid), EINVAL);
}

TEST(PeerUid, TextTableAndSocketLookupsAgreeWithNetlink) {
  Connection c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c));
  const sockaddr_in local = c.local;
  uid_t uid = 12345;
  ASSERT_EQ(plat_ProcNetPeerUid(IPPROTO_TCP, BoundAddr(c.client.Get()), local, &uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  EXPECT_EQ(plat_ProcNetPeerUid(IPPROTO_TCP, local, Loopback(htons(1)), &uid), ENOENT);
  uid = 12345;
  ASSERT_EQ(plat_StreamPeerUid(c.accepted.Get(), &uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  // A datagram sender through the socket that received from it.
  UniqueFd server = BoundUdp(Loopback());
  UniqueFd sender = BoundUdp(Loopback());
  uid = 12345;
  ASSERT_EQ(plat_SocketPeerUid(IPPROTO_UDP, server.Get(), BoundAddr(sender.Get()), &uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  uid = 12345;
  ASSERT_EQ(plat_ProcNetPeerUid(IPPROTO_UDP, BoundAddr(sender.Get()), BoundAddr(server.Get()), &uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  EXPECT_EQ(plat_StreamPeerUid(-1, &uid), EBADF);
}

TEST(PeerUid, ClosedStreamPeerCannotBeTold) {
  // A peer that closed its end is left as the kernel's time-wait entry, listed with uid 0:
  // that must not read as root's socket.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at = Loopback();
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);
  const sockaddr_in local = BoundAddr(listener.Get());
  sockaddr_in from{};
  {
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    from = BoundAddr(client.Get());
  }
  UniqueFd accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.Valid());
  char c;
  ASSERT_EQ(::recv(accepted.Get(), &c, 1, 0), 0);  // the peer's end has arrived
  // The closed socket turns into its time-wait form once its end is acknowledged; until then
  // it is still its owner's.
  uid_t uid = 12345;
  int rc = 0;
  for (int i = 0; i < 200; ++i) {
    uid = 12345;
    rc = plat_LocalPeerUid(IPPROTO_TCP, from, local, &uid);
    if (rc != 0) break;
    EXPECT_EQ(uid, ::geteuid());
    ::usleep(10000);
  }
  uid = 12345;
  EXPECT_EQ(rc, EACCES);
  EXPECT_EQ(plat_ProcNetPeerUid(IPPROTO_TCP, from, local, &uid), EACCES);
  EXPECT_EQ(plat_StreamPeerUid(accepted.Get(), &uid), EACCES);
  EXPECT_EQ(uid, 12345u);
}

TEST(PeerUid, SenderOfAnotherUserIsThatUser) {
  // Needs a second user: as root, a child takes uid 65534 and holds a socket.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "runs as root only (CI); the other cases cover the lookup";
  }
  UniqueFd server = BoundUdp(Loopback());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    sockaddr_in at = Loopback();
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    ssize_t w = ::write(ready[1], &bound, sizeof bound);
    (void)w;
    for (;;) ::pause();  // keeps its socket until the test kills it
  }
  ::close(ready[1]);
  sockaddr_in theirs{};
  ASSERT_EQ(::read(ready[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ::close(ready[0]);
  uid_t uid = 0;
  EXPECT_EQ(plat_LocalPeerUid(IPPROTO_UDP, theirs, BoundAddr(server.Get()), &uid), 0);
  EXPECT_EQ(uid, 65534u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace vtr
