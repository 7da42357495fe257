// sd_frame.h - the doc/view layer of the clipboard tool over Qt 6 Widgets: command ids and
// message maps, the application, documents and their template, the MDI main frame and
// child frames, the scroll view, the rectangle tracker, and clipboard and drag-and-drop data
// objects. Only what the tool calls is here; it is not a general library.
//
// Commands: every menu item, toolbar button and accelerator is one QAction whose trigger
// calls CWinApp::Route(id). A command goes to the first of active view, its document, the
// active child frame, the main frame and the application whose message map has a handler
// for it; the same order answers the update-UI question (a target's update function, or
// enabled when it has a handler). Ids nobody handles are disabled. Update-UI runs when a
// menu is about to show, before a key is matched with the accelerators, and on an idle
// timer for the toolbar.
//
// Documents: the save-changes question comes before OnCloseDocument; opening reads through
// Serialize and refuses the document when it throws; saving writes a mirror file that
// replaces the old file only when the whole save succeeded. File dialogs and error boxes go
// through replaceable sinks.
#pragma once
#include <QAbstractScrollArea>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dib/dib_global.h"
#include "meeting/snapdock/sd_afx.h"

namespace vtr {

// Command ids (the platform's numbers, and the tool's own 32771 and 32772).
enum : int {
  ID_FILE_NEW = 57600, ID_FILE_OPEN = 57601, ID_FILE_SAVE = 57603, ID_FILE_PRINT_SETUP = 57606,
  ID_EDIT_CLEAR_ALL = 57633, ID_EDIT_COPY = 57634, ID_EDIT_CUT = 57635, ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643, ID_WINDOW_NEW = 57648, ID_WINDOW_ARRANGE = 57649, ID_WINDOW_CASCADE = 57650,
  ID_WINDOW_TILE_HORZ = 57651, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665, ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681, ID_VIEW_TOOLBAR = 59392, ID_VIEW_STATUS_BAR = 59393,
  ID_COPY_TO_MEETING = 32771, ID_PASTE_BMP_FILE = 32772,
};
inline constexpr int AFX_IDW_TOOLBAR = 59392, AFX_IDW_STATUS_BAR = 59393;
inline constexpr int IDYES = 6, IDNO = 7;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;

class CCmdUI {
 public:
  explicit CCmdUI(int id) : m_nID(id) {}
  void Enable(bool on = true) { enabled = on; }
  void SetCheck(bool on) { checked = on; }
  int m_nID;
  bool enabled = false, checked = false;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  struct Entry {
    int id;
    std::function<void()> handler;
    std::function<void(CCmdUI*)> update;
  };
  const Entry* FindEntry(int id) const;

 protected:
  void OnCommand(int id, std::function<void()> handler, std::function<void(CCmdUI*)> update = {});
  void OnUpdate(int id, std::function<void(CCmdUI*)> update);

 private:
  std::vector<Entry> m_messageMap;
};

class CView;
class CMultiDocTemplate;
class CMDIChildWnd;

class CDocument : public CCmdTarget {
 public:
  CDocument();  // handles Save (ID_FILE_SAVE)
  ~CDocument() override;
  virtual void DeleteContents() {}
  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const std::string& path);
  virtual bool OnSaveDocument(const std::string& path);
  virtual void OnCloseDocument();
  virtual void Serialize(CArchive& archive) = 0;
  bool SaveModified();  // the question; false when the user cancels or the save failed
  bool DoFileSave();
  void UpdateAllViews(CView* sender);
  void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
  bool IsModified() const { return m_bModified; }
  const std::string& GetTitle() const { return m_strTitle; }
  void SetTitle(std::string title);
  const std::string& GetPathName() const { return m_strPathName; }
  void SetPathName(std::string path);
  const std::vector<CView*>& Views() const { return m_views; }
  void AddView(CView* view);
  void RemoveView(CView* view);
  CMultiDocTemplate* m_pDocTemplate = nullptr;

 private:
  std::vector<CView*> m_views;
  std::string m_strTitle, m_strPathName;
  bool m_bModified = false;
};

class CView : public QAbstractScrollArea, public CCmdTarget {
 public:
  CView();
  ~CView() override;
  CDocument* GetDocument() const { return m_pDocument; }
  void AttachDocument(CDocument* doc);
  virtual void OnInitialUpdate() { OnUpdate(nullptr); }
  virtual void OnUpdate(CView* /*sender*/) { Invalidate(); }
  virtual void OnDraw(CDC* dc) = 0;
  void Invalidate() { viewport()->update(); }
  CDocument* m_pDocument = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Mapping mode text: one logical unit is one pixel; logical = device + scroll position.
class CScrollView : public CView {
 public:
  void SetScrollSizes(QSize total);
  QSize GetTotalSize() const { return m_totalSize; }
  QPoint GetDeviceScrollPosition() const;
  QPoint LPtoDP(QPoint p) const { return p - GetDeviceScrollPosition(); }
  QRect LPtoDP(QRect r) const { return r.translated(-GetDeviceScrollPosition()); }
  QPoint DPtoLP(QPoint p) const { return p + GetDeviceScrollPosition(); }
  QRect DPtoLP(QRect r) const { return r.translated(GetDeviceScrollPosition()); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateBars();
  QSize m_totalSize{0, 0};
};

// A rectangle with eight resize handles outside it, in device coordinates. Track is a mouse
// state machine: BeginTrack on the press, TrackTo on each move, EndTrack on the release
// (true when the rectangle changed).
class CRectTracker {
 public:
  enum StyleFlags { solidLine = 1, dottedLine = 2, hatchedBorder = 4, resizeInside = 8, resizeOutside = 16 };
  enum TrackerHit { hitNothing = -1, hitTopLeft = 0, hitTopRight, hitBottomRight, hitBottomLeft, hitTop, hitRight,
                    hitBottom, hitLeft, hitMiddle = 8 };
  static constexpr int kHandleSize = 7;
  QRect m_rect;
  unsigned m_nStyle = 0;
  void Draw(QPainter* painter) const;
  int HitTest(QPoint point) const;
  QRect HandleRect(int handle) const;
  bool BeginTrack(QPoint point);
  void TrackTo(QPoint point);
  bool EndTrack();
  bool Tracking() const { return m_handle != hitNothing; }
  Qt::CursorShape CursorFor(int hit) const;

