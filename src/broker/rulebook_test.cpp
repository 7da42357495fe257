// rulebook_test.cpp - tests of the rule model on the fixture rulebooks in testdata/.
#include "broker/rulebook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "broker/inivalue.h"
#include "util/log.h"
#include "platform/testing/log_capture.h"

namespace vtr {
namespace {

// The build supplies the folder. Many numbers expected below, such as rule positions and section
// counts, follow from the contents of rules.ini, so an edit there can shift them.
const std::string kData = std::string(VTR_TEST_SRCDIR) + "/testdata/";

// Reads the bytes unchanged, so that comparisons are exact. A file that cannot be opened gives the
// empty text, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds an open reader for the length of a scope. The constructor uses EXPECT because the ASSERT
// macros return from the function, which a constructor does not allow; a failed open is reported
// with its path and the test goes on.
struct Reader {
  explicit Reader(const std::string& path) { EXPECT_EQ(ini_Open(&r, path.c_str()), 0) << path; }
  ~Reader() {
    if (r) ini_Close(r);
  }
  IniReader* r = nullptr;
};

// A private temporary folder, removed with its files.
struct RuleDir {
  RuleDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vtr-rulebook-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~RuleDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const char* name) const { return path + "/" + name; }
  std::string path;
};

// Gives each test a fresh model of rules.ini. The reader stays open beside it because several
// tests read the same file again: to reload it, to apply an environment section or to write the
// network copy.
class RulebookTest : public testing::Test {
 protected:
  void SetUp() override {
    reader_ = std::make_unique<Reader>(kData + "rules.ini");
    // The last argument false replaces what the model holds; true adds to it, as
    // ReloadEmptiesTheListsAndExtendAdds shows. A failure here is fatal, so the test body does not
    // run on a half-filled model.
    ASSERT_EQ(LoadRulebookModel(book_, reader_->r, false), 0);
  }
  std::unique_ptr<Reader> reader_;
  Rulebook book_;
};

// ---- MatchRuleField ----------------------------------------------------------------------

TEST(MatchRuleField, Fields) {
  // A pattern is a list of fields separated by colons, and one call tests the first field only.
  // The result points at what follows the field, so a caller can go on with the next value: "*:b"
  // against "anything" leaves "b". A star is a wildcard only when it is the whole field, which is
  // why "*x" does not even match the text "*x".
  const struct {
    const char* pattern;
    const char* value;
    const char* rest;  // expected remainder, or null for no match
  } cases[] = {
      {"*:b", "anything", "b"},
      {"*", nullptr, ""},
      {"", "x", ""},  // no field left: unconstrained
      {"*x:b", "*x", nullptr},
      {"*x", "abcx", nullptr},
      {"Oracle:b", "ORACLE", "b"},
      {"oracle", "oracl", nullptr},
      {"oracle", "oracle7", nullptr},
      {":b", "", "b"},
      {":b", nullptr, "b"},
      {":b", "x", nullptr},
      {"\xc9T\xc9", "\xc9t\xc9", ""},  // ASCII folding only, bytes compared unsigned
      {"\xc9", "\xe9", nullptr},
  };
  for (const auto& c : cases) {
    // Puts the pattern into any failure message, since the checks below are the same for every
    // row.
    SCOPED_TRACE(c.pattern);
    const char* r = MatchRuleField(c.pattern, c.value);
    if (c.rest == nullptr) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, c.rest);
    }
  }
}

// ---- mapping ---------------------------------------------------------------------------------

struct Req {
  // The texts may be null, as for a client that sent no value; the tests expect such a value to
  // match like an empty one.
  const char* domain;
  const char* database;
  const char* user;
  const char* opsys;
  const char* machine;
  const char* application;
  // 0 asks for read and write, which the log shows as "rw"; 1 asks for read only.
  int readonly;
};

