// Tests of the checked allocators, the exit hook and the allocation fault injection.
#include "util/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log.h"

namespace vtr {
namespace {

// Carries the status out of ProgramExit as an exception, so that a checked allocator that runs out
// of memory unwinds into the test and the test program goes on. The fixture installs ThrowingExit
// as the hook and collects log lines in a memory stream; ExpectOutOfMemory catches the exception,
// then looks at both the status and the collected text.
struct ExitCalled {
  int status;
};

[[noreturn]] void ThrowingExit(int status) {
  throw ExitCalled{status};
}

// Records the log lines and turns ProgramExit into an exception for the test's duration.
class AllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = open_memstream(&text_, &size_);
    ASSERT_NE(stream_, nullptr);
    // The lines must carry their level, since ExpectOutOfMemory searches the text for ERROR.
    logmsg_AddFile(stream_, LOG_DEBUG, 0xFFFFFFFFu, LOGF_LEVEL);
    ut_SetProgramExit(&ThrowingExit);
  }
  // Injection goes off first, so that a count left armed by a failed test cannot hit a later
  // allocation. The sinks are dropped before the stream closes, so that the log holds no closed
  // FILE. The buffer comes from open_memstream and is released with std::free once fclose has
  // finished with it.
  void TearDown() override {
    ut_FailAllocAfter(0);
    ut_SetProgramExit(nullptr);
    logmsg_ResetSinks();
    std::fclose(stream_);
    std::free(text_);
  }
  std::string Log() {
    // open_memstream brings text_ and size_ up to date only at a flush or close; without this the
    // string could miss the latest lines.
    std::fflush(stream_);
    return std::string(text_, size_);
  }
  // Runs fn, which must end through ProgramExit(1) after logging "out of memory".
  template <typename Fn>
  void ExpectOutOfMemory(Fn fn) {
    // A status that no case expects, so an fn that returns normally fails the comparison with 1.
    int status = -1;
    try {
      fn();
    } catch (const ExitCalled& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(Log().find("ERROR"), std::string::npos) << Log();
    EXPECT_NE(Log().find("out of memory"), std::string::npos) << Log();
  }

  FILE* stream_ = nullptr;
  char* text_ = nullptr;
  size_t size_ = 0;
};

TEST_F(AllocTest, ZeroSizesGiveOneZeroedByte) {
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 0}, {0, 8}, {8, 0}}) {
    auto* p = static_cast<unsigned char*>(ut_Calloc(count, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    ut_Free(p);
  }
  void* q = ut_Realloc(nullptr, 0);
  ASSERT_NE(q, nullptr);
  ut_Free(q);
}

TEST_F(AllocTest, CallocZeroesAndReallocKeepsContents) {
  auto* p = static_cast<uint32_t*>(ut_Calloc(1000, sizeof(uint32_t)));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0u);
  for (int i = 0; i < 1000; ++i) p[i] = uint32_t(i);
  p = static_cast<uint32_t*>(ut_Realloc(p, 100000 * sizeof(uint32_t)));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], uint32_t(i));
  ut_Free(p);
}

TEST_F(AllocTest, StrDupCopiesAndNullStaysNull) {
  EXPECT_EQ(ut_StrDup(nullptr), nullptr);
  EXPECT_EQ(ut_TryStrDup(nullptr), nullptr);
  const char* text = "some text";
  char* copy = ut_StrDup(text);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  ut_Free(copy);
}

// Each checked allocator takes the out-of-memory road when the injected failure fires.
TEST_F(AllocTest, InjectedFailureEndsCheckedAllocators) {
  struct Case {
    const char* name;
    void (*call)();
  };
  const Case cases[] = {
      {"calloc", [] { ut_Free(ut_Calloc(4, 4)); }},
      {"realloc", [] { ut_Free(ut_Realloc(nullptr, 16)); }},
      {"strdup", [] { ut_Free(ut_StrDup("x")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed again for each case, because an injection that is not sticky is used up by the failure
    // it causes.
    ut_FailAllocAfter(1);
    ExpectOutOfMemory(c.call);
  }
}

TEST_F(AllocTest, InjectedFailureMakesTryAllocatorsAnswerNull) {
  ut_FailAllocAfter(1);
  EXPECT_EQ(ut_TryCalloc(1, 1), nullptr);
  ut_FailAllocAfter(1);
  EXPECT_EQ(ut_TryStrDup("x"), nullptr);

  // Made before the injection is armed; otherwise the copy would take the failure meant for
  // ut_TryRealloc.
  char* block = ut_StrDup("kept");
  ut_FailAllocAfter(1);
  EXPECT_EQ(ut_TryRealloc(block, 1 << 20), nullptr);
  EXPECT_STREQ(block, "kept");  // the old block is untouched
  ut_Free(block);
  EXPECT_EQ(Log(), "");  // the non-exiting ones log nothing
}

TEST_F(AllocTest, InjectionCountsAllocationsAndStopsOrSticks) {
  // With 3, the allocations a and b succeed and the third fails.
  ut_FailAllocAfter(3);
  void* a = ut_TryCalloc(1, 1);
  void* b = ut_TryCalloc(1, 1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(ut_TryCalloc(1, 1), nullptr);
  void* d = ut_TryCalloc(1, 1);  // not sticky: the next one works again
  EXPECT_NE(d, nullptr);
  ut_Free(a);
  ut_Free(b);
  ut_Free(d);

  ut_FailAllocAfter(2, true);
  void* e = ut_TryCalloc(1, 1);
  EXPECT_NE(e, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ut_TryCalloc(1, 1), nullptr);
  ut_FailAllocAfter(0);
  void* f = ut_TryCalloc(1, 1);
  EXPECT_NE(f, nullptr);
  ut_Free(e);
  ut_Free(f);
}

TEST_F(AllocTest, RealExhaustionTakesTheSameRoad) {
  EXPECT_EQ(ut_TryCalloc(SIZE_MAX / 2, 4), nullptr);  // count * size overflows
  // No injection is armed here: the request itself cannot be met.
  ExpectOutOfMemory([] { ut_Calloc(SIZE_MAX / 2, 4); });
}

using AllocDeathTest = AllocTest;

TEST_F(AllocDeathTest, DefaultHookEndsTheProcessWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Puts back the default hook in place of the one from SetUp, which would throw instead of ending
  // the process.
  ut_SetProgramExit(nullptr);
  EXPECT_EXIT(ProgramExit(7), ::testing::ExitedWithCode(7), "");
  // The statement runs in the child process, so the count armed there leaves the parent's
  // allocations alone.
  EXPECT_EXIT(
      {
        ut_FailAllocAfter(1);
        ut_Calloc(1, 1);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vtr
