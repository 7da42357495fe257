// db2_agent_main.cpp - db2_agent: the agent program with the DB2 driver, the ODBC back end
// over the DB2 call-level interface.
#include "agent/agent_main.h"
#include "drivers/db2/db2_api.h"
#include "drivers/odbc/odbc_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{"Vantorel DB2 Database Agent", &odbc_Ops, &db2_InitEngine,
                     &odbc_SetSettings, &odbc_ShutdownHook};
  agent_Main(argc, argv, driver);
}
