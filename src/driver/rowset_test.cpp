// rowset_test.cpp - the ColType table, row-set allocation limits, cell setters (cutting
// texts to the cell), long cells, descriptors, the bounded copy and the chunk pool.
#include "driver/rowset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

// Checks row-set storage rules from the outside: tables of cases drive the width, integer-setter
// and bounded-copy checks, while a shared fixture supplies an empty row set that each of its tests
// fills from descriptors and reads back through cells and indicators. The fixture frees that set
// afterwards, so tests that fill it more than once free it themselves in between. Allocation
// failures are injected through ut_FailAllocAfter, a setting that outlives the call and has to be
// put back to 0 before normal work goes on. The descriptor and chunk-pool tests own their objects
// and free them at the end.
struct TypeCase {
  int32_t type;
  uint32_t declared;
  uint32_t width;
  uint32_t alignment;
};

// Declaring 9 for nearly all types shows which ones ignore the declared width. Type 17 gives 9 + 1
// = 10, type 19 gives 9 + 2 = 11 rounded up to 12, and type 20 gives 9 + 4 = 13 rounded up to 16.
// Numbers outside the table are covered too: 24 and 99 keep the declared width, while 0 and -3 get
// one byte.
TEST(ColTypeTable, WidthAndAlignmentOfEveryType) {
  const TypeCase cases[] = {
      {0, 9, 1, 1},
      {1, 9, 9, 1},
      {2, 9, 1, 1},
      {3, 9, 1, 1},
      {4, 9, 2, 2},
      {5, 9, 4, 4},
      {6, 9, 1, 1},
      {7, 9, 2, 2},
      {8, 9, 4, 4},
      {9, 9, 4, 4},
      {10, 9, 8, 8},
      {11, 9, 6, 2},
      {12, 9, 6, 2},
      {13, 9, 16, 4},
      {14, 9, 9, 1},
      {15, 9, kLongCellWidth, 8},
      {16, 9, kLongCellWidth, 8},
      {17, 9, 10, 1},
      {18, 9, 10, 1},
      {19, 9, 12, 2},
      {20, 9, 16, 4},
      {21, 9, 10, 1},
      {22, 9, 12, 2},
      {23, 9, 16, 4},
      {24, 9, 9, 1},
      {99, 7, 7, 1},
      {-3, 9, 1, 1},
      {19, 5, 8, 2},  // 5 + 2 = 7, rounded up to a multiple of 2
      {20, 5, 12, 4},
      {17, 0, 1, 1},
      {1, 0, 0, 1},
  };
  for (const TypeCase& c : cases) {
    uint32_t width = 0;
    ASSERT_TRUE(RS_CellWidth(c.type, c.declared, &width)) << c.type;
    EXPECT_EQ(width, c.width) << "type " << c.type << " declared " << c.declared;
    EXPECT_EQ(RS_TypeInfo(c.type).alignment, c.alignment) << "type " << c.type;
  }
}

TEST(ColTypeTable, LongCellLayoutIs64Bit) {
  EXPECT_EQ(kLongCellWidth, 16u);
  EXPECT_EQ(alignof(RsLongCell), 8u);
  EXPECT_EQ(kLongCellWireWidth, 8u);
}

// The extra bytes decide the outcome: 0xFFFFFFFE + 4 and 0xFFFFFFFF + 1 no longer fit 32 bits,
// while CT_CHAR adds nothing, so the largest declared width still passes.
TEST(ColTypeTable, DeclaredWidthThatOverflowsIsRefused) {
  uint32_t width = 0;
  EXPECT_FALSE(RS_CellWidth(CT_VARCHAR4, 0xFFFFFFFEu, &width));
  EXPECT_FALSE(RS_CellWidth(CT_CSTRING, 0xFFFFFFFFu, &width));
  EXPECT_TRUE(RS_CellWidth(CT_CHAR, 0xFFFFFFFFu, &width));
}

// The braces zero the name and the text pointers, so such a descriptor owns no memory and can sit
// in a plain array without RS_FreeColDescs.
ColumnDescriptor Desc(int32_t type, uint32_t width) {
  ColumnDescriptor d{};
  d.storageType = type;
  d.storageWidth = width;
  return d;
}

