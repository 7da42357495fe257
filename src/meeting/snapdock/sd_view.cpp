// sd_view.cpp - drawing, clipboard, drag and drop, and the hand-over to the meeting client.
#include "meeting/snapdock/sd_view.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "dib/dibdll.h"
#include "meeting/snapdock/sd_gif.h"
#include "platform/os_calls.h"

namespace vtr {
namespace {

// Kept as raw text and parsed at each notification, so a bad port shows up at the hand-over and
// not when it is set.
std::string s_portText;

// Reads (and drops) until the peer closes; false when it does not within the bound.
bool WaitForClose(int s) {
  // The deadline is fixed once, so signals or trickling bytes cannot stretch the wait: after an
  // interruption at 1200 ms, 3800 ms are left.
  const int64_t deadline = os_NowMs() + kNotifyCloseWaitMs;
  for (;;) {
    const int64_t left = deadline - os_NowMs();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    int r = os_Poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    // Zero is the timeout; a negative result here is an error other than an interruption.
    if (r <= 0) return false;
    char buf[64];
    ssize_t n = os_Recv(s, buf, sizeof buf, 0);
    // Zero bytes after a readable poll means the peer closed in an orderly way, which is the
    // success awaited.
    if (n == 0) return true;
    // A reset also shows that the peer is gone and counts as closed. Received bytes and EINTR go
    // round the loop again.
    if (n < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

// Both modifiers are passed on, but OnDragOver looks just at MK_CONTROL.
unsigned KeyState(Qt::KeyboardModifiers m) {
  unsigned k = 0;
  if (m & Qt::ControlModifier) k |= MK_CONTROL;
  if (m & Qt::AltModifier) k |= MK_ALT;
  return k;
}

// Writes a hand-over file under a temporary name beside it, then renames it into place.
void WriteHandOver(const std::string& name, const std::function<void(CFile&)>& body) {
  CMirrorFile mirror(name);
  CFileException error(CFileException::none, name);
  if (!mirror.Open(&error)) throw error;
  // If body throws, Commit is skipped and a file already standing under the name is left as it
  // was.
  body(mirror.File());
  mirror.Commit();
}

}  // namespace

void SetClientPort(const std::string& text) { s_portText = text; }
const std::string& ClientPortText() { return s_portText; }

// Skips leading spaces, takes one optional sign and then digits, and ignores what follows them: "
// 2600 word" gives 2600, "word 2600" gives 0.
int ParsePort(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    digits = true;
    // Adding digits stops once the value is past 65535, so a long number cannot overflow: twenty
    // nines stop at 99999 and are refused below.
    if (value <= 65535) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (!digits || negative || value < 1 || value > 65535) return 0;
  return int(value);
}

CEx25bView::CEx25bView() {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // Without tracking, Qt sends move events only while a button is down, and the cursor could not
  // follow the tracker's handles.
  viewport()->setMouseTracking(true);
  OnCommand(ID_EDIT_COPY, [this] { OnEditCopy(); });
  OnCommand(ID_EDIT_CUT, [this] { OnEditCut(); });
  // The second function decides whether Paste is enabled, reading the clipboard afresh at each
  // update; text or a picture is enough.
  OnCommand(ID_EDIT_PASTE, [this] { OnEditPaste(); }, [](CCmdUI* ui) {
    COleDataObject data;
    data.AttachClipboard();
    ui->Enable(data.IsDataAvailable(CF_DIB) || data.IsDataAvailable(CF_TEXT));
  });
  OnCommand(ID_COPY_TO_MEETING, [this] { CopyToMeetingClient(); });
  OnCommand(ID_PASTE_BMP_FILE, [this] { PasteBmpFile(); });
}

void CEx25bView::OnInitialUpdate() {
  SetScrollSizes(m_totalSize);
  m_tracker.m_nStyle = CRectTracker::solidLine | CRectTracker::resizeOutside;
  CScrollView::OnInitialUpdate();
}

void CEx25bView::OnDraw(CDC* dc) {
  CEx25bDoc* doc = GetDocument();
  if (!doc) return;
  QString text = QString::fromLatin1(doc->m_text.data(), qsizetype(doc->m_text.size()));
  // Only this drawing copy is changed; m_text keeps its CR LF for the hand-over.
  text.replace("\r\n", "\n");
  // The tracker works in device coordinates and m_pictureRect is logical, so the rectangle is
  // converted anew before use; scrolling changes the mapping.
  m_tracker.m_rect = LPtoDP(m_pictureRect);
  QPainter* p = dc->Painter();
  m_tracker.Draw(p);
  doc->m_picture.RealizeInto(*dc, false);
  QRect device = LPtoDP(m_pictureRect);
  doc->m_picture.Paint(*dc, device.topLeft(), device.size());
  p->save();
  // Long text is cut off at the picture's frame; save and restore keep the clip from what is drawn
  // later.
  p->setClipRect(device);
  p->setPen(Qt::black);
  p->drawText(device, Qt::AlignLeft | Qt::AlignTop, text);
  p->restore();
  if (m_focusShown) {
    p->save();
    p->setPen(QPen(Qt::black, 1, Qt::DotLine));
    // With a one pixel pen drawRect covers one pixel more than the rectangle's width and height,
    // so both are reduced by one.
    p->drawRect(device.adjusted(0, 0, -1, -1));
    p->restore();
  }
}

void CEx25bView::Status(const QString& text) {
  if (AfxGetApp() && AfxGetApp()->m_pMainWnd) AfxGetApp()->m_pMainWnd->SetMessageText(text);
}

// ---- clipboard ----------------------------------------------------------------------

bool CEx25bView::PasteFrom(COleDataObject& data) {
  CEx25bDoc* doc = GetDocument();
  if (data.IsDataAvailable(CF_TEXT)) {
    // The hand-over carries Latin-1: a text beyond it is refused whole, never sent changed.
    std::string beyond = data.TextBeyondLatin1();
    if (!beyond.empty()) {
      Status(QString::fromStdString("The text holds " + beyond + ", " + kBeyondLatin1Text));
      return false;
    }
    doc->ClearAll();
    TakeText(data);
    // m_kind picks the branch in CopyToMeetingClient: 1 sends the text, 2 the picture.
    doc->m_kind = 1;
    doc->SetModifiedFlag();
    doc->UpdateAllViews(nullptr);
    return true;
  }
  if (data.IsDataAvailable(CF_DIB)) {
    doc->m_kind = 2;
    HGLOBAL h = data.GetGlobalData(CF_DIB);
    // The handle goes along with the pointer, and the block is left locked: this method neither
    // unlocks nor frees it. m_text is untouched, so earlier text is still drawn over the new
    // picture.
    if (h) doc->m_picture.AttachMemory(static_cast<uint8_t*>(GlobalLock(h)), true, h);
    doc->SetModifiedFlag();
    doc->UpdateAllViews(nullptr);
    return true;
  }
  TRACE("CF_DIB format is unavailable\n");
  return false;
}

bool CEx25bView::TakeText(COleDataObject& data) {
  HGLOBAL h = data.GetGlobalData(CF_TEXT);
  if (!h) return false;
  auto* p = static_cast<const char*>(GlobalLock(h));
  size_t n = GlobalSize(h);
  // The copy stops at the first zero byte or at the end of the block, so a text without a
  // terminator is not read past its end. It must come before the unlock and free below.
  GetDocument()->m_text.assign(p, strnlen(p, n));
  GlobalUnlock(h);
  GlobalFree(h);
  Invalidate();
  return true;
}

// Copies the picture into a new global block as a packed DIB, the bits directly behind the header.
// Returns null for a picture without bits or when the allocation fails, so callers must test the
// result.
COleDataSource* CEx25bView::MakeDibSource() {
  CDib& pic = GetDocument()->m_picture;
  if (pic.ImageBytes() < 1) return nullptr;
  HGLOBAL h = GlobalAlloc(GMEM_SHARE | GHND, pic.HeaderBytes() + pic.ImageBytes());
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::memcpy(p, pic.Header(), pic.HeaderBytes());
  std::memcpy(p + pic.HeaderBytes(), pic.Bits(), pic.ImageBytes());
  GlobalUnlock(h);
  auto* source = new COleDataSource;
  source->CacheGlobalData(CF_DIB, h);
  return source;
}

void CEx25bView::OnEditPaste() {
  COleDataObject data;
  data.AttachClipboard();
  PasteFrom(data);
  GetDocument()->SetModifiedFlag();
  GetDocument()->UpdateAllViews(nullptr);
}

void CEx25bView::OnEditCopy() {
  // Without a picture the clipboard keeps what it held. The source is not deleted here, unlike the
  // one OnLButtonDown uses for a drag.
  if (COleDataSource* source = MakeDibSource()) source->SetClipboard();
}

void CEx25bView::OnEditCut() {
  // The copy has to come first, since ClearAll empties the picture. ClearAll runs even when there
  // was nothing to copy.
  OnEditCopy();
  GetDocument()->ClearAll();
}

// ---- mouse and drag and drop --------------------------------------------------------

void CEx25bView::OnLButtonDown(unsigned /*flags*/, QPoint point) {
  CEx25bDoc* doc = GetDocument();
  m_tracker.m_rect = LPtoDP(m_pictureRect);
  // A press inside the frame drags the picture out; a press elsewhere goes to the tracker, which
  // may start a resize.
  if (m_tracker.HitTest(point) == CRectTracker::hitMiddle) {
    if (COleDataSource* source = MakeDibSource()) {
      // Remembers where the picture was grabbed. With the frame at (50, 50) and a press at (60,
      // 55) the offset is (10, 5), so a drop at (90, 75) puts the corner at (80, 70).
      m_dragOffset = point - LPtoDP(m_pictureRect).topLeft();
      // Must be set before the drag runs, because OnDrop is called during it and clears the flag
      // when the picture lands in this document.
      doc->m_dragFromHere = true;
      int effect = dragRunner ? dragRunner(source) : source->DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE, this);
      TRACE("after DoDragDrop -- dropEffect = %ld\n", static_cast<long>(effect));
      // The drag runs its own event loop, in which the view's document may change, so doc is
      // touched again only if it is still the view's.
      if (GetDocument() == doc) {
        // A move with the flag still set ended in another program, so the picture leaves this one.
        // After a drop in this document the flag is clear and the picture stays.
        if (effect == DROPEFFECT_MOVE && doc->m_dragFromHere) doc->ClearAll();
        // Also covers a cancelled drag; a flag left set would make OnDrop take a later foreign
        // drop for a local one.
        doc->m_dragFromHere = false;
      }
      delete source;
    }
  } else {
    m_tracker.BeginTrack(point);
  }
  viewport()->update();
}

void CEx25bView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(0, e->position().toPoint());
}

void CEx25bView::mouseMoveEvent(QMouseEvent* e) {
  QPoint pt = e->position().toPoint();
  // During a resize the moves go to the tracker; otherwise they just choose the cursor.
  if (m_tracker.Tracking()) {
    m_tracker.TrackTo(pt);
    viewport()->update();
    return;
  }
  m_tracker.m_rect = LPtoDP(m_pictureRect);
  viewport()->setCursor(m_tracker.CursorFor(m_tracker.HitTest(pt)));
}

void CEx25bView::mouseReleaseEvent(QMouseEvent*) {
  if (!m_tracker.Tracking()) return;
  // The logical rectangle changes only when EndTrack reports a result; until then the resize lives
  // in the tracker alone.
  if (m_tracker.EndTrack()) m_pictureRect = DPtoLP(m_tracker.m_rect);
  viewport()->update();
}

int CEx25bView::OnDragEnter(COleDataObject& data, unsigned keyState, QPoint point) {
  TRACE("Entering CEx25bView::OnDragEnter, point = (%d, %d)\n", point.x(), point.y());
  // OnDragOver moves the real picture rectangle as feedback, so its place is saved for OnDragLeave
  // to put back.
  m_enterRect = m_pictureRect;
  m_focusShown = true;
  viewport()->update();
  return OnDragOver(data, keyState, point);
}

int CEx25bView::OnDragOver(COleDataObject& data, unsigned keyState, QPoint point) {
  // Tested before the move, so a drag without a picture does not shift the frame.
  if (!data.IsDataAvailable(CF_DIB)) return DROPEFFECT_NONE;
  MoveDragRect(point);
  return (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
}

void CEx25bView::OnDragLeave() {
  TRACE("Entering CEx25bView::OnDragLeave\n");
  m_focusShown = false;
  m_pictureRect = m_enterRect;
  viewport()->update();
}

bool CEx25bView::OnDrop(COleDataObject& data, int dropEffect, QPoint point) {
  TRACE("Entering CEx25bView::OnDrop -- dropEffect = %d\n", dropEffect);
  MoveDragRect(point);
  m_focusShown = false;
  viewport()->update();
  CEx25bDoc* doc = GetDocument();
  // A picture dropped back into its own document has just been moved by MoveDragRect. Clearing the
  // flag tells OnLButtonDown not to empty it, and nothing is pasted.
  if (doc->m_dragFromHere) {
    doc->m_dragFromHere = false;
    return true;
  }
  return PasteFrom(data);
}

void CEx25bView::MoveDragRect(QPoint point) {
  QRect device = LPtoDP(m_pictureRect);
  // Keeps the size and moves the corner, less the grab offset, in device coordinates; the result
  // is then stored as logical.
  device.moveTopLeft(point - m_dragOffset);
  m_tracker.m_rect = device;
  m_pictureRect = DPtoLP(device);
  m_focusShown = true;
  viewport()->update();
}

void CEx25bView::dragEnterEvent(QDragEnterEvent* e) {
  COleDataObject data;
  data.Attach(e->mimeData());
  int effect = OnDragEnter(data, KeyState(e->modifiers()), e->position().toPoint());
  if (effect == DROPEFFECT_NONE) {
    e->ignore();
    return;
  }
  e->setDropAction(effect == DROPEFFECT_COPY ? Qt::CopyAction : Qt::MoveAction);
  e->accept();
}

void CEx25bView::dragMoveEvent(QDragMoveEvent* e) {
  COleDataObject data;
  data.Attach(e->mimeData());
  // The effect is worked out again at each move, so pressing or releasing Ctrl during the drag
  // switches between copy and move.
  int effect = OnDragOver(data, KeyState(e->modifiers()), e->position().toPoint());
  if (effect == DROPEFFECT_NONE) {
    e->ignore();
    return;
  }
  e->setDropAction(effect == DROPEFFECT_COPY ? Qt::CopyAction : Qt::MoveAction);
  e->accept();
}

void CEx25bView::dragLeaveEvent(QDragLeaveEvent*) { OnDragLeave(); }

void CEx25bView::dropEvent(QDropEvent* e) {
  COleDataObject data;
  data.Attach(e->mimeData());
  bool copy = e->modifiers() & Qt::ControlModifier;
  // PasteFrom would accept text alone, so this check holds a drop to the same condition as
  // OnDragOver: a picture must be present.
  if (!data.IsDataAvailable(CF_DIB)) {
    e->ignore();
    return;
  }
  if (OnDrop(data, copy ? DROPEFFECT_COPY : DROPEFFECT_MOVE, e->position().toPoint())) {
    e->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    e->accept();
  } else {
    e->ignore();
  }
}

// ---- hand-over ----------------------------------------------------------------------

bool CEx25bView::CopyToMeetingClient() {
  CEx25bDoc* doc = GetDocument();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    // Runs on each way out of the method, returns and exceptions alike, so the wait cursor cannot
    // stay behind.
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  try {
    if (doc->m_kind == 1) {
      WriteHandOver("file.txt", [&](CFile& f) { f.Write(doc->m_text.data(), doc->m_text.size()); });
      return NotifyMeetingClient(1);
    }
    if (doc->m_kind != 2 || doc->m_picture.IsEmpty()) {
      Status(kNothingToSendText);
      return false;
    }
    os_Unlink("file.gif");  // an older picture must never be taken for this one
    bool stored = true;
    WriteHandOver("file.bmp", [&](CFile& f) {
      stored = doc->m_picture.Store(f);
      // Throwing inside the body keeps WriteHandOver from committing a partial file.bmp; the
      // handler below shows the message.
      if (!stored) throw CFileException(CFileException::generic, "file.bmp");
    });
    auto load = reinterpret_cast<DibLoadBmpProc>(DibDll_Proc(kDibOrdinalLoadBmp));
    // The library reads the file just renamed into place. The block it returns is freed here on
    // both ways out, before the throw and after the writer.
    HGLOBAL h = load("file.bmp");
    bool written = false;
    {
      CMirrorFile gif("file.gif");
      CFileException error(CFileException::none, "file.gif");
      if (!gif.Open(&error)) {
        if (h) GlobalFree(h);
        throw error;
      }
      // The writer opens its file by name, so it is given the temporary path and not file.gif.
      std::string temp = gif.File().GetFilePath();
      written = gifWriter ? gifWriter(temp.c_str(), h) : GifWriteFromDib(temp.c_str(), h);
      if (written) gif.Commit();  // not committed: the temporary file goes
    }
    if (h) GlobalFree(h);
    if (!written) {
      Status(kPictureNotSentText);
      return false;
    }
    // Reached once file.gif has been committed, so the client finds it when the notification
    // arrives.
    return NotifyMeetingClient(2);
  } catch (const CFileException& e) {
    AfxMessageBox(e.what());
    return false;
  }
}

bool CEx25bView::NotifyMeetingClient(int kind) {
  int port = ParsePort(s_portText);
  // Stays false on each failing path, so the one status message at the end covers a bad port, a
  // failed connection and a missing close.
  bool ok = false;
  if (port != 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the client listens on 127.0.0.1 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) {
      AfxMessageBox("ungülitige Internet-Adresse");
    } else {
      sockaddr_in addr{};
      std::memcpy(&addr, res->ai_addr, sizeof addr);
      // The lookup was made without a service name, so the port is filled in here, in network byte
      // order.
      addr.sin_port = htons(uint16_t(port));
      // Close-on-exec keeps a started child process from holding the connection open.
      int s = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) {
        AfxMessageBox("error - 2 ");
      } else {
        if (os_Connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            SendKind(s, kind)) {
          // The socket stays ours until the listener has closed: only a live socket has an
          // owner the listener can check.
          os_Shutdown(s, SHUT_WR);
          ok = WaitForClose(s);
        }
        os_Close(s);
      }
    }
    if (res) ::freeaddrinfo(res);
  }
  if (!ok) Status(kNotReachedText);
  return ok;
}

bool CEx25bView::SendKind(int s, int kind) {
  char buffer[4];
  // Copies the three letters and their terminating zero; just the letters are sent.
  std::memcpy(buffer, kind == 1 ? "txt" : "gif", 4);
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the program.
    n = os_Send(s, buffer, 3, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A partial send counts as failure; the rest is not sent again.
  return n == 3;
}

void CEx25bView::PasteBmpFile() {
  std::string path = AfxGetApp() ? AfxGetApp()->DoFileDialog(true, "bmp", "*.bmp") : "";
  if (path.empty()) return;
  CEx25bDoc* doc = GetDocument();
  // A file that cannot be opened ends the command before the document is marked as modified.
  if (!doc->m_picture.OpenMapped(path, true)) return;
  CDC dc;
  doc->m_picture.UseHalftonePalette(dc);
  doc->SetModifiedFlag();
  doc->UpdateAllViews(nullptr);
}

}  // namespace vtr
