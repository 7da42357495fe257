// icmp_echo.cpp - ICMP echo over a ping socket or a raw socket (see icmp_echo.h).
#include "platform/icmp_echo.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/deadline.h"
#include "platform/os_calls.h"
#include "platform/unique_fd.h"

namespace vtr {

// Words are loaded with memcpy in memory order and never byte-swapped, so a caller stores the
// result back the same way, without htons. It also means the data needs no alignment.
uint16_t InetChecksum(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  while (length > 1) {
    uint16_t word;
    std::memcpy(&word, p, 2);
    sum += word;
    // Folding keeps the sum within 16 bits after each word: 0xFFFF + 0x0001 = 0x10000 becomes
    // 0x0001.
    sum = (sum & 0xFFFF) + (sum >> 16);  // fold as we go: no overflow for any length
    p += 2;
    length -= 2;
  }
  if (length == 1) {
    uint16_t word = 0;
    std::memcpy(&word, p, 1);  // the odd byte is the first byte of a zero-padded word
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Clears *out first, so a refused packet leaves a null data pointer and a ttl of -1. On success
// the data pointer is valid only as long as the packet's bytes are.
bool icmp_ParseReply(const uint8_t* packet, size_t length, uint32_t source,
                     const IcmpExpect& expect, IcmpParsed* out) {
  *out = IcmpParsed{};
  if (source != expect.from) return false;
  size_t offset = 0;
  int ttl = -1;
  if (expect.ipHeader) {
    if (length < kIpHeaderMinSize) return false;
    if ((packet[0] >> 4) != 4) return false;
    // The low four bits count 32-bit words: 0x46 gives 6 * 4 = 24 bytes, a header with 4 bytes of
    // options.
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ihl < kIpHeaderMinSize || ihl > length) return false;
    if (packet[9] != IPPROTO_ICMP) return false;
    ttl = packet[8];
    offset = ihl;
  }
  // The offset is 0 or an IHL already checked against the length, so this unsigned subtraction
  // cannot wrap.
  if (length - offset < kIcmpHeaderSize) return false;
  const uint8_t* icmp = packet + offset;
  if (icmp[0] != kIcmpEchoReply || icmp[1] != 0) return false;
  uint16_t id, sequence;
  std::memcpy(&id, icmp + 4, 2);
  std::memcpy(&sequence, icmp + 6, 2);
  if (expect.checkId && id != expect.id) return false;
  if (sequence != expect.sequence) return false;
  out->ttl = ttl;
  out->data = icmp + kIcmpHeaderSize;
  // For a raw packet of 92 bytes with a 20-byte IP header this is 92 - 20 - 8 = 64.
  out->size = length - offset - kIcmpHeaderSize;
  return true;
}

namespace {

// One socket and the state its echoes share. Each Echo advances sequence_ and receives into
// packet_, neither of them locked, which is why calls must not overlap.
class SocketEcho : public IcmpEcho {
 public:
  SocketEcho(UniqueFd fd, IcmpSocketKind kind, uint16_t id, bool checkId)
      : fd_(std::move(fd)), kind_(kind), id_(id), checkId_(checkId), packet_(kIcmpPacketMax) {}

  IcmpSocketKind Kind() const override { return kind_; }

  int Echo(const IcmpEchoRequest& rq, uint8_t* buffer, size_t bufferSize,
           std::vector<IcmpEchoReply>* replies) override {
    replies->clear();
    // The largest payload is 65535 - 20 - 8 = 65507 bytes. A bigger one is refused before a
    // sequence number is used up.
    if (rq.size > kIcmpPacketMax - kIpHeaderMinSize - kIcmpHeaderSize) return 0;
    // The first request carries 1, and after 65535 the counter wraps to 0. It is converted here
    // once, so the same bytes go into the packet and into the comparison with the reply.
    const uint16_t sequence = htons(++sequence_);
    std::vector<uint8_t> out(kIcmpHeaderSize + rq.size);
    out[0] = kIcmpEchoRequest;
    out[1] = 0;
    std::memcpy(&out[4], &id_, 2);
    std::memcpy(&out[6], &sequence, 2);
    if (rq.size) std::memcpy(&out[kIcmpHeaderSize], rq.data, rq.size);
    // The checksum field is still zero here, as the sum requires, so this must follow every other
    // write to the packet.
    const uint16_t sum = InetChecksum(out.data(), out.size());
    std::memcpy(&out[2], &sum, 2);
    if (rq.ttl > 0) ::setsockopt(fd_.Get(), IPPROTO_IP, IP_TTL, &rq.ttl, sizeof rq.ttl);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = rq.destination;
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd_.Get(), out.data(), out.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
      return 0;

    IcmpExpect expect;
    expect.ipHeader = kind_ == IcmpSocketKind::kRaw;
    expect.from = rq.destination;
    expect.checkId = checkId_;
    expect.id = id_;
    expect.sequence = sequence;
    // Made once, outside the loop, so interrupted polls and unrelated packets use up the same wait
    // instead of starting a new one.
    Deadline deadline(rq.timeoutMs);
    for (;;) {
      pollfd p{fd_.Get(), POLLIN, 0};
      int n = os_Poll(&p, 1, deadline.PollMs());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // the time-out, or a failed wait
      int ttl = -1;
      sockaddr_in from{};
      ssize_t got = Receive(&from, &ttl);
      IcmpParsed parsed;
      // A failed read (an ICMP error a ping socket reports is consumed by it) or a packet
      // that is not the reply: keep waiting within the same deadline.
      if (got < 0 || from.sin_family != AF_INET ||
          !icmp_ParseReply(packet_.data(), static_cast<size_t>(got), from.sin_addr.s_addr, expect,
                           &parsed)) {
        // Needed because poll reports waiting packets even with no time left; a steady stream of
        // foreign ones would otherwise keep the loop going.
        if (deadline.Expired()) return 0;
        continue;
      }
      IcmpEchoReply reply;
      reply.address = from.sin_addr.s_addr;
      reply.status = 0;
      reply.rttMs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
      // A raw socket's ttl comes from the IP header, a ping socket's from the control message read
      // in Receive. It stays -1 when neither gave one.
      reply.ttl = parsed.ttl >= 0 ? parsed.ttl : ttl;
      // The data is cut to the caller's buffer: 64 echoed bytes into a 16-byte buffer report a
      // size of 16. The copy is needed because parsed.data points into packet_, which the next
      // receive overwrites.
      reply.size = parsed.size < bufferSize ? parsed.size : bufferSize;
      if (reply.size) std::memcpy(buffer, parsed.data, reply.size);
      reply.data = buffer;
      replies->push_back(reply);
      return 1;
    }
  }

 private:
  // Reads one packet into packet_ without blocking, so a wake-up with nothing to read returns -1
  // and Echo goes back to its poll. *ttl is written only when the kernel attached one.
  ssize_t Receive(sockaddr_in* from, int* ttl) {
    iovec iov{packet_.data(), packet_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2];
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(fd_.Get(), &msg, MSG_DONTWAIT);
    if (got < 0) return got;
    if (msg.msg_flags & MSG_TRUNC) return -1;  // cut short: not read as a reply
    // The ttl message arrives because OpenPing turned on IP_RECVTTL; OpenRaw does not, as its
    // packets carry the IP header.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
          c->cmsg_len >= CMSG_LEN(sizeof(int)))
        std::memcpy(ttl, CMSG_DATA(c), sizeof(int));
    }
    return got;
  }

  UniqueFd fd_;
  IcmpSocketKind kind_;
  uint16_t id_;  // network byte order
  bool checkId_;
  // The last number sent, in host byte order.
  uint16_t sequence_ = 0;
  // Sized once for the largest IPv4 datagram and reused by every receive.
  std::vector<uint8_t> packet_;
};

uint16_t RandomId() {
  uint16_t id = 0;
  // GRND_NONBLOCK fails instead of waiting when the random pool is not ready yet; the process id
  // mixed with the clock then serves as the identifier.
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != sizeof id)
    id = static_cast<uint16_t>(::getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count());
  return id;
}

