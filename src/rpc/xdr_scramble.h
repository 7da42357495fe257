// xdr_scramble.h - the fragment scrambling generator shared by every program (prefix xdrscr_).
//
// When the setting DataEncryption is on, each fragment a record stream writes carries bit 30
// in its mark and a 4-byte start value in clear, and its data bytes are XORed with the low
// byte of this generator's state, stepping the state once per byte. This is scrambling, not
// encryption: the start value travels in clear and anyone can undo it. The constants are
// part of the wire form; every program of the system must use these same values.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

constexpr uint32_t XDRSCR_MULTIPLIER = 1103515245u;
constexpr uint32_t XDRSCR_ADDEND = 12345u;
constexpr uint32_t XDRSCR_MODULUS = 2147483647u;   // above 256
constexpr uint32_t XDRSCR_STARTMIX = 0x5A17C3E9u;  // mixed into start values

// One generator step: (state * multiplier + addend) mod modulus in unsigned 32-bit
// arithmetic (the product keeps its low 32 bits).
constexpr uint32_t xdrscr_Next(uint32_t state) {
  return (state * XDRSCR_MULTIPLIER + XDRSCR_ADDEND) % XDRSCR_MODULUS;
}

// XORs n bytes with the generator, advancing *state; the same call undoes it.
inline void xdrscr_Apply(uint32_t* state, unsigned char* bytes, size_t n) {
  uint32_t s = *state;
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] ^ (s & 0xFFu));
    s = xdrscr_Next(s);
  }
  *state = s;
}

// Start value of a fragment begun at time `seconds`.
constexpr uint32_t xdrscr_StartValue(uint32_t seconds) {
  return seconds ^ XDRSCR_STARTMIX;
}

}  // namespace vtr
