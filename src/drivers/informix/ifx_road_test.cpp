// ifx_road_test.cpp - the Informix driver's rows of the road suite (driver/fake/road.h) and
// of the conformance suite (driver/fake/conformance.h), once per build: the ROAD fixture
// template (logged OnLine database) copied into a stand-in root of its own for each test,
// and what this driver answers on it (names as the catalog keeps them: lower case).
#include <string>

#include "driver/fake/conformance.h"
#include "driver/fake/road.h"
#include "drivers/informix/ifx_internal.h"
#include "informix/ifx_admin.h"
#include "testing/fixture.h"
#include "util/alloc.h"

namespace vtr {
namespace {

std::string g_root;

template <const InfBuildTraits& B>
void MakeRoad() {
  inf_Reset();
  ASSERT_EQ(inf_SetBuild(B), ERR_SUCCESS);
  g_root = simtest::FreshRoot("road_ifx");
  ASSERT_FALSE(g_root.empty());
  sim::ifx::SetRootForTests(g_root);
}
void DropRoad() {
  inf_Reset();
  sim::ifx::SetRootForTests("");
  if (!g_root.empty()) std::system(("rm -rf '" + g_root + "'").c_str());
  g_root.clear();
}
void FillRider(ConnectParams* p) {
  RoadFillConnect(p, "rider", "saddle", "road");
}

// This target's first query (LENGTH and MOD in place of UCASE), the shared
// escapes, and an outer join over ROADSIDE.
std::vector<RoadQuery> Queries() {
  std::vector<RoadQuery> q = {
      {"SELECT {fn LENGTH(NAME)}, {fn MOD(QTY, 7)} FROM ROAD WHERE K = 10", {{"3", "2"}}}};
  for (const RoadQuery& e : RoadSharedEscapes()) q.push_back(e);
  q.push_back({"SELECT R.K, S.NOTE FROM {oj ROAD R LEFT OUTER JOIN ROADSIDE S ON R.K = S.K} "
               "WHERE R.K = 1 OR R.K = 3 ORDER BY R.K",
               {{"1", "inn"}, {"3", "<null>"}}});
  return q;
}

RoadTarget Target(const char* name, void (*make)()) {
  return RoadTarget{
      name,
      &inf_Ops,
      make,
      &DropRoad,
      &FillRider,
      Queries(),
      {
          {CT_INTEGER, 0, "QTY", "-7", "-7"},
          {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
          {CT_CSTRING, 20, "NAME", "it's", "it's"},
          {CT_VARCHAR2, 20, "NAME", "two words", "two words"},
          {CT_SMALLINT, 0, "QTY", "-300", "-300"},
          {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
      },
      {},
      {"road", "roadside"},
      {"k", "name", "qty", "price", "day"},
      16,
      false,
  };
}

const RoadTarget kRoad7 = Target("Informix7", &MakeRoad<kInformix7Build>);
const RoadTarget kRoad5 = Target("Informix5", &MakeRoad<kInformix5Build>);
INSTANTIATE_TEST_SUITE_P(Informix, DriverRoad, ::testing::Values(&kRoad7, &kRoad5), RoadName);

void Conformance7() {
  MakeRoad<kInformix7Build>();
}
void Conformance5() {
  MakeRoad<kInformix5Build>();
}
const ConformanceTarget kConformance7 = {"Informix7", &inf_Ops, &Conformance7, &DropRoad,
                                         &FillRider, false, "SELECT 1 FROM ROAD"};
const ConformanceTarget kConformance5 = {"Informix5", &inf_Ops, &Conformance5, &DropRoad,
                                         &FillRider, false, "SELECT 1 FROM ROAD"};
INSTANTIATE_TEST_SUITE_P(Informix, DriverConformance,
                         ::testing::Values(&kConformance7, &kConformance5), ConformanceName);

}  // namespace
}  // namespace vtr
