// netaddr.h - transport addresses and the socket layer of the RPC runtime (prefix net_).
//
// NetAddr is the one address record of every network-facing module: a kind (1 UDP, 2 TCP,
// 3 IPX datagram, 4 SPX), then an IPv4 address and port or an IPX network, node and socket,
// always in network byte order. Socket addresses are held in sockaddr_storage and converted
// by family (AF_INET, or NET_AF_IPX for the 14-byte IPX layout), never by length.
//
// Sockets are BSD sockets: every socket is made with SOCK_CLOEXEC, every send uses
// MSG_NOSIGNAL (the runtime also lives inside an application's process and must not touch its
// SIGPIPE handling). Errors are reported as WinSock numbers (net_LastError); errno values that
// have no WinSock number pass through unchanged, and net_StrError gives the text of either.
// The IPX kinds 3 and 4 are the emulated IPX network of platform/ipx.h: net_Socket,
// net_Bind, net_SendTo, net_RecvFrom and net_Close reach it for sockets of those kinds, and
// a connected SPX socket is read and written as any stream socket.
//
// Process-wide state (port range, reserved-port cursor, HostFile reader, static texts) is
// used under the caller's serialisation: the server loop's thread, or the client's lock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ipx.h"

namespace vtr {

enum NetKind : int32_t { NET_NONE = 0, NET_UDP = 1, NET_TCP = 2, NET_IPX = 3, NET_SPX = 4 };

struct NetAddr {
  int32_t kind = NET_NONE;
  uint8_t net[4] = {};   // IPv4 address (kinds 1, 2) or IPX network number (kinds 3, 4)
  uint8_t node[6] = {};  // IPX node number; zero for IP kinds
  uint16_t port = 0;     // IP port or IPX socket number, network byte order
};

// The 14-byte IPX socket address of the emulation: family 6, network, node, socket.
constexpr uint16_t NET_AF_IPX = IPX_AF;
using SockaddrIpx = IpxSockaddr;

// WinSock error numbers that the runtime reports and prints.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
};

// --- errors -------------------------------------------------------------------------------
int net_ErrnoToCode(int errnum);  // WinSock number, or errnum itself when it has none
int net_CodeToErrno(int code);    // the reverse (errno for logging with %m); 0 when unknown
int net_LastError();              // net_ErrnoToCode(errno)
// The text of a WinSock number or errno value; "Error %u" (static buffer) for others.
const char* net_StrError(int code);

// --- addresses ----------------------------------------------------------------------------
void net_AddrInit(NetAddr* address, int32_t kind);
uint32_t net_AddrIp(const NetAddr& address);  // the IPv4 address, network byte order
void net_AddrSetIp(NetAddr* address, uint32_t ipNetOrder, uint16_t portNetOrder);
socklen_t net_SockaddrLen(int32_t kind);  // 16 for kinds 1, 2; 14 for 3, 4; else 0
// Kinds 1-2 give an AF_INET address, kinds 3-4 a SockaddrIpx; 0, or -1 for other kinds.
int net_AddrToSockaddr(const NetAddr& address, sockaddr_storage* sa, socklen_t* len);
// By the socket address's family: AF_INET for kinds 1-2, NET_AF_IPX for kinds 3-4; -1 when
// the family does not fit the kind.
int net_SockaddrToAddr(const sockaddr* sa, socklen_t len, int32_t kind, NetAddr* address);
bool net_IsLocalAddress(const NetAddr& address);  // 127/8 or an address of this host

// Dotted IPv4 text: one to four parts in decimal, octal (leading 0) or hex ("0x"); the text
// ends after the last part or goes on with white space. 1 success, 0 failure.
int net_InetAton(const char* text, in_addr* out);
uint32_t net_InetAddr(const char* text);  // network order, or 0xFFFFFFFF on failure
// IPX text "NNNNNNNN.HHHHHHHHHHHH": pairs of hex digits, each optionally followed by ':', a
// '.' after the network part. Network bytes (at most 4) and node bytes (at most 6) are
// right-aligned; without a '.', the bytes read are the node. Answers where reading stopped.
const char* net_ParseIpxAddr(const char* text, NetAddr* address);

int net_HostNameToAddr(const char* name, int32_t kind, NetAddr* address);
int net_AddrToHostName(const NetAddr& address, char* buffer, size_t size);
// flag 0: host name, "unknown" when none; flag 1: "a.b.c.d.port" or the IPX form
// "%08X.%02X..%02X.%04X". Static buffer, valid until the next call.
const char* net_AddrToText(const NetAddr& address, int flag);

// --- HostFile: IPX host names ([Protocol SPX] HostFile) -----------------------------------
int net_HostFileOpen();
// mode 1: *name -> *address (names compared without regard to case); mode 0: *address ->
// first name of the first line with the same node and network 0 or equal. 0 or -1.
int net_HostFileLookup(int mode, NetAddr* address, std::string* name);
void net_HostFileClose();

// --- sockets ------------------------------------------------------------------------------
// Opens a socket of the kind into *sock (close-on-exec; kinds 3 and 4 an emulated IPX
// datagram or SPX socket). 0 or -1 (errno set).
int net_Socket(int* sock, int32_t kind);
void net_Close(int sock);  // any socket; an emulated one also frees its IPX address
// Creates the socket when *sock is -1, binds it (TCP port 0 within PortLow..PortHigh), listens
// with `backlog` when non-zero (a failed listen fails the bind), reads the bound address back.
// On failure a socket made here is closed again and *sock is -1.
int net_Bind(int* sock, NetAddr* address, int backlog);
// Binds to the next free port of PortLow..PortHigh, round robin across calls.
int net_BindRange(int sock, sockaddr* sa, socklen_t len);
int net_Listen(int sock, int backlog);  // listen(), through the test seam below
void net_FailNextListen(int errnum);    // test seam: the next net_Listen fails (0: off)
void net_ResetPortRange();              // forget the range state (the settings changed; tests)
// Binds to a reserved port 600..1023; without the privilege (EACCES) it stops at once.
// (glibc declares a ::bindresvport too: call this one as vtr::bindresvport.)
int bindresvport(int sock, sockaddr_in* sa);
int net_GetLocalAddrOfSocket(int sock, NetAddr* address);
// Sends a datagram to the address; socket -1 opens one with SO_BROADCAST for this send.
long net_SendTo(const NetAddr& address, int sock, const void* data, size_t length);
// Allows broadcasts on a datagram socket (UDP or IPX). 0 or -1.
int net_SetBroadcast(int sock);
// Receives one datagram of at most length bytes (a longer one is not cut: UDP answers its
// whole length, IPX drops it); *from gets the sender (kind UDP or IPX), or a cleared
// record when the sender has no address of either kind. Bytes, or -1 (errno set; EINTR is
// the caller's to repeat).
long net_RecvFrom(int sock, void* buffer, size_t length, int flags, NetAddr* from);
// Connects an SPX socket to the address within timeoutMs. 0 or -1 (errno set).
int net_ConnectSpx(int sock, const NetAddr& address, int timeoutMs);
// The first IPv4 address of this host's name (else 127.0.0.1), port 111.
void get_myaddress(sockaddr_in* out);

}  // namespace vtr
