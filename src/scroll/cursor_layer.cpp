// cursor_layer.cpp - installation of the scrollable-cursor layer and its slots (see
// cursor_layer.h): the wrappers of slots 0, 1, 7, 8, 11, 12, 13, 18, and the extended fetch
// and positioned operations of slots 36 and 37.
#include "scroll/cursor_layer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "scroll/keyset.h"
#include "scroll/scroll_cursor.h"
#include "scroll/scroll_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

struct Install {
  DbEngine engine;                // the driver's own table, the driver's cursor table
  DriverOps table;                // the layer's copy, handed to the driver's engine
  const DriverOps* driver;        // the driver's table this installation is for
};

Install g_installs[kScsMaxInstalls];
int g_installCount = 0;

// ---- lookups and answers ----

CursorPrefix* Record(const Install& in, CursorHandle cursor) {
  return in.engine.cursors ? CPX_Lookup(in.engine.cursors, cursor) : nullptr;
}

// The statement's scroll state when this installation made it (its own statements, not the
// auxiliary cursors nor cursors older than the installation).
ScrollCursor* LayerScroll(const Install& in, CursorPrefix* record) {
  ScrollCursor* sc = record != nullptr ? scs_Of(&record->scroll) : nullptr;
  return sc != nullptr && sc->engine == &in.engine ? sc : nullptr;
}

// Posts the layer's own answer on the statement and answers it.
ErrorCode Refuse(CursorPrefix* record, ErrorCode code) {
  if (record != nullptr) ERR_Post(&record->messages, code);
  return code;
}

// ---- slot 0 ----

ErrorCode GetInfo(const Install& in, Handle handle, InfoId id, void* buffer, uint16_t length,
                  uint16_t* outLength) {
  const DriverOps* ops = in.engine.ops;
  if (id == INFO_ROW_COUNT) {
    ScrollCursor* sc = LayerScroll(in, Record(in, handle));
    if (sc != nullptr && sc->options->cursorType != 0 && sc->analysis != nullptr &&
        sc->analysis->kind == SQLK_SELECT) {
      if (buffer == nullptr || length < 4) return ERR_S1009;
      INFO_PutInt(buffer, sc->rowCount);
      if (outLength) *outLength = 4;
      return ERR_SUCCESS;
    }
  }
  return ops->GetInfo(handle, id, buffer, length, outLength);
}

// ---- slot 1 ----

// The application sets the cursor type again: a statement that fell back to forward-only is
// looked at afresh by its next execute.
ErrorCode SetOption(const Install& in, Handle handle, InfoId id, const void* value) {
  const DriverOps* ops = in.engine.ops;
  if (id == INFO_STMT_CURSOR_TYPE) {
    ScrollCursor* sc = LayerScroll(in, Record(in, handle));
    if (sc != nullptr && (sc->state & SC_STATE_FORWARD_FALLBACK)) {
      sc->state &= static_cast<uint16_t>(~SC_STATE_FORWARD_FALLBACK);
      ERR_Clear(&sc->fallbackNotes);
      SCR_FreeAnalysis(sc->analysis);
    }
  }
  return ops->SetOption ? ops->SetOption(handle, id, value) : ERR_S1C00;
}

// ---- slots 7, 8 ----

ErrorCode Cursor(Install& in, ConnHandle conn, CursorHandle* out) {
  const DriverOps* ops = in.engine.ops;
  ErrorCode rc = ops->Cursor(conn, out);
  if (rc != ERR_SUCCESS || out == nullptr) return rc;
  CursorPrefix* record = Record(in, *out);
  if (record == nullptr) return ERR_SUCCESS;  // not a record the layer can reach
  ScrollCursor* sc = nullptr;
  rc = scs_CursorNew(&record->scroll, conn, *out, &in.engine, record, &sc);
  if (rc != ERR_SUCCESS) {
    // Without its scroll state the statement cannot be served: it goes again.
    ops->FreeCursor(*out);
    *out = 0;
  }
  return rc;
}

