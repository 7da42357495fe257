// capi_catalog.cpp - the call-interface core's catalog results (the JDBC metadata layouts
// over the ODBC catalog results), information items and messages; see capi.h.
#include "jdbc/capi.h"

namespace vtr {

int32_t CAPI_CatGetTables(uint32_t, const char*, const char*, const char*, int32_t,
                          const char* const*) { return -1; }
int32_t CAPI_CatGetTablePrivileges(uint32_t, const char*, const char*, const char*) { return -1; }
int32_t CAPI_CatGetProcedures(uint32_t, const char*, const char*, const char*) { return -1; }
int32_t CAPI_CatGetProcedureColumns(uint32_t, const char*, const char*, const char*,
                                    const char*) { return -1; }
int32_t CAPI_CatGetColumns(uint32_t, const char*, const char*, const char*, const char*) {
  return -1;
}
int32_t CAPI_CatGetColumnPrivileges(uint32_t, const char*, const char*, const char*,
                                    const char*) { return -1; }
int32_t CAPI_CatGetTypeInfo(uint32_t, int32_t) { return -1; }
int32_t CAPI_CatGetSpecialColumns(uint32_t, int32_t, const char*, const char*, const char*,
                                  int32_t, int32_t) { return -1; }
int32_t CAPI_CatGetPrimaryKeys(uint32_t, const char*, const char*, const char*) { return -1; }
int32_t CAPI_CatGetCrossReference(uint32_t, const char*, const char*, const char*, const char*,
                                  const char*, const char*) { return -1; }
int32_t CAPI_CatGetIndexInfo(uint32_t, const char*, const char*, const char*, int32_t,
                             int32_t) { return -1; }
char* CAPI_InfoGetString(uint32_t, int32_t) { return nullptr; }
int32_t CAPI_InfoGetInteger(uint32_t, int32_t) { return -1; }
char* CAPI_ErrorGetErrors(uint32_t, uint32_t) { return nullptr; }

}  // namespace vtr
