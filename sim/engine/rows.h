// rows.h - the rows of one result set aside by a face (namespace vtr::sim): the T-SQL core's
// results, which must be read whole before the next command of their connection (the
// product's own protocol), and the DB2 interface's open results that another statement of
// their connection displaces from the data source.
//
// An open result should not hold its rows in memory: RowStore keeps the first
// kMemoryBytes of them in memory and writes the rest to a temporary file of the process's own
// (made unlinked, or unlinked at once, in $TMPDIR or /tmp, mode 0600), which is gone when the
// store is cleared or destroyed. Rows are read back in order: operator[] answers row i, valid
// until another row is asked for; reading forward costs one pass over the file, going back
// starts it again. A row the file cannot give back (an I/O error) reads as NULL cells.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtr::sim {

using Cell = std::optional<std::string>;  // the native bytes, or NULL

class RowStore {
 public:
  // The cell bytes kept in memory before rows go to the file.
  static constexpr size_t kMemoryBytes = size_t{64} << 10;

  RowStore() = default;
  ~RowStore();
  RowStore(RowStore&& o) noexcept;
  RowStore& operator=(RowStore&& o) noexcept;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  // Adds a row; false when the file could not be made or written (the row is not added).
  bool push_back(std::vector<Cell> row);
  // The same for a row the caller keeps: copied only when it stays in memory.
  bool Append(const std::vector<Cell>& row);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<Cell>& operator[](size_t i) const;
  void clear();
  bool spilled() const { return fd_ >= 0; }
  // The rows added from now on are counted (size() and bytes() as if they were kept, the
  // bound reached at the same row) but not kept, and read as NULL cells: for a result whose
  // columns alone are read. Cleared by clear().
  void Discard() { discard_ = true; }
  // What the rows take, in memory and in the file.
  uint64_t bytes() const { return memoryBytes_ + written_ + pendingWrite_.size(); }

 private:
  bool Add(const std::vector<Cell>& row, std::vector<Cell>* owned);
  bool Flush() const;
  // The next n bytes from readAt_, whole in the read buffer (null when the file has fewer).
  const char* Take(size_t n) const;

  std::vector<std::vector<Cell>> memory_;
  size_t memoryBytes_ = 0;
  size_t count_ = 0;
  size_t width_ = 0;  // cells of a row
  bool discard_ = false;
  bool past_ = false;  // discarding: the rows counted went past the memory block
  int fd_ = -1;
  mutable std::string pendingWrite_;
  mutable uint64_t written_ = 0;  // bytes in the file
  mutable std::vector<Cell> cache_;
  mutable size_t cacheIndex_ = SIZE_MAX;  // the row in cache_ (an index past memory_)
  mutable uint64_t readAt_ = 0;           // where the row after cacheIndex_ starts
  mutable std::string readBuffer_;
  mutable uint64_t readBufferAt_ = 0;
};

}  // namespace vtr::sim
