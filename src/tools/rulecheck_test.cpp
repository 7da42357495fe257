// rulecheck_test.cpp - the real rulecheck program over fixture rulebooks, each with its
// golden report: one rulebook per kind of finding, good rulebooks that give none, the
// access checks as an unprivileged user, and how the rulebook is found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/tools_testutil.h"

namespace vtr {
namespace {

// Each test writes a rulebook into a prepared directory, runs the rulecheck executable there as a
// separate process and compares its exit status and output with expected text. SetUp builds the
// same programs, files and folders before every test, and the rulebooks refer to them by relative
// name. Check rewrites book.ini and runs the program on it, optionally behind a launcher, and
// Clean builds the line expected when nothing is found. One table covers the rulebook contents, a
// second test repeats a run with fewer rights, and a third runs a copy of the program to see which
// rulebook it picks.
constexpr const char* kGoodSection = "[A]\nProgram = script\n";

// The files made here differ from a usable program, device or directory in one respect each, so a
// case provokes exactly the finding it wants by naming one of them. Changing a mode or a type here
// changes the expected reports below.
class RulecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tt::TempDir();
    // Every path below is dir_ plus "/name", so an empty dir_ would put the files into the root
    // directory. The fatal assertion leaves SetUp before the first write, and gtest then skips the
    // test body.
    ASSERT_FALSE(dir_.empty());
    ::chmod(dir_.c_str(), 0755);  // the unprivileged runs read it too
    // The mode is set by chmod after the write because chmod is not subject to the umask, so the
    // execute bits are there whatever the environment of the test run.
    tt::WriteText(dir_ + "/script", "#!/bin/sh\n");
    ::chmod((dir_ + "/script").c_str(), 0755);
    // The program of the sections P1 to P5 in the proxy loop case. Section [A] there runs script
    // instead, which is why a ServerType that maps to [A] is expected to give no loop.
    tt::WriteText(dir_ + "/proxy_agent", "#!/bin/sh\n");
    ::chmod((dir_ + "/proxy_agent").c_str(), 0755);
    // No execute bit is set for anyone. Linux then refuses execution to root as well, so the "not
    // executable" reports are the same whichever user runs the tests.
    tt::WriteText(dir_ + "/noexec", "#!/bin/sh\n");
    ::chmod((dir_ + "/noexec").c_str(), 0644);
    // Stands in two roles: a device value that is no character device, and a Directory value that
    // is no directory.
    tt::WriteText(dir_ + "/plainfile", "text\n");
    tt::WriteText(dir_ + "/hosts", "00000001 000000000001 server\n");
    ::mkdir((dir_ + "/adir").c_str(), 0755);
    // Repeats the pattern x that the including rulebook also defines. Because included rules are
    // numbered after the file's own, this one becomes rule 2 and is reported as unreachable behind
    // rule 1.
    tt::WriteText(dir_ + "/include.ini", "[Mapping Rules]\nx = reject again\n");
    // Section [Inc] names an environment section that is deliberately absent from this file. The
    // case that includes it defines [Environment Inc] in the main rulebook and expects no finding,
    // which shows where the name is looked up.
    tt::WriteText(dir_ + "/agents.ini",
                  "[Mapping Rules]\ninc = accept Inc\n[Inc]\nProgram = script\nEnvironment = Inc\n");
  }
  void TearDown() override { tt::RemoveTree(dir_); }

