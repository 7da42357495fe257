// transports.cpp - the broker's UDP and TCP listeners, its own stream transport (TCP, SPX) that
// aborts a failed client's connections (the runtime's stream transport, stream_io.h, with the
// broker's policy), the host address and the caller's name (see transports.h).
#include "broker/transports.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "broker/agents.h"
#include "broker/broker_dispatch.h"
#include "broker/workers.h"
#include "platform/peer_uid.h"
#include "rpc/clnt_internal.h"
#include "rpc/stream_io.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/netconfig.h"

namespace vtr {

namespace {

// What the module keeps: one object for the program.
struct TransportState {
  uint16_t tcpPort = 0;  // the listeners' ports, once bound
  uint16_t udpPort = 0;
  bool haveLocal = false;  // the host address, resolved once (under LocalIpAddr's lock)
  NetAddr localAddr;
};

TransportState g_state;

// A stream peer is gone: the broker connections that came over it end, and once no peer
// has gone for kTrimAfterMs (a burst of closes has settled), the memory their buffers held
// goes back to the system; the allocator would keep it for the heap otherwise. Main thread.
constexpr int64_t kTrimAfterMs = 1000;
bool g_trimDue = false;
int64_t g_lastPeerGoneMs = 0;

void TrimWhenSettled() {
  const int64_t settled = g_lastPeerGoneMs + kTrimAfterMs;
  if (clnt_NowMs() < settled) {
    wrk_PostAt(settled, TrimWhenSettled);
    return;
  }
  g_trimDue = false;
  ::malloc_trim(0);
  LOGMSG(LOG_DEBUG, "memory of closed peers returned (%d transports open)", svc_TransportCount());
}

void PeerGone(int sock, uint64_t serial) {
  AbortConnectionsLater(sock, serial);
  g_lastPeerGoneMs = clnt_NowMs();
  if (g_trimDue) return;
  g_trimDue = true;
  wrk_PostAt(g_lastPeerGoneMs + kTrimAfterMs, TrimWhenSettled);
}

// The runtime's stream connection with the broker's time-out, text and keep-alive; when the
// client is gone, every broker connection that came over its transport ends. The broker's
// calls and replies are small: a peer costs the stream's own buffers (SendSize plus
// ReceiveSize, 8 KB by default) and no large transfer area, so idle peers by the thousand
// stay cheap and what they held goes back when they close.
constexpr SvcStreamPolicy kBrokerStream = {
    kBrokerStreamStallMs,
    kBrokerStreamStallMs,
    "client stalled in the middle of a call, closed",
    nullptr,
    true,
    PeerGone,
    0,
    true,  // a connect request carries the client's password
};

uint16_t BrokerPortSetting() {
  int32_t port = kDefaultBrokerPort;
  if (net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4) != 0 || port <= 0 || port > 65535)
    port = kDefaultBrokerPort;
  return static_cast<uint16_t>(port);
}

}  // namespace

SvcTransport* brk_svctcp_create(int sock, int64_t sendSize, int64_t receiveSize) {
  return svcstream_CreateListener(sock, sendSize, receiveSize, &kBrokerStream);
}

SvcTransport* brk_svcspx_create(int sock, int64_t sendSize, int64_t receiveSize) {
  return svcstream_CreateSpxListener(sock, sendSize, receiveSize, &kBrokerStream);
}

SvcTransport* UdpListen() {
  NetAddr address;
  if (svc_ListenAddress(NET_UDP, &address) != 0) return nullptr;
  const uint16_t wanted = BrokerPortSetting();
  address.port = htons(wanted);
  int sock = -1;
  SvcTransport* xprt =
      svc_CreateListener(&address, &sock, VTR_PROGRAM, BROKER_VERSION, broker_Dispatch);
  if (xprt) LOGMSG(LOG_DEBUG, "bound UDP protocol to %s", net_AddrToText(address, 1));
  if (!xprt || ntohs(address.port) != wanted) {
    LOGMSG(LOG_ERROR, "unable to use port %u for the UDP protocol", wanted);
    LOGMSG(LOG_ERROR, "-- there may be another request broker running");
    if (xprt) xprt->xp_ops->xp_destroy(xprt);
    return nullptr;
  }
  g_state.udpPort = wanted;
  return xprt;
}

