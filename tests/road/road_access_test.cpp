// road_access_test.cpp - a root the agent may not read is refused as such, by every agent over
// a stand-in: the connect fails with "permission denied" and the folder refused, in the
// product's own error, never as a database that is not there. Run as root, the broker starts
// the agent as the unprivileged ServiceUser of the rulebook (the README's setting for a root
// broker) over the row's root, which stays root's own (0700); run as another user, the root
// is made unreadable to its owner instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

class RoadRootAccess : public RoadSystemTest {
 protected:
  std::string BookSecurity() const override {
    if (::geteuid() != 0) return {};
    return "StartupBy = root\nShutdownFrom = localhost,127\\.0\\.0\\.1\nShutdownBy = root\n"
           "ServiceUser = nobody\n";
  }
  void BeforeStart() override {
    if (::geteuid() == 0) {
      // The agents' user writes its log and reads the ODBC files of the test's folder; the
      // row's root stays root's own.
      ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
      ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
      ::setenv("VTR_RUN_DIR", (dir_ + "/run").c_str(), 1);  // the agents' rulebook copies
    } else {
      ASSERT_EQ(::chmod(root_.c_str(), 0), 0);
      locked_ = true;
    }
  }
  void TearDown() override {
    RoadSystemTest::TearDown();
    ::unsetenv("VTR_RUN_DIR");
    if (locked_) ::chmod(root_.c_str(), 0700);  // for the copy's removal
  }
  bool locked_ = false;
};

TEST_P(RoadRootAccess, ARootTheAgentCannotReadIsRefusedWithItsPath) {
  const Outcome isql = Run("isql -v vroad " + Login(), "");
  EXPECT_NE(isql.status, 0) << isql.output;
  EXPECT_NE(isql.output.find("permission denied"), std::string::npos)
      << isql.output << bt::ReadFile(dir_ + "/agent.log") << bt::ReadFile(dir_ + "/face.log")
      << broker_.Log();
  EXPECT_NE(isql.output.find(root_), std::string::npos) << root_ << "\n" << isql.output;
  for (const char* missing : {"does not exist", "not available"}) {
    EXPECT_EQ(isql.output.find(missing), std::string::npos) << missing << "\n" << isql.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadRootAccess,
                         ::testing::Values(&kOracleAgent, &kInformix7Agent, &kInformix5Agent,
                                           &kSqlServerAgent, &kSybaseAgent, &kProgressAgent
#ifdef VTR_INGRES_AGENT_EXE
                                           ,
                                           &kIngresAgent
#endif
                                           ),
                         AgentName);

}  // namespace
}  // namespace vtr
