// jvm_bridge_test.cpp - runs the Java test runner of the bridges (vantorel.jdbc.BridgeTest)
// on the real JVM under -Xcheck:jni: vtrjodbc on a SQLite data source of the test's own
// odbc.ini, vtrjqelm through the real vtrbroker (whose only rule admits the client kind
// "qelm") to odbc_agent on the same database, with a qelm.ini of the test's own, both
// loaded in one JVM; output parameters over vtrjodbc on the private PostgreSQL server; then
// the test-only bridges for allocation faults and missing classes.
// vtrmsjqelm, the raw-interface build, runs the same road over the host stand-in.
// The runner's output is shown; it must end with "N passed, 0 failed" and exit 0.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "msjvm/rnihost.h"

extern char** environ;

namespace vtr {
namespace {

// The longest a run of the runner may take: its own waits are bounded below this.
constexpr int kRunnerSeconds = 420;

// Runs argv with its output into the returned text; *status is the exit status. A program
// still running after `seconds` is killed, and the text says so.
std::string RunProgram(const std::vector<std::string>& argv, int* status,
                       int seconds = kRunnerSeconds) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {pipefd[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        ::kill(pid, SIGKILL);
        out += "\n(killed: still running after " + std::to_string(seconds) + " s)\n";
        break;
      }
      const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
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

// RunProgram for the bridge runner's JVM. In the sanitizer build the JVM gets the sanitizer
// runtime preloaded for the bridges it loads, with the JVM's own signals (implicit null
// checks) and memory left its business; the test's environment is as it was afterwards.
std::string RunJava(const std::vector<std::string>& argv, int* status) {
  const std::string asan = VTR_ASAN_RUNTIME_FOR_JAVA;
  if (asan.empty()) return RunProgram(argv, status);
  const char* oldOptions = std::getenv("ASAN_OPTIONS");
  const std::string savedOptions = oldOptions ? oldOptions : "";
  setenv("LD_PRELOAD", asan.c_str(), 1);
  setenv("ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0", 1);
  std::string out = RunProgram(argv, status);
  unsetenv("LD_PRELOAD");
  if (oldOptions) {
    setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  return out;
}

// The broker with odbc_agent on the SQLite data source, and the qelm.ini that names it
// "lite" (QELMINI).
class JavaBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!odbcini_ProcessConfig(true, &reason)) GTEST_SKIP() << "not run: " << reason;
    bt::Rulebook book;
    book.mappings = "sqlite:*:*:qelm = accept SQLite Agent\n" + moreMappings_;
    book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") +
                    "\nEnvironment = odbc\n\n[Environment odbc]\nODBCSYSINI = " +
                    std::getenv("ODBCSYSINI") + "\nODBCINI = " + std::getenv("ODBCINI") + "\n";
    ASSERT_TRUE(broker_.Start(book, 30)) << broker_.Output() << broker_.Log();
    std::string ini = broker_.Dir() + "/qelm.ini";
    bt::WriteFile(ini, "[Default]\nHost = 127.0.0.1\nServerType = sqlite\nDatabase = default\n"
                       "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                       "\n[lite]\nHost = 127.0.0.1\nServerType = sqlite\nDatabase = default\n");
    setenv("QELMINI", ini.c_str(), 1);
  }
  void TearDown() override { unsetenv("QELMINI"); }
  bt::Broker broker_;
  std::string moreMappings_;  // more [Mapping Rules] lines
};

TEST_F(JavaBridges, BridgeTestOverBothBridgesInOneJvm) {
  bt::Broker& broker = broker_;
  int status = -1;
  std::string out = RunJava({VTR_JAVA_EXE, "-Xcheck:jni", "-Xss2m",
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
  std::cout << out;
  EXPECT_EQ(status, 0) << broker.Log();
  EXPECT_NE(out.find(" passed, 0 failed\n"), std::string::npos);
  // The QELM bridge reached the database through the broker.
  EXPECT_NE(broker.Log().find("opsys=qelm"), std::string::npos) << broker.Log();
  // -Xcheck:jni found nothing to warn about.
  EXPECT_EQ(out.find("WARNING in native method"), std::string::npos);
}

// The runner as the README runs it, over a data source of this system's own ODBC driver: the
// JDK bridge through the driver manager to libvtrodbc.so, the broker and odbc_agent on the
// SQLite data source. The cases whose answer is the driver's own are held to the client
// library's answers (it says which driver answers in its lines); all pass within the bound.
class JavaBridgeOverTheTiers : public JavaBridges {
 protected:
  void SetUp() override {
    // The driver's connects come as the application's own client kind.
    moreMappings_ = "sqlite = accept SQLite Agent\n";
    JavaBridges::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string ini = std::getenv("ODBCINI");
    if (bt::ReadFile(ini).find("[vantorel]") == std::string::npos) {
      std::ofstream(ini, std::ios::app) << "\n[vantorel]\nDriver = " VTR_ODBC_SO
                                           "\nServerType = sqlite\nHost = 127.0.0.1\n"
                                           "Database = default\n";
    }
    settings_ = broker_.Dir() + "/vantorel.ini";
    bt::WriteFile(settings_, "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                                 "\n[Communications]\nBrokerTimeout = 10\n");
    setenv("VANTORELINI", settings_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VANTORELINI");
    JavaBridges::TearDown();
  }
  std::string settings_;
};

TEST_F(JavaBridgeOverTheTiers, BridgeTestOverAVantorelDataSource) {
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  const std::string out =
      RunJava({VTR_JAVA_EXE, "-Xss2m", std::string("-Djava.library.path=") + VTR_JVM_LIBDIR,
                  "-cp", VTR_CAPI_JAR, std::string("-Dvantorel.test.jar=") + VTR_CAPI_JAR,
                  "-Dvantorel.test.odbc=DSN=vantorel;UID=;PWD=", "vantorel.jdbc.BridgeTest"},
                 &status);
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << out;
  EXPECT_EQ(status, 0) << broker_.Log();
  EXPECT_NE(out.find(" passed, 0 failed\n"), std::string::npos);
  EXPECT_EQ(out.find("FAILED"), std::string::npos);
  // Every case names what it got: no empty reason.
  EXPECT_EQ(out.find("(got )"), std::string::npos);
  // The client library answered (its own cases ran, not the SQLite driver's).
  EXPECT_EQ(out.find("NOT CHECKED"), std::string::npos) << out;
  // The run went through the broker.
  EXPECT_NE(broker_.Log().find("using [SQLite Agent]"), std::string::npos) << broker_.Log();
  EXPECT_LT(took, std::chrono::seconds(kRunnerSeconds));
}

// Over a data source that is not defined nothing connects: the runner shows the driver
// manager's message for the connect and fails the threads case too.
TEST_F(JavaBridges, BridgeTestOverAnUndefinedDataSourceShowsWhyAndFails) {
  int status = -1;
  const std::string out =
      RunJava({VTR_JAVA_EXE, "-Xss2m", std::string("-Djava.library.path=") + VTR_JVM_LIBDIR,
               "-cp", VTR_CAPI_JAR, std::string("-Dvantorel.test.jar=") + VTR_CAPI_JAR,
               "-Dvantorel.test.odbc=DSN=nosuchsource", "vantorel.jdbc.BridgeTest"},
              &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("FAILED vtrjodbc: driverConnect (got [IM002]"), std::string::npos) << out;
  EXPECT_NE(out.find("FAILED vtrjodbc: threads: no thread connected"), std::string::npos) << out;
  EXPECT_NE(out.find("vtrjodbc threads: 0 passed, 1 failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("(got no message)"), std::string::npos) << out;
}

// Run without its properties, the runner says what it lacks instead of running nothing.
TEST(BridgeTestRunner, SaysWhatItLacks) {
  struct Case {
    std::vector<std::string> properties;
    const char* said;
  } const cases[] = {
      {{}, "BridgeTest: nothing to run: give -Dvantorel.test.odbc="},
      {{"-Dvantorel.jdbc.library=vtrjodbc"}, "vantorel.jdbc.library is not read by this runner"},
      {{"-Dvantorel.test.odbc=DSN=default"}, "-Dvantorel.test.jar=<path of vtrcapi.jar> is missing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VTR_JAVA_EXE, "-cp", VTR_CAPI_JAR};
    argv.insert(argv.end(), c.properties.begin(), c.properties.end());
    argv.push_back("vantorel.jdbc.BridgeTest");
    int status = -1;
    const std::string out = RunProgram(argv, &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find(" passed, "), std::string::npos) << out;
  }
}

HString* S(const char* text) {
  return makeJavaString(text, static_cast<int>(std::strlen(text)));
}
std::string T(HString* s) {
  if (!s) return "(null)";
  std::vector<char> buf(static_cast<size_t>(javaStringLength(s)) + 1);
  javaString2CString(s, buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

// vtrmsjqelm over the host stand-in, through the broker: the same road as the JDK bridge's.
TEST_F(JavaBridges, RawInterfaceQelmBridgeThroughTheBroker) {
  rnihost_Reset();
  rnihost_DefineStandardClasses();
  long violations = rnihost_Violations();
  void* lib = ::dlopen(VTR_MSJQELM, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto get = [&](const char* m) { return ::dlsym(lib, (std::string("vantorel_jdbc_CApi_") + m).c_str()); };
  auto connect = reinterpret_cast<int32_t (*)(HObject*, HString*)>(get("CONN_driverConnect"));
  auto create = reinterpret_cast<int32_t (*)(HObject*, int32_t)>(get("CONN_createStatement"));
  auto closeConn = reinterpret_cast<void (*)(HObject*, int32_t)>(get("CONN_close"));
  auto execimm = reinterpret_cast<int32_t (*)(HObject*, int32_t, HString*)>(get("STMT_execimm"));
  auto prepare = reinterpret_cast<int32_t (*)(HObject*, int32_t, HString*)>(get("STMT_prepare"));
  auto execute = reinterpret_cast<int32_t (*)(HObject*, int32_t, HArrayOfObject*)>(get("STMT_execute"));
  auto fetch = reinterpret_cast<int32_t (*)(HObject*, int32_t)>(get("STMT_fetch"));
  auto colDesc = reinterpret_cast<HArrayOfObject* (*)(HObject*, int32_t)>(get("STMT_getColDesc"));
  auto getData = reinterpret_cast<HString* (*)(HObject*, int32_t, int32_t, int32_t)>(get("STMT_getData"));
  auto getTables = reinterpret_cast<int32_t (*)(HObject*, int32_t, HString*, HString*, HString*,
                                                HArrayOfObject*)>(get("CAT_getTables"));
  auto errors = reinterpret_cast<HString* (*)(HObject*, int32_t, int32_t)>(get("ERROR_getErrors"));

  int32_t conn = connect(nullptr, S("DSN=lite;UID=;PWD="));
  ASSERT_NE(conn, 0) << T(errors(nullptr, 0, 0)) << broker_.Log();
  int32_t stmt = create(nullptr, conn);
  EXPECT_EQ(execimm(nullptr, stmt, S("DROP TABLE IF EXISTS rni_qelm")), 0);
  EXPECT_EQ(execimm(nullptr, stmt, S("CREATE TABLE rni_qelm (id INTEGER, name VARCHAR(20))")), 0);
  ASSERT_EQ(prepare(nullptr, stmt, S("INSERT INTO rni_qelm VALUES (?, ?)")), 0);
  HArrayOfObject* params = rnihost_NewArray("vantorel/jdbc/Parameter", 2);
  rnihost_SetElement(params, 0, rnihost_NewParameter(S("7"), 4, 0, 0));
  rnihost_SetElement(params, 1, rnihost_NewParameter(S("caf\xe9"), 12, 0, 0));
  EXPECT_EQ(execute(nullptr, stmt, params), 1) << T(errors(nullptr, conn, stmt));
  EXPECT_EQ(execimm(nullptr, stmt, S("SELECT id, name FROM rni_qelm")), 0);
  HArrayOfObject* descs = colDesc(nullptr, stmt);
  ASSERT_NE(descs, nullptr);
  EXPECT_EQ(descs->length, 2);
  EXPECT_EQ(fetch(nullptr, stmt), 1);
  EXPECT_EQ(T(getData(nullptr, stmt, 2, 0)), "caf\xe9");
  EXPECT_EQ(fetch(nullptr, stmt), 0);
  EXPECT_EQ(getTables(nullptr, stmt, S("%"), nullptr, nullptr, nullptr), 0);
  descs = colDesc(nullptr, stmt);
  ASSERT_NE(descs, nullptr);
  ASSERT_EQ(descs->length, 5);
  EXPECT_EQ(T(reinterpret_cast<HString*>(rnihost_Slots(rnihost_GetElement(descs, 1))[4])),
            "TABLE_SCHEM");
  EXPECT_EQ(execimm(nullptr, stmt, S("SELEKT")), -1);
  EXPECT_EQ(T(errors(nullptr, conn, stmt)).rfind("[", 0), 0u);
  closeConn(nullptr, conn);
  EXPECT_EQ(rnihost_Violations(), violations);
  EXPECT_EQ(rnihost_ExceptionPending(), 0);
  ::dlclose(lib);
  rnihost_Reset();
  EXPECT_NE(broker_.Log().find("opsys=qelm"), std::string::npos);
}

}  // namespace
}  // namespace vtr
