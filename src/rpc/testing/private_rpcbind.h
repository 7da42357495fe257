// private_rpcbind.h - test helper (rpc_RunWithPrivateRpcbind): runs one test of the calling
// test program again inside private mount and network namespaces, with a private rpcbind
// serving 127.0.0.1. rpcinfo asks the portmapper even when it is given a port, so a test
// that probes a program with rpcinfo registers its ports there, away from the machine's own.
//
// The inner run has `marker` set in its environment (the test looks for it to know it is
// inside). It needs root and unshare: else the answer says why it was skipped.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os.h"

namespace vtr {

struct PrivateRpcbindRun {
  std::string skipped;  // why the run could not be made; empty when it was made
  bool passed = false;  // the inner run ended with status 0
  std::string output;   // what the inner run wrote
};

inline PrivateRpcbindRun rpc_RunWithPrivateRpcbind(const std::string& marker,
                                                   const std::string& test,
                                                   const std::string& rpcbind,
                                                   const std::string& rpcinfo,
                                                   const std::string& dir) {
  PrivateRpcbindRun run;
  if (::geteuid() != 0) {
    run.skipped = "needs root for private namespaces";
    return run;
  }
  if (std::system("unshare -m -n true >/dev/null 2>&1") != 0) {
    run.skipped = "no private namespaces";
    return run;
  }
  const std::string self = os_SelfExePath();
  if (self.empty()) {
    run.output = "the test program's own path is unknown";
    return run;
  }
  // rpcbind in the foreground on a private /run; the test runs once rpcinfo reaches it.
  const std::string script =
      "mount -t tmpfs tmpfs /run || exit 1; ip link set lo up || exit 1; "
      "\"$1\" -f -w & RB=$!; i=0; "
      "while [ $i -lt 100 ] && ! \"$2\" -p 127.0.0.1 >/dev/null 2>&1; do sleep 0.1; "
      "i=$((i+1)); done; " +
      marker + "=1 \"$0\" --gtest_filter=" + test + "; rc=$?; kill $RB; wait; exit $rc";
  const std::string file = dir + "/ns.txt";
  const std::string cmd = "timeout 120 unshare -m -n sh -c '" + script + "' '" + self + "' " +
                          rpcbind + " " + rpcinfo + " > '" + file + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  run.passed = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

}  // namespace vtr
