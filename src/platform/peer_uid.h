// peer_uid.h - who owns the socket at the other end of a conversation on this host
// (prefix plat_): the kernel's socket table (sock_diag over netlink) looked up by the
// addresses of both ends.
//
// plat_LocalPeerUid finds every IPv4 socket of the protocol (IPPROTO_UDP or IPPROTO_TCP) on
// this host that could have sent from `peer` to `local`: bound to peer's port and to peer's
// address or the wildcard address, and, when connected, connected to local's port. It
// answers 0 with the owner's uid when all of them belong to one user; ENOENT when none is
// found (the peer is not on this host, or went away); EACCES when sockets of different
// users match, or the matching stream socket is already closed and waits out its time
// (the kernel no longer knows its owner): the sender cannot be told; another errno value
// when the table cannot be read. The whole lookup ends within kPeerUidWaitMs.
//
// plat_SocketPeerUid is the lookup for a request that arrived on `sock` (a connected stream
// socket, or a datagram socket with the sender's address `peer`): the local end is the
// socket's own address. When the kernel's socket table cannot be read over netlink (a
// kernel or sandbox without sock_diag), /proc/net/tcp or /proc/net/udp is read instead.
// plat_StreamPeerUid does the same for an accepted TCP connection, whose peer is the
// socket's peer address; it asks the kernel for that one socket first (a hash lookup, as
// cheap with many thousand sockets on the host as with few) and reads the whole table only
// when that finds nothing.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

namespace vtr {

constexpr int64_t kPeerUidWaitMs = 2000;

int plat_LocalPeerUid(int protocol, const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid);

// The same answers from the text table /proc/net/tcp or /proc/net/udp.
int plat_ProcNetPeerUid(int protocol, const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid);

int plat_SocketPeerUid(int protocol, int sock, const sockaddr_in& peer, uid_t* uid);
int plat_StreamPeerUid(int sock, uid_t* uid);

}  // namespace vtr
