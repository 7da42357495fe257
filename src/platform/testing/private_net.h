// private_net.h - a private network namespace for tests of network code (prefix plat_).
//
// plat_EnterPrivateNetwork moves the calling thread (and every process it starts later)
// into a new network namespace with only the loopback interface, brought up: its own
// 127.0.0.0/8, its own sysctls under /proc/sys/net. It needs root (CAP_SYS_ADMIN); the
// answer is 0 or the errno (EPERM where namespaces are not allowed). Call it on a thread
// that starts the other processes, before they start.
// plat_SetNetSysctl writes one value under /proc/sys/net (name "ipv4/ping_group_range") of
// the caller's namespace: 0 or the errno.
#pragma once

namespace vtr {

int plat_EnterPrivateNetwork();
int plat_SetNetSysctl(const char* name, const char* value);

}  // namespace vtr
