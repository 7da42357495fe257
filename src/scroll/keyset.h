// keyset.h - keysets of keyset-driven statements: key columns, the generated keyset and
// row-by-key SELECT texts, the key window and its cache, parameter rows of key values
// (prefix KS_).
//
// A keyset-driven SELECT is served from its keyset: at execution the layer selects only the
// key columns of the statement's rows, in the statement's order (the keyset SELECT), and keeps
// them; every rowset fetch then selects the statement's own columns again for the rowset's
// keys (the row-by-key SELECT). Rows are matched to keyset positions by order, so a change of
// an ORDER BY column by another user shows rows at other positions.
//
// Invariants:
// - Counts are 32-bit: a keyset holds up to INT32_MAX rows; its statuses have rowCount
//   entries. In memory only a window of key rows is held: every row while the keyset has at
//   most kKsWindowRows rows, else max(kKsWindowRows, rowset size) rows read from the cache
//   files, which are opened at the first spill only (keyset_cache.h). Wide text and byte key
//   columns are held as long cells (kKsCompactWidth).
// - Keyset row k is row k - windowStart of the window; every reader goes through
//   KS_LoadWindow and KS_WindowRow, which check the window holds the row (15 otherwise).
// - Generated SQL writes the names taken from the SELECT as the client wrote them; a catalog
//   name that is not a plain identifier is double-quoted (KS_QuoteName). Pieces are put into
//   the rebuilt text at the marker's position (SCR_SpliceMarker); client text is never a
//   template.
// - GROUP BY, DISTINCT, set functions and HAVING (88), UNION (89) and outer joins (87) have no
//   keyset: KS_Build and KS_BuildKeySelect refuse them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/cursor_prefix.h"
#include "driver/rowset.h"
#include "scroll/sqlanalysis.h"

