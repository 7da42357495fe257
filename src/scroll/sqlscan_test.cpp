// Tests of the SQL scanner: one table row per token rule and per character the scanner must
// refuse rather than drop, and the symbol table's bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scroll/sqlanalysis.h"
#include "scroll/sqlparse_internal.h"

namespace vtr {
namespace {

using Tokens = std::vector<std::string>;

struct ScanCase {
  const char* sql;
  Tokens tokens;
};

TEST(SqlScanner, TokenTable) {
  const ScanCase cases[] = {
      // Keywords fold case; CHAR and CHARACTER are one token.
      {"SeLeCt Character, char from T", {"SELECT", "CHAR", ",", "CHAR", "FROM", "name:T"}},
      {"select count(*)", {"SELECT", "aggregate:count", "(", "*", ")"}},
      // Date, time and timestamp literals, and their near-misses.
      {"select d '1997-01-01'", {"SELECT", "date literal:d '1997-01-01'"}},
      {"select d '1997-1-1'", {"SELECT", "name:d", "string:'1997-1-1'"}},
      {"select t'10:00:00'", {"SELECT", "time literal:t'10:00:00'"}},
      {"select ts '1997-01-01 10:00:00.5'", {"SELECT", "timestamp literal:ts '1997-01-01 10:00:00.5'"}},
      {"select ts '1997-01-01'", {"SELECT", "name:ts", "string:'1997-01-01'"}},
      {"select escape '\\'", {"SELECT", "escape literal:escape '\\'"}},
      // Numbers.
      {"select 12.34.5", {"SELECT", "decimal number:12.34", "decimal number:.5"}},
      {"select 1E5E", {"SELECT", "approximate number:1E5", "name:E"}},
      {"select 7 2.5e-3", {"SELECT", "integer:7", "approximate number:2.5e-3"}},
      // In the initial state any other word is the whole statement kind.
      {"INSERT INTO t VALUES (1)", {"other statement"}},
      {"INSERT\nINTO t", {"other statement"}},
      {"{call p(?)}", {"other statement"}},
      // Comparison operators keep their text; || is an operator.
      {"select a != b ^= c <> d", {"SELECT", "name:a", "comparison:!=", "name:b", "comparison:^=",
                                   "name:c", "comparison:<>", "name:d"}},
      {"select a || b", {"SELECT", "name:a", "||", "name:b"}},
      // One string token, its doubled apostrophe kept.
      {"select 'it''s'", {"SELECT", "string:'it''s'"}},
      // Quoted identifiers are one name with their quotes; $ and # may follow the first letter.
      {"select \"my.schema\".\"t\"\"x\"", {"SELECT", "name:\"my.schema\"", ".", "name:\"t\"\"x\""}},
      {"select V$SESSION, a#1", {"SELECT", "name:V$SESSION", ",", "name:a#1"}},
      // Characters no rule carries are refused, never dropped.
      {"select _a", {"SELECT", "refused character"}},
      {"select [a]", {"SELECT", "refused character"}},
      {"select @a", {"SELECT", "refused character"}},
      {"select b -- c", {"SELECT", "name:b", "refused character"}},
      {"select b /* x */", {"SELECT", "name:b", "refused character"}},
      {"select \xC3\xA9", {"SELECT", "refused character"}},
      {"select '\xC3\xA9'", {"SELECT", "string:'\xC3\xA9'"}},
      // An unterminated string is an error even when a valid line follows.
      {"select 'abc\nselect a", {"SELECT", "refused character", "!Unterminated string literal."}},
      {"select \"abc", {"SELECT", "refused character", "!Unterminated quoted identifier."}},
      // ODBC escape brackets, long and short.
      {"select --(*vendor(Microsoft),product(ODBC) fn *)--",
       {"SELECT", "long escape opener", "FN", "long escape closer"}},
      {"select --(* VENDOR(MICROSOFT), PRODUCT(ODBC) {}",
       {"SELECT", "long escape opener", "{", "}"}},
      // Line ends and carriage returns are white space.
      {"select\r\n\ta\r\nfrom t", {"SELECT", "name:a", "FROM", "name:t"}},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(SCR_ScanForTest(c.sql), c.tokens) << c.sql;
  }
}

TEST(SqlScanner, SymbolTableBound) {
  // 1000 distinct names fit; the 1001st fails the analysis.
  auto statement = [](int names) {
    std::string sql = "select a0";
    for (int i = 1; i < names; ++i) sql += ", a" + std::to_string(i);
    return sql + " from t";
  };
  SqlAnalysis a;
  SCR_InitAnalysis(&a);
  EXPECT_EQ(SCR_AnalyseSQL(&a, statement(999).c_str()), ERR_SUCCESS);  // + t = 1000
  EXPECT_EQ(SCR_AnalyseSQL(&a, statement(1000).c_str()), ERR_37000);
  ASSERT_NE(a.error, nullptr);
  EXPECT_STREQ(a.error, "Maximum symbol table size exceeded");
  // Repeated names take one entry each.
  std::string repeated = "select a";
  for (int i = 0; i < 5000; ++i) repeated += ", a, 'x', 1";
  EXPECT_EQ(SCR_AnalyseSQL(&a, (repeated + " from t").c_str()), ERR_SUCCESS);
  SCR_FreeAnalysis(&a);
}

}  // namespace
}  // namespace vtr
