// handles_test.cpp - handle tables: growth (and its fallback), reuse with new handles,
// foreign and stale handles, random values without structure, zero and duplicates skipped,
// the table limit and allocation failure.
#include "driver/handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Checks handle tables through their public calls and, where growth matters, through the counts in
// the table itself. The tables store addresses without reading through them, so elements of
// objects serve as distinct things to find again. Most handles come from the system's random
// source; the collision test swaps in a fixed sequence and restores the source afterwards.
// TearDown resets all three tables, which also takes their handles out of the live set shared by
// the whole process.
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
  // With no slot free the table grows from 5 to 10 slots; one of the five new ones is taken at
  // once, which leaves 4 free.
  ASSERT_EQ(HT_Alloc(&a, &h[5], &objects[5]), ERR_SUCCESS);
  EXPECT_EQ(a.slotCount, 10);
  EXPECT_EQ(a.freeCount, 4);
  // Growth may move the slot array, so earlier handles must still resolve through the index.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
  EXPECT_EQ(std::set<Handle>(h, h + 6).size(), 6u);
}

TEST_F(Tables, FreedSlotIsReusedWithNewSerialAndOldHandleFails) {
  Handle h[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  // Freeing slot 1 pulls the search hint back from 3 to 1, so the next allocation lands there
  // although slots 3 and 4 are free too.
  EXPECT_NE(HT_Free(&a, h[1]), 0);
  EXPECT_EQ(HT_Lookup(&a, h[1]), nullptr);
  Handle again = 0;
  ASSERT_EQ(HT_Alloc(&a, &again, &objects[7]), ERR_SUCCESS);
  // Certain, not just likely: the slot keeps its last handle, and a draw equal to it is rejected.
  EXPECT_NE(again, h[1]);
  EXPECT_EQ(a.slots[1].handle, again) << "lowest free slot reused";
  EXPECT_EQ(HT_Lookup(&a, again), &objects[7]);
  EXPECT_EQ(HT_Lookup(&a, h[1]), nullptr);
  // HT_Free looks the handle up first, and the old one has left the index, so the slot's new
  // object stays untouched.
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
  for (int from = 0; from < 3; ++from) {
    for (int in = 0; in < 3; ++in) {
      for (Handle h : handles[from]) {
        if (from == in) {
          EXPECT_NE(HT_Lookup(tables[in], h), nullptr);
        } else {
          // This cannot fail by chance: all 36 handles are live together, and a value live in any
          // table is never issued again.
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
  // The refused calls above returned before creating an index, so this table still has none.
  EXPECT_EQ(HT_Lookup(&a, 0), nullptr) << "an empty table resolves nothing";
  EXPECT_EQ(HT_Free(nullptr, 1), 0);
}

TEST_F(Tables, ReuseOfOneSlotNeverGivesZeroOrTheFreedHandle) {
  Handle first;
  ASSERT_EQ(HT_Alloc(&a, &first, &objects[0]), ERR_SUCCESS);  // stays live throughout
  Handle previous = 0;
  // Every cycle reuses slot 1, as slot 0 stays taken. 70000 cycles are more than a 16-bit count
  // can hold.
  for (int i = 0; i < 70000; ++i) {
    Handle h;
    ASSERT_EQ(HT_Alloc(&a, &h, &objects[1]), ERR_SUCCESS);
    ASSERT_NE(h, 0u) << "cycle " << i;
    // Only the handle just freed is ruled out; an older one may come back by chance, so it is not
    // compared.
    ASSERT_NE(h, previous);
    ASSERT_NE(h, first);
    ASSERT_EQ(HT_Lookup(&a, h), &objects[1]);
    HT_Free(&a, h);
    ASSERT_EQ(HT_Lookup(&a, h), nullptr);
    previous = h;
  }
  EXPECT_EQ(HT_Lookup(&a, first), &objects[0]) << "the live slot never looked free";
  EXPECT_EQ(a.slotCount, 5);
}

TEST_F(Tables, HandlesCarryNoStructure) {
  // Handles made one after another, in neighbouring slots, of two tables: every bit is set
  // in about half of them, and neither handle tells another (no shared bits beyond chance).
  constexpr int kCount = 256;
  std::vector<Handle> handles;
  static int object;
  for (int i = 0; i < kCount; ++i) {
    Handle h;
    // Odd turns go to a and even ones to b, so handles two apart are consecutive ones of the same
    // table.
    ASSERT_EQ(HT_Alloc(i % 2 ? &a : &b, &h, &object), ERR_SUCCESS);
    handles.push_back(h);
  }
  for (int bit = 0; bit < 32; ++bit) {
    int set = 0;
    for (Handle h : handles) set += (h >> bit) & 1;
    // With 256 handles the bounds are 76 and 179, around an expected 128. The standard deviation
    // is 8, so a random bit stays more than six deviations inside them.
    EXPECT_GT(set, kCount * 3 / 10) << "bit " << bit;
    EXPECT_LT(set, kCount * 7 / 10) << "bit " << bit;
  }
  int sameLow = 0;  // neighbours agreeing in their low 16 bits (slot index and key before)
  // The mask compares bits 8 to 15. A random pair agrees there once in 256, so about one of the
  // 254 pairs is expected to match, well below 8.
  for (int i = 2; i < kCount; ++i) sameLow += ((handles[i] ^ handles[i - 2]) & 0xFF00) == 0;
  EXPECT_LT(sameLow, 8);
}

uint32_t g_forced[8];
int g_forcedAt = 0;
// Repeats the eight values in a circle. NewHandle draws until a value fits, so the eight must
// include an acceptable one or the allocation would never return.
uint32_t ForcedRandom() {
  return g_forced[g_forcedAt++ % 8];
}

TEST_F(Tables, ZeroAndLiveValuesOfAnyTableAreDrawnAgain) {
  HT_SetRandomSource(ForcedRandom);
  // The first table takes 0x1111; the second skips 0 and 0x1111 and takes 0x2222; the third skips
  // 0, 0x2222 and 0x1111 and takes 0x3333. That uses all eight values.
  uint32_t seq[8] = {0x1111, 0, 0x1111, 0x2222, 0, 0x2222, 0x1111, 0x3333};
  std::memcpy(g_forced, seq, sizeof seq);
  g_forcedAt = 0;
  Handle h1 = 0, h2 = 0, h3 = 0;
  ASSERT_EQ(HT_Alloc(&a, &h1, &objects[0]), ERR_SUCCESS);
  ASSERT_EQ(HT_Alloc(&b, &h2, &objects[1]), ERR_SUCCESS);  // 0 and a's live value skipped
  ASSERT_EQ(HT_Alloc(&c, &h3, &objects[2]), ERR_SUCCESS);  // 0 and both live ones skipped
  HT_SetRandomSource(nullptr);
  EXPECT_EQ(h1, 0x1111u);
  EXPECT_EQ(h2, 0x2222u);
  EXPECT_EQ(h3, 0x3333u);
  EXPECT_EQ(HT_Lookup(&a, 0), nullptr);
  EXPECT_EQ(HT_Lookup(&b, h1), nullptr);
  // Once freed, a value may be drawn again (by any table).
  HT_Free(&a, h1);
  Handle again = 0;
  HT_SetRandomSource(ForcedRandom);
  g_forced[0] = 0x1111;
  g_forcedAt = 0;
  ASSERT_EQ(HT_Alloc(&c, &again, &objects[3]), ERR_SUCCESS);
  HT_SetRandomSource(nullptr);
  EXPECT_EQ(again, 0x1111u);
  EXPECT_EQ(HT_Lookup(&c, again), &objects[3]);
}

TEST_F(Tables, FullTableAnswers16) {
  // 12 is no multiple of 5, so the last growth, from 10 to 15, is cut to 12.
  a.slotLimit = 12;
  std::vector<Handle> h(12);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  EXPECT_EQ(a.slotCount, 12);
  Handle more = 0;
  const uint64_t marks = ut_BoundCount("handles.table_full");
  EXPECT_EQ(HT_Alloc(&a, &more, &objects[50]), ERR_S1001);
  // The bound is counted only while checks are on; the refusal itself does not depend on them.
  EXPECT_EQ(ut_BoundCount("handles.table_full") - marks, ut_ChecksOn() ? 1u : 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
  HT_Free(&a, h[3]);
  // Free slots are searched before the limit is tested, so a full table accepts a new object once
  // one is freed.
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
  // The next size is worked out in 32 bits and the limit tested first, so the 16-bit slot count
  // cannot wrap to 0.
  EXPECT_EQ(HT_Alloc(&a, &more, &object), ERR_S1001);
  EXPECT_EQ(HT_Lookup(&a, handles.back()), &object);
}

TEST_F(Tables, GrowthFailureKeepsTheTable) {
  Handle h[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  // Growing from 5 slots, the doubled size and the size needed are both 10, so there is no smaller
  // request to fall back on and one failure is enough.
  ut_FailAllocAfter(1);
  Handle more = 0;
  EXPECT_EQ(HT_Alloc(&a, &more, &objects[9]), ERR_S1001);
  ut_FailAllocAfter(0);
  // The counts change only after the new block is in hand, so a failed growth leaves them as they
  // were.
  EXPECT_EQ(a.slotCount, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
}

TEST_F(Tables, GrowthTakesTheFiveSlotsNeededWhenADoubledArrayIsRefused) {
  // Ten handles fill an array of ten slots; the next growth asks for a larger block first
  // and, refused, for just the five more slots the table grows by.
  std::vector<Handle> h(11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  // The single failure hits the request for 20 slots; the second request, for 15, goes through.
  ut_FailAllocAfter(1);
  ASSERT_EQ(HT_Alloc(&a, &h[10], &objects[10]), ERR_SUCCESS);
  ut_FailAllocAfter(0);
  EXPECT_EQ(a.slotCount, 15);
  EXPECT_EQ(a.freeCount, 4);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(HT_Lookup(&a, h[i]), &objects[i]);
}

TEST_F(Tables, NextWalksLiveSlots) {
  Handle h[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(HT_Alloc(&a, &h[i], &objects[i]), ERR_SUCCESS);
  HT_Free(&a, h[1]);
  std::vector<Handle> seen;
  uint32_t index = 0;
  Handle handle;
  void* object;
  // The walk starts at index 0, and each step leaves index just past the slot it found, skipping
  // the freed slot 1; handles therefore come in slot order.
  while (HT_Next(&a, &index, &handle, &object)) {
    EXPECT_EQ(HT_Lookup(&a, handle), object);
    seen.push_back(handle);
  }
  EXPECT_EQ(seen, (std::vector<Handle>{h[0], h[2], h[3]}));
  // Five slots less two free ones, the freed slot 1 and the unused slot 4.
  EXPECT_EQ(HT_LiveCount(&a), 3);
}

}  // namespace
}  // namespace vtr
