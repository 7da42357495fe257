// Tests of the cursor layer installed over a driver's table: which slots it takes, forward-only
// statements passing through, keyset positions, row counts, the SetPos argument checks (with
// values and columns given on every refused path, so the sanitizer build sees a leak), prepare
// refusals, a re-execute after the row-by-key SELECT replaced the statement, and positioned
// changes found in the table through a second connection. The driver is the SQLite reference
// driver over a database file; the fake driver counts the calls that must not happen.
#include "scroll/cursor_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fake/fake_driver.h"
#include "scroll/scroll_sqlite_testing.h"
#include "scroll/scroll_testing.h"
#include "util/alloc.h"

namespace vtr {
namespace {

TEST(CursorLayerInstall, TakesTenSlotsOnceAndLeavesTheRest) {
  sqr_Reset();
  DbEngine first{}, second{};
  for (DbEngine* engine : {&first, &second}) {
    ASSERT_EQ(sqr_InitEngine(engine), ERR_SUCCESS);
    ASSERT_EQ(scs_Install(engine), ERR_SUCCESS);
  }
  const DriverOps* driver = sqr_Ops();
  EXPECT_EQ(first.ops, second.ops) << "one installation per driver table";
  ASSERT_NE(first.ops, driver);
  const DbEngine* own = scs_LayerEngine(driver);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->ops, driver);
  EXPECT_EQ(own->cursors, sqr_CursorTable());
  const int wrapped[] = {0, 1, 7, 8, 11, 12, 13, 18, 36, 37};
  for (int slot = 0; slot < kDriverSlots; ++slot) {
    bool mine = std::find(std::begin(wrapped), std::end(wrapped), slot) != std::end(wrapped);
    if (mine) {
      EXPECT_NE(DRV_SlotAt(first.ops, slot), nullptr) << slot;
      EXPECT_NE(DRV_SlotAt(first.ops, slot), DRV_SlotAt(driver, slot)) << slot;
    } else {
      EXPECT_EQ(DRV_SlotAt(first.ops, slot), DRV_SlotAt(driver, slot)) << slot;
    }
  }
  // A table already the layer's stays; a driver without a cursor table keeps its own.
  DbEngine again{first.ops, sqr_CursorTable()};
  EXPECT_EQ(scs_Install(&again), ERR_SUCCESS);
  EXPECT_EQ(again.ops, first.ops);
  DbEngine bare{fake_Ops(), nullptr};
  EXPECT_EQ(scs_Install(&bare), ERR_SUCCESS);
  EXPECT_EQ(bare.ops, fake_Ops());
  sqr_Reset();
}

class CursorLayerSqlite : public SqliteTwoUsers {
 protected:
  ErrorCode Compose(DbEngine* engine) override { return scs_Install(engine); }
  void SetUp() override {
    SqliteDriverTest::SetUp();
    driver_ = scs_LayerEngine(sqr_Ops())->ops;
    ASSERT_NO_FATAL_FAILURE(OpenFile("vtr_cursor_layer"));
    Direct("CREATE TABLE t (k INTEGER PRIMARY KEY, a VARCHAR(20), b INTEGER)");
    Direct("INSERT INTO t VALUES (1,'one',10),(2,'two',20),(3,'three',30),(4,'four',40),"
           "(5,'five',50),(6,'six',60),(7,'seven',70)");
    ASSERT_EQ(ops_->Cursor(mine_, &stmt_), ERR_SUCCESS);
    baseline_ = HT_LiveCount(sqr_CursorTable());
  }
  void TearDown() override {
    for (CursorHandle c : {stmt_, direct_, cursor_}) {
      if (c != 0) ops_->FreeCursor(c);
    }
    SqliteTwoUsers::TearDown();
  }

