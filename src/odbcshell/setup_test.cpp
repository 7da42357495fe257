// setup_test.cpp - data-source setup through unixODBC's installer: SQLConfigDataSource loads
// libvtrodbc.so as the Setup library of a private odbcinst.ini and its ConfigDSN writes a
// private odbc.ini (checked with `odbcinst -q -s`); the dialog cases call ConfigDSN in this
// process with the scripted dialog; the first-run settings and their locked, atomic writing.
#include "odbcshell/setup.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <odbcinst.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "odbcshell/dialog.h"
#include "odbcshell/dsndialog.h"
#include "odbcshell/test_folder.h"
#include "util/iniedit.h"

// Each test gets a fresh folder with its own odbcinst.ini, odbc.ini and settings file, and
// environment variables point the installer and the driver there. Requests go in as attribute
// lists, either through the installer or straight into the ConfigDSN declared here, where the
// scripted dialog provider of this process can answer. Results are judged from outside: return
// values, installer error text, the odbcinst listing and the files' contents. Cases that need
// other rights or a competing writer run in forked children, which report through their exit
// status.
extern "C" BOOL ConfigDSN(HWND, WORD, LPCSTR, LPCSTR);

namespace vtr {
namespace {

constexpr uid_t kNobody = 65534;
// Not a real window, so it must not be dereferenced; being non-null is what lets ConfigDSN show a
// dialog.
void* const kWindow = reinterpret_cast<void*>(1);

// {"DSN=a"} becomes the 7 bytes DSN=a, NUL, NUL. An entry must not be empty, since its lone NUL
// would end the list early.
std::string Attrs(std::initializer_list<const char*> entries) {
  std::string list;
  for (const char* e : entries) list.append(e).push_back('\0');
  list.push_back('\0');
  return list;
}

// A file that cannot be opened reads as an empty string, so a comparison of two reads does not
// tell a missing file from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Takes only the first posted error. Any answer but SQL_SUCCESS, including that no error is
// queued, gives an empty string.
std::string InstallerError() {
  DWORD code = 0;
  char text[512] = {};
  WORD length = 0;
  if (SQLInstallerError(1, &code, text, sizeof text, &length) != SQL_SUCCESS) return "";
  return std::to_string(code) + ": " + text;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    ASSERT_FALSE(dir_.empty());
    // The child that gives up root in the unwritable case must still enter this folder and read
    // its files; otherwise its calls would fail for want of reading, not of writing.
    chmod(dir_.c_str(), 0755);
    // The section name is the driver name that the tests pass to the installer. The temporary
    // stream closes at the end of the statement, so the text is in the file before anything reads
    // it.
    std::ofstream(dir_ + "/odbcinst.ini")
        << "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO "\n";
    odbcIni_ = dir_ + "/odbc.ini";
    std::ofstream(odbcIni_) << "";
    settings_ = dir_ + "/vantorel.ini";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", odbcIni_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("VANTORELINI", settings_.c_str(), 1);
    // Selects the user's data sources, so writes go to the file named by ODBCINI rather than to
    // the system-wide one.
    SQLSetConfigMode(ODBC_USER_DSN);
  }
  // A scripted provider is a local of its test body and is already destroyed here, so the
  // process-wide pointer to it must be dropped before another test runs.
  void TearDown() override {
    dlg_SetProvider(nullptr);
    ini_SetCommitHook(nullptr);
    unsetenv("VANTORELINI");
    std::system(("rm -rf " + dir_).c_str());
  }
  // SQLConfigDataSource with a null window: the installer loads the driver's Setup library.
  bool Config(WORD request, const std::string& attrs) {
    return SQLConfigDataSource(nullptr, request, "Vantorel", attrs.c_str()) == 1;
  }
  // `odbcinst -q -s [-n name]` in this environment.
  std::string Query(const char* name = nullptr) {
    // The name is put in single quotes for the shell, so it must not contain one itself.
    std::string command = "odbcinst -q -s";
    if (name) command += std::string(" -n '") + name + "'";
    std::string out;
    // Error output is merged in, so a complaint from odbcinst shows up in the compared text.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    return out;
  }

