// errors_test.cpp - message lists, posting rules, the 10-message hand-out, text bounds and
// allocation failures of DRV_GetErrors. The text cases run under both text limits.
#include "driver/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

// Exercises posting, text cutting and the hand-out of messages on one loose list and on three
// records reachable through handle tables. A test that needs handles calls Register first, posts
// straight into the records' lists, then fetches through DRV_GetErrors with the source that
// Oracle() builds. The text limit and the allocation failure switch are process-wide state, so
// each test that changes them has to put them back; TearDown and LimitGuard do so even when an
// assertion ends the test early.
struct Lists : ::testing::Test {
  void TearDown() override {
    // Switched off first, so that a failure still armed by a test that stopped early cannot reach
    // the cleanup or the next test.
    ut_FailAllocAfter(0);
    ERR_Clear(&list);
    ERR_Clear(&env.errors);
    ERR_Clear(&conn.errors);
    ERR_Clear(&cursor.errors);
    for (HandleTable* t : {&envs, &conns, &cursors}) HT_Reset(t);
  }
  // Records that begin with their ErrorList, as drivers lay them out.
  struct Record {
    // Has to stay the first member: Oracle() passes no listOf, so DRV_GetErrors casts the record's
    // address straight to an ErrorList.
    ErrorList errors;
    int other;
  };
  // A failed ASSERT in here returns from this helper only; the calling test goes on with whatever
  // handles were set.
  void Register() {
    ASSERT_EQ(HT_Alloc(&envs, &envHandle, &env), ERR_SUCCESS);
    ASSERT_EQ(HT_Alloc(&conns, &connHandle, &conn), ERR_SUCCESS);
    ASSERT_EQ(HT_Alloc(&cursors, &cursorHandle, &cursor), ERR_SUCCESS);
  }
  DriverErrorSource Oracle() { return {"Oracle", &cursors, &conns, &envs, nullptr}; }

  ErrorList list{};
  Record env{}, conn{}, cursor{};
  HandleTable envs{}, conns{}, cursors{};
  Handle envHandle = 0, connHandle = 0, cursorHandle = 0;
};

TEST_F(Lists, PostTwiceWithKeepZeroAndOne) {
  for (int32_t keep : {0, 1}) {
    // The list outlives each pass. Without this the keep 1 pass would start with "second" still
    // pending and count 3 instead of 2.
    ERR_Clear(&list);
    list.keep = keep;
    ERR_Post(&list, ERR_S1000);
    ERR_PostText(&list, ERR_S1000, 7, "second");
    ASSERT_EQ(ERR_Count(&list), keep ? 2u : 1u);
    if (keep) {
      EXPECT_STREQ(list.first->text, "General error") << "oldest first";
      EXPECT_STREQ(list.first->next->text, "second");
    } else {
      EXPECT_STREQ(list.first->text, "second");
    }
    EXPECT_STREQ(list.first->sqlState, "S1000");
  }
  ERR_Post(nullptr, ERR_S1000);  // ignored
  ERR_Clear(nullptr);
}

TEST_F(Lists, NewRecordFromTheTable) {
  ErrorRecord* r = ERR_New(ERR_S1009);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->text, "Invalid argument value");
  EXPECT_STREQ(r->sqlState, "S1009");
  // Compares addresses, not characters: the record borrows the table's string, which is why
  // freeing the record must not free its state.
  EXPECT_EQ(r->sqlState, SqlStateTable[21].sqlState) << "points at the table's row";
  EXPECT_EQ(r->nativeCode, 0);
  EXPECT_EQ(r->next, nullptr);
  ut_Free(r);
  r = ERR_New(500);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->sqlState, "S1000") << "a code outside the table is a general error";
  ut_Free(r);
}

TEST_F(Lists, PostingLosesTheMessageSilentlyWhenMemoryRunsOut) {
  // With keep 1 the earlier message survives the failed post. With keep 0 the list would be
  // cleared before the allocation and the count below would be 0.
  list.keep = 1;
  ERR_Post(&list, ERR_S1000);
  // Makes the very next allocation fail, which is the single one ERR_New needs for its record.
  ut_FailAllocAfter(1);
  EXPECT_EQ(ERR_PostText(&list, ERR_S1001, 3, "lost"), nullptr);
  ut_FailAllocAfter(0);
  EXPECT_EQ(ERR_Count(&list), 1u);
}

