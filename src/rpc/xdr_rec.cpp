// xdr_rec.cpp - the record stream over a connection (prefix xdrrec_).
//
// One allocated area holds the output buffer followed by the input buffer. The output buffer
// is the send size, or (with a transfer size) room for several fragments of at most the send
// size each, handed to the write routine together; the input buffer is the receive size or
// the transfer size, whichever is larger. Output: the current fragment begins at outFrag
// with 4 bytes of mark space (and, when scrambling, the 4-byte start value) and ends at
// outEnd, at most the send size further; data is copied in plain and scrambled in place when
// the fragment is closed. Input: bytes are fetched into the input buffer by the
// read routine; marks and start values are taken raw, data of a scrambled fragment is
// unscrambled as it is copied out. "Between records" (at creation and after a skip) the next
// read fetches a new mark; reading past the last fragment of a record fails.
#include "rpc/xdr_rec.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "rpc/xdr_scramble.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {

namespace {

xdrrec_clockfn g_clock = nullptr;

uint32_t nowSeconds() {
  return g_clock ? g_clock() : static_cast<uint32_t>(std::time(nullptr));
}

struct RecStream {
  void* handle;
  xdrrec_readfn readit;
  xdrrec_writefn writeit;
  char* area;
  uint32_t sendSize, recvSize;
  uint32_t outSize, inSize;  // bytes of the output and input buffers
  bool scramble;             // output side
  // output
  char* outBase;
  char* outFrag;  // where the current fragment's mark goes
  char* outPos;
  char* outEnd;    // end of the current fragment
  char* outLimit;  // end of the output buffer
  bool fragSent;  // a fragment of the current record was already flushed
  // input
  char* inBase;
  char* inPos;
  char* inEnd;        // end of valid input
  uint32_t fragLeft;  // data bytes left in the current fragment
  bool lastFrag;      // the current fragment is the last of its record
  bool between;       // between records: the next read fetches a new mark
  bool inScrambled;
  bool inBroken;  // a malformed mark was read: the input is out of step for good
  uint32_t inState;
};

RecStream* rs(XDR* x) {
  return static_cast<RecStream*>(x->x_private);
}

uint32_t headerSize(const RecStream* r) {
  return r->scramble ? 8 : 4;
}

// Begins a fragment at outPos: mark space and, when scrambling, a fresh start value.
void beginFragment(RecStream* r) {
  r->outFrag = r->outPos;
  r->outEnd = std::min(r->outFrag + r->sendSize, r->outLimit);
  r->outPos += 4;
  if (r->scramble) {
    xdr_PutWord(r->outPos, xdrscr_StartValue(nowSeconds()));
    r->outPos += 4;
  }
}

// Writes the mark of the current fragment (and scrambles its data) in place.
void closeFragment(RecStream* r, bool last) {
  char* data = r->outFrag + 4;
  uint32_t len = static_cast<uint32_t>(r->outPos - data);
  uint32_t mark = len;
  if (r->scramble) {
    uint32_t state = xdr_GetWord(data);
    xdrscr_Apply(&state, reinterpret_cast<unsigned char*>(data + 4), len - 4);
    mark |= XDRREC_SCRAMBLED;
  }
  if (last) mark |= XDRREC_LASTFRAG;
  xdr_PutWord(r->outFrag, mark);
}

// Lays the output buffer (outSize bytes) and the input buffer (inSize) out in the area and
// begins the first fragment.
void placeBuffers(RecStream* r, uint32_t outSize, uint32_t inSize) {
  r->outSize = outSize;
  r->inSize = inSize;
  r->outBase = r->area;
  r->outPos = r->outBase;
  r->outLimit = r->outBase + outSize;
  r->inBase = r->area + outSize;
  r->inPos = r->inEnd = r->inBase;
  beginFragment(r);
}

// Hands the first len bytes of the output buffer to the write routine in one call and begins
// a fresh fragment at the buffer's start; whether all of them were written.
bool_t writeOut(RecStream* r, int32_t len) {
  const int32_t written = r->writeit(r->handle, r->outBase, len);
  r->outPos = r->outBase;
  beginFragment(r);
  return written == len;
}

// Closes the current fragment and hands the whole buffer to the write routine in one call.
bool_t flushOut(RecStream* r, bool last) {
  // A begun fragment lies within the output buffer, its header written or reserved.
  VTR_DCHECK_OR(r->outBase <= r->outFrag && r->outFrag + headerSize(r) <= r->outPos &&
                    r->outPos <= r->outEnd && r->outEnd <= r->outLimit,
                "the current output fragment lies within the buffer", return 0);
  closeFragment(r, last);
  return writeOut(r, static_cast<int32_t>(r->outPos - r->outBase));
}

// Refills the input buffer, keeping the word alignment of the stream offsets.
bool_t fillInput(RecStream* r) {
  VTR_DCHECK_OR(r->inBase <= r->inPos && r->inPos <= r->inEnd && r->inEnd <= r->inBase + r->inSize,
                "the unread input lies within the input buffer", return 0);
  const uint32_t offset = static_cast<uint32_t>(r->inEnd - r->inBase) & 3u;
  char* where = r->inBase + offset;
  const int32_t n = r->readit(r->handle, where, static_cast<int32_t>(r->inSize - offset));
  if (n <= 0 || static_cast<uint32_t>(n) > r->inSize - offset) return 0;
  r->inPos = where;
  r->inEnd = where + n;
  return 1;
}

// Raw input bytes (no fragment accounting, no unscrambling).
bool_t getInputBytes(RecStream* r, char* buf, uint32_t n) {
  while (n > 0) {
    if (r->inPos == r->inEnd && !fillInput(r)) return 0;
    const uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(r->inEnd - r->inPos));
    std::memcpy(buf, r->inPos, take);
    r->inPos += take;
    buf += take;
    n -= take;
  }
  return 1;
}

