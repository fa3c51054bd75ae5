// Every admitted cast pair through its node: full lanes and the tail give
// each element the same bytes, any region of a compressed source reads as
// the same part of the whole, and nodes over nodes, empty and 0-d arrays.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "array.hpp"
#include "cast_test_util.hpp"
#include "ops/cast.hpp"
#include "storage/compact.hpp"

namespace {

using namespace qel;
using namespace qel::test;

// Random bytes with the special values of float sources mixed in (zeros,
// infinities, NaNs, values at the integer bounds), so lanes meet them too.
std::vector<std::uint8_t> source_bytes(K src, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n * dtype::kind_itemsize(src));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::vector<LD> specials = {0.0L, -0.0L, 1, -1, 255.5L, -128.5L, 65504, 65520, 2147483648.0L,
                                    -9223372036854775808.0L, 18446744073709551616.0L,
                                    std::numeric_limits<LD>::infinity(), -std::numeric_limits<LD>::infinity(),
                                    std::numeric_limits<LD>::quiet_NaN(), 0.5L, 1e-40L};
  const bool floating = src == K::F16 || src == K::F32 || src == K::F64 || is_complex_kind(src);
  if (floating) {
    const K comp = src == K::ComplexF32 ? K::F32 : src == K::ComplexF64 ? K::F64 : src;
    const auto sp = encode(comp, specials);
    const std::size_t size = dtype::kind_itemsize(comp);
    for (std::size_t i = 0; i < bytes.size() / size; i += 3)
      std::memcpy(bytes.data() + i * size, sp.data() + (i / 3 % specials.size()) * size, size);
  } else if (src == K::Bool) {
    for (auto& b : bytes) b = (b & 3) == 0;
  }
  return bytes;
}

std::size_t lane(K dst) { return 128 / dtype::kind_itemsize(dst); }

TEST(CastCoverage, LanesAndTailAgreeForEveryPair) {
  int pairs = 0;
  codec::ReadContext ctx;
  for (K src : dtype::ALL_SCALAR_KINDS) {
    for (K dst : dtype::ALL_SCALAR_KINDS) {
      if (src == dst || !ops::cast::cast_admitted(src, dst)) continue;
      ++pairs;
      const std::size_t N = lane(dst), isz = dtype::kind_itemsize(dst);
      const std::size_t n = 3 * N + 5;
      auto node = cast_node(plain_bytes(source_bytes(src, n, pairs), {n}, dtype::Dtype::scalar(src)), dst);
      const auto whole = expect(read_bytes(node, {Range{0, n}}), "whole");
      // Element by element (tail only), and N - 1, N, N + 1 from odd starts.
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto one = expect(read_bytes(node, {Range{i, i + 1}}), "one");
        ASSERT_TRUE(std::equal(one.begin(), one.end(), whole.begin() + i * isz))
            << kinds(src, dst) << " element " << i;
      }
      for (std::uint64_t len : {N - 1, N, N + 1}) {
        const auto part = expect(read_bytes(node, {Range{3, 3 + len}}), "part");
        ASSERT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + 3 * isz)) << kinds(src, dst) << len;
      }
      if (dst == K::Bool) {
        for (auto b : whole) ASSERT_LE(b, 1) << kinds(src, dst);
      }
    }
  }
  EXPECT_EQ(pairs, 160);
}

TEST(CastCoverage, RegionsOfACompressedSourceMatchTheWhole) {
  // A 2-d f64 source (37 x 23, blocks of 8 x 5) compacted, cast to every
  // target, read whole and in odd boxes that cross block edges.
  const std::uint64_t rows = 37, cols = 23;
  auto plain = plain_bytes(source_bytes(K::F64, rows * cols, 7), {rows, cols}, dtype::Dtype::scalar(K::F64));
  storage::params::ArrayParams p;
  p.block_shape = storage::params::BlockShape{8, 5};
  p.block_shape_tag = storage::params::BlockShapeTags::filled(2, storage::params::BlockShapeTag::Fixed);
  // A small read budget, so materialising a cast goes window by window.
  p.read_size = 256;
  codec::ReadContext ctx;
  auto compact = expect(storage::compact::compact_with(plain, p, ctx), "compact");
  auto source = std::move(array::Array(std::move(compact))).into_any().storage();
  ASSERT_TRUE(source.as_compact().has_value());
  for (K dst : dtype::ALL_SCALAR_KINDS) {
    if (dst == K::F64) continue;
    auto node = cast_node(source, dst);
    EXPECT_EQ(node.block_shape()[0], 8u);
    const std::size_t isz = dtype::kind_itemsize(dst);
    const auto whole = expect(read_bytes(node, {Range{0, rows}, Range{0, cols}}), "whole");
    const auto direct = cast_node(plain, dst);
    EXPECT_EQ(whole, expect(read_bytes(direct, {Range{0, rows}, Range{0, cols}}), "plain"));
    util::AlignedBytes windowed(16);
    windowed.resize(whole.size());
    ASSERT_TRUE(array::to_ndarray_buf(array::ArrayAny(node), std::vector<Range>{{0, rows}, {0, cols}},
                                      windowed.span(), ctx));
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), windowed.span().begin())) << kinds(K::F64, dst);
    const std::vector<std::vector<Range>> boxes = {
        {{0, 1}, {0, 1}}, {{3, 20}, {4, 19}}, {{7, 9}, {0, 23}}, {{36, 37}, {22, 23}}, {{5, 5}, {1, 3}}, {{1, 37}, {17, 18}}};
    for (const auto& box : boxes) {
      const auto got = expect(read_bytes(node, box), "box");
      std::size_t k = 0;
      for (std::uint64_t r = box[0].start; r < box[0].end; ++r)
        for (std::uint64_t c = box[1].start; c < box[1].end; ++c, ++k)
          ASSERT_TRUE(std::equal(got.begin() + k * isz, got.begin() + (k + 1) * isz,
                                 whole.begin() + (r * cols + c) * isz))
              << kinds(K::F64, dst) << " at " << r << "," << c;
      EXPECT_EQ(k * isz, got.size());
    }
  }
}

TEST(CastCoverage, NodesNestAndEdgeShapes) {
  // u8 -> i16 -> u64: the outer node converts the inner node's i16 values.
  auto src = plain_of<K::U8>({0, 200, 255}, {3});
  auto inner = cast_node(src, K::I16);
  auto outer = cast_node(inner, K::U64);
  EXPECT_EQ(read_all<std::uint64_t>(outer), (std::vector<std::uint64_t>{0, 200, 255}));
  auto back = cast_node(cast_node(src, K::I8), K::U64);
  EXPECT_EQ(read_all<std::uint64_t>(back), (std::vector<std::uint64_t>{0, 0xFFFFFFFFFFFFFFC8u, ~0ull}));

  // Zero-dimensional: one element; an empty axis: nothing, successfully.
  auto zero_d = cast_node(plain_of<K::F32>({-2.75f}, {}), K::I32);
  EXPECT_TRUE(zero_d.shape().empty());
  EXPECT_EQ(read_as<std::int32_t>(zero_d, {}), std::vector<std::int32_t>{-2});
  auto empty = cast_node(plain_of<K::F64>({}, {4, 0}), K::ComplexF64);
  EXPECT_EQ(std::vector<std::uint64_t>(empty.shape().begin(), empty.shape().end()),
            (std::vector<std::uint64_t>{4, 0}));
  EXPECT_TRUE(read_as<double>(empty, {{1, 3}, {0, 0}}).empty());
}

}  // namespace
