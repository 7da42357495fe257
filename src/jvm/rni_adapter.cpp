// rni_adapter.cpp - the VM seam over the raw native interface; see rni_adapter.h.
#include "jvm/rni_adapter.h"

#include <climits>

#include "msjvm/rnihost.h"
#include "util/mutex.h"

namespace vtr::jvm {
namespace {

// A slot is filled once, under lock (HaveClass), and never changes after: a thread reads it
// only after its own HaveClass answered true.
struct ClassCache {
  // Held for the whole look-up in HaveClass, so two threads asking for the same class cannot both
  // fill its slot.
  Mutex lock;
  ClassClass* classes[3] = {};
};
// One cache for the process, shared by the adapters of all threads; that is why it needs a lock.
ClassCache g_cache;

// Indexed by the numeric value of VmClass, like the slots of ClassCache. The order here must match
// that enum, and a new class needs an entry in both arrays, or HaveClass would index past their
// ends.
constexpr const char* kNames[3] = {"java/lang/String", "vantorel/jdbc/Parameter",
                                   "vantorel/jdbc/ColDesc"};

// An unchecked cast: the caller vouches that the reference is an object. Null stays null, which
// lets SetElement store a null element.
HObject* O(VmObj o) {
  return static_cast<HObject*>(o);
}
// Also unchecked: passing anything but an object array would make the length and body reads below
// interpret unrelated memory.
HArrayOfObject* A(VmObj a) {
  return static_cast<HArrayOfObject*>(a);
}

}  // namespace

// The raw interface only records the exception here, and Java sees it once the native returns.
// Control therefore comes back to the caller, which must unwind by itself; signalled_ remembers
// that this adapter has raised something.
void RniAdapter::Signal(const char* className, const char* message) {
  SignalError(nullptr, className, message);
  signalled_ = true;
}

int32_t RniAdapter::StringLength(VmObj s) {
  return javaStringLength(static_cast<HString*>(s));
}

// Copies at most n UTF-16 units, cutting n down to the string's own length, so out needs room for
// n units at most. No terminator is written, and units of out beyond the string's end are left as
// they were: with n = 10 and a string of 4, only out[0] to out[3] change.
bool RniAdapter::StringChars(VmObj s, uint16_t* out, int32_t n) {
  auto* str = static_cast<HString*>(s);
  if (n > str->length) n = static_cast<int32_t>(str->length);
  for (int32_t i = 0; i < n; ++i) out[i] = str->chars[i];
  return true;
}

// makeJavaString takes the length as an int, so a larger n is refused with null before the cast
// could change its value. No exception is signalled on that path.
VmObj RniAdapter::NewString(const char* bytes, size_t n) {
  if (n > static_cast<size_t>(INT_MAX)) return nullptr;
  return makeJavaString(bytes, static_cast<int>(n));
}

// Finds the class on first use and answers from the cache afterwards. A failed look-up leaves the
// slot null, so the next call tries again instead of remembering the failure.
bool RniAdapter::HaveClass(VmClass c) {
  int i = static_cast<int>(c);
  MutexLock hold(g_cache.lock);
  if (g_cache.classes[i]) return true;
  g_cache.classes[i] = FindClass(nullptr, kNames[i], 1);
  return g_cache.classes[i] != nullptr;
}

// Goes through HaveClass first, since that both fills the slot and, by taking the lock, makes the
// later unlocked read of it sound. The signature "()" picks the constructor without arguments, so
// fields are to be set afterwards.
VmObj RniAdapter::NewObject(VmClass c) {
  if (!HaveClass(c)) return nullptr;
  int i = static_cast<int>(c);
  return execute_java_constructor(nullptr, kNames[i], g_cache.classes[i], "()");
}

// Passes the element class by name, so unlike NewObject it neither needs nor fills the cache.
VmObj RniAdapter::NewArray(VmClass element, int32_t n) {
  return ClassArrayAlloc(T_CLASS, n, kNames[static_cast<int>(element)]);
}

int32_t RniAdapter::ArrayLength(VmObj array) {
  return static_cast<int32_t>(A(array)->length);
}

// Null is ambiguous here: it stands for an index out of range as well as for an element that is
// itself null. Callers that must tell them apart check against ArrayLength first.
VmObj RniAdapter::GetElement(VmObj array, int32_t i) {
  if (i < 0 || i >= A(array)->length) return nullptr;
  return rni_Body(A(array))[i];
}

// Writes straight into the array body, so no check is made that value fits the element type; only
// the index is verified, and false means nothing was stored.
bool RniAdapter::SetElement(VmObj array, int32_t i, VmObj value) {
  if (i < 0 || i >= A(array)->length) return false;
  rni_Body(A(array))[i] = O(value);
  return true;
}

// Each field sits in an integer slot found through FieldIndex, and a reference is kept there as
// its pointer value. Neither obj nor the match between f and the object's class is checked, so
// both must be right on entry.
VmObj RniAdapter::GetObjectField(VmObj obj, VmField f) {
  return reinterpret_cast<VmObj>(rni_Slots(O(obj))[FieldIndex(f)]);
}

int32_t RniAdapter::GetIntField(VmObj obj, VmField f) {
  return static_cast<int32_t>(rni_Slots(O(obj))[FieldIndex(f)]);
}

// The pointer is stored as an int64_t, the form GetObjectField turns back into a reference.
void RniAdapter::SetObjectField(VmObj obj, VmField f, VmObj value) {
  rni_Slots(O(obj))[FieldIndex(f)] = reinterpret_cast<int64_t>(value);
}

// The int is widened with its sign on the way in and narrowed again by GetIntField, so -1 reads
// back as -1.
void RniAdapter::SetIntField(VmObj obj, VmField f, int32_t value) {
  rni_Slots(O(obj))[FieldIndex(f)] = value;
}

}  // namespace vtr::jvm
