// scroll_testing.h - a statement of a keyset-driven cursor for tests: its ScrollCursor made
// over a driver's engine the way the cursor layer makes it, and the layer's prepare, execute
// and fetch steps in their order (analyse, driver prepare; build the keyset, driver execute,
// describe; keyset fetch).
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/handles.h"
#include "scroll/scroll_cursor.h"
#include "util/alloc.h"

namespace vtr {

// Blank runs squeezed to one and the ends trimmed: the SQL texts the layer makes are compared
// without the blanks of their templates, which are not the point of most cases.
inline std::string SqueezeSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// New values of a positioned update or add: one CT_CSTRING column (width 21) per value
// column, nullopt for NULL (owned by whoever receives it).
inline RowSet* ScrollTestValues(const std::vector<std::vector<std::optional<std::string>>>& rows) {
  RowSet* v = RS_New();
  uint16_t cols = static_cast<uint16_t>(rows[0].size());
  RS_Init(v, cols);
  v->columnCount = cols;
  for (uint16_t c = 0; c < cols; ++c) v->columns[c] = {CT_CSTRING, 21, nullptr, nullptr};
  RS_AllocRows(v, static_cast<uint16_t>(rows.size()));
  for (uint16_t r = 0; r < rows.size(); ++r) {
    for (uint16_t c = 0; c < cols; ++c) {
      if (rows[r][c]) RS_SetString(v, r, c, rows[r][c]->c_str());
    }
  }
  v->rowCount = static_cast<uint16_t>(rows.size());
  return v;
}
// The result-column numbers of such values, in the record allocator (ut_Free).
inline uint16_t* ScrollTestColumns(const std::vector<uint16_t>& columns) {
  auto* out = static_cast<uint16_t*>(ut_TryCalloc(columns.size() + 1, sizeof(uint16_t)));
  for (size_t i = 0; i < columns.size(); ++i) out[i] = columns[i];
  return out;
}

struct ScrollTestCursor {
  ScrollOptions own{};         // used when the driver's record holds no ScrollOptions
  ScrollCursor* sc = nullptr;  // the statement's scroll state (the layer's)
  const DriverOps* ops = nullptr;
  CursorHandle cursor = 0;

  // cursors: the driver's cursor table; inRecord: the record begins with a CursorPrefix
  // (its ScrollOptions are used).
  ErrorCode Open(DbEngine* engine, ConnHandle conn, const HandleTable* cursors, bool inRecord) {
    ops = engine->ops;
    scs_SetCursorTable(cursors);
    ErrorCode rc = ops->Cursor(conn, &cursor);
    if (rc != ERR_SUCCESS) return rc;
    void* record = HT_Lookup(cursors, cursor);
    ScrollOptions* options = &own;
    if (inRecord) {
      options = &CPX_Of(record)->scroll;
    } else {
      CPX_InitScroll(&own, conn, engine);
    }
    return scs_CursorNew(options, conn, cursor, engine, record, &sc);
  }
  void Close() {
    if (cursor == 0) return;
    scs_CursorDelete(sc);
    sc = nullptr;
    ops->FreeCursor(cursor);
    cursor = 0;
  }

  ErrorCode Prepare(const std::string& sql, int32_t rowsetSize = 1, int32_t concurrency = 3) {
    sc->options->cursorType = 1;
    sc->options->rowsetSize = rowsetSize;
    sc->options->concurrency = concurrency;
    ErrorCode rc = scs_AnalyseStatement(sc, sql.c_str());
    if (rc != ERR_SUCCESS) return rc;
    return ops->Prepare(cursor, sql.c_str());
  }
  ErrorCode Execute() {
    ErrorCode rc = KS_Build(sc);
    if (rc != ERR_SUCCESS) return rc;
    rc = ops->Execute(cursor);
    if (rc != ERR_SUCCESS) return rc;
    return scs_DescribeResult(sc);
  }
  // The keyset fetch at position into a new block (freed by the next call or Close).
  ErrorCode Fetch(int32_t position, FetchBlock** out) {
    scs_FreeFetchBlock(sc->lastBlock);
    sc->lastBlock = scs_NewFetchBlock(sc->options->rowsetSize);
    if (sc->lastBlock == nullptr) return ERR_S1001;
    *out = sc->lastBlock;
    return scs_KeysetFetch(sc, sc->lastBlock, position);
  }
};

}  // namespace vtr
