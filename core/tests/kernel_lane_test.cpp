// The lane driver: lanes and the tail give bit-identical results for every
// element, NaN payloads included, whatever the count.
#include "ops/kernel/lane.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ops/kernel/arith.hpp"
#include "ops/kernel/bits.hpp"
#include "ops/kernel/convert.hpp"
#include "ops/kernel/math.hpp"

namespace {

namespace k = qel::ops::kernel;
using qel::util::complex::Complex;
using qel::util::half::F16;

// Every asserted type fills 128 bytes per lane: 128 × 1, 64 × 2, 32 × 4, 16 × 8 and 8 × 16 bytes.
static_assert(k::lane::lane_width<bool> == 128);
static_assert(k::lane::lane_width<F16> == 64);
static_assert(k::lane::lane_width<std::int32_t> == 32);
static_assert(k::lane::lane_width<Complex<float>> == 16);
static_assert(k::lane::lane_width<Complex<double>> == 8);

// Counts fall just below, on and just above multiples of 32, 64 and 128, matching the asserted
// widths. 0 checks an empty run, and 300 covers several lanes plus a tail.
constexpr std::size_t COUNTS[] = {0, 1, 7, 8, 16, 31, 32, 33, 64, 65, 127, 128, 129, 300};
// The inputs are generated once at this length and each count uses a prefix, so it must be at
// least the largest entry of COUNTS.
constexpr std::size_t MAX_COUNT = 300;

// Random patterns; a quarter of the float components get an all-ones
// exponent so NaNs with payloads and infinities are common.
// A plain array (std::vector<bool> has no element storage to point at).
template <typename T>
struct Buf {
  // new T[n]() value-initialises, so storage starts zeroed before anything writes it.
  explicit Buf(std::size_t n) : data(new T[n]()), size(n) {}
  std::unique_ptr<T[]> data;
  std::size_t size;
  T* begin() { return data.get(); }
  T* end() { return data.get() + size; }
  T& operator[](std::size_t i) { return data[i]; }
  const T& operator[](std::size_t i) const { return data[i]; }
};

template <typename T>
Buf<T> random_elems(std::mt19937_64& rng, std::size_t n) {
  Buf<T> v(n);
  for (T& x : v) {
    unsigned char bytes[sizeof(T)];
    // Each byte comes from the low byte of one draw, so any bit pattern of T can occur.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    if constexpr (std::is_same_v<T, bool>) {
      // A bool object may only hold 0 or 1, so its byte is masked before the copy.
      bytes[0] &= 1;
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, Complex<float>>) {
      // In little-endian layout, a 4-byte float's exponent is the low 7 bits of byte 3 and the top
      // bit of byte 2. Setting them one time in four, with the fraction left random, gives a NaN
      // carrying that payload, or an infinity when the fraction is zero.
      for (std::size_t c = 0; c < sizeof(T); c += 4)
        if (rng() % 4 == 0) bytes[c + 3] |= 0x7F, bytes[c + 2] |= 0x80;
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Complex<double>>) {
      // The same for each 8-byte component: byte 7's low 7 bits and byte 6's top 4 bits form the
      // 11-bit exponent.
      for (std::size_t c = 0; c < sizeof(T); c += 8)
        if (rng() % 4 == 0) bytes[c + 7] |= 0x7F, bytes[c + 6] |= 0xF0;
    } else if constexpr (std::is_same_v<T, F16>) {
      // 0x7C in the high byte covers the five f16 exponent bits.
      if (rng() % 4 == 0) bytes[1] |= 0x7C;
    }
    // memcpy puts the pattern into the object without reading the bytes through a pointer of
    // another type.
    std::memcpy(&x, bytes, sizeof(T));
  }
  return v;
}

// Every count: the driver's output equals, byte for byte, each element run
// alone (a count of 1 is all tail).
template <typename Out, typename In, typename F>
void check_unary(const F& f, std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  // The generator has a fixed seed, so a failure repeats, and each count processes a prefix of
  // this one buffer.
  const Buf<In> in = random_elems<In>(rng, MAX_COUNT);
  for (std::size_t count : COUNTS) {
    Buf<Out> out(count), ref(count);
    k::lane::map1(f, std::span<const In>(in.data.get(), count), std::span<Out>(out.begin(), count));
    // The reference runs the driver once per element on a one-element span, which is all tail, so
    // this pits lanes against tail.
    for (std::size_t i = 0; i < count; ++i)
      k::lane::map1(f, std::span<const In>(&in[i], 1), std::span<Out>(&ref[i], 1));
    // memcmp compares bytes, so NaN payloads and the sign of zero must match, which == would not
    // check. A count of 0 compares nothing and only checks that an empty span is handled.
    ASSERT_EQ(std::memcmp(out.begin(), ref.begin(), count * sizeof(Out)), 0) << "count " << count;
  }
}

