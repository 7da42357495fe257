// netaddr.cpp - address conversions, the socket layer and network error texts (prefix net_).
//
// The error numbers that the client texts print are WinSock's; errno values are mapped by one
// table and passed through when they have no WinSock number. The port range and the
// reserved-port cursor are process-wide and used from the server loop's thread only.
#include "rpc/netaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/os_calls.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// The three lookups below scan the rows from the top and stop at the first match, so an errno or a
// code entered twice would leave the later row unused for that lookup.
struct ErrMap {
  int errnum;
  int code;
  const char* text;
};

// WinSock numbers in their order, with the errno that stands for each on Linux.
constexpr ErrMap kErrTable[] = {
    {EINTR, WSAEINTR, "Interrupted system call"},
    {EBADF, WSAEBADF, "Bad file number"},
    {EACCES, WSAEACCES, "Permission denied"},
    {EFAULT, WSAEFAULT, "Bad address"},
    {EINVAL, WSAEINVAL, "Invalid argument"},
    {EMFILE, WSAEMFILE, "Too many open files"},
    {EWOULDBLOCK, WSAEWOULDBLOCK, "Operation would block"},
    {EINPROGRESS, WSAEINPROGRESS, "Operation now in progress"},
    {EALREADY, WSAEALREADY, "Operation already in progress"},
    {ENOTSOCK, WSAENOTSOCK, "Socket operation on non-socket"},
    {EDESTADDRREQ, WSAEDESTADDRREQ, "Destination address required"},
    {EMSGSIZE, WSAEMSGSIZE, "Message too long"},
    {EPROTOTYPE, WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {ENOPROTOOPT, WSAENOPROTOOPT, "Bad protocol option"},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT, "Protocol not supported"},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {EOPNOTSUPP, WSAEOPNOTSUPP, "Operation not supported on socket"},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT, "Protocol family not supported"},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {EADDRINUSE, WSAEADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL, "Can't assign requested address"},
    {ENETDOWN, WSAENETDOWN, "Network is down"},
    {ENETUNREACH, WSAENETUNREACH, "Network is unreachable"},
    {ENETRESET, WSAENETRESET, "Network dropped connection or reset"},
    {ECONNABORTED, WSAECONNABORTED, "Software caused connection abort"},
    {ECONNRESET, WSAECONNRESET, "Connection reset by peer"},
    {ENOBUFS, WSAENOBUFS, "No buffer space available"},
    {EISCONN, WSAEISCONN, "Socket is already connected"},
    {ENOTCONN, WSAENOTCONN, "Socket is not connected"},
    {ESHUTDOWN, WSAESHUTDOWN, "Can't send after socket shutdown"},
    {ETOOMANYREFS, WSAETOOMANYREFS, "Too many references: can't splice"},
    {ETIMEDOUT, WSAETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, WSAECONNREFUSED, "Connection refused"},
    {ELOOP, WSAELOOP, "Too many levels of symbolic links"},
    {ENAMETOOLONG, WSAENAMETOOLONG, "File name too long"},
    {EHOSTDOWN, WSAEHOSTDOWN, "Host is down"},
    {EHOSTUNREACH, WSAEHOSTUNREACH, "Host is unreachable"},
};

// Reserved ports of bindresvport.
constexpr int kResvLow = 600;
constexpr int kResvHigh = 1023;
constexpr int kResvCount = kResvHigh - kResvLow + 1;  // 424

// State of net_BindRange between calls. valid and count are worked out once, when checked is
// false; last is the port tried most recently, from which the next search goes on.
struct PortRange {
  bool checked = false;
  bool valid = false;
  int32_t last = 0;
  int32_t count = 0;
};
PortRange g_range;
// -1 means no start port has been chosen yet; bindresvport picks one on its first call and after
// net_ResetPortRange.
int g_resvNext = -1;
// The errno that the next net_Listen reports; 0 lets it call the real listen.
int g_failListen = 0;

// Shared by every form that net_AddrToText writes, so two calls within one print statement would
// show the same text twice. Host names longer than 127 characters are cut to fit.
char g_textBuf[128];

}  // namespace

// --- errors -------------------------------------------------------------------------------

