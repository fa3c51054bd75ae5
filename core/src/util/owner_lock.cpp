#include "util/owner_lock.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "util/thread_token.hpp"

namespace qel::util {

namespace {

// How long the first waiter waits before the lock is handed to it, and how
// long at least between two hand-overs. A hand-over leaves the lock idle
// until the sleeper it goes to runs, which can take a good part of a
// millisecond on a virtual machine: once per ten milliseconds, that costs
// little of the rate.
constexpr std::chrono::milliseconds FAIR_AFTER{10};

// A waiter's word: asleep in line, woken to compete, or handed the lock.
enum : std::uint32_t { ASLEEP, WOKEN, HANDED };

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::chrono::nanoseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec relative{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

// Called after the word changed, outside the line: the waiter may have seen
// the change and returned by then, and a wake at its old address is then a
// spurious one for whatever sleeps there, which every futex user tolerates.
void futex_wake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

OwnerLock::Wait wait_end(Gone how) {
  switch (how) {
    case Gone::LeftAtFork:
      return OwnerLock::Wait::LeftAtFork;
    case Gone::ParkedAtExit:
      return OwnerLock::Wait::ParkedAtExit;
    case Gone::No:
      break;
  }
  return OwnerLock::Wait::Taken;
}

}  // namespace

struct OwnerLock::Waiter {
  std::uint64_t token;
  Clock::time_point since;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  std::atomic<std::uint32_t> state{ASLEEP};
};

bool OwnerLock::try_lock() noexcept {
  std::uint64_t free = 0;
  // Sequentially consistent, as are the give-back's store and the changes
  // of a waiter's word: a waiter that goes back to sleep because the lock
  // was held is woken by that holder's give-back.
  return owner_.compare_exchange_strong(free, thread_token());
}

bool OwnerLock::held_by_this_thread() const noexcept {
  // Only this thread ever stores its own token, so a relaxed load sees it.
  const std::uint64_t own = own_thread_token();
  return own != 0 && owner_.load(std::memory_order_relaxed) == own;
}

// Held for a few steps at a time, never across a wait of any kind. In a
// child forked while another thread held it, the line may be half changed:
// it is taken over empty, as every waiter in it is a thread that the child
// does not have (the forking thread is never in line while it forks).
void OwnerLock::lock_line() noexcept {
  const std::uint64_t own = thread_token();
  for (unsigned spins = 0;; ++spins) {
    std::uint64_t holder = 0;
    if (line_holder_.compare_exchange_weak(holder, own, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    // Tokens are never issued again, so only one thread takes over.
    if (gone(holder) == Gone::LeftAtFork &&
        line_holder_.compare_exchange_strong(holder, own, std::memory_order_acquire, std::memory_order_relaxed)) {
      head_ = tail_ = nullptr;
      in_line_.store(0, std::memory_order_relaxed);
      return;
    }
    if (spins >= 16) sched_yield();
  }
}

void OwnerLock::unlock_line() noexcept { line_holder_.store(0, std::memory_order_release); }

// Behind every waiter that has waited longer (line held): one back from a
// check keeps its place.
void OwnerLock::join_line(Waiter& w) noexcept {
  Waiter* after = tail_;
  while (after != nullptr && after->since > w.since) after = after->prev;
  w.prev = after;
  w.next = after != nullptr ? after->next : head_;
  (w.next != nullptr ? w.next->prev : tail_) = &w;
  (after != nullptr ? after->next : head_) = &w;
  w.state.store(ASLEEP, std::memory_order_relaxed);
  in_line_.fetch_add(1, std::memory_order_seq_cst);
}

void OwnerLock::leave_line(Waiter& w) noexcept {
  (w.prev != nullptr ? w.prev->next : head_) = w.next;
  (w.next != nullptr ? w.next->prev : tail_) = w.prev;
  w.prev = w.next = nullptr;
  in_line_.fetch_sub(1, std::memory_order_relaxed);
}

// The first waiter of the line (line held), once the waiters whose threads
// are gone are dropped: a lock handed to one would never come back.
OwnerLock::Waiter* OwnerLock::first() noexcept {
  while (head_ != nullptr && gone(head_->token) != Gone::No) leave_line(*head_);
  return head_;
}

OwnerLock::Wait OwnerLock::lock(Check check, std::chrono::nanoseconds period) {
  Waiter self{thread_token(), Clock::now()};
  Clock::time_point checked = self.since;
  for (;;) {
    if (try_lock()) return Wait::Taken;
    if (Wait end = wait_end(gone(owner_.load(std::memory_order_relaxed))); end != Wait::Taken) return end;
    lock_line();
    join_line(self);
    // Taken now, or the holder's give-back comes later and sees the line.
    const bool taken = try_lock();
    if (taken) leave_line(self);
    unlock_line();
    if (taken) return Wait::Taken;

    Wait end = Wait::Taken;
    for (;;) {
      futex_wait(self.state, ASLEEP, period);
      std::uint32_t state = self.state.load(std::memory_order_acquire);
      if (state == HANDED) return Wait::Taken;
      // Woken to compete: back to sleep unless the lock is free (it was
      // handed over if that fails). A period that ends with the lock free
      // tries too, should a wake-up ever go astray.
      if (state == WOKEN && !self.state.compare_exchange_strong(state, ASLEEP)) return Wait::Taken;
      if ((state == WOKEN || owner_.load(std::memory_order_relaxed) == 0) && try_lock()) {
        lock_line();
        leave_line(self);
        unlock_line();
        return Wait::Taken;
      }
      end = wait_end(gone(owner_.load(std::memory_order_relaxed)));
      if (end != Wait::Taken || (check != nullptr && Clock::now() - checked >= period)) break;
    }
    // Out of line, for good or for the check.
    if (out_of_line(self)) return Wait::Taken;
    if (end != Wait::Taken) return end;
    if (check()) return Wait::Interrupted;
    checked = Clock::now();
  }
}

// Takes `w` out of the line; true when the lock was handed to it meanwhile
// (it is the caller's then).
bool OwnerLock::out_of_line(Waiter& w) noexcept {
  lock_line();
  const std::uint32_t state = w.state.load(std::memory_order_acquire);
  if (state == HANDED) {
    unlock_line();
    return true;
  }
  leave_line(w);
  // A wake meant for this waiter goes to the next one.
  Waiter* next = nullptr;
  if (state == WOKEN && owner_.load(std::memory_order_seq_cst) == 0) next = first();
  std::uint32_t asleep = ASLEEP;
  const bool wake = next != nullptr && next->state.compare_exchange_strong(asleep, WOKEN);
  unlock_line();
  if (wake) futex_wake(next->state);
  return false;
}

void OwnerLock::unlock() noexcept {
  // Against a waiter that joins the line and then tries the lock: either it
  // takes the lock, or the second load here sees it in line.
  if (in_line_.load(std::memory_order_seq_cst) == 0) {
    owner_.store(0, std::memory_order_seq_cst);
    if (in_line_.load(std::memory_order_seq_cst) == 0) return;
    pass_on(false);
  } else {
    pass_on(true);
  }
}

// Hands the lock, still `held`, to the first waiter when that is due; gives
// it back otherwise, and wakes the first waiter unless it is awake already.
void OwnerLock::pass_on(bool held) noexcept {
  lock_line();
  Waiter* w = first();
  if (held && w != nullptr) {
    const Clock::time_point now = Clock::now();
    if (now - w->since >= FAIR_AFTER && now >= next_hand_over_) {
      next_hand_over_ = now + FAIR_AFTER;
      leave_line(*w);
      owner_.store(w->token, std::memory_order_release);
      w->state.store(HANDED, std::memory_order_release);
      unlock_line();
      futex_wake(w->state);
      return;
    }
  }
  if (held) owner_.store(0, std::memory_order_seq_cst);
  std::uint32_t asleep = ASLEEP;
  const bool wake = w != nullptr && w->state.compare_exchange_strong(asleep, WOKEN);
  unlock_line();
  if (wake) futex_wake(w->state);
}

}  // namespace qel::util