ErrorCode FreeCursor(Install& in, CursorHandle cursor) {
  CursorPrefix* record = Record(in, cursor);
  // The layer's state goes first, once: the record's pointer is cleared before the driver
  // frees the record.
  scs_CursorDelete(LayerScroll(in, record));
  return in.engine.ops->FreeCursor(cursor);
}

// ---- slots 11, 12, 13, 18 ----

// A keyset-driven statement for which the analysis of a prepare (or of an execute) finds that
// no keyset can be built falls back to forward-only and runs: the analyser cannot read it,
// it has no row per table row (GROUP BY, DISTINCT, UNION, an outer join), or its table shows
// no key columns (a table whose catalog rows the data source does not show). The reason
// becomes a 01S02 note, followed by what the data source said on the auxiliary cursor; each
// execute of the statement hands the notes on. False (nothing changed) for what stops the
// statement itself: no memory, the auxiliary cursors, a positioned statement on a cursor
// that cannot be changed.
bool FallBackToForwardOnly(ScrollCursor* sc, CursorPrefix* record, ErrorCode rc) {
  if (rc == ERR_S1001 || sc->savedSql == nullptr || sc->analysis == nullptr) return false;
  const int32_t kind = sc->analysis->kind;
  if (kind == SQLK_POSITIONED_DELETE || kind == SQLK_POSITIONED_UPDATE) return false;
  // The analyser's message comes with the text it read up to the point where it stopped.
  const bool unread = rc == ERR_37000 && sc->analysis->error != nullptr;
  const bool refused = rc == ERR_IM909 || rc == ERR_IM912 || rc == ERR_IM913 || rc == ERR_IM914;
  // What else stops a SELECT the analyser read is the catalog calls on its table.
  const char* reason = unread    ? sc->analysis->error
                       : refused ? ERR_Row(rc).text
                       : kind == SQLK_SELECT
                           ? "the data source's catalog does not describe its table"
                           : ERR_Row(rc).text;
  const char* where = unread && sc->analysis->text != nullptr ? sc->analysis->text : "";
  char text[kErrorTextBytes];
  std::snprintf(text, ERR_TextLimit(),
                "Cursor type changed to forward only: no keyset can be built for this "
                "statement (%s%s%s)",
                reason, where[0] ? ": " : "", where);
  ErrorRecord* note = ERR_New(ERR_01S02);
  if (note == nullptr) return false;
  ERR_SetText(note, text);
  scs_HandMessages(sc, sc->updateCursor, false);  // the data source's own words come along
  ERR_Clear(&sc->fallbackNotes);
  note->next = record->messages.first;
  record->messages.first = nullptr;
  sc->fallbackNotes.first = note;
  sc->fallbackNotes.keep = 1;
  sc->options->cursorType = 0;
  sc->state |= SC_STATE_FORWARD_FALLBACK;
  LOGMSG(LOG_DEBUG, "no keyset: the statement runs forward-only: %s", reason);
  return true;
}

// The answer of an execute that ran forward-only in place of keyset-driven: its notes
// follow whatever the driver left on the statement, and a success becomes 74 (warnings).
ErrorCode HandOnFallbackNotes(const ScrollCursor* sc, CursorPrefix* record, ErrorCode rc) {
  if (rc != ERR_SUCCESS && rc != ERR_IM902) return rc;
  ErrorRecord** tail = &record->messages.first;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const ErrorRecord* n = sc->fallbackNotes.first; n != nullptr; n = n->next) {
    ErrorRecord* copy = ERR_Copy(*n);
    if (copy == nullptr) break;  // the notes are lost, the answer stays a warning
    *tail = copy;
    tail = &copy->next;
  }
  return ERR_IM902;
}

