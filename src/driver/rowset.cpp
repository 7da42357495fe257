// rowset.cpp - row sets, column descriptions, cell types, cell setters, the bounded copy and
// the chunk pool (prefixes RS_, blk_, ut_StrCopyOut). Sizes are computed in size_t with
// overflow checks; a row set above kRowSetMaxBytes answers 16 before anything is allocated.
#include "driver/rowset.h"

#include <cstring>

#include "util/alloc.h"
#include "util/check.h"

namespace vtr {

// Builds row sets whose columns each own one block of fixed-width cells and a parallel array of
// 16-bit indicators, -1 for NULL and 0 for a value. Column descriptors give the type and width,
// the row allocator sizes and zeroes the blocks, and the setters and getters find a cell by row
// times width after a shared bounds check. Cells of the two long types hold a pointer to a heap
// block of their own, so freeing or overwriting them goes through the functions here. The bounded
// string copy and the chunk pool stand apart from row sets; the pool collects bytes piece by piece
// and copies them out in order.
const char RS_NullText[] = "";

namespace {

// Each entry gives the fixed cell width, the bytes added to a declared width, and the alignment,
// indexed by type code. A width of 0 means that the column's declared width decides. The order
// must match the type codes, since lookup is by position.
constexpr ColTypeInfo kColTypes[kColTypeMax + 1] = {
    /*  0 */ {1, 0, 1},
    /*  1 */ {0, 0, 1},
    /*  2 */ {1, 0, 1},
    /*  3 */ {1, 0, 1},
    /*  4 */ {2, 0, 2},
    /*  5 */ {4, 0, 4},
    /*  6 */ {1, 0, 1},
    /*  7 */ {2, 0, 2},
    /*  8 */ {4, 0, 4},
    /*  9 */ {4, 0, 4},
    /* 10 */ {8, 0, 8},
    /* 11 */ {6, 0, 2},
    /* 12 */ {6, 0, 2},
    /* 13 */ {16, 0, 4},
    /* 14 */ {0, 0, 1},
    /* 15 */ {kLongCellWidth, 0, alignof(RsLongCell)},
    /* 16 */ {kLongCellWidth, 0, alignof(RsLongCell)},
    /* 17 */ {0, 1, 1},
    /* 18 */ {0, 1, 1},
    /* 19 */ {0, 2, 2},
    /* 20 */ {0, 4, 4},
    /* 21 */ {0, 1, 1},
    /* 22 */ {0, 2, 2},
    /* 23 */ {0, 4, 4},
};

// Bytes of one column of rows cells: rows x width + 1 data bytes and rows indicators.
bool ColumnBytes(uint32_t width, uint16_t rows, size_t* bytes) {
  // A 16-bit row count times a 32-bit width fits in 64 bits, so the product cannot wrap. The extra
  // byte keeps the request above zero even for width 0. For 100 rows of width 8 this is 801 data
  // bytes, and 1001 with the indicators.
  uint64_t data = static_cast<uint64_t>(rows) * width + 1;
  uint64_t total = data + static_cast<uint64_t>(rows) * sizeof(int16_t);
  if (total > kRowSetMaxBytes) return false;
  *bytes = static_cast<size_t>(data);
  return true;
}

// Common gate of the cell functions: it yields null for a missing row set, an index out of range
// or a column without storage, so callers need only one test before touching data.
RowSetColumn* ColumnOf(const RowSet* rowSet, uint16_t row, uint16_t column) {
  if (!rowSet || column >= rowSet->columnCount || row >= rowSet->rowsAllocated) return nullptr;
  VTR_DCHECK_OR(rowSet->columnCount <= rowSet->columnsAllocated && rowSet->columns,
                "a row set's columns in use have their entries", return nullptr);
  RowSetColumn* col = &rowSet->columns[column];
  if (!col->data || !col->indicators) return nullptr;
  return col;
}

}  // namespace

// A negative code falls back to entry 0; a code above the table gets a cell of exactly the
// declared width with no alignment.
ColTypeInfo RS_TypeInfo(int32_t type) {
  if (type < 0) return kColTypes[0];
  if (type > kColTypeMax) return {0, 0, 1};
  return kColTypes[type];
}

bool RS_CellWidth(int32_t type, uint32_t declared, uint32_t* width) {
  ColTypeInfo info = RS_TypeInfo(type);
  uint64_t w = info.width ? info.width : static_cast<uint64_t>(declared) + info.extra;
  uint64_t a = info.alignment ? info.alignment : 1;
  // Rounds up to the alignment so that every row's cell starts aligned within the block. Entry 22
  // with a declared width of 5 gives 5 + 2 = 7, rounded to 8.
  w = (w + a - 1) / a * a;
  if (w > UINT32_MAX) return false;
  if (width) *width = static_cast<uint32_t>(w);
  return true;
}

bool RS_IsLongType(int32_t type) {
  return type == CT_LONGTEXT || type == CT_LONGBINARY;
}

uint32_t RS_PrefixBytes(int32_t type) {
  switch (type) {
    case CT_VARCHAR1:
    case CT_VARBIN1:
      return 1;
    case CT_VARCHAR2:
    case CT_VARBIN2:
      return 2;
    case CT_VARCHAR4:
    case CT_VARBIN4:
      return 4;
    default:
      return 0;
  }
}

// Expects 1, 2 or 4 from RS_PrefixBytes. Anything other than 1 or 2 reads four bytes, so a result
// of 0 for an unprefixed type must not be passed on. The count is in the machine's own byte order,
// as RS_SetBytes writes it.
uint32_t RS_ReadPrefix(const uint8_t* cell, uint32_t bytes) {
  if (bytes == 1) return cell[0];
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, cell, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, cell, 4);
  return v;
}

