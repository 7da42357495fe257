// Tests of keysets and positioned changes on the SQLite reference driver over a real database
// file, with a second connection to the same file standing for another user: rows fetched by
// key at any position (spilled keysets included), changes checked by reading the table
// directly, rows changed or deleted by the other user reported as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scroll/scroll_sqlite_testing.h"
#include "scroll/scroll_testing.h"
#include "util/alloc.h"

namespace vtr {
namespace {

class PositionedSqlite : public SqliteTwoUsers {
 protected:
  void SetUp() override {
    SqliteDriverTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenFile("vtr_posupdate"));
    Direct("CREATE TABLE t (k INTEGER PRIMARY KEY, a VARCHAR(20), b INTEGER, "
           "c VARCHAR(10), note TEXT)");
    Direct("INSERT INTO t VALUES (1, 'one', 10, 'x', 'n1'), (2, 'two', 20, NULL, 'n2'), "
           "(3, 'three', 30, 'z', 'n3'), (4, 'four', 40, 'w', 'n4'), (5, 'five', 50, 'v', 'n5')");
  }
  void TearDown() override {
    stmt_.Close();
    SqliteTwoUsers::TearDown();
    scs_SetCursorTable(nullptr);
  }

  void Open() { ASSERT_EQ(stmt_.Open(&engine_, mine_, sqr_CursorTable(), true), ERR_SUCCESS); }
  void Ready(const std::string& sql, int32_t rowsetSize, int32_t concurrency = 3) {
    Open();
    ASSERT_EQ(stmt_.Prepare(sql, rowsetSize, concurrency), ERR_SUCCESS) << Messages(stmt_.cursor);
    ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS) << Messages(stmt_.cursor);
  }
  // The rows of a fetch as texts, with the block's statuses.
  SqrRows FetchAt(int32_t position, std::vector<int16_t>* statuses = nullptr,
                  ErrorCode expect = ERR_SUCCESS) {
    FetchBlock* block = nullptr;
    EXPECT_EQ(stmt_.Fetch(position, &block), expect) << Messages(stmt_.cursor);
    if (block == nullptr) return {};
    SqrRows out = BlockRows(*block);
    if (statuses)
      statuses->assign(block->statuses, block->statuses + stmt_.sc->options->rowsetSize);
    return out;
  }
  RowSet* TextValues(const std::vector<std::vector<SqrCell>>& rows) { return ScrollTestValues(rows); }
  uint16_t* Columns(std::vector<uint16_t> columns) { return ScrollTestColumns(columns); }

  ScrollTestCursor stmt_;
};

SqrRows Rows(std::initializer_list<std::vector<SqrCell>> rows) {
  return SqrRows(rows);
}

// Every prepare the layer makes, with whether the cursor's record carried the row-by-key mark
// while the driver prepared it.
struct MarkedPrepare {
  CursorHandle cursor;
  std::string text;
  bool rowByKey;
};
std::vector<MarkedPrepare> g_prepares;
const DriverOps* g_inner = nullptr;
ErrorCode RecordingPrepare(CursorHandle cursor, const char* sql) {
  CursorPrefix* p = CPX_Lookup(sqr_CursorTable(), cursor);
  g_prepares.push_back({cursor, sql ? sql : "", p && (p->stmtFlags & CPX_ROW_BY_KEY)});
  return g_inner->Prepare(cursor, sql);
}

// The mark is on while, and only while, a row-by-key SELECT is prepared: the rowset re-select
// on the statement's cursor and the values SELECT on the values cursor; the
// client's own statement and the keyset SELECT never carry it, and no record keeps it after.
TEST_F(PositionedSqlite, RowByKeySelectsAloneCarryTheMark) {
  g_inner = engine_.ops;
  static DriverOps wrapped;
  wrapped = *engine_.ops;
  wrapped.Prepare = RecordingPrepare;
  engine_.ops = &wrapped;
  g_prepares.clear();
  Ready("SELECT k, a FROM t WHERE b > 10", 2, 4);
  EXPECT_EQ(FetchAt(1), Rows({{"2", "two"}, {"3", "three"}}));
  Direct("DELETE FROM t WHERE k = 3");  // another user: the rowset misses a row now
  FetchAt(1);
  engine_.ops = g_inner;
  ScrollCursor* sc = stmt_.sc;
  bool rowSelect = false, valuesSelect = false;
  for (const MarkedPrepare& p : g_prepares) {
    SCOPED_TRACE(p.text);
    bool byKey = p.text.find(" OR ") != std::string::npos || p.text.find("?") != std::string::npos;
    EXPECT_EQ(p.rowByKey, byKey);
    if (p.cursor == stmt_.cursor && p.rowByKey) rowSelect = true;
    if (p.cursor == sc->valuesCursor && p.rowByKey) valuesSelect = true;
    if (p.cursor == sc->updateCursor) {
      EXPECT_FALSE(p.rowByKey);
    }
  }
  EXPECT_TRUE(rowSelect);
  EXPECT_TRUE(valuesSelect);
  ASSERT_FALSE(g_prepares.empty());
  EXPECT_EQ(g_prepares.front().cursor, stmt_.cursor);
  EXPECT_FALSE(g_prepares.front().rowByKey) << "the client's own statement";
  for (CursorHandle c : {stmt_.cursor, sc->valuesCursor, sc->updateCursor}) {
    CursorPrefix* p = CPX_Lookup(sqr_CursorTable(), c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->stmtFlags & CPX_ROW_BY_KEY, 0u);
  }
}

