// jni_adapter.h - the VM seam over the JDK native interface (JniAdapter): JNI calls on the
// JNIEnv of the running native. Classes are kept as global references with their field and
// constructor IDs (a local reference dies with the native that made it); a missing class
// is looked up again at its next use. Texts are made with NewString/GetStringRegion on
// Latin-1 widened to UTF-16, never with the modified-UTF-8 calls, which are undefined for
// bytes that are not UTF-8.
#pragma once
#include <jni.h>

#include "jvm/vm.h"

namespace vtr::jvm {

class JniAdapter final : public VmAdapter {
 public:
  explicit JniAdapter(JNIEnv* env) : env_(env) {}

  bool Pending() override;
  void Signal(const char* className, const char* message) override;
  const char* TextCopyFailure() const override { return ":HStringToString()"; }
  int32_t StringLength(VmObj s) override;
  bool StringChars(VmObj s, uint16_t* out, int32_t n) override;
  VmObj NewString(const char* bytes, size_t n) override;
  bool HaveClass(VmClass c) override;
  VmObj NewObject(VmClass c) override;
  VmObj NewArray(VmClass element, int32_t n) override;
  int32_t ArrayLength(VmObj array) override;
  VmObj GetElement(VmObj array, int32_t i) override;
  bool SetElement(VmObj array, int32_t i, VmObj value) override;
  VmObj GetObjectField(VmObj obj, VmField f) override;
  int32_t GetIntField(VmObj obj, VmField f) override;
  void SetObjectField(VmObj obj, VmField f, VmObj value) override;
  void SetIntField(VmObj obj, VmField f, int32_t value) override;
  bool PushFrame(int32_t capacity) override;
  void PopFrame() override;
  void DropLocal(VmObj obj) override;

 private:
  JNIEnv* env_;
};

}  // namespace vtr::jvm
