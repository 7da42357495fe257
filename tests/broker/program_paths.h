// program_paths.h - where the programs a system-test program runs were built. Each program
// that links vtr_broker_testing defines these itself, by compiling program_paths.cpp with
// its own VTR_*_EXE definitions (empty for a program it does not run); ProgramPath
// (broker_harness.h) answers them. No other header here: the file each program compiles
// stays trivial.
#pragma once

namespace vtr {
namespace bt {
namespace paths {

extern const char* const kBroker;     // vtrbroker
extern const char* const kTestAgent;  // test_agent
extern const char* const kFakeAgent;  // broker_fake_agent
extern const char* const kOdbcAgent;  // odbc_agent

}  // namespace paths
}  // namespace bt
}  // namespace vtr
