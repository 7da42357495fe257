// cv_protocol.cpp - command reading and the state machine of the meeting protocol.
#include "meeting/convocat/cv_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "meeting/convocat/cv_console.h"
#include "platform/os_calls.h"

namespace vtr {
namespace {

// The position of a word is the code LookUp answers for it, and GetCmd compares that code with the
// Sy constants. The order therefore has to match those constants: a word inserted in the middle
// shifts the code of each one after it.
constexpr const char* symbolArray[] = {
    "abort",  "user",     "pwd",    "new",    "meeting",   "contribution", "annotation",
    "text",   "part",     "parent", "refers", "type",      "part_name",    "send",
    "location", "start",  "end",    "desc",   "select",    "update",       "part_ext",
    "refers_del", "part_del", "part_upd", "cont_del"};
constexpr int kWords = sizeof symbolArray / sizeof symbolArray[0];

// CR and LF are not separators here, so in a counted string a line break directly after the first
// word becomes part of that word.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// A half-open range of bytes in the line. Offsets are kept instead of copies because GetCmd and
// NextUTFCmd also need the text that follows the first token, with its spacing intact.
struct Token {
  size_t begin, end;
};

std::vector<Token> Tokens(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    // Trailing separators leave nothing to start a token with; without this exit an empty token
    // would be added at the end of the line.
    if (i >= s.size()) break;
    size_t b = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    out.push_back({b, i});
  }
  return out;
}

// Cuts spaces and control characters from both ends and leaves those inside alone; text of nothing
// else becomes "". The casts to unsigned char matter: where char is signed, bytes of 0x80 and
// above would compare as negative and be cut from UTF-8 text.
std::string TrimControls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The whole word must match, in upper or lower case; an abbreviation is answered with illegalSy.
int LookUp(const std::string& word) {
  for (int i = 0; i < kWords; ++i) {
    if (strcasecmp(word.c_str(), symbolArray[i]) == 0) return i;
  }
  return ProtocolCmdInputStream::illegalSy;
}

// A parameter token: its digits read as a decimal number; none without digits or on overflow.
std::optional<int32_t> DigitsOf(const std::string& token) {
  int64_t v = 0;
  bool any = false;
  for (char c : token) {
    // Other characters are skipped, not refused: "a12b3" gives 123 and "-5" gives 5. cv_ParseId is
    // the strict reading, used where the value is one key.
    if (c < '0' || c > '9') continue;
    any = true;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v is at most INT32_MAX before the next multiplication and cannot
    // overflow its 64 bits.
    if (v > INT32_MAX) return std::nullopt;
  }
  if (!any) return std::nullopt;
  return int32_t(v);
}

// The count of a SEND line: an optional minus sign and decimal digits, within 64 bits.
bool ParseCount(const std::string& token, uint64_t* count, bool* negative) {
  size_t i = 0;
  *negative = !token.empty() && token[0] == '-';
  if (*negative) i = 1;
  // An empty token and a lone "-" have no digits and are refused. On failure *count keeps its old
  // value, though *negative has already been set.
  if (i >= token.size()) return false;
  uint64_t v = 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c < '0' || c > '9') return false;
    // The test comes before the multiplication, because an unsigned product that wraps round would
    // look like a small valid count. It is the condition v * 10 + digit > UINT64_MAX solved for v.
    if (v > (UINT64_MAX - uint64_t(c - '0')) / 10) return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > uint64_t(INT64_MAX)) return false;
  *count = v;
  return true;
}

}  // namespace

