/*
 * Checks three wrappers around arrays: a typed View that admits one exact plain dtype, constant
 * storage from create_scalar_array that repeats one scalar over a shape, and an IntoType
 * pass-through that forwards to the handle it wraps. Arrays come from the plain_of and plain_bytes
 * helpers. Reads go through read_as, or through read_error, which hands read_data a raw span of
 * chosen length and offset and returns the error text, so tests pin both exact messages and the
 * order in which checks fire.
 */
#include "ops/into_type.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "ops/common/operand.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using ops::into_type::View;
using K = dtype::DtypeScalarKind;

// Sets the shape on a by-value copy and returns that copy; set_shape's result goes through expect
// with a label, so a refused shape is left to that helper rather than returned.
dtype::Dtype with_shape(dtype::Dtype d, std::vector<std::uint16_t> shape) {
  expect(d.set_shape(shape), "set_shape");
  return d;
}

TEST(TypedView, AcceptsOnlyTheExactPlainDtype) {
  auto f32 = plain_of<K::F32>({1, 2}, {2});
  auto view = View<K::F32>::make(f32);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->handle().storage(), f32.storage());

  auto wrong = View<K::F32>::make(plain_of<K::I32>({1, 2}, {2}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::UnsupportedDtype);
  EXPECT_EQ(wrong.error().message(), "expected dtype f32 but got i32");

  // The scalar kind matches but the dtype carries a subarray shape, so it is refused: the 16 zero
  // bytes are 2 items of 8 bytes each, and the message prints the whole dtype, not a short name.
  auto sub = plain_bytes(std::vector<std::uint8_t>(16), {2},
                         with_shape(dtype::Dtype::scalar(K::F32), {2}));
  auto refused = View<K::F32>::make(sub);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "expected dtype f32 but got Dtype::Scalar { scalar: F32, shape: [2], itemsize: 8, "
            "alignment: 4 }");
}

// A complex view needs the exact default layout, not just the right kind: ComplexF64 with itemsize
// 16 is accepted at alignment 8 but not at 16, and ComplexF32 with itemsize 8 and alignment 8 is
// refused.
TEST(TypedView, ComplexLayoutsMustBeTheDefaults) {
  auto c64_align8 = plain_bytes(std::vector<std::uint8_t>(16), {1},
                                dtype::Dtype::scalar_with_layout(K::ComplexF64, 16, 8));
  EXPECT_TRUE(View<K::ComplexF64>::make(c64_align8).has_value());
  auto c64_align16 = plain_bytes(std::vector<std::uint8_t>(16), {1},
                                 dtype::Dtype::scalar_with_layout(K::ComplexF64, 16, 16));
  EXPECT_FALSE(View<K::ComplexF64>::make(c64_align16).has_value());
  auto c32_align8 = plain_bytes(std::vector<std::uint8_t>(8), {1},
                                dtype::Dtype::scalar_with_layout(K::ComplexF32, 8, 8));
  EXPECT_FALSE(View<K::ComplexF32>::make(c32_align8).has_value());
}

// Builds an array whose every item is v over the given shape; an empty shape gives a
// zero-dimensional array of one item.
template <K Kind>
storage::any::ArrayStorageAny constant(ops::element::native_t<Kind> v, std::vector<std::uint64_t> shape) {
  return expect(ops::common::operand::create_scalar_array<Kind>(v, shape), "constant");
}

// The 256-byte buffer is 16-aligned, so a misalign of 1 or 2 deliberately moves the span start off
// any 2- or 4-byte boundary; misalign plus len must stay within 256. Success returns "ok" so both
// outcomes compare as strings.
std::string read_error(const storage::core::ArrayStorage& s, std::vector<Range> region,
                       std::size_t len, std::size_t misalign = 0) {
  alignas(16) std::uint8_t buf[256];
  codec::ReadContext ctx;
  auto r = s.read_data(region, std::span<std::uint8_t>(buf + misalign, len), ctx);
  return r ? "ok" : r.error().message();
}

