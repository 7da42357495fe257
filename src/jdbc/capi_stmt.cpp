// capi_stmt.cpp - the call-interface core's execution, result and fetching calls; see capi.h.
#include "jdbc/capi.h"

namespace vtr {

void CAPI_FreeTextArray(char** texts, int32_t count) {
  if (!texts) return;
  for (int32_t i = 0; i < count; ++i) CAPI_Free(texts[i]);
  CAPI_Free(texts);
}

void CAPI_FreeColDescArray(ColDesc** descs, int32_t count) {
  if (!descs) return;
  for (int32_t i = 0; i < count; ++i) {
    ColDesc* d = descs[i];
    if (!d) continue;
    CAPI_Free(d->label);
    CAPI_Free(d->catalogName);
    CAPI_Free(d->schemaName);
    CAPI_Free(d->tableName);
    CAPI_Free(d->columnName);
    CAPI_Free(d->typeName);
    CAPI_Free(d);
  }
  CAPI_Free(descs);
}

int32_t CAPI_StmtExecimm(uint32_t, const char*) { return -1; }
int32_t CAPI_StmtPrepare(uint32_t, const char*) { return -1; }
int32_t CAPI_StmtExecute(uint32_t, int32_t, Parameter* const*) { return -1; }
int32_t CAPI_StmtFetch(uint32_t) { return -1; }
char** CAPI_StmtFetchPar(uint32_t, int32_t* count) {
  if (count) *count = 0;
  return nullptr;
}
char** CAPI_StmtGetColNames(uint32_t, int32_t* count) {
  if (count) *count = 0;
  return nullptr;
}
ColDesc** CAPI_StmtGetColDesc(uint32_t, int32_t* count) {
  if (count) *count = 0;
  return nullptr;
}
int32_t CAPI_StmtCancel(uint32_t) { return -1; }
int32_t CAPI_StmtRowcount(uint32_t) { return -1; }
void CAPI_StmtSetCursorName(uint32_t, const char*) {}
char* CAPI_StmtGetCursorName(uint32_t) { return nullptr; }
int32_t CAPI_StmtGetMoreResults(uint32_t) { return -1; }
char* CAPI_StmtGetData(uint32_t, int32_t, int32_t) { return nullptr; }
int32_t CAPI_StmtExtendedFetch(uint32_t, int32_t, int32_t) { return -1; }
int32_t CAPI_StmtSetPos(uint32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t CAPI_StmtAddUpdate(uint32_t, int32_t, int32_t, int32_t, int32_t, Parameter* const*) {
  return 0;
}

}  // namespace vtr
