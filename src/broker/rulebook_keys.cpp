// rulebook_keys.cpp - the rulebook's sections and keys and their check (see rulebook_keys.h).
#include "broker/rulebook_keys.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "broker/inivalue.h"
#include "broker/rulebook.h"
#include "util/netconfig.h"
#include "util/strutil.h"

namespace vtr {

namespace {

// The network sections that a rulebook carries (the rows of the driver's own sections, ODBC
// and QELM, are no rulebook's).
bool IsNetworkSection(const char* section) {
  // The table, not this function, decides what counts as a network section: a section added there
  // brings its keys into MakeKeys without a change here.
  for (const char* s : NetworkSectionTable)
    if (ut_StrCaseCmp(s, section) == 0) return true;
  return false;
}

// Builds the list from three sources in turn. The rows keep the bare pointers of string literals
// and of the net_ConfigTable rows, so those texts must live as long as the list, which rbk_Keys
// keeps until the program ends.
std::vector<RulebookKey> MakeKeys() {
  std::vector<RulebookKey> keys = {
      {"Request Broker", "CommandLine", 0},
      {"Request Broker", "BinaryDirectory", 0},
      {"Request Broker", "Protocols", 0},
      {"Request Broker", "MaxAgents", 0},
      {"Request Broker", "MaxConnections", 0},
      {"Request Broker", "MaxAgentsPerPeer", 0},
      {"Request Broker", "MaxConnectionsPerPeer", 0},
      {"Security", "StartupBy", 0},
      {"Security", "ShutdownBy", 0},
      {"Security", "ShutdownFrom", 0},
      {"Security", "ValidUidRange", 0},
      {"Security", "ServiceUser", 0},
      {"Security", "IncludeRulebook", 0},
      {"Security", "TraceRulebook", 0},
      {"Protocol TCP", "RAWDevice", 0},  // checked by rulecheck only, as the other devices
      {"Protocol TCP", "PingWatchdog", 0},
      {"Protocol TCP", "PingInterval", 2},  // a lower interval is raised to 2
      {"Protocol SPX", "SAPInterval", 5},  // a lower interval is raised to 5
      {"Protocol SPX", "SAPReplyService", 0},
  };
  // The row with id 0 ends the table. Rows without a section or key must be dropped here, because
  // rbk_CheckRulebook builds strings from these pointers without a null check. A row that repeats
  // a key listed above does no harm: its 0 does not clear the least given there.
  for (const NetConfig* row = net_ConfigTable(); row->id != 0; ++row)
    if (row->section && row->key && IsNetworkSection(row->section))
      keys.push_back({row->section, row->key, 0});
  // Agent sections have names of the rulebook's own choosing, so their keys are filed under the
  // one placeholder text.
  for (const char* key : {"Program", "Directory", "Environment", "CommandLine", "ServerOptions",
                          "Database", "ConnectOptions", "UserID", "Password", "Host",
                          "ServerType", "ReUse", "ReadOnly", "OpsysLogin"})
    keys.push_back({kRbkAgentSection, key, 0});
  return keys;
}

// Gives the form under which rbk_CheckRulebook stores and looks up names, so both sides must go
// through it. Null becomes the empty text; only A to Z change, whatever the locale.
std::string Lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Edit distance of two names, without regard to ASCII case.
size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit distance table is enough: after round i, row[j] is the distance from the
  // first i letters of a to the first j of b. Bytes are compared as they stand; Nearest passes
  // both names in lower case.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left is overwritten before it is needed, so it is carried along in
    // diagonal. For "usr" and "user" the last cell ends at 1, the one inserted letter.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "; did you mean X?" for the nearest of the names (at most a third of the letters apart).
std::string Nearest(const std::string& name, const std::vector<std::string>& names,
                    const char* open, const char* close) {
  const std::string wanted = Lower(name.c_str());
  const std::string* best = nullptr;
  // One more than the limit, since the test below is a strict "less than". For the 8 letters of
  // "MaxAgent" it is 8 / 3 + 1 = 3, so a name up to 2 edits away qualifies and MaxAgents, 1 away,
  // is offered. On a tie the earlier candidate stays.
  size_t bestDistance = wanted.size() / 3 + 1;
  for (const std::string& candidate : names) {
    const size_t d = Distance(wanted, Lower(candidate.c_str()));
    if (d < bestDistance) {
      bestDistance = d;
      best = &candidate;
    }
  }
  return best ? "; did you mean " + std::string(open) + *best + close + "?" : "";
}

// The length is tested first, so a text shorter than the prefix fails. The blank that ends
// kRbkEnvironmentPrefix counts: a section named just "Environment" does not match it.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && ut_StrNCaseCmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

// The list is built at the first call and then shared, so callers may keep the reference and the
// pointers in its rows.
const std::vector<RulebookKey>& rbk_Keys() {
  static const std::vector<RulebookKey> keys = MakeKeys();
  return keys;
}

// Built once, like rbk_Keys, from the mapping section and every row of AliasSectionTable.
const std::vector<const char*>& rbk_RuleSections() {
  static const std::vector<const char*> sections = [] {
    std::vector<const char*> s = {"Mapping Rules"};
    for (const char* alias : AliasSectionTable) s.push_back(alias);
    return s;
  }();
  return sections;
}

// First gathers the known sections, their keys and the least values, then walks the file once from
// the top and judges each header and key line. The reader's position is moved, so a caller that
// was in the middle of a walk has to start again. A null reader, or one that cannot be rewound,
// gives no findings.
std::vector<RulebookFinding> rbk_CheckRulebook(IniReader* reader, const Rulebook& book) {
  std::vector<RulebookFinding> findings;
  if (reader == nullptr) return findings;
  // Every section name the broker or an agent reads, lower-cased, with its kind.
  enum Kind { kFixed, kRules, kAgent, kEnvironment };
  std::map<std::string, std::pair<Kind, std::string>> known;  // lower name -> kind, shown name
  for (const RulebookKey& k : rbk_Keys())
    if (std::string_view(k.section) != kRbkAgentSection)
      known[Lower(k.section)] = {kFixed, k.section};
  for (const char* s : rbk_RuleSections()) known[Lower(s)] = {kRules, s};
  const std::string brokerEnvironment = std::string(kRbkEnvironmentPrefix) + "Request Broker";
  known[Lower(brokerEnvironment.c_str())] = {kEnvironment, brokerEnvironment};
  for (const auto& section : book.sections) {
    // emplace leaves an entry that is already there. If a rule says "accept Security", [Security]
    // therefore stays a fixed section and its keys are still checked against the fixed list.
    known.emplace(Lower(section->name.c_str()), std::pair{kAgent, section->name});
    if (section->environment) {
      const std::string env = kRbkEnvironmentPrefix + *section->environment;
      known.emplace(Lower(env.c_str()), std::pair{kEnvironment, env});
    }
  }
  std::vector<std::string> names;  // for the nearest name
  // The map is sorted by lower-case name, so the order of suggestions, and the winner of a tie in
  // Nearest, does not depend on the rulebook's order.
  for (const auto& [lower, entry] : known) names.push_back(entry.second);
  std::vector<std::string> agentKeys;
  std::map<std::string, std::vector<std::string>> fixedKeys;  // lower section -> keys
  std::map<std::string, long long> least;                     // "section\nkey" lower -> least
  for (const RulebookKey& k : rbk_Keys()) {
    if (std::string_view(k.section) == kRbkAgentSection)
      agentKeys.push_back(k.key);
    else
      fixedKeys[Lower(k.section)].push_back(k.key);
    // Only real limits are stored, so a missing entry means that there is nothing to compare.
    if (k.least != 0) least[Lower(k.section) + "\n" + Lower(k.key)] = k.least;
  }

  std::map<std::string, long> seen;  // lower section -> line of its first header
  std::string current;               // lower name of the section being read, or empty
  // Points into known, which must not lose entries during the walk. It is null before the first
  // header, so keys that stand above every section are passed over.
  const std::pair<Kind, std::string>* kind = nullptr;
  bool skipping = false;  // inside an unknown or repeated section: its keys are not reported
  // The search comes before the rewind, so that the walk starts at the top wherever the search
  // leaves the reader.
  const bool hasRules = ini_Find(reader, "Mapping Rules", nullptr) == 0;
  if (ini_Rewind(reader) != 0) return findings;
  while (ini_Next(reader) == 0) {
    const long line = reader->lineNumber;
    const std::string at = "line " + std::to_string(line) + ": ";
    const uint16_t what = reader->state & INI_KIND_MASK;
    if (what == INI_SECTION) {
      const std::string shown = reader->section ? reader->section : "";
      current = Lower(shown.c_str());
      kind = nullptr;
      skipping = true;
      if (auto first = seen.find(current); first != seen.end()) {
        findings.push_back({false, at + "a second section [" + shown + "]: only the first one, line " +
                           std::to_string(first->second) + ", is read"});
        continue;
      }
      seen[current] = line;
      auto found = known.find(current);
      if (found == known.end()) {
        std::string text = at + "unknown section [" + shown + "]";
        if (StartsWithNoCase(shown, kRbkEnvironmentPrefix))
          text += ", which no agent section names in its Environment key";
        else if (hasRules)
          text += ", which no accept rule of [Mapping Rules] names";
        text += Nearest(shown, names, "[", "]");
        findings.push_back({false, text});
        continue;
      }
      kind = &found->second;
      skipping = false;
      continue;
    }
    if (skipping || kind == nullptr || what != INI_KEYVALUE || reader->key == nullptr) continue;
    if (kind->first == kRules || kind->first == kEnvironment) continue;
    const std::string key = reader->key;
    // A fixed section has at least one key here, since known and fixedKeys are both filled from
    // rbk_Keys.
    const std::vector<std::string>& keys = kind->first == kAgent ? agentKeys : fixedKeys[current];
    const bool isKnown = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return ut_StrCaseCmp(k.c_str(), key.c_str()) == 0;
    });
    if (!isKnown) {
      findings.push_back({false, at + "unknown key " + key + " in [" + kind->second + "]" +
                                     Nearest(key, keys, "", "")});
      continue;
    }
    // The limits of agent keys would be found under the placeholder, not under the section's own
    // name. None of the agent keys has one at present.
    auto floor = least.find((kind->first == kAgent ? Lower(kRbkAgentSection) : current) + "\n" +
                            Lower(key.c_str()));
    int32_t number = 0;
    // A value that does not parse as a number gives no finding here. PingInterval = 1 is below 2
    // and is reported with belowLeast set; PingInterval = 2 passes.
    if (floor != least.end() && ut_ParseInt32(reader->value, &number) == 0 &&
        number < floor->second)
      findings.push_back({true, at + key + " = " + (reader->value ? reader->value : "") + " in [" +
                                    kind->second + "] is below its least, " +
                                    std::to_string(floor->second) + ", which is used in its place"});
  }
  return findings;
}

}  // namespace vtr
