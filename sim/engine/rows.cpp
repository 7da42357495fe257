// rows.cpp - a result's rows in memory and in a temporary file (see rows.h).
//
// File form, per row: for each cell a byte (0 NULL, 1 a value), then for a value its length
// (4 bytes, host order) and its bytes. Writes go through a buffer of 64 KiB, flushed before
// any read; reads come through a buffer of 64 KiB or of the longest value read.
#include "engine/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vtr::sim {

namespace {

constexpr size_t kBufferBytes = size_t{64} << 10;

// A file of this process's own that no other name reaches.
int TemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string d = dir != nullptr && dir[0] == '/' ? dir : "/tmp";
  int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // Without O_TMPFILE in this file system or kernel: a named file, unlinked at once.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = d + "/vtrrows.XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool WriteAll(int fd, const char* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

}  // namespace

RowStore::~RowStore() { clear(); }

RowStore::RowStore(RowStore&& o) noexcept { *this = std::move(o); }

RowStore& RowStore::operator=(RowStore&& o) noexcept {
  if (this == &o) return *this;
  clear();
  memory_ = std::move(o.memory_);
  memoryBytes_ = o.memoryBytes_;
  count_ = o.count_;
  width_ = o.width_;
  discard_ = o.discard_;
  past_ = o.past_;
  fd_ = o.fd_;
  pendingWrite_ = std::move(o.pendingWrite_);
  written_ = o.written_;
  o.fd_ = -1;
  o.clear();
  return *this;
}

void RowStore::clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::vector<std::vector<Cell>>().swap(memory_);
  memoryBytes_ = 0;
  count_ = 0;
  width_ = 0;
  discard_ = past_ = false;
  std::string().swap(pendingWrite_);
  written_ = 0;
  std::vector<Cell>().swap(cache_);
  cacheIndex_ = SIZE_MAX;
  readAt_ = 0;
  std::string().swap(readBuffer_);
  readBufferAt_ = 0;
}

bool RowStore::push_back(std::vector<Cell> row) {
  return Add(row, &row);
}

bool RowStore::Append(const std::vector<Cell>& row) {
  return Add(row, nullptr);
}

bool RowStore::Add(const std::vector<Cell>& row, std::vector<Cell>* owned) {
  if (count_ == 0) width_ = row.size();
  size_t bytes = 0;
  for (const Cell& c : row) bytes += c ? c->size() + 8 : 8;
  if (discard_) {
    // Counted as push_back would keep it: in the memory block, else in the file's form.
    if (!past_ && memoryBytes_ + bytes <= kMemoryBytes) {
      memoryBytes_ += bytes;
    } else {
      past_ = true;
      for (const Cell& c : row) {
        if (c && c->size() > UINT32_MAX) return false;
        written_ += c ? 1 + sizeof(uint32_t) + c->size() : 1;
      }
    }
    ++count_;
    return true;
  }
  if (fd_ < 0 && memoryBytes_ + bytes <= kMemoryBytes) {
    memoryBytes_ += bytes;
    if (owned)
      memory_.push_back(std::move(*owned));
    else
      memory_.push_back(row);
    ++count_;
    return true;
  }
  if (fd_ < 0 && (fd_ = TemporaryFile()) < 0) return false;
  const size_t start = pendingWrite_.size();
  for (const Cell& c : row) {
    pendingWrite_.push_back(c ? 1 : 0);
    if (!c) continue;
    if (c->size() > UINT32_MAX) {
      pendingWrite_.resize(start);
      return false;
    }
    uint32_t n = static_cast<uint32_t>(c->size());
    pendingWrite_.append(reinterpret_cast<const char*>(&n), sizeof n);
    pendingWrite_.append(*c);
  }
  if (pendingWrite_.size() >= kBufferBytes && !Flush()) return false;
  ++count_;
  return true;
}

bool RowStore::Flush() const {
  if (pendingWrite_.empty()) return true;
  if (!WriteAll(fd_, pendingWrite_.data(), pendingWrite_.size(), written_)) return false;
  written_ += pendingWrite_.size();
  pendingWrite_.clear();
  return true;
}

const char* RowStore::Take(size_t n) const {
  if (readAt_ < readBufferAt_ || readAt_ + n > readBufferAt_ + readBuffer_.size()) {
    // Refilled from readAt_ on: at least the n bytes asked for, when the file has them.
    readBuffer_.resize(std::max(kBufferBytes, n));
    size_t got = 0;
    while (got < readBuffer_.size()) {
      ssize_t r = ::pread(fd_, readBuffer_.data() + got, readBuffer_.size() - got,
                          static_cast<off_t>(readAt_ + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
      if (got >= n) break;
    }
    readBuffer_.resize(got);
    readBufferAt_ = readAt_;
    if (got < n) return nullptr;
  }
  const char* p = readBuffer_.data() + (readAt_ - readBufferAt_);
  readAt_ += n;
  return p;
}

const std::vector<Cell>& RowStore::operator[](size_t i) const {
  if (i < memory_.size()) return memory_[i];
  if (i == cacheIndex_) return cache_;
  if (i < count_ && Flush()) {
    if (cacheIndex_ == SIZE_MAX || i < cacheIndex_) {  // from the file's first row
      cacheIndex_ = memory_.size() - 1;  // wraps for an empty memory_: the row before the first
      readAt_ = 0;
    }
    bool ok = true;
    while (ok && cacheIndex_ + 1 <= i) {
      // The cells keep their storage from row to row: a value of the next row of the same
      // size or less costs no allocation.
      cache_.resize(width_);
      for (size_t k = 0; k < width_; ++k) {
        Cell& cell = cache_[k];
        // Each Take may move the buffer: what it gave is read before the next one.
        const char* at = ok ? Take(1) : nullptr;
        const bool value = at && *at != 0;
        ok = at != nullptr;
        uint32_t n = 0;
        at = value ? Take(sizeof n) : nullptr;
        if (at) std::memcpy(&n, at, sizeof n);
        const char* bytes = at ? Take(n) : nullptr;
        if (value && !bytes) ok = false;
        if (!bytes) {
          cell.reset();
          continue;
        }
        if (!cell) cell.emplace();
        cell->assign(bytes, n);
      }
      ++cacheIndex_;
    }
    if (ok) return cache_;
  }
  // Past the end or unreadable: a row of NULL cells, never read into again.
  cache_.assign(width_, std::nullopt);
  cacheIndex_ = SIZE_MAX;
  return cache_;
}

}  // namespace vtr::sim
