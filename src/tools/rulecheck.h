// rulecheck.h - the rulebook checker (prefix rc_): reads a rulebook with the broker's own
// rulebook code and writes a report of everything an administrator should fix before the
// broker uses it. It changes nothing in the rulebook.
//
// Report: each finding is a block that begins with a newline and "** ", followed by lines
// indented by three blanks; rule numbers count from 1 in file order within their section.
// The checks run in a fixed order: sections and keys that nobody reads and numbers below
// their least (rbk_CheckRulebook, with their lines), broker and security sections, protocols and their
// devices, aliases, mapping-rule order, mapping-rule content, agent sections.
//
// The process's current directory changes to [Request Broker] BinaryDirectory, as the
// broker's does, so agent programs and directories are looked up as the broker would.
// Access checks use the effective ids (as root, read and write always pass, execute needs
// an x bit).
#pragma once
#include <cstdio>

#include "util/ini.h"
#include "util/log.h"

namespace vtr {

// The protocols a rulebook's Protocols key may name (bits of the checked set).
enum : unsigned { RC_PROTO_TCP = 1, RC_PROTO_SPX = 2 };

// Runs every check on the open rulebook, writing the report to `out`. `sink` is the log
// destination of the library's messages: the alias check raises it to INFO for the
// regular-expression compiler's own message and puts it back to CRIT (null: no sink).
// Answers the number of findings; `counts` (when given) gets what was checked.
struct RcCounts {
  size_t rules = 0;     // mapping rules
  size_t sections = 0;  // agent sections that accept rules name
};
int rc_CheckRulebook(IniReader* reader, FILE* out, LogSink* sink, RcCounts* counts = nullptr);

}  // namespace vtr
