// informix7_agent_main.cpp - informix7_agent: the agent program with the Informix driver
// over the Informix 7 runtime facade.
#include "agent/agent_main.h"
#include "drivers/informix/ifx_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  inf_SetBuild(kInformix7Build);
  AgentDriver driver{kInformix7Build.title, &inf_Ops, &inf_InitEngine, &inf_SetSettings,
                     &inf_ExitHook};
  agent_Main(argc, argv, driver);
}
