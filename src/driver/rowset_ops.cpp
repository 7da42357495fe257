// rowset_ops.cpp - operations on whole row sets: deep copy, appending rows, merging columns,
// room for rows, inserting a NULL row and comparing rows (see rowset.h). Every routine
// leaves its arguments consistent for RS_Free on every path.
#include <cstring>

#include "driver/rowset.h"
#include "util/alloc.h"

namespace vtr {
namespace {

size_t CellOffset(const RowSetColumn& col, uint16_t row) {
  return static_cast<size_t>(row) * col.width;
}

RsLongCell LongAt(const RowSetColumn& col, uint16_t row) {
  RsLongCell cell;
  std::memcpy(&cell, col.data + CellOffset(col, row), sizeof cell);
  return cell;
}

// A copy of a long cell's block (length + 1 bytes for a text); false on no memory.
bool DupLong(int32_t type, RsLongCell* cell) {
  if (cell->data == nullptr) return true;
  size_t bytes = cell->length + (type == CT_LONGTEXT ? 1 : 0);
  if (bytes == 0) {
    cell->data = nullptr;
    return true;
  }
  char* copy = static_cast<char*>(ut_TryCalloc(bytes, 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, cell->data, bytes);
  cell->data = copy;
  return true;
}

bool SameLayout(const RowSet* a, const RowSet* b) {
  if (a->columnCount != b->columnCount) return false;
  for (uint16_t c = 0; c < a->columnCount; ++c) {
    if (a->columns[c].type != b->columns[c].type || a->columns[c].width != b->columns[c].width) {
      return false;
    }
  }
  return true;
}

// A column of the same kind and width with storage for rows rows; the first `keep` rows of
// from are moved in (long-cell blocks included); from's storage is left untouched.
ErrorCode Regrow(const RowSetColumn& from, uint16_t keep, uint16_t rows, RowSetColumn* out) {
  *out = RowSetColumn{from.type, from.width, nullptr, nullptr};
  ErrorCode rc = RS_AllocColumn(out, rows);
  if (rc != ERR_SUCCESS) return rc;
  if (keep > 0 && from.data != nullptr) {
    std::memcpy(out->data, from.data, CellOffset(from, keep));
    std::memcpy(out->indicators, from.indicators, keep * sizeof(int16_t));
  }
  return ERR_SUCCESS;
}

// Every column of rs regrown as by Regrow, in a new array (*out); on failure nothing is
// left allocated and rs is untouched.
ErrorCode RegrowAll(const RowSet& rs, uint16_t keep, uint16_t rows, RowSetColumn** out) {
  *out = nullptr;
  auto* grown = static_cast<RowSetColumn*>(ut_TryCalloc(rs.columnCount, sizeof(RowSetColumn)));
  if (grown == nullptr) return ERR_S1001;
  for (uint16_t c = 0; c < rs.columnCount; ++c) {
    ErrorCode rc = Regrow(rs.columns[c], keep, rows, &grown[c]);
    if (rc != ERR_SUCCESS) {
      for (uint16_t k = 0; k < c; ++k) {
        ut_Free(grown[k].data);
        ut_Free(grown[k].indicators);
      }
      ut_Free(grown);
      return rc;
    }
  }
  *out = grown;
  return ERR_SUCCESS;
}

// Frees the long blocks of rows first.. of a long column (blocks nobody else holds).
void FreeLongRows(RowSetColumn* col, uint16_t first, uint16_t end) {
  if (!RS_IsLongType(col->type) || col->data == nullptr) return;
  for (uint16_t r = first; r < end; ++r) {
    RsLongCell cell = LongAt(*col, r);
    ut_Free(cell.data);
    std::memset(col->data + CellOffset(*col, r), 0, sizeof cell);
  }
}

}  // namespace

ErrorCode RS_Copy(RowSet** copy, const RowSet* rowSet) {
  if (copy == nullptr || rowSet == nullptr) return ERR_S1009;
  *copy = nullptr;
  RowSet* out = RS_New();
  if (out == nullptr) return ERR_S1001;
  ErrorCode rc = RS_Init(out, rowSet->columnCount);
  if (rc != ERR_SUCCESS) {
    RS_Destroy(out);
    return rc;
  }
  out->columnCount = rowSet->columnCount;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    out->columns[c].type = rowSet->columns[c].type;
    out->columns[c].width = rowSet->columns[c].width;
  }
  rc = RS_AllocRows(out, rowSet->rowsAllocated);
  if (rc != ERR_SUCCESS) {
    RS_Destroy(out);
    return rc;
  }
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    const RowSetColumn& from = rowSet->columns[c];
    RowSetColumn* to = &out->columns[c];
    if (from.data == nullptr || from.indicators == nullptr || rowSet->rowsAllocated == 0) continue;
    std::memcpy(to->data, from.data, CellOffset(from, rowSet->rowsAllocated));
    std::memcpy(to->indicators, from.indicators, rowSet->rowsAllocated * sizeof(int16_t));
    if (!RS_IsLongType(from.type) || from.width < sizeof(RsLongCell)) continue;
    for (uint16_t r = 0; r < rowSet->rowsAllocated; ++r) {
      RsLongCell cell = LongAt(from, r);
      bool ok = DupLong(from.type, &cell);
      if (!ok) cell.data = nullptr;
      std::memcpy(to->data + CellOffset(*to, r), &cell, sizeof cell);
      if (!ok) {
        // Cells after this one still hold the source's pointers: clear them before freeing.
        for (uint16_t k = static_cast<uint16_t>(r + 1); k < rowSet->rowsAllocated; ++k) {
          std::memset(to->data + CellOffset(*to, k), 0, sizeof(RsLongCell));
        }
        for (uint16_t k = static_cast<uint16_t>(c + 1); k < rowSet->columnCount; ++k) {
          if (RS_IsLongType(out->columns[k].type) && out->columns[k].data) {
            std::memset(out->columns[k].data, 0, CellOffset(out->columns[k], rowSet->rowsAllocated));
          }
        }
        RS_Destroy(out);
        return ERR_S1001;
      }
    }
  }
  out->rowCount = rowSet->rowCount;
  *copy = out;
  return ERR_SUCCESS;
}

