// netconfig_test.cpp - the settings table: defaults, values from a settings file, the three
// forms with their widths (clamping, hexadecimal, Yes/No), unknown ids, missing files, the
// QELM build of the table and net_Init.
#include "util/netconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// The settings table and the values read into it are process-wide, so each test starts and ends
// from the same state: the non-QELM table with nothing read. The temporary file in path_ belongs
// to one test.
class NetConfigTest : public ::testing::Test {
 protected:
  // A failed mkstemp is fatal here, so gtest skips the test body but still runs TearDown. The
  // descriptor is closed at once because Load reopens the file by name.
  void SetUp() override {
    net_ConfigUseQelm(false);
    net_ConfigReset();
    char tmpl[] = "/tmp/vtr-net-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override {
    unlink(path_.c_str());
    net_ConfigReset();
    net_ConfigUseQelm(false);
  }
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // read opens the file. The ASSERT leaves just this helper: after a failed read the calling test
  // goes on.
  void Load(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(net_ConfigRead(path_.c_str()), 0);
  }
  // The -777 shows up in the caller's comparison if the getter answers 0 without writing. A failed
  // read is reported with the id in hexadecimal and does not stop the test.
  static int32_t Int(uint16_t id) {
    int32_t v = -777;
    EXPECT_EQ(net_ConfigGet(id, &v, NCF_INT, 4), 0) << std::hex << id;
    return v;
  }
  // The buffer is filled with '#' and has no terminator of its own, so the returned string relies
  // on the getter writing one. Widths above 64 would let the getter run past the buffer.
  static std::string Text(uint16_t id, int width = 64) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(net_ConfigGet(id, buf, NCF_BUFFER, width), 0);
    return buf;
  }
  std::string path_;
};

// Lookups go by id, so a duplicate would make one row unreachable or ambiguous. The row with id 0
// ends the table and is not counted. No value may be present yet, since SetUp has just reset the
// settings.
TEST_F(NetConfigTest, TableIsWellFormed) {
  std::set<uint16_t> ids;
  int rows = 0;
  for (NetConfig* r = net_ConfigTable(); r->id != 0; ++r, ++rows) {
    EXPECT_TRUE(ids.insert(r->id).second) << "duplicate id " << r->id;
    EXPECT_NE(r->section, nullptr);
    EXPECT_NE(r->key, nullptr);
    EXPECT_EQ(r->value, nullptr);
  }
  // Adding or removing a setting means changing this count as well.
  EXPECT_EQ(rows, 27);
}

TEST_F(NetConfigTest, Defaults) {
  struct Case {
    uint16_t id;
    int32_t value;
  };
  const Case cases[] = {
      {NC_BrokerPort, 60001}, {NC_SPXBrokerPort, 60001},  {NC_PortLow, 0},
      {NC_PortHigh, 60000},   {NC_SAPServiceType, 12831}, {NC_SAPBroadcast, 1},
      {NC_QuerySAP, 1},       {NC_ReceiveTimeout, 120},   {NC_RetryTimeout, 5},
      {NC_BrokerTimeout, 30}, {NC_SendSize, 0},           {NC_ShowErrors, 1},
      {NC_DataEncryption, 0}, {NC_ShowLoadUnload, 0},     {NC_TCPDevice, 0},
      {NC_IdleTimeout, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(Int(c.id), c.value) << std::hex << c.id;
  EXPECT_EQ(Text(NC_INIFile), "odbc.ini");
  EXPECT_EQ(Text(NC_SAPServiceType), "12831");  // hexadecimal becomes decimal text
  EXPECT_EQ(Text(NC_HostFile), "");
  // A non-null start value proves that the getter stores null for a setting without text, instead
  // of leaving the caller's pointer as it was.
  char* copy = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(net_ConfigGet(NC_HostFile, &copy, NCF_ALLOC, 0), 0);
  EXPECT_EQ(copy, nullptr);
}

// Every allocation of the read fails in turn (the reader, the section names, the values),
// and then some past the last: the read answers -1 with every setting at its default, or 0
// with the whole file; the process goes on.
TEST_F(NetConfigTest, EachFailedAllocationLeavesTheDefaultsOrReadsTheWholeFile) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << "[Communications]\nShowErrors = No\n[Other]\nx = 1\n[Protocol TCP]\nBrokerPort = 7001\n";
  int failures = 0, reads = 0;
  // The range has to reach beyond the number of allocations in one read; otherwise no run succeeds
  // and the last check fails. A longer read may need a higher limit.
  for (long n = 1; n <= 150; ++n) {
    ut_FailAllocAfter(n);
    const int rc = net_ConfigRead(path_.c_str());
    // The failure countdown is switched off before the checks, so that it covers the read alone.
    ut_FailAllocAfter(0);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(rc, -1);
      // A failure late in the read must not leave the values stored before it: a half-read file
      // would mix file values with defaults.
      for (NetConfig* r = net_ConfigTable(); r->id != 0; ++r) EXPECT_EQ(r->value, nullptr) << n;
      continue;
    }
    EXPECT_EQ(Int(NC_ShowErrors), 0) << n;
    EXPECT_EQ(Int(NC_BrokerPort), 7001) << n;
    ++reads;
  }
  EXPECT_GT(failures, 3);
  EXPECT_GT(reads, 0);  // the last runs go past the last allocation
}

