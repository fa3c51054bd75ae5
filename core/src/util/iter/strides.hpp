// Running offset Σ coord_k × stride_k kept in step with an NdIter: the block
// number of the current cell, or a byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/iter/nd.hpp"

namespace qel::util::iter::strides {

class NdIterExtStridesOffset {
 public:
  // `start` is the offset of the walk's first cell. Arithmetic wraps, so
  // strides may stand for negative values.
  NdIterExtStridesOffset(std::uint64_t start, std::span<const std::uint64_t> strides)
      : offset_(start), strides_(nd::Coords::from_slice(strides)) {}

  std::uint64_t offset() const { return offset_; }

  // Call after `it.step()` returned `axis`.
  void advance(const nd::NdIter& it, std::size_t axis) {
    offset_ += strides_[axis];
    for (std::size_t k = axis + 1; k < strides_.size(); ++k) {
      // The axis was at its last coordinate and went back to its begin.
      offset_ -= (it.end()[k] - 1 - it.begin()[k]) * strides_[k];
    }
  }

 private:
  std::uint64_t offset_;
  nd::Coords strides_;
};

}  // namespace qel::util::iter::strides

namespace qel::util::iter {
using strides::NdIterExtStridesOffset;
}  // namespace qel::util::iter
