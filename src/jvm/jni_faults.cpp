// jni_faults.cpp - the native of the test-only class vantorel.jdbc.Faults, carried only by
// the test bridges: the n-th allocation of the bridge from now fails (0: none).
#include <jni.h>

#include "jvm/natives.h"

extern "C" JNIEXPORT void JNICALL Java_vantorel_jdbc_Faults_failAllocationAt(JNIEnv*, jclass,
                                                                            jint n) {
  vtr::jvm::JVM_FailAllocationAt(n);
}