// Restores the default limit when a case has set another.
struct LimitGuard {
  // Being a destructor, it also runs when an ASSERT leaves the test early, so later tests see the
  // default again.
  ~LimitGuard() { ERR_SetTextLimit(kErrorTextDefault); }
};

ErrorRecord* MakeFull(int32_t native, void*) {
  ErrorRecord* r = ERR_New(ERR_S1000);
  if (r) {
    r->nativeCode = native;
    // Overwrites every terminator in the field, so only the one ERR_PostNative writes can end the
    // text.
    std::memset(r->text, 'n', sizeof r->text);  // a maker that fills the whole field
  }
  return r;
}

TEST_F(Lists, TextsAreCutAtTheLimitSetAtRunTime) {
  LimitGuard guard;
  EXPECT_EQ(ERR_TextLimit(), 200u) << "the default";
  static_assert(sizeof(ErrorRecord::text) == 512, "one record layout in every build");
  for (size_t limit : {size_t{200}, size_t{512}}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    ASSERT_EQ(ERR_SetTextLimit(limit), ERR_SUCCESS);
    ASSERT_EQ(ERR_TextLimit(), limit);
    // kept is what must remain of text under the current limit. For the 300 x's that is 199 at
    // limit 200, but all 300 at limit 512.
    struct Case {
      std::string text;
      std::string kept;
    } cases[] = {
        {std::string(1000, 'm'), std::string(limit - 1, 'm')},
        {std::string(limit, 'o'), std::string(limit - 1, 'o')},  // one over
        {std::string(limit - 1, 'e'), std::string(limit - 1, 'e')},  // exactly fits
        {std::string(300, 'x'), std::string(limit > 300 ? 300 : limit - 1, 'x')},
        {"short", "short"},
    };
    for (const Case& c : cases) {
      // list.keep is 0, so each post replaces the record of the previous case, and r stays valid
      // only until the next post.
      ErrorRecord* r = ERR_PostText(&list, ERR_S1000, 1403, c.text.c_str());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(std::string(r->text), c.kept);
      EXPECT_EQ(r->nativeCode, 1403);
      ErrorRecord* copy = ERR_Copy(*r);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(std::string(copy->text), c.kept);
      EXPECT_EQ(copy->sqlState, r->sqlState);
      EXPECT_EQ(copy->nativeCode, 1403);
      EXPECT_EQ(copy->next, nullptr);
      ut_Free(copy);
      Register();
      ERR_PostText(&cursor.errors, ERR_S1000, 0, c.text.c_str());
      MessageList m{};
      ASSERT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_SUCCESS);
      ASSERT_EQ(m.count, 1);
      // The limit applies to the record's text, not to the formatted message: at limit 200 the
      // longest one here has 15 + 199 + 16 = 230 characters.
      EXPECT_EQ(std::string(m.texts[0]), "[Oracle Server]" + c.kept + "[SQLSTATE:S1000]");
      ERR_FreeMessageList(&m);
      // Register runs once per case, so the tables are emptied before the same three records are
      // entered again.
      for (HandleTable* t : {&envs, &conns, &cursors}) HT_Reset(t);
    }
    // The maker's 512 n's are ended at index limit - 1, which gives a length of 199 and then 511.
    ErrorRecord* r = ERR_PostNative(&list, 7, &MakeFull, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::strlen(r->text), limit - 1) << "a driver's own record is cut too";
  }
}

TEST_F(Lists, TextLimitOutsideTheRecordIsRefused) {
  LimitGuard guard;
  // Values just outside either end, 1 and 513, and values far from them; a refused call must leave
  // the earlier limit in force.
  for (size_t bad : {size_t{0}, size_t{1}, size_t{513}, size_t{100000}}) {
    EXPECT_EQ(ERR_SetTextLimit(bad), ERR_S1009) << bad;
    EXPECT_EQ(ERR_TextLimit(), kErrorTextDefault) << bad;
  }
  // The smallest limit accepted: "abc" keeps one character, and the second byte is the terminator.
  ASSERT_EQ(ERR_SetTextLimit(2), ERR_SUCCESS);
  ErrorRecord* r = ERR_PostText(&list, ERR_S1000, 0, "abc");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->text, "a");
}

