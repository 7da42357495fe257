// argv.h - argument vectors (prefix ut_): splitting a command text into words, rebuilding a
// program's argv with response files and wildcards, and the own-console note.
//
// Every vector made here is a null-terminated array of separately allocated words (checked
// allocation), freed as a whole with ut_FreeArgv. Words have no fixed length limit. Programs
// only: this is in vtr_util_program, which no shared object links.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vtr {

// Splits `text` into words: blanks and tabs separate; a double or single quote opens a part
// that the same quote closes (blanks and the other quote are ordinary inside it), the quotes
// are dropped; outside quotes a backslash makes the next character ordinary and is dropped.
// 0, or -1 for a null text or null out arguments (outputs then untouched).
int ut_BuildArgv(const char* text, int* count, char*** vector);
void ut_FreeArgv(char** vector);  // null is fine
// A vector of copies of `words` (checked allocation), null-terminated.
char** ut_MakeArgv(const std::vector<std::string>& words);

// Rebuilds *argc/*argv as a new vector (free with ut_FreeArgv): with flag 2 (PD_RESPONSEFILE)
// a last argument "@file" is replaced by the words of that file; with flag 1 (PD_WILDCARDS) an
// argument whose last component holds "*" or "?" is replaced by the matching normal files,
// sorted by name (kept unchanged when nothing matches). argv[0] is copied as it is. A
// response file that cannot be opened logs "unable to open response file %s" (ERROR) and
// ends the program through ProgramExit(1).
void ut_ExpandArgv(int* argc, char*** argv, uint32_t flags);

// Longest word of a response file; the characters after it begin the next word.
constexpr int kResponseWordMax = 499;

// Notes whether the process has a console of its own (one that closes with it, so a program
// may ask for RETURN before ending). On this system only VTR_OWN_CONSOLE=1 says so; scripts
// and services never wait. Answers the note, which ut_HasOwnConsole repeats.
bool ut_DetectOwnConsole();
bool ut_HasOwnConsole();
// When the process has a console of its own, asks on standard error for RETURN (standard
// input) before the program ends; otherwise returns at once.
void ut_PressReturnToExit();

}  // namespace vtr