TEST_F(PositionedSqlite, RowsByKeyAtEveryPosition) {
  Ready("SELECT k, a FROM t WHERE b > 10 ORDER BY a", 2);
  EXPECT_EQ(stmt_.sc->rowCount, 4);
  // Ordered by a: five, four, three, two.
  EXPECT_EQ(FetchAt(1), Rows({{"5", "five"}, {"4", "four"}}));
  EXPECT_EQ(FetchAt(3), Rows({{"3", "three"}, {"2", "two"}}));
  EXPECT_EQ(FetchAt(-1), Rows({{"2", "two"}}));
  EXPECT_EQ(FetchAt(0), Rows({{"3", "three"}, {"2", "two"}}));
  FetchAt(5, nullptr, ERR_IM911);
}

TEST_F(PositionedSqlite, ASpilledKeysetOf100000Rows) {
  Direct("CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER)");
  Direct("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
         "INSERT INTO big SELECT i, i * 3 FROM n");
  Ready("SELECT v, id FROM big ORDER BY v DESC", 10);
  ASSERT_EQ(stmt_.sc->rowCount, 100000);
  EXPECT_NE(stmt_.sc->keyset->dataFile, nullptr);
  for (int32_t position : {1, 12000, 65536, 70001, 99991}) {
    SCOPED_TRACE(position);
    SqrRows rows = FetchAt(position);
    ASSERT_EQ(rows.size(), 10u);
    int32_t id = 100000 - position + 1;  // descending
    EXPECT_EQ(rows[0][1], std::to_string(id));
    EXPECT_EQ(rows[9][0], std::to_string((id - 9) * 3));
  }
}

TEST_F(PositionedSqlite, UpdateDeleteAndAddChangeExactlyTheirRows) {
  Ready("SELECT a, b FROM t ORDER BY k", 3);
  FetchAt(2);  // rows k = 2, 3, 4
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{"THREE", "33"}}),
                          Columns({1, 2}), 2),
            ERR_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(statuses[0], KS_ROW_UPDATED);
  ut_Free(statuses);
  EXPECT_EQ(scs_PosDelete(stmt_.sc, 3, &statuses, &count), ERR_SUCCESS);
  ut_Free(statuses);
  EXPECT_EQ(Read("SELECT k, a, b FROM t ORDER BY k"),
            Rows({{"1", "one", "10"}, {"2", "two", "20"}, {"3", "THREE", "33"}, {"5", "five", "50"}}));
  // The fetch shows the update and the deletion.
  std::vector<int16_t> st;
  EXPECT_EQ(FetchAt(2, &st), Rows({{"two", "20"}, {"THREE", "33"}, {std::nullopt, std::nullopt}}));
  EXPECT_EQ(st, (std::vector<int16_t>{0, 2, 1}));

  // Three adds, the second breaking the primary key: 4, 5, 4 and 01S01 ahead of the driver.
  Direct("CREATE TABLE u (k INTEGER PRIMARY KEY, a VARCHAR(20))");
  stmt_.Close();
  Ready("SELECT k, a FROM u", 3);
  EXPECT_EQ(scs_PosAdd(stmt_.sc, -2, &statuses, &count,
                       TextValues({{"7", "seven"}, {"7", "again"}, {"8", "eight"}}),
                       Columns({1, 2}), 2),
            ERR_01S01);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 3), (std::vector<uint16_t>{4, 5, 4}));
  ut_Free(statuses);
  std::string messages = Messages(stmt_.cursor);
  EXPECT_EQ(messages.find("[SQLSTATE:01S01]"), messages.find("[SQLSTATE:"));
  EXPECT_NE(messages.find("[SQLSTATE:23000]"), std::string::npos) << messages;
  EXPECT_EQ(Read("SELECT k, a FROM u ORDER BY k"), Rows({{"7", "seven"}, {"8", "eight"}}));
}

