// tsql_conn_test.cpp - the connect-option parse of the Transact-SQL drivers as a table of
// options texts, and the initial SQL preparation: translated whole, refused with a NUL byte.
#include "drivers/tsql/tsql_conn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/log_capture.h"

namespace vtr {
namespace {

// Checks the option parse against a table and the initial SQL preparation against real files in a
// temporary directory. Each parsed record is flattened to one string in the fixed order L, C, H,
// S, so a single comparison covers both the flags and the values. Captured log lines show whether
// a warning or an error was written.
std::string Shown(const SybConnectOptions& o) {
  std::string s;
  if (o.hasLanguage) s += "L=" + o.language + " ";
  if (o.hasCharset) s += "C=" + o.charset + " ";
  if (o.hasHost) s += "H=" + o.host + " ";
  if (o.hasServer) s += "S=" + o.server + " ";
  return s;
}

TEST(SybConnectOptions, EachLetterTakesItsValueAndOthersAreSkippedWithAWarning) {
  const struct {
    const char* text;
    const char* parsed;
    bool warned;
  } cases[] = {
      {nullptr, "", false},
      {"", "", false},
      {"-S SRV", "S=SRV ", false},
      {"-Ssrv2 -H host1", "H=host1 S=srv2 ", false},
      {"-L us_english -C iso_1", "L=us_english C=iso_1 ", false},
      {"-S one -S two", "S=two ", false},
      {"-H \"a host\"", "H=a host ", false},
      {"-X -S SRV", "S=SRV ", true},
      {"-Q", "", true},
      {"plain words -H h", "H=h ", false},
  };
  // Parsing succeeds even for the rows that warn: "-X -S SRV" skips X and still takes the server.
  for (const auto& c : cases) {
    // A new capture for each row keeps one row's warning from counting for the next.
    LogCapture log(LOG_WARNING);
    SybConnectOptions o;
    o.hasServer = true;  // whatever the record held before is replaced
    ASSERT_EQ(syb_ParseConnectOptions(c.text, &o), ERR_SUCCESS) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Shown(o), c.parsed) << (c.text ? c.text : "(null)");
    EXPECT_EQ(log.Has("invalid connect option specified"), c.warned)
        << (c.text ? c.text : "(null)") << log.Text();
  }
}

TEST(SybInitialSql, TheFileIsTranslatedWholeAndANulByteRefusesIt) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/vtr_tsql_initsql.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(root + "/one.sql") << "create table t (a int)\nselect {fn ucase(x)} from t\n";
    std::string path;
    StmtText stmt{};
    // The name is given without its extension here and the path comes back with ".sql" added.
    ASSERT_TRUE(syb_PrepareInitialSql((root + "/one").c_str(), 1 << 20, &path, &stmt));
    EXPECT_EQ(path, root + "/one.sql");
    // Both statements stay in one text: the column gains an explicit null and the escape becomes
    // upper(x), with the line breaks kept.
    EXPECT_STREQ(stmt.nativeText, "create table t (a int null)\nselect  upper(x) from t\n");
    ESC_FreeText(&stmt);
  }
  {
    // The explicit length 16 counts 8 bytes, the NUL and 7 more; without it the string would stop
    // at "select 1".
    std::ofstream(root + "/nul.sql", std::ios::binary) << std::string("select 1\0 from t", 16);
    LogCapture log(LOG_ERROR);
    std::string path;
    StmtText stmt{};
    EXPECT_FALSE(syb_PrepareInitialSql((root + "/nul.sql").c_str(), 1 << 20, &path, &stmt));
    // A refused file leaves no text behind, so there is nothing for the caller to free.
    EXPECT_EQ(stmt.nativeText, nullptr);
    EXPECT_TRUE(log.Has("preparation of " + root + "/nul.sql failed")) << log.Text();
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vtr
