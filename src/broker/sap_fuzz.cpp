// sap_fuzz.cpp - fuzz target for the SAP query check of the broker's reply thread.
//
// Input: bytes 0-1 the broker's service type, byte 2 a length to skip (at most 60), then
// the datagram. Checks that the check never reads outside the datagram and that an
// accepted query is a general one of that type or of all types.
#include <cstdint>
#include <cstring>
#include <vector>

#include "broker/sap.h"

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
  // An exact copy: a read past its end is the sanitizer's to see.
  std::vector<uint8_t> datagram(data + 3 + nameLength, data + size);
  if (vtr::SapIsQueryFor(datagram.data(), datagram.size(), type)) {
    Check(datagram.size() >= 4 && datagram[0] == 0 && datagram[1] == 1);
    const uint16_t asked = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    Check(asked == type || asked == 0xFFFF);
  }
  return 0;
}
