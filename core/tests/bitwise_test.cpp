// The bitwise and clamp nodes through their dispatch tables: bool bytes other
// than 0 and 1, counts that change the element size, and the conversion and
// order test of clamp bounds.
#include "ops/bitwise/bitwise.hpp"
#include "ops/cmp/clamp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ops_test_util.hpp"

namespace {

using qel::ops::cmp::clamp::bounds_ordered;
using qel::ops::cmp::clamp::convert_clamp_bound;
using qel::ops::cmp::clamp::Scalar;
using qel::ops::common::operand::Operand;
using qel::test::plain_of;
using qel::test::read_all;
using qel::util::half::F16;
using K = qel::dtype::DtypeScalarKind;
namespace bitwise = qel::ops::bitwise;

// 300 bool bytes cycling through 0, 1, 2, 3, 0x80, 0xFF: two lanes and a
// tail.
std::vector<std::uint8_t> bool_bytes() {
  // Every byte other than 0 and 1 is still a true bool, so the results show whether an op tests
  // for non-zero or works on the raw bits.
  constexpr std::uint8_t cycle[] = {0, 1, 2, 3, 0x80, 0xFF};
  std::vector<std::uint8_t> v(300);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = cycle[i % 6];
  return v;
}

// Every non-zero bool byte is true, and every result byte is 0 or 1, in
// lanes and tail alike.
TEST(Bitwise, BoolBytesAreTrueWhenNonZero) {
  const auto bytes = bool_bytes();
  const auto n = static_cast<std::uint64_t>(bytes.size());
  // Each call builds a new array over the same bytes, so every dispatched node gets operands of
  // its own.
  auto odd = [&] { return qel::test::plain_bytes(bytes, {n}, qel::dtype::Dtype::scalar(K::Bool)); };
  std::vector<std::uint8_t> other(bytes.size());
  // The second operand is 1 at every fifth index. Its period of 5 against the period of 6 in bytes
  // meets every first byte with both true and false within 30 elements.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(i % 5 == 0);
  auto second = [&] { return qel::test::plain_bytes(other, {n}, qel::dtype::Dtype::scalar(K::Bool)); };

  const struct {
    const qel::ops::common::dispatch::LazyTable<bitwise::Table2>& table;
    bool (*rule)(bool, bool);
  } cases[] = {
      {bitwise::bitwise_and::DISPATCH_TABLE, [](bool a, bool b) { return a && b; }},
      {bitwise::bitwise_or::DISPATCH_TABLE, [](bool a, bool b) { return a || b; }},
      {bitwise::bitwise_xor::DISPATCH_TABLE, [](bool a, bool b) { return a != b; }},
      {bitwise::logical_and::DISPATCH_TABLE, [](bool a, bool b) { return a && b; }},
  };
  for (const auto& c : cases) {
    // No extra arguments, only the two array operands; expect fails the test if dispatch returns
    // an error.
    auto node = qel::expect(c.table->dispatch_args({Operand::array(odd()), Operand::array(second())}, {}), "node");
    ASSERT_EQ(node.dtype().display(), "bool");
    const auto got = read_all<std::uint8_t>(node);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(got[i], c.rule(bytes[i] != 0, other[i] != 0) ? 1 : 0) << c.table->name << " at " << i;
  }
  // Both negations must map every non-zero byte to 0 and only 0 to 1; a bitwise complement of 2
  // would not be 0.
  for (const auto* table : {&bitwise::bitwise_not::DISPATCH_TABLE, &bitwise::logical_not::DISPATCH_TABLE}) {
    auto node = qel::expect((*table)->dispatch_args({Operand::array(odd())}, {}), "node");
    const auto got = read_all<std::uint8_t>(node);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(got[i], bytes[i] == 0 ? 1 : 0) << i;
  }
}

// A count node reads i64 and writes u32: the output is checked against four
// bytes per element, not the operand's eight.
TEST(Bitwise, CountsWriteU32) {
  // Leading zeros of the 64-bit patterns: 0 has 64, -1 and INT64_MIN have their top bit set and so
  // have 0, and 1 has 63.
  const std::vector<std::int64_t> values = {0, -1, 1, std::numeric_limits<std::int64_t>::min()};
  auto node = qel::expect(bitwise::leading_zeros::DISPATCH_TABLE->dispatch_args(
                              {Operand::array(plain_of<K::I64>(values, {4}))}, {}),
                          "node");
  EXPECT_EQ(node.dtype().display(), "u32");
  EXPECT_EQ(read_all<std::uint32_t>(node), (std::vector<std::uint32_t>{64, 0, 63, 0}));

  // For 4 u32 items the buffer must be exactly 16 bytes, so the 32 bytes the i64 operand would
  // need are refused with a size error.
  alignas(8) std::uint8_t out[32];
  qel::codec::ReadContext ctx;
  const std::vector<qel::dimension::Range> region = {{0, 4}};
  auto wrong = node.read_data(region, std::span<std::uint8_t>(out, 32), ctx);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), qel::ErrorKind::InvalidBufferSize);
  EXPECT_EQ(wrong.error().message(), "Unexpected buffer size 32 requested 4 nitems with dtype u32 (required size: 16)");
  // This span has the right size, 16 bytes, but starts 2 bytes into an 8-aligned array, so its
  // address is not a multiple of 4. That gives an argument error instead of a size error.
  auto misaligned = node.read_data(region, std::span<std::uint8_t>(out + 2, 16), ctx);
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error().kind(), qel::ErrorKind::InvalidArgument);
}

