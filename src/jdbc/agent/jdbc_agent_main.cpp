// jdbc_agent_main.cpp - jdbc_agent: the agent that serves the Java-side call interface
// (program 300273) through the call-interface core over the QELM build of the client
// library.
#include "jdbc/agent/jdbc_sv.h"

int main(int argc, char** argv) {
  vtr::jsv_Main(argc, argv);
}
