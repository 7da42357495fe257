// vm.h - the virtual-machine seam of the native bridges (prefix JVM_, class VmAdapter): what
// the natives of the Java call interface need from a Java virtual machine, whichever native
// interface it offers. The natives (natives.h) are written once over this seam; one adapter
// serves the JDK native interface (jni_adapter.cpp), one the raw native interface of the
// older virtual machine (rni_adapter.cpp).
//
// Contract of every adapter:
// - references are opaque pointers (VmObj), valid for the running native call;
// - a call that fails leaves a Java exception pending (Pending() turns true) or, where said,
//   answers null without one; once Pending() is true the natives make no other VM call than
//   Pending(), PopFrame() and DropLocal(), and return their failure value;
// - texts move as Latin-1: Java characters U+0001 to U+00FF are the bytes 0x01 to 0xFF;
// - the two classes the natives use (vantorel/jdbc/Parameter, vantorel/jdbc/ColDesc) are
//   looked up by name at first use and kept for the life of the library, with their fields.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr::jvm {

using VmObj = void*;

// The classes the natives use.
enum class VmClass { String, Parameter, ColDesc };

// The fields of those classes, in declaration order within each class.
enum class VmField : int {
  // vantorel/jdbc/Parameter
  ParamValue, ParamSqlType, ParamScale, ParamIsOutput,
  // vantorel/jdbc/ColDesc: six Strings, then thirteen ints
  ColLabel, ColCatalogName, ColSchemaName, ColTableName, ColColumnName, ColTypeName,
  ColSqlType, ColPrecision, ColScale, ColDisplaySize, ColReserved1, ColReserved2,
  ColNullable, ColUpdatable, ColAutoIncrement, ColCaseSensitive, ColSearchable, ColCurrency,
  ColSigned,
};
inline constexpr int kParameterFields = 4;
inline constexpr int kColDescFields = 19;
inline constexpr int FieldIndex(VmField f) {
  int i = static_cast<int>(f);
  return i < kParameterFields ? i : i - kParameterFields;
}

class VmAdapter {
 public:
  virtual ~VmAdapter() = default;

  // Exceptions.
  virtual bool Pending() = 0;
  virtual void Signal(const char* className, const char* message) = 0;
  // The message of the OutOfMemoryError raised when a String argument cannot be copied.
  virtual const char* TextCopyFailure() const = 0;

  // Strings. StringChars fills n UTF-16 units; false with an exception pending on failure.
  virtual int32_t StringLength(VmObj s) = 0;
  virtual bool StringChars(VmObj s, uint16_t* out, int32_t n) = 0;
  // A String of n Latin-1 bytes; null on failure (an exception may be pending).
  virtual VmObj NewString(const char* bytes, size_t n) = 0;

  // Classes: true when the class (and its fields and constructor) is there. A class that is
  // missing answers false with no exception pending; it is looked up again next time.
  virtual bool HaveClass(VmClass c) = 0;

  // Objects and arrays; null on failure (an exception may be pending).
  virtual VmObj NewObject(VmClass c) = 0;  // through the constructor without arguments
  virtual VmObj NewArray(VmClass element, int32_t n) = 0;
  virtual int32_t ArrayLength(VmObj array) = 0;
  virtual VmObj GetElement(VmObj array, int32_t i) = 0;
  virtual bool SetElement(VmObj array, int32_t i, VmObj value) = 0;

  // Fields of the two classes.
  virtual VmObj GetObjectField(VmObj obj, VmField f) = 0;
  virtual int32_t GetIntField(VmObj obj, VmField f) = 0;
  virtual void SetObjectField(VmObj obj, VmField f, VmObj value) = 0;
  virtual void SetIntField(VmObj obj, VmField f, int32_t value) = 0;

  // Room for local references made per array element; DropLocal releases one early.
  virtual bool PushFrame(int32_t capacity) = 0;
  virtual void PopFrame() = 0;
  virtual void DropLocal(VmObj obj) = 0;
};

}  // namespace vtr::jvm
