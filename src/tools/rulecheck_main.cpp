// rulecheck_main.cpp - rulecheck: checks a rulebook before the broker uses it and reports
// every finding on standard output. The rulebook is the one named on the command line, else
// the one the broker finds by default ("vtrbroker.ini" beside the program).
//
// A rulebook with nothing to report gets one line that says what was checked.
//
// Exit status: 0 after the checks, whatever they found; 1 when the rulebook cannot be found
// or opened.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "broker/openconf.h"
#include "tools/rulecheck.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/log.h"
#include "util/options.h"
#include "util/version.h"

namespace {

using namespace vtr;

const OptionDef kNoOptions[] = {{nullptr, 0, 0, nullptr, nullptr}};

const ProgramDesc& CheckProgramDesc() {
  static const std::string banner = std::string("Vantorel Rulebook Checker\nversion ") +
                                    ut_Version() + "\nbuilt " + ut_BuildDate() + "\n";
  static const ProgramDesc desc{banner.c_str(), "[configfile]", PD_RESPONSEFILE, kNoOptions};
  return desc;
}

void CheckProgramExit(int status) {
  CloseConfigFile();
  ut_PressReturnToExit();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  ut_SetProgramExit(&CheckProgramExit);
  // The library's messages go to standard output: the opening's errors, then up to CRIT.
  LogSink* sink = logmsg_AddFile(stdout, LOG_ERROR, 0xFFFFFFFFu, 0);
  int pargc = argc;
  char** pargv = argv;
  opt_ParseArgs(&CheckProgramDesc(), &pargc, &pargv);
  const char* path = g_optind < pargc ? pargv[g_optind] : nullptr;
  const std::string rulebook = OpenConfigFile(pargv[0], path);
  if (sink) logmsg_SetLevels(sink->masks, LOG_CRIT, 0xFFFFFFFFu);
  RcCounts counts;
  if (rc_CheckRulebook(ConfigReader(), stdout, sink, &counts) == 0)
    std::printf("%s: %zu mapping rule%s and %zu agent section%s checked, nothing found\n",
                rulebook.c_str(), counts.rules, counts.rules == 1 ? "" : "s",
                counts.sections, counts.sections == 1 ? "" : "s");
  if (pargv != argv) ut_FreeArgv(pargv);
  ProgramExit(0);
}