TEST_F(NetConfigTest, ValuesFromTheFile) {
  struct Case {
    const char* line;  // in [Communications] unless it starts a section itself
    uint16_t id;
    int32_t value;
  };
  // Numbers out of range are clamped: 0xFFFFFFFF is 4294967295 and gives 2147483647. Text after
  // the digits is dropped, so 12abc gives 12, and on a row without hexadecimal 0x10 stops at the x
  // and gives 0.
  const Case cases[] = {
      {"DataEncryption = yes", NC_DataEncryption, 1},
      {"DataEncryption = Y", NC_DataEncryption, 1},
      {"DataEncryption = 1", NC_DataEncryption, 1},
      {"DataEncryption = No", NC_DataEncryption, 0},
      {"DataEncryption = 0", NC_DataEncryption, 0},
      {"DataEncryption =", NC_DataEncryption, 0},
      {"dataencryption = YES", NC_DataEncryption, 1},  // names ignore case
      {"SendSize = 0xFFFFFFFF", NC_SendSize, INT32_MAX},
      {"SendSize = 0x7FFFFFFF", NC_SendSize, INT32_MAX},
      {"SendSize = 0x10", NC_SendSize, 16},
      {"SendSize = 0X1f", NC_SendSize, 31},
      {"SendSize = 0xZZ", NC_SendSize, 0},
      {"SendSize = 99999999999", NC_SendSize, INT32_MAX},
      {"SendSize = -99999999999", NC_SendSize, INT32_MIN},
      {"SendSize = 12abc", NC_SendSize, 12},
      {"SendSize = abc", NC_SendSize, 0},
      {"SendSize = -5", NC_SendSize, -5},
      {"ReceiveTimeout = 0x10", NC_ReceiveTimeout, 0},  // a text row: no hexadecimal
      {"ReceiveTimeout = 45", NC_ReceiveTimeout, 45},
      {"Other = 1", NC_SendSize, 0},                       // absent key: default
      {"[Protocol TCP]\nBrokerPort =", NC_BrokerPort, 0},  // empty value beats the default
      {"[Protocol TCP]\nPortHigh = 5100\n[Protocol TCP]\nPortLow = 7", NC_PortHigh, 5100},
      {"[Protocol TCP]\nPortHigh = 5100\n[Protocol TCP]\nPortLow = 7", NC_PortLow, 0},
      {"[protocol spx]\nBrokerPort = 0x100", NC_SPXBrokerPort, 256},
      {"[Protocol SPX]\nBrokerPort = 9\n[Protocol TCP]\nBrokerPort = 8", NC_BrokerPort, 8},
      {"SendSize = 5\nSendSize = 6", NC_SendSize, 5},  // the first line of a key counts
      {"[Protocol TCP]\nPortHigh = 1\n[Communications]\nSendSize = 3\n[Protocol TCP]\n"
       "PortLow = 7",
       NC_PortLow, 0},  // its section's first occurrence only, with others between
      {"[Protocol TCP]\nPortHigh = 1\n[Communications]\nSendSize = 3\n[Protocol TCP]\n"
       "PortLow = 7",
       NC_SendSize, 3},
  };
  for (const Case& c : cases) {
    // A case that starts with '[' brings its own sections; any other is put under
    // [Communications], so "SendSize = 0x10" is read as that header line followed by the setting.
    // Each Load replaces the whole file, which keeps the cases independent.
    const std::string body = c.line[0] == '[' ? std::string(c.line) + "\n"
                                              : std::string("[Communications]\n") + c.line + "\n";
    Load(body);
    EXPECT_EQ(Int(c.id), c.value) << c.line;
  }
}

