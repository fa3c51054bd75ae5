// The comparison, maximum/minimum and isclose nodes and tables: match order,
// bool output (its size message, no alignment), tolerance conversion, and the
// folding of Python ints.
#include "ops/cmp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ops/cmp/clamp.hpp"
#include "ops/common/broadcast.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;
using ops::cmp::Rel;
using ops::common::dtype_promote::PRECISION_WEAK;
using ops::common::operand::Operand;
using ops::common::operand::Scalar;

// Collects each entry's first operand kind, in table order, and checks that both operands of every
// entry share one kind.
std::vector<K> kinds_of(const auto& table) {
  std::vector<K> kinds;
  for (const auto& e : table.entries) {
    EXPECT_EQ(e.signature[0].kind, e.signature[1].kind);
    kinds.push_back(e.signature[0].kind);
  }
  return kinds;
}

TEST(Cmp, TablesListBoolFirstThenWidthsThenFloats) {
  // Equality and inequality add the two complex kinds at the end; the ordering relations and
  // maximum/minimum stop at the floats, and isclose takes only float and complex kinds.
  const std::vector<K> ordered = {K::Bool, K::U8, K::I8, K::U16, K::I16, K::U32,
                                  K::I32,  K::U64, K::I64, K::F16, K::F32, K::F64};
  std::vector<K> with_complex = ordered;
  with_complex.push_back(K::ComplexF32);
  with_complex.push_back(K::ComplexF64);
  namespace cmp = ops::cmp;
  struct Case {
    const cmp::LazyTable<cmp::Table>* table;
    std::string_view name;
    const std::vector<K>* kinds;
  } cases[] = {
      {&cmp::equal::DISPATCH_TABLE, "equal", &with_complex},
      {&cmp::not_equal::DISPATCH_TABLE, "not_equal", &with_complex},
      {&cmp::less::DISPATCH_TABLE, "less", &ordered},
      {&cmp::less_equal::DISPATCH_TABLE, "less_equal", &ordered},
      {&cmp::greater::DISPATCH_TABLE, "greater", &ordered},
      {&cmp::greater_equal::DISPATCH_TABLE, "greater_equal", &ordered},
      {&cmp::maximum::DISPATCH_TABLE, "maximum", &ordered},
      {&cmp::minimum::DISPATCH_TABLE, "minimum", &ordered},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((*c.table)->name, c.name);
    EXPECT_EQ(kinds_of(c.table->get()), *c.kinds) << c.name;
  }
  EXPECT_EQ(cmp::isclose::DISPATCH_TABLE->name, "isclose");
  EXPECT_EQ(kinds_of(cmp::isclose::DISPATCH_TABLE.get()),
            (std::vector<K>{K::F16, K::F32, K::F64, K::ComplexF32, K::ComplexF64}));
}

// Bool output: one byte per element at any address; the size error names
// bool; an operand's error comes back unchanged.
TEST(Cmp, ComparisonReadsWriteBytesAtAnyAddress) {
  // 129 elements, one past 128.
  const std::uint64_t n = 129;
  std::vector<float> x(n), y(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // x cycles through 0 to 4 against a constant 2, so only 0 and 1 give true.
    x[i] = static_cast<float>(i % 5);
    y[i] = 2.0f;
  }
  auto node = expect(ops::op2::build<K::F32, K::F32, ops::cmp::CompareKernel<Rel::Lt, K::F32>, K::Bool>(
                         expect(ops::into_type::View<K::F32>::make(plain_of<K::F32>(x, {n})), "a"),
                         expect(ops::into_type::View<K::F32>::make(plain_of<K::F32>(y, {n})), "b")),
                     "node");
  EXPECT_EQ(node.dtype().display(), "bool");
  // The output starts one byte into the buffer, at an odd address, and the 0xAB fill makes bytes
  // the read failed to write show up as wrong values.
  std::vector<std::uint8_t> buf(n + 1, 0xAB);
  codec::ReadContext ctx;
  const std::vector<Range> all{{0, n}};
  ASSERT_TRUE(node.read_data(all, {buf.data() + 1, n}, ctx));
  for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(buf[i + 1], x[i] < 2.0f ? 1 : 0) << i;

  // One byte short of the 129 needed: the read fails and its message names bool with the required
  // size.
  auto wrong = node.read_data(all, {buf.data() + 1, n - 1}, ctx);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "Unexpected buffer size 128 requested 129 nitems with dtype bool (required size: 129)");
}

