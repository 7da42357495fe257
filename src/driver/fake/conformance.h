// conformance.h - the driver conformance suite: contract checks every driver must pass.
//
// Header-only GoogleTest suite. A driver's test file includes it once and instantiates it
// with its target:
//
//   static const ConformanceTarget kTarget = {"Fake", &fake_Ops, &fake_Reset, &fake_Reset,
//                                            nullptr, false};
//   INSTANTIATE_TEST_SUITE_P(Fake, DriverConformance, ::testing::Values(&kTarget),
//                            ConformanceName);
//
// fillConnect (optional) fills the ConnectParams a real driver needs (texts from
// ut_TryStrDup; the suite frees them). The suite registers the driver through its
// initEngine (default: DRV_InitEngine with its table, an engine the driver does not keep)
// and then, when the target names one, puts layer over it the way an agent puts the cursor
// layer over its driver; slot calls go through the engine's table.
// Memory faults (a leaked parameter row set, cursors left at disconnect) show up under the
// sanitizer build, which every test run also uses.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "util/alloc.h"

namespace vtr {

struct ConformanceTarget {
  const char* name;
  const DriverOps* (*ops)();
  void (*setUp)();
  void (*tearDown)();
  void (*fillConnect)(ConnectParams* params);
  bool multipleResults;  // the driver serves several result sets (slot 24 may answer 0)
  const char* query = nullptr;  // a statement the driver prepares; null: "SELECT 1"
  ErrorCode (*initEngine)(DbEngine* engine) = nullptr;  // the driver's own registration
  ErrorCode (*layer)(DbEngine* engine) = nullptr;       // put over the registered table
};

inline std::string ConformanceName(const ::testing::TestParamInfo<const ConformanceTarget*>& info) {
  return info.param->name;
}

class DriverConformance : public ::testing::TestWithParam<const ConformanceTarget*> {
 protected:
  void SetUp() override {
    target_ = GetParam();
    if (target_->setUp) target_->setUp();
    ASSERT_EQ(target_->initEngine ? target_->initEngine(&engine_)
                                  : DRV_InitEngine(&engine_, target_->ops()),
              ERR_SUCCESS);
    if (target_->layer) ASSERT_EQ(target_->layer(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
    ConnectParams params{};
    if (target_->fillConnect) target_->fillConnect(&params);
    ErrorCode rc = ops_->Connect(env_, &params, &conn_);
    FreeParams(&params);
    ASSERT_EQ(rc, ERR_SUCCESS);
    ASSERT_EQ(ops_->Cursor(conn_, &cursor_), ERR_SUCCESS);
  }
  void TearDown() override {
    if (cursor_) ops_->FreeCursor(cursor_);
    if (conn_) ops_->Disconnect(conn_);
    if (env_) ops_->FreeEnv(env_);
    if (target_ && target_->tearDown) target_->tearDown();
  }
  static void FreeParams(ConnectParams* p) {
    for (char** t : {&p->host, &p->serverOptions, &p->serverType, &p->database, &p->dataSource,
                     &p->options, &p->user, &p->password, &p->protocol}) {
      ut_Free(*t);
      *t = nullptr;
    }
  }
  // A handle that is in none of the driver's tables.
  Handle BadHandle() const { return (cursor_ ^ conn_ ^ env_) + 0x5a5a; }

  const ConformanceTarget* target_ = nullptr;
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
  CursorHandle cursor_ = 0;
};

TEST_P(DriverConformance, TableHasDriverSlotsAndLeavesScrollSlotsToTheLayer) {
  const DriverOps* own = target_->ops();
  for (int slot : {0, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 19, 20}) {
    EXPECT_NE(DRV_SlotAt(own, slot), nullptr) << DRV_SlotName(slot);
  }
  EXPECT_EQ(own->ExtendedFetch, nullptr);
  EXPECT_EQ(own->SetPos, nullptr);
}

TEST_P(DriverConformance, ReservedSlotIsNotCapableAndChecksItsHandle) {
  if (!ops_->Reserved) GTEST_SKIP() << "slot 14 is empty: the agent answers it not capable itself";
  uint16_t value = 0;
  EXPECT_EQ(ops_->Reserved(cursor_, 1, 2, &value), ERR_S1C00);
  EXPECT_EQ(ops_->Reserved(BadHandle(), 1, 2, &value), ERR_S1009);
  EXPECT_EQ(ops_->Reserved(conn_, 1, 2, &value), ERR_S1009);
}

TEST_P(DriverConformance, MoreResultsWithoutSeveralResultSets) {
  // A driver of several result sets answers for its own; a bad handle is 21 in every driver.
  if (!target_->multipleResults) EXPECT_EQ(ops_->MoreResults(cursor_), ERR_IM901);
  EXPECT_EQ(ops_->MoreResults(BadHandle()), ERR_S1009);
}

TEST_P(DriverConformance, EnvironmentLevelInfoNeedsAnEnvironmentHandle) {
  constexpr InfoId kEnvItem = INFO_Make(INFO_LEVEL_ENV, INFO_KIND_INT, INFO_CLASS_AGENT, 0x7777);
  char buffer[kInfoBufferSize] = {};
  uint16_t length = 0;
  EXPECT_EQ(ops_->GetInfo(env_, kEnvItem, buffer, sizeof buffer, &length), ERR_IM001);
  for (Handle h : {static_cast<Handle>(conn_), static_cast<Handle>(cursor_), BadHandle()}) {
    EXPECT_EQ(ops_->GetInfo(h, kEnvItem, buffer, sizeof buffer, &length), ERR_S1009);
  }
}

TEST_P(DriverConformance, GetOpTableKindsAndStaticEntries) {
  OpTable table{};
  table.kind = 2;
  EXPECT_EQ(ops_->GetOpTable(conn_, &table), ERR_S1C00);
  EXPECT_EQ(ops_->GetOpTable(conn_, nullptr), ERR_S1009);
  OpTable first{}, second{};
  first.kind = second.kind = kOpTableKindConversions;
  ASSERT_EQ(ops_->GetOpTable(conn_, &first), ERR_SUCCESS);
  ASSERT_EQ(ops_->GetOpTable(conn_, &second), ERR_SUCCESS);
  EXPECT_EQ(first.entries, second.entries);  // the driver's static entries, not a copy
  EXPECT_EQ(first.count, second.count);
  EXPECT_EQ(ops_->GetOpTable(BadHandle(), &first), ERR_S1009);
}

TEST_P(DriverConformance, SetParamsOwnsTheRowSetOnEveryPath) {
  // Under the sanitizer a leak of either row set fails the run; a double free too.
  for (Handle h : {BadHandle(), static_cast<Handle>(cursor_)}) {
    RowSet* values = RS_New();
    ASSERT_NE(values, nullptr);
    ColumnDescriptor d{};
    d.storageType = CT_CSTRING;
    d.storageWidth = 10;
    ASSERT_EQ(RS_FromColDescs(&d, 1, 2, values), ERR_SUCCESS);
    ASSERT_EQ(RS_SetString(values, 0, 0, "abc"), ERR_SUCCESS);
    values->rowCount = 1;
    ErrorCode rc = ops_->SetParams(h, values);
    EXPECT_EQ(rc, h == cursor_ ? ERR_SUCCESS : ERR_S1009);
  }
}

TEST_P(DriverConformance, DisconnectFreesTheConnectionsCursors) {
  CursorHandle a = 0, b = 0;
  ASSERT_EQ(ops_->Cursor(conn_, &a), ERR_SUCCESS);
  ASSERT_EQ(ops_->Cursor(conn_, &b), ERR_SUCCESS);
  const char* query = GetParam()->query != nullptr ? GetParam()->query : "SELECT 1";
  ASSERT_EQ(ops_->Prepare(a, query), ERR_SUCCESS);
  ASSERT_EQ(ops_->Disconnect(conn_), ERR_SUCCESS);
  conn_ = 0;
  // All three cursors went with the connection: their handles no longer resolve.
  for (CursorHandle c : {a, b, cursor_}) EXPECT_EQ(ops_->FreeCursor(c), ERR_S1009);
  cursor_ = 0;
}

TEST_P(DriverConformance, GetErrorsHandsOutAndClears) {
  MessageList messages{};
  EXPECT_EQ(ops_->GetErrors(BadHandle(), &messages), ERR_S1009);
  EXPECT_EQ(ops_->Execute(BadHandle()), ERR_S1009);
  // An execute without a prepare is a sequence error with a message on the cursor.
  EXPECT_EQ(ops_->Execute(cursor_), ERR_S1010);
  ASSERT_EQ(ops_->GetErrors(cursor_, &messages), ERR_SUCCESS);
  ASSERT_GE(messages.count, 1);
  ASSERT_NE(messages.texts[0], nullptr);
  EXPECT_NE(std::strstr(messages.texts[0], "[SQLSTATE:S1010]"), nullptr) << messages.texts[0];
  ERR_FreeMessageList(&messages);
  ASSERT_EQ(ops_->GetErrors(cursor_, &messages), ERR_SUCCESS);
  EXPECT_EQ(messages.count, 0);
  EXPECT_EQ(messages.texts, nullptr);
}

TEST_P(DriverConformance, CursorNameIsCutWith19) {
  char name[kCursorNameBufferSize] = {};
  uint16_t length = 0;
  ASSERT_EQ(ops_->SetCursorName(cursor_, "C_LONG_ENOUGH_NAME"), ERR_SUCCESS);
  ASSERT_EQ(ops_->GetCursorName(cursor_, name, sizeof name, &length), ERR_SUCCESS);
  EXPECT_STREQ(name, "C_LONG_ENOUGH_NAME");
  EXPECT_EQ(ops_->GetCursorName(cursor_, name, 4, &length), ERR_S1004);
  EXPECT_STREQ(name, "C_L");
  EXPECT_EQ(ops_->GetCursorName(conn_, name, sizeof name, &length), ERR_S1009);
}

TEST_P(DriverConformance, HandlesOfOneKindFailInTheOthers) {
  // Every slot answers 21 for a handle of the wrong kind, before anything else.
  EXPECT_EQ(ops_->Prepare(conn_, "SELECT 1"), ERR_S1009);
  EXPECT_EQ(ops_->Prepare(env_, "SELECT 1"), ERR_S1009);
  EXPECT_EQ(ops_->Commit(cursor_), ERR_S1009);
  EXPECT_EQ(ops_->Commit(env_), ERR_S1009);
  CursorHandle c = 0;
  EXPECT_EQ(ops_->Cursor(cursor_, &c), ERR_S1009);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(ops_->FreeEnv(conn_), ERR_S1009);
  EXPECT_EQ(ops_->Disconnect(cursor_), ERR_S1009);
}

}  // namespace vtr
