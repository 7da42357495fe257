// Tests of SQLExtendedFetch and SQLSetPos over a fake agent that answers slots 36 and 37 the
// way the cursor layer does for a keyset of 25 rows whose single column holds the row's
// keyset position: every fetch type becomes the right position, 64-bit rows are never cut to
// 32 bits, bound arrays are written at their strides and never past their ends (sentinels),
// hostile replies (more rows than asked, too few or too many statuses) write nothing past
// the application's arrays, and positioned operations check their rows and answer the
// agent's warnings.
#include "client/extended_fetch.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/exec_testkit.h"
#include "client/fetch.h"
#include "client/results.h"
#include "util/alloc.h"

namespace vtr {
namespace {

struct FakeAgent {
  int32_t count = 25;
  int32_t size = 10;
  int extraRows = 0;       // rows beyond what the rowset holds
  int32_t statuses = -1;   // statuses sent (-1: the rowset size)
  int16_t status = 0;      // the status of every row sent
  std::vector<int32_t> positions;
  ErrorCode setPosAnswer = ERR_SUCCESS;
  std::vector<int32_t> setPosRows;
  std::vector<uint16_t> setPosOps;
  std::vector<uint16_t> setPosColumns;
  std::vector<std::string> setPosCells;  // first value column as text, per row
};
FakeAgent g_agent;

ErrorCode FakeExtendedFetch(CursorHandle, FetchBlock** block, int32_t position,
                            int32_t* rowsFetched, int32_t* rowCount) {
  FakeAgent& a = g_agent;
  a.positions.push_back(position);
  *block = nullptr;
  *rowsFetched = 0;
  *rowCount = a.count;
  int64_t i = position >= 1 ? int64_t{position} - 1
              : position < 0 ? int64_t{a.count} + position
                             : std::max<int64_t>(a.count - a.size, 0);
  if (i < 0) return ERR_IM910;
  if (i >= a.count) return ERR_IM911;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(a.size, a.count - i)) + a.extraRows;
  const int32_t s = a.statuses < 0 ? a.size : a.statuses;
  auto* b = static_cast<FetchBlock*>(ut_TryCalloc(1, sizeof(FetchBlock)));
  b->statuses = static_cast<int16_t*>(ut_TryCalloc(static_cast<size_t>(s) + 1, sizeof(int16_t)));
  for (int32_t r = 0; r < s; ++r) b->statuses[r] = r < n ? a.status : 3;
  b->rowCount = static_cast<uint32_t>(s);
  b->rows = RS_New();
  RS_Init(b->rows, 1);
  b->rows->columns[0] = {CT_INTEGER, 4, nullptr, nullptr};
  b->rows->columnCount = 1;
  RS_AllocRows(b->rows, static_cast<uint16_t>(n));
  for (int32_t r = 0; r < n; ++r) {
    int32_t v = static_cast<int32_t>(i) + 1 + r;
    std::memcpy(RS_Cell(b->rows, static_cast<uint16_t>(r), 0), &v, 4);
    b->rows->columns[0].indicators[r] = 0;
  }
  b->rows->rowCount = static_cast<uint16_t>(n);
  *block = b;
  *rowsFetched = std::min(n, s);
  return ERR_SUCCESS;
}

ErrorCode FakeSetPos(CursorHandle, int32_t row, uint16_t operation, uint16_t, uint16_t** statuses,
                     uint16_t* statusCount, RowSet* values, uint16_t* columns,
                     uint16_t columnCount) {
  FakeAgent& a = g_agent;
  a.setPosRows.push_back(row);
  a.setPosOps.push_back(operation);
  a.setPosColumns.assign(columns, columns + columnCount);
  a.setPosCells.clear();
  for (uint16_t r = 0; values && r < values->rowCount; ++r) {
    const RowSetColumn& c = values->columns[0];
    if (c.indicators[r] != 0) {
      a.setPosCells.push_back("NULL");
    } else if (c.type == CT_CHAR) {
      const char* cell = reinterpret_cast<const char*>(c.data + r * c.width);
      a.setPosCells.push_back(std::string(cell, strnlen(cell, c.width)) + "/" +
                              std::to_string(c.width));
    } else {
      int32_t v = 0;
      std::memcpy(&v, c.data + r * c.width, 4);
      a.setPosCells.push_back(std::to_string(v));
    }
  }
  const uint16_t n = row == -2 ? static_cast<uint16_t>(a.size) : 1;
  *statuses = static_cast<uint16_t*>(ut_TryCalloc(n, sizeof(uint16_t)));
  for (uint16_t r = 0; r < n; ++r) (*statuses)[r] = operation == 3 ? 1 : operation == 2 ? 2 : 0;
  *statusCount = n;
  return a.setPosAnswer;
}

class ScrollFetch : public StmtFixture {
 protected:
  void SetUp() override {
    StmtFixture::SetUp();
    g_agent = FakeAgent{};
    TestOps().ExtendedFetch = &FakeExtendedFetch;
    TestOps().SetPos = &FakeSetPos;
    fake_ScriptResult("SELECT k FROM t", {{fake_Column("K", CT_INTEGER)}, {}});
    stmt_ = Ready();
    conn_->cn_scrollable = 1;
    Keyset(10);
    ASSERT_EQ(ExecDirectHandler(Begin(stmt_), "SELECT k FROM t", SQL_NTS), kRcSuccess);
    fetchDirections_ = 0xBF;
    stmt_->cursorState.fetchDirections = fetchDirections_;
    stmt_->cursorState.fetchDirectionsKnown = 1;
  }
  void Keyset(uint32_t size) {
    stmt_->cursorState.cursorType = stmt_->cursorState.cursorTypeSet = SQL_CURSOR_KEYSET_DRIVEN;
    stmt_->cursorState.concurrency = SQL_CONCUR_VALUES;
    stmt_->cursorState.rowsetSize = size;
    g_agent.size = static_cast<int32_t>(size);
  }
  // Column 1 bound column-wise over `size` rows, plus a sentinel entry.
  void BindColumnWise(uint32_t size) {
    values_.assign(size + 1, -7);
    lengths_.assign(size + 1, static_cast<SQLLEN>(kSentinel));
    statuses_.assign(size + 1, 0xEEEE);
    ASSERT_EQ(BindColHandler(Begin(stmt_), 1, SQL_C_SLONG, values_.data(), sizeof(SQLINTEGER),
                             lengths_.data()),
              kRcSuccess);
  }
  int16_t Fetch(SQLUSMALLINT type, SQLLEN row, SQLULEN* fetched = nullptr) {
    return ExtendedFetchHandler(Begin(stmt_), type, row, fetched, statuses_.data());
  }
  // The values of the rows fetched (column 1).
  std::vector<int32_t> Got(SQLULEN fetched) {
    return std::vector<int32_t>(values_.begin(), values_.begin() + static_cast<long>(fetched));
  }

