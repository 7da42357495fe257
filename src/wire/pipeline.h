// pipeline.h - the pipelining contract of program 300272 version 2: which call a client may
// send behind another without reading its reply, what the agent answers the follower when
// the leader failed, and which calls end the result open on a cursor (prefix PIPE_, kPipe).
//
// Both tiers read these tables and nothing else for it: the client's batched exchanges
// (client/remote_ops.cpp, the remote session) send only the pairs listed and read the
// replies by their rules; the agent's dispatcher (agent/dispatch.cpp) keeps the note of a
// failed leader and answers its follower by them; the agent's read-ahead
// (agent/readahead.cpp) and the client's folded and fetched-ahead blocks are dropped by
// the calls kPipeResultCalls names.
//
// The contract of a pair (leader, follower), both on one handle of one client:
// - The follower may go in the same write as its leader; the replies come in call order.
// - A stopping pair whose leader failed - answered a code outside its passes, or could not
//   be decoded (S1000) - has its follower not run: the agent answers it a result record
//   holding only the leader's code and posts nothing, so the leader's messages stay the
//   agent's last ones. The follower's answer is then judged as a leader's in turn (an
//   Execute not run for refused values stops the Fetch behind it).
// - Between leader and follower only the pair's `between` call may come (on the same
//   handle, for the item named): it is served and the note waits. Any other call of that
//   client drops the note, and the call is served as usual.
// - A Fetch is a follower only when it asks for rows.
// - A pair that does not stop lets its follower run whatever the leader answered; its
//   follower kPipeAnyCall is any call of the client.
// Values and wire form are those of program 300272 v2; this header adds no record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "driver/errors.h"
#include "driver/ops.h"
#include "wire/agent_records.h"

