// diag.cpp - SQLError and the cutting of server messages; see diag.h.
#include "client/diag.h"

#include <cstdint>
#include <cstring>

#include "client/exec.h"
#include "client/objects.h"
#include "client/trace.h"
#include "util/alloc.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Implements SQLError as a read that consumes one diagnostic per call. cli_Error picks the object
// named by the first non-zero handle, statement before connection before environment, and takes
// its oldest queued message, or its own error code once the queue is empty. DiagFromServerMessage
// or DiagFromErrorCode turns that into prefixed text and a five-character state, which is then
// copied out under the caller's buffer limits. An application calls repeatedly until it gets
// kRcNoData, so each branch must remove or reset what it reports, or that loop would not end.
constexpr const char kStateTag[] = "[SQLSTATE:";
// Ten characters: sizeof also counts the terminator, which must not take part in the comparison.
constexpr size_t kStateTagLength = sizeof kStateTag - 1;
constexpr size_t kMaxReportedLength = INT16_MAX;

// The array reference fixes the destination at six bytes. Exactly five are copied whatever the
// source holds, so state must have at least five readable characters.
void SetState(char (&out)[6], const char* state) {
  std::memcpy(out, state, 5);
  out[5] = '\0';
}

// The object SQLError reports on, found without clearing its code (a lookup through the
// handle tables starts a call afresh; SQLError must read what the last call left).
struct Target {
  // Both pointers lead into the object found, so clearing through them changes the object itself.
  // They stay null when all three handles are 0, which cli_Error answers with no data.
  MsgQueue* messages = nullptr;
  ErrorCode* error = nullptr;
};

Stmt* FindStmt(Handle h) {
  for (Envr* e = cli_Environments(); e; e = e->next)
    for (Conn* c = e->firstConn; c; c = c->next)
      for (Stmt* s = c->firstStmt; s; s = s->next)
        if (s->handle == h && s->signature == kStmtSignature) return s;
  return nullptr;
}
Conn* FindConn(Handle h) {
  for (Envr* e = cli_Environments(); e; e = e->next)
    for (Conn* c = e->firstConn; c; c = c->next)
      if (c->handle == h && c->signature == kConnSignature) return c;
  return nullptr;
}
Envr* FindEnvr(Handle h) {
  for (Envr* e = cli_Environments(); e; e = e->next)
    if (e->handle == h && e->signature == kEnvrSignature) return e;
  return nullptr;
}

// Unlinks the oldest message and frees its node, but hands the text to the caller, who must
// release it with ut_Free. On an empty queue it returns null and leaves *native untouched.
char* PopMessage(MsgQueue* queue, int32_t* native) {
  MsgNode* node = queue->head;
  if (!node) return nullptr;
  queue->head = node->next;
  // Taking the last node must clear tail too, or it would keep pointing at the node freed below.
  if (!queue->head) queue->tail = nullptr;
  char* text = node->text;
  *native = node->native;
  ut_Free(node);
  return text;
}

// A code of the warning class (01xxx).
bool IsWarning(int32_t code) {
  // Judged by the SQLSTATE in the table, not by the number. A code without a row reads as S1000
  // and so counts as an error.
  const DiagMessage shown = DiagFromErrorCode(code);
  return shown.sqlState[0] == '0' && shown.sqlState[1] == '1';
}

