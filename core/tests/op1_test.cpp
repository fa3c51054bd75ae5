// One-operand nodes: the tables (entries in match order, output dtypes), the
// node's read (output dtype in its messages, lanes equal to the tail, bool
// operands as raw bytes), log with a base and its stored factors.
#include "ops/op1.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops/complex.hpp"
#include "ops/float_class.hpp"
#include "ops/unary/unary.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;
using ops::common::dispatch::NoArgs;
using ops::common::operand::Operand;
namespace op1 = ops::op1;
namespace unary = ops::unary;
namespace into_type = ops::into_type;

// (input kind, output kind) of every entry, in match order.
std::vector<std::pair<K, K>> entries_of(const op1::Table& t) {
  // For each entry, builds a one-item, zero-filled operand of the entry's input kind and
  // dispatches it. The pair's output kind is read from the node that dispatch actually builds.
  std::vector<std::pair<K, K>> out;
  for (const auto& e : t.entries) {
    auto in = plain_bytes(std::vector<std::uint8_t>(dtype::kind_itemsize(e.signature[0].kind)), {1},
                          dtype::Dtype::scalar(e.signature[0].kind));
    // Nothing is passed besides the operand; `log` needs `LogArgs`, which is why it is checked
    // separately below.
    auto node = t.dispatch_args({Operand::array(std::move(in))}, NoArgs{});
    EXPECT_TRUE(node.has_value());
    out.emplace_back(e.signature[0].kind, *node->dtype().scalar_kind());
  }
  return out;
}

// Pairs each kind with itself, for tables whose output dtype equals their input dtype.
std::vector<std::pair<K, K>> same_kinds(std::initializer_list<K> ks) {
  std::vector<std::pair<K, K>> out;
  for (K k : ks) out.emplace_back(k, k);
  return out;
}

// For every table, checks three things: its name, the cast kind on the first signature slot of
// each entry, and the (input, output) kind pairs in match order.
TEST(Op1, TablesInMatchOrderWithTheirOutputs) {
  using op1::CastKind;
  const auto floats = same_kinds({K::F16, K::F32, K::F64});
  struct Case {
    const op1::Table& table;
    std::string_view name;
    CastKind cast;
    std::vector<std::pair<K, K>> entries;
  } cases[] = {
      {*unary::sqrt::DISPATCH_TABLE, "sqrt", CastKind::Safe, floats},
      {*unary::exp::DISPATCH_TABLE, "exp", CastKind::Safe, floats},
      {*unary::sin::DISPATCH_TABLE, "sin", CastKind::Safe, floats},
      {*unary::cos::DISPATCH_TABLE, "cos", CastKind::Safe, floats},
      {*unary::tan::DISPATCH_TABLE, "tan", CastKind::Safe, floats},
      {*unary::asin::DISPATCH_TABLE, "asin", CastKind::Safe, floats},
      {*unary::acos::DISPATCH_TABLE, "acos", CastKind::Safe, floats},
      {*unary::atan::DISPATCH_TABLE, "atan", CastKind::Safe, floats},
      {*unary::floor::DISPATCH_TABLE, "floor", CastKind::None, floats},
      {*unary::ceil::DISPATCH_TABLE, "ceil", CastKind::None, floats},
      {*unary::round::DISPATCH_TABLE, "round", CastKind::None, floats},
      {*unary::sign::DISPATCH_TABLE, "sign", CastKind::Safe,
       same_kinds({K::I8, K::U8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64, K::F16, K::F32, K::F64})},
      {*unary::negative::DISPATCH_TABLE, "negative", CastKind::Safe,
       same_kinds({K::I8, K::I16, K::I32, K::I64, K::F16, K::F32, K::F64, K::ComplexF32, K::ComplexF64})},
      {*unary::absolute::DISPATCH_TABLE, "absolute", CastKind::None,
       {{K::I8, K::I8}, {K::I16, K::I16}, {K::I32, K::I32}, {K::I64, K::I64}, {K::F16, K::F16},
        {K::F32, K::F32}, {K::F64, K::F64}, {K::ComplexF32, K::F32}, {K::ComplexF64, K::F64}}},
      {*unary::square::DISPATCH_TABLE, "square", CastKind::None,
       same_kinds({K::I8, K::I16, K::I32, K::I64, K::U8, K::U16, K::U32, K::U64, K::F16, K::F32,
                   K::F64, K::ComplexF32, K::ComplexF64})},
      {*ops::complex::real::DISPATCH_TABLE, "real", CastKind::None,
       {{K::ComplexF32, K::F32}, {K::ComplexF64, K::F64}}},
      {*ops::complex::imag::DISPATCH_TABLE, "imag", CastKind::None,
       {{K::ComplexF32, K::F32}, {K::ComplexF64, K::F64}}},
      {*ops::float_class::is_nan::DISPATCH_TABLE, "is_nan", CastKind::None,
       {{K::F16, K::Bool}, {K::F32, K::Bool}, {K::F64, K::Bool}}},
      {*ops::float_class::is_finite::DISPATCH_TABLE, "is_finite", CastKind::None,
       {{K::F16, K::Bool}, {K::F32, K::Bool}, {K::F64, K::Bool}}},
      {*ops::float_class::is_infinite::DISPATCH_TABLE, "is_infinite", CastKind::None,
       {{K::F16, K::Bool}, {K::F32, K::Bool}, {K::F64, K::Bool}}},
  };
  // `SCOPED_TRACE` names the table in any failure from the checks inside this loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.table.name, c.name);
    for (const auto& e : c.table.entries) EXPECT_EQ(e.signature[0].cast, c.cast);
    EXPECT_EQ(entries_of(c.table), c.entries);
  }
  // `log` dispatches with `LogArgs` rather than `NoArgs`, so its three entries are checked by
  // input kind and cast alone, in the same f16, f32, f64 order as `floats`.
  const auto& log = *unary::log::DISPATCH_TABLE;
  EXPECT_EQ(log.name, "log");
  ASSERT_EQ(log.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.entries[i].signature[0].kind, floats[i].first);
    EXPECT_EQ(log.entries[i].signature[0].cast, CastKind::Safe);
  }
}