bool_t skipInputBytes(RecStream* r, uint64_t n) {
  while (n > 0) {
    if (r->inPos == r->inEnd && !fillInput(r)) return 0;
    const uint64_t take = std::min<uint64_t>(n, static_cast<uint64_t>(r->inEnd - r->inPos));
    r->inPos += take;
    n -= take;
  }
  return 1;
}

// Reads the next fragment's mark (and start value).
bool_t nextFragment(RecStream* r) {
  char b[4];
  if (!getInputBytes(r, b, 4)) return 0;
  const uint32_t mark = xdr_GetWord(b);
  r->lastFrag = (mark & XDRREC_LASTFRAG) != 0;
  r->between = false;
  if (mark & XDRREC_SCRAMBLED) {
    const uint32_t count = mark & (XDRREC_SCRAMBLED - 1);
    if (count < 4) {
      LOGMSG(LOG_WARNING, "record stream: scrambled fragment of %u bytes", count);
      r->fragLeft = 0;
      r->inBroken = true;
      return 0;
    }
    if (!getInputBytes(r, b, 4)) return 0;
    r->inState = xdr_GetWord(b);
    r->inScrambled = true;
    r->fragLeft = count - 4;
  } else {
    r->inScrambled = false;
    r->fragLeft = mark & ~XDRREC_LASTFRAG;
  }
  return 1;
}

// Makes at least one data byte of the current record available in the fragment.
bool_t needFragmentData(RecStream* r) {
  if (r->inBroken) return 0;
  while (r->fragLeft == 0) {
    if (r->lastFrag && !r->between) return 0;  // end of record
    if (!nextFragment(r)) return 0;
  }
  return 1;
}

bool_t recGetBytes(XDR* x, char* buf, uint32_t n) {
  RecStream* r = rs(x);
  while (n > 0) {
    if (!needFragmentData(r)) return 0;
    const uint32_t take = std::min(n, r->fragLeft);
    if (!getInputBytes(r, buf, take)) return 0;
    if (r->inScrambled) xdrscr_Apply(&r->inState, reinterpret_cast<unsigned char*>(buf), take);
    r->fragLeft -= take;
    buf += take;
    n -= take;
  }
  return 1;
}

