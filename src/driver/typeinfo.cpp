// typeinfo.cpp - type-information rows into row sets (see typeinfo.h).
#include "driver/typeinfo.h"

#include <cstring>

namespace vtr {
namespace {

// Turns a table of type descriptions into a row set, one row for each entry a cursor yields.
// TI_BuildRowSet lays out the columns, then alternates between TI_NextRow, which picks an entry,
// and PutRow, which writes its cells, until the maximum is reached or the cursor is used up. The
// cursor keeps its place between calls, so a long list can be fetched in several batches. PutRow
// addresses cells by number, so the order in TI_StandardColumns and the numbers in PutRow must
// change together.
constexpr int32_t kSqlVarchar = 12, kSqlInteger = 4, kSqlSmallint = 5;
constexpr int16_t kNoNativeType = -9999;

// The width matters for text columns only; numeric ones pass 0 and get fixed sizes. Their display
// size is the precision plus one place for the sign, as in 10 and 11.
ColumnDescriptor Column(const char* name, int32_t sqlType, uint32_t width) {
  ColumnDescriptor d{};
  RS_SetColumnName(&d, name);
  d.nativeType = kNoNativeType;
  d.sqlType = sqlType;
  d.nullable = 0;
  switch (sqlType) {
    case kSqlInteger:
      d.precision = 10, d.displaySize = 11, d.storageType = CT_INTEGER, d.storageWidth = 4;
      break;
    case kSqlSmallint:
      d.precision = 5, d.displaySize = 6, d.storageType = CT_SMALLINT, d.storageWidth = 2;
      break;
    default:
      d.precision = width, d.displaySize = width, d.storageType = CT_CSTRING;
      d.storageWidth = width;
      break;
  }
  return d;
}

bool IsNullText(const char* text) {
  return text == nullptr || text == TI_NULL_TEXT;
}

ErrorCode SetText(RowSet* rs, uint16_t row, uint16_t col, const char* text) {
  return RS_SetString(rs, row, col, IsNullText(text) ? RS_NullText : text);
}

// Columns the row set lacks are skipped: with 12 columns, writing ends at number 11 and the local
// name and scales are left out. The first failure stays in rc and turns the remaining calls into
// no-ops.
ErrorCode PutRow(RowSet* rs, uint16_t row, const TypeInfoRow& t) {
  const uint16_t n = rs->columnCount;
  ErrorCode rc = ERR_SUCCESS;
  auto text = [&](uint16_t col, const char* v) {
    if (rc == ERR_SUCCESS && col < n) rc = SetText(rs, row, col, v);
  };
  auto number = [&](uint16_t col, int32_t v) {
    if (rc == ERR_SUCCESS && col < n) rc = RS_SetInt(rs, row, col, v);
  };
  text(0, t.typeName);
  number(1, t.dataType);
  number(2, t.precision);
  text(3, t.literalPrefix);
  text(4, t.literalSuffix);
  text(5, t.createParams);
  number(6, t.nullable);
  number(7, t.caseSensitive);
  number(8, t.searchable);
  number(9, t.unsignedAttribute);
  number(10, t.money);
  number(11, t.autoIncrement);
  text(12, t.localTypeName);
  number(13, t.minimumScale);
  number(14, t.maximumScale);
  return rc;
}

}  // namespace

std::array<ColumnDescriptor, kTypeInfoColumns> TI_StandardColumns(uint32_t nameWidth,
                                                                  uint32_t affixWidth) {
  return {
      Column("TYPE_NAME", kSqlVarchar, nameWidth),
      Column("DATA_TYPE", kSqlSmallint, 0),
      Column("PRECISION", kSqlInteger, 0),
      Column("LITERAL_PREFIX", kSqlVarchar, affixWidth),
      Column("LITERAL_SUFFIX", kSqlVarchar, affixWidth),
      Column("CREATE_PARAMS", kSqlVarchar, nameWidth),
      Column("NULLABLE", kSqlSmallint, 0),
      Column("CASE_SENSITIVE", kSqlSmallint, 0),
      Column("SEARCHABLE", kSqlSmallint, 0),
      Column("UNSIGNED_ATTRIBUTE", kSqlSmallint, 0),
      Column("MONEY", kSqlSmallint, 0),
      Column("AUTO_INCREMENT", kSqlSmallint, 0),
      Column("LOCAL_TYPE_NAME", kSqlVarchar, nameWidth),
      Column("MINIMUM_SCALE", kSqlSmallint, 0),
      Column("MAXIMUM_SCALE", kSqlSmallint, 0),
  };
}

const TypeInfoRow* TI_NextRow(const TypeInfoTable& table, TypeInfoCursor* cursor) {
  if (cursor == nullptr) return nullptr;
  if (cursor->sqlType == 0) {
    while (cursor->position < table.allTypesOrder.size()) {
      // The position moves on before the index is checked, so an index outside the rows is passed
      // over. With 3 rows and the order 0, 7, 2, the calls yield rows 0 and 2, then null.
      uint16_t index = table.allTypesOrder[cursor->position++];
      if (index < table.rows.size()) return &table.rows[index];
    }
    return nullptr;
  }
  // For a single type the position is just a "done" mark. It is set before the search, so a type
  // without a match also ends the cursor.
  if (cursor->position != 0) return nullptr;
  cursor->position = 1;
  for (const TypeRowAssign& a : table.byType) {
    // The first assignment for the type decides; if its row index is out of range the answer is
    // null, and later duplicates are not tried.
    if (a.sqlType == cursor->sqlType)
      return a.row < table.rows.size() ? &table.rows[a.row] : nullptr;
  }
  return nullptr;
}

ErrorCode TI_BuildRowSet(const TypeInfoTable& table, TypeInfoCursor* cursor, uint16_t maximum,
                         RowSet* rows) {
  if (cursor == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  // Succeeds with an empty row set and leaves the cursor where it was.
  if (maximum == 0) return ERR_SUCCESS;
  size_t columns =
      table.columns.size() < kTypeInfoColumns ? table.columns.size() : kTypeInfoColumns;
  ErrorCode rc =
      RS_FromColDescs(table.columns.data(), static_cast<uint16_t>(columns), maximum, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return rc;
  }
  uint16_t built = 0;
  // The limit is tested before the cursor moves; the other way round, each full batch would lose a
  // row.
  while (built < maximum) {
    const TypeInfoRow* row = TI_NextRow(table, cursor);
    if (row == nullptr) break;
    // The cursor has already passed this row, so after a failure a further call goes on behind it.
    rc = PutRow(rows, built, *row);
    if (rc != ERR_SUCCESS) {
      RS_Free(rows);
      return rc;
    }
    ++built;
  }
  // May be less than the maximum, or 0 when nothing matched, which still counts as success.
  rows->rowCount = built;
  return ERR_SUCCESS;
}

}  // namespace vtr
