// sap.cpp - the broker's SPX listener, SAP broadcasts and SAP reply thread (see sap.h).
//
// Every number of a SAP packet is big-endian and written byte by byte. The reply thread
// waits on its socket and on a wake-up event, so that a test can stop it; the broker itself
// never stops it (the thread ends with the process).
#include "broker/sap.h"

#include <arpa/inet.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "broker/callout.h"
#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "broker/transports.h"
#include "platform/os.h"
#include "platform/os_calls.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

constexpr const char* kSpxSection = "Protocol SPX";

// What the module keeps: one object for the program (the reply thread below has its own lock).
struct SapState {
  std::string name;        // the SAP host name
  uint16_t type = 0x321F;  // the SAP service type
  bool broadcastSetting = false;
  std::atomic<bool> broadcast{false};
  std::atomic<bool> served{false};
  std::atomic<bool> advertised{false};
  NetAddr spxAddr;  // the SPX listener's address, once bound
};

SapState g_state;

Mutex g_threadLock;  // the reply thread and its wake-up event
std::thread g_reply VTR_GUARDED_BY(g_threadLock);
int g_stopEvent VTR_GUARDED_BY(g_threadLock) = -1;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t SpxBrokerPort() {
  int32_t port = kDefaultBrokerPort;
  if (net_ConfigGet(NC_SPXBrokerPort, &port, NCF_INT, 4) != 0 || port <= 0 || port > 65535)
    port = kDefaultBrokerPort;
  return static_cast<uint16_t>(port);
}

// A rulebook key of [Protocol SPX]: the reader is shared, so it is read under its lock.
int32_t SapInterval() {
  int32_t interval = kSapIntervalDefault;
  std::lock_guard<std::mutex> hold(ConfigReaderLock());
  if (!ConfigReader() || ini_GetInt(ConfigReader(), kSpxSection, "SAPInterval", &interval) != 0)
    interval = kSapIntervalDefault;
  return interval < kSapIntervalMin ? kSapIntervalMin : interval;
}

bool ReplyServiceWanted() {
  std::lock_guard<std::mutex> hold(ConfigReaderLock());
  const char* value = nullptr;
  return ConfigReader() &&
         ini_GetString(ConfigReader(), kSpxSection, "SAPReplyService", &value) == 0 && value &&
         (value[0] == 'Y' || value[0] == 'y');
}

void ReplyLoop(int sock, int stopEvent) {
  g_state.broadcast.store(false);  // from now on queries are answered instead
  uint8_t packet[kSapPacketSize];
  SapBuildPacket(packet, g_state.name, g_state.type, g_state.spxAddr, kSapHopsUp);
  std::vector<uint8_t> buffer(kSapReceiveSize);
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    const int ready = os_Poll(p, stopEvent >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (p[1].revents & POLLIN)) break;
    NetAddr from;
    const long n = ready < 0 ? -1 : net_RecvFrom(sock, buffer.data(), buffer.size(), MSG_DONTWAIT, &from);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      LOGMSG(LOG_ERROR, "recvfrom() failed (%d)", net_LastError());
      LOGMSG(LOG_ERROR, "sapservice: exitting");
      if (g_state.broadcastSetting)
        g_state.broadcast.store(true);  // the periodic broadcasts resume
      break;
    }
    if (from.kind != NET_IPX) continue;  // only a true IPX sender is answered
    if (!SapIsQueryFor(buffer.data(), static_cast<size_t>(n), g_state.type)) continue;
    LOGMSG(LOG_DEBUG, "sending SAP reply to %s", SapAddressText(from));
    if (net_SendTo(from, sock, packet, sizeof packet) != static_cast<long>(sizeof packet))
      LOGMSG(LOG_ERROR, "sapservice: sendto() failed (%d)", net_LastError());
  }
  net_Close(sock);
}

