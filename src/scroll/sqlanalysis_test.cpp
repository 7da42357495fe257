// Tests of the SQL analysis on real statements: rebuilt texts, kinds and flags, the tables of
// a SELECT, the rewriting steps with the marker splice, the ORDER BY lookup and name lists.
#include "scroll/sqlanalysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scroll/scroll_testing.h"

namespace vtr {
namespace {

// Runs real statements through the analyser and compares what comes out: normalised text, kind,
// flags, tables and rewritten SQL. Tests built on this fixture share one analysis record, a_:
// Analyse fills it, then a test reads the tree or applies a marking step followed by
// SCR_SpliceMarker. Each further Analyse replaces the previous result, so nodes and text views
// have to be read or copied before it. The last two tests use no fixture and cover the name list
// and separate analysers.
class Analysis : public ::testing::Test {
 protected:
  // SqlAnalysis has no member initialisers, so this must run before the first Analyse, which
  // otherwise would meet indeterminate pointers.
  void SetUp() override { SCR_InitAnalysis(&a_); }
  void TearDown() override { SCR_FreeAnalysis(&a_); }

  // Uses the thread's default analyser, so successive calls in one test also show whether scanner
  // state leaks from one statement to the next. The text is passed as a C string and ends at its
  // first zero byte.
  ErrorCode Analyse(const std::string& sql) { return SCR_AnalyseSQL(&a_, sql.c_str()); }
  // Squeezing lets the expected texts ignore the exact spacing of the templates. Checks on exact
  // bytes call SCR_TreeText directly.
  std::string Rebuilt() { return SqueezeSpaces(SCR_TreeText(&a_)); }

  std::vector<TableEntry> Tables() {
    std::vector<TableEntry> out;
    SqlNameList* list = SNL_New(sizeof(TableEntry));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a vector.
    EXPECT_EQ(SCR_TablesGet(&a_, list), ERR_SUCCESS);
    for (int32_t i = 0; i < list->count; ++i) out.push_back(*SNL_At<TableEntry>(list, i));
    list->count = 0;  // the copies own the strings now
    SNL_Free(list, nullptr);
    // The returned entries and those in owned_ share the same string pointers, and only owned_
    // frees them. A test must not free what it gets, but may keep reading it after another Analyse
    // or Tables call.
    owned_.insert(owned_.end(), out.begin(), out.end());
    return out;
  }

  // Runs after TearDown. That order is fine because the entry strings are separate allocations,
  // not part of the tree's arena.
  ~Analysis() override {
    for (TableEntry& e : owned_) SCR_FreeTableEntry(&e);
  }

