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
// A check's condition has no side effects the code relies on.
#pragma once

namespace vtr {

// Reports a failed check and stops the process (checks on).
[[noreturn]] void ut_CheckFailed(const char* cond, const char* message, const char* file,
                                 int line);
// Logs a failed check and returns (checks off, VTR_DCHECK_OR).
void ut_CheckLogged(const char* cond, const char* message, const char* file, int line);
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
#else
#define VTR_DCHECK(cond, message) ((void)sizeof((cond) ? 1 : 0))
#define VTR_DCHECK_OR(cond, message, onFailure)                         \
  do {                                                                  \
    if (!(cond)) {                                                      \
      ::vtr::ut_CheckLogged(#cond, (message), __FILE__, __LINE__);      \
      onFailure;                                                        \
    }                                                                   \
  } while (0)
#endif
