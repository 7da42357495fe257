// rnihost.cpp - the raw native interface host stand-in; see rnihost.h.
#include "msjvm/rnihost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Defined outside the unnamed namespace because the header declares this type for its users. The
// field count decides how many slots an object of the class gets.
struct ClassClass {
  std::string name;
  int fieldCount;
};

namespace {

// State shared by all threads, guarded by the lock. Every block handed out is listed here, so
// rnihost_Reset can free it.
struct Host {
  std::mutex lock;
  std::map<std::string, ClassClass*> classes;
  std::vector<ClassClass*> retired;  // removed classes stay valid for objects that use them
  std::vector<void*> objects;
  std::vector<uint16_t*> texts;
  long allocations = 0;
  // An absolute value of the allocation counter, not a distance; 0 means that no failure is
  // planned.
  long failAt = 0;
  long violations = 0;
};
Host& H() {
  static Host* h = new Host;  // lives as long as the process: natives may run at exit
  return *h;
}

struct Pending {
  bool pending = false;
  std::string className, message;
};
thread_local Pending tl_exception;

// Counts and reports the fault but lets the call go on. It takes the host's lock itself, so it
// must run before a caller takes that lock, as the mutex isn't recursive.
void CheckNoPending(const char* function) {
  if (!tl_exception.pending) return;
  std::lock_guard<std::mutex> hold(H().lock);
  ++H().violations;
  std::fprintf(stderr, "rnihost: %s called with %s pending\n", function,
               tl_exception.className.c_str());
}

// Zeroed memory recorded for rnihost_Reset; null when the injected failure hits.
void* Allocate(size_t bytes) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  // Counted before the test, so the failing call uses up its number and the calls after it succeed
  // again.
  ++h.allocations;
  if (h.failAt > 0 && h.allocations == h.failAt) return nullptr;
  void* block = std::calloc(1, bytes);
  if (block) h.objects.push_back(block);
  return block;
}

// One extra zeroed unit ends the text and also makes an empty string a real block. These blocks
// aren't counted, so making a string uses one number of the planned failure, not two.
uint16_t* AllocateUnits(size_t count) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  auto* units = static_cast<uint16_t*>(std::calloc(count + 1, sizeof(uint16_t)));
  if (units) h.texts.push_back(units);
  return units;
}

ClassClass* Lookup(const char* name) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.classes.find(name);
  return it == h.classes.end() ? nullptr : it->second;
}

// Takes its text from units, or from bytes when units is null. Bytes are widened as unsigned, so
// 0xE9 becomes 0x00E9 and not 0xFFE9. If the text block fails, the string object stays listed and
// is freed by the next reset.
HString* NewString(const uint16_t* units, const char* bytes, int count) {
  ClassClass* cls = Lookup("java/lang/String");
  if (!cls || count < 0) return nullptr;
  auto* s = static_cast<HString*>(Allocate(sizeof(HString)));
  if (!s) return nullptr;
  uint16_t* chars = AllocateUnits(static_cast<size_t>(count));
  if (!chars) return nullptr;
  for (int i = 0; i < count; ++i)
    chars[i] = units ? units[i] : static_cast<unsigned char>(bytes[i]);
  s->clazz = cls;
  s->length = count;
  s->chars = chars;
  return s;
}

}  // namespace

