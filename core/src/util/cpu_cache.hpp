// Processor cache sizes, read once per process; the default block and read
// sizes of every array come from the L1 data cache size.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qel::util::cpu_cache {

struct CacheSizes {
  std::uint64_t l1_data = 32768;
  std::uint64_t l2 = 262144;
  std::uint64_t l3 = 1048576;

  friend bool operator==(const CacheSizes&, const CacheSizes&) = default;
};

// The process-wide sizes, read from sysfs on first use (thread-safe).
const CacheSizes& cache_sizes();

// What cache_sizes() computes, for a given cache directory: the defaults,
// filled from the directory, then L2 raised to at least L1 data and L3 to at
// least L2. Exposed so tests can point it at a fake tree.
CacheSizes read_cache_sizes(const std::filesystem::path& cache_dir);

}  // namespace qel::util::cpu_cache
