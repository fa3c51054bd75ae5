/*
 * Tests cast permission between operands and target kinds against tables written out in full. An
 * operand is a rank-precision pair: rank 0 to 4 for bool, unsigned, signed, float and complex;
 * precision 0 to 3 by width, or 4 for a weak scalar; and rank 5 for an operand that cannot be
 * dispatched. is_cast_allowed is checked for every operand and every target under Safe, None and
 * Unsafe. The tests also pin the code order of the kinds, each kind's pair, and the names used for
 * scalar operands in error messages.
 */
#include "ops/common/dtype_promote.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::dtype::DtypeScalarKind;
using namespace qel::ops::common::dtype_promote;
using K = DtypeScalarKind;

// Listed in kind-code order, 0 to 13, the same order KindTablesFollowCodes checks.
const std::vector<K> ALL_KINDS = {K::I8,  K::I16, K::I32, K::I64,        K::U8,
                                  K::U16, K::U32, K::U64, K::F16,        K::F32,
                                  K::F64, K::ComplexF32, K::ComplexF64, K::Bool};

const K BOOL = K::Bool, U8 = K::U8, U16 = K::U16, U32 = K::U32, U64 = K::U64, I8 = K::I8,
        I16 = K::I16, I32 = K::I32, I64 = K::I64, F16 = K::F16, F32 = K::F32, F64 = K::F64,
        C64 = K::ComplexF32, C128 = K::ComplexF64;

struct OperandCase {
  std::string name;
  RankPrecision rp;
};

// Every operand an operation can meet: the 14 fixed kinds and the weak scalars.
std::vector<OperandCase> all_operands() {
  // Floats start at precision 1 and complex at 2, so f32, i32 and c64 all share precision 2.
  std::vector<OperandCase> out = {
      {"bool", {0, 0}},   {"u8", {1, 0}},     {"u16", {1, 1}},     {"u32", {1, 2}},
      {"u64", {1, 3}},    {"i8", {2, 0}},     {"i16", {2, 1}},     {"i32", {2, 2}},
      {"i64", {2, 3}},    {"f16", {3, 1}},    {"f32", {3, 2}},     {"f64", {3, 3}},
      {"c64", {4, 2}},    {"c128", {4, 3}},   {"weak bool", {0, 4}}, {"weak uint", {1, 4}},
      {"weak int", {2, 4}}, {"weak float", {3, 4}}, {"weak complex", {4, 4}},
  };
  return out;
}

const std::set<K> EVERY_KIND(ALL_KINDS.begin(), ALL_KINDS.end());
// A weak int may fill any signed, float or complex kind, but no unsigned kind and not bool.
const std::set<K> EVERY_NUMERIC_BUT_UNSIGNED = {I8, I16, I32, I64, F16, F32, F64, C64, C128};

// The Safe table, operand to the kinds it may fill.
const std::map<std::string, std::set<K>> SAFE = {
    {"bool", EVERY_KIND},
    {"weak bool", EVERY_KIND},
    {"u8", {U8, U16, U32, U64, I16, I32, I64, F16, F32, F64, C64, C128}},
    {"u16", {U16, U32, U64, I32, I64, F32, F64, C64, C128}},
    {"u32", {U32, U64, I64, F64, C128}},
    {"u64", {U64, F64, C128}},
    {"weak uint", {U8, U16, U32, U64, I8, I16, I32, I64, F16, F32, F64, C64, C128}},
    {"i8", {I8, I16, I32, I64, F16, F32, F64, C64, C128}},
    {"i16", {I16, I32, I64, F32, F64, C64, C128}},
    {"i32", {I32, I64, F64, C128}},
    {"i64", {I64, F64, C128}},
    {"weak int", EVERY_NUMERIC_BUT_UNSIGNED},
    {"f16", {F16, F32, F64, C64, C128}},
    {"f32", {F32, F64, C64, C128}},
    {"f64", {F64, C128}},
    {"weak float", {F16, F32, F64, C64, C128}},
    {"c64", {C64, C128}},
    {"c128", {C128}},
    {"weak complex", {C64, C128}},
};