TEST_F(Lists, GetErrorsTwoPendingThenEmpty) {
  Register();
  // Needed for two messages to be pending; with keep 0 the second post would discard the first.
  cursor.errors.keep = 1;
  ERR_PostText(&cursor.errors, ERR_37000, 942, "table or view does not exist");
  ERR_PostText(&cursor.errors, ERR_S1000, 1000, "second");
  MessageList m{};
  ASSERT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_SUCCESS);
  ASSERT_EQ(m.count, 2);
  EXPECT_EQ(m.nativeCode, 942) << "the older message's code";
  EXPECT_STREQ(m.texts[0], "[Oracle Server]table or view does not exist[SQLSTATE:37000]");
  EXPECT_STREQ(m.texts[1], "[Oracle Server]second[SQLSTATE:S1000]");
  ERR_FreeMessageList(&m);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.texts, nullptr);
  // The first fetch cleared the list, so the same handle now answers success with nothing in it,
  // not an error.
  ASSERT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_SUCCESS);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.texts, nullptr);
}

TEST_F(Lists, GetErrorsFindsEachKindOfHandle) {
  Register();
  // Each list gets a different code, so a lookup that ended in the wrong table would show up as a
  // wrong text.
  ERR_Post(&env.errors, ERR_08004);
  ERR_Post(&conn.errors, ERR_S1010);
  ERR_Post(&cursor.errors, ERR_S1009);
  struct {
    Handle handle;
    const char* text;
  } cases[] = {
      {cursorHandle, "[Oracle Server]Invalid argument value[SQLSTATE:S1009]"},
      {connHandle, "[Oracle Server]Function sequence error[SQLSTATE:S1010]"},
      {envHandle, "[Oracle Server]Connection rejected by data source[SQLSTATE:08004]"},
  };
  for (const auto& c : cases) {
    MessageList m{};
    ASSERT_EQ(DRV_GetErrors(Oracle(), c.handle, &m), ERR_SUCCESS);
    ASSERT_EQ(m.count, 1);
    EXPECT_STREQ(m.texts[0], c.text);
    ERR_FreeMessageList(&m);
  }
  MessageList m{};
  EXPECT_EQ(DRV_GetErrors(Oracle(), 0x12345678, &m), ERR_S1009);
  // The handle is valid here, so the refusal comes from the null out alone.
  EXPECT_EQ(DRV_GetErrors(Oracle(), cursorHandle, nullptr), ERR_S1009);
}

TEST_F(Lists, TwelveRecordsGiveTheTenOldest) {
  Register();
  cursor.errors.keep = 1;
  // Native codes run from 100 to 111. Messages 0 to 9 are handed out, 10 and 11 are dropped, and
  // the reported code is 100.
  for (int i = 0; i < 12; ++i) {
    ERR_PostText(&cursor.errors, ERR_S1000, 100 + i, ("message " + std::to_string(i)).c_str());
  }
  MessageList m{};
  ASSERT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_SUCCESS);
  ASSERT_EQ(m.count, kMaxMessages);
  EXPECT_EQ(m.nativeCode, 100);
  for (int i = 0; i < kMaxMessages; ++i) {
    EXPECT_EQ(std::string(m.texts[i]),
              "[Oracle Server]message " + std::to_string(i) + "[SQLSTATE:S1000]");
  }
  ERR_FreeMessageList(&m);
  EXPECT_EQ(ERR_Count(&cursor.errors), 0u) << "the rest are dropped";
}

TEST_F(Lists, EmptyTextLeavesANullEntry) {
  Register();
  conn.errors.keep = 1;
  ERR_Post(&conn.errors, ERR_S1000);
  ERR_Post(&conn.errors, ERR_RESERVED_78);  // row 78: empty text
  // An empty string replaces the row's text, whereas a null would have kept "General error".
  ERR_PostText(&conn.errors, ERR_S1000, 0, "");
  MessageList m{};
  ASSERT_EQ(DRV_GetErrors(Oracle(), connHandle, &m), ERR_SUCCESS);
  // Null entries are counted too, so a reader of texts must test each entry before using it.
  ASSERT_EQ(m.count, 3);
  EXPECT_NE(m.texts[0], nullptr);
  EXPECT_EQ(m.texts[1], nullptr);
  EXPECT_EQ(m.texts[2], nullptr);
  ERR_FreeMessageList(&m);
}

