// jni_adapter.cpp - the VM seam over the JDK native interface; see jni_adapter.h.
#include "jvm/jni_adapter.h"

#include <climits>

#include "jvm/natives.h"
#include "util/mutex.h"

namespace vtr::jvm {
namespace {

// Maps the seam's class and field selectors to JNI class references, field IDs and calls on the
// JNIEnv of the running native. HaveClass resolves a class and its IDs from the spec tables into
// one process-wide cache. NewObject and NewArray go through HaveClass themselves, while the field
// accessors read the cached IDs directly and so need an earlier HaveClass that answered true for
// that class. Failures of the VM stay behind as a pending exception, but a class that is not
// found, or a text buffer that cannot be had, answers with nothing pending.
struct FieldSpec {
  const char* name;
  const char* signature;
};
// The position in this table is the index FieldId works out from a VmField, so the rows must keep
// the order of the enumerators.
constexpr FieldSpec kParameterSpec[kParameterFields] = {
    {"value", "Ljava/lang/String;"}, {"sqlType", "I"}, {"scale", "I"}, {"isOutput", "I"}};
// The six texts come first and the thirteen numbers after them; natives.cpp steps through the
// numbers by adding to the first one's enumerator.
constexpr FieldSpec kColDescSpec[kColDescFields] = {
    {"label", "Ljava/lang/String;"},      {"catalogName", "Ljava/lang/String;"},
    {"schemaName", "Ljava/lang/String;"}, {"tableName", "Ljava/lang/String;"},
    {"columnName", "Ljava/lang/String;"}, {"typeName", "Ljava/lang/String;"},
    {"sqlType", "I"},       {"precision", "I"},  {"scale", "I"},         {"displaySize", "I"},
    {"reserved1", "I"},     {"reserved2", "I"},  {"nullable", "I"},      {"updatable", "I"},
    {"autoIncrement", "I"}, {"caseSensitive", "I"}, {"searchable", "I"}, {"currency", "I"},
    {"signed", "I"}};

// The classes of the library, kept for as long as it stays loaded. A class and its ids are
// filled once, under lock (HaveClass), and never change after: a thread reads them only after
// its own HaveClass answered true.
struct ClassCache {
  Mutex lock;
  jclass string = nullptr;
  jclass parameter = nullptr;
  jclass colDesc = nullptr;
  jmethodID colDescInit = nullptr;
  jfieldID parameterFields[kParameterFields] = {};
  jfieldID colDescFields[kColDescFields] = {};
};
ClassCache g_cache;

// The Parameter fields take the lowest numbers. With four of them, a VmField numbered 6 becomes
// index 2 of the ColDesc fields, schemaName.
jfieldID FieldId(VmField f) {
  int i = static_cast<int>(f);
  return i < kParameterFields ? g_cache.parameterFields[i]
                              : g_cache.colDescFields[i - kParameterFields];
}

jobject J(VmObj o) {
  return static_cast<jobject>(o);
}

}  // namespace

bool JniAdapter::Pending() {
  return env_->ExceptionCheck() == JNI_TRUE;
}

void JniAdapter::Signal(const char* className, const char* message) {
  jclass c = env_->FindClass(className);
  if (!c) return;  // NoClassDefFoundError is pending
  // ThrowNew only marks the exception as pending and comes back, so the caller must still return
  // by itself.
  env_->ThrowNew(c, message);
  env_->DeleteLocalRef(c);
}

int32_t JniAdapter::StringLength(VmObj s) {
  return env_->GetStringLength(static_cast<jstring>(s));
}

// n must not exceed the string's length, or GetStringRegion raises an exception and the answer is
// false.
bool JniAdapter::StringChars(VmObj s, uint16_t* out, int32_t n) {
  static_assert(sizeof(jchar) == sizeof(uint16_t));
  env_->GetStringRegion(static_cast<jstring>(s), 0, n, reinterpret_cast<jchar*>(out));
  return !Pending();
}

VmObj JniAdapter::NewString(const char* bytes, size_t n) {
  // jsize is a signed 32-bit number, so a longer text would lose its length in the cast. This null
  // has no exception with it.
  if (n > static_cast<size_t>(INT_MAX)) return nullptr;
  auto* units = static_cast<jchar*>(JVM_TryAlloc(n, sizeof(jchar)));
  if (!units) return nullptr;
  // Without the unsigned cast, byte 0xE9 would widen as a negative char to 0xFFE9 instead of
  // U+00E9.
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
  jstring s = env_->NewString(units, static_cast<jsize>(n));
  JVM_Free(units);
  return s;
}

bool JniAdapter::HaveClass(VmClass which) {
  MutexLock hold(g_cache.lock);
  jclass* slot = which == VmClass::String      ? &g_cache.string
                 : which == VmClass::Parameter ? &g_cache.parameter
                                               : &g_cache.colDesc;
  // The slot is assigned last, so a filled slot means that the IDs are complete too.
  if (*slot) return true;
  const char* name = which == VmClass::String      ? "java/lang/String"
                     : which == VmClass::Parameter ? "vantorel/jdbc/Parameter"
                                                   : "vantorel/jdbc/ColDesc";
  jclass local = env_->FindClass(name);
  if (!local) {
    env_->ExceptionClear();  // the natives report a missing class themselves
    return false;
  }
  // The fields (and the constructor) first, so a class of another shape is never kept.
  const FieldSpec* spec = nullptr;
  jfieldID* ids = nullptr;
  // String has no IDs to look up; its count stays 0 and the loop below is passed over.
  int count = 0;
  if (which == VmClass::Parameter) {
    spec = kParameterSpec, ids = g_cache.parameterFields, count = kParameterFields;
  } else if (which == VmClass::ColDesc) {
    spec = kColDescSpec, ids = g_cache.colDescFields, count = kColDescFields;
    g_cache.colDescInit = env_->GetMethodID(local, "<init>", "()V");
    if (!g_cache.colDescInit) {
      env_->DeleteLocalRef(local);
      return false;  // NoSuchMethodError is pending
    }
  }
  for (int i = 0; i < count; ++i) {
    // A failure here can leave some IDs filled, but the slot is still null, so the next call fills
    // them all again.
    ids[i] = env_->GetFieldID(local, spec[i].name, spec[i].signature);
    if (!ids[i]) {
      env_->DeleteLocalRef(local);
      return false;  // NoSuchFieldError is pending
    }
  }
  *slot = static_cast<jclass>(env_->NewGlobalRef(local));
  env_->DeleteLocalRef(local);
  // NewGlobalRef answers null when memory runs out; the class then stays unresolved.
  return *slot != nullptr;
}

VmObj JniAdapter::NewObject(VmClass c) {
  // ColDesc is the only class with a cached constructor ID.
  if (c != VmClass::ColDesc || !HaveClass(c)) return nullptr;
  return env_->NewObject(g_cache.colDesc, g_cache.colDescInit);
}

VmObj JniAdapter::NewArray(VmClass element, int32_t n) {
  if (!HaveClass(element)) return nullptr;
  jclass c = element == VmClass::String      ? g_cache.string
             : element == VmClass::Parameter ? g_cache.parameter
                                             : g_cache.colDesc;
  return env_->NewObjectArray(n, c, nullptr);
}

int32_t JniAdapter::ArrayLength(VmObj array) {
  return env_->GetArrayLength(static_cast<jarray>(array));
}

VmObj JniAdapter::GetElement(VmObj array, int32_t i) {
  return env_->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
}

bool JniAdapter::SetElement(VmObj array, int32_t i, VmObj value) {
  env_->SetObjectArrayElement(static_cast<jobjectArray>(array), i, J(value));
  return !Pending();
}

VmObj JniAdapter::GetObjectField(VmObj obj, VmField f) {
  return env_->GetObjectField(J(obj), FieldId(f));
}

int32_t JniAdapter::GetIntField(VmObj obj, VmField f) {
  return env_->GetIntField(J(obj), FieldId(f));
}

void JniAdapter::SetObjectField(VmObj obj, VmField f, VmObj value) {
  env_->SetObjectField(J(obj), FieldId(f), J(value));
}

void JniAdapter::SetIntField(VmObj obj, VmField f, int32_t value) {
  env_->SetIntField(J(obj), FieldId(f), value);
}

bool JniAdapter::PushFrame(int32_t capacity) {
  // PushLocalFrame answers a negative number on failure, with OutOfMemoryError pending.
  return env_->PushLocalFrame(capacity) == 0;
}

void JniAdapter::PopFrame() {
  // The null argument carries no reference out, so the local references made since PushFrame all
  // end here.
  env_->PopLocalFrame(nullptr);
}

void JniAdapter::DropLocal(VmObj obj) {
  if (obj) env_->DeleteLocalRef(J(obj));
}

}  // namespace vtr::jvm
