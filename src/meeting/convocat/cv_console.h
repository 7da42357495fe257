// cv_console.h - the meeting server's console (prefix cv_): one line per call, written
// whole to standard output under one lock, and handed to the listeners (the window's log,
// tests). Text from clients is passed through cv_Shown first, so a client cannot start
// lines of its own or move a terminal's cursor.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace vtr {

// Writes one console line.
void cv_Print(std::string_view line);
// A line of the server's working (commands, transfers, statements with their values): written
// only with the debug lines on (convocat --debug), off by default.
void cv_Debug(std::string_view line);
void cv_SetConsoleDebug(bool on);
// Outside text for the console: control characters become '?'.
std::string cv_Shown(std::string_view text);

// Listeners see every later line; Remove with the id that Add answered.
int cv_AddConsoleListener(std::function<void(const std::string&)> listener);
void cv_RemoveConsoleListener(int id);
// Standard output off or on (tests that only listen); on by default.
void cv_SetConsoleEcho(bool on);

}  // namespace vtr
