// call_dispatch_test.cpp - the one dispatcher: the argument lines it makes from the call
// table's formats are the lines each front end wrote by hand, and the policy's steps run
// in their order on every path (refusals, hand-over, exceptions).
#include "client/call_dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace vtr {
namespace {

// The result is only printed, so the value need not point anywhere. Ptr(0) gives a null pointer,
// which the lines show as (nil).
SQLCHAR* Ptr(uintptr_t v) {
  return reinterpret_cast<SQLCHAR*>(v);
}

// Format is the address of a table entry, not the text itself: a string literal cannot be a
// template argument, while the address of a static member can, and so the format is known at
// compile time.
template <const char* const* Format, class... Ts>
std::string Line(const Ts&... values) {
  // The return builds the string up to the first zero byte, so the size seen by the tests leaves
  // out the terminator.
  char line[kCallTraceLine];
  call_FormatArgs<Format>(line, sizeof line, values...);
  return line;
}

// Each value goes as its conversion reads it (a negative length stays negative under %d
// and %lld, an unsigned value keeps its width), the catalog texts by their ODBC names or
// by position, and a line keeps its first 251 characters.
TEST(CallDispatchTest, ArgumentLinesAreTheFrontEndsOwn) {
  // Three values that show a wrong width or sign at once: -3 read as unsigned 16 bits would print
  // 65533.
  const SQLSMALLINT minus = -3;
  // This is 2^40 - 1, or 1099511627775; cut to 32 bits it would print 4294967295.
  const SQLULEN wide = 0xFFFFFFFFFFull;
  // Eight bytes wide and negative: read as unsigned it would print 18446744073709551614.
  const SQLLEN back = -2;
  const struct {
    const char* what;
    std::string line;
    const char* expected;
  } cases[] = {
      {"ODBC catalog texts",
       Line<&CallFormats<CallId::Tables>::odbc>(Ptr(0x10), minus, Ptr(0), SQLSMALLINT{0}, Ptr(0x20),
                                                SQLSMALLINT{7}, Ptr(0x30), SQLSMALLINT{SQL_NTS}),
       "szTableQualifier=0x10 cbTableQualifier=-3 szTableOwner=(nil) cbTableOwner=0 "
       "szTableName=0x20 cbTableName=7 szTableType=0x30 cbTableType=-3"},
      {"QELM catalog texts",
       Line<&CallFormats<CallId::Tables>::qelm>(Ptr(0x10), minus, Ptr(0), SQLSMALLINT{0}, Ptr(0x20),
                                                SQLSMALLINT{7}, Ptr(0x30), SQLSMALLINT{SQL_NTS}),
       "sz0=0x10 cb0=-3 sz1=(nil) cb1=0 sz2=0x20 cb2=7 sz3=0x30 cb3=-3"},
      {"ODBC special columns",
       Line<&CallFormats<CallId::SpecialColumns>::odbc>(
           SQLUSMALLINT{1}, Ptr(0x10), minus, Ptr(0x20), SQLSMALLINT{2}, Ptr(0x30), SQLSMALLINT{3},
           SQLUSMALLINT{2}, SQLUSMALLINT{65535}),
       "fColType=1 szTableQual=0x10 cbTableQual=-3 szTableOwner=0x20 cbTableOwner=2 "
       "szTableName=0x30 cbTableName=3 fScope=2 fNullable=65535"},
      {"ODBC option value",
       Line<&CallFormats<CallId::SetConnectOption>::odbc>(SQLUSMALLINT{4}, wide),
       "fOption=4 vParam=1099511627775"},
      {"QELM option value", Line<&CallFormats<CallId::SetStmtOption>::qelm>(SQLUSMALLINT{4}, wide),
       "fOption=4 vParam=1099511627775"},
      {"ODBC scroll row",
       Line<&CallFormats<CallId::ExtendedFetch>::odbc>(SQLUSMALLINT{2}, back,
                                                       static_cast<SQLULEN*>(nullptr),
                                                       static_cast<SQLUSMALLINT*>(nullptr)),
       "fFetchType=2 irow=-2 pcrow=(nil) rgfRowStatus=(nil)"},
      {"ODBC native SQL lengths",
       Line<&CallFormats<CallId::NativeSql>::odbc>(Ptr(0x10), SQLINTEGER{-3}, Ptr(0x20),
                                                   SQLINTEGER{100},
                                                   static_cast<SQLINTEGER*>(nullptr)),
       "szSqlIn=0x10 cbSqlIn=-3 szSqlStr=0x20 cbSqlStrMax=100 pcbSqlStr=(nil)"},
      {"QELM error: its handles only",
       Line<&CallFormats<CallId::Error>::qelm>(
           static_cast<SQLHENV>(Ptr(1)), static_cast<SQLHDBC>(nullptr),
           static_cast<SQLHSTMT>(Ptr(3)), Ptr(0x40), static_cast<SQLINTEGER*>(nullptr), Ptr(0x50),
           SQLSMALLINT{10}, static_cast<SQLSMALLINT*>(nullptr)),
       "hEnv=0x1 hDbc=(nil) hStmt=0x3"},
  };
  // A non-fatal check, so one wrong format does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;

  // The longest line: six texts with wide pointers run past the line and keep its head.
  SQLCHAR* far = Ptr(UINTPTR_MAX);
  // The lowest SQLSMALLINT is also its longest text, six characters. With an 18-character pointer
  // each pair carries 24 characters of values, 144 for the six pairs before any names are added.
  const SQLSMALLINT n = -32768;
  std::string full =
      Line<&CallFormats<CallId::ForeignKeys>::odbc>(far, n, far, n, far, n, far, n, far, n, far, n);
  // One place of the buffer goes to the terminator, so a cut line is one shorter than the buffer.
  EXPECT_EQ(full.size(), kCallTraceLine - 1);
  // rfind from position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(full.rfind("szPkTQual=0xffffffffffffffff cbPkTQual=-32768 szPkTOwn=", 0), 0u) << full;
}

TEST(CallDispatchTest, ConversionsAreReadOffTheFormat) {
  // The %% in the middle takes no argument and must not be counted: index 3 is the %ld after it.
  constexpr const char* f = "a=%p b=%d c=%u 100%% d=%ld e=%lu f=%lld g=%llu h=%X";
  // These checks run while compiling, so a wrong reading stops the build and the test body has
  // nothing left to do at run time.
  static_assert(call_ConversionAt(f, 0) == CallConversion::kPointer);
  static_assert(call_ConversionAt(f, 1) == CallConversion::kInt);
  static_assert(call_ConversionAt(f, 2) == CallConversion::kUnsigned);
  static_assert(call_ConversionAt(f, 3) == CallConversion::kLong);
  static_assert(call_ConversionAt(f, 4) == CallConversion::kULong);
  static_assert(call_ConversionAt(f, 5) == CallConversion::kLongLong);
  static_assert(call_ConversionAt(f, 6) == CallConversion::kULongLong);
  // %X takes the same argument as %u, so both read as kUnsigned.
  static_assert(call_ConversionAt(f, 7) == CallConversion::kUnsigned);
  // An index past the last conversion answers kNone instead of failing.
  static_assert(call_ConversionAt(f, 8) == CallConversion::kNone);
  static_assert(CALL_Conversions(f) == 8 && CALL_Conversions(nullptr) == 0);
}

// A policy that writes down its steps and answers as the case says.
struct RecordingPolicy {
  const char* name = "Probe";
  // With kNone the lookup succeeds on a null handle, so the default policy gets through to Run.
  CallClass handleClass = CallClass::kNone;
  const void* handle = nullptr;
  CallObjects objects;
  // Each step adds its word and a blank, which is why the expected strings end in a blank.
  std::string steps;
  bool handover = false;
  bool admit = true;
  bool throwInRun = false;
  bool throwInLine = false;