TEST(ConstantStorage, FillsEveryItemOfTheRegion) {
  auto c = constant<K::F64>(2.5, {3, 4});
  EXPECT_EQ(c.dtype(), dtype::Dtype::scalar(K::F64));
  // Rows 1..3 by all 4 columns is 2 x 4 = 8 items of 2.5; a range 2..2 on any axis yields no
  // items.
  EXPECT_EQ(read_as<double>(*c.storage(), {{1, 3}, {0, 4}}), std::vector<double>(8, 2.5));
  EXPECT_EQ(read_as<double>(*c.storage(), {{2, 2}, {0, 4}}), std::vector<double>{});

  auto scalar0 = constant<K::I16>(-7, {});
  EXPECT_EQ(read_as<std::int16_t>(*scalar0.storage(), {}), std::vector<std::int16_t>{-7});
  // A zero-dimensional read takes the empty region and exactly one item, so a 4-byte buffer for
  // i16 fails against the required 2 bytes.
  EXPECT_EQ(read_error(*scalar0.storage(), {}, 4),
            "Unexpected buffer size 4 requested index [] with dtype i16 (required size: 2)");

  auto b = constant<K::Bool>(true, {5});
  EXPECT_EQ(read_as<std::uint8_t>(*b.storage(), {{0, 5}}), std::vector<std::uint8_t>(5, 1));

  auto c32 = constant<K::ComplexF32>({1.5f, -2.0f}, {2});
  // Each complex item reads as two floats, real then imaginary, so 2 items give 4 floats.
  auto items = read_as<float>(*c32.storage(), {{0, 2}});
  EXPECT_EQ(items, (std::vector<float>{1.5f, -2.0f, 1.5f, -2.0f}));
}

TEST(ConstantStorage, KeepsNaNPayloadBits) {
  const double nan = std::bit_cast<double>(std::uint64_t{0x7FF800000000BEEFull});
  auto c = constant<K::F64>(nan, {2});
  // The stored bits come back unchanged in both items, so the fill keeps the exact bit pattern and
  // not just some NaN.
  auto out = read_as<std::uint64_t>(*c.storage(), {{0, 2}});
  EXPECT_EQ(out, (std::vector<std::uint64_t>(2, 0x7FF800000000BEEFull)));
}

TEST(ConstantStorage, RequestChecksInOrder) {
  auto c = constant<K::F32>(1.0f, {3, 4});
  const auto& s = *c.storage();
  EXPECT_EQ(read_error(s, {{0, 3}}, 12),
            "Index has different number of dimensions 1 than shape 2");
  // Dimension 0's reversed range is reported even though dimension 1's end of 9 is also past the
  // shape's 4.
  EXPECT_EQ(read_error(s, {{2, 1}, {0, 9}}, 0),
            "Index range 2..1 has start greater than end at dimension 0");
  EXPECT_EQ(read_error(s, {{0, 3}, {0, 5}}, 60),
            "Index range 0..5 out of bounds for shape [3, 4] at dimension 1");
  // A 1 x 2 region of f32 needs 8 bytes, so the size passes and only the 2-byte offset fails.
  EXPECT_EQ(read_error(s, {{0, 1}, {0, 2}}, 8, 2),
            "Buffer pointer is not aligned to required alignment 4 for dtype f32");
  // The size test comes before the alignment test.
  EXPECT_EQ(read_error(s, {{0, 1}, {0, 2}}, 4, 2),
            "Unexpected buffer size 4 requested index [0..1, 0..2] with dtype f32 (required size: 8)");
  // An empty region still needs an aligned pointer for wide types...
  EXPECT_EQ(read_error(s, {{2, 2}, {0, 4}}, 0, 1),
            "Buffer pointer is not aligned to required alignment 4 for dtype f32");
  // ...but one-byte types accept any address.
  auto u8 = constant<K::U8>(9, {4});
  // Three u8 items need 3 bytes, and an offset of 1 is allowed.
  EXPECT_EQ(read_error(*u8.storage(), {{0, 3}}, 3, 1), "ok");
}

TEST(ConstantStorage, RefusesMoreThanEightAxes) {
  auto r = ops::common::operand::create_scalar_array<K::I64>(1, std::vector<std::uint64_t>(9, 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::TooManyDimensions);
  EXPECT_EQ(r.error().message(), "Too many dimensions: 9 (max=8)");
}

// With TypeDyn the wrapper reports the inner array's shape, dtype and settings, offers no compact
// form, and reads row 1 of the 2 x 3 array as 4, 5, 6.
TEST(PassThrough, AnswersAndReadsAsTheWrappedHandle) {
  auto inner = plain_of<K::I32>({1, 2, 3, 4, 5, 6}, {2, 3});
  ops::into_type::IntoType<storage::any::ArrayStorageAny, element_type::TypeDyn> pass(inner);
  EXPECT_EQ(std::vector<std::uint64_t>(pass.shape().begin(), pass.shape().end()),
            (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(pass.dtype(), inner.dtype());
  EXPECT_EQ(pass.spec().settings, inner.spec().settings);
  EXPECT_FALSE(pass.as_compact().has_value());
  EXPECT_EQ(read_as<std::int32_t>(pass, {{1, 2}, {0, 3}}), (std::vector<std::int32_t>{4, 5, 6}));
  // Dimension 0's end of 3 passes the shape's 2, and the wrapper's error text must equal the inner
  // storage's.
  EXPECT_EQ(read_error(pass, {{0, 3}, {0, 3}}, 36), read_error(*inner.storage(), {{0, 3}, {0, 3}}, 36));
}

}  // namespace