template <typename Out, typename A, typename B, typename F>
void check_binary(const F& f, std::uint64_t seed = 2) {
  std::mt19937_64 rng(seed);
  const Buf<A> a = random_elems<A>(rng, MAX_COUNT);
  Buf<B> b = random_elems<B>(rng, MAX_COUNT);
  if constexpr (k::convert::Int<B>) {
    // Second operands of 0 or -1 become 3, keeping Div and FloorDiv away from division by zero and
    // from the signed minimum divided by -1.
    for (B& x : b) x = x == 0 || x == B(-1) ? B(3) : x;
  }
  for (std::size_t count : COUNTS) {
    Buf<Out> out(count), ref(count);
    k::lane::map2(f, std::span<const A>(a.data.get(), count), std::span<const B>(b.data.get(), count),
                  std::span<Out>(out.begin(), count));
    for (std::size_t i = 0; i < count; ++i)
      k::lane::map2(f, std::span<const A>(&a[i], 1), std::span<const B>(&b[i], 1), std::span<Out>(&ref[i], 1));
    ASSERT_EQ(std::memcmp(out.begin(), ref.begin(), count * sizeof(Out)), 0) << "count " << count;
  }
}

TEST(Lane, ConversionsAgreeWithTail) {
  using k::convert::Convert;
  // Each line names the output type, the input type and the converter for that output, so F16 is
  // reached from and left to float, integer, bool and complex types.
  check_unary<F16, float>(Convert<F16>{});
  check_unary<F16, double>(Convert<F16>{});
  check_unary<F16, std::int64_t>(Convert<F16>{});
  check_unary<float, F16>(Convert<float>{});
  check_unary<double, F16>(Convert<double>{});
  check_unary<std::int32_t, F16>(Convert<std::int32_t>{});
  check_unary<std::uint32_t, F16>(Convert<std::uint32_t>{});
  check_unary<std::int64_t, F16>(Convert<std::int64_t>{});
  check_unary<std::uint64_t, F16>(Convert<std::uint64_t>{});
  check_unary<Complex<float>, F16>(Convert<Complex<float>>{});
  check_unary<std::int32_t, double>(Convert<std::int32_t>{});
  check_unary<std::uint32_t, float>(Convert<std::uint32_t>{});
  check_unary<std::int8_t, double>(Convert<std::int8_t>{});
  check_unary<std::uint64_t, float>(Convert<std::uint64_t>{});
  check_unary<float, std::uint64_t>(Convert<float>{});
  check_unary<float, std::uint8_t>(Convert<float>{});
  check_unary<std::int8_t, std::uint64_t>(Convert<std::int8_t>{});
  check_unary<bool, double>(Convert<bool>{});
  check_unary<bool, Complex<float>>(Convert<bool>{});
  check_unary<Complex<float>, Complex<double>>(Convert<Complex<float>>{});
  check_unary<Complex<double>, bool>(Convert<Complex<double>>{});
}

TEST(Lane, ArithmeticAgreesWithTail) {
  check_binary<float, float, float>(k::arith::Add{});
  check_binary<double, double, double>(k::arith::Mul{});
  check_binary<float, float, float>(k::arith::Div{});
  check_binary<F16, F16, F16>(k::arith::Add{});
  check_binary<F16, F16, F16>(k::arith::Div{});
  check_binary<std::int16_t, std::int16_t, std::int16_t>(k::arith::Mul{});
  check_binary<std::uint8_t, std::uint8_t, std::uint8_t>(k::arith::Sub{});
  check_binary<std::int32_t, std::int32_t, std::int32_t>(k::arith::FloorDiv{});
  check_binary<std::uint64_t, std::uint64_t, std::uint64_t>(k::arith::FloorDiv{});
  check_binary<std::int16_t, std::int16_t, std::int16_t>(k::arith::Div{});
  // Pow is checked with unsigned and signed integer exponents as well as a floating exponent.
  check_binary<std::int64_t, std::int64_t, std::uint32_t>(k::arith::Pow{});
  check_binary<std::int8_t, std::int8_t, std::uint8_t>(k::arith::Pow{});
  check_binary<float, float, std::int32_t>(k::arith::Pow{});
  check_binary<double, double, double>(k::arith::Pow{});
  check_binary<Complex<float>, Complex<float>, Complex<float>>(k::arith::Mul{});
  check_binary<Complex<double>, Complex<double>, Complex<double>>(k::arith::Div{});
  check_binary<Complex<float>, Complex<float>, Complex<float>>(k::arith::Sub{});
}

