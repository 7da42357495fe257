// lhash_test.cpp - the linear-hashing table: the split and doubling schedule, the text
// hash pinned on bytes above 0x7F, replacement, and an allocation failure at the doubling.
#include "odbcshell/lhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

uint32_t IntHash(const void* key) {
  return static_cast<uint32_t>(*static_cast<const int*>(key));
}
int IntEqual(const void* item, const void* key) {
  return *static_cast<const int*>(item) == *static_cast<const int*>(key) ? 0 : 1;
}

int Count(void* item, void* arg) {
  (void)item;
  ++*static_cast<int*>(arg);
  return 0;
}

TEST(LinearHashTest, SplitsOneBucketAtATimeAndDoublesAfterALevel) {
  LinearHash* t = LH_Create(IntHash, IntEqual);
  ASSERT_NE(t, nullptr);
  std::vector<int> items(100);
  for (int i = 0; i < 100; ++i) items[i] = i;
  for (int i = 0; i < 16; ++i) LH_Insert(t, &items[i]);
  LH_Shape s = LH_GetShape(t);
  EXPECT_EQ(s.bucketsInUse, 8u);
  EXPECT_EQ(s.split, 0u);
  LH_Insert(t, &items[16]);  // the 17th splits bucket 0 first
  s = LH_GetShape(t);
  EXPECT_EQ(s.bucketsInUse, 9u);
  EXPECT_EQ(s.split, 1u);
  // Seven more splits (one per two inserts) finish the level: 32 slots, N = 16.
  for (int i = 17; i < 31; ++i) LH_Insert(t, &items[i]);
  s = LH_GetShape(t);
  EXPECT_EQ(s.bucketsInUse, 16u);
  EXPECT_EQ(s.arraySize, 32u);
  EXPECT_EQ(s.level, 16u);
  EXPECT_EQ(s.split, 0u);
  for (int i = 31; i < 100; ++i) LH_Insert(t, &items[i]);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(LH_Find(t, &i), &items[i]) << i;
  int seen = 0;
  EXPECT_EQ(LH_ForEach(t, Count, &seen), 0);
  EXPECT_EQ(seen, 100);
  // The same key replaces and hands back the old item.
  int again = 42;
  bool inserted = false;
  EXPECT_EQ(LH_Insert(t, &again, &inserted), &items[42]);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(LH_Find(t, &items[42]), &again);
  EXPECT_EQ(LH_GetShape(t).count, 100u);
  int stop = 0;
  EXPECT_EQ(LH_ForEach(t, [](void*, void* n) { return ++*static_cast<int*>(n) == 3 ? -1 : 0; },
                       &stop),
            -1);
  EXPECT_EQ(stop, 3);
  LH_Destroy(t);
}

TEST(LinearHashTest, TextHashReadsBytesAsSignedOnEveryTarget) {
  // Pinned values: the bytes above 0x7F count as negative, on x86-64 and arm64 alike.
  struct Case {
    const char* text;
    uint32_t hash;
  } const cases[] = {
      {"", 0u},
      {"a", 0x61u},
      {"ab", 0x61u ^ ((0x62u << 1) | (0x62u << 1))},
      {"\xC3\xA9", 0xFFFFFFC3u ^ ((0xFFFFFFA9u << (static_cast<int32_t>(-61 % 24) & 3)) |
                                  (0xFFFFFFA9u << (static_cast<int32_t>(-61 % 24) & 31)))},
  };
  for (const Case& c : cases) EXPECT_EQ(LH_TextHash(c.text), c.hash) << c.text;
  EXPECT_EQ(LH_TextHash(nullptr), 0u);
  // The default table: texts, strcmp.
  LinearHash* t = LH_Create(nullptr, nullptr);
  std::string keys[] = {"Host", "h\xC3\xB4te", "\xFF\xFE"};
  for (std::string& k : keys) LH_Insert(t, k.data());
  for (std::string& k : keys) EXPECT_EQ(LH_Find(t, std::string(k).c_str()), k.data());
  LH_Destroy(t);
}

TEST(LinearHashTest, FailedDoublingKeepsEveryItemFound) {
  LinearHash* t = LH_Create(IntHash, IntEqual);
  std::vector<int> items(200);
  for (int i = 0; i < 200; ++i) items[i] = i * 7 + 3;
  for (int i = 0; i < 30; ++i) LH_Insert(t, &items[i]);
  ASSERT_EQ(LH_GetShape(t).split, 7u);  // the next split ends the level and doubles
  ut_FailAllocAfter(1, true);           // every allocation fails from here
  bool inserted = true;
  LH_Insert(t, &items[30], &inserted);  // splits, then the doubling fails
  LH_Insert(t, &items[31], &inserted);  // the node cannot be had either
  EXPECT_FALSE(inserted);
  ut_FailAllocAfter(0);
  LH_Shape s = LH_GetShape(t);
  EXPECT_EQ(s.arraySize, 16u);
  EXPECT_EQ(s.level, 8u);
  EXPECT_EQ(s.split, 8u);  // kept: the doubling is tried again at the next split
  EXPECT_EQ(s.bucketsInUse, 16u);
  for (int i = 0; i < static_cast<int>(s.count); ++i) EXPECT_EQ(LH_Find(t, &items[i]), &items[i]);
  int seen = 0;
  LH_ForEach(t, Count, &seen);  // stays inside the array (ASan)
  EXPECT_EQ(seen, static_cast<int>(s.count));
  for (int i = static_cast<int>(s.count); i < 200; ++i) LH_Insert(t, &items[i]);
  EXPECT_EQ(LH_GetShape(t).arraySize, 128u);  // 200 items, two per bucket
  for (int i = 0; i < 200; ++i) EXPECT_EQ(LH_Find(t, &items[i]), &items[i]) << i;
  LH_Destroy(t);
}

}  // namespace
}  // namespace vtr
