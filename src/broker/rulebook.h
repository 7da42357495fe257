// rulebook.h - the broker's rule model built from its rulebook (no single prefix: the
// model's own names, as the rest of the broker uses them).
//
// The rulebook is an INI file. From it the broker builds one Rulebook: six alias lists
// (rewrite one request field before matching), the mapping rules in file order (map a
// request to an agent section or refuse it) and the agent sections that accept rules name
// (how to start and connect the agent, and when a running one may be shared).
//
// Invariants:
// - The Rulebook owns every rule and section; a MappingRule's `section` points into the
//   same Rulebook's section list. Sections are found by name without regard to ASCII case,
//   so every accept rule naming one section shares one AgentSection.
// - An alias whose expression does not compile stays in its list without a compiled form
//   and never matches. An illegal mapping action ('W') names no section: it never maps a
//   request to an agent (ResolveMapping refuses it).
// - Keyword tables and rule fields compare bytes as unsigned char with ASCII case folding.
// - Passwords are kept because rulebooks rely on them, but they are never traced or logged.
// - The model is built on the broker's main thread before the service loop starts, and only
//   read after that (by the connect requests, on the worker threads).
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/ini.h"
#include "util/regexp.h"
#include "wire/broker_records.h"

namespace vtr {

// The alias sections in table order.
enum AliasKind : int {
  ALIAS_DOMAIN,
  ALIAS_DATABASE,
  ALIAS_USER,
  ALIAS_OPSYS,
  ALIAS_MACHINE,
  ALIAS_APPLICATION,
  ALIAS_KINDS,
};
inline constexpr const char* AliasSectionTable[ALIAS_KINDS] = {
    "Domain Aliases", "Database Aliases", "User Aliases",
    "Opsys Aliases",  "Machine Aliases",  "Application Aliases",
};

struct AliasRule {
  std::string expression;          // the key
  std::string value;               // the replacement
  std::unique_ptr<Regexp> regexp;  // null when the expression does not compile
};
using AliasList = std::vector<std::unique_ptr<AliasRule>>;

// Flags of an agent section.
enum : uint16_t { AGENT_READONLY_SET = 1, AGENT_READONLY_YES = 2, AGENT_OPSYSLOGIN = 4 };

// ReuseFlags.
enum : uint16_t {
  REUSE_DATABASE = 0x1,
  REUSE_APPLICATION = 0x2,
  REUSE_MACHINE = 0x4,
  REUSE_OPSYS = 0x8,
  REUSE_USER = 0x10,
  REUSE_OPTIONS = 0x20,
  REUSE_PROCESS = 0x40,
  REUSE_IFREADONLY = 0x80,
  REUSE_UPTO = 0x100,
  REUSE_NEVER = 0x200,
  REUSE_ALWAYS = 0x400,
};

struct AgentSection {
  std::string name;
  // Values of the section's keys (own copies), empty when missing. Program and Directory
  // have '\' turned into '/'; a Program beginning with '/' is absolute, any other resolves
  // in the broker's binary directory.
  std::optional<std::string> program, environment, commandLine, directory, database, serverOptions,
      connectOptions, userId, password, host, serverType;
  // Whether the rulebook holds the section itself, and the [Environment <name>] section that
  // `environment` names (an accept rule may name a section that is not there); environment
  // sections are read from the main rulebook, also for a section an included one holds.
  bool present = false, environmentPresent = false;
  uint16_t flags = 0;  // AGENT_*
  uint16_t reuse = 0;  // REUSE_*
  uint16_t upto = 0;   // with REUSE_UPTO: reuse an agent holding fewer connections than this
};

enum RuleAction : char { RULE_ACCEPT = 'A', RULE_REJECT = 'R', RULE_ILLEGAL = 'W' };

struct MappingRule {
  std::string pattern;  // the key: up to seven ':'-separated fields
  char action = RULE_ILLEGAL;
  std::string argument;             // section name, reject text, or (illegal rule) the whole value
  AgentSection* section = nullptr;  // of an accept rule
};

struct Rulebook {
  std::vector<std::unique_ptr<MappingRule>> mappings;
  std::array<AliasList, ALIAS_KINDS> aliases;
  std::vector<std::unique_ptr<AgentSection>> sections;

