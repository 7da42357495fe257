// options.h - command-line options, usage texts and the program name (prefix opt_), with the
// project's own getopt scanner.
//
// A program describes its options in a table of OptionDef rows inside a ProgramDesc and calls
// opt_ParseArgs once at start. Long options are written "+name" (or "--name"), letters "-l";
// a value follows as the next argument or after "="; unique prefixes of long names are
// accepted. Any option error prints the usage text and ends the program with status 1 through
// the opt_UsageExit hook. Options come first in the resulting vector; the arguments that are
// not options stay behind them, starting at g_optind.
//
// The scanner follows the GNU getopt_long rules (permutation, "--" ends the options,
// POSIXLY_CORRECT or a leading "+" in the letter list stops at the first non-option, a leading
// "-" returns non-options in order as 1, a leading ":" answers ':' for a missing value) and
// also takes "+name" as a long option. It lives in namespace vtr; <getopt.h> is never used.
// Parser state is process-wide, as in the GNU scanner: setting g_optind to 0 starts afresh.
//
// Everything but the program name is in vtr_util_program (options.cpp), which only programs
// link; the program name (program_name.cpp) is in vtr_util.
#pragma once
#include <cstdint>
#include <string>

namespace vtr {

enum OptionKind : int32_t {
  OPT_FLAG = 0,      // int32_t variable set to 1
  OPT_TEXT = 1,      // const char* variable: the argument itself (not a copy)
  OPT_INT = 2,       // int32_t variable, signed decimal
  OPT_NUMBER = 3,    // int32_t variable, signed decimal
  OPT_CALLBACK = 4,  // routine called with the row and the value
};

struct OptionDef;
using OptionCallback = void (*)(const OptionDef* row, const char* value);

// Address of the option's variable, or of its callback routine; null accepts the option and
// ignores it.
union OptionTarget {
  void* var;
  OptionCallback fn;
  constexpr OptionTarget() : var(nullptr) {}
  constexpr OptionTarget(std::nullptr_t) : var(nullptr) {}
  constexpr OptionTarget(void* v) : var(v) {}
  constexpr OptionTarget(OptionCallback f) : fn(f) {}
};

struct OptionDef {
  const char* name;  // long name; a row with a null name ends the table
  char letter;       // 0 for none
  int32_t kind;      // OptionKind
  OptionTarget target;
  const char* help;
};

// ProgramDesc flags: expand wildcards in arguments, expand a trailing "@file" response file.
enum : uint32_t { PD_WILDCARDS = 1, PD_RESPONSEFILE = 2 };

struct ProgramDesc {
  const char* banner;    // printed before "Usage:"
  const char* synopsis;  // of the non-option arguments; may be empty
  uint32_t flags;        // PD_*
  const OptionDef* options;
};

// Parses the command line against `desc` (which becomes the descriptor of opt_Usage): notes
// the console, expands the vector as desc->flags ask (argc/argv may be replaced by a new
// vector, free it with ut_FreeArgv), sets the program name when unset, sets each option's
// variable. Answers -1 when all options are read; on an option error it does not return.
// Each call starts a fresh scan.
int opt_ParseArgs(const ProgramDesc* desc, int* argc, char*** argv);

// The usage text of a descriptor, as opt_Usage prints it.
std::string opt_UsageText(const ProgramDesc& desc);
// Prints the usage text of the last parsed descriptor to standard error.
void opt_Usage();

// Usage-and-exit hook: the default prints opt_Usage and ends through ProgramExit(1). A program
// may install its own (it should end the process; if it returns, ProgramExit(1) follows).
// Null restores the default.
using UsageExitHook = void (*)();
void opt_SetUsageExit(UsageExitHook hook);
[[noreturn]] void opt_UsageExit();

// The program name: "" until set. opt_ParseArgs sets it from argv[0] when unset.
const char* opt_ProgramName();
bool opt_ProgramNameSet();
void opt_SetProgramName(const char* name);  // exactly this text (copied); null unsets it
// argv[0] -> program name: the part after the last "/" or "\", without its extension, in
// ASCII lower case ("/opt/v.d/bin/Oracle_Agent.exe" -> "oracle_agent").
std::string opt_DeriveProgramName(const char* argv0);

// ---- the scanner -------------------------------------------------------------------------

enum : int { LONGOPT_NONE = 0, LONGOPT_REQUIRED = 1, LONGOPT_OPTIONAL = 2 };

struct LongOption {
  const char* name;  // null name ends the table
  int hasArg;        // LONGOPT_*
  int* flag;         // non-null: *flag = val and the scanner answers 0
  int val;
};

extern int g_optind;    // index of the next argument (0: restart the scan)
extern char* g_optarg;  // value of the last option, or the non-option in "-" mode
extern int g_opterr;    // nonzero: the scanner prints its own messages to standard error
extern int g_optopt;    // letter (or val) of the option in error

// The letter found, 0 for a long option with a flag variable, its val otherwise, '?' for an
// error, ':' for a missing value when the letter list begins with ":" (after any "+"/"-"),
// 1 for a non-option in "-" mode, -1 at the end. argv is permuted in place.
int getopt_internal(int argc, char** argv, const char* letters, const LongOption* longopts,
                    int* longindex, int longOnly);
int getopt(int argc, char** argv, const char* letters);
int getopt_long(int argc, char** argv, const char* letters, const LongOption* longopts,
                int* longindex);

}  // namespace vtr
