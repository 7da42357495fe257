// odbc_agent_main.cpp - odbc_agent: the agent program with the ODBC back end over the
// unixODBC driver manager of this machine.
#include "agent/agent_main.h"
#include "drivers/odbc/odbc_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel ODBC Database Agent", &odbc_Ops, &odbc_InitEngine,
                     &odbc_SetSettings, &odbc_ShutdownHook, &odbc_Preload};
  agent_Main(argc, argv, driver);
}