bool_t recGetLong(XDR* x, int32_t* v) {
  RecStream* r = rs(x);
  // The usual case: the word lies whole in the buffered part of a plain fragment.
  if (r->fragLeft >= 4 && !r->inScrambled && !r->between && !r->inBroken &&
      r->inEnd - r->inPos >= 4) {
    *v = static_cast<int32_t>(xdr_GetWord(r->inPos));
    r->inPos += 4;
    r->fragLeft -= 4;
    return 1;
  }
  char b[4];
  if (!recGetBytes(x, b, 4)) return 0;
  *v = static_cast<int32_t>(xdr_GetWord(b));
  return 1;
}

bool_t recPutBytes(XDR* x, const char* buf, uint32_t n) {
  RecStream* r = rs(x);
  while (n > 0) {
    if (r->outPos == r->outEnd) {
      if (static_cast<uint64_t>(r->outLimit - r->outPos) >= r->sendSize) {
        closeFragment(r, false);  // the next fragment goes behind it, written together
        beginFragment(r);
      } else {
        r->fragSent = true;
        if (!flushOut(r, false)) return 0;
      }
    }
    const uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(r->outEnd - r->outPos));
    std::memcpy(r->outPos, buf, take);
    r->outPos += take;
    buf += take;
    n -= take;
  }
  return 1;
}

bool_t recPutLong(XDR* x, const int32_t* v) {
  RecStream* r = rs(x);
  if (r->outEnd - r->outPos >= 4) {  // room in the current fragment
    xdr_PutWord(r->outPos, static_cast<uint32_t>(*v));
    r->outPos += 4;
    return 1;
  }
  char b[4];
  xdr_PutWord(b, static_cast<uint32_t>(*v));
  return recPutBytes(x, b, 4);
}

uint32_t recGetPos(XDR*) {
  return std::numeric_limits<uint32_t>::max();
}
bool_t recSetPos(XDR*, uint32_t) {
  return 0;
}

int32_t* recInline(XDR* x, uint32_t n) {
  RecStream* r = rs(x);
  if (x->x_op == XDR_ENCODE) {
    char* p = r->outPos;
    if (static_cast<uint64_t>(r->outEnd - p) < n ||
        reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0)
      return nullptr;
    r->outPos += n;
    return reinterpret_cast<int32_t*>(p);
  }
  if (x->x_op == XDR_DECODE) {
    char* p = r->inPos;
    if (r->inScrambled || r->between || r->inBroken || r->fragLeft < n ||
        static_cast<uint64_t>(r->inEnd - p) < n ||
        reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0)
      return nullptr;
    r->inPos += n;
    r->fragLeft -= n;
    return reinterpret_cast<int32_t*>(p);
  }
  return nullptr;
}

void recDestroy(XDR* x) {
  RecStream* r = rs(x);
  if (!r) return;
  ut_Free(r->area);
  r->~RecStream();
  ut_Free(r);
  x->x_private = nullptr;
}

constexpr xdr_ops kRecOps = {recGetLong, recPutLong, recGetBytes, recPutBytes,
                             recGetPos,  recSetPos,  recInline,   recDestroy};

}  // namespace

uint32_t xdrrec_RoundSize(int64_t requested) {
  if (requested < 100) return XDRREC_DEFAULTSIZE;
  const uint64_t rounded = (static_cast<uint64_t>(requested) + 3) & ~uint64_t{3};
  if (rounded > XDRREC_MAXSIZE) {
    LOGMSG(LOG_WARNING, "record stream: buffer size %lld capped at %u",
           static_cast<long long>(requested), XDRREC_MAXSIZE);
    return XDRREC_MAXSIZE;
  }
  return static_cast<uint32_t>(rounded);
}

