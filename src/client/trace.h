// trace.h - the client library's trace file (TraceMessage, TraceEnd, prefix cli_Trace).
//
// Every trace line of the client library goes through TraceMessage. When no trace file is
// attached it does nothing (and formats nothing). The ODBC driver attaches the trace file
// named by its settings (DebugFile), the QELM build the one of [QELM] DebugFile. The file
// is opened with O_NOFOLLOW, mode 0600. Passwords are never traced: callers pass texts
// with the password value left out (ConnStrMaskPassword). Single-threaded, like the rest
// of the library: the ODBC driver serialises callers.
#pragma once
#include <cstdio>
#include <string>

namespace vtr {

// Opens path for appending through the private-file opener (util/privfile.h) and attaches
// it; false when it cannot be opened or is refused (tracing stays as it was; `why`, when
// given, says why). A file opened here is closed by cli_TraceClose.
bool cli_TraceOpen(const char* path, std::string* why = nullptr);
// Attaches a stream the caller owns (tests); null detaches.
void cli_TraceAttach(FILE* stream);
// Detaches (closing a file opened by cli_TraceOpen).
void cli_TraceClose();
bool cli_TraceOn();

// Writes the formatted text and a line end, and flushes; nothing when tracing is off.
void TraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "** normal end **", at unload.
void TraceEnd();

}  // namespace vtr
