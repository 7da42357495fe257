// peer_uid.cpp - the owner of a peer's socket from the kernel's socket table (see
// peer_uid.h): one dump request of inet sockets of the protocol over NETLINK_SOCK_DIAG
// (for a connected stream, first an exact request for its peer's socket), the matching
// entries collected as the answer arrives; the same match over the text tables of
// /proc/net when netlink cannot be used.
#include "platform/peer_uid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os_calls.h"
#include "platform/unique_fd.h"

namespace vtr {
namespace {

int64_t NowMs() { return os_NowMs(); }

struct Match {
  bool found = false;
  bool mixed = false;
  uid_t uid = 0;
  // One matching entry: a stream socket that its owner has closed has no file any more
  // and is listed without an inode, whatever state its ending is in (FIN-WAIT-1 while its
  // last segment goes, the kernel's time-wait form in FIN-WAIT-2 or TIME-WAIT, listed with
  // uid 0); its sender cannot be told.
  void Add(int protocol, uint32_t inode, uid_t owner) {
    if (protocol == IPPROTO_TCP && inode == 0) {
      mixed = true;
      found = true;
      return;
    }
    if (found && uid != owner) mixed = true;
    found = true;
    uid = owner;
  }
};

constexpr uint8_t kTcpListen = 10;  // TCP_LISTEN of the kernel's state numbers

// Whether the socket of a table entry could have sent from peer to local.
bool Fits(int protocol, const inet_diag_msg& m, const sockaddr_in& peer,
          const sockaddr_in& local) {
  if (m.idiag_family != AF_INET) return false;
  if (protocol == IPPROTO_TCP && (m.idiag_state == kTcpListen || m.id.idiag_dport == 0))
    return false;  // a stream peer is a connected socket
  if (m.id.idiag_sport != peer.sin_port) return false;
  const uint32_t bound = m.id.idiag_src[0];
  if (bound != peer.sin_addr.s_addr && bound != htonl(INADDR_ANY)) return false;
  if (m.id.idiag_dport != 0 && m.id.idiag_dport != local.sin_port) return false;
  const uint32_t to = m.id.idiag_dst[0];
  if (to != htonl(INADDR_ANY) && local.sin_addr.s_addr != htonl(INADDR_ANY) &&
      to != local.sin_addr.s_addr)
    return false;
  return true;
}

}  // namespace

namespace {

// Sends one request for inet sockets of the protocol (a dump of the table, or with exact
// the one socket whose ends are peer and local, found by the kernel's hash) and matches
// the entries of the answer.
int AskTable(int protocol, const sockaddr_in& peer, const sockaddr_in& local, bool exact,
             uid_t* uid) {
  UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.Valid()) return errno;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = exact ? NLM_F_REQUEST : NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = static_cast<uint8_t>(protocol);
  ask.request.idiag_states = ~0u;
  if (exact) {  // the socket's own end first: the peer's
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dport = local.sin_port;
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(nl.Get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) return sent < 0 ? errno : EIO;

  const int64_t deadline = NowMs() + kPeerUidWaitMs;
  Match match;
  auto answer = [&]() {
    if (!match.found) return ENOENT;
    if (match.mixed) return EACCES;
    *uid = match.uid;
    return 0;
  };
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{nl.Get(), POLLIN, 0};
    int rc = os_Poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return rc == 0 ? ETIMEDOUT : errno;
    ssize_t n = ::recv(nl.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return answer();
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error == 0) return answer();  // an ack
        return h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error < 0 ? -e->error : EIO;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (Fits(protocol, *m, peer, local)) match.Add(protocol, m->idiag_inode, m->idiag_uid);
      if (exact) return answer();  // the one entry is the whole answer
    }
  }
}

}  // namespace

int plat_LocalPeerUid(int protocol, const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid) {
  if (!uid || (protocol != IPPROTO_UDP && protocol != IPPROTO_TCP)) return EINVAL;
  return AskTable(protocol, peer, local, false, uid);
}

}  // namespace vtr

namespace vtr {
namespace {

// One address column of /proc/net/*: the raw 32-bit address in hex as the kernel holds it
// (network order printed as a host integer), a colon, the port in hex (host order).
bool ParseProcAddr(const char* text, uint32_t* addr, uint16_t* port) {
  unsigned a = 0, p = 0;
  int used = 0;
  if (std::sscanf(text, "%8X:%4X%n", &a, &p, &used) != 2 || text[used] != '\0') return false;
  *addr = a;
  *port = htons(static_cast<uint16_t>(p));
  return true;
}

}  // namespace

int plat_ProcNetPeerUid(int protocol, const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid) {
  if (!uid || (protocol != IPPROTO_UDP && protocol != IPPROTO_TCP)) return EINVAL;
  FILE* table = std::fopen(protocol == IPPROTO_TCP ? "/proc/net/tcp" : "/proc/net/udp", "re");
  if (!table) return errno;
  Match match;
  char line[512];
  bool header = true;
  while (std::fgets(line, sizeof line, table)) {
    if (header) {
      header = false;
      continue;
    }
    char src[64], dst[64];
    unsigned state = 0;
    unsigned long owner = 0, inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*[^:]: %63s %63s %X %*s %*s %*s %lu %*s %lu", src, dst, &state, &owner,
                    &inode) != 5)
      continue;
    inet_diag_msg m{};
    m.idiag_family = AF_INET;
    m.idiag_state = static_cast<uint8_t>(state);
    uint32_t srcAddr = 0, dstAddr = 0;
    if (!ParseProcAddr(src, &srcAddr, &m.id.idiag_sport) ||
        !ParseProcAddr(dst, &dstAddr, &m.id.idiag_dport))
      continue;
    m.id.idiag_src[0] = srcAddr;
    m.id.idiag_dst[0] = dstAddr;
    if (!Fits(protocol, m, peer, local)) continue;
    match.Add(protocol, static_cast<uint32_t>(inode), static_cast<uid_t>(owner));
  }
  std::fclose(table);
  if (!match.found) return ENOENT;
  if (match.mixed) return EACCES;
  *uid = match.uid;
  return 0;
}

int plat_SocketPeerUid(int protocol, int sock, const sockaddr_in& peer, uid_t* uid) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return errno;
  if (local.sin_family != AF_INET) return EAFNOSUPPORT;
  int rc = plat_LocalPeerUid(protocol, peer, local, uid);
  if (rc == 0 || rc == ENOENT || rc == EACCES || rc == EINVAL) return rc;
  return plat_ProcNetPeerUid(protocol, peer, local, uid);
}

int plat_StreamPeerUid(int sock, uid_t* uid) {
  sockaddr_in peer{}, local{};
  socklen_t len = sizeof peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return errno;
  if (peer.sin_family != AF_INET) return EAFNOSUPPORT;
  len = sizeof local;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return errno;
  // Both ends of a connection are known: the kernel finds the peer's socket by its hash, at
  // the same cost however many sockets the host has (a listener under a flood of
  // connections looks each one up). The whole table is read only when that finds nothing.
  int rc = AskTable(IPPROTO_TCP, peer, local, true, uid);
  if (rc == 0 || rc == EACCES) return rc;
  return plat_SocketPeerUid(IPPROTO_TCP, sock, peer, uid);
}

}  // namespace vtr