TEST_F(Lists, AllocationFailureKeepsTheRecordsPending) {
  Register();
  cursor.errors.keep = 1;
  for (int i = 0; i < 3; ++i) ERR_PostText(&cursor.errors, ERR_S1000, i, "pending");
  // Three records take four allocations. n = 1 fails the array and n = 4 fails the third text,
  // after two finished ones that must be freed again.
  for (long n = 1; n <= 4; ++n) {  // the array, then each text
    MessageList m{};
    ut_FailAllocAfter(n);
    EXPECT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_S1001) << n;
    ut_FailAllocAfter(0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.texts, nullptr);
    EXPECT_EQ(ERR_Count(&cursor.errors), 3u);
  }
  MessageList m{};
  ASSERT_EQ(DRV_GetErrors(Oracle(), cursorHandle, &m), ERR_SUCCESS);
  EXPECT_EQ(m.count, 3);
  ERR_FreeMessageList(&m);
}

TEST_F(Lists, ProductNameAndAccessorAreParameters) {
  // With word in front, the default cast would take word for the list's keep field, so the test
  // passes only if listOf is used.
  struct Conn {
    int word;
    ErrorList errors;  // not first: found through listOf
  } odd{};
  HandleTable table{};
  Handle h = 0;
  ASSERT_EQ(HT_Alloc(&table, &h, &odd), ERR_SUCCESS);
  ERR_Post(&odd.errors, ERR_S1C00);
  // The cursor and environment tables are null, so the lookup has to get past a null cursor table
  // before it finds the handle among the connections.
  DriverErrorSource source{"Informix", nullptr, &table, nullptr,
                           [](HandleKind kind, void* object) -> ErrorList* {
                             EXPECT_EQ(kind, HandleKind::Connection);
                             return &static_cast<Conn*>(object)->errors;
                           }};
  MessageList m{};
  ASSERT_EQ(DRV_GetErrors(source, h, &m), ERR_SUCCESS);
  ASSERT_EQ(m.count, 1);
  EXPECT_STREQ(m.texts[0], "[Informix Server]Driver not capable[SQLSTATE:S1C00]");
  ERR_FreeMessageList(&m);
  // A local table that TearDown does not know about, so it is reset here.
  HT_Reset(&table);
}

// The driver's own message constructor, as ERR_PostNative takes it.
struct Maker {
  int calls = 0;
  bool fail = false;
};
ErrorRecord* MakeNative(int32_t native, void* context) {
  auto* maker = static_cast<Maker*>(context);
  // Counted before the failure branch, so a failing maker still shows that it was called.
  maker->calls++;
  if (maker->fail) return nullptr;
  ErrorRecord* r = ERR_New(ERR_S1000);
  if (r) {
    r->nativeCode = native;
    // The temporary string dies at the end of this statement, which works because ERR_SetText
    // copies it.
    ERR_SetText(r, ("native " + std::to_string(native)).c_str());
  }
  return r;
}

TEST_F(Lists, PostNativeRules) {
  struct Case {
    bool nullList;
    int32_t keep;
    int32_t native;
    bool fail;
    size_t expectedCount;  // after one pending record was there
    int makerCalls;
  } cases[] = {
      {true, 0, 5, false, 1, 0},   // null record: posts nothing, touches nothing
      {false, 0, 5, false, 1, 1},  // keep 0: cleared, then the new one
      {false, 1, 5, false, 2, 1},  // keep 1: appended
      {false, 0, 0, false, 0, 0},  // code 0 adds nothing (the list was cleared first)
      {false, 1, 0, false, 1, 0},  // code 0 with keep: nothing changes
      {false, 1, 5, true, 1, 1},   // the constructor fails: nothing added
      {false, 0, 5, true, 0, 1},
  };
  for (const Case& c : cases) {
    ERR_Clear(&list);
    list.keep = 1;
    ERR_Post(&list, ERR_S1000);
    // Set only after the one pending record is in place, so each case starts from a count of 1 and
    // c.keep governs ERR_PostNative alone.
    list.keep = c.keep;
    Maker maker{0, c.fail};
    // In the null case the fixture's list is still the one counted below, which proves that it was
    // left alone.
    ErrorRecord* r = ERR_PostNative(c.nullList ? nullptr : &list, c.native, &MakeNative, &maker);
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " native " << c.native);
    EXPECT_EQ(ERR_Count(&list), c.expectedCount);
    EXPECT_EQ(maker.calls, c.makerCalls);
    if (c.makerCalls && !c.fail && !c.nullList) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->nativeCode, c.native);
      EXPECT_STREQ(r->text, "native 5");
      EXPECT_EQ(r->next, nullptr) << "appended at the end";
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
}

}  // namespace
}  // namespace vtr
