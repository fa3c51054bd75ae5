// min, max, argmin and argmax: the element rules on their own (NaN, signed
// zeros, f16 patterns, bool bytes), and the vector folds checked bit for bit
// against a one-at-a-time fold, on the baseline and the AVX2 paths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/minmax_fold.hpp"
#include "ops/reduction/order.hpp"
#include "reduction_test_util.hpp"
#include "util/half.hpp"

namespace {

namespace order = qel::ops::reduction::order;
namespace fold = qel::ops::reduction::minmax_fold;
using fold::ArgRecord;
using fold::Truth;
using order::Direction;
using qel::util::half::F16;

constexpr auto MIN = Direction::Min;
constexpr auto MAX = Direction::Max;

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
float f32(std::uint32_t b) { return std::bit_cast<float>(b); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }

// One-at-a-time reduction of a list with the element rule, the first element
// taken as it is.
template <Direction D, typename T>
T reduce(std::initializer_list<T> xs) {
  auto it = xs.begin();
  T r = *it++;
  for (; it != xs.end(); ++it) r = order::pick<D>(r, *it);
  return r;
}
template <Direction D, typename T>
std::uint64_t arg(std::initializer_list<T> xs) {
  std::uint64_t i = 0, best = 0;
  T b = *xs.begin();
  for (T x : xs) {
    if (order::before<D>(x, b)) b = x, best = i;
    ++i;
  }
  return best;
}

constexpr std::uint32_t F32_NAN = 0x7FC00000u;
constexpr std::uint64_t F64_NAN = 0x7FF8000000000000u;

// The float rows of the min and max edge cases, as bit patterns: f32 and f64
// give the same answers, so each row is run in both widths.
struct FloatRow {
  const char* what;
  std::vector<double> xs;
  double min, max;
};

TEST(ReductionMinMaxRule, FloatMinAndMax) {
  const double inf = INFINITY, nan = NAN;
  const FloatRow rows[] = {
      {"+0 then -0", {0.0, -0.0}, -0.0, 0.0},
      {"-0 then +0", {-0.0, 0.0}, -0.0, 0.0},
      {"+0 +0", {0.0, 0.0}, 0.0, 0.0},
      {"-0 -0", {-0.0, -0.0}, -0.0, -0.0},
      {"5 +0 -0", {5.0, 0.0, -0.0}, -0.0, 5.0},
      {"-1 -0", {-1.0, -0.0}, -1.0, -0.0},
      {"infinities", {inf, -inf}, -inf, inf},
      {"two +inf", {inf, inf}, inf, inf},
      {"nan first", {nan, 1.0, 2.0}, nan, nan},
      {"nan last", {1.0, 2.0, nan}, nan, nan},
      {"-inf nan +inf", {-inf, nan, inf}, nan, nan},
  };
  for (const FloatRow& row : rows) {
    std::vector<float> fs(row.xs.begin(), row.xs.end());
    double mn = row.xs[0], mx = row.xs[0];
    float fmn = fs[0], fmx = fs[0];
    for (std::size_t i = 1; i < row.xs.size(); ++i) {
      mn = order::pick<MIN>(mn, row.xs[i]);
      mx = order::pick<MAX>(mx, row.xs[i]);
      fmn = order::pick<MIN>(fmn, fs[i]);
      fmx = order::pick<MAX>(fmx, fs[i]);
    }
    auto want64 = [](double v) { return v != v ? F64_NAN : bits(v); };
    auto want32 = [](double v) { return v != v ? F32_NAN : bits(static_cast<float>(v)); };
    EXPECT_EQ(bits(mn), want64(row.min)) << row.what;
    EXPECT_EQ(bits(mx), want64(row.max)) << row.what;
    EXPECT_EQ(bits(fmn), want32(row.min)) << row.what;
    EXPECT_EQ(bits(fmx), want32(row.max)) << row.what;
  }
  // Subnormals are values: no flush to zero.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(bits(reduce<MIN>({tiny, 0.0})), bits(0.0));
  EXPECT_EQ(bits(reduce<MIN>({-tiny, -0.0})), bits(-tiny));
  EXPECT_EQ(bits(reduce<MAX>({tiny, 0.0})), bits(tiny));
  EXPECT_EQ(bits(reduce<MAX>({-tiny, -0.0})), bits(-0.0));
  // f32 values one unit in the last place apart.
  const float a = 1.0f, b = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(bits(reduce<MAX>({a, b})), bits(b));
  EXPECT_EQ(bits(reduce<MIN>({b, a})), bits(a));
  // Whatever NaN meets another element, the result is the canonical one.
  EXPECT_EQ(bits(reduce<MIN>({f64(0xFFF0000000000001u), 1.0})), F64_NAN);
  EXPECT_EQ(bits(reduce<MAX>({f32(0xFFFFFFFFu), f32(0x7F800001u)})), F32_NAN);
}

TEST(ReductionMinMaxRule, HalfMinAndMax) {
  struct Row {
    std::vector<std::uint16_t> xs;
    std::uint16_t min, max;
  };
  const Row rows[] = {
      {{0x0000, 0x8000}, 0x0000, 0x0000},  // the first zero stays, both ways
      {{0x8000, 0x0000}, 0x8000, 0x8000},
      {{0x8000, 0x8000}, 0x8000, 0x8000},
      {{0xBC00, 0x8000, 0x0000}, 0xBC00, 0x8000},
      {{0xBC00, 0x0000, 0x8000}, 0xBC00, 0x0000},
      {{0x8000, 0xBC00, 0x0000}, 0xBC00, 0x8000},
      {{0x4500, 0x0000, 0x8000}, 0x0000, 0x4500},  // 5, +0, -0
      {{0x7C00, 0x7BFF}, 0x7BFF, 0x7C00},
      {{0xFC00, 0xFBFF}, 0xFC00, 0xFBFF},
      {{0x0001, 0x0000}, 0x0000, 0x0001},
      {{0x8001, 0x8000}, 0x8001, 0x8000},
      {{0x8000, 0x8001}, 0x8001, 0x8000},
      {{0x03FF, 0x0400}, 0x03FF, 0x0400},
      {{0xC000, 0xBC00, 0xC200}, 0xC200, 0xBC00},
      {{0x7C01, 0x3C00}, 0x7E00, 0x7E00},  // a signalling NaN beside a number
      {{0x3C00, 0xFE00}, 0x7E00, 0x7E00},
      {{0xFC00, 0x7FFF, 0x7C00}, 0x7E00, 0x7E00},
  };
  for (const Row& row : rows) {
    F16 mn{row.xs[0]}, mx{row.xs[0]};
    for (std::size_t i = 1; i < row.xs.size(); ++i) {
      mn = order::pick<MIN>(mn, F16{row.xs[i]});
      mx = order::pick<MAX>(mx, F16{row.xs[i]});
    }
    EXPECT_EQ(mn.bits, row.min) << std::hex << row.xs[0] << "," << row.xs[1];
    EXPECT_EQ(mx.bits, row.max) << std::hex << row.xs[0] << "," << row.xs[1];
  }
}

// The f16 order on patterns agrees with the order of the exact binary32
// values, for every pattern against a set of partners.
TEST(ReductionMinMaxRule, HalfOrderIsTheFloatOrder) {
  const std::uint16_t partners[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x3C00, 0xBC00,
                                    0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7C01, 0xFE00, 0x7E00, 0xC000};
  for (std::uint32_t p = 0; p < 0x10000; ++p) {
    const F16 a{static_cast<std::uint16_t>(p)};
    for (std::uint16_t q : partners) {
      const F16 b{q};
      const float fa = qel::util::half::widen(a), fb = qel::util::half::widen(b);
      ASSERT_EQ(order::less(a, b), fa < fb) << std::hex << p << " " << q;
      ASSERT_EQ(order::less(b, a), fb < fa) << std::hex << p << " " << q;
    }
  }
}

TEST(ReductionMinMaxRule, ArgOrder) {
  const double nan = NAN, inf = INFINITY;
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Row {
    const char* what;
    std::initializer_list<double> xs;
    std::uint64_t argmin, argmax;
  };
  const Row rows[] = {
      {"nan first", {nan, 1.0, 0.5}, 0, 0},
      {"nan inside", {1.0, nan, 0.5}, 2, 0},
      {"nan inside, larger after", {1.0, nan, 2.0}, 0, 2},
      {"all nan", {nan, nan}, 0, 0},
      {"nan then -inf", {nan, -inf, inf}, 0, 0},
      {"+0 -0", {0.0, -0.0}, 0, 0},
      {"-0 +0", {-0.0, 0.0}, 0, 0},
      {"-1 -0 +0", {-1.0, -0.0, 0.0}, 0, 1},
      {"inf 3e38", {inf, 3.0e38}, 1, 0},
      {"1 inf inf", {1.0, inf, inf}, 0, 1},
      {"1 -inf 2 -inf", {1.0, -inf, 2.0, -inf}, 1, 2},
      {"tiny +0", {tiny, 0.0}, 1, 0},
      {"-0 -tiny", {-0.0, -tiny}, 1, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(arg<MIN>(row.xs), row.argmin) << row.what;
    EXPECT_EQ(arg<MAX>(row.xs), row.argmax) << row.what;
    // In f32 the subnormal rows use f32's own smallest subnormal.
    std::vector<float> fs;
    for (double x : row.xs) fs.push_back(std::abs(x) == tiny ? std::copysign(std::numeric_limits<float>::denorm_min(), float(x)) : float(x));
    std::uint64_t i = 0, mn = 0, mx = 0;
    for (float x : fs) {
      if (order::before<MIN>(x, fs[mn])) mn = i;
      if (order::before<MAX>(x, fs[mx])) mx = i;
      ++i;
    }
    EXPECT_EQ(mn, row.argmin) << row.what << " f32";
    EXPECT_EQ(mx, row.argmax) << row.what << " f32";
  }
  // f16 on patterns.
  EXPECT_EQ((arg<MIN, F16>({F16{0xC000}, F16{0xC200}})), 1u);
  EXPECT_EQ((arg<MAX, F16>({F16{0xC200}, F16{0x8000}})), 1u);
  EXPECT_EQ((arg<MAX, F16>({F16{0xC000}, F16{0xBC00}})), 1u);
  EXPECT_EQ((arg<MAX, F16>({F16{0xFC00}, F16{0x8001}, F16{0x8000}})), 2u);
  EXPECT_EQ((arg<MIN, F16>({F16{0x7C00}, F16{0x7BFF}})), 1u);
  EXPECT_EQ((arg<MAX, F16>({F16{0x7BFF}, F16{0x7C00}, F16{0x7C00}})), 1u);
  EXPECT_EQ((arg<MIN, F16>({F16{0x0001}, F16{0x0000}})), 1u);
  EXPECT_EQ((arg<MIN, F16>({F16{0xFE01}, F16{0xFC00}})), 0u);
  // The same bytes order by signedness.
  EXPECT_EQ((arg<MIN, std::int8_t>({0x7F, -0x80})), 1u);
  EXPECT_EQ((arg<MIN, std::uint8_t>({0x7F, 0x80})), 0u);
  EXPECT_EQ((arg<MAX, std::int8_t>({-1, 5, -7})), 1u);
  EXPECT_EQ((arg<MAX, std::uint8_t>({255, 5, 249})), 0u);
  EXPECT_EQ((arg<MIN, std::int64_t>({1, std::numeric_limits<std::int64_t>::min()})), 1u);
  EXPECT_EQ((arg<MIN, std::uint64_t>({std::uint64_t{1} << 63, 1})), 1u);
}

// ---- the vector folds against one element at a time -----------------------

// Random elements with many repeats, zeros of both signs and NaNs of every
// kind for the float types; bool bytes of any value.
template <typename T>
std::vector<T> random_elements(std::mt19937_64& rng, std::size_t n) {
  std::vector<T> v(n);
  for (T& x : v) {
    const std::uint64_t r = rng();
    const unsigned pick = r % 16;
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
      const T specials[] = {T(0), -T(0), T(1), -T(1), T(INFINITY), -T(INFINITY)};
      if (pick < 6) {
        x = specials[pick];
      } else if (pick == 6) {
        // NaN, quiet or signalling, either sign, any payload
        if constexpr (sizeof(T) == 8) x = f64((r & 0x800FFFFFFFFFFFFFu) | 0x7FF0000000000001u);
        else x = f32(static_cast<std::uint32_t>((r & 0x807FFFFFu) | 0x7F800001u));
      } else {
        x = static_cast<T>(static_cast<std::int64_t>(r >> 40) % 1000) / T(8);
      }
    } else if constexpr (std::is_same_v<T, F16>) {
      const std::uint16_t specials[] = {0x0000, 0x8000, 0x3C00, 0xBC00, 0x7C00, 0xFC00, 0x7C01, 0xFE00};
      x = F16{pick < 8 ? specials[pick] : static_cast<std::uint16_t>((r >> 16) & 0xBFFF)};
    } else if constexpr (std::is_same_v<T, Truth>) {
      x = Truth{static_cast<std::uint8_t>(pick < 10 ? 1 : (r >> 8) & 0xFF)};
    } else {
      // extremes of the type, and small values
      x = pick == 0 ? std::numeric_limits<T>::min()
        : pick == 1 ? std::numeric_limits<T>::max()
                    : static_cast<T>(static_cast<std::int64_t>(r >> 32) % 50 - 10);
    }
  }
  return v;
}

template <typename T>
auto pattern(T x) {
  if constexpr (std::is_same_v<T, Truth>) return x.byte;
  else if constexpr (std::is_same_v<T, F16>) return x.bits;
  else if constexpr (std::is_floating_point_v<T>) return std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(x);
  else return x;
}

template <typename T>
auto value(T x) {
  if constexpr (std::is_same_v<T, Truth>) return order::truth(x.byte);
  else return x;
}

template <typename T, typename V>
T want_as(V v) {
  if constexpr (std::is_same_v<T, Truth>) return Truth{static_cast<std::uint8_t>(v)};
  else return v;
}

template <Direction D, typename T>
void check_folds(std::mt19937_64& rng) {
  const fold::Folds<D, T>& folds = fold::folds<D, T>();
  const std::size_t counts[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 1000};
  for (std::size_t n : counts) {
    for (int trial = 0; trial < 4; ++trial) {
      const std::vector<T> xs = random_elements<T>(rng, n);
      const std::vector<T> row = random_elements<T>(rng, n);
      // run: the first element starts, the rest go one at a time
      auto r0 = value(xs[0]);
      auto want = r0;
      for (std::size_t i = 1; i < n; ++i) want = order::pick<D>(want, value(xs[i]));
      T start;
      if constexpr (std::is_same_v<T, Truth>) start = Truth{r0};
      else start = r0;
      const T got = folds.fold_run(start, xs.data() + 1, n - 1);
      ASSERT_EQ(pattern(got), pattern(want_as<T>(want))) << "run n=" << n;

      // row: every slot of xs meets the element of row beside it
      std::vector<T> acc(n);
      for (std::size_t j = 0; j < n; ++j) acc[j] = want_as<T>(value(xs[j]));
      std::vector<T> expect = acc;
      for (std::size_t j = 0; j < n; ++j) expect[j] = want_as<T>(order::pick<D>(value(expect[j]), value(row[j])));
      folds.fold_row(acc.data(), row.data(), n);
      for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(pattern(acc[j]), pattern(expect[j])) << "row n=" << n << " j=" << j;

      // argmin/argmax run, from a best already held at position 7
      ArgRecord<T> rec{7, want_as<T>(value(row[0]))};
      ArgRecord<T> ref = rec;
      auto b = value(ref.best);
      for (std::size_t i = 0; i < n; ++i) {
        if (order::before<D>(value(xs[i]), b)) b = value(xs[i]), ref.index = 100 + i;
      }
      ref.best = want_as<T>(b);
      folds.arg_fold_run(rec, xs.data(), n, 100);
      ASSERT_EQ(rec.index, ref.index) << "arg run n=" << n;
      ASSERT_EQ(pattern(rec.best), pattern(ref.best)) << "arg run n=" << n;

      // argmin/argmax row
      std::vector<ArgRecord<T>> recs(n), refs(n);
      for (std::size_t j = 0; j < n; ++j) recs[j] = refs[j] = ArgRecord<T>{j, want_as<T>(value(xs[j]))};
      for (std::size_t j = 0; j < n; ++j) {
        if (order::before<D>(value(row[j]), value(refs[j].best))) refs[j] = {55, want_as<T>(value(row[j]))};
      }
      folds.arg_fold_row(recs.data(), row.data(), n, 55);
      for (std::size_t j = 0; j < n; ++j) {
        ASSERT_EQ(recs[j].index, refs[j].index) << "arg row n=" << n << " j=" << j;
        ASSERT_EQ(pattern(recs[j].best), pattern(refs[j].best)) << "arg row n=" << n << " j=" << j;
      }
    }
  }
}

template <typename... Ts>
void check_all_types(std::mt19937_64& rng) {
  (check_folds<MIN, Ts>(rng), ...);
  (check_folds<MAX, Ts>(rng), ...);
}

TEST(ReductionMinMaxFold, VectorFoldsEqualOneAtATime) {
  for (bool avx2 : {true, false}) {
    const bool was = fold::use_avx2(avx2);
    std::mt19937_64 rng(18);
    check_all_types<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t,
                    std::uint64_t, std::int64_t, F16, float, double, Truth>(rng);
    fold::use_avx2(was);
  }
}

// f16 runs whose result is a zero: the zero met first decides its sign, also
// where the vector fold regroups the elements (runs of 128 and more, with the
// later zero in an earlier lane slot than the first one).
TEST(ReductionMinMaxFold, HalfZeroTieFollowsTheWalk) {
  struct Zeros {
    std::size_t n, first, second;
  };
  const Zeros cases[] = {{300, 60, 67}, {300, 5, 130}, {300, 0, 64}, {200, 100, 199}, {129, 127, 128},
                         {300, 250, 255}, {128, 3, 90}};
  for (bool avx2 : {true, false}) {
    const bool was = fold::use_avx2(avx2);
    for (const Zeros& c : cases) {
      for (std::uint16_t z : {std::uint16_t{0x0000}, std::uint16_t{0x8000}}) {
        for (std::uint16_t start : {std::uint16_t{0x0000}, std::uint16_t{0x8000}, std::uint16_t{0x3C00},
                                    std::uint16_t{0xBC00}}) {
          // max over -1 and zeros; min over +1 and zeros
          for (std::uint16_t filler : {std::uint16_t{0xBC00}, std::uint16_t{0x3C00}}) {
            std::vector<F16> xs(c.n, F16{filler});
            xs[c.first] = F16{z};
            xs[c.second] = F16{static_cast<std::uint16_t>(z ^ 0x8000)};
            const bool max = filler == 0xBC00;
            F16 want{start};
            for (F16 x : xs) want = max ? order::pick<MAX>(want, x) : order::pick<MIN>(want, x);
            const F16 got = max ? fold::folds<MAX, F16>().fold_run(F16{start}, xs.data(), c.n)
                                : fold::folds<MIN, F16>().fold_run(F16{start}, xs.data(), c.n);
            ASSERT_EQ(got.bits, want.bits) << c.n << " " << c.first << " " << c.second << " " << z << " " << start;
            // argmin/argmax: the first zero's position, whichever its sign
            ArgRecord<F16> rec{999, F16{start}}, ref = rec;
            for (std::size_t i = 0; i < c.n; ++i) {
              const bool b = max ? order::before<MAX>(xs[i], ref.best) : order::before<MIN>(xs[i], ref.best);
              if (b) ref = {10 + i, xs[i]};
            }
            if (max) fold::folds<MAX, F16>().arg_fold_run(rec, xs.data(), c.n, 10);
            else fold::folds<MIN, F16>().arg_fold_run(rec, xs.data(), c.n, 10);
            ASSERT_EQ(rec.index, ref.index);
            ASSERT_EQ(rec.best.bits, ref.best.bits);
          }
        }
      }
    }
    fold::use_avx2(was);
  }
}

// argmin over an axis read in chunks of 8: positions count from the start of
// the axis, for the whole output and for a sub-region of it, and an equal
// value in a later chunk does not displace the first one.
TEST(ReductionArgMin, ChunksGiveAbsolutePositions) {
  using qel::dimension::Range;
  using K = qel::dtype::DtypeScalarKind;
  std::vector<std::int32_t> v(3 * 40, 10);
  v[0 * 40 + 3] = v[0 * 40 + 20] = v[0 * 40 + 35] = -1;
  v[1 * 40 + 17] = -5;
  v[2 * 40 + 39] = -7;
  // Reads of 32 bytes: 8 elements a window.
  auto spy = qel::test::spy_of<K::I32>(v, {3, 40}, qel::storage::params::BlockShape{1, 8}, 32);
  auto node = qel::test::node_of<qel::ops::reduction::ArgMinPolicy<K::I32>>(spy, {1});
  EXPECT_EQ(qel::test::read_all<std::uint64_t>(node), (std::vector<std::uint64_t>{3, 17, 39}));
  for (const auto& r : spy->reads()) EXPECT_LE(r[1].len(), 8u);
  EXPECT_GE(spy->reads().size(), 15u);
  spy->reads().clear();
  EXPECT_EQ(qel::test::read_as<std::uint64_t>(node, {Range{1, 3}}), (std::vector<std::uint64_t>{17, 39}));
  for (const auto& r : spy->reads()) EXPECT_GE(r[0].start, 1u);
}

}  // namespace
