// keyset_cache.cpp - the keyset cache files: anonymous temporary files, the cell coding and
// the row transfer (see keyset_cache.h).
#include "scroll/keyset_cache.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

// One bound for the whole process, so a change applies to the next write of any cache. WriteRows
// tests it row by row; reads don't look at it.
uint64_t g_dataLimit = kKcDefaultDataBytes;

using Bytes = std::vector<uint8_t>;

// Appends the four bytes in native order. The cells of a row go through this buffer, so a row
// reaches the file only once all its cells have been coded.
void PutWord(Bytes* out, uint32_t word) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  out->insert(out->end(), b, b + 4);
}
// The cast keeps the bit pattern, so narrower signed values arrive sign-extended: -123 is written
// as 0xFFFFFF85, and the reader recovers it from the low byte.
void PutSigned(Bytes* out, int32_t word) {
  PutWord(out, static_cast<uint32_t>(word));
}
void PutBytes(Bytes* out, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), p, p + n);
}
// Copies instead of casting the pointer, because a cell's address depends on the column width and
// need not be aligned for T.
template <class T>
T Get(const uint8_t* cell) {
  T v;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

// Codes one cell of column col at row r into out; false for a kind that cannot be written
// or a cell whose length does not fit its width.
bool EncodeCell(const RowSetColumn& col, uint16_t r, Bytes* out) {
  int16_t indicator = col.indicators[r];
  PutSigned(out, indicator);
  // Only an indicator of 0 is followed by a value. DecodeCell stops at the same point, and the two
  // must agree or every later cell would be read from the wrong place.
  if (indicator != 0) return true;
  const uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  switch (col.type) {
    case CT_NONE:
      return true;
    case CT_UTINYINT:
    case CT_BIT:
      PutWord(out, cell[0]);
      return true;
    case CT_TINYINT:
      PutSigned(out, Get<int8_t>(cell));
      return true;
    case CT_SMALLINT:
      PutSigned(out, Get<int16_t>(cell));
      return true;
    case CT_USMALLINT:
      PutWord(out, Get<uint16_t>(cell));
      return true;
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:
      PutBytes(out, cell, 4);
      return true;
    case CT_DOUBLE:
      PutBytes(out, cell, 8);
      return true;
    case CT_DATE: {
      RsDate d = Get<RsDate>(cell);
      PutSigned(out, d.year);
      PutWord(out, d.month);
      PutWord(out, d.day);
      return true;
    }
    case CT_TIME: {
      RsTime t = Get<RsTime>(cell);
      PutWord(out, t.hour);
      PutWord(out, t.minute);
      PutWord(out, t.second);
      return true;
    }
    case CT_TIMESTAMP: {
      RsTimestamp s = Get<RsTimestamp>(cell);
      PutSigned(out, s.year);
      PutWord(out, s.month);
      PutWord(out, s.day);
      PutWord(out, s.hour);
      PutWord(out, s.minute);
      PutWord(out, s.second);
      PutWord(out, s.fraction);
      return true;
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      if (col.width < sizeof(RsLongCell)) return false;
      RsLongCell lc = Get<RsLongCell>(cell);
      // A null pointer is accepted only with length 0, the form in which DecodeCell leaves an
      // empty CT_LONGBINARY cell.
      if (lc.length > 0 && lc.data == nullptr) return false;
      PutWord(out, lc.length);
      if (lc.length > 0) PutBytes(out, lc.data, lc.length);
      return true;
    }
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4: {
      uint32_t prefix = RS_PrefixBytes(col.type);
      if (col.width < prefix) return false;
      uint32_t length = RS_ReadPrefix(cell, prefix);
      // The length comes from the cell itself, so it is held against the column: width 12 with a
      // 2-byte prefix leaves room for 10 bytes. The test before it keeps the subtraction from
      // wrapping.
      if (length > col.width - prefix) return false;
      PutWord(out, length);
      PutBytes(out, cell + prefix, length);
      return true;
    }
    default:
      if (col.type < 0 || col.type > kColTypeMax) return false;
      PutBytes(out, cell, col.width);  // 1, 14, 17: the cell as it stands
      return true;
  }
}

// Sequential reads from the data file.
struct Reader {
  FILE* f;
  bool Word(uint32_t* w) { return std::fread(w, 4, 1, f) == 1; }
  bool Signed(int32_t* w) { return std::fread(w, 4, 1, f) == 1; }
  // fread returns 0 for a size of 0, which would look like a failure, so an empty value is
  // answered without a read.
  bool Raw(void* p, size_t n) { return n == 0 || std::fread(p, n, 1, f) == 1; }
};

// Mirrors EncodeCell kind by kind and leaves the stream at the next cell. It relies on Read having
// checked the column's width against its kind and having allocated the rows. False means a short
// read, a value out of range or no memory.
bool DecodeCell(Reader* in, RowSetColumn* col, uint16_t r) {
  int32_t indicator = 0;
  if (!in->Signed(&indicator)) return false;
  // The file holds 32 bits but the row set keeps 16, so a value that would change in the narrowing
  // is refused.
  if (indicator < INT16_MIN || indicator > INT16_MAX) return false;
  col->indicators[r] = static_cast<int16_t>(indicator);
  uint8_t* cell = col->data + static_cast<size_t>(r) * col->width;
  if (indicator != 0) return true;
  // Seven words is the longest fixed form, the timestamp's 28 bytes.
  uint32_t w[7];
  switch (col->type) {
    case CT_NONE:
      return true;
    case CT_UTINYINT:
    case CT_BIT:
    case CT_TINYINT:
      if (!in->Word(&w[0])) return false;
      // Keeping the low byte serves signed and unsigned kinds alike: 0xFFFFFF85 gives 0x85, which
      // is -123 again in a signed cell.
      cell[0] = static_cast<uint8_t>(w[0]);
      return true;
    case CT_SMALLINT:
    case CT_USMALLINT: {
      if (!in->Word(&w[0])) return false;
      uint16_t v = static_cast<uint16_t>(w[0]);
      std::memcpy(cell, &v, 2);
      return true;
    }
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:
      return in->Raw(cell, 4);
    case CT_DOUBLE:
      return in->Raw(cell, 8);
    case CT_DATE:
    case CT_TIME: {
      if (!in->Raw(w, 12)) return false;
      // Both kinds are three 16-bit fields, so one path serves them. A negative year survives: -44
      // is stored as 0xFFFFFFD4 and cut to 0xFFD4, still -44 as a signed 16-bit value.
      uint16_t v[3] = {static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1]),
                       static_cast<uint16_t>(w[2])};
      std::memcpy(cell, v, 6);
      return true;
    }
    case CT_TIMESTAMP: {
      if (!in->Raw(w, 28)) return false;
      RsTimestamp s{static_cast<int16_t>(static_cast<int32_t>(w[0])),
                    static_cast<uint16_t>(w[1]),
                    static_cast<uint16_t>(w[2]),
                    static_cast<uint16_t>(w[3]),
                    static_cast<uint16_t>(w[4]),
                    static_cast<uint16_t>(w[5]),
                    w[6]};
      std::memcpy(cell, &s, sizeof s);
      return true;
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      uint32_t length = 0;
      if (!in->Word(&length)) return false;
      // A long cell holds at most what one protocol cell may carry.
      if (length > (uint32_t{16} << 20)) return false;
      RsLongCell lc{length, nullptr};
      // A text gets one byte more than its length, and the zeroed block makes that byte its
      // terminator: "xyz" takes 4 bytes. An empty text therefore still has a block, while empty
      // binary data keeps a null pointer.
      size_t block = length + (col->type == CT_LONGTEXT ? 1 : 0);
      if (block > 0) {
        lc.data = static_cast<char*>(ut_TryCalloc(block, 1));
        if (lc.data == nullptr) return false;
        if (!in->Raw(lc.data, length)) {
          // The cell doesn't point at the block yet, so nothing else would release it.
          ut_Free(lc.data);
          return false;
        }
      }
      std::memcpy(cell, &lc, sizeof lc);
      return true;
    }
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4: {
      uint32_t prefix = RS_PrefixBytes(col->type);
      uint32_t length = 0;
      // Read has refused widths smaller than the prefix, so the subtraction can't wrap, and the
      // bound keeps the bytes inside the cell.
      if (!in->Word(&length) || length > col->width - prefix) return false;
      std::memcpy(cell, &length, prefix);  // little-endian: the low bytes
      return in->Raw(cell + prefix, length);
    }
    default:
      return in->Raw(cell, col->width);
  }
}

