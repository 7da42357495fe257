// call_dispatch.cpp - the call table's procedure numbers held to the agent program's
// (driver/calls.h cannot see wire/agent_records.h; this folder sees both).
#include "driver/calls.h"
#include "wire/agent_records.h"

namespace vtr::call_check {
#define VTR_CALL CALL_CHECK_PROCEDURE
VTR_CALLS
#undef VTR_CALL
}  // namespace vtr::call_check
