// sd_window_test.cpp - the clipboard tool's windows on Qt's offscreen platform: start-up,
// menus, toolbar and status bar; command routing and update-UI; the port text; paste, copy
// and cut through the real clipboard; drag and drop with built events; the hand-over to the
// meeting client's own listener (CServer) on an ephemeral port, with an injected GIF
// failure, no listener, and a planted link; saving and opening documents; and the drawing.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "meeting/parlando/pl_cserver.h"
#include "meeting/snapdock/sd_app.h"
#include "meeting/snapdock/sd_test_util.h"
#include "meeting/snapdock/sd_view.h"

namespace vtr {
namespace {

using namespace sdtest;

QApplication* App() {
  static int argc = 1;
  static char name[] = "sd_window_test";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

QImage TwoColours(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  return img;
}

class SnapdockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = MakeTempDir("sd_window_test");
    ASSERT_EQ(::getcwd(oldCwd_, sizeof oldCwd_), oldCwd_);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    old_ = CWinApp::SetFileDialogSink([this](bool open, const std::string& ext, const std::string& initial) {
      dialogs_.push_back({open, ext, initial});
      return nextPath_;
    });
    static char arg0[] = "snapdock", arg1[] = "2600";
    char* argv[] = {arg0, arg1, nullptr};
    app_ = std::make_unique<CEx25bApp>(2, argv);
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->m_frame.get()));
  }
  void TearDown() override {
    app_.reset();
    CWinApp::SetFileDialogSink(old_);
    ::chdir(oldCwd_);
    std::system(("rm -rf " + dir_).c_str());
  }
  CEx25bView* View() {
    CMDIChildWnd* c = app_->m_frame->MDIGetActive();
    return c ? static_cast<CEx25bView*>(c->GetActiveView()) : nullptr;
  }
  CEx25bDoc* Doc() { return View() ? View()->GetDocument() : nullptr; }
  bool Enabled(int id) {
    CCmdUI ui(id);
    app_->UpdateUI(&ui);
    return ui.enabled;
  }
  void PastePicture(const QImage& img) {
    QApplication::clipboard()->setImage(img);
    app_->Route(ID_EDIT_PASTE);
  }
  void PasteText(const QString& text) {
    QApplication::clipboard()->setText(text);
    app_->Route(ID_EDIT_PASTE);
  }
  struct Dialog {
    bool open;
    std::string ext, initial;
  };
  std::string dir_;
  char oldCwd_[4096];
  FileDialogSink old_;
  std::vector<Dialog> dialogs_;
  std::string nextPath_;
  MessageRecorder messages_;
  QuietTrace trace_;
  std::unique_ptr<CEx25bApp> app_;
};

QStringList Texts(QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}

