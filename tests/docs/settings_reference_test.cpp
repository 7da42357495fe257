// settings_reference_test.cpp - docs/settings.md names every key the code reads and no key
// it does not. Each table of the document starts with a line "<!-- keys: NAME -->"; its rows
// "| `Key ...` | ..." name the keys (the first word of the first cell), up to the next such
// line or heading. The code's side comes from its own tables: the rulebook's keys, the network
// settings table (both builds), the driver's options, data-source and connect keys, the QELM
// connect keys, server.ini's keys, and the options the programs list in their usage texts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "broker/rulebook_keys.h"
#include "client/connstr.h"
#include "meeting/convocat/cv_settings.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/dsn.h"
#include "platform/spawn.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

using Tables = std::map<std::string, std::set<std::string>>;

Tables DocumentedKeys(const std::string& text) {
  Tables tables;
  std::istringstream lines(text);
  std::string table;
  const std::string marker = "<!-- keys: ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(marker, 0) == 0) {
      table = line.substr(marker.size(), line.find(" -->") - marker.size());
      tables[table];
      continue;
    }
    if (line.rfind("#", 0) == 0) table.clear();
    if (table.empty() || line.rfind("| `", 0) != 0) continue;
    const size_t start = 3, end = line.find('`', start);
    if (end == std::string::npos) continue;
    std::string key = line.substr(start, end - start);
    key = key.substr(0, key.find(' '));
    tables[table].insert(key);
  }
  return tables;
}

// The options a program lists in its usage text ("  +name  help" lines), which it prints on
// standard error for an option it does not know.
std::set<std::string> UsageOptions(const char* program) {
  // The text goes to a file in memory: nothing is left on disk whatever the outcome.
  const int fd = ::memfd_create("usage", 0);
  EXPECT_GE(fd, 0);
  SpawnRequest request;
  request.program = program;
  request.argv = {program, "+no-such-option"};
  request.env = {"PATH=/usr/bin:/bin"};
  request.stdoutFd = fd;
  request.stderrFd = fd;
  ChildProcess child;
  EXPECT_EQ(proc_Spawn(request, &child), 0) << program;
  ProcessExit exit;
  EXPECT_EQ(proc_Wait(child.pidfd.Get(), 30000, false, &exit), 0) << program;
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  for (off_t at = 0; fd >= 0 && (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
    text.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  std::istringstream in(text);
  std::set<std::string> options;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  +", 0) == 0) options.insert(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_FALSE(options.empty()) << program;
  return options;
}

Tables CodeKeys() {
  Tables tables;
  for (const RulebookKey& k : rbk_Keys())
    tables[std::string_view(k.section) == kRbkAgentSection ? std::string("rulebook agent section")
                                         : "rulebook [" + std::string(k.section) + "]"]
        .insert(k.key);
  for (bool qelm : {false, true}) {
    net_ConfigUseQelm(qelm);
    const std::string file = qelm ? "qelm.ini" : "vantorel.ini";
    for (const NetConfig* row = net_ConfigTable(); row->id != 0; ++row)
      tables[file + " [" + row->section + "]"].insert(row->key);
  }
  net_ConfigUseQelm(false);
  for (const auto& [section, key] : kDriverOptionKeys)
    tables["vantorel.ini [" + std::string(section) + "]"].insert(key);
  tables["odbcinst.ini"].insert(kDriverConfigKey);
  for (const char* const* k = kDsnKeys; *k; ++k) tables["odbc.ini data source"].insert(*k);
  for (const char* const* k = kConnectKeys; *k; ++k) tables["connect string"].insert(*k);
  const ConnKey* qelm = cli_QelmConnKeys();
  for (int k = 0; k < kQelmKeyCount; ++k) {
    if (qelm[k].keyword) tables["qelm connect string"].insert(qelm[k].keyword);
    if (qelm[k].iniKey) tables["qelm.ini data source"].insert(qelm[k].iniKey);
  }
  for (const char* key : kServerIniKeys) tables["server.ini"].insert(key);
  tables["agent options"] = UsageOptions(VTR_ODBC_AGENT_EXE);
  tables["jdbc_agent options"] = UsageOptions(VTR_JDBC_AGENT_EXE);
  tables["vtrbroker options"] = UsageOptions(VTR_BROKER_EXE);
  return tables;
}

std::string Join(const std::set<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
  return out;
}

TEST(SettingsReference, EveryKeyTheCodeReadsIsDocumentedAndNoOther) {
  std::ifstream in(VTR_SOURCE_DIR "/docs/settings.md");
  ASSERT_TRUE(in) << "docs/settings.md";
  std::stringstream text;
  text << in.rdbuf();
  const Tables documented = DocumentedKeys(text.str());
  const Tables code = CodeKeys();
  for (const auto& [table, keys] : code) {
    auto found = documented.find(table);
    ASSERT_NE(found, documented.end()) << "docs/settings.md has no table <!-- keys: " << table
                                       << " --> (" << Join(keys) << ")";
    std::set<std::string> missing, unknown;
    for (const std::string& k : keys)
      if (!found->second.count(k)) missing.insert(k);
    for (const std::string& k : found->second)
      if (!keys.count(k)) unknown.insert(k);
    EXPECT_TRUE(missing.empty()) << table << ": not documented: " << Join(missing);
    EXPECT_TRUE(unknown.empty()) << table << ": documented, but the code reads none such: "
                                 << Join(unknown);
  }
  for (const auto& [table, keys] : documented)
    EXPECT_TRUE(code.count(table)) << "docs/settings.md: table " << table
                                   << " is none of the code's";
}

// The README links the reference.
TEST(SettingsReference, TheReadmeLinksIt) {
  std::ifstream in(VTR_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("(docs/settings.md)"), std::string::npos);
}

}  // namespace
}  // namespace vtr