bool_t xdrrec_CreateEx(XDR* x, int64_t sendSize, int64_t receiveSize, void* handle,
                       xdrrec_readfn readit, xdrrec_writefn writeit, bool scramble) {
  x->x_ops = &kRecOps;
  x->x_private = nullptr;
  x->x_base = nullptr;
  x->x_handy = 0;
  const uint32_t sendSz = xdrrec_RoundSize(sendSize);
  const uint32_t recvSz = xdrrec_RoundSize(receiveSize);
  void* mem = ut_TryCalloc(1, sizeof(RecStream));
  if (!mem) {
    LOGMSG(LOG_ERROR, "record stream: out of memory");
    return 0;
  }
  RecStream* r = new (mem) RecStream{};
  r->area = static_cast<char*>(ut_TryCalloc(uint64_t{sendSz} + recvSz, 1));
  if (!r->area) {
    LOGMSG(LOG_ERROR, "record stream: out of memory");
    r->~RecStream();
    ut_Free(mem);
    return 0;
  }
  r->handle = handle;
  r->readit = readit;
  r->writeit = writeit;
  r->sendSize = sendSz;
  r->recvSize = recvSz;
  r->scramble = scramble;
  r->lastFrag = true;
  r->between = true;
  placeBuffers(r, sendSz, recvSz);
  x->x_private = r;
  return 1;
}

void xdrrec_WipeInput(XDR* x) {
  RecStream* r = rs(x);
  if (!r) return;
  ut_Wipe(r->inBase, static_cast<size_t>(r->inPos - r->inBase));
  ut_Wipe(r->inEnd, static_cast<size_t>(r->inBase + r->inSize - r->inEnd));
}

bool_t xdrrec_SetTransferSize(XDR* x, uint32_t bytes) {
  RecStream* r = rs(x);
  if (!r) return 0;
  if (r->outFrag != r->outBase || r->outPos != r->outFrag + headerSize(r) || r->fragSent ||
      r->inEnd != r->inBase)
    return 0;  // written or read already
  const uint32_t fragments = std::max<uint32_t>(1, std::min(bytes, XDRREC_MAXSIZE) / r->sendSize);
  const uint32_t outSize = r->sendSize * fragments;
  const uint32_t inSize = std::max(r->recvSize, std::min(bytes, XDRREC_MAXSIZE));
  if (outSize == r->outSize && inSize == r->inSize) return 1;
  char* area = static_cast<char*>(ut_TryCalloc(uint64_t{outSize} + inSize, 1));
  if (!area) return 0;  // the stream keeps its buffers
  ut_Free(r->area);
  r->area = area;
  placeBuffers(r, outSize, inSize);
  return 1;
}

bool_t xdrrec_create(XDR* x, int64_t sendSize, int64_t receiveSize, void* handle,
                     xdrrec_readfn readit, xdrrec_writefn writeit) {
  return xdrrec_CreateEx(x, sendSize, receiveSize, handle, readit, writeit,
                         g_netRuntime.dataEncryption != 0);
}

bool_t xdrrec_endofrecord(XDR* x, bool_t sendNow) {
  RecStream* r = rs(x);
  if (!r) return 0;
  const uint64_t room = static_cast<uint64_t>(r->outLimit - r->outPos);
  if (sendNow || r->fragSent || room <= headerSize(r)) {
    r->fragSent = false;
    return flushOut(r, true);
  }
  // Batched: close in place and begin the next fragment right behind it.
  closeFragment(r, true);
  beginFragment(r);
  return 1;
}

bool_t xdrrec_Flush(XDR* x) {
  RecStream* r = rs(x);
  if (!r) return 0;
  if (r->outFrag == r->outBase || r->outPos != r->outFrag + headerSize(r)) return 1;  // none
  return writeOut(r, static_cast<int32_t>(r->outFrag - r->outBase));
}

bool_t xdrrec_skiprecord(XDR* x) {
  RecStream* r = rs(x);
  if (!r || r->inBroken) return 0;
  if (!r->between) {
    for (;;) {
      if (!skipInputBytes(r, r->fragLeft)) return 0;
      r->fragLeft = 0;
      if (r->lastFrag) break;
      if (!nextFragment(r)) return 0;
    }
  }
  r->between = true;
  r->lastFrag = true;
  r->inScrambled = false;
  return 1;
}

bool_t xdrrec_eof(XDR* x) {
  RecStream* r = rs(x);
  if (!r || !xdrrec_skiprecord(x)) return 1;
  return r->inPos == r->inEnd;
}

void xdrrec_SetClock(xdrrec_clockfn clock) {
  g_clock = clock;
}

}  // namespace vtr
