// options.h - negotiation of statement-option values against what the connection can do
// (prefix OPT_), and the information lookup it uses (scs_DriverGetInfo).
//
// A driver describes each negotiable statement option by an OptionValueMap row: the ODBC
// SQLGetInfo item whose 32-bit answer is the mask of supported values, a substitute list
// (the value after an occurrence of v is tried for v) and (mask bit, value) pairs, both lists
// ended by OPT_END (-999). The table ends with a row whose option is 0.
//
// Invariants: every walk is bounded by the span it reads, so a list without its OPT_END
// still ends; the substitute search only moves forward, so a negotiation always ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/cursor_prefix.h"
#include "driver/engine.h"
#include "driver/sqlstate.h"

namespace vtr {

inline constexpr int32_t OPT_END = -999;

struct OptionValueMap {
  int32_t option;                      // ODBC statement option number; 0 ends the table
  uint16_t infoItem;                   // SQLGetInfo item answering the supported mask
  std::span<const int32_t> fallbacks;  // substitutes, ended by OPT_END
  std::span<const int32_t> pairs;      // bit, value, bit, value, ..., OPT_END
};

// The row of option, or the end row (option 0, no item) when there is none.
const OptionValueMap* OPT_FindMap(std::span<const OptionValueMap> map, int32_t option);
// toBit: the mask bit paired with value; else the value paired with mask bit `value`.
// OPT_END answers OPT_END; a value not in the list 0.
int32_t OPT_MapValue(int32_t value, std::span<const int32_t> pairs, bool toBit);
// The substitute for value, searching from *position (0 when null) and leaving *position
// after the occurrence found; OPT_END when there is none.
int32_t OPT_NextFallback(int32_t value, std::span<const int32_t> fallbacks,
                         size_t* position = nullptr);
// Negotiates *value for option: 0 (supported or not negotiable: no row, or the connection
// does not answer the item), 75 with the substitute written back, 43 when no value in the
// chain is supported. The mask comes from scs_DriverGetInfo with the engine and connection
// of scroll. 21 for a null value.
ErrorCode OPT_Negotiate(const ScrollOptions* scroll, std::span<const OptionValueMap> map,
                        int32_t option, int32_t* value);

// Asks the driver (slot 0 of engine's table) for an ODBC SQLGetInfo item. Items 8, 26, 43,
// 44, 72, 78, 79, 80, 82, 83 as 32-bit integers (value needs length >= 4, else 21;
// *outLength 4). Item 11 as text: copied like ut_StrCopyOut (always NUL-terminated; 19 when
// cut), *outLength the text's full length. Any other item 27; the driver's failure is
// answered; 21 for a null engine or value, 1 when the driver has no slot 0.
ErrorCode scs_DriverGetInfo(const DbEngine* engine, ConnHandle connection, uint16_t item,
                            void* value, uint16_t length, uint16_t* outLength);

}  // namespace vtr
