// test_clock.h - a clock that a test advances (namespace vtr::test), for the waits of this
// process and of the processes it starts.
//
// A TestClock makes its clock file (os_calls.h, "The clock") in the folder it is given, mode
// 0600, offset 0. A process started with VTR_TEST_CLOCK=Path() in its environment reads it;
// with kThisProcessToo it is in force in this process as well for the object's lifetime
// (a system test leaves its own waits and calls on the real clock: kChildren). Advance()
// moves the clock forward in every one of them at once: their deadlines and idle time-outs
// pass as if that much time had gone by, and a wait on one ends within a short slice of
// real time. The clock never moves back. The file is kept (a child may still read it) and
// the mapping of this process too (a thread may still read the clock after the object went).
#pragma once
#include <cstdint>
#include <string>

namespace vtr::test {

enum class TestClockScope { kChildren, kThisProcessToo };

class TestClock {
 public:
  explicit TestClock(const std::string& dir, TestClockScope scope = TestClockScope::kChildren);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  bool Ok() const { return cell_ != nullptr; }
  const std::string& Path() const { return path_; }  // the value for VTR_TEST_CLOCK
  void Advance(int64_t ms);
  int64_t OffsetMs() const;

 private:
  std::string path_;
  int64_t* cell_ = nullptr;
  bool installed_ = false;
  const int64_t* replaced_ = nullptr;
};

}  // namespace vtr::test
