// The where node: its own read checks, the order of its input reads, the
// selection for every element size (0-byte elements included), and the
// building checks in their order.
#include "ops/where_op.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;
namespace where_op = ops::where_op;

// A one-dimensional bool storage as long as its bytes; the bytes are kept as given, so values
// other than 0 and 1 can be tested.
ArrayStorageAny bools(std::vector<std::uint8_t> bytes) {
  const std::uint64_t n = bytes.size();
  return plain_bytes(std::move(bytes), {n}, dtype::Dtype::scalar(K::Bool));
}

where_op::Condition cond_of(std::vector<std::uint8_t> bytes) {
  // condition_view accepts only a bool dtype; expect stops the test on an error.
  return expect(where_op::condition_view(bools(std::move(bytes))), "condition");
}

TEST(WhereOp, SelectsWholeElementsOfEverySize) {
  std::mt19937 rng(7);
  // For each element size, select on 37 items must match a byte model: start from x and copy y's s
  // bytes wherever the condition byte is 0.
  for (std::size_t s : {1u, 2u, 3u, 4u, 8u, 16u, 24u}) {
    SCOPED_TRACE(s);
    const std::size_t n = 37;
    std::vector<std::uint8_t> cond(n), x(n * s), y(n * s);
    // About a third of the conditions are zero; every other value is an odd byte from 1 to 255, so
    // any nonzero byte must count as true.
    for (auto& c : cond) c = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 256 | 1);
    for (auto& b : x) b = static_cast<std::uint8_t>(rng());
    for (auto& b : y) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> want = x;
    for (std::size_t i = 0; i < n; ++i)
      if (cond[i] == 0) std::memcpy(want.data() + i * s, y.data() + i * s, s);
    std::vector<std::uint8_t> out = x;
    // select overwrites out, which starts as a copy of x, in place with y's element wherever the
    // condition is zero.
    where_op::select(cond, out.data(), y.data(), s);
    EXPECT_EQ(out, want);
  }
  // 0-byte elements select nothing and touch no memory: null pointers are
  // never passed on (a sanitizer build reports it), and real buffers keep
  // their bytes.
  const std::vector<std::uint8_t> cond = {0, 1, 0};
  // With size 0, null buffers must be accepted and left alone.
  where_op::select(cond, nullptr, nullptr, 0);
  std::vector<std::uint8_t> out = {7, 7, 7}, y = {9, 9, 9};
  // Size 0 with real buffers must change neither of them.
  where_op::select(cond, out.data(), y.data(), 0);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(y, (std::vector<std::uint8_t>{9, 9, 9}));
}

// Writes its name into a shared log on every read, then reads its source.
class LoggedStorage final : public storage::core::ArrayStorage {
 public:
  // Forwards shape, dtype and spec to its inner storage so it can stand in for it; several of
  // these share one log, which records the order of their reads.
  LoggedStorage(ArrayStorageAny inner, std::string name, std::shared_ptr<std::vector<std::string>> log)
      : inner_(std::move(inner)), name_(std::move(name)), log_(std::move(log)) {}

  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    // The name is logged before the inner read, so a failing read is still recorded.
    log_->push_back(name_);
    return inner_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override { return inner_.spec(); }

