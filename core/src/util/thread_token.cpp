#include "util/thread_token.hpp"

#include <pthread.h>

#include <atomic>

namespace qel::util {

namespace {

std::atomic<std::uint64_t> tokens_issued{0};
thread_local std::uint64_t own_token = 0;

// In a child forked by a thread of a process that had others: every token
// issued up to the fork but the forking thread's belongs to a thread that
// the child does not have. 0 in a process that never forked.
std::atomic<std::uint64_t> issued_at_fork{0};
std::atomic<std::uint64_t> forking_thread{0};

// Pushed onto, never popped: a parked thread stays parked.
std::atomic<const ParkedThread*> parked{nullptr};

// Runs in the child before it returns from fork: only atomics and this
// thread's own token.
void after_fork_in_child() {
  issued_at_fork.store(tokens_issued.load(std::memory_order_relaxed), std::memory_order_relaxed);
  forking_thread.store(own_token, std::memory_order_relaxed);
}

}  // namespace

std::uint64_t thread_token() noexcept {
  if (own_token == 0) own_token = tokens_issued.fetch_add(1, std::memory_order_relaxed) + 1;
  return own_token;
}

std::uint64_t own_thread_token() noexcept { return own_token; }

void watch_forks() {
  static const bool noted [[maybe_unused]] = pthread_atfork(nullptr, nullptr, &after_fork_in_child) == 0;
}

Gone gone(std::uint64_t token) noexcept {
  if (token == 0) return Gone::No;
  if (token <= issued_at_fork.load(std::memory_order_relaxed) &&
      token != forking_thread.load(std::memory_order_relaxed)) {
    return Gone::LeftAtFork;
  }
  for (const ParkedThread* p = parked.load(std::memory_order_acquire); p != nullptr; p = p->next) {
    if (p->token == token) return Gone::ParkedAtExit;
  }
  return Gone::No;
}

void note_parked(ParkedThread& node) noexcept {
  node.next = parked.load(std::memory_order_relaxed);
  while (!parked.compare_exchange_weak(node.next, &node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

}  // namespace qel::util
