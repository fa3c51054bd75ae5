/*
 * Tests OpDescriptor dispatch end to end on real operands. dispatch_args picks the first table
 * entry whose slots accept the operands, converts each operand to its slot's kind and calls the
 * entry's constructor, returning that constructor's result or error. The tables here use
 * constructors that return one converted operand untouched, so the result's dtype and bytes show
 * both which entry was chosen and how the conversion went. Weak scalars are Operand::scalar values
 * with precision 4. LazyTable tables are built on first access, and the last test checks that
 * concurrent first access builds only once.
 */
#include "ops/common/dispatch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ops/common/broadcast.hpp"
#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using namespace qel::ops::common::dispatch;
using ops::common::operand::Scalar;
using ops::into_type::View;
using K = dtype::DtypeScalarKind;

using Binary = OpDescriptor<2>;
using Unary = OpDescriptor<1>;

// The second argument is the precision; 4 marks the scalar as weak, the same code the
// rank-precision tables use.
Operand weak_int(std::int64_t v) { return Operand::scalar(Scalar::Int(v), 4); }
Operand weak_uint(std::uint64_t v) { return Operand::scalar(Scalar::UInt(v), 4); }
Operand weak_float(double v) { return Operand::scalar(Scalar::Float(v), 4); }
Operand weak_bool(bool v) { return Operand::scalar(Scalar::Bool(v), 4); }

// Entries (k, k) in promotion order, all Safe; the constructor hands back the
// second converted operand, so the result shows the chosen kind and the
// converted value.
Binary ladder() {
  // Entries are pushed after construction through the reference captured by add; their order
  // matters because dispatch takes the first match.
  Binary d{{}, "ladder"};
  // The lambda is templated on the kind so that each entry's View types are fixed at compile time.
  auto add = [&]<K k>() {
    d.entries.push_back(Binary::Entry::new2<k, k>(
        CastKind::Safe, CastKind::Safe,
        [](View<k>, View<k> b) -> Binary::Output { return std::move(b).into_handle(); }));
  };
  add.template operator()<K::U8>();
  add.template operator()<K::I8>();
  add.template operator()<K::U16>();
  add.template operator()<K::I16>();
  add.template operator()<K::U32>();
  add.template operator()<K::I32>();
  add.template operator()<K::U64>();
  add.template operator()<K::I64>();
  add.template operator()<K::F16>();
  add.template operator()<K::F32>();
  add.template operator()<K::F64>();
  add.template operator()<K::ComplexF32>();
  add.template operator()<K::ComplexF64>();
  return d;
}

// Built from ladder on first access, not during static initialisation.
const LazyTable<Binary> LADDER{&ladder};

// Failures come back as text, so a wrong match shows its error message in the comparison instead
// of dereferencing a missing value.
std::string dtype_of(Binary::Output r) {
  if (!r) return "error: " + r.error().message();
  return r->dtype().display();
}

TEST(Dispatch, FirstMatchOverTheLadder) {
  auto u8 = [] { return Operand::array(plain_of<K::U8>({1, 2}, {2})); };
  auto i8 = [] { return Operand::array(plain_of<K::I8>({1, 2}, {2})); };
  auto i32 = [] { return Operand::array(plain_of<K::I32>({1, 2}, {2})); };
  auto f32 = [] { return Operand::array(plain_of<K::F32>({1, 2}, {2})); };
  // u8 with i32 meets at i32, i32 with f32 at f64, and u8 with a weak int at i16, which is the
  // first ladder kind both may safely fill.
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({u8(), i32()}, {})), "i32");
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({i32(), f32()}, {})), "f64");
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({u8(), weak_int(5)}, {})), "i16");
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({f32(), weak_float(2.5)}, {})), "f32");
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({weak_int(1), weak_float(2.5)}, {})), "f64");
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({weak_int(1), weak_int(2)}, {})), "i64");
  // The weak uint 2^63 does not fit i8, yet i8 is chosen: selection looks at rank and precision,
  // not at the value.
  EXPECT_EQ(dtype_of(LADDER->dispatch_args({i8(), weak_uint(1ull << 63)}, {})), "i8");
}

