// Element routines of the bit operations. Everything works on the W-bit
// pattern in the unsigned type of the element's width; only the right shift
// of a signed type looks at the sign. Shift and rotate amounts are taken
// modulo W. Bool elements are handled as bytes, true when non-zero, and every
// bool result is 0 or 1, so a stored byte other than 0 and 1 never becomes an
// invalid C++ bool. The population counts are shifts, masks and adds, which
// vectorise on every x86-64 (the popcnt instruction is not baseline, and
// std::popcount without it is 2x to 8x slower).
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "ops/kernel/convert.hpp"

namespace qel::ops::kernel::bits {

using convert::Int;

template <Int T>
using U = std::make_unsigned_t<T>;

template <Int T>
inline constexpr unsigned WIDTH = sizeof(T) * 8;

template <Int T>
constexpr U<T> pattern(T x) { return static_cast<U<T>>(x); }

// The amount modulo W, read from the amount's two's-complement pattern.
template <Int T, Int S>
constexpr unsigned amount(S s) { return static_cast<unsigned>(static_cast<std::make_unsigned_t<S>>(s) & (WIDTH<T> - 1)); }

// Exchanges the neighbouring groups of `shift` bits selected by `mask`.
template <std::unsigned_integral V>
constexpr V swap_groups(V v, unsigned shift, V mask) {
  return static_cast<V>(((v >> shift) & mask) | ((v & mask) << shift));
}

// Byte order reversed by masks and shifts (plain SSE2 has no byte shuffle, so
// this is what vectorises).
template <std::unsigned_integral V>
constexpr V byte_reverse(V v) {
  if constexpr (sizeof(V) >= 2) v = swap_groups(v, 8, static_cast<V>(0x00FF00FF00FF00FFu));
  if constexpr (sizeof(V) >= 4) v = swap_groups(v, 16, static_cast<V>(0x0000FFFF0000FFFFu));
  if constexpr (sizeof(V) >= 8) v = swap_groups(v, 32, static_cast<V>(0x00000000FFFFFFFFu));
  return v;
}

// Adjacent bits, then bit pairs, then nibbles exchange; then the bytes.
template <Int T>
constexpr T reverse_bits(T x) {
  using V = U<T>;
  V v = pattern(x);
  v = swap_groups(v, 1, static_cast<V>(0x5555555555555555u));
  v = swap_groups(v, 2, static_cast<V>(0x3333333333333333u));
  v = swap_groups(v, 4, static_cast<V>(0x0F0F0F0F0F0F0F0Fu));
  return static_cast<T>(byte_reverse(v));
}

// The number of one bits of the pattern: bit pairs, nibbles and bytes are
// summed in place, then the byte sums are folded together.
template <std::unsigned_integral V>
constexpr std::uint32_t popcount(V v) {
  v = static_cast<V>(v - ((v >> 1) & static_cast<V>(0x5555555555555555u)));
  v = static_cast<V>((v & static_cast<V>(0x3333333333333333u)) +
                     ((v >> 2) & static_cast<V>(0x3333333333333333u)));
  v = static_cast<V>((v + (v >> 4)) & static_cast<V>(0x0F0F0F0F0F0F0F0Fu));
  if constexpr (sizeof(V) >= 2) v = static_cast<V>(v + (v >> 8));
  if constexpr (sizeof(V) >= 4) v = static_cast<V>(v + (v >> 16));
  if constexpr (sizeof(V) >= 8) v = static_cast<V>(v + (v >> 32));
  return static_cast<std::uint32_t>(v & 0x7Fu);
}

// Every bit below the highest one bit set as well.
template <std::unsigned_integral V>
constexpr V smear_right(V v) {
  v = static_cast<V>(v | (v >> 1));
  v = static_cast<V>(v | (v >> 2));
  v = static_cast<V>(v | (v >> 4));
  if constexpr (sizeof(V) >= 2) v = static_cast<V>(v | (v >> 8));
  if constexpr (sizeof(V) >= 4) v = static_cast<V>(v | (v >> 16));
  if constexpr (sizeof(V) >= 8) v = static_cast<V>(v | (v >> 32));
  return v;
}

struct Not {
  template <Int T>
  T apply(T x) const { return static_cast<T>(~pattern(x)); }
};

struct And {
  template <Int T>
  T apply(T a, T b) const { return static_cast<T>(pattern(a) & pattern(b)); }
};

struct Or {
  template <Int T>
  T apply(T a, T b) const { return static_cast<T>(pattern(a) | pattern(b)); }
};

struct Xor {
  template <Int T>
  T apply(T a, T b) const { return static_cast<T>(pattern(a) ^ pattern(b)); }
};

// Bool elements arrive as their bytes, true when non-zero; the result is a
// C++ bool, so always 0 or 1.
struct BoolNot {
  bool apply(std::uint8_t x) const { return x == 0; }
};

struct BoolAnd {
  bool apply(std::uint8_t a, std::uint8_t b) const { return (a != 0) & (b != 0); }
};

struct BoolOr {
  bool apply(std::uint8_t a, std::uint8_t b) const { return (a | b) != 0; }
};

struct BoolXor {
  bool apply(std::uint8_t a, std::uint8_t b) const { return (a != 0) != (b != 0); }
};

struct ShiftLeft {
  template <Int T>
  T apply(T a, T b) const { return static_cast<T>(pattern(a) << amount<T>(b)); }
};

// Arithmetic for signed types (the language's >> on a signed value), logical
// for unsigned ones.
struct ShiftRight {
  template <Int T>
  T apply(T a, T b) const { return static_cast<T>(a >> amount<T>(b)); }
};

struct RotateLeft {
  template <Int T>
  T apply(T a, std::uint32_t b) const { return static_cast<T>(std::rotl(pattern(a), static_cast<int>(amount<T>(b)))); }
};

struct RotateRight {
  template <Int T>
  T apply(T a, std::uint32_t b) const { return static_cast<T>(std::rotr(pattern(a), static_cast<int>(amount<T>(b)))); }
};

struct CountOnes {
  template <Int T>
  std::uint32_t apply(T x) const { return popcount(pattern(x)); }
};

struct CountZeros {
  template <Int T>
  std::uint32_t apply(T x) const { return WIDTH<T> - popcount(pattern(x)); }
};

// The zeros above the highest one bit: W minus the bits at and below it.
// For 8 and 16 bits the shift-and-add form vectorises and is faster; for 32
// and 64 bits the scalar bit-scan of std::countl_zero is (1.2x and 3x).
struct LeadingZeros {
  template <Int T>
  std::uint32_t apply(T x) const {
    if constexpr (sizeof(T) <= 2) return WIDTH<T> - popcount(smear_right(pattern(x)));
    else return static_cast<std::uint32_t>(std::countl_zero(pattern(x)));
  }
};

// The zeros below the lowest one bit are exactly the ones of ~x & (x - 1)
// (every bit for 0); chosen by width as above.
struct TrailingZeros {
  template <Int T>
  std::uint32_t apply(T x) const {
    const U<T> v = pattern(x);
    if constexpr (sizeof(T) <= 2) return popcount(static_cast<U<T>>(~v & static_cast<U<T>>(v - 1u)));
    else return static_cast<std::uint32_t>(std::countr_zero(v));
  }
};

struct ReverseBits {
  template <Int T>
  T apply(T x) const { return reverse_bits(x); }
};

struct SwapBytes {
  template <Int T>
  T apply(T x) const {
    return static_cast<T>(byte_reverse(pattern(x)));
  }
};

}  // namespace qel::ops::kernel::bits