ErrorCode RS_AppendRows(RowSet* target, RowSet* source) {
  if (target == nullptr || source == nullptr) return ERR_S1009;
  if (source->rowCount == 0) return ERR_SUCCESS;
  if (target->columnCount == 0 && target->rowCount == 0) {
    // An empty target takes the source as it is.
    RS_Free(target);
    *target = *source;
    *source = RowSet{};
    return ERR_SUCCESS;
  }
  if (!SameLayout(target, source)) return ERR_S1000;
  uint32_t total = uint32_t{target->rowCount} + source->rowCount;
  if (total > UINT16_MAX) return ERR_S1000;
  uint16_t rows = static_cast<uint16_t>(total);
  // Build every grown column first, so a failure changes nothing.
  RowSetColumn* grown = nullptr;
  if (ErrorCode rc = RegrowAll(*target, target->rowCount, rows, &grown); rc != ERR_SUCCESS)
    return rc;
  for (uint16_t c = 0; c < target->columnCount; ++c) {
    RowSetColumn* to = &grown[c];
    RowSetColumn* from = &source->columns[c];
    std::memcpy(to->data + CellOffset(*to, target->rowCount), from->data,
                CellOffset(*from, source->rowCount));
    std::memcpy(to->indicators + target->rowCount, from->indicators,
                source->rowCount * sizeof(int16_t));
    // The blocks now belong to target: clear them in source.
    if (RS_IsLongType(from->type)) std::memset(from->data, 0, CellOffset(*from, source->rowCount));
    // Target's long blocks moved into the grown column: clear the old cells, then free.
    RowSetColumn* old = &target->columns[c];
    if (RS_IsLongType(old->type) && old->data) {
      std::memset(old->data, 0, CellOffset(*old, target->rowsAllocated));
    }
    RS_FreeColumn(old, target->rowsAllocated);
    *old = *to;
  }
  ut_Free(grown);
  target->rowsAllocated = rows;
  target->rowCount = rows;
  // Source keeps its (now pointer-free) storage until it is freed; it holds no rows.
  source->rowCount = 0;
  return ERR_SUCCESS;
}

ErrorCode RS_MergeColumns(RowSet* first, RowSet* second) {
  if (first == nullptr || second == nullptr) return ERR_S1009;
  if (first->columns == nullptr || second->columns == nullptr || first->columnCount == 0 ||
      second->columnCount == 0 || first->rowCount != second->rowCount) {
    return ERR_S1000;
  }
  uint32_t count = uint32_t{first->columnCount} + second->columnCount;
  if (count > UINT16_MAX) return ERR_S1000;
  auto* columns = static_cast<RowSetColumn*>(ut_TryCalloc(count, sizeof(RowSetColumn)));
  if (columns == nullptr) return ERR_S1001;
  // The merged set keeps the smaller allocation; long blocks of the rows beyond it (no row
  // data) are freed first, so freeing the merged set never reads past a column.
  uint16_t rows = first->rowsAllocated < second->rowsAllocated ? first->rowsAllocated
                                                               : second->rowsAllocated;
  for (uint16_t c = 0; c < second->columnCount; ++c) {
    FreeLongRows(&second->columns[c], rows, second->rowsAllocated);
    columns[c] = second->columns[c];
  }
  for (uint16_t c = 0; c < first->columnCount; ++c) {
    FreeLongRows(&first->columns[c], rows, first->rowsAllocated);
    columns[second->columnCount + c] = first->columns[c];
  }
  ut_Free(first->columns);
  first->columns = columns;
  first->columnsAllocated = static_cast<uint16_t>(count);
  first->columnCount = static_cast<uint16_t>(count);
  first->rowsAllocated = rows;
  ut_Free(second->columns);
  *second = RowSet{};
  return ERR_SUCCESS;
}

