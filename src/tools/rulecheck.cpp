// rulecheck.cpp - the rulebook checker's checks (see rulecheck.h).
#include "tools/rulecheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "broker/inivalue.h"
#include "broker/rulebook.h"
#include "broker/rulebook_keys.h"
#include "broker/security.h"
#include "util/alloc.h"
#include "util/regexp.h"
#include "rpc/netaddr.h"
#include "util/strutil.h"
#include "wire/broker_records.h"

namespace vtr {

namespace {

// Checks a loaded rulebook against its own rules and the machine it runs on, and writes a text
// block for each problem. rc_CheckRulebook at the end builds one Rulebook model and hands it, the
// reader or both to the check functions in turn; these share a Report that writes and counts the
// blocks. Some checks read raw lines through the reader, others use the parsed model, and a few
// probe the file system. Order matters: the broker and security check changes the current
// directory and loads included rulebooks into the model, so the later checks depend on it having
// run.
constexpr int kPatternFields = 7;  // fields of a mapping rule's pattern

// Collects the outcome of a run. Findings are counted per call of Block, so a check that wrote its
// heading straight to out would leave the total at zero and the caller would announce that nothing
// was found. The stream stays the caller's; nothing here closes it.
struct Report {
  FILE* out;
  int findings = 0;
  void Block(const std::string& text) {
    std::fputs(text.c_str(), out);
    ++findings;
  }
};

// Declared apart from its definition because GCC does not take the attribute on a definition. With
// it the compiler checks the arguments, from the second on, against the format string.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  // vasprintf allocates a buffer of the needed size, so long paths are not cut. It answers a
  // negative number on failure, and the result is then an empty string.
  const int n = vasprintf(&text, format, ap);
  va_end(ap);
  std::string out = n >= 0 && text ? std::string(text, static_cast<size_t>(n)) : std::string();
  std::free(text);
  return out;
}

// Copies the section's lines into strings of its own, so callers can loop over them while using
// the reader again. A vector of pairs keeps repeated keys apart, which leaves each caller to
// choose between the first, the last or every occurrence.
std::vector<std::pair<std::string, std::string>> Lines(IniReader* reader, const char* section) {
  std::vector<std::pair<std::string, std::string>> lines;
  ReadSectionLines(reader, section,
                   [&](const char* key, const char* value) { lines.emplace_back(key, value); });
  return lines;
}

// A null key asks for the section itself, so a section counts as existing whatever keys it holds.
bool SectionExists(IniReader* reader, const char* section) {
  return ini_Find(reader, section, nullptr) == 0;
}

// A device named by `key` of [section]: it must exist, be a character device and open for
// reading and writing.
void CheckDevice(Report& r, IniReader* reader, const char* section, const char* key) {
  std::string path;
  bool found = false;
  // The first line with this key counts and later repeats are ignored; key names compare without
  // regard to case.
  for (const auto& [k, v] : Lines(reader, section))
    if (!found && ut_StrCaseCmp(k.c_str(), key) == 0) {
      path = v;
      found = true;
    }
  // A key that is not set is no finding; only a device that the rulebook names is probed.
  if (!found) return;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    r.Block(Fmt("\n** Section [%s]\n   Unable to locate %s (%s)\n", section, path.c_str(),
                std::strerror(errno)));
  } else if (!S_ISCHR(st.st_mode)) {
    r.Block(Fmt("\n** Section [%s]\n   The value for %s (%s) refers to a non character device\n",
                section, key, path.c_str()));
  } else if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    // AT_EACCESS tests with the effective ids; a plain access() call would use the real ids, which
    // can differ.
    r.Block(Fmt("\n** Section [%s]\n   Insufficient access privileges for %s (%s)\n", section,
                path.c_str(), std::strerror(errno)));
  }
}

