#include "util/scale_read_shape.hpp"

#include <algorithm>
#include <bit>

#include "error.hpp"
#include "util/checked.hpp"

namespace qel::util::scale_read_shape {

namespace {

constexpr std::uint64_t CAP_LIMIT = std::uint64_t{1} << 30;

// Smallest power of two at least budget, limited to 2^30; 1 for budget <= 1.
std::uint64_t initial_cap(std::uint64_t budget) {
  if (budget <= 1) return 1;
  if (budget >= CAP_LIMIT) return CAP_LIMIT;
  return std::bit_ceil(budget);
}

using util::checked::ceil_div;

}  // namespace

void scale_read_shape(Window& window, std::span<const std::uint64_t> extent,
                      std::span<const std::uint64_t> full, std::uint64_t budget,
                      std::span<const std::size_t> order) {
  QEL_ASSERT(extent.size() == full.size());
  const std::size_t n = extent.size();
  QEL_ASSERT(window.size() == n);

  // Clamp every axis to the extent and cap, then halve the cap while the
  // window is more than about twice the budget (or overflows).
  std::uint64_t cap = initial_cap(budget);
  for (;;) {
    for (std::size_t i = 0; i < n; ++i) {
      window[i] = std::max<std::uint64_t>(1, std::min({extent[i], cap, window[i]}));
    }
    auto product = checked_product(window.span().first(n));
    if (!product || (*product / 2 > budget && cap >= 2)) {
      cap = std::max<std::uint64_t>(1, cap / 2);
      continue;
    }
    break;
  }

  std::uint64_t h = 1;
  for (std::size_t i = 0; i < n; ++i) h *= window[i];

  // Grow axes in order by whole multiples of their length.
  for (std::size_t k : order) {
    if (k >= n) error::panic("scale_read_shape: axis index out of bounds");
    const std::uint64_t old = window[k];
    QEL_ASSERT(old != 0);
    const std::uint64_t multiplier =
        std::max<std::uint64_t>(1, std::min(ceil_div(extent[k], old), budget / std::max<std::uint64_t>(h, 1)));
    // Saturating: old * multiplier only matters up to the extent.
    const std::uint64_t grown = std::min(extent[k], checked_mul(old, multiplier).value_or(extent[k]));
    window[k] = grown;
    h = (h / old) * grown;
  }

  // An axis that spans its whole extent takes the full length, so exactly
  // one window covers the region on it wherever the region starts.
  for (std::size_t i = 0; i < n; ++i) {
    if (window[i] == extent[i]) window[i] = std::max<std::uint64_t>(1, full[i]);
  }
}

void scale_read_shape_all_axes(Window& window, std::span<const std::uint64_t> extent,
                               std::span<const std::uint64_t> full, std::uint64_t budget) {
  std::size_t order[dimension::NDIM_MAX];
  const std::size_t n = std::min(extent.size(), dimension::NDIM_MAX);
  for (std::size_t i = 0; i < n; ++i) order[i] = n - 1 - i;
  scale_read_shape(window, extent, full, budget, std::span<const std::size_t>(order, n));
}

}  // namespace qel::util::scale_read_shape
