/*
 * Tests block tables and the compressed storage that reads through them. A block table keeps the
 * encoded blocks back to back in one data section, and keeps a location section of 24-byte
 * records, each with the offset and length of two consecutive blocks. OwnedBlockTableBuilder fills
 * both sections, either from copied buffers or from room it hands out and then commits, and
 * finalize turns it into the table. Compact and CompactMmap map an array region onto blocks of a
 * fixed shape, decode each block the region touches through a ReadContext, and copy the needed
 * part into the caller's buffer. The tests check sizes, bounds, error kinds and texts, and that
 * owned, mapped and borrowed tables read alike.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codec/encoder.hpp"
#include "storage/block.hpp"
#include "storage/compressed.hpp"
#include "storage_test_util.hpp"

using namespace qel;
using namespace qel::test;
using dtype::Dtype;
using dtype::DtypeScalarKind;
using storage::block::BlockLocationPair;
using storage::block::BlockTable;
using storage::block::DecoderSettings;
using storage::block::Owned;
using storage::block::OwnedBlockTableBuilder;

namespace {

// u32 items stored with the byte-shuffle filter; every table in this file uses these settings.
DecoderSettings u32_settings() { return {Dtype::scalar(DtypeScalarKind::U32), {codec::filter::Filter::ByteShuffle}}; }

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& block, const Dtype& dtype) {
  auto enc = expect(codec::Encoder::create(codec::EncoderParams{}, dtype), "encoder");
  // The output gets the encoder's worst-case size for the input and is then cut down to the length
  // encode reports.
  std::vector<std::uint8_t> out(codec::Encoder::encode_bound(block.size()));
  out.resize(expect(enc.encode(block, out), "encode"));
  return out;
}

// A table of u32 blocks of 4 items: block i holds i*10, i*10+1, ...
BlockTable<Owned> u32_table(std::uint64_t nblocks) {
  // Block i holds the four values i*10 .. i*10+3, so a wrong block index is visible in any read.
  auto builder = OwnedBlockTableBuilder::start(nblocks, 4, u32_settings());
  for (std::uint64_t i = 0; i < nblocks; ++i) {
    std::vector<std::uint8_t> block(16);
    for (std::uint32_t j = 0; j < 4; ++j) {
      std::uint32_t v = static_cast<std::uint32_t>(i * 10 + j);
      std::memcpy(block.data() + 4 * j, &v, 4);
    }
    EXPECT_TRUE(builder.write_block(i, encode(block, Dtype::scalar(DtypeScalarKind::U32))));
  }
  return expect(std::move(builder).finalize(), "finalize");
}

std::vector<std::uint32_t> read_block(const BlockTable<Owned>& t, std::uint64_t i, codec::ReadContext& ctx) {
  std::vector<std::uint32_t> out(4);
  // The span is exactly 16 bytes, one block of 4 u32, which is the only size read_block accepts.
  expect(t.read_block(i, {reinterpret_cast<std::uint8_t*>(out.data()), 16}, ctx), "read_block");
  return out;
}

}  // namespace

TEST(BlockTable, DecodesOnlyIntoABufferOfOneBlock) {
  codec::ReadContext ctx;
  auto t = u32_table(3);
  // 3 blocks of 4 items give 12 items.
  EXPECT_EQ(t.nitems(), 12u);
  EXPECT_EQ(read_block(t, 2, ctx), (std::vector<std::uint32_t>{20, 21, 22, 23}));
  std::uint8_t small[10];
  Status st = t.read_block(0, small, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::InvalidBufferSize);
  EXPECT_EQ(st.error().message(), "Buffer size does not match block size: got 10, expected 16");
  // The borrowed view decodes every block the same.
  auto ref = t.as_ref();
  for (std::uint64_t i = 0; i < 3; ++i) {
    std::vector<std::uint32_t> out(4);
    ASSERT_TRUE(ref.read_block(i, {reinterpret_cast<std::uint8_t*>(out.data()), 16}, ctx));
    EXPECT_EQ(out, read_block(t, i, ctx));
  }
}

TEST(BlockTable, BuilderRecordsBlocksInWriteOrder) {
  // Each block holds one item here, and the raw bytes are written without encoding because the
  // test looks only at layout.
  auto builder = OwnedBlockTableBuilder::start(3, 1, u32_settings());
  ASSERT_TRUE(builder.write_block(2, std::vector<std::uint8_t>(5, 2)));
  ASSERT_TRUE(builder.write_block(0, std::vector<std::uint8_t>(7, 0)));
  ASSERT_TRUE(builder.write_block(1, std::vector<std::uint8_t>(9, 1)));
  auto t = expect(std::move(builder).finalize(), "finalize");
  // Records hold two blocks each, so 3 blocks need 2 records, and the data is 5 + 7 + 9 = 21
  // bytes.
  ASSERT_EQ(t.num_records(), 2u);
  ASSERT_EQ(t.data().size(), 21u);
  // Data is laid out in write order, not block order. Block 2 comes first at 0, block 0 at 5, and
  // block 1 at 5 + 7 = 12.
  EXPECT_EQ(t.data()[0], 2);
  EXPECT_EQ(t.data()[5], 0);
  EXPECT_EQ(t.data()[12], 1);
  BlockLocationPair records[2];
  // Two records of 24 bytes each.
  std::memcpy(records, t.location_bytes().data(), 48);
  // Block 0 and 1 share record 0; block 2 is the first half of record 1.
  EXPECT_EQ(records[0].offset[0], 5u);
  EXPECT_EQ(records[0].length[0], 7u);
  EXPECT_EQ(records[0].offset[1], 12u);
  EXPECT_EQ(records[0].length[1], 9u);
  EXPECT_EQ(records[1].offset[0], 0u);
  EXPECT_EQ(records[1].length[0], 5u);
  // The second half of the last record is unused and stays zero.
  EXPECT_EQ(records[1].offset[1], 0u);
  EXPECT_EQ(records[1].length[1], 0u);

  // Blocks encoded in place in the builder's room land where copies would.
  auto in_place = OwnedBlockTableBuilder::start(3, 1, u32_settings());
  ASSERT_TRUE(in_place.write_block(2, std::vector<std::uint8_t>(5, 2)));
  // block_space gives room of at least the asked size; commit_block then records only the first
  // given number of bytes as the block.
  auto room = in_place.block_space(100000);
  ASSERT_GE(room.size(), 100000u);
  std::fill(room.begin(), room.begin() + 7, 0);
  room[7] = 0xee;  // past the committed length: not part of the table
  ASSERT_TRUE(in_place.commit_block(0, 7));
  room = in_place.block_space(9);
  std::fill(room.begin(), room.begin() + 9, 1);
  ASSERT_TRUE(in_place.commit_block(1, 9));
  auto t2 = expect(std::move(in_place).finalize(), "finalize in place");
  // The in-place table must match the copied one byte for byte, in both its data and its
  // locations.
  EXPECT_TRUE(std::ranges::equal(t2.data(), t.data()));
  EXPECT_TRUE(std::ranges::equal(t2.location_bytes(), t.location_bytes()));

  // Zero blocks is allowed and gives an empty table.
  auto empty = expect(OwnedBlockTableBuilder::start(0, 4, u32_settings()).finalize(), "empty");
  EXPECT_EQ(empty.num_records(), 0u);
  EXPECT_EQ(empty.data().size(), 0u);
  EXPECT_EQ(empty.nitems(), 0u);
}

TEST(BlockTable, BuilderRefusesATableItCannotHoldWithItsSize) {
  // Beyond the largest allocation, and beyond any system's memory: refused
  // before anything is asked for, as std::bad_alloc with a text.
  struct Case {
    std::uint64_t nblocks;
    const char* msg;
  };
  // Record bytes are the block count halved and rounded up, times 24. For example, 2^64 - 1 blocks
  // need 2^63 records, which is 2^63 * 24 bytes. That exceeds 64 bits, so the size must be
  // computed without wrapping.
  const Case cases[] = {
      {std::uint64_t{1} << 62,
       "Cannot allocate 55340232221128654848 bytes for the location table of 4611686018427387904 blocks"},
      {UINT64_MAX,
       "Cannot allocate 221360928884514619392 bytes for the location table of 18446744073709551615 blocks"},
      {std::uint64_t{1} << 52,
       "Cannot allocate 54043195528445952 bytes for the location table of 4503599627370496 blocks"},
  };
  for (const Case& c : cases) {
    try {
      (void)OwnedBlockTableBuilder::start(c.nblocks, 4, u32_settings());
      ADD_FAILURE() << c.nblocks << " blocks were accepted";
    } catch (const std::bad_alloc& e) {
      EXPECT_STREQ(e.what(), c.msg);
    }
  }
}

TEST(BlockTable, MakeChecksBlockSize) {
  // A block size of 0 items is an argument error.
  auto zero = BlockTable<Owned>::make({}, {}, 3, 0, u32_settings());
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(zero.error().message(), "block_size must be > 0");
  // Two empty records for 3 blocks of 1000 items each: nitems is the product, 3000. make accepts
  // it, and the location values are not checked here.
  auto t = expect(BlockTable<Owned>::make({}, std::vector<BlockLocationPair>(2), 3, 1000, u32_settings()), "t");
  EXPECT_EQ(t.nitems(), 3000u);
  // 2^40 blocks of 2^30 items would be 2^70 items, more than 64 bits can count, and make returns
  // no table.
  EXPECT_FALSE(BlockTable<Owned>::make({}, {}, std::uint64_t{1} << 40, 1u << 30, u32_settings()).has_value());
}

TEST(BlockTable, LocationsOutsideTheDataAreArchiveErrors) {
  codec::ReadContext ctx;
  auto good = u32_table(2);
  const auto data = good.data();
  const std::uint64_t n = data.size();
  // An offset near 2^64: offset + length would wrap around to a small value, and the read must
  // still report the block as outside.
  const std::uint64_t far = ~std::uint64_t{0};
  using util::fmt::format;
  const std::string outside = "Block {} at offset {} with length {} lies outside the block data of {} bytes";
  struct Case {
    std::uint64_t offset, length, block;
    std::string message;
  };
  const Case cases[] = {
      {n + 1, 0, 0, format(outside, 0, n + 1, 0, n)},
      {1, n, 0, format(outside, 0, 1, n, n)},
      {far, 2, 0, format(outside, 0, far, 2, n)},
      {0, 1, 2, "Block 2 has no location record: the block table has 1 records"},
  };
  for (const auto& c : cases) {
    std::vector<BlockLocationPair> locs(1);
    locs[0].offset[0] = c.offset;
    locs[0].length[0] = static_cast<std::uint32_t>(c.length);
    // A null keeper over borrowed spans: the bytes are kept alive by good and locs for the whole
    // loop.
    storage::block::MmapSection d{nullptr, data};
    storage::block::MmapSection l{nullptr, {reinterpret_cast<const std::uint8_t*>(locs.data()), 24}};
    // Whatever the table kind, the check is the same.
    auto t = expect(BlockTable<storage::block::Mmap>::make(d, l, 2, 4, u32_settings()), "table");
    std::vector<std::uint8_t> out(16);
    Status st = t.read_block(c.block, out, ctx);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), ErrorKind::InvalidArchive);
    EXPECT_EQ(st.error().message(), c.message);
  }
}

TEST(BlockTable, RefusesBlocksLongerThanARecordCanHold) {
  // Lengths are stored in 32 bits, so 2^32 - 1 is the longest block a record can hold and 2^32 is
  // refused.
  EXPECT_EQ(expect(storage::block::check_block_length(3, 0xffffffffu), "fits"), 0xffffffffu);
  auto r = storage::block::check_block_length(3, std::uint64_t{1} << 32);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Encoded block 3 is 4294967296 bytes long, more than a block table can record (4294967295)");
}

namespace {

// A Compact over a 10 x 10 u32 array with block shape 4 x 4 whose block 3
// (optionally) holds bytes that are not a zstd frame.
storage::compressed::Compact grid_10x10(bool corrupt_block_3, std::vector<std::uint8_t>* source = nullptr) {
  // Element i holds the value i, so the value at row r and column c is r*10 + c.
  const Dtype u32 = Dtype::scalar(DtypeScalarKind::U32);
  std::vector<std::uint8_t> src(400);
  for (std::uint32_t i = 0; i < 100; ++i) std::memcpy(src.data() + 4 * i, &i, 4);
  if (source) *source = src;
  // 9 blocks of 16 items each, a 3 x 3 grid of 4 x 4 blocks that covers 12 x 12. Cells past row or
  // column 10 stay as zero padding.
  auto builder = OwnedBlockTableBuilder::start(9, 16, {u32, {codec::filter::Filter::ByteShuffle}});
  for (std::uint64_t b = 0; b < 9; ++b) {
    std::vector<std::uint8_t> block(64, 0);
    for (std::uint64_t r = 0; r < 4; ++r)
      for (std::uint64_t c = 0; c < 4; ++c) {
        // Block b starts at row (b / 3) * 4 and column (b % 3) * 4. For example, block 3 covers
        // rows 4..8 and columns 0..4.
        std::uint64_t row = b / 3 * 4 + r, col = b % 3 * 4 + c;
        if (row < 10 && col < 10) std::memcpy(block.data() + 4 * (r * 4 + c), src.data() + 4 * (row * 10 + col), 4);
      }
    auto stored = encode(block, u32);
    // The corrupt block keeps its encoded length, so its record stays in bounds and only decoding
    // fails.
    if (corrupt_block_3 && b == 3) stored.assign(stored.size(), 0xab);
    EXPECT_TRUE(builder.write_block(b, stored));
  }
  auto table = expect(std::move(builder).finalize(), "table");
  storage::params::ArrayParams params;
  params.block_shape = util::ArrayVec<std::uint32_t, 8>{4, 4};
  return expect(storage::compressed::Compact::make(std::move(table), vec({10, 10}), params), "compact");
}

}  // namespace

TEST(CompressedStorage, ReadsRegionsBlockByBlock) {
  std::vector<std::uint8_t> src;
  auto s = grid_10x10(false, &src);
  EXPECT_EQ(std::vector<std::uint64_t>(s.blocks_per_axis().begin(), s.blocks_per_axis().end()), vec({3, 3}));
  const std::vector<std::vector<Range>> regions = {
      {{1, 9}, {2, 10}},  // all nine blocks
      {{4, 8}, {4, 8}},   // exactly block 4
      {{0, 8}, {4, 8}},   // two whole blocks
      {{8, 10}, {8, 10}}, // edge block, padding never copied
      {{5, 6}, {1, 3}},   // inside one block
      {{0, 10}, {0, 10}},
      {{3, 3}, {0, 10}},  // empty
  };
  for (const auto& region : regions) {
    std::size_t items = 1;
    for (auto& r : region) items *= r.len();
    // 0xdeadbeef marks any element the read fails to write.
    std::vector<std::uint32_t> out(items, 0xdeadbeef);
    codec::ReadContext ctx;
    ASSERT_TRUE(s.read_data(region, {reinterpret_cast<std::uint8_t*>(out.data()), items * 4}, ctx));
    auto expected = reference_read(src, {10, 10}, 4, region);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + items * 4), expected);
  }
}

TEST(CompressedStorage, MappedAndBorrowedTablesReadTheSame) {
  std::vector<std::uint8_t> src;
  auto owned = grid_10x10(false, &src);
  // A mapped table over the same bytes, kept alive by a shared handle.
  const auto& t = owned.block_table();
  auto keep = std::make_shared<std::vector<std::uint8_t>>(t.data().begin(), t.data().end());
  auto locs = std::make_shared<std::vector<std::uint8_t>>(t.location_bytes().begin(), t.location_bytes().end());
  auto table = expect(storage::block::BlockTable<storage::block::Mmap>::make(
                          {keep, *keep}, {locs, *locs}, 9, 16, t.decoder()),
                      "mmap table");
  storage::params::ArrayParams params;
  params.block_shape = util::ArrayVec<std::uint32_t, 8>{4, 4};
  auto mapped = expect(storage::compressed::CompactMmap::make(std::move(table), vec({10, 10}), params), "mmap");
  auto borrowed = owned.as_compact();
  ASSERT_TRUE(borrowed.has_value());
  codec::ReadContext ctx;
  std::mt19937 rng(9);
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<Range> region;
    for (int k = 0; k < 2; ++k) {
      // Both ends lie in 0..10, so empty and full ranges are drawn too.
      std::uint64_t a = rng() % 11, b = rng() % 11;
      region.push_back({std::min(a, b), std::max(a, b)});
    }
    const std::size_t bytes = region[0].len() * region[1].len() * 4;
    // Each buffer has 4 spare bytes that are left out of the span. Comparing the whole buffers
    // also shows that no reader writes past the region.
    std::vector<std::uint8_t> x(bytes + 4), y(bytes + 4), z(bytes + 4);
    ASSERT_TRUE(owned.read_data(region, {x.data(), bytes}, ctx));
    ASSERT_TRUE(mapped.read_data(region, {y.data(), bytes}, ctx));
    ASSERT_TRUE(borrowed->read_data(region, {z.data(), bytes}, ctx));
    EXPECT_EQ(x, y);
    EXPECT_EQ(x, z);
    auto expected = reference_read(src, {10, 10}, 4, region);
    EXPECT_EQ(std::vector<std::uint8_t>(x.begin(), x.begin() + bytes), expected);
  }
  // Every other storage has no compressed view.
  EXPECT_FALSE(plain_from_bytes(src, {100}, Dtype::scalar(DtypeScalarKind::U32)).as_compact().has_value());
}

TEST(CompressedStorage, WholeBlockGoesStraightIntoTheOutput) {
  auto s = grid_10x10(false);
  std::vector<std::uint32_t> out(16);
  std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(out.data()), 64};
  // The shortcut decodes straight into the output; the general path decodes
  // into the context's block cache. Neither takes a buffer from the pool.
  codec::ReadContext ctx;
  std::vector<Range> block4{{4, 8}, {4, 8}};
  ASSERT_TRUE(s.read_data(block4, bytes, ctx));
  // An empty default pool list shows that neither read took a pooled buffer.
  EXPECT_TRUE(ctx.pool().default_list().empty());
  // Block 4 covers rows 4..8 and columns 4..8, so its first value is 44 and its last is 77.
  EXPECT_EQ(out[0], 44u);
  EXPECT_EQ(out[15], 77u);
  // Rows 5..9 span blocks 4 and 7, so this read takes the general path; the first value is 5*10 +
  // 4 = 54.
  std::vector<Range> inner{{5, 9}, {4, 8}};
  ASSERT_TRUE(s.read_data(inner, bytes, ctx));
  EXPECT_TRUE(ctx.pool().default_list().empty());
  EXPECT_EQ(out[0], 54u);
}

TEST(CompressedStorage, FailingBlockStopsTheReadWithItsError) {
  auto s = grid_10x10(true);
  // 2 x 3 blocks from block 0: the fourth decoded is block 3.
  std::vector<Range> region{{0, 8}, {0, 10}};
  std::vector<std::uint32_t> out(80, 0xdeadbeef);
  codec::ReadContext ctx;
  Status st = s.read_data(region, {reinterpret_cast<std::uint8_t*>(out.data()), 320}, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::CodecError);
  EXPECT_TRUE(st.error().message().starts_with("Failed to decompress data with Zstd: "));
  // Rows 0..4 are in place; rows 4..8 are untouched.
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(out[i], i);
  for (std::uint32_t i = 40; i < 80; ++i) EXPECT_EQ(out[i], 0xdeadbeefu);
  // The failed block is not remembered: reading it again fails again.
  st = s.read_data(std::vector<Range>{{4, 5}, {0, 1}}, {reinterpret_cast<std::uint8_t*>(out.data()), 4}, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::CodecError);
}

TEST(CompressedStorage, DecodedBlocksAreNeverSharedBetweenArrays) {
  // Two arrays with the same geometry and different values, read in small
  // windows through one context: each read sees its own array's blocks.
  std::vector<std::uint8_t> src;
  auto a = grid_10x10(false, &src);
  auto b = grid_10x10(false);
  auto corrupt = grid_10x10(true);
  codec::ReadContext ctx;
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t r = 0; r < 10; ++r) {
      // Windows of 2 columns from an even start never cross the block edge at column 4 or 8.
      for (std::uint64_t c = 0; c + 2 <= 10; c += 2) {
        std::vector<Range> region{{r, r + 1}, {c, c + 2}};
        std::uint32_t got[2] = {0, 0};
        std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(got), 8};
        // Even rounds read from a and odd rounds from b, both through the same context.
        ASSERT_TRUE((round % 2 ? b : a).read_data(region, bytes, ctx));
        EXPECT_EQ(got[0], r * 10 + c);
        EXPECT_EQ(got[1], r * 10 + c + 1);
        // Block 3 holds rows 4..8 and columns 0..4, and c < 4 means the window lies in it. Only
        // those reads of corrupt fail, even right after the same block index of a or b decoded
        // fine through the same context.
        const bool in_block_3 = r >= 4 && r < 8 && c < 4;
        EXPECT_EQ(corrupt.read_data(region, bytes, ctx).has_value(), !in_block_3);
      }
    }
  }
}
