// handles.h - the ids a face hands out for its records (namespace vtr::sim).
//
// A face's callers hold plain values, never pointers: a 32-bit id and the serial it had when
// it was handed out. HandleTable keeps the records in slots; the id is the slot's number
// (never 0), and every time a slot is given out again its serial changes (and is never 0), so
// a copy of a freed handle, a forged one or a zeroed data area is not found and the face
// answers its own invalid-handle error, never another caller's record. Freed slots are given
// out again oldest first, so an id comes back as late as the table's size allows. Not
// thread-safe by itself: the face's lock covers it.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vtr::sim {

struct Handle {
  uint32_t id = 0;
  uint32_t serial = 0;
};

template <class T>
class HandleTable {
 public:
  explicit HandleTable(uint32_t firstSerial = 1) : nextSerial_(firstSerial ? firstSerial : 1) {}

  // Takes the record; answers its handle ({0, 0} only when every 32-bit id is in use).
  Handle Add(std::unique_ptr<T> record) {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else {
      if (slots_.size() >= kMaxSlots) return {};
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[index];
    uint32_t serial = NextSerial();
    if (serial == s.serial) serial = NextSerial();  // a reused slot never keeps its serial
    s.serial = serial;
    s.record = std::move(record);
    ++live_;
    return {index + 1, serial};
  }

  // The record of a live handle, or null (unknown id, freed, or a serial of another use).
  T* Find(uint32_t id, uint32_t serial) const {
    if (id == 0 || id > slots_.size() || serial == 0) return nullptr;
    const Slot& s = slots_[id - 1];
    return s.record && s.serial == serial ? s.record.get() : nullptr;
  }
  T* Find(const Handle& h) const { return Find(h.id, h.serial); }

  // Frees the record of a live handle; false when it is not one.
  bool Erase(uint32_t id, uint32_t serial) {
    if (!Find(id, serial)) return false;
    slots_[id - 1].record.reset();
    free_.push_back(id - 1);
    --live_;
    return true;
  }

  size_t size() const { return live_; }

  // Calls f(handle, record) for every live record.
  template <class F>
  void ForEach(F f) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].record) f(Handle{static_cast<uint32_t>(i + 1), slots_[i].serial}, *slots_[i].record);
    }
  }

  // Tests: the serial the next Add starts from (0 is skipped as always).
  void SetNextSerialForTests(uint32_t serial) { nextSerial_ = serial; }

 private:
  static constexpr size_t kMaxSlots = UINT32_MAX;  // ids 1 .. 2^32-1

  struct Slot {
    uint32_t serial = 0;
    std::unique_ptr<T> record;
  };

  uint32_t NextSerial() {
    uint32_t s = nextSerial_++;
    if (s == 0) s = nextSerial_++;
    return s;
  }

  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
  size_t live_ = 0;
  uint32_t nextSerial_;
};

}  // namespace vtr::sim
