// icmp_echo.h - ICMP echo requests to one IPv4 host at a time (class IcmpEcho, prefix icmp_),
// the Internet checksum, and the parser of the replies.
//
// Contract:
// - icmp_Open opens an ICMP socket: first a ping socket (SOCK_DGRAM, IPPROTO_ICMP), which
//   needs the caller's group inside net.ipv4.ping_group_range; when that is refused, a raw
//   socket (root or CAP_NET_RAW), filtered to echo replies. Both fail: null and the errno.
// - Echo sends one request: an 8-byte ICMP header of our own (type 8, code 0, checksum,
//   identifier, sequence number) followed by the caller's data, with the caller's time to
//   live. It then waits for one deadline of `timeoutMs` for the reply. Only a type-0 echo
//   reply from the destination, with this socket's identifier and this request's sequence
//   number, counts: ICMP errors, replies to other requests and other processes' echoes (a
//   raw socket sees them all) are dropped and do not extend the wait. It answers the number
//   of replies (0 or 1): a send failure (ENETUNREACH and the like) and the time-out are 0.
// - Reply data goes into the caller's buffer: at most what fits, never past its end.
// - The identifier is a random 16-bit value per socket on a raw socket; on a ping socket the
//   kernel sets it (and the checksum) and delivers only the replies that carry it.
// - One thread at a time per IcmpEcho; addresses are in network byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vtr {

constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kIpHeaderMinSize = 20;
constexpr size_t kIcmpPacketMax = 65535;  // largest IPv4 datagram
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmpEchoReply = 0;

enum class IcmpSocketKind { kAuto, kPing, kRaw };

// The RFC 1071 checksum: the one's complement of the one's complement sum of the 16-bit
// words (in the byte order they are in), an odd last byte padded with zero.
uint16_t InetChecksum(const void* data, size_t length);

struct IcmpEchoReply {
  uint32_t address = 0;  // the replying host, network byte order
  int status = 0;        // 0: success (the only status reported)
  uint32_t rttMs = 0;
  int ttl = 0;           // the reply's time to live, -1 when unknown
  const uint8_t* data = nullptr;  // echoed data, inside the caller's buffer
  size_t size = 0;
};

struct IcmpEchoRequest {
  uint32_t destination = 0;  // network byte order
  const void* data = nullptr;
  size_t size = 0;
  int ttl = 0;  // 0: the system's default
  int64_t timeoutMs = 0;
};

class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // The number of replies put into `replies` (cleared first), their data into `buffer`.
  virtual int Echo(const IcmpEchoRequest& request, uint8_t* buffer, size_t bufferSize,
                   std::vector<IcmpEchoReply>* replies) = 0;
  virtual IcmpSocketKind Kind() const = 0;
};

// Null and *error (errno) when no ICMP socket of the wanted kind can be had.
std::unique_ptr<IcmpEcho> icmp_Open(IcmpSocketKind kind, int* error);

// What a received packet must match to be the reply to our request.
struct IcmpExpect {
  bool ipHeader = false;     // raw socket: the packet starts with the IP header
  uint32_t from = 0;         // the destination of the request, network byte order
  bool checkId = true;       // false: the kernel already matched the identifier
  uint16_t id = 0;           // network byte order, as on the wire
  uint16_t sequence = 0;     // network byte order, as on the wire
};

struct IcmpParsed {
  int ttl = -1;             // from the IP header (raw socket), else -1
  const uint8_t* data = nullptr;  // the echoed data, inside the packet
  size_t size = 0;
};

// Reads one received packet (`source` is the sender's address from recvfrom, network
// order). True when it is the expected echo reply; then *out points into the packet. The
// IP header length must be at least 20 bytes and, with the 8-byte ICMP header, lie inside
// the bytes received.
bool icmp_ParseReply(const uint8_t* packet, size_t length, uint32_t source,
                     const IcmpExpect& expect, IcmpParsed* out);

}  // namespace vtr
