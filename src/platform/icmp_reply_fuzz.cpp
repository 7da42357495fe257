// icmp_reply_fuzz.cpp - fuzz target for the parser of received ICMP packets.
//
// Input: byte 0 chooses the socket's form (bit 0: the packet starts with an IP header, as on
// a raw socket; bit 1: the identifier is checked; bit 2: the packet comes from another
// host), bytes 1-4 the expected identifier and sequence number; the rest is the packet.
// Checks that parsing never reads outside the packet and that an accepted packet is the
// expected echo reply with its data inside the packet, up to its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/icmp_echo.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  vtr::IcmpExpect expect;
  expect.ipHeader = data[0] & 1;
  expect.checkId = data[0] & 2;
  expect.from = 0x0200007F;  // 127.0.0.2 in network order on this byte order
  std::memcpy(&expect.id, data + 1, 2);
  std::memcpy(&expect.sequence, data + 3, 2);
  const uint32_t source = (data[0] & 4) ? 0x0300007F : expect.from;
  // The packet in a block of its own size, so that a read past its end is seen.
  std::vector<uint8_t> packet(data + 5, data + size);
  vtr::IcmpParsed out;
  const bool ok = vtr::icmp_ParseReply(packet.data(), packet.size(), source, expect, &out);
  if (!ok) return 0;
  Check(source == expect.from);
  Check(out.data >= packet.data() + vtr::kIcmpHeaderSize);
  Check(out.data + out.size == packet.data() + packet.size());
  const uint8_t* icmp = out.data - vtr::kIcmpHeaderSize;
  Check(icmp[0] == vtr::kIcmpEchoReply && icmp[1] == 0);
  Check(std::memcmp(icmp + 6, &expect.sequence, 2) == 0);
  if (expect.checkId) Check(std::memcmp(icmp + 4, &expect.id, 2) == 0);
  if (expect.ipHeader) {
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    Check(ihl >= vtr::kIpHeaderMinSize && icmp == packet.data() + ihl);
    Check(out.ttl == packet[8]);
  } else {
    Check(icmp == packet.data() && out.ttl == -1);
  }
  return 0;
}
