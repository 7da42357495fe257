// digest.cpp - salted digests over libcrypt's crypt_r (see digest.h).
#include "util/digest.h"

#include <crypt.h>

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

static_assert(kUtDigestSize == CRYPT_OUTPUT_SIZE, "room for every method's output");

// crypt_r's work area (about 32 KiB: from the heap), wiped when it goes: it held the secret.
class CryptArea {
 public:
  CryptArea() : data_(static_cast<crypt_data*>(ut_TryCalloc(1, sizeof(crypt_data)))) {}
  ~CryptArea() {
    if (data_ == nullptr) return;
    explicit_bzero(data_, sizeof *data_);
    ut_Free(data_);
  }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;
  crypt_data* get() const { return data_; }

 private:
  crypt_data* data_;
};

// crypt_r of secret under setting; null when the library refuses (its failure texts begin
// with '*').
const char* Crypt(const CryptArea& area, const char* secret, const char* setting) {
  if (area.get() == nullptr) return nullptr;
  const char* out = crypt_r(secret != nullptr ? secret : "", setting, area.get());
  return (out != nullptr && out[0] != '*' && out[0] != '\0') ? out : nullptr;
}

}  // namespace

bool ut_MakeDigest(const char* secret, char* out, size_t size, UtDigestUse use) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Stored: no prefix, the preferred method at its default cost; in memory: SHA-512 crypt at
  // its fewest rounds (1000). No bytes given: the library reads the OS's random source.
  const bool inMemory = use == UtDigestUse::InMemory;
  if (crypt_gensalt_rn(inMemory ? "$6$" : nullptr, inMemory ? 1000 : 0, nullptr, 0, setting,
                       sizeof setting) == nullptr)
    return false;
  CryptArea area;
  const char* digest = Crypt(area, secret, setting);
  if (digest == nullptr) return false;
  const size_t n = std::strlen(digest);
  if (n >= size) return false;
  std::memcpy(out, digest, n + 1);
  return true;
}

bool ut_IsDigest(const char* text) {
  return text != nullptr && text[0] == '$' && crypt_checksalt(text) == CRYPT_SALT_OK;
}

bool ut_DigestMatches(const char* digest, const char* secret) {
  if (!ut_IsDigest(digest)) return false;
  CryptArea area;
  const char* again = Crypt(area, secret, digest);
  return again != nullptr && ut_SameSecret(again, std::string_view(digest));
}

bool ut_SameSecret(std::string_view a, std::string_view b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // Every position up to the longer length; past its end a string reads as zeros.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(ca ^ cb);
  }
  return diff == 0;
}

}  // namespace vtr
