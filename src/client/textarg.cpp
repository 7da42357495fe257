// textarg.cpp - text arguments with a length; see textarg.h.
#include "client/textarg.h"

#include <cstring>

namespace vtr {

ErrorCode cli_TextArg(const char* text, SQLINTEGER length, std::string* out) {
  out->clear();
  if (length < 0 && length != SQL_NTS) return ERR_S1090;
  if (!text) return ERR_SUCCESS;
  size_t bytes = 0;
  if (length == SQL_NTS) {
    // Scanning one byte past the limit tells a text of exactly 16 MiB from a longer one, which the
    // check below then refuses instead of cutting.
    bytes = ::strnlen(text, static_cast<size_t>(kMaxTextArgBytes) + 1);
  } else {
    if (length > kMaxTextArgBytes) return ERR_S1090;
    // Reads at most length bytes, so no terminator is needed; "ab\0cd" with length 5 gives 2.
    bytes = ::strnlen(text, static_cast<size_t>(length));
  }
  if (static_cast<int64_t>(bytes) > kMaxTextArgBytes) return ERR_S1090;
  out->assign(text, bytes);
  return ERR_SUCCESS;
}

}  // namespace vtr
