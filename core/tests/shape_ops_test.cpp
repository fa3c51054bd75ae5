/*
 * Exercises the shape-changing storage nodes and operand broadcasting. Each test builds a small
 * i32 source whose values equal their row-major flat index, wraps it in one node or a chain of
 * nodes, and checks the resulting shape, block shape, block tags, values read and exact error
 * text. Because every value is its own flat index, the expected output of any read can be worked
 * out by hand from positions. A Recorder wrapper logs each region a node asks of its source, and a
 * read counter from with_layout counts source reads for the broadcast tests, so tests can also pin
 * down which source boxes a read touches. The two anonymous namespaces each carry their own copy
 * of the small helpers.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <vector>

#include "ops/common/broadcast.hpp"
#include "ops/shape_ops/broadcast.hpp"
#include "ops/shape_ops/concatenate.hpp"
#include "ops/shape_ops/flip.hpp"
#include "ops/shape_ops/permute_axes.hpp"
#include "ops/shape_ops/repeat.hpp"
#include "ops/shape_ops/reshape.hpp"
#include "ops/shape_ops/roll.hpp"
#include "ops/shape_ops/slice.hpp"
#include "ops/shape_ops/stack.hpp"
#include "ops/shape_ops/tile.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "ops/shape_ops/remove_axis.hpp"
#include "ops_test_util.hpp"
#include "storage/compact.hpp"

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

// Copies the node's shape span into a vector so EXPECT_EQ can compare it with a literal and print
// it on failure.
template <typename S>
Shape shape_of(const S& s) {
  return Shape(s.shape().begin(), s.shape().end());
}
template <typename S>
std::vector<std::uint32_t> blocks_of(const S& s) {
  // The spec is held in one local because spec() returns it by value; taking begin and end from
  // two separate calls would pair iterators from two different temporaries.
  auto spec = s.spec();
  return {spec.block_shape.begin(), spec.block_shape.end()};
}
template <typename S>
std::vector<Tag> tags_of(const S& s) {
  // Held in a local for the same reason as in blocks_of: begin and end must come from one spec
  // object.
  auto spec = s.spec();
  return {spec.block_shape_tag.begin(), spec.block_shape_tag.end()};
}

// An i32 array 0, 1, 2, ... of `shape` with block shape `blocks`, tags `tags`.
ArrayStorageAny iota(Shape shape, std::vector<std::uint32_t> blocks, std::vector<Tag> tags,
                     std::shared_ptr<int>* reads = nullptr) {
  // n is the element count: an empty shape gives 1, a single scalar element, and any zero extent
  // gives 0 elements.
  std::uint64_t n = 1;
  for (auto e : shape) n *= e;
  std::vector<std::int32_t> v(n);
  // Filling 0, 1, 2, ... in row-major order makes each value equal its flat index, which is what
  // lets every expected read below be traced by hand.
  std::iota(v.begin(), v.end(), 0);
  // When `reads` is given it is passed to with_layout, and the Broadcast tests later reset it and
  // compare it with the number of source reads they expect.
  return with_layout(plain_of<K::I32>(v, shape), storage::params::BlockShape::from_iter(blocks),
                     storage::params::BlockShapeTags::from_iter(tags), reads);
}

// Collapses a Status into "ok" or its message, so a single EXPECT_EQ checks both success and the
// exact error text.
std::string error_of(const Status& s) { return s ? "ok" : s.error().message(); }
template <typename T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Each gap g inserts a size-1 axis in front of source axis g, and g equal to ndim appends one.
// Gaps at the same spot stack, and their order in the list does not matter: {1, 0} on shape [2, 3]
// gives [1, 2, 1, 3]. New axes get block 1 and tag Any, while source axes keep their blocks and
// tags.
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
    // Inserting axes leaves the array settings untouched.
    EXPECT_EQ(node->spec().settings, src.spec().settings);
    // Size-1 axes do not change row-major order, so every case reads the source values unchanged.
    EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  }
  auto n = expect(InsertAxis::make(src, std::vector<std::size_t>{1}), "insert");
  // The node has shape [2, 1, 3]; the region picks row 1, columns 1..3 of the source, whose flat
  // indices 4 and 5 are also its values.
  EXPECT_EQ(read_as<std::int32_t>(n, {{1, 2}, {0, 1}, {1, 3}}), (std::vector<std::int32_t>{4, 5}));
}

TEST(InsertAxis, ConstructionErrors) {
  auto src = iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any});
  // A gap may equal ndim (append) but not exceed it, so 3 is rejected for a 2-d source.
  EXPECT_EQ(error_of(InsertAxis::make(src, std::vector<std::size_t>{3})),
            "axis 3 out of bounds for array of ndim 2 (gap indices must be in 0..=2)");
  // Seven inserted axes plus the source's two make 9, one past the limit of 8.
  EXPECT_EQ(error_of(InsertAxis::make(src, std::vector<std::size_t>(7, 0))),
            "Too many dimensions: 9 (max=8)");
  // With seven out-of-range gaps the dimension count is still what is reported, so the limit on
  // ndim is checked before the gap bounds.
  EXPECT_EQ(InsertAxis::make(src, std::vector<std::size_t>(7, 9)).error().kind(),
            ErrorKind::TooManyDimensions);
}

// Inserting gap 0 gives shape [1, 2, 3]; the requests below each break one rule of read_data.
TEST(InsertAxis, ReadsCheckTheRegionAndSkipEmptyOnes) {
  auto node = expect(InsertAxis::make(iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any}),
                                      std::vector<std::size_t>{0}),
                     "insert");
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  // A 2-d region against the 3-d node fails the rank check first.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 2}}, {buf, 24}, ctx)),
            "Index has different number of dimensions 2 than shape 3");
  // Dimension 0 is reported although dimension 1 holds the reversed range {1, 0}, so the bounds
  // check stops at the first bad axis.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 2}, {1, 0}, {0, 3}}, {buf, 24}, ctx)),
            "Index range 0..2 out of bounds for shape [1, 2, 3] at dimension 0");
  // An empty region succeeds with any buffer, untouched.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {1, 1}, {0, 3}}, {buf, 5}, ctx)), "ok");
  // The source makes the buffer checks.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 2}, {0, 3}}, {buf, 23}, ctx)),
            "Unexpected buffer size 23 requested index [0..2, 0..3] with dtype i32 (required size: 24)");
}

// Axes 0 and 2 both have size 1, so removing them leaves shape [2]; axis 1 keeps its block 2 and
// tag MultipleOf.
TEST(RemoveAxis, KeepsTheOtherAxesAndReadsThroughTheSource) {
  auto src = iota({1, 2, 1}, {1, 2, 1}, {Tag::Fixed, Tag::MultipleOf, Tag::Any});
  auto node = RemoveAxis::make(src, std::vector<std::size_t>{0, 2});
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(shape_of(*node), (Shape{2}));
  EXPECT_EQ(blocks_of(*node), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(tags_of(*node), (std::vector<Tag>{Tag::MultipleOf}));
  EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1}));

  // Only size-1 axes can go; axis 1 has size 2.
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{1})),
            "cannot remove axis 1 with size 2 (only size-1 axes can be removed)");
  // Listing the same axis twice is an error, not a no-op.
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{0, 0})), "duplicate axis 0");
  // Here the bound is exclusive (0..3), unlike InsertAxis, whose gaps run 0..=ndim.
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>{3})),
            "axis 3 out of bounds for array of ndim 3 (axis indices must be in 0..3)");
  // An axis list longer than 8 throws a Panic rather than returning an error, while eight entries
  // still reach the duplicate check on the next line.
  EXPECT_THROW(RemoveAxis::make(src, std::vector<std::size_t>(9, 0)), error::Panic);
  EXPECT_EQ(error_of(RemoveAxis::make(src, std::vector<std::size_t>(8, 0))), "duplicate axis 0");
}

// Stretching [1, 3] to [2, 3] flags axis 0 only. A stretched axis takes the new extent as its
// block with tag Any, here 2, while axis 1 keeps block 3 and tag Fixed.
TEST(Broadcast, FlagsBlocksAndTags) {
  auto src = iota({1, 3}, {1, 3}, {Tag::Fixed, Tag::Fixed});
  auto node = Broadcast<ArrayStorageAny>::make(src, Shape{2, 3});
  ASSERT_TRUE(node.has_value());
  EXPECT_FALSE(node->identity());
  EXPECT_EQ(std::vector<bool>(node->broadcast_axes().begin(), node->broadcast_axes().end()),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(blocks_of(*node), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(tags_of(*node), (std::vector<Tag>{Tag::Any, Tag::Fixed}));
  // Row 0 of the source is replicated into both output rows.
  EXPECT_EQ(read_all<std::int32_t>(*node), (std::vector<std::int32_t>{0, 1, 2, 0, 1, 2}));

  // A zero target extent is still a stretch, not an identity, and its block becomes 1 rather than
  // 0.
  auto zero = Broadcast<ArrayStorageAny>::make(src, Shape{0, 3});
  EXPECT_FALSE(zero->identity());
  EXPECT_EQ(blocks_of(*zero), (std::vector<std::uint32_t>{1, 3}));

  // A stretched extent of 2^40 does not fit the 32-bit block entry, so the block is clamped to the
  // u32 maximum.
  auto huge = Broadcast<ArrayStorageAny>::make(src, Shape{1ull << 40, 3});
  EXPECT_EQ(blocks_of(*huge), (std::vector<std::uint32_t>{4294967295u, 3}));

  // Equal shapes make an identity node, and a 0-d source broadcast to the empty shape is one too.
  auto same = Broadcast<ArrayStorageAny>::make(src, Shape{1, 3});
  EXPECT_TRUE(same->identity());
  auto scalar = Broadcast<ArrayStorageAny>::make(iota({}, {}, {}), Shape{});
  EXPECT_TRUE(scalar->identity());
}

TEST(Broadcast, ConstructionErrors) {
  auto src = iota({5, 1}, {5, 1}, {Tag::Any, Tag::Any});
  // Only length-1 axes may change; dimension 0 of length 5 cannot become 1.
  EXPECT_EQ(error_of(Broadcast<ArrayStorageAny>::make(src, Shape{1, 1})),
            "cannot broadcast dim 0 from length 5 to length 1");
  // Broadcast needs the target to have the source's rank; unlike operand broadcasting it does not
  // pad axes on the left.
  EXPECT_EQ(error_of(Broadcast<ArrayStorageAny>::make(src, Shape{5})),
            "broadcast new_shape has 1 dims but array has 2 dims");
}

// The source [3, 1] is stretched to [3, 4]; `reads` counts the source reads.
TEST(Broadcast, ReadsReplicateAndIdentityForwards) {
  std::shared_ptr<int> reads;
  auto src = iota({3, 1}, {3, 1}, {Tag::Any, Tag::Any}, &reads);
  auto node = expect(Broadcast<ArrayStorageAny>::make(src, Shape{3, 4}), "broadcast");
  // Rows 1..3 read source values 1 and 2, each repeated across the two requested columns.
  EXPECT_EQ(read_as<std::int32_t>(node, {{1, 3}, {1, 3}}), (std::vector<std::int32_t>{1, 1, 2, 2}));
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  // Column end 5 exceeds the stretched extent 4, and the node itself reports it against its own
  // shape [3, 4].
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 3}, {0, 5}}, {buf, 60}, ctx)),
            "Index range 0..5 out of bounds for shape [3, 4] at dimension 1");
  // buf + 2 breaks the 4-byte alignment of i32, which the node rejects.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 1}, {0, 4}}, {buf + 2, 16}, ctx)),
            "Buffer pointer is not aligned to required alignment 4 for dtype i32");
  // Outside a walk each request reads its own source box.
  *reads = 0;
  // Columns 3..4 map to source column 0..1, so this request costs one source read of all three
  // rows.
  EXPECT_EQ(read_as<std::int32_t>(node, {{0, 3}, {3, 4}}), (std::vector<std::int32_t>{0, 1, 2}));
  // An empty range on a stretched axis still reads [0, 1) of the source.
  EXPECT_EQ(error_of(node.read_data(std::vector<Range>{{0, 2}, {2, 2}}, {buf, 0}, ctx)), "ok");
  // Two reads: one for the request above and one for the empty request, which still asks the
  // source for its single column.
  EXPECT_EQ(*reads, 2);

  // Shape [3, 1] equals the source shape, so this node is an identity and forwards requests as
  // they are.
  auto identity = expect(Broadcast<ArrayStorageAny>::make(src, Shape{3, 1}), "identity");
  *reads = 0;
  // Identity nodes validate nothing themselves: the source reports.
  EXPECT_EQ(error_of(identity.read_data(std::vector<Range>{{0, 4}, {0, 1}}, {buf, 16}, ctx)),
            "Index range 0..4 out of bounds for shape [3, 1] at dimension 0");
  // The rejected request still counts as one source read, because the identity forwards it without
  // checking it first.
  EXPECT_EQ(*reads, 1);
}

// Inside a walk scope the broadcast node copies a small computed source once and serves later
// windows from that copy; the three scopes below show reuse, the copy's lifetime, and falling back
// when the memo room is used up.
TEST(Broadcast, KeepsAComputedSourceForOneWalk) {
  std::shared_ptr<int> reads;
  auto src = iota({3, 1}, {3, 1}, {Tag::Any, Tag::Any}, &reads);
  auto node = expect(Broadcast<ArrayStorageAny>::make(src, Shape{3, 4}), "broadcast");
  codec::ReadContext ctx;
  // Sizes the output from the 2-d region, asserts the read succeeded, and returns the values; an
  // empty region gives an empty vector.
  auto read = [&](std::vector<Range> region) {
    std::vector<std::int32_t> out(static_cast<std::size_t>((region[0].end - region[0].start) *
                                                           (region[1].end - region[1].start)));
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 4);
    EXPECT_EQ(error_of(node.read_data(region, bytes, ctx)), "ok");
    return out;
  };
  using Axes = codec::WalkHint::Axes;
  // The hint is built from the node shape {3, 4}, all-zero axes and a {1, 4} window; the test uses
  // it only to open walk scopes on ctx.
  const Axes shape = Axes::from_slice(std::vector<std::uint64_t>{3, 4});
  const Axes zeros = Axes::from_slice(std::vector<std::uint64_t>{0, 0});
  const Axes window = Axes::from_slice(std::vector<std::uint64_t>{1, 4});
  codec::WalkHint hint(shape, zeros, shape, window, window, zeros);
  *reads = 0;
  {
    // The source is computed (not stored) and small: the first window reads
    // it whole, every later window of the walk is served from that copy,
    // an empty request on the stretched axis included.
    codec::ReadContext::WalkScope walking(ctx, hint);
    EXPECT_EQ(read({{1, 3}, {1, 3}}), (std::vector<std::int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(read({{0, 3}, {3, 4}}), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(read({{0, 2}, {2, 2}}), (std::vector<std::int32_t>{}));
    // Three requests, one source read: the copy taken on the first request served the other two.
    EXPECT_EQ(*reads, 1);
  }
  // The copy ends with the walk: the next walk reads the source again.
  {
    // A fresh scope starts without the earlier copy.
    codec::ReadContext::WalkScope walking(ctx, hint);
    EXPECT_EQ(read({{2, 3}, {0, 2}}), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(read({{0, 1}, {0, 1}}), (std::vector<std::int32_t>{0}));
    // The counter was not reset, so 2 means this scope added exactly one read for its two
    // requests.
    EXPECT_EQ(*reads, 2);
  }
  // Without room left among the read's memos for the source's 12 bytes,
  // each request reads its own source box.
  {
    codec::ReadContext::WalkScope walking(ctx, hint);
    // `other` only provides a distinct address to key the memo by.
    const int other = 0;
    // Keeping MEMO_BUDGET - 8 bytes leaves 8 bytes of room, less than the 12 bytes (3 values of 4
    // bytes) the source copy would need.
    util::AlignedBytes kept(codec::ReadContext::MEMO_BUDGET - 8, 8);
    kept.set_len(kept.capacity());
    // A non-null result means the memo was kept and really occupies the budget.
    ASSERT_NE(ctx.keep_memo(&other, std::move(kept)), nullptr);
    *reads = 0;
    EXPECT_EQ(read({{1, 3}, {1, 3}}), (std::vector<std::int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(read({{0, 1}, {0, 4}}), (std::vector<std::int32_t>{0, 0, 0, 0}));
    // With no room for a copy, each of the two requests goes to the source.
    EXPECT_EQ(*reads, 2);
  }
}

using ops::common::broadcast::broadcast_operands;
using ops::common::operand::Operand;
using ops::common::operand::Scalar;

// Shapes are aligned from the right and each pair of extents must match or include a 1: [8, 1, 6,
// 1] with [7, 1, 5] gives [8, 7, 6, 5]. A 0 pairs only with 0 or 1, so [0] with [1] gives [0], but
// [0] with [3] fails.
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

// a [3, 1] is stretched on axis 1, so its block there becomes 4 with tag Any. b [4] is first
// padded to [1, 4] and then stretched on axis 0, giving block 3 with tag Any while its own axis
// keeps block 2 and MultipleOf.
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
  // x repeats each row value across the four columns; y repeats the whole row 0..3 down three
  // rows.
  EXPECT_EQ(read_all<std::int32_t>(x), (std::vector<std::int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(read_all<std::int32_t>(y), (std::vector<std::int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
  // Wrapping keeps the operand's dtype and settings.
  EXPECT_EQ(x.dtype(), a.dtype());
  EXPECT_EQ(x.settings(), a.settings());
}

// A scalar operand stays a scalar but reports the broadcast shape [5].
TEST(OperandBroadcast, ScalarsTakeTheShapeAndEqualShapesPassThrough) {
  auto arr = iota({5}, {5}, {Tag::Any});
  auto r = broadcast_operands({Operand::scalar(Scalar::Int(1), 4), Operand::array(arr)});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE((*r)[0].is_array());
  EXPECT_EQ(shape_of((*r)[0]), (Shape{5}));
  // Every array operand is wrapped, an equal shape as an identity.
  const auto& wrapped = (*r)[1].as_array();
  // An array whose shape already matches is still wrapped, as an identity Broadcast over
  // InsertAxis, so its storage differs from the input's.
  EXPECT_NE(wrapped.storage(), arr.storage());
  auto* node = dynamic_cast<const Broadcast<InsertAxis>*>(wrapped.storage().get());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->identity());
  EXPECT_EQ(read_all<std::int32_t>(wrapped), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

  // With only scalars there is no array shape to take, and both come back 0-d.
  auto two = broadcast_operands({Operand::scalar(Scalar::Int(1), 4), Operand::scalar(Scalar::Float(2), 4)});
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE((*two)[0].shape().empty());
  EXPECT_TRUE((*two)[1].shape().empty());

  // The 0-d array is padded with two inserted axes and both are flagged as stretched, so all four
  // values read back as its single value 0.
  auto zero_d = broadcast_operands({Operand::array(iota({}, {}, {})), Operand::array(iota({2, 2}, {2, 2}, {Tag::Any, Tag::Any}))});
  ASSERT_TRUE(zero_d.has_value());
  auto* padded = dynamic_cast<const Broadcast<InsertAxis>*>((*zero_d)[0].as_array().storage().get());
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(std::vector<bool>(padded->broadcast_axes().begin(), padded->broadcast_axes().end()),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(read_all<std::int32_t>((*zero_d)[0].as_array()), std::vector<std::int32_t>(4, 0));

  // Shapes [2, 3] and [3, 2] conflict on both axes, so no target exists.
  auto bad = broadcast_operands({Operand::array(iota({2, 3}, {2, 3}, {Tag::Any, Tag::Any})),
                                 Operand::array(iota({3, 2}, {3, 2}, {Tag::Any, Tag::Any}))});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "operands could not be broadcast together");

  // [0] with [1] gives [0]; the second operand is stretched to zero extent, so its block becomes 1
  // and its tag drops from Fixed to Any.
  auto empty = broadcast_operands({Operand::array(iota({0}, {1}, {Tag::Any})),
                                   Operand::array(iota({1}, {1}, {Tag::Fixed}))});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(blocks_of((*empty)[1].as_array()), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(tags_of((*empty)[1].as_array()), (std::vector<Tag>{Tag::Any}));
}

}  // namespace

namespace {

using namespace qel;
using namespace qel::test;
using ops::shape_ops::concatenate::Concatenate;
using ops::shape_ops::flip::Flip;
using ops::shape_ops::permute_axes::PermuteAxes;
using ops::shape_ops::repeat::Repeat;
using ops::shape_ops::reshape::Reshape;
using ops::shape_ops::roll::Roll;
using ops::shape_ops::slice::DimSlice;
using ops::shape_ops::slice::Slice;
using ops::shape_ops::slice::SliceSpec;
using ops::shape_ops::stack::Stack;
using ops::shape_ops::tile::Tile;
using Tag = storage::params::BlockShapeTag;
using Shape = std::vector<std::uint64_t>;
using I32 = std::vector<std::int32_t>;

// A storage that records every region asked of it.
class Recorder final : public storage::core::ArrayStorage {
 public:
  // Wraps another storage and forwards every call to it, logging each read region first.
  explicit Recorder(ArrayStorageAny inner) : inner_(std::move(inner)) {}
  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    // The region is logged before forwarding, so requests the inner storage rejects are recorded
    // as well.
    log_->emplace_back(region.begin(), region.end());
    return inner_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override { return inner_.spec(); }

  // The log sits behind a shared_ptr so the test keeps access to it after the Recorder is placed
  // into an ArrayStorageAny and held only as const.
  std::shared_ptr<std::vector<std::vector<Range>>> log_ = std::make_shared<std::vector<std::vector<Range>>>();

 private:
  ArrayStorageAny inner_;
};

// Pairs the handle used to build nodes with the log that records what those nodes ask of it.
struct Recorded {
  ArrayStorageAny handle;
  std::shared_ptr<std::vector<std::vector<Range>>> log;
};

// The log pointer is taken before the node is wrapped, since afterwards the Recorder is reachable
// only through the type-erased handle.
Recorded recorded(ArrayStorageAny inner) {
  auto node = std::make_shared<const Recorder>(std::move(inner));
  auto log = node->log_;
  return {ArrayStorageAny(node), log};
}

// Same as iota in the first namespace, without a read counter.
ArrayStorageAny iota32(Shape shape, std::vector<std::uint32_t> blocks, std::vector<Tag> tags) {
  std::uint64_t n = 1;
  for (auto e : shape) n *= e;
  I32 v(n);
  std::iota(v.begin(), v.end(), 0);
  return with_layout(plain_of<dtype::DtypeScalarKind::I32>(v, shape),
                     storage::params::BlockShape::from_iter(blocks), storage::params::BlockShapeTags::from_iter(tags));
}

template <typename S>
Shape shape_of2(const S& s) {
  return Shape(s.shape().begin(), s.shape().end());
}
template <typename S>
std::vector<std::uint32_t> blocks2(const S& s) {
  auto spec = s.spec();
  return {spec.block_shape.begin(), spec.block_shape.end()};
}
template <typename S>
std::vector<Tag> tags2(const S& s) {
  auto spec = s.spec();
  return {spec.block_shape_tag.begin(), spec.block_shape_tag.end()};
}
// Turns any Result or Status into "ok" or its error message for one-line checks.
template <typename T>
std::string message(const T& r) {
  return r ? "ok" : r.error().message();
}

// resolve maps a DimSlice onto [start, end) for an extent. Negative bounds count from the end, a
// start equal to the extent gives an empty range, and start > end or step 0 is an error; each
// error message quotes the bound as given except start > end, which quotes the resolved start.
TEST(Slice, ResolveBounds) {
  struct Case {
    DimSlice s;
    std::uint64_t extent;
    std::string want;  // "start..end" or the message
  } cases[] = {
      {{3, std::nullopt, 1}, 3, "3..3"},  // a start at the extent is an empty range
      {{-2, -1, 1}, 5, "3..4"},
      {{std::nullopt, std::nullopt, 1}, 0, "0..0"},
      {{-6, std::nullopt, 1}, 5, "slice start -6 is out of bounds for axis with size 5"},
      {{0, 6, 1}, 5, "slice end 6 is out of bounds for axis with size 5"},
      {{INT64_MIN, std::nullopt, 1}, 5, "slice start -9223372036854775808 is out of bounds for axis with size 5"},
      {{4, 2, 1}, 5, "slice start 4 must be <= end 2"},
      {{-1, 1, 1}, 5, "slice start 4 must be <= end 1"},
      {{0, 5, 0}, 5, "slice step 0 is not supported (must be >= 1)"},
      // Extents past 2^63, from the end.
      {{-1, std::nullopt, 1}, 1ull << 63 | 5, "9223372036854775812..9223372036854775813"},
  };
  for (const auto& c : cases) {
    // Only the resolved start and end are shown; the step is not part of the displayed result.
    auto r = c.s.resolve(c.extent);
    std::string got = r ? Range{r->start, r->end}.display() : r.error().message();
    EXPECT_EQ(got, c.want);
    if (!r) {
      // Every failing case, whichever bound is at fault, reports InvalidIndex.
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidIndex);
    }
  }
}

// A slice shorter than the source block caps the block at its length (0..10 gives 10), a longer
// one keeps 32, an empty one gives 1, and the tag is kept.
TEST(Slice, BlockExtentsAndConstruction) {
  auto src = iota32({100}, {32}, {Tag::MultipleOf});
  struct Case {
    std::optional<std::int64_t> start, end;
    std::uint32_t block;
  } cases[] = {{0, 10, 10}, {0, 40, 32}, {5, 5, 1}, {std::nullopt, std::nullopt, 32}};
  for (const auto& c : cases) {
    auto node = expect(Slice::make(src, SliceSpec{DimSlice{c.start, c.end, 1}}), "slice");
    EXPECT_EQ(blocks2(node), std::vector<std::uint32_t>{c.block});
    EXPECT_EQ(tags2(node), std::vector<Tag>{Tag::MultipleOf});
  }
  // An axis left whole keeps a block extent larger than itself.
  auto small = iota32({3}, {8}, {Tag::Fixed});
  // Extent 3 with block 8: an axis left whole does not shrink its block to the extent.
  EXPECT_EQ(blocks2(expect(Slice::make(small, SliceSpec{DimSlice{}}), "whole")), std::vector<std::uint32_t>{8});
  // An empty SliceSpec does not match a 1-d array; each axis needs its own entry.
  EXPECT_EQ(message(Slice::make(src, SliceSpec{})), "slice has 0 items but array has 1 dims");
  // Building a spec of nine entries throws a Panic, past the limit of 8.
  EXPECT_THROW(SliceSpec::from_iter(std::vector<DimSlice>(9)), error::Panic);
}

TEST(Slice, SteppedReadsAndForwardedReads) {
  // 1..10 step 2 keeps 1, 3, 5, 7, 9; reading output 1..4 gives the 2nd to 4th of them.
  auto stepped = expect(Slice::make(iota32({10}, {10}, {Tag::Any}), SliceSpec{DimSlice{1, 10, 2}}), "stepped");
  EXPECT_EQ(shape_of2(stepped), (Shape{5}));
  EXPECT_EQ(read_all<std::int32_t>(stepped), (I32{1, 3, 5, 7, 9}));
  EXPECT_EQ(read_as<std::int32_t>(stepped, {{1, 4}}), (I32{3, 5, 7}));
  // Two stepped axes and a unit-step one: a 4x6 grid, rows 0, 2 and columns
  // 1, 4 of the last axis... [0..3 step 2] x [1..6 step 3].
  auto grid = expect(Slice::make(iota32({4, 6}, {4, 6}, {Tag::Any, Tag::Any}),
                                 SliceSpec{DimSlice{0, 3, 2}, DimSlice{1, 6, 3}}),
                     "grid");
  // Rows 0 and 2 and columns 1 and 4 of a 6-wide grid hold flat indices 1, 4, 13, 16.
  EXPECT_EQ(shape_of2(grid), (Shape{2, 2}));
  EXPECT_EQ(read_all<std::int32_t>(grid), (I32{1, 4, 13, 16}));
  auto mixed = expect(Slice::make(iota32({4, 6}, {4, 6}, {Tag::Any, Tag::Any}),
                                  SliceSpec{DimSlice{1, 4, 2}, DimSlice{2, 5, 1}}),
                      "mixed");
  // Rows 1 and 3 with columns 2..5 give 8, 9, 10 and 20, 21, 22.
  EXPECT_EQ(read_all<std::int32_t>(mixed), (I32{8, 9, 10, 20, 21, 22}));

  // Unit steps forward the offset request; the source checks the buffer.
  auto rec = recorded(iota32({3, 4}, {3, 4}, {Tag::Any, Tag::Any}));
  // With unit steps the slice forwards a single request, shifted by its start on each axis.
  auto view = expect(Slice::make(rec.handle, SliceSpec{DimSlice{0, 2, 1}, DimSlice{1, 3, 1}}), "view");
  EXPECT_EQ(read_all<std::int32_t>(view), (I32{1, 2, 5, 6}));
  ASSERT_EQ(rec.log->size(), 1u);
  // Output [0..2, 0..2] becomes source [0..2, 1..3].
  EXPECT_EQ(rec.log->back(), (std::vector<Range>{{0, 2}, {1, 3}}));
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  // The message quotes the shifted source region [0..2, 1..3], so the buffer size is checked by
  // the source after forwarding.
  EXPECT_EQ(message(view.read_data(std::vector<Range>{{0, 2}, {0, 2}}, {buf, 15}, ctx)),
            "Unexpected buffer size 15 requested index [0..2, 1..3] with dtype i32 (required size: 16)");
}

// The source [4, 6] has blocks [2, 6], both Fixed; each case checks the blocks and tags the
// reshaped node derives.
TEST(Reshape, ConstructionLayout) {
  auto src = iota32({4, 6}, {2, 6}, {Tag::Fixed, Tag::Fixed});
  struct Case {
    Shape to;
    std::vector<std::uint32_t> blocks;
    std::vector<Tag> tags;
  } cases[] = {
      {{4, 6, 1}, {2, 6, 1}, {Tag::Fixed, Tag::Fixed, Tag::MultipleOf}},
      {{24}, {1}, {Tag::Any}},  // stride 1 matches source axis 1: min(24, 6), but
      {{2, 12}, {1, 1}, {Tag::Any, Tag::Any}},
      {{4, 2, 3}, {2, 1, 1}, {Tag::Fixed, Tag::Any, Tag::Any}},
  };
  // [24]: its only axis has stride 1 and is scanned from source axis 0: axis 1
  // matches with block min(24, 6) = 6 and tag fixed→multiple-of.
  cases[1] = {{24}, {6}, {Tag::MultipleOf}};
  // Every case must also read back the source values unchanged, since reshape keeps row-major
  // order.
  for (const auto& c : cases) {
    auto node = expect(Reshape::make(src, c.to), "reshape");
    EXPECT_EQ(blocks2(node), c.blocks);
    EXPECT_EQ(tags2(node), c.tags);
    EXPECT_EQ(read_all<std::int32_t>(node), read_all<std::int32_t>(src));
  }
  // A 1-d source of block 6 reshaped to [2, 3] gets block 1 and tag Any on both axes.
  auto line = expect(Reshape::make(iota32({6}, {6}, {Tag::Fixed}), Shape{2, 3}), "line");
  EXPECT_EQ(blocks2(line), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(tags2(line), (std::vector<Tag>{Tag::Any, Tag::Any}));
  // A 0-d source becomes [1, 1] with blocks of 1 and still reads its single value.
  auto scalar = expect(Reshape::make(iota32({}, {}, {}), Shape{1, 1}), "scalar");
  EXPECT_EQ(blocks2(scalar), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(read_all<std::int32_t>(scalar), (I32{0}));

  // 25 elements cannot come from 24.
  EXPECT_EQ(message(Reshape::make(src, Shape{5, 5})), "cannot reshape array of shape [4, 6] into shape [5, 5]");
  // Nine axes exceed the limit of 8, and the kind is TooManyDimensions rather than a shape
  // mismatch.
  EXPECT_EQ(message(Reshape::make(src, Shape(9, 1))), "Too many dimensions: 9 (max=8)");
  EXPECT_EQ(Reshape::make(src, Shape(9, 1)).error().kind(), ErrorKind::TooManyDimensions);
  // An element count that overflows u64 is reported as the ordinary mismatch.
  EXPECT_EQ(message(Reshape::make(src, Shape{1ull << 32, 1ull << 32, 24})),
            "cannot reshape array of shape [4, 6] into shape [4294967296, 4294967296, 24]");
}

// The boxes asked of the source: each run of the request that is contiguous
// in row-major order is cut into the fewest row-major source boxes, and runs
// one source position apart along a source axis share one read.
TEST(Reshape, ReadChunking) {
  using Boxes = std::vector<std::vector<Range>>;
  // Each case gives the source shape, the target shape, the requested region and the exact list of
  // boxes expected at the source.
  struct Case {
    Shape from, to;
    std::vector<Range> region;
    Boxes boxes;
  } cases[] = {
      {{4, 6}, {4, 2, 3}, {{0, 4}, {0, 2}, {0, 3}}, {{{0, 4}, {0, 6}}}},
      {{4, 6}, {4, 6, 1}, {{0, 4}, {0, 6}, {0, 1}}, {{{0, 4}, {0, 6}}}},
      {{2, 1, 3}, {2, 3}, {{0, 2}, {0, 3}}, {{{0, 2}, {0, 1}, {0, 3}}}},
      {{}, {1, 1}, {{0, 1}, {0, 1}}, {{}}},
      // A flat range: partial row, whole rows, partial row.
      {{4, 6}, {24}, {{3, 20}}, {{{0, 1}, {3, 6}}, {{1, 3}, {0, 6}}, {{3, 4}, {0, 2}}}},
      // Output rows that do not line up: each row's range split where it
      // crosses a source row.
      {{4, 6}, {6, 4}, {{1, 3}, {1, 3}}, {{{0, 1}, {5, 6}}, {{1, 2}, {0, 1}}, {{1, 2}, {3, 5}}}},
      // Output rows one source row apart: one box for the whole request.
      {{4, 6}, {4, 2, 3}, {{1, 3}, {1, 2}, {0, 3}}, {{{1, 3}, {3, 6}}}},
      // The same with runs of several boxes (read once, spread out).
      {{2, 3, 4}, {2, 12}, {{0, 2}, {3, 9}}, {{{0, 2}, {0, 1}, {3, 4}}, {{0, 2}, {1, 2}, {0, 4}}, {{0, 2}, {2, 3}, {0, 1}}}},
      // Stepping along source axis 1 stops where it would carry into axis 0.
      {{2, 3, 4}, {6, 4}, {{1, 5}, {1, 3}}, {{{0, 1}, {1, 3}, {1, 3}}, {{1, 2}, {0, 2}, {1, 3}}}},
      // Nothing lines up: one element at a time is all there is.
      {{6}, {2, 3}, {{0, 2}, {1, 2}}, {{{1, 2}}, {{4, 5}}}},
  };
  // Sources here have block 1 and tag Any on every axis. Worked case: [4, 6] read as [6, 4] at
  // rows 1..3, columns 1..3 covers flat indices 5, 6, 9, 10; 5 and 6 straddle a source row, giving
  // boxes (0, 5..6) and (1, 0..1), and 9, 10 form (1, 3..5).
  for (const auto& c : cases) {
    auto rec = recorded(iota32(c.from, std::vector<std::uint32_t>(c.from.size(), 1),
                               std::vector<Tag>(c.from.size(), Tag::Any)));
    auto node = expect(Reshape::make(rec.handle, c.to), "reshape");
    // The value at each position is its flat index in the output.
    I32 want;
    std::vector<std::uint64_t> pos(c.to.size());
    for (std::size_t k = 0; k < c.to.size(); ++k) pos[k] = c.region[k].start;
    for (bool more = true; more;) {
      std::uint64_t flat = 0;
      // The flat index in the output shape equals the source's flat index, because reshape keeps
      // row-major order, and so it equals the iota value there.
      for (std::size_t k = 0; k < c.to.size(); ++k) flat = flat * c.to[k] + pos[k];
      want.push_back(static_cast<std::int32_t>(flat));
      more = false;
      // Odometer step: the last axis moves fastest, an axis that reaches its end resets to its
      // start and carries into the one before it, and the walk ends when axis 0 wraps.
      for (std::size_t k = c.to.size(); k-- > 0;) {
        if (++pos[k] < c.region[k].end) {
          more = true;
          break;
        }
        pos[k] = c.region[k].start;
      }
    }
    // Both the values and the exact sequence of source boxes must match.
    EXPECT_EQ(read_as<std::int32_t>(node, c.region), want);
    EXPECT_EQ(*rec.log, c.boxes);
  }
  // Empty requests read nothing.
  auto rec = recorded(iota32({4, 6}, {4, 6}, {Tag::Any, Tag::Any}));
  // The request has an empty first range, 1..1.
  auto empty = expect(Reshape::make(rec.handle, Shape{4, 2, 3}), "empty");
  EXPECT_TRUE(read_as<std::int32_t>(empty, {{1, 1}, {0, 2}, {0, 3}}).empty());
  // An empty request reaches the source not at all.
  EXPECT_TRUE(rec.log->empty());
}

// Axes {2, 0, 1} put source axis 2 first, so [2, 3, 4] becomes [4, 2, 3]. The inverse {1, 2, 0}
// gives the output position of each source axis, and blocks and tags follow the axes.
TEST(PermuteAxes, LayoutInverseAndReads) {
  auto rec = recorded(iota32({2, 3, 4}, {1, 2, 3}, {Tag::Fixed, Tag::MultipleOf, Tag::Any}));
  auto node = expect(PermuteAxes::make(rec.handle, Shape{2, 0, 1}), "permute");
  EXPECT_EQ(shape_of2(node), (Shape{4, 2, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(node.inverse_axes().begin(), node.inverse_axes().end()),
            (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(blocks2(node), (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_EQ(tags2(node), (std::vector<Tag>{Tag::Any, Tag::Fixed, Tag::MultipleOf}));
  // Output (k, 0, b) is source (0, b, k), with value 4b + k: k 1..3 and b 0..2 give 1, 5, 2, 6.
  EXPECT_EQ(read_as<std::int32_t>(node, {{1, 3}, {0, 1}, {0, 2}}), (I32{1, 5, 2, 6}));
  // The request goes to the source with its ranges put back in source axis order.
  EXPECT_EQ(rec.log->back(), (std::vector<Range>{{0, 1}, {0, 2}, {1, 3}}));

  auto src = iota32({2, 3}, {2, 3}, {Tag::Any, Tag::Any});
  // A repeated axis, an axis past ndim and a list of the wrong length each fail with their own
  // message.
  EXPECT_EQ(message(PermuteAxes::make(src, Shape{1, 1})), "duplicate axis 1 in axes [1, 1]");
  EXPECT_EQ(message(PermuteAxes::make(src, Shape{0, 2})), "axis 2 out of bounds for array of ndim 2");
  EXPECT_EQ(message(PermuteAxes::make(src, Shape{0})), "axes length 1 does not match array ndim 2");
}

TEST(FlipAndRoll, KeepTheSourceLayoutAndReadWhatTheyNeed) {
  auto rec = recorded(iota32({2, 3}, {1, 2}, {Tag::Fixed, Tag::MultipleOf}));
  // Axes given as {1, 0} are stored sorted as {0, 1}, and the source blocks and tags pass through
  // unchanged.
  auto flip = expect(Flip::make(rec.handle, Shape{1, 0}), "flip");
  EXPECT_EQ(std::vector<std::uint64_t>(flip.axes().begin(), flip.axes().end()), (Shape{0, 1}));
  EXPECT_EQ(blocks2(flip), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(tags2(flip), (std::vector<Tag>{Tag::Fixed, Tag::MultipleOf}));
  // On an axis of extent n, output range [s, e) reads source [n - e, n - s): rows 0..1 become 1..2
  // and columns 1..3 become 0..2, read back to front as 4, 3.
  EXPECT_EQ(read_as<std::int32_t>(flip, {{0, 1}, {1, 3}}), (I32{4, 3}));
  EXPECT_EQ(rec.log->back(), (std::vector<Range>{{1, 2}, {0, 2}}));
  rec.log->clear();
  // An empty request is answered without asking the source.
  EXPECT_TRUE(read_as<std::int32_t>(flip, {{0, 2}, {2, 2}}).empty());
  EXPECT_TRUE(rec.log->empty());
  EXPECT_EQ(message(Flip::make(rec.handle, Shape{0, 0})), "duplicate axis 0 in flip");
  EXPECT_EQ(message(Flip::make(rec.handle, Shape{2})), "flip axis 2 is out of bounds for array with ndim 2");
  // Flipping no axes leaves the values as they were.
  auto none = expect(Flip::make(rec.handle, Shape{}), "no axes");
  EXPECT_EQ(read_all<std::int32_t>(none), (I32{0, 1, 2, 3, 4, 5}));

  auto line = recorded(iota32({5}, {2}, {Tag::Fixed}));
  // Output i holds source (i - 2) mod 5, so the values read 3, 4, 0, 1, 2.
  auto roll = expect(Roll::make(line.handle, 2, 0), "roll");
  EXPECT_EQ(blocks2(roll), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(read_all<std::int32_t>(roll), (I32{3, 4, 0, 1, 2}));
  // A request that wraps past the end of the source becomes two reads, the tail then the head.
  struct Case {
    Range request;
    std::vector<Range> source_reads;
  } cases[] = {
      {{2, 5}, {{0, 3}}},
      {{0, 2}, {{3, 5}}},
      {{1, 4}, {{4, 5}, {0, 2}}},
      {{3, 3}, {{1, 1}}},  // no early return: an empty request is forwarded too
  };
  for (const auto& c : cases) {
    line.log->clear();
    read_as<std::int32_t>(roll, {c.request});
    std::vector<Range> got;
    for (const auto& r : *line.log) got.push_back(r[0]);
    EXPECT_EQ(got, c.source_reads);
  }
  // The stored shift is the shift reduced into 0..extent-1, negative shifts included; the
  // reference computes it with the remainder first, which cannot overflow even for INT64_MIN or
  // INT64_MAX.
  for (std::int64_t shift : std::initializer_list<std::int64_t>{7, -1, -5, 5, INT64_MIN, INT64_MAX}) {
    auto r = expect(Roll::make(line.handle, shift, 0), "shift");
    const std::int64_t m = ((shift % 5) + 5) % 5;
    EXPECT_EQ(r.shift(), static_cast<std::uint64_t>(m)) << shift;
  }
  // On an empty axis the shift is 0, with no division by the zero extent.
  EXPECT_EQ(expect(Roll::make(iota32({0}, {1}, {Tag::Any}), 3, 0), "empty").shift(), 0u);
  EXPECT_EQ(message(Roll::make(line.handle, 1, 1)), "roll axis 1 is out of bounds for array with ndim 1");
}

TEST(TileAndRepeat, LayoutsAndErrors) {
  // A 1-d source of 10 with block 4 and tag Any, tiled and repeated three times.
  auto src = iota32({10}, {4}, {Tag::Any});
  auto tile = expect(Tile::make(src, 3, 0), "tile");
  EXPECT_EQ(shape_of2(tile), (Shape{30}));
  // Tiling makes the block the whole new extent, 30, while repeat scales it instead: 4 * 3 = 12.
  EXPECT_EQ(blocks2(tile), (std::vector<std::uint32_t>{30}));
  EXPECT_EQ(tags2(tile), (std::vector<Tag>{Tag::Any}));
  auto rep = expect(Repeat::make(src, 3, 0), "repeat");
  EXPECT_EQ(blocks2(rep), (std::vector<std::uint32_t>{12}));
  EXPECT_EQ(tags2(rep), (std::vector<Tag>{Tag::Any}));
  // A block of 1 repeated three times becomes 3 with tag MultipleOf, unless the tag was Fixed,
  // which is kept.
  auto unit = expect(Repeat::make(iota32({10}, {1}, {Tag::Any}), 3, 0), "unit");
  EXPECT_EQ(blocks2(unit), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(tags2(unit), (std::vector<Tag>{Tag::MultipleOf}));
  auto fixed = expect(Repeat::make(iota32({10}, {1}, {Tag::Fixed}), 3, 0), "fixed");
  EXPECT_EQ(tags2(fixed), (std::vector<Tag>{Tag::Fixed}));
  // Tiling zero times gives an empty axis with block 1.
  auto zero = expect(Tile::make(src, 0, 0), "zero");
  EXPECT_EQ(shape_of2(zero), (Shape{0}));
  EXPECT_EQ(blocks2(zero), (std::vector<std::uint32_t>{1}));
  // A block of 4 * 2^40 does not fit 32 bits and is clamped to the u32 maximum.
  EXPECT_EQ(blocks2(expect(Repeat::make(src, 1ull << 40, 0), "big")), (std::vector<std::uint32_t>{4294967295u}));

  // An 8-d source cannot be tiled, since one extra axis is used during reads.
  auto eight = iota32(Shape(8, 1), std::vector<std::uint32_t>(8, 1), std::vector<Tag>(8, Tag::Any));
  EXPECT_EQ(message(Tile::make(eight, 2, 0)),
            "tile requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)");
  EXPECT_EQ(message(Repeat::make(src, 2, 1)), "repeat axis 1 is out of bounds for array with ndim 1");
  // 10 * 2^62 overflows u64 and is rejected at construction.
  EXPECT_EQ(message(Tile::make(src, 1ull << 62, 0)),
            "tile overflow: shape[0] (10) * repeats (4611686018427387904) exceeds u64");
  // An empty axis times UINT64_MAX is still 0, so no overflow is reported.
  EXPECT_EQ(message(Tile::make(iota32({0}, {1}, {Tag::Any}), UINT64_MAX, 0)), "ok");
}

TEST(TileAndRepeat, Reads) {
  // The source 0..4 is tiled four times to extent 20.
  auto line = recorded(iota32({5}, {5}, {Tag::Any}));
  auto tile = expect(Tile::make(line.handle, 4, 0), "tile");
  struct Case {
    Range request;
    std::vector<Range> source_reads;
    I32 values;
  } cases[] = {
      {{6, 9}, {{1, 4}}, {1, 2, 3}},
      {{3, 7}, {{3, 5}, {0, 2}}, {3, 4, 0, 1}},
      {{3, 19}, {{0, 5}}, {3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3}},
      {{0, 20}, {{0, 5}}, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
      {{4, 11}, {{0, 5}}, {4, 0, 1, 2, 3, 4, 0}},
  };
  for (const auto& c : cases) {
    line.log->clear();
    EXPECT_EQ(read_as<std::int32_t>(tile, {c.request}), c.values);
    std::vector<Range> got;
    for (const auto& r : *line.log) got.push_back(r[0]);
    EXPECT_EQ(got, c.source_reads);
  }
  auto four = recorded(iota32({4}, {4}, {Tag::Any}));
  auto rep = expect(Repeat::make(four.handle, 3, 0), "repeat");
  // Output i holds source i / 3, so 4..11 maps to source 1..4 and reads 1, 1, 2, 2, 2, 3, 3.
  EXPECT_EQ(read_as<std::int32_t>(rep, {{4, 11}}), (I32{1, 1, 2, 2, 2, 3, 3}));
  EXPECT_EQ(four.log->back(), (std::vector<Range>{{1, 4}}));
  EXPECT_EQ(read_as<std::int32_t>(rep, {{4, 5}}), (I32{1}));
  EXPECT_EQ(read_as<std::int32_t>(rep, {{3, 6}}), (I32{1, 1, 1}));
  // Along the first of two axes, several rows at once.
  auto grid = expect(Repeat::make(iota32({2, 3}, {2, 3}, {Tag::Any, Tag::Any}), 2, 0), "grid");
  EXPECT_EQ(read_as<std::int32_t>(grid, {{1, 4}, {1, 3}}), (I32{1, 2, 4, 5, 4, 5}));
}

// Wraps each storage handle into an ArrayAny, the input type Concatenate and Stack take.
std::vector<array::ArrayAny> arrays_of(std::vector<ArrayStorageAny> handles) {
  std::vector<array::ArrayAny> out;
  for (auto& h : handles) out.emplace_back(std::move(h));
  return out;
}

TEST(ConcatenateAndStack, ReadEachInputForItsPart) {
  auto a = recorded(iota32({3}, {2}, {Tag::Fixed}));
  auto b = recorded(iota32({2}, {2}, {Tag::Any}));
  // The joined node takes block 2 and tag Fixed, the values of the first input.
  auto cat = expect(Concatenate::make(arrays_of({a.handle, b.handle}), 0), "concat");
  EXPECT_EQ(blocks2(cat), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(tags2(cat), (std::vector<Tag>{Tag::Fixed}));
  // Output 2..4 is a's last element and b's first, each input read only for its own part.
  EXPECT_EQ(read_as<std::int32_t>(cat, {{2, 4}}), (I32{2, 0}));
  EXPECT_EQ(a.log->back(), (std::vector<Range>{{2, 3}}));
  EXPECT_EQ(b.log->back(), (std::vector<Range>{{0, 1}}));
  a.log->clear();
  // A request lying wholly in b leaves a unasked.
  EXPECT_EQ(read_as<std::int32_t>(cat, {{3, 5}}), (I32{0, 1}));
  EXPECT_TRUE(a.log->empty());

  // Forty inputs, a third of them empty, read in scratch mode.
  std::vector<ArrayStorageAny> parts;
  std::vector<std::int32_t> want;
  // Input k has shape [2, k % 3], so the sizes cycle 0, 1, 2 and the 40 widths sum to 39.
  for (int k = 0; k < 40; ++k) {
    const std::uint64_t n = k % 3;
    parts.push_back(iota32({2, n}, {1, 1}, {Tag::Any, Tag::Any}));
  }
  auto many = expect(Concatenate::make(arrays_of(parts), 1), "many");
  EXPECT_EQ(shape_of2(many), (Shape{2, 39}));
  // The last offset is the total joined extent.
  EXPECT_EQ(many.offsets().back(), 39u);
  // Input k holds r * (k % 3) + j at row r, column j, and inputs are laid out side by side row by
  // row.
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 40; ++k)
      for (int j = 0; j < k % 3; ++j) want.push_back(row * (k % 3) + j);
  EXPECT_EQ(read_all<std::int32_t>(many), want);
  auto sub = read_as<std::int32_t>(many, {{1, 2}, {5, 30}});
  // Row 1 starts 39 values into `want`, so columns 5..30 of it are want[44..69).
  EXPECT_EQ(sub, I32(want.begin() + 39 + 5, want.begin() + 39 + 30));

  auto x = iota32({2, 3}, {2, 3}, {Tag::Fixed, Tag::Fixed});
  // Stacking on axis 1 inserts a new axis of size 2 with block 1 and tag Any, and the other axes
  // keep x's blocks and tags.
  auto st = expect(Stack::make(arrays_of({x, x}), 1), "stack");
  EXPECT_EQ(shape_of2(st), (Shape{2, 2, 3}));
  EXPECT_EQ(blocks2(st), (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_EQ(tags2(st), (std::vector<Tag>{Tag::Fixed, Tag::Any, Tag::Fixed}));
  // Output (r, 1, c) is x (r, c): rows 0..2 and columns 1..3 give 1, 2, 4, 5.
  EXPECT_EQ(read_as<std::int32_t>(st, {{0, 2}, {1, 2}, {1, 3}}), (I32{1, 2, 4, 5}));
  // Row 1 of both copies, columns 0..2, gives 3, 4 twice.
  EXPECT_EQ(read_as<std::int32_t>(st, {{1, 2}, {0, 2}, {0, 2}}), (I32{3, 4, 3, 4}));

  EXPECT_EQ(message(Concatenate::make({}, 0)), "cannot concatenate zero arrays");
  EXPECT_EQ(message(Stack::make({}, 0)), "cannot stack zero arrays");
  EXPECT_EQ(message(Concatenate::make(arrays_of({x}), 2)), "concat axis 2 out of bounds for arrays with ndim 2");
  // Stack allows axis values up to ndim, so only 3 is out of bounds for a 2-d input.
  EXPECT_EQ(message(Stack::make(arrays_of({x}), 3)), "axis out of bounds: axis 3 >= array ndim 2");
  auto f = plain_of<dtype::DtypeScalarKind::F32>(std::vector<float>(6), {2, 3});
  auto bad = Concatenate::make(arrays_of({x, f}), 0);
  // Concatenating mixed dtypes reports the stack wording with kind UnsupportedDtype.
  EXPECT_EQ(message(bad), "cannot stack arrays of different dtypes: i32 != f32");
  EXPECT_EQ(bad.error().kind(), ErrorKind::UnsupportedDtype);
  // Tiling one element 2^63 times gives extent 2^63, so joining two of them reaches 2^64.
  auto big = expect(Tile::make(iota32({1}, {1}, {Tag::Any}), 1ull << 63, 0), "big");
  // The Tile node goes through a typed Array to become a type-erased storage handle that arrays_of
  // accepts.
  auto big_any = std::move(array::Array<Tile>(std::move(big))).into_any().storage();
  EXPECT_EQ(message(Concatenate::make(arrays_of({big_any, big_any}), 0)),
            "concat overflow: the joined extent on axis 0 exceeds u64");
}

// Each node keeps the source shape [2, 3] (factor 1, one input, identity permutation), so all of
// them must reject bad requests with the same messages and in the same order as plain storage.
TEST(ShapeNodes, ReadRequestValidationOrder) {
  auto src = iota32({2, 3}, {2, 3}, {Tag::Any, Tag::Any});
  std::vector<std::shared_ptr<const storage::core::ArrayStorage>> nodes = {
      std::make_shared<const Flip>(expect(Flip::make(src, Shape{0}), "flip")),
      std::make_shared<const PermuteAxes>(expect(PermuteAxes::make(src, Shape{0, 1}), "permute")),
      std::make_shared<const Reshape>(expect(Reshape::make(src, Shape{2, 3}), "reshape")),
      std::make_shared<const Roll>(expect(Roll::make(src, 1, 1), "roll")),
      std::make_shared<const Tile>(expect(Tile::make(src, 1, 1), "tile")),
      std::make_shared<const Repeat>(expect(Repeat::make(src, 1, 1), "repeat")),
      std::make_shared<const Concatenate>(expect(Concatenate::make(arrays_of({src}), 0), "concat")),
  };
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  for (const auto& n : nodes) {
    EXPECT_EQ(message(n->read_data(std::vector<Range>{{0, 1}}, {buf, 4}, ctx)),
              "Index has different number of dimensions 1 than shape 2");
    // Bounds are checked before the buffer size: dimension 0 is reported while the buffer is wrong
    // too, and before the reversed range on dimension 1.
    EXPECT_EQ(message(n->read_data(std::vector<Range>{{0, 3}, {2, 1}}, {buf, 4}, ctx)),
              "Index range 0..3 out of bounds for shape [2, 3] at dimension 0");
    EXPECT_EQ(message(n->read_data(std::vector<Range>{{0, 2}, {0, 3}}, {buf, 23}, ctx)),
              "Unexpected buffer size 23 requested index [0..2, 0..3] with dtype i32 (required size: 24)");
    // buf + 1 with the right size breaks only the 4-byte i32 alignment.
    EXPECT_EQ(message(n->read_data(std::vector<Range>{{0, 2}, {0, 3}}, {buf + 1, 24}, ctx)),
              "Buffer pointer is not aligned to required alignment 4 for dtype i32");
  }
}

// A chain of shape nodes over a compressed array asks the compressed leaf
// only for the blocks under the requested region.
TEST(ShapeNodes, ChainReadsOnlyTheBlocksUnderTheRegion) {
  // An 8 x 6 grid is compacted into fixed 2 x 3 blocks, giving a compressed leaf under the
  // Recorder.
  I32 values(8 * 6);
  std::iota(values.begin(), values.end(), 0);
  auto plain = array::ArrayAny(plain_of<dtype::DtypeScalarKind::I32>(values, {8, 6}));
  storage::params::ArrayParams params;
  params.block_shape = storage::params::BlockShape{2, 3};
  params.block_shape_tag = storage::params::BlockShapeTags::filled(2, Tag::Fixed);
  codec::ReadContext ctx;
  auto table = expect(storage::compact::compact_with(plain.storage(), params, ctx), "compact");
  auto compact = std::move(array::Array(std::move(table))).into_any();
  auto rec = recorded(compact.storage());

  // flip(tile(a, 3)[10:20], 0): rows 10..19 of the tiled array are source rows
  // 2..7 then 0..3; flipped, output rows 0..4 are tiled rows 19..15, i.e.
  // source rows 3, 2, 1, 0, 7.
  auto tile = std::move(array::Array(expect(Tile::make(rec.handle, 3, 0), "tile"))).into_any();
  auto slice = std::move(array::Array(expect(Slice::make(tile.storage(), SliceSpec{DimSlice{10, 20, 1}, DimSlice{}}),
                                             "slice")))
                   .into_any();
  auto flip = expect(Flip::make(slice.storage(), Shape{0}), "flip");
  const std::vector<Range> region{{0, 5}, {4, 6}};
  // The source rows 3, 2, 1, 0, 7 at columns 4..5 hold 22, 23, 16, 17, 10, 11, 4, 5, 46, 47.
  auto got = read_as<std::int32_t>(flip, region);
  EXPECT_EQ(got, (I32{22, 23, 16, 17, 10, 11, 4, 5, 46, 47}));

  // Each logged box is mapped to the 2 x 3 blocks it overlaps; a block starts at i * 2 and is
  // counted while that start is before the box end.
  std::set<std::pair<std::uint64_t, std::uint64_t>> blocks;
  for (const auto& r : *rec.log)
    for (std::uint64_t i = r[0].start / 2; i * 2 < r[0].end; ++i)
      for (std::uint64_t j = r[1].start / 3; j * 3 < r[1].end; ++j) blocks.insert({i, j});
  // Source rows 0..3 and 7, columns 4..5: row blocks 0, 1, 3 and column block 1.
  EXPECT_EQ(blocks, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}, {3, 1}}));
}

}  // namespace
