// ora_errors.cpp - Oracle error numbers as ErrorCodes (their class table) and messages (ora_MapError,
// ora_ErrorState, ora_NewError, ora_PostError).
//
// A message is the interface's text for the number ("ORA-00942: table or view does not
// exist"), its line end removed, under the SQLSTATE of the number's row; the native code is
// the Oracle number. The interface's text is outside text: it enters the record only through
// ERR_SetText, cut to the record.
#include <cstring>

#include "drivers/oracle/ora_internal.h"

namespace vtr {

namespace {
// The classes of Oracle's error numbers; any other answers the caller's fallback.
constexpr NativeState kOraStates[] = {
    {900, ERR_37000},    // invalid SQL statement
    {901, ERR_37000},    // invalid CREATE command
    {902, ERR_37000},    // invalid datatype
    {905, ERR_37000},    // missing keyword
    {906, ERR_37000},    // missing left parenthesis
    {907, ERR_37000},    // missing right parenthesis
    {908, ERR_37000},    // missing NULL keyword
    {909, ERR_37000},    // invalid number of arguments
    {911, ERR_37000},    // invalid character
    {917, ERR_37000},    // missing comma
    {920, ERR_37000},    // invalid relational operator
    {921, ERR_37000},    // unexpected end of SQL command
    {923, ERR_37000},    // FROM keyword not found
    {924, ERR_37000},    // missing BY keyword
    {925, ERR_37000},    // missing INTO keyword
    {926, ERR_37000},    // missing VALUES keyword
    {927, ERR_37000},    // missing equal sign
    {928, ERR_37000},    // missing SELECT keyword
    {933, ERR_37000},    // SQL command not properly ended
    {936, ERR_37000},    // missing expression
    {938, ERR_37000},    // not enough arguments for function
    {1031, ERR_37000},   // insufficient privileges
    {903, ERR_S0002},    // invalid table name
    {942, ERR_S0002},    // table or view does not exist
    {904, ERR_S0022},    // invalid column name
    {955, ERR_S0001},    // name already used
    {1430, ERR_S0021},   // column already exists
    {1, ERR_23000},      // unique constraint violated
    {1400, ERR_23000},   // NULL into a NOT NULL column
    {1407, ERR_23000},   // update to NULL of a NOT NULL column
    {2290, ERR_23000},   // check constraint violated
    {2291, ERR_23000},   // parent key not found
    {2292, ERR_23000},   // child record found
    {1722, ERR_22005},   // invalid number
    {6502, ERR_22005},   // numeric or value error
    {1426, ERR_22003},   // numeric overflow
    {1438, ERR_22003},   // value larger than the precision allows
    {1455, ERR_22003},   // conversion overflows an integer
    {1401, ERR_22001},   // inserted value too large for the column
    {12899, ERR_22001},  // value too large for the column
    {1830, ERR_22008},   // date picture ends early
    {1839, ERR_22008},   // date not valid for the month
    {1841, ERR_22008},   // year out of range
    {1843, ERR_22008},   // not a valid month
    {1847, ERR_22008},   // day of month out of range
    {1849, ERR_22008},   // hour out of range
    {1850, ERR_22008},   // hour out of range
    {1851, ERR_22008},   // minutes out of range
    {1852, ERR_22008},   // seconds out of range
    {1858, ERR_22008},   // a non-numeric character where a digit was expected
    {1861, ERR_22008},   // literal does not match the format
    {1476, ERR_22012},   // divisor is zero
    {1005, ERR_28000},   // null password
    {1017, ERR_28000},   // invalid username or password
    {54, ERR_40001},     // resource busy
    {60, ERR_40001},     // deadlock
    {2091, ERR_40001},   // transaction rolled back
    {1012, ERR_08S01},   // not logged on
    {3113, ERR_08S01},   // end-of-file on the communication channel
    {3114, ERR_08S01},   // not connected
};

// The numbers whose class is also what the failing call answers; for any other the call
// answers the caller's fallback (its record carries the class of kOraStates).
constexpr NativeState kOraAnswers[] = {
    {903, ERR_S0002}, {942, ERR_S0002}, {904, ERR_S0022},
    {955, ERR_S0001}, {1430, ERR_S0021}, {1476, ERR_22012},
};
}  // namespace

ErrorCode ora_MapError(int32_t number, ErrorCode fallback) {
  if (number == 0) return ERR_SUCCESS;
  return ERR_StateOf(kOraAnswers, number, fallback);
}

ErrorCode ora_ErrorState(int32_t number) {
  if (number == 0) return ERR_SUCCESS;
  return ERR_StateOf(kOraStates, number, ERR_S1000);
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
