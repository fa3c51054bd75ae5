// The two-operand node: shape check and its message, layout from `a`, output
// dtype from the kernel, reads (a's error wins, size before alignment, empty
// regions), and the dispatch tables of the arithmetic operations.
#include "ops/op2.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ops/arith/arith.hpp"
#include "ops/common/broadcast.hpp"
#include "ops/common/operand.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using K = dtype::DtypeScalarKind;
using ops::into_type::View;

// Typed view of a handle, built through expect; each build below takes views, so the storage's
// dtype has to be Kind.
template <K Kind>
View<Kind> view(ArrayStorageAny h) {
  return expect(View<Kind>::make(std::move(h)), "view");
}

template <K Kind>
ArrayStorageAny zeros(std::vector<std::uint64_t> shape) {
  // The element count is the product of the extents: an empty shape gives 1 (a 0-d array) and any
  // zero extent gives 0; the value-initialised vector makes every element zero.
  std::uint64_t n = 1;
  for (auto e : shape) n *= e;
  return plain_of<Kind>(std::vector<ops::element::native_t<Kind>>(n), std::move(shape));
}

// A comparison-like kernel: bool output from two f64 inputs.
struct Less {
  // Its bool result differs from the f64 inputs, so builds with it name K::Bool as the output
  // kind.
  bool apply(double a, double b) const { return a < b; }
};

// A kernel carrying state, as isclose's tolerances.
struct WithinTol {
  double tol;
  explicit WithinTol(double t) : tol(t) {}
  // True when the two values differ by at most tol in either direction.
  bool apply(double a, double b) const { return a - b <= tol && b - a <= tol; }
};

