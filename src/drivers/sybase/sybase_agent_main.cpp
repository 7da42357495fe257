// sybase_agent_main.cpp - sybase_agent: the agent program with the Sybase driver over
// Client-Library and CS-Library.
#include "agent/agent_main.h"
#include "drivers/sybase/sybc_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel Sybase 10 Database Agent CT-Lib", &sybc_Ops, &sybc_InitEngine,
                     &sybc_SetSettings};
  agent_Main(argc, argv, driver);
}
