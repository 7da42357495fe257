// capi_road.h - one run of the call-interface core's 40 calls over a real back end
// (prefix capiroad_): a table made and filled with text parameters, read back through
// descriptions, fetches and values, row sets, further results, cursor names, failures and
// their messages, every catalog call with its JDBC layout, information items, and the
// back end's output parameters and translation where it has them. The back end must be
// set (CAPI_SetBackEnd) before the run.
#pragma once
#include <string>

namespace vtr {

struct CapiRoad {
  std::string name;     // for messages
  std::string connect;  // the connection text
  bool outputParams = false;      // {? = call f(?)} with output parameters
  bool nativeSql = false;         // SQLNativeSql may be called
  bool positionedUpdate = false;  // SQLSetPos with SQL_UPDATE over a row set
  bool rowSets = true;            // SQLExtendedFetch and SQLSetPos (else refused)
  int32_t rowSetCursor = -1;      // the cursor type row sets need (-1: the default)
  bool setPosReads = true;        // values are read at the row SQLSetPos positions to
  bool cursorNames = true;        // SQLSetCursorName keeps the name given
  bool tablePrivileges = true;    // SQLTablePrivileges answers a result
  bool columnPrivileges = true;   // SQLColumnPrivileges answers a result (else IM001)
  bool procedures = true;         // the procedure catalog calls answer a result
  bool specialColumns = true;
  bool foreignKeys = true;
  bool typeInfo = true;
};

// Runs the calls with gtest expectations; the tables it makes begin with "capi_road".
void capiroad_Run(const CapiRoad& road);

}  // namespace vtr
