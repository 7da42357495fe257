// handshake_channel.cpp - the agent hand-shake over an abstract SEQPACKET socket.
//
// Sockets are non-blocking and every wait is a poll() against one Deadline, so no step
// waits longer than its caller's time-out. Message bounds are checked with MSG_TRUNC, which
// makes recv() answer the full length of a SEQPACKET message even when the buffer is smaller:
// an oversized message is reported, not cut.
#include "platform/handshake_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/deadline.h"
#include "platform/os_calls.h"

namespace vtr {
namespace {

// The zeroed first byte of sun_path marks the name as abstract. The length returned ends exactly
// after the name, because in the abstract namespace trailing zero bytes would count as part of it,
// and both ends must use the same bytes. For pid 42 the name "vtragent42" has 10 bytes, so the
// length is offsetof(sun_path) + 1 + 10.
socklen_t MakeAddress(uint32_t pid, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string name = pipe_Name(pid);  // at most 18 bytes, well inside sun_path
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The kernel supplies these credentials, so the peer cannot state them itself. On failure *peer
// keeps what it held, which in Accept means the defaults reach onRefused.
int ReadPeer(int fd, PipePeer* peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno;
  if (len != sizeof cred) return EPROTO;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  return 0;
}

// Waits for `events` on fd until the deadline: 0, ETIMEDOUT, ECONNRESET or errno.
int WaitFor(int fd, short events, const Deadline& deadline) {
  // Each turn asks the deadline anew for the time left, so signals and early wake-ups do not
  // restart the wait.
  for (;;) {
    pollfd p{fd, events, 0};
    int n = os_Poll(&p, 1, deadline.PollMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A poll that timed out is not taken as the end by itself: PollMs caps its answer at INT_MAX,
    // so a longer wait needs several polls.
    if (n == 0) {
      if (deadline.Expired()) return ETIMEDOUT;
      continue;
    }
    // Tested before the hang-up flags: a peer may send its message and close at once, which sets
    // POLLIN and POLLHUP together, and that message must still be read.
    if (p.revents & events) return 0;
    if (p.revents & POLLNVAL) return EBADF;
    return ECONNRESET;  // POLLHUP or POLLERR without the wanted event
  }
}

// Reads the flags first so that the other status flags survive the change.
int SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

std::string pipe_Name(uint32_t pid) {
  return "vtragent" + std::to_string(pid);
}

// The two tests are independent, and root is exempt only from the second. Under the rule {pid 100,
// uid 1000}, peer {100, uid 0} passes while {101, uid 0} fails on its pid. A default rule lets
// every peer pass.
bool pipe_PeerAllowed(const PipePeer& peer, const PipePeerRule& rule) {
  if (rule.pid != 0 && peer.pid != rule.pid) return false;
  if (rule.uid != kPipeAnyUid && peer.uid != 0 && peer.uid != rule.uid) return false;
  return true;
}

bool pipe_AppendNumber(std::string* reply, uint32_t number) {
  // The comma is part of the measured item. With 117 bytes in the reply, adding 7 makes 117 + 2 +
  // 1 = 120 and still fits; with 118 it would be 121 and is refused.
  std::string item = reply->empty() ? std::to_string(number) : "," + std::to_string(number);
  // 64-bit sum; the NUL that is sent with the reply counts.
  if (static_cast<uint64_t>(reply->size()) + item.size() + 1 > kPipeReplyMax) return false;
  reply->append(item);
  return true;
}

int PipeConn::Receive(size_t maxBytes, int64_t timeoutMs, std::string* text) {
  text->clear();
  if (!fd_.Valid()) return EBADF;
  Deadline deadline(timeoutMs);
  // At least one byte is allocated, so the buffer pointer is valid even for a bound of 0.
  std::vector<char> buf(maxBytes > 0 ? maxBytes : 1);
  for (;;) {
    if (int rc = WaitFor(fd_.Get(), POLLIN, deadline)) return rc;
    ssize_t n = os_Recv(fd_.Get(), buf.data(), maxBytes, MSG_TRUNC);
    if (n < 0) {
      // Readiness can be gone by the time of the read, since the socket does not block; the loop
      // then waits again under the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    if (n == 0) return ECONNRESET;  // orderly close: every message holds at least its NUL
    // This must come before the search for the NUL: with MSG_TRUNC n may exceed the buffer, and
    // memchr would run past its end.
    if (static_cast<uint64_t>(n) > maxBytes) return EMSGSIZE;
    const char* end = static_cast<const char*>(std::memchr(buf.data(), '\0', n));
    text->assign(buf.data(), end ? static_cast<size_t>(end - buf.data()) : static_cast<size_t>(n));
    return 0;
  }
}

int PipeConn::Send(std::string_view text, size_t maxBytes, int64_t timeoutMs) {
  if (!fd_.Valid()) return EBADF;
  // Checked before anything is sent. For a bound of 60, a text of 59 bytes passes and one of 60
  // does not, as its NUL would be byte 61.
  if (static_cast<uint64_t>(text.size()) + 1 > maxBytes) return EMSGSIZE;
  std::string message(text);
  message.push_back('\0');
  Deadline deadline(timeoutMs);
  for (;;) {
    if (int rc = WaitFor(fd_.Get(), POLLOUT, deadline)) return rc;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process; EPIPE is then reported as ECONNRESET, the same code the receiving side gives
    // for a closed peer.
    ssize_t n = os_Send(fd_.Get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == EPIPE ? ECONNRESET : errno;
    }
    return static_cast<size_t>(n) == message.size() ? 0 : EMSGSIZE;
  }
}

int PipeListener::Open(uint32_t pid) {
  UniqueFd fd(os_Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return errno;
  sockaddr_un addr;
  socklen_t len = MakeAddress(pid, &addr);
  if (os_Bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return errno;
  if (os_Listen(fd.Get(), 1) != 0) return errno;
  // The member is replaced only once the new socket listens, so a failed Open leaves the earlier
  // state alone. It also means that an open listener still holds its name: opening the same pid
  // again without Close gives EADDRINUSE.
  fd_ = std::move(fd);
  refused_ = 0;
  return 0;
}

int PipeListener::Accept(const PipePeerRule& rule, int64_t timeoutMs, PipeConn* conn,
                         PipePeer* peer, const std::function<void(const PipePeer&)>& onRefused) {
  if (!fd_.Valid()) return EBADF;
  // One deadline covers the whole loop, so a run of refused callers cannot lengthen the wait.
  Deadline deadline(timeoutMs);
  for (;;) {
    if (int rc = WaitFor(fd_.Get(), POLLIN, deadline)) return rc;
    UniqueFd client(os_Accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.Valid()) {
      // ECONNABORTED means that this caller gave up before it was accepted; the listener itself is
      // still good.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return errno;
    }
    PipePeer who;
    // A peer whose credentials cannot be read is treated as refused.
    if (ReadPeer(client.Get(), &who) != 0 || !pipe_PeerAllowed(who, rule)) {
      ++refused_;
      if (onRefused) onRefused(who);
      continue;  // `client` closes here; the wait goes on
    }
    if (peer) *peer = who;
    *conn = PipeConn(std::move(client));
    return 0;
  }
}

// Each of the three steps gets its own stepMs, so the waits may add up to three times that, and
// the time makeReply takes is not bounded here. Any failing step ends the exchange and closes both
// sockets on return.
int pipe_Serve(uint32_t pid, const PipePeerRule& rule, int64_t stepMs,
               const std::function<std::string(const std::string& request)>& makeReply,
               PipePeer* peer) {
  PipeListener listener;
  if (int rc = listener.Open(pid)) return rc;
  PipeConn conn;
  if (int rc = listener.Accept(rule, stepMs, &conn, peer)) return rc;
  std::string request;
  if (int rc = conn.Receive(kPipeRequestMax, stepMs, &request)) return rc;
  return conn.Send(makeReply(request), kPipeReplyMax, stepMs);
}

int pipe_Call(uint32_t pid, std::string_view request, const PipePeerRule& rule, int64_t timeoutMs,
              std::string* answer, PipePeer* peer) {
  answer->clear();
  if (static_cast<uint64_t>(request.size()) + 1 > kPipeRequestMax) return EMSGSIZE;
  Deadline deadline(timeoutMs);
  // Left blocking, unlike the listener's socket, so that connect can wait for room in the backlog.
  UniqueFd fd(os_Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return errno;
  // A connect to a full backlog blocks; SO_SNDTIMEO bounds it (0 would mean no limit).
  if (!deadline.Infinite()) {
    int ms = deadline.PollMs() > 0 ? deadline.PollMs() : 1;
    // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  }
  sockaddr_un addr;
  socklen_t len = MakeAddress(pid, &addr);
  while (os_Connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (errno == EINTR && !deadline.Expired()) continue;
    if (errno == ECONNREFUSED || errno == ENOENT) return kPipeNotThere;
    // On a Unix socket, EAGAIN is how connect reports that the send time-out ran out. EINTR
    // arrives here only when the deadline has passed too.
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EINTR) return ETIMEDOUT;
    return errno;
  }
  PipePeer who;
  if (int rc = ReadPeer(fd.Get(), &who)) return rc;
  // Filled before the rule is applied, so a caller that gets EACCES can still see who held the
  // name.
  if (peer) *peer = who;
  if (!pipe_PeerAllowed(who, rule)) return EACCES;
  // Send and Receive do their waiting in poll and expect the calls themselves not to block.
  if (int rc = SetNonBlocking(fd.Get())) return rc;
  PipeConn conn(std::move(fd));
  // The steps share what is left of the one time-out. An exhausted deadline passes 0, which still
  // allows a single poll without waiting.
  if (int rc = conn.Send(request, kPipeRequestMax, deadline.Infinite() ? -1 : deadline.PollMs()))
    return rc;
  return conn.Receive(kPipeAnswerMax, deadline.Infinite() ? -1 : deadline.PollMs(), answer);
}

void pipe_NotifyListening() {
  const char* named = std::getenv(kPipeStartEnv);
  if (named == nullptr) return;
  static_assert(kPipeStartFd == 3, "the environment names descriptor 3");
  // The name is compared before the variable is removed, because unsetenv may invalidate the
  // pointer getenv gave. Only the exact text "3" counts.
  const bool ours = std::strcmp(named, "3") == 0;
  ::unsetenv(kPipeStartEnv);
  if (!ours) return;
  // Only the write end of a pipe: an agent started by hand with another descriptor 3 (or
  // none) is left alone.
  struct stat st;
  if (::fstat(kPipeStartFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int flags = ::fcntl(kPipeStartFd, F_GETFL);
  // The access mode is a field of two bits and not a flag, so it is masked out and compared as a
  // whole.
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return;
  const char byte = 1;
  while (os_Write(kPipeStartFd, &byte, 1) < 0 && errno == EINTR) {
  }
  // Closing gives the waiting side its end of file after the byte, provided no other copy of the
  // write end is open.
  os_Close(kPipeStartFd);
}

int pipe_StartNotice(UniqueFd* readEnd, UniqueFd* writeEnd) {
  int fds[2];
  // O_NONBLOCK belongs to the open pipe and stays with a duplicate of the descriptor, whereas
  // close-on-exec belongs to the single descriptor and dup2 does not copy it.
  if (os_Pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  readEnd->Reset(fds[0]);
  writeEnd->Reset(fds[1]);
  return 0;
}

// The caller must have closed its own copy of the write end after the spawn; while that is open,
// an agent that exits without the notice shows up as a time-out and not as -1.
int pipe_AwaitNotice(int readFd, int64_t waitMs) {
  Deadline deadline(waitMs);
  for (;;) {
    pollfd p{readFd, POLLIN, 0};
    int n = os_Poll(&p, 1, deadline.PollMs());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    char byte = 0;
    // Data comes before end of file, so an agent that wrote the byte and then closed gives 1 on
    // the first call and -1 on the next.
    ssize_t got = os_Read(readFd, &byte, 1);
    if (got == 1) return 1;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (deadline.Expired()) return 0;
      continue;
    }
    return -1;  // end of file: the write end closed without the notice
  }
}

}  // namespace vtr