  std::string dir_, odbcIni_, settings_;
};

TEST_F(SetupTest, InstallerAddsChecksAndRemovesDataSourcesWithoutADialog) {
  const std::string longHost = "Host=" + std::string(81, 'h');
  struct Case {
    const char* name;
    std::string attrs;
    bool ok;
    const char* errorHas;  // installer error text, when refused
  } const cases[] = {
      {"a full list is written whole",
       Attrs({"DSN=full", "Description=all of it", "ServerType=sqlite", "Host=h1",
              "Database=db", "UID=u1", "PWD=secret", "Password=p2", "ServerOptions=so"}),
       true, nullptr},
      {"an empty host becomes localhost", Attrs({"DSN=nohost", "ServerType=sqlite"}), true,
       nullptr},
      {"no ServerType", Attrs({"DSN=notype", "Host=h"}), false, "ServerType"},
      {"a line break in Description", Attrs({"DSN=lf", "ServerType=s", "Description=a\nDriver=x"}),
       false, "Description"},
      {"a line break in ServerOptions", Attrs({"DSN=lf2", "ServerType=s", "ServerOptions=a\r\n[x]"}),
       false, "ServerOptions"},
      {"a value too long for its field", Attrs({"DSN=long", "ServerType=s", longHost.c_str()}),
       false, "Host"},
      {"a name the installer refuses", Attrs({"DSN=bad[name]", "ServerType=s"}), false, ""},
      {"no name", Attrs({"ServerType=s"}), false, ""},
      // FetchBufferSize: the driver's range, as the connect string and odbc.ini take it
      {"a block of 1000 rows", Attrs({"DSN=fbs1000", "ServerType=s", "FetchBufferSize=1000"}),
       true, nullptr},
      {"the largest block", Attrs({"DSN=fbsmax", "ServerType=s", "FetchBufferSize=65535"}), true,
       nullptr},
      {"a block beyond the range",
       Attrs({"DSN=fbsbig", "ServerType=s", "FetchBufferSize=65536"}), false, "FetchBufferSize"},
      {"no rows at all", Attrs({"DSN=fbs0", "ServerType=s", "FetchBufferSize=0"}), false,
       "FetchBufferSize"},
  };
  // The rows share one odbc.ini and run in order, so accepted data sources pile up and the listing
  // below depends on that order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = ReadFile(odbcIni_);
    EXPECT_EQ(Config(ODBC_ADD_DSN, c.attrs), c.ok) << InstallerError();
    if (!c.ok) {
      // Comparing the whole file also catches a section that was begun before the refusal.
      EXPECT_EQ(ReadFile(odbcIni_), before);
      if (c.errorHas) {
        EXPECT_NE(InstallerError().find(c.errorHas), std::string::npos);
      }
    }
  }
  std::string full = Query("full");
  EXPECT_NE(full.find("ServerType=sqlite"), std::string::npos) << full;
  EXPECT_NE(full.find("Host=h1"), std::string::npos) << full;
  EXPECT_NE(full.find("Database=db"), std::string::npos) << full;
  EXPECT_NE(full.find("ServerOptions=so"), std::string::npos) << full;
  EXPECT_NE(full.find("Description=all of it"), std::string::npos) << full;
  EXPECT_NE(full.find("LastUser=u1"), std::string::npos) << full;
  EXPECT_NE(full.find("Driver=Vantorel"), std::string::npos) << full;
  std::string file = ReadFile(odbcIni_);
  // The user id is searched with a leading line break, so only a key at the start of a line
  // counts; the value itself may appear as LastUser=u1.
  for (const char* secret : {"secret", "p2", "PWD", "Password", "\nUID"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
  EXPECT_NE(Query("nohost").find("Host=localhost"), std::string::npos);
  // The exact listing shows that the four accepted rows, and none of the refused ones, left a
  // section.
  EXPECT_EQ(Query(), "[full]\n[nohost]\n[fbs1000]\n[fbsmax]\n");
  EXPECT_NE(Query("fbs1000").find("FetchBufferSize=1000"), std::string::npos);

  // Remove goes straight to the installer.
  EXPECT_TRUE(Config(ODBC_REMOVE_DSN, Attrs({"DSN=nohost"})));
  EXPECT_EQ(Query(), "[full]\n[fbs1000]\n[fbsmax]\n");
  EXPECT_FALSE(Config(ODBC_REMOVE_DSN, Attrs({"Host=h"})));  // no name
  // The Setup library was loaded and unloaded for each call; this process goes on.
  EXPECT_TRUE(Config(ODBC_CONFIG_DSN, Attrs({"DSN=full", "Host=h2"})));
  EXPECT_NE(Query("full").find("Host=h2"), std::string::npos);
  EXPECT_NE(Query("full").find("Database=db"), std::string::npos);  // the rest stays
}

TEST_F(SetupTest, UnwritableOdbcIniAnswersFalse) {
  ASSERT_TRUE(Config(ODBC_ADD_DSN, Attrs({"DSN=kept", "ServerType=s", "Host=h"}))) << InstallerError();
  std::string before = ReadFile(odbcIni_);
  // Rights given up cannot be regained, and the parent still needs its own to clean up, so the
  // attempt runs in a child. It exits with 0 when both writes were refused, 1 when either
  // succeeded and 3 when the user could not be changed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user: the files stay readable, odbc.ini and the folder are not writable.
    if (geteuid() == 0) {
      // The group goes first, because after the user id is dropped the process may no longer
      // change its group. Setting the real, effective and saved ids together leaves no way back to
      // root.
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(3);
    } else {
      // Mode bits do not hold root back, so they serve only this branch. The folder is closed as
      // well, since a file can be replaced through a writable folder even when it is read-only
      // itself.
      chmod(odbcIni_.c_str(), 0444);
      chmod(dir_.c_str(), 0555);
    }
    BOOL ok = SQLConfigDataSource(nullptr, ODBC_ADD_DSN, "Vantorel",
                                  Attrs({"DSN=other", "ServerType=s", "Host=h"}).c_str());
    BOOL changed = SQLConfigDataSource(nullptr, ODBC_CONFIG_DSN, "Vantorel",
                                       Attrs({"DSN=kept", "Host=h9"}).c_str());
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // program.
    _exit(ok || changed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir_.c_str(), 0755);
  chmod(odbcIni_.c_str(), 0644);
  // The exit code means something only after a normal exit; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(odbcIni_), before);
}

TEST_F(SetupTest, SetupDialogRenamesAsksBeforeReplacingAndCancelWritesNothing) {
  ASSERT_TRUE(Config(ODBC_ADD_DSN, Attrs({"DSN=one", "ServerType=s", "Host=h", "Database=d1"})));
  ASSERT_TRUE(Config(ODBC_ADD_DSN, Attrs({"DSN=two", "ServerType=s", "Host=h"})));
  ScriptedDialogProvider scripted;
  dlg_SetProvider(&scripted);
  // Only stores the script; it runs when a later ConfigDSN call opens the dialog, so each rename
  // must come before its call.
  auto rename = [&](const char* to) {
    scripted.drive = [to](ScriptedSurface& s) {
      EXPECT_EQ(s.At(kCtlDatabase).text, "d1");  // the data source's entries are shown
      s.Type(kCtlDsn, to);
      s.Press(kIdOk);
    };
  };
  // Renamed: the new section is written, the old one removed.
  rename("uno");
  EXPECT_EQ(ConfigDSN(kWindow, ODBC_CONFIG_DSN, "Vantorel", Attrs({"DSN=one"}).c_str()), 1);
  EXPECT_EQ(Query(), "[two]\n[uno]\n");
  // The same name in another case removes nothing.
  rename("UNO");
  // Only the case differs, so if the old name were removed after the write, the section just
  // written could go with it.
  EXPECT_EQ(ConfigDSN(kWindow, ODBC_CONFIG_DSN, "Vantorel", Attrs({"DSN=uno"}).c_str()), 1);
  EXPECT_NE(Query("UNO").find("Database=d1"), std::string::npos) << Query();
  // Onto an existing name: asked first; "no" writes nothing.
  std::string before = ReadFile(odbcIni_);
  // At this point the file holds UNO and two, so the new name collides with a different data
  // source.
  rename("two");
  scripted.questionAnswer = DialogAnswer::kCancel;
  EXPECT_EQ(ConfigDSN(kWindow, ODBC_CONFIG_DSN, "Vantorel", Attrs({"DSN=UNO"}).c_str()), 0);
  ASSERT_FALSE(scripted.asked.empty());
  EXPECT_TRUE(scripted.asked.back().question);
  EXPECT_EQ(ReadFile(odbcIni_), before);
  // Cancel in the dialog: 0, nothing written.
  scripted.drive = [](ScriptedSurface& s) { s.Press(kIdCancel); };
  EXPECT_EQ(ConfigDSN(kWindow, ODBC_ADD_DSN, "Vantorel", Attrs({"DSN=three"}).c_str()), 0);
  EXPECT_EQ(ReadFile(odbcIni_), before);
  // Remove shows no dialog; a null window never does.
  scripted.asked.clear();
  EXPECT_EQ(ConfigDSN(kWindow, ODBC_REMOVE_DSN, "Vantorel", Attrs({"DSN=two"}).c_str()), 1);
  EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Vantorel",
                      Attrs({"DSN=four", "ServerType=s"}).c_str()),
            1);
  EXPECT_TRUE(scripted.asked.empty());
  // two was removed, three was cancelled and four was added without a dialog.
  EXPECT_EQ(Query(), "[UNO]\n[four]\n");
}

