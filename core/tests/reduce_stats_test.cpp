// mean, var and std nodes through the reduction engine: the record buffer
// (taken before the window scratch, released after it, on every path), the
// output written only by the final pass, slabs continuing the records in the
// blocked order, and requests without output elements.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ops/reduction/mean.hpp"
#include "ops/reduction/variance.hpp"
#include "reduction_test_util.hpp"

namespace qel {
namespace {

using dimension::Range;
using dtype::DtypeScalarKind;
using storage::any::ArrayStorageAny;

using test::node_of;
using test::spy_of;

// Welford over the elements in the order given, as the kernel folds them.
double welford_std(const std::vector<double>& xs, double ddof) {
  double mean = 0.0, m2 = 0.0;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double n = static_cast<double>(k + 1);
    const double delta = xs[k] - mean;
    mean = mean + delta / n;
    const double t = delta * (xs[k] - mean);
    m2 = m2 + t;
  }
  return std::sqrt(m2 / (static_cast<double>(xs.size()) - ddof));
}

// A failing source read: the output stays as it was for every reduction
// whose state lives in the record buffer, and both buffers go back to the
// pool, the record buffer last (so it sits at the back of the free list).
TEST(ReduceStatsTest, SourceFailureLeavesTheOutputAndReturnsBothBuffers) {
  using enum DtypeScalarKind;
  struct Case {
    const char* name;
    ArrayStorageAny (*make)(int fail_at);
    std::size_t record_bytes;  // 4 output elements
  };
  std::vector<double> f(28);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.5 * static_cast<double>(i * i % 11);
  static const std::vector<double> F = f;
  static const std::vector<std::int32_t> I{1, -2, 3, -4, 5, -6, 7, 8, 9, 10, 11, 12, 13, 14,
                                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  const Case cases[] = {
      {"var f64",
       [](int k) { return node_of<ops::reduction::VarPolicy<F64>>(spy_of<F64>(F, {4, 7}, {4, 1}, 32, k), {1}); },
       4 * 16},
      {"std f64 ddof 1",
       [](int k) {
         return node_of<ops::reduction::StdPolicy<F64>>(spy_of<F64>(F, {4, 7}, {4, 1}, 32, k), {1}, {1.0});
       },
       4 * 16},
      {"mean i32",
       [](int k) { return node_of<ops::reduction::MeanPolicy<I32>>(spy_of<I32>(I, {4, 7}, {4, 1}, 16, k), {1}); },
       4 * 16},
  };
  for (const Case& c : cases) {
    codec::ReadContext ctx;
    alignas(8) double out[4] = {-1.0, -2.0, -3.0, -4.0};
    auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out), sizeof out);
    const std::vector<Range> region{Range{0, 4}};
    auto r = c.make(3).read_data(region, bytes, ctx);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), "spy failure");
    EXPECT_EQ(out[0], -1.0) << c.name;
    EXPECT_EQ(out[3], -4.0) << c.name;
    const auto& free = ctx.pool().default_list();
    ASSERT_EQ(free.size(), 2u) << c.name;
    EXPECT_EQ(free.back().capacity(), c.record_bytes) << c.name;
    EXPECT_LT(free.front().capacity(), c.record_bytes) << c.name;
    // The next read through the same context reuses both.
    ASSERT_TRUE(c.make(0).read_data(region, bytes, ctx).has_value()) << c.name;
    EXPECT_EQ(free.size(), 2u) << c.name;
    const auto whole = test::read_all<double>(c.make(0));
    EXPECT_EQ(std::vector<double>(out, out + 4), whole) << c.name;
  }
}

TEST(ReduceStatsTest, BlockedSlabsContinueEachRecord) {
  // (3, 8, 8) i8 with blocks (1, 4, 4) and a read size of 16: each output
  // element takes four slabs of 4 x 4, row by row within each; a request
  // for [1, 3) has two records and reads only those rows.
  std::vector<std::int8_t> v(3 * 64);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int8_t>((i * 37 + 11) % 251 - 125);
  auto spy = spy_of<DtypeScalarKind::I8>(v, {3, 8, 8}, {1, 4, 4}, 16);
  auto node = node_of<ops::reduction::StdPolicy<DtypeScalarKind::I8>>(spy, {1, 2});
  const auto got = test::read_as<double>(node, {Range{1, 3}});
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t o = 0; o < 2; ++o) {
    std::vector<double> blocked;
    for (std::size_t r0 : {0, 4})
      for (std::size_t c0 : {0, 4})
        for (std::size_t r = r0; r < r0 + 4; ++r)
          for (std::size_t c = c0; c < c0 + 4; ++c) blocked.push_back(v[(o + 1) * 64 + r * 8 + c]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[o]), std::bit_cast<std::uint64_t>(welford_std(blocked, 0.0))) << o;
  }
  for (const auto& read : spy->reads()) {
    EXPECT_GE(read[0].start, 1u);
    EXPECT_LE(read[0].end, 3u);
  }
}

TEST(ReduceStatsTest, RequestsWithoutOutputElementsOrReducedAxes) {
  const std::vector<double> v{3.0, -0.0, 5.0, 7.0, 1.0, 2.0};
  auto spy = spy_of<DtypeScalarKind::F64>(v, {2, 3}, {1, 3}, 64);
  auto var = node_of<ops::reduction::VarPolicy<DtypeScalarKind::F64>>(spy, {1});
  EXPECT_TRUE(test::read_as<double>(var, {Range{1, 1}}).empty());
  EXPECT_TRUE(spy->reads().empty());
  // Nothing reduced: one element per output element.
  auto none = node_of<ops::reduction::StdPolicy<DtypeScalarKind::F64>>(spy, {}, {1.0});
  for (double x : test::read_all<double>(none)) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x), 0x7FF8000000000000u);
  }
  auto mean = node_of<ops::reduction::MeanPolicy<DtypeScalarKind::F64>>(spy, {});
  const auto m = test::read_all<double>(mean);
  EXPECT_EQ(m, v);
  EXPECT_FALSE(std::signbit(m[1]));  // -0.0 + 0.0
  // An empty reduced axis is refused for all three.
  auto empty = spy_of<DtypeScalarKind::I16>({}, {4, 0}, {1, 1}, 64);
  auto view = [&] { return expect(ops::into_type::View<DtypeScalarKind::I16>::make(ArrayStorageAny(empty)), "view"); };
  const std::vector<std::uint64_t> axes{1};
  auto refused = [](Result<ArrayStorageAny>&& s) {
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "reduction on empty dimension not supported");
  };
  using enum DtypeScalarKind;
  refused(ops::reduction::make_reduction<ops::reduction::MeanPolicy<I16>>(view(), axes));
  refused(ops::reduction::make_reduction<ops::reduction::VarPolicy<I16>>(view(), axes));
  refused(ops::reduction::make_reduction<ops::reduction::StdPolicy<I16>>(view(), axes));
}

}  // namespace
}  // namespace qel
