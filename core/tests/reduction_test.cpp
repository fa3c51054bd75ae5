// The reduction engine through sum and product nodes: request checks, the
// order of the source reads, failures, the scratch buffers' return, and the
// walk it announces on the read context (blocks decoded once, computed
// values kept for the read).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "array.hpp"
#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/product.hpp"
#include "ops/reduction/sum.hpp"
#include "ops/shape_ops/broadcast.hpp"
#include "ops/shape_ops/flip.hpp"
#include "ops/shape_ops/permute_axes.hpp"
#include "ops/shape_ops/reshape.hpp"
#include "ops/shape_ops/tile.hpp"
#include "reduction_test_util.hpp"
#include "storage/compact.hpp"
#include "util/scale_read_shape.hpp"

namespace qel {
namespace {

using dimension::Range;
using storage::any::ArrayStorageAny;
using dtype::DtypeScalarKind;
using storage::params::BlockShapeTag;
using Regions = std::vector<std::vector<Range>>;

using test::spy_of;

template <DtypeScalarKind K>
ArrayStorageAny sum_of(std::shared_ptr<const test::SpyStorage> spy, std::vector<std::uint64_t> axes) {
  return test::node_of<ops::reduction::SumPolicy<K>>(std::move(spy), std::move(axes));
}

std::vector<double> iota_f64(std::size_t n) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 1.0);
  return v;
}

TEST(ReductionTest, NodeLayoutAndConstructorErrors) {
  auto src = test::with_layout(test::plain_of<DtypeScalarKind::I16>(std::vector<std::int16_t>(24), {2, 3, 4}),
                               {1, 3, 2}, util::ArrayVec<BlockShapeTag, 8>::filled(3, BlockShapeTag::Fixed));
  auto view = [&] { return expect(ops::into_type::View<DtypeScalarKind::I16>::make(src), "view"); };
  using Sum = ops::reduction::SumPolicy<DtypeScalarKind::I16>;
  auto a = expect(ops::reduction::make_reduction<Sum>(view(), std::vector<std::uint64_t>{2, 0}), "a");
  auto b = expect(ops::reduction::make_reduction<Sum>(view(), std::vector<std::uint64_t>{0, 2}), "b");
  for (const auto& h : {a, b}) {
    EXPECT_EQ(std::vector<std::uint64_t>(h.shape().begin(), h.shape().end()), std::vector<std::uint64_t>{3});
    EXPECT_EQ(h.block_shape()[0], 3u);
    EXPECT_EQ(h.dtype(), dtype::Dtype::scalar(DtypeScalarKind::I64));
  }
  struct Case {
    std::vector<std::uint64_t> axes;
    const char* message;
  };
  for (const Case& c : {Case{{0, 0}, "duplicate axis 0"},
                        Case{{5, 0, 0}, "axis 5 out of bounds for array of ndim 3"},
                        Case{{1, 3}, "axis 3 out of bounds for array of ndim 3"}}) {
    auto r = ops::reduction::make_reduction<Sum>(view(), c.axes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ReductionTest, RequestChecksComeFirstAndInOrder) {
  auto spy = spy_of<DtypeScalarKind::F64>(iota_f64(24), {2, 3, 4}, {2, 3, 4}, 1 << 20);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {1});  // kept shape [2, 4]
  alignas(16) std::uint8_t buf[8 * 8 + 8];
  codec::ReadContext ctx;
  struct Case {
    std::vector<Range> region;
    std::size_t len;
    std::size_t offset;
    const char* message;
  };
  for (const Case& c : {
           Case{{{0, 1}, {0, 1}, {0, 1}}, 8, 0, "Index has different number of dimensions 3 than shape 2"},
           Case{{{0, 3}, {3, 1}}, 8, 0, "Index range 0..3 out of bounds for shape [2, 4] at dimension 0"},
           Case{{{0, 2}, {9, 5}}, 8, 0, "Index range 9..5 has start greater than end at dimension 1"},
           Case{{{0, 2}, {0, 4}}, 56, 4,
                "Unexpected buffer size 56 requested index [0..2, 0..4] with dtype f64 (required size: 64)"},
           Case{{{0, 2}, {0, 4}}, 64, 4, "Buffer pointer is not aligned to required alignment 8 for dtype f64"},
           Case{{{1, 1}, {0, 4}}, 0, 4, "Buffer pointer is not aligned to required alignment 8 for dtype f64"},
       }) {
    auto r = node.read_data(c.region, std::span<std::uint8_t>(buf + c.offset, c.len), ctx);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(spy->reads().empty());
  EXPECT_TRUE(ctx.pool().default_list().empty());  // nothing borrowed
}

TEST(ReductionTest, ReadWindowOrder) {
  // [4, 6] with blocks [2, 3] and a budget of 6 elements: read windows of
  // [2, 3], walked reduced axes outermost.
  const std::vector<double> v = iota_f64(24);
  struct Case {
    std::uint64_t axis;
    Regions reads;
  };
  for (const Case& c : {
           Case{1, {{{0, 2}, {0, 3}}, {{2, 4}, {0, 3}}, {{0, 2}, {3, 6}}, {{2, 4}, {3, 6}}}},
           Case{0, {{{0, 2}, {0, 3}}, {{0, 2}, {3, 6}}, {{2, 4}, {0, 3}}, {{2, 4}, {3, 6}}}},
       }) {
    auto spy = spy_of<DtypeScalarKind::F64>(v, {4, 6}, {2, 3}, 48);
    auto node = sum_of<DtypeScalarKind::F64>(spy, {c.axis});
    auto got = test::read_all<double>(node);
    EXPECT_EQ(spy->reads(), c.reads) << c.axis;
    std::vector<double> want(c.axis == 1 ? 4 : 6, 0.0);
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = 0; j < 6; ++j) want[c.axis == 1 ? i : j] += v[i * 6 + j];
    EXPECT_EQ(got, want);
  }
}

TEST(ReductionTest, RequestRangesNotAtZeroAndGridAnchoring) {
  // Source [100, 100], blocks [16, 16], budget 512, axis 1 reduced, request
  // [10, 20): windows of 100 x 48 clipped, one per outer window of columns.
  std::vector<double> v(100 * 100);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 977);
  auto spy = spy_of<DtypeScalarKind::F64>(v, {100, 100}, {16, 16}, 512 * 8);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {1});
  auto got = test::read_as<double>(node, {Range{10, 20}});
  EXPECT_EQ(spy->reads(), (Regions{{{10, 20}, {0, 48}}, {{10, 20}, {48, 96}}, {{10, 20}, {96, 100}}}));
  for (std::size_t i = 0; i < 10; ++i) {
    double acc = 0.0;
    for (std::size_t j = 0; j < 100; ++j) acc += v[(10 + i) * 100 + j];
    EXPECT_EQ(got[i], acc);
  }
}

