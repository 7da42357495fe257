// exports_test.cpp - the call table against what the driver manager binds: the names
// exports.map keeps global are exactly the table's rows (SQL<name>) with LoadByOrdinal and
// ConfigDSN. (The built libvtrodbc.so's dynamic symbols are held to the map by the system
// tests' OdbcExportsTest, and a row without its export fails the library's link.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "driver/calls.h"

namespace vtr {
namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> TableExports() {
  std::set<std::string> names{"LoadByOrdinal", "ConfigDSN"};
  for (const CallRow& row : kCalls) names.insert(std::string("SQL") + row.name);
  return names;
}

// The names between "global:" and "local:" of a version script, comments left out.
std::set<std::string> MapGlobals(std::string text) {
  for (size_t open; (open = text.find("/*")) != std::string::npos;) {
    const size_t close = text.find("*/", open);
    text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
  }
  const size_t from = text.find("global:"), to = text.find("local:");
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::string list = text.substr(from + 7, to - from - 7);
  for (char& c : list)
    if (c == ';') c = ' ';
  std::set<std::string> names;
  std::istringstream words(list);
  for (std::string w; words >> w;) names.insert(w);
  return names;
}

std::string Show(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// What one set has that the other has not, both ways.
std::string Differences(const std::set<std::string>& expected, const std::set<std::string>& got) {
  std::set<std::string> missing, extra;
  for (const std::string& n : expected)
    if (!got.count(n)) missing.insert(n);
  for (const std::string& n : got)
    if (!expected.count(n)) extra.insert(n);
  return "missing: " + Show(missing) + "; not in the table: " + Show(extra);
}

TEST(ExportsTest, TheMapKeepsExactlyTheTablesCallsGlobal) {
  const std::string map = ReadFile(VTR_ODBC_EXPORT_MAP);
  ASSERT_FALSE(map.empty()) << VTR_ODBC_EXPORT_MAP;
  const std::set<std::string> globals = MapGlobals(map);
  EXPECT_EQ(globals, TableExports()) << Differences(TableExports(), globals);
  EXPECT_NE(map.find("local: *;"), std::string::npos) << "everything else stays local";
}

// The check itself: a map that misses a row or names one more is seen.
TEST(ExportsTest, AMapThatMissesARowOrAddsANameIsSeen) {
  const std::string text = "{\n  global:\n    SQLAllocEnv; /* SQLFetch; */ LoadByOrdinal;\n"
                           "    SQLBrowseConnect;\n  local: *;\n};\n";
  const std::set<std::string> globals = MapGlobals(text);
  EXPECT_EQ(globals, (std::set<std::string>{"SQLAllocEnv", "LoadByOrdinal", "SQLBrowseConnect"}));
  EXPECT_NE(globals, TableExports());
}

}  // namespace
}  // namespace vtr