int net_ErrnoToCode(int errnum) {
  // On Linux both names have the same value; the line matters on a platform where they differ,
  // since the table lists EWOULDBLOCK alone.
  if (errnum == EAGAIN) errnum = EWOULDBLOCK;
  for (const ErrMap& e : kErrTable)
    if (e.errnum == errnum) return e.code;
  // The WinSock numbers start at 10004, far above Linux errno values, so a passed-through value
  // such as ENOENT (2) cannot be mistaken for one.
  return errnum;
}

// Going back, 10048 gives EADDRINUSE, a plain errno such as 2 gives itself, and a number outside
// both sets, such as 10099, gives 0.
int net_CodeToErrno(int code) {
  for (const ErrMap& e : kErrTable)
    if (e.code == code) return e.errnum;
  return code > 0 && code < 4096 ? code : 0;
}

// Must run before another library call can change errno; net_Close preserves errno so that cleanup
// may come first.
int net_LastError() {
  return net_ErrnoToCode(errno);
}

// The table is searched by WinSock number, not by errno, so an errno value takes its text from the
// C library instead.
const char* net_StrError(int code) {
  for (const ErrMap& e : kErrTable)
    if (e.code == code) return e.text;
  if (code >= 0 && code < 4096) {
    // strerrordesc_np is a glibc function that answers null for a number it does not know; such a
    // number falls through to the formatted text.
    if (const char* t = strerrordesc_np(code)) return t;
  }
  // The next unknown code overwrites this text. The longest result is "Error " with ten digits, 17
  // bytes with the terminator; a negative code prints as its unsigned value, so -1 shows
  // 4294967295.
  static char buf[32];
  std::snprintf(buf, sizeof buf, "Error %u", static_cast<unsigned>(code));
  return buf;
}

// --- addresses ----------------------------------------------------------------------------

void net_AddrInit(NetAddr* address, int32_t kind) {
  *address = NetAddr{};
  address->kind = kind;
}

// The bytes are copied as they stand, so the result needs ntohl before any arithmetic or range
// comparison.
uint32_t net_AddrIp(const NetAddr& address) {
  uint32_t ip;
  std::memcpy(&ip, address.net, 4);
  return ip;
}

void net_AddrSetIp(NetAddr* address, uint32_t ipNetOrder, uint16_t portNetOrder) {
  std::memcpy(address->net, &ipNetOrder, 4);
  // The node is cleared so that no IPX bytes stay behind in an IP record. The kind is left alone
  // and has to be set beforehand, as net_AddrInit does.
  std::memset(address->node, 0, sizeof address->node);
  address->port = portNetOrder;
}

socklen_t net_SockaddrLen(int32_t kind) {
  switch (kind) {
    case NET_UDP:
    case NET_TCP:
      return sizeof(sockaddr_in);
    case NET_IPX:
    case NET_SPX:
      return sizeof(SockaddrIpx);
    default:
      return 0;
  }
}

// Port and address are in network order on both sides, so nothing is swapped here. len may be null
// when the caller knows the size from the kind, as net_ConnectSpx does.
int net_AddrToSockaddr(const NetAddr& address, sockaddr_storage* sa, socklen_t* len) {
  std::memset(sa, 0, sizeof *sa);
  switch (address.kind) {
    case NET_UDP:
    case NET_TCP: {
      auto* in = reinterpret_cast<sockaddr_in*>(sa);
      in->sin_family = AF_INET;
      in->sin_port = address.port;
      std::memcpy(&in->sin_addr, address.net, 4);
      if (len) *len = sizeof(sockaddr_in);
      return 0;
    }
    case NET_IPX:
    case NET_SPX: {
      SockaddrIpx ipx{};
      ipx.family = NET_AF_IPX;
      std::memcpy(ipx.net, address.net, 4);
      std::memcpy(ipx.node, address.node, 6);
      ipx.socket = address.port;
      std::memcpy(sa, &ipx, sizeof ipx);
      if (len) *len = sizeof ipx;
      return 0;
    }
    default:
      return -1;
  }
}