  // Statement options through the driver; the reference driver offers only forward-only,
  // read-only cursors, so cursor type and concurrency are written as a driver would store
  // them after negotiating.
  ErrorCode Option(InfoId id, int32_t value, CursorHandle c = 0) {
    if (id == INFO_STMT_CURSOR_TYPE || id == INFO_STMT_CONCURRENCY) {
      ScrollOptions& sc = CPX_Lookup(sqr_CursorTable(), c ? c : stmt_)->scroll;
      (id == INFO_STMT_CURSOR_TYPE ? sc.cursorType : sc.concurrency) = value;
      return ERR_SUCCESS;
    }
    char buffer[4];
    INFO_PutInt(buffer, value);
    return ops_->SetOption(c ? c : stmt_, id, buffer);
  }
  ScrollOptions* Options() { return &CPX_Lookup(sqr_CursorTable(), stmt_)->scroll; }
  ScrollCursor* Scroll() { return scs_Of(Options()); }
  // A keyset-driven statement (concurrency 3 unless given) prepared and executed.
  void Keyset(const std::string& sql, int32_t rowsetSize, int32_t concurrency = 3) {
    ASSERT_EQ(Option(INFO_STMT_CURSOR_TYPE, 1), ERR_SUCCESS) << Messages(stmt_);
    ASSERT_EQ(Option(INFO_STMT_CONCURRENCY, concurrency), ERR_SUCCESS) << Messages(stmt_);
    ASSERT_EQ(Option(INFO_STMT_ROWSET_SIZE, rowsetSize), ERR_SUCCESS);
    ASSERT_EQ(Run(sql, stmt_), ERR_SUCCESS) << sql << ": " << Messages(stmt_);
  }
  struct Fetched {
    ErrorCode code;
    int32_t rowsFetched;
    int32_t rowCount;
    SqrRows rows;
    std::vector<int16_t> statuses;
  };
  Fetched Fetch(int32_t position) {
    Fetched f{};
    FetchBlock* block = nullptr;
    f.code = ops_->ExtendedFetch(stmt_, &block, position, &f.rowsFetched, &f.rowCount);
    if (block != nullptr) {
      f.rows = BlockRows(*block);
      f.statuses.assign(block->statuses, block->statuses + block->rowCount);
      scs_FreeFetchBlock(block);
    }
    return f;
  }
  // The first column of each fetched row.
  static std::vector<std::string> Keys(const Fetched& f) {
    std::vector<std::string> out;
    for (const auto& row : f.rows) out.push_back(row[0].value_or("NULL"));
    return out;
  }
  ErrorCode SetPos(int32_t row, uint16_t operation, std::vector<uint16_t>* statuses = nullptr,
                   RowSet* values = nullptr, std::vector<uint16_t> columns = {}) {
    uint16_t* out = nullptr;
    uint16_t count = 0;
    uint16_t* cols = columns.empty() ? nullptr : ScrollTestColumns(columns);
    ErrorCode rc = ops_->SetPos(stmt_, row, operation, 0, &out, &count, values, cols,
                                static_cast<uint16_t>(columns.size()));
    if (statuses) statuses->assign(out, out + (out ? count : 0));
    ut_Free(out);
    return rc;
  }

  const DriverOps* driver_ = nullptr;
  CursorHandle stmt_ = 0;
  size_t baseline_ = 0;
};

// The layer's state of a statement hangs on its options from slot 7 to slot 8; its
// auxiliary cursors have none. A connection that ends with statements still open frees them
// through the engine the driver kept, so each state, its keyset and its auxiliary cursors go
// with them (the sanitizer build's leak check sees any that stays, or one freed twice).
TEST_F(CursorLayerSqlite, LayerStateLivesFromCursorToFreeAndGoesWithItsConnection) {
  ASSERT_NE(Scroll(), nullptr);
  EXPECT_EQ(Scroll()->options, Options());
  EXPECT_EQ(scs_Of(&CPX_Lookup(sqr_CursorTable(), direct_)->scroll)->cursor, direct_);
  Keyset("SELECT k, a FROM t", 3);
  const CursorHandle aux = Scroll()->updateCursor;
  ASSERT_NE(aux, 0u);
  EXPECT_EQ(CPX_Lookup(sqr_CursorTable(), aux)->scroll.layer, nullptr) << "an auxiliary cursor";
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_ + 2);
  ASSERT_EQ(Fetch(1).code, ERR_SUCCESS);
  CursorHandle second = 0;
  ASSERT_EQ(ops_->Cursor(mine_, &second), ERR_SUCCESS);
  ASSERT_NE(scs_Of(&CPX_Lookup(sqr_CursorTable(), second)->scroll), nullptr);
  ASSERT_EQ(ops_->Disconnect(mine_), ERR_SUCCESS);
  mine_ = 0;
  stmt_ = 0;  // gone with its connection
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_ - 1)
      << "both statements and the auxiliary cursors went";
  EXPECT_EQ(CPX_Lookup(sqr_CursorTable(), aux), nullptr);
}