TEST_F(PositionedSqlite, DeleteTheLastRowsetAndRowsAnotherUserRemoved) {
  Ready("SELECT a FROM t ORDER BY k", 10);
  FetchAt(1);
  // Another user deletes row 2: a single delete of it affects nothing.
  Direct("DELETE FROM t WHERE k = 2");
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosDelete(stmt_.sc, 2, &statuses, &count), ERR_01S03);
  EXPECT_EQ(statuses[0], KS_ROW_ERROR);
  ut_Free(statuses);
  EXPECT_EQ(Messages(stmt_.cursor).rfind("[SQLite Server]", 0), 0u);
  // The fetch marks it deleted, in its place.
  std::vector<int16_t> st;
  SqrRows rows = FetchAt(1, &st);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][0], std::nullopt);
  EXPECT_EQ(rows[2][0], "three");
  EXPECT_EQ(st, (std::vector<int16_t>{0, 1, 0, 0, 0, 3, 3, 3, 3, 3}));
  // Every row of the rowset: ten statuses, 3 past the end, 92 for several rows deleted.
  EXPECT_EQ(scs_PosDelete(stmt_.sc, -2, &statuses, &count), ERR_01S01);  // row 2 already gone
  ASSERT_EQ(count, 10);
  EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 10),
            (std::vector<uint16_t>{1, 5, 1, 1, 1, 3, 3, 3, 3, 3}));
  ut_Free(statuses);
  EXPECT_TRUE(Read("SELECT k FROM t").empty());
  // The whole rowset gone: all-NULL rows with status 1, not a failure.
  rows = FetchAt(1, &st);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4][0], std::nullopt);
  EXPECT_EQ(st, (std::vector<int16_t>{1, 1, 1, 1, 1, 3, 3, 3, 3, 3}));
}

TEST_F(PositionedSqlite, ValuesConcurrencyRefusesARowChangedMeanwhile) {
  Ready("SELECT a, b, c FROM t WHERE k <= 3 ORDER BY k", 3, 4);
  // The described columns leave out the long text "note".
  ASSERT_NE(stmt_.sc->tableColumns, nullptr);
  EXPECT_EQ(stmt_.sc->tableColumns->count, 4);
  FetchAt(1);
  // What the values select reads and a change compares: the columns the cursor reads.
  EXPECT_EQ(stmt_.sc->tableColumns->count, 3);
  Direct("UPDATE t SET b = 21 WHERE k = 1");
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 1, &statuses, &count, TextValues({{"uno"}}), Columns({1}), 1),
            ERR_01S03);
  ut_Free(statuses);
  // Row 2 has c NULL: its condition reads IS NULL, and the update goes through.
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{"dos"}}), Columns({1}), 1),
            ERR_SUCCESS);
  ut_Free(statuses);
  std::string text = sqr_StatementText(stmt_.sc->updateCursor);
  EXPECT_NE(text.find("AND c IS NULL"), std::string::npos) << text;
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 3, &statuses, &count, TextValues({{"tres"}}), Columns({1}), 1),
            ERR_SUCCESS);
  ut_Free(statuses);
  text = sqr_StatementText(stmt_.sc->updateCursor);
  EXPECT_NE(text.find("AND c = ?"), std::string::npos) << text;
  EXPECT_EQ(Read("SELECT a FROM t WHERE k <= 3 ORDER BY k"), Rows({{"one"}, {"dos"}, {"tres"}}));
}

// A column the cursor does not read is no part of the row the application saw: another
// user's change of it refuses no change of the row, and it is not compared.
TEST_F(PositionedSqlite, ValuesConcurrencyComparesOnlyTheColumnsTheCursorReads) {
  Ready("SELECT a FROM t WHERE k <= 2 ORDER BY k", 2, 4);
  FetchAt(1);
  Direct("UPDATE t SET b = 99, c = 'changed' WHERE k = 1");
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 1, &statuses, &count, TextValues({{"uno"}}), Columns({1}), 1),
            ERR_SUCCESS);
  ut_Free(statuses);
  const std::string text = sqr_StatementText(stmt_.sc->updateCursor);
  EXPECT_NE(text.find("AND a = ?"), std::string::npos) << text;
  EXPECT_EQ(text.find(" b "), std::string::npos) << text;
  EXPECT_EQ(Read("SELECT a, b, c FROM t WHERE k = 1"), Rows({{"uno", "99", "changed"}}));
  Direct("UPDATE t SET a = 'other' WHERE k = 2");
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{"dos"}}), Columns({1}), 1),
            ERR_01S03);
  ut_Free(statuses);
}