// Overwrites the structure without freeing what it held, so a row set in use needs RS_Free first.
ErrorCode RS_Init(RowSet* rowSet, uint16_t columns) {
  if (!rowSet) return ERR_S1009;
  *rowSet = RowSet{};
  if (columns) {
    // Zeroed entries have null data and indicators, which lets RS_Free walk columns that never got
    // storage.
    rowSet->columns = static_cast<RowSetColumn*>(ut_TryCalloc(columns, sizeof(RowSetColumn)));
    if (!rowSet->columns) return ERR_S1001;
  }
  rowSet->columnsAllocated = columns;
  return ERR_SUCCESS;
}

// Replaces the column's pointers without freeing them; RS_AllocRows releases the old blocks
// beforehand. On failure the column is left as it was.
ErrorCode RS_AllocColumn(RowSetColumn* column, uint16_t rows) {
  if (!column) return ERR_S1009;
  size_t bytes = 0;
  if (!ColumnBytes(column->width, rows, &bytes)) return ERR_S1001;
  auto* data = static_cast<uint8_t*>(ut_TryCalloc(bytes, 1));
  auto* indicators = static_cast<int16_t*>(ut_TryCalloc(rows ? rows : 1, sizeof(int16_t)));
  if (!data || !indicators) {
    ut_Free(data);
    ut_Free(indicators);
    return ERR_S1001;
  }
  // Every cell starts as NULL until a setter stores a value.
  for (uint16_t r = 0; r < rows; ++r) indicators[r] = -1;
  column->data = data;
  column->indicators = indicators;
  return ERR_SUCCESS;
}