// The reply socket: IPX datagram, broadcast allowed, SAP socket of this machine. -1 logged.
int OpenReplySocket() {
  int sock = -1;
  if (net_Socket(&sock, NET_IPX) != 0) {
    LOGMSG(LOG_ERROR, "unable to create IPX socket (%d)", net_LastError());
    return -1;
  }
  if (net_SetBroadcast(sock) != 0) {
    LOGMSG(LOG_ERROR, "unable to set broadcast option (%d)", net_LastError());
    net_Close(sock);
    return -1;
  }
  NetAddr local;
  net_AddrInit(&local, NET_IPX);
  local.port = htons(kSapSocketNumber);
  if (net_Bind(&sock, &local, 0) != 0) {
    LOGMSG(LOG_ERROR, "bind to SAP port failed (%d)", net_LastError());
    net_Close(sock);
    return -1;
  }
  return sock;
}

}  // namespace

void SapBuildPacket(uint8_t out[kSapPacketSize], const std::string& name, uint16_t type,
                    const NetAddr& spx, uint16_t hops) {
  std::memset(out, 0, kSapPacketSize);
  Put16(out, kSapGeneralResponse);
  Put16(out + 2, type);
  std::memcpy(out + 4, name.data(), std::min(name.size(), kSapServiceNameSize));
  std::memcpy(out + 52, spx.net, 4);
  std::memcpy(out + 56, spx.node, 6);
  std::memcpy(out + 62, &spx.port, 2);  // already in network order
  Put16(out + 64, hops);
}

bool SapIsQueryFor(const uint8_t* data, size_t length, uint16_t type) {
  if (!data || length < 4) return false;
  const uint16_t query = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const uint16_t asked = static_cast<uint16_t>(data[2] << 8 | data[3]);
  return query == kSapGeneralQuery && (asked == type || asked == kSapAllTypes);
}

void SapHostName() {
  char* configured = nullptr;
  net_ConfigGet(NC_SAPServiceName, &configured, NCF_ALLOC, 0);
  int32_t broadcast = 0, type = 0x321F;
  net_ConfigGet(NC_SAPBroadcast, &broadcast, NCF_INT, 4);
  net_ConfigGet(NC_SAPServiceType, &type, NCF_INT, 4);
  g_state.broadcastSetting = broadcast != 0;
  g_state.broadcast.store(g_state.broadcastSetting);
  g_state.type = static_cast<uint16_t>(type);
  std::string name;
  if (configured && *configured) {
    name = configured;
  } else {
    char host[HOST_NAME_MAX + 1];
    if (::gethostname(host, sizeof host) != 0) {
      LOGMSG(LOG_ERROR, "unable to determine my hostname for SAP service");
      name = "UNKNOWN";
    } else {
      host[sizeof host - 1] = '\0';
      name.assign(host, strnlen(host, kSapHostNameMax));
      name = name.substr(0, name.find('.'));
    }
  }
  ut_Free(configured);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  g_state.name = name;
}

int SpxListen(uint16_t* port) {
  char* text = nullptr;
  net_ConfigGet(NC_IPXAddress, &text, NCF_ALLOC, 0);
  NetAddr address;
  net_ParseIpxAddr(text ? text : "0", &address);
  ut_Free(text);
  const uint16_t wanted = SpxBrokerPort();
  address.kind = NET_SPX;
  address.port = htons(wanted);
  SvcTransport* xprt = brk_ServeStream(&address, brk_svcspx_create);
  if (!xprt) return -1;
  LOGMSG(LOG_DEBUG, "bound SPX protocol to %s", net_AddrToText(address, 1));
  if (ntohs(address.port) != wanted) {
    // The emulation gave a dynamic socket: another process holds the well-known address
    // on this node (the bound address carries the node, which a holder of it shares).
    NetAddr held = address;
    held.port = htons(wanted);
    if (!g_state.broadcastSetting) {
      LOGMSG(LOG_ERROR,
             "unable to use socket 0x%04X for the SPX protocol: %s is held by another "
             "process on node %02X%02X%02X%02X%02X%02X",
             wanted, net_AddrToText(held, 1), held.node[0], held.node[1], held.node[2],
             held.node[3], held.node[4], held.node[5]);
      xprt->xp_ops->xp_destroy(xprt);
      return -1;
    }
    LOGMSG(LOG_WARNING,
           "SPX address %s is held by another process on node %02X%02X%02X%02X%02X%02X; "
           "serving SPX on socket 0x%04X, which clients find only through SAP",
           net_AddrToText(held, 1), held.node[0], held.node[1], held.node[2], held.node[3],
           held.node[4], held.node[5], ntohs(address.port));
  }
  g_state.spxAddr = address;  // before the timer exists: monitor 1 reads it
  if (g_state.broadcastSetting &&
      CalloutInstall(&SapBroadcastCallout, SapInterval(), nullptr) < 0) {
    xprt->xp_ops->xp_destroy(xprt);
    g_state.spxAddr = NetAddr{};
    return -1;
  }
  g_state.served.store(true);
  if (port) *port = ntohs(address.port);
  return 0;
}

