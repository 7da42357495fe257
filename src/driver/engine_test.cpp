// engine_test.cpp - DriverOps layout and slot order, DRV_InitEngine,
// InfoId helpers, and the cursor clean-up at a connection's end.
#include "driver/engine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

// Checks the driver table's layout, the info id helpers, text replacement, engine set-up and the
// freeing of a connection's cursors at disconnect. The disconnect tests run a miniature driver
// whose cursor records live on the test's stack and whose handles live in one shared table. That
// table and the global counters outlast a test, so the tests clear the counters they read before
// use and reset the table at their end.
TEST(DriverOpsLayout, ThirtyEightSlotsInTheFixedOrder) {
  // The size check catches an added or dropped slot, and the offsets below catch a reordering. Two
  // slots of the same function type could be swapped without a compile error.
  EXPECT_EQ(sizeof(DriverOps), 38 * sizeof(void*));
  struct {
    size_t offset;
    int slot;
    const char* name;
  } cases[] = {
      {offsetof(DriverOps, GetInfo), 0, "DRV_GetInfo"},
      {offsetof(DriverOps, SetOption), 1, "DRV_SetOption"},
      {offsetof(DriverOps, GetErrors), 2, "DRV_GetErrors"},
      {offsetof(DriverOps, AllocEnv), 3, "DRV_AllocEnv"},
      {offsetof(DriverOps, FreeEnv), 4, "DRV_FreeEnv"},
      {offsetof(DriverOps, Connect), 5, "DRV_Connect"},
      {offsetof(DriverOps, Disconnect), 6, "DRV_Disconnect"},
      {offsetof(DriverOps, Cursor), 7, "DRV_Cursor"},
      {offsetof(DriverOps, FreeCursor), 8, "DRV_FreeCursor"},
      {offsetof(DriverOps, GetCursorName), 9, "DRV_GetCursorName"},
      {offsetof(DriverOps, SetCursorName), 10, "DRV_SetCursorName"},
      {offsetof(DriverOps, Prepare), 11, "DRV_Prepare"},
      {offsetof(DriverOps, SetParams), 12, "DRV_SetParams"},
      {offsetof(DriverOps, Execute), 13, "DRV_Execute"},
      {offsetof(DriverOps, Reserved), 14, "DRV_Reserved"},
      {offsetof(DriverOps, DescribeColumns), 15, "DRV_DescribeColumns"},
      {offsetof(DriverOps, DescribeParams), 16, "DRV_DescribeParams"},
      {offsetof(DriverOps, NativeSql), 17, "DRV_NativeSql"},
      {offsetof(DriverOps, BindParams), 18, "DRV_BindParams"},
      {offsetof(DriverOps, Fetch), 19, "DRV_Fetch"},
      {offsetof(DriverOps, CloseCursor), 20, "DRV_CloseCursor"},
      {offsetof(DriverOps, Commit), 21, "DRV_Commit"},
      {offsetof(DriverOps, Rollback), 22, "DRV_Rollback"},
      {offsetof(DriverOps, GetOpTable), 23, "DRV_GetOpTable"},
      {offsetof(DriverOps, MoreResults), 24, "DRV_MoreResults"},
      {offsetof(DriverOps, DDColumnPrivileges), 25, "DRV_DDColumnPrivileges"},
      {offsetof(DriverOps, DDColumns), 26, "DRV_DDColumns"},
      {offsetof(DriverOps, DDForeignKeys), 27, "DRV_DDForeignKeys"},
      {offsetof(DriverOps, DDPrimaryKeys), 28, "DRV_DDPrimaryKeys"},
      {offsetof(DriverOps, DDProcedureColumns), 29, "DRV_DDProcedureColumns"},
      {offsetof(DriverOps, DDProcedures), 30, "DRV_DDProcedures"},
      {offsetof(DriverOps, DDSpecialColumns), 31, "DRV_DDSpecialColumns"},
      {offsetof(DriverOps, DDStatistics), 32, "DRV_DDStatistics"},
      {offsetof(DriverOps, DDTablePrivileges), 33, "DRV_DDTablePrivileges"},
      {offsetof(DriverOps, DDTables), 34, "DRV_DDTables"},
      {offsetof(DriverOps, DDTypeInfo), 35, "DRV_DDTypeInfo"},
      {offsetof(DriverOps, ExtendedFetch), 36, "DRV_ExtendedFetch"},
      {offsetof(DriverOps, SetPos), 37, "DRV_SetPos"},
  };
  // The loop checks just the rows listed, so this count keeps a forgotten row from passing
  // unnoticed.
  ASSERT_EQ(std::size(cases), 38u);
  for (const auto& c : cases) {
    // With 8-byte pointers, FreeCursor in slot 8 must sit at offset 64.
    EXPECT_EQ(c.offset, c.slot * sizeof(void*)) << c.name;
    EXPECT_STREQ(DRV_SlotName(c.slot), c.name);
  }
  EXPECT_EQ(static_cast<int>(DriverSlot::DDTypeInfo), 35);
  EXPECT_EQ(static_cast<int>(DriverSlot::SetPos), 37);
  // 38 is the first number past the last slot, so it must give the placeholder name and not read
  // beyond the names.
  EXPECT_STREQ(DRV_SlotName(38), "?");
}

