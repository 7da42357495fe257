// ora_errors.h - Oracle error numbers and message texts of the face (namespace vtr::sim::ora).
#pragma once
#include <map>
#include <string>

#include "engine/error.h"

namespace vtr::sim::ora {

// CHECK constraints the DDL rewriter adds for a size rule are named ORA_<number>.
inline constexpr const char* kCheckPrefix = "ORA_";

// The Oracle number for an engine error.
int MapError(const Error& e);
// What the engine said of the last unique key a write broke on this thread ("T.A, T.B"):
// MapError keeps it for the face, which names the constraint in ORA-00001's text.
std::string& LastUniqueDetail();
// "ORA-nnnnn: text" without a line end.
std::string MessageText(int number);
// Tests of the code above the face: the whole message of number becomes text (any length,
// also empty); ClearMessageTexts drops every replacement.
void SetMessageText(int number, const std::string& text);
void ClearMessageTexts();

}  // namespace vtr::sim::ora