  SqlAnalysis a_;
  std::vector<TableEntry> owned_;
};

// The expected text is written with single spaces, since it is compared with the result of
// Rebuilt.
struct RebuildCase {
  const char* sql;
  const char* rebuilt;
};

// Keywords come from the templates in upper case while names and literals stay as typed: "select a
// from t" gives "SELECT a FROM t". This is also why count(distinct a) keeps its lower-case name
// but count(*) becomes COUNT (*).
TEST_F(Analysis, RebuildsStatements) {
  const RebuildCase cases[] = {
      {"select a from t", "SELECT a FROM t"},
      {"SELECT a\r\nFROM t", "SELECT a FROM t"},
      // The aggregate's own name stays with (*).
      {"select count(*) from t", "SELECT COUNT (*) FROM t"},
      {"select sum(*) from t", "SELECT SUM (*) FROM t"},
      {"select count(distinct a), max(b) from t", "SELECT count( DISTINCT a ), max( b ) FROM t"},
      // Every assignment is written with "=".
      {"update t set a <> 1", "UPDATE t SET a = 1"},
      {"update o.t set a = null, b = b + 1 where current of c",
       "UPDATE o.t SET a = NULL, b = b + 1 WHERE CURRENT OF c"},
      {"delete from t where current of c1", "DELETE FROM t WHERE CURRENT OF c1"},
      {"delete from t where a = 1", "DELETE FROM t WHERE a = 1"},
      // Precedence and parentheses.
      {"select a from t where (a = 1 or b = 2) and c = 3",
       "SELECT a FROM t WHERE ( a = 1 OR b = 2 ) AND c = 3"},
      {"select a from t where not a = 1 and b = 2", "SELECT a FROM t WHERE NOT a = 1 AND b = 2"},
      {"select -a * (b + 1) / +c from t", "SELECT -a * ( b + 1 ) / +c FROM t"},
      {"select a from t where b = 1 - -2", "SELECT a FROM t WHERE b = 1 - -2"},
      // An empty condition is accepted.
      {"select a from t where", "SELECT a FROM t WHERE"},
      // Operators and literals as written.
      {"select a from t where b != 1", "SELECT a FROM t WHERE b != 1"},
      {"select a || b from t", "SELECT a || b FROM t"},
      {"select 'it''s' from t", "SELECT 'it''s' FROM t"},
      {"select \"my.schema\".\"a.b\".c from \"my.schema\".\"a.b\"",
       "SELECT \"my.schema\".\"a.b\".c FROM \"my.schema\".\"a.b\""},
      {"select V$SESSION.x from V$SESSION", "SELECT V$SESSION.x FROM V$SESSION"},
      {"select distinct a as x, b y, t.* from o.t", "SELECT DISTINCT a AS x, b y, t.* FROM o.t"},
      {"select a from q..t, q.o.u", "SELECT a FROM q..t, q.o.u"},
      // Predicates.
      {"select a from t where b like 'x%' {escape '\\'}",
       "SELECT a FROM t WHERE b LIKE 'x%' { escape '\\' }"},
      {"select a from t where b in (1, 2, ?) and c not between 1 and 2 and d is not null",
       "SELECT a FROM t WHERE b IN ( 1, 2, ? ) AND c NOT BETWEEN 1 AND 2 AND d IS NOT NULL"},
      {"select a from t where exists (select * from u where u.k = t.k)",
       "SELECT a FROM t WHERE EXISTS ( SELECT * FROM u WHERE u.k = t.k )"},
      {"select a from t where b = any (select c from u) or b not in (select c from u)",
       "SELECT a FROM t WHERE b = ANY ( SELECT c FROM u ) OR b NOT IN ( SELECT c FROM u )"},
      // Clauses.
      {"select a from t group by a having count(*) > 1 order by 1 desc, a",
       "SELECT a FROM t GROUP BY a HAVING COUNT (*) > 1 ORDER BY 1 DESC, a"},
      {"select a from t union all select b from u order by 1",
       "SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1"},
      // Escape clauses, short and long.
      {"select a from {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k}",
       "SELECT a FROM { oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k }"},
      {"select a from --(*vendor(Microsoft),product(ODBC) oj t1 left outer join t2 on "
       "t1.k = t2.k *)--",
       "SELECT a FROM --(* VENDOR(Microsoft), PRODUCT(ODBC) oj t1 LEFT OUTER JOIN t2 ON "
       "t1.k = t2.k *)--"},
      {"select {fn ucase(a)}, {fn concat(a, 'x')} from t",
       "SELECT { fn ucase( a ) }, { fn concat( a, 'x' ) } FROM t"},
      {"select a from t where d = {d '1997-01-01'} or e > --(*vendor(microsoft),product(odbc) "
       "ts '1997-01-01 10:00:00' *)--",
       "SELECT a FROM t WHERE d = { d '1997-01-01' } OR e > --(* VENDOR(Microsoft), "
       "PRODUCT(ODBC) ts '1997-01-01 10:00:00' *)--"},
  };
  for (const RebuildCase& c : cases) {
    // Fatal on failure, because a refused statement has no tree to compare. The error is null when
    // there is no message, hence the guard.
    ASSERT_EQ(Analyse(c.sql), ERR_SUCCESS) << c.sql << ": " << (a_.error ? a_.error : "");
    EXPECT_EQ(Rebuilt(), c.rebuilt) << c.sql;
    // The rebuilt text is a fixed point.
    std::string once(SCR_TreeText(&a_));
    // The text was copied into a string first, since the view from SCR_TreeText points into the
    // tree that this call replaces.
    ASSERT_EQ(Analyse(once), ERR_SUCCESS) << once;
    // Compared without squeezing: the second rebuild must repeat the first byte for byte, spacing
    // included.
    EXPECT_EQ(SCR_TreeText(&a_), once);
  }
}

// Plain comments and a trailing semicolon are refused, although the long escape form starting with
// --(* is accepted above. A line break is allowed between tokens but ends a string literal with an
// error. Empty and blank statements count as refusals, not as other statements.
TEST_F(Analysis, RefusesWhatItCannotRebuild) {
  const char* cases[] = {
      "select a from t where b in (select c from u order by c)",  // ORDER BY in a subquery
      "select {fn now()} from t",                                  // no argument
      "select a from",
      "select a from t;",
      "select a from t -- comment",
      "select a from t /* comment */",
      "select _a from t",
      "select a from t where b = 'x",
      "select a from t where b = 'x\nselect a from t",
      "select \xC3\xA9 from t",
      "select a from t x y",
      "select",
      "",
      "   ",
  };
  for (const char* sql : cases) {
    EXPECT_EQ(Analyse(sql), ERR_37000) << sql;
    ASSERT_NE(a_.error, nullptr) << sql;
    ASSERT_NE(a_.text, nullptr) << sql;
    // With no tree left behind, a later rewriting step answers ERR_S1000 and cannot work on half a
    // statement.
    EXPECT_EQ(a_.tree, nullptr);
  }
}

TEST_F(Analysis, FailureTextEndsAtTheError) {
  EXPECT_EQ(Analyse("select a from"), ERR_37000);
  EXPECT_STREQ(a_.error, "parse error");
  EXPECT_STREQ(a_.text, "select a from^");
  // The reported text stops before the line break inside the literal, so " and c = 1" does not
  // appear in it.
  EXPECT_EQ(Analyse("select a from t where b = 'x\n and c = 1"), ERR_37000);
  EXPECT_STREQ(a_.error, "Unterminated string literal.");
  EXPECT_STREQ(a_.text, "select a from t where b = 'x^");
  // After a failure in the body state the next statement begins afresh.
  EXPECT_EQ(Analyse("select a from t where ("), ERR_37000);
  // This meets the same analyser that has just failed inside an open parenthesis. If the scanner
  // kept that state, the INSERT would not be recognised as the start of a statement.
  EXPECT_EQ(Analyse("INSERT INTO t VALUES (1)"), ERR_SUCCESS);
  EXPECT_EQ(a_.kind, SQLK_OTHER_STATEMENT);
}

// WHERE CURRENT OF alone separates the positioned kinds from plain DELETE and UPDATE.
// SQLK_OTHER_STATEMENT is 0 and a real answer; an analysis that holds nothing has kind -1.
TEST_F(Analysis, KindsAndSource) {
  struct Case {
    const char* sql;
    int32_t kind;
  } cases[] = {
      {"  select a from t", SQLK_SELECT},
      {"INSERT INTO t VALUES (1)", SQLK_OTHER_STATEMENT},
      {"{call p(?)}", SQLK_OTHER_STATEMENT},
      {"delete from t where current of c", SQLK_POSITIONED_DELETE},
      {"delete from t", SQLK_DELETE},
      {"update t set a = 1 where current of c", SQLK_POSITIONED_UPDATE},
      {"update t set a = 1", SQLK_UPDATE},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Analyse(c.sql), ERR_SUCCESS) << c.sql;
    EXPECT_EQ(a_.kind, c.kind) << c.sql;
  }
  ASSERT_EQ(Analyse("  \t select a from t"), ERR_SUCCESS);
  // Only the leading blanks are dropped; the source keeps the client's own spelling, unlike the
  // rebuilt text.
  EXPECT_STREQ(a_.source, "select a from t");
}

// The whole flag word is compared, so an extra bit fails as well as a missing one. "order by 1"
// must give 0x4 | 0x200 = 0x204, while count(*) with GROUP BY gives 0x8 alone. Aliases match
// regardless of case, and "order by a" over "a x" is no reference because the alias is x. A number
// over "*" still sets the flag, though it cannot be resolved later.
TEST_F(Analysis, Flags) {
  struct Case {
    const char* sql;
    uint16_t flags;
  } cases[] = {
      {"select a from t", 0},
      {"select a, b from t1, t2", SCR_SEVERAL_TABLES},
      {"select a from t group by a", SCR_HAS_GROUP_BY},
      {"select a from t union select b from u", SCR_HAS_UNION},
      {"select a from t order by a", SCR_HAS_ORDER_BY},
      {"select a from t where b = 1", 0},  // WHERE is flagged by SCR_MarkWhere
      {"select distinct a from t", SCR_DISTINCT},
      {"select all a from t", 0},
      {"select count(*) from t", SCR_SET_FUNCTION},
      {"select a + max(b) from t", SCR_SET_FUNCTION},
      {"select a from t having a > 1", SCR_SET_FUNCTION},
      {"select count(*) from t group by a", SCR_HAS_GROUP_BY},
      {"select a from t where b in (select max(c) from u)", 0},  // a subquery's own
      {"select a from {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k}", SCR_OUTER_JOIN},
      {"select a from t order by 1", SCR_HAS_ORDER_BY | SCR_ORDER_BY_SELECT},
      {"select a as x from t order by X", SCR_HAS_ORDER_BY | SCR_ORDER_BY_SELECT},
      {"select a x from t order by a", SCR_HAS_ORDER_BY},
      {"select * from t order by 2", SCR_HAS_ORDER_BY | SCR_ORDER_BY_SELECT},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Analyse(c.sql), ERR_SUCCESS) << c.sql;
    EXPECT_EQ(a_.flags, c.flags) << c.sql;
  }
}

