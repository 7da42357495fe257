// logtext.h - outside text made safe for a log or trace line (prefix ut_).
//
// A user name, SQL text or peer message that holds a line feed would start a line of its
// own in a log and could pass for an entry of the program; a carriage return or an escape
// sequence could hide what comes before it on a terminal. Every log and trace writer passes
// outside text through the one routine here: each control character (below 0x20, and
// 0x7F) becomes a visible escape - "\n", "\r", "\t" or "\xNN" - and every other byte stays
// as it is. logmsg applies it to its whole line (its own formats never hold a control
// character past the line end); the trace applies it to the arguments of each line, whose
// formats may hold line feeds of their own.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace vtr {

// True when the text holds a control character.
bool ut_HasControls(std::string_view text);

// The text with its control characters escaped.
std::string ut_EscapeControls(std::string_view text);

// The same into out (no NUL added): stops before an escape or byte that no longer fits in
// capacity; answers the bytes written.
size_t ut_EscapeControls(std::string_view text, char* out, size_t capacity);

// Formats like vsnprintf (d i u o x X f e g E G c s p, flags, width, precision, the length
// modifiers hh h l ll z j t) and appends the text to out, the control characters of every %s and %c
// argument escaped; the format's own text is kept as it is. A conversion it does not know
// ends the text there.
void ut_AppendFormatEscaped(std::string* out, const char* format, va_list args);

}  // namespace vtr