TEST(ReductionTest, SourceFailureReturnsItsErrorAndTheBuffers) {
  auto spy = spy_of<DtypeScalarKind::F64>(iota_f64(7), {7}, {1}, 8, /*fail_at=*/3);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {0});
  codec::ReadContext ctx;
  alignas(8) double out = 42.0;
  auto r = node.read_data({}, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&out), 8), ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "spy failure");
  EXPECT_EQ(spy->reads().size(), 3u);  // no read after the failure
  EXPECT_EQ(out, 3.0);                 // the running value of the two windows before
  EXPECT_EQ(ctx.pool().default_list().size(), 1u);
  // The next read through the same context gets the buffer back.
  auto again = sum_of<DtypeScalarKind::F64>(spy_of<DtypeScalarKind::F64>(iota_f64(7), {7}, {1}, 8), {0});
  ASSERT_TRUE(again.read_data({}, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&out), 8), ctx));
  EXPECT_EQ(out, 28.0);
  EXPECT_EQ(ctx.pool().default_list().size(), 1u);
}

TEST(ReductionTest, EmptyReducedAxisAndEmptyRequestReadNothing) {
  auto spy = spy_of<DtypeScalarKind::U32>(std::vector<std::uint32_t>{}, {5, 0}, {1, 1}, 64);
  auto node = sum_of<DtypeScalarKind::U32>(spy, {1});
  EXPECT_EQ(test::read_all<std::uint64_t>(node), std::vector<std::uint64_t>(5, 0));
  EXPECT_TRUE(test::read_as<std::uint64_t>(node, {Range{2, 2}}).empty());
  EXPECT_TRUE(spy->reads().empty());

  auto cview = expect(ops::into_type::View<DtypeScalarKind::ComplexF64>::make(test::plain_of<DtypeScalarKind::ComplexF64>(
                          {}, {0, 2})),
                      "view");
  auto prod = expect(ops::reduction::make_reduction<ops::reduction::ProductPolicy<DtypeScalarKind::ComplexF64>>(
                         std::move(cview), std::vector<std::uint64_t>{0}),
                     "product");
  const auto ones = test::read_all<util::complex::ComplexF64>(prod);
  ASSERT_EQ(ones.size(), 2u);
  EXPECT_EQ(ones[1].re, 1.0);
  EXPECT_EQ(ones[1].im, 0.0);
  EXPECT_FALSE(std::signbit(ones[1].im));
}