  // Each call overwrites the same book.ini, so the cases can share one directory without seeing
  // each other's rules. The words of prefix come before the program in the argument list, which
  // lets a launcher start it under another user.
  tt::RunOutcome Check(const std::string& rulebook, const std::vector<std::string>& prefix = {}) {
    tt::WriteText(dir_ + "/book.ini", rulebook);
    std::vector<std::string> argv = prefix;
    argv.push_back(VTR_RULECHECK_EXE);
    argv.push_back("book.ini");
    // The reports contain system error texts such as "No such file or directory". LC_ALL=C keeps
    // them in the English form that the expected strings hold.
    return tt::RunProgram(argv, dir_, {"LC_ALL=C"});
  }
  // What a rulebook with nothing to report gets: one line saying what was checked.
  std::string Clean(const std::string& file, const char* counts) const {
    // The expected path is the full one, although the program is given only the bare file name.
    // The caller writes the singular or plural into counts, as in "1 mapping rule and 0 agent
    // sections".
    return dir_ + "/" + file + ": " + counts + " checked, nothing found\n";
  }
  std::string dir_;
};

// Findings do not change the exit status: every case expects 0, with or without a report. The
// whole output is compared, so the order of the findings and the blank line before each one are
// fixed too.
TEST_F(RulecheckTest, EachFindingHasItsReport) {
  struct Case {
    const char* what;
    std::string rulebook;
    // The complete standard output, not an excerpt, so a further finding fails the case as surely
    // as a lost one.
    std::string report;
  };
  const std::string enoent = "No such file or directory";
  // Numbers in brackets are positions among the rules. Equal patterns make the later rule
  // unreachable, while a wider pattern placed first asks for an exchange: sqlite leaves its other
  // fields open, so it covers sqlite:db:alice. Of the four ValidUidRange lines, three are bad (no
  // number, one number, reversed bounds) and 1000,60000 passes, hence three identical findings.
  // Hexadecimal depends on the key: PingInterval = 0x10 and MaxAgents = 0x4 give no finding,
  // ReceiveTimeout = 0x10 does. Most rulebooks carry "x = reject no" only to avoid the finding
  // about missing mapping rules.
  const std::vector<Case> cases = {
      {"empty rulebook", "", "\n** There are no mapping rules defined\n"},
      {"the same pattern twice",
       "[Mapping Rules]\nsqlite = reject one\nsqlite = reject two\n",
       "\n** Mapping rule\n   [1] sqlite\n   Makes the rule\n   [2] sqlite\n   unreachable\n"},
      {"seven stars first",
       "[Mapping Rules]\n*:*:*:*:*:*:* = reject all\nsqlite:db = reject some\n",
       "\n** You should exchange the following mapping rules\n   [1] *:*:*:*:*:*:*\n"
       "   [2] sqlite:db\n"},
      {"a short pattern reaches everything its missing fields would",
       "[Mapping Rules]\nsqlite = reject all\nsqlite:db:alice = reject some\n",
       "\n** You should exchange the following mapping rules\n   [1] sqlite\n"
       "   [2] sqlite:db:alice\n"},
      {"fields compare without regard to case",
       "[Mapping Rules]\nSQLite:DB = reject one\nsqlite:db = reject two\n",
       "\n** Mapping rule\n   [1] SQLite:DB\n   Makes the rule\n   [2] sqlite:db\n   unreachable\n"},
      {"a third action word", "[Mapping Rules]\nsqlite = allow A\n",
       "\n** Invalid action for mapping rule\n   [1] sqlite allow A\n"
       "   you should specify accept or reject\n"},
      {"an accept rule without a program", "[Mapping Rules]\nsqlite = accept A\n\n[A]\n",
       "\n** There is no server program defined for mapping rule\n   [1] sqlite accept A\n"
       "\n** Missing Program variable in section [A]\n"},
      {"an accept rule whose section does not exist",
       "[Mapping Rules]\nsqlite = accept Nowhere\nlite = accept nowhere\n",
       "\n** The agent section [Nowhere] of mapping rule\n   [1] sqlite accept Nowhere\n"
       "   is missing\n"
       "\n** The agent section [nowhere] of mapping rule\n   [2] lite accept nowhere\n"
       "   is missing\n"},
      {"an unknown protocol; TCP is still checked",
       "[Request Broker]\nProtocols = TCP,DECNET\n[Protocol TCP]\nUDPDevice = /dev/null\n"
       "TCPDevice = plainfile\nRAWDevice = /nonexistent\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Request Broker]\n   Unknown protocol 'DECNET'\n"
       "\n** Section [Protocol TCP]\n   The value for TCPDevice (plainfile) refers to a non "
       "character device\n"
       "\n** Section [Protocol TCP]\n   Unable to locate /nonexistent (" + enoent + ")\n"},
      {"no protocol named: the devices are not checked",
       "[Protocol TCP]\nTCPDevice = plainfile\n[Mapping Rules]\nx = reject no\n",
       Clean("book.ini", "1 mapping rule and 0 agent sections")},
      {"SPX devices and the host file",
       "[Request Broker]\nProtocols = spx\n[Protocol SPX]\nIPXDevice = /dev/null\n"
       "SPXDevice = adir\nHostFile = nohosts\n[Protocol TCP]\nTCPDevice = plainfile\n"
       "[Mapping Rules]\nx = reject no\n",
       "\n** Section [Protocol SPX]\n   The value for SPXDevice (adir) refers to a non character "
       "device\n\n** Section [Protocol SPX]\n   The file nohosts does not exist\n"},
      {"an unusable BinaryDirectory",
       "[Request Broker]\nBinaryDirectory = nodir\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Request Broker]\n   Unable to use BinaryDirectory nodir (" + enoent + ")\n"},
      {"programs are found in BinaryDirectory",
       "[Request Broker]\nBinaryDirectory = adir\n[Mapping Rules]\nsqlite = accept A\n[A]\n"
       "Program = ../script\n",
       Clean("book.ini", "1 mapping rule and 1 agent section")},
      {"ValidUidRange as the broker reads it",
       "[Security]\nValidUidRange = abc,1000\nValidUidRange = 1000\nValidUidRange = 2000,1000\n"
       "ValidUidRange = 1000,60000\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Security]\n   Invalid value(s) for ValidUidRange\n"
       "\n** Section [Security]\n   Invalid value(s) for ValidUidRange\n"
       "\n** Section [Security]\n   Invalid value(s) for ValidUidRange\n"},
      {"numbers the broker would refuse to start on, with their lines",
       "[Request Broker]\nMaxAgents = one\nMaxConnections = 6x\n[Protocol TCP]\n"
       "BrokerPort = 99999\nPingInterval = 0x10\n[Communications]\nReceiveTimeout = 0x10\n"
       "RetryTimeout = 5\n[Mapping Rules]\nx = reject no\n",
       "\n** Unusable number\n   line 2: MaxAgents = one in [Request Broker] is not a number\n"
       "\n** Unusable number\n   line 3: MaxConnections = 6x in [Request Broker] is not a number\n"
       "\n** Unusable number\n   line 5: BrokerPort = 99999 in [Protocol TCP] is out of range (1 "
       "to 65535)\n"
       "\n** Unusable number\n   line 8: ReceiveTimeout = 0x10 in [Communications] is not a "
       "number\n"},
      {"a ServiceUser the broker would refuse to start on",
       "[Security]\nServiceUser = nosuchuser\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Security]\n   ServiceUser nosuchuser: no such user account\n"},
      {"root as ServiceUser needs a ValidUidRange from 0",
       "[Security]\nServiceUser = root\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Security]\n   ServiceUser root: uid 0 is not admitted by ValidUidRange\n"},
      {"a missing IncludeRulebook",
       "[Security]\nIncludeRulebook = missing.ini\n[Mapping Rules]\nx = reject no\n",
       "\n** Section [Security]\n   Unable to use IncludeRulebook 'missing.ini' (" + enoent +
           ")\n"},
      {"an included rulebook's rules count after the file's own",
       "[Security]\nIncludeRulebook = include.ini\n[Mapping Rules]\nx = reject no\n",
       "\n** Mapping rule\n   [1] x\n   Makes the rule\n   [2] x\n   unreachable\n"},
      {"an alias that does not compile",
       "[Domain Aliases]\n^lite$ = sqlite\n[Database Aliases]\nfine = x\n(open = y\n"
       "[Mapping Rules]\nx = reject no\n",
       "\n** Unable to compile alias rule in [Database Aliases]\n   [2] (open\n   regexp: "
       "unmatched ()\n"},
      {"programs that cannot run",
       "[Mapping Rules]\na = accept A\nb = accept B\nc = accept C\nd = accept D\n"
       "[A]\nProgram = nothere\n[B]\nProgram = noexec\n[C]\nProgram = adir\n[D]\n"
       "Program = /dev/null\n",
       "\n** Section [A]\n   Unable to locate nothere (" + enoent + ")\n"
       "\n** Section [B]\n   Program 'noexec' is not executable\n"
       "\n** Section [C]\n   Program 'adir' is not a regular file\n"
       "\n** Section [D]\n   Program '/dev/null' is not executable\n"},
      {"environment, directory and reuse of a section",
       "[Mapping Rules]\na = accept A\nb = accept B\n[A]\nProgram = script\nEnvironment = lost\n"
       "Directory = nodir\nReUse = sometimes\n[B]\nProgram = script\nDirectory = plainfile\n"
       "Environment = here\nReUse = ifsame user\n[Environment here]\nX = 1\n",
       "\n** Section [A]\n   Unable to locate section [Environment lost]\n"
       "\n** Section [A]\n   Unable to locate nodir (" + enoent + ")\n"
       "\n** Section [A]\n   ReUse rule is invalid: 'sometimes'\n"
       "\n** Section [B]\n   Directory 'plainfile' is not a directory\n"},
      {"proxy loops: a proxy whose Host is this machine and whose ServerType maps back to a "
       "proxy section, or that names no ServerType; a proxy to another host, or whose "
       "ServerType maps to another agent, is no loop",
       "[Mapping Rules]\nloop = accept P1\nback = accept P2\nbare = accept P3\n"
       "far = accept P4\nout = accept P5\nlite = accept A\n"
       "[P1]\nProgram = proxy_agent\nHost = 127.0.0.1\nServerType = back\n"
       "[P2]\nProgram = ./proxy_agent\nHost = localhost\nServerType = loop\n"
       "[P3]\nProgram = proxy_agent\nHost = 127.0.0.2\n"
       "[P4]\nProgram = proxy_agent\nHost = 192.0.2.1\nServerType = loop\n"
       "[P5]\nProgram = proxy_agent\nHost = 127.0.0.1\nServerType = lite\n" +
           std::string(kGoodSection),
       "\n** Section [P1]\n   A proxy loop: its Host 127.0.0.1 is this broker's machine and its "
       "ServerType back maps back to the proxy section [P2]\n"
       "\n** Section [P2]\n   A proxy loop: its Host localhost is this broker's machine and its "
       "ServerType loop maps back to the proxy section [P1]\n"
       "\n** Section [P3]\n   A proxy loop: its Host 127.0.0.2 is this broker's machine and it "
       "names no ServerType, so what it forwards maps as it came\n"},
      {"a section named by two rules is checked once",
       "[Mapping Rules]\na = accept A\nb = accept a\n[A]\nProgram = noexec\n",
       "\n** Section [A]\n   Program 'noexec' is not executable\n"},
      // Sections and keys that nobody reads, and numbers below their least, with their lines.
      {"a misspelt [Security], which the broker would then refuse to start on",
       "[Securty]\nStartupBy = root\n[Mapping Rules]\nx = reject no\n",
       "\n** Not read by the broker\n   line 1: unknown section [Securty], which no accept rule "
       "of [Mapping Rules] names; did you mean [Security]?\n"},
      {"a misspelt limit, which would leave agents unbounded",
       "[Request Broker]\nMaxAgent = 1\n[Mapping Rules]\nx = reject no\n",
       "\n** Not read by the broker\n   line 2: unknown key MaxAgent in [Request Broker]; did "
       "you mean MaxAgents?\n"},
      {"a ping interval below its least",
       "[Protocol TCP]\nPingWatchdog = yes\nPingInterval = 1\n[Mapping Rules]\nx = reject no\n",
       "\n** Value below its least\n   line 3: PingInterval = 1 in [Protocol TCP] is below its "
       "least, 2, which is used in its place\n"},
      {"a misspelt [Mapping Rules]", "\n[Mapping Rule]\nx = reject no\n",
       "\n** Not read by the broker\n   line 2: unknown section [Mapping Rule]; did you mean "
       "[Mapping Rules]?\n\n** There are no mapping rules defined\n"},
      {"a second section of a name, and sections nothing names",
       "[Security]\nStartupBy = root\n[Mapping Rules]\na = accept A\n[A]\nProgram = script\n"
       "Comandline = +x\n[Spare]\nProgram = script\n[Environment Sim]\nX = 1\n"
       "[security]\nShutdownBy = root\n",
       "\n** Not read by the broker\n   line 7: unknown key Comandline in [A]; did you mean "
       "CommandLine?\n"
       "\n** Not read by the broker\n   line 8: unknown section [Spare], which no accept rule of "
       "[Mapping Rules] names\n"
       "\n** Not read by the broker\n   line 10: unknown section [Environment Sim], which no "
       "agent section names in its Environment key\n"
       "\n** Not read by the broker\n   line 12: a second section [security]: only the first "
       "one, line 1, is read\n"},
      {"the environment section of an included rulebook's section is the main rulebook's",
       "[Security]\nIncludeRulebook = agents.ini\n[Mapping Rules]\nx = reject no\n"
       "[Environment Inc]\nX = 1\n",
       Clean("book.ini", "2 mapping rules and 1 agent section")},
      {"a good rulebook",
       "[Request Broker]\nProtocols = TCP\nMaxAgents = 0x4\nMaxConnections = 10\n[Protocol TCP]\nIPAddress = 127.0.0.1\n"
       "UDPDevice = /dev/null\n[Security]\nStartupBy = root\nShutdownFrom = localhost\n"
       "ValidUidRange = 0,60000\nServiceUser = root\n[Domain Aliases]\n^lite$ = sqlite\n[Mapping Rules]\n"
       "sqlite:db1 = reject closed\nsqlite = accept A\n*:*:nobody = reject no\n" +
           std::string(kGoodSection) + "ReUse = upto 2\nDirectory = adir\n",
       Clean("book.ini", "3 mapping rules and 1 agent section")},
  };
  for (const Case& c : cases) {
    tt::RunOutcome o = Check(c.rulebook);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and c.what tells
    // which rulebook the message belongs to.
    EXPECT_EQ(o.status, 0) << c.what;
    EXPECT_EQ(o.out, c.report) << c.what;
    // Findings belong on standard output, so anything on standard error fails the case even when
    // the report matches.
    EXPECT_EQ(o.err, "") << c.what;
  }
}

