// sd_frame.cpp - routing, documents and their template, frames, the scroll view, the
// tracker and the data objects.
#include "meeting/snapdock/sd_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDrag>
#include <QFileDialog>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "dib/dib_format.h"
#include "meeting/wire/meeting_wire.h"

namespace vtr {
namespace {

// The one application object, set by the CWinApp constructor and cleared by its destructor. It is
// null outside that span, so users of AfxGetApp check it first.
CWinApp* g_app = nullptr;
// When set, it answers DoFileDialog in place of the Qt dialog. Empty means that the real dialog is
// shown.
FileDialogSink g_fileDialog;

}  // namespace

CWinApp* AfxGetApp() { return g_app; }

// Starts at the widget itself and climbs through its parents. A view that has not been put into a
// frame yet gives null, and callers skip it.
CMDIChildWnd* FrameOf(QWidget* view) {
  for (QWidget* w = view; w; w = w->parentWidget())
    if (auto* f = dynamic_cast<CMDIChildWnd*>(w)) return f;
  return nullptr;
}

// ---- message maps -------------------------------------------------------------------

void CCmdTarget::OnCommand(int id, std::function<void()> handler, std::function<void(CCmdUI*)> update) {
  // Adds without looking for an entry with the same id. FindEntry returns the first match, so of
  // two registrations in one target the earlier one counts.
  m_messageMap.push_back({id, std::move(handler), std::move(update)});
}

// Gives an existing entry a new update function and leaves its handler alone. Without an entry it
// adds one with no handler, which Route passes over but UpdateUI still uses.
void CCmdTarget::OnUpdate(int id, std::function<void(CCmdUI*)> update) {
  for (auto& e : m_messageMap)
    if (e.id == id) {
      e.update = std::move(update);
      return;
    }
  m_messageMap.push_back({id, nullptr, std::move(update)});
}

// The pointer leads into the vector, so it is good only until the next entry is added to this
// target.
const CCmdTarget::Entry* CCmdTarget::FindEntry(int id) const {
  for (const auto& e : m_messageMap)
    if (e.id == id) return &e;
  return nullptr;
}

// ---- documents ----------------------------------------------------------------------

CDocument::CDocument() {
  OnCommand(ID_FILE_SAVE, [this] { DoFileSave(); });
}

CDocument::~CDocument() {
  // Views can outlive the document. Clearing their pointers keeps ~CView from calling RemoveView
  // on a destroyed object.
  for (CView* v : m_views) v->m_pDocument = nullptr;
}

// Links both directions; RemoveView undoes only the document's side. Code that removes a living
// view must also clear its m_pDocument, as the close paths do.
void CDocument::AddView(CView* view) {
  m_views.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CDocument::SetTitle(std::string title) {
  m_strTitle = std::move(title);
  // The title goes to the frame of every view, since each window shows it with its own number.
  for (CView* v : m_views)
    if (auto* f = FrameOf(v))
      f->UpdateTitle();
}

void CDocument::SetPathName(std::string path) {
  m_strPathName = path;
  // The title is the part behind the last slash: "/tmp/a.bmp" gives "a.bmp", and a path without a
  // slash is used whole.
  size_t slash = path.find_last_of('/');
  SetTitle(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The sender is left out because it already shows its own change. A null sender updates every
// view.
void CDocument::UpdateAllViews(CView* sender) {
  for (CView* v : m_views)
    if (v != sender) v->OnUpdate(sender);
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  SetModifiedFlag(false);
  return true;
}

// The file is opened before the old contents are deleted, so a file that cannot be opened costs
// nothing. Once reading has begun the old contents are gone, and a failure leaves the document
// empty.
bool CDocument::OnOpenDocument(const std::string& path) {
  CFile file;
  CFileException error(CFileException::none, path);
  if (!file.Open(path, CFile::modeRead, &error)) {
    AfxMessageBox("Failed to open document.\n" + std::string(error.what()));
    return false;
  }
  DeleteContents();
  try {
    CArchive ar(&file, CArchive::load);
    Serialize(ar);
  } catch (const CFileException& e) {
    // Serialize may have thrown halfway, so whatever it had read is dropped.
    DeleteContents();
    AfxMessageBox("Failed to open document.\n" + std::string(e.what()));
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

// Writes into a mirror file that takes the target's place only at Commit. On failure the modified
// flag stays set, so closing the document will ask again.
bool CDocument::OnSaveDocument(const std::string& path) {
  CMirrorFile mirror(path);
  CFileException error(CFileException::none, path);
  if (!mirror.Open(&error)) {
    AfxMessageBox("Failed to save document.\n" + std::string(error.what()));
    return false;
  }
  try {
    CArchive ar(&mirror.File(), CArchive::store);
    Serialize(ar);
    // Bytes still buffered in the archive must reach the mirror file before Commit puts it in
    // place. Both calls stand inside the try so that a failed write or commit is reported as a
    // failed save.
    ar.Flush();
    mirror.Commit();
  } catch (const CFileException& e) {
    AfxMessageBox("Failed to save document.\n" + std::string(e.what()));
    return false;  // the mirror file goes, the old file stays
  }
  SetModifiedFlag(false);
  return true;
}

// Asks for a path only if the document has none. A cancelled dialog returns false, which
// SaveModified passes on, so it also stops a close.
bool CDocument::DoFileSave() {
  std::string path = m_strPathName;
  if (path.empty()) {
    path = AfxGetApp() ? AfxGetApp()->DoFileDialog(false, "", m_strTitle) : "";
    if (path.empty()) return false;
  }
  if (!OnSaveDocument(path)) return false;
  // Path and title change only after the write has succeeded; an untitled document whose save
  // fails stays untitled.
  SetPathName(path);
  return true;
}

// True means that the document may be closed: it was unmodified, the user declined to save, or the
// save succeeded. Cancel and a failed save both return false.
bool CDocument::SaveModified() {
  if (!IsModified()) return true;
  int answer = AfxMessageBox("Save changes to " + m_strTitle + "?", MB_YESNOCANCEL);
  if (answer == IDCANCEL) return false;
  if (answer == IDYES) return DoFileSave();
  return true;
}

void CDocument::OnCloseDocument() {
  DeleteContents();
  // Callers must not touch the document after OnCloseDocument, because the template owns it and
  // erases it here.
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);  // deletes this
}

// ---- views --------------------------------------------------------------------------

CView::CView() {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(pal);
}

CView::~CView() {
  // The close paths clear m_pDocument first, so this runs only for a view destroyed while still
  // attached.
  if (m_pDocument) m_pDocument->RemoveView(this);
}

void CView::AttachDocument(CDocument* doc) {
  if (doc) doc->AddView(this);
}

void CView::paintEvent(QPaintEvent*) {
  // The painter is opened on the viewport, since a scroll area shows its content there and not on
  // the widget itself. Without a document only the background appears.
  QPainter painter(viewport());
  CDC dc(&painter);
  if (m_pDocument) OnDraw(&dc);
}

void CScrollView::SetScrollSizes(QSize total) {
  m_totalSize = total;
  UpdateBars();
}

QPoint CScrollView::GetDeviceScrollPosition() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The range is the part of the picture that does not fit: a width of 1000 in a viewport of 400
// scrolls from 0 to 600 in steps of 10. A picture that fits gets the range 0, and the steps never
// fall below 1.
void CScrollView::UpdateBars() {
  QSize vp = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, m_totalSize.width() - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, m_totalSize.height() - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  horizontalScrollBar()->setSingleStep(std::max(1, m_totalSize.width() / 100));
  verticalScrollBar()->setSingleStep(std::max(1, m_totalSize.height() / 100));
}

void CScrollView::resizeEvent(QResizeEvent* event) {
  CView::resizeEvent(event);
  // The range depends on the viewport's size, so it is worked out again after the base class has
  // handled the resize.
  UpdateBars();
}

// Redraws the whole viewport rather than shifting pixels, so OnDraw runs after each scroll.
void CScrollView::scrollContentsBy(int, int) { viewport()->update(); }

// ---- tracker ------------------------------------------------------------------------

QRect CRectTracker::HandleRect(int h) const {
  QRect r = m_rect.normalized();
  int s = kHandleSize;
  int left = r.left() - s, right = r.right() + 1, top = r.top() - s, bottom = r.bottom() + 1;
  int midX = r.left() + r.width() / 2 - s / 2, midY = r.top() + r.height() / 2 - s / 2;
  switch (h) {
    case hitTopLeft: return QRect(left, top, s, s);
    case hitTopRight: return QRect(right, top, s, s);
    case hitBottomRight: return QRect(right, bottom, s, s);
    case hitBottomLeft: return QRect(left, bottom, s, s);
    case hitTop: return QRect(midX, top, s, s);
    case hitRight: return QRect(right, midY, s, s);
    case hitBottom: return QRect(midX, bottom, s, s);
    case hitLeft: return QRect(left, midY, s, s);
    default: return QRect();
  }
}

void CRectTracker::Draw(QPainter* p) const {
  p->save();
  p->setPen(QPen(Qt::black, 1, (m_nStyle & dottedLine) ? Qt::DotLine : Qt::SolidLine));
  p->setBrush(Qt::NoBrush);
  // A one-pixel pen draws the right and bottom lines one pixel beyond the given size. Taking one
  // off both keeps the frame within the rectangle.
  p->drawRect(m_rect.normalized().adjusted(0, 0, -1, -1));
  if (m_nStyle & (resizeOutside | resizeInside))
    for (int h = 0; h < 8; ++h) p->fillRect(HandleRect(h), Qt::black);
  p->restore();
}

// The loop relies on the handle codes being 0 to 7, so the index itself is the answer. Handles
// count only if one of the resize styles is set.
int CRectTracker::HitTest(QPoint pt) const {
  if (m_nStyle & (resizeOutside | resizeInside))
    for (int h = 0; h < 8; ++h)
      if (HandleRect(h).contains(pt)) return h;
  return m_rect.normalized().contains(pt) ? hitMiddle : hitNothing;
}

// Starts a resize and nothing else: a press in the middle or outside returns false and changes no
// state. It keeps the rectangle and the mouse position from which TrackTo measures.
bool CRectTracker::BeginTrack(QPoint pt) {
  int h = HitTest(pt);
  if (h == hitNothing || h == hitMiddle) return false;
  m_handle = h;
  m_start = m_rect;
  m_from = pt;
  return true;
}

void CRectTracker::TrackTo(QPoint pt) {
  if (m_handle == hitNothing) return;
  QPoint d = pt - m_from;
  // Each step starts again from the rectangle at the press and adds the whole distance. With a
  // press at x = 100 and moves to 105 and 110, the edge ends 10 away, not 15.
  QRect r = m_start;
  switch (m_handle) {
    case hitTopLeft: r.setTopLeft(r.topLeft() + d); break;
    case hitTopRight: r.setTopRight(r.topRight() + d); break;
    case hitBottomRight: r.setBottomRight(r.bottomRight() + d); break;
    case hitBottomLeft: r.setBottomLeft(r.bottomLeft() + d); break;
    case hitTop: r.setTop(r.top() + d.y()); break;
    case hitRight: r.setRight(r.right() + d.x()); break;
    case hitBottom: r.setBottom(r.bottom() + d.y()); break;
    case hitLeft: r.setLeft(r.left() + d.x()); break;
  }
  // Dragging an edge past the opposite one turns the rectangle over, and normalizing keeps its
  // width and height from going negative. m_start is untouched, so dragging back restores the old
  // shape.
  m_rect = r.normalized();
}

// True only if a resize was running and left a different rectangle; a click on a handle without
// movement returns false. Tracking ends either way.
bool CRectTracker::EndTrack() {
  bool changed = m_handle != hitNothing && m_rect != m_start;
  m_handle = hitNothing;
  return changed;
}

Qt::CursorShape CRectTracker::CursorFor(int hit) const {
  switch (hit) {
    case hitTopLeft: case hitBottomRight: return Qt::SizeFDiagCursor;
    case hitTopRight: case hitBottomLeft: return Qt::SizeBDiagCursor;
    case hitTop: case hitBottom: return Qt::SizeVerCursor;
    case hitLeft: case hitRight: return Qt::SizeHorCursor;
    case hitMiddle: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

// ---- data objects -------------------------------------------------------------------

void COleDataObject::AttachClipboard() { m_data = QGuiApplication::clipboard()->mimeData(); }

// A picture counts as available in any of three forms, and GetGlobalData tries them in the same
// order.
bool COleDataObject::IsDataAvailable(int format) const {
  if (!m_data) return false;
  if (format == CF_TEXT) return m_data->hasText();
  if (format == CF_DIB)
    return m_data->hasFormat(kSnapdockDibMime) || m_data->hasFormat("image/bmp") || m_data->hasImage();
  return false;
}

std::string COleDataObject::TextBeyondLatin1() const {
  if (!m_data || !m_data->hasText()) return "";
  return mw_BeyondLatin1(m_data->text().toStdString());
}

// Returns a new, unlocked block that the caller has to free or hand on, or 0 if the format is
// absent or no block could be made.
HGLOBAL COleDataObject::GetGlobalData(int format) const {
  if (!IsDataAvailable(format)) return 0;
  auto toGlobal = [](const uint8_t* p, size_t n) -> HGLOBAL {
    HGLOBAL h = GlobalAlloc(GHND | GMEM_SHARE, n);
    if (h && n) std::memcpy(GlobalLock(h), p, n);
    if (h && n) GlobalUnlock(h);
    return h;
  };
  if (format == CF_TEXT) {
    QString text = m_data->text();
    std::string bytes;
    bytes.reserve(size_t(text.size()) + 1);
    // Characters up to 255 become one byte, the others a question mark. QChar is a UTF-16 unit, so
    // a character outside the basic plane gives two of them. The closing zero byte is part of the
    // block's size.
    for (QChar c : text) bytes.push_back(c.unicode() < 256 ? char(c.unicode()) : '?');
    bytes.push_back('\0');
    return toGlobal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // The application's own format comes first because it carries the packed DIB unchanged. Data
  // that fails dib_Check is passed over and the next form is tried.
  QByteArray own = m_data->data(kSnapdockDibMime);
  if (!own.isEmpty() && dib_Check(reinterpret_cast<const uint8_t*>(own.constData()), size_t(own.size()), nullptr, nullptr))
    return toGlobal(reinterpret_cast<const uint8_t*>(own.constData()), size_t(own.size()));
  QByteArray bmp = m_data->data("image/bmp");
  // A BMP file is a 14-byte file header followed by the packed DIB, so skipping the header leaves
  // what CF_DIB needs.
  if (bmp.size() > 14 &&
      dib_Check(reinterpret_cast<const uint8_t*>(bmp.constData()) + 14, size_t(bmp.size()) - 14, nullptr, nullptr))
    return toGlobal(reinterpret_cast<const uint8_t*>(bmp.constData()) + 14, size_t(bmp.size()) - 14);
  // Last resort: the decoded image is packed as 24 bits, so an original colour table is not kept
  // on this path.
  QImage image = qvariant_cast<QImage>(m_data->imageData());
  std::vector<uint8_t> packed = dib_FromImage(image, 24);
  if (packed.empty()) return 0;
  return toGlobal(packed.data(), packed.size());
}

COleDataSource::~COleDataSource() {
  if (m_dib) GlobalFree(m_dib);
}

// Takes over the block in every case. Formats other than CF_DIB are freed at once, and a second
// picture replaces and frees the first, so the caller must not use the handle afterwards.
void COleDataSource::CacheGlobalData(int format, HGLOBAL block) {
  if (format != CF_DIB) {
    GlobalFree(block);
    return;
  }
  if (m_dib) GlobalFree(m_dib);
  m_dib = block;
}

// Builds a new object that holds copies, so it stays valid after this source and its block are
// gone. The private format is offered whenever a block exists; the BMP file and the image are
// added only if the block passes dib_Check.
QMimeData* COleDataSource::MakeMimeData() const {
  auto* mime = new QMimeData;
  if (!m_dib) return mime;
  auto* p = static_cast<const uint8_t*>(GlobalLock(m_dib));
  size_t n = GlobalSize(m_dib);
  QByteArray packed(reinterpret_cast<const char*>(p), qsizetype(n));
  GlobalUnlock(m_dib);
  mime->setData(kSnapdockDibMime, packed);
  DibLayout l;
  if (dib_Check(reinterpret_cast<const uint8_t*>(packed.constData()), n, &l, nullptr)) {
    QByteArray file(14, '\0');
    DibFileHeader fh;
    // The file length is the 14 bytes of the file header plus the whole block, and the bits start
    // behind both headers.
    fh.fileSize = uint32_t(14 + n);
    fh.bitsOffset = uint32_t(14 + l.headerBytes);
    dib_WriteFileHeader(reinterpret_cast<uint8_t*>(file.data()), fh);
    mime->setData("image/bmp", file + packed);
    mime->setImageData(dib_ToImage(reinterpret_cast<const uint8_t*>(packed.constData()), n));
  }
  return mime;
}

void COleDataSource::SetClipboard() {
  QGuiApplication::clipboard()->setMimeData(MakeMimeData());
  // The clipboard owns the mime data, which shares nothing with this object. The source must
  // therefore come from new, and the caller must not use it after this call.
  delete this;
}

int COleDataSource::DoDragDrop(int allowed, QWidget* source) {
  auto* drag = new QDrag(source);
  drag->setMimeData(MakeMimeData());
  Qt::DropActions actions;
  if (allowed & DROPEFFECT_COPY) actions |= Qt::CopyAction;
  if (allowed & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
  // Move is proposed as the default action. Any result other than a move or a copy, such as a
  // cancelled drag, is reported as DROPEFFECT_NONE.
  Qt::DropAction result = drag->exec(actions, Qt::MoveAction);
  return result == Qt::MoveAction ? DROPEFFECT_MOVE : result == Qt::CopyAction ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// ---- frames -------------------------------------------------------------------------

CMDIChildWnd::CMDIChildWnd() { setAttribute(Qt::WA_DeleteOnClose); }

void CMDIChildWnd::SetView(CView* view) {
  m_view = view;
  // Makes the view a child of this frame, which is what lets FrameOf find the frame from the view.
  setWidget(view);
  UpdateTitle();
}

void CMDIChildWnd::UpdateTitle() {
  CDocument* doc = GetActiveDocument();
  if (!doc) return;
  QString title = QString::fromStdString(doc->GetTitle());
  const auto& views = doc->Views();
  // With several windows on one document each adds its place in the view list, counted from 1, as
  // in "a.bmp:2". A single window shows the plain title.
  if (views.size() > 1) {
    auto it = std::find(views.begin(), views.end(), m_view);
    title += ":" + QString::number(int(it - views.begin()) + 1);
  }
  setWindowTitle(title);
}

void CMDIChildWnd::closeEvent(QCloseEvent* event) {
  CDocument* doc = GetActiveDocument();
  if (doc && doc->Views().size() == 1) {
    // The last window of its document: ask about saving, then close the document.
    if (!doc->SaveModified()) {
      event->ignore();
      return;
    }
    // The view is unlinked on both sides first, because OnCloseDocument destroys the document
    // while the view lives on until Qt deletes this window.
    m_view->m_pDocument = nullptr;
    doc->RemoveView(m_view);
    doc->OnCloseDocument();
  } else if (doc) {
    doc->RemoveView(m_view);
    m_view->m_pDocument = nullptr;
    // The windows that remain move up in the list, so their numbers change, or vanish when only
    // one is left.
    for (CView* v : doc->Views())
      if (auto* f = FrameOf(v))
        f->UpdateTitle();
  }
  event->accept();
  QMdiSubWindow::closeEvent(event);
}

CMultiDocTemplate::CMultiDocTemplate(int resourceId, std::function<CDocument*()> makeDoc,
                                     std::function<CMDIChildWnd*()> makeFrame, std::function<CView*()> makeView,
                                     std::string docName)
    : m_nIDResource(resourceId), m_makeDoc(std::move(makeDoc)), m_makeFrame(std::move(makeFrame)),
      m_makeView(std::move(makeView)), m_docName(std::move(docName)) {}

CMultiDocTemplate::~CMultiDocTemplate() = default;

CDocument* CMultiDocTemplate::OpenDocumentFile(const std::string& path) {
  // The pointer holds the document until it is ready, so both early returns destroy it and no
  // frame is ever made for a failed open.
  std::unique_ptr<CDocument> doc(m_makeDoc());
  doc->m_pDocTemplate = this;
  if (path.empty()) {
    if (!doc->OnNewDocument()) return nullptr;
    // The counter moves only when a new document succeeds, so the numbers of untitled documents
    // have no holes from failures.
    doc->SetTitle(m_docName + std::to_string(++m_nUntitledCount));
  } else {
    if (!doc->OnOpenDocument(path)) return nullptr;
    doc->SetPathName(path);
  }
  CDocument* d = doc.get();
  m_docs.push_back(std::move(doc));
  CreateNewFrame(d);
  return d;
}

// Also serves to open a further window on a document that has one. The view is attached before
// SetView, as the frame's title needs the document.
CMDIChildWnd* CMultiDocTemplate::CreateNewFrame(CDocument* doc) {
  CMDIChildWnd* frame = m_makeFrame();
  CView* view = m_makeView();
  view->AttachDocument(doc);
  frame->SetView(view);
  // The earlier windows need new titles too: when a second one appears, the first changes from
  // "a.bmp" to "a.bmp:1".
  for (CView* v : doc->Views())
    if (auto* f = FrameOf(v))
      f->UpdateTitle();
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd) {
    app->m_pMainWnd->MdiArea()->addSubWindow(frame);
    frame->resize(420, 320);
    frame->show();
    app->m_pMainWnd->MdiArea()->setActiveSubWindow(frame);
  }
  // Comes last, when the view has its document, its frame and, if there is a main window, its
  // size.
  view->OnInitialUpdate();
  return frame;
}

void CMultiDocTemplate::RemoveDocument(CDocument* doc) {
  auto it = std::find_if(m_docs.begin(), m_docs.end(), [doc](const auto& p) { return p.get() == doc; });
  if (it != m_docs.end()) m_docs.erase(it);
}

CMDIFrameWnd::CMDIFrameWnd() : m_mdi(new QMdiArea(this)) {
  setCentralWidget(m_mdi);
  connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { UpdateTitle(); });
  connect(&m_idle, &QTimer::timeout, this, [this] { UpdateAllActions(); });
  // Menu and toolbar states are polled four times a second, so no code has to announce a change of
  // state.
  m_idle.start(250);
  qApp->installEventFilter(this);
}

bool CMDIFrameWnd::eventFilter(QObject*, QEvent* event) {
  // Qt sends this event before it matches a key against the shortcuts, and a disabled action
  // ignores its keys. Refreshing here keeps a key press from meeting a state up to 250 ms old.
  // Returning false lets the event pass on.
  if (event->type() == QEvent::ShortcutOverride) UpdateAllActions();
  return false;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const {
  QMdiSubWindow* w = m_mdi->activeSubWindow();
  // The area can report no active window while windows are open. Commands then go to the last one
  // in the list.
  if (!w && !m_mdi->subWindowList().isEmpty()) w = m_mdi->subWindowList().last();
  return dynamic_cast<CMDIChildWnd*>(w);
}

void CMDIFrameWnd::SetMessageText(const QString& text) { statusBar()->showMessage(text); }
QString CMDIFrameWnd::MessageText() const { return statusBar()->currentMessage(); }

QAction* CMDIFrameWnd::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

// One action per id: a second call returns the existing one and changes only the text or keys that
// are not empty. The handler is looked up by id when the action is triggered, so the target
// depends on the window active at that moment.
QAction* CMDIFrameWnd::MakeAction(int id, const QString& text, const QList<QKeySequence>& keys) {
  QAction* a = Action(id);
  if (!a) {
    a = new QAction(text, this);
    a->setData(id);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);  // accelerators work without a menu item too
    connect(a, &QAction::triggered, this, [id] {
      if (AfxGetApp()) AfxGetApp()->Route(id);
    });
    m_actions[id] = a;
  }
  if (!text.isEmpty()) a->setText(text);
  if (!keys.isEmpty()) a->setShortcuts(keys);
  return a;
}

void CMDIFrameWnd::UpdateAllActions() {
  CWinApp* app = AfxGetApp();
  if (!app) return;
  for (auto& [id, a] : m_actions) {
    CCmdUI ui(id);
    app->UpdateUI(&ui);
    a->setEnabled(ui.enabled);
    // Only actions made checkable by their owner take the checked state.
    if (a->isCheckable()) a->setChecked(ui.checked);
  }
}

void CMDIFrameWnd::UpdateTitle() {
  QString title = kAppDisplayName;
  if (CMDIChildWnd* c = MDIGetActive(); c && c->GetActiveDocument())
    title += " - " + QString::fromStdString(c->GetActiveDocument()->GetTitle());
  setWindowTitle(title);
}

void CMDIFrameWnd::closeEvent(QCloseEvent* event) {
  // The hook can veto the close by returning false; without a hook the window closes.
  if (onClose && !onClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

// ---- application --------------------------------------------------------------------

CWinApp::CWinApp() {
  g_app = this;
  OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
  OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
  OnCommand(ID_FILE_PRINT_SETUP, [] {});
}

CWinApp::~CWinApp() {
  // A later application object may have taken the place, and its pointer must survive this
  // destructor.
  if (g_app == this) g_app = nullptr;
}

// There is room for one template, so a second call replaces the first.
void CWinApp::AddDocTemplate(std::unique_ptr<CMultiDocTemplate> t) { m_template = std::move(t); }

// The order is the priority: active view, its document, its frame, the main window, the
// application. The first target with a matching entry wins, so a view can take a command away from
// the application.
std::vector<CCmdTarget*> CWinApp::RouteTargets() const {
  std::vector<CCmdTarget*> out;
  CMDIChildWnd* child = m_pMainWnd ? m_pMainWnd->MDIGetActive() : nullptr;
  if (child) {
    if (child->GetActiveView()) out.push_back(child->GetActiveView());
    if (child->GetActiveDocument()) out.push_back(child->GetActiveDocument());
    out.push_back(child);
  }
  if (m_pMainWnd) out.push_back(m_pMainWnd);
  out.push_back(const_cast<CWinApp*>(this));
  return out;
}

// An entry without a handler does not stop the search, and an id that nobody handles is ignored.
void CWinApp::Route(int id) {
  for (CCmdTarget* t : RouteTargets())
    if (const auto* e = t->FindEntry(id); e && e->handler) {
      auto handler = e->handler;  // the target may go away while it runs
      handler();
      return;
    }
}

bool CWinApp::UpdateUI(CCmdUI* ui) {
  for (CCmdTarget* t : RouteTargets())
    if (const auto* e = t->FindEntry(ui->m_nID)) {
      // The first entry found decides. The command starts enabled only if that entry has a
      // handler, and its update function runs afterwards and can overrule this.
      ui->Enable(e->handler != nullptr);
      if (e->update) e->update(ui);
      return true;
    }
  ui->Enable(false);
  return false;
}

void CWinApp::OnFileNew() {
  if (m_template) m_template->OpenDocumentFile("");
}

void CWinApp::OnFileOpen() {
  std::string path = DoFileDialog(true, "", "");
  if (!path.empty()) OpenDocumentFile(path);
}

CDocument* CWinApp::OpenDocumentFile(const std::string& path) {
  return m_template ? m_template->OpenDocumentFile(path) : nullptr;
}

// Closes documents one after the other and stops at the first refusal. The documents closed before
// it stay closed.
bool CWinApp::CloseAllDocuments() {
  if (!m_template) return true;
  while (!m_template->Documents().empty()) {
    CDocument* doc = m_template->Documents().front().get();
    if (!doc->SaveModified()) return false;
    // A copy is needed because RemoveView changes the document's own list during the loop.
    std::vector<CView*> views = doc->Views();
    for (CView* v : views) {
      doc->RemoveView(v);
      v->m_pDocument = nullptr;
      if (QWidget* f = FrameOf(v)) {
        f->setAttribute(Qt::WA_DeleteOnClose);
        // The frame is deleted without a close event, so the user is not asked a second time. Its
        // view is already unlinked and no longer refers to the document.
        f->deleteLater();
      }
    }
    // Takes the document out of the template's list, which is what brings the loop to its end.
    doc->OnCloseDocument();
  }
  return true;
}

FileDialogSink CWinApp::SetFileDialogSink(FileDialogSink sink) {
  // After the swap the parameter holds the previous sink, so the caller can put it back later.
  std::swap(sink, g_fileDialog);
  return sink;
}

// An empty string means that the user cancelled or chose nothing, and callers then drop the
// command. The suffix and the suggested name are applied only when given.
std::string CWinApp::DoFileDialog(bool open, const std::string& defaultExt, const std::string& initial) {
  if (g_fileDialog) return g_fileDialog(open, defaultExt, initial);
  QFileDialog dialog(m_pMainWnd, open ? "Open" : "Save As", QString(), QString());
  dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!defaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
  if (!initial.empty()) dialog.selectFile(QString::fromStdString(initial));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace vtr