TEST(Op2, ShapeMismatchMessage) {
  struct Case {
    std::vector<std::uint64_t> a, b;
    const char* message;  // null: the node is built
  } cases[] = {
      {{2, 3}, {2, 3}, nullptr},
      {{}, {}, nullptr},
      {{0, 4}, {0, 4}, nullptr},
      {{2, 3}, {3}, "Op2 shape mismatch between `a` [2, 3] and `b` [3]"},
      {{2, 1}, {2, 3}, "Op2 shape mismatch between `a` [2, 1] and `b` [2, 3]"},
      {{2, 3}, {3, 2}, "Op2 shape mismatch between `a` [2, 3] and `b` [3, 2]"},
      {{}, {1}, "Op2 shape mismatch between `a` [] and `b` [1]"},
  };
  // The cases show there is no broadcasting: [2, 1] against [2, 3] and [] against [1] are refused,
  // while equal shapes build a node of a's shape, empty and zero-length ones included.
  for (const auto& c : cases) {
    auto r = ops::op2::build<K::F64, K::F64, ops::kernel::arith::Add>(view<K::F64>(zeros<K::F64>(c.a)),
                                                                      view<K::F64>(zeros<K::F64>(c.b)));
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(std::vector<std::uint64_t>(r->shape().begin(), r->shape().end()), c.a);
    } else {
      ASSERT_FALSE(r.has_value());
      // A mismatch is an InvalidArgument error whose message prints both shapes in brackets, a's
      // first.
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(Op2, FailedConstructionKeepsNoOperand) {
  // Each stub counts into `released`; a count of 2 once the build has failed shows the refused
  // node kept neither operand's storage alive.
  int released = 0;
  auto stub = [&](std::vector<std::uint64_t> shape) {
    return ArrayStorageAny(std::make_shared<const StubStorage>(shape, dtype::Dtype::scalar(K::I32),
                                                               dtype::Dtype::scalar(K::I32), &released));
  };
  auto r = ops::op2::build<K::I32, K::I32, ops::kernel::arith::Mul>(view<K::I32>(stub({2})),
                                                                    view<K::I32>(stub({3})));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(released, 2);
}

TEST(Op2, OutputDtypeAndLayoutFromA) {
  // The two operands get different fixed block shapes, so the node's block shape shows which one
  // it copies: a's {2, 3}, not b's {4, 1}.
  auto a = with_layout(zeros<K::I8>({4, 6}), storage::params::BlockShape{2, 3},
                       storage::params::BlockShapeTags{storage::params::BlockShapeTag::Fixed,
                                                       storage::params::BlockShapeTag::Fixed});
  auto b = with_layout(zeros<K::U8>({4, 6}), storage::params::BlockShape{4, 1},
                       storage::params::BlockShapeTags{storage::params::BlockShapeTag::Fixed,
                                                       storage::params::BlockShapeTag::Fixed});
  auto pow = expect(ops::op2::build<K::I8, K::U8, ops::arith::PowKernel>(view<K::I8>(a), view<K::U8>(b)), "pow");
  // PowKernel on an i8 base and a u8 exponent gives i8, the base's dtype, not a promoted one.
  EXPECT_EQ(pow.dtype(), dtype::Dtype::scalar(K::I8));
  EXPECT_EQ(std::vector<std::uint32_t>(pow.block_shape().begin(), pow.block_shape().end()),
            (std::vector<std::uint32_t>{2, 3}));

  auto div = expect(ops::op2::build<K::I32, K::I32, ops::kernel::arith::Div>(view<K::I32>(zeros<K::I32>({2})),
                                                                             view<K::I32>(zeros<K::I32>({2}))),
                    "div");
  EXPECT_EQ(div.dtype(), dtype::Dtype::scalar(K::I32));

  // Bool output: one byte per element, no alignment demanded.
  auto x = plain_of<K::F64>({1, 5, 3}, {3});
  auto y = plain_of<K::F64>({2, 5, 1}, {3});
  auto less = expect((ops::op2::build<K::F64, K::F64, Less, K::Bool>(view<K::F64>(x), view<K::F64>(y))), "less");
  EXPECT_EQ(less.dtype(), dtype::Dtype::scalar(K::Bool));
  alignas(8) std::uint8_t out[8] = {};
  codec::ReadContext ctx;
  const std::vector<Range> region{{0, 3}};
  // The buffer starts at out + 1, an odd address, and the read still succeeds, so a bool output
  // takes any alignment.
  ASSERT_TRUE(less.read_data(region, {out + 1, 3}, ctx).has_value());
  // x < y for {1, 5, 3} and {2, 5, 1}: only 1 < 2 holds, giving 1, 0, 0.
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);

  // A kernel value travels with the node.
  auto near = expect((ops::op2::build<K::F64, K::F64, WithinTol, K::Bool>(view<K::F64>(x), view<K::F64>(y),
                                                                           WithinTol(1.0))),
                     "near");
  // The tol of 1.0 passed to build reaches apply: the differences 1, 0 and 2 give 1, 1, 0.
  EXPECT_EQ(read_all<std::uint8_t>(near), (std::vector<std::uint8_t>{1, 1, 0}));
}

// A storage of a given shape whose reads fail with its own message.
class Failing final : public storage::core::ArrayStorage {
 public:
  // Shape, dtype and spec come from `like`, so a build accepts it as an operand of that array;
  // only its reads differ.
  Failing(ArrayStorageAny like, std::string message) : like_(std::move(like)), message_(std::move(message)) {}
  Status read_data(std::span<const Range>, std::span<std::uint8_t>, codec::ReadContext&) const override {
    // Every read fails with CodecError, the one kind the byte check in the test loop skips.
    return make_error(ErrorKind::CodecError, message_);
  }
  std::span<const std::uint64_t> shape() const override { return like_.shape(); }
  const dtype::Dtype& dtype() const override { return like_.dtype(); }
  storage::params::ArraySpec spec() const override { return like_.spec(); }

 private:
  ArrayStorageAny like_;
  std::string message_;
};

TEST(Op2, ReadErrorsAndTheirOrder) {
  auto good = plain_of<K::F64>({1, 2, 3, 4}, {4});
  auto bad_a = ArrayStorageAny(std::make_shared<const Failing>(good, "a is broken"));
  auto bad_b = ArrayStorageAny(std::make_shared<const Failing>(good, "b is broken"));
  using Add = ops::kernel::arith::Add;
  auto node = [&](ArrayStorageAny a, ArrayStorageAny b) {
    return expect(ops::op2::build<K::F64, K::F64, Add>(view<K::F64>(a), view<K::F64>(b)), "node");
  };
  // Aligned to 16, so an offset of 0 is aligned for f64 and an offset of 1 is not; 64 bytes cover
  // the largest case.
  alignas(16) std::uint8_t buf[64];
  codec::ReadContext ctx;
  const std::vector<Range> all{{0, 4}};
  struct Case {
    ArrayStorageAny a, b;
    std::vector<Range> region;
    std::size_t off, len;
    std::string message;
  } cases[] = {
      {bad_a, bad_b, all, 0, 32, "a is broken"},
      {good, bad_b, all, 0, 32, "b is broken"},
      {good, good, all, 0, 24,
       "Unexpected buffer size 24 requested 4 nitems with dtype f64 (required size: 32)"},
      // Wrong length and misaligned: the size error.
      {good, good, all, 1, 24,
       "Unexpected buffer size 24 requested 4 nitems with dtype f64 (required size: 32)"},
      {good, good, all, 1, 32, "Buffer pointer is not aligned to required alignment 8 for dtype f64"},
      // n = 0 still checks the buffer and reads nothing into it.
      {good, good, {{2, 2}}, 1, 0, "Buffer pointer is not aligned to required alignment 8 for dtype f64"},
      {good, good, {{2, 2}}, 0, 0, ""},
  };
  // With both operands failing, a's message wins. A 4-item f64 region needs 32 bytes, so length 24
  // is refused, and a buffer that is both short and misaligned gets the size error. The region {2,
  // 2} holds no items, yet a misaligned empty buffer is still refused while an aligned one
  // succeeds.
  for (const auto& c : cases) {
    // Filling with 0xAB before each case lets the check below see any byte the node wrote.
    std::memset(buf, 0xAB, sizeof buf);
    auto s = node(c.a, c.b).read_data(c.region, {buf + c.off, c.len}, ctx);
    // An empty string marks success, so one comparison covers both outcomes.
    EXPECT_EQ(s ? std::string() : s.error().message(), c.message);
    // A refused buffer is never written. (After an operand error the output
    // may hold `a`, which the node reads in place; callers discard it.)
    if (!s && s.error().kind() != ErrorKind::CodecError) {
      for (std::uint8_t byte : buf) ASSERT_EQ(byte, 0xAB);
    }
  }
}

TEST(Op2, MixedOperandTypesCheckTheOutputType) {
  // A u64 base with u32 exponents: the output holds u64 elements, so a
  // buffer sized for the exponents is refused in the base type's words.
  auto base = plain_of<K::U64>({3, 3, 2}, {3});
  // The bases 3, 3 and 2 with exponents 40, 41 and 64 give 3^40, which fits in u64; 3^41, which
  // wraps modulo 2^64 (the expectation multiplies 3^40 by 3 in u64); and 2^64, which wraps to 0.
  auto exp = plain_of<K::U32>({40, 41, 64}, {3});
  auto pow = expect(ops::op2::build<K::U64, K::U32, ops::arith::PowKernel>(view<K::U64>(base), view<K::U32>(exp)),
                    "pow");
  alignas(8) std::uint8_t buf[24];
  codec::ReadContext ctx;
  const std::vector<Range> all{{0, 3}};
  // 12 bytes would hold the three u32 exponents, but the u64 output needs 3 × 8 = 24.
  auto s = pow.read_data(all, {buf, 12}, ctx);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Unexpected buffer size 12 requested 3 nitems with dtype u64 (required size: 24)");
  EXPECT_EQ(read_all<std::uint64_t>(pow),
            (std::vector<std::uint64_t>{12157665459056928801u, 12157665459056928801u * 3u, 0}));
}

TEST(Op2, ZeroDimensionalAndLaneEdges) {
  auto a0 = plain_of<K::I32>({7}, {});
  auto b0 = plain_of<K::I32>({-9}, {});
  // A 0-d sum holds one element: 7 + (-9) = -2.
  auto sum0 = expect(ops::op2::build<K::I32, K::I32, ops::kernel::arith::Add>(view<K::I32>(a0), view<K::I32>(b0)),
                     "sum");
  EXPECT_EQ(read_all<std::int32_t>(sum0), std::vector<std::int32_t>{-2});

  // Subtraction keeps its order in lanes and tail alike.
  for (std::uint64_t n : {31u, 32u, 33u, 65u}) {
    // Lengths just below, at and above 32, and past 64. Each want is 3i - i = 2i, which a swapped
    // operand order would turn into -2i.
    std::vector<std::int32_t> x(n), y(n), want(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      x[i] = static_cast<std::int32_t>(i * 3);
      y[i] = static_cast<std::int32_t>(i);
      want[i] = x[i] - y[i];
    }
    auto d = expect(ops::op2::build<K::I32, K::I32, ops::kernel::arith::Sub>(
                        view<K::I32>(plain_of<K::I32>(x, {n})), view<K::I32>(plain_of<K::I32>(y, {n}))),
                    "sub");
    EXPECT_EQ(read_all<std::int32_t>(d), want) << n;
  }
}

TEST(Op2, ArithmeticTablesPickTheEntryAndDtype) {
  using ops::common::operand::Operand;
  using ops::common::operand::Scalar;
  namespace arith = ops::arith;
  // One-element arrays of each kind, over zero bytes; only the chosen entry's dtype or error is
  // checked.
  auto arr = [](K kind) { return Operand::array(plain_bytes(std::vector<std::uint8_t>(16), {1}, dtype::Dtype::scalar(kind))); };
  // A weak integer scalar: in the cases below, u8 with a weak 300 picks i16, which can hold 300
  // where u8 cannot.
  auto weak_int = [](std::int64_t v) { return Operand::scalar(Scalar::Int(v), ops::common::dtype_promote::PRECISION_WEAK); };
  struct Case {
    const arith::LazyTable<arith::Table>* table;
    Operand a, b;
    std::string want;  // the result dtype or the error message
  };
  std::vector<Case> cases;
  // The table expectations: u8 with i32 gives i32; i64 with u64 goes to f64; bool plus bool adds
  // as u8; integer divide gives a float; power keeps i64 for i64 with u8 but gives f32 for i8 with
  // i8.
  cases.push_back({&arith::add::DISPATCH_TABLE, arr(K::U8), arr(K::I32), "i32"});
  cases.push_back({&arith::add::DISPATCH_TABLE, arr(K::Bool), arr(K::Bool), "u8"});
  cases.push_back({&arith::add::DISPATCH_TABLE, arr(K::I64), arr(K::U64), "f64"});
  cases.push_back({&arith::add::DISPATCH_TABLE, arr(K::U8), weak_int(300), "i16"});
  cases.push_back({&arith::divide::DISPATCH_TABLE, arr(K::I8), arr(K::U8), "f16"});
  cases.push_back({&arith::power::DISPATCH_TABLE, arr(K::I8), arr(K::I8), "f32"});
  cases.push_back({&arith::power::DISPATCH_TABLE, arr(K::I64), arr(K::U8), "i64"});
  // Unsupported pairs come back as errors naming the op and both dtypes.
  cases.push_back({&arith::floor_divide::DISPATCH_TABLE, arr(K::F32), arr(K::F32),
                   "Op floor_divide does not support operands with dtypes [f32, f32]"});
  cases.push_back({&arith::power::DISPATCH_TABLE, arr(K::ComplexF32), arr(K::ComplexF32),
                   "Op power does not support operands with dtypes [Complex<f32>, Complex<f32>]"});
  for (auto& c : cases) {
    // The operands are broadcast together first; dispatch_args then picks the entry from their
    // dtypes, with an empty second argument.
    auto ops = expect(ops::common::broadcast::broadcast_operands({std::move(c.a), std::move(c.b)}), "bc");
    auto r = (*c.table)->dispatch_args(std::move(ops), {});
    EXPECT_EQ(r ? r->dtype().display() : r.error().message(), c.want);
  }
}

}  // namespace

