/*
 * Tests scalar dtype casts through ops::astype and the cast table behind it. When the dtypes are
 * equal, astype returns the input storage unchanged. It refuses pairs the table does not admit
 * with CastRefused, and otherwise builds a lazy cast node whose reads convert from the source. The
 * remaining tests trace converted values, the order of checks in a cast read, and the refusal of
 * element counts and byte sizes that do not fit 64 bits.
 */
#include "ops/astype.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ops/cast.hpp"
#include "ops/common/operand.hpp"
#include "ops/shape_ops/broadcast.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;

TEST(CastTable, AdmitsTheRealPairsAndComplexOnlyToComplexOrBool) {
  // The two counts sum to 182 ordered pairs of distinct kinds, which is 14 × 13, so the list has
  // 14 kinds. The 22 refusals match 2 complex sources times 11 real targets other than bool.
  int admitted = 0, refused = 0;
  for (K src : dtype::ALL_SCALAR_KINDS) {
    for (K dst : dtype::ALL_SCALAR_KINDS) {
      if (src == dst) continue;
      (ops::cast::cast_admitted(src, dst) ? admitted : refused)++;
    }
  }
  EXPECT_EQ(admitted, 160);
  EXPECT_EQ(refused, 22);
  EXPECT_TRUE(ops::cast::cast_admitted(K::ComplexF32, K::Bool));
  EXPECT_TRUE(ops::cast::cast_admitted(K::ComplexF64, K::ComplexF32));
  EXPECT_FALSE(ops::cast::cast_admitted(K::ComplexF32, K::F64));
  EXPECT_TRUE(ops::cast::cast_admitted(K::Bool, K::ComplexF64));
}

TEST(Astype, EqualDtypeReturnsTheSameStorage) {
  auto a = plain_of<K::F32>({1, 2}, {2});
  auto r = ops::astype(a, dtype::Dtype::scalar(K::F32));
  ASSERT_TRUE(r.has_value());
  // Equal dtypes give back the same storage pointer, with no cast node, for scalar and struct
  // dtypes alike.
  EXPECT_EQ(r->storage(), a.storage());

  auto st = expect(dtype::Dtype::new_struct({{"x", 0, dtype::Dtype::scalar(K::I32)}}, {}, 4, 4), "s");
  auto s = plain_bytes(std::vector<std::uint8_t>(8), {2}, st);
  auto same = ops::astype(s, st);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->storage(), s.storage());
}

