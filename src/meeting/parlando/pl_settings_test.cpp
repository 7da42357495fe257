// pl_settings_test.cpp - client.ini as the client reads it (the key order, keys in the
// middle of a line, capitals, a missing port, port texts that are not numbers, line ends),
// and the records' helpers (guarded positions, parts rows, type and file name splits).
#include "meeting/parlando/pl_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "meeting/parlando/pl_records.h"

namespace vtr::parlando {
namespace {

struct IniCase {
  const char* text;
  const char* host;
  int port;
  const char* user;
  const char* path;
};

TEST(ClientIni, KeysValuesAndOrder) {
  const IniCase cases[] = {
      {"host  server1\nport 3000\nuser ann\npath /home/ann/meet\n", "server1", 3000, "ann", "/home/ann/meet"},
      {"path /srv/ghost/dir\n", "/srv/ghost/dir", 0, "", ""},    // "host" is tested first
      {"user hostile\n", "hostile", 0, "", ""},                    // "host" before "user"
      {"xxhost abc\n", "st abc", 0, "", ""},                        // key in the middle
      {"Host big\nPORT 1\nUser X\n", "", 0, "", ""},                // capitals: not keys
      {"port abc\n", "", 0, "", ""},                                // not a number: 0
      {"port 99999\n", "", 0, "", ""},                              // no port: 0
      {"port 30x\n", "", 0, "", ""},
      {"port  2600 \r\nuser\tbob\t\r\n", "", 2600, "bob", ""},      // CR LF, tabs trimmed
      {"host a\rhost b\rport 7\r", "b", 7, "", ""},                 // lone CRs, later wins
      {"user\n", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    IniFile::host.clear();
    IniFile::port = 0;
    User::setUser("");
    User::setPath("");
    char name[] = "/tmp/client_ini_XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(name, std::ios::binary) << c.text;
    IniFile::readIniFile(name);
    ::unlink(name);
    EXPECT_EQ(IniFile::host, c.host) << c.text;
    EXPECT_EQ(IniFile::port, c.port) << c.text;
    EXPECT_EQ(User::getUser(), c.user) << c.text;
    EXPECT_EQ(User::getPath(), c.path) << c.text;
  }
  // A file that is not there changes nothing.
  IniFile::host = "kept";
  IniFile::readIniFile("/nonexistent/client.ini");
  IniFile::readIniFile("");
  EXPECT_EQ(IniFile::host, "kept");
}

TEST(ClientRecords, GuardedReadsAndRows) {
  Row r{"1", "two"};
  EXPECT_EQ(pl_At(r, 1), "two");
  EXPECT_EQ(pl_At(r, 7), "");
  EXPECT_EQ(pl_Int(" 42 "), 42);
  EXPECT_EQ(pl_Int("x7"), 0);
  EXPECT_EQ(pl_Int("-2"), -2);
  EXPECT_EQ(pl_Int("99999999999"), 0);
  std::string row = pl_PartsRow("report", "text/plain");
  EXPECT_EQ(row.size(), 216u);
  EXPECT_EQ(row.substr(0, 6), "report");
  EXPECT_EQ(row.substr(6, 54), std::string(54, ' '));
  EXPECT_EQ(row.substr(60, 10), "text/plain");
  EXPECT_EQ(row.substr(70), std::string(146, ' '));
  // A long name is split by the type at its 60th character.
  std::string longName(65, 'n');
  EXPECT_EQ(pl_PartsRow(longName, "a/b").substr(60, 3), "a/b");
  std::string type, sub;
  splitMimeType("image/gif", &type, &sub);
  EXPECT_EQ(type + "|" + sub, "image|gif");
  splitMimeType("a/b/c", &type, &sub);
  EXPECT_EQ(type + "|" + sub, "a/b|c");
  splitMimeType("plain", &type, &sub);
  EXPECT_EQ(type + "|" + sub, "plain|");
}

TEST(ClientRecords, FileNames) {
  struct Case {
    const char* file;
    bool adds;
    const char* name;
    const char* ext;
  } cases[] = {
      {"report.txt", true, "report", "txt"}, {"archive.tar.gz", true, "archive", "tar"},
      {"README", false, "", ""},             {"...", false, "", ""},
      {".profile", false, "", ""},           {"trail.", false, "", ""},
      {"a..b", true, "a", "b"},              {"x. .y", false, "", ""},
      {"  .txt", false, "", ""},             {"notes. md ", true, "notes", "md"},
  };
  for (const auto& c : cases) {
    std::string name, ext;
    ASSERT_EQ(pl_SplitFileName(c.file, &name, &ext), c.adds) << c.file;
    if (c.adds) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(ext, c.ext);
    }
  }
}

}  // namespace
}  // namespace vtr::parlando
