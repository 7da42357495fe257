// transport.h - the server transports of the RPC runtime (prefix svcudp_, svctcp_, svc_).
//
// Transport kinds, each a SvcTransport with its own operation table (svc.h):
// - datagram (UDP): one buffer for the call and the reply; a datagram shorter than 16 bytes
//   or longer than the buffer (received with MSG_TRUNC) is dropped without reply; no reply
//   cache, so a repeated request is executed again.
// - stream listener (TCP): accepts one connection per ready pass and makes a connection
//   transport for it; when the table is full or memory runs out, the accepted socket is
//   closed at once (WARNING / ERROR), never left unwatched.
// - stream connection (TCP): a record stream over the socket. Bytes are taken as they
//   come, without waiting; a call is decoded once its record is whole, which must happen
//   within SVC_STREAM_STALL_MS of its first byte (else the connection is dead). A call is
//   at most SVC_MAX_CALL_BYTES. A connection without a client session (xp_session) that
//   sends nothing for IdleTimeout seconds ([Communications], 0: never) is closed. A reply
//   the socket cannot take at once waits in the connection's output queue and is written
//   when the socket has room; the loop never waits for one peer to read. A connection
//   whose waiting replies pass SVC_STREAM_QUEUE_BYTES is not read from until they drain;
//   one whose queue does not move for SVC_STREAM_SEND_MS is closed with a WARNING. Sockets get TCP_NODELAY and keep-alive
//   probes (SVC_KEEPALIVE_*), which find a vanished peer of a session. svctcp_create is
//   svcstream_CreateListener (stream_io.h) with the runtime's own policy.
// - SPX listener and connection (kind 4): the stream pair over the emulated SPX network
//   (platform/ipx.h), with the same limits; a connection's peer is the caller's IPX address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/netaddr.h"
#include "rpc/svc.h"

namespace vtr {

// Named time-outs (through ut_TimeoutMs).
constexpr int64_t SVC_STREAM_STALL_MS = 35000;  // a whole call, from its first byte
constexpr int64_t SVC_STREAM_SEND_MS = 35000;   // waiting replies the peer does not take
// Replies of a connection that may wait for the peer to read them: beyond this nothing more
// is read from the peer until they drain. A single reply may be larger (a block of rows);
// it is queued whole.
constexpr size_t SVC_STREAM_QUEUE_BYTES = size_t{1} << 20;

// Keep-alive of accepted connections: first probe after this much quiet, then every
// interval, dead after that many unanswered probes.
constexpr int SVC_KEEPALIVE_IDLE_S = 120;
constexpr int SVC_KEEPALIVE_INTERVAL_S = 15;
constexpr int SVC_KEEPALIVE_PROBES = 4;

// The largest call record: one allocated block of the decoder and its call head.
constexpr uint64_t SVC_MAX_CALL_BYTES = XDR_MAXBLOCK + (uint64_t{1} << 20);
constexpr size_t SVC_STREAM_SLICE = size_t{4} << 20;  // bytes taken from one peer a pass
constexpr size_t SVC_STREAM_CHUNK = 16384;            // least room asked of one recv
constexpr size_t SVC_STREAM_KEEP = 65536;  // a quiet connection keeps a buffer up to this

constexpr uint32_t SVC_UDP_BUFSIZE = 8800;
// Pending connections a listener holds while the loop serves others (the kernel caps it at
// net.core.somaxconn); a short queue makes a crowd of new peers wait seconds for SYN resends.
constexpr int SVC_LISTEN_BACKLOG = 128;  // listeners made by svc_CreateListener
constexpr int SVC_TCP_BACKLOG = 2;     // listeners made by svctcp_create itself
constexpr uint32_t SVC_MIN_CALL_BYTES = 16;

// sock -1: a new UDP socket bound to a reserved port, else any port. Null on failure.
SvcTransport* svcudp_bufcreate(int sock, uint32_t sendSize, uint32_t receiveSize);
SvcTransport* svcudp_create(int sock);  // 8800 / 8800
// sock -1: a new TCP socket bound to a reserved port, else any port; starts listening.
// The sizes are those of the connections' record streams (0: the stream's default).
SvcTransport* svctcp_create(int sock, int64_t sendSize, int64_t receiveSize);
// sock -1: a new SPX socket bound to a cleared IPX address (the emulation picks the socket
// number); starts listening. xp_port is the IPX socket number in host order.
SvcTransport* svcspx_create(int sock, int64_t sendSize, int64_t receiveSize);

// A new socket of the kind (NET_UDP or NET_TCP) bound to a reserved port, else to any port:
// the socket, or -1 with "<who>: cannot create socket (%m)" or "<who>: cannot bind socket
// (%m)" logged. For the transports made without a socket (sock -1 above).
int svc_NewBoundSocket(int32_t kind, const char* who);

// The address a listener of the kind binds: for UDP and TCP, [Protocol TCP] IPAddress when
// it is set (a name or dotted address, resolved now), else any address; other kinds get
// their any address. The port is left 0. 0, or -1 with "IPAddress %s cannot be resolved"
// logged (the listener must then not be made: it would serve every interface).
int svc_ListenAddress(int32_t kind, NetAddr* address);

// Binds a new socket for the address when *sock is -1 (TCP within PortLow..PortHigh, backlog
// SVC_LISTEN_BACKLOG), makes the listener of the address's kind and registers (prog, vers,
// dispatch) on it. The bound address is written back into *address. Null on failure, with
// "unable to create listener (%m)" or "unable to register transport layer" logged.
SvcTransport* svc_CreateListener(NetAddr* address, int* sock, uint32_t prog, uint32_t vers,
                                 SvcDispatch dispatch);

}  // namespace vtr
