// Materialising a compressed leaf: one read of the whole region (blocks
// decoded straight into the output where they lie there as one run), which
// must give exactly what the window-by-window read of the same data gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "array.hpp"
#include "storage/compact.hpp"
#include "storage/compressed.hpp"
#include "storage_test_util.hpp"

using namespace qel;
using namespace qel::test;
using dtype::Dtype;
using dtype::DtypeScalarKind;
using storage::params::ArrayParams;
using storage::params::BlockShapeTag;

namespace {

using BlockShape = util::ArrayVec<std::uint32_t, 8>;

// A read size of 64 bytes: any region past 8 items of f64 goes window by
// window unless the storage is read at once.
ArrayParams small_reads(BlockShape bs) { return fixed_params(bs, 64); }

template <typename S>
array::ArrayAny leaf(S storage) {
  return std::move(array::Array(std::move(storage))).into_any();
}

std::size_t items_of(const std::vector<Range>& region) {
  std::size_t n = 1;
  for (const Range& r : region) n *= r.len();
  return n;
}

Result<std::vector<std::uint8_t>> read(const array::ArrayAny& a, const std::vector<Range>& region,
                                       codec::ReadContext& ctx) {
  std::vector<std::uint8_t> out(items_of(region) * a.storage().dtype().itemsize(), 0xAB);
  QEL_TRY(array::to_ndarray_buf(a, region, out, ctx));
  return out;
}

// Every pair of a filter list and a block shape.
template <typename F, typename B, std::size_t N>
std::vector<std::pair<F, B>> cases(const std::vector<F>& fs, const B (&bs)[N]) {
  std::vector<std::pair<F, B>> out;
  for (const F& f : fs)
    for (const B& b : bs) out.emplace_back(f, b);
  return out;
}

const std::vector<std::uint64_t> SHAPE{37, 24};
constexpr std::size_t ITEM = 8;

}  // namespace

TEST(MaterialiseCompressed, WholeRegionReadMatchesWindowedRead) {
  // Full-width rows (interior blocks decoded in place, the last one padded),
  // narrow blocks (byte-shuffled ones unshuffled into place, others copied
  // from their decoded bytes), single rows, one block for all, and edges on
  // both axes.
  const BlockShape blocks[] = {{8, 24}, {8, 6}, {1, 24}, {37, 24}, {4, 5}};
  const std::vector<std::vector<Range>> regions = {
      {{0, 37}, {0, 24}}, {{8, 24}, {0, 24}}, {{3, 30}, {2, 20}},
      {{0, 37}, {6, 12}}, {{16, 17}, {0, 24}}, {{5, 5}, {0, 24}},
  };
  std::vector<std::uint8_t> src = random_bytes(37 * 24 * ITEM, 11);
  auto plain = array::ArrayAny(plain_from_bytes(src, SHAPE, Dtype::scalar(DtypeScalarKind::F64)));
  using codec::filter::Filter;
  const std::vector<std::vector<Filter>> filter_lists = {{Filter::ByteShuffle}, {Filter::BitShuffle}, {}};
  for (const auto& [filters, bs] : cases(filter_lists, blocks)) {
    codec::ReadContext ctx;
    ArrayParams p = small_reads(bs);
    ASSERT_TRUE(p.set_filters(filters));
    auto compact = expect(storage::compact::compact_with(plain.storage(), p, ctx), "compact");
    auto a = leaf(std::move(compact));
    // The same storage behind a node that is no compressed leaf: windows.
    auto spy = std::make_shared<const SpyStorage>(a.storage(), small_reads(bs));
    auto windowed = array::ArrayAny(ArrayStorageAny(spy));
    for (const auto& region : regions) {
      const auto want = reference_read(src, SHAPE, ITEM, region);
      // A fresh context (every block decoded here), then one that holds the
      // blocks a partial read left behind.
      codec::ReadContext fresh;
      EXPECT_EQ(expect(read(a, region, fresh), "leaf"), want) << util::fmt::bracketed(bs);
      std::vector<Range> part{{2, 11}, {1, 23}};
      (void)expect(read(a, part, ctx), "partial");
      EXPECT_EQ(expect(read(a, region, ctx), "leaf, warm"), want) << util::fmt::bracketed(bs);
      spy->reads().clear();
      EXPECT_EQ(expect(read(windowed, region, ctx), "windowed"), want) << util::fmt::bracketed(bs);
      if (items_of(region) > 8) {
        EXPECT_GT(spy->reads().size(), 1u);
      }
    }
  }
}

