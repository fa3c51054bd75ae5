// Copies an n-dimensional box of elements between two strided byte buffers:
// the trailing axes contiguous in both are folded into one chunk, the rest
// are walked with an odometer, last axis fastest.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "dimension.hpp"
#include "error.hpp"
#include "util/arrayvec.hpp"
#include "util/checked.hpp"

namespace qel::util::nd_copy {

// Byte size of a box that is part of a validated region or a budget-sized
// window, so it fits 64 bits.
inline std::uint64_t box_bytes(std::span<const std::uint64_t> extents, std::uint64_t itemsize) {
  auto items = util::checked_product(extents);
  QEL_ASSERT(items.has_value());
  auto bytes = util::checked_mul(*items, itemsize);
  QEL_ASSERT(bytes.has_value());
  return *bytes;
}

// Byte strides are signed 64-bit (zero and negative allowed) or unsigned
// 32-bit (a block buffer's, zero-extended).
template <typename S>
concept StrideType = std::same_as<S, std::int64_t> || std::same_as<S, std::uint32_t>;

// A stride as a 64-bit offset: 32-bit strides zero-extend, negative 64-bit
// ones wrap (adding them walks backwards).
template <StrideType S>
constexpr std::uint64_t stride_bits(S s) {
  return static_cast<std::uint64_t>(s);
}

// Number k of trailing axes that are contiguous in both buffers, and the
// chunk size in bytes they make together with the item size. The first axis
// (from the last) that fails the test stops the merge; a length-1 axis gets
// no special treatment.
struct MergedAxes {
  std::size_t merged;
  std::uint64_t chunk;
};

template <StrideType SS, StrideType DS>
MergedAxes merge_contiguous_trailing_axes(std::span<const std::uint64_t> shape,
                                          std::span<const SS> src_strides,
                                          std::span<const DS> dst_strides, std::uint64_t itemsize) {
  std::uint64_t acc = itemsize;
  std::size_t k = 0;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (stride_bits(src_strides[i]) != acc || stride_bits(dst_strides[i]) != acc) break;
    acc *= shape[i];
    ++k;
  }
  return {k, acc};
}

// The caller guarantees that every byte the box touches lies inside both
// buffers and that source and destination do not overlap. `src` and `dst`
// point at the box's first element.
template <StrideType SS, StrideType DS>
void nd_copy_generic(const std::uint8_t* src, std::uint8_t* dst, std::span<const std::uint64_t> shape,
                     std::span<const SS> src_strides, std::span<const DS> dst_strides,
                     std::uint64_t itemsize) {
  QEL_ASSERT(src_strides.size() == shape.size());
  QEL_ASSERT(dst_strides.size() == shape.size());
  QEL_ASSERT(shape.size() <= dimension::NDIM_MAX);

  const MergedAxes m = merge_contiguous_trailing_axes(shape, src_strides, dst_strides, itemsize);
  const std::size_t outer = shape.size() - m.merged;

  std::uint64_t count = 1;
  for (std::size_t i = 0; i < outer; ++i) count *= shape[i];
  // An empty chunk (a zero merged extent, or zero-sized items) copies
  // nothing however many outer steps there are; skip the walk.
  if (count == 0 || m.chunk == 0) return;

  std::uint64_t index[dimension::NDIM_MAX] = {};
  std::uint64_t src_off = 0;
  std::uint64_t dst_off = 0;
  const auto src_base = reinterpret_cast<std::uintptr_t>(src);
  const auto dst_base = reinterpret_cast<std::uintptr_t>(dst);
  const std::size_t chunk = static_cast<std::size_t>(m.chunk);

  for (std::uint64_t step = 0;; ++step) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(dst_base + dst_off),
                reinterpret_cast<const std::uint8_t*>(src_base + src_off), chunk);
    if (step + 1 == count) break;
    // Advance the odometer: bump the last outer axis that has room and
    // rewind every axis after it.
    std::size_t j = outer;
    while (j-- > 0) {
      if (index[j] + 1 < shape[j]) break;
    }
    src_off += stride_bits(src_strides[j]);
    dst_off += stride_bits(dst_strides[j]);
    ++index[j];
    for (std::size_t i = j + 1; i < outer; ++i) {
      src_off -= index[i] * stride_bits(src_strides[i]);
      dst_off -= index[i] * stride_bits(dst_strides[i]);
      index[i] = 0;
    }
  }
}

// The three instances: 64-bit strides on both sides (plain storage,
// materialisation, shape nodes); a read window into a block buffer
// (compaction); a decoded block into a region (compressed storages).
inline void nd_copy(const std::uint8_t* src, std::uint8_t* dst, std::span<const std::uint64_t> shape,
                    std::span<const std::int64_t> src_strides,
                    std::span<const std::int64_t> dst_strides, std::uint64_t itemsize) {
  nd_copy_generic(src, dst, shape, src_strides, dst_strides, itemsize);
}
inline void nd_copy(const std::uint8_t* src, std::uint8_t* dst, std::span<const std::uint64_t> shape,
                    std::span<const std::int64_t> src_strides,
                    std::span<const std::uint32_t> dst_strides, std::uint64_t itemsize) {
  nd_copy_generic(src, dst, shape, src_strides, dst_strides, itemsize);
}
inline void nd_copy(const std::uint8_t* src, std::uint8_t* dst, std::span<const std::uint64_t> shape,
                    std::span<const std::uint32_t> src_strides,
                    std::span<const std::int64_t> dst_strides, std::uint64_t itemsize) {
  nd_copy_generic(src, dst, shape, src_strides, dst_strides, itemsize);
}

// Byte strides of a dense row-major box: the last axis `itemsize`, each
// earlier one the next axis's stride times the next axis's length.
dimension::Strides row_major_strides(std::span<const std::uint64_t> shape, std::uint64_t itemsize);

// The same for a block buffer, in 32-bit arithmetic (a block's byte size
// always fits 32 bits).
util::ArrayVec<std::uint32_t, dimension::NDIM_MAX> row_major_block_strides(
    std::span<const std::uint32_t> block_shape, std::uint32_t itemsize);

}  // namespace qel::util::nd_copy
