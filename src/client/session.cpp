// session.cpp - LocalSession: the session's exchanges as plain calls through the driver's
// table (see session.h). The remote session falls back on these where it cannot pipeline.
#include "client/session.h"

namespace vtr {
namespace {

void LocalCloseCursorUnheeded(const DriverOps* ops, CursorHandle cursor) {
  if (ops && ops->CloseCursor) ops->CloseCursor(cursor);
}

ErrorCode LocalPrepareDescribing(const DriverOps* ops, CursorHandle cursor, const char* sql,
                                 ErrorCode* describeCode, uint16_t* count,
                                 ColumnDescriptor** descriptors) {
  *describeCode = ERR_IM001;
  *count = 0;
  *descriptors = nullptr;
  if (!ops || !ops->Prepare) return ERR_IM001;
  const ErrorCode rc = ops->Prepare(cursor, sql);
  if (rc == ERR_SUCCESS)
    *describeCode =
        ops->DescribeParams ? ops->DescribeParams(cursor, count, descriptors) : ERR_SUCCESS;
  return rc;
}

ErrorCode LocalSetParamsExecute(const DriverOps* ops, CursorHandle cursor, RowSet* values,
                                ErrorCode* paramsCode, uint16_t) {
  *paramsCode = ERR_IM001;
  if (!ops || !ops->Execute || !ops->SetParams) {
    RS_Destroy(values);  // SetParams takes them on every path (driver/ops.h)
    return ERR_IM001;
  }
  *paramsCode = ops->SetParams(cursor, values);
  if (*paramsCode != ERR_SUCCESS) return *paramsCode;
  return ops->Execute(cursor);
}

ErrorCode LocalExecuteFolding(const DriverOps* ops, CursorHandle cursor, uint16_t) {
  if (!ops || !ops->Execute) return ERR_IM001;
  return ops->Execute(cursor);
}

ErrorCode LocalFetchAhead(const DriverOps* ops, CursorHandle cursor, uint16_t maximum,
                          RowSet* rows) {
  if (!ops || !ops->Fetch) return ERR_IM001;
  return ops->Fetch(cursor, maximum, rows);
}

void LocalGetInfoNumbers(const DriverOps* ops, ConnHandle conn, const InfoId* ids, int32_t* values,
                         size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = 0;
  if (!ops || !ops->GetInfo) return;
  for (size_t i = 0; i < count; ++i) {
    unsigned char buffer[4] = {};
    uint16_t length = 0;
    if (ops->GetInfo(conn, ids[i], buffer, sizeof buffer, &length) == ERR_SUCCESS)
      values[i] = INFO_GetInt(buffer);
  }
}

}  // namespace

const SessionOps LocalSession = {LocalCloseCursorUnheeded, LocalPrepareDescribing,
                                 LocalSetParamsExecute,    LocalExecuteFolding,
                                 LocalFetchAhead,          LocalGetInfoNumbers};

}  // namespace vtr
