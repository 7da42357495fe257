// orb_xdr_test.cpp - the wire form of program 300273: the scramble's golden vectors (worked
// out by hand) and round trips, empty against absent strings, the records' word layout
// (bools travel as 1, shorts sign-extended, 19 items of a ColDesc), and arrays that are
// truncated at every offset or carry counts the data does not back.
#include "jdbc/agent/orb_xdr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Encodes with `proc` into a buffer and answers the bytes (empty when encoding failed).
template <typename T>
std::vector<char> Encode(bool_t (*proc)(XDR*, T*), T* object, bool* ok = nullptr) {
  std::vector<char> buffer(1 << 20);
  XDR x;
  xdrmem_create(&x, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_ENCODE);
  bool good = proc(&x, object);
  if (ok) *ok = good;
  buffer.resize(good ? xdr_getpos(&x) : 0);
  return buffer;
}

template <typename T>
bool Decode(bool_t (*proc)(XDR*, T*), const std::vector<char>& bytes, size_t length, T* object) {
  std::vector<char> copy(bytes.begin(), bytes.begin() + static_cast<long>(length));
  XDR x;
  xdrmem_create(&x, copy.data(), static_cast<uint32_t>(copy.size()), XDR_DECODE);
  return proc(&x, object);
}

std::vector<uint32_t> Words(const std::vector<char>& bytes) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) words.push_back(xdr_GetWord(&bytes[i]));
  return words;
}

// The scramble written out with explicit 32-bit masks, as a reference.
std::string Reference(const std::string& plain) {
  const uint64_t mask = 0xFFFFFFFFull;
  uint64_t s = plain.size() & mask;
  std::string out(plain.size(), '\0');
  for (size_t i = 0; i < plain.size(); ++i) {
    const uint64_t b = static_cast<unsigned char>(plain[i]);
    const uint64_t shift = ((s * (i + 1)) & mask) % 255;
    out[plain.size() - 1 - i] = static_cast<char>(((b - 1) + shift) % 255 + 1);
    const int64_t signedByte = b >= 128 ? static_cast<int64_t>(b) - 256 : static_cast<int64_t>(b);
    s = (s + static_cast<uint64_t>(signedByte)) & mask;
  }
  return out;
}

TEST(OrbScramble, GoldenVectors) {
  struct Case {
    std::string plain, scrambled;
  };
  const Case cases[] = {
      {"A", "42"},
      {"AB", "C8 43"},
      {"\xE9\x41", "18 EB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(orb_ScrambleText(c.plain)), c.scrambled) << Hex(c.plain);
    EXPECT_EQ(orb_UnscrambleText(orb_ScrambleText(c.plain)), c.plain);
  }
}

TEST(OrbScramble, EveryNonZeroByteRoundTripsAndStaysNonZero) {
  std::string all;
  for (int b = 1; b <= 255; ++b) all += static_cast<char>(b);
  std::string scrambled = orb_ScrambleText(all);
  EXPECT_EQ(scrambled.find('\0'), std::string::npos);
  EXPECT_EQ(orb_UnscrambleText(scrambled), all);
  EXPECT_EQ(scrambled, Reference(all));
  // Each single byte at each position of a text is mapped one to one.
  for (int b = 1; b <= 255; ++b) {
    std::string one(3, 'q');
    one[1] = static_cast<char>(b);
    std::string s = orb_ScrambleText(one);
    EXPECT_EQ(s.find('\0'), std::string::npos) << b;
    EXPECT_EQ(orb_UnscrambleText(s), one) << b;
  }
}

TEST(OrbScramble, LongTextMatchesThe32BitReference) {
  // The running sum passes 2^32 in the product from about plain byte 5941 on: a 64-bit sum
  // would change the output from there.
  const std::string plain(10000, 'x');
  const std::string scrambled = orb_ScrambleText(plain);
  EXPECT_EQ(scrambled, Reference(plain));
  EXPECT_EQ(orb_UnscrambleText(scrambled), plain);
  const std::string high(3000, '\xC8');  // bytes above 127 subtract from the sum
  EXPECT_EQ(orb_ScrambleText(high), Reference(high));
  EXPECT_EQ(orb_UnscrambleText(orb_ScrambleText(high)), high);
}

TEST(OrbString, EmptyAndAbsentTravelAsTheLengthWordZeroAndArriveAbsent) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    char* t = const_cast<char*>(text);
    std::vector<char> bytes = Encode(orb_XdrString, &t);
    EXPECT_EQ(Words(bytes), std::vector<uint32_t>{0});
    char* back = reinterpret_cast<char*>(1);
    ASSERT_TRUE(Decode(orb_XdrString, bytes, bytes.size(), &back));
    EXPECT_EQ(back, nullptr);
  }
}

TEST(OrbString, ScrambledOnTheWireAndLengthLimited) {
  char* t = const_cast<char*>("AB");
  std::vector<char> bytes = Encode(orb_XdrString, &t);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(xdr_GetWord(bytes.data()), 3u);  // length + 1
  EXPECT_EQ(Hex(std::string(bytes.begin() + 4, bytes.begin() + 6)), "C8 43");
  char* back = nullptr;
  ASSERT_TRUE(Decode(orb_XdrString, bytes, bytes.size(), &back));
  EXPECT_STREQ(back, "AB");
  ut_Free(back);

  std::string longest(kOrbMaxText, 'z');
  char* l = longest.data();
  bool ok = false;
  bytes = Encode(orb_XdrString, &l, &ok);
  ASSERT_TRUE(ok);
  back = nullptr;
  ASSERT_TRUE(Decode(orb_XdrString, bytes, bytes.size(), &back));
  EXPECT_EQ(std::string(back), longest);
  ut_Free(back);
  std::string tooLong(kOrbMaxText + 1, 'z');
  l = tooLong.data();
  Encode(orb_XdrString, &l, &ok);
  EXPECT_FALSE(ok);
}