struct RowSetFixture : ::testing::Test {
  void TearDown() override {
    // Runs even when an ASSERT has ended the test early, so a half-filled row set is released as
    // well.
    RS_Free(&rs);
    // Without this, a failure armed by a test that stopped early would strike an allocation in a
    // later test.
    ut_FailAllocAfter(0);
  }
  RowSet rs{};
};

// The terminated column shows the extra byte: declared 30 becomes a cell of 31. All 50 allocated
// rows must read NULL although rowCount is still 0.
TEST_F(RowSetFixture, NewColumnsReadNullInEveryRow) {
  ColumnDescriptor d[] = {Desc(CT_INTEGER, 0), Desc(CT_CSTRING, 30), Desc(CT_LONGTEXT, 0)};
  ASSERT_EQ(RS_FromColDescs(d, 3, 50, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.columnCount, 3);
  EXPECT_EQ(rs.rowsAllocated, 50);
  EXPECT_EQ(rs.rowCount, 0);
  EXPECT_EQ(rs.columns[1].width, 31u);
  for (uint16_t c = 0; c < 3; ++c) {
    for (uint16_t r = 0; r < 50; ++r) {
      EXPECT_EQ(rs.columns[c].indicators[r], -1);
      EXPECT_TRUE(RS_IsNull(&rs, r, c));
    }
  }
}

TEST_F(RowSetFixture, HugeRowSetAnswers16WithoutAllocating) {
  ColumnDescriptor d = Desc(CT_CHAR, 0xFFFFFFF0u);
  // Under the sanitizer an attempt to allocate such a block aborts the test.
  // 65535 rows x a huge width overflows 32 bits and passes 256 MiB.
  EXPECT_EQ(RS_FromColDescs(&d, 1, 65535, &rs), ERR_S1001);
  EXPECT_EQ(rs.rowsAllocated, 0);
  // The refusal comes after the column array was made, so the set still owns memory and has to be
  // freed before it is filled again.
  ASSERT_NE(rs.columns, nullptr);
  EXPECT_EQ(rs.columns[0].data, nullptr) << "nothing allocated for the cells";
  RS_Free(&rs);
  // Just below and above the row-set limit with several columns.
  ColumnDescriptor two[] = {Desc(CT_CHAR, 2048), Desc(CT_CHAR, 2048)};
  // The cells alone take 2 x 2048 x 65535 = 268431360 bytes, 4096 under the limit of 268435456.
  // The refusal expected here therefore depends on counting more than the cells, such as the 2 x
  // 65535 x 2 = 262140 bytes of indicators.
  EXPECT_EQ(RS_FromColDescs(two, 2, 65535, &rs), ERR_S1001) << "2 x 128 MiB > 256 MiB";
  RS_Free(&rs);
  ColumnDescriptor one = Desc(CT_CHAR, 1024);
  EXPECT_EQ(RS_FromColDescs(&one, 1, 65535, &rs), ERR_SUCCESS);
}

TEST_F(RowSetFixture, AllocRowsRefusesMoreColumnsThanAllocated) {
  ASSERT_EQ(RS_Init(&rs, 2), ERR_SUCCESS);
  // Claims a third column while the array has room for two; RS_AllocRows has to compare the two
  // counts before it touches a column.
  rs.columnCount = 3;
  EXPECT_EQ(RS_AllocRows(&rs, 4), ERR_S1001);
  // Put back so that RS_Free in TearDown is not handed a count beyond the array.
  rs.columnCount = 0;
}

TEST_F(RowSetFixture, AllocationFailureMidwayLeavesAFreeableRowSet) {
  ColumnDescriptor d[] = {Desc(CT_INTEGER, 0), Desc(CT_CSTRING, 10), Desc(CT_DOUBLE, 0)};
  // Three columns need one column array plus a data block and an indicator block each, 1 + 3 x 2 =
  // 7 allocations. Failures at 1 to 6 must therefore surface as ERR_S1001, and success is accepted
  // only from 7 on.
  for (long n = 1; n <= 7; ++n) {
    ut_FailAllocAfter(n);
    ErrorCode rc = RS_FromColDescs(d, 3, 8, &rs);
    ut_FailAllocAfter(0);
    if (rc == ERR_SUCCESS) {
      EXPECT_GE(n, 7);
    } else {
      EXPECT_EQ(rc, ERR_S1001) << n;
    }
    RS_Free(&rs);  // no leak, no double free (sanitizer build)
  }
}

TEST_F(RowSetFixture, LongTextIntoShortCellIsCut) {
  // The declared widths are chosen so that the cells come to 10 bytes once the terminator or
  // prefix is added, except the last: 6 + 4 = 10 is rounded up to 12 for its alignment of 4.
  ColumnDescriptor d[] = {Desc(CT_CSTRING, 9),  Desc(CT_CHAR, 10),    Desc(CT_BINARY, 10),
                          Desc(CT_VARCHAR1, 9), Desc(CT_VARCHAR2, 8), Desc(CT_VARCHAR4, 6)};
  ASSERT_EQ(RS_FromColDescs(d, 6, 2, &rs), ERR_SUCCESS);
  // 300 characters exceed both the cells and the 255 that a one-byte prefix can express, so the
  // prefix has to hold the cut length.
  std::string big(300, 'x');
  big[0] = 'A';
  // Row 1 is the last row, so a write past its cell soon leaves the column's block, which has a
  // single byte beyond rows x width.
  for (uint16_t c = 0; c < 6; ++c) ASSERT_EQ(RS_SetString(&rs, 1, c, big.c_str()), ERR_SUCCESS);
  // Terminated: width 10 -> 9 characters and a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(RS_Cell(&rs, 1, 0))), big.substr(0, 9));
  // Fixed types: exactly the width, no NUL inside the cell.
  EXPECT_EQ(std::memcmp(RS_Cell(&rs, 1, 1), big.data(), 10), 0);
  EXPECT_EQ(std::memcmp(RS_Cell(&rs, 1, 2), big.data(), 10), 0);
  // Length-prefixed: the prefix says what fits after it.
  EXPECT_EQ(RS_Cell(&rs, 1, 3)[0], 9);  // width 10, 1-byte prefix
  uint16_t len2;
  std::memcpy(&len2, RS_Cell(&rs, 1, 4), 2);
  EXPECT_EQ(len2, 8);  // width 10, 2-byte prefix
  uint32_t len4;
  std::memcpy(&len4, RS_Cell(&rs, 1, 5), 4);
  EXPECT_EQ(len4, 8u);  // 6 + 4 = 10 -> 12, 4-byte prefix
  // The neighbouring row is untouched (sanitizer would also see an overrun of the block).
  for (uint16_t c = 0; c < 6; ++c) EXPECT_TRUE(RS_IsNull(&rs, 0, c));
  EXPECT_EQ(rs.columns[0].data[0], 0);
}

TEST_F(RowSetFixture, ShortTextIntoFixedCellIsZeroFilled) {
  ColumnDescriptor d = Desc(CT_CHAR, 6);
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, &rs), ERR_SUCCESS);
  // Fills the whole cell first; otherwise the zeros expected after "xy" could simply be those of a
  // fresh cell.
  ASSERT_EQ(RS_SetString(&rs, 0, 0, "abcdef"), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(&rs, 0, 0, "xy"), ERR_SUCCESS);
  EXPECT_EQ(std::memcmp(RS_Cell(&rs, 0, 0), "xy\0\0\0\0", 6), 0);
}