// Reads `node` whole into `len` bytes at `off` past a 64-aligned buffer.
std::string read_into(const storage::core::ArrayStorage& node, std::size_t len, std::size_t off) {
  // One static 64-aligned buffer serves every call. `off` misaligns the target on purpose, and
  // `off + len` must stay within 4096 bytes.
  alignas(64) static std::uint8_t buf[4096];
  codec::ReadContext ctx;
  // The region covers the whole node, so `len` must match the element count times the output
  // itemsize.
  auto s = node.read_data(full(node.shape()), {buf + off, len}, ctx);
  return s ? "ok" : s.error().message();
}

TEST(Op1, MessagesNameTheOutputDtypeAndSize) {
  // Three copies of 3+4i, whose modulus is 5: a 3-item input of 16-byte items.
  auto c128 = plain_of<K::ComplexF64>(std::vector<util::complex::ComplexF64>(3, {3, 4}), {3});
  auto abs = unary::absolute::DISPATCH_TABLE->dispatch_args({Operand::array(c128)}, NoArgs{});
  ASSERT_TRUE(abs.has_value());
  // The input's 48 bytes are not what an f64 modulus needs.
  EXPECT_EQ(read_into(*abs, 48, 0),
            "Unexpected buffer size 48 requested 3 nitems with dtype f64 (required size: 24)");
  // An offset of 4 breaks the 8-byte alignment that f64 output needs.
  EXPECT_EQ(read_into(*abs, 24, 4), "Buffer pointer is not aligned to required alignment 8 for dtype f64");
  EXPECT_EQ(read_into(*abs, 24, 0), "ok");
  EXPECT_EQ(read_all<double>(*abs), (std::vector<double>{5, 5, 5}));

  auto f64 = plain_of<K::F64>({1, 2, 3}, {3});
  auto nan = ops::float_class::is_nan::DISPATCH_TABLE->dispatch_args({Operand::array(f64)}, NoArgs{});
  ASSERT_TRUE(nan.has_value());
  // A bool result takes one byte per item, so 3 items need 3 bytes, not the input's 24.
  EXPECT_EQ(read_into(*nan, 24, 0),
            "Unexpected buffer size 24 requested 3 nitems with dtype bool (required size: 3)");
  EXPECT_EQ(read_into(*nan, 3, 1), "ok");  // bool takes any address
}

