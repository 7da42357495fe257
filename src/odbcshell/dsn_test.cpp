// dsn_test.cpp - data-source resolution over real odbc.ini files read through libodbcinst
// (ODBCSYSINI/ODBCINI point into a temporary folder), with the headless and the scripted
// dialog providers.
#include "odbcshell/dsn.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "odbcshell/dialog.h"
#include "odbcshell/test_folder.h"

namespace vtr {
namespace {

// The sections below are the fixed input of the tests: the fixture writes them to disk anew for
// each test and points the environment at them before any code reads a setting. Tests then either
// run a whole resolution through Resolve, checking the code, the returned string and the queued
// texts, or call LoadDsnRecord and ValidateDsnRecord directly to look at the record itself. The
// scripted provider stands in for the user: it logs each dialog request, may edit the record and
// gives the chosen answer. A section such as nohost or fbs0 has one setting missing or out of
// range, so a failure points at one rule.
const char* kOdbcIni =
    "[complete]\nDriver=Vantorel\nDescription=a test source\nServerType=test\nHost=127.0.0.1\n"
    "Database=db1\nOptions=opt\nServerOptions=sopt\nLastUser=last\nPassword=stored\n"
    "ReadOnly=Yes\nFetchBufferSize=20\n\n"
    "[nohost]\nDriver=Vantorel\nServerType=test\n\n"
    "[misspelt]\nDriver=Vantorel\nSeverType=test\nHost=h\n\n"
    "[fbs0]\nDriver=Vantorel\nServerType=test\nHost=h\nFetchBufferSize=0\n\n"
    "[fbs100]\nDriver=Vantorel\nServerType=test\nHost=h\nFetchBufferSize=100\n\n"
    "[fbs1000]\nDriver=Vantorel\nServerType=test\nHost=h\nFetchBufferSize=1000\n\n"
    "[fbsbig]\nDriver=Vantorel\nServerType=test\nHost=h\nFetchBufferSize=65536\n\n"
    "[nologin]\nDriver=Vantorel\nServerType=test\nHost=h\nNoLoginBox=Yes\n\n"
    "[spx]\nDriver=Vantorel\nServerType=test\nHost=h\nProtocol=ipx/spx\n\n"
    "[nopwd]\nDriver=Vantorel\nServerType=test\nHost=h\n\n"
    "[longpwd]\nDriver=Vantorel\nServerType=test\nHost=h\n"
    "Password=0123456789012345678901234567890123456789\n\n";

// The provider is registered by address and is a member here, so TearDown must unregister it
// before the fixture object goes away.
class DsnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    // An empty folder name would turn the paths below into files of the root folder, so the test
    // stops here.
    ASSERT_FALSE(dir_.empty());
    // The library need not exist: the tests call the resolution code directly and no driver
    // manager loads the driver.
    std::ofstream(dir_ + "/odbcinst.ini") << "[Vantorel]\nDriver=/nonexistent/libvtrodbc.so\n";
    std::ofstream(dir_ + "/odbc.ini") << kOdbcIni;
    // ODBCSYSINI names a folder while ODBCINI names the file itself. The last argument replaces a
    // value left by an earlier test.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    // HOME moves as well, so that a lookup relative to the home folder cannot reach the data
    // sources of whoever runs the tests.
    setenv("HOME", dir_.c_str(), 1);
    setenv("VANTORELINI", (dir_ + "/vantorel.ini").c_str(), 1);  // the dialogs' lists
    dlg_SetProvider(&scripted_);
  }
  // The files go first because rmdir removes only an empty folder. The settings file and its lock
  // may not exist; the failed unlink is then ignored.
  void TearDown() override {
    dlg_SetProvider(nullptr);
    unlink((dir_ + "/odbcinst.ini").c_str());
    unlink((dir_ + "/odbc.ini").c_str());
    unlink((dir_ + "/vantorel.ini").c_str());
    unlink((dir_ + "/vantorel.ini.lock").c_str());
    unsetenv("VANTORELINI");
    rmdir(dir_.c_str());
  }
  // Clears messages_ first, so a test that calls this several times sees just the texts of the
  // last call. The out string is copied on failure too.
  int Resolve(const std::string& in, uint16_t mode, std::string* out = nullptr) {
    std::string o;
    messages_.clear();
    int rc = ResolveDataSource(nullptr, in, mode, &o, &messages_);
    if (out) *out = o;
    return rc;
  }
  // Counts requests since asked was last cleared, not since the last Resolve; a test that resolves
  // repeatedly clears it between calls.
  int Dialogs() const { return static_cast<int>(scripted_.asked.size()); }

