// ops.cpp - InfoId value helpers, slot names and the record-text rule of DriverOps.
#include "driver/ops.h"

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

// Gives the driver table its small helpers: values in an information buffer, replacement of a
// record's text field, and access to a slot by number. kSlotNames is indexed by slot, so its order
// must stay that of DriverSlot: entry 5 is "DRV_Connect", as DriverSlot::Connect is 5.
// DRV_SlotName and DRV_SlotAt both turn away numbers outside 0 to 37.
constexpr const char* kSlotNames[kDriverSlots] = {
    "DRV_GetInfo",        "DRV_SetOption",
    "DRV_GetErrors",      "DRV_AllocEnv",
    "DRV_FreeEnv",        "DRV_Connect",
    "DRV_Disconnect",     "DRV_Cursor",
    "DRV_FreeCursor",     "DRV_GetCursorName",
    "DRV_SetCursorName",  "DRV_Prepare",
    "DRV_SetParams",      "DRV_Execute",
    "DRV_Reserved",       "DRV_DescribeColumns",
    "DRV_DescribeParams", "DRV_NativeSql",
    "DRV_BindParams",     "DRV_Fetch",
    "DRV_CloseCursor",    "DRV_Commit",
    "DRV_Rollback",       "DRV_GetOpTable",
    "DRV_MoreResults",    "DRV_DDColumnPrivileges",
    "DRV_DDColumns",      "DRV_DDForeignKeys",
    "DRV_DDPrimaryKeys",  "DRV_DDProcedureColumns",
    "DRV_DDProcedures",   "DRV_DDSpecialColumns",
    "DRV_DDStatistics",   "DRV_DDTablePrivileges",
    "DRV_DDTables",       "DRV_DDTypeInfo",
    "DRV_ExtendedFetch",  "DRV_SetPos",
};

}  // namespace

// memcpy puts no demand on the buffer's alignment. A null buffer reads as 0, the same as a stored
// 0.
int32_t INFO_GetInt(const void* buffer) {
  int32_t value = 0;
  if (buffer) std::memcpy(&value, buffer, sizeof value);
  return value;
}

void INFO_PutInt(void* buffer, int32_t value) {
  if (buffer) std::memcpy(buffer, &value, sizeof value);
}

InfoValue INFO_FromBuffer(InfoId id, char* buffer) {
  InfoValue value{};
  switch (INFO_Kind(id)) {
    case INFO_KIND_TEXT:
      value.kind = IV_TEXT;
      value.text = buffer;
      break;
    case INFO_KIND_INT:
      value.kind = IV_INT;
      value.integer = INFO_GetInt(buffer);
      break;
    default:
      break;
  }
  return value;
}

ErrorCode DRV_ReplaceText(char** field, const char* text) {
  if (!field) return ERR_S1009;
  char* copy = nullptr;
  if (text) {
    // The copy is made before the old text is freed, so text may point into *field, and a failed
    // copy leaves the field as it was.
    copy = ut_TryStrDup(text);
    if (!copy) return ERR_S1001;
  }
  ut_Free(*field);
  *field = copy;
  return ERR_SUCCESS;
}

const char* DRV_SlotName(int slot) {
  return (slot >= 0 && slot < kDriverSlots) ? kSlotNames[slot] : "?";
}

void (*DRV_SlotAt(const DriverOps* ops, int slot))() {
  if (!ops || slot < 0 || slot >= kDriverSlots) return nullptr;
  void (*entry)() = nullptr;
  // The slots have different function types, so the pointer's bytes are copied from slot times the
  // pointer size; with 8-byte pointers slot 5 starts at byte 40. This needs a table without
  // padding, which ops.h asserts.
  std::memcpy(&entry, reinterpret_cast<const char*>(ops) + slot * sizeof entry, sizeof entry);
  return entry;
}

}  // namespace vtr
