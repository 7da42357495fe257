// regexp.cpp - compiler and bounded backtracking matcher of regexp.h (prefix regexp_).
//
// Compilation parses the pattern twice: the first pass only measures the program and
// checks the syntax, the second emits it into a block of exactly that size. Nodes are
// addressed by their offset in the program; during the measuring pass every node is the
// dummy offset kDummy, on which the linking routines do nothing.
//
// The matcher is the classic recursive backtracker. Its state lives in a Matcher on the
// caller's stack; every node visited and every character that a repetition takes or gives
// back is one step, every nested call one frame, and both are bounded (regexp.h).
#include "util/regexp.h"

#include <cstring>

#include "util/log.h"

namespace vtr {

namespace {

thread_local const char* t_lastError = nullptr;

// Flags of a parsed piece.
constexpr int WORST = 0;     // nothing known
constexpr int HASWIDTH = 1;  // never matches the empty text
constexpr int SIMPLE = 2;    // one character: a simple operand of STAR / PLUS
constexpr int SPSTART = 4;   // starts with '*' or '?'

constexpr long kFail = -1;   // failure (error already reported) / no node
constexpr long kDummy = -2;  // the node of the measuring pass

// A line end separates alternatives like '|', so it also ends a run of ordinary characters.
constexpr const char* kMeta = "^$.[()|?+*\\\n";

bool IsMult(unsigned char c) {
  return c == '*' || c == '+' || c == '?';
}

bool IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool InSet(const uint8_t* set, unsigned char c) {
  for (; *set != 0; ++set)
    if (*set == c) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Compiler
// ---------------------------------------------------------------------------------------

class Compiler {
 public:
  Compiler(const char* pattern, std::vector<uint8_t>* code)
      : pattern_(reinterpret_cast<const unsigned char*>(pattern)), code_(code) {}

  // Runs one pass; false after an error. `flags` receives the top-level flags.
  bool Pass(int* flags) {
    parse_ = pattern_;
    npar_ = 1;
    pos_ = 0;
    size_ = 0;
    Emit(REGEXP_MAGIC);
    if (Reg(false, flags) == kFail) return false;
    if (broken_) {
      regexp_Error("internal urp");
      return false;
    }
    return true;
  }
  size_t MeasuredSize() const { return size_; }

 private:
  bool Measuring() const { return code_ == nullptr; }

  long Fail(const char* message) {
    regexp_Error(message);
    return kFail;
  }

  void Put(uint8_t b) {
    if (pos_ < code_->size())
      (*code_)[pos_] = b;
    else
      broken_ = true;
    ++pos_;
  }

  void Emit(uint8_t b) {
    if (Measuring())
      ++size_;
    else
      Put(b);
  }

  long Node(uint8_t op) {
    if (Measuring()) {
      size_ += 3;
      return kDummy;
    }
    long ret = static_cast<long>(pos_);
    Put(op);
    Put(0);
    Put(0);
    return ret;
  }

  // Inserts a node in front of the operand that starts at `opnd` (relocating it).
  void Insert(uint8_t op, long opnd) {
    if (Measuring()) {
      size_ += 3;
      return;
    }
    if (opnd < 0 || pos_ + 3 > code_->size()) {
      broken_ = true;
      pos_ += 3;
      return;
    }
    std::memmove(code_->data() + opnd + 3, code_->data() + opnd, pos_ - size_t(opnd));
    pos_ += 3;
    (*code_)[opnd] = op;
    (*code_)[opnd + 1] = 0;
    (*code_)[opnd + 2] = 0;
  }

  uint8_t Op(long p) const { return (*code_)[p]; }

  long Next(long p) const {
    if (p < 0) return kFail;
    unsigned offset = (unsigned((*code_)[p + 1]) << 8) | (*code_)[p + 2];
    if (offset == 0) return kFail;
    return Op(p) == RE_BACK ? p - long(offset) : p + long(offset);
  }

  // Sets the next-pointer of the last node of the chain that starts at p.
  void Tail(long p, long val) {
    if (p < 0 || val < 0) return;
    long scan = p;
    for (long t; (t = Next(scan)) != kFail;) scan = t;
    long offset = Op(scan) == RE_BACK ? scan - val : val - scan;
    (*code_)[scan + 1] = uint8_t((offset >> 8) & 0xFF);
    (*code_)[scan + 2] = uint8_t(offset & 0xFF);
  }

  // Tail on the operand of a BRANCH (does nothing for other nodes).
  void OpTail(long p, long val) {
    if (p < 0 || Op(p) != RE_BRANCH) return;
    Tail(p + 3, val);
  }

  // Regular expression: the main body or a parenthesised group.
  long Reg(bool paren, int* flagp) {
    *flagp = HASWIDTH;
    long ret = kFail;
    int parno = 0;
    if (paren) {
      if (npar_ >= REGEXP_NSUB) return Fail("too many ()");
      parno = npar_++;
      ret = Node(uint8_t(RE_OPEN + parno));
    }
    int flags;
    long br = Branch(&flags);
    if (br == kFail) return kFail;
    if (ret != kFail)
      Tail(ret, br);  // OPEN -> first
    else
      ret = br;
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*parse_ == '|' || *parse_ == '\n') {
      ++parse_;
      br = Branch(&flags);
      if (br == kFail) return kFail;
      Tail(ret, br);  // BRANCH -> BRANCH
      if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
      *flagp |= flags & SPSTART;
    }
    long ender = Node(paren ? uint8_t(RE_CLOSE + parno) : uint8_t(RE_END));
    Tail(ret, ender);
    for (long b = ret; b >= 0; b = Next(b)) OpTail(b, ender);
    if (paren) {
      if (*parse_ != ')') return Fail("unmatched ()");
      ++parse_;
    } else if (*parse_ != '\0') {
      return Fail(*parse_ == ')' ? "unmatched ()" : "junk on end");
    }
    return ret;
  }

  // One alternative: a sequence of pieces.
  long Branch(int* flagp) {
    *flagp = WORST;
    long ret = Node(RE_BRANCH);
    long chain = kFail;
    bool first = true;
    while (*parse_ != '\0' && *parse_ != '|' && *parse_ != '\n' && *parse_ != ')') {
      int flags;
      long latest = Piece(&flags);
      if (latest == kFail) return kFail;
      *flagp |= flags & HASWIDTH;
      if (first)
        *flagp |= flags & SPSTART;
      else
        Tail(chain, latest);
      chain = latest;
      first = false;
    }
    if (first) Node(RE_NOTHING);
    return ret;
  }

  // An atom with an optional repetition sign.
  long Piece(int* flagp) {
    int flags;
    long ret = Atom(&flags);
    if (ret == kFail) return kFail;
    unsigned char op = *parse_;
    if (!IsMult(op)) {
      *flagp = flags;
      return ret;
    }
    if (!(flags & HASWIDTH) && op != '?') return Fail("*+ operand could be empty");
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);
    if (op == '*' && (flags & SIMPLE)) {
      Insert(RE_STAR, ret);
    } else if (op == '*') {
      // x* becomes (x&|): either x and loop back, or nothing.
      Insert(RE_BRANCH, ret);
      OpTail(ret, Node(RE_BACK));
      OpTail(ret, ret);
      Tail(ret, Node(RE_BRANCH));
      Tail(ret, Node(RE_NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
      Insert(RE_PLUS, ret);
    } else if (op == '+') {
      // x+ becomes x(&|): x, then either loop back or nothing.
      long next = Node(RE_BRANCH);
      Tail(ret, next);
      Tail(Node(RE_BACK), ret);
      Tail(next, Node(RE_BRANCH));
      Tail(ret, Node(RE_NOTHING));
    } else {
      // x? becomes (x|).
      Insert(RE_BRANCH, ret);
      Tail(ret, Node(RE_BRANCH));
      long next = Node(RE_NOTHING);
      Tail(ret, next);
      OpTail(ret, next);
    }
    ++parse_;
    if (IsMult(*parse_)) return Fail("nested *?+");
    return ret;
  }

  long Atom(int* flagp) {
    *flagp = WORST;
    long ret;
    unsigned char c = *parse_++;
    switch (c) {
      case '^':
        ret = Node(RE_BOL);
        break;
      case '$':
        ret = Node(RE_EOL);
        break;
      case '.':
        ret = Node(RE_ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
      case '[': {
        if (*parse_ == '^') {
          ret = Node(RE_ANYBUT);
          ++parse_;
        } else {
          ret = Node(RE_ANYOF);
        }
        if (*parse_ == ']' || *parse_ == '-') Emit(*parse_++);
        while (*parse_ != '\0' && *parse_ != ']') {
          if (*parse_ == '-') {
            ++parse_;
            if (*parse_ == ']' || *parse_ == '\0') {
              Emit('-');
            } else {
              unsigned from = unsigned(parse_[-2]) + 1;  // the start was already emitted
              unsigned to = *parse_;
              if (from > to + 1) return Fail("invalid [] range");
              for (; from <= to; ++from) Emit(uint8_t(from));
              ++parse_;
            }
          } else {
            Emit(*parse_++);
          }
        }
        Emit(0);
        if (*parse_ != ']') return Fail("unmatched []");
        ++parse_;
        *flagp |= HASWIDTH | SIMPLE;
        break;
      }
      case '(': {
        int flags;
        ret = Reg(true, &flags);
        if (ret == kFail) return kFail;
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
      }
      case '\0':
      case '|':
      case '\n':
      case ')':
        --parse_;
        return Fail("internal urp");  // the callers stop before these
      case '?':
      case '+':
      case '*':
        return Fail("?+* follows nothing");
      case '\\': {
        unsigned char q = *parse_;
        if (q == '\0') return Fail("trailing \\");
        ++parse_;
        if (q == '<') {
          ret = Node(RE_WORDA);
        } else if (q == '>') {
          ret = Node(RE_WORDZ);
        } else {
          ret = Node(RE_EXACTLY);
          Emit(q);
          Emit(0);
          *flagp |= HASWIDTH | SIMPLE;
        }
        break;
      }
      default: {
        --parse_;
        size_t len = std::strcspn(reinterpret_cast<const char*>(parse_), kMeta);
        if (len == 0) return Fail("internal urp");
        // A repetition sign after a run applies to its last character only.
        if (len > 1 && IsMult(parse_[len])) --len;
        *flagp |= HASWIDTH;
        if (len == 1) *flagp |= SIMPLE;
        ret = Node(RE_EXACTLY);
        while (len-- > 0) Emit(*parse_++);
        Emit(0);
        break;
      }
    }
    return ret;
  }

  const unsigned char* pattern_;
  const unsigned char* parse_ = nullptr;
  std::vector<uint8_t>* code_;  // null while measuring
  int npar_ = 1;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool broken_ = false;
};

// ---------------------------------------------------------------------------------------
// Matcher
// ---------------------------------------------------------------------------------------

struct Matcher {
  Regexp* re;
  const uint8_t* prog;
  size_t size;
  const unsigned char* bol;    // start of the text
  const unsigned char* input;  // current position
  long steps = 0;
  int depth = 0;
  bool stop = false;  // a bound was reached or the program is damaged: no match
};

void StopMatch(Matcher& m, const char* message) {
  if (!m.stop) regexp_Error(message);
  m.stop = true;
}

bool Step(Matcher& m, long n = 1) {
  m.steps += n;
  if (m.steps > REGEXP_STEP_LIMIT) StopMatch(m, "match limit exceeded");
  return !m.stop;
}

long NextNode(Matcher& m, long p) {
  unsigned offset = (unsigned(m.prog[p + 1]) << 8) | m.prog[p + 2];
  if (offset == 0) return kFail;
  long n = m.prog[p] == RE_BACK ? p - long(offset) : p + long(offset);
  if (n < 1 || size_t(n) + 3 > m.size) {
    StopMatch(m, "corrupted pointers");
    return kFail;
  }
  return n;
}

const uint8_t* Operand(Matcher& m, long p) {
  return m.prog + p + 3;
}

// Characters that the simple node p matches from the current position on (greedy).
long Repeat(Matcher& m, long p) {
  const unsigned char* scan = m.input;
  const uint8_t* opnd = Operand(m, p);
  switch (m.prog[p]) {
    case RE_ANY:
      scan += std::strlen(reinterpret_cast<const char*>(scan));
      break;
    case RE_EXACTLY:
      while (*scan != 0 && *scan == *opnd) ++scan;
      break;
    case RE_ANYOF:
      while (*scan != 0 && InSet(opnd, *scan)) ++scan;
      break;
    case RE_ANYBUT:
      while (*scan != 0 && !InSet(opnd, *scan)) ++scan;
      break;
    default:
      StopMatch(m, "internal foulup");
      return 0;
  }
  long count = scan - m.input;
  m.input = scan;
  return count;
}

int Match(Matcher& m, long scan);

// A node that matches at most one character or a position (BOL to ANYBUT, NOTHING, BACK):
// false when the input does not match it there; a match moves the input on.
bool MatchOne(Matcher& m, uint8_t op, long scan) {
  switch (op) {
    case RE_BOL:
      return m.input == m.bol;
    case RE_EOL:
      return *m.input == 0;
    case RE_WORDA:
      if (!IsWordChar(*m.input)) return false;
      return !(m.input > m.bol && IsWordChar(m.input[-1]));
    case RE_WORDZ:
      return !IsWordChar(*m.input);
    case RE_ANY:
      if (*m.input == 0) return false;
      ++m.input;
      return true;
    case RE_EXACTLY: {
      const uint8_t* opnd = Operand(m, scan);
      if (*opnd != *m.input) return false;
      size_t len = std::strlen(reinterpret_cast<const char*>(opnd));
      if (len > 1 && std::strncmp(reinterpret_cast<const char*>(opnd),
                                  reinterpret_cast<const char*>(m.input), len) != 0)
        return false;  // strncmp: never reads past the end of the text
      m.input += len;
      return true;
    }
    case RE_ANYOF:
      if (*m.input == 0 || !InSet(Operand(m, scan), *m.input)) return false;
      ++m.input;
      return true;
    case RE_ANYBUT:
      if (*m.input == 0 || InSet(Operand(m, scan), *m.input)) return false;
      ++m.input;
      return true;
    default:  // RE_NOTHING, RE_BACK
      return true;
  }
}

// A choice among the BRANCH nodes from scan on: each alternative is tried from the same input.
int MatchBranch(Matcher& m, long scan) {
  do {
    const unsigned char* save = m.input;
    if (Match(m, scan + 3)) return 1;
    if (m.stop) return 0;
    m.input = save;
    scan = NextNode(m, scan);
  } while (scan != kFail && m.prog[scan] == RE_BRANCH);
  return 0;
}

// STAR or PLUS at scan: as many repeats as match, then fewer, until the rest (from next)
// matches; a literal next character is checked before each try.
int MatchRepeat(Matcher& m, uint8_t op, long scan, long next) {
  uint8_t nextch = 0;
  if (next != kFail && m.prog[next] == RE_EXACTLY) nextch = *Operand(m, next);
  long min = op == RE_STAR ? 0 : 1;
  const unsigned char* save = m.input;
  long no = Repeat(m, scan + 3);
  if (!Step(m, no)) return 0;
  while (no >= min) {
    if (nextch == 0 || *m.input == nextch) {
      if (Match(m, next)) return 1;
      if (m.stop) return 0;
    }
    if (!Step(m)) return 0;
    --no;
    m.input = save + no;
  }
  return 0;
}

// OPEN or CLOSE of a sub-expression: when the rest (from next) matches, the sub-expression's
// start or end is recorded; any other code stops the match as corrupted.
int MatchGroup(Matcher& m, uint8_t op, long next) {
  const bool open = op > RE_OPEN && op < RE_OPEN + REGEXP_NSUB;
  const bool close = op > RE_CLOSE && op < RE_CLOSE + REGEXP_NSUB;
  if (!open && !close) {
    StopMatch(m, "memory corruption");
    return 0;
  }
  const int no = op - (open ? RE_OPEN : RE_CLOSE);
  const unsigned char* save = m.input;
  if (!Match(m, next)) return 0;
  // The first start or end that the successful path reaches (the innermost record) wins.
  const char** slot = open ? &m.re->startp[no] : &m.re->endp[no];
  if (*slot == nullptr) *slot = reinterpret_cast<const char*>(save);
  return 1;
}

int MatchLoop(Matcher& m, long scan) {
  while (scan != kFail) {
    if (!Step(m)) return 0;
    long next = NextNode(m, scan);
    if (m.stop) return 0;
    uint8_t op = m.prog[scan];
    switch (op) {
      case RE_BOL:
      case RE_EOL:
      case RE_WORDA:
      case RE_WORDZ:
      case RE_ANY:
      case RE_EXACTLY:
      case RE_ANYOF:
      case RE_ANYBUT:
      case RE_NOTHING:
      case RE_BACK:
        if (!MatchOne(m, op, scan)) return 0;
        break;
      case RE_BRANCH:
        if (next == kFail || m.prog[next] != RE_BRANCH) {
          next = scan + 3;  // no choice: avoid the recursion
          break;
        }
        return MatchBranch(m, scan);
      case RE_STAR:
      case RE_PLUS:
        return MatchRepeat(m, op, scan, next);
      case RE_END:
        return 1;
      default:
        return MatchGroup(m, op, next);
    }
    scan = next;
  }
  StopMatch(m, "corrupted pointers");
  return 0;
}

int Match(Matcher& m, long scan) {
  if (m.stop) return 0;
  if (scan == kFail) {
    StopMatch(m, "corrupted pointers");
    return 0;
  }
  if (m.depth >= REGEXP_DEPTH_LIMIT) {
    StopMatch(m, "match limit exceeded");
    return 0;
  }
  ++m.depth;
  int r = MatchLoop(m, scan);
  --m.depth;
  return r;
}

// One attempt at position s.
int Try(Matcher& m, const unsigned char* s) {
  for (int i = 0; i < REGEXP_NSUB; ++i) {
    m.re->startp[i] = nullptr;
    m.re->endp[i] = nullptr;
  }
  m.input = s;
  if (!Step(m)) return 0;
  if (!Match(m, 1)) return 0;
  m.re->startp[0] = reinterpret_cast<const char*>(s);
  m.re->endp[0] = reinterpret_cast<const char*>(m.input);
  return 1;
}

}  // namespace

void regexp_Error(const char* message) {
  t_lastError = message;
  LOGMSG(LOG_NOTICE, "regexp: %s", message);
}

const char* regexp_LastError() {
  return t_lastError;
}

std::unique_ptr<Regexp> regexp_Compile(const char* pattern) {
  t_lastError = nullptr;
  if (pattern == nullptr) {
    regexp_Error("NULL argument");
    return nullptr;
  }
  int flags;
  Compiler measure(pattern, nullptr);
  if (!measure.Pass(&flags)) return nullptr;
  if (measure.MeasuredSize() >= REGEXP_MAX_PROGRAM) {
    regexp_Error("regexp too big");
    return nullptr;
  }
  std::unique_ptr<Regexp> re(new (std::nothrow) Regexp);
  if (!re) {
    regexp_Error("out of space");
    return nullptr;
  }
  try {
    re->program.assign(measure.MeasuredSize(), 0);
  } catch (...) {
    regexp_Error("out of space");
    return nullptr;
  }
  Compiler emit(pattern, &re->program);
  if (!emit.Pass(&flags)) return nullptr;

  // Hints for the matcher.
  const std::vector<uint8_t>& prog = re->program;
  auto next = [&prog](size_t p) -> long {
    unsigned offset = (unsigned(prog[p + 1]) << 8) | prog[p + 2];
    if (offset == 0) return kFail;
    return prog[p] == RE_BACK ? long(p) - long(offset) : long(p + offset);
  };
  size_t scan = 1;  // the first BRANCH
  long after = next(scan);
  if (after != kFail && prog[size_t(after)] == RE_END) {  // one top-level alternative
    scan += 3;
    if (prog[scan] == RE_EXACTLY)
      re->firstChar = prog[scan + 3];
    else if (prog[scan] == RE_BOL)
      re->anchored = true;
    if (flags & SPSTART) {
      // Something expensive in front: the longest literal (the last among equals) of the
      // top-level chain must occur in every matching text.
      long longest = -1;
      size_t len = 0;
      for (long s = long(scan); s != kFail; s = next(size_t(s))) {
        if (prog[size_t(s)] != RE_EXACTLY) continue;
        size_t l = std::strlen(reinterpret_cast<const char*>(prog.data() + s + 3));
        if (l >= len) {
          longest = s + 3;
          len = l;
        }
      }
      re->mustOffset = int32_t(longest);
      re->mustLength = uint32_t(len);
    }
  }
  return re;
}

int regexp_Exec(Regexp* regexp, const char* text) {
  t_lastError = nullptr;
  if (regexp == nullptr || text == nullptr) {
    regexp_Error("NULL parameter");
    return 0;
  }
  if (regexp->program.size() < 4 || regexp->program[0] != REGEXP_MAGIC) {
    regexp_Error("corrupted program");
    return 0;
  }
  if (regexp->mustOffset >= 0) {
    if (size_t(regexp->mustOffset) >= regexp->program.size()) {
      regexp_Error("corrupted program");
      return 0;
    }
    const char* must = reinterpret_cast<const char*>(regexp->program.data() + regexp->mustOffset);
    if (std::strstr(text, must) == nullptr) return 0;
  }
  Matcher m{regexp, regexp->program.data(), regexp->program.size(),
            reinterpret_cast<const unsigned char*>(text), nullptr};
  const unsigned char* s = m.bol;
  if (regexp->anchored) return Try(m, s);
  if (regexp->firstChar != 0) {
    while ((s = reinterpret_cast<const unsigned char*>(
                std::strchr(reinterpret_cast<const char*>(s), regexp->firstChar))) != nullptr) {
      if (Try(m, s)) return 1;
      if (m.stop) return 0;
      ++s;
    }
    return 0;
  }
  do {
    if (Try(m, s)) return 1;
    if (m.stop) return 0;
  } while (*s++ != 0);
  return 0;
}

}  // namespace vtr
