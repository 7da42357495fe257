// rnihost.h - stand-in of the host side of the older Java VM's raw native interface
// (librnihost.so): the object model the natives see, the seven VM functions the bridges
// call (FindClass, ClassArrayAlloc, execute_java_constructor, makeJavaString,
// javaStringLength, javaString2CString, SignalError), and test functions (prefix rnihost_)
// that define classes, build objects and arrays, make allocations fail, and read back the
// exception a native raised.
//
// Object model (pointer-sized throughout, as a 64-bit host needs): an object begins with its
// class pointer, followed by one 64-bit slot per field in declaration order (an int field
// holds its value sign-extended, a reference field the object's address). A String holds its
// UTF-16 units; an object array holds its length and then one slot per element. Objects are
// never collected: rnihost_Reset frees all of them.
//
// Exceptions are per thread. A VM function called while the thread has an exception pending
// is a fault of the caller: it is counted (rnihost_Violations) and reported on stderr.
// FindClass answers null, with no exception, for a class that is not defined (or that a
// test made fail); the other functions answer null when an allocation fails.
#pragma once
#include <cstdint>

extern "C" {

struct ClassClass;
struct ExecEnv;

struct HObject {
  ClassClass* clazz;
  // int64_t slots[] follow
};

struct HString {
  ClassClass* clazz;
  int64_t length;
  uint16_t* chars;
};

struct HArrayOfObject {
  ClassClass* clazz;
  int64_t length;
  // HObject* body[] follows
};

// The element kind of ClassArrayAlloc for arrays of objects.
enum { T_CLASS = 2 };

ClassClass* FindClass(ExecEnv* ee, const char* name, int resolve);
HObject* ClassArrayAlloc(int type, int count, const char* elementClass);
HObject* execute_java_constructor(ExecEnv* ee, const char* className, ClassClass* cls,
                                  const char* signature, ...);
HString* makeJavaString(const char* bytes, int length);
int javaStringLength(HString* s);
char* javaString2CString(HString* s, char* buffer, int size);
void SignalError(ExecEnv* ee, const char* className, const char* message);

// --- test functions --------------------------------------------------------------------

// java/lang/String, vantorel/jdbc/Parameter (4 fields) and vantorel/jdbc/ColDesc (19).
void rnihost_DefineStandardClasses();
void rnihost_DefineClass(const char* name, int fieldCount);
void rnihost_RemoveClass(const char* name);
// The n-th VM allocation from now fails (0: none).
void rnihost_FailAllocationAt(long n);
// Frees every object made so far and clears the calling thread's exception.
void rnihost_Reset();

HString* rnihost_NewString16(const uint16_t* units, int count);
HObject* rnihost_NewParameter(HString* value, int sqlType, int scale, int isOutput);
HArrayOfObject* rnihost_NewArray(const char* elementClass, int count);
void rnihost_SetElement(HArrayOfObject* array, int index, HObject* value);
HObject* rnihost_GetElement(HArrayOfObject* array, int index);
int64_t* rnihost_Slots(HObject* obj);
const char* rnihost_ClassName(HObject* obj);

int rnihost_ExceptionPending();
const char* rnihost_ExceptionClass();
const char* rnihost_ExceptionMessage();
void rnihost_ClearException();
long rnihost_Violations();
}

inline HObject** rni_Body(HArrayOfObject* a) {
  return reinterpret_cast<HObject**>(a + 1);
}
inline int64_t* rni_Slots(HObject* o) {
  return reinterpret_cast<int64_t*>(o + 1);
}
