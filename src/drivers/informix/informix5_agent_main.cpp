// informix5_agent_main.cpp - informix5_agent: the agent program with the Informix driver
// over the Informix 5 runtime facade.
#include "agent/agent_main.h"
#include "drivers/informix/ifx_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  inf_SetBuild(kInformix5Build);
  AgentDriver driver{kInformix5Build.title, &inf_Ops, &inf_InitEngine, &inf_SetSettings,
                     &inf_ExitHook};
  agent_Main(argc, argv, driver);
}