ErrorCode Prepare(Install& in, CursorHandle cursor, const char* sql) {
  const DriverOps* ops = in.engine.ops;
  CursorPrefix* record = Record(in, cursor);
  ScrollCursor* sc = LayerScroll(in, record);
  if (record == nullptr) return ops->Prepare(cursor, sql);  // the driver answers 21
  if (sc == nullptr) return ops->Prepare(cursor, sql);
  // The last statement fell back to forward-only: the option still says keyset-driven.
  if (sc->state & SC_STATE_FORWARD_FALLBACK) sc->options->cursorType = 1;
  ErrorCode rc = scs_AnalyseStatement(sc, sql);
  if (rc != ERR_SUCCESS && !FallBackToForwardOnly(sc, record, rc)) {
    if (ERR_Count(&record->messages) == 0) ERR_Post(&record->messages, rc);
    return rc;
  }
  rc = ops->Prepare(cursor, sql);
  if (record->text.flags & STMT_MARKERS) sc->state |= SC_STATE_PARAMS;
  return rc;
}

ErrorCode SetParams(Install& in, CursorHandle cursor, RowSet* values) {
  const DriverOps* ops = in.engine.ops;
  ScrollCursor* sc = LayerScroll(in, Record(in, cursor));
  if (sc != nullptr && sc->options->cursorType == 1) {
    RowSet* copy = nullptr;
    ErrorCode rc = values ? RS_Copy(&copy, values) : ERR_SUCCESS;
    if (rc != ERR_SUCCESS) {
      RS_Destroy(values);  // the callee's on every path
      return Refuse(Record(in, cursor), rc);
    }
    RS_Destroy(sc->params);
    sc->params = copy;
  }
  if (sc != nullptr) sc->state |= SC_STATE_PARAMS;
  return ops->SetParams(cursor, values);
}

ErrorCode BindParams(Install& in, CursorHandle cursor, uint16_t count,
                     const ParamBinding* bindings) {
  const DriverOps* ops = in.engine.ops;
  CursorPrefix* record = Record(in, cursor);
  ScrollCursor* sc = LayerScroll(in, record);
  if (sc != nullptr) {
    if (count > 0 && bindings == nullptr) return Refuse(record, ERR_S1009);
    ParamBinding* copy = nullptr;
    if (count > 0) {
      copy = static_cast<ParamBinding*>(ut_TryCalloc(count, sizeof(ParamBinding)));
      if (copy == nullptr) return Refuse(record, ERR_S1001);
      std::memcpy(copy, bindings, count * sizeof(ParamBinding));
    }
    ut_Free(sc->userBindings);
    sc->userBindings = copy;
    sc->userBindingCount = count;
  }
  return ops->BindParams(cursor, count, bindings);
}

// After a keyset fetch the statement's cursor holds the row-by-key SELECT: the statement
// itself is prepared again, with its own parameters and bindings, before it runs.
ErrorCode RestoreStatement(ScrollCursor* sc) {
  const DriverOps* ops = scs_Ops(sc);
  ErrorCode rc = ops->Prepare(sc->cursor, sc->savedSql);
  if (rc == ERR_SUCCESS && (sc->state & SC_STATE_PARAMS) && sc->params != nullptr) {
    RowSet* copy = nullptr;
    rc = RS_Copy(&copy, sc->params);
    if (rc == ERR_SUCCESS) rc = ops->SetParams(sc->cursor, copy);  // the callee's now
  }
  if (rc == ERR_SUCCESS && sc->userBindingCount > 0) {
    rc = ops->BindParams(sc->cursor, sc->userBindingCount, sc->userBindings);
  }
  return rc;
}