// The record is reset before anything is checked, so a failed conversion leaves an empty address
// of the requested kind rather than the previous contents.
int net_SockaddrToAddr(const sockaddr* sa, socklen_t len, int32_t kind, NetAddr* address) {
  net_AddrInit(address, kind);
  // The length must cover the family field before that field may be read; each branch below then
  // checks for its full structure.
  if (!sa || len < static_cast<socklen_t>(sizeof(sa->sa_family))) return -1;
  if ((kind == NET_UDP || kind == NET_TCP) && sa->sa_family == AF_INET &&
      len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    // Copying into a local structure avoids depending on the alignment of the caller's buffer.
    sockaddr_in in;
    std::memcpy(&in, sa, sizeof in);
    net_AddrSetIp(address, in.sin_addr.s_addr, in.sin_port);
    return 0;
  }
  if ((kind == NET_IPX || kind == NET_SPX) && sa->sa_family == NET_AF_IPX &&
      len >= static_cast<socklen_t>(sizeof(SockaddrIpx))) {
    SockaddrIpx ipx;
    std::memcpy(&ipx, sa, sizeof ipx);
    std::memcpy(address->net, ipx.net, 4);
    std::memcpy(address->node, ipx.node, 6);
    address->port = ipx.socket;
    return 0;
  }
  return -1;
}