TEST_F(SetupTest, FirstRunSettingsAreWrittenOnceWhole) {
  std::ofstream(settings_) << "; the administrator's own\n[Communications]\nBrokerTimeout=60\n";
  // A write that fails leaves the file as it was, and the next call completes.
  ini_SetCommitHook([](const std::string&) { return false; });
  std::string before = ReadFile(settings_);
  EXPECT_EQ(InstallDefaultSettings(), -1);
  EXPECT_EQ(ReadFile(settings_), before);
  ini_SetCommitHook(nullptr);
  ASSERT_EQ(InstallDefaultSettings(), 0);
  IniText text;
  ASSERT_TRUE(ini_Load(settings_, &text));
  std::string v;
  EXPECT_TRUE(text.Get("Communications", "BrokerTimeout", &v));
  EXPECT_EQ(v, "60");  // kept
  EXPECT_TRUE(text.Get("Communications", "RetryTimeout", &v));
  EXPECT_EQ(v, "2");
  EXPECT_TRUE(text.Get("Blocking", "Default", &v));
  EXPECT_EQ(v, "Yes");
  EXPECT_TRUE(text.HasSection("Protocol TCP"));
  EXPECT_TRUE(text.Get("Protocol SPX", "HostFile", &v));
  EXPECT_EQ(v.substr(v.rfind('/') + 1), kHostFileName);
  EXPECT_EQ(access(v.substr(0, v.rfind('/')).c_str(), F_OK), 0) << v;  // this library's folder
  EXPECT_EQ(text.Keys("Server Types").size(), 17u);
  EXPECT_TRUE(text.Get("ODBC", "DebugFile", &v));
  std::string all = ReadFile(settings_);
  // "InstalledVersion=7" and its line break are 19 characters, so this checks that the marker is
  // the very last thing in the file.
  EXPECT_EQ(all.substr(all.size() - 19), "InstalledVersion=7\n");
  // A second call leaves the file alone, even where a value was changed since.
  std::ofstream(settings_, std::ios::app) << "[Extra]\nMine=1\n";
  std::string now = ReadFile(settings_);
  EXPECT_EQ(InstallDefaultSettings(), 0);
  EXPECT_EQ(ReadFile(settings_), now);
}

