// options.cpp - option parsing and usage texts (prefix opt_), and the project's own getopt
// scanner (getopt, getopt_long, getopt_internal). A usage error ends the program: this file
// is in vtr_util_program, which only programs link (the program name, which the log lines
// of every library carry, is in program_name.cpp).
//
// The scanner keeps its state process-wide in the GNU manner. Non-options met during a scan
// are gathered into one block [first, last) that is rotated behind each option found, so when
// the scan ends every option precedes every non-option and g_optind points at the first
// non-option. The option parser runs the scanner over the table's long names and letters with
// the scanner's messages off and turns every error into opt_UsageExit.
#include "util/options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/argv.h"

namespace vtr {

int g_optind = 1;
char* g_optarg = nullptr;
int g_opterr = 1;
int g_optopt = '?';

namespace {

enum class Ordering { kPermute, kRequireOrder, kReturnInOrder };

struct ScanState {
  bool initialized = false;
  const char* nextChar = nullptr;  // inside a group of letters
  Ordering ordering = Ordering::kPermute;
  int firstNonopt = 1;  // the block of non-options skipped so far
  int lastNonopt = 1;
};
ScanState g_scan;

const ProgramDesc* g_desc = nullptr;
UsageExitHook g_usageExit = nullptr;

// Moves the skipped non-options [first, last) behind the options [last, g_optind).
void Exchange(char** argv) {
  std::rotate(argv + g_scan.firstNonopt, argv + g_scan.lastNonopt, argv + g_optind);
  g_scan.firstNonopt += g_optind - g_scan.lastNonopt;
  g_scan.lastNonopt = g_optind;
}

bool IsNonOption(const char* arg, bool plusIsOption) {
  if (arg[0] == '\0' || arg[1] == '\0') return true;
  return !(arg[0] == '-' || (plusIsOption && arg[0] == '+'));
}

// Long option at `name` (the text after "--", "+" or, long-only, "-"). Answers the scanner's
// result, or -2 when long-only found no match and the caller should try letters.
int ScanLong(int argc, char** argv, const char* name, const char* letters, bool colonMode,
             const LongOption* longopts, int* longindex, bool mayFallBack) {
  const char* end = name;
  while (*end && *end != '=') ++end;
  const size_t nameLen = static_cast<size_t>(end - name);
  const char* arg = argv[g_optind];

  int found = -1;
  bool ambiguous = false;
  for (int i = 0; longopts[i].name; ++i) {
    if (std::strncmp(longopts[i].name, name, nameLen) != 0) continue;
    if (std::strlen(longopts[i].name) == nameLen) {  // an exact name always wins
      found = i;
      ambiguous = false;
      break;
    }
    if (found < 0) {
      found = i;
    } else {
      ambiguous = true;
    }
  }

  if (ambiguous) {
    if (g_opterr) std::fprintf(stderr, "%s: option '%s' is ambiguous\n", argv[0], arg);
    g_scan.nextChar = nullptr;
    ++g_optind;
    g_optopt = 0;
    return '?';
  }
  if (found < 0) {
    if (mayFallBack && arg[1] != ':' && std::strchr(letters, arg[1])) return -2;
    if (g_opterr) std::fprintf(stderr, "%s: unrecognized option '%s'\n", argv[0], arg);
    g_scan.nextChar = nullptr;
    ++g_optind;
    g_optopt = 0;
    return '?';
  }

  const LongOption& opt = longopts[found];
  g_scan.nextChar = nullptr;
  ++g_optind;
  g_optarg = nullptr;
  if (*end == '=') {
    if (opt.hasArg == LONGOPT_NONE) {
      if (g_opterr) {
        std::fprintf(stderr, "%s: option '%.*s' doesn't allow an argument\n", argv[0],
                     static_cast<int>(end - arg), arg);
      }
      g_optopt = opt.val;
      return '?';
    }
    g_optarg = const_cast<char*>(end + 1);
  } else if (opt.hasArg == LONGOPT_REQUIRED) {
    if (g_optind >= argc) {
      if (g_opterr && !colonMode) {
        std::fprintf(stderr, "%s: option '%s' requires an argument\n", argv[0], arg);
      }
      g_optopt = opt.val;
      return colonMode ? ':' : '?';
    }
    g_optarg = argv[g_optind++];
  }
  if (longindex) *longindex = found;
  if (opt.flag) {
    *opt.flag = opt.val;
    return 0;
  }
  return opt.val;
}

// The scan's first call (or the first after g_optind was set to 0): where it starts and the
// ordering the letters ("-", "+") or POSIXLY_CORRECT ask for.
void InitScan(const char* letters) {
  if (g_optind == 0) g_optind = 1;
  g_scan.firstNonopt = g_scan.lastNonopt = g_optind;
  g_scan.nextChar = nullptr;
  g_scan.initialized = true;
  if (letters[0] == '-') {
    g_scan.ordering = Ordering::kReturnInOrder;
  } else if (letters[0] == '+' || std::getenv("POSIXLY_CORRECT")) {
    g_scan.ordering = Ordering::kRequireOrder;
  } else {
    g_scan.ordering = Ordering::kPermute;
  }
}

// When permuting: the non-options passed so far moved behind the options, and those that
// follow skipped.
void SkipNonOptions(int argc, char** argv, bool plusIsOption) {
  if (g_scan.firstNonopt != g_scan.lastNonopt && g_scan.lastNonopt != g_optind) {
    Exchange(argv);
  } else if (g_scan.lastNonopt != g_optind) {
    g_scan.firstNonopt = g_optind;
  }
  while (g_optind < argc && IsNonOption(argv[g_optind], plusIsOption)) ++g_optind;
  g_scan.lastNonopt = g_optind;
}

// "--" ends the options: everything after it counts as non-options.
void EndAtDoubleDash(int argc, char** argv) {
  ++g_optind;
  if (g_scan.firstNonopt != g_scan.lastNonopt && g_scan.lastNonopt != g_optind) {
    Exchange(argv);
  } else if (g_scan.firstNonopt == g_scan.lastNonopt) {
    g_scan.firstNonopt = g_optind;
  }
  g_scan.lastNonopt = argc;
  g_optind = argc;
}

// Advances to the next argument. True with *answer for the end (-1), a non-option in order
// (1) or a long option's answer; false for a group of option letters, g_scan.nextChar on its
// first letter.
bool NextArgument(int argc, char** argv, const char* letters, bool colonMode,
                  const LongOption* longopts, int* longindex, int longOnly, int* answer) {
  const bool plusIsOption = longopts != nullptr;
  if (g_scan.lastNonopt > g_optind) g_scan.lastNonopt = g_optind;
  if (g_scan.firstNonopt > g_optind) g_scan.firstNonopt = g_optind;

  if (g_scan.ordering == Ordering::kPermute) SkipNonOptions(argc, argv, plusIsOption);
  if (g_optind != argc && std::strcmp(argv[g_optind], "--") == 0) EndAtDoubleDash(argc, argv);

  if (g_optind == argc) {
    if (g_scan.firstNonopt != g_scan.lastNonopt) g_optind = g_scan.firstNonopt;
    g_scan.nextChar = nullptr;
    *answer = -1;
    return true;
  }

  if (IsNonOption(argv[g_optind], plusIsOption)) {
    if (g_scan.ordering == Ordering::kRequireOrder) {
      *answer = -1;
      return true;
    }
    g_optarg = argv[g_optind++];
    *answer = 1;
    return true;
  }

  const char* arg = argv[g_optind];
  if (longopts) {
    if (arg[0] == '+') {
      *answer = ScanLong(argc, argv, arg + 1, letters, colonMode, longopts, longindex, false);
      return true;
    }
    if (arg[1] == '-') {
      *answer = ScanLong(argc, argv, arg + 2, letters, colonMode, longopts, longindex, false);
      return true;
    }
    // Long-only: "-name" is tried as a long name first, except a single known letter.
    if (longOnly && (arg[2] != '\0' || !std::strchr(letters, arg[1]))) {
      int r = ScanLong(argc, argv, arg + 1, letters, colonMode, longopts, longindex, true);
      if (r != -2) {
        *answer = r;
        return true;
      }
    }
  }
  g_scan.nextChar = arg + 1;
  return false;
}

// The next letter of the current group, with its value (inside the group or the next
// argument) when the letters give it one.
int ScanLetter(int argc, char** argv, const char* letters, bool colonMode) {
  const char c = *g_scan.nextChar++;
  const char* spec = (c != ':' && c != '\0') ? std::strchr(letters, c) : nullptr;
  if (*g_scan.nextChar == '\0') ++g_optind;
  if (!spec) {
    if (g_opterr && !colonMode) std::fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], c);
    g_optopt = static_cast<unsigned char>(c);
    return '?';
  }
  if (spec[1] == ':') {
    if (spec[2] == ':') {  // optional value: only inside the group
      if (*g_scan.nextChar) {
        g_optarg = const_cast<char*>(g_scan.nextChar);
        ++g_optind;
      }
    } else if (*g_scan.nextChar) {
      g_optarg = const_cast<char*>(g_scan.nextChar);
      ++g_optind;
    } else if (g_optind >= argc) {
      if (g_opterr && !colonMode) {
        std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], c);
      }
      g_optopt = static_cast<unsigned char>(c);
      g_scan.nextChar = nullptr;
      return colonMode ? ':' : '?';
    } else {
      g_optarg = argv[g_optind++];
    }
    g_scan.nextChar = nullptr;
  }
  return static_cast<unsigned char>(c);
}

}  // namespace