TEST(OrbRecords, ColDescIsNineteenWordItemsWithBoolsAsOneAndShortsSignExtended) {
  ColDesc d{};
  d.label = const_cast<char*>("L");
  d.columnName = const_cast<char*>("C");
  d.sqlType = -7;
  d.precision = 10;
  d.scale = -2;
  d.displaySize = 11;
  d.nullable = 2;
  d.updatable = 1;
  d.autoIncrement = 5;
  d.caseSensitive = 0;
  d.searchable = 3;
  d.currency = 1;
  d.isSigned = -1;
  std::vector<char> bytes = Encode(xdr_ColDesc, &d);
  std::vector<uint32_t> w = Words(bytes);
  // Two one-character texts take two words each, four absent texts one word each.
  ASSERT_EQ(w.size(), 19u + 2u);
  EXPECT_EQ(w[0], 2u);  // label: length + 1
  EXPECT_EQ(w[2], 0u);  // catalog, schema, table absent
  EXPECT_EQ(w[5], 2u);  // column name
  EXPECT_EQ(w[7], 0u);  // type name absent
  const std::vector<uint32_t> scalars(w.begin() + 8, w.end());
  const std::vector<uint32_t> expected = {0xFFFFFFF9u, 10, 0xFFFFFFFEu, 11, 0, 0, 2, 1,
                                          1,           0,  1,           1,  1};
  EXPECT_EQ(scalars, expected);

  ColDesc back{};
  ASSERT_TRUE(Decode(xdr_ColDesc, bytes, bytes.size(), &back));
  EXPECT_STREQ(back.label, "L");
  EXPECT_STREQ(back.columnName, "C");
  EXPECT_EQ(back.catalogName, nullptr);
  EXPECT_EQ(back.sqlType, -7);
  EXPECT_EQ(back.scale, -2);
  EXPECT_EQ(back.searchable, 1);
  EXPECT_EQ(back.isSigned, 1);
  xdr_free(XdrProc<xdr_ColDesc>, &back);
}

TEST(OrbRecords, ParameterArrayWithAbsentEntries) {
  Parameter one{const_cast<char*>("42"), 4, 0, 0};
  Parameter three{nullptr, 12, 0, 1};
  Parameter* items[3] = {&one, nullptr, &three};
  OrbParamArray a{3, items};
  std::vector<char> bytes = Encode(orb_XdrParamArray, &a);
  std::vector<uint32_t> w = Words(bytes);
  // count, present, "42" (2 words), 4, 0, 0, absent, present, absent text, 12, 0, 1
  const std::vector<uint32_t> expected = {3, 1, 3, w[3], 4, 0, 0, 0, 1, 0, 12, 0, 1};
  EXPECT_EQ(w, expected);
  OrbParamArray back;
  ASSERT_TRUE(Decode(orb_XdrParamArray, bytes, bytes.size(), &back));
  ASSERT_EQ(back.count, 3u);
  EXPECT_STREQ(back.items[0]->value, "42");
  EXPECT_EQ(back.items[1], nullptr);
  EXPECT_EQ(back.items[2]->value, nullptr);
  EXPECT_EQ(back.items[2]->isOutput, 1);
  xdr_free(XdrProc<orb_XdrParamArray>, &back);
  EXPECT_EQ(back.items, nullptr);
}

TEST(OrbRecords, EveryTruncationFailsAndTheFreePassReleasesWhatWasDecoded) {
  Parameter p{const_cast<char*>("value text"), 12, 0, 0};
  std::vector<Parameter*> items(5, &p);
  OrbParamArray a{5, items.data()};
  std::vector<char> bytes = Encode(orb_XdrParamArray, &a);
  for (size_t cut = 0; cut < bytes.size(); cut += 4) {
    OrbParamArray back;
    EXPECT_FALSE(Decode(orb_XdrParamArray, bytes, cut, &back)) << cut;
    xdr_free(XdrProc<orb_XdrParamArray>, &back);  // LSan: nothing stays behind
  }
  OrbParamArray whole;
  EXPECT_TRUE(Decode(orb_XdrParamArray, bytes, bytes.size(), &whole));
  xdr_free(XdrProc<orb_XdrParamArray>, &whole);
}

TEST(OrbRecords, CountsBeyondTheBoundOrTheDataFailWithoutLargeAllocations) {
  for (uint32_t count : {0x7FFFFFFFu, 65536u, 0xFFFFFFFFu}) {
    std::vector<char> bytes(4);
    xdr_PutWord(bytes.data(), count);
    OrbTextArray t;
    EXPECT_FALSE(Decode(orb_XdrTextArray, bytes, bytes.size(), &t)) << count;
    EXPECT_EQ(t.items, nullptr);
    xdr_free(XdrProc<orb_XdrTextArray>, &t);
    OrbParamArray p;
    EXPECT_FALSE(Decode(orb_XdrParamArray, bytes, bytes.size(), &p)) << count;
    EXPECT_EQ(p.items, nullptr);
  }
  // 65535 promised, one element given: storage follows what arrived.
  std::vector<char> bytes(12);
  xdr_PutWord(bytes.data(), 65535);
  xdr_PutWord(bytes.data() + 4, 2);  // "x" scrambled: one word of length, one of data
  bytes[8] = 'y';
  OrbTextArray t;
  EXPECT_FALSE(Decode(orb_XdrTextArray, bytes, bytes.size(), &t));
  EXPECT_LE(t.count, 2u);
  xdr_free(XdrProc<orb_XdrTextArray>, &t);
}

}  // namespace
}  // namespace vtr
