// convomain_test.cpp - the server's window on Qt's offscreen platform: title, inner size,
// position and menus; the log showing console lines; "Open...", the about box and the quit
// question (" Yes " ends the process with status 0, checked in a child process; "  No  "
// closes only the question); dialogs centred over their owner, odd sizes included; and one
// screenshot of the window on an Xvfb display.
#include "meeting/convocat/convomain.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "meeting/convocat/cv_console.h"
#include "meeting/widgets/app_testing.h"
#include "meeting/widgets/child_run_testing.h"
#include "meeting/widgets/meeting_dialogs.h"

namespace vtr {
namespace {

constexpr int kDialogWaitMs = 200;  // a dialog is looked for this long after it was asked for
constexpr int kChildWaitSeconds = 60;

// Offscreen unless a display is what the test is about.
QApplication* App() {
  return mt_TestApp("convomain_test", "VTR_CONVOMAIN_SHOT");
}

// Runs `act` on the modal dialog that opens next, from the event loop.
template <typename Dialog>
void OnNextDialog(std::function<void(Dialog*)> act, bool* seen) {
  QTimer::singleShot(kDialogWaitMs, [act, seen] {
    auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    *seen = d != nullptr;
    if (d) act(d);
    else if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
  });
}

class ConvomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    window_ = std::make_unique<Convomain>();
    window_->exitProcess = [this](int status) { exits_.push_back(status); };
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  std::unique_ptr<Convomain> window_;
  std::vector<int> exits_;
};

TEST_F(ConvomainTest, WindowAndMenus) {
  EXPECT_EQ(window_->windowTitle(), "Convocator Window");
  EXPECT_EQ(window_->log->size(), QSize(405, 305));
  EXPECT_EQ(window_->pos(), QPoint(50, 50));
  EXPECT_TRUE(window_->fComponentsAdjusted);
  auto texts = [](QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
  };
  EXPECT_EQ(window_->menu1->title(), "File");
  EXPECT_EQ(texts(window_->menu1), (QStringList{"New", "Open...", "Save", "Save As...", "-", "Exit"}));
  EXPECT_EQ(texts(window_->menu2), (QStringList{"Cut", "Copy", "Paste"}));
  EXPECT_EQ(window_->menu3->title(), "Help");
  EXPECT_EQ(texts(window_->menu3), (QStringList{"About.."}));
  EXPECT_EQ(window_->openFileDialog1->windowTitle(), "Open");
  // Actions without a handler do nothing.
  window_->miNew->trigger();
  window_->miCut->trigger();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConvomainTest, TheLogShowsConsoleLines) {
  cv_SetConsoleEcho(false);
  cv_Print("Convocator running on port 3000 ...");
  std::thread([] { cv_Print("fertig"); }).join();  // a session thread's line
  cv_SetConsoleEcho(true);
  QTRY_VERIFY_WITH_TIMEOUT(window_->log->toPlainText().contains("fertig"), 5000);
  EXPECT_TRUE(window_->log->toPlainText().contains("Convocator running on port 3000 ..."));
}

TEST_F(ConvomainTest, OpenAboutAndQuitNo) {
  bool seen = false;
  OnNextDialog<QFileDialog>([](QFileDialog* d) { d->reject(); }, &seen);
  window_->miOpen->trigger();
  EXPECT_TRUE(seen);
  seen = false;
  OnNextDialog<AboutDialog>(
      [this](AboutDialog* d) {
        EXPECT_EQ(d->windowTitle(), "About");
        EXPECT_EQ(d->size(), QSize(249, 150));
        EXPECT_EQ(d->label1->geometry(), QRect(40, 35, 166, 21));
        EXPECT_EQ(d->okButton->geometry(), QRect(95, 85, 66, 27));
        EXPECT_EQ(d->pos(), mw_CentredPosition(window_->geometry(), d->size()));
        d->okButton->click();
      },
      &seen);
  window_->miAbout->trigger();
  EXPECT_TRUE(seen);
  seen = false;
  OnNextDialog<QuitDialog>(
      [](QuitDialog* d) {
        EXPECT_EQ(d->windowTitle(), "A Basic Application - Quit");
        EXPECT_EQ(d->yesButton->text(), " Yes ");
        EXPECT_EQ(d->noButton->geometry(), QRect(185, 80, 79, 22));
        EXPECT_EQ(d->label1->text(), "Do you really want to quit?");
        d->noButton->click();
      },
      &seen);
  window_->miExit->trigger();
  EXPECT_TRUE(seen);
  QTest::qWait(50);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConvomainTest, QuitYesClosesTheWindow) {
  bool seen = false;
  OnNextDialog<QuitDialog>([](QuitDialog* d) { d->yesButton->click(); }, &seen);
  window_->miExit->trigger();
  EXPECT_TRUE(seen);
  QTRY_COMPARE_WITH_TIMEOUT(exits_.size(), size_t(1), 5000);
  EXPECT_EQ(exits_[0], 0);
  EXPECT_FALSE(window_->isVisible());
}

TEST(ConvomainChild, YesEndsTheProcess) {
  if (!std::getenv("VTR_CONVOMAIN_CHILD")) {
    GTEST_SKIP() << "runs only as the child of ConvomainProcess.QuitEndsTheProcessWithStatusZero";
  }
  App();
  Convomain window;  // the real exit
  window.show();
  bool seen = false;
  OnNextDialog<QuitDialog>([](QuitDialog* d) { d->yesButton->click(); }, &seen);
  window.miExit->trigger();
  QTest::qWait(5000);
  std::_Exit(3);  // not reached when " Yes " ends the process
}

TEST(ConvomainChild, Screenshot) {
  const char* png = std::getenv("VTR_CONVOMAIN_SHOT");
  if (!png) GTEST_SKIP() << "runs only as the child of ConvomainProcess.XvfbScreenshotOfTheWindow";
  App();
  Convomain window;
  window.exitProcess = [](int) {};
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  cv_Print("Convocator running on port 3000 ...");
  QTRY_VERIFY_WITH_TIMEOUT(window.log->toPlainText().contains("3000"), 5000);
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(png), "PNG"));
}

