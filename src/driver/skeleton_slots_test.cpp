// skeleton_slots_test.cpp - the skeleton's cursor-name, parameter and describe slots (9, 10,
// 12, 15, 16) over the fake driver's cursors: cut names answer 19 and never write past the
// buffer, names are kept as copies, every SetParams path leaves each row set with exactly one
// owner (a leak or a double free fails the sanitizer build), and both describe answers hand
// out deep copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/fake/fake_driver.h"
#include "driver/skeleton.h"
#include "util/alloc.h"

namespace vtr {
namespace {

struct SkeletonSlots : ::testing::Test {
  void SetUp() override {
    fake_Reset();
    ASSERT_EQ(fake_InitEngine(&engine), ERR_SUCCESS);
    ops = engine.ops;
    ASSERT_EQ(ops->AllocEnv(nullptr, &env), ERR_SUCCESS);
    ConnectParams p{};
    ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS);
    ut_Free(p.database);
    ASSERT_EQ(ops->Cursor(conn, &cursor), ERR_SUCCESS);
  }
  void TearDown() override {
    ut_FailAllocAfter(0);
    fake_Reset();
    EXPECT_EQ(fake_LiveObjects(), 0u);
  }
  std::string Messages(Handle h) {
    MessageList m{};
    EXPECT_EQ(ops->GetErrors(h, &m), ERR_SUCCESS);
    std::string out;
    for (int i = 0; i < m.count; ++i) out += m.texts[i] ? m.texts[i] : "(null)";
    ERR_FreeMessageList(&m);
    return out;
  }
  // A heap row set of one text column and one row, as the dispatcher hands it over.
  static RowSet* Values(const char* text) {
    RowSet* values = RS_New();
    ColumnDescriptor d{};
    d.storageType = CT_CSTRING;
    d.storageWidth = 10;
    if (values == nullptr || RS_FromColDescs(&d, 1, 1, values) != ERR_SUCCESS ||
        RS_SetString(values, 0, 0, text) != ERR_SUCCESS) {
      RS_Destroy(values);
      return nullptr;
    }
    values->rowCount = 1;
    return values;
  }
  static std::string Cell(const RowSet* rows) {
    const uint8_t* cell = rows ? RS_Cell(rows, 0, 0) : nullptr;
    return cell ? reinterpret_cast<const char*>(cell) : "(none)";
  }

