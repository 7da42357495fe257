// handles_test.cpp - handle ids of the face records: stale, forged and zeroed handles are not
// found, serials change on every reuse of an id and never take the value 0.
#include "engine/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vtr::sim {
namespace {

struct Rec {
  std::string name;
};

std::unique_ptr<Rec> R(const char* n) { return std::make_unique<Rec>(Rec{n}); }

TEST(SimHandles, OnlyTheLiveHandleFindsItsRecord) {
  HandleTable<Rec> t;
  Handle a = t.Add(R("a"));
  Handle b = t.Add(R("b"));
  ASSERT_NE(a.id, 0u);
  ASSERT_NE(a.id, b.id);
  ASSERT_TRUE(t.Find(a));
  EXPECT_EQ(t.Find(a)->name, "a");
  ASSERT_TRUE(t.Erase(a.id, a.serial));
  Handle c = t.Add(R("c"));  // takes a's id again, with a new serial
  EXPECT_EQ(c.id, a.id);
  struct Case {
    const char* what;
    Handle h;
    const char* found;  // name of the record found, or null
  } cases[] = {
      {"zeroed area", {0, 0}, nullptr},
      {"id 0 with a live serial", {0, b.serial}, nullptr},
      {"live id, serial 0", {b.id, 0}, nullptr},
      {"live id, serial + 1", {b.id, b.serial + 1}, nullptr},
      {"id past the table", {b.id + 100, b.serial}, nullptr},
      {"the live handle", b, "b"},
      {"the new handle", c, "c"},
      {"stale copy of the freed handle", a, nullptr},
  };
  for (const auto& k : cases) {
    Rec* r = t.Find(k.h);
    if (!k.found) {
      EXPECT_EQ(r, nullptr) << k.what;
    } else {
      ASSERT_NE(r, nullptr) << k.what;
      EXPECT_EQ(r->name, k.found) << k.what;
    }
  }
  EXPECT_FALSE(t.Erase(a.id, a.serial)) << "a stale handle frees nothing";
  EXPECT_TRUE(t.Find(c)) << "and the record now on that id stays";
  EXPECT_EQ(t.size(), 2u);
}

TEST(SimHandles, ReusedIdsGetNewSerialsThatSkipZero) {
  struct Case {
    const char* what;
    uint32_t first;  // the serial the table starts from
  } cases[] = {
      {"ordinary start", 0x5101},
      {"counter about to wrap", 0xfffffffeu},
      {"counter at the top", 0xffffffffu},
      {"counter at 0", 0},
  };
  for (const auto& k : cases) {
    HandleTable<Rec> t;
    t.SetNextSerialForTests(k.first);
    std::set<uint32_t> serials;
    Handle h = t.Add(R("x"));
    for (int i = 0; i < 6; ++i) {
      EXPECT_NE(h.serial, 0u) << k.what;
      serials.insert(h.serial);
      uint32_t id = h.id;
      ASSERT_TRUE(t.Erase(h.id, h.serial)) << k.what;
      h = t.Add(R("x"));
      EXPECT_EQ(h.id, id) << k.what << ": a table of one slot reuses its id";
    }
    EXPECT_EQ(serials.size(), 6u) << k.what << ": each reuse had a new serial";
  }
}

TEST(SimHandles, ASerialEqualToTheSlotsLastOneIsSkipped) {
  // The counter can meet a slot's former serial again (after a wrap, or by a test setting);
  // the slot still never hands out the serial its stale copies carry.
  HandleTable<Rec> t;
  t.SetNextSerialForTests(7);
  Handle a = t.Add(R("a"));
  ASSERT_EQ(a.serial, 7u);
  ASSERT_TRUE(t.Erase(a.id, a.serial));
  t.SetNextSerialForTests(7);
  Handle b = t.Add(R("b"));
  EXPECT_EQ(b.id, a.id);
  EXPECT_NE(b.serial, a.serial);
  EXPECT_EQ(t.Find(a), nullptr);
  EXPECT_NE(t.Find(b), nullptr);
}

TEST(SimHandles, FreedIdsComeBackOldestFirstAndForEachSeesTheLive) {
  HandleTable<Rec> t;
  Handle h[4];
  for (int i = 0; i < 4; ++i) h[i] = t.Add(R(std::to_string(i).c_str()));
  ASSERT_TRUE(t.Erase(h[2].id, h[2].serial));
  ASSERT_TRUE(t.Erase(h[0].id, h[0].serial));
  EXPECT_EQ(t.Add(R("n1")).id, h[2].id);
  EXPECT_EQ(t.Add(R("n2")).id, h[0].id);
  std::string seen;
  t.ForEach([&](Handle, Rec& r) { seen += r.name + ","; });
  EXPECT_EQ(seen, "n2,1,n1,3,");
}

}  // namespace
}  // namespace vtr::sim