// Reads a key strictly: after trimming, one optional sign and then digits to the end. " 42 " gives
// 42, while "4 2", "42x", "+" and "" give nothing.
std::optional<int32_t> cv_ParseId(const std::string& text) {
  std::string t = TrimControls(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i >= t.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
    // One more than INT32_MAX is let through here because the sign is applied later: "-2147483648"
    // is valid. The range test after the sign then refuses "2147483648".
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (t[0] == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return int32_t(v);
}

// Writes an answer to the client; when it cannot be written the client is out of step (or
// gone): the connection is shut down, so the session's next read ends it.
static bool SendOrEnd(int fd, std::string_view bytes) {
  if (mw_WriteAll(fd, bytes)) return true;
  cv_Print(std::string("WARNING: an answer cannot be written (") + std::strerror(errno) +
           "): the connection is closed");
  // Shut down but not closed: the descriptor number stays taken while the session still uses it,
  // so it cannot come to mean another connection.
  os_Shutdown(fd, SHUT_RDWR);
  return false;
}

// Sends the code last set as a line of its own. Setting and sending are separate steps: GetCmd
// sets a code for each command it reads, but only some states send it.
bool Message::println() const {
  return fd_ >= 0 && SendOrEnd(fd_, std::to_string(ret_) + "\r\n");
}

// Counts one more session for a user or an address, unless its share is used up. A true answer
// must be paired with one Release of the same kind and key; after false there is nothing to give
// back.
bool MeetingAdmission::Take(bool user, const std::string& key) {
  MutexLock lock(mutex_);
  int& n = (user ? users_ : addresses_)[key];
  if (n >= share_) return false;
  ++n;
  return true;
}

void MeetingAdmission::Release(bool user, const std::string& key) {
  MutexLock lock(mutex_);
  auto& counts = user ? users_ : addresses_;
  auto it = counts.find(key);
  // An entry goes when its count reaches zero, so the map does not grow with each name or address
  // ever seen. A key that is not counted is ignored.
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

int64_t MeetingAdmission::FailedLogin(const std::string& address) {
  MutexLock lock(mutex_);
  // A new address arriving at a full table empties it, so the other addresses start again from the
  // first wait. An address already in the table does not cause this.
  if (failures_.size() >= 65536 && !failures_.count(address)) failures_.clear();  // bounded
  const int n = ++failures_[address];
  int64_t wait = kMeetingLoginDelayFirstMs;
  // The wait doubles with each failure after the first: the third in a row waits four times
  // kMeetingLoginDelayFirstMs. The loop stops once the maximum is reached, so a long run of
  // failures cannot overflow the product.
  for (int i = 1; i < n && wait < kMeetingLoginDelayMaxMs; ++i) wait *= 2;
  return wait < kMeetingLoginDelayMaxMs ? wait : kMeetingLoginDelayMaxMs;
}

void MeetingAdmission::GoodLogin(const std::string& address) {
  MutexLock lock(mutex_);
  failures_.erase(address);
}

// The peer's address as text ("" when it cannot be read).
static std::string PeerAddress(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  char text[INET6_ADDRSTRLEN] = {};
  if (os_GetPeerName(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "";
  if (sa.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&sa)->sin_addr, text, sizeof text);
  else if (sa.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr, text, sizeof text);
  return text;
}

// The peer's address is read once, here, and is the key under which this session's failed and good
// logins are counted.
ProtocolCmdInputStream::ProtocolCmdInputStream(int fd, MeetingServices services)
    : fd_(fd), in_(fd), services_(services), address_(PeerAddress(fd)) {
  in_.SetBounds(services.logonIdleMs, services.lineMs);
  msg.setMessage(fd);
}

// Gives back the user's place if the session ends while logged in. heldUser_ is empty when no
// place was taken or it was already returned, which keeps the count from dropping twice.
ProtocolCmdInputStream::~ProtocolCmdInputStream() {
  if (!heldUser_.empty() && services_.admission) services_.admission->ReleaseUser(heldUser_);
}

bool ProtocolCmdInputStream::Line(const std::string& text) { return SendOrEnd(fd_, text + "\r\n"); }

bool ProtocolCmdInputStream::Counted(const SqlValue& value) {
  bool cut = false;
  std::string bytes = mw_CountedString(value ? *value : "NULL", &cut);
  if (cut) cv_Print("WARNING: a value of " + std::to_string(value->size()) +
                    " bytes was cut to the 65535 bytes a string can carry");
  return SendOrEnd(fd_, bytes);
}

// Each column is one counted string, and the marker follows each row, the last one included. No
// rows write nothing, so a caller whose client waits for a close sends "end" itself.
void ProtocolCmdInputStream::WriteRows(const SqlRows& rows, const char* rowMarker) {
  for (const auto& row : rows) {
    for (const auto& v : row) Counted(v);
    Counted(std::string(rowMarker));
  }
}

bool ProtocolCmdInputStream::Discard(uint64_t count) {
  return in_.ReadBytes(count, {}) == MwRead::kOk;
}

// Reads one command line and splits it into value_ and params_ for the state that asked. The
// answer is the word's code, or illegalSy, notaccSy or pmissSy for a line that cannot be used, or
// kEnded when the connection gives no more. A "send" also receives its file here, before the state
// sees the code.
int ProtocolCmdInputStream::GetCmd(std::initializer_list<int> accepted) {
  params_.clear();
  value_.clear();
  std::string bytes;
  bool overlong = false;
  if (in_.ReadLine(&bytes, &overlong) != MwRead::kOk) return kEnded;
  std::string line = mw_Latin1ToUtf8(bytes);
  std::vector<Token> tokens = Tokens(line);
  auto tok = [&](size_t i) { return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin); };
  int sy = tokens.empty() ? illegalSy : LookUp(tok(0));
  cv_Debug(sy == pwdSy ? std::string("befehl pwd ****") : "befehl " + cv_Shown(line));
  if (overlong) {
    cv_Print("WARNING: a command line longer than " + std::to_string(kMaxLineBytes) +
             " bytes was discarded");
    // The word at the start may be a known one, but its value is incomplete, so the command is not
    // carried out. As illegalSy it also passes by the test for accepted words below.
    sy = illegalSy;
  }
  if (sy != illegalSy && std::find(accepted.begin(), accepted.end(), sy) == accepted.end()) {
    // The announced bytes of a refused "send" are still consumed.
    uint64_t n = 0;
    bool negative = false;
    if (sy == sendSy && tokens.size() > 1 && ParseCount(tok(1), &n, &negative) && !negative &&
        n > 0) {
      cv_Print("send refused here: " + std::to_string(n) + " bytes discarded");
      // The client sends the file right after its line without waiting for an answer. Left unread,
      // those bytes would be taken for the next commands.
      if (!Discard(n)) return kEnded;
    }
    sy = notaccSy;
  }
  switch (sy) {
    case notaccSy:
    case illegalSy:
    case abortSy:
      break;
    case sendSy: {
      uint64_t n = 0;
      bool negative = false;
      if (tokens.size() < 2 || !ParseCount(tok(1), &n, &negative)) {
        sy = pmissSy;
        break;
      }
      if (!ReceiveFile(n, negative)) return kEnded;
      break;
    }
    // Tokens without digits are dropped, and a line with no numbers at all is still accepted:
    // "refers " leaves params_ empty, which is how a client says there are no references.
    case refersSy:
    case refersDelSy:
      for (size_t i = 1; i < tokens.size(); ++i) {
        if (auto p = DigitsOf(tok(i))) params_.push_back(*p);
      }
      break;
    case selectSy:
      // The kind goes to value_ and the numbers after it to params_: "select contribution 12"
      // gives "contribution" and {12}.
      if (tokens.size() > 1) value_ = tok(1);
      for (size_t i = 2; i < tokens.size(); ++i) {
        if (auto p = DigitsOf(tok(i))) params_.push_back(*p);
      }
      break;
    default:
      if (tokens.size() > 1) {
        // The value is the rest of the line and not just the second token, so names may contain
        // spaces: "new Team  A" gives "Team  A" with both spaces.
        value_ = TrimControls(line.substr(tokens[0].end));
      } else if (sy != locSy) {
        sy = pmissSy;
      }
  }
  // The code is only set here. A state that reports it calls msg.println, and may first replace
  // it, as the password state does.
  msg.set(sy == illegalSy ? 1 : sy == notaccSy ? 2 : sy == pmissSy ? 3 : 0);
  return sy;
}

// The answer says whether the session can go on, not whether the file was stored. That is left in
// fileReady_, which StorePart looks at, so a file that was refused or could not be written still
// returns true if its bytes were read.
bool ProtocolCmdInputStream::ReceiveFile(uint64_t count, bool negative) {
  fileReady_ = false;
  if (negative) count = 0;
  if (count > services_.maxSendBytes) {
    cv_Print("WARNING: a file of " + std::to_string(count) + " bytes is larger than the " +
             std::to_string(services_.maxSendBytes) + " bytes allowed: discarded");
    // The announced bytes are read and dropped, so the line after them is again read as a command.
    return Discard(count);
  }
  std::string path, error;
  int fd = services_.keys ? services_.keys->CreateReceivedFile(part.file_ext, &path, &error) : -1;
  if (fd < 0) {
    cv_Print("ERROR: the file of the part cannot be made: " + cv_Shown(error));
    return Discard(count);
  }
  part.storage_path = path;
  cv_Debug("file_name " + cv_Shown(path));
  cv_Debug("sended");
  cv_Debug("laenge " + std::to_string(count));
  bool writeFailed = false;
  MwRead r = in_.ReadBytes(count, [&](const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = os_Write(fd, p, n);
      if (k < 0 && errno == EINTR) continue;
      // os_Write may take fewer bytes than asked, so the loop goes on with the rest. Zero counts
      // as a failure too, since retrying it could loop without end.
      if (k <= 0) {
        writeFailed = true;
        return false;
      }
      p += k;
      n -= size_t(k);
    }
    return true;
  });
  // Some file systems report a failed write only at close, so its result decides as well whether
  // the file is whole.
  if (os_Close(fd) != 0) writeFailed = true;
  if (r != MwRead::kOk || writeFailed) {
    cv_Print(r != MwRead::kOk ? "the connection ended during a file transfer: " + cv_Shown(path) + " removed"
                              : "ERROR: the file " + cv_Shown(path) + " cannot be written: removed");
    services_.keys->RemoveReceivedFile(path);
    part.storage_path.clear();
    return r == MwRead::kOk;
  }
  fileReady_ = true;
  return true;
}

int ProtocolCmdInputStream::NextUTFCmd() {
  value_.clear();
  std::string bytes, text;
  if (in_.ReadCounted(&bytes) != MwRead::kOk) return kEnded;
  if (!mw_DecodeModified(bytes, &text)) {
    cv_Print("a string that is not valid text was refused");
    return illegalSy;
  }
  std::vector<Token> tokens = Tokens(text);
  if (tokens.empty()) return illegalSy;
  std::string word = text.substr(tokens[0].begin, tokens[0].end - tokens[0].begin);
  // Exactly one separator after the word is skipped and the rest is kept as it came, further
  // spaces and line breaks included: "text  a" gives " a".
  if (tokens[0].end < text.size()) value_ = text.substr(tokens[0].end + 1);
  if (strcasecmp(word.c_str(), "text") == 0) return textSy;
  if (strcasecmp(word.c_str(), "desc") == 0) return descSy;
  // With an unknown word the whole string is kept as the value, so that TextState can show it in
  // its debug line.
  value_ = text;
  return illegalSy;
}

// Guards changes to stored contributions. A contribution that has no author to be found is refused
// like one of another user. The reason goes to the console only; a caller that owes the client an
// answer must send it itself.
bool ProtocolCmdInputStream::OwnsContribution(int32_t key, const char* what) {
  auto author = Contribution::authorOf(*services_.db, key);
  if (author && *author == user.user_name) return true;
  cv_Print(std::string("refused: ") + what + " of contribution " + std::to_string(key) + " for " +
           cv_Shown(user.user_name) + ", who is not its author");
  return false;
}

// Success sends nothing and moves to state 7; an unknown id is answered with a line and leaves the
// state as it was. The flag changes only the debug output.
void ProtocolCmdInputStream::ChooseMeeting(bool console) {
  meeting = Meeting{};
  auto id = cv_ParseId(value_);
  meeting.meeting_id = id ? *id : 0;
  bool found = id && meeting.checkMeeting(*services_.db);
  if (console) cv_Debug((found ? "state 2 checked " : "state 2c ") + cv_Shown(value_));
  if (found) {
    state_ = 7;
  } else {
    Line("Unknown client.meeting id");
  }
}

void ProtocolCmdInputStream::StoreReferences() {
  if (params_.empty()) return;
  if (!OwnsContribution(cont.contribution_id, "references")) return;
  for (int32_t p : params_) {
    cv_Debug(std::to_string(p));
    Reference::addReference(*services_.db, p, cont.contribution_id);
  }
}

void ProtocolCmdInputStream::DeleteReferences() {
  cv_Debug("delete_start  ");
  if (params_.empty() || !OwnsContribution(cont.contribution_id, "deleting references")) return;
  for (int32_t p : params_) {
    cv_Debug("delete_to  " + std::to_string(p));
    cv_Debug("delete_by  " + std::to_string(cont.contribution_id));
    Reference::deleteReferences(*services_.db, p, cont.contribution_id);
  }
}

// Runs after GetCmd has received the file. Without a complete file no row is written, so a stored
// part has its file behind it.
void ProtocolCmdInputStream::StorePart() {
  if (!fileReady_) return;
  cv_Debug("state 14 after");
  cv_Debug(cont.update ? "update" : "new part - insert");
  if (part.addPart(*services_.db) == 0) {
    // No row names the file when the insert fails, so it is taken away again.
    services_.keys->RemoveReceivedFile(part.storage_path);
    cv_Print("the part was not stored: " + cv_Shown(part.storage_path) + " removed");
  }
  fileReady_ = false;
}

void ProtocolCmdInputStream::SelectCmd() {
  DB& db = *services_.db;
  std::string kind = value_;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return char(tolower(c)); });
  bool has = !params_.empty();
  int32_t p = has ? params_[0] : 0;
  auto contributions = [&](const std::optional<std::vector<ContributionItem>>& items) {
    if (items) {
      for (const auto& item : *items) {
        for (const auto& v : item.columns) Counted(v);
        Counted(std::string("references"));
        for (const auto& r : item.references) Counted(r);
        Counted(std::string("parts"));
        WriteRows(item.parts, "next_part");
        Counted(std::string("next"));
      }
    }
    Counted(std::string("end"));
  };
  auto rowsThenEnd = [&](const std::optional<SqlRows>& rows) {
    // A query that failed still sends "end", as an empty result does, so the client does not wait
    // for a close that never comes.
    if (rows) WriteRows(*rows, "next");
    Counted(std::string("end"));
  };
  if (kind == "meeting" && !has) {
    cv_Debug("select all");
    rowsThenEnd(Meeting::selectMeeting(db));
  } else if (kind == "meeting") {
    cv_Debug("param " + std::to_string(p));
    rowsThenEnd(Meeting::selectMeetingId(db, p));
  } else if (kind == "contribution" && has) {
    contributions(Contribution::selectAll(db, p));
  } else if (kind == "contributionid" && has) {
    contributions(Contribution::selectContributionId(db, p));
  } else if (kind == "part" && has) {
    if (auto rows = Contribution::selectParts(db, p)) WriteRows(*rows, "next_part");
  } else if (kind == "types") {
    rowsThenEnd(Contribution::selectMimeTypes(db));
  } else {
    Line("Parameter not correct");
  }
}

