// claims.h - the scalar-function escapes a driver claims in its numeric, string and
// date-time function items, named as an escape clause writes them, for the drivers' tests
// that hold each claim against the driver's name map. The bits are the ODBC 2 values of
// the SQL_FN_NUM_, SQL_FN_STR_ and SQL_FN_TD_ masks (the ODBC headers are not included, as
// some stand-ins' headers declare names of their own), so a claim that sets the wrong bit
// shows as the wrong name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/ops.h"

namespace vtr {

struct DrvTestFunctionBit {
  uint16_t item;  // 49 numeric, 50 string, 52 date-time functions
  uint32_t bit;
  const char* name;
};

inline constexpr DrvTestFunctionBit kDrvTestFunctionBits[] = {
    {49, 0x1, "abs"},
    {49, 0x2, "acos"},
    {49, 0x4, "asin"},
    {49, 0x8, "atan"},
    {49, 0x10, "atan2"},
    {49, 0x20, "ceiling"},
    {49, 0x40, "cos"},
    {49, 0x80, "cot"},
    {49, 0x100, "exp"},
    {49, 0x200, "floor"},
    {49, 0x400, "log"},
    {49, 0x800, "mod"},
    {49, 0x1000, "sign"},
    {49, 0x2000, "sin"},
    {49, 0x4000, "sqrt"},
    {49, 0x8000, "tan"},
    {49, 0x10000, "pi"},
    {49, 0x20000, "rand"},
    {49, 0x40000, "degrees"},
    {49, 0x80000, "log10"},
    {49, 0x100000, "power"},
    {49, 0x200000, "radians"},
    {49, 0x400000, "round"},
    {49, 0x800000, "truncate"},
    {50, 0x1, "concat"},
    {50, 0x2, "insert"},
    {50, 0x4, "left"},
    {50, 0x8, "ltrim"},
    {50, 0x10, "length"},
    {50, 0x20, "locate"},
    {50, 0x40, "lcase"},
    {50, 0x80, "repeat"},
    {50, 0x100, "replace"},
    {50, 0x200, "right"},
    {50, 0x400, "rtrim"},
    {50, 0x800, "substring"},
    {50, 0x1000, "ucase"},
    {50, 0x2000, "ascii"},
    {50, 0x4000, "char"},
    {50, 0x8000, "difference"},
    {50, 0x10000, "locate"},
    {50, 0x20000, "soundex"},
    {50, 0x40000, "space"},
    {52, 0x1, "now"},
    {52, 0x2, "curdate"},
    {52, 0x4, "dayofmonth"},
    {52, 0x8, "dayofweek"},
    {52, 0x10, "dayofyear"},
    {52, 0x20, "month"},
    {52, 0x40, "quarter"},
    {52, 0x80, "week"},
    {52, 0x100, "year"},
    {52, 0x200, "curtime"},
    {52, 0x400, "hour"},
    {52, 0x800, "minute"},
    {52, 0x1000, "second"},
    {52, 0x2000, "timestampadd"},
    {52, 0x4000, "timestampdiff"},
    {52, 0x8000, "dayname"},
    {52, 0x10000, "monthname"},
};

// The names whose bits the driver sets for conn (a name twice when two bits claim it);
// a bit of an item that no name carries is given as "bit 0x... of item N".
inline std::vector<std::string> DrvTestClaimedFunctions(const DriverOps* ops, Handle conn) {
  std::vector<std::string> names;
  for (uint16_t item : {uint16_t{49}, uint16_t{50}, uint16_t{52}}) {
    char b[8] = {};
    uint16_t n = 0;
    if (ops->GetInfo(conn, INFO_OdbcInt(item), b, sizeof b, &n) != ERR_SUCCESS) {
      names.push_back("item " + std::to_string(item) + " unanswered");
      continue;
    }
    uint32_t left = static_cast<uint32_t>(INFO_GetInt(b));
    for (const DrvTestFunctionBit& f : kDrvTestFunctionBits) {
      if (f.item != item || (left & f.bit) == 0) continue;
      names.push_back(f.name);
      left &= ~f.bit;
    }
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
      if ((left & bit) != 0)
        names.push_back("bit " + std::to_string(bit) + " of item " + std::to_string(item));
  }
  return names;
}

}  // namespace vtr
