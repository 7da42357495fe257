// exports_catalog.cpp - the exported entry points of the catalog calls (the call table's
// CAT group), each made from its row: shell_Call over the client's handler N##Handler.
#include "odbcshell/exports.h"

#include "client/catalog.h"

using namespace vtr;

#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
#define VTR_CALL_CALL(...)
#define VTR_CALL_CAT(N, C, A, F, S, SN, P, PN, params, args, ...) \
  VTR_ODBC_EXPORT SQLRETURN SQL_API SQL##N params {               \
    return shell_Call<CallId::N, &N##Handler> args;               \
  }
VTR_CALLS
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL
