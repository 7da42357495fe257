// sd_view.h - CEx25bView, the view of the clipboard tool's document: the picture stretched
// into a movable, resizable frame with the text drawn over it; paste, copy, cut, drag and
// drop; and the hand-over to the meeting client.
//
// Hand-over (CopyToMeetingClient): text goes to "file.txt" (exactly its bytes), a picture
// to "file.bmp" and from it, through the bitmap library's ordinal 12 and the GIF writer, to
// "file.gif"; each file is written under a temporary name in the working folder and renamed
// into place, so a planted link is replaced, never followed, and the client never reads a
// half-written file. "file.gif" is removed first, and "gif" is announced only when the GIF
// was written. Nothing is written or sent without text or picture. The notification is
// three bytes to 127.0.0.1 at the port text's number (1 to 65535; anything else is port 0,
// not reached); the socket is kept until the listener closes the connection (at most
// kNotifyCloseWaitMs), since the listener checks whose socket it is. A failed connect, a
// short send or no close in time is told in the status bar, "meeting client not reached",
// and the command answers false.
#pragma once
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <functional>
#include <string>

#include "meeting/snapdock/sd_app.h"
#include "meeting/snapdock/sd_frame.h"

namespace vtr {

inline constexpr const char* kNotReachedText = "meeting client not reached";
inline constexpr const char* kNothingToSendText = "nothing to hand over";
inline constexpr const char* kBeyondLatin1Text =
    "which a meeting cannot carry (Latin-1 only): it was not taken";
inline constexpr const char* kPictureNotSentText = "picture not handed over";
// How long a notification waits for the listener to close its connection.
inline constexpr int kNotifyCloseWaitMs = 5000;

void SetClientPort(const std::string& text);
const std::string& ClientPortText();
int ParsePort(const std::string& text);  // 0 unless 1 to 65535

class CEx25bView : public CScrollView {
 public:
  CEx25bView();
  CEx25bDoc* GetDocument() const { return static_cast<CEx25bDoc*>(CView::GetDocument()); }
  void OnInitialUpdate() override;
  void OnDraw(CDC* dc) override;

  bool PasteFrom(COleDataObject& data);
  bool TakeText(COleDataObject& data);
  COleDataSource* MakeDibSource();
  void MoveDragRect(QPoint point);
  bool CopyToMeetingClient();
  void PasteBmpFile();
  bool NotifyMeetingClient(int kind);
  bool SendKind(int socket, int kind);
  void OnEditPaste();
  void OnEditCopy();
  void OnEditCut();
  void OnLButtonDown(unsigned flags, QPoint point);
  int OnDragEnter(COleDataObject& data, unsigned keyState, QPoint point);
  int OnDragOver(COleDataObject& data, unsigned keyState, QPoint point);
  void OnDragLeave();
  bool OnDrop(COleDataObject& data, int dropEffect, QPoint point);

  CRectTracker m_tracker;
  QRect m_pictureRect{QPoint(50, 50), QPoint(249, 249)};  // left 50, top 50, right 250, bottom 250
  QRect m_enterRect = m_pictureRect;
  QPoint m_dragOffset{0, 0};
  QSize m_totalSize{800, 1050};
  bool m_focusShown = false;  // the drag feedback rectangle at m_pictureRect
  // Runs a drag of the source (the platform's drag loop unless replaced); the drop effect.
  std::function<int(COleDataSource*)> dragRunner;
  // Writes the GIF hand-over file (the converter unless replaced, for tests).
  std::function<bool(const char* fileName, HGLOBAL dib)> gifWriter;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void Status(const QString& text);
};

}  // namespace vtr
