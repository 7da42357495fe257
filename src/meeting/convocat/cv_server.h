// cv_server.h - the meeting server's listener (Server) and its client sessions
// (ServerHandler): one thread accepts, one thread serves each connection.
//
// A session runs one protocol state machine after another until its client's input ends,
// then writes "fertig" to the console and closes the connection. The sessions that may run
// at once are bounded by the descriptor limit (cv_SessionLimit: each session may hold its
// connection and a received file); a connection beyond them, or one accepted when the
// descriptors are used up, is closed at once with a WARNING, so the listener is never held.
// A connection that has not logged in within the services' logonIdleMs of its start (every
// byte it sends before the login counts, a file announced too) is closed, and any line or
// counted string must be whole within lineMs of its first byte (a WARNING says which);
// logged-in clients may idle for sessionIdleMs; TCP keep-alive finds peers that vanished.
// No peer holds the places every client shares: one address holds at most the share of the
// sessions (a quarter of them by default), one logged-in user as many, and each failed login
// in a row from an address makes its answer wait longer (MeetingAdmission).
// Stopping shuts the listening socket and every session's connection down and waits for
// their threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "meeting/convocat/cv_protocol.h"
#include "util/mutex.h"

namespace vtr {

inline constexpr int kDefaultMeetingPort = 3000;
// Descriptors kept back from the sessions for the store, files and the window.
inline constexpr int kReservedDescriptors = 64;

// The sessions the descriptor limit allows (at least 1).
int cv_SessionLimit();

class ServerHandler;

class Server {
 public:
  // maxSessions 0: cv_SessionLimit(). share: the sessions of one address or one user (0: a
  // quarter of maxSessions, at least 1).
  explicit Server(MeetingServices services, int maxSessions = 0, int share = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on the port (0: a free one) of the address (empty: every
  // local address) and starts the listener thread; when it runs already, does nothing.
  // false with *error when the socket cannot be opened.
  bool startServer(int port, std::string* error, const std::string& address = "");
  // Closes the listening socket, ends every session and waits for the threads.
  void stopServer();
  int port() const {
    MutexLock lock(mutex_);
    return port_;
  }
  int sessions();  // sessions running now

 private:
  struct Slot {
    std::thread thread;
    int fd = -1;
    bool done = false;
    std::string address;  // the peer's, holding one place of its share
  };
  void run();
  void Reap(bool all);

  MeetingServices services_;
  int maxSessions_;
  MeetingAdmission admission_;
  mutable Mutex mutex_;  // the listener's state and the session slots
  int server_ VTR_GUARDED_BY(mutex_) = -1;
  int port_ VTR_GUARDED_BY(mutex_) = 0;
  std::thread runner_ VTR_GUARDED_BY(mutex_);
  std::list<Slot> slots_ VTR_GUARDED_BY(mutex_);
};

// One client session over an accepted connection.
class ServerHandler {
 public:
  ServerHandler(int fd, MeetingServices services) : inStream(fd, services) {}
  // Serves state machine after state machine until readCommand answers 0.
  void serviceClient() {
    while (inStream.readCommand() > 0) {
    }
  }
  ProtocolCmdInputStream inStream;
};

}  // namespace vtr
