#include "storage/params.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel::storage::params {
namespace {

using dtype::Dtype;
using dtype::DtypeScalarKind;
using Tag = BlockShapeTag;

const util::cpu_cache::CacheSizes L1_32K{32768, 262144, 1048576};

Dtype bytes_dtype(std::uint16_t itemsize) {
  return Dtype::scalar_with_layout(DtypeScalarKind::U8, itemsize, 1);
}

std::vector<std::uint32_t> tuned(ArrayParams p, std::vector<std::uint64_t> shape,
                                 std::uint16_t itemsize) {
  Status st = p.tune(shape, bytes_dtype(itemsize), L1_32K);
  EXPECT_TRUE(st) << st.error().message();
  if (!st) return {};
  return std::vector<std::uint32_t>(p.block_shape->begin(), p.block_shape->end());
}

ArrayParams with_shape(std::vector<std::uint32_t> bs, std::vector<Tag> tags = {}) {
  ArrayParams p;
  p.set_block_shape(bs);
  if (!tags.empty()) p.set_block_shape_tag(tags);
  return p;
}

TEST(Tune, WorkedExamplesWithoutParameters) {
  struct Row {
    std::vector<std::uint64_t> shape;
    std::uint16_t itemsize;
    std::vector<std::uint32_t> block;
  };
  const Row rows[] = {
      {{1000000}, 8, {65536}},
      {{1000, 1000}, 8, {64, 1000}},
      {{100, 200, 300}, 4, {8, 16, 300}},
      {{512, 512, 512}, 4, {64, 64, 512}},
      {{10000000000ull}, 1, {1048576}},
      {{}, 4, {}},
  };
  for (const Row& r : rows) {
    ArrayParams p;
    ASSERT_TRUE(p.tune(r.shape, bytes_dtype(r.itemsize), L1_32K));
    EXPECT_EQ(std::vector<std::uint32_t>(p.block_shape->begin(), p.block_shape->end()), r.block)
        << util::fmt::bracketed(r.shape);
    EXPECT_EQ(p.block_size, 32768u);
    EXPECT_EQ(p.read_size, 32768u);
    EXPECT_EQ(*p.block_shape_tag, BlockShapeTags::filled(r.shape.size(), Tag::Fixed));
    EXPECT_FALSE(p.codec);
  }
}

TEST(Tune, WorkedExamplesWithParameters) {
  EXPECT_EQ(tuned(with_shape({16, 100}, {Tag::MultipleOf, Tag::Fixed}), {1000, 1000}, 8),
            (std::vector<std::uint32_t>{64, 100}));
  EXPECT_EQ(tuned(with_shape({16, 1}, {Tag::MultipleOf, Tag::Any}), {1000, 1000}, 8),
            (std::vector<std::uint32_t>{64, 1000}));
  ArrayParams big;
  big.block_size = 1048576;
  EXPECT_EQ(tuned(big, {3000000}, 1), (std::vector<std::uint32_t>{1048576}));
  EXPECT_EQ(tuned(big, {2500000}, 1), (std::vector<std::uint32_t>{524288}));
}

TEST(Tune, BlockLenHeuristicSingleCalls) {
  EXPECT_EQ(ArrayParams::block_len_heuristic(16, 1000, 4096, 1), 512u);
  EXPECT_EQ(ArrayParams::block_len_heuristic(16, 100, 4096, 1), 16u);
  EXPECT_EQ(ArrayParams::block_len_heuristic(100, 50, 4096, 1), 4u);
  EXPECT_EQ(ArrayParams::block_len_heuristic(1, 0, 4096, 1), 1u);
  EXPECT_EQ(ArrayParams::block_len_heuristic(1, 1, 4096, 1), 1u);
  // A saturated product leaves no budget: the minimum step.
  EXPECT_EQ(ArrayParams::block_len_heuristic(1, 1600, 4096, UINT64_MAX), 128u);
}

TEST(Tune, ErrorsInTheirOrderAndNothingChanges) {
  struct Case {
    ArrayParams params;
    std::vector<std::uint64_t> shape;
    ErrorKind kind;
    std::string message;
  };
  ArrayParams tag_only;
  tag_only.set_block_shape_tag(std::vector<Tag>{Tag::Fixed, Tag::Fixed});
  const std::vector<std::uint64_t> nine(9, 2);
  std::vector<Case> cases = {
      // Too many axes wins over every other problem.
      {tag_only, nine, ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
      {tag_only, {10, 10}, ErrorKind::InvalidArgument,
       "block_shape_tag is specified but block_shape is not specified"},
      {with_shape({2}, {Tag::Fixed, Tag::Fixed}), {10}, ErrorKind::InvalidArgument,
       "ndim does not match block_shape_tag length: expected 1, got 2"},
      {with_shape({2, 2, 2}), {10, 10}, ErrorKind::InvalidArgument,
       "ndim does not match block_shape length: expected 2, got 3"},
      {with_shape({4, 0}), {10, 10}, ErrorKind::InvalidArgument,
       "block_shape [4, 0] is invalid for array shape [10, 10]"},
      // An axis before a zero-length one is not tuned (its budget share is
      // undefined); it keeps its unit.
      {with_shape({4, 0}, {Tag::Any, Tag::Fixed}), {10, 10}, ErrorKind::InvalidArgument,
       "block_shape [1, 0] is invalid for array shape [10, 10]"},
      {with_shape({4, 0}, {Tag::MultipleOf, Tag::MultipleOf}), {10, 10},
       ErrorKind::InvalidArgument, "block_shape [4, 0] is invalid for array shape [10, 10]"},
      {with_shape({0, 4}, {Tag::MultipleOf, Tag::Any}), {10, 10}, ErrorKind::InvalidArgument,
       "block_shape [0, 10] is invalid for array shape [10, 10]"},
      {with_shape({11, 2}), {10, 10}, ErrorKind::InvalidArgument,
       "block_shape [11, 2] is invalid for array shape [10, 10]"},
      {with_shape({2}), {0}, ErrorKind::InvalidArgument,
       "block_shape [2] is invalid for array shape [0]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    ArrayParams before = c.params;
    Status st = c.params.tune(c.shape, bytes_dtype(8), L1_32K);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), c.kind);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(c.params, before);
  }
}

TEST(Tune, EdgeCases) {
  // Axes of length 0 or 1 get 1 when free; a fixed 1 is valid there.
  EXPECT_EQ(tuned(ArrayParams{}, {0, 1, 5}, 4), (std::vector<std::uint32_t>{1, 1, 5}));
  EXPECT_EQ(tuned(with_shape({1, 1}), {0, 1}, 4), (std::vector<std::uint32_t>{1, 1}));

  // A block_size below the item size leaves an element budget of 0: every
  // free axis gets its minimum step.
  ArrayParams tiny;
  tiny.block_size = 4;
  EXPECT_EQ(tuned(tiny, {1000, 1000}, 8), (std::vector<std::uint32_t>{64, 64}));

  // A zero item size never reaches a division.
  EXPECT_EQ(tuned(ArrayParams{}, {100}, 0), (std::vector<std::uint32_t>{100}));

  // Given sizes of 0 are stored as 1.
  ArrayParams zeros;
  zeros.block_size = 0;
  zeros.read_size = 0;
  ASSERT_TRUE(zeros.tune(std::vector<std::uint64_t>{100}, bytes_dtype(1), L1_32K));
  EXPECT_EQ(zeros.block_size, 1u);
  EXPECT_EQ(zeros.read_size, 1u);

  // All fixed with no block_size: the byte size of one block.
  ArrayParams fixed = with_shape({16, 100});
  ASSERT_TRUE(fixed.tune(std::vector<std::uint64_t>{1000, 1000}, bytes_dtype(8), L1_32K));
  EXPECT_EQ(fixed.block_size, 12800u);
  EXPECT_EQ(fixed.read_size, 32768u);

  // Overhang limit: 9 of 10 leaves 8 over (more than 10 / 8), so the step 3
  // stays; for 70000 the four-step candidate 32768 overhangs too far, three
  // steps (24576) do not.
  EXPECT_EQ(tuned(with_shape({3}, {Tag::MultipleOf}), {10}, 1), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(tuned(with_shape({1}, {Tag::Any}), {70000}, 1), (std::vector<std::uint32_t>{24576}));
}

TEST(Tune, HugeShapesDoNotWrap) {
  // The product of later axes passes 2^64; earlier free axes still get a
  // sensible length instead of a division by a wrapped product.
  const std::vector<std::uint64_t> shape(8, std::uint64_t{1} << 40);
  ArrayParams p = with_shape(std::vector<std::uint32_t>(8, 1u << 30),
                             std::vector<Tag>{Tag::Any, Tag::Any, Tag::Fixed, Tag::Fixed,
                                              Tag::Fixed, Tag::Fixed, Tag::Fixed, Tag::Fixed});
  ASSERT_TRUE(p.tune(shape, bytes_dtype(1), L1_32K));
  EXPECT_EQ((*p.block_shape)[0], 1u << 20);
  EXPECT_EQ((*p.block_shape)[1], 1u << 20);
  // block_size of an all-fixed huge block saturates rather than wraps.
  ArrayParams f = with_shape(std::vector<std::uint32_t>(8, 1u << 30));
  ASSERT_TRUE(f.tune(shape, bytes_dtype(8), L1_32K));
  EXPECT_EQ(f.block_size, UINT64_MAX);
}

TEST(Tune, ChosenBlocksStayWithinTheBlockLimits) {
  // The minimum step of a sixteenth of each axis (up to 2^20) alone would
  // give 2^20 x 2^20 here: tuned blocks keep at most 2^32 - 1 items and
  // bytes, earlier axes giving way, down to a unit times a power of two.
  const std::uint64_t g = std::uint64_t{1} << 32;
  struct Case {
    ArrayParams params;
    std::vector<std::uint64_t> shape;
    std::uint16_t itemsize;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Case> cases = {
      {ArrayParams{}, {g, g}, 8, {256, 1u << 20}},
      {ArrayParams{}, {g, g}, 1, {2048, 1u << 20}},
      {ArrayParams{}, {g, g}, 16, {128, 1u << 20}},
      {ArrayParams{}, {g, g, g}, 8, {1, 256, 1u << 20}},
      {with_shape({3, 1}, {Tag::MultipleOf, Tag::Any}), {g, g}, 8, {384, 1u << 20}},
      {with_shape({100000, 1}, {Tag::Fixed, Tag::Any}), {100000, g}, 8, {100000, 4096}},
      // Within the limits nothing changes.
      {ArrayParams{}, {1u << 21, 1u << 11}, 2, {1u << 18, 1u << 11}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> got = tuned(c.params, c.shape, c.itemsize);
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.shape) << " itemsize " << c.itemsize;
    std::uint64_t items = 1;
    for (std::uint32_t len : got) items *= len;
    EXPECT_LE(items * c.itemsize, 4294967295u);
  }
}

TEST(ArrayParams, Setters) {
  ArrayParams p;
  p.set_codec();
  EXPECT_EQ(p.codec, codec::EncoderParams{});
  auto bad = p.set_level(20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Codec level must be between 0 and 19");

  ArrayParams q;
  EXPECT_FALSE(q.set_level(20));
  ASSERT_TRUE(q.codec);  // present, with the default filters
  EXPECT_EQ(q.codec->filters, codec::filter::FilterList{codec::filter::Filter::ByteShuffle});
  EXPECT_FALSE(q.set_filters(std::vector<codec::filter::Filter>(5)));
  EXPECT_TRUE(q.set_level(7));
  q.set_codec();
  EXPECT_EQ(q.codec->level, 7);

  ArrayParams r;
  EXPECT_THROW(r.set_block_shape(std::vector<std::uint32_t>(9, 1)), error::Panic);
  EXPECT_THROW(r.set_block_shape_tag(std::vector<Tag>(9, Tag::Any)), error::Panic);
  EXPECT_FALSE(r.block_shape);
  EXPECT_FALSE(r.block_shape_tag);

  EXPECT_EQ(tag_from_params_name("multiple-of"), Tag::MultipleOf);
  EXPECT_EQ(tag_from_params_name("Fixed"), std::nullopt);
  EXPECT_EQ(params_name(Tag::Any), "any");
}

TEST(ArraySpec, IntoSpec) {
  auto spec = ArrayParams{}.into_spec(std::vector<std::uint64_t>{}, bytes_dtype(8), L1_32K);
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->block_shape().empty());
  EXPECT_TRUE(spec->block_shape_tag().empty());
  EXPECT_EQ(spec->block_size(), 32768u);
  EXPECT_EQ(spec->read_size(), 32768u);
  EXPECT_EQ(spec->codec(), codec::EncoderParams{});

  ArrayParams p = with_shape({16, 100}, {Tag::MultipleOf, Tag::Fixed});
  ASSERT_TRUE(p.set_level(9));
  auto s = p.into_spec(std::vector<std::uint64_t>{1000, 1000}, bytes_dtype(8), L1_32K);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->block_shape(), (BlockShape{64, 100}));
  EXPECT_EQ(s->block_shape_tag(), (BlockShapeTags{Tag::MultipleOf, Tag::Fixed}));
  EXPECT_EQ(s->codec().level, 9);
  EXPECT_FALSE(p.block_size);  // the parameters themselves are untouched

  // Deep copies: a new settings record with the same values.
  ArraySpecOwned copy = *s;
  EXPECT_NE(&copy.settings(), &s->settings());
  EXPECT_EQ(copy.settings(), s->settings());
  EXPECT_EQ(s->view().settings, &s->settings());

  auto err = with_shape({4, 0}).into_spec(std::vector<std::uint64_t>{10, 10}, bytes_dtype(8), L1_32K);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "block_shape [4, 0] is invalid for array shape [10, 10]");
}

TEST(ArraySpec, ReadShapeHeuristicBudgetAtLeastOne) {
  ArrayParams p = with_shape({4, 4});
  p.read_size = 2;  // below the item size
  auto s = p.into_spec(std::vector<std::uint64_t>{100, 100}, bytes_dtype(8), L1_32K);
  ASSERT_TRUE(s);
  const std::vector<std::uint64_t> full{100, 100};
  auto w = s->view().read_shape_heuristic_with_scale_order(full, full, 8, {0, 2});
  ASSERT_EQ(w.size(), 2u);
  EXPECT_GE(w[0], 1u);
  EXPECT_GE(w[1], 1u);
  EXPECT_LE(w[0] * w[1], 16u);
}

}  // namespace
}  // namespace qel::storage::params
