#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ops/common/broadcast.hpp"
#include "ops/shape_ops/broadcast.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "ops/shape_ops/remove_axis.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using ops::shape_ops::broadcast::Broadcast;
using ops::shape_ops::insert_axis::InsertAxis;
using ops::shape_ops::remove_axis::RemoveAxis;
using storage::params::BlockShapeTag;
using K = dtype::DtypeScalarKind;
using Tag = BlockShapeTag;

using Shape = std::vector<std::uint64_t>;

template <typename S>
Shape shape_of(const S& s) {
  return Shape(s.shape().begin(), s.shape().end());
}
template <typename S>
std::vector<std::uint32_t> blocks_of(const S& s) {
  auto spec = s.spec();
  return {spec.block_shape.begin(), spec.block_shape.end()};
}
template <typename S>
std::vector<Tag> tags_of(const S& s) {
  auto spec = s.spec();
  return {spec.block_shape_tag.begin(), spec.block_shape_tag.end()};
}

// An i32 array 0, 1, 2, ... of `shape` with block shape `blocks`, tags `tags`.
ArrayStorageAny iota(Shape shape, std::vector<std::uint32_t> blocks, std::vector<Tag> tags,
                     std::shared_ptr<int>* reads = nullptr) {
  std::uint64_t n = 1;
  for (auto e : shape) n *= e;
  std::vector<std::int32_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return with_layout(plain_of<K::I32>(v, shape), storage::params::BlockShape::from_iter(blocks),
                     storage::params::BlockShapeTags::from_iter(tags), reads);
}

std::string error_of(const Status& s) { return s ? "ok" : s.error().message(); }
template <typename T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(InsertAxis, PlacesNewAxesAtTheGaps) {
  auto src = iota({2, 3}, {2, 3}, {Tag::Fixed, Tag::MultipleOf});
  struct Case {
    std::vector<std::size_t> gaps;
    Shape shape;
    std::vector<std::uint32_t> blocks;
    std::vector<Tag> tags;
  } cases[] = {
      {{1, 0}, {1, 2, 1, 3}, {1, 2, 1, 3}, {Tag::Any, Tag::Fixed, Tag::Any, Tag::MultipleOf}},
      {{2, 2}, {2, 3, 1, 1}, {2, 3, 1, 1}, {Tag::Fixed, Tag::MultipleOf, Tag::Any, Tag::Any}},
      {{0, 0}, {1, 1, 2, 3}, {1, 1, 2, 3}, {Tag::Any, Tag::Any, Tag::Fixed, Tag::MultipleOf}},
      {{}, {2, 3}, {2, 3}, {Tag::Fixed, Tag::MultipleOf}},
  };
  for (const auto& c : cases) {
    auto node = InsertAxis::make(src, c.gaps);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(shape_of(*node), c.shape);
    EXPECT_EQ(blocks_of(*node), c.blocks);
    EXPECT_EQ(tags_of(*node), c.tags);
    EXPECT_EQ(node->spec().settings, src.spec().settings);
    EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  }
  auto n = expect(InsertAxis::make(src, std::vector<std::size_t>{1}), "insert");
  EXPECT_EQ(read_as<std::int32_t>(n, {{1, 2}, {0, 1}, {1, 3}}), (std::vector<std::int32_t>{4, 5}));
}

TEST(InsertAxis, ConstructionErrors) {
  auto src = iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any});
  EXPECT_EQ(error_of(InsertAxis::make(src, std::vector<std::size_t>{3})),
            "axis 3 out of bounds for array of ndim 2 (gap indices must be in 0..=2)");
  EXPECT_EQ(error_of(InsertAxis::make(src, std::vector<std::size_t>(7, 0))),
            "Too many dimensions: 9 (max=8)");
  EXPECT_EQ(InsertAxis::make(src, std::vector<std::size_t>(7, 9)).error().kind(),
            ErrorKind::TooManyDimensions);
}

TEST(InsertAxis, ReadsCheckTheRegionAndSkipEmptyOnes) {
  auto node = expect(InsertAxis::make(iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any}),
                                      std::vector<std::size_t>{0}),
                     "insert");
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 2}}, {buf, 24}, ctx)),
            "Index has different number of dimensions 2 than shape 3");
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 2}, {1, 0}, {0, 3}}, {buf, 24}, ctx)),
            "Index range 0..2 out of bounds for shape [1, 2, 3] at dimension 0");
  // An empty region succeeds with any buffer, untouched.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {1, 1}, {0, 3}}, {buf, 5}, ctx)), "ok");
  // The source makes the buffer checks.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 2}, {0, 3}}, {buf, 23}, ctx)),
            "Unexpected buffer size 23 requested index [0..2, 0..3] with dtype i32 (required size: 24)");
}

