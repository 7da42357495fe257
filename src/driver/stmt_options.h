// stmt_options.h - the ODBC 2.x statement option numbers the drivers take, the most rows a
// driver's rowset holds, the row limit in force, and the option value map most drivers negotiate by: concurrency
// against SQL_SCROLL_CONCURRENCY (43), cursor type against SQL_SCROLL_OPTIONS (44). A driver
// whose substitutes differ keeps its own lists and uses only the numbers.
#pragma once
#include <cstdint>

#include "driver/options.h"

namespace vtr {

enum : uint16_t {
  kOptMaxRows = 1,
  kOptNoScan = 2,
  kOptMaxLength = 3,
  kOptCursorType = 6,
  kOptConcurrency = 7,
  kOptKeysetSize = 8,
  kOptRowsetSize = 9,
  kOptSimulateCursor = 10,
  kOptRetrieveData = 11,
  kOptUseBookmarks = 12,
};

// The most rows of one rowset; a larger SQL_ROWSET_SIZE is cut to it (01S02).
inline constexpr int32_t kMaxRowsetSize = 100;

// The row limit in force: the smaller nonzero of the agent's limit (its maxrows setting; 0
// or less: none) and the statement's (SQL_MAX_ROWS; 0: none); 0 when neither limits.
inline constexpr uint32_t OPT_RowLimit(int32_t agentLimit, uint32_t statementLimit) {
  const uint32_t agent = agentLimit > 0 ? static_cast<uint32_t>(agentLimit) : 0;
  if (agent == 0) return statementLimit;
  if (statementLimit == 0) return agent;
  return agent < statementLimit ? agent : statementLimit;
}

// Substitutes: lock -> rowver, rowver -> values, values -> rowver; dynamic -> keyset,
// keyset -> static, static -> keyset.
inline constexpr int32_t kOptConcurrencyFallbacks[] = {2, 3, 4, 3, OPT_END};
inline constexpr int32_t kOptConcurrencyPairs[] = {1, 1, 2, 2, 4, 3, 8, 4, OPT_END};
inline constexpr int32_t kOptCursorTypeFallbacks[] = {2, 1, 3, 1, OPT_END};
inline constexpr int32_t kOptCursorTypePairs[] = {1, 0, 2, 1, 4, 2, 16, 3, OPT_END};
inline constexpr OptionValueMap kOptStandardMap[] = {
    {kOptConcurrency, 43, kOptConcurrencyFallbacks, kOptConcurrencyPairs},
    {kOptCursorType, 44, kOptCursorTypeFallbacks, kOptCursorTypePairs},
    {0, 0, {}, {}},
};

}  // namespace vtr
