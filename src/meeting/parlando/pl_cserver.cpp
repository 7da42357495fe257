// pl_cserver.cpp - the clipboard listener: loopback socket, one thread, one notification per
// connection, the peer's user checked, the hand-over file copied into a private folder.
#include "meeting/parlando/pl_cserver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "meeting/parlando/pl_console.h"
#include "platform/os_calls.h"
#include "platform/peer_uid.h"
#include "util/mutex.h"

namespace vtr::parlando {
namespace {

// Turns three-byte words from loopback connections into private file copies that are handed to the
// window. startServer binds the socket and starts a thread in run, which accepts connections, has
// Admit check the peer and gathers bytes under a deadline; ended connections go to Finish, which
// calls HandOver and CopyOf for a known word. mutex_ covers the socket, port and thread, data_ the
// source path and the copies; run and its helpers take only data_ of the two, so stopServer can
// join the thread while holding mutex_.
std::string ErrnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Folds only a, and only ASCII letters, so b must be lower case: "GIF" matches "gif". Both must
// hold n bytes, as no terminator is looked for.
bool PrefixEqualsNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

// Goes on after short writes: if 60 of 100 bytes are taken, the next write starts at p + 60 with
// 40 left. On false, part of the data may already be out.
bool WriteAllFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = os_Write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// Reads the file before taking mutex_, so readers of the records do not wait for file I/O. A file
// that cannot be opened is recorded with empty content.
void RecordingClipboardWindow::addClipboard_Action(const std::string& cfile, const std::string& ext,
                                                   int flag, const std::string& file) {
  Call c{cfile, ext, flag, file, "", std::this_thread::get_id()};
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) c.content.append(buf, n);
    std::fclose(f);
  }
  MutexLock lock(mutex_);
  calls_.push_back(std::move(c));
  changed_.notify_all();
}

void RecordingClipboardWindow::clipboardRefused(const std::string& why) {
  MutexLock lock(mutex_);
  refusals_.push_back(why);
  changed_.notify_all();
}

std::vector<RecordingClipboardWindow::Call> RecordingClipboardWindow::WaitCalls(size_t n, int ms) {
  // Measured on the seam's clock; under a test clock in short slices that re-read it.
  const int64_t until = os_NowMs() + ms;
  MutexLock lock(mutex_);
  // Refusals and spurious wakes also end a wait, so the count is checked again each round; after
  // the time-out the result may hold fewer than n calls.
  for (int64_t left = ms; calls_.size() < n && left > 0; left = until - os_NowMs()) {
    if (os_TestClock()) left = std::min<int64_t>(left, 10);
    changed_.wait_for(mutex_, std::chrono::milliseconds(left));
  }
  return calls_;
}

std::vector<RecordingClipboardWindow::Call> RecordingClipboardWindow::Calls() {
  MutexLock lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingClipboardWindow::Refusals() {
  MutexLock lock(mutex_);
  return refusals_;
}

// window is kept as a plain pointer and must outlive the listener thread. With null, files are
// still copied but nobody is told.
CServer::CServer(ClipboardWindow* window, std::string userPath)
    : window_(window), userPath_(std::move(userPath)) {}

CServer::~CServer() {
  // The thread must be gone before the folder is emptied, or a hand-over could still add a copy.
  stopServer();
  MutexLock lock(data_);
  if (copies_.empty()) return;
  if (DIR* d = ::opendir(copies_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        os_Unlink((copies_ + "/" + e->d_name).c_str());
    }
    ::closedir(d);
  }
  os_Rmdir(copies_.c_str());
}

void CServer::setUserPath(std::string path) {
  MutexLock lock(data_);
  userPath_ = std::move(path);
}

bool CServer::running() {
  MutexLock lock(mutex_);
  return runner_.joinable();
}

int CServer::port() {
  MutexLock lock(mutex_);
  return runner_.joinable() ? port_ : 0;
}

std::string CServer::copiesFolder() {
  MutexLock lock(data_);
  return copies_;
}

bool CServer::startServer(int port, std::string* error) {
  MutexLock lock(mutex_);
  // A running listener keeps its port, even when another one is asked for.
  if (runner_.joinable()) return true;
  // Without this check the cast to uint16_t would wrap: 70000 would bind port 4464.
  if (port < 0 || port > 65535) {
    if (error) *error = "port " + std::to_string(port) + " is out of range";
    return false;
  }
  int s = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = ErrnoText("socket", errno);
    return false;
  }
  int one = 1;
  // Lets a restart bind the same port while old connections linger in TIME_WAIT.
  os_SetSockOpt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (os_Bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      os_Listen(s, SOMAXCONN) != 0) {
    // The text is built before os_Close, which may change errno.
    if (error) *error = ErrnoText("Address in use or not available", errno);
    os_Close(s);
    return false;
  }
  socklen_t len = sizeof at;
  // For port 0 the kernel chose the number; it is read back here for port().
  os_GetSockName(s, reinterpret_cast<sockaddr*>(&at), &len);
  server_ = s;
  port_ = ntohs(at.sin_port);
  // An earlier stopServer leaves the flag set, and a new thread would end at once.
  stop_ = false;
  pl_Print("Convocator running on port " + std::to_string(port_) + " ...");
  runner_ = std::thread([this, s] { run(s); });
  return true;
}