// When root runs the test, the same rulebook is checked twice, first as uid 65534 and then as
// root. The different results show that the report depends on the rights of the caller and not on
// the mode bits alone.
TEST_F(RulecheckTest, AccessChecksUseTheCallersRights) {
  // A character device that only root may use: made here, or one of the system's.
  std::string device = dir_ + "/rootonly";
  // The device is created only when the effective user is root. Being root is not always enough,
  // since mknod can be refused in a container, so a failure also falls back to the system's
  // device.
  if (::geteuid() != 0 || ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    device = "/dev/kmsg";
  // F_OK asks only whether the path exists, so it also succeeds for a caller who may not open the
  // device. A missing device would lead to a different finding, "Unable to locate", and a
  // misleading failure.
  ASSERT_EQ(::access(device.c_str(), F_OK), 0) << device;
  // When root runs the test the file belongs to root, and mode 0600 then shuts out uid 65534.
  tt::WriteText(dir_ + "/secret-hosts", "00000001 000000000001 server\n");
  ::chmod((dir_ + "/secret-hosts").c_str(), 0600);
  // Both protocols are named because devices and host files are checked only for named protocols.
  // TCPDevice is the usable /dev/null, so [Protocol TCP] yields a single finding, the one for
  // UDPDevice.
  const std::string book =
      "[Request Broker]\nProtocols = TCP,SPX\n[Protocol TCP]\nUDPDevice = " + device +
      "\nTCPDevice = /dev/null\n[Protocol SPX]\nHostFile = secret-hosts\n[Mapping Rules]\n"
      "x = reject no\n";
  // The supplementary groups are cleared along with the change of uid and gid, because a group
  // kept from root could still grant access. An empty prefix leaves the command as it is.
  const std::vector<std::string> unprivileged =
      ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534",
                                                  "--regid=65534", "--clear-groups"}
                       : std::vector<std::string>{};
  tt::RunOutcome o = Check(book, unprivileged);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\n** Section [Protocol TCP]\n   Insufficient access privileges for " + device +
                       " (Permission denied)\n\n** Section [Protocol SPX]\n   Insufficient access "
                       "privileges for secret-hosts (Permission denied)\n");
  if (::geteuid() == 0) {
    // Root may read and write everything.
    tt::RunOutcome root = Check(book);
    // The status line proves that the rulebook was read and checked, which an empty output would
    // not.
    EXPECT_EQ(root.out, Clean("book.ini", "1 mapping rule and 0 agent sections"));
  }
}

