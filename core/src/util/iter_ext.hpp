// Fallible folds over sequences: the padded element count of a block grid,
// and collecting exactly N fallible values, stopping at the first failure.
// (The plain overflow-checked product is util::checked_product.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "error.hpp"
#include "util/checked.hpp"

namespace qel::util::iter_ext {

// Element count of the padded block grid: per axis the extent raised to the
// next multiple of the block extent (0 for an empty axis), multiplied over
// the axes; none when any term or the product passes 64 bits. A zero block
// extent on a non-empty axis is a broken invariant.
inline std::optional<uint64_t> try_padded_product(std::span<const uint64_t> extents,
                                                  std::span<const uint32_t> block_extents) {
  QEL_ASSERT(extents.size() == block_extents.size());
  uint64_t product = 1;
  for (size_t i = 0; i < extents.size(); ++i) {
    uint64_t extent = extents[i];
    uint64_t block = block_extents[i];
    uint64_t term = 0;
    if (extent != 0) {
      QEL_ASSERT(block != 0);
      uint64_t blocks = extent / block + (extent % block != 0 ? 1 : 0);
      auto padded = checked_mul(blocks, block);
      if (!padded) return std::nullopt;
      term = *padded;
    }
    auto next = checked_mul(product, term);
    if (!next) return std::nullopt;
    product = *next;
  }
  return product;
}

// Pulls items from `next` (a callable giving std::optional<std::expected<T, E>>,
// none at the end) until N values are collected. The first failing item is
// returned at once, before anything after it is produced. Fewer than N items,
// or an item beyond the N-th, give none.
template <size_t N, typename Next>
auto try_collect_array(Next&& next)
    -> std::expected<std::optional<std::array<typename std::decay_t<decltype(*next())>::value_type, N>>,
                     typename std::decay_t<decltype(*next())>::error_type> {
  using Item = std::decay_t<decltype(*next())>;
  using T = typename Item::value_type;
  using E = typename Item::error_type;
  std::array<std::optional<T>, N> slots;
  for (size_t i = 0; i < N; ++i) {
    std::optional<Item> item = next();
    if (!item) return std::optional<std::array<T, N>>{};
    if (!*item) return std::unexpected<E>(std::move(*item).error());
    slots[i].emplace(std::move(**item));
  }
  if (std::optional<Item> extra = next()) return std::optional<std::array<T, N>>{};
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return std::optional<std::array<T, N>>(std::array<T, N>{std::move(*slots[I])...});
  }(std::make_index_sequence<N>{});
}

}  // namespace qel::util::iter_ext
