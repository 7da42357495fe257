// sd_app.cpp - application start-up, main frame with menus, toolbar and status bar, the
// document, and the about box.
#include "meeting/snapdock/sd_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "meeting/snapdock/sd_view.h"

namespace vtr {

// ---- document -----------------------------------------------------------------------

CEx25bDoc::CEx25bDoc() {
  // The test asks about the picture alone, so a document that holds just text leaves Clear all
  // disabled.
  OnCommand(ID_EDIT_CLEAR_ALL, [this] { ClearAll(); },
            [this](CCmdUI* ui) { ui->Enable(m_picture.ImageBytes() > 0); });
}

// A failed load or store leaves CDib::Serialize as a CFileException and passes through here to the
// caller.
void CEx25bDoc::Serialize(CArchive& ar) { m_picture.Serialize(ar); }

void CEx25bDoc::DeleteContents() { m_picture.Release(); }

bool CEx25bDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

void CEx25bDoc::OnCloseDocument() {
  // The flag is dropped before the base class closes the document, so any question about saving
  // has to be asked before this is called.
  SetModifiedFlag(false);
  CDocument::OnCloseDocument();
}

void CEx25bDoc::ClearAll() {
  DeleteContents();
  UpdateAllViews(nullptr);
  // The emptied document counts as changed, but it cannot be stored: without a header Store
  // answers false and Serialize throws.
  SetModifiedFlag();
}

// ---- about box ----------------------------------------------------------------------

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString("About ") + kAppDisplayName);
  setFixedSize(326, 90);  // 217 x 55 dialog units of an 8-point font
  icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
  // Children sit at fixed pixel positions without a layout, so longer texts need new numbers here.
  // The second label ends at 60 + 250 = 310 and the button at 246 + 64 = 310, leaving the 16
  // pixels at the right that the icon has at the left.
  icon->setGeometry(16, 16, 32, 32);
  line1 = new QLabel(QString(kAppDisplayName) + " Version 1.0", this);
  line1->setGeometry(60, 16, 180, 16);
  line2 = new QLabel("Hands clipboard text and pictures to Parlando", this);
  line2->setGeometry(60, 40, 250, 16);
  ok = new QPushButton("OK", this);
  ok->setGeometry(246, 10, 64, 24);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- main frame ---------------------------------------------------------------------

CMainFrame::CMainFrame() {
  // The bars are null until OnCreate makes them. The update handlers allow for that; the command
  // handlers count on OnCreate having run.
  OnCommand(ID_VIEW_TOOLBAR, [this] { m_wndToolBar->setVisible(!m_wndToolBar->isVisible()); },
            [this](CCmdUI* ui) { ui->SetCheck(m_wndToolBar && m_wndToolBar->isVisible()); });
  OnCommand(ID_VIEW_STATUS_BAR, [this] { m_wndStatusBar->setVisible(!m_wndStatusBar->isVisible()); },
            [this](CCmdUI* ui) { ui->SetCheck(m_wndStatusBar && m_wndStatusBar->isVisible()); });
  // Opens a second frame on the active child's document, so both show the same data. Without an
  // active child, a document or a template the command does nothing.
  OnCommand(ID_WINDOW_NEW, [this] {
    CMDIChildWnd* c = MDIGetActive();
    if (c && c->GetActiveDocument() && AfxGetApp()->DocTemplate())
      AfxGetApp()->DocTemplate()->CreateNewFrame(c->GetActiveDocument());
  });
  OnCommand(ID_WINDOW_CASCADE, [this] { m_mdi->cascadeSubWindows(); });
  OnCommand(ID_WINDOW_TILE_HORZ, [this] { m_mdi->tileSubWindows(); });
  OnCommand(ID_WINDOW_ARRANGE, [] {});
}

