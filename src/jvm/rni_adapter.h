// rni_adapter.h - the VM seam over the raw native interface of the older Java VM
// (RniAdapter), as the host stand-in sim/msjvm offers it: the seven VM functions, and the
// objects' fields and array elements read and written in place through the host's object
// model. Exceptions: the host functions answer null without raising, so the adapter knows
// an exception is pending exactly when it signalled one. Local frames need nothing here
// (the host keeps every object until it is reset).
#pragma once
#include "jvm/vm.h"

namespace vtr::jvm {

class RniAdapter final : public VmAdapter {
 public:
  RniAdapter() = default;

  bool Pending() override { return signalled_; }
  void Signal(const char* className, const char* message) override;
  const char* TextCopyFailure() const override { return ":makeCString()"; }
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
  bool PushFrame(int32_t) override { return true; }
  void PopFrame() override {}
  void DropLocal(VmObj) override {}

 private:
  bool signalled_ = false;
};

}  // namespace vtr::jvm