// Checks every numeric setting, [Request Broker] BinaryDirectory, [Security] ValidUidRange,
// IncludeRulebook and ServiceUser, as the broker reads them at its start.
void CheckBrokerAndSecurity(Report& r, IniReader* reader, Rulebook& book) {
  for (const std::string& problem : ini_CheckNumbers(reader))
    r.Block("\n** Unusable number\n   " + problem + "\n");
  for (const auto& [key, value] : Lines(reader, "Request Broker")) {
    if (ut_StrCaseCmp(key.c_str(), "BinaryDirectory") != 0) continue;
    // This really moves the process, and is done before the [Security] lines are handled, so a
    // relative IncludeRulebook path below is already looked up from the new directory. With
    // several BinaryDirectory lines, each relative one starts from where the previous one led.
    if (::chdir(value.c_str()) != 0)
      r.Block(Fmt("\n** Section [Request Broker]\n   Unable to use BinaryDirectory %s (%s)\n",
                  value.c_str(), std::strerror(errno)));
  }
  UidRange range;  // the broker's own reading: two whole uids, lowest first; the last one holds
  std::string serviceUser;
  for (const auto& [key, value] : Lines(reader, "Security")) {
    if (ut_StrCaseCmp(key.c_str(), "ValidUidRange") == 0) {
      if (!ParseUidRange(value.c_str(), &range))
        r.Block("\n** Section [Security]\n   Invalid value(s) for ValidUidRange\n");
    } else if (ut_StrCaseCmp(key.c_str(), "ServiceUser") == 0) {
      // Only remembered here, because a ValidUidRange line may still follow and the user has to be
      // judged against the final range. A repeated ServiceUser replaces the earlier one.
      serviceUser = value;
    } else if (ut_StrCaseCmp(key.c_str(), "IncludeRulebook") == 0) {
      // Opened once just to learn whether the file can be read and, if not, the exact errno. The
      // descriptor is closed at once, since the include call below takes the path.
      const int fd = ::open(value.c_str(), O_RDONLY | O_CLOEXEC);
      int err = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      // Loads the file's contents into book, which the later checks then see. If the load fails
      // with errno at 0, EIO stands in, so that err is nonzero and the finding is still reported.
      if (err == 0 && IncludeRulebookFile(book, value.c_str()) != 0) err = errno ? errno : EIO;
      if (err != 0)
        r.Block(Fmt("\n** Section [Security]\n   Unable to use IncludeRulebook '%s' (%s)\n",
                    value.c_str(), std::strerror(err)));
    }
  }
  AccountInfo account;
  // An empty or absent ServiceUser skips the check, and an empty answer from it means there is
  // nothing to report.
  const std::string problem =
      serviceUser.empty() ? "" : ServiceUserProblem(serviceUser, range, &account);
  if (!problem.empty()) r.Block("\n** Section [Security]\n   " + problem + "\n");
}

// Checks the protocols and the devices and files of their sections.
void CheckProtocols(Report& r, IniReader* reader) {
  unsigned set = 0;
  for (const auto& [key, value] : Lines(reader, "Request Broker")) {
    if (ut_StrCaseCmp(key.c_str(), "Protocols") != 0) continue;
    unsigned given = 0;
    // List items are numbered from 1, hence the loop runs up to and including count. Each item is
    // an allocated string that the unique_ptr gives back through ut_Free.
    const size_t count = ut_ListCount(value.c_str());
    for (size_t n = 1; n <= count; ++n) {
      std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(value.c_str(), n), ut_Free);
      const char* text = item ? item.get() : "";
      if (ut_StrCaseCmp(text, "TCP") == 0)
        given |= RC_PROTO_TCP;
      else if (ut_StrCaseCmp(text, "SPX") == 0)
        given |= RC_PROTO_SPX;
      else
        r.Block(Fmt("\n** Section [Request Broker]\n   Unknown protocol '%s'\n", text));
    }
    // Replaces the set instead of adding to it, so the last Protocols line decides. TCP and SPX
    // together give 1 | 2 = 3; a line with no known name falls back to TCP, after its unknown
    // names have been reported.
    set = given ? given : RC_PROTO_TCP;
  }
  if ((set & RC_PROTO_TCP) && SectionExists(reader, "Protocol TCP")) {
    for (const char* key : {"UDPDevice", "TCPDevice", "RAWDevice"})
      CheckDevice(r, reader, "Protocol TCP", key);
  }
  if ((set & RC_PROTO_SPX) && SectionExists(reader, "Protocol SPX")) {
    for (const char* key : {"IPXDevice", "SPXDevice"}) CheckDevice(r, reader, "Protocol SPX", key);
    for (const auto& [key, value] : Lines(reader, "Protocol SPX")) {
      if (ut_StrCaseCmp(key.c_str(), "HostFile") != 0) continue;
      struct stat st{};
      // Only ENOENT is worded as a missing file. Any other stat failure goes on to the access
      // test, whose own errno then explains the problem.
      if (::stat(value.c_str(), &st) != 0 && errno == ENOENT)
        r.Block(Fmt("\n** Section [%s]\n   The file %s does not exist\n", "Protocol SPX",
                    value.c_str()));
      else if (::faccessat(AT_FDCWD, value.c_str(), R_OK, AT_EACCESS) != 0)
        r.Block(Fmt("\n** Section [%s]\n   Insufficient access privileges for %s (%s)\n",
                    "Protocol SPX", value.c_str(), std::strerror(errno)));
    }
  }
}