TEST(ReductionTest, TwoReducedAxesCutByTheGrid) {
  // Source (2, 5, 2, 3), axes 1 and 3 reduced, read windows (1, 2, 1, 2):
  // output (0, 0) takes its elements tile by tile. Values chosen so that the
  // order shows in the rounding.
  std::vector<double> v(60);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % 7 == 0 ? 1e16 : 1.0) * ((i % 2) ? -1.0 : 1.0) + 0.25 * i;
  auto spy = spy_of<DtypeScalarKind::F64>(v, {2, 5, 2, 3}, {1, 2, 1, 2}, 32);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {1, 3});
  const auto got = test::read_all<double>(node);
  auto at = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t d) { return v[((a * 5 + b) * 2 + c) * 3 + d]; };
  for (std::size_t a = 0; a < 2; ++a) {
    for (std::size_t c = 0; c < 2; ++c) {
      double acc = 0.0;
      for (std::size_t b0 = 0; b0 < 5; b0 += 2)
        for (std::size_t d0 = 0; d0 < 3; d0 += 2)
          for (std::size_t b = b0; b < std::min<std::size_t>(b0 + 2, 5); ++b)
            for (std::size_t d = d0; d < std::min<std::size_t>(d0 + 2, 3); ++d) acc += at(a, b, c, d);
      EXPECT_EQ(got[a * 2 + c], acc) << a << "," << c;
    }
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(ReductionTest, BlocksLongerThanWindowsAreReadWhole) {
  // Blocks of 4 rows, read windows of 2 x 2 and several outer windows along
  // the reduced axis: each block is read once and its windows are folded
  // from it, all outer windows of rows [0, 4) before those of rows [4, 8).
  std::vector<double> v(8 * 6);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / static_cast<double>(i + 3);
  auto spy = spy_of<DtypeScalarKind::F64>(v, {8, 6}, {4, 6}, 48);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {1});
  const auto got = test::read_all<double>(node);
  // Read windows of 2 x 2 (a budget of 6 elements), taken from whole blocks
  // read once each.
  const Regions want{{{0, 4}, {0, 6}}, {{4, 8}, {0, 6}}};
  EXPECT_EQ(spy->reads(), want);
  for (std::size_t i = 0; i < 8; ++i) {
    double acc = 0.0;
    for (std::size_t j = 0; j < 6; ++j) acc += v[i * 6 + j];
    EXPECT_EQ(got[i], acc);
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(ReductionTest, GroupedReducedAxesKeepTheTileOrder) {
  // Blocks of 4 x 8 hold several read windows along the columns: each block
  // is read once and its windows are folded tile by tile, in the order the
  // windows alone would give: 2^53 and -2^53 (rows 0 and 1 of the first
  // tile) cancel before the 1.0 of the second tile is added.
  util::scale_read_shape::Window w{4, 8};
  const std::vector<std::uint64_t> extent{8, 8};
  const std::vector<std::size_t> order{1, 0};
  util::scale_read_shape::scale_read_shape(w, extent, extent, 8, order);
  ASSERT_GE(w[0], 2u);
  ASSERT_LT(w[1], 8u);  // several windows per block
  std::vector<double> v(8 * 8, 0.0);
  v[0] = 0x1p53;
  v[8] = -0x1p53;
  v[w[1]] = 1.0;
  auto spy = spy_of<DtypeScalarKind::F64>(v, {8, 8}, {4, 8}, 64);
  auto node = sum_of<DtypeScalarKind::F64>(spy, {0, 1});
  EXPECT_EQ(test::read_all<double>(node), std::vector<double>{1.0});  // row-major order would give 0.0
  EXPECT_EQ(spy->reads(), (Regions{{{0, 4}, {0, 8}}, {{4, 8}, {0, 8}}}));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

using ops::shape_ops::broadcast::Broadcast;
using ops::shape_ops::flip::Flip;
using ops::shape_ops::permute_axes::PermuteAxes;
using ops::shape_ops::reshape::Reshape;
using ops::shape_ops::tile::Tile;

std::string error_of(const Status& s) { return s ? "ok" : s.error().message(); }

// The sum over `axes` of `source`, read whole with `ctx`.
std::vector<double> sum_read(ArrayStorageAny source, std::vector<std::uint64_t> axes, codec::ReadContext& ctx) {
  auto view = expect(ops::into_type::View<DtypeScalarKind::F64>::make(std::move(source)), "view");
  auto node = expect(ops::reduction::make_reduction<ops::reduction::SumPolicy<DtypeScalarKind::F64>>(
                         std::move(view), axes, {}),
                     "node");
  std::uint64_t n = 1;
  for (std::uint64_t e : node.shape()) n *= e;
  std::vector<double> out(n);
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), n * sizeof(double));
  EXPECT_EQ(error_of(node.read_data(test::full(node.shape()), bytes, ctx)), "ok");
  return out;
}

// A shape node over `source` as a handle.
template <typename Node, typename... Args>
ArrayStorageAny view_of(ArrayStorageAny source, Args&&... args) {
  return std::move(array::Array(expect(Node::make(std::move(source), std::forward<Args>(args)...), "view")))
      .into_any()
      .storage();
}

TEST(ReductionWalk, EachBlockOfACompressedSourceIsDecodedOnce) {
  // Windows of 64 items, smaller than the blocks: a row of windows crosses
  // several blocks, more than a read context keeps outside a walk. Each
  // block is still decoded once, directly and through shape nodes (all the
  // blocks of this source fit the walk's cache at once), and every
  // sum is the one the same reduction gives over an uncompressed source of
  // the same layout (the fold order is the windows', not the blocks').
  const std::vector<std::uint64_t> shape{64, 96};
  std::vector<double> v(64 * 96);
  std::mt19937_64 rng(7);
  for (double& x : v) x = std::ldexp(static_cast<double>(rng() >> 11), -40) - 4096.0;
  const ArrayStorageAny plain = test::plain_of<DtypeScalarKind::F64>(v, shape);
  constexpr std::uint64_t READ_SIZE = 64 * sizeof(double);
  using Shape = std::vector<std::uint64_t>;
  struct Read {
    const char* name;
    std::function<ArrayStorageAny(ArrayStorageAny)> view;
    Shape axes;
  };
  const auto as_is = [](ArrayStorageAny s) { return s; };
  const std::vector<Read> reads{
      {"all", as_is, {0, 1}},
      {"axis 0", as_is, {0}},
      {"axis 1", as_is, {1}},
      {"flatten", [](ArrayStorageAny s) { return view_of<Reshape>(std::move(s), Shape{64 * 96}); }, {0}},
      {"reshape", [](ArrayStorageAny s) { return view_of<Reshape>(std::move(s), Shape{8, 8, 96}); }, {0, 2}},
      {"permute", [](ArrayStorageAny s) { return view_of<PermuteAxes>(std::move(s), Shape{1, 0}); }, {0}},
      {"flip", [](ArrayStorageAny s) { return view_of<Flip>(std::move(s), Shape{0, 1}); }, {1}},
      {"tile", [](ArrayStorageAny s) { return view_of<Tile>(std::move(s), std::uint64_t{3}, std::uint64_t{1}); },
       {0, 1}}};
  for (const storage::params::BlockShape& block :
       {storage::params::BlockShape{16, 12}, {64, 12}, {8, 96}, {4, 4}}) {
    codec::ReadContext ctx;
    storage::params::ArrayParams p = test::fixed_params(block, READ_SIZE);
    auto compact =
        std::move(array::Array(expect(storage::compact::compact_with(plain, p, ctx), "compact"))).into_any();
    const std::uint64_t blocks = (64 / block[0]) * (96 / block[1]);
    auto same_layout = ArrayStorageAny(std::make_shared<const test::SpyStorage>(plain, test::fixed_params(block, READ_SIZE)));
    for (const Read& r : reads) {
      SCOPED_TRACE(testing::Message() << block[0] << "x" << block[1] << " " << r.name);
      codec::ReadContext fresh, other;
      EXPECT_EQ(sum_read(r.view(compact.storage()), r.axes, fresh), sum_read(r.view(same_layout), r.axes, other));
      EXPECT_EQ(fresh.blocks_decoded(), blocks);
      // The walk's blocks are let go when it ends.
      EXPECT_LE(fresh.block_cache().blocks_held(), codec::BlockCache::RETAIN_BLOCKS);
    }
  }
}

TEST(ReductionWalk, ElongatedBlocksAreDecodedOnceWhenARowOfThemOutgrowsTheCache) {
  // 2048 x 4608 f64 (72 MiB) in 64 blocks of 1.125 MiB, as flat rows or tall
  // columns, read in windows far smaller than the blocks: a row (or column)
  // of blocks is more than the walk's cache keeps by itself, so the walk
  // must band by blocks, or keep the row it cuts across, to decode each
  // block once.
  const std::vector<std::uint64_t> shape{2048, 4608};
  std::vector<double> v(2048 * 4608);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 1000);
  const ArrayStorageAny plain = test::plain_of<DtypeScalarKind::F64>(v, shape);
  using Shape = std::vector<std::uint64_t>;
  const auto flatten = [](ArrayStorageAny s) { return view_of<Reshape>(std::move(s), Shape{2048 * 4608}); };
  for (const storage::params::BlockShape& block : {storage::params::BlockShape{32, 4608}, {2048, 72}}) {
    codec::ReadContext ctx;
    storage::params::ArrayParams p = test::fixed_params(block, 48 << 10);
    auto compact =
        std::move(array::Array(expect(storage::compact::compact_with(plain, p, ctx), "compact"))).into_any();
    for (const Shape& axes : {Shape{0, 1}, Shape{0}, Shape{1}, Shape{}}) {
      SCOPED_TRACE(testing::Message() << block[0] << "x" << block[1] << " axes " << axes.size()
                                      << (axes.empty() ? " flatten" : ""));
      codec::ReadContext fresh;
      const auto got = axes.empty() ? sum_read(flatten(compact.storage()), {0}, fresh)
                                    : sum_read(compact.storage(), axes, fresh);
      EXPECT_EQ(fresh.blocks_decoded(), 64u);
      EXPECT_EQ(got.size(), axes.size() == 1 ? shape[1 - axes[0]] : 1u);
      // The decoded blocks the read leaves on the context (cached, spare or
      // in the decoder's scratch) are let go down to the retention.
      EXPECT_LE(fresh.block_cache().bytes_reserved() + fresh.scratch_a().capacity() + fresh.scratch_b().capacity(),
                codec::BlockCache::RETAIN_BYTES);
    }
  }
}