  Stmt* stmt_ = nullptr;
  uint32_t fetchDirections_ = 0;
  std::vector<SQLINTEGER> values_;
  std::vector<SQLLEN> lengths_;
  std::vector<SQLUSMALLINT> statuses_;
};

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t v = from; v <= to; ++v) out.push_back(v);
  return out;
}

TEST_F(ScrollFetch, FetchTypesBecomePositions) {
  BindColumnWise(10);
  struct Step {
    SQLUSMALLINT type;
    SQLLEN row;
    int16_t answer;
    std::vector<int32_t> rows;
  };
  const Step steps[] = {
      {SQL_FETCH_FIRST, 0, kRcSuccess, Range(1, 10)},
      {SQL_FETCH_NEXT, 0, kRcSuccess, Range(11, 20)},
      {SQL_FETCH_NEXT, 0, kRcSuccess, Range(21, 25)},
      {SQL_FETCH_NEXT, 0, kRcNoData, {}},
      {SQL_FETCH_PRIOR, 0, kRcSuccess, Range(16, 25)},
      {SQL_FETCH_ABSOLUTE, -1, kRcSuccess, {25}},
      {SQL_FETCH_ABSOLUTE, 11, kRcSuccess, Range(11, 20)},
      {SQL_FETCH_RELATIVE, -3, kRcSuccess, Range(8, 17)},
      {SQL_FETCH_ABSOLUTE, 0, kRcNoData, {}},
      {SQL_FETCH_NEXT, 0, kRcSuccess, Range(1, 10)},
      {SQL_FETCH_PRIOR, 0, kRcNoData, {}},  // before the start
      {SQL_FETCH_RELATIVE, 3, kRcSuccess, Range(3, 12)},
      {SQL_FETCH_LAST, 0, kRcSuccess, Range(16, 25)},
      {SQL_FETCH_BOOKMARK, 7, kRcSuccess, Range(7, 16)},
      {SQL_FETCH_ABSOLUTE, (SQLLEN{1} << 32) + 5, kRcNoData, {}},  // never row 5
      {SQL_FETCH_ABSOLUTE, -(SQLLEN{1} << 32), kRcNoData, {}},
      {SQL_FETCH_RELATIVE, SQLLEN{INT32_MAX} + 2, kRcNoData, {}},
      {SQL_FETCH_ABSOLUTE, -30, kRcSuccess, Range(1, 10)},  // less than a rowset before
      {SQL_FETCH_ABSOLUTE, -35, kRcNoData, {}},
      {SQL_FETCH_ABSOLUTE, -25, kRcSuccess, Range(1, 10)},
      {SQL_FETCH_ABSOLUTE, -9, kRcSuccess, Range(17, 25)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("type " + std::to_string(s.type) + " row " + std::to_string(s.row));
    SQLULEN fetched = 99;
    EXPECT_EQ(Fetch(s.type, s.row, &fetched), s.answer) << LastState(stmt_);
    EXPECT_EQ(fetched, s.rows.size());
    if (s.answer == kRcSuccess) {
      EXPECT_EQ(Got(fetched), s.rows);
      for (size_t r = 0; r < 10; ++r) EXPECT_EQ(statuses_[r], r < s.rows.size() ? 0 : 3) << r;
    }
    EXPECT_EQ(statuses_[10], 0xEEEE) << "past the row-status array";
    EXPECT_EQ(values_[10], -7);
    EXPECT_EQ(lengths_[10], static_cast<SQLLEN>(kSentinel));
  }
  EXPECT_TRUE(std::find(g_agent.positions.begin(), g_agent.positions.end(), 5) ==
              g_agent.positions.end());
  // Refusals.
  EXPECT_EQ(Fetch(SQL_FETCH_BOOKMARK, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1111");
  EXPECT_EQ(Fetch(7, 0), kRcError);  // SQL_FETCH_RESUME
  EXPECT_EQ(LastState(stmt_), "S1C00");
  EXPECT_EQ(Fetch(99, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1106");
  stmt_->cursorState.fetchDirections = SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST;
  EXPECT_EQ(Fetch(SQL_FETCH_LAST, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1106");
  stmt_->cursorState.cursorType = stmt_->cursorState.cursorTypeSet = SQL_CURSOR_FORWARD_ONLY;
  EXPECT_EQ(Fetch(SQL_FETCH_PRIOR, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1106");
  const uint32_t paramRows = stmt_->paramRows;
  stmt_->paramRows = 3;  // executed with an array of parameter rows
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "IM917");
  stmt_->paramRows = paramRows;
  conn_->cn_scrollable = 0;
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "IM001");
}

// A forward-only rowset of one row (what a driver manager makes of SQLFetch) comes from the
// result's blocks, never from one agent call per row; SQLGetData reads the row; a larger
// rowset cannot take over a result read this way.
TEST_F(ScrollFetch, ForwardOnlySingleRowsComeFromTheFetchBlocks) {
  FakeResult rows{{fake_Column("K", CT_INTEGER)}, {}};
  for (int k = 1; k <= 7; ++k) rows.rows.push_back({std::to_string(k)});
  fake_ScriptResult("SELECT k FROM f", rows);
  ASSERT_EQ(ExecDirectHandler(Begin(stmt_), "SELECT k FROM f", SQL_NTS), kRcSuccess);
  stmt_->cursorState.cursorType = stmt_->cursorState.cursorTypeSet = SQL_CURSOR_FORWARD_ONLY;
  stmt_->cursorState.rowsetSize = 1;
  BindColumnWise(1);
  const size_t fetchesBefore = fake_CallCount(DriverSlot::Fetch);
  std::vector<int32_t> seen;
  for (int k = 1; k <= 5; ++k) {
    SQLULEN fetched = 0;
    statuses_[0] = 0xEEEE;
    ASSERT_EQ(Fetch(SQL_FETCH_NEXT, 0, &fetched), kRcSuccess) << LastState(stmt_);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(statuses_[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(statuses_[1], 0xEEEE) << "past the row-status array";
    seen.push_back(values_[0]);
  }
  EXPECT_EQ(seen, Range(1, 5));
  char text[8] = {};
  SQLLEN length = 0;
  EXPECT_EQ(GetDataHandler(Begin(stmt_), 1, SQL_C_CHAR, text, sizeof text, &length), kRcSuccess);
  EXPECT_STREQ(text, "5");
  EXPECT_TRUE(g_agent.positions.empty()) << "no scrollable fetch call";
  EXPECT_LE(fake_CallCount(DriverSlot::Fetch) - fetchesBefore, 1u);
  // Another rowset size on this result is out of sequence; the rows stay in order.
  stmt_->cursorState.rowsetSize = 3;
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1010");
  stmt_->cursorState.rowsetSize = 1;
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcSuccess);
  EXPECT_EQ(values_[0], 6);
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcSuccess);
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0), kRcNoData);
  // A new result starts afresh: a rowset of three goes to the agent as before.
  ASSERT_EQ(FreeStmtHandler(Begin(stmt_), SQL_CLOSE), kRcSuccess);
  ASSERT_EQ(ExecDirectHandler(Begin(stmt_), "SELECT k FROM t", SQL_NTS), kRcSuccess);
  stmt_->cursorState.cursorType = stmt_->cursorState.cursorTypeSet = SQL_CURSOR_FORWARD_ONLY;
  stmt_->cursorState.rowsetSize = 3;
  g_agent.size = 3;
  BindColumnWise(3);
  SQLULEN fetched = 0;
  EXPECT_EQ(Fetch(SQL_FETCH_NEXT, 0, &fetched), kRcSuccess) << LastState(stmt_);
  EXPECT_EQ(Got(fetched), Range(1, 3));
  EXPECT_EQ(g_agent.positions.size(), 1u);
}

TEST_F(ScrollFetch, RowWiseBindingAndTheBookmarkColumn) {
  struct Row {
    SQLINTEGER value;
    SQLLEN length;
    uint64_t bookmark;
    SQLLEN bookmarkLength;
  };
  std::vector<Row> rows(4, Row{-7, static_cast<SQLLEN>(kSentinel), kSentinel, 0});
  Keyset(3);
  stmt_->bindType = sizeof(Row);
  stmt_->cursorState.useBookmarks = 1;
  fake_SetInfo(INFO_OdbcInt(SQL_BOOKMARK_PERSISTENCE), SQL_BP_SCROLL);
  ASSERT_EQ(BindColHandler(Begin(stmt_), 1, SQL_C_SLONG, &rows[0].value, 4, &rows[0].length),
            kRcSuccess);
  ASSERT_EQ(BindColHandler(Begin(stmt_), 0, SQL_C_UBIGINT, &rows[0].bookmark, 8,
                           &rows[0].bookmarkLength),
            kRcSuccess);
  statuses_.assign(4, 0xEEEE);
  SQLULEN fetched = 0;
  ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 24, &fetched), kRcSuccess) << LastState(stmt_);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(rows[0].value, 24);
  EXPECT_EQ(rows[1].value, 25);
  EXPECT_EQ(rows[0].length, 4);
  EXPECT_EQ(rows[0].bookmark, 24u);
  EXPECT_EQ(rows[1].bookmark, 25u);
  EXPECT_EQ(rows[2].value, -7) << "a row with no data is not written";
  EXPECT_EQ(rows[3].value, -7);
  EXPECT_EQ(rows[3].length, static_cast<SQLLEN>(kSentinel));
  EXPECT_EQ(statuses_[2], 3);
  EXPECT_EQ(statuses_[3], 0xEEEE);
  // The bookmark fetches where it points.
  ASSERT_EQ(Fetch(SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(rows[1].bookmark), &fetched), kRcSuccess);
  EXPECT_EQ(rows[0].value, 25);
}

TEST_F(ScrollFetch, RepliesNeverWritePastTheApplicationsArrays) {
  BindColumnWise(10);
  // More rows than the rowset size.
  g_agent.extraRows = 3;
  EXPECT_EQ(Fetch(SQL_FETCH_FIRST, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1000");
  EXPECT_EQ(values_[10], -7);
  // Too few statuses: rows without one are "no row" and are not spread.
  g_agent.extraRows = 0;
  g_agent.statuses = 3;
  SQLULEN fetched = 0;
  ASSERT_EQ(Fetch(SQL_FETCH_FIRST, 0, &fetched), kRcSuccess);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses_.begin(), statuses_.begin() + 5),
            (std::vector<SQLUSMALLINT>{0, 0, 0, 3, 3}));
  EXPECT_EQ(values_[2], 3);
  EXPECT_EQ(values_[3], -7);
  // Too many statuses: the rowset size bounds what is written.
  g_agent.statuses = 40;
  ASSERT_EQ(Fetch(SQL_FETCH_FIRST, 0, &fetched), kRcSuccess);
  EXPECT_EQ(fetched, 10u);
  EXPECT_EQ(statuses_[10], 0xEEEE);
  EXPECT_EQ(values_[10], -7);
  // Rows in error make the fetch a warning; deleted rows keep their buffers.
  g_agent.statuses = -1;
  g_agent.status = SQL_ROW_ERROR;
  EXPECT_EQ(Fetch(SQL_FETCH_FIRST, 0), kRcSuccessInfo);
  EXPECT_EQ(LastState(stmt_), "01S01");
  g_agent.status = SQL_ROW_DELETED;
  values_.assign(11, -7);
  EXPECT_EQ(Fetch(SQL_FETCH_FIRST, 0), kRcSuccess);
  EXPECT_EQ(values_[0], -7);
  EXPECT_EQ(statuses_[0], SQL_ROW_DELETED);
}

// A fixed-length C type bound column-wise steps by its own size whatever the buffer length
// (0 here, as programs commonly bind): each row in its own element, and a positioned update
// sends the row's own value.
TEST_F(ScrollFetch, ColumnWiseFixedLengthTypesStepByTheirSize) {
  values_.assign(11, -7);
  lengths_.assign(11, static_cast<SQLLEN>(kSentinel));
  statuses_.assign(11, 0xEEEE);
  ASSERT_EQ(BindColHandler(Begin(stmt_), 1, SQL_C_SLONG, values_.data(), 0, lengths_.data()),
            kRcSuccess);
  SQLULEN fetched = 0;
  ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 11, &fetched), kRcSuccess);
  EXPECT_EQ(Got(fetched), Range(11, 20));
  EXPECT_EQ(values_[10], -7);
  EXPECT_EQ(lengths_[10], static_cast<SQLLEN>(kSentinel));
  ASSERT_EQ(SetPosHandler(Begin(stmt_), 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), kRcSuccess);
  EXPECT_EQ(g_agent.setPosCells, (std::vector<std::string>{"12"}));
}

// A value that does not convert is an error of its own row: SQL_ROW_ERROR for that row, the
// other rows delivered, and the call answers SQL_SUCCESS_WITH_INFO with 01S01.
TEST_F(ScrollFetch, AConversionErrorIsAnErrorOfItsRow) {
  Keyset(3);
  statuses_.assign(4, 0xEEEE);
  // rows hold 1, 2, 3 (then 4, 5, 6): as SQL_C_BIT only the 1 fits
  std::vector<uint8_t> bits(4, 0xEE);
  lengths_.assign(4, static_cast<SQLLEN>(kSentinel));
  ASSERT_EQ(BindColHandler(Begin(stmt_), 1, SQL_C_BIT, bits.data(), 1, lengths_.data()),
            kRcSuccess);
  SQLULEN fetched = 0;
  ASSERT_EQ(Fetch(SQL_FETCH_FIRST, 0, &fetched), kRcSuccessInfo);
  EXPECT_EQ(stmt_->error, ERR_01S01);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(lengths_[0], 1);
  EXPECT_EQ((std::vector<SQLUSMALLINT>(statuses_.begin(), statuses_.begin() + 4)),
            (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_ERROR, 0xEEEE}));
  EXPECT_EQ(bits[3], 0xEE);
  // the row itself is there: its value reads in another C type, and as a bit it answers why
  ASSERT_EQ(SetPosHandler(Begin(stmt_), 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), kRcSuccess);
  SQLINTEGER v = 0;
  EXPECT_EQ(GetDataHandler(Begin(stmt_), 1, SQL_C_SLONG, &v, 0, nullptr), kRcSuccess);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(SetPosHandler(Begin(stmt_), 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), kRcSuccess);
  uint8_t bit = 0;
  EXPECT_EQ(GetDataHandler(Begin(stmt_), 1, SQL_C_BIT, &bit, 1, nullptr), kRcError);
  EXPECT_EQ(stmt_->error, ERR_22003);
  // a rowset whose every row fails still answers its rows
  ASSERT_EQ(Fetch(SQL_FETCH_NEXT, 0, &fetched), kRcSuccessInfo);
  EXPECT_EQ((std::vector<SQLUSMALLINT>(statuses_.begin(), statuses_.begin() + 3)),
            (std::vector<SQLUSMALLINT>(3, SQL_ROW_ERROR)));
}

