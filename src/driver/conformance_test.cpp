// conformance_test.cpp - the driver conformance suite run on the fake driver, alone and
// behind a stand-in cursor layer put over its table that wraps slot 8 (as the real layer
// does).
#include "driver/fake/conformance.h"

#include "driver/fake/fake_driver.h"

namespace vtr {
namespace {

const ConformanceTarget kFake = {"Fake", &fake_Ops, &fake_Reset, &fake_Reset, nullptr, false};

// A stand-in cursor layer: copies the table and wraps slot 8, counting the frees that pass.
DriverOps g_layer{};
int g_layerFrees = 0;
ErrorCode (*g_driverFree)(CursorHandle) = nullptr;
ErrorCode LayerFree(CursorHandle h) {
  ++g_layerFrees;
  return g_driverFree(h);
}
ErrorCode LayerInstall(DbEngine* engine) {
  g_layer = *engine->ops;
  g_driverFree = g_layer.FreeCursor;
  g_layer.FreeCursor = &LayerFree;
  engine->ops = &g_layer;
  return ERR_SUCCESS;
}
void LayeredSetUp() {
  fake_Reset();
  g_layerFrees = 0;
}
const ConformanceTarget kFakeLayered = {"FakeBehindLayer", &fake_Ops,        &LayeredSetUp,
                                        &fake_Reset,       nullptr,          false,
                                        nullptr,           &fake_InitEngine, &LayerInstall};

INSTANTIATE_TEST_SUITE_P(Fake, DriverConformance, ::testing::Values(&kFake, &kFakeLayered),
                         ConformanceName);

TEST(FakeBehindLayer, DisconnectFreesCursorsThroughTheInstalledSlot) {
  LayeredSetUp();
  DbEngine engine{};
  ASSERT_EQ(fake_InitEngine(&engine), ERR_SUCCESS);
  ASSERT_EQ(LayerInstall(&engine), ERR_SUCCESS);  // the driver keeps this engine
  EnvHandle env;
  ConnHandle conn;
  CursorHandle a, b;
  ConnectParams params{};
  ASSERT_EQ(engine.ops->AllocEnv(nullptr, &env), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Connect(env, &params, &conn), ERR_SUCCESS);
  ut_Free(params.database);
  ASSERT_EQ(engine.ops->Cursor(conn, &a), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Cursor(conn, &b), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Disconnect(conn), ERR_SUCCESS);
  EXPECT_EQ(g_layerFrees, 2) << "the layer saw both cursors go";
  EXPECT_EQ(engine.ops->FreeEnv(env), ERR_SUCCESS);
  EXPECT_EQ(fake_LiveObjects(), 0u);
  fake_Reset();
}

}  // namespace
}  // namespace vtr
