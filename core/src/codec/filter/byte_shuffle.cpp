#include "codec/filter/byte_shuffle.hpp"

#include <cstring>
#include <string>

#include "codec/filter/simd.hpp"
#include "dtype.hpp"
#include "error.hpp"

namespace qel::codec::filter::byte_shuffle {

namespace {

// Byte count of count items, or a panic when either range is too short.
std::size_t checked_extent(std::size_t src_len, std::size_t dst_len, std::size_t itemsize,
                           std::size_t count) {
  std::size_t bytes;
  if (__builtin_mul_overflow(itemsize, count, &bytes) || bytes > src_len || bytes > dst_len) {
    error::panic("byte shuffle: range too short for " + std::to_string(count) + " items of " +
                 std::to_string(itemsize) + " bytes");
  }
  return bytes;
}

// Scalar forms: C known at build time for the usual item sizes so the inner
// loop unrolls; C = 0 means "use the run-time item size".
template <std::size_t C>
void shuffle_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t c, std::size_t count,
                    std::size_t from) {
  if constexpr (C != 0) c = C;
  for (std::size_t i = from; i < count; ++i) {
    const std::uint8_t* s = src + i * c;
    for (std::size_t e = 0; e < c; ++e) dst[e * count + i] = s[e];
  }
}

// Unshuffling reads plane e at src + e * plane: `plane` is the item count of
// the whole shuffled buffer, of which these `count` items may be a part.
template <std::size_t C>
void unshuffle_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t c,
                      std::size_t count, std::size_t plane, std::size_t from) {
  if constexpr (C != 0) c = C;
  for (std::size_t i = from; i < count; ++i) {
    std::uint8_t* d = dst + i * c;
    for (std::size_t e = 0; e < c; ++e) d[e] = src[e * plane + i];
  }
}

#if QEL_SHUFFLE_SSE2
// 16 items of C = 2^K bytes per step: C registers in, the address
// [item | byte] rotated to [byte | item] by four interleave rounds.
template <int C, int K>
std::size_t shuffle_sse2(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  static_assert((1 << K) == C);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i r[C];
#pragma GCC unroll 16
    for (int j = 0; j < C; ++j) r[j] = simd::load128(src + i * C + 16 * j);
    simd::interleave_rounds<C>(r, 4);
#pragma GCC unroll 16
    for (int e = 0; e < C; ++e) simd::store128(dst + e * count + i, r[e]);
  }
  return i;
}

// The inverse: [byte | item] rotated back to [item | byte] by K rounds.
template <int C, int K>
std::size_t unshuffle_sse2(const std::uint8_t* src, std::uint8_t* dst, std::size_t count,
                           std::size_t plane) {
  static_assert((1 << K) == C);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i r[C];
#pragma GCC unroll 16
    for (int e = 0; e < C; ++e) r[e] = simd::load128(src + e * plane + i);
    simd::interleave_rounds<C>(r, K);
#pragma GCC unroll 16
    for (int j = 0; j < C; ++j) simd::store128(dst + i * C + 16 * j, r[j]);
  }
  return i;
}

// Any other item size below 16: one 16-byte load per item (its bytes in the
// low C lanes) makes a 16x16 byte matrix whose transpose, four rounds, puts
// byte e of the 16 items in register e. Loads past an item read the next
// items, so the loop stops where a load would leave the source.
template <int C>
std::size_t shuffle_sse2_any(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  static_assert(C > 2 && C < 16);
  std::size_t i = 0;
  for (; i + 16 <= count && (i + 15) * C + 16 <= count * C; i += 16) {
    __m128i r[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) r[j] = simd::load128(src + (i + j) * C);
    simd::interleave_rounds<16>(r, 4);
#pragma GCC unroll 16
    for (int e = 0; e < C; ++e) simd::store128(dst + e * count + i, r[e]);
  }
  return i;
}

// The inverse: C planes (the other registers are don't-care), transposed
// back; item j is stored as 16 bytes whose surplus the next store (or a
// later group, or the scalar tail) overwrites, so stores stay in bounds by
// the same limit.
template <int C>
std::size_t unshuffle_sse2_any(const std::uint8_t* src, std::uint8_t* dst, std::size_t count,
                               std::size_t plane) {
  static_assert(C > 2 && C < 16);
  std::size_t i = 0;
  for (; i + 16 <= count && (i + 15) * C + 16 <= count * C; i += 16) {
    __m128i r[16];
#pragma GCC unroll 16
    for (int e = 0; e < 16; ++e) {
      r[e] = e < C ? simd::load128(src + e * plane + i) : _mm_setzero_si128();
    }
    simd::interleave_rounds<16>(r, 4);
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) simd::store128(dst + (i + j) * C, r[j]);
  }
  return i;
}
#endif

