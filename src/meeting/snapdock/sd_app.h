// sd_app.h - the clipboard tool's application, main frame, child frame, document and about
// box (program snapdock). The tool is started with the meeting client's port as its
// argument; the whole command-line tail, joined with blanks, is the port text.
//
// The document (CEx25bDoc) holds a picture (CDib), a text of single-byte characters and
// m_kind, what the last paste was (0 nothing, 1 text, 2 picture). Its file is the picture as
// a BMP file: the text is neither saved nor read. A file that is not a bitmap is refused
// when opened (Serialize throws); an empty picture cannot be saved, and the old file stays.
// Closing the last window of a document asks about saving, then closes the document.
#pragma once
#include <QDialog>
#include <QMenu>
#include <memory>
#include <string>

#include "meeting/snapdock/sd_dib.h"
#include "meeting/snapdock/sd_frame.h"

namespace vtr {

class CEx25bDoc : public CDocument {
 public:
  CEx25bDoc();
  void Serialize(CArchive& archive) override;
  void DeleteContents() override;
  bool OnNewDocument() override;
  void OnCloseDocument() override;
  void ClearAll();

  CDib m_picture;
  std::string m_text;
  int m_kind = 0;
  bool m_dragFromHere = false;
};

class CChildFrame : public CMDIChildWnd {};

class CAboutBox : public QDialog {
 public:
  explicit CAboutBox(QWidget* parent);
  QLabel* icon;
  QLabel* line1;
  QLabel* line2;
  QPushButton* ok;
};

class CMainFrame : public CMDIFrameWnd {
 public:
  CMainFrame();
  int OnCreate();  // 0, or -1 when a bar could not be made
  // Shows the menus of resource 128 (no document window) or 129.
  void UpdateMenus();
  QToolBar* m_wndToolBar = nullptr;
  QStatusBar* m_wndStatusBar = nullptr;
  QMenu* m_fileMenu = nullptr;
  QMenu* m_editMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QMenu* m_windowMenu = nullptr;
  QMenu* m_helpMenu = nullptr;
  QLabel* m_indicators[3] = {};  // CAP, NUM, SCRL
};

class CEx25bApp : public CWinApp {
 public:
  CEx25bApp(int argc, char** argv);
  ~CEx25bApp() override;
  bool InitInstance() override;
  void OnAppAbout();
  std::string m_commandTail;  // argv[1..] joined with blanks
  std::unique_ptr<CMainFrame> m_frame;
  // Runs before the about box is shown modally (tests close it).
  std::function<void(CAboutBox*)> onAbout;
};

}  // namespace vtr
