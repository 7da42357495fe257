// jvm_bridge_test.cpp - runs the Java test runner of the bridges (vantorel.jdbc.BridgeTest)
// on the real JVM under -Xcheck:jni: vtrjodbc on a SQLite data source of the test's own
// odbc.ini, vtrjqelm through the real vtrbroker (whose only rule admits the client kind
// "qelm") to odbc_agent on the same database, with a qelm.ini of the test's own, both
// loaded in one JVM; output parameters over vtrjodbc on the private PostgreSQL server; then
// the test-only bridges for allocation faults and missing classes.
// The runner's output is shown; it must end with "N passed, 0 failed" and exit 0.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"

extern char** environ;

namespace vtr {
namespace {

// Runs argv with its output into the returned text; *status is the exit status.
std::string RunProgram(const std::vector<std::string>& argv, int* status) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  } else {
    *status = -1;
    out = "spawn failed";
  }
  ::close(pipefd[0]);
  return out;
}

TEST(JavaBridges, BridgeTestOverBothBridgesInOneJvm) {
  std::string reason;
  if (!odbcini_ProcessConfig(true, &reason)) GTEST_SKIP() << "not run: " << reason;
  bt::Rulebook book;
  book.mappings = "sqlite:*:*:qelm = accept SQLite Agent\n";
  book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") +
                  "\nEnvironment = odbc\n\n[Environment odbc]\nODBCSYSINI = " +
                  std::getenv("ODBCSYSINI") + "\nODBCINI = " + std::getenv("ODBCINI") + "\n";
  bt::Broker broker;
  ASSERT_TRUE(broker.Start(book, 30)) << broker.Output() << broker.Log();
  std::string ini = broker.Dir() + "/qelm.ini";
  bt::WriteFile(ini, "[Default]\nHost = 127.0.0.1\nServerType = sqlite\nDatabase = default\n"
                     "[Protocol TCP]\nBrokerPort = " + std::to_string(broker.UdpPort()) +
                     "\n[lite]\nHost = 127.0.0.1\nServerType = sqlite\nDatabase = default\n");
  setenv("QELMINI", ini.c_str(), 1);
  std::string asan = VTR_ASAN_RUNTIME_FOR_JAVA;
  if (!asan.empty()) {
    // The JVM's own signals (implicit null checks) and memory are its business.
    setenv("LD_PRELOAD", asan.c_str(), 1);
    setenv("ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0", 1);
  }
  int status = -1;
  std::string out = RunProgram({VTR_JAVA_EXE, "-Xcheck:jni", "-Xss2m",
                         std::string("-Djava.library.path=") + VTR_JVM_LIBDIR,
                         "-cp", VTR_CAPI_JAR,
                         std::string("-Dvantorel.test.jar=") + VTR_CAPI_JAR,
                         std::string("-Dvantorel.test.barejar=") + VTR_CAPI_BARE_JAR,
                         "-Dvantorel.test.odbc=DSN=default",
                         "-Dvantorel.test.qelm=DSN=lite;UID=;PWD=",
                         "-Dvantorel.test.faults=DSN=default",
                         std::string("-Dvantorel.test.pg=DSN=pg;UID=postgres;PWD=") + kPgFixturePassword,
                         "vantorel.jdbc.BridgeTest"},
                        &status);
  if (!asan.empty()) {
    unsetenv("LD_PRELOAD");
    unsetenv("ASAN_OPTIONS");
  }
  unsetenv("QELMINI");
  std::cout << out;
  EXPECT_EQ(status, 0) << broker.Log();
  EXPECT_NE(out.find(" passed, 0 failed\n"), std::string::npos);
  // The QELM bridge reached the database through the broker.
  EXPECT_NE(broker.Log().find("opsys=qelm"), std::string::npos) << broker.Log();
  // -Xcheck:jni found nothing to warn about.
  EXPECT_EQ(out.find("WARNING in native method"), std::string::npos);
}

}  // namespace
}  // namespace vtr