  std::string dir_;
  ScriptedDialogProvider scripted_;
  std::vector<std::string> messages_;
};

// The application's keys come first in its own order, then the remaining ones in the order of
// kDsnKeys. NoLoginBox and Protocol are not in the section, so their values show the record's
// defaults being written out.
TEST_F(DsnTest, CompleteSourceNeedsNoDialogAndCarriesItsEntriesInOrder) {
  std::string out;
  ASSERT_EQ(Resolve("DSN=complete;UID=u;PWD=p", 1, &out), kResolveDone);
  EXPECT_EQ(Dialogs(), 0);
  EXPECT_EQ(out,
            "DSN=complete;UID=u;PWD=p;Database=db1;Driver=Vantorel;FetchBufferSize=20;"
            "Host=127.0.0.1;NoLoginBox=No;Options=opt;Protocol=TCP/IP;ReadOnly=Yes;"
            "ServerOptions=sopt;ServerType=test");
  EXPECT_EQ(out.find("Description"), std::string::npos);
  EXPECT_EQ(out.find("LastUser"), std::string::npos);
  EXPECT_EQ(out.find("stored"), std::string::npos);  // Password entry not passed on as such
}

// LastUser stands in for a missing UID and the Password entry for a missing PWD. The record is
// loaded without resolving, so the values are seen before a connect string is built from them.
TEST_F(DsnTest, StoredUserAndPasswordFillMissingKeys) {
  DsnRecord r;
  AttrList list;
  LoadDsnRecord(&r, &list, "DSN=complete");
  EXPECT_EQ(r.uid, "last");
  EXPECT_EQ(r.pwd, "stored");
  EXPECT_FALSE(r.fileDsn);
  EXPECT_EQ(r.sourceLabel, "DSN");
}

// Modes 1 and 3 are ODBC's complete and complete-required. The nopwd section is used because the
// stored Password of the complete section would fill the gap and no dialog would be needed.
TEST_F(DsnTest, MissingPasswordAsksTheDialogInModesOneAndThree) {
  for (uint16_t mode : {1, 3}) {
    scripted_.asked.clear();
    // The edit plays the user typing a password; finding it in the result shows that the dialog's
    // changes to the record reach the connect string.
    scripted_.edit = [](DsnRecord* r) { r->pwd = "typed"; };
    std::string out;
    ASSERT_EQ(Resolve("DSN=nopwd;UID=u", mode, &out), kResolveDone) << mode;
    ASSERT_EQ(Dialogs(), 1) << mode;
    EXPECT_TRUE(scripted_.asked[0].dialog);
    EXPECT_EQ(scripted_.asked[0].templateId, kLoginDialogTemplate);
    EXPECT_NE(out.find("PWD=typed"), std::string::npos) << out;
  }
  // Drops the request logged by the last pass of the loop, which would otherwise be counted
  // against mode 0.
  scripted_.asked.clear();
  EXPECT_EQ(Resolve("DSN=nopwd;UID=u", 0), kResolveDone);  // mode 0: empty password
  EXPECT_EQ(Dialogs(), 0);
}

// A missing password alone does not stop the fallback, since mode 0 accepts an empty one, but a
// missing Host does. The message then has to tell that the dialog was wanted.
TEST_F(DsnTest, HeadlessProviderFallsBackToModeZero) {
  dlg_SetProvider(nullptr);
  EXPECT_EQ(Resolve("DSN=nopwd;UID=u", 1), kResolveDone);  // complete record: goes on
  EXPECT_EQ(Resolve("DSN=nohost;UID=u;PWD=p", 1), kResolveIncomplete);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("login dialog not available"), std::string::npos);
}