// Only its address matters here: the slot test compares the pointer and does not call it.
ErrorCode Commit7(ConnHandle) {
  return 7;
}

TEST(DriverOpsLayout, SlotAtReadsTheEntry) {
  DriverOps ops{};
  ops.Commit = &Commit7;
  EXPECT_EQ(DRV_SlotAt(&ops, 21), reinterpret_cast<void (*)()>(&Commit7));
  // Slot 22 is null because the table was zero-filled, and 38 is null because it is out of range;
  // a caller cannot tell the two apart by the answer.
  EXPECT_EQ(DRV_SlotAt(&ops, 22), nullptr);
  EXPECT_EQ(DRV_SlotAt(&ops, 38), nullptr);
}

TEST(InfoIds, FieldsAndKnownCodes) {
  EXPECT_EQ(INFO_Make(INFO_LEVEL_CONN, INFO_KIND_INT, INFO_CLASS_AGENT, 2),
            INFO_ATTR_BIND_REQUIRED);
  EXPECT_EQ(INFO_Level(INFO_CURRENT_QUALIFIER), INFO_LEVEL_CONN);
  EXPECT_EQ(INFO_Kind(INFO_CURRENT_QUALIFIER), INFO_KIND_TEXT);
  EXPECT_EQ(INFO_Class(INFO_CURRENT_QUALIFIER), INFO_CLASS_OPTION);
  EXPECT_EQ(INFO_Item(INFO_CURRENT_QUALIFIER), 109u);
  // The item number shows in the low bits: 44 is 0x2C.
  EXPECT_EQ(INFO_OdbcInt(44), 0x2204002Cu);
  EXPECT_EQ(INFO_StmtOption(9), INFO_STMT_ROWSET_SIZE);
  EXPECT_EQ(INFO_Level(INFO_ROW_COUNT), INFO_LEVEL_STMT);
}

TEST(InfoIds, IntegerValuesAreFourBytesThroughMemcpy) {
  alignas(8) unsigned char buffer[16];
  // The fill pattern makes a write outside the integer's own bytes visible.
  std::memset(buffer, 0xAB, sizeof buffer);
  INFO_PutInt(buffer + 1, -2);  // unaligned on purpose
  EXPECT_EQ(INFO_GetInt(buffer + 1), -2);
  // The integer at buffer + 1 takes bytes 1 to 4, so byte 5 is the first that must keep the fill.
  EXPECT_EQ(buffer[5], 0xAB) << "never more than four bytes";
  char text[] = "qualifier";
  InfoValue v = INFO_FromBuffer(INFO_CURRENT_QUALIFIER, text);
  EXPECT_EQ(v.kind, IV_TEXT);
  EXPECT_EQ(v.text, text);
  // The same buffer now holds an integer over its first four characters; the id passed in, not the
  // content, decides how it is read.
  INFO_PutInt(text, 42);
  v = INFO_FromBuffer(INFO_ATTR_BIND_REQUIRED, text);
  EXPECT_EQ(v.kind, IV_INT);
  EXPECT_EQ(v.integer, 42);
  v = INFO_FromBuffer(0x23010001, text);  // kind 3
  EXPECT_EQ(v.kind, IV_NONE);
}

