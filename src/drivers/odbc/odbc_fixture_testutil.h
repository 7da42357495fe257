// odbc_fixture_testutil.h - a fixture template's SQLite file as the database of the ODBC back
// end's test-owned data source "default" (the process's odbc.ini, odbcini_ProcessConfig).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "drivers/odbc/testing/odbc_ini.h"
#include "testing/fixture.h"

namespace vtr {

// A fresh copy of the fixture template's road.db over the file of the process's data source
// "default".
inline void odbc_CopyRoadFixture(const char* fixture) {
  std::string reason;
  ASSERT_TRUE(odbcini_ProcessConfig(false, &reason)) << reason;
  const std::string root = simtest::FreshRoot(fixture);
  ASSERT_FALSE(root.empty()) << fixture;
  std::error_code ec;
  std::filesystem::copy_file(root + "/road.db", odbcini_Process().sqliteFile,
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace vtr
