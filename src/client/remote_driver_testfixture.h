// remote_driver_testfixture.h - the fixture of the remote driver's tests over the in-process
// peers (remote_driver_testpeers.h): the fake driver registered as the agents' engine, the
// broker's UDP port in the settings, every time-out at kPeersTimeoutScale percent, network
// error texts captured instead of written to stderr, and everything the remote driver and
// the broker client hold freed after each test. Test code only.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/broker_client.h"
#include "client/remote_driver.h"
#include "client/remote_driver_testpeers.h"
#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/fake/fake_driver.h"
#include "util/netconfig.h"

namespace vtr::test {

// Percentage for VTR_TIMEOUT_SCALE: the 5 s port query takes 500 ms, BrokerTimeout 3 s.
inline constexpr int kPeersTimeoutScale = 10;

inline std::vector<std::string>& CapturedNetErrors() {
  static std::vector<std::string> texts;
  return texts;
}

class RemotePeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the peers' thread exists and kept for the process: the thread reads it.
    const std::string scale = std::to_string(kPeersTimeoutScale);
    const char* now = std::getenv("VTR_TIMEOUT_SCALE");
    if (!now || scale != now) setenv("VTR_TIMEOUT_SCALE", scale.c_str(), 1);
    fake_Reset();
    ASSERT_EQ(fake_InitEngine(&engine_), ERR_SUCCESS);
    PeersServe(&engine_);
    ASSERT_TRUE(PeersStart(&ports_));
    PeersReset();
    PeersUseBrokerPort(ports_.brokerUdp);
    CapturedNetErrors().clear();
    SetNetErrorSink([](const char* text) { CapturedNetErrors().push_back(text); });
  }
  void TearDown() override {
    RemoteDriverShutdown();
    BrokerDropAllPeers();
    SetNetErrorSink(nullptr);
    net_ConfigReset();
    PeersServe(nullptr);
  }

  static int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }

  DbEngine engine_{};
  PeerPorts ports_;
};

}  // namespace vtr::test
