// thread_annotations.h - what a lock guards, stated so that clang's thread-safety analysis
// (-Wthread-safety, on in every clang build) checks it at compile time, and the debug checks
// of a thread's own claims (VTR_ASSERT_MAIN_THREAD).
//
// - A lock type is a capability (VTR_CAPABILITY); its lock and unlock functions say they
//   acquire and release it; a guard class that holds it for a scope is VTR_SCOPED_CAPABILITY.
// - Data that only the holder of a lock may touch is VTR_GUARDED_BY(lock); a function that
//   must be called with the lock held is VTR_REQUIRES(lock), one that takes it itself
//   VTR_EXCLUDES(lock).
// - Under another compiler the macros are empty: the debug checks still hold.
#pragma once

#if defined(__clang__)
#define VTR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VTR_THREAD_ATTRIBUTE(x)
#endif

#define VTR_CAPABILITY(x) VTR_THREAD_ATTRIBUTE(capability(x))
#define VTR_SCOPED_CAPABILITY VTR_THREAD_ATTRIBUTE(scoped_lockable)
#define VTR_GUARDED_BY(x) VTR_THREAD_ATTRIBUTE(guarded_by(x))
#define VTR_PT_GUARDED_BY(x) VTR_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define VTR_REQUIRES(...) VTR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define VTR_EXCLUDES(...) VTR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define VTR_ACQUIRE(...) VTR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VTR_RELEASE(...) VTR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VTR_TRY_ACQUIRE(...) VTR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define VTR_ASSERT_CAPABILITY(x) VTR_THREAD_ATTRIBUTE(assert_capability(x))
#define VTR_RETURN_CAPABILITY(x) VTR_THREAD_ATTRIBUTE(lock_returned(x))
#define VTR_NO_THREAD_SAFETY_ANALYSIS VTR_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace vtr {

// The program's main thread: the one that called ut_MarkMainThread (the broker's service
// loop, say). Until a program marks it, every thread passes the check.
void ut_MarkMainThread();
bool ut_OnMainThread();

}  // namespace vtr

#ifdef NDEBUG
#define VTR_ASSERT_MAIN_THREAD() ((void)0)
#else
#include <cassert>
#define VTR_ASSERT_MAIN_THREAD() assert(::vtr::ut_OnMainThread() && "only the main thread")
#endif
