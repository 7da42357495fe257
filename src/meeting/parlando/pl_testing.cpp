// pl_testing.cpp - the meeting client's test fixtures.
#include "meeting/parlando/pl_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "meeting/wire/meeting_wire.h"
#include "util/mutex.h"

namespace vtr::parlando {

// Runs a scripted TCP server inside the test process: one thread accepts, and each accepted
// connection gets a thread that cuts its input into units, records them and sends back what the
// script answers. A connection's number is its index into units_, closed_ and fds_, which grow
// together under mutex_, so a test can ask about a connection while it is being served.
// Destruction shuts the sockets down to wake blocked threads, joins them, and closes the
// descriptors last.
plt_FakeServer::plt_FakeServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(listener_, 8);
  // Port 0 was bound, so the kernel picked a free one; getsockname tells which.
  socklen_t len = sizeof at;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = ntohs(at.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      MutexLock lock(mutex_);
      // Tested under the same lock the destructor sets it under: a late connection is either
      // closed here or already in fds_ when those are shut down.
      if (stop_) {
        ::close(fd);
        return;
      }
      int conn = int(units_.size());
      units_.emplace_back();
      closed_.push_back(false);
      fds_.push_back(fd);
      sessions_.emplace_back([this, conn, fd] { Serve(conn, fd); });
    }
  });
}

plt_FakeServer::~plt_FakeServer() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
    // Shutdown ends the blocking reads in Serve, while the descriptor numbers stay reserved until
    // the threads are joined.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  // With the acceptor joined nothing appends to sessions_ any more, so it can be walked without
  // the lock.
  for (auto& t : sessions_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listener_);
}

void plt_FakeServer::Serve(int conn, int fd) {
  mw_Reader in(fd);
  bool countedNext = false;
  for (;;) {
    std::string unit, raw;
    if (countedNext) {
      if (in.ReadCounted(&raw) != MwRead::kOk) break;
      std::string text;
      mw_DecodeModified(raw, &text);
      unit = "<string>" + text;
      countedNext = false;
    } else {
      if (in.ReadLine(&raw) != MwRead::kOk) break;
      unit = raw;
      // The line just read decides how the next unit is framed: after "END 5" one counted string
      // is read, then lines resume.
      countedNext = raw.rfind("END ", 0) == 0 || raw.rfind("PARENT ", 0) == 0;
    }
    {
      MutexLock lock(mutex_);
      units_[size_t(conn)].push_back(unit);
    }
    // Called with the mutex released, so a script may use Units or Connections; the unit is
    // recorded first, so a client that has the answer finds it there.
    std::string answer = script_(conn, unit);
    if (!answer.empty()) mw_WriteAll(fd, answer);
    // The answer went out before the bytes are read, so a client may wait for it before uploading.
    // "SEND 12" collects 12 bytes into one unit.
    if (unit.rfind("SEND ", 0) == 0) {
      std::string bytes;
      if (in.ReadBytes(uint64_t(std::stoll(unit.substr(5))), [&](const char* p, size_t n) {
            bytes.append(p, n);
            return true;
          }) != MwRead::kOk)
        break;
      MutexLock lock(mutex_);
      units_[size_t(conn)].push_back("<bytes>" + bytes);
    }
  }
  MutexLock lock(mutex_);
  closed_[size_t(conn)] = true;
}

std::vector<std::string> plt_FakeServer::Units(int conn) {
  MutexLock lock(mutex_);
  return conn < int(units_.size()) ? units_[size_t(conn)] : std::vector<std::string>{};
}

int plt_FakeServer::Connections() {
  MutexLock lock(mutex_);
  return int(units_.size());
}

bool plt_FakeServer::WaitClosed(int conn, int ms) {
  // Looks every 10 ms: the default 5000 gives 500 looks.
  for (int i = 0; i < ms / 10; ++i) {
    {
      MutexLock lock(mutex_);
      if (conn < int(closed_.size()) && closed_[size_t(conn)]) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string plt_FakeServer::Stream(const std::vector<std::string>& strings) {
  std::string out;
  for (auto& s : strings) out += mw_CountedString(s);
  return out;
}

std::string plt_FakeServer::Usual(const std::string& unit) {
  auto starts = [&](const char* p) { return unit.rfind(p, 0) == 0; };
  if (starts("USER ")) return "0\r\n";
  if (starts("PWD ")) return "6\r\n";
  if (unit == "SELECT types") return Stream({"1", "text/plain", "1", "next", "end"});
  if (unit == "SELECT meeting") return Stream({"1", "none", "", "", "", "", "", "next", "end"});
  if (starts("CONT_DEL ")) return "1\r\n";
  return "";
}

}  // namespace vtr::parlando
