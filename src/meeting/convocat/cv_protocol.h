// cv_protocol.h - the meeting protocol's server side (ProtocolCmdInputStream): the command
// reader and the per-session state machine, with the session's current records and its
// reply holder (Message).
//
// Input is read through one mw_Reader; answers are written straight to the connection, one
// line or counted string per write. Changes to a stored contribution (its text, parts and
// references, deleting it or its parts) are made only for its author, the session's user,
// compared exactly; a refusal keeps the protocol's usual answer ("cont_del" 0, otherwise
// silence) and is noted on the console. The bytes announced by a valid "send" line are always
// consumed, whatever the state, so file content is never read as commands.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "meeting/convocat/cv_settings.h"
#include "meeting/convocat/cv_store.h"
#include "meeting/wire/meeting_wire.h"
#include "util/mutex.h"

namespace vtr {

inline constexpr uint64_t kDefaultMaxSendBytes = uint64_t(1) << 30;  // larger files are refused
// A command line or counted string must be whole within this of its first byte, and a file
// being sent must not stall longer (nominal; through ut_TimeoutMs).
inline constexpr int64_t kMeetingLineStallMs = 35000;

// A logged-in session that says nothing this long is closed (nominal; through ut_TimeoutMs).
inline constexpr int64_t kMeetingSessionIdleMs = 30 * 60 * 1000;
// The answer to a failed login waits this long, doubled for each further failure in a row
// from the same address, at most kMeetingLoginDelayMaxMs.
inline constexpr int64_t kMeetingLoginDelayFirstMs = 250;
inline constexpr int64_t kMeetingLoginDelayMaxMs = 8000;

// What the sessions of one server share about their peers, under its own lock: the sessions
// of each address and of each logged-in user, each bounded by the share (so that no peer
// holds the places every client shares), and the failed logins in a row of each address.
class MeetingAdmission {
 public:
  explicit MeetingAdmission(int share) : share_(share < 1 ? 1 : share) {}
  int share() const { return share_; }
  // False when the address (or the user) holds its share of sessions already.
  bool TakeAddress(const std::string& address) { return Take(false, address); }
  void ReleaseAddress(const std::string& address) { Release(false, address); }
  bool TakeUser(const std::string& user) { return Take(true, user); }
  void ReleaseUser(const std::string& user) { Release(true, user); }
  // After a failed login from address: how long its answer waits (milliseconds).
  int64_t FailedLogin(const std::string& address);
  void GoodLogin(const std::string& address);

 private:
  bool Take(bool user, const std::string& key);
  void Release(bool user, const std::string& key);
  const int share_;
  Mutex mutex_;
  std::unordered_map<std::string, int> addresses_ VTR_GUARDED_BY(mutex_);
  std::unordered_map<std::string, int> users_ VTR_GUARDED_BY(mutex_);
  std::unordered_map<std::string, int> failures_ VTR_GUARDED_BY(mutex_);
};

// What the sessions share: the store and the received-files folder, the bounds on a
// peer's waits (milliseconds; negative: none) and the admission (null: no shares, no delay).
struct MeetingServices {
  DB* db = nullptr;
  KeyCounter* keys = nullptr;
  uint64_t maxSendBytes = kDefaultMaxSendBytes;
  int64_t logonIdleMs = -1;    // a session not logged in is closed when it has not done so
                               // this long after it began (every byte it sends counts)
  int64_t lineMs = -1;         // a unit whole within this of its first byte
  int64_t sessionIdleMs = -1;  // a logged-in session is closed when idle this long
  MeetingAdmission* admission = nullptr;
};

// The reply holder: the code of the last command, written as a reply line on request.
class Message {
 public:
  void setMessage(int fd) {
    fd_ = fd;
    msg_.clear();
  }
  void set(int code) { ret_ = code; }
  int get() const { return ret_; }
  void set(const std::string& text) { msg_ = text; }
  const std::string& getMsg() const { return msg_; }
  bool println() const;

 private:
  int fd_ = -1;
  int ret_ = 0;
  std::string msg_;
};

class ProtocolCmdInputStream {
 public:
  // Word numbers (positions in the word table) and the results of a read beside them.
  enum : int {
    abortSy = 0, userSy, pwdSy, newSy, meetSy, contSy, annoSy, textSy, partSy, parentSy,
    refersSy, typeSy, pnameSy, sendSy, locSy, startSy, endSy, descSy, selectSy, contUpSy,
    pextSy, refersDelSy, partDelSy, partUpSy, contDelSy,
    notaccSy = 28, pmissSy = 29, illegalSy = 30,
  };
  static constexpr int aborted = 20;

  ProtocolCmdInputStream(int fd, MeetingServices services);
  ~ProtocolCmdInputStream();

  // Runs one state machine from state 0: 1 after "abort" reached state 20 ("session
  // aborted" written), 0 when the input ended or reading failed. While the session is not
  // logged in (states 0 and 1) its input may be idle for services.logonIdleMs only.
  int readCommand();
  // Which bound ended the input, when one did.
  MwTimeout timedOut() const { return in_.TimedOut(); }

  // The session's current records (tests look at them).
  User user;
  Meeting meeting;
  Contribution cont;
  Part part;
  Message msg;
  int state() const { return state_; }

 private:
  static constexpr int kEnded = -1;  // GetCmd/NextUTFCmd: the input ended

  int GetCmd(std::initializer_list<int> accepted);
  int NextUTFCmd();
  bool ReceiveFile(uint64_t count, bool negative);  // false: input ended
  bool Discard(uint64_t count);                      // false: input ended
  void SelectCmd();
  void StoreReferences();
  void DeleteReferences();
  void ChooseMeeting(bool console);
  void StorePart();
  bool OwnsContribution(int32_t key, const char* what);

  // One step of readCommand per state: each reads one command and answers its symbol
  // (kEnded when the input ended), moving state_ on.
  int UserState();         // 0: the user name
  int PasswordState();     // 1: the password, then the logon
  int LoggedInState();     // 2: a new meeting, choosing one, or a selection
  int FieldState();        // 3-5, 11-13: one field of a new meeting or part
  int DescriptionState();  // 6: the new meeting's description, then storing it
  int MeetingState();      // 7: the commands within a meeting
  int ParentState();       // 8: the parent of a contribution
  int TextState();         // 9: a contribution's text, then storing it
  // 10 (references, act StoreReferences) and 14 (a part's file, act StorePart): word runs
  // act and goes back to 7, abort ends the session.
  int WordThenMeeting(int word, void (ProtocolCmdInputStream::*act)());
  void StartContribution(int sy);
  void StartAnnotation();
  void StartPart();
  void DeletePartCmd();
  void DeleteContributionCmd();

  bool Line(const std::string& text);
  bool Counted(const SqlValue& value);
  void WriteRows(const SqlRows& rows, const char* rowMarker);

  int fd_;
  mw_Reader in_;
  MeetingServices services_;
  int state_ = 0;
  std::string value_;
  std::vector<int32_t> params_;
  bool fileReady_ = false;  // the last SEND made its file whole
  bool loggingIn_ = false;  // the logon bound runs (from the session's start, or its abort)
  std::string address_;     // the peer's address (the admission's key)
  std::string heldUser_;    // the user whose share this session holds, when logged in
};

// A decimal id after blanks are removed, or none (no digits, other characters, overflow).
std::optional<int32_t> cv_ParseId(const std::string& text);

}  // namespace vtr