namespace {

// Lanes that compute the bare IEEE operation must give what the element rule
// gives, NaN payloads included: a NaN first operand wins, then the second.
template <K Kind, typename Kernel>
void expect_lanes_follow_the_rule(const char* name) {
  using T = ops::element::native_t<Kind>;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  // A fixed seed and a xorshift step draw the same inputs on every run, so a failure repeats.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  // The specials add signed zero, the infinities and two NaNs with different payloads, whose bits
  // the comparison below must keep.
  const T specials[] = {T(0), T(-0.0), T(1), T(-3.5), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(),
                        std::bit_cast<T>(static_cast<Bits>(~Bits{0} >> 1)),       // quiet, full payload
                        std::bit_cast<T>(static_cast<Bits>((~Bits{0} >> 2) & ~(Bits{1} << (sizeof(T) * 8 - 3))))};  // signalling
  // Every length from 0 to 70 runs, so empty inputs and lengths below, at and above small lane
  // widths are all covered.
  for (std::uint64_t n = 0; n <= 70; ++n) {
    std::vector<T> x(n), y(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // About two values in three are ordinary (k/7 or k/9 for k below 1000); the rest come from
      // the specials.
      x[i] = next() % 3 ? T(static_cast<double>(next() % 1000) / 7) : specials[next() % 8];
      y[i] = next() % 3 ? T(static_cast<double>(next() % 1000) / 9) : specials[next() % 8];
    }
    auto node = expect(ops::op2::build<Kind, Kind, Kernel>(view<Kind>(plain_of<Kind>(x, {n})),
                                                           view<Kind>(plain_of<Kind>(y, {n}))),
                       "node");
    const auto got = read_all<T>(node);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The per-element kernel is the reference. Bits are compared rather than values, because a
      // NaN never equals itself and -0 equals 0.
      const T want = Kernel{}.apply(x[i], y[i]);
      ASSERT_EQ(std::bit_cast<Bits>(got[i]), std::bit_cast<Bits>(want)) << name << " n=" << n << " i=" << i;
    }
  }
}

TEST(Op2, FloatLanesFollowTheElementRule) {
  using namespace ops::kernel::arith;
  expect_lanes_follow_the_rule<K::F32, Add>("f32 add");
  expect_lanes_follow_the_rule<K::F64, Add>("f64 add");
  expect_lanes_follow_the_rule<K::F32, Sub>("f32 sub");
  expect_lanes_follow_the_rule<K::F64, Sub>("f64 sub");
  expect_lanes_follow_the_rule<K::F32, Mul>("f32 mul");
  expect_lanes_follow_the_rule<K::F64, Mul>("f64 mul");
  expect_lanes_follow_the_rule<K::F32, Div>("f32 div");
  expect_lanes_follow_the_rule<K::F64, Div>("f64 div");
}

}  // namespace
