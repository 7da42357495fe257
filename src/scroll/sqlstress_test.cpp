// Hostile statements for the analyser: very long lists, huge names and deep nesting get a
// clean answer on the default thread stack, and an allocation failure at any point answers
// 16 with nothing leaked.
#include <gtest/gtest.h>

#include <string>

#include "scroll/sqlanalysis.h"
#include "scroll/sqlparse_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override { SCR_InitAnalysis(&a_); }
  void TearDown() override { SCR_FreeAnalysis(&a_); }
  SqlAnalysis a_;
};

TEST_F(Stress, LongListsBuildDeepTreesWithoutRecursion) {
  // 100,000 OR terms: a left chain as deep as the condition is long.
  std::string sql = "select a from t where a = 1" + Repeat(" or a = 1", 99999);
  ASSERT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_SUCCESS);
  ASSERT_EQ(SCR_MarkWhere(&a_), ERR_SUCCESS);
  EXPECT_EQ(a_.markerCount, 1u);
  EXPECT_NE(SCR_FindNode(a_.tree, SQLK_MARKER), nullptr);
  EXPECT_GT(SCR_TreeText(&a_).size(), sql.size());

  // A 20,000-item select list and a 20,000-value IN list.
  sql = "select a" + Repeat(", a", 19999) + " from t where b in (1" + Repeat(", 1", 19999) + ")";
  ASSERT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_SUCCESS);
  std::vector<const SqlNode*> items;
  ASSERT_EQ(SCR_SelectItems(&a_, &items), ERR_SUCCESS);
  EXPECT_EQ(items.size(), 20000u);
  ASSERT_EQ(SCR_ReplaceSelectList(&a_), ERR_SUCCESS);
}

TEST_F(Stress, TreeSizeIsBounded) {
  SqlAnalyser* analyser = SCR_NewAnalyser();
  ASSERT_NE(analyser, nullptr);
  analyser->maxNodes = 1000;
  std::string sql = "select a from t where a = 1" + Repeat(" or a = 1", 100);
  EXPECT_EQ(SCR_AnalyseSQL(analyser, &a_, sql.c_str()), ERR_37000);
  EXPECT_STREQ(a_.error, "statement too complex");
  EXPECT_EQ(SCR_AnalyseSQL(analyser, &a_, "select a from t where a = 1 or a = 2"), ERR_SUCCESS);
  SCR_DeleteAnalyser(analyser);
}

TEST_F(Stress, HugeIdentifierAndLiteral) {
  std::string name(1 << 20, 'a');
  std::string sql = "select " + name + " from t where b = '" + std::string(1 << 20, 'x') + "'";
  ASSERT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_SUCCESS);
  EXPECT_NE(SCR_TreeText(&a_).find(name), std::string_view::npos);
  // Unterminated at the end of a long text.
  sql = "select a from t where b = '" + std::string(1 << 20, 'x');
  EXPECT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_37000);
  EXPECT_STREQ(a_.error, "Unterminated string literal.");
}

TEST_F(Stress, DeepNestingOverflowsTheParserStackCleanly) {
  struct Case {
    std::string sql;
  } cases[] = {
      {"select a from t where " + Repeat("(", 20000) + "a = 1" + Repeat(")", 20000)},
      {"select " + Repeat("(", 20000) + "a" + Repeat(")", 20000) + " from t"},
      {"select " + Repeat("-(", 20000) + "a" + Repeat(")", 20000) + " from t"},
      {"select a from t where " + Repeat("not ", 20000) + "a = 1"},
      {"select a from t" + Repeat(" union select a from t", 20000)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SCR_AnalyseSQL(&a_, c.sql.c_str()), ERR_37000) << c.sql.substr(0, 40);
    EXPECT_STREQ(a_.error, "parser stack overflow") << c.sql.substr(0, 40);
  }
  // Nesting within the bound is fine.
  std::string sql = "select a from t where " + Repeat("(", 1000) + "a = 1" + Repeat(")", 1000);
  ASSERT_EQ(SCR_AnalyseSQL(&a_, sql.c_str()), ERR_SUCCESS);
  EXPECT_EQ(SCR_AnalyseSQL(&a_, "select a from t"), ERR_SUCCESS);
}

TEST(StressAlloc, EveryAllocationFailureAnswersOutOfMemory) {
  // The statement touches every builder, the rebuild, the table list and the flags; a long
  // name makes the scanner grow its buffer and a deep condition the parser its stacks.
  const std::string sql =
      "select distinct a as x, count(*), t.* from o.t y, {oj t1 left outer join t2 on "
      "t1.k = t2.k} where b in (1, 2) and " +
      Repeat("(", 300) + "c = '" + std::string(40000, 'z') + "'" + Repeat(")", 300) +
      " order by 1";
  SqlAnalysis a;
  SCR_InitAnalysis(&a);
  int succeeded = 0;
  for (long n = 1; n < 400 && succeeded < 3; ++n) {
    ut_FailAllocAfter(n);
    SqlAnalyser* analyser = SCR_NewAnalyser();
    ErrorCode rc = analyser ? SCR_AnalyseSQL(analyser, &a, sql.c_str()) : ERR_S1001;
    if (rc == ERR_SUCCESS) rc = SCR_MarkWhere(&a);
    SqlNameList* list = rc == ERR_SUCCESS ? SNL_New(sizeof(TableEntry)) : nullptr;
    if (rc == ERR_SUCCESS) rc = list ? SCR_TablesGet(&a, list) : ERR_S1001;
    ut_FailAllocAfter(0);
    SNL_Free(list, SCR_FreeTableEntry);
    ASSERT_TRUE(rc == ERR_SUCCESS || rc == ERR_S1001) << "allocation " << n << ": " << rc;
    if (rc == ERR_SUCCESS) ++succeeded;
    // The analyser still works after the failure.
    if (analyser) {
      EXPECT_EQ(SCR_AnalyseSQL(analyser, &a, "select a from t"), ERR_SUCCESS) << n;
    }
    SCR_FreeAnalysis(&a);
    SCR_DeleteAnalyser(analyser);
  }
  EXPECT_EQ(succeeded, 3);
}

}  // namespace
}  // namespace vtr