unsigned long Address(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

DiagMessage DiagFromServerMessage(std::string_view message) {
  DiagMessage out{};
  size_t start = 0;
  while (start < message.size() && (message[start] == ' ' || message[start] == '\t')) ++start;
  std::string_view body = message.substr(start);
  SetState(out.sqlState, kDiagDefaultState);
  // Adding the tag length on the left avoids an unsigned wrap when body is shorter than the tag;
  // the loop then doesn't run.
  for (size_t i = 0; i + kStateTagLength <= body.size(); ++i) {
    if (ut_StrNCaseCmp(body.data() + i, kStateTag, kStateTagLength) != 0) continue;
    std::string_view rest = body.substr(i + kStateTagLength);
    size_t n = 0;
    while (n < 5 && n < rest.size() && rest[n] != ']' && rest[n] != '\0') ++n;
    // Fewer than five characters keep the default set above: "[SQLSTATE:42]" stops at n = 2 and
    // stays S1000, while "[SQLSTATE:4200123]" stops at 5 and gives 42001.
    if (n == 5) {
      std::memcpy(out.sqlState, rest.data(), 5);
      out.sqlState[5] = '\0';
    }
    // The cut happens even when the state was too short, so a malformed tag never shows in the
    // text.
    body = body.substr(0, i);
    break;
  }
  out.text = kDiagServerPrefix;
  out.text.append(body.data(), body.size());
  return out;
}

DiagMessage DiagFromErrorCode(int32_t code) {
  DiagMessage out{};
  // A code outside the table, or its empty row, reads as a general error.
  const SqlStateRow& row = ERR_Row(code).sqlState[0] ? ERR_Row(code) : ERR_Row(ERR_S1000);
  SetState(out.sqlState, row.sqlState);
  out.text = kDiagDriverPrefix;
  out.text += row.text;
  return out;
}

int16_t cli_Error(Handle henv, Handle hdbc, Handle hstmt, SQLCHAR* sqlState,
                  SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT messageMax,
                  SQLSMALLINT* messageLength) {
  TraceMessage(
      "\nSQLError: szErrorMsg=%lX cbErrorMsgMax=%d, pcbErrorMsg=%lX\nszSqlState=%lX "
      "pfNativeError=%lX",
      Address(message), static_cast<int>(messageMax), Address(messageLength), Address(sqlState),
      Address(nativeError));
  // Zeroed before the handle lookup, so the error and no-data returns both leave a length of 0.
  if (messageLength) *messageLength = 0;

  Target target;
  // Only the first non-zero handle is tried. An invalid statement handle fails even if a valid
  // connection handle comes with it.
  if (hstmt != 0) {
    Stmt* s = FindStmt(hstmt);
    if (!s) return kRcError;
    target = Target{&s->messages, &s->error};
  } else if (hdbc != 0) {
    Conn* c = FindConn(hdbc);
    if (!c) return kRcError;
    target = Target{&c->messages, &c->error};
  } else if (henv != 0) {
    Envr* e = FindEnvr(henv);
    if (!e) return kRcError;
    target = Target{&e->messages, &e->error};
  }

  DiagMessage shown;
  int32_t native = 0;
  bool fromServer = false;
  if (target.messages) {
    // The queue goes before the own code, which stays set meanwhile and gets its turn in a later
    // call.
    if (char* text = PopMessage(target.messages, &native)) {
      shown = DiagFromServerMessage(text);
      ut_Free(text);
      fromServer = true;
    } else if (*target.error != ERR_SUCCESS && target.messages->fromSource &&
               !IsWarning(*target.error)) {
      // The data source's records told this error already.
      *target.error = ERR_SUCCESS;
      // Reset along with the code, so that an error set on this object later is reported and not
      // swallowed as already told.
      target.messages->fromSource = false;
      // A null queue pointer is the signal for the no-data exit below.
      target.messages = nullptr;
    } else if (*target.error != ERR_SUCCESS) {
      shown = DiagFromErrorCode(*target.error);
      *target.error = ERR_SUCCESS;  // consumed: it is the one reported
      native = 0;
    } else {
      target.messages = nullptr;
    }
  }
  if (!target.messages) {
    if (message && messageMax > 0) message[0] = '\0';
    if (sqlState) std::memcpy(sqlState, "00000", 6);
    if (nativeError) *nativeError = 0;
    TraceMessage("returning NO_DATA_FOUND");
    return kRcNoData;
  }

  int16_t answer = kRcSuccess;
  const size_t full = shown.text.size();
  if (message) {
    if (messageMax <= 0) {
      answer = full > 0 ? kRcSuccessInfo : kRcSuccess;
    } else {
      // One byte is kept for the terminator: messageMax 10 leaves room for 9 characters, and
      // messageMax 1 gives an empty string.
      size_t room = static_cast<size_t>(messageMax) - 1;
      size_t n = full < room ? full : room;
      std::memcpy(message, shown.text.data(), n);
      message[n] = '\0';
      if (n < full) answer = kRcSuccessInfo;
    }
  }
  if (answer == kRcSuccessInfo) TraceMessage("returning SUCCESS_WITH_INFO");
  if (nativeError) *nativeError = native;
  // Six bytes include the terminator, so the caller's state buffer must hold at least six.
  if (sqlState) std::memcpy(sqlState, shown.sqlState, 6);
  if (messageLength)
    *messageLength =
        static_cast<SQLSMALLINT>(full > kMaxReportedLength ? kMaxReportedLength : full);
  if (fromServer)
    TraceMessage("Returning %s", shown.text.c_str());
  else
    TraceMessage("returning %s", shown.text.c_str());
  return answer;
}

}  // namespace vtr
