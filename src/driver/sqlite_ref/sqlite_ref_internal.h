// sqlite_ref_internal.h - records and helpers shared by the parts of the SQLite reference
// driver (prefix sqr_); not for other folders.
//
// Records are zero-filled C structures from ut_TryCalloc, stored in the driver's three handle
// tables. Each begins with its ErrorList (the cursor through its CursorPrefix), so the generic
// DRV_GetErrors finds every list without help.
//
// A cursor's life: Prepare makes stmt and the descriptions; Execute binds row 0 (a query) or
// every parameter row (a change, inside a savepoint when there are several) and, for a
// query, steps to the first row; Fetch turns the pending row and the ones after it into a
// RowSet block. resultOpen/rowPending/atEnd say where the cursor stands.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/skeleton.h"

namespace vtr {

struct SqrConn {
  ErrorList messages;  // first
  EnvRecord* env;
  sqlite3* db;
  int32_t readOnly;
  int32_t autocommit;  // 1 on (the default), 0: a transaction is opened before each statement
};

// The fixed shape of a catalog result: the template's columns, described from this table
// instead of from the (untyped) expressions of the catalog SQL.
struct SqrResultColumn {
  const char* name;
  int32_t sqlType;
  int32_t storageType;
  uint32_t width;
};

struct SqrCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;
  SqrConn* conn;
  sqlite3_stmt* stmt;
  const SqrResultColumn* pendingShape;  // set by a catalog operation for its prepare
  uint16_t pendingShapeCount;
  bool resultOpen;
  bool rowPending;  // the statement stands on a row not yet delivered
  bool atEnd;
  ErrorCode deferred;  // a failure met after rows were delivered: the next fetch answers it
  int32_t rowCount;    // rows changed by the last execute, or rows of the last fetch
  int32_t delivered;   // rows delivered since the execute
  int32_t maxRows;     // statement option 1 (0: no limit)
  int32_t noScan;      // statement option 2
  int32_t maxLength;   // statement option 3 (kept)
};

// --- types (sqlite_types.cpp) ---
// What a declared column type becomes: its ODBC SQL type, the name reported for it, the
// storage type and declared width in which values travel, precision, scale, display size,
// transfer length and radix (-1 when the type has none).
struct SqrTypeShape {
  int16_t sqlType;
  const char* typeName;
  int32_t storageType;
  uint32_t storageWidth;
  uint32_t precision;
  int16_t scale;  // -1: none
  uint32_t displaySize;
  uint32_t length;
  int16_t radix;  // -1: none
};
// Maps a declared type (null or empty: an untyped expression) the way column affinity reads
// it: untyped and unknown types travel as long text.
SqrTypeShape sqr_MapDeclType(const char* declared);
// A result or parameter description of the shape.
void sqr_Describe(ColumnDescriptor* descriptor, const char* name, const SqrTypeShape& shape);
// The description of a catalog result column.
void sqr_DescribeResultColumn(ColumnDescriptor* descriptor, const SqrResultColumn& column);
// Registers the driver's SQL function sqr_type(declared, attribute) used by the catalog SQL
// (attribute 1 DATA_TYPE, 2 TYPE_NAME, 3 PRECISION, 4 LENGTH, 5 SCALE, 6 RADIX).
int sqr_RegisterFunctions(sqlite3* db);
// Stores column `column` of the statement's current row into cell (row, column) of rows,
// converted to the column's storage type. 0, or 57 ("22001") for a value longer than the
// cell, 58 ("22003") out of range, 59 ("22005") not convertible, 60 ("22008") not a valid
// date or time, 16 on no memory. *longBytes grows by the bytes of a long cell.
ErrorCode sqr_StoreCell(sqlite3_stmt* stmt, int column, RowSet* rows, uint16_t row,
                        size_t* longBytes);
// Binds parameter marker `marker` (1-based) from cell (row, column) of values. 0, 60 for a
// date or time that does not exist, 18 ("S1003") for a storage type without a binding, or
// the database's refusal as 15.
ErrorCode sqr_BindCell(sqlite3_stmt* stmt, int marker, const RowSet* values, uint16_t row,
                       uint16_t column);
extern const TypeInfoTable kSqrTypeInfo;
extern const std::span<const OpTableEntry> kSqrOpTable;

// --- escapes (sqlite_escape.cpp) ---
ErrorCode sqr_RewriteEscapes(MemPool* pool, const char* text, StmtText* record);
extern const std::span<const NameMapRow> kSqrScalarFunctions;
extern const std::span<const NameMapRow> kSqrConversions;

// --- catalog (sqlite_catalog.cpp) ---
enum class SqrCatalog : int {
  Tables = 0,
  TableQualifiers,
  TableOwners,
  TableTypes,
  Columns,
  Statistics,
  PrimaryKeys,
  ForeignKeys,
  SpecialColumns,
  Procedures,
  ProcedureColumns,
  TablePrivileges,
  ColumnPrivileges,
};
inline constexpr int kSqrCatalogCount = 13;
// The expanded form (0xFF escapes) of a catalog template; empty for an unknown one.
std::string_view sqr_CatalogTemplate(SqrCatalog which);
// The argument numbers of a template that the driver builds itself (allowed outside a
// literal).
std::span<const int> sqr_CatalogPrebuiltArgs(SqrCatalog which);
// The result shape of a catalog template.
std::span<const SqrResultColumn> sqr_CatalogShape(SqrCatalog which);
// Builds the quoted, upper-cased list "'TABLE','VIEW'" from a client's table-type list
// ("TABLE, 'VIEW'"); false when it holds no item.
bool sqr_TypeListSql(const char* list, std::string* out);

// The catalog slots 25 to 34 as a table (CatalogOps fills them from it).
extern const CatTable<SqrCatalog> kSqrCatalog;

// --- driver core (sqlite_ref.cpp) ---
extern const DriverTraits kSqrTraits;
SqrCursor* sqr_Cursor(CursorHandle cursor);
// Posts the database's last message on list under the ErrorCode its result code maps to
// (fallback for a plain SQL error) and answers that code.
ErrorCode sqr_PostDb(ErrorList* list, sqlite3* db, int rc, ErrorCode fallback);
// The ErrorCode of an SQLite result code (fallback for plain SQL errors whose message names
// no better row).
ErrorCode sqr_MapError(int rc, const char* message, ErrorCode fallback);

}  // namespace vtr