TEST_F(NetConfigTest, IntegerWidths) {
  // Each value lies outside at least one width: the first is too large for 16 and 8 bits, -40000
  // is below -32768, and 200 exceeds 127 but fits 16 bits.
  Load("[Communications]\nSendSize = 0xFFFFFFFF\nReceiveSize = -40000\nRetryTimeout = 200\n");
  int8_t b = 0;
  int16_t h = 0;
  ASSERT_EQ(net_ConfigGet(NC_SendSize, &h, NCF_INT, 2), 0);
  EXPECT_EQ(h, INT16_MAX);
  ASSERT_EQ(net_ConfigGet(NC_SendSize, &b, NCF_INT, 1), 0);
  EXPECT_EQ(b, INT8_MAX);
  ASSERT_EQ(net_ConfigGet(NC_ReceiveSize, &h, NCF_INT, 2), 0);
  EXPECT_EQ(h, INT16_MIN);
  ASSERT_EQ(net_ConfigGet(NC_RetryTimeout, &b, NCF_INT, 1), 0);
  EXPECT_EQ(b, INT8_MAX);
  // Asking again with a wider type gives the full 200, so the clamping to 127 above applied to
  // that answer and not to the stored setting.
  ASSERT_EQ(net_ConfigGet(NC_RetryTimeout, &h, NCF_INT, 2), 0);
  EXPECT_EQ(h, 200);

  // Only the width asked for is written.
  unsigned char bytes[8];
  std::memset(bytes, 0xAA, sizeof bytes);
  ASSERT_EQ(net_ConfigGet(NC_RetryTimeout, bytes, NCF_INT, 2), 0);
  EXPECT_EQ(bytes[2], 0xAA);
  // Widths other than 1, 2 and 4 are refused, even 8, for which the array has room, and the first
  // byte must stay as it was.
  for (int width : {0, -1, 3, 8}) {
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(net_ConfigGet(NC_RetryTimeout, bytes, NCF_INT, width), -1) << width;
    EXPECT_EQ(bytes[0], 0xAA);
  }
}

TEST_F(NetConfigTest, BufferForm) {
  // The width counts the terminator: "odbc.ini" has eight characters, so a width of 8 keeps seven
  // of them. A width of 1 has room for the terminator alone.
  EXPECT_EQ(Text(NC_INIFile, 8), "odbc.in");
  EXPECT_EQ(Text(NC_INIFile, 1), "");
  // Passing buf + 1 leaves a guard character in front, where a terminator placed at width - 1
  // would land for width 0.
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(net_ConfigGet(NC_INIFile, buf + 1, NCF_BUFFER, 0), -1);  // would write before it
  EXPECT_EQ(net_ConfigGet(NC_INIFile, buf + 1, NCF_BUFFER, -5), -1);
  EXPECT_EQ(std::string(buf, 4), "####");
  Load("[Communications]\nShowErrors = off\n");
  // The text form gives the normalised number, not the word "off" from the file.
  EXPECT_EQ(Text(NC_ShowErrors), "0");
  // A word that is no yes or no keeps the default (Yes), and it is a problem named so.
  Load("[Communications]\nShowErrors = nope\n");
  EXPECT_EQ(Text(NC_ShowErrors), "1");
  const std::vector<std::string> problems = net_ConfigProblems(false);
  // Fatal on purpose, because the next check indexes the first element.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], std::string("ShowErrors = nope in [Communications] takes ") +
                             kYesNoValues);
}