TEST(Op1, ShapeAndLayoutAreTheOperands) {
  // A 3x4 f32 array with fixed 2x2 blocks; the `sqrt` node must report the same shape and block
  // shape.
  auto src = with_layout(plain_of<K::F32>(std::vector<float>(12, 1.0f), {3, 4}), {{2, 2}},
                         {{storage::params::BlockShapeTag::Fixed, storage::params::BlockShapeTag::Fixed}});
  auto node = unary::sqrt::DISPATCH_TABLE->dispatch_args({Operand::array(src)}, NoArgs{});
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->dtype(), dtype::Dtype::scalar(K::F32));
  EXPECT_EQ(std::vector<std::uint64_t>(node->shape().begin(), node->shape().end()),
            (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(std::vector<std::uint32_t>(node->block_shape().begin(), node->block_shape().end()),
            (std::vector<std::uint32_t>{2, 2}));
}

// Every element of a read of n elements equals the rule applied alone: the
// lanes and the tail agree, for region sizes around the lane widths.
template <K In, K Out, typename Kernel>
void expect_lanes_equal_tail(std::mt19937_64& rng) {
  using I = ops::element::native_t<In>;
  using O = ops::element::storage_t<Out>;  // bool results as bytes
  // Sizes include 0 and values on both sides of 16, 32 and 64, so reads include runs that end in a
  // partial tail.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 64u, 129u, 300u}) {
    std::vector<I> in(n);
    // Inputs are random bit patterns, so NaNs, infinities and subnormals occur along with ordinary
    // values.
    for (auto& x : in) {
      std::uint8_t raw[sizeof(I)];
      for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
      std::memcpy(&x, raw, sizeof(I));
    }
    auto node = op1::make<In, Out, Kernel>(
        expect(into_type::View<In>::make(plain_of<In>(in, {n})), "view"));
    const auto got = read_all<O>(node);
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // The expected value is the kernel applied to one element alone. The comparison is `memcmp`,
      // so NaN results must match bit for bit, which `==` could not test.
      const O want = static_cast<O>(Kernel{}.apply(in[i]));
      EXPECT_EQ(std::memcmp(&got[i], &want, sizeof(O)), 0) << "element " << i << " of " << n;
    }
  }
}

TEST(Op1, LanesAndTailGiveTheSameBits) {
  // A fixed seed makes the random inputs the same on every run.
  std::mt19937_64 rng(14);
  expect_lanes_equal_tail<K::F32, K::F32, unary::FloorKernel>(rng);
  expect_lanes_equal_tail<K::F64, K::F64, unary::RoundKernel>(rng);
  expect_lanes_equal_tail<K::F16, K::F16, unary::SqrtKernel>(rng);
  expect_lanes_equal_tail<K::F32, K::F32, unary::SqrtKernel>(rng);
  expect_lanes_equal_tail<K::F64, K::F64, unary::SqrtKernel>(rng);
  expect_lanes_equal_tail<K::F32, K::F32, unary::SignKernel>(rng);
  expect_lanes_equal_tail<K::F16, K::F16, unary::NegKernel>(rng);
  expect_lanes_equal_tail<K::I8, K::I8, unary::AbsKernel>(rng);
  expect_lanes_equal_tail<K::ComplexF32, K::ComplexF32, unary::SquareKernel>(rng);
  expect_lanes_equal_tail<K::ComplexF32, K::F32, unary::AbsKernel>(rng);
  expect_lanes_equal_tail<K::ComplexF64, K::F64, ops::complex::ImaginaryKernel<double>>(rng);
  expect_lanes_equal_tail<K::F16, K::Bool, ops::float_class::IsFiniteKernel>(rng);
  expect_lanes_equal_tail<K::F64, K::Bool, ops::float_class::IsNanKernel>(rng);
}

// A bool operand reaches the rule as its byte: any non-zero byte is there to
// be tested, never an invalid C++ bool.
struct ByteSeen {
  // Returns the byte it receives unchanged, so the output shows exactly what the rule was given.
  std::uint8_t apply(std::uint8_t b) const { return b; }
};