// The name is only remembered here and checked together with the password. Each line is answered
// with a code, also an unknown word, which leaves the session in state 0.
int ProtocolCmdInputStream::UserState() {
  int sy = GetCmd({userSy, abortSy});
  if (sy == kEnded) return sy;
  if (sy == userSy) {
    user.user_name = value_;
    state_ = 1;
  }
  msg.println();
  return sy;
}

int ProtocolCmdInputStream::PasswordState() {
  int sy = GetCmd({pwdSy, abortSy});
  if (sy == kEnded) return sy;
  if (sy == pwdSy) {
    user.user_password = value_;
    int code = 5;
    bool ok = user.Login(*services_.db, &code);
    MeetingAdmission* admission = services_.admission;
    // The share is asked for only after the password proved right, so failed logins use up no
    // places. A refusal here is answered with code 5 but is not counted as a failed login of the
    // address.
    if (ok && admission && !admission->TakeUser(user.user_name)) {
      cv_Print("WARNING: the user " + user.user_name + " holds its share of " +
               std::to_string(admission->share()) + " sessions: this login is refused");
      ok = false;
      code = 5;
    } else if (ok && admission) {
      heldUser_ = user.user_name;
      admission->GoodLogin(address_);
    } else if (!ok && admission) {
      // Each failure in a row from the address makes its answer wait longer (the peer's
      // connection ending cuts the wait short; the session is held meanwhile, no other).
      const int64_t wait = admission->FailedLogin(address_);
      cv_Print("WARNING: a failed login from " + address_ + ": its answer waits " +
               std::to_string(wait) + " ms");
      // Only the peer's hang-up is asked for, so bytes sent ahead do not shorten the wait. Any
      // poll result other than 0 ends it.
      pollfd p{fd_, POLLRDHUP, 0};
      const Deadline until(wait);
      while (!until.Expired() && os_Poll(&p, 1, until.PollMs()) == 0) {
      }
    }
    msg.set(code);
    // A failed login goes back to state 0: the user name has to be sent again before another
    // password.
    state_ = ok ? 2 : 0;
  } else if (sy == abortSy) {
    state_ = 0;
  }
  msg.println();
  return sy;
}