TEST(ReplaceText, FreshCopyAndOldFreed) {
  // The field starts as an allocated copy, not a literal, since replacing it is expected to free
  // the old text.
  char* field = ut_TryStrDup("old");
  ASSERT_EQ(DRV_ReplaceText(&field, "new default"), ERR_SUCCESS);
  EXPECT_STREQ(field, "new default");
  // Arms an allocation failure for the next replacement. The new copy has to be obtained before
  // the old text is given up, or the field would be left without a valid text.
  ut_FailAllocAfter(1);
  EXPECT_EQ(DRV_ReplaceText(&field, "lost"), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_STREQ(field, "new default") << "the old text stays on failure";
  ASSERT_EQ(DRV_ReplaceText(&field, nullptr), ERR_SUCCESS);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(DRV_ReplaceText(nullptr, "x"), ERR_S1009);
}

// --- engine ---

DriverOps g_driverTable{};

TEST(Engine, InitStoresTheTableAndTheCursorTable) {
  DbEngine engine{};
  HandleTable cursors{};
  ASSERT_EQ(DRV_InitEngine(&engine, &g_driverTable, &cursors), ERR_SUCCESS);
  EXPECT_EQ(engine.ops, &g_driverTable);
  EXPECT_EQ(engine.cursors, &cursors);
  // The defaulted cursor table is stored as null over the one from the first call, so a second
  // set-up does not keep the earlier table.
  ASSERT_EQ(DRV_InitEngine(&engine, &g_driverTable), ERR_SUCCESS);
  EXPECT_EQ(engine.cursors, nullptr) << "a driver without a cursor table";
  EXPECT_EQ(DRV_InitEngine(nullptr, &g_driverTable), ERR_S1009);
  EXPECT_EQ(DRV_InitEngine(&engine, nullptr), ERR_S1009);
}

// A tiny driver for the disconnect clean-up: cursor records name their connection.
struct MiniCursor {
  int conn;
  MiniCursor* auxiliary;  // freed together with its owner (as the cursor layer does)
  // MiniFree works by handle, so this must be the table handle of the record that auxiliary points
  // at.
  Handle auxHandle;
};
// Global because a FreeCursor slot receives only a handle and has no other way to reach the table.
HandleTable g_cursors{};
// Handles in the order MiniFree removed them, including those freed as auxiliaries.
std::vector<Handle> g_freed;

ErrorCode MiniFree(CursorHandle h) {
  auto* c = static_cast<MiniCursor*>(HT_Lookup(&g_cursors, h));
  if (!c) return ERR_S1009;
  g_freed.push_back(h);
  // The entry goes before the auxiliary is followed, so a handle met again fails the lookup above
  // and the recursion ends. The record stays readable afterwards because the test owns it, not the
  // table.
  HT_Free(&g_cursors, h);
  if (c->auxiliary) MiniFree(c->auxHandle);
  return ERR_SUCCESS;
}
// The connection record is a plain int in these tests, compared by value and not by address.
bool MiniBelongs(const void* cursor, const void* conn) {
  return static_cast<const MiniCursor*>(cursor)->conn == *static_cast<const int*>(conn);
}

ErrorCode NeverFree(CursorHandle) {
  ADD_FAILURE() << "the fallback ran although the engine has slot 8";
  return ERR_S1000;
}

TEST(Engine, DisconnectCleanUpFreesOnlyThatConnectionsCursorsThroughSlotEight) {
  MiniCursor c[5] = {
      {1, nullptr, 0}, {2, nullptr, 0}, {1, nullptr, 0}, {1, nullptr, 0}, {2, nullptr, 0}};
  Handle h[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(HT_Alloc(&g_cursors, &h[i], &c[i]), ERR_SUCCESS);
  c[0].auxiliary = &c[3];  // cursor 3 goes with cursor 0
  c[0].auxHandle = h[3];
  DriverOps ops{};
  ops.FreeCursor = &MiniFree;
  DbEngine engine{};
  ASSERT_EQ(DRV_InitEngine(&engine, &ops), ERR_SUCCESS);
  g_freed.clear();
  // Connection 1 owns cursors 0, 2 and 3, yet the expected answer is 2. The first round frees
  // cursor 0, which takes cursor 3 with it; the rescan finds cursor 2, and the next scan finds
  // none. The answer counts rounds, not removed entries.
  int conn = 1;
  // The engine's slot 8, not the fallback, frees them.
  EXPECT_EQ(DRV_FreeConnectionCursors(&engine, &g_cursors, &conn, &MiniBelongs, &NeverFree), 2);
  // h[3] precedes h[2] because it is freed inside the call for h[0]. It appears once, since the
  // rescan no longer finds it.
  EXPECT_EQ(g_freed, (std::vector<Handle>{h[0], h[3], h[2]}));
  EXPECT_EQ(HT_LiveCount(&g_cursors), 2);
  EXPECT_NE(HT_Lookup(&g_cursors, h[1]), nullptr);
  EXPECT_NE(HT_Lookup(&g_cursors, h[4]), nullptr);
  // The two cursors of connection 2 still point into this test's local array, so the table must be
  // emptied before the array goes away.
  HT_Reset(&g_cursors);
}

// Reports success yet leaves the entry, so the clean-up has to look in the table instead of
// relying on the returned code.
ErrorCode StubbornFree(CursorHandle) {
  return ERR_SUCCESS;
}  // frees nothing
int g_released = 0;
// Only counts, because the records it is handed are stack objects that must not be deleted.
void Release(void*) {
  ++g_released;
}

// Without an engine (a driver used without installation) the fallback frees.
TEST(Engine, DisconnectCleanUpEndsEvenWhenAFreeLeavesTheCursor) {
  MiniCursor c[2] = {{1, nullptr, 0}, {1, nullptr, 0}};
  Handle h[2];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(HT_Alloc(&g_cursors, &h[i], &c[i]), ERR_SUCCESS);
  g_released = 0;
  int conn = 1;
  // With a null engine the fallback runs. After it, the lookup still finds the same record, so the
  // clean-up removes the entry itself and calls Release, once for each of the two cursors. Without
  // that removal the rescan would meet the first cursor forever.
  EXPECT_EQ(
      DRV_FreeConnectionCursors(nullptr, &g_cursors, &conn, &MiniBelongs, &StubbornFree, &Release),
      2);
  EXPECT_EQ(g_released, 2);
  EXPECT_EQ(HT_LiveCount(&g_cursors), 0);
  HT_Reset(&g_cursors);
}

}  // namespace
}  // namespace vtr