int getopt_internal(int argc, char** argv, const char* letters, const LongOption* longopts,
                    int* longindex, int longOnly) {
  if (!letters) letters = "";
  if (argc < 1 || !argv) return -1;
  g_optarg = nullptr;

  if (g_optind == 0 || !g_scan.initialized) InitScan(letters);
  if (letters[0] == '-' || letters[0] == '+') ++letters;
  const bool colonMode = letters[0] == ':';

  if (!g_scan.nextChar || *g_scan.nextChar == '\0') {
    int answer = 0;
    if (NextArgument(argc, argv, letters, colonMode, longopts, longindex, longOnly, &answer))
      return answer;
  }
  return ScanLetter(argc, argv, letters, colonMode);
}

int getopt(int argc, char** argv, const char* letters) {
  return getopt_internal(argc, argv, letters, nullptr, nullptr, 0);
}

int getopt_long(int argc, char** argv, const char* letters, const LongOption* longopts,
                int* longindex) {
  return getopt_internal(argc, argv, letters, longopts, longindex, 0);
}

// ---- usage -------------------------------------------------------------------------------

namespace {

constexpr size_t kUsageWidth = 78;

}  // namespace

std::string opt_UsageText(const ProgramDesc& desc) {
  const char* prog = opt_ProgramName();
  const size_t progLen = std::strlen(prog);
  std::string out;
  out += desc.banner ? desc.banner : "";
  out += "\nUsage:\n  ";
  out += prog;

  std::string letters;
  size_t longest = 0;
  const OptionDef* rows = desc.options;
  for (const OptionDef* r = rows; r && r->name; ++r) {
    if (r->letter) letters += r->letter;
    longest = std::max(longest, std::strlen(r->name));
  }
  if (!letters.empty()) out += " [-" + letters + "]";

  size_t lineLen = progLen + letters.size() + 2 + (letters.empty() ? 1 : 0);
  const std::string indent(progLen + 2, ' ');
  auto place = [&](const std::string& item) {
    if (lineLen + item.size() > kUsageWidth) {
      out += "\n" + indent;
      lineLen = indent.size();
    }
    out += item;
    lineLen += item.size();
  };
  for (const OptionDef* r = rows; r && r->name; ++r) {
    std::string item = std::string(" [+") + r->name;
    if (r->kind == OPT_TEXT || r->kind == OPT_CALLBACK) item += " arg";
    if (r->kind == OPT_INT || r->kind == OPT_NUMBER) item += " num";
    item += "]";
    place(item);
  }
  if (desc.synopsis && *desc.synopsis) place(std::string(" ") + desc.synopsis);
  out += "\n";

  const size_t width = longest + 2;
  for (const OptionDef* r = rows; r && r->name; ++r) {
    out += "  +";
    out += r->name;
    out.append(width - std::strlen(r->name) + 1, ' ');  // left-aligned in the field, a blank
    out += r->help ? r->help : "";
    out += "\n";
  }
  return out;
}

