// Byte shuffle: groups the bytes of all elements by their position inside
// the element, so that zstd sees c planes of similar bytes.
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

namespace qel::codec::filter::byte_shuffle {

// dst[e * count + i] = src[i * itemsize + e] for i < count, e < itemsize.
// Both ranges must hold count * itemsize bytes (checked; a violation panics).
void shuffle(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t itemsize,
             std::size_t count);

// The inverse: dst[i * itemsize + e] = src[e * count + i].
void unshuffle(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
               std::size_t itemsize, std::size_t count);

// Items [first, first + count) of a buffer of `plane` shuffled items:
// dst[i * itemsize + e] = src[e * plane + first + i]. src must hold the
// plane * itemsize bytes, dst count * itemsize (checked; a violation panics).
void unshuffle_part(std::span<const std::uint8_t> src, std::size_t plane, std::size_t first,
                    std::span<std::uint8_t> dst, std::size_t itemsize, std::size_t count);

struct ByteShuffleFilter {
  // Shuffles the floor(len / itemsize) whole elements of src into dst; a
  // partial trailing element is not written. Takes nothing from the pool.
  static void encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                     const dtype::Dtype& dtype, TmpBufferPool& pool);
  static void decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                     const dtype::Dtype& dtype, TmpBufferPool& pool);
};

}  // namespace qel::codec::filter::byte_shuffle

namespace qel::codec::filter {
using byte_shuffle::ByteShuffleFilter;
}