// After its own update a row compares with the values written: a second update of it, with
// no fetch between, goes through (an integer written as text too); a row that another user
// changed after the fetch is still refused, whatever the cursor wrote to the rows beside it,
// and keeps that user's change.
TEST_F(PositionedSqlite, ValuesConcurrencyComparesWithTheValuesItWrote) {
  Ready("SELECT a, b FROM t WHERE k <= 4 ORDER BY k", 4, 4);
  FetchAt(1);
  Direct("UPDATE t SET b = 77 WHERE k = 3");  // another user, after the fetch
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  for (const char* value : {"first", "second"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{value}}), Columns({1}), 1),
              ERR_SUCCESS);
    ASSERT_NE(statuses, nullptr);
    EXPECT_EQ(statuses[0], KS_ROW_UPDATED);
    ut_Free(statuses);
  }
  for (const char* b : {"11", "12"}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(scs_PosUpdate(stmt_.sc, 1, &statuses, &count, TextValues({{"uno", b}}),
                            Columns({1, 2}), 2),
              ERR_SUCCESS);
    ut_Free(statuses);
  }
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 3, &statuses, &count, TextValues({{"tres"}}), Columns({1}), 1),
            ERR_01S03);
  ASSERT_NE(statuses, nullptr);
  EXPECT_EQ(statuses[0], KS_ROW_ERROR);
  ut_Free(statuses);
  // Every row at once: row 3 refused again, the others (two written, one as fetched) go through.
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, -2, &statuses, &count,
                          TextValues({{"p"}, {"q"}, {"r"}, {"s"}}), Columns({1}), 1),
            ERR_01S01);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 4), (std::vector<uint16_t>{2, 2, 5, 2}));
  ut_Free(statuses);
  Direct("UPDATE t SET b = 99 WHERE k = 2");
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{"third"}}), Columns({1}), 1),
            ERR_01S03);
  ut_Free(statuses);
  EXPECT_EQ(Read("SELECT a, b FROM t WHERE k <= 4 ORDER BY k"),
            Rows({{"p", "12"}, {"q", "99"}, {"three", "77"}, {"s", "40"}}));
  // A fetch takes up what the rows hold now: each goes through once more.
  FetchAt(1);
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, -2, &statuses, &count,
                          TextValues({{"w"}, {"x"}, {"y"}, {"z"}}), Columns({1}), 1),
            ERR_01S04);
  ut_Free(statuses);
  EXPECT_EQ(Read("SELECT a FROM t WHERE k <= 4 ORDER BY k"), Rows({{"w"}, {"x"}, {"y"}, {"z"}}));
}

TEST_F(PositionedSqlite, LockByUpdateTouchesTheRowsetRows) {
  sqr_SetAttribute(INFO_ATTR_LOCK_BY_UPDATE, 1);
  Ready("SELECT a FROM t ORDER BY k", 2, 2);
  EXPECT_EQ(stmt_.sc->lockByUpdate, 1);
  EXPECT_EQ(FetchAt(1), Rows({{"one"}, {"two"}}));
  EXPECT_STREQ(sqr_StatementText(stmt_.sc->updateCursor), "UPDATE t SET k = ? WHERE k = ?");
  EXPECT_EQ(std::string(sqr_StatementText(stmt_.cursor)).find("FOR UPDATE"), std::string::npos);
}

TEST_F(PositionedSqlite, KeysOfEveryShape) {
  // A CHAR(3) key that fills its cell, a table without a primary key, a view.
  Direct("CREATE TABLE country (code CHAR(3) PRIMARY KEY, name VARCHAR(20))");
  Direct("INSERT INTO country VALUES ('USA', 'States'), ('GBR', 'Kingdom'), ('FRA', 'France')");
  Ready("SELECT name FROM country ORDER BY name", 3);
  EXPECT_EQ(FetchAt(1), Rows({{"France"}, {"Kingdom"}, {"States"}}));
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosUpdate(stmt_.sc, 2, &statuses, &count, TextValues({{"UK"}}), Columns({1}), 1),
            ERR_SUCCESS);
  ut_Free(statuses);
  EXPECT_EQ(Read("SELECT code, name FROM country ORDER BY code"),
            Rows({{"FRA", "France"}, {"GBR", "UK"}, {"USA", "States"}}));

  Direct("CREATE TABLE heap (a VARCHAR(5))");
  Direct("INSERT INTO heap VALUES ('p'), ('q')");
  stmt_.Close();
  Ready("SELECT a FROM heap", 2);
  EXPECT_STREQ(SNL_At<ColumnEntry>(stmt_.sc->keyset->keyColumns, 0)->column, "rowid");
  EXPECT_EQ(scs_PosDelete(stmt_.sc, 1, &statuses, &count), ERR_S1009);
  ut_Free(statuses);
  FetchAt(1);
  EXPECT_EQ(scs_PosDelete(stmt_.sc, 1, &statuses, &count), ERR_SUCCESS);
  ut_Free(statuses);
  EXPECT_EQ(Read("SELECT a FROM heap"), Rows({{"q"}}));

  Direct("CREATE VIEW v AS SELECT a FROM t");
  stmt_.Close();
  Open();
  EXPECT_EQ(stmt_.Prepare("SELECT a FROM v", 1), ERR_IM909);
}

}  // namespace
}  // namespace vtr
