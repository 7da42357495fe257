// rowset.h - row sets, column descriptions, parameter bindings, the bounded copy and the
// chunk pool (prefixes RS_, blk_, ut_StrCopyOut).
//
// RowSet is the column-major block of rows used for fetched data and parameter values:
// each column is one data block of rowsAllocated x width + 1 bytes plus one i16 indicator
// per row (-1 NULL, 0 value). Cell widths come from the ColType table below; all size
// arithmetic is 64-bit with overflow checks and a row set is at most kRowSetMaxBytes
// (bigger answers 16 without allocating).
//
// Cells of types 15 and 16 (long text / long binary) hold an RsLongCell: a u32 length and
// a pointer to a separately allocated block that belongs to the row set. In memory that is
// kLongCellWidth (16) bytes, alignment 8; on the wire the width word of such a column stays
// 8, and a receiver sets the width to kLongCellWidth before allocating.
//
// Setters never write past a cell: texts are cut to the cell (width - 1 and a NUL for
// terminated types, width for the fixed types 1 and 14). In the setters the marker -10
// (RS_NULL_INT, RS_NullText) stands for NULL. Timestamp fractions are nanoseconds.
// Everything here allocates with ut_TryCalloc and frees with ut_Free.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/sqlstate.h"

namespace vtr {

// Storage types (ColType).
enum ColType : int32_t {
  CT_NONE = 0,
  CT_CHAR = 1,         // fixed-length characters, declared width
  CT_UTINYINT = 2,     // unsigned byte
  CT_TINYINT = 3,      // signed byte
  CT_SMALLINT = 4,     // i16
  CT_INTEGER = 5,      // i32
  CT_BIT = 6,          // unsigned byte
  CT_USMALLINT = 7,    // u16
  CT_UINTEGER = 8,     // u32
  CT_REAL = 9,         // 32-bit float
  CT_DOUBLE = 10,      // 64-bit float
  CT_DATE = 11,        // RsDate
  CT_TIME = 12,        // RsTime
  CT_TIMESTAMP = 13,   // RsTimestamp
  CT_BINARY = 14,      // fixed-length bytes, declared width
  CT_LONGTEXT = 15,    // RsLongCell, block holds length + 1 bytes (NUL-terminated)
  CT_LONGBINARY = 16,  // RsLongCell
  CT_CSTRING = 17,     // zero-terminated text, declared + 1
  CT_VARCHAR1 = 18,    // text preceded by a 1-, 2- or 4-byte length
  CT_VARCHAR2 = 19,
  CT_VARCHAR4 = 20,
  CT_VARBIN1 = 21,  // bytes preceded by a 1-, 2- or 4-byte length
  CT_VARBIN2 = 22,
  CT_VARBIN4 = 23,
};
inline constexpr int32_t kColTypeMax = 23;

struct RsDate {
  int16_t year;
  uint16_t month, day;
};
struct RsTime {
  uint16_t hour, minute, second;
};
struct RsTimestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;  // nanoseconds
};
struct RsLongCell {
  uint32_t length;  // bytes of data (a long text's block has one more, the NUL)
  char* data;       // owned by the row set; null for length 0 or a NULL cell
};
inline constexpr uint32_t kLongCellWidth = sizeof(RsLongCell);
inline constexpr uint32_t kLongCellWireWidth = 8;
static_assert(sizeof(RsDate) == 6 && sizeof(RsTime) == 6 && sizeof(RsTimestamp) == 16);
static_assert(kLongCellWidth == 16 && alignof(RsLongCell) == 8, "64-bit long-cell layout");

// Width and alignment of a storage type; width 0 means "the declared width" (plus the
// extra bytes of the length-prefixed and terminated types).
struct ColTypeInfo {
  uint32_t width;      // fixed cell width, or 0 for declared
  uint32_t extra;      // bytes added to the declared width (types 17-23)
  uint32_t alignment;  // cell width is rounded up to a multiple of this
};
ColTypeInfo RS_TypeInfo(int32_t type);
// The cell width of a column of type with the declared width: false when it does not fit
// 32 bits.
bool RS_CellWidth(int32_t type, uint32_t declared, uint32_t* width);
// True for the long types 15 and 16, whose cells hold an RsLongCell.
bool RS_IsLongType(int32_t type);
// Bytes of the length prefix that starts a cell of types 18-23 (1, 2 or 4); 0 for others.
uint32_t RS_PrefixBytes(int32_t type);
// The length held in a cell's prefix of `bytes` bytes (1, 2, else 4; host byte order, any
// alignment). The caller checks it against the cell's width.
uint32_t RS_ReadPrefix(const uint8_t* cell, uint32_t bytes);

