// Tests of the chained hash table: the text hash (against an independent model in 64-bit
// arithmetic), the INT_MIN corner, fixed-length keys, the counts and allocation failures.
#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

// The hash as defined, in 64-bit signed arithmetic with explicit 32-bit wrapping:
// h = c + floor(h / 2^28) + 8h, then |h| mod buckets.
int32_t Wrap32(int64_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(x));
}

int32_t ModelHash(const std::string& key) {
  int64_t h = 0;
  constexpr int64_t k = int64_t(1) << 28;
  for (char ch : key) {
    int64_t c = static_cast<signed char>(ch);
    int64_t floorDiv = h >= 0 ? h / k : -((-h + k - 1) / k);
    h = Wrap32(c + floorDiv + 8 * h);
  }
  return static_cast<int32_t>(h);
}

size_t ModelIndex(const std::string& key, size_t buckets) {
  int64_t h = ModelHash(key);
  return size_t((h < 0 ? -h : h) % int64_t(buckets));
}

// Predecessors p of state t under one step with character c.
std::vector<uint32_t> Predecessors(uint32_t t, char c) {
  std::vector<uint32_t> out;
  uint32_t u = t - static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  for (int s = -8; s <= 7; ++s) {
    uint32_t v = u - static_cast<uint32_t>(s);
    if (v & 7u) continue;
    for (uint32_t k = 0; k < 8; ++k) {
      uint32_t p = (v >> 3) + (k << 29);
      if ((static_cast<int32_t>(p) >> 28) == s) out.push_back(p);
    }
  }
  return out;
}

// Walks back from state t to the start state 0, one character at a time, through states
// that only shrink and stay below 2^28 (where the shift adds nothing). Bounded by depth and
// by the number of states visited.
bool WalkBack(uint32_t t, int depth, long& budget, std::string& suffix) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (t == 0) return true;
  if (depth == 0 || --budget < 0) return false;
  for (char c : alphabet)
    for (uint32_t p : Predecessors(t, c)) {
      if (p >= t || p >= (1u << 28)) continue;
      suffix.insert(suffix.begin(), c);
      if (WalkBack(p, depth - 1, budget, suffix)) return true;
      suffix.erase(suffix.begin());
    }
  return false;
}

// A key whose hash is INT_MIN, found by the bounded walk above.
std::string FindIntMinKey() {
  std::string key;
  long budget = 1000000;
  return WalkBack(0x80000000u, 12, budget, key) ? key : std::string();
}

TEST(HashIndexTest, KnownValues) {
  HashTable* t = hash_Create(7, 0);
  EXPECT_EQ(hash_Index(t, ""), 0u);
  EXPECT_EQ(hash_Index(t, "A"), 2u);              // 65 mod 7
  EXPECT_EQ(hash_TextHash("\xff"), 0xFFFFFFFFu);  // characters are signed
  EXPECT_EQ(hash_Index(t, "\xff"), 1u);           // |-1| mod 7
  hash_Destroy(t);
}

TEST(HashIndexTest, AgreesWithTheModelOnRandomKeys) {
  std::mt19937 rng(7);
  for (size_t buckets : {1u, 7u, 101u, 4096u, 65521u}) {
    HashTable* t = hash_Create(buckets, 0);
    for (int i = 0; i < 2000; ++i) {
      std::string key(1 + rng() % 40, ' ');
      for (char& c : key) c = char(1 + rng() % 255);  // any byte but NUL, high bytes too
      ASSERT_EQ(static_cast<int32_t>(hash_TextHash(key.c_str())), ModelHash(key));
      ASSERT_EQ(hash_Index(t, key.c_str()), ModelIndex(key, buckets)) << buckets;
    }
    hash_Destroy(t);
  }
}

TEST(HashIndexTest, KeyHashingToIntMinStaysInRange) {
  std::string key = FindIntMinKey();
  ASSERT_FALSE(key.empty()) << "no key found by the bounded search";
  ASSERT_EQ(hash_TextHash(key.c_str()), 0x80000000u) << key;
  for (size_t buckets : {3u, 7u, 100u, 65536u, 2147483647u}) {
    HashTable t{nullptr, buckets, 0, 0, 0};  // hash_Index reads only counts
    EXPECT_EQ(hash_Index(&t, key.c_str()), size_t(2147483648ull % buckets)) << buckets;
  }
  HashTable* t = hash_Create(7, 0);
  int value = 1;
  ASSERT_EQ(hash_Put(t, key.c_str(), &value), 0);
  EXPECT_EQ(hash_Get(t, key.c_str()), &value);
  hash_Destroy(t);
}

