// proxy_driver.cpp - the proxy agent's driver: the remote driver's table with the missing
// host refused before any lookup, and the proxy's network error sink (see proxy_driver.h).
#include "drivers/proxy/proxy_driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "client/remote_driver.h"
#include "driver/errors.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/logtext.h"
#include "util/netconfig.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

// Environments whose last connect was refused here, with the text GetErrors hands out.
std::unordered_map<EnvHandle, std::string> g_pending;

ErrorCode ProxyConnect(EnvHandle env, ConnectParams* params, ConnHandle* out) {
  g_pending.erase(env);
  if (params && (!params->host || !*params->host)) {
    if (out) *out = 0;
    // Only a live environment of the remote driver keeps the text.
    MessageList probe{};
    if (DRV_GetErrorsRemote(env, &probe) == ERR_SUCCESS) g_pending[env] = kProxyNoHostText;
    ERR_FreeMessageList(&probe);
    LOGMSG(LOG_ERROR, "%s", kProxyNoHostText);
    return ERR_08004;
  }
  return DRV_ConnectRemote(env, params, out);
}

ErrorCode ProxyGetErrors(Handle handle, MessageList* out) {
  auto it = g_pending.find(handle);
  if (it == g_pending.end()) return DRV_GetErrorsRemote(handle, out);
  if (out) *out = MessageList{};
  const std::string text = it->second + "[SQLSTATE:" + SqlStateTable[ERR_08004].sqlState + "]";
  char* message = ut_TryStrDup(text.c_str());
  char** texts = static_cast<char**>(ut_TryCalloc(1, sizeof(char*)));
  if (!message || !texts) {
    ut_Free(message);
    ut_Free(texts);
    return ERR_S1001;  // stays pending
  }
  texts[0] = message;
  if (out) {
    out->nativeCode = ERR_08004;
    out->count = 1;
    out->texts = texts;
  } else {
    ut_Free(message);
    ut_Free(texts);
  }
  g_pending.erase(it);
  return ERR_SUCCESS;
}

// Slot 37's callee owns the values and the column numbers on every path (the dispatcher
// leaves them to it); the remote driver only sends them, so they are freed here, with the
// record routine that decoded them.
ErrorCode ProxySetPos(CursorHandle cursor, int32_t row, uint16_t operation, uint16_t lock,
                      uint16_t** statuses, uint16_t* statusCount, RowSet* values,
                      uint16_t* columns, uint16_t columnCount) {
  ErrorCode rc = DRV_SetPosRemote(cursor, row, operation, lock, statuses, statusCount, values,
                                  columns, columnCount);
  SetPosArgs owned{0, row, operation, lock, values, columnCount, columns};
  xdr_free(XdrProc<xdr_SetPosArgs>, &owned);
  return rc;
}

ErrorCode ProxyFreeEnv(EnvHandle env) {
  g_pending.erase(env);
  return DRV_FreeEnvRemote(env);
}

DriverOps MakeTable() {
  DriverOps table = RemoteOpTable;
  table.GetErrors = &ProxyGetErrors;
  table.FreeEnv = &ProxyFreeEnv;
  table.Connect = &ProxyConnect;
  table.SetPos = &ProxySetPos;
  return table;
}

const DriverOps g_table = MakeTable();

}  // namespace

const DriverOps* proxy_Ops() {
  return &g_table;
}

ErrorCode proxy_InitEngine(DbEngine* engine) {
  ErrorCode rc = RemoteDriverInit(engine);
  if (rc != ERR_SUCCESS) return rc;
  SetNetErrorSink(&proxy_ShowNetError);
  // Scrolling is the far agent's: without a cursor table no cursor layer goes over the
  // remote driver.
  return DRV_InitEngine(engine, proxy_Ops());
}

void proxy_ShowNetError(const char* text) {
  if (!text || !*text) return;
  int16_t show = 1;
  if (net_ConfigGet(NC_ShowErrors, &show, NCF_INT, 2) == 0 && show == 0) return;
  LOGMSG(LOG_ERROR, "%s", text);
  std::fprintf(stderr, "%s%s\n", kProxyNetErrorPrefix, ut_EscapeControls(text).c_str());
  std::fflush(stderr);
}

void proxy_Reset() {
  g_pending.clear();
}

}  // namespace vtr
