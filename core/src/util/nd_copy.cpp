/*
 * Builds dense row-major byte strides, signed 64-bit for an array and 32-bit for a block buffer.
 */
#include "util/nd_copy.hpp"

namespace qel::util::nd_copy {

dimension::Strides row_major_strides(std::span<const std::uint64_t> shape, std::uint64_t itemsize) {
  // More axes than NDIM_MAX panic before the fixed-capacity vector is filled.
  if (shape.size() > dimension::NDIM_MAX) dimension::ndim_panic(shape.size());
  dimension::Strides out = dimension::Strides::filled(shape.size(), 0);
  std::uint64_t acc = itemsize;
  // Walks from the last axis with a running product: shape {3,4} with itemsize 2 gives strides
  // {8,2}.
  for (std::size_t i = shape.size(); i-- > 0;) {
    out[i] = static_cast<std::int64_t>(acc);
    acc *= shape[i];
  }
  return out;
}

util::ArrayVec<std::uint32_t, dimension::NDIM_MAX> row_major_block_strides(
    std::span<const std::uint32_t> block_shape, std::uint32_t itemsize) {
  if (block_shape.size() > dimension::NDIM_MAX) dimension::ndim_panic(block_shape.size());
  auto out = util::ArrayVec<std::uint32_t, dimension::NDIM_MAX>::filled(block_shape.size(), 0);
  std::uint32_t acc = itemsize;
  for (std::size_t i = block_shape.size(); i-- > 0;) {
    out[i] = acc;
    acc *= block_shape[i];
  }
  return out;
}

}  // namespace qel::util::nd_copy
