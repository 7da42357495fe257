// ora_errors.cpp - Oracle error numbers as ErrorCodes and messages (ora_MapError,
// ora_ErrorState, ora_NewError, ora_PostError).
//
// A message is the interface's text for the number ("ORA-00942: table or view does not
// exist"), its line end removed, under the SQLSTATE of the number's row; the native code is
// the Oracle number. The interface's text is outside text: it enters the record only through
// ERR_SetText, cut to the record.
#include <cstring>

#include "drivers/oracle/ora_internal.h"

namespace vtr {

ErrorCode ora_MapError(int32_t number, ErrorCode fallback) {
  switch (number) {
    case 0:
      return ERR_SUCCESS;
    case 903:
    case 942:
      return ERR_S0002;
    case 904:
      return ERR_S0022;
    case 955:
      return ERR_S0001;
    case 1430:
      return ERR_S0021;
    case 1476:
      return ERR_22012;
    default:
      return fallback;
  }
}

ErrorCode ora_ErrorState(int32_t number) {
  return ora_MapError(number, ERR_S1000);
}

ErrorRecord* ora_NewError(Lda_Def* lda, int32_t number) {
  ErrorCode state = ora_ErrorState(number);
  ErrorRecord* record = ERR_New(state == ERR_SUCCESS ? ERR_S1000 : state);
  if (record == nullptr) return nullptr;
  record->nativeCode = number;
  char text[kOraMessageMax + 1] = {};
  int16_t code = number > INT16_MAX ? INT16_MAX : static_cast<int16_t>(number);
  oerhms(lda, code, text, static_cast<sword>(sizeof text));
  text[kOraMessageMax] = '\0';
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';  // the line end, and only that
  ERR_SetText(record, text);
  return record;
}

namespace {
ErrorRecord* MakeOracle(int32_t native, void* context) {
  return ora_NewError(static_cast<Lda_Def*>(context), native);
}
}  // namespace

void ora_PostError(ErrorList* list, Lda_Def* lda, int32_t number) {
  ERR_PostNative(list, number, MakeOracle, lda);
}

ErrorCode ora_CursorFailure(OraCursor* c, ErrorCode fallback) {
  int32_t number = c->cda.rc;
  if (number == 0) return ora_Post(&c->prefix.messages, fallback);
  ora_PostError(&c->prefix.messages, &c->conn->lda, number);
  return ora_MapError(number, fallback);
}

ErrorCode ora_Post(ErrorList* list, ErrorCode code) {
  ERR_Post(list, code);
  return code;
}

ErrorCode ora_PostText(ErrorList* list, ErrorCode code, const char* text) {
  ERR_PostText(list, code, 0, text);
  return code;
}

}  // namespace vtr
