// workers.h - the broker's worker threads and the hand-back to its main thread (prefix wrk_).
//
// The main thread runs the RPC loop and must answer every request within a few ms. What
// waits on a process or on the network - starting an agent and its hand-shake, the calls to
// an agent, resolving a caller's name - runs as a job on a worker thread; a job that owes a
// reply hands it back with wrk_Post, and the posted function runs on the main thread inside
// the RPC loop (over a transport of its own: an eventfd), where the reply is sent.
//
// Contract:
// - wrk_Start registers the hand-back transport with the RPC loop (main thread, once).
//   Before it (unit tests, a broker that is not serving), wrk_Run and wrk_Post run their
//   function at once on the caller's thread.
// - Jobs run in the order they were queued, on up to kBrokerWorkersMax threads that are
//   made when a job finds every worker busy; idle workers wait for the next job.
// - Posted functions run on the main thread in the order they were posted; one posted with
//   wrk_PostAt runs there once its time (clnt_NowMs) has come, in the order of the times.
// - A job or a posted function must not throw.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vtr {

// Each worker waits on an agent for at most a bounded time, so a handful of stopped agents
// cannot hold every worker for long; beyond this many at once, jobs wait in the queue.
constexpr size_t kBrokerWorkersMax = 64;

int wrk_Start();  // 0, or -1 when the hand-back transport cannot be made (logged)
void wrk_Run(std::function<void()> job);
void wrk_Post(std::function<void()> onMain);
// Runs onMain on the main thread at (or soon after) atMs, monotonic ms of clnt_NowMs; before
// wrk_Start (no loop keeps the time) it is dropped. onMain must not wait: what waits goes to
// wrk_Run.
void wrk_PostAt(int64_t atMs, std::function<void()> onMain);
size_t wrk_Threads();  // worker threads made so far
// Main thread, after the RPC loop ended: waits up to `ms` for the jobs under way to finish,
// then runs what they posted (the replies they owe). False when a job was still running.
bool wrk_Drain(int ms);

}  // namespace vtr