// Runs one test of this program in a child process (under `wrapper` when given) with the
// environment changes; its exit status, or -1.
int RunChild(const char* filter, const std::vector<std::pair<const char*, const char*>>& env,
             const char* wrapper = nullptr) {
  return mt_RunChild(filter, env, wrapper, "convomain_child", kChildWaitSeconds);
}

TEST(ConvomainProcess, QuitEndsTheProcessWithStatusZero) {
  EXPECT_EQ(RunChild("ConvomainChild.YesEndsTheProcess",
                     {{"VTR_CONVOMAIN_CHILD", "1"}, {"QT_QPA_PLATFORM", "offscreen"}}),
            0);
}

TEST(ConvomainProcess, XvfbScreenshotOfTheWindow) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is missing";
  std::string png = std::string(VTR_TEST_BINDIR) + "/convocator-window.png";
  ::unlink(png.c_str());
  EXPECT_EQ(RunChild("ConvomainChild.Screenshot",
                     {{"VTR_CONVOMAIN_SHOT", png.c_str()}, {"QT_QPA_PLATFORM", nullptr},
                      {"WAYLAND_DISPLAY", nullptr}},
                     "xvfb-run"),
            0);
  EXPECT_TRUE(mt_IsPng(png)) << png;
}

TEST(MeetingDialogs, CentringTruncatesTowardZero) {
  struct Case {
    QRect owner;
    QSize dialog;
    QPoint at;
  } cases[] = {
      {QRect(10, 20, 405, 305), QSize(249, 150), QPoint(88, 97)},
      {QRect(0, 0, 100, 50), QSize(337, 135), QPoint(-118, -42)},
      {QRect(-7, -3, 1, 1), QSize(2, 2), QPoint(-7, -3)},
  };
  for (const auto& c : cases) EXPECT_EQ(mw_CentredPosition(c.owner, c.dialog), c.at);
}

TEST(MeetingDialogs, ClientVariantOfTheQuitQuestion) {
  App();
  QWidget owner;
  QuitDialog d(&owner, true, QuitDialog::Variant::kClient);
  EXPECT_EQ(d.windowTitle(), "Parlando Window - Quit");
  EXPECT_EQ(d.label1->geometry(), QRect(60, 12, 216, 44));
  EXPECT_FALSE(d.label1->font().bold());
  EXPECT_NE(d.minimumSize(), d.maximumSize());  // resizable
  QuitDialog s(&owner, true);
  EXPECT_EQ(s.minimumSize(), s.maximumSize());
  EXPECT_TRUE(s.yesButton->font().bold());
}

}  // namespace
}  // namespace vtr

// Qt's font database keeps what fontconfig hands it until the process ends, and on an X
// display the platform's D-Bus connection keeps a buffer; that memory is theirs, not the
// window's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}
