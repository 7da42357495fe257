// options.cpp - statement-option negotiation and scs_DriverGetInfo (see options.h).
#include "driver/options.h"

#include <cstring>

#include "driver/ops.h"
#include "driver/rowset.h"

namespace vtr {
namespace {

constexpr OptionValueMap kEndRow{0, 0, {}, {}};

bool IsIntegerItem(uint16_t item) {
  switch (item) {
    case 8:
    case 26:
    case 43:
    case 44:
    case 72:
    case 78:
    case 79:
    case 80:
    case 82:
    case 83:
      return true;
    default:
      return false;
  }
}

constexpr uint16_t kRowUpdatesItem = 11;

}  // namespace

const OptionValueMap* OPT_FindMap(std::span<const OptionValueMap> map, int32_t option) {
  for (const OptionValueMap& row : map) {
    if (row.option == 0) return &row;
    if (row.option == option) return &row;
  }
  return &kEndRow;
}

int32_t OPT_MapValue(int32_t value, std::span<const int32_t> pairs, bool toBit) {
  if (value == OPT_END) return OPT_END;
  for (size_t i = 0; i + 1 < pairs.size() && pairs[i] != OPT_END; i += 2) {
    int32_t bit = pairs[i], paired = pairs[i + 1];
    if (paired == OPT_END) break;
    if (toBit && paired == value) return bit;
    if (!toBit && bit == value) return paired;
  }
  return 0;
}

int32_t OPT_NextFallback(int32_t value, std::span<const int32_t> fallbacks, size_t* position) {
  size_t start = position != nullptr ? *position : 0;
  for (size_t i = start; i < fallbacks.size() && fallbacks[i] != OPT_END; ++i) {
    if (fallbacks[i] != value) continue;
    if (position != nullptr) *position = i + 1;
    return i + 1 < fallbacks.size() ? fallbacks[i + 1] : OPT_END;
  }
  if (position != nullptr) *position = fallbacks.size();
  return OPT_END;
}

ErrorCode OPT_Negotiate(const ScrollOptions* scroll, std::span<const OptionValueMap> map,
                        int32_t option, int32_t* value) {
  if (value == nullptr) return ERR_S1009;
  const OptionValueMap* row = OPT_FindMap(map, option);
  if (row->option == 0 || row->infoItem == 0 || row->fallbacks.empty() || row->pairs.empty())
    return ERR_SUCCESS;
  if (scroll == nullptr) return ERR_SUCCESS;
  int32_t mask = 0;
  uint16_t outLength = 0;
  if (scs_DriverGetInfo(scroll->engine, scroll->connection, row->infoItem, &mask, sizeof mask,
                        &outLength) != ERR_SUCCESS)
    return ERR_SUCCESS;  // the connection cannot tell: the value is taken as it is

  const int32_t requested = *value;
  int32_t v = requested;
  size_t position = 0;
  bool supported = false;
  // Each step moves the substitute search forward, so the loop ends within the list.
  for (size_t guard = 0; guard <= row->fallbacks.size(); ++guard) {
    int32_t bit = OPT_MapValue(v, row->pairs, true);
    if (bit != 0 && (static_cast<uint32_t>(mask) & static_cast<uint32_t>(bit)) != 0) {
      supported = true;
      break;
    }
    v = OPT_NextFallback(v, row->fallbacks, &position);
    if (v == OPT_END) break;
  }
  if (!supported) return ERR_S1C00;
  if (v != requested) {
    *value = v;
    return ERR_01S02;
  }
  return ERR_SUCCESS;
}

ErrorCode scs_DriverGetInfo(const DbEngine* engine, ConnHandle connection, uint16_t item,
                            void* value, uint16_t length, uint16_t* outLength) {
  if (engine == nullptr || engine->ops == nullptr || value == nullptr) return ERR_S1009;
  if (engine->ops->GetInfo == nullptr) return ERR_IM001;
  char buffer[kInfoBufferSize] = {};
  uint16_t got = 0;
  if (IsIntegerItem(item)) {
    ErrorCode rc =
        engine->ops->GetInfo(connection, INFO_OdbcInt(item), buffer, kInfoBufferSize, &got);
    if (rc != ERR_SUCCESS) return rc;
    if (length < 4) return ERR_S1009;
    INFO_PutInt(value, INFO_GetInt(buffer));
    if (outLength != nullptr) *outLength = 4;
    return ERR_SUCCESS;
  }
  if (item == kRowUpdatesItem) {
    ErrorCode rc =
        engine->ops->GetInfo(connection, INFO_OdbcText(item), buffer, kInfoBufferSize, &got);
    if (rc != ERR_SUCCESS) return rc;
    buffer[kInfoBufferSize - 1] = '\0';
    size_t full = std::strlen(buffer);
    uint16_t copied = 0;
    int cut = ut_StrCopyOut(buffer, static_cast<char*>(value), length, &copied);
    if (outLength != nullptr) *outLength = static_cast<uint16_t>(full);
    return cut == 0 ? ERR_SUCCESS : ERR_S1004;
  }
  return ERR_S1092;
}

}  // namespace vtr