bool net_IsLocalAddress(const NetAddr& address) {
  if (address.kind != NET_UDP && address.kind != NET_TCP) return false;
  uint32_t ip = net_AddrIp(address);
  if ((ntohl(ip) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* p = list; p && !found; p = p->ifa_next) {
    // getifaddrs gives a null ifa_addr for an interface without an address, so this test must come
    // before the family is read.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in in;
    std::memcpy(&in, p->ifa_addr, sizeof in);
    found = in.sin_addr.s_addr == ip;
  }
  freeifaddrs(list);
  return found;
}

// One part of a dotted address: decimal, octal after a leading 0, hex after "0x". The value
// is kept below 2^33 while reading so that no part can overflow.
static bool ParseInetPart(const char*& p, uint64_t* value) {
  // A leading 0 is consumed as the octal prefix and needs no digit after it, so "0" alone reads as
  // 0. "010" gives 8, and "08" fails because 8 is not an octal digit.
  uint64_t v = 0;
  int base = 10;
  if (*p == '0') {
    base = 8;
    ++p;
    if (*p == 'x' || *p == 'X') {
      base = 16;
      ++p;
      // Without this check "0x" with no digits would pass as the value 0.
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  for (;; ++p) {
    int c = static_cast<unsigned char>(*p);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // Just the digits 8 and 9 in an octal part can get here with d too large, because letters are
    // accepted in base 16 alone.
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: too large for any part
  }
  *value = v;
  return true;
}

int net_InetAton(const char* text, in_addr* out) {
  if (!text) return 0;
  uint64_t parts[4];
  int n = 0;
  const char* p = text;
  for (;;) {
    // Reached again after each '.', so a fifth part is refused before it could be written past the
    // array: "1.2.3.4.5" and "1.2.3.4." both fail here.
    if (n == 4) return 0;
    if (!ParseInetPart(p, &parts[n])) return 0;
    ++n;
    if (*p == '.') {
      ++p;
      continue;
    }
    break;
  }
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return 0;
  uint64_t addr = 0;
  switch (n) {
    case 1:
      if (parts[0] > 0xFFFFFFFFull) return 0;
      addr = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return 0;
      addr = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return 0;
      addr = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return 0;
      addr = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
      break;
  }
  // out may be null when the caller just wants the text checked.
  if (out) out->s_addr = htonl(static_cast<uint32_t>(addr));
  return 1;
}

uint32_t net_InetAddr(const char* text) {
  in_addr a;
  return net_InetAton(text, &a) ? a.s_addr : 0xFFFFFFFFu;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects the bytes on each side of the '.' and aligns them at the end, when their counts are
// known. "01:02.0A0B" gives network 00 00 01 02 and node 00 00 00 00 0A 0B. Null text returns null
// with the record cleared.
const char* net_ParseIpxAddr(const char* text, NetAddr* address) {
  net_AddrInit(address, NET_IPX);
  if (!text) return text;
  uint8_t first[6], second[6];
  int nFirst = 0, nSecond = 0;
  bool dot = false;
  const char* p = text;
  // Ten bytes are a full network and node, 4 + 6. The checks on 6 inside the loop are still
  // needed, because a short network part would otherwise let the node part overrun its array.
  while (nFirst + nSecond < 10) {
    if (*p == '.' && !dot) {
      if (nFirst > 4) break;  // more than a network's bytes before the '.'
      dot = true;
      ++p;
      continue;
    }
    int hi = HexDigit(p[0]);
    // The second digit is read just when the first is valid, so the scan cannot step over the
    // terminating zero. A lone last digit is not consumed.
    int lo = hi < 0 ? -1 : HexDigit(p[1]);
    if (lo < 0) break;
    uint8_t byte = static_cast<uint8_t>(hi << 4 | lo);
    if (!dot) {
      if (nFirst == 6) break;
      first[nFirst++] = byte;
    } else {
      if (nSecond == 6) break;
      second[nSecond++] = byte;
    }
    p += 2;
    if (*p == ':') ++p;
  }
  if (dot) {
    // The check at the '.' keeps nFirst at 4 or less, so this offset cannot fall in front of the
    // array.
    std::memcpy(address->net + 4 - nFirst, first, nFirst);
    std::memcpy(address->node + 6 - nSecond, second, nSecond);
  } else {
    // Six bytes followed by a '.' also end here: the '.' stops the reading without being taken as
    // a separator, and the bytes count as the node.
    std::memcpy(address->node + 6 - nFirst, first, nFirst);
  }
  return p;
}

// Numeric text is tried first, so a dotted address needs no resolver query. The port comes back as
// 0 in the IP case and is the caller's to fill in.
int net_HostNameToAddr(const char* name, int32_t kind, NetAddr* address) {
  net_AddrInit(address, kind);
  if (!name) return -1;
  if (kind == NET_UDP || kind == NET_TCP) {
    in_addr a;
    if (net_InetAton(name, &a)) {
      net_AddrSetIp(address, a.s_addr, 0);
      return 0;
    }
    addrinfo hints{};
    // Restricting the query to IPv4 is what makes the copy into a sockaddr_in below correct. The
    // first result is used and the rest are ignored.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return -1;
    sockaddr_in in;
    std::memcpy(&in, res->ai_addr, sizeof in);
    freeaddrinfo(res);
    net_AddrSetIp(address, in.sin_addr.s_addr, 0);
    return 0;
  }
  if (kind == NET_IPX || kind == NET_SPX) {
    if (net_HostFileOpen() != 0) return -1;
    std::string wanted = name;
    int rc = net_HostFileLookup(1, address, &wanted);
    net_HostFileClose();
    // The lookup receives the whole record to write to, so the kind is set again afterwards; the
    // caller gets the kind it asked for, whether or not a name was found.
    address->kind = kind;
    return rc;
  }
  return -1;
}

// Cuts the text to size - 1 characters and terminates it: "hello" into 4 bytes becomes "hel". A
// size of 0 writes nothing.
static void CopyName(const char* text, char* buffer, size_t size) {
  if (!size) return;
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Falls back to a numeric form when no name is found and still returns 0, so success does not
// prove that the text is a name. The IP case may wait on the resolver.
int net_AddrToHostName(const NetAddr& address, char* buffer, size_t size) {
  if (!buffer || !size) return -1;
  if (address.kind == NET_UDP || address.kind == NET_TCP) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address.net, 4);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name an error, which leads to the dotted form in the other
    // branch.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
      CopyName(host, buffer, size);
    } else {
      char dotted[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &in.sin_addr, dotted, sizeof dotted);
      CopyName(dotted, buffer, size);
    }
    return 0;
  }
  if (address.kind == NET_IPX || address.kind == NET_SPX) {
    std::string name;
    // The lookup takes a pointer it may write through, so it gets a copy of the const argument.
    NetAddr a = address;
    if (net_HostFileOpen() == 0 && net_HostFileLookup(0, &a, &name) == 0) {
      net_HostFileClose();
      CopyName(name.c_str(), buffer, size);
      return 0;
    }
    net_HostFileClose();
    char node[16];
    std::snprintf(node, sizeof node, "%02X%02X%02X%02X%02X%02X", address.node[0], address.node[1],
                  address.node[2], address.node[3], address.node[4], address.node[5]);
    CopyName(node, buffer, size);
    return 0;
  }
  return -1;
}

// The flag 0 path may query the resolver or the HostFile; the numeric forms are built from the
// record alone, without the port being dropped.
const char* net_AddrToText(const NetAddr& address, int flag) {
  const bool ip = address.kind == NET_UDP || address.kind == NET_TCP;
  const bool ipx = address.kind == NET_IPX || address.kind == NET_SPX;
  if (flag == 0) {
    if ((!ip && !ipx) || net_AddrToHostName(address, g_textBuf, sizeof g_textBuf) != 0)
      return "unknown";
    return g_textBuf;
  }
  if (ip) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address.net, dotted, sizeof dotted);
    std::snprintf(g_textBuf, sizeof g_textBuf, "%s.%u", dotted,
                  static_cast<unsigned>(ntohs(address.port)));
    return g_textBuf;
  }
  if (ipx) {
    uint32_t net;
    std::memcpy(&net, address.net, 4);
    const uint8_t* n = address.node;
    // ntohl and ntohs make the hex digits appear in the order the bytes are stored: network 00 00
    // 00 01 prints as 00000001. The whole text takes 26 characters.
    std::snprintf(g_textBuf, sizeof g_textBuf, "%08" PRIX32 ".%02X%02X%02X%02X%02X%02X.%04X",
                  ntohl(net), n[0], n[1], n[2], n[3], n[4], n[5],
                  static_cast<unsigned>(ntohs(address.port)));
    return g_textBuf;
  }
  return "unknown";
}