TEST(ReductionWalk, BroadcastComputedSourceIsReadOncePerReduction) {
  // A computed (1, 96) row broadcast to (64, 96), summed in windows of 64
  // items: the row is read once per reduction, not once per window, and the
  // next reduction reads it again.
  std::vector<double> row(96);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<double>(j % 7) - 3.0;
  auto spy = test::spy_of<DtypeScalarKind::F64>(row, {1, 96}, {1, 12}, 64 * sizeof(double));
  auto wide = std::move(array::Array(expect(Broadcast<ArrayStorageAny>::make(ArrayStorageAny(spy),
                                                                              std::vector<std::uint64_t>{64, 96}),
                                            "broadcast")))
                  .into_any()
                  .storage();
  double row_sum = 0.0;
  for (double x : row) row_sum += x;
  codec::ReadContext ctx;
  EXPECT_EQ(sum_read(wide, {1}, ctx), std::vector<double>(64, row_sum));
  EXPECT_EQ(spy->reads().size(), 1u);
  EXPECT_EQ(sum_read(wide, {0, 1}, ctx), std::vector<double>{64 * row_sum});
  EXPECT_EQ(spy->reads().size(), 2u);
}

// Adds two f64 operands elementwise, reading both for the region asked.
class AddNode final : public storage::core::ArrayStorage {
 public:
  AddNode(ArrayStorageAny a, ArrayStorageAny b) : a_(std::move(a)), b_(std::move(b)) {}
  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    QEL_TRY(a_.read_data(region, out, ctx));
    codec::TmpBuf other = QEL_TRY(storage::core::default_read_data(b_, region, ctx));
    const std::size_t n = out.size() / sizeof(double);
    for (std::size_t i = 0; i < n; ++i) {
      double x, y;
      std::memcpy(&x, out.data() + i * sizeof(double), sizeof x);
      std::memcpy(&y, other.data() + i * sizeof(double), sizeof y);
      x += y;
      std::memcpy(out.data() + i * sizeof(double), &x, sizeof x);
    }
    return {};
  }
  std::span<const std::uint64_t> shape() const override { return a_.shape(); }
  const dtype::Dtype& dtype() const override { return a_.dtype(); }
  storage::params::ArraySpec spec() const override { return a_.spec(); }
  void append_operands(std::vector<const ArrayStorageAny*>& out) const override {
    out.insert(out.end(), {&a_, &b_});
  }

 private:
  ArrayStorageAny a_, b_;
};