TEST_F(RowSetFixture, NullMarkersAndBadCoordinates) {
  ColumnDescriptor d[] = {Desc(CT_CSTRING, 5), Desc(CT_INTEGER, 0)};
  ASSERT_EQ(RS_FromColDescs(d, 2, 2, &rs), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(&rs, 0, 0, "ab"), ERR_SUCCESS);
  EXPECT_FALSE(RS_IsNull(&rs, 0, 0));
  // The marker works by its address, which is how it differs from an empty text, stored below as a
  // value.
  ASSERT_EQ(RS_SetString(&rs, 0, 0, RS_NullText), ERR_SUCCESS);
  EXPECT_TRUE(RS_IsNull(&rs, 0, 0));
  ASSERT_EQ(RS_SetString(&rs, 0, 0, ""), ERR_SUCCESS);
  EXPECT_FALSE(RS_IsNull(&rs, 0, 0)) << "an empty text is a value, not NULL";
  // A value goes in first because a new cell is already NULL and the marker would otherwise prove
  // nothing.
  ASSERT_EQ(RS_SetInt(&rs, 1, 1, 5), ERR_SUCCESS);
  ASSERT_EQ(RS_SetInt(&rs, 1, 1, RS_NULL_INT), ERR_SUCCESS);
  EXPECT_TRUE(RS_IsNull(&rs, 1, 1));
  // Rows 0 and 1 are allocated, so 2 is the first bad one. The setters go by the allocated rows:
  // rowCount is 0 throughout, yet the writes above succeed.
  EXPECT_EQ(RS_SetString(&rs, 2, 0, "x"), ERR_S1009);
  EXPECT_EQ(RS_SetString(&rs, 0, 2, "x"), ERR_S1009);
  EXPECT_EQ(RS_SetInt(&rs, 2, 1, 1), ERR_S1009);
  EXPECT_EQ(RS_SetString(&rs, 0, 1, "7"), ERR_S1009) << "no text into an integer cell";
  EXPECT_TRUE(RS_IsNull(&rs, 0, 1));
  EXPECT_EQ(RS_SetString(nullptr, 0, 0, "x"), ERR_S1009);
}

