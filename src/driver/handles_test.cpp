// handles_test.cpp - handle tables: growth, reuse with new serials, foreign and stale
// handles, serial wrap, the table limit and allocation failure.
#include "driver/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

struct Tables : ::testing::Test {
  void TearDown() override {
    for (HandleTable* t : {&a, &b, &c}) HT_Reset(t);
  }
  HandleTable a{}, b{}, c{};
  int objects[100] = {};
};

TEST_F(Tables, SixthHandleGrowsFiveToTen) {
  Handle h[6];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  EXPECT_EQ(a.slotCount, 5);
  EXPECT_EQ(a.freeCount, 0);
  ASSERT_EQ(HT_Alloc(&a, &h[5], &objects[5]), ERR_SUCCESS);
  EXPECT_EQ(a.slotCount, 10);
  EXPECT_EQ(a.freeCount, 4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
  EXPECT_EQ(std::set<Handle>(h, h + 6).size(), 6u);
}

TEST_F(Tables, FreedSlotIsReusedWithNewSerialAndOldHandleFails) {
  Handle h[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  EXPECT_NE(HT_Free(&a, h[1]), 0);
  EXPECT_EQ(HT_Lookup(&a, h[1]), nullptr);
  Handle again = 0;
  ASSERT_EQ(HT_Alloc(&a, &again, &objects[7]), ERR_SUCCESS);
  EXPECT_NE(again, h[1]);
  EXPECT_EQ((again ^ a.key) & 0xFFFF, (h[1] ^ a.key) & 0xFFFF) << "lowest free slot reused";
  EXPECT_EQ(HT_Lookup(&a, again), &objects[7]);
  EXPECT_EQ(HT_Lookup(&a, h[1]), nullptr);
  EXPECT_EQ(HT_Free(&a, h[1]), 0) << "a stale handle frees nothing";
  EXPECT_EQ(HT_Lookup(&a, again), &objects[7]);
}

TEST_F(Tables, HandleOfEachTableFailsInTheOthers) {
  HandleTable* tables[] = {&a, &b, &c};
  std::vector<Handle> handles[3];
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 12; ++i) {
      Handle h;
      ASSERT_EQ(HT_Alloc(tables[t], &h, &objects[t * 12 + i]), ERR_SUCCESS);
      handles[t].push_back(h);
    }
  }
  EXPECT_NE(a.key, b.key);
  EXPECT_NE(b.key, c.key);
  EXPECT_NE(a.key, c.key);
  for (int from = 0; from < 3; ++from) {
    for (int in = 0; in < 3; ++in) {
      for (Handle h : handles[from]) {
        if (from == in) {
          EXPECT_NE(HT_Lookup(tables[in], h), nullptr);
        } else {
          EXPECT_EQ(HT_Lookup(tables[in], h), nullptr) << from << " in " << in;
        }
      }
    }
  }
}

TEST_F(Tables, NullTableOutAndObjectAreRefused) {
  Handle h = 0;
  EXPECT_EQ(HT_Alloc(nullptr, &h, &objects[0]), ERR_S1009);
  EXPECT_EQ(HT_Alloc(&a, nullptr, &objects[0]), ERR_S1009);
  EXPECT_EQ(HT_Alloc(&a, &h, nullptr), ERR_S1009);
  EXPECT_EQ(HT_Lookup(nullptr, 1), nullptr);
  EXPECT_EQ(HT_Lookup(&a, 0), nullptr) << "an empty table resolves nothing";
  EXPECT_EQ(HT_Free(nullptr, 1), 0);
}

TEST_F(Tables, SerialWrapNeverStoresZero) {
  Handle first;
  ASSERT_EQ(HT_Alloc(&a, &first, &objects[0]), ERR_SUCCESS);  // stays live throughout
  Handle previous = 0;
  for (int i = 0; i < 70000; ++i) {
    Handle h;
    ASSERT_EQ(HT_Alloc(&a, &h, &objects[1]), ERR_SUCCESS);
    uint32_t index = (h ^ a.key) & 0xFFFF;
    ASSERT_NE(a.slots[index].serial, 0) << "cycle " << i;
    ASSERT_NE(h, previous);
    ASSERT_EQ(HT_Lookup(&a, h), &objects[1]);
    HT_Free(&a, h);
    previous = h;
  }
  EXPECT_EQ(HT_Lookup(&a, first), &objects[0]) << "the live slot never looked free";
  EXPECT_EQ(a.slotCount, 5);
}

TEST_F(Tables, HandleIsNeverZeroEvenWhenSerialAndIndexEqualTheKey) {
  // Key chosen so that serial 1 in slot 0 would combine to 0.
  a.key = (1u << 16) | 0u;
  a.keyed = true;
  Handle h = 0;
  ASSERT_EQ(HT_Alloc(&a, &h, &objects[0]), ERR_SUCCESS);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(HT_Lookup(&a, h), &objects[0]);
  EXPECT_EQ(HT_Lookup(&a, 0), nullptr);
}

TEST_F(Tables, FullTableAnswers16) {
  a.slotLimit = 12;
  std::vector<Handle> h(12);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  EXPECT_EQ(a.slotCount, 12);
  Handle more = 0;
  EXPECT_EQ(HT_Alloc(&a, &more, &objects[50]), ERR_S1001);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
  HT_Free(&a, h[3]);
  EXPECT_EQ(HT_Alloc(&a, &more, &objects[50]), ERR_SUCCESS);
}

TEST_F(Tables, DefaultLimitIs65535Slots) {
  static int object;
  std::vector<Handle> handles(kHandleMaxSlots);
  for (uint32_t i = 0; i < kHandleMaxSlots; ++i) {
    ASSERT_EQ(HT_Alloc(&a, &handles[i], &object), ERR_SUCCESS) << i;
  }
  EXPECT_EQ(a.slotCount, kHandleMaxSlots);
  Handle more;
  EXPECT_EQ(HT_Alloc(&a, &more, &object), ERR_S1001);
  EXPECT_EQ(HT_Lookup(&a, handles.back()), &object);
}

TEST_F(Tables, GrowthFailureKeepsTheTable) {
  Handle h[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  ut_FailAllocAfter(1);
  Handle more = 0;
  EXPECT_EQ(HT_Alloc(&a, &more, &objects[9]), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_EQ(a.slotCount, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
}

TEST_F(Tables, NextWalksLiveSlots) {
  Handle h[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  HT_Free(&a, h[1]);
  std::vector<Handle> seen;
  uint32_t index = 0;
  Handle handle;
  void* object;
  while (HT_Next(&a, &index, &handle, &object)) {
    EXPECT_EQ(HT_Lookup(&a, handle), object);
    seen.push_back(handle);
  }
  EXPECT_EQ(seen, (std::vector<Handle>{h[0], h[2], h[3]}));
  EXPECT_EQ(HT_LiveCount(&a), 3);
}

}  // namespace
}  // namespace vtr