// Gives every column in use fresh storage for the new row count; old cell contents are dropped,
// not carried over. A failure in the sizing pass leaves the row set unchanged, while one during
// allocation has already discarded old data.
ErrorCode RS_AllocRows(RowSet* rowSet, uint16_t rows) {
  if (!rowSet) return ERR_S1009;
  if (rowSet->columnCount > rowSet->columnsAllocated) return ERR_S1001;
  if (rows == 0) {
    rowSet->rowsAllocated = 0;
    return ERR_SUCCESS;
  }
  // The whole row set is sized before anything is allocated.
  uint64_t total = 0;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    size_t bytes = 0;
    if (!ColumnBytes(rowSet->columns[c].width, rows, &bytes)) return ERR_S1001;
    total += bytes + static_cast<uint64_t>(rows) * sizeof(int16_t);
    if (total > kRowSetMaxBytes) return ERR_S1001;
  }
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    RowSetColumn* col = &rowSet->columns[c];
    // The old row count is still in rowsAllocated here, and it must be, because it tells how many
    // long cells own blocks to release.
    if (col->data || col->indicators) RS_FreeColumn(col, rowSet->rowsAllocated);
    ErrorCode rc = RS_AllocColumn(col, rows);
    if (rc != ERR_SUCCESS) {
      // Keep the row set consistent for RS_Free: columns allocated so far have rows rows.
      for (uint16_t k = c; k < rowSet->columnCount; ++k) {
        // Columns before c have the new row count and those after it the old one, but a single
        // rowsAllocated describes them all. Emptying the rest removes the mismatch: if column 1 of
        // 3 fails, column 0 keeps its new rows and columns 1 and 2 have no storage.
        RS_FreeColumn(&rowSet->columns[k], rowSet->rowsAllocated);
      }
      rowSet->rowsAllocated = rows;
      return rc;
    }
  }
  rowSet->rowsAllocated = rows;
  return ERR_SUCCESS;
}

// The row count must be the one the column was allocated with: a smaller one leaks long cells, a
// larger one reads past the block. Cleared pointers make a repeated call skip the cells.
void RS_FreeColumn(RowSetColumn* column, uint16_t rows) {
  if (!column) return;
  if (RS_IsLongType(column->type) && column->data && column->width >= sizeof(RsLongCell)) {
    for (uint16_t r = 0; r < rows; ++r) {
      RsLongCell cell;
      std::memcpy(&cell, column->data + static_cast<size_t>(r) * column->width, sizeof cell);
      ut_Free(cell.data);
    }
  }
  ut_Free(column->data);
  ut_Free(column->indicators);
  column->data = nullptr;
  column->indicators = nullptr;
}

void RS_Free(RowSet* rowSet) {
  if (!rowSet) return;
  if (rowSet->columns) {
    // Walks the allocated entries rather than columnCount, which RS_FromColDescs sets only after
    // all widths are computed.
    for (uint16_t c = 0; c < rowSet->columnsAllocated; ++c) {
      RS_FreeColumn(&rowSet->columns[c], rowSet->rowsAllocated);
    }
  }
  ut_Free(rowSet->columns);
  *rowSet = RowSet{};
}

RowSet* RS_New() {
  return static_cast<RowSet*>(ut_TryCalloc(1, sizeof(RowSet)));
}

// Only for a row set from RS_New, since it frees the structure itself; one embedded elsewhere or
// on the stack takes RS_Free.
void RS_Destroy(RowSet* rowSet) {
  if (!rowSet) return;
  RS_Free(rowSet);
  ut_Free(rowSet);
}

// Any earlier contents of the row set must be freed first, because RS_Init overwrites them.
ErrorCode RS_FromColDescs(const ColumnDescriptor* descriptors, uint16_t count, uint16_t rows,
                          RowSet* rowSet) {
  if (!rowSet || (count && !descriptors)) return ERR_S1009;
  ErrorCode rc = RS_Init(rowSet, count);
  if (rc != ERR_SUCCESS) return rc;
  for (uint16_t c = 0; c < count; ++c) {
    RowSetColumn* col = &rowSet->columns[c];
    col->type = descriptors[c].storageType;
    if (!RS_CellWidth(col->type, descriptors[c].storageWidth, &col->width)) {
      RS_Free(rowSet);
      return ERR_S1001;
    }
  }
  rowSet->columnCount = count;
  // If this fails, the column array stays allocated, and the caller still has to call RS_Free.
  return RS_AllocRows(rowSet, rows);
}

