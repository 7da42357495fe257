// sqlstate_test.cpp - the SQLSTATE table against its golden copy, the empty rows, the
// client library's shifted view, and the named constants.
#include "driver/sqlstate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vtr {
namespace {

// Owns its strings, because each row must outlive the line buffer it was parsed from.
struct GoldenRow {
  int code;
  std::string state, text;
};

// Splits each line at its tabs into code, state and text. A file that cannot be opened yields no
// rows, which the caller's size check turns into a failure.
std::vector<GoldenRow> ReadGolden() {
  std::ifstream in(std::string(VTR_TEST_SRCDIR) + "/testdata/sqlstate_golden.tsv");
  std::vector<GoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    GoldenRow row;
    std::string code;
    std::getline(fields, code, '\t');
    std::getline(fields, row.state, '\t');
    // Reads without a tab delimiter, so the text is the whole rest of the line. An empty row such
    // as 78 leaves state and text empty.
    std::getline(fields, row.text);
    // Throws on a blank or non-numeric line, so a malformed file fails the test.
    row.code = std::stoi(code);
    rows.push_back(row);
  }
  return rows;
}

TEST(SqlStateTable, MatchesTheGoldenFileRowForRow) {
  std::vector<GoldenRow> golden = ReadGolden();
  // Must be an ASSERT: the loop below indexes golden up to 96.
  ASSERT_EQ(golden.size(), 97u);
  ASSERT_EQ(kSqlStateRows, 97);
  for (int n = 0; n < kSqlStateRows; ++n) {
    // Stops at the first missing or reordered line, which would otherwise make every later row
    // mismatch.
    ASSERT_EQ(golden[n].code, n);
    // The golden side is a std::string, so this compares characters, not addresses.
    EXPECT_EQ(SqlStateTable[n].sqlState, golden[n].state) << n;
    EXPECT_EQ(SqlStateTable[n].text, golden[n].text) << n;
  }
}

// Fails if someone corrects the spelling in the table and the golden file together.
TEST(SqlStateTable, TextsKeepTheirHistoricSpelling) {
  EXPECT_STREQ(SqlStateTable[46].text, "Privilige not revoked");
  EXPECT_STREQ(SqlStateTable[56].text, "Degree of derived table does not match colummn list");
}

TEST(SqlStateTable, RowsZeroAndSeventyEightAreEmptyAndTheRestFiveCharacters) {
  std::set<std::string> states;
  for (int n = 0; n < kSqlStateRows; ++n) {
    // Null is ruled out first because the std::string built below needs a valid pointer.
    ASSERT_NE(SqlStateTable[n].sqlState, nullptr);
    ASSERT_NE(SqlStateTable[n].text, nullptr);
    if (n == 0 || n == 78) {
      EXPECT_STREQ(SqlStateTable[n].sqlState, "") << n;
      EXPECT_STREQ(SqlStateTable[n].text, "") << n;
    } else {
      EXPECT_EQ(std::string(SqlStateTable[n].sqlState).size(), 5u) << n;
      // insert reports false for a state already seen, so two codes can never share one SQLSTATE.
      EXPECT_TRUE(states.insert(SqlStateTable[n].sqlState).second) << "duplicate at " << n;
    }
  }
}

TEST(SqlStateTable, ClientViewIsShiftedByOneWithoutACopy) {
  for (int n = 1; n < kSqlStateRows; ++n) {
    // Compares addresses, so a second table with equal texts would still fail.
    EXPECT_EQ(&ClientSqlStateView[n - 1], &SqlStateTable[n]);
  }
  EXPECT_EQ(kClientSqlStateRows, 96);
  EXPECT_STREQ(ClientSqlStateView[0].sqlState, "IM001");
  EXPECT_STREQ(ClientSqlStateView[77].sqlState, "") << "code 78";
  EXPECT_STREQ(ClientSqlStateView[95].sqlState, "IM917");
}

TEST(SqlStateTable, NamedConstantsHitTheirRows) {
  // The row is written out beside the constant, so renumbering both the table and the constants is
  // still caught.
  struct {
    ErrorCode code;
    int row;
    const char* state;
  } cases[] = {{ERR_S1000, 15, "S1000"}, {ERR_S1001, 16, "S1001"}, {ERR_S1004, 19, "01004"},
               {ERR_S1009, 21, "S1009"}, {ERR_S1C00, 43, "S1C00"}, {ERR_08004, 53, "08004"},
               {ERR_37000, 68, "37000"}, {ERR_IM901, 73, "IM901"}, {ERR_01S02, 75, "01S02"},
               {ERR_IM001, 1, "IM001"},  {ERR_S1010, 22, "S1010"}, {ERR_07001, 48, "07001"},
               {ERR_IM902, 74, "IM902"}, {ERR_IM916, 95, "IM916"}, {ERR_IM917, 96, "IM917"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.row);
    EXPECT_STREQ(ERR_SqlState(c.code), c.state);
  }
  // -1 and 97 lie just outside the two ends of the valid range.
  EXPECT_STREQ(ERR_SqlState(-1), "S1000");
  EXPECT_STREQ(ERR_SqlState(97), "S1000");
  // Checked by the compiler: row 21 begins "Invalid", and the build breaks if the lookup stops
  // being constexpr.
  static_assert(ERR_Row(21).text[0] == 'I', "usable at compile time");
}

}  // namespace
}  // namespace vtr
