// program.h - the one RPC program of the broker and its agents: its number and versions
// (prefix VTR_, BROKER_, AGENT_).
//
// Program 300272 carries two protocols: version 1 is the broker's (connect, release, log,
// TCP port, control: broker_records.h), version 2 the agent's (the driver calls:
// agent_records.h). Both sides of each, and the tools, take the number from here.
#pragma once
#include <cstdint>

namespace vtr {

inline constexpr uint32_t VTR_PROGRAM = 300272;
inline constexpr uint32_t BROKER_VERSION = 1;  // the broker's protocol
inline constexpr uint32_t AGENT_VERSION = 2;   // the agent's protocol

}  // namespace vtr
