// pl_console.h - the meeting client's trace on standard output (prefix pl_): one line per
// call, whole lines from any thread. Outside text has its control bytes escaped (pl_Escape)
// before it is traced; passwords are never traced.
#pragma once
#include <string>
#include <string_view>

namespace vtr::parlando {

void pl_Print(std::string_view line);
// Control bytes (below 0x20, 0x7F) as \xNN.
std::string pl_Escape(std::string_view text);

}  // namespace vtr::parlando
