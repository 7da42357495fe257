// md5.h - the MD5 message digest of RFC 1321 (names as in the RFC).
//
// Init, then Update any number of times with pieces of any size, then Final writes the
// 16-byte digest and wipes the context. The bit count is 64 bits wide (two words, low
// first), so inputs of any practical length digest correctly.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

struct MD5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // number of bits, modulo 2^64, low word first
  uint8_t buffer[64];  // input not yet transformed
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t length);
void MD5Final(uint8_t digest[16], MD5Context* context);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

}  // namespace vtr