// The caller owns the text it receives and releases it with ut_Free before the pointer is used
// again. The width plays no part in this form, so 0 is accepted here although the buffer form
// refuses it.
TEST_F(NetConfigTest, AllocForm) {
  Load("[Protocol SPX]\nHostFile = /etc/vtr hosts\n[Protocol TCP]\nBrokerPort = 0x10\n");
  char* text = nullptr;
  ASSERT_EQ(net_ConfigGet(NC_HostFile, &text, NCF_ALLOC, 0), 0);
  EXPECT_STREQ(text, "/etc/vtr hosts");
  ut_Free(text);
  ASSERT_EQ(net_ConfigGet(NC_BrokerPort, &text, NCF_ALLOC, 0), 0);
  // The copy holds the converted value: 0x10 in the file comes out as decimal 16.
  EXPECT_STREQ(text, "16");
  ut_Free(text);
  ASSERT_EQ(net_ConfigGet(NC_QuerySAP, &text, NCF_ALLOC, 0), 0);
  EXPECT_STREQ(text, "1");
  ut_Free(text);
}

TEST_F(NetConfigTest, BadCallsAndUnknownIds) {
  int32_t v = 5;
  EXPECT_EQ(net_ConfigGet(NC_BrokerPort, nullptr, NCF_INT, 4), -1);
  EXPECT_EQ(net_ConfigGet(NC_BrokerPort, &v, 3, 4), -1);
  EXPECT_EQ(net_ConfigGet(NC_BrokerPort, &v, 0, 4), -1);
  // Refused calls must leave the caller's variable alone.
  EXPECT_EQ(v, 5);
  // An unknown id is a text setting without value.
  EXPECT_EQ(Int(0x7777), 0);
  EXPECT_EQ(Text(0x7777), "");
  char* text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(net_ConfigGet(0x7777, &text, NCF_ALLOC, 0), 0);
  EXPECT_EQ(text, nullptr);
}

TEST_F(NetConfigTest, MissingFileOrNoVtrConfigKeepsDefaults) {
  // With the variable removed, getenv answers null, so the next line checks that a null path
  // counts as no file and not as an error.
  unsetenv("VTRCONFIG");
  EXPECT_EQ(net_ConfigRead(std::getenv("VTRCONFIG")), 0);
  EXPECT_EQ(Int(NC_BrokerPort), 60001);
  EXPECT_EQ(net_ConfigRead("/nonexistent-vtr/vtrbroker.ini"), 0);
  EXPECT_EQ(Int(NC_BrokerPort), 60001);
  EXPECT_EQ(Int(NC_SAPServiceType), 12831);
}

TEST_F(NetConfigTest, RereadDropsOldValues) {
  Load("[Protocol TCP]\nBrokerPort = 7000\n");
  EXPECT_EQ(Int(NC_BrokerPort), 7000);
  // The second file does not mention BrokerPort. If reads were merged, 7000 would survive; the
  // default must return instead.
  Load("[Protocol TCP]\nPortLow = 1\n");
  EXPECT_EQ(Int(NC_BrokerPort), 60001);
  EXPECT_EQ(Int(NC_PortLow), 1);
}

