// scroll_internal.h - helpers shared by the cursor layer's modules (keyset.cpp,
// keyset_fetch.cpp, scroll_cursor.cpp, posupdate.cpp); not for other folders.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/ops.h"
#include "scroll/scroll_cursor.h"

namespace vtr {

// The driver's own table of the cursor's engine (null when there is none).
inline const DriverOps* scs_Ops(const ScrollCursor* sc) {
  return sc && sc->engine ? sc->engine->ops : nullptr;
}

// Prepares a row-by-key SELECT on cursor (the statement's own or its values cursor) with
// CPX_ROW_BY_KEY set on the cursor's record for the length of the prepare. The mark is only
// written when the statement's options live in its record's CursorPrefix (the layer's
// drivers; a test that keeps the options outside the record gets the prepare alone).
ErrorCode scs_PrepareRowByKey(ScrollCursor* sc, CursorHandle cursor, const char* text);
// The parameter row that selects the current rowset by its keys (sc->rowsetStart, the rowset
// size), after the statement's own parameters when it has them; the caller's.
ErrorCode scs_RowsetKeyParams(ScrollCursor* sc, RowSet** out);

// Runs a catalog call's result on cursor into list: fetches it 10 rows at a time and appends
// a ColumnEntry per row (name, type, precision, scale at the given 0-based columns), taking
// table, correlation, owner and qualifier from entry. skipLong leaves out long character and
// long binary columns. 0, 15 (no row, or a name cell of another kind), 16, or the driver's
// code (fetchFailed logged as an ERR line).
struct CatalogShape {
  uint16_t name, type, precision, scale;
};
ErrorCode scs_CatalogEntries(ScrollCursor* sc, CursorHandle cursor, const TableEntry* entry,
                             CatalogShape shape, bool skipLong, const char* fetchFailed,
                             SqlNameList* list);

// Moves the pending messages of cursor `from` behind those of list `to` (the owner's), or
// replaces them when replace is set.
void scs_HandMessages(ScrollCursor* sc, CursorHandle from, bool replace);

// Makes sc->bindings hold count zeroed entries (bindingCount 0); 16.
ErrorCode scs_ReserveBindings(ScrollCursor* sc, size_t count);
// Appends one binding (room must have been reserved).
void scs_AddBinding(ScrollCursor* sc, const ParamBinding& binding);
ParamBinding scs_BindingOf(const ColumnEntry& entry);
ParamBinding scs_BindingOf(const ColumnDescriptor& descriptor);

// The table reference of generated SQL for the first table: q.o.t, o.t or t as written.
std::string scs_TableReference(const ScrollCursor* sc);
// The key conditions "k1 = ? AND k2 = ?".
std::string scs_KeyConditions(const Keyset* keyset, const char* joiner = " AND ");

// Forgets the values the cursor's own updates wrote (sc->writtenRows): the rows compare with
// sc->values again, as after a fetch.
void scs_DropWrittenRows(ScrollCursor* sc);

// Whether the statement's rowset lies where its keyset can serve it: a row count of -1 (not
// counted) or more, within the keyset's statuses once the keyset is built; a rowset start
// of -1 (after the end), 0 (before the start) or a keyset row within a counted keyset; a
// current row of -2 (every row) or more; the written rows there for their entries. Checked
// at the entries that index the keyset by the rowset (VTR_DCHECK_OR: answers 15).
bool scs_WindowHolds(const ScrollCursor* sc);

// Analyses sql into analysis (freed first), logging a failure as three DEBUG lines.
ErrorCode scs_Analyse(SqlAnalysis* analysis, const char* sql);

// The first table entry of the statement, or null.
const TableEntry* scs_FirstTable(const ScrollCursor* sc);

}  // namespace vtr
