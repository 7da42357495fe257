// ifx_errors.h - error numbers and message templates of the runtime face
// (namespace vtr::sim::ifx).
//
// Every template holds exactly one "%s" (where the caller puts sqlerrm) and no other "%", and
// ends with ".\n", as the message file of the product does; a test checks the whole table.
#pragma once
#include <span>
#include <string>

#include "engine/error.h"
#include "engine/messages.h"

namespace vtr::sim::ifx {

// CHECK constraints the DDL rewriter adds for a rule of the product are named IFX_<number>
// (the number without its sign).
inline constexpr const char* kCheckPrefix = "IFX_";

// The error number for an engine error (negative); detail receives the error parameter.
int MapError(const Error& e, std::string& parameter);
// The template of number, or false when the table has none.
bool MessageTemplate(int number, std::string& out);
std::span<const MessageEntry> MessageEntries();

}  // namespace vtr::sim::ifx