int ProtocolCmdInputStream::LoggedInState() {
  int sy = GetCmd({newSy, meetSy, selectSy, abortSy});
  if (sy == kEnded) return sy;
  if (sy == newSy) {
    meeting = Meeting{};
    meeting.meeting_name = value_;
    state_ = 3;
  } else if (sy == meetSy) {
    ChooseMeeting(true);
  } else if (sy == selectSy) {
    SelectCmd();
    state_ = 7;
  }
  return sy;
}

int ProtocolCmdInputStream::FieldState() {
  // One field of the new meeting (3 to 5) or of the new part (11 to 13) per state.
  static constexpr int kWord[2][3] = {{locSy, startSy, endSy}, {typeSy, pnameSy, pextSy}};
  std::string* field[2][3] = {
      {&meeting.meeting_location, &meeting.meeting_start, &meeting.meeting_end},
      {&part.content_type, &part.file_name, &part.file_ext}};
  // State and word are found by position: state 12 gives group 1 and index 1, so it expects
  // pnameSy and fills part.file_name. Stepping on from 5 leads to the description (6), and from 13
  // to the file (14).
  int group = state_ <= 5 ? 0 : 1;
  int i = state_ - (group == 0 ? 3 : 11);
  int sy = GetCmd({kWord[group][i], abortSy});
  if (sy == kEnded) return sy;
  if (sy == abortSy) {
    state_ = aborted;
  } else if (sy == kWord[group][i]) {
    *field[group][i] = value_;
    ++state_;
  } else if (state_ == 12 && (sy == illegalSy || sy == pmissSy)) {
    state_ = 11;
  }
  return sy;
}

