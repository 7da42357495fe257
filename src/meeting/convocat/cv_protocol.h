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
#include <vector>

#include "meeting/convocat/cv_settings.h"
#include "meeting/convocat/cv_store.h"
#include "meeting/wire/meeting_wire.h"

namespace vtr {

inline constexpr uint64_t kDefaultMaxSendBytes = uint64_t(1) << 30;  // larger files are refused
// A command line or counted string must be whole within this of its first byte, and a file
// being sent must not stall longer (nominal; through ut_TimeoutMs).
inline constexpr int64_t kMeetingLineStallMs = 35000;

// What the sessions share: the store and the received-files folder, and the bounds on a
// peer's waits (milliseconds; negative: none).
struct MeetingServices {
  DB* db = nullptr;
  KeyCounter* keys = nullptr;
  uint64_t maxSendBytes = kDefaultMaxSendBytes;
  int64_t logonIdleMs = -1;  // a session not logged in is closed when idle this long
  int64_t lineMs = -1;       // a unit whole within this of its first byte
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
};

// A decimal id after blanks are removed, or none (no digits, other characters, overflow).
std::optional<int32_t> cv_ParseId(const std::string& text);

}  // namespace vtr