// Without a dialog a missing key ends the resolution with a text naming the key and where
// it was looked for, and the data source's keys the driver does not read.
TEST_F(DsnTest, MissingServerTypeOrHostIsNamedWithTheDataSource) {
  // Each text is a part of the one message expected. In the third case the empty ServerType of the
  // connect string wins over the section's "test", so the setting counts as missing. The fourth
  // names no data source and gets a different wording, and the last one shows the dialog notice
  // put before the same reason.
  const struct {
    const char* in;
    uint16_t mode;
    const char* text;
  } cases[] = {
      {"DSN=nohost;UID=u;PWD=p", 0,
       "No Host in the data source \"nohost\" (odbc.ini) nor in the connect string (the machine "
       "of the request broker)[SQLSTATE:08001]"},
      {"DSN=misspelt;UID=u;PWD=p", 0,
       "No ServerType in the data source \"misspelt\" (odbc.ini) nor in the connect string (the "
       "server type the broker's mapping rules match); keys of the data source that the driver "
       "does not read: SeverType[SQLSTATE:08001]"},
      {"DSN=complete;ServerType=;UID=u;PWD=p", 0,
       "No ServerType in the data source \"complete\""},
      {"Driver=Vantorel;Host=h;UID=u;PWD=p", 0, "The connect string names no ServerType"},
      {"DSN=misspelt;UID=u;PWD=p", 1, "login dialog not available, and the connect cannot go on "
       "without it: No ServerType in the data source \"misspelt\""},
  };
  dlg_SetProvider(nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.in, c.mode), kResolveIncomplete) << c.in;
    ASSERT_EQ(messages_.size(), 1u) << c.in;
    EXPECT_NE(messages_[0].find(c.text), std::string::npos) << messages_[0];
  }
}

// Validation fills an empty Host with "localhost" yet still reports it. Mode 0 therefore fails,
// while mode 1 opens the dialog with the field already filled, and accepting it unchanged is
// enough.
TEST_F(DsnTest, EmptyHostFailsModeZeroAndOpensTheDialogWithLocalhost) {
  EXPECT_EQ(Resolve("DSN=nohost;UID=u;PWD=p", 0), kResolveIncomplete);
  EXPECT_EQ(Dialogs(), 0);
  std::string seenHost;
  scripted_.edit = [&](DsnRecord* r) { seenHost = r->host; };
  std::string out;
  EXPECT_EQ(Resolve("DSN=nohost;UID=u;PWD=p", 1, &out), kResolveDone);
  EXPECT_EQ(seenHost, "localhost");
  EXPECT_NE(out.find("Host=localhost"), std::string::npos);
}

// Mode 2 asks for the dialog although nothing is missing, so the cancel is reached with a complete
// source.
TEST_F(DsnTest, CancelledDialogAnswersOne) {
  scripted_.dialogAnswer = DialogAnswer::kCancel;
  EXPECT_EQ(Resolve("DSN=complete;UID=u;PWD=p", 2), kResolveCancelled);
  EXPECT_EQ(Dialogs(), 1);
}

// The same mode 2 as in the cancel test, but the section's NoLoginBox=Yes outranks the request to
// prompt.
TEST_F(DsnTest, NoLoginBoxShowsNoDialogEvenWhenPrompted) {
  EXPECT_EQ(Resolve("DSN=nologin;UID=u;PWD=p", 2), kResolveDone);
  EXPECT_EQ(Dialogs(), 0);
}

