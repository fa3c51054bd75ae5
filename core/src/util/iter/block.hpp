// Per-axis overlap of the current grid cell with a region, kept in step with
// an NdIter whose cells have extent c_k: the region [s_k, e_k) meets cell
// coordinate b at in-cell offset and size as below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/iter/nd.hpp"

namespace qel::util::iter::block {

class NdIterExtBlockOffsetSize {
 public:
  // starts, ends: the region per axis; cells: the cell extent per axis (>= 1).
  // Positions itself on the iterator's current (first) cell.
  NdIterExtBlockOffsetSize(const nd::NdIter& it, std::span<const std::uint64_t> starts,
                           std::span<const std::uint64_t> ends, std::span<const std::uint64_t> cells);

  // Offset of the overlap inside the cell, and its extent, on axis k.
  std::uint64_t offset(std::size_t k) const { return offset_[k]; }
  std::uint64_t size(std::size_t k) const { return size_[k]; }
  std::span<const std::uint64_t> sizes() const { return size_.span(); }
  // Absolute position of the overlap's low corner on axis k.
  std::uint64_t lo(std::size_t k) const { return lo_[k]; }

  // Call after `it.step()` returned `axis`.
  void advance(const nd::NdIter& it, std::size_t axis);

 private:
  void place(std::size_t k, std::uint64_t coord);

  nd::Coords start_, end_, cell_;
  nd::Coords offset_, size_, lo_;
};

}  // namespace qel::util::iter::block

namespace qel::util::iter {
using block::NdIterExtBlockOffsetSize;
}  // namespace qel::util::iter
