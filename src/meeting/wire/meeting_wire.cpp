// meeting_wire.cpp - counted-string codec, Latin-1 lines, the connection reader and writer.
#include "meeting/wire/meeting_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_calls.h"

namespace vtr {
namespace {

// Writes one to four bytes by the size of cp and checks nothing: a surrogate value comes out as a
// three-byte sequence, which AppendModified depends on.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The next code point of a UTF-8 text at *i (advanced); U+FFFD for a byte that starts no
// valid sequence (one byte is consumed then).
uint32_t NextUtf8(std::string_view s, size_t* i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(*i);
  if (c < 0x80) {
    ++*i;
    return c;
  }
  // The lead byte's top bits give the number of continuation bytes; 0 marks a stray continuation
  // byte or an impossible lead. A sequence cut off by the end of the text is refused on the next
  // line, before any byte past the end is read.
  size_t need = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
  if (need == 0 || *i + need >= s.size()) {
    ++*i;
    return 0xFFFD;
  }
  uint32_t cp = need == 1 ? (c & 0x1F) : need == 2 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k <= need; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(*i + k) & 0x3F);
  }
  // The smallest value allowed for each count of continuation bytes, indexed by need. It refuses
  // overlong forms: C0 AF decodes to 0x2F, below 0x80, so it yields U+FFFD.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return 0xFFFD;
  }
  *i += need + 1;
  return cp;
}

// Zero becomes C0 80, so the encoded text never holds a zero byte. A code point from U+10000 up
// becomes two surrogates of three bytes each: U+1F600 gives v = 0xF600, then D83D and DE00, six
// bytes in all.
void AppendModified(std::string* out, uint32_t cp) {
  if (cp == 0) {
    out->append("\xC0\x80", 2);
  } else if (cp >= 0x10000) {
    uint32_t v = cp - 0x10000;
    AppendUtf8(out, 0xD800 + (v >> 10));
    AppendUtf8(out, 0xDC00 + (v & 0x3FF));
  } else {
    AppendUtf8(out, cp);
  }
}

}  // namespace

// Each byte is taken as the code point of the same value, so bytes from 0x80 up grow to two bytes
// and no input can fail.
std::string mw_Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) AppendUtf8(&out, c);
  return out;
}

std::string mw_Utf8ToLatin1(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextUtf8(text, &i);
    out.push_back(cp <= 0xFF ? char(cp) : '?');
  }
  return out;
}

// Describes the first character that Latin-1 cannot hold, such as "€" (U+20AC), or answers an
// empty string when all fit.
std::string mw_BeyondLatin1(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t at = i;
    uint32_t cp = NextUtf8(utf8, &i);
    if (cp <= 0xFF) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
    // An invalid byte is shown as the replacement character instead of being copied, which keeps
    // the message valid UTF-8.
    std::string shown = cp == 0xFFFD ? std::string("\xEF\xBF\xBD") : std::string(utf8.substr(at, i - at));
    return "\"" + shown + "\" (" + code + ")";
  }
  return "";
}

std::string mw_EncodeModified(std::string_view utf8, bool* cut) {
  std::string out;
  out.reserve(utf8.size());
  if (cut) *cut = false;
  std::string one;
  for (size_t i = 0; i < utf8.size();) {
    one.clear();
    // Each code point is encoded on its own first, so the limit cuts between characters and never
    // splits a sequence or a surrogate pair.
    AppendModified(&one, NextUtf8(utf8, &i));
    if (out.size() + one.size() > kMaxCountedBytes) {
      if (cut) *cut = true;
      break;
    }
    out += one;
  }
  return out;
}

