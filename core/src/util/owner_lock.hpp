// A lock that knows its holder: its word is the holder's thread token (see
// thread_token), so that a holder gone for good (left behind at a fork, or
// parked until the process ends) is told to the threads that wait for it
// instead of being waited for.
//
// Throughput and fairness. A thread that finds the lock free takes it at
// once, even past threads that wait. The waiters stand in one line, each
// sleeping on a word of its own, and a give-back wakes at most one of them,
// the first, to compete; a woken one that loses keeps its place. Once the
// first has waited ten milliseconds, the give-back hands the lock to it
// directly, at most once per ten milliseconds: so a hand-over (which leaves
// the lock idle while the sleeper wakes) costs little of the rate, and no
// waiter waits much longer than ten milliseconds per thread ahead of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qel::util {

class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Takes the lock if it is free.
  bool try_lock() noexcept;

  enum class Wait { Taken, Interrupted, LeftAtFork, ParkedAtExit };
  using Check = bool (*)();
  // Takes the lock, at once when it is free, else in line. A holder that is
  // gone for good ends the wait (LeftAtFork, ParkedAtExit), seen within a
  // period; so does `check` (null for none) when it answers true
  // (Interrupted): it is asked once per period, with the caller out of line,
  // so that code it runs may wait for the lock too.
  Wait lock(Check check, std::chrono::nanoseconds period);

  // Gives the lock back (see above for whom it goes to).
  void unlock() noexcept;

  // Whether the calling thread holds the lock.
  bool held_by_this_thread() const noexcept;

 private:
  // Tests hold the line itself, as a give-back or a waiter does for a few
  // steps, at the instant another thread forks.
  friend struct OwnerLockTestPeer;
  struct Waiter;
  using Clock = std::chrono::steady_clock;

  void lock_line() noexcept;
  void unlock_line() noexcept;
  void join_line(Waiter& w) noexcept;
  void leave_line(Waiter& w) noexcept;
  Waiter* first() noexcept;
  bool out_of_line(Waiter& w) noexcept;
  void pass_on(bool held) noexcept;

  // The holder's token, 0 while the lock is free.
  std::atomic<std::uint64_t> owner_{0};
  // The line of waiters, oldest first, behind a spin lock that holds its
  // holder's token too (so that a child forked while another thread held it
  // takes it over).
  std::atomic<std::uint64_t> line_holder_{0};
  std::atomic<std::uint32_t> in_line_{0};
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  Clock::time_point next_hand_over_{};
};

}  // namespace qel::util