 private:
  ArrayStorageAny inner_;
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

TEST(WhereOp, ReadsConditionThenXThenY) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto logged = [&](ArrayStorageAny inner, const char* name) {
    return ArrayStorageAny(std::make_shared<const LoggedStorage>(std::move(inner), name, log));
  };
  // The byte 2 must act as true just as 1 does.
  auto cond = expect(where_op::condition_view(logged(bools({1, 0, 2, 0}), "condition")), "condition");
  auto node = expect(where_op::make_where(cond, logged(plain_of<K::I16>({1, 2, 3, 4}, {4}), "x"),
                                          logged(plain_of<K::I16>({-1, -2, -3, -4}, {4}), "y")),
                     "where");
  // Building the condition view and the node reads no input.
  EXPECT_TRUE(log->empty());
  // Nonzero conditions take x and zeros take y, giving 1, -2, 3, -4; each input is read once, the
  // condition first, then x, then y.
  EXPECT_EQ(read_all<std::int16_t>(node), (std::vector<std::int16_t>{1, -2, 3, -4}));
  EXPECT_EQ(*log, (std::vector<std::string>{"condition", "x", "y"}));
  EXPECT_EQ(read_as<std::int16_t>(node, {Range{1, 3}}), (std::vector<std::int16_t>{-2, 3}));
  // An empty range gives an empty result.
  EXPECT_EQ(read_as<std::int16_t>(node, {Range{2, 2}}), (std::vector<std::int16_t>{}));
}

TEST(WhereOp, ChecksTheRequestItselfBeforeAnyRead) {
  std::shared_ptr<int> reads;
  // reads counts the reads that reach x.
  auto x = with_layout(plain_of<K::F64>({1, 2, 3}, {3}), {{3}}, {{storage::params::BlockShapeTag::Fixed}}, &reads);
  auto node = expect(where_op::make_where(cond_of({1, 1, 1}), x, plain_of<K::F64>({0, 0, 0}, {3})), "where");
  alignas(16) std::uint8_t buf[64];
  codec::ReadContext ctx;
  // Range, rank, buffer size (three f64 need 24 bytes) and alignment (four bytes past a 16-aligned
  // buffer breaks the 8-byte rule) are each tested alone.
  struct Case {
    std::vector<Range> region;
    std::size_t len, off;
    std::string message;
  } cases[] = {
      {{Range{0, 5}}, 40, 0, "Index range 0..5 out of bounds for shape [3] at dimension 0"},
      {{Range{2, 1}}, 0, 0, "Index range 2..1 has start greater than end at dimension 0"},
      {{Range{0, 1}, Range{0, 1}}, 8, 0, "Index has different number of dimensions 2 than shape 1"},
      {{Range{0, 3}}, 16, 0,
       "Unexpected buffer size 16 requested index [0..3] with dtype f64 (required size: 24)"},
      {{Range{0, 3}}, 24, 4, "Buffer pointer is not aligned to required alignment 8 for dtype f64"},
  };
  for (const auto& c : cases) {
    auto s = node.read_data(c.region, {buf + c.off, c.len}, ctx);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.message);
  }
  // Every case was refused by the node itself, before x was read.
  EXPECT_EQ(*reads, 0);
}

TEST(WhereOp, BuildingChecksInOrder) {
  // Exactly bool, never cast.
  auto u8 = plain_of<K::U8>({0, 1}, {2});
  // u8 is refused even though its values are only 0 and 1.
  auto refused = where_op::condition_view(u8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "expected dtype bool but got u8");
  EXPECT_EQ(refused.error().kind(), ErrorKind::UnsupportedDtype);

  // The shapes also differ here, but the dtype error is the one reported, so dtypes are checked
  // before shapes.
  auto dtype_and_shape = where_op::make_where(cond_of({1, 0}), plain_of<K::I32>({1, 2}, {2}),
                                              plain_of<K::I64>({1, 2, 3}, {3}));
  ASSERT_FALSE(dtype_and_shape.has_value());
  EXPECT_EQ(dtype_and_shape.error().message(), "x and y arrays must have the same dtype, got i32 and i64");

  auto shape = where_op::make_where(cond_of({1, 0}), plain_of<K::I32>({1, 2}, {2}),
                                    plain_of<K::I32>({1, 2, 3}, {3}));
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().kind(), ErrorKind::InvalidArgument);
  // The message lists the shapes in condition, x, y order.
  EXPECT_EQ(shape.error().message(),
            "condition, x, and y arrays must have the same shape, got [2], [2], and [3]");
}

}  // namespace