extern "C" {

ClassClass* FindClass(ExecEnv*, const char* name, int) {
  CheckNoPending("FindClass");
  return name ? Lookup(name) : nullptr;
}

// The element class only has to be defined; the array itself always carries the general object
// array class. With 8-byte pointers, three elements take 16 + 3 * 8 = 40 bytes, and zeroed memory
// makes each element null.
HObject* ClassArrayAlloc(int type, int count, const char* elementClass) {
  CheckNoPending("ClassArrayAlloc");
  if (type != T_CLASS || count < 0 || !elementClass || !Lookup(elementClass)) return nullptr;
  auto* a = static_cast<HArrayOfObject*>(
      Allocate(sizeof(HArrayOfObject) + static_cast<size_t>(count) * sizeof(HObject*)));
  if (!a) return nullptr;
  a->clazz = Lookup("[Ljava/lang/Object;");
  a->length = count;
  return reinterpret_cast<HObject*>(a);
}

// The class may come as a pointer or, when that is null, by name. Only the constructor without
// arguments is accepted, so the variable arguments are never read.
HObject* execute_java_constructor(ExecEnv*, const char* className, ClassClass* cls,
                                  const char* signature, ...) {
  CheckNoPending("execute_java_constructor");
  if (!cls && className) cls = Lookup(className);
  if (!cls || !signature || std::strcmp(signature, "()") != 0) return nullptr;
  auto* o = static_cast<HObject*>(
      Allocate(sizeof(HObject) + static_cast<size_t>(cls->fieldCount) * sizeof(int64_t)));
  if (!o) return nullptr;
  o->clazz = cls;
  return o;
}

HString* makeJavaString(const char* bytes, int length) {
  CheckNoPending("makeJavaString");
  if (!bytes) return nullptr;
  return NewString(nullptr, bytes, length);
}

int javaStringLength(HString* s) {
  CheckNoPending("javaStringLength");
  return s ? static_cast<int>(s->length) : 0;
}

// Cuts the text to fit and always ends it: "hello" with size 4 gives "hel". Only the low byte of
// each unit is kept, so characters above 0xFF don't survive.
char* javaString2CString(HString* s, char* buffer, int size) {
  CheckNoPending("javaString2CString");
  if (!buffer || size <= 0) return buffer;
  int n = s ? static_cast<int>(s->length) : 0;
  if (n > size - 1) n = size - 1;
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<char>(s->chars[i]);
  buffer[n] = '\0';
  return buffer;
}

// An exception that is already pending is counted as a fault and then replaced by the new one.
// Both texts are copied, so the caller's buffers may go away.
void SignalError(ExecEnv*, const char* className, const char* message) {
  CheckNoPending("SignalError");
  tl_exception.pending = true;
  tl_exception.className = className ? className : "";
  tl_exception.message = message ? message : "";
}

void rnihost_DefineClass(const char* name, int fieldCount) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  // The first definition wins; a second one with another field count changes nothing until the
  // class is removed.
  if (h.classes.count(name)) return;
  h.classes[name] = new ClassClass{name, fieldCount};
}

void rnihost_DefineStandardClasses() {
  rnihost_DefineClass("java/lang/String", 0);
  rnihost_DefineClass("[Ljava/lang/Object;", 0);
  rnihost_DefineClass("vantorel/jdbc/Parameter", 4);
  rnihost_DefineClass("vantorel/jdbc/ColDesc", 19);
}

void rnihost_RemoveClass(const char* name) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.classes.find(name);
  if (it == h.classes.end()) return;
  h.retired.push_back(it->second);
  h.classes.erase(it);
}

void rnihost_FailAllocationAt(long n) {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  // With 10 allocations made so far, n = 1 sets 11, so the very next one fails. Zero or a negative
  // n cancels the plan.
  h.failAt = n > 0 ? h.allocations + n : 0;
}

// Every object and text pointer handed out before is invalid after this. Classes, the counters and
// a planned failure stay, and exceptions of other threads aren't touched.
void rnihost_Reset() {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  for (void* o : h.objects) std::free(o);
  for (uint16_t* t : h.texts) std::free(t);
  h.objects.clear();
  h.texts.clear();
  tl_exception = Pending{};
}

HString* rnihost_NewString16(const uint16_t* units, int count) {
  return NewString(units, nullptr, count);
}

// Fills the slots in a fixed order, so the class must be defined with at least four fields. It
// goes through the constructor function and so counts as an allocation and checks for a pending
// exception.
HObject* rnihost_NewParameter(HString* value, int sqlType, int scale, int isOutput) {
  HObject* o = execute_java_constructor(nullptr, "vantorel/jdbc/Parameter", nullptr, "()");
  if (!o) return nullptr;
  int64_t* slots = rni_Slots(o);
  slots[0] = reinterpret_cast<int64_t>(value);
  slots[1] = sqlType;
  slots[2] = scale;
  slots[3] = isOutput;
  return o;
}

HArrayOfObject* rnihost_NewArray(const char* elementClass, int count) {
  return reinterpret_cast<HArrayOfObject*>(ClassArrayAlloc(T_CLASS, count, elementClass));
}

// The index must lie between 0 and length - 1, and the array must not be null.
void rnihost_SetElement(HArrayOfObject* array, int index, HObject* value) {
  rni_Body(array)[index] = value;
}

HObject* rnihost_GetElement(HArrayOfObject* array, int index) {
  return rni_Body(array)[index];
}

int64_t* rnihost_Slots(HObject* obj) {
  return rni_Slots(obj);
}

const char* rnihost_ClassName(HObject* obj) {
  return obj && obj->clazz ? obj->clazz->name.c_str() : "";
}

int rnihost_ExceptionPending() {
  return tl_exception.pending ? 1 : 0;
}
// The pointer is valid only until this thread's exception is raised again or cleared; with none
// pending the text is empty.
const char* rnihost_ExceptionClass() {
  return tl_exception.className.c_str();
}
const char* rnihost_ExceptionMessage() {
  return tl_exception.message.c_str();
}
void rnihost_ClearException() {
  tl_exception = Pending{};
}
long rnihost_Violations() {
  std::lock_guard<std::mutex> hold(H().lock);
  return H().violations;
}
}
