// meeting_dialogs.cpp - the about box and the quit question.
#include "meeting/widgets/meeting_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>

namespace vtr {
namespace {

void Place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(x, y, width, height); }

// Moves the dialog before exec(), which blocks until it is closed, so it first appears in its
// final place. Without an owner the position is left alone. The flag is already true while the
// dialog is open.
int RunCentred(QDialog* dialog, QWidget* owner, bool* adjusted) {
  if (owner) {
    dialog->move(mw_CentredPosition(owner->geometry(), dialog->size()));
  }
  *adjusted = true;
  return dialog->exec();
}

}  // namespace

// For an owner at (100, 50) sized 800x600 and a 249x150 dialog this gives x = 100 + 551 / 2 = 375
// and y = 50 + 450 / 2 = 275. A dialog wider than its owner gets a negative offset and sticks out
// on both sides.
QPoint mw_CentredPosition(const QRect& owner, const QSize& dialog) {
  return QPoint(owner.x() + (owner.width() - dialog.width()) / 2,
                owner.y() + (owner.height() - dialog.height()) / 2);
}

AboutDialog::AboutDialog(QWidget* owner, bool modal, const QString& text) : QDialog(owner) {
  setModal(modal);
  setWindowTitle("About");
  setFixedSize(249, 150);
  label1 = new QLabel(text.isEmpty() ? QString("A Basic Application") : text, this);
  Place(label1, 40, 35, 166, 21);
  okButton = new QPushButton("OK", this);
  Place(okButton, 95, 85, 66, 27);
  connect(okButton, &QPushButton::clicked, this, [this] { accept(); });
}

// The delegated constructor has already set the title "About", so the given title must be set
// afterwards.
AboutDialog::AboutDialog(QWidget* owner, const QString& title, bool modal, const QString& text)
    : AboutDialog(owner, modal, text) {
  setWindowTitle(title);
}

// Hides QWidget::show(), which returns at once; this one returns the exec() result after closing.
// exec() runs the dialog modally even when modal was passed as false.
int AboutDialog::show() { return RunCentred(this, parentWidget(), &fComponentsAdjusted); }

QuitDialog::QuitDialog(QWidget* owner, bool modal, Variant variant) : QDialog(owner), owner_(owner) {
  setModal(modal);
  bool client = variant == Variant::kClient;
  setWindowTitle(client ? "Parlando Window - Quit" : "A Basic Application - Quit");
  if (client) {
    resize(337, 135);
  } else {
    setFixedSize(337, 135);
  }
  QFont bold("Dialog", 12, QFont::Bold);
  yesButton = new QPushButton(" Yes ", this);
  Place(yesButton, 72, 80, 79, 22);
  yesButton->setFont(bold);
  noButton = new QPushButton("  No  ", this);
  Place(noButton, 185, 80, 79, 22);
  noButton->setFont(bold);
  label1 = new QLabel("Do you really want to quit?", this);
  label1->setAlignment(Qt::AlignCenter);
  if (client) {
    Place(label1, 60, 12, 216, 44);
    label1->setFont(QFont("Dialog", 12, QFont::Normal));
  } else {
    Place(label1, 78, 33, 180, 23);
  }
  connect(yesButton, &QPushButton::clicked, this, [this] {
    // Posted rather than sent, so accept() runs before the owner handles the close. Qt's event
    // queue takes ownership of the event. Without an owner the dialog just ends as accepted.
    if (owner_) QCoreApplication::postEvent(owner_, new QCloseEvent());
    accept();
  });
  connect(noButton, &QPushButton::clicked, this, [this] { reject(); });
}

QuitDialog::QuitDialog(QWidget* owner, const QString& title, bool modal, Variant variant)
    : QuitDialog(owner, modal, variant) {
  setWindowTitle(title);
}

int QuitDialog::show() { return RunCentred(this, owner_, &fComponentsAdjusted); }

}  // namespace vtr
