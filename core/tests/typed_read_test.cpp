// The elementwise read frame: operands read for the same region into pooled
// scratch, output checked (size before alignment), lanes then tail, scratch
// back to the pool on every path.
#include "ops/typed_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ops/cast.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;
using ops::typed_read::read_map1;
using ops::typed_read::read_map2;

struct AddAsDouble {
  double apply(std::int32_t a, double b) const { return a + b; }
};
struct AddI64AsDouble {
  double apply(std::int64_t a, double b) const { return static_cast<double>(a) + b; }
};
struct Twice {
  std::uint32_t apply(std::uint8_t x) const { return 2u * x; }
};

// Runs a u8 -> u32 read of `src` into `len` bytes at `off` past a 64-aligned
// buffer; "ok" or the error's message.
std::string read_u32(const ArrayStorageAny& src, std::vector<Range> region, std::size_t len,
                     std::size_t off, codec::ReadContext& ctx, std::vector<std::uint32_t>* got = nullptr) {
  alignas(64) static std::uint8_t buf[4096];
  std::memset(buf, 0xAB, sizeof buf);
  auto s = read_map1<std::uint8_t, std::uint32_t>(src, dtype::Dtype::scalar(K::U32), region,
                                                  {buf + off, len}, ctx, Twice{});
  if (got) {
    got->resize(len / 4);
    std::memcpy(got->data(), buf + off, got->size() * 4);
  }
  if (!s) {
    // Nothing is written before the checks pass.
    for (std::size_t i = 0; i < len; ++i) EXPECT_EQ(buf[off + i], 0xAB);
  }
  return s ? "ok" : s.error().message();
}

TEST(TypedRead, OutputChecksAndTheirOrder) {
  auto src = plain_of<K::U8>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10});
  codec::ReadContext ctx;
  struct Case {
    std::vector<Range> region;
    std::size_t len, off;
    std::string message;
  } cases[] = {
      {{{0, 4}}, 12, 0, "Unexpected buffer size 12 requested 4 nitems with dtype u32 (required size: 16)"},
      {{{0, 10}}, 39, 0, "Unexpected buffer size 39 requested 10 nitems with dtype u32 (required size: 40)"},
      {{{0, 10}}, 40, 1, "Buffer pointer is not aligned to required alignment 4 for dtype u32"},
      // Both wrong: the size is reported.
      {{{0, 10}}, 39, 1, "Unexpected buffer size 39 requested 10 nitems with dtype u32 (required size: 40)"},
      // An empty region takes only an empty output, still aligned.
      {{{3, 3}}, 0, 0, "ok"},
      {{{3, 3}}, 4, 0, "Unexpected buffer size 4 requested 0 nitems with dtype u32 (required size: 0)"},
      {{{3, 3}}, 0, 2, "Buffer pointer is not aligned to required alignment 4 for dtype u32"},
      // Region errors come first, in the operand's words; a huge region with
      // a small buffer gets the size error, never an allocation.
      {{{0, 11}}, 3, 1, "Index range 0..11 out of bounds for shape [10] at dimension 0"},
      {{{5, 4}}, 3, 1, "Index range 5..4 has start greater than end at dimension 0"},
      {{{0, 1}, {0, 1}}, 4, 0, "Index has different number of dimensions 2 than shape 1"},
      {{{0, 1ull << 62}}, 16, 0, "Index range 0..4611686018427387904 out of bounds for shape [10] at dimension 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_u32(src, c.region, c.len, c.off, ctx), c.message) << c.len << " " << c.off;
  }
  std::vector<std::uint32_t> got;
  EXPECT_EQ(read_u32(src, {{2, 5}}, 12, 4, ctx, &got), "ok");
  EXPECT_EQ(got, (std::vector<std::uint32_t>{6, 8, 10}));
}

TEST(TypedRead, OneByteOutputsTakeAnyAddress) {
  auto src = plain_of<K::F64>({1.5, -2.5, 300.0}, {3});
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[8];
  auto f = ops::cast::CastKernel<std::int8_t>{};
  for (std::size_t off = 0; off < 4; ++off) {
    auto s = read_map1<double, std::int8_t>(src, dtype::Dtype::scalar(K::I8), std::vector<Range>{{0, 3}},
                                            {buf + off, 3}, ctx, f);
    ASSERT_TRUE(s.has_value()) << off;
    EXPECT_EQ(static_cast<std::int8_t>(buf[off + 2]), 127);
  }
}