TEST_F(SnapdockTest, StartsWithOneDocumentMenusToolbarAndStatusBar) {
  CMainFrame* f = app_->m_frame.get();
  ASSERT_NE(View(), nullptr);
  EXPECT_EQ(Doc()->GetTitle(), "Snapdock1");
  EXPECT_EQ(f->windowTitle(), "Snapdock - Snapdock1");
  EXPECT_EQ(ClientPortText(), "2600");
  EXPECT_EQ(Texts(f->m_fileMenu), (QStringList{"&New", "-", "E&xit"}));
  EXPECT_EQ(Texts(f->m_editMenu), (QStringList{"Clear all", "-", "Cu&t", "&Copy", "&Paste", "-",
                                              "Meeting Parlando Window"}));
  EXPECT_EQ(Texts(f->m_viewMenu), (QStringList{"&Toolbar", "&Status Bar"}));
  EXPECT_EQ(Texts(f->m_windowMenu), (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons"}));
  EXPECT_EQ(Texts(f->m_helpMenu), (QStringList{"&About Snapdock..."}));
  EXPECT_TRUE(f->m_editMenu->menuAction()->isVisible());
  QStringList tools;
  for (QAction* a : f->m_wndToolBar->actions())
    tools << (a->isSeparator() ? "-" : QString::number(a->data().toInt()));
  EXPECT_EQ(tools, (QStringList{"57600", "-", "57635", "57634", "57637", "-", "32771", "57664"}));
  QAction* meeting = f->Action(ID_COPY_TO_MEETING);
  EXPECT_EQ(meeting->statusTip(), "Copy to the Parlando Window");
  EXPECT_EQ(meeting->toolTip(), " Meeting Parlando Window");
  EXPECT_EQ(meeting->shortcut(), QKeySequence("Ctrl+P"));
  EXPECT_EQ(f->Action(ID_EDIT_CUT)->shortcuts(), (QList<QKeySequence>{QKeySequence("Ctrl+X"), QKeySequence("Shift+Delete")}));
  EXPECT_EQ(f->MessageText(), "Ready");
  EXPECT_EQ(f->m_indicators[0]->text(), "CAP");
  EXPECT_EQ(f->m_indicators[2]->text(), "SCRL");
  EXPECT_EQ(View()->GetTotalSize(), QSize(800, 1050));

  app_->Route(ID_FILE_NEW);
  EXPECT_EQ(Doc()->GetTitle(), "Snapdock2");
  app_->Route(ID_WINDOW_NEW);
  EXPECT_EQ(Doc()->Views().size(), 2u);
  EXPECT_EQ(app_->m_frame->MDIGetActive()->windowTitle(), "Snapdock2:2");
  EXPECT_EQ(app_->DocTemplate()->Documents().size(), 2u);
  // Without document windows: the menus of resource 128.
  app_->m_frame->MdiArea()->closeAllSubWindows();
  QApplication::processEvents();
  app_->m_frame->UpdateMenus();
  EXPECT_EQ(app_->DocTemplate()->Documents().size(), 0u);
  EXPECT_FALSE(f->m_editMenu->menuAction()->isVisible());
  EXPECT_EQ(Texts(f->m_helpMenu), (QStringList{"&About Snapdock"}));
}

TEST_F(SnapdockTest, RoutingAndUpdateUi) {
  std::vector<CCmdTarget*> order = app_->RouteTargets();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], static_cast<CCmdTarget*>(View()));
  EXPECT_EQ(order[1], static_cast<CCmdTarget*>(Doc()));
  EXPECT_EQ(order[3], static_cast<CCmdTarget*>(app_->m_frame.get()));
  EXPECT_EQ(order[4], static_cast<CCmdTarget*>(app_.get()));
  // Handled by the view, the document, the frame, the application; unhandled ones disabled.
  EXPECT_NE(View()->FindEntry(ID_EDIT_COPY), nullptr);
  EXPECT_NE(Doc()->FindEntry(ID_FILE_SAVE), nullptr);
  for (int id : {ID_EDIT_COPY, ID_EDIT_CUT, ID_COPY_TO_MEETING, ID_FILE_NEW, ID_FILE_SAVE, ID_APP_ABOUT, ID_WINDOW_NEW})
    EXPECT_TRUE(Enabled(id)) << id;
  for (int id : {ID_EDIT_UNDO, ID_NEXT_PANE, ID_PREV_PANE}) EXPECT_FALSE(Enabled(id)) << id;
  // "Clear all" only while the picture has bits; text alone does not enable it.
  EXPECT_FALSE(Enabled(ID_EDIT_CLEAR_ALL));
  PasteText("only text");
  EXPECT_FALSE(Enabled(ID_EDIT_CLEAR_ALL));
  PastePicture(TwoColours(8, 8));
  EXPECT_TRUE(Enabled(ID_EDIT_CLEAR_ALL));
  app_->Route(ID_EDIT_CLEAR_ALL);
  EXPECT_FALSE(Enabled(ID_EDIT_CLEAR_ALL));
  EXPECT_EQ(Doc()->m_text, "only text");  // the text stays
  QApplication::clipboard()->clear();
  EXPECT_FALSE(Enabled(ID_EDIT_PASTE));
  QApplication::clipboard()->setText("x");
  EXPECT_TRUE(Enabled(ID_EDIT_PASTE));
  // The about box.
  bool shown = false;
  app_->onAbout = [&](CAboutBox* box) {
    shown = true;
    EXPECT_EQ(box->windowTitle(), "About Snapdock");
    QTimer::singleShot(0, box, [box] { box->ok->click(); });
  };
  app_->Route(ID_APP_ABOUT);
  EXPECT_TRUE(shown);
}

