// private_net.cpp - a private network namespace for tests (see private_net.h).
#include "platform/testing/private_net.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace vtr {

// Gives the calling thread a network namespace of its own and writes sysctls by path. The socket
// is made after unshare because a socket stays in the namespace it was created in; an error after
// that point leaves the thread in the new namespace.
int plat_EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return errno;
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.Valid()) return errno;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.Get(), SIOCGIFFLAGS, &ifr) != 0) return errno;
  // The flags are read first and written back with IFF_UP added, so the others survive.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(s.Get(), SIOCSIFFLAGS, &ifr) != 0) return errno;
  return 0;
}

int plat_SetNetSysctl(const char* name, const char* value) {
  const std::string path = std::string("/proc/sys/net/") + name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  const size_t length = std::strlen(value);
  if (::write(fd.Get(), value, length) != static_cast<ssize_t>(length)) return errno ? errno : EIO;
  return 0;
}

}  // namespace vtr
