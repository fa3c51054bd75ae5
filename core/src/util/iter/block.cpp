/*
 * Keeps, for each axis, the in-cell offset, extent and absolute low corner of the region's overlap
 * with the iterator's current cell. The constructor places every axis; advance re-places only the
 * axis that moved and those after it, which were reset.
 */
#include "util/iter/block.hpp"

#include <algorithm>

namespace qel::util::iter::block {

NdIterExtBlockOffsetSize::NdIterExtBlockOffsetSize(const nd::NdIter& it,
                                                   std::span<const std::uint64_t> starts,
                                                   std::span<const std::uint64_t> ends,
                                                   std::span<const std::uint64_t> cells)
    : start_(nd::Coords::from_slice(starts)),
      end_(nd::Coords::from_slice(ends)),
      cell_(nd::Coords::from_slice(cells)) {
  QEL_ASSERT(start_.size() == it.ndim() && end_.size() == it.ndim() && cell_.size() == it.ndim());
  offset_ = nd::Coords::filled(it.ndim(), 0);
  size_ = nd::Coords::filled(it.ndim(), 0);
  lo_ = nd::Coords::filled(it.ndim(), 0);
  for (std::size_t k = 0; k < it.ndim(); ++k) place(k, it.coord()[k]);
}

void NdIterExtBlockOffsetSize::place(std::size_t k, std::uint64_t coord) {
  const std::uint64_t s = start_[k], e = end_[k], c = cell_[k];
  // Example with s=5, e=17, c=4: cell 1 gives offset 1 and size min(12, 3)=3; cell 4 (17/4) gives
  // size 1; cells 2 and 3 give the full 4. The start cell is tested first, so a region inside one
  // cell gets e-s.
  if (coord == s / c) {
    offset_[k] = s % c;
    size_[k] = std::min(e - s, c - s % c);
  } else if (coord == e / c) {
    offset_[k] = 0;
    size_[k] = e % c;
  } else {
    offset_[k] = 0;
    size_[k] = c;
  }
  lo_[k] = coord * c + offset_[k];
}

void NdIterExtBlockOffsetSize::advance(const nd::NdIter& it, std::size_t axis) {
  for (std::size_t k = axis; k < it.ndim(); ++k) place(k, it.coord()[k]);
}

}  // namespace qel::util::iter::block
