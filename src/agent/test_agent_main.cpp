// test_agent_main.cpp - test_agent: the agent program linked with the recording fake driver,
// the stand-in agent that the agent's own system tests and the broker tests start.
//
// It behaves as any agent does. Two environment variables steer the fake for tests that
// start it as a separate process:
// - VTR_TEST_AGENT_FAIL_ENGINE=1: the engine registration fails (the agent ends with 2).
// - VTR_TEST_AGENT_HOOK=1: a driver shutdown hook is installed that logs
//   "driver shutdown hook" (INFO), so a test can see whether the stop ran it.
// - VTR_TEST_AGENT_SLOW_COMMIT_MS=n: the commit slot sleeps n milliseconds (at most 60 s)
//   before the fake's commit runs: a driver call that does not come back in time.
// - VTR_TEST_AGENT_THROW_COMMIT=1: the commit slot throws std::bad_alloc (a driver that runs
//   out of memory inside a call).
// - VTR_TEST_AGENT_NOTES=1: the commit slot logs "refused-leader notes N" (INFO), the notes
//   the dispatcher keeps for failed pipelined leaders (agent_RefusedNoteCount).
// Any other SELECT answers a small default result: columns A (integer), B (text), rows
// (1, "one") and (2, NULL).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "agent/agent_main.h"
#include "agent/dispatch.h"
#include "driver/fake/fake_driver.h"
#include "util/log.h"

namespace {

bool EnvFlag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

void TestHook() {
  LOGMSG(vtr::LOG_INFO, "driver shutdown hook");
}

constexpr long kMaxSlowMs = 60000;
long g_slowCommitMs = 0;
vtr::DriverOps g_ops;  // the fake's table with the commit slot replaced

vtr::ErrorCode SlowCommit(vtr::ConnHandle conn) {
  std::this_thread::sleep_for(std::chrono::milliseconds(g_slowCommitMs));
  return vtr::fake_Ops()->Commit(conn);
}

vtr::ErrorCode NotesCommit(vtr::ConnHandle conn) {
  LOGMSG(vtr::LOG_INFO, "refused-leader notes %zu", vtr::agent_RefusedNoteCount());
  return vtr::fake_Ops()->Commit(conn);
}

vtr::ErrorCode ThrowingCommit(vtr::ConnHandle) {
  throw std::bad_alloc();
}

const vtr::DriverOps* SlowOps() {
  return &g_ops;
}

vtr::ErrorCode InitSlowEngine(vtr::DbEngine* engine) {
  return vtr::DRV_InitEngine(engine, &g_ops);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vtr;
  fake_Reset();
  fake_DefaultResult({{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)},
                      {{"1", "one"}, {"2", std::nullopt}}});
  if (EnvFlag("VTR_TEST_AGENT_FAIL_ENGINE")) fake_FailInitEngine(ERR_S1000);
  if (EnvFlag("VTR_TEST_AGENT_HOOK")) agent_SetShutdownHook(&TestHook);
  AgentDriver driver{"Vantorel Test Database Agent", &fake_Ops, &fake_InitEngine};
  if (const char* slow = std::getenv("VTR_TEST_AGENT_SLOW_COMMIT_MS")) {
    long ms = std::strtol(slow, nullptr, 10);
    g_slowCommitMs = ms < 0 ? 0 : (ms > kMaxSlowMs ? kMaxSlowMs : ms);
    g_ops = *fake_Ops();
    g_ops.Commit = &SlowCommit;
    driver.ops = &SlowOps;
    driver.initEngine = &InitSlowEngine;
  } else if (EnvFlag("VTR_TEST_AGENT_NOTES")) {
    g_ops = *fake_Ops();
    g_ops.Commit = &NotesCommit;
    driver.ops = &SlowOps;
    driver.initEngine = &InitSlowEngine;
  } else if (EnvFlag("VTR_TEST_AGENT_THROW_COMMIT")) {
    g_ops = *fake_Ops();
    g_ops.Commit = &ThrowingCommit;
    driver.ops = &SlowOps;
    driver.initEngine = &InitSlowEngine;
  }
  agent_Main(argc, argv, driver);
}