// Besides moving, this is the repositioning that C requires between reading and writing on a
// stream opened for update.
bool Seek(FILE* f, uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}
bool SeekEnd(FILE* f, uint64_t* at) {
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  off_t pos = ftello(f);
  if (pos < 0) return false;
  *at = static_cast<uint64_t>(pos);
  return true;
}

// Leaves the stream just behind the two counts, where the column descriptions begin; Write
// continues from there without another seek.
bool WriteHeader(FILE* data, uint32_t columns, uint32_t rows) {
  uint32_t h[2] = {columns, rows};
  return Seek(data, 0) && std::fwrite(h, 4, 2, data) == 2;
}

// As with WriteHeader, the next read yields the first column description. Read and KC_Append
// depend on that.
bool ReadHeader(FILE* data, uint32_t* columns, uint32_t* rows) {
  uint32_t h[2];
  if (!Seek(data, 0) || std::fread(h, 4, 2, data) != 2) return false;
  *columns = h[0];
  *rows = h[1];
  return true;
}

// Appends rowSet's rows at the ends of both files; *written receives their number.
bool WriteRows(FILE* data, FILE* index, const RowSet* rowSet) {
  uint64_t at = 0, indexAt = 0;
  if (!SeekEnd(data, &at) || !SeekEnd(index, &indexAt)) return false;
  Bytes row;
  std::vector<uint32_t> offsets;
  try {
    offsets.reserve(rowSet->rowCount);
    for (uint16_t r = 0; r < rowSet->rowCount; ++r) {
      // The buffer is reused, and the row is coded completely first, so a bad cell or the size
      // limit stops the work before any byte of that row is written.
      row.clear();
      for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
        if (!EncodeCell(rowSet->columns[c], r, &row)) return false;
      }
      // The position counts the header and column descriptions too. With one i32 column rows start
      // at byte 16 and take 8 bytes each, so a limit of 416 admits 50 rows and the 51st fails.
      if (at + row.size() > g_dataLimit) {  // offsets are words
        errno = EFBIG;
        return false;
      }
      offsets.push_back(static_cast<uint32_t>(at));
      if (std::fwrite(row.data(), 1, row.size(), data) != row.size()) return false;
      at += row.size();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The offsets go out in one piece after the rows. With no rows there is nothing to write, and
  // that is a success.
  return offsets.empty() ||
         std::fwrite(offsets.data(), 4, offsets.size(), index) == offsets.size();
}

// Checks the row set before a file is touched. Missing cell storage is accepted while there are no
// rows, so a cache can be started from columns alone.
bool ColumnsUsable(const RowSet* rowSet) {
  if (rowSet->columnCount == 0 || rowSet->columns == nullptr) return false;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    const RowSetColumn& col = rowSet->columns[c];
    if (col.type < 0 || col.type > kColTypeMax) return false;
    if (rowSet->rowCount > 0 && (col.data == nullptr || col.indicators == nullptr)) return false;
  }
  return rowSet->rowCount <= rowSet->rowsAllocated;
}

