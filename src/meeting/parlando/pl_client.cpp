// pl_client.cpp - the meeting client's connection, requests, result streams and the
// recovery of an exchange that fell out of step.
#include "meeting/parlando/pl_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "meeting/parlando/pl_console.h"
#include "meeting/wire/meeting_wire.h"
#include "platform/os_calls.h"

namespace vtr::parlando {
namespace {

// Talks to the meeting server over one TCP connection that all functions here share through C().
// Requests go out as Latin-1 lines, long texts as counted strings and files as raw bytes after
// their size; answers come back as number lines or as streams of counted strings ending in "end".
// connectToServer must come before login, and a successful login stores what Recover needs to
// build the session again. A failed read, an answer that is not a number, or a failed write of
// counted text or file bytes ends in Recover, and the request is given up, not repeated.
struct Connection {
  ClientWindow* window = nullptr;
  int replyTimeoutMs = kReplyTimeoutMs;
  // -1 means no connection. CloseSocket and connectToServer change it together with inStream, so a
  // reader never stays paired with another socket.
  int theSocket = -1;
  std::unique_ptr<mw_Reader> inStream;
  // What a reconnect uses.
  std::string host;
  int port = 0;
  std::string user, password;
  // Set by login on code 4 or 6, cleared by connectToServer and reset. Recover connects again only
  // while it is true.
  bool loggedIn = false;
  // True while Recover runs, because the login and the reads inside it can fail and call Recover
  // again.
  bool recovering = false;
  int reconnects = 0;
};

Connection& C() {
  static Connection c;
  return c;
}

// Folds ASCII capitals of a only, so b must be given in lower case: "NEXT" matches "next", but
// nothing with a letter matches "Next".
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

void CloseSocket() {
  if (C().theSocket >= 0) os_Close(C().theSocket);
  C().theSocket = -1;
  C().inStream.reset();
}

// A command line: Latin-1 bytes, control characters as blanks, CR LF. Never fails
// visibly; a broken connection shows at the next read.
void Line(const std::string& text) {
  std::string bytes = mw_Utf8ToLatin1(text);
  for (char& c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    // A line break inside a value would otherwise end the command and start another: "a\nb" goes
    // out as "a b". The real CR LF is added after this loop.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  bytes += "\r\n";
  if (C().theSocket >= 0) mw_WriteAll(C().theSocket, bytes);
}

// For texts that may be long or hold line breaks, which Line would turn into blanks. A cut text is
// still sent and counts as success; false means no socket or a failed write, and the caller must
// then call Recover.
bool Counted(const std::string& text) {
  if (C().theSocket < 0) return false;
  bool cut = false;
  std::string s = mw_CountedString(text, &cut);
  if (cut) pl_Print("a text was cut to the 65,535 bytes of a counted string");
  return mw_WriteAll(C().theSocket, s);
}

// Why the last read failed.
std::string ReadFailure(int err) {
  // The receive timeout set in connectToServer makes a read that waits too long fail with these
  // codes.
  if (err == EAGAIN || err == EWOULDBLOCK) return "the server did not answer in time";
  // The callers clear errno before reading, so 0 here means that the stream ended without a system
  // error.
  if (err == 0) return "the server closed the connection";
  return std::string("reading from the server failed: ") + std::strerror(err);
}

// Declared ahead because the readers below call Recover, and Recover itself reads through them.
void Recover(const std::string& what);

// One line from the server; false (after the recovery) on a failed read.
bool ReadLineText(std::string* line) {
  if (!C().inStream) {
    Recover("no connection to the server");
    return false;
  }
  // A successful call need not reset errno, so an older error could otherwise be reported as the
  // cause of this failure.
  errno = 0;
  if (C().inStream->ReadLine(line) != MwRead::kOk) {
    Recover(ReadFailure(errno));
    return false;
  }
  *line = mw_Latin1ToUtf8(*line);
  return true;
}

// A reply or key line that must be a number; false (after the recovery) otherwise.
bool ReadNumber(std::string* text, int* value) {
  if (!ReadLineText(text)) return false;
  // Text in place of a number means requests and answers no longer match, so the connection is
  // given up. On success the text stays available; newContribution reuses it as the key in its
  // PART lines.
  if (!pl_ParseInt(*text, value)) {
    Recover("the server's answer \"" + pl_Escape(*text) + "\" is not a number");
    return false;
  }
  return true;
}

bool ReadCountedText(std::string* s) {
  if (!C().inStream) {
    Recover("no connection to the server");
    return false;
  }
  std::string bytes;
  errno = 0;
  if (C().inStream->ReadCounted(&bytes) != MwRead::kOk) {
    Recover(ReadFailure(errno));
    return false;
  }
  // Bytes that mw_DecodeModified rejects are taken as Latin-1, so a bad encoding does not count as
  // a failed read.
  if (!mw_DecodeModified(bytes, s)) *s = mw_Latin1ToUtf8(bytes);
  return true;
}

// Splits the stream into rows: "a", "b", "next", "c", "next", "end" gives {a, b} and {c}. "end"
// counts only where a row would begin. After a failed read the finished rows are returned and the
// started one is dropped, so the result alone does not show the failure.
std::vector<Row> ReadSimpleStream() {
  std::vector<Row> result;
  std::string s;
  if (!ReadCountedText(&s)) return result;
  while (!EqualsNoCase(s, "end")) {
    Row row;
    while (!EqualsNoCase(s, "next")) {
      row.push_back(s);
      if (!ReadCountedText(&s)) return result;
    }
    result.push_back(std::move(row));
    if (!ReadCountedText(&s)) return result;
  }
  return result;
}

// Reads rows whose strings go to values, references or parts, depending on the last marker seen.
// For example "7", "x", "references", "3", "parts", "12", "a", "next_part", "next", "end" gives
// one row with values {7, x}, the reference 3 and one part {12, a}. A failed read returns the rows
// finished so far.
ContributionList ReadContributionStream(bool recordPositions) {
  enum class Mode { kValues, kReferences, kParts } mode = Mode::kValues;
  ContributionList result;
  int counter = 0;
  std::string s;
  if (!ReadCountedText(&s)) return result;
  while (!EqualsNoCase(s, "end")) {
    auto row = std::make_shared<ContributionRecord>();
    auto refs = std::make_shared<RefList>();
    auto parts = std::make_shared<PartList>();
    auto part = std::make_shared<PartRecord>();
    while (!EqualsNoCase(s, "next")) {
      if (EqualsNoCase(s, "references")) {
        mode = Mode::kReferences;
        refs = std::make_shared<RefList>();
      } else if (EqualsNoCase(s, "parts")) {
        mode = Mode::kParts;
        parts = std::make_shared<PartList>();
        part = std::make_shared<PartRecord>();
      } else if (EqualsNoCase(s, "next_part")) {
        // A part joins the list only here, so its strings must be followed by "next_part". C_UPD
        // marks it as coming from the server; the send loops have no branch for that mark and pass
        // over it.
        part->act = ClientConst::C_UPD;
        parts->push_back(part);
        part = std::make_shared<PartRecord>();
      } else if (mode == Mode::kValues) {
        row->values.push_back(s);
      } else if (mode == Mode::kReferences) {
        auto r = std::make_shared<RefRecord>();
        r->key = pl_Int(s);
        r->act = ClientConst::C_UPD;
        refs->push_back(r);
      } else {
        part->values.push_back(s);
      }
      if (!ReadCountedText(&s)) return result;
    }
    // The mode outlives the row, so without this the next row's first strings would land among the
    // references or parts.
    mode = Mode::kValues;
    row->refers = refs;
    row->parts = parts;
    result.push_back(row);
    // counter is the row's index in result. It is recorded only for a full list; a single
    // contribution read on its own would wrongly be noted at position 0.
    if (recordPositions) Client::putHash(*row, counter);
    if (!ReadCountedText(&s)) return result;
    ++counter;
  }
  return result;
}

// The exchange fell out of step: report it, connect again, log in again, and bring the
// new session to the state every request starts from.
void Recover(const std::string& what) {
  Connection& c = C();
  pl_Print(what);
  // A failure during the recovery is only printed. Without this return, a server that keeps
  // failing would make login and Recover call each other without end.
  if (c.recovering) return;
  c.recovering = true;
  CloseSocket();
  std::string status = what;
  if (!c.host.empty() && c.loggedIn) {
    // Copies, because connectToServer and login take references and assign the very fields these
    // values come from.
    std::string host = c.host, user = c.user, password = c.password;
    int port = c.port;
    if (Client::connectToServer(host, port)) {
      int code = Client::login(user, password);
      if (code == 4 || code == 6) {
        // The rows are read and thrown away; left unread, they would be taken for the answer to
        // the next request.
        Line("SELECT types");
        ReadSimpleStream();
        ++c.reconnects;
        status += "; connected to the server again";
      } else {
        CloseSocket();
        status += "; the login after connecting again failed";
      }
    } else {
      status += "; the server cannot be reached";
    }
  }
  c.recovering = false;
  // Comes last so that it replaces the messages connectToServer or login put in the status line on
  // the way.
  Msg::setErr(status + " (the last request was not completed)");
}

}  // namespace

// Optional hook that sendFile calls after taking the file's size and before reading its content.
void (*Client::afterFileSize)(const std::string& f) = nullptr;

// Without a window the message is dropped.
void Msg::setMsg(const std::string& message) {
  if (C().window) C().window->setStatus(message);
}

void Msg::setErr(const std::string& message) { setMsg(message); }

// Keeps the bare pointer and takes no ownership: the window must outlive its use here or be
// replaced by null. reset leaves it in place.
void Client::setWindow(ClientWindow* window) { C().window = window; }

// Takes effect at the next connectToServer, which puts it on the new socket; an open connection
// keeps its old limit.
void Client::setReplyTimeoutMs(int ms) { C().replyTimeoutMs = ms; }

bool Client::connected() { return C().theSocket >= 0; }

int Client::reconnects() { return C().reconnects; }

// Forgets the server and the credentials, so a later failure cannot connect again by itself. The
// window and the reply timeout stay as set.
void Client::reset() {
  CloseSocket();
  Connection& c = C();
  c.host.clear();
  c.port = 0;
  c.user.clear();
  c.password.clear();
  c.loggedIn = false;
  c.reconnects = 0;
}

// Builds the new connection completely before touching the old one, so a bad port, an unknown host
// or a refused connect leaves the current connection in use.
bool Client::connectToServer(const std::string& host, int port) {
  if (port <= 0 || port > 65535) {
    Msg::setErr("Connection refused: no valid port (" + std::to_string(port) + ")");
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    Msg::setErr("Unknown host " + host + ": " + ::gai_strerror(rc));
    return false;
  }
  int fd = -1;
  int err = 0;
  // Tries the host's addresses in order and stops at the first that connects. err keeps the latest
  // failure for the message.
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = os_Socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (os_Connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    err = errno;
    os_Close(fd);
    // The test after the loop takes a negative fd to mean that no address worked.
    fd = -1;
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    Msg::setErr("Could not connect to " + host + ":" + service + ": " + std::strerror(err));
    return false;
  }
  int one = 1;
  // Requests are several short lines in a row; without this option the system may hold small
  // packets back while it waits for acknowledgements.
  os_SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int ms = C().replyTimeoutMs;
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A value of 0
  // would mean no time limit at all.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  os_SetSockOpt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  os_SetSockOpt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  CloseSocket();  // the old connection, once the new one stands
  C().theSocket = fd;
  C().inStream = std::make_unique<mw_Reader>(fd);
  C().host = host;
  C().port = port;
  // The new session has no user yet; login must follow before Recover will connect again.
  C().loggedIn = false;
  return true;
}

// Returns 0 both for an answer of 0 and for a failed read, after which Recover has already run.
int Client::read() {
  std::string text;
  int value = 0;
  return ReadNumber(&text, &value) ? value : 0;
}

// Returns the beginning of a sentence about the first text that Latin-1 cannot hold, or "" when
// all fit. Refused adds the rest.
std::string Client::latin1Refusal(std::initializer_list<std::pair<const char*, std::string>> texts) {
  for (const auto& [what, text] : texts) {
    std::string c = mw_BeyondLatin1(text);
    if (!c.empty()) return std::string(what) + " holds " + c + ",";
  }
  return "";
}

std::string Client::contributionRefusal(const std::string& name, bool isNew) {
  // An update does not send the name, so it is checked for new contributions only.
  if (isNew) {
    std::string r = latin1Refusal({{"The contribution's name", name}});
    if (!r.empty()) return r;
  }
  for (const auto& p : *pl_Lists().parts) {
    // Only new and changed parts send their name, extension and type; a deletion sends just the
    // part's id.
    if (p->act != C_NEW && p->act != C_UPP) continue;
    std::string r = latin1Refusal({{"A part's name", p->at(PA_FILE)},
                                   {"A part's extension", p->at(PA_EXT)},
                                   {"A part's type", p->typeText()}});
    if (!r.empty()) return r;
  }
  return "";
}

namespace {
// true (with the refusal in the status line) when a request must send nothing.
bool Refused(const std::string& refusal) {
  if (refusal.empty()) return false;
  Msg::setErr(refusal + " " + kLatin1Only);
  return true;
}
}  // namespace

// Returns the server's code, or 0 when there is no connection, a text is refused or a read fails.
int Client::login(const std::string& userName, const std::string& userPwd) {
  if (C().theSocket < 0) return 0;
  if (Refused(latin1Refusal({{"The user name", userName}, {"The password", userPwd}}))) return 0;
  Line("USER " + userName);
  std::string text;
  int first = 0;
  // The value of the first answer is not used, but it has to be read, or it would be taken for the
  // answer to PWD.
  if (!ReadNumber(&text, &first)) return 0;
  Line("PWD " + userPwd);
  int code = 0;
  if (!ReadNumber(&text, &code)) return 0;
  // Credentials are kept only after the server accepted them, so Recover repeats a login that has
  // worked before.
  if (code == 4 || code == 6) {
    C().user = userName;
    C().password = userPwd;
    C().loggedIn = true;
  }
  return code;
}

std::vector<Row> Client::selectMeetings() {
  Line("SELECT meeting");
  return ReadSimpleStream();
}

// Sends nothing itself: the caller must have sent its SELECT line just before, as newMeeting does.
std::vector<Row> Client::selectMeetingId() {
  std::vector<Row> rows = ReadSimpleStream();
  for (auto& r : rows)
    for (auto& v : r) pl_Print("result   " + pl_Escape(v));
  return rows;
}

std::vector<Row> Client::selMimeTypes() {
  Line("SELECT types");
  return ReadSimpleStream();
}

// Returns 8 when the meeting is refused, not stored or the exchange fails, otherwise the server's
// code.
int Client::newMeeting(const std::string& meeting, const std::string& location,
                       const std::string& start, const std::string& end, const std::string& desc) {
  int result = 8;
  // An empty value leaves the server's session where it is, and the lines after it would
  // be read in the wrong state.
  if (pl_Trim(meeting).empty() || pl_Trim(start).empty() || pl_Trim(end).empty()) {
    Msg::setErr("A meeting needs a name, a begin and an end");
    return 8;
  }
  if (Refused(latin1Refusal({{"The meeting's name", meeting}, {"The location", location},
                             {"The begin", start}, {"The end", end}})))
    return 8;
  Line("NEW " + meeting);
  Line("LOCATION " + location);
  Line("START " + start);
  Line("END " + end);
  if (!Counted("DESC " + desc)) {
    pl_Print("the meeting's description could not be sent");
    Recover("writing to the server failed");
    return 8;
  }
  std::string keyText, text;
  int key = 0, code = 0;
  if (!ReadNumber(&keyText, &key)) return 8;
  // Two number lines answer the request, key and then code. Both are read before the key is
  // judged, so the exchange stays in step even when nothing was stored.
  if (!ReadNumber(&text, &code)) return 8;
  if (key == 0) {
    Msg::setErr("The server did not store the meeting " + meeting);
    return 8;
  }
  result = code;
  Line("SELECT meeting " + std::to_string(key));
  // Reads the stored meeting back, so the window shows the server's row and not the values typed
  // in. The list is empty if that read fails.
  std::vector<Row> rows = selectMeetingId();
  if (!rows.empty() && C().window) C().window->meetingChoice_AddItem(rows.front());
  return result;
}

int Client::updateMeeting(int, int, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&) {
  pl_Print("--4");
  return 0;
}

ContributionList Client::selContributions(int id) {
  pl_Print("SELECT contribution " + std::to_string(id));
  Line("SELECT contribution " + std::to_string(id));
  return ReadContributionStream(true);
}

ContributionList Client::selContributionId(int id) {
  pl_Print("selContributionId SELECT contributionId " + std::to_string(id));
  Line("SELECT contributionId " + std::to_string(id));
  ContributionList rows = ReadContributionStream(false);
  for (auto& r : rows) pl_Print("selC:" + std::to_string(r->parts->size()) + " parts");
  // Empties the shared part list on every call, even after a failed read. Parts still to be sent
  // must go out before this is called.
  pl_Lists().parts->clear();
  return rows;
}

namespace {

// The references lines of a contribution: "REFERS " alone leaves state 10 when there are
// none.
void ReferLines(const std::vector<int>& refersId) {
  if (refersId.empty()) {
    Line("REFERS ");
    return;
  }
  for (int r : refersId) Line("REFERS " + std::to_string(r));
}

// A part's lines; false when the part cannot be sent (its name or extension is empty) or
// its file did not go out.
bool SendPart(const PartRecord& p, const std::string& contKey, bool* skipped) {
  *skipped = false;
  // The trimmed copies serve only the test for emptiness; the lines below send the values as they
  // stand.
  std::string name = pl_Trim(p.at(ClientConst::PA_FILE));
  std::string ext = pl_Trim(p.at(ClientConst::PA_EXT));
  if (name.empty() || ext.empty()) {
    *skipped = true;
    Msg::setErr("A part without a name or an extension was not sent");
    // A skipped part counts as success, so the caller goes on with the next one. False is left for
    // a failed sendFile, after which the caller must stop.
    return true;
  }
  Line("PART " + contKey);
  Line("TYPE " + p.typeText());
  Line("PART_NAME " + p.at(ClientConst::PA_FILE));
  Line("PART_EXT " + p.at(ClientConst::PA_EXT));
  return Client::sendFile(p.at(ClientConst::PA_PATH));
}

}  // namespace

// Sends the contribution, reads its key, then sends references and new parts under that key, and
// finally reads the whole record back for the window. All checks of the texts run before the first
// line, so a refusal leaves the session untouched.
void Client::newContribution(const std::string& contName, int meetId, int parentId,
                             const std::vector<int>& refersId, const std::string& annot) {
  if (pl_Trim(contName).empty()) {
    Msg::setErr("A contribution needs a name");
    return;
  }
  if (Refused(contributionRefusal(contName, true))) return;
  Line("MEETING " + std::to_string(meetId));
  Line("CONTRIBUTION " + contName);
  Line("PARENT " + std::to_string(parentId));
  if (!Counted("TEXT " + annot)) {
    Recover("writing to the server failed");
    return;
  }
  std::string keyText;
  int key = 0;
  if (!ReadNumber(&keyText, &key)) return;
  if (key == 0) {
    // The server still waits for references even though nothing was stored; the empty line takes
    // it out of that state.
    Line("REFERS ");
    Msg::setErr("The server did not store the contribution " + contName);
    return;
  }
  ReferLines(refersId);
  PartList parts = *pl_Lists().parts;  // sendFile does not touch the list
  for (auto& p : parts) {
    if (p->act != C_NEW) continue;
    bool skipped = false;
    // Recover has already run in sendFile, and the new session knows nothing of this contribution,
    // so further lines would make no sense there.
    if (!SendPart(*p, keyText, &skipped)) return;
    if (!skipped) {
      pl_Print("PART " + keyText);
      pl_Print("TYPE " + p->typeText());
    }
  }
  ContributionList v = selContributionId(key);
  if (C().window) C().window->newContribution_Added(v);
}

// No answer is read until selContributionId at the end, so a connection broken during the plain
// lines shows up there. The unnamed text parameter is not sent.
void Client::updateContribution(int contId, const std::string&, int meetId, int parentId,
                                const std::vector<int>& refersId, const std::vector<int>& refersDel,
                                const std::string& annot) {
  if (Refused(contributionRefusal("", false))) return;
  pl_Print("update " + std::to_string(contId));
  Line("MEETING " + std::to_string(meetId));
  Line("UPDATE " + std::to_string(contId));
  Line("PARENT " + std::to_string(parentId));
  if (!Counted("TEXT " + annot)) {
    Recover("writing to the server failed");
    return;
  }
  ReferLines(refersId);
  for (int r : refersDel) Line("REFERS_DEL " + std::to_string(r));
  pl_Print("update 333");
  // Each part's act decides what goes out: C_NEW sends the part with its file, C_DEL its id, C_UPP
  // its id with type, name and extension but no file content. Other marks send nothing.
  PartList parts = *pl_Lists().parts;
  for (auto& p : parts) {
    pl_Print("update 333.1");
    pl_Print("update 333.2");
    if (p->act == C_NEW) {
      pl_Print("update 444");
      bool skipped = false;
      if (!SendPart(*p, std::to_string(contId), &skipped)) return;
    } else if (p->act == C_DEL) {
      pl_Print("part delete  --> " + pl_Escape(p->at(PA_PID)));
      Line("PART_DEL " + p->at(PA_PID));
    } else if (p->act == C_UPP) {
      pl_Print("part update  --> " + pl_Escape(p->at(PA_PID)));
      pl_Print("part type  --> " + pl_Escape(p->typeText()));
      Line("PART_UPD " + p->at(PA_PID));
      Line("TYPE " + p->typeText());
      Line("PART_NAME " + p->at(PA_FILE));
      Line("PART_EXT " + p->at(PA_EXT));
    }
  }
  ContributionList v = selContributionId(contId);
  if (C().window) C().window->Contribution_Updated(v);
}

int Client::deleteContribution(int contId) {
  pl_Print("delete " + std::to_string(contId));
  Line("CONT_DEL " + std::to_string(contId));
  int code = read();
  pl_Print("return value " + std::to_string(code));
  if (code == 1) {
    Msg::setMsg("Contribution successfully deleted.");
    return 1;
  }
  Msg::setMsg("Contribution could not be deleted because of dependencies.");
  return 0;
}

// Announces a size and then sends exactly that many bytes, whatever happens to the file meanwhile.
// A path that cannot be opened or is not a regular file goes out as "SEND 0" with no bytes, and
// the result is still true while a socket exists.
bool Client::sendFile(const std::string& f) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test then
  // turns such files away.
  int fd = os_Open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st{};
  uint64_t size = 0;
  if (fd >= 0 && os_Fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size = uint64_t(st.st_size);
  } else if (fd >= 0) {
    os_Close(fd);
    fd = -1;
  }
  if (afterFileSize) afterFileSize(f);
  pl_Print("++++++++++++++++++++++++++++");
  pl_Print("file   " + pl_Escape(f));
  pl_Print("laenge: " + std::to_string(size));
  Line("SEND " + std::to_string(size));
  uint64_t written = 0;
  bool ok = C().theSocket >= 0;
  bool shortRead = false;
  char buf[65536];
  while (ok && written < size) {
    // Limits each piece to what is left of the announced size: 70000 bytes go as 65536 and 4464.
    // Anything added to the file after its size was taken is not sent.
    size_t want = size - written < sizeof buf ? size_t(size - written) : sizeof buf;
    ssize_t n = 0;
    if (!shortRead) {
      n = os_Read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
    }
    // With fewer bytes than announced, the server would take the following command lines for file
    // content. Once shortRead is set the file is not read again, and zeros fill the rest.
    if (n <= 0) {  // the file shrank or failed: the announced length still goes out
      shortRead = true;
      std::memset(buf, 0, want);
      n = ssize_t(want);
    }
    ok = mw_WriteAll(C().theSocket, std::string_view(buf, size_t(n)));
    if (ok) written += uint64_t(n);
  }
  if (fd >= 0) os_Close(fd);
  pl_Print("written bytes: " + std::to_string(written));
  if (shortRead) Msg::setErr("The file " + f + " could not be read whole; the rest was sent as zero bytes");
  if (!ok) Recover("writing to the server failed");
  return ok;
}

// Maps the contribution's id to its position in the list; a later row with the same id replaces
// the earlier position.
void Client::putHash(const ContributionRecord& h, int idx) {
  pl_Lists().map[pl_Int(h.at(C_CID))] = idx;
}

// Returns the position recorded by putHash, or -1 for an unknown id. Id 1 gives -1 even if a
// position was recorded for it.
int Client::getHash(const std::string& str) {
  int key = pl_Int(str);
  if (key == 1) return -1;
  auto& map = pl_Lists().map;
  auto it = map.find(key);
  return it == map.end() ? -1 : it->second;
}

}  // namespace vtr::parlando
