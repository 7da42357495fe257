// program_paths.cpp - the paths of program_paths.h for one system-test program: every
// program that links vtr_broker_testing compiles this file itself, with its own VTR_*_EXE
// definitions (empty for a program it does not run); the rest of the harness is built once.
#include "program_paths.h"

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
namespace paths {

extern const char* const kBroker = VTR_BROKER_EXE;
extern const char* const kTestAgent = VTR_TEST_AGENT_EXE;
extern const char* const kFakeAgent = VTR_FAKE_AGENT_EXE;
extern const char* const kOdbcAgent = VTR_ODBC_AGENT_EXE;

}  // namespace paths
}  // namespace bt
}  // namespace vtr
