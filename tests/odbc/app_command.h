// app_command.h - running a real ODBC application (isql, python3, a test program) from a
// system test: bounded in time, standard input from a file, output and status captured. In
// the sanitizer build the application runs with the sanitizer runtime preloaded (an
// instrumented driver can only be loaded into a process whose first library is that
// runtime), leak checking on, and the suppressions of lsan_applications.supp for what the
// applications themselves keep at exit; a sanitizer report ends it with kSanitizerExit.
//
// The including test defines VTR_SANITIZED, VTR_ASAN_RUNTIME and VTR_LSAN_SUPPRESSIONS.
// Also here: the checks of a scenario's output, and the driver's files a test writes in its
// folder before the applications run.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "broker_harness.h"
#include "util/env.h"

namespace vtr::apptest {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPerl = "/usr/bin/perl";
constexpr int kCommandSeconds = 60;
constexpr int kSanitizerExit = 86;  // the status of an application the sanitizers stopped

struct Outcome {
  int status = -1;
  std::string output;
};

// What an application command starts with. The interpreters have no frame pointers, so a
// leak's stack ends in them wherever the leak is: leaks are looked for in isql and the test
// programs, whose stacks name the driver's frames, and not in python or perl. Allocations are
// recorded with the full unwinder: the toolkit's libraries have no frame pointers either,
// and the fast one ends a stack in them (a leak "from libQt6Core" with no frame of ours),
// where it can be told neither as theirs (the suppressions) nor as ours.
inline std::string ApplicationEnv(const std::string& command) {
  if (!VTR_SANITIZED) return "";
  bool leaks = command.rfind(kPython, 0) != 0 && command.rfind(kPerl, 0) != 0;
  return std::string("env LD_PRELOAD=") + VTR_ASAN_RUNTIME +
         " ASAN_OPTIONS=detect_leaks=" + (leaks ? "1" : "0") +
         ":fast_unwind_on_malloc=0:exitcode=" + std::to_string(kSanitizerExit) +
         " LSAN_OPTIONS=exitcode=" + std::to_string(kSanitizerExit) +
         ":suppressions=" VTR_LSAN_SUPPRESSIONS ":print_suppressions=0" +
         " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" +
         std::to_string(kSanitizerExit) + " ";
}

// Runs command in dir with input on standard input (dir/in.txt, output in dir/out.txt),
// ended after `seconds` if it hangs.
inline Outcome RunApplication(const std::string& dir, const std::string& command,
                              const std::string& input, int seconds = kCommandSeconds) {
  bt::WriteFile(dir + "/in.txt", input);
  std::string line = "timeout " + std::to_string(seconds) + " " +
                     ApplicationEnv(command) + command + " < " + dir + "/in.txt > " + dir +
                     "/out.txt 2>&1";
  Outcome o;
  int rc = std::system(line.c_str());
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  o.output = bt::ReadFile(dir + "/out.txt");
  return o;
}

// The checks of a test program's scenario: it ended with status 0 and printed its closing
// "done" line and each of `lines` as a whole line. logs() (read only when a check fails)
// follows the output in the failure's message.
inline void ExpectScenarioLines(const Outcome& o, std::initializer_list<const char*> lines,
                                const std::function<std::string()>& logs) {
  EXPECT_EQ(o.status, 0) << o.output << logs();
  EXPECT_NE(o.output.find("done\n"), std::string::npos) << o.output;
  for (const char* line : lines)
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << "missing: " << line << "\n" << o.output << logs();
}

// odbcinst.ini and odbc.ini in dir, with ODBCSYSINI, ODBCINI and HOME pointed there. The
// broker's agents inherit the variables: this comes before the broker starts.
inline void WriteOdbcFiles(const std::string& dir, const std::string& inst,
                           const std::string& ini) {
  bt::WriteFile(dir + "/odbcinst.ini", inst);
  bt::WriteFile(dir + "/odbc.ini", ini);
  ut_SetEnv("ODBCSYSINI", dir.c_str());
  ut_SetEnv("ODBCINI", (dir + "/odbc.ini").c_str());
  ut_SetEnv("HOME", dir.c_str());
}

// The driver's settings file in dir for the broker on udpPort (BrokerTimeout 10, the trace
// in dir/trace.log, then the extra lines), with VANTORELINI pointed at it.
inline void WriteDriverSettings(const std::string& dir, uint16_t udpPort,
                                const std::string& extra = "") {
  bt::WriteFile(dir + "/vantorel.ini",
                "[Protocol TCP]\nBrokerPort = " + std::to_string(udpPort) +
                    "\n[Communications]\nBrokerTimeout = 10\n[ODBC]\nDebugFile = " + dir +
                    "/trace.log\n" + extra);
  ut_SetEnv("VANTORELINI", (dir + "/vantorel.ini").c_str());
}

// True when python3 and its pyodbc module are there.
inline bool HavePyodbc() {
  return access(kPython, X_OK) == 0 &&
         std::system((std::string(kPython) + " -c 'import pyodbc' 2>/dev/null").c_str()) == 0;
}

}  // namespace vtr::apptest
