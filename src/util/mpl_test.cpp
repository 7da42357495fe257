// Tests of the object pool: chunk sizes and replacement on growth, finished objects staying
// put, the "reaches the end" boundary, and the out-of-memory road (the pool fails, the
// program goes on). Under ASan, LeakSanitizer confirms that replaced chunks are freed.
#include "util/mpl.h"

#include <gtest/gtest.h>

#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

size_t ChunkSize(const MplChunk* c) {
  return size_t(c->end - mpl_ChunkData(const_cast<MplChunk*>(c)));
}

size_t ChunkCount(const MemPool& pool) {
  size_t n = 0;
  for (MplChunk* c = pool.chunk; c; c = c->next) ++n;
  return n;
}

class MplTest : public ::testing::Test {
 protected:
  void SetUp() override { mpl_Init(&pool_); }
  void TearDown() override { mpl_Free(&pool_); }
  MemPool pool_;
};

TEST_F(MplTest, FreshPoolHasOneChunkOf4096) {
  EXPECT_EQ(ChunkCount(pool_), 1u);
  EXPECT_EQ(ChunkSize(pool_.chunk), 4096u);
  EXPECT_EQ(mpl_Length(&pool_), 0u);
}

TEST_F(MplTest, LargeAppendReplacesTheFirstChunk) {
  std::string data(10000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  mpl_Append(&pool_, data.data(), data.size());
  EXPECT_EQ(ChunkCount(pool_), 1u);  // the first chunk was freed, not kept
  EXPECT_EQ(ChunkSize(pool_.chunk), 10100u);
  char* end = nullptr;
  char* start = mpl_Finish(&pool_, &end);
  EXPECT_EQ(start, mpl_ChunkData(pool_.chunk));
  EXPECT_EQ(std::string(start, end), data);
}

TEST_F(MplTest, GrowSizeCountsTheObjectSoFar) {
  std::string a(4000, 'a'), b(1000, 'b');
  mpl_Append(&pool_, a.data(), a.size());
  EXPECT_EQ(ChunkSize(pool_.chunk), 4096u);
  mpl_Append(&pool_, b.data(), b.size());  // 1000 + 4000 + 500 + 100
  EXPECT_EQ(ChunkSize(pool_.chunk), 5600u);
  EXPECT_EQ(ChunkCount(pool_), 1u);
  char* end;
  char* start = mpl_Finish(&pool_, &end);
  EXPECT_EQ(std::string(start, end), a + b);
}

TEST_F(MplTest, ReachingTheEndGrows) {
  std::string fill(4095, 'f');
  mpl_Append(&pool_, fill.data(), fill.size());  // leaves exactly one byte
  MplChunk* first = pool_.chunk;
  EXPECT_EQ(pool_.chunkEnd - pool_.writePos, 1);
  mpl_AppendChar(&pool_, 'g');  // 1 byte reaches the end: grows
  EXPECT_NE(pool_.chunk, first);
  EXPECT_EQ(ChunkSize(pool_.chunk), 4707u);  // 1 + 4095 + 4095 / 8 + 100
  EXPECT_EQ(ChunkCount(pool_), 1u);
}

TEST_F(MplTest, FinishedObjectsStayValidWhenANewChunkComes) {
  mpl_AppendText(&pool_, "first");
  mpl_AppendChar(&pool_, '\0');
  char* first = mpl_Finish(&pool_);
  MplChunk* firstChunk = pool_.chunk;
  std::string big(8000, 'B');
  mpl_Append(&pool_, big.data(), big.size());
  EXPECT_EQ(ChunkCount(pool_), 2u);
  EXPECT_EQ(pool_.chunk->next, firstChunk);  // put in front, not replaced
  EXPECT_EQ(ChunkSize(pool_.chunk), 8100u);
  EXPECT_STREQ(first, "first");
  char* end;
  char* second = mpl_Finish(&pool_, &end);
  EXPECT_EQ(std::string(second, end), big);
}

TEST_F(MplTest, ManySmallAppendsBuildOneObjectInOnePiece) {
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string piece(size_t(1 + i % 37), char('A' + i % 26));
    expected += piece;
    mpl_Append(&pool_, piece.data(), piece.size());
    ASSERT_EQ(mpl_Length(&pool_), expected.size());
  }
  char* end;
  char* start = mpl_Finish(&pool_, &end);
  EXPECT_EQ(std::string(start, end), expected);
  EXPECT_EQ(ChunkCount(pool_), 1u);  // the object always owned its chunk
  // The next object begins right behind.
  mpl_AppendText(&pool_, "next");
  EXPECT_EQ(pool_.objectStart, end);
}

TEST_F(MplTest, FreeLeavesAnEmptyPoolThatCanStartAgain) {
  mpl_AppendText(&pool_, "x");
  mpl_Free(&pool_);
  EXPECT_EQ(pool_.chunk, nullptr);
  mpl_AppendText(&pool_, "again");  // a freed pool grows a chunk on demand
  char* end;
  char* start = mpl_Finish(&pool_, &end);
  EXPECT_EQ(std::string(start, end), "again");
}

// Running out of memory fails the pool, never the program: the object being built is
// dropped (mpl_Finish answers null), the finished objects and the chunk stay as they were,
// and after mpl_Free the pool works again.
TEST_F(MplTest, OutOfMemoryFailsThePoolAndKeepsWhatWasFinished) {
  mpl_AppendText(&pool_, "kept");
  mpl_AppendChar(&pool_, '\0');
  char* kept = mpl_Finish(&pool_);
  mpl_AppendText(&pool_, "half");
  ut_FailAllocAfter(1);
  std::string big(5000, 'z');
  mpl_Append(&pool_, big.data(), big.size());
  ut_FailAllocAfter(0);
  EXPECT_TRUE(mpl_Failed(&pool_));
  EXPECT_EQ(ChunkSize(pool_.chunk), 4096u);  // the pool is as it was
  mpl_AppendText(&pool_, "more");            // ignored once failed
  char* end = reinterpret_cast<char*>(1);
  EXPECT_EQ(mpl_Finish(&pool_, &end), nullptr);
  EXPECT_EQ(end, nullptr);
  EXPECT_STREQ(kept, "kept");
  mpl_Free(&pool_);
  EXPECT_FALSE(mpl_Failed(&pool_));
  mpl_AppendText(&pool_, "again");
  char* start = mpl_Finish(&pool_, &end);
  EXPECT_EQ(std::string(start, end), "again");
}

TEST(MplInitTest, OutOfMemoryGivesAFailedEmptyPool) {
  MemPool pool;
  ut_FailAllocAfter(1);
  mpl_Init(&pool);
  ut_FailAllocAfter(0);
  EXPECT_TRUE(mpl_Failed(&pool));
  EXPECT_EQ(pool.chunk, nullptr);
  mpl_AppendText(&pool, "x");
  EXPECT_EQ(mpl_Finish(&pool), nullptr);
  mpl_Free(&pool);
}

}  // namespace
}  // namespace vtr