// The request borrows the texts of q and owns none of them; the casts only satisfy the char*
// members. It must therefore never go to xdr_free, which would free string literals. Only the copy
// that the mapping fills is freed.
BrokerConnectRequest MakeRequest(const Req& q) {
  BrokerConnectRequest r;
  r.domain = const_cast<char*>(q.domain);
  r.database = const_cast<char*>(q.database);
  r.user = const_cast<char*>(q.user);
  r.opsys = const_cast<char*>(q.opsys);
  r.machine = const_cast<char*>(q.machine);
  r.application = const_cast<char*>(q.application);
  r.readonly = q.readonly;
  // These values are the same in every request and take no part in the expected mappings;
  // AliasedCopyAndSharedSections checks that they arrive in the copy unchanged.
  r.connectopts = const_cast<char*>("copts");
  r.password = const_cast<char*>("pw");
  r.processid = 77;
  return r;
}

// Runs each request through aliases and rules and compares the section or the full refusal text. A
// null section in a row means a refusal, while an empty one is an acceptance by the rule that
// names no section, so the two must not be confused.
TEST_F(RulebookTest, RequestsMapToSectionsOrRefusals) {
  // A refusal names its kind: a reject rule, no rule, an invalid rule.
  const std::string noRule = std::string(kCannotResolve) + kNoRuleMatches;
  const std::string illegal = std::string(kCannotResolve) + kRuleInvalid;
  // The table holds bare pointers, so the two strings above have to live, unchanged, until the
  // loop is done.
  const char* kNoRule = noRule.c_str();
  const char* kIllegal = illegal.c_str();
  const struct {
    Req request;
    const char* section;  // expected section name, or null when refused
    const char* refusal;
  } cases[] = {
      // one field equal to the domain, in any letter case
      {{"ORACLE", "db", "scott", "linux", "h", "isql", 0}, "Oracle RW", nullptr},
      {{"oracle", "db", "nobody", "linux", "h", "isql", 0}, nullptr, "a reject rule refuses your request: user nobody is not welcome"},
      // an alias matching part of the value replaces the whole value ("oradb" -> "oracle")
      {{"oradb", "db", "nobody", "linux", "h", "isql", 0}, nullptr, "a reject rule refuses your request: user nobody is not welcome"},
      // an empty third field requires an empty user (null counts as empty)
      {{"oracle", "db", "", "linux", "h", "isql", 0}, nullptr, "a reject rule refuses your request: an empty user is not allowed"},
      {{"oracle", "db", nullptr, "linux", "h", "isql", 1}, nullptr, "a reject rule refuses your request: an empty user is not allowed"},
      // mixed-case action with two blanks before the section name
      {{"oracle", "db", "scott", "linux", "h", "isql", 1}, "Oracle RO", nullptr},
      // '*' followed by more characters never matches; nothing else matches informix
      {{"informix", "x", "scott", "linux", "h", "isql", 0}, nullptr, kNoRule},
      // an illegal action never maps a request
      {{"illegal", "db", "scott", "linux", "h", "isql", 0}, nullptr, kIllegal},
      // "accept" alone: an accept rule with an empty section name
      {{"empty", "db", "scott", "linux", "h", "isql", 0}, "", nullptr},
      // two accept rules naming one section in different case share it
      {{"mysybase12", "db", "u", "linux", "h", "isql", 0}, "Oracle RW", nullptr},
      // machine alias
      {{"intranet-only", "db", "u", "linux", "pc1.example.org", "isql", 0}, "Oracle RO", nullptr},
      {{"intranet-only", "db", "u", "linux", "pc1.example.com", "isql", 0},
       nullptr,
       kNoRule},
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, nullptr, kNoRule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.request.domain ? c.request.domain : "(null)") << " "
                                    << (c.request.user ? c.request.user : "(null)"));
    BrokerConnectRequest req = MakeRequest(c.request);
    BrokerConnectRequest copy;
    MappingDecision d = ResolveMapping(book_, req, &copy);
    if (c.section) {
      // Fatal, because the next line follows d.section, which has nothing to show for a refused
      // request.
      ASSERT_TRUE(d.accepted()) << d.refusal;
      EXPECT_EQ(d.section->name, c.section);
      EXPECT_TRUE(d.refusal.empty());
    } else {
      EXPECT_FALSE(d.accepted());
      EXPECT_EQ(d.refusal, c.refusal);
    }
    // The copy is freed after a refusal too: the aliases have filled it before the rules are
    // tried.
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
  }
}

