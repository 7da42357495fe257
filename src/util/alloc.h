// alloc.h - allocation, the checked allocators and the program-level exit hook (prefix ut_).
//
// The non-exiting allocators (ut_TryCalloc, ut_TryMalloc, ut_TryRealloc, ut_TryStrDup)
// answer null when memory runs out and their callers report the failure; all code of the
// shared libraries uses them. The checked allocators never return null: when memory runs out they log "out
// of memory" (ERROR) and end the program through ProgramExit(1). They and ProgramExit are
// in vtr_util_program (program_exit.cpp), which only programs link: code that runs inside
// an application's process (the ODBC driver, its dialogs, the QELM build, the Java bridges)
// cannot reach them, and a link check of those libraries holds it so. A test hook makes the
// n-th allocation fail, so every path that answers "out of memory" can be exercised.
#pragma once
#include <cstddef>

namespace vtr {

// Programs only (vtr_util_program). Program-level exit hook: each program installs its own
// (the default calls std::exit).
// Tests may install one that records the status and throws or longjmps out.
using ProgramExitHook = void (*)(int status);
void ut_SetProgramExit(ProgramExitHook hook);
[[noreturn]] void ProgramExit(int status);

// Programs only (vtr_util_program). Checked: never null. A count or size of 0 allocates one
// byte.
void* ut_Calloc(size_t count, size_t size);
void* ut_Realloc(void* block, size_t size);
char* ut_StrDup(const char* text);   // null text gives null
void ut_Free(void* block);

// Programs only: freed memory up to keepBytes stays with the process instead of going back
// to the system at each free, and blocks below that size come from the heap, not from a
// mapping of their own. For a server that allocates and frees a block of rows per call,
// where giving the pages back and faulting them in again costs more than the rows. Never
// called in an application's process (its allocator's settings are the application's).
void ut_KeepFreedMemory(size_t keepBytes);

// Non-exiting: null when memory runs out (or the injected failure fires).
void* ut_TryCalloc(size_t count, size_t size);
// A block of size bytes (1 for 0) whose bytes are not cleared: for a block the caller
// fills at once (a value decoded from the wire), where clearing it first is wasted work.
void* ut_TryMalloc(size_t size);
void* ut_TryRealloc(void* block, size_t size);
char* ut_TryStrDup(const char* text);

// Secrets: zeroes the bytes where the compiler cannot drop it (a block about to be freed
// included); ut_WipeText zeroes a text up to its end (null: nothing).
void ut_Wipe(void* block, size_t size);
void ut_WipeText(char* text);

// Fault injection for tests: the n-th allocation from now (1 = the next one) fails, and
// with `sticky` every one after it too. 0 switches injection off.
void ut_FailAllocAfter(long n, bool sticky = false);

}  // namespace vtr