SvcTransport* brk_ServeStream(NetAddr* address, SvcTransport* (*create)(int sock, int64_t sendSize,
                                                                        int64_t receiveSize)) {
  int sock = -1;
  if (net_Bind(&sock, address, SVC_LISTEN_BACKLOG) != 0) {
    LOGMSG(LOG_ERROR, "unable to create listener (%m)");
    return nullptr;
  }
  int32_t sendSize = 0, receiveSize = 0;
  net_ConfigGet(NC_SendSize, &sendSize, NCF_INT, 4);
  net_ConfigGet(NC_ReceiveSize, &receiveSize, NCF_INT, 4);
  SvcTransport* xprt = create(sock, sendSize, receiveSize);
  if (!xprt) {
    net_Close(sock);
    return nullptr;
  }
  if (!svc_register(xprt, VTR_PROGRAM, BROKER_VERSION, broker_Dispatch, 0)) {
    LOGMSG(LOG_ERROR, "unable to register transport layer");
    xprt->xp_ops->xp_destroy(xprt);
    return nullptr;
  }
  return xprt;
}

SvcTransport* TcpListen() {
  NetAddr address;
  if (svc_ListenAddress(NET_TCP, &address) != 0) return nullptr;
  SvcTransport* xprt = brk_ServeStream(&address, brk_svctcp_create);
  if (!xprt) return nullptr;
  LOGMSG(LOG_DEBUG, "bound TCP protocol to %s", net_AddrToText(address, 1));
  g_state.tcpPort = xprt->xp_port;
  return xprt;
}

uint16_t brk_TcpPort() {
  return g_state.tcpPort;
}

uint16_t brk_UdpPort() {
  return g_state.udpPort;
}

void brk_ResetTransports() {
  g_state = TransportState{};
}

int LocalIpAddr(NetAddr* address) {
  // Workers ask for it too; it is resolved once and kept.
  static Mutex lock;
  MutexLock hold(lock);
  if (g_state.haveLocal) {
    *address = g_state.localAddr;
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
  g_state.localAddr = found;
  g_state.haveLocal = true;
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
    // The HostFile reader is process-wide and connects run on several threads.
    static Mutex hostFileLock;
    MutexLock hold(hostFileLock);
    char text[kHostNameMax + 1];
    name = net_AddrToHostName(address, text, sizeof text) == 0 ? text : "unknown";
  } else {
    name = "unknown";
  }
  if (name.size() > kHostNameMax) name.resize(kHostNameMax);
  return name;
}

bool brk_LocalCallerUser(const SvcTransport* xprt, std::string* user) {
  user->clear();
  NetAddr caller;
  brk_CallerAddr(xprt, &caller);
  if ((caller.kind != NET_UDP && caller.kind != NET_TCP) || !net_IsLocalAddress(caller))
    return false;
  sockaddr_in peer{};
  std::memcpy(&peer, &xprt->xp_raddr, sizeof peer);
  uid_t uid = 0;
  const int protocol = caller.kind == NET_TCP ? IPPROTO_TCP : IPPROTO_UDP;
  if (plat_SocketPeerUid(protocol, xprt->xp_sock, peer, &uid) != 0) {
    LOGMSG(LOG_WARNING, "the user of a caller on this host cannot be found");
    return true;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    *user = found->pw_name;
  else
    *user = std::to_string(uid);  // a uid without a name matches no user entry
  return true;
}

bool brk_LocalStreamCallerUid(const SvcTransport* xprt, uid_t* uid) {
  NetAddr caller;
  brk_CallerAddr(xprt, &caller);
  if (caller.kind != NET_TCP || !net_IsLocalAddress(caller)) return false;
  return plat_StreamPeerUid(xprt->xp_sock, uid) == 0;
}

BrokerCall brk_CallOf(const SvcRequest* svcrq) {
  BrokerCall call;
  SvcTransport* xprt = svcrq ? svcrq->rq_xprt : nullptr;
  if (!xprt) return call;
  brk_CallerAddr(xprt, &call.caller);
  call.socket = xprt->xp_sock;
  call.serial = xprt->xp_serial;
  return call;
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


}  // namespace vtr