TEST(Dispatch, WeakScalarIsCastByTheOrdinaryRules) {
  auto r = LADDER->dispatch_args({Operand::array(plain_of<K::I8>({1}, {1})), weak_int(1000)}, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dtype().display(), "i8");
  // 1000 wraps modulo 256 to 232, which reads as -24 in i8; the weak scalar is converted like any
  // other int, not rejected.
  EXPECT_EQ(read_as<std::int8_t>(*r, {}), std::vector<std::int8_t>{-24});

  auto f = LADDER->dispatch_args({Operand::array(plain_of<K::F32>({1}, {1})), weak_float(0.1)}, {});
  ASSERT_TRUE(f.has_value());
  // 0.1 is rounded to the nearest f32, the same value as the literal 0.1f.
  EXPECT_EQ(read_as<float>(*f, {}), std::vector<float>{0.1f});
}

// A scalar made a constant of its slot's kind at once reads as the cast of
// its own-typed constant would: same kind, shape and bytes.
TEST(Dispatch, ScalarPoliciesGiveTheSameOperand) {
  // Factories give each dispatch call fresh operands, since both runs move theirs into
  // dispatch_args.
  const std::vector<std::function<ArrayStorageAny()>> arrays = {
      [] { return plain_of<K::U8>({1, 2, 3}, {3}); },
      [] { return plain_of<K::I8>({1, 2, 3}, {3}); },
      [] { return plain_of<K::F16>({util::half::F16{0}, util::half::F16{0}, util::half::F16{0}}, {3}); },
      [] { return plain_of<K::F32>({1, 2, 3}, {3}); },
  };
  const std::vector<std::function<Operand()>> scalars = {
      [] { return weak_int(1000); },     [] { return weak_int(-3); },
      [] { return weak_float(0.1); },    [] { return weak_float(70000.0); },
      [] { return weak_uint(1ull << 63); }, [] { return weak_bool(true); },
  };
  // Every array kind is paired with every weak scalar, including values that do not fit the chosen
  // kind, such as 1000 into i8 or 70000 into f16.
  for (std::size_t a = 0; a < arrays.size(); ++a) {
    for (std::size_t b = 0; b < scalars.size(); ++b) {
      auto run = [&](ScalarPolicy policy) {
        // Broadcasting first gives the scalar the array's shape {3}, which carries into the
        // constant made for it.
        auto ops = expect(ops::common::broadcast::broadcast_operands({Operand::array(arrays[a]()), scalars[b]()}),
                          "broadcast");
        return LADDER->dispatch_args(std::move(ops), {}, policy);
      };
      // The same broadcast operands are dispatched under each policy, so any difference can only
      // come from how the scalar is turned into an array.
      auto cast = run(ScalarPolicy::Cast);
      auto constant = run(ScalarPolicy::Constant);
      ASSERT_TRUE(cast.has_value()) << a << " " << b;
      ASSERT_TRUE(constant.has_value()) << a << " " << b;
      EXPECT_EQ(constant->dtype().display(), cast->dtype().display()) << a << " " << b;
      EXPECT_EQ(std::vector<std::uint64_t>(constant->shape().begin(), constant->shape().end()),
                std::vector<std::uint64_t>({3}));
      // The results are compared byte for byte, so an out-of-range value must wrap or round the
      // same way under both policies.
      EXPECT_EQ(expect(read_bytes(*constant, full(constant->shape())), "constant"),
                expect(read_bytes(*cast, full(cast->shape())), "cast"))
          << a << " " << b;
    }
  }
}

TEST(Dispatch, HandleOfTheSlotDtypeIsPassedWithoutACast) {
  auto a = plain_of<K::I32>({1, 2}, {2});
  auto b = plain_of<K::I32>({3, 4}, {2});
  auto r = LADDER->dispatch_args({Operand::array(a), Operand::array(b)}, {});
  ASSERT_TRUE(r.has_value());
  // Both i32 operands already match the I32 slot, so the returned handle shares b's storage and no
  // conversion copy is made.
  EXPECT_EQ(r->storage(), b.storage());
}

