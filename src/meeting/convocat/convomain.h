// convomain.h - the meeting server's window and start routine (Convomain).
//
// The window "Convocator Window" shows the server's console lines in its inner area
// (405 x 305) under the menus File, Edit and Help. Closing it (or " Yes " in the quit
// question) ends the process at once with status 0: the console is flushed and the process
// exits without running static destructors under live session threads.
//
// The start routine shows the window at (50, 50), then on a start-up thread reads
// "server.ini", opens the store, starts the listener and prints "***++ Convocator Window ***".
#pragma once
#include <QAction>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <functional>
#include <memory>
#include <string>

#include "meeting/convocat/cv_server.h"

namespace vtr {

// How the program starts: settings file, port, address; tests change them by arguments.
struct ConvocatOptions {
  std::string iniFile = "server.ini";
  std::string keyFile = "key.ini";
  int port = kDefaultMeetingPort;
  std::string address;  // empty: every local address
  bool help = false;     // --help (or -h): print the usage and end
  bool debug = false;    // --debug: the console's debug lines (cv_Debug)
};

// The usage that --help prints.
extern const char* const kConvocatUsage;

class Convomain : public QMainWindow {
 public:
  Convomain();
  explicit Convomain(const QString& title);
  ~Convomain() override;

  // Builds the window and runs the start routine; answers the event loop's status.
  static int main(int argc, char** argv);

  // Places the window at (50, 50) and shows it.
  void show();
  void miOpen_Action();
  void miAbout_Action();
  void miExit_Action();
  void Frame1_WindowClosing();

  // What ends the process (tests replace it).
  std::function<void(int)> exitProcess;

  bool fComponentsAdjusted = false;
  QFileDialog* openFileDialog1;
  QMenuBar* mainMenuBar;
  QMenu *menu1, *menu2, *menu3;
  QAction *miNew, *miOpen, *miSave, *miSaveAs, *miExit, *miCut, *miCopy, *miPaste, *miAbout;
  QPlainTextEdit* log;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int listener_ = 0;
};

// The start after the window is up: settings, store, listener. The services live as long as the
// process. False with *reason when the settings file cannot be read, the store cannot be
// opened or the listener cannot start: the program then ends with status 1 and the reason.
bool cv_StartServer(const ConvocatOptions& options, std::string* reason);
// Reads the options from the arguments ("--port N", "--address A", "--ini FILE", "--help").
bool cv_ParseOptions(int argc, char** argv, ConvocatOptions* options, std::string* error);

}  // namespace vtr