  // -100, -101 and -102 are each returned from one place only, so the code that comes out of the
  // dispatcher tells which step produced it.
  int16_t UnknownClass() {
    steps += "unknown ";
    return -100;
  }
  // The step is written down before the throw, so the failing step still appears in the record.
  void CallLine() {
    steps += "line ";
    if (throwInLine) throw std::bad_alloc();
  }
  // Leaves no mark when it declines; when it accepts, its code is the answer and no lock is taken.
  bool Handover(int16_t* rc) {
    if (!handover) return false;
    steps += "handover ";
    *rc = SQL_STILL_EXECUTING;
    return true;
  }
  // Holds a pointer into the policy, which must outlive it. Since the destructor writes "unlock",
  // the record shows which steps ran while the guard lived.
  struct Guard {
    explicit Guard(RecordingPolicy& p) : steps(&p.steps) { *steps += "lock "; }
    ~Guard() { *steps += "unlock "; }
    std::string* steps;
  };
  // Sets the code only on refusal; an admitted call takes its code from Run.
  bool Admit(int16_t* rc) {
    steps += "admit ";
    if (!admit) *rc = -101;
    return admit;
  }
  // Returns a code other than plain success, so the test sees that Run's own answer is passed on.
  int16_t Run() {
    steps += "run ";
    if (throwInRun) throw std::runtime_error("broken");
    return SQL_SUCCESS_WITH_INFO;
  }
  // Receives what Run threw, still under the guard: a runtime_error is expected to map to
  // ERR_S1000.
  int16_t Answer(std::exception_ptr e) {
    const char* what = nullptr;
    steps += call_ExceptionCode(e, &what) == ERR_S1000 ? "answer(S1000) " : "answer(?) ";
    return SQL_ERROR;
  }
  void Leave() { steps += "leave "; }
  // Receives what was thrown before the guard existed, here the bad_alloc of CallLine, expected to
  // map to ERR_S1001.
  int16_t Unwound(std::exception_ptr e) {
    const char* what = nullptr;
    steps += call_ExceptionCode(e, &what) == ERR_S1001 ? "unwound(S1001) " : "unwound(?) ";
    return -102;
  }
};

TEST(CallDispatchTest, PolicyStepsRunInOrderOnEveryPath) {
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  cli_TraceAttach(trace);
  // The stale-handle case sets kStmt and keeps the null handle, so lookup fails after the lock and
  // before Admit. Class 9 ends even before the trace line.
  const struct {
    const char* what;
    void (*set)(RecordingPolicy&);
    int16_t rc;
    const char* steps;
    const char* result;  // the result line, or "" for none
  } cases[] = {
      {"a call that runs", [](RecordingPolicy&) {}, SQL_SUCCESS_WITH_INFO,
       "line lock admit run leave unlock ", "SQLProbe: returning SQL_SUCCESS_WITH_INFO"},
      {"a class outside the four",
       [](RecordingPolicy& p) { p.handleClass = static_cast<CallClass>(9); }, -100, "unknown ", ""},
      {"a handle that is not live", [](RecordingPolicy& p) { p.handleClass = CallClass::kStmt; },
       SQL_INVALID_HANDLE, "line lock leave unlock ", "SQLProbe: returning SQL_INVALID_HANDLE"},
      {"a refused call", [](RecordingPolicy& p) { p.admit = false; }, -101,
       "line lock admit leave unlock ", "SQLProbe: returning SQL_UNKNOWN_ERROR"},
      {"a handed-over call", [](RecordingPolicy& p) { p.handover = true; }, SQL_STILL_EXECUTING,
       "line handover ", "SQLProbe: returning SQL_STILL_EXECUTING"},
      {"a call that throws", [](RecordingPolicy& p) { p.throwInRun = true; }, SQL_ERROR,
       "line lock admit run answer(S1000) leave unlock ", "SQLProbe: returning SQL_ERROR"},
      {"a trace line that throws", [](RecordingPolicy& p) { p.throwInLine = true; }, -102,
       "line unwound(S1001) ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The seek comes first so that the next write starts at the beginning; the truncation then
    // removes the previous case's lines, which would otherwise satisfy or break the search below.
    ASSERT_EQ(std::fseek(trace, 0, SEEK_SET), 0);
    ASSERT_EQ(::ftruncate(::fileno(trace), 0), 0);
    RecordingPolicy policy;
    c.set(policy);
    EXPECT_EQ(call_Dispatch(policy), c.rc);
    EXPECT_EQ(policy.steps, c.steps);
    // A stream open for update needs a flush or a reposition between writing and reading.
    std::fflush(trace);
    std::string traced(4096, '\0');
    std::rewind(trace);
    traced.resize(std::fread(traced.data(), 1, traced.size(), trace));
    if (*c.result)
      EXPECT_NE(traced.find(c.result), std::string::npos) << traced;
    else
      EXPECT_EQ(traced.find("returning"), std::string::npos) << traced;
  }
  // Detached before closing, so no later trace line goes to a closed stream.
  cli_TraceAttach(nullptr);
  std::fclose(trace);
}

TEST(CallDispatchTest, HandleValuesOutsideThirtyTwoBitsOrZeroAreNoHandles) {
  // A start value that no conversion here yields, to show below that a refused one leaves the
  // output alone.
  Handle h = 7;
  EXPECT_FALSE(call_FromOdbc(nullptr, &h));
  // The first value that needs a 33rd bit.
  EXPECT_FALSE(call_FromOdbc(reinterpret_cast<void*>(uintptr_t{1} << 32), &h));
  EXPECT_EQ(h, 7u);
  // The largest 32-bit value is still accepted and survives the round trip.
  ASSERT_TRUE(call_FromOdbc(call_ToOdbc(0xFFFFFFFFu), &h));
  EXPECT_EQ(h, 0xFFFFFFFFu);
  CallObjects objects;
  // Well formed but naming no live object: the lookup fails and leaves the object null.
  EXPECT_FALSE(call_Lookup(CallClass::kDbc, call_ToOdbc(0x12345), &objects));
  EXPECT_EQ(objects.object, nullptr);
  EXPECT_TRUE(call_Lookup(CallClass::kNone, nullptr, &objects));
}

}  // namespace
}  // namespace vtr
