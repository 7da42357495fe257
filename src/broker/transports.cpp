// transports.cpp - the broker's UDP and TCP listeners, its own TCP connection transport that
// aborts a failed client's connections, the host address and the caller's name (see
// transports.h).
#include "broker/transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "broker/agents.h"
#include "broker/brokerproto.h"
#include "rpc/transport.h"
#include "rpc/xdr_rec.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/timeout.h"

namespace vtr {

namespace {

using Clock = std::chrono::steady_clock;

uint16_t g_tcpPort = 0;
uint16_t g_udpPort = 0;
bool g_haveLocal = false;
NetAddr g_localAddr;

struct ListenerPriv {
  int64_t sendSize = 0;
  int64_t receiveSize = 0;
};

struct ConnPriv {
  XDR xdrs;
  uint32_t xid = 0;
  bool dead = false;
  int sock = -1;
  uint64_t serial = 0;  // the transport's serial once registered
};

ConnPriv* Conn(SvcTransport* x) {
  return static_cast<ConnPriv*>(x->xp_p1);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
}

// The client is gone: every broker connection that came over this transport ends.
void Died(ConnPriv* c) {
  if (c->dead) return;
  c->dead = true;
  AbortConnections(c->sock, c->serial);
}

int32_t ConnRead(void* handle, char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead) return -1;
  if (size <= 0) return 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(ut_TimeoutMs(kBrokerStreamStallMs));
  for (;;) {
    pollfd pfd{c->sock, POLLIN, 0};
    int rc = ::poll(&pfd, 1, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      if (rc == 0) LOGMSG(LOG_WARNING, "client stalled in the middle of a call, closed");
      Died(c);
      return -1;
    }
    break;
  }
  ssize_t n;
  do {
    n = ::recv(c->sock, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    Died(c);
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t ConnWrite(void* handle, const char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead) return -1;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(ut_TimeoutMs(kBrokerStreamStallMs));
  int32_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(c->sock, buffer + sent, static_cast<size_t>(size - sent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{c->sock, POLLOUT, 0};
      int rc = ::poll(&pfd, 1, RemainingMs(deadline));
      if (rc < 0 && errno == EINTR) continue;
      if (rc > 0) continue;
    }
    Died(c);
    return -1;
  }
  return sent;
}

bool_t ConnRecv(SvcTransport* xprt, rpc_msg* msg) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&c->xdrs)) return 0;
  if (!xdr_callmsg(&c->xdrs, msg)) return 0;
  c->xid = msg->rm_xid;
  return 1;
}

xprt_stat ConnStat(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  if (c->dead) return XPRT_DIED;
  c->xdrs.x_op = XDR_DECODE;
  bool_t eof = xdrrec_eof(&c->xdrs);
  if (c->dead) return XPRT_DIED;
  return eof ? XPRT_IDLE : XPRT_MOREREQS;
}

bool_t ConnGetArgs(SvcTransport* xprt, xdrproc_t proc, void* args) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_DECODE;
  return proc(&c->xdrs, args);
}

bool_t ConnFreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
  xdr_free(proc, args);
  return 1;
}

bool_t ConnReply(SvcTransport* xprt, rpc_msg* msg) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_ENCODE;
  msg->rm_xid = c->xid;
  bool_t ok = xdr_replymsg(&c->xdrs, msg);
  bool_t sent = xdrrec_endofrecord(&c->xdrs, 1);
  return ok && sent;
}

void ConnDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  ConnPriv* c = Conn(xprt);
  // A transport that goes away for any reason takes its connections with it.
  if (c && !c->dead) Died(c);
  net_Close(xprt->xp_sock);
  if (c) {
    xdr_destroy(&c->xdrs);
    c->~ConnPriv();
    ut_Free(c);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kConnOps = {ConnRecv,  ConnStat,     ConnGetArgs,
                                      ConnReply, ConnFreeArgs, ConnDestroy};

void NewConnection(int sock, const sockaddr_storage& peer, socklen_t peerLen,
                   const ListenerPriv& lp) {
  if (svc_TransportCount() >= SVC_MAXTRANSPORTS) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           SVC_MAXTRANSPORTS);
    net_Close(sock);
    return;
  }
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* cmem = ut_TryCalloc(1, sizeof(ConnPriv));
  if (!xmem || !cmem) {
    LOGMSG(LOG_ERROR, "out of memory");
    ut_Free(xmem);
    ut_Free(cmem);
    net_Close(sock);
    return;
  }
  auto* xprt = new (xmem) SvcTransport;
  auto* c = new (cmem) ConnPriv;
  c->sock = sock;
  if (!xdrrec_create(&c->xdrs, lp.sendSize, lp.receiveSize, c, ConnRead, ConnWrite)) {
    LOGMSG(LOG_ERROR, "out of memory");
    xdr_destroy(&c->xdrs);
    c->~ConnPriv();
    ut_Free(c);
    xprt->~SvcTransport();
    ut_Free(xprt);
    net_Close(sock);
    return;
  }
  xprt->xp_sock = sock;
  xprt->xp_port = 0;
  xprt->xp_ops = &kConnOps;
  xprt->xp_p1 = c;
  xprt->xp_kind = NET_TCP;
  xprt->xp_verf = g_nullAuth;
  std::memcpy(&xprt->xp_raddr, &peer, sizeof peer);
  xprt->xp_addrlen = peerLen;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           SVC_MAXTRANSPORTS);
    c->dead = true;  // nothing was mapped over it
    ConnDestroy(xprt);
    return;
  }
  c->serial = xprt->xp_serial;
}