// The description comes as a counted string, not a line, and NextUTFCmd knows no "abort": anything
// but "desc" is answered with code 1 and the state stays.
int ProtocolCmdInputStream::DescriptionState() {
  int sy = NextUTFCmd();
  if (sy == kEnded) return sy;
  if (sy == descSy) {
    meeting.meeting_description = value_;
    int32_t key = meeting.addMeeting(*services_.db, user.user_name);
    Line(std::to_string(key));
    // Key 0 means that no meeting was stored and is reported as code 0; the session goes on to
    // state 7 either way.
    msg.set(key != 0 ? 7 : 0);
    msg.println();
    state_ = 7;
  } else {
    msg.set(1);
    msg.println();
  }
  return sy;
}

// A new contribution (contSy) or the change of a stored one (contUpSy) in the meeting.
void ProtocolCmdInputStream::StartContribution(int sy) {
  if (sy == contSy) cv_Debug("state 7 - contribution");
  cont = Contribution{};
  if (sy == contSy) {
    cont.contribution_name = value_;
  } else {
    auto id = cv_ParseId(value_);
    cont.contribution_id = id ? *id : 0;  // no stored contribution has key 0
    // The id is not checked here; TextState tests the ownership before it changes anything.
    cont.update = true;
  }
  cont.user_name = user.user_name;
  cont.meeting_id = meeting.meeting_id;
  state_ = 8;
}