// Everything runs in mode 0, so a bad value ends in a message and not in a dialog. Braces keep a
// semicolon or equals sign inside a value; without them the second equals sign cuts "x=y" to "x".
// The 40-character passwords exceed the 32 allowed, and the message names the key the value came
// from, Password or PWD. The eleven-digit FetchBufferSize is longer than its ten-character field,
// so just the key is expected in its text.
TEST_F(DsnTest, ValuesTakeTheirRules) {
  struct Case {
    const char* in;
    int rc;
    const char* expect;  // in the out string (rc 0) or in the message (rc 2); may be empty
  } const cases[] = {
      {"DSN=complete;UID=u;PWD={a;b=c}", kResolveDone, "PWD={a;b=c}"},
      {"DSN=complete;UID=u;PWD=p;Options=x=y", kResolveDone, "Options=x;"},
      {"DSN=spx;UID=u;PWD=p", kResolveDone, "Protocol=SPX/IPX"},
      // A transport the driver does not know is refused by name, with the known ones.
      {"DSN=complete;UID=u;PWD=p;Protocol=Banyan", kResolveIncomplete,
       "Protocol \"Banyan\" is not a transport this driver knows; the known ones are "
       "TCP/IP"},
      {"DSN=complete;UID=u;PWD=p;Protocol=tcp", kResolveDone, "Protocol=tcp;"},
      // FetchBufferSize as written, up to the 16-bit rows-per-fetch bound.
      {"DSN=nopwd;UID=u;PWD=p", kResolveDone, "FetchBufferSize=60;"},  // none: the default
      {"DSN=fbs0;UID=u;PWD=p", kResolveIncomplete, "from 1 to 65535"},
      {"DSN=fbs100;UID=u;PWD=p", kResolveDone, "FetchBufferSize=100;"},
      {"DSN=fbs1000;UID=u;PWD=p", kResolveDone, "FetchBufferSize=1000;"},
      {"DSN=complete;UID=u;PWD=p;FetchBufferSize=65535", kResolveDone, "FetchBufferSize=65535;"},
      {"DSN=fbsbig;UID=u;PWD=p", kResolveIncomplete, "from 1 to 65535"},
      {"DSN=complete;UID=u;PWD=p;FetchBufferSize=12x", kResolveIncomplete, "from 1 to 65535"},
      {"DSN=complete;UID=u;PWD=p;FetchBufferSize=-5", kResolveIncomplete, "from 1 to 65535"},
      {"DSN=complete;UID=u;PWD=p;FetchBufferSize=99999999999", kResolveIncomplete,
       "FetchBufferSize"},
      {"DSN=longpwd;UID=u", kResolveIncomplete, "Password"},
      {"DSN=complete;UID=u;PWD=0123456789012345678901234567890123456789", kResolveIncomplete,
       "PWD"},
      {"DSN=complete;UID=u;PWD=p;Database=", kResolveDone, "Database=;"},  // the application's
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Resolve(c.in, 0, &out), c.rc) << c.in;
    if (c.rc == kResolveDone) {
      // The semicolon in expected texts pins the end of a value: "Database=;" matches only if the
      // application's empty value has replaced the section's db1.
      EXPECT_NE(out.find(c.expect), std::string::npos) << c.in << " -> " << out;
    } else if (*c.expect) {
      ASSERT_EQ(messages_.size(), 1u) << c.in;
      EXPECT_NE(messages_[0].find(c.expect), std::string::npos) << messages_[0];
      EXPECT_NE(messages_[0].find("[SQLSTATE:08001]"), std::string::npos);
      EXPECT_EQ(messages_[0].find("0123456789"), std::string::npos);  // never the value
    }
  }
}

TEST_F(DsnTest, WithoutADsnTheCallIsAFileDsn) {
  DsnRecord r;
  AttrList list;
  LoadDsnRecord(&r, &list, "Driver=Vantorel;ServerType=test;Host=h;UID=u;PWD=p");
  EXPECT_TRUE(r.fileDsn);
  EXPECT_EQ(r.sourceLabel, "(File DSN)");
  std::string out;
  ASSERT_EQ(Resolve("Driver=Vantorel;ServerType=test;Host=h;UID=u;PWD=p", 0, &out), kResolveDone);
  // Searching backwards from position 0 tests only the start of the string, where a DSN key would
  // stand.
  EXPECT_EQ(out.rfind("DSN=", 0), std::string::npos) << out;
  // A DSN name longer than its field makes the call a file-DSN call.
  LoadDsnRecord(&r, &list, "DSN=" + std::string(40, 'a'));
  EXPECT_TRUE(r.fileDsn);
}

// Each step repairs just the setting reported before, so the next answer shows which check
// follows: name, server type, host, protocol, buffer size. A name starting with a digit is
// refused. The host needs no repair here, because the failing call itself has filled it.
TEST_F(DsnTest, ValidationOrder) {
  DsnRecord r;
  // A new record counts as a file DSN by default; this one is to be checked as a named source.
  r.fileDsn = false;
  r.dsn = "1abc";
  EXPECT_EQ(ValidateDsnRecord(&r), kCtlDsn);
  r.dsn = "abc";
  EXPECT_EQ(ValidateDsnRecord(&r), kCtlServerType);
  r.serverType = "test";
  EXPECT_EQ(ValidateDsnRecord(&r), kCtlHost);
  EXPECT_EQ(r.host, "localhost");
  r.protocol.clear();
  EXPECT_EQ(ValidateDsnRecord(&r), kCtlProtocol);
  r.protocol = "TCP/IP";
  r.fetchBufferSize = "99";
  EXPECT_EQ(ValidateDsnRecord(&r), 0);
  // One range for the dialog, the installer and resolution: the protocol's bound.
  for (const char* rows : {"100", "1000", "65535"}) {
    r.fetchBufferSize = rows;
    EXPECT_EQ(ValidateDsnRecord(&r), 0) << rows;
  }
  // 0 and 65536 lie just outside the range, and "12x" must not pass as 12.
  for (const char* rows : {"0", "65536", "12x", "-5", ""}) {
    r.fetchBufferSize = rows;
    EXPECT_EQ(ValidateDsnRecord(&r), kCtlFetchBufferSize) << rows;
  }
}

}  // namespace
}  // namespace vtr
