/*
 * Tests the table matcher, which picks the first signature whose every slot accepts its operand's
 * rank and precision under that slot's cast kind. A pair with precision 4 stands for a weak
 * scalar, and rank 5 stands for a struct. When no fixed operand is present, weak_adjusted narrows
 * the weak operands before matching. Tables are plain vectors of signatures passed to first_match
 * with an identity projection, and no_match_error builds the error reported when nothing matches.
 */
#include "ops/common/dispatch_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::dtype::DtypeScalarKind;
using namespace qel::ops::common::dispatch;
using qel::ops::common::dtype_promote::kind_rank_precision;
using K = DtypeScalarKind;

// Precision 4 marks a weak scalar of the given rank; rank 5 is the struct operand, which no slot
// accepts.
constexpr RankPrecision WEAK_INT{2, 4}, WEAK_UINT{1, 4}, WEAK_FLOAT{3, 4}, WEAK_BOOL{0, 4},
    WEAK_COMPLEX{4, 4}, STRUCT{5, 4};

RankPrecision rp(K k) { return kind_rank_precision(k); }

// Same-kind pairs in promotion order, all Safe.
std::vector<Signature<2>> ladder() {
  std::vector<Signature<2>> out;
  for (K k : {K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64, K::F16, K::F32,
              K::F64, K::ComplexF32, K::ComplexF64})
    out.push_back({SignatureSlot{CastKind::Safe, k}, SignatureSlot{CastKind::Safe, k}});
  return out;
}

// Returns the kind of the winning entry's first slot; in the ladder both slots share one kind, so
// this is the chosen common kind.
std::optional<K> pick2(const std::vector<Signature<2>>& table, RankPrecision a, RankPrecision b) {
  auto i = first_match<2>(table, [](const Signature<2>& s) { return s; },
                          std::array<RankPrecision, 2>{a, b});
  if (!i) return std::nullopt;
  return table[*i][0].kind;
}

// u8 with a weak int skips U8 and I8, because u8 may not safely become i8, and I16 is the first
// kind both accept. i32 with f32 lands on F64 because i32 has no safe path to f32. Two weak ints
// are first adjusted to i64's pair, so I64 wins. A weak uint with i8 keeps its weak pair, which
// may fill I8.
TEST(DispatchMatch, TwoOperandLadderPicksTheFirstAcceptingEntry) {
  struct Case {
    const char* what;
    RankPrecision a, b;
    std::optional<K> expected;
  } cases[] = {
      {"u8 + i32", rp(K::U8), rp(K::I32), K::I32},
      {"i32 + f32", rp(K::I32), rp(K::F32), K::F64},
      {"u8 + python int", rp(K::U8), WEAK_INT, K::I16},
      {"i8 + python int", rp(K::I8), WEAK_INT, K::I8},
      {"f32 + python float", rp(K::F32), WEAK_FLOAT, K::F32},
      {"python int + python float", WEAK_INT, WEAK_FLOAT, K::F64},
      {"python ints", WEAK_INT, WEAK_INT, K::I64},
      {"python bools", WEAK_BOOL, WEAK_BOOL, K::U8},
      {"u64 + i64", rp(K::U64), rp(K::I64), K::F64},
      {"f16 + python complex", rp(K::F16), WEAK_COMPLEX, K::ComplexF32},
      {"python uint + i8", WEAK_UINT, rp(K::I8), K::I8},
      {"struct + python int", STRUCT, WEAK_INT, std::nullopt},
      {"complex128 + u8", rp(K::ComplexF64), rp(K::U8), K::ComplexF64},
  };
  auto table = ladder();
  for (const auto& c : cases) EXPECT_EQ(pick2(table, c.a, c.b), c.expected) << c.what;
}

TEST(DispatchMatch, WeakAdjustmentOnlyWhenAllOperandsAreWeak) {
  using A = std::array<RankPrecision, 2>;
  // With both operands weak, a weak int becomes {2, 3}, which is i64's pair, while a weak bool
  // stays weak; a single fixed u8 operand leaves both pairs unchanged.
  EXPECT_EQ(weak_adjusted(A{WEAK_INT, WEAK_BOOL}), (A{RankPrecision{2, 3}, WEAK_BOOL}));
  EXPECT_EQ(weak_adjusted(A{WEAK_INT, rp(K::U8)}), (A{WEAK_INT, rp(K::U8)}));
}