bool_t ListenRecv(SvcTransport* xprt, rpc_msg*) {
  sockaddr_storage peer{};
  socklen_t len;
  int sock;
  do {
    len = sizeof peer;
    sock = ::accept4(xprt->xp_sock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) return 0;  // a failed accept is dropped
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  NewConnection(sock, peer, len, *static_cast<ListenerPriv*>(xprt->xp_p1));
  return 0;
}

xprt_stat ListenStat(SvcTransport*) {
  return XPRT_IDLE;
}
bool_t ListenNoArgs(SvcTransport*, xdrproc_t, void*) {
  return 0;
}
bool_t ListenNoReply(SvcTransport*, rpc_msg*) {
  return 0;
}

void ListenDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  net_Close(xprt->xp_sock);
  auto* lp = static_cast<ListenerPriv*>(xprt->xp_p1);
  if (lp) {
    lp->~ListenerPriv();
    ut_Free(lp);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kListenOps = {ListenRecv,    ListenStat,   ListenNoArgs,
                                        ListenNoReply, ListenNoArgs, ListenDestroy};

uint16_t BrokerPortSetting() {
  int32_t port = kDefaultBrokerPort;
  if (net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4) != 0 || port <= 0 || port > 65535)
    port = kDefaultBrokerPort;
  return static_cast<uint16_t>(port);
}

}  // namespace

SvcTransport* brk_svctcp_create(int sock, int64_t sendSize, int64_t receiveSize) {
  bool created = false;
  if (sock < 0) {
    if (net_Socket(&sock, NET_TCP) != 0) {
      LOGMSG(LOG_ERROR, "tcp socket creation problem (%m)");
      return nullptr;
    }
    created = true;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (vtr::bindresvport(sock, &any) != 0) {
      any.sin_port = 0;
      ::bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
  }
  auto fail = [&](const char* text) -> SvcTransport* {
    LOGMSG(LOG_ERROR, "%s", text);
    if (created) net_Close(sock);
    return nullptr;
  };
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  int listening = 0;
  socklen_t optlen = sizeof listening;
  if (::getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0) listening = 0;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &blen) != 0 ||
      (!listening && net_Listen(sock, SVC_TCP_BACKLOG) != 0)) {
    LOGMSG(LOG_ERROR, "cannot getsockname or listen (%m)");
    if (created) net_Close(sock);
    return nullptr;
  }
  int flags = ::fcntl(sock, F_GETFL);
  if (flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* lmem = ut_TryCalloc(1, sizeof(ListenerPriv));
  if (!xmem || !lmem) {
    ut_Free(xmem);
    ut_Free(lmem);
    return fail("out of memory");
  }
  auto* xprt = new (xmem) SvcTransport;
  auto* lp = new (lmem) ListenerPriv;
  lp->sendSize = sendSize;
  lp->receiveSize = receiveSize;
  xprt->xp_sock = sock;
  xprt->xp_port = ntohs(bound.sin_port);
  xprt->xp_ops = &kListenOps;
  xprt->xp_p1 = lp;
  xprt->xp_kind = NET_TCP;
  xprt->xp_verf = g_nullAuth;
  if (!xprt_register(xprt)) {
    if (!created) xprt->xp_sock = -1;
    ListenDestroy(xprt);
    LOGMSG(LOG_ERROR, "unable to register transport layer");
    return nullptr;
  }
  return xprt;
}

SvcTransport* UdpListen() {
  NetAddr address;
  net_AddrInit(&address, NET_UDP);
  const uint16_t wanted = BrokerPortSetting();
  address.port = htons(wanted);
  int sock = -1;
  SvcTransport* xprt =
      svc_CreateListener(&address, &sock, RPC_PROGRAM, BROKER_VERSION, broker_Dispatch);
  if (xprt) LOGMSG(LOG_DEBUG, "bound UDP protocol to %s", net_AddrToText(address, 1));
  if (!xprt || ntohs(address.port) != wanted) {
    LOGMSG(LOG_ERROR, "unable to use port %u for the UDP protocol", wanted);
    LOGMSG(LOG_ERROR, "-- there may be another request broker running");
    if (xprt) xprt->xp_ops->xp_destroy(xprt);
    return nullptr;
  }
  g_udpPort = wanted;
  return xprt;
}