ArrayStorageAny add(ArrayStorageAny a, ArrayStorageAny b) {
  return ArrayStorageAny(std::make_shared<const AddNode>(std::move(a), std::move(b)));
}

TEST(ReductionWalk, SharedNodeIsComputedOncePerWindow) {
  // x = x + x twenty times over a computed leaf: every node is both operands
  // of the next, so without keeping its last region the leaf would be read
  // 2^20 times per window. It is read once per window of the sum.
  std::vector<double> v(64 * 96);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 5);
  auto spy = test::spy_of<DtypeScalarKind::F64>(v, {64, 96}, {16, 12}, 64 * sizeof(double));
  ArrayStorageAny x(spy);
  for (int k = 0; k < 20; ++k) x = add(x, x);
  codec::ReadContext ctx;
  const std::vector<double> got = sum_read(x, {1}, ctx);
  for (std::size_t i = 0; i < 64; ++i) {
    double row = 0.0;
    for (std::size_t j = 0; j < 96; ++j) row += v[i * 96 + j];
    EXPECT_EQ(got[i], row * 1048576.0);
  }
  const auto& reads = spy->reads();
  EXPECT_GT(reads.size(), 8u);
  std::set<std::vector<std::uint64_t>> distinct;
  for (const auto& r : reads) distinct.insert({r[0].start, r[0].end, r[1].start, r[1].end});
  EXPECT_EQ(distinct.size(), reads.size());
  spy->reads().clear();
  // One element through the windowed read's small path.
  std::vector<double> one(1);
  EXPECT_EQ(error_of(x.read_data(std::vector<Range>{{3, 4}, {5, 6}},
                                 {reinterpret_cast<std::uint8_t*>(one.data()), sizeof(double)}, ctx)),
            "ok");
  EXPECT_EQ(one[0], v[3 * 96 + 5] * 1048576.0);
  EXPECT_EQ(spy->reads().size(), 1u);
}