TEST(Astype, RefusalsNameBothDtypes) {
  auto st = expect(dtype::Dtype::new_struct({{"x", 0, dtype::Dtype::scalar(K::I32)}}, {}, 4, 4), "s");
  dtype::Dtype sub = dtype::Dtype::scalar(K::I32);
  expect(sub.set_shape(std::vector<std::uint16_t>{2}), "shape");
  // The refused casts are complex to float or integer, struct to scalar, scalar to a subarray
  // dtype, and i32 to an i32 whose alignment is 8. Each message names the source and the target by
  // display form.
  struct Case {
    ArrayStorageAny src;
    dtype::Dtype target;
    std::string message;
  } cases[] = {
      {plain_of<K::ComplexF32>({{1, 0}}, {1}), dtype::Dtype::scalar(K::F32),
       "Unsupported cast from Complex<f32> to f32"},
      {plain_of<K::ComplexF64>({{1, 0}}, {1}), dtype::Dtype::scalar(K::I64),
       "Unsupported cast from Complex<f64> to i64"},
      {plain_bytes(std::vector<std::uint8_t>(4), {1}, st), dtype::Dtype::scalar(K::I32),
       "Unsupported cast from " + st.display() + " to i32"},
      {plain_of<K::I32>({1}, {1}), sub, "Unsupported cast from i32 to " + sub.display()},
      {plain_of<K::I32>({1}, {1}), dtype::Dtype::scalar_with_layout(K::I32, 4, 8),
       "Unsupported cast from i32 to Dtype::Scalar { scalar: I32, shape: [], itemsize: 4, alignment: 8 }"},
  };
  for (auto& c : cases) {
    auto r = ops::astype(c.src, c.target);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().kind(), ErrorKind::CastRefused);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(Astype, CastNodeAnswersAndConverts) {
  auto src = with_layout(plain_of<K::F64>({NAN, 300.7, -1.5, 2.0}, {2, 2}), {2, 1},
                         {storage::params::BlockShapeTag::Fixed, storage::params::BlockShapeTag::Any});
  // NaN gives 0, 300.7 saturates to 255, -1.5 becomes 0 and 2.0 gives 2. The result keeps shape,
  // block shape and settings but is not compact storage.
  auto r = ops::astype(src, dtype::Dtype::scalar(K::U8));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dtype().display(), "u8");
  EXPECT_EQ(std::vector<std::uint64_t>(r->shape().begin(), r->shape().end()),
            (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(std::vector<std::uint32_t>(r->block_shape().begin(), r->block_shape().end()),
            (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(r->settings(), src.settings());
  EXPECT_FALSE(r->storage()->as_compact().has_value());
  EXPECT_EQ(read_all<std::uint8_t>(*r), (std::vector<std::uint8_t>{0, 255, 0, 2}));

  // For i8, 300.7 saturates to 127 and -1.5 moves toward zero, to -1.
  auto i8 = ops::astype(src, dtype::Dtype::scalar(K::I8));
  EXPECT_EQ(read_all<std::int8_t>(*i8), (std::vector<std::int8_t>{0, 127, -1, 2}));

  // Each complex item reads as two doubles, real then imaginary, with the imaginary part 0.
  auto c = ops::astype(plain_of<K::I32>({-3, 4}, {2}), dtype::Dtype::scalar(K::ComplexF64));
  EXPECT_EQ(read_all<double>(*c), (std::vector<double>{-3, 0, 4, 0}));

  // A complex value is true when either part is nonzero, and -0.0 counts as zero.
  auto b = ops::astype(plain_of<K::ComplexF32>({{0, 0}, {0, 2}, {-0.0f, 0}}, {3}),
                            dtype::Dtype::scalar(K::Bool));
  EXPECT_EQ(read_all<std::uint8_t>(*b), (std::vector<std::uint8_t>{0, 1, 0}));
}

TEST(Astype, BoolBytesOtherThanOneCountAsTrue) {
  // Any nonzero bool byte casts as 1, not as its raw value.
  auto src = plain_bytes({0, 1, 2, 255}, {4}, dtype::Dtype::scalar(K::Bool));
  auto r = ops::astype(src, dtype::Dtype::scalar(K::I32));
  EXPECT_EQ(read_all<std::int32_t>(*r), (std::vector<std::int32_t>{0, 1, 1, 1}));
}

TEST(Astype, CastReadChecksRegionThenOutput) {
  auto r = expect(ops::astype(plain_of<K::I16>({1, 2, 3, 4}, {4}), dtype::Dtype::scalar(K::F32)),
                  "cast");
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  // Reads the cast into buf at offset off with length len, and returns "ok" or the error text.
  auto msg = [&](std::vector<Range> region, std::size_t len, std::size_t off = 0) {
    auto s = r.read_data(region, {buf + off, len}, ctx);
    return s ? std::string("ok") : s.error().message();
  };
  // Region bounds are checked first, then the buffer size (2 f32 items need 8 bytes), then
  // alignment: offset 2 breaks the 4-byte alignment that f32 needs.
  EXPECT_EQ(msg({{0, 5}}, 20), "Index range 0..5 out of bounds for shape [4] at dimension 0");
  // A region far beyond the shape is refused before any scratch memory is sized from it.
  EXPECT_EQ(msg({{0, 1ull << 62}}, 16),
            "Index range 0..4611686018427387904 out of bounds for shape [4] at dimension 0");
  EXPECT_EQ(msg({{0, 2}}, 7),
            "Unexpected buffer size 7 requested 2 nitems with dtype f32 (required size: 8)");
  EXPECT_EQ(msg({{0, 2}}, 8, 2), "Buffer pointer is not aligned to required alignment 4 for dtype f32");
  // Range 1..3 reads the second and third items, converted to 2 and 3.
  EXPECT_EQ(msg({{1, 3}}, 8), "ok");
  EXPECT_EQ(read_as<float>(r, {{1, 3}}), (std::vector<float>{2, 3}));
}

}  // namespace

namespace {

// Element counts and byte sizes of huge lazy arrays must be refused with the
// size error, never wrapped into a small buffer that passes a length check.
TEST(SizeOverflow, HugeRegionsAreRefusedNotWrapped) {
  using qel::ops::shape_ops::broadcast::Broadcast;
  // 2^33 per axis gives 2^66 broadcast items, which is beyond 64 bits.
  const std::uint64_t big = 1ull << 33;
  auto src = plain_of<K::F64>({1.0}, {1, 1});
  auto wide = ArrayStorageAny(std::make_shared<const Broadcast<ArrayStorageAny>>(
      expect(Broadcast<ArrayStorageAny>::make(src, std::vector<std::uint64_t>{big, big}), "b")));
  // 2^66 items of 8 bytes: the element count itself does not fit 64 bits.
  auto f32 = expect(ops::astype(wide, dtype::Dtype::scalar(K::F32)), "cast");
  // The scalar-array constant has the same 2^66 count, as i16.
  auto constant = expect(ops::common::operand::create_scalar_array<K::I16>(3, std::vector<std::uint64_t>{big, big}), "c");
  // 2^62 items of 2 bytes: the count fits, the byte size does not.
  auto bytes_wrap = expect(ops::common::operand::create_scalar_array<K::I64>(3, std::vector<std::uint64_t>{1ull << 31, 1ull << 31}), "c");
  // 2^62 items × 8 bytes = 2^65, so both the i64 source and its f64 cast overflow in byte size.
  auto cast_wrap = expect(ops::astype(bytes_wrap, dtype::Dtype::scalar(K::F64)), "cast");
  // The input fits (2^62 one-byte items), the output does not: refused before
  // any scratch memory is sized.
  auto narrow = expect(ops::common::operand::create_scalar_array<K::I8>(3, std::vector<std::uint64_t>{1ull << 31, 1ull << 31}), "c");
  auto widen = expect(ops::astype(narrow, dtype::Dtype::scalar(K::F64)), "cast");
  codec::ReadContext ctx;
  alignas(16) std::uint8_t buf[16];
  for (const ArrayStorageAny* s : {&wide, &f32, &constant, &bytes_wrap, &cast_wrap, &widen}) {
    std::vector<Range> region = {{0, s->shape()[0]}, {0, s->shape()[1]}};
    // Both an empty buffer and an 8-byte one must be refused with InvalidBufferSize, so a size
    // that wrapped to a small value cannot match either.
    for (std::size_t len : {std::size_t{0}, std::size_t{8}}) {
      auto r = s->read_data(region, {buf, len}, ctx);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidBufferSize) << r.error().message();
    }
  }
}

}  // namespace