TEST(SnapdockPort, PortTexts) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{"2600", 2600}, {" 2600 word", 2600}, {"", 0}, {"70000", 0}, {"-5", 0}, {"68136", 0},
               {"+80", 80}, {"65535", 65535}, {"0", 0}, {"word 2600", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << '"' << c.text << '"';
  App();
  static char a0[] = "snapdock", a1[] = " 2600", a2[] = "word";
  char* argv[] = {a0, a1, a2, nullptr};
  MessageRecorder m;
  {
    CEx25bApp app(3, argv);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(ClientPortText(), " 2600 word");
  }
  char* none[] = {a0, nullptr};
  CEx25bApp app(1, none);
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(ClientPortText(), "");
}

TEST_F(SnapdockTest, PasteCopyAndCut) {
  PastePicture(TwoColours(10, 6));
  EXPECT_EQ(Doc()->m_kind, 2);
  EXPECT_EQ(Doc()->m_picture.PixelSize(), QSize(10, 6));
  EXPECT_TRUE(Doc()->IsModified());
  PasteText("Gr\u00fc\u00dfe \u00a3\r\nline");
  EXPECT_EQ(Doc()->m_kind, 1);
  EXPECT_TRUE(Doc()->m_picture.IsEmpty());  // text after a picture empties it
  EXPECT_EQ(Doc()->m_text, "Gr\xfc\xdf" "e \xa3\r\nline");  // Latin-1, CR LF kept
  PastePicture(TwoColours(4, 4));
  EXPECT_EQ(Doc()->m_kind, 2);
  EXPECT_EQ(Doc()->m_text, "Gr\xfc\xdf" "e \xa3\r\nline");  // a picture after text keeps the text

  // Copy gives the picture in our own format, as image/bmp and as an image.
  QApplication::clipboard()->setText("sentinel");
  app_->Route(ID_EDIT_COPY);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime->hasFormat(kSnapdockDibMime));
  QByteArray own = mime->data(kSnapdockDibMime);
  EXPECT_EQ(dib_ToImage(reinterpret_cast<const uint8_t*>(own.constData()), size_t(own.size())),
            Doc()->m_picture.ToImage());
  EXPECT_EQ(mime->data("image/bmp").size(), own.size() + 14);
  EXPECT_EQ(qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_RGB32), TwoColours(4, 4));
  // Cut empties the picture; Copy and Cut of an empty picture put nothing on the clipboard.
  app_->Route(ID_EDIT_CUT);
  EXPECT_TRUE(Doc()->m_picture.IsEmpty());
  QApplication::clipboard()->setText("sentinel");
  Doc()->SetModifiedFlag(false);
  app_->Route(ID_EDIT_COPY);
  EXPECT_EQ(QApplication::clipboard()->text(), "sentinel");
  app_->Route(ID_EDIT_CUT);
  EXPECT_EQ(QApplication::clipboard()->text(), "sentinel");
  EXPECT_TRUE(Doc()->IsModified());  // Cut still ran "Clear all"
  // Neither text nor a picture: nothing changes.
  QApplication::clipboard()->clear();
  COleDataObject empty;
  empty.AttachClipboard();
  EXPECT_FALSE(View()->PasteFrom(empty));
}

