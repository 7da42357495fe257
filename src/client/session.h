// session.h - a connection's session with its driver: the exchanges the client library makes
// as one (prefix Session*, LocalSession).
//
// The client objects reach their database through two tables their connection holds: the
// driver's DriverOps, one call per slot, and the session's SessionOps, the few exchanges that
// a driver may carry as one - a remote driver over a stream sends their calls without
// waiting for each reply, in the pairs the pipelining contract allows (wire/pipeline.h).
// The driver initialiser that fills the connection's engine names its session too
// (cli_SetDriverInit); LocalSession, the default, makes the plain calls through ops, and
// RemoteSession (remote_driver.h) is the remote driver's. No caller asks which one it holds.
//
// Contract of every session, whatever it sends: each entry answers, hands out and leaves
// behind exactly what its calls made one after the other through ops would (codes, rows,
// descriptors, the driver's last messages); ops is the connection's table, the handles its
// driver's. A null ops, or one without the slot an entry needs, answers 30 (IM001).
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"

namespace vtr {

struct SessionOps {
  // CloseCursor whose answer the caller does not read.
  void (*CloseCursorUnheeded)(const DriverOps* ops, CursorHandle cursor);
  // Prepare, then DescribeParams when it succeeded. Answers the Prepare's code; when it is 0,
  // *describeCode, *count and *descriptors are DescribeParams' (the caller frees them).
  ErrorCode (*PrepareDescribing)(const DriverOps* ops, CursorHandle cursor, const char* sql,
                                 ErrorCode* describeCode, uint16_t* count,
                                 ColumnDescriptor** descriptors);
  // SetParams, then Execute when it succeeded. *paramsCode gets SetParams' answer; when it
  // is not 0 the answer is the same and nothing was executed. Ownership of values is
  // SetParams'. foldRows > 0: the rows the application's first Fetch will ask for, where it
  // can read the result by Fetch alone (forward-only, read-only, no output parameters); a
  // session may bring that block with the execute and answer the Fetch from it.
  ErrorCode (*SetParamsExecute)(const DriverOps* ops, CursorHandle cursor, RowSet* values,
                                ErrorCode* paramsCode, uint16_t foldRows);
  // Execute without values, with foldRows as above.
  ErrorCode (*ExecuteFolding)(const DriverOps* ops, CursorHandle cursor, uint16_t foldRows);
  // Fetch of up to maximum rows, asked for where the result is read by Fetch alone and has
  // no long column (a session may ask for the next block before the caller does).
  ErrorCode (*FetchAhead)(const DriverOps* ops, CursorHandle cursor, uint16_t maximum,
                          RowSet* rows);
  // The numbers of count GetInfo items of one connection: values[i] is the item's number,
  // or 0 when its call failed or answered no number.
  void (*GetInfoNumbers)(const DriverOps* ops, ConnHandle conn, const InfoId* ids, int32_t* values,
                         size_t count);
};

// Plain calls through ops, one after the other.
extern const SessionOps LocalSession;

}  // namespace vtr