inline constexpr size_t kRowSetMaxBytes = size_t{256} << 20;  // 256 MiB per row set
// The longest value one long cell carries (and one text on the wire): 16 MiB. Drivers hand
// a longer value out cut to it, with a 01004 note.
inline constexpr uint32_t kRsLongCellMax = 16u << 20;
static_assert(kRsLongCellMax <= kRowSetMaxBytes, "one long cell fits a row set");

struct RowSetColumn {
  int32_t type;         // ColType
  uint32_t width;       // bytes per cell
  int16_t* indicators;  // one per row: -1 NULL, 0 value
  uint8_t* data;        // rowsAllocated x width + 1 bytes; cell r at r x width
};

struct RowSet {
  uint16_t columnsAllocated;  // entries in columns
  uint16_t rowsAllocated;     // rows for which every column in use has storage
  uint16_t columnCount;       // columns in use
  uint16_t rowCount;          // rows filled
  RowSetColumn* columns;
};

// A column or parameter description as drivers hold it. A name is kept whole up to 255
// characters, beyond what the data sources allow (PostgreSQL 63, the products' 18 to 128);
// the wire carries a name with its length, so the field alone bounds it.
inline constexpr size_t kColumnNameSize = 256;
struct ColumnDescriptor {
  char name[kColumnNameSize];  // zero-terminated, at most kColumnNameSize - 1 characters
  char* text1;                 // optional texts carried on the wire (owned, may be null)
  char* text2;
  char* text3;
  char* text4;
  int16_t nativeType;  // -9999 when the column has none
  int32_t sqlType;
  int32_t nullable;  // 0 no NULLs, 1 NULLs allowed, 2 unknown
  uint32_t precision;
  uint16_t scale;
  uint32_t displaySize;
  int32_t storageType;    // ColType in which values travel
  uint32_t storageWidth;  // declared length used for the cell width
};

struct ParamBinding {
  int32_t sqlType;
  int32_t cType;
  uint32_t precision;
  uint16_t scale;
  int16_t direction;  // 1 input, 2 input and output, 4 output
};
enum : int16_t { PB_INPUT = 1, PB_INPUT_OUTPUT = 2, PB_OUTPUT = 4 };
// True when one of the bindings is an output or an input-output (a return value is an output).
inline bool PB_AnyOutput(const ParamBinding* rows, uint16_t count) {
  for (uint16_t i = 0; rows != nullptr && i < count; ++i)
    if (rows[i].direction != PB_INPUT) return true;
  return false;
}

// Result of a block fetch (slot 36): one status per row (0 success, 1 deleted, 2 updated,
// 3 no row, 4 added, 5 error) and the rows.
struct FetchBlock {
  int16_t* statuses;
  RowSet* rows;
  uint32_t rowCount;
};

// NULL markers of the cell setters.
inline constexpr int32_t RS_NULL_INT = -10;
extern const char RS_NullText[];  // pass this address as a text to store NULL

// --- row sets (all sizes 16-bit) ---
ErrorCode RS_Init(RowSet* rowSet, uint16_t columns);            // 0 / 16
ErrorCode RS_AllocColumn(RowSetColumn* column, uint16_t rows);  // 0 / 16; cells NULL
ErrorCode RS_AllocRows(RowSet* rowSet, uint16_t rows);          // 0 / 16
void RS_FreeColumn(RowSetColumn* column, uint16_t rows);
void RS_Free(RowSet* rowSet);     // contents; the counts become 0
void RS_Destroy(RowSet* rowSet);  // contents and the RowSet itself (heap-allocated)
RowSet* RS_New();                 // a zeroed heap RowSet, null on no memory
ErrorCode RS_FromColDescs(const ColumnDescriptor* descriptors, uint16_t count, uint16_t rows,
                          RowSet* rowSet);
ColumnDescriptor* RS_AllocColDescs(uint16_t count);  // zeroed, at least one; null on no memory
void RS_FreeColDescs(ColumnDescriptor* descriptors, uint16_t count);  // texts and array
// Deep copy of count descriptors (texts duplicated); null on no memory.
ColumnDescriptor* RS_CopyColDescs(const ColumnDescriptor* descriptors, uint16_t count);
// Bounded copy into the 44-byte name field.
void RS_SetColumnName(ColumnDescriptor* descriptor, const char* name);
// A description's type: SQL type, precision, scale, display size, the ColType its values
// travel in and the declared width of their cells (name, texts and nullable untouched).
void RS_SetColumnType(ColumnDescriptor* descriptor, int32_t sqlType, uint32_t precision,
                      uint16_t scale, uint32_t displaySize, int32_t storageType,
                      uint32_t storageWidth);

// Cell access: null when row or column is out of range or the column has no storage.
uint8_t* RS_Cell(const RowSet* rowSet, uint16_t row, uint16_t column);
bool RS_IsNull(const RowSet* rowSet, uint16_t row, uint16_t column);
ErrorCode RS_SetNull(RowSet* rowSet, uint16_t row, uint16_t column);

