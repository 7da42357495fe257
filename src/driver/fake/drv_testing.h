// drv_testing.h - small pieces the drivers' unit tests and the road suite share: a handle's
// messages as text and the rows of a fetched row set as texts. No tests of its own, so any
// test file of a driver may include it beside road.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/ops.h"
#include "driver/rowset.h"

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

}  // namespace vtr
