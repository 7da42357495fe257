// drvcfg_test.cpp - the settings file: where it is found, the buffer rule of the driver
// options, the per-program blocking value, the network table's back end.
#include "odbcshell/drvcfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "odbcshell/test_folder.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// Checks the settings lookup against real files in a folder of its own for each test. A test hands
// ini text to Write, which also points the driver at the file, and reads it back through
// ReadDriverOption, shell_ReadSettings, the regcfg_ calls or shell_ReadNetConfig. The settings
// path and the network table are shared by the whole process, so TearDown puts both back for the
// next test. ODBCSYSINI directs the installer library to the folder's odbcinst.ini, and the
// settings variable starts unset because it would outrank the driver entry.
class DrvCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "/vantorel.ini";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    unsetenv(kSettingsEnvName);
  }
  void TearDown() override {
    shell_SetSettingsFile(kSettingsDefaultPath);
    net_ConfigReset();
    unsetenv(kSettingsEnvName);
    std::system(("rm -rf " + dir_).c_str());
  }
  void Write(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads it. Opening truncates, so a second Write in a test replaces the earlier
    // settings.
    std::ofstream(file_) << text;
    shell_SetSettingsFile(file_);
  }
  std::string dir_, file_;
};

TEST_F(DrvCfgTest, SettingsFileFromEnvironmentThenDriverEntry) {
  // The installer library caches what it read for a while, so the driver entry is looked
  // up in a fresh process (the death-test child re-runs this test from the start).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ofstream(dir_ + "/odbcinst.ini") << "[Vantorel]\nDriver=/x.so\nConfigFile=" << file_ << "\n";
  // The child leaves through _Exit, which skips TearDown, so it removes its folder itself; the
  // exit code carries the result of both lookups back.
  EXPECT_EXIT(
      {
        bool ok = shell_SettingsPath() == file_;
        setenv(kSettingsEnvName, "/from/env.ini", 1);
        bool fromEnv = false;
        ok = ok && shell_SettingsPath(&fromEnv) == "/from/env.ini" && fromEnv;
        std::system(("rm -rf " + dir_).c_str());
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DrvCfgTest, OptionsKeepTheBufferRule) {
  Write("[Blocking]\nHelperThread=Yes\nDefault=No\nISQL=Yes\nPY=\n[ODBC]\nShowLoadUnload=no\n");
  // With 5 bytes, a value and its terminator may take 4, so three characters are the longest that
  // fit.
  char buf[5];
  EXPECT_EQ(ReadDriverOption("Blocking", "HelperThread", "N", buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "Yes");
  // A default is cut to 4 characters and answered without its terminator, while the 4 for "Yes"
  // above counts it.
  EXPECT_EQ(ReadDriverOption("Blocking", "Missing", "dflt-long", buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ReadDriverOption("Blocking", "PY", "N", buf, sizeof buf), 1u);  // empty, present
  EXPECT_STREQ(buf, "");

  Write("[Blocking]\nHelperThread=Yess\n");
  // "Yess" needs 5 bytes, one too many. The 1 is the length of the default "N", whereas the 1 for
  // the empty PY was its terminator.
  EXPECT_EQ(ReadDriverOption("Blocking", "HelperThread", "N", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "N");  // four characters count as missing
  // YesNoOption reads into 16 bytes, so the text fits here and the length rule is not what makes
  // this false.
  EXPECT_FALSE(shell_ReadSettings("ISQL").helperThread);
}

TEST_F(DrvCfgTest, PerProgramBlockingOverridesDefault) {
  Write("[Blocking]\nDefault=No\nISQL=Yes\n[ODBC]\nShowLoadUnload=Yes\nDebugFile=/tmp/t\n");
  // The value of Default becomes the fallback for the program's own key: ISQL turns No into Yes,
  // and OTHER, which has no key, stays at No.
  EXPECT_TRUE(shell_ReadSettings("ISQL").blocking);
  EXPECT_FALSE(shell_ReadSettings("OTHER").blocking);
  DriverSettings s = shell_ReadSettings("ISQL");
  EXPECT_TRUE(s.showLoadUnload);
  EXPECT_EQ(s.debugFile, "/tmp/t");
  Write("[ODBC]\nShowLoadUnload=no\n");
  EXPECT_FALSE(shell_ReadSettings("ISQL").showLoadUnload);
  EXPECT_TRUE(shell_ReadSettings("ISQL").blocking);  // default Yes
}

TEST_F(DrvCfgTest, RegcfgFindTellsPresentEmptyFromMissingAndTooLong) {
  // The limit is 256 - 2 = 254, so these two values lie one character above it and exactly on it.
  Write("[Communications]\nEmpty=\nLong=" + std::string(kRegcfgValueMax + 1, 'x') +
        "\nFits=" + std::string(kRegcfgValueMax, 'y') + "\n");
  RegCfg cfg;
  ASSERT_EQ(regcfg_Open(&cfg, file_.c_str()), 0);
  std::string v;
  EXPECT_EQ(regcfg_Find(&cfg, "Communications", "Empty", &v), 0);
  EXPECT_EQ(v, "");
  EXPECT_EQ(regcfg_Find(&cfg, "Communications", "Missing", &v), -1);
  EXPECT_EQ(regcfg_Find(&cfg, "Communications", "Long", &v), -1);
  EXPECT_EQ(regcfg_Find(&cfg, "Communications", "Fits", &v), 0);
  EXPECT_EQ(v.size(), kRegcfgValueMax);
  regcfg_Close(&cfg);
  RegCfg none;
  ASSERT_EQ(regcfg_Open(&none, (dir_ + "/absent.ini").c_str()), 0);
  // An absent file opens with a null reader, so even a key that the other file holds is missing.
  EXPECT_EQ(regcfg_Find(&none, "Communications", "Empty", &v), -1);
  regcfg_Close(&none);
}

TEST_F(DrvCfgTest, NetworkSettingsComeFromTheFile) {
  Write("[Protocol TCP]\nBrokerPort=61234\n[Communications]\nBrokerTimeout=" +
        std::string(300, '9') + "\n");
  ASSERT_EQ(shell_ReadNetConfig(file_), 0);
  int32_t port = 0, timeout = 0;
  ASSERT_EQ(net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4), 0);
  EXPECT_EQ(port, 61234);
  ASSERT_EQ(net_ConfigGet(NC_BrokerTimeout, &timeout, NCF_INT, 4), 0);
  EXPECT_EQ(timeout, 30);                                 // too long: missing, the default holds
  EXPECT_EQ(shell_ReadNetConfig(dir_ + "/absent.ini"), 0);  // missing file: defaults
  // The folder passes stat but fails the regular-file check, which answers before the table is
  // read.
  EXPECT_EQ(shell_ReadNetConfig(dir_), -1);                 // not a regular file
}

TEST_F(DrvCfgTest, ANumberThatIsNoneKeepsTheDefaultAndSaysSo) {
  // BrokerPort is written with letters O. It looks like the default 60001, so only the warning
  // shows that the text was refused.
  Write("[Protocol TCP]\nBrokerPort=6OOO1\n[Communications]\nReceiveTimeout=-5\n"
        "RetryTimeout=0x10\nBrokerTimeout=45\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(shell_ReadNetConfig(file_), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  const struct {
    NetConfigId id;
    int32_t value;
    const char* warning;  // null: the file's value holds
  } rows[] = {
      {NC_BrokerPort, 60001,
       "BrokerPort = 6OOO1 in [Protocol TCP] is not a number; the default 60001 is kept"},
      {NC_ReceiveTimeout, 120,
       "ReceiveTimeout = -5 in [Communications] is out of range (1 to 2147483); the default 120 "
       "is kept"},
      {NC_RetryTimeout, 16, nullptr},  // an integer row takes hexadecimal
      {NC_BrokerTimeout, 45, nullptr},
  };
  for (const auto& r : rows) {
    int32_t value = 0;
    ASSERT_EQ(net_ConfigGet(r.id, &value, NCF_INT, 4), 0);
    EXPECT_EQ(value, r.value) << r.id;
    if (r.warning) {
      EXPECT_NE(said.find("vtrodbc: " + file_ + ": " + r.warning + "\n"), std::string::npos)
          << said;
    }
  }
  // Two lines for four settings: the accepted hexadecimal and plain numbers must stay silent.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

}  // namespace
}  // namespace vtr