TEST_F(RowSetFixture, LongCellsOwnTheirBlocks) {
  ColumnDescriptor d[] = {Desc(CT_LONGTEXT, 0), Desc(CT_LONGBINARY, 0)};
  ASSERT_EQ(RS_FromColDescs(d, 2, 3, &rs), ERR_SUCCESS);
  std::string text(5000, 'q');
  ASSERT_EQ(RS_SetString(&rs, 0, 0, text.c_str()), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(&rs, 0, 0, "second"), ERR_SUCCESS);  // old block freed
  // The explicit length lets a zero byte lead the data, where a terminated text would end at once.
  ASSERT_EQ(RS_SetBytes(&rs, 2, 1, "\0\1\2", 3), ERR_SUCCESS);
  ASSERT_EQ(RS_SetBytes(&rs, 1, 1, "", 0), ERR_SUCCESS);
  RsLongCell cell;
  // This copies the length and the pointer, not the block. The row set still owns the block, so
  // the copy must not be freed and goes stale once the cell is set again.
  std::memcpy(&cell, RS_Cell(&rs, 0, 0), sizeof cell);
  EXPECT_EQ(cell.length, 6u);
  EXPECT_STREQ(cell.data, "second");
  std::memcpy(&cell, RS_Cell(&rs, 2, 1), sizeof cell);
  EXPECT_EQ(cell.length, 3u);
  EXPECT_EQ(std::memcmp(cell.data, "\0\1\2", 3), 0);
  std::memcpy(&cell, RS_Cell(&rs, 1, 1), sizeof cell);
  EXPECT_EQ(cell.length, 0u);
  EXPECT_FALSE(RS_IsNull(&rs, 1, 1));
  ASSERT_EQ(RS_SetNull(&rs, 2, 1), ERR_SUCCESS);  // frees the block
  // RS_Free (TearDown) frees the rest; the sanitizer build checks for leaks.
}

struct IntCase {
  int32_t type;
  int32_t value;
  // Selects RS_SetIntZeroNull instead of RS_SetInt, so type 4 with value 0 becomes NULL when true
  // and a stored 0 when false.
  bool zeroNull;
  bool expectNull;
  // Checked before expectNull: a column of another type must keep both its bytes and its
  // indicator, even for the marker -10.
  bool untouched;
};

