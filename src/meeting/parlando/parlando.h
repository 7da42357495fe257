// parlando.h - the meeting client's main window (Parlando) and its start routine.
//
// One window per process (Parlando::f). Its lists live in pl_Lists(); its controls sit at
// the fixed positions of one table inside a 1020 x 756 client area (the menu bar lies
// outside it, so the insets step only records fComponentsAdjusted). The requests of Client
// and the clipboard listener reach the window through ClientWindow and ClipboardWindow.
//
// Events: choices answer the user's `activated` only, list rows the user's row changes;
// every selection the program makes is done under a QSignalBlocker, so it raises no event.
// Delete (Qt::Key_Delete) is caught by an event filter on the contribution choice and the
// two lists; Enter is the line fields' returnPressed.
//
// Rules of this window beyond the plain layout:
// - edit rights: the contribution's author and the logged-in user must match exactly (the
//   server's owner check is exact, and "ann" and "Ann" are two accounts);
// - "Change Meeting" is disabled: the server has no word for a changed meeting;
// - a positional read of a record that is too short reads ""; an empty selection result
//   shows a status error and changes nothing; after a deletion the parent and reference
//   choices and the position map are filled anew, so every position names its
//   contribution; a reference whose contribution is not in the meeting shows its key;
// - a file whose name gives no name and extension adds nothing, and a part is never given
//   an empty name;
// - a clipboard hand-over is handed to the event thread (a queued call) before it touches
//   the lists; its file is the listener's private copy.
//
// Ending: the title-bar close and "Exit" (after the quit question) stop the listener and
// leave the event loop with 0 (exitProcess; the program's main returns it).
#pragma once
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <thread>

#include "meeting/parlando/pl_client.h"
#include "meeting/parlando/pl_cserver.h"
#include "meeting/parlando/pl_records.h"

namespace vtr::parlando {

class Parlando : public QMainWindow, public ClientWindow, public ClipboardWindow, public ClientConst {
 public:
  Parlando();
  explicit Parlando(const QString& title);
  ~Parlando() override;

  // The start routine: window, settings file, login, listener on listenPort, meetings and
  // types. False when the login was cancelled (the program then ends with 0). The file
  // dialog of "Add File" is replaced in tests through chooseFile.
  static bool start(const std::string& iniFile, int listenPort);
  static int main(int argc, char** argv);
  static Parlando* f;
  static std::unique_ptr<CServer> cServer;

  void show();

  // ClientWindow.
  void setStatus(const std::string& text) override;
  void meetingChoice_AddItem(const Row& h) override;
  void newContribution_Added(const ContributionList& v) override;
  void Contribution_Updated(const ContributionList& v) override;
  // ClipboardWindow (called on the listener's thread).
  void addClipboard_Action(const std::string& cfile, const std::string& ext, int flag,
                           const std::string& file) override;
  void clipboardRefused(const std::string& why) override;

  // Menus and window.
  void Frame1_WindowClosing();
  void miNewMeeting_Action();
  void miChangeMeeting_Action();
  void miExit_Action();
  void miAbout_Action();
  // Editing (contributions, references, parts).
  void newContribution_Action();
  void sendContribution_Action();
  void refersChoice_ItemStateChanged(int pos);
  void refersList_KeyPress(int key);
  void addFileDialog_Action();
  void addClipboardOnEventThread(const std::string& cfile, const std::string& ext, int flag,
                                 const std::string& file);
  void partsList_ItemStateChanged(int row);
  void partName_Action();
  void mimeTypesChoice_ItemStateChanged(int pos);
  void partsList_KeyPress(int key);
  // Views.
  void meetingChoice_Fill();
  void meetingChoice_Update(int pos);
  void meetingChoice_ItemStateChanged(int pos);
  std::string getMeetingDesc();
  void meetingDesc_Action();
  void contributionChoice_Fill();
  void parentChoice_Fill();
  void refersChoice_Fill();
  void refersList_Fill(int idx);
  void mimeTypesChoice_Fill();
  void contributionChoice_Update();
  void contributionChoice_ItemStateChanged(int pos);
  void contributionChoice_ClearAll();
  void meetingChoice_KeyPress(int key);
  void contributionChoice_KeyPress(int key);

  // Controls.
  QComboBox *meetingChoice, *contributionChoice, *parentChoice, *refersChoice, *mimeTypesChoice;
  QListWidget *refersList, *partsList;
  QTextEdit* contributionAnnotation;
  QPushButton *sendContribution, *addFileDialog, *meetingDesc;
  QLabel *meetingOwner, *meetingOwnerT, *meetingLocationT, *meetingLocation, *meetingStart,
      *meetingEndT, *meetingEnd, *meetingStartT, *contributor;
  QLabel* statusBar;
  QLineEdit *newContribution, *partName;
  QFrame *frame1, *frame2, *frame3, *frame4;
  QWidget* client;  // the client area
  QFileDialog* contentsFileDialog;
  QMenu *menu1, *menu2;
  QAction *miNewMeeting, *miChangeMeeting, *miExit, *miAbout;
  bool fComponentsAdjusted = false;

  // What the program's end does (tests record it); the default leaves the event loop.
  std::function<void(int)> exitProcess;
  // The "Add File" choice: a full path, or "" for Cancel (default: contentsFileDialog).
  std::function<QString()> chooseFile;
  // The thread the last clipboard part was added on.
  std::thread::id clipboardThread;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The form shows a contribution of the list (selected, or just sent): a name typed into
  // newContribution then starts a new, empty one.
  bool showsContribution_ = false;
  void Build();
  void BuildWindow();
  void BuildChoices();
  void BuildFramesAndMeetingLabels();
  void BuildEntries();
  void BuildMenus();
  void ConnectActions();
  void SetEditable(bool on);
  void AddPartRow(const PartRecord& p);
  // The r-th record not marked C_DEL, or null.
  PartPtr PartOfRow(int r);
  RefPtr RefOfRow(int r);
  void SelectType(const std::string& type);
};

}  // namespace vtr::parlando
