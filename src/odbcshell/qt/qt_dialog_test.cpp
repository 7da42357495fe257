// qt_dialog_test.cpp - the login dialog on the real Qt widgets of libvtrodbcqt.so (Qt's
// offscreen platform), driven by QtTest key and mouse events while the driver's resolution
// waits in the dialog; driver calls from the dialog's event loop; the headless answers for a second thread and a dead display; and a
// screenshot of the dialog under Xvfb. The same binary is the child program of the display
// probes (--probe) and of the screenshot (--screenshot FILE).
#include <gtest/gtest.h>
#include <sql.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "odbcshell/dialog.h"
#include "odbcshell/dsn.h"
#include "odbcshell/dsndialog.h"
#include "util/iniedit.h"
#include "util/testing/temp_dir.h"

namespace vtr {
namespace {

constexpr int kFindDialogMs = 10000;  // the dialog must be up within this
constexpr int kPollMs = 10;
constexpr int kChildSeconds = 60;
void* const kWindow = reinterpret_cast<void*>(1);  // any non-null window allows dialogs

const char* kOdbcIni =
    "[nopwd]\nDriver=Vantorel\nServerType=test\nHost=h1\nDatabase=db1\n\n"
    "[nohost]\nDriver=Vantorel\nServerType=test\n\n";

QDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs drive on the dialog once it is shown, from the dialog's own event loop.
void WhenShown(std::function<void(QDialog*)> drive) {
  auto* timer = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, drive] {
    QDialog* d = OpenDialog();
    if (!d && (*waited += kPollMs) < kFindDialogMs) return;
    timer->stop();
    timer->deleteLater();
    if (!d) return;
    d->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(d));
    drive(d);
  });
  timer->start(kPollMs);
}

template <class W>
W* Ctl(QDialog* d, int id) {
  return d->findChild<W*>(QStringLiteral("ctl%1").arg(id));
}

class QtDialogTest : public vtr::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("odbcinst.ini", "[Vantorel]\nDriver=/nonexistent/libvtrodbc.so\n");
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", Write("odbc.ini", kOdbcIni).c_str(), 1);
    settings_ = Path("vantorel.ini");
    setenv("VANTORELINI", settings_.c_str(), 1);
    dlg_SetProvider(nullptr);
    dlg_SetPluginPath(VTR_QT_PLUGIN);
    ASSERT_TRUE(dlg_WindowsAvailable()) << "the plugin offers no windows here";
  }
  void TearDown() override {
    unsetenv("VANTORELINI");
    TempDirTest::TearDown();
  }
  int Resolve(const std::string& in, std::string* out, void* window = kWindow) {
    messages_.clear();
    return ResolveDataSource(window, in, 1, out, &messages_);
  }

  std::string settings_;
  std::vector<std::string> messages_;
};

TEST_F(QtDialogTest, LoginDialogCompletesTheConnectStringFromItsWidgets) {
  bool driven = false;
  WhenShown([&](QDialog* d) {
    driven = true;
    EXPECT_EQ(d->windowTitle(), "Vantorel ODBC Login");
    auto* tabs = Ctl<QTabWidget>(d, kTabControlId);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_EQ(Ctl<QLabel>(d, kCtlDsn)->text(), "nopwd");
    EXPECT_EQ(Ctl<QLabel>(d, kCtlSourceLabel)->text(), "DSN");
    EXPECT_EQ(d->focusWidget(), Ctl<QLineEdit>(d, kCtlUid));
    auto* pwd = Ctl<QLineEdit>(d, kCtlPwd);
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    QTest::keyClicks(pwd, "secret");
    // Ctrl+Tab through all three pages and back to the first field of the first.
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(Ctl<QComboBox>(d, kCtlServerType)->currentText(), "test");
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(d->focusWidget(), Ctl<QLineEdit>(d, kCtlUid));
    QTest::mouseClick(Ctl<QPushButton>(d, kIdOk), Qt::LeftButton);
  });
  std::string out;
  ASSERT_EQ(Resolve("DSN=nopwd;UID=u", &out), kResolveDone);
  EXPECT_TRUE(driven);
  EXPECT_NE(out.find("PWD=secret"), std::string::npos);
  EXPECT_NE(out.find("Host=h1"), std::string::npos);
  IniText text;
  ASSERT_TRUE(ini_Load(settings_, &text));
  EXPECT_EQ(text.Keys(kServerTypesSection), std::vector<std::string>{"test"});
}

