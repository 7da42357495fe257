// initsql.h - reading a driver's initial SQL file (prefix DRV_).
//
// A data source may name a file of SQL that runs on every new connection. The name is
// completed and the file read here, the same way for every driver; what the text means and
// how it runs is the driver's own business.
//
// - A name whose last component (the part after the last "/" or "\") has no "." gets
//   ".sql".
// - The file is opened close-on-exec and without waiting (a FIFO or a device never blocks
//   the open), and only a regular file is read: the check is made on the open descriptor,
//   so the name cannot be swapped between the check and the read.
// - It is read whole to its end, however long its lines, and at most `bound` bytes: a file
//   that holds more (grown since it was looked at included) is refused, never cut.
// - Every failure is logged at ERROR with the path and the system's reason.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vtr {

// The path opened for a configured name.
std::string DRV_InitSqlPath(std::string_view name);

// Reads the initial SQL file of name into *text, the path read in *path (set first, also
// on a failure). False, after an ERROR line, when the file cannot be opened or read, is not
// a regular file, holds more than bound bytes or memory runs out.
bool DRV_ReadInitialSql(const char* name, size_t bound, std::string* path, std::string* text);

}  // namespace vtr
