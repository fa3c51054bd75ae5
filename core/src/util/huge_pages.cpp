/*
 * Advises the kernel to back the whole 2 MiB-aligned stretches of a buffer with huge pages;
 * without MADV_HUGEPAGE it does nothing.
 */
#include "util/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qel::util::huge_pages {

void hint(void* p, std::size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE = std::uintptr_t{2} << 20;
  if (p == nullptr || n < HINT_MIN_BYTES) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  if (begin > UINTPTR_MAX - n) return;
  // Start rounds up and end rounds down to 2 MiB, so partial huge pages at either edge are never
  // advised.
  const std::uintptr_t lo = (begin + HUGE - 1) & ~(HUGE - 1);
  const std::uintptr_t hi = (begin + n) & ~(HUGE - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace qel::util::huge_pages
