// os.h - the small operating-system facilities the rest of the system asks of this
// process's host (prefix os_): random bytes, a wake-up event for a poll loop, the file
// descriptor limit, and what this process knows of itself (its program file, its command
// line). Every caller above src/platform reaches the system for these through here.
#pragma once
#include <cstddef>
#include <string>

namespace vtr {

// Fills buf with n bytes from the system's cryptographic random source, retrying when a
// signal interrupts. False (errno set) when the source cannot be read.
bool os_RandomBytes(void* buf, size_t n);

// A wake-up event: a descriptor that polls readable once signalled, until drained.
// Non-blocking, closed on exec. -1 (errno set) when none can be made.
int os_WakeEventCreate();
// Signals the event; a signalled event stays signalled (signals never block or fail).
void os_WakeEventSignal(int fd);
// Clears every signal the event holds.
void os_WakeEventDrain(int fd);

// Raises this process's soft descriptor limit to its hard limit; answers the soft limit in
// force afterwards (LONG_MAX when unlimited, -1 when it cannot be read).
long os_RaiseFileLimit();
// The soft descriptor limit in force: LONG_MAX when unlimited or unreadable.
long os_FileLimit();
// How many descriptors this process holds open now, or -1 when that cannot be read.
long os_OpenDescriptors();

// This process's program file, as the system names it ("" when it cannot be read).
std::string os_SelfExePath();
// This process's command line as the system holds it: its arguments, each ended by '\0'
// (at most maxBytes of it; "" when it cannot be read).
std::string os_SelfCommandLine(size_t maxBytes);

}  // namespace vtr
