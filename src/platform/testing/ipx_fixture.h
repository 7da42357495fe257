// ipx_fixture.h - a private emulated IPX segment for tests: its own folder, network 1, and
// two node numbers so that one test can play two machines (IpxFolderFixture), and the
// saving of the emulation's environment (ScopedIpxEnv). Processes a test starts inherit
// the folder and whatever node was chosen last: the variables are set in the process's
// own list (util/env.h), which programs pass on, and mirrored for the emulation's getenv.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/env.h"

namespace vtr {

class ScopedIpxEnv {
 public:
  ScopedIpxEnv() {
    for (int i = 0; i < 3; ++i)
      if (const char* v = ::getenv(kNames[i])) saved_[i] = v;
  }
  ~ScopedIpxEnv() {
    for (int i = 0; i < 3; ++i) {
      ut_SetEnv(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
  }
  ScopedIpxEnv(const ScopedIpxEnv&) = delete;
  ScopedIpxEnv& operator=(const ScopedIpxEnv&) = delete;

 private:
  static constexpr const char* kNames[3] = {"VTR_IPX_DIR", "VTR_IPX_NET", "VTR_IPX_NODE"};
  std::optional<std::string> saved_[3];
};

class IpxFolderFixture : public ::testing::Test {
 public:
  static constexpr const char* kNodeA = "00A0C9000A01";
  static constexpr const char* kNodeB = "00A0C9000B02";

  static const std::string& DirOf() { return dir_; }
  const std::string& Dir() const { return dir_; }
  static void UseNode(const char* node) { ut_SetEnv("VTR_IPX_NODE", node); }
  static void UseNetwork(const char* net) { ut_SetEnv("VTR_IPX_NET", net); }
  static void UseFolder(const std::string& dir) { ut_SetEnv("VTR_IPX_DIR", dir.c_str()); }

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vtr-ipxt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    UseFolder(dir_);
    UseNetwork("00000001");
    UseNode(kNodeA);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  ScopedIpxEnv env_;
  static inline std::string dir_;
};

}  // namespace vtr
