// natives.h - the 40 native methods of vantorel.jdbc.CApi, written once over the VM seam
// (prefix JVM_), and the bridge's allocation and start-up (s_alloc, s_strdup, JVM_Start).
//
// Each JVM_<GROUP>_<method> takes the adapter of the calling thread and the Java arguments
// as the seam presents them (ints and booleans as int32_t, references as VmObj), converts
// them into the core's plain values, calls the core function of the same method and
// converts the result back. On any failure it leaves the exception of its table pending (or
// none, for a failure of the core itself) and answers its failure value at once, having
// freed everything it made. Texts are Latin-1 both ways: a String argument holding U+0000
// or a character above U+00FF fails the native with an IllegalArgumentException naming it,
// before the core is called.
#pragma once
#include <cstddef>
#include <cstdint>

#include "client/call_level_api.h"
#include "jvm/natives_list.h"
#include "jvm/vm.h"

namespace vtr::jvm {

// Installs, once per process, the bridge's allocator and lock policy into the core and the
// back end the library was built with (JVM_BackEnd). false when the back end is missing.
bool JVM_Start();
// The back end of this library (one definition per library: the QELM build of the client
// library, or the driver manager); null with the reason in *why when it cannot be had.
const CallLevelApi* JVM_BackEnd(const char** why);

// The adapter of the calling thread for the duration of one native (the allocator signals
// through it). Set by every exported native before it calls the glue.
class NativeScope {
 public:
  explicit NativeScope(VmAdapter& vm);
  ~NativeScope();
  NativeScope(const NativeScope&) = delete;
  NativeScope& operator=(const NativeScope&) = delete;

 private:
  VmAdapter* previous_;
};

// Zeroed memory for count elements of size bytes (0 counts as 1); on failure (also an
// overflowing count * size) "java/lang/OutOfMemoryError" ":s_alloc()" is signalled on the
// calling thread and null returned. s_strdup: a copy of text through s_alloc.
void* s_alloc(size_t count, size_t size);
char* s_strdup(const char* text);
// The same allocation without the signal.
void* JVM_TryAlloc(size_t count, size_t size);
void JVM_Free(void* block);

// Test seam: make the n-th allocation from now fail (0: none), and count allocations.
void JVM_FailAllocationAt(long n);
long JVM_Allocations();

#define VTR_T_V void
#define VTR_T_I int32_t
#define VTR_T_Z int32_t
#define VTR_T_S VmObj
#define VTR_T_SA VmObj
#define VTR_T_PA VmObj
#define VTR_T_CA VmObj
#define VTR_JVM_NATIVE(R, G, M, params, args) \
  VTR_T_##R JVM_##G##_##M(VmAdapter& vm, VTR_JVM_EXPAND params);
VTR_JVM_NATIVES
#undef VTR_JVM_NATIVE
#undef VTR_T_V
#undef VTR_T_I
#undef VTR_T_Z
#undef VTR_T_S
#undef VTR_T_SA
#undef VTR_T_PA
#undef VTR_T_CA

}  // namespace vtr::jvm
