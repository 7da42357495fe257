// fetchblock.cpp - fetch blocks (see fetchblock.h).
#include "wire/fetchblock.h"

#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// A block's statuses hold its rowCount entries, at most FB_MAX_ROWS.
bool Sound(const FetchBlock* block) {
  // Null statuses pass only with a count of 0, so an all-zero block counts as sound.
  return (block->rowCount == 0 || block->statuses != nullptr) &&
         block->rowCount <= static_cast<uint32_t>(FB_MAX_ROWS);
}

}  // namespace

ErrorCode FB_Create(FetchBlock** out, int32_t n) {
  if (!out) return ERR_S1000;
  *out = nullptr;
  if (n <= 0 || n > FB_MAX_ROWS) return ERR_S1000;
  auto* block = static_cast<FetchBlock*>(ut_TryCalloc(1, sizeof(FetchBlock)));
  if (!block) return ERR_S1001;
  // The record is still all zero here, so the clearing inside FB_Reset finds nothing to release.
  ErrorCode rc = FB_Reset(block, n);
  if (rc != ERR_SUCCESS) {
    FB_Free(&block);
    return rc;
  }
  *out = block;
  return ERR_SUCCESS;
}

ErrorCode FB_Reset(FetchBlock* block, int32_t n) {
  if (!block) return ERR_S1000;
  VTR_DCHECK_OR(Sound(block), "a block's statuses hold its rowCount entries", (void)0);
  // Clearing comes before the range check, so a refused n still empties the block: its old rows
  // are gone even when 15 is returned.
  FB_Clear(block);
  if (n <= 0 || n > FB_MAX_ROWS) return ERR_S1000;
  auto* statuses = static_cast<int16_t*>(ut_TryCalloc(static_cast<size_t>(n), sizeof(int16_t)));
  RowSet* rows = RS_New();
  if (!statuses || !rows) {
    // Either allocation may have succeeded alone, so both are released; a fresh RowSet has no
    // columns yet, and freeing its record is enough.
    ut_Free(statuses);
    ut_Free(rows);
    return ERR_S1001;
  }
  // The zeros from the allocator would read as status 0, success, for rows nobody has fetched.
  for (int32_t i = 0; i < n; ++i) statuses[i] = FB_STATUS_NOROW;
  block->statuses = statuses;
  block->rows = rows;
  block->rowCount = static_cast<uint32_t>(n);
  return ERR_SUCCESS;
}

void FB_Clear(FetchBlock* block) {
  if (!block) return;
  VTR_DCHECK_OR(Sound(block), "a block's statuses hold its rowCount entries", (void)0);
  RS_Destroy(block->rows);
  ut_Free(block->statuses);
  *block = FetchBlock{};
}

void FB_Free(FetchBlock** block) {
  if (!block || !*block) return;
  FB_Clear(*block);
  ut_Free(*block);
  *block = nullptr;
}

}  // namespace vtr