// An annotation of a stored contribution: its references follow.
void ProtocolCmdInputStream::StartAnnotation() {
  cont = Contribution{};
  auto id = cv_ParseId(value_);
  cont.contribution_id = id ? *id : 0;
  if (id && Contribution::checkKey(*services_.db, *id)) {
    state_ = 10;
  } else {
    Line("Unknown contribution id for annotation");
  }
}

// A new part of a contribution the user owns: its fields follow.
void ProtocolCmdInputStream::StartPart() {
  part = Part{};
  auto id = cv_ParseId(value_);
  part.contribution_id = id ? *id : 0;
  cv_Debug("part id " + std::to_string(part.contribution_id));
  if (!id || !Part::checkKey(*services_.db, *id)) {
    Line("Unknown contribution id for contribution part");
  } else if (OwnsContribution(*id, "a new part")) {
    cv_Debug("okokok");
    state_ = 11;
  }
}

// Deletes a part of a contribution the user owns.
void ProtocolCmdInputStream::DeletePartCmd() {
  DB& db = *services_.db;
  cv_Debug("delete part   " + cv_Shown(value_));
  auto id = cv_ParseId(value_);
  if (id) {
    // A part has no owner of its own: the author of the contribution that holds it decides. The
    // client gets no answer line in any case.
    auto holder = Part::contributionOf(db, *id);
    if (!holder) {
      cv_Debug("no part " + std::to_string(*id));
    } else if (OwnsContribution(*holder, "deleting a part")) {
      Part::deletePart(db, *id);
    }
  }
  cv_Debug("delete_part  ");
}