ErrorCode RS_Reserve(RowSet* rowSet, uint16_t rows) {
  if (rowSet == nullptr) return ERR_S1009;
  if (rowSet->columnCount == 0 || rowSet->columns == nullptr) return ERR_S1000;
  if (rowSet->rowsAllocated >= rows) return ERR_SUCCESS;
  RowSetColumn* grown = nullptr;
  if (ErrorCode rc = RegrowAll(*rowSet, rowSet->rowsAllocated, rows, &grown); rc != ERR_SUCCESS)
    return rc;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    // The cells (long pointers included) moved: free only the old storage.
    ut_Free(rowSet->columns[c].data);
    ut_Free(rowSet->columns[c].indicators);
    rowSet->columns[c] = grown[c];
  }
  ut_Free(grown);
  rowSet->rowsAllocated = rows;
  return ERR_SUCCESS;
}

ErrorCode RS_InsertNullRow(RowSet* rowSet, uint16_t position) {
  if (rowSet == nullptr) return ERR_S1009;
  if (rowSet->columnCount == 0 || rowSet->rowCount >= rowSet->rowsAllocated ||
      position > rowSet->rowCount) {
    return ERR_S1000;
  }
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    RowSetColumn* col = &rowSet->columns[c];
    if (col->data == nullptr || col->indicators == nullptr) return ERR_S1000;
  }
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    RowSetColumn* col = &rowSet->columns[c];
    uint16_t moving = static_cast<uint16_t>(rowSet->rowCount - position);
    // The free row at rowCount holds no block of its own (a long cell there is freed first).
    FreeLongRows(col, rowSet->rowCount, static_cast<uint16_t>(rowSet->rowCount + 1));
    std::memmove(col->data + CellOffset(*col, position + 1), col->data + CellOffset(*col, position),
                 CellOffset(*col, moving));
    std::memmove(col->indicators + position + 1, col->indicators + position,
                 moving * sizeof(int16_t));
    std::memset(col->data + CellOffset(*col, position), 0, col->width);
    col->indicators[position] = -1;
  }
  ++rowSet->rowCount;
  return ERR_SUCCESS;
}

ErrorCode RS_RowsEqual(const RowSet* a, uint16_t rowA, const RowSet* b, uint16_t rowB,
                       int* equal) {
  if (a == nullptr || b == nullptr || equal == nullptr) return ERR_S1009;
  *equal = 0;
  if (rowA >= a->rowCount || rowB >= b->rowCount || !SameLayout(a, b)) return ERR_S1000;
  for (uint16_t c = 0; c < a->columnCount; ++c) {
    const RowSetColumn& ca = a->columns[c];
    const RowSetColumn& cb = b->columns[c];
    if (!ca.data || !cb.data || !ca.indicators || !cb.indicators) return ERR_S1000;
    bool nullA = ca.indicators[rowA] != 0, nullB = cb.indicators[rowB] != 0;
    if (nullA || nullB) {
      if (nullA != nullB) return ERR_SUCCESS;
      continue;
    }
    const uint8_t* x = ca.data + CellOffset(ca, rowA);
    const uint8_t* y = cb.data + CellOffset(cb, rowB);
    if (RS_IsLongType(ca.type)) {
      RsLongCell lx = LongAt(ca, rowA), ly = LongAt(cb, rowB);
      if (lx.length != ly.length) return ERR_SUCCESS;
      if (lx.length > 0 && (!lx.data || !ly.data || std::memcmp(lx.data, ly.data, lx.length))) {
        return ERR_SUCCESS;
      }
    } else if (ca.type == CT_CSTRING) {
      size_t n = strnlen(reinterpret_cast<const char*>(x), ca.width);
      if (n != strnlen(reinterpret_cast<const char*>(y), cb.width) || std::memcmp(x, y, n)) {
        return ERR_SUCCESS;
      }
    } else if (uint32_t prefix = RS_PrefixBytes(ca.type); prefix != 0) {
      uint32_t n = RS_ReadPrefix(x, prefix);
      if (n != RS_ReadPrefix(y, prefix) || n > ca.width - prefix ||
          std::memcmp(x + prefix, y + prefix, n)) {
        return ERR_SUCCESS;
      }
    } else if (std::memcmp(x, y, ca.width) != 0) {
      return ERR_SUCCESS;
    }
  }
  *equal = 1;
  return ERR_SUCCESS;
}

}  // namespace vtr