TEST(Op1, BoolOperandsArriveAsRawBytes) {
  // 2 and 255 are non-zero bytes other than 1, which must still reach the rule intact.
  std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  auto src = plain_bytes(bytes, {4}, dtype::Dtype::scalar(K::Bool));
  auto node = op1::make<K::Bool, K::U8, ByteSeen>(expect(into_type::View<K::Bool>::make(src), "view"));
  EXPECT_EQ(read_all<std::uint8_t>(node), bytes);
}

template <K k>
ArrayStorageAny log_node(std::optional<double> factor) {
  // A one-item, zero-filled operand; `std::nullopt` asks for no base.
  auto in = plain_bytes(std::vector<std::uint8_t>(dtype::kind_itemsize(k)), {1}, dtype::Dtype::scalar(k));
  return expect(unary::log::DISPATCH_TABLE->dispatch_args({Operand::array(in)}, unary::log::LogArgs{factor}),
                "log");
}

template <typename Node>
const Node* node_of(const ArrayStorageAny& h) {
  // Dispatch returns the node inside an `IntoType` wrapper; the cast gives null when the storage
  // is some other type, such as a different node.
  auto* typed = dynamic_cast<const into_type::IntoType<Node, element_type::TypeDyn>*>(h.storage().get());
  return typed ? &typed->source() : nullptr;
}

template <K k>
ops::element::native_t<k> stored_factor(double factor) {
  auto h = log_node<k>(factor);
  const auto* map = node_of<unary::LogBase<k>>(h);
  EXPECT_NE(map, nullptr);
  // On a null node, returns a zero value so the caller's expectations still run after the
  // `EXPECT_NE` failure.
  return map ? map->factor() : ops::element::native_t<k>{};
}

TEST(Op1, LogWithABaseStoresTheFactorInTheElementType) {
  const double f2 = unary::log::factor_of_base(2.0);
  // The expectations here fit a factor of 1 / ln(base): for base 2 that is 1 / 0.693147..., which
  // is 1.4426950408889634.
  EXPECT_EQ(f2, 1.4426950408889634);
  EXPECT_EQ(stored_factor<K::F64>(f2), 1.4426950408889634);
  // Stored in each element type, the factor is the double rounded to that type: the nearest f32,
  // and 1.4423828125 in f16.
  EXPECT_EQ(stored_factor<K::F32>(f2), 1.44269502162933349609375f);
  EXPECT_EQ(util::half::widen(stored_factor<K::F16>(f2)), 1.4423828125f);
  // Through single precision first: 1 + 2^-11 + 2^-40 lands on the tie and
  // goes to the even neighbour, 1.
  EXPECT_EQ(stored_factor<K::F16>(1.0 + 0x1p-11 + 0x1p-40).bits, 0x3C00);
  // Near base 1 only f16 overflows.
  const double near_one = unary::log::factor_of_base(1.0 + 1e-5);
  // For base 1 + 1e-5 the factor is about 1 / 1e-5 = 100000, which is above the f16 maximum of
  // 65504, so f16 stores infinity (0x7C00) while f32 stays finite.
  EXPECT_EQ(stored_factor<K::F16>(near_one).bits, 0x7C00);
  EXPECT_TRUE(std::isfinite(stored_factor<K::F32>(near_one)));
  // Without a base the natural-logarithm node; with base e still the product.
  EXPECT_NE(node_of<unary::Ln<K::F64>>(log_node<K::F64>(std::nullopt)), nullptr);
  // A factor of exactly 1.0, which is what base e gives, still builds the `LogBase` node rather
  // than `Ln`.
  EXPECT_NE(node_of<unary::LogBase<K::F64>>(log_node<K::F64>(1.0)), nullptr);
}

// `factor_of_base` accepts any double. Base 1 gives +infinity, base 0 gives -0, an infinite base
// gives +0, and a negative or NaN base gives NaN, all as 1 / ln(base) would.
TEST(Op1, TheBaseIsNeverChecked) {
  EXPECT_EQ(unary::log::factor_of_base(1.0), INFINITY);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(unary::log::factor_of_base(0.0)), 0x8000000000000000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(unary::log::factor_of_base(INFINITY)), 0u);
  EXPECT_TRUE(std::isnan(unary::log::factor_of_base(-2.0)));
  EXPECT_TRUE(std::isnan(unary::log::factor_of_base(NAN)));
}

}  // namespace