TEST(Cmp, ToleranceConversion) {
  namespace isclose = ops::cmp::isclose;
  using util::half::F16;
  // A bool true gives 1. 2^24 + 1 lies halfway between two f32 values and rounds to even, 2^24.
  // The u64 maximum rounds up to 2^64 in a double.
  EXPECT_EQ(*isclose::cast_tol<double>(Scalar::Bool(true)), 1.0);
  EXPECT_EQ(*isclose::cast_tol<float>(Scalar::Int((std::int64_t{1} << 24) + 1)), 16777216.0f);
  EXPECT_EQ(*isclose::cast_tol<double>(Scalar::UInt(~std::uint64_t{0})), 18446744073709551616.0);
  // 70000 is above the largest finite f16, 65504, so it becomes the infinity pattern.
  EXPECT_EQ(isclose::cast_tol<F16>(Scalar::Float(70000.0))->bits, 0x7C00);
  EXPECT_EQ(isclose::cast_tol<F16>(Scalar::Float(-1.0))->bits, 0xBC00);
  // By way of f32: 1 + 2^-11 + 2^-40 rounds to 1 + 2^-11 in f32, a tie that
  // f16 rounds to even, 1.0.
  EXPECT_EQ(isclose::cast_tol<F16>(Scalar::Float(1.0 + 0x1p-11 + 0x1p-40))->bits, 0x3C00);
  // A complex tolerance is refused with InvalidType, whatever its imaginary part.
  auto refused = isclose::cast_tol<double>(Scalar::ComplexValue(1, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidType);
  EXPECT_EQ(refused.error().message(), ops::cmp::COMPLEX_TOLERANCE_MSG);
}

// Clamp's entries refuse a complex bound before testing the order, min first,
// and an order that fails only when both bounds are present.
TEST(Cmp, ClampBoundRefusalsByKind) {
  namespace clamp = ops::cmp::clamp;
  // Rows check a complex min, a complex max, min above max, and a NaN min, which counts as a
  // failed order when max is present; the dispatch after the loop shows a NaN min alone is
  // accepted.
  struct Case {
    std::optional<Scalar> min;
    std::optional<Scalar> max;
    ErrorKind kind;
    std::string_view message;
  } cases[] = {
      {Scalar::ComplexValue(1, 0), Scalar::Int(0), ErrorKind::InvalidType, clamp::COMPLEX_LIMITS_MSG},
      {Scalar::Int(5), Scalar::ComplexValue(1, 0), ErrorKind::InvalidType, clamp::COMPLEX_LIMITS_MSG},
      {Scalar::Int(5), Scalar::Int(1), ErrorKind::InvalidValue, clamp::LIMITS_ORDER_MSG},
      {Scalar::Float(NAN), Scalar::Int(1), ErrorKind::InvalidValue, clamp::LIMITS_ORDER_MSG},
  };
  for (auto& c : cases) {
    auto r = clamp::DISPATCH_TABLE->dispatch_args({Operand::array(plain_of<K::F64>({1.0, 2.0}, {2}))},
                                                  clamp::ClampArgs{c.min, c.max});
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto lower = clamp::DISPATCH_TABLE->dispatch_args({Operand::array(plain_of<K::F64>({1.0, 2.0}, {2}))},
                                                    clamp::ClampArgs{Scalar::Float(NAN), std::nullopt});
  EXPECT_TRUE(lower.has_value());
}

// A Python int is compared by its true value, whichever side it is on.
TEST(Cmp, PythonIntsAreFoldedBeforeDispatch) {
  // A weak scalar stands for a Python int, which is folded against the array's kind by its true
  // value.
  auto weak = [](Scalar s) { return Operand::scalar(s, PRECISION_WEAK); };
  auto i8 = [] { return Operand::array(plain_of<K::I8>({-128, 0, 127}, {3})); };
  auto u64 = [] { return Operand::array(plain_of<K::U64>({0, (1ull << 53) + 1, ~0ull}, {3})); };
  struct Case {
    Rel rel;
    Operand a, b;
    std::vector<std::uint8_t> want;
  };
  std::vector<Case> cases;
  // 300 is above every i8, so Lt holds everywhere and Eq nowhere, and -300 makes Ge hold
  // everywhere.
  cases.push_back({Rel::Lt, i8(), weak(Scalar::Int(300)), {1, 1, 1}});
  cases.push_back({Rel::Eq, i8(), weak(Scalar::Int(300)), {0, 0, 0}});
  cases.push_back({Rel::Ge, i8(), weak(Scalar::Int(-300)), {1, 1, 1}});
  cases.push_back({Rel::Lt, weak(Scalar::Int(-129)), i8(), {1, 1, 1}});
  // 2^63 does not fit i64 or i8, yet it still compares greater than every element.
  cases.push_back({Rel::Gt, weak(Scalar::UInt(1ull << 63)), i8(), {1, 1, 1}});
  // 127 equals only the last element, so Ne gives 1, 1, 0.
  cases.push_back({Rel::Ne, weak(Scalar::Int(127)), i8(), {1, 1, 0}});
  // Beside u64: exact in u64, where f64 would merge 2^53 + 1 with 2^53.
  cases.push_back({Rel::Eq, u64(), weak(Scalar::Int(1ll << 53)), {0, 0, 0}});
  // -1 is below every u64 value, so u64 < -1 is always false and -1 <= u64 always true.
  cases.push_back({Rel::Lt, u64(), weak(Scalar::Int(-1)), {0, 0, 0}});
  cases.push_back({Rel::Le, weak(Scalar::Int(-1)), u64(), {1, 1, 1}});
  for (auto& c : cases) {
    auto ops = expect(ops::common::broadcast::broadcast_operands({std::move(c.a), std::move(c.b)}), "bc");
    auto r = expect(ops::cmp::compare(c.rel, std::move(ops)), "compare");
    EXPECT_EQ(r.dtype().display(), "bool");
    EXPECT_EQ(read_all<std::uint8_t>(r), c.want) << static_cast<int>(c.rel);
  }
  // Two Python ints: a bool constant with the exact answer.
  auto two = ops::cmp::compare(Rel::Lt, {weak(Scalar::UInt(~0ull)), weak(Scalar::Int(-1))});
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->shape().empty());
  EXPECT_EQ(read_all<std::uint8_t>(*two), std::vector<std::uint8_t>{0});
}

}  // namespace
