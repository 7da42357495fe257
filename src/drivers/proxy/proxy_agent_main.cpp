// proxy_agent_main.cpp - proxy_agent: the agent program whose driver is the client
// library's remote driver, so that a broker can hand a client on to the broker of another
// machine and the agent that broker starts there.
#include "agent/agent_main.h"
#include "drivers/proxy/proxy_driver.h"

int main(int argc, char** argv) {
  using namespace vtr;
  AgentDriver driver{kProxyTitle, &proxy_Ops, &proxy_InitEngine};
  agent_Main(argc, argv, driver);
}