// A refusal by default leaves the administrator only the log to see why, so the message has to
// carry every field of the request. The second row checks the one exception, a database that is
// really a connect text, which is replaced as a whole.
TEST_F(RulebookTest, UnmatchedRequestIsLoggedWithWhatItAsked) {
  const struct {
    Req request;
    const char* logged;
  } cases[] = {
      {{"informix", "clinic", "scott", "linux", "h", "isql", 0},
       "mapping not found for server type 'informix', database 'clinic', user 'scott', opsys "
       "user 'linux', machine 'h', application 'isql', rw"},
      // a connect text may hold a password: it is never shown
      {{"informix", "DSN=x;PWD=s3cret", "scott", "linux", "h", "isql", 1},
       "database '(a connect text)', user 'scott'"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the message of one request from satisfying the check of the
    // next.
    LogCapture log;
    BrokerConnectRequest req = MakeRequest(c.request);
    BrokerConnectRequest copy;
    ResolveMapping(book_, req, &copy);
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
    EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    EXPECT_FALSE(log.Has("database 'DSN=")) << log.Text();
  }
}

// Looks at the copy that SolveMapping fills: domain "oradb" has become "oracle" and user "SCOTT"
// has become "scott", while the other values are carried over.
TEST_F(RulebookTest, AliasedCopyAndSharedSections) {
  BrokerConnectRequest req = MakeRequest({"oradb", "db", "SCOTT", "linux", "h", nullptr, 1});
  BrokerConnectRequest copy;
  const MappingRule* rule = SolveMapping(book_, req, &copy);
  ASSERT_NE(rule, nullptr);
  EXPECT_STREQ(copy.domain, "oracle");
  EXPECT_STREQ(copy.user, "scott");
  EXPECT_STREQ(copy.application, "");  // a null value counts as the empty text
  EXPECT_STREQ(copy.connectopts, "copts");
  EXPECT_STREQ(copy.password, "pw");
  EXPECT_EQ(copy.serveropts, nullptr);
  EXPECT_EQ(copy.processid, 77);
  EXPECT_EQ(copy.readonly, 1);
  // The pointers must differ: xdr_free releases the copy's texts, and those of the request are
  // literals.
  EXPECT_NE(copy.domain, req.domain);
  xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
  // Freeing also sets the text pointers to null, so nothing in the copy still points at released
  // memory.
  EXPECT_EQ(copy.domain, nullptr);

  // Sections named by several rules in different case exist once.
  EXPECT_EQ(book_.sections.size(), 4u);  // Oracle RO, Oracle RW, Never Used, ""
  // The indexes are places in the list of mapping rules, counted from 0. Pointers are compared,
  // not names, to show that the rules share one section object.
  EXPECT_EQ(book_.mappings[2]->section, book_.mappings[8]->section);
  EXPECT_EQ(book_.mappings[3]->section, book_.mappings[7]->section);
  // A rule with an illegal action keeps its place in the list, with its whole text as argument and
  // no section, so the request it matches is refused and does not fall through to a later rule.
  EXPECT_EQ(book_.mappings[6]->action, RULE_ILLEGAL);
  EXPECT_EQ(book_.mappings[6]->argument, "maybe later");
  EXPECT_EQ(book_.mappings[6]->section, nullptr);
  // The broken alias expression stays without a compiled form.
  ASSERT_EQ(book_.aliases[ALIAS_DOMAIN].size(), 3u);
  EXPECT_EQ(book_.aliases[ALIAS_DOMAIN][2]->regexp, nullptr);
}

// Seven single stars leave no field constrained, so a request with every text null has to match
// just as a full one does, whether it is read only or not.
TEST(Rulebook, SevenStarsMatchEveryRequest) {
  Reader reader(kData + "catchall.ini");
  Rulebook book;
  ASSERT_EQ(LoadRulebookModel(book, reader.r, false), 0);
  for (const Req& q : {Req{"a", "b", "c", "d", "e", "f", 0},
                       Req{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1}}) {
    BrokerConnectRequest req = MakeRequest(q);
    BrokerConnectRequest copy;
    MappingDecision d = ResolveMapping(book, req, &copy);
    EXPECT_EQ(d.refusal, "a reject rule refuses your request: everyone gets this answer");
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
  }
}

// The action is a whole word in any letter case, after optional blanks. "accepted x" is thus no
// accept, and its whole text becomes the argument. Blanks between action and argument are dropped,
// tabs too, but those inside the argument stay: "go away  now" keeps both.
TEST(ReadMappingRule, Actions) {
  LogCapture log;
  const struct {
    const char* value;
    char action;
    const char* argument;
  } cases[] = {
      {"accept", RULE_ACCEPT, ""},
      {"  AcCePt  Some Section", RULE_ACCEPT, "Some Section"},
      {"reject\tgo away  now", RULE_REJECT, "go away  now"},
      {"accepted x", RULE_ILLEGAL, "accepted x"},
      {"", RULE_ILLEGAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto rule = ReadMappingRule("p", c.value);
    EXPECT_EQ(rule->action, c.action);
    EXPECT_EQ(rule->argument, c.argument);
  }
  // The first argument of ReadMappingRule, here "p", is the name by which the log points to the
  // rule.
  EXPECT_TRUE(log.Has("illegal action 'accepted x' for rule p"));
}

// ---- agent sections and reuse rules -------------------------------------------------------

TEST_F(RulebookTest, AgentSectionValues) {
  const AgentSection* ro = book_.FindSection("oracle ro");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(ro->program.value(), "bin/oracle_agent");  // '\' normalised
  EXPECT_EQ(ro->password.value(), "s3cret-never-traced");
  // SET and YES are separate bits. This section carries both and Oracle RW below only SET, so a
  // test of one bit does not tell the whole state.
  EXPECT_EQ(ro->flags, AGENT_READONLY_SET | AGENT_READONLY_YES);
  EXPECT_EQ(ro->reuse, REUSE_DATABASE | REUSE_USER | REUSE_UPTO);
  // The count stands apart from the REUSE_UPTO bit and has a meaning only with it.
  EXPECT_EQ(ro->upto, 3);
  const AgentSection* rw = book_.FindSection("ORACLE RW");
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(rw->flags, AGENT_READONLY_SET | AGENT_OPSYSLOGIN);
  EXPECT_EQ(rw->reuse, REUSE_USER);  // IFSAME alone dropped; OpsysLogin adds ifsame user
  // A key that is absent leaves the optional without a value, which is not the same as an empty
  // text.
  EXPECT_FALSE(rw->database.has_value());
  // The accept rule without a name made this section, and it holds no program of its own.
  const AgentSection* empty = book_.FindSection("");
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->program.has_value());
}

// Shows what is refused and what is only remarked on. An unknown word or a bad argument returns -1
// and leaves no reuse bits, even if other words were sound. A clash such as "never;upto 4" is
// logged but returns 0 and keeps both bits. UPTO takes 1 to 65535, the range of its 16-bit field:
// 65537 would turn into 1 if it were merely cut. Blanks, tabs, commas and semicolons all separate
// words.
TEST(ParseReuseRule, Table) {
  const struct {
    const char* text;
    int result;
    uint16_t reuse;
    uint16_t upto;
    const char* log;  // expected message (section "S"), or null for none
  } cases[] = {
      {"IFSAME", -1, 0, 0, "missing argument for reuse rule in section S (token IFSAME)"},
      {"ifsame colour", -1, 0, 0, "missing argument for reuse rule in section S (token ifsame)"},
      {"UPTO 0", -1, 0, 0, "missing argument for reuse rule in section S (token UPTO)"},
      {"upto", -1, 0, 0, "missing argument for reuse rule in section S (token upto)"},
      {"UPTO 65537", -1, 0, 0, "missing argument for reuse rule in section S (token UPTO)"},
      {"UPTO 3x", -1, 0, 0, "missing argument for reuse rule in section S (token UPTO)"},
      {"UPTO 3", 0, REUSE_UPTO, 3, nullptr},
      {"upto 65535", 0, REUSE_UPTO, 65535, nullptr},
      {"sometimes", -1, 0, 0, "illegal keyword for reuse rule in section S (token sometimes)"},
      {"user", -1, 0, 0, "illegal keyword for reuse rule in section S (token user)"},
      {"always upto 2", 0, REUSE_ALWAYS | REUSE_UPTO, 2, nullptr},
      {"ALWAYS, IFSAME user", 0, REUSE_ALWAYS | REUSE_USER, 0,
       "reuse rule `always' is mutually exclusive with other options (S)"},
      {"never;upto 4", 0, REUSE_NEVER | REUSE_UPTO, 4,
       "reuse rule `never' is mutually exclusive with other options (S)"},
      {"never", 0, REUSE_NEVER, 0, nullptr},
      {"ifreadonly\tifsame Process ifsame OPTIONS,ifsame machine;ifsame opsys "
       "ifsame application ifsame database",
       0,
       REUSE_IFREADONLY | REUSE_PROCESS | REUSE_OPTIONS | REUSE_MACHINE | REUSE_OPSYS |
           REUSE_APPLICATION | REUSE_DATABASE,
       0, nullptr},
      {"", 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    AgentSection s;
    s.name = "S";
    // Filled with ones beforehand, so the table also proves that the parser clears old bits and
    // does not add to them.
    s.reuse = 0xFFFF;
    EXPECT_EQ(ParseReuseRule(s, c.text), c.result);
    EXPECT_EQ(s.reuse, c.reuse);
    EXPECT_EQ(s.upto, c.upto);
    if (c.log)
      EXPECT_TRUE(log.Has(c.log)) << log.Text();
    else
      EXPECT_FALSE(log.Has("reuse rule")) << log.Text();
  }
}

// The result is the place of the word in this alphabetical list, counted from 1, so a keyword
// added in the middle moves the numbers after it.
TEST(ReuseKeyword, Table) {
  const char* words[] = {"ALWAYS", "APPLICATION", "DATABASE", "IFREADONLY", "IFSAME", "MACHINE",
                         "NEVER",  "OPSYS",       "OPTIONS",  "PROCESS",    "UPTO",   "USER"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(ReuseKeyword(words[i]), i + 1);
    std::string lower = words[i];
    // Plain arithmetic is enough, as the words hold nothing but capital letters.
    for (char& ch : lower) ch = char(ch - 'A' + 'a');
    EXPECT_EQ(ReuseKeyword(lower.c_str()), i + 1);
  }
  EXPECT_EQ(ReuseKeyword("USERS"), -1);
  EXPECT_EQ(ReuseKeyword(""), -1);
  // The byte C1 is the letter A, hex 41, with the top bit set; a lookup that dropped that bit
  // would take this for ALWAYS.
  EXPECT_EQ(ReuseKeyword("\xc1LWAYS"), -1);
}

// ---- loading: reload, extend, passwords ------------------------------------------------------

TEST_F(RulebookTest, ReloadEmptiesTheListsAndExtendAdds) {
  const size_t mappings = book_.mappings.size();
  const size_t sections = book_.sections.size();
  ASSERT_EQ(LoadRulebookModel(book_, reader_->r, false), 0);
  EXPECT_EQ(book_.mappings.size(), mappings);
  EXPECT_EQ(book_.sections.size(), sections);
  EXPECT_EQ(book_.aliases[ALIAS_DOMAIN].size(), 3u);

  // Taken after the reload, which builds the sections anew. The extending load below must leave
  // this object where it is, since the pointer is compared and read again afterwards.
  AgentSection* ro = book_.FindSection("Oracle RO");
  Reader inc(kData + "include.ini");
  ASSERT_EQ(LoadRulebookModel(book_, inc.r, true), 0);
  // The included file brings two rules but only one new section, because its second rule names
  // Oracle RO, which the model has already.
  EXPECT_EQ(book_.mappings.size(), mappings + 2);
  EXPECT_EQ(book_.sections.size(), sections + 1);
  ASSERT_EQ(book_.aliases[ALIAS_DOMAIN].size(), 4u);
  EXPECT_EQ(book_.aliases[ALIAS_DOMAIN][3]->value, "informix");
  // A section the model already holds is not read again from the included file.
  EXPECT_EQ(book_.mappings[mappings + 1]->section, ro);
  EXPECT_EQ(ro->program.value(), "bin/oracle_agent");
  const AgentSection* extra = book_.FindSection("extra section");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->program.value(), "extra_agent");
  EXPECT_EQ(extra->reuse, REUSE_ALWAYS | REUSE_UPTO);

  // An alias from the included file turns "infx" into "informix". No rule accepts that, yet the
  // copy shows the alias was applied before the refusal.
  BrokerConnectRequest req = MakeRequest({"infx", "db", "u", "linux", "h", "isql", 0});
  BrokerConnectRequest copy;
  EXPECT_EQ(ResolveMapping(book_, req, &copy).refusal, std::string(kCannotResolve) + kNoRuleMatches);
  EXPECT_STREQ(copy.domain, "informix");
  xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
}

// Loads and maps with the log captured throughout, so that neither step can print the password
// unnoticed. The notice about open files has to appear for 0644 and also for 0640, where only the
// group can read, and stay away for 0600.
TEST(Rulebook, PasswordsAreNeverLoggedAndOpenFilesAreNoticed) {
  RuleDir dir;
  const std::string path = dir.File("rules.ini");
  { std::ofstream(path) << ReadFile(kData + "rules.ini"); }
  for (mode_t mode : {0644, 0640, 0600}) {
    SCOPED_TRACE(mode);
    // The mode is set before the file is opened and loaded, so that the notice is decided on the
    // new mode. The owner can read the file in all three.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    LogCapture log;
    Reader reader(path);
    Rulebook book;
    ASSERT_EQ(LoadRulebookModel(book, reader.r, false), 0);
    BrokerConnectRequest req = MakeRequest({"oracle", "db", "scott", "linux", "h", "isql", 1});
    BrokerConnectRequest copy;
    ResolveMapping(book, req, &copy);
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
    EXPECT_EQ(log.Has("holds passwords and can be read by other users"), mode != 0600);
    EXPECT_FALSE(log.Has("s3cret")) << log.Text();
  }
}

// ---- ini values ----------------------------------------------------------------------------

TEST(IniGetInt, HexSignAndOverflow) {
  Reader reader(kData + "rules.ini");
  const struct {
    const char* key;
    int result;
    int32_t value;
  } cases[] = {
      {"Hex", 0, 0x1F},   {"HexUpper", 0, 0x7fffffff}, {"Negative", 0, INT32_MIN},
      {"Plus", 0, 42},    {"Spaced", 0, 17},           {"NoDigits", 0, 0},
      {"TooBig", -1, 0},  {"TooSmall", -1, 0},         {"Huge", -1, 0},
      {"HexHuge", -1, 0}, {"Missing", -1, 0},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // -7 is no expected value of any row, so finding it again proves that a failed read leaves the
    // caller's number alone. Callers can set a default first and rely on it.
    int32_t n = -7;
    EXPECT_EQ(ini_GetInt(reader.r, "limits", c.key, &n), c.result);
    EXPECT_EQ(n, c.result == 0 ? c.value : -7);
  }
  // 2147483648 is one above the largest 32-bit number. A value out of range is logged, a missing
  // key is not.
  EXPECT_TRUE(log.Has("value '2147483648' of TooBig in [limits] is out of range"));
  EXPECT_FALSE(log.Has("Missing"));
  int32_t agents = 0;
  EXPECT_EQ(ini_GetInt(reader.r, "Request Broker", "MaxAgents", &agents), 0);
  EXPECT_EQ(agents, 16);
  const char* text = nullptr;
  // Section and key are both asked for in lower case, although lookups elsewhere in this test
  // write them with capitals.
  EXPECT_EQ(ini_GetString(reader.r, "request broker", "binarydirectory", &text), 0);
  EXPECT_STREQ(text, "/opt/vtr");
  EXPECT_EQ(ini_GetString(reader.r, "No Such Section", "x", &text), -1);

  // The count is the number of commas plus one, so the empty piece after the last comma in "a,b,"
  // counts as the third. Only a null or empty list has none.
  EXPECT_EQ(ut_ListCount(nullptr), 0u);
  EXPECT_EQ(ut_ListCount(""), 0u);
  EXPECT_EQ(ut_ListCount("a"), 1u);
  EXPECT_EQ(ut_ListCount("a,b,"), 3u);
}

// ---- environment sections ------------------------------------------------------------------

TEST_F(RulebookTest, EnvironmentSectionOnAGivenList) {
  std::vector<std::string> env = {"PATH=/bin", "EMPTYME=1", "ORACLE_SID=OLD"};
  LogCapture log;
  EXPECT_EQ(ApplyEnvironmentSection(reader_->r, "ora", env), 0);
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "ORACLE_SID=ORCL",
                                           "NLS_LANG=AMERICAN_AMERICA.UTF8"}));
  EXPECT_TRUE(log.Has("setting Environment ora"));
  EXPECT_TRUE(log.Has("change environment 'ORACLE_SID' -> 'ORCL'"));
  // A missing section returns -1, so the caller can tell it from one that was applied.
  EXPECT_EQ(ApplyEnvironmentSection(reader_->r, "missing", env), -1);
  // Long section names are not cut.
  EXPECT_EQ(ApplyEnvironmentSection(reader_->r, std::string(200, 'x').c_str(), env), -1);
}

