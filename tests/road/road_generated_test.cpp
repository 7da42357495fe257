// road_generated_test.cpp - the generated round trips on every road row (road_gen_app over
// the row's face table, road_gen.h): each column type the product offers, values drawn from a
// seed, written with every binding ODBC 2.x allows and read back by every read path, held to
// what the product keeps; the types it lacks refused at CREATE TABLE. A failure's line names
// the seed, agent, type, value, write and read that reproduce it.
//
// The run takes a fixed seed, count and share; VTR_GEN_SEED, VTR_GEN_COUNT and VTR_GEN_SHARE
// choose others (make soak), VTR_GEN_CASE replays one case of a failure's line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

constexpr const char* kSeed = "1991";
constexpr const char* kCount = "2";
// The fixed run writes each edge value with its first two bindings and a quarter of the others
// (drawn from the seed): every binding meets many edges, in a time fit for every build.
constexpr const char* kShare = "25";

std::string Setting(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v ? v : otherwise;
}

class RoadGeneratedTest : public RoadSystemTest {};

TEST_P(RoadGeneratedTest, EveryValueReadsBackAsTheProductKeepsItOrIsRefused) {
  const std::string seed = Setting("VTR_GEN_SEED", kSeed);
  const std::string count = Setting("VTR_GEN_COUNT", kCount);
  const std::string only = Setting("VTR_GEN_CASE", "");
  const std::string share = Setting("VTR_GEN_SHARE", kShare);
  for (char c : seed + count + share)
    ASSERT_TRUE(c >= '0' && c <= '9') << "VTR_GEN_SEED, VTR_GEN_COUNT and VTR_GEN_SHARE are numbers";
  std::string command = "env VTR_GEN_SHARE=" + share + " " + std::string(VTR_ROAD_GEN_APP) + " " + a_->name + " " + seed + " " + count +
                        " '" + ConnectString() + "'";
  if (!only.empty()) command += " '" + Replace(only, "'", "'\\''") + "'";
  std::printf("seed %s count %s share %s\n", seed.c_str(), count.c_str(), share.c_str());
  const int seconds = 300 + 60 * std::atoi(count.c_str());  // a bound for a hung run only
  const Outcome o = Run(command, "", seconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(o.output.find("done\n"), std::string::npos) << o.output;
  if (o.output.find("failures 0\n") == std::string::npos) {
    const std::string log = bt::ReadFile(dir_ + "/agent.log");
    ADD_FAILURE() << o.output << "the agent's log ends:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  if (!only.empty() || std::getenv("VTR_GEN_VERBOSE") != nullptr) std::printf("%s", o.output.c_str());
  // The whole table still reaches the bound its reads in pieces are there for: a value cut to
  // the application's buffer.
  if (ut_ChecksOn() && only.empty()) EXPECT_TRUE(ReachedBound("convert.text_cut"));
}

std::vector<const RoadAgent*> GeneratedRows() {
  std::vector<const RoadAgent*> rows = EveryRoadAgent();
  rows.push_back(&kPostgresAgent);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadGeneratedTest, ::testing::ValuesIn(GeneratedRows()), AgentName);

}  // namespace
}  // namespace vtr
