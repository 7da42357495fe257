// pl_cserver.h - the meeting client's clipboard listener (CServer): the local end of the
// clipboard hand-over from the clipboard tool.
//
// The hand-over contract, for both programs:
// - The tool writes the content into "file.txt" (text) or "file.gif" (picture) in its
//   working folder, which is the client's `path` setting, closes the file, then connects to
//   127.0.0.1 at the client's port (kClipboardPort, 2600, in the program) and sends exactly
//   three bytes, "txt" or "gif" (any letter case), with no line end; one connection per
//   word; the client sends no reply. The tool keeps its socket until the listener has
//   closed the connection (it may shut down its sending side, then reads until the end of
//   the stream, bounded by its own time-out): a socket that is already closed no longer
//   has an owner the kernel can name, and its notification is refused.
// - The listener reads each connection until it has three bytes, the peer closes, or
//   kReceiveTimeoutMs passes since its accept; bytes after the third are never looked at.
//   Anything but the two words adds nothing. Connections are read side by side (one poll
//   loop, each with its own deadline; at most kMaxPendingPeers at once, further ones wait
//   in the queue), so a silent one delays nobody.
// - A notification counts only when its connection comes from a socket of this process's
//   user on this host (the kernel's socket table, looked up right after the accept); the
//   listener is bound to 127.0.0.1. A refused connection is closed at once: it holds no
//   place and no reading time, so a flood of another user's connections costs one lookup
//   each and the owner's notification is served among them.
// - The hand-over file is opened without following a symbolic link and used only when it is
//   a regular file owned by this user. It is copied at once, under a name of its own, into
//   a private folder of this run (mode 0700, removed with the listener), so every hand-over
//   keeps the content it had when it was announced. A missing or refused file adds no part;
//   the window is told the reason (ClipboardWindow::clipboardRefused).
// - The part is handed to the window as ("file", "txt", 1, copy) or ("file", "gif", 2, copy)
//   through ClipboardWindow::addClipboard_Action, called on the listener's thread: a window
//   with a toolkit hands the call on to its own event thread.
//
// startServer/stopServer hold the object's lock. stopServer sets the stop flag, shuts the
// listening socket down (which ends a waiting accept, not reported as an error) and joins
// the thread; a later startServer opens a new socket and thread.
//
// Everything of the meeting client is in namespace vtr::parlando.
//
// Console lines (standard output): "Convocator running on port <n> ...", "Got a client",
// "str y/n" and the received word (control bytes escaped), "---txt", and the text of a
// failure.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/deadline.h"
#include "util/mutex.h"

namespace vtr::parlando {

inline constexpr int kClipboardPort = 2600;
inline constexpr int kReceiveTimeoutMs = 2000;  // per connection
inline constexpr size_t kMaxPendingPeers = 256;  // admitted connections read at once
inline constexpr int kAcceptBatch = 64;          // connections taken per pass of the loop

// What the listener calls in the main window.
class ClipboardWindow {
 public:
  virtual ~ClipboardWindow() = default;
  // A new part: name cfile, extension ext, flag 1 text/plain, 2 image/gif; file is the path
  // of the private copy to send.
  virtual void addClipboard_Action(const std::string& cfile, const std::string& ext, int flag,
                                   const std::string& file) = 0;
  // A hand-over that added nothing because of its file (missing, not regular, not ours).
  virtual void clipboardRefused(const std::string& why) = 0;
};

// Records every call, with the thread it came on; for tests of the listener and of its peers.
class RecordingClipboardWindow : public ClipboardWindow {
 public:
  struct Call {
    std::string cfile, ext;
    int flag = 0;
    std::string file, content;  // content: the copy's bytes when the call was made
    std::thread::id thread;
  };
  void addClipboard_Action(const std::string& cfile, const std::string& ext, int flag,
                           const std::string& file) override;
  void clipboardRefused(const std::string& why) override;
  // Waits (at most ms) until at least n parts were added; the calls so far.
  std::vector<Call> WaitCalls(size_t n, int ms);
  std::vector<Call> Calls();
  std::vector<std::string> Refusals();

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;  // waits on mutex_
  std::vector<Call> calls_ VTR_GUARDED_BY(mutex_);
  std::vector<std::string> refusals_ VTR_GUARDED_BY(mutex_);
};

class CServer {
 public:
  // window receives the parts; userPath is the folder of the hand-over files.
  CServer(ClipboardWindow* window, std::string userPath);
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Listens on 127.0.0.1 at port (0: a free one) and starts the listener thread; does
  // nothing while one runs. false with the socket error's text when the port cannot be
  // opened (no thread then).
  bool startServer(int port, std::string* error);
  void stopServer();
  bool running();
  int port();                      // the bound port while running, else 0
  std::string copiesFolder();      // the private folder ("" before the first hand-over)
  void setReceiveTimeoutMs(int ms) { receiveTimeoutMs_ = ms; }
  // Fault injection for tests: called on the listener's thread with each accepted
  // connection just before its sender's user is looked up. Set before startServer.
  void setBeforeLookup(std::function<void(int fd)> hook) { beforeLookup_ = std::move(hook); }
  void setUserPath(std::string path);

 private:
  struct Peer {
    int fd = -1;
    Deadline until;  // by which the word must be whole
    char word[3] = {0, 0, 0};
    size_t got = 0;
  };
  void run(int listening);
  bool Admit(int fd);           // false: refused (the caller closes it)
  void Finish(const Peer& p);   // hands over a whole word, then closes the connection
  void HandOver(const std::string& ext, int flag);
  bool CopyOf(const std::string& source, const std::string& ext, std::string* copy,
              std::string* why);

  ClipboardWindow* window_;
  Mutex mutex_;  // startServer/stopServer and the listener's state below
  Mutex data_;   // the hand-over files below
  std::string userPath_ VTR_GUARDED_BY(data_);
  std::string copies_ VTR_GUARDED_BY(data_);  // the private folder of copies
  unsigned copyCount_ VTR_GUARDED_BY(data_) = 0;
  int server_ VTR_GUARDED_BY(mutex_) = -1;
  int port_ VTR_GUARDED_BY(mutex_) = 0;
  std::thread runner_ VTR_GUARDED_BY(mutex_);
  std::atomic<bool> stop_{false};
  std::atomic<int> receiveTimeoutMs_{kReceiveTimeoutMs};
  std::function<void(int fd)> beforeLookup_;
};

}  // namespace vtr::parlando