TEST(RemoveAxis, KeepsTheOtherAxesAndReadsThroughTheSource) {
  auto src = iota({1, 2, 1}, {1, 2, 1}, {Tag::Fixed, Tag::MultipleOf, Tag::Any});
  auto node = RemoveAxis::make(src, std::vector<std::size_t>{0, 2});
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(shape_of(*node), (Shape{2}));
  EXPECT_EQ(blocks_of(*node), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(tags_of(*node), (std::vector<Tag>{Tag::MultipleOf}));
  EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1}));

  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{1})),
            "cannot remove axis 1 with size 2 (only size-1 axes can be removed)");
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{0, 0})), "duplicate axis 0");
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{3})),
            "axis 3 out of bounds for array of ndim 3 (axis indices must be in 0..3)");
  EXPECT_THROW(RemoveAxis::make(src, std::vector<std::size_t>(9, 0)), error::Panic);
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>(8, 0))), "duplicate axis 0");
}

TEST(Broadcast, FlagsBlocksAndTags) {
  auto src = iota({1, 3}, {1, 3}, {Tag::Fixed, Tag::Fixed});
  auto node = Broadcast<ArrayStorageAny>::make(src, Shape{2, 3});
  ASSERT_TRUE(node.has_value());
  EXPECT_FALSE(node->identity());
  EXPECT_EQ(std::vector<bool>(node->broadcast_axes().begin(), node->broadcast_axes().end()),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(blocks_of(*node), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(tags_of(*node), (std::vector<Tag>{Tag::Any, Tag::Fixed}));
  EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1, 2, 0, 1, 2}));

  auto zero = Broadcast<ArrayStorageAny>::make(src, Shape{0, 3});
  EXPECT_FALSE(zero->identity());
  EXPECT_EQ(blocks_of(*zero), (std::vector<std::uint32_t>{1, 3}));

  auto huge = Broadcast<ArrayStorageAny>::make(src, Shape{1ull << 40, 3});
  EXPECT_EQ(blocks_of(*huge), (std::vector<std::uint32_t>{4294967295u, 3}));

  auto same = Broadcast<ArrayStorageAny>::make(src, Shape{1, 3});
  EXPECT_TRUE(same->identity());
  auto scalar = Broadcast<ArrayStorageAny>::make(iota({}, {}, {}), Shape{});
  EXPECT_TRUE(scalar->identity());
}

TEST(Broadcast, ConstructionErrors) {
  auto src = iota({5, 1}, {5, 1}, {Tag::Any, Tag::Any});
  EXPECT_EQ(error_of(Broadcast<ArrayStorageAny>::make(src, Shape{1, 1})),
            "cannot broadcast dim 0 from length 5 to length 1");
  EXPECT_EQ(error_of(Broadcast<ArrayStorageAny>::make(src, Shape{5})),
            "broadcast new_shape has 1 dims but array has 2 dims");
}

TEST(Broadcast, ReadsReplicateAndIdentityForwards) {
  std::shared_ptr<int> reads;
  auto src = iota({3, 1}, {3, 1}, {Tag::Any, Tag::Any}, &reads);
  auto node = expect(Broadcast<ArrayStorageAny>::make(src, Shape{3, 4}), "broadcast");
  EXPECT_EQ(read_as<std::int32_t>(node, {{1, 3}, {1, 3}}), (std::vector<std::int32_t>{1, 1, 2, 2}));
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 3}, {0, 5}}, {buf, 60}, ctx)),
            "Index range 0..5 out of bounds for shape [3, 4] at dimension 1");
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 4}}, {buf + 2, 16}, ctx)),
            "Buffer pointer is not aligned to required alignment 4 for dtype i32");
  // An empty range on a stretched axis still reads [0, 1) of the source.
  *reads = 0;
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 2}, {2, 2}}, {buf, 0}, ctx)), "ok");
  EXPECT_EQ(*reads, 1);

  auto identity = expect(Broadcast<ArrayStorageAny>::make(src, Shape{3, 1}), "identity");
  *reads = 0;
  // Identity nodes validate nothing themselves: the source reports.
  EXPECT_EQ(error_of(identity.read_data(std::vector<Range>{{0, 4}, {0, 1}}, {buf, 16}, ctx)),
            "Index range 0..4 out of bounds for shape [3, 1] at dimension 0");
  EXPECT_EQ(*reads, 1);
}

