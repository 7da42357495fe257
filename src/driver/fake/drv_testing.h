// drv_testing.h - small pieces the drivers' unit tests and the road suite share: a handle's
// messages as text, the rows of a fetched row set as texts and the check that NativeSql
// answers the text the prepare makes. No tests of its own, so any test file of a driver may
// include it beside road.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/ops.h"
#include "driver/cursor_prefix.h"
#include "driver/handles.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"

namespace vtr {

// The messages the driver keeps for h, one a line ("" when it gives none); its native
// code of the list in *native when asked.
inline std::string DrvTestMessages(const DriverOps* ops, Handle h, int32_t* native = nullptr) {
  MessageList m{};
  if (ops->GetErrors(h, &m) != ERR_SUCCESS) return "";
  std::string s;
  for (int32_t i = 0; i < m.count; ++i) s += std::string(m.texts[i] ? m.texts[i] : "") + "\n";
  if (native) *native = m.nativeCode;
  ERR_FreeMessageList(&m);
  return s;
}

// Appends the rows of rs to rows, each cell as cell(rs, row, column) renders it.
template <class CellText>
void DrvTestAppendRows(const RowSet& rs, std::vector<std::vector<std::string>>* rows,
                       CellText cell) {
  for (uint16_t r = 0; r < rs.rowCount; ++r) {
    std::vector<std::string> row;
    for (uint16_t k = 0; k < rs.columnCount; ++k) row.push_back(cell(rs, r, k));
    rows->push_back(row);
  }
}

// Every text of texts through NativeSql on conn and through the prepare of cursor: one line
// per text whose two answers differ (either fails, or the prepared statement text of the
// cursor's record is not NativeSql's text); "" when all agree.
inline std::string DrvTestNativeSqlMismatches(const DriverTraits& t, const DriverOps* ops,
                                              ConnHandle conn, CursorHandle cursor,
                                              const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& sql : texts) {
    char native[4096] = {};
    uint16_t length = 0;
    const ErrorCode nrc = ops->NativeSql(conn, sql.c_str(), native, sizeof native, &length);
    const ErrorCode prc = ops->Prepare(cursor, sql.c_str());
    void* record = HT_Lookup(t.cursors, cursor);
    const char* prepared = prc == ERR_SUCCESS && record != nullptr
                               ? CPX_Of(record)->text.nativeText
                               : nullptr;
    if (nrc == ERR_SUCCESS && prepared != nullptr && std::string(native) == prepared) continue;
    out += sql + ": NativeSql " + std::to_string(nrc) + " '" + native + "', prepare " +
           std::to_string(prc) + " '" + (prepared != nullptr ? prepared : "") + "' " +
           DrvTestMessages(ops, cursor) + "\n";
  }
  return out;
}

}  // namespace vtr
