// rulebook.cpp - loading, matching and tracing of the rule model (see rulebook.h).
#include "broker/rulebook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "broker/inivalue.h"
#include "platform/os_calls.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/env.h"
#include "util/log.h"
#include "util/privfile.h"
#include "util/strutil.h"
#include "util/thread_annotations.h"

namespace vtr {

namespace {

// Turns the rulebook's INI text into a Rulebook, resolves connect requests against it, and writes
// the model or parts of the file back out as text. LoadRulebookModel reads the alias and mapping
// lines first and then loads the agent sections that accept rules name, so a rule's section
// pointer is set only after the line pass. ResolveMapping calls SolveMapping, which rewrites the
// request through the aliases into a copy and tries the rules in list order; the first match
// decides. The loading functions share one IniReader whose position and buffers change with each
// lookup, so values are copied before the next one. Matching only reads the model.
bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The word `word` (any case) at the start of `text`, followed by white space or the end:
// the position after the white space that follows, else null.
const char* MatchActionWord(const char* text, const char* word) {
  size_t n = std::strlen(word);
  if (ut_StrNCaseCmp(text, word, n) != 0) return nullptr;
  const char* p = text + n;
  // The word must end here, so "accepted gen" is not taken for "accept". With "accept gen" the
  // answer points at "gen"; with "accept" alone it points at the terminating null, an empty
  // argument and not a failure.
  if (*p != '\0' && !IsBlank(static_cast<unsigned char>(*p))) return nullptr;
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void SlashPath(std::optional<std::string>& path) {
  if (path) std::replace(path->begin(), path->end(), '\\', '/');
}

// A yes/no key of an agent section, read as every yes/no setting is; any other value is
// logged with the values the key takes and read as `otherwise`.
bool SectionYesNo(const AgentSection& s, const char* key, const char* text, bool otherwise) {
  bool yes = false;
  // `otherwise` also decides what a misspelt value means: LoadAgentSection passes true for
  // ReadOnly and false for OpsysLogin, so an unreadable value gives read-only access and no opsys
  // login.
  if (ut_ParseYesNo(text, &yes)) return yes;
  LOGMSG(LOG_NOTICE, "%s in section %s takes %s; read as %s", key, s.name.c_str(), kYesNoValues,
         otherwise ? "Yes" : "No");
  return otherwise;
}

const char* Str(const char* s) {
  return s ? s : "";
}

// Keeps a missing text (null) distinct from an empty one, unlike Str, which merges the two.
char* DupOrNull(const char* s) {
  return s ? ut_StrDup(s) : nullptr;
}

}  // namespace

// ---- the model ----------------------------------------------------------------------------

void Rulebook::Clear() {
  // The rules go together with the sections they point into; clearing only the sections would
  // leave MappingRule::section dangling.
  mappings.clear();
  for (AliasList& list : aliases) list.clear();
  sections.clear();
}

// The answer stays valid while sections are added, since the list holds pointers and its growth
// does not move the AgentSection objects; Clear ends it.
AgentSection* Rulebook::FindSection(const char* name) const {
  for (const auto& s : sections)
    if (ut_StrCaseCmp(s->name.c_str(), name) == 0) return s.get();
  return nullptr;
}

// Moves the shared reader: it seeks to the section and then steps line by line, so a lookup made
// from perLine would lose the place in the loop.
int ReadSectionLines(IniReader* reader, const char* section,
                     const std::function<void(const char* key, const char* value)>& perLine) {
  if (reader == nullptr || ini_Find(reader, section, nullptr) != 0) return -1;
  int lines = 0;
  while (ini_Next(reader) == 0) {
    int kind = reader->state & INI_KIND_MASK;
    // The next section header ends the walk, whatever its name.
    if (kind == INI_SECTION) break;
    // Lines of other kinds are skipped and not counted, so an existing section without key lines
    // gives 0, not -1.
    if (kind != INI_KEYVALUE || reader->key == nullptr) continue;
    // Copies are handed out because the reader's own key and value last only until it moves on.
    std::string key = reader->key;
    std::string value = Str(reader->value);
    perLine(key.c_str(), value.c_str());
    ++lines;
  }
  return lines;
}

std::unique_ptr<AliasRule> ReadAlias(const char* key, const char* value) {
  auto rule = std::make_unique<AliasRule>();
  rule->expression = Str(key);
  rule->value = Str(value);
  // The source text stays in `expression` even when this gives null, so TraceAliases still shows a
  // rule that can never match.
  rule->regexp = regexp_Compile(rule->expression.c_str());
  return rule;
}

// A match replaces the whole value, not just the matched part, and the result is not tried against
// later rules. With "^ab" = "x" followed by "x" = "y", the value "abc" becomes "x" and stays "x".
std::string ApplyAliases(const AliasList& list, const char* value) {
  const char* text = Str(value);
  for (const auto& rule : list)
    if (rule->regexp && regexp_Exec(rule->regexp.get(), text)) return rule->value;
  return text;
}

// Always gives a rule, also for a bad line: the illegal rule keeps its place in the list, so a
// request that matches it is refused there instead of falling through to a later rule.
std::unique_ptr<MappingRule> ReadMappingRule(const char* key, const char* value) {
  auto rule = std::make_unique<MappingRule>();
  rule->pattern = Str(key);
  const char* p = Str(value);
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  const char* rest;
  if ((rest = MatchActionWord(p, "accept")) != nullptr) {
    rule->action = RULE_ACCEPT;
    rule->argument = rest;
  } else if ((rest = MatchActionWord(p, "reject")) != nullptr) {
    rule->action = RULE_REJECT;
    rule->argument = rest;
  } else {
    LOGMSG(LOG_NOTICE, "illegal action '%s' for rule %s", Str(value), rule->pattern.c_str());
    rule->action = RULE_ILLEGAL;
    // The whole value is kept, not the part after a word, so TraceMappingRules can print the line
    // as it was read.
    rule->argument = Str(value);
  }
  return rule;
}

const char* MatchRuleField(const char* position, const char* value) {
  // A shorter pattern leaves its remaining fields open. A trailing ':' counts the same way: after
  // "ab:" the position is at the end, so the next field matches anything, while the empty field
  // inside "ab::cd" matches only an empty value.
  if (*position == '\0') return position;  // no field left: unconstrained
  const char* end = std::strchr(position, ':');
  if (end == nullptr) end = position + std::strlen(position);
  // Steps over the ':' but stays on the terminating null, so further calls with this position keep
  // reaching the unconstrained case above.
  const char* after = *end == ':' ? end + 1 : end;
  size_t len = size_t(end - position);
  if (*position == '*') return len == 1 ? after : nullptr;
  const char* v = Str(value);
  // Comparing lengths first makes this a match of the whole value and keeps the loop within both
  // texts.
  if (std::strlen(v) != len) return nullptr;
  for (size_t i = 0; i < len; ++i)
    if (ut_ToLower(position[i]) != ut_ToLower(v[i])) return nullptr;
  return after;
}

// Matches against the copy, not the request, so rules must be written in terms of alias results.
// The copy is overwritten without being freed and must own nothing on entry; it is filled even
// when no rule matches.
const MappingRule* SolveMapping(const Rulebook& book, const BrokerConnectRequest& request,
                                BrokerConnectRequest* copy) {
  const char* rw = request.readonly ? "ro" : "rw";
  auto aliased = [&book](AliasKind kind, const char* value) {
    return ut_StrDup(ApplyAliases(book.aliases[kind], value).c_str());
  };
  *copy = BrokerConnectRequest{};
  // Each aliased field becomes an own text that is never null: a null in the request is looked up
  // as "" and an alias may even give it a value. The options and password below keep their null.
  copy->domain = aliased(ALIAS_DOMAIN, request.domain);
  copy->database = aliased(ALIAS_DATABASE, request.database);
  copy->user = aliased(ALIAS_USER, request.user);
  copy->opsys = aliased(ALIAS_OPSYS, request.opsys);
  copy->application = aliased(ALIAS_APPLICATION, request.application);
  copy->machine = aliased(ALIAS_MACHINE, request.machine);
  copy->connectopts = DupOrNull(request.connectopts);
  copy->serveropts = DupOrNull(request.serveropts);
  copy->password = DupOrNull(request.password);
  copy->readonly = request.readonly;
  copy->loginTimeout = request.loginTimeout;
  copy->processid = request.processid;

  LOGMSG(LOG_DEBUG, "solve mapping: %s:%s:%s:%s:%s:%s:%s", copy->domain, copy->database, copy->user,
         copy->opsys, copy->machine, copy->application, rw);
  // This order is the field order of a rule's pattern, machine before application; changing it
  // would change the meaning of existing rulebooks.
  const char* fields[7] = {copy->domain,  copy->database,    copy->user, copy->opsys,
                           copy->machine, copy->application, rw};
  for (const auto& rule : book.mappings) {
    const char* pos = rule->pattern.c_str();
    int i = 0;
    // A null position ends the loop at the first mismatch. For "ab:*" the first field must be
    // "ab", the second takes any value, and the other five meet the end of the pattern and pass.
    // Text after a seventh field is never looked at.
    for (; i < 7 && pos != nullptr; ++i) pos = MatchRuleField(pos, fields[i]);
    if (pos != nullptr) {
      LOGMSG(LOG_DEBUG, "using mapping: %s", rule->pattern.c_str());
      return rule.get();
    }
  }
  return nullptr;
}

std::string AskedFor(const BrokerConnectRequest& rq) {
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  // A connect text in place of a name may hold a password: only its being one is shown.
  const std::string database =
      rq.database && std::strpbrk(rq.database, "=;") ? "(a connect text)" : text(rq.database);
  return "server type '" + text(rq.domain) + "', database '" + database + "', user '" +
         text(rq.user) + "', opsys user '" + text(rq.opsys) + "', machine '" + text(rq.machine) +
         "', application '" + text(rq.application) + "', " + (rq.readonly ? "ro" : "rw");
}

// Whether section is one of the book's own (what a mapping rule's section points to).
static bool OwnsSection(const Rulebook& book, const AgentSection* section) {
  for (const auto& s : book.sections)
    if (s.get() == section) return true;
  return false;
}

// Every path sets either `section` or a non-empty `refusal`, which is what accepted() relies on.
// The copy is filled on refusals too, so the caller has to free it whatever the decision.
MappingDecision ResolveMapping(const Rulebook& book, const BrokerConnectRequest& request,
                               BrokerConnectRequest* copy) {
  MappingDecision d;
  d.rule = SolveMapping(book, request, copy);
  if (d.rule == nullptr) {
    LOGMSG(LOG_WARNING, "mapping not found for %s", AskedFor(*copy).c_str());
    d.refusal = std::string(kCannotResolve) + kNoRuleMatches;
  } else if (d.rule->action == RULE_REJECT) {
    d.refusal = kRejectedByRule;
    // The rule's own text reaches the client only through this line; a bare "reject" gives the
    // general sentence without a colon.
    if (!d.rule->argument.empty()) d.refusal += ": " + d.rule->argument;
  } else if (d.rule->action == RULE_ACCEPT && d.rule->section != nullptr) {
    // The decision hands out a plain pointer into the book, so it is valid only as long as the
    // book keeps its sections.
    VTR_DCHECK(OwnsSection(book, d.rule->section), "a rule's section is its rulebook's own");
    d.section = d.rule->section;
  } else {
    LOGMSG(LOG_NOTICE, "mapping %s has an illegal action, request refused",
           d.rule->pattern.c_str());
    d.refusal = std::string(kCannotResolve) + kRuleInvalid;
  }
  return d;
}

// ---- agent sections -------------------------------------------------------------------------

int ReuseKeyword(const char* word) {
  static constexpr struct {
    const char* word;
    int code;
  } kTable[] = {
      {"ALWAYS", 1},  {"APPLICATION", 2}, {"DATABASE", 3}, {"IFREADONLY", 4},
      {"IFSAME", 5},  {"MACHINE", 6},     {"NEVER", 7},    {"OPSYS", 8},
      {"OPTIONS", 9}, {"PROCESS", 10},    {"UPTO", 11},    {"USER", 12},
  };
  // Binary search, so kTable must stay in ASCII order; a new word put at the end would not be
  // found reliably. "UPTO" is compared with NEVER, PROCESS, USER and then UPTO, which gives 11.
  if (word == nullptr) return -1;
  size_t lo = 0, hi = std::size(kTable);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = ut_StrCaseCmp(word, kTable[mid].word);
    if (c == 0) return kTable[mid].code;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

namespace {

// The words of a ReUse value, split at blanks, tabs, commas and semicolons.
std::vector<std::string> ReuseWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = Str(text);; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == ',' || *p == ';') {
      // Runs of separators give no empty words: "ifsame user, upto 5" splits into ifsame, user,
      // upto and 5.
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// The reuse flag of what IFSAME compares (a ReuseKeyword code); 0 for any other word.
uint16_t IfSameFlag(int what) {
  // The case labels are the codes of ReuseKeyword's table and have to change with it. The 0 for
  // other words lets ParseReuseRule refuse text such as "ifsame always".
  switch (what) {
    case 2:
      return REUSE_APPLICATION;
    case 3:
      return REUSE_DATABASE;
    case 6:
      return REUSE_MACHINE;
    case 8:
      return REUSE_OPSYS;
    case 9:
      return REUSE_OPTIONS;
    case 10:
      return REUSE_PROCESS;
    case 12:
      return REUSE_USER;
    default:
      return 0;
  }
}

// The count of UPTO: a decimal number 1..65535; false for a missing or other word.
bool ParseUptoCount(const std::string* word, uint16_t* count) {
  if (word == nullptr) return false;
  const char* d = word->c_str();
  if (*d == '\0') return false;
  uint32_t n = 0;
  for (; *d; ++d) {
    if (*d < '0' || *d > '9') return false;
    n = n * 10 + uint32_t(*d - '0');
    // Checked after each digit, so n is at most 65535 before the next multiplication and cannot
    // overflow: "65536" fails at its last digit, when n goes from 6553 to 65536. `count` is
    // written only on success.
    if (n > 65535) return false;
  }
  if (n < 1) return false;
  *count = uint16_t(n);
  return true;
}

}  // namespace

// Flags are gathered in locals and stored only once every word has parsed, so one bad word drops
// the whole rule: "ifsame user foo" leaves reuse and upto at 0. If UPTO is given twice, the last
// count holds.
int ParseReuseRule(AgentSection& section, const char* text) {
  const std::vector<std::string> words = ReuseWords(text);
  const char* name = section.name.c_str();
  uint16_t flags = 0;
  uint16_t upto = 0;
  section.reuse = 0;
  section.upto = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const char* w = words[i].c_str();
    const std::string* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    switch (ReuseKeyword(w)) {
      case 1:
        flags |= REUSE_ALWAYS;
        break;
      case 7:
        flags |= REUSE_NEVER;
        break;
      case 4:
        flags |= REUSE_IFREADONLY;
        break;
      case 5: {  // IFSAME <what>
        // A missing next word is passed on as -1, which has no flag, so "ifsame" at the end fails
        // like "ifsame" with an unknown word.
        const uint16_t bit = IfSameFlag(next ? ReuseKeyword(next->c_str()) : -1);
        if (bit == 0) {
          LOGMSG(LOG_NOTICE, "missing argument for reuse rule in section %s (token %s)", name, w);
          return -1;
        }
        flags |= bit;
        // Skips the argument, which would otherwise be read as a keyword in the next round and
        // refused.
        ++i;
        break;
      }
      case 11:  // UPTO <number>
        if (!ParseUptoCount(next, &upto)) {
          LOGMSG(LOG_NOTICE, "missing argument for reuse rule in section %s (token %s)", name, w);
          return -1;
        }
        flags |= REUSE_UPTO;
        ++i;
        break;
      default:
        LOGMSG(LOG_NOTICE, "illegal keyword for reuse rule in section %s (token %s)", name, w);
        return -1;
    }
  }
  section.reuse = flags;
  section.upto = upto;
  // Conflicts are only logged: the flags stay set and the answer is still 0. "always upto 5" is
  // accepted without a notice, whereas `never` conflicts with every other flag, UPTO included.
  if ((flags & REUSE_ALWAYS) && (flags & ~(REUSE_ALWAYS | REUSE_UPTO)))
    LOGMSG(LOG_NOTICE, "reuse rule `always' is mutually exclusive with other options (%s)", name);
  if ((flags & REUSE_NEVER) && (flags & ~REUSE_NEVER))
    LOGMSG(LOG_NOTICE, "reuse rule `never' is mutually exclusive with other options (%s)", name);
  return 0;
}

// Always gives a section, also when the file has none of that name; `present` is then false. An
// accept rule thus gets a section to point to in either case.
std::unique_ptr<AgentSection> LoadAgentSection(IniReader* reader, const char* name) {
  auto s = std::make_unique<AgentSection>();
  s->name = Str(name);
  static const struct {
    const char* key;
    std::optional<std::string> AgentSection::*field;
  } kKeys[] = {
      {"Program", &AgentSection::program},
      {"Directory", &AgentSection::directory},
      {"Environment", &AgentSection::environment},
      {"CommandLine", &AgentSection::commandLine},
      {"ServerOptions", &AgentSection::serverOptions},
      {"Database", &AgentSection::database},
      {"ConnectOptions", &AgentSection::connectOptions},
      {"UserID", &AgentSection::userId},
      {"Password", &AgentSection::password},
      {"Host", &AgentSection::host},
      {"ServerType", &AgentSection::serverType},
  };
  const char* value;
  // Recorded apart from the keys, since a section that exists but is empty would otherwise look
  // like a missing one.
  s->present = reader != nullptr && ini_Find(reader, s->name.c_str(), nullptr) == 0;
  for (const auto& k : kKeys)
    if (ini_GetString(reader, s->name.c_str(), k.key, &value) == 0) (*s).*(k.field) = value;
  SlashPath(s->program);
  SlashPath(s->directory);
  if (!s->program) LOGMSG(LOG_NOTICE, "missing Program in section %s", s->name.c_str());
  if (ini_GetString(reader, s->name.c_str(), "ReUse", &value) == 0) {
    std::string text = value;  // the reader's buffer changes with the next lookup
    ParseReuseRule(*s, text.c_str());
  }
  if (ini_GetString(reader, s->name.c_str(), "ReadOnly", &value) == 0) {
    // Two flags keep three cases apart: key missing (neither), "No" (SET only) and "Yes" (both).
    s->flags |= AGENT_READONLY_SET;
    if (SectionYesNo(*s, "ReadOnly", value, true)) s->flags |= AGENT_READONLY_YES;
  }
  if (ini_GetString(reader, s->name.c_str(), "OpsysLogin", &value) == 0 &&
      SectionYesNo(*s, "OpsysLogin", value, false)) {
    s->flags |= AGENT_OPSYSLOGIN;
    // Agents under an opsys login are kept to one user whatever ReUse says. This must come after
    // ParseReuseRule, which resets and then overwrites `reuse`.
    s->reuse |= REUSE_USER;
  }
  return s;
}

// ---- loading ---------------------------------------------------------------------------------

int LoadRulebookModel(Rulebook& book, IniReader* reader, bool extend) {
  VTR_ASSERT_MAIN_THREAD();
  if (!extend) book.Clear();
  // With `extend`, new lines go behind those already in the lists; since the first match wins,
  // earlier loaded aliases and rules take precedence over an included file's.
  for (int k = 0; k < ALIAS_KINDS; ++k) {
    ReadSectionLines(reader, AliasSectionTable[k], [&](const char* key, const char* value) {
      book.aliases[k].push_back(ReadAlias(key, value));
    });
  }
  ReadSectionLines(reader, "Mapping Rules", [&](const char* key, const char* value) {
    book.mappings.push_back(ReadMappingRule(key, value));
  });
  bool passwords = false;
  for (auto& rule : book.mappings) {
    // When extending, accept rules of earlier loads already have their section and are left alone,
    // so they are not resolved against the included file's reader.
    if (rule->action != RULE_ACCEPT || rule->section != nullptr) continue;
    // The first load of a name wins: if the main file has "accept gen" and an included one "accept
    // GEN", both rules share the section read from the main file, and the included [GEN] is not
    // read.
    AgentSection* section = book.FindSection(rule->argument.c_str());
    if (section == nullptr) {
      book.sections.push_back(LoadAgentSection(reader, rule->argument.c_str()));
      section = book.sections.back().get();
      // Only sections loaded by this call count, so the notice below concerns the file behind this
      // reader.
      passwords = passwords || section->password.has_value();
    }
    rule->section = section;
  }
  if (!extend) NoteEnvironmentSections(book, reader);
  struct stat st;
  // The mode is taken from the open stream, so it describes the file that was actually read even
  // if the path has since been replaced.
  if (passwords && reader->stream && os_Fstat(fileno(reader->stream), &st) == 0 &&
      (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    LOGMSG(LOG_NOTICE, "rulebook %s holds passwords and can be read by other users",
           Str(reader->fileName));
  }
  return 0;
}

// Overwrites the flag of every section, including those from included files, so calling it again
// with the main reader gives the final state. A section without an Environment key gets false.
void NoteEnvironmentSections(Rulebook& book, IniReader* reader) {
  for (auto& s : book.sections)
    s->environmentPresent =
        s->environment && reader != nullptr &&
        ini_Find(reader, ("Environment " + *s->environment).c_str(), nullptr) == 0;
}

// ---- environment sections ----------------------------------------------------------------

namespace {

// Common part of both public forms, which differ only in `set`. A variable that cannot be set is
// logged and the rest still applied, so 0 means the section was found, not that each variable took
// effect.
int ApplyEnvironment(IniReader* reader, const char* name,
                     const std::function<int(const char*, const char*)>& set) {
  std::string section = std::string("Environment ") + Str(name);
  if (reader == nullptr || ini_Find(reader, section.c_str(), nullptr) != 0) return -1;
  LOGMSG(LOG_DEBUG, "setting %s", section.c_str());
  ReadSectionLines(reader, section.c_str(), [&](const char* key, const char* value) {
    LOGMSG(LOG_DEBUG, "change environment '%s' -> '%s'", key, value);
    if (set(key, value) != 0) LOGMSG(LOG_NOTICE, "unable to set environment variable %s", key);
  });
  return 0;
}

}  // namespace

int ApplyEnvironmentSection(IniReader* reader, const char* name, std::vector<std::string>& env) {
  // Capturing the caller's list by reference is sound because the callback runs only during this
  // call and is not kept.
  return ApplyEnvironment(reader, name, [&env](const char* key, const char* value) {
    return ut_EnvSet(env, key, value);
  });
}

int ApplyEnvironmentSection(IniReader* reader, const char* name) {
  return ApplyEnvironment(reader, name,
                          [](const char* key, const char* value) { return ut_SetEnv(key, value); });
}

// ---- trace -----------------------------------------------------------------------------------

void TraceAliases(const Rulebook& book, FILE* out) {
  for (int k = 0; k < ALIAS_KINDS; ++k) {
    std::fprintf(out, "[%s]\n", AliasSectionTable[k]);
    for (const auto& rule : book.aliases[k])
      std::fprintf(out, "%s = %s\n", rule->expression.c_str(), rule->value.c_str());
    std::fputs("\n", out);
  }
}

void TraceMappingRules(const Rulebook& book, FILE* out) {
  std::fputs("[Mapping Rules]\n", out);
  for (const auto& rule : book.mappings) {
    const char* p = rule->pattern.c_str();
    const char* a = rule->argument.c_str();
    if (rule->action == RULE_ACCEPT)
      std::fprintf(out, "%s = accept %s\n", p, a);
    else if (rule->action == RULE_REJECT)
      std::fprintf(out, "%s = reject %s\n", p, a);
    else
      std::fprintf(out, "%s = %s\n", p, a);
  }
  std::fputs("\n", out);
}

void TraceAgentSection(const AgentSection& s, FILE* out) {
  std::fprintf(out, "[%s]\n", s.name.c_str());
  // The password is never written.
  const struct {
    // The table refers to the section's own values instead of copying them, so it is built anew on
    // each call and cannot be static like kWords below.
    const char* key;
    const std::optional<std::string>& value;
  } kValues[] = {
      {"Program", s.program},
      {"Environment", s.environment},
      {"Directory", s.directory},
      {"CommandLine", s.commandLine},
      {"ServerOptions", s.serverOptions},
      {"Database", s.database},
      {"ConnectOptions", s.connectOptions},
      {"UserID", s.userId},
      {"Host", s.host},
      {"ServerType", s.serverType},
  };
  for (const auto& v : kValues)
    if (v.value) std::fprintf(out, "%s = %s\n", v.key, v.value->c_str());
  if (s.flags & AGENT_OPSYSLOGIN) std::fputs("OpsysLogin = Yes\n", out);
  if (s.flags & AGENT_READONLY_SET)
    std::fprintf(out, "ReadOnly = %s\n", (s.flags & AGENT_READONLY_YES) ? "Yes" : "No");
  // Prints the flags in force rather than the text from the file: a section with OpsysLogin = Yes
  // shows "ifsame user" even if its ReUse never named it, and a dropped rule shows no ReUse line.
  if (s.reuse != 0) {
    static constexpr struct {
      uint16_t bit;
      const char* word;
    } kWords[] = {
        {REUSE_DATABASE, "ifsame database "},
        {REUSE_APPLICATION, "ifsame application "},
        {REUSE_PROCESS, "ifsame process "},
        {REUSE_MACHINE, "ifsame machine "},
        {REUSE_OPSYS, "ifsame opsys "},
        {REUSE_USER, "ifsame user "},
        {REUSE_OPTIONS, "ifsame options "},
        {REUSE_IFREADONLY, "ifreadonly "},
        {REUSE_ALWAYS, "always "},
        {REUSE_NEVER, "never "},
    };
    std::fputs("ReUse = ", out);
    for (const auto& w : kWords)
      if (s.reuse & w.bit) std::fputs(w.word, out);
    if (s.reuse & REUSE_UPTO) std::fprintf(out, "upto %u ", unsigned(s.upto));
    std::fputs("\n", out);
  }
  std::fputs("\n", out);
}

int TraceRulebookModel(const Rulebook& book, const char* path) {
  int fd = ut_OpenPrivate(path, PrivateMode::kTruncate);
  // After a successful fdopen the stream owns the descriptor and fclose closes it; it is closed
  // directly below only when fdopen failed.
  FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) os_Close(fd);
    LOGMSG(LOG_ERROR, "unable to write the rulebook trace %s (%m)", path);
    return -1;
  }
  TraceAliases(book, out);
  TraceMappingRules(book, out);
  for (const auto& s : book.sections) TraceAgentSection(*s, out);
  bool ok = std::ferror(out) == 0;
  // fclose stands first so that it runs even after an earlier error. Its result counts because
  // buffered text may be written only here, which is where a full disk can show.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    LOGMSG(LOG_ERROR, "unable to write the rulebook trace %s (%m)", path);
    return -1;
  }
  return 0;
}

