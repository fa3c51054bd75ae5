// Kind ranks, precisions and the cast permission of a dispatch slot: the
// rules that decide which typed implementation of an operation may take an
// operand, and whether the operand has to be cast on the way in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dtype.hpp"

namespace qel::ops::common::dtype_promote {

using dtype::DtypeScalarKind;

// How freely an operand of another kind may be cast into a slot.
enum class CastKind : std::uint8_t {
  None = 0,    // only the slot's own kind and width (or a weak scalar of its rank)
  Safe = 1,    // promotion without loss
  Unsafe = 2,  // anything but complex to a real kind other than bool
};

// Kind ranks, in promotion order.
inline constexpr std::uint8_t RANK_BOOL = 0;
inline constexpr std::uint8_t RANK_UINT = 1;
inline constexpr std::uint8_t RANK_INT = 2;
inline constexpr std::uint8_t RANK_FLOAT = 3;
inline constexpr std::uint8_t RANK_COMPLEX = 4;
// Struct dtypes and scalar dtypes with a non-default layout.
inline constexpr std::uint8_t RANK_NOT_DISPATCHABLE = 5;

// Precisions: 8, 16, 32, 64 bits, or a scalar without a fixed width.
inline constexpr std::uint8_t PRECISION_8 = 0;
inline constexpr std::uint8_t PRECISION_16 = 1;
inline constexpr std::uint8_t PRECISION_32 = 2;
inline constexpr std::uint8_t PRECISION_64 = 3;
inline constexpr std::uint8_t PRECISION_WEAK = 4;

struct RankPrecision {
  std::uint8_t rank = RANK_NOT_DISPATCHABLE;
  std::uint8_t precision = PRECISION_WEAK;
  friend constexpr bool operator==(const RankPrecision&, const RankPrecision&) = default;
};

// Kind rank and precision of a scalar kind (a complex kind's precision is the
// width of one component).
constexpr RankPrecision kind_rank_precision(DtypeScalarKind kind) {
  switch (kind) {
    case DtypeScalarKind::I8: return {RANK_INT, PRECISION_8};
    case DtypeScalarKind::I16: return {RANK_INT, PRECISION_16};
    case DtypeScalarKind::I32: return {RANK_INT, PRECISION_32};
    case DtypeScalarKind::I64: return {RANK_INT, PRECISION_64};
    case DtypeScalarKind::U8: return {RANK_UINT, PRECISION_8};
    case DtypeScalarKind::U16: return {RANK_UINT, PRECISION_16};
    case DtypeScalarKind::U32: return {RANK_UINT, PRECISION_32};
    case DtypeScalarKind::U64: return {RANK_UINT, PRECISION_64};
    case DtypeScalarKind::F16: return {RANK_FLOAT, PRECISION_16};
    case DtypeScalarKind::F32: return {RANK_FLOAT, PRECISION_32};
    case DtypeScalarKind::F64: return {RANK_FLOAT, PRECISION_64};
    case DtypeScalarKind::ComplexF32: return {RANK_COMPLEX, PRECISION_32};
    case DtypeScalarKind::ComplexF64: return {RANK_COMPLEX, PRECISION_64};
    case DtypeScalarKind::Bool: return {RANK_BOOL, PRECISION_8};
  }
  return {RANK_NOT_DISPATCHABLE, PRECISION_WEAK};
}

// Kind of a plain scalar dtype (scalar variant, no sub-array shape, its kind's
// default itemsize and alignment); nothing for every other dtype.
std::optional<DtypeScalarKind> plain_scalar_kind(const dtype::Dtype& dtype);

// Classification of an array's dtype: its kind's rank and precision when it is
// a plain scalar dtype, else rank 5.
RankPrecision dtype_rank_precision(const dtype::Dtype& dtype);

// Whether an operand of the given rank and precision may fill a slot of kind
// `target` under `cast`. Rank 5 never fills a slot.
bool is_cast_allowed(CastKind cast, std::uint8_t rank, std::uint8_t precision,
                     DtypeScalarKind target);

// Name of a scalar operand in the no-match message, by its rank and its own
// (unadjusted) precision: "i32", "int", "float", "Complex<f32>", ...
std::string_view scalar_operand_name(RankPrecision rp);

}  // namespace qel::ops::common::dtype_promote
