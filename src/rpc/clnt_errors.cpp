// clnt_errors.cpp - texts of RPC call statuses and authentication errors (prefix clnt_).
//
// clnt_sperror and clnt_spcreateerror build their text in one 256-byte buffer that both
// share; every piece is appended with a bound, so a long prefix cuts the text (always
// terminated) instead of running past the buffer. 32-bit values print with PRIu32.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rpc/clnt.h"

namespace vtr {
namespace {

// Turns RPC status numbers into readable text, either as a fixed string or as a full message with
// a prefix and detail. The two tables are indexed directly by status, and the lookup functions
// check the range first. The message builders start with the status text, then add what the error
// record holds for that kind of failure. Entry order here must follow the status values, up to
// RPC_UNKNOWNPROTO (17) in the last slot.
constexpr const char* kClntErrors[] = {
    "RPC: Success",
    "RPC: Can't encode arguments",
    "RPC: Can't decode result",
    "RPC: Unable to send",
    "RPC: Unable to receive",
    "RPC: Timed out",
    "RPC: Incompatible versions of RPC",
    "RPC: Authentication error",
    "RPC: Program unavailable",
    "RPC: Program/version mismatch",
    "RPC: Procedure unavailable",
    "RPC: Server can't decode arguments",
    "RPC: Remote system error",
    "RPC: Unknown host",
    "RPC: Port mapper failure",
    "RPC: Program not registered",
    "RPC: Failed (unspecified error)",
    "RPC: Unknown protocol",
};

// Indexed by auth_stat, AUTH_OK (0) to AUTH_FAILED (7), so a new entry must sit at its own value.
constexpr const char* kAuthErrors[] = {
    "Authentication OK",       "Invalid client credential",  "Server rejected credential",
    "Invalid client verifier", "Server rejected verifier",   "Client credential too weak",
    "Invalid server verifier", "Failed (unspecified error)",
};

constexpr size_t kBufSize = 256;
char g_buf[kBufSize];

// Appends to g_buf at *used, cutting at the end of the buffer.
void Append(size_t* used, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(size_t* used, const char* format, ...) {
  if (*used >= kBufSize - 1) return;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(g_buf + *used, kBufSize - *used, format, ap);
  va_end(ap);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  // vsnprintf returns the length the whole text needed, not what fitted: at 250 used, a
  // 20-character piece gives 270, pulled back to 255, the terminator's place. Later calls then
  // return at once.
  if (*used > kBufSize - 1) *used = kBufSize - 1;
}

}  // namespace

const char* clnt_sperrno(int32_t status) {
  if (status >= 0 && status < static_cast<int32_t>(std::size(kClntErrors)))
    return kClntErrors[status];
  return "RPC: (unknown error code)";
}

const char* clnt_autherrmsg(int32_t status) {
  if (status >= 0 && status < static_cast<int32_t>(std::size(kAuthErrors)))
    return kAuthErrors[status];
  return nullptr;
}

// The result points into g_buf and lasts until the next message is built. The prefix must not be
// an earlier result, since the buffer is emptied before the prefix is read.
const char* clnt_SpErrorOf(const rpc_err& e, const char* prefix) {
  size_t used = 0;
  g_buf[0] = '\0';
  Append(&used, "%s: %s", prefix ? prefix : "", clnt_sperrno(e.re_status));
  switch (e.re_status) {
    case RPC_CANTSEND:
    case RPC_CANTRECV:
      Append(&used, "; errno = %s", net_StrError(e.re_errno));
      break;
    case RPC_VERSMISMATCH:
    case RPC_PROGVERSMISMATCH:
      Append(&used, "; low version = %" PRIu32 ", high version = %" PRIu32, e.re_vers.low,
             e.re_vers.high);
      break;
    case RPC_AUTHERROR:
      // A null answer selects the numeric form, so a reason of 9 is still reported by its number.
      if (const char* why = clnt_autherrmsg(e.re_why))
        Append(&used, "; why = %s", why);
      else
        Append(&used, "; why = (unknown authentication error - %d)", e.re_why);
      break;
    // Listed so that these statuses end with their plain text; otherwise they would reach the
    // default and print two version words.
    case RPC_SUCCESS:
    case RPC_CANTENCODEARGS:
    case RPC_CANTDECODERES:
    case RPC_TIMEDOUT:
    case RPC_PROGUNAVAIL:
    case RPC_PROCUNAVAIL:
    case RPC_CANTDECODEARGS:
    case RPC_SYSTEMERROR:
    case RPC_UNKNOWNHOST:
    case RPC_PMAPFAILURE:
    case RPC_PROGNOTREGISTERED:
    case RPC_FAILED:
    case RPC_UNKNOWNPROTO:
      break;
    default:
      Append(&used, "; s1 = %" PRIu32 ", s2 = %" PRIu32, e.re_vers.low, e.re_vers.high);
      break;
  }
  Append(&used, "\n");
  return g_buf;
}

const char* clnt_sperror(RpcClient* cl, const char* prefix) {
  rpc_err e;
  if (cl) clnt_geterr(cl, &e);
  return clnt_SpErrorOf(e, prefix);
}

const char* clnt_spcreateerror(const char* prefix) {
  size_t used = 0;
  g_buf[0] = '\0';
  Append(&used, "%s: %s", prefix ? prefix : "", clnt_sperrno(rpc_createerr.cf_stat));
  // A portmapper failure carries two statuses: after a timed-out lookup the text reads "RPC: Port
  // mapper failure - RPC: Timed out".
  if (rpc_createerr.cf_stat == RPC_SYSTEMERROR)
    Append(&used, " - %s\n", net_StrError(rpc_createerr.cf_error.re_errno));
  else if (rpc_createerr.cf_stat == RPC_PMAPFAILURE)
    Append(&used, " - %s", clnt_sperrno(rpc_createerr.cf_error.re_status));
  return g_buf;
}

}  // namespace vtr