// Actions are made first because the menus and the toolbar fetch the same objects by id; an id
// used below without a MakeAction here would have no action to show. Call it once, before the
// frame is shown.
int CMainFrame::OnCreate() {
  // Actions: menus 128 and 129, accelerator table 128.
  using K = QKeySequence;
  MakeAction(ID_FILE_NEW, "&New", {K("Ctrl+N")});
  // Open, Save, Undo and the two pane commands get an action and keys here but are placed in no
  // menu or toolbar below.
  MakeAction(ID_FILE_OPEN, "&Open...", {K("Ctrl+O")});
  MakeAction(ID_FILE_SAVE, "&Save", {K("Ctrl+S")});
  MakeAction(ID_APP_EXIT, "E&xit");
  MakeAction(ID_EDIT_CLEAR_ALL, "Clear all");
  MakeAction(ID_EDIT_CUT, "Cu&t", {K("Ctrl+X"), K("Shift+Delete")});
  MakeAction(ID_EDIT_COPY, "&Copy", {K("Ctrl+C"), K("Ctrl+Insert")});
  MakeAction(ID_EDIT_PASTE, "&Paste", {K("Ctrl+V"), K("Shift+Insert")});
  MakeAction(ID_EDIT_UNDO, "Undo", {K("Ctrl+Z"), K("Alt+Backspace")});
  MakeAction(ID_COPY_TO_MEETING, "Meeting Parlando Window", {K("Ctrl+P")});
  // Checkable, so that SetCheck in the update handlers can show whether the bar is visible.
  MakeAction(ID_VIEW_TOOLBAR, "&Toolbar")->setCheckable(true);
  MakeAction(ID_VIEW_STATUS_BAR, "&Status Bar")->setCheckable(true);
  MakeAction(ID_WINDOW_NEW, "&New Window");
  MakeAction(ID_WINDOW_CASCADE, "&Cascade");
  MakeAction(ID_WINDOW_TILE_HORZ, "&Tile");
  MakeAction(ID_WINDOW_ARRANGE, "&Arrange Icons");
  MakeAction(ID_APP_ABOUT, QString("&About ") + kAppDisplayName);
  MakeAction(ID_NEXT_PANE, "Next Pane", {K("F6")});
  MakeAction(ID_PREV_PANE, "Previous Pane", {K("Shift+F6")});
  // String 32771: status-bar prompt, then the tooltip.
  QAction* meeting = Action(ID_COPY_TO_MEETING);
  // The one line break gives exactly two parts, which the indexes below rely on; the tooltip part
  // keeps its leading blank.
  QStringList prompt = QString("Copy to the Parlando Window\n Meeting Parlando Window").split('\n');
  meeting->setStatusTip(prompt[0]);
  meeting->setToolTip(prompt[1]);

  m_fileMenu = menuBar()->addMenu("&File");
  m_fileMenu->addAction(Action(ID_FILE_NEW));
  m_fileMenu->addSeparator();
  m_fileMenu->addAction(Action(ID_APP_EXIT));
  m_editMenu = menuBar()->addMenu("&Edit");
  m_editMenu->addAction(Action(ID_EDIT_CLEAR_ALL));
  m_editMenu->addSeparator();
  for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}) m_editMenu->addAction(Action(id));
  m_editMenu->addSeparator();
  m_editMenu->addAction(meeting);
  m_viewMenu = menuBar()->addMenu("&View");
  m_viewMenu->addAction(Action(ID_VIEW_TOOLBAR));
  m_viewMenu->addAction(Action(ID_VIEW_STATUS_BAR));
  m_windowMenu = menuBar()->addMenu("&Window");
  for (int id : {ID_WINDOW_NEW, ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
    m_windowMenu->addAction(Action(id));
  m_helpMenu = menuBar()->addMenu("&Help");
  m_helpMenu->addAction(Action(ID_APP_ABOUT));
  // Enabled and checked states are worked out when a menu is about to open, so code that changes a
  // document need not push them.
  for (QMenu* m : {m_fileMenu, m_editMenu, m_viewMenu, m_windowMenu, m_helpMenu})
    connect(m, &QMenu::aboutToShow, this, [this] { UpdateAllActions(); });

  // Toolbar 128.
  m_wndToolBar = new QToolBar("Toolbar", this);
  // QMainWindow::saveState tells toolbars apart by object name, so a changed name would no longer
  // match a stored layout.
  m_wndToolBar->setObjectName("toolbar59392");
  m_wndToolBar->setIconSize(QSize(16, 15));
  QStyle* st = style();
  // The icon is set on the action, which the menus share, so it can appear there as well as on the
  // toolbar.
  Action(ID_FILE_NEW)->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  Action(ID_EDIT_CUT)->setIcon(st->standardIcon(QStyle::SP_DialogDiscardButton));
  Action(ID_EDIT_COPY)->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
  Action(ID_EDIT_PASTE)->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  meeting->setIcon(st->standardIcon(QStyle::SP_ArrowRight));
  Action(ID_APP_ABOUT)->setIcon(st->standardIcon(QStyle::SP_MessageBoxQuestion));
  m_wndToolBar->addAction(Action(ID_FILE_NEW));
  m_wndToolBar->addSeparator();
  for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}) m_wndToolBar->addAction(Action(id));
  m_wndToolBar->addSeparator();
  m_wndToolBar->addAction(meeting);
  m_wndToolBar->addAction(Action(ID_APP_ABOUT));
  m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
  addToolBar(Qt::TopToolBarArea, m_wndToolBar);

  // Status bar: the message pane and CAP, NUM, SCRL.
  m_wndStatusBar = statusBar();
  m_wndStatusBar->setObjectName("statusbar59393");
  const char* names[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    m_indicators[i] = new QLabel(names[i], m_wndStatusBar);
    m_indicators[i]->setEnabled(false);
    // Permanent widgets sit at the right end, where temporary messages such as "Ready" do not
    // cover them.
    m_wndStatusBar->addPermanentWidget(m_indicators[i]);
  }
  m_wndStatusBar->showMessage("Ready");
  // Qt also sends this signal, with a null window, when the last active child goes away. The
  // direct call after it sets the first state, before any signal has come.
  connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { UpdateMenus(); });
  UpdateMenus();
  return 0;
}