namespace vtr {

inline constexpr uint32_t kPipeAnyCall = 0;  // a follower that is any call

struct PipePair {
  uint32_t leader;
  uint32_t follower;    // a procedure, or kPipeAnyCall
  bool stops;           // a failed leader stops its follower
  ErrorCode passes[2];  // the leader's answers that are no failure (the second may repeat)
  uint32_t between;     // a call served between the two, keeping the note (0: none)
  int32_t betweenItem;  // GetInfo: the item that call asks for
};

inline constexpr PipePair kPipePairs[] = {
    // Values and their execute in one write; refused values execute nothing.
    {AGENT_SETPARAMS, AGENT_EXECUTE, true, {ERR_SUCCESS, ERR_SUCCESS}, 0, 0},
    // An execute with the first block of its result (and the row count as it was right
    // after it); output values (IM906) are no failure, a warning is.
    {AGENT_EXECUTE,
     AGENT_FETCH,
     true,
     {ERR_SUCCESS, ERR_IM906},
     AGENT_GETINFO,
     static_cast<int32_t>(INFO_ROW_COUNT)},
    // A prepare with the description of its markers.
    {AGENT_PREPARE, AGENT_DESCRIBEPARAMS, true, {ERR_SUCCESS, ERR_SUCCESS}, 0, 0},
    // A close whose answer nobody reads: its reply is passed over by the next call.
    {AGENT_CLOSECURSOR, kPipeAnyCall, false, {ERR_SUCCESS, ERR_SUCCESS}, 0, 0},
    // The GetInfo items of one connection, all in one write.
    {AGENT_GETINFO, AGENT_GETINFO, false, {ERR_SUCCESS, ERR_SUCCESS}, 0, 0},
    // A Fetch sent ahead of the application's next one; a call that ends the result passes
    // its reply over, any other reads it first.
    {AGENT_FETCH, kPipeAnyCall, false, {ERR_SUCCESS, ERR_SUCCESS}, 0, 0},
};

// The index in kPipePairs of the pair a procedure leads, or -1 (a procedure leads one pair at
// most). An index, not a pointer: GCC's sanitizer builds do not take a comparison of a
// table entry's address with null as a constant expression.
constexpr int PIPE_PairIndex(uint32_t leader) {
  for (size_t i = 0; i < std::size(kPipePairs); ++i)
    if (kPipePairs[i].leader == leader) return static_cast<int>(i);
  return -1;
}

// The pair a procedure leads, or null.
constexpr const PipePair* PIPE_PairOf(uint32_t leader) {
  const int i = PIPE_PairIndex(leader);
  return i < 0 ? nullptr : &kPipePairs[i];
}

// Whether follower may be sent behind leader before the leader's reply is read.
constexpr bool PIPE_Allows(uint32_t leader, uint32_t follower) {
  const int i = PIPE_PairIndex(leader);
  return i >= 0 &&
         (kPipePairs[i].follower == kPipeAnyCall || kPipePairs[i].follower == follower);
}

// Whether proc may come between the pair's leader and follower without dropping the note.
constexpr bool PIPE_AllowsBetween(uint32_t leader, uint32_t follower, uint32_t proc) {
  const int i = PIPE_PairIndex(leader);
  return i >= 0 && kPipePairs[i].follower == follower && kPipePairs[i].between != 0 &&
         kPipePairs[i].between == proc;
}

// Whether the leader's answer code is a failure.
constexpr bool PIPE_Failed(const PipePair& pair, ErrorCode code) {
  return code != pair.passes[0] && code != pair.passes[1];
}

// Whether the leader's answer code keeps the agent from running the follower.
constexpr bool PIPE_Stops(const PipePair& pair, ErrorCode code) {
  return pair.stops && PIPE_Failed(pair, code);
}
constexpr bool PIPE_Stops(uint32_t leader, ErrorCode code) {
  const int i = PIPE_PairIndex(leader);
  return i >= 0 && PIPE_Stops(kPipePairs[i], code);
}

// Whether the call proc on args (its handle the first word) is the pair's follower behind
// a leader on handle.
inline bool PIPE_IsFollower(const PipePair& pair, uint32_t proc, const AgentArgs& args,
                            Handle handle) {
  if (pair.follower != kPipeAnyCall && proc != pair.follower) return false;
  if (args.handleArg.handle != handle) return false;
  return proc != AGENT_FETCH || args.handleShort.value > 0;
}

// Whether the call proc on args is the one the pair lets come between leader and follower.
inline bool PIPE_IsBetween(const PipePair& pair, uint32_t proc, const AgentArgs& args,
                           Handle handle) {
  if (pair.between == 0 || proc != pair.between || args.handleArg.handle != handle) return false;
  return proc != AGENT_GETINFO || args.handleLong.value == pair.betweenItem;
}

// --- calls that end a cursor's result -------------------------------------------------------

enum class PipeResultEffect : uint8_t {
  Keeps,  // the result stays where it is (describe, names, info, Fetch itself ...)
  Ends,   // the result is gone or another one: a block read ahead can never be asked for
  Moves,  // the result is read from another place (scrolling, positioning): a block read
          // ahead is dropped; a first block the client holds from the execute's exchange is
          // given back by executing again, so the call starts from the first row
};

struct PipeResultCall {
  uint32_t proc;
  PipeResultEffect effect;
};

// Every cursor call that does not keep the result (the end of the cursor's connection or
// environment ends it too).
inline constexpr PipeResultCall kPipeResultCalls[] = {
    {AGENT_FREECURSOR, PipeResultEffect::Ends},
    {AGENT_PREPARE, PipeResultEffect::Ends},
    {AGENT_EXECUTE, PipeResultEffect::Ends},
    {AGENT_CLOSECURSOR, PipeResultEffect::Ends},
    {AGENT_MORERESULTS, PipeResultEffect::Ends},
    {AGENT_EXTENDEDFETCH, PipeResultEffect::Moves},
    {AGENT_SETPOS, PipeResultEffect::Moves},
    {AGENT_DDCOLUMNPRIVILEGES, PipeResultEffect::Ends},
    {AGENT_DDCOLUMNS, PipeResultEffect::Ends},
    {AGENT_DDFOREIGNKEYS, PipeResultEffect::Ends},
    {AGENT_DDPRIMARYKEYS, PipeResultEffect::Ends},
    {AGENT_DDPROCEDURECOLUMNS, PipeResultEffect::Ends},
    {AGENT_DDPROCEDURES, PipeResultEffect::Ends},
    {AGENT_DDSPECIALCOLUMNS, PipeResultEffect::Ends},
    {AGENT_DDSTATISTICS, PipeResultEffect::Ends},
    {AGENT_DDTABLEPRIVILEGES, PipeResultEffect::Ends},
    {AGENT_DDTABLES, PipeResultEffect::Ends},
    {AGENT_DDTYPEINFO, PipeResultEffect::Ends},
};

constexpr PipeResultEffect PIPE_ResultEffect(uint32_t proc) {
  for (const PipeResultCall& c : kPipeResultCalls)
    if (c.proc == proc) return c.effect;
  return PipeResultEffect::Keeps;
}

// Whether a block read ahead of the cursor's result is dropped by proc.
constexpr bool PIPE_EndsResult(uint32_t proc) {
  return PIPE_ResultEffect(proc) != PipeResultEffect::Keeps;
}

// Whether text is a statement that ends the transaction (COMMIT, END, ROLLBACK or ABORT,
// not a ROLLBACK TO a savepoint): the procedure whose end it is (AGENT_COMMIT or
// AGENT_ROLLBACK), else 0. Both tiers drop what they read ahead of a result at such an end.
constexpr uint32_t PIPE_TransactionEndByText(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  auto skip = [&p] {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  };
  auto word = [&p](const char* w) {
    size_t n = 0;
    for (; w[n] != '\0'; ++n) {
      const char c = p[n] >= 'a' && p[n] <= 'z' ? static_cast<char>(p[n] - 'a' + 'A') : p[n];
      if (c != w[n]) return false;
    }
    const char next = p[n];
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') ||
        (next >= '0' && next <= '9') || next == '_')
      return false;
    p += n;
    return true;
  };
  skip();
  if (word("COMMIT") || word("END")) return AGENT_COMMIT;
  if (!word("ROLLBACK") && !word("ABORT")) return 0;
  skip();
  if (word("WORK") || word("TRANSACTION") || word("TRAN")) skip();
  return word("TO") ? 0u : uint32_t{AGENT_ROLLBACK};
}
static_assert(PIPE_TransactionEndByText(" commit work") == AGENT_COMMIT &&
              PIPE_TransactionEndByText("ROLLBACK") == AGENT_ROLLBACK &&
              PIPE_TransactionEndByText("rollback to s1") == 0 &&
              PIPE_TransactionEndByText("committed") == 0 &&
              PIPE_TransactionEndByText("select 1") == 0);

namespace pipe_detail {
constexpr bool LeadersAreUnique() {
  for (size_t i = 0; i < std::size(kPipePairs); ++i)
    for (size_t j = i + 1; j < std::size(kPipePairs); ++j)
      if (kPipePairs[i].leader == kPipePairs[j].leader) return false;
  return true;
}
constexpr bool ProceduresAreServed() {
  for (const PipePair& p : kPipePairs)
    if (p.leader == 0 || p.leader > AGENT_MAXPROC || p.follower > AGENT_MAXPROC ||
        p.between > AGENT_MAXPROC || (p.between != 0 && !p.stops))
      return false;
  for (const PipeResultCall& c : kPipeResultCalls)
    if (c.proc == 0 || c.proc > AGENT_MAXPROC) return false;
  return true;
}
}  // namespace pipe_detail
static_assert(pipe_detail::LeadersAreUnique(), "a procedure leads one pair at most");
static_assert(pipe_detail::ProceduresAreServed(),
              "pairs name served procedures; only a stopping pair has a call between");

}  // namespace vtr
