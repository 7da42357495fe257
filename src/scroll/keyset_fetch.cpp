// keyset_fetch.cpp - the keyset fetch: a rowset of a keyset-driven statement selected again
// by its keys (the row-by-key SELECT on the statement's own cursor), rows another user
// deleted marked, and the concurrency steps run (see scroll_cursor.h).
#include <algorithm>
#include <string>

#include "scroll/scroll_cursor.h"
#include "scroll/scroll_internal.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Before a rowset is selected by its keys: (re)builds and prepares the row-by-key SELECT on
// the statement's cursor (again when the rowset's size changed).
ErrorCode PrepareRowSelect(ScrollCursor* sc) {
  bool rebuild =
      (sc->state & SC_STATE_ROW_SELECT) && (sc->options->state & SC_STATE_ROWSET_CHANGED);
  if ((sc->state & SC_STATE_ROW_SELECT) && !rebuild) return ERR_SUCCESS;
  ErrorCode rc = ERR_SUCCESS;
  if (rebuild) {
    rc = scs_Analyse(sc->analysis, sc->savedSql);
    if (rc == ERR_SUCCESS) rc = KS_AddKeyOrder(sc->analysis, sc->keyset);
    if (rc != ERR_SUCCESS) return rc;
    sc->state |= SC_STATE_KEY_ORDER;
  }
  if (sc->analysis->text == nullptr) return ERR_S1000;
  // The statement's analysis becomes the row-by-key SELECT (the values SELECT derives from
  // it; the next build analyses savedSql afresh).
  std::string text = sc->analysis->text;
  rc = scs_Analyse(sc->analysis, text.c_str());
  if (rc == ERR_SUCCESS) rc = KS_BuildRowSelect(sc->analysis, sc->keyset, sc->options->rowsetSize);
  if (rc != ERR_SUCCESS) {
    // The analysis no longer holds the statement: the next fetch and build start from
    // savedSql.
    sc->state |= SC_STATE_ROW_SELECT;
    sc->options->state |= SC_STATE_ROWSET_CHANGED;
    return rc;
  }
  text = sc->analysis->text;
  if (sc->options->concurrency == 2 && !sc->lockByUpdate) text += " FOR UPDATE";
  sc->options->state &= static_cast<uint16_t>(~SC_STATE_ROWSET_CHANGED);
  sc->state |= SC_STATE_ROW_SELECT;
  rc = scs_PrepareRowByKey(sc, sc->cursor, text.c_str());
  if (rc != ERR_SUCCESS) sc->options->state |= SC_STATE_ROWSET_CHANGED;  // prepare again next time
  return rc;
}

}  // namespace

ErrorCode scs_PrepareRowByKey(ScrollCursor* sc, CursorHandle cursor, const char* text) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr) return ERR_S1000;
  CursorPrefix* prefix = nullptr;
  if (sc->engine->cursors != nullptr && sc->owner != nullptr &&
      &CPX_Of(sc->owner)->scroll == sc->options) {
    prefix = CPX_Lookup(sc->engine->cursors, cursor);
  }
  if (prefix != nullptr) prefix->stmtFlags |= CPX_ROW_BY_KEY;
  ErrorCode rc = ops->Prepare(cursor, text);
  // The record may be gone if the driver freed it; look it up again.
  if (prefix != nullptr) {
    prefix = CPX_Lookup(sc->engine->cursors, cursor);
    if (prefix != nullptr) prefix->stmtFlags &= ~CPX_ROW_BY_KEY;
  }
  return rc;
}

ErrorCode scs_RowsetKeyParams(ScrollCursor* sc, RowSet** out) {
  *out = nullptr;
  VTR_DCHECK_OR(scs_WindowHolds(sc), "the rowset lies within the keyset", return ERR_S1000);
  Keyset* ks = sc->keyset;
  const int32_t i = sc->rowsetStart - 1;
  const int32_t m = sc->options->rowsetSize;
  if (ks == nullptr || i < 0 || m <= 0 || m > UINT16_MAX) return ERR_S1000;
  ErrorCode rc = KS_LoadWindow(ks, i, m);
  uint16_t first = 0;
  if (rc == ERR_SUCCESS) rc = KS_WindowRow(ks, i, &first);
  RowSet* keys = nullptr;
  if (rc == ERR_SUCCESS) {
    rc = KS_KeyParams(ks, first, static_cast<uint16_t>(m), &keys, sc->widenCharParams != 0);
  }
  if (rc == ERR_SUCCESS && (sc->state & SC_STATE_PARAMS) && sc->params != nullptr) {
    RowSet* own = nullptr;
    rc = RS_Copy(&own, sc->params);
    if (rc == ERR_SUCCESS) rc = RS_MergeColumns(own, keys);
    RS_Destroy(keys);
    keys = rc == ERR_SUCCESS ? own : nullptr;
    if (rc != ERR_SUCCESS) RS_Destroy(own);
  }
  if (rc != ERR_SUCCESS) {
    RS_Destroy(keys);
    return rc;
  }
  *out = keys;
  return ERR_SUCCESS;
}