TEST_F(CursorLayerSqlite, ForwardOnlyPassesThrough) {
  ASSERT_EQ(Option(INFO_STMT_ROWSET_SIZE, 3), ERR_SUCCESS);
  ASSERT_EQ(Run("SELECT k FROM t ORDER BY k", stmt_), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_) << "no auxiliary cursor";
  // Any position fetches the next rows.
  Fetched f = Fetch(-5);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(f.rowsFetched, 3);
  EXPECT_EQ(f.rowCount, -1);
  EXPECT_EQ(f.statuses, (std::vector<int16_t>{0, 0, 0}));
  // Retrieve data off: the rows are consumed and counted, none is carried.
  ASSERT_EQ(Option(INFO_STMT_RETRIEVE_DATA, 0), ERR_SUCCESS);
  f = Fetch(1);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_EQ(f.rowsFetched, 3);
  EXPECT_TRUE(f.rows.empty());
  EXPECT_EQ(f.statuses, (std::vector<int16_t>{0, 0, 0}));
  ASSERT_EQ(Option(INFO_STMT_RETRIEVE_DATA, 1), ERR_SUCCESS);
  f = Fetch(1);
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"7"}));
  EXPECT_EQ(f.statuses, (std::vector<int16_t>{0, 3, 3}));
  EXPECT_EQ(Fetch(1).code, ERR_IM907);
  // SetPos sets the row, then answers that it cannot do more.
  EXPECT_EQ(SetPos(1, 0), ERR_S1C00);
  EXPECT_EQ(Scroll()->currentRow, 1);
  EXPECT_EQ(SetPos(-5, 0), ERR_S1107);
}

TEST_F(CursorLayerSqlite, KeysetPositionsOverSevenKeys) {
  struct Case {
    int32_t rowsetSize, position;
    ErrorCode code;
    std::vector<std::string> keys;
    int32_t rowsetStart;
  };
  const Case cases[] = {
      {5, 0, ERR_SUCCESS, {"3", "4", "5", "6", "7"}, 3},
      {10, 0, ERR_SUCCESS, {"1", "2", "3", "4", "5", "6", "7"}, 1},
      {5, 1, ERR_SUCCESS, {"1", "2", "3", "4", "5"}, 1},
      {5, 6, ERR_SUCCESS, {"6", "7"}, 6},
      {5, -1, ERR_SUCCESS, {"7"}, 7},
      {5, -7, ERR_SUCCESS, {"1", "2", "3", "4", "5"}, 1},
      {5, 8, ERR_IM911, {}, -1},
      {5, -8, ERR_IM910, {}, 0},
      {5, INT32_MAX, ERR_IM911, {}, -1},
      {5, INT32_MIN, ERR_IM910, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rowsetSize) + " at " + std::to_string(c.position));
    Keyset("SELECT k, a FROM t", c.rowsetSize);
    Fetched f = Fetch(c.position);
    EXPECT_EQ(f.code, c.code) << Messages(stmt_);
    EXPECT_EQ(Keys(f), c.keys);
    EXPECT_EQ(f.rowCount, 7);
    EXPECT_EQ(f.rowsFetched, static_cast<int32_t>(c.keys.size()));
    EXPECT_EQ(Scroll()->rowsetStart, c.rowsetStart);
    if (c.code == ERR_SUCCESS) {
      ASSERT_EQ(f.statuses.size(), static_cast<size_t>(c.rowsetSize));
      for (size_t r = 0; r < f.statuses.size(); ++r) {
        EXPECT_EQ(f.statuses[r], r < c.keys.size() ? 0 : 3) << r;
      }
    }
  }
  // The row count comes from the keyset.
  char buffer[4] = {};
  uint16_t length = 0;
  EXPECT_EQ(ops_->GetInfo(stmt_, INFO_ROW_COUNT, buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 7);
  EXPECT_EQ(length, 4);
  // Retrieve data off: statuses and the count, no row data.
  ASSERT_EQ(Option(INFO_STMT_RETRIEVE_DATA, 0), ERR_SUCCESS);
  Fetched f = Fetch(6);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_TRUE(f.rows.empty());
  EXPECT_EQ(f.rowsFetched, 2);
  EXPECT_EQ(f.statuses, (std::vector<int16_t>{0, 0, 3, 3, 3}));
}

