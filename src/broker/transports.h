// transports.h - the broker's listeners, its own TCP transport, its host address and the
// caller's host name (prefix none: UdpListen, TcpListen, LocalIpAddr; brk_ for the rest).
//
// - UdpListen binds BrokerPort ([Protocol TCP], default 60001) for program 300272 version 1;
//   a port that is taken fails with "-- there may be another request broker running".
// - TcpListen binds any free port (within PortLow..PortHigh) with the broker's own stream
//   transport: the runtime's (rpc/stream_io.h) with the broker's policy - accepted sockets
//   get SO_KEEPALIVE, reads and replies wait at most kBrokerStreamStallMs, and a client
//   connection that fails to read (closed, stalled more than 35 s inside a record, failed)
//   or to write aborts every broker connection that came over it (AbortConnections). The
//   64th transport - an accepted connection beyond the poll loop's 63 - is closed at once
//   with a WARNING.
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

// The caller of a request as NetAddr: kind of the transport (UDP, TCP, IPX, SPX), address.
void brk_CallerAddr(const SvcTransport* xprt, NetAddr* address);
// Forward-confirmed host name of an address (see above), at most kHostNameMax characters.
std::string brk_CallerHostName(const NetAddr& address);
// True when the two addresses name the same host (IP or IPX network and node).
bool brk_SameHost(const NetAddr& a, const NetAddr& b);

// Raises the soft limit of open files to the hard one.
void brk_RaiseFileLimit();

}  // namespace vtr