// ---- trace -----------------------------------------------------------------------------------

TEST_F(RulebookTest, TraceMatchesGoldenFileWithoutPasswords) {
  RuleDir dir;
  const std::string path = dir.File("trace.txt");
  { std::ofstream(path) << "old contents that must go"; }
  // The file exists beforehand with a wide mode and other contents, so the test shows that the
  // trace replaces the text and also narrows the mode to 0600. A mode given at creation alone
  // would not affect an existing file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(TraceRulebookModel(book_, path.c_str()), 0);
  const std::string trace = ReadFile(path);
  EXPECT_EQ(trace, ReadFile(kData + "rules.trace"));
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The trace may be written only to a regular file. The link points at a file with known contents,
// so that writing through it would show as a changed text as well as a wrong result.
TEST_F(RulebookTest, TraceRefusesLinksAndNonRegularFiles) {
  RuleDir dir;
  const std::string target = dir.File("victim");
  { std::ofstream(target) << "keep me"; }
  const std::string link = dir.File("trace.lnk");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  LogCapture log;
  EXPECT_EQ(TraceRulebookModel(book_, link.c_str()), -1);
  EXPECT_EQ(ReadFile(target), "keep me");
  EXPECT_TRUE(log.Has("unable to write the rulebook trace"));

  // An ordinary open of a fifo for writing waits until somebody reads from it; here nobody does,
  // so such a wait would stop the whole test run.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TraceRulebookModel(book_, fifo.c_str()), -1);  // no reader: refused, no hang
  EXPECT_EQ(TraceRulebookModel(book_, dir.path.c_str()), -1);
}

// ---- network-only copy -----------------------------------------------------------------------

TEST_F(RulebookTest, NetworkCopyHoldsOnlyTheNetworkSections) {
  RuleDir dir;
  const std::string path = dir.File("net.ini");
  ASSERT_EQ(WriteNetworkRulebook(reader_->r, path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("Mapping"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("Oracle"), std::string::npos);

  Reader copy(path);
  const char* value;
  ASSERT_EQ(ini_GetString(copy.r, "Protocol TCP", "BrokerPort", &value), 0);
  EXPECT_STREQ(value, "60001");
  ASSERT_EQ(ini_GetString(copy.r, "Protocol SPX", "HostFile", &value), 0);
  EXPECT_STREQ(value, "/tmp/hosts;v2=x");  // quoted again, read back unchanged
  ASSERT_EQ(ini_GetString(copy.r, "Communications", "ReceiveTimeout", &value), 0);
  EXPECT_STREQ(value, "120");

  // An existing file (or a planted link) is never overwritten.
  LogCapture log;
  // The path now holds the first copy, so the same call that succeeded above has to fail.
  EXPECT_EQ(WriteNetworkRulebook(reader_->r, path.c_str()), -1);
  const std::string link = dir.File("link.ini");
  // The link leads to a name that does not exist. A check that follows links would find nothing
  // there and go on to create it, so the last line makes sure that the target is still absent.
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(WriteNetworkRulebook(reader_->r, link.c_str()), -1);
  EXPECT_NE(::access(dir.File("elsewhere").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vtr