TEST(MaterialiseCompressed, DamagedBlockFailsAsTheWindowedReadDoes) {
  std::vector<std::uint8_t> src = random_bytes(37 * 24 * ITEM, 12);
  auto plain = array::ArrayAny(plain_from_bytes(src, SHAPE, Dtype::scalar(DtypeScalarKind::F64)));
  for (const BlockShape& bs : {BlockShape{8, 24}, BlockShape{8, 6}}) {
    codec::ReadContext ctx;
    ArrayParams p = small_reads(bs);
    auto compact = expect(storage::compact::compact_with(plain.storage(), p, ctx), "compact");
    const auto& table = compact.block_table();
    // Block 1's frame with its content bytes overwritten.
    std::vector<std::uint8_t> data(table.data().begin(), table.data().end());
    const auto loc = *table.location(1);
    for (std::uint64_t i = loc.offset + loc.length / 2; i < loc.offset + loc.length; ++i) data[i] ^= 0x5A;
    auto damaged_table = expect(
        storage::block::BlockTable<storage::block::Borrowed>::make(
            data, table.location_bytes(), table.nitems() / table.block_size(), table.block_size(),
            table.decoder()),
        "table");
    ArrayParams q = small_reads(bs);
    auto damaged = leaf(expect(storage::compressed::CompactBorrowed::make(damaged_table, SHAPE, q), "leaf"));
    auto spy = std::make_shared<const SpyStorage>(damaged.storage(), small_reads(bs));
    const std::vector<Range> all{{0, 37}, {0, 24}};
    codec::ReadContext c1, c2;
    auto direct = read(damaged, all, c1);
    auto windowed = read(array::ArrayAny(ArrayStorageAny(spy)), all, c2);
    ASSERT_FALSE(direct.has_value());
    ASSERT_FALSE(windowed.has_value());
    EXPECT_EQ(direct.error().kind(), windowed.error().kind());
    EXPECT_EQ(direct.error().message(), windowed.error().message());
    // The context stays usable: the undamaged blocks still read.
    const std::vector<Range> first{{0, 8}, {0, 6}};
    EXPECT_EQ(expect(read(damaged, first, c1), "after failure"), reference_read(src, SHAPE, ITEM, first));
  }
}

namespace {

// An elementwise lazy node of the simplest kind: hands each window down to
// its operand unchanged, and notes how many decoded blocks the read context
// holds after each one.
class Watch final : public storage::core::ArrayStorage {
 public:
  Watch(ArrayStorageAny inner, ArrayParams params)
      : inner_(std::move(inner)), spec_(expect(params.into_spec(inner_.shape(), inner_.dtype()), "spec")) {}
  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    QEL_TRY(inner_.read_data(region, out, ctx));
    ++windows;
    most_held = std::max(most_held, ctx.block_cache().blocks_held());
    return {};
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override { return spec_.view(); }

  mutable std::size_t windows = 0, most_held = 0;

 private:
  ArrayStorageAny inner_;
  storage::params::ArraySpecOwned spec_;
};

}  // namespace

TEST(MaterialiseCompressed, LazyWalkDecodesEachBlockOnceAndHoldsFewBlocks) {
  // The node's 8x8 windows over a 64x96 array. The walk goes tile by tile
  // over the node's blocks, so each block is decoded once and only the
  // blocks the current tile's windows straddle are held. Row by row, 16x12
  // blocks would keep a row of 8 blocks, and tall 64x12 blocks all 8 (with
  // large blocks that row outgrows the cache and every block is decoded
  // again for each row of windows).
  struct Case {
    BlockShape block;
    std::uint64_t blocks;
    std::size_t most_held;
  };
  const std::vector<std::uint64_t> shape{64, 96};
  std::vector<std::uint8_t> src = random_bytes(64 * 96 * ITEM, 5);
  auto plain = array::ArrayAny(plain_from_bytes(src, shape, Dtype::scalar(DtypeScalarKind::F64)));
  using codec::filter::Filter;
  for (const Case& c : {Case{{16, 12}, 32, 2}, Case{{64, 12}, 8, 2}, Case{{64, 96}, 1, 1}}) {
    for (const auto& filters : std::vector<std::vector<Filter>>{{Filter::ByteShuffle}, {Filter::BitShuffle}}) {
      codec::ReadContext ctx;
      ArrayParams p = small_reads(c.block);
      ASSERT_TRUE(p.set_filters(filters));
      auto a = leaf(expect(storage::compact::compact_with(plain.storage(), p, ctx), "compact"));
      ArrayParams windows = small_reads(c.block);
      windows.read_size = 8 * 8 * ITEM;
      auto watch = std::make_shared<const Watch>(a.storage(), windows);
      auto lazy = array::ArrayAny(ArrayStorageAny(watch));
      for (const std::vector<Range>& region : {std::vector<Range>{{0, 64}, {0, 96}}, {{5, 60}, {3, 90}}}) {
        SCOPED_TRACE(testing::Message() << c.block[0] << "x" << c.block[1] << " from " << region[0].start);
        codec::ReadContext fresh;
        EXPECT_EQ(expect(read(lazy, region, fresh), "lazy"), reference_read(src, shape, ITEM, region));
        EXPECT_GT(watch->windows, 40u);
        EXPECT_EQ(fresh.block_cache().claims(), c.blocks);
        EXPECT_LE(watch->most_held, c.most_held);
        watch->windows = watch->most_held = 0;
      }
    }
  }
}
