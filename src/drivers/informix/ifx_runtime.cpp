// ifx_runtime.cpp - the Informix driver's runtime layer: the two builds' facades behind one
// call table, the login filled from a connect request, the runtime's error texts and the
// shutdown hook.
//
// The 7 build calls the runtime and reads its own communication area (fnsqlca); the 5 build
// calls the wrappers, which connect first and copy the area into wsqlca after each call.
// Message templates are filled by substituting their one "%s" with the error parameter as
// text: a database text never becomes a format.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/errors.h"
#include "drivers/informix/ifx_internal.h"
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

void inf_SetLogin(const ConnectParams& p) {
  ConnectOptions o = ReadConnectOptions(p.options);
  if (inf_Build().version == 5) {
    ifx_login* l = wlogin();
    std::memset(l, 0, sizeof *l);
    PutField5(l->host, sizeof l->host, p.host);
    PutField5(l->user, sizeof l->user, p.user);
    PutField5(l->password, sizeof l->password, p.password);
    PutField(l->service, sizeof l->service, o.service.c_str());
    PutField(l->protocol, sizeof l->protocol, p.protocol);
    return;
  }
  ifx_login* l = fninetlogin();
  std::memset(l, 0, sizeof *l);
  PutField(l->server, sizeof l->server, o.server.c_str());
  PutField(l->host, sizeof l->host, o.host.c_str());
  PutField(l->user, sizeof l->user, p.user);
  PutField(l->password, sizeof l->password, p.password);
  PutField(l->service, sizeof l->service, o.service.c_str());
  PutField(l->protocol, sizeof l->protocol, o.protocol.c_str());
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

ErrorCode inf_SqlcodeToError(int32_t code, ErrorCode fallback) {
  int16_t low = static_cast<int16_t>(code & 0xFFFF);
  if (low == 0) return ERR_SUCCESS;
  if (low == -206) return ERR_S0002;
  return fallback;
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