TEST_F(NetConfigTest, QelmBuild) {
  const char* file =
      "[ODBC]\nINIFile = odbc-side.ini\n[QELM]\nINIFile = qelm-side.ini\n"
      "ShowLoadUnload = Yes\n";
  EXPECT_EQ(Text(NC_INIFile), "odbc.ini");
  Load(file);
  EXPECT_EQ(Text(NC_INIFile), "odbc-side.ini");
  // ShowLoadUnload = Yes stands under [QELM], a section this build of the table does not consult
  // for it, so the default 0 remains.
  EXPECT_EQ(Int(NC_ShowLoadUnload), 0);

  // Drops odbc-side.ini before the switch, so the next check sees the default of the QELM table
  // and not a value left from the earlier read.
  net_ConfigReset();
  net_ConfigUseQelm(true);
  EXPECT_EQ(Text(NC_INIFile), "qelm.ini");
  Load(file);
  EXPECT_EQ(Text(NC_INIFile), "qelm-side.ini");
  EXPECT_EQ(Int(NC_ShowLoadUnload), 1);
  for (NetConfig* r = net_ConfigTable(); r->id != 0; ++r) {
    const bool last3 = r->id == NC_INIFile || r->id == NC_ShowLoadUnload || r->id == NC_DebugFile;
    if (last3) {
      EXPECT_STREQ(r->section, "QELM");
    }
  }
}

TEST_F(NetConfigTest, InitTakesTheRuntimeValues) {
  Load(
      "[Protocol TCP]\nPortLow = 5000\nPortHigh = 0x13EC\n[Communications]\n"
      "DataEncryption = Yes\n");
  // Cleared first so that the values checked below can come from net_Init alone. 0x13EC is 5100.
  // The fixture does not restore this global, hence the second clearing at the end.
  g_netRuntime = NetRuntime{};
  EXPECT_EQ(net_Init(), 0);
  EXPECT_EQ(g_netRuntime.dataEncryption, 1);
  EXPECT_EQ(g_netRuntime.portLow, 5000);
  EXPECT_EQ(g_netRuntime.portHigh, 5100);
  g_netRuntime = NetRuntime{};
}

// A second set of settings put in force and taken out again: the process's values, its
// runtime values and its build of the table come back untouched.
TEST_F(NetConfigTest, SecondSettingsSetLeavesTheProcessSettingsAlone) {
  Load("[Protocol TCP]\nBrokerPort = 7000\n[Communications]\nDataEncryption = Yes\n");
  ASSERT_EQ(net_Init(), 0);
  NetSettings client;
  client.qelm = true;
  // The swap exchanges the two sets, so client now holds the process's values, including port
  // 7000, until the next swap. Load and net_Init act on whichever set is in force.
  net_ConfigSwap(&client);  // the client's set in force: defaults, QELM table
  EXPECT_EQ(Int(NC_BrokerPort), 60001);
  EXPECT_EQ(Text(NC_INIFile), "qelm.ini");
  Load("[Protocol TCP]\nBrokerPort = 7100\n[Communications]\nDataEncryption = No\n");
  ASSERT_EQ(net_Init(), 0);
  EXPECT_EQ(g_netRuntime.dataEncryption, 0);
  net_ConfigSwap(&client);  // the process's set back
  EXPECT_EQ(Int(NC_BrokerPort), 7000);
  EXPECT_EQ(Text(NC_INIFile), "odbc.ini");
  EXPECT_EQ(g_netRuntime.dataEncryption, 1);
  net_ConfigSwap(&client);  // the client's again, as it was read
  EXPECT_EQ(Int(NC_BrokerPort), 7100);
  EXPECT_EQ(g_netRuntime.dataEncryption, 0);
  // This swap has to come before the free: without it, client would still hold the process's set,
  // and that one would be released.
  net_ConfigSwap(&client);
  net_SettingsFree(&client);
  // Freed entries are expected to be null, so the structure keeps no dangling pointers.
  for (char* v : client.values) EXPECT_EQ(v, nullptr);
  EXPECT_EQ(Int(NC_BrokerPort), 7000);
  g_netRuntime = NetRuntime{};
}

}  // namespace
}  // namespace vtr
