// jni_exports.cpp - the exported functions of a JDK-interface bridge (vtrjqelm, vtrjodbc):
// for each of the 40 natives the entry the virtual machine binds
// (Java_vantorel_jdbc_CApi_<GROUP>_1<method>, checked against the header javac generates)
// and the implementation function vantorel_jdbc_CApi_<GROUP>_<method> it calls, which
// takes the JNI arguments, sets up the adapter and runs the native. With
// VTR_JVM_EXPORT_IMPL=1 (vtrjodbc) the implementation functions are exported too; otherwise
// they stay inside the library. JNI_OnLoad installs the core's allocator, lock policy and
// back end, and refuses the load when the back end cannot be had.
#include <jni.h>

#include "jvm/jni_adapter.h"
#include "jvm/natives.h"
#include "vantorel_jdbc_CApi.h"

#if VTR_JVM_EXPORT_IMPL
#define VTR_IMPL_VISIBILITY __attribute__((visibility("default")))
#else
#define VTR_IMPL_VISIBILITY __attribute__((visibility("hidden")))
#endif

using vtr::jvm::JniAdapter;
using vtr::jvm::NativeScope;

#define VTR_T_V void
#define VTR_T_I jint
#define VTR_T_Z jboolean
#define VTR_T_S jstring
#define VTR_T_SA jobjectArray
#define VTR_T_PA jobjectArray
#define VTR_T_CA jobjectArray

#define VTR_JVM_NATIVE(R, G, M, params, args)                                                 \
  extern "C" VTR_IMPL_VISIBILITY VTR_T_##R vantorel_jdbc_CApi_##G##_##M(                      \
      JNIEnv* env, jobject, VTR_JVM_EXPAND params);                                           \
  extern "C" VTR_IMPL_VISIBILITY VTR_T_##R vantorel_jdbc_CApi_##G##_##M(                      \
      JNIEnv* env, jobject, VTR_JVM_EXPAND params) {                                          \
    JniAdapter vm(env);                                                                       \
    NativeScope scope(vm);                                                                    \
    return static_cast<VTR_T_##R>(vtr::jvm::JVM_##G##_##M(vm, VTR_JVM_EXPAND args));         \
  }                                                                                           \
  extern "C" JNIEXPORT VTR_T_##R JNICALL Java_vantorel_jdbc_CApi_##G##_1##M(                  \
      JNIEnv* env, jobject self, VTR_JVM_EXPAND params) {                                     \
    return vantorel_jdbc_CApi_##G##_##M(env, self, VTR_JVM_EXPAND args);                      \
  }

VTR_JVM_NATIVES

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  return vtr::jvm::JVM_Start() ? JNI_VERSION_1_8 : JNI_ERR;
}
