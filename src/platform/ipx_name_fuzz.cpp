// ipx_name_fuzz.cpp - fuzz target for the parser of the emulation's socket file names.
//
// Checks that parsing never reads past the given length and that a name it accepts is
// exactly the name the emulation writes for that address and protocol.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipx.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> name(data, data + size);
  vtr::IpxSockaddr a{};
  const int protocol = vtr::ipx_ParseFileName(name.data(), name.size(), &a);
  if (protocol != 0) {
    Check(protocol == vtr::IPX_PROTO_IPX || protocol == vtr::IPX_PROTO_SPXII);
    Check(a.family == vtr::IPX_AF);
    Check(vtr::ipx_FileName(a, protocol) == std::string(name.begin(), name.end()));
  }
  return 0;
}
