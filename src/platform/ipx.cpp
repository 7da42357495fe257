// ipx.cpp - the IPX/SPX emulation over a folder of Unix sockets (see ipx.h).
//
// Invariants: an entry of the side table exists for every descriptor made by ipx_socket or
// ipx_accept until ipx_close; an entry that is bound owns its lock descriptor and the two
// files "<name>" and "<name>.lock" and removes them when it goes. The lock is taken only
// on the lock file that the path still names (fstat and stat agree), so a binder that
// opened a lock file just before its owner removed it never believes it holds it.
#include "platform/ipx.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/os.h"
#include "platform/os_calls.h"
#include "util/log.h"
#include "util/mutex.h"

namespace vtr {
namespace {

constexpr size_t kNameLength = 8 + 1 + 12 + 1 + 4 + 2;  // "NNNNNNNN.HHHHHHHHHHHH.SSSS.d"
constexpr int kLockTries = 16;  // lock files replaced under us, in a row, before giving up

struct Entry {
  int protocol = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool bound = false;   // owns an address: path, lockFd
  bool hasPeer = false;
  bool broadcast = false;
  IpxSockaddr addr{};  // own address (bound, or that of the listener it was accepted on)
  IpxSockaddr peer{};
  std::string path;
  int lockFd = -1;
};

Mutex g_lock;
std::unordered_map<int, Entry> g_table VTR_GUARDED_BY(g_lock);  // by descriptor

bool IsAll(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 2*n hex digits (either case when anyCase) into out.
bool ParseHex(const char* text, size_t n, uint8_t* out, bool anyCase) {
  for (size_t i = 0; i < n; ++i) {
    const char a = text[2 * i], b = text[2 * i + 1];
    if (!anyCase && ((a >= 'a' && a <= 'f') || (b >= 'a' && b <= 'f'))) return false;
    const int hi = HexValue(a), lo = HexValue(b);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool ParseSetting(const char* text, size_t n, uint8_t* out) {
  return text && std::strlen(text) == 2 * n && ParseHex(text, n, out, true);
}

// The node of /etc/machine-id (its first 12 hex digits), else 00-00-00-00-00-01.
void DefaultNode(uint8_t node[6]) {
  static const auto kNode = [] {
    std::array<uint8_t, 6> n{0, 0, 0, 0, 0, 1};
    if (FILE* f = std::fopen("/etc/machine-id", "re")) {
      char text[13] = {};
      std::array<uint8_t, 6> read{};
      if (std::fread(text, 1, 12, f) == 12 && ParseHex(text, 6, read.data(), true) &&
          !IsAll(read.data(), 6, 0) && !IsAll(read.data(), 6, 0xFF))
        n = read;
      std::fclose(f);
    }
    return n;
  }();
  std::memcpy(node, kNode.data(), 6);
}

std::string Folder() {
  const char* dir = std::getenv("VTR_IPX_DIR");
  return dir && *dir ? dir : IPX_DEFAULT_DIR;
}

// Fills a Unix socket address with folder/name; false (ENAMETOOLONG) when it does not fit.
bool MakeUnixAddress(const std::string& path, sockaddr_un* sun) {
  std::memset(sun, 0, sizeof *sun);
  sun->sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof sun->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(sun->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The IPX address of a Unix socket address: it must name a file of this folder in the
// address form. Family 0 otherwise.
IpxSockaddr FromUnix(const sockaddr_un& sun, socklen_t len, const std::string& folder) {
  IpxSockaddr out{};
  const size_t head = offsetof(sockaddr_un, sun_path);
  if (len <= head || sun.sun_family != AF_UNIX) return out;
  size_t pathLen = std::min<size_t>(len - head, sizeof sun.sun_path);
  pathLen = strnlen(sun.sun_path, pathLen);
  if (pathLen != folder.size() + 1 + kNameLength) return out;
  if (std::memcmp(sun.sun_path, folder.data(), folder.size()) != 0 ||
      sun.sun_path[folder.size()] != '/')
    return out;
  IpxSockaddr parsed{};
  if (ipx_ParseFileName(sun.sun_path + folder.size() + 1, kNameLength, &parsed) == 0) return out;
  return parsed;
}

// The entry of fd, or null; an entry whose descriptor is no longer its socket is dropped.
Entry* Find(int fd) VTR_REQUIRES(g_lock) {
  auto it = g_table.find(fd);
  if (it == g_table.end()) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    Entry& e = it->second;
    if (e.bound) {
      ::unlink(e.path.c_str());
      ::unlink((e.path + ".lock").c_str());
      os_Close(e.lockFd);
    }
    g_table.erase(it);
    return nullptr;
  }
  return &it->second;
}

void Release(Entry* e) {
  if (!e->bound) return;
  ::unlink(e->path.c_str());
  ::unlink((e->path + ".lock").c_str());
  os_Close(e->lockFd);
  e->lockFd = -1;
  e->bound = false;
}

// The lock of one address: a descriptor holding flock on the file that the path names.
// -1 with EADDRINUSE when another holds it.
int TakeLock(const std::string& lockPath) {
  for (int tries = 0; tries < kLockTries; ++tries) {
    int fd = os_Open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES)  // another user's file in a sticky folder
      fd = os_Open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed between the two opens
      return -1;
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int saved = errno == EWOULDBLOCK ? EADDRINUSE : errno;
      os_Close(fd);
      errno = saved;
      return -1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    os_Close(fd);  // the file went (its owner closed) or was replaced: take the new one
  }
  errno = EADDRINUSE;
  return -1;
}

// Binds e's descriptor to the address under its lock. -1 with EADDRINUSE when taken.
int TakeAddress(int fd, Entry* e, const std::string& folder, const IpxSockaddr& address) {
  const std::string path = folder + "/" + ipx_FileName(address, e->protocol);
  sockaddr_un sun;
  if (!MakeUnixAddress(path, &sun)) return -1;
  // A file of the address that cannot be used for another reason than a live holder (a
  // planted link, a foreign file type) is named in the log: the caller knows only errno.
  auto refused = [&](const std::string& file, int err) {
    if (err != EADDRINUSE)
      LOGMSG(LOG_ERROR, "IPX address file %s cannot be used (%s)", file.c_str(),
             std::strerror(err));
    errno = err;
    return -1;
  };
  const int lockFd = TakeLock(path + ".lock");
  if (lockFd < 0) return refused(path + ".lock", errno);
  auto fail = [&](int err) {
    os_Close(lockFd);
    return refused(path, err);
  };
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(errno == EPERM || errno == EACCES ? EADDRINUSE : errno);  // not ours to clear
  if (os_Bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0) return fail(errno);
  ::chmod(path.c_str(), 0666);
  e->bound = true;
  e->addr = address;
  e->path = path;
  e->lockFd = lockFd;
  return 0;
}

uint16_t DynamicStart() {
  uint16_t r = 0;
  if (!os_RandomBytes(&r, sizeof r)) r = static_cast<uint16_t>(::getpid());
  return r;
}

// Binds e to the address (socket 0: a dynamic number; a stream socket whose number is
// taken falls back to one too). Locks held by the caller.
int BindEntry(int fd, Entry* e, const IpxSockaddr& wanted) {
  if (e->bound) {
    errno = EINVAL;
    return -1;
  }
  std::string folder, why;
  if (ipx_CheckFolder(&folder, &why) != 0) return -1;
  IpxSockaddr address{};
  address.family = IPX_AF;
  if (ipx_local_address(address.net, address.node) != 0) return -1;
  if ((!IsAll(wanted.net, 4, 0) && std::memcmp(wanted.net, address.net, 4) != 0) ||
      (!IsAll(wanted.node, 6, 0) && std::memcmp(wanted.node, address.node, 6) != 0)) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  if (wanted.socket != 0) {
    address.socket = wanted.socket;
    if (TakeAddress(fd, e, folder, address) == 0) return 0;
    if (errno != EADDRINUSE || e->protocol != IPX_PROTO_SPXII) return -1;
  }
  constexpr unsigned kCount = IPX_DYNAMIC_HIGH - IPX_DYNAMIC_LOW + 1;
  const unsigned start = DynamicStart() % kCount;
  for (unsigned i = 0; i < kCount; ++i) {
    address.socket = htons(static_cast<uint16_t>(IPX_DYNAMIC_LOW + (start + i) % kCount));
    if (TakeAddress(fd, e, folder, address) == 0) return 0;
    if (errno != EADDRINUSE) return -1;
  }
  errno = EADDRINUSE;
  return -1;
}

// The entry of fd that must be of the protocol; null with errno set otherwise.
Entry* FindOf(int fd, int protocol) VTR_REQUIRES(g_lock) {
  Entry* e = Find(fd);
  if (!e) {
    errno = ENOTSOCK;
    return nullptr;
  }
  if (protocol && e->protocol != protocol) {
    errno = EOPNOTSUPP;
    return nullptr;
  }
  return e;
}

// The entry of a socket of the protocol about to send to (or connect to) an IPX address,
// bound to a dynamic address first when it is not yet; null with errno set.
Entry* SenderOf(int fd, int protocol, const IpxSockaddr& to) VTR_REQUIRES(g_lock) {
  Entry* e = FindOf(fd, protocol);
  if (!e) return nullptr;
  if (to.family != IPX_AF) {
    errno = EAFNOSUPPORT;
    return nullptr;
  }
  if (!e->bound) {
    IpxSockaddr any{};
    any.family = IPX_AF;
    if (BindEntry(fd, e, any) != 0) return nullptr;
  }
  return e;
}

// The path of a destination: network 0 and node 0 are this machine's.
bool DestinationPath(const IpxSockaddr& to, int protocol, const std::string& folder,
                     sockaddr_un* sun) {
  IpxSockaddr target = to;
  uint8_t net[4], node[6];
  if (ipx_local_address(net, node) != 0) return false;
  if (IsAll(target.net, 4, 0)) std::memcpy(target.net, net, 4);
  if (IsAll(target.node, 6, 0)) std::memcpy(target.node, node, 6);
  return MakeUnixAddress(folder + "/" + ipx_FileName(target, protocol), sun);
}

// One datagram offered without waiting: sent, or lost (a full or vanished receiver).
// -1 only for an error of the datagram itself (too long).
ssize_t Offer(int fd, const void* data, size_t length, const sockaddr_un& sun) {
  ssize_t n;
  do {
    n = os_SendTo(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&sun), sizeof sun);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  if (errno == EMSGSIZE || errno == ENOBUFS) return -1;
  return static_cast<ssize_t>(length);  // lost on the way, as IPX loses it
}

ssize_t Broadcast(int fd, const void* data, size_t length, const IpxSockaddr& to,
                  const std::string& folder) {
  uint8_t net[4], node[6];
  if (ipx_local_address(net, node) != 0) return -1;
  const uint8_t* wantedNet = IsAll(to.net, 4, 0) ? net : to.net;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  while (dirent* d = ::readdir(dir)) {
    IpxSockaddr a{};
    if (ipx_ParseFileName(d->d_name, std::strlen(d->d_name), &a) != IPX_PROTO_IPX) continue;
    if (std::memcmp(a.net, wantedNet, 4) != 0 || a.socket != to.socket) continue;
    sockaddr_un sun;
    if (!MakeUnixAddress(folder + "/" + d->d_name, &sun)) continue;
    if (Offer(fd, data, length, sun) < 0) {
      const int saved = errno;
      ::closedir(dir);
      errno = saved;
      return -1;
    }
  }
  ::closedir(dir);
  return static_cast<ssize_t>(length);
}

int Register(int fd, int protocol, const Entry* from) VTR_REQUIRES(g_lock) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  Entry e;
  e.protocol = protocol;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  if (from) e.addr = from->addr;
  auto old = g_table.find(fd);
  if (old != g_table.end()) {  // a descriptor closed behind our back, now reused
    Release(&old->second);
    g_table.erase(old);
  }
  g_table.emplace(fd, std::move(e));
  return 0;
}

}  // namespace

std::string ipx_FileName(const IpxSockaddr& a, int protocol) {
  char name[kNameLength + 1];
  std::snprintf(name, sizeof name, "%02X%02X%02X%02X.%02X%02X%02X%02X%02X%02X.%04X.%c", a.net[0],
                a.net[1], a.net[2], a.net[3], a.node[0], a.node[1], a.node[2], a.node[3],
                a.node[4], a.node[5], static_cast<unsigned>(ntohs(a.socket)),
                protocol == IPX_PROTO_SPXII ? 's' : 'd');
  return name;
}

int ipx_ParseFileName(const char* name, size_t length, IpxSockaddr* address) {
  if (!name || length != kNameLength || name[8] != '.' || name[21] != '.' || name[26] != '.')
    return 0;
  IpxSockaddr a{};
  a.family = IPX_AF;
  uint8_t sock[2];
  if (!ParseHex(name, 4, a.net, false) || !ParseHex(name + 9, 6, a.node, false) ||
      !ParseHex(name + 22, 2, sock, false))
    return 0;
  std::memcpy(&a.socket, sock, 2);  // the name holds it most significant byte first
  int protocol = name[27] == 'd' ? IPX_PROTO_IPX : name[27] == 's' ? IPX_PROTO_SPXII : 0;
  if (protocol) *address = a;
  return protocol;
}

int ipx_CheckFolder(std::string* folder, std::string* why) {
  *folder = Folder();
  auto refuse = [&](int err, const char* text) {
    *why = text;
    LOGMSG(LOG_ERROR, "IPX folder %s refused: %s", folder->c_str(), text);
    errno = err;
    return -1;
  };
  if (folder->empty() || (*folder)[0] != '/')
    return refuse(ENETDOWN, "not an absolute path");
  if (folder->size() + 1 + kNameLength + 1 > sizeof(sockaddr_un::sun_path))
    return refuse(ENAMETOOLONG, "too long for a socket address");
  struct stat st;
  if (::lstat(folder->c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(ENETDOWN, "cannot be read");
    if (::mkdir(folder->c_str(), 0700) == 0) {
      ::chmod(folder->c_str(), 01777);  // shared by every user's emulated machines
    } else if (errno != EEXIST) {
      return refuse(ENETDOWN, "cannot be made");
    }
    if (::lstat(folder->c_str(), &st) != 0) return refuse(ENETDOWN, "cannot be read");
  }
  if (!S_ISDIR(st.st_mode)) return refuse(ENETDOWN, "not a directory");
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return refuse(ENETDOWN, "owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return refuse(ENETDOWN, "writable by others and not sticky");
  return 0;
}

int ipx_local_address(uint8_t net[4], uint8_t node[6]) {
  const char* n = std::getenv("VTR_IPX_NET");
  if (!ParseSetting(n && *n ? n : IPX_DEFAULT_NET, 4, net) || IsAll(net, 4, 0) ||
      IsAll(net, 4, 0xFF)) {
    errno = EINVAL;
    return -1;
  }
  const char* h = std::getenv("VTR_IPX_NODE");
  if (h && *h) {
    if (!ParseSetting(h, 6, node) || IsAll(node, 6, 0) || IsAll(node, 6, 0xFF)) {
      errno = EINVAL;
      return -1;
    }
  } else {
    DefaultNode(node);
  }
  return 0;
}

int ipx_socket(int protocol) {
  int type;
  if (protocol == IPX_PROTO_IPX)
    type = SOCK_DGRAM;
  else if (protocol == IPX_PROTO_SPXII)
    type = SOCK_STREAM;
  else {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  const int fd = os_Socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  MutexLock hold(g_lock);
  if (Register(fd, protocol, nullptr) != 0) {
    const int saved = errno;
    os_Close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int ipx_bind(int fd, const IpxSockaddr& address) {
  MutexLock hold(g_lock);
  Entry* e = FindOf(fd, 0);
  if (!e) return -1;
  if (address.family != IPX_AF) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return BindEntry(fd, e, address);
}

int ipx_listen(int fd, int backlog) {
  {
    MutexLock hold(g_lock);
    Entry* e = FindOf(fd, IPX_PROTO_SPXII);
    if (!e) return -1;
    if (!e->bound) {
      IpxSockaddr any{};
      any.family = IPX_AF;
      if (BindEntry(fd, e, any) != 0) return -1;
    }
  }
  return os_Listen(fd, backlog);
}

int ipx_accept(int fd, IpxSockaddr* peer) {
  if (peer) *peer = IpxSockaddr{};
  Entry listener;
  {
    MutexLock hold(g_lock);
    Entry* e = FindOf(fd, IPX_PROTO_SPXII);
    if (!e) return -1;
    listener = *e;
  }
  sockaddr_un sun{};
  socklen_t len = sizeof sun;
  const int conn = os_Accept4(fd, reinterpret_cast<sockaddr*>(&sun), &len, SOCK_CLOEXEC);
  if (conn < 0) return -1;
  const std::string folder = Folder();
  const IpxSockaddr from = FromUnix(sun, len, folder);
  MutexLock hold(g_lock);
  listener.bound = false;
  if (Register(conn, IPX_PROTO_SPXII, &listener) != 0) {
    const int saved = errno;
    os_Close(conn);
    errno = saved;
    return -1;
  }
  Entry& e = g_table[conn];
  e.hasPeer = from.family == IPX_AF;
  e.peer = from;
  if (peer) *peer = from;
  return conn;
}

int ipx_connect(int fd, const IpxSockaddr& address, int timeoutMs) {
  std::string folder, why;
  sockaddr_un sun;
  {
    MutexLock hold(g_lock);
    if (!SenderOf(fd, IPX_PROTO_SPXII, address)) return -1;
    if (ipx_CheckFolder(&folder, &why) != 0) return -1;
    if (!DestinationPath(address, IPX_PROTO_SPXII, folder, &sun)) return -1;
  }
  timeval saved{};
  socklen_t savedLen = sizeof saved;
  const bool bounded = timeoutMs >= 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved, &savedLen) == 0;
  if (bounded) {
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (timeoutMs == 0) limit.tv_usec = 1;  // 0 would mean no limit
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int rc;
  do {
    rc = os_Connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
  } while (rc != 0 && errno == EINTR);
  int err = rc == 0 ? 0 : errno;
  if (bounded) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved, sizeof saved);
  if (rc == 0) {
    MutexLock hold(g_lock);
    if (Entry* e = Find(fd)) {
      e->hasPeer = true;
      e->peer = address;
      uint8_t net[4], node[6];
      if (ipx_local_address(net, node) == 0) {
        if (IsAll(e->peer.net, 4, 0)) std::memcpy(e->peer.net, net, 4);
        if (IsAll(e->peer.node, 6, 0)) std::memcpy(e->peer.node, node, 6);
      }
    }
    return 0;
  }
  if (err == ENOENT || err == ENOTDIR) err = ECONNREFUSED;
  if (err == EAGAIN && bounded) err = ETIMEDOUT;
  errno = err;
  return -1;
}

int ipx_getsockname(int fd, IpxSockaddr* address) {
  MutexLock hold(g_lock);
  Entry* e = FindOf(fd, 0);
  if (!e) return -1;
  *address = e->addr;
  address->family = IPX_AF;
  if (IsAll(address->net, 4, 0) && ipx_local_address(address->net, address->node) != 0)
    return -1;
  return 0;
}

int ipx_getpeername(int fd, IpxSockaddr* address) {
  MutexLock hold(g_lock);
  Entry* e = FindOf(fd, 0);
  if (!e) return -1;
  if (!e->hasPeer) {
    errno = ENOTCONN;
    return -1;
  }
  *address = e->peer;
  return 0;
}

ssize_t ipx_sendto(int fd, const void* data, size_t length, const IpxSockaddr& to) {
  std::string folder, why;
  bool broadcast;
  {
    MutexLock hold(g_lock);
    Entry* e = SenderOf(fd, IPX_PROTO_IPX, to);
    if (!e) return -1;
    broadcast = e->broadcast;
  }
  if (ipx_CheckFolder(&folder, &why) != 0) return -1;
  if (IsAll(to.node, 6, 0xFF)) {
    if (!broadcast) {
      errno = EACCES;
      return -1;
    }
    return Broadcast(fd, data, length, to, folder);
  }
  sockaddr_un sun;
  if (!DestinationPath(to, IPX_PROTO_IPX, folder, &sun)) return -1;
  return Offer(fd, data, length, sun);
}

ssize_t ipx_recvfrom(int fd, void* buffer, size_t length, int flags, IpxSockaddr* from) {
  if (from) *from = IpxSockaddr{};
  {
    MutexLock hold(g_lock);
    if (!FindOf(fd, IPX_PROTO_IPX)) return -1;
  }
  const std::string folder = Folder();
  for (;;) {
    sockaddr_un sun{};
    socklen_t len = sizeof sun;
    const ssize_t n = os_RecvFrom(fd, buffer, length, (flags & MSG_DONTWAIT) | MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&sun), &len);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) > length) continue;  // longer than the buffer: dropped whole
    if (from) *from = FromUnix(sun, len, folder);
    return n;
  }
}

int ipx_set_broadcast(int fd, bool on) {
  MutexLock hold(g_lock);
  Entry* e = FindOf(fd, IPX_PROTO_IPX);
  if (!e) return -1;
  e->broadcast = on;
  return 0;
}

int ipx_close(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  {
    MutexLock hold(g_lock);
    if (Entry* e = Find(fd)) {
      Release(e);
      g_table.erase(fd);
    }
  }
  return os_Close(fd);
}

int ipx_protocol(int fd) {
  MutexLock hold(g_lock);
  const Entry* e = Find(fd);
  return e ? e->protocol : 0;
}

}  // namespace vtr
