// pl_testing.h - fixtures of the meeting client's tests (prefix plt_): a recording window
// for the requests, and a scripted meeting server on 127.0.0.1 that records every unit it
// receives (lines, counted strings, file bytes) and answers as its script says.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "meeting/parlando/pl_client.h"
#include "util/mutex.h"

namespace vtr::parlando {

class plt_Window : public ClientWindow {
 public:
  void setStatus(const std::string& text) override { status.push_back(text); }
  void meetingChoice_AddItem(const Row& meeting) override { added.push_back(meeting); }
  void newContribution_Added(const ContributionList& v) override { newOnes.push_back(v); }
  void Contribution_Updated(const ContributionList& v) override { updated.push_back(v); }
  std::string LastStatus() const { return status.empty() ? "" : status.back(); }
  std::vector<std::string> status;
  std::vector<Row> added;
  std::vector<ContributionList> newOnes, updated;
};

// A meeting server that follows a script. The script gets the connection's number and one
// received unit: a line (without its end), "<string>" + the text of a counted string, or
// "<bytes>" + file bytes; it answers with the bytes to send back (maybe none). Counted
// strings are expected after "END " and "PARENT " lines, file bytes after "SEND n".
class plt_FakeServer {
 public:
  using Script = std::function<std::string(int conn, const std::string& unit)>;
  explicit plt_FakeServer(Script script);
  ~plt_FakeServer();
  int port() const { return port_; }
  std::vector<std::string> Units(int conn);
  int Connections();
  // Waits (bounded) until the client closed connection conn.
  bool WaitClosed(int conn, int ms = 5000);
  // Answers of a well-behaved server for the usual units (login, types, meetings, ...).
  static std::string Usual(const std::string& unit);
  static std::string Stream(const std::vector<std::string>& strings);

 private:
  void Serve(int conn, int fd);
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_ VTR_GUARDED_BY(mutex_);
  std::vector<int> fds_ VTR_GUARDED_BY(mutex_);
  Mutex mutex_;
  std::vector<std::vector<std::string>> units_ VTR_GUARDED_BY(mutex_);
  std::vector<bool> closed_ VTR_GUARDED_BY(mutex_);
  bool stop_ VTR_GUARDED_BY(mutex_) = false;
};

}  // namespace vtr::parlando
