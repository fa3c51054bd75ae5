#include "util/cpu_cache.hpp"

#include <algorithm>

#include "util/cpu_cache/linux.hpp"

namespace qel::util::cpu_cache {

CacheSizes read_cache_sizes(const std::filesystem::path& cache_dir) {
  CacheSizes sizes;
  linux::fill(sizes, cache_dir);
  sizes.l2 = std::max(sizes.l2, sizes.l1_data);
  sizes.l3 = std::max(sizes.l3, sizes.l2);
  return sizes;
}

const CacheSizes& cache_sizes() {
  // A function-local static is initialised once; concurrent first callers wait.
  static const CacheSizes CACHE = read_cache_sizes(linux::CACHE_DIR);
  return CACHE;
}

}  // namespace qel::util::cpu_cache
