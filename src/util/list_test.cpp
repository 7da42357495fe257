// Tests of the linked list: the default compare on far-apart and 64-bit pointer values,
// linking at head, middle and tail, iteration and node allocation failure.
#include "util/list.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

void* P(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

std::vector<intptr_t> Contents(UtList* list) {
  std::vector<intptr_t> out;
  UtListNode* cursor = nullptr;
  while (void* d = list_Next(list, &cursor)) out.push_back(reinterpret_cast<intptr_t>(d));
  return out;
}

// Walks backwards from the tail, checking the links agree with the forward order.
void ExpectLinked(UtList* list, const std::vector<intptr_t>& expected) {
  EXPECT_EQ(list->count, expected.size());
  std::vector<intptr_t> forward;
  for (UtListNode* n = list->head; n; n = n->next) forward.push_back(intptr_t(n->data));
  EXPECT_EQ(forward, expected);
  std::vector<intptr_t> backward;
  for (UtListNode* n = list->tail; n; n = n->prev)
    backward.insert(backward.begin(), intptr_t(n->data));
  EXPECT_EQ(backward, expected);
}

TEST(ListTest, DefaultCompareIsThreeWayOverThePointerWidth) {
  struct Case {
    intptr_t a, b;
    int expected;
  };
  const Case cases[] = {
      {1, 2, -1},
      {2, 1, 1},
      {5, 5, 0},
      {INTPTR_MIN, INTPTR_MAX, -1},  // a difference would overflow
      {INTPTR_MAX, -1, 1},
      {intptr_t(1) << 32, 0, 1},  // equal in the low 32 bits
      {intptr_t(0x100000005), intptr_t(5), 1},
      {-(intptr_t(1) << 40), intptr_t(1) << 31, -1},
  };
  UtList* list = list_Create(nullptr, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(list->compare(P(c.a), P(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(list_DefaultCompare(P(c.a), P(c.b)), c.expected);
  }
  list_Destroy(list);
}

int Reverse(const void* a, const void* b) {
  return list_DefaultCompare(b, a);
}

TEST(ListTest, CreateKeepsCompareAndUserValue) {
  UtList* list = list_Create(&Reverse, -42);
  EXPECT_EQ(list->compare, &Reverse);
  EXPECT_EQ(list->user, -42);
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  list_Destroy(list);
}

TEST(ListTest, AppendAndNextKeepOrder) {
  UtList* list = list_Create(nullptr, 0);
  UtListNode* cursor = nullptr;
  EXPECT_EQ(list_Next(list, &cursor), nullptr);  // empty
  for (intptr_t v = 1; v <= 5; ++v) ASSERT_NE(list_Append(list, P(v)), nullptr);
  ExpectLinked(list, {1, 2, 3, 4, 5});
  cursor = nullptr;
  std::vector<intptr_t> seen;
  while (void* d = list_Next(list, &cursor)) seen.push_back(intptr_t(d));
  EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cursor, list->tail);                 // stays on the last node
  EXPECT_EQ(list_Next(list, &cursor), nullptr);  // and the end stays the end
  list_Destroy(list);
}

TEST(ListTest, InsertAfterHeadMiddleAndTail) {
  UtList* list = list_Create(nullptr, 0);
  auto node = [](intptr_t v) {
    auto* n = static_cast<UtListNode*>(ut_Calloc(1, sizeof(UtListNode)));
    n->data = P(v);
    return n;
  };
  list_InsertAfter(list, nullptr, node(2));  // into the empty list
  ExpectLinked(list, {2});
  list_InsertAfter(list, nullptr, node(1));           // new head
  list_InsertAfter(list, list->tail, node(4));        // new tail
  list_InsertAfter(list, list->head->next, node(3));  // middle, after 2
  ExpectLinked(list, {1, 2, 3, 4});
  EXPECT_EQ(list->head->prev, nullptr);
  EXPECT_EQ(list->tail->next, nullptr);
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 2, 3, 4}));
  list_Destroy(list);
}

TEST(ListTest, AppendReportsOutOfMemory) {
  UtList* list = list_Create(nullptr, 0);
  list_Append(list, P(1));
  ut_FailAllocAfter(1);
  EXPECT_EQ(list_Append(list, P(2)), nullptr);
  ut_FailAllocAfter(0);
  ExpectLinked(list, {1});
  list_Destroy(list);
  list_Destroy(nullptr);
  ut_FailAllocAfter(1);
  EXPECT_EQ(list_Create(nullptr, 0), nullptr);  // the list itself: null, the program goes on
  ut_FailAllocAfter(0);
}

}  // namespace
}  // namespace vtr