TEST(Dispatch, CastsInsertedPerOperand) {
  auto r = LADDER->dispatch_args(
      {Operand::array(plain_of<K::U8>({1, 200}, {2})), Operand::array(plain_of<K::I32>({-1, 7}, {2}))}, {});
  ASSERT_TRUE(r.has_value());
  // u8 with i32 selects I32; this constructor returns the second operand, already i32, so its
  // values come back unchanged.
  EXPECT_EQ(read_all<std::int32_t>(*r), (std::vector<std::int32_t>{-1, 7}));

  // The first operand is cast too: a constructor that returns it shows u8 -> i32.
  Binary first{{Binary::Entry::new2<K::I32, K::I32>(
                   CastKind::Safe, CastKind::Safe,
                   [](View<K::I32> a, View<K::I32>) -> Binary::Output { return std::move(a).into_handle(); })},
               "first"};
  auto f = first.dispatch_args(
      {Operand::array(plain_of<K::U8>({1, 200}, {2})), Operand::array(plain_of<K::I32>({-1, 7}, {2}))}, {});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->dtype().display(), "i32");
  // 200 survives because u8 to i32 only widens.
  EXPECT_EQ(read_all<std::int32_t>(*f), (std::vector<std::int32_t>{1, 200}));
}

Unary floats() {
  Unary d{{}, "floats"};
  auto add = [&]<K k>() {
    // NoArgs is the extra-argument type for tables whose constructors take no extra arguments.
    d.entries.push_back(Unary::Entry::new1_args<k>(
        CastKind::Safe, [](View<k> a, NoArgs) -> Unary::Output { return std::move(a).into_handle(); }));
  };
  add.template operator()<K::F16>();
  add.template operator()<K::F32>();
  add.template operator()<K::F64>();
  return d;
}

TEST(Dispatch, OneOperandTable) {
  const Unary table = floats();
  // A lone weak int is matched as i64, which only the F64 entry accepts safely.
  auto r = table.dispatch_args({weak_int(1)}, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dtype().display(), "f64");
  // A scalar operand gives a zero-dimensional result.
  EXPECT_EQ(r->ndim(), 0u);
  EXPECT_EQ(read_as<double>(*r, {}), std::vector<double>{1.0});
  // i8 fits F16 safely, while i32 needs F64.
  EXPECT_EQ(table.dispatch_args({Operand::array(plain_of<K::I8>({3}, {1}))}, {})->dtype().display(), "f16");
  EXPECT_EQ(table.dispatch_args({Operand::array(plain_of<K::I32>({3}, {1}))}, {})->dtype().display(), "f64");
}

TEST(Dispatch, UnsafeBoolAcceptsEveryKind) {
  Unary to_bool{{Unary::Entry::new1_args<K::Bool>(
                    CastKind::Unsafe, [](View<K::Bool> a, NoArgs) -> Unary::Output {
                      return std::move(a).into_handle();
                    })},
                "to_bool"};
  auto r = to_bool.dispatch_args(
      {Operand::array(plain_of<K::ComplexF64>({{0, 0}, {0, 1}, {-0.0, 0}}, {3}))}, {});
  ASSERT_TRUE(r.has_value());
  // A complex value becomes true when either part is nonzero; negative zero counts as zero, so
  // {-0.0, 0} gives 0.
  EXPECT_EQ(read_all<std::uint8_t>(*r), (std::vector<std::uint8_t>{0, 1, 0}));
  // Each weak scalar, NaN and 2^63 included, is accepted by the Unsafe Bool slot and yields a
  // single element.
  for (auto op : {weak_int(0), weak_float(NAN), weak_bool(true), weak_uint(1ull << 63)}) {
    auto b = to_bool.dispatch_args({std::move(op)}, {});
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(read_as<std::uint8_t>(*b, {}).size(), 1u);
  }

  Unary to_f64{{Unary::Entry::new1_args<K::F64>(
                   CastKind::Unsafe, [](View<K::F64> a, NoArgs) -> Unary::Output {
                     return std::move(a).into_handle();
                   })},
               "to_f64"};
  // Unsafe still refuses complex to a real kind, and the error names the operand by its display
  // name.
  auto refused = to_f64.dispatch_args({Operand::array(plain_of<K::ComplexF64>({{1, 0}}, {1}))}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Op to_f64 does not support operands with dtypes [Complex<f64>]");
}

TEST(Dispatch, NoMatchNamesEveryOperand) {
  auto struct_dtype = expect(dtype::Dtype::new_struct({{"x", 0, dtype::Dtype::scalar(K::I32)}}, {}, 4, 4),
                             "struct");
  auto s = plain_bytes(std::vector<std::uint8_t>(8), {2}, struct_dtype);
  auto r = LADDER->dispatch_args({Operand::array(s), weak_int(1)}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::UnsupportedDtype);
  // A struct dtype fills no slot; the message uses the struct's display form, and "int" for the
  // weak scalar.
  EXPECT_EQ(r.error().message(), "Op ladder does not support operands with dtypes [" +
                                     struct_dtype.display() + ", int]");

  Binary empty{{}, "empty"};
  struct Case {
    Operand a, b;
    const char* names;
  };
  std::vector<Case> cases;
  // Names follow each scalar's precision: Float with 2 is f32 and with 4 is the weak "float", Int
  // with 0 is i8, and UInt with 1 is u16. An array operand is named by its dtype.
  cases.push_back({Operand::scalar(Scalar::Float(1.5), 2), weak_float(1), "f32, float"});
  cases.push_back({weak_bool(true), weak_uint(1ull << 63), "bool, uint"});
  cases.push_back({Operand::scalar(Scalar::Int(3), 0), Operand::scalar(Scalar::UInt(3), 1), "i8, u16"});
  cases.push_back({Operand::scalar(Scalar::ComplexValue(1, 2), 4),
                   Operand::scalar(Scalar::ComplexValue(1, 2), 2), "Complex, Complex<f32>"});
  cases.push_back({Operand::array(plain_of<K::F16>({util::half::F16{0}}, {1})),
                   Operand::scalar(Scalar::Float(1), 3), "f16, f64"});
  for (auto& c : cases) {
    // An empty table matches nothing, so each case exercises only the naming.
    auto e = empty.dispatch_args({std::move(c.a), std::move(c.b)}, {});
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(),
              std::string("Op empty does not support operands with dtypes [") + c.names + "]");
  }
}

