/*
 * Tests compaction and materialisation of arrays. `compact_with` reads a source storage window by
 * window, cuts each window into blocks of the requested shape and encodes them into an in-memory
 * block table. `compact_into_builder` instead sends the same blocks to a builder that the caller's
 * factory makes from a `CompactionPlan`. The tests wrap sources in `SpyStorage` to record the
 * regions each window reads, or to fail part way, and `to_ndarray_buf` is checked to split reads
 * by the source's read size. The blocks' write order, zero-filled edge blocks, refused item sizes
 * and block shapes, and full round trips over every scalar kind are compared against
 * `reference_read` and a hand-cut block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "array.hpp"
#include "storage/compact.hpp"
#include "storage/scalar.hpp"
#include "storage_test_util.hpp"

using namespace qel;
using namespace qel::test;
using dtype::Dtype;
using dtype::DtypeScalarKind;
using storage::compact::compact_into_builder;
using storage::compact::compact_with;
using storage::compact::CompactionPlan;
using storage::params::ArrayParams;
using storage::params::BlockShapeTag;

namespace {

using BlockShape = util::ArrayVec<std::uint32_t, 8>;

// Moves the compacted storage into an `Array` and erases its type so tests can read it like any
// other array.
array::ArrayAny any_of(storage::compressed::Compact c) { return std::move(array::Array(std::move(c))).into_any(); }

// Lets test storages such as `SpyStorage` and `StubStorage` be read and compacted like real
// arrays.
template <typename S>
array::ArrayAny wrap(std::shared_ptr<const S> s) { return array::ArrayAny(ArrayStorageAny(s)); }

// The item count is the product of the range lengths. An empty region (0-d) gives one item, and
// any empty range gives zero bytes. A read failure stops the test through `expect`.
std::vector<std::uint8_t> materialise(const array::ArrayAny& a, const std::vector<Range>& region) {
  std::size_t items = 1;
  for (auto& r : region) items *= r.len();
  util::AlignedBytes out(16);
  out.resize(items * a.storage().dtype().itemsize());
  codec::ReadContext ctx;
  // `to_ndarray_buf` writes the region in row-major order into the buffer sized above.
  expect(array::to_ndarray_buf(a, region, out.span(), ctx), "materialise");
  return {out.span().begin(), out.span().end()};
}

}  // namespace

TEST(Compaction, StoresBlocksWindowByWindow) {
  // 8 x 8 u8 compacted with block [4, 4] and read size 16, then recompacted
  // with block [2, 2]: seed [2, 2], budget 16 / 4 = 4 blocks, windows of 2 x 2.
  std::vector<std::uint8_t> src = random_bytes(64, 1);
  auto plain = array::ArrayAny(plain_from_bytes(src, {8, 8}, Dtype::scalar(DtypeScalarKind::U8)));
  codec::ReadContext ctx;
  ArrayParams first = fixed_params({4, 4}, 16);
  auto c44 = any_of(expect(compact_with(plain.storage(), first, ctx), "first"));
  EXPECT_EQ(c44.storage().settings().read_size, 16u);
  ArrayParams second = fixed_params({2, 2});
  auto c22 = expect(compact_with(c44.storage(), second, ctx), "second");
  // The 8 x 8 array has a 4 x 4 grid of 2 x 2 blocks, numbered row-major. The first window holds
  // blocks 0, 1, 4 and 5, the window to its right holds 2, 3, 6 and 7, and the next window row
  // starts at 8.
  EXPECT_EQ(write_order(c22.block_table(), 16),
            (std::vector<std::uint64_t>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
  // The inherited read size passes on; params fill in from the source.
  EXPECT_EQ(second.read_size, 16u);
  auto back = any_of(std::move(c22));
  EXPECT_EQ(materialise(back, {{0, 8}, {0, 8}}), src);

  // Seed [1, 1] and a budget of 4 blocks on a 10 x 10 grid: windows of 1 x 4
  // blocks (4, 4 and 2 wide along each row), blocks written in number order.
  std::vector<std::uint8_t> src100 = random_bytes(100, 2);
  auto inner = plain_from_bytes(src100, {10, 10}, Dtype::scalar(DtypeScalarKind::U8));
  // The spy reports block [1, 1] and read size 4 for the source, and that is what sets the
  // windows.
  auto spy = std::make_shared<const SpyStorage>(inner, fixed_params({1, 1}, 4));
  ArrayParams unit = fixed_params({1, 1});
  auto c11 = expect(compact_with(wrap(spy).storage(), unit, ctx), "unit blocks");
  std::vector<std::uint64_t> in_order(100);
  for (std::uint64_t i = 0; i < 100; ++i) in_order[i] = i;
  EXPECT_EQ(write_order(c11.block_table(), 100), in_order);
  // Ten rows of three windows (columns [0, 4), [4, 8), [8, 10)) give 30 reads; reads 1 and 2 are
  // the last two windows of row 0.
  ASSERT_EQ(spy->reads().size(), 30u);
  EXPECT_EQ(spy->reads()[1], (std::vector<Range>{{0, 1}, {4, 8}}));
  EXPECT_EQ(spy->reads()[2], (std::vector<Range>{{0, 1}, {8, 10}}));
}

TEST(Compaction, ReadsWholeBlockWindowsAndZeroFillsEdges) {
  // 10 u32 items, block [2], source block [4] and read size 16: windows of 2
  // blocks, read as [0, 4), [4, 8), [8, 10); blocks written in number order.
  std::vector<std::uint8_t> src(40);
  for (std::uint32_t i = 0; i < 10; ++i) {
    std::uint32_t v = 100 + i;
    std::memcpy(src.data() + 4 * i, &v, 4);
  }
  auto inner = plain_from_bytes(src, {10}, Dtype::scalar(DtypeScalarKind::U32));
  auto spy = std::make_shared<const SpyStorage>(inner, fixed_params({4}, 16));
  codec::ReadContext ctx;
  ArrayParams p = fixed_params({2});
  p.read_size = 1 << 20;  // the result's read size, not the windows'
  auto c = expect(compact_with(wrap(spy).storage(), p, ctx), "compact");
  ASSERT_EQ(spy->reads().size(), 3u);
  // The windows follow the source's block [4], not the result's block [2].
  EXPECT_EQ(spy->reads()[0], (std::vector<Range>{{0, 4}}));
  EXPECT_EQ(spy->reads()[1], (std::vector<Range>{{4, 8}}));
  EXPECT_EQ(spy->reads()[2], (std::vector<Range>{{8, 10}}));
  // Ten items in blocks of 2 make five blocks, written in number order.
  EXPECT_EQ(write_order(c.block_table(), 5), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c.spec().read_size(), std::uint64_t{1} << 20);

  // Block [4]: block 2 holds items 8 and 9, then zeros, though the block
  // buffer last held block 1.
  ArrayParams p4 = fixed_params({4});
  // Compacted straight from the plain source, with no spy: three blocks of 4, so the table holds
  // 12 items, two of them padding.
  auto c4 = expect(compact_with(inner, p4, ctx), "compact4");
  EXPECT_EQ(c4.block_table().nitems(), 12u);
  std::vector<std::uint32_t> block(4);
  // `read_block` decodes block 2 into a 16-byte view of the four `u32` values.
  ASSERT_TRUE(c4.block_table().read_block(2, {reinterpret_cast<std::uint8_t*>(block.data()), 16}, ctx));
  EXPECT_EQ(block, (std::vector<std::uint32_t>{108, 109, 0, 0}));
  // Materialising drops the padding and returns exactly the 40 source bytes.
  EXPECT_EQ(materialise(any_of(std::move(c4)), {{0, 10}}), src);
}

TEST(Compaction, SourceFailureIsReturnedUnchanged) {
  std::vector<std::uint8_t> src(40, 1);
  auto inner = plain_from_bytes(src, {10}, Dtype::scalar(DtypeScalarKind::U32));
  // The spy's third argument makes it fail; its error must come back with its message unchanged.
  auto spy = std::make_shared<const SpyStorage>(inner, fixed_params({4}, 16), 3);
  codec::ReadContext ctx;
  ArrayParams p = fixed_params({2});
  auto r = compact_with(wrap(spy).storage(), p, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "spy failure");
  // Exactly three reads are recorded before the call ends.
  EXPECT_EQ(spy->reads().size(), 3u);
}

TEST(Compaction, EmptyAxesAndZeroDimensionalArrays) {
  codec::ReadContext ctx;
  // Shape [0, 5] holds no items, so the table has neither items nor records.
  auto empty = array::ArrayAny(plain_from_bytes({}, {0, 5}, Dtype::scalar(DtypeScalarKind::F64)));
  ArrayParams p;
  auto c = expect(compact_with(empty.storage(), p, ctx), "empty");
  EXPECT_EQ(c.block_table().nitems(), 0u);
  EXPECT_EQ(c.block_table().num_records(), 0u);
  // A region with an empty first range gives no bytes.
  EXPECT_TRUE(materialise(any_of(std::move(c)), {{0, 0}, {0, 5}}).empty());

  std::vector<std::uint8_t> one{1, 2, 3, 4, 5, 6, 7, 8};
  // A 0-d array has one item, stored as one record of 8 bytes.
  auto zero_d = array::ArrayAny(plain_from_bytes(one, {}, Dtype::scalar(DtypeScalarKind::I64)));
  ArrayParams q;
  auto z = expect(compact_with(zero_d.storage(), q, ctx), "zero-d");
  EXPECT_EQ(z.block_table().nitems(), 1u);
  EXPECT_EQ(z.block_table().num_records(), 1u);
  EXPECT_EQ(materialise(any_of(std::move(z)), {}), one);
}

TEST(Compaction, GivenBlockShapeWithoutTagsIsKept) {
  // A plain source's tags are "any" on every axis: they must not turn a block
  // shape the caller gave into a mere seed for tuning.
  codec::ReadContext ctx;
  std::vector<std::uint8_t> bytes(100 * 60 * 4);
  auto src = array::ArrayAny(plain_from_bytes(bytes, {100, 60}, Dtype::scalar(DtypeScalarKind::F32)));
  struct Case {
    std::optional<BlockShape> shape;
    std::optional<util::ArrayVec<BlockShapeTag, 8>> tags;
    BlockShape want;
  };
  // The third case has axis 0 fixed at 1 and axis 1 tagged any, and the block comes out spanning
  // all 60 columns.
  const Case cases[] = {
      {BlockShape{3, 5}, std::nullopt, BlockShape{3, 5}},
      {BlockShape{100, 1}, std::nullopt, BlockShape{100, 1}},
      // Given tags still rule their block shape.
      {BlockShape{1, 1}, util::ArrayVec<BlockShapeTag, 8>{BlockShapeTag::Fixed, BlockShapeTag::Any},
       BlockShape{1, 60}},
  };
  for (const Case& c : cases) {
    ArrayParams p;
    p.block_shape = c.shape;
    p.block_shape_tag = c.tags;
    auto out = expect(compact_with(src.storage(), p, ctx), "compact");
    auto any = any_of(std::move(out));
    EXPECT_EQ(BlockShape::from_slice(any.storage().block_shape()), c.want);
  }
  // A block shape that does not fit the array is refused, not re-chosen.
  ArrayParams bad;
  bad.block_shape = BlockShape{99999, 1};
  auto r = compact_with(src.storage(), bad, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "block_shape [99999, 1] is invalid for array shape [100, 60]");
}

TEST(Compaction, LevelBelongsToTheSpecNotTheTable) {
  codec::ReadContext ctx;
  auto src = array::ArrayAny(plain_from_bytes(random_bytes(4000, 2), {1000}, Dtype::scalar(DtypeScalarKind::F32)));
  ArrayParams a, b;
  ASSERT_TRUE(b.set_level(19));
  ASSERT_TRUE(b.set_filters(std::vector<codec::filter::Filter>{codec::filter::Filter::BitShuffle}));
  auto ca = expect(compact_with(src.storage(), a, ctx), "a");
  auto cb = expect(compact_with(src.storage(), b, ctx), "b");
  // Both tables differ only in level and filter. The level is read from the spec, while the
  // filters are kept in the block table.
  EXPECT_EQ(ca.spec().codec().level, 3);
  EXPECT_EQ(cb.spec().codec().level, 19);
  EXPECT_EQ(cb.block_table().filters(), codec::filter::FilterList{codec::filter::Filter::BitShuffle});
  // Only block_size given: the rest comes from the source.
  ArrayParams only;
  only.block_size = 1024;
  auto co = expect(compact_with(src.storage(), only, ctx), "only");
  EXPECT_EQ(co.spec().block_size(), 1024u);
  EXPECT_EQ(co.spec().read_size(), src.storage().settings().read_size);
}

TEST(Compaction, RefusesItemSizeZeroAndOversizedBlocks) {
  codec::ReadContext ctx;
  // A struct without fields has item size 0: refused before any division.
  auto empty_struct = expect(Dtype::new_struct({}, {}, 0, 1), "struct");
  const std::string zero_msg = "dtype " + empty_struct.display() + " has item size 0; zero-sized elements are not supported";
  // The int only gives the pointer an owner that outlives the call; the item-size check refuses
  // the dtype.
  auto owner = std::make_shared<int>(0);
  auto plain = storage::plain::Plain::make(owner, reinterpret_cast<const std::uint8_t*>(owner.get()), vec({4}),
                                           std::vector<std::int64_t>{0}, empty_struct);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), zero_msg);
  // Its spec is settled for u8: nothing else could be.
  auto zero = wrap(std::make_shared<const StubStorage>(vec({4}), empty_struct, Dtype::scalar(DtypeScalarKind::U8)));
  ArrayParams p;
  auto r = compact_with(zero.storage(), p, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), zero_msg);
  // The failed call leaves `p.block_shape` unset, so the params are not filled in on this path.
  EXPECT_FALSE(p.block_shape.has_value());
  std::vector<Range> region{{0, 4}};
  // Materialising a zero-item-size storage fails with the same message, even with an empty
  // destination.
  auto m = array::to_ndarray_buf(zero, region, {}, ctx);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), zero_msg);

  // 65536 x 65536 items per block cannot be counted in 32 bits.
  std::vector<std::uint64_t> big{65536, 65536};
  auto s = std::move(array::Array(expect(storage::scalar::Scalar::make(std::uint8_t{1}, big), "s"))).into_any();
  ArrayParams q = fixed_params({65536, 65536});
  auto rq = compact_with(s.storage(), q, ctx);
  ASSERT_FALSE(rq.has_value());
  // 65536 * 65536 = 2^32 items, one more than `uint32_t` can hold.
  EXPECT_EQ(rq.error().message(), "block_shape [65536, 65536] has more than 4294967295 items per block");
  // 2^30 items of 8 bytes: blocks must stay below 2^32 bytes.
  std::vector<std::uint64_t> long_axis{std::uint64_t{1} << 30};
  auto sl = std::move(array::Array(expect(storage::scalar::Scalar::make(1.0, long_axis), "s"))).into_any();
  ArrayParams ql = fixed_params({1u << 30});
  auto rl = compact_with(sl.storage(), ql, ctx);
  ASSERT_FALSE(rl.has_value());
  // 2^30 items * 8 bytes = 8589934592, above the 2^32-byte limit.
  EXPECT_EQ(rl.error().message(),
            "block_shape [1073741824] with dtype f64 makes blocks of 8589934592 bytes; a block must stay below "
            "4294967296 bytes");
}

TEST(Materialise, SingleReadWithinBudgetElseWindows) {
  // read_size 1024, 8-byte items: 128 items in one read, 129 in windows.
  std::vector<std::uint8_t> src = random_bytes(8 * 1000, 3);
  auto inner = plain_from_bytes(src, {1000}, Dtype::scalar(DtypeScalarKind::U64));
  ArrayParams p = fixed_params({16}, 1024);
  auto spy = std::make_shared<const SpyStorage>(inner, p);
  auto a = wrap(spy);
  // [5, 133) is 128 items, exactly 1024 bytes, and so a single read.
  EXPECT_EQ(materialise(a, {{5, 133}}), reference_read(src, {1000}, 8, {{5, 133}}));
  EXPECT_EQ(spy->reads().size(), 1u);
  spy->reads().clear();
  // [5, 134) is 129 items, one over the budget, so the read is split into several windows.
  EXPECT_EQ(materialise(a, {{5, 134}}), reference_read(src, {1000}, 8, {{5, 134}}));
  EXPECT_GT(spy->reads().size(), 1u);

  // read_size 64 (budget 8), block 16: window 8, region [3, 20) read as
  // [3, 8), [8, 16), [16, 20).
  auto spy8 = std::make_shared<const SpyStorage>(inner, fixed_params({16}, 64));
  EXPECT_EQ(materialise(wrap(spy8), {{3, 20}}), reference_read(src, {1000}, 8, {{3, 20}}));
  // Window edges fall on multiples of the 8-item budget, so the first window stops at 8, not at 3
  // + 8.
  ASSERT_EQ(spy8->reads().size(), 3u);
  EXPECT_EQ(spy8->reads()[0], (std::vector<Range>{{3, 8}}));
  EXPECT_EQ(spy8->reads()[1], (std::vector<Range>{{8, 16}}));
  EXPECT_EQ(spy8->reads()[2], (std::vector<Range>{{16, 20}}));
}

TEST(Materialise, FailingWindowLeavesEarlierWindowsInPlace) {
  std::vector<std::uint8_t> src = random_bytes(8 * 1000, 4);
  auto inner = plain_from_bytes(src, {1000}, Dtype::scalar(DtypeScalarKind::U64));
  // Same windows as above, [3, 8), [8, 16), [16, 20), with the spy failing so the third one is not
  // delivered.
  auto spy = std::make_shared<const SpyStorage>(inner, fixed_params({16}, 64), 3);
  std::vector<std::uint64_t> out(17, 0);
  codec::ReadContext ctx;
  std::vector<Range> region{{3, 20}};
  Status st = array::to_ndarray_buf(wrap(spy), region, {reinterpret_cast<std::uint8_t*>(out.data()), 136}, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "spy failure");
  // The first two windows, 5 + 8 = 13 items starting at byte 3 * 8 = 24, stay in the output.
  EXPECT_EQ(std::memcmp(out.data(), src.data() + 24, 13 * 8), 0);
  // The last four items, from the third window, keep their initial zeros.
  for (std::size_t i = 13; i < 17; ++i) EXPECT_EQ(out[i], 0u);
}

TEST(RoundTrip, EveryElementTypeFilterAndLayout) {
  struct Layout {
    std::vector<std::uint64_t> shape;
    BlockShape block;
  };
  // The layouts cover 0-d, 1-D with an edge block, 3-D, 4-D with a unit axis, and a shape with a
  // zero extent.
  const Layout layouts[] = {
      {{}, {}},
      {{10}, {4}},
      {{13, 7, 9}, {4, 3, 2}},
      {{5, 1, 6, 3}, {2, 1, 4, 3}},
      {{3, 0, 4}, {2, 1, 2}},
  };
  std::vector<Dtype> dtypes;
  for (DtypeScalarKind kind : dtype::ALL_SCALAR_KINDS) dtypes.push_back(Dtype::scalar(kind));
  std::vector<dtype::DtypeField> fields;
  fields.push_back({"a", 0, Dtype::scalar(DtypeScalarKind::I32)});
  fields.push_back({"b", 8, Dtype::scalar(DtypeScalarKind::F64)});
  // A 16-byte struct with alignment 8: an `i32` at offset 0 and an `f64` at offset 8, with padding
  // bytes between them.
  dtypes.push_back(expect(Dtype::new_struct(std::move(fields), {}, 16, 8), "struct"));

  std::mt19937 rng(5);
  codec::ReadContext ctx;
  for (const Dtype& dt : dtypes) {
    for (auto filter : {codec::filter::Filter::ByteShuffle, codec::filter::Filter::BitShuffle}) {
      for (const Layout& l : layouts) {
        std::uint64_t items = 1;
        for (auto e : l.shape) items *= e;
        // Each case takes its seed from the outer generator, so the data differs per case but
        // stays reproducible.
        std::vector<std::uint8_t> src = random_bytes(items * dt.itemsize(), rng());
        auto plain = array::ArrayAny(plain_from_bytes(src, l.shape, dt));
        // A small read size, so that reads and compaction go window by window.
        ArrayParams p = fixed_params(l.block, 24 * dt.itemsize());
        ASSERT_TRUE(p.set_filters(std::vector<codec::filter::Filter>{filter}));
        auto c = any_of(expect(compact_with(plain.storage(), p, ctx), "compact"));
        std::vector<Range> all;
        for (auto e : l.shape) all.push_back({0, e});
        EXPECT_EQ(materialise(c, all), src);
        for (int trial = 0; trial < 10; ++trial) {
          std::vector<Range> region;
          for (auto e : l.shape) {
            // Both ends are drawn from 0 to e inclusive and then ordered, so a range may be empty
            // or span the whole axis.
            std::uint64_t a = rng() % (e + 1), b = rng() % (e + 1);
            region.push_back({std::min(a, b), std::max(a, b)});
          }
          EXPECT_EQ(materialise(c, region), reference_read(src, l.shape, dt.itemsize(), region))
              << dt.display() << " shape " << util::fmt::bracketed(l.shape) << " trial " << trial;
        }
      }
    }
  }
}

namespace {

// A sink that only records what it is given, as an archive writer would
// stream it.
class RecordingBuilder final : public storage::block::BlockTableBuilder {
 public:
  // Keeps a non-owning pointer, so the caller's vector must outlive the builder.
  explicit RecordingBuilder(std::vector<std::uint64_t>* order) : order_(order) {}
  Status write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) override {
    order_->push_back(index);
    bytes_ += bytes.size();
    return {};
  }
  // Fails when no byte arrived, so a compaction that wrote nothing surfaces as an error.
  Status finalize() && {
    if (bytes_ == 0) return make_error(ErrorKind::Io, "nothing written");
    return {};
  }

 private:
  std::vector<std::uint64_t>* order_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

TEST(Compaction, DrivesAnyBuilder) {
  std::vector<std::uint8_t> src = random_bytes(64, 7);
  auto plain = array::ArrayAny(plain_from_bytes(src, {8, 8}, Dtype::scalar(DtypeScalarKind::U8)));
  codec::ReadContext ctx;
  ArrayParams first = fixed_params({4, 4}, 16);
  auto c44 = any_of(expect(compact_with(plain.storage(), first, ctx), "first"));
  std::vector<std::uint64_t> order;
  std::uint64_t started_with = 0;
  ArrayParams p = fixed_params({2, 2});
  // The factory gets the plan first; only then are blocks streamed to the builder it returns.
  Status st = compact_into_builder(c44.storage(), p, ctx, [&](CompactionPlan& plan) -> Result<RecordingBuilder> {
    started_with = plan.nblocks;
    // A 2 x 2 `u8` block holds 4 items.
    EXPECT_EQ(plan.block_size, 4u);
    EXPECT_EQ(plan.block_shape, (storage::params::BlockShape{2, 2}));
    return RecordingBuilder(&order);
  });
  ASSERT_TRUE(st.has_value());
  // The 8 x 8 array holds 16 blocks of 2 x 2.
  EXPECT_EQ(started_with, 16u);
  // The order is the same window-by-window order as the in-memory table in the first test.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));

  // A failing start ends the call before any window is read.
  Status failed = compact_into_builder(
      c44.storage(), p, ctx, [&](CompactionPlan&) -> Result<RecordingBuilder> {
        return make_error(ErrorKind::Io, "IO error: disk full");
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "IO error: disk full");
}

namespace {

// Keeps copies of what it is given, taking every block through write_block
// (no room of its own), as an archive writer does.
class CopyingBuilder final : public storage::block::BlockTableBuilder {
 public:
  // One slot per block; `at()` throws for an index outside the plan's block count.
  explicit CopyingBuilder(std::uint64_t nblocks) : blocks_(nblocks) {}
  Status write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) override {
    blocks_.at(index).assign(bytes.begin(), bytes.end());
    order_.push_back(index);
    return {};
  }
  // Hands back both the block copies and the order they arrived in; the caller reads them as
  // `.first` and `.second`.
  Result<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<std::uint64_t>>> finalize() && {
    return std::pair{std::move(blocks_), std::move(order_)};
  }

 private:
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::vector<std::uint64_t> order_;
};

// Block b of a row-major u16 array cut by hand, zero beyond the edges.
std::vector<std::uint8_t> cut_block(const std::vector<std::uint8_t>& src, const std::vector<std::uint64_t>& shape,
                                    const std::vector<std::uint32_t>& bs, std::uint64_t b) {
  const std::size_t n = shape.size();
  std::vector<std::uint64_t> nblk(n), origin(n);
  // Block count per axis, rounded up; for shape {20, 12} and block {4, 4} it is {5, 3}.
  for (std::size_t a = 0; a < n; ++a) nblk[a] = (shape[a] + bs[a] - 1) / bs[a];
  // Splits the block number row-major, last axis first. For b = 7 on grid {5, 3}, the origin on
  // axis 1 is (7 % 3) * 4 = 4, then b = 2 gives axis 0 origin 8.
  for (std::size_t a = n; a-- > 0;) {
    origin[a] = (b % nblk[a]) * bs[a];
    b /= nblk[a];
  }
  std::uint64_t items = 1;
  for (auto v : bs) items *= v;
  std::vector<std::uint8_t> out(items * 2, 0);
  std::vector<std::uint64_t> idx(n, 0);
  for (std::uint64_t k = 0; k < items; ++k) {
    std::uint64_t rem = k, flat = 0;
    bool inside = true;
    // The position of item k inside the block, last axis fastest.
    for (std::size_t a = n; a-- > 0;) {
      idx[a] = rem % bs[a];
      rem /= bs[a];
    }
    // Maps to the global coordinate and its row-major index in the source. Any coordinate past the
    // shape marks the item as outside, and its two bytes stay zero.
    for (std::size_t a = 0; a < n; ++a) {
      const std::uint64_t g = origin[a] + idx[a];
      inside = inside && g < shape[a];
      flat = flat * shape[a] + g;
    }
    if (inside) std::memcpy(&out[2 * k], &src[2 * flat], 2);
  }
  return out;
}

}  // namespace

TEST(Compaction, StoredBlocksAreTheEncodedBlocksWhicheverWayTheyAreCut) {
  // Blocks that are runs of the window (spanning every later axis) are
  // encoded from the window directly, the rest cut out first; the in-memory
  // table takes encoded bytes in place, a copying builder through
  // write_block. All must store exactly the encoding of each block.
  struct Case {
    std::vector<std::uint64_t> shape;
    std::vector<std::uint32_t> block;
    std::uint64_t read_size;
  };
  const Case cases[] = {
      {{37, 16}, {4, 16}, 256},       // runs, windows of several blocks, edge block at the end
      {{37, 16}, {4, 16}, 1},         // runs, one block per window
      {{20, 12}, {4, 4}, 256},        // tiles: cut out
      {{3, 10, 8}, {1, 2, 8}, 512},   // leading unit axis, then runs
      {{3, 10, 8}, {2, 2, 8}, 512},   // spans the last axes but not the window's second
      {{9, 7, 5}, {3, 7, 5}, 1 << 20},
  };
  const Dtype u16 = Dtype::scalar(DtypeScalarKind::U16);
  codec::ReadContext ctx;
  std::size_t windows_lent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.block[0] << "x" << c.block[1] << " read " << c.read_size);
    std::uint64_t items = 1;
    for (auto v : c.shape) items *= v;
    std::vector<std::uint8_t> src = random_bytes(items * 2, 11);
    auto inner = plain_from_bytes(src, c.shape, u16);
    // The spy either lends each window in place or lets it be read into a buffer; both paths must
    // store the same bytes.
    for (bool lend : {false, true}) {
      SCOPED_TRACE(lend ? "windows lent in place" : "windows read");
      // The source's read size sets the windows.
      std::vector<std::uint32_t> one(c.shape.size(), 1);
      // A source block of all ones leaves the read size alone to set the windows.
      auto spy = std::make_shared<const SpyStorage>(inner, fixed_params(BlockShape::from_slice(one), c.read_size), 0, lend);
      ArrayParams p = fixed_params(BlockShape::from_slice(c.block));
      p.codec = codec::EncoderParams{};  // byte shuffle: the filter scratch is exercised too
      auto table = expect(compact_with(wrap(spy).storage(), p, ctx), "compact");
      const auto& bt = table.block_table();
      // Counts the lent windows, so the check at the end proves the lending path ran at least
      // once.
      if (lend) windows_lent += spy->lent().size();

      // A copy of the params, so the builder run starts from the same settings as the table run.
      ArrayParams q = p;
      auto copied = expect(compact_into_builder(wrap(spy).storage(), q, ctx,
                                                [&](CompactionPlan& plan) -> Result<CopyingBuilder> {
                                                  return CopyingBuilder(plan.nblocks);
                                                }),
                           "copying");
      const std::uint64_t nblocks = copied.first.size();
      // The builder sees blocks in the same order as the in-memory table writes them.
      EXPECT_EQ(copied.second, write_order(bt, nblocks));
      // A reference encoder with the same codec params and dtype gives the expected bytes for each
      // hand-cut block.
      auto enc = expect(codec::Encoder::create(*p.codec, u16), "encoder");
      for (std::uint64_t b = 0; b < nblocks; ++b) {
        auto raw = cut_block(src, c.shape, c.block, b);
        std::vector<std::uint8_t> want(codec::Encoder::encode_bound(raw.size()));
        want.resize(expect(enc.encode(raw, want), "encode"));
        auto loc = *bt.location(b);
        // The table keeps all blocks in one buffer; `location` gives each block's offset and
        // length within it.
        EXPECT_TRUE(std::ranges::equal(bt.data().subspan(loc.offset, loc.length), want)) << "block " << b;
        EXPECT_EQ(copied.first[b], want) << "block " << b;
    }
    }
  }
  EXPECT_GT(windows_lent, 0u);
}