void CMainFrame::UpdateMenus() {
  bool hasDoc = !m_mdi->subWindowList().isEmpty();
  // Without child windows the menu bar shows File, View and Help; with one it shows all five. The
  // null tests allow a call before OnCreate has made the menus.
  if (m_editMenu) m_editMenu->menuAction()->setVisible(hasDoc);
  if (m_windowMenu) m_windowMenu->menuAction()->setVisible(hasDoc);
  if (QAction* about = Action(ID_APP_ABOUT))
    about->setText(QString("&About ") + kAppDisplayName + (hasDoc ? "..." : ""));
  UpdateTitle();
}

// ---- application --------------------------------------------------------------------

CEx25bApp::CEx25bApp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The blank goes before the second and later arguments only: "a" and "b" give "a b", one
    // argument stays as it is, and none leaves the text empty.
    if (i > 1) m_commandTail += ' ';
    m_commandTail += argv[i];
  }
  OnCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
  OnCommand(ID_APP_EXIT, [this] {
    if (m_pMainWnd) m_pMainWnd->close();
  });
}

CEx25bApp::~CEx25bApp() {
  if (m_frame) {
    // Cleared before the windows close, so that nothing during the teardown calls back into
    // CloseAllDocuments.
    m_frame->onClose = nullptr;
    m_frame->MdiArea()->closeAllSubWindows();
  }
  // Documents go before their windows' views.
  if (DocTemplate()) {
    // The inner loop walks a copy of the view list, since RemoveView works on the document's own.
    // Clearing m_pDocument keeps a view that is destroyed later from reaching a document that has
    // gone.
    for (const auto& d : DocTemplate()->Documents())
      for (CView* v : std::vector<CView*>(d->Views())) {
        d->RemoveView(v);
        v->m_pDocument = nullptr;
      }
  }
  // Destroyed while the application's other members still exist; m_pMainWnd pointed at this frame
  // and is cleared with it.
  m_frame.reset();
  m_pMainWnd = nullptr;
}

bool CEx25bApp::InitInstance() {
  // The OLE libraries, 3-D controls and the profile settings need nothing here.
  AddDocTemplate(std::make_unique<CMultiDocTemplate>(
      129, [] { return new CEx25bDoc; }, [] { return new CChildFrame; }, [] { return new CEx25bView; },
      "Snapdock"));
  // The order matters: OnFileNew needs both the template registered above and a main window to put
  // the new child into.
  m_frame = std::make_unique<CMainFrame>();
  if (m_frame->OnCreate() != 0) {
    TRACE("Failed to create toolbar\n");
    m_frame.reset();
    return false;
  }
  m_pMainWnd = m_frame.get();
  m_frame->setWindowTitle(kAppDisplayName);
  m_frame->resize(640, 480);
  m_frame->onClose = [this] { return CloseAllDocuments(); };
  m_frame->show();
  OnFileNew();  // one empty document: Snapdock1
  // Handed over as plain text once the first document is up; an empty tail is passed on too.
  SetClientPort(m_commandTail);
  return true;
}

void CEx25bApp::OnAppAbout() {
  CAboutBox box(m_pMainWnd);
  // The box lives on the stack and exec blocks until it is closed, so a hook that wants to close
  // it must queue that for the dialog's event loop and must not keep the pointer.
  if (onAbout) onAbout(&box);
  box.exec();
}

}  // namespace vtr
