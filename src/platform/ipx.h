// ipx.h - the IPX/SPX network of this machine, emulated over Unix sockets (prefix ipx_).
//
// Linux has no IPX. Here an IPX segment is one folder (VTR_IPX_DIR, default /tmp/vtr-ipx,
// made mode 1777 when missing) that every emulated machine shares; each bound IPX address
// is one Unix socket in it, named "<NET8>.<NODE12>.<SOCK4>.d" for a datagram socket (IPX,
// protocol 1000, SOCK_DGRAM) and "... .s" for a stream socket (SPX II, protocol 1257,
// SOCK_STREAM), in upper-case hex. This machine's network number is VTR_IPX_NET (8 hex
// digits, default 00000001), its node VTR_IPX_NODE (12 hex digits, default taken from
// /etc/machine-id); both are read at each bind, so processes started with other values are
// other machines on the same segment.
//
// - Emulated sockets are real descriptors: poll, recv and send work on them unchanged (a
//   connected SPX socket is a plain stream socket). What IPX adds - the bound address, the
//   peer's address, the broadcast flag, the address lock - lives in a side table under a
//   mutex, keyed by descriptor and checked against the descriptor's inode, so a descriptor
//   closed behind the table's back is never taken for the socket it was.
// - Binding: network and node 0 mean this machine; another network or node gives
//   EADDRNOTAVAIL (10049). Socket 0 takes a free number of IPX_DYNAMIC_LOW..HIGH. Each
//   bound address holds an flock on "<name>.lock" for its lifetime: the bind takes it
//   without waiting (failure: the address is in use), removes any leftover socket file (a
//   process that ended without closing) and binds; the files go with ipx_close. A datagram
//   bind to a live address gives EADDRINUSE; a stream bind to a live number takes a dynamic
//   one (the caller compares what it got with what it asked). Socket files are mode 0666.
//   A file of the address that cannot be used for another reason (a link planted in place
//   of the lock file, which is never followed) fails the bind with an ERROR naming it.
// - Senders are bound on their first send or connect, so peers always see exact
//   addresses. A sender whose socket path is not an address of the folder (an unbound
//   socket, a foreign file) is reported with family 0, never as an IPX address.
// - Datagrams never wait: a full or vanished receiver loses the datagram (IPX semantics) and
//   the send succeeds. Node FF-FF-FF-FF-FF-FF broadcasts to every datagram socket of the
//   wanted network (0: this one) with that socket number; it needs the broadcast flag
//   (else EACCES, 10013) and succeeds once offered to every match, none included. A
//   datagram longer than the receive buffer is dropped, never cut.
// - A stream connect to an address nobody listens on gives ECONNREFUSED (10061).
// - The folder must be a real directory (not a link), owned by root or the caller, sticky
//   when others may write to it; otherwise every bind and send is refused (ENETDOWN) with an
//   ERROR. A folder path too long for a socket address is refused (ENAMETOOLONG), never cut.
// The emulated segment is as trusted as the machine: any local user may bind a free address
// or start a process with another node number.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtr {

constexpr uint16_t IPX_AF = 6;          // the family of an IPX socket address
constexpr int IPX_PROTO_IPX = 1000;     // datagram socket
constexpr int IPX_PROTO_SPXII = 1257;   // stream socket
constexpr uint16_t IPX_DYNAMIC_LOW = 0x4000;
constexpr uint16_t IPX_DYNAMIC_HIGH = 0x7FFF;
constexpr const char* IPX_DEFAULT_DIR = "/tmp/vtr-ipx";
constexpr const char* IPX_DEFAULT_NET = "00000001";

// The 14-byte IPX socket address: family IPX_AF, network, node, socket (network order).
struct IpxSockaddr {
  uint16_t family;
  uint8_t net[4];
  uint8_t node[6];
  uint16_t socket;
};
static_assert(sizeof(IpxSockaddr) == 14);

// A new unbound socket of the protocol (IPX_PROTO_IPX or IPX_PROTO_SPXII), close-on-exec:
// the descriptor, or -1 (EPROTONOSUPPORT for another protocol).
int ipx_socket(int protocol);
int ipx_bind(int fd, const IpxSockaddr& address);
int ipx_listen(int fd, int backlog);
// Accepts one connection (close-on-exec): the descriptor, or -1. *peer gets the caller's
// address, family 0 when it is not one.
int ipx_accept(int fd, IpxSockaddr* peer);
// Connects a stream socket; the wait for room in a full backlog is bounded by timeoutMs
// (-1: the socket's own setting). EAGAIN after that wait becomes ETIMEDOUT.
int ipx_connect(int fd, const IpxSockaddr& address, int timeoutMs);
int ipx_getsockname(int fd, IpxSockaddr* address);
int ipx_getpeername(int fd, IpxSockaddr* address);
ssize_t ipx_sendto(int fd, const void* data, size_t length, const IpxSockaddr& to);
// Receives one datagram of at most length bytes (flags: MSG_DONTWAIT or 0); longer ones
// are dropped. *from as for ipx_accept.
ssize_t ipx_recvfrom(int fd, void* buffer, size_t length, int flags, IpxSockaddr* from);
int ipx_set_broadcast(int fd, bool on);
// Closes any descriptor; for an emulated one also frees its address and files.
int ipx_close(int fd);
// This machine's network and node: 0, or -1 (EINVAL) when VTR_IPX_NET or VTR_IPX_NODE is
// not a valid number.
int ipx_local_address(uint8_t net[4], uint8_t node[6]);
// The protocol of an emulated socket, 0 for any other descriptor.
int ipx_protocol(int fd);

// The file name of an address ("<NET8>.<NODE12>.<SOCK4>.d" or ".s") and the reverse; the
// parse accepts exactly that form (upper-case hex) and answers the protocol, or 0.
std::string ipx_FileName(const IpxSockaddr& address, int protocol);
int ipx_ParseFileName(const char* name, size_t length, IpxSockaddr* address);
// The folder in use (VTR_IPX_DIR or the default), checked as above: 0, or -1 with errno
// and *why set.
int ipx_CheckFolder(std::string* folder, std::string* why);

}  // namespace vtr
