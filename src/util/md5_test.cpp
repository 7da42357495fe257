// Tests of MD5: the RFC 1321 test suite, every padding length around the block boundary and
// 1 MiB of random bytes fed in odd-sized pieces, both compared with the system's md5sum.
#include "util/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

std::string Hex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  // High nibble first, so byte 0x0c gives "0c", the lowercase form that md5sum prints and the
  // expected strings use.
  for (int i = 0; i < 16; ++i) {
    s += kDigits[digest[i] >> 4];
    s += kDigits[digest[i] & 15];
  }
  return s;
}

std::string Digest(const std::string& data) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data.data(), data.size());
  uint8_t d[16];
  MD5Final(d, &ctx);
  return Hex(d);
}

// md5sum over the given files: path -> hex digest.
std::map<std::string, std::string> SystemMd5(const std::vector<std::string>& paths) {
  std::string cmd = "md5sum";
  // The single quotes keep a path with spaces in one shell argument, so a path must not hold a
  // single quote itself.
  for (const auto& p : paths) cmd += " '" + p + "'";
  std::map<std::string, std::string> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  // The empty map makes the callers' checks on its size or count fail.
  if (!pipe) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    // A line is 32 hex digits, two separator characters and the path from offset 34, so anything
    // under 35 characters names no file.
    if (l.size() < 35) continue;
    std::string path = l.substr(34);
    while (!path.empty() && (path.back() == '\n')) path.pop_back();
    out[path] = l.substr(0, 32);
  }
  pclose(pipe);
  return out;
}

using Md5FileTest = test::TempDirTest;

TEST(Md5Test, Rfc1321Suite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5Test, MillionAsByteByByteAndInOneGo) {
  std::string data(1000000, 'a');
  EXPECT_EQ(Digest(data), "7707d6ae4e027c70eea2a935c2296f21");
  MD5Context ctx;
  MD5Init(&ctx);
  // Each call adds one byte, so every block has to be gathered in the context across 64 calls.
  // 1000000 is 15625 * 64, so the padding then fills a block of its own.
  for (char c : data) MD5Update(&ctx, &c, 1);
  uint8_t d[16];
  MD5Final(d, &ctx);
  EXPECT_EQ(Hex(d), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST_F(Md5FileTest, EveryLengthAroundTheBlockBoundaries) {
  std::vector<std::string> paths;
  std::vector<std::string> data;
  // Padding takes at least 9 bytes (0x80 and the 64-bit length): 55 bytes still fit one block, 56
  // need a second. The range passes this edge again at 119/120 and 183/184.
  for (int n = 0; n <= 200; ++n) {
    std::string s;
    // The length shifts the contents too: n = 2 gives bytes 2 and 133, n = 3 starts with 3.
    for (int i = 0; i < n; ++i) s += char((i * 131 + n) & 0xFF);
    data.push_back(s);
    paths.push_back(Write("len" + std::to_string(n), s));
  }
  auto expected = SystemMd5(paths);
  // Must come before the lookups below, since operator[] would quietly add an empty digest for a
  // missing path.
  ASSERT_EQ(expected.size(), paths.size()) << "md5sum did not answer";
  for (size_t n = 0; n < paths.size(); ++n) EXPECT_EQ(Digest(data[n]), expected[paths[n]]) << n;
}

TEST_F(Md5FileTest, OneMebibyteOfRandomBytesInOddPieces) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  std::string data(1 << 20, '\0');
  for (char& c : data) c = char(rng());
  std::string path = Write("random", data);
  auto expected = SystemMd5({path});
  ASSERT_EQ(expected.count(path), 1u);

  // One round adds up to 71261 bytes, 29 more than a multiple of 64, so each round meets the block
  // boundaries at other offsets.
  const size_t pieces[] = {1, 3, 7, 55, 56, 57, 63, 64, 65, 127, 129, 1000, 4097, 65537};
  MD5Context ctx;
  MD5Init(&ctx);
  size_t at = 0, i = 0;
  while (at < data.size()) {
    // The last piece is cut to what remains.
    size_t n = std::min(pieces[i++ % std::size(pieces)], data.size() - at);
    MD5Update(&ctx, data.data() + at, n);
    at += n;
  }
  uint8_t d[16];
  MD5Final(d, &ctx);
  EXPECT_EQ(Hex(d), expected[path]);
  EXPECT_EQ(Digest(data), expected[path]);
}

}  // namespace
}  // namespace vtr
