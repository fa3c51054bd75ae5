#include "codec/filter/bit_shuffle.hpp"

#include <algorithm>
#include <cstring>

#include "codec/filter/byte_shuffle.hpp"
#include "codec/filter/simd.hpp"
#include "codec/tmp_buffer_pool.hpp"
#include "dtype.hpp"
#include "error.hpp"

namespace qel::codec::filter::bit_shuffle {

namespace {

constexpr std::string_view DIVIDE_BY_ZERO_MSG = "attempt to divide by zero";

struct Layout {
  std::size_t groups;  // G: whole groups of 8 elements
  std::size_t n8;      // 8 * G elements
  std::size_t bytes;   // B = n8 * itemsize bytes in planes
};

Layout layout(std::size_t len, std::size_t itemsize) {
  if (itemsize == 0) error::panic(std::string(DIVIDE_BY_ZERO_MSG));
  std::size_t groups = len / itemsize / 8;
  return {groups, groups * 8, groups * 8 * itemsize};
}

void check_ranges(std::size_t src_len, std::size_t dst_len, std::size_t scratch_len,
                  const Layout& l) {
  if (src_len != dst_len) error::panic("bit shuffle: source and destination lengths differ");
  if (scratch_len < l.bytes) error::panic("bit shuffle: scratch buffer too short");
}

// Byte plane -> its 8 bit planes. `plane` holds byte j of all n8 elements;
// bit plane q goes to out + q * G.
void bits_from_plane(const std::uint8_t* plane, std::uint8_t* out, std::size_t G) {
  std::size_t g = 0;
#if QEL_SHUFFLE_SSE2
  // 16 groups per step: transpose each group's 8x8 bits, then move byte q of
  // every group into register q ([group | q] -> [q | group], four rounds).
  for (; g + 16 <= G; g += 16) {
    __m128i r[8];
#pragma GCC unroll 16
    for (int m = 0; m < 8; ++m) r[m] = simd::transpose_bits_x2(simd::load128(plane + 8 * g + 16 * m));
    simd::interleave_rounds<8>(r, 4);
#pragma GCC unroll 16
    for (int q = 0; q < 8; ++q) simd::store128(out + q * G + g, r[q]);
  }
#endif
  for (; g < G; ++g) {
    std::uint64_t x = simd::transpose_bits(simd::load_u64(plane + 8 * g));
#pragma GCC unroll 16
    for (int q = 0; q < 8; ++q) out[q * G + g] = static_cast<std::uint8_t>(x >> (8 * q));
  }
}

// The inverse: 8 bit planes at in + q * G -> one byte plane of n8 bytes.
void plane_from_bits(const std::uint8_t* in, std::uint8_t* plane, std::size_t G) {
  std::size_t g = 0;
#if QEL_SHUFFLE_SSE2
  for (; g + 16 <= G; g += 16) {
    __m128i r[8];
#pragma GCC unroll 16
    for (int q = 0; q < 8; ++q) r[q] = simd::load128(in + q * G + g);
    simd::interleave_rounds<8>(r, 3);  // [q | group] -> [group | q]
#pragma GCC unroll 16
    for (int m = 0; m < 8; ++m) simd::store128(plane + 8 * g + 16 * m, simd::transpose_bits_x2(r[m]));
  }
#endif
  for (; g < G; ++g) {
    std::uint64_t x = 0;
#pragma GCC unroll 16
    for (int q = 0; q < 8; ++q) x |= std::uint64_t{in[q * G + g]} << (8 * q);
    simd::store_u64(plane + 8 * g, simd::transpose_bits(x));
  }
}

}  // namespace

std::size_t scratch_len(std::size_t len, std::size_t itemsize) {
  return layout(len, itemsize).bytes;
}

void encode_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                 std::size_t itemsize, std::span<std::uint8_t> scratch) {
  const Layout l = layout(src.size(), itemsize);
  check_ranges(src.size(), dst.size(), scratch.size(), l);
  if (l.groups > 0) {
    // Byte planes first (scratch), then each byte plane into its bit planes.
    byte_shuffle::shuffle(src.first(l.bytes), scratch.first(l.bytes), itemsize, l.n8);
    for (std::size_t j = 0; j < itemsize; ++j) {
      bits_from_plane(scratch.data() + j * l.n8, dst.data() + 8 * j * l.groups, l.groups);
    }
  }
  std::copy(src.begin() + l.bytes, src.end(), dst.begin() + l.bytes);
}

void decode_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                 std::size_t itemsize, std::span<std::uint8_t> scratch) {
  const Layout l = layout(src.size(), itemsize);
  check_ranges(src.size(), dst.size(), scratch.size(), l);
  if (l.groups > 0) {
    for (std::size_t j = 0; j < itemsize; ++j) {
      plane_from_bits(src.data() + 8 * j * l.groups, scratch.data() + j * l.n8, l.groups);
    }
    byte_shuffle::unshuffle(scratch.first(l.bytes), dst.first(l.bytes), itemsize, l.n8);
  }
  std::copy(src.begin() + l.bytes, src.end(), dst.begin() + l.bytes);
}


// The scratch is requested with alignment 16; the pool serves it from its
// 128-byte list.
void BitShuffleFilter::encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                              const dtype::Dtype& dtype, TmpBufferPool& pool) {
  TmpBuf scratch = pool.get(scratch_len(src.size(), dtype.itemsize()), 16);
  encode_with(src, dst, dtype.itemsize(), scratch.span());
}

void BitShuffleFilter::decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                              const dtype::Dtype& dtype, TmpBufferPool& pool) {
  TmpBuf scratch = pool.get(scratch_len(src.size(), dtype.itemsize()), 16);
  decode_with(src, dst, dtype.itemsize(), scratch.span());
}

}  // namespace qel::codec::filter::bit_shuffle