int Write(FILE* data, FILE* index, const RowSet* rowSet) {
  if (!ColumnsUsable(rowSet)) return 0;
  if (ftruncate(fileno(data), 0) != 0 || ftruncate(fileno(index), 0) != 0) return 0;
  // The row count stays 0 until the rows and their offsets have been written; the second
  // WriteHeader then sets the real number.
  if (!WriteHeader(data, rowSet->columnCount, 0)) return 0;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    uint32_t kw[2] = {static_cast<uint32_t>(rowSet->columns[c].type), rowSet->columns[c].width};
    if (std::fwrite(kw, 4, 2, data) != 2) return 0;
  }
  if (!WriteRows(data, index, rowSet)) return 0;
  if (!WriteHeader(data, rowSet->columnCount, rowSet->rowCount)) return 0;
  return std::fflush(data) == 0 && std::fflush(index) == 0 ? 1 : 0;
}

int Read(FILE* data, FILE* index, RowSet* rowSet, uint32_t firstRow, uint32_t maxRows) {
  uint32_t columns = 0, rows = 0;
  if (!ReadHeader(data, &columns, &rows)) return 0;
  if (columns == 0 || columns > UINT16_MAX || firstRow > rows) return 0;
  uint64_t n = rows - firstRow;
  // With 70000 rows, firstRow 65530 and maxRows 5000, 4470 rows remain and all are read. Asking
  // for everything from row 0 gives 70000, which the next test refuses.
  if (maxRows != 0 && n > maxRows) n = maxRows;
  if (n > UINT16_MAX) return 0;  // more than one row set holds
  if (RS_Init(rowSet, static_cast<uint16_t>(columns)) != ERR_SUCCESS) return 0;
  rowSet->columnCount = static_cast<uint16_t>(columns);
  // Used for failures after RS_Init, so that the caller gets back a released row set and not a
  // half-filled one.
  auto fail = [&] {
    RS_Free(rowSet);
    return 0;
  };
  for (uint32_t c = 0; c < columns; ++c) {
    uint32_t kw[2];
    if (std::fread(kw, 4, 2, data) != 2 || kw[0] > static_cast<uint32_t>(kColTypeMax)) {
      return fail();
    }
    RowSetColumn* col = &rowSet->columns[c];
    col->type = static_cast<int32_t>(kw[0]);
    // The stored width of a long column is ignored, since its cells are rebuilt in memory as
    // RsLongCell.
    col->width = RS_IsLongType(col->type) ? kLongCellWidth : kw[1];
    ColTypeInfo info = RS_TypeInfo(col->type);
    // DecodeCell writes fixed kinds without looking at the width, so a column too narrow for its
    // kind must be stopped here.
    if (info.width != 0 && col->width < info.width) return fail();
    if (RS_PrefixBytes(col->type) > col->width) return fail();
  }
  // The row set still carries its column descriptions and is the caller's to free.
  if (n == 0) return 1;
  if (RS_AllocRows(rowSet, static_cast<uint16_t>(n)) != ERR_SUCCESS) return fail();
  uint32_t offset = 0;
  // Only the first row's offset is looked up, at 4 bytes per row (row 3 is at byte 12). The rows
  // lie one after the other, so the rest follow by reading on.
  if (!Seek(index, uint64_t{firstRow} * 4) || std::fread(&offset, 4, 1, index) != 1 ||
      !Seek(data, offset)) {
    return fail();
  }
  Reader in{data};
  for (uint16_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      if (!DecodeCell(&in, &rowSet->columns[c], r)) {
        // A long cell decoded before the failure belongs to the row set: rowCount covers it.
        rowSet->rowCount = static_cast<uint16_t>(r + 1);
        return fail();
      }
    }
    rowSet->rowCount = static_cast<uint16_t>(r + 1);
  }
  return 1;
}