  DbEngine engine{};
  const DriverOps* ops = nullptr;
  EnvHandle env = 0;
  ConnHandle conn = 0;
  CursorHandle cursor = 0;
};

TEST_F(SkeletonSlots, CursorNameIsCutAtTheBufferNeverPastIt) {
  ASSERT_EQ(ops->SetCursorName(cursor, "ORDERS_CURSOR"), ERR_SUCCESS);  // 13 characters
  const struct {
    uint16_t size;
    ErrorCode answer;
    const char* written;  // null: nothing written
    uint16_t length;
  } cases[] = {
      {64, ERR_SUCCESS, "ORDERS_CURSOR", 13},
      {14, ERR_SUCCESS, "ORDERS_CURSOR", 13},  // exactly room for the zero
      {13, ERR_S1004, "ORDERS_CURSO", 12},     // one short: cut, still terminated
      {4, ERR_S1004, "ORD", 3},
      {1, ERR_S1004, "", 0},
      {0, ERR_S1004, nullptr, 77},  // no room at all: nothing written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    uint16_t length = 77;
    EXPECT_EQ(ops->GetCursorName(cursor, buffer, c.size, &length), c.answer);
    EXPECT_EQ(length, c.length);
    if (c.written) {
      EXPECT_STREQ(buffer, c.written);
    }
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
    const std::string messages = Messages(cursor);
    EXPECT_EQ(messages.find("[SQLSTATE:01004]") != std::string::npos, c.answer == ERR_S1004)
        << messages;
  }
  char buffer[8];
  EXPECT_EQ(ops->GetCursorName(cursor, nullptr, sizeof buffer, nullptr), ERR_S1009);
  EXPECT_EQ(ops->GetCursorName(conn, buffer, sizeof buffer, nullptr), ERR_S1009);
}

TEST_F(SkeletonSlots, SetCursorNameKeepsACopyAndTheOldNameOnNoMemory) {
  char name[] = "FIRST";
  ASSERT_EQ(ops->SetCursorName(cursor, name), ERR_SUCCESS);
  std::memcpy(name, "OTHER", 5);  // the caller's text changes after the call
  char buffer[32];
  ASSERT_EQ(ops->GetCursorName(cursor, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "FIRST");
  ASSERT_EQ(ops->SetCursorName(cursor, "SECOND"), ERR_SUCCESS);  // the old one freed (ASan)

  fake_FailAllocIn(DriverSlot::SetCursorName, 1);
  EXPECT_EQ(ops->SetCursorName(cursor, "THIRD"), ERR_S1001);
  EXPECT_NE(Messages(cursor).find("S1001"), std::string::npos);
  ASSERT_EQ(ops->GetCursorName(cursor, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "SECOND");
  EXPECT_EQ(ops->SetCursorName(cursor, nullptr), ERR_S1009);
  EXPECT_EQ(ops->SetCursorName(conn, "X"), ERR_S1009);
  // A name that is not a plain identifier is refused, and the old one stays.
  for (const char* bad : {"", "two words", "it's", "c;drop table t", "\"quoted\"", "9lives"}) {
    EXPECT_EQ(ops->SetCursorName(cursor, bad), ERR_34000) << bad;
    EXPECT_NE(Messages(cursor).find("34000"), std::string::npos) << bad;
  }
  ASSERT_EQ(ops->GetCursorName(cursor, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "SECOND");
  EXPECT_EQ(ops->SetCursorName(cursor, "Orders_2"), ERR_SUCCESS);
}

TEST_F(SkeletonSlots, SetParamsOwnsTheRowSetOnEveryPath) {
  // Each path hands over a fresh heap row set: kept, or freed by the slot. The cursor's
  // previous set is freed when a new one is kept. Under the sanitizer any row set left
  // without an owner, or freed twice, fails the test.
  const struct {
    const char* name;
    bool badHandle;
    ErrorCode scripted;  // 0: none
    bool nullValues;
    ErrorCode answer;
    const char* held;  // the cursor's values afterwards
  } cases[] = {
      {"kept", false, 0, false, ERR_SUCCESS, "v0"},
      {"replaces the previous set", false, 0, false, ERR_SUCCESS, "v1"},
      {"unknown handle", true, 0, false, ERR_S1009, "v1"},
      {"refused by the driver", false, ERR_S1000, false, ERR_S1000, "v1"},
      {"refused for no memory", false, ERR_S1001, false, ERR_S1001, "v1"},
      {"null clears", false, 0, true, ERR_SUCCESS, "(none)"},
      {"kept again", false, 0, false, ERR_SUCCESS, "v6"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "v" + std::to_string(i++);
    RowSet* values = nullptr;
    if (!c.nullValues) {
      values = Values(text.c_str());
      ASSERT_NE(values, nullptr);
    }
    if (c.scripted) fake_ScriptAnswer(DriverSlot::SetParams, c.scripted, "refused");
    Handle h = c.badHandle ? static_cast<Handle>(conn) : static_cast<Handle>(cursor);
    EXPECT_EQ(ops->SetParams(h, values), c.answer);
    EXPECT_EQ(Cell(fake_CursorParams(cursor)), c.held);
  }
}

// The row set is taken, not copied: the cursor holds the very rows it was handed (one
// statement executed many times moves each set once), and the same set handed again stays.
TEST_F(SkeletonSlots, SetParamsKeepsTheRowSetItIsHandedWithoutACopy) {
  RowSet* rows = Values("mine");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(ops->SetParams(cursor, rows), ERR_SUCCESS);
  EXPECT_EQ(fake_CursorParams(cursor), rows);
  ASSERT_EQ(ops->SetParams(cursor, rows), ERR_SUCCESS);
  EXPECT_EQ(fake_CursorParams(cursor), rows) << "handed again: kept, not freed";
  EXPECT_EQ(Cell(fake_CursorParams(cursor)), "mine");
}

// The two answers of slot 15, and slot 16, over statements with and without results and
// markers. The fake's own table gives the answer without parameters; the same cursors under
// a traits record that asks for the parameters give the other.
TEST_F(SkeletonSlots, DescribeAnswersAreDeepCopies) {
  FakeResult result;
  result.columns = {fake_Column("ID", CT_INTEGER), fake_Column("NAME", CT_CSTRING, 20)};
  char label[] = "a label";
  result.columns[1].text1 = label;  // a text the copies must duplicate
  fake_ScriptResult("SELECT id, name FROM t WHERE id > ?", result);
  fake_ScriptResult("SELECT id, name FROM t", result);

  DriverTraits withParams = fake_Traits();
  withParams.describe = SkelDescribe::ParamsWithoutResult;
  using Describe = ErrorCode (*)(const DriverTraits&, CursorHandle, uint16_t*, ColumnDescriptor**);
  const struct Way {
    const char* name;
    const DriverTraits* traits;
    Describe slot;
  } ways[] = {
      {"columns", &fake_Traits(), &DRV_DescribeColumns},
      {"columns or parameters", &withParams, &DRV_DescribeColumns},
      {"parameters", &fake_Traits(), &DRV_DescribeParams},
  };
  const struct {
    const char* sql;
    // per way: the count and the first name ("" a zeroed entry, null no array)
    uint16_t count[3];
    const char* first[3];
  } cases[] = {
      {"SELECT id, name FROM t WHERE id > ?", {2, 2, 1}, {"ID", "ID", "P1"}},
      {"SELECT id, name FROM t", {2, 2, 0}, {"ID", "ID", ""}},
      {"INSERT INTO t VALUES (?, ?)", {0, 2, 2}, {"", "P1", "P1"}},
      {"DELETE FROM t", {0, 0, 0}, {"", nullptr, ""}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ops->Prepare(cursor, c.sql), ERR_SUCCESS) << c.sql;
    for (int w = 0; w < 3; ++w) {
      SCOPED_TRACE(testing::Message() << c.sql << " / " << ways[w].name);
      uint16_t count = 99;
      ColumnDescriptor* first = nullptr;
      ColumnDescriptor* second = nullptr;
      ASSERT_EQ(ways[w].slot(*ways[w].traits, cursor, &count, &first), ERR_SUCCESS);
      EXPECT_EQ(count, c.count[w]);
      if (c.first[w] == nullptr) {
        EXPECT_EQ(first, nullptr);
        continue;
      }
      ASSERT_NE(first, nullptr);
      EXPECT_STREQ(first[0].name, c.first[w]);
      ASSERT_EQ(ways[w].slot(*ways[w].traits, cursor, &count, &second), ERR_SUCCESS);
      if (count >= 2 && std::strcmp(first[0].name, "ID") == 0) {
        ASSERT_NE(first[1].text1, nullptr);
        EXPECT_STREQ(first[1].text1, "a label");
        EXPECT_NE(first[1].text1, second[1].text1) << "each answer owns its texts";
        EXPECT_NE(first[1].text1, label);
      }
      RS_FreeColDescs(first, count);  // both copies freed: the cursor keeps its own
      RS_FreeColDescs(second, count);
    }
    // Only the count asked for: nothing allocated.
    uint16_t count = 0;
    EXPECT_EQ(ops->DescribeColumns(cursor, &count, nullptr), ERR_SUCCESS);
    EXPECT_EQ(count, c.count[0]);
  }
  uint16_t count = 5;
  ColumnDescriptor* d = nullptr;
  EXPECT_EQ(ops->DescribeColumns(conn, &count, &d), ERR_S1009);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d, nullptr);
}

TEST_F(SkeletonSlots, DescribeOnNoMemoryAnswers16AndHandsOutNothing) {
  FakeResult result;
  result.columns = {fake_Column("ID", CT_INTEGER)};
  fake_ScriptResult("SELECT id FROM t WHERE id = ?", result);
  ASSERT_EQ(ops->Prepare(cursor, "SELECT id FROM t WHERE id = ?"), ERR_SUCCESS);
  for (DriverSlot slot : {DriverSlot::DescribeColumns, DriverSlot::DescribeParams}) {
    SCOPED_TRACE(static_cast<int>(slot));
    fake_FailAllocIn(slot, 1);
    uint16_t count = 9;
    ColumnDescriptor* d = nullptr;
    ErrorCode rc = slot == DriverSlot::DescribeColumns ? ops->DescribeColumns(cursor, &count, &d)
                                                       : ops->DescribeParams(cursor, &count, &d);
    EXPECT_EQ(rc, ERR_S1001);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(Messages(cursor).find("S1001"), std::string::npos);
  }
}

}  // namespace
}  // namespace vtr
