// typeinfo.h - type-information rows and the result they make (prefix TI_).
//
// Each driver keeps static TypeInfoRows, one per data type it reports, an all-types order
// and a type-to-row assignment. DRV_DDTypeInfo puts a cursor in type-information mode; the
// driver's DRV_Fetch then builds its blocks with TI_BuildRowSet from these rows instead of
// asking the database.
//
// NULL in a row: a text field holding TI_NULL_TEXT (the address of a static, never an
// integer cast to a pointer; a null pointer reads as NULL too), a number holding TI_NULL
// (-10). The result columns are 15 static ColumnDescriptors (TI_StandardColumns); drivers
// that answer 13 columns hand over the first 13 and the last two fields are not used.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "driver/rowset.h"
#include "driver/sqlstate.h"

namespace vtr {

inline constexpr const char* TI_NULL_TEXT = RS_NullText;
inline constexpr int32_t TI_NULL = RS_NULL_INT;
inline constexpr uint16_t kTypeInfoColumns = 15;

struct TypeInfoRow {
  const char* typeName;       // 1 TYPE_NAME
  int16_t dataType;           // 2 DATA_TYPE
  int32_t precision;          // 3 PRECISION
  const char* literalPrefix;  // 4 LITERAL_PREFIX
  const char* literalSuffix;  // 5 LITERAL_SUFFIX
  const char* createParams;   // 6 CREATE_PARAMS
  int16_t nullable;           // 7 NULLABLE
  int16_t caseSensitive;      // 8 CASE_SENSITIVE
  int16_t searchable;         // 9 SEARCHABLE
  int16_t unsignedAttribute;  // 10 UNSIGNED_ATTRIBUTE
  int16_t money;              // 11 MONEY
  int16_t autoIncrement;      // 12 AUTO_INCREMENT
  const char* localTypeName;  // 13 LOCAL_TYPE_NAME
  int16_t minimumScale;       // 14 MINIMUM_SCALE
  int16_t maximumScale;       // 15 MAXIMUM_SCALE
};

// The row a single SQL type is answered by (index into the rows).
struct TypeRowAssign {
  int16_t sqlType;
  uint16_t row;
};

// A driver's type information.
struct TypeInfoTable {
  std::span<const TypeInfoRow> rows;
  std::span<const uint16_t> allTypesOrder;    // row indexes for requested type 0
  std::span<const TypeRowAssign> byType;      // single types
  std::span<const ColumnDescriptor> columns;  // 15 (or 13) result columns
};

// Where a cursor stands in its type-information result.
struct TypeInfoCursor {
  bool active;        // type-information mode
  int16_t sqlType;    // requested type, 0 for all
  uint32_t position;  // rows handed out so far
};

// The 15 standard columns: text columns VARCHAR (12) in storage type 17 with the given
// widths (names, create params and local names; prefix and suffix), PRECISION INTEGER (4),
// the nine others SMALLINT (5); native type -9999, nullable 0.
std::array<ColumnDescriptor, kTypeInfoColumns> TI_StandardColumns(uint32_t nameWidth,
                                                                  uint32_t affixWidth);

// The next row for the cursor and moves it on: all types in the driver's order for type 0,
// else the one row assigned to the type on the first call; null when none is left.
const TypeInfoRow* TI_NextRow(const TypeInfoTable& table, TypeInfoCursor* cursor);

// Fills rows (an empty, zeroed or freed RowSet) with up to maximum rows. maximum 0 answers a
// row set without columns. Otherwise the row set has the table's columns and rowCount rows
// (none after the last). 16 on no memory (rows then freed), 21 for null arguments.
ErrorCode TI_BuildRowSet(const TypeInfoTable& table, TypeInfoCursor* cursor, uint16_t maximum,
                         RowSet* rows);

}  // namespace vtr
