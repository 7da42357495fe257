// sap_response_fuzz.cpp - fuzz target for the parser of SAP responses (SapQuery).
//
// Input: bytes 0-1 the service type asked, byte 2 the length of the wanted name (at most
// 60), then the name, then the datagram. Checks that the parser never reads outside the
// datagram and that a found address is one that the datagram carries for its sender.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/broker_client.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t type = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const size_t nameLength = data[2] % 61;
  if (size < 3 + nameLength) return 0;
  const std::string name(reinterpret_cast<const char*>(data + 3), nameLength);
  if (name.find('\0') != std::string::npos) return 0;
  // An exact copy: a read past its end is the sanitizer's to see.
  std::vector<uint8_t> datagram(data + 3 + nameLength, data + size);
  vtr::NetAddr sender;
  vtr::net_AddrInit(&sender, vtr::NET_IPX);
  sender.node[5] = 1;
  vtr::NetAddr found;
  if (vtr::SapParseResponse(datagram.data(), datagram.size(), sender, name.c_str(), type, &found)) {
    Check(found.kind == vtr::NET_SPX);
    Check(std::memcmp(found.net, sender.net, 4) == 0 && std::memcmp(found.node, sender.node, 6) == 0);
    Check(name.size() <= 48);
  }
  return 0;
}
