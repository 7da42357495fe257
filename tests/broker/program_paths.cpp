// program_paths.cpp - ProgramPath for one system-test program: where the programs it runs
// were built. Every program that links vtr_broker_testing compiles this file itself, with
// its own VTR_*_EXE definitions (empty for a program it does not run); the rest of the
// harness is built once.
#include "broker_harness.h"

#ifndef VTR_BROKER_EXE
#define VTR_BROKER_EXE ""
#endif
#ifndef VTR_TEST_AGENT_EXE
#define VTR_TEST_AGENT_EXE ""
#endif
#ifndef VTR_FAKE_AGENT_EXE
#define VTR_FAKE_AGENT_EXE ""
#endif
#ifndef VTR_ODBC_AGENT_EXE
#define VTR_ODBC_AGENT_EXE ""
#endif

namespace vtr {
namespace bt {

std::string ProgramPath(const char* which) {
  std::string w = which;
  if (w == "vtrbroker") return VTR_BROKER_EXE;
  if (w == "test_agent") return VTR_TEST_AGENT_EXE;
  if (w == "fake_agent") return VTR_FAKE_AGENT_EXE;
  if (w == "odbc_agent") return VTR_ODBC_AGENT_EXE;
  return "";
}

}  // namespace bt
}  // namespace vtr