  void Clear();                                       // empties all eight lists
  AgentSection* FindSection(const char* name) const;  // ASCII case-insensitive, or null
};

// Calls perLine(key, value) for every key = value line of [section] (copies, so perLine may
// keep them; it must not use the reader). The number of lines, or -1 when the section is
// missing.
int ReadSectionLines(IniReader* reader, const char* section,
                     const std::function<void(const char* key, const char* value)>& perLine);

// Builds (extend false: every list is emptied first) or extends (extend true: an included
// rulebook) the model from an open reader. Logs a NOTICE when the file holds a Password and
// can be read by group or others. 0.
int LoadRulebookModel(Rulebook& book, IniReader* reader, bool extend);

// Sets each section's environmentPresent from the main rulebook's reader (LoadRulebookModel
// does for its own sections; again once the included rulebooks are loaded).
void NoteEnvironmentSections(Rulebook& book, IniReader* reader);

// One alias line: key and value copied, the key compiled (a compile error is logged and
// leaves the rule without a compiled expression).
std::unique_ptr<AliasRule> ReadAlias(const char* key, const char* value);

// The replacement value of the first rule whose expression matches anywhere in `value`
// (null counts as the empty text), else the value itself; always a new copy.
std::string ApplyAliases(const AliasList& list, const char* value);

// One [Mapping Rules] line: "accept <section>" or "reject <text>" (action word in any
// case, followed by white space or the end; the argument is the rest after white space).
// Anything else logs "illegal action '%s' for rule %s" at NOTICE and gives RULE_ILLEGAL.
std::unique_ptr<MappingRule> ReadMappingRule(const char* key, const char* value);

// Matches the pattern field at `position` against `value`: the next position, or null.
// No field left matches anything; "*" alone matches any value, '*' followed by more
// characters nothing; otherwise the whole value must equal the field without regard to
// ASCII case (an empty field matches only an empty value; null counts as empty).
const char* MatchRuleField(const char* position, const char* value);

// Fills `copy` with the request's fields, aliases applied (domain, database, user, opsys,
// application, machine; connect options, server options and password plain copies;
// scalars copied), then answers the first rule whose seven fields match domain, database,
// user, opsys, machine, application and "ro"/"rw" of the copy, or null. The caller frees
// the copy with xdr_free(XdrProc<xdr_BrokerConnectRequest>, copy).
const MappingRule* SolveMapping(const Rulebook& book, const BrokerConnectRequest& request,
                                BrokerConnectRequest* copy);

// What the connect procedure does with a request: the accept rule and its section, or the
// refusal text, which names its kind for the client: "a reject rule refuses your request: "
// and the reject rule's text; "the broker cannot resolve your request: no mapping rule
// matches it" (or ": the mapping rule it matches is invalid"). Logs "mapping not found for "
// and AskedFor(copy) at WARNING when no rule matches.
struct MappingDecision {
  const MappingRule* rule = nullptr;
  const AgentSection* section = nullptr;  // set when accepted
  std::string refusal;                    // set when refused
  bool accepted() const { return section != nullptr; }
};
constexpr const char* kCannotResolve = "the broker cannot resolve your request";
constexpr const char* kNoRuleMatches = ": no mapping rule matches it";
constexpr const char* kRuleInvalid = ": the mapping rule it matches is invalid";
constexpr const char* kRejectedByRule = "a reject rule refuses your request";
// What a request asks for, for the log: the seven fields rules match, as the rules see them
// (aliases applied); a database given as a connect text is not shown.
std::string AskedFor(const BrokerConnectRequest& rq);
MappingDecision ResolveMapping(const Rulebook& book, const BrokerConnectRequest& request,
                               BrokerConnectRequest* copy);

// Reads the agent section `name` (a missing Program logs "missing Program in section %s").
std::unique_ptr<AgentSection> LoadAgentSection(IniReader* reader, const char* name);

// Parses a ReUse value into the section's reuse flags and upto count: 0, or -1 when the
// rule is dropped (the section then keeps no reuse flags).
int ParseReuseRule(AgentSection& section, const char* text);

// ReUse keywords, case-insensitive: ALWAYS 1, APPLICATION 2, DATABASE 3, IFREADONLY 4,
// IFSAME 5, MACHINE 6, NEVER 7, OPSYS 8, OPTIONS 9, PROCESS 10, UPTO 11, USER 12; else -1.
int ReuseKeyword(const char* word);

// Applies [Environment <name>] to a given environment list ("NAME=value" entries; an empty
// value removes the name): 0, or -1 when the section is missing. The second form changes
// the broker's own environment (start-up only, before threads run).
int ApplyEnvironmentSection(IniReader* reader, const char* name, std::vector<std::string>& env);
int ApplyEnvironmentSection(IniReader* reader, const char* name);

// Writes the model as text. The file is created anew with mode 0600 and opened with
// O_NOFOLLOW: a symbolic link or a non-regular file is refused (-1, logged at ERROR).
int TraceRulebookModel(const Rulebook& book, const char* path);
void TraceAliases(const Rulebook& book, FILE* out);
void TraceMappingRules(const Rulebook& book, FILE* out);
void TraceAgentSection(const AgentSection& section, FILE* out);

// The network-only copy of a rulebook: its [Protocol TCP], [Protocol SPX] and
// [Communications] sections, for agents that run under a client's identity. The file must
// not exist yet; it is created with mode 0600 (O_EXCL, O_NOFOLLOW) and, when owner is not
// (uid_t)-1, given to that owner and group. 0, or -1 (logged at ERROR).
inline constexpr const char* NetworkSectionTable[] = {"Protocol TCP", "Protocol SPX",
                                                      "Communications"};
int WriteNetworkRulebook(IniReader* reader, const char* path, uid_t owner = uid_t(-1),
                         gid_t group = gid_t(-1));

}  // namespace vtr