TEST_F(SnapdockTest, DragAndDrop) {
  CEx25bView* v = View();
  QPoint at(60, 70);
  auto enter = [&](QMimeData* data, Qt::KeyboardModifiers mods) {
    QDragEnterEvent e(at, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, mods);
    QApplication::sendEvent(v->viewport(), &e);
    return std::make_pair(e.isAccepted(), e.dropAction());
  };
  QMimeData text;
  text.setText("no picture");
  EXPECT_FALSE(enter(&text, Qt::NoModifier).first);  // without CF_DIB the effect is none
  QMimeData both;
  both.setText("text wins");
  both.setImageData(TwoColours(6, 6));
  auto [ok, action] = enter(&both, Qt::ControlModifier);
  EXPECT_TRUE(ok);
  EXPECT_EQ(action, Qt::CopyAction);
  EXPECT_EQ(enter(&both, Qt::NoModifier).second, Qt::MoveAction);
  // A drop of text with a picture pastes the text.
  QDropEvent drop(QPointF(80, 90), Qt::CopyAction | Qt::MoveAction, &both, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(v->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(Doc()->m_kind, 1);
  EXPECT_EQ(Doc()->m_text, "text wins");
  EXPECT_EQ(v->m_pictureRect.topLeft(), QPoint(80, 90));  // offset 0,0

  // Dragging the picture inside the view moves it and keeps it, with or without Ctrl.
  QMimeData pic;
  pic.setImageData(TwoColours(6, 6));
  at = QPoint(100, 100);
  EXPECT_TRUE(enter(&pic, Qt::NoModifier).first);  // a drop follows an accepted enter
  QDropEvent dropPic(QPointF(100, 100), Qt::MoveAction, &pic, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(v->viewport(), &dropPic);
  EXPECT_TRUE(dropPic.isAccepted());
  ASSERT_FALSE(Doc()->m_picture.IsEmpty());
  for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
    QRect before = v->m_pictureRect;
    v->dragRunner = [&](COleDataSource* source) {
      std::unique_ptr<QMimeData> m(source->MakeMimeData());
      QDragEnterEvent e(v->LPtoDP(before.topLeft()) + QPoint(10, 5), Qt::CopyAction | Qt::MoveAction, m.get(),
                        Qt::NoButton, mods);
      QApplication::sendEvent(v->viewport(), &e);
      QDropEvent d(QPointF(before.topLeft() + QPoint(40, 25)), Qt::CopyAction | Qt::MoveAction, m.get(), Qt::NoButton, mods);
      QApplication::sendEvent(v->viewport(), &d);
      return (mods & Qt::ControlModifier) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    };
    v->OnLButtonDown(0, v->LPtoDP(before.topLeft()) + QPoint(10, 5));
    EXPECT_FALSE(Doc()->m_picture.IsEmpty());
    EXPECT_EQ(v->m_pictureRect, before.translated(30, 20));
    EXPECT_FALSE(Doc()->m_dragFromHere);
  }
  // A move into another program empties the picture; a copy keeps it.
  v->dragRunner = [](COleDataSource*) { return DROPEFFECT_COPY; };
  v->OnLButtonDown(0, v->LPtoDP(v->m_pictureRect.center()));
  EXPECT_FALSE(Doc()->m_picture.IsEmpty());
  v->dragRunner = [](COleDataSource*) { return DROPEFFECT_MOVE; };
  v->OnLButtonDown(0, v->LPtoDP(v->m_pictureRect.center()));
  EXPECT_TRUE(Doc()->m_picture.IsEmpty());
  // Resizing on a handle.
  v->m_tracker.m_rect = v->LPtoDP(v->m_pictureRect);
  QPoint handle = v->m_tracker.HandleRect(CRectTracker::hitBottomRight).center();
  QRect old = v->m_pictureRect;
  QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::NoModifier, handle);
  QTest::mouseMove(v->viewport(), handle + QPoint(20, 10));
  QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::NoModifier, handle + QPoint(20, 10));
  EXPECT_EQ(v->m_pictureRect.size(), old.size() + QSize(20, 10));
}

class HandOverTest : public SnapdockTest {
 protected:
  void SetUp() override {
    SnapdockTest::SetUp();
    server_ = std::make_unique<parlando::CServer>(&window_, dir_);
    std::string error;
    ASSERT_TRUE(server_->startServer(0, &error)) << error;
    SetClientPort(std::to_string(server_->port()));
  }
  void TearDown() override {
    server_->stopServer();
    server_.reset();
    SnapdockTest::TearDown();
  }
  parlando::RecordingClipboardWindow window_;
  std::unique_ptr<parlando::CServer> server_;
};

TEST_F(HandOverTest, TextAndPictureReachTheMeetingClient) {
  PasteText("first line\r\nsecond line");
  ASSERT_TRUE(View()->CopyToMeetingClient());
  auto calls = window_.WaitCalls(1, 5000);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ext, "txt");
  EXPECT_EQ(calls[0].flag, 1);
  EXPECT_EQ(calls[0].content, "first line\r\nsecond line");
  EXPECT_EQ(ReadFile("file.txt").size(), 23u);

  PastePicture(TwoColours(30, 20));
  app_->Route(ID_COPY_TO_MEETING);  // Ctrl+P's command
  calls = window_.WaitCalls(2, 5000);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].ext, "gif");
  EXPECT_EQ(calls[1].flag, 2);
  int err = 0;
  GifFileType* g = DGifOpenFileName("file.gif", &err);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(DGifSlurp(g), GIF_OK);
  EXPECT_EQ(g->SWidth, 30);
  EXPECT_EQ(g->SHeight, 20);
  DGifCloseFile(g, &err);
  EXPECT_EQ(calls[1].content, std::string(reinterpret_cast<const char*>(ReadFile("file.gif").data()), ReadFile("file.gif").size()));
  EXPECT_TRUE(messages_.boxes.empty());
}