// Reports alias rules whose expression does not compile; the compiler's message follows.
void CheckAliases(Report& r, const Rulebook& book, LogSink* sink) {
  for (int k = 0; k < ALIAS_KINDS; ++k) {
    unsigned number = 0;
    for (const auto& rule : book.aliases[k]) {
      ++number;
      // A rule whose expression compiled holds its regexp; a null one marks the failure. The
      // number is raised before this test, so good rules count too and the report shows the rule's
      // true position.
      if (rule->regexp) continue;
      r.Block(Fmt("\n** Unable to compile alias rule in [%s]\n   [%u] %s\n   ",
                  AliasSectionTable[k], number, rule->expression.c_str()));
      // The block above ends in three blanks without a newline, so that the compiler's message
      // continues on that line. Flushing first keeps the heading ahead of a message that reaches
      // the same destination by way of the sink.
      std::fflush(r.out);
      if (sink) logmsg_SetLevels(sink->masks, LOG_INFO, 0xFFFFFFFFu);
      // Compiled a second time only to make the compiler log its message; the result is dropped.
      // The sink is at INFO just for this call, so other library messages stay out of the report.
      std::unique_ptr<Regexp> again = regexp_Compile(rule->expression.c_str());
      if (sink) logmsg_SetLevels(sink->masks, LOG_CRIT, 0xFFFFFFFFu);
      // Ends the open line when no message can have done so: there is no sink, or the compiler
      // recorded no error.
      if (!sink || !regexp_LastError()) std::fputc('\n', r.out);
    }
  }
}

