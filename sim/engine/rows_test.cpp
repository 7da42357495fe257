// rows_test.cpp - a result's rows past the first block go to a temporary file and come
// back exactly, forward, from the start again, after a move; none of it outlives the store. A
// store that discards its rows counts them as a kept one.
#include "engine/rows.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtr::sim {
namespace {

std::vector<Cell> RowOf(size_t i) {
  // A NULL, an empty value, and values of every length up to a few KiB (with zero bytes).
  std::string wide(i % 3000, static_cast<char>(i % 251));
  return {std::nullopt, std::string(), std::to_string(i), i % 7 == 0 ? Cell() : Cell(wide)};
}

TEST(EngineRowStore, RowsPastTheBlockComeBackFromTheFileExactly) {
  constexpr size_t kRows = 2000;  // some 3 MB: far past the block
  RowStore s;
  for (size_t i = 0; i < kRows; ++i) ASSERT_TRUE(s.push_back(RowOf(i))) << i;
  ASSERT_EQ(s.size(), kRows);
  EXPECT_TRUE(s.spilled());
  for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(s[i], RowOf(i)) << i;
  // Back to an earlier row, the same row twice, then on.
  for (size_t i : {size_t{5}, size_t{1500}, size_t{1500}, size_t{40}, kRows - 1})
    EXPECT_EQ(s[i], RowOf(i)) << i;
  RowStore moved = std::move(s);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_FALSE(s.spilled());
  ASSERT_EQ(moved.size(), kRows);
  EXPECT_EQ(moved[1999], RowOf(1999));
  EXPECT_EQ(moved[3], RowOf(3));
  // Past the end: a row of NULL cells of the result's width.
  EXPECT_EQ(moved[kRows], (std::vector<Cell>(4, std::nullopt)));
  EXPECT_EQ(moved[kRows - 2], RowOf(kRows - 2));
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(moved.spilled());
}

// A store that discards its rows counts them as a kept one does, row by row, across the
// memory block, so the result's bound stops both at the same row; it makes no file.
TEST(EngineRowStore, ADiscardingStoreCountsItsRowsAsAKeptOneDoes) {
  RowStore kept, counted;
  counted.Discard();
  for (size_t i = 0; i < 2000; ++i) {
    ASSERT_TRUE(kept.Append(RowOf(i))) << i;
    ASSERT_TRUE(counted.Append(RowOf(i))) << i;
    ASSERT_EQ(counted.bytes(), kept.bytes()) << i;
  }
  EXPECT_EQ(counted.size(), kept.size());
  EXPECT_TRUE(kept.spilled());
  EXPECT_FALSE(counted.spilled());
  EXPECT_EQ(counted[3], (std::vector<Cell>(4, std::nullopt)));
  EXPECT_EQ(kept[3], RowOf(3));
  // Cleared, it keeps rows again.
  counted.clear();
  ASSERT_TRUE(counted.Append(RowOf(5)));
  EXPECT_EQ(counted[0], RowOf(5));
}

// Values longer than the file's read buffer come back whole, between a NULL and short ones,
// reading forward and from the start again.
TEST(EngineRowStore, ValuesLongerThanTheReadBufferComeBackWhole) {
  auto row = [](size_t i) {
    const size_t n = i % 3 == 1 ? RowStore::kMemoryBytes * 3 + i : i;
    return std::vector<Cell>{std::string(1, static_cast<char>('a' + i % 26)),
                             std::string(n, static_cast<char>(i % 251)), std::nullopt};
  };
  RowStore s;
  for (size_t i = 0; i < 12; ++i) ASSERT_TRUE(s.push_back(row(i))) << i;
  EXPECT_TRUE(s.spilled());
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < 12; ++i) ASSERT_EQ(s[i], row(i)) << pass << " " << i;
  }
}

TEST(EngineRowStore, ASmallResultStaysInMemoryAndTheFileHasNoName) {
  RowStore s;
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(s.push_back(RowOf(i)));
  EXPECT_FALSE(s.spilled());
  EXPECT_EQ(s[9], RowOf(9));
  // A spilled store leaves no file under any name in its folder.
  std::string dir = ::testing::TempDir() + "rowstore.XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(setenv("TMPDIR", dir.c_str(), 1), 0);
  {
    RowStore big;
    for (size_t i = 0; i < 2000; ++i) ASSERT_TRUE(big.push_back(RowOf(i)));
    EXPECT_TRUE(big.spilled());
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int names = 0;
    while (dirent* e = readdir(d)) names += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(names, 0);
    EXPECT_EQ(big[1500], RowOf(1500));
  }
  unsetenv("TMPDIR");
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace
}  // namespace vtr::sim
