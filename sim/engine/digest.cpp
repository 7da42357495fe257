// digest.cpp - password digests over libcrypt.
#include "engine/digest.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace vtr::sim {

std::string MakeDigest(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt)) return {};
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), salt, data.get());
  if (!out || out[0] == '*') return {};
  return out;
}

bool CheckDigest(const std::string& password, const std::string& digest) {
  if (digest.empty() || digest[0] == '*') return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), digest.c_str(), data.get());
  if (!out || out[0] == '*') return false;
  size_t n = std::strlen(out);
  if (n != digest.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(out[i] ^ digest[i]);
  return diff == 0;
}

}  // namespace vtr::sim