// Deletes a contribution the user owns; the line answers what the store did.
void ProtocolCmdInputStream::DeleteContributionCmd() {
  cv_Debug("delete contribution   " + cv_Shown(value_));
  auto id = cv_ParseId(value_);
  int result = 0;
  if (id && OwnsContribution(*id, "deleting"))
    result = Contribution::deleteContribution(*services_.db, *id);
  Line(std::to_string(result));
}

int ProtocolCmdInputStream::MeetingState() {
  int sy = GetCmd({newSy, meetSy, contSy, refersSy, contUpSy, selectSy, partDelSy, annoSy, partSy,
                   contDelSy, refersDelSy, abortSy});
  if (sy == kEnded) return sy;
  cv_Debug("state 7 - symbol " + std::to_string(sy));
  switch (sy) {
    case newSy:
      meeting = Meeting{};
      meeting.meeting_name = value_;
      state_ = 3;
      break;
    case meetSy:
      ChooseMeeting(false);
      break;
    case contSy:
    case contUpSy:
      StartContribution(sy);
      break;
    case annoSy:
      StartAnnotation();
      break;
    case refersSy:
      StoreReferences();
      break;
    case refersDelSy:
      DeleteReferences();
      break;
    case partSy:
      StartPart();
      break;
    case partDelSy:
      DeletePartCmd();
      break;
    case contDelSy:
      DeleteContributionCmd();
      break;
    case selectSy:
      SelectCmd();
      break;
    case abortSy:
      state_ = aborted;
      break;
    default:
      break;
  }
  return sy;
}

