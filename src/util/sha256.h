// sha256.h - the SHA-256 message digest (FIPS 180-4), for salted digests of secrets that
// must be compared later without being kept.
//
// Init, then Update any number of times with pieces of any size, then Final writes the
// 32-byte digest and wipes the context.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

inline constexpr size_t kSha256Size = 32;

struct Sha256Context {
  uint32_t state[8];
  uint64_t bytes;      // message length so far
  uint8_t buffer[64];  // input not yet transformed
};

void Sha256Init(Sha256Context* context);
void Sha256Update(Sha256Context* context, const void* bytes, size_t length);
void Sha256Final(uint8_t digest[kSha256Size], Sha256Context* context);

}  // namespace vtr