// The seven fields of a pattern; fields it leaves off match anything, as "*" does.
std::vector<std::string> PatternFields(const std::string& pattern) {
  // Splits at colons and pads with "*". For example "a:b" gives "a", "b" and five "*", while "a:"
  // gives "a", an empty field and five "*": a field left empty is not the same as one left off.
  // Text after a seventh colon is ignored.
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < kPatternFields) {
    const size_t colon = pattern.find(':', start);
    fields.push_back(pattern.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  while (fields.size() < kPatternFields) fields.push_back("*");
  return fields;
}

// Whether the pattern `q` matches every field of the pattern `p` (q reaches all p reaches).
bool Covers(const std::string& q, const std::string& p) {
  // The position walks through q: each MatchRuleField call takes one field of p and answers where
  // q goes on, or null when it does not match. The fields of p go in as plain values, so a "*" in
  // p is matched as that text.
  const char* position = q.c_str();
  for (const std::string& field : PatternFields(p)) {
    position = MatchRuleField(position, field.c_str());
    if (!position) return false;
  }
  return true;
}

// Reports a rule that an earlier one already reaches.
void CheckRuleOrder(Report& r, const Rulebook& book) {
  const auto& rules = book.mappings;
  // Compares each rule with all earlier ones, nearest first; j-- > 0 tests before lowering, so for
  // i = 2 the body sees j = 1 and then 0 without the unsigned index wrapping. One rule can yield
  // several blocks, one for each earlier rule that covers it.
  for (size_t i = 1; i < rules.size(); ++i) {
    const std::string& p = rules[i]->pattern;
    for (size_t j = i; j-- > 0;) {
      const std::string& q = rules[j]->pattern;
      if (!Covers(q, p)) continue;
      const unsigned qn = static_cast<unsigned>(j + 1), pn = static_cast<unsigned>(i + 1);
      // Covering both ways means the two patterns reach the same requests, so the later rule can
      // never be chosen. Covering one way only means the earlier rule is the broader, as with "*"
      // before "a:b", and swapping them lets the narrower one be tried first.
      if (Covers(p, q))
        r.Block(Fmt("\n** Mapping rule\n   [%u] %s\n   Makes the rule\n   [%u] %s\n   unreachable\n",
                    qn, q.c_str(), pn, p.c_str()));
      else
        r.Block(Fmt("\n** You should exchange the following mapping rules\n   [%u] %s\n   [%u] %s\n",
                    qn, q.c_str(), pn, p.c_str()));
    }
  }
}

// Checks the actions, and the programs of accept rules.
void CheckRuleContent(Report& r, const Rulebook& book) {
  // With no rules there is nothing to go through, so this single finding stands for the whole
  // check.
  if (book.mappings.empty()) {
    r.Block("\n** There are no mapping rules defined\n");
    return;
  }
  unsigned number = 0;
  for (const auto& rule : book.mappings) {
    ++number;
    // The branches run from the general to the particular, so a rule gets at most one block here:
    // a bad action hides a missing section, and a missing section hides a missing program.
    if (rule->action != RULE_ACCEPT && rule->action != RULE_REJECT) {
      r.Block(Fmt("\n** Invalid action for mapping rule\n   [%u] %s %s\n   you should specify "
                  "accept or reject\n",
                  number, rule->pattern.c_str(), rule->argument.c_str()));
    } else if (rule->action == RULE_ACCEPT && (!rule->section || !rule->section->present)) {
      r.Block(Fmt("\n** The agent section [%s] of mapping rule\n   [%u] %s accept %s\n   is "
                  "missing\n",
                  rule->argument.c_str(), number, rule->pattern.c_str(), rule->argument.c_str()));
    } else if (rule->action == RULE_ACCEPT &&
               (!rule->section || !rule->section->program || rule->section->program->empty())) {
      r.Block(Fmt("\n** There is no server program defined for mapping rule\n   [%u] %s accept %s\n",
                  number, rule->pattern.c_str(), rule->argument.c_str()));
    }
  }
}

// The raw ReUse text of [name] (the model keeps only what it parsed).
bool ReuseText(IniReader* reader, const char* name, std::string* text) {
  // Answers false and leaves text alone when the section has no ReUse key, so the caller can tell
  // an absent rule from an empty one.
  const char* value = nullptr;
  if (ini_GetString(reader, name, "ReUse", &value) != 0 || !value) return false;
  *text = value;
  return true;
}

// Checks each agent section that an accept rule names.
void CheckSections(Report& r, IniReader* reader, const Rulebook& book) {
  for (const auto& owned : book.sections) {
    const AgentSection& s = *owned;
    const char* name = s.name.c_str();
    if (!s.present) continue;  // reported with the rules that name it
    // A present section without a program is also reported by CheckRuleContent for each accept
    // rule that names it, so one omission can add several findings to the total.
    if (!s.program || s.program->empty()) {
      r.Block(Fmt("\n** Missing Program variable in section [%s]\n", name));
    } else {
      const char* program = s.program->c_str();
      struct stat st{};
      // The order matters: a directory usually has execute permission and passes the access test,
      // so the regular-file test after it is what catches it.
      if (::stat(program, &st) != 0)
        r.Block(Fmt("\n** Section [%s]\n   Unable to locate %s (%s)\n", name, program,
                    std::strerror(errno)));
      else if (::faccessat(AT_FDCWD, program, X_OK, AT_EACCESS) != 0)
        r.Block(Fmt("\n** Section [%s]\n   Program '%s' is not executable\n", name, program));
      else if (!S_ISREG(st.st_mode))
        r.Block(Fmt("\n** Section [%s]\n   Program '%s' is not a regular file\n", name, program));
    }
    if (s.environment) {
      const std::string env = "Environment " + *s.environment;
      if (!s.environmentPresent)
        r.Block(Fmt("\n** Section [%s]\n   Unable to locate section [%s]\n", name, env.c_str()));
    }
    if (s.directory) {
      const char* dir = s.directory->c_str();
      struct stat st{};
      if (::stat(dir, &st) != 0)
        r.Block(Fmt("\n** Section [%s]\n   Unable to locate %s (%s)\n", name, dir,
                    std::strerror(errno)));
      else if (!S_ISDIR(st.st_mode))
        r.Block(Fmt("\n** Section [%s]\n   Directory '%s' is not a directory\n", name, dir));
    }
    std::string reuse;
    if (ReuseText(reader, name, &reuse)) {
      // Parsed into a throwaway section, so trying the rule changes nothing in book.
      AgentSection scratch;
      if (ParseReuseRule(scratch, reuse.c_str()) != 0)
        r.Block(Fmt("\n** Section [%s]\n   ReUse rule is invalid: '%s'\n", name, reuse.c_str()));
    }
  }
}

// Whether the section runs the proxy agent (its Program's file name).
bool IsProxySection(const AgentSection& s) {
  if (!s.program) return false;
  const std::string& p = *s.program;
  const size_t slash = p.find_last_of('/');
  // Compares the whole text after the last slash, case included: in "/opt/x/proxy_agent" the slash
  // is at 6 and the comparison starts at 7. Without a slash it starts at 0.
  return p.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                   "proxy_agent") == 0;
}