SvcTransport* TcpListen() {
  NetAddr address;
  net_AddrInit(&address, NET_TCP);
  int sock = -1;
  if (net_Bind(&sock, &address, SVC_LISTEN_BACKLOG) != 0) {
    LOGMSG(LOG_ERROR, "unable to create listener (%m)");
    return nullptr;
  }
  int32_t sendSize = 0, receiveSize = 0;
  net_ConfigGet(NC_SendSize, &sendSize, NCF_INT, 4);
  net_ConfigGet(NC_ReceiveSize, &receiveSize, NCF_INT, 4);
  SvcTransport* xprt = brk_svctcp_create(sock, sendSize, receiveSize);
  if (!xprt) {
    net_Close(sock);
    return nullptr;
  }
  if (!svc_register(xprt, RPC_PROGRAM, BROKER_VERSION, broker_Dispatch, 0)) {
    LOGMSG(LOG_ERROR, "unable to register transport layer");
    xprt->xp_ops->xp_destroy(xprt);
    return nullptr;
  }
  LOGMSG(LOG_DEBUG, "bound TCP protocol to %s", net_AddrToText(address, 1));
  g_tcpPort = xprt->xp_port;
  return xprt;
}

uint16_t brk_TcpPort() {
  return g_tcpPort;
}

uint16_t brk_UdpPort() {
  return g_udpPort;
}

void brk_ResetTransports() {
  g_tcpPort = 0;
  g_udpPort = 0;
  g_haveLocal = false;
}

int LocalIpAddr(NetAddr* address) {
  if (g_haveLocal) {
    *address = g_localAddr;
    return 0;
  }
  char host[121] = {};
  char* setting = nullptr;
  net_ConfigGet(NC_IPAddress, &setting, NCF_ALLOC, 0);
  std::string name;
  if (setting && *setting) {
    name = setting;
  } else {
    if (::gethostname(host, sizeof host - 1) != 0) {
      ut_Free(setting);
      LOGMSG(LOG_ERROR, "unable to get hostname (%m)");
      return -1;
    }
    name = host;
  }
  ut_Free(setting);
  NetAddr found;
  if (net_HostNameToAddr(name.c_str(), NET_UDP, &found) != 0) {
    LOGMSG(LOG_ERROR, "unable to get ip address for %s", name.c_str());
    LOGMSG(LOG_ERROR, "-- check /etc/hosts file or NIS/DNS problems");
    return -1;
  }
  g_localAddr = found;
  g_haveLocal = true;
  *address = found;
  return 0;
}

void brk_CallerAddr(const SvcTransport* xprt, NetAddr* address) {
  net_GetCallerAddr(address, xprt);
  if (address->kind == NET_UDP && xprt->xp_kind == NET_TCP) address->kind = NET_TCP;
  if (address->kind == NET_IPX && xprt->xp_kind == NET_SPX) address->kind = NET_SPX;
}

std::string brk_CallerHostName(const NetAddr& address) {
  std::string name;
  if (address.kind == NET_UDP || address.kind == NET_TCP) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address.net, 4);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, dotted, sizeof dotted);
    name = dotted;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
      // The name counts only when it leads back to the caller's address.
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* res = nullptr;
      if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
        for (addrinfo* p = res; p; p = p->ai_next) {
          const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
          if (p->ai_family == AF_INET && std::memcmp(&sin->sin_addr, address.net, 4) == 0) {
            name = host;
            break;
          }
        }
        freeaddrinfo(res);
      }
    }
  } else if (address.kind == NET_IPX || address.kind == NET_SPX) {
    const char* text = net_AddrToText(address, 0);
    name = text ? text : "unknown";
  } else {
    name = "unknown";
  }
  if (name.size() > kHostNameMax) name.resize(kHostNameMax);
  return name;
}

bool brk_SameHost(const NetAddr& a, const NetAddr& b) {
  const bool ipA = a.kind == NET_UDP || a.kind == NET_TCP;
  const bool ipB = b.kind == NET_UDP || b.kind == NET_TCP;
  if (ipA && ipB) return std::memcmp(a.net, b.net, 4) == 0;
  const bool ipxA = a.kind == NET_IPX || a.kind == NET_SPX;
  const bool ipxB = b.kind == NET_IPX || b.kind == NET_SPX;
  if (ipxA && ipxB) return std::memcmp(a.net, b.net, 4) == 0 && std::memcmp(a.node, b.node, 6) == 0;
  return false;
}

void brk_RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace vtr