TEST(Lane, BitsAgreeWithTail) {
  check_unary<std::uint32_t, std::int8_t>(k::bits::CountOnes{});
  check_unary<std::uint32_t, std::uint64_t>(k::bits::LeadingZeros{});
  check_unary<std::uint32_t, std::int16_t>(k::bits::TrailingZeros{});
  check_unary<std::uint32_t, std::uint32_t>(k::bits::CountZeros{});
  check_unary<std::int32_t, std::int32_t>(k::bits::ReverseBits{});
  check_unary<std::uint16_t, std::uint16_t>(k::bits::SwapBytes{});
  check_unary<bool, std::uint8_t>(k::bits::BoolNot{});
  check_binary<std::int8_t, std::int8_t, std::int8_t>(k::bits::ShiftRight{});
  check_binary<std::uint32_t, std::uint32_t, std::uint32_t>(k::bits::ShiftLeft{});
  check_binary<std::int64_t, std::int64_t, std::uint32_t>(k::bits::RotateLeft{});
  check_binary<std::uint16_t, std::uint16_t, std::uint32_t>(k::bits::RotateRight{});
  check_binary<bool, std::uint8_t, std::uint8_t>(k::bits::BoolXor{});
}

TEST(Lane, MathAgreesWithTail) {
  check_unary<float, float>(k::math::Sign{});
  check_unary<double, double>(k::math::Abs{});
  check_unary<float, float>(k::math::Neg{});
  check_unary<float, float>(k::math::Sqrt{});
  check_unary<float, float>(k::math::Round{});
  check_unary<float, float>(k::math::Sin{});
  check_unary<F16, F16>(k::math::Sqrt{});
  check_unary<F16, F16>(k::math::Round{});
  check_unary<F16, F16>(k::math::Exp{});
  check_unary<F16, F16>(k::math::Sign{});
  check_unary<F16, F16>(k::math::Square{});
  check_unary<float, Complex<float>>(k::math::Abs{});
  check_unary<Complex<double>, Complex<double>>(k::math::Square{});
  check_unary<std::int8_t, std::int8_t>(k::math::Abs{});
  check_unary<std::uint16_t, std::uint16_t>(k::math::Square{});
  check_unary<float, float>(k::math::LogBase<float>{0.4342945f});
  check_unary<F16, F16>(k::math::LogBase<F16>{F16{0x3B8A}});
  check_unary<float, float>(k::math::Clamp<float>{-1.0f, 1.0f});
  check_unary<F16, F16>(k::math::Clamp<F16>{F16{0xBC00}, F16{0x3C00}});
  check_unary<std::int64_t, std::int64_t>(k::math::ClampLo<std::int64_t>{0});
  check_binary<float, float, float>(k::math::Maximum{});
  check_binary<double, double, double>(k::math::Minimum{});
  check_binary<std::uint8_t, std::uint8_t, std::uint8_t>(k::math::Maximum{});
  check_binary<bool, bool, bool>(k::math::Minimum{});
}

// The seven conversions out of f16 that have lanes of their own give, for
// every one of the 65536 patterns and wherever it falls in a lane, what the
// element routine gives.
template <typename Out>
void check_every_f16_pattern() {
  Buf<F16> in(0x10000);
  Buf<Out> out(0x10000);
  // A shift of 5 moves every pattern to another index. Each one is then also checked at a
  // different offset within its 64-element lane and beside different neighbours.
  for (std::size_t shift : {std::size_t{0}, std::size_t{5}}) {
    // The & 0xFFFF wraps the index, so each shift still covers all 65536 patterns exactly once.
    for (std::size_t i = 0; i < in.size; ++i) in[i] = F16{static_cast<std::uint16_t>((i + shift) & 0xFFFF)};
    k::lane::map1(k::convert::Convert<Out>{}, std::span<const F16>(in.begin(), in.size),
                  std::span<Out>(out.begin(), out.size));
    for (std::size_t i = 0; i < in.size; ++i) {
      // The reference is the direct element call convert<Out>, not the driver, and bytes are
      // compared so NaN payloads count.
      const Out one = k::convert::convert<Out>(in[i]);
      ASSERT_EQ(std::memcmp(&out[i], &one, sizeof(Out)), 0) << std::hex << in[i].bits;
    }
  }
}

TEST(Lane, F16ConversionLanesCoverEveryPattern) {
  check_every_f16_pattern<std::int32_t>();
  check_every_f16_pattern<std::uint32_t>();
  check_every_f16_pattern<float>();
  check_every_f16_pattern<std::int64_t>();
  check_every_f16_pattern<std::uint64_t>();
  check_every_f16_pattern<double>();
  check_every_f16_pattern<Complex<float>>();
}

}  // namespace