ErrorCode Execute(Install& in, CursorHandle cursor) {
  const DriverOps* ops = in.engine.ops;
  CursorPrefix* record = Record(in, cursor);
  ScrollCursor* sc = LayerScroll(in, record);
  if (sc == nullptr) return ops->Execute(cursor);
  if ((record->stmtFlags & CPX_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return Refuse(record, ERR_S1010);
  }
  ErrorCode rc = ERR_SUCCESS;
  if (sc->options->cursorType == 1 && sc->analysis != nullptr && sc->analysis->kind == -1) {
    rc = scs_AnalyseStatement(sc, record->text.clientText);
    if (rc != ERR_SUCCESS && !FallBackToForwardOnly(sc, record, rc)) {
      if (ERR_Count(&record->messages) == 0) ERR_Post(&record->messages, rc);
      return rc;
    }
  }
  if (sc->options->cursorType == 1) {
    if (sc->analysis != nullptr && sc->analysis->kind == SQLK_SELECT) {
      const bool replaced = (sc->state & SC_STATE_ROW_SELECT) != 0;
      rc = KS_Build(sc);
      if (rc == ERR_SUCCESS && replaced) rc = RestoreStatement(sc);
      if (rc != ERR_SUCCESS) {
        if (ERR_Count(&record->messages) == 0) ERR_Post(&record->messages, rc);
        return rc;
      }
    }
  }
  rc = ops->Execute(cursor);
  if (sc->state & SC_STATE_FORWARD_FALLBACK) return HandOnFallbackNotes(sc, record, rc);
  if (rc != ERR_SUCCESS) return rc;
  if (sc->options->cursorType == 1 && sc->analysis != nullptr &&
      sc->analysis->kind == SQLK_SELECT) {
    rc = scs_DescribeResult(sc);
  }
  return rc;
}

// ---- slot 36 ----

// Number of rows a block carries: the statuses that are not "no row".
int32_t RowsOfBlock(const FetchBlock* block, int32_t size) {
  int32_t rows = 0;
  for (int32_t r = 0; r < size; ++r) rows += block->statuses[r] != KS_ROW_NOROW ? 1 : 0;
  return rows;
}

ErrorCode ExtendedFetch(Install& in, CursorHandle cursor, FetchBlock** out, int32_t position,
                        int32_t* rowsFetched, int32_t* rowCount) {
  const DriverOps* ops = in.engine.ops;
  CursorPrefix* record = Record(in, cursor);
  ScrollCursor* sc = LayerScroll(in, record);
  if (sc == nullptr) return record ? Refuse(record, ERR_S1C00) : ERR_S1009;
  if (out == nullptr || rowsFetched == nullptr || rowCount == nullptr) {
    return Refuse(record, ERR_S1009);
  }
  *out = nullptr;
  *rowsFetched = 0;
  *rowCount = sc->rowCount;
  if (sc->options->cursorType != 0 && sc->options->cursorType != 1)
    return Refuse(record, ERR_S1C00);
  if (sc->options->rowsetSize <= 0) return Refuse(record, ERR_S1000);
  if (sc->options->rowsetSize > kScsMaxRowsetSize) return Refuse(record, ERR_S1107);
  // A keyset-driven statement without a SELECT has no keyset to scroll.
  if (sc->options->cursorType == 1 &&
      (sc->analysis == nullptr || sc->analysis->kind != SQLK_SELECT)) {
    return Refuse(record, ERR_S1C00);
  }
  FetchBlock* block = scs_NewFetchBlock(sc->options->rowsetSize);
  if (block == nullptr) return Refuse(record, ERR_S1001);
  ErrorCode rc = ERR_SUCCESS;
  int32_t fetched = 0;
  bool warned = false;
  if (sc->options->cursorType == 0) {
    rc = ops->Fetch(cursor, static_cast<uint16_t>(sc->options->rowsetSize), block->rows);
    if (rc == ERR_IM902) {  // the rows came with the driver's warnings (a value cut, ...)
      warned = true;
      rc = ERR_SUCCESS;
    }
    if (rc == ERR_SUCCESS) {
      fetched = std::min<int32_t>(block->rows->rowCount, sc->options->rowsetSize);
      for (int32_t r = 0; r < fetched; ++r) block->statuses[r] = KS_ROW_SUCCESS;
      if (sc->options->retrieveData == 0) RS_Free(block->rows);
    }
  } else {
    rc = scs_KeysetFetch(sc, block, position);
    if (rc == ERR_IM902) {
      warned = true;
      rc = ERR_SUCCESS;
    }
    if (rc == ERR_SUCCESS) fetched = RowsOfBlock(block, sc->options->rowsetSize);
    if (rc == ERR_IM910 || rc == ERR_IM911) {
      scs_FreeFetchBlock(block);
      *rowCount = sc->rowCount;
      return Refuse(record, rc);
    }
  }
  if (rc != ERR_SUCCESS) {
    scs_FreeFetchBlock(block);
    if (ERR_Count(&record->messages) == 0) ERR_Post(&record->messages, rc);
    return rc;
  }
  *rowCount = sc->options->cursorType == 0 ? -1 : sc->rowCount;
  *rowsFetched = fetched;
  if (fetched == 0) {
    scs_FreeFetchBlock(block);
    return Refuse(record, ERR_IM907);
  }
  scs_SetCurrentRow(sc, 1);
  *out = block;
  return warned ? ERR_IM902 : ERR_SUCCESS;
}

// ---- slot 37 ----

ErrorCode SetPos(Install& in, CursorHandle cursor, int32_t row, uint16_t operation,
                 uint16_t lock, uint16_t** statuses, uint16_t* statusCount, RowSet* values,
                 uint16_t* columns, uint16_t columnCount) {
  (void)lock;  // accepted, not used
  if (statuses) *statuses = nullptr;
  if (statusCount) *statusCount = 0;
  // Values and columns are the layer's from here on; update and add hand them on.
  auto drop = [&](ErrorCode code, CursorPrefix* record) {
    RS_Destroy(values);
    ut_Free(columns);
    return record ? Refuse(record, code) : code;
  };
  CursorPrefix* record = Record(in, cursor);
  ScrollCursor* sc = LayerScroll(in, record);
  if (record == nullptr) return drop(ERR_S1009, nullptr);
  if (sc == nullptr) return drop(ERR_S1C00, record);
  if (operation > 4) return drop(ERR_S1C00, record);
  if (sc->options->cursorType != 1) {
    if (operation != 4) {
      ErrorCode rc = scs_SetCurrentRow(sc, row);
      if (rc != ERR_SUCCESS) return drop(rc, record);
    }
    return drop(ERR_S1C00, record);
  }
  // A keyset-driven cursor: a rowset must be held, and the row must lie in it.
  if (operation != 4) {
    if (sc->rowsetStart < 1) return drop(ERR_24000, record);
    if (row != -2) {
      const int64_t k = int64_t{sc->rowsetStart} - 2 + row;  // 0-based keyset row
      if (row < 1 || row > sc->options->rowsetSize || k >= sc->rowCount)
        return drop(ERR_S1107, record);
    }
    ErrorCode rc = scs_SetCurrentRow(sc, row == -2 ? -2 : row);
    if (rc != ERR_SUCCESS) return drop(rc, record);
  } else if (row != -2 && row < 1) {
    return drop(ERR_S1107, record);
  }
  switch (operation) {
    case 0:
      return drop(ERR_SUCCESS, nullptr);
    case 1:
      return drop(ERR_S1C00, record);  // the client refreshes by fetching the rowset again
    default:
      break;
  }
  if (statuses == nullptr || (operation != 3 && (values == nullptr || columns == nullptr))) {
    return drop(ERR_S1009, record);
  }
  ErrorCode rc = ERR_SUCCESS;
  if (operation == 2) {
    rc = scs_PosUpdate(sc, row, statuses, statusCount, values, columns, columnCount);
  } else if (operation == 3) {
    RS_Destroy(values);
    ut_Free(columns);
    rc = scs_PosDelete(sc, row, statuses, statusCount);
  } else {
    rc = scs_PosAdd(sc, row, statuses, statusCount, values, columns, columnCount);
  }
  if (rc != ERR_SUCCESS && ERR_Count(&record->messages) == 0) ERR_Post(&record->messages, rc);
  return rc;
}

// ---- the per-installation slots ----

template <int N>
struct Slots {
  static ErrorCode SetOptionN(Handle h, InfoId id, const void* v) {
    return SetOption(g_installs[N], h, id, v);
  }
  static ErrorCode GetInfoN(Handle h, InfoId id, void* b, uint16_t l, uint16_t* o) {
    return GetInfo(g_installs[N], h, id, b, l, o);
  }
  static ErrorCode CursorN(ConnHandle c, CursorHandle* out) {
    return Cursor(g_installs[N], c, out);
  }
  static ErrorCode FreeCursorN(CursorHandle c) {
    return FreeCursor(g_installs[N], c);
  }
  static ErrorCode PrepareN(CursorHandle c, const char* sql) {
    return Prepare(g_installs[N], c, sql);
  }
  static ErrorCode SetParamsN(CursorHandle c, RowSet* v) {
    return SetParams(g_installs[N], c, v);
  }
  static ErrorCode ExecuteN(CursorHandle c) {
    return Execute(g_installs[N], c);
  }
  static ErrorCode BindParamsN(CursorHandle c, uint16_t n, const ParamBinding* b) {
    return BindParams(g_installs[N], c, n, b);
  }
  static ErrorCode ExtendedFetchN(CursorHandle c, FetchBlock** b, int32_t p, int32_t* f,
                                  int32_t* n) {
    return ExtendedFetch(g_installs[N], c, b, p, f, n);
  }
  static ErrorCode SetPosN(CursorHandle c, int32_t r, uint16_t op, uint16_t lk, uint16_t** s,
                           uint16_t* sn, RowSet* v, uint16_t* cols, uint16_t cn) {
    return SetPos(g_installs[N], c, r, op, lk, s, sn, v, cols, cn);
  }
  static void Fill(DriverOps* t) {
    t->SetOption = &SetOptionN;
    t->GetInfo = &GetInfoN;
    t->Cursor = &CursorN;
    t->FreeCursor = &FreeCursorN;
    t->Prepare = &PrepareN;
    t->SetParams = &SetParamsN;
    t->Execute = &ExecuteN;
    t->BindParams = &BindParamsN;
    t->ExtendedFetch = &ExtendedFetchN;
    t->SetPos = &SetPosN;
  }
};

template <int... I>
constexpr auto MakeFillers(std::integer_sequence<int, I...>) {
  return std::array<void (*)(DriverOps*), sizeof...(I)>{&Slots<I>::Fill...};
}
constexpr auto kFillers = MakeFillers(std::make_integer_sequence<int, kScsMaxInstalls>{});

}  // namespace