TEST_F(RowSetFixture, SetIntAndSetIntZeroNull) {
  ColumnDescriptor d[] = {Desc(CT_SMALLINT, 0), Desc(CT_INTEGER, 0), Desc(CT_CHAR, 4)};
  const IntCase cases[] = {
      {4, 0, true, true, false},   {4, 7, true, false, false},   {4, -1, true, false, false},
      {5, 0, true, true, false},   {5, 7, true, false, false},   {5, -1, true, false, false},
      {1, 0, true, false, true},   {1, 7, true, false, true},    {1, -1, true, false, true},
      {4, 0, false, false, false}, {5, -10, false, true, false}, {1, -10, false, false, true},
  };
  for (const IntCase& c : cases) {
    RS_Free(&rs);
    ASSERT_EQ(RS_FromColDescs(d, 3, 1, &rs), ERR_SUCCESS);
    uint16_t col = c.type == 4 ? 0 : c.type == 5 ? 1 : 2;
    // Start from a known value so that "untouched" and "made NULL" can be told apart.
    if (col == 2) {
      ASSERT_EQ(RS_SetString(&rs, 0, 2, "abcd"), ERR_SUCCESS);
    } else {
      // 99 appears in no case, so reading back the case's value proves that the setter wrote it.
      ASSERT_EQ(RS_SetInt(&rs, 0, col, 99), ERR_SUCCESS);
    }
    ErrorCode rc =
        c.zeroNull ? RS_SetIntZeroNull(&rs, 0, col, c.value) : RS_SetInt(&rs, 0, col, c.value);
    EXPECT_EQ(rc, ERR_SUCCESS);
    SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
    if (c.untouched) {
      EXPECT_EQ(rs.columns[2].indicators[0], 0);
      EXPECT_EQ(std::memcmp(RS_Cell(&rs, 0, 2), "abcd", 4), 0);
    } else if (c.expectNull) {
      EXPECT_EQ(rs.columns[col].indicators[0], -1);
    } else {
      int64_t v = 0;
      ASSERT_TRUE(RS_GetInt(&rs, 0, col, &v));
      // For -1 this also shows that a 16-bit cell is widened with its sign.
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(rs.columns[col].indicators[0], 0);
    }
  }
}

TEST_F(RowSetFixture, SetIntStoresSixteenBitsInType4) {
  ColumnDescriptor d = Desc(CT_SMALLINT, 0);
  ASSERT_EQ(RS_FromColDescs(&d, 1, 2, &rs), ERR_SUCCESS);
  // Only the low 16 bits are kept, and the cut is not reported: 0x12345 is stored as 0x2345 and
  // the answer is still success.
  ASSERT_EQ(RS_SetInt(&rs, 0, 0, 0x12345), ERR_SUCCESS);
  int16_t v;
  std::memcpy(&v, RS_Cell(&rs, 0, 0), 2);
  EXPECT_EQ(v, 0x2345);
  EXPECT_TRUE(RS_IsNull(&rs, 1, 0)) << "the next cell is not written";
}

TEST(ColumnDescriptors, AllocCopyAndName) {
  // A count of 0 still yields an array, so null can only mean that memory ran out.
  ColumnDescriptor* d = RS_AllocColDescs(0);
  ASSERT_NE(d, nullptr) << "at least one";
  RS_FreeColDescs(d, 0);
  d = RS_AllocColDescs(2);
  ASSERT_NE(d, nullptr);
  std::string longName(kColumnNameSize + 50, 'N');
  RS_SetColumnName(&d[0], longName.c_str());
  EXPECT_EQ(std::strlen(d[0].name), kColumnNameSize - 1);
  // The text has to come from the ut_ allocator because RS_FreeColDescs releases it together with
  // the array.
  d[1].text2 = ut_TryStrDup("remark");
  ColumnDescriptor* copy = RS_CopyColDescs(d, 2);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy[1].text2, nullptr);
  // Separate blocks are what allow both arrays to be freed below without releasing one text twice.
  EXPECT_NE(copy[1].text2, d[1].text2);
  EXPECT_STREQ(copy[1].text2, "remark");
  RS_FreeColDescs(copy, 2);
  RS_FreeColDescs(d, 2);
}

struct CopyCase {
  uint16_t size;
  int answer;
  const char* written;  // null: nothing written
  uint16_t length;
};

