// fetchblock.h - fetch blocks, the results of a block fetch (prefix FB_).
//
// A FetchBlock (driver/rowset.h) holds one 16-bit row status per row (0 success, 1 deleted,
// 2 updated, 3 no row, 4 added, 5 error), a heap RowSet and the row count. A block comes
// from FB_Create (or a zeroed record) and goes with FB_Free; everything in it is allocated
// with the non-exiting allocator, so these routines report running out of memory as 16
// and never end the program.
//
// Invariants: a block's statuses hold rowCount entries; rows is null or a heap RowSet owned
// by the block; a cleared block is all zero. Row counts are 1 to FB_MAX_ROWS (65535, the
// row counts of a RowSet are 16-bit).
#pragma once
#include <cstdint>

#include "driver/rowset.h"
#include "driver/sqlstate.h"

namespace vtr {

inline constexpr int32_t FB_MAX_ROWS = 65535;
inline constexpr int16_t FB_STATUS_NOROW = 3;

// A new block sized for n rows (FB_Reset); 15 for a null out or n outside 1..FB_MAX_ROWS,
// 16 when memory runs out (*out is then null).
ErrorCode FB_Create(FetchBlock** out, int32_t n);
// Clears the block, then n statuses preset to 3 (no row), an empty RowSet, count n.
// 15 for a null block or n outside 1..FB_MAX_ROWS, 16 when memory runs out (the block is
// then cleared).
ErrorCode FB_Reset(FetchBlock* block, int32_t n);
// Frees the RowSet (contents and record) and the statuses; the block becomes all zero.
// Null is ignored.
void FB_Clear(FetchBlock* block);
// Clears and frees *block and nulls the pointer. Null or a null *block is ignored.
void FB_Free(FetchBlock** block);

}  // namespace vtr