ErrorCode scs_Install(DbEngine* engine) {
  if (engine == nullptr || engine->ops == nullptr) return ERR_S1009;
  Install* in = nullptr;
  for (int i = 0; i < g_installCount; ++i) {
    Install& candidate = g_installs[i];
    if (engine->ops == &candidate.table) return ERR_SUCCESS;  // already the layer's copy
    if (engine->ops == candidate.driver) in = &candidate;
  }
  if (engine->cursors == nullptr) {
    LOGMSG(LOG_DEBUG, "no cursor table: the driver runs without the cursor layer");
    return ERR_SUCCESS;
  }
  if (in == nullptr) {
    if (g_installCount == kScsMaxInstalls) {
      LOGMSG(LOG_ERROR, "the cursor layer serves at most %d drivers", kScsMaxInstalls);
      return ERR_S1000;
    }
    const int n = g_installCount++;
    in = &g_installs[n];
    in->driver = engine->ops;
    in->table = *engine->ops;
    kFillers[static_cast<size_t>(n)](&in->table);
  }
  in->engine.ops = in->driver;
  in->engine.cursors = engine->cursors;
  scs_SetCursorTable(engine->cursors);
  engine->ops = &in->table;
  return ERR_SUCCESS;
}

const DbEngine* scs_LayerEngine(const DriverOps* driverTable) {
  for (int i = 0; i < g_installCount; ++i) {
    if (g_installs[i].driver == driverTable) return &g_installs[i].engine;
  }
  return nullptr;
}

}  // namespace vtr
