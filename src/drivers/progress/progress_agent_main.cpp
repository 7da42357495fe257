// progress_agent_main.cpp - progress_agent: the agent program with the Progress driver over the
// Progress embedded-SQL runtime.
#include "agent/agent_main.h"
#include "drivers/progress/pro_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel Progress Database Agent", &pro_Ops, &pro_InitEngine,
                     &pro_SetSettings};
  agent_Main(argc, argv, driver);
}
