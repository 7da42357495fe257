// xdr_rec.h - the record stream: XDR records in marked fragments over a connection
// (prefix xdrrec_).
//
// Standard ONC RPC record marking: each fragment starts with a 4-byte big-endian mark, bit 31
// "last fragment of the record", bits 0-30 the byte count. Addition of this system: with
// scrambling on (setting DataEncryption), every fragment written carries bit 30, a 4-byte
// start value in clear after the mark (counted in bits 0-29), and data bytes XORed with the
// generator of xdr_scramble.h. A reader unscrambles every fragment that carries bit 30,
// whatever its own setting. With scrambling off the wire is the plain standard form.
//
// Invariants:
// - Between records the output side always holds a begun fragment (mark space, and with
//   scrambling a start value).
// - A scrambled mark whose count is below 4 fails the read, and every later read and skip:
//   the input is out of step, the connection is dead.
// - A failed read or write (the routine answers -1, or 0 for a read) fails the operation;
//   the stream stays failed for the rest of the record.
// - Sizes: below 100 -> 4000; otherwise rounded up to a multiple of 4, computed in 64-bit and
//   capped at XDRREC_MAXSIZE (with a WARNING).
// - Get position answers UINT32_MAX and set position fails (not supported on a connection).
//
// The caller sets xdrs->x_op before each use (XDR_ENCODE to write a record, XDR_DECODE to
// read one). One thread at a time per stream.
#pragma once
#include <cstdint>

#include "rpc/xdr.h"

namespace vtr {

constexpr uint32_t XDRREC_DEFAULTSIZE = 4000;
constexpr uint32_t XDRREC_MAXSIZE = 16u * 1024u * 1024u;
constexpr uint32_t XDRREC_LASTFRAG = 0x80000000u;
constexpr uint32_t XDRREC_SCRAMBLED = 0x40000000u;

// Transfer routines: bytes moved, or -1 on error / time-out / closed connection. A read that
// answers 0 counts as a closed connection. A write must move all `size` bytes; a short
// write fails the operation.
using xdrrec_readfn = int32_t (*)(void* handle, char* buffer, int32_t size);
using xdrrec_writefn = int32_t (*)(void* handle, const char* buffer, int32_t size);

// Sets up the stream; scrambles its output when g_netRuntime.dataEncryption is non-zero
// (read here, once per stream). Answers 0 when the buffers cannot be allocated (the stream
// is then unusable; xdr_destroy on it is harmless).
bool_t xdrrec_create(XDR* xdrs, int64_t sendSize, int64_t receiveSize, void* handle,
                     xdrrec_readfn readit, xdrrec_writefn writeit);
// The same with an explicit scrambling choice for the output side.
bool_t xdrrec_CreateEx(XDR* xdrs, int64_t sendSize, int64_t receiveSize, void* handle,
                       xdrrec_readfn readit, xdrrec_writefn writeit, bool scramble);

// Zeroes the input buffer but for the bytes not yet read (a served call that carried a
// secret). The stream reads on as before.
void xdrrec_WipeInput(XDR* x);

// Bytes a stream over a socket moves per transfer (xdrrec_SetTransferSize).
constexpr uint32_t XDRREC_TRANSFERSIZE = 128u * 1024u;

// Lets a new stream (nothing written or read yet) move up to `bytes` per transfer: output
// fragments keep the send size as their bound but go to the write routine together, as many
// as fit in `bytes` (at least one), and reads ask for up to `bytes` (at least the receive
// size). Records and the send-size bound of fragments are the same; the number of
// transfers (system calls, segments, wake-ups of the peer) drops. 0 when
// the stream is in use or the buffers cannot be allocated (it then keeps its own).
bool_t xdrrec_SetTransferSize(XDR* xdrs, uint32_t bytes);

// Ends the current output record. With sendNow, or when a fragment of this record was
// already flushed, or when the buffer has no room for another mark: flush it as the last
// fragment. Otherwise the record is closed in place (batched) and sent with a later one.
bool_t xdrrec_endofrecord(XDR* xdrs, bool_t sendNow);

// Writes the records ended in place (batched) so far, when no record is being written;
// nothing to write answers 1. 0 when the write fails.
bool_t xdrrec_Flush(XDR* xdrs);

// Discards the rest of the current input record (reading as needed); the next read starts
// a new record.
bool_t xdrrec_skiprecord(XDR* xdrs);

// Finishes the current input record (skipping what is left of it, reading as needed) and
// answers 0 when another record has already (partly) arrived - the server then serves it in
// the same pass - else 1 (also when the skip fails: nothing more can be read).
bool_t xdrrec_eof(XDR* xdrs);

// The size actually used for a requested send or receive size.
uint32_t xdrrec_RoundSize(int64_t requested);

// Test hook: the clock (seconds) that start values are drawn from; null restores time().
using xdrrec_clockfn = uint32_t (*)();
void xdrrec_SetClock(xdrrec_clockfn clock);

}  // namespace vtr