// ---- clamp bounds ------------------------------------------------------------

Scalar i(std::int64_t v) { return Scalar::Int(v); }
Scalar u(std::uint64_t v) { return Scalar::UInt(v); }
Scalar f(double v) { return Scalar::Float(v); }
Scalar b(bool v) { return Scalar::Bool(v); }

// Unwraps the conversion result directly; it is used only on bounds the conversion accepts.
template <K Kind>
auto bound(const Scalar& s) {
  return *convert_clamp_bound<Kind>(s);
}

TEST(Clamp, IntegerBoundsSaturate) {
  // Integer bounds out of range take the nearest end of the target: 300 becomes 255 in u8, and -1
  // becomes 0.
  EXPECT_EQ(bound<K::U8>(i(300)), 255);
  EXPECT_EQ(bound<K::U8>(i(-1)), 0);
  EXPECT_EQ(bound<K::I8>(i(-300)), -128);
  EXPECT_EQ(bound<K::U16>(u(70000)), 65535);
  EXPECT_EQ(bound<K::I32>(i(std::int64_t{1} << 40)), std::numeric_limits<std::int32_t>::max());
  // 2^63 as an unsigned scalar is one more than the i64 maximum, so it saturates instead of
  // wrapping to INT64_MIN.
  EXPECT_EQ(bound<K::I64>(u(std::uint64_t{1} << 63)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(bound<K::U64>(i(-1)), 0u);
  EXPECT_EQ(bound<K::U64>(u(~std::uint64_t{0})), ~std::uint64_t{0});
  EXPECT_EQ(bound<K::U32>(b(true)), 1u);
}

// The value is truncated toward zero first and then saturated. -1.5 becomes -1, which is kept in
// i8 and raised to 0 in u8; NaN gives 0.
TEST(Clamp, FloatBoundsForIntegersTruncateAndSaturate) {
  EXPECT_EQ(bound<K::U8>(f(300.0)), 255);
  EXPECT_EQ(bound<K::U8>(f(-1.5)), 0);
  EXPECT_EQ(bound<K::I8>(f(-1.5)), -1);
  EXPECT_EQ(bound<K::I32>(f(2.7)), 2);
  EXPECT_EQ(bound<K::I32>(f(std::nan(""))), 0);
  EXPECT_EQ(bound<K::I64>(f(1e300)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(bound<K::U64>(f(-INFINITY)), 0u);
}

// A bound is true when non-zero. NaN counts as non-zero, and -0.0 counts as zero.
TEST(Clamp, BoolBoundsAreTrueWhenNonZero) {
  EXPECT_TRUE(bound<K::Bool>(i(2)));
  EXPECT_FALSE(bound<K::Bool>(u(0)));
  EXPECT_TRUE(bound<K::Bool>(f(0.5)));
  EXPECT_TRUE(bound<K::Bool>(f(std::nan(""))));
  EXPECT_FALSE(bound<K::Bool>(f(-0.0)));
}

TEST(Clamp, FloatBoundsRoundOnceToTheirPrecision) {
  // f16 goes through f32: 1 + 2^-11 + 2^-30 is the f32 tie 1 + 2^-11, which
  // rounds to even (1.0) although 1 + 2^-10 is nearer.
  EXPECT_EQ(bound<K::F16>(f(1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -30))).bits, 0x3C00);
  // 1e6 is beyond the f16 maximum of 65504 and becomes positive infinity; -70000 becomes negative
  // infinity.
  EXPECT_EQ(bound<K::F16>(f(1e6)).bits, 0x7C00);
  EXPECT_EQ(bound<K::F16>(i(-70000)).bits, 0xFC00);
  // f16 steps by 2 at 2048, so 2049 is a tie and goes to the even neighbour, 2048.
  EXPECT_EQ(bound<K::F16>(i(2049)).bits, bound<K::F16>(i(2048)).bits);
  EXPECT_EQ(bound<K::F16>(b(true)).bits, 0x3C00);
  EXPECT_TRUE(qel::util::half::is_nan(bound<K::F16>(f(std::nan("")))));
  // 2^24 + 1 is the first integer f32 cannot hold; it ties and rounds to even, 2^24.
  EXPECT_EQ(bound<K::F32>(i((std::int64_t{1} << 24) + 1)), 16777216.0f);
  EXPECT_EQ(bound<K::F64>(u(~std::uint64_t{0})), 18446744073709551616.0);
  // Complex bounds are refused for every target, even with a zero imaginary part.
  EXPECT_FALSE(convert_clamp_bound<K::F64>(Scalar::ComplexValue(1.0, 0.0)));
  EXPECT_FALSE(convert_clamp_bound<K::U8>(Scalar::ComplexValue(0.0, 0.0)));
}

// A pair is ordered when lo <= hi holds. It holds for equal bounds and for 0.0 against -0.0, and
// fails whenever either side is NaN.
TEST(Clamp, BoundOrder) {
  EXPECT_TRUE(bounds_ordered<K::U8>(3, 3));
  EXPECT_FALSE(bounds_ordered<K::I8>(1, -1));
  EXPECT_FALSE(bounds_ordered<K::U64>(~std::uint64_t{0}, 0));
  EXPECT_FALSE(bounds_ordered<K::Bool>(true, false));
  EXPECT_TRUE(bounds_ordered<K::Bool>(false, true));
  EXPECT_TRUE(bounds_ordered<K::F32>(0.0f, -0.0f));
  EXPECT_FALSE(bounds_ordered<K::F64>(std::nan(""), 1.0));
  EXPECT_FALSE(bounds_ordered<K::F64>(1.0, std::nan("")));
  EXPECT_TRUE(bounds_ordered<K::F16>(F16{0x0000}, F16{0x8000}));
  // 0x7E00 and 0x7C01 are f16 NaNs, so these pairs are unordered whatever the other bound is.
  EXPECT_FALSE(bounds_ordered<K::F16>(F16{0x3C00}, F16{0x7E00}));
  EXPECT_FALSE(bounds_ordered<K::F16>(F16{0x7C01}, F16{0x7C00}));
  EXPECT_FALSE(bounds_ordered<K::F16>(F16{0x3C00}, F16{0xBC00}));
  // Negative infinity against the smallest positive subnormal is ordered. As raw bits 0xFC00 is
  // larger than 0x0001, so the comparison must be by value.
  EXPECT_TRUE(bounds_ordered<K::F16>(F16{0xFC00}, F16{0x0001}));
}

// The node of each bound kind on bool elements stored as other bytes.
TEST(Clamp, BoolNodesReadBytes) {
  namespace clamp = qel::ops::cmp::clamp;
  const auto bytes = bool_bytes();
  const auto n = static_cast<std::uint64_t>(bytes.size());
  const struct {
    // An empty optional means no bound on that side.
    std::optional<bool> lo, hi;
  } cases[] = {{true, {}}, {{}, false}, {{}, true}, {false, true}, {true, true}, {false, false}};
  // The cases cover each bound alone, both bounds, and lo equal to hi on either value.
  for (const auto& c : cases) {
    auto view = qel::expect(qel::ops::into_type::View<K::Bool>::make(
                                qel::test::plain_bytes(bytes, {n}, qel::dtype::Dtype::scalar(K::Bool))),
                            "view");
    auto node = clamp::clamp_node<K::Bool>(std::move(view), c.lo, c.hi);
    const auto got = read_all<std::uint8_t>(node);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      bool t = bytes[k] != 0;
      // For bools, clamping from below with lo is an OR and clamping from above with hi is an AND.
      // With lo true and hi false, every element comes out false.
      if (c.lo) t = t || *c.lo;
      if (c.hi) t = t && *c.hi;
      ASSERT_EQ(got[k], t ? 1 : 0) << k;
    }
  }
}

}  // namespace
