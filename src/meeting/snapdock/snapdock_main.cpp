// snapdock_main.cpp - the clipboard tool: snapdock <port of the meeting client>.
#include <QApplication>
#include <QMessageBox>

#include "meeting/snapdock/sd_app.h"
#include "meeting/widgets/display_check.h"

// The order of the steps matters: the display check comes before QApplication, which would abort
// without a display, and qt is built before app so that it also outlives it. A missing display or
// a failed InitInstance ends with status 1.
int main(int argc, char** argv) {
  if (!vtr::mt_HaveDisplay("snapdock")) return 1;
  QApplication qt(argc, argv);
  // Set before InitInstance, so a message raised during start-up already finds this sink.
  vtr::afx_SetMessageSink([](const std::string& text, const std::string& caption, unsigned style) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // The low four bits of style choose the buttons, the next four the icon; other values leave a
    // plain OK box.
    if ((style & 0xF) == vtr::MB_OKCANCEL) buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if ((style & 0xF) == vtr::MB_YESNOCANCEL) buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    if ((style & 0xF0) == vtr::MB_ICONEXCLAMATION) box.setIcon(QMessageBox::Warning);
    if ((style & 0xF0) == vtr::MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
    switch (box.exec()) {
      case QMessageBox::Cancel: return vtr::IDCANCEL;
      case QMessageBox::Yes: return vtr::IDYES;
      case QMessageBox::No: return vtr::IDNO;
      default: return vtr::IDOK;
    }
  });
  vtr::CEx25bApp app(argc, argv);
  if (!app.InitInstance()) return 1;
  return qt.exec();
}