ColumnDescriptor* RS_AllocColDescs(uint16_t count) {
  // Asking for at least one entry makes null mean only that memory ran out, even for a count of 0.
  return static_cast<ColumnDescriptor*>(ut_TryCalloc(count ? count : 1, sizeof(ColumnDescriptor)));
}

void RS_FreeColDescs(ColumnDescriptor* descriptors, uint16_t count) {
  if (!descriptors) return;
  for (uint16_t i = 0; i < count; ++i) {
    ut_Free(descriptors[i].text1);
    ut_Free(descriptors[i].text2);
    ut_Free(descriptors[i].text3);
    ut_Free(descriptors[i].text4);
  }
  ut_Free(descriptors);
}

ColumnDescriptor* RS_CopyColDescs(const ColumnDescriptor* descriptors, uint16_t count) {
  ColumnDescriptor* copy = RS_AllocColDescs(count);
  if (!copy) return nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    copy[i] = descriptors[i];
    // The plain copy above brought over the source's text pointers. Clearing them first keeps the
    // cleanup below from freeing strings that belong to the source.
    copy[i].text1 = copy[i].text2 = copy[i].text3 = copy[i].text4 = nullptr;
    char* const* from[] = {&descriptors[i].text1, &descriptors[i].text2, &descriptors[i].text3,
                           &descriptors[i].text4};
    char** to[] = {&copy[i].text1, &copy[i].text2, &copy[i].text3, &copy[i].text4};
    for (int t = 0; t < 4; ++t) {
      if (!*from[t]) continue;
      *to[t] = ut_TryStrDup(*from[t]);
      if (!*to[t]) {
        // i + 1 includes the current entry, which may already own some of its four texts.
        RS_FreeColDescs(copy, static_cast<uint16_t>(i + 1));
        return nullptr;
      }
    }
  }
  return copy;
}

void RS_SetColumnName(ColumnDescriptor* descriptor, const char* name) {
  if (!descriptor) return;
  if (!name) name = "";
  // Longer names are cut to leave room for the terminator; the cut is by bytes.
  size_t n = strnlen(name, kColumnNameSize - 1);
  std::memcpy(descriptor->name, name, n);
  descriptor->name[n] = '\0';
}

// RS_FromColDescs reads only the storage type and storage width from these; the other values do
// not affect cell layout.
void RS_SetColumnType(ColumnDescriptor* descriptor, int32_t sqlType, uint32_t precision,
                      uint16_t scale, uint32_t displaySize, int32_t storageType,
                      uint32_t storageWidth) {
  if (!descriptor) return;
  descriptor->sqlType = sqlType;
  descriptor->precision = precision;
  descriptor->scale = scale;
  descriptor->displaySize = displaySize;
  descriptor->storageType = storageType;
  descriptor->storageWidth = storageWidth;
}

// The pointer stays valid until the rows are reallocated or freed. A NULL cell also returns its
// address, so RS_IsNull has to be asked separately.
uint8_t* RS_Cell(const RowSet* rowSet, uint16_t row, uint16_t column) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  return col ? col->data + static_cast<size_t>(row) * col->width : nullptr;
}

// A cell that does not exist also counts as NULL.
bool RS_IsNull(const RowSet* rowSet, uint16_t row, uint16_t column) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  return !col || col->indicators[row] == -1;
}

ErrorCode RS_SetNull(RowSet* rowSet, uint16_t row, uint16_t column) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  if (!col) return ERR_S1009;
  uint8_t* cell = col->data + static_cast<size_t>(row) * col->width;
  if (RS_IsLongType(col->type) && col->width >= sizeof(RsLongCell)) {
    RsLongCell old;
    std::memcpy(&old, cell, sizeof old);
    ut_Free(old.data);
  }
  // Zeroing also wipes the pointer just freed in a long cell; otherwise RS_FreeColumn or the next
  // setter would free it again.
  std::memset(cell, 0, col->width);
  col->indicators[row] = -1;
  return ERR_SUCCESS;
}

