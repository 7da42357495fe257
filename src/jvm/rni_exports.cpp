// rni_exports.cpp - the exported functions of a raw-native-interface bridge (vtrmsjqelm,
// vtrmsjodbc): the 40 natives named vantorel_jdbc_CApi_<GROUP>_<method>, each taking the
// receiver and then the arguments as the host passes them (ints and booleans as 32-bit
// values, references as host object pointers), and RNIGetCompatibleVersion. The first call
// installs the core's allocator, lock policy and back end.
#include "jvm/natives.h"
#include "jvm/rni_adapter.h"
#include "msjvm/rnihost.h"

#define VTR_RNI_EXPORT __attribute__((visibility("default")))

using vtr::jvm::NativeScope;
using vtr::jvm::RniAdapter;

#define VTR_T_V void
#define VTR_T_I int32_t
#define VTR_T_Z int32_t
#define VTR_T_S HString*
#define VTR_T_SA HArrayOfObject*
#define VTR_T_PA HArrayOfObject*
#define VTR_T_CA HArrayOfObject*

#define VTR_JVM_NATIVE(R, G, M, params, args)                                                 \
  extern "C" VTR_RNI_EXPORT VTR_T_##R vantorel_jdbc_CApi_##G##_##M(HObject*,                  \
                                                                   VTR_JVM_EXPAND params) {   \
    vtr::jvm::JVM_Start();                                                                    \
    RniAdapter vm;                                                                            \
    NativeScope scope(vm);                                                                    \
    return static_cast<VTR_T_##R>(vtr::jvm::JVM_##G##_##M(vm, VTR_JVM_EXPAND args));         \
  }

VTR_JVM_NATIVES

// The version of the raw native interface the library was built for.
extern "C" VTR_RNI_EXPORT uint32_t RNIGetCompatibleVersion() {
  return 0x20000;
}
