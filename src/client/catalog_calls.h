// catalog_calls.h - the 11 catalog calls of the call table (CatalogCall).
//
// CatalogCall<CallId::Tables> ... for each catalog row of driver/calls.h: the driver slot
// its handler calls (kSlot, &DriverOps::DDTables ...) and its entry in a CallLevelApi
// (kEntry, &CallLevelApi::Tables ...). The client's catalog handlers and the Java-side
// call interface name a catalog call by its CallId and take both from here, so neither
// can name a slot or an entry the table does not pair with the call.
#pragma once
#include "client/call_level_api.h"
#include "driver/calls.h"
#include "driver/ops.h"

namespace vtr {

template <CallId Id>
struct CatalogCall;
#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
#define VTR_CALL_CALL(...)
#define VTR_CALL_CAT(N, C, A, F, S, SN, ...)         \
  template <>                                        \
  struct CatalogCall<CallId::N> {                    \
    static constexpr auto kSlot = &DriverOps::SN;    \
    static constexpr auto kEntry = &CallLevelApi::N; \
  };
VTR_CALLS
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL

}  // namespace vtr
