// meeting_wire_fuzz.cpp - fuzz target for the counted-string decoder and the connection
// reader. The input is decoded as counted-string bytes (a valid text must encode back to the
// same bytes), and fed through a socket to the reader as a mix of lines, counted strings and
// raw bytes, which must always return and never hand out more than was sent. A raw NUL
// byte is accepted in a counted string (peers send it) and written back as C0 80.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "meeting/wire/meeting_wire.h"

namespace {

constexpr size_t kMaxQueued = 16384;  // longer inputs only go through the decoder

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (size <= vtr::kMaxCountedBytes && vtr::mw_DecodeModified(input, &text)) {
    // Encoding gives the same bytes, except that a raw NUL (accepted) is written as C0 80.
    bool cut = false;
    std::string again = vtr::mw_EncodeModified(text, &cut), back;
    Check(!cut || input.find('\0') != std::string::npos);
    Check(vtr::mw_DecodeModified(again, &back) && back == text);
    if (input.find('\0') == std::string::npos) Check(again == input);
  }
  Check(vtr::mw_Latin1ToUtf8(input).size() >= size);

  // The whole input waits in the socket's buffer, then the input ends.
  int fds[2];
  if (size > kMaxQueued || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int queued = int(kMaxQueued) * 2;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &queued, sizeof queued);
  vtr::mw_WriteAll(fds[1], input);
  ::close(fds[1]);
  vtr::mw_Reader reader(fds[0]);
  size_t handed = 0;
  for (unsigned step = 0;; ++step) {
    std::string unit;
    vtr::MwRead r;
    switch (step % 3) {
      case 0:
        r = reader.ReadLine(&unit);
        break;
      case 1:
        r = reader.ReadCounted(&unit);
        break;
      default:
        r = reader.ReadBytes(step % 7, [&](const char*, size_t n) {
          handed += n;
          return true;
        });
    }
    if (r != vtr::MwRead::kOk) break;
    handed += unit.size();
    Check(handed <= size);
  }
  ::close(fds[0]);
  return 0;
}