TEST(StrCopyOut, SizesAroundTheLength) {
  const char* text = "abc";
  const CopyCase cases[] = {
      {0, -1, nullptr, 0xEEEE}, {1, -1, "", 0},   {3, -1, "ab", 2},
      {4, 0, "abc", 3},         {5, 0, "abc", 3},
  };
  for (const CopyCase& c : cases) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // An unlikely starting value, so that size 0 can be seen to leave the length alone while size
    // 1 sets it to 0.
    uint16_t length = 0xEEEE;
    EXPECT_EQ(ut_StrCopyOut(text, buffer, c.size, &length), c.answer) << c.size;
    if (c.written) {
      EXPECT_STREQ(buffer, c.written) << c.size;
      // With size 3 the call writes "ab" and a NUL, so buffer[3] keeps its filler. With size 5 the
      // spare byte after "abc" and its NUL stays as it was too, as the rest is not padded.
      EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#') << "nothing past the NUL";
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
    EXPECT_EQ(length, c.length) << c.size;
  }
  char buffer[4] = "zz";
  EXPECT_EQ(ut_StrCopyOut(nullptr, buffer, 4, nullptr), -1);
  EXPECT_STREQ(buffer, "zz");
  EXPECT_EQ(ut_StrCopyOut(text, nullptr, 4, nullptr), -1);
  EXPECT_EQ(ut_StrCopyOut(text, buffer, 4, nullptr), 0) << "length output may be null";
}

TEST(ChunkPool, CollectsPiecesInOrderAcrossChunks) {
  BlkPool pool;
  blk_Init(&pool);
  std::string expected;
  // The pieces add up to 790 digits and 5334 letters, 6124 bytes, which is more than one chunk of
  // 4096. Since blk_Finish is not called, they form a single object that has to grow on the way.
  for (int i = 0; i < 300; ++i) {
    std::string piece = std::to_string(i) + std::string(i % 37, static_cast<char>('a' + i % 26));
    void* at = blk_Alloc(&pool, piece.size());
    ASSERT_NE(at, nullptr);
    // Filled at once because the next blk_Alloc may move the object and leave this pointer stale.
    std::memcpy(at, piece.data(), piece.size());
    expected += piece;
  }
  ASSERT_EQ(blk_Length(&pool), expected.size());
  std::string out(expected.size(), '\0');
  blk_CopyOut(out.data(), &pool, out.size());
  EXPECT_EQ(out, expected);
  blk_Free(&pool);
}

TEST(ChunkPool, FinishedObjectsStayBehindAGrow) {
  BlkPool pool;
  blk_Init(&pool);
  void* first = blk_Alloc(&pool, 100);
  ASSERT_NE(first, nullptr);
  std::memset(first, 'F', 100);
  // Ending the first object fixes its address; only the object still being built moves when the
  // pool grows.
  EXPECT_EQ(blk_Finish(&pool), first);
  void* second = blk_Alloc(&pool, 10);
  std::memset(second, 'S', 10);
  // The 10 bytes and these 8192 belong to one object, which no longer fits the chunk. From here on
  // second must not be used, and big points just after the moved S bytes.
  void* big = blk_Alloc(&pool, 2 * kBlkChunkSize);  // the second object moves
  ASSERT_NE(big, nullptr);
  std::memset(big, 'B', 2 * kBlkChunkSize);
  EXPECT_EQ(std::memcmp(first, std::string(100, 'F').data(), 100), 0) << "first stays valid";
  // The moved bytes count once: 100 + 10 + 8192 = 8302, without the copy left in the older chunk.
  ASSERT_EQ(blk_Length(&pool), 110 + 2 * kBlkChunkSize);
  std::string out(blk_Length(&pool), '\0');
  blk_CopyOut(out.data(), &pool, out.size());
  EXPECT_EQ(out,
            std::string(100, 'F') + std::string(10, 'S') + std::string(2 * kBlkChunkSize, 'B'));
  std::string part(50, '\0');
  blk_CopyOut(part.data(), &pool, 50);  // bounded by the length asked
  EXPECT_EQ(part, std::string(50, 'F'));
  blk_Free(&pool);
}

TEST(ChunkPool, AllocationFailureAnswersNull) {
  BlkPool pool;
  blk_Init(&pool);
  ut_FailAllocAfter(1);
  EXPECT_EQ(blk_Alloc(&pool, 10), nullptr);
  ut_FailAllocAfter(0);
  // The failed call must leave the pool usable, so the same request succeeds once allocation works
  // again.
  EXPECT_NE(blk_Alloc(&pool, 10), nullptr);
  blk_Free(&pool);
}

}  // namespace
}  // namespace vtr
