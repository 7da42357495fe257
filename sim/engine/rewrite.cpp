// rewrite.cpp - rewritten text with its map back to the client's offsets.
#include "engine/rewrite.h"

namespace vtr::sim {

void RewriteOut::Add(std::string_view text, size_t src) {
  if (!sql.empty()) sql += ' ';
  map.emplace_back(sql.size(), src);
  sql += text;
}

size_t SourceOffset(const OffsetMap& map, int outOffset) {
  if (outOffset < 0 || map.empty()) return 0;
  size_t src = map.front().second;
  for (const auto& [o, s] : map) {
    if (o > static_cast<size_t>(outOffset)) break;
    src = s;
  }
  return src;
}

}  // namespace vtr::sim