TEST_F(Analysis, TablesOfASelect) {
  ASSERT_EQ(Analyse("select * from o.t x"), ERR_SUCCESS);
  auto t = Tables();
  ASSERT_EQ(t.size(), 1u);
  // Absent parts are empty strings, not null, so callers can use them without a check.
  EXPECT_STREQ(t[0].qualifier, "");
  EXPECT_STREQ(t[0].owner, "o");
  EXPECT_STREQ(t[0].table, "t");
  EXPECT_STREQ(t[0].correlation, "x");

  // A quoted name holding a dot is not cut at it; the unquoted forms are for catalog calls.
  ASSERT_EQ(Analyse("select * from \"my.schema\".\"a.b\"\"c\" y, u"), ERR_SUCCESS);
  t = Tables();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_STREQ(t[0].owner, "\"my.schema\"");
  EXPECT_STREQ(t[0].table, "\"a.b\"\"c\"");
  EXPECT_STREQ(t[0].ownerName, "my.schema");
  // The outer quotes go and the doubled quote becomes one: "a.b""c" is read as a.b"c, while the
  // table field keeps the written form for generated SQL.
  EXPECT_STREQ(t[0].tableName, "a.b\"c");
  EXPECT_STREQ(t[0].correlation, "y");
  EXPECT_STREQ(t[1].table, "u");
  EXPECT_STREQ(t[1].owner, "");
  EXPECT_NE(a_.flags & SCR_SEVERAL_TABLES, 0);

  ASSERT_EQ(Analyse("select * from q.o.t, q..u"), ERR_SUCCESS);
  t = Tables();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_STREQ(t[0].qualifier, "q");
  EXPECT_STREQ(t[0].owner, "o");
  EXPECT_STREQ(t[0].table, "t");
  EXPECT_STREQ(t[1].qualifier, "q");
  // In q..u the owner is left out, yet q is still the qualifier and does not move into the owner's
  // place.
  EXPECT_STREQ(t[1].owner, "");
  EXPECT_STREQ(t[1].table, "u");

  // An outer join is one table, its first; a correlation name of the second stays there,
  // and tables of a subquery in its condition are not the statement's.
  ASSERT_EQ(Analyse("select a from {oj t1 LEFT OUTER JOIN t2 z ON t1.k = t2.k and t1.k in "
                    "(select k from u)}"),
            ERR_SUCCESS);
  t = Tables();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_STREQ(t[0].table, "t1");
  EXPECT_STREQ(t[0].correlation, "");
  EXPECT_EQ(a_.flags & SCR_SEVERAL_TABLES, 0);

  SqlNameList* list = SNL_New(sizeof(TableEntry));
  ASSERT_EQ(Analyse("update t set a = 1"), ERR_SUCCESS);
  // Called directly because Tables expects success. An UPDATE names a table too, but the table
  // list exists only for a SELECT.
  EXPECT_EQ(SCR_TablesGet(&a_, list), ERR_S1000);
  SNL_Free(list, SCR_FreeTableEntry);
}

