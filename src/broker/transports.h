// transports.h - the broker's listeners, its own TCP transport, its host address and the
// caller's host name (prefix none: UdpListen, TcpListen, LocalIpAddr; brk_ for the rest).
//
// - Both listeners bind [Protocol TCP] IPAddress when it is set, any address otherwise.
// - UdpListen binds BrokerPort ([Protocol TCP], default 60001) for program 300272 version 1;
//   a port that is taken fails with "-- there may be another request broker running".
// - TcpListen binds any free port (within PortLow..PortHigh) with the broker's own stream
//   transport: the runtime's (rpc/stream_io.h) with the broker's policy - accepted sockets
//   get keep-alive probes, a call must be whole within kBrokerStreamStallMs of its first
//   byte and a reply leave within it, and a client connection that fails to read (closed,
//   a call not whole in time, failed) or to write aborts every broker connection that came
//   over it (AbortConnections). A connection over which no client connected is closed when
//   idle for IdleTimeout. An accepted connection beyond the table (svc_MaxTransports) is
//   closed at once with a WARNING.
// - LocalIpAddr: [Protocol TCP] IPAddress, else the host name, resolved once and kept.
// - brk_CallerHostName: the caller's host name, counted only when it resolves back to the
//   caller's address (forward-confirmed); otherwise the dotted address. A caller without an
//   address gives "unknown".
// The listeners run on the main thread; LocalIpAddr, brk_CallerHostName and brk_SameHost
// may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "broker/broker_dispatch.h"
#include "rpc/netaddr.h"
#include "rpc/svc.h"

namespace vtr {

constexpr uint16_t kDefaultBrokerPort = 60001;
constexpr int64_t kBrokerStreamStallMs = 35000;  // nominal; through ut_TimeoutMs
constexpr size_t kHostNameMax = 64;

SvcTransport* UdpListen();
SvcTransport* TcpListen();
uint16_t brk_TcpPort();  // 0 until TCP is served
uint16_t brk_UdpPort();
void brk_ResetTransports();  // forgets the stored ports and address (tests)

int LocalIpAddr(NetAddr* address);  // 0 or -1

// The broker's own TCP listener over a bound socket (-1: a new one); null on failure.
SvcTransport* brk_svctcp_create(int sock, int64_t sendSize, int64_t receiveSize);
// The same over an SPX socket (the SPX listener of sap.h), with the same policy.
SvcTransport* brk_svcspx_create(int sock, int64_t sendSize, int64_t receiveSize);
// A stream listener of the broker program: binds *address (which then holds the bound
// address), makes the listener with `create` and the configured buffer sizes and registers
// the program on it; null, with the reason logged, on failure.
SvcTransport* brk_ServeStream(NetAddr* address, SvcTransport* (*create)(int sock, int64_t sendSize,
                                                                        int64_t receiveSize));

// The caller of a request as NetAddr: kind of the transport (UDP, TCP, IPX, SPX), address.
void brk_CallerAddr(const SvcTransport* xprt, NetAddr* address);
// The caller of a request with the transport that carried it (empty for none).
BrokerCall brk_CallOf(const SvcRequest* svcrq);
// Forward-confirmed host name of an address (see above), at most kHostNameMax characters.
std::string brk_CallerHostName(const NetAddr& address);
// For a caller on this host (IP, a local address): true, with the name of the user whose
// socket sent the request (the kernel's socket table), or empty when it cannot be found.
// False for a remote caller, whose user cannot be known.
bool brk_LocalCallerUser(const SvcTransport* xprt, std::string* user);
// The same lookup for a stream caller on this host: true with the uid owning its socket.
bool brk_LocalStreamCallerUid(const SvcTransport* xprt, uid_t* uid);
// True when the two addresses name the same host (IP or IPX network and node).
bool brk_SameHost(const NetAddr& a, const NetAddr& b);

}  // namespace vtr
