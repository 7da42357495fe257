// sha256_test.cpp - SHA-256 against the published test vectors, whole and in pieces.
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

std::string Hex(const uint8_t* d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < kSha256Size; ++i) {
    // The high four bits go first, so byte 0x0f is written as "0f".
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding spills
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // A piece of size + 1 passes a non-empty text in one call; 1, 63 and 65 make the pieces end at
    // shifting places in the 64-byte block.
    for (size_t piece : {c.text.size() + 1, size_t{1}, size_t{63}, size_t{65}}) {
      if (piece == 0) continue;
      Sha256Context ctx;
      Sha256Init(&ctx);
      // The empty text never enters this loop, so its digest comes from Sha256Final right after
      // Sha256Init, with nothing but padding to transform.
      for (size_t at = 0; at < c.text.size(); at += piece)
        Sha256Update(&ctx, c.text.data() + at, std::min(piece, c.text.size() - at));
      uint8_t d[kSha256Size];
      Sha256Final(d, &ctx);
      EXPECT_EQ(Hex(d), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace vtr
