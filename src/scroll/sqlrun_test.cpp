// The rebuilt and rewritten texts run on a real database: on an SQLite database, each
// statement's rebuilt text returns the same rows as the statement itself, and the keyset
// builders' kind of splice (a WHERE, ORDER BY or select-list piece at the marker) returns the
// rows it should, literals holding the marker bytes included.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scroll/sqlanalysis.h"

namespace vtr {
namespace {

using TextRows = std::vector<std::string>;

class RunOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c TEXT, \"my.col\" TEXT)");
    Exec("INSERT INTO t VALUES (1, 1, 'it''s', 'x'), (2, 2, 'xa', NULL), (3, 3, 'b', 'y'),"
         " (4, 1, 'c', NULL), (5, 2, 'xb', 'z')");
    // A text holding the marker bytes and the template escape.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (6, 9, ?, NULL)", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, kOddText.data(), static_cast<int>(kOddText.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    SCR_InitAnalysis(&a_);
  }
  void TearDown() override {
    SCR_FreeAnalysis(&a_);
    sqlite3_close(db_);
  }

  void Exec(const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }

  // Every row as its cells joined by "|"; a statement SQLite refuses gives one row "!error".
  TextRows Query(const std::string& sql) {
    TextRows rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return {"!" + std::string(sqlite3_errmsg(db_))};
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        row += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

  static constexpr std::string_view kOddText{"\x01\x01\x01\xFF\x01\x01", 6};
  sqlite3* db_ = nullptr;
  SqlAnalysis a_;
};

TEST_F(RunOnSqlite, RebuiltTextsReturnTheSameRows) {
  const char* cases[] = {
      "select a from t where b != 1 order by a",
      "select a || c from t order by 1",
      "select c from t where c = 'it''s'",
      "select \"my.col\" from t where \"my.col\" is not null order by a",
      "select a from t where b = 1 - -2",
      "select sum(b), count(*), max(c) from t",
      "select b, count(*) from t group by b having count(*) > 1 order by 1 desc",
      "select a from t where b in (1, 2) and not c like 'x%' order by a desc",
      "select a from t where (b = 1 or b = 2) and a > 1 order by 1",
      "select a from t where exists (select * from t u where u.b = t.b and u.a <> t.a) order by 1",
      "select a from t where b between 1 and 2 union select b from t order by 1",
      "select distinct b from t where b in (select b from t where a < 3) order by b",
      "select t.*, -a * (b + 1) / 2 as x from t where a in (select a from t) order by x",
  };
  for (const char* sql : cases) {
    TextRows expected = Query(sql);
    ASSERT_FALSE(expected.empty()) << sql;
    ASSERT_NE(expected[0][0], '!') << sql << ": " << expected[0];
    ASSERT_EQ(SCR_AnalyseSQL(&a_, sql), ERR_SUCCESS) << sql;
    EXPECT_EQ(Query(std::string(SCR_TreeText(&a_))), expected) << SCR_TreeText(&a_);
  }
}

TEST_F(RunOnSqlite, SplicedPiecesSelectWhatTheyShould) {
  std::string out;
  // The key condition cannot widen the statement's own condition.
  ASSERT_EQ(SCR_AnalyseSQL(&a_, "select a from t where b = 1 or b = 2 order by a"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "( a = 3 OR a = 4 )", &out), ERR_SUCCESS);
  EXPECT_EQ(Query(out), (TextRows{"4"}));

  // A literal holding the marker bytes stays intact and still matches its row.
  std::string sql = "select a from t where c = '" + std::string(kOddText) + "' or b = 3";
  ASSERT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "( a >= 3 )", &out), ERR_SUCCESS);
  EXPECT_EQ(Query(out + " ORDER BY a"), (TextRows{"3", "6"}));

  // Without a WHERE clause the piece brings its own.
  ASSERT_EQ(SCR_AnalyseSQL(&a_, "select a from t order by a desc"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, " WHERE ( a < 3 )", &out), ERR_SUCCESS);
  EXPECT_EQ(Query(out), (TextRows{"2", "1"}));

  // A key order after the statement's own, and the select list replaced by the keys.
  ASSERT_EQ(SCR_AnalyseSQL(&a_, "select c from t where b < 3 order by b"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkOrderBy(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, ", a DESC", &out), ERR_SUCCESS);
  ASSERT_EQ(SCR_AnalyseSQL(&a_, out.c_str()), ERR_SUCCESS);
  ASSERT_EQ(SCR_ReplaceSelectList(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "a, b", &out), ERR_SUCCESS);
  EXPECT_EQ(Query(out), (TextRows{"4|1", "1|1", "5|2", "2|2"}));

  // An ORDER BY that names the select list, resolved before the list is replaced.
  ASSERT_EQ(SCR_AnalyseSQL(&a_, "select c as k, b from t where b < 3 order by 2, k"),
            ERR_SUCCESS);
  ASSERT_EQ(SCR_ResolveOrderBy(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_ReplaceSelectList(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "a", &out), ERR_SUCCESS);
  EXPECT_EQ(Query(out), (TextRows{"4", "1", "2", "5"}));
}

}  // namespace
}  // namespace vtr
