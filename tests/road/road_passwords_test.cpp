// road_passwords_test.cpp - a password leaves no copy behind, through the real road: while an
// application holds two connections of the row's login open (each has run a statement), the
// memory of the broker and of every agent it started holds the password nowhere but in a
// kept secret's own block, which a core file leaves out (bt::CopiesInMemory skips it).
//
// Only the plain build runs this suite (its name ends in RealTime): it reads the processes'
// whole memory, which the sanitizers' reserved shadow and heap regions would make endless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

using RoadPasswordsRealTime = RoadSystemTest;

constexpr char kHoldScript[] = R"PY(
import pyodbc, sys, os, time
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute('select count(*) from ROAD')
print('rows', cur.fetchone()[0])
d = pyodbc.connect(sys.argv[1], autocommit=True)
d.cursor().execute('select count(*) from ROAD').fetchone()
open(os.path.join(sys.argv[2], 'connected'), 'w').close()
deadline = time.time() + 120
while not os.path.exists(os.path.join(sys.argv[2], 'release')) and time.time() < deadline:
    time.sleep(0.02)
cur.execute('select count(*) from ROAD')
print('after', cur.fetchone()[0])
d.close()
c.close()
)PY";

TEST_P(RoadPasswordsRealTime, LeaveNoCopyInTheBrokerOrItsAgents) {
  Outcome o;
  std::thread app([&] { o = RunPython("hold.py", kHoldScript, dir_); });
  struct Released {  // the application ends however the test leaves
    std::string file;
    std::thread& app;
    ~Released() {
      bt::WriteFile(file, "");
      if (app.joinable()) app.join();
    }
  } released{dir_ + "/release", app};
  ASSERT_TRUE(bt::WaitFor([&] { return ::access((dir_ + "/connected").c_str(), F_OK) == 0; },
                          apptest::kCommandSeconds * 1000))
      << bt::ReadFile(dir_ + "/out.txt") << bt::ReadFile(dir_ + "/agent.log");
  const std::string password = a_->password;
  const std::vector<pid_t> agents = bt::ChildrenOf(broker_.Pid());
  EXPECT_FALSE(agents.empty());
  EXPECT_EQ(bt::CopiesInMemory(broker_.Pid(), password), "") << "broker";
  for (pid_t agent : agents) EXPECT_EQ(bt::CopiesInMemory(agent, password), "") << a_->name;
  // The needle is found where it is: the check can see a copy.
  EXPECT_NE(bt::CopiesInMemory(::getpid(), password), "");
  bt::WriteFile(dir_ + "/release", "");
  app.join();
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {"rows 10", "after 10"})
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << o.output;
}

INSTANTIATE_TEST_SUITE_P(Every, RoadPasswordsRealTime, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

}  // namespace
}  // namespace vtr
