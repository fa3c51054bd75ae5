// Bit shuffle: groups the bits of all elements by their position inside the
// element. The first 8 * floor(n / 8) elements become 8 * itemsize bit planes
// of G = floor(n / 8) bytes each (plane 8j + q holds bit q of byte j of every
// element, least significant bit first); the remaining elements and any
// partial element are copied unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::dtype {
class Dtype;
}
namespace qel::codec {
class TmpBufferPool;
}

namespace qel::codec::filter::bit_shuffle {

// Bytes of scratch the shuffle needs: 8 * floor(len / itemsize / 8) * itemsize.
std::size_t scratch_len(std::size_t len, std::size_t itemsize);

// src and dst must be of equal length, scratch at least scratch_len bytes
// (checked; a violation panics). An item size of 0 panics.
void encode_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                 std::size_t itemsize, std::span<std::uint8_t> scratch);
void decode_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                 std::size_t itemsize, std::span<std::uint8_t> scratch);

struct BitShuffleFilter {
  // Take one scratch buffer of scratch_len bytes (alignment 16) from the pool
  // for the duration of the call.
  static void encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                     const dtype::Dtype& dtype, TmpBufferPool& pool);
  static void decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                     const dtype::Dtype& dtype, TmpBufferPool& pool);
};

}  // namespace qel::codec::filter::bit_shuffle

namespace qel::codec::filter {
using bit_shuffle::BitShuffleFilter;
}