// The strict inverse of mw_EncodeModified: a malformed sequence, a four-byte form or an unpaired
// surrogate ends it with false, and *utf8 then holds what was decoded so far. A plain zero byte is
// accepted as well as C0 80.
bool mw_DecodeModified(std::string_view s, std::string* utf8) {
  utf8->clear();
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // One unit (a code point below U+10000, surrogates included) at *i; false when invalid.
  auto unit = [&](size_t* i, uint32_t* cp) {
    unsigned char c = b(*i);
    if (c < 0x80) {
      *cp = c;
      ++*i;
      return true;
    }
    size_t need = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : 0;
    if (need == 0 || *i + need >= s.size()) return false;
    uint32_t v = need == 1 ? (c & 0x1F) : (c & 0x0F);
    for (size_t k = 1; k <= need; ++k) {
      if ((b(*i + k) & 0xC0) != 0x80) return false;
      v = (v << 6) | (b(*i + k) & 0x3F);
    }
    // C0 80 is the one overlong form let through; C1 80, for instance, gives 0x40 and is refused.
    bool nul = need == 1 && v == 0 && c == 0xC0 && b(*i + 1) == 0x80;
    if (!nul && v < (need == 1 ? 0x80u : 0x800u)) return false;
    *cp = v;
    *i += need + 1;
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    if (!unit(&i, &cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (i >= s.size() || !unit(&i, &low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Joins the pair again: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(utf8, cp);
  }
  return true;
}

// The count is of encoded bytes, not characters, and goes high byte first: a 300-byte body starts
// with 01 2C. It is taken after any cut, so it matches the body that follows.
std::string mw_CountedString(std::string_view utf8, bool* cut) {
  std::string body = mw_EncodeModified(utf8, cut);
  std::string out;
  out.reserve(body.size() + 2);
  out.push_back(char(body.size() >> 8));
  out.push_back(char(body.size() & 0xFF));
  out += body;
  return out;
}

// A send may take only part of the bytes, so the rest is tried again until none are left.
// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. After false, some
// bytes may already have gone out.
bool mw_WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = os_Send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Returns true with at least one unread byte in buf_, receiving only when the buffer is used up.
// False means end of stream, an error or a passed deadline; only a deadline sets timedOut_.
bool mw_Reader::Fill(const Deadline& until, MwTimeout which) {
  if (pos_ < len_) return true;
  for (;;) {
    const bool capped = !cap_.Infinite();
    if (capped && cap_.Expired()) {  // also for a peer that keeps sending
      timedOut_ = MwTimeout::kIdle;
      return false;
    }
    if (!until.Infinite() || capped) {
      pollfd p{fd_, POLLIN, 0};
      int ms = until.PollMs();
      // Waits for the nearer of the two deadlines; a negative ms means that until sets no bound.
      if (capped && (ms < 0 || cap_.PollMs() < ms)) ms = cap_.PollMs();
      int r = ms > 0 ? os_Poll(&p, 1, ms) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;  // a wait that failed is no bound: the read ends here
      if (r == 0 && capped && cap_.Expired()) {
        timedOut_ = MwTimeout::kIdle;
        return false;
      }
      if (r == 0 && until.Expired()) {
        timedOut_ = which;
        return false;
      }
      // The wait ended with neither deadline passed, so the remaining time is worked out anew.
      if (r == 0) continue;
    }
    ssize_t n = os_Recv(fd_, buf_, sizeof buf_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pos_ = 0;
    len_ = size_t(n);
    // If the chunk was only the '\n' of an earlier "\r\n", nothing is left after this and the loop
    // receives again.
    DropPendingLf();
    if (pos_ < len_) return true;
  }
}

// The flag stays set while the buffer is empty, because the next byte is still unknown. Once a
// byte is there the flag is cleared, whether or not it was '\n', so at most one is skipped.
void mw_Reader::DropPendingLf() {
  if (pendingLf_ && pos_ < len_) {
    if (buf_[pos_] == '\n') ++pos_;
    pendingLf_ = false;
  }
}

// A line ends at "\n", "\r" or "\r\n". Waiting for its first byte is bounded by idleMs_, the rest
// of the line by unitMs_ as a whole. If the stream ends midway the answer is kEnd, with the
// partial text left in *line.
MwRead mw_Reader::ReadLine(std::string* line, bool* overlong) {
  line->clear();
  if (overlong) *overlong = false;
  DropPendingLf();
  if (!Fill(Deadline(idleMs_), MwTimeout::kIdle)) return MwRead::kEnd;
  const Deadline whole(unitMs_);  // the line's first byte is here
  for (;;) {
    if (!Fill(whole, MwTimeout::kUnit)) return MwRead::kEnd;
    while (pos_ < len_) {
      char c = buf_[pos_++];
      if (c == '\n') return MwRead::kOk;
      if (c == '\r') {
        // Returns without waiting for a possible '\n', which a peer ending lines with '\r' alone
        // would never send; a later read skips it.
        pendingLf_ = true;
        DropPendingLf();
        return MwRead::kOk;
      }
      // Bytes past the limit are still consumed, so the next read starts after this line's end.
      if (line->size() < kMaxLineBytes) {
        line->push_back(c);
      } else if (overlong) {
        *overlong = true;
      }
    }
  }
}

MwRead mw_Reader::ReadCounted(std::string* bytes) {
  bytes->clear();
  DropPendingLf();
  if (!Fill(Deadline(idleMs_), MwTimeout::kIdle)) return MwRead::kEnd;
  const Deadline whole(unitMs_);  // the count's first byte is here
  unsigned char count[2];
  // The two count bytes may arrive in separate receives, so each gets its own Fill.
  for (auto& c : count) {
    DropPendingLf();
    if (!Fill(whole, MwTimeout::kUnit)) return MwRead::kEnd;
    c = static_cast<unsigned char>(buf_[pos_++]);
  }
  size_t n = (size_t(count[0]) << 8) | count[1];
  bytes->reserve(n);
  // Passing &whole makes the count and the body share one deadline. A count of 0 gives kOk with
  // *bytes empty.
  return ReadBody(n, [bytes](const char* p, size_t k) {
    bytes->append(p, k);
    return true;
  }, &whole);
}

// With no overall deadline, a long transfer may go on as long as each wait brings more bytes in
// time.
MwRead mw_Reader::ReadBytes(uint64_t n, const std::function<bool(const char*, size_t)>& sink) {
  return ReadBody(n, sink, nullptr);
}

// whole: when the bytes must be whole; null: each wait for more is bounded by unitMs_.
MwRead mw_Reader::ReadBody(uint64_t n, const std::function<bool(const char*, size_t)>& sink,
                           const Deadline* whole) {
  // With an empty sink, or after the sink answers false, the remaining bytes are read and dropped.
  // The connection thus still stands at the start of whatever follows.
  bool handing = bool(sink);
  while (n > 0) {
    DropPendingLf();
    if (!Fill(whole ? *whole : Deadline(unitMs_), MwTimeout::kUnit)) return MwRead::kEnd;
    size_t k = len_ - pos_;
    // The buffer may already hold bytes that come after these n; they stay there for the next
    // read.
    if (k > n) k = size_t(n);
    if (handing && !sink(buf_ + pos_, k)) handing = false;
    pos_ += k;
    n -= k;
  }
  return MwRead::kOk;
}

}  // namespace vtr
