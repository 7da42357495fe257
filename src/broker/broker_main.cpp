// broker_main.cpp - vtrbroker: the request broker's entry point.
//
// A process with the service marker runs as the service; `foreground` without a `service`
// action runs the broker in this process (tests, systemd); anything else acts on the
// service and ends (status 1 when the action failed).
#include <cstdio>
#include <string>

#include "broker/broker_program.h"
#include "broker/transports.h"
#include "platform/os.h"
#include "platform/service_control.h"
#include "platform/signal_thread.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/log.h"
#include "util/options.h"

int main(int argc, char** argv) {
  using namespace vtr;
  sig_BlockSignals();  // before any thread: every thread inherits the mask
  ut_SetProgramExit(&BrokerProgramExit);
  opt_SetUsageExit(&BrokerUsageExit);
  os_RaiseFileLimit();
  const BrokerOptions& options = broker_Program().options;

  if (!svcm_ServiceOfProcess().empty()) return StartDispatcher(argc, argv);

  int pargc = argc;
  char** pargv = argv;
  opt_ParseArgs(&BrokerProgramDesc(), &pargc, &pargv);
  if (options.foreground && options.action == ACTION_NONE) {
    broker_Program().interactive = true;
    BrokerRun(argc, argv);
  }
  ut_DetectOwnConsole();
  if (options.version) std::fputs(BrokerBanner().c_str(), stderr);
  // The console reports what the action did (INFO) at any lower log level too.
  logmsg_AddFile(stderr, options.loglevel > LOG_INFO ? options.loglevel : LOG_INFO, 0xFFFFFFFFu,
                 LOGF_PROGRAM);
  const int32_t action = options.action == ACTION_NONE ? ACTION_START : options.action;
  int rc = OpenServiceManager(action, argv[0]);
  if (rc == 0 && action == ACTION_START)
    LOGMSG(LOG_INFO, "The %s service is now running", kServiceDisplayName);
  ut_PressReturnToExit();
  if (pargv != argv) ut_FreeArgv(pargv);
  std::fflush(nullptr);
  return rc == 0 ? 0 : 1;
}
