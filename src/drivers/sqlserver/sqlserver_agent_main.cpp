// sqlserver_agent_main.cpp - sqlserver_agent: the agent program with the SQL Server driver
// over DB-Library.
#include "agent/agent_main.h"
#include "drivers/sqlserver/mss_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel SQL Server Database Agent", &mss_Ops, &mss_InitEngine,
                     &mss_SetSettings};
  agent_Main(argc, argv, driver);
}