// --- sockets ------------------------------------------------------------------------------

int net_Socket(int* sock, int32_t kind) {
  *sock = -1;
  int fd;
  switch (kind) {
    case NET_UDP:
      fd = os_Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
      break;
    case NET_TCP:
      fd = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      break;
    case NET_IPX:
      fd = ipx_socket(IPX_PROTO_IPX);
      break;
    case NET_SPX:
      fd = ipx_socket(IPX_PROTO_SPXII);
      break;
    default:
      // No system call has failed at this point, so errno must be set by hand to keep the promise
      // that -1 comes with a reason.
      errno = EINVAL;
      return -1;
  }
  if (fd < 0) return -1;
  *sock = fd;
  return 0;
}

// Restores errno so that an error path can close its socket and still report the first failure;
// net_Bind and net_SendTo depend on this. A negative descriptor is ignored.
void net_Close(int sock) {
  if (sock >= 0) {
    int saved = errno;
    ipx_close(sock);
    errno = saved;
  }
}

int net_Listen(int sock, int backlog) {
  // The stored error is cleared before returning, so it fails one call and the next one reaches
  // the system again.
  if (g_failListen) {
    errno = g_failListen;
    g_failListen = 0;
    return -1;
  }
  return os_Listen(sock, backlog);
}

void net_FailNextListen(int errnum) {
  g_failListen = errnum;
}

void net_ResetPortRange() {
  g_range = PortRange{};
  g_resvNext = -1;
}