// Binding to port 0 lets the kernel pick the identifier, and getsockname reads it back from the
// port field. The error pointer must not be null; icmp_Open sees to that.
std::unique_ptr<IcmpEcho> OpenPing(int* error) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.Valid()) {
    *error = errno;
    return nullptr;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t len = sizeof any;
  const int on = 1;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&any), &len) != 0 ||
      ::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0) {
    *error = errno;
    return nullptr;
  }
  // The kernel writes the socket's identifier into every request and delivers only the
  // replies that carry it.
  const uint16_t id = any.sin_port;
  // With an identifier of 0 the parser's own check is turned off and the kernel's matching alone
  // decides.
  return std::make_unique<SocketEcho>(std::move(fd), IcmpSocketKind::kPing, id, id != 0);
}

std::unique_ptr<IcmpEcho> OpenRaw(int* error) {
  UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.Valid()) {
    *error = errno;
    return nullptr;
  }
  icmp_filter filter{};
  // ICMP_ECHOREPLY is 0, so the mask is 0xFFFFFFFE and only type 0 passes.
  filter.data = ~(1U << ICMP_ECHOREPLY);  // a set bit drops that type
  if (::setsockopt(fd.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    *error = errno;
    return nullptr;
  }
  // The identifier is always checked here, since a raw socket also receives replies meant for
  // other processes.
  return std::make_unique<SocketEcho>(std::move(fd), IcmpSocketKind::kRaw, RandomId(), true);
}

}  // namespace

// Tell success by the pointer, not by *error: after a fall-back that works, *error still holds the
// errno of the refused ping socket.
std::unique_ptr<IcmpEcho> icmp_Open(IcmpSocketKind kind, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (kind == IcmpSocketKind::kPing) return OpenPing(error);
  if (kind == IcmpSocketKind::kRaw) return OpenRaw(error);
  if (auto echo = OpenPing(error)) return echo;
  // Only a refusal or a missing protocol leads on to the raw socket. Another failure, such as
  // EMFILE, is reported as it is.
  if (*error != EACCES && *error != EPERM && *error != EPROTONOSUPPORT &&
      *error != ESOCKTNOSUPPORT)
    return nullptr;
  return OpenRaw(error);
}

}  // namespace vtr
