// keyset_cache.h - the keyset cache: key rows of a large keyset kept in two anonymous
// temporary files (prefix KC_).
//
// A keyset past its in-memory window lives in a data file and an index file. Both are
// anonymous (O_TMPFILE, else mkstemp and an immediate unlink) in $TMPDIR or /tmp, mode 0600,
// close-on-exec: nothing names them, and they vanish when closed or when the process ends.
//
// Data file, every number in native byte order, a word is 4 bytes:
//   word column count, word row count (rows written so far),
//   per column: word kind, word width,
//   the rows, one after the other: per cell its indicator as a word (sign-extended); a
//   nonzero indicator ends the cell, else the value follows by kind:
//     0 nothing; 2, 6 unsigned byte as a word; 3 signed byte as a word; 4 i16 as a word;
//     5, 8, 9 one word; 7 u16 as a word; 10 eight bytes; 11, 12 three words;
//     13 six words and the fraction word; 15, 16 length word and the bytes;
//     18-23 length word and the bytes; 1, 14, 17 the cell's width in bytes as they stand.
// Index file: one word per row, the offset in the data file at which the row begins. The
// data file therefore stays below 4 GiB (kKcMaxDataBytes): a write that would pass it fails.
// Reading back gives long cells (15, 16) the in-memory width kLongCellWidth.
//
// Each routine answers 1 on success and 0 on any file or memory failure; a failed write
// leaves the cache unusable (the keyset build fails with it).
#pragma once
#include <cstdint>
#include <cstdio>

#include "driver/rowset.h"

namespace vtr {

inline constexpr uint64_t kKcMaxDataBytes = uint64_t{1} << 32;

// A new anonymous temporary file opened for update (binary), or null with errno set.
FILE* KC_OpenTempFile();

// mode 0: writes rowSet as a new cache (both files emptied first).
// mode 1: reads up to maxRows rows (0: all, which must fit a RowSet) from firstRow into the
// empty rowSet. firstRow equal to the row count reads nothing and succeeds.
enum : int { KC_WRITE = 0, KC_READ = 1 };
int KC_Transfer(int mode, FILE* dataFile, FILE* indexFile, RowSet* rowSet, uint32_t firstRow,
                uint32_t maxRows);
// Adds the rows of rowSet (same columns as the cache) to an existing cache.
int KC_Append(FILE* dataFile, FILE* indexFile, const RowSet* rowSet);
// Rows held by the cache (its header), or -1 when it cannot be read.
int64_t KC_RowCount(FILE* dataFile);

// The most bytes a data file may hold (the agent's +keysetmb): kKcDefaultDataBytes unless
// set; 0 sets the default again, and no value passes kKcMaxDataBytes. A write past it fails
// with errno EFBIG. The index file adds 4 bytes a row (half the data at most), so a keyset
// takes at most one and a half times the bound on disk.
inline constexpr uint64_t kKcDefaultDataBytes = uint64_t{256} << 20;
void KC_SetDataLimit(uint64_t bytes);
uint64_t KC_DataLimit();

}  // namespace vtr