TEST_F(CursorLayerSqlite, RefusalsOfTheLayer) {
  // Execute before any prepare.
  EXPECT_EQ(ops_->Execute(stmt_), ERR_S1010);
  EXPECT_NE(Messages(stmt_).find("S1010"), std::string::npos) << Messages(stmt_);
  // A keyset-driven statement that is not a SELECT has nothing to scroll.
  ASSERT_EQ(Option(INFO_STMT_CURSOR_TYPE, 1), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE t SET b = b WHERE k = 0", stmt_), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(Fetch(1).code, ERR_S1C00);
  // A rowset size a block cannot hold, a cursor type the layer does not serve.
  Keyset("SELECT k FROM t", 2);
  Options()->rowsetSize = 65536;
  EXPECT_EQ(Fetch(1).code, ERR_S1107);
  Options()->rowsetSize = 2;
  Options()->cursorType = 3;
  EXPECT_EQ(Fetch(1).code, ERR_S1C00);
  EXPECT_EQ(SetPos(1, 0), ERR_S1C00);
  Options()->cursorType = 1;
  // Out arguments and handles.
  int32_t n = 0;
  FetchBlock* block = nullptr;
  EXPECT_EQ(ops_->ExtendedFetch(stmt_, nullptr, 1, &n, &n), ERR_S1009);
  EXPECT_EQ(ops_->ExtendedFetch(stmt_, &block, 1, nullptr, &n), ERR_S1009);
  EXPECT_EQ(ops_->ExtendedFetch(0x1234567, &block, 1, &n, &n), ERR_S1009);
  EXPECT_EQ(ops_->SetPos(0x1234567, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, 0), ERR_S1009);
}

// What no keyset can be built for is prepared and runs forward-only: each execute warns with
// a 01S02 note saying why, the cursor type reads forward-only, and the next statement the
// layer can build a keyset for is keyset-driven again.
TEST_F(CursorLayerSqlite, StatementsWithoutAKeysetRunForwardOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT b, COUNT(*) FROM t GROUP BY b", "GROUP BY"},
      {"SELECT DISTINCT a FROM t", "GROUP BY"},
      {"SELECT COUNT(*) FROM t", "GROUP BY"},
      {"SELECT k FROM t UNION SELECT k FROM t", "UNION"},
      {"SELECT t.k FROM {oj t LEFT OUTER JOIN t u ON t.k = u.k}", "join"},
      {"SELECT value FROM json_each('[1, 2]')", "json_each"},  // a table function
      {"SELECT 1", ""},                             // no FROM
      {"SELECT k FROM (SELECT k FROM t) s", ""},    // a subquery in FROM
  };
  for (const auto& [sql, reason] : cases) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(Option(INFO_STMT_CURSOR_TYPE, 1), ERR_SUCCESS);
    ASSERT_EQ(Option(INFO_STMT_ROWSET_SIZE, 3), ERR_SUCCESS);
    ASSERT_EQ(ops_->Prepare(stmt_, sql), ERR_SUCCESS) << Messages(stmt_);
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(ops_->Execute(stmt_), ERR_IM902);
      const std::string messages = Messages(stmt_);
      EXPECT_NE(messages.find("Cursor type changed to forward only"), std::string::npos)
          << messages;
      EXPECT_NE(messages.find("[SQLSTATE:01S02]"), std::string::npos) << messages;
      EXPECT_NE(messages.find(reason), std::string::npos) << messages;
      EXPECT_EQ(Options()->cursorType, 0);
      Fetched f = Fetch(1);
      EXPECT_EQ(f.code, ERR_SUCCESS) << Messages(stmt_);
      EXPECT_GE(f.rowsFetched, 1);
      EXPECT_EQ(f.rowCount, -1);
    }
  }
  // The option still says keyset-driven: the next statement with a keyset has one.
  ASSERT_EQ(ops_->Prepare(stmt_, "SELECT k FROM t"), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(Options()->cursorType, 1);
  ASSERT_EQ(ops_->Execute(stmt_), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(Messages(stmt_), "");
  Fetched f = Fetch(5);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"5", "6", "7"}));
  EXPECT_EQ(f.rowCount, 7);
  // Setting the cursor type again after a fall-back: the execute looks at the statement afresh.
  ASSERT_EQ(ops_->Prepare(stmt_, "SELECT 1"), ERR_SUCCESS);
  EXPECT_EQ(Options()->cursorType, 0);
  char forward[4];
  INFO_PutInt(forward, 0);
  ops_->SetOption(stmt_, INFO_STMT_CURSOR_TYPE, forward);  // the reference driver's answer
  Options()->cursorType = 0;
  EXPECT_EQ(ops_->Execute(stmt_), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(Options()->cursorType, 0);
}