namespace vtr {

struct ScrollCursor;  // the layer's state of one statement (scroll/scroll_cursor.h)

// A key column (from DRV_DDSpecialColumns) or a table column (from DRV_DDColumns). Strings
// are owned (ut_TryStrDup); column is at most kKsMaxColumnName characters, as the catalog
// gives it; table, correlation, owner and qualifier as the SELECT wrote them.
struct ColumnEntry {
  char* column;
  char* table;
  char* correlation;
  char* owner;
  char* qualifier;
  int16_t sqlType;
  int32_t precision;
  int16_t scale;  // NUMERIC and DECIMAL only, else 0
};
inline constexpr size_t kKsMaxColumnName = 127;
void KS_FreeColumnEntry(void* entry);

// The kind and width in which a key column arrives from the driver.
struct KsColumnKind {
  int32_t type;
  uint32_t width;
};

struct Keyset {
  int16_t* statuses;     // one per keyset row: 0, 1 deleted, 2 updated, 4 added, 5 error
  int32_t statusCount;   // entries in statuses (the keyset's row count)
  RowSet* window;        // key values of rows windowStart, windowStart + 1, ...
  int32_t windowStart;   // keyset position (from 0) of the window's first row; -1: load first
  uint8_t tableCount;    // tables whose key columns were found
  SqlNameList* keyColumns;  // ColumnEntry of every table's key columns, in the order found
  FILE* dataFile;        // cache files (null until the first spill)
  FILE* indexFile;
  KsColumnKind* fetched;  // per window column: its kind as fetched (null before the build)
  uint16_t fetchedCount;
};

inline constexpr int32_t kKsWindowRows = 5000;
// A key column of texts or bytes (kinds 17-23) wider than this is held in the window and the
// cache as long cells (15, 16): each key then takes the memory of its own value, not of the
// column's width (a SQLite "text" key is described 60,000 bytes wide). Key parameters give it
// back in the kind it was fetched in.
inline constexpr uint32_t kKsCompactWidth = 256;

// Row statuses of keysets and rowsets.
enum : int16_t {
  KS_ROW_SUCCESS = 0,
  KS_ROW_DELETED = 1,
  KS_ROW_UPDATED = 2,
  KS_ROW_NOROW = 3,
  KS_ROW_ADDED = 4,
  KS_ROW_ERROR = 5,
};

// ScrollCursor::state bits (the layer's own; the two bits drivers touch are in the
// statement's ScrollOptions, driver/cursor_prefix.h).
enum : uint16_t {
  SC_STATE_KEY_ORDER = 2,         // the key ORDER BY is in the statement's analysis
  SC_STATE_ROW_SELECT = 4,        // the row-by-key SELECT is prepared on the statement's cursor
  SC_STATE_PARAMS = 8,            // the statement takes parameters
  SC_STATE_VALUES_SELECT = 0x20,  // the values SELECT is prepared on valuesCursor
};

ErrorCode KS_New(Keyset** keyset);  // 16 when memory runs out
// Frees the window's rows and the statuses and closes the cache files.
void KS_Reset(Keyset* keyset);
// KS_Reset and the key columns.
void KS_Clear(Keyset* keyset);
// Everything; *keyset becomes null.
void KS_Free(Keyset** keyset);

// Fills keyColumns for every TableEntry of tables (DRV_DDSpecialColumns on updateCursor):
// 0, 84 when a table has none, 15, 16 or the driver's code.
ErrorCode KS_GetKeyColDescs(ScrollCursor* sc, SqlNameList* tables);

// The name of a key column in generated SQL (KS_QualifiedColumn), and a catalog name made
// safe for it: a plain identifier (a letter, then letters, digits, _, $, #) as it is, any
// other name double-quoted with inner quotes doubled.
std::string KS_QuoteName(const char* name);
std::string KS_QualifiedColumn(const Keyset* keyset, const ColumnEntry* entry);

// Rewrites the analysis' text; 15 for a missing argument or tree, 16, 68 for an ORDER BY
// item that cannot be resolved, 87-89 for a statement without a keyset.
ErrorCode KS_BuildKeySelect(SqlAnalysis* analysis, const Keyset* keyset);
ErrorCode KS_BuildRowSelect(SqlAnalysis* analysis, const Keyset* keyset, int32_t rows);
ErrorCode KS_AddKeyOrder(SqlAnalysis* analysis, const Keyset* keyset);
// 0 when a SELECT of these analysis flags can have a keyset, else 87, 88 or 89.
ErrorCode KS_CheckKeysetable(uint16_t flags);

// Builds the keyset of the executed statement: runs the keyset SELECT on updateCursor and
// keeps its rows (spilling past kKsWindowRows). Answers the last fetch's code.
ErrorCode KS_Build(ScrollCursor* sc);

// Makes the window hold keyset rows i .. i + m - 1 (those that exist); 15 on a cache failure.
ErrorCode KS_LoadWindow(Keyset* keyset, int32_t i, int32_t m);
// The window row of keyset row k: 0, or 15 when the window does not hold it.
ErrorCode KS_WindowRow(const Keyset* keyset, int32_t k, uint16_t* row);
// Rows of the keyset (its status count).
inline int32_t KS_RowCount(const Keyset* keyset) { return keyset ? keyset->statusCount : 0; }

// A one-row parameter set of count rows of rowSet from first (rows past its end repeat its
// last row), one column per cell taken, in row then column order. Kind 17 gets its text's
// length + 1; kind 1 its text's length (textLength; up to its width) and one more when
// widenChar is set; long cells get a copy of their block. With skipNullColumns, *nullMap (a
// new i16 array, ut_Free) marks the columns holding a NULL in any of the rows, *nullCount
// counts them, and those columns are left out. 15, 16.
ErrorCode KS_ExtractParams(const RowSet* rowSet, uint16_t first, uint16_t count, RowSet** params,
                           bool widenChar, bool textLength, bool skipNullColumns,
                           uint16_t* nullCount, int16_t** nullMap);

// Re-selects the keys of the current rowset's rows that still exist (on valuesCursor), in
// the window's form (wide columns as long cells).
ErrorCode KS_ExtractKeys(ScrollCursor* sc, RowSet* rows);

// KS_ExtractParams of count window rows from window row first, with the wide key columns in
// the kind they were fetched in (a text of kind 17 gets its length + 1).
ErrorCode KS_KeyParams(const Keyset* keyset, uint16_t first, uint16_t count, RowSet** params,
                       bool widenChar);

// The bindings of key columns, `copies` times, followed by extra (bindings array of sc).
ErrorCode KS_KeyBindings(ScrollCursor* sc, int32_t copies, const ParamBinding* extra,
                         uint16_t extraCount);

}  // namespace vtr
