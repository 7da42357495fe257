// fetchblock_test.cpp - fetch blocks: sizes refused, statuses preset, reuse, out of memory.
#include "wire/fetchblock.h"

#include <gtest/gtest.h>

#include "util/alloc.h"

namespace vtr {
namespace {

TEST(FetchBlock, CreateRefusesBadSizes) {
  FetchBlock* block = reinterpret_cast<FetchBlock*>(&block);  // must be overwritten
  // 65536 is the first count above the limit, one more than 16 bits can hold.
  for (int32_t n : {0, -1, FB_MAX_ROWS + 1, 70000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FB_Create(&block, n), ERR_S1000);
    // Only the first pass starts from the non-null pointer; later ones start from the null left by
    // the call before.
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(FB_Create(nullptr, 5), ERR_S1000);
  EXPECT_EQ(FB_Reset(nullptr, 5), ERR_S1000);
}

TEST(FetchBlock, CreateSizesStatusesAndAnEmptyRowSet) {
  for (int32_t n : {1, 20, FB_MAX_ROWS}) {
    SCOPED_TRACE(n);
    FetchBlock* block = nullptr;
    ASSERT_EQ(FB_Create(&block, n), ERR_SUCCESS);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->rowCount, static_cast<uint32_t>(n));
    ASSERT_NE(block->rows, nullptr);
    EXPECT_EQ(block->rows->columnCount, 0);
    // ASSERT stops at the first wrong status, where EXPECT could report 65535 failures.
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(block->statuses[i], FB_STATUS_NOROW) << i;
    FB_Free(&block);
    EXPECT_EQ(block, nullptr);
  }
}

TEST(FetchBlock, ResetReleasesThePreviousContents) {
  FetchBlock* block = nullptr;
  ASSERT_EQ(FB_Create(&block, 3), ERR_SUCCESS);
  ColumnDescriptor d{};
  d.storageType = CT_LONGTEXT;
  // The block's own RowSet gets one long-text column of three rows, so the value set below has
  // memory of its own that the reset must release too.
  ASSERT_EQ(RS_FromColDescs(&d, 1, 3, block->rows), ERR_SUCCESS);
  block->rows->rowCount = 1;
  ASSERT_EQ(RS_SetString(block->rows, 0, 0, "a long value"), ERR_SUCCESS);
  // Status 0 differs from the preset, so reading 3 after the reset shows that the statuses were
  // set anew.
  block->statuses[0] = 0;
  ASSERT_EQ(FB_Reset(block, 2), ERR_SUCCESS);  // LSan: nothing of the old rows leaks
  EXPECT_EQ(block->rowCount, 2u);
  EXPECT_EQ(block->statuses[0], FB_STATUS_NOROW);
  EXPECT_EQ(block->rows->columnCount, 0);
  // A refused size still clears the block, as the three checks below confirm.
  EXPECT_EQ(FB_Reset(block, 0), ERR_S1000);
  EXPECT_EQ(block->rowCount, 0u);
  EXPECT_EQ(block->statuses, nullptr);
  EXPECT_EQ(block->rows, nullptr);
  FB_Free(&block);
  FB_Free(&block);  // a null block is ignored
  FB_Free(nullptr);
  FB_Clear(nullptr);
}

TEST(FetchBlock, OutOfMemoryAnswers16AndLeavesNothing) {
  // FB_Create allocates the record, then the statuses, then the RowSet; failing the first, second
  // and third in turn reaches both of its error exits.
  for (long nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    FetchBlock* block = nullptr;
    ut_FailAllocAfter(nth);
    EXPECT_EQ(FB_Create(&block, 10), ERR_S1001);
    ut_FailAllocAfter(0);
    EXPECT_EQ(block, nullptr);
  }
}

}  // namespace
}  // namespace vtr