// Whether a Host names this machine (127/8, one of its addresses, or a name for them).
bool NamesThisHost(const std::string& host) {
  NetAddr address;
  // A host that is empty or cannot be resolved counts as another machine, so it never leads to a
  // loop finding.
  if (host.empty() || net_HostNameToAddr(host.c_str(), NET_TCP, &address) != 0) return false;
  return net_IsLocalAddress(address);
}

// A proxy section whose Host is this broker's machine and whose ServerType maps back to a
// proxy section (or that names no ServerType, so its requests map as they came): each
// request it forwards comes back to be forwarded again.
void CheckProxyLoops(Report& r, const Rulebook& book) {
  for (const auto& owned : book.sections) {
    const AgentSection& s = *owned;
    if (!IsProxySection(s) || !s.host || !NamesThisHost(*s.host)) continue;
    if (!s.serverType || s.serverType->empty()) {
      r.Block(Fmt("\n** Section [%s]\n   A proxy loop: its Host %s is this broker's machine "
                  "and it names no ServerType, so what it forwards maps as it came\n",
                  s.name.c_str(), s.host->c_str()));
      continue;
    }
    // Imitates the request that the proxy would forward: ServerType becomes the domain, and the
    // section's database, or an empty string, goes with it. The other fields stay zero. The casts
    // only lend the section's strings, so rq must never be passed to xdr_free.
    BrokerConnectRequest rq{};
    rq.domain = const_cast<char*>(s.serverType->c_str());
    rq.database = const_cast<char*>(s.database ? s.database->c_str() : "");
    BrokerConnectRequest copy{};
    const MappingDecision d = ResolveMapping(book, rq, &copy);
    // The copy belongs to this function and is released on each round, whatever the mapping
    // decided. It starts zeroed, so xdr_free finds null pointers in fields that were not filled.
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
    if (d.accepted() && IsProxySection(*d.section))
      r.Block(Fmt("\n** Section [%s]\n   A proxy loop: its Host %s is this broker's machine "
                  "and its ServerType %s maps back to the proxy section [%s]\n",
                  s.name.c_str(), s.host->c_str(), s.serverType->c_str(),
                  d.section->name.c_str()));
  }
}

}  // namespace

int rc_CheckRulebook(IniReader* reader, FILE* out, LogSink* sink, RcCounts* counts) {
  Report r{out};
  Rulebook book;
  LoadRulebookModel(book, reader, false);
  // Must come before the counts and the checks below: the rules it includes are counted and
  // checked with the others, and the directory it sets is where relative program and device paths
  // are looked up.
  CheckBrokerAndSecurity(r, reader, book);  // loads the included rulebooks into book
  NoteEnvironmentSections(book, reader);
  if (counts) {
    counts->rules = book.mappings.size();
    counts->sections = book.sections.size();
  }
  for (const RulebookFinding& f : rbk_CheckRulebook(reader, book))
    r.Block((f.belowLeast ? "\n** Value below its least\n   " : "\n** Not read by the broker\n   ") +
            f.text + "\n");
  CheckProtocols(r, reader);
  CheckAliases(r, book, sink);
  CheckRuleOrder(r, book);
  CheckRuleContent(r, book);
  CheckSections(r, reader, book);
  CheckProxyLoops(r, book);
  std::fflush(out);
  // Zero means that no check wrote a block, which the caller may take as a rulebook with nothing
  // to report.
  return r.findings;
}

}  // namespace vtr