// The cursor starts at the high end, so the first try wraps to the low one. With a range of 5000
// to 5002, successive successful calls bind 5000, 5001, 5002 and then 5000 again, and one call
// makes at most three tries.
int net_BindRange(int sock, sockaddr* sa, socklen_t len) {
  const int32_t low = g_netRuntime.portLow;
  const int32_t high = g_netRuntime.portHigh;
  // A low port of 0 turns the range off, and the address is bound exactly as given.
  if (low == 0) return os_Bind(sock, sa, len);
  if (!g_range.checked) {
    g_range.checked = true;
    // Judged once: a bad range makes later calls fail with EINVAL too, until net_ResetPortRange
    // clears the result.
    g_range.valid = low >= 0 && low <= 65535 && high >= 0 && high <= 65535 && high >= low;
    g_range.last = high;
    g_range.count = high - low + 1;
  }
  if (!g_range.valid || sa->sa_family != AF_INET) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in in;
  std::memcpy(&in, sa, sizeof in);
  for (int32_t tries = 0; tries < g_range.count; ++tries) {
    int32_t port = g_range.last >= high ? low : g_range.last + 1;
    // The cursor moves before the bind, so a port that fails is passed over and the next call
    // starts behind it.
    g_range.last = port;
    in.sin_port = htons(static_cast<uint16_t>(port));
    if (os_Bind(sock, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
      // The caller's address receives the port just on success; after a failure it is unchanged.
      std::memcpy(sa, &in, sizeof in);
      return 0;
    }
    // A busy port is the one reason to try the next; any other error goes straight to the caller
    // with its errno.
    if (errno != EADDRINUSE) return -1;
  }
  errno = EADDRINUSE;
  return -1;
}

// Keeps the address in sa and replaces its port on each try. With a null sa a local wildcard
// address is used, and the caller has to ask the socket for the port it got.
int bindresvport(int sock, sockaddr_in* sa) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!sa) sa = &local;
  if (sa->sin_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  // Starting from the process id spreads processes over the range, so they are less likely to try
  // the same ports. Process 1000 starts at 600 + 1000 % 424 = 752.
  if (g_resvNext < 0) g_resvNext = kResvLow + static_cast<int>(getpid() % kResvCount);
  int rc = -1;
  for (int tries = 0; tries < kResvCount; ++tries) {
    sa->sin_port = htons(static_cast<uint16_t>(g_resvNext));
    g_resvNext = g_resvNext >= kResvHigh ? kResvLow : g_resvNext + 1;
    rc = os_Bind(sock, reinterpret_cast<sockaddr*>(sa), sizeof *sa);
    if (rc == 0) return 0;
    if (errno == EACCES || errno == EPERM) break;  // no privilege: no port of the range binds
    if (errno != EADDRINUSE) break;
  }
  // Removes the last port tried, so that a failed call does not leave a port that looks bound.
  // errno still holds the error of the last bind.
  sa->sin_port = 0;
  return rc;
}

// The kind tells the address family, not the socket type: a TCP socket is reported as NET_UDP and
// an SPX socket as NET_IPX. Another family returns 0 with the kind left at NET_NONE.
int net_GetLocalAddrOfSocket(int sock, NetAddr* address) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  net_AddrInit(address, NET_NONE);
  if (ipx_protocol(sock) != 0) {
    SockaddrIpx ipx;
    if (ipx_getsockname(sock, &ipx) != 0) return -1;
    return net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ipx), sizeof ipx, NET_IPX, address);
  }
  if (os_GetSockName(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET)
    return net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_UDP, address);
  if (ss.ss_family == NET_AF_IPX)
    return net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_IPX, address);
  return 0;
}

int net_Bind(int* sock, NetAddr* address, int backlog) {
  bool created = false;
  if (*sock < 0) {
    if (net_Socket(sock, address->kind) != 0) return -1;
    created = true;
  }
  // Closes just a socket that this call created; one passed in by the caller stays open and
  // remains the caller's to close.
  auto fail = [&]() {
    if (created) {
      net_Close(*sock);
      *sock = -1;
    }
    return -1;
  };
  sockaddr_storage ss;
  socklen_t len = 0;
  if (net_AddrToSockaddr(*address, &ss, &len) != 0) {
    errno = EAFNOSUPPORT;
    return fail();
  }
  const int32_t kind = address->kind;
  if (kind == NET_IPX || kind == NET_SPX) {
    SockaddrIpx ipx;
    std::memcpy(&ipx, &ss, sizeof ipx);
    SockaddrIpx bound;
    if (ipx_bind(*sock, ipx) != 0) return fail();
    // A backlog on a datagram kind is ignored here, as it is for UDP below.
    if (backlog != 0 && kind == NET_SPX && ipx_listen(*sock, backlog) != 0) return fail();
    if (ipx_getsockname(*sock, &bound) != 0 ||
        net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&bound), sizeof bound, kind, address) != 0)
      return fail();
    return 0;
  }
  int rc;
  // The configured range applies to TCP without a chosen port. A fixed port, or UDP with port 0,
  // goes directly to bind.
  if (kind == NET_TCP && address->port == 0)
    rc = net_BindRange(*sock, reinterpret_cast<sockaddr*>(&ss), len);
  else
    rc = os_Bind(*sock, reinterpret_cast<sockaddr*>(&ss), len);
  if (rc != 0) return fail();
  if (backlog != 0 && kind == NET_TCP && net_Listen(*sock, backlog) != 0) return fail();
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  // The bound address replaces the caller's, so a request for port 0 comes back with the actual
  // port. Passing kind on keeps a TCP record marked as TCP, which the socket address alone could
  // not tell.
  if (os_GetSockName(*sock, reinterpret_cast<sockaddr*>(&bound), &blen) != 0 ||
      net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&bound), blen, kind, address) != 0)
    return fail();
  return 0;
}

