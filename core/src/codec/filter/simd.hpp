// Register-level building blocks shared by the byte and bit shuffles.
//
// Both shuffles are transposes of small bit or byte matrices. On SSE2 a
// transpose of 16 items of 2^k bytes is a rotation of the byte address bits,
// and one round of unpacklo/unpackhi over the two halves of a register set
// rotates the address left by one bit; rounds are cheap (two instructions per
// register pair) and need no shuffle tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QEL_SHUFFLE_SSE2 1
#endif

namespace qel::codec::filter::simd {

inline std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;  // little-endian host
}

inline void store_u64(std::uint8_t* p, std::uint64_t x) { std::memcpy(p, &x, 8); }

// Transposes an 8x8 bit matrix whose rows are the bytes of x: bit q of byte r
// becomes bit r of byte q.
inline std::uint64_t transpose_bits(std::uint64_t x) {
  std::uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

#if QEL_SHUFFLE_SSE2

// One interleave round over R registers seen as one 16R-byte stream: byte
// 2t of the result is byte t of the first half, byte 2t+1 byte t of the
// second half (the address rotates left by one bit).
template <int R>
inline void interleave_round(__m128i (&r)[R]) {
  static_assert(R >= 2 && (R & (R - 1)) == 0);
  __m128i out[R];
#pragma GCC unroll 16
  for (int j = 0; j < R / 2; ++j) {
    out[2 * j] = _mm_unpacklo_epi8(r[j], r[j + R / 2]);
    out[2 * j + 1] = _mm_unpackhi_epi8(r[j], r[j + R / 2]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < R; ++j) r[j] = out[j];
}

template <int R>
inline void interleave_rounds(__m128i (&r)[R], int rounds) {
#pragma GCC unroll 4
  for (int i = 0; i < rounds; ++i) interleave_round<R>(r);
}

// transpose_bits on both 64-bit lanes.
inline __m128i transpose_bits_x2(__m128i x) {
  __m128i t;
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AAll));
  x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 7));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCll));
  x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 14));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0ll));
  x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 28));
  return x;
}

inline __m128i load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(std::uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

#endif

}  // namespace qel::codec::filter::simd
