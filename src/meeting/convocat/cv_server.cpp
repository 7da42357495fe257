// cv_server.cpp - the accept loop and the session threads.
#include "meeting/convocat/cv_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "meeting/convocat/cv_console.h"
#include "platform/os.h"
#include "platform/os_calls.h"
#include "util/mutex.h"

namespace vtr {

// Listens for TCP connections on one thread and serves each accepted one on a thread of its own.
// startServer opens the socket and launches run(), which admits or refuses a connection, records
// it in slots_ and starts its session thread. That thread ends by marking its slot done, and a
// later accept joins it through Reap. mutex_ guards the slots and the listening descriptor, but is
// never held while a thread is joined. stopServer ends the listener before the sessions, so that
// run() adds no slot while the others are being shut down.
int cv_SessionLimit() {
  long free = os_FileLimit() - kReservedDescriptors;
  if (free > 2L * 1000 * 1000) free = 2L * 1000 * 1000;
  // Two descriptors are counted for each session: a limit of 1024 leaves 960 after the reserve and
  // so 480 sessions, while a limit of 65 leaves 1 and still allows one session.
  return free < 2 ? 1 : int(free / 2);
}

// The default share is worked out from maxSessions_, which must stay declared before admission_
// because members are initialised in that order; 480 sessions give a share of 120.
Server::Server(MeetingServices services, int maxSessions, int share)
    : services_(services),
      maxSessions_(maxSessions > 0 ? maxSessions : cv_SessionLimit()),
      admission_(share > 0 ? share : maxSessions_ / 4) {
  if (!services_.admission) services_.admission = &admission_;
}

// The peer's address of an accepted connection as text ("" when it cannot be read).
static std::string AddressOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  char text[INET_ADDRSTRLEN] = {};
  if (os_GetPeerName(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return "";
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

Server::~Server() { stopServer(); }

bool Server::startServer(int port, std::string* error, const std::string& address) {
  MutexLock lock(mutex_);
  if (server_ >= 0) return true;
  int fd = os_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  os_SetSockOpt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    os_Close(fd);
    return false;
  }
  if (os_Bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || os_Listen(fd, 64) != 0) {
    *error = "java.net.BindException: port " + std::to_string(port) + ": " + std::strerror(errno);
    os_Close(fd);
    return false;
  }
  socklen_t len = sizeof sa;
  os_GetSockName(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  server_ = fd;
  cv_Print("Convocator running on port " + std::to_string(port_) + " ...");
  runner_ = std::thread([this] { run(); });
  return true;
}

void Server::stopServer() {
  std::thread runner;
  {
    MutexLock lock(mutex_);
    if (server_ < 0) return;
    os_Shutdown(server_, SHUT_RDWR);  // wakes the accept
    // Moved out so the join below runs without mutex_: run() takes that lock on its way round the
    // loop and would never finish if it were held here.
    runner = std::move(runner_);
  }
  if (runner.joinable()) runner.join();
  {
    MutexLock lock(mutex_);
    // Closed only now that the listener has ended, since a closed number can be handed out again
    // and run() might then accept on an unrelated descriptor.
    os_Close(server_);
    server_ = -1;
    for (auto& s : slots_) {
      // Shut down but not closed: the session thread may still be reading and closes its
      // descriptor itself.
      if (s.fd >= 0) os_Shutdown(s.fd, SHUT_RDWR);
    }
  }
  Reap(true);
}

int Server::sessions() {
  MutexLock lock(mutex_);
  int n = 0;
  for (auto& s : slots_) n += s.done ? 0 : 1;
  return n;
}

void Server::Reap(bool all) {
  std::list<Slot> finished;
  {
    MutexLock lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      auto next = std::next(it);
      // Splicing moves the list node without copying, so the Slot pointer held by a session that
      // is still running stays valid while it is being joined.
      if (all || it->done) finished.splice(finished.end(), slots_, it);
      it = next;
    }
  }
  for (auto& s : finished) {
    if (s.thread.joinable()) s.thread.join();
  }
}

void Server::run() {
  // Given up to accept and close a connection when the descriptors are used up, so that it
  // leaves the queue instead of holding the listener.
  int spare = os_Open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (;;) {
    int listenFd;
    {
      MutexLock lock(mutex_);
      listenFd = server_;
    }
    int fd = os_Accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINVAL || errno == EBADF) break;  // the listening socket was shut down
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
        os_Close(spare);
        int extra = os_Accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (extra >= 0) {
          cv_Print("WARNING: the descriptors are used up: a new connection is closed");
          os_Close(extra);
        }
        spare = os_Open("/dev/null", O_RDONLY | O_CLOEXEC);
        continue;
      }
      cv_Print(std::string("Exception: accept failed: ") + std::strerror(errno));
      if (errno == EMFILE || errno == ENFILE) os_SleepUs(100 * 1000);
      continue;
    }
    Reap(false);
    int on = 1;
    os_SetSockOpt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    os_SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Held to the end of the pass, so a session that ends at once cannot mark its slot done before
    // the thread object has been stored in it.
    MutexLock lock(mutex_);
    int live = 0;
    for (auto& s : slots_) live += s.done ? 0 : 1;
    if (live >= maxSessions_) {
      cv_Print("WARNING: " + std::to_string(live) + " sessions run already: a new connection is closed");
      os_Close(fd);
      continue;
    }
    const std::string address = AddressOf(fd);
    // A place taken here must be given back once: by the session thread at its end, or by the
    // catch below when no thread could be started.
    if (!services_.admission->TakeAddress(address)) {
      cv_Print("WARNING: the address " + address + " holds its share of " +
               std::to_string(services_.admission->share()) +
               " sessions: a new connection is closed");
      os_Close(fd);
      continue;
    }
    slots_.emplace_back();
    Slot* slot = &slots_.back();
    slot->fd = fd;
    slot->address = address;
    try {
      slot->thread = std::thread([this, slot, fd] {
        {
          ServerHandler session(fd, services_);
          session.serviceClient();
          MwTimeout ended = session.inStream.timedOut();
          if (ended == MwTimeout::kIdle && session.inStream.state() < 2)
            cv_Print("WARNING: a connection that did not log in was idle too long: it is closed");
          else if (ended == MwTimeout::kIdle)
            cv_Print("WARNING: a logged-in session was idle too long: it is closed");
          else if (ended == MwTimeout::kUnit)
            cv_Print("WARNING: a command line was not whole in time: the connection is closed");
        }
        cv_Debug("fertig");
        // Closing and setting fd to -1 under one lock keeps stopServer from shutting down a number
        // that already belongs to another connection.
        MutexLock done(mutex_);
        os_Close(fd);
        slot->fd = -1;
        slot->done = true;
        services_.admission->ReleaseAddress(slot->address);
      });
    } catch (const std::exception& e) {
      cv_Print(std::string("Exception: no session thread: ") + e.what());
      os_Close(fd);
      services_.admission->ReleaseAddress(address);
      slots_.pop_back();
    }
  }
  if (spare >= 0) os_Close(spare);
}

}  // namespace vtr
