// ora_errors.h - Oracle error numbers and message texts of the face (namespace vtr::sim::ora).
#pragma once
#include <string>

#include "engine/error.h"

namespace vtr::sim::ora {

// The Oracle number for an engine error.
int MapError(const Error& e);
// "ORA-nnnnn: text" without a line end.
std::string MessageText(int number);

}  // namespace vtr::sim::ora