// log2 of a power-of-two item size up to 16 that has a vector form, else 0.
constexpr int vector_log2(std::size_t c) {
  return c == 2 ? 1 : c == 4 ? 2 : c == 8 ? 3 : c == 16 ? 4 : 0;
}

// `plane` matters to unshuffling only (shuffling always writes whole planes).
template <bool Forward, std::size_t C>
void run_fixed(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, std::size_t plane) {
  std::size_t done = 0;
#if QEL_SHUFFLE_SSE2
  constexpr int K = vector_log2(C);
  if constexpr (K != 0) {
    done = Forward ? shuffle_sse2<C, K>(src, dst, count) : unshuffle_sse2<C, K>(src, dst, count, plane);
  } else if constexpr (C > 2 && C < 16) {
    done = Forward ? shuffle_sse2_any<C>(src, dst, count) : unshuffle_sse2_any<C>(src, dst, count, plane);
  }
#endif
  if constexpr (Forward) shuffle_scalar<C>(src, dst, C, count, done);
  else unshuffle_scalar<C>(src, dst, C, count, plane, done);
}

template <bool Forward>
void run(const std::uint8_t* src, std::uint8_t* dst, std::size_t c, std::size_t count, std::size_t plane) {
  if (count == 0 || c == 0) return;
  if (c == 1) {
    std::memcpy(dst, src, count);
    return;
  }
#define QEL_CASE(N)                               \
  case N:                                         \
    run_fixed<Forward, N>(src, dst, count, plane); \
    return;
  switch (c) {
    QEL_CASE(2) QEL_CASE(3) QEL_CASE(4) QEL_CASE(5) QEL_CASE(6) QEL_CASE(7) QEL_CASE(8)
    QEL_CASE(9) QEL_CASE(10) QEL_CASE(11) QEL_CASE(12) QEL_CASE(13) QEL_CASE(14) QEL_CASE(15)
    QEL_CASE(16)
    default:
      break;
  }
#undef QEL_CASE
  if constexpr (Forward) shuffle_scalar<0>(src, dst, c, count, 0);
  else unshuffle_scalar<0>(src, dst, c, count, plane, 0);
}

}  // namespace

void shuffle(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t itemsize,
             std::size_t count) {
  checked_extent(src.size(), dst.size(), itemsize, count);
  run<true>(src.data(), dst.data(), itemsize, count, count);
}

void unshuffle(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
               std::size_t itemsize, std::size_t count) {
  checked_extent(src.size(), dst.size(), itemsize, count);
  run<false>(src.data(), dst.data(), itemsize, count, count);
}

void unshuffle_part(std::span<const std::uint8_t> src, std::size_t plane, std::size_t first,
                    std::span<std::uint8_t> dst, std::size_t itemsize, std::size_t count) {
  checked_extent(src.size(), src.size(), itemsize, plane);
  if (first > plane || count > plane - first) {
    error::panic("byte shuffle: items " + std::to_string(first) + " + " + std::to_string(count) +
                 " past the " + std::to_string(plane) + " shuffled");
  }
  checked_extent(dst.size(), dst.size(), itemsize, count);
  run<false>(src.data() + first, dst.data(), itemsize, count, plane);
}


namespace {
constexpr std::string_view DIVIDE_BY_ZERO_MSG = "attempt to divide by zero";

std::size_t whole_items(std::size_t len, std::size_t itemsize) {
  if (itemsize == 0) error::panic(std::string(DIVIDE_BY_ZERO_MSG));
  return len / itemsize;
}
}  // namespace

void ByteShuffleFilter::encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                               const dtype::Dtype& dtype, TmpBufferPool&) {
  std::size_t c = dtype.itemsize();
  shuffle(src, dst, c, whole_items(src.size(), c));
}

void ByteShuffleFilter::decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                               const dtype::Dtype& dtype, TmpBufferPool&) {
  std::size_t c = dtype.itemsize();
  unshuffle(src, dst, c, whole_items(src.size(), c));
}

}  // namespace qel::codec::filter::byte_shuffle

