// Comparison, maximum/minimum and isclose element rules, run through the lane
// driver so that both the vectorised lanes and the tail are exercised.
#include "ops/kernel/cmp.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "ops/kernel/lane.hpp"

namespace {

namespace cmp = qel::ops::kernel::cmp;
namespace lane = qel::ops::kernel::lane;
namespace half = qel::util::half;
using half::F16;
using qel::util::complex::Complex;

// NaN and Inf are doubles; the tests convert them with T(...), float(...) or f16_of(...) where a
// case needs another element type.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The results of one map2 call (a plain array: std::vector<bool> has no span).
template <typename Out>
struct Results {
  // Owns n value-initialised outputs. operator[] returns a copy, so a Results<bool> can be indexed
  // like a vector of results.
  std::unique_ptr<Out[]> data;
  std::size_t n;

  Out operator[](std::size_t i) const { return data[i]; }
  const Out* begin() const { return data.get(); }
  const Out* end() const { return data.get() + n; }
};

template <typename Out, typename F, typename T>
Results<Out> run(const F& f, const std::vector<T>& a, const std::vector<T>& b) {
  // The output is sized from a alone, so b must hold at least a.size() elements. map2 gets
  // read-only spans of both inputs and a writable span over the owned array.
  Results<Out> out{std::make_unique<Out[]>(a.size()), a.size()};
  lane::map2(f, std::span<const T>(a), std::span<const T>(b), std::span<Out>(out.data.get(), out.n));
  return out;
}

// Builds an F16 from its raw bit pattern with no rounding, so the tables can name exact encodings.
F16 h(std::uint16_t bits) { return F16{bits}; }

// Patterns at the edges of the f16 order: NaNs of both signs and kinds,
// infinities, extremes of the finite and subnormal ranges, zeros, ones.
const std::vector<std::uint16_t> F16_PARTNERS = {
    0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x83FF, 0x0400, 0x8400, 0x3BFF, 0x3C00, 0xBC00,
    0x3C01, 0xBC01, 0xB800, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7C01, 0xFC01, 0x7E00, 0xFE00,
    0x7FFF, 0xFFFF, 0x5555, 0xD555};

// Every f16 pattern against each partner, in both orders: `check(a, b)` with
// one side all 65536 patterns and the other the partner repeated. The first
// fatal failure ends the walk.
template <typename Check>
void against_partners(Check check) {
  // Index i holds pattern i, so a failing element's index is its own bit pattern.
  std::vector<F16> all(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = h(static_cast<std::uint16_t>(i));
  // 26 partners, each checked twice, give 52 calls of 65536 elements each. The second call swaps
  // sides so every rule also sees the partner as the first operand.
  for (std::uint16_t p : F16_PARTNERS) {
    const std::vector<F16> partner(65536, h(p));
    check(all, partner);
    // ASSERT_* inside check only returns from check, so the walk looks for a fatal failure after
    // each call and stops there.
    if (testing::Test::HasFatalFailure()) return;
    check(partner, all);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Every pattern against each partner; the reference is IEEE on the exact f32
// widenings.
TEST(KernelCmp, F16ComparisonsMatchIeeeOnEveryPattern) {
  // All six relations run over the same pair of vectors before any checking, so each kernel's
  // lanes and tail see identical inputs.
  against_partners([](const std::vector<F16>& a, const std::vector<F16>& b) {
    const auto eq = run<bool>(cmp::Equal{}, a, b);
    const auto ne = run<bool>(cmp::NotEqual{}, a, b);
    const auto lt = run<bool>(cmp::Less{}, a, b);
    const auto le = run<bool>(cmp::LessEqual{}, a, b);
    const auto gt = run<bool>(cmp::Greater{}, a, b);
    const auto ge = run<bool>(cmp::GreaterEqual{}, a, b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Widening f16 to f32 is exact, so native float comparison is the oracle. NaN on either side
      // makes every relation but != false, and the two zeros compare equal.
      const float x = half::widen(a[i]);
      const float y = half::widen(b[i]);
      // Both raw patterns are printed in hex, which identifies the failing pair among all 52
      // walks.
      SCOPED_TRACE(testing::Message() << std::hex << a[i].bits << " vs " << b[i].bits);
      ASSERT_EQ(eq[i], x == y);
      ASSERT_EQ(ne[i], x != y);
      ASSERT_EQ(lt[i], x < y);
      ASSERT_EQ(le[i], x <= y);
      ASSERT_EQ(gt[i], x > y);
      ASSERT_EQ(ge[i], x >= y);
    }
  });
}

// f16 maximum/minimum keep the winning pattern; a tie (zeros of either sign)
// keeps the first operand; any NaN is 0x7E00.
TEST(KernelCmp, F16ExtremesOnEveryPattern) {
  against_partners([](const std::vector<F16>& a, const std::vector<F16>& b) {
    const auto mx = run<F16>(cmp::Maximum{}, a, b);
    const auto mn = run<F16>(cmp::Minimum{}, a, b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const float x = half::widen(a[i]);
      const float y = half::widen(b[i]);
      // x != x holds only for NaN, so this flags a NaN in either operand without another call.
      const bool nan = x != x || y != y;
      SCOPED_TRACE(testing::Message() << std::hex << a[i].bits << " vs " << b[i].bits);
      // b is expected only when it is strictly greater (strictly less for the minimum). Equal
      // values, including +0 against -0, keep a's pattern, and bits are compared so the sign of
      // zero counts.
      ASSERT_EQ(mx[i].bits, nan ? 0x7E00 : (y > x ? b[i] : a[i]).bits);
      ASSERT_EQ(mn[i].bits, nan ? 0x7E00 : (y < x ? b[i] : a[i]).bits);
    }
  });
}

TEST(KernelCmp, F16ExtremesOfZerosKeepTheFirstOperand) {
  // Zero ties in both orders: the result is the first operand's pattern, so the first zero's sign
  // decides it.
  EXPECT_EQ(cmp::Maximum{}.apply(h(0x8000), h(0x0000)).bits, 0x8000);
  EXPECT_EQ(cmp::Maximum{}.apply(h(0x0000), h(0x8000)).bits, 0x0000);
  EXPECT_EQ(cmp::Minimum{}.apply(h(0x8000), h(0x0000)).bits, 0x8000);
  EXPECT_EQ(cmp::Minimum{}.apply(h(0x0000), h(0x8000)).bits, 0x0000);
  // With no tie, the operand that compares greater wins whichever side it is on.
  EXPECT_EQ(cmp::Maximum{}.apply(h(0xC000), h(0xBC00)).bits, 0xBC00);
  // 0x7C01 has an all-ones exponent and a non-zero fraction, so it is a NaN. The minimum returns
  // 0x7E00, not the NaN operand's own pattern.
  EXPECT_EQ(cmp::Minimum{}.apply(h(0x7C01), h(0x3C00)).bits, 0x7E00);
}

template <typename T, typename U>
void float_extremes_case() {
  // canonical is the bit pattern every NaN result must match: the 32-bit one for float, the 64-bit
  // one for double.
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const U canonical = std::is_same_v<T, float> ? U(0x7FC00000u) : U(0x7FF8000000000000ull);
  // neg_nan sets the sign bit and snan is the signalling kind, so the NaN loop shows that neither
  // survives into the result.
  const T neg_nan = -nan;
  const T snan = std::numeric_limits<T>::signaling_NaN();
  const T den = std::numeric_limits<T>::denorm_min();
  struct Case {
    T a, b, max, min;
  };
  // Unlike f16, every row must hold in both operand orders, so +0 counts as greater than -0
  // whichever is first. The denormal rows order the smallest subnormal against the zero of its own
  // sign.
  const Case cases[] = {
      {T(1), T(2), T(2), T(1)},
      {T(+0.0), T(-0.0), T(+0.0), T(-0.0)},
      {T(-0.0), T(+0.0), T(+0.0), T(-0.0)},
      {T(-0.0), T(-0.0), T(-0.0), T(-0.0)},
      {T(Inf), T(5), T(Inf), T(5)},
      {T(-Inf), T(5), T(5), T(-Inf)},
      {den, T(+0.0), den, T(+0.0)},
      {-den, T(-0.0), T(-0.0), -den},
  };
  // Lengths that put pairs in lanes and in the tail.
  for (std::size_t n : {1u, 16u, 33u, 129u}) {
    for (const Case& c : cases) {
      for (int swap = 0; swap < 2; ++swap) {
        // With swap set, c.b is the first operand, and the same expected max and min must come
        // out.
        const std::vector<T> a(n, swap ? c.b : c.a), b(n, swap ? c.a : c.b);
        const auto mx = run<T>(cmp::Maximum{}, a, b);
        const auto mn = run<T>(cmp::Minimum{}, a, b);
        for (std::size_t i = 0; i < n; ++i) {
          // Bits are compared because == would accept -0 for +0.
          ASSERT_EQ(std::bit_cast<U>(mx[i]), std::bit_cast<U>(c.max)) << c.a << " " << c.b;
          ASSERT_EQ(std::bit_cast<U>(mn[i]), std::bit_cast<U>(c.min)) << c.a << " " << c.b;
        }
      }
    }
    // Each NaN kind is paired with a number, a NaN and -Inf. Maximum takes it as the first operand
    // and minimum, with the vectors reversed, as the second, so NaN is tested on both sides of
    // both rules.
    for (T x : {nan, neg_nan, snan}) {
      for (T y : {T(1), nan, T(-Inf)}) {
        const std::vector<T> a(n, x), b(n, y);
        for (const auto& out : {run<T>(cmp::Maximum{}, a, b), run<T>(cmp::Minimum{}, b, a)}) {
          // Every element must be the canonical pattern, whatever the input NaN's sign, payload or
          // kind.
          for (T r : out) ASSERT_EQ(std::bit_cast<U>(r), canonical);
        }
      }
    }
  }
}

// U is the unsigned type of T's width, used to read result bits.
TEST(KernelCmp, FloatExtremesCanonicalNanAndSignedZeros) {
  float_extremes_case<float, std::uint32_t>();
  float_extremes_case<double, std::uint64_t>();
}

// Each pair is ordered by the type's own signedness. 0x80 exceeds 0x7F as uint8 but is -128 as
// int8, and all-ones uint64 is the largest value rather than -1.
TEST(KernelCmp, IntegerExtremesBySignedness) {
  EXPECT_EQ(cmp::Maximum{}.apply(std::int8_t(-128), std::int8_t(127)), 127);
  EXPECT_EQ(cmp::Minimum{}.apply(std::int8_t(-128), std::int8_t(127)), -128);
  EXPECT_EQ(cmp::Maximum{}.apply(std::uint8_t(0x80), std::uint8_t(0x7F)), 0x80);
  EXPECT_EQ(cmp::Minimum{}.apply(std::uint8_t(0x80), std::uint8_t(0x7F)), 0x7F);
  EXPECT_EQ(cmp::Minimum{}.apply(std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(cmp::Maximum{}.apply(~std::uint64_t{0}, std::uint64_t{0}), ~std::uint64_t{0});
  EXPECT_TRUE(cmp::Less{}.apply(std::int32_t(-1), std::int32_t(1)));
  EXPECT_FALSE(cmp::Less{}.apply(std::uint32_t(4294967295u), std::uint32_t(1)));
  EXPECT_TRUE(cmp::Greater{}.apply(~std::uint64_t{0}, std::uint64_t{0}));
}

// Any non-zero byte is true, in the comparisons and in maximum/minimum, and
// every result is 0 or 1.
TEST(KernelCmp, BoolBytesAreTrueWhenNonZero) {
  // Six byte values, four of them non-zero, give 36 ordered pairs.
  const std::uint8_t bytes[] = {0, 1, 2, 3, 0x80, 0xFF};
  std::vector<std::uint8_t> a, b;
  for (std::uint8_t x : bytes) {
    for (std::uint8_t y : bytes) {
      a.push_back(x);
      b.push_back(y);
    }
  }
  // Repeat to 4 lanes and a tail.
  while (a.size() < 520) {
    // The index is taken before push_back, so element i copies element i % 36, and both vectors
    // repeat the same 36 pairs in step.
    a.push_back(a[a.size() % 36]);
    b.push_back(b[b.size() % 36]);
  }
  using cmp::Rel;
  // The bool kernels are chosen by relation and, for ExtremeBool, by the flag: true for maximum,
  // false for minimum.
  const auto eq = run<bool>(cmp::CompareBool<Rel::Eq>{}, a, b);
  const auto ne = run<bool>(cmp::CompareBool<Rel::Ne>{}, a, b);
  const auto lt = run<bool>(cmp::CompareBool<Rel::Lt>{}, a, b);
  const auto le = run<bool>(cmp::CompareBool<Rel::Le>{}, a, b);
  const auto gt = run<bool>(cmp::CompareBool<Rel::Gt>{}, a, b);
  const auto ge = run<bool>(cmp::CompareBool<Rel::Ge>{}, a, b);
  const auto mx = run<bool>(cmp::ExtremeBool<true>{}, a, b);
  const auto mn = run<bool>(cmp::ExtremeBool<false>{}, a, b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The reference reduces each byte to a bool and orders false before true. Less is !x && y,
    // maximum is OR and minimum is AND.
    const bool x = a[i] != 0;
    const bool y = b[i] != 0;
    ASSERT_EQ(eq[i], x == y);
    ASSERT_EQ(ne[i], x != y);
    ASSERT_EQ(lt[i], !x && y);
    ASSERT_EQ(le[i], !x || y);
    ASSERT_EQ(gt[i], x && !y);
    ASSERT_EQ(ge[i], x || !y);
    ASSERT_EQ(mx[i], x || y);
    ASSERT_EQ(mn[i], x && y);
    // Reading a result bool as a byte shows whether the kernel stored exactly 0 or 1; an input
    // byte such as 0x80 copied through would fail.
    for (bool r : {eq[i], ne[i], lt[i], mx[i]}) ASSERT_LE(std::bit_cast<std::uint8_t>(r), 1);
  }
}

TEST(KernelCmp, ComplexEqualityComparesBothParts) {
  using C = Complex<double>;
  struct Case {
    C a, b;
    bool eq;
  };
  // Each part compares as a float does, so signed zeros match, and any NaN part makes the values
  // unequal.
  const Case cases[] = {
      {{1, 2}, {1, 2}, true},   {{1, 2}, {1, 3}, false},     {{1, 2}, {0, 2}, false},
      {{0.0, -0.0}, {-0.0, 0.0}, true}, {{NaN, 0}, {NaN, 0}, false}, {{0, NaN}, {0, 1}, false},
      {{Inf, 1}, {Inf, 1}, true}, {{Inf, 1}, {-Inf, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmp::Equal{}.apply(c.a, c.b), c.eq);
    EXPECT_EQ(cmp::NotEqual{}.apply(c.a, c.b), !c.eq);
    // Every value in the table is exact in float, so the narrowed pairs must give the same
    // answers.
    const Complex<float> fa{float(c.a.re), float(c.a.im)}, fb{float(c.b.re), float(c.b.im)};
    EXPECT_EQ(cmp::Equal{}.apply(fa, fb), c.eq);
    EXPECT_EQ(cmp::NotEqual{}.apply(fa, fb), !c.eq);
  }
}

// ---- isclose ------------------------------------------------------------------

F16 f16_of(double x) { return half::narrow_f64(x); }

struct CloseCase {
  // Picks the kernel's element type. The double fields are converted to it, so every value must
  // make sense at that width.
  char type;  // 'h' f16, 'f' f32, 'd' f64
  double a, b, rtol, atol;
  bool close;
};

TEST(KernelCmp, IsCloseRealCases) {
  // Equal values are close even with negative or NaN tolerances, and unequal ones are then never
  // close. Infinities are close only to themselves. The bound follows the larger magnitude, since
  // 1 and 2 with rtol 0.5 must pass in both orders.
  const CloseCase cases[] = {
      {'d', 1, 1, 0, 0, true},
      {'d', +0.0, -0.0, -1, -1, true},
      {'d', 5, 5, NaN, NaN, true},
      {'d', 5, 5.0000001, NaN, NaN, false},
      {'d', 5, 5.0000001, -1, -1, false},
      {'f', Inf, Inf, 0, 0, true},
      {'f', Inf, -Inf, 0, 0, false},
      {'d', Inf, 1e308, 0, Inf, false},
      {'d', -1e308, 1e308, 0, Inf, true},
      {'d', NaN, NaN, Inf, Inf, false},
      {'d', 1, 2, 0.5, 0, true},
      {'d', 1, 2, 0.49, 0, false},
      {'f', 1, 1.01, 0, 0.02, true},
      {'f', 3, 4, 0, 0.02, false},
      {'f', 3e38, -3e38, 2, 0, true},
      {'f', 3e38, -3e38, 1, 0, false},
      // f16 rounds the difference and the product to f16 before comparing.
      {'h', 2048, 1.5, 0, 2046, true},
      {'f', 2048, 1.5, 0, 2046, false},
      {'h', 512, 513, 0.001949310302734375, 0, true},
      {'f', 512, 513, 0.001949310302734375, 0, false},
      {'h', 65504, -65504, 2, 0, true},
      {'h', 65504, -65504, 1, 0, false},
      {'h', NaN, NaN, Inf, Inf, false},
      {'h', Inf, 65504, 0, Inf, false},
      {'h', -0.0, 0.0, -1, -1, true},
  };
  for (const CloseCase& c : cases) {
    // Every row is checked in both operand orders, so the rule must be symmetric.
    for (int swap = 0; swap < 2; ++swap) {
      const double a = swap ? c.b : c.a;
      const double b = swap ? c.a : c.b;
      bool got = false;
      if (c.type == 'd') {
        got = cmp::ApproxEqKernel<double>{c.rtol, c.atol}.apply(a, b);
      } else if (c.type == 'f') {
        // 3e38 and -3e38 differ by 6e38, beyond the f32 range. With rtol 2 the bound is beyond it
        // too; with rtol 1 it is not.
        got = cmp::ApproxEqKernel<float>{float(c.rtol), float(c.atol)}.apply(float(a), float(b));
      } else {
        // 2048 - 1.5 = 2046.5 rounds to even in f16, giving 2046, which meets atol 2046; f32 keeps
        // 2046.5. The rtol is 2044 × 2^-20, and times 513 that is 0.9999962, which f16 rounds up
        // to 1, the difference of 512 and 513. The difference of ±65504 (131008) overflows f16,
        // and so does a bound from rtol 2.
        got = cmp::ApproxEqKernel<F16>{f16_of(c.rtol), f16_of(c.atol)}.apply(f16_of(a), f16_of(b));
      }
      EXPECT_EQ(got, c.close) << c.type << " " << a << " " << b << " rtol " << c.rtol << " atol "
                              << c.atol;
    }
  }
}

TEST(KernelCmp, IsCloseComplexPartsHaveTheirOwnTolerance) {
  using C = Complex<double>;
  struct Case {
    C a, b;
    double rtol;
    C atol;
    bool close;
  };
  // One rtol serves both parts but scales each by that part's own size. {1000, 0.001} against
  // {1000, 0.002} with rtol 0.01 fails, although 1% of 1000 would cover 0.001.
  const Case cases[] = {
      {{1, 2}, {1.01, 2.1}, 0, {0.02, 0.2}, true},
      {{1, 2}, {1.01, 2.1}, 0, {0.02, 0.02}, false},
      {{1000, 0.001}, {1000, 0.002}, 0.01, {0, 0}, false},
      {{10, 0.05}, {10, 0.06}, 0.1, {0, 0}, false},
      {{Inf, 1}, {Inf, 1.5}, 0, {1, 1}, true},
      {{Inf, 0}, {-Inf, 0}, 0, {Inf, Inf}, false},
      {{NaN, 0}, {NaN, 0}, Inf, {Inf, Inf}, false},
  };
  for (const Case& c : cases) {
    // Each kernel is built once per case and applied in both orders; the f32 copy checks one order
    // only.
    const cmp::ApproxEqKernel<C> k{c.rtol, c.atol};
    EXPECT_EQ(k.apply(c.a, c.b), c.close);
    EXPECT_EQ(k.apply(c.b, c.a), c.close);
    const cmp::ApproxEqKernel<Complex<float>> kf{float(c.rtol), {float(c.atol.re), float(c.atol.im)}};
    const Complex<float> fa{float(c.a.re), float(c.a.im)}, fb{float(c.b.re), float(c.b.im)};
    EXPECT_EQ(kf.apply(fa, fb), c.close);
  }
}

// Every f16 pattern against partners, through lanes and tail, agrees with the
// per-element call (the lane loop may be vectorised differently).
TEST(KernelCmp, IsCloseF16LanesAgreeWithElements) {
  std::vector<F16> all(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = h(static_cast<std::uint16_t>(i));
  // The tolerances are narrowed to f16 once, so the lane path and the element path use the same
  // patterns.
  const cmp::ApproxEqKernel<F16> k{f16_of(0.01), f16_of(0.5)};
  for (std::uint16_t p : F16_PARTNERS) {
    const std::vector<F16> partner(65536, h(p));
    const auto out = run<bool>(k, all, partner);
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Both operand orders of the per-element call must equal the lane output, which checks
      // symmetry as well as lane agreement.
      ASSERT_EQ(out[i], k.apply(all[i], h(p)));
      ASSERT_EQ(out[i], k.apply(h(p), all[i]));
    }
  }
}

}  // namespace