TEST(DispatchMatch, OneOperandTables) {
  std::vector<Signature<1>> floats = {{SignatureSlot{CastKind::Safe, K::F16}},
                                      {SignatureSlot{CastKind::Safe, K::F32}},
                                      {SignatureSlot{CastKind::Safe, K::F64}}};
  auto pick = [](const std::vector<Signature<1>>& t, RankPrecision a) -> std::optional<K> {
    auto i = first_match<1>(t, [](const Signature<1>& s) { return s; },
                            std::array<RankPrecision, 1>{a});
    if (!i) return std::nullopt;
    return t[*i][0].kind;
  };
  // A lone weak int is adjusted to i64, which may safely fill only F64 of these three; i8 already
  // fits F16.
  EXPECT_EQ(pick(floats, WEAK_INT), K::F64);
  EXPECT_EQ(pick(floats, rp(K::I8)), K::F16);
  EXPECT_EQ(pick(floats, rp(K::I32)), K::F64);
  EXPECT_EQ(pick(floats, rp(K::ComplexF32)), std::nullopt);

  std::vector<Signature<1>> to_bool = {{SignatureSlot{CastKind::Unsafe, K::Bool}}};
  // An Unsafe Bool slot takes every fixed kind and every weak scalar, complex included; only the
  // struct rank is refused.
  for (K k : qel::dtype::ALL_SCALAR_KINDS) EXPECT_EQ(pick(to_bool, rp(k)), K::Bool);
  for (auto w : {WEAK_BOOL, WEAK_UINT, WEAK_INT, WEAK_FLOAT, WEAK_COMPLEX})
    EXPECT_EQ(pick(to_bool, w), K::Bool);
  EXPECT_EQ(pick(to_bool, STRUCT), std::nullopt);

  std::vector<Signature<1>> to_f64 = {{SignatureSlot{CastKind::Unsafe, K::F64}}};
  // Unsafe still refuses complex to a real kind, while u64 to f64 is allowed.
  EXPECT_EQ(pick(to_f64, rp(K::ComplexF64)), std::nullopt);
  EXPECT_EQ(pick(to_f64, rp(K::U64)), K::F64);

  std::vector<Signature<1>> empty;
  // An empty table gives no match rather than an error.
  EXPECT_EQ(pick(empty, rp(K::F64)), std::nullopt);
}

TEST(DispatchMatch, CastPermissionIsPerSlot) {
  // First slot exact, second slot unsafe: the shift-like shape of a table.
  std::vector<Signature<2>> table = {
      {SignatureSlot{CastKind::None, K::I32}, SignatureSlot{CastKind::Unsafe, K::U32}},
      {SignatureSlot{CastKind::None, K::F64}, SignatureSlot{CastKind::None, K::F64}},
  };
  // The i32 matches the exact first slot and the f64 is taken by the Unsafe U32 slot, so the first
  // entry wins.
  EXPECT_EQ(pick2(table, rp(K::I32), rp(K::F64)), K::I32);
  // i16 fits neither the exact I32 slot nor the exact F64 slot, so nothing matches.
  EXPECT_EQ(pick2(table, rp(K::I16), rp(K::U8)), std::nullopt);
  // Not every operand is weak, so the weak float keeps its weak pair, which None lets fill F64.
  EXPECT_EQ(pick2(table, rp(K::F64), WEAK_FLOAT), K::F64);
  // Python ints alone are matched as i64, which an exact i32 slot refuses.
  EXPECT_EQ(pick2(table, WEAK_INT, WEAK_INT), std::nullopt);
}

TEST(DispatchMatch, NoMatchMessageJoinsOperandNames) {
  std::vector<std::string> names = {"Dtype::Scalar { fields: [], shape: [], itemsize: 0, alignment: 1 }",
                                    "int"};
  // The operand names are joined with ", " inside brackets after the op name, and the error kind
  // is UnsupportedDtype.
  auto e = no_match_error("add", names);
  EXPECT_EQ(e.kind(), qel::ErrorKind::UnsupportedDtype);
  EXPECT_EQ(e.message(),
            "Op add does not support operands with dtypes [Dtype::Scalar { fields: [], shape: [], "
            "itemsize: 0, alignment: 1 }, int]");
  EXPECT_EQ(no_match_error("sum", std::vector<std::string>{"f32"}).message(),
            "Op sum does not support operands with dtypes [f32]");
}

}  // namespace
