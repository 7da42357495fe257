// rulebook_keys.h - every section and key of a rulebook that the broker or its agents read,
// and the check of a rulebook against them (prefix rbk_).
//
// A rulebook's sections are of four kinds: the fixed ones ([Request Broker], [Security], the
// network sections), those whose every line is a rule ([Mapping Rules] and the alias
// sections: any key), the agent sections that accept rules name, and the environment
// sections ([Environment <name>], named by an agent section's Environment key or, for the
// broker's own, [Environment Request Broker]: any key). A key or section outside these is
// read by nobody: a misspelt name that silently loses what it says.
//
// rulecheck reports each finding of rbk_CheckRulebook; the broker logs each as a WARNING at
// its start. Neither refuses on them (a value the broker cannot use is refused where it is
// read, see ini_CheckNumbers).
#pragma once
#include <string>
#include <vector>

#include "util/ini.h"

namespace vtr {

struct Rulebook;

// Where a key stands: a fixed section's name, or kRbkAgentSection for every agent section
// (compare its text: the pointer may differ from one unit to the next).
inline constexpr const char* kRbkAgentSection = "<agent section>";

struct RulebookKey {
  const char* section;
  const char* key;
  // The least value that the documentation admits for a number (a lower one is raised by
  // its reader, or makes the key useless); 0 when there is none beyond the reader's range.
  long long least;
};

// Every key, the fixed sections' first (the network rows of net_ConfigTable among them),
// then those of agent sections.
const std::vector<RulebookKey>& rbk_Keys();

// The sections whose keys are free (rules), and the prefix of environment sections.
const std::vector<const char*>& rbk_RuleSections();
inline constexpr const char* kRbkEnvironmentPrefix = "Environment ";

// One text per finding, each beginning "line N: ": an unknown section (with the known name
// it is nearest to, when one is near), a second section of a name (only the first is read),
// an agent or environment section that nothing names, an unknown key in a known section
// (with its nearest known key), a number below its documented least. `book` is the model
// built from the same reader (its mapping rules name the agent sections).
struct RulebookFinding {
  bool belowLeast;   // a number below its least; else a section or key that nobody reads
  std::string text;  // "line N: ..."
};
std::vector<RulebookFinding> rbk_CheckRulebook(IniReader* reader, const Rulebook& book);

}  // namespace vtr