// A null pointer stores NULL, while a non-null pointer with length 0 stores an empty value. Values
// too long for a fixed, terminated or prefixed cell are cut and still answer success.
ErrorCode RS_SetBytes(RowSet* rowSet, uint16_t row, uint16_t column, const void* bytes,
                      size_t length) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  if (!col) return ERR_S1009;
  if (!bytes) return RS_SetNull(rowSet, row, column);
  uint8_t* cell = col->data + static_cast<size_t>(row) * col->width;
  const uint32_t width = col->width;
  switch (col->type) {
    case CT_CHAR:
    case CT_BINARY: {  // fixed: cut to the width, the rest zeroed
      size_t n = length < width ? length : width;
      std::memcpy(cell, bytes, n);
      std::memset(cell + n, 0, width - n);
      break;
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      // The limit keeps the length plus its terminator within 32 bits.
      if (width < sizeof(RsLongCell) || length > UINT32_MAX - 1) return ERR_S1009;
      RsLongCell cell_value{static_cast<uint32_t>(length), nullptr};
      // Empty text still gets a one-byte block holding the terminator; empty binary keeps a null
      // pointer with length 0.
      if (length > 0 || col->type == CT_LONGTEXT) {
        cell_value.data = static_cast<char*>(ut_TryCalloc(length + 1, 1));
        // The new block is made and filled before the old one is freed, so a failed allocation
        // leaves the previous value intact.
        if (!cell_value.data) return ERR_S1001;
        std::memcpy(cell_value.data, bytes, length);
      }
      RsLongCell old;
      std::memcpy(&old, cell, sizeof old);
      ut_Free(old.data);  // the cell's previous block, if any
      std::memcpy(cell, &cell_value, sizeof cell_value);
      break;
    }
    case CT_CSTRING: {
      if (width == 0) return ERR_S1009;
      // One byte is kept for the terminator: 12 bytes into a width of 10 store 9 and a zero.
      size_t n = length < width - 1 ? length : width - 1;
      std::memcpy(cell, bytes, n);
      std::memset(cell + n, 0, width - n);
      break;
    }
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4: {
      uint32_t prefix = RS_PrefixBytes(col->type);
      if (width < prefix) return ERR_S1009;
      uint64_t room = width - prefix;
      uint64_t most = prefix == 1 ? 0xFFu : prefix == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      // Capped at what the prefix can count: with a 1-byte prefix and width 301, 300 bytes of room
      // become 255. With a 2-byte prefix and width 8, a 10-byte value stores 6 bytes and the
      // prefix says 6.
      if (room > most) room = most;
      uint64_t n = length < room ? length : room;
      std::memset(cell, 0, width);
      if (prefix == 1) {
        uint8_t v = static_cast<uint8_t>(n);
        std::memcpy(cell, &v, 1);
      } else if (prefix == 2) {
        uint16_t v = static_cast<uint16_t>(n);
        std::memcpy(cell, &v, 2);
      } else {
        uint32_t v = static_cast<uint32_t>(n);
        std::memcpy(cell, &v, 4);
      }
      std::memcpy(cell + prefix, bytes, static_cast<size_t>(n));
      break;
    }
    default:
      return ERR_S1009;  // not a character or byte cell: untouched
  }
  // Reached only after the bytes are in place, so every error return above leaves the indicator as
  // it was.
  col->indicators[row] = 0;
  return ERR_SUCCESS;
}

ErrorCode RS_SetString(RowSet* rowSet, uint16_t row, uint16_t column, const char* text) {
  if (!ColumnOf(rowSet, row, column)) return ERR_S1009;
  // RS_NullText is recognised by its address, not its content, so another empty string is stored
  // as an empty value.
  if (!text || text == RS_NullText) return RS_SetNull(rowSet, row, column);
  return RS_SetBytes(rowSet, row, column, text, std::strlen(text));
}