 private:
  int m_handle = hitNothing;
  QRect m_start;
  QPoint m_from;
};

// Clipboard formats.
enum : int { CF_TEXT = 1, CF_DIB = 8 };
inline constexpr const char* kSnapdockDibMime = "application/x-snapdock-dib";
inline constexpr int DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2;
inline constexpr unsigned MK_CONTROL = 0x8, MK_ALT = 0x20;

// Data offered by the clipboard or a drop.
class COleDataObject {
 public:
  void AttachClipboard();
  void Attach(const QMimeData* data) { m_data = data; }
  bool IsDataAvailable(int format) const;
  // A new global block of the format (the caller frees it), 0 when not offered. CF_TEXT is
  // Latin-1 with '?' for other characters and a terminating zero; CF_DIB a packed DIB.
  HGLOBAL GetGlobalData(int format) const;
  // The text's first character that Latin-1 lacks, shown for a message ("\"\u20ac\" (U+20AC)");
  // empty when there is none or no text.
  std::string TextBeyondLatin1() const;

 private:
  const QMimeData* m_data = nullptr;
};

// Data this program offers: the picture as its own format, as image/bmp and as an image.
class COleDataSource {
 public:
  ~COleDataSource();
  void CacheGlobalData(int format, HGLOBAL block);  // takes the block
  QMimeData* MakeMimeData() const;
  void SetClipboard();  // the clipboard owns the data from then on
  int DoDragDrop(int allowedEffects, QWidget* source);

 private:
  HGLOBAL m_dib = 0;
};

class CMDIFrameWnd;

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
 public:
  CMDIChildWnd();
  CView* GetActiveView() const { return m_view; }
  CDocument* GetActiveDocument() const { return m_view ? m_view->GetDocument() : nullptr; }
  void SetView(CView* view);
  void UpdateTitle();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CView* m_view = nullptr;
};

class CMultiDocTemplate {
 public:
  CMultiDocTemplate(int resourceId, std::function<CDocument*()> makeDoc, std::function<CMDIChildWnd*()> makeFrame,
                    std::function<CView*()> makeView, std::string docName);
  ~CMultiDocTemplate();
  // A new document (empty path) or one read from the file; null when refused.
  CDocument* OpenDocumentFile(const std::string& path);
  CMDIChildWnd* CreateNewFrame(CDocument* doc);
  void RemoveDocument(CDocument* doc);  // deletes it
  const std::vector<std::unique_ptr<CDocument>>& Documents() const { return m_docs; }
  int m_nIDResource;

 private:
  std::function<CDocument*()> m_makeDoc;
  std::function<CMDIChildWnd*()> m_makeFrame;
  std::function<CView*()> m_makeView;
  std::string m_docName;
  int m_nUntitledCount = 0;
  std::vector<std::unique_ptr<CDocument>> m_docs;
};

class CMDIFrameWnd : public QMainWindow, public CCmdTarget {
 public:
  CMDIFrameWnd();
  QMdiArea* MdiArea() const { return m_mdi; }
  CMDIChildWnd* MDIGetActive() const;
  void SetMessageText(const QString& text);
  QString MessageText() const;
  QAction* Action(int id) const;
  // Runs update-UI over every action (menus, toolbar, accelerators).
  void UpdateAllActions();
  // Builds one action per id (text, shortcuts, status tip and tooltip).
  QAction* MakeAction(int id, const QString& text, const QList<QKeySequence>& keys = {});
  void UpdateTitle();
  std::function<bool()> onClose;  // asked before the main window closes

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Update-UI also runs right before a key is matched against the accelerators, so a key
  // finds its command's state of that moment.
  bool eventFilter(QObject* watched, QEvent* event) override;
  QMdiArea* m_mdi;
  std::map<int, QAction*> m_actions;
  QTimer m_idle;
};

using FileDialogSink = std::function<std::string(bool open, const std::string& defaultExt,
                                                 const std::string& initialName)>;

class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;
  virtual bool InitInstance() = 0;
  void AddDocTemplate(std::unique_ptr<CMultiDocTemplate> t);
  CMultiDocTemplate* DocTemplate() const { return m_template.get(); }
  CMDIFrameWnd* m_pMainWnd = nullptr;
  void Route(int id);
  bool UpdateUI(CCmdUI* ui);
  // Targets in routing order.
  std::vector<CCmdTarget*> RouteTargets() const;
  void OnFileNew();
  void OnFileOpen();
  CDocument* OpenDocumentFile(const std::string& path);
  bool CloseAllDocuments();  // with the save questions; false when one was cancelled
  // "" for a cancelled dialog.
  std::string DoFileDialog(bool open, const std::string& defaultExt, const std::string& initial);
  static FileDialogSink SetFileDialogSink(FileDialogSink sink);

 private:
  std::unique_ptr<CMultiDocTemplate> m_template;
};

CWinApp* AfxGetApp();
CMDIChildWnd* FrameOf(QWidget* view);  // the child frame that holds a view

}  // namespace vtr