// The settings file does not exist yet, so both children also compete to create it. If one read
// the file, and the other wrote before the first wrote back, entries would be lost and the counts
// below would fall short.
TEST_F(SetupTest, WritersInTwoProcessesLeaveOneIntactFile) {
  constexpr int kRounds = 40;
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      bool ok = InstallDefaultSettings() == 0;
      // The add stands before "&& ok", so every round runs even after a failure. The child and
      // round numbers make each name unique, as in type1_39, so no entry can hide another.
      for (int i = 0; i < kRounds; ++i)
        ok = DsnListsAdd("type" + std::to_string(k) + "_" + std::to_string(i),
                         "host" + std::to_string(k) + "_" + std::to_string(i)) && ok;
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniText text;
  ASSERT_TRUE(ini_Load(settings_, &text));
  // The 17 default types plus 2 * 40 added ones make 97; the host list starts without defaults and
  // ends at 80.
  EXPECT_EQ(text.Keys("Server Types").size(), 17u + 2 * kRounds);
  EXPECT_EQ(text.Keys("Host Names").size(), 2u * kRounds);
  std::string all = ReadFile(settings_);
  // The first and the last match coincide when the heading is not repeated, so the child that came
  // second did not add the first-run settings again.
  EXPECT_EQ(all.find("[Installation]"), all.rfind("[Installation]"));
}

}  // namespace
}  // namespace vtr
