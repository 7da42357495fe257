// check.h - debug checks of the tree's invariants (prefix VTR_DCHECK, ut_Check).
//
// A header that states an invariant has it checked where a function relies on it:
//
//   VTR_DCHECK(cond, message)
//     With checks on (VTR_DCHECKS: the sanitizer and fuzz builds, and Debug) a failed check
//     writes the condition, the message, file and line to standard error and the log, prints
//     the stack where a sanitizer runtime is there, and stops the process with a trap, so that
//     the fault is seen where it happened. With checks off the condition is compiled but
//     never evaluated. For code that may end its process on a broken invariant: programs.
//
//   VTR_DCHECK_OR(cond, message, onFailure)
//     For code that runs inside an application's process, which a check never ends in a
//     plain build: with checks on, as VTR_DCHECK; with checks off the condition is evaluated,
//     a failure is logged at LOG_ERROR (the message, file and line) and onFailure runs
//     (`return ERR_S1000;`, say), so the call answers an error.
//
//   VTR_BOUND(name)
//     Marks a branch where a bound decides what happens (a full table, a value cut to its
//     buffer, a window that spills to files), so that a test whose table is meant to reach
//     the bound can tell that it still does. With checks on each pass counts under the name
//     (ut_BoundCount, for tests in the same process) and the first pass of a process appends
//     the name and a line feed to the file that VTR_BOUNDS_FILE names, when it is set (for
//     tests that run the real road through other processes, which inherit it). With checks
//     off it is nothing. Names are string literals, "<area>.<bound>", under 48 bytes; the
//     first 64 names of a process are counted.
//
// A check's condition has no side effects the code relies on.
#pragma once
#include <cstdint>

namespace vtr {

// Reports a failed check and stops the process (checks on).
[[noreturn]] void ut_CheckFailed(const char* cond, const char* message, const char* file,
                                 int line);
// Logs a failed check and returns (checks off, VTR_DCHECK_OR).
void ut_CheckLogged(const char* cond, const char* message, const char* file, int line);
// Counts a pass of the bound `name` (checks on, VTR_BOUND); see above.
void ut_BoundReached(const char* name);
// Passes of the bound `name` in this process so far; always 0 with checks off.
uint64_t ut_BoundCount(const char* name);
// Whether this build checks (VTR_DCHECKS).
constexpr bool ut_ChecksOn() {
#if defined(VTR_DCHECKS)
  return true;
#else
  return false;
#endif
}

}  // namespace vtr

#if defined(VTR_DCHECKS)
#define VTR_DCHECK(cond, message) \
  ((cond) ? (void)0 : ::vtr::ut_CheckFailed(#cond, (message), __FILE__, __LINE__))
#define VTR_DCHECK_OR(cond, message, onFailure)                          \
  do {                                                                   \
    if (!(cond)) ::vtr::ut_CheckFailed(#cond, (message), __FILE__, __LINE__); \
  } while (0)
#define VTR_BOUND(name) ::vtr::ut_BoundReached(name)
#else
#define VTR_DCHECK(cond, message) ((void)sizeof((cond) ? 1 : 0))
#define VTR_DCHECK_OR(cond, message, onFailure)                         \
  do {                                                                  \
    if (!(cond)) {                                                      \
      ::vtr::ut_CheckLogged(#cond, (message), __FILE__, __LINE__);      \
      onFailure;                                                        \
    }                                                                   \
  } while (0)
#define VTR_BOUND(name) ((void)sizeof(name))
#endif
