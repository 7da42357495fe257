// pl_client.h - the meeting client's requests to the meeting server (Client) and its status
// line (Msg). Class-wide: one connection per process, used on the window's event thread
// only; every request blocks until it is answered or kReplyTimeoutMs passes.
//
// Lines are written as Latin-1 bytes, as the server reads one byte as one character: a
// request whose line values hold a character beyond U+00FF sends nothing and reports the
// character (the forms refuse such text first, in a Warning: latin1Refusal); a control
// character inside a value is written as a blank, so a value never ends its line early. Counted strings carry UTF-8 in the protocol's form. Every
// byte from the server goes through one reader (mw_Reader), which reads nothing ahead of
// what the connection holds.
//
// When the server's answer does not come in time, the connection closes, or a reply or key
// line is not a number, the exchange is out of step: the request reports it in the status
// line, and the client connects again to the host and port of the last connect, logs in with
// the name and password it holds in memory (from the last successful login) and sends one
// "SELECT types", which leaves the new session in the state every request starts from. The
// old connection is closed.
//
// Deviations from the exchange the window's requests were first made for, each because the
// server could be misled:
// - a key line "0" means the record was not stored: newMeeting answers 8 and selects
//   nothing; newContribution sends only "REFERS " (to leave the server's state 10), no parts,
//   selects nothing and reports the failure;
// - updateMeeting sends nothing and answers 0: the server has no word for a changed meeting,
//   and the lines of one would be read as other commands;
// - a meeting without a name, begin or end, and a contribution without a name, are not
//   sent (an empty value leaves the server's session in its state);
// - a part whose name or extension is empty is not sent (its lines would leave the server
//   in the middle of a part);
// - sendFile takes the size from the opened file and pads a short read with zero bytes, so
//   the server always receives the number of bytes announced; only regular files are read.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>


#include "meeting/parlando/pl_records.h"

namespace vtr::parlando {

inline constexpr int kReplyTimeoutMs = 30000;
// The second line of a refusal of text beyond Latin-1.
inline constexpr const char* kLatin1Only = "which a meeting cannot carry (Latin-1 only): nothing was sent";

// What the requests call in the main window.
class ClientWindow {
 public:
  virtual ~ClientWindow() = default;
  virtual void setStatus(const std::string& text) = 0;
  virtual void meetingChoice_AddItem(const Row& meeting) = 0;
  virtual void newContribution_Added(const ContributionList& v) = 0;
  virtual void Contribution_Updated(const ContributionList& v) = 0;
};

class Msg {
 public:
  static void setMsg(const std::string& message);
  static void setErr(const std::string& message);
};

class Client : public ClientConst {
 public:
  static void setWindow(ClientWindow* window);
  static void setReplyTimeoutMs(int ms);

  static bool connectToServer(const std::string& host, int port);
  static int read();
  static int login(const std::string& userName, const std::string& userPwd);

  static std::vector<Row> selectMeetings();
  static std::vector<Row> selectMeetingId();
  static int newMeeting(const std::string& meeting, const std::string& location,
                        const std::string& start, const std::string& end, const std::string& desc);
  static int updateMeeting(int key, int pos, const std::string& meeting, const std::string& location,
                           const std::string& start, const std::string& end, const std::string& desc);

  static ContributionList selContributions(int id);
  static ContributionList selContributionId(int id);
  static void newContribution(const std::string& contName, int meetId, int parentId,
                              const std::vector<int>& refersId, const std::string& annot);
  static void updateContribution(int contId, const std::string& contName, int meetId, int parentId,
                                 const std::vector<int>& refersId, const std::vector<int>& refersDel,
                                 const std::string& annot);
  static int deleteContribution(int contId);
  static bool sendFile(const std::string& f);
  static std::vector<Row> selMimeTypes();

  // "" when every text of the list is Latin-1, else the first line of its refusal: the
  // named text (what) and its first character beyond Latin-1.
  static std::string latin1Refusal(std::initializer_list<std::pair<const char*, std::string>> texts);
  // The same for what a contribution's request would put in lines: its name (new ones) and
  // its new and changed parts' names, extensions and types.
  static std::string contributionRefusal(const std::string& name, bool isNew);

  static void putHash(const ContributionRecord& h, int idx);
  static int getHash(const std::string& str);

  static bool connected();
  // Closes the connection and forgets what a reconnect would use (tests, program end).
  static void reset();
  // How many times the client connected again after an exchange fell out of step.
  static int reconnects();
  // Fault injection for tests: called by sendFile after it took the file's size.
  static void (*afterFileSize)(const std::string& f);
};

}  // namespace vtr::parlando
