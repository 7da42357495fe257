// Tests of the keyset cache files: every cell kind through a write and a read, NULL and
// empty cells, appends, windows read from the middle, the size limit, and that the files are
// anonymous, private and closed.
#include "scroll/keyset_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

struct Files {
  FILE* data = KC_OpenTempFile();
  FILE* index = KC_OpenTempFile();
  ~Files() {
    if (data) std::fclose(data);
    if (index) std::fclose(index);
  }
};

// A row set with one column of every kind 0..23, two rows: row 0 values, row 1 NULLs except
// for the long and length-prefixed kinds, which hold empty values.
void MakeAllKinds(RowSet* rs) {
  ASSERT_EQ(RS_Init(rs, kColTypeMax + 1), ERR_SUCCESS);
  rs->columnCount = kColTypeMax + 1;
  for (int32_t t = 0; t <= kColTypeMax; ++t) {
    rs->columns[t].type = t;
    ASSERT_TRUE(RS_CellWidth(t, 6, &rs->columns[t].width));
  }
  ASSERT_EQ(RS_AllocRows(rs, 2), ERR_SUCCESS);
  rs->rowCount = 2;
  for (int32_t t = 0; t <= kColTypeMax; ++t) {
    uint8_t* cell = RS_Cell(rs, 0, static_cast<uint16_t>(t));
    rs->columns[t].indicators[0] = 0;
    switch (t) {
      case CT_NONE:
        break;
      case CT_UTINYINT:
      case CT_BIT:
        cell[0] = 0xF3;
        break;
      case CT_TINYINT:
        cell[0] = 0x85;  // -123
        break;
      case CT_SMALLINT: {
        int16_t v = -31000;
        std::memcpy(cell, &v, 2);
        break;
      }
      case CT_USMALLINT: {
        uint16_t v = 65000;
        std::memcpy(cell, &v, 2);
        break;
      }
      case CT_INTEGER:
      case CT_UINTEGER: {
        int32_t v = -2000000000;
        std::memcpy(cell, &v, 4);
        break;
      }
      case CT_REAL: {
        float v = 1.5f;
        std::memcpy(cell, &v, 4);
        break;
      }
      case CT_DOUBLE: {
        double v = -1e300;
        std::memcpy(cell, &v, 8);
        break;
      }
      case CT_DATE: {
        RsDate d{-44, 3, 15};
        std::memcpy(cell, &d, sizeof d);
        break;
      }
      case CT_TIME: {
        RsTime tm{23, 59, 58};
        std::memcpy(cell, &tm, sizeof tm);
        break;
      }
      case CT_TIMESTAMP: {
        RsTimestamp s{2026, 12, 15, 13, 14, 15, 999999999};
        std::memcpy(cell, &s, sizeof s);
        break;
      }
      default:
        // Texts and bytes: "abc\0\xFF" for the fixed kinds, "xyz" elsewhere.
        if (t == CT_CHAR || t == CT_BINARY) {
          std::memcpy(cell, "ab\0\xFF" "cd", 6);
        } else {
          ASSERT_EQ(RS_SetBytes(rs, 0, static_cast<uint16_t>(t), "xyz", 3), ERR_SUCCESS);
        }
    }
    bool lengthKind = RS_IsLongType(t) || RS_PrefixBytes(t) != 0;
    if (lengthKind) {
      ASSERT_EQ(RS_SetBytes(rs, 1, static_cast<uint16_t>(t), "", 0), ERR_SUCCESS);
    }
  }
}

// Cell by cell, the way each kind holds its value.
void ExpectSameRows(const RowSet& a, const RowSet& b) {
  ASSERT_EQ(a.columnCount, b.columnCount);
  ASSERT_EQ(a.rowCount, b.rowCount);
  for (uint16_t c = 0; c < a.columnCount; ++c) {
    const RowSetColumn& x = a.columns[c];
    const RowSetColumn& y = b.columns[c];
    ASSERT_EQ(x.type, y.type) << "column " << c;
    for (uint16_t r = 0; r < a.rowCount; ++r) {
      ASSERT_EQ(x.indicators[r], y.indicators[r]) << "kind " << x.type << " row " << r;
      if (x.indicators[r] != 0) continue;
      const uint8_t* p = x.data + size_t{r} * x.width;
      const uint8_t* q = y.data + size_t{r} * y.width;
      if (RS_IsLongType(x.type)) {
        RsLongCell lx, ly;
        std::memcpy(&lx, p, sizeof lx);
        std::memcpy(&ly, q, sizeof ly);
        ASSERT_EQ(lx.length, ly.length) << "kind " << x.type;
        if (lx.length) {
          EXPECT_EQ(std::memcmp(lx.data, ly.data, lx.length), 0);
        }
        if (x.type == CT_LONGTEXT) {
          ASSERT_NE(ly.data, nullptr);
          EXPECT_EQ(ly.data[ly.length], '\0');
        }
        if (x.type == CT_LONGBINARY && ly.length == 0) {
          EXPECT_EQ(ly.data, nullptr);
        }
      } else {
        uint32_t n = x.width;
        if (uint32_t prefix = RS_PrefixBytes(x.type)) n = prefix + RS_ReadPrefix(p, prefix);
        EXPECT_EQ(std::memcmp(p, q, n), 0) << "kind " << x.type;
      }
    }
  }
}