int SapBroadcast(int goingDown) {
  if (!g_state.served.load() || !g_state.broadcast.load()) return 0;
  uint8_t packet[kSapPacketSize];
  SapBuildPacket(packet, g_state.name, g_state.type, g_state.spxAddr,
                 goingDown ? kSapHopsDown : kSapHopsUp);
  NetAddr everyone;
  net_AddrInit(&everyone, NET_IPX);
  std::memset(everyone.node, 0xFF, sizeof everyone.node);
  everyone.port = htons(kSapSocketNumber);
  if (net_SendTo(everyone, -1, packet, sizeof packet) != static_cast<long>(sizeof packet)) {
    if (g_state.broadcast.exchange(false)) {  // another thread may have failed at the same time
      LOGMSG(LOG_ERROR, "SAP packet broadcast failed.");
      LOGMSG(LOG_ERROR, "No further broadcasting will be attempted.");
    }
    return -1;
  }
  if (!g_state.advertised.exchange(true))
    LOGMSG(LOG_DEBUG, "started advertising SAP service %s, type 0x%04X", g_state.name.c_str(),
           static_cast<unsigned>(g_state.type));
  return 0;
}

int SapBroadcastCallout(void*) {
  return SapBroadcast(0);
}

int StartSapReplyService() {
  if (!g_state.served.load() || !g_state.broadcast.load() || !ReplyServiceWanted()) return 0;
  LOGMSG(LOG_DEBUG, "started SAP reply service");
  const int sock = OpenReplySocket();
  if (sock < 0) return 0;
  MutexLock hold(g_threadLock);
  if (g_stopEvent < 0) g_stopEvent = os_WakeEventCreate();
  try {
    g_reply = std::thread(ReplyLoop, sock, g_stopEvent);
  } catch (const std::exception&) {
    LOGMSG(LOG_ERROR, "unable to start the SAP reply thread");
    net_Close(sock);
  }
  return 0;
}

const char* SapAddressText(const NetAddr& a) {
  thread_local char text[32];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X", a.net[0], a.net[1],
                a.net[2], a.net[3], a.node[0], a.node[1], a.node[2], a.node[3], a.node[4],
                a.node[5]);
  return text;
}

std::string SapServiceName() {
  return g_state.name;
}

bool SapBroadcasting() {
  return g_state.broadcast.load();
}

NetAddr SapSpxAddress() {
  return g_state.spxAddr;
}

void SapReset() {
  MutexLock hold(g_threadLock);
  if (g_reply.joinable()) {
    os_WakeEventSignal(g_stopEvent);
    g_reply.join();
    os_WakeEventDrain(g_stopEvent);
  }
  g_state.name.clear();
  g_state.type = 0x321F;
  g_state.broadcastSetting = false;
  g_state.broadcast.store(false);
  g_state.served.store(false);
  g_state.advertised.store(false);
  g_state.spxAddr = NetAddr{};
}

}  // namespace vtr