namespace {

ErrorCode StoreInt(RowSet* rowSet, uint16_t row, uint16_t column, int32_t value, bool isNull) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  if (!col) return ERR_S1009;
  // Other column types are left untouched and still report success, so success alone does not
  // prove that a value was stored.
  if (col->type != CT_SMALLINT && col->type != CT_INTEGER) return ERR_SUCCESS;  // no value
  uint8_t* cell = col->data + static_cast<size_t>(row) * col->width;
  if (isNull) {
    std::memset(cell, 0, col->width);
    col->indicators[row] = -1;
    return ERR_SUCCESS;
  }
  col->indicators[row] = 0;
  if (col->type == CT_SMALLINT) {
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(cell, &v, sizeof v);
  } else {
    std::memcpy(cell, &value, sizeof value);
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode RS_SetInt(RowSet* rowSet, uint16_t row, uint16_t column, int32_t value) {
  // The marker value itself can therefore not be stored as a number through this function.
  return StoreInt(rowSet, row, column, value, value == RS_NULL_INT);
}

ErrorCode RS_SetIntZeroNull(RowSet* rowSet, uint16_t row, uint16_t column, int32_t value) {
  return StoreInt(rowSet, row, column, value, value == 0);
}

// Returns false, with the output untouched, for a NULL cell, a missing cell or a type not listed
// here. The 64-bit result holds both signed and unsigned 32-bit values unchanged.
bool RS_GetInt(const RowSet* rowSet, uint16_t row, uint16_t column, int64_t* value) {
  RowSetColumn* col = ColumnOf(rowSet, row, column);
  if (!col || col->indicators[row] != 0 || !value) return false;
  const uint8_t* cell = col->data + static_cast<size_t>(row) * col->width;
  switch (col->type) {
    case CT_UTINYINT:
    case CT_BIT:
      *value = cell[0];
      return true;
    // Read as signed: the byte 0xFF gives -1 here, but 255 in the unsigned case above.
    case CT_TINYINT:
      *value = static_cast<int8_t>(cell[0]);
      return true;
    case CT_SMALLINT: {
      int16_t v;
      std::memcpy(&v, cell, 2);
      *value = v;
      return true;
    }
    case CT_USMALLINT: {
      uint16_t v;
      std::memcpy(&v, cell, 2);
      *value = v;
      return true;
    }
    case CT_INTEGER: {
      int32_t v;
      std::memcpy(&v, cell, 4);
      *value = v;
      return true;
    }
    case CT_UINTEGER: {
      uint32_t v;
      std::memcpy(&v, cell, 4);
      *value = v;
      return true;
    }
    default:
      return false;
  }
}

// Returns 0 when text and terminator fit, and -1 when the text was cut or nothing could be copied.
// With size 4, "abc" fits; "abcd" leaves "abc", outLength 3 and -1. The length reported is what
// was copied, not what was needed.
int ut_StrCopyOut(const char* text, char* buffer, uint16_t size, uint16_t* outLength) {
  if (!text || !buffer) return -1;
  size_t length = strnlen(text, size);  // never reads further than it needs
  if (length < size) {
    std::memcpy(buffer, text, length + 1);
    if (outLength) *outLength = static_cast<uint16_t>(length);
    return 0;
  }
  // With no room even for a terminator, neither the buffer nor outLength is written.
  if (size == 0) return -1;
  std::memcpy(buffer, text, size - 1u);
  buffer[size - 1] = '\0';
  if (outLength) *outLength = static_cast<uint16_t>(size - 1);
  return -1;
}

// --- chunk pool ---

namespace {
// Header and data share one allocation, the data starting right after the header.
char* ChunkData(BlkChunk* chunk) {
  return reinterpret_cast<char*>(chunk + 1);
}
}  // namespace

// Drops the pool's pointers without freeing chunks, so a pool in use needs blk_Free instead.
void blk_Init(BlkPool* pool) {
  if (pool) *pool = BlkPool{};
}

// Starts a chunk with room for the unfinished object plus n bytes and moves that object into it,
// so an object always lies in one piece. Finished objects stay where they are. On failure the pool
// is unchanged.
bool blk_Grow(BlkPool* pool, size_t n) {
  if (!pool) return false;
  size_t used = static_cast<size_t>(pool->pos - pool->start);
  // Written as a subtraction because the sum itself could wrap around for a huge n.
  if (n > SIZE_MAX - used - sizeof(BlkChunk)) return false;
  size_t room = used + n;
  if (room < kBlkChunkSize) room = kBlkChunkSize;
  auto* chunk = static_cast<BlkChunk*>(ut_TryCalloc(1, sizeof(BlkChunk) + room));
  if (!chunk) return false;
  char* data = ChunkData(chunk);
  if (used) std::memcpy(data, pool->start, used);
  BlkChunk* old = pool->chunk;
  if (old && pool->start == ChunkData(old)) {
    // The object filled the old chunk from its start: the new chunk takes its place.
    chunk->prev = old->prev;
    ut_Free(old);
  } else {
    // Without this, blk_Length and blk_CopyOut would count the moved bytes twice, once in each
    // chunk.
    if (old) old->end = pool->start;  // the old chunk keeps only the finished objects
    chunk->prev = old;
  }
  pool->chunk = chunk;
  pool->start = data;
  pool->pos = data + used;
  pool->limit = data + room;
  chunk->end = pool->pos;
  return true;
}

// Successive calls extend the same object until blk_Finish, and a later call may move it, so
// addresses inside an unfinished object must not be kept. Pieces are packed without padding, so
// the result carries no alignment promise.
void* blk_Alloc(BlkPool* pool, size_t n) {
  if (!pool) return nullptr;
  // The chunk test matters for n = 0 on an empty pool, where the room check alone would pass and
  // the chunk pointer below would be null.
  if (!pool->chunk || static_cast<size_t>(pool->limit - pool->pos) < n) {
    if (!blk_Grow(pool, n)) return nullptr;
  }
  char* at = pool->pos;
  pool->pos += n;
  pool->chunk->end = pool->pos;
  return at;
}

// Closes the current object and returns its start, which then stays put until blk_Free. The next
// object begins at the following byte.
void* blk_Finish(BlkPool* pool) {
  if (!pool) return nullptr;
  char* start = pool->start;
  pool->start = pool->pos;
  return start;
}

// Counts the unfinished object too, since blk_Alloc moves the chunk's end with every piece.
size_t blk_Length(const BlkPool* pool) {
  size_t n = 0;
  for (BlkChunk* c = pool ? pool->chunk : nullptr; c; c = c->prev) {
    n += static_cast<size_t>(c->end - ChunkData(c));
  }
  return n;
}

// Copies at most length bytes, less if the pool holds fewer, so the destination needs room for the
// smaller of the two.
void blk_CopyOut(void* destination, const BlkPool* pool, size_t length) {
  if (!destination || !pool) return;
  // Chunks are chained newest first; copy oldest first.
  size_t chunks = 0;
  for (BlkChunk* c = pool->chunk; c; c = c->prev) ++chunks;
  auto* out = static_cast<char*>(destination);
  for (size_t k = chunks; k > 0 && length > 0; --k) {
    BlkChunk* c = pool->chunk;
    // The links only lead to older chunks, so each round walks again from the newest. With three
    // chunks, k = 3 takes two steps to the oldest and k = 1 takes none.
    for (size_t s = 1; s < k; ++s) c = c->prev;
    size_t n = static_cast<size_t>(c->end - ChunkData(c));
    if (n > length) n = length;
    std::memcpy(out, ChunkData(c), n);
    out += n;
    length -= n;
  }
}

// Every address obtained from the pool becomes invalid; the pool itself is empty afterwards and
// can be used again.
void blk_Free(BlkPool* pool) {
  if (!pool) return;
  BlkChunk* c = pool->chunk;
  while (c) {
    BlkChunk* prev = c->prev;
    ut_Free(c);
    c = prev;
  }
  *pool = BlkPool{};
}

}  // namespace vtr
