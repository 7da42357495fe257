// secret.h - a text kept for later that a core file leaves out (prefix ut_).
//
// A password that a process must hold after its login (to make a further login to the same
// database, or to compare the next connect with the one it joins) lives in a block of its
// own: whole pages of their own mapping, marked MADV_DONTDUMP so that a core file leaves them
// out, locked in memory where the system allows it (never written to swap), and zeroed when
// the text is dropped. Every other copy is wiped as soon as the login is done with it.
#pragma once
#include <cstddef>

namespace vtr {

// A copy of text (length bytes, then a zero byte) in a block of its own; null when no mapping
// can be had. Dropped with ut_SecretDrop.
char* ut_SecretKeep(const char* text, size_t length);
// Zeroes the block and gives it back; null: nothing.
void ut_SecretDrop(char* kept);

// Zeroes the stack the calling thread's finished calls used below the caller's frame (the
// next 128 KiB): where a login's own calls left copies of a password in their frames.
void ut_ScrubStack();

}  // namespace vtr
