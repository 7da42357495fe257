// handshake_channel.h - the agent hand-shake channel (prefix pipe_, classes PipeListener,
// PipeConn).
//
// Contract:
// - The channel of an agent is a Unix SOCK_SEQPACKET socket in the abstract namespace,
//   named "\0vtragent<pid>" with the agent's process id in decimal. One message each way:
//   the broker's request (at most kPipeRequestMax bytes with its NUL) and the agent's reply
//   (at most kPipeReplyMax bytes with its NUL). The broker reads up to kPipeAnswerMax bytes.
// - Both ends read the peer's credentials (SO_PEERCRED) and accept it only under a
//   PipePeerRule: the peer must be the expected process (when a pid is given) and run as
//   root or as the expected uid (when one is given). The agent drops a refused peer and
//   keeps waiting for the rest of its time-out; the broker refuses an answer from a process
//   other than the one it spawned (a squatter bound to the name first).
// - A message longer than its bound is an error (EMSGSIZE), never cut silently. A received
//   message is text up to its first NUL, or up to the bytes received when it has none.
// - Every call is bounded by the caller's time-out in milliseconds (a named constant below,
//   scaled by the caller with ut_TimeoutMs). Errors are errno values, 0 is success:
//   ETIMEDOUT the time ran out, EACCES the peer was refused, EMSGSIZE a message too long,
//   ECONNRESET the peer closed before its message, kPipeNotThere (2) nobody listens yet.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace vtr {

constexpr size_t kPipeRequestMax = 60;   // broker -> agent, NUL included
constexpr size_t kPipeReplyMax = 120;    // agent -> broker, NUL included
constexpr size_t kPipeAnswerMax = 1024;  // what the broker reads at most
constexpr int64_t kPipeStepMs = 10000;   // agent: accept, receive, send, each
constexpr int64_t kPipeCallMs = 20000;   // broker: the whole call
constexpr int kPipeNotThere = 2;         // no listener on the name (yet): the broker retries

constexpr uid_t kPipeAnyUid = static_cast<uid_t>(-1);

// What else the broker hands an agent it starts: the environment entry that names the data
// source the client asked for (a plain name of at most kAgentPathMax bytes, else none), and
// the bound of the program path and of the command line, each.
constexpr const char* kAgentDataSourceEnv = "VTRDATASOURCE";
constexpr size_t kAgentPathMax = 1023;

struct PipePeer {
  pid_t pid = 0;
  uid_t uid = kPipeAnyUid;
  gid_t gid = static_cast<gid_t>(-1);
};

struct PipePeerRule {
  pid_t pid = 0;            // the peer must be this process; 0: any process
  uid_t uid = kPipeAnyUid;  // and run as root or as this uid; kPipeAnyUid: any uid
};

// The channel name without its leading NUL: "vtragent<pid>".
std::string pipe_Name(uint32_t pid);

// True when `peer` passes `rule`.
bool pipe_PeerAllowed(const PipePeer& peer, const PipePeerRule& rule);

// Appends "%u" of `number` to a reply, preceded by "," unless the reply is empty, only when
// the result and its NUL still fit in kPipeReplyMax bytes; false (reply unchanged) otherwise.
bool pipe_AppendNumber(std::string* reply, uint32_t number);

// One accepted connection: receive the request, send the reply.
class PipeConn {
 public:
  PipeConn() = default;
  explicit PipeConn(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Valid() const { return fd_.Valid(); }
  void Close() { fd_.Reset(); }

  // Receives one message of at most `maxBytes` (NUL included) within `timeoutMs`.
  int Receive(size_t maxBytes, int64_t timeoutMs, std::string* text);
  // Sends `text` and its NUL as one message when they fit in `maxBytes`.
  int Send(std::string_view text, size_t maxBytes, int64_t timeoutMs);

 private:
  UniqueFd fd_;
};

// The agent's end: bound to the name of `pid`, backlog 1.
class PipeListener {
 public:
  // 0, or errno (EADDRINUSE when another process holds the name).
  int Open(uint32_t pid);
  bool Valid() const { return fd_.Valid(); }
  void Close() { fd_.Reset(); }

  // Waits at most `timeoutMs` for a peer that passes `rule`. Refused peers are closed at
  // once, counted and passed to `onRefused` (when given), and the wait goes on.
  int Accept(const PipePeerRule& rule, int64_t timeoutMs, PipeConn* conn, PipePeer* peer,
             const std::function<void(const PipePeer&)>& onRefused = nullptr);
  int RefusedCount() const { return refused_; }

 private:
  UniqueFd fd_;
  int refused_ = 0;
};

// The agent side in one call: accept within stepMs, receive the request within stepMs,
// call `makeReply` (request -> reply), send the reply within stepMs, close.
int pipe_Serve(uint32_t pid, const PipePeerRule& rule, int64_t stepMs,
               const std::function<std::string(const std::string& request)>& makeReply,
               PipePeer* peer = nullptr);

// The start-up notice. The broker hands a starting agent the write end of a pipe as
// descriptor kPipeStartFd and names it in the agent's environment (kPipeStartEnv="3"). The
// agent writes one byte there as soon as its channel listens, and the broker, which waits
// on the read end between its calls, calls at once instead of after its next pause. A
// program that never writes (any other program a section may name) only costs the broker
// its pauses, as without the notice.
constexpr int kPipeStartFd = 3;
constexpr const char* kPipeStartEnv = "VTRSTARTFD";

// Agent side: when the environment names the notice descriptor and that is the write end of
// a pipe, writes the byte and closes it. The name leaves the environment either way, so no
// program the agent starts later finds it.
void pipe_NotifyListening();

// Broker side: a pipe for one start; both ends close-on-exec (the spawn hands the write end
// on). 0 or errno.
int pipe_StartNotice(UniqueFd* readEnd, UniqueFd* writeEnd);
// Waits at most `waitMs` on the read end: 1 when the notice came, 0 when the time ran out,
// -1 when the write end closed without it or the wait failed (the caller stops waiting on it).
int pipe_AwaitNotice(int readFd, int64_t waitMs);

// The broker's end: connects to the channel of `pid`, checks the peer against `rule`, sends
// `request` and its NUL, receives the answer; all within `timeoutMs`. ECONNREFUSED and
// ENOENT (no listener yet) answer kPipeNotThere.
int pipe_Call(uint32_t pid, std::string_view request, const PipePeerRule& rule, int64_t timeoutMs,
              std::string* answer, PipePeer* peer = nullptr);

}  // namespace vtr
