// dsndialog_test.cpp - the login and setup dialogs through the real dialog core over the
// scripted surface: paging, the validation loop, bindings, byte limits, lists in a private
// settings file, and the login dialog inside connect-string resolution.
#include "odbcshell/dsndialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "odbcshell/test_folder.h"
#include "util/iniedit.h"

namespace vtr {
namespace {

// SetUp writes this text as odbc.ini. The source dlgpwd names a server type, host and database but
// no password, so the login dialog has one to add; dlgnohost lacks the Host as well.
const char* kDialogOdbcIni =
    "[dlgpwd]\nDriver=Vantorel\nServerType=test\nHost=h1\nDatabase=db1\n\n"
    "[dlgnohost]\nDriver=Vantorel\nServerType=test\n\n";

// Walks the string one sequence at a time: the lead byte gives the length, and the bytes after it
// must be continuation bytes. It looks at the shape of the sequences only, which is enough to show
// a text cut inside a character. An empty string passes.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For U+00E9 the lead byte 0xC3 shifted right by 5 is 6, so the sequence has 2 bytes. Its
    // second byte 0xA9 gives 5, 10 and 21 in the three shifts, matches nothing and yields 0, so a
    // text cannot begin in the middle of a character.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The second test catches a text that ends early: a last byte 0xC3 asks for 2 bytes where only
    // 1 is left.
    if (!n || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class DsnDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    // The file paths below are built on dir_, so an empty name must stop the setup before anything
    // is written.
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/odbcinst.ini") << "[Vantorel]\nDriver=/nonexistent/libvtrodbc.so\n";
    std::ofstream(dir_ + "/odbc.ini") << kDialogOdbcIni;
    // The four variables lead the lookups of driver, data sources and settings into the test's own
    // folder, so a result does not depend on the files of the user who runs the tests.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    settings_ = dir_ + "/vantorel.ini";
    setenv("VANTORELINI", settings_.c_str(), 1);
    // The provider is a member of the fixture and is passed by pointer; TearDown takes it out
    // again before the fixture is destroyed.
    dlg_SetProvider(&scripted_);
  }
  void TearDown() override {
    dlg_SetProvider(nullptr);
    unsetenv("VANTORELINI");
    // rmdir removes only an empty folder, so each file goes first, the lock file of the settings
    // included. A file that a test never made just lets its unlink fail.
    for (const char* f : {"odbcinst.ini", "odbc.ini", "vantorel.ini", "vantorel.ini.lock"})
      unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  // Reads the settings file as it stands now; a file that does not exist gives an empty string.
  std::string Settings() {
    std::ifstream in(settings_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A record that OK accepts without any edit, so a test that breaks one field knows which field
  // stopped the dialog.
  static DsnRecord Complete() {
    DsnRecord r;
    r.fileDsn = false;
    r.dsn = "src";
    r.sourceLabel = "DSN";
    r.serverType = "test";
    r.host = "h1";
    return r;
  }

  std::string dir_, settings_;
  ScriptedDialogProvider scripted_;
};

TEST_F(DsnDialogTest, LoginDialogPagesValidationAndFocus) {
  // One row of the table: drive acts as the user, check looks at the surface right after it while
  // the dialog still runs, and answer is what RunDsnDialog must return.
  struct Case {
    const char* name;
    std::function<void(ScriptedSurface&)> drive;
    std::function<void(ScriptedSurface&)> check;  // after the drive
    DialogAnswer answer;
  };
  // Shows that the drive really ran, since a dialog that never opened would skip every expectation
  // inside it. After the run it is compared with null only, because the surface need not outlive
  // the dialog.
  ScriptedSurface* seen = nullptr;
  const Case cases[] = {
      {"first field has the focus at the start",
       [](ScriptedSurface&) {},
       [](ScriptedSurface& s) {
         EXPECT_EQ(s.page, 0);
         EXPECT_EQ(s.focused, kCtlUid);
       },
       DialogAnswer::kCancel},
      {"Ctrl+Tab on the last page wraps to the first and focuses its first field",
       [](ScriptedSurface& s) {
         s.CtrlTab();
         EXPECT_EQ(s.page, 1);
         EXPECT_EQ(s.focused, kCtlServerType);
         s.CtrlTab();
         EXPECT_EQ(s.page, 2);
         s.CtrlTab();
       },
       [](ScriptedSurface& s) {
         EXPECT_EQ(s.page, 0);
         EXPECT_EQ(s.focused, kCtlUid);
       },
       DialogAnswer::kCancel},
      {"empty host: localhost shown, Database page in front, host focused and selected",
       [](ScriptedSurface& s) {
         // The first OK only fills in the default and keeps the dialog open, so the user sees the
         // host before it is used. The control then holds "localhost", which is why the second OK
         // needs no further typing.
         s.Type(kCtlHost, "");
         s.Press(kIdOk);
         EXPECT_FALSE(s.ended);
         EXPECT_EQ(s.At(kCtlHost).text, "localhost");
         EXPECT_EQ(s.page, 1);
         EXPECT_EQ(s.focused, kCtlHost);
         EXPECT_TRUE(s.allSelected);
         s.Press(kIdOk);  // the second OK goes through
       },
       [](ScriptedSurface& s) { EXPECT_TRUE(s.ended); },
       DialogAnswer::kOk},
      {"a row buffer size beyond 65535 sends the user back to it; 1000 is taken",
       [](ScriptedSurface& s) {
         s.Type(kCtlFetchBufferSize, "65536");
         s.Press(kIdOk);
         EXPECT_FALSE(s.ended);
         EXPECT_EQ(s.focused, kCtlFetchBufferSize);
         s.Type(kCtlFetchBufferSize, "1000");
         s.Press(kIdOk);
       },
       [](ScriptedSurface& s) { EXPECT_TRUE(s.ended); },
       DialogAnswer::kOk},
      {"a line break in ServerType is refused, the focus goes back to it",
       [](ScriptedSurface& s) {
         // Written as it is, this value would start a section named Blocking in the settings file;
         // the search after the loop looks for that name.
         s.Type(kCtlServerType, "x\n[Blocking]");
         s.Press(kIdOk);
         EXPECT_FALSE(s.ended);
         EXPECT_EQ(s.focused, kCtlServerType);
         s.Press(kIdCancel);
       },
       [](ScriptedSurface&) {},
       DialogAnswer::kCancel},
      {"the protocol box lists the three protocols sorted",
       [](ScriptedSurface& s) {
         const auto& items = s.At(kCtlProtocol).items;
         ASSERT_EQ(items.size(), 3u);
         EXPECT_EQ(items[0], "DECnet");
         EXPECT_EQ(items[1], "SPX/IPX");
         EXPECT_EQ(items[2], "TCP/IP");
         // Complete sets no protocol, so index 2, "TCP/IP", is what the box shows for a record
         // without a choice of its own.
         EXPECT_EQ(s.At(kCtlProtocol).selected, 2);
       },
       [](ScriptedSurface&) {},
       DialogAnswer::kCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DsnRecord r = Complete();
    // The lambda holds c and seen by reference, which is enough because the dialog runs and ends
    // within this turn of the loop.
    scripted_.drive = [&](ScriptedSurface& s) {
      c.drive(s);
      c.check(s);
      seen = &s;
    };
    EXPECT_EQ(RunDsnDialog(&r, kLoginDialogTemplate, nullptr), c.answer);
    EXPECT_NE(seen, nullptr);
    if (c.answer == DialogAnswer::kCancel) {
      EXPECT_EQ(r.host, "h1");  // the record is untouched
    }
    seen = nullptr;
  }
  // Only the two OK answers wrote lists; the refused ServerType never got there.
  EXPECT_EQ(Settings().find("Blocking"), std::string::npos);
  // The cases share one settings file, so the lists are looked at once, after the last of them.
  // The name is a key with an empty value directly under its section.
  EXPECT_NE(Settings().find("[Server Types]\ntest="), std::string::npos);
}

TEST_F(DsnDialogTest, CancelLeavesRecordAndListsAlone) {
  DsnRecord r = Complete();
  scripted_.drive = [](ScriptedSurface& s) {
    s.Type(kCtlUid, "someone");
    s.Type(kCtlServerType, "other");
    s.Press(kIdCancel);
  };
  EXPECT_EQ(RunDsnDialog(&r, kLoginDialogTemplate, nullptr), DialogAnswer::kCancel);
  EXPECT_EQ(r.uid, "");
  EXPECT_EQ(r.serverType, "test");
  // SetUp names this file but does not create it, so its mere existence would show that Cancel had
  // written the lists.
  EXPECT_EQ(access(settings_.c_str(), F_OK), -1);  // never written
}

TEST_F(DsnDialogTest, TextFieldsKeepToTheirBytesAtCharacterBoundaries) {
  DsnRecord r = Complete();
  std::string e32;
  for (int i = 0; i < 32; ++i) e32 += "\xC3\xA9";  // 32 x U+00E9, 64 bytes
  scripted_.drive = [&](ScriptedSurface& s) {
    s.Type(kCtlUid, e32);
    // The single "a" makes every character boundary an odd offset. A limit of 32 bytes falls
    // inside the 16th two-byte character, so the text must go back to 1 + 15 * 2 = 31 bytes, while
    // the uid fits exactly 16 characters in 32.
    s.Type(kCtlPwd, "a" + e32);  // 1 + 2n bytes: the cut falls inside a character
    s.Press(kIdOk);
  };
  ASSERT_EQ(RunDsnDialog(&r, kLoginDialogTemplate, nullptr), DialogAnswer::kOk);
  EXPECT_EQ(r.uid.size(), 32u);
  EXPECT_TRUE(ValidUtf8(r.uid));
  EXPECT_EQ(r.pwd.size(), 31u);
  EXPECT_TRUE(ValidUtf8(r.pwd));
}

TEST_F(DsnDialogTest, SetupDialogIsAPlainDialogWithEveryControlBound) {
  DsnRecord r = Complete();
  r.readOnly = "true";  // a lower-case t shows checked
  r.description = "old";
  scripted_.drive = [](ScriptedSurface& s) {
    EXPECT_EQ(s.page, -1);  // no tabs
    EXPECT_EQ(s.focused, kCtlDsn);
    EXPECT_TRUE(s.At(kCtlReadOnly).checked);
    EXPECT_FALSE(s.At(kCtlNoLoginBox).checked);
    EXPECT_EQ(s.At(kCtlDescription).text, "old");
    // Each refused OK leaves the dialog open, so the whole sequence runs on one surface and each
    // step corrects the field refused before it.
    s.Type(kCtlDsn, "9bad");  // a name must begin with a letter
    s.Press(kIdOk);
    EXPECT_EQ(s.focused, kCtlDsn);
    s.Type(kCtlDsn, "new[name]");  // characters a data source name cannot hold
    s.Press(kIdOk);
    EXPECT_EQ(s.focused, kCtlDsn);
    s.Type(kCtlDsn, "renamed");
    s.Type(kCtlDescription, "two\nlines");
    s.Press(kIdOk);
    EXPECT_EQ(s.focused, kCtlDescription);
    s.Type(kCtlDescription, "a comment   ");
    s.Check(kCtlNoLoginBox, true);
    s.Press(kIdOk);
  };
  ASSERT_EQ(RunDsnDialog(&r, kSetupDialogTemplate, nullptr), DialogAnswer::kOk);
  EXPECT_EQ(r.dsn, "renamed");
  // The box was not touched: the dialog turns the "true" it was given into its own spelling on OK.
  EXPECT_EQ(r.readOnly, "Yes");
  EXPECT_EQ(r.noLoginBox, "Yes");
  EXPECT_EQ(r.description, "a comment");  // trailing blanks go
}

TEST_F(DsnDialogTest, ListsHandNamesOutWholeAndRefuseForgedOnes) {
  std::string longHost(60, 'h');
  std::string tooLong(kHostMax + 1, 'x');
  // The file holds three names, but the one a byte longer than kHostMax is not offered, so the box
  // has two items.
  std::ofstream(settings_) << "[Host Names]\n" << longHost << "=\n" << tooLong << "=\nshort=\n";
  DsnRecord r = Complete();
  r.host = "";
  scripted_.drive = [&](ScriptedSurface& s) {
    const auto& items = s.At(kCtlHost).items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], longHost);  // sorted, and whole
    EXPECT_EQ(items[1], "short");
    s.Choose(kCtlHost, 0);
    // As a field value this text is accepted and OK goes through; only its entry in the list is
    // left out.
    s.Type(kCtlServerType, "Type=x;");
    s.Press(kIdOk);
  };
  ASSERT_EQ(RunDsnDialog(&r, kLoginDialogTemplate, nullptr), DialogAnswer::kOk);
  EXPECT_EQ(r.host, longHost);
  IniText text;
  ASSERT_TRUE(ini_Load(settings_, &text));
  EXPECT_TRUE(text.Keys(kServerTypesSection).empty());  // "Type=x;" is no list name
  // Still the three keys written above: choosing a known host adds no second key, and the name
  // that is too long stays in the file although the box does not show it.
  EXPECT_EQ(text.Keys(kHostNamesSection).size(), 3u);    // the chosen host was there already
}

TEST_F(DsnDialogTest, LoginDialogInsideResolution) {
  std::string out;
  std::vector<std::string> messages;
  scripted_.drive = [](ScriptedSurface& s) {
    EXPECT_EQ(s.At(kCtlSourceLabel).text, "DSN");
    EXPECT_EQ(s.At(kCtlDsn).text, "dlgpwd");
    EXPECT_EQ(s.At(kCtlServerType).text, "test");
    EXPECT_EQ(s.At(kCtlDatabase).text, "db1");
    EXPECT_EQ(s.At(kCtlHost).text, "h1");
    s.Type(kCtlPwd, "typed");
    s.Press(kIdOk);
  };
  ASSERT_EQ(ResolveDataSource(nullptr, "DSN=dlgpwd;UID=u", 1, &out, &messages), kResolveDone);
  EXPECT_NE(out.find("PWD=typed"), std::string::npos) << out;
  EXPECT_NE(out.find("Database=db1"), std::string::npos) << out;
  IniText text;
  ASSERT_TRUE(ini_Load(settings_, &text));
  // Exactly one name in each list: OK inside the resolution adds to the lists just as a directly
  // run dialog does.
  EXPECT_EQ(text.Keys(kServerTypesSection), std::vector<std::string>{"test"});
  EXPECT_EQ(text.Keys(kHostNamesSection), std::vector<std::string>{"h1"});

  scripted_.drive = [](ScriptedSurface& s) { s.Press(kIdCancel); };
  EXPECT_EQ(ResolveDataSource(nullptr, "DSN=dlgnohost", 1, &out, &messages), kResolveCancelled);
  // A drive that leaves the dialog open counts as cancelled.
  scripted_.drive = [](ScriptedSurface&) {};
  EXPECT_EQ(ResolveDataSource(nullptr, "DSN=dlgnohost", 1, &out, &messages), kResolveCancelled);
}

// An integer field of the framework: a value that does not fit is refused, never cut.
struct Counter {
  int16_t n = 7;
  std::string name;
};
// The template is static because the caller gets a pointer to it; an id other than 500 gives null,
// which the last run of the test relies on.
const DialogTemplate* CounterTemplate(uint16_t id) {
  static const DialogTemplate t{
      500, "Counter", {{300, ControlKind::kEdit, 0, "N", ""}, {301, ControlKind::kEdit, 0, "", ""}}};
  return id == 500 ? &t : nullptr;
}

TEST(TabDialogTest, IntegerFieldsRefuseValuesThatDoNotFit) {
  Counter c;
  TabDialog d;
  // The dialog edits c through the accessors bound below, so c has to outlive the run, and the
  // bindings must be in place before it.
  TabDialog_Init(&d, nullptr, "Counter", 0, &c, RecordOpsOf<Counter>(), CounterTemplate);
  ASSERT_TRUE(TabDialog_Bind(&d, 300, ValueKind::kInteger,
                             [](void* r) -> void* { return &static_cast<Counter*>(r)->n; }, 2));
  ASSERT_TRUE(TabDialog_Bind(&d, 301, ValueKind::kText,
                             [](void* r) -> void* { return &static_cast<Counter*>(r)->name; }, 9));
  // A width of 3 bytes does not match the two-byte field and is no integer size, so the binding is
  // refused.
  EXPECT_FALSE(TabDialog_Bind(&d, 302, ValueKind::kInteger,
                              [](void* r) -> void* { return &static_cast<Counter*>(r)->n; }, 3));
  // Stands in for the modal loop: Init comes before the drive because it fills the controls the
  // drive reads, and a drive that ends nothing counts as Cancel.
  struct Runner final : DialogRunner {
    std::function<void(ScriptedSurface&)> drive;
    int Run(TabDialog* dialog) override {
      ScriptedSurface s(dialog);
      dialog->Init(&s);
      drive(s);
      return s.ended ? s.result : kIdCancel;
    }
  } runner;
  runner.drive = [](ScriptedSurface& s) {
    EXPECT_EQ(s.At(300).text, "7");
    // The first value exceeds 32 bits, the second exceeds only the int16_t maximum of 32767, and
    // the third has letters after its digits.
    for (const char* bad : {"99999999999", "40000", "12abc"}) {
      s.Type(300, bad);
      s.Press(kIdOk);
      EXPECT_FALSE(s.ended) << bad;
      EXPECT_EQ(s.focused, 300) << bad;
    }
    // The lowest int16_t value is still taken, so the range check includes its lower bound.
    s.Type(300, "-32768");
    s.Press(kIdOk);
  };
  ASSERT_EQ(TabDialog_Run(&d, 500, &runner), kIdOk);
  EXPECT_EQ(c.n, -32768);
  EXPECT_EQ(TabDialog_Run(&d, 501, &runner), -1);  // no such template
  TabDialog_Free(&d);
}

}  // namespace
}  // namespace vtr
