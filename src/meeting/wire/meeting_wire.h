// meeting_wire.h - the meeting protocol's wire units, shared by the meeting server and the
// meeting client (prefix mw_).
//
// Units on one TCP connection: command lines (bytes to CR LF, a lone LF or a lone CR; each
// byte one Latin-1 character), counted strings (a big-endian 16-bit byte count, then that
// many bytes of "modified" UTF-8: U+0000 as C0 80, a character above U+FFFF as two
// three-byte surrogate halves; at most 65,535 bytes), raw file bytes, and the server's
// reply/key/text lines (text, CR, LF).
//
// Inside the programs every text is ordinary UTF-8. mw_Reader is the one buffered reader of
// a connection: it serves lines, counted strings and raw bytes from one buffer, so no byte
// is lost between the kinds. A lone CR ends a line at once; an LF that follows it is dropped
// when it arrives, whatever is read next, so the reader never waits for a byte the peer
// may never send. Lines are capped (kMaxLineBytes): the rest of an over-long line is read
// and discarded and the line is marked so. A reader may bound its waits (SetBounds): a
// server uses that so that a peer that says nothing, or a byte at a time, cannot hold its
// session for ever.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/deadline.h"

namespace vtr {

inline constexpr size_t kMaxCountedBytes = 65535;   // what the 16-bit count can say
inline constexpr size_t kMaxLineBytes = 64 * 1024;  // longer command lines are refused

// Latin-1 line bytes as UTF-8 text.
std::string mw_Latin1ToUtf8(std::string_view bytes);
// UTF-8 text as Latin-1 bytes; a character above U+00FF becomes '?' (senders refuse such
// text first: mw_BeyondLatin1).
std::string mw_Utf8ToLatin1(std::string_view text);
// The first character of a UTF-8 text that Latin-1 lacks, shown for a message as the
// character in quotes and its code ("\"\u2013\" (U+2013)"); empty when all are Latin-1.
std::string mw_BeyondLatin1(std::string_view utf8);

// UTF-8 text in the counted-string encoding, cut at a character boundary so that it holds
// at most kMaxCountedBytes bytes (*cut tells whether that happened). Bytes of the text that
// are not valid UTF-8 become U+FFFD.
std::string mw_EncodeModified(std::string_view utf8, bool* cut = nullptr);
// Counted-string bytes as UTF-8 text; false when the bytes are not valid in that encoding
// (a truncated sequence, an overlong form other than C0 80, an unpaired surrogate, a
// four-byte form). A raw NUL byte, which some peers send, is accepted as U+0000.
bool mw_DecodeModified(std::string_view bytes, std::string* utf8);
// The whole counted string (count and bytes) of a UTF-8 text.
std::string mw_CountedString(std::string_view utf8, bool* cut = nullptr);

// Writes all bytes to a socket (MSG_NOSIGNAL: a closed peer is an error, not a signal);
// false on failure.
bool mw_WriteAll(int fd, std::string_view bytes);

enum class MwRead : uint8_t { kOk, kEnd };  // kEnd: the input ended or reading failed
// Which bound ended a read (mw_Reader::TimedOut).
enum class MwTimeout : uint8_t { kNone, kIdle, kUnit };

class mw_Reader {
 public:
  explicit mw_Reader(int fd) : fd_(fd) {}

  // Bounds in milliseconds (negative: none, the default). idleMs: the wait for the first
  // byte of a line or counted string; unitMs: from that first byte until the line or the
  // counted string is whole, and each wait for more raw bytes. A read that passes a bound
  // answers kEnd, and TimedOut() says which bound it was.
  void SetBounds(int64_t idleMs, int64_t unitMs) {
    idleMs_ = idleMs;
    unitMs_ = unitMs;
  }
  void SetIdleBound(int64_t idleMs) { idleMs_ = idleMs; }
  // A bound on every wait from now on, whatever is being read (negative: none): past it a
  // read answers kEnd and TimedOut() says kIdle. The logon bound of a session not logged in.
  void SetCap(int64_t capMs) { cap_ = Deadline(capMs); }
  MwTimeout TimedOut() const { return timedOut_; }

  // One command line without its line end. *overlong: the line passed kMaxLineBytes (line
  // then holds its first kMaxLineBytes bytes).
  MwRead ReadLine(std::string* line, bool* overlong = nullptr);
  // One counted string's raw bytes.
  MwRead ReadCounted(std::string* bytes);
  // Exactly n raw bytes, handed to sink chunk by chunk (sink may be empty: the bytes are
  // discarded). A sink answering false keeps the reading going but stops the handing over.
  MwRead ReadBytes(uint64_t n, const std::function<bool(const char*, size_t)>& sink);

 private:
  // false at the end of the input, or when `until` passes first (timedOut_ is then set to
  // `which`).
  bool Fill(const Deadline& until, MwTimeout which);
  MwRead ReadBody(uint64_t n, const std::function<bool(const char*, size_t)>& sink,
                  const Deadline* whole);
  void DropPendingLf();  // the LF after a lone CR, when it has come
  int fd_;
  int64_t idleMs_ = -1, unitMs_ = -1;
  Deadline cap_{-1};
  MwTimeout timedOut_ = MwTimeout::kNone;
  char buf_[16384];
  size_t pos_ = 0, len_ = 0;
  bool pendingLf_ = false;
};

}  // namespace vtr
