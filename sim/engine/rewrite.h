// rewrite.h - the output of a face's statement rewriter (namespace vtr::sim).
//
// A rewriter emits the SQLite text piece by piece, each piece with the offset of the client
// text it came from; SourceOffset turns an offset that SQLite reports in the rewritten text
// (a syntax error) back into the client's offset, so the face answers the position in what
// the caller wrote.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::sim {

using OffsetMap = std::vector<std::pair<size_t, size_t>>;  // (output, source), ascending

struct RewriteOut {
  std::string sql;
  OffsetMap map;
  // Appends text (after one blank unless it is the first piece) that came from source offset src.
  void Add(std::string_view text, size_t src);
};

// The source offset of outOffset in the rewritten text (0 for a negative offset or no map).
size_t SourceOffset(const OffsetMap& map, int outOffset);

}  // namespace vtr::sim