TEST(ReductionWalk, LargeWindowsAreFoldedASlabAtATime) {
  // One 512 x 512 f64 window of 2 MiB is read and folded in slabs of 128
  // rows; every output element still meets its elements in the window's
  // order, and argmax's positions count across the slabs.
  constexpr std::size_t N = 512;
  std::vector<double> v(N * N);
  std::mt19937_64 rng(11);
  for (double& x : v) x = std::ldexp(static_cast<double>(rng() >> 11), -50) - 1.0;
  v[300 * N + 7] = 9.0;  // column 7's maximum, in the third slab
  v[450 * N + 7] = 9.0;  // a later tie: the first one counts
  const auto read = [&](std::shared_ptr<const test::SpyStorage>& spy) {
    spy = test::spy_of<DtypeScalarKind::F64>(v, {N, N}, {N, N}, N * N * sizeof(double));
    return ArrayStorageAny(spy);
  };
  std::shared_ptr<const test::SpyStorage> spy;
  codec::ReadContext ctx;

  double all = 0.0;
  for (double x : v) all += x;
  EXPECT_EQ(sum_read(read(spy), {0, 1}, ctx), std::vector<double>{all});
  EXPECT_EQ(spy->reads(), (Regions{{{0, 128}, {0, N}}, {{128, 256}, {0, N}}, {{256, 384}, {0, N}}, {{384, 512}, {0, N}}}));

  std::vector<double> rows(N, 0.0), cols(N, 0.0);
  std::vector<std::uint64_t> argmax(N, 0);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      rows[i] += v[i * N + j];
      cols[j] += v[i * N + j];
      if (v[i * N + j] > v[argmax[j] * N + j]) argmax[j] = i;
    }
  }
  EXPECT_EQ(sum_read(read(spy), {1}, ctx), rows);
  EXPECT_EQ(sum_read(read(spy), {0}, ctx), cols);
  EXPECT_EQ(argmax[7], 300u);
  auto view = expect(ops::into_type::View<DtypeScalarKind::F64>::make(read(spy)), "view");
  auto node = expect(ops::reduction::make_reduction<ops::reduction::ArgMaxPolicy<DtypeScalarKind::F64>>(
                         std::move(view), std::vector<std::uint64_t>{0}, {}),
                     "argmax");
  std::vector<std::uint64_t> got(N);
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, N}},
                                    {reinterpret_cast<std::uint8_t*>(got.data()), N * sizeof(std::uint64_t)}, ctx)),
            "ok");
  EXPECT_EQ(got, argmax);
  EXPECT_EQ(spy->reads().size(), 4u);
}

}  // namespace
}  // namespace qel