using ops::common::broadcast::broadcast_operands;
using ops::common::operand::Operand;
using ops::common::operand::Scalar;

TEST(OperandBroadcast, TargetShapes) {
  struct Case {
    Shape a, b;
    std::optional<Shape> target;
  } cases[] = {
      {{3, 1}, {4}, Shape{3, 4}}, {{2, 3}, {3, 2}, std::nullopt}, {{0}, {1}, Shape{0}},
      {{0}, {3}, std::nullopt},   {{}, {2, 2}, Shape{2, 2}},     {{1, 4}, {3, 4}, Shape{3, 4}},
      {{8, 1, 6, 1}, {7, 1, 5}, Shape{8, 7, 6, 5}},
  };
  for (const auto& c : cases) {
    auto r = ops::common::broadcast::broadcast_shapes(c.a, c.b);
    if (c.target) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(Shape(r->begin(), r->end()), *c.target);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidShapeOperation);
      EXPECT_EQ(r.error().message(), "operands could not be broadcast together");
    }
  }
}

TEST(OperandBroadcast, WorkedExample) {
  auto a = iota({3, 1}, {3, 1}, {Tag::Fixed, Tag::Fixed});
  auto b = iota({4}, {2}, {Tag::MultipleOf});
  auto r = broadcast_operands({Operand::array(a), Operand::array(b)});
  ASSERT_TRUE(r.has_value());
  const auto& x = (*r)[0].as_array();
  const auto& y = (*r)[1].as_array();
  EXPECT_EQ(shape_of(x), (Shape{3, 4}));
  EXPECT_EQ(blocks_of(x), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(tags_of(x), (std::vector<Tag>{Tag::Fixed, Tag::Any}));
  EXPECT_EQ(blocks_of(y), (std::vector<std::uint32_t>{3, 2}));
  EXPECT_EQ(tags_of(y), (std::vector<Tag>{Tag::Any, Tag::MultipleOf}));
  EXPECT_EQ(read_all<std::int32_t>(x), (std::vector<std::int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(read_all<std::int32_t>(y), (std::vector<std::int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(x.dtype(), a.dtype());
  EXPECT_EQ(x.settings(), a.settings());
}

TEST(OperandBroadcast, ScalarsTakeTheShapeAndEqualShapesPassThrough) {
  auto arr = iota({5}, {5}, {Tag::Any});
  auto r = broadcast_operands({Operand::scalar(Scalar::Int(1), 4), Operand::array(arr)});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE((*r)[0].is_array());
  EXPECT_EQ(shape_of((*r)[0]), (Shape{5}));
  // Every array operand is wrapped, an equal shape as an identity.
  const auto& wrapped = (*r)[1].as_array();
  EXPECT_NE(wrapped.storage(), arr.storage());
  auto* node = dynamic_cast<const Broadcast<InsertAxis>*>(wrapped.storage().get());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->identity());
  EXPECT_EQ(read_all<std::int32_t>(wrapped), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

  auto two = broadcast_operands({Operand::scalar(Scalar::Int(1), 4), Operand::scalar(Scalar::Float(2), 4)});
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE((*two)[0].shape().empty());
  EXPECT_TRUE((*two)[1].shape().empty());

  auto zero_d = broadcast_operands({Operand::array(iota({}, {}, {})), Operand::array(iota({2, 2}, {2, 2}, {Tag::Any, Tag::Any}))});
  ASSERT_TRUE(zero_d.has_value());
  auto* padded = dynamic_cast<const Broadcast<InsertAxis>*>((*zero_d)[0].as_array().storage().get());
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(std::vector<bool>(padded->broadcast_axes().begin(), padded->broadcast_axes().end()),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(read_all<std::int32_t>((*zero_d)[0].as_array()), std::vector<std::int32_t>(4, 0));

  auto bad = broadcast_operands({Operand::array(iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any})),
                                 Operand::array(iota({3, 2}, {3, 2}, {Tag::Any, Tag::Any}))});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "operands could not be broadcast together");

  auto empty = broadcast_operands({Operand::array(iota({0}, {1}, {Tag::Any})),
                                   Operand::array(iota({1}, {1}, {Tag::Fixed}))});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(blocks_of((*empty)[1].as_array()), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(tags_of((*empty)[1].as_array()), (std::vector<Tag>{Tag::Any}));
}

}  // namespace