TEST_F(QtDialogTest, EmptyHostBringsTheDatabasePageBackWithLocalhostSelected) {
  int rounds = 0;
  WhenShown([&](QDialog* d) {
    auto* host = Ctl<QComboBox>(d, kCtlHost);
    EXPECT_EQ(host->currentText(), "localhost");  // an empty Host opens as localhost
    QTest::keyClicks(Ctl<QLineEdit>(d, kCtlPwd), "pw");
    host->lineEdit()->clear();  // the user empties it again
    QTest::mouseClick(Ctl<QPushButton>(d, kIdOk), Qt::LeftButton);
    ++rounds;
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(Ctl<QTabWidget>(d, kTabControlId)->currentIndex(), 1);
    EXPECT_EQ(host->currentText(), "localhost");
    EXPECT_TRUE(host->hasFocus() || host->lineEdit()->hasFocus());
    EXPECT_EQ(host->lineEdit()->selectedText(), "localhost");
    QTest::mouseClick(Ctl<QPushButton>(d, kIdOk), Qt::LeftButton);
  });
  std::string out;
  ASSERT_EQ(Resolve("DSN=nohost", &out), kResolveDone);
  EXPECT_EQ(rounds, 1);
  EXPECT_NE(out.find("Host=localhost"), std::string::npos) << out;
}

TEST_F(QtDialogTest, CancelAndEscapeAnswerCancelled) {
  std::string out;
  WhenShown([](QDialog* d) { QTest::mouseClick(Ctl<QPushButton>(d, kIdCancel), Qt::LeftButton); });
  EXPECT_EQ(Resolve("DSN=nohost", &out), kResolveCancelled);
  WhenShown([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_EQ(Resolve("DSN=nohost", &out), kResolveCancelled);
  EXPECT_EQ(access(settings_.c_str(), F_OK), -1);  // the lists were not touched
}

TEST_F(QtDialogTest, TypingKeepsToTheFieldsBytes) {
  WhenShown([](QDialog* d) {
    auto* uid = Ctl<QLineEdit>(d, kCtlUid);
    for (int i = 0; i < 40; ++i) {  // typed one key at a time, as a keyboard would
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x00E9)));
      QApplication::sendEvent(uid, &press);
    }
    EXPECT_LE(uid->text().toUtf8().size(), static_cast<int>(kUidMax));
    EXPECT_EQ(uid->text().size(), static_cast<int>(kUidMax / 2));
    auto* rows = Ctl<QLineEdit>(d, kCtlFetchBufferSize);
    rows->clear();
    QTest::keyClicks(rows, "4x2");  // digits only
    EXPECT_EQ(rows->text(), "42");
    QTest::keyClicks(Ctl<QLineEdit>(d, kCtlPwd), "pw");
    QTest::mouseClick(Ctl<QPushButton>(d, kIdOk), Qt::LeftButton);
  });
  std::string out;
  ASSERT_EQ(Resolve("DSN=nopwd", &out), kResolveDone);
  EXPECT_NE(out.find("FetchBufferSize=42"), std::string::npos);
  std::string uid(kUidMax / 2 * 2, '\0');
  for (size_t i = 0; i < uid.size(); i += 2) uid[i] = '\xC3', uid[i + 1] = '\xA9';
  EXPECT_NE(out.find("UID=" + uid + ";"), std::string::npos);
}

TEST_F(QtDialogTest, DriverCallsFromTheDialogsEventLoopAreRefusedWithS1010) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLRETURN inside = SQL_SUCCESS;
  std::string state;
  WhenShown([&](QDialog* d) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    inside = SQLAllocConnect(env, &dbc);  // an application timer calling the driver
    SQLCHAR s[6] = {}, text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, s, &native, text, sizeof text, &length) ==
        SQL_SUCCESS)
      state = reinterpret_cast<char*>(s);
    QTest::mouseClick(Ctl<QPushButton>(d, kIdCancel), Qt::LeftButton);
  });
  std::string out;
  EXPECT_EQ(Resolve("DSN=nohost", &out), kResolveCancelled);
  EXPECT_EQ(inside, SQL_ERROR);
  EXPECT_EQ(state, "S1010");
  SQLHDBC dbc = SQL_NULL_HDBC;
  EXPECT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);  // once the dialog is closed
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

TEST_F(QtDialogTest, NoWindowForANullParentOrAnotherThread) {
  std::string out;
  // A null window: no dialog, resolution goes on without one.
  EXPECT_EQ(Resolve("DSN=nohost", &out, nullptr), kResolveIncomplete);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("login dialog not available"), std::string::npos);
  bool available = true;
  int rc = -1;
  std::thread other([&] {
    available = dlg_WindowsAvailable();
    std::vector<std::string> m;
    rc = ResolveDataSource(kWindow, "DSN=nohost", 1, &out, &m);
  });
  other.join();
  EXPECT_FALSE(available);
  EXPECT_EQ(rc, kResolveIncomplete);
  EXPECT_EQ(OpenDialog(), nullptr);
}

struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs this binary with args and the environment changes (value null: unset).
ChildResult RunSelf(const std::vector<std::string>& args,
                    const std::vector<std::pair<const char*, const char*>>& env,
                    const char* wrapper = nullptr) {
  std::string unset, set;
  for (const auto& [name, value] : env)
    if (value)
      set += std::string(name) + "='" + value + "' ";
    else
      unset += std::string("-u ") + name + " ";
  std::string command = "timeout " + std::to_string(kChildSeconds) + " env " + unset + set;
  if (wrapper) command += std::string(wrapper) + " ";
  command += "/proc/" + std::to_string(getpid()) + "/exe";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  ChildResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A display number no X server holds: no socket in /tmp/.X11-unix and no lock file. The
// search starts far above where servers started with a free number (from :99 up) are put.
std::string DeadDisplay() {
  for (int n = 597; n < 1000; ++n) {
    std::string num = std::to_string(n);
    if (access(("/tmp/.X11-unix/X" + num).c_str(), F_OK) != 0 &&
        access(("/tmp/.X" + num + "-lock").c_str(), F_OK) != 0)
      return ":" + num;
  }
  return "";
}

TEST(QtDialogProbeTest, DeadDisplayGetsTheHeadlessAnswerAndTheProcessLives) {
  const std::string dead = DeadDisplay();
  ASSERT_FALSE(dead.empty()) << "every display number from :597 to :999 is taken";
  struct Case {
    const char* name;
    const char* platform;  // QT_QPA_PLATFORM (null: unset)
    const char* display;
    const char* mode;      // VTR_DIALOGS
    const char* expect;
  };
  const Case cases[] = {
      {"DISPLAY names no server", nullptr, dead.c_str(), nullptr, "windows=0"},
      {"xcb platform, no server", "xcb", dead.c_str(), "qt", "windows=0"},
      {"no display at all", nullptr, nullptr, nullptr, "windows=0"},
      {"VTR_DIALOGS=none beats a platform that works", "offscreen", nullptr, "none", "windows=0"},
      {"offscreen platform asked for", "offscreen", nullptr, "qt", "windows=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunSelf({"--probe"}, {{"QT_QPA_PLATFORM", c.platform},
                                          {"DISPLAY", c.display},
                                          {"WAYLAND_DISPLAY", nullptr},
                                          {"VTR_DIALOGS", c.mode}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
  }
}

TEST(QtDialogProbeTest, XvfbScreenshotOfTheLoginDialog) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is missing";
  std::string png = std::string(VTR_TEST_BINDIR) + "/login-dialog.png";
  unlink(png.c_str());
  ChildResult r = RunSelf({"--screenshot", png},
                          {{"QT_QPA_PLATFORM", nullptr}, {"VTR_DIALOGS", nullptr},
                           {"WAYLAND_DISPLAY", nullptr}},
                          "xvfb-run -a");
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << r.output;
}

// --probe: whether the plugin offers windows in this environment.
int Probe() {
  dlg_SetPluginPath(VTR_QT_PLUGIN);
  std::printf("windows=%d\n", dlg_WindowsAvailable() ? 1 : 0);
  return 0;
}

// --screenshot FILE: the login dialog on the display of the environment, saved as a PNG.
int Screenshot(const char* file) {
  dlg_SetPluginPath(VTR_QT_PLUGIN);
  if (!dlg_WindowsAvailable()) {
    std::printf("no windows\n");
    return 1;
  }
  bool saved = false;
  WhenShown([&](QDialog* d) {
    QTest::qWait(200);
    saved = d->grab().save(QString::fromLocal8Bit(file), "PNG");
    QTest::mouseClick(Ctl<QPushButton>(d, kIdCancel), Qt::LeftButton);
  });
  DsnRecord r;
  r.fileDsn = false;
  r.dsn = "sample";
  r.sourceLabel = "DSN";
  r.serverType = "sqlite";
  r.uid = "tester";
  char tmpl[] = "/tmp/vtr-shot-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string settings = std::string(tmpl) + "/vantorel.ini";
  setenv("VANTORELINI", settings.c_str(), 1);
  RunDsnDialog(&r, kLoginDialogTemplate, kWindow);
  unlink((settings + ".lock").c_str());
  rmdir(tmpl);
  return saved ? 0 : 1;
}

}  // namespace
}  // namespace vtr

// The sanitizer build's leak check: what the toolkit's own libraries keep until exit (font
// and session-bus caches) is theirs, not this system's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--probe") return vtr::Probe();
  if (argc >= 3 && std::string(argv[1]) == "--screenshot") return vtr::Screenshot(argv[2]);
  // The widget tests run on Qt's offscreen platform, the windowed route asked for.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("VTR_DIALOGS", "qt", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