void CServer::stopServer() {
  MutexLock lock(mutex_);
  if (!runner_.joinable()) return;
  // Set before the shutdown, so that the woken thread finds it.
  stop_ = true;
  os_Shutdown(server_, SHUT_RDWR);  // ends a waiting accept
  // Window callbacks run on the thread joined here, so they must not call stopServer. The
  // descriptor is closed only after the join, so run cannot use a number that was given out again.
  runner_.join();
  os_Close(server_);
  server_ = -1;
  port_ = 0;
}

// One poll loop: the listening socket and every admitted connection, each with its own
// deadline. Words that came in are served before new connections are taken, and new ones
// are taken a batch per pass, so a flood of connections never stands before a word that
// is already here.
void CServer::run(int listening) {
  os_Fcntl(listening, F_SETFL, os_Fcntl(listening, F_GETFL) | O_NONBLOCK);  // accepts never wait
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  while (!stop_) {
    // With events 0 a full peer list stops new accepts, yet poll still reports POLLHUP, so
    // stopServer's shutdown wakes it.
    fds.assign(1, pollfd{listening, short(peers.size() < kMaxPendingPeers ? POLLIN : 0), 0});
    // The nearest deadline bounds the poll; without peers it stays -1 and the poll waits without
    // limit.
    int wait = -1;
    for (const Peer& p : peers) {
      fds.push_back(pollfd{p.fd, POLLIN, 0});
      int left = p.until.PollMs();
      if (wait < 0 || left < wait) wait = left;
    }
    int r = os_Poll(fds.data(), fds.size(), wait);
    // After EINTR every revents is still 0, so the pass only checks deadlines.
    if (r < 0 && errno != EINTR) {
      pl_Print(ErrnoText("poll", errno));
      break;
    }
    if (stop_) break;
    std::vector<Peer> still;
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& p = peers[i];
      bool done = false;
      // fds[0] is the listener, so peer i is at i + 1; peers must keep its order until the swap.
      if (fds[i + 1].revents) {
        // Asks only for the missing bytes: after "t", two. The size is never 0 here, so a result
        // of 0 means that the peer closed its side.
        ssize_t n = os_Recv(p.fd, p.word + p.got, sizeof p.word - p.got, 0);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          pl_Print(ErrnoText("read", errno));
          done = true;
        } else if (n == 0) {
          done = true;
        } else if (n > 0) {
          p.got += size_t(n);
          done = p.got == sizeof p.word;
        }
      }
      // Checked after the read, so a word completed in this pass counts even if its time has just
      // run out.
      if (!done && p.until.Expired()) {
        pl_Print("no notification in time");
        done = true;
      }
      if (done) {
        Finish(p);
      } else {
        still.push_back(p);
      }
    }
    peers.swap(still);
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // With 250 peers pending, at most 6 more are admitted, though the batch allows 64 accepts.
    for (int k = 0; k < kAcceptBatch && peers.size() < kMaxPendingPeers && !stop_; ++k) {
      int fd = os_Accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) break;
        if (stop_) break;
        pl_Print(ErrnoText("accept", errno));
        if (errno == EINVAL || errno == EBADF) {  // the socket is gone
          stop_ = true;
          break;
        }
        os_Poll(nullptr, 0, 10);  // descriptors used up: do not spin
        break;
      }
      if (Admit(fd)) {
        peers.push_back(Peer{fd, Deadline(receiveTimeoutMs_.load())});
      } else {
        os_Close(fd);
      }
    }
  }
  // Only unfinished peers are left here; Finish has closed the others.
  for (Peer& p : peers) os_Close(p.fd);
}