// Text into a cell, cut to the cell; RS_NullText or a null text makes the cell NULL.
// Types 1, 14 (fixed), 17 (terminated), 18-23 (length-prefixed) and 15/16 (a new block)
// take texts; other types answer 21 and leave the cell untouched. 21 for a bad row or
// column, 16 when a long block cannot be allocated.
ErrorCode RS_SetString(RowSet* rowSet, uint16_t row, uint16_t column, const char* text);
// Bytes into a cell (types 1, 14, 15, 16, 18-23), same rules.
ErrorCode RS_SetBytes(RowSet* rowSet, uint16_t row, uint16_t column, const void* bytes,
                      size_t length);
// Integer into a type-4 (i16) or type-5 (i32) cell; RS_NULL_INT makes it NULL. A column of
// another type receives nothing (cell and indicator untouched). 21 for a bad row/column.
ErrorCode RS_SetInt(RowSet* rowSet, uint16_t row, uint16_t column, int32_t value);
// As RS_SetInt, but the value 0 makes the cell NULL.
ErrorCode RS_SetIntZeroNull(RowSet* rowSet, uint16_t row, uint16_t column, int32_t value);
// Reads an i16/i32 cell (types 4, 5, 7, 8, 2, 3, 6); false for NULL or other types.
bool RS_GetInt(const RowSet* rowSet, uint16_t row, uint16_t column, int64_t* value);

// --- whole-row-set operations (rowset_ops.cpp; the cursor layer's keysets use them) ---
// A deep copy of rowSet into *copy (descriptions, data, indicators, a new block for every
// long cell); 16 when memory runs out (nothing is left in *copy), 21 for null arguments.
ErrorCode RS_Copy(RowSet** copy, const RowSet* rowSet);
// Appends source's rows to target's (same column kinds and widths, else 15; more than 65535
// rows in all: 15). Long-cell blocks pass from source to target; source is emptied of rows.
// A target without columns takes source's layout. 16 when memory runs out (target as it was).
ErrorCode RS_AppendRows(RowSet* target, RowSet* source);
// Puts second's columns in front of first's; both need data and the same row count (else
// 15). second's data pass to first, second is left empty. 16 when memory runs out (both as
// they were).
ErrorCode RS_MergeColumns(RowSet* first, RowSet* second);
// Grows the allocated rows of rowSet to at least rows, keeping its data (0, 16, 15 when the
// row set has no columns).
ErrorCode RS_Reserve(RowSet* rowSet, uint16_t rows);
// Moves rows position.. down by one and makes row position an all-NULL row; needs a free
// allocated row and a column (else 15) and position <= rowCount.
ErrorCode RS_InsertNullRow(RowSet* rowSet, uint16_t position);
// *equal = 1 when row rowA of a and row rowB of b hold the same values: same column count,
// kinds and widths (else 15), rows in range (else 15); NULL equals only NULL, texts compare
// by their lengths and bytes (a terminated text up to its terminator).
ErrorCode RS_RowsEqual(const RowSet* a, uint16_t rowA, const RowSet* b, uint16_t rowB,
                       int* equal);

// --- bounded copy ---
// Null text or buffer: -1, nothing written. size > strlen(text): the text with its NUL,
// *outLength = length, 0. size 0: -1, nothing written. Otherwise size - 1 characters and a
// NUL, *outLength = size - 1, -1 (callers answer 19, 01004). outLength may be null.
int ut_StrCopyOut(const char* text, char* buffer, uint16_t size, uint16_t* outLength);

// --- chunk pool: an object of unknown length built bit by bit ---
struct BlkChunk {
  BlkChunk* prev;  // older chunk, or null
  char* end;       // end of this chunk's data in use
};
struct BlkPool {
  BlkChunk* chunk;  // current (newest) chunk
  char* start;      // start of the object being built
  char* pos;        // write position
  char* limit;      // end of the current chunk
};
inline constexpr size_t kBlkChunkSize = 4096;
void blk_Init(BlkPool* pool);
// n bytes at the end of the object being built; null on no memory. A grow moves the
// object, so pointers into an unfinished object are valid only until the next blk_Alloc.
void* blk_Alloc(BlkPool* pool, size_t n);
// A chunk with room for the object so far plus n bytes; false on no memory.
bool blk_Grow(BlkPool* pool, size_t n);
// Ends the object being built: answers its start, the next blk_Alloc starts a new one.
void* blk_Finish(BlkPool* pool);
// Bytes held by the pool, over all chunks.
size_t blk_Length(const BlkPool* pool);
// Copies at most length bytes, oldest chunk first, in the order they were added.
void blk_CopyOut(void* destination, const BlkPool* pool, size_t length);
void blk_Free(BlkPool* pool);

}  // namespace vtr
