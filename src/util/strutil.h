// strutil.h - string and path routines (prefix ut_).
//
// White space is the ASCII set blank, tab, newline, vertical tab, form feed and carriage
// return ("\r" counts, so CRLF text reads like LF text). Case is folded in ASCII only,
// never through the user's locale; every character class works on unsigned char.
// Paths accept both "/" and "\" as directory separators.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

namespace vtr {

constexpr bool ut_IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr char ut_ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
constexpr bool ut_IsPathSep(char c) {
  return c == '/' || c == '\\';
}

// ASCII case-insensitive compares: <0, 0, >0 like strcmp (bytes compared as unsigned char).
int ut_StrCaseCmp(const char* a, const char* b);
int ut_StrNCaseCmp(const char* a, const char* b, size_t n);

// ut_ChangeExt modes.
enum : int { UT_EXT_REMOVE = 0, UT_EXT_REPLACE = 1, UT_EXT_ADD = 2 };

// The path with the extension of its last component (the part after its last ".") removed
// (mode 0), replaced by "." + extension (mode 1; added when there is none) or added when
// there is none (mode 2; an existing one stays). The answer is a PATH_MAX buffer of the
// calling thread, overwritten by its next call; null for a null path, a null extension in
// modes 1 and 2, an unknown mode, or a result that does not fit PATH_MAX - 1 characters.
char* ut_ChangeExt(const char* path, const char* extension, int mode);

// First position of word in text, ignoring case; null when absent (an empty word: text).
const char* ut_StrCaseStr(const char* text, const char* word);
inline char* ut_StrCaseStr(char* text, const char* word) {
  return const_cast<char*>(ut_StrCaseStr(static_cast<const char*>(text), word));
}

// After leading white space of text: when text begins with keyword (ignoring case) and the
// keyword is followed by the end or white space, the position after it with the white space
// skipped; else null.
const char* ut_MatchKeyword(const char* keyword, const char* text);
inline char* ut_MatchKeyword(const char* keyword, char* text) {
  return const_cast<char*>(ut_MatchKeyword(keyword, static_cast<const char*>(text)));
}

// Cuts trailing white space in place; answers the last kept character, or null when
// nothing is left (and for a null or empty text).
char* ut_TrimRight(char* text);

// First character that is not white space.
const char* ut_SkipBlanks(const char* text);
inline char* ut_SkipBlanks(char* text) {
  return const_cast<char*>(ut_SkipBlanks(static_cast<const char*>(text)));
}

// Copies text to destination; answers the position of the copy's terminating NUL.
char* ut_StpCpy(char* destination, const char* text);

// The n-th item (from 1) of a comma-separated list as a new text (free with ut_Free),
// without its leading and trailing white space; null for a null or empty list, n = 0,
// fewer than n items, or when memory runs out.
char* ut_ListItem(const char* list, size_t n);
// The position (from 1) of the first item of a comma-separated list that is word exactly
// (case counts), after the item's leading blanks; a blank between word and the comma makes
// no match. 0 for none, or a null list or word.
size_t ut_ListFind(const char* list, const char* word);

// A whole decimal number: digits only (no sign, no blanks), at most `max`. True and the
// number, else false.
bool ut_ParseWholeNumber(const char* text, uint64_t max, uint64_t* value);

// The one reading of a yes/no setting: 1, on, true, yes, y are yes; 0, off, false, no, n are
// no (any case, blanks around ignored). True and the answer, else false (a null or empty
// text, or any other word): the caller refuses it, naming the key and kYesNoValues.
bool ut_ParseYesNo(const char* text, bool* value);
inline constexpr const char* kYesNoValues = "1, on, true, yes or y; 0, off, false, no or n";

// Every "/" becomes "\".
void ut_SlashToBackslash(char* path);

// ut_SplitPath: sizes of the out buffers (with the NUL) and the answer flags.
constexpr size_t UT_SPLIT_INPUT = 260;  // characters of the path looked at
constexpr size_t UT_SPLIT_DRIVE = 3;    // "C:" at most
constexpr size_t UT_SPLIT_PART = 256;   // directory, name, extension: 255 characters each
enum : int {
  UT_SPLIT_WILD = 1,
  UT_SPLIT_EXT = 2,
  UT_SPLIT_NAME = 4,
  UT_SPLIT_DIR = 8,
  UT_SPLIT_DRIVEF = 0x10,
};

// Splits a path into drive ("X:"), directory (up to and with the last separator), name and
// extension (from the last "." of the last component, with the dot). Leading blanks are
// skipped; a last component "." or ".." counts as directory. Each out argument may be
// null, otherwise it has room for the sizes above. Answers the flags, or -1 (outs empty)
// for a null path, a path longer than UT_SPLIT_INPUT characters or a part that does not fit.
int ut_SplitPath(const char* path, char* drive, char* directory, char* name, char* extension);

}  // namespace vtr
