// initsql.h - reading a driver's initial SQL file (prefix DRV_).
//
// A data source may name a file of SQL that runs on every new connection. The name is
// completed and the file read here, the same way for every driver. Drivers whose file holds
// statements one after another (ended by ";" at a line's end) have it split here too
// (DRV_RunInitialSql); how a statement runs is the driver's own business.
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
#include <functional>
#include <string>
#include <string_view>

namespace vtr {

// The path opened for a configured name.
std::string DRV_InitSqlPath(std::string_view name);

// Reads the initial SQL file of name into *text, the path read in *path (set first, also
// on a failure). False, after an ERROR line, when the file cannot be opened or read, is not
// a regular file, holds more than bound bytes or memory runs out.
bool DRV_ReadInitialSql(const char* name, size_t bound, std::string* path, std::string* text);

// Reads the file of name (DRV_ReadInitialSql) and hands its statements to run one by one, with
// the path read: a line whose last non-blank is ";" ends a statement (the ";" is not part of
// it) and the lines before it are joined by one blank; "#" lines and blank lines are skipped;
// lines are whole, of any length, with only "\n" or "\r\n" taken off. A ";" elsewhere in a
// line is the statement's own. A statement without its ";" when the file ends does not run:
// "Unterminated SQL request (line N)" is logged at ERROR. A file that holds a NUL byte runs
// nothing ("preparation of PATH failed" at ERROR).
void DRV_RunInitialSql(
    const char* name, size_t bound,
    const std::function<void(const std::string& path, const std::string& statement)>& run);

}  // namespace vtr