// Each refused SetPos is given values and columns: they are the layer's on every path.
TEST_F(CursorLayerSqlite, SetPosRowsAreChecked) {
  Keyset("SELECT k, a FROM t", 5);
  struct Case {
    int32_t fetchAt;  // 0: no fetch
    int32_t row;
    uint16_t operation;
    ErrorCode code;
  };
  const Case cases[] = {
      {0, 1, 2, ERR_24000},       // before any fetch
      {0, -2, 3, ERR_24000},      //
      {8, 1, 2, ERR_24000},       // after the end
      {1, 0, 2, ERR_S1107},       // row 0
      {1, -1, 2, ERR_S1107},      // row -1
      {1, 6, 2, ERR_S1107},       // rowset size + 1
      {1, -3, 0, ERR_S1107},      //
      {6, 3, 3, ERR_S1107},       // past the end of a partial rowset
      {6, 3, 0, ERR_S1107},       //
      {1, 1, 9, ERR_S1C00},       // no such operation
      {1, 1, 1, ERR_S1C00},       // refresh is the client's
      {1, 0, 4, ERR_S1107},       // add needs -2 or a row
      {1, 2, 0, ERR_SUCCESS},     //
      {6, 2, 0, ERR_SUCCESS},     // last row of the partial rowset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fetch " + std::to_string(c.fetchAt) + " row " + std::to_string(c.row) +
                 " op " + std::to_string(c.operation));
    Keyset("SELECT k, a FROM t", 5);
    if (c.fetchAt != 0) Fetch(c.fetchAt);
    EXPECT_EQ(SetPos(c.row, c.operation, nullptr, ScrollTestValues({{"x"}}), {2}), c.code)
        << Messages(stmt_);
  }
  EXPECT_EQ(Scroll()->currentRow, 2);
  // Update, delete and add need their status array.
  EXPECT_EQ(ops_->SetPos(stmt_, 1, 3, 0, nullptr, nullptr, nullptr, nullptr, 0), ERR_S1009);
  EXPECT_EQ(Read("SELECT COUNT(*) FROM t"), SqrRows(1, {SqrCell("7")})) << "nothing changed";
}

