/*
 * Tests the storage layer's read path. It covers region validation with its check order and exact
 * messages, and Plain strided storages that read, lend dense byte ranges and refuse bad layouts.
 * It also covers Scalar storages, the ArrayStorageAny handle's copying and release, parent counts
 * kept by a ReadContext during an expression read, kernel output validation and
 * default_read_data's pooled buffer. Most tests are tables: each case builds a storage, reads a
 * region into a buffer, then compares the bytes or the error kind and message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <complex>
#include <cstring>
#include <vector>

#include "ops/arith/arith.hpp"
#include "ops/astype.hpp"
#include "ops/common/broadcast.hpp"
#include "ops/reduction/sum.hpp"
#include "ops/shape_ops/concatenate.hpp"
#include "ops/where_op.hpp"
#include "reduction_test_util.hpp"
#include "storage/scalar.hpp"
#include "storage_test_util.hpp"

using namespace qel;
using namespace qel::test;
using dtype::Dtype;
using dtype::DtypeScalarKind;
using storage::scalar::Scalar;

namespace {

// Wraps a Scalar in an Array and takes its type-erased storage handle, so it is read through the
// same interface as a Plain storage.
ArrayStorageAny scalar_any(Scalar s) { return std::move(array::Array(std::move(s))).into_any().storage(); }

// One row of the validation table: a region read from an F32 storage of `shape` into `out_len`
// bytes placed `misalign` bytes past a 16-byte-aligned buffer, with the expected error kind and
// message.
struct ValidationCase {
  const char* name;
  std::vector<std::uint64_t> shape;
  std::vector<Range> region;
  std::size_t out_len;
  std::size_t misalign;
  ErrorKind kind;
  const char* message;  // null: succeeds
};

}  // namespace

// The table fixes the check order: axis count, then for each axis in turn start not above end and
// end within extent, then buffer size, then alignment. In "axis order wins" axis 0 (0..9 past 4)
// is reported even though axis 1 is reversed. In "size before alignment" a misaligned 20-byte
// buffer reports its size, since 2×3 f32 items need 24 bytes. A zero-d read needs one item, 4
// bytes.
TEST(ReadValidation, OrderKindsAndMessages) {
  const ValidationCase cases[] = {
      {"zero-d wrong size", {}, {}, 0, 0, ErrorKind::InvalidBufferSize,
       "Unexpected buffer size 0 requested index [] with dtype f32 (required size: 4)"},
      {"zero-d ok", {}, {}, 4, 0, ErrorKind::InvalidIndex, nullptr},
      {"too many axes", {4, 5}, {{0, 1}, {0, 1}, {0, 1}}, 12, 0, ErrorKind::InvalidIndex,
       "Index has different number of dimensions 3 than shape 2"},
      {"end equals extent", {2}, {{2, 2}}, 0, 0, ErrorKind::InvalidIndex, nullptr},
      {"empty past extent", {2}, {{3, 3}}, 0, 0, ErrorKind::InvalidIndex,
       "Index range 3..3 out of bounds for shape [2] at dimension 0"},
      {"reversed before bounds", {4}, {{5, 3}}, 0, 0, ErrorKind::InvalidIndex,
       "Index range 5..3 has start greater than end at dimension 0"},
      {"axis order wins", {4, 5}, {{0, 9}, {3, 1}}, 0, 0, ErrorKind::InvalidIndex,
       "Index range 0..9 out of bounds for shape [4, 5] at dimension 0"},
      {"buffer size", {4, 5}, {{0, 2}, {0, 3}}, 20, 0, ErrorKind::InvalidBufferSize,
       "Unexpected buffer size 20 requested index [0..2, 0..3] with dtype f32 (required size: 24)"},
      {"misaligned", {4, 5}, {{0, 2}, {0, 3}}, 24, 2, ErrorKind::InvalidArgument,
       "Buffer pointer is not aligned to required alignment 4 for dtype f32"},
      {"size before alignment", {4, 5}, {{0, 2}, {0, 3}}, 20, 2, ErrorKind::InvalidBufferSize,
       "Unexpected buffer size 20 requested index [0..2, 0..3] with dtype f32 (required size: 24)"},
      {"empty axis", {4, 5}, {{1, 1}, {0, 5}}, 0, 0, ErrorKind::InvalidIndex, nullptr},
  };
  codec::ReadContext ctx;
  alignas(16) std::uint8_t buf[64] = {};
  for (const auto& c : cases) {
    // n is the item count, 1 when there are no axes; the bytes are all 7 because only validation
    // is checked.
    std::uint64_t n = 1;
    for (auto e : c.shape) n *= e;
    std::vector<std::uint8_t> bytes(n * 4, 7);
    // Leaf storages and materialisation all check the same way.
    ArrayStorageAny plain = plain_from_bytes(bytes, c.shape, Dtype::scalar(DtypeScalarKind::F32));
    ArrayStorageAny scalar = scalar_any(expect(Scalar::make(1.5f, c.shape), "scalar"));
    // A misalign of 2 breaks f32's 4-byte alignment; the 64-byte buffer holds the largest out_len,
    // 24, past that offset.
    std::span<std::uint8_t> out(buf + c.misalign, c.out_len);
    // The Plain leaf, the Scalar leaf and the ndarray materialisation path must each give the same
    // outcome for every case.
    for (int which = 0; which < 3; ++which) {
      Status st = which == 0   ? plain.read_data(c.region, out, ctx)
                  : which == 1 ? scalar.read_data(c.region, out, ctx)
                               : array::to_ndarray_buf(array::ArrayAny(plain), c.region, out, ctx);
      if (c.message == nullptr) {
        EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
      } else {
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_EQ(st.error().kind(), c.kind) << c.name;
        EXPECT_EQ(st.error().message(), c.message) << c.name;
      }
    }
  }
}

TEST(ReadValidation, OverflowingRegionNeverMatchesABuffer) {
  // 2^32 × 2^32 items: a wrapped size would be 0 and pass a length check.
  std::vector<std::uint64_t> shape{std::uint64_t{1} << 32, std::uint64_t{1} << 32};
  ArrayStorageAny s = scalar_any(expect(Scalar::make(std::uint8_t{1}, shape), "scalar"));
  codec::ReadContext ctx;
  std::vector<Range> region{{0, shape[0]}, {0, shape[1]}};
  // The output span is empty; 2^64 one-byte items overflow, so the error reports the overflow
  // instead of a required size.
  Status st = s.read_data(region, {}, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::InvalidBufferSize);
  EXPECT_EQ(st.error().message(),
            "Unexpected buffer size 0 requested index [0..4294967296, 0..4294967296] with dtype u8 "
            "(required size overflows 64 bits)");
}

// Strides are in bytes, byte i holds i, and each u16 is read little-endian. Fortran case: item (0,
// 1) sits at 0·2 + 1·4 = byte 4, giving 0x0504. Slice: offset 2 plus row 1 (8 bytes) is byte 10,
// giving 0x0b0a. Broadcast: stride 0 repeats column 1, at byte 2, three times.
TEST(PlainStorage, ReadsStridedLayouts) {
  codec::ReadContext ctx;
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < 24; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto owner = std::make_shared<std::vector<std::uint8_t>>(bytes);
  const Dtype u16 = Dtype::scalar(DtypeScalarKind::U16);
  struct Case {
    std::vector<std::uint64_t> shape;
    std::vector<std::int64_t> strides;
    std::size_t offset;
    std::vector<Range> region;
    std::vector<std::uint16_t> expected;
  };
  const Case cases[] = {
      // C order, whole array: the bytes unchanged.
      {{3, 4}, {8, 2}, 0, {{0, 3}, {0, 4}}, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0x0b0a, 0x0d0c, 0x0f0e, 0x1110, 0x1312, 0x1514, 0x1716}},
      // Fortran order comes back row-major.
      {{2, 3}, {2, 4}, 0, {{0, 2}, {0, 3}}, {0x0100, 0x0504, 0x0908, 0x0302, 0x0706, 0x0b0a}},
      // A slice starting inside the buffer, sub-region.
      {{2, 2}, {8, 2}, 2, {{1, 2}, {0, 2}}, {0x0b0a, 0x0d0c}},
      // A broadcast axis repeats its items.
      {{3, 2}, {0, 2}, 0, {{0, 3}, {1, 2}}, {0x0302, 0x0302, 0x0302}},
      // No axes: one item with the empty region.
      {{}, {}, 4, {}, {0x0504}},
  };
  for (const auto& c : cases) {
    auto plain = expect(storage::plain::Plain::make(owner, owner->data() + c.offset, c.shape, c.strides, u16), "plain");
    std::vector<std::uint16_t> out(c.expected.size());
    ASSERT_TRUE(plain.read_data(c.region, {reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 2}, ctx));
    EXPECT_EQ(out, c.expected);
  }
  // Later changes to the memory are seen by later reads.
  auto plain = expect(storage::plain::Plain::make(owner, owner->data(), vec({2}), std::vector<std::int64_t>{2}, u16), "plain");
  (*owner)[0] = 0xff;
  std::uint16_t first = 0;
  std::vector<Range> one{{0, 1}};
  // Byte 0 was set to 0xff after make, so 0x01ff shows the read sees the owner's memory as it is
  // now, not a copy taken by make.
  ASSERT_TRUE(plain.read_data(one, {reinterpret_cast<std::uint8_t*>(&first), 2}, ctx));
  EXPECT_EQ(first, 0x01ff);
}

// dense_bytes lends a span of the owner's memory only when the region is non-empty, in bounds and
// contiguous in row-major order. With shape {4, 3, 4} and strides {24, 8, 2}, the region 1..3 ×
// whole × whole is bytes 24..72. The region 0..2 × 1..3 × whole skips row 0 of plane 1, so it is
// refused. With a reversed axis one row is contiguous, but two rows run backwards in memory.
TEST(PlainStorage, LendsDenseRegionsInPlace) {
  codec::ReadContext ctx;
  auto owner = std::make_shared<std::vector<std::uint8_t>>(96);
  for (std::size_t i = 0; i < owner->size(); ++i) (*owner)[i] = static_cast<std::uint8_t>(i);
  const Dtype u16 = Dtype::scalar(DtypeScalarKind::U16);
  struct Case {
    std::vector<std::uint64_t> shape;
    std::vector<std::int64_t> strides;
    std::vector<Range> region;
    bool dense;
  };
  const Case cases[] = {
      {{4, 3, 4}, {24, 8, 2}, {{0, 4}, {0, 3}, {0, 4}}, true},   // the whole C-ordered array
      {{4, 3, 4}, {24, 8, 2}, {{1, 3}, {0, 3}, {0, 4}}, true},   // whole rows
      {{4, 3, 4}, {24, 8, 2}, {{2, 3}, {1, 3}, {0, 4}}, true},   // one plane, whole rows
      {{4, 3, 4}, {24, 8, 2}, {{2, 3}, {1, 2}, {1, 3}}, true},   // part of one row
      {{4, 3, 4}, {24, 8, 2}, {{0, 2}, {1, 3}, {0, 4}}, false},  // planes not whole
      {{4, 3, 4}, {24, 8, 2}, {{1, 2}, {0, 2}, {0, 3}}, false},  // rows not whole
      {{4, 3, 4}, {2, 8, 24}, {{0, 4}, {0, 3}, {0, 4}}, false},  // Fortran order
      {{4, 1, 4}, {24, 1000, 2}, {{0, 1}, {0, 1}, {0, 4}}, true},  // unit axes' strides do not matter
      {{6, 4}, {-8, 2}, {{3, 4}, {0, 4}}, true},                // a reversed axis, one row of it
      {{6, 4}, {-8, 2}, {{2, 4}, {0, 4}}, false},
      {{3, 4}, {0, 2}, {{0, 3}, {0, 4}}, false},                // broadcast
      {{4, 3, 4}, {24, 8, 2}, {{1, 1}, {0, 3}, {0, 4}}, false},  // empty
      {{4, 3, 4}, {24, 8, 2}, {{0, 5}, {0, 3}, {0, 4}}, false},  // outside the array
      {{}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case with strides[0] " << (c.strides.empty() ? 0 : c.strides[0]));
    // Reversed axes start at the far end of the memory.
    const std::size_t offset = !c.strides.empty() && c.strides[0] < 0 ? 40 : 0;
    auto plain = expect(storage::plain::Plain::make(owner, owner->data() + offset, c.shape, c.strides, u16), "plain");
    auto lent = plain.dense_bytes(c.region);
    ASSERT_EQ(lent.has_value(), c.dense);
    if (!lent) continue;
    std::size_t items = 1;
    for (const Range& r : c.region) items *= r.len();
    std::vector<std::uint8_t> copy(items * 2);
    ASSERT_TRUE(plain.read_data(c.region, copy, ctx));
    // A lent span must hold the same bytes as a copying read and lie within the owner's 96 bytes.
    EXPECT_TRUE(std::ranges::equal(*lent, copy));
    EXPECT_GE(lent->data(), owner->data());
    EXPECT_LE(lent->data() + lent->size(), owner->data() + owner->size());
  }
}

// f64 needs the data pointer and each non-zero stride aligned to 8: mem + 1 fails, and so does
// stride 4 in {16, 4}. At most 8 axes are allowed, and the stride count must match the axis count.
TEST(PlainStorage, MakeRefusesBadLayouts) {
  alignas(8) static std::uint8_t mem[64];
  auto owner = std::make_shared<int>(0);
  const Dtype f64 = Dtype::scalar(DtypeScalarKind::F64);
  struct Case {
    const std::uint8_t* data;
    std::vector<std::uint64_t> shape;
    std::vector<std::int64_t> strides;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {mem, std::vector<std::uint64_t>(9, 1), std::vector<std::int64_t>(9, 8), ErrorKind::TooManyDimensions,
       "Too many dimensions: 9 (max=8)"},
      {mem, {1, 1, 1}, {8, 8, 8, 8}, ErrorKind::InvalidArgument, "Strides length 4 does not match number of dimensions 3"},
      {mem + 1, {2}, {8}, ErrorKind::InvalidArgument, "Data pointer or strides are not aligned to required alignment 8"},
      {mem, {2, 2}, {16, 4}, ErrorKind::InvalidArgument, "Data pointer or strides are not aligned to required alignment 8"},
  };
  for (const auto& c : cases) {
    auto r = storage::plain::Plain::make(owner, c.data, c.shape, c.strides, f64);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A zero stride is aligned.
  EXPECT_TRUE(storage::plain::Plain::make(owner, mem, vec({4}), std::vector<std::int64_t>{0}, f64).has_value());
}

// Each read returns the scalar repeated over the region. The region 1..3 × 0..2 is 4 doubles, 32
// bytes. A true bool fills its bytes with 1. Five complex<float> items take 40 bytes. A zero-d
// scalar reads one item with the empty region.
TEST(ScalarStorage, FillsEveryItem) {
  codec::ReadContext ctx;
  auto s = expect(Scalar::make(2.5, vec({3, 4})), "scalar");
  std::vector<double> out(4, 0.0);
  std::vector<Range> region{{1, 3}, {0, 2}};
  ASSERT_TRUE(s.read_data(region, {reinterpret_cast<std::uint8_t*>(out.data()), 32}, ctx));
  EXPECT_EQ(out, std::vector<double>(4, 2.5));

  auto b = expect(Scalar::make(true, vec({1000})), "bool");
  std::vector<std::uint8_t> bytes(1000, 0);
  std::vector<Range> all{{0, 1000}};
  ASSERT_TRUE(b.read_data(all, bytes, ctx));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(1000, 1));

  auto c = expect(Scalar::make(std::complex<float>(1.0f, -2.0f), vec({7})), "complex");
  std::vector<std::complex<float>> cs(5);
  std::vector<Range> five{{2, 7}};
  ASSERT_TRUE(c.read_data(five, {reinterpret_cast<std::uint8_t*>(cs.data()), 40}, ctx));
  EXPECT_EQ(cs, std::vector<std::complex<float>>(5, {1.0f, -2.0f}));

  auto z = expect(Scalar::make(std::int16_t{-3}, vec({})), "zero-d");
  std::int16_t one = 0;
  ASSERT_TRUE(z.read_data({}, {reinterpret_cast<std::uint8_t*>(&one), 2}, ctx));
  EXPECT_EQ(one, -3);

  std::vector<Range> empty{{1, 1}, {0, 4}};
  // A region with an empty axis has no items, so an empty buffer is the right size.
  EXPECT_TRUE(s.read_data(empty, {}, ctx).has_value());

  auto nine = Scalar::make(1.0, std::vector<std::uint64_t>(9, 1));
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error().kind(), ErrorKind::TooManyDimensions);
  EXPECT_EQ(nine.error().message(), "Too many dimensions: 9 (max=8)");
}

// released counts destructions of the stub, as the expectations show. After node is reset, handle
// a, the heap copy b and the copy c share it, and resetting b still leaves it alive. Leaving the
// block drops the last handle. A handle built over 9 axes panics in its constructor, yet the stub
// it was given is still released once, raising the count to 2.
TEST(StorageHandle, CopiesAnswersAndReleasesOnce) {
  const Dtype i32 = Dtype::scalar(DtypeScalarKind::I32);
  int released = 0;
  {
    auto node = std::make_shared<const StubStorage>(vec({6, 7}), i32, i32, &released);
    ArrayStorageAny a(node);
    node.reset();
    auto b = std::make_unique<ArrayStorageAny>(a);
    const storage::core::ArrayStorage& inner = *a.storage();
    EXPECT_EQ(std::vector<std::uint64_t>(a.shape().begin(), a.shape().end()), vec({6, 7}));
    EXPECT_EQ(a.dtype(), inner.dtype());
    auto sa = a.spec(), si = inner.spec();
    EXPECT_TRUE(std::ranges::equal(sa.block_shape, si.block_shape));
    EXPECT_TRUE(std::ranges::equal(sa.block_shape_tag, si.block_shape_tag));
    EXPECT_EQ(sa.settings, si.settings);
    ArrayStorageAny c = *b;
    b.reset();
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);

  try {
    ArrayStorageAny h(std::make_shared<const StubStorage>(std::vector<std::uint64_t>(9, 1), i32, i32, &released));
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message(), "cannot create DimDyn with ndim 9: exceeds NDIM_MAX (8)");
  }
  EXPECT_EQ(released, 2);
}

TEST(StorageHandle, CountsParentsInsideTheExpressionRead) {
  // Each node's parents are its uses as an operand within the expression
  // read: once per operand slot, through every kind of node, and not those
  // of an expression that merely holds the node too.
  using K = DtypeScalarKind;
  using ops::into_type::View;
  const auto f64 = [](const ArrayStorageAny& h) { return expect(View<K::F64>::make(h), "f64 view"); };
  const auto add = [&](const ArrayStorageAny& a, const ArrayStorageAny& b) {
    return expect(ops::op2::build<K::F64, K::F64, ops::kernel::arith::Add>(f64(a), f64(b)), "add");
  };
  std::vector<double> values(4 * 6);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  const ArrayStorageAny x(spy_of<K::F64>(values, {4, 6}, {2, 3}, 64));
  const ArrayStorageAny cond = plain_from_bytes(std::vector<std::uint8_t>(4 * 6, 1), {4, 6}, Dtype::scalar(K::Bool));

  const ArrayStorageAny t = add(x, x);
  const ArrayStorageAny other = add(t, t);  // held, never read
  const ArrayStorageAny w =
      expect(ops::where_op::make_where(expect(ops::where_op::condition_view(cond), "cond"), t, t), "where");
  const ArrayStorageAny v =
      expect(ops::astype(expect(ops::astype(t, Dtype::scalar(K::F32)), "f32"), Dtype::scalar(K::F64)), "f64");
  std::vector<array::ArrayAny> parts{array::ArrayAny(t), array::ArrayAny(w), array::ArrayAny(v)};
  // Concatenating t, w and v, each (4, 6), on axis 0 gives c the shape (12, 6).
  const ArrayStorageAny c(std::make_shared<const ops::shape_ops::concatenate::Concatenate>(
      expect(ops::shape_ops::concatenate::Concatenate::make(std::move(parts), 0), "concatenate")));
  const ArrayStorageAny sum = expect(
      ops::reduction::make_reduction<ops::reduction::SumPolicy<K::F64>>(f64(x), vec({0})), "sum");
  // (6,) to (12, 6): a broadcast over an insert-axis node held by value.
  auto wide = expect(ops::common::broadcast::broadcast_operand(ops::common::operand::Operand::array(sum),
                                                               c.shape()), "broadcast");
  const ArrayStorageAny root = add(c, std::move(wide.as_array()));

  codec::ReadContext ctx;
  {
    // Holds the read open after the root is read, to look at the counts.
    codec::ReadContext::ReadScope reading(ctx, false);
    std::vector<double> out(12 * 6);
    const Status read = root.read_data(
        full(root.shape()), {reinterpret_cast<std::uint8_t*>(out.data()), out.size() * sizeof(double)}, ctx);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(out[6 * 6 + 1], 2.0 * 13 + (1 + 7 + 13 + 19));  // w[2, 1] + column 1's sum
    const auto parents = [&](const ArrayStorageAny& h) { return ctx.parents(h.storage().get()); };
    EXPECT_EQ(parents(x), 3u);  // both operands of t, and the sum's source
    EXPECT_EQ(parents(t), 4u);  // x and y of w, the first cast, a part of c
    EXPECT_EQ(parents(w), 1u);
    EXPECT_EQ(parents(v), 1u);
    EXPECT_EQ(parents(c), 1u);
    EXPECT_EQ(parents(sum), 1u);
    EXPECT_EQ(parents(cond), 1u);
    EXPECT_EQ(parents(root), 0u);
    EXPECT_EQ(parents(other), 0u);
  }
  EXPECT_EQ(ctx.parents(x.storage().get()), 0u);  // dropped with the read

  // x = x + x 64 times: 65 nodes but 2^64 paths, each node counted once
  // per slot; one element still reads the leaf once.
  auto spy = spy_of<K::F64>(values, {4, 6}, {2, 3}, 64);
  std::vector<ArrayStorageAny> chain{ArrayStorageAny(spy)};
  for (int k = 0; k < 64; ++k) chain.push_back(add(chain.back(), chain.back()));
  codec::ReadContext::ReadScope reading(ctx, false);
  double one = 0.0;
  const Status read = chain.back().read_data(std::vector<Range>{{3, 4}, {5, 6}},
                                             {reinterpret_cast<std::uint8_t*>(&one), sizeof one}, ctx);
  ASSERT_TRUE(read) << read.error().message();
  // x[3, 5] is 3·6 + 5 = 23, and each of the 64 additions doubles it, giving 23·2^64, which a
  // double holds exactly.
  EXPECT_EQ(one, 23.0 * 0x1p64);
  EXPECT_EQ(spy->reads().size(), 1u);
  // chain[k] is both operands of chain[k + 1], hence 2; the last node is the root and is not
  // checked.
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) EXPECT_EQ(ctx.parents(chain[k].storage().get()), 2u) << k;
}

// Four f64 items need 32 bytes. buf + 1 with 24 bytes is wrong in both ways and reports the size;
// with 32 bytes it reports alignment; the aligned 32-byte buffer passes.
TEST(ReadValidation, KernelOutputChecksSizeThenAlignment) {
  alignas(8) std::uint8_t buf[40];
  const Dtype f64 = Dtype::scalar(DtypeScalarKind::F64);
  auto size = storage::core::validate_kernel_output(4, f64, {buf + 1, 24});
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().kind(), ErrorKind::InvalidBufferSize);
  EXPECT_EQ(size.error().message(), "Unexpected buffer size 24 requested 4 nitems with dtype f64 (required size: 32)");
  auto align = storage::core::validate_kernel_output(4, f64, {buf + 1, 32});
  ASSERT_FALSE(align.has_value());
  EXPECT_EQ(align.error().message(), "Buffer pointer is not aligned to required alignment 8 for dtype f64");
  EXPECT_TRUE(storage::core::validate_kernel_output(4, f64, {buf, 32}).has_value());
}

// The buffer holds bytes: the region 1..3 × 1..2 is two u16 items, 4 bytes. Item (1, 1) starts at
// byte 1·8 + 1·2 = 10, and item (2, 1) at byte 18, which lands at index 2.
TEST(DefaultReadData, ReadsAnInputIntoAPooledBuffer) {
  codec::ReadContext ctx;
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < 24; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ArrayStorageAny plain = plain_from_bytes(bytes, {3, 4}, Dtype::scalar(DtypeScalarKind::U16));
  std::vector<Range> region{{1, 3}, {1, 2}};
  {
    auto buf = expect(storage::core::default_read_data(plain, region, ctx), "read");
    ASSERT_EQ(buf.size(), 4u);
    EXPECT_EQ(buf.span()[0], 10);
    EXPECT_EQ(buf.span()[2], 18);
  }
  // Dropping buf leaves one entry in the pool's default list.
  EXPECT_EQ(ctx.pool().default_list().size(), 1u);
  // A region that does not fit is the input's error, before any allocation,
  // however large its extents.
  std::vector<Range> bad{{0, std::uint64_t{1} << 62}, {0, 4}};
  auto r = storage::core::default_read_data(plain, bad, ctx);
  ASSERT_FALSE(r.has_value());
  // 2^62 is printed in full in the message.
  EXPECT_EQ(r.error().message(), "Index range 0..4611686018427387904 out of bounds for shape [3, 4] at dimension 0");
}