// AND binds tighter than OR, so the root of the condition must be the OR node, with "b = 2 AND c =
// 3" whole as its second child. A tree grouped from the left would give "a = 1 OR b = 2" as the
// first child.
TEST_F(Analysis, SearchConditionsGroupAndBeforeOr) {
  ASSERT_EQ(Analyse("select a from t where a = 1 or b = 2 and c = 3"), ERR_SUCCESS);
  SqlNode* clause = SCR_FindNode(a_.tree, SQLK_WHERE_CLAUSE);
  ASSERT_NE(clause, nullptr);
  SqlNode* top = clause->child;
  ASSERT_EQ(top->kind, SQLK_SEARCH_CONDITION);
  EXPECT_EQ(SqueezeSpaces(top->tmpl), SqueezeSpaces("\xFF\x01\x01 OR \xFF\x01\x02"));
  EXPECT_EQ(SCR_NodeText(SCR_Child(top, 1)), "a = 1");
  EXPECT_EQ(SCR_NodeText(SCR_Child(top, 2)), "b = 2 AND c = 3");
}

TEST_F(Analysis, MarkWhereSplicesAtTheMarker) {
  // The literal holds the marker bytes and the template escape: the splice goes where the
  // rebuild put the marker leaf, and the literal survives byte for byte.
  const std::string literal = "'\x01\x01\x01\xFF\x01\x01'";
  ASSERT_EQ(Analyse("select a from t where b = " + literal + " or c = 2"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  // The analysis itself never sets this flag; it appears only once SCR_MarkWhere has found a
  // clause.
  EXPECT_NE(a_.flags & SCR_HAS_WHERE, 0);
  // Counts marker leaves placed by the rebuild. The same bytes inside the literal do not raise it
  // to 2.
  EXPECT_EQ(a_.markerCount, 1u);
  std::string out;
  ASSERT_EQ(SCR_SpliceMarker(&a_, "( k = ? )", &out), ERR_SUCCESS);
  // The parentheses around the old condition matter: without them "( k = ? ) AND b = ... OR c = 2"
  // would let rows with c = 2 past the key condition.
  EXPECT_EQ(SqueezeSpaces(out),
            "SELECT a FROM t WHERE ( k = ? ) AND ( b = " + literal + " OR c = 2 )");
  ASSERT_EQ(Analyse(out), ERR_SUCCESS) << out;

  ASSERT_EQ(Analyse("select a from t order by a"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  EXPECT_EQ(a_.flags & SCR_HAS_WHERE, 0);
  // Without a clause the marker stands where one would go, so the piece brings its own WHERE and
  // leading space. Callers choose between the two forms by SCR_HAS_WHERE.
  ASSERT_EQ(SCR_SpliceMarker(&a_, " WHERE ( k = ? )", &out), ERR_SUCCESS);
  EXPECT_EQ(SqueezeSpaces(out), "SELECT a FROM t WHERE ( k = ? ) ORDER BY a");

  // An empty condition gets no empty parentheses.
  ASSERT_EQ(Analyse("select a from t where"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  EXPECT_NE(a_.flags & SCR_HAS_WHERE, 0);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "( k = ? )", &out), ERR_SUCCESS);
  EXPECT_EQ(SqueezeSpaces(out), "SELECT a FROM t WHERE ( k = ? )");
}

TEST_F(Analysis, MarkOrderByAndReplaceSelectList) {
  std::string out;
  ASSERT_EQ(Analyse("select a, b from t where c = 1 order by a desc"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkOrderBy(&a_), ERR_SUCCESS);
  // The list already has an item, so the piece starts with a comma. Without ORDER BY, as in the
  // next case, it must carry the keyword itself.
  ASSERT_EQ(SCR_SpliceMarker(&a_, ", k", &out), ERR_SUCCESS);
  EXPECT_EQ(SqueezeSpaces(out), "SELECT a, b FROM t WHERE c = 1 ORDER BY a DESC, k");

  ASSERT_EQ(Analyse("select a from t"), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkOrderBy(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, " ORDER BY k", &out), ERR_SUCCESS);
  EXPECT_EQ(SqueezeSpaces(out), "SELECT a FROM t ORDER BY k");

  ASSERT_EQ(Analyse("select distinct a, f(b) from t x order by 1"), ERR_37000);  // not fn
  ASSERT_EQ(Analyse("select a, b + 1 from t x order by 1"), ERR_SUCCESS);
  ASSERT_EQ(SCR_ReplaceSelectList(&a_), ERR_SUCCESS);
  ASSERT_EQ(SCR_SpliceMarker(&a_, "x.k1, x.k2", &out), ERR_SUCCESS);
  // ORDER BY 1 is left as written, so it now names x.k1 and no longer a. To keep the old order,
  // column numbers have to be resolved before the select list is replaced.
  EXPECT_EQ(SqueezeSpaces(out), "SELECT x.k1, x.k2 FROM t x ORDER BY 1");

  // Steps on a statement that is not a SELECT, or without a tree.
  ASSERT_EQ(Analyse("update t set a = 1"), ERR_SUCCESS);
  EXPECT_EQ(SCR_MarkWhere(&a_), ERR_S1000);
  EXPECT_EQ(SCR_ReplaceSelectList(&a_), ERR_S1000);
  // The refused steps put no marker in the tree, so there is nothing to splice at.
  EXPECT_EQ(SCR_SpliceMarker(&a_, "x", &out), ERR_S1000);
  // TearDown frees a_ again after this, which works because a freed analysis is a valid empty one.
  SCR_FreeAnalysis(&a_);
  EXPECT_EQ(SCR_MarkOrderBy(&a_), ERR_S1000);
  EXPECT_EQ(SCR_RebuildText(&a_), ERR_S1000);
}

TEST_F(Analysis, OrderByItemsNamingTheSelectList) {
  ASSERT_EQ(Analyse("select a + b as s, c, d \"Q\" from t order by s, 2, c, \"q\", e, 3"),
            ERR_SUCCESS);
  std::vector<SqlOrderItem> items;
  ASSERT_EQ(SCR_OrderItems(&a_, &items), ERR_SUCCESS);
  std::vector<int32_t> refs;
  for (auto& i : items) refs.push_back(i.selectItem);
  // s is the alias of item 1, and 2 and 3 are positions. "q" matches the alias "Q" despite its
  // case. c gives 0 although it is also selected, because only aliases are matched by name, and e
  // is in no item.
  EXPECT_EQ(refs, (std::vector<int32_t>{1, 2, 0, 3, 0, 3}));
  std::vector<const SqlNode*> select;
  ASSERT_EQ(SCR_SelectItems(&a_, &select), ERR_SUCCESS);
  ASSERT_EQ(select.size(), 3u);
  EXPECT_EQ(SCR_NodeText(SCR_SelectItemExpression(select[0])), "a + b");

  ASSERT_EQ(SCR_ResolveOrderBy(&a_), ERR_SUCCESS);
  // s becomes a + b, 2 becomes c, and "q" and 3 both become d, while the plain names c and e stay.
  // Aliases are not carried over, and repeated items are kept.
  EXPECT_EQ(Rebuilt(), "SELECT a + b AS s, c, d \"Q\" FROM t ORDER BY a + b , c , c , d , e , d");

  // These statements analyse without error and fail only when resolved. "*" has no items to copy
  // from, 2 lies beyond a list of one, and after t.* the position of a depends on how many columns
  // t has.
  for (const char* sql : {"select * from t order by 1", "select a from t order by 2",
                          "select t.*, a from t order by 2"}) {
    ASSERT_EQ(Analyse(sql), ERR_SUCCESS) << sql;
    EXPECT_EQ(SCR_ResolveOrderBy(&a_), ERR_37000) << sql;
  }
  ASSERT_EQ(Analyse("select a from t order by a"), ERR_SUCCESS);
  EXPECT_EQ(SCR_ResolveOrderBy(&a_), ERR_SUCCESS);
  EXPECT_EQ(Rebuilt(), "SELECT a FROM t ORDER BY a");
}

TEST(SqlNameList, GrowsAndFreesEveryEntry) {
  EXPECT_EQ(SNL_New(0), nullptr);
  EXPECT_EQ(SNL_Append(nullptr, "x"), ERR_S1000);
  SqlNameList* list = SNL_New(sizeof(int));
  // Passing the address of the loop variable works because an append copies the entry's bytes.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(SNL_Append(list, &i), ERR_SUCCESS);
  EXPECT_EQ(list->count, 25);
  // Capacity grows by kSnlGrowth, 10 at a time: 25 entries need three steps, 10, 20 and 30.
  EXPECT_EQ(list->capacity, 30);
  EXPECT_EQ(*SNL_At<int>(list, 24), 24);
  // Static, because the callback is a plain function pointer and its lambda therefore cannot
  // capture a local. The reset below keeps the count right when the test is repeated in one
  // process.
  static int freed;
  freed = 0;
  SNL_Free(list, [](void*) { ++freed; });
  EXPECT_EQ(freed, 25);
}

TEST(SqlAnalyser, AnalysersAreIndependent) {
  SqlAnalyser* one = SCR_NewAnalyser();
  SqlAnalyser* two = SCR_NewAnalyser();
  ASSERT_TRUE(one && two);
  SqlAnalysis a, b;
  SCR_InitAnalysis(&a);
  SCR_InitAnalysis(&b);
  // Leaves the first analyser stopped inside an open parenthesis. The second must not notice, and
  // the first must still start its next statement afresh.
  EXPECT_EQ(SCR_AnalyseSQL(one, &a, "select a from t where ("), ERR_37000);
  EXPECT_EQ(SCR_AnalyseSQL(two, &b, "select b from u"), ERR_SUCCESS);
  EXPECT_EQ(SCR_AnalyseSQL(one, &a, "select c from v"), ERR_SUCCESS);
  EXPECT_EQ(SqueezeSpaces(SCR_TreeText(&a)), "SELECT c FROM v");
  // b still holds its own text after a was analysed again, since each tree belongs to its analysis
  // and not to an analyser.
  EXPECT_EQ(SqueezeSpaces(SCR_TreeText(&b)), "SELECT b FROM u");
  SCR_FreeAnalysis(&a);
  SCR_FreeAnalysis(&b);
  SCR_DeleteAnalyser(one);
  SCR_DeleteAnalyser(two);
  // A zero-filled analysis frees as an empty one.
  SqlAnalysis zero{};
  SCR_FreeAnalysis(&zero);
  // Freeing also moves kind from 0, which would read as SQLK_OTHER_STATEMENT, to -1 for no
  // statement.
  EXPECT_EQ(zero.kind, -1);
}

}  // namespace
}  // namespace vtr
