#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/owner_lock.hpp"
#include "util/thread_token.hpp"

namespace qel::util {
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

}  // namespace
}  // namespace qel::util