TEST(Dispatch, ExtraArgumentsReachTheConstructorAndItsErrorsComeBack) {
  using WithFactor = OpDescriptor<1, double>;
  double seen = 0;
  // One F64 slot plus a double that dispatch_args passes through to the constructor.
  WithFactor d{{WithFactor::Entry::new1_args<K::F64>(
                   CastKind::Safe,
                   [&seen](View<K::F64> a, double factor) -> WithFactor::Output {
                     seen = factor;
                     if (factor < 0) return make_error(ErrorKind::InvalidArgument, "negative factor");
                     return std::move(a).into_handle();
                   })},
               "scaled"};
  // The weak float is converted to f64 and 2.5 reaches the constructor unchanged.
  EXPECT_TRUE(d.dispatch_args({weak_float(1)}, 2.5).has_value());
  EXPECT_EQ(seen, 2.5);
  auto r = d.dispatch_args({weak_float(1)}, -1.0);
  ASSERT_FALSE(r.has_value());
  // The constructor's own error is returned as is, not replaced by a no-match error.
  EXPECT_EQ(r.error().message(), "negative factor");
}

TEST(Dispatch, ScalarOperandTakesItsShapeIntoTheConstant) {
  auto op = weak_int(4);
  // Giving the scalar a shape makes its converted constant take that shape.
  op.as_scalar().shape = dimension::DimDyn{2, 3};
  auto r = LADDER->dispatch_args({Operand::array(plain_of<K::I64>(std::vector<std::int64_t>(6, 1), {2, 3})),
                                  std::move(op)},
                                 {});
  ASSERT_TRUE(r.has_value());
  // The i64 array and the weak int meet at I64, and the returned second operand is the scalar
  // expanded to six copies of 4.
  EXPECT_EQ(read_all<std::int64_t>(*r), std::vector<std::int64_t>(6, 4));
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

// Counts calls to counted, so the test can tell how often COUNTED was built.
std::atomic<int> builds{0};

Unary counted() {
  builds.fetch_add(1);
  // Yielding while building gives the other threads a chance to reach the table before the build
  // finishes.
  std::this_thread::yield();
  return floats();
}

// Only the threaded test below touches this table, so its first access happens there.
const LazyTable<Unary> COUNTED{&counted};

TEST(Dispatch, TableIsBuiltOnceOnFirstUseWhileOthersWait) {
  // Nothing has accessed COUNTED yet, so no build has run.
  EXPECT_EQ(builds.load(), 0);
  std::vector<std::thread> threads;
  std::atomic<int> entries{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { entries.fetch_add(static_cast<int>(COUNTED->entries.size())); });
  for (auto& t : threads) t.join();
  // Eight concurrent first uses produce one build, and the total of 24 shows that every thread saw
  // all three entries.
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(entries.load(), 8 * 3);
}

}  // namespace