TEST(TypedRead, ZeroDimensionalReadsOneElement) {
  auto src = plain_of<K::U8>({21}, {});
  codec::ReadContext ctx;
  std::vector<std::uint32_t> got;
  EXPECT_EQ(read_u32(src, {}, 4, 0, ctx, &got), "ok");
  EXPECT_EQ(got, std::vector<std::uint32_t>{42});
}

TEST(TypedRead, TwoOperandsAreReadInOrderAndZipped) {
  std::shared_ptr<int> reads_a, reads_b;
  auto a = with_layout(plain_of<K::I32>({1, 2, 3, 4, 5}, {5}), {5}, {storage::params::BlockShapeTag::Any},
                       &reads_a);
  auto b = with_layout(plain_of<K::F64>({0.5, 0.25, -1, 10, 100}, {5}), {5},
                       {storage::params::BlockShapeTag::Any}, &reads_b);
  codec::ReadContext ctx;
  std::vector<double> out(3);
  auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), 24);
  const std::vector<Range> region{{1, 4}};
  auto add = [&](std::span<std::uint8_t> to) {
    return read_map2<std::int32_t, double, double>(a, b, dtype::Dtype::scalar(K::F64), region, to, ctx,
                                                   AddAsDouble{});
  };
  ASSERT_TRUE(add(bytes));
  EXPECT_EQ(out, (std::vector<double>{2.25, 2, 14}));

  EXPECT_EQ(*reads_a, 1);
  EXPECT_EQ(*reads_b, 1);
  // The output is checked before any operand is read (its length bounds the
  // scratch memory).
  auto s = add(bytes.first(16));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::InvalidBufferSize);
  EXPECT_EQ(*reads_a, 1);
  EXPECT_EQ(*reads_b, 1);
}

// A storage of the right shape whose reads fail after the caller took its
// scratch buffer.
class Failing final : public storage::core::ArrayStorage {
 public:
  explicit Failing(ArrayStorageAny like) : like_(std::move(like)) {}
  Status read_data(std::span<const Range>, std::span<std::uint8_t>, codec::ReadContext&) const override {
    return make_error(ErrorKind::CodecError, "broken block");
  }
  std::span<const std::uint64_t> shape() const override { return like_.shape(); }
  const dtype::Dtype& dtype() const override { return like_.dtype(); }
  storage::params::ArraySpec spec() const override { return like_.spec(); }

 private:
  ArrayStorageAny like_;
};

TEST(TypedRead, ScratchGoesBackToThePoolOnEveryPath) {
  // Operands of one size, so every buffer of the pool fits every request.
  auto a = plain_of<K::I64>({1, 2, 3, 4}, {4});
  auto b = plain_of<K::F64>({1, 2, 3, 4}, {4});
  auto b_short = plain_of<K::F64>({1, 2, 3}, {3});
  auto b_broken = ArrayStorageAny(std::make_shared<const Failing>(b));
  codec::ReadContext ctx;
  std::vector<double> out(4);
  auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), 32);
  const std::vector<Range> region{{0, 4}};
  const auto f64 = dtype::Dtype::scalar(K::F64);
  auto add = [&](const ArrayStorageAny& second, std::span<std::uint8_t> to) {
    return read_map2<std::int64_t, double, double>(a, second, f64, region, to, ctx, AddI64AsDouble{});
  };
  auto buffers = [&] {
    std::vector<const std::uint8_t*> p;
    for (const auto& buf : ctx.pool().default_list()) p.push_back(buf.data());
    std::sort(p.begin(), p.end());
    return p;
  };
  ASSERT_TRUE(add(b, bytes));
  EXPECT_EQ(out, (std::vector<double>{2, 4, 6, 8}));
  const auto warm = buffers();
  ASSERT_EQ(warm.size(), 2u);

  // The second operand fails (its region, or its read after it took its
  // buffer): its error, unchanged; every buffer is back, and a warm pool
  // serves every read without allocating.
  auto s = add(b_short, bytes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Index range 0..4 out of bounds for shape [3] at dimension 0");
  EXPECT_EQ(buffers(), warm);
  s = add(b_broken, bytes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::CodecError);
  EXPECT_EQ(s.error().message(), "broken block");
  EXPECT_EQ(buffers(), warm);
  // A refused output takes nothing.
  EXPECT_FALSE(add(b, bytes.subspan(1)));
  EXPECT_EQ(buffers(), warm);
  EXPECT_TRUE(add(b, bytes));
  EXPECT_EQ(buffers(), warm);
}

}  // namespace
