// Sizing of a read window: start from a seed (usually the block shape),
// shrink it to about the budget, then grow axes in the given order by whole
// multiples up to the budget and the region's extent. Units are the caller's
// (elements, or blocks for compaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dimension.hpp"
#include "util/arrayvec.hpp"

namespace qel::util::scale_read_shape {

using Window = util::ArrayVec<std::uint64_t, dimension::NDIM_MAX>;

// window: the seed on entry, the result on exit, one entry per axis.
// extent: the region's length per axis; full: the array's length per axis
// (taken by an axis whose window spans its whole extent). order: the axes in
// the order they are grown, each once.
void scale_read_shape(Window& window, std::span<const std::uint64_t> extent,
                      std::span<const std::uint64_t> full, std::uint64_t budget,
                      std::span<const std::size_t> order);

// The same, growing every axis from the last to the first.
void scale_read_shape_all_axes(Window& window, std::span<const std::uint64_t> extent,
                               std::span<const std::uint64_t> full, std::uint64_t budget);

// A byte budget (a read size) in whole items, at least 1. An item size of 0
// never reaches the division: it counts as 1.
constexpr std::uint64_t item_budget(std::uint64_t bytes, std::uint64_t itemsize) {
  const std::uint64_t items = bytes / (itemsize == 0 ? 1 : itemsize);
  return items == 0 ? 1 : items;
}

}  // namespace qel::util::scale_read_shape