// ---- network-only copy -----------------------------------------------------------------------

namespace {

// A value as the INI reader gives it back: quoted when it holds characters the reader
// would take apart (';', '=', quotes) or white space at its ends.
bool QuoteValue(const std::string& value, std::string* out) {
  bool needs = value.find_first_of(";=\"'") != std::string::npos ||
               (!value.empty() && (IsBlank(static_cast<unsigned char>(value.front())) ||
                                   IsBlank(static_cast<unsigned char>(value.back()))));
  if (!needs) {
    *out = value;
    return true;
  }
  // Double quotes are preferred, single ones used when the value itself holds a double quote: a;b
  // becomes "a;b" in double quotes. A value holding both kinds cannot be written and answers
  // false.
  char q = value.find('"') == std::string::npos ? '"' : '\'';
  if (value.find(q) != std::string::npos) return false;
  *out = q + value + q;
  return true;
}

}  // namespace

int WriteNetworkRulebook(IniReader* reader, const char* path, uid_t owner, gid_t group) {
  int fd = ut_OpenPrivate(path, PrivateMode::kCreateNew);
  // Ownership is changed while the file is still empty, so no content is written under the wrong
  // owner. On failure the file is removed and fd set to -1, which leads into the common error exit
  // below.
  if (fd >= 0 && owner != uid_t(-1) && os_Fchown(fd, owner, group) != 0) {
    os_Close(fd);
    os_Unlink(path);
    fd = -1;
  }
  FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) os_Close(fd);
    LOGMSG(LOG_ERROR, "unable to write the network rulebook %s (%m)", path);
    return -1;
  }
  for (const char* section : NetworkSectionTable) {
    // The header is written with the first value that can be copied, so a section that is missing,
    // empty or wholly uncopyable leaves nothing in the file.
    bool header = false;
    ReadSectionLines(reader, section, [&](const char* key, const char* value) {
      std::string v;
      if (!QuoteValue(value, &v)) {
        LOGMSG(LOG_WARNING, "value of %s in [%s] cannot be copied", key, section);
        // Skips this one value and goes on; the copy is still reported as written, with the
        // warning as the only sign of the gap.
        return;
      }
      if (!header) std::fprintf(out, "[%s]\n", section);
      header = true;
      std::fprintf(out, "%s = %s\n", key, v.c_str());
    });
    if (header) std::fputs("\n", out);
  }
  bool ok = std::ferror(out) == 0;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    LOGMSG(LOG_ERROR, "unable to write the network rulebook %s (%m)", path);
    // Removes the partial file, which could otherwise pass for a complete rulebook and would make
    // the next attempt fail, since the path must not exist yet.
    os_Unlink(path);
    return -1;
  }
  return 0;
}

}  // namespace vtr