int ProtocolCmdInputStream::ParentState() {
  int sy = GetCmd({parentSy, abortSy});
  if (sy == kEnded) return sy;
  if (sy == abortSy) {
    state_ = aborted;
  } else if (sy == parentSy) {
    auto id = cv_ParseId(value_);
    if (id && Contribution::checkKey(*services_.db, *id)) {
      cont.parent = *id;
      state_ = 9;
    } else {
      // The state stays at 8, so the client may send another parent or abort.
      Line("Unknown client.meeting id for parent");
    }
  }
  return sy;
}

int ProtocolCmdInputStream::TextState() {
  DB& db = *services_.db;
  int sy = NextUTFCmd();
  if (sy == kEnded) return sy;
  cv_Debug("state 9.1 " + cv_Shown(value_));
  if (sy == textSy) {
    cont.annotation = value_;
    cv_Debug("state 9.2 " + cv_Shown(value_));
    if (cont.update) {
      cv_Debug("update");
      // A change sends the client no key line, unlike a new contribution. After a refusal the
      // session still moves on to the references, where StoreReferences tests the ownership again.
      if (OwnsContribution(cont.contribution_id, "changing the text")) cont.updateContribution(db);
    } else {
      int32_t key = cont.addContribution(db);
      cv_Debug("return key " + std::to_string(key));
      Line(std::to_string(key));
    }
    state_ = 10;
  }
  return sy;
}

// Reads the one word a state waits for, lets act work on what GetCmd left in the members, and
// returns to state 7. Any other word keeps the state, so a "send" without a valid count can be
// repeated.
int ProtocolCmdInputStream::WordThenMeeting(int word, void (ProtocolCmdInputStream::*act)()) {
  int sy = GetCmd({word, abortSy});
  if (sy == kEnded) return sy;
  if (sy == abortSy) {
    state_ = aborted;
  } else if (sy == word) {
    (this->*act)();
    state_ = 7;
  }
  return sy;
}

// Runs the session until it ends: 0 when the connection gives no more commands, 1 after an abort.
// Each turn handles one command in the current state, and the state methods choose the next state
// through state_.
int ProtocolCmdInputStream::readCommand() {
  state_ = 0;
  for (;;) {
    int sy = 0;
    if (state_ >= 2 && state_ <= 14) cv_Debug("state " + std::to_string(state_));
    // Before the login every byte counts against the logon bound, from the session's start
    // (or its abort) on, failed logins included; a logged-in session may idle for its own
    // bound.
    if (state_ < 2 && !loggingIn_) {
      // Set only on entering the login, which loggingIn_ remembers. Setting it on each turn would
      // start the time afresh with every failed login.
      in_.SetCap(services_.logonIdleMs);
      loggingIn_ = true;
      // A session that is back before the login no longer counts against the user it was logged in
      // as; clearing the name keeps the destructor from releasing it a second time.
      if (!heldUser_.empty() && services_.admission) services_.admission->ReleaseUser(heldUser_);
      heldUser_.clear();
    } else if (state_ >= 2 && loggingIn_) {
      in_.SetCap(-1);
      loggingIn_ = false;
    }
    in_.SetIdleBound(state_ < 2 ? services_.logonIdleMs : services_.sessionIdleMs);
    switch (state_) {
      case 0:
        sy = UserState();
        break;
      case 1:
        sy = PasswordState();
        break;
      case 2:
        sy = LoggedInState();
        break;
      case 3:
      case 4:
      case 5:
      case 11:
      case 12:
      case 13:
        sy = FieldState();
        break;
      case 6:
        sy = DescriptionState();
        break;
      case 7:
        sy = MeetingState();
        break;
      case 8:
        sy = ParentState();
        break;
      case 9:
        sy = TextState();
        break;
      case 10:
        sy = WordThenMeeting(refersSy, &ProtocolCmdInputStream::StoreReferences);
        break;
      case 14:
        sy = WordThenMeeting(sendSy, &ProtocolCmdInputStream::StorePart);
        break;
      case aborted:
      default:
        Line("session aborted");
        return 1;
    }
    if (sy == kEnded) return 0;
  }
}

}  // namespace vtr
