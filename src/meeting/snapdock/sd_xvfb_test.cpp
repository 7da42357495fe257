// sd_xvfb_test.cpp - the real snapdock program on an Xvfb display: xclip puts text, then a
// PNG picture on the X clipboard, xdotool presses Ctrl+V and Ctrl+P in the tool's window,
// and the meeting client's listener (CServer, in this test process) receives "txt" and
// "gif" with the files' contents. Also one screenshot of the tool's window with a picture
// and a text, taken on the X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "meeting/parlando/pl_cserver.h"
#include "meeting/snapdock/sd_app.h"
#include "meeting/snapdock/sd_test_util.h"
#include "meeting/snapdock/sd_view.h"

namespace vtr {
namespace {

using namespace sdtest;
constexpr int kChildSeconds = 90;

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Starts a shell script under xvfb-run in its own process group; the pid.
pid_t StartXvfb(const std::string& script) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::alarm(kChildSeconds);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execlp("xvfb-run", "xvfb-run", "-a", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SnapdockXvfb, TextAndPictureFromTheXClipboardReachTheMeetingClient) {
  for (const char* tool : {"xvfb-run", "xclip", "xdotool"}) ASSERT_TRUE(Have(tool)) << tool << " is missing";
  std::string dir = MakeTempDir("sd_xvfb_test");
  QImage png(24, 16, QImage::Format_RGB32);
  png.fill(qRgb(0, 128, 0));
  ASSERT_TRUE(png.save(QString::fromStdString(dir + "/pic.png"), "PNG"));
  parlando::RecordingClipboardWindow window;
  parlando::CServer server(&window, dir);
  std::string error;
  ASSERT_TRUE(server.startServer(0, &error)) << error;
  // The script waits (bounded) for the test's go-ahead files between its steps.
  std::string script =
      "cd '" + dir + "' || exit 2\n"
      "'" VTR_SNAPDOCK_EXE "' " + std::to_string(server.port()) + " >snapdock.log 2>&1 &\n"
      "snap=$!\n"
      "wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Snapdock' | head -n 1)\n"
      "[ -n \"$wid\" ] || { kill $snap; exit 3; }\n"
      "xdotool windowfocus --sync $wid\n"
      "printf 'from X\\r\\nclipboard' | xclip -selection clipboard -i\n"
      "xdotool key ctrl+v key ctrl+p\n"
      "i=0; while [ ! -e go1 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
      "xclip -selection clipboard -t image/png -i pic.png\n"
      "xdotool key ctrl+v key ctrl+p\n"
      "i=0; while [ ! -e go2 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
      "kill $snap; wait $snap; exit 0\n";
  pid_t pid = StartXvfb(script);
  ASSERT_GT(pid, 0);
  auto calls = window.WaitCalls(1, 40000);
  std::ofstream(dir + "/go1").put('1');
  calls = window.WaitCalls(2, 40000);
  std::ofstream(dir + "/go2").put('1');
  EXPECT_EQ(Wait(pid), 0);
  server.stopServer();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ext, "txt");
  EXPECT_EQ(calls[0].content, "from X\r\nclipboard");
  EXPECT_EQ(calls[1].ext, "gif");
  QImage gif;
  ASSERT_TRUE(gif.loadFromData(reinterpret_cast<const uchar*>(calls[1].content.data()),
                               int(calls[1].content.size()), "GIF"));
  EXPECT_EQ(gif.size(), QSize(24, 16));
  EXPECT_EQ(gif.pixel(3, 3), qRgb(0, 128, 0));
  std::system(("rm -rf " + dir).c_str());
}

TEST(SnapdockXvfbChild, Screenshot) {
  const char* png = std::getenv("VTR_SNAPDOCK_SHOT");
  if (!png) GTEST_SKIP() << "runs only as the child of SnapdockXvfb.ScreenshotOfTheWindow";
  static int argc = 1;
  static char name[] = "snapdock";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  MessageRecorder messages;
  CEx25bApp app(argc, argv);
  ASSERT_TRUE(app.InitInstance());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.m_frame.get()));
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  QImage pic(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pic.setPixel(x, y, qRgb(x * 4, y * 5, 160));
  QApplication::clipboard()->setText("Meeting notes\r\nsecond line");
  app.Route(ID_EDIT_PASTE);
  QApplication::clipboard()->setImage(pic);
  app.Route(ID_EDIT_PASTE);
  app.m_frame->MDIGetActive()->showMaximized();
  QTest::qWait(300);
  EXPECT_TRUE(app.m_frame->grab().save(QString::fromLocal8Bit(png), "PNG"));
}

TEST(SnapdockXvfb, ScreenshotOfTheWindow) {
  ASSERT_TRUE(Have("xvfb-run")) << "xvfb-run is missing";
  std::string png = std::string(VTR_TEST_BINDIR) + "/snapdock-window.png";
  ::unlink(png.c_str());
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  pid_t pid = StartXvfb("VTR_SNAPDOCK_SHOT='" + png + "' exec '" + self +
                        "' --gtest_filter=SnapdockXvfbChild.Screenshot");
  EXPECT_EQ(Wait(pid), 0);
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

}  // namespace
}  // namespace vtr