long net_SendTo(const NetAddr& address, int sock, const void* data, size_t length) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (net_AddrToSockaddr(address, &ss, &len) != 0) return -1;  // also kind 5 and others
  bool own = false;
  if (sock < 0) {
    // A temporary socket must be a datagram socket, so the stream kinds are replaced by the
    // datagram kind of the same network. The caller's record is not changed.
    int32_t kind = address.kind == NET_TCP   ? NET_UDP
                   : address.kind == NET_SPX ? NET_IPX
                                             : address.kind;
    if (net_Socket(&sock, kind) != 0) return -1;
    own = true;
    // The destination may be a broadcast address, which Linux refuses to send to with EACCES
    // unless this option is set.
    if (net_SetBroadcast(sock) != 0) {
      net_Close(sock);
      return -1;
    }
  }
  ssize_t n;
  // The route is chosen by the socket, not by the address, so a caller that passes its own socket
  // must pass an address of the same network.
  if (ipx_protocol(sock) != 0) {
    SockaddrIpx ipx;
    std::memcpy(&ipx, &ss, sizeof ipx);
    n = ipx_sendto(sock, data, length, ipx);  // never waits
  } else {
    do {
      // An interrupted send has sent nothing and is repeated. MSG_NOSIGNAL turns a broken
      // connection into an error instead of a SIGPIPE.
      n = os_SendTo(sock, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    } while (n < 0 && errno == EINTR);
  }
  if (own) net_Close(sock);
  return n < 0 ? -1 : static_cast<long>(n);
}

int net_SetBroadcast(int sock) {
  if (ipx_protocol(sock) != 0) return ipx_set_broadcast(sock, true);
  int on = 1;
  return os_SetSockOpt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

// Clears the sender first, so after an error *from holds kind NET_NONE and not the sender of an
// earlier datagram.
long net_RecvFrom(int sock, void* buffer, size_t length, int flags, NetAddr* from) {
  net_AddrInit(from, NET_NONE);
  if (ipx_protocol(sock) != 0) {
    SockaddrIpx ipx;
    const ssize_t n = ipx_recvfrom(sock, buffer, length, flags, &ipx);
    if (n >= 0 && ipx.family == NET_AF_IPX)
      net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ipx), sizeof ipx, NET_IPX, from);
    return n < 0 ? -1 : static_cast<long>(n);
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // With MSG_TRUNC a UDP receive returns the real datagram length: 300 bytes arriving in a
  // 100-byte buffer answer 300, with 100 bytes stored. Callers must compare the result with length
  // before using the data. On TCP, Linux discards data under this flag, so the function is for
  // datagram sockets.
  const ssize_t n =
      os_RecvFrom(sock, buffer, length, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n >= 0 && ss.ss_family == AF_INET)
    net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len, NET_UDP, from);
  return n < 0 ? -1 : static_cast<long>(n);
}

// A wrong kind is refused before the socket is touched, with errno set here because no system call
// has run.
int net_ConnectSpx(int sock, const NetAddr& address, int timeoutMs) {
  sockaddr_storage ss;
  if (address.kind != NET_SPX || net_AddrToSockaddr(address, &ss, nullptr) != 0) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  SockaddrIpx ipx;
  std::memcpy(&ipx, &ss, sizeof ipx);
  return ipx_connect(sock, ipx, timeoutMs);
}

void get_myaddress(sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(111);
  // Loopback is stored before the lookup, so each early return below leaves a complete address.
  out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char host[256];
  if (gethostname(host, sizeof host) != 0) return;
  // gethostname may leave a name that was cut to fit without a terminator.
  host[sizeof host - 1] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return;
  sockaddr_in in;
  std::memcpy(&in, res->ai_addr, sizeof in);
  out->sin_addr = in.sin_addr;
  freeaddrinfo(res);
}

}  // namespace vtr