bool CServer::Admit(int fd) {
  pl_Print("Got a client");
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (os_GetPeerName(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
    pl_Print("refused: a connection from outside this host");
    return false;
  }
  if (beforeLookup_) beforeLookup_(fd);
  uid_t uid = 0;
  int rc = plat_StreamPeerUid(fd, &uid);
  // A failed lookup refuses the connection, just as a foreign user does.
  if (rc != 0 || uid != ::geteuid()) {
    pl_Print(rc != 0 ? "refused: the sender's user cannot be found"
                     : "refused: a notification of user " + std::to_string(uid));
    return false;
  }
  return true;
}

void CServer::Finish(const Peer& p) {
  pl_Print("str y/n");
  // The word has no terminator, hence the explicit size. Bytes that never came are still 0, so
  // "gi" is traced as gi\x00.
  pl_Print(pl_Escape(std::string_view(p.word, sizeof p.word)));
  // The copy is made before the close: the sender may write its next file once closed.
  if (p.got == sizeof p.word) {
    if (PrefixEqualsNoCase(p.word, "gif", 3)) {
      HandOver("gif", 2);
    } else if (PrefixEqualsNoCase(p.word, "txt", 3)) {
      HandOver("txt", 1);
      pl_Print("---txt");
    }
  }
  os_Close(p.fd);
}

bool CServer::CopyOf(const std::string& source, const std::string& ext, std::string* copy,
                     std::string* why) {
  // O_NONBLOCK keeps a FIFO of this name from blocking the open, which would stall all
  // connections; O_NOFOLLOW makes a link fail with ELOOP.
  int in = os_Open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    *why = errno == ELOOP ? "the hand-over file " + source + " is a symbolic link"
                          : ErrnoText(("the hand-over file " + source).c_str(), errno);
    return false;
  }
  struct stat st{};
  // Checks the open descriptor, not the path, so the file checked is the one read even if the name
  // is replaced meanwhile.
  if (os_Fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    *why = "the hand-over file " + source + " is not a regular file of this user";
    os_Close(in);
    return false;
  }
  MutexLock lock(data_);
  // Made at the first accepted file and kept across restarts until the destructor.
  if (copies_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlando-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      *why = ErrnoText("the private folder of hand-overs", errno);
      os_Close(in);
      return false;
    }
    copies_ = tmpl;  // mkdtemp makes it 0700
  }
  *copy = copies_ + "/handover-" + std::to_string(++copyCount_) + "." + ext;
  // O_EXCL refuses a name that already exists. The counter also rises for failed copies, so
  // numbers can have gaps.
  int out = os_Open(copy->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = os_Read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAllFd(out, buf, size_t(n));
  }
  if (!ok) *why = ErrnoText(("copying the hand-over file " + source).c_str(), errno);
  // A failed close can mean lost data, so it fails the copy too; an earlier reason is kept.
  if (out >= 0 && os_Close(out) != 0 && ok) {
    ok = false;
    *why = ErrnoText("closing the copy of the hand-over file", errno);
  }
  os_Close(in);
  if (!ok) os_Unlink(copy->c_str());
  return ok;
}

void CServer::HandOver(const std::string& ext, int flag) {
  std::string path;
  {
    MutexLock lock(data_);
    // Taken under a short lock of its own, because CopyOf locks data_ itself. A later setUserPath
    // affects the next hand-over.
    path = userPath_;
  }
  std::string source = path + "/file." + ext;
  std::string copy, why;
  if (!CopyOf(source, ext, &copy, &why)) {
    pl_Print(pl_Escape(why));
    if (window_) window_->clipboardRefused(why);
    return;
  }
  // The copy stays the listener's: its destructor deletes the file, so the window must be done
  // with it by then.
  if (window_) window_->addClipboard_Action("file", ext, flag, copy);
}

}  // namespace vtr::parlando
