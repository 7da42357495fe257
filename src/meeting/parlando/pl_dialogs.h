// pl_dialogs.h - the meeting client's dialogs: LoginDialog (connects and logs in at start,
// modal), NewMeetingDialog (the meeting form, modeless; one at a time), MeetingDescDialog
// (the selected meeting's description, modeless) and Warning (two lines and OK, modal).
//
// Controls sit at fixed positions inside each dialog's client area (Qt sizes the client
// area, so the frame needs no correction; fComponentsAdjusted records the first display).
// show() centres a dialog over its parent, halves truncated toward zero.
//
// The login dialog's port text is read with std::from_chars: anything but a port number is
// port 0, whose connect fails with its warning. After a failed connect no login is tried
// (the table's "Error code not catched" follows). Closing the dialog by its title bar
// counts as Cancel.
#pragma once
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "meeting/parlando/pl_records.h"

namespace vtr::parlando {

class Warning : public QDialog {
 public:
  Warning(QWidget* parent, bool modal, const QString& message1, const QString& message2);
  int show();  // centred over the parent; modal: answers when closed
  QLabel* messageText;
  QLabel* messageText2;
  QPushButton* okButton;
  bool fComponentsAdjusted = false;
};

class LoginDialog : public QDialog {
 public:
  explicit LoginDialog(QWidget* parent);
  int show();  // centred, modal: answers when the dialog is closed
  static bool getReturn() { return status; }
  static void setReturn(bool value) { status = value; }
  void okButton_Action();
  void cancelButton_Action();

  QLineEdit* hostName;
  QLineEdit* port;
  QLineEdit* userName;
  QLineEdit* password;
  QPushButton* okButton;
  QPushButton* cancelButton;
  bool fComponentsAdjusted = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape and the title bar: Cancel

 private:
  QWidget* par;
  static bool status;
};

class NewMeetingDialog : public QDialog {
 public:
  static constexpr int M_UPD = 0, M_NEW = 1;

  // The masked date field: "9999-99-99 99:99", proposing the next full hour from now
  // (NextHour) when the field is made.
  class DateTextField : public QLineEdit {
   public:
    explicit DateTextField(QWidget* parent);
  };
  // The next full hour after `now` as the field shows it ("2026-12-18 15:00" at 14:20).
  static QString NextHour(const QDateTime& now);

  NewMeetingDialog(QWidget* parent, const QString& title);
  ~NewMeetingDialog() override;
  // The form that is open now, or null.
  static NewMeetingDialog* openForm() { return current; }
  void show();  // centred, returns at once
  void meeting_Update(const Row& curr, int mKey, int mPos);
  void okButton_Action();
  void cancelButton_Action();

  QLineEdit* meeting;
  QLineEdit* location;
  DateTextField* start;
  DateTextField* end;
  QTextEdit* description;
  QPushButton* okButton;
  QPushButton* cancelButton;
  int flag = M_NEW;
  int key = 0;
  int pos = 0;
  bool fComponentsAdjusted = false;

 private:
  QWidget* par;
  static NewMeetingDialog* current;
};

class MeetingDescDialog : public QDialog {
 public:
  explicit MeetingDescDialog(QWidget* parent);
  void show();  // centred; then filled with the selected meeting's description
  QTextEdit* meetingDescField;
  QPushButton* okButton;
  bool fComponentsAdjusted = false;
};

// Where a dialog of this size goes over parent.
void pl_Centre(QWidget* dialog, QWidget* parent);

}  // namespace vtr::parlando
