// ingres_agent_main.cpp - ingres_agent: the agent program with the OpenIngres driver over the
// OpenIngres embedded-SQL runtime.
#include "agent/agent_main.h"
#include "drivers/ingres/ing_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel OpenIngres Database Agent", &ing_Ops, &ing_InitEngine,
                     &ing_SetSettings};
  agent_Main(argc, argv, driver);
}