TEST_F(ScrollFetch, SetPosChecksItsRowsAndAnswersTheAgentsWarnings) {
  BindColumnWise(10);
  auto setPos = [&](SQLULEN row, SQLUSMALLINT option, SQLUSMALLINT lock = 0) {
    return SetPosHandler(Begin(stmt_), row, option, lock);
  };
  EXPECT_EQ(setPos(1, SQL_POSITION), kRcError);  // no rowset yet
  EXPECT_EQ(LastState(stmt_), "24000");
  ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 21), kRcSuccess);  // rows 21..25, 5 of 10
  EXPECT_EQ(setPos(1, SQL_POSITION, SQL_LOCK_EXCLUSIVE), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1C00");
  EXPECT_EQ(setPos(SQLULEN{1} << 32 | 1, SQL_POSITION), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1107");
  EXPECT_EQ(setPos(11, SQL_UPDATE), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1107");
  EXPECT_EQ(setPos(6, SQL_DELETE), kRcError);  // no row there
  EXPECT_EQ(LastState(stmt_), "S1109");
  EXPECT_EQ(setPos(0, SQL_DELETE), kRcError);  // row 0 covers the last row too
  EXPECT_EQ(LastState(stmt_), "S1109");
  EXPECT_EQ(setPos(2, 9), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1C00");
  EXPECT_TRUE(g_agent.setPosOps.empty()) << "nothing refused reached the agent";

  // A delete the agent answers with 01S03 is a warning, its statuses written.
  g_agent.setPosAnswer = ERR_01S03;
  EXPECT_EQ(setPos(2, SQL_DELETE), kRcSuccessInfo);
  EXPECT_EQ(LastState(stmt_), "01S03");
  EXPECT_EQ(statuses_[1], SQL_ROW_DELETED);
  EXPECT_EQ(setPos(2, SQL_UPDATE), kRcError);  // deleted now
  EXPECT_EQ(LastState(stmt_), "S1109");
  g_agent.setPosAnswer = ERR_S1000;
  EXPECT_EQ(setPos(3, SQL_DELETE), kRcError);
  g_agent.setPosAnswer = ERR_SUCCESS;

  // Update sends the bound value of its row; add of row 0 sends every rowset row.
  values_[0] = 77;
  lengths_[0] = 4;
  ASSERT_EQ(setPos(1, SQL_UPDATE), kRcSuccess) << LastState(stmt_);
  EXPECT_EQ(g_agent.setPosRows.back(), 1);
  EXPECT_EQ(g_agent.setPosColumns, (std::vector<uint16_t>{1}));
  EXPECT_EQ(g_agent.setPosCells, (std::vector<std::string>{"77"}));
  EXPECT_EQ(statuses_[0], SQL_ROW_UPDATED);
  lengths_.assign(11, 4);
  lengths_[3] = SQL_NULL_DATA;
  ASSERT_EQ(setPos(0, SQL_ADD), kRcSuccess) << LastState(stmt_);
  EXPECT_EQ(g_agent.setPosRows.back(), -2);
  EXPECT_EQ(g_agent.setPosCells.size(), 10u);
  EXPECT_EQ(g_agent.setPosCells[3], "NULL");
  EXPECT_EQ(statuses_[10], 0xEEEE);
  EXPECT_EQ(setPos(11, SQL_ADD), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1107");
  // One column list serves every row: rows that disagree on an ignored column are refused.
  lengths_[4] = SQL_IGNORE;
  EXPECT_EQ(setPos(0, SQL_ADD), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1C00");
  // Read-only concurrency refuses changes.
  stmt_->cursorState.concurrency = SQL_CONCUR_READ_ONLY;
  EXPECT_EQ(setPos(1, SQL_UPDATE), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1009");
}

TEST_F(ScrollFetch, TextValuesAreMeasuredInsideTheirBuffers) {
  char text[3][4] = {{'a', 'b', 'c', 'd'}, {'x', 0, 0, 0}, {0, 0, 0, 0}};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA};
  Keyset(3);
  ASSERT_EQ(BindColHandler(Begin(stmt_), 1, SQL_C_CHAR, text, 4, lengths), kRcSuccess);
  statuses_.assign(4, 0xEEEE);
  ASSERT_EQ(Fetch(SQL_FETCH_FIRST, 0), kRcSuccess);
  // The fetch wrote the rows' texts; put the new values back.
  std::memcpy(text[0], "abcd", 4);  // no terminator within the buffer
  std::memcpy(text[1], "x", 2);
  lengths[0] = lengths[1] = SQL_NTS;
  lengths[2] = SQL_NULL_DATA;
  ASSERT_EQ(SetPosHandler(Begin(stmt_), 0, SQL_UPDATE, 0), kRcSuccess) << LastState(stmt_);
  EXPECT_EQ(g_agent.setPosCells, (std::vector<std::string>{"abcd/5", "x/5", "NULL"}));
  // A length no value can have.
  lengths[0] = -5;
  EXPECT_EQ(SetPosHandler(Begin(stmt_), 1, SQL_UPDATE, 0), kRcError);
  EXPECT_EQ(LastState(stmt_), "S1090");
}

}  // namespace
}  // namespace vtr