// Under None a fixed-width operand fills only its own kind, a weak one any kind
// of its rank.
const std::map<std::string, std::set<K>> NONE = {
    {"bool", {BOOL}},          {"weak bool", {BOOL}},
    {"u8", {U8}},              {"u16", {U16}},
    {"u32", {U32}},            {"u64", {U64}},
    {"weak uint", {U8, U16, U32, U64}},
    {"i8", {I8}},              {"i16", {I16}},
    {"i32", {I32}},            {"i64", {I64}},
    {"weak int", {I8, I16, I32, I64}},
    {"f16", {F16}},            {"f32", {F32}},
    {"f64", {F64}},            {"weak float", {F16, F32, F64}},
    {"c64", {C64}},            {"c128", {C128}},
    {"weak complex", {C64, C128}},
};

// For example, u8 may fill I16 but not I8, and u32 may fill F64 but not F32, while a weak uint may
// fill every kind except bool, signed ones included.
TEST(CastPermission, SafeMatchesTheTableForEveryPair) {
  for (const auto& op : all_operands()) {
    const auto& allowed = SAFE.at(op.name);
    for (K target : ALL_KINDS) {
      EXPECT_EQ(is_cast_allowed(CastKind::Safe, op.rp.rank, op.rp.precision, target),
                allowed.contains(target))
          << op.name << " -> kind " << int(target);
    }
  }
}

// Under None only a weak operand gets any choice, and only among kinds of its own rank.
TEST(CastPermission, NoneMatchesTheTableForEveryPair) {
  for (const auto& op : all_operands()) {
    const auto& allowed = NONE.at(op.name);
    for (K target : ALL_KINDS) {
      EXPECT_EQ(is_cast_allowed(CastKind::None, op.rp.rank, op.rp.precision, target),
                allowed.contains(target))
          << op.name << " -> kind " << int(target);
    }
  }
}

TEST(CastPermission, UnsafeRefusesOnlyComplexToRealNumbers) {
  for (const auto& op : all_operands()) {
    for (K target : ALL_KINDS) {
      // The only refusals are complex operands, weak or fixed, going to a kind that is neither
      // complex nor bool; complex to bool is allowed.
      bool complex_to_real = op.rp.rank == 4 && target != C64 && target != C128 && target != BOOL;
      EXPECT_EQ(is_cast_allowed(CastKind::Unsafe, op.rp.rank, op.rp.precision, target),
                !complex_to_real)
          << op.name << " -> kind " << int(target);
    }
  }
}

TEST(CastPermission, NotDispatchableFillsNoSlot) {
  // Rank 5 with precision 0 is refused under each cast kind for every target.
  for (CastKind c : {CastKind::None, CastKind::Safe, CastKind::Unsafe})
    for (K target : ALL_KINDS) EXPECT_FALSE(is_cast_allowed(c, 5, 0, target));
}

TEST(CastPermission, KindTablesFollowCodes) {
  const RankPrecision expected[14] = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 0}, {1, 1}, {1, 2},
                                      {1, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}, {0, 0}};
  // Kind codes are cast straight to the enum, and each code's pair must match the pairs in
  // all_operands.
  for (int code = 0; code < 14; ++code)
    EXPECT_EQ(kind_rank_precision(static_cast<K>(code)), expected[code]) << code;
}

TEST(CastPermission, ScalarOperandNames) {
  struct Case {
    RankPrecision rp;
    std::string_view name;
  } cases[] = {
      {{0, 0}, "bool"},  {{0, 4}, "bool"},   {{1, 0}, "u8"},     {{1, 3}, "u64"},
      {{1, 4}, "uint"},  {{2, 1}, "i16"},    {{2, 4}, "int"},    {{3, 1}, "f16"},
      {{3, 2}, "f32"},   {{3, 4}, "float"},  {{4, 2}, "Complex<f32>"},
      {{4, 3}, "Complex<f64>"}, {{4, 4}, "Complex"},
  };
  // A fixed bool and a weak bool share the name "bool"; the other weak scalars get the plain names
  // uint, int, float and Complex.
  for (const auto& c : cases) EXPECT_EQ(scalar_operand_name(c.rp), c.name);
}

}  // namespace