// The steps build on each other: no rulebook anywhere, then one beside the program, then a named
// one while the first still exists. The program runs in dir_ but lies in dir_/bin, so a search of
// the working directory alone would not find the default.
TEST_F(RulecheckTest, TheRulebookIsTheNamedOneElseTheOneBesideTheProgram) {
  // The program in a folder of its own, with a rulebook beside it.
  const std::string bin = dir_ + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  // A copy is used so that the folder beside the program is one the test controls. The quotes keep
  // paths with spaces in one piece for the shell.
  ASSERT_EQ(std::system(("cp '" + std::string(VTR_RULECHECK_EXE) + "' '" + bin + "/'").c_str()),
            0);
  const std::string program = bin + "/rulecheck";
  // This run has to come before vtrbroker.ini is written, since it expects the search for the
  // default to fail with status 1.
  tt::RunOutcome missing = tt::RunProgram({program}, dir_, {"LC_ALL=C"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("unable to find the configuration file " + bin + "/vtrbroker.ini"),
            std::string::npos)
      << missing.out << missing.err;
  // The two equal patterns are there to produce a finding, whose text then proves that this file
  // was the one read.
  tt::WriteText(bin + "/vtrbroker.ini", "[Mapping Rules]\nx = reject no\nx = reject again\n");
  tt::RunOutcome beside = tt::RunProgram({program}, dir_, {"LC_ALL=C"});
  EXPECT_EQ(beside.status, 0);
  EXPECT_NE(beside.out.find("Makes the rule\n   [2] x"), std::string::npos) << beside.out;
  // A named rulebook is the one checked.
  tt::WriteText(dir_ + "/other.ini", "[Mapping Rules]\ny = reject no\n");
  // The rulebook beside the program still holds its duplicate rule. An exact match with the clean
  // line shows that it is neither read in place of other.ini nor merged with it.
  tt::RunOutcome named = tt::RunProgram({program, "other.ini"}, dir_, {"LC_ALL=C"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, Clean("other.ini", "1 mapping rule and 0 agent sections"));
  // A named file that does not exist is an error even though a default is present: the program
  // must not fall back to it. The message repeats the name as given, without a directory.
  tt::RunOutcome absent = tt::RunProgram({program, "absent.ini"}, dir_, {"LC_ALL=C"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.out.find("unable to find the configuration file absent.ini"), std::string::npos)
      << absent.out;
}

}  // namespace
}  // namespace vtr
