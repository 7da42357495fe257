// wire_bytes.h - test helpers of the wire records: expected wire forms word by word, encode
// and decode through a record's XDR routine, and the check that every shorter prefix of an
// encoding fails and frees what it decoded.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rpc/xdr.h"

namespace vtr::wire_testing {

using Bytes = std::vector<uint8_t>;

// Expected wire forms.
inline void W(Bytes& b, uint32_t w) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
}
inline void S(Bytes& b, const char* text) {  // xdr_cstring
  if (text == nullptr) return W(b, 0);
  size_t n = std::strlen(text);
  W(b, uint32_t(n + 1));
  b.insert(b.end(), text, text + n);
  while (b.size() % 4) b.push_back(0);
}

template <typename T>
Bytes Encode(bool_t (*proc)(XDR*, T*), T* object, bool* ok = nullptr) {
  std::vector<char> buf(1 << 20);
  XDR x;
  xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
  bool_t r = proc(&x, object);
  if (ok) *ok = r;
  if (!ok) {
    EXPECT_TRUE(r);
  }
  return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

template <typename T>
bool Decode(bool_t (*proc)(XDR*, T*), const Bytes& bytes, T* object) {
  std::vector<char> buf(bytes.begin(), bytes.end());
  XDR x;
  xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_DECODE);
  return proc(&x, object) != 0;
}

// Every shorter prefix of a valid encoding fails to decode, and the free pass releases
// whatever was decoded (the sanitizer build reports any leak).
template <typename T>
void ExpectPrefixesFail(bool_t (*proc)(XDR*, T*), const Bytes& bytes) {
  for (size_t n = 0; n < bytes.size(); n += 4) {
    T obj{};
    Bytes part(bytes.begin(), bytes.begin() + n);
    EXPECT_FALSE(Decode(proc, part, &obj)) << "prefix " << n;
    XDR f;
    f.x_op = XDR_FREE;
    proc(&f, &obj);
  }
}

inline char* C(const char* s) {
  return const_cast<char*>(s);
}

}  // namespace vtr::wire_testing