int OpenFlags() {
  return O_RDWR | O_CLOEXEC;
}

}  // namespace

FILE* KC_OpenTempFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | OpenFlags(), S_IRUSR | S_IWUSR);
  if (fd < 0) {
    // No anonymous files in that folder's file system: a private name, removed at once.
    std::string path = std::string(dir) + "/vtrkeysXXXXXX";
    // mkostemp replaces the X's in path itself, so the unlink below removes the name actually
    // created.
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (unlink(path.c_str()) != 0) {
      // close may change errno, and the caller is promised the error of the call that failed.
      int saved = errno;
      close(fd);
      errno = saved;
      return nullptr;
    }
  }
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

// firstRow and maxRows count only for reading. A mode other than the two known ones answers 0.
int KC_Transfer(int mode, FILE* dataFile, FILE* indexFile, RowSet* rowSet, uint32_t firstRow,
                uint32_t maxRows) {
  if (dataFile == nullptr || indexFile == nullptr || rowSet == nullptr) return 0;
  if (mode == KC_WRITE) return Write(dataFile, indexFile, rowSet);
  if (mode == KC_READ) return Read(dataFile, indexFile, rowSet, firstRow, maxRows);
  return 0;
}

int KC_Append(FILE* dataFile, FILE* indexFile, const RowSet* rowSet) {
  if (dataFile == nullptr || indexFile == nullptr || rowSet == nullptr) return 0;
  // Success comes before any comparison, so an empty row set is accepted whatever its columns are.
  if (rowSet->rowCount == 0) return 1;
  if (!ColumnsUsable(rowSet)) return 0;
  uint32_t columns = 0, rows = 0;
  if (!ReadHeader(dataFile, &columns, &rows) || columns != rowSet->columnCount) return 0;
  for (uint16_t c = 0; c < rowSet->columnCount; ++c) {
    uint32_t kw[2];
    if (std::fread(kw, 4, 2, dataFile) != 2) return 0;
    const RowSetColumn& col = rowSet->columns[c];
    // Kind and width must both match exactly, because the rows carry neither and are decoded by
    // the descriptions at the head of the file.
    if (kw[0] != static_cast<uint32_t>(col.type) || kw[1] != col.width) return 0;
  }
  // Added in 64 bits so the sum can't wrap before it is compared.
  uint64_t total = uint64_t{rows} + rowSet->rowCount;
  if (total > static_cast<uint64_t>(INT32_MAX)) return 0;
  if (!WriteRows(dataFile, indexFile, rowSet)) return 0;
  if (!WriteHeader(dataFile, columns, static_cast<uint32_t>(total))) return 0;
  return std::fflush(dataFile) == 0 && std::fflush(indexFile) == 0 ? 1 : 0;
}

// Moves the data file's position; the other routines seek for themselves before they read or
// write.
int64_t KC_RowCount(FILE* dataFile) {
  uint32_t columns = 0, rows = 0;
  if (dataFile == nullptr || !ReadHeader(dataFile, &columns, &rows)) return -1;
  return rows;
}

void KC_SetDataLimit(uint64_t bytes) {
  g_dataLimit = bytes == 0 ? kKcDefaultDataBytes : std::min(bytes, kKcMaxDataBytes);
}

uint64_t KC_DataLimit() {
  return g_dataLimit;
}

}  // namespace vtr