ErrorCode scs_KeysetFetch(ScrollCursor* sc, FetchBlock* block, int32_t position) {
  VTR_DCHECK_OR(scs_WindowHolds(sc), "the rowset lies within the keyset", return ERR_S1000);
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || block == nullptr || block->rows == nullptr || sc->keyset == nullptr ||
      sc->options->rowsetSize <= 0 || sc->options->rowsetSize > UINT16_MAX ||
      block->rowCount < static_cast<uint32_t>(sc->options->rowsetSize)) {
    return ERR_S1000;
  }
  Keyset* ks = sc->keyset;
  const int32_t m = sc->options->rowsetSize;
  int64_t i = 0;
  if (position >= 1) {
    i = int64_t{position} - 1;
  } else if (position < 0) {
    i = int64_t{sc->rowCount} + position;
  } else {
    i = std::max<int64_t>(int64_t{sc->rowCount} - m, 0);
  }
  if (i < 0) {
    scs_SetCurrentRow(sc, 0);
    return ERR_IM910;
  }
  if (i > int64_t{sc->rowCount} - 1) {
    scs_SetCurrentRow(sc, -1);
    return ERR_IM911;
  }
  sc->rowsetStart = static_cast<int32_t>(i + 1);
  ErrorCode rc = PrepareRowSelect(sc);
  RowSet* keys = nullptr;
  if (rc == ERR_SUCCESS) rc = scs_RowsetKeyParams(sc, &keys);
  if (rc != ERR_SUCCESS) return rc;
  // Values concurrency re-reads the rows under the same parameters.
  RowSet* valueParams = nullptr;
  if (sc->options->concurrency == 4 && scs_CheckUpdatable(sc->updatable) == ERR_SUCCESS) {
    rc = RS_Copy(&valueParams, keys);
    if (rc != ERR_SUCCESS) {
      RS_Destroy(keys);
      return rc;
    }
  }
  rc = ops->SetParams(sc->cursor, keys);  // the callee's on every path
  if (rc == ERR_SUCCESS && sc->bindRequired) {
    rc = KS_KeyBindings(sc, m, sc->userBindings, sc->userBindingCount);
    if (rc == ERR_SUCCESS) rc = ops->BindParams(sc->cursor, sc->bindingCount, sc->bindings);
  }
  if (rc == ERR_SUCCESS) rc = ops->Execute(sc->cursor);
  RS_Free(block->rows);
  bool warned = false;
  if (rc == ERR_SUCCESS) rc = ops->Fetch(sc->cursor, static_cast<uint16_t>(m), block->rows);
  if (rc == ERR_IM902) {  // rows with the driver's warnings
    warned = true;
    rc = ERR_SUCCESS;
  }
  if (rc == ERR_SUCCESS && sc->options->concurrency != 2) rc = ops->CloseCursor(sc->cursor);
  const int64_t left = int64_t{sc->rowCount} - i;
  const int32_t expected = static_cast<int32_t>(std::min<int64_t>(m, left));
  if (rc == ERR_SUCCESS && block->rows->rowCount < expected) rc = scs_MarkDeletedRows(sc, block->rows);
  if (rc == ERR_SUCCESS && scs_CheckUpdatable(sc->updatable) == ERR_SUCCESS) {
    if (sc->options->concurrency == 4) {
      rc = scs_FetchRowValues(sc, valueParams);
      valueParams = nullptr;
    } else if (sc->options->concurrency == 2 && sc->lockByUpdate) {
      rc = scs_LockRows(sc);
    }
  }
  RS_Destroy(valueParams);
  if (rc != ERR_SUCCESS) return rc;
  for (int32_t r = 0; r < m && i + r < sc->rowCount && r < block->rows->rowCount; ++r) {
    int16_t* status = &ks->statuses[i + r];
    if (*status == KS_ROW_ERROR) *status = KS_ROW_SUCCESS;
    block->statuses[r] = *status;
  }
  if (sc->options->retrieveData == 0) RS_Free(block->rows);
  return warned ? ERR_IM902 : ERR_SUCCESS;
}

}  // namespace vtr
