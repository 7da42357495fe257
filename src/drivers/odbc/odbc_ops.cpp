// odbc_ops.cpp - the ODBC back end's DriverOps table (odbc_Ops) with the skeleton slots it
// shares with every driver (14 Reserved, 15 and 16 the descriptions, 20 CloseCursor); its
// slots 9, 10 and 12 end in the skeleton's (odbc_stmt.cpp).
#include "drivers/odbc/odbc_internal.h"

namespace vtr {
namespace {

using Shared = SkeletonOps<kOdbcTraits>;

constexpr DriverOps kOps = {
    /*  0 */ odbc_GetInfo,
    /*  1 */ odbc_SetOption,
    /*  2 */ odbc_GetErrors,
    /*  3 */ odbc_AllocEnv,
    /*  4 */ odbc_FreeEnv,
    /*  5 */ odbc_Connect,
    /*  6 */ odbc_Disconnect,
    /*  7 */ odbc_Cursor,
    /*  8 */ odbc_FreeCursor,
    /*  9 */ odbc_GetCursorName,
    /* 10 */ odbc_SetCursorName,
    /* 11 */ odbc_Prepare,
    /* 12 */ odbc_SetParams,
    /* 13 */ odbc_Execute,
    /* 14 */ Shared::Reserved,
    /* 15 */ Shared::DescribeColumns,
    /* 16 */ Shared::DescribeParams,
    /* 17 */ odbc_NativeSql,
    /* 18 */ odbc_BindParams,
    /* 19 */ odbc_Fetch,
    /* 20 */ Shared::CloseCursor,
    /* 21 */ odbc_Commit,
    /* 22 */ odbc_Rollback,
    /* 23 */ odbc_GetOpTable,
    /* 24 */ odbc_MoreResults,
    // 25 to 34: the catalog table (odbc_FillCatalog, below).
    /* 25 */ nullptr,
    /* 26 */ nullptr,
    /* 27 */ nullptr,
    /* 28 */ nullptr,
    /* 29 */ nullptr,
    /* 30 */ nullptr,
    /* 31 */ nullptr,
    /* 32 */ nullptr,
    /* 33 */ nullptr,
    /* 34 */ nullptr,
    /* 35 */ odbc_DDTypeInfo,
    /* 36 */ nullptr,
    /* 37 */ nullptr,
};

}  // namespace

const DriverOps* odbc_Ops() {
  static const DriverOps ops = [] {
    DriverOps filled = kOps;
    odbc_FillCatalog(&filled);
    return filled;
  }();
  return &ops;
}

}  // namespace vtr
