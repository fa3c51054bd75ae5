#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/owner_lock.hpp"
#include "util/thread_token.hpp"

namespace qel::util {

struct OwnerLockTestPeer {
  static void hold_line(OwnerLock& lock) { lock.lock_line(); }
  static void release_line(OwnerLock& lock) { lock.unlock_line(); }
  static std::uint32_t in_line(const OwnerLock& lock) { return lock.in_line_.load(); }
};

namespace {

using namespace std::chrono_literals;
using Wait = OwnerLock::Wait;

constexpr auto PERIOD = std::chrono::milliseconds(10);

Wait take(OwnerLock& lock, OwnerLock::Check check = nullptr) { return lock.lock(check, PERIOD); }

void spin_for(std::chrono::microseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(OwnerLock, ThreadsTakeTurnsAndEveryGiveBackReachesAWaiter) {
  // Held long enough now and then for waiters to wait past a hand-over; a
  // lost wake-up would show as a wait that never ends (each ends only
  // through the lock, never through a check).
  OwnerLock lock;
  std::atomic<int> inside{0};
  long long total = 0;  // guarded by the lock
  constexpr int THREADS = 12, ROUNDS = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        ASSERT_EQ(take(lock), Wait::Taken);
        EXPECT_TRUE(lock.held_by_this_thread());
        EXPECT_EQ(inside.fetch_add(1), 0);
        ++total;
        if ((i + t) % 16 == 0) spin_for(200us);
        inside.fetch_sub(1);
        lock.unlock();
        EXPECT_FALSE(lock.held_by_this_thread());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, THREADS * ROUNDS);
  EXPECT_TRUE(lock.try_lock());
}

// A thread that holds the lock, then stops for good, as one that an
// interpreter's exit ended: it parks (recorded in a node that lives for the
// process) and waits until the test lets it go.
struct ParkingHolder {
  explicit ParkingHolder(OwnerLock& lock) : thread([this, &lock] {
    EXPECT_TRUE(lock.try_lock());
    holding = true;
    while (!park) std::this_thread::sleep_for(1ms);
    // The record outlives the thread; still reachable from it, no leak.
    note_parked(*new ParkedThread{own_thread_token(), nullptr});
    parked = true;
    while (!let_go) std::this_thread::sleep_for(1ms);
  }) {
    while (!holding) std::this_thread::sleep_for(1ms);
  }
  ~ParkingHolder() {
    let_go = true;
    thread.join();
  }
  std::atomic<bool> holding{false}, park{false}, parked{false}, let_go{false};
  std::thread thread;
};

TEST(OwnerLock, AWaitForAHolderParkedForGoodEnds) {
  OwnerLock lock;
  ParkingHolder holder(lock);
  // Waiting already when the holder parks.
  std::atomic<Wait> waited{Wait::Taken};
  std::thread waiter([&] { waited = take(lock); });
  std::this_thread::sleep_for(20ms);
  holder.park = true;
  waiter.join();
  EXPECT_EQ(waited, Wait::ParkedAtExit);
  // And coming after it.
  EXPECT_EQ(take(lock), Wait::ParkedAtExit);
  EXPECT_FALSE(lock.held_by_this_thread());
}

std::atomic<int> checks{0};
bool third_check_stops() { return ++checks % 3 == 0; }

TEST(OwnerLock, ACheckThatSaysStopEndsTheWaitAndTheLockStaysWithItsHolder) {
  OwnerLock lock;
  checks = 0;
  ASSERT_TRUE(lock.try_lock());
  std::atomic<Wait> waited{Wait::Taken};
  std::thread waiter([&] { waited = take(lock, &third_check_stops); });
  waiter.join();
  EXPECT_EQ(waited, Wait::Interrupted);
  EXPECT_EQ(checks, 3);
  EXPECT_TRUE(lock.held_by_this_thread());
  lock.unlock();
  std::thread next([&] { waited = take(lock, &third_check_stops); });
  next.join();
  EXPECT_EQ(waited, Wait::Taken);
}

// A check runs code that may itself wait for the lock (a Python signal
// handler that reads with the same context): the waiter is out of line
// meanwhile, so the inner wait is served like any other.
OwnerLock* nested_lock = nullptr;
std::atomic<int> nested_waits{0};
bool check_waiting_for_the_lock() {
  if (nested_waits++ == 0) {
    EXPECT_EQ(nested_lock->lock(nullptr, PERIOD), Wait::Taken);
    nested_lock->unlock();
  }
  return false;
}

TEST(OwnerLock, ACheckMayWaitForTheLockItself) {
  OwnerLock lock;
  nested_lock = &lock;
  nested_waits = 0;
  ASSERT_TRUE(lock.try_lock());
  std::atomic<Wait> waited{Wait::Interrupted};
  std::thread waiter([&] {
    waited = take(lock, &check_waiting_for_the_lock);
    lock.unlock();
  });
  // Given back once the check waits inside.
  while (nested_waits == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  lock.unlock();
  waiter.join();
  EXPECT_EQ(waited, Wait::Taken);
}

TEST(OwnerLock, AForkedChildRefusesALockAnotherThreadHeldAndUsesOneItsForkingThreadHeld) {
  watch_forks();
  OwnerLock held_elsewhere, held_here;
  ASSERT_TRUE(held_here.try_lock());
  std::atomic<bool> holding{false}, done{false};
  std::thread other([&] {
    EXPECT_TRUE(held_elsewhere.try_lock());
    holding = true;
    while (!done) std::this_thread::sleep_for(1ms);
    held_elsewhere.unlock();
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 0;
    if (held_elsewhere.lock(nullptr, PERIOD) != Wait::LeftAtFork) status |= 1;
    held_here.unlock();
    std::thread in_child([&] {
      if (take(held_here) != Wait::Taken) status |= 2;
    });
    in_child.join();
    _exit(status);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  done = true;
  other.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  held_here.unlock();
  EXPECT_EQ(take(held_elsewhere), Wait::Taken);
}

// In a forked child: the forking thread, and a second thread when `threads`
// is 2, use the lock. Gives 0 when each got what it should: the lock, when
// it was free at the fork; LeftAtFork at once, when another thread of the
// parent held it then.
int use_in_child(OwnerLock& lock, bool held_at_fork, int threads) {
  // A wait that never ends fails the test rather than hanging it.
  alarm(30);
  std::atomic<int> status{0};
  if (held_at_fork) {
    auto refused = [&](int bit) {
      if (take(lock) != Wait::LeftAtFork) status |= bit;
    };
    std::thread other;
    if (threads == 2) other = std::thread(refused, 2);
    refused(1);
    if (other.joinable()) other.join();
    return status;
  }
  constexpr int ROUNDS = 200;
  if (take(lock) != Wait::Taken) return 4;
  std::atomic<bool> other_done{false};
  std::thread other;
  if (threads == 2) {
    other = std::thread([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        if (take(lock) != Wait::Taken) {
          status |= 2;
          break;
        }
        lock.unlock();
      }
      other_done = true;
    });
  }
  // Held until the other thread waits in line, so that its wait and this
  // give-back go through the line for certain.
  while (threads == 2 && OwnerLockTestPeer::in_line(lock) == 0 && !other_done) {
    std::this_thread::sleep_for(100us);
  }
  lock.unlock();
  for (int i = 0; i < ROUNDS; ++i) {
    if (take(lock) != Wait::Taken) {
      status |= 1;
      break;
    }
    lock.unlock();
  }
  if (other.joinable()) other.join();
  return status;
}

TEST(OwnerLock, AForkedChildTakesOverALineHeldAtTheForkAndRefusesOnlyALockHeldThere) {
  // Another thread of the parent holds the lock, its line (as a give-back
  // does between freeing the lock and waking a waiter, or a waiter joining
  // or leaving the line), both or neither, when the process forks.
  watch_forks();
  for (const bool lock_held : {false, true}) {
    for (const bool line_held : {false, true}) {
      for (const int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "lock " << (lock_held ? "held" : "free") << ", line "
                                        << (line_held ? "held" : "free") << ", " << threads << " thread(s) in the child");
        OwnerLock lock;
        std::atomic<bool> holding{false}, done{false};
        std::thread holder([&] {
          if (lock_held) {
            EXPECT_TRUE(lock.try_lock());
          }
          if (line_held) OwnerLockTestPeer::hold_line(lock);
          holding = true;
          while (!done) std::this_thread::sleep_for(1ms);
          if (line_held) OwnerLockTestPeer::release_line(lock);
          if (lock_held) lock.unlock();
        });
        while (!holding) std::this_thread::sleep_for(1ms);
        const pid_t pid = fork();
        if (pid == 0) _exit(use_in_child(lock, lock_held, threads));
        int status = -1;
        const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
        done = true;
        holder.join();
        ASSERT_TRUE(waited);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // And the parent's lock is as it was.
        EXPECT_EQ(take(lock), Wait::Taken);
        lock.unlock();
      }
    }
  }
}

}  // namespace
}  // namespace qel::util