TEST(HashTableTest, PutGetReplaceDeleteAndCounts) {
  HashTable* t = hash_Create(1, 0);  // one bucket: every second insertion collides
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(hash_Put(t, "alpha", &a), 0);
  EXPECT_EQ(hash_Put(t, "beta", &b), 0);
  EXPECT_EQ(hash_Put(t, "gamma", &c), 0);
  EXPECT_EQ(t->entryCount, 3u);
  EXPECT_EQ(t->collisions, 2u);
  EXPECT_EQ(hash_Put(t, "beta", &c), 0);  // replaces the value only
  EXPECT_EQ(t->entryCount, 3u);
  EXPECT_EQ(hash_Get(t, "beta"), &c);
  EXPECT_EQ(hash_Get(t, "Beta"), nullptr);  // exact compare
  EXPECT_EQ(hash_Get(t, "delta"), nullptr);

  EXPECT_EQ(hash_Delete(t, "beta"), 1);
  EXPECT_EQ(hash_Delete(t, "beta"), 0);
  EXPECT_EQ(t->collisions, 1u);
  EXPECT_EQ(hash_Get(t, "alpha"), &a);
  EXPECT_EQ(hash_Get(t, "gamma"), &c);
  EXPECT_EQ(hash_Delete(t, "alpha"), 1);
  EXPECT_EQ(hash_Delete(t, "gamma"), 1);  // leaves the bucket empty: no change
  EXPECT_EQ(t->collisions, 0u);
  EXPECT_EQ(t->entryCount, 0u);
  hash_Destroy(t);
}

TEST(HashTableTest, KeysAreCopied) {
  HashTable* t = hash_Create(13, 0);
  char key[] = "mutable";
  int v = 5;
  hash_Put(t, key, &v);
  key[0] = 'M';
  EXPECT_EQ(hash_Get(t, "mutable"), &v);
  EXPECT_EQ(hash_Get(t, key), nullptr);
  hash_Destroy(t);
}

TEST(HashTableTest, FixedLengthKeysGoToBucketZeroAndAreFoundBytewise) {
  HashTable* t = hash_Create(103, 4);  // like IPv4 addresses
  std::vector<uint32_t> keys = {0, 1, 0x0100007F, 0x7F000001, 0xFFFFFFFF, 0x00010000};
  std::vector<int> values(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(hash_Index(t, &keys[i]), 0u);
    ASSERT_EQ(hash_Put(t, &keys[i], &values[i]), 0);
  }
  EXPECT_EQ(t->entryCount, keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(hash_Get(t, &keys[i]), &values[i]) << i;
  uint32_t absent = 2;
  EXPECT_EQ(hash_Get(t, &absent), nullptr);
  EXPECT_EQ(hash_Delete(t, &keys[2]), 1);
  EXPECT_EQ(hash_Get(t, &keys[2]), nullptr);
  EXPECT_EQ(hash_Get(t, &keys[3]), &values[3]);
  hash_Destroy(t);
}

TEST(HashTableTest, LinkAndUnlinkHandOverTheEntry) {
  HashTable* t = hash_Create(7, 0);
  auto* entry = static_cast<HashEntry*>(ut_Calloc(1, sizeof(HashEntry)));
  int v = 9;
  hash_Link(t, entry, ut_StrDup("key"), &v);
  EXPECT_EQ(t->entryCount, 1u);
  EXPECT_EQ(hash_FindEntry(t, "key"), entry);
  EXPECT_EQ(hash_Unlink(t, "key"), entry);
  EXPECT_EQ(hash_Unlink(t, "key"), nullptr);
  EXPECT_EQ(t->entryCount, 0u);
  EXPECT_STREQ(static_cast<char*>(entry->key), "key");
  hash_FreeEntry(entry);
  hash_Destroy(t);
}

TEST(HashTableTest, CreateReportsOutOfMemory) {
  for (long n : {1L, 2L}) {  // the table, then its buckets
    ut_FailAllocAfter(n);
    EXPECT_EQ(hash_Create(7, 0), nullptr) << n;
    ut_FailAllocAfter(0);
  }
}

TEST(HashTableTest, PutReportsOutOfMemoryAndLeavesTheTableAlone) {
  HashTable* t = hash_Create(7, 0);
  int v = 1;
  ASSERT_EQ(hash_Put(t, "present", &v), 0);
  for (long n : {1L, 2L}) {  // the entry, then the key copy
    ut_FailAllocAfter(n);
    EXPECT_EQ(hash_Put(t, "new", &v), -1) << n;
    ut_FailAllocAfter(0);
    EXPECT_EQ(t->entryCount, 1u);
    EXPECT_EQ(hash_Get(t, "new"), nullptr);
  }
  hash_Destroy(t);
}

TEST(HashTableTest, ZeroBucketsCountAsOne) {
  HashTable* t = hash_Create(0, 0);
  int v = 1;
  EXPECT_EQ(hash_Put(t, "x", &v), 0);
  EXPECT_EQ(hash_Get(t, "x"), &v);
  hash_Destroy(t);
}

}  // namespace
}  // namespace vtr
