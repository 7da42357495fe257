// oracle_agent_main.cpp - oracle_agent: the agent program with the Oracle driver over the
// Oracle call interface.
#include "agent/agent_main.h"
#include "drivers/oracle/ora_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel Oracle Database Agent", &ora_Ops, &ora_InitEngine,
                     &ora_SetSettings};
  agent_Main(argc, argv, driver);
}