TEST_F(CursorLayerSqlite, PositionedChangesReachTheTable) {
  Keyset("SELECT k, a, b FROM t WHERE k <= 5", 3);
  ASSERT_EQ(Fetch(1).code, ERR_SUCCESS);
  std::vector<uint16_t> statuses;
  EXPECT_EQ(SetPos(2, 2, &statuses, ScrollTestValues({{"TWO", "22"}}), {2, 3}), ERR_SUCCESS)
      << Messages(stmt_);
  EXPECT_EQ(statuses, (std::vector<uint16_t>{2}));
  EXPECT_EQ(SetPos(3, 3, &statuses), ERR_SUCCESS) << Messages(stmt_);
  EXPECT_EQ(statuses, (std::vector<uint16_t>{1}));
  EXPECT_EQ(SetPos(1, 4, &statuses, ScrollTestValues({{"8", "eight", "80"}}), {1, 2, 3}),
            ERR_SUCCESS)
      << Messages(stmt_);
  EXPECT_EQ(statuses, (std::vector<uint16_t>{4}));
  EXPECT_EQ(Read("SELECT k, a, b FROM t WHERE k IN (2, 3, 8) ORDER BY k"),
            (SqrRows{{"2", "TWO", "22"}, {"8", "eight", "80"}}));
  // Another user deletes row 1: the next fetch of its rowset marks it.
  Direct("DELETE FROM t WHERE k = 1");
  Fetched f = Fetch(1);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_EQ(f.statuses, (std::vector<int16_t>{1, 2, 1}));
  EXPECT_EQ(f.rows[0][0], std::nullopt);
  EXPECT_EQ(f.rows[1][1], "TWO");
}

TEST_F(CursorLayerSqlite, ExecuteAgainAfterRowsetsWereFetched) {
  ASSERT_EQ(Option(INFO_STMT_CURSOR_TYPE, 1), ERR_SUCCESS);
  ASSERT_EQ(Option(INFO_STMT_ROWSET_SIZE, 2), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(stmt_, "SELECT k FROM t WHERE b > ? ORDER BY k"), ERR_SUCCESS)
      << Messages(stmt_);
  auto execute = [&](const char* floor) {
    RowSet* p = ScrollTestValues({{floor}});
    ASSERT_EQ(ops_->SetParams(stmt_, p), ERR_SUCCESS) << Messages(stmt_);
    ASSERT_EQ(ops_->Execute(stmt_), ERR_SUCCESS) << Messages(stmt_);
  };
  execute("40");
  EXPECT_EQ(Keys(Fetch(1)), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(Keys(Fetch(3)), (std::vector<std::string>{"7"}));
  // The statement's own text runs again, with the new value.
  execute("10");
  EXPECT_EQ(Scroll()->rowCount, 6);
  EXPECT_EQ(Keys(Fetch(-2)), (std::vector<std::string>{"6", "7"}));
  // A changed rowset size rebuilds the row-by-key SELECT.
  ASSERT_EQ(Option(INFO_STMT_ROWSET_SIZE, 4), ERR_SUCCESS);
  EXPECT_EQ(Keys(Fetch(1)), (std::vector<std::string>{"2", "3", "4", "5"}));
  // The forward block fetch of the statement itself still sees the statement's rows.
  execute("50");
  EXPECT_EQ(FetchAll(stmt_), (SqrRows{{"6"}, {"7"}}));
}

TEST_F(CursorLayerSqlite, FreeingAStatementFreesItsAuxiliaryCursors) {
  Keyset("SELECT k FROM t", 2);
  ASSERT_EQ(Fetch(1).code, ERR_SUCCESS);
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_ + 2);
  ASSERT_EQ(ops_->FreeCursor(stmt_), ERR_SUCCESS);
  stmt_ = 0;
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_ - 1);
  // A connection's end frees what is left through the layer.
  ASSERT_EQ(ops_->Cursor(mine_, &stmt_), ERR_SUCCESS);
  Keyset("SELECT k FROM t", 2);
  ASSERT_EQ(ops_->Disconnect(mine_), ERR_SUCCESS);
  mine_ = 0;
  stmt_ = 0;
  EXPECT_EQ(HT_LiveCount(sqr_CursorTable()), baseline_ - 1);
}

}  // namespace
}  // namespace vtr