void opt_Usage() {
  if (!g_desc) return;
  std::string text = opt_UsageText(*g_desc);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void opt_SetUsageExit(UsageExitHook hook) {
  g_usageExit = hook;
}

void opt_UsageExit() {
  if (g_usageExit) {
    g_usageExit();
  } else {
    opt_Usage();
  }
  ProgramExit(1);
}

// ---- the parser --------------------------------------------------------------------------

namespace {

// Signed decimal: leading white space and a sign, digits up to the first non-digit; not a
// number reads 0; the result is clamped to 32 bits.
int32_t ToInt32(const char* text) {
  if (!text) return 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void Apply(const OptionDef& row, char* value) {
  if (!row.target.var) return;
  switch (row.kind) {
    case OPT_FLAG:
      *static_cast<int32_t*>(row.target.var) = 1;
      break;
    case OPT_TEXT:
      *static_cast<const char**>(row.target.var) = value;
      break;
    case OPT_INT:
    case OPT_NUMBER:
      *static_cast<int32_t*>(row.target.var) = ToInt32(value);
      break;
    case OPT_CALLBACK:
      row.target.fn(&row, value);
      break;
    default:
      break;
  }
}

// Names the option the scan refused on standard error, before the usage text: an unknown
// one, or one that needs a value and has none.
void RefusedOption(const OptionDef* rows, int argc, char** argv) {
  const int at = g_optind - 1;
  std::string word = at >= 1 && at < argc && argv[at] ? argv[at] : "";
  std::string name = word;
  while (!name.empty() && (name[0] == '+' || name[0] == '-')) name.erase(0, 1);
  name = name.substr(0, name.find('='));
  bool known = false;
  for (const OptionDef* r = rows; r && r->name && !known; ++r) known = name == r->name;
  if (g_optopt > ' ' && g_optopt < 127 && !known) {
    const char letter = static_cast<char>(g_optopt);
    bool letterKnown = false;
    for (const OptionDef* r = rows; r && r->name; ++r) letterKnown = letterKnown || r->letter == letter;
    std::fprintf(stderr, letterKnown ? "%s: option -%c needs a value\n" : "%s: unknown option -%c\n",
                 opt_ProgramName(), letter);
  } else if (known) {
    std::fprintf(stderr, "%s: option +%s needs a value\n", opt_ProgramName(), name.c_str());
  } else {
    std::fprintf(stderr, "%s: unknown option %s\n", opt_ProgramName(), word.c_str());
  }
  std::fflush(stderr);
}

}  // namespace

int opt_ParseArgs(const ProgramDesc* desc, int* argc, char*** argv) {
  if (!desc || !argc || !argv || !*argv || *argc < 1) return -1;
  g_desc = desc;
  ut_DetectOwnConsole();
  if (desc->flags) ut_ExpandArgv(argc, argv, desc->flags);
  if (!opt_ProgramNameSet()) {
    std::string name = opt_DeriveProgramName((*argv)[0]);
    opt_SetProgramName(name.c_str());
  }

  int shared = -1;  // the row index of the long option found
  std::vector<LongOption> longs;
  std::string letters;
  const OptionDef* rows = desc->options;
  for (int i = 0; rows && rows[i].name; ++i) {
    longs.push_back(
        {rows[i].name, rows[i].kind == OPT_FLAG ? LONGOPT_NONE : LONGOPT_REQUIRED, &shared, i});
    if (rows[i].letter) {
      letters += rows[i].letter;
      if (rows[i].kind != OPT_FLAG) letters += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  g_opterr = 0;
  g_optind = 0;  // a fresh scan
  for (;;) {
    int c = getopt_long(*argc, *argv, letters.c_str(), longs.data(), nullptr);
    if (c == -1) return -1;
    if (c == '?' || c == ':') {
      RefusedOption(rows, *argc, *argv);
      opt_UsageExit();
    }
    const OptionDef* row = nullptr;
    if (c == 0) {
      row = &rows[shared];
    } else {
      for (int i = 0; rows[i].name; ++i) {
        if (rows[i].letter && static_cast<unsigned char>(rows[i].letter) == c) {
          row = &rows[i];
          break;
        }
      }
    }
    if (!row) opt_UsageExit();
    Apply(*row, g_optarg);
  }
}

}  // namespace vtr
