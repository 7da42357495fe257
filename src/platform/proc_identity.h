// proc_identity.h - telling one process from a later one with the same pid (prefix proc_).
//
// A pid written into a file names a process only while that process lives; once it has
// ended the number may be handed to any other process. A process is known by its pid and its
// start time (clock ticks after boot, from /proc/<pid>/stat), which no later process with
// that pid can share. proc_OpenSame answers a pidfd only while the pid still names the
// process that started at that time, so a signal sent through it (proc_Signal) reaches that
// process or none.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace vtr {

// The start time of a living process; 0 when there is none with that pid or it has ended
// and waits to be reaped (a zombie runs nothing and takes no signal).
uint64_t proc_StartTime(pid_t pid);

// True when pid names a living process that runs or waits as usual (not stopped by a signal
// or a tracer, not ended): a process that can still answer, however late.
bool proc_IsRunnable(pid_t pid);

// The program file a living process runs (/proc/<pid>/exe), "" when it cannot be read.
std::string proc_Executable(pid_t pid);

// A pidfd of pid when it still names the process that started at startTime; an invalid
// descriptor otherwise (the process ended, the pid was reused, or startTime is 0).
UniqueFd proc_OpenSame(pid_t pid, uint64_t startTime);

}  // namespace vtr
