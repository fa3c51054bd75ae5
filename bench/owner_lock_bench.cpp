// A read context's lock under contention, without Python: N threads loop
// over "reads" that each hold the lock while they decode a 32 KiB zstd frame
// with the decompression context the lock guards (a read's work on a shared
// context, most of which is decoding), then copy 32 KiB of their own (the
// caller's work between reads). Beside the lock, the glibc mutex
// std::timed_mutex at the same work; the ceiling is the same loop with one
// lock per thread, measured in the same run.
//
//     build/bench/bench/qel_owner_lock_bench [seconds per run, default 1]
//
// Per thread count: reads per second (best of three runs), the share of
// reads (lock wait and hold) that took 9 ms or more, and the longest read
// over the three runs.

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/read_context.hpp"
#include "util/owner_lock.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t READ_BYTES = 32 << 10;
constexpr int LEVEL = 3;
constexpr std::size_t OWN_BYTES = 32 << 10;
constexpr auto SLOW = std::chrono::milliseconds(9);

struct Owner {
  qel::util::OwnerLock lock;
  void take() { lock.lock(nullptr, std::chrono::milliseconds(10)); }
  void give() { lock.unlock(); }
};

struct Glibc {
  std::timed_mutex lock;
  void take() { lock.lock(); }
  void give() { lock.unlock(); }
};

// What a read decodes: int32 values that wander, as in the Python case.
std::vector<char> make_frame() {
  std::vector<std::int32_t> values(READ_BYTES / sizeof(std::int32_t));
  std::mt19937 random(0);
  std::int32_t walk = 0;
  for (std::int32_t& v : values) v = walk += static_cast<std::int32_t>(random() % 2001) - 1000;
  std::vector<char> frame(ZSTD_compressBound(READ_BYTES));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), values.data(), READ_BYTES, LEVEL));
  return frame;
}

const std::vector<char> frame = make_frame();

// A read context and the output of its decoder, one per lock.
struct Guarded {
  void read() {
    if (ZSTD_isError(ZSTD_decompressDCtx(context.decompressor(), out.data(), out.size(), frame.data(), frame.size()))) {
      std::abort();
    }
  }
  qel::codec::ReadContext context;
  std::vector<char> out = std::vector<char>(READ_BYTES);
};

struct Figures {
  double rate = 0;
  double slow_share = 0;
  double longest_ms = 0;
};

// One run: `threads` threads on `locks` locks (1: all share one).
template <typename Lock>
Figures run(int threads, bool shared, double seconds) {
  std::vector<Lock> locks(shared ? 1 : threads);
  std::vector<Guarded> guarded(locks.size());
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<long> reads(threads), slow(threads);
  std::vector<double> longest(threads);
  const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  Clock::time_point start;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Lock& lock = locks[shared ? 0 : t];
      Guarded& context = guarded[shared ? 0 : t];
      std::vector<char> own(OWN_BYTES), scratch(OWN_BYTES);
      ++ready;
      while (!go) {
      }
      const Clock::time_point end = start + span;
      long n = 0, n_slow = 0;
      Clock::duration worst{};
      for (Clock::time_point t1 = Clock::now(); t1 < end;) {
        const Clock::time_point t0 = t1;
        lock.take();
        context.read();
        lock.give();
        std::memcpy(scratch.data(), own.data(), OWN_BYTES);
        asm volatile("" : : "r"(scratch.data()) : "memory");
        t1 = Clock::now();
        ++n;
        n_slow += t1 - t0 >= SLOW;
        worst = std::max(worst, t1 - t0);
      }
      reads[t] = n;
      slow[t] = n_slow;
      longest[t] = std::chrono::duration<double, std::milli>(worst).count();
    });
  }
  while (ready < threads) {
  }
  start = Clock::now();
  go = true;
  for (auto& th : pool) th.join();
  long n = 0, n_slow = 0;
  for (int t = 0; t < threads; ++t) n += reads[t], n_slow += slow[t];
  return {n / seconds, n > 0 ? double(n_slow) / n : 0, *std::max_element(longest.begin(), longest.end())};
}

template <typename Lock>
Figures best_of_three(int threads, bool shared, double seconds) {
  Figures best;
  double longest = 0;
  for (int i = 0; i < 3; ++i) {
    const Figures f = run<Lock>(threads, shared, seconds);
    longest = std::max(longest, f.longest_ms);
    if (f.rate > best.rate) best = f;
  }
  best.longest_ms = longest;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  std::printf(
      "One lock shared by N threads; a read holds it while decoding %zu KiB (zstd level %d, a %zu-byte frame), then "
      "copies %zu KiB of its own.\n",
      READ_BYTES >> 10, LEVEL, frame.size(), OWN_BYTES >> 10);
  std::printf("Best of 3 runs of %.1f s; slow: share of reads of 9 ms or more in that run; longest: over all runs.\n",
              seconds);
  std::printf("Ceiling: one lock per thread, same work. %u hardware threads.\n\n", std::thread::hardware_concurrency());
  std::printf("| threads | OwnerLock reads/s | slow | longest | std::timed_mutex reads/s | slow | longest | "
              "ceiling reads/s |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int threads : {1, 2, 4, 8, 32}) {
    const Figures owner = best_of_three<Owner>(threads, true, seconds);
    const Figures glibc = best_of_three<Glibc>(threads, true, seconds);
    const Figures ceiling = best_of_three<Owner>(threads, false, seconds);
    std::printf("| %d | %.0f | %.2f%% | %.1f ms | %.0f | %.2f%% | %.1f ms | %.0f |\n", threads, owner.rate,
                owner.slow_share * 100, owner.longest_ms, glibc.rate, glibc.slow_share * 100, glibc.longest_ms,
                ceiling.rate);
    std::fflush(stdout);
  }
}
