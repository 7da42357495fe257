// meeting_dialogs.h - the about box and the quit question of the meeting programs' windows
// (AboutDialog, QuitDialog), shared by the meeting server and the meeting client.
//
// Both are modal dialogs with fixed component positions; their sizes are those of the inner
// area (Qt sizes a window's client area, so no border correction is needed and
// fComponentsAdjusted only records that the first display happened). show() centres a dialog
// over its owner: x = owner x + (owner width - width) / 2, y likewise, each division
// truncated toward zero. " Yes " of the quit question asks the owner window to close (a
// close event posted to it), so the owner's own closing handler runs.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace vtr {

// Where a dialog goes over its owner (both rectangles in screen coordinates).
QPoint mw_CentredPosition(const QRect& owner, const QSize& dialog);

class AboutDialog : public QDialog {
 public:
  AboutDialog(QWidget* owner, bool modal, const QString& text = QString());
  AboutDialog(QWidget* owner, const QString& title, bool modal, const QString& text = QString());
  // Centres the dialog over its owner and runs it; answers when it is closed.
  int show();

  QLabel* label1;
  QPushButton* okButton;
  bool fComponentsAdjusted = false;
};

class QuitDialog : public QDialog {
 public:
  enum class Variant { kServer, kClient };  // the client's box is resizable, its label plain
  QuitDialog(QWidget* owner, bool modal, Variant variant = Variant::kServer);
  QuitDialog(QWidget* owner, const QString& title, bool modal, Variant variant = Variant::kServer);
  int show();

  bool fComponentsAdjusted = false;
  QPushButton* yesButton;
  QPushButton* noButton;
  QLabel* label1;

 private:
  QWidget* owner_;
};

}  // namespace vtr