TEST(KeysetCache, EveryKindRoundTripsWithNullsAndEmptyValues) {
  Files f;
  ASSERT_NE(f.data, nullptr);
  RowSet rs{};
  MakeAllKinds(&rs);
  ASSERT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &rs, 0, 0), 1);
  RowSet back{};
  ASSERT_EQ(KC_Transfer(KC_READ, f.data, f.index, &back, 0, 0), 1);
  ExpectSameRows(rs, back);
  // Long cells come back with the in-memory width.
  EXPECT_EQ(back.columns[CT_LONGTEXT].width, kLongCellWidth);
  RS_Free(&back);

  // A NULL cell writes only its indicator word; an empty text only its length word.
  RowSet one{};
  ASSERT_EQ(RS_Init(&one, 1), ERR_SUCCESS);
  one.columnCount = 1;
  one.columns[0].type = CT_VARCHAR2;
  one.columns[0].width = 12;
  ASSERT_EQ(RS_AllocRows(&one, 2), ERR_SUCCESS);
  one.rowCount = 2;
  ASSERT_EQ(RS_SetBytes(&one, 1, 0, "", 0), ERR_SUCCESS);
  ASSERT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &one, 0, 0), 1);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f.data), &st), 0);
  EXPECT_EQ(st.st_size, 4 + 4 + 8 + 4 /* NULL */ + 4 + 4 /* empty */);
  RS_Free(&one);
  RS_Free(&rs);
}

// n rows of one i32 column holding base, base + 1, ...
void IntRows(RowSet* rs, uint16_t n, int32_t base) {
  ASSERT_EQ(RS_Init(rs, 1), ERR_SUCCESS);
  rs->columnCount = 1;
  rs->columns[0].type = CT_INTEGER;
  rs->columns[0].width = 4;
  ASSERT_EQ(RS_AllocRows(rs, n), ERR_SUCCESS);
  for (uint16_t r = 0; r < n; ++r) ASSERT_EQ(RS_SetInt(rs, r, 0, base + r), ERR_SUCCESS);
  rs->rowCount = n;
}

int32_t IntAt(const RowSet& rs, uint16_t r) {
  int64_t v = -1;
  EXPECT_TRUE(RS_GetInt(&rs, r, 0, &v));
  return static_cast<int32_t>(v);
}

TEST(KeysetCache, AppendsAndReadsWindowsPast65535Rows) {
  Files f;
  RowSet block{};
  IntRows(&block, 5001, 0);
  ASSERT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &block, 0, 0), 1);
  RS_Free(&block);
  for (int32_t base = 5001; base < 70000; base += 5000) {
    IntRows(&block, static_cast<uint16_t>(std::min(5000, 70000 - base)), base);
    ASSERT_EQ(KC_Append(f.data, f.index, &block), 1);
    RS_Free(&block);
  }
  EXPECT_EQ(KC_RowCount(f.data), 70000);
  RowSet window{};
  ASSERT_EQ(KC_Transfer(KC_READ, f.data, f.index, &window, 65530, 5000), 1);
  ASSERT_EQ(window.rowCount, 4470);  // up to the end
  EXPECT_EQ(IntAt(window, 0), 65530);
  EXPECT_EQ(IntAt(window, 6), 65536);
  EXPECT_EQ(IntAt(window, 4469), 69999);
  RS_Free(&window);
  // The row count itself reads nothing; past it is a failure.
  EXPECT_EQ(KC_Transfer(KC_READ, f.data, f.index, &window, 70000, 10), 1);
  EXPECT_EQ(window.rowCount, 0);
  RS_Free(&window);
  EXPECT_EQ(KC_Transfer(KC_READ, f.data, f.index, &window, 70001, 10), 0);
  // All rows at once do not fit one row set.
  EXPECT_EQ(KC_Transfer(KC_READ, f.data, f.index, &window, 0, 0), 0);
  // Another layout cannot be appended.
  RowSet other{};
  ASSERT_EQ(RS_Init(&other, 1), ERR_SUCCESS);
  other.columnCount = 1;
  other.columns[0].type = CT_SMALLINT;
  other.columns[0].width = 2;
  ASSERT_EQ(RS_AllocRows(&other, 1), ERR_SUCCESS);
  other.rowCount = 1;
  EXPECT_EQ(KC_Append(f.data, f.index, &other), 0);
  RS_Free(&other);
}

TEST(KeysetCache, AWriteThatWouldPassTheLimitFails) {
  Files f;
  RowSet rs{};
  IntRows(&rs, 100, 0);
  KC_SetDataLimit(8 + 8 + 50 * 8);  // header, one column, 50 rows of 8 bytes
  EXPECT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &rs, 0, 0), 0);
  KC_SetDataLimit(0);
  EXPECT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &rs, 0, 0), 1);
  RS_Free(&rs);
}

TEST(KeysetCache, CorruptFilesAreRefused) {
  Files f;
  RowSet rs{};
  IntRows(&rs, 3, 7);
  ASSERT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &rs, 0, 0), 1);
  RS_Free(&rs);
  // A kind above 23 in the column description.
  uint32_t bad = 99;
  ASSERT_EQ(fseeko(f.data, 8, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(&bad, 4, 1, f.data), 1u);
  ASSERT_EQ(std::fflush(f.data), 0);
  RowSet back{};
  EXPECT_EQ(KC_Transfer(KC_READ, f.data, f.index, &back, 0, 0), 0);
  EXPECT_EQ(back.columns, nullptr);
  // A truncated data file.
  IntRows(&rs, 3, 7);
  ASSERT_EQ(KC_Transfer(KC_WRITE, f.data, f.index, &rs, 0, 0), 1);
  RS_Free(&rs);
  ASSERT_EQ(ftruncate(fileno(f.data), 30), 0);
  EXPECT_EQ(KC_Transfer(KC_READ, f.data, f.index, &back, 0, 0), 0);
  EXPECT_EQ(back.columns, nullptr);
}

TEST(KeysetCache, FilesAreAnonymousAndPrivate) {
  Files f;
  ASSERT_NE(f.data, nullptr);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f.data), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);  // no name in any folder
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(fileno(f.data), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace vtr