// A text with a character Latin-1 lacks is refused whole at the paste, with the character
// named in the status bar; the document keeps its text, so a hand-over never sends a
// changed one. Latin-1 letters beyond ASCII go over as they are.
TEST_F(HandOverTest, TextBeyondLatin1IsRefusedNamingTheCharacter) {
  const std::string latin1 = "Gr\xFC\xDF" "e, 5 \xA3";
  PasteText(QString::fromLatin1(latin1.data(), qsizetype(latin1.size())));
  ASSERT_TRUE(View()->CopyToMeetingClient());
  ASSERT_EQ(window_.WaitCalls(1, 5000).size(), 1u);
  EXPECT_EQ(window_.Calls()[0].content, latin1);
  struct Case {
    const char* text;  // UTF-8
    const char* named;
  } cases[] = {
      {"price 5 \u20ac", "\"\u20ac\" (U+20AC)"},
      {"2024\u20132025 plan", "\"\u2013\" (U+2013)"},
      {"fine \xC3\xBC then \U0001F600", "\"\U0001F600\" (U+1F600)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PasteText(QString::fromUtf8(c.text));
    EXPECT_EQ(app_->m_frame->MessageText().toStdString(),
              std::string("The text holds ") + c.named + ", " + kBeyondLatin1Text);
    EXPECT_EQ(Doc()->m_text, latin1);
  }
  ASSERT_TRUE(View()->CopyToMeetingClient());
  ASSERT_EQ(window_.WaitCalls(2, 5000).size(), 2u);
  EXPECT_EQ(window_.Calls()[1].content, latin1);  // the text it had, never one with '?'
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(HandOverTest, NothingIsSentForAFailedGifAnEmptyPictureOrWithoutAListener) {
  PastePicture(TwoColours(8, 8));
  ASSERT_TRUE(View()->CopyToMeetingClient());
  ASSERT_EQ(window_.WaitCalls(1, 5000).size(), 1u);
  // The writer fails after writing half a file: no file.gif (not even the older one), no word.
  View()->gifWriter = [](const char* name, HGLOBAL) {
    std::FILE* f = std::fopen(name, "wb");
    std::fputs("GIF8", f);
    std::fclose(f);
    return false;
  };
  EXPECT_FALSE(View()->CopyToMeetingClient());
  EXPECT_NE(::access("file.gif", F_OK), 0);
  EXPECT_EQ(app_->m_frame->MessageText(), kPictureNotSentText);
  View()->gifWriter = nullptr;
  // An empty picture (after Clear all) and a new document hand nothing over.
  app_->Route(ID_EDIT_CLEAR_ALL);
  EXPECT_FALSE(View()->CopyToMeetingClient());
  EXPECT_EQ(app_->m_frame->MessageText(), kNothingToSendText);
  app_->Route(ID_FILE_NEW);
  EXPECT_FALSE(View()->CopyToMeetingClient());
  QTest::qWait(300);
  EXPECT_EQ(window_.Calls().size(), 1u);
  // Nobody listens: the status bar says so, no box.
  server_->stopServer();
  PasteText("hello");
  EXPECT_FALSE(View()->CopyToMeetingClient());
  EXPECT_EQ(app_->m_frame->MessageText(), kNotReachedText);
  SetClientPort("70000");
  EXPECT_FALSE(View()->CopyToMeetingClient());
  EXPECT_EQ(app_->m_frame->MessageText(), kNotReachedText);
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(HandOverTest, APlantedLinkIsReplacedNotFollowed) {
  WriteFile("victim", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink("victim", "file.txt"), 0);
  ASSERT_EQ(::symlink("victim", "file.bmp"), 0);
  PasteText("new text");
  ASSERT_TRUE(View()->CopyToMeetingClient());
  PastePicture(TwoColours(5, 5));
  ASSERT_TRUE(View()->CopyToMeetingClient());
  EXPECT_EQ(ReadFile("victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st {};
  ASSERT_EQ(::lstat("file.txt", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::lstat("file.bmp", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(window_.WaitCalls(2, 5000).size(), 2u);
}

TEST_F(SnapdockTest, SaveWritesOnlyThePictureAndOpeningRefusesOtherFiles) {
  PastePicture(TwoColours(12, 7));
  Doc()->m_text = "not saved";
  nextPath_ = dir_ + "/saved.bmp";
  app_->Route(ID_FILE_SAVE);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_FALSE(dialogs_[0].open);
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(Doc()->GetTitle(), "saved.bmp");
  EXPECT_EQ(QImage(QString::fromStdString(nextPath_), "BMP").convertToFormat(QImage::Format_RGB32), TwoColours(12, 7));
  CDocument* again = app_->OpenDocumentFile(nextPath_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Doc()->m_text, "");
  EXPECT_EQ(Doc()->m_picture.ToImage().convertToFormat(QImage::Format_RGB32), TwoColours(12, 7));
  // A file that is not a bitmap is refused, and stays as it was.
  WriteFile(dir_ + "/notes.txt", {'h', 'i'});
  size_t docs = app_->DocTemplate()->Documents().size();
  messages_.boxes.clear();
  EXPECT_EQ(app_->OpenDocumentFile(dir_ + "/notes.txt"), nullptr);
  EXPECT_EQ(app_->DocTemplate()->Documents().size(), docs);
  EXPECT_EQ(ReadFile(dir_ + "/notes.txt"), (std::vector<uint8_t>{'h', 'i'}));
  ASSERT_FALSE(messages_.boxes.empty());
  EXPECT_EQ(messages_.boxes[0].text, "Read error");
  // Saving an empty picture fails in the error box, and the old file stays.
  app_->Route(ID_EDIT_CLEAR_ALL);
  std::vector<uint8_t> before = ReadFile(nextPath_);
  messages_.boxes.clear();
  app_->Route(ID_FILE_SAVE);
  EXPECT_EQ(ReadFile(nextPath_), before);
  ASSERT_FALSE(messages_.boxes.empty());
  EXPECT_EQ(messages_.boxes.back().text.rfind("Failed to save document.", 0), 0u);
  EXPECT_TRUE(Doc()->IsModified());
  // Closing a modified document asks first; Cancel keeps it.
  messages_.answers = {IDCANCEL};
  CMDIChildWnd* frame = app_->m_frame->MDIGetActive();
  frame->close();
  EXPECT_EQ(app_->DocTemplate()->Documents().size(), docs);
  EXPECT_EQ(messages_.boxes.back().text, "Save changes to saved.bmp?");
  messages_.answers = {IDNO};
  frame->close();
  EXPECT_EQ(app_->DocTemplate()->Documents().size(), docs - 1);
}

TEST_F(SnapdockTest, PictureStretchedIntoItsFrameWithTheTextOver) {
  PasteText("AB");
  PastePicture(TwoColours(2, 2));
  View()->resize(400, 400);
  QImage shot = View()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QRect r = View()->LPtoDP(View()->m_pictureRect);
  EXPECT_EQ(shot.pixel(r.left() + 150, r.top() + 150), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(r.left() + 50, r.top() + 150), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(r.right() + 20, r.bottom() + 20), qRgb(255, 255, 255));
  EXPECT_EQ(shot.pixel(r.left() - 1, r.top() + 100), qRgb(0, 0, 0));  // the tracker's outline
  bool textDrawn = false;  // dark pixels of "AB" in the red corner
  for (int y = r.top(); y < r.top() + 20; ++y)
    for (int x = r.left(); x < r.left() + 20; ++x)
      if (qRed(shot.pixel(x, y)) < 100) textDrawn = true;
  EXPECT_TRUE(textDrawn);
}

}  // namespace
}  // namespace vtr

// The sanitizer build's leak check: what the toolkit's own libraries keep until exit (font
// and session-bus caches) is theirs, not the tool's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
