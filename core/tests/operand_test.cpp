/*
 * Checks how operands become arrays. A scalar with a precision index turns into a 0-d constant of
 * the dtype that index selects within its kind, holding the value's little-endian bytes. A scalar
 * given a shape fills every element of that shape. Array operands keep their storage and are
 * ranked by dtype, with structs and unusual layouts ranked apart.
 */
#include "ops/common/operand.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using namespace qel::ops::common::operand;
using K = dtype::DtypeScalarKind;

TEST(Operand, ScalarBecomesTheConstantOfItsRankAndPrecision) {
  struct Case {
    Scalar value;
    std::uint8_t precision;
    const char* dtype;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {Scalar::Bool(true), 4, "bool", {1}},
      {Scalar::Bool(true), 0, "bool", {1}},
      {Scalar::UInt(0x1234), 0, "u8", {0x34}},
      {Scalar::UInt(0x12345), 1, "u16", {0x45, 0x23}},
      {Scalar::UInt(1ull << 63), 4, "u64", {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {Scalar::Int(-2), 0, "i8", {0xFE}},
      {Scalar::Int(70000), 1, "i16", {0x70, 0x11}},
      {Scalar::Int(-1), 2, "i32", {0xFF, 0xFF, 0xFF, 0xFF}},
      {Scalar::Int(5), 4, "i64", {5, 0, 0, 0, 0, 0, 0, 0}},
      {Scalar::Float(1.5), 1, "f16", {0x00, 0x3E}},
      {Scalar::Float(1.5), 2, "f32", {0, 0, 0xC0, 0x3F}},
      {Scalar::Float(1.5), 4, "f64", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {Scalar::ComplexValue(1.5, -1.5), 2, "Complex<f32>", {0, 0, 0xC0, 0x3F, 0, 0, 0xC0, 0xBF}},
  };
  // Precision 0, 1, 2 and 4 pick 8, 16, 32 and 64 bits, and bool ignores it. Integers keep their
  // low bytes, so 70000 as i16 stores 0x1170.
  for (const auto& c : cases) {
    auto h = into_array(Operand::scalar(c.value, c.precision));
    ASSERT_TRUE(h.has_value()) << c.dtype;
    EXPECT_EQ(h->dtype().display(), c.dtype);
    EXPECT_EQ(h->ndim(), 0u);
    EXPECT_EQ(expect(read_bytes(*h, {}), "read"), c.bytes) << c.dtype;
  }
  // A float rounded to f32 first and then to f16 (two roundings).
  auto h = into_array(Operand::scalar(Scalar::Float(1.0 + 0x1p-11 + 0x1p-40), 1));
  // 1 + 2^-11 + 2^-40 rounds to 1 + 2^-11 in f32, exactly halfway between f16 neighbours, and
  // ties-to-even gives 1.0; a single rounding straight to f16 would give 1 + 2^-10.
  EXPECT_EQ(read_as<std::uint16_t>(*h, {}), std::vector<std::uint16_t>{0x3C00});
}

TEST(Operand, ScalarShapeCarriesIntoTheConstant) {
  auto op = Operand::scalar(Scalar::Int(3), 4);
  // Setting the shape afterwards makes the i64 constant 2 × 3: six copies of 3.
  op.as_scalar().shape = dimension::DimDyn{2, 3};
  EXPECT_EQ(std::vector<std::uint64_t>(op.shape().begin(), op.shape().end()),
            (std::vector<std::uint64_t>{2, 3}));
  auto h = into_array(std::move(op));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->dtype().display(), "i64");
  EXPECT_EQ(read_all<std::int64_t>(*h), std::vector<std::int64_t>(6, 3));
}

TEST(Operand, ArraysClassifyByTheirDtype) {
  auto f32 = Operand::array(plain_of<K::F32>({1}, {1}));
  // Precision 2 is the same index that made f32 in the scalar test.
  EXPECT_EQ(f32.rank_precision(), (RankPrecision{3, 2}));
  EXPECT_EQ(f32.display_name(), "f32");
  auto handle = f32.as_array();
  auto same = into_array(std::move(f32));
  // into_array hands back the same storage the operand held, not a copy.
  EXPECT_EQ(same->storage(), handle.storage());

  auto st = expect(dtype::Dtype::new_struct({{"a", 0, dtype::Dtype::scalar(K::U8)}}, {}, 1, 1), "s");
  auto s = Operand::array(plain_bytes({7}, {}, st));
  // A struct dtype and an f32 given layout arguments 4 and 8 both classify at rank 5, apart from
  // plain f32 at rank 3.
  EXPECT_EQ(s.rank_precision().rank, 5);
  auto wide = Operand::array(plain_bytes(std::vector<std::uint8_t>(4), {},
                                         dtype::Dtype::scalar_with_layout(K::F32, 4, 8)));
  EXPECT_EQ(wide.rank_precision().rank, 5);
}

}  // namespace
