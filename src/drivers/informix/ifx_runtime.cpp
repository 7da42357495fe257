// ifx_runtime.cpp - the Informix driver's runtime layer: the two builds' facades behind one
// call table, the login filled from a connect request, the runtime's error texts and the
// shutdown hook.
//
// The 7 build calls the runtime and reads its own communication area (fnsqlca); the 5 build
// calls the wrappers, which connect first and copy the area into wsqlca after each call.
// Message templates are filled by substituting their one "%s" with the error parameter as
// text (a " (%s)" left out when there is none): a database text never becomes a format.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/errors.h"
#include "drivers/informix/ifx_internal.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/log.h"
#include "util/options.h"

namespace vtr {
namespace {

sqlca_s* Ca5() {
  return &wsqlca;
}

constexpr InfRuntime kRuntime7{iqdbase,  iqdbclose, iqbeginwork, iqcommit, iqrollback,
                               iqnprep,  iqdescribe, iqcddcl,    iqdcopen, iqexecute,
                               iqcftch,  iqclose,   iqfree,      iqeximm,  fnsqlca};
constexpr InfRuntime kRuntime5{wiqdbase, wiqdbclose, wiqbeginwork, wiqcommit, wiqrollback,
                               wiqnprep, wiqdescribe, wiqcddcl,    wiqdcopen, wiqexecute,
                               wiqcftch, wiqclose,   wiqfree,      wiqeximm,  Ca5};

// A login text: at most 18 characters and the NUL, the rest of the field zero.
size_t PutField(char* field, size_t size, const char* value) {
  std::memset(field, 0, size);
  size_t n = value != nullptr ? strnlen(value, kInfLoginField) : 0;
  if (n > 0) std::memcpy(field, value, n);
  return n;
}
// The 5 build's form: the text, its NUL, and its length in the field's last byte (255 when
// empty).
void PutField5(char* field, size_t size, const char* value) {
  size_t n = PutField(field, size, value);
  field[size - 1] = static_cast<char>(n == 0 ? 255 : n);
}

struct ConnectOptions {
  std::string service, protocol, server, host;
};

ConnectOptions ReadConnectOptions(const char* text) {
  ConnectOptions o;
  if (text == nullptr || text[0] == '\0') return o;
  int count = 0;
  char** words = nullptr;
  std::string line = std::string("connect ") + text;
  if (ut_BuildArgv(line.c_str(), &count, &words) != 0) return o;
  int savedErr = g_opterr;
  g_opterr = 0;
  g_optind = 0;
  for (int letter = 0; (letter = getopt(count, words, "V:P:S:H:")) != -1;) {
    const char* value = g_optarg != nullptr ? g_optarg : "";
    switch (letter) {
      case 'V': o.service = value; break;
      case 'P': o.protocol = value; break;
      case 'S': o.server = value; break;
      case 'H': o.host = value; break;
      default: LOGMSG(LOG_WARNING, "invalid connect option specified"); break;
    }
  }
  g_optind = 0;
  g_opterr = savedErr;
  ut_FreeArgv(words);
  return o;
}

}  // namespace

const InfRuntime& inf_Runtime() {
  return inf_Build().version == 5 ? kRuntime5 : kRuntime7;
}

sqlca_s& inf_Ca() {
  return *inf_Runtime().ca();
}

// Everything but the password, which inf_OpenDatabase puts in for each open.
void inf_SetLogin(const ConnectParams& p) {
  ConnectOptions o = ReadConnectOptions(p.options);
  if (inf_Build().version == 5) {
    ifx_login* l = wlogin();
    std::memset(l, 0, sizeof *l);
    PutField5(l->host, sizeof l->host, p.host);
    PutField5(l->user, sizeof l->user, p.user);
    PutField(l->service, sizeof l->service, o.service.c_str());
    PutField(l->protocol, sizeof l->protocol, p.protocol);
    return;
  }
  ifx_login* l = fninetlogin();
  std::memset(l, 0, sizeof *l);
  PutField(l->server, sizeof l->server, o.server.c_str());
  PutField(l->host, sizeof l->host, o.host.c_str());
  PutField(l->user, sizeof l->user, p.user);
  PutField(l->service, sizeof l->service, o.service.c_str());
  PutField(l->protocol, sizeof l->protocol, o.protocol.c_str());
}

void inf_PutLoginPassword(const char* password) {
  const bool five = inf_Build().version == 5;
  ifx_login* l = five ? wlogin() : fninetlogin();
  ut_Wipe(l->password, sizeof l->password);
  if (password == nullptr || password[0] == '\0') return;
  if (five)
    PutField5(l->password, sizeof l->password, password);
  else
    PutField(l->password, sizeof l->password, password);
}

std::string inf_ErrorText(int32_t code) {
  const sqlca_s& ca = inf_Ca();
  std::string parameter(ca.sqlerrm, strnlen(ca.sqlerrm, sizeof ca.sqlerrm));
  char message[300] = {};
  int32_t rc = 0;
  if (inf_Build().version == 5) {
    rc = rgetmsg(static_cast<int16_t>(code), message, sizeof message);
  } else {
    int32_t length = 0;
    rc = rgetlmsg(code, message, sizeof message, &length);
  }
  message[sizeof message - 1] = '\0';
  std::string text;
  if (rc == -1227 || rc == -1228 || rc == -1229 || rc == -1230 || rc != 0) {
    text = parameter;
  } else {
    std::string tpl(message);
    // No parameter: its parentheses go too ("exceeds maximum precision."), never "()".
    if (size_t empty = tpl.find(" (%s)"); parameter.empty() && empty != std::string::npos) tpl.erase(empty, 5);
    size_t place = tpl.find("%s");
    text = place == std::string::npos ? tpl : tpl.substr(0, place) + parameter + tpl.substr(place + 2);
    size_t stop = text.rfind('.');
    if (stop != std::string::npos) text.resize(stop + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  text += " (" + std::to_string(code) + ")";
  LOGMSG(LOG_INFO, "** %s", text.c_str());
  return text;
}

namespace {
// The classes of the runtime's SQLCODEs; any other answers the caller's fallback.
constexpr NativeState kIfxStates[] = {
    {-201, ERR_37000},    // syntax error
    {-272, ERR_37000},    // no SELECT permission
    {-273, ERR_37000},    // no UPDATE permission
    {-274, ERR_37000},    // no DELETE permission
    {-275, ERR_37000},    // no INSERT permission
    {-206, ERR_S0002},    // table not in the database
    {-217, ERR_S0022},    // column not found
    {-239, ERR_23000},    // duplicate value in a unique index
    {-268, ERR_23000},    // unique constraint
    {-391, ERR_23000},    // NULL into a column that allows none
    {-703, ERR_23000},    // NULL into a column of the primary key
    {-530, ERR_23000},    // check constraint
    {-691, ERR_23000},    // missing key in the referenced table
    {-692, ERR_23000},    // key still referenced
    {-1213, ERR_22005},   // character to numeric conversion
    {-1279, ERR_22001},   // value longer than its string column
    {-1260, ERR_22005},   // no conversion between the types
    {-1214, ERR_22003},   // beyond SMALLINT
    {-1215, ERR_22003},   // beyond INTEGER
    {-1226, ERR_22003},   // beyond the decimal's precision
    {-1204, ERR_22008},   // invalid year
    {-1205, ERR_22008},   // invalid month
    {-1206, ERR_22008},   // invalid day
    {-1218, ERR_22008},   // string to date conversion
    {-1262, ERR_22008},   // non-numeric character in a datetime
    {-1263, ERR_22008},   // datetime field out of range
    {-1264, ERR_22008},   // extra characters after a datetime
    {-951, ERR_28000},    // password or user refused
    {-387, ERR_28000},    // no connect permission
    {-243, ERR_40001},    // could not position: locked
    {-244, ERR_40001},    // could not read: locked
    {-245, ERR_40001},    // could not position in an index: locked
    {-246, ERR_40001},    // could not read an index: locked
    {-25582, ERR_08S01},  // network connection broken
    {-458, ERR_40001},    // the transaction was aborted: rolled back by the database
    {-349, ERR_08S01},    // no database selected: the session with the server is gone
};
}  // namespace

ErrorCode inf_SqlcodeToError(int32_t code, ErrorCode fallback) {
  int16_t low = static_cast<int16_t>(code & 0xFFFF);
  if (low == 0) return ERR_SUCCESS;
  return ERR_StateOf(kIfxStates, low, fallback);
}

ErrorCode inf_PostError(ErrorList* list, ErrorCode fallback) {
  int32_t code = inf_Ca().sqlcode;
  ErrorCode state = inf_SqlcodeToError(code, ERR_S1000);
  std::string text = inf_ErrorText(code);
  ERR_PostText(list, state == ERR_SUCCESS ? ERR_S1000 : state, code, text.c_str());
  ErrorCode rc = inf_SqlcodeToError(code, fallback);
  return rc == ERR_SUCCESS ? fallback : rc;
}

void inf_ExitHook() {
  if (!inf_State().everOpened) return;
  sqlbreak();
  sqlexit();
}

}  // namespace vtr
