// Tokens tell threads apart: one per thread, issued from a process-wide count
// when the thread first needs one. Unlike thread ids, a token is never issued
// again, also not in a forked child (where the ids of the parent's other
// threads may come back). A lock that records its holder's token can tell
// when that holder is gone for good: left behind at a fork, or parked until
// the process ends (one that an interpreter's exit ended, say).
#pragma once

#include <cstdint>

namespace qel::util {

// The calling thread's token, issued at the first call; never 0.
std::uint64_t thread_token() noexcept;

// The calling thread's token, or 0 while it has none.
std::uint64_t own_thread_token() noexcept;

// Starts recording, at every fork, which tokens the child does not have
// (once per process, before the first token is issued).
void watch_forks();

// How the thread of a token is gone, if it is.
enum class Gone { No, LeftAtFork, ParkedAtExit };
Gone gone(std::uint64_t token) noexcept;

// A thread that never runs again records itself here, in a node that lives
// until the process ends: a local of a function that never returns.
struct ParkedThread {
  std::uint64_t token;
  const ParkedThread* next;
};
void note_parked(ParkedThread& node) noexcept;

}  // namespace qel::util
